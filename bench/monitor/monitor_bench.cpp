// The monitoring and exploration objects against the raw libraries doing the
// same work in the same run, with the ratios printed at the end:
//  - getReportGroupResults over 50,000 executions of a ten-rule task (500,000
//    rows, every value read) against raw sqlite3 stepping the same join, and
//    on PostgreSQL against raw ODBC fetching it;
//  - 10,000 addField and addProjectField pairs in one caller transaction
//    against raw sqlite3 drawing the same ids from UCURID and inserting the
//    same rows.
// The PostgreSQL case needs the server of tools/run_tests.sh --bench.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "access/rda_impl.h"
#include "bench_odbc.h"
#include "bench_sqlite.h"
#include "bench_goals.h"
#include "bench_support.h"
#include "bench_targets.h"
#include "dac_test_support.h"
#include "domain/explorer_rdaimpl.h"
#include "domain/monitor_rdaimpl.h"
#include "kvbase/kvb_config.h"
#include "kvbase/kvb_format.h"
#include "reposadmin/backend_kind.h"
#include "reposadmin/table_create_options.h"

namespace {

using benchsupport::RawOdbc;

constexpr int kExecutions = 50000;
constexpr int kRules = 10;
constexpr int kGroup = 2;
constexpr int kFields = 10000;
// The seeded dates run from 40000.5 + 0.1 = 40000.6 to 40000.5 + 5,000 = 45000.5, so this window,
// open at both ends, takes in every execution.
constexpr double kFrom = 40000.0;
constexpr double kTo = 50000.0;

using benchsupport::RdaPtr;

// Both objects are built on the same backend and released in the destructor body, before the
// backend member is destroyed. Null tests cover a target whose prepare failed early.
struct Target {
    RdaPtr backend;
    MonitorRDAImpl* monitor = nullptr;
    ExplorerRDAImpl* explorer = nullptr;
    ~Target() {
        if (monitor) monitor->release();
        if (explorer) explorer->release();
    }
};

using Targets = benchsupport::BenchTargets<Target>;

Targets& targets() {
    static Targets t;
    return t;
}

// One task with ten rules, 50,000 executions of it in the group and one
// trigger row per execution; the rows are made by the database itself.
bool prepare(Target& target, bool postgres) {
    ReposDataAccess* b = target.backend.get();
    TableCreateOptions options;
    options.createTables = true;
    if (!b->createTables(options)) return false;
    target.monitor = new MonitorRDAImpl(b);
    target.explorer = new ExplorerRDAImpl(b);
    int task = 0;
    // The id returned in task ties the rest together: it is used for the rule links and written
    // into every execution row.
    if (!target.monitor->createTask("bench task", "BENCH", "bench", 0, "comment", "display", &task))
        return false;
    const KvbString rule = b->getTableName("RULE", true, -1);
    for (int r = 1; r <= kRules; ++r) {
        const KvbDatavar id(r), name(KvbString("rule " + std::to_string(r)));
        if (!b->paramExec(
                kvbStringFormat(
                    "INSERT INTO %S (RU_ID, RU_DESC, RU_COMM, RU_DISP) VALUES (?,?,'c','d')", rule),
                nullptr, 2, &id, &name))
            return false;
        // Gives the rules varied but repeatable values: the third argument cycles through 2, 3, 1
        // and the last runs from 0.5 to 5.0. Rule 4, for example, gets 2 and 2.0.
        if (!target.monitor->addTaskRule(task, r, 1 + r % 3, 1, KvbReal(0.5 * r))) return false;
    }
    // Both backends supply a row source s with a column x from 1 to 50,000, so the two inserts
    // below can share one text. PostgreSQL has generate_series for it; SQLite uses the recursive
    // query in with.
    const std::string series =
        postgres ? "generate_series(1, " + std::to_string(kExecutions) + ") AS s(x)" : "s";
    // Starts at 1 and adds a row while x is below the limit; the last step turns 49,999 into
    // 50,000 and the recursion ends.
    const std::string with =
        postgres ? ""
                 : "WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s WHERE x < " +
                       std::to_string(kExecutions) + ") ";
    // x serves as the execution id and also spreads the dates a tenth of a day apart. The row
    // count of 100 matters too, since the report query drops executions with -1.
    const std::string executions = with + "INSERT INTO " + b->getTableName("EXEC", true, -1).str() +
                                   " (EX_ID, JB_ID, EX_DATE, EX_NROWS, GRP_ID) SELECT x, " +
                                   std::to_string(task) + ", 40000.5 + x * 0.1, 100, " +
                                   std::to_string(kGroup) + " FROM " + series;
    // One trigger row per execution, with the rule going round: x = 7 gives rule 8 and x = 10
    // gives rule 1. In the report, one of the ten rows of an execution therefore has a trigger
    // count and the other nine have NULL.
    const std::string triggers = with + "INSERT INTO " + b->getTableName("TRIG", true, -1).str() +
                                 " (EX_ID, RU_ID, TR_CNT) SELECT x, 1 + x % " +
                                 std::to_string(kRules) + ", 3 FROM " + series;
    return b->paramExec(KvbString(executions), nullptr, 0) &&
           b->paramExec(KvbString(triggers), nullptr, 0);
}

// A file of its own, which the raw cases open a second time through targets().file.
Target* sqliteTarget() { return targets().sqliteTarget("monitor.db", prepare); }

Target* pgTarget() { return targets().pgTarget(prepare); }

// Each execution joins to the ten rules of its task, so the report has 50,000 * 10 = 500,000 rows.
constexpr long long kResultRows = static_cast<long long>(kExecutions) * kRules;

// ---- getReportGroupResults

void libraryResults(benchmark::State& state, Target* target) {
    // Common to the SQLite and PostgreSQL cases. Each iteration runs the complete report, from the
    // call to the release of the cursor, and reads all sixteen columns.
    long long rows = 0;
    for (auto _ : state) {
        ReposDataAccessCursor* cursor =
            target->monitor->getReportGroupResults(kGroup, KvbDate(kFrom), KvbDate(kTo));
        if (!cursor) return state.SkipWithError("results failed");
        while (cursor->next() == FETCH_ROW) {
            for (int c = 0; c < 16; ++c) benchmark::DoNotOptimize(cursor->getValue(c));
            ++rows;
        }
        cursor->release();
    }
    // Catches a report that lost or multiplied rows, which would make the ratio meaningless. Three
    // iterations must give 1,500,000.
    if (rows != static_cast<long long>(state.iterations()) * kResultRows)
        state.SkipWithError("wrong row count");
    state.SetItemsProcessed(rows);
}

void BM_Sqlite_GroupResults_Library(benchmark::State& state) {
    Target* target = sqliteTarget();
    if (!target) return state.SkipWithError("no SQLite repository");
    libraryResults(state, target);
}

void BM_Pg_GroupResults_Library(benchmark::State& state) {
    Target* target = pgTarget();
    if (!target)
        return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    libraryResults(state, target);
}

// JBRUME turns each execution into one row per rule. TRIG is joined on execution and rule
// together, so it adds a count where there is one without multiplying rows. Both date bounds are
// exclusive. The order of the sixteen columns matters to the ODBC loop, which picks its C types by
// position.
const char* kResultsJoin =
    "SELECT E.EX_NROWS, T.TR_CNT, J.DIM_ID, J.WGHT, J.THR_ID, R.RU_ID, R.RU_DESC, R.RU_COMM, "
    "R.RU_DISP, M.JB_ID, "
    "M.JB_DESC, M.JB_COMM, M.JB_DISP, M.JB_CODE, E.GRP_ID, E.EX_DATE FROM EXEC E LEFT JOIN MJOB M "
    "ON "
    "M.JB_ID=E.JB_ID LEFT JOIN JBRUME J ON J.JB_ID=E.JB_ID LEFT JOIN RULE R ON J.RU_ID=R.RU_ID "
    "LEFT JOIN TRIG T ON "
    "(T.EX_ID=E.EX_ID AND T.RU_ID=J.RU_ID) WHERE E.GRP_ID=? AND E.EX_NROWS != -1 AND E.EX_DATE>? "
    "AND "
    "E.EX_DATE<? ORDER BY E.EX_DATE DESC";

void BM_Sqlite_GroupResults_Raw(benchmark::State& state) {
    // Makes sure the file exists and is seeded before the plain connection opens it.
    if (!sqliteTarget()) return state.SkipWithError("no SQLite repository");
    sqlite3* db = benchsupport::openRawSqlite(targets().file);
    if (!db) return state.SkipWithError("raw open failed");
    long long rows = 0;
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, kResultsJoin, -1, &stmt, nullptr) != SQLITE_OK) {
            state.SkipWithError("raw prepare failed");
            // Breaks rather than returns, so the connection is closed below.
            break;
        }
        sqlite3_bind_int(stmt, 1, kGroup);
        sqlite3_bind_double(stmt, 2, kFrom);
        sqlite3_bind_double(stmt, 3, kTo);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            // Reads all sixteen columns, as the library loop does.
            benchsupport::readRawRow(stmt, 16);
            ++rows;
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    state.SetItemsProcessed(rows);
}

