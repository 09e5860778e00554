// A profile job built through the profile data access object's calls in one
// caller transaction (one source, 200 tables, 20 fields per table with 3
// metrics each: 16,401 rows), against the careful program writing the same
// rows with raw sqlite3 and, on PostgreSQL, raw ODBC: one transaction,
// statements prepared once, one block of ids per counter, every row inserted
// once. The library's calls take their ids from blocks drawn in the
// caller's transaction (1, 2, 4, ... up to 64 a key) and look the source and
// each table up before inserting it, as the calls promise to return an
// existing one; the ratio line says so.
// The SQLite file lies in the temporary folder (an ordinary disk). The
// PostgreSQL case needs the server of tools/run_tests.sh --bench.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bench_goals.h"
#include "bench_libpq.h"
#include "bench_odbc.h"
#include "bench_sqlite.h"
#include "bench_support.h"
#include "bench_targets.h"
#include "kvbase/kvb_config.h"
#include "profile/prof_rdaimpl.h"
#include "reposadmin/fetch_status.h"
#include "reposadmin/table_create_options.h"

namespace {

using benchsupport::RawOdbc;
using benchsupport::RdaPtr;

constexpr int kTables = 200;
constexpr int kFields = 20;
constexpr int kMetrics = 3;
// For one job this is 1 source row, 200 table rows, and 200 * 20 = 4,000 fields that bring one
// field row and three metric rows apiece, so 1 + 200 + 16,000 = 16,201. The benchmarks multiply it
// by their iteration count, so it must follow any change to what the import loops write.
constexpr long long kRowsPerJob = 1 + kTables + kTables * kFields * (1 + kMetrics);

// Holds what the library side works on. The destructor body runs before the members are destroyed,
// so the profile object is released while the backend it was built on still exists. The pointer
// stays null when prepare fails early, hence the test.
struct Target {
    RdaPtr backend;
    ProfileRDAImpl* profile = nullptr;
    ~Target() {
        if (profile) profile->release();
    }
};

using Targets = benchsupport::BenchTargets<Target>;

// Built on first use, so a repository is opened only when a benchmark asks for it. main calls
// release() on it before returning, ahead of the destruction of statics.
Targets& targets() {
    static Targets t;
    return t;
}

// Makes the tables first, then adds one field, one table and one source, stopping at the first
// call that gives no positive id. These rows belong to job 1, below the numbers both sides count
// up from, so the benchmarks never import into that job.
bool prepare(Target& target, bool) {
    TableCreateOptions options;
    options.createTables = true;
    if (!target.backend->createTables(options)) return false;
    target.profile = new ProfileRDAImpl(target.backend.get());
    // The counters the raw sides move on exist from the library's first draws.
    return target.profile->addProfileJobField(1, 1, 1, "warm", "N", 0) > 0 &&
           target.profile->addProfileJobTable(1, 1, "", "", "warm", "", "", "", 0, "", "", "", 0, 0,
                                              0, "N", 0, 0, "N") > 0 &&
           target.profile->addProfileJobDSN(1, "warm", "", "") > 0;
}

Target* sqliteTarget() { return targets().sqliteTarget("profile.db", prepare); }

// PostgreSQL keeps the deleted rows of an iteration until a vacuum; without
// one, every later iteration (the raw side's, which runs second) would scan
// more dead rows than the one before. Run between iterations, not timed.
bool vacuumPg() {
    // PostgreSQL refuses VACUUM inside a transaction block, so it runs on a connection of its own,
    // which is never switched out of autocommit here. The connection is opened by the first call
    // and kept; callers have been through pgTarget() before they get here.
    static RawOdbc maintenance(targets().pgConnection);
    if (!maintenance.ok) return false;
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    SQLAllocHandle(SQL_HANDLE_STMT, maintenance.dbc, &stmt);
    // The result is taken before the handle is freed, so the handle goes back on success and on
    // failure alike.
    const bool done = SQL_SUCCEEDED(
        SQLExecDirect(stmt, (SQLCHAR*)"VACUUM JTABLE, JFLD, JFLDME, JDSN, UCURID", SQL_NTS));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return done;
}
Target* pgTarget() { return targets().pgTarget(prepare); }

// The names an import writes, made once so that neither side builds texts in
// its loop.
struct Names {
    // Numbered from 0, so TABLE_0 to TABLE_199 and FIELD_0 to FIELD_19. The same twenty field
    // names serve all tables, and the table id tells the rows apart. The raw sqlite3 side binds
    // pointers straight into these strings, so they must not change or go away while a benchmark
    // runs.
    std::vector<std::string> tables, fields, metrics;
    Names() {
        for (int t = 0; t < kTables; ++t) tables.push_back("TABLE_" + std::to_string(t));
        for (int f = 0; f < kFields; ++f) fields.push_back("FIELD_" + std::to_string(f));
        for (int m = 0; m < kMetrics; ++m) metrics.push_back("METRIC_" + std::to_string(m));
    }
};
const Names& names() {
    static const Names n;
    return n;
}

// Each side imports into jobs of its own, a new one per iteration, so no
// lookup finds an earlier iteration's rows; the rows go again after each
// iteration (not timed), so every iteration of either side meets tables of
// the same size.
int nextLibraryJob() {
    // The first number handed out is 1001. Being static, the counter runs on when the benchmark
    // function is called again for a repetition, so a number is not used twice in one process.
    static int job = 1000;
    return ++job;
}
int nextRawJob() {
    // Starts at 1000001, far above the library's numbers, so the two sides would share a job only
    // after 999,001 library iterations in one process.
    static int job = 1000000;
    return ++job;
}

// ---- the library

void libraryImport(benchmark::State& state, Target* target, bool postgres) {
    ProfileRDAImpl* p = target->profile;
    // The library takes KvbString arguments, so the conversion from std::string is done here,
    // before the loop, and stays out of the measured time.
    std::vector<KvbString> tables, fields, metrics;
    for (const auto& n : names().tables) tables.emplace_back(n);
    for (const auto& n : names().fields) fields.emplace_back(n);
    for (const auto& n : names().metrics) metrics.emplace_back(n);
    const KvbString e(""), no("N"), schema("dbo"), one("1"), source("SRC"), connection("DSN=src");
    for (auto _ : state) {
        const int job = nextLibraryJob();
        // SkipWithError marks the run as failed but does not leave the function, so each failure
        // in the loop returns at once as well. The draws of ids and the inserts that follow all
        // happen inside this transaction.
        if (!p->beginTransaction(false, nullptr)) return state.SkipWithError("begin failed");
        // The ids go downwards: the source id is passed to the tables, the table id to the fields
        // and the field id to the metrics. That fixes the nesting of the loops, and an id of 0 or
        // less means there is nothing to hang the next level on.
        const int dsn = p->addProfileJobDSN(job, source, connection, e);
        if (dsn <= 0) return state.SkipWithError("source failed");
        for (int t = 0; t < kTables; ++t) {
            // The schema stands before the table name here, while kTableInsert lists TBL_NAME
            // before TBL_SCH. The empty texts, zeros and N values are the same ones the raw sides
            // write, so a change here has to be repeated in each of them.
            const int tbl = p->addProfileJobTable(job, dsn, e, schema, tables[t], e, e, e, 0, e, e,
                                                  e, 0, 0, 0, no, 0, 0, no);
            if (tbl <= 0) return state.SkipWithError("table failed");
            for (int f = 0; f < kFields; ++f) {
                // The last argument is the field's position, counted from 0 in each table,
                // matching the value the raw sides write to ORD_POS.
                const int fld = p->addProfileJobField(job, dsn, tbl, fields[f], no, f);
                if (fld <= 0) return state.SkipWithError("field failed");
                for (int m = 0; m < kMetrics; ++m)
                    if (!p->addProfileJobFieldMetric(job, dsn, tbl, fld, metrics[m], one))
                        return state.SkipWithError("metric failed");
            }
        }
        // The commit belongs to the timed part, as it does on the raw sides, because writing the
        // transaction out is part of what an import costs.
        if (!p->endTransaction(true)) return state.SkipWithError("commit failed");
        state.PauseTiming();
        // The calls are chained, so a later one runs only when those before it succeeded. The
        // vacuum comes last, when there are deleted rows to collect, and is left out for SQLite.
        const bool cleared =
            p->clearProfileJob(job) && p->deleteProfileJob(job) && (!postgres || vacuumPg());
        // Timing is resumed before the result is looked at, so that pause and resume stay paired
        // on the failing path too.
        state.ResumeTiming();
        if (!cleared) return state.SkipWithError("clear failed");
    }
    // Gives the total number of rows, from which the benchmark library reports rows per second.
    // Two iterations count as 32,402 rows.
    state.SetItemsProcessed(state.iterations() * kRowsPerJob);
}

void BM_Sqlite_JobImport_Library(benchmark::State& state) {
    Target* target = sqliteTarget();
    if (!target) return state.SkipWithError("no SQLite repository");
    libraryImport(state, target, false);
}

void BM_Pg_JobImport_Library(benchmark::State& state) {
    Target* target = pgTarget();
    if (!target)
        return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    // The true asks for a vacuum after each iteration, which the SQLite case does without.
    libraryImport(state, target, true);
}

// ---- the statements of the careful program

const char* kDsnInsert =
    "INSERT INTO JDSN (DSN_ID, DSN_NAME, DSN_CONN, DSN_TEXT, SU_ID) VALUES (?,?,?,?,?)";
// The twenty columns and markers fix an order that is repeated elsewhere: in the bind positions of
// the sqlite3 and ODBC loops, in the type letters of RawPg, in tableRow and in the column list of
// the COPY. Moving or adding a column means changing all of them together.
const char* kTableInsert =
    "INSERT INTO JTABLE (TBL_ID, DSN_ID, TBL_CAT, TBL_NAME, TBL_SCH, FLTR, FLTR_E, FLTR_S, "
    "SAMP_INT, FNAME, DELIM, "
    "TXT_QUAL, SKIP_ROW, REC_WDTH, MAX_ROW, TRUNC, EOL, ENC, USE_BOM, SU_ID) VALUES "
    "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
const char* kFieldInsert =
    "INSERT INTO JFLD (FLD_ID, DSN_ID, TBL_ID, FLD_NAME, MET_OVRD, ORD_POS, SU_ID) VALUES "
    "(?,?,?,?,?,?,?)";
const char* kMetricInsert =
    "INSERT INTO JFLDME (FLD_ID, DSN_ID, TBL_ID, MET_NAME, MET_VAL, SU_ID) VALUES (?,?,?,?,?,?)";
// Runs from the metrics up to the source, the reverse of the insert order. clearRawJob passes one
// int to the format, so an entry must hold exactly one %d.
const char* const kClear[] = {
    "DELETE FROM JFLDME WHERE SU_ID=%d", "DELETE FROM JFLD WHERE SU_ID=%d",
    "DELETE FROM JTABLE WHERE SU_ID=%d", "DELETE FROM JDSN WHERE SU_ID=%d"};
// The job's rows removed again, outside the timed part.
template <class Run>
bool clearRawJob(int job, Run run) {
    for (const char* format : kClear) {
        // The longest of these statements has 31 characters before the number and an int takes at
        // most 11, so 43 bytes with the terminator fit easily. A longer statement in kClear has to
        // keep within the 96.
        char sql[96];
        std::snprintf(sql, sizeof sql, format, job);
        if (!run(sql)) return false;
    }
    return true;
}

// ---- raw sqlite3

struct RawSqlite {
    // Owns the connection and the seven statements prepared on it. The pointers start as null so
    // that the destructor can run after a constructor that stopped halfway.
    sqlite3* db = nullptr;
    sqlite3_stmt *idSelect = nullptr, *idUpdate = nullptr, *idInsert = nullptr, *dsnInsert = nullptr,
                 *tableInsert = nullptr, *fieldInsert = nullptr, *metricInsert = nullptr;
    bool ok = false;
    explicit RawSqlite(const std::string& file) : db(benchsupport::openRawSqlite(file)) {
        if (!db) return;
        ok = true;
        // The first entry spells out std::pair so that the element type of the list can be
        // deduced; the braces after it convert to that type. Once one prepare has failed, the &&
        // skips the others and ok stays false, which callers must check before using a statement.
        for (auto [sql, stmt] : {std::pair{benchsupport::kRawBlockSelect, &idSelect},
                                 {benchsupport::kRawBlockUpdate, &idUpdate},
                                 {benchsupport::kRawBlockInsert, &idInsert},
                                 {kDsnInsert, &dsnInsert},
                                 {kTableInsert, &tableInsert},
                                 {kFieldInsert, &fieldInsert},
                                 {kMetricInsert, &metricInsert}})
            ok = ok && sqlite3_prepare_v2(db, sql, -1, stmt, nullptr) == SQLITE_OK;
    }
    ~RawSqlite() {
        // Statements go before the connection, because sqlite3_close refuses with SQLITE_BUSY
        // while a prepared statement is left. Finalizing a null statement and closing a null
        // connection do nothing, so a partly built object comes through here as well.
        for (sqlite3_stmt* s : {idSelect, idUpdate, idInsert, dsnInsert, tableInsert, fieldInsert, metricInsert})
            sqlite3_finalize(s);
        sqlite3_close(db);
    }
    // Runs a prepared change and resets it.
    static bool step(sqlite3_stmt* s) {
        // The outcome is kept before the reset. Without the reset, sqlite3 would reject the next
        // bind on this statement as misuse; the values already bound survive it.
        const bool done = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_reset(s);
        return done;
    }
};

void BM_Sqlite_JobImport_Raw(benchmark::State& state) {
    // Called for its effect: it has the repository's tables and id counters made before the raw
    // connection opens the same file.
    if (!sqliteTarget()) return state.SkipWithError("no SQLite repository");
    RawSqlite raw(targets().file);
    if (!raw.ok) return state.SkipWithError("raw prepare failed");
    const Names& n = names();
    // SQLITE_STATIC tells sqlite3 not to copy the text, so the string must live until the
    // statement has run. The strings passed here come from names(), which lasts for the whole
    // program.
    auto text = [](sqlite3_stmt* s, int i, const std::string& v) {
        sqlite3_bind_text(s, i, v.c_str(), static_cast<int>(v.size()), SQLITE_STATIC);
    };
    // The length of -1 makes sqlite3 read up to the terminator. Only string literals are passed,
    // so SQLITE_STATIC holds here too.
    auto literal = [](sqlite3_stmt* s, int i, const char* v) {
        sqlite3_bind_text(s, i, v, -1, SQLITE_STATIC);
    };
    for (auto _ : state) {
        const int job = nextRawJob();
        sqlite3_exec(raw.db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
        int dsn = 0, tbl = 0, fld = 0;
        // Three draws cover the whole job: 1, 200 and 4,000 ids. The loops take the returned
        // number as the first of a block and count up, so a table block starting at 501 would be
        // used up to 700. Metric rows carry their field's id and need no counter.
        if (!benchsupport::drawRawIdBlock(raw.idSelect, raw.idUpdate, raw.idInsert, "JDSN", 1, &dsn) ||
            !benchsupport::drawRawIdBlock(raw.idSelect, raw.idUpdate, raw.idInsert, "JTABLE", kTables, &tbl) ||
            !benchsupport::drawRawIdBlock(raw.idSelect, raw.idUpdate, raw.idInsert, "JFLD", kTables * kFields, &fld))
            return state.SkipWithError("raw id");
        sqlite3_bind_int(raw.dsnInsert, 1, dsn);
        literal(raw.dsnInsert, 2, "SRC");
        literal(raw.dsnInsert, 3, "DSN=src");
        literal(raw.dsnInsert, 4, "");
        sqlite3_bind_int(raw.dsnInsert, 5, job);
        if (!RawSqlite::step(raw.dsnInsert)) return state.SkipWithError("raw source insert");
        for (int t = 0; t < kTables; ++t, ++tbl) {
            sqlite3_stmt* s = raw.tableInsert;
            sqlite3_bind_int(s, 1, tbl);
            sqlite3_bind_int(s, 2, dsn);
            literal(s, 3, "");
            text(s, 4, n.tables[t]);
            literal(s, 5, "dbo");
            // The positions are grouped by type rather than by order. Together with the single
            // binds around them they cover markers 1 to 20.
            for (int i : {6, 7, 8, 10, 11, 12}) literal(s, i, "");
            for (int i : {9, 13, 14, 15, 17, 18}) sqlite3_bind_int(s, i, 0);
            literal(s, 16, "N");
            literal(s, 19, "N");
            sqlite3_bind_int(s, 20, job);
            if (!RawSqlite::step(s)) return state.SkipWithError("raw table insert");
            // fld is not set back for a new table: the first table uses the first 20 ids of the
            // block, the second the next 20, and so on until the 4,000 are used.
            for (int f = 0; f < kFields; ++f, ++fld) {
                sqlite3_bind_int(raw.fieldInsert, 1, fld);
                sqlite3_bind_int(raw.fieldInsert, 2, dsn);
                sqlite3_bind_int(raw.fieldInsert, 3, tbl);
                text(raw.fieldInsert, 4, n.fields[f]);
                literal(raw.fieldInsert, 5, "N");
                sqlite3_bind_int(raw.fieldInsert, 6, f);
                sqlite3_bind_int(raw.fieldInsert, 7, job);
                if (!RawSqlite::step(raw.fieldInsert))
                    return state.SkipWithError("raw field insert");
                for (int m = 0; m < kMetrics; ++m) {
                    sqlite3_bind_int(raw.metricInsert, 1, fld);
                    sqlite3_bind_int(raw.metricInsert, 2, dsn);
                    sqlite3_bind_int(raw.metricInsert, 3, tbl);
                    text(raw.metricInsert, 4, n.metrics[m]);
                    literal(raw.metricInsert, 5, "1");
                    sqlite3_bind_int(raw.metricInsert, 6, job);
                    if (!RawSqlite::step(raw.metricInsert))
                        return state.SkipWithError("raw metric insert");
                }
            }
        }
        sqlite3_exec(raw.db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
        state.PauseTiming();
        // With the import committed, no transaction is open, so sqlite3 commits each of the four
        // DELETEs by itself. That cost falls in the paused part.
        const bool cleared = clearRawJob(job, [&](const char* sql) {
            return sqlite3_exec(raw.db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
        });
        state.ResumeTiming();
        if (!cleared) return state.SkipWithError("raw clear failed");
    }
    state.SetItemsProcessed(state.iterations() * kRowsPerJob);
}

// ---- raw ODBC

struct RawPg {
    // The letters give the type of each marker in order, i for those set from an int and t for
    // those set from a string. In "iiitti" the three ids come first, then the metric's name and
    // value, then the job.
    benchsupport::OdbcIdBlock ids;
    benchsupport::OdbcStatement dsnInsert, tableInsert, fieldInsert, metricInsert;
    explicit RawPg(SQLHDBC dbc)
        : ids(dbc),
          dsnInsert(dbc, kDsnInsert, "ittti"),
          tableInsert(dbc, kTableInsert, "iittttttitttiiitiiti"),
          fieldInsert(dbc, kFieldInsert, "iiittii"),
          metricInsert(dbc, kMetricInsert, "iiitti") {}
};

void BM_Pg_JobImport_RawOdbc(benchmark::State& state) {
    if (!pgTarget())
        return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    RawOdbc odbc(targets().pgConnection);
    if (!odbc.ok) return state.SkipWithError("raw connect failed");
    const Names& n = names();
    {
        RawPg raw(odbc.dbc);
        // Values that are the same in every row are set once here, and the loops set only what
        // changes, relying on a parameter keeping its value from one run to the next.
        raw.dsnInsert.set(2, std::string("SRC"));
        raw.dsnInsert.set(3, std::string("DSN=src"));
        raw.tableInsert.set(5, std::string("dbo"));
        raw.tableInsert.set(16, std::string("N"));
        raw.tableInsert.set(19, std::string("N"));
        raw.fieldInsert.set(5, std::string("N"));
        raw.metricInsert.set(5, std::string("1"));
        for (auto _ : state) {
            const int job = nextRawJob();
            // ODBC has no call to begin a transaction: with autocommit off, the first statement
            // opens one, and it lasts until SQLEndTran. The id draws and the inserts therefore
            // commit together.
            SQLSetConnectAttr(odbc.dbc, SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
            int dsn = 0, tbl = 0, fld = 0;
            if (!raw.ids.draw("JDSN", 1, &dsn) || !raw.ids.draw("JTABLE", kTables, &tbl) ||
                !raw.ids.draw("JFLD", kTables * kFields, &fld))
                return state.SkipWithError("raw id");
            raw.dsnInsert.set(1, dsn);
            raw.dsnInsert.set(5, job);
            if (!raw.dsnInsert.run()) return state.SkipWithError("raw source insert");
            for (int t = 0; t < kTables; ++t, ++tbl) {
                raw.tableInsert.set(1, tbl);
                raw.tableInsert.set(2, dsn);
                raw.tableInsert.set(4, n.tables[t]);
                raw.tableInsert.set(20, job);
                if (!raw.tableInsert.run()) return state.SkipWithError("raw table insert");
                for (int f = 0; f < kFields; ++f, ++fld) {
                    raw.fieldInsert.set(1, fld);
                    raw.fieldInsert.set(2, dsn);
                    raw.fieldInsert.set(3, tbl);
                    raw.fieldInsert.set(4, n.fields[f]);
                    raw.fieldInsert.set(6, f);
                    raw.fieldInsert.set(7, job);
                    if (!raw.fieldInsert.run()) return state.SkipWithError("raw field insert");
                    for (int m = 0; m < kMetrics; ++m) {
                        raw.metricInsert.set(1, fld);
                        raw.metricInsert.set(2, dsn);
                        raw.metricInsert.set(3, tbl);
                        raw.metricInsert.set(4, n.metrics[m]);
                        raw.metricInsert.set(6, job);
                        if (!raw.metricInsert.run())
                            return state.SkipWithError("raw metric insert");
                    }
                }
            }
            SQLEndTran(SQL_HANDLE_DBC, odbc.dbc, SQL_COMMIT);
            // Autocommit must be back on before the clearing. The DELETEs then commit one by one,
            // and the vacuum on the other connection can remove their rows; rows of an uncommitted
            // delete would have to stay.
            SQLSetConnectAttr(odbc.dbc, SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
            state.PauseTiming();
            const bool cleared = clearRawJob(job,
                                             [&](const char* sql) {
                                                 SQLHSTMT clear = SQL_NULL_HANDLE;
                                                 SQLAllocHandle(SQL_HANDLE_STMT, odbc.dbc, &clear);
                                                 const bool done = SQL_SUCCEEDED(
                                                     SQLExecDirect(clear, (SQLCHAR*)sql, SQL_NTS));
                                                 SQLFreeHandle(SQL_HANDLE_STMT, clear);
                                                 return done;
                                             }) &&
                                 vacuumPg();
            state.ResumeTiming();
            if (!cleared) return state.SkipWithError("raw clear failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kRowsPerJob);
}

// ---- raw libpq

// The careful program on PostgreSQL, one row a call as the library's calls
// are: libpq with the library's session settings, each statement prepared
// once, one transaction, one block of ids a counter. copy (the second line)
// sends each table's rows as one COPY instead: the wire's limit, which no
// call-per-row interface reaches.
void pqImport(benchmark::State& state, bool copy) {
    if (!pgTarget()) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    benchsupport::RawPq pq(targets().pgConnection);
    if (!pq.ok()) return state.SkipWithError(pq.error());
    const Names& n = names();
    // libpq expects markers of the form $1, $2 in place of question marks. The INSERT texts shared
    // with the other raw sides are converted here, once, for the three statements that run many
    // times.
    const std::string table = benchsupport::numberedMarkers(kTableInsert);
    const std::string field = benchsupport::numberedMarkers(kFieldInsert);
    const std::string metric = benchsupport::numberedMarkers(kMetricInsert);
    std::string tables, fields, metrics;  // the COPY rows
    for (auto _ : state) {
        const int job = nextRawJob();
        // Values go to the server as text, and the rows below hold bare pointers from c_str().
        // Each number therefore needs a named string that lives until its row has been sent or
        // appended.
        const std::string jobText = std::to_string(job);
        int dsn = 0, tbl = 0, fld = 0;
        if (!pq.exec("BEGIN") || !benchsupport::drawPqIds(pq, "JDSN", 1, &dsn) ||
            !benchsupport::drawPqIds(pq, "JTABLE", kTables, &tbl) ||
            !benchsupport::drawPqIds(pq, "JFLD", kTables * kFields, &fld))
            return state.SkipWithError("raw id");
        const std::string dsnText = std::to_string(dsn);
        if (!pq.run("dsn", benchsupport::numberedMarkers(kDsnInsert),
                    {dsnText.c_str(), "SRC", "DSN=src", "", jobText.c_str()}))
            return state.SkipWithError("raw source insert");
        // The buffers live across iterations to reuse their memory, so they must be emptied here,
        // or the next COPY would send the earlier job's rows again.
        tables.clear();
        fields.clear();
        metrics.clear();
        for (int t = 0; t < kTables; ++t, ++tbl) {
            const std::string tblText = std::to_string(tbl);
            // Listed in the column order of kTableInsert, which serves both ways of sending: as
            // the parameters of the INSERT and as one line of the COPY.
            const char* tableRow[] = {tblText.c_str(), dsnText.c_str(), "", n.tables[t].c_str(), "dbo", "", "", "",
                                      "0", "", "", "", "0", "0", "0", "N", "0", "0", "N", jobText.c_str()};
            if (copy) {
                // Builds a line of COPY's text format: every value is followed by a tab, then the
                // last tab is turned into the newline that ends the row. Nothing is escaped, which
                // works because none of these values holds a tab, newline or backslash. An empty
                // text arrives as an empty string, since COPY writes null differently.
                for (const char* v : tableRow) (tables += v) += '\t';
                tables.back() = '\n';
            } else if (!pq.run("table", table, std::vector<const char*>(std::begin(tableRow), std::end(tableRow)))) {
                return state.SkipWithError("raw table insert");
            }
            for (int f = 0; f < kFields; ++f, ++fld) {
                const std::string fldText = std::to_string(fld), position = std::to_string(f);
                const std::vector<const char*> fieldRow = {fldText.c_str(), dsnText.c_str(), tblText.c_str(),
                                                           n.fields[f].c_str(), "N", position.c_str(),
                                                           jobText.c_str()};
                if (copy) {
                    for (const char* v : fieldRow) (fields += v) += '\t';
                    fields.back() = '\n';
                } else if (!pq.run("field", field, fieldRow)) {
                    return state.SkipWithError("raw field insert");
                }
                for (int m = 0; m < kMetrics; ++m) {
                    const std::vector<const char*> metricRow = {fldText.c_str(), dsnText.c_str(), tblText.c_str(),
                                                                n.metrics[m].c_str(), "1", jobText.c_str()};
                    if (copy) {
                        for (const char* v : metricRow) (metrics += v) += '\t';
                        metrics.back() = '\n';
                    } else if (!pq.run("metric", metric, metricRow)) {
                        return state.SkipWithError("raw metric insert");
                    }
                }
            }
        }
        // With copy set, nothing but the source row has been inserted so far. The buffers now hold
        // 200, 4,000 and 12,000 lines and go out in three COPY commands, inside the same
        // transaction. The column lists must name the columns in the order the rows were appended.
        if (copy &&
            (!pq.copy("JTABLE",
                      "TBL_ID, DSN_ID, TBL_CAT, TBL_NAME, TBL_SCH, FLTR, FLTR_E, FLTR_S, SAMP_INT, FNAME, DELIM, "
                      "TXT_QUAL, SKIP_ROW, REC_WDTH, MAX_ROW, TRUNC, EOL, ENC, USE_BOM, SU_ID",
                      tables) ||
             !pq.copy("JFLD", "FLD_ID, DSN_ID, TBL_ID, FLD_NAME, MET_OVRD, ORD_POS, SU_ID", fields) ||
             !pq.copy("JFLDME", "FLD_ID, DSN_ID, TBL_ID, MET_NAME, MET_VAL, SU_ID", metrics)))
            return state.SkipWithError("raw copy");
        if (!pq.exec("COMMIT")) return state.SkipWithError("raw commit");
        state.PauseTiming();
        // After the COMMIT, each DELETE sent through exec commits by itself, so the deleted rows
        // are already dead when the vacuum runs.
        const bool cleared = clearRawJob(job, [&](const char* sql) { return pq.exec(sql); }) && vacuumPg();
        state.ResumeTiming();
        if (!cleared) return state.SkipWithError("raw clear failed");
    }
    state.SetItemsProcessed(state.iterations() * kRowsPerJob);
}

void BM_Pg_JobImport_RawPq(benchmark::State& state) { pqImport(state, false); }
void BM_Pg_JobImport_RawPqCopy(benchmark::State& state) { pqImport(state, true); }

BENCHMARK(BM_Sqlite_JobImport_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_JobImport_Raw)->Unit(benchmark::kMillisecond);
// A fixed iteration count becomes part of the benchmark's name as "/iterations:2". main looks the
// results up by that name, so the number has to change in both places.
BENCHMARK(BM_Pg_JobImport_Library)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Pg_JobImport_RawOdbc)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Pg_JobImport_RawPq)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Pg_JobImport_RawPqCopy)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

// What the library does beyond the careful program.
const char* const kNote =
    "the library also looks the source and each table up first and draws its ids in growing blocks";

const char* const kPqNote =
    "raw libpq with the library's session settings, one prepared INSERT a row (a call answers for "
    "its own row); "
    "the library also looks the source and each table up first and draws its ids in growing blocks";
const char* const kCopyNote = "raw libpq sending each table's rows as one COPY: the wire's limit, no target";

int main(int argc, char** argv) {
    // Set before any benchmark runs, because the repositories are opened from inside the
    // benchmarks.
    kvbGetConfigOptions()->setValue("BASE/QUELDARO", KvbDatavar("true"));
    namespace goal = benchsupport::goal;
    // An entry names the library's benchmark, the raw one it is divided by, the goal and a note.
    // The PostgreSQL library run is compared three times, and only the prepared libpq comparison
    // carries a goal; the ODBC and COPY ones are given kNoTarget.
    benchsupport::runAndPrintRatios(
        &argc, argv, "Ratios, a profile job built through the data access object against the careful program:",
        {{"BM_Sqlite_JobImport_Library", "BM_Sqlite_JobImport_Raw", goal::kProfileJobCalls, kNote},
         {"BM_Pg_JobImport_Library/iterations:2", "BM_Pg_JobImport_RawPq/iterations:2",
          goal::kProfileJobCallsPostgres, kPqNote},
         {"BM_Pg_JobImport_Library/iterations:2", "BM_Pg_JobImport_RawOdbc/iterations:2", benchsupport::kNoTarget,
          kNote},
         {"BM_Pg_JobImport_Library/iterations:2", "BM_Pg_JobImport_RawPqCopy/iterations:2",
          benchsupport::kNoTarget, kCopyNote}},
        {38, 32}, benchsupport::kRepetitions, benchsupport::Sides::Interleaved);
    targets().release();
    return 0;
}
