// Export and import of a profile job against the raw libraries in the same
// run, with the ratios printed at the end. The job: one source, 25 tables of
// 40 fields (1,000 fields, each with two metrics and a property), every
// table with one of 20 rules (and a rule field) and one of 10 custom metrics
// (and a field map).
//  - export: the job's records written into a fresh context (the document
//    text is the serialization context's, measured in bench/impexp) against
//    the same selects, every value of every row read;
//  - import: the document imported as a new job through the manager, as a
//    caller would (no transaction of the caller's), against the careful
//    program starting from the same text: parsed with pugixml, the same rows
//    written in one transaction (rawImportDocument); and, for the share of
//    the statements alone, against the same rows written with no document
//    (rawImport). The new job is deleted between iterations with the clock
//    stopped, on every side.
// The file repository lies in the temporary folder (TMPDIR), an ordinary
// disk where a commit waits for the flush; raw sqlite3 beside it. PostgreSQL
// (raw ODBC): the export on the test server, the import on the server with
// fsync on (REPOS_BENCH_PG_FSYNC_DSN); both from tools/run_tests.sh --bench.
#include <benchmark/benchmark.h>
#include <pugixml.hpp>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bench_document_objects.h"
#include "bench_durable_pg.h"
#include "bench_goals.h"
#include "bench_libpq.h"
#include "bench_odbc.h"
#include "bench_owned.h"
#include "bench_sqlite.h"
#include "bench_support.h"
#include "dac_test_support.h"
#include "kvbase/kvb_config.h"
#include "kvres/kvres_serialization.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/profile_repository_data_access.h"
#include "reposadmin/repository.h"
#include "reposadmin/repository_admin.h"
#include "reposadmin/repos_data_access_cursor.h"
#include "services/impexp/repimpexpmgr.h"
#include "services/impexp/repmetaprofjobimpl.h"
#include "services/impexp/repobjmgr.h"

