// Copying a repository and backing up and restoring a result table, each
// against the raw libraries doing the same work in the same run:
//  - files holding 10k, 100k and 1M FLD rows copied into another file,
//    against raw sqlite3 reading each table with a prepared SELECT and
//    writing it with a prepared INSERT in one transaction of the target,
//    both files opened as the library opens them, default journal settings
//    on both sides. The peak memory of one copy is that of a child process
//    (this program run again with --copy-child) doing only that copy:
//    its VmHWM, so nothing the benchmark itself holds counts;
//  - a file holding 100k FLD rows and 36 FRQDST tables copied into another
//    file, against raw sqlite3 running the same SELECTs and prepared INSERTs
//    in one transaction;
//  - the same copy into PostgreSQL, against raw ODBC prepared inserts in one
//    transaction (needs the server of tools/run_tests.sh --bench);
//  - a 100k-row table backed up to XML and restored, against raw sqlite3 and
//    pugixml.
// The ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "bench_goals.h"
#include "bench_libpq.h"
#include "bench_sqlite.h"
#include "bench_support.h"
#include "dac_test_support.h"
#include "kvbase/kvb_config.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/repository.h"
#include "reposadmin/repository_admin.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFieldRows = 100000;
// With kFieldRows this sets the spacing of the FRQDST numbers: 100000 / 36 is 2777 in integer
// division.
constexpr int kFrequencyTables = 36;
constexpr int kFrequencyRows = 200;
constexpr int kBackupRows = 100000;

// The directory is made on the first call and the same path is returned afterwards. Sources,
// targets, XML output and the peak file all live under it, and main removes the whole tree at the
// end.
const fs::path& workDir() {
    static const fs::path dir = benchsupport::makeWorkDir("copy_bench");
    return dir;
}

// One admin object serves every benchmark of this process and is released at the end of main. The
// copy child makes its own in copyOnce.
RepositoryAdmin* admin() {
    static RepositoryAdmin* a = createRepositoryAdmin(1, nullptr);
    return a;
}

// A failed statement ends the whole program with status 1, so callers go on without checking a
// result.
void execRaw(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql.c_str(), error ? error : "?");
        sqlite3_free(error);
        std::exit(1);
    }
}

// Returns the full path of a newly created repository under workDir(), or ends the program. Names
// must differ between uses; the size series removes its old target before asking for the same name
// again.
std::string makeFileRepository(const std::string& name) {
    const std::string path = (workDir() / name).string();
    if (!admin()->createFileRepository(KvbString(path))) {
        std::fprintf(stderr, "cannot create %s: %s\n", path.c_str(), admin()->getErrorMessage().c_str());
        std::exit(1);
    }
    return path;
}

// Adds rows FLD rows with their 24 metrics to the file at p.
void addFieldRows(sqlite3* db, int rows) {
    std::string columns = "DSN_ID, TBL_ID, FLD_ID, FLD_TYPE, FLD_NAME, DOM_ID, RDACFGID";
    // Two markers here, the id and the name, then one for each metric appended below: 26 in all.
    // The metrics therefore bind at 3 + n, from 3 for MET_0 to 26 for MET_23.
    std::string marks = "1, 1, ?, 'S', ?, 3, 4";
    for (int n = 0; n < 24; ++n) {
        columns += ", MET_" + std::to_string(n);
        marks += ", ?";
    }
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, ("INSERT INTO FLD (" + columns + ") VALUES (" + marks + ")").c_str(), -1, &insert,
                       nullptr);
    for (int id = 1; id <= rows; ++id) {
        sqlite3_bind_int(insert, 1, id);
        const std::string name = "field_" + std::to_string(id);
        sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        for (int n = 0; n < 24; ++n) {
            // Each metric is stored as text and differs by row and column: id 2 and n 5 give
            // \"67\". The largest, for row 1,000,000, is 31,000,023 and fits an int.
            const std::string value = std::to_string(id * 31 + n);
            // SQLITE_TRANSIENT is needed: value is destroyed at the end of this inner pass, before
            // sqlite3_step reads the binding.
            sqlite3_bind_text(insert, 3 + n, value.c_str(), -1, SQLITE_TRANSIENT);
        }
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
}

// The copy's source: 100k FLD rows with their 24 metrics, and FRQDST tables
// for every 2,777th field.
const std::string& sourceFile() {
    // The lambda runs on the first call and the path is kept, so both sides and all repetitions
    // copy the same file.
    static const std::string path = [] {
        const std::string p = makeFileRepository("source.db");
        sqlite3* db = nullptr;
        sqlite3_open(p.c_str(), &db);
        // One transaction around all the inserts; without it SQLite would commit after every row,
        // and building the source would take far longer.
        execRaw(db, "BEGIN");
        addFieldRows(db, kFieldRows);
        for (int t = 0; t < kFrequencyTables; ++t) {
            // The numbers are ids of rows just added: t = 0 gives FRQDST1, t = 1 gives FRQDST2778
            // and t = 35 gives FRQDST97196, still below 100,000.
            const std::string table = "FRQDST" + std::to_string(1 + t * (kFieldRows / kFrequencyTables));
            execRaw(db, "CREATE TABLE " + table + " (fr_value VARCHAR, fr_count INTEGER)");
            for (int r = 0; r < kFrequencyRows; ++r)
                execRaw(db, "INSERT INTO " + table + " VALUES ('value " + std::to_string(r) + "', " +
                                std::to_string(r * 7) + ")");
        }
        execRaw(db, "COMMIT");
        sqlite3_close(db);
        return p;
    }();
    return path;
}

