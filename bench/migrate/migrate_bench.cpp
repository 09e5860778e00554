// Migrating an old single-file profile repository of about 200,000 rows
// (dictionary tables and per-field frequency tables) into a new file
// repository, against raw sqlite3 reading the same old tables and inserting
// the rows with prepared statements in one transaction per table; the ratio
// is printed at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "admin/movesqlitedata.h"
#include "bench_goals.h"
#include "bench_support.h"
#include "kvbase/kvb_config.h"
#include "kvsqlite/kvsqlite.h"
#include "old_profile_file.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/repository_admin.h"
#include "reposadmin/repository_status_callback.h"
#include "schema/repos_tables.h"

namespace {


namespace fs = std::filesystem;

// Written into the old file and also used to choose and open the table readers in rawPlan. The two
// uses must agree, or the plan would be drawn up for a different layout than the file has.
constexpr double kVersion = 1.9;

// Made at the first call. The old file, the template and the target all live under it, so main can
// remove everything in one step.
const fs::path& workDir() {
    static const fs::path dir = benchsupport::makeWorkDir("migrate_bench");
    return dir;
}

// For setup failures, where no benchmark could give a meaningful result. The process ends with
// status 1.
[[noreturn]] void die(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::exit(1);
}

// The old file: 20 old tables of 8,000 rows and four frequency tables of
// 10,000 rows.
const std::string& oldFile() {
    // The lambda initializes a static, so the file is written at the first call and later calls
    // just return its path. 20 * 8,000 + 4 * 10,000 rows make the 200,000.
    static const std::string path = [] {
        const std::string p = (workDir() / "old.db").string();
        oldprofile::OldFileOptions options;
        options.version = kVersion;
        options.rows = 8000;
        options.frequencyFields = 4;
        options.frequencyRows = 10000;
        std::string error;
        if (!oldprofile::writeOldProfileFile(p, options, &error)) die("old file: " + error);
        return p;
    }();
    return path;
}

// A new repository made once by the library; each run starts from a copy.
const std::string& templateFile() {
    static const std::string path = [] {
        const std::string p = (workDir() / "template.db").string();
        RepositoryAdmin* admin = createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr);
        // The null test comes first, so createFileRepository is called only on an existing object.
        // The message follows the same split: from the object if there is one, otherwise from the
        // global error function.
        if (admin == nullptr || !admin->createFileRepository(KvbString(p)))
            die("new repository: " +
                (admin ? admin->getErrorMessage().str() : std::string(getRepositoryAdminError())));
        admin->release();
        return p;
    }();
    return path;
}

// Only names the path; freshTarget puts the file there.
const std::string& targetFile() {
    static const std::string path = (workDir() / "new.db").string();
    return path;
}

// Without a new copy, rows and frequency tables from the previous run would still be in the
// target. overwrite_existing is needed from the second run on, when the file is already there.
void freshTarget() {
    fs::copy_file(templateFile(), targetFile(), fs::copy_options::overwrite_existing);
}

// Drops progress and messages, so that no output cost enters the measured time.
class QuietCallback final : public RepositoryStatusCallback {
  public:
    bool reportProgress(const KvbString&) override { return true; }
    void reportMessage(const KvbString&) override {}
};

// What the raw copy runs: the same SELECT each reader runs on the old file,
// and an INSERT of as many leading columns of the target table.
struct RawCopy {
    std::string select;
    std::string insert;
};

