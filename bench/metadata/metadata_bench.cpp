// The metadata data access object against the raw libraries doing the same
// work in the same run, with the ratios (bench_support.h) printed at the end:
//  - getItemsInFolder over 10,000 objects (the four-type UNION, every value
//    read) against raw sqlite3 stepping the same statement;
//  - 1,000 createRepositoryEvent calls against raw sqlite3 drawing the id
//    from UCURID and inserting the row in one transaction per event; on
//    PostgreSQL against libpq with the library's session settings (the id
//    drawn by one UPDATE ... RETURNING, the insert, a commit per event), and
//    raw ODBC replaying the select, update and insert as a line without a
//    goal. The PostgreSQL sides interleave.
// The PostgreSQL cases need the server of tools/run_tests.sh --bench.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "access/rda_impl.h"
#include "bench_libpq.h"
#include "bench_odbc.h"
#include "bench_sqlite.h"
#include "bench_goals.h"
#include "bench_support.h"
#include "bench_targets.h"
#include "dac_test_support.h"
#include "domain/meta_rdaimpl.h"
#include "kvbase/kvb_config.h"
#include "kvbase/kvb_format.h"
#include "kvlog/kvlog.h"
#include "reposadmin/backend_kind.h"
#include "reposadmin/table_create_options.h"

namespace {

using benchsupport::Fastest;
using benchsupport::RawOdbc;

// The seeding in prepare, the expected row count and the four tables listed there all hang
// together: 4 * 2,500 gives the 10,000 rows one listing must return.
constexpr int kObjectsPerType = 2500;  // four folder-listed types: 10,000 objects
// One benchmark iteration covers this many events, so the item counters multiply by it: 3
// iterations report 3,000 events.
constexpr int kEvents = 1000;
constexpr int kFolder = 1;

using benchsupport::RdaPtr;

// Pairs a backend with the data access object built on it. The destructor body runs before members
// are destroyed, so meta is released while backend still exists. The null test covers a target
// whose prepare stopped before meta was made.
struct Target {
    RdaPtr backend;
    MetadataRDAImpl* meta = nullptr;
    ~Target() {
        if (meta) meta->release();
    }
};

using Targets = benchsupport::BenchTargets<Target>;

// Built at the first call and shared by the cases of the program, so a prepared repository is
// reused from one case to the next instead of being seeded again.
Targets& targets() {
    static Targets t;
    return t;
}

// The SQLite file also gets the objects the listing reads.
bool prepare(Target& target, bool postgres) {
    ReposDataAccess* b = target.backend.get();
    TableCreateOptions options;
    options.createTables = true;
    if (!b->createTables(options)) return false;
    // From here on the Target destructor owns the release, also when a later step of prepare
    // returns false.
    target.meta = new MetadataRDAImpl(b);
    KvbString error;
    int id = 0;
    // The first event makes the UCURID row the raw loops then share.
    if (!target.meta->createRepositoryEvent("warm-up", 0, "", "bench", &id, error)) return false;
    // No folder listing runs on PostgreSQL, so its repository needs the tables and the counter row
    // but none of the seeded objects.
    if (postgres) return true;
    // One transaction spans all four tables, which spares the seeding a commit for every one of
    // its 10,000 inserts.
    if (!b->beginTransaction(false, nullptr)) return false;
    // tables and columns are parallel arrays indexed by t. Each column list names id, code, name,
    // folder, two dates, two users and a description in that order, because the same nine values
    // are bound for every table.
    const char* tables[] = {"MPRJ", "JSETUP", "RULE", "MJOB"};
    const char* columns[] = {"PRJ_ID, PRJ_UUID, PRJ_NM, FLDR_ID, PADATE, PMDATE, PCUSER, PMUSER, PRJ_COMM",
                             "SU_ID, SU_UUID, SU_NAME, FLDR_ID, SU_CRDAT, SU_EDDAT, SU_CRUSR, SU_EDUSR, SU_DESC",
                             "RU_ID, RU_UUID, RU_DESC, FLDR_ID, RU_CRDAT, RU_EDDAT, RU_CRUSR, RU_USER, RU_COMM",
                             "JB_ID, JB_CODE, JB_DESC, FLDR_ID, JB_CRDAT, JB_EDDAT, JB_CRUSR, JB_EDUSR, JB_COMM"};
    // ok sits in both loop conditions, so the first failed insert ends the whole seeding and is
    // then handed to endTransaction.
    bool ok = true;
    for (int t = 0; t < 4 && ok; ++t) {
        // Table and column names cannot be bound as parameters, so they are formatted into the
        // text once per table and only the values change from row to row.
        const KvbString sql = kvbStringFormat("INSERT INTO %S (%s) VALUES (?,?,?,?,?,?,?,?,?)",
                                              b->getTableName(tables[t], true, -1), columns[t]);
        for (int i = 1; i <= kObjectsPerType && ok; ++i) {
            // For t = 2 and i = 5 the row gets id 5, "UUID-2-5", "object 5", the dates 45005.5 and
            // 45006.5, and the constant folder and texts. Ids repeat across tables but not within
            // one.
            const KvbDatavar v[] = {KvbDatavar(i),
                                    KvbDatavar(KvbString("UUID-" + std::to_string(t) + "-" + std::to_string(i))),
                                    KvbDatavar(KvbString("object " + std::to_string(i))),
                                    KvbDatavar(kFolder),
                                    KvbDatavar(45000.5 + i),
                                    KvbDatavar(45001.5 + i),
                                    KvbDatavar("creator"),
                                    KvbDatavar("editor"),
                                    KvbDatavar("a description of usual length")};
            // The count 9 must agree with the markers in sql and with the number of addresses that
            // follow.
            ok = b->paramExec(sql, nullptr, 9, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]);
        }
    }
    // endTransaction stands first so that it runs whether or not the inserts worked; with the
    // operands swapped, a failed insert would leave the transaction open. The result is true only
    // if both the inserts and the end succeeded.
    return b->endTransaction(ok) && ok;
}

