// The direct SQLite backend against raw sqlite3 doing the same work, with the
// ratios (bench_support.h) printed at the end of the run.
//   ids + inserts: getNextId and paramExec in one transaction, against raw
//     sqlite3 running the same statements as the library does: each prepared
//     once and kept (the backend caches statements of SQL with parameters),
//     then reset, unbound and bound afresh for every use.
//   select: 100k rows through paramSelect + cacheAll, and through a cached
//     copy, against a raw sqlite3_step loop reading the same values.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "access/rda_impl.h"
#include "access/repos_memory_cursor.h"
#include "bench_goals.h"
#include "bench_support.h"
#include "kvbase/kvb_config.h"
#include "reposadmin/backend_kind.h"

namespace {

using benchsupport::Fastest;

constexpr int kInsertRows = 1000;
constexpr int kSelectRows = 100000;

std::string scratch(const char* name) {
    const auto dir = std::filesystem::temp_directory_path() / ("rda_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

ReposDataAccess* openBackend(const std::string& path) {
    KvbString error;
    ReposDataAccess* rda = createReposDataAccess(BACKEND_SQLITE_CREATE, KvbString(path), "", nullptr, &error);
    if (rda == nullptr) std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), error.c_str());
    return rda;
}

void exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

void prepareInsertTables(const std::string& path) {
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    exec(db, "CREATE TABLE \"UCURID\" (NI_KEY VARCHAR, NI_VAL INTEGER)");
    exec(db, "CREATE INDEX idx100 ON UCURID(NI_KEY)");
    exec(db, "CREATE TABLE ROWS (R_ID INTEGER PRIMARY KEY, R_NAME VARCHAR, R_AMT FLOAT)");
    exec(db, "INSERT INTO UCURID VALUES ('ROWS', 0)");
    sqlite3_close(db);
}

void BM_IdsAndInserts_Library(benchmark::State& state) {
    const std::string path = scratch("ins_lib.db");
    prepareInsertTables(path);
    ReposDataAccess* rda = openBackend(path);
    if (rda == nullptr) return state.SkipWithError("no backend");
    const KvbDatavar name("a row name of some length"), amount(12.5);
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        rda->beginTransaction(false, nullptr);
        for (int i = 0; i < kInsertRows; ++i) {
            KvbDatavar id;
            rda->getNextId("ROWS", &id);
            rda->paramExec("INSERT INTO ROWS (R_ID, R_NAME, R_AMT) VALUES (?,?,?)", nullptr, 3, &id, &name, &amount);
        }
        rda->endTransaction(true);
        fastest.stop();
    }
    rda->release();
    state.SetItemsProcessed(state.iterations() * kInsertRows);
    fastest.report(state);
}

void BM_IdsAndInserts_Raw(benchmark::State& state) {
    const std::string path = scratch("ins_raw.db");
    prepareInsertTables(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_busy_timeout(db, 300);
    std::map<const char*, sqlite3_stmt*> kept;  // by the literal's address
    auto run = [db, &kept](const char* sql, auto bind, bool readValue, long long* value) {
        sqlite3_stmt*& s = kept[sql];
        if (s == nullptr) sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
        bind(s);
        const int rc = sqlite3_step(s);
        if (readValue && rc == SQLITE_ROW) *value = sqlite3_column_int64(s, 0);
        int changes = sqlite3_changes(db);
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        return changes;
    };
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        exec(db, "BEGIN TRANSACTION");
        for (int i = 0; i < kInsertRows; ++i) {
            long long current = 0;
            run("SELECT NI_VAL FROM \"UCURID\" WHERE NI_KEY=? ORDER BY NI_VAL DESC",
                [](sqlite3_stmt* s) { sqlite3_bind_text(s, 1, "ROWS", -1, SQLITE_TRANSIENT); }, true, &current);
            run("UPDATE \"UCURID\" SET NI_VAL=? WHERE NI_KEY=? AND NI_VAL=?",
                [current](sqlite3_stmt* s) {
                    sqlite3_bind_int64(s, 1, current + 1);
                    sqlite3_bind_text(s, 2, "ROWS", -1, SQLITE_TRANSIENT);
                    sqlite3_bind_int64(s, 3, current);
                },
                false, nullptr);
            run("INSERT INTO ROWS (R_ID, R_NAME, R_AMT) VALUES (?,?,?)",
                [current](sqlite3_stmt* s) {
                    sqlite3_bind_int64(s, 1, current + 1);
                    sqlite3_bind_text(s, 2, "a row name of some length", -1, SQLITE_TRANSIENT);
                    sqlite3_bind_double(s, 3, 12.5);
                },
                false, nullptr);
        }
        exec(db, "COMMIT TRANSACTION");
        fastest.stop();
    }
    for (auto& entry : kept) sqlite3_finalize(entry.second);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kInsertRows);
    fastest.report(state);
}

