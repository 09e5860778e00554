// Rows that cannot be read are never an answer. Every operation below reads a
// list of rows and is made to meet a read that fails at the first row and at
// a row in the middle: it fails with the database's reason, and every table
// is left as it was. Another process holding a SQLite file locked must not
// make a path look free or an object look missing. A copy of a snapshot that
// does not exist writes nothing.
#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "domain_fixture.h"
#include "fault_rda.h"
#include "kvres/kvres.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/explorer_repository_data_access.h"
#include "reposadmin/monitor_repository_data_access.h"
#include "reposadmin/ncoa_repository_data_access.h"
#include "reposadmin/profile_repository_data_access.h"
#include "reposadmin/repository_folder_manager.h"
#include "reposadmin/repository_impact_analysis.h"
#include "reposadmin/repository_import_export_manager.h"
#include "schema/repos_tables.h"
#include "sqlite_lock_holder.h"

namespace readstest {
namespace {

using domaintest::FaultingReposDataAccess;
using domaintest::Owned;

constexpr const char* kRepository = "REPOS-1";
constexpr const char* kReason = "the disk said no";

// What an operation answered: whether it reported success, and its text.
struct Outcome {
    bool ok;
    std::string text;
};

// The services and data access objects one run of an operation uses, all
// made over the backend in place when they are made.
struct Objects {
    explicit Objects(Repository* repo)
        : folders(repo->createFolderManager()),
          lineage(repo->createImpactAnalysis()),
          impexp(repo->createImportExportManager()),
          common(repo->createCommonDataAccess()),
          monitor(repo->createMonitorDataAccess()) {}
    Owned<RepositoryFolderManager> folders;
    Owned<RepositoryImpactAnalysis> lineage;
    Owned<RepositoryImportExportManager> impexp;
    Owned<CommonRepositoryDataAccess> common;
    Owned<MonitorRepositoryDataAccess> monitor;
};

class ReadFailureTest : public domaintest::DomainTest {
  protected:
    // Every row of every table of the repository, by table: what a failed
    // operation must leave as it was (id counters and big strings included).
    std::vector<std::string> everyRow() {
        std::set<std::string> keys;
        auto collect = [&](const std::function<const ColumnSpec*(int)>& at) {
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
        collect([](int i) { return getColumnSpec(i); });
        collect([](int i) { return getNCOAColumnSpec(i, false); });
        std::vector<std::string> out;
        for (const std::string& key : keys) {
            // Tables made on first use (results, frequencies) may be absent.
            domaintest::CursorPtr cursor(
                backend()->paramSelect(KvbString("SELECT * FROM " + table(key.c_str()).str()), 0));
            if (!cursor) continue;
            for (const std::string& row : domaintest::cursorRows(cursor.get())) out.push_back(key + ": " + row);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // The rows one snapshot has and the other lacks, marked "+" (in after)
    // and "-" (only in before).
    static std::vector<std::string> changes(const std::vector<std::string>& before,
                                            const std::vector<std::string>& after) {
        std::vector<std::string> out;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                            std::back_inserter(out));
        for (std::string& row : out) row = "+ " + row;
        std::vector<std::string> gone;
        std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone));
        for (const std::string& row : gone) out.push_back("- " + row);
        return out;
    }

