// Opening a repository up to its first query, on each road: the SQLite file
// opened directly, the same file through the connectivity layer's native
// SQLite driver, and PostgreSQL through ODBC. Each iteration opens the
// repository (requiring it current), reads its UUID (the first query) and
// releases it. The raw side opens the file or connects, runs the same query
// with the same bound parameter and closes: the library's reads of INFO and
// KEYVAL at open are its own cost, not added to the raw side.
//
// The repositories are made once per program by the library's own creation,
// with no table sets. The PostgreSQL road needs the server of
// tools/run_tests.sh --bench and is left out without it.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_goals.h"
#include "bench_sqlite.h"
#include "bench_support.h"
#include "dac_test_support.h"
#include "kvbase/kvb_config.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/repository.h"
#include "reposadmin/repository_admin.h"

namespace {

namespace fs = std::filesystem;

const char* const kFirstQuery = "SELECT I_UUID FROM INFO WHERE I_TYPE=?";
const char* const kUnifiedType = "KVREPOSITORY";

const fs::path& workDir() {
    static const fs::path dir = benchsupport::makeWorkDir("open_bench");
    return dir;
}

RepositoryAdmin* admin() {
    static RepositoryAdmin* const a = createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr);
    return a;
}

void setFileRoad(bool direct) {
    kvbGetConfigOptions()->setValue("REPOS/FORCE_FILE_BASED", KvbDatavar(direct ? "true" : "false"));
}

// A current file repository, made once.
const std::string& repositoryFile() {
    static const std::string path = [] {
        const std::string p = (workDir() / "repos.db").string();
        setFileRoad(true);
        if (admin() == nullptr || !admin()->createFileRepository(KvbString(p))) {
            std::fprintf(stderr, "cannot create %s: %s\n", p.c_str(),
                         admin() ? admin()->getErrorMessage().c_str() : "no administration object");
            std::exit(1);
        }
        return p;
    }();
    return path;
}

// A current repository in a database of its own; null without a server.
struct PgRepository {
    dactest::DacPgTestDatabase database;
    KvbString connection;
    bool ok = false;
};

// Dropped by main before the program ends.
std::unique_ptr<PgRepository>& pgHolder() {
    static std::unique_ptr<PgRepository> repository;
    return repository;
}

PgRepository* pgRepository() {
    std::unique_ptr<PgRepository>& r = pgHolder();
    if (!r) {
        r = std::make_unique<PgRepository>();
        if (!r->database.ok()) {
            std::fprintf(stderr, "PostgreSQL road left out: %s\n", r->database.error().c_str());
        } else {
            r->connection = r->database.connectionString() + KvbString("KVXTYPE=ODBC;");
            r->ok = admin() != nullptr && admin()->createRepository(r->connection, KvbString(""));
            if (!r->ok)
                std::fprintf(stderr, "PostgreSQL repository not made: %s\n", admin()->getErrorMessage().c_str());
        }
    }
    return r->ok ? r.get() : nullptr;
}

// The library: open requiring a current repository, the first query, release.
template <class Open>
void openLoop(benchmark::State& state, Open open) {
    for (auto _ : state) {
        Repository* repo = open();
        if (repo == nullptr) return state.SkipWithError(admin()->getErrorMessage().c_str());
        const KvbString uuid = repo->getRepositoryUUID();
        if (uuid.isEmpty()) {
            repo->release();
            return state.SkipWithError("no UUID read");
        }
        benchmark::DoNotOptimize(uuid.c_str());
        repo->release();
    }
}

void BM_Open_Direct(benchmark::State& state) {
    const KvbString path(repositoryFile());
    setFileRoad(true);
    openLoop(state, [&path] { return admin()->openFileRepository(path, true); });
}

void BM_Open_ThroughLayer(benchmark::State& state) {
    const KvbString path(repositoryFile());
    setFileRoad(false);
    openLoop(state, [&path] { return admin()->openFileRepository(path, true); });
}

