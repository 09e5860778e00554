// NCOA runs against the raw libraries doing the same work in the same run,
// with the ratios printed at the end:
//  - addRun of a run with every statistic set (a header row and 241 detail
//    rows in one transaction) against raw sqlite3 drawing the same id from
//    UCURID and running the same two prepared inserts, and on PostgreSQL
//    against raw ODBC doing the same;
//  - getRuns of 300 runs (the pivot into one row per run included, every
//    value read) against a raw sqlite3 step loop over the same join reading
//    every value.
// The PostgreSQL case needs the server of tools/run_tests.sh --bench.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_odbc.h"
#include "bench_sqlite.h"
#include "bench_support.h"
#include "bench_targets.h"
#include "kvbase/kvb_config.h"
#include "ncoa/ncoa_rdaimpl.h"
#include "reposadmin/table_create_options.h"

namespace {

using benchsupport::RawOdbc;
using benchsupport::RdaPtr;

// The goals of this program: a run written within 1.5 times the raw
// inserts, runs read back within twice the raw step loop.
constexpr double kAddRunGoal = 1.5;
constexpr double kGetRunsGoal = 2.0;

// Columns of one run as getRuns returns it, with keys 0 to 244. The first four stand apart from
// the statistics, which take keys 4 to 244; that gives 245 - 4 = 241 detail rows for a run. Every
// loop over statistics and both row checks depend on this split.
constexpr int kRunColumns = 245;
// The read benchmarks compare their counts with this number, so one pass must give 300 runs on the
// library side and 300 * 241 = 72,300 joined rows on the raw side.
constexpr int kStoredRuns = 300;
// Runs read back belong to this PAF; runs written by the add benchmarks to
// another, so that the read side always reads the same rows.
constexpr int kReadPaf = 1;
constexpr int kWritePaf = 2;

// The backend with the NCOA object built on it. The destructor body runs before the members are
// destroyed, so ncoa is released while the backend it was given still exists. ncoa stays null when
// prepare stops before creating it.
struct Target {
    RdaPtr backend;
    NCOARDAImpl* ncoa = nullptr;
    ~Target() {
        if (ncoa) ncoa->release();
    }
};

using Targets = benchsupport::BenchTargets<Target>;

// One set of targets shared by all benchmarks, constructed at first use. The raw SQLite benchmarks
// take the file name from it, so both sides work on the same database.
Targets& targets() {
    static Targets t;
    return t;
}

// A value of every statistic in its own type: ints, day numbers, short texts.
void setEveryStatistic(NCOARDAImpl* ncoa, int seed) {
    const NCOARunColumnMap& map = ncoa->runColumnMap();
    // Keys 0 to 3 are left alone here; prepare sets key 2 itself. The column map must already be
    // built, since the type of each key is looked up in it.
    for (int key = 4; key < kRunColumns; ++key) {
        switch (map.at(key).type) {
            case KVB_INT:
                ncoa->setRunValue(key, KvbDatavar(seed + key));
                break;
            case KVB_REAL:
                // Dividing by 1024 gives each key its own fraction that a double holds exactly:
                // seed 1 and key 4 give 45000.25 + 1 + 0.00390625 = 45001.25390625.
                ncoa->setRunValue(key, KvbDatavar(45000.25 + seed + key / 1024.0));
                break;
            default:
                ncoa->setRunValue(key, KvbDatavar(KvbString("S" + std::to_string(seed + key))));
                break;
        }
    }
}

// Fills a new target: tables first, then the NCOA object and its column map, then the stored runs.
// The order matters, because setEveryStatistic reads the map and addRun needs the tables. The
// first failure returns false; an object already created stays in the target, whose destructor
// releases it.
bool prepare(Target& target, bool) {
    ReposDataAccess* b = target.backend.get();
    TableCreateOptions options;
    options.createTables = true;
    if (!b->createTables(options)) return false;
    // The second call keeps createTables set and adds the dictionary option to it.
    options.useNCOADictionary = true;
    if (!b->createTables(options)) return false;
    target.ncoa = new NCOARDAImpl(b);
    if (!target.ncoa->buildRunColumnMap()) return false;
    for (int run = 0; run < kStoredRuns; ++run) {
        setEveryStatistic(target.ncoa, run);
        // Key 2 lies outside the range setEveryStatistic fills. It cycles through 0 to 6, so run 9
        // gets 2.
        if (!target.ncoa->setRunValue(2, KvbDatavar(run % 7)) ||
            !target.ncoa->addRun(0, kReadPaf, nullptr))
            return false;
    }
    return true;
}

Target* sqliteTarget() { return targets().sqliteTarget("ncoa.db", prepare); }
Target* pgTarget() { return targets().pgTarget(prepare); }

// The texts the raw side binds: what a careful program storing each
// statistic as text would format, every run.
struct RawStatistic {
    int type;
    std::string name;
};

// Copies type and name out of the column map before timing starts, so the raw loops do no map
// lookups. Entry i belongs to key i + 4: entry 0 is key 4 and entry 240 is key 244.
std::vector<RawStatistic> statistics(NCOARDAImpl* ncoa) {
    std::vector<RawStatistic> out;
    for (int key = 4; key < kRunColumns; ++key)
        out.push_back({ncoa->runColumnMap().at(key).type, ncoa->runColumnMap().at(key).name.str()});
    return out;
}

// Must use the same formulas as setEveryStatistic, or the two sides would write different data.
// With seed 2 and key 10 an int gives "12" and a text gives "S12".
std::string rawText(const RawStatistic& s, int seed, int key) {
    char buffer[64];
    switch (s.type) {
        case KVB_INT:
            std::snprintf(buffer, sizeof buffer, "%d", seed + key);
            return buffer;
        case KVB_REAL:
            // Seventeen significant digits are enough to read any double back unchanged.
            std::snprintf(buffer, sizeof buffer, "%.17g", 45000.25 + seed + key / 1024.0);
            return buffer;
        default:
            return "S" + std::to_string(seed + key);
    }
}

// ---- addRun

void libraryAddRun(benchmark::State& state, Target* target) {
    int seed = 0;
    for (auto _ : state) {
        // Setting the values is part of the timed work, just as the raw loops format their texts
        // inside the timing. The seed is raised first, so the first run uses 1.
        setEveryStatistic(target->ncoa, ++seed);
        if (!target->ncoa->addRun(0, kWritePaf, nullptr))
            return state.SkipWithError("addRun failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Sqlite_AddRun_Library(benchmark::State& state) {
    Target* target = sqliteTarget();
    if (!target) return state.SkipWithError("no SQLite repository");
    libraryAddRun(state, target);
}

void BM_Pg_AddRun_Library(benchmark::State& state) {
    Target* target = pgTarget();
    if (!target)
        return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    libraryAddRun(state, target);
}

const char* kHeaderInsert =
    "INSERT INTO NCOAEX (RUN_ID, PAF_ID, GRP_ID, EX_DATE) VALUES (?, ?, ?, ?)";
const char* kDetailInsert = "INSERT INTO NCOAED (RUN_ID, SEQ_ID, DNAME, DVALUE) VALUES (?,?,?,?)";

void BM_Sqlite_AddRun_Raw(benchmark::State& state) {
    Target* target = sqliteTarget();
    if (!target) return state.SkipWithError("no SQLite repository");
    // The names are bound below without a copy, so this vector has to outlive the use of the
    // detail statement.
    const std::vector<RawStatistic> stats = statistics(target->ncoa);
    // A second connection to the file the library target was prepared in. The call to sqliteTarget
    // above is what makes the tables exist.
    sqlite3* db = benchsupport::openRawSqlite(targets().file);
    if (!db) return state.SkipWithError("raw open failed");
    sqlite3_stmt *select = nullptr, *update = nullptr, *header = nullptr, *detail = nullptr;
    sqlite3_prepare_v2(db, benchsupport::kRawIdSelect, -1, &select, nullptr);
    sqlite3_prepare_v2(db, benchsupport::kRawIdUpdate, -1, &update, nullptr);
    sqlite3_prepare_v2(db, kHeaderInsert, -1, &header, nullptr);
    sqlite3_prepare_v2(db, kDetailInsert, -1, &detail, nullptr);
    int seed = 0;
    for (auto _ : state) {
        ++seed;
        // One transaction covers the id draw, the header and the 241 detail rows. Without it
        // SQLite would commit each statement by itself, and the comparison with addRun would no
        // longer be like for like.
        sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
        int id = 0;
        if (!benchsupport::drawRawId(select, update, "NCOAEX", &id))
            return state.SkipWithError("raw id failed");
        sqlite3_bind_int(header, 1, id);
        sqlite3_bind_int(header, 2, kWritePaf);
        sqlite3_bind_null(header, 3);
        sqlite3_bind_double(header, 4, 46000.5);
        if (sqlite3_step(header) != SQLITE_DONE) return state.SkipWithError("raw header failed");
        // A statement that has been stepped must be reset before it can be bound again in the next
        // iteration.
        sqlite3_reset(header);
        for (std::size_t i = 0; i < stats.size(); ++i) {
            const std::string text = rawText(stats[i], seed, static_cast<int>(i) + 4);
            sqlite3_bind_int(detail, 1, id);
            sqlite3_bind_int(detail, 2, static_cast<int>(i));
            sqlite3_bind_text(detail, 3, stats[i].name.c_str(),
                              static_cast<int>(stats[i].name.size()), SQLITE_STATIC);
            // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text. That holds
            // here because text lives until the end of this loop pass, after the step.
            sqlite3_bind_text(detail, 4, text.c_str(), static_cast<int>(text.size()),
                              SQLITE_STATIC);
            if (sqlite3_step(detail) != SQLITE_DONE)
                return state.SkipWithError("raw detail failed");
            sqlite3_reset(detail);
        }
        sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
    }
    // Statements are finalized before the close, since sqlite3_close refuses a connection that
    // still has some open.
    for (sqlite3_stmt* s : {select, update, header, detail}) sqlite3_finalize(s);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations());
}

void BM_Pg_AddRun_RawOdbc(benchmark::State& state) {
    Target* target = pgTarget();
    if (!target)
        return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    const std::vector<RawStatistic> stats = statistics(target->ncoa);
    RawOdbc raw(targets().pgConnection);
    if (!raw.ok) return state.SkipWithError("raw connect failed");
    // With autocommit off, the id draw and all inserts of a run stay in one transaction until
    // SQLEndTran.
    SQLSetConnectAttr(raw.dbc, SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    SQLHSTMT select, update, header, detail;
    for (SQLHSTMT* s : {&select, &update, &header, &detail})
        SQLAllocHandle(SQL_HANDLE_STMT, raw.dbc, s);
    SQLPrepare(select, (SQLCHAR*)benchsupport::kRawIdSelect, SQL_NTS);
    SQLPrepare(update, (SQLCHAR*)benchsupport::kRawIdUpdate, SQL_NTS);
    SQLPrepare(header, (SQLCHAR*)kHeaderInsert, SQL_NTS);
    SQLPrepare(detail, (SQLCHAR*)kDetailInsert, SQL_NTS);
    char key[] = "NCOAEX";
    SQLLEN keyLen = SQL_NTS, intLen = sizeof(SQLINTEGER), realLen = sizeof(double),
           nullLen = SQL_NULL_DATA;
    // ODBC keeps the addresses of these variables and reads them at each SQLExecute. The loop
    // therefore only assigns new values and never binds again, and the variables must stay in
    // scope as long as the statements are executed.
    SQLINTEGER current = 0, next = 0, id = 0, paf = kWritePaf, seq = 0;
    double date = 46000.5;
    char name[64], value[64];
    SQLLEN nameLen = 0, valueLen = 0;
    SQLBindParameter(select, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, key, 0, &keyLen);
    SQLBindParameter(update, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &next, 0, &intLen);
    SQLBindParameter(update, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, key, 0, &keyLen);
    SQLBindParameter(update, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &current, 0,
                     &intLen);
    SQLBindParameter(header, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &intLen);
    SQLBindParameter(header, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &paf, 0, &intLen);
    // The indicator SQL_NULL_DATA sends a null, so the value of paf is not used for this
    // parameter.
    SQLBindParameter(header, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &paf, 0, &nullLen);
    SQLBindParameter(header, 4, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &date, 0,
                     &realLen);
    SQLBindParameter(detail, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &intLen);
    SQLBindParameter(detail, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &seq, 0, &intLen);
    SQLBindParameter(detail, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, name, sizeof name,
                     &nameLen);
    SQLBindParameter(detail, 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, value,
                     sizeof value, &valueLen);
    int seedNumber = 0;
    for (auto _ : state) {
        ++seedNumber;
        if (!SQL_SUCCEEDED(SQLExecute(select)) || !SQL_SUCCEEDED(SQLFetch(select)))
            return state.SkipWithError("raw id select failed");
        SQLGetData(select, 1, SQL_C_SLONG, &current, 0, nullptr);
        // The cursor must be closed before select can be executed again in the next iteration.
        SQLCloseCursor(select);
        // A stored value of 41 is replaced by 42, and the run gets id 42. The update is also given
        // the old value, and any count other than one changed row ends the benchmark.
        next = current + 1;
        SQLLEN changed = 0;
        if (!SQL_SUCCEEDED(SQLExecute(update)) || !SQL_SUCCEEDED(SQLRowCount(update, &changed)) ||
            changed != 1)
            return state.SkipWithError("raw id update failed");
        id = next;
        if (!SQL_SUCCEEDED(SQLExecute(header))) return state.SkipWithError("raw header failed");
        for (std::size_t i = 0; i < stats.size(); ++i) {
            const std::string text = rawText(stats[i], seedNumber, static_cast<int>(i) + 4);
            seq = static_cast<SQLINTEGER>(i);
            // The exact length is passed with the bytes, so no terminator is copied and leftovers
            // of a longer earlier name are not sent.
            nameLen = static_cast<SQLLEN>(stats[i].name.size());
            std::memcpy(name, stats[i].name.data(), stats[i].name.size());
            valueLen = static_cast<SQLLEN>(text.size());
            std::memcpy(value, text.data(), text.size());
            if (!SQL_SUCCEEDED(SQLExecute(detail))) return state.SkipWithError("raw detail failed");
        }
        if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, raw.dbc, SQL_COMMIT)))
            return state.SkipWithError("raw commit");
    }
    for (SQLHSTMT s : {select, update, header, detail}) SQLFreeHandle(SQL_HANDLE_STMT, s);
    state.SetItemsProcessed(state.iterations());
}