    static Outcome result(bool ok, const KvbString& text) { return {ok, text.isNull() ? "" : text.str()}; }
    static std::string idText(int id) { return std::to_string(id); }
};

class LockedFileTest : public ReadFailureTest {};

// One operation that reads a list: the SQL it reads the list with (a part
// of it, letter case ignored) and whether the list holds rows enough to fail
// in its middle.
struct Operation {
    const char* name;
    const char* listQuery;
    bool middleRow;
    std::function<Outcome(Objects&)> run;
};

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
    for (const char* name : {"first", "second", "third"}) {
        rules.push_back(common->addRule(name, "T", "x > 0", "", "", "tester", KvbString(std::string("UUID-") + name),
                                        folder, "", ""));
        ASSERT_GT(rules.back(), 0) << name;
    }
    const int rule = rules[1];
    std::vector<int> metrics;
    int sequence = 0;
    for (const char* field : {"amount", "city", "zip"}) {
        ASSERT_TRUE(common->addRuleField(rule, field, "")) << field;
        metrics.push_back(common->addCustomMetric(KvbString(std::string("metric on ") + field), "", "1", ""));
        ASSERT_GT(metrics.back(), 0);
        ASSERT_TRUE(common->addRuleCustomMetric(rule, metrics.back(), ++sequence));
    }
    int task = -1;
    ASSERT_TRUE(monitor->createTask("nightly", "CODE-nightly", "tester", folder, "", "", &task));
    for (int r : rules) ASSERT_TRUE(monitor->addRuleToTask(task, r));
    for (const char* name : {"owner", "reason", "ticket"})
        ASSERT_TRUE(monitor->setExecutionProperty(1, rule, name, "x", true)) << name;
    int project = -1, db = -1;
    ASSERT_TRUE(explorer->createProject("survey", "", "tester", 0, folder, &project));
    ASSERT_TRUE(explorer->addConnection("salesdb", "DSN=sales", "ODBC", &db));
    for (const char* name : {"orders", "lines", "returns"}) {
        int t = -1;
        ASSERT_TRUE(explorer->addTable(db, name, "dbo", "TABLE", "cat", &t));
        ASSERT_TRUE(explorer->addProjectTable(project, t));
    }
    const int job = profile->addProfileJob("customers", "", "JOB-customers", 1.0, 1.0, "tester", "tester", folder);
    ASSERT_GT(job, 0);
    const int dsn = profile->addProfileJobDSN(job, "sales", "DSN=sales", "N");
    ASSERT_GT(dsn, 0);
    for (const char* name : {"orders", "lines", "returns"}) {
        const int jobTable = profile->addProfileJobTable(job, dsn, "cat", "dbo", name, "", "", "", 0, "", "", "", 0,
                                                         0, 0, "", 0, 0, "");
        ASSERT_GT(jobTable, 0) << name;
        for (int m : metrics) ASSERT_GT(profile->addProfileJobTableMetric(job, jobTable, m, "metric", "CMUID"), 0);
    }
    // Two objects in no folder, for the listing of those.
    for (int id : {9001, 9002, 9003}) insertObject("Rule", id, "loose " + idText(id), KvbDatavar());

    // A document of the second rule, to import over itself and next to it.
    std::string ruleDocument;
    {
        Objects objects(repo());
        KvbString document, error;
        ASSERT_TRUE(objects.impexp->exportObject(rule, "Rule", "", document, error, nullptr)) << error.str();
        ruleDocument = document.str();
    }

