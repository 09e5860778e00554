// The connectivity backend's bulk load and table creation against the raw
// libraries doing the same work in the same run, with the ratios printed at
// the end:
//   bulk load: 100k rows of four columns through beginBulkLoad /
//     addBulkLoadRow / endBulkLoad, against raw ODBC preparing the same
//     multi-row INSERT once and running it per batch of rows; and, for scale,
//     the same rows through paramExec one at a time inside a transaction;
//   createTables: dropping and creating the main dictionary, against the
//     same statements (taken from the backend's script mode) run in one
//     transaction by raw ODBC on PostgreSQL and by raw sqlite3 on a file.
// PostgreSQL runs through the DSN of REPOS_TEST_PG_DSN (tools/run_tests.sh
// --bench sets it) in a database of its own; SQLite runs on a scratch file
// in the temporary folder (TMPDIR), an ordinary disk. The ratios are taken
// as bench_support.h says.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "access/rda_impl.h"
#include "bench_odbc.h"
#include "bench_goals.h"
#include "bench_support.h"
#include "dac_test_support.h"
#include "kvbase/kvb_config.h"
#include "reposadmin/backend_kind.h"
#include "reposadmin/column_info.h"
#include "reposadmin/repos_ddl_callback.h"
#include "reposadmin/repository_status_callback.h"
#include "reposadmin/table_create_options.h"

