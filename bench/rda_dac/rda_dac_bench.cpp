// The connectivity backend against the raw libraries doing the same work in
// the same run, with the ratios printed at the end:
//   ids and inserts: per row a new id from UCURID (its select and update) and
//   an INSERT, inside one transaction;
//   select: 100,000 rows of three columns read through a cursor value by value;
//   big string: a 20 MB text written with writeBigString on a SQLite file
//   through the layer's native driver (254-byte chunks), held against the
//   direct SQLite backend writing the same text (65,536-byte chunks) rather
//   than against raw sqlite3.
// PostgreSQL runs through the DSN of REPOS_TEST_PG_DSN (tools/run_tests.sh
// --bench sets it) against raw ODBC; a SQLite file through the layer's native
// driver against raw sqlite3. The ratios are taken as bench_support.h says.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "access/rda_impl.h"
#include "bench_odbc.h"
#include "bench_sqlite.h"
#include "bench_goals.h"
#include "bench_support.h"
#include "dac/dac.h"
#include "dac_test_support.h"
#include "kvbase/kvb_config.h"
#include "reposadmin/backend_kind.h"

namespace {

using benchsupport::Fastest;
using benchsupport::RawOdbc;

// Rows in one transaction. Both sides roll the transaction back, so the ids drawn run from 1 to
// 500 in each iteration.
constexpr int kIdRows = 500;
// Used three times over: prepareDatabase fills SROWS with this many rows, librarySelect checks
// that it read them all, and the item rate is computed from it. The fill and the check must keep
// using the same constant.
constexpr int kSelectRows = 100000;
using benchsupport::kRawIdSelect;
using benchsupport::kRawIdUpdate;
// Shared by the library and both raw sides, so the database gets the same text from each. The
// binding code relies on the column order: id, number, text.
const char* const kInsert = "INSERT INTO BROWS (B_ID, B_NUM, B_TXT) VALUES (?,?,?)";
const char* const kSelect = "SELECT S_ID, S_NUM, S_TXT FROM SROWS";
// 28 characters. The raw ODBC benchmark holds the same text in an array of its own, so a change
// here has to be made there too.
const char* const kRowText = "a row text of a usual length";

// What the benchmarks share for the whole run. Nothing is prepared on construction: pg stays null
// until pgReady first runs, and the two flags keep the outcome of the preparation.
struct Targets {
    std::unique_ptr<dactest::DacPgTestDatabase> pg;
    dactest::DacTempDir dir;
    bool pgReady = false;
    bool sqliteReady = false;
};
// A function-local static is built at the first call, so a run whose filter skips a database does
// not prepare it. main lets go of the PostgreSQL part before the static itself is destroyed at
// exit.
Targets& targets() {
    static Targets t;
    return t;
}

// Empty until pgReady has created the test database, so a benchmark calls pgReady first and asks
// for the string afterwards.
KvbString pgString() { return targets().pg ? targets().pg->connectionString() : KvbString(""); }
std::string sqlitePath() { return targets().dir.file("bench.db"); }
// The same string serves for preparing the file and for each later library open, so opening with
// it has to leave existing tables as they are.
KvbString sqliteString() { return KvbString("KVXTYPE=SQLITE;FILE=" + sqlitePath() + ";CREATE=TRUE"); }

// The tables of both pairs: UCURID with the key's row, an empty BROWS and
// SROWS with kSelectRows rows.
bool prepareDatabase(const KvbString& connection, bool postgres) {
    DacConnection* c = dactest::dacTestConnect(connection, nullptr);
    if (c == nullptr) return false;
    auto run = [&](const std::string& sql) { return c->execute(KvbString(sql), nullptr); };
    // The chain stops at the first statement that fails, and the SROWS fill below is then skipped
    // as well. The counter row starts at 0 and both sides store the value read plus one, so the
    // first id is 1.
    bool ok = run("CREATE TABLE UCURID (NI_KEY VARCHAR(32), NI_VAL INTEGER)") &&
              run("CREATE TABLE BIGSTR (BS_REFID INTEGER, BS_SEQ INTEGER, BS_DATA TEXT)") &&
              run("CREATE TABLE BROWS (B_ID INTEGER, B_NUM INTEGER, B_TXT VARCHAR(100))") &&
              run("CREATE TABLE SROWS (S_ID INTEGER, S_NUM INTEGER, S_TXT VARCHAR(100))") &&
              run("INSERT INTO UCURID (NI_KEY, NI_VAL) VALUES ('BROWS', 0)") &&
              // The backend reads its text length from KEYVAL at start-up and
              // logs a missing table or row; a repository has both.
              run("CREATE TABLE KEYVAL (V_KEY VARCHAR(32), V_VALUE VARCHAR(255))") &&
              run("INSERT INTO KEYVAL (V_KEY, V_VALUE) VALUES ('MAX_TEXT_LEN', '255')");
    // generate_series includes both ends: g = 1 gives (1, 7, 'row text number 1') and the last row
    // is (100000, 700000, 'row text number 100000').
    if (ok && postgres)
        ok = run("INSERT INTO SROWS SELECT g, g * 7, 'row text number ' || g FROM generate_series(1, " +
                 std::to_string(kSelectRows) + ") g");
    // The same rows as on PostgreSQL, made with a recursive query. It starts at 1 and adds n + 1
    // while n is below kSelectRows: 99999 still yields 100000, and 100000 yields nothing more.
    if (ok && !postgres)
        ok = run("WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < " +
                 std::to_string(kSelectRows) + ") INSERT INTO SROWS SELECT n, n * 7, 'row text number ' || n FROM g");
    // Reached after a failed statement too, so the connection is closed on either outcome before a
    // benchmark opens its own.
    c->close();
    return ok;
}

// The pointer doubles as the mark that preparation was tried. A failed attempt leaves pg set and
// pgReady false, so later benchmarks skip at once instead of trying again. The tables are
// attempted only if the database itself came up.
bool pgReady() {
    Targets& t = targets();
    if (!t.pg) {
        t.pg = std::make_unique<dactest::DacPgTestDatabase>();
        t.pgReady = t.pg->ok() && prepareDatabase(t.pg->connectionString(), true);
    }
    return t.pgReady;
}

// A false sqliteReady flag alone could mean either not tried or failed, so a separate static
// records the attempt. Without it a second call would run the CREATE TABLE statements against a
// file that may already hold some of the tables.
bool sqliteReady() {
    Targets& t = targets();
    static bool tried = false;
    if (!tried) {
        tried = true;
        t.sqliteReady = prepareDatabase(sqliteString(), false);
    }
    return t.sqliteReady;
}

// Returns null on failure and drops the error text; callers turn null into a skipped benchmark. A
// backend that did open belongs to the caller, who must release it.
ReposDataAccess* openLibrary(const KvbString& connection) {
    KvbString error;
    return createReposDataAccess(BACKEND_CONNECTIVITY, connection, KvbString(""), nullptr, &error);
}

// ---- the library, either database ----

void libraryIdsAndInserts(benchmark::State& state, const KvbString& connection) {
    // Opened once, outside the timed stretch, so connecting and the backend's start-up reads do
    // not count.
    ReposDataAccess* rda = openLibrary(connection);
    if (rda == nullptr) return state.SkipWithError("no database (run through tools/run_tests.sh --bench)");
    const KvbDatavar text(kRowText);
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        rda->beginTransaction(false, nullptr);
        for (int i = 0; i < kIdRows; ++i) {
            KvbDatavar id;
            const KvbDatavar num(i);
            // The id drawn is bound straight into the insert. If the draw fails, the insert is not
            // attempted, and the last error still describes the draw.
            if (!rda->getNextId("BROWS", &id) || !rda->paramExec(kInsert, nullptr, 3, &id, &num, &text)) {
                state.SkipWithError(rda->getLastError().c_str());
                break;
            }
        }
        // The counterpart of the raw sides' ROLLBACK: with the counter and BROWS put back, each
        // iteration does the same work on the same data. A failed row gets here too, since the
        // break leaves just the row loop.
        rda->endTransaction(false);
        fastest.stop();
    }
    fastest.report(state);
    rda->release();
    state.SetItemsProcessed(state.iterations() * kIdRows);
}