namespace {

namespace fs = std::filesystem;

// These counts shape the seeded job and are also what rawImport works from, since it has no
// document to count. It draws 25 table ids and 25 * 40 = 1,000 field ids, so the seed and the raw
// rows must keep using the same constants.
constexpr int kTables = 25;
constexpr int kFields = 40;
constexpr int kRules = 20;
constexpr int kCustomMetrics = 10;
constexpr double kExportGoal = 2.0;
constexpr double kPgExportGoal = 2.0;
// Each side runs for seconds per iteration: three repetitions keep the
// program to minutes on a shared machine.
constexpr int kRepetitions = 3;

// For the preparation only: without a seeded repository there is nothing to compare, so the
// program ends at once. The benchmark bodies report their own failures through SkipWithError
// instead.
void fail(const char* what, const KvbString& why) {
    std::fprintf(stderr, "%s: %s\n", what, why.c_str());
    std::exit(1);
}

// The offset keeps the names equally long, T100 to T124, and F10 to F49 for the fields, so sorting
// by text gives the same order as sorting by number.
std::string tableName(int t) { return "T" + std::to_string(100 + t); }
std::string fieldName(int f) { return "F" + std::to_string(10 + f); }
std::string ruleName(int r) { return "Rule " + std::to_string(r); }
std::string ruleUUID(int r) { return "RULE-UUID-" + std::to_string(r); }
std::string metricName(int m) { return "Metric " + std::to_string(m); }

using benchsupport::Release;

// One repository with the job, its manager and data access objects.
struct Side {
    // Declared first and so destroyed last: the destructor body has released the repository by the
    // time the admin object that opened it goes.
    std::unique_ptr<RepositoryAdmin, Release> admin;
    Repository* repository = nullptr;
    std::unique_ptr<RepositoryImportExportManager, Release> manager;
    // A second view of the object that manager owns; it is not released on its own.
    RepositoryImportExportManagerImpl* impl = nullptr;
    std::unique_ptr<ProfileRepositoryDataAccess, Release> profile;
    std::unique_ptr<CommonRepositoryDataAccess, Release> common;
    int job = -1;
    std::string document;
    ~Side() {
        // The data access objects and the manager were created by the repository, so they go
        // before it. Leaving them to their own destructors would release them after the
        // repository, since members are destroyed once this body has ended.
        profile.reset();
        common.reset();
        manager.reset();
        if (repository != nullptr) repository->release();
    }
};

// Fills an opened repository in three steps: the shared rules and custom metrics, then the job
// that refers to them in one transaction, then one export whose text the import benchmarks start
// from. Any failure ends the program.
void seed(Side& s) {
    s.manager.reset(s.repository->createImportExportManager());
    // The export benchmark needs the implementation class for its serialization context and its
    // exporter. The cast gives null if the manager is of another class, and the check below stops
    // there.
    s.impl = dynamic_cast<RepositoryImportExportManagerImpl*>(s.manager.get());
    s.profile.reset(s.repository->createProfileDataAccess());
    s.common.reset(s.repository->createCommonDataAccess());
    if (!s.impl || !s.profile || !s.common) fail("objects", s.repository->getErrorMessage());
    ProfileRepositoryDataAccess* p = s.profile.get();
    CommonRepositoryDataAccess* c = s.common.get();
    std::vector<int> rules, metrics;
    for (int r = 0; r < kRules; ++r) {
        // The rule's UUID is set here because the raw imports find the rule by it; the custom
        // metrics are found by their description instead. The ids are kept in order, so rules[r]
        // belongs to ruleName(r).
        rules.push_back(c->addRule(KvbString(ruleName(r)), "T", "x > 0", "g", "m", "u", KvbString(ruleUUID(r)), 0,
                                   "", ""));
        if (rules.back() <= 0 || !c->addRuleField(rules.back(), "RF", "rule field")) fail("rule", "");
    }
    for (int m = 0; m < kCustomMetrics; ++m) {
        metrics.push_back(c->addCustomMetric(KvbString(metricName(m)), "", "e", ""));
        if (metrics.back() <= 0 || !c->addCustomMetricField(metrics.back(), "in", "I")) fail("metric", "");
    }
    // The thousand fields with their metrics and properties are written in one transaction, so the
    // seed does not wait for a commit per row.
    p->beginTransaction(false, nullptr);
    s.job = p->addProfileJob("Bench Job", "the job", "BENCH-JOB", 46000.25, 46000.5, "u", "u", 0);
    const int dsn = p->addProfileJobDSN(s.job, "crm", "FILE=crm.db", "");
    for (int t = 0; t < kTables; ++t) {
        const int table = p->addProfileJobTable(s.job, dsn, "", "main", KvbString(tableName(t)), "", "", "", 0, "",
                                                "", "", 0, 0, 0, "N", 0, 0, "N");
        for (int f = 0; f < kFields; ++f) {
            const int field = p->addProfileJobField(s.job, dsn, table, KvbString(fieldName(f)), "N", f);
            if (field <= 0 || !p->addProfileJobFieldMetric(s.job, dsn, table, field, "PATTERN", "Y") ||
                !p->addProfileJobFieldMetric(s.job, dsn, table, field, "NULLS", "N") ||
                !p->addProfileJobFieldProperty(s.job, dsn, table, field, "mask", "x"))
                fail("field", "");
        }
        // Rules and metrics are handed out in turn. Table 23 gets rule 23 % 20 = 3 and metric 23 %
        // 10 = 3, so tables 20 to 24 reuse rules 0 to 4 and each custom metric serves two or three
        // tables. This is what makes looking an id up once worthwhile in the imports.
        const int r = t % kRules, m = t % kCustomMetrics;
        // The table rule and the table metric come first because the ids they return, seq and
        // metric, are the keys for the rule field and the field map added next.
        const int seq = p->addProfileJobTableRule(s.job, table, rules[r], KvbString(ruleName(r)), 1, 0, "");
        const int metric = p->addProfileJobTableMetric(s.job, table, metrics[m], KvbString(metricName(m)),
                                                       KvbString("TM-" + std::to_string(t)));
        if (seq <= 0 || metric <= 0 ||
            !p->addProfileJobTableRuleField(s.job, seq, table, rules[r], KvbString(ruleName(r)),
                                            KvbString(fieldName(0)), "RF") ||
            !p->addProfileJobTableMetricFieldMap2(s.job, table, metrics[m], metric, KvbString(metricName(m)),
                                                  KvbString(fieldName(1)), "", "in", "I"))
            fail("table rule or metric", "");
    }
    // Ended before the export, which then reads the job as committed rows.
    p->endTransaction(true);
    KvbString doc, error;
    // Exported once, outside the benchmarks. The library import and the raw document import both
    // parse this same text, so neither side gets an easier document.
    if (!s.manager->exportObject(s.job, "ProfileJob", "", doc, error, nullptr)) fail("export", error);
    s.document = doc.str();
}

// Creates and seeds the file repository on the first call and hands out the same one afterwards;
// dir matters only for that first call. The raw SQLite benchmarks open the same file by its name,
// profjob.db, so the name has to match there.
Side* fileSide(const fs::path& dir) {
    static std::unique_ptr<Side> side;
    if (!side) {
        side = std::make_unique<Side>();
        const std::string file = (dir / "profjob.db").string();
        side->admin.reset(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
        if (!side->admin || !side->admin->createFileRepository(KvbString(file))) fail("create", "");
        side->repository = side->admin->openFileRepository(KvbString(file), true);
        if (side->repository == nullptr) fail("open", side->admin->getErrorMessage());
        seed(*side);
    }
    return side.get();
}

// The side is declared last and is therefore destroyed first: the repository is released before
// the objects that hold its test database.
struct Pg {
    std::unique_ptr<dactest::DacPgTestDatabase> database;
    std::unique_ptr<benchsupport::DurablePgDatabase> durable;
    KvbString connection;
    std::unique_ptr<Side> side;
};

Side* seedPg(Pg& x) {
    x.side = std::make_unique<Side>();
    // Only the library's connection text gets the extra setting. x.connection stays as the server
    // gave it, because the raw ODBC and libpq clients connect with that one.
    const KvbString connection = x.connection + KvbString("KVXTYPE=ODBC;");
    x.side->admin.reset(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
    if (!x.side->admin || !x.side->admin->createRepository(connection, "")) fail("create pg", "");
    x.side->repository = x.side->admin->openRepository(connection, "", true);
    if (x.side->repository == nullptr) fail("open pg", x.side->admin->getErrorMessage());
    seed(*x.side);
    return x.side.get();
}

// The test server's repository (fsync off), for the export.
Pg& pg() {
    // Runs once, on the first call. If the server is not there, the object comes back with a null
    // side, and each benchmark tests side before using anything else.
    static Pg p = [] {
        Pg x;
        x.database = std::make_unique<dactest::DacPgTestDatabase>();
        if (!x.database->ok()) return x;
        x.connection = x.database->connectionString();
        seedPg(x);
        return x;
    }();
    return p;
}

// The repository on the server with fsync on, for the import.
Pg& durablePg() {
    static Pg p = [] {
        Pg x;
        // The same steps as pg() on the other server; the reason for a failure is printed because
        // the benchmarks themselves only report that the server is absent.
        x.durable = std::make_unique<benchsupport::DurablePgDatabase>();
        if (!x.durable->ok()) {
            std::fprintf(stderr, "%s\n", x.durable->error().c_str());
            return x;
        }
        x.connection = x.durable->connectionString();
        seedPg(x);
        return x;
    }();
    return p;
}

fs::path& workDir() {
    static fs::path dir = benchsupport::makeWorkDir("profjob_io_bench");
    return dir;
}

// ---- the library

void libraryExport(benchmark::State& state, Side* s) {
    RepositoryMetadataSerializationContext* ctx = s->impl->serializationContext();
    benchsupport::Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        // Empties the context that the previous iteration filled, so each pass builds the whole
        // tree from nothing. The reset is inside the clock and so part of the library's time.
        ctx->reset();
        RepositoryMetadataObject* root = ctx->createObject("ProfileJob", "BENCH-JOB");
        MetadataRecordPtr<ProfileJobExporter> exporter(
            new ProfileJobExporter(s->impl, s->repository, s->profile.get(), s->job, "BENCH-JOB"));
        KvbString error;
        if (!exporter->exportTo(root, error)) return state.SkipWithError(error.c_str());
        fastest.stop();
    }
    fastest.report(state);
}

// As a caller imports: the document through the manager, under a new name.
// clean (optional) runs after each delete, outside the clock.
void libraryImport(benchmark::State& state, Side* s, const std::function<bool()>& clean = {}) {
    // Converted once before the loop, so the copy of the document text is not counted as import
    // work.
    const KvbString document(s->document);
    benchsupport::Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        KvbString error;
        if (!s->manager->importObjectToPath("Imported", document, error)) return state.SkipWithError(error.c_str());
        fastest.stop();
        state.PauseTiming();
        // The job has to go before the next iteration, which imports under the same name again.
        // The delete goes through the manager as well, so the job's rows are removed by the
        // library's own code.
        if (!s->manager->deleteObjectByPath("Imported", "ProfileJob", error)) return state.SkipWithError(error.c_str());
        // An empty std::function tests false, so a caller without a clean-up step, such as the
        // SQLite benchmark, simply skips this.
        if (clean && !clean()) return state.SkipWithError("clean-up between iterations failed");
        state.ResumeTiming();
    }
    fastest.report(state);
}

// ---- the raw side, written once over either library

// Values are bound from where the caller holds them: no copies.
using Value = std::variant<int, std::string_view>;
using Row = std::vector<std::string>;

// The raw programs are written against this interface, and each library supplies the calls. Text
// values are views, so the caller must keep them alive until query or exec returns; a temporary in
// the argument list lasts that long. The address of sql is the key of the statement caches, so a
// text must stay at its address, unchanged, as long as the object is used.
class RawDb {
  public:
    virtual ~RawDb() = default;
    virtual bool ok() const = 0;
    // The statement, prepared on first use and kept.
    virtual bool query(const char* sql, const std::vector<Value>& values, const std::function<void(const Row&)>& row) = 0;
    virtual bool exec(const char* sql, const std::vector<Value>& values) = 0;
    virtual bool begin() = 0;
    virtual bool commit() = 0;
    virtual bool rollback() = 0;
    // count ids of key in one draw: *first and the count-1 after it. A
    // counter not yet used has no row.
    bool nextIds(const char* key, int count, int* first) {
        // -1 marks a counter without a row, which a stored 0 would not; it later picks the insert
        // over the update. The max below makes both cases start counting from 0.
        int current = -1;
        if (!query("SELECT NI_VAL FROM UCURID WHERE NI_KEY=?", {std::string_view(key)},
                   [&](const Row& r) { current = std::atoi(r[0].c_str()); }))
            return false;
        *first = std::max(current, 0) + 1;
        // With a stored 40 and count 3, *first is 41 and 43 is written back, so the caller owns 41
        // to 43. With no row, the ids are 1 to 3 and a row holding 3 is inserted. Both statements
        // take the value first and the key second, so one list of values fits either.
        return exec(current < 0 ? "INSERT INTO UCURID (NI_VAL, NI_KEY) VALUES (?,?)"
                                : "UPDATE UCURID SET NI_VAL=? WHERE NI_KEY=?",
                    {std::max(current, 0) + count, std::string_view(key)});
    }
};

class RawSqliteDb final : public RawDb {
  public:
    explicit RawSqliteDb(const std::string& file) : db_(benchsupport::openRawSqlite(file)) {}
    ~RawSqliteDb() override {
        // Each cached statement is finalized first, as sqlite3_close refuses a connection with
        // open statements.
        for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }
    bool ok() const override { return db_ != nullptr; }
    bool query(const char* sql, const std::vector<Value>& values, const std::function<void(const Row&)>& row) override {
        sqlite3_stmt* s = bind(sql, values);
        if (s == nullptr) return false;
        int rc;
        Row r;
        const int columns = sqlite3_column_count(s);
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            // Cleared for each row, so a null column reads as an empty string instead of keeping
            // the text of the row before.
            r.assign(static_cast<std::size_t>(columns), std::string());
            for (int c = 0; c < columns; ++c) {
                // The text is fetched before its byte count, because asking for the text may
                // convert the value, and the count must belong to the converted form.
                const unsigned char* text = sqlite3_column_text(s, c);
                if (text != nullptr)
                    r[static_cast<std::size_t>(c)].assign(reinterpret_cast<const char*>(text),
                                                          static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
            }
            row(r);
        }
        // Ends the read and frees the statement for its next bindings. The result is judged by rc
        // from the last step: SQLITE_DONE means every row was delivered, anything else that the
        // loop stopped on an error.
        sqlite3_reset(s);
        return rc == SQLITE_DONE;
    }
    bool exec(const char* sql, const std::vector<Value>& values) override {
        sqlite3_stmt* s = bind(sql, values);
        if (s == nullptr) return false;
        const bool done = sqlite3_step(s) == SQLITE_DONE;
        // Needed after a failure too: the statement stays in the cache, and binding to it again
        // requires a reset.
        sqlite3_reset(s);
        return done;
    }
    bool begin() override { return sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK; }
    bool commit() override { return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK; }
    bool rollback() override { return sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK; }