const std::string& selectFile() {
    static const std::string path = [] {
        const std::string p = scratch("select.db");
        std::filesystem::remove(p);
        sqlite3* db = nullptr;
        sqlite3_open(p.c_str(), &db);
        exec(db, "CREATE TABLE ROWS (R_ID INTEGER, R_NAME VARCHAR, R_AMT FLOAT)");
        exec(db, "BEGIN");
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO ROWS VALUES (?,?,?)", -1, &s, nullptr);
        for (int i = 0; i < kSelectRows; ++i) {
            const std::string name = "name " + std::to_string(i);
            sqlite3_bind_int(s, 1, i);
            sqlite3_bind_text(s, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(s, 3, i * 0.5);
            sqlite3_step(s);
            sqlite3_reset(s);
        }
        sqlite3_finalize(s);
        exec(db, "COMMIT");
        sqlite3_close(db);
        return p;
    }();
    return path;
}

constexpr const char* kSelect = "SELECT R_ID, R_NAME, R_AMT FROM ROWS";

void BM_Select_LibraryCacheAll(benchmark::State& state) {
    ReposDataAccess* rda = openBackend(selectFile());
    if (rda == nullptr) return state.SkipWithError("no backend");
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        ReposDataAccessCursor* cursor = rda->paramSelect(kSelect, 0);
        cursor->cacheAll();
        long long sum = 0;
        while (cursor->next() == FETCH_ROW) {
            sum += cursor->getValue(0).asInt();
            benchmark::DoNotOptimize(cursor->getValue(1));
            sum += static_cast<long long>(cursor->getValue(2).asDouble());
        }
        benchmark::DoNotOptimize(sum);
        cursor->release();
        fastest.stop();
    }
    rda->release();
    state.SetItemsProcessed(state.iterations() * kSelectRows);
    fastest.report(state);
}

void BM_Select_LibraryCachedCopy(benchmark::State& state) {
    ReposDataAccess* rda = openBackend(selectFile());
    if (rda == nullptr) return state.SkipWithError("no backend");
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        ReposDataAccessCursor* cursor = reposCacheCursor(rda->paramSelect(kSelect, 0), nullptr);
        long long sum = 0;
        while (cursor->next() == FETCH_ROW) {
            sum += cursor->getValue(0).asInt();
            benchmark::DoNotOptimize(cursor->getValue(1));
            sum += static_cast<long long>(cursor->getValue(2).asDouble());
        }
        benchmark::DoNotOptimize(sum);
        cursor->release();
        fastest.stop();
    }
    rda->release();
    state.SetItemsProcessed(state.iterations() * kSelectRows);
    fastest.report(state);
}

void BM_Select_Raw(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(selectFile().c_str(), &db);
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, kSelect, -1, &s, nullptr);
        long long sum = 0;
        while (sqlite3_step(s) == SQLITE_ROW) {
            sum += sqlite3_column_int64(s, 0);
            const unsigned char* text = sqlite3_column_text(s, 1);
            std::string copy(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(s, 1)));
            benchmark::DoNotOptimize(copy);
            sum += static_cast<long long>(sqlite3_column_double(s, 2));
        }
        benchmark::DoNotOptimize(sum);
        sqlite3_finalize(s);
        fastest.stop();
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kSelectRows);
    fastest.report(state);
}

BENCHMARK(BM_IdsAndInserts_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdsAndInserts_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Select_LibraryCacheAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Select_LibraryCachedCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Select_Raw)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Locking on, as a shared backend would run; trace records stay below
    // the loggers' levels and cost no formatting.
    kvbGetConfigOptions()->setValue("BASE/QUELDARO", KvbDatavar("true"));
    benchsupport::runAndPrintRatios(&argc, argv, "Ratios, library against raw sqlite3 in this run:",
                                    {{"BM_IdsAndInserts_Library", "BM_IdsAndInserts_Raw",
                                      benchsupport::goal::kIdsAndInserts},
                                     {"BM_Select_LibraryCacheAll", "BM_Select_Raw", benchsupport::goal::kCachedSelect},
                                     {"BM_Select_LibraryCachedCopy", "BM_Select_Raw", benchsupport::goal::kCachedSelect}},
                                    {32, 22});
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("rda_bench_" + std::to_string(::getpid())));
    return 0;
}
