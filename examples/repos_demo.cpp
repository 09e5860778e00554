// A tour of the library on a file repository, in a fresh folder:
//  1. creates a repository in a SQLite file, with the table set of
//     examples/tablesets, and counts its tables;
//  2. opens it as current and shows its type, versions, UUID and the set's
//     version;
//  3. draws ids, stores a text longer than the inline limit as a big string
//     and reads it back;
//  4. lists the event actions, the dimensions and the set's seed rows, then
//     builds a folder tree, files the dimensions into it, prints a path, and
//     locks and unlocks a dimension;
//  5. copies the repository into a second file, then backs up a frequency
//     table to XML (dropping it) and restores it from the file;
//  6. probes the repository as an entry of a repository list file;
//  7. writes the creation as a DDL script and the schema description;
//  8. writes a small old single-file profile repository with sqlite3,
//     upgrades it and prints the rows moved into the new file;
//  9. adds a global category and a rule with its fields, and writes a value
//     back into a small SQLite source file through a field mapping.
// 10. adds a monitoring task with two rules, a threshold with three ranges
//     and a dashboard over a new dimension, and an exploration project with a
//     connection, a table and a field, and prints them.
// 11. files a rule under a folder path through the folder manager, resolves
//     the path and prints the rule's path, locks and unlocks it, and passes
//     an event between two sources through the event queue.
// 12. adds an NCOA list owner, a PAF with a snapshot of it and a copy of the
//     PAF, and a run with a few statistics, and prints the run read back.
// 13. adds a profile job with a source, tables, fields, a table rule, an
//     alert and a redundancy configuration, prints its source tables, then
//     renames, clears and deletes it.
// 14. records a profiling run: a report with a run, a source, a table and
//     fields with their metrics, a note and a chart; prints the fields with
//     their metrics and the table's summary, then deletes the chart.
// 15. loads the frequency distributions of two fields of a profile job's
//     run, prints their overlap, stores a redundancy result and a rule-log
//     batch, then deletes the job with its report and prints what is left.
// 16. asks the import/export manager for an object of an unknown type and
//     imports a text that is no export document, and prints both refusals.
// 17. exports a rule with its fields and a custom metric by path from one
//     file repository, imports it into a second and prints the rows created.
// 18. records lineage: a database, a table and a file resource, a rule
//     resource that uses the table and the file, who uses the table, what
//     the table uses (its database, linked once), and the resolved twin of
//     the file, whose identity holds a configuration macro the demo sets.
// 19. analyses the lineage of a rule (its custom metric and fields) and of a
//     task whose rule writes a table (a "tablewrite" event), and prints what
//     the task uses and the database of the table.
// 20. exports a small profile job by path from one file repository, imports
//     it into a second and prints the rows of each of the job's tables there.
// 21. exports a monitoring task (two rule members, one with a dimension and
//     a threshold, and a rule event) by path from one file repository,
//     imports it into a second and prints its members and events there, then
//     exports the exploration project of step 10 and prints the warning that
//     such a document holds the project row alone.
//
//   repos_demo [description-file]
//
// Without an argument the description goes into the build tree. The exit
// status is 1 at the first failure.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <sqlite3.h>

#include "reposadmin/reposadmin.h"

#ifndef REPOS_DEMO_DEFAULT_OUTPUT
// A build can define this macro to choose the path; this fallback is a bare file name, so the
// description then lands in the current directory. A path given as the program's first argument
// takes precedence over both.
#define REPOS_DEMO_DEFAULT_OUTPUT "repository_schema.txt"
#endif
#ifndef REPOS_DEMO_DIR
// main deletes this folder with everything in it before it starts, so the macro must never point
// at a folder that holds other work. A relative value is resolved against the current directory by
// fs::absolute.
#define REPOS_DEMO_DIR "repos_demo"
#endif
#ifndef REPOS_DEMO_TABLESETS
// The value goes into REPOS_TABLE_LIST_PATH with the overwrite flag set, so it replaces a setting
// the caller may already have in the environment.
#define REPOS_DEMO_TABLESETS "tablesets"
#endif

namespace {

namespace fs = std::filesystem;

// Returns 1 so that a caller can report and leave in one statement, and main hands that number on
// as the exit status. The printRows that runs a query returns bool instead; it calls this for the
// message alone and then returns false.
int fail(const char* what, const KvbString& why) {
    std::fprintf(stderr, "%s failed: %s\n", what, why.c_str());
    return 1;
}

// A unique_ptr does not call its deleter for a null pointer, so a factory that returns null can be
// wrapped first and tested afterwards. The same holds for the other release structs below.
struct RepositoryRelease {
    void operator()(Repository* r) const { r->release(); }
};
// In main the admin object is declared before the blocks that open repositories, so the
// repositories are released first and the admin last. A new step should keep that nesting.
struct AdminRelease {
    void operator()(RepositoryAdmin* a) const { a->release(); }
};
// Cursors are declared after the data access object that made them, and C++ destroys locals in
// reverse order, so a cursor goes before its maker. Where a write follows a read, the code calls
// reset() to end the cursor earlier than that.
struct CursorRelease {
    void operator()(ReposDataAccessCursor* c) const { c->release(); }
};
struct CommonRelease {
    void operator()(CommonRepositoryDataAccess* c) const { c->release(); }
};
struct MappingAdminRelease {
    void operator()(FieldMappingAdminObject* m) const { m->release(); }
};
struct MappingRelease {
    void operator()(FieldMappingObject* m) const { m->release(); }
};
struct MonitorRelease {
    void operator()(MonitorRepositoryDataAccess* m) const { m->release(); }
};
struct ExplorerRelease {
    void operator()(ExplorerRepositoryDataAccess* e) const { e->release(); }
};
struct ProfileRelease {
    void operator()(ProfileRepositoryDataAccess* p) const { p->release(); }
};
// Resources, lists and the impact analysis service all end with release().
struct Release {
    // T is deduced from the pointer that unique_ptr passes in, so one deleter serves unrelated
    // types as long as each has a release() member. A type without one fails to compile at the
    // point where its owner is destroyed.
    template <class T>
    void operator()(T* o) const {
        o->release();
    }
};
// Inside analysisTour a local struct of the same name hides Release, so the owners there are
// spelled out with unique_ptr and do not use this alias.
template <class T>
using Owned = std::unique_ptr<T, Release>;

// The description of a data source that getDataResource asks for.
struct DemoSource final : DataSourceDescription {
    // Left public and empty so that lineageTour can fill them in stages. It asks for a resource
    // once while table is still empty and keeps the result as the database, then sets table to
    // "CUST" and asks again for the table, with the same connection and type both times.
    KvbString connection, type, table;
    KvbString getConnection() override { return connection; }
    KvbString getDataSourceType() override { return type; }
    KvbString getCatalog() override { return ""; }
    // SQLite names the schema of the opened file "main", which fits the one connection string this
    // class is used with. A source of another kind would need a field here, as table has.
    KvbString getSchema() override { return "main"; }
    KvbString getTable() override { return table; }
};

// "name (type)" of every resource of a list, the list released.
std::string describe(KvResourceList* listIn) {
    // Ownership is taken in the first statement, so callers can pass the result of a lineage query
    // straight in and must not release it themselves. A null list is accepted: the loop is skipped
    // and the text is "nothing", the same as for an empty list.
    Owned<KvResourceList> list(listIn);
    std::string out;
    while (list && list->next()) {
        // This pointer is borrowed from the list. It is neither released here nor kept beyond the
        // round, because the list moves on with the next call of next().
        KvResource* r = list->current();
        // The separator goes in front of every entry but the first, which is recognised by out
        // still being empty. An entry adds at least " ()", so the test cannot be true twice.
        // Entries A of type X and B of type Y give "A (X), B (Y)".
        out += (out.empty() ? "" : ", ") + r->getName().str() + " (" + r->getType().str() + ")";
    }
    return out.empty() ? "nothing" : out;
}


// Step 14: one profiling run of a customer table, as a profiling tool
// records it, read back and its chart deleted.
int recordProfileRun(Repository& repository) {
    std::unique_ptr<ProfileRepositoryDataAccess, ProfileRelease> profile(repository.createProfileDataAccess());
    if (!profile) return fail("createProfileDataAccess", repository.getErrorMessage());
    KvbString error;
    // Each id is written by the call that creates its row and read by the calls after it, so the
    // order of the calls below follows the order in which the ids become known.
    int report = 0, job = 0, dsn = 0, table = 0, note = 0, chart = 0;
    // The || chain stops at the first call that returns false, so a later call never runs with an
    // id that was not filled in. Report leads to run, run to source, source to table, and the row
    // counts need the table. The first argument is -1 here, where distributionTour passes the id
    // of a saved profile job.
    if (!profile->addReport(-1, 0, "Customer quality", 45000.5, "demo", &report) ||
        !profile->addReportJob("Nightly profile", 45001.25, report, &job) ||
        !profile->addDSN(job, "crm", "FILE=crm.db;KVXTYPE=SQLITE", "N", &dsn) ||
        !profile->addTable(dsn, "", "main", "CUST", "", "", "", 1, &table) ||
        !profile->updateTableRowCounts(table, 1200, 1200))
        return fail("recording the run", profile->getErrorMessage(error));
    // Count, unique count and null count of each field.
    const struct {
        const char* name;
        const char* type;
        // The position in this array is the metric number handed to updateFieldMetric: 0 is the
        // count, 1 the unique count and 2 the null count. Swapping two values would store them
        // under the wrong metric without any error.
        const char* metrics[3];
    } fields[] = {{"EMAIL", "S", {"1200", "1187", "9"}}, {"AGE", "I", {"1200", "83", "40"}}};
    for (const auto& f : fields) {
        // Declared inside the loop so that each field starts from zero and the metrics below go to
        // the field just added.
        int id = 0;
        if (!profile->addField(dsn, table, f.name, f.type, &id))
            return fail("adding a field", profile->getErrorMessage(error));
        // m serves as array index and as metric number at once. For AGE the rounds store 1200
        // under 0, 83 under 1 and 40 under 2. The bound has to match the size of metrics.
        for (int m = 0; m < 3; ++m)
            if (!profile->updateFieldMetric(id, m, KvbDatavar(f.metrics[m])))
                return fail("storing a metric", profile->getErrorMessage(error));
    }
    // The chart must exist before its table and data rows, since both take the id that addChart
    // writes. The two data values, 9 and 40, repeat the null counts stored above for EMAIL and
    // AGE, so a change to one set of numbers should be made to the other.
    if (!profile->addTableNote(table, 'T', "demo", "Check the nine blank e-mails", 0, &note) ||
        !profile->addChart(report, job, "Nulls per field", "T", &chart) ||
        !profile->addChartTable(chart, "crm", "", "main", "CUST", "", "O") ||
        !profile->addChartData(chart, "EMAIL", 1, "9") || !profile->addChartData(chart, "AGE", 1, "40"))
        return fail("adding the note and the chart", profile->getErrorMessage(error));

    std::printf("Profile run %d of report %d: table main.CUST, task %d\n", job, report, note);
    // One owner is reused for several queries. In rows.reset(query) the argument is evaluated
    // first, so the new cursor is already open when the old one is released.
    std::unique_ptr<ReposDataAccessCursor, CursorRelease> rows(profile->getFields(job, -1, -1, 3));
    // Only the value 1 means that a row is ready; any other result ends the loop. The null test in
    // front makes a query that gave no cursor print nothing.
    while (rows && rows->next() == 1)
        std::printf("  field %s (%s): count %s, unique %s, nulls %s\n", rows->getString(1).c_str(),
                    rows->getString(2).c_str(), rows->getString(3).c_str(), rows->getString(4).c_str(),
                    rows->getString(5).c_str());
    rows.reset(profile->getFieldSummariesOfTable(table, 1));
    while (rows && rows->next() == 1)
        std::printf("  summary %s: type %s, %d PK/FK results, %d redundancy configurations, count %s\n",
                    rows->getString(1).c_str(), rows->getString(2).c_str(), rows->getInt(3), rows->getInt(4),
                    rows->getString(5).c_str());
    // The charts are counted by walking the cursor. The same filter, this report and nothing else,
    // is used again after the deletion, so the two counts can be compared.
    rows.reset(profile->getTableCharts("", -1, report, -1, "", "", "", "", "", 0));
    int charts = 0;
    while (rows && rows->next() == 1) ++charts;
    // Lets the cursor go before the deletion, so that no read of the charts is still open while
    // one of them is removed.
    rows.reset();
    if (!profile->deleteChart(chart)) return fail("deleteChart", profile->getErrorMessage(error));
    rows.reset(profile->getTableCharts("", -1, report, -1, "", "", "", "", "", 0));
    int left = 0;
    while (rows && rows->next() == 1) ++left;
    std::printf("  charts of the report: %d, after deleteChart: %d\n", charts, left);
    return 0;
}

// Prints every row of a query, columns separated by " | ".
bool printRows(Repository& repository, const char* title, const std::string& sql) {
    KvbString error;
    // Wrapping the result at once means that the cursor is released on the failure path as well as
    // after the last row.
    std::unique_ptr<ReposDataAccessCursor, CursorRelease> cursor(
        repository.paramSelect(KvbString(sql), &error, 0));
    if (!cursor) {
        // The title does double duty: it heads the rows on success and names the failed step in
        // the error message. Callers therefore return 1 without printing anything more.
        fail(title, error);
        return false;
    }
    std::printf("%s:\n", title);
    // An empty result is not a failure. The title is printed, this loop does nothing and the
    // function still returns true.
    while (cursor->next() == 1) {
        std::string line = "  ";
        for (int c = 0; c < cursor->getNumCols(); ++c) {
            if (c > 0) line += " | ";
            // A null is written as "(null)" so that it cannot be mistaken for an empty string. The
            // frequency row that step 5 seeds with a null value and the count 3 comes out as
            // "(null) | 3" behind the two blanks of indent.
            line += cursor->isNull(c) ? std::string("(null)") : cursor->getString(c).str();
        }
        std::printf("%s\n", line.c_str());
    }
    return true;
}

// Callers paste the result behind FROM in their SQL, so their queries name a table by key, such as
// "DIMENS", and leave its qualified name to the repository. The key is looked up for the
// repository passed in, so a query on the copy must pass the copy, as step 5 does.
std::string tableName(Repository& repository, const char* key) {
    KvbString name;
    repository.getQualifiedTableName(KvbString(key), true, &name, nullptr);
    return name.str();
}

// Counts the rows the upgrade of an old profile file reports as inserted.
class RowCounter final : public RepositoryStatusCallback {
  public:
    bool reportProgress(const KvbString&) override { return true; }
    void reportMessage(const KvbString& text) override {
        // Only messages of the form "12 rows inserted" count, and that one adds 12. Both
        // conversions must succeed, which drops a text that does not begin with a number. The tail
        // must match exactly: "12 rows inserted into x" yields the tail "rows inserted into x" and
        // is ignored.
        long long n = 0;
        // The format reads at most 31 characters, which leaves room for the closing zero in these
        // 32 bytes. The two numbers have to change together.
        char tail[32] = {};
        if (std::sscanf(text.c_str(), "%lld %31[a-z ]", &n, tail) == 2 &&
            std::string(tail) == "rows inserted")
            rows += n;
    }
    // Adds up over all messages and is never reset, so one counter object belongs to one upgrade.
    // main reads it directly once upgrade() has returned.
    long long rows = 0;
};

// An old profile repository file as a profiling tool of the 1.9 days left
// it: lower-case tables and its version as a real number.
bool writeOldProfileFile(const fs::path& path) {
    // A file left from an earlier call would already hold these tables and make the CREATE TABLE
    // statements fail.
    fs::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        // SQLite may hand out a handle even when opening fails, and that handle still has to be
        // closed. Closing a null handle does nothing, so no test is needed.
        sqlite3_close(db);
        return false;
    }
    // One call runs all the statements in order and stops at the first that fails, so a single
    // result code covers the whole file. The rows refer to each other by id: source 1 belongs to
    // job 1 and source 2 to job 2.
    const int rc = sqlite3_exec(
        db,
        "CREATE TABLE info (i_type TEXT, i_version REAL);"
        "INSERT INTO info VALUES ('PROFILE_RESULTSET', 1.9);"
        "CREATE TABLE job (job_id INTEGER, job_date REAL, job_desc TEXT);"
        "INSERT INTO job VALUES (1, 40000.5, 'Customer profile'), (2, 40001.25, 'Orders profile');"
        "CREATE TABLE dsn (dsn_id INTEGER, job_id INTEGER, dsn_name TEXT, dsn_conn TEXT, "
        "dsn_textfile TEXT);"
        "INSERT INTO dsn VALUES (1, 1, 'crm', 'DSN=crm', 'N'), (2, 2, 'sales', 'DSN=sales', 'N');",
        nullptr, nullptr, nullptr);
    // The connection is closed before the function returns, since main next opens the same file
    // through the library. The result was saved in rc beforehand, so closing cannot change it.
    sqlite3_close(db);
    return rc == SQLITE_OK;
}