// A source of the size series: rows FLD rows and nothing else but what
// creation puts in; made once per size.
const std::string& fieldSource(int rows) {
    // Returning a reference into the map is sound because std::map never moves its nodes, so a
    // path handed out earlier survives the insertion of another size.
    static std::map<int, std::string> made;
    auto it = made.find(rows);
    if (it != made.end()) return it->second;
    const std::string p = makeFileRepository("fields_" + std::to_string(rows) + ".db");
    sqlite3* db = nullptr;
    sqlite3_open(p.c_str(), &db);
    execRaw(db, "BEGIN");
    addFieldRows(db, rows);
    execRaw(db, "COMMIT");
    sqlite3_close(db);
    return made.emplace(rows, p).first->second;
}

// Does not return null: a failed open ends the program. The caller takes over the reference and
// wraps it in a RepoPtr.
Repository* openFile(const std::string& path) {
    Repository* r = admin()->openFileRepository(KvbString(path), true);
    if (r == nullptr) {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), admin()->getErrorMessage().c_str());
        std::exit(1);
    }
    return r;
}

struct RepoDeleter {
    // Repositories are given back by release(), not deleted. unique_ptr does not call its deleter
    // for a null pointer, so no test is needed.
    void operator()(Repository* r) const { r->release(); }
};
using RepoPtr = std::unique_ptr<Repository, RepoDeleter>;

// The tables the copy fills, as the source's catalogue lists them.
std::vector<std::string> sourceTables(sqlite3* db) {
    std::vector<std::string> names;
    sqlite3_stmt* s = nullptr;
    // The order by name makes the tables come in the same sequence for every raw copy.
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        // Copied at once into a string, since the text SQLite returns is valid only until the next
        // step or the finalize.
        const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        if (name != "KEYVAL") names.push_back(name);
    }
    sqlite3_finalize(s);
    return names;
}

// rfind with start 0 can match only at the beginning, which makes it a prefix test: FRQDST2778
// passes, while a name with FRQDST further on does not.
bool isFrequency(const std::string& name) { return name.rfind("FRQDST", 0) == 0; }

// ---------------------------------------------------------------- file to file

void BM_CopyFileToFile_Library(benchmark::State& state) {
    RepoPtr source(openFile(sourceFile()));
    // Static because the function is entered anew for each repetition, and the file is to be
    // created once. Later copies therefore go into a target that already holds the rows of earlier
    // ones.
    static const std::string target = makeFileRepository("target_library.db");
    RepoPtr to(openFile(target));
    for (auto _ : state)
        if (!admin()->copyRepository(source.get(), to.get()))
            return state.SkipWithError(admin()->getErrorMessage().c_str());
}