// ---- getRuns

void BM_Sqlite_GetRuns_Library(benchmark::State& state) {
    Target* target = sqliteTarget();
    if (!target) return state.SkipWithError("no SQLite repository");
    long long runs = 0;
    for (auto _ : state) {
        // Only the PAF is given a real value. The count check below expects all 300 stored runs,
        // so the other arguments must not narrow the result.
        ReposDataAccessCursor* cursor =
            target->ncoa->getRuns(KvbDate(), KvbDate(), KvbString(), -1, kReadPaf, -1);
        if (!cursor) return state.SkipWithError("getRuns failed");
        while (cursor->next() == FETCH_ROW) {
            for (int c = 0; c < kRunColumns; ++c) benchmark::DoNotOptimize(cursor->getValue(c));
            ++runs;
        }
        cursor->release();
    }
    // Guards against a fast but incomplete read: 10 iterations must have returned 3,000 runs.
    if (runs != static_cast<long long>(state.iterations()) * kStoredRuns)
        state.SkipWithError("wrong run count");
    state.SetItemsProcessed(runs);
}

// The order keeps the detail rows of a run together and in sequence.
const char* kRunsJoin =
    "SELECT A.*, B.* FROM NCOAEX A INNER JOIN NCOAED B ON A.RUN_ID=B.RUN_ID WHERE A.PAF_ID=? "
    "ORDER BY A.RUN_ID, B.SEQ_ID";

