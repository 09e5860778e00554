// The report and result families of the profile object against the raw
// libraries doing the same work in the same run, with the ratios printed at
// the end:
//  - a run's writes in one caller transaction: addField, then its 24 metrics
//    through updateFieldMetric, for 10,000 fields, against raw sqlite3
//    drawing the same ids from UCURID and running the same insert and
//    updates through statements prepared once; on PostgreSQL the same for
//    2,000 fields against raw ODBC (a server round trip per statement makes
//    the larger run too long for a shared machine);
//  - getFields with 24 metrics over 10,000 fields, every value read, against
//    raw sqlite3 stepping the same select.
// The PostgreSQL case needs the server of tools/run_tests.sh --bench.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "access/rda_impl.h"
#include "bench_odbc.h"
#include "bench_sqlite.h"
#include "bench_support.h"
#include "bench_targets.h"
#include "kvbase/kvb_config.h"
#include "kvbase/kvb_format.h"
#include "profile/prof_rdaimpl.h"
#include "reposadmin/fetch_status.h"
#include "reposadmin/table_create_options.h"

namespace {

// A timed SQLite write pass makes kFields * (1 + kMetrics) = 250,000 library calls between begin
// and end. The same constant sizes the READS table in prepare and the expected row count in
// BM_Sqlite_GetFields_Library, so changing it moves the writes, the seed and that check together.
constexpr int kFields = 10000;
constexpr int kPgFields = 2000;
// Also decides which columns the SQL text names: 24 means MET_0 to MET_23, and the FLD table must
// have each of them for the raw statements to prepare.
constexpr int kMetrics = 24;
// The three goals go to the ratio table in main, where the library's run is paired with its raw
// run. No benchmark body reads them.
constexpr double kWritesGoal = 1.5;
constexpr double kPgWritesGoal = 2.0;
constexpr double kReadGoal = 2.0;

// What prepare leaves behind for the benchmarks: an open backend, the profile object built on it,
// and the ids of the source and the two tables. The raw sides use the same ids, so both sides
// write to and read from the same parent rows.
struct Target {
    benchsupport::RdaPtr backend;
    ProfileRDAImpl* profile = nullptr;
    int dsn = 0, writeTable = 0, readTable = 0;
    // The profile was built on the backend's pointer. The destructor body runs before the members
    // are destroyed, so the profile is released while the backend still exists.
    ~Target() {
        if (profile) profile->release();
    }
};

using Targets = benchsupport::BenchTargets<Target>;

Targets& targets() {
    static Targets t;
    return t;
}

// The metric values of field i: short texts, as a profiling run writes them.
std::string metricValue(int i, int m) { return std::to_string(i * 31 + m); }

// A report, a run, its source, the table the write runs fill and the table
// the read runs read, with 10,000 fields of 24 metrics.
bool prepare(Target& target, bool) {
    ReposDataAccess* b = target.backend.get();
    TableCreateOptions options;
    options.createTables = true;
    // The tables must exist before the first add call below; a failure here ends the preparation
    // with profile still null, which the destructor of Target allows for.
    if (!b->createTables(options)) return false;
    target.profile = new ProfileRDAImpl(b);
    ProfileRDAImpl* p = target.profile;
    int report = 0, job = 0;
    // Each call writes an id that a later one needs: the report id goes into the job, the job id
    // into the source, the source id into both tables. The || chain runs left to right and stops
    // at the first failure, so no call sees an id that was not set.
    if (!p->addReport(-1, 0, "bench", 45000, "bench", &report) ||
        !p->addReportJob("run", 45000, report, &job) ||
        !p->addDSN(job, "src", "DSN=src", "N", &target.dsn) ||
        !p->addTable(target.dsn, "", "dbo", "WRITES", "", "", "", 1, &target.writeTable) ||
        !p->addTable(target.dsn, "", "dbo", "READS", "", "", "", 1, &target.readTable))
        return false;
    // One transaction around the whole seed, so the 10,000 fields and 240,000 metric updates are
    // committed once instead of statement by statement.
    if (!p->beginTransaction(false, nullptr)) return false;
    for (int i = 0; i < kFields; ++i) {
        int field = 0;
        // Only READS is filled here. WRITES stays empty until the write benchmarks run, so their
        // rows do not change the row count that the read benchmarks expect.
        if (!p->addField(target.dsn, target.readTable, KvbString("FIELD_" + std::to_string(i)), "S",
                         &field))
            return false;
        // Field 2, metric 5 gets 2 * 31 + 5 = "67". Since 31 is larger than 24, the values of
        // neighbouring fields do not overlap: field 2 holds 62 to 85 and field 3 starts at 93.
        for (int m = 0; m < kMetrics; ++m)
            if (!p->updateFieldMetric(field, m, KvbDatavar(metricValue(i, m)))) return false;
    }
    return p->endTransaction(true);
}

Target* sqliteTarget() { return targets().sqliteTarget("profile_results.db", prepare); }
Target* pgTarget() { return targets().pgTarget(prepare); }

// ---- a run's writes

bool libraryWrites(Target* target, int fields) {
    // Shared by the SQLite and the PostgreSQL benchmark, which differ only in the target and the
    // number of fields. The id that addField hands back is the key for the 24 updates that follow
    // it.
    ProfileRDAImpl* p = target->profile;
    if (!p->beginTransaction(false, nullptr)) return false;
    for (int i = 0; i < fields; ++i) {
        int field = 0;
        // Every field gets the same name and type, as the raw sides bind them, so the rows written
        // are told apart by their drawn id.
        if (!p->addField(target->dsn, target->writeTable, "CUSTOMER_NAME", "S", &field))
            return false;
        for (int m = 0; m < kMetrics; ++m)
            if (!p->updateFieldMetric(field, m, KvbDatavar(metricValue(i, m)))) return false;
    }
    return p->endTransaction(true);
}

void BM_Sqlite_FieldWrites_Library(benchmark::State& state) {
    Target* target = sqliteTarget();
    if (!target) return state.SkipWithError("no SQLite repository");
    for (auto _ : state)
        if (!libraryWrites(target, kFields)) return state.SkipWithError("library writes failed");
    state.SetItemsProcessed(state.iterations() * kFields);
}

// Both raw sides bind these six markers by position: id, source, table, name, type and a null for
// DOM_ID. A change in the column order has to be followed in both sets of binds.
const char* kFieldInsert =
    "INSERT INTO FLD (FLD_ID, DSN_ID, TBL_ID, FLD_NAME, FLD_TYPE, DOM_ID) VALUES (?,?,?,?,?,?)";

std::string metricUpdate(int m) {
    // A column name cannot be a bound parameter, so each metric needs a statement of its own:
    // metricUpdate(5) gives "UPDATE FLD SET MET_5=? WHERE FLD_ID=?". Marker 1 is the value, marker
    // 2 the field id.
    return "UPDATE FLD SET MET_" + std::to_string(m) + "=? WHERE FLD_ID=?";
}

void BM_Sqlite_FieldWrites_Raw(benchmark::State& state) {
    Target* target = sqliteTarget();
    if (!target) return state.SkipWithError("no SQLite repository");
    sqlite3* db = benchsupport::openRawSqlite(targets().file);
    if (!db) return state.SkipWithError("raw open failed");
    sqlite3_stmt *select = nullptr, *update = nullptr, *insert = nullptr;
    // Prepared before the timed loop, so the raw passes pay for binding and stepping but not for
    // parsing the SQL again.
    sqlite3_prepare_v2(db, benchsupport::kRawIdSelect, -1, &select, nullptr);
    sqlite3_prepare_v2(db, benchsupport::kRawIdUpdate, -1, &update, nullptr);
    sqlite3_prepare_v2(db, kFieldInsert, -1, &insert, nullptr);
    std::vector<sqlite3_stmt*> metrics(kMetrics, nullptr);
    for (int m = 0; m < kMetrics; ++m)
        sqlite3_prepare_v2(db, metricUpdate(m).c_str(), -1, &metrics[m], nullptr);
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
        for (int i = 0; i < kFields; ++i) {
            int id = 0;
            if (!benchsupport::drawRawId(select, update, "FLD", &id))
                return state.SkipWithError("raw id failed");
            sqlite3_bind_int(insert, 1, id);
            sqlite3_bind_int(insert, 2, target->dsn);
            sqlite3_bind_int(insert, 3, target->writeTable);
            sqlite3_bind_text(insert, 4, "CUSTOMER_NAME", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 5, "S", -1, SQLITE_STATIC);
            sqlite3_bind_null(insert, 6);
            if (sqlite3_step(insert) != SQLITE_DONE)
                return state.SkipWithError("raw insert failed");
            // SQLite refuses new bindings on a statement that was stepped and not reset, so each
            // statement is reset before its next round.
            sqlite3_reset(insert);
            for (int m = 0; m < kMetrics; ++m) {
                // SQLITE_STATIC tells SQLite to keep the pointer without copying. The string
                // therefore has to live until the step below has run, which the scope of the loop
                // body gives it; the next round binds a new one before stepping.
                const std::string value = metricValue(i, m);
                sqlite3_bind_text(metrics[m], 1, value.c_str(), static_cast<int>(value.size()),
                                  SQLITE_STATIC);
                sqlite3_bind_int(metrics[m], 2, id);
                if (sqlite3_step(metrics[m]) != SQLITE_DONE)
                    return state.SkipWithError("raw update failed");
                sqlite3_reset(metrics[m]);
            }
        }
        sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
    }
    // The statements are finalized before the close, because sqlite3_close refuses to close a
    // connection that still has open statements.
    for (sqlite3_stmt* s : metrics) sqlite3_finalize(s);
    sqlite3_finalize(select);
    sqlite3_finalize(update);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kFields);
}