struct FolderManagerRelease {
    void operator()(RepositoryFolderManager* m) const { m->release(); }
};
struct EventQueueRelease {
    void operator()(RepositoryEventQueueManager* q) const { q->release(); }
};

// Step 11: a rule filed under a folder path, found again by that path, locked
// and unlocked through the folder manager; then one program instance leaves
// an event in the queue that another one reads.
int showFolderServices(Repository& repository) {
    // All three services come from the same repository object, so what one writes can be used by
    // the next: the rule added through common is moved and locked through folders, and its path
    // becomes the object of the events in queue.
    std::unique_ptr<CommonRepositoryDataAccess, CommonRelease> common(repository.createCommonDataAccess());
    std::unique_ptr<RepositoryFolderManager, FolderManagerRelease> folders(repository.createFolderManager());
    std::unique_ptr<RepositoryEventQueueManager, EventQueueRelease> queue(repository.createEventQueueManager());
    if (!common || !folders || !queue) return fail("creating the folder services", repository.getErrorMessage());

    // The 0 after the UUID is the folder the rule starts in, the same 0 that createFolder takes
    // below as the parent of a top folder. The rule moves into Demo/Rules in the next step.
    const int rule = common->addRule("Phone present", "ROW", "LEN(PHONE) > 0", "", "", "demo", "DEMO-RULE-11", 0,
                                     "Every customer has a phone number", "Phone present");
    if (rule <= 0) return fail("addRule", "no rule id");
    int demo = -1, rules = -1;
    // Each call needs the id that the one before it wrote: Demo is the parent of Rules, and Rules
    // is where the rule goes. Short-circuiting keeps the -1 start values from being used as folder
    // ids.
    if (!folders->createFolder(0, "Demo", &demo) || !folders->createFolder(demo, "Rules", &rules) ||
        !folders->moveObjectToFolder(rule, ObjectTypeName::Rule, rules))
        return fail("filing the rule", folders->getErrorMessage());

    // Folder names ignore letter case, object names do not.
    int folderId = -1, objectId = -1;
    KvbString uuid, error, path;
    // The folders were created as "Demo" and "Rules" but are asked for as "demo/RULES", while the
    // rule name is given exactly as stored. Comparing objectId with rule makes sure that the
    // object found is the one filed above. The UUID written here is needed again for the lock.
    if (!folders->resolveObjectPath("demo/RULES/Phone present", ObjectTypeName::Rule, &folderId, &objectId,
                                    nullptr, &uuid, &error) ||
        objectId != rule)
        return fail("resolveObjectPath", error);
    // This path comes from the repository and is not the text used for the search. It is printed
    // below and then passed on as the object of both events.
    if (!folders->getObjectPath(objectId, ObjectTypeName::Rule, &path))
        return fail("getObjectPath", folders->getErrorMessage());
    std::printf("demo/RULES/Phone present resolves to rule %d (%s) in folder %d; its path is %s\n", objectId,
                uuid.c_str(), folderId, path.c_str());

    KvbString lockUser;
    // The lock is read back in the same condition, so the name printed below is the one the
    // repository holds. The two null arguments are results of getLockInfo that are not wanted
    // here.
    if (!folders->lockObject(rule, ObjectTypeName::Rule, "demo-user", uuid) ||
        !folders->getLockInfo(rule, ObjectTypeName::Rule, nullptr, &lockUser, nullptr))
        return fail("lockObject", folders->getErrorMessage());
    // No line break on purpose: the line is finished after the unlock with the answer of a fresh
    // query.
    std::printf("Rule %d locked by %s; ", rule, lockUser.c_str());
    if (!folders->unlockObject(rule, ObjectTypeName::Rule)) return fail("unlockObject", folders->getErrorMessage());
    // The label asks whether the rule is unlocked, so the result of isObjectLocked is turned
    // round: true prints "no".
    std::printf("unlocked: %s\n", folders->isObjectLocked(rule, ObjectTypeName::Rule) ? "no" : "yes");

    // Two instances share the repository: the editor's event reaches the
    // viewer, which never sees its own.
    const double since = KvbDate::currentDate().asDouble() - 1.0;
    int editorEvent = -1, viewerEvent = -1;
    // Both events name the same object and differ only in their source, "editor" and "viewer".
    // Reading as "viewer" below shows which of them is passed over.
    if (!queue->addEvent(path, 2, "", "editor", &editorEvent, &error) ||
        !queue->addEvent(path, 2, "", "viewer", &viewerEvent, &error))
        return fail("addEvent", error);
    // since was taken before the events were added and lies a further 1.0 back, so both events are
    // later than it even if the clock is coarse.
    std::unique_ptr<ReposDataAccessCursor, CursorRelease> events(queue->getEvents(0, since, "viewer", &error));
    if (!events) return fail("getEvents", error);
    while (events->next() == 1)
        std::printf("The viewer reads event %d: %s %s by %s from %s\n", events->getInt(0),
                    events->getString(1).c_str(), events->getString(2).c_str(), events->getString(4).c_str(),
                    events->getString(6).c_str());
    // The cursor over the queue is released before events are removed from that queue.
    events.reset();
    // The bound is one past the id of the event added last, so that this event falls inside it.
    // With the ids 4 and 5 the call gets 6.
    if (!queue->removeEvents(viewerEvent + 1, 0.0, &error)) return fail("removeEvents", error);
    std::printf("Events %d and %d removed from the queue\n", editorEvent, viewerEvent);
    return 0;
}

struct NcoaRelease {
    void operator()(NCOARepositoryDataAccess* n) const { n->release(); }
};

// 12. NCOA: a list owner, a PAF that takes a snapshot of it, a copy of the
// PAF in the same history, and a run with a few statistics read back as one
// row.
int demoNcoa(RepositoryAdmin& admin, const fs::path& file) {
    std::unique_ptr<Repository, RepositoryRelease> repository(admin.openFileRepository(file.c_str(), true));
    if (!repository) return fail("openFileRepository", admin.getErrorMessage());
    std::unique_ptr<NCOARepositoryDataAccess, NcoaRelease> ncoa(repository->createNCOADataAccess());
    if (!ncoa) return fail("createNCOADataAccess", repository->getErrorMessage());
    KvbString error;
    // Stands in for the text fields the demo leaves blank, which keeps the long argument lists
    // below readable and easy to count.
    const KvbString none;
    // The underscore is there because signed is a C++ keyword. The same date is used for the owner
    // and, twice, for the snapshot; the date given to the PAF below is exactly one year later.
    const KvbDate signed_ = KvbDate::fromCalendar(2026, 11, 30);
    int owner = 0, paf = 0, snapshot = 0, copy = 0, run = 0;
    // The owner comes first because its id is one of the last arguments of addPAFListOwner. That
    // call takes the owner's details again in full, so the two argument lists should be kept
    // alike.
    if (!ncoa->addListOwner("Acme Mailers", "1 Main St", "Springfield", "IL", "62701-1234", "555-0100", "541860",
                            "M123", "lists@acme.example", none, none, none, none, none, "acme.example", 1,
                            "Pat Lee", "Director", signed_, &owner))
        return fail("addListOwner", ncoa->getErrorMessage(error));
    // The PAF must exist before the snapshot, which takes its id. The copy is made last, at a time
    // when the original already has its snapshot, so the listing that follows shows the pair for
    // the original.
    if (!ncoa->addPAF(none, none, none, 1, 52, KvbDate::fromCalendar(2027, 11, 30), 0, "Acme customers",
                      "PAF-000042", &paf) ||
        !ncoa->addPAFListOwner("Acme Mailers", "1 Main St", "Springfield", "IL", "62701-1234", "555-0100",
                               "541860", "M123", "lists@acme.example", none, none, none, none, none,
                               "acme.example", 1, "Pat Lee", "Director", signed_, signed_, paf, owner, &snapshot) ||
        !ncoa->copyPAF(paf, &copy))
        return fail("adding the PAF", ncoa->getErrorMessage(error));
    // Only the PAF id is a real filter; the other arguments are -1 or empty. The rows are read by
    // column position (0 and 11 to 14), so a change in the column order of this query would need a
    // change here.
    std::unique_ptr<ReposDataAccessCursor, CursorRelease> pairs(
        ncoa->getPAFsWithListOwner(paf, -1, "", -1, true));
    while (pairs && pairs->next() == 1)
        std::printf("PAF %d (%s, history %d) has list-owner snapshot %d of \"%s\"\n", pairs->getInt(0),
                    pairs->getString(11).c_str(), pairs->getInt(12), pairs->getInt(13), pairs->getString(14).c_str());
    pairs.reset();
    std::printf("PAF %d is a copy of PAF %d in the same history; copies take no snapshots\n", copy, paf);

    // Keys: 0-3 the header (2 is GRP_ID), then the statistics in list order
    // from 4 (PAFNCOA).
    if (!ncoa->setRunValue(2, KvbDatavar(1)) || !ncoa->setRunValue(4, KvbDatavar("PAF-000042")) ||
        !ncoa->setRunValue(7, KvbDatavar(125000)) || !ncoa->addRun(0, paf, &run))
        return fail("addRun", ncoa->getErrorMessage(error));
    // The run's values were handed over one by one with setRunValue before addRun, whose own
    // arguments carry none of them. The search uses only the PAF code; the empty dates and the -1
    // values leave the other filters open.
    std::unique_ptr<ReposDataAccessCursor, CursorRelease> runs(
        ncoa->getRuns(KvbDate(), KvbDate(), "PAF-000042", -1, -1, -1));
    if (!runs) return fail("getRuns", ncoa->getErrorMessage(error));
    while (runs->next() == 1) {
        std::printf("NCOA run %d of PAF %d (%d columns):", runs->getInt(0), runs->getInt(1), runs->getNumCols());
        // Starts at 2 because columns 0 and 1 are already in the heading. Column 3 is left out,
        // and a null column is skipped, so the line shows the statistics that were filled in and
        // not the full width of the row.
        for (int c = 2; c < runs->getNumCols(); ++c)
            if (c != 3 && !runs->isNull(c))
                std::printf(" %s=%s", runs->getColName(c).c_str(), runs->getString(c).c_str());
        std::printf("\n");
    }
    return 0;
}

