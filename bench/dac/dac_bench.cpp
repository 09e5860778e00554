// The connectivity layer against the raw libraries doing the same work in the
// same run, with the ratios printed at the end:
//   insert: one INSERT prepared once and run N times inside a transaction;
//   select: N rows of three columns read value by value.
// PostgreSQL runs through the DSN of REPOS_TEST_PG_DSN (tools/run_tests.sh
// --bench sets it); the SQLite pair runs on a temporary file.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "bench_goals.h"
#include "bench_odbc.h"
#include "bench_support.h"
#include "dac/dac.h"
#include "dac_test_support.h"

namespace {

using benchsupport::RawOdbc;

// Rows inserted by one iteration, all in one transaction. Both sides of an insert pair use it for
// the loop and for SetItemsProcessed, so changing it keeps them comparable.
constexpr int kInsertRows = 1000;
// The select table is filled once before timing, and each iteration reads all of it.
constexpr int kSelectRows = 20000;
// Layer, ODBC and SQLite all run this same text; the ? markers are accepted by both raw libraries.
const char* const kInsert = "INSERT INTO BENCH (ID, NUM, TXT) VALUES (?, ?, ?)";
const char* const kSelect = "SELECT ID, NUM, TXT FROM BENCH";

// ---- targets: a PostgreSQL database and a SQLite file for the whole run ----

struct Targets {
    // Null until main fills it, and reset by main after the run.
    std::unique_ptr<dactest::DacPgTestDatabase> pg;
    dactest::DacTempDir dir;
    std::string pgError;
    // Gives an empty string when there is no usable server. The PostgreSQL benchmarks stay
    // registered in that case and skip themselves when connecting with it yields null.
    KvbString pgString() const { return pg && pg->ok() ? pg->connectionString() : KvbString(""); }
    std::string sqlitePath(const char* name) const { return dir.file(name); }
};
// Built on first use and shared by every benchmark, so the database and the SQLite folder outlive
// each single benchmark run.
Targets& targets() {
    static Targets t;
    return t;
}

DacConnection* layerConnect(const KvbString& connection) { return dactest::dacTestConnect(connection, nullptr); }

bool run(DacConnection* c, const std::string& sql) { return c->execute(KvbString(sql), nullptr); }

// A fresh BENCH table, filled with rows rows.
bool resetTable(DacConnection* c, int rows) {
    // The benchmark library may call a benchmark function several times while it settles the
    // iteration count, always on the same database or file, so a table from an earlier call has to
    // go first.
    run(c, "DROP TABLE IF EXISTS BENCH");
    if (!run(c, "CREATE TABLE BENCH (ID INTEGER, NUM INTEGER, TXT VARCHAR(100))")) return false;
    // The insert benchmarks start from an empty table and open their own transactions.
    if (rows == 0) return true;
    // One transaction for the whole fill, so that the commit cost is paid once and not for each
    // row.
    c->beginTransaction();
    DacStatement* s = c->prepare(KvbString(kInsert));
    for (int i = 0; i < rows; ++i) {
        // The layer counts parameters from 0, while the raw ODBC and SQLite binds below count from
        // 1. Row i = 3 is stored as (3, 21, "row text number 3").
        s->setParameter(0, KvbDatavar(i));
        s->setParameter(1, KvbDatavar(i * 7));
        s->setParameter(2, KvbDatavar(KvbString("row text number " + std::to_string(i))));
        s->execute(nullptr);
    }
    // The statement is released before the transaction ends, the order the insert benchmarks
    // follow too.
    s->release();
    return c->endTransaction(true);
}

// ---- the layer, either driver ----

void layerInsert(benchmark::State& state, const KvbString& connection) {
    // Connecting and making the table happen before the state loop, so neither is timed.
    DacConnection* c = layerConnect(connection);
    if (c == nullptr || !resetTable(c, 0)) return state.SkipWithError("no database (run through tools/run_tests.sh --bench)");
    const KvbString text("a row text of a usual length");
    // Runs on across iterations: the first inserts IDs 1 to 1000, the second 1001 to 2000. The raw
    // sides number their rows the same way.
    int id = 0;
    for (auto _ : state) {
        c->beginTransaction();
        // Prepared inside the timed loop, once per 1000 rows; the raw sides do likewise, so the
        // prepare cost is in both figures.
        DacStatement* s = c->prepare(KvbString(kInsert));
        for (int i = 0; i < kInsertRows; ++i) {
            s->setParameter(0, KvbDatavar(++id));
            s->setParameter(1, KvbDatavar(i));
            s->setParameter(2, KvbDatavar(text));
            if (!s->execute(nullptr)) state.SkipWithError(s->getErrorMessage().c_str());
        }
        s->release();
        // Ends without keeping the rows, matching the ROLLBACK of the raw sides. Every iteration
        // thus inserts into an empty table and the table does not grow with the iteration count.
        c->endTransaction(false);
    }
    c->close();
    state.SetItemsProcessed(state.iterations() * kInsertRows);
}

void layerSelect(benchmark::State& state, const KvbString& connection) {
    DacConnection* c = layerConnect(connection);
    if (c == nullptr || !resetTable(c, kSelectRows)) return state.SkipWithError("no database (run through tools/run_tests.sh --bench)");
    for (auto _ : state) {
        DacResultSet* rs = c->query(KvbString(kSelect));
        long long sum = 0;
        std::size_t bytes = 0;
        while (rs->fetch() == DAC_FETCH_ROW) {
            // Every value is read and converted, so the cost per value is measured. The row with
            // ID 3 adds 3 + 21 = 24 to sum and 17 to bytes.
            sum += rs->getValue(0).asInt64() + rs->getValue(1).asInt64();
            bytes += rs->getValue(2).asString().length();
        }
        rs->close();
        // Keeps the compiler from dropping the reads whose results are otherwise unused.
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(bytes);
    }
    c->close();
    state.SetItemsProcessed(state.iterations() * kSelectRows);
}

// ---- raw ODBC ----

void BM_Pg_Insert_Layer(benchmark::State& state) { layerInsert(state, targets().pgString()); }
void BM_Pg_Select_Layer(benchmark::State& state) { layerSelect(state, targets().pgString()); }

void BM_Pg_Insert_RawOdbc(benchmark::State& state) {
    {
        // The layer makes the table for the raw side too, so both work on the same schema. This
        // connection is closed before the raw one opens.
        DacConnection* c = layerConnect(targets().pgString());
        if (c == nullptr || !resetTable(c, 0)) return state.SkipWithError("no database (run through tools/run_tests.sh --bench)");
        c->close();
    }
    RawOdbc raw(targets().pgString());
    if (!raw.ok) return state.SkipWithError("raw connect failed");
    // Bound by address below: each SQLExecute reads the current values, so the loop only assigns
    // to them. They must outlive the statement.
    SQLBIGINT id = 0, num = 0;
    char text[] = "a row text of a usual length";
    // The text length leaves out the terminating zero: sizeof is 29, the length passed is 28.
    SQLLEN idLen = sizeof id, numLen = sizeof num, textLen = static_cast<SQLLEN>(sizeof text - 1);
    for (auto _ : state) {
        // ODBC has no call to begin a transaction; with autocommit off, the first statement starts
        // one.
        SQLSetConnectAttr(raw.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
        SQLHSTMT s;
        SQLAllocHandle(SQL_HANDLE_STMT, raw.dbc, &s);
        SQLPrepare(s, (SQLCHAR*)kInsert, SQL_NTS);
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &id, 0, &idLen);
        SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &num, 0, &numLen);
        SQLBindParameter(s, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, textLen, 0, text, textLen, &textLen);
        for (int i = 0; i < kInsertRows; ++i) {
            ++id;
            num = i;
            if (!SQL_SUCCEEDED(SQLExecute(s))) state.SkipWithError("raw insert failed");
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        // Must come before autocommit is switched back on, because switching it on commits an open
        // transaction and the rows would stay.
        SQLEndTran(SQL_HANDLE_DBC, raw.dbc, SQL_ROLLBACK);
        SQLSetConnectAttr(raw.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    }
    state.SetItemsProcessed(state.iterations() * kInsertRows);
}

void BM_Pg_Select_RawOdbc(benchmark::State& state) {
    {
        DacConnection* c = layerConnect(targets().pgString());
        if (c == nullptr || !resetTable(c, kSelectRows)) return state.SkipWithError("no database (run through tools/run_tests.sh --bench)");
        c->close();
    }
    RawOdbc raw(targets().pgString());
    if (!raw.ok) return state.SkipWithError("raw connect failed");
    for (auto _ : state) {
        SQLHSTMT s;
        SQLAllocHandle(SQL_HANDLE_STMT, raw.dbc, &s);
        SQLExecDirect(s, (SQLCHAR*)kSelect, SQL_NTS);
        long long sum = 0;
        std::size_t bytes = 0;
        while (SQL_SUCCEEDED(SQLFetch(s))) {
            SQLBIGINT a = 0, b = 0;
            SQLLEN ind = 0;
            char text[8192];
            // Columns are fetched in ascending order, which ODBC drivers may require of
            // SQLGetData.
            SQLGetData(s, 1, SQL_C_SBIGINT, &a, sizeof a, &ind);
            SQLGetData(s, 2, SQL_C_SBIGINT, &b, sizeof b, &ind);
            SQLGetData(s, 3, SQL_C_CHAR, text, sizeof text, &ind);
            sum += a + b;
            // ind holds the byte length of the text, or the negative SQL_NULL_DATA for a NULL,
            // which gives an empty copy.
            std::string copy(text, ind > 0 ? static_cast<std::size_t>(ind) : 0);
            bytes += copy.size();
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kSelectRows);
}

// ---- SQLite: the native driver against raw sqlite3 ----

KvbString sqliteString(const char* name) {
    // Each benchmark passes a file name of its own, so none sees the table of another.
    return KvbString("KVXTYPE=SQLITE;FILE=" + targets().sqlitePath(name) + ";CREATE=TRUE");
}

void BM_Sqlite_Insert_Layer(benchmark::State& state) { layerInsert(state, sqliteString("layer_ins.db")); }
void BM_Sqlite_Select_Layer(benchmark::State& state) { layerSelect(state, sqliteString("layer_sel.db")); }

// The file opened as the native driver opens it: no SQLite mutex (one thread
// uses a connection), the same busy wait, the default journal of both.
sqlite3* rawSqlite(const char* name, int rows) {
    // The layer creates and fills the file, then closes it, which is why the raw open below needs
    // no SQLITE_OPEN_CREATE. Returns null on failure; otherwise the caller closes the handle.
    DacConnection* c = layerConnect(sqliteString(name));
    if (c == nullptr || !resetTable(c, rows)) return nullptr;
    c->close();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(targets().sqlitePath(name).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it has to be closed as
        // well.
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    return db;
}

void BM_Sqlite_Insert_Raw(benchmark::State& state) {
    sqlite3* db = rawSqlite("raw_ins.db", 0);
    if (db == nullptr) return state.SkipWithError("no database");
    const std::string text = "a row text of a usual length";
    sqlite3_int64 id = 0;
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, kInsert, -1, &s, nullptr);
        for (int i = 0; i < kInsertRows; ++i) {
            sqlite3_bind_int64(s, 1, ++id);
            sqlite3_bind_int64(s, 2, i);
            // SQLITE_STATIC makes SQLite use the buffer without copying it, so text must stay
            // unchanged while it is bound; it is declared outside the loop for that.
            sqlite3_bind_text(s, 3, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
            if (sqlite3_step(s) != SQLITE_DONE) state.SkipWithError("raw insert failed");
            // A statement that has been stepped must be reset before its parameters can be bound
            // again.
            sqlite3_reset(s);
        }
        sqlite3_finalize(s);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kInsertRows);
}

void BM_Sqlite_Select_Raw(benchmark::State& state) {
    sqlite3* db = rawSqlite("raw_sel.db", kSelectRows);
    if (db == nullptr) return state.SkipWithError("no database");
    for (auto _ : state) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, kSelect, -1, &s, nullptr);
        long long sum = 0;
        std::size_t bytes = 0;
        while (sqlite3_step(s) == SQLITE_ROW) {
            sum += sqlite3_column_int64(s, 0) + sqlite3_column_int64(s, 1);
            const unsigned char* t = sqlite3_column_text(s, 2);
            // sqlite3_column_bytes is asked after sqlite3_column_text, so it gives the length of
            // the UTF-8 form. The pointer is valid only until the next step, hence the copy.
            std::string copy(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(s, 2)));
            bytes += copy.size();
        }
        sqlite3_finalize(s);
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(bytes);
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kSelectRows);
}