// One copy as a careful raw program writes it: every table but KEYVAL read
// with a prepared SELECT and written with a prepared INSERT whose markers
// take the values as SQLite hands them over, in one transaction of the
// target; FRQDST tables made anew, INFO appended, every other table replaced.
void rawCopy(sqlite3* from, sqlite3* to, const std::vector<std::string>& tables) {
    execRaw(to, "BEGIN");
    for (const std::string& table : tables) {
        if (isFrequency(table)) {
            // A fresh target has no such table, while one copied into before does; IF EXISTS
            // covers both cases.
            execRaw(to, "DROP TABLE IF EXISTS " + table);
            execRaw(to, "CREATE TABLE " + table + " (fr_value VARCHAR, fr_count INTEGER)");
        } else if (table != "INFO") {
            execRaw(to, "DELETE FROM " + table);
        }
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(from, ("SELECT * FROM " + table).c_str(), -1, &select, nullptr);
        // The width comes from the prepared statement, so one routine serves tables of any shape.
        // A width of 3 gives the markers ?,?,?.
        const int width = sqlite3_column_count(select);
        std::string marks;
        for (int i = 0; i < width; ++i) marks += i ? ",?" : "?";
        sqlite3_stmt* insert = nullptr;
        // No columns are named, so the values land by position. This relies on the table having
        // the same column order in both files.
        sqlite3_prepare_v2(to, ("INSERT INTO " + table + " VALUES (" + marks + ")").c_str(), -1, &insert, nullptr);
        while (sqlite3_step(select) == SQLITE_ROW) {
            // Passing the value object keeps its storage class, so a null stays null and an
            // integer stays an integer. Columns count from 0 and parameters from 1. Each row binds
            // every parameter again, so nothing of the row before is left in the statement.
            for (int i = 0; i < width; ++i) sqlite3_bind_value(insert, i + 1, sqlite3_column_value(select, i));
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_finalize(select);
    }
    execRaw(to, "COMMIT");
}

void BM_CopyFileToFile_Raw(benchmark::State& state) {
    // A target of its own, so neither side ever writes over what the other has copied.
    static const std::string target = makeFileRepository("target_raw.db");
    sqlite3* from = benchsupport::openRawSqlite(sourceFile());
    sqlite3* to = benchsupport::openRawSqlite(target);
    // The catalogue is read once before the loop and is not part of the timed copy.
    const std::vector<std::string> tables = sourceTables(from);
    for (auto _ : state) rawCopy(from, to, tables);
    sqlite3_close(to);
    sqlite3_close(from);
}

// ---------------------------------------------------------------- FLD rows, 10k to 1M

// The peak resident memory, in MiB, of this program run again to do one
// copy alone (mode "library" or "raw"); -1 when the child failed. The child
// reports its own VmHWM: the ru_maxrss that wait4 gives counts the peak of
// the address space the child was spawned from as well, this program's
// included, while VmHWM belongs to the address space made at exec.
double childPeakMiB(const char* mode, const std::string& source, const std::string& target) {
    const std::string sets = (workDir() / "sets").string();
    const std::string out = (workDir() / "peak.txt").string();
    // Seven entries before the closing null. The child's main recognises itself by argc == 7 and
    // the flag in second place, so an added argument has to be counted there too.
    const char* args[] = {"copy_bench", "--copy-child", mode, source.c_str(), target.c_str(), sets.c_str(), out.c_str(),
                          nullptr};
    pid_t child = 0;
    // /proc/self/exe names the running binary itself, whatever the working directory or the name
    // it was started by.
    if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, const_cast<char* const*>(args), environ) != 0)
        return -1;
    int status = 0;
    // The peak file is read only after a normal exit with status 0. A child killed by a signal or
    // ending with another status gives -1.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    double kib = -1;
    if (FILE* f = std::fopen(out.c_str(), "r")) {
        if (std::fscanf(f, "%lf", &kib) != 1) kib = -1;
        std::fclose(f);
    }
    // The child writes KiB: 51200 becomes 50 MiB. A negative value passes through as -1 and is not
    // scaled.
    return kib < 0 ? -1 : kib / 1024.0;
}

// This process's peak resident set in KiB (VmHWM), -1 when unreadable.
long peakKiB() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long kib = -1;
    // Reads line by line until the VmHWM entry matches; kib keeps its -1 if the end of the file
    // comes first.
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(f);
    return kib;
}

// Peak memory of one copy by "mode/rows", for the lines printed at the end.
std::map<std::string, double>& peaks() {
    // Keys look like library/10000. reportFieldCopy fills the map during the run and
    // printFieldSeries reads it afterwards, so both must build the key the same way.
    static std::map<std::string, double> kept;
    return kept;
}

// The child's side: one copy, then the exit status says whether it worked.
int copyOnce(const char* mode, const char* source, const char* target, const char* sets) {
    // The child returns from main before the configuration is set there, so it sets this option
    // itself, to the path the parent passed.
    kvbGetConfigOptions()->setValue("REPOS/TABLE_LIST_PATH", KvbDatavar(KvbString(sets)));
    if (std::string(mode) == "raw") {
        sqlite3* from = benchsupport::openRawSqlite(source);
        sqlite3* to = benchsupport::openRawSqlite(target);
        if (from == nullptr || to == nullptr) return 1;
        rawCopy(from, to, sourceTables(from));
        sqlite3_close(to);
        sqlite3_close(from);
        return 0;
    }
    // Not admin(): this object is released below, when the single copy is done.
    RepositoryAdmin* a = createRepositoryAdmin(1, nullptr);
    bool ok = false;
    {
        // Both repositories live in this inner block, so they are released before the admin object
        // that opened them.
        RepoPtr from(a->openFileRepository(KvbString(source), true));
        RepoPtr to(a->openFileRepository(KvbString(target), true));
        // The conditions are tested from left to right, so the copy is tried only when both files
        // opened.
        ok = from && to && a->copyRepository(from.get(), to.get());
        if (!ok) std::fprintf(stderr, "child copy failed: %s\n", a->getErrorMessage().c_str());
    }
    a->release();
    return ok ? 0 : 1;
}

int copyChild(const char* mode, const char* source, const char* target, const char* sets, const char* out) {
    // A failed copy returns before the peak file is opened for writing; the non-zero status is
    // what tells the parent.
    if (copyOnce(mode, source, target, sets) != 0) return 1;
    FILE* f = std::fopen(out, "w");
    if (f == nullptr) return 1;
    // VmHWM is a high-water mark, so one reading after the copy still covers its largest moment,
    // even though the copy's memory may be free again.
    std::fprintf(f, "%ld\n", peakKiB());
    // The number may still sit in the stdio buffer until fclose, so a failed write can first show
    // in its result.
    return std::fclose(f) == 0 ? 0 : 1;
}

