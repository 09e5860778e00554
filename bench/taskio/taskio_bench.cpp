// Importing a task document as new: 1,000 members, each with a rule of its
// own, sharing 10 dimensions and 5 thresholds, and 1,000 events on those
// rules, into a repository with 10 report groups. The library's side is the
// import/export manager's importObject called as a caller would, with no
// transaction of the caller's. The careful program starts from the same text
// (RawDocument): parsed with pugixml (readDocument), then the same rows
// written in one transaction (RawImport). A second raw side (RawRows) writes
// the same rows from values it is given, with no document, for the
// statements' share of the distance. What an import wrote is removed between
// iterations with the clock stopped, on every side.
//
// SQLite: a file repository in the temporary folder (TMPDIR), an ordinary
// disk where a commit waits for the flush, opened as a caller opens a file
// (the connectivity layer's native SQLite driver), against raw sqlite3.
// PostgreSQL: on the server with fsync on (REPOS_BENCH_PG_FSYNC_DSN) of
// tools/run_tests.sh --bench, against libpq with the library's session
// settings (RawPqDocument: the look-ups one statement a kind, each table's
// rows as one COPY); raw ODBC one call a row is a line without a goal. Sides
// interleave, and on PostgreSQL the tables are vacuumed after each removal.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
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

// Times one task import per iteration through the library and through hand-written SQL, and prints
// how far apart they are. Each benchmark gets a Target, a repository made on first use and kept
// for the whole run. timeImports then runs the side's import under the clock and deletes the rows
// through a raw connection while the clock stands still. The raw sides work from a TaskRows,
// filled by readDocument or givenRows, which RawImport writes row by row and pqTaskImport table by
// table. Document, rows and removal agree only through the shared BENCH- prefixes and the small
// naming functions, so a changed name or UUID has to change in all of them.
constexpr int kMembers = 1000;
constexpr int kEvents = 1000;
constexpr int kDimensions = 10;
constexpr int kThresholds = 5;
constexpr int kReportGroups = 10;  // the repository's default one and nine more

using benchsupport::Owned;

// ---------------------------------------------------------------- the document

std::string ruleName(int i) { return "bench rule " + std::to_string(i); }
// The removal statements find rules by the pattern BENCH-RULE-%, so a UUID without this prefix
// would stay in the repository and make the next import meet an existing rule.
std::string ruleUUID(int i) { return "BENCH-RULE-" + std::to_string(i); }
std::string dimensionName(int d) { return "bench dimension " + std::to_string(d); }
std::string thresholdName(int t) { return "bench threshold " + std::to_string(t); }
// Because 5 divides 10, the members of one dimension all share one threshold: members 7, 17 and 27
// all get dimension 7 and threshold 2. Taking the link threshold from the first member of a
// dimension therefore gives the same row as taking it from another.
int dimensionOf(int member) { return member % kDimensions; }
int thresholdOf(int member) { return member % kThresholds; }
// Gives 0.5, 1.5, 2.5 or 3.5 in turn, so member 5 weighs 1.5. These values are exact in binary and
// survive the trip through decimal text unchanged.
double weightOf(int member) { return 0.5 + member % 4; }
std::string eventData(int e) { return "<tablewrite><table>t" + std::to_string(e) + "</table></tablewrite>"; }