void librarySelect(benchmark::State& state, const KvbString& connection) {
    ReposDataAccess* rda = openLibrary(connection);
    if (rda == nullptr) return state.SkipWithError("no database (run through tools/run_tests.sh --bench)");
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        // Inside the timed stretch, as the raw sides also prepare and execute their select there.
        ReposDataAccessCursor* cursor = rda->paramSelect(kSelect, 0);
        if (cursor == nullptr) {
            state.SkipWithError(rda->getLastError().c_str());
            break;
        }
        long long sum = 0;
        std::size_t bytes = 0;
        int rows = 0;
        // The loop ends on any result other than FETCH_ROW, an error as well as the end of the
        // rows. The count taken here lets the check below tell a cut-off read from a full one.
        while (cursor->next() == FETCH_ROW) {
            sum += cursor->getValue(0).asInt64() + cursor->getValue(1).asInt64();
            bytes += cursor->getValue(2).asString().length();
            ++rows;
        }
        cursor->release();
        if (rows != kSelectRows) state.SkipWithError("wrong row count");
        // Hands the totals to the benchmark library as used values, so the compiler cannot drop
        // the reads that produced them.
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(bytes);
        fastest.stop();
    }
    fastest.report(state);
    rda->release();
    state.SetItemsProcessed(state.iterations() * kSelectRows);
}