void BM_Pg_GroupResults_RawOdbc(benchmark::State& state) {
    if (!pgTarget())
        return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    RawOdbc raw(targets().pgConnection);
    if (!raw.ok) return state.SkipWithError("raw connect failed");
    SQLHSTMT stmt;
    SQLAllocHandle(SQL_HANDLE_STMT, raw.dbc, &stmt);
    // Prepared once and executed in each iteration with the same bound values.
    SQLPrepare(stmt, (SQLCHAR*)kResultsJoin, SQL_NTS);
    // The parameters are bound by address and read at every SQLExecute, so these variables must
    // live as long as the loop.
    SQLINTEGER group = kGroup;
    double from = kFrom, to = kTo;
    SQLLEN intLen = sizeof group, realLen = sizeof(double);
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &group, 0, &intLen);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &from, 0, &realLen);
    SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &to, 0, &realLen);
    // Texts at 6-8 and 10-13, reals at 3 and 15, ints elsewhere.
    auto isText = [](int c) { return (c >= 6 && c <= 8) || (c >= 10 && c <= 13); };
    long long rows = 0;
    for (auto _ : state) {
        if (!SQL_SUCCEEDED(SQLExecute(stmt))) {
            state.SkipWithError("raw execute failed");
            break;
        }
        // SQLFetch ends the loop with SQL_NO_DATA after the last row. An error ends it as well,
        // and the row count check after the loop then reports the shortfall.
        while (SQL_SUCCEEDED(SQLFetch(stmt))) {
            for (int c = 0; c < 16; ++c) {
                SQLLEN ind = 0;
                // ODBC numbers result columns from 1, while c and the type positions count from 0.
                const SQLUSMALLINT column = static_cast<SQLUSMALLINT>(c + 1);
                if (isText(c)) {
                    char text[512];
                    SQLGetData(stmt, column, SQL_C_CHAR, text, sizeof text, &ind);
                    // A NULL sets ind to a negative marker, so no string is built for it. Building
                    // one otherwise matches a caller that wants the text as an object.
                    if (ind >= 0)
                        benchmark::DoNotOptimize(std::string(text, static_cast<std::size_t>(ind)));
                } else if (c == 3 || c == 15) {
                    double value = 0;
                    SQLGetData(stmt, column, SQL_C_DOUBLE, &value, sizeof value, &ind);
                    benchmark::DoNotOptimize(value);
                } else {
                    // Set to zero for every column because SQLGetData leaves the buffer alone on
                    // NULL, as for the trigger count of a rule that did not fire.
                    SQLBIGINT value = 0;
                    SQLGetData(stmt, column, SQL_C_SBIGINT, &value, sizeof value, &ind);
                    benchmark::DoNotOptimize(value);
                }
            }
            ++rows;
        }
        // The statement cannot be executed again in the next iteration until its cursor is closed.
        SQLCloseCursor(stmt);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (rows != static_cast<long long>(state.iterations()) * kResultRows)
        state.SkipWithError("wrong raw row count");
    state.SetItemsProcessed(rows);
}