void BM_Sqlite_GetRuns_Raw(benchmark::State& state) {
    if (!sqliteTarget()) return state.SkipWithError("no SQLite repository");
    sqlite3* db = benchsupport::openRawSqlite(targets().file);
    if (!db) return state.SkipWithError("raw open failed");
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, kRunsJoin, -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return state.SkipWithError("raw prepare failed");
    }
    long long rows = 0;
    for (auto _ : state) {
        sqlite3_bind_int(stmt, 1, kReadPaf);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            // Eight columns: the four of NCOAEX and the four of NCOAED that the inserts above
            // name.
            benchsupport::readRawRow(stmt, 8);
            ++rows;
        }
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (rows != static_cast<long long>(state.iterations()) * kStoredRuns * (kRunColumns - 4))
        state.SkipWithError("wrong raw row count");
    // Rows are turned back into runs, 72,300 / 241 = 300 per iteration, so that the item rate
    // compares with the library side.
    state.SetItemsProcessed(rows / (kRunColumns - 4));
}

// Benchmarks run in the order of registration by default, so the reads come before the add
// benchmarks enlarge the tables.
BENCHMARK(BM_Sqlite_GetRuns_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_GetRuns_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_AddRun_Library)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sqlite_AddRun_Raw)->Unit(benchmark::kMicrosecond);
// A fixed iteration count adds "/iterations:50" to the reported name. The names listed in main
// must carry the same suffix, so change both together.
BENCHMARK(BM_Pg_AddRun_Library)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_Pg_AddRun_RawOdbc)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
    // Set before the benchmarks run, and so before the first target is created on demand.
    kvbGetConfigOptions()->setValue("BASE/QUELDARO", KvbDatavar("true"));
    benchsupport::runAndPrintRatios(
        &argc, argv, "Ratios, NCOA runs against the raw library in this run:",
        {{"BM_Sqlite_AddRun_Library", "BM_Sqlite_AddRun_Raw", kAddRunGoal},
         {"BM_Pg_AddRun_Library/iterations:50", "BM_Pg_AddRun_RawOdbc/iterations:50", kAddRunGoal},
         {"BM_Sqlite_GetRuns_Library", "BM_Sqlite_GetRuns_Raw", kGetRunsGoal,
          "the pivot into one row per run"}},
        {36, 36});
    // Releases the targets here instead of leaving them to the destruction of statics after main.
    targets().release();
    return 0;
}