  private:
    sqlite3_stmt* bind(const char* sql, const std::vector<Value>& values) {
        // A reference into the map, so the prepare below stores the new statement directly in the
        // cache. On later calls with the same address the slot is already filled and the prepare
        // is skipped.
        sqlite3_stmt*& s = statements_[sql];
        if (s == nullptr && sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) return nullptr;
        int i = 0;
        for (const Value& v : values) {
            // Counted up before use because SQLite numbers its parameters from 1.
            ++i;
            if (const int* n = std::get_if<int>(&v))
                sqlite3_bind_int(s, i, *n);
            else {
                const std::string_view t = std::get<std::string_view>(v);
                // SQLite keeps the pointer and makes no copy. query and exec finish stepping
                // before they return, while the caller's text is still alive, and the next use
                // binds fresh values first.
                sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
            }
        }
        return s;
    }
    sqlite3* db_;
    std::map<const char*, sqlite3_stmt*> statements_;
};

class RawOdbcDb final : public RawDb {
  public:
    explicit RawOdbcDb(const KvbString& connection) : odbc_(connection) {}
    ~RawOdbcDb() override {
        // The destructor body runs before the members are destroyed, so the statement handles are
        // freed while the connection in odbc_ is still open.
        for (auto& [sql, stmt] : statements_) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
    bool ok() const override { return odbc_.ok; }
    bool query(const char* sql, const std::vector<Value>& values, const std::function<void(const Row&)>& row) override {
        SQLHSTMT s = run(sql, values);
        if (s == SQL_NULL_HANDLE) return false;
        SQLSMALLINT columns = 0;
        SQLNumResultCols(s, &columns);
        Row r;
        char buffer[4096];
        SQLRETURN rc;
        while ((rc = SQLFetch(s)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
            r.assign(static_cast<std::size_t>(columns), std::string());
            for (SQLSMALLINT c = 1; c <= columns; ++c) {
                SQLLEN length = 0;
                // A null column reports SQL_NULL_DATA, which is negative, so the length test
                // leaves it as the empty string set above. Columns are numbered from 1 here but
                // from 0 in the row.
                if (SQL_SUCCEEDED(SQLGetData(s, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, buffer, sizeof buffer, &length)) &&
                    length > 0)
                    r[static_cast<std::size_t>(c - 1)].assign(buffer, static_cast<std::size_t>(length));
            }
            row(r);
        }
        // The kept statement can only be executed again once its cursor is closed. rc still holds
        // the result of the last fetch, and SQL_NO_DATA is the normal end of the rows.
        SQLCloseCursor(s);
        return rc == SQL_NO_DATA;
    }
    bool exec(const char* sql, const std::vector<Value>& values) override {
        SQLHSTMT s = run(sql, values);
        if (s == SQL_NULL_HANDLE) return false;
        // SQL_CLOSE is accepted even when no cursor is open, which is the case after an insert,
        // update or delete; SQLCloseCursor would report an error there.
        SQLFreeStmt(s, SQL_CLOSE);
        return true;
    }
    bool begin() override {
        // ODBC has no begin call: with autocommit off, the next statement opens the transaction.
        // commit and rollback switch autocommit back on, so statements outside begin and commit
        // stand alone.
        return SQL_SUCCEEDED(SQLSetConnectAttr(odbc_.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
    }
    bool rollback() override {
        const bool done = SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, odbc_.dbc, SQL_ROLLBACK));
        // The attribute is set before done is looked at, so the connection returns to autocommit
        // even if the rollback reported a failure. commit below uses the same order for the same
        // reason.
        return SQL_SUCCEEDED(SQLSetConnectAttr(odbc_.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0)) && done;
    }
    bool commit() override {
        const bool committed = SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, odbc_.dbc, SQL_COMMIT));
        return SQL_SUCCEEDED(SQLSetConnectAttr(odbc_.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0)) &&
               committed;
    }

  private:
    // Binds values (the buffers live until the execute returns) and runs the
    // statement prepared once.
    SQLHSTMT run(const char* sql, const std::vector<Value>& values) {
        SQLHSTMT& s = statements_[sql];
        if (s == SQL_NULL_HANDLE) {
            SQLAllocHandle(SQL_HANDLE_STMT, odbc_.dbc, &s);
            if (!SQL_SUCCEEDED(SQLPrepare(s, (SQLCHAR*)sql, SQL_NTS))) return SQL_NULL_HANDLE;
        }
        // Both vectors get their full size up front, because the addresses of their elements are
        // handed to the driver. Growing them during the loop could move the elements and leave
        // earlier parameters pointing at freed memory.
        std::vector<SQLINTEGER> ints(values.size());
        std::vector<SQLLEN> lengths(values.size());
        SQLUSMALLINT i = 0;
        for (const Value& v : values) {
            if (const int* n = std::get_if<int>(&v)) {
                ints[i] = *n;
                lengths[i] = 0;
                SQLBindParameter(s, i + 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &ints[i], 0, &lengths[i]);
            } else {
                const std::string_view t = std::get<std::string_view>(v);
                lengths[i] = static_cast<SQLLEN>(t.size());
                SQLBindParameter(s, i + 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, (SQLPOINTER)t.data(),
                                 static_cast<SQLLEN>(t.size()), &lengths[i]);
            }
            ++i;
        }
        const SQLRETURN rc = SQLExecute(s);
        // An ODBC 3 update or delete that matches no row answers SQL_NO_DATA, which is not a
        // failure here: deleteRawJob runs over child tables in which the job has no rows.
        return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA ? s : SQL_NULL_HANDLE;
    }
    benchsupport::RawOdbc odbc_;
    std::map<const char*, SQLHSTMT> statements_;
};

// The careful program on PostgreSQL: libpq, every query prepared once, and
// the rows of each table gathered and sent as one COPY when the program
// next reads or commits (the rows' order kept within each table).
class RawPqDb final : public RawDb {
  public:
    explicit RawPqDb(const KvbString& connection) : pq_(connection) {}
    bool ok() const override { return pq_.ok(); }
    bool query(const char* sql, const std::vector<Value>& values, const std::function<void(const Row&)>& row) override {
        // Rows still waiting for their COPY are sent first, so a select sees what the program
        // wrote before it. The result is complete before the callback sees its first row.
        std::vector<Row> rows;
        if (!sendCopies() || !run(sql, values, &rows)) return false;
        for (const Row& r : rows) row(r);
        return true;
    }
    bool exec(const char* sql, const std::vector<Value>& values) override {
        // Twelve is the length of "INSERT INTO ". An insert is only added to its batch, so true
        // means accepted, not stored; a failure shows at the next read, update, delete or commit.
        // Any other statement first sends the waiting rows, which keeps writes and changes in the
        // order the program made them.
        if (std::strncmp(sql, "INSERT INTO ", 12) != 0) return sendCopies() && run(sql, values, nullptr);
        Copy& copy = copyOf(sql);
        bool first = true;
        // Builds one line of COPY's text format: values separated by tabs, the row ended by a
        // newline. Texts go through appendCopyValue, since a tab or newline inside a value would
        // otherwise split it. Because the values are copied here, the caller's views need not live
        // until the batch is sent.
        for (const Value& v : values) {
            if (!first) copy.data += '\t';
            first = false;
            if (const int* n = std::get_if<int>(&v))
                copy.data += std::to_string(*n);
            else
                benchsupport::appendCopyValue(copy.data, std::get<std::string_view>(v));
        }
        copy.data += '\n';
        return true;
    }
    bool begin() override { return pq_.exec("BEGIN"); }
    // The last rows go out inside the transaction, before COMMIT. If one of the copies fails,
    // COMMIT is not issued and the caller gets false.
    bool commit() override { return sendCopies() && pq_.exec("COMMIT"); }
    bool rollback() override {
        // Rows not yet sent belong to the transaction being given up; left in place, they would go
        // out with the next read or commit.
        copies_.clear();
        return pq_.exec("ROLLBACK");
    }
    // Clears out what the deletes between iterations left, so that no side
    // meets the dead rows of another.
    bool vacuum() { return pq_.exec("VACUUM"); }