// ---- addField and addProjectField in one transaction

void BM_Sqlite_ProjectFields_Library(benchmark::State& state) {
    Target* target = sqliteTarget();
    if (!target) return state.SkipWithError("no SQLite repository");
    // Built once before the loop, so constructing them is not measured.
    const KvbString name("CUSTOMER_NAME"), type("varchar");
    for (auto _ : state) {
        // The caller's transaction spans all 10,000 pairs, so an iteration has one commit and the
        // cost of the calls themselves dominates.
        if (!target->explorer->beginTransaction(false, nullptr))
            return state.SkipWithError("begin failed");
        for (int i = 0; i < kFields; ++i) {
            int field = 0;
            // The order in the condition matters: addProjectField needs the id that addField has
            // just stored in field, and is not reached if that failed.
            if (!target->explorer->addField(7, 3, name, type, 40, i, &field) ||
                !target->explorer->addProjectField(1, field))
                return state.SkipWithError("add failed");
        }
        // The commit belongs to the measured work, as it does on the raw side.
        if (!target->explorer->endTransaction(true)) return state.SkipWithError("commit failed");
    }
    state.SetItemsProcessed(state.iterations() * kFields);
}

const char* kFieldInsert =
    "INSERT INTO MDFLD (FLD_ID, FLD_NM, FLD_TYP, FLD_LEN, FLD_POS, TBL_ID, DB_ID) VALUES (?, ?, ?, "
    "?, ?, ?, ?)";
const char* kLinkInsert = "INSERT INTO MPJFLD (PRJ_ID, FLD_ID) VALUES (?, ?)";