void BM_Pg_FieldWrites_Library(benchmark::State& state) {
    Target* target = pgTarget();
    if (!target)
        return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    for (auto _ : state)
        if (!libraryWrites(target, kPgFields)) return state.SkipWithError("library writes failed");
    state.SetItemsProcessed(state.iterations() * kPgFields);
}

// A statement prepared once on the raw connection.
SQLHSTMT prepared(SQLHDBC dbc, const std::string& sql) {
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
    return stmt;
}

void BM_Pg_FieldWrites_RawOdbc(benchmark::State& state) {
    Target* target = pgTarget();
    if (!target)
        return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    benchsupport::RawOdbc raw(targets().pgConnection);
    if (!raw.ok) return state.SkipWithError("raw connect failed");
    // With autocommit off the first statement opens a transaction by itself, so the loop has no
    // begin call. SQLEndTran after the last field closes it, and the next iteration starts
    // another.
    SQLSetConnectAttr(raw.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
    SQLHSTMT select = prepared(raw.dbc, benchsupport::kRawIdSelect);
    SQLHSTMT update = prepared(raw.dbc, benchsupport::kRawIdUpdate);
    SQLHSTMT insert = prepared(raw.dbc, kFieldInsert);
    std::vector<SQLHSTMT> metrics;
    for (int m = 0; m < kMetrics; ++m) metrics.push_back(prepared(raw.dbc, metricUpdate(m)));
    // The bound buffers: the key, the id values, the texts and a null.
    char key[] = "FLD";
    SQLLEN keyLen = SQL_NTS, intLen = sizeof(SQLINTEGER), nullLen = SQL_NULL_DATA,
           textLen = SQL_NTS;
    // ODBC reads bound buffers when a statement executes, not when it is bound. These variables
    // are bound once and then changed between executes, so they must stay in scope, at the same
    // address, until the last execute.
    SQLINTEGER current = 0, next = 0, id = 0, dsn = target->dsn, table = target->writeTable,
               none = 0;
    char name[] = "CUSTOMER_NAME", type[] = "S", value[32] = "";
    SQLBindParameter(select, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, key, 0, &keyLen);
    SQLBindParameter(update, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &next, 0, &intLen);
    SQLBindParameter(update, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, key, 0, &keyLen);
    SQLBindParameter(update, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &current, 0,
                     &intLen);
    SQLBindParameter(insert, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &intLen);
    SQLBindParameter(insert, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &dsn, 0, &intLen);
    SQLBindParameter(insert, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &table, 0,
                     &intLen);
    SQLBindParameter(insert, 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, name, 0,
                     &textLen);
    SQLBindParameter(insert, 5, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, type, 0, &textLen);
    // The SQL_NULL_DATA indicator makes this parameter a null; the value in none is not used.
    SQLBindParameter(insert, 6, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &none, 0,
                     &nullLen);
    // The 24 update statements share one text buffer and the one id variable, so setting value and
    // id is enough to aim whichever statement is executed next.
    for (SQLHSTMT s : metrics) {
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, value, 0,
                         &textLen);
        SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &intLen);
    }
    for (auto _ : state) {
        for (int i = 0; i < kPgFields; ++i) {
            SQLLEN ind = 0;
            if (!SQL_SUCCEEDED(SQLExecute(select)) || !SQL_SUCCEEDED(SQLFetch(select)) ||
                !SQL_SUCCEEDED(SQLGetData(select, 1, SQL_C_SLONG, &current, 0, &ind)))
                return state.SkipWithError("raw id select failed");
            // The select is executed again for the next field, and ODBC rejects an execute while
            // the statement's cursor is still open.
            SQLCloseCursor(select);
            // With a counter at 41, current is 41 and both next and id become 42. The update gets
            // the new value, the key and the value just read, and must report exactly one changed
            // row for the id to count as drawn.
            next = current + 1;
            id = next;
            SQLLEN changed = 0;
            if (!SQL_SUCCEEDED(SQLExecute(update)) ||
                !SQL_SUCCEEDED(SQLRowCount(update, &changed)) || changed != 1)
                return state.SkipWithError("raw id update failed");
            if (!SQL_SUCCEEDED(SQLExecute(insert))) return state.SkipWithError("raw insert failed");
            for (int m = 0; m < kMetrics; ++m) {
                const std::string v = metricValue(i, m);
                // The text is copied into the bound buffer because the parameter keeps that
                // address. The longest value here is 1999 * 31 + 23 = 61992, five characters in a
                // buffer of 32.
                std::snprintf(value, sizeof value, "%s", v.c_str());
                if (!SQL_SUCCEEDED(SQLExecute(metrics[m])))
                    return state.SkipWithError("raw update failed");
            }
        }
        SQLEndTran(SQL_HANDLE_DBC, raw.dbc, SQL_COMMIT);
    }
    for (SQLHSTMT s : metrics) SQLFreeHandle(SQL_HANDLE_STMT, s);
    for (SQLHSTMT s : {select, update, insert}) SQLFreeHandle(SQL_HANDLE_STMT, s);
    state.SetItemsProcessed(state.iterations() * kPgFields);
}

