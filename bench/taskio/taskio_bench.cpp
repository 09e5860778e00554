// Importing a task document as new: 1,000 members, each with a rule of its
// own, sharing 10 dimensions and 5 thresholds, and 1,000 events on those
// rules, into a repository with 10 report groups. The library's side is the
// import/export manager's importObject; the raw side runs the lookups and
// writes the import needs with statements prepared once: the task looked up
// and inserted, its members and events cleared, each rule looked up by UUID
// and name and inserted with the id drawn from UCURID, its memberships
// cleared, each dimension and threshold looked up and inserted once, each
// member inserted and each dimension's report group links read once and
// written where missing, each event inserted. Both sides run in one
// transaction that is rolled back, so every iteration meets the same
// repository. The library also parses the document, which the raw side
// is handed as plain values.
//
// SQLite: a file repository opened directly, against raw sqlite3.
// PostgreSQL: against raw ODBC on the same database; it needs the server of
// tools/run_tests.sh --bench.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench_odbc.h"
#include "bench_sqlite.h"
#include "bench_support.h"
#include "dac_test_support.h"
#include "kvbase/kvb_config.h"
#include "kvres/kvres.h"
#include "kvres/kvres_serialization.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/monitor_repository_data_access.h"
#include "reposadmin/repository.h"
#include "reposadmin/repository_admin.h"
#include "reposadmin/repository_import_export_manager.h"

namespace {

namespace fs = std::filesystem;
using benchsupport::Fastest;

constexpr int kMembers = 1000;
constexpr int kEvents = 1000;
constexpr int kDimensions = 10;
constexpr int kThresholds = 5;
constexpr int kReportGroups = 10;  // the repository's default one and nine more
constexpr double kGoalSqlite = 2.5;
constexpr double kGoalPostgres = 3.0;

struct Release {
    template <class T>
    void operator()(T* object) const {
        object->release();
    }
};
template <class T>
using Owned = std::unique_ptr<T, Release>;

// ---------------------------------------------------------------- the document

std::string ruleName(int i) { return "bench rule " + std::to_string(i); }
std::string ruleUUID(int i) { return "BENCH-RULE-" + std::to_string(i); }
std::string dimensionName(int d) { return "bench dimension " + std::to_string(d); }
std::string thresholdName(int t) { return "bench threshold " + std::to_string(t); }
int dimensionOf(int member) { return member % kDimensions; }
int thresholdOf(int member) { return member % kThresholds; }
double weightOf(int member) { return 0.5 + member % 4; }
std::string eventData(int e) { return "<tablewrite><table>t" + std::to_string(e) + "</table></tablewrite>"; }

// Written once through a context of its own, as an export would write it.
const KvbString& document() {
    static const KvbString doc = [] {
        Owned<RepositoryMetadataSerializationContext> ctx(createRepositoryMetadataSerializationContext());
        RepositoryMetadataObject* root = ctx->createObject("Task", "BENCH-TASK");
        root->setAttribute("JB_DESC", "bench task");
        root->setAttribute("JB_CRUSR", "bench");
        root->setAttribute("JB_COMM", "a task of the benchmark");
        std::vector<RepositoryMetadataObject*> rules;
        for (int i = 0; i < kMembers; ++i) {
            const KvbString id = KvbString::fromInt(1000 + i);
            RepositoryMetadataObject* rule = ctx->getKeyedObject("Rule", "RU_ID", id);
            rule->setAttribute("RU_ID", id);
            rule->setAttribute("RU_DESC", KvbString(ruleName(i)));
            rule->setAttribute("RU_TYPE", "T");
            rule->setAttribute("RU_EXPR", "x > 1");
            rule->setAttribute("RU_UUID", KvbString(ruleUUID(i)));
            rules.push_back(rule);
            const KvbString dim = KvbString::fromInt(100 + dimensionOf(i));
            const KvbString thr = KvbString::fromInt(200 + thresholdOf(i));
            RepositoryMetadataObject* d = ctx->getKeyedObject("Dimension", "DIM_ID", dim);
            d->setUUID(KvbString("BENCH-DIM-" + std::to_string(dimensionOf(i))));
            d->setAttribute("DIM_ID", dim);
            d->setAttribute("DIM_NAME", KvbString(dimensionName(dimensionOf(i))));
            d->setAttribute("DIM_DESC", "d");
            RepositoryMetadataObject* t = ctx->getKeyedObject("Threshold", "THR_ID", thr);
            t->setUUID(KvbString("BENCH-THR-" + std::to_string(thresholdOf(i))));
            t->setAttribute("THR_ID", thr);
            t->setAttribute("THR_NAME", KvbString(thresholdName(thresholdOf(i))));
            t->setAttribute("THR_DESC", "t");
            t->setAttribute("NAME_0", "low");
            t->setAttribute("START_0", "0");
            t->setAttribute("END_0", "0.5");
            t->setAttribute("COLOR_0", "1");
            RepositoryMetadataObject* member = ctx->getKeyedObject("JobRuleMember", "RU_ID", id);
            member->setAttribute("RU_ID", id);
            member->setAttribute("DIM_ID", dim);
            member->setAttribute("THR_ID", thr);
            member->setAttribute("WGHT", KvbString(std::to_string(weightOf(i))));
            root->addChild("JobRuleMembers", member);
        }
        for (int e = 0; e < kEvents; ++e) {
            RepositoryMetadataObject* event = ctx->createObject("RuleEvent", KvbString("E-" + std::to_string(e)));
            event->setAttribute("EV_CODE", "tablewrite");
            event->setAttribute("EV_DATA", KvbString(eventData(e)));
            event->addChild("Rule", rules[static_cast<std::size_t>(e % kMembers)]);
            root->addChild("RuleEvents", event);
        }
        KvbString out, error;
        if (!ctx->serialize(root, out, error, false)) std::fprintf(stderr, "document: %s\n", error.c_str());
        return out;
    }();
    return doc;
}

// ---------------------------------------------------------------- the repositories

struct Target {
    Owned<Repository> repository;
    Owned<RepositoryImportExportManager> manager;
    Owned<MonitorRepositoryDataAccess> monitor;  // the caller's transaction
    KvbString connection;                        // PostgreSQL only
    std::string file;                            // SQLite only
};

RepositoryAdmin* admin() {
    static RepositoryAdmin* const a = createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr);
    return a;
}

