// The common data access object against the raw libraries doing the same
// work in the same run, with the ratios printed at the end: 10,000
// addGlobalCategoryField calls (the existence check, then the insert) in one
// caller transaction, against a raw prepared select and insert per field
// (raw sqlite3 on a SQLite file, raw ODBC on PostgreSQL).
// The PostgreSQL cases need the server of tools/run_tests.sh --bench.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "access/rda_impl.h"
#include "bench_goals.h"
#include "bench_odbc.h"
#include "bench_sqlite.h"
#include "bench_support.h"
#include "bench_targets.h"
#include "dac_test_support.h"
#include "domain/common_rdaimpl.h"
#include "kvbase/kvb_config.h"
#include "reposadmin/backend_kind.h"
#include "reposadmin/table_create_options.h"

namespace {

using benchsupport::RawOdbc;

constexpr int kFields = 10000;
constexpr int kCategory = 1;

using benchsupport::RdaPtr;

// The destructor body runs before the members are destroyed, so common is released while the
// backend it was built on still exists. A target whose preparation failed early has a null common,
// hence the test.
struct Target {
    RdaPtr backend;
    CommonRDAImpl* common = nullptr;
    ~Target() {
        if (common) common->release();
    }
};

using Targets = benchsupport::BenchTargets<Target>;

// Built on the first call and shared by the four benchmarks and main, so both sides work on the
// same SQLite file and the same PostgreSQL database.
Targets& targets() {
    static Targets t;
    return t;
}

// Handed to the shared targets as a callback. The order matters: the ALTER TABLE needs GCFLD to
// exist, and common is made last, so a false return leaves it null for the destructor.
bool prepare(Target& target, bool postgres) {
    TableCreateOptions options;
    options.createTables = true;
    if (!target.backend->createTables(options)) return false;
    // The server's own analysis would change the plans in the middle of an
    // iteration; the benchmark analyses the table itself between iterations.
    if (postgres &&
        !target.backend->paramExec(KvbString("ALTER TABLE GCFLD SET (autovacuum_enabled = false)"), nullptr, 0))
        return false;
    // common gets a plain pointer; the RdaPtr in the same Target keeps the backend alive for it.
    target.common = new CommonRDAImpl(target.backend.get());
    return true;
}

Target* sqliteTarget() { return targets().sqliteTarget("common.db", prepare); }

Target* pgTarget() { return targets().pgTarget(prepare); }

// Each iteration adds fields the table does not hold yet, so every call runs
// both its check and its insert; the rows are removed between iterations.
// On PostgreSQL the table is emptied into a fresh file and analysed, so each
// iteration of either side starts from the same table and the same
// statistics (deleted rows left behind, and an analysis the server ran at
// its own moment, gave one side or the other other plans between runs).
const char* const kPgClear[] = {"TRUNCATE TABLE GCFLD", "ANALYZE GCFLD"};

// Runs before the caller's transaction begins and with the clock stopped, so neither the emptying
// nor the analysis counts as part of the adds.
void clearFields(ReposDataAccess* backend, bool postgres) {
    if (!postgres) {
        backend->paramExec(KvbString("DELETE FROM ") + backend->getTableName("GCFLD", true, -1), nullptr, 0);
        return;
    }
    // The array order is needed: ANALYZE has to see the table after TRUNCATE, or the planner would
    // hold statistics of the rows just removed.
    for (const char* sql : kPgClear) backend->paramExec(KvbString(sql), nullptr, 0);
}

void libraryAdds(benchmark::State& state, Target* target, bool postgres) {
    // The unchanging arguments are converted once, outside the timed loop, so that only the field
    // name is built anew for each call.
    const KvbString dsn("DSN1"), catalog(""), schema("S"), table("CUSTOMERS"), type("VARCHAR");
    for (auto _ : state) {
        state.PauseTiming();
        clearFields(target->backend.get(), postgres);
        state.ResumeTiming();
        // Begin and commit are both inside the timed part, as they are on the raw sides; leaving
        // one out here would tilt the ratio.
        if (!target->common->beginTransaction(false, nullptr)) return state.SkipWithError("begin failed");
        for (int i = 0; i < kFields; ++i) {
            // Names run from FIELD_0 to FIELD_9999 and are distinct within an iteration, so after
            // the clearing no check finds a row. The raw sides build the same names, also while
            // the clock runs.
            const KvbString field("FIELD_" + std::to_string(i));
            if (!target->common->addGlobalCategoryField(kCategory, dsn, catalog, schema, table, field, true, type, 40,
                                                        i))
                return state.SkipWithError("add failed");
        }
        if (!target->common->endTransaction(true)) return state.SkipWithError("commit failed");
    }
    // One item is one check and insert pair: 3 iterations count as 30,000 items. The raw functions
    // use the same product, which keeps the items per second comparable.
    state.SetItemsProcessed(state.iterations() * kFields);
}

void BM_Sqlite_AddField_Library(benchmark::State& state) {
    Target* target = sqliteTarget();
    if (!target) return state.SkipWithError("no SQLite repository");
    libraryAdds(state, target, false);
}

void BM_Pg_AddField_Library(benchmark::State& state) {
    Target* target = pgTarget();
    if (!target) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    libraryAdds(state, target, true);
}

// Six markers against the ten of the insert: MAP_CAT is read but not compared, so the numbers
// shift between the two. The field name is marker 5 here and marker 6 in kInsert. A change to
// either text must be followed in both raw functions.
const char* kExists =
    "SELECT GC_ID, MAP_DSN, MAP_CAT, MAP_SCH, MAP_TBL, MAP_FLD, MAP_INC, FLD_TYPE, FLD_LEN, FLD_POS FROM GCFLD "
    "WHERE GC_ID=? AND MAP_DSN=? AND MAP_SCH=? AND MAP_TBL=? AND MAP_FLD=? AND MAP_INC=?";
const char* kInsert =
    "INSERT INTO GCFLD (GC_ID, MAP_DSN, MAP_CAT, MAP_SCH, MAP_TBL, MAP_FLD, MAP_INC, FLD_TYPE, FLD_LEN, FLD_POS) "
    "VALUES (?,?,?,?,?,?,?,?,?,?)";

void BM_Sqlite_AddField_Raw(benchmark::State& state) {
    // Called for its effect as well as its result: it makes the file and its tables, which the raw
    // connection below then opens by the path kept in targets().
    if (!sqliteTarget()) return state.SkipWithError("no SQLite repository");
    sqlite3* db = benchsupport::openRawSqlite(targets().file);
    if (!db) return state.SkipWithError("raw open failed");
    sqlite3_stmt *exists = nullptr, *insert = nullptr;
    // Both statements are prepared once before the loop, so the timed part holds binding, stepping
    // and resetting but no SQL parsing.
    sqlite3_prepare_v2(db, kExists, -1, &exists, nullptr);
    sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3_exec(db, "DELETE FROM GCFLD", nullptr, nullptr, nullptr);
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
        for (int i = 0; i < kFields; ++i) {
            const std::string field = "FIELD_" + std::to_string(i);
            sqlite3_bind_int(exists, 1, kCategory);
            sqlite3_bind_text(exists, 2, "DSN1", -1, SQLITE_STATIC);
            sqlite3_bind_text(exists, 3, "S", -1, SQLITE_STATIC);
            sqlite3_bind_text(exists, 4, "CUSTOMERS", -1, SQLITE_STATIC);
            // field dies at the end of each pass, so SQLite is told to copy it. The literals
            // outlive the statement and can be bound as SQLITE_STATIC without a copy.
            sqlite3_bind_text(exists, 5, field.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(exists, 6, 1);
            const bool found = sqlite3_step(exists) == SQLITE_ROW;
            // A stepped statement must be reset before it can be bound again, and the reset also
            // ends its read before the insert starts.
            sqlite3_reset(exists);
            if (found) continue;
            sqlite3_bind_int(insert, 1, kCategory);
            sqlite3_bind_text(insert, 2, "DSN1", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, "", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 4, "S", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 5, "CUSTOMERS", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 6, field.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 7, 1);
            sqlite3_bind_text(insert, 8, "VARCHAR", -1, SQLITE_STATIC);
            sqlite3_bind_int(insert, 9, 40);
            sqlite3_bind_int(insert, 10, i);
            if (sqlite3_step(insert) != SQLITE_DONE) {
                state.SkipWithError("raw insert failed");
                break;
            }
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
    }
    // Statements go before the connection, because sqlite3_close refuses to close while prepared
    // statements remain.
    sqlite3_finalize(exists);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kFields);
}

void BM_Pg_AddField_RawOdbc(benchmark::State& state) {
    if (!pgTarget()) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    RawOdbc raw(targets().pgConnection);
    if (!raw.ok) return state.SkipWithError("raw connect failed");
    // The clearing has a statement of its own, since SQLExecDirect on one of the other two would
    // replace its prepared text.
    SQLHSTMT exists, insert, clear;
    SQLAllocHandle(SQL_HANDLE_STMT, raw.dbc, &exists);
    SQLAllocHandle(SQL_HANDLE_STMT, raw.dbc, &insert);
    SQLAllocHandle(SQL_HANDLE_STMT, raw.dbc, &clear);
    SQLPrepare(exists, (SQLCHAR*)kExists, SQL_NTS);
    SQLPrepare(insert, (SQLCHAR*)kInsert, SQL_NTS);
    char dsn[] = "DSN1", empty[] = "", schema[] = "S", table[] = "CUSTOMERS", type[] = "VARCHAR";
    // Room for the longest name, FIELD_9999, which takes 10 characters and the terminator.
    char field[32] = {0};
    SQLLEN nts = SQL_NTS, fieldLen = SQL_NTS, intLen = sizeof(SQLINTEGER);
    SQLINTEGER category = kCategory, include = 1, length = 40, position = 0;
    // ODBC keeps the addresses given here and reads them at each SQLExecute. Binding once is
    // therefore enough: the loop only rewrites field and position. The variables and their length
    // indicators must stay in place until the last execution.
    SQLBindParameter(exists, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &category, 0, &intLen);
    SQLBindParameter(exists, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, dsn, 0, &nts);
    SQLBindParameter(exists, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, schema, 0, &nts);
    SQLBindParameter(exists, 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, table, 0, &nts);
    SQLBindParameter(exists, 5, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, field, 0, &fieldLen);
    SQLBindParameter(exists, 6, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &include, 0, &intLen);
    SQLBindParameter(insert, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &category, 0, &intLen);
    SQLBindParameter(insert, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, dsn, 0, &nts);
    SQLBindParameter(insert, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, empty, 0, &nts);
    SQLBindParameter(insert, 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, schema, 0, &nts);
    SQLBindParameter(insert, 5, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, table, 0, &nts);
    SQLBindParameter(insert, 6, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, field, 0, &fieldLen);
    SQLBindParameter(insert, 7, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &include, 0, &intLen);
    SQLBindParameter(insert, 8, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, type, 0, &nts);
    SQLBindParameter(insert, 9, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &length, 0, &intLen);
    SQLBindParameter(insert, 10, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &position, 0, &intLen);
    for (auto _ : state) {
        state.PauseTiming();
        for (const char* sql : kPgClear) SQLExecDirect(clear, (SQLCHAR*)sql, SQL_NTS);
        state.ResumeTiming();
        // With autocommit off the first statement opens a transaction that lasts until SQLEndTran.
        // It is switched back on after the commit so that the next clearing commits by itself.
        SQLSetConnectAttr(raw.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
        for (int i = 0; i < kFields; ++i) {
            std::snprintf(field, sizeof field, "FIELD_%d", i);
            position = i;
            if (!SQL_SUCCEEDED(SQLExecute(exists))) {
                state.SkipWithError("raw select failed");
                break;
            }
            // An empty result gives SQL_NO_DATA, which SQL_SUCCEEDED counts as false, so found is
            // true just when a row came back.
            const bool found = SQL_SUCCEEDED(SQLFetch(exists));
            // The cursor is open after the execute even if no row was fetched, and executing the
            // select again with it open would be an invalid cursor state.
            SQLCloseCursor(exists);
            if (found) continue;
            if (!SQL_SUCCEEDED(SQLExecute(insert))) {
                state.SkipWithError("raw insert failed");
                break;
            }
        }
        SQLEndTran(SQL_HANDLE_DBC, raw.dbc, SQL_COMMIT);
        SQLSetConnectAttr(raw.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    }
    // The statements are freed here while raw, declared before them, still holds the connection
    // they belong to.
    SQLFreeHandle(SQL_HANDLE_STMT, clear);
    SQLFreeHandle(SQL_HANDLE_STMT, insert);
    SQLFreeHandle(SQL_HANDLE_STMT, exists);
    state.SetItemsProcessed(state.iterations() * kFields);
}

BENCHMARK(BM_Sqlite_AddField_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_AddField_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_AddField_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_AddField_RawOdbc)->Unit(benchmark::kMillisecond);

}  // namespace

// What fixes the statements of both sides.
const char* const kCallNote =
    "a call pair: each call checks for the same field before its insert, as it promises no duplicate; both sides run the check";

int main(int argc, char** argv) {
    // Set before the run, because the targets are opened lazily by the first benchmark that asks
    // for one.
    kvbGetConfigOptions()->setValue("BASE/QUELDARO", KvbDatavar("true"));
    namespace goal = benchsupport::goal;
    // Each entry pairs a library benchmark with its raw counterpart by name, so renaming a
    // benchmark function means changing the string here too.
    benchsupport::runAndPrintRatios(
        &argc, argv, "Ratios, common data access object against the raw library in this run:",
        {{"BM_Sqlite_AddField_Library", "BM_Sqlite_AddField_Raw", goal::kCommonAddField, kCallNote},
         {"BM_Pg_AddField_Library", "BM_Pg_AddField_RawOdbc", goal::kCommonAddField, kCallNote}},
        {}, benchsupport::kRepetitions, benchsupport::Sides::Interleaved);
    // The targets are let go here, after the last benchmark, and not left to the destruction of
    // statics after main.
    targets().release();
    return 0;
}