  private:
    struct Copy {
        const char* sql;
        std::string table, columns, data;
    };
    // Finds the batch of a statement by the address of its text, or starts one. The reference
    // points into the vector and holds only until the next batch is added, so exec uses it at once
    // and does not keep it.
    Copy& copyOf(const char* sql) {
        for (Copy& c : copies_)
            if (c.sql == sql) return c;
        const std::string text(sql);
        // Takes the table and the column list from the insert itself. "INSERT INTO JFLD (FLD_ID,
        // DSN_ID, ...) VALUES ..." gives "JFLD " from position 12 up to the bracket, with the
        // trailing space cut off below, and the text between the first brackets as the columns.
        // The statement must therefore name its columns.
        const std::size_t open = text.find('('), close = text.find(')');
        copies_.push_back({sql, text.substr(12, open - 12), text.substr(open + 1, close - open - 1), {}});
        while (!copies_.back().table.empty() && copies_.back().table.back() == ' ') copies_.back().table.pop_back();
        return copies_.back();
    }
    bool sendCopies() {
        bool ok = true;
        // Batches go out in the order in which their statements were first used, so JSETUP and
        // JDSN precede the rows that refer to them. The entry stays after sending, with only its
        // data emptied, which keeps that order for later rounds. After one failure the remaining
        // batches are dropped without being sent.
        for (Copy& c : copies_)
            if (!c.data.empty()) {
                ok = ok && pq_.copy(c.table, c.columns, c.data);
                c.data.clear();
            }
        return ok;
    }
    // "?" markers become $n, as libpq numbers them.
    bool run(const char* sql, const std::vector<Value>& values, std::vector<Row>* rows) {
        // The rewritten text is made on the first use of a statement and kept under the address of
        // the original.
        std::string& text = numbered_[sql];
        if (text.empty()) text = benchsupport::numberedMarkers(sql);
        std::vector<std::string> held;
        held.reserve(values.size());
        std::vector<const char*> params;
        for (const Value& v : values) {
            if (const int* n = std::get_if<int>(&v))
                held.push_back(std::to_string(*n));
            else
                held.emplace_back(std::get<std::string_view>(v));
        }
        // The pointers are collected only after every string is in place, because a short string
        // keeps its characters inside itself and would take them along if the vector moved it.
        for (const std::string& h : held) params.push_back(h.c_str());
        // The address of the text, as a number, gives each statement its own name on the
        // connection, the same on every call.
        const std::string name = "s" + std::to_string(reinterpret_cast<std::uintptr_t>(sql));
        return pq_.run(name, text, params, rows);
    }
    benchsupport::RawPq pq_;
    std::vector<Copy> copies_;
    std::map<const char*, std::string> numbered_;
};

// The exporter's selects for the seeded job, every value read.
bool rawExport(RawDb& db, int job) {
    int rows = 0;
    auto count = [&](const Row&) { ++rows; };
    std::map<std::string, bool> rulesWritten;
    bool ok = db.query("SELECT * FROM JSETUP WHERE SU_ID=?", {job}, count) &&
              db.query("SELECT * FROM JCHART WHERE SU_ID=?", {job}, count) &&
              db.query("SELECT * FROM JALERT WHERE SU_ID=?", {job}, count);
    std::vector<int> dsns;
    // The id is taken from the first column of a SELECT *, here and for the tables and fields
    // below, so the walk depends on the column order of these tables.
    ok = ok && db.query("SELECT * FROM JDSN WHERE SU_ID=?", {job}, [&](const Row& r) { dsns.push_back(std::atoi(r[0].c_str())); });
    for (int dsn : dsns) {
        std::vector<int> tables;
        ok = ok && db.query("SELECT * FROM JTABLE WHERE DSN_ID=?", {dsn},
                            [&](const Row& r) { tables.push_back(std::atoi(r[0].c_str())); });
        for (int table : tables) {
            std::vector<int> metrics;
            // The sixth column is the one used as the custom metric's id in the selects that
            // follow, again by its position in the table.
            ok = ok && db.query("SELECT * FROM JTBLME WHERE TBL_ID=?", {table},
                                [&](const Row& r) { metrics.push_back(std::atoi(r[5].c_str())); });
            for (int cm : metrics)
                ok = ok && db.query("SELECT * FROM CUSTM WHERE CM_ID=?", {cm}, count) &&
                     db.query("SELECT CM_FLDNM, CM_TYPE FROM CMFLD WHERE CM_ID=? ORDER BY CM_FLDNM", {cm}, count) &&
                     db.query("SELECT * FROM JCMDMA WHERE SU_ID=? AND TBL_ID=?", {job, table}, count);
            std::vector<int> fields;
            ok = ok && db.query("SELECT * FROM JFLD WHERE DSN_ID=? AND TBL_ID=?", {dsn, table},
                                [&](const Row& r) { fields.push_back(std::atoi(r[0].c_str())); });
            for (int field : fields)
                ok = ok &&
                     db.query("SELECT * FROM JFLDME WHERE DSN_ID=? AND TBL_ID=? AND FLD_ID=?", {dsn, table, field}, count) &&
                     db.query("SELECT * FROM JFLDPR WHERE DSN_ID=? AND TBL_ID=? AND FLD_ID=?", {dsn, table, field}, count) &&
                     db.query("SELECT * FROM JLNKFL WHERE FLD_ID=?", {field}, count);
            std::vector<std::pair<std::string, int>> tableRules;
            ok = ok && db.query("SELECT SEQ_ID, BR_NAME FROM JTBLRU WHERE TBL_ID=?", {table}, [&](const Row& r) {
                tableRules.emplace_back(r[1], std::atoi(r[0].c_str()));
            });
            for (const auto& [name, seq] : tableRules) {
                // The rule's id is looked up by name for each of the 25 table rules, but the rule
                // itself is read once per name, so 20 times for this job. The id is needed each
                // time for the JTBLMA select after it.
                int rule = -1;
                ok = ok && db.query("SELECT * FROM RULE where RU_DESC=?", {name},
                                    [&](const Row& r) { rule = std::atoi(r[0].c_str()); });
                if (!rulesWritten[name]) {
                    rulesWritten[name] = true;
                    ok = ok && db.query("SELECT * FROM RULE where RU_ID=?", {rule}, count) &&
                         db.query("SELECT A.FI_NAME, A.FI_DESC, B.RF_SEQ FROM MFLD A INNER JOIN RUFIME B ON "
                                  "A.FI_NAME=B.FI_NAME WHERE B.RU_ID=?",
                                  {rule}, count) &&
                         db.query("SELECT A.CM_ID, A.CM_DESC, A.CM_PREXP, A.CM_EXP, A.CM_POSTXP, B.RM_SEQ FROM CUSTM A "
                                  "INNER JOIN RUCMME B ON A.CM_ID=B.CM_ID WHERE B.RU_ID=? ORDER BY A.CM_DESC",
                                  {rule}, count);
                }
                ok = ok && db.query("SELECT * FROM JTBLMA WHERE TBL_ID=? AND BR_ID=? AND SEQ_ID=?", {table, rule, seq}, count);
            }
        }
    }
    // The closing test on rows makes an export that found nothing count as a failure, for example
    // with a job id that does not exist.
    return ok && db.query("SELECT * FROM JFRDA WHERE SU_ID=?", {job}, count) &&
           db.query("SELECT * FROM JGMET WHERE SU_ID=?", {job}, count) &&
           db.query("SELECT * FROM JKEYVL WHERE SU_ID=?", {job}, count) &&
           db.query("SELECT * FROM JRCFGS WHERE SU_ID=?", {job}, count) && rows > 0;
}

// The careful program writing the same new job from rows it already holds:
// one transaction; the lookups the result needs (the name is free, each
// rule by UUID and each custom metric by description once); one block of
// ids per counter, since it knows how many rows of each kind it writes;
// every row inserted once, without reading the new job's rows back.
const char* const kChildTables[] = {"JFRDA", "JRCFGS", "JFLD",   "JTBLMA", "JTBLRU", "JLNKFL", "JFLDME", "JTABLE", "JDSN",
                                    "JGMET", "JKEYVL", "JCMDMA", "JTBLME", "JCHPRP", "JCHART", "JALPRP", "JALERT", "JFLDPR"};

// The statements are kept by the address of their text: every text is a
// literal or lives as long as the program.
const std::vector<std::string>& childDeletes() {
    // Built once and not changed afterwards, so the c_str() of each element keeps its address.
    // That address is what the statement caches use as their key.
    static const std::vector<std::string> out = [] {
        std::vector<std::string> sql;
        for (const char* t : kChildTables) sql.push_back(std::string("DELETE FROM ") + t + " WHERE SU_ID=?");
        return sql;
    }();
    return out;
}

bool rawImport(RawDb& db, int* newJob) {
    bool ok = db.begin();
    bool exists = false;
    // The name must be free at the top level, folder 0. A row found here turns ok false; the &&
    // chains below then skip their work, and the transaction is rolled back at the end.
    ok = ok &&
         db.query("SELECT SU_ID FROM JSETUP WHERE SU_NAME=? AND FLDR_ID=?", {std::string_view("Imported"), 0},
                  [&](const Row&) { exists = true; }) &&
         !exists;
    int job = -1, dsn = -1, table = -1, field = -1, seq = -1, metricSeq = -1;
    // Each counter is read and written once, however many rows follow. The variables hold the
    // first id of each block and are counted up as the rows are written.
    ok = ok && db.nextIds("JSETUP", 1, &job) && db.nextIds("JDSN", 1, &dsn) && db.nextIds("JTABLE", kTables, &table) &&
         db.nextIds("JFLD", kTables * kFields, &field) && db.nextIds("JTBLRU", kTables, &seq) &&
         db.nextIds("JTBLME", kTables, &metricSeq);
    ok = ok &&
         db.exec("INSERT INTO JSETUP (SU_ID, SU_NAME, SU_DESC, SU_UUID, SU_CRDAT, SU_EDDAT, SU_CRUSR, SU_EDUSR, FLDR_ID) "
                 "VALUES (?,?,?,?,?,?,?,?,?)",
                 {job, std::string_view("Imported"), std::string_view("the job"), std::string_view("NEW-UUID"), 46000,
                  46001, std::string_view("u"), std::string_view("me"), 0}) &&
         db.exec("INSERT INTO JDSN (DSN_ID, DSN_NAME, DSN_CONN, DSN_TEXT, SU_ID) VALUES (?,?,?,?,?)",
                 {dsn, std::string_view("crm"), std::string_view("FILE=crm.db"), std::string_view(""), job});
    *newJob = job;
    std::map<int, int> ruleIds, metricIds;
    // The three ids move on with the table, so table t gets the first id of each block plus t, and
    // the loop ends early once a statement has failed.
    for (int t = 0; t < kTables && ok; ++t, ++table, ++seq, ++metricSeq) {
        const std::string name = tableName(t);
        ok = db.exec("INSERT INTO JTABLE (TBL_ID, DSN_ID, TBL_CAT, TBL_NAME, TBL_SCH, FLTR, FLTR_E, FLTR_S, SAMP_INT, FNAME, "
                     "DELIM, TXT_QUAL, SKIP_ROW, REC_WDTH, MAX_ROW, TRUNC, EOL, ENC, USE_BOM, SU_ID) VALUES "
                     "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                     {table, dsn, std::string_view(""), name, std::string_view("main"), std::string_view(""),
                      std::string_view(""), std::string_view(""), 0, std::string_view(""), std::string_view(""),
                      std::string_view(""), 0, 0, 0, std::string_view("N"), 0, 0, std::string_view("N"), job});
        // field is not set back between tables: if the block starts at 1001, table 0 uses 1001 to
        // 1040 and table 1 starts at 1041. The four inserts of a field share its id.
        for (int f = 0; f < kFields && ok; ++f, ++field) {
            ok = db.exec("INSERT INTO JFLD (FLD_ID, DSN_ID, TBL_ID, FLD_NAME, MET_OVRD, ORD_POS, SU_ID) VALUES (?,?,?,?,?,?,?)",
                         {field, dsn, table, fieldName(f), std::string_view("N"), f, job}) &&
                 db.exec("INSERT INTO JFLDME (FLD_ID, DSN_ID, TBL_ID, MET_NAME, MET_VAL, SU_ID) VALUES (?,?,?,?,?,?)",
                         {field, dsn, table, std::string_view("PATTERN"), std::string_view("Y"), job}) &&
                 db.exec("INSERT INTO JFLDME (FLD_ID, DSN_ID, TBL_ID, MET_NAME, MET_VAL, SU_ID) VALUES (?,?,?,?,?,?)",
                         {field, dsn, table, std::string_view("NULLS"), std::string_view("N"), job}) &&
                 db.exec("INSERT INTO JFLDPR (FLD_ID, DSN_ID, TBL_ID, PRP_NAME, PRP_VAL, SU_ID) VALUES (?,?,?,?,?,?)",
                         {field, dsn, table, std::string_view("mask"), std::string_view("x"), job});
        }
        // The table's rule and custom metric, each looked up once an import:
        // the document names them, the repository holds their ids.
        const int r = t % kRules, m = t % kCustomMetrics;
        // The 25 tables need only 20 rule lookups and 10 metric lookups. With RawPqDb a lookup
        // also sends the rows gathered so far, while the last five tables need no lookup and stay
        // gathered until the commit.
        if (ruleIds.count(r) == 0) {
            int found = -1;
            ok = ok && db.query("SELECT RU_ID FROM RULE WHERE RU_UUID=?", {ruleUUID(r)},
                                [&](const Row& row) { found = std::atoi(row[0].c_str()); });
            ruleIds[r] = found;
        }
        const std::string mname = metricName(m);
        if (metricIds.count(m) == 0) {
            int found = -1;
            ok = ok && db.query("SELECT CM_ID FROM CUSTM WHERE CM_DESC=?", {mname},
                                [&](const Row& row) { found = std::atoi(row[0].c_str()); });
            metricIds[m] = found;
        }
        const int rule = ruleIds[r], cm = metricIds[m];
        const std::string rname = ruleName(r), uid = "TM-" + std::to_string(t);
        // A rule or metric that was not found has id -1. Testing both ids first stops the import
        // before it writes a row that refers to nothing.
        ok = ok && rule > 0 && cm > 0 &&
             db.exec("INSERT INTO JTBLRU (SEQ_ID, TBL_ID, BR_NAME, LOG_FLAG, LOG_TH, BR_UID, SU_ID, BR_ID) VALUES "
                     "(?,?,?,?,?,?,?,?)",
                     {seq, table, rname, 1, 0, std::string_view(""), job, rule}) &&
             db.exec("INSERT INTO JTBLMA (SEQ_ID, TBL_ID, BR_NAME, FLD_NAME, BR_FLD, SU_ID, BR_ID) VALUES (?,?,?,?,?,?,?)",
                     {seq, table, rname, fieldName(0), std::string_view("RF"), job, rule}) &&
             db.exec("INSERT INTO JTBLME (SEQ_ID, TBL_ID, CM_NAME, CM_UID, SU_ID, CM_ID) VALUES (?,?,?,?,?,?)",
                     {metricSeq, table, mname, uid, job, cm}) &&
             db.exec("INSERT INTO JCMDMA (SEQ_ID,TBL_ID,CM_NAME,CM_IN,CM_OUT,CM_FLD,CM_TYPE,SU_ID,CM_ID) VALUES "
                     "(?,?,?,?,?,?,?,?,?)",
                     {metricSeq, table, mname, fieldName(1), std::string_view(""), std::string_view("in"),
                      std::string_view("I"), job, cm});
    }
    // A failed import leaves nothing, as the library's does.
    if (!ok) {
        db.rollback();
        return false;
    }
    return db.commit();
}