void BM_Pg_IdsAndInserts_Library(benchmark::State& state) {
    if (!pgReady()) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    // The backend needs KVXTYPE to choose its ODBC driver; the raw side passes the plain string.
    // The part is appended without a separator of its own, so it relies on the connection string
    // ending with one.
    libraryIdsAndInserts(state, pgString() + KvbString("KVXTYPE=ODBC;"));
}
void BM_Pg_Select_Library(benchmark::State& state) {
    if (!pgReady()) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    librarySelect(state, pgString() + KvbString("KVXTYPE=ODBC;"));
}
void BM_Sqlite_IdsAndInserts_Library(benchmark::State& state) {
    if (!sqliteReady()) return state.SkipWithError("no SQLite file");
    libraryIdsAndInserts(state, sqliteString());
}
void BM_Sqlite_Select_Library(benchmark::State& state) {
    if (!sqliteReady()) return state.SkipWithError("no SQLite file");
    librarySelect(state, sqliteString());
}

// ---- big strings: the native SQLite road against the direct one ----

constexpr std::size_t kBigStringBytes = 20u << 20;

// A file apart from bench.db, so that writing and deleting 20 MB texts does not change the file
// the other SQLite pairs work on.
std::string bigStringPath() { return targets().dir.file("bigstring.db"); }

bool bigStringReady() {
    // The static initializer runs once, so success or failure holds for the rest of the run. The
    // full set of tables is made, the SROWS rows included, though this pair writes to BIGSTR.
    static const bool ready = prepareDatabase(KvbString("KVXTYPE=SQLITE;FILE=" + bigStringPath() + ";CREATE=TRUE"), false);
    return ready;
}

// Writes the text once per iteration; the rows are removed between
// iterations, untimed.
void writeBigStrings(benchmark::State& state, ReposDataAccess* rda) {
    // Takes over the backend and releases it at the end. Null is accepted, so callers can pass the
    // result of an open without checking it.
    if (rda == nullptr) return state.SkipWithError("the backend did not open");
    // 20 << 20 is 20,971,520 bytes, built once and untimed. With the chunk sizes given at the top
    // that makes 82,566 chunks of at most 254 bytes on the native driver, against 320 of 65,536 on
    // the direct backend.
    const KvbString text(std::string(kBigStringBytes, 'b'));
    Fastest fastest;
    for (auto _ : state) {
        KvbString reference;
        fastest.start();
        const bool ok = rda->writeBigString(text, &reference, nullptr);
        fastest.stop();
        if (!ok) {
            state.SkipWithError(rda->getLastError().c_str());
            break;
        }
        // Fastest has already stopped; the pause keeps the delete out of the benchmark library's
        // own clock as well. Without the delete, BIGSTR would grow with every iteration and later
        // writes would meet a larger table.
        state.PauseTiming();
        rda->paramExec("DELETE FROM BIGSTR", nullptr, 0);
        state.ResumeTiming();
    }
    fastest.report(state);
    rda->release();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigStringBytes));
}