// Derives the raw statements from the library's own table list and readers, so both sides read the
// same old tables. The list is one flat array: a table's columns run up to an end record, and an
// end record where a table should begin ends the list.
std::vector<RawCopy> rawPlan() {
    std::vector<RawCopy> plan;
    auto old = openSqliteDatabase(KvbString(oldFile()), 0);
    QuietCallback quiet;
    for (const ColumnSpec* spec = reposTableColumns; !isEndRecord(spec);) {
        const ColumnSpec* first = spec;
        std::vector<KvbString> columns;
        for (; !isEndRecord(spec); ++spec) {
            if ((spec->flags & MetricColumns) != 0) {
                // One list entry with the metric flag stands for 24 real columns, MET_0 to MET_23.
                for (int m = 0; m < 24; ++m)
                    columns.emplace_back(std::string("MET_") + std::to_string(m));
            } else {
                columns.emplace_back(spec->columnName);
            }
        }
        // Steps over the end record of this table. It has to happen before the continue statements
        // below, which rely on spec already standing at the next table.
        ++spec;
        if (first->category == 2) continue;
        TableReadHold reader = createTableReader(KvbString(first->tableName), kVersion);
        // A table without a reader for this version has nothing to copy from the old file and gets
        // no entry in the plan.
        if (!reader) continue;
        // open takes a statement besides the database, so a trivial one is supplied.
        auto probe = old->prepare("SELECT 1");
        if (!reader->open(kVersion, old.get(), probe.get(), columns, KvbString(first->tableName),
                          &quiet))
            continue;
        if (reader->selectText().isEmpty()) continue;
        auto select = old->prepare(reader->selectText());
        auto rows = select->query();
        // The width of the reader's result decides how many leading columns the insert names. With
        // target columns A, B, C, D and a select of three, the insert gets "A, B, C" and "?,?,?".
        // The result must not be wider than columns, which is indexed by the same i.
        const int n = rows->getColumnCount();
        std::string names, marks;
        for (int i = 0; i < n; ++i) {
            names += (i ? ", " : "") + columns[static_cast<std::size_t>(i)].str();
            marks += i ? ",?" : "?";
        }
        plan.push_back({reader->selectText().str(), "INSERT INTO \"" +
                                                        std::string(first->tableName) + "\" (" +
                                                        names + ") VALUES (" + marks + ")"});
    }
    return plan;
}

bool rawExec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Copies row by row and picks the bind call by the type of each stored value, not by the declared
// column type, since SQLite allows mixed types within one column. Returns the number of rows
// inserted.
long long rawCopyRows(sqlite3* from, sqlite3* to, const std::string& select,
                      const std::string& insert) {
    sqlite3_stmt* s = nullptr;
    sqlite3_stmt* i = nullptr;
    sqlite3_prepare_v2(from, select.c_str(), -1, &s, nullptr);
    sqlite3_prepare_v2(to, insert.c_str(), -1, &i, nullptr);
    long long rows = 0;
    const int n = sqlite3_column_count(s);
    while (sqlite3_step(s) == SQLITE_ROW) {
        for (int c = 0; c < n; ++c) {
            // The type is asked for before the value is read, because a converting read can change
            // what sqlite3_column_type reports. Result columns count from 0 and parameters from 1,
            // hence c + 1.
            switch (sqlite3_column_type(s, c)) {
                case SQLITE_INTEGER:
                    sqlite3_bind_int64(i, c + 1, sqlite3_column_int64(s, c));
                    break;
                case SQLITE_FLOAT:
                    sqlite3_bind_double(i, c + 1, sqlite3_column_double(s, c));
                    break;
                case SQLITE_NULL:
                    sqlite3_bind_null(i, c + 1);
                    break;
                default:
                    // The text pointer belongs to the select and is valid only until its next
                    // step, so SQLITE_TRANSIENT has SQLite take a copy.
                    sqlite3_bind_text(i, c + 1,
                                      reinterpret_cast<const char*>(sqlite3_column_text(s, c)),
                                      sqlite3_column_bytes(s, c), SQLITE_TRANSIENT);
            }
        }
        if (sqlite3_step(i) == SQLITE_DONE) ++rows;
        // Makes the insert ready for new values. Old bindings survive a reset, but every parameter
        // is bound again for the next row.
        sqlite3_reset(i);
    }
    sqlite3_finalize(s);
    sqlite3_finalize(i);
    return rows;
}