void reportFieldCopy(benchmark::State& state, const char* mode, const std::string& source,
                     const std::string& target) {
    const auto rows = static_cast<double>(state.range(0));
    // The counter is a rate turned upside down: millions of rows per second, inverted, are
    // microseconds per row. With 10,000 rows and 3 iterations in 0.6 s, 0.03 / 0.6 is 0.05 and its
    // inverse 20 us. For 0 rows there is no cost per row to give, so the counter is left out.
    if (rows > 0)
        state.counters["us_per_row"] =
            benchmark::Counter(rows * static_cast<double>(state.iterations()) * 1e-6,
                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // One child copy per side and size measures the peak; repetitions reuse it.
    const std::string key = std::string(mode) + "/" + std::to_string(state.range(0));
    // The child copies into the same target file the timed copies have filled, so the callers must
    // have closed their own handles before they come here.
    if (peaks().count(key) == 0) peaks()[key] = childPeakMiB(mode, source, target);
    state.counters["peak_MiB"] = peaks()[key];
}

void BM_CopyFields_Library(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const std::string& source = fieldSource(rows);
    // Each repetition copies into a new target.
    std::error_code ignored;
    // The file name carries the row count, so the sizes do not share a target. The overload with
    // an error code reports a failure through it and does not throw.
    fs::remove(workDir() / ("fields_target_library_" + std::to_string(rows) + ".db"), ignored);
    const std::string target = makeFileRepository("fields_target_library_" + std::to_string(rows) + ".db");
    {
        // These handles close at the end of the block, before reportFieldCopy may start a child
        // that opens the same two files.
        RepoPtr from(openFile(source));
        RepoPtr to(openFile(target));
        for (auto _ : state)
            if (!admin()->copyRepository(from.get(), to.get()))
                return state.SkipWithError(admin()->getErrorMessage().c_str());
    }
    reportFieldCopy(state, "library", source, target);
}

void BM_CopyFields_Raw(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const std::string& source = fieldSource(rows);
    // Each repetition copies into a new target.
    std::error_code ignored;
    fs::remove(workDir() / ("fields_target_raw_" + std::to_string(rows) + ".db"), ignored);
    const std::string target = makeFileRepository("fields_target_raw_" + std::to_string(rows) + ".db");
    sqlite3* from = benchsupport::openRawSqlite(source);
    sqlite3* to = benchsupport::openRawSqlite(target);
    const std::vector<std::string> tables = sourceTables(from);
    for (auto _ : state) rawCopy(from, to, tables);
    // Closed before the report for the same reason as on the library side: the child opens both
    // files itself.
    sqlite3_close(to);
    sqlite3_close(from);
    reportFieldCopy(state, "raw", source, target);
}

// ---------------------------------------------------------------- file to PostgreSQL

struct PgTarget {
    // Owned here, and the PgTarget is a static in pgTarget(), so the test database stays for all
    // three PostgreSQL benchmarks.
    std::unique_ptr<dactest::DacPgTestDatabase> database;
    KvbString connection;
    bool ok = false;
};

PgTarget& pgTarget() {
    // The outcome is kept whether it is good or bad: if there is no server, each later benchmark
    // sees ok as false and skips without another attempt.
    static PgTarget target = [] {
        PgTarget t;
        std::string why;
        if (dactest::pgBaseConnectionString(&why).isEmpty()) return t;
        t.database = std::make_unique<dactest::DacPgTestDatabase>();
        if (!t.database->ok()) return t;
        // The library's string is the database's own plus one setting. The raw benchmarks start
        // from database->connectionString(), which does not have it.
        t.connection = t.database->connectionString() + KvbString("KVXTYPE=ODBC;");
        t.ok = admin()->createRepository(t.connection, KvbString(""));
        if (!t.ok) std::fprintf(stderr, "cannot create the PostgreSQL target: %s\n", admin()->getErrorMessage().c_str());
        return t;
    }();
    return target;
}

void BM_CopyFileToPg_Library(benchmark::State& state) {
    PgTarget& pg = pgTarget();
    if (!pg.ok) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    RepoPtr source(openFile(sourceFile()));
    // Opened before the loop, so the connection is not timed; the raw sides also connect outside
    // theirs.
    RepoPtr to(admin()->openRepository(pg.connection, KvbString(""), true));
    if (!to) return state.SkipWithError(admin()->getErrorMessage().c_str());
    for (auto _ : state)
        if (!admin()->copyRepository(source.get(), to.get()))
            return state.SkipWithError(admin()->getErrorMessage().c_str());
}

bool odbcExec(SQLHDBC dbc, const std::string& sql) {
    SQLHSTMT s = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
    const SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    // SQL_NO_DATA counts as success because an ODBC 3 driver returns it for a DELETE that hits no
    // rows, as on a table that is still empty.
    return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
}

void BM_CopyFileToPg_RawOdbc(benchmark::State& state) {
    PgTarget& pg = pgTarget();
    if (!pg.ok) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    // The ODBC version must be set on the environment before a connection handle can be allocated
    // from it.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    const std::string text = pg.database->connectionString().str() + "Protocol=7.4-2;UseServerSidePrepare=1;";
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT)))
        return state.SkipWithError("raw connect failed");
    sqlite3* from = nullptr;
    sqlite3_open(sourceFile().c_str(), &from);
    const std::vector<std::string> tables = sourceTables(from);
    for (auto _ : state) {
        // All tables of one copy go into a single transaction: everything from here to SQLEndTran
        // commits together.
        SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
        for (const std::string& table : tables) {
            if (isFrequency(table)) {
                odbcExec(dbc, "DROP TABLE IF EXISTS " + table);
                odbcExec(dbc, "CREATE TABLE " + table + " (fr_value VARCHAR(255), fr_count INTEGER)");
            } else if (table != "INFO") {
                odbcExec(dbc, "DELETE FROM " + table);
            }
            sqlite3_stmt* select = nullptr;
            sqlite3_prepare_v2(from, ("SELECT * FROM " + table).c_str(), -1, &select, nullptr);
            const int width = sqlite3_column_count(select);
            std::string columns, marks;
            for (int i = 0; i < width; ++i) {
                // The columns are named as SQLite reports them, so the insert does not depend on
                // their order in the PostgreSQL table.
                columns += std::string(i ? "," : "") + sqlite3_column_name(select, i);
                marks += i ? ",?" : "?";
            }
            SQLHSTMT insert = SQL_NULL_HSTMT;
            SQLAllocHandle(SQL_HANDLE_STMT, dbc, &insert);
            const std::string sql = "INSERT INTO " + table + " (" + columns + ") VALUES (" + marks + ")";
            SQLPrepare(insert, (SQLCHAR*)sql.c_str(), SQL_NTS);
            // Sized once for the table and not resized, so the addresses of the length entries
            // stay valid while rows are read.
            std::vector<std::string> values(static_cast<std::size_t>(width));
            std::vector<SQLLEN> lengths(static_cast<std::size_t>(width));
            while (sqlite3_step(select) == SQLITE_ROW) {
                for (int i = 0; i < width; ++i) {
                    const auto u = static_cast<std::size_t>(i);
                    const unsigned char* v = sqlite3_column_text(select, i);
                    values[u] = v ? reinterpret_cast<const char*>(v) : "";
                    // A null must be marked by its indicator, since values[u] is then an empty
                    // string too. An empty text gets length 0 and a null gets SQL_NULL_DATA.
                    lengths[u] = v ? static_cast<SQLLEN>(values[u].size()) : SQL_NULL_DATA;
                    // Bound again for every row, because assigning a longer text can move the
                    // string's buffer and leave the address bound before pointing at freed memory.
                    SQLBindParameter(insert, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                                     SQL_VARCHAR, 255, 0, (SQLPOINTER)values[u].c_str(), 0, &lengths[u]);
                }
                SQLExecute(insert);
            }
            SQLFreeHandle(SQL_HANDLE_STMT, insert);
            sqlite3_finalize(select);
        }
        // The commit comes before autocommit is turned back on, so the end of the transaction is
        // explicit and falls within the timed pass.
        SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
        SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    }
    sqlite3_close(from);
    // ODBC asks for this order: disconnect, then free the connection, then the environment it was
    // allocated from.
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