bool prepare(Target& t) {
    if (!t.repository) return false;
    t.monitor.reset(t.repository->createMonitorDataAccess());
    t.manager.reset(t.repository->createImportExportManager());
    if (!t.monitor || !t.manager) return false;
    for (int g = 1; g < kReportGroups; ++g) {
        int id = -1;
        if (!t.monitor->createReportGroup(KvbString("group " + std::to_string(g)), "d", 1, 1, 1, KvbDate(), "bench",
                                          KvbString("BENCH-GRP-" + std::to_string(g)), 0, &id))
            return false;
    }
    return true;
}

Target* sqliteTarget() {
    static std::unique_ptr<Target> t = []() -> std::unique_ptr<Target> {
        auto out = std::make_unique<Target>();
        static const fs::path dir = benchsupport::makeWorkDir("taskio_bench");
        out->file = (dir / "task.db").string();
        if (admin() == nullptr || !admin()->createFileRepository(KvbString(out->file))) return nullptr;
        out->repository.reset(admin()->openFileRepository(KvbString(out->file), true));
        if (!prepare(*out)) return nullptr;
        return out;
    }();
    return t.get();
}

dactest::DacPgTestDatabase* pgDatabase() {
    static auto* d = new dactest::DacPgTestDatabase();
    return d;
}

Target* pgTarget() {
    static std::unique_ptr<Target> t = []() -> std::unique_ptr<Target> {
        if (!pgDatabase()->ok()) return nullptr;
        auto out = std::make_unique<Target>();
        out->connection = pgDatabase()->connectionString();
        const KvbString connection = out->connection + KvbString("KVXTYPE=ODBC;");
        if (admin() == nullptr || !admin()->createRepository(connection, KvbString(""))) return nullptr;
        out->repository.reset(admin()->openRepository(connection, KvbString(""), true));
        if (!prepare(*out)) return nullptr;
        return out;
    }();
    return t.get();
}

// ---------------------------------------------------------------- library side

void libraryImport(benchmark::State& state, Target* t) {
    const KvbString& doc = document();
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        if (!t->monitor->beginTransaction(false, nullptr)) return state.SkipWithError("begin failed");
        KvbString error;
        const bool imported = t->manager->importObject(doc, 0, error);
        t->monitor->endTransaction(false);
        if (!imported) return state.SkipWithError(("import failed: " + error.str()).c_str());
        fastest.stop();
    }
    fastest.report(state);
    state.SetItemsProcessed(state.iterations() * (kMembers + kEvents));
}