void BM_Sqlite_ProjectFields_Raw(benchmark::State& state) {
    // Unlike the other raw case, this one also uses the target itself, to draw a first id through
    // the library. It therefore works when the library case has not run before it.
    Target* target = sqliteTarget();
    if (!target) return state.SkipWithError("no SQLite repository");
    int warm = 0;
    // The counter row the raw loop shares with the library.
    if (!target->explorer->addField(7, 3, "warm", "int", 4, 0, &warm))
        return state.SkipWithError("warm-up failed");
    sqlite3* db = benchsupport::openRawSqlite(targets().file);
    if (!db) return state.SkipWithError("raw open failed");
    sqlite3_stmt *select = nullptr, *update = nullptr, *field = nullptr, *link = nullptr;
    // Four statements prepared outside the timed loop and reused through reset for each of the
    // 10,000 pairs.
    sqlite3_prepare_v2(db, benchsupport::kRawIdSelect, -1, &select, nullptr);
    sqlite3_prepare_v2(db, benchsupport::kRawIdUpdate, -1, &update, nullptr);
    sqlite3_prepare_v2(db, kFieldInsert, -1, &field, nullptr);
    sqlite3_prepare_v2(db, kLinkInsert, -1, &link, nullptr);
    for (auto _ : state) {
        // One transaction for the whole batch, the counterpart of beginTransaction in the library
        // case.
        sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
        for (int i = 0; i < kFields; ++i) {
            int id = 0;
            // Draws from the counter under the key MDFLD for every single row, as each addField
            // call has to return its own id.
            if (!benchsupport::drawRawId(select, update, "MDFLD", &id))
                return state.SkipWithError("raw id select failed");
            sqlite3_bind_int(field, 1, id);
            sqlite3_bind_text(field, 2, "CUSTOMER_NAME", -1, SQLITE_STATIC);
            sqlite3_bind_text(field, 3, "varchar", -1, SQLITE_STATIC);
            sqlite3_bind_int(field, 4, 40);
            sqlite3_bind_int(field, 5, i);
            // Follows the column order of kFieldInsert: 7 is the table and 3 the database, the
            // same values the library case passes to addField.
            sqlite3_bind_int(field, 6, 7);
            sqlite3_bind_int(field, 7, 3);
            if (sqlite3_step(field) != SQLITE_DONE) return state.SkipWithError("raw insert failed");
            // Needed before the next row can be bound, since SQLite refuses new values on a
            // statement that has been stepped.
            sqlite3_reset(field);
            sqlite3_bind_int(link, 1, 1);
            // The id just drawn links the new field to project 1.
            sqlite3_bind_int(link, 2, id);
            if (sqlite3_step(link) != SQLITE_DONE) return state.SkipWithError("raw link failed");
            sqlite3_reset(link);
        }
        sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
    }
    // All statements are finalized first, because sqlite3_close fails while one is left.
    sqlite3_finalize(select);
    sqlite3_finalize(update);
    sqlite3_finalize(field);
    sqlite3_finalize(link);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kFields);
}

BENCHMARK(BM_Sqlite_GroupResults_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_GroupResults_Raw)->Unit(benchmark::kMillisecond);
// A fixed iteration count becomes part of the reported name, here as "/iterations:3", and the
// pairs in main must spell it that way. Three runs already fetch 1,500,000 rows.
BENCHMARK(BM_Pg_GroupResults_Library)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Pg_GroupResults_RawOdbc)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Sqlite_ProjectFields_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_ProjectFields_Raw)->Unit(benchmark::kMillisecond);

}  // namespace

// What fixes the statements of both sides.
const char* const kCallNote =
    "a call pair: each call draws its row's id, as it returns it; both sides draw one per row";

int main(int argc, char** argv) {
    // Comes before the run, since repositories are opened only when a case first asks for its
    // target.
    kvbGetConfigOptions()->setValue("BASE/QUELDARO", KvbDatavar("true"));
    // Library cases are matched with raw cases by reported name, so renaming a function or
    // changing its fixed iterations means changing the text here too.
    benchsupport::runAndPrintRatios(
        &argc, argv, "Ratios, monitoring and exploration objects against the raw library in this run:",
        {{"BM_Sqlite_GroupResults_Library", "BM_Sqlite_GroupResults_Raw", benchsupport::goal::kGroupResults},
         {"BM_Pg_GroupResults_Library/iterations:3", "BM_Pg_GroupResults_RawOdbc/iterations:3",
          benchsupport::goal::kGroupResults},
         {"BM_Sqlite_ProjectFields_Library", "BM_Sqlite_ProjectFields_Raw", benchsupport::goal::kProjectFields,
          kCallNote}},
        {38, 30});
    // Drops the repositories before main returns, not during static destruction.
    targets().release();
    return 0;
}