// ---- the careful program starting from the document, as the library does

using benchsupport::DocumentObjects;

// The same new job as rawImport, from the document text: parsed once, its
// tables, fields, table rules and table metrics gathered to know how many
// ids of each kind to draw, then the same lookups and rows in one
// transaction, every value read from the document. The new job's own name,
// UUID, dates and editor are the program's, as the library's are.
bool rawImportDocument(RawDb& db, const std::string& document, int* newJob) {
    // Most of the values written below are views into this object's text, and the keys of the two
    // id maps are too, so it has to outlive the transaction.
    DocumentObjects doc;
    if (!doc.load(document)) return false;
    using Nodes = std::vector<pugi::xml_node>;
    struct Table {
        pugi::xml_node node;
        Nodes fields, rules, metrics;
    };
    struct Dsn {
        pugi::xml_node node;
        std::vector<Table> tables;
    };
    std::vector<Dsn> dsns;
    // These totals are why the document is walked once before the transaction: nextIds needs the
    // size of each block before the first row is written.
    int tables = 0, fields = 0, tableRules = 0, tableMetrics = 0;
    Nodes found;
    if (!doc.children(doc.root(), "DSNs", found)) return false;
    // The nodes are copied into dsns before found is used again for the tables of each source.
    for (pugi::xml_node d : found) dsns.push_back(Dsn{d, {}});
    for (Dsn& d : dsns) {
        if (!doc.children(d.node, "Tables", found)) return false;
        for (pugi::xml_node t : found) {
            Table table{t, {}, {}, {}};
            if (!doc.children(t, "Fields", table.fields) || !doc.children(t, "TableRules", table.rules) ||
                !doc.children(t, "TableMetrics", table.metrics))
                return false;
            fields += static_cast<int>(table.fields.size());
            tableRules += static_cast<int>(table.rules.size());
            tableMetrics += static_cast<int>(table.metrics.size());
            d.tables.push_back(std::move(table));
        }
        tables += static_cast<int>(d.tables.size());
    }
    const pugi::xml_node jobNode = doc.root();
    auto text = [](pugi::xml_node o, const char* name) { return std::string_view(DocumentObjects::text(o, name)); };
    // Three ways to read a value: text and number take a node and a name, while sv and num turn a
    // value already fetched by texts into a view or an integer.
    auto number = DocumentObjects::number;
    auto sv = [](const char* value) { return std::string_view(value); };
    auto num = [](const char* value) { return std::atoi(value); };

    bool ok = db.begin();
    bool exists = false;
    ok = ok &&
         db.query("SELECT SU_ID FROM JSETUP WHERE SU_NAME=? AND FLDR_ID=?", {std::string_view("Imported"), 0},
                  [&](const Row&) { exists = true; }) &&
         !exists;
    int job = -1, dsn = -1, table = -1, field = -1, seq = -1, metricSeq = -1;
    // The blocks have exactly the sizes counted above, and the loops below step through the same
    // gathered nodes, so ids and rows come out even. A count of 0 writes the counter back at its
    // old value, and no row uses the id returned.
    ok = ok && db.nextIds("JSETUP", 1, &job) && db.nextIds("JDSN", static_cast<int>(dsns.size()), &dsn) &&
         db.nextIds("JTABLE", tables, &table) && db.nextIds("JFLD", fields, &field) &&
         db.nextIds("JTBLRU", tableRules, &seq) && db.nextIds("JTBLME", tableMetrics, &metricSeq);
    ok = ok && db.exec("INSERT INTO JSETUP (SU_ID, SU_NAME, SU_DESC, SU_UUID, SU_CRDAT, SU_EDDAT, SU_CRUSR, SU_EDUSR, "
                       "FLDR_ID) VALUES (?,?,?,?,?,?,?,?,?)",
                       {job, std::string_view("Imported"), text(jobNode, "SU_DESC"), std::string_view("NEW-UUID"),
                        46000, 46001, text(jobNode, "SU_CRUSR"), std::string_view("me"), 0});
    *newJob = job;
    // Each rule and custom metric looked up once an import, by what the
    // document names it by.
    std::map<std::string_view, int> ruleIds, metricIds;
    // Looks up an id on the first use of a key and answers from the map afterwards. Not finding a
    // row is remembered as -1, which the callers refuse with their > 0 test. A failed query also
    // turns the outer ok false, through the reference capture.
    auto idOnce = [&](std::map<std::string_view, int>& ids, const char* sql, std::string_view key) {
        auto known = ids.find(key);
        if (known == ids.end()) {
            int id = -1;
            ok = ok && db.query(sql, {key}, [&](const Row& row) { id = std::atoi(row[0].c_str()); });
            known = ids.emplace(key, id).first;
        }
        return known->second;
    };
    Nodes parts, targets;
    for (const Dsn& d : dsns) {
        const auto v = DocumentObjects::texts(d.node, {"DSN_NAME", "DSN_CONN", "DSN_TEXT"});
        ok = ok && db.exec("INSERT INTO JDSN (DSN_ID, DSN_NAME, DSN_CONN, DSN_TEXT, SU_ID) VALUES (?,?,?,?,?)",
                           {dsn, sv(v[0]), sv(v[1]), sv(v[2]), job});
        for (const Table& t : d.tables) {
            // The values come back in the order of the names asked for, so the indexes below
            // follow this list: v[6] is SAMP_INT and goes through num, v[13] is TRUNC and stays
            // text. Adding a name in the middle shifts every index after it.
            const auto v = DocumentObjects::texts(
                t.node, {"TBL_CAT", "TBL_NAME", "TBL_SCH", "FLTR", "FLTR_E", "FLTR_S", "SAMP_INT", "FNAME", "DELIM",
                         "TXT_QUAL", "SKIP_ROW", "REC_WDTH", "MAX_ROW", "TRUNC", "EOL", "ENC", "USE_BOM"});
            ok = ok &&
                 db.exec("INSERT INTO JTABLE (TBL_ID, DSN_ID, TBL_CAT, TBL_NAME, TBL_SCH, FLTR, FLTR_E, FLTR_S, SAMP_INT, "
                         "FNAME, DELIM, TXT_QUAL, SKIP_ROW, REC_WDTH, MAX_ROW, TRUNC, EOL, ENC, USE_BOM, SU_ID) VALUES "
                         "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                         {table, dsn, sv(v[0]), sv(v[1]), sv(v[2]), sv(v[3]), sv(v[4]), sv(v[5]), num(v[6]),
                          sv(v[7]), sv(v[8]), sv(v[9]), num(v[10]), num(v[11]), num(v[12]), sv(v[13]), num(v[14]),
                          num(v[15]), sv(v[16]), job});
            for (pugi::xml_node f : t.fields) {
                const auto fv = DocumentObjects::texts(f, {"FLD_NAME", "MET_OVRD", "ORD_POS"});
                ok = ok && db.exec("INSERT INTO JFLD (FLD_ID, DSN_ID, TBL_ID, FLD_NAME, MET_OVRD, ORD_POS, SU_ID) VALUES "
                                   "(?,?,?,?,?,?,?)",
                                   {field, dsn, table, sv(fv[0]), sv(fv[1]), num(fv[2]), job}) &&
                     doc.children(f, "FieldMetrics", parts);
                // The document decides how many metrics and properties a field has. They need no
                // ids of their own, since their rows carry the field's id, and so they were not
                // counted beforehand.
                for (pugi::xml_node m : parts) {
                    const auto mv = DocumentObjects::texts(m, {"MET_NAME", "MET_VAL"});
                    ok = ok && db.exec("INSERT INTO JFLDME (FLD_ID, DSN_ID, TBL_ID, MET_NAME, MET_VAL, SU_ID) VALUES "
                                       "(?,?,?,?,?,?)",
                                       {field, dsn, table, sv(mv[0]), sv(mv[1]), job});
                }
                ok = ok && doc.children(f, "FieldProperties", parts);
                for (pugi::xml_node p : parts) {
                    const auto pv = DocumentObjects::texts(p, {"PRP_NAME", "PRP_VAL"});
                    ok = ok && db.exec("INSERT INTO JFLDPR (FLD_ID, DSN_ID, TBL_ID, PRP_NAME, PRP_VAL, SU_ID) VALUES "
                                       "(?,?,?,?,?,?)",
                                       {field, dsn, table, sv(pv[0]), sv(pv[1]), job});
                }
                ++field;
            }
            for (pugi::xml_node r : t.rules) {
                // A table rule must point at exactly one rule. The break comes before targets[0]
                // is read, because the list may be empty when the test fails.
                ok = ok && doc.children(r, "Rules", targets) && targets.size() == 1;
                if (!ok) break;
                const int rule = idOnce(ruleIds, "SELECT RU_ID FROM RULE WHERE RU_UUID=?", text(targets[0], "RU_UUID"));
                const std::string_view name = text(r, "BR_NAME");
                ok = ok && rule > 0 &&
                     db.exec("INSERT INTO JTBLRU (SEQ_ID, TBL_ID, BR_NAME, LOG_FLAG, LOG_TH, BR_UID, SU_ID, BR_ID) "
                             "VALUES (?,?,?,?,?,?,?,?)",
                             {seq, table, name, number(r, "LOG_FLAG"), number(r, "LOG_TH"), text(r, "BR_UID"), job,
                              rule}) &&
                     doc.children(r, "TableRuleFields", parts);
                for (pugi::xml_node f : parts)
                    ok = ok && db.exec("INSERT INTO JTBLMA (SEQ_ID, TBL_ID, BR_NAME, FLD_NAME, BR_FLD, SU_ID, BR_ID) "
                                       "VALUES (?,?,?,?,?,?,?)",
                                       {seq, table, name, text(f, "FLD_NAME"), text(f, "BR_FLD"), job, rule});
                // One id per table rule; its field rows in JTBLMA carry the same SEQ_ID.
                ++seq;
            }
            for (pugi::xml_node m : t.metrics) {
                // The same pattern as for the rules: exactly one custom metric, found by its
                // description, and then the field maps written under the id of the table metric.
                ok = ok && doc.children(m, "CustomMetrics", targets) && targets.size() == 1;
                if (!ok) break;
                const int cm = idOnce(metricIds, "SELECT CM_ID FROM CUSTM WHERE CM_DESC=?", text(targets[0], "CM_DESC"));
                const std::string_view name = text(m, "CM_NAME");
                ok = ok && cm > 0 &&
                     db.exec("INSERT INTO JTBLME (SEQ_ID, TBL_ID, CM_NAME, CM_UID, SU_ID, CM_ID) VALUES (?,?,?,?,?,?)",
                             {metricSeq, table, name, text(m, "CM_UID"), job, cm}) &&
                     doc.children(m, "TableMetricFieldMaps", parts);
                for (pugi::xml_node f : parts)
                    ok = ok && db.exec("INSERT INTO JCMDMA (SEQ_ID,TBL_ID,CM_NAME,CM_IN,CM_OUT,CM_FLD,CM_TYPE,SU_ID,CM_ID) "
                                       "VALUES (?,?,?,?,?,?,?,?,?)",
                                       {metricSeq, table, name, text(f, "CM_IN"), text(f, "CM_OUT"),
                                        text(f, "CM_FLD"), text(f, "CM_TYPE"), job, cm});
                ++metricSeq;
            }
            ++table;
        }
        ++dsn;
    }
    // After the first failure the && chains stop issuing statements but the loops may still run
    // on, so this is the one place where a failed import is undone.
    if (!ok) {
        db.rollback();
        return false;
    }
    return db.commit();
}

