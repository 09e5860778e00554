// Rows that cannot be read are never an answer. Every operation below reads a
// list of rows and is made to meet a read that fails at the first row and at
// a row in the middle: it fails with the database's reason, and every table
// is left as it was. Another process holding a SQLite file locked must not
// make a path look free or an object look missing. A copy of a snapshot that
// does not exist writes nothing.
#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "domain_fixture.h"
#include "fault_rda.h"
#include "kvbase/kvb_busy.h"
#include "kvres/kvres.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/explorer_repository_data_access.h"
#include "reposadmin/field_mapping_admin_object.h"
#include "reposadmin/field_mapping_object.h"
#include "reposadmin/kv_resource_list.h"
#include "reposadmin/metadata_repository_data_access.h"
#include "reposadmin/monitor_repository_data_access.h"
#include "reposadmin/ncoa_repository_data_access.h"
#include "reposadmin/profile_repository_data_access.h"
#include "reposadmin/repository_event_queue_manager.h"
#include "reposadmin/repository_folder_manager.h"
#include "reposadmin/repository_impact_analysis.h"
#include "reposadmin/repository_import_export_manager.h"
#include "schema/repos_tables.h"
#include "sqlite_lock_holder.h"

namespace readstest {
namespace {

using domaintest::FaultingReposDataAccess;
using domaintest::Owned;

// The set-up's analysis and the operations below pass this same name with the same type and ids,
// so a run under a fault asks for the resource the set-up already recorded and not for a new one.
constexpr const char* kRepository = "REPOS-1";
// The wrapped backend gives this text as the reason of the failed read, and the loop at the end
// searches the operation's message for it. It has to stay a text no ordinary message would
// contain, or a failure for another cause would pass for the planned one.
constexpr const char* kReason = "the disk said no";

// What an operation answered: whether it reported success, and its text.
struct Outcome {
    // For a call that returns a pointer, the cases put "not null" here. For a call that returns
    // bool, its answer goes in unchanged.
    bool ok;
    std::string text;
};

// The services and data access objects one run of an operation uses, all
// made over the backend in place when they are made.
struct Objects {
    // Construction takes whichever backend the repository has at that moment, so a run under a
    // fault must build this after interposeBackend. It must also destroy it before the wrapper is
    // taken out again, which the inner block of the loop does.
    explicit Objects(Repository* repo)
        : folders(repo->createFolderManager()),
          lineage(repo->createImpactAnalysis()),
          impexp(repo->createImportExportManager()),
          common(repo->createCommonDataAccess()),
          monitor(repo->createMonitorDataAccess()),
          profile(repo->createProfileDataAccess()),
          ncoa(repo->createNCOADataAccess()),
          mappings(repo->createFieldMappingAdmin()),
          metadata(repo->createMetadataDataAccess()) {}
    // The members are initialised in the order declared here, which the constructor's list
    // follows, and released in the reverse order: metadata first, folders last.
    Owned<RepositoryFolderManager> folders;
    Owned<RepositoryImpactAnalysis> lineage;
    Owned<RepositoryImportExportManager> impexp;
    Owned<CommonRepositoryDataAccess> common;
    Owned<MonitorRepositoryDataAccess> monitor;
    Owned<ProfileRepositoryDataAccess> profile;
    Owned<NCOARepositoryDataAccess> ncoa;
    Owned<FieldMappingAdminObject> mappings;
    Owned<MetadataRepositoryDataAccess> metadata;
};

// Adds a snapshot of all stored rows, a comparison of two snapshots and a common form for answers.
// Both suites in this file use it: take everyRow before an operation, run it, take everyRow again
// and compare.
class ReadFailureTest : public domaintest::DomainTest {
  protected:
    // Every row of every table of the repository, by table: what a failed
    // operation must leave as it was (id counters and big strings included).
    std::vector<std::string> everyRow() {
        // The specs describe columns, so a table's name turns up once for each of its columns. The
        // set folds these into one key, and each table is then read once.
        std::set<std::string> keys;
        auto collect = [&](const std::function<const ColumnSpec*(int)>& at) {
            // One end record closes a table and two in a row close the whole list. For the
            // sequence column, column, end, column, end, end the count goes 0, 0, 1, 0, 1, 2 and
            // the walk stops after the sixth record. Without the reset to 0 below, it would stop
            // at the end of the second table.
            int ends = 0;
            for (int i = 0; ends < 2; ++i) {
                const ColumnSpec* spec = at(i);
                if (isEndRecord(spec)) {
                    ++ends;
                    continue;
                }
                ends = 0;
                keys.insert(spec->tableName);
            }
        };
        // The general tables and the NCOA tables come from two separate lists. Each call walks one
        // of them with its own end count, and both add to the same set of keys.
        collect([](int i) { return getColumnSpec(i); });
        collect([](int i) { return getNCOAColumnSpec(i, false); });
        std::vector<std::string> out;
        for (const std::string& key : keys) {
            // Tables made on first use (results, frequencies) may be absent.
            domaintest::CursorPtr cursor(
                backend()->paramSelect(KvbString("SELECT * FROM " + table(key.c_str()).str()), 0));
            // An absent table and an empty one both add nothing, so the snapshot compares rows and
            // not tables. A table first made by the operation under test shows up as soon as it
            // holds a row.
            if (!cursor) continue;
            // The table's key goes in front of the row, so equal rows of two tables stay different
            // entries and a difference names the table it is in.
            for (const std::string& row : domaintest::cursorRows(cursor.get())) out.push_back(key + ": " + row);
        }
        // changes() needs sorted input, since std::set_difference requires it. Sorting also makes
        // two snapshots equal when the database returns the same rows in another order.
        std::sort(out.begin(), out.end());
        return out;
    }

    // The rows one snapshot has and the other lacks, marked "+" (in after)
    // and "-" (only in before).
    static std::vector<std::string> changes(const std::vector<std::string>& before,
                                            const std::vector<std::string>& after) {
        // Both lists must be sorted, as everyRow leaves them. With before {a, b} and after {b, c}
        // the result is "+ c", "- a". An updated row appears twice, once with its new content and
        // once with its old. Repeated rows are counted: one in before and two in after give one
        // "+".
        std::vector<std::string> out;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                            std::back_inserter(out));
        // The marks go on in place while out still holds nothing but the added rows. The removed
        // ones are appended afterwards with their own mark.
        for (std::string& row : out) row = "+ " + row;
        std::vector<std::string> gone;
        std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone));
        for (const std::string& row : gone) out.push_back("- " + row);
        return out;
    }

    // A null text becomes an empty one here, so str() is not called on a null string and the
    // checks can search the text in all cases.
    static Outcome result(bool ok, const KvbString& text) { return {ok, text.isNull() ? "" : text.str()}; }
    static std::string idText(int id) { return std::to_string(id); }
};

// A suite of its own lets these tests be instantiated for the roads of kFileRoads alone, while
// they keep the snapshot helpers of the base.
class LockedFileTest : public ReadFailureTest {};

