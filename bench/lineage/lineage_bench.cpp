// The impact analysis service against raw sqlite3 doing the same work in the
// same run, on a file repository opened directly, with the ratios
// (bench_support.h) printed at the end:
//  - setDependencies of a user with 1,000 dependencies on stored resources,
//    written from nothing and then rewritten with one change. The raw side
//    does what the rewrite must: looks every resource up by identity and
//    type, reads the user's current set, and inserts (then deletes one and
//    inserts one) in one transaction per write. The user's rows are removed
//    between iterations with the clock stopped, on both sides.
//  - getUsedByResources of a resource with 10,000 users, every value read,
//    against a raw step loop over the same statement reading every value.
// Both pairs run again on a PostgreSQL repository against raw ODBC
// (psqlODBC) doing the same, when the server of tools/run_tests.sh --bench
// is there.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench_odbc.h"
#include "bench_owned.h"
#include "bench_sqlite.h"
#include "bench_support.h"
#include "dac_test_support.h"
#include "kvbase/kvb_format.h"
#include "kvbase/kvb_config.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/repos_data_access.h"
#include "reposadmin/repository.h"
#include "reposadmin/repository_admin.h"
#include "reposadmin/repository_impact_analysis.h"
#include "services/lineage/repimpact.h"

namespace {

namespace fs = std::filesystem;

// The length of each of the two dependency lists. fill creates one resource more than this, since
// the second list is the first one moved on by one.
constexpr int kDependencies = 1000;
// The number of users of the popular resource, and so the rows each used-by iteration must read.
constexpr int kUsers = 10000;
// The goals of this program's two lines.
constexpr double kRewriteGoal = 2.0;
constexpr double kUsedByGoal = 2.0;

// The raw statements; the tables are named as the repository spells them
// (rawSql).
const char* const kFind = "SELECT RCS_ID, RCS_NM, RCS_IDTY, RCS_TYPE, RCS_ADAT FROM IMPRCS WHERE RCS_IDTY=? AND RCS_TYPE=?";
// RCS_USED holds the user and RCS_ID the resource it uses, so the inner select gives the ids a
// user depends on and the outer one their full rows.
const char* const kCurrent =
    "SELECT RCS_ID, RCS_NM, RCS_IDTY, RCS_TYPE, RCS_ADAT FROM IMPRCS WHERE RCS_ID IN (SELECT RCS_ID FROM IMPDEP "
    "WHERE RCS_USED = ?)";
// The dependency is parameter 1 and the user parameter 2. kDelete takes them in the same order,
// which lets rawOdbcWrite bind both statements in one loop.
const char* const kInsert = "INSERT INTO IMPDEP (RCS_ID,RCS_USED) VALUES (?,?)";
const char* const kDelete = "DELETE FROM IMPDEP WHERE RCS_ID = ? AND RCS_USED = ?";
// Drops every dependency of one user while leaving the resources stored. It brings the user back
// to nothing between iterations.
const char* const kClear = "DELETE FROM IMPDEP WHERE RCS_USED = ?";
// The opposite direction of kCurrent: given a used resource in RCS_ID, it returns the rows of
// those that use it.
const char* const kUsedBy =
    "SELECT RCS_ID, RCS_NM, RCS_IDTY, RCS_TYPE, RCS_ADAT FROM IMPRCS WHERE IMPRCS.RCS_ID IN (SELECT "
    "IMPDEP.RCS_USED FROM IMPDEP WHERE IMPDEP.RCS_ID = ?)";

using benchsupport::Release;

// Owns its library objects through plain pointers, which are let go by release() and not by a
// destructor. That call has to be made by hand, and main makes it for both fixtures.
struct Fixture {
    fs::path dir;
    std::string file;                                  // the SQLite file
    std::unique_ptr<dactest::DacPgTestDatabase> pg;    // the PostgreSQL database
    KvbString pgConnection;
    RepositoryAdmin* admin = nullptr;
    Repository* repository = nullptr;
    RepositoryImpactAnalysis* service = nullptr;
    ReposDataAccess* backend = nullptr;  // the repository's
    KvResource* user = nullptr;        // the rewrite's user
    KvResource* popular = nullptr;     // used by kUsers resources
    KvResourceList* first = nullptr;   // the 1,000 dependencies
    KvResourceList* second = nullptr;  // the same but one
    // The numeric ids of user and popular, taken once so that the raw statements can bind them
    // without asking the library.
    int userId = 0;
    int popularId = 0;
    std::vector<std::string> identities;  // of the 1,001 dependencies