// The careful program: libpq with the library's session settings, each
// table emptied and its rows sent as one COPY, one transaction.
void BM_CopyFileToPg_RawPq(benchmark::State& state) {
    PgTarget& pg = pgTarget();
    if (!pg.ok) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    benchsupport::RawPq pq(pg.database->connectionString());
    if (!pq.ok()) return state.SkipWithError(pq.error());
    sqlite3* from = nullptr;
    sqlite3_open(sourceFile().c_str(), &from);
    const std::vector<std::string> tables = sourceTables(from);
    // Declared outside the loops because clear() normally keeps the buffer, so later tables need
    // not grow it from nothing again.
    std::string data;
    for (auto _ : state) {
        // ok carries the first failure forward: each later step is tried only while it is true, so
        // the server gets no further statements and the test before COMMIT sees the result.
        bool ok = pq.exec("BEGIN");
        for (const std::string& table : tables) {
            if (isFrequency(table)) {
                ok = ok && pq.exec(("DROP TABLE IF EXISTS " + table).c_str()) &&
                     pq.exec(("CREATE TABLE " + table + " (fr_value VARCHAR(255), fr_count INTEGER)").c_str());
            } else if (table != "INFO") {
                ok = ok && pq.exec(("DELETE FROM " + table).c_str());
            }
            sqlite3_stmt* select = nullptr;
            sqlite3_prepare_v2(from, ("SELECT * FROM " + table).c_str(), -1, &select, nullptr);
            const int width = sqlite3_column_count(select);
            std::string columns;
            for (int i = 0; i < width; ++i) columns += std::string(i ? "," : "") + sqlite3_column_name(select, i);
            data.clear();
            while (sqlite3_step(select) == SQLITE_ROW) {
                for (int i = 0; i < width; ++i) {
                    // COPY text format has a tab between columns, a newline after each row and \N
                    // for null: the row 1, null, a is sent as 1, tab, \N, tab, a, newline. A value
                    // that itself holds a tab or newline cannot be appended as it stands, hence
                    // appendCopyValue.
                    if (i > 0) data += '\t';
                    const unsigned char* v = sqlite3_column_text(select, i);
                    if (v == nullptr)
                        data += "\\N";
                    else
                        benchsupport::appendCopyValue(data, reinterpret_cast<const char*>(v));
                }
                data += '\n';
            }
            sqlite3_finalize(select);
            // A table without rows needs no COPY; emptying it was already the whole of its copy.
            if (!data.empty()) ok = ok && pq.copy(table, columns, data);
        }
        if (!ok || !pq.exec("COMMIT")) return state.SkipWithError(pq.error());
    }
    sqlite3_close(from);
}