// ---- getFields with 24 metrics

constexpr int kReadColumns = 3 + kMetrics;

void BM_Sqlite_GetFields_Library(benchmark::State& state) {
    Target* target = sqliteTarget();
    if (!target) return state.SkipWithError("no SQLite repository");
    long long rows = 0;
    for (auto _ : state) {
        ReposDataAccessCursor* cursor =
            target->profile->getFields(-1, -1, target->readTable, kMetrics);
        if (!cursor) return state.SkipWithError("getFields failed");
        while (cursor->next() == FETCH_ROW) {
            // Reads the 3 leading columns and the 24 metrics, 27 values a row. DoNotOptimize keeps
            // the compiler from dropping reads whose results go nowhere.
            for (int c = 0; c < kReadColumns; ++c) benchmark::DoNotOptimize(cursor->getValue(c));
            ++rows;
        }
        cursor->release();
    }
    // Each pass must return the 10,000 seeded fields; a cursor that ends early would otherwise
    // show up as a fast run.
    if (rows != static_cast<long long>(state.iterations()) * kFields)
        state.SkipWithError("wrong row count");
    state.SetItemsProcessed(rows);
}

void BM_Sqlite_GetFields_Raw(benchmark::State& state) {
    Target* target = sqliteTarget();
    if (!target) return state.SkipWithError("no SQLite repository");
    sqlite3* db = benchsupport::openRawSqlite(targets().file);
    if (!db) return state.SkipWithError("raw open failed");
    std::string sql = "SELECT FLD_ID, FLD_NAME, FLD_TYPE";
    for (int m = 0; m < kMetrics; ++m) sql += ", MET_" + std::to_string(m);
    sql += " FROM FLD WHERE TBL_ID=? ORDER BY FLD_NAME";
    long long rows = 0;
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        // Unlike the raw writes, this select is prepared and finalized inside the timed loop, once
        // per pass, beside the getFields call and cursor release of the library side. A failure
        // leaves by break so that the connection is still closed.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            state.SkipWithError("raw prepare failed");
            break;
        }
        sqlite3_bind_int(stmt, 1, target->readTable);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            benchsupport::readRawRow(stmt, kReadColumns);
            ++rows;
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    state.SetItemsProcessed(rows);
}