// Written once through a context of its own, as an export would write it.
const KvbString& document() {
    // A function-local static builds the text on the first call and hands out the same object
    // afterwards. The benchmarks call document() before their timed loop, so building it is not
    // measured, and views into it stay valid for the run.
    static const KvbString doc = [] {
        Owned<RepositoryMetadataSerializationContext> ctx(createRepositoryMetadataSerializationContext());
        RepositoryMetadataObject* root = ctx->createObject("Task", "BENCH-TASK");
        root->setAttribute("JB_DESC", "bench task");
        root->setAttribute("JB_CRUSR", "bench");
        root->setAttribute("JB_COMM", "a task of the benchmark");
        std::vector<RepositoryMetadataObject*> rules;
        for (int i = 0; i < kMembers; ++i) {
            // The ids exist only inside the document, to tie members to their objects: rules 1000
            // to 1999, dimensions 100 to 109, thresholds 200 to 204. The raw sides write rows
            // under ids drawn from the repository's counters instead.
            const KvbString id = KvbString::fromInt(1000 + i);
            RepositoryMetadataObject* rule = ctx->getKeyedObject("Rule", "RU_ID", id);
            rule->setAttribute("RU_ID", id);
            rule->setAttribute("RU_DESC", KvbString(ruleName(i)));
            rule->setAttribute("RU_TYPE", "T");
            rule->setAttribute("RU_EXPR", "x > 1");
            rule->setAttribute("RU_UUID", KvbString(ruleUUID(i)));
            // Kept by position, so that the event loop below can attach event e to the rule object
            // made for member e % kMembers.
            rules.push_back(rule);
            const KvbString dim = KvbString::fromInt(100 + dimensionOf(i));
            const KvbString thr = KvbString::fromInt(200 + thresholdOf(i));
            // Asked for once per member although only ten keys exist: members 0 and 10 both name
            // key 100 and set the same values on it again. The values must depend on the dimension
            // number alone, or the last member would decide them.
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
            // std::to_string writes six decimals, so 1.5 goes into the document as 1.500000 and
            // readDocument turns it back with atof.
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
    // Members are destroyed in reverse order of declaration, so the monitor and manager go before
    // the repository that created them. Keep the repository first.
    Owned<Repository> repository;
    Owned<RepositoryImportExportManager> manager;
    Owned<MonitorRepositoryDataAccess> monitor;  // the caller's transaction
    KvbString connection;                        // PostgreSQL only
    std::string file;                            // SQLite only
};

// Shared by both targets and never deleted, so it is still there when the static targets are
// destroyed at program exit. Callers check it for null before use.
RepositoryAdmin* admin() {
    static RepositoryAdmin* const a = createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr);
    return a;
}

// Needs the repository already opened in t. It creates the manager the timed import uses and fills
// in the report groups, which each new dimension gets linked to; a failure at any step makes the
// target unusable and the callers return null.
bool prepare(Target& t) {
    if (!t.repository) return false;
    t.monitor.reset(t.repository->createMonitorDataAccess());
    t.manager.reset(t.repository->createImportExportManager());
    if (!t.monitor || !t.manager) return false;
    // Starts at 1 because one group is expected to exist already, so the loop adds nine, group 1
    // to group 9. They are not removed between iterations.
    for (int g = 1; g < kReportGroups; ++g) {
        int id = -1;
        if (!t.monitor->createReportGroup(KvbString("group " + std::to_string(g)), "d", 1, 1, 1, KvbDate(), "bench",
                                          KvbString("BENCH-GRP-" + std::to_string(g)), 0, &id))
            return false;
    }
    return true;
}

// The outcome of the first call is kept, a failure included: once set-up has returned null, later
// calls return null as well without trying again, and the benchmarks that need the target are
// skipped.
Target* sqliteTarget() {
    static std::unique_ptr<Target> t = []() -> std::unique_ptr<Target> {
        auto out = std::make_unique<Target>();
        static const fs::path dir = benchsupport::makeWorkDir("taskio_bench");
        out->file = (dir / "task.db").string();
        // The file has to be created as a repository before it can be opened. Its path is also
        // stored in the target, since the raw connections open the same file on their own.
        if (admin() == nullptr || !admin()->createFileRepository(KvbString(out->file))) return nullptr;
        out->repository.reset(admin()->openFileRepository(KvbString(out->file), true));
        if (!prepare(*out)) return nullptr;
        return out;
    }();
    return t.get();
}

// Made on first use and never deleted, so the database object outlives the static target and the
// static vacuum connection that use it.
benchsupport::DurablePgDatabase* pgDatabase() {
    static auto* d = new benchsupport::DurablePgDatabase();
    return d;
}

// Works like sqliteTarget: one attempt, with the result kept for all benchmarks. Without a usable
// server the reason goes to stderr and the benchmarks report themselves as skipped.
Target* pgTarget() {
    static std::unique_ptr<Target> t = []() -> std::unique_ptr<Target> {
        if (!pgDatabase()->ok()) {
            std::fprintf(stderr, "%s\n", pgDatabase()->error().c_str());
            return nullptr;
        }
        auto out = std::make_unique<Target>();
        out->connection = pgDatabase()->connectionString();
        // Only the library gets the string with the KVXTYPE part added. The target keeps the plain
        // one, which the ODBC and libpq connections of the raw sides use.
        const KvbString connection = out->connection + KvbString("KVXTYPE=ODBC;");
        if (admin() == nullptr || !admin()->createRepository(connection, KvbString(""))) return nullptr;
        out->repository.reset(admin()->openRepository(connection, KvbString(""), true));
        if (!prepare(*out)) return nullptr;
        return out;
    }();
    return t.get();
}

// ---------------------------------------------------------------- raw side

// One prepared statement of either raw library: bind by position (from 1),
// then run it as a write or read every row and column.
class RawStatement {
  public:
    // Statements are held and destroyed through a pointer to this base, so the destructor must be
    // virtual for the handle in the derived class to be freed.
    virtual ~RawStatement() = default;
    virtual void bindInt(int at, int value) = 0;
    virtual void bindReal(int at, double value) = 0;
    // The view need not end in a null character nor outlive the call: both implementations pass
    // its length and take a copy.
    virtual void bindText(int at, std::string_view value) = 0;
    virtual bool write() = 0;
    // Reads every row; the first column of the first row as an int (-1 when
    // there is no row), and the rows read.
    virtual int read(int* rows = nullptr) = 0;
    // Every row's first column as an int.
    virtual std::vector<int> column() = 0;
};

// A connection that hands out statements and runs one transaction at a time. A null statement from
// prepare means failure, already reported on stderr. Statements must be destroyed before the
// database that made them, which is why callers declare the database first.
class RawDatabase {
  public:
    virtual ~RawDatabase() = default;
    virtual std::unique_ptr<RawStatement> prepare(const std::string& sql) = 0;
    virtual bool begin() = 0;
    virtual bool commit() = 0;
    virtual bool rollback() = 0;
};

// ---- sqlite3

class SqliteStatement final : public RawStatement {
  public:
    // A failed prepare leaves stmt_ null, which ok() reports; SqliteDatabase::prepare then drops
    // the object, so the other methods never run on a null statement. Finalizing null in the
    // destructor does nothing.
    SqliteStatement(sqlite3* db, const std::string& sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr); }
    ~SqliteStatement() override { sqlite3_finalize(stmt_); }
    bool ok() const { return stmt_ != nullptr; }
    void bindInt(int at, int value) override { sqlite3_bind_int(stmt_, at, value); }
    void bindReal(int at, double value) override { sqlite3_bind_double(stmt_, at, value); }
    void bindText(int at, std::string_view value) override {
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may
        // change or go away before the statement runs. The byte count is needed because a view has
        // no terminator.
        sqlite3_bind_text(stmt_, at, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    bool write() override {
        const bool done = sqlite3_step(stmt_) == SQLITE_DONE;
        // A statement that has been stepped must be reset before it can take new bindings. The
        // reset also keeps the compiled statement, so the next row costs no new prepare.
        sqlite3_reset(stmt_);
        return done;
    }
    int read(int* rows) override {
        int first = -1, n = 0;
        const int columns = sqlite3_column_count(stmt_);
        while (sqlite3_step(stmt_) == SQLITE_ROW) {
            // Only the first row decides the result, so later rows leave it alone. With no row the
            // value stays -1, which the callers take as not found.
            if (n == 0) first = sqlite3_column_int(stmt_, 0);
            // Fetches the whole row even where only the first column is wanted, so the raw side
            // also pays for reading its results.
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

// Opens a connection of its own to the file that the library's repository also has open. The raw
// imports run on it, and on the library's side it serves only to remove the imported rows.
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
    // A plain BEGIN takes no write lock by itself. The look-ups of an import run first under a
    // read lock, and the first insert or update asks for the write lock.
    bool begin() override { return sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK; }
    bool commit() override { return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK; }
    bool rollback() override { return sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK; }

  private:
    sqlite3* db_;
};

// ---- ODBC

class OdbcStatement final : public RawStatement {
  public:
    // Keeps the SQL text only so that checked() can name the statement that failed. A failed
    // prepare is kept in ok_, and the handle is freed by the destructor either way.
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
        // The driver is given the address of p.i and not its value, so the entry must stay where
        // it is until SQLExecute has run.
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
    void bindText(int at, std::string_view value) override {
        Param& p = param(at);
        // The assignment may move the string's buffer, which is why the statement is bound again
        // with a fresh data() pointer for each value.
        p.text = value;
        // The length tells the driver how many bytes are text and leaves the terminator out. The
        // column size uses size() + 1, so an empty text, which the rule insert binds several
        // times, is declared with size 1 and not 0.
        p.len = static_cast<SQLLEN>(p.text.size());
        SQLBindParameter(stmt_, static_cast<SQLUSMALLINT>(at), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                         p.text.size() + 1, 0, p.text.data(), static_cast<SQLLEN>(p.text.size() + 1), &p.len);
    }
    bool write() override {
        // checked() counts SQL_NO_DATA as success, which matters for the removal: a DELETE that
        // matches no row returns it.
        const bool done = checked(SQLExecute(stmt_));
        // SQL_CLOSE ends the execution but keeps the prepared statement and its parameter
        // bindings, so the next write only binds and executes.
        SQLFreeStmt(stmt_, SQL_CLOSE);
        return done;
    }
    int read(int* rows) override {
        int first = -1, n = 0;
        // A failed execution gives -2, apart from the -1 for no row. Look-ups that compare with -1
        // therefore do not mistake an error for a free name, and *rows is left unset.
        if (!checked(SQLExecute(stmt_))) return -2;
        SQLSMALLINT columns = 0;
        SQLNumResultCols(stmt_, &columns);
        while (SQL_SUCCEEDED(SQLFetch(stmt_))) {
            for (SQLUSMALLINT c = 1; c <= columns; ++c) {
                char text[512];
                SQLLEN ind = 0;
                SQLGetData(stmt_, c, SQL_C_CHAR, text, sizeof text, &ind);
                // Columns arrive as text whatever their type, so the id is parsed here. The length
                // is negative for a null and 0 for an empty value; in both cases first keeps its
                // -1.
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
        // A failed execution gives an empty list, with the reason already on stderr.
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
    // Parameter positions count from 1 and the vector from 0, so position 14, the last one of the
    // rule insert, uses entry 13.
    Param& param(int at) {
        // Growing would move the entries while the driver still holds their addresses. With 40
        // entries and 14 as the highest position bound in this program the branch is not taken; a
        // statement with more than 40 parameters needs a larger initial size.
        if (params_.size() < static_cast<std::size_t>(at)) params_.resize(static_cast<std::size_t>(at));
        return params_[static_cast<std::size_t>(at - 1)];
    }
    // Says why a statement failed, once: a raw side that fails silently
    // would measure nothing.
    bool checked(SQLRETURN rc) {
        if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return true;
        // An SQLSTATE has five characters, and the sixth place is for the terminator. Only the
        // first diagnostic record is read.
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
        // Autocommit is the resting state of the connection, in which a statement run outside
        // begin() and commit() is committed by itself.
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
    // ODBC has no call to begin a transaction. With autocommit off, the next statement starts one,
    // and it lasts until end().
    bool begin() override {
        return SQL_SUCCEEDED(SQLSetConnectAttr(raw_.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
    }
    bool commit() override { return end(SQL_COMMIT); }
    bool rollback() override { return end(SQL_ROLLBACK); }

  private:
    // The transaction has to be ended before autocommit comes back on: switching it on with a
    // transaction open commits the work, which would turn a rollback into a commit. The result
    // returned is that of ending the transaction.
    bool end(SQLSMALLINT how) {
        const bool ok = SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, raw_.dbc, how));
        SQLSetConnectAttr(raw_.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
        return ok;
    }

    benchsupport::RawOdbc raw_;
};

// ---- the careful program

// The values the careful program writes, as texts it reads in place: from
// the parsed document, or (the rows-only side) from strings made once.
// Members and events name their rule, dimension and threshold by position.
struct MonitorRow {
    // These are views into the parsed document or into the strings of givenRows, so a row is good
    // only as long as its owner lives and is not loaded again.
    std::string_view uuid, name, description;
    // A threshold's one range.
    std::string_view rangeName;
    double start = 0, end = 0;
    int color = 0;
};
struct RuleRow {
    std::string_view uuid, name, type, expression;
};
struct MemberRow {
    // Indexes into the rules, dimensions and thresholds of the same TaskRows, counted from 0. The
    // database id is the first id of the drawn block plus this index.
    int rule, dimension, threshold;
    double weight;
};
struct EventRow {
    int rule;
    std::string_view code, data;
};
struct TaskRows {
    std::string_view code, description, creator, comment;
    std::vector<RuleRow> rules;
    std::vector<MonitorRow> dimensions, thresholds;
    std::vector<MemberRow> members;
    std::vector<EventRow> events;
};

// The rows-only side's values, made once before it is timed.
const TaskRows& givenRows() {
    // A deque leaves its existing elements in place when it grows. In a vector, growth would move
    // the strings, and the views to short ones, whose characters are stored inside the string
    // object, would dangle. It is declared before rows, so it is also destroyed after it.
    static std::deque<std::string> texts;
    static const TaskRows rows = [] {
        auto keep = [](std::string text) -> std::string_view { return texts.emplace_back(std::move(text)); };
        TaskRows out{"BENCH-TASK", "bench task", "bench", "a task of the benchmark", {}, {}, {}, {}, {}};
        for (int d = 0; d < kDimensions; ++d)
            out.dimensions.push_back({keep("BENCH-DIM-" + std::to_string(d)), keep(dimensionName(d)), "d", "", 0, 0, 0});
        for (int t = 0; t < kThresholds; ++t)
            out.thresholds.push_back(
                {keep("BENCH-THR-" + std::to_string(t)), keep(thresholdName(t)), "t", "low", 0.0, 0.5, 1});
        // Rule i belongs to member i here, the same order readDocument arrives at. Member 17, for
        // example, becomes rule 17, dimension 7, threshold 2 and weight 1.5.
        for (int i = 0; i < kMembers; ++i) {
            out.rules.push_back({keep(ruleUUID(i)), keep(ruleName(i)), "T", "x > 1"});
            out.members.push_back({i, dimensionOf(i), thresholdOf(i), weightOf(i)});
        }
        for (int e = 0; e < kEvents; ++e) out.events.push_back({e % kMembers, "tablewrite", keep(eventData(e))});
        return out;
    }();
    return rows;
}

// What a careful program reads of the document: the task's own texts, then
// each member's rule, dimension and threshold (the keyed objects it names,
// each taken once in the order first met) and weight, then each event's
// code, data and rule.
bool readDocument(benchsupport::DocumentObjects& doc, std::string_view text, TaskRows* out) {
    using benchsupport::DocumentObjects;
    // The views in *out point into doc, so the caller keeps doc alive while it uses the rows. A
    // new load replaces what an earlier *out pointed to, and the assignment below clears the old
    // rows.
    if (!doc.load(text)) return false;
    // Has to come before the keyed() look-ups in the member loop, which find rules, dimensions and
    // thresholds by the ids the members name.
    doc.indexKeyed();
    const pugi::xml_node root = doc.root();
    *out = TaskRows{root.attribute("uuid").value(), DocumentObjects::text(root, "JB_DESC"),
                    DocumentObjects::text(root, "JB_CRUSR"), DocumentObjects::text(root, "JB_COMM"), {}, {}, {}, {}, {}};
    // Keyed by the address of the parsed node, so an object counts as one however many members
    // name it. The value is its position in the matching vector of *out.
    std::unordered_map<const void*, int> rules, dimensions, thresholds;
    static const char* const ruleNames[] = {"RU_UUID", "RU_DESC", "RU_TYPE", "RU_EXPR"};
    static const char* const dimensionNames[] = {"DIM_NAME", "DIM_DESC", "NAME_0", "START_0", "END_0", "COLOR_0"};
    static const char* const thresholdNames[] = {"THR_NAME", "THR_DESC", "NAME_0", "START_0", "END_0", "COLOR_0"};
    auto rule = [&](pugi::xml_node r) {
        // The size before the push is the position the new row will get. Members 0 and 10 show
        // both cases: the first puts dimension 100 in at position 0, and the second finds that
        // entry, adds nothing and gets 0 back.
        const auto [at, added] = rules.emplace(r.internal_object(), static_cast<int>(out->rules.size()));
        if (added) {
            const auto v = DocumentObjects::texts(r, ruleNames);
            out->rules.push_back({v[0], v[1], v[2], v[3]});
        }
        return at->second;
    };
    // The same take-once step for dimensions and thresholds. Each has its own map and vector,
    // since both number their rows from 0. The two name lists keep the same order, so v[0] to v[5]
    // mean the same for either kind.
    auto monitor = [&](pugi::xml_node o, bool dimension) {
        auto& seen = dimension ? dimensions : thresholds;
        std::vector<MonitorRow>& rows = dimension ? out->dimensions : out->thresholds;
        const auto [at, added] = seen.emplace(o.internal_object(), static_cast<int>(rows.size()));
        if (added) {
            const auto v = DocumentObjects::texts(o, dimension ? dimensionNames : thresholdNames);
            rows.push_back({o.attribute("uuid").value(), v[0], v[1], v[2], std::atof(v[3]), std::atof(v[4]),
                            std::atoi(v[5])});
        }
        return at->second;
    };
    // Two lists are needed because ruleOf is filled inside the loop that is still walking over
    // nodes.
    std::vector<pugi::xml_node> nodes, ruleOf;
    if (!doc.children(root, "JobRuleMembers", nodes)) return false;
    for (pugi::xml_node m : nodes) {
        static const char* const memberNames[] = {"RU_ID", "DIM_ID", "THR_ID", "WGHT"};
        const auto v = DocumentObjects::texts(m, memberNames);
        const pugi::xml_node r = doc.keyed("Rule", v[0]);
        const pugi::xml_node d = doc.keyed("Dimension", v[1]);
        const pugi::xml_node t = doc.keyed("Threshold", v[2]);
        // A member that names an object the document does not hold makes the whole document
        // unreadable, so positions stored in the rows always point at an existing entry.
        if (r.empty() || d.empty() || t.empty()) return false;
        const int at = rule(r);
        out->members.push_back({at, monitor(d, true), monitor(t, false), std::atof(v[3])});
    }
    if (!doc.children(root, "RuleEvents", nodes)) return false;
    static const char* const eventNames[] = {"EV_CODE", "EV_DATA"};
    for (pugi::xml_node e : nodes) {
        // An event must have exactly one rule. In this document that rule was already met through
        // its member, so rule() returns the known position.
        if (!doc.children(e, "Rule", ruleOf) || ruleOf.size() != 1) return false;
        const auto v = DocumentObjects::texts(e, eventNames);
        out->events.push_back({rule(ruleOf[0]), v[0], v[1]});
    }
    return true;
}

// What a careful program runs for the same new task, in one transaction:
// the lookups the result needs (the code is free; each rule, dimension and
// threshold matched by UUID, else by name, as the document's objects are;
// the report groups read once), one block of ids per counter, and every row
// inserted once. The dimensions are new, so their report group links are
// written without asking which exist.
struct RawImport {
    std::unique_ptr<RawStatement> findTask, taskInsert, groups, idSelect, idUpdate, idInsert, ruleByUUID, ruleByName,
        ruleInsert, dimByUUID, dimByName, dimInsert, thrByUUID, thrByName, thrInsert, memberInsert, linkInsert,
        eventInsert;

    bool prepare(RawDatabase& db) {
        // Stores the statement and tells whether it could be made. The chain below stops at the
        // first failure and leaves the remaining pointers null, so run() may be called only after
        // prepare() has returned true.
        auto p = [&](std::unique_ptr<RawStatement>& s, const std::string& sql) {
            s = db.prepare(sql);
            return s != nullptr;
        };
        return p(findTask, "SELECT JB_ID FROM MJOB WHERE JB_CODE=?") &&
               p(taskInsert,
                 "INSERT INTO MJOB (JB_ID, JB_DESC, JB_CODE, JB_CRDAT, JB_EDDAT, JB_CRUSR, JB_EDUSR, FLDR_ID, "
                 "JB_COMM, JB_DISP) VALUES (?,?,?,?,?,?,?,?,?,?)") &&
               p(groups, "SELECT GRP_ID FROM RPTGRP") &&
               p(idSelect, "SELECT NI_VAL FROM UCURID WHERE NI_KEY=?") &&
               p(idUpdate, "UPDATE UCURID SET NI_VAL=? WHERE NI_KEY=?") &&
               p(idInsert, "INSERT INTO UCURID (NI_VAL, NI_KEY) VALUES (?,?)") &&
               p(ruleByUUID, "SELECT RU_ID FROM RULE WHERE RU_UUID=?") &&
               p(ruleByName, "SELECT RU_ID FROM RULE WHERE RU_DESC=?") &&
               p(ruleInsert,
                 "INSERT INTO RULE (RU_ID, RU_DESC, RU_TYPE, RU_EXPR, RU_GROUP, RU_META, RU_USER, RU_CRDAT, RU_EDDAT, "
                 "RU_CRUSR, RU_UUID, FLDR_ID, RU_COMM, RU_DISP) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)") &&
               p(dimByUUID, "SELECT DIM_ID FROM DIMENS WHERE UUID=?") &&
               p(dimByName, "SELECT DIM_ID FROM DIMENS WHERE DIM_NAME=?") &&
               p(dimInsert,
                 "INSERT INTO DIMENS (DIM_ID, DIM_NAME, DIM_DESC, UUID, CRDAT, EDDAT, CRUSR, EDUSR, FLDR_ID) VALUES "
                 "(?,?,?,?,?,?,?,?,?)") &&
               p(thrByUUID, "SELECT THR_ID FROM THRHLD WHERE UUID=?") &&
               p(thrByName, "SELECT THR_ID FROM THRHLD WHERE THR_NAME=?") &&
               p(thrInsert,
                 "INSERT INTO THRHLD (THR_ID, THR_NAME, THR_DESC, UUID, CRDAT, EDDAT, CRUSR, EDUSR, FLDR_ID, NAME_0, "
                 "START_0, END_0, COLOR_0) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)") &&
               p(memberInsert, "INSERT INTO JBRUME (JB_ID, RU_ID, DIM_ID, THR_ID, WGHT) VALUES (?,?,?,?,?)") &&
               p(linkInsert, "INSERT INTO DIMGRP (DIM_ID, GRP_ID, THR_ID, WGHT) VALUES (?,?,?,?)") &&
               p(eventInsert, "INSERT INTO RULEVT (JB_ID, RU_ID, EV_SEQ, EV_CODE, EV_DATA) VALUES (?,?,?,?,?)");
    }

    // count ids of key in one draw: the first, the count-1 after it follow.
    // A counter not yet used has no row.
    int drawIds(const char* key, std::size_t count) {
        // The counter holds the last id given out. With 25 stored and 10 wanted, 35 is written and
        // 26 returned, so the caller owns 26 to 35. With no row yet and 1000 wanted, 1000 is
        // inserted and 1 returned.
        idSelect->bindText(1, key);
        const int current = idSelect->read();
        // Both statements take the value first and the key second, so the same two binds serve
        // either one. Keep that order if one of them is changed.
        RawStatement& write = current < 0 ? *idInsert : *idUpdate;
        write.bindInt(1, std::max(current, 0) + static_cast<int>(count));
        write.bindText(2, key);
        // Ids start at 1, so -1 can stand for a failed write. The removal does not touch the
        // counters, and each iteration therefore gets higher ids than the one before.
        return write.write() ? std::max(current, 0) + 1 : -1;
    }

    // Whether neither the UUID nor the name is taken: the object is new.
    static bool isNew(RawStatement& byUUID, RawStatement& byName, std::string_view uuid, std::string_view name) {
        byUUID.bindText(1, uuid);
        byName.bindText(1, name);
        // Compares with -1 and not with below zero, so a failed ODBC look-up, which gives -2,
        // stops the import. The name is asked for only when the UUID is free, so a new object
        // costs both queries.
        return byUUID.read() == -1 && byName.read() == -1;
    }

    // DIMENS and THRHLD begin with the same nine columns in the same order, so one set of binds
    // fills either insert.
    bool insertMonitorObject(bool dimension, const MonitorRow& row, int id, std::string_view user, double now) {
        RawStatement& insert = dimension ? *dimInsert : *thrInsert;
        insert.bindInt(1, id);
        insert.bindText(2, row.name);
        insert.bindText(3, row.description);
        insert.bindText(4, row.uuid);
        insert.bindReal(5, now);
        insert.bindReal(6, now);
        insert.bindText(7, user);
        insert.bindText(8, user);
        insert.bindInt(9, 0);
        // Only the threshold insert has parameters 10 to 13; the dimension insert ends at 9, and
        // the range fields of a dimension's row are not written.
        if (!dimension) {
            insert.bindText(10, row.rangeName);
            insert.bindReal(11, row.start);
            insert.bindReal(12, row.end);
            insert.bindInt(13, row.color);
        }
        return insert.write();
    }

    // Opens no transaction itself: the caller begins one, commits on true and rolls back on false,
    // since a failure can come after rows were written. For this document it runs 2,031 look-ups,
    // one for the task and two for each of 1,015 objects, before the first row is written.
    bool run(const TaskRows& in) {
        // A fixed value, so each iteration writes the same rows; pqTaskImport writes the same
        // number.
        const double now = 46000.5;
        const std::string_view user = "bench";
        findTask->bindText(1, in.code);
        if (findTask->read() != -1) return false;
        for (const MonitorRow& d : in.dimensions)
            if (!isNew(*dimByUUID, *dimByName, d.uuid, d.name)) return false;
        for (const MonitorRow& t : in.thresholds)
            if (!isNew(*thrByUUID, *thrByName, t.uuid, t.name)) return false;
        for (const RuleRow& r : in.rules)
            if (!isNew(*ruleByUUID, *ruleByName, r.uuid, r.name)) return false;
        // Read once here and used again for each dimension below, so ten dimensions cost one query
        // and not ten.
        const std::vector<int> groupIds = groups->column();
        // One counter update per table, whatever the number of rows. The objects of a table then
        // get consecutive ids in the order of their vector.
        const int task = drawIds("MJOB", 1), firstRule = drawIds("RULE", in.rules.size()),
                  firstDim = drawIds("DIMENS", in.dimensions.size()),
                  firstThr = drawIds("THRHLD", in.thresholds.size());
        if (task < 0 || firstRule < 0 || firstDim < 0 || firstThr < 0) return false;
        taskInsert->bindInt(1, task);
        taskInsert->bindText(2, in.description);
        taskInsert->bindText(3, in.code);
        taskInsert->bindReal(4, now);
        taskInsert->bindReal(5, now);
        taskInsert->bindText(6, in.creator);
        taskInsert->bindText(7, user);
        taskInsert->bindInt(8, 0);
        taskInsert->bindText(9, in.comment);
        taskInsert->bindText(10, "");
        if (!taskInsert->write()) return false;
        for (std::size_t d = 0; d < in.dimensions.size(); ++d)
            if (!insertMonitorObject(true, in.dimensions[d], firstDim + static_cast<int>(d), user, now)) return false;
        for (std::size_t t = 0; t < in.thresholds.size(); ++t)
            if (!insertMonitorObject(false, in.thresholds[t], firstThr + static_cast<int>(t), user, now)) return false;
        // One flag per rule and per dimension, indexed by position and not by id, because several
        // members can name the same one.
        std::vector<bool> ruleWritten(in.rules.size(), false), linked(in.dimensions.size(), false);
        for (const MemberRow& m : in.members) {
            // Turns positions into ids: with firstRule 1001, the member at rule position 17 gets
            // 1018.
            const int rule = firstRule + m.rule, dim = firstDim + m.dimension, thr = firstThr + m.threshold;
            // A rule is written when its first member is met, so this method relies on each rule
            // having at least one member, which the benchmark's document gives it.
            if (!ruleWritten[static_cast<std::size_t>(m.rule)]) {
                ruleWritten[static_cast<std::size_t>(m.rule)] = true;
                const RuleRow& r = in.rules[static_cast<std::size_t>(m.rule)];
                ruleInsert->bindInt(1, rule);
                ruleInsert->bindText(2, r.name);
                ruleInsert->bindText(3, r.type);
                ruleInsert->bindText(4, r.expression);
                ruleInsert->bindText(5, "");
                ruleInsert->bindText(6, "");
                ruleInsert->bindText(7, user);
                ruleInsert->bindReal(8, now);
                ruleInsert->bindReal(9, now);
                ruleInsert->bindText(10, user);
                ruleInsert->bindText(11, r.uuid);
                ruleInsert->bindInt(12, 0);
                ruleInsert->bindText(13, "");
                ruleInsert->bindText(14, "");
                if (!ruleInsert->write()) return false;
            }
            memberInsert->bindInt(1, task);
            memberInsert->bindInt(2, rule);
            memberInsert->bindInt(3, dim);
            memberInsert->bindInt(4, thr);
            memberInsert->bindReal(5, m.weight);
            if (!memberInsert->write()) return false;
            // A dimension's links to every report group, with the threshold
            // of its first member.
            if (linked[static_cast<std::size_t>(m.dimension)]) continue;
            // The rest of the loop body runs once per dimension, because the check above continues
            // with the next member. Work meant for every member belongs before that check.
            linked[static_cast<std::size_t>(m.dimension)] = true;
            // Ten dimensions with ten groups each make 100 link rows, written while the first ten
            // members are handled.
            for (const int group : groupIds) {
                linkInsert->bindInt(1, dim);
                linkInsert->bindInt(2, group);
                linkInsert->bindInt(3, thr);
                linkInsert->bindReal(4, 1.0);
                if (!linkInsert->write()) return false;
            }
        }
        // Numbers the events through the whole task, 0 to 999, and does not start again for each
        // rule.
        int sequence = 0;
        for (const EventRow& e : in.events) {
            eventInsert->bindInt(1, task);
            eventInsert->bindInt(2, firstRule + e.rule);
            eventInsert->bindInt(3, sequence++);
            eventInsert->bindText(4, e.code);
            eventInsert->bindText(5, e.data);
            if (!eventInsert->write()) return false;
        }
        return true;
    }
};

// Removes what an import wrote, with the clock stopped, so that every
// iteration of either side meets the same repository: the task, its members
// and events, its rules and their child rows, the dimensions with their
// links and the thresholds.
const char* const kRemoveImported[] = {
        "DELETE FROM RULEVT WHERE JB_ID IN (SELECT JB_ID FROM MJOB WHERE JB_CODE='BENCH-TASK')",
        "DELETE FROM JBRUME WHERE JB_ID IN (SELECT JB_ID FROM MJOB WHERE JB_CODE='BENCH-TASK')",
        "DELETE FROM MJOB WHERE JB_CODE='BENCH-TASK'",
        "DELETE FROM RUFIME WHERE RU_ID IN (SELECT RU_ID FROM RULE WHERE RU_UUID LIKE 'BENCH-RULE-%')",
        "DELETE FROM RUCMME WHERE RU_ID IN (SELECT RU_ID FROM RULE WHERE RU_UUID LIKE 'BENCH-RULE-%')",
        "DELETE FROM CMFMAP WHERE RU_ID IN (SELECT RU_ID FROM RULE WHERE RU_UUID LIKE 'BENCH-RULE-%')",
        "DELETE FROM RULE WHERE RU_UUID LIKE 'BENCH-RULE-%'",
        "DELETE FROM DIMGRP WHERE DIM_ID IN (SELECT DIM_ID FROM DIMENS WHERE UUID LIKE 'BENCH-DIM-%')",
        "DELETE FROM DIMENS WHERE UUID LIKE 'BENCH-DIM-%'",
        "DELETE FROM THRHLD WHERE UUID LIKE 'BENCH-THR-%'",
};

// The dead rows of a removal vacuumed away, so that no side meets those of
// another.
bool vacuumPg() {
    // One connection, opened on the first call and kept. PostgreSQL refuses VACUUM inside a
    // transaction block, so it runs here, away from the connection that did the deleting.
    static benchsupport::RawPq pq(pgDatabase()->connectionString());
    return pq.ok() && pq.exec("VACUUM MJOB, JBRUME, RULEVT, RULE, RUFIME, DIMGRP, DIMENS, THRHLD, UCURID");
}

// The statements run in the order of the list, which matters: child rows are found through a
// subselect on their parent, so RULEVT and JBRUME must be emptied before the MJOB row goes, and
// DIMGRP before DIMENS.
bool removeImported(RawDatabase& db, bool vacuum) {
    bool ok = db.begin();
    for (const char* sql : kRemoveImported) {
        std::unique_ptr<RawStatement> s = db.prepare(sql);
        // After one failure the remaining deletes are not run, and ok carries the failure to the
        // result.
        ok = ok && s && s->write();
    }
    // The commit comes first in the expression, so the transaction is ended even when a delete
    // failed. The vacuum runs only after a good commit, since it can reclaim only rows whose
    // deletion is committed.
    return db.commit() && ok && (!vacuum || vacuumPg());
}

// Every side's loop: one import an iteration, timed (import gives the
// reason it failed, empty when it did not), and its rows removed again with
// the clock stopped.
template <class Import>
void timeImports(benchmark::State& state, Import import, RawDatabase& remover, bool vacuum) {
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        const std::string failed = import();
        // Ends the benchmark with the reason, without a removal; the raw sides have rolled back by
        // then.
        if (!failed.empty()) return state.SkipWithError(failed.c_str());
        // Stopped before PauseTiming, so neither the cost of pausing nor the removal counts
        // towards the fastest time.
        fastest.stop();
        state.PauseTiming();
        if (!removeImported(remover, vacuum)) return state.SkipWithError("removal failed");
        state.ResumeTiming();
    }
    fastest.report(state);
    // An item is a member or an event, 2,000 per iteration; the dimensions, thresholds and links
    // are not counted.
    state.SetItemsProcessed(state.iterations() * (kMembers + kEvents));
}

// fromDocument: the careful program reads the document text in each
// iteration, as the library does; else it is given the rows.
void rawImport(benchmark::State& state, RawDatabase& db, bool fromDocument, bool vacuum) {
    // Declared here, after the caller's database, so its statements are freed before the
    // connection closes. Preparing them happens once, outside the timed part.
    RawImport import;
    if (!import.prepare(db)) return state.SkipWithError("raw prepare failed");
    // Fetched before the loop for both kinds of raw side, so that building the rows and the
    // document text falls outside the clock.
    const TaskRows& given = givenRows();
    const std::string_view text = document().view();
    // Lives outside the import so that the views in read stay valid while the rows are written.
    // Each iteration loads the text again and overwrites read.
    benchsupport::DocumentObjects doc;
    TaskRows read;
    timeImports(
        state,
        [&]() -> std::string {
            // Reading comes before BEGIN, so no transaction is open while the document is parsed,
            // and a document that cannot be read leaves nothing to roll back.
            if (fromDocument && !readDocument(doc, text, &read)) return "raw document not read";
            if (!db.begin()) return "raw begin failed";
            if (!import.run(fromDocument ? read : given)) {
                db.rollback();
                return "raw import failed";
            }
            // The commit is part of the timed import, so its wait for the disk is measured as
            // well.
            return db.commit() ? "" : "raw commit failed";
        },
        db, vacuum);
}

// ---------------------------------------------------------------- library side

void libraryImport(benchmark::State& state, Target* t, RawDatabase& raw, bool vacuum) {
    // Taken before the timed loop, since the first call builds the text.
    const KvbString& doc = document();
    timeImports(
        state,
        [&]() -> std::string {
            KvbString error;
            // No transaction is opened around the call, so the commits it makes are the library's
            // own and are part of the measured time.
            return t->manager->importObject(doc, 0, error) ? "" : "import failed: " + error.str();
        },
        raw, vacuum);
}

void BM_Sqlite_TaskImport_Library(benchmark::State& state) {
    Target* t = sqliteTarget();
    if (t == nullptr) return state.SkipWithError("no SQLite repository");
    // Used for the removal only; the import itself goes through the manager in the target.
    SqliteDatabase raw(t->file);
    libraryImport(state, t, raw, false);
}

void BM_PgFsync_TaskImport_Library(benchmark::State& state) {
    Target* t = pgTarget();
    if (t == nullptr) return state.SkipWithError("no PostgreSQL with fsync on (run through tools/run_tests.sh --bench)");
    OdbcDatabase raw(t->connection);
    // The last argument asks for a vacuum after each removal, which the SQLite benchmarks leave
    // out.
    libraryImport(state, t, raw, true);
}

void sqliteRaw(benchmark::State& state, bool fromDocument) {
    Target* t = sqliteTarget();
    if (t == nullptr) return state.SkipWithError("no SQLite repository");
    SqliteDatabase db(t->file);
    if (!db.ok()) return state.SkipWithError("raw open failed");
    rawImport(state, db, fromDocument, false);
}

void pgRaw(benchmark::State& state, bool fromDocument) {
    Target* t = pgTarget();
    if (t == nullptr) return state.SkipWithError("no PostgreSQL with fsync on (run through tools/run_tests.sh --bench)");
    OdbcDatabase db(t->connection);
    if (!db.ok()) return state.SkipWithError("raw connect failed");
    rawImport(state, db, fromDocument, true);
}

// ---- libpq

// An array parameter's text: each value quoted, quote and backslash escaped.
std::string pqArray(const std::vector<std::string_view>& values) {
    // Quoting each value keeps commas, braces and empty texts from being read as array syntax. The
    // values a and b"c give {"a","b\"c"}, and an empty list gives {}.
    std::string out = "{";
    for (std::string_view v : values) {
        // Only the opening brace is in the string before the first value, so a length above 1
        // means that a comma is needed.
        if (out.size() > 1) out += ',';
        out += '"';
        for (char c : v) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

// The careful program on libpq: whether the task and every dimension,
// threshold and rule are new in one statement a kind, the report groups
// once, one block of ids per counter, and each table's rows as one COPY, in
// one transaction.
bool pqTaskImport(benchsupport::RawPq& pq, const TaskRows& in) {
    const std::string_view user = "bench";
    const std::string now = "46000.5";
    std::vector<std::vector<std::string>> found;
    // The parameters are passed as C strings, and a view has no terminator, so the code is copied
    // first.
    const std::string code(in.code);
    bool ok = pq.exec("BEGIN") && pq.run("find_task", "SELECT JB_ID FROM MJOB WHERE JB_CODE=$1", {code.c_str()}, &found) &&
              found.empty();
    // True when a UUID or name is already in the table, and also when the query itself fails, so
    // either case stops the import. LIMIT 1 is enough because only the existence of a match
    // counts.
    auto taken = [&](const char* name, const char* table, const char* id, const char* uuid, const char* label,
                     const std::vector<std::string_view>& uuids, const std::vector<std::string_view>& names) {
        // Named variables, because the query gets pointers into these strings and they must live
        // until it has run.
        const std::string u = pqArray(uuids), n = pqArray(names);
        found.clear();
        return !pq.run(name,
                       std::string("SELECT ") + id + " FROM " + table + " WHERE " + uuid + " = ANY($1::varchar[]) OR " +
                           label + " = ANY($2::varchar[]) LIMIT 1",
                       {u.c_str(), n.c_str()}, &found) ||
               !found.empty();
    };
    std::vector<std::string_view> uuids, names;
    // Refills the two shared lists for one kind of row, so each call has to be followed by its
    // taken() check before the next. It is generic because MonitorRow and RuleRow both have a uuid
    // and a name.
    auto keys = [&](const auto& rows) {
        uuids.clear();
        names.clear();
        for (const auto& r : rows) {
            uuids.push_back(r.uuid);
            names.push_back(r.name);
        }
    };
    keys(in.dimensions);
    ok = ok && !taken("dims_taken", "DIMENS", "DIM_ID", "UUID", "DIM_NAME", uuids, names);
    keys(in.thresholds);
    ok = ok && !taken("thrs_taken", "THRHLD", "THR_ID", "UUID", "THR_NAME", uuids, names);
    keys(in.rules);
    ok = ok && !taken("rules_taken", "RULE", "RU_ID", "RU_UUID", "RU_DESC", uuids, names);
    std::vector<std::vector<std::string>> groups;
    ok = ok && pq.run("groups", "SELECT GRP_ID FROM RPTGRP", {}, &groups);
    int task = 0, firstRule = 0, firstDim = 0, firstThr = 0;
    ok = ok && benchsupport::drawPqIds(pq, "MJOB", 1, &task) &&
         benchsupport::drawPqIds(pq, "RULE", static_cast<int>(in.rules.size()), &firstRule) &&
         benchsupport::drawPqIds(pq, "DIMENS", static_cast<int>(in.dimensions.size()), &firstDim) &&
         benchsupport::drawPqIds(pq, "THRHLD", static_cast<int>(in.thresholds.size()), &firstThr);
    // The one exit for anything that failed up to here, before rows are built. The result is false
    // whether or not the rollback worked.
    if (!ok) return pq.exec("ROLLBACK") && false;
    // Collects the rows of one table as COPY text, with a tab after each field and a newline after
    // the last field of a row.
    std::string rows;
    auto text = [&](std::string_view v, char end = '\t') {
        benchsupport::appendCopyValue(rows, v);
        rows += end;
    };
    // Seventeen significant digits are enough to give back the same double, and whole numbers come
    // out without a decimal point: 1018 stays 1018 and 0.5 stays 0.5.
    auto number = [&](double v, char end = '\t') {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.17g", v);
        text(buffer, end);
    };
    // Empties the buffer after sending, so that the next table starts with no rows of the previous
    // one.
    auto send = [&](const char* table, const char* columns) {
        const bool sent = pq.copy(table, columns, rows);
        rows.clear();
        return sent;
    };
    // The comma operator runs the calls from left to right, so the fields are added in the order
    // of the column list passed to send(). The last call must pass the newline, or the next row
    // would run into this one.
    number(task), text(in.description), text(in.code), number(46000.5), number(46000.5), text(in.creator), text(user),
        number(0), text(in.comment), text("", '\n');
    ok = send("MJOB", "JB_ID, JB_DESC, JB_CODE, JB_CRDAT, JB_EDDAT, JB_CRUSR, JB_EDUSR, FLDR_ID, JB_COMM, JB_DISP");
    for (std::size_t d = 0; d < in.dimensions.size(); ++d) {
        const MonitorRow& r = in.dimensions[d];
        number(firstDim + static_cast<int>(d)), text(r.name), text(r.description), text(r.uuid), text(now), text(now),
            text(user), text(user), number(0, '\n');
    }
    ok = ok && send("DIMENS", "DIM_ID, DIM_NAME, DIM_DESC, UUID, CRDAT, EDDAT, CRUSR, EDUSR, FLDR_ID");
    for (std::size_t t = 0; t < in.thresholds.size(); ++t) {
        const MonitorRow& r = in.thresholds[t];
        number(firstThr + static_cast<int>(t)), text(r.name), text(r.description), text(r.uuid), text(now),
            text(now), text(user), text(user), number(0), text(r.rangeName), number(r.start), number(r.end),
            number(r.color, '\n');
    }
    ok = ok && send("THRHLD",
                    "THR_ID, THR_NAME, THR_DESC, UUID, CRDAT, EDDAT, CRUSR, EDUSR, FLDR_ID, NAME_0, START_0, END_0, "
                    "COLOR_0");
    std::vector<bool> ruleWritten(in.rules.size(), false), linked(in.dimensions.size(), false);
    // The loop produces rows for three tables at once, and a COPY takes one table, so members and
    // links get buffers of their own while the rules go into rows.
    std::string members, links;
    for (const MemberRow& m : in.members) {
        const int rule = firstRule + m.rule, dim = firstDim + m.dimension, thr = firstThr + m.threshold;
        if (!ruleWritten[static_cast<std::size_t>(m.rule)]) {
            ruleWritten[static_cast<std::size_t>(m.rule)] = true;
            const RuleRow& r = in.rules[static_cast<std::size_t>(m.rule)];
            number(rule), text(r.name), text(r.type), text(r.expression), text(""), text(""), text(user), text(now),
                text(now), text(user), text(r.uuid), number(0), text(""), text("", '\n');
        }
        // Numbers hold no tab, newline or backslash, so they need no escaping. The weight is
        // written with six decimals, 1.5 as 1.500000, which is exact for the weights used here.
        members += std::to_string(task) + '\t' + std::to_string(rule) + '\t' + std::to_string(dim) + '\t' +
                   std::to_string(thr) + '\t' + std::to_string(m.weight) + '\n';
        if (linked[static_cast<std::size_t>(m.dimension)]) continue;
        // As in RawImport::run, what follows is done once per dimension, and the threshold comes
        // from its first member.
        linked[static_cast<std::size_t>(m.dimension)] = true;
        for (const auto& group : groups)
            links += std::to_string(dim) + '\t' + group[0] + '\t' + std::to_string(thr) + "\t1\n";
    }
    // The rules are sent before the member rows that name them, although the loop above built both
    // together.
    ok = ok && send("RULE",
                    "RU_ID, RU_DESC, RU_TYPE, RU_EXPR, RU_GROUP, RU_META, RU_USER, RU_CRDAT, RU_EDDAT, RU_CRUSR, "
                    "RU_UUID, FLDR_ID, RU_COMM, RU_DISP");
    ok = ok && pq.copy("JBRUME", "JB_ID, RU_ID, DIM_ID, THR_ID, WGHT", members) &&
         pq.copy("DIMGRP", "DIM_ID, GRP_ID, THR_ID, WGHT", links);
    int sequence = 0;
    for (const EventRow& e : in.events) {
        number(task), number(firstRule + e.rule), number(sequence++), text(e.code), text(e.data, '\n');
    }
    ok = ok && send("RULEVT", "JB_ID, RU_ID, EV_SEQ, EV_CODE, EV_DATA");
    // Ends the transaction either way and returns true only if all the copies and the COMMIT
    // itself succeeded.
    return pq.exec(ok ? "COMMIT" : "ROLLBACK") && ok;
}

void BM_PgFsync_TaskImport_RawPqDocument(benchmark::State& state) {
    Target* t = pgTarget();
    if (t == nullptr) return state.SkipWithError("no PostgreSQL with fsync on (run through tools/run_tests.sh --bench)");
    benchsupport::RawPq pq(t->connection);
    // The rows are removed over ODBC with the same statements as on the other sides. This can see
    // them because pqTaskImport has committed by then.
    OdbcDatabase remover(t->connection);
    if (!pq.ok() || !remover.ok()) return state.SkipWithError("raw connect failed");
    const std::string_view text = document().view();
    // As in rawImport, the parsed document has to outlive the rows that point into it, so both are
    // declared outside the timed function.
    benchsupport::DocumentObjects doc;
    TaskRows read;
    timeImports(
        state,
        [&]() -> std::string {
            if (!readDocument(doc, text, &read)) return "raw document not read";
            return pqTaskImport(pq, read) ? "" : pq.error();
        },
        remover, true);
}

void BM_Sqlite_TaskImport_RawDocument(benchmark::State& state) { sqliteRaw(state, true); }
void BM_Sqlite_TaskImport_RawRows(benchmark::State& state) { sqliteRaw(state, false); }
// The ODBC sides run the same RawImport as SQLite, one execute per row, where the libpq side sends
// a table's rows in one COPY.
void BM_PgFsync_TaskImport_RawOdbcDocument(benchmark::State& state) { pgRaw(state, true); }
void BM_PgFsync_TaskImport_RawOdbcRows(benchmark::State& state) { pgRaw(state, false); }

// An import that commits each statement takes minutes: one iteration a
// repetition, three repetitions.
BENCHMARK(BM_Sqlite_TaskImport_Library)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Sqlite_TaskImport_RawDocument)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Sqlite_TaskImport_RawRows)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PgFsync_TaskImport_Library)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PgFsync_TaskImport_RawPqDocument)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PgFsync_TaskImport_RawOdbcDocument)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PgFsync_TaskImport_RawOdbcRows)->Unit(benchmark::kMillisecond)->Iterations(1);

// What the library does beyond the careful program reading the document.
const char* const kNote =
    "both parse the document and write its rows in one transaction; the library also checks that the text is "
    "UTF-8, builds an object per element and reads each value through it, looks the task's code and each new "
    "dimension's and threshold's name up again before its insert, draws the task's, dimensions' and "
    "thresholds' ids one at a time (the rules' in blocks of 64), reads the task's members and each dimension's "
    "report group links before writing them and logs each row to the import log";
// The second raw line: the same rows with no document, for the distance on
// statements alone.
const char* const kRowsNote = "the raw side is given the rows, no document: the statements' share";

}  // namespace

int main(int argc, char** argv) {
    // Set before the benchmarks run, and so before the first repository is created or opened,
    // since the targets are made only when a benchmark asks for them.
    kvbGetConfigOptions()->setValue("BASE/QUELDARO", KvbDatavar("true"));
    // Each entry names the library's benchmark, the raw one it is compared with, the goal and a
    // note. The names must match the registered functions exactly. Entries with kNoTarget give a
    // ratio without a goal, and one library benchmark may appear in several entries.
    benchsupport::runAndPrintRatios(
        &argc, argv, "Ratios, task import against the careful raw program in this run:",
        {{"BM_Sqlite_TaskImport_Library", "BM_Sqlite_TaskImport_RawDocument", benchsupport::goal::kTaskImport, kNote},
         {"BM_Sqlite_TaskImport_Library", "BM_Sqlite_TaskImport_RawRows", benchsupport::kNoTarget, kRowsNote},
         {"BM_PgFsync_TaskImport_Library", "BM_PgFsync_TaskImport_RawPqDocument",
          benchsupport::goal::kTaskImportPostgres, kNote},
         {"BM_PgFsync_TaskImport_Library", "BM_PgFsync_TaskImport_RawOdbcDocument", benchsupport::kNoTarget,
          "raw ODBC, one call a row, the document parsed the same way"},
         {"BM_PgFsync_TaskImport_Library", "BM_PgFsync_TaskImport_RawOdbcRows", benchsupport::kNoTarget, kRowsNote}},
        {30, 37}, 3, benchsupport::Sides::Interleaved);
    return 0;
}