// One operation that reads a list: the SQL it reads the list with (a part
// of it, letter case ignored), whether the list holds rows enough to fail
// in its middle, and which run of that SQL reads it (1 = the first), for an
// operation that runs one query several times.
struct Operation {
    const char* name;
    // Handed to failCursorRow as the text that picks the read to fail. When the SQL of an
    // operation changes, this has to change with it, or the fault does not fire and the case fails
    // on cursorRowFired.
    const char* listQuery;
    // False keeps the loop from trying row 2. With a list of a single row the fault on the second
    // row would not be reached, and the case would fail although the operation did nothing wrong.
    bool middleRow;
    std::function<Outcome(Objects&)> run;
    // It stands last and has a default so that most entries can leave it out. Those that give it
    // need a later run of the same SQL, because earlier runs belong to another step or hold too
    // few rows.
    int match = 1;
};

// The repository is filled once and all operations then run against the same rows. That works
// because each run must leave the tables unchanged: an operation that did change something would
// fail its own comparison and could also disturb the cases after it. The set-up goes through the
// real backend, and the fault is put in only inside the loop at the end.
TEST_P(ReadFailureTest, EveryListReadThatFailsFailsTheOperationAndChangesNothing) {
    // ---- what the operations read: a folder of rules, a rule with fields
    // and custom metrics, a task, a data exploration and a profile job.
    int folder = -1;
    {
        Owned<RepositoryFolderManager> folders(repo()->createFolderManager());
        ASSERT_TRUE(folders->createFolder(0, "shelf", &folder)) << folders->getErrorMessage().str();
    }
    Owned<CommonRepositoryDataAccess> common(repo()->createCommonDataAccess());
    Owned<MonitorRepositoryDataAccess> monitor(repo()->createMonitorDataAccess());
    Owned<ExplorerRepositoryDataAccess> explorer(repo()->createExplorerDataAccess());
    Owned<ProfileRepositoryDataAccess> profile(repo()->createProfileDataAccess());
    std::vector<int> rules;
    // Three rules in one folder give its listing a first row, a row in the middle and one after
    // it, so a fault at row 2 is neither the start nor the end of the list.
    for (const char* name : {"first", "second", "third"}) {
        rules.push_back(common->addRule(name, "T", "x > 0", "", "", "tester", KvbString(std::string("UUID-") + name),
                                        folder, "", ""));
        ASSERT_GT(rules.back(), 0) << name;
    }
    // The second rule carries the fields, metrics and mappings, and is the one found at
    // "shelf/second". rules[0] is used for the profile job's table rule, and rules[2] is the rule
    // updated with this one's document.
    const int rule = rules[1];
    std::vector<int> metrics;
    // One counter numbers the metrics, field mappings and events in turn, so no number is used
    // twice. The metrics take 1 to 3. Further down, "amount" takes 4 for its mapping and 5 to 7
    // for the events of the three rules, "city" 8 and 9 to 11, "zip" 12 and 13 to 15.
    int sequence = 0;
    for (const char* field : {"amount", "city", "zip"}) {
        ASSERT_TRUE(common->addRuleField(rule, field, "")) << field;
        metrics.push_back(common->addCustomMetric(KvbString(std::string("metric on ") + field), "", "1", ""));
        ASSERT_GT(metrics.back(), 0);
        ASSERT_TRUE(common->addRuleCustomMetric(rule, metrics.back(), ++sequence));
    }
    int task = -1;
    ASSERT_TRUE(monitor->createTask("nightly", "CODE-nightly", "tester", folder, "", "", &task));
    // All three rules join the task, so the read of its members has a second row to fail at, in
    // the export as well as in the analysis.
    for (int r : rules) ASSERT_TRUE(monitor->addRuleToTask(task, r));
    for (const char* name : {"owner", "reason", "ticket"})
        ASSERT_TRUE(monitor->setExecutionProperty(1, rule, name, "x", true)) << name;
    int project = -1, db = -1;
    ASSERT_TRUE(explorer->createProject("survey", "", "tester", 0, folder, &project));
    ASSERT_TRUE(explorer->addConnection("salesdb", "DSN=sales", "ODBC", &db));
    // addTable gives back the id in t, and addProjectTable links that table to the exploration.
    // The three links are what the "MPJTBL" read walks through.
    for (const char* name : {"orders", "lines", "returns"}) {
        int t = -1;
        ASSERT_TRUE(explorer->addTable(db, name, "dbo", "TABLE", "cat", &t));
        ASSERT_TRUE(explorer->addProjectTable(project, t));
    }
    const int job = profile->addProfileJob("customers", "", "JOB-customers", 1.0, 1.0, "tester", "tester", folder);
    ASSERT_GT(job, 0);
    const int dsn = profile->addProfileJobDSN(job, "sales", "DSN=sales", "N");
    ASSERT_GT(dsn, 0);
    // Three tables with three custom metrics each make nine metric rows. Both the list of tables
    // and the list of one table's metrics can therefore fail at row 2.
    for (const char* name : {"orders", "lines", "returns"}) {
        const int jobTable = profile->addProfileJobTable(job, dsn, "cat", "dbo", name, "", "", "", 0, "", "", "", 0,
                                                         0, 0, "", 0, 0, "");
        ASSERT_GT(jobTable, 0) << name;
        for (int m : metrics) ASSERT_GT(profile->addProfileJobTableMetric(job, jobTable, m, "metric", "CMUID"), 0);
        // The deeper collections are built for "orders" alone. One field and one table rule with
        // three rows in each collection are enough for the innermost reads to have a row in the
        // middle.
        if (std::string(name) != "orders") continue;
        // A field and a table rule with three rows in each of their own
        // collections, the export's innermost reads.
        const int field = profile->addProfileJobField(job, dsn, jobTable, "amount", "N", 1);
        ASSERT_GT(field, 0);
        const int tableRule = profile->addProfileJobTableRule(job, jobTable, rules[0], "first", 0, 0, "BR-UID");
        ASSERT_GT(tableRule, 0);
        for (const char* item : {"a", "b", "c"}) {
            ASSERT_TRUE(profile->addProfileJobFieldMetric(job, dsn, jobTable, field, item, "Y")) << item;
            ASSERT_TRUE(profile->addProfileJobFieldProperty(job, dsn, jobTable, field, item, "x")) << item;
            ASSERT_TRUE(profile->addProfileJobFieldLink(job, field, "sales", "cat", "dbo", "lines", item, "FK", ""))
                << item;
            ASSERT_TRUE(profile->addProfileJobTableRuleField(job, tableRule, jobTable, rules[0], "first", "amount",
                                                             item))
                << item;
        }
    }
    // Two objects in no folder, for the listing of those.
    for (int id : {9001, 9002, 9003}) insertObject("Rule", id, "loose " + idText(id), KvbDatavar());
    // Fields of a custom metric and a collection with definitions and
    // fields, for their exports.
    for (const char* field : {"in1", "in2", "out1"})
        ASSERT_TRUE(common->addCustomMetricField(metrics[0], field, field[0] == 'i' ? "I" : "O")) << field;
    const int collection = common->addGlobalCategory("regions", "");
    ASSERT_GT(collection, 0);
    // The counter goes into the numbers and the texts of each row, so the three definitions and
    // the three fields all differ from one another.
    for (int i = 1; i <= 3; ++i) {
        ASSERT_GT(common->addGlobalCategoryDefinition(collection, "en", i, KvbString("list " + idText(i)), i,
                                                      KvbString("token " + idText(i)), ""),
                  0);
        ASSERT_TRUE(common->addGlobalCategoryField(collection, "sales", "cat", "dbo", "orders",
                                                   KvbString("field" + idText(i)), true, "C", 10, i));
    }
    // Field mappings of the rule's first custom metric, and events of each
    // rule of the task.
    for (const char* field : {"amount", "city", "zip"}) {
        ASSERT_TRUE(common->addCustomMetricFieldMap(rule, metrics[0], ++sequence, field,
                                                    KvbString(std::string("in ") + field), "I"));
        for (int r : rules)
            ASSERT_TRUE(monitor->addRuleEvent(task, r, ++sequence, KvbString(std::string("EV-") + field), "data"));
    }
    // Report groups, whose dashboards a task's members are mapped to.
    for (const char* name : {"east", "west", "north"}) {
        int made = -1;
        ASSERT_TRUE(monitor->createReportGroup(name, "", 1, 1, -1, KvbDate(), "tester",
                                               KvbString(std::string("GRP-") + name), folder, &made))
            << name;
    }
    // Folders stored before names were kept normalised.
    for (const char* name : {"attic1", "attic2", "attic3"}) {
        int made = -1;
        Owned<RepositoryFolderManager> folders(repo()->createFolderManager());
        ASSERT_TRUE(folders->createFolder(0, name, &made)) << folders->getErrorMessage().str();
        // Createfolder has just made the row, and this puts it back into the state that the
        // "NAM_NORM IS NULL" query of normalizeFolderNames looks for. Three such folders let that
        // read fail at its first row and at its second.
        exec("UPDATE " + table("FOLDER").str() + " SET NAM_NORM=NULL WHERE FLDR_ID=?", {KvbDatavar(made)});
    }
    // NCOA runs, each with its statistics.
    int paf = -1;
    {
        Owned<NCOARepositoryDataAccess> ncoa(repo()->createNCOADataAccess());
        const KvbString s("s");
        ASSERT_TRUE(ncoa->addPAF(s, s, s, 1, 1, KvbDate(45000.0), 1, s, s, &paf));
        // Two runs are the least that lets the read of getRuns fail at a second row. The run value
        // is set again before each addRun.
        for (int run = 0; run < 2; ++run) {
            ASSERT_TRUE(ncoa->setRunValue(4, KvbDatavar(KvbString("PAF-1"))));
            int made = -1;
            ASSERT_TRUE(ncoa->addRun(0, paf, &made));
        }
    }
    // Frequencies of two fields that share some values.
    constexpr int kFirstField = 71, kSecondField = 72;
    // The two fields share the value "a" alone. "b", "c" and "d" belong to the first and "e", "f"
    // and "g" to the second, so there is a match to find and there are three values on each side
    // without one.
    for (const auto& [field, values] : std::vector<std::pair<int, std::vector<const char*>>>{
             {kFirstField, {"a", "b", "c", "d"}}, {kSecondField, {"a", "e", "f", "g"}}}) {
        ASSERT_TRUE(profile->beginFrequencyDistribution(field, true, 10));
        // The count starts anew for each field and goes up with each value: a, b, c, d get 1, 2,
        // 3, 4, and a, e, f, g get the same four numbers.
        std::int64_t count = 0;
        for (const char* value : values) ASSERT_TRUE(profile->addFrequencyValue(field, value, "", ++count));
        ASSERT_TRUE(profile->endFrequencyDistribution(field));
    }
    // A report with runs, and charts on it.
    int report = -1, reportRun = -1;
    ASSERT_TRUE(profile->addReport(job, folder, "weekly", 45000.0, "tester", &report));
    // Three runs, dated 45000, 45001 and 45002, give the "SELECT JOB_ID FROM" read a row in the
    // middle, for deleteReportJobs and for deleteProfileJob alike. Each run gets a chart, and the
    // first run's id is kept for deleteReportJobCharts.
    for (int i = 0; i < 3; ++i) {
        int run = -1;
        ASSERT_TRUE(profile->addReportJob(KvbString("run " + idText(i)), 45000.0 + i, report, &run));
        if (i == 0) reportRun = run;
        ASSERT_TRUE(profile->addChart(report, run, KvbString("chart " + idText(i)), "B", nullptr));
    }
    // A field mapping of one table: two key columns and its value column.
    int mapping = -1;
    {
        Owned<FieldMappingAdminObject> admin(repo()->createFieldMappingAdmin());
        KvbString error;
        ASSERT_TRUE(admin->addMapping(&error, "lookup", "", "tester", folder, &mapping)) << error.str();
        Owned<FieldMappingObject> map(admin->getMapping(&error, mapping));
        ASSERT_NE(map, nullptr) << error.str();
        // Two key columns are needed, not one: the addColumn case below fails the read of the
        // stored keys at its second row, which has to exist.
        for (const auto& [column, key] : std::vector<std::pair<const char*, bool>>{
                 {"region", true}, {"branch", true}, {"total", false}})
            ASSERT_TRUE(map->addColumn(&error, "sales", "cat", "dbo", "orders", column, key, 1)) << error.str();
    }

    // Documents of the second rule (to import over itself and next to it),
    // of the task, of a custom metric and of the profile job, to update them
    // with.
    std::string ruleDocument, taskDocument, metricDocument, jobDocument;
    // The documents are exported while the real backend is in place, so they are whole. The table
    // holds pointers to the four strings, and each turn writes its document through out. The
    // operations capture those strings by reference and import them later.
    for (const auto& [type, id, uuid, out] : std::vector<std::tuple<const char*, int, const char*, std::string*>>{
             {"Rule", rule, "UUID-second", &ruleDocument},
             {"Task", task, "CODE-nightly", &taskDocument},
             {"CustomMetric", metrics[0], "", &metricDocument},
             {"ProfileJob", job, "", &jobDocument}}) {
        Objects objects(repo());
        KvbString document, error;
        ASSERT_TRUE(objects.impexp->exportObject(id, type, uuid, document, error, nullptr))
            << type << ": " << error.str();
        *out = document.str();
    }

    // Each object was analysed before, as a repository in use has it: the
    // lineage recorded then is what a failed analysis must keep whole.
    {
        Owned<RepositoryImpactAnalysis> lineage(repo()->createImpactAnalysis());
        // The ids and the "U-" texts are formed exactly as analyze() and ruleResource() form them
        // below. The later runs therefore meet lineage that is already stored, and a failed
        // analysis has something it could damage.
        for (const auto& [type, id] : std::vector<std::pair<const char*, int>>{
                 {"Rule", rule}, {"Task", task}, {"DataExploration", project}, {"ProfileJob", job}}) {
            Owned<KvResource> r(lineage->getObjectResource(kRepository, type, "object", KvbString(idText(id)),
                                                           KvbString("U-" + idText(id))));
            ASSERT_NE(r, nullptr) << type << ": " << lineage->getErrorMessage().str();
            ASSERT_TRUE(lineage->analyzeObject(r.get(), kRepository, type, KvbString(idText(id)), KvbString("")))
                << type << ": " << lineage->getErrorMessage().str();
        }
    }
    // Resources no object uses, for the sweep of those.
    {
        Owned<RepositoryImpactAnalysis> lineage(repo()->createImpactAnalysis());
        // Three of them let the sweep fail at its second row. They also serve the listing of type
        // "Report", and "ID-r1" is the one that renameResource and removeResourceIfNotUsed ask
        // for.
        for (const char* name : {"r1", "r2", "r3"})
            ASSERT_NE(Owned<KvResource>(lineage->createResource(name, "Report", KvbString(std::string("ID-") + name))),
                      nullptr)
                << lineage->getErrorMessage().str();
    }
    // The look-up happens inside the run and so goes through the wrapped backend like the rest of
    // the operation. The callers test for null and report the reason, so that a failure here is
    // not followed by a call with no resource.
    auto ruleResource = [&](Objects& o) {
        return Owned<KvResource>(o.lineage->getObjectResource(kRepository, "Rule", "object", KvbString(idText(rule)),
                                                              KvbString("U-" + idText(rule))));
    };
    // A listing answers with an empty list on failure; the reason is what
    // tells it from an empty one.
    auto listing = [&](Objects& o, KvResourceList* list) {
        // Takes ownership of the list, so it is released on both outcomes. The list is made before
        // this body begins, so the message read next is the one that call left. Success needs a
        // list and an empty message.
        Owned<KvResourceList> owned(list);
        const KvbString reason = o.lineage->getErrorMessage();
        return result(owned != nullptr && reason.isEmpty(), reason);
    };
    // Called after the operation's answer has been stored in ok. C++ leaves the order in which
    // arguments are evaluated open, so with both calls in one expression the reason might be read
    // before the operation had set it.
    auto profileText = [](Objects& o) {
        KvbString text;
        o.profile->getErrorMessage(text);
        return text;
    };
    // Two steps can meet the fault here: finding the object's resource and analysing the object.
    // If the first gives null, its reason is reported at once. Otherwise the answer and the reason
    // are those of analyzeObject.
    auto analyze = [&](Objects& o, const char* type, int id) {
        Owned<KvResource> r(o.lineage->getObjectResource(kRepository, type, "object", KvbString(idText(id)),
                                                         KvbString("U-" + idText(id))));
        if (!r) return result(false, o.lineage->getErrorMessage());
        const bool ok = o.lineage->analyzeObject(r.get(), kRepository, type, KvbString(idText(id)), KvbString(""));
        return result(ok, o.lineage->getErrorMessage());
    };
    // The document is dropped, since the cases ask whether a failed read was reported and not what
    // was written before it. One helper serves many entries, because a single export reads several
    // lists and each entry fails a different one.
    auto exportById = [&](Objects& o, const char* type, int id) {
        KvbString document, error;
        const bool ok = o.impexp->exportObject(id, type, "", document, error, nullptr);
        return result(ok, error);
    };
    // The lambdas capture the ids and documents above by reference, so they can run only inside
    // this test. The same call may appear in several entries with different SQL: each entry proves
    // one read of that call.
    const std::vector<Operation> operations = {
        {"resolveObjectPath", "AS OBJTYPE", true,
         [&](Objects& o) {
             int folderId = -1, objectId = -1;
             KvbString name, uuid, error;
             const bool ok =
                 o.folders->resolveObjectPath("shelf/second", "Rule", &folderId, &objectId, &name, &uuid, &error);
             return result(ok, error);
         }},
        {"objectExistsAtPath", "AS OBJTYPE", true,
         [&](Objects& o) {
             // False is also the answer for an object that is not there. The message is therefore
             // what the loop relies on: it must carry the database's reason.
             const bool ok = o.folders->objectExistsAtPath("shelf/second", "Rule");
             return result(ok, o.folders->getErrorMessage());
         }},
        {"getItemsNotInFolder", "CAST(", true,
         [&](Objects& o) {
             domaintest::CursorPtr items(o.folders->getItemsNotInFolder());
             return result(items != nullptr, o.folders->getErrorMessage());
         }},
        {"isFolderEmpty", "AS OBJTYPE", false,
         [&](Objects& o) {
             // The answer in empty is not looked at, because it means nothing when the call fails.
             // The return value has to tell "could not be read" from "read and found empty".
             bool empty = false;
             const bool ok = o.folders->isFolderEmpty(folder, &empty);
             return result(ok, o.folders->getErrorMessage());
         }},
        {"exportObjectByPath", "AS OBJTYPE", true,
         [&](Objects& o) {
             KvbString document, error;
             const bool ok = o.impexp->exportObjectByPath("shelf/second", "Rule", document, error);
             return result(ok, error);
         }},
        {"deleteObjectByPath", "AS OBJTYPE", true,
         [&](Objects& o) {
             KvbString error;
             const bool ok = o.impexp->deleteObjectByPath("shelf/second", "Rule", error);
             return result(ok, error);
         }},
        {"importObjectToPath", "AS OBJTYPE", true,
         [&](Objects& o) {
             KvbString error;
             // No rule was stored as "fourth", so with a working read this path is free. The
             // failed read must not be taken for that same answer, or the rule would be written.
             const bool ok = o.impexp->importObjectToPath("shelf/fourth", KvbString(ruleDocument), error);
             return result(ok, error);
         }},
        {"importObject of a stored rule", "RU_UUID", false,
         [&](Objects& o) {
             KvbString error;
             // The document carries "UUID-second", which the second rule already has, so the
             // look-up by UUID has a stored row to read and fail at.
             const bool ok = o.impexp->importObject(KvbString(ruleDocument), folder, error);
             return result(ok, error);
         }},
        {"exportObject of a rule: its fields", "RUFIME", true, [&](Objects& o) { return exportById(o, "Rule", rule); }},
        {"exportObject of a rule: its custom metrics", "RUCMME", true,
         [&](Objects& o) { return exportById(o, "Rule", rule); }},
        {"exportObject of a task", "JBRUME", true, [&](Objects& o) { return exportById(o, "Task", task); }},
        {"exportObject of a profile job", "JTABLE", true,
         [&](Objects& o) { return exportById(o, "ProfileJob", job); }},
        {"exportObject of a profile job: a field's metrics", "JFLDME", true,
         [&](Objects& o) { return exportById(o, "ProfileJob", job); }},
        {"exportObject of a profile job: a field's properties", "JFLDPR", true,
         [&](Objects& o) { return exportById(o, "ProfileJob", job); }},
        {"exportObject of a profile job: a field's links", "JLNKFL", true,
         [&](Objects& o) { return exportById(o, "ProfileJob", job); }},
        {"exportObject of a profile job: a table rule's fields", "JTBLMA", true,
         [&](Objects& o) { return exportById(o, "ProfileJob", job); }},
        {"analyzeObject of a rule: its fields", "RUFIME", true, [&](Objects& o) { return analyze(o, "Rule", rule); }},
        {"analyzeObject of a rule: its custom metrics", "RUCMME", true,
         [&](Objects& o) { return analyze(o, "Rule", rule); }},
        {"analyzeObject of a task", "JBRUME", true, [&](Objects& o) { return analyze(o, "Task", task); }},
        {"analyzeObject of a data exploration", "MPJTBL", true,
         [&](Objects& o) { return analyze(o, "DataExploration", project); }},
        {"analyzeObject of a profile job: its tables", "DSN_TEXT", true,
         [&](Objects& o) { return analyze(o, "ProfileJob", job); }},
        {"analyzeObject of a profile job: a table's custom metrics", "JTBLME", true,
         [&](Objects& o) { return analyze(o, "ProfileJob", job); }},
        {"setExecutionProperty looks for the stored name", "EXPROP", true,
         [&](Objects& o) {
             // "street" is none of the stored names owner, reason and ticket, so no row matches
             // early and the look-up has to go on to the row that fails. If the failure were taken
             // for the end of the list, the property would be added.
             const bool ok = o.monitor->setExecutionProperty(1, rule, "street", "y", true);
             KvbString text;
             o.monitor->getErrorMessage(text);
             return result(ok, text);
         }},
        {"addRuleField keeps the stored order", "ORDER BY RF_SEQ", true,
         [&](Objects& o) {
             const bool ok = o.common->addRuleField(rule, "street", "");
             KvbString text;
             o.common->getErrorMessage(text);
             return result(ok, text);
         }},
        // The update clears the rule's fields and links the document's anew,
        // looking each up in the field list first: the second look-up fails
        // after the first field is linked.
        {"updateObjectOnImport of a rule: the look-up of a field it links", "FI_NAME=?", false,
         [&](Objects& o) {
             KvbString error;
             // By the time the second look-up fails, the rule's stored links are gone and one new
             // link is written. The unchanged snapshot therefore shows that both steps were
             // undone, and not merely that nothing had begun.
             const bool ok = o.impexp->updateObjectOnImport(rule, "Rule", KvbString("UUID-second"),
                                                            KvbString(ruleDocument), folder, error, nullptr);
             return result(ok, error);
         },
         2},
        {"updateObjectOnImport of a rule under another's UUID: who holds the document's", "where RU_UUID=?",
         false,
         [&](Objects& o) {
             KvbString error;
             // The third rule is updated with the second rule's document, so "UUID-second" is held
             // by a rule other than the one being changed. That makes the read of its holder
             // matter to the outcome.
             const bool ok = o.impexp->updateObjectOnImport(rules[2], "Rule", KvbString("UUID-third"),
                                                            KvbString(ruleDocument), folder, error, nullptr);
             return result(ok, error);
         }},
        // The update clears the members before it reads them.
        {"updateObjectOnImport of a task: its stored members", "JBRUME", false,
         [&](Objects& o) {
             KvbString error;
             const bool ok = o.impexp->updateObjectOnImport(task, "Task", KvbString("CODE-nightly"),
                                                            KvbString(taskDocument), folder, error, nullptr);
             return result(ok, error);
         }},
        {"updateObjectOnImport of a task: the report groups of its dashboards", "RPTGRP", true,
         [&](Objects& o) {
             KvbString error;
             const bool ok = o.impexp->updateObjectOnImport(task, "Task", KvbString("CODE-nightly"),
                                                            KvbString(taskDocument), folder, error, nullptr);
             return result(ok, error);
         }},
        {"updateObjectOnImport of a custom metric: its stored fields", "CMFLD", true,
         [&](Objects& o) {
             KvbString error;
             const bool ok = o.impexp->updateObjectOnImport(metrics[0], "CustomMetric", KvbString(""),
                                                            KvbString(metricDocument), folder, error, nullptr);
             return result(ok, error);
         }},
        // The update clears the job and then reads a table's metrics before
        // each one it adds: the third read holds two.
        {"updateObjectOnImport of a profile job: a table's stored custom metrics", "JTBLME", true,
         [&](Objects& o) {
             KvbString error;
             // For a table with three metrics, the reads before each addition hold 0, 1 and 2
             // rows. The third is thus the first read with a second row, which is why the entry
             // asks for match 3 and can fail at either row.
             const bool ok = o.impexp->updateObjectOnImport(job, "ProfileJob", KvbString(""), KvbString(jobDocument),
                                                            folder, error, nullptr);
             return result(ok, error);
         },
         3},
        {"exportObject of a rule: its custom metric's field mappings", "CMFMAP", true,
         [&](Objects& o) { return exportById(o, "Rule", rule); }},
        {"exportObject of a task: its rule events", "RULEVT", true,
         [&](Objects& o) { return exportById(o, "Task", task); }},
        {"analyzeObject of a task: its rule events", "RULEVT", true,
         [&](Objects& o) { return analyze(o, "Task", task); }},
        {"deleteProfileJob: its report", "SELECT RPT_ID FROM", false,
         [&](Objects& o) {
             const bool ok = o.profile->deleteProfileJob(job);
             return result(ok, profileText(o));
         }},
        {"deleteProfileJob: its report's runs", "SELECT JOB_ID FROM", true,
         [&](Objects& o) {
             // The job's report is found first, by the read that the entry above fails. This read
             // then lists that report's three runs, so the failure comes one level deeper in the
             // same deletion.
             const bool ok = o.profile->deleteProfileJob(job);
             return result(ok, profileText(o));
         }},
        {"normalizeFolderNames", "NAM_NORM IS NULL", true,
         [&](Objects& o) {
             KvbString error;
             const bool ok = o.metadata->normalizeFolderNames(nullptr, error);
             return result(ok, error);
         }},
        {"renameResource looks the resource up", "RCS_IDTY=?", false,
         [&](Objects& o) {
             const bool ok = o.lineage->renameResource("Report", "ID-r1", "renamed");
             return result(ok, o.lineage->getErrorMessage());
         }},
        {"removeResourceIfNotUsed sweeps the unused ones", "NOT IN (SELECT DISTINCT", true,
         [&](Objects& o) {
             Owned<KvResource> r(o.lineage->findResource("Report", "ID-r1"));
             if (!r) return result(false, o.lineage->getErrorMessage());
             // The argument names one resource, but the query that fails is the sweep also used by
             // removeUnusedResources. All of r1, r2 and r3 must still be there afterwards.
             const bool ok = o.lineage->removeResourceIfNotUsed(r.get());
             return result(ok, o.lineage->getErrorMessage());
         }},
        // The first read of the project names the object in the messages.
        {"exportObject of a data exploration", "WHERE PRJ_ID=?", false,
         [&](Objects& o) { return exportById(o, "DataExploration", project); }, 2},
        {"exportObject of a custom metric: its fields", "CMFLD", true,
         [&](Objects& o) { return exportById(o, "CustomMetric", metrics[0]); }},
        {"exportObject of a collection: its definitions", "GCDEF", true,
         [&](Objects& o) { return exportById(o, "Collection", collection); }},
        {"exportObject of a collection: its fields", "GCFLD", true,
         [&](Objects& o) { return exportById(o, "Collection", collection); }},
        {"getRuns", "NCOAED", true,
         [&](Objects& o) {
             // The failure has to show as a null cursor from getRuns itself and not at a later
             // fetch. This differs from the live cursors tested further down, which are handed out
             // first and fail at next().
             domaintest::CursorPtr runs(o.ncoa->getRuns(KvbDate(), KvbDate(), KvbString(), -1, -1, -1));
             KvbString text;
             o.ncoa->getErrorMessage(text);
             return result(runs != nullptr, text);
         }},
        {"getPAFsWithListOwner of a PAF's history", "SELECT HISTID FROM", false,
         [&](Objects& o) {
             domaintest::CursorPtr pairs(o.ncoa->getPAFsWithListOwner(paf, -1, KvbString(), -1, true));
             KvbString text;
             o.ncoa->getErrorMessage(text);
             return result(pairs != nullptr, text);
         }},
        {"countUnmatchedFrequencyValues", "B.FR_CNT IS NULL", true,
         [&](Objects& o) {
             int count = -1, sum = -1;
             const bool ok = o.profile->countUnmatchedFrequencyValues(kFirstField, kSecondField, &count, &sum);
             return result(ok, profileText(o));
         }},
        {"countFrequencyOverlap", "a.fr_val, b.fr_val", true,
         [&](Objects& o) {
             int rows = -1, sum = -1, matched = -1, first = -1, second = -1;
             const bool ok = o.profile->countFrequencyOverlap(kFirstField, kSecondField, &rows, &sum, &matched,
                                                              &first, &second);
             return result(ok, profileText(o));
         }},
        {"getDistributionOverlap", "FR_VAL", false,
         [&](Objects& o) {
             // Room for the seven numbers the call gives back. They stay without initial values
             // and are not read, since the case looks only at the answer and the reason.
             int v[7];
             const bool ok = o.profile->getDistributionOverlap(kFirstField, kSecondField, false, 0, true, &v[0],
                                                               &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
             return result(ok, profileText(o));
         }},
        {"deleteReportJobCharts", "C.CH_ID", true,
         [&](Objects& o) {
             const bool ok = o.profile->deleteReportJobCharts(reportRun);
             return result(ok, profileText(o));
         }},
        {"deleteReportJobs", "SELECT JOB_ID FROM", true,
         [&](Objects& o) {
             const bool ok = o.profile->deleteReportJobs(-1, -1, report, false);
             return result(ok, profileText(o));
         }},
        {"getMapping: the mapping", "FLDMAP", false,
         [&](Objects& o) {
             KvbString error;
             Owned<FieldMappingObject> map(o.mappings->getMapping(&error, mapping));
             return result(map != nullptr, error);
         }},
        {"getMapping: its columns", "MAPCON", false,
         [&](Objects& o) {
             KvbString error;
             // The same call as in the entry above with a later read failing: there the mapping
             // itself cannot be read, here its columns. A mapping without its columns must not be
             // handed out.
             Owned<FieldMappingObject> map(o.mappings->getMapping(&error, mapping));
             return result(map != nullptr, error);
         }},
        // getMapping checks the first stored column (its own key-column read)
        // before it hands the mapping out; the reads below come after it.
        {"addColumn looks among the stored key columns", "MAP_PK=1", true,
         [&](Objects& o) {
             KvbString error;
             Owned<FieldMappingObject> map(o.mappings->getMapping(&error, mapping));
             if (!map) return result(false, error);
             // "year" is a new key column, so it is compared with the stored keys "region" and
             // "branch". The first "MAP_PK=1" read belongs to getMapping and the second to this
             // call, hence match 2. Its row 2 is the second key.
             const bool ok = map->addColumn(&error, "sales", "cat", "dbo", "orders", "year", true, 1);
             return result(ok, error);
         },
         2},
        {"updateColumnValue reads the mapped tables", "MAPCON", true,
         [&](Objects& o) {
             KvbString error;
             Owned<FieldMappingObject> map(o.mappings->getMapping(&error, mapping));
             if (!map) return result(false, error);
             // Both key columns stored for this table get a value. The column "total" is not a key
             // and is left out.
             const FieldMappingKey keys[] = {{"region", KvbDatavar(1)}, {"branch", KvbDatavar(2)}};
             const bool ok =
                 map->updateColumnValue(&error, KvbDatavar(3), "sales", "cat", "dbo", "orders", 1, 2, keys);
             return result(ok, error);
         },
         3},
        {"getDependentResources", "WHERE RCS_USED = ?", true,
         [&](Objects& o) {
             Owned<KvResource> r(ruleResource(o));
             if (!r) return result(false, o.lineage->getErrorMessage());
             return listing(o, o.lineage->getDependentResources(r.get(), 0));
         }},
        {"getUsedByResources", ".RCS_USED FROM", false,
         [&](Objects& o) {
             Owned<KvResource> r(ruleResource(o));
             if (!r) return result(false, o.lineage->getErrorMessage());
             return listing(o, o.lineage->getUsedByResources(r.get(), 0));
         }},
        {"getDependentResourcesByType", "RCS_TYPE = ?", false,
         [&](Objects& o) {
             Owned<KvResource> r(ruleResource(o));
             if (!r) return result(false, o.lineage->getErrorMessage());
             return listing(o, o.lineage->getDependentResourcesByType(r.get(), "Field"));
         }},
        {"getResourcesByType", "RCS_TYPE=?", true,
         [&](Objects& o) { return listing(o, o.lineage->getResourcesByType("Report")); }},
        {"removeUnusedResources", "NOT IN (SELECT DISTINCT", true,
         [&](Objects& o) {
             const bool ok = o.lineage->removeUnusedResources();
             return result(ok, o.lineage->getErrorMessage());
         }},
        {"setDependencies reads the stored ones", "WHERE RCS_USED = ?", true,
         [&](Objects& o) {
             Owned<KvResource> r(ruleResource(o));
             Owned<KvResourceList> used(o.lineage->createResourceList());
             if (!r || !used) return result(false, o.lineage->getErrorMessage());
             // The list is passed with nothing added to it, while the set-up's analysis has
             // recorded dependencies for the rule. If the read of the stored ones fails, those
             // rows must stay.
             const bool ok = o.lineage->setDependencies(r.get(), used.get());
             return result(ok, o.lineage->getErrorMessage());
         }},
    };

    // An entry runs once for a fault at the first row and, if middleRow is set, once more for the
    // second. Both runs start with a new snapshot, a new wrapper and new objects, so no cached
    // state or spent fault carries over.
    for (const Operation& op : operations) {
        for (const int row : {1, 2}) {
            if (row == 2 && !op.middleRow) continue;
            SCOPED_TRACE(std::string(op.name) + (row == 1 ? ", first row" : ", a middle row"));
            // Taken before the wrapper goes in, so that the snapshot's own SELECTs cannot meet the
            // fault.
            const std::vector<std::string> before = everyRow();
            // Declared outside the inner block so that it outlives the objects that hold it as
            // their backend.
            FaultingReposDataAccess faulty(backend());
            interposeBackend(&faulty);
            // It starts as a success, so a run that left it unset would fail the check on ok
            // instead of passing by accident.
            Outcome outcome{true, ""};
            {
                Objects objects(repo());
                // Armed after the objects are built and right before the operation, so the set-up
                // above and the snapshot have no part in the count of matching reads.
                faulty.failCursorRow(row, op.listQuery, kReason, op.match);
                outcome = op.run(objects);
            }
            // The real backend must be back before everyRow is called again, and the objects made
            // over the wrapper are gone by then.
            interposeBackend(nullptr);
            // Guards the case itself. If the SQL no longer matched or the list were too short, the
            // operation would meet no fault, and the other checks would say nothing about failed
            // reads.
            EXPECT_TRUE(faulty.cursorRowFired()) << "the list was not read as the case says";
            EXPECT_FALSE(outcome.ok) << "a read that failed was taken for the end of the rows";
            EXPECT_NE(outcome.text.find(kReason), std::string::npos) << outcome.text;
            // A message that says "not found" would tell the caller that the object is missing,
            // even if the database's reason stood beside it.
            EXPECT_EQ(outcome.text.find("not found"), std::string::npos) << outcome.text;
            // Comparing the differences with an empty list, instead of the two snapshots, makes a
            // failure print just the rows that changed.
            EXPECT_EQ(changes(before, everyRow()), std::vector<std::string>{});
        }
    }
}

// Another process holds the file: the path cannot be read, which is neither
// a free path nor a missing object.
TEST_P(LockedFileTest, AHeldFileIsNoMissingObject) {
    int folder = -1;
    {
        Owned<RepositoryFolderManager> folders(repo()->createFolderManager());
        ASSERT_TRUE(folders->createFolder(0, "shelf", &folder)) << folders->getErrorMessage().str();
    }
    Owned<CommonRepositoryDataAccess> common(repo()->createCommonDataAccess());
    const int rule = common->addRule("second", "T", "x > 0", "", "", "tester", "UUID-second", folder, "", "");
    ASSERT_GT(rule, 0);
    common.reset();
    const std::vector<std::string> before = everyRow();
    const struct {
        const char* name;
        std::function<Outcome(Objects&)> run;
    } cases[] = {
        {"resolveObjectPath",
         [](Objects& o) {
             int folderId = -1, objectId = -1;
             KvbString name, uuid, error;
             const bool ok =
                 o.folders->resolveObjectPath("shelf/second", "Rule", &folderId, &objectId, &name, &uuid, &error);
             return result(ok, error);
         }},
        {"exportObjectByPath",
         [](Objects& o) {
             KvbString document, error;
             // result() takes its text by reference, so error is read inside result(), after the
             // export has filled it. That is why the call can stand in the same expression here.
             return result(o.impexp->exportObjectByPath("shelf/second", "Rule", document, error), error);
         }},
        {"deleteObjectByPath",
         [](Objects& o) {
             KvbString error;
             return result(o.impexp->deleteObjectByPath("shelf/second", "Rule", error), error);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made before the file is locked, so the lock can be met only by the operation itself. New
        // objects for each case also mean that no statement is kept from an earlier one, unlike in
        // the next test.
        Objects objects(repo());
        repostest::SqliteLockHolder holder;
        std::string why;
        ASSERT_TRUE(holder.start(repositoryFile(), 60000, &why)) << why;
        const Outcome outcome = c.run(objects);
        // The lock has to go before the next case builds its objects, and before the snapshot
        // after the loop reads the tables.
        holder.stop();
        EXPECT_FALSE(outcome.ok);
        // This is SQLite's own text for a busy file. The two checks after it rule out the wordings
        // that would present the held file as a missing object.
        EXPECT_NE(outcome.text.find("database is locked"), std::string::npos) << outcome.text;
        EXPECT_EQ(outcome.text.find("not found"), std::string::npos) << outcome.text;
        EXPECT_EQ(outcome.text.find("Unable to find"), std::string::npos) << outcome.text;
    }
    // One comparison after the loop covers all three cases. Whole snapshots can be compared
    // because everyRow sorts its rows.
    EXPECT_EQ(everyRow(), before);
}

// A call whose statement is kept from an earlier use and meets a held file
// waits for it once, the busy time-out, and then fails with the busy text a
// caller may retry on, in one level-5 record; the statement is not prepared
// again and run for a second wait.
TEST_P(LockedFileTest, AHeldFileIsWaitedForOnce) {
    int folder = -1;
    {
        Owned<RepositoryFolderManager> folders(repo()->createFolderManager());
        ASSERT_TRUE(folders->createFolder(0, "shelf", &folder)) << folders->getErrorMessage().str();
    }
    // These three are made once and shared by both runs of a case. Objects made anew for the
    // second run would have no kept statement, and the test would miss the path it is about.
    Owned<RepositoryImpactAnalysis> lineage(repo()->createImpactAnalysis());
    Owned<RepositoryEventQueueManager> queue(repo()->createEventQueueManager());
    Owned<RepositoryFolderManager> folders(repo()->createFolderManager());
    ASSERT_NE(queue, nullptr);
    // Raised on each run, so createResource asks for "ID-1" in the free run and "ID-2" under the
    // lock. With the same identity the second run would ask for a resource that already exists.
    int identity = 0;
    const struct {
        const char* name;
        std::function<Outcome()> run;
    } cases[] = {
        {"createResource",
         [&]() {
             const KvbString id(std::string("ID-") + idText(++identity));
             Owned<KvResource> made(lineage->createResource("orders", "Table", id));
             return result(made != nullptr, lineage->getErrorMessage());
         }},
        {"getEvents",
         [&]() {
             KvbString error;
             domaintest::CursorPtr events(queue->getEvents(0, 0.0, "someone else", &error));
             return result(events != nullptr, error);
         }},
        {"getIdFromPath",
         [&]() {
             int id = -1;
             const bool found = folders->getIdFromPath("shelf", &id);
             // The id is compared too, so the free run proves that the path leads to the folder
             // made above and not just that the call returned true.
             return result(found && id == folder, folders->getErrorMessage());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first run keeps the call's statements for the next.
        const Outcome first = c.run();
        // A call that fails without a lock would make the second half meaningless, so the test
        // stops here in that case.
        ASSERT_TRUE(first.ok) << first.text;
        repostest::SqliteLockHolder holder;
        std::string why;
        ASSERT_TRUE(holder.start(repositoryFile(), 60000, &why)) << why;
        std::vector<std::string> records;
        // Started once the lock is held, so the time the holder needs to start is not counted as
        // waiting. steady_clock does not jump when the system time is changed.
        const auto start = std::chrono::steady_clock::now();
        Outcome held{};
        {
            // The capture covers the held run alone, and its records are copied out before the
            // scope ends. The free run and the holder add nothing to the count of one.
            KvlogCaptureScope capture;
            held = c.run();
            records = domaintest::errorRecords(capture);
        }
        // Read before the holder is stopped, so that the time it takes to end is not added to the
        // wait.
        const auto waited = std::chrono::steady_clock::now() - start;
        holder.stop();
        EXPECT_FALSE(held.ok);
        EXPECT_TRUE(kvbIsBusyText(KvbString(held.text))) << held.text;
        // An ASSERT, because the next line reads records[0], which does not exist when nothing was
        // logged.
        ASSERT_EQ(records.size(), 1u) << ::testing::PrintToString(records);
        EXPECT_TRUE(kvbIsBusyText(KvbString(records[0]))) << records[0];
        // One wait of the busy time-out; a second would take twice as long.
        EXPECT_LT(waited, std::chrono::milliseconds(kKvbBusyTimeoutMs * 9 / 5)) << held.text;
    }
}

// A copy of a snapshot that is not there: -1 ("any" to the look-ups) and
// an id no row has. Nothing is written and no id drawn.
// A live cursor a data access object hands out tells its failed fetch to
// the object that made it, as every other failure is told; a cursor that
// outlives its maker fails its fetch the same way.
TEST_P(ReadFailureTest, ALiveCursorsFailedFetchIsTheReasonOfTheObjectThatMadeIt) {
    FaultingReposDataAccess faulty(backend());
    interposeBackend(&faulty);
    {
        Owned<ProfileRepositoryDataAccess> profile(repo()->createProfileDataAccess());
        ASSERT_NE(profile, nullptr);
        // Armed before the cursor is made, yet getFieldMetric must still succeed. The rows are
        // read as the caller asks for them, so the fault shows at the first next().
        faulty.failCursorRow(1, "SELECT MET_", kReason);
        domaintest::CursorPtr cursor(profile->getFieldMetric(1, 3));
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(cursor->next(), FETCH_ERROR);
        KvbString text;
        profile->getErrorMessage(text);
        EXPECT_NE(text.str().find(kReason), std::string::npos) << text.str();

        // Arms the fault again for the second cursor, as the first one has already used its own.
        faulty.failCursorRow(1, "SELECT MET_", kReason);
        domaintest::CursorPtr outliving(profile->getFieldMetric(1, 3));
        ASSERT_NE(outliving, nullptr);
        // The cursor loses the object it would report its failure to. The fetch after this must
        // still end in FETCH_ERROR, without reaching for the released object.
        profile.reset();
        EXPECT_EQ(outliving->next(), FETCH_ERROR);
        EXPECT_TRUE(faulty.cursorRowFired());
    }
    // The block above has released the cursors and the object by now, so nothing made over the
    // wrapper is left when the real backend returns and the wrapper goes out of scope.
    interposeBackend(nullptr);
}

// Real snapshots are stored first, so a look-up that took -1 for "any" would find something to
// copy. Each copy call is then made with two ids that match no row and must fail, name the id and
// leave the tables as they were.
TEST_P(ReadFailureTest, ACopyOfAMissingSnapshotNamesItAndWritesNothing) {
    Owned<NCOARepositoryDataAccess> ncoa(repo()->createNCOADataAccess());
    ASSERT_NE(ncoa, nullptr);
    const KvbString s("s");
    const KvbDate d(45000.0);
    int paf = -1, made = -1;
    ASSERT_TRUE(ncoa->addPAF(s, s, s, 1, 1, d, 1, s, s, &paf));
    // Snapshots of a PAF, which a copy of -1 would otherwise take.
    ASSERT_TRUE(ncoa->addPAFListOwner(s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, 1, s, s, d, d, paf, -1, &made));
    ASSERT_TRUE(ncoa->addPAFLicensee(s, s, s, s, 1, s, s, s, s, s, s, s, d, d, paf, -1, &made));
    ASSERT_TRUE(ncoa->addPAFBroker(s, s, s, s, s, s, s, s, s, s, s, s, 1, s, s, d, d, paf, -1, &made));
    using N = NCOARepositoryDataAccess;
    const struct {
        const char* name;
        // The four copy functions share this signature, so one loop can drive them through a
        // member pointer.
        bool (N::*copy)(int, int*);
    } copies[] = {{"copyPAFListOwner", &N::copyPAFListOwner},
                  {"copyPAFLicensee", &N::copyPAFLicensee},
                  {"copyPAFBroker", &N::copyPAFBroker},
                  {"copyPAF", &N::copyPAF}};
    for (const auto& c : copies) {
        for (const int missing : {-1, 987654}) {
            SCOPED_TRACE(std::string(c.name) + "(" + idText(missing) + ")");
            const std::vector<std::string> before = everyRow();
            // A value that is neither an id nor the usual -1, so any write to the output shows,
            // even one that merely resets it.
            int copied = -7;
            // The inner parentheses are needed: a call binds more tightly than ->*, so without
            // them the expression would not compile.
            EXPECT_FALSE((ncoa.get()->*c.copy)(missing, &copied));
            EXPECT_EQ(copied, -7);
            KvbString reason;
            ncoa->getErrorMessage(reason);
            // The message has to contain the id as text, "-1" or "987654", so a general failure
            // message is not enough.
            EXPECT_NE(reason.str().find(idText(missing)), std::string::npos) << reason.str();
            EXPECT_EQ(changes(before, everyRow()), std::vector<std::string>{});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, ReadFailureTest, ::testing::ValuesIn(domaintest::kRoads), domaintest::roadName);

// Takes the first two entries of kRoads by position, so it depends on their order there. They have
// to be roads whose repository is a SQLite file, because the tests lock the file that
// repositoryFile() names.
const domaintest::RoadTraits kFileRoads[] = {domaintest::kRoads[0], domaintest::kRoads[1]};
INSTANTIATE_TEST_SUITE_P(Roads, LockedFileTest, ::testing::ValuesIn(kFileRoads), domaintest::roadName);

}  // namespace
}  // namespace readstest