    // A raw statement with the tables named as this repository names them.
    std::string rawSql(std::string sql) const {
        // Each key is replaced wherever it stands, also as a qualifier such as IMPRCS.RCS_ID in
        // kUsedBy. The SQLite benchmarks run the constants as they are.
        for (const char* key : {"IMPRCS", "IMPDEP"}) {
            const std::string name = backend->getTableName(key, true, -1).str();
            // The search goes on behind the inserted name. A name that contains its own key, say
            // "s.IMPRCS" put in at position 14, is 8 long, so the next search starts at 22;
            // starting at 14 again would find the same key forever.
            for (std::size_t at = sql.find(key); at != std::string::npos; at = sql.find(key, at + name.size()))
                sql.replace(at, std::string(key).size(), name);
        }
        return sql;
    }
    void release() {
        // Null for a fixture that was never filled or is already released, so a second call does
        // nothing.
        if (service == nullptr) return;
        // What came from the service goes first, then the service, the repository and the admin
        // that opened it. The database holder is dropped last, when nothing uses it any more.
        first->release();
        second->release();
        user->release();
        popular->release();
        service->release();
        repository->release();
        admin->release();
        service = nullptr;
        pg.reset();
    }
};

// For 7 this gives "file|/data/input/part7.csv|part7.csv". The same text is stored by fill and
// searched for by the raw sides.
std::string identityOf(int i) { return "file|/data/input/part" + std::to_string(i) + ".csv|part" + std::to_string(i) + ".csv"; }

// Ends the whole program with status 1 and does not return, so set-up code may use its pointers
// right after the check. The benchmarks themselves report trouble through SkipWithError instead.
void fail(const char* what, const KvbString& why) {
    std::fprintf(stderr, "%s: %s\n", what, why.c_str());
    std::exit(1);
}

// The resources, the two lists and the users of the popular resource, on the
// repository x holds open.
void fill(Fixture& x) {
    x.service = x.repository->createImpactAnalysis();
    // getBackend belongs to the implementation class, so this depends on the service being of that
    // class. The backend names the tables, runs the set-up inserts and clears the user between
    // iterations.
    x.backend = dynamic_cast<RepositoryImpactAnalysisImpl*>(x.service)->getBackend();
    x.user = x.service->createResource("report", "File", "file|/out/report.csv|report.csv");
    x.popular = x.service->createResource("customers", "File", "file|/data/customers.csv|customers.csv");
    if (x.user == nullptr || x.popular == nullptr) fail("resources", x.service->getErrorMessage());
    x.userId = x.user->getId().asInt();
    x.popularId = x.popular->getId().asInt();
    x.first = x.service->createResourceList();
    x.second = x.service->createResourceList();
    ReposDataAccess* b = x.backend;
    // Begun on the service's own backend and held open over both loops, so that 1,001 resources
    // and 20,000 inserted rows do not each wait for a commit.
    b->beginTransaction(false, nullptr);
    // The <= is deliberate arithmetic: it makes 1,001 resources, part0 to part1000, and each list
    // takes 1,000 of them.
    for (int i = 0; i <= kDependencies; ++i) {
        x.identities.push_back(identityOf(i));
        KvResource* r = x.service->createResource(KvbString("part" + std::to_string(i)), "File",
                                                  KvbString(x.identities.back()));
        if (r == nullptr) fail("dependency", x.service->getErrorMessage());
        // first: 0..999; second: 1..1000.
        if (i < kDependencies && x.first->appendEmpty()) x.first->setLast(0, r);
        // Leaving out part0 makes the second list differ from the first by one entry at each end.
        // Going from first to second thus means deleting part0 and inserting part1000, and the 999
        // between them stay.
        if (i > 0 && x.second->appendEmpty()) x.second->setLast(0, r);
        r->release();
    }
    // The users of the popular resource, written straight into the tables.
    const KvbString insertResource(
        x.rawSql("INSERT INTO IMPRCS (RCS_ID, RCS_NM, RCS_IDTY, RCS_TYPE, RCS_ADAT) VALUES (?,?,?,?,?)"));
    const KvbString insertDependency(x.rawSql("INSERT INTO IMPDEP (RCS_ID, RCS_USED) VALUES (?,?)"));
    // These resources get their ids by hand, 1000000 to 1009999, and not from the service. The
    // range must not meet the ids of the resources created above.
    for (int i = 0; i < kUsers; ++i) {
        // For the dependency row, used is the popular resource and goes into RCS_ID, while the new
        // resource goes into RCS_USED as its user.
        const KvbDatavar id(1000000 + i), name(KvbString("user " + std::to_string(i))),
            identity(KvbString("Task|" + std::to_string(i) + "|UUID-" + std::to_string(i))), type("Task"),
            date(45000.5), used(x.popularId);
        // The number of values and their order must follow the question marks of each statement:
        // five for the resource, two for the dependency. The resource is written before the row
        // that refers to it.
        if (!b->paramExec(insertResource, nullptr, 5, &id, &name, &identity, &type, &date) ||
            !b->paramExec(insertDependency, nullptr, 2, &used, &id))
            fail("users", b->getLastError());
    }
    // The raw benchmarks read through connections of their own, so the rows must be committed
    // before any of them starts.
    if (!b->endTransaction(true)) fail("users", b->getLastError());
}

Fixture& fixture() {
    // Built once, on the first call, and returned by value from the lambda. Any failure in here
    // ends the program, so callers get a filled fixture and need no check.
    static Fixture f = [] {
        Fixture x;
        x.dir = benchsupport::makeWorkDir("lineage_bench");
        x.file = (x.dir / "lineage.db").string();
        // Both options are set before the admin is created. They are settings of the whole
        // process, so they hold for the PostgreSQL fixture as well.
        kvbGetConfigOptions()->setValue("REPOS/FORCE_FILE_BASED", KvbDatavar("true"));
        kvbGetConfigOptions()->setValue("REPOS/TABLE_LIST_PATH", KvbDatavar(KvbString((x.dir / "sets").string())));
        x.admin = createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr);
        if (x.admin == nullptr || !x.admin->createFileRepository(KvbString(x.file))) fail("create", "");
        x.repository = x.admin->openFileRepository(KvbString(x.file), true);
        if (x.repository == nullptr) fail("open", x.admin->getErrorMessage());
        fill(x);
        return x;
    }();
    return f;
}