void BM_Migrate_Library(benchmark::State& state) {
    const std::string& old = oldFile();
    QuietCallback quiet;
    long long rows = 0;
    for (auto _ : state) {
        // Copying the template is preparation, not migration, and stays outside the measured time.
        state.PauseTiming();
        freshTarget();
        state.ResumeTiming();
        KvbString error;
        MoveSqliteOutcome outcome;
        if (!moveSqliteData(KvbString(old), KvbString(targetFile()), &quiet, &error, &outcome)) {
            state.SkipWithError(error.c_str());
            break;
        }
        // Assigned, not added up: the counter shows the rows of one migration, whatever the number
        // of iterations.
        rows = outcome.rowsCopied;
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_Migrate_Raw(benchmark::State& state) {
    // Worked out before the loop, so looking up readers and building statements costs the raw side
    // no measured time.
    const std::vector<RawCopy> plan = rawPlan();
    long long rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        freshTarget();
        state.ResumeTiming();
        sqlite3* from = nullptr;
        sqlite3* to = nullptr;
        // Opening both files is timed, as moveSqliteData also gets only paths and has to open them
        // itself.
        sqlite3_open_v2(oldFile().c_str(), &from, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_open_v2(targetFile().c_str(), &to, SQLITE_OPEN_READWRITE, nullptr);
        // Starts again at zero so that, as in the library case, the counter covers a single run.
        rows = 0;
        for (const RawCopy& copy : plan) {
            rawExec(to, "BEGIN TRANSACTION");
            rows += rawCopyRows(from, to, copy.select, copy.insert);
            rawExec(to, "COMMIT TRANSACTION");
        }
        // Frequency tables are not in the plan, as there is one per field; they are found by name
        // in the old file. LIKE ignores ASCII case in SQLite, so both spellings of the plain table
        // name have to be excluded.
        sqlite3_stmt* list = nullptr;
        sqlite3_prepare_v2(
            from,
            "SELECT name FROM sqlite_master where type='table' and name like 'frqdist%' and "
            "name <> 'frqdist' and name <> 'FRQDIST'",
            -1, &list, nullptr);
        while (sqlite3_step(list) == SQLITE_ROW) {
            const std::string oldName = reinterpret_cast<const char*>(sqlite3_column_text(list, 0));
            // Cuts off the seven characters of "frqdist" and keeps the rest: "frqdist12" becomes
            // "FRQDST12".
            const std::string table = "FRQDST" + oldName.substr(7);
            rawExec(to,
                    "CREATE TABLE " + table + " (fr_value TEXT, fr_count INTEGER, fr_mcval TEXT)");
            rawExec(to, "BEGIN TRANSACTION");
            // Fills two of the three columns; fr_mcval stays NULL.
            rows += rawCopyRows(from, to, "select fr_value, fr_count from " + oldName,
                                "INSERT INTO " + table + " (fr_value, fr_count) VALUES (?,?)");
            rawExec(to, "COMMIT TRANSACTION");
            // Both indexes are built after the rows are in, which avoids updating them with every
            // insert.
            rawExec(to, "CREATE INDEX " + table + "_fr_value on " + table + "(fr_value)");
            rawExec(to, "CREATE INDEX " + table + "_fr_count on " + table + "(fr_count)");
        }
        // Must precede closing from, which cannot close with an open statement.
        sqlite3_finalize(list);
        sqlite3_close(from);
        sqlite3_close(to);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

BENCHMARK(BM_Migrate_Library)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Migrate_Raw)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    // Set before templateFile creates a repository, and pointing into the work directory.
    kvbGetConfigOptions()->setValue("REPOS/TABLE_LIST_PATH",
                                    KvbDatavar(KvbString((workDir() / "sets").string())));
    kvbGetConfigOptions()->setValue("BASE/QUELDARO", KvbDatavar("true"));
    // Both files are built here, ahead of the run, so neither case pays for them and a setup
    // failure shows before any measuring.
    oldFile();
    templateFile();
    benchsupport::runAndPrintRatios(&argc, argv,
                                    "Migration of an old profile file (~200k rows), library against raw sqlite3:",
                                    {{"BM_Migrate_Library", "BM_Migrate_Raw", benchsupport::goal::kMigrate}}, {20, 16},
                                    3);
    std::error_code ignored;
    // The overload with an error code does not throw, so a failed cleanup leaves the exit status
    // at 0.
    fs::remove_all(workDir(), ignored);
    return 0;
}