BENCHMARK(BM_Sqlite_FieldWrites_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_FieldWrites_Raw)->Unit(benchmark::kMillisecond);
// Setting the iterations makes Google Benchmark add "/iterations:1" to the reported name. The
// ratio table in main looks the two PostgreSQL runs up by that longer name, so the two places have
// to change together.
BENCHMARK(BM_Pg_FieldWrites_Library)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Pg_FieldWrites_RawOdbc)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Sqlite_GetFields_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_GetFields_Raw)->Unit(benchmark::kMillisecond);

}  // namespace

// What fixes the statements of both sides.
const char* const kCallNote =
    "a call pair: an id per addField and an update per metric, as a run calls them; both sides run them";

int main(int argc, char** argv) {
    // Set before the benchmarks start, since the repositories are first asked for from inside
    // them.
    kvbGetConfigOptions()->setValue("BASE/QUELDARO", KvbDatavar("true"));
    benchsupport::runAndPrintRatios(
        &argc, argv,
        "Ratios, profile report and result families against the raw library in this run:",
        {{"BM_Sqlite_FieldWrites_Library", "BM_Sqlite_FieldWrites_Raw", kWritesGoal, kCallNote},
         {"BM_Pg_FieldWrites_Library/iterations:1", "BM_Pg_FieldWrites_RawOdbc/iterations:1",
          kPgWritesGoal, kCallNote},
         {"BM_Sqlite_GetFields_Library", "BM_Sqlite_GetFields_Raw", kReadGoal}},
        {38, 30});
    targets().release();
    return 0;
}