// Kept outside pgFixture so that main can release it without starting a set-up.
Fixture gPg;
bool gPgTried = false;

// The PostgreSQL repository; null without a server.
Fixture* pgFixture() {
    Fixture& f = gPg;
    if (!gPgTried) {
        // Set before the attempt, so a missing server is looked for once and later benchmarks are
        // skipped straight away.
        gPgTried = true;
        fixture();  // the configuration it sets holds for both
        f.pg = std::make_unique<dactest::DacPgTestDatabase>();
        // No server is an ordinary case: pg is emptied again and the caller skips. Once a server
        // has answered, a failure to create, open or fill ends the program through fail.
        if (!f.pg->ok()) {
            f.pg.reset();
            return nullptr;
        }
        // Raw ODBC connects with this plain string; the KVXTYPE part is added to a copy for the
        // library.
        f.pgConnection = f.pg->connectionString();
        const KvbString connection = f.pgConnection + KvbString("KVXTYPE=ODBC;");
        f.admin = createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr);
        if (f.admin == nullptr || !f.admin->createRepository(connection, "")) fail("create on PostgreSQL", "");
        f.repository = f.admin->openRepository(connection, "", true);
        if (f.repository == nullptr) fail("open on PostgreSQL", f.admin->getErrorMessage());
        fill(f);
    }
    // pg doubles as the sign of success. It is emptied when there is no server, and later failures
    // do not return, so a pg still set means a filled fixture.
    return f.pg ? &f : nullptr;
}