// Passes prepare along as the step that fills a new repository. Callers test the result for null
// and skip their case with a message.
Target* sqliteTarget() { return targets().sqliteTarget("metadata.db", prepare); }

Target* pgTarget() { return targets().pgTarget(prepare); }

// ---- getItemsInFolder

void BM_Sqlite_ItemsInFolder_Library(benchmark::State& state) {
    Target* target = sqliteTarget();
    if (!target) return state.SkipWithError("no SQLite repository");
    long long rows = 0;
    // start and stop enclose one complete listing per iteration, from the call to the release of
    // the cursor; the raw case places them the same way.
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        ReposDataAccessCursor* cursor = target->meta->getItemsInFolder(kFolder);
        if (!cursor) return state.SkipWithError("listing failed");
        while (cursor->next() == FETCH_ROW) {
            // Ten columns: the type literal and nine table columns. DoNotOptimize keeps the
            // compiler from dropping reads whose results are not used.
            for (int c = 0; c < 10; ++c) benchmark::DoNotOptimize(cursor->getValue(c));
            ++rows;
        }
        // Released inside the timed stretch, to match sqlite3_finalize in the raw case.
        cursor->release();
        fastest.stop();
    }
    fastest.report(state);
    // Guards the ratio against a listing that lost or repeated rows. After 3 iterations rows must
    // be 3 * 4 * 2,500 = 30,000.
    if (rows != static_cast<long long>(state.iterations()) * 4 * kObjectsPerType)
        state.SkipWithError("wrong row count");
    state.SetItemsProcessed(rows);
}

// UNION without ALL makes SQLite remove duplicates, which is part of the measured work. No seeded
// row is lost by it: the literal differs between the arms and the id differs within an arm. Each
// arm has its own marker for the folder.
const char* kUnion =
    "SELECT 'DataExploration' AS OBJTYPE, PRJ_UUID, PRJ_ID, PRJ_NM, FLDR_ID, PADATE, PMDATE, PCUSER, PMUSER, PRJ_COMM "
    "FROM MPRJ WHERE FLDR_ID=?  UNION SELECT 'ProfileJob' AS OBJTYPE, SU_UUID, SU_ID, SU_NAME, FLDR_ID, SU_CRDAT, "
    "SU_EDDAT, SU_CRUSR, SU_EDUSR, SU_DESC FROM JSETUP WHERE FLDR_ID=?  UNION SELECT 'Rule' AS OBJTYPE, RU_UUID, "
    "RU_ID, RU_DESC, FLDR_ID, RU_CRDAT, RU_EDDAT, RU_CRUSR, RU_USER, RU_COMM FROM RULE WHERE FLDR_ID=?  UNION "
    "SELECT 'Task' AS OBJTYPE, JB_CODE, JB_ID, JB_DESC, FLDR_ID, JB_CRDAT, JB_EDDAT, JB_CRUSR, JB_EDUSR, JB_COMM "
    "FROM MJOB WHERE FLDR_ID=? ";