void BM_BigString_NativeSqlite(benchmark::State& state) {
    if (!bigStringReady()) return state.SkipWithError("no SQLite file");
    // CREATE=FALSE because bigStringReady has already made the file with its tables.
    writeBigStrings(state, openLibrary(KvbString("KVXTYPE=SQLITE;FILE=" + bigStringPath() + ";CREATE=FALSE")));
}

void BM_BigString_DirectSqlite(benchmark::State& state) {
    if (!bigStringReady()) return state.SkipWithError("no SQLite file");
    KvbString error;
    // The same file as the native side, given as a bare path because this backend does not go
    // through the connectivity layer.
    writeBigStrings(state, createReposDataAccess(BACKEND_SQLITE_OPEN, KvbString(bigStringPath()), KvbString(""),
                                                 nullptr, &error));
}

// ---- raw ODBC ----

void BM_Pg_IdsAndInserts_RawOdbc(benchmark::State& state) {
    if (!pgReady()) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    RawOdbc raw(pgString());
    if (!raw.ok) return state.SkipWithError("raw connect failed");
    // SQLBindParameter takes pointers to non-const data, hence arrays instead of the shared
    // constants.
    char key[] = "BROWS";
    char text[] = "a row text of a usual length";
    // The lengths leave out the closing zero: 5 for the key, 29 - 1 = 28 for the text. They are
    // bound by address, so they must outlive every SQLExecute that reads them.
    SQLLEN keyLen = 5, textLen = static_cast<SQLLEN>(sizeof text - 1), intLen = sizeof(SQLBIGINT);
    // Bound by address below. SQLExecute reads what they hold at that moment, so the row loop just
    // assigns new values and never binds again.
    SQLBIGINT current = 0, next = 0, num = 0, id = 0;
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        // ODBC has no begin call: with autocommit off, the first statement opens the transaction.
        SQLSetConnectAttr(raw.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
        SQLHSTMT select, update, insert;
        SQLAllocHandle(SQL_HANDLE_STMT, raw.dbc, &select);
        SQLAllocHandle(SQL_HANDLE_STMT, raw.dbc, &update);
        SQLAllocHandle(SQL_HANDLE_STMT, raw.dbc, &insert);
        // Prepared once per transaction and inside the timed stretch; the rows then only execute.
        SQLPrepare(select, (SQLCHAR*)kRawIdSelect, SQL_NTS);
        SQLPrepare(update, (SQLCHAR*)kRawIdUpdate, SQL_NTS);
        SQLPrepare(insert, (SQLCHAR*)kInsert, SQL_NTS);
        SQLBindParameter(select, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, key, keyLen, &keyLen);
        // The update's markers are, in order, the new value, the key and the value just read.
        // Naming the old value makes the update miss if the counter has moved since the select.
        SQLBindParameter(update, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &next, 0, &intLen);
        SQLBindParameter(update, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, key, keyLen, &keyLen);
        SQLBindParameter(update, 3, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &current, 0, &intLen);
        SQLBindParameter(insert, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &id, 0, &intLen);
        SQLBindParameter(insert, 2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &num, 0, &intLen);
        SQLBindParameter(insert, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, textLen, 0, text, textLen, &textLen);
        for (int i = 0; i < kIdRows; ++i) {
            SQLLEN ind = 0;
            if (!SQL_SUCCEEDED(SQLExecute(select)) || !SQL_SUCCEEDED(SQLFetch(select))) {
                state.SkipWithError("raw select failed");
                break;
            }
            SQLGetData(select, 1, SQL_C_SBIGINT, &current, sizeof current, &ind);
            // The cursor has to be closed before the next row executes this statement again; with
            // it still open, SQLExecute would fail with an invalid cursor state.
            SQLCloseCursor(select);
            next = current + 1;
            SQLLEN touched = 0;
            // Exactly one row must change. An update that matches nothing still counts as
            // executed, so the row count is what shows that the id was not moved.
            if (!SQL_SUCCEEDED(SQLExecute(update)) || !SQL_SUCCEEDED(SQLRowCount(update, &touched)) || touched != 1) {
                state.SkipWithError("raw update failed");
                break;
            }
            // Fills the bound variables before the insert runs: the first row gets id 1 and number
            // 0, the last id 500 and number 499.
            id = next;
            num = i;
            if (!SQL_SUCCEEDED(SQLExecute(insert))) {
                state.SkipWithError("raw insert failed");
                break;
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, insert);
        SQLFreeHandle(SQL_HANDLE_STMT, update);
        SQLFreeHandle(SQL_HANDLE_STMT, select);
        // Must come before autocommit is switched back on, because that switch commits a
        // transaction still open. The counter would then keep its new value and BROWS its rows.
        SQLEndTran(SQL_HANDLE_DBC, raw.dbc, SQL_ROLLBACK);
        SQLSetConnectAttr(raw.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        fastest.stop();
    }
    fastest.report(state);
    state.SetItemsProcessed(state.iterations() * kIdRows);
}

void BM_Pg_Select_RawOdbc(benchmark::State& state) {
    if (!pgReady()) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    RawOdbc raw(pgString());
    if (!raw.ok) return state.SkipWithError("raw connect failed");
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        SQLHSTMT s;
        SQLAllocHandle(SQL_HANDLE_STMT, raw.dbc, &s);
        SQLExecDirect(s, (SQLCHAR*)kSelect, SQL_NTS);
        long long sum = 0;
        std::size_t bytes = 0;
        while (SQL_SUCCEEDED(SQLFetch(s))) {
            SQLBIGINT a = 0, b = 0;
            SQLLEN ind = 0;
            // Ample for the longest text, 'row text number 100000', which has 22 characters, so
            // SQLGetData does not cut it and ind is the length copied.
            char text[8192];
            SQLGetData(s, 1, SQL_C_SBIGINT, &a, sizeof a, &ind);
            SQLGetData(s, 2, SQL_C_SBIGINT, &b, sizeof b, &ind);
            SQLGetData(s, 3, SQL_C_CHAR, text, sizeof text, &ind);
            sum += a + b;
            // For a NULL column ind is negative, and cast to an unsigned size it would be huge;
            // the test turns it into an empty string. The copy matches the library side, which
            // also yields a string for each row.
            std::string copy(text, ind > 0 ? static_cast<std::size_t>(ind) : 0);
            bytes += copy.size();
        }
        // Freeing the statement also closes its cursor, so the next iteration begins with a fresh
        // handle.
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(bytes);
        fastest.stop();
    }
    fastest.report(state);
    state.SetItemsProcessed(state.iterations() * kSelectRows);
}

// ---- raw sqlite3 ----

void BM_Sqlite_IdsAndInserts_Raw(benchmark::State& state) {
    if (!sqliteReady()) return state.SkipWithError("no SQLite file");
    sqlite3* db = nullptr;
    if (sqlite3_open(sqlitePath().c_str(), &db) != SQLITE_OK) return state.SkipWithError("raw open failed");
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *select = nullptr, *update = nullptr, *insert = nullptr;
        // Prepared inside the timed stretch, once per transaction, as on the raw ODBC side.
        sqlite3_prepare_v2(db, kRawIdSelect, -1, &select, nullptr);
        sqlite3_prepare_v2(db, kRawIdUpdate, -1, &update, nullptr);
        sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr);
        for (int i = 0; i < kIdRows; ++i) {
            sqlite3_bind_text(select, 1, "BROWS", -1, SQLITE_STATIC);
            if (sqlite3_step(select) != SQLITE_ROW) {
                state.SkipWithError("raw select failed");
                break;
            }
            const sqlite3_int64 current = sqlite3_column_int64(select, 0);
            // The value was read first because the column is gone after the reset. The reset ends
            // the read and readies the statement for the next row; its binding stays.
            sqlite3_reset(select);
            sqlite3_bind_int64(update, 1, current + 1);
            sqlite3_bind_text(update, 2, "BROWS", -1, SQLITE_STATIC);
            sqlite3_bind_int64(update, 3, current);
            sqlite3_step(update);
            sqlite3_reset(update);
            // Resetting the update does not alter the change count, but the insert below would
            // replace it, so the check has to stand between the two.
            if (sqlite3_changes(db) != 1) {
                state.SkipWithError("raw update failed");
                break;
            }
            sqlite3_bind_int64(insert, 1, current + 1);
            sqlite3_bind_int64(insert, 2, i);
            sqlite3_bind_text(insert, 3, kRowText, -1, SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        // Finalized before the rollback so that no statement is still pending when it runs. A
        // break out of the row loop arrives here too.
        sqlite3_finalize(insert);
        sqlite3_finalize(update);
        sqlite3_finalize(select);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        fastest.stop();
    }
    fastest.report(state);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kIdRows);
}