// Runs through the library's backend, for the library benchmarks and for raw ODBC too. The raw
// SQLite benchmark clears with a prepared statement on its own connection.
void clearUser(Fixture& f) {
    const KvbDatavar id(f.userId);
    f.backend->paramExec(KvbString(f.rawSql(kClear)), nullptr, 1, &id);
}

void libraryRewrite(benchmark::State& state, Fixture& f) {
    // The first call writes 1,000 dependencies for a user that has none, the second changes one of
    // them. clearUser then restores the empty start with the clock stopped; without it, later
    // iterations would not write from nothing.
    for (auto _ : state) {
        if (!f.service->setDependencies(f.user, f.first) || !f.service->setDependencies(f.user, f.second))
            return state.SkipWithError("rewrite failed");
        state.PauseTiming();
        clearUser(f);
        state.ResumeTiming();
    }
    // Two writes of 1,000 dependencies make 2,000 items an iteration, though the second one
    // changes a single entry. The raw sides count alike.
    state.SetItemsProcessed(state.iterations() * 2 * kDependencies);
}

void BM_Rewrite_Library(benchmark::State& state) { libraryRewrite(state, fixture()); }

void BM_Pg_Rewrite_Library(benchmark::State& state) {
    Fixture* f = pgFixture();
    if (f == nullptr) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    libraryRewrite(state, *f);
}

// One write of the raw side: every lookup, the current set, then the
// inserts and deletes of the difference in one transaction.
bool rawWrite(sqlite3* db, sqlite3_stmt* find, sqlite3_stmt* current, sqlite3_stmt* insert, sqlite3_stmt* remove,
              const std::vector<std::string>& identities, int from, int to, int userId) {
    // The range is half open: 0 to 1000 stands for part0 to part999, and 1 to 1001 for part1 to
    // part1000.
    std::vector<int> wanted;
    wanted.reserve(static_cast<std::size_t>(to - from));
    for (int i = from; i < to; ++i) {
        const std::string& identity = identities[static_cast<std::size_t>(i)];
        // SQLITE_STATIC makes SQLite use the string where it lies without a copy. That holds
        // because the identities belong to the fixture and do not change while the statement runs.
        sqlite3_bind_text(find, 1, identity.c_str(), static_cast<int>(identity.size()), SQLITE_STATIC);
        sqlite3_bind_text(find, 2, "File", 4, SQLITE_STATIC);
        // All resources were stored by fill, so a lookup without a row means that something is
        // wrong, and the write gives up.
        if (sqlite3_step(find) != SQLITE_ROW) return false;
        benchsupport::readRawRow(find, 5);
        // The id is taken before the reset, after which the row's columns can no longer be read.
        wanted.push_back(sqlite3_column_int(find, 0));
        sqlite3_reset(find);
    }
    std::unordered_set<int> have;
    sqlite3_bind_int(current, 1, userId);
    while (sqlite3_step(current) == SQLITE_ROW) {
        benchsupport::readRawRow(current, 5);
        have.insert(sqlite3_column_int(current, 0));
    }
    sqlite3_reset(current);
    // In the first write have is empty, so nothing is deleted and 1,000 rows are inserted. In the
    // second, have is part0 to part999 and keep part1 to part1000, which leaves one delete and one
    // insert.
    std::unordered_set<int> keep(wanted.begin(), wanted.end());
    // The reads are finished and their statements reset by now, so the transaction holds nothing
    // but the writes.
    sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
    for (const int id : have) {
        if (keep.count(id) != 0) continue;
        sqlite3_bind_int(remove, 1, id);
        sqlite3_bind_int(remove, 2, userId);
        if (sqlite3_step(remove) != SQLITE_DONE) return false;
        sqlite3_reset(remove);
    }
    for (const int id : wanted) {
        // have still describes the set as it was before the deletes. That is enough, because a
        // deleted id is by definition not in wanted.
        if (have.count(id) != 0) continue;
        sqlite3_bind_int(insert, 1, id);
        sqlite3_bind_int(insert, 2, userId);
        if (sqlite3_step(insert) != SQLITE_DONE) return false;
        sqlite3_reset(insert);
    }
    return sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr) == SQLITE_OK;
}