void BM_Sqlite_ItemsInFolder_Raw(benchmark::State& state) {
    // Called for its effect: it makes sure the repository file exists and is seeded before a
    // second, plain connection is opened on it.
    if (!sqliteTarget()) return state.SkipWithError("no SQLite repository");
    sqlite3* db = benchsupport::openRawSqlite(targets().file);
    if (!db) return state.SkipWithError("raw open failed");
    long long rows = 0;
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        // Prepared per listing, as the library's listing is.
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, kUnion, -1, &stmt, nullptr) != SQLITE_OK) {
            state.SkipWithError("raw prepare failed");
            // Leaves the loop instead of returning, so the connection is still closed below.
            break;
        }
        // SQLite numbers parameters from 1; the four markers, one per arm of the UNION, all get
        // the same folder.
        for (int i = 1; i <= 4; ++i) sqlite3_bind_int(stmt, i, kFolder);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            // Reads the same ten columns as the library loop, so both sides pay for fetching
            // values and not just for stepping.
            benchsupport::readRawRow(stmt, 10);
            ++rows;
        }
        sqlite3_finalize(stmt);
        fastest.stop();
    }
    fastest.report(state);
    sqlite3_close(db);
    state.SetItemsProcessed(rows);
}

// ---- createRepositoryEvent

void libraryEvents(benchmark::State& state, Target* target) {
    // Shared by the SQLite and PostgreSQL cases, so the two differ only in the target they pass.
    // The loop opens no transaction of its own, as every call commits its event itself.
    KvbString error;
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        for (int i = 0; i < kEvents; ++i) {
            int id = 0;
            if (!target->meta->createRepositoryEvent("Rule:42", 2, "renamed", "bench", &id, error))
                return state.SkipWithError("event failed");
        }
        fastest.stop();
    }
    fastest.report(state);
    state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_Sqlite_Events_Library(benchmark::State& state) {
    Target* target = sqliteTarget();
    if (!target) return state.SkipWithError("no SQLite repository");
    libraryEvents(state, target);
}

void BM_Pg_Events_Library(benchmark::State& state) {
    Target* target = pgTarget();
    if (!target) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    libraryEvents(state, target);
}

// The ? markers suit both sqlite3 and ODBC; the libpq case converts them. The raw cases bind their
// seven values in this column order.
const char* kEventInsert =
    "INSERT INTO REVENT (EVT_ID, EVT_SBJT, EVT_ACTN, EVT_TIME, EVT_USER, EVT_OTHR, EVT_SRC) VALUES (?,?,?,?,?,?,?)";