void BM_Sqlite_TaskImport_Library(benchmark::State& state) {
    Target* t = sqliteTarget();
    if (t == nullptr) return state.SkipWithError("no SQLite repository");
    libraryImport(state, t);
}

void BM_Pg_TaskImport_Library(benchmark::State& state) {
    Target* t = pgTarget();
    if (t == nullptr) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    libraryImport(state, t);
}

// ---------------------------------------------------------------- raw side

// One prepared statement of either raw library: bind by position (from 1),
// then run it as a write or read every row and column.
class RawStatement {
  public:
    virtual ~RawStatement() = default;
    virtual void bindInt(int at, int value) = 0;
    virtual void bindReal(int at, double value) = 0;
    virtual void bindText(int at, const std::string& value) = 0;
    virtual bool write() = 0;
    // Reads every row; the first column of the first row as an int (-1 when
    // there is no row), and the rows read.
    virtual int read(int* rows = nullptr) = 0;
    // Every row's first column as an int.
    virtual std::vector<int> column() = 0;
};

class RawDatabase {
  public:
    virtual ~RawDatabase() = default;
    virtual std::unique_ptr<RawStatement> prepare(const std::string& sql) = 0;
    virtual bool begin() = 0;
    virtual bool rollback() = 0;
};

// ---- sqlite3