void BM_Rewrite_Raw(benchmark::State& state) {
    Fixture& f = fixture();
    sqlite3* db = benchsupport::openRawSqlite(f.file);
    if (!db) return state.SkipWithError("raw open failed");
    sqlite3_stmt *find = nullptr, *current = nullptr, *insert = nullptr, *remove = nullptr, *clear = nullptr;
    sqlite3_prepare_v2(db, kFind, -1, &find, nullptr);
    sqlite3_prepare_v2(db, kCurrent, -1, &current, nullptr);
    sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr);
    sqlite3_prepare_v2(db, kDelete, -1, &remove, nullptr);
    sqlite3_prepare_v2(db, kClear, -1, &clear, nullptr);
    for (auto _ : state) {
        if (!rawWrite(db, find, current, insert, remove, f.identities, 0, kDependencies, f.userId) ||
            !rawWrite(db, find, current, insert, remove, f.identities, 1, kDependencies + 1, f.userId)) {
            state.SkipWithError("raw rewrite failed");
            // A break and not a return, so that the statements and the connection below are still
            // cleaned up.
            break;
        }
        state.PauseTiming();
        // The same clearing as clearUser does, on this connection and with the clock stopped.
        sqlite3_bind_int(clear, 1, f.userId);
        sqlite3_step(clear);
        sqlite3_reset(clear);
        state.ResumeTiming();
    }
    // Finalized before the close, because sqlite3_close refuses to close a connection that still
    // has statements.
    for (sqlite3_stmt* s : {find, current, insert, remove, clear}) sqlite3_finalize(s);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * 2 * kDependencies);
}

// ---- raw ODBC

// The current row's resource columns read as the library reads them: the id
// as a number, the texts whole, the date as a real.
void readOdbcResource(SQLHSTMT stmt, SQLBIGINT* id) {
    SQLLEN ind = 0;
    SQLGetData(stmt, 1, SQL_C_SBIGINT, id, sizeof *id, &ind);
    char text[512];
    // The texts and then the date follow the id in rising column order, which SQLGetData may
    // insist on.
    for (SQLUSMALLINT column = 2; column <= 4; ++column) {
        if (SQL_SUCCEEDED(SQLGetData(stmt, column, SQL_C_CHAR, text, sizeof text, &ind)) && ind >= 0)
            benchmark::DoNotOptimize(std::string(text, static_cast<std::size_t>(ind)));
    }
    double date = 0;
    SQLGetData(stmt, 5, SQL_C_DOUBLE, &date, sizeof date, &ind);
    benchmark::DoNotOptimize(date);
}