void BM_Sqlite_Events_Raw(benchmark::State& state) {
    if (!sqliteTarget()) return state.SkipWithError("no SQLite repository");
    sqlite3* db = benchsupport::openRawSqlite(targets().file);
    if (!db) return state.SkipWithError("raw open failed");
    sqlite3_stmt *select = nullptr, *update = nullptr, *insert = nullptr;
    // Prepared once before timing starts and then reused through reset, so the raw side does not
    // pay for parsing the statements again with each event.
    sqlite3_prepare_v2(db, benchsupport::kRawIdSelect, -1, &select, nullptr);
    sqlite3_prepare_v2(db, benchsupport::kRawIdUpdate, -1, &update, nullptr);
    sqlite3_prepare_v2(db, kEventInsert, -1, &insert, nullptr);
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        for (int i = 0; i < kEvents; ++i) {
            // The id draw and the insert share one transaction that commits per event, which makes
            // the raw side pay for as many commits as the library side.
            sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
            int id = 0;
            // Relies on the REVENT counter row that the warm-up event in prepare has made.
            if (!benchsupport::drawRawId(select, update, "REVENT", &id))
                return state.SkipWithError("raw id select failed");
            sqlite3_bind_int(insert, 1, id);
            // SQLITE_STATIC tells SQLite not to copy the text. That holds here because string
            // literals outlive the statement.
            sqlite3_bind_text(insert, 2, "Rule:42", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, "modified", -1, SQLITE_STATIC);
            sqlite3_bind_double(insert, 4, 45000.5);
            sqlite3_bind_text(insert, 5, "user", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 6, "renamed", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 7, "bench", -1, SQLITE_STATIC);
            // An insert returns no rows, so a successful step gives SQLITE_DONE at once.
            if (sqlite3_step(insert) != SQLITE_DONE) return state.SkipWithError("raw insert failed");
            // Without the reset, the binds of the next event would be refused, since SQLite does
            // not accept new values on a statement that has been stepped.
            sqlite3_reset(insert);
            sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
        }
        fastest.stop();
    }
    fastest.report(state);
    // Statements go before the connection: sqlite3_close refuses to close while any of them is
    // unfinalized.
    sqlite3_finalize(select);
    sqlite3_finalize(update);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_Pg_Events_RawOdbc(benchmark::State& state) {
    if (!pgTarget()) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    RawOdbc raw(targets().pgConnection);
    if (!raw.ok) return state.SkipWithError("raw connect failed");
    // With autocommit on, the driver would commit the update and the insert separately. Off, they
    // stay in one transaction until SQLEndTran.
    SQLSetConnectAttr(raw.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    SQLHSTMT select, update, insert;
    SQLAllocHandle(SQL_HANDLE_STMT, raw.dbc, &select);
    SQLAllocHandle(SQL_HANDLE_STMT, raw.dbc, &update);
    SQLAllocHandle(SQL_HANDLE_STMT, raw.dbc, &insert);
    // Each statement is prepared once and executed per event; later executions pick up new values
    // from the bound variables.
    SQLPrepare(select, (SQLCHAR*)benchsupport::kRawIdSelect, SQL_NTS);
    SQLPrepare(update, (SQLCHAR*)benchsupport::kRawIdUpdate, SQL_NTS);
    SQLPrepare(insert, (SQLCHAR*)kEventInsert, SQL_NTS);
    char key[] = "REVENT", subject[] = "Rule:42", action[] = "modified", user[] = "user", other[] = "renamed",
         source[] = "bench";
    // ODBC reads bound buffers and their length variables at SQLExecute, not at bind time, so all
    // of them must stay alive and in place until the last execution. SQL_NTS means the text ends
    // at its terminator.
    SQLLEN keyLen = SQL_NTS, subjectLen = SQL_NTS, actionLen = SQL_NTS, userLen = SQL_NTS, otherLen = SQL_NTS,
           sourceLen = SQL_NTS, intLen = sizeof(SQLBIGINT), realLen = sizeof(double);
    // The two variables link the statements: the select's result goes into current, and next is
    // read by both the update and the insert.
    SQLBIGINT current = 0, next = 0;
    double when = 45000.5;
    SQLBindParameter(select, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, key, 0, &keyLen);
    SQLBindParameter(update, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &next, 0, &intLen);
    SQLBindParameter(update, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, key, 0, &keyLen);
    // The update receives the new value, the key and the value just read, in this order.
    SQLBindParameter(update, 3, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &current, 0, &intLen);
    // Bound to the same variable as the first parameter of the update, so the stored counter and
    // the id of the event cannot differ.
    SQLBindParameter(insert, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &next, 0, &intLen);
    SQLBindParameter(insert, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, subject, 0, &subjectLen);
    SQLBindParameter(insert, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, action, 0, &actionLen);
    SQLBindParameter(insert, 4, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &when, 0, &realLen);
    SQLBindParameter(insert, 5, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, user, 0, &userLen);
    SQLBindParameter(insert, 6, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, other, 0, &otherLen);
    SQLBindParameter(insert, 7, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, source, 0, &sourceLen);
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        for (int i = 0; i < kEvents; ++i) {
            SQLLEN ind = 0;
            if (!SQL_SUCCEEDED(SQLExecute(select)) || !SQL_SUCCEEDED(SQLFetch(select))) {
                state.SkipWithError("raw select failed");
                break;
            }
            SQLGetData(select, 1, SQL_C_SBIGINT, &current, sizeof current, &ind);
            // The select cannot be executed again for the next event while its cursor is open.
            SQLCloseCursor(select);
            // If the counter holds 41, the update stores 42 and the event is inserted with id 42.
            next = current + 1;
            if (!SQL_SUCCEEDED(SQLExecute(update)) || !SQL_SUCCEEDED(SQLExecute(insert))) {
                state.SkipWithError("raw write failed");
                break;
            }
            // Commits the update and the insert together; the next SQLExecute opens a new
            // transaction implicitly.
            SQLEndTran(SQL_HANDLE_DBC, raw.dbc, SQL_COMMIT);
        }
        fastest.stop();
    }
    fastest.report(state);
    SQLFreeHandle(SQL_HANDLE_STMT, insert);
    SQLFreeHandle(SQL_HANDLE_STMT, update);
    SQLFreeHandle(SQL_HANDLE_STMT, select);
    // Puts the connection back into autocommit, the ODBC default.
    SQLSetConnectAttr(raw.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_Pg_Events_RawPq(benchmark::State& state) {
    if (!pgTarget()) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    benchsupport::RawPq pq(targets().pgConnection);
    if (!pq.ok()) return state.SkipWithError(pq.error());
    // libpq expects $1, $2 and so on, so the shared insert text is converted once, outside the
    // timed loop.
    const std::string insert = benchsupport::numberedMarkers(kEventInsert);
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        for (int i = 0; i < kEvents; ++i) {
            // Declared inside the loop so that each event starts with an empty result and cannot
            // pick up the id of the one before.
            std::vector<std::vector<std::string>> drawn;
            // The chain stops at the first failure, and its order matters: drawn is tested for
            // emptiness before drawn[0][0] is read. The UPDATE raises and returns the counter in
            // one round trip, for example 41 becomes 42 and "42" comes back. Values travel as
            // text, so the id goes into the insert without conversion.
            if (!pq.exec("BEGIN") ||
                !pq.run("event_id", "UPDATE UCURID SET NI_VAL = NI_VAL + 1 WHERE NI_KEY = $1 RETURNING NI_VAL",
                        {"REVENT"}, &drawn) ||
                drawn.empty() ||
                !pq.run("event_insert", insert,
                        {drawn[0][0].c_str(), "Rule:42", "modified", "45000.5", "user", "renamed", "bench"}) ||
                !pq.exec("COMMIT"))
                return state.SkipWithError(pq.error());
        }
        fastest.stop();
    }
    fastest.report(state);
    state.SetItemsProcessed(state.iterations() * kEvents);
}

BENCHMARK(BM_Sqlite_ItemsInFolder_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_ItemsInFolder_Raw)->Unit(benchmark::kMillisecond);
// Each event commits (a file sync on SQLite): a few iterations a repetition.
BENCHMARK(BM_Sqlite_Events_Library)->Unit(benchmark::kMillisecond)->Iterations(3);
// Fixed to the same three iterations as the library case, that is 3,000 commits a repetition on
// either side.
BENCHMARK(BM_Sqlite_Events_Raw)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Pg_Events_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_Events_RawPq)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_Events_RawOdbc)->Unit(benchmark::kMillisecond);

}  // namespace

