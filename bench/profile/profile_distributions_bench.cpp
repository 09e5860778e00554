// The profile object's distribution loads and report deletes against the raw
// libraries doing the same work in the same run, with the ratios printed at
// the end:
// - 200,000 frequency values into the shared FRQDST: on SQLite the object's
//   kept prepared INSERT against raw sqlite3 with one prepared INSERT in one
//   transaction; on PostgreSQL the object's bulk mode (batches of 100 rows in
//   one transaction) against raw ODBC running a 100-row INSERT prepared once,
//   in one transaction;
// - deleteReportJobs of 3 jobs with 2,000 fields each, every field with
//   FRQDST, PATDST, PTILE and FLDNOT rows, against the same job query, key
//   SELECTs and chunked DELETEs run raw in one transaction.
// The PostgreSQL cases need the server of tools/run_tests.sh --bench.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <array>
#include <functional>
#include <map>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench_odbc.h"
#include "bench_sqlite.h"
#include "bench_support.h"
#include "bench_targets.h"
#include "kvbase/kvb_config.h"
#include "profile/prof_rdaimpl.h"
#include "reposadmin/table_create_options.h"

namespace {

using benchsupport::RawOdbc;
using benchsupport::RdaPtr;

// Has to be a multiple of kBatch: the ODBC load steps by whole batches and reads kBatch values
// from each start without looking at the end. 200,000 / 100 gives 2,000 executions.
constexpr int kValues = 200000;
constexpr int kBatch = 100;
constexpr double kGoal = 1.3;

struct Target {
    RdaPtr backend;
    ProfileRDAImpl* profile = nullptr;
    // The body runs before backend is destroyed, so the profile object goes while the data access
    // object it was built on is still there.
    ~Target() {
        if (profile) profile->release();
    }
};

using Targets = benchsupport::BenchTargets<Target>;

Targets& targets() {
    static Targets t;
    return t;
}

// The profile object is made only after the tables exist, so a failed createTables leaves it null.
// No rows are added here; the benchmarks fill and clear what they need.
bool prepare(Target& target, bool) {
    TableCreateOptions options;
    options.createTables = true;
    if (!target.backend->createTables(options)) return false;
    target.profile = new ProfileRDAImpl(target.backend.get());
    return true;
}

Target* sqliteTarget() { return targets().sqliteTarget("distributions.db", prepare); }
Target* pgTarget() { return targets().pgTarget(prepare); }

// The values both sides write, made once.
struct Values {
    // Both lists hold the same text at the same index, value_0 to value_199999. The library takes
    // KvbString and the raw sides std::string, so making both ahead of time keeps conversion out
    // of either side's timing.
    std::vector<std::string> raw;
    std::vector<KvbString> library;
    Values() {
        for (int i = 0; i < kValues; ++i) {
            raw.push_back("value_" + std::to_string(i));
            library.emplace_back(raw.back());
        }
    }
};
const Values& values() {
    static const Values v;
    return v;
}

// The rows go again after each iteration, outside the timed part.
bool clearOnBackend(ReposDataAccess* backend) {
    // There is no WHERE, so whatever is in the table goes, whichever field it belongs to. The raw
    // PostgreSQL load uses this as well, and therefore has to commit its rows first.
    return backend->paramExec(KvbString("DELETE FROM ") + backend->getTableName("FRQDST", true, -1), nullptr, 0);
}

void libraryLoad(benchmark::State& state, Target* target) {
    ProfileRDAImpl* p = target->profile;
    const Values& v = values();
    const KvbString mc("MC");
    for (auto _ : state) {
        // The number 7 is the field id and must be the same in the begin, add and end calls; the
        // raw sides write it to FLD_ID. A begin without its end would leave the load unfinished.
        if (!p->beginFrequencyDistribution(7, true, 0)) return state.SkipWithError("begin failed");
        for (int i = 0; i < kValues; ++i)
            if (!p->addFrequencyValue(7, v.library[static_cast<std::size_t>(i)], mc, i))
                return state.SkipWithError("add failed");
        // Kept inside the timed part, because the load is complete only when the end call has
        // succeeded. The clearing starts after that.
        if (!p->endFrequencyDistribution(7)) return state.SkipWithError("end failed");
        state.PauseTiming();
        const bool cleared = clearOnBackend(target->backend.get());
        state.ResumeTiming();
        if (!cleared) return state.SkipWithError("clear failed");
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_Sqlite_FrequencyLoad_Library(benchmark::State& state) {
    Target* target = sqliteTarget();
    if (!target) return state.SkipWithError("no SQLite repository");
    libraryLoad(state, target);
}

void BM_Pg_FrequencyLoad_Library(benchmark::State& state) {
    Target* target = pgTarget();
    if (!target) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    libraryLoad(state, target);
}

void BM_Sqlite_FrequencyLoad_Raw(benchmark::State& state) {
    // Fetching the target makes the file and its tables, which the raw connection below needs
    // before it can prepare its INSERT.
    Target* target = sqliteTarget();
    if (!target) return state.SkipWithError("no SQLite repository");
    sqlite3* db = benchsupport::openRawSqlite(targets().file);
    sqlite3_stmt* insert = nullptr;
    if (db == nullptr ||
        sqlite3_prepare_v2(db, "INSERT INTO FRQDST (FLD_ID, FR_VAL, FR_MC, FR_CNT) VALUES (?, ?, ?, ?)", -1,
                           &insert, nullptr) != SQLITE_OK) {
        // A failed prepare leaves insert null, so there is no statement to finalize before the
        // close. When the open itself failed, db is null and closing it does nothing.
        sqlite3_close(db);
        return state.SkipWithError("raw prepare failed");
    }
    const Values& v = values();
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
        for (int i = 0; i < kValues; ++i) {
            const std::string& text = v.raw[static_cast<std::size_t>(i)];
            sqlite3_bind_int(insert, 1, 7);
            // SQLITE_STATIC keeps sqlite3 from copying the text. The strings belong to the static
            // Values object, so the pointers stay good while the statement runs.
            sqlite3_bind_text(insert, 2, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, "MC", 2, SQLITE_STATIC);
            sqlite3_bind_int64(insert, 4, i);
            if (sqlite3_step(insert) != SQLITE_DONE) return state.SkipWithError("raw insert failed");
            // A statement that has been stepped must be reset before new values can be bound to
            // it.
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
        state.PauseTiming();
        const bool cleared = sqlite3_exec(db, "DELETE FROM FRQDST", nullptr, nullptr, nullptr) == SQLITE_OK;
        state.ResumeTiming();
        if (!cleared) return state.SkipWithError("raw clear failed");
    }
    // The statement has to go first: sqlite3_close refuses while a prepared statement is still
    // open on the connection.
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_Pg_FrequencyLoad_RawOdbc(benchmark::State& state) {
    if (!pgTarget()) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    RawOdbc odbc(targets().pgConnection);
    if (!odbc.ok) return state.SkipWithError("raw connect failed");
    std::string sql = "INSERT INTO FRQDST (FLD_ID, FR_VAL, FR_MC, FR_CNT) VALUES ";
    // Writes 100 groups of four markers, 400 parameters in all, with a comma before each group but
    // the first.
    for (int r = 0; r < kBatch; ++r) sql += r ? ",(?,?,?,?)" : "(?,?,?,?)";
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    SQLAllocHandle(SQL_HANDLE_STMT, odbc.dbc, &stmt);
    SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
    // One buffer set per row of the batch, bound once.
    std::vector<SQLINTEGER> fields(kBatch, 7);
    // SQLBindParameter stores the addresses of these buffers, and SQLExecute reads whatever they
    // hold at that moment. The vectors get their full size here and must not be resized
    // afterwards, or the bound addresses would dangle.
    std::vector<SQLBIGINT> counts(kBatch);
    std::vector<std::array<char, 32>> texts(kBatch);
    std::array<char, 3> mc{'M', 'C', '\0'};
    // SQL_NTS makes the driver find the end of a text by its terminator, so the lengths need no
    // update when texts of other lengths are copied in.
    std::vector<SQLLEN> intLength(kBatch, sizeof(SQLINTEGER)), bigLength(kBatch, sizeof(SQLBIGINT)),
        textLength(kBatch, SQL_NTS), mcLength(kBatch, SQL_NTS);
    for (int r = 0; r < kBatch; ++r) {
        // Parameters are numbered from 1 across the whole statement, so row r owns r * 4 + 1 to r
        // * 4 + 4. Row 2 binds 9 to 12, and row 99 binds 397 to 400.
        const SQLUSMALLINT base = static_cast<SQLUSMALLINT>(r * 4);
        const std::size_t i = static_cast<std::size_t>(r);
        SQLBindParameter(stmt, base + 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &fields[i], 0,
                         &intLength[i]);
        SQLBindParameter(stmt, base + 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, texts[i].data(), 0,
                         &textLength[i]);
        // The text is the same in every row, so all 100 rows point at one buffer.
        SQLBindParameter(stmt, base + 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, mc.data(), 0,
                         &mcLength[i]);
        SQLBindParameter(stmt, base + 4, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &counts[i], 0,
                         &bigLength[i]);
    }
    const Values& v = values();
    for (auto _ : state) {
        SQLSetConnectAttr(odbc.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
        for (int i = 0; i < kValues; i += kBatch) {
            for (int r = 0; r < kBatch; ++r) {
                const std::string& text = v.raw[static_cast<std::size_t>(i + r)];
                // The extra byte copies the terminator that SQL_NTS relies on; without it, a
                // shorter text would keep the tail of a longer one. The longest value,
                // value_199999, takes 13 bytes of the 32.
                std::memcpy(texts[static_cast<std::size_t>(r)].data(), text.c_str(), text.size() + 1);
                counts[static_cast<std::size_t>(r)] = i + r;
            }
            if (!SQL_SUCCEEDED(SQLExecute(stmt))) return state.SkipWithError("raw insert failed");
        }
        // The commit must come before the clearing, which runs on the library's connection: rows
        // still uncommitted on this one would not be visible there and would stay.
        SQLEndTran(SQL_HANDLE_DBC, odbc.dbc, SQL_COMMIT);
        SQLSetConnectAttr(odbc.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        state.PauseTiming();
        const bool cleared = clearOnBackend(pgTarget()->backend.get());
        state.ResumeTiming();
        if (!cleared) return state.SkipWithError("raw clear failed");
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    state.SetItemsProcessed(state.iterations() * kValues);
}

// ---- deleting report jobs

constexpr int kJobs = 3;
// Must be a multiple of the 500 rows that fillReport puts in one INSERT, and below 100,000 so that
// the field ids of two jobs do not overlap.
constexpr int kJobFields = 2000;
// The SQL texts in fillReport and RawWalk spell the 50 out, so they have to change along with this
// constant.
constexpr int kReport = 50;

// The report's rows, made again before each iteration (not timed) with
// multi-row INSERTs written out: a REPORT row, the jobs with SAME_FREQ_TABLE
// 1, a source and a table per job, and the fields with their four rows.
bool fillReport(const std::function<bool(const std::string&)>& run) {
    if (!run("INSERT INTO REPORT (RPT_ID, RPT_NAME) VALUES (50, 'bench')")) return false;
    for (int j = 1; j <= kJobs; ++j) {
        // Ids are derived from the job number: job 2 gets source 102 and table 202.
        const std::string job = std::to_string(j), dsn = std::to_string(100 + j), tbl = std::to_string(200 + j);
        if (!run("INSERT INTO JOB (JOB_ID, RPT_ID) VALUES (" + job + ", 50)") ||
            !run("INSERT INTO JOBCFG (JOB_ID, JC_KEY, JC_VALUE) VALUES (" + job + ", 'SAME_FREQ_TABLE', '1')") ||
            !run("INSERT INTO DSN (DSN_ID, JOB_ID) VALUES (" + dsn + ", " + job + ")") ||
            !run("INSERT INTO TBL (TBL_ID, DSN_ID) VALUES (" + tbl + ", " + dsn + ")"))
            return false;
        // For 2,000 fields this loop runs four times with five statements each, so 20 multi-row
        // INSERTs per job in place of 10,000 single ones.
        for (int from = 0; from < kJobFields; from += 500) {
            std::string fld = "INSERT INTO FLD (FLD_ID, TBL_ID, DSN_ID) VALUES ",
                        frq = "INSERT INTO FRQDST (FLD_ID, FR_VAL, FR_MC, FR_CNT) VALUES ",
                        pat = "INSERT INTO PATDST (FLD_ID, PA_VALUE, PA_COUNT) VALUES ",
                        pti = "INSERT INTO PTILE (FLD_ID, PT_INTVL, PT_VALUE) VALUES ",
                        fno = "INSERT INTO FLDNOT (FN_ID, FLD_ID, FN_NOTE) VALUES ";
            for (int f = from; f < from + 500; ++f) {
                // The factor of 100,000 gives each job its own range: field 1500 of job 2 becomes
                // 201500. The same number also serves as FN_ID of the field's note. The separator
                // is empty for the first row of a statement.
                const std::string id = std::to_string(j * 100000 + f), sep = f > from ? "," : "";
                fld += sep + "(" + id + "," + tbl + "," + dsn + ")";
                frq += sep + "(" + id + ",'v','m',1)";
                pat += sep + "(" + id + ",'A9',1)";
                pti += sep + "(" + id + ",0.5,1.0)";
                fno += sep + "(" + id + "," + id + ",'n')";
            }
            // The field rows are sent before the rows that refer to them by FLD_ID.
            for (const std::string* sql : {&fld, &frq, &pat, &pti, &fno})
                if (!run(*sql)) return false;
        }
    }
    return true;
}

void libraryDelete(benchmark::State& state, Target* target) {
    ReposDataAccess* backend = target->backend.get();
    auto run = [&](const std::string& sql) { return backend->paramExec(KvbString(sql), nullptr, 0); };
    for (auto _ : state) {
        state.PauseTiming();
        // The delete removes the report, so it has to be filled anew before each iteration. One
        // transaction around the fill keeps it quick, and committing it here means
        // deleteReportJobs starts with no transaction of the caller's open.
        const bool filled = backend->beginTransaction(false, nullptr) && fillReport(run) &&
                            backend->endTransaction(true);
        state.ResumeTiming();
        if (!filled) return state.SkipWithError("fill failed");
        if (!target->profile->deleteReportJobs(-1, -1, kReport, false)) return state.SkipWithError("delete failed");
    }
    // Counts fields, 6,000 an iteration, and not the rows deleted, which are several times as
    // many.
    state.SetItemsProcessed(state.iterations() * kJobs * kJobFields);
}

void BM_Sqlite_DeleteReportJobs_Library(benchmark::State& state) {
    Target* target = sqliteTarget();
    if (!target) return state.SkipWithError("no SQLite repository");
    libraryDelete(state, target);
}

void BM_Pg_DeleteReportJobs_Library(benchmark::State& state) {
    Target* target = pgTarget();
    if (!target) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    libraryDelete(state, target);
}

// The walk as the object runs it, over a raw connection: exec runs a change,
// ints reads the first column of every row of a query.
struct RawWalk {
    // The two callbacks hide the client library, so the SQLite and ODBC benchmarks run the
    // identical sequence of statements. For ints, the callback appends to the vector and does not
    // clear it, and the walk depends on that when it collects keys in chunks.
    std::function<bool(const std::string&)> exec;
    std::function<bool(const std::string&, std::vector<int>*)> ints;

    static std::string keyList(const std::string& head, const char* key, const std::vector<int>& ids,
                               std::size_t from, std::size_t to) {
        // Joins the ids in [from, to) with OR. With key FLD_ID and ids 11, 12, 13, the range 1 to
        // 3 gives "FLD_ID=12 OR FLD_ID=13" after the head. An empty range would leave a bare
        // WHERE; the callers' loops never ask for one.
        std::string sql = head;
        for (std::size_t i = from; i < to; ++i) {
            if (i > from) sql += " OR ";
            sql += key;
            sql += "=" + std::to_string(ids[i]);
        }
        return sql;
    }

    bool run() {
        std::vector<int> jobs;
        if (!exec("BEGIN") || !ints("SELECT JOB_ID FROM JOB WHERE RPT_ID=50", &jobs)) return false;
        for (int job : jobs) {
            std::vector<int> value;
            // The value read is not used afterwards. The query is run so that the raw side makes
            // the same round trip for each job.
            if (!ints("SELECT JC_VALUE FROM JOBCFG WHERE JOB_ID=" + std::to_string(job) +
                          " AND JC_KEY='SAME_FREQ_TABLE'",
                      &value))
                return false;
        }
        // Maps a key column to the ids found for it so far. It starts with the jobs and the
        // report, and steps with a child key add further lists as the walk goes down.
        std::map<std::string, std::vector<int>> lists = {{"JOB_ID", jobs}, {"RPT_ID", {kReport}}};
        bool reportChecked = false;
        // An entry with a null table ends the array. The order of the steps matters: a step finds
        // its parent ids only if an earlier one collected them, and for an unknown key the map
        // makes an empty list, so that step would do nothing.
        for (const auto* step = ProfileRDAImpl::reportCascadeSteps; step->table != nullptr; ++step) {
            // The reference stays valid when lists gains another key further down, because
            // std::map does not move its elements.
            std::vector<int>& parent = lists[step->parentKey];
            // Counts the report's remaining jobs once, just before the first step keyed by RPT_ID.
            // As with the configuration value, the query is run for its cost and the number is not
            // looked at.
            if (!reportChecked && std::string(step->parentKey) == "RPT_ID") {
                reportChecked = true;
                std::vector<int> left;
                if (!ints("SELECT COUNT(*) FROM JOB WHERE RPT_ID=50", &left)) return false;
            }
            const std::size_t chunk = ProfileRDAImpl::kKeyListChunk;
            // The child keys must be read before the DELETE below removes the rows that hold them;
            // afterwards nothing would lead to the next level. Long parent lists are split into
            // statements of at most chunk ids, and the results are gathered in one list.
            if (step->childKey != nullptr)
                for (std::size_t from = 0; from < parent.size(); from += chunk)
                    if (!ints(keyList(std::string("SELECT ") + step->childKey + " FROM " + step->table + " WHERE ",
                                      step->parentKey, parent, from, std::min(parent.size(), from + chunk)),
                              &lists[step->childKey]))
                        return false;
            for (std::size_t from = 0; from < parent.size(); from += chunk)
                if (!exec(keyList(std::string("DELETE FROM ") + step->table + " WHERE ", step->parentKey, parent,
                                  from, std::min(parent.size(), from + chunk))))
                    return false;
        }
        // The report's own row goes last, after the rows hanging from it, and the commit is timed
        // as part of the walk.
        return exec("DELETE FROM REPORT WHERE RPT_ID=50") && exec("COMMIT");
    }
};

void BM_Sqlite_DeleteReportJobs_Raw(benchmark::State& state) {
    Target* target = sqliteTarget();
    if (!target) return state.SkipWithError("no SQLite repository");
    sqlite3* db = benchsupport::openRawSqlite(targets().file);
    if (db == nullptr) return state.SkipWithError("raw open failed");
    RawWalk walk;
    walk.exec = [db](const std::string& sql) {
        return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    walk.ints = [db](const std::string& sql, std::vector<int>* out) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return false;
        // The loop ends on SQLITE_DONE or on an error alike, so the last code is kept and tells a
        // complete result from a broken one. sqlite3_column_int also turns the text '1' of
        // JC_VALUE into a number.
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) out->push_back(sqlite3_column_int(stmt, 0));
        sqlite3_finalize(stmt);
        return rc == SQLITE_DONE;
    };
    for (auto _ : state) {
        state.PauseTiming();
        // The fill commits before timing resumes, so walk.run() opens a transaction of its own and
        // its BEGIN and COMMIT are both measured.
        const bool filled = walk.exec("BEGIN") && fillReport(walk.exec) && walk.exec("COMMIT");
        state.ResumeTiming();
        if (!filled) return state.SkipWithError("fill failed");
        if (!walk.run()) return state.SkipWithError("raw delete failed");
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kJobs * kJobFields);
}

void BM_Pg_DeleteReportJobs_RawOdbc(benchmark::State& state) {
    if (!pgTarget()) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    RawOdbc odbc(targets().pgConnection);
    if (!odbc.ok) return state.SkipWithError("raw connect failed");
    SQLHDBC dbc = odbc.dbc;
    RawWalk walk;
    walk.exec = [dbc](const std::string& sql) {
        // RawWalk speaks in BEGIN and COMMIT, while ODBC handles transactions through calls. These
        // two exact texts are translated: BEGIN turns autocommit off, COMMIT ends the transaction
        // and turns it on again. Any other text is executed as SQL.
        if (sql == "BEGIN")
            return SQL_SUCCEEDED(
                SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
        if (sql == "COMMIT")
            return SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT)) &&
                   SQL_SUCCEEDED(
                       SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0));
        SQLHSTMT stmt = SQL_NULL_HANDLE;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        // ODBC 3 reports SQL_NO_DATA for a DELETE that matches no row. A step may well find
        // nothing to delete, so that counts as success.
        return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
    };
    walk.ints = [dbc](const std::string& sql, std::vector<int>* out) {
        SQLHSTMT stmt = SQL_NULL_HANDLE;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        bool ok = SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS));
        while (ok && SQL_SUCCEEDED(SQLFetch(stmt))) {
            // Starting from 0 makes a null column read as 0, since SQLGetData then sets only the
            // indicator. The driver converts the text of JC_VALUE to an integer here.
            SQLINTEGER v = 0;
            SQLLEN ind = 0;
            SQLGetData(stmt, 1, SQL_C_SLONG, &v, sizeof v, &ind);
            out->push_back(v);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return ok;
    };
    for (auto _ : state) {
        state.PauseTiming();
        const bool filled = walk.exec("BEGIN") && fillReport(walk.exec) && walk.exec("COMMIT");
        state.ResumeTiming();
        if (!filled) return state.SkipWithError("fill failed");
        if (!walk.run()) return state.SkipWithError("raw delete failed");
    }
    state.SetItemsProcessed(state.iterations() * kJobs * kJobFields);
}

// The fixed counts show up in the benchmark names as "/iterations:2" or "/iterations:1", and main
// refers to them in that form, so both places have to agree.
BENCHMARK(BM_Sqlite_FrequencyLoad_Library)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Sqlite_FrequencyLoad_Raw)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Pg_FrequencyLoad_Library)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Pg_FrequencyLoad_RawOdbc)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Sqlite_DeleteReportJobs_Library)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Sqlite_DeleteReportJobs_Raw)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Pg_DeleteReportJobs_Library)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Pg_DeleteReportJobs_RawOdbc)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // Comes before the benchmarks run, since these open the repositories themselves on first use.
    kvbGetConfigOptions()->setValue("BASE/QUELDARO", KvbDatavar("true"));
    // Each entry pairs a library benchmark with the raw one doing the same work, followed by the
    // ratio aimed at.
    benchsupport::runAndPrintRatios(
        &argc, argv, "Ratios, distribution loads and report deletes against the raw library in this run:",
        {{"BM_Sqlite_FrequencyLoad_Library/iterations:2", "BM_Sqlite_FrequencyLoad_Raw/iterations:2", kGoal},
         {"BM_Pg_FrequencyLoad_Library/iterations:1", "BM_Pg_FrequencyLoad_RawOdbc/iterations:1", kGoal},
         {"BM_Sqlite_DeleteReportJobs_Library/iterations:2", "BM_Sqlite_DeleteReportJobs_Raw/iterations:2", 1.5},
         {"BM_Pg_DeleteReportJobs_Library/iterations:1", "BM_Pg_DeleteReportJobs_RawOdbc/iterations:1", 2.0}},
        {38, 32}, benchsupport::kRepetitions, benchsupport::Sides::Interleaved);
    // Done explicitly while main is still running, so the repositories are not left to the
    // destruction of statics.
    targets().release();
    return 0;
}