// One write of the raw ODBC side, as rawWrite: the reads in autocommit, as
// the library's run, and the writes in one transaction. (Inside a
// transaction the driver wraps every statement in a savepoint, which the
// reads must not pay when the library's do not.)
bool rawOdbcWrite(SQLHDBC dbc, benchsupport::PreparedOdbc& find, benchsupport::PreparedOdbc& current, benchsupport::PreparedOdbc& insert,
                  benchsupport::PreparedOdbc& remove, const std::vector<std::string>& identities, int from, int to, int userId) {
    std::vector<SQLBIGINT> wanted;
    wanted.reserve(static_cast<std::size_t>(to - from));
    // Declared outside the loop because ODBC keeps the address and reads the length at each
    // execute. The 4 is the length of "File".
    SQLLEN identityLen = 0, typeLen = 4;
    char type[] = "File";
    SQLBindParameter(find.handle, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, type, 0, &typeLen);
    for (int i = from; i < to; ++i) {
        const std::string& identity = identities[static_cast<std::size_t>(i)];
        identityLen = static_cast<SQLLEN>(identity.size());
        // Bound again for each identity, since the text lies at another address each time. The
        // type never changes and is bound once above.
        SQLBindParameter(find.handle, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0,
                         const_cast<char*>(identity.c_str()), 0, &identityLen);
        if (!SQL_SUCCEEDED(SQLExecute(find.handle)) || !SQL_SUCCEEDED(SQLFetch(find.handle))) return false;
        SQLBIGINT id = 0;
        readOdbcResource(find.handle, &id);
        wanted.push_back(id);
        // The cursor has to be closed before the same statement can be executed for the next
        // identity.
        SQLCloseCursor(find.handle);
    }
    std::unordered_set<SQLBIGINT> have;
    // Both are bound by address: user keeps its value, while used is set to the next id before
    // each delete or insert.
    SQLBIGINT user = userId, used = 0;
    SQLLEN intLen = sizeof(SQLBIGINT);
    SQLBindParameter(current.handle, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &user, 0, &intLen);
    if (!SQL_SUCCEEDED(SQLExecute(current.handle))) return false;
    while (SQL_SUCCEEDED(SQLFetch(current.handle))) {
        SQLBIGINT id = 0;
        readOdbcResource(current.handle, &id);
        have.insert(id);
    }
    SQLCloseCursor(current.handle);
    // From here the next statement opens a transaction implicitly, which lasts until SQLEndTran.
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    std::unordered_set<SQLBIGINT> keep(wanted.begin(), wanted.end());
    for (benchsupport::PreparedOdbc* s : {&insert, &remove}) {
        SQLBindParameter(s->handle, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &used, 0, &intLen);
        SQLBindParameter(s->handle, 2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &user, 0, &intLen);
    }
    // A failure does not return from the middle. The loops skip what remains, so that the
    // transaction is always ended and autocommit switched back on.
    bool ok = true;
    for (const SQLBIGINT id : have) {
        if (!ok || keep.count(id) != 0) continue;
        used = id;
        ok = SQL_SUCCEEDED(SQLExecute(remove.handle));
    }
    for (const SQLBIGINT id : wanted) {
        if (!ok || have.count(id) != 0) continue;
        used = id;
        ok = SQL_SUCCEEDED(SQLExecute(insert.handle));
    }
    // SQLEndTran stands on the left of && and so runs in either case. A rollback that succeeds
    // still yields false, because ok is false.
    ok = SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, ok ? SQL_COMMIT : SQL_ROLLBACK)) && ok;
    // The next write starts with its lookups, and those must run in autocommit again.
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    return ok;
}

