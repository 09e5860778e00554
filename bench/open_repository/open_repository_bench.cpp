// Opening a file repository, reading its versions and releasing it, on both
// file roads, against raw sqlite3 doing the same work (open, the INFO select,
// close) in the same run; the ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "access/rda_impl.h"
#include "bench_support.h"
#include "kvbase/kvb_config.h"
#include "kvlog/kvlog.h"
#include "reposadmin/backend_kind.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/repository.h"

namespace {

namespace fs = std::filesystem;

const fs::path& workDir() {
    static const fs::path dir = benchsupport::makeWorkDir("open_bench");
    return dir;
}

// A current repository's INFO, made once.
const std::string& repositoryFile() {
    static const std::string path = [] {
        const std::string p = (workDir() / "repos.db").string();
        KvbString error;
        ReposDataAccess* rda =
            createReposDataAccess(BACKEND_SQLITE_CREATE, KvbString(p), "", nullptr, &error);
        if (rda == nullptr) {
            std::fprintf(stderr, "cannot create %s: %s\n", p.c_str(), error.c_str());
            std::exit(1);
        }
        rda->paramExec(
            "CREATE TABLE INFO (I_TYPE VARCHAR(32), I_VERS INTEGER, I_DESC VARCHAR(255), "
            "I_UUID VARCHAR(255), I_MVER INTEGER)",
            nullptr, 0);
        rda->paramExec(
            "INSERT INTO INFO (I_TYPE, I_VERS, I_DESC, I_MVER) VALUES ('KVREPOSITORY', 5, 'x', 13)",
            nullptr, 0);
        rda->paramExec("INSERT INTO INFO (I_TYPE, I_VERS) VALUES ('NCOA', 1)", nullptr, 0);
        // Read by the connectivity backend at start-up, as in every repository.
        rda->paramExec("CREATE TABLE KEYVAL (V_KEY VARCHAR(32), V_VALUE VARCHAR(255))", nullptr, 0);
        rda->paramExec("INSERT INTO KEYVAL (V_KEY, V_VALUE) VALUES ('MAX_TEXT_LEN', '4000')",
                       nullptr, 0);
        rda->release();
        return p;
    }();
    return path;
}

void openLoop(benchmark::State& state, bool direct) {
    KvbConfigOptions* options = kvbGetConfigOptions();
    options->setValue("REPOS/FORCE_FILE_BASED", KvbDatavar(direct ? "true" : "false"));
    RepositoryAdmin* admin = createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr);
    const KvbString path(repositoryFile());
    for (auto _ : state) {
        Repository* repo = admin->openFileRepository(path, true);
        if (repo == nullptr) {
            state.SkipWithError(admin->getErrorMessage().c_str());
            break;
        }
        int isDac = 0, type = 0, version = 0, second = 0;
        repo->getVersionInfo(&isDac, &type, &version, &second);
        benchmark::DoNotOptimize(version);
        repo->release();
    }
    admin->release();
}

void BM_Open_Direct(benchmark::State& state) { openLoop(state, true); }
void BM_Open_ThroughLayer(benchmark::State& state) { openLoop(state, false); }

void BM_Open_Raw(benchmark::State& state) {
    const std::string& path = repositoryFile();
    for (auto _ : state) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            state.SkipWithError("sqlite3_open_v2 failed");
            sqlite3_close(db);
            break;
        }
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT I_TYPE, I_VERS FROM INFO", -1, &stmt, nullptr);
        int version = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) version += sqlite3_column_int(stmt, 1);
        sqlite3_finalize(stmt);
        sqlite3_prepare_v2(db, "SELECT I_MVER FROM INFO WHERE I_TYPE='KVREPOSITORY'", -1, &stmt,
                           nullptr);
        while (sqlite3_step(stmt) == SQLITE_ROW) version += sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
        benchmark::DoNotOptimize(version);
        sqlite3_close(db);
    }
}

BENCHMARK(BM_Open_Direct)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Open_ThroughLayer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Open_Raw)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The table-definition folder is listed on every open; an empty one keeps
    // the measurement to the repository itself and the log quiet.
    kvbGetConfigOptions()->setValue("REPOS/TABLE_LIST_PATH",
                                    KvbDatavar(KvbString((workDir() / "sets").string())));
    kvbGetConfigOptions()->setValue("BASE/QUELDARO", KvbDatavar("true"));
    benchsupport::runAndPrintRatios(
        &argc, argv, "Ratios, library against raw sqlite3 (open, INFO select, close) in this run:",
        {{"BM_Open_Direct", "BM_Open_Raw", 10.0}, {"BM_Open_ThroughLayer", "BM_Open_Raw", 10.0}},
        benchsupport::RatioOf::Means, {22, 12});
    std::error_code ignored;
    fs::remove_all(workDir(), ignored);
    return 0;
}
