// Creating a repository with the library against the physical limit of the
// same work, in the same run: the library's own creation script for the
// target (statements ending in ";") run in one transaction.
//   SQLite: createFileRepository against libsqlite3 executing "BEGIN;", the
//   script and "COMMIT;" on a new file, as the sqlite3 shell would, with the
//   connection opened as the library's native driver opens it (no mutex,
//   default journal).
//   PostgreSQL: createRepository against `psql -1 -f` on the script into a
//   fresh database (psql's process start and connection are timed, as the
//   library's connection is).
// Every iteration gets a fresh target; making it is not timed. The ratios are
// printed at the end.
//
// PostgreSQL runs through REPOS_TEST_PG_DSN, and psql reaches the server at
// REPOS_TEST_PG_HOST / _PORT / _USER (tools/run_tests.sh --bench sets them);
// without them only the SQLite pair runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <string>

#include "bench_goals.h"
#include "bench_support.h"
#include "dac_test_support.h"
#include "kvbase/kvb_config.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/repository_admin.h"

namespace {

namespace fs = std::filesystem;

struct AdminRelease {
    void operator()(RepositoryAdmin* a) const { a->release(); }
};

const fs::path& workDir() {
    static const fs::path dir = benchsupport::makeWorkDir("create_bench");
    return dir;
}

RepositoryAdmin& admin() {
    static std::unique_ptr<RepositoryAdmin, AdminRelease> a(
        createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
    return *a;
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

bool havePostgres() {
    return !env("REPOS_TEST_PG_DSN").empty() && !env("REPOS_TEST_PG_PORT").empty();
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// The library's creation script for a target, made once per target kind.
std::string makeScript(const std::string& name, const KvbString& target, const KvbString& prefix) {
    const fs::path script = workDir() / name;
    if (!admin().createRepositoryScript(target, prefix, KvbString(script.string()))) {
        std::fprintf(stderr, "createRepositoryScript: %s\n", admin().getErrorMessage().c_str());
        std::exit(1);
    }
    return script.string();
}

const std::string& sqliteScript() {
    static const std::string s = makeScript(
        "sqlite.sql",
        KvbString("FILE=" + (workDir() / "script_target.db").string() + ";CREATE=TRUE;KVXTYPE=SQLITE"),
        "");
    return s;
}

void BM_CreateFile_Library(benchmark::State& state) {
    const fs::path file = workDir() / "library.db";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(file);
        state.ResumeTiming();
        if (!admin().createFileRepository(KvbString(file.string())))
            state.SkipWithError(admin().getErrorMessage().c_str());
    }
}

// The script's text between "BEGIN;" and "COMMIT;", read once.
const std::string& sqliteTransactionText() {
    static const std::string text = [] {
        std::ifstream in(sqliteScript(), std::ios::binary);
        std::ostringstream body;
        body << in.rdbuf();
        return "BEGIN;\n" + body.str() + "COMMIT;\n";
    }();
    return text;
}

void BM_CreateFile_RawScript(benchmark::State& state) {
    const fs::path file = workDir() / "raw.db";
    const std::string& text = sqliteTransactionText();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(file);
        state.ResumeTiming();
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(file.c_str(), &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            state.SkipWithError("sqlite3_open_v2 failed");
            sqlite3_close(db);
            break;
        }
        char* error = nullptr;
        if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            state.SkipWithError(error != nullptr ? error : "the script failed");
            sqlite3_free(error);
            sqlite3_close(db);
            break;
        }
        sqlite3_close(db);
    }
}

const std::string& pgScript() {
    static const std::string s = [] {
        dactest::DacPgTestDatabase target;
        if (!target.ok()) {
            std::fprintf(stderr, "%s\n", target.error().c_str());
            std::exit(1);
        }
        return makeScript("postgres.sql", target.connectionString() + KvbString("KVXTYPE=ODBC;"),
                          "b_");
    }();
    return s;
}

void BM_CreatePg_Library(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<dactest::DacPgTestDatabase>();
        const KvbString connection = target->connectionString() + KvbString("KVXTYPE=ODBC;");
        state.ResumeTiming();
        if (!admin().createRepository(connection, "b_"))
            state.SkipWithError(admin().getErrorMessage().c_str());
        state.PauseTiming();
        target.reset();
        state.ResumeTiming();
    }
}

void BM_CreatePg_PsqlOneTransaction(benchmark::State& state) {
    const std::string& script = pgScript();
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<dactest::DacPgTestDatabase>();
        const std::string command = "PGOPTIONS='-c client_min_messages=warning' psql -1 -q -X -v ON_ERROR_STOP=1 -h " + env("REPOS_TEST_PG_HOST") +
                                    " -p " + env("REPOS_TEST_PG_PORT") + " -U " +
                                    env("REPOS_TEST_PG_USER") + " -d " + target->name() + " -f '" +
                                    script + "' >/dev/null";
        state.ResumeTiming();
        if (!run(command)) state.SkipWithError("psql failed on the script");
        state.PauseTiming();
        target.reset();
        state.ResumeTiming();
    }
}

}  // namespace

int main(int argc, char** argv) {
    // No table sets: the dictionaries and the initial data are measured.
    kvbGetConfigOptions()->setValue("REPOS/TABLE_LIST_PATH",
                                    KvbDatavar(KvbString((workDir() / "sets").string())));
    kvbGetConfigOptions()->setValue("BASE/REPOS_DDL_LINE_SUFFIX", KvbDatavar(";"));
    kvbGetConfigOptions()->setValue("LOG/LEVEL", KvbDatavar("6"));

    benchmark::RegisterBenchmark("BM_CreateFile_Library", BM_CreateFile_Library)
        ->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("BM_CreateFile_RawScript", BM_CreateFile_RawScript)
        ->Unit(benchmark::kMillisecond)->Iterations(5);
    if (havePostgres()) {
        benchmark::RegisterBenchmark("BM_CreatePg_Library", BM_CreatePg_Library)
            ->Unit(benchmark::kMillisecond)->Iterations(3);
        benchmark::RegisterBenchmark("BM_CreatePg_PsqlOneTransaction", BM_CreatePg_PsqlOneTransaction)
            ->Unit(benchmark::kMillisecond)->Iterations(3);
    } else {
        std::printf("PostgreSQL not configured (REPOS_TEST_PG_DSN/_PORT): only the SQLite pair runs\n");
    }
    benchsupport::runAndPrintRatios(
        &argc, argv, "Ratios, library against its own script run in one transaction, in this run:",
        {{"BM_CreateFile_Library", "BM_CreateFile_RawScript", benchsupport::goal::kCreateFile},
         {"BM_CreatePg_Library", "BM_CreatePg_PsqlOneTransaction", benchsupport::goal::kCreatePostgres}},
        {32, 32});
    std::error_code ignored;
    fs::remove_all(workDir(), ignored);
    return 0;
}