// Removes the raw side's job with its rows, outside the timed part.
bool deleteRawJob(RawDb& db, int job) {
    bool ok = db.begin();
    // The child rows go before the JSETUP row they refer to. There is one kept statement per child
    // table, so after the first iteration nothing has to be prepared again.
    for (const std::string& sql : childDeletes()) ok = ok && db.exec(sql.c_str(), {job});
    ok = ok && db.exec("DELETE FROM JSETUP WHERE SU_ID=?", {job});
    // The commit stands first in the expression so that the transaction is ended whether or not a
    // delete failed; the caller still gets false in that case.
    return db.commit() && ok;
}

void rawExportLoop(benchmark::State& state, RawDb& db, int job) {
    if (!db.ok()) return state.SkipWithError("raw connection failed");
    benchsupport::Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        if (!rawExport(db, job)) return state.SkipWithError("raw export failed");
        fastest.stop();
    }
    fastest.report(state);
}

// import: rawImport, or rawImportDocument over the library's document.
void rawImportLoop(benchmark::State& state, RawDb& db, const std::function<bool(RawDb&, int*)>& import,
                   const std::function<bool()>& clean = {}) {
    // The constructors of the raw classes only record whether the connection worked, so it is
    // tested here before the first statement.
    if (!db.ok()) return state.SkipWithError("raw connection failed");
    benchsupport::Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        int job = -1;
        if (!import(db, &job)) return state.SkipWithError("raw import failed");
        fastest.stop();
        state.PauseTiming();
        // Needs the id that import wrote to job. Without this delete the next iteration would find
        // the name "Imported" taken and fail. The library side uses that name too, so each side
        // must leave the repository without it.
        if (!deleteRawJob(db, job)) return state.SkipWithError("raw delete failed");
        if (clean && !clean()) return state.SkipWithError("clean-up between iterations failed");
        state.ResumeTiming();
    }
    fastest.report(state);
}