// ---------------------------------------------------------------- backup and restore

// A file repository with HSM1 of 100k rows.
const std::string& backupFile() {
    static const std::string path = [] {
        const std::string p = makeFileRepository("backup.db");
        sqlite3* db = nullptr;
        sqlite3_open(p.c_str(), &db);
        execRaw(db, "BEGIN");
        execRaw(db, "CREATE TABLE HSM1 (FIELDIDX INTEGER, GRPFLD1 VARCHAR, GRPFLD2 VARCHAR, VAL FLOAT)");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO HSM1 VALUES (?,?,?,?)", -1, &insert, nullptr);
        for (int i = 0; i < kBackupRows; ++i) {
            sqlite3_bind_int(insert, 1, i);
            // 97 different groups, from group 0 to group 96: row 100 falls into group 3.
            const std::string g = "group " + std::to_string(i % 97);
            sqlite3_bind_text(insert, 2, g.c_str(), -1, SQLITE_TRANSIENT);
            // Every fifth row has a null in GRPFLD2, 20,000 of the 100,000, so the backup and the
            // restore both have to tell null from text.
            if (i % 5 == 0)
                sqlite3_bind_null(insert, 3);
            else
                sqlite3_bind_text(insert, 3, "x", -1, SQLITE_STATIC);
            sqlite3_bind_double(insert, 4, i * 0.37);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        execRaw(db, "COMMIT");
        sqlite3_close(db);
        return p;
    }();
    return path;
}

void BM_BackupRestore_Library(benchmark::State& state) {
    // Set just before the open and cleared right after it, so that repositories opened by later
    // benchmarks do not see it.
    kvbGetConfigOptions()->setValue("REPOS/FORCE_FILE_BASED", KvbDatavar("true"));
    RepoPtr r(openFile(backupFile()));
    kvbGetConfigOptions()->clearValue("REPOS/FORCE_FILE_BASED");
    const fs::path folder = workDir() / "library_out";
    fs::create_directories(folder);
    // The restore reads this file, so the folder must be the one given to the backup and the name
    // that of the table.
    const KvbString file((folder / "HSM1.xml").string());
    for (auto _ : state) {
        // The restore runs only if the backup succeeded. From the second iteration on, the table
        // backed up is the one the restore before it wrote.
        if (!r->backupStandardMetricTablesById(1, 2, KvbString(folder.string()), false) || !r->restoreTable(file))
            return state.SkipWithError(r->getErrorMessage().c_str());
    }
}

void BM_BackupRestore_Raw(benchmark::State& state) {
    const std::string source = backupFile();
    sqlite3* db = nullptr;
    sqlite3_open(source.c_str(), &db);
    const fs::path folder = workDir() / "raw_out";
    fs::create_directories(folder);
    const std::string file = (folder / "HSM1.xml").string();
    // names and types belong together by index, in the column order of the SELECT below.
    const char* names[] = {"FIELDIDX", "GRPFLD1", "GRPFLD2", "VAL"};
    const char* types[] = {"int", "string", "string", "real"};
    for (auto _ : state) {
        {
            // The document lives only in this block. The second half parses the file into a new
            // one, so the restore really pays for reading the XML.
            pugi::xml_document doc;
            pugi::xml_node root = doc.append_child("kvTable");
            root.append_child("table_name").text().set("HSM1");
            pugi::xml_node fields = root.append_child("fields");
            for (int i = 0; i < 4; ++i) {
                pugi::xml_node f = fields.append_child("field");
                f.append_attribute("name") = names[i];
                f.append_attribute("type") = types[i];
                f.append_attribute("len") = 255;
            }
            pugi::xml_node data = root.append_child("data");
            sqlite3_stmt* select = nullptr;
            sqlite3_prepare_v2(db, "SELECT FIELDIDX, GRPFLD1, GRPFLD2, VAL FROM HSM1", -1, &select, nullptr);
            while (sqlite3_step(select) == SQLITE_ROW) {
                pugi::xml_node row = data.append_child("row");
                for (int i = 0; i < 4; ++i) {
                    pugi::xml_node v = row.append_child("value");
                    // The type is asked before the text is fetched, because sqlite3_column_text
                    // may convert the value and the reported type is undefined afterwards.
                    const bool isNull = sqlite3_column_type(select, i) == SQLITE_NULL;
                    v.append_attribute("is_null") = isNull ? "1" : "0";
                    if (!isNull) v.text().set(reinterpret_cast<const char*>(sqlite3_column_text(select, i)));
                }
            }
            // The SELECT has to be gone before the restore half, where an unfinished read of HSM1
            // on this connection would block the DROP TABLE.
            sqlite3_finalize(select);
            root.append_child("indexes");
            // Written as durably as the library writes it: a temporary,
            // synced, then renamed over the file.
            FILE* out = std::fopen((file + ".tmp").c_str(), "wb");
            pugi::xml_writer_file writer(out);
            doc.save(writer, "\t", pugi::format_indent);
            // fflush comes first: fsync writes out only what the kernel already has, not what is
            // still in the stdio buffer.
            std::fflush(out);
            ::fsync(fileno(out));
            std::fclose(out);
            std::rename((file + ".tmp").c_str(), file.c_str());
        }
        {
            pugi::xml_document doc;
            doc.load_file(file.c_str());
            // Drop, create and all inserts are one transaction, so the rows are committed once and
            // not singly.
            execRaw(db, "BEGIN");
            execRaw(db, "DROP TABLE IF EXISTS HSM1");
            execRaw(db, "CREATE TABLE HSM1 (FIELDIDX INTEGER, GRPFLD1 VARCHAR, GRPFLD2 VARCHAR, VAL FLOAT)");
            sqlite3_stmt* insert = nullptr;
            sqlite3_prepare_v2(db, "INSERT INTO HSM1 (FIELDIDX,GRPFLD1,GRPFLD2,VAL) VALUES (?,?,?,?)", -1, &insert,
                               nullptr);
            for (pugi::xml_node row : doc.child("kvTable").child("data").children()) {
                // Values are recognised by position: 0 is FIELDIDX and bound as an integer, 3 is
                // VAL and bound as a double, 1 and 2 are bound as text. The order must match the
                // SELECT of the backup half.
                int i = 0;
                for (pugi::xml_node v : row.children()) {
                    if (v.attribute("is_null").as_int() != 0)
                        sqlite3_bind_null(insert, i + 1);
                    else if (i == 0)
                        sqlite3_bind_int(insert, i + 1, v.text().as_int());
                    else if (i == 3)
                        sqlite3_bind_double(insert, i + 1, v.text().as_double());
                    else
                        sqlite3_bind_text(insert, i + 1, v.text().get(), -1, SQLITE_TRANSIENT);
                    ++i;
                }
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
            execRaw(db, "COMMIT");
        }
    }
    sqlite3_close(db);
}

// The iteration counts are fixed, so both sides of a pair make the same number of copies; the
// PostgreSQL ones get a single iteration.
BENCHMARK(BM_CopyFileToFile_Library)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CopyFileToFile_Raw)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CopyFileToPg_Library)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CopyFileToPg_RawOdbc)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CopyFileToPg_RawPq)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BackupRestore_Library)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BackupRestore_Raw)->Unit(benchmark::kMillisecond)->Iterations(3);