    // Each object was analysed before, as a repository in use has it: the
    // lineage recorded then is what a failed analysis must keep whole.
    {
        Owned<RepositoryImpactAnalysis> lineage(repo()->createImpactAnalysis());
        for (const auto& [type, id] : std::vector<std::pair<const char*, int>>{
                 {"Rule", rule}, {"Task", task}, {"DataExploration", project}, {"ProfileJob", job}}) {
            Owned<KvResource> r(lineage->getObjectResource(kRepository, type, "object", KvbString(idText(id)),
                                                           KvbString("U-" + idText(id))));
            ASSERT_NE(r, nullptr) << type << ": " << lineage->getErrorMessage().str();
            ASSERT_TRUE(lineage->analyzeObject(r.get(), kRepository, type, KvbString(idText(id)), KvbString("")))
                << type << ": " << lineage->getErrorMessage().str();
        }
    }
    auto analyze = [&](Objects& o, const char* type, int id) {
        Owned<KvResource> r(o.lineage->getObjectResource(kRepository, type, "object", KvbString(idText(id)),
                                                         KvbString("U-" + idText(id))));
        if (!r) return result(false, o.lineage->getErrorMessage());
        const bool ok = o.lineage->analyzeObject(r.get(), kRepository, type, KvbString(idText(id)), KvbString(""));
        return result(ok, o.lineage->getErrorMessage());
    };
    auto exportById = [&](Objects& o, const char* type, int id) {
        KvbString document, error;
        const bool ok = o.impexp->exportObject(id, type, "", document, error, nullptr);
        return result(ok, error);
    };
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
             const bool ok = o.impexp->importObjectToPath("shelf/fourth", KvbString(ruleDocument), error);
             return result(ok, error);
         }},
        {"importObject of a stored rule", "RU_UUID", false,
         [&](Objects& o) {
             KvbString error;
             const bool ok = o.impexp->importObject(KvbString(ruleDocument), folder, error);
             return result(ok, error);
         }},
        {"exportObject of a rule: its fields", "RUFIME", true, [&](Objects& o) { return exportById(o, "Rule", rule); }},
        {"exportObject of a rule: its custom metrics", "RUCMME", true,
         [&](Objects& o) { return exportById(o, "Rule", rule); }},
        {"exportObject of a task", "JBRUME", true, [&](Objects& o) { return exportById(o, "Task", task); }},
        {"exportObject of a profile job", "JTABLE", true,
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
    };

    for (const Operation& op : operations) {
        for (const int row : {1, 2}) {
            if (row == 2 && !op.middleRow) continue;
            SCOPED_TRACE(std::string(op.name) + (row == 1 ? ", first row" : ", a middle row"));
            const std::vector<std::string> before = everyRow();
            FaultingReposDataAccess faulty(backend());
            interposeBackend(&faulty);
            Outcome outcome{true, ""};
            {
                Objects objects(repo());
                faulty.failCursorRow(row, op.listQuery, kReason);
                outcome = op.run(objects);
            }
            interposeBackend(nullptr);
            EXPECT_TRUE(faulty.cursorRowFired()) << "the list was not read as the case says";
            EXPECT_FALSE(outcome.ok) << "a read that failed was taken for the end of the rows";
            EXPECT_NE(outcome.text.find(kReason), std::string::npos) << outcome.text;
            EXPECT_EQ(outcome.text.find("not found"), std::string::npos) << outcome.text;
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
        Objects objects(repo());
        repostest::SqliteLockHolder holder;
        std::string why;
        ASSERT_TRUE(holder.start(repositoryFile(), 60000, &why)) << why;
        const Outcome outcome = c.run(objects);
        holder.stop();
        EXPECT_FALSE(outcome.ok);
        EXPECT_NE(outcome.text.find("database is locked"), std::string::npos) << outcome.text;
        EXPECT_EQ(outcome.text.find("not found"), std::string::npos) << outcome.text;
        EXPECT_EQ(outcome.text.find("Unable to find"), std::string::npos) << outcome.text;
    }
    EXPECT_EQ(everyRow(), before);
}

// A copy of a snapshot that is not there: -1 ("any" to the look-ups) and
// an id no row has. Nothing is written and no id drawn.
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
        bool (N::*copy)(int, int*);
    } copies[] = {{"copyPAFListOwner", &N::copyPAFListOwner},
                  {"copyPAFLicensee", &N::copyPAFLicensee},
                  {"copyPAFBroker", &N::copyPAFBroker},
                  {"copyPAF", &N::copyPAF}};
    for (const auto& c : copies) {
        for (const int missing : {-1, 987654}) {
            SCOPED_TRACE(std::string(c.name) + "(" + idText(missing) + ")");
            const std::vector<std::string> before = everyRow();
            int copied = -7;
            EXPECT_FALSE((ncoa.get()->*c.copy)(missing, &copied));
            EXPECT_EQ(copied, -7);
            const std::string reason = backend()->getLastError().str();
            EXPECT_NE(reason.find(idText(missing)), std::string::npos) << reason;
            EXPECT_EQ(changes(before, everyRow()), std::vector<std::string>{});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, ReadFailureTest, ::testing::ValuesIn(domaintest::kRoads), domaintest::roadName);

const domaintest::RoadTraits kFileRoads[] = {domaintest::kRoads[0], domaintest::kRoads[1]};
INSTANTIATE_TEST_SUITE_P(Roads, LockedFileTest, ::testing::ValuesIn(kFileRoads), domaintest::roadName);

}  // namespace
}  // namespace readstest