// What fixes the statements of both sides.
const char* const kCallNote =
    "a call pair: each event commits on its own, as the call promises; both sides commit per event";

int main(int argc, char** argv) {
    // Set before the run, because the cases open their repositories only when they first ask for a
    // target.
    kvbGetConfigOptions()->setValue("BASE/QUELDARO", KvbDatavar("true"));
    // Each entry names a library case, the raw case it is divided by and the goal for the ratio.
    // The PostgreSQL library case appears twice: against libpq with a goal, and against ODBC for
    // information only.
    benchsupport::runAndPrintRatios(
        &argc, argv,
        "Ratios, metadata data access object against the raw library in this run:",
        {{"BM_Sqlite_ItemsInFolder_Library", "BM_Sqlite_ItemsInFolder_Raw", benchsupport::goal::kItemsInFolder},
         {"BM_Sqlite_Events_Library", "BM_Sqlite_Events_Raw", benchsupport::goal::kEvents, kCallNote},
         {"BM_Pg_Events_Library", "BM_Pg_Events_RawPq", benchsupport::goal::kEvents, kCallNote},
         {"BM_Pg_Events_Library", "BM_Pg_Events_RawOdbc", benchsupport::kNoTarget,
          "raw ODBC: the select, update and insert of the library's draw, one call each"}},
        {34, 28}, benchsupport::kRepetitions, benchsupport::Sides::Interleaved);
    // Lets go of the repositories while main is still running instead of leaving them to the
    // destruction of static objects after it.
    targets().release();
    return 0;
}
