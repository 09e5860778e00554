// Re-analysing the lineage of a task whose lineage is recorded and unchanged:
// a task of 200 rules, each with a "tablewrite" event document naming a table
// of one data source, on a SQLite file repository opened directly. The
// library's side is analyzeObject through the impact analysis service. The
// raw side does the same reads with sqlite3 statements prepared once: the
// task's rules, each rule's row and events, the parse of each document
// (pugixml), one lookup in IMPRCS for each resource found (rule, database,
// table; a database many tables name is looked up once) and the read of the
// task's IMPDEP rows that shows nothing changed.
// Neither side opens a transaction, as nothing is written, and on both each
// statement ends before the next one begins, so that each takes SQLite's
// shared lock on its own.
// The pair runs again on a PostgreSQL repository against raw ODBC
// (psqlODBC) doing the same reads, when the server of tools/run_tests.sh
// --bench is there.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <pugixml.hpp>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench_goals.h"
#include "bench_odbc.h"
#include "bench_owned.h"
#include "bench_sqlite.h"
#include "bench_support.h"
#include "dac_test_support.h"
#include "kvbase/kvb_config.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/monitor_repository_data_access.h"
#include "reposadmin/repository.h"
#include "reposadmin/repository_admin.h"
#include "reposadmin/repos_data_access.h"
#include "reposadmin/repository_impact_analysis.h"
#include "services/lineage/repimpact.h"

namespace {

namespace fs = std::filesystem;
using benchsupport::Fastest;

// The count of rules fill creates and the items counted for an iteration. The title printed by
// main spells the 200 out by hand, so a new value here has to be carried there too.
constexpr int kRules = 200;
// This goes into the library calls and into the rule identities the raw sides build. Both must use
// the same text, or the raw lookups find nothing and the set comparison fails.
constexpr const char* kRepositoryIdentity = "BENCH";

using benchsupport::Owned;

// The folder is made on the first call and later calls give the same path. main makes that first
// call while setting options and the last one when it deletes the folder.
const fs::path& workDir() {
    static const fs::path dir = benchsupport::makeWorkDir("analysis_bench");
    return dir;
}

// Everything one repository needs for its pair of benchmarks. Members are destroyed in reverse
// order of declaration, from the task back to the database, so a new member that uses another one
// belongs below it.
struct Setup {
    std::unique_ptr<dactest::DacPgTestDatabase> pg;  // before what lives in it
    // The plain connection string, without the KVXTYPE part the library is given, because raw ODBC
    // connects with it. It stays empty for the SQLite repository.
    KvbString pgConnection;
    Owned<RepositoryAdmin> admin;
    Owned<Repository> repository;
    Owned<RepositoryImpactAnalysis> service;
    Owned<KvResource> task;
    int taskId = -1;
    // Path of the SQLite file, which the raw side opens on a connection of its own. It stays empty
    // for PostgreSQL.
    std::string file;