struct ExchangeRelease {
    void operator()(RepositoryImportExportManager* m) const { m->release(); }
};

// Prints every row of cursor under title, columns joined by " | ".
void printRows(const char* title, ReposDataAccessCursor* rows) {
    // The cursor is owned from here on, so callers pass a query result directly and must not
    // release it. A null cursor prints nothing. The overload that takes a repository and SQL text
    // is told apart by its first argument.
    std::unique_ptr<ReposDataAccessCursor, CursorRelease> owned(rows);
    while (owned && owned->next() == 1) {
        std::string line;
        // The separator stands before each column but the first. A row with the columns A and B
        // holding 1 and 2 becomes "A=1 | B=2".
        for (int c = 0; c < owned->getNumCols(); ++c)
            line += (c > 0 ? " | " : "") + owned->getColName(c).str() + "=" + owned->getString(c).str();
        std::printf("  %s: %s\n", title, line.c_str());
    }
}

// Builds a rule and a custom metric in the repository at from, exports the rule into a string,
// creates a new repository at to and imports the string there. It then reads the rows back by
// name. main passes a file for to that no other step uses, since the repository is created here
// and not merely opened.
int exchangeRule(RepositoryAdmin& admin, const fs::path& from, const fs::path& to) {
    std::unique_ptr<Repository, RepositoryRelease> source(admin.openFileRepository(from.c_str(), true));
    if (!source) return fail("openFileRepository", admin.getErrorMessage());
    // Declared outside the block below because document is all that passes from the source side to
    // the target side.
    KvbString document, error;
    {
        // The block limits the life of the source's data access and exchange objects to the
        // export. The repository object itself stays open until the function returns.
        std::unique_ptr<CommonRepositoryDataAccess, CommonRelease> common(source->createCommonDataAccess());
        if (!common) return fail("createCommonDataAccess", source->getErrorMessage());
        const int rule = common->addRule("Email well formed", "ROW", "MATCHES(EMAIL)", "", "", "demo",
                                         "DEMO-RULE-13", 0, "", "Email well formed");
        const int metric = common->addCustomMetric("Email length", "", "LEN(EMAIL)", "");
        // The mapping comes last because it joins things made before it: the rule's field EMAIL,
        // the metric's field TEXT of type "I", and the link between rule and metric. Names and
        // types in the mapping have to match those given in the earlier calls.
        if (rule <= 0 || metric < 0 || !common->addRuleField(rule, "EMAIL", "An email address") ||
            !common->addCustomMetricField(metric, "TEXT", "I") || !common->addRuleCustomMetric(rule, metric, 1) ||
            !common->addCustomMetricFieldMap(rule, metric, 1, "EMAIL", "TEXT", "I"))
            return fail("building the rule to export", common->getErrorMessage(error));
        std::unique_ptr<RepositoryImportExportManager, ExchangeRelease> exchange(source->createImportExportManager());
        // The rule was added with folder 0, so its path is just its name, without a folder in
        // front. The import below uses the same bare name.
        if (!exchange || !exchange->exportObjectByPath("Email well formed", "Rule", document, error))
            return fail("exportObjectByPath", error);
    }
    if (!admin.createFileRepository(to.c_str())) return fail("createFileRepository", admin.getErrorMessage());
    std::unique_ptr<Repository, RepositoryRelease> target(admin.openFileRepository(to.c_str(), true));
    if (!target) return fail("openFileRepository", admin.getErrorMessage());
    std::unique_ptr<RepositoryImportExportManager, ExchangeRelease> exchange(target->createImportExportManager());
    if (!exchange || !exchange->importObjectToPath("Email well formed", document, error))
        return fail("importObjectToPath", error);
    std::unique_ptr<CommonRepositoryDataAccess, CommonRelease> common(target->createCommonDataAccess());
    if (!common) return fail("createCommonDataAccess", target->getErrorMessage());
    std::printf("Rule exported by path (%zu bytes of document) and imported into %s:\n", document.str().size(),
                to.filename().c_str());
    std::unique_ptr<ReposDataAccessCursor, CursorRelease> found(common->findRule(-1, "Email well formed", ""));
    // The search goes by name with -1 as the id, because ids belong to one repository and the
    // source's number need not be valid here. The calls after it do the opposite and pass the id
    // found with empty texts.
    if (!found || found->next() != 1) return fail("findRule", "the imported rule is not there");
    const int rule = found->getInt(0);
    // The id has been copied into rule, so the cursor can go before the next queries open theirs.
    found.reset();
    printRows("RULE", common->findRule(rule, "", ""));
    printRows("rule field", common->getRuleFields(rule));
    printRows("rule custom metric", common->getRuleCustomMetrics(rule));
    // The metric was not imported by a call of its own: only the rule was exported. Finding the
    // metric here shows that it travelled inside the rule's document.
    std::unique_ptr<ReposDataAccessCursor, CursorRelease> metrics(common->getCustomMetrics("Email length"));
    if (!metrics || metrics->next() != 1) return fail("getCustomMetrics", "the imported metric is not there");
    // As with the rule, the target's own id is read and not the source's, since the two queries
    // below select by it.
    const int metric = metrics->getInt(0);
    metrics.reset();
    printRows("custom metric field", common->getCustomMetricFields(metric));
    printRows("field mapping", common->getCustomMetricFieldMaps(rule, metric));
    return 0;
}

}  // namespace

// Step 15: a run's distributions compared, then the job deleted with its
// report and everything the run stored.
int distributionTour(Repository& repository) {
    std::unique_ptr<ProfileRepositoryDataAccess, ProfileRelease> profile(repository.createProfileDataAccess());
    if (!profile) return fail("createProfileDataAccess", repository.getErrorMessage());
    KvbString error;
    // This saved job is what the report below is attached to by its id. That tie is the point of
    // the tour, as the report is expected to go when the job is deleted.
    const int job = profile->addProfileJob("Order checks", "Customer ids of orders and customers", "DEMO-JOB-2",
                                           46100.0, 46100.0, "demo", "demo", 0);
    int report = 0, run = 0, dsn = 0, orders = 0, customers = 0, orderCustomer = 0, customerId = 0;
    // The test of job comes first, so a failed addProfileJob stops the chain before its id is
    // used. Next come the report, its run, the run's source, then two tables of that source with
    // one field each.
    if (job <= 0 || !profile->addReport(job, 0, "Order checks", 46100.5, "demo", &report) ||
        !profile->addReportJob("Nightly", 46101.0, report, &run) ||
        !profile->addReportJobConfig(run, "SAME_FREQ_TABLE", "1") ||
        !profile->addDSN(run, "crm", "FILE=crm.db;KVXTYPE=SQLITE", "N", &dsn) ||
        !profile->addTable(dsn, "", "main", "ORDERS", "", "", "", 1, &orders) ||
        !profile->addTable(dsn, "", "main", "CUST", "", "", "", 1, &customers) ||
        !profile->addField(dsn, orders, "CUST_ID", "I", &orderCustomer) ||
        !profile->addField(dsn, customers, "ID", "I", &customerId))
        return fail("recording the run", profile->getErrorMessage(error));
    // Customer ids as the orders and the customer table hold them, with counts.
    const struct {
        // Holds the field id written by the calls above, so this table can only be built after
        // they have succeeded.
        int field;
        const char* value;
        int count;
    } values[] = {{orderCustomer, "17", 5}, {orderCustomer, "23", 2}, {orderCustomer, "99", 1},
                  {customerId, "17", 1},    {customerId, "23", 1},    {customerId, "41", 1}};
    // Each field gets its own begin, values and end, and the first distribution is closed before
    // the second is opened.
    for (int field : {orderCustomer, customerId}) {
        if (!profile->beginFrequencyDistribution(field, true, 0))
            return fail("beginFrequencyDistribution", profile->getErrorMessage(error));
        // The table holds the values of both fields, so the test on v.field picks three of the six
        // in each round.
        for (const auto& v : values)
            if (v.field == field && !profile->addFrequencyValue(field, v.value, "", v.count))
                return fail("addFrequencyValue", profile->getErrorMessage(error));
        if (!profile->endFrequencyDistribution(field))
            return fail("endFrequencyDistribution", profile->getErrorMessage(error));
    }
    // Worked out from the table above: the orders have 3 values in 5 + 2 + 1 = 8 rows and the
    // customers 3 values in 3 rows. Shared are 17 and 23, so 2 in common, covering 5 + 2 = 7 order
    // rows and 1 + 1 = 2 customer rows. Order value 99 and customer value 41 have no partner.
    int left = 0, leftSum = 0, right = 0, rightSum = 0, common = 0, commonLeft = 0, commonRight = 0;
    if (!profile->getDistributionOverlap(orderCustomer, customerId, false, 0, true, &left, &leftSum, &right,
                                         &rightSum, &common, &commonLeft, &commonRight))
        return fail("getDistributionOverlap", profile->getErrorMessage(error));
    std::printf("Order customer ids: %d values (%d rows); customer ids: %d values (%d rows); %d in common, "
                "covering %d order rows\n",
                left, leftSum, right, rightSum, common, commonLeft);
    int config = 0;
    // The configuration must exist before its two fields and the result, which take its id. The
    // result is filled from the overlap just computed, so these counts are stored as they stand
    // and not worked out again.
    if (!profile->addRDAConfig(run, "Customer ids", "Orders against customers", -1, &config) ||
        !profile->addRDAConfigField(run, orderCustomer, config) || !profile->addRDAConfigField(run, customerId, config) ||
        !profile->addRDAResult(run, config, orderCustomer, customerId, common, commonLeft, common, commonRight, common,
                               commonLeft, commonRight))
        return fail("storing the redundancy result", profile->getErrorMessage(error));
    // Entries are written between a begin and an end call, here a single one. The doubled
    // backslash is C++ spelling: the text handed over is 99,\*,2024-01-05, with commas and a
    // backslash inside the value.
    if (!profile->beginBusinessRuleLog() ||
        !profile->addBusinessRuleLogEntry(orders, 7, 1, 0, 0, "99,\\*,2024-01-05") ||
        !profile->endBusinessRuleLog())
        return fail("writing the rule log", profile->getErrorMessage(error));
    // Only the job id is passed. The queries below then check by the old ids whether the report
    // run, the distribution, the redundancy result and the log entry went with it.
    if (!profile->deleteProfileJob(job)) return fail("deleteProfileJob", profile->getErrorMessage(error));
    // The ids are plain numbers that outlive their rows, so they can still be asked for. The
    // counting loops take a null cursor as zero rows, which matters when there is nothing left to
    // read.
    std::unique_ptr<ReposDataAccessCursor, CursorRelease> rows(profile->getDistribution(orderCustomer, true, false, -1));
    int frequencies = 0;
    while (rows && rows->next() == 1) ++frequencies;
    rows.reset(profile->getRDAResults(config, -1, -1, false));
    int results = 0;
    while (rows && rows->next() == 1) ++results;
    rows.reset(profile->getBusinessRuleLog(orders, 1, false));
    int logRows = 0;
    while (rows && rows->next() == 1) ++logRows;
    rows.reset();
    std::printf("Profile job %d deleted with report %d: %d report runs, %d frequency rows, %d redundancy results, "
                "%d rule-log rows left\n",
                job, report, profile->countReportJobs(report), frequencies, results, logRows);
    return 0;
}

// These five are defined after main and so need declaring here. Declaration and definition both
// sit outside the unnamed namespace; moving only one of them inside would make two different
// functions out of them.
int profileJobTour(RepositoryAdmin& admin, const std::string& file);
int lineageTour(RepositoryAdmin& admin, const std::string& file);
int analysisTour(RepositoryAdmin& admin, const std::string& file);
int taskExchangeTour(RepositoryAdmin& admin, const fs::path& from, const fs::path& to);
int exchangeProfileJob(RepositoryAdmin& admin, const fs::path& from, const fs::path& to);