// The time shown is for a whole iteration, 1000 inserts or 20000 rows read. These function names
// are repeated as strings in main's ratio pairs, so rename both together.
BENCHMARK(BM_Pg_Insert_Layer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_Insert_RawOdbc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_Select_Layer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_Select_RawOdbc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_Insert_Layer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_Insert_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_Select_Layer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_Select_Raw)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Has to exist before the benchmarks run, since they take their connection string from it. A
    // failure is only reported, and the SQLite pairs still run.
    targets().pg = std::make_unique<dactest::DacPgTestDatabase>();
    if (!targets().pg->ok()) std::fprintf(stderr, "PostgreSQL pairs skipped: %s\n", targets().pg->error().c_str());
    namespace goal = benchsupport::goal;
    benchsupport::runAndPrintRatios(&argc, argv, "Connectivity layer against the raw libraries:",
                                    {{"BM_Pg_Insert_Layer", "BM_Pg_Insert_RawOdbc", goal::kLayerStatement},
                                     {"BM_Pg_Select_Layer", "BM_Pg_Select_RawOdbc", goal::kLayerStatement},
                                     {"BM_Sqlite_Insert_Layer", "BM_Sqlite_Insert_Raw", goal::kLayerSqlite},
                                     {"BM_Sqlite_Select_Layer", "BM_Sqlite_Select_Raw", goal::kLayerSqlite}},
                                    {24, 22}, benchsupport::kRepetitions, benchsupport::Sides::Interleaved);
    // Releases the test database here, while main is still running, and not during the destruction
    // of statics at exit.
    targets().pg.reset();
    return 0;
}
