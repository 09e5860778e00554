// The direct SQLite backend against raw sqlite3 doing the same work, with the
// ratios (bench_support.h) printed at the end of the run.
//
// The raw side is what a careful programmer writes: each statement prepared
// once and held in a variable (no lookup per use), texts bound without a copy
// (SQLITE_STATIC), every marker bound afresh instead of cleared, the file
// opened without SQLite's mutex as the backend opens it, the same busy
// timeout, journal and transaction boundaries.
//   ids + inserts: getNextId and paramExec in one transaction, against the
//     same id draw (select, then an update that names the value read and
//     whose change count is checked) and insert, raw.
//   select: 100k rows through paramSelect + cacheAll, and through a cached
//     copy, against a raw sqlite3_step loop reading the same values.
// The files lie in the temporary folder (TMPDIR), an ordinary disk where a
// commit waits for the flush; the ids + inserts pair runs again with its
// files in /dev/shm, where there is one, as a second line that shows the
// statement work without the flush.
// The library runs with its object lock on (as a shared backend does) and
// takes it on every call, each cursor call included; raw takes none.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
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

// The program's folder on the ordinary disk, or in memory.
std::filesystem::path scratchDir(bool inMemory = false) {
    const std::filesystem::path shm("/dev/shm");
    const std::filesystem::path root =
        inMemory && std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
    return root / ("rda_bench_" + std::to_string(::getpid()));
}

std::string scratch(const char* name, bool inMemory = false) {
    const auto dir = scratchDir(inMemory);
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// The raw connection as the backend opens its file.
sqlite3* openRaw(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), sqlite3_errmsg(db));
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 300);
    return db;
}

sqlite3_stmt* prepareRaw(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
        std::fprintf(stderr, "cannot prepare %s: %s\n", sql, sqlite3_errmsg(db));
    return s;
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
    const std::string path = scratch("ins_lib.db", state.range(0) != 0);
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
    const std::string path = scratch("ins_raw.db", state.range(0) != 0);
    prepareInsertTables(path);
    sqlite3* db = openRaw(path);
    if (db == nullptr) return state.SkipWithError("no database");
    // The library's own SQL texts.
    sqlite3_stmt* select = prepareRaw(db, "SELECT NI_VAL FROM \"UCURID\" WHERE NI_KEY=? ORDER BY NI_VAL DESC");
    sqlite3_stmt* update = prepareRaw(db, "UPDATE \"UCURID\" SET NI_VAL=? WHERE NI_KEY=? AND NI_VAL=?");
    sqlite3_stmt* insert = prepareRaw(db, "INSERT INTO ROWS (R_ID, R_NAME, R_AMT) VALUES (?,?,?)");
    const std::string key = "ROWS", name = "a row name of some length";
    const double amount = 12.5;
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        exec(db, "BEGIN TRANSACTION");
        for (int i = 0; i < kInsertRows; ++i) {
            sqlite3_bind_text(select, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
            if (sqlite3_step(select) != SQLITE_ROW) return state.SkipWithError("no id row");
            const long long current = sqlite3_column_int64(select, 0);
            sqlite3_reset(select);
            sqlite3_bind_int64(update, 1, current + 1);
            sqlite3_bind_text(update, 2, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
            sqlite3_bind_int64(update, 3, current);
            if (sqlite3_step(update) != SQLITE_DONE || sqlite3_changes(db) != 1)
                return state.SkipWithError("id not moved");
            sqlite3_reset(update);
            sqlite3_bind_int64(insert, 1, current + 1);
            sqlite3_bind_text(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
            sqlite3_bind_double(insert, 3, amount);
            if (sqlite3_step(insert) != SQLITE_DONE) return state.SkipWithError("insert failed");
            sqlite3_reset(insert);
        }
        exec(db, "COMMIT TRANSACTION");
        fastest.stop();
    }
    sqlite3_finalize(select);
    sqlite3_finalize(update);
    sqlite3_finalize(insert);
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
    sqlite3* db = openRaw(selectFile());
    if (db == nullptr) return state.SkipWithError("no database");
    sqlite3_stmt* s = prepareRaw(db, kSelect);
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        long long sum = 0;
        while (sqlite3_step(s) == SQLITE_ROW) {
            sum += sqlite3_column_int64(s, 0);
            const unsigned char* text = sqlite3_column_text(s, 1);
            std::string copy(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(s, 1)));
            benchmark::DoNotOptimize(copy);
            sum += static_cast<long long>(sqlite3_column_double(s, 2));
        }
        benchmark::DoNotOptimize(sum);
        sqlite3_reset(s);
        fastest.stop();
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kSelectRows);
    fastest.report(state);
}

// Argument 0: the file on the ordinary disk; 1: in /dev/shm.
BENCHMARK(BM_IdsAndInserts_Library)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);
BENCHMARK(BM_IdsAndInserts_Raw)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);
BENCHMARK(BM_Select_LibraryCacheAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Select_LibraryCachedCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Select_Raw)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Locking on, as a shared backend would run; trace records stay below
    // the loggers' levels and cost no formatting.
    kvbGetConfigOptions()->setValue("BASE/QUELDARO", KvbDatavar("true"));
    benchsupport::runAndPrintRatios(&argc, argv, "Ratios, library against raw sqlite3 in this run:",
                                    {{"BM_IdsAndInserts_Library/0", "BM_IdsAndInserts_Raw/0",
                                      benchsupport::goal::kIdsAndInserts, "the library takes its object lock 2x a row"},
                                     {"BM_IdsAndInserts_Library/1", "BM_IdsAndInserts_Raw/1",
                                      benchsupport::goal::kIdsAndInserts, "in /dev/shm: the statement work alone"},
                                     {"BM_Select_LibraryCacheAll", "BM_Select_Raw", benchsupport::goal::kCachedSelect,
                                      "cacheAll copies every row into memory before the first is read, then every "
                                      "next and getValue takes the object lock (4x a row) and getValue hands out a copy "
                                      "of the value: what the calls promise"},
                                     {"BM_Select_LibraryCachedCopy", "BM_Select_Raw", benchsupport::goal::kCachedSelect,
                                      "the library copies the rows into memory first; no lock a row"}},
                                    {32, 22}, benchsupport::kRepetitions, benchsupport::Sides::Interleaved);
    std::filesystem::remove_all(scratchDir());
    std::filesystem::remove_all(scratchDir(true));
    return 0;
}