// Runs the steps in order on one repository file and returns at the first that fails; the owners
// then release what is open. Steps lean on earlier ones: step 21 looks up the exploration project
// made in step 10, and step 18 names the rule "Email valid" by the UUID given to it there.
// Reordering or leaving out a step therefore needs a look at the later ones.
int main(int argc, char** argv) {
    const char* output = argc > 1 ? argv[1] : REPOS_DEMO_DEFAULT_OUTPUT;

    // A fresh folder for everything the demo makes.
    const fs::path dir = fs::absolute(REPOS_DEMO_DIR);
    // Both file system calls use the form that reports through ec and does not throw.
    // create_directories clears ec when it succeeds, and a folder that already exists is no error
    // to it, so the test below reflects the creation.
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "cannot make the folder %s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    // The table sets of the demo; a caller's own line suffix is kept, and by
    // default each script line ends in ";" so that sqlite3 can run it.
    setenv("REPOS_TABLE_LIST_PATH", REPOS_DEMO_TABLESETS, 1);
    // The last argument 0 leaves an existing value alone, while the 1 in the line above replaces
    // it. Both variables are set before the admin object is made, so they are in place whenever
    // the library reads them.
    setenv("BASE_REPOS_DDL_LINE_SUFFIX", ";", 0);

    const fs::path listFile = dir / "repositories.lst";
    // This admin object works with a list file, which step 6 fills and reads. Step 8 makes a
    // second one with the flag for no list file.
    std::unique_ptr<RepositoryAdmin, AdminRelease> admin(createRepositoryAdmin(0, listFile.c_str()));
    // With a null result there is no object to ask for the reason, so the message comes from a
    // free function.
    if (!admin) return fail("createRepositoryAdmin", getRepositoryAdminError());
    std::printf("Repository schema version: %d\n", admin->getSchemaVersion());

    // 1. Create.
    const fs::path file = dir / "demo_repository.db";
    // The steps below open this file anew, each in its own block or function, and release it again
    // at the end. Data passes between steps through the file, not through shared objects.
    if (!admin->createFileRepository(file.c_str()))
        return fail("createFileRepository", admin->getErrorMessage());
    std::printf("Created file repository: %s\n", file.c_str());

    {
        // 2. Open as current.
        std::unique_ptr<Repository, RepositoryRelease> repository(
            admin->openFileRepository(file.c_str(), true));
        if (!repository) return fail("openFileRepository", admin->getErrorMessage());
        Repository& repo = *repository;

        KvbString error;
        // sqlite_master is SQLite's own catalogue table, so this query works only because the
        // repository is a SQLite file. The filter on type leaves out indexes and views.
        std::unique_ptr<ReposDataAccessCursor, CursorRelease> tables(repo.paramSelect(
            "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'", &error, 0));
        if (!tables || tables->next() != 1) return fail("counting the tables", error);
        std::printf("Tables: %d\n", tables->getInt(0));
        tables.reset();

        int isDac = 0, type = 0, version = 0, secondVersion = 0, setVersion = 0;
        repo.getVersionInfo(&isDac, &type, &version, &secondVersion);
        repo.getTypeVersion("DEMO", &setVersion, nullptr);
        std::printf("Type: %d (unified is 3), version %d.%d, NCOA current: %s\n", type, version,
                    repo.getMinorVersion(), repo.isNCOACurrent() ? "yes" : "no");
        std::printf("UUID: %s\n", repo.getRepositoryUUID().c_str());
        std::printf("Table set DEMO: version %d\n", setVersion);

        // 3. Ids and big strings.
        int first = 0;
        // One call draws a block of five ids and gives back the first. With first = 3 the block is
        // 3 to 7, hence the + 4 in the message.
        if (!repo.getNextIds("DEMOLK", 5, &first, &error)) return fail("getNextIds", error);
        std::printf("Ids drawn for DEMOLK: %d to %d\n", first, first + 4);
        std::string longText;
        for (int i = 0; static_cast<int>(longText.size()) <= repo.getMaxTextLength() * 3; ++i)
            longText += "Line " + std::to_string(i) + " of a text too long to be stored inline. ";
        KvbString reference, readBack;
        // The reference is the only handle on the stored text; reading it back needs nothing else.
        if (!repo.writeBigString(KvbString(longText), &reference, &error))
            return fail("writeBigString", error);
        std::printf("Stored %zu characters (inline limit %d) as %s\n", longText.size(),
                    repo.getMaxTextLength(), reference.c_str());
        if (!repo.readBigString(reference, &readBack, &error)) return fail("readBigString", error);
        // The whole content is compared and not only the length, so a piece lost, repeated or
        // swapped counts as a failure.
        if (readBack.str() != longText)
            return fail("readBigString", "the text read back differs from the one stored");
        std::printf("Read back the same %zu characters\n", readBack.length());

        // 4. Rows of the initial data and of the table set.
        if (!printRows(repo, "Event actions",
                       "SELECT EV_CODE, EV_DESC, EV_ISDEF FROM " + tableName(repo, "EVENT") +
                           " ORDER BY EV_CODE"))
            return 1;
        // printRows has already written the reason to stderr when it returns false, so only the
        // exit status is left to set. Sorting by id keeps the output the same from run to run.
        if (!printRows(repo, "Dimensions",
                       "SELECT DIM_ID, DIM_NAME FROM " + tableName(repo, "DIMENS") +
                           " ORDER BY DIM_ID"))
            return 1;
        if (!printRows(repo, "Seed rows of DEMOLK",
                       "SELECT LK_ID, LK_CODE, LK_DESC FROM " + tableName(repo, "DEMOLK") +
                           " ORDER BY LK_ID"))
            return 1;

        // 4b. Folders: a small tree, the dimensions filed into it, a path
        // and a lock taken and given back.
        struct MetadataRelease {
            void operator()(MetadataRepositoryDataAccess* m) const { m->release(); }
        };
        std::unique_ptr<MetadataRepositoryDataAccess, MetadataRelease> metadata(
            repo.createMetadataDataAccess());
        if (!metadata) return fail("createMetadataDataAccess", repo.getErrorMessage());
        int projects = 0, quality = 0, nightly = 0;
        // Each id becomes the parent of the next folder: 0 for the top, then Projects, then
        // Quality, which holds Nightly.
        if (!metadata->createFolder(0, "Projects", &projects) ||
            !metadata->createFolder(projects, "Quality", &quality) ||
            !metadata->createFolder(quality, "Nightly", &nightly))
            return fail("createFolder", metadata->getErrorMessage(error));
        // -1 stands where the later call passes the id of the folder Nightly. The ids and UUIDs
        // are read through the OBJINFO_ column constants, so the loop does not depend on bare
        // column numbers.
        std::unique_ptr<ReposDataAccessCursor, CursorRelease> dimensions(
            metadata->getItemsOfType(-1, ObjectTypeName::Dimension));
        if (!dimensions) return fail("getItemsOfType", metadata->getErrorMessage(error));
        int firstDimension = -1;
        KvbString firstUUID;
        while (dimensions->next() == 1) {
            const int id = dimensions->getInt(OBJINFO_ID);
            if (!metadata->moveItemToFolder(id, ObjectTypeName::Dimension, nightly, error))
                return fail("moveItemToFolder", error);
            // True only in the first round, because the id stored then is no longer negative. The
            // UUID is kept with it since lockObject asks for both, and the cursor will be gone by
            // that time.
            if (firstDimension < 0) {
                firstDimension = id;
                firstUUID = dimensions->getString(OBJINFO_UUID);
            }
        }
        dimensions.reset();
        KvbString path, folderName;
        int found = 0;
        // The path is read back by id and the id by path. The second search is written in a
        // different letter case from the names created above, so it shows that folder names are
        // matched without regard to case.
        if (!metadata->getFolderPath(nightly, path, folderName, error) ||
            !metadata->getFolderIdFromPath("projects/QUALITY/nightly", &found, error))
            return fail("folder paths", error);
        std::printf("Folder %d has the path %s; the path projects/QUALITY/nightly finds folder %d\n",
                    nightly, path.c_str(), found);
        // Asks for the dimensions of the folder Nightly alone. Those moved in the loop above
        // should be listed here, each printed behind the folder's path.
        std::unique_ptr<ReposDataAccessCursor, CursorRelease> filed(
            metadata->getItemsOfType(nightly, ObjectTypeName::Dimension));
        if (!filed) return fail("getItemsOfType", metadata->getErrorMessage(error));
        while (filed->next() == 1)
            std::printf("  %s/%s (%s %d)\n", path.c_str(), filed->getString(OBJINFO_NAME).c_str(),
                        filed->getString(OBJINFO_TYPE).c_str(), filed->getInt(OBJINFO_ID));
        filed.reset();
        // Without a single dimension there is no id and no UUID to lock with, and the part is
        // skipped without counting as a failure.
        if (firstDimension >= 0) {
            if (!metadata->lockObject(firstDimension, ObjectTypeName::Dimension, "demo-user", firstUUID))
                return fail("lockObject", metadata->getErrorMessage(error));
            KvbString lockUUID, lockUser;
            KvbDatavar lockDate;
            // These results are references, where the folder manager in step 11 takes pointers and
            // accepts null for what is not wanted. So variables for the UUID and the date are
            // needed although only the user is printed.
            metadata->getLockInfo(firstDimension, ObjectTypeName::Dimension, lockUUID, lockUser, lockDate);
            std::printf("Dimension %d locked by %s; ", firstDimension, lockUser.c_str());
            if (!metadata->unlockObject(firstDimension, ObjectTypeName::Dimension))
                return fail("unlockObject", metadata->getErrorMessage(error));
            std::printf("unlocked: %s\n",
                        metadata->isObjectLocked(firstDimension, ObjectTypeName::Dimension) ? "no" : "yes");
        }
    }

    // 5. Copy into a second file; back up, drop and restore a frequency table.
    {
        // The target of a copy has to be a repository already, so the second file is created as an
        // empty one first and then opened beside the source.
        const fs::path copyFile = dir / "demo_copy.db";
        if (!admin->createFileRepository(copyFile.c_str()))
            return fail("createFileRepository", admin->getErrorMessage());
        std::unique_ptr<Repository, RepositoryRelease> source(admin->openFileRepository(file.c_str(), true));
        std::unique_ptr<Repository, RepositoryRelease> target(admin->openFileRepository(copyFile.c_str(), true));
        if (!source || !target) return fail("openFileRepository", admin->getErrorMessage());
        // get() only lends the two repositories. They stay owned here, because both are used again
        // below.
        if (!admin->copyRepository(source.get(), target.get()))
            return fail("copyRepository", admin->getErrorMessage());
        std::printf("Copied the repository into %s\n", copyFile.c_str());
        if (!printRows(*target, "Dimensions in the copy",
                       "SELECT DIM_ID, DIM_NAME FROM " + tableName(*target, "DIMENS") + " ORDER BY DIM_ID"))
            return 1;
        if (!printRows(*target, "Version rows in the copy (its own, then the source's)",
                       "SELECT I_TYPE, I_VERS FROM " + tableName(*target, "INFO")))
            return 1;

        // A frequency table comes into being from a backup file of its own.
        const fs::path backups = dir / "backups";
        fs::create_directories(backups, ec);
        const fs::path seed = dir / "FRQDST1_seed.xml";
        if (FILE* out = std::fopen(seed.c_str(), "w")) {
            // A backup document written by hand: the table name, the column list, then rows whose
            // values stand in the order of the columns. is_null="1" marks the null value in the
            // third row, with the count 3. Sorted by count in descending order the rows come back
            // as 12, 7 and 3.
            std::fputs("<kvTable><table_name>FRQDST1</table_name><fields>"
                       "<field name=\"fr_value\" type=\"string\" len=\"255\"/>"
                       "<field name=\"fr_count\" type=\"int\" len=\"0\"/></fields><data>"
                       "<row><value is_null=\"0\">red</value><value is_null=\"0\">12</value></row>"
                       "<row><value is_null=\"0\">green</value><value is_null=\"0\">7</value></row>"
                       "<row><value is_null=\"1\"/><value is_null=\"0\">3</value></row>"
                       "</data></kvTable>\n",
                       out);
            // Closing flushes the buffered text to disk. restoreTable reads the file by its name,
            // so it must not run before this.
            std::fclose(out);
        }
        Repository& repo = *source;
        if (!repo.restoreTable(seed.c_str())) return fail("restoreTable", repo.getErrorMessage());
        std::printf("Made FRQDST1 from %s\n", seed.c_str());
        // The final true goes with the drop the demo announces. The count further down checks it
        // before the table is restored, so the restored rows cannot be ones that were never
        // removed.
        if (!repo.backupFrequencyTablesById(1, 2, backups.c_str(), true))
            return fail("backupFrequencyTablesById", repo.getErrorMessage());
        const fs::path backup = backups / "FRQDST1.xml";
        // This form of file_size does not throw; on an error it sets ec and returns the largest
        // value of its type. The cast gives printf exactly the type that %ju expects.
        std::printf("Backed up FRQDST1 to %s (%ju bytes) and dropped it\n", backup.c_str(),
                    static_cast<std::uintmax_t>(fs::file_size(backup, ec)));
        // COUNT(*) yields one row in either case, so the output is a plain 0 or 1. A query for the
        // name itself would print nothing once the table is gone.
        if (!printRows(repo, "Tables named FRQDST1 after the backup",
                       "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'FRQDST1'"))
            return 1;
        if (!repo.restoreTable(backup.c_str())) return fail("restoreTable", repo.getErrorMessage());
        if (!printRows(repo, "FRQDST1 restored from its backup",
                       "SELECT fr_value, fr_count FROM " + tableName(repo, "FRQDST1") + " ORDER BY fr_count DESC"))
            return 1;
    }

    // 6. The repository as an entry of the list file, probed.
    if (!admin->addRepository(file.c_str(), "", "demo", true))
        return fail("addRepository", admin->getErrorMessage());
    // Has to run before getNextRepository, which walks the loaded entries. The repository was
    // added to the list just before, so at least that entry is expected.
    if (!admin->loadRepositoryList(true, false))
        return fail("loadRepositoryList", admin->getErrorMessage());
    KvbString name, connection, prefix, kind, versionText;
    bool isDefault = false, fileBased = false;
    // Each call fills all seven variables with the next entry and returns false when the list is
    // at its end. The variables are reused, so an entry has to be printed or copied before the
    // next call.
    while (admin->getNextRepository(name, isDefault, connection, prefix, kind, versionText,
                                    fileBased))
        std::printf("List entry: %s = %s (%s, %s%s)\n", name.c_str(), connection.c_str(),
                    kind.c_str(), versionText.c_str(), isDefault ? ", default" : "");
    std::printf("List file: %s\n", listFile.c_str());

    // 7. The creation as a script, and the schema description.
    const fs::path script = dir / "create_repository.sql";
    // The script gets a target file of its own. Pointing it at demo_repository.db would mix it
    // with the repository that the later steps still use.
    const std::string scriptTarget =
        "FILE=" + (dir / "script_target.db").string() + ";CREATE=TRUE;KVXTYPE=SQLITE";
    if (!admin->createRepositoryScript(scriptTarget.c_str(), "", script.c_str()))
        return fail("createRepositoryScript", admin->getErrorMessage());
    std::printf("DDL script written to %s\n", script.c_str());

    const int rc = writeRepositorySchemaInfo(output);
    // Here 0 means success, unlike the bool results around it. The call gives only a number and no
    // text, which is why fail() is not used.
    if (rc != 0) {
        std::fprintf(stderr, "writeRepositorySchemaInfo(\"%s\") failed with code %d\n", output, rc);
        return 1;
    }
    // The output path may be relative, so it is printed in full to show where the file went.
    std::printf("Schema description written to %s\n", fs::absolute(output).c_str());

    // 8. An old single-file profile repository, opened directly, upgraded:
    // the file moves to "<path>.backup" and its rows into a new repository.
    {
        const fs::path old = dir / "old_profile.db";
        if (!writeOldProfileFile(old))
            return fail("writing the old profile file", KvbString(old.c_str()));
        // Declared before the admin object that gets its address, and so destroyed after it. The
        // pointer therefore stays valid for as long as the library could call it.
        RowCounter counter;
        std::unique_ptr<RepositoryAdmin, AdminRelease> upgrader(
            createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
        if (!upgrader) return fail("createRepositoryAdmin", KvbString(getRepositoryAdminError()));
        // Set before the file is opened and upgraded, so that no row message is missed in the
        // count.
        upgrader->setStatusCallback(&counter);
        setenv("REPOS_FORCE_FILE_BASED", "true", 1);
        // The last argument is false here, whereas the other openings pass true for opening as
        // current: this file has an old layout until upgrade() has run. The environment variable
        // is set only around this one call.
        std::unique_ptr<Repository, RepositoryRelease> oldRepository(
            upgrader->openFileRepository(old.c_str(), false));
        // Removed before the null check, so the variable is gone on both paths and steps 9 to 21
        // open their files in the usual way.
        unsetenv("REPOS_FORCE_FILE_BASED");
        if (!oldRepository) return fail("opening the old profile file", upgrader->getErrorMessage());
        int type = 0, version = 0;
        oldRepository->getVersionInfo(nullptr, &type, &version, nullptr);
        std::printf("Old profile file %s: type %d, version %d\n", old.c_str(), type, version);
        // The upgrade works on the open object, and the same object is asked afterwards whether it
        // is current. Type and version were printed before this call because they describe the old
        // file.
        if (!oldRepository->upgrade())
            return fail("upgrading the old profile file", oldRepository->getErrorMessage());
        std::printf("Upgraded: %lld rows moved; now %s, minor version %d; the original is at %s\n",
                    counter.rows, oldRepository->isCurrent() ? "current" : "not current",
                    oldRepository->getMinorVersion(), (old.string() + ".backup").c_str());
    }

    // 9. Shared data: a global category, a rule with its fields, and a field
    // mapping that writes a value back into a small SQLite source file.
    {
        std::unique_ptr<Repository, RepositoryRelease> repository(admin->openFileRepository(file.c_str(), true));
        if (!repository) return fail("openFileRepository", admin->getErrorMessage());
        std::unique_ptr<CommonRepositoryDataAccess, CommonRelease> common(repository->createCommonDataAccess());
        if (!common) return fail("createCommonDataAccess", repository->getErrorMessage());
        KvbString error;
        // The id is needed at once, for the field that ties the category to crm.CUST.NAME. A
        // result of zero or less is taken as failure, and the || below then skips the second call.
        const int category = common->addGlobalCategory("Customer names", "Given and family names");
        if (category <= 0 ||
            !common->addGlobalCategoryField(category, "crm", "", "", "CUST", "NAME", true, "VARCHAR", 40, 2))
            return fail("adding a global category", common->getErrorMessage(error));
        std::printf("Global category %d \"Customer names\" maps crm.CUST.NAME\n", category);

        const int rule = common->addRule("Name present", "ROW", "LEN(NAME) > 0", "", "", "demo", "DEMO-RULE-1", 0,
                                         "Every customer has a name", "Name present");
        if (rule <= 0) return fail("addRule", common->getErrorMessage(error));
        // The rule's expression reads only NAME; ID is added as a second field so that the listing
        // below has more than one to show.
        if (!common->addRuleField(rule, "NAME", "customer name") || !common->addRuleField(rule, "ID", "customer id"))
            return fail("addRuleField", common->getErrorMessage(error));
        std::unique_ptr<ReposDataAccessCursor, CursorRelease> fields(common->getRuleFields(rule));
        std::printf("Rule %d \"Name present\" reads:", rule);
        while (fields && fields->next() == 1)
            std::printf(" %s (%d)", fields->getString(0).c_str(), fields->getInt(2));
        std::printf("\n");
        fields.reset();

        const fs::path sourceFile = dir / "crm.db";
        sqlite3* db = nullptr;
        // The table is created only if the file could be opened, since && stops at the first
        // failure. made records the result before the handle is closed, and closing is right in
        // both cases, even for a null handle.
        const bool made = sqlite3_open(sourceFile.c_str(), &db) == SQLITE_OK &&
                          sqlite3_exec(db,
                                       "CREATE TABLE CUST (ID INTEGER, NAME TEXT);"
                                       "INSERT INTO CUST VALUES (1, 'Ann'), (2, 'Bob');",
                                       nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        if (!made) return fail("writing the source file", KvbString(sourceFile.c_str()));
        // CREATE=FALSE because the file was just written. The same text is passed to addColumn and
        // to updateColumnValue, and it has to stay the same in both, as it says which source the
        // columns belong to.
        const KvbString source(("FILE=" + sourceFile.string() + ";CREATE=FALSE;KVXTYPE=SQLITE").c_str());

        std::unique_ptr<FieldMappingAdminObject, MappingAdminRelease> mappings(repository->createFieldMappingAdmin());
        if (!mappings) return fail("createFieldMappingAdmin", repository->getErrorMessage());
        int mapId = 0;
        // The mapping is made by the admin object, which gives back only an id; getMapping then
        // turns that id into the object that holds the columns and does the write.
        if (!mappings->addMapping(&error, "Customer name", "CRM customer names", "demo", 0, &mapId))
            return fail("addMapping", error);
        std::unique_ptr<FieldMappingObject, MappingRelease> mapping(mappings->getMapping(&error, mapId));
        if (!mapping) return fail("getMapping", error);
        // The flag after the column name makes ID the key and leaves NAME as the value. Both
        // columns must be registered before updateColumnValue is asked to find a row by key.
        if (!mapping->addColumn(&error, source, "", "", "CUST", "ID", true, 0) ||
            !mapping->addColumn(&error, source, "", "", "CUST", "NAME", false, 0))
            return fail("addColumn", error);
        std::printf("Field mapping %d \"%s\": CUST.NAME keyed by CUST.ID in %s\n", mapId,
                    mapping->getName().c_str(), sourceFile.c_str());
        // One key pair, matching the count 1 passed below. ID 2 is the row of Bob, so the source
        // should read 1=Ann 2=Robert afterwards.
        const FieldMappingKey key[] = {{"ID", KvbDatavar(2)}};
        if (!mapping->updateColumnValue(&error, KvbDatavar("Robert"), source, "", "", "CUST", 0, 1, key))
            return fail("updateColumnValue", error);
        mapping.reset();  // its cached connection to the source closes
        db = nullptr;
        // The rows are read with sqlite3 directly, past the library, so the output shows what
        // really reached the file.
        if (sqlite3_open(sourceFile.c_str(), &db) == SQLITE_OK) {
            std::printf("Source rows after the write-back of ID 2:");
            sqlite3_exec(
                db, "SELECT ID, NAME FROM CUST ORDER BY ID",
                [](void*, int, char** values, char**) {
                    // sqlite3 passes column values as text and an SQL NULL as a null pointer. Both
                    // rows of this table have an ID and a NAME, so both pointers can be printed.
                    std::printf(" %s=%s", values[0], values[1]);
                    // Zero tells sqlite3_exec to go on with the next row; any other value would
                    // break off the query.
                    return 0;
                },
                nullptr, nullptr);
            std::printf("\n");
        }
        sqlite3_close(db);
    }

    // 10. Monitoring and exploration: a task with rules, a threshold, a
    // dashboard, and an exploration project with a table and a field.
    {
        std::unique_ptr<Repository, RepositoryRelease> repository(
            admin->openFileRepository(file.c_str(), true));
        if (!repository) return fail("openFileRepository", admin->getErrorMessage());
        std::unique_ptr<CommonRepositoryDataAccess, CommonRelease> common(
            repository->createCommonDataAccess());
        std::unique_ptr<MonitorRepositoryDataAccess, MonitorRelease> monitor(
            repository->createMonitorDataAccess());
        std::unique_ptr<ExplorerRepositoryDataAccess, ExplorerRelease> explorer(
            repository->createExplorerDataAccess());
        if (!common || !monitor || !explorer)
            return fail("creating the data access objects", repository->getErrorMessage());
        KvbString error;
        const int complete =
            common->addRule("Email complete", "ROW", "LEN(EMAIL) > 0", "", "", "demo",
                            "DEMO-RULE-2", 0, "Every customer has an email", "Email complete");
        const int valid =
            common->addRule("Email valid", "ROW", "EMAIL LIKE '%@%'", "", "", "demo", "DEMO-RULE-3",
                            0, "Emails look like emails", "Email valid");
        // Both rules are checked together after they were added, before their ids are used in the
        // task.
        if (complete <= 0 || valid <= 0) return fail("addRule", common->getErrorMessage(error));

        const KvbString names[] = {"poor", "fair", "good"};
        // Each range begins where the one before it ends: poor 0 to 60, fair 60 to 90, good 90 to
        // 100. The four arrays are read side by side, so an extra range needs an entry in each of
        // them and a higher count in the call below.
        const double starts[] = {0.0, 60.0, 90.0}, ends[] = {60.0, 90.0, 100.0};
        const int colors[] = {0xFF0000, 0xFFFF00, 0x00FF00};
        int threshold = 0, dimension = 0, dashboard = 0, task = 0;
        if (!monitor->createThreshold("Email quality", "Scores of the email rules", "demo",
                                      "DEMO-THR-1", 0, 3, names, starts, ends, colors, &threshold))
            return fail("createThreshold", monitor->getErrorMessage(error));
        // The dimension and the dashboard have to exist before they can be joined. The dashboard's
        // 8 and 168 are printed below as 8 intervals of 168 hours, and 168 is 7 times 24, one week
        // each.
        if (!monitor->createDimension("Contactability", "Can we reach the customer?", "demo",
                                      "DEMO-DIM-1", 0, &dimension) ||
            !monitor->createReportGroup("Customer contacts", "Weekly view", 8, 168, threshold,
                                        KvbDate(), "demo", "DEMO-GRP-1", 0, &dashboard) ||
            !monitor->addDimensionToGroup(dashboard, dimension, threshold, KvbReal(1.0)))
            return fail("building the dashboard", monitor->getErrorMessage(error));
        // The two rules are added in different ways: the first with a dimension, a threshold and
        // the weight 2.0, the second with nothing but its id. The printout below shows what the
        // second gets in those columns.
        if (!monitor->createTask("Nightly email check", "DEMO-TASK-1", "demo", 0,
                                 "Runs every night", "Email check", &task) ||
            !monitor->addTaskRule(task, complete, dimension, threshold, KvbReal(2.0)) ||
            !monitor->addRuleToTask(task, valid))
            return fail("building the task", monitor->getErrorMessage(error));
        std::printf("Task %d \"Nightly email check\" runs:", task);
        std::unique_ptr<ReposDataAccessCursor, CursorRelease> rules(monitor->getTaskRules(task));
        while (rules && rules->next() == 1)
            std::printf(" rule %d (dimension %d, threshold %d, weight %g)", rules->getInt(1),
                        rules->getInt(2), rules->getInt(3), rules->getValue(4).asDouble());
        std::printf("\n");
        rules.reset();
        std::unique_ptr<ReposDataAccessCursor, CursorRelease> ranges(
            monitor->getThresholds(threshold, ""));
        if (ranges && ranges->next() == 1) {
            std::printf("Threshold %d \"%s\":", threshold, ranges->getString(1).c_str());
            // A threshold comes back as one row with room for seven ranges of four columns each,
            // starting at column 9. Range i has its name at 9 + 4i, its start at 10 + 4i and its
            // end at 11 + 4i, so the third range sits in 17 to 19. The first null name ends the
            // loop, here at column 21.
            for (int i = 0; i < 7 && !ranges->isNull(9 + 4 * i); ++i)
                std::printf(" %s %g-%g", ranges->getString(9 + 4 * i).c_str(),
                            ranges->getValue(10 + 4 * i).asDouble(),
                            ranges->getValue(11 + 4 * i).asDouble());
            std::printf("\n");
        }
        ranges.reset();
        // The title and the numbers are read from the stored row. The dimension id is the local
        // variable from above, as this query is not used to read the link.
        std::unique_ptr<ReposDataAccessCursor, CursorRelease> groups(
            monitor->getReportGroups(dashboard, ""));
        if (groups && groups->next() == 1)
            std::printf(
                "Dashboard %d \"%s\": %d intervals of %d hours, threshold %d, dimension %d\n",
                dashboard, groups->getString(1).c_str(), groups->getInt(3), groups->getInt(4),
                groups->getInt(5), dimension);
        groups.reset();

        int project = 0, db = 0, customers = 0, email = 0;
        // The connection, its table and the table's field are made first, each from the id before
        // it. Only then are the three attached to the project, which was created on its own. Step
        // 21 finds this project again by the name "Customer sources".
        if (!explorer->createProject("Customer sources", "What the CRM holds", "demo", 0, 0,
                                     &project) ||
            !explorer->addConnection("crm", "FILE=crm.db;KVXTYPE=SQLITE", "R", &db) ||
            !explorer->addTable(db, "CUST", "main", "TABLE", "", &customers) ||
            !explorer->addField(customers, db, "EMAIL", "TEXT", 255, 3, &email) ||
            !explorer->addProjectDatabase(project, db, 1) ||
            !explorer->addProjectTable(project, customers) ||
            !explorer->addProjectField(project, email))
            return fail("building the exploration project", explorer->getErrorMessage(error));
        std::unique_ptr<ReposDataAccessCursor, CursorRelease> tables(
            explorer->getProjectTables(project));
        while (tables && tables->next() == 1)
            std::printf("Exploration project %d holds table %s.%s of %s, with field EMAIL (%d)\n",
                        project, tables->getString(2).c_str(), tables->getString(1).c_str(),
                        tables->getString(3).c_str(), email);
    }

    // 11. The folder manager and the event queue.
    {
        std::unique_ptr<Repository, RepositoryRelease> repository(admin->openFileRepository(file.c_str(), true));
        if (!repository) return fail("openFileRepository", admin->getErrorMessage());
        // The function has already printed its reason, so a status other than 0 only has to be
        // passed on.
        if (const int status = showFolderServices(*repository); status != 0) return status;
    }

    // 12. NCOA.
    if (const int status = demoNcoa(*admin, file); status != 0) return status;

    // 13. A profile job: its definition, renamed, cleared and deleted.
    if (const int status = profileJobTour(*admin, file.string()); status != 0) return status;

    // 14. A profiling run recorded through the profile object.
    {
        std::unique_ptr<Repository, RepositoryRelease> repository(admin->openFileRepository(file.c_str(), true));
        if (!repository) return fail("opening for the profiling run", admin->getErrorMessage());
        // The repository is released at the end of this block, so the next step opens the file
        // afresh and sees only what was stored.
        if (recordProfileRun(*repository) != 0) return 1;
    }

    // 15. Distributions compared, then a job deleted with its report.
    {
        std::unique_ptr<Repository, RepositoryRelease> repository(admin->openFileRepository(file.c_str(), true));
        if (!repository) return fail("opening for the distributions", admin->getErrorMessage());
        if (distributionTour(*repository) != 0) return 1;
    }

    // 16. Export and import: what an unknown type and a text that is no
    // export document get back.
    {
        std::unique_ptr<Repository, RepositoryRelease> repository(
            admin->openFileRepository(file.c_str(), true));
        if (!repository) return fail("openFileRepository", admin->getErrorMessage());
        // Held by a plain pointer and not by an owner, so every way out of the block has to call
        // release() by hand: the two early returns and the end. A further return added here needs
        // it as well.
        RepositoryImportExportManager* exchange = repository->createImportExportManager();
        if (exchange == nullptr) return fail("createImportExportManager", repository->getErrorMessage());
        KvbString document, error;
        // The test is the reverse of the usual one: a refusal is the expected result, and success
        // ends the demo with an error. The text left in error is printed as the answer.
        if (exchange->exportObject(1, "Spreadsheet", "", document, error, nullptr)) {
            exchange->release();
            return fail("exportObject of an unknown type", "it was accepted");
        }
        std::printf("Export of a \"Spreadsheet\": %s\n", error.c_str());
        // error is used again for the second refusal, so the first message had to be printed
        // before this call.
        if (exchange->importObject("NAME,VALUE\nrule,1\n", 0, error)) {
            exchange->release();
            return fail("importObject of a text that is no document", "it was accepted");
        }
        std::printf("Import of a CSV text: %s\n", error.c_str());
        exchange->release();
    }

    // 17. A rule with its fields and custom metric, from one file repository
    // into another.
    if (const int status = exchangeRule(*admin, file, dir / "demo_exchange.db"); status != 0) return status;

    // 18. Lineage: who uses what.
    if (const int status = lineageTour(*admin, file.string()); status != 0) return status;

    // 19. Lineage analysis of a rule and a task.
    if (const int status = analysisTour(*admin, file.string()); status != 0) return status;

    // 20. A profile job, from one file repository into another.
    if (const int status = exchangeProfileJob(*admin, file, dir / "demo_profile_job.db"); status != 0)
        return status;

    // 21. A task carried between file repositories, and the partial
    // document of a data exploration.
    return taskExchangeTour(*admin, file, dir / "demo_tasks.db");
}

// A profile job as a profiling tool saves it, read back, renamed, emptied
// and deleted.
int profileJobTour(RepositoryAdmin& admin, const std::string& file) {
    std::unique_ptr<Repository, RepositoryRelease> repository(
        admin.openFileRepository(file.c_str(), true));
    if (!repository) return fail("openFileRepository", admin.getErrorMessage());
    std::unique_ptr<ProfileRepositoryDataAccess, ProfileRelease> profile(
        repository->createProfileDataAccess());
    if (!profile) return fail("createProfileDataAccess", repository->getErrorMessage());
    KvbString error;
    // The job id is checked alone, before anything is hung on it, because the source and the
    // tables below are added first and checked afterwards.
    const int job = profile->addProfileJob("Customer profile", "Weekly look at the CRM",
                                           "DEMO-JOB-1", 46000.0, 46000.0, "demo", "demo", 0);
    if (job <= 0) return fail("addProfileJob", profile->getErrorMessage(error));
    const int source = profile->addProfileJobDSN(job, "crm", "FILE=crm.db;KVXTYPE=SQLITE", "");
    int customers = -1, orders = -1;
    // Pairs each table name with the variable that takes its id, so both tables go through one and
    // the same call. Only the first pair spells out its type and the second follows it. id is a
    // pointer, so the assignment in the body reaches customers and orders.
    for (const auto& [name, id] :
         {std::pair<const char*, int*>{"CUST", &customers}, {"ORDERS", &orders}})
        *id = profile->addProfileJobTable(job, source, "", "main", name, "", "", "", 0, "", "", "",
                                          0, 0, 0, "N", 0, 0, "N");
    // Covers the source and both tables in one test. A failed source shows up here, after the
    // tables were attempted with its id.
    if (source <= 0 || customers <= 0 || orders <= 0)
        return fail("adding the source and tables", profile->getErrorMessage(error));
    // An import that adds the same table again gets the first id back.
    if (profile->addProfileJobTable(job, source, "", "main", "CUST", "", "", "", 0, "", "", "", 0,
                                    0, 0, "N", 0, 0, "N") != customers)
        return fail("finding the table again", profile->getErrorMessage(error));
    const int email = profile->addProfileJobField(job, source, customers, "EMAIL", "N", 3);
    const int customerId = profile->addProfileJobField(job, source, orders, "CUST_ID", "N", 1);
    if (email <= 0 || customerId <= 0 ||
        !profile->addProfileJobFieldMetric(job, source, customers, email, "PATTERN", "Y"))
        return fail("adding the fields", profile->getErrorMessage(error));
    // The 7 is the number of the business rule, while the result is the id of this table rule
    // within the job. The call for the rule's fields below needs both, so they must not be
    // confused.
    const int rule =
        profile->addProfileJobTableRule(job, customers, 7, "Email valid", 1, 100, "DEMO-BR-1");
    const int alert =
        profile->addProfileJobAlert(job, "crm", "", "main", "CUST", "EMAIL", "", "Emails missing",
                                    "NULLCOUNT > 10", "", "FIELD", "DEMO-AL-1");
    const int config = profile->addProfileJobRDAConfig(job, "Customer ids",
                                                       "Ids shared by the tables", "", "", "");
    // The ids are tested first and the calls that use them follow, so || never lets a failed id
    // through. The redundancy configuration gets two fields, CUST.ID and ORDERS.CUST_ID, which are
    // the pair it is meant to compare.
    if (rule <= 0 || alert <= 0 || config <= 0 ||
        !profile->addProfileJobTableRuleField(job, rule, customers, 7, "Email valid", "EMAIL",
                                              "EMAIL") ||
        !profile->setProfileJobAlertProperty(job, alert, "severity", "high") ||
        !profile->addProfileJobRDAConfigField(job, config, "crm", "", "main", "CUST", "ID",
                                              "SQLITE") ||
        !profile->addProfileJobRDAConfigField(job, config, "crm", "", "main", "ORDERS", "CUST_ID",
                                              "SQLITE"))
        return fail("adding the rule, alert and configuration", profile->getErrorMessage(error));

    // Columns are read by position: 0 is the source name, 3 the schema, 4 the table name and 7 the
    // table id. All tables of the job come in one result, without a query for each source.
    std::unique_ptr<ReposDataAccessCursor, CursorRelease> tables(
        profile->getProfileJobDSNTables(job));
    if (!tables) return fail("getProfileJobDSNTables", profile->getErrorMessage(error));
    std::printf("Profile job %d \"Customer profile\" reads:", job);
    while (tables->next() == 1)
        std::printf(" %s.%s of %s (table %d)", tables->getString(3).c_str(),
                    tables->getString(4).c_str(), tables->getString(0).c_str(), tables->getInt(7));
    std::printf("\n");
    tables.reset();

    if (!profile->updateProfileJob(job, "Customer profile (weekly)", "Weekly look at the CRM",
                                   46007.0, "demo", 0))
        return fail("updateProfileJob", profile->getErrorMessage(error));
    // Clearing empties the job but keeps its own row. The search by id that follows has to find
    // the job under its new name, while the count of its sources is expected to be 0.
    if (!profile->clearProfileJob(job))
        return fail("clearProfileJob", profile->getErrorMessage(error));
    std::unique_ptr<ReposDataAccessCursor, CursorRelease> renamed(
        profile->findProfileJob(job, "", ""));
    if (renamed && renamed->next() == 1) {
        // renamed stays open during this count, because its row supplies the name printed
        // afterwards.
        std::unique_ptr<ReposDataAccessCursor, CursorRelease> left(profile->getProfileJobDSNs(job));
        int sources = 0;
        while (left && left->next() == 1) ++sources;
        std::printf("Renamed to \"%s\" and cleared: %d sources left\n",
                    renamed->getString(1).c_str(), sources);
    }
    // Released before the deletion, since its row is the one about to go.
    renamed.reset();
    if (!profile->deleteProfileJob(job))
        return fail("deleteProfileJob", profile->getErrorMessage(error));
    // Asks for the new name, as the job no longer had the old one when it was deleted. Searching
    // for the old name would report "gone" in either case.
    std::printf("Profile job %d deleted: %s\n", job,
                profile->profileJobExists("Customer profile (weekly)", 0) ? "still there" : "gone");
    return 0;
}

// Lineage through the public interfaces: resources of a database, a table,
// a file and a rule, the rule's dependencies, who uses the table, and the
// resolved twin of a file identity that holds a configuration macro.
int lineageTour(RepositoryAdmin& admin, const std::string& file) {
    std::unique_ptr<Repository, RepositoryRelease> repository(
        admin.openFileRepository(file.c_str(), true));
    if (!repository) return fail("openFileRepository", admin.getErrorMessage());
    Owned<RepositoryImpactAnalysis> lineage(repository->createImpactAnalysis());
    if (!lineage) return fail("createImpactAnalysis", repository->getErrorMessage());
    DemoSource source;
    source.connection = "FILE=crm.db;KVXTYPE=SQLITE";
    source.type = "SQLITE";
    // table is still empty at this point, so the request describes the connection alone. The next
    // request differs only in the table name, which ties both resources to the same source.
    Owned<KvResource> database(lineage->getDataResource(&source));
    source.table = "CUST";
    Owned<KvResource> table(lineage->getDataResource(&source));
    // A file whose folder comes from the configuration key LINEAGE_DATA_DIR.
    Owned<KvResource> extract(lineage->createResource(
        "customers.csv", "File", "file|%%LINEAGE_DATA_DIR%%/customers.csv|customers.csv"));
    // The identity "demo" and the id "3" are plain texts chosen for this tour; only the UUID
    // repeats the one given to the rule in step 10. analysisTour shows the fuller form, with the
    // repository's own UUID and the real id.
    Owned<KvResource> rule(
        lineage->getObjectResource("demo", "Rule", "Email valid", "3", "DEMO-RULE-3"));
    if (!database || !table || !extract || !rule)
        return fail("making the lineage resources", lineage->getErrorMessage());
    std::printf("Lineage resources: %s \"%s\", %s \"%s\", %s \"%s\" (macro: %s), %s \"%s\"\n",
                database->getType().c_str(), database->getName().c_str(), table->getType().c_str(),
                table->getName().c_str(), extract->getType().c_str(), extract->getName().c_str(),
                extract->hasMacro() ? "yes" : "no", rule->getType().c_str(), rule->getName().c_str());

    Owned<KvResourceList> used(lineage->createResourceList());
    // get() only lends the resources: the owners above keep them for the queries that follow.
    // Leaving the database out is deliberate, as its link to the table is looked at separately
    // below.
    for (KvResource* r : {table.get(), extract.get()}) {
        // A list is filled in two moves: an empty entry is appended and then set. setLast works on
        // the last entry, so calling it without the append would overwrite the one before.
        if (!used->appendEmpty()) return fail("appendEmpty", "out of memory");
        used->setLast(0, r);
    }
    // Records the direction "rule uses table and file". The two queries after it read the same
    // link from both ends: what the rule uses, and who uses the table.
    if (!lineage->setDependencies(rule.get(), used.get()))
        return fail("setDependencies", lineage->getErrorMessage());
    // describe takes over the list and releases it. Its string is a temporary that lives until the
    // printf is finished, so c_str() may be used here.
    std::printf("Rule \"Email valid\" uses: %s\n", describe(lineage->getDependentResources(rule.get(), 0)).c_str());
    std::printf("Table CUST is used by: %s\n", describe(lineage->getUsedByResources(table.get(), 0)).c_str());
    std::printf("Table CUST uses: %s\n", describe(lineage->getDependentResources(table.get(), 0)).c_str());

    ::setenv("LINEAGE_DATA_DIR", "/srv/crm/exports", 1);
    // The variable is set first, so that the macro has a value when the twin is looked for. With
    // it, the identity file|%%LINEAGE_DATA_DIR%%/customers.csv|customers.csv would read
    // file|/srv/crm/exports/customers.csv|customers.csv.
    Owned<KvResourceList> twin(lineage->getDependentResources(extract.get(), 0));
    // Ends on the last entry of the list, or stays null when the list is empty, which counts as a
    // failure. The pointer is borrowed from twin and is good only as long as twin lives.
    KvResource* last = nullptr;
    while (twin->next()) last = twin->current();
    if (last == nullptr) return fail("resolving the macro", lineage->getErrorMessage());
    std::printf("customers.csv with LINEAGE_DATA_DIR=/srv/crm/exports resolves to \"%s\" (%s)\n",
                last->getName().c_str(), last->getIdentity().c_str());
    return 0;
}

// Lineage analysis: what a rule and a task use, recorded through the impact
// analysis service and read back.
int analysisTour(RepositoryAdmin& admin, const std::string& file) {
    // Hides the template of the same name at file level inside this function. It lists its three
    // types one by one, so another type used with it here would need its own overload.
    struct Release {
        void operator()(KvResource* r) const { r->release(); }
        void operator()(KvResourceList* l) const { l->release(); }
        void operator()(RepositoryImpactAnalysis* a) const { a->release(); }
    };
    std::unique_ptr<Repository, RepositoryRelease> repository(admin.openFileRepository(file.c_str(), true));
    if (!repository) return fail("openFileRepository", admin.getErrorMessage());
    std::unique_ptr<CommonRepositoryDataAccess, CommonRelease> common(repository->createCommonDataAccess());
    std::unique_ptr<MonitorRepositoryDataAccess, MonitorRelease> monitor(repository->createMonitorDataAccess());
    std::unique_ptr<RepositoryImpactAnalysis, Release> lineage(repository->createImpactAnalysis());
    if (!common || !monitor || !lineage) return fail("creating the lineage objects", repository->getErrorMessage());
    KvbString error;
    const int rule = common->addRule("Order total positive", "ROW", "TOTAL > 0", "", "", "demo", "DEMO-RULE-4",
                                     0, "", "Order total positive");
    const int metric = common->addCustomMetric("Average order", "", "AVG(TOTAL)", "");
    int task = 0;
    if (rule <= 0 || metric <= 0 || !common->addRuleCustomMetric(rule, metric, 1) ||
        !common->addRuleField(rule, "TOTAL", "order total"))
        return fail("building the rule", common->getErrorMessage(error));
    // The event text names a connection, a catalog, a schema and a table. This is where the Table
    // and Database entries printed at the end are expected to come from, since the rule itself
    // names neither.
    if (!monitor->createTask("Nightly orders", "DEMO-TASK-2", "demo", 0, "", "", &task) ||
        !monitor->addRuleToTask(task, rule) ||
        !monitor->addRuleEvent(task, rule, 1, "WRITE",
                               "<tablewrite><connect>DSN=warehouse;UID=loader</connect><catalog>sales</catalog>"
                               "<schema>dbo</schema><table>ORDERS</table></tablewrite>"))
        return fail("building the task", monitor->getErrorMessage(error));

    const KvbString repositoryIdentity = repository->getRepositoryUUID();
    // First makes the resource for an object and then analyses it, which records what the object
    // uses. Null stands for a failure of either. The return type is written out because the two
    // return statements have different types, and the caller gets ownership of the resource.
    auto analyse = [&](const char* type, int id, const char* name) -> std::unique_ptr<KvResource, Release> {
        // The lineage calls take ids as text, so the number is converted once and used for both.
        const KvbString idText(std::to_string(id).c_str());
        std::unique_ptr<KvResource, Release> object(
            lineage->getObjectResource(repositoryIdentity, type, name, idText, ""));
        if (!object || !lineage->analyzeObject(object.get(), repositoryIdentity, type, idText, "")) return nullptr;
        return object;
    };
    // Takes ownership of the list, so the query results below are passed in directly. A null list
    // prints just the title and the line break.
    auto print = [](const char* title, KvResourceList* listIn) {
        std::unique_ptr<KvResourceList, Release> list(listIn);
        std::printf("%s", title);
        while (list && list->next())
            std::printf(" %s \"%s\";", list->current()->getType().c_str(), list->current()->getName().c_str());
        std::printf("\n");
    };
    std::unique_ptr<KvResource, Release> ruleResource = analyse("Rule", rule, "Order total positive");
    if (!ruleResource) return fail("analysing the rule", lineage->getErrorMessage());
    print("Rule \"Order total positive\" uses:", lineage->getDependentResources(ruleResource.get(), 0));
    std::unique_ptr<KvResource, Release> taskResource = analyse("Task", task, "Nightly orders");
    if (!taskResource) return fail("analysing the task", lineage->getErrorMessage());
    print("Task \"Nightly orders\" uses:", lineage->getDependentResources(taskResource.get(), 0));
    // The same links as in the line above, but narrowed to one type, so that each entry can be
    // followed one step further.
    std::unique_ptr<KvResourceList, Release> tables(lineage->getDependentResourcesByType(taskResource.get(), "Table"));
    // The inner query runs on the current entry while the outer list is still being walked. That
    // entry is borrowed and must not be released here.
    while (tables && tables->next()) {
        // Kept in a variable because print gets only a char pointer, which has to stay valid
        // during the call.
        const std::string title = "Table \"" + tables->current()->getName().str() + "\" lives in:";
        print(title.c_str(), lineage->getDependentResourcesByType(tables->current(), "Database"));
    }
    return 0;
}

namespace {

// Prints the warnings an export sends to its listener.
class WarningPrinter final : public RepositoryActionEvent {
  public:
    // Events of other levels are dropped without output, and the result is true whatever the
    // level, so the export is treated the same for each event.
    bool handleEvent(ActionEventLevel level, const KvbString&, const KvbString& message) override {
        if (level == ACTION_EVENT_WARNING) std::printf("  warning: %s\n", message.c_str());
        return true;
    }
};

}  // namespace

// A task with its rules, dimension, threshold and event, carried from one
// file repository into another and read back there; then the data
// exploration of step 10 exported with its warning.
int taskExchangeTour(RepositoryAdmin& admin, const fs::path& from, const fs::path& to) {
    // Stays open for the whole function: after the import has been shown, the exploration project
    // is exported from this same repository.
    std::unique_ptr<Repository, RepositoryRelease> source(admin.openFileRepository(from.c_str(), true));
    if (!source) return fail("openFileRepository", admin.getErrorMessage());
    // document is used twice. The size printed for the task is taken before the second export
    // replaces the content.
    KvbString document, error;
    {
        std::unique_ptr<CommonRepositoryDataAccess, CommonRelease> common(source->createCommonDataAccess());
        std::unique_ptr<MonitorRepositoryDataAccess, MonitorRelease> monitor(source->createMonitorDataAccess());
        if (!common || !monitor) return fail("creating the data access objects", source->getErrorMessage());
        const int present = common->addRule("Email present", "ROW", "EMAIL IS NOT NULL", "", "", "demo",
                                            "DEMO-RULE-21A", 0, "", "Email present");
        const int digits = common->addRule("Phone digits", "ROW", "DIGITS(PHONE)", "", "", "demo", "DEMO-RULE-21B", 0,
                                           "", "Phone digits");
        int dimension = 0, threshold = 0, task = 0;
        // The arrays have seven places but only two are filled; C++ leaves the other names empty
        // and the other numbers 0. The count 2 in the call says how many are meant.
        const KvbString names[7] = {"poor", "good"};
        const double starts[7] = {0.0, 90.0};
        const double ends[7] = {90.0, 100.0};
        const int colors[7] = {1, 3};
        // Dimension and threshold must exist before the first member refers to them. The second
        // member is given -1 for both and the weight 1.0, so the import is tried with a full
        // member and a bare one.
        if (present <= 0 || digits <= 0 ||
            !monitor->createDimension("Customer reach", "Can we reach the customer", "demo", "DEMO-DIM-21", 0,
                                      &dimension) ||
            !monitor->createThreshold("Reach levels", "Poor below 90", "demo", "DEMO-THR-21", 0, 2, names, starts,
                                      ends, colors, &threshold) ||
            !monitor->createTask("Customer checks", "DEMO-TASK-21", "demo", 0, "Contact data", "", &task) ||
            !monitor->addTaskRule(task, present, dimension, threshold, KvbReal(2.0)) ||
            !monitor->addTaskRule(task, digits, -1, -1, KvbReal(1.0)) ||
            !monitor->addRuleEvent(task, present, 0, "WRITE", "<tablewrite><table>CONTACTS</table></tablewrite>"))
            return fail("building the task to export", monitor->getErrorMessage(error));
        std::unique_ptr<RepositoryImportExportManager, ExchangeRelease> exchange(source->createImportExportManager());
        if (!exchange || !exchange->exportObjectByPath("Customer checks", "Task", document, error))
            return fail("exportObjectByPath", error);
    }
    if (!admin.createFileRepository(to.c_str())) return fail("createFileRepository", admin.getErrorMessage());
    {
        std::unique_ptr<Repository, RepositoryRelease> target(admin.openFileRepository(to.c_str(), true));
        if (!target) return fail("openFileRepository", admin.getErrorMessage());
        std::unique_ptr<RepositoryImportExportManager, ExchangeRelease> exchange(target->createImportExportManager());
        if (!exchange || !exchange->importObjectToPath("Customer checks", document, error))
            return fail("importObjectToPath", error);
        std::unique_ptr<CommonRepositoryDataAccess, CommonRelease> common(target->createCommonDataAccess());
        std::unique_ptr<MonitorRepositoryDataAccess, MonitorRelease> monitor(target->createMonitorDataAccess());
        if (!common || !monitor) return fail("creating the data access objects", target->getErrorMessage());
        // Found by name, since the task's id in the source says nothing about its id here.
        std::unique_ptr<ReposDataAccessCursor, CursorRelease> task(monitor->findTask(-1, "Customer checks", ""));
        if (!task || task->next() != 1) return fail("findTask", "the imported task is not there");
        const int id = task->getInt(0);
        std::printf("Task \"%s\" exported by path (%zu bytes of document) and imported into %s as task %d, code %s:\n",
                    task->getString(1).c_str(), document.str().size(), to.filename().c_str(), id,
                    task->getString(2).c_str());
        task.reset();
        // Reads one column of the first row and releases the cursor, so lookups can be written
        // inside a printf argument. The text is copied into a std::string before the cursor goes.
        // Without a cursor or a row the answer is "?".
        auto nameOf = [](ReposDataAccessCursor* rows, int column) {
            std::unique_ptr<ReposDataAccessCursor, CursorRelease> owned(rows);
            return owned && owned->next() == 1 ? owned->getString(column).str() : std::string("?");
        };
        // Members hold ids only. Their names are looked up in the target, which shows that each id
        // leads to a row there and was not just carried over from the source.
        std::unique_ptr<ReposDataAccessCursor, CursorRelease> members(monitor->getTaskRules(id));
        while (members && members->next() == 1)
            std::printf("  member: rule \"%s\", dimension \"%s\", threshold \"%s\", weight %s\n",
                        nameOf(common->findRule(members->getInt(1), "", ""), 1).c_str(),
                        nameOf(monitor->findDimension(members->getInt(2), "", ""), 1).c_str(),
                        nameOf(monitor->findThreshold(members->getInt(3), "", ""), 1).c_str(),
                        members->getString(4).c_str());
        members.reset();
        // Read in the same way: column 1 is the rule's id, turned into a name, column 2 the number
        // of the event, and 3 and 4 are printed as stored.
        std::unique_ptr<ReposDataAccessCursor, CursorRelease> events(monitor->getRuleEvents(id));
        while (events && events->next() == 1)
            std::printf("  event %d: rule \"%s\", %s %s\n", events->getInt(2),
                        nameOf(common->findRule(events->getInt(1), "", ""), 1).c_str(), events->getString(3).c_str(),
                        events->getString(4).c_str());
    }
    // The exploration project of step 10: its row alone travels.
    std::unique_ptr<ExplorerRepositoryDataAccess, ExplorerRelease> explorer(source->createExplorerDataAccess());
    if (!explorer) return fail("createExplorerDataAccess", source->getErrorMessage());
    // -1 marks that nothing was found, and the loop replaces it when the name matches. The test
    // after the loop relies on real ids not being negative.
    int project = -1;
    std::unique_ptr<ReposDataAccessCursor, CursorRelease> projects(explorer->getProjects());
    while (projects && projects->next() == 1)
        if (projects->getString(1).str() == "Customer sources") project = projects->getInt(0);
    projects.reset();
    if (project < 0) return fail("getProjects", "the exploration project of step 10 is not there");
    std::unique_ptr<RepositoryImportExportManager, ExchangeRelease> exchange(source->createImportExportManager());
    // A local object is enough, as its address is passed only for the one export below, and the
    // object outlives that call.
    WarningPrinter warnings;
    std::printf("Data exploration \"Customer sources\" exported:\n");
    // Exported by id, unlike the task above, which went by path. The listener is the last
    // argument, and its warnings appear under the heading printed just before.
    if (!exchange || !exchange->exportObject(project, "DataExploration", "", document, error, &warnings))
        return fail("exportObject of the data exploration", error);
    std::printf("  %zu bytes of document, the project row only\n", document.str().size());
    return 0;
}

// Step 20: a profile job with a source, a table, fields, a table rule and a
// table metric exported by path and imported into a second file
// repository, where its rows are printed table by table. The rule and the
// custom metric the job depends on are created there as well.
int exchangeProfileJob(RepositoryAdmin& admin, const fs::path& from, const fs::path& to) {
    // Declared before the block because the source repository is closed when the block ends; from
    // then on the document is all that is left of the job.
    KvbString document, error;
    {
        std::unique_ptr<Repository, RepositoryRelease> source(admin.openFileRepository(from.c_str(), true));
        if (!source) return fail("openFileRepository", admin.getErrorMessage());
        std::unique_ptr<ProfileRepositoryDataAccess, ProfileRelease> profile(source->createProfileDataAccess());
        std::unique_ptr<CommonRepositoryDataAccess, CommonRelease> common(source->createCommonDataAccess());
        if (!profile || !common) return fail("creating the data access objects", source->getErrorMessage());
        const int rule = common->addRule("Zip code present", "ROW", "LEN(ZIP) > 0", "", "", "demo", "DEMO-RULE-20",
                                         0, "", "Zip code present");
        const int metric = common->addCustomMetric("Zip length", "", "LEN(ZIP)", "");
        // The rule and the metric are made first because the job refers to both by id and name.
        // Their fields ZIP and TEXT are named again in the job's rule field and metric mapping
        // below.
        if (rule <= 0 || metric <= 0 || !common->addRuleField(rule, "ZIP", "a zip code") ||
            !common->addCustomMetricField(metric, "TEXT", "I"))
            return fail("building the rule and metric", common->getErrorMessage(error));
        const int job = profile->addProfileJob("Address profile", "Zip codes of the CRM", "DEMO-JOB-20", 46200.0,
                                               46200.5, "demo", "demo", 0);
        const int dsn = profile->addProfileJobDSN(job, "crm", "FILE=crm.db;KVXTYPE=SQLITE", "");
        const int table = profile->addProfileJobTable(job, dsn, "", "main", "ADDRESS", "", "", "", 0, "", "", "", 0,
                                                      0, 0, "N", 0, 0, "N");
        const int zip = profile->addProfileJobField(job, dsn, table, "ZIP", "N", 1);
        const int city = profile->addProfileJobField(job, dsn, table, "CITY", "N", 2);
        // seq numbers this rule within the job, while rule is the shared rule it applies. Both go
        // into addProfileJobTableRuleField, in that order and separated by the table.
        const int seq = profile->addProfileJobTableRule(job, table, rule, "Zip code present", 1, 10, "DEMO-BR-20");
        const int tableMetric = profile->addProfileJobTableMetric(job, table, metric, "Zip length", "DEMO-TM-20");
        const int config = profile->addProfileJobRDAConfig(job, "Zips", "zip codes alike", "def", "85", "EN");
        // All the ids are tested before the calls that use them, so a failed step stops the chain
        // here. The calls then add one entry of each further kind, so that each query on the
        // target side has something to print.
        if (job <= 0 || dsn <= 0 || table <= 0 || zip <= 0 || city <= 0 || seq <= 0 || tableMetric <= 0 ||
            config <= 0 || !profile->addProfileJobFieldMetric(job, dsn, table, zip, "PATTERN", "Y") ||
            !profile->addProfileJobFieldProperty(job, dsn, table, city, "case", "upper") ||
            !profile->addProfileJobTableRuleField(job, seq, table, rule, "Zip code present", "ZIP", "ZIP") ||
            !profile->addProfileJobTableMetricFieldMap2(job, table, metric, tableMetric, "Zip length", "ZIP", "",
                                                        "TEXT", "I") ||
            !profile->addProfileJobGlobalMetric(job, "SAMPLE", "1000") ||
            !profile->addProfileJobKeyValue(job, "OWNER", "crm team") ||
            !profile->addProfileJobRDAConfigField(job, config, "crm", "", "main", "ADDRESS", "ZIP", "SQLITE"))
            return fail("building the profile job", profile->getErrorMessage(error));
        std::unique_ptr<RepositoryImportExportManager, ExchangeRelease> exchange(source->createImportExportManager());
        if (!exchange || !exchange->exportObjectByPath("Address profile", "ProfileJob", document, error))
            return fail("exportObjectByPath", error);
    }
    if (!admin.createFileRepository(to.c_str())) return fail("createFileRepository", admin.getErrorMessage());
    std::unique_ptr<Repository, RepositoryRelease> target(admin.openFileRepository(to.c_str(), true));
    if (!target) return fail("openFileRepository", admin.getErrorMessage());
    std::unique_ptr<RepositoryImportExportManager, ExchangeRelease> exchange(target->createImportExportManager());
    if (!exchange || !exchange->importObjectToPath("Address profile", document, error))
        return fail("importObjectToPath", error);
    std::unique_ptr<ProfileRepositoryDataAccess, ProfileRelease> profile(target->createProfileDataAccess());
    if (!profile) return fail("createProfileDataAccess", target->getErrorMessage());
    std::unique_ptr<ReposDataAccessCursor, CursorRelease> found(profile->findProfileJob(-1, "Address profile", ""));
    if (!found || found->next() != 1) return fail("findProfileJob", "the imported job is not there");
    // The id the job received in the target. The queries below start from it, and the source's ids
    // are not used again.
    const int job = found->getInt(0);
    found.reset();
    std::printf("Profile job exported by path (%zu bytes of document) and imported into %s as job %d:\n",
                document.str().size(), to.filename().c_str(), job);
    // The ids below are the target's own: every row of the job is new there.
    printRows("JSETUP", profile->getProfileJob(job));
    int dsn = -1;
    // Gets the source's id from its name, which is the same in both repositories. The tables and
    // fields are then asked for by this id.
    if (!profile->getProfileJobDSNId(job, "crm", &dsn)) return fail("getProfileJobDSNId", "no source");
    printRows("JDSN", profile->getProfileJobDSNs(job));
    std::unique_ptr<ReposDataAccessCursor, CursorRelease> tables(profile->getProfileJobTables(dsn));
    // Walks from table to field, with the cursor of the outer level held open while the inner
    // queries run. Everything below uses ids taken from these rows.
    while (tables && tables->next() == 1) {
        const int table = tables->getInt(0);
        std::printf("  JTABLE: TBL_ID=%d | TBL_NAME=%s\n", table, tables->getString(2).c_str());
        std::unique_ptr<ReposDataAccessCursor, CursorRelease> fields(profile->getProfileJobFields(dsn, table));
        while (fields && fields->next() == 1) {
            const int field = fields->getInt(0);
            std::printf("  JFLD: FLD_ID=%d | FLD_NAME=%s\n", field, fields->getString(3).c_str());
            // printRows releases the cursors of these two queries before the next field is read. A
            // field without a metric or a property prints no line: PATTERN was set on ZIP only and
            // the case property on CITY only.
            printRows("JFLDME", profile->getProfileJobFieldMetrics(dsn, table, field));
            printRows("JFLDPR", profile->getProfileJobFieldProperties(dsn, table, field));
        }
        // The table rules are queried twice: printRows uses up and releases its cursor, so a
        // second one is needed to walk the rules for their fields.
        printRows("JTBLRU", profile->getProfileJobTableRules(table));
        // SEQ_ID and BR_ID of each table rule name its rule fields.
        std::unique_ptr<ReposDataAccessCursor, CursorRelease> rules(profile->getProfileJobTableRules(table));
        while (rules && rules->next() == 1)
            printRows("JTBLMA", profile->getProfileJobTableRuleFields(table, rules->getInt(7), rules->getInt(0)));
        printRows("JTBLME", profile->getProfileJobTableMetrics(table));
        // The mapping is asked for by job and table, without the id of the table metric, so one
        // query covers the mappings of the metrics listed in the line above.
        printRows("JCMDMA", profile->getAllProfileJobTableMetricFieldMaps(job, table));
    }
    printRows("JRCFGS", profile->getProfileJobRDAConfigs(job));
    // -1 takes the place of a configuration id, so the fields are selected by the job alone. The
    // job was built with one configuration, holding the single field ZIP.
    printRows("JFRDA", profile->getProfileJobRDAConfigFields(job, -1));
    printRows("JGMET", profile->getProfileJobGlobalMetrics(job));
    printRows("JKEYVL", profile->getProfileJobKeyValues(job));
    return 0;
}