// ---- the benchmarks

void BM_Sqlite_Export_Library(benchmark::State& state) { libraryExport(state, fileSide(workDir())); }
void BM_Sqlite_Export_Raw(benchmark::State& state) {
    // Called before the raw connection is made: the first call creates and seeds the file that
    // RawSqliteDb then opens.
    Side* s = fileSide(workDir());
    RawSqliteDb db((workDir() / "profjob.db").string());
    rawExportLoop(state, db, s->job);
}
void BM_Sqlite_Import_Library(benchmark::State& state) { libraryImport(state, fileSide(workDir())); }
void BM_Sqlite_Import_RawDocument(benchmark::State& state) {
    const Side* s = fileSide(workDir());
    RawSqliteDb db((workDir() / "profjob.db").string());
    rawImportLoop(state, db, [&](RawDb& raw, int* job) { return rawImportDocument(raw, s->document, job); });
}
void BM_Sqlite_Import_RawRows(benchmark::State& state) {
    // Called for its effect alone: whichever benchmark runs first, the file and its rules and
    // metrics exist before the raw connection opens it.
    fileSide(workDir());
    RawSqliteDb db((workDir() / "profjob.db").string());
    rawImportLoop(state, db, rawImport);
}

void BM_Pg_Export_Library(benchmark::State& state) {
    if (!pg().side) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    libraryExport(state, pg().side.get());
}
void BM_Pg_Export_RawOdbc(benchmark::State& state) {
    if (!pg().side) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    // Connects to the library's own database over a separate connection, and so reads the very job
    // the library exports.
    RawOdbcDb db(pg().connection);
    rawExportLoop(state, db, pg().side->job);
}
// Every side's deletes vacuumed away before the next iteration: the sides
// run interleaved, and none may meet another's dead rows.
bool vacuumDurable() {
    // PostgreSQL refuses VACUUM inside a transaction, so it has a connection of its own on which
    // no BEGIN is issued. The connection is made on the first call and kept, which spares a
    // connect per iteration. It is created after durablePg() has finished and is therefore
    // destroyed before that database object.
    static RawPqDb db(durablePg().connection);
    return db.vacuum();
}