void BM_Open_RawSqlite(benchmark::State& state) {
    const std::string& path = repositoryFile();
    for (auto _ : state) {
        sqlite3* db = benchsupport::openRawSqlite(path);
        if (db == nullptr) return state.SkipWithError("sqlite3_open_v2 failed");
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, kFirstQuery, -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, kUnifiedType, -1, SQLITE_STATIC);
        if (sqlite3_step(stmt) != SQLITE_ROW) {
            sqlite3_finalize(stmt);
            sqlite3_close(db);
            return state.SkipWithError("no UUID read");
        }
        const std::string uuid(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                               static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
        benchmark::DoNotOptimize(uuid.data());
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
}

void BM_Open_Pg(benchmark::State& state) {
    PgRepository* r = pgRepository();
    if (r == nullptr) return state.SkipWithError("no PostgreSQL repository");
    openLoop(state, [r] { return admin()->openRepository(r->connection, KvbString(""), true); });
}

// Raw ODBC: one environment for the program, as the layer keeps one; per
// iteration a connection with the settings the layer gives psqlODBC, the
// query run once with its parameter bound (SQLExecDirect, as a careful
// program runs a statement it needs once), the value read, the disconnect.
void BM_Open_RawOdbc(benchmark::State& state) {
    PgRepository* r = pgRepository();
    if (r == nullptr) return state.SkipWithError("no PostgreSQL repository");
    const std::string connection =
        r->database.connectionString().str() + "Protocol=7.4-2;UseServerSidePrepare=1;BoolsAsChar=0;";
    SQLHENV env = SQL_NULL_HANDLE;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    char type[] = "KVREPOSITORY";
    SQLLEN typeLength = SQL_NTS;
    for (auto _ : state) {
        SQLHDBC dbc = SQL_NULL_HANDLE;
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connection.c_str(), SQL_NTS, nullptr, 0,
                                            nullptr, SQL_DRIVER_NOPROMPT))) {
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            state.SkipWithError("SQLDriverConnect failed");
            break;
        }
        SQLHSTMT stmt = SQL_NULL_HANDLE;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, sizeof type - 1, 0, type, 0,
                         &typeLength);
        char uuid[256] = {0};
        SQLLEN uuidLength = 0;
        const bool read = SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)kFirstQuery, SQL_NTS)) &&
                          SQL_SUCCEEDED(SQLFetch(stmt)) &&
                          SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, uuid, sizeof uuid, &uuidLength));
        benchmark::DoNotOptimize(uuid);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (!read) {
            state.SkipWithError("no UUID read");
            break;
        }
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

BENCHMARK(BM_Open_Direct)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Open_ThroughLayer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Open_RawSqlite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Open_Pg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open_RawOdbc)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The table-definition folder is listed on every open; an empty one keeps
    // the measurement to the repository itself and the log quiet.
    kvbGetConfigOptions()->setValue("REPOS/TABLE_LIST_PATH", KvbDatavar(KvbString((workDir() / "sets").string())));
    kvbGetConfigOptions()->setValue("LOG/LEVEL", KvbDatavar("6"));
    // Locking on, as a shared backend would run.
    kvbGetConfigOptions()->setValue("BASE/QUELDARO", KvbDatavar("true"));
    benchsupport::runAndPrintRatios(
        &argc, argv, "Ratios, open to first query, library against the raw libraries in this run:",
        {{"BM_Open_Direct", "BM_Open_RawSqlite", benchsupport::goal::kOpenFile},
         {"BM_Open_ThroughLayer", "BM_Open_RawSqlite", benchsupport::goal::kOpenFile},
         {"BM_Open_Pg", "BM_Open_RawOdbc", benchsupport::goal::kOpenPostgres}},
        {22, 18});
    pgHolder().reset();
    if (admin() != nullptr) admin()->release();
    std::error_code ignored;
    fs::remove_all(workDir(), ignored);
    return 0;
}