void BM_Sqlite_Select_Raw(benchmark::State& state) {
    if (!sqliteReady()) return state.SkipWithError("no SQLite file");
    sqlite3* db = nullptr;
    if (sqlite3_open(sqlitePath().c_str(), &db) != SQLITE_OK) return state.SkipWithError("raw open failed");
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, kSelect, -1, &s, nullptr);
        long long sum = 0;
        std::size_t bytes = 0;
        while (sqlite3_step(s) == SQLITE_ROW) {
            sum += sqlite3_column_int64(s, 0) + sqlite3_column_int64(s, 1);
            // The text is fetched before its length, the order SQLite advises, since fetching may
            // convert the value. The pointer holds only until the next step, hence the copy.
            const unsigned char* text = sqlite3_column_text(s, 2);
            std::string copy(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(s, 2)));
            bytes += copy.size();
        }
        sqlite3_finalize(s);
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(bytes);
        fastest.stop();
    }
    fastest.report(state);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kSelectRows);
}

// The function names registered here are the names by which main pairs the results, so renaming a
// benchmark means changing its string there.
BENCHMARK(BM_Pg_IdsAndInserts_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_IdsAndInserts_RawOdbc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_Select_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_Select_RawOdbc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_IdsAndInserts_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_IdsAndInserts_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_Select_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_Select_Raw)->Unit(benchmark::kMillisecond);
// A fixed three writes per repetition, about 63 million bytes, instead of a count chosen by the
// benchmark library.
BENCHMARK(BM_BigString_NativeSqlite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BigString_DirectSqlite)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// What fixes the statements of both sides.
const char* const kCallNote =
    "a call pair: one id per getNextId call; both sides draw one per row";