// Row counts of the series and the iterations each is timed over; 0 rows is
// the fixed cost of a copy (every other table of a fresh repository).
constexpr std::pair<int, int> kFieldSeries[] = {{0, 5}, {10000, 3}, {100000, 1}, {1000000, 1}};

void registerFieldSeries() {
    // Library and raw are registered next to each other with the same row count and iterations.
    // The names must agree with the ones printFieldSeries puts together.
    for (const auto& [rows, iterations] : kFieldSeries) {
        benchmark::RegisterBenchmark("BM_CopyFields_Library", BM_CopyFields_Library)
            ->Arg(rows)->Unit(benchmark::kMillisecond)->Iterations(iterations);
        benchmark::RegisterBenchmark("BM_CopyFields_Raw", BM_CopyFields_Raw)
            ->Arg(rows)->Unit(benchmark::kMillisecond)->Iterations(iterations);
    }
}

// Per row of each size: the time of a copy over its rows, and the time above
// the empty copy's over its rows (what a row itself costs); then the peak
// memory of one copy on each side.
void printFieldSeries(const benchsupport::RatioReporter& reporter) {
    // Gives -1 for a benchmark without a result, for example one left out by a filter on the
    // command line; the tests for values above 0 below rely on that.
    auto median = [&](const char* side, int rows) -> double {
        const auto* t = reporter.find(std::string("BM_CopyFields_") + side + "/" + std::to_string(rows));
        return t == nullptr ? -1 : t->median();
    };
    std::printf("\nCopy of FLD rows, file to file (library does more than raw: a value object for every\n"
                "column read, each value's type declared again every row; the object lock is off here):\n");
    const double emptyLibrary = median("Library", 0), emptyRaw = median("Raw", 0);
    double lowest = 0, highest = 0;
    for (const auto& [rows, iterations] : kFieldSeries) {
        const double library = median("Library", rows), raw = median("Raw", rows);
        // count() is asked first because operator[] would insert a 0 for an absent key, which
        // would then print like a measured peak.
        const double libraryPeak = peaks().count("library/" + std::to_string(rows)) ? peaks()["library/" + std::to_string(rows)] : -1;
        const double rawPeak = peaks().count("raw/" + std::to_string(rows)) ? peaks()["raw/" + std::to_string(rows)] : -1;
        if (library <= 0 || raw <= 0) {
            std::printf("  %8d rows: not measured\n", rows);
            continue;
        }
        // The ratio is printed for every size, but the mark for being above the target can appear
        // only on the line of 1,000,000 rows.
        std::printf("  %8d rows: library / raw = %5.2fx%s", rows, library / raw,
                    rows == 1000000 && library / raw > benchsupport::goal::kCopyFileToFile ? " (target 1.2x or less) ABOVE TARGET" : "");
        if (rows > 0) {
            // The factor 1e6 makes microseconds of a median in seconds: 2 s for 1,000,000 rows is
            // 2 us per row.
            const double perRow = library / rows * 1e6;
            std::printf("; per row %.3f us (raw %.3f)", perRow, raw / rows * 1e6);
            if (emptyLibrary > 0 && emptyRaw > 0)
                std::printf(", above the empty copy %.3f us (raw %.3f)", (library - emptyLibrary) / rows * 1e6,
                            (raw - emptyRaw) / rows * 1e6);
            if (rows >= 10000) {
                // The fixed cost is taken off first: 1.02 s for 100,000 rows with an empty copy of
                // 0.02 s leaves 10 us per row. Without an empty copy to compare with, the whole
                // time is divided.
                const double marginal = emptyLibrary > 0 ? (library - emptyLibrary) / rows : library / rows;
                // 0 stands for no size seen yet, so the first one sets lowest directly; std::min
                // alone would stay at 0.
                lowest = lowest == 0 ? marginal : std::min(lowest, marginal);
                highest = std::max(highest, marginal);
            }
        }
        // A peak of -1 here means that the child failed or that no measurement was kept for this
        // size.
        std::printf("; peak %.0f MiB (raw %.0f MiB)%s\n", libraryPeak, rawPeak,
                    rows == 1000000 && libraryPeak >= 100 ? " (target under 100 MiB) ABOVE TARGET" : "");
    }
    if (lowest > 0)
        std::printf("  per row above the empty copy, 10k to 1M: highest / lowest = %.2f (target 1.20 or less)%s\n",
                    highest / lowest, highest / lowest <= 1.2 ? "" : "  ABOVE TARGET");
}

}  // namespace