namespace {

using benchsupport::Fastest;
using benchsupport::RatioReporter;
using benchsupport::RawOdbc;

constexpr int kBulkRows = 100000;
constexpr int kBatchRows = 1000;     // 4000 parameters a batch: under psqlODBC's limit
constexpr int kPerRowRows = 5000;    // paramExec one row at a time is far slower
constexpr const char* kBulkTable = "BULKROWS";
constexpr const char* kBulkColumns[] = {"ID", "NAME", "AMT", "CODE"};
constexpr int kColumnCount = 4;
constexpr int kNameWidth = 40;

// ---- targets: a PostgreSQL database and a scratch folder for the whole run ----

// A scratch folder on the ordinary disk: a DDL statement outside a
// transaction ends in a sync there, on both sides alike.
class ScratchDir {
public:
    ScratchDir() {
        namespace fs = std::filesystem;
        const fs::path base = fs::temp_directory_path();
        std::string pattern = (base / "tables_bench.XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string file(const char* name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

struct Targets {
    std::unique_ptr<dactest::DacPgTestDatabase> pg;
    ScratchDir dir;
    bool pgOk() const { return pg && pg->ok(); }
    KvbString pgString() const { return pgOk() ? pg->connectionString() : KvbString(""); }
    std::string sqlitePath() const { return dir.file("tables.db"); }
};
Targets& targets() {
    static Targets t;
    return t;
}

constexpr const char* kNoDatabase = "no database (run through tools/run_tests.sh --bench)";

// Takes every progress step and detail line and keeps none.
class QuietStatus final : public RepositoryStatusCallback {
public:
    bool reportProgress(const KvbString&) override { return true; }
    void reportMessage(const KvbString&) override {}
};
QuietStatus quietStatus;

class Script final : public ReposDDLCallback {
public:
    void writeDDL(const KvbString& sql) override { lines.push_back(sql.str()); }
    std::vector<std::string> lines;
};

struct BackendOwner {
    void operator()(ReposDataAccess* rda) const {
        if (rda) rda->release();
    }
};
using BackendPtr = std::unique_ptr<ReposDataAccess, BackendOwner>;

BackendPtr openBackend(const KvbString& connection) {
    if (connection.isEmpty()) return nullptr;
    KvbString error;
    BackendPtr rda(createReposDataAccess(BACKEND_CONNECTIVITY, connection, KvbString(""), &quietStatus, &error));
    if (!rda) std::fprintf(stderr, "backend start-up failed: %s\n", error.c_str());
    return rda;
}
BackendPtr openPg() { return openBackend(targets().pgOk() ? targets().pgString() + "KVXTYPE=ODBC;" : KvbString("")); }
BackendPtr openSqlite() { return openBackend(KvbString("FILE=" + targets().sqlitePath() + ";CREATE=TRUE;KVXTYPE=SQLITE")); }

// ---- raw ODBC with the settings the layer gives psqlODBC ----

struct RawStatement {
    SQLHSTMT handle = SQL_NULL_HANDLE;
    explicit RawStatement(SQLHDBC dbc) { SQLAllocHandle(SQL_HANDLE_STMT, dbc, &handle); }
    ~RawStatement() { SQLFreeHandle(SQL_HANDLE_STMT, handle); }
    RawStatement(const RawStatement&) = delete;
    RawStatement& operator=(const RawStatement&) = delete;
    // A DELETE that meets no row gives SQL_NO_DATA: not a failure.
    bool exec(const std::string& sql) {
        const SQLRETURN rc = SQLExecDirect(handle, (SQLCHAR*)sql.c_str(), SQL_NTS);
        return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
    }
};

// ---- bulk load on PostgreSQL ----

// The values of the rows, made once so that neither side times making them.
struct BulkRows {
    std::vector<std::string> names;
    BulkRows() {
        names.reserve(kBulkRows);
        for (int i = 0; i < kBulkRows; ++i) names.push_back("customer name " + std::to_string(i));
    }
    static double amount(int i) { return i * 0.25; }
    static int code(int i) { return i % 97; }
};
const BulkRows& bulkRows() {
    static const BulkRows rows;
    return rows;
}

std::string quoted(const KvbString& quote, const char* name) { return quote.str() + name + quote.str(); }

// The table the rows go to, emptied.
bool resetBulkTable(ReposDataAccess* rda) {
    const KvbString q = rda->getQuoteChar();
    rda->paramExec(KvbString("DROP TABLE IF EXISTS " + quoted(q, kBulkTable)), nullptr, 0);
    const std::string sql = "CREATE TABLE " + quoted(q, kBulkTable) + " (" + quoted(q, "ID") + " INTEGER, " +
                            quoted(q, "NAME") + " VARCHAR(" + std::to_string(kNameWidth) + "), " + quoted(q, "AMT") +
                            " DOUBLE PRECISION, " + quoted(q, "CODE") + " INTEGER)";
    return rda->paramExec(KvbString(sql), nullptr, 0);
}

bool emptyBulkTable(ReposDataAccess* rda) {
    return rda->paramExec(KvbString("TRUNCATE TABLE " + quoted(rda->getQuoteChar(), kBulkTable)), nullptr, 0);
}

int bulkTableRows(ReposDataAccess* rda) {
    int count = -1;
    rda->paramSingleton(KvbString("SELECT COUNT(*) FROM " + quoted(rda->getQuoteChar(), kBulkTable)), &count, 0);
    return count;
}

// The INSERT the layer's loader runs per batch, character for character.
std::string batchInsert(const KvbString& quote, int rows) {
    std::string sql = "INSERT INTO " + quoted(quote, kBulkTable) + " (";
    for (int c = 0; c < kColumnCount; ++c) sql += (c ? ", " : "") + quoted(quote, kBulkColumns[c]);
    sql += ") VALUES ";
    std::string one = "(";
    for (int c = 0; c < kColumnCount; ++c) one += c ? ",?" : "?";
    one += ")";
    for (int r = 0; r < rows; ++r) sql += (r ? "," : "") + one;
    return sql;
}

void BM_Pg_BulkLoad_Layer(benchmark::State& state) {
    BackendPtr rda = openPg();
    if (!rda || !resetBulkTable(rda.get())) return state.SkipWithError(kNoDatabase);
    std::vector<ColumnInfo> columns(kColumnCount);
    const int types[kColumnCount] = {KVB_INT, KVB_STRING, KVB_REAL, KVB_INT};
    for (int c = 0; c < kColumnCount; ++c) {
        columns[c].setName(kBulkColumns[c]);
        columns[c].type = types[c];
        columns[c].length = c == 1 ? kNameWidth : 0;
    }
    const BulkRows& data = bulkRows();
    Fastest fastest;
    for (auto _ : state) {
        state.PauseTiming();
        emptyBulkTable(rda.get());
        state.ResumeTiming();
        fastest.start();
        if (!rda->beginBulkLoad(kBatchRows, KvbString(kBulkTable), &columns))
            return state.SkipWithError(rda->getLastError().c_str());
        for (int i = 0; i < kBulkRows; ++i) {
            const KvbDatavar id(i), name(KvbString(data.names[i])), amount(BulkRows::amount(i)),
                code(BulkRows::code(i));
            if (!rda->addBulkLoadRow(4, &id, &name, &amount, &code)) return state.SkipWithError("addBulkLoadRow failed");
        }
        if (!rda->endBulkLoad(true)) return state.SkipWithError(rda->getLastError().c_str());
        fastest.stop();
    }
    if (bulkTableRows(rda.get()) != kBulkRows) state.SkipWithError("rows missing after the bulk load");
    state.SetItemsProcessed(state.iterations() * kBulkRows);
    fastest.report(state);
}

void BM_Pg_BulkLoad_RawOdbc(benchmark::State& state) {
    KvbString quote;
    {
        BackendPtr rda = openPg();
        if (!rda || !resetBulkTable(rda.get())) return state.SkipWithError(kNoDatabase);
        quote = rda->getQuoteChar();
    }
    RawOdbc raw(targets().pgString());
    if (!raw.ok) return state.SkipWithError("raw connect failed");
    RawStatement truncate(raw.dbc), insert(raw.dbc);
    const std::string sql = batchInsert(quote, kBatchRows);
    if (!SQL_SUCCEEDED(SQLPrepare(insert.handle, (SQLCHAR*)sql.c_str(), SQL_NTS)))
        return state.SkipWithError("raw prepare failed");

    // One buffer per parameter, bound once; each batch refills them.
    std::vector<SQLBIGINT> ids(kBatchRows), codes(kBatchRows);
    std::vector<double> amounts(kBatchRows);
    std::vector<char> names(static_cast<std::size_t>(kBatchRows) * (kNameWidth + 1));
    std::vector<SQLLEN> nameLengths(kBatchRows), intLength(1, sizeof(SQLBIGINT)), realLength(1, sizeof(double));
    for (int r = 0; r < kBatchRows; ++r) {
        const SQLUSMALLINT p = static_cast<SQLUSMALLINT>(r * kColumnCount + 1);
        SQLBindParameter(insert.handle, p, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &ids[r], 0, intLength.data());
        SQLBindParameter(insert.handle, p + 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, kNameWidth, 0,
                         &names[static_cast<std::size_t>(r) * (kNameWidth + 1)], kNameWidth + 1, &nameLengths[r]);
        SQLBindParameter(insert.handle, p + 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &amounts[r], 0,
                         realLength.data());
        SQLBindParameter(insert.handle, p + 3, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &codes[r], 0,
                         intLength.data());
    }
    const BulkRows& data = bulkRows();
    Fastest fastest;
    for (auto _ : state) {
        state.PauseTiming();
        truncate.exec("TRUNCATE TABLE " + quoted(quote, kBulkTable));
        state.ResumeTiming();
        fastest.start();
        for (int first = 0; first < kBulkRows; first += kBatchRows) {
            for (int r = 0; r < kBatchRows; ++r) {
                const int i = first + r;
                ids[r] = i;
                const std::string& name = data.names[i];
                name.copy(&names[static_cast<std::size_t>(r) * (kNameWidth + 1)], kNameWidth);
                nameLengths[r] = static_cast<SQLLEN>(name.size());
                amounts[r] = BulkRows::amount(i);
                codes[r] = BulkRows::code(i);
            }
            if (!SQL_SUCCEEDED(SQLExecute(insert.handle))) return state.SkipWithError("raw batch insert failed");
        }
        fastest.stop();
    }
    state.SetItemsProcessed(state.iterations() * kBulkRows);
    fastest.report(state);
}

void BM_Pg_PerRowParamExec_Layer(benchmark::State& state) {
    BackendPtr rda = openPg();
    if (!rda || !resetBulkTable(rda.get())) return state.SkipWithError(kNoDatabase);
    const KvbString q = rda->getQuoteChar();
    std::string text = "INSERT INTO " + quoted(q, kBulkTable) + " (";
    for (int c = 0; c < kColumnCount; ++c) text += (c ? ", " : "") + quoted(q, kBulkColumns[c]);
    text += ") VALUES (?,?,?,?)";
    const KvbString sql(text);
    const BulkRows& data = bulkRows();
    Fastest fastest;
    for (auto _ : state) {
        state.PauseTiming();
        emptyBulkTable(rda.get());
        state.ResumeTiming();
        fastest.start();
        rda->beginTransaction(false, nullptr);
        for (int i = 0; i < kPerRowRows; ++i) {
            const KvbDatavar id(i), name(KvbString(data.names[i])), amount(BulkRows::amount(i)),
                code(BulkRows::code(i));
            if (!rda->paramExec(sql, nullptr, 4, &id, &name, &amount, &code))
                return state.SkipWithError(rda->getLastError().c_str());
        }
        if (!rda->endTransaction(true)) return state.SkipWithError(rda->getLastError().c_str());
        fastest.stop();
    }
    state.SetItemsProcessed(state.iterations() * kPerRowRows);
    fastest.report(state);
}

// ---- createTables of the main dictionary ----

TableCreateOptions dropAndCreate() {
    TableCreateOptions o;
    o.dropTables = true;
    o.createTables = true;
    return o;
}

// The statements one drop-and-create runs, from script mode.
std::vector<std::string> scriptOf(ReposDataAccess* rda) {
    Script script;
    rda->setDDLCallback(&script);
    const bool ok = rda->createTables(dropAndCreate());
    rda->setDDLCallback(nullptr);
    if (!ok) script.lines.clear();
    return script.lines;
}

void layerCreateTables(benchmark::State& state, BackendPtr rda) {
    if (!rda) return state.SkipWithError(kNoDatabase);
    // The first run meets no tables; every timed one drops what the last made.
    if (!rda->createTables(dropAndCreate())) return state.SkipWithError(rda->getLastError().c_str());
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        if (!rda->createTables(dropAndCreate())) return state.SkipWithError(rda->getLastError().c_str());
        fastest.stop();
    }
    fastest.report(state);
    state.counters["statements"] = static_cast<double>(scriptOf(rda.get()).size());
}

void BM_Pg_CreateTables_Layer(benchmark::State& state) { layerCreateTables(state, openPg()); }
void BM_Sqlite_CreateTables_Layer(benchmark::State& state) { layerCreateTables(state, openSqlite()); }

void BM_Pg_CreateTables_RawOdbc(benchmark::State& state) {
    std::vector<std::string> statements;
    {
        BackendPtr rda = openPg();
        if (!rda) return state.SkipWithError(kNoDatabase);
        statements = scriptOf(rda.get());
    }
    if (statements.empty()) return state.SkipWithError("no statements from script mode");
    RawOdbc raw(targets().pgString());
    if (!raw.ok) return state.SkipWithError("raw connect failed");
    RawStatement s(raw.dbc);
    for (const std::string& sql : statements) s.exec(sql);
    int failed = 0;
    Fastest fastest;
    // One transaction for the whole script, as a careful program runs it.
    for (auto _ : state) {
        fastest.start();
        SQLSetConnectAttr(raw.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
        for (const std::string& sql : statements) failed += s.exec(sql) ? 0 : 1;
        failed += SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, raw.dbc, SQL_COMMIT)) ? 0 : 1;
        SQLSetConnectAttr(raw.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
        fastest.stop();
    }
    fastest.report(state);
    // Every statement succeeds once the tables exist, as in the layer's runs.
    if (failed > 0) state.SkipWithError((std::to_string(failed) + " raw statements failed").c_str());
    state.counters["statements"] = static_cast<double>(statements.size());
}

void BM_Sqlite_CreateTables_Raw(benchmark::State& state) {
    std::vector<std::string> statements;
    {
        BackendPtr rda = openSqlite();
        if (!rda) return state.SkipWithError(kNoDatabase);
        statements = scriptOf(rda.get());
    }
    if (statements.empty()) return state.SkipWithError("no statements from script mode");
    sqlite3* db = nullptr;
    // Opened as the layer opens its files.
    if (sqlite3_open_v2(targets().sqlitePath().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return state.SkipWithError("sqlite3_open_v2 failed");
    }
    sqlite3_busy_timeout(db, 5000);
    for (const std::string& sql : statements) sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    int failed = 0;
    Fastest fastest;
    // One transaction for the whole script, as a careful program runs it.
    for (auto _ : state) {
        fastest.start();
        failed += sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 1;
        for (const std::string& sql : statements)
            failed += sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 1;
        failed += sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 1;
        fastest.stop();
    }
    fastest.report(state);
    sqlite3_close(db);
    if (failed > 0) state.SkipWithError((std::to_string(failed) + " raw statements failed").c_str());
    state.counters["statements"] = static_cast<double>(statements.size());
}

// Few iterations: one is a 100k-row load or a whole dictionary.
BENCHMARK(BM_Pg_BulkLoad_Layer)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Pg_BulkLoad_RawOdbc)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Pg_PerRowParamExec_Layer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Pg_CreateTables_Layer)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Pg_CreateTables_RawOdbc)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Sqlite_CreateTables_Layer)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Sqlite_CreateTables_Raw)->Unit(benchmark::kMillisecond)->Iterations(5);