int main(int argc, char** argv) {
    // Locking on, as a shared backend would run.
    kvbGetConfigOptions()->setValue("BASE/QUELDARO", KvbDatavar("true"));
    // Each entry names the measured side first and the side it is held against second, then the
    // goal and, for some, a note. In the last entry the second side is the direct backend, not a
    // raw library.
    benchsupport::runAndPrintRatios(
        &argc, argv, "Ratios, connectivity backend against the raw library (the big string: against the direct backend) in this run:",
        {{"BM_Pg_IdsAndInserts_Library", "BM_Pg_IdsAndInserts_RawOdbc", benchsupport::goal::kDacIdsAndInserts,
          kCallNote},
         {"BM_Pg_Select_Library", "BM_Pg_Select_RawOdbc", benchsupport::goal::kDacSelect},
         {"BM_Sqlite_IdsAndInserts_Library", "BM_Sqlite_IdsAndInserts_Raw", benchsupport::goal::kDacIdsAndInserts,
          kCallNote},
         {"BM_Sqlite_Select_Library", "BM_Sqlite_Select_Raw", benchsupport::goal::kDacSelect},
         {"BM_BigString_NativeSqlite", "BM_BigString_DirectSqlite", benchsupport::goal::kBigStringNativeSqlite}},
        {34, 28}, benchsupport::kRepetitions, benchsupport::Sides::Interleaved);
    // Gives up the PostgreSQL database while main still runs instead of during static destruction.
    // If a filter left out the PostgreSQL benchmarks, the pointer is null and this does nothing.
    targets().pg.reset();
    return 0;
}