void BM_Pg_Rewrite_RawOdbc(benchmark::State& state) {
    Fixture* f = pgFixture();
    if (f == nullptr) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    benchsupport::RawOdbc raw(f->pgConnection);
    if (!raw.ok) return state.SkipWithError("raw connect failed");
    {
        benchsupport::PreparedOdbc find(raw.dbc, f->rawSql(kFind)), current(raw.dbc, f->rawSql(kCurrent)),
            insert(raw.dbc, f->rawSql(kInsert)), remove(raw.dbc, f->rawSql(kDelete));
        if (!find.ok || !current.ok || !insert.ok || !remove.ok) return state.SkipWithError("raw prepare failed");
        for (auto _ : state) {
            if (!rawOdbcWrite(raw.dbc, find, current, insert, remove, f->identities, 0, kDependencies, f->userId) ||
                !rawOdbcWrite(raw.dbc, find, current, insert, remove, f->identities, 1, kDependencies + 1,
                              f->userId)) {
                state.SkipWithError("raw rewrite failed");
                break;
            }
            state.PauseTiming();
            // This deletes through the library's connection. It can see the rows because
            // rawOdbcWrite has committed them on the other one.
            clearUser(*f);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * 2 * kDependencies);
}

// ---- getUsedByResources

void libraryUsedBy(benchmark::State& state, Fixture& f) {
    long long rows = 0;
    for (auto _ : state) {
        KvResourceList* list = f.service->getUsedByResources(f.popular, 0);
        while (list->next()) {
            KvResource* r = list->current();
            // These five getters answer to the five columns the raw sides read. DoNotOptimize
            // keeps the compiler from dropping values nobody uses.
            benchmark::DoNotOptimize(r->getId());
            benchmark::DoNotOptimize(r->getName());
            benchmark::DoNotOptimize(r->getIdentity());
            benchmark::DoNotOptimize(r->getType());
            benchmark::DoNotOptimize(r->getAccessDate());
            ++rows;
        }
        list->release();
    }
    // Guards against a fast but empty or partial read: 5 iterations must have met 50,000 rows. The
    // raw benchmarks make the same check.
    if (rows != static_cast<long long>(state.iterations()) * kUsers) state.SkipWithError("wrong row count");
    state.SetItemsProcessed(rows);
}

void BM_UsedBy_Library(benchmark::State& state) { libraryUsedBy(state, fixture()); }

void BM_Pg_UsedBy_Library(benchmark::State& state) {
    Fixture* f = pgFixture();
    if (f == nullptr) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    libraryUsedBy(state, *f);
}

void BM_UsedBy_Raw(benchmark::State& state) {
    Fixture& f = fixture();
    sqlite3* db = benchsupport::openRawSqlite(f.file);
    if (!db) return state.SkipWithError("raw open failed");
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, kUsedBy, -1, &select, nullptr);
    long long rows = 0;
    for (auto _ : state) {
        sqlite3_bind_int(select, 1, f.popularId);
        while (sqlite3_step(select) == SQLITE_ROW) {
            benchsupport::readRawRow(select, 5);
            ++rows;
        }
        // Ends the read inside the timed loop, as the library side releases its list there.
        sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    if (rows != static_cast<long long>(state.iterations()) * kUsers) state.SkipWithError("wrong row count");
    state.SetItemsProcessed(rows);
}

void BM_Pg_UsedBy_RawOdbc(benchmark::State& state) {
    Fixture* f = pgFixture();
    if (f == nullptr) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    benchsupport::RawOdbc raw(f->pgConnection);
    if (!raw.ok) return state.SkipWithError("raw connect failed");
    long long rows = 0;
    {
        benchsupport::PreparedOdbc select(raw.dbc, f->rawSql(kUsedBy));
        if (!select.ok) return state.SkipWithError("raw prepare failed");
        SQLBIGINT popular = f->popularId;
        SQLLEN intLen = sizeof(SQLBIGINT);
        // Bound once, since every iteration asks for the users of the same resource.
        SQLBindParameter(select.handle, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &popular, 0, &intLen);
        for (auto _ : state) {
            if (!SQL_SUCCEEDED(SQLExecute(select.handle))) {
                state.SkipWithError("raw select failed");
                break;
            }
            while (SQL_SUCCEEDED(SQLFetch(select.handle))) {
                SQLBIGINT id = 0;
                readOdbcResource(select.handle, &id);
                ++rows;
            }
            // Needed before the next iteration can execute the statement again.
            SQLCloseCursor(select.handle);
        }
    }
    if (rows != static_cast<long long>(state.iterations()) * kUsers) state.SkipWithError("wrong row count");
    state.SetItemsProcessed(rows);
}

// The names appear again as strings in main, where library and raw benchmarks are paired, so both
// places have to change together.
BENCHMARK(BM_Rewrite_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rewrite_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UsedBy_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UsedBy_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_Rewrite_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_Rewrite_RawOdbc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_UsedBy_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_UsedBy_RawOdbc)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    kvbGetConfigOptions()->setValue("LOG/LEVEL", KvbDatavar("6"));
    benchsupport::runAndPrintRatios(&argc, argv, "Ratios, impact analysis against raw sqlite3 / raw ODBC in this run:",
                                    {{"BM_Rewrite_Library", "BM_Rewrite_Raw", kRewriteGoal},
                                     {"BM_UsedBy_Library", "BM_UsedBy_Raw", kUsedByGoal},
                                     {"BM_Pg_Rewrite_Library", "BM_Pg_Rewrite_RawOdbc", kRewriteGoal},
                                     {"BM_Pg_UsedBy_Library", "BM_Pg_UsedBy_RawOdbc", kUsedByGoal}},
                                    {22, 22});
    // PostgreSQL goes first, if it was asked for at all. When no server was found, service is null
    // and release returns at once.
    if (gPgTried) gPg.release();
    // If no benchmark needed the SQLite fixture, as with a filter on the command line, this call
    // builds it before it is released.
    Fixture& f = fixture();
    f.release();
    std::error_code ec;
    // The folder is deleted after the release, when the repository no longer has its file in use.
    // The error code form does not throw, and a failed delete leaves the exit status at 0.
    fs::remove_all(f.dir, ec);
    return 0;
}