int main(int argc, char** argv) {
    // Tested before anything else, so the child neither registers benchmarks nor builds sources,
    // and its peak is that of the copy alone. The seven arguments are the program, the flag and
    // the five values passed on.
    if (argc == 7 && std::string(argv[1]) == "--copy-child")
        return copyChild(argv[2], argv[3], argv[4], argv[5], argv[6]);
    // The same path childPeakMiB passes to its child, so a library copy runs under the same
    // setting in both processes.
    kvbGetConfigOptions()->setValue("REPOS/TABLE_LIST_PATH", KvbDatavar(KvbString((workDir() / "sets").string())));
    // The series has to be registered before RunSpecifiedBenchmarks, which runs what is registered
    // by then.
    registerFieldSeries();
    // The 1M-row copies dominate the run: three repetitions of each.
    benchsupport::initialize(&argc, argv, 3, benchsupport::Sides::Interleaved);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios, library against the raw libraries in this run:\n");
    const benchsupport::RatioColumns columns{40, 26};
    benchsupport::printRatio(reporter, "BM_CopyFileToFile_Library", "BM_CopyFileToFile_Raw",
                             benchsupport::goal::kCopyFileToFile, columns);
    benchsupport::printRatio(reporter, "BM_CopyFileToPg_Library", "BM_CopyFileToPg_RawPq",
                             benchsupport::goal::kCopyFileToPostgres, columns,
                             "raw libpq, each table's rows as one COPY in one transaction");
    // The PostgreSQL copy is compared twice: against COPY through libpq with a target, and here
    // against row-by-row ODBC for information, without one.
    benchsupport::printRatio(reporter, "BM_CopyFileToPg_Library", "BM_CopyFileToPg_RawOdbc", benchsupport::kNoTarget,
                             columns, "raw ODBC, one call a row: a second line");
    benchsupport::printRatio(reporter, "BM_BackupRestore_Library", "BM_BackupRestore_Raw",
                             benchsupport::goal::kBackupRestore, columns);
    // Comes after the run, when both the medians in the reporter and the peaks of the child copies
    // are there.
    printFieldSeries(reporter);
    benchmark::Shutdown();
    // The admin object is released before the directory is removed, so the library is finished
    // before its files go.
    if (RepositoryAdmin* a = admin()) a->release();
    std::error_code ignored;
    fs::remove_all(workDir(), ignored);
    return 0;
}
