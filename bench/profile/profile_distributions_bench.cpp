// A frequency distribution of 200,000 values loaded into the shared FRQDST
// through the profile object, against the raw libraries doing the same work
// in the same run: on SQLite the object's kept prepared INSERT against raw
// sqlite3 with one prepared INSERT in one transaction; on PostgreSQL the
// object's bulk mode (batches of 100 rows in one transaction) against raw
// ODBC running a 100-row INSERT prepared once, in one transaction. The
// PostgreSQL case needs the server of tools/run_tests.sh --bench.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <array>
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

constexpr int kValues = 200000;
constexpr int kBatch = 100;
constexpr double kGoal = 1.3;

struct Target {
    RdaPtr backend;
    ProfileRDAImpl* profile = nullptr;
    ~Target() {
        if (profile) profile->release();
    }
};

using Targets = benchsupport::BenchTargets<Target>;

Targets& targets() {
    static Targets t;
    return t;
}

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
    return backend->paramExec(KvbString("DELETE FROM ") + backend->getTableName("FRQDST", true, -1), nullptr, 0);
}

void libraryLoad(benchmark::State& state, Target* target) {
    ProfileRDAImpl* p = target->profile;
    const Values& v = values();
    const KvbString mc("MC");
    for (auto _ : state) {
        if (!p->beginFrequencyDistribution(7, true, 0)) return state.SkipWithError("begin failed");
        for (int i = 0; i < kValues; ++i)
            if (!p->addFrequencyValue(7, v.library[static_cast<std::size_t>(i)], mc, i))
                return state.SkipWithError("add failed");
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
    Target* target = sqliteTarget();
    if (!target) return state.SkipWithError("no SQLite repository");
    sqlite3* db = benchsupport::openRawSqlite(targets().file);
    sqlite3_stmt* insert = nullptr;
    if (db == nullptr ||
        sqlite3_prepare_v2(db, "INSERT INTO FRQDST (FLD_ID, FR_VAL, FR_MC, FR_CNT) VALUES (?, ?, ?, ?)", -1,
                           &insert, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return state.SkipWithError("raw prepare failed");
    }
    const Values& v = values();
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
        for (int i = 0; i < kValues; ++i) {
            const std::string& text = v.raw[static_cast<std::size_t>(i)];
            sqlite3_bind_int(insert, 1, 7);
            sqlite3_bind_text(insert, 2, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, "MC", 2, SQLITE_STATIC);
            sqlite3_bind_int64(insert, 4, i);
            if (sqlite3_step(insert) != SQLITE_DONE) return state.SkipWithError("raw insert failed");
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
        state.PauseTiming();
        const bool cleared = sqlite3_exec(db, "DELETE FROM FRQDST", nullptr, nullptr, nullptr) == SQLITE_OK;
        state.ResumeTiming();
        if (!cleared) return state.SkipWithError("raw clear failed");
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_Pg_FrequencyLoad_RawOdbc(benchmark::State& state) {
    if (!pgTarget()) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    RawOdbc odbc(targets().pgConnection);
    if (!odbc.ok) return state.SkipWithError("raw connect failed");
    std::string sql = "INSERT INTO FRQDST (FLD_ID, FR_VAL, FR_MC, FR_CNT) VALUES ";
    for (int r = 0; r < kBatch; ++r) sql += r ? ",(?,?,?,?)" : "(?,?,?,?)";
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    SQLAllocHandle(SQL_HANDLE_STMT, odbc.dbc, &stmt);
    SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
    // One buffer set per row of the batch, bound once.
    std::vector<SQLINTEGER> fields(kBatch, 7);
    std::vector<SQLBIGINT> counts(kBatch);
    std::vector<std::array<char, 32>> texts(kBatch);
    std::array<char, 3> mc{'M', 'C', '\0'};
    std::vector<SQLLEN> intLength(kBatch, sizeof(SQLINTEGER)), bigLength(kBatch, sizeof(SQLBIGINT)),
        textLength(kBatch, SQL_NTS), mcLength(kBatch, SQL_NTS);
    for (int r = 0; r < kBatch; ++r) {
        const SQLUSMALLINT base = static_cast<SQLUSMALLINT>(r * 4);
        const std::size_t i = static_cast<std::size_t>(r);
        SQLBindParameter(stmt, base + 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &fields[i], 0,
                         &intLength[i]);
        SQLBindParameter(stmt, base + 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, texts[i].data(), 0,
                         &textLength[i]);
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
                std::memcpy(texts[static_cast<std::size_t>(r)].data(), text.c_str(), text.size() + 1);
                counts[static_cast<std::size_t>(r)] = i + r;
            }
            if (!SQL_SUCCEEDED(SQLExecute(stmt))) return state.SkipWithError("raw insert failed");
        }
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

BENCHMARK(BM_Sqlite_FrequencyLoad_Library)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Sqlite_FrequencyLoad_Raw)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Pg_FrequencyLoad_Library)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Pg_FrequencyLoad_RawOdbc)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    kvbGetConfigOptions()->setValue("BASE/QUELDARO", KvbDatavar("true"));
    benchsupport::runAndPrintRatios(
        &argc, argv, "Ratios, 200,000 frequency values into the shared FRQDST against the raw library in this run:",
        {{"BM_Sqlite_FrequencyLoad_Library/iterations:2", "BM_Sqlite_FrequencyLoad_Raw/iterations:2", kGoal},
         {"BM_Pg_FrequencyLoad_Library/iterations:1", "BM_Pg_FrequencyLoad_RawOdbc/iterations:1", kGoal}},
        {38, 32});
    targets().release();
    return 0;
}