void BM_Pg_Export_RawPq(benchmark::State& state) {
    if (!pg().side) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    RawPqDb db(pg().connection);
    rawExportLoop(state, db, pg().side->job);
}
void BM_PgFsync_Import_Library(benchmark::State& state) {
    if (!durablePg().side) return state.SkipWithError("no PostgreSQL with fsync on (run through tools/run_tests.sh --bench)");
    libraryImport(state, durablePg().side.get(), vacuumDurable);
}
void BM_PgFsync_Import_RawPqDocument(benchmark::State& state) {
    if (!durablePg().side) return state.SkipWithError("no PostgreSQL with fsync on (run through tools/run_tests.sh --bench)");
    RawPqDb db(durablePg().connection);
    // Refers to the text inside the static side, which outlives the benchmark, so the lambda may
    // capture it by reference.
    const std::string& document = durablePg().side->document;
    rawImportLoop(state, db, [&](RawDb& raw, int* job) { return rawImportDocument(raw, document, job); },
                  vacuumDurable);
}
void BM_PgFsync_Import_RawOdbcDocument(benchmark::State& state) {
    if (!durablePg().side) return state.SkipWithError("no PostgreSQL with fsync on (run through tools/run_tests.sh --bench)");
    RawOdbcDb db(durablePg().connection);
    const std::string& document = durablePg().side->document;
    rawImportLoop(state, db, [&](RawDb& raw, int* job) { return rawImportDocument(raw, document, job); },
                  vacuumDurable);
}
void BM_PgFsync_Import_RawOdbcRows(benchmark::State& state) {
    if (!durablePg().side) return state.SkipWithError("no PostgreSQL with fsync on (run through tools/run_tests.sh --bench)");
    RawOdbcDb db(durablePg().connection);
    rawImportLoop(state, db, rawImport, vacuumDurable);
}

BENCHMARK(BM_Sqlite_Export_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_Export_Raw)->Unit(benchmark::kMillisecond);
// An import that commits each statement takes minutes: one iteration a repetition.
BENCHMARK(BM_Sqlite_Import_Library)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Sqlite_Import_RawDocument)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Sqlite_Import_RawRows)->Unit(benchmark::kMillisecond)->Iterations(1);
// The exports change nothing in the repository and need no fixed iteration count: Google Benchmark
// picks the number of passes, while the imports are held to one.
BENCHMARK(BM_Pg_Export_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_Export_RawOdbc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_Export_RawPq)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgFsync_Import_Library)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PgFsync_Import_RawPqDocument)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PgFsync_Import_RawOdbcDocument)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PgFsync_Import_RawOdbcRows)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// What the library does beyond the careful program reading the document.
const char* const kImportNote =
    "both parse the document and write its rows in one transaction; the library also builds an object for each "
    "of the document's objects and reads every value through it, draws table, table rule and table metric ids "
    "one at a time (two statements each; field ids one block a table), looks up each table, table rule, table "
    "metric and their field rows before inserting them, reads each rule and custom metric whole and reads the "
    "target folder's items for the path";
// The second raw line: the same rows with no document, for the distance
// on statements alone.
const char* const kRowsNote =
    "the raw side is given the rows, no document, and draws one block of ids a kind; no target, for the "
    "statements' share";

// The PostgreSQL goal's raw side.
const char* const kCopyNote =
    "the raw side is libpq with the library's session settings: the document parsed with pugixml, ids in one "
    "block a kind, each table's rows sent as one COPY, one transaction";
const char* const kOdbcNote = "raw ODBC, one call a row: a second line, no target";

int main(int argc, char** argv) {
    // Both settings are made before the benchmarks start, since the repositories are created from
    // inside them. The first call of workDir() below also creates the working folder.
    kvbGetConfigOptions()->setValue("REPOS/FORCE_FILE_BASED", KvbDatavar("true"));
    kvbGetConfigOptions()->setValue("REPOS/TABLE_LIST_PATH", KvbDatavar(KvbString((workDir() / "sets").string())));
    // Each row pairs a library run with a raw run, so the library's result is used again: the
    // SQLite import is compared twice and the import with fsync three times. Rows with kNoTarget
    // are there for information and carry no goal.
    benchsupport::runAndPrintRatios(
        &argc, argv, "Ratios, profile job export and import against the raw libraries in this run:",
        {{"BM_Sqlite_Export_Library", "BM_Sqlite_Export_Raw", kExportGoal},
         {"BM_Sqlite_Import_Library", "BM_Sqlite_Import_RawDocument", benchsupport::goal::kProfileImport,
          kImportNote},
         {"BM_Sqlite_Import_Library", "BM_Sqlite_Import_RawRows", benchsupport::kNoTarget, kRowsNote},
         {"BM_Pg_Export_Library", "BM_Pg_Export_RawPq", kPgExportGoal},
         {"BM_Pg_Export_Library", "BM_Pg_Export_RawOdbc", benchsupport::kNoTarget, kOdbcNote},
         {"BM_PgFsync_Import_Library", "BM_PgFsync_Import_RawPqDocument",
          benchsupport::goal::kProfileImportPostgres, kCopyNote},
         {"BM_PgFsync_Import_Library", "BM_PgFsync_Import_RawOdbcDocument", benchsupport::kNoTarget, kOdbcNote},
         {"BM_PgFsync_Import_Library", "BM_PgFsync_Import_RawOdbcRows", benchsupport::kNoTarget, kRowsNote}},
        {26, 33}, kRepetitions, benchsupport::Sides::Interleaved);
    // Removed only after the ratios are printed, when no benchmark will open the file again.
    fs::remove_all(workDir());
    return 0;
}