    // The name of a dictionary table as this repository spells it.
    std::string table(const char* key) const {
        // getBackend is called on the implementation class and not on the interface the service is
        // held by, so this relies on createImpactAnalysis giving an object of that class. The raw
        // ODBC statements take their table names from here, while the raw SQLite ones write the
        // bare names.
        ReposDataAccess* backend = dynamic_cast<RepositoryImpactAnalysisImpl*>(service.get())->getBackend();
        return backend->getTableName(key, true, -1).str();
    }
};

// Only the table name depends on i: 7 gives table t7 of catalog shop and schema dbo. The 200
// documents therefore name one database and 200 different tables, which together with the 200
// rules makes 401 resources for the task.
std::string tableWrite(int i) {
    return "<tablewrite><connect>DSN=sales;UID=loader</connect><catalog>shop</catalog><schema>dbo</schema>"
           "<table>t" +
           std::to_string(i) + "</table></tablewrite>";
}

// The task with its rules and events on the repository out holds open, and
// its lineage recorded once; false when any step failed.
bool fill(Setup* out) {
    {
        Owned<CommonRepositoryDataAccess> common(out->repository->createCommonDataAccess());
        Owned<MonitorRepositoryDataAccess> monitor(out->repository->createMonitorDataAccess());
        // One transaction for the set-up, so that it does not wait on a
        // sync of the file for every row.
        if (!common || !monitor || !common->beginTransaction(false, nullptr) ||
            !monitor->createTask("nightly", "NIGHTLY", "bench", 0, "", "", &out->taskId))
            return false;
        // Rule i is called "rule i" and carries "UUID-i", so no two rules share an identity. Each
        // is put on the task with one event, which is why the raw event query later yields one
        // document a rule.
        for (int i = 0; i < kRules; ++i) {
            const std::string name = "rule " + std::to_string(i);
            const int rule = common->addRule(KvbString(name), "T", "x > 0", "", "", "bench",
                                             KvbString("UUID-" + std::to_string(i)), 0, "", "");
            // An id of 0 or less counts as a failed addRule. The || chain stops at the first
            // failure, so no event is added for a rule that did not get onto the task.
            if (rule <= 0 || !monitor->addRuleToTask(out->taskId, rule) ||
                !monitor->addRuleEvent(out->taskId, rule, 1, "EV", KvbString(tableWrite(i))))
                return false;
        }
        // The service is created once the task, rules and events are written, and it is kept in
        // Setup so that the timed loops reuse it.
        out->service.reset(out->repository->createImpactAnalysis());
        if (!out->service) return false;
        const KvbString id(std::to_string(out->taskId));
        // The task's resource is fetched once and kept. The library loops pass it to analyzeObject
        // and the raw sides take its id, so fetching it is no part of either measurement.
        out->task.reset(out->service->getObjectResource(kRepositoryIdentity, "Task", "nightly", id, ""));
        // This first analysis records the lineage that the timed ones then find unchanged. It has
        // to come before endTransaction, which commits it together with the rules; the raw sides
        // read through other connections and see committed rows alone. When the analysis fails, &&
        // keeps the commit from running.
        return out->task && out->service->analyzeObject(out->task.get(), kRepositoryIdentity, "Task", id, "") &&
               common->endTransaction(true);
    }
}

// The SQLite file repository, set up once; null when any step failed.
Setup* setup() {
    // The initializer of a static runs once, so the first benchmark to ask pays for the set-up,
    // outside its timed loop. A failure is remembered as null, and later callers get that null
    // without another attempt.
    static std::unique_ptr<Setup> s = []() -> std::unique_ptr<Setup> {
        auto out = std::make_unique<Setup>();
        out->file = (workDir() / "lineage.db").string();
        out->admin.reset(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
        if (!out->admin || !out->admin->createFileRepository(KvbString(out->file))) return nullptr;
        out->repository.reset(out->admin->openFileRepository(KvbString(out->file), true));
        if (!out->repository || !fill(out.get())) return nullptr;
        return out;
    }();
    return s.get();
}

// Held at namespace level, unlike the SQLite set-up, so that main can destroy it at a chosen point
// before it returns.
std::unique_ptr<Setup> gPg;
// Tells a failed attempt from one not made yet, as gPg is null in both cases.
bool gPgTried = false;

// The PostgreSQL repository, likewise; null without a server.
Setup* pgSetup() {
    if (gPgTried) return gPg.get();
    // Set before the work starts, so that any early return below counts as the one attempt and the
    // second PostgreSQL benchmark is skipped at once.
    gPgTried = true;
    auto out = std::make_unique<Setup>();
    out->pg = std::make_unique<dactest::DacPgTestDatabase>();
    // With no server this returns null without a message, and the callers turn the null into a
    // skipped benchmark, so the SQLite pair still gives its figures.
    if (!out->pg->ok()) return nullptr;
    out->pgConnection = out->pg->connectionString();
    // The KVXTYPE part is added to a copy for the library's calls; pgConnection itself must stay
    // as it is for the raw ODBC connection.
    const KvbString connection = out->pgConnection + KvbString("KVXTYPE=ODBC;");
    out->admin.reset(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
    if (!out->admin || !out->admin->createRepository(connection, "")) return nullptr;
    out->repository.reset(out->admin->openRepository(connection, "", true));
    if (!out->repository || !fill(out.get())) {
        std::fprintf(stderr, "PostgreSQL set-up failed\n");
        return nullptr;
    }
    // The set-up is handed to gPg once every step has succeeded. On the earlier returns the local
    // pointer destroys whatever had been built so far.
    gPg = std::move(out);
    return gPg.get();
}

// Shared by the SQLite and the PostgreSQL benchmark, so that both time the same call. The id is
// turned into text before the loop and stays out of the measurement.
void libraryReanalyze(benchmark::State& state, Setup* s) {
    const KvbString id(std::to_string(s->taskId));
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        // The lineage was recorded by fill and nothing changes it between iterations, so each pass
        // meets the same state. SkipWithError does not leave a range-based loop by itself, hence
        // the return.
        if (!s->service->analyzeObject(s->task.get(), kRepositoryIdentity, "Task", id, ""))
            return state.SkipWithError("analysis failed");
        fastest.stop();
    }
    fastest.report(state);
    // An iteration counts as 200 items, so the rate reads as rules per second; 10 iterations
    // report 2,000 items. The raw sides count in the same way.
    state.SetItemsProcessed(state.iterations() * kRules);
}

void BM_Reanalyze_Library(benchmark::State& state) {
    Setup* s = setup();
    if (s == nullptr) return state.SkipWithError("set-up failed");
    libraryReanalyze(state, s);
}

void BM_Pg_Reanalyze_Library(benchmark::State& state) {
    Setup* s = pgSetup();
    if (s == nullptr) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    libraryReanalyze(state, s);
}

// Finalizes its statement when the scope is left, on early returns as well. sqlite3_finalize
// accepts null, so a member that was never prepared does no harm.
struct Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

// SQL NULL becomes an empty string. The text is copied because SQLite's pointer lasts only until
// the statement moves on, and the byte count is asked for after the text so that it measures the
// same UTF-8 form.
std::string columnText(sqlite3_stmt* stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text == nullptr ? std::string() : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// The stored id of (type, identity), looked up once per identity; -1 when
// there is none.
long long lookup(sqlite3_stmt* find, std::map<std::string, long long>& seen, const std::string& type,
                 const std::string& identity) {
    // The map is keyed by identity alone, without the type. That works because the identities
    // built here carry their kind: "database|", "table|" or "BENCH|Rule|" at the front.
    if (const auto known = seen.find(identity); known != seen.end()) return known->second;
    sqlite3_bind_text(find, 1, identity.c_str(), static_cast<int>(identity.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(find, 2, type.c_str(), static_cast<int>(type.size()), SQLITE_TRANSIENT);
    long long id = -1;
    // On a miss the id stays -1 and is remembered like any other, so it is not queried again. It
    // then lands in the caller's found set and makes the comparison with the recorded set fail.
    if (sqlite3_step(find) == SQLITE_ROW) {
        id = sqlite3_column_int64(find, 0);
        benchsupport::readRawRow(find, 5);
    }
    sqlite3_reset(find);
    seen.emplace(identity, id);
    return id;
}

// One pass runs 803 statements: 1 for the task's rules, 200 for the rule rows, 200 for the events,
// 401 lookups and 1 for the recorded dependencies. Statements are prepared before the loop, so the
// passes pay for binding, stepping and reading.
void BM_Reanalyze_Raw(benchmark::State& state) {
    Setup* s = setup();
    if (s == nullptr) return state.SkipWithError("set-up failed");
    sqlite3* db = benchsupport::openRawSqlite(s->file);
    if (db == nullptr) return state.SkipWithError("raw open failed");
    Statement rules, rule, events, find, current;
    // The && chain stops at the first statement that fails to prepare, and the statements after it
    // keep their null pointers.
    const bool prepared =
        sqlite3_prepare_v2(db, "SELECT JB_ID, RU_ID, DIM_ID, THR_ID, WGHT FROM JBRUME WHERE JB_ID=?", -1,
                           &rules.stmt, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT RU_UUID,RU_ID,RU_DESC FROM RULE WHERE RU_ID=?", -1, &rule.stmt, nullptr) ==
            SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT EV_CODE, EV_DATA FROM RULEVT WHERE JB_ID=? AND RU_ID=?", -1, &events.stmt,
                           nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db,
                           "SELECT RCS_ID, RCS_NM, RCS_IDTY, RCS_TYPE, RCS_ADAT FROM IMPRCS WHERE RCS_IDTY=? AND "
                           "RCS_TYPE=?",
                           -1, &find.stmt, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT RCS_ID FROM IMPDEP WHERE RCS_USED=?", -1, &current.stmt, nullptr) ==
            SQLITE_OK;
    if (!prepared) {
        sqlite3_close(db);
        return state.SkipWithError("raw prepare failed");
    }
    // The task's own resource id, turned from text into a number once. It is not the task id:
    // JBRUME and RULEVT are searched by taskId, IMPDEP by this one.
    const long long taskResource = std::stoll(s->task->getId().str());
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        std::vector<long long> ruleIds;
        sqlite3_bind_int(rules.stmt, 1, s->taskId);
        while (sqlite3_step(rules.stmt) == SQLITE_ROW) {
            benchsupport::readRawRow(rules.stmt, 5);
            // SQLite counts result columns from 0 and parameters from 1, so column 1 is RU_ID, the
            // second name in the select.
            ruleIds.push_back(sqlite3_column_int64(rules.stmt, 1));
        }
        sqlite3_reset(rules.stmt);
        std::set<long long> found;
        // Made anew in each iteration, so that every pass pays for its 401 lookups. Kept across
        // iterations, it would answer all of them from memory after the first pass.
        std::map<std::string, long long> seen;
        // Each statement is reset before the next runs, as the library
        // releases a cursor before its next statement: a statement still
        // open would keep SQLite's shared lock for the lookups after it,
        // which then would not take the lock each on their own.
        for (long long ruleId : ruleIds) {
            sqlite3_bind_int64(rule.stmt, 1, ruleId);
            // Identities are gathered while the cursor is open and looked up after the reset, so
            // that no lookup runs inside an open rule statement.
            std::vector<std::string> identities;
            while (sqlite3_step(rule.stmt) == SQLITE_ROW) {
                // The text must equal the stored identity byte for byte. A row with RU_ID 7 and
                // RU_UUID "UUID-6" gives "BENCH|Rule|7|UUID-6"; the number is column 1 and the
                // UUID column 0.
                identities.push_back(std::string(kRepositoryIdentity) + "|Rule|" + columnText(rule.stmt, 1) + "|" +
                                     columnText(rule.stmt, 0));
                // The description is not needed for the identity. DoNotOptimize keeps the compiler
                // from dropping the read, which is part of the work being compared.
                benchmark::DoNotOptimize(columnText(rule.stmt, 2));
            }
            sqlite3_reset(rule.stmt);
            for (const std::string& identity : identities) found.insert(lookup(find.stmt, seen, "Rule", identity));
        }
        for (long long ruleId : ruleIds) {
            sqlite3_bind_int(events.stmt, 1, s->taskId);
            sqlite3_bind_int64(events.stmt, 2, ruleId);
            std::vector<std::string> documents;
            while (sqlite3_step(events.stmt) == SQLITE_ROW) {
                benchmark::DoNotOptimize(columnText(events.stmt, 0));
                documents.push_back(columnText(events.stmt, 1));
            }
            sqlite3_reset(events.stmt);
            for (const std::string& document : documents) {
                pugi::xml_document dom;
                // The parse result converts to false for a document that is not well formed, and
                // such a document adds nothing to the set. The size is passed along, so the buffer
                // needs no terminator.
                if (!dom.load_buffer(document.data(), document.size())) continue;
                const pugi::xml_node root = dom.document_element();
                // child_value gives an empty string, never null, for a missing child, so building
                // the std::string is always defined. The value is kept because both identities
                // below contain it.
                const std::string connect = root.child_value("connect");
                // All 200 documents give "database|ODBC|DSN=sales;UID=loader" here. The first one
                // runs the query and the other 199 are answered from seen.
                found.insert(lookup(find.stmt, seen, "Database", "database|ODBC|" + connect));
                // For table t7 the identity is "table|ODBC|DSN=sales;UID=loader|shop|dbo|t7". The
                // order of the parts matters, as the lookup compares the whole string.
                found.insert(lookup(find.stmt, seen, "Table",
                                    "table|ODBC|" + connect + "|" + root.child_value("catalog") + "|" +
                                        root.child_value("schema") + "|" + root.child_value("table")));
            }
        }
        // In IMPDEP the column RCS_USED holds the user and RCS_ID the resource it uses, so this
        // reads what the task depends on.
        std::set<long long> recorded;
        sqlite3_bind_int64(current.stmt, 1, taskResource);
        while (sqlite3_step(current.stmt) == SQLITE_ROW) recorded.insert(sqlite3_column_int64(current.stmt, 0));
        sqlite3_reset(current.stmt);
        // Comparing the sets is the raw form of finding nothing changed, and it also proves that
        // the raw side reached the same resources as the library. Both should hold 401 ids; the
        // database counts once, however many documents name it.
        if (recorded != found) {
            state.SkipWithError("the raw side does not find the recorded set");
            break;
        }
        fastest.stop();
    }
    fastest.report(state);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRules);
}

// ---- raw ODBC

long long odbcInt(SQLHSTMT stmt, SQLUSMALLINT column) {
    // A NULL comes back as 0. ODBC counts columns from 1, unlike the SQLite calls above.
    SQLBIGINT value = 0;
    SQLLEN ind = 0;
    SQLGetData(stmt, column, SQL_C_SBIGINT, &value, sizeof value, &ind);
    return ind == SQL_NULL_DATA ? 0 : value;
}

// A text column read whole, however long.
std::string odbcText(SQLHSTMT stmt, SQLUSMALLINT column) {
    std::string out;
    char buffer[1024];
    SQLLEN ind = 0;
    SQLRETURN rc;
    // Each call yields the next piece, at most 1,023 bytes and a terminator. A text of 2,500 bytes
    // arrives as 1,023, 1,023 and 454.
    while ((rc = SQLGetData(stmt, column, SQL_C_CHAR, buffer, sizeof buffer, &ind)) != SQL_NO_DATA &&
           SQL_SUCCEEDED(rc)) {
        if (ind == SQL_NULL_DATA) break;
        // ind tells how much was left before this call, not how much was copied. For 2,500 bytes
        // it reads 2500, 1477 and 454; the first two exceed the buffer and count as 1,023.
        // SQL_NO_TOTAL means the driver cannot tell the length, and the buffer is then full.
        const std::size_t got = ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buffer)
                                    ? sizeof buffer - 1
                                    : static_cast<std::size_t>(ind);
        out.append(buffer, got);
        // Plain SQL_SUCCESS marks the last piece, while a cut one answers SQL_SUCCESS_WITH_INFO.
        // Stopping here saves the extra call that would answer SQL_NO_DATA.
        if (rc == SQL_SUCCESS) break;
    }
    return out;
}

// The stored id of (type, identity) through find, looked up once per
// identity; -1 when there is none.
long long odbcLookup(benchsupport::PreparedOdbc& find, std::map<std::string, long long>& seen, const std::string& type,
                     const std::string& identity) {
    if (const auto known = seen.find(identity); known != seen.end()) return known->second;
    // SQLBindParameter stores addresses and SQLExecute reads through them, so the lengths and both
    // strings must live until the execute below. The parameters are bound again in each call
    // because the strings sit elsewhere each time.
    SQLLEN identityLen = static_cast<SQLLEN>(identity.size()), typeLen = static_cast<SQLLEN>(type.size());
    SQLBindParameter(find.handle, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0,
                     const_cast<char*>(identity.c_str()), 0, &identityLen);
    SQLBindParameter(find.handle, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, const_cast<char*>(type.c_str()),
                     0, &typeLen);
    long long id = -1;
    if (SQL_SUCCEEDED(SQLExecute(find.handle)) && SQL_SUCCEEDED(SQLFetch(find.handle))) {
        id = odbcInt(find.handle, 1);
        // Columns are fetched in rising order, 1 to 5, since a driver need not support going back
        // with SQLGetData.
        for (SQLUSMALLINT column = 2; column <= 4; ++column) benchmark::DoNotOptimize(odbcText(find.handle, column));
        double date = 0;
        SQLLEN ind = 0;
        SQLGetData(find.handle, 5, SQL_C_DOUBLE, &date, sizeof date, &ind);
        benchmark::DoNotOptimize(date);
    }
    // Closed on a miss too, as the statement cannot be executed again while its cursor is open.
    SQLCloseCursor(find.handle);
    seen.emplace(identity, id);
    return id;
}

void BM_Pg_Reanalyze_RawOdbc(benchmark::State& state) {
    Setup* s = pgSetup();
    if (s == nullptr) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    benchsupport::RawOdbc raw(s->pgConnection);
    if (!raw.ok) return state.SkipWithError("raw connect failed");
    benchsupport::PreparedOdbc rules(raw.dbc, "SELECT JB_ID, RU_ID, DIM_ID, THR_ID, WGHT FROM " + s->table("JBRUME") + " WHERE JB_ID=?");
    benchsupport::PreparedOdbc rule(raw.dbc, "SELECT RU_UUID,RU_ID,RU_DESC FROM " + s->table("RULE") + " WHERE RU_ID=?");
    benchsupport::PreparedOdbc events(raw.dbc,
                         "SELECT EV_CODE, EV_DATA FROM " + s->table("RULEVT") + " WHERE JB_ID=? AND RU_ID=?");
    benchsupport::PreparedOdbc find(raw.dbc, "SELECT RCS_ID, RCS_NM, RCS_IDTY, RCS_TYPE, RCS_ADAT FROM " + s->table("IMPRCS") +
                                    " WHERE RCS_IDTY=? AND RCS_TYPE=?");
    benchsupport::PreparedOdbc current(raw.dbc, "SELECT RCS_ID FROM " + s->table("IMPDEP") + " WHERE RCS_USED=?");
    if (!rules.ok || !rule.ok || !events.ok || !find.ok || !current.ok)
        return state.SkipWithError("raw prepare failed");
    // The parameters are bound to these variables by address, once. Assigning ruleId in the loops
    // is therefore enough to choose the rule for the next execution of both rule and events.
    SQLBIGINT taskId = s->taskId, ruleId = 0, taskResource = std::stoll(s->task->getId().str());
    SQLLEN intLen = sizeof(SQLBIGINT);
    SQLBindParameter(rules.handle, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &taskId, 0, &intLen);
    SQLBindParameter(rule.handle, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &ruleId, 0, &intLen);
    SQLBindParameter(events.handle, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &taskId, 0, &intLen);
    SQLBindParameter(events.handle, 2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &ruleId, 0, &intLen);
    SQLBindParameter(current.handle, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &taskResource, 0,
                     &intLen);
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        std::vector<long long> ruleIds;
        if (!SQL_SUCCEEDED(SQLExecute(rules.handle))) return state.SkipWithError("raw read failed");
        while (SQL_SUCCEEDED(SQLFetch(rules.handle))) {
            for (SQLUSMALLINT column = 1; column <= 4; ++column) {
                const long long value = odbcInt(rules.handle, column);
                // RU_ID is column 2 here and column 1 on the SQLite side, because the two
                // interfaces start counting at different numbers.
                if (column == 2) ruleIds.push_back(value);
            }
            double weight = 0;
            SQLLEN ind = 0;
            SQLGetData(rules.handle, 5, SQL_C_DOUBLE, &weight, sizeof weight, &ind);
            benchmark::DoNotOptimize(weight);
        }
        SQLCloseCursor(rules.handle);
        std::set<long long> found;
        std::map<std::string, long long> seen;
        for (long long id : ruleIds) {
            ruleId = id;
            if (!SQL_SUCCEEDED(SQLExecute(rule.handle))) return state.SkipWithError("raw read failed");
            std::vector<std::string> identities;
            while (SQL_SUCCEEDED(SQLFetch(rule.handle))) {
                // The UUID is read first because it is column 1 of the select, though it stands
                // last in the identity.
                const std::string uuid = odbcText(rule.handle, 1);
                const std::string number = std::to_string(odbcInt(rule.handle, 2));
                benchmark::DoNotOptimize(odbcText(rule.handle, 3));
                identities.push_back(std::string(kRepositoryIdentity) + "|Rule|" + number + "|" + uuid);
            }
            SQLCloseCursor(rule.handle);
            for (const std::string& identity : identities) found.insert(odbcLookup(find, seen, "Rule", identity));
        }
        for (long long id : ruleIds) {
            ruleId = id;
            if (!SQL_SUCCEEDED(SQLExecute(events.handle))) return state.SkipWithError("raw read failed");
            std::vector<std::string> documents;
            while (SQL_SUCCEEDED(SQLFetch(events.handle))) {
                benchmark::DoNotOptimize(odbcText(events.handle, 1));
                documents.push_back(odbcText(events.handle, 2));
            }
            SQLCloseCursor(events.handle);
            for (const std::string& document : documents) {
                pugi::xml_document dom;
                if (!dom.load_buffer(document.data(), document.size())) continue;
                const pugi::xml_node root = dom.document_element();
                const std::string connect = root.child_value("connect");
                found.insert(odbcLookup(find, seen, "Database", "database|ODBC|" + connect));
                found.insert(odbcLookup(find, seen, "Table",
                                        "table|ODBC|" + connect + "|" + root.child_value("catalog") + "|" +
                                            root.child_value("schema") + "|" + root.child_value("table")));
            }
        }
        std::set<long long> recorded;
        if (!SQL_SUCCEEDED(SQLExecute(current.handle))) return state.SkipWithError("raw read failed");
        while (SQL_SUCCEEDED(SQLFetch(current.handle))) recorded.insert(odbcInt(current.handle, 1));
        SQLCloseCursor(current.handle);
        if (recorded != found) {
            state.SkipWithError("the raw side does not find the recorded set");
            break;
        }
        fastest.stop();
    }
    fastest.report(state);
    state.SetItemsProcessed(state.iterations() * kRules);
}

// main pairs the benchmarks by these names as strings, so a renamed function must be renamed there
// as well.
BENCHMARK(BM_Reanalyze_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reanalyze_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_Reanalyze_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_Reanalyze_RawOdbc)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The options are set before any benchmark runs. The repositories are opened lazily from
    // inside the benchmarks, so both kinds come up with these values.
    kvbGetConfigOptions()->setValue("REPOS/FORCE_FILE_BASED", KvbDatavar("true"));
    // The path lies inside the work folder, so whatever is written there goes when main deletes
    // the folder.
    kvbGetConfigOptions()->setValue("REPOS/TABLE_LIST_PATH", KvbDatavar(KvbString((workDir() / "sets").string())));
    kvbGetConfigOptions()->setValue("LOG/LEVEL", KvbDatavar("6"));
    benchsupport::runAndPrintRatios(
        &argc, argv, "Ratios, re-analysing an unchanged task of 200 rules, library against raw sqlite3 / raw ODBC:",
        {{"BM_Reanalyze_Library", "BM_Reanalyze_Raw", benchsupport::goal::kReanalyzeTask},
         {"BM_Pg_Reanalyze_Library", "BM_Pg_Reanalyze_RawOdbc", benchsupport::goal::kReanalyzeTask}},
        {24, 24});
    // Closes the PostgreSQL repository and drops its database holder here, and not during the
    // destruction of statics after main.
    gPg.reset();
    std::error_code ignored;
    fs::remove_all(workDir(), ignored);
    return 0;
}