// The backend reads its text length from KEYVAL at start-up and logs a
// missing table or row; a repository has both, so the scratch databases do too
// (with the default length, which createTables writes back).
constexpr const char* kKeyval = "CREATE TABLE KEYVAL (V_KEY VARCHAR(32), V_VALUE VARCHAR(255))";
constexpr const char* kKeyvalRow = "INSERT INTO KEYVAL (V_KEY, V_VALUE) VALUES ('MAX_TEXT_LEN', '255')";

void seedKeyval() {
    if (targets().pgOk()) {
        RawOdbc raw(targets().pgString());
        RawStatement s(raw.dbc);
        if (raw.ok && s.exec(kKeyval)) s.exec(kKeyvalRow);
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(targets().sqlitePath().c_str(), &db) == SQLITE_OK &&
        sqlite3_exec(db, kKeyval, nullptr, nullptr, nullptr) == SQLITE_OK)
        sqlite3_exec(db, kKeyvalRow, nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

void printSpeedUp(const RatioReporter& r) {
    const RatioReporter::Times* perRow = r.find("BM_Pg_PerRowParamExec_Layer");
    const RatioReporter::Times* bulk = r.find("BM_Pg_BulkLoad_Layer");
    if (perRow == nullptr || bulk == nullptr) {
        std::printf("bulk load speed-up over per-row paramExec: not measured\n");
        return;
    }
    const double rowPerRow = perRow->median() / kPerRowRows, rowBulk = bulk->median() / kBulkRows;
    std::printf("bulk load speed-up over per-row paramExec = %5.1fx (%.2f us a row against %.2f us)\n",
                rowPerRow / rowBulk, rowBulk * 1e6, rowPerRow * 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    // Locking on, as a shared backend would run.
    kvbGetConfigOptions()->setValue("BASE/QUELDARO", KvbDatavar("true"));
    benchsupport::initialize(&argc, argv, benchsupport::kRepetitions, benchsupport::Sides::Interleaved);
    targets().pg = std::make_unique<dactest::DacPgTestDatabase>();
    if (!targets().pgOk()) std::fprintf(stderr, "PostgreSQL runs skipped: %s\n", targets().pg->error().c_str());
    seedKeyval();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nConnectivity backend against the raw libraries in this run:\n");
    benchsupport::printRatio(reporter, "BM_Pg_BulkLoad_Layer", "BM_Pg_BulkLoad_RawOdbc", benchsupport::goal::kDacBulkLoad,
                             {30, 28});
    printSpeedUp(reporter);
    benchsupport::printRatio(reporter, "BM_Pg_CreateTables_Layer", "BM_Pg_CreateTables_RawOdbc",
                             benchsupport::goal::kDacCreateTables, {30, 28});
    benchsupport::printRatio(reporter, "BM_Sqlite_CreateTables_Layer", "BM_Sqlite_CreateTables_Raw",
                             benchsupport::goal::kDacCreateTables, {30, 28});
    targets().pg.reset();
    benchmark::Shutdown();
    return 0;
}