class SqliteStatement final : public RawStatement {
  public:
    SqliteStatement(sqlite3* db, const std::string& sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr); }
    ~SqliteStatement() override { sqlite3_finalize(stmt_); }
    bool ok() const { return stmt_ != nullptr; }
    void bindInt(int at, int value) override { sqlite3_bind_int(stmt_, at, value); }
    void bindReal(int at, double value) override { sqlite3_bind_double(stmt_, at, value); }
    void bindText(int at, const std::string& value) override {
        sqlite3_bind_text(stmt_, at, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    bool write() override {
        const bool done = sqlite3_step(stmt_) == SQLITE_DONE;
        sqlite3_reset(stmt_);
        return done;
    }
    int read(int* rows) override {
        int first = -1, n = 0;
        const int columns = sqlite3_column_count(stmt_);
        while (sqlite3_step(stmt_) == SQLITE_ROW) {
            if (n == 0) first = sqlite3_column_int(stmt_, 0);
            benchsupport::readRawRow(stmt_, columns);
            ++n;
        }
        sqlite3_reset(stmt_);
        if (rows != nullptr) *rows = n;
        return first;
    }
    std::vector<int> column() override {
        std::vector<int> out;
        const int columns = sqlite3_column_count(stmt_);
        while (sqlite3_step(stmt_) == SQLITE_ROW) {
            out.push_back(sqlite3_column_int(stmt_, 0));
            benchsupport::readRawRow(stmt_, columns);
        }
        sqlite3_reset(stmt_);
        return out;
    }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

class SqliteDatabase final : public RawDatabase {
  public:
    explicit SqliteDatabase(const std::string& file) : db_(benchsupport::openRawSqlite(file)) {}
    ~SqliteDatabase() override { sqlite3_close(db_); }
    bool ok() const { return db_ != nullptr; }
    std::unique_ptr<RawStatement> prepare(const std::string& sql) override {
        auto s = std::make_unique<SqliteStatement>(db_, sql);
        if (!s->ok()) {
            std::fprintf(stderr, "raw prepare failed: %s: %s\n", sql.c_str(), sqlite3_errmsg(db_));
            return nullptr;
        }
        return s;
    }
    bool begin() override { return sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK; }
    bool rollback() override { return sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK; }

  private:
    sqlite3* db_;
};

// ---- ODBC

class OdbcStatement final : public RawStatement {
  public:
    OdbcStatement(SQLHDBC dbc, const std::string& sql) : sql_(sql) {
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_);
        ok_ = SQL_SUCCEEDED(SQLPrepare(stmt_, (SQLCHAR*)sql.c_str(), SQL_NTS));
    }
    ~OdbcStatement() override { SQLFreeHandle(SQL_HANDLE_STMT, stmt_); }
    bool ok() const { return ok_; }
    // The driver reads the bound buffers at execute time: each parameter
    // keeps its own.
    void bindInt(int at, int value) override {
        Param& p = param(at);
        p.i = value;
        p.len = sizeof p.i;
        SQLBindParameter(stmt_, static_cast<SQLUSMALLINT>(at), SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p.i,
                         0, &p.len);
    }
    void bindReal(int at, double value) override {
        Param& p = param(at);
        p.d = value;
        p.len = sizeof p.d;
        SQLBindParameter(stmt_, static_cast<SQLUSMALLINT>(at), SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &p.d,
                         0, &p.len);
    }
    void bindText(int at, const std::string& value) override {
        Param& p = param(at);
        p.text = value;
        p.len = static_cast<SQLLEN>(p.text.size());
        SQLBindParameter(stmt_, static_cast<SQLUSMALLINT>(at), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                         p.text.size() + 1, 0, p.text.data(), static_cast<SQLLEN>(p.text.size() + 1), &p.len);
    }
    bool write() override {
        const bool done = checked(SQLExecute(stmt_));
        SQLFreeStmt(stmt_, SQL_CLOSE);
        return done;
    }
    int read(int* rows) override {
        int first = -1, n = 0;
        if (!checked(SQLExecute(stmt_))) return -2;
        SQLSMALLINT columns = 0;
        SQLNumResultCols(stmt_, &columns);
        while (SQL_SUCCEEDED(SQLFetch(stmt_))) {
            for (SQLUSMALLINT c = 1; c <= columns; ++c) {
                char text[512];
                SQLLEN ind = 0;
                SQLGetData(stmt_, c, SQL_C_CHAR, text, sizeof text, &ind);
                if (c == 1 && n == 0 && ind > 0) first = std::atoi(text);
                if (ind >= 0) benchmark::DoNotOptimize(std::string(text, static_cast<std::size_t>(ind)));
            }
            ++n;
        }
        SQLCloseCursor(stmt_);
        if (rows != nullptr) *rows = n;
        return first;
    }
    std::vector<int> column() override {
        std::vector<int> out;
        if (!checked(SQLExecute(stmt_))) return out;
        SQLSMALLINT columns = 0;
        SQLNumResultCols(stmt_, &columns);
        while (SQL_SUCCEEDED(SQLFetch(stmt_))) {
            for (SQLUSMALLINT c = 1; c <= columns; ++c) {
                char text[512];
                SQLLEN ind = 0;
                SQLGetData(stmt_, c, SQL_C_CHAR, text, sizeof text, &ind);
                if (c == 1 && ind > 0) out.push_back(std::atoi(text));
            }
        }
        SQLCloseCursor(stmt_);
        return out;
    }

  private:
    struct Param {
        int i = 0;
        double d = 0;
        std::string text;
        SQLLEN len = 0;
    };
    Param& param(int at) {
        if (params_.size() < static_cast<std::size_t>(at)) params_.resize(static_cast<std::size_t>(at));
        return params_[static_cast<std::size_t>(at - 1)];
    }
    // Says why a statement failed, once: a raw side that fails silently
    // would measure nothing.
    bool checked(SQLRETURN rc) {
        if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return true;
        SQLCHAR state[6] = {0}, text[512] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLGetDiagRec(SQL_HANDLE_STMT, stmt_, 1, state, &native, text, sizeof text, &length);
        std::fprintf(stderr, "raw statement failed: %s: %s %s\n", sql_.c_str(), state, text);
        return false;
    }
    std::string sql_;
    SQLHSTMT stmt_ = SQL_NULL_HANDLE;
    bool ok_ = false;
    // Sized before the first bind and never again: the driver holds the
    // addresses.
    std::vector<Param> params_ = std::vector<Param>(40);
};

class OdbcDatabase final : public RawDatabase {
  public:
    explicit OdbcDatabase(const KvbString& connection) : raw_(connection) {
        if (raw_.ok) SQLSetConnectAttr(raw_.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
    }
    bool ok() const { return raw_.ok; }
    std::unique_ptr<RawStatement> prepare(const std::string& sql) override {
        auto s = std::make_unique<OdbcStatement>(raw_.dbc, sql);
        if (!s->ok()) {
            std::fprintf(stderr, "raw prepare failed: %s\n", sql.c_str());
            return nullptr;
        }
        return s;
    }
    bool begin() override {
        return SQL_SUCCEEDED(SQLSetConnectAttr(raw_.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
    }
    bool rollback() override {
        const bool ok = SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, raw_.dbc, SQL_ROLLBACK));
        SQLSetConnectAttr(raw_.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
        return ok;
    }

  private:
    benchsupport::RawOdbc raw_;
};

// ---- the import, statement by statement

struct RawImport {
    std::unique_ptr<RawStatement> findTask, taskCount, taskInsert, taskPath, clearMembers, clearEvents, members,
        groups, idSelect, idUpdate, ruleByUUID, ruleByName, ruleCount, ruleInsert, clearFieldMaps, clearFields,
        clearMetrics, dimByUUID, dimByName, dimCount, dimInsert, thrByUUID, thrByName, thrCount, thrInsert,
        memberInsert, dimGroups, linkCount, linkInsert, eventInsert;

    bool prepare(RawDatabase& db) {
        auto p = [&](std::unique_ptr<RawStatement>& s, const std::string& sql) {
            s = db.prepare(sql);
            return s != nullptr;
        };
        return p(findTask, "SELECT * FROM MJOB WHERE JB_CODE=?") &&
               p(taskCount, "SELECT COUNT(*) FROM MJOB WHERE JB_CODE=?") &&
               p(taskInsert,
                 "INSERT INTO MJOB (JB_ID, JB_DESC, JB_CODE, JB_CRDAT, JB_EDDAT, JB_CRUSR, JB_EDUSR, FLDR_ID, "
                 "JB_COMM, JB_DISP) VALUES (?,?,?,?,?,?,?,?,?,?)") &&
               p(taskPath, "SELECT JB_DESC, FLDR_ID FROM MJOB WHERE JB_ID=?") &&
               p(clearMembers, "DELETE FROM JBRUME WHERE JB_ID=?") && p(clearEvents, "DELETE FROM RULEVT WHERE JB_ID=?") &&
               p(members, "SELECT * FROM JBRUME WHERE JB_ID=?") && p(groups, "SELECT * FROM RPTGRP") &&
               p(idSelect, benchsupport::kRawIdSelect) && p(idUpdate, benchsupport::kRawIdUpdate) &&
               p(ruleByUUID, "SELECT * FROM RULE WHERE RU_UUID=?") && p(ruleByName, "SELECT * FROM RULE WHERE RU_DESC=?") &&
               p(ruleCount, "SELECT COUNT(*) FROM RULE WHERE RU_DESC=?") &&
               p(ruleInsert,
                 "INSERT INTO RULE (RU_ID, RU_DESC, RU_TYPE, RU_EXPR, RU_GROUP, RU_META, RU_USER, RU_CRDAT, RU_EDDAT, "
                 "RU_CRUSR, RU_UUID, FLDR_ID, RU_COMM, RU_DISP) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)") &&
               p(clearFieldMaps, "DELETE FROM CMFMAP WHERE RU_ID=?") && p(clearFields, "DELETE FROM RUFIME WHERE RU_ID=?") &&
               p(clearMetrics, "DELETE FROM RUCMME WHERE RU_ID=?") &&
               p(dimByUUID, "SELECT * FROM DIMENS WHERE UUID=?") && p(dimByName, "SELECT * FROM DIMENS WHERE DIM_NAME=?") &&
               p(dimCount, "SELECT COUNT(*) FROM DIMENS WHERE DIM_NAME=?") &&
               p(dimInsert,
                 "INSERT INTO DIMENS (DIM_ID, DIM_NAME, DIM_DESC, UUID, CRDAT, EDDAT, CRUSR, EDUSR, FLDR_ID) VALUES "
                 "(?,?,?,?,?,?,?,?,?)") &&
               p(thrByUUID, "SELECT * FROM THRHLD WHERE UUID=?") && p(thrByName, "SELECT * FROM THRHLD WHERE THR_NAME=?") &&
               p(thrCount, "SELECT COUNT(*) FROM THRHLD WHERE THR_NAME=?") &&
               p(thrInsert,
                 "INSERT INTO THRHLD (THR_ID, THR_NAME, THR_DESC, UUID, CRDAT, EDDAT, CRUSR, EDUSR, FLDR_ID, NAME_0, "
                 "START_0, END_0, COLOR_0) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)") &&
               p(memberInsert, "INSERT INTO JBRUME (JB_ID, RU_ID, DIM_ID, THR_ID, WGHT) VALUES (?,?,?,?,?)") &&
               p(dimGroups, "SELECT * FROM DIMGRP WHERE DIM_ID=?") &&
               p(linkCount, "SELECT COUNT(*) FROM DIMGRP WHERE DIM_ID=? AND GRP_ID=?") &&
               p(linkInsert, "INSERT INTO DIMGRP (DIM_ID, GRP_ID, THR_ID, WGHT) VALUES (?,?,?,?)") &&
               p(eventInsert, "INSERT INTO RULEVT (JB_ID, RU_ID, EV_SEQ, EV_CODE, EV_DATA) VALUES (?,?,?,?,?)");
    }

    int drawId(const char* key) {
        idSelect->bindText(1, key);
        const int current = idSelect->read();
        idUpdate->bindInt(1, current + 1);
        idUpdate->bindText(2, key);
        idUpdate->bindInt(3, current);
        return idUpdate->write() ? current + 1 : -1;
    }

    // A dimension or threshold: looked up by UUID and name, then inserted.
    int monitorObject(bool dimension, int n, double now) {
        RawStatement& byUUID = dimension ? *dimByUUID : *thrByUUID;
        RawStatement& byName = dimension ? *dimByName : *thrByName;
        RawStatement& count = dimension ? *dimCount : *thrCount;
        RawStatement& insert = dimension ? *dimInsert : *thrInsert;
        const std::string name = dimension ? dimensionName(n) : thresholdName(n);
        byUUID.bindText(1, (dimension ? "BENCH-DIM-" : "BENCH-THR-") + std::to_string(n));
        if (byUUID.read() != -1) return -1;
        byName.bindText(1, name);
        if (byName.read() != -1) return -1;
        const int id = drawId(dimension ? "DIMENS" : "THRHLD");
        count.bindText(1, name);
        if (id < 0 || count.read() != 0) return -1;
        insert.bindInt(1, id);
        insert.bindText(2, name);
        insert.bindText(3, dimension ? "d" : "t");
        insert.bindText(4, (dimension ? "BENCH-DIM-" : "BENCH-THR-") + std::to_string(n));
        insert.bindReal(5, now);
        insert.bindReal(6, now);
        insert.bindText(7, "bench");
        insert.bindText(8, "bench");
        insert.bindInt(9, 0);
        if (!dimension) {
            insert.bindText(10, "low");
            insert.bindReal(11, 0.0);
            insert.bindReal(12, 0.5);
            insert.bindInt(13, 1);
        }
        if (!insert.write()) return -1;
        taskPath->bindInt(1, id);  // the object path of the new object
        taskPath->read();
        return id;
    }

    bool run() {
        const double now = 46000.5;
        findTask->bindText(1, "BENCH-TASK");
        if (findTask->read() != -1) return false;
        const int task = drawId("MJOB");
        taskCount->bindText(1, "BENCH-TASK");
        if (task < 0 || taskCount->read() != 0) return false;
        taskInsert->bindInt(1, task);
        taskInsert->bindText(2, "bench task");
        taskInsert->bindText(3, "BENCH-TASK");
        taskInsert->bindReal(4, now);
        taskInsert->bindReal(5, now);
        taskInsert->bindText(6, "bench");
        taskInsert->bindText(7, "bench");
        taskInsert->bindInt(8, 0);
        taskInsert->bindText(9, "a task of the benchmark");
        taskInsert->bindText(10, "");
        if (!taskInsert->write()) return false;
        taskPath->bindInt(1, task);
        taskPath->read();
        clearMembers->bindInt(1, task);
        clearEvents->bindInt(1, task);
        if (!clearMembers->write() || !clearEvents->write()) return false;
        members->bindInt(1, task);
        members->read();
        std::set<int> inTask;
        const std::vector<int> groupIds = groups->column();
        std::vector<int> dims(kDimensions, -1), thrs(kThresholds, -1), rules(kMembers, -1);
        std::map<int, std::set<std::pair<int, int>>> links;
        for (int i = 0; i < kMembers; ++i) {
            int& thr = thrs[static_cast<std::size_t>(thresholdOf(i))];
            if (thr == -1 && (thr = monitorObject(false, thresholdOf(i), now)) < 0) return false;
            ruleByUUID->bindText(1, ruleUUID(i));
            ruleByName->bindText(1, ruleName(i));
            if (ruleByUUID->read() != -1 || ruleByName->read() != -1) return false;
            ruleCount->bindText(1, ruleName(i));
            const int rule = drawId("RULE");
            if (rule < 0 || ruleCount->read() != 0) return false;
            ruleInsert->bindInt(1, rule);
            ruleInsert->bindText(2, ruleName(i));
            ruleInsert->bindText(3, "T");
            ruleInsert->bindText(4, "x > 1");
            ruleInsert->bindText(5, "");
            ruleInsert->bindText(6, "");
            ruleInsert->bindText(7, "bench");
            ruleInsert->bindReal(8, now);
            ruleInsert->bindReal(9, now);
            ruleInsert->bindText(10, "bench");
            ruleInsert->bindText(11, ruleUUID(i));
            ruleInsert->bindInt(12, 0);
            ruleInsert->bindText(13, "");
            ruleInsert->bindText(14, "");
            if (!ruleInsert->write()) return false;
            for (RawStatement* clear : {clearFieldMaps.get(), clearFields.get(), clearMetrics.get()}) {
                clear->bindInt(1, rule);
                if (!clear->write()) return false;
            }
            rules[static_cast<std::size_t>(i)] = rule;
            int& dim = dims[static_cast<std::size_t>(dimensionOf(i))];
            if (dim == -1 && (dim = monitorObject(true, dimensionOf(i), now)) < 0) return false;
            if (inTask.insert(rule).second) {
                memberInsert->bindInt(1, task);
                memberInsert->bindInt(2, rule);
                memberInsert->bindInt(3, dim);
                memberInsert->bindInt(4, thr);
                memberInsert->bindReal(5, weightOf(i));
                if (!memberInsert->write()) return false;
            }
            auto known = links.find(dim);
            if (known == links.end()) {
                known = links.emplace(dim, std::set<std::pair<int, int>>{}).first;
                dimGroups->bindInt(1, dim);
                dimGroups->read();
            }
            for (const int group : groupIds) {
                if (!known->second.insert({group, thr}).second) continue;
                linkCount->bindInt(1, dim);
                linkCount->bindInt(2, group);
                if (linkCount->read() != 0) continue;
                linkInsert->bindInt(1, dim);
                linkInsert->bindInt(2, group);
                linkInsert->bindInt(3, thr);
                linkInsert->bindReal(4, 1.0);
                if (!linkInsert->write()) return false;
            }
        }
        for (int e = 0; e < kEvents; ++e) {
            eventInsert->bindInt(1, task);
            eventInsert->bindInt(2, rules[static_cast<std::size_t>(e % kMembers)]);
            eventInsert->bindInt(3, e);
            eventInsert->bindText(4, "tablewrite");
            eventInsert->bindText(5, eventData(e));
            if (!eventInsert->write()) return false;
        }
        return true;
    }
};

void rawImport(benchmark::State& state, RawDatabase& db) {
    RawImport import;
    if (!import.prepare(db)) return state.SkipWithError("raw prepare failed");
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        if (!db.begin()) return state.SkipWithError("raw begin failed");
        const bool done = import.run();
        db.rollback();
        if (!done) return state.SkipWithError("raw import failed");
        fastest.stop();
    }
    fastest.report(state);
    state.SetItemsProcessed(state.iterations() * (kMembers + kEvents));
}

void BM_Sqlite_TaskImport_Raw(benchmark::State& state) {
    Target* t = sqliteTarget();
    if (t == nullptr) return state.SkipWithError("no SQLite repository");
    SqliteDatabase db(t->file);
    if (!db.ok()) return state.SkipWithError("raw open failed");
    rawImport(state, db);
}

void BM_Pg_TaskImport_RawOdbc(benchmark::State& state) {
    Target* t = pgTarget();
    if (t == nullptr) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    OdbcDatabase db(t->connection);
    if (!db.ok()) return state.SkipWithError("raw connect failed");
    rawImport(state, db);
}

BENCHMARK(BM_Sqlite_TaskImport_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_TaskImport_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_TaskImport_Library)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Pg_TaskImport_RawOdbc)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    kvbGetConfigOptions()->setValue("BASE/QUELDARO", KvbDatavar("true"));
    benchsupport::runAndPrintRatios(
        &argc, argv, "Ratios, task import against the raw libraries in this run:",
        {{"BM_Sqlite_TaskImport_Library", "BM_Sqlite_TaskImport_Raw", kGoalSqlite, "the library also parses the document"},
         {"BM_Pg_TaskImport_Library/iterations:3", "BM_Pg_TaskImport_RawOdbc/iterations:3", kGoalPostgres,
          "the library also parses the document"}},
        {38, 36});
    return 0;
}
