// One record per failure, none per success, on every road: each public call
// of the table runs with a capture of every logger, and a failure leaves
// exactly one level-5 record while a success leaves none. Beside it, what
// getErrorMessage of the data access objects tells before any failure,
// after one and after a later success, and the texts that say what to do.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "every_object_fixture.h"
#include "fault_rda.h"
#include "kvbase/kvb_message.h"

namespace domaintest {
namespace {

const KvbString e("");

class RecordsTest : public EveryObjectTest {
  protected:
    int addRule(const char* name, const char* uuid, int folder) {
        return common_->addRule(name, "SET", "A > 1", e, e, "ann", uuid, folder, e, e);
    }
};

// "<logger>: <text>" of every level-4 record of any logger.
std::vector<std::string> warningRecords(KvlogCaptureScope& capture) {
    std::vector<std::string> out;
    for (const KvlogRecord& r : capture.sink().records())
        if (r.level == KVLOG_WARNING) out.push_back(r.logger + ": " + r.text);
    return out;
}

// A public call and whether it succeeds: a failure has one level-5 record
// (of any logger), a success none.
struct CallCase {
    const char* what;
    std::function<bool()> run;
    bool succeeds;
};

TEST_P(RecordsTest, AFailureIsOneRecordAndASuccessNone) {
    int top = -1;
    ASSERT_TRUE(folders_->createFolder(0, "Top", &top)) << folders_->getErrorMessage().str();
    const int rule = addRule("Filed", "RU-FILED", top);
    ASSERT_GT(rule, 0) << errorTextOf(common_.get());
    KvbString exported, error;
    ASSERT_TRUE(impexp_->exportObject(rule, "Rule", "RU-FILED", exported, error, nullptr)) << error.str();
    const KvbString csv("NAME,VALUE\nrule,1\n");
    const KvbString broken("<korvantadocument class=\"RepositoryMetadata\"><object");
    KvbString document, path;
    int id = -1;
    int jobSource = -1;  // the profile job source a case below adds
    // A report with a run whose settings lack the optional shared-table key,
    // a global category with one rule, a profile job and a project.
    int report = -1, run = -1, project = -1;
    ASSERT_TRUE(profile_->addReport(-1, top, "Weekly", 1.0, "ann", &report)) << errorTextOf(profile_.get());
    ASSERT_TRUE(profile_->addReportJob("first run", 1.0, report, &run)) << errorTextOf(profile_.get());
    ASSERT_TRUE(profile_->addReportJobConfig(run, "OTHER_KEY", "1")) << errorTextOf(profile_.get());
    // A profiled field whose frequencies never got a table of their own.
    int source = -1, table = -1, field = -1;
    ASSERT_TRUE(profile_->addDSN(run, "crm", "DSN=crm", "O", &source)) << errorTextOf(profile_.get());
    ASSERT_TRUE(profile_->addTable(source, "", "dbo", "ORDERS", "", "", "", 0, &table)) << errorTextOf(profile_.get());
    ASSERT_TRUE(profile_->addField(source, table, "ZIP", "S", &field)) << errorTextOf(profile_.get());
    const int category = common_->addGlobalCategory("Names", "");
    ASSERT_GT(category, 0) << errorTextOf(common_.get());
    ASSERT_TRUE(common_->addGlobalCategoryRule(category, rule)) << errorTextOf(common_.get());
    const int job = profile_->addProfileJob("Nightly", "", "PJ-NIGHTLY", 1.0, 1.0, "ann", "ann", top);
    ASSERT_GT(job, 0) << errorTextOf(profile_.get());
    // A profile job whose table rule names no rule: its export finds no
    // rule for it without looking one up by nothing.
    const int nameless = profile_->addProfileJob("Nameless", "", "PJ-NAMELESS", 1.0, 1.0, "ann", "ann", top);
    ASSERT_GT(nameless, 0) << errorTextOf(profile_.get());
    const int namelessSource = profile_->addProfileJobDSN(nameless, "src", "DSN=s", "");
    ASSERT_GT(namelessSource, 0) << errorTextOf(profile_.get());
    const int namelessTable = profile_->addProfileJobTable(nameless, namelessSource, "", "dbo", "ORDERS", "", "", "",
                                                           0, "", "", "", 0, 0, 0, "", 0, 0, "");
    ASSERT_GT(namelessTable, 0) << errorTextOf(profile_.get());
    ASSERT_GT(profile_->addProfileJobTableRule(nameless, namelessTable, 2, e, 0, 0, ""), 0) << errorTextOf(profile_.get());
    ASSERT_TRUE(explorer_->createProject("Survey", "", "ann", 0, top, &project)) << errorTextOf(explorer_.get());

    // An exploration object over a backend that records nothing of its own
    // (a wrapper), whose next call of op fails.
    auto exploreThroughFault = [&](FaultOp op, const std::function<bool(ExplorerRepositoryDataAccess*)>& call) {
        FaultingReposDataAccess fault(backend());
        interposeBackend(&fault);
        Owned<ExplorerRepositoryDataAccess> wrapped(repo()->createExplorerDataAccess());
        interposeBackend(nullptr);
        if (!wrapped) return true;  // the case then fails on its answer
        fault.failCall(op);
        return call(wrapped.get());
    };

    const CallCase cases[] = {
        // Import and export.
        {"export of a rule", [&] { return impexp_->exportObject(rule, "Rule", "RU-FILED", document, error, nullptr); },
         true},
        {"export of a rule by path", [&] { return impexp_->exportObjectByPath("Top/Filed", "Rule", document, error); },
         true},
        {"import of a rule to a free path", [&] { return impexp_->importObjectToPath("Top/Copy", exported, error); },
         true},
        {"update of a rule from its own document",
         [&] { return impexp_->updateObjectOnImport(rule, "Rule", "RU-FILED", exported, top, error, nullptr); },
         true},
        {"export of a profile job whose table rule names no rule",
         [&] { return impexp_->exportObject(nameless, "ProfileJob", "PJ-NAMELESS", document, error, nullptr); }, true},
        {"export of an unknown type",
         [&] { return impexp_->exportObject(1, "Spreadsheet", e, document, error, nullptr); }, false},
        {"export of a missing rule", [&] { return impexp_->exportObject(98765, "Rule", e, document, error, nullptr); },
         false},
        {"export of the missing rule again", [&] { return impexp_->exportObject(98765, "Rule", e, document, error, nullptr); },
         false},
        {"export by path of an unknown type",
         [&] { return impexp_->exportObjectByPath("Top/Filed", "Spreadsheet", document, error); }, false},
        {"export by path of a missing folder",
         [&] { return impexp_->exportObjectByPath("Nowhere/Filed", "Rule", document, error); }, false},
        {"export by path of a missing object",
         [&] { return impexp_->exportObjectByPath("Top/Gone", "Rule", document, error); }, false},
        {"import of a CSV text", [&] { return impexp_->importObject(csv, 0, error); }, false},
        {"import of a broken document", [&] { return impexp_->importObject(broken, 0, error); }, false},
        {"import of no document", [&] { return impexp_->importObject(e, 0, error); }, false},
        {"import of a CSV text to a path", [&] { return impexp_->importObjectToPath("Top/New", csv, error); }, false},
        {"import to a taken path", [&] { return impexp_->importObjectToPath("Top/Filed", exported, error); }, false},
        {"import to a missing folder", [&] { return impexp_->importObjectToPath("Nowhere/New", exported, error); },
         false},
        {"update from a broken document",
         [&] { return impexp_->updateObjectOnImport(rule, "Rule", e, broken, top, error, nullptr); }, false},
        {"update of a missing target",
         [&] { return impexp_->updateObjectOnImport(98765, "Rule", e, exported, top, error, nullptr); }, false},
        {"update of another type than the document's",
         [&] { return impexp_->updateObjectOnImport(rule, "Task", e, exported, top, error, nullptr); }, false},
        {"delete by path of an unknown type",
         [&] { return impexp_->deleteObjectByPath("Top/Filed", "Spreadsheet", error); }, false},
        {"delete by path of a missing object", [&] { return impexp_->deleteObjectByPath("Top/Gone", "Rule", error); },
         false},
        // The folder service.
        {"the id of a folder path", [&] { return folders_->getIdFromPath("top", &id); }, true},
        {"the id of a path that names no folder", [&] { return folders_->getIdFromPath("Nowhere", &id); }, false},
        {"the path of a filed rule", [&] { return folders_->getObjectPath(rule, "Rule", &path); }, true},
        {"the path of a missing rule", [&] { return folders_->getObjectPath(98765, "Rule", &path); }, false},
        {"resolve a path in a missing folder",
         [&] {
             int folder = -1, object = -1;
             KvbString name, uuid;
             return folders_->resolveObjectPath("Nowhere/Filed", "Rule", &folder, &object, &name, &uuid, &error);
         },
         false},
        {"resolve a path of an unknown type",
         [&] {
             int folder = -1, object = -1;
             KvbString name, uuid;
             return folders_->resolveObjectPath("Top/Filed", "Spreadsheet", &folder, &object, &name, &uuid, &error);
         },
         false},
        {"rename a folder to an empty name", [&] { return folders_->renameFolder(top, ""); }, false},
        {"delete the root folder", [&] { return folders_->deleteFolder(0); }, false},
        // The data access objects.
        {"end a level never begun", [&] { return common_->endTransaction(true); }, false},
        {"a rule after that", [&] { return addRule("After", "RU-AFTER", 0) > 0; }, true},
        {"a rule of a name taken", [&] { return addRule("Filed", "RU-AGAIN", 0) > 0; }, false},
        {"list the objects of an unknown type",
         [&] {
             Owned<ReposDataAccessCursor> rows(meta_->getItemsOfType(0, "Spreadsheet"));
             return rows != nullptr;
         },
         false},
        {"find a rule by name",
         [&] {
             Owned<ReposDataAccessCursor> rows(common_->findRule(0, "Filed", e));
             return rows != nullptr;
         },
         true},
        {"a frequency value without a load", [&] { return profile_->addFrequencyValue(1, "v", "m", 3); }, false},
        {"a run value of no column", [&] { return ncoa_->setRunValue(999, KvbDatavar(1)); }, false},
        {"delete a task that does not exist", [&] { return monitor_->deleteTask(98765); }, true},
        // Look-ups that find nothing on the way to a success.
        {"a rule not linked to a category is a plain no",
         [&] { return !common_->globalCategoryRuleExists(category, rule + 1000); }, true},
        {"link a rule to a category", [&] { return common_->addGlobalCategoryRule(category, rule + 1000); }, true},
        {"a new source of a profile job",
         [&] { return (jobSource = profile_->addProfileJobDSN(job, "src", "DSN=s", "")) > 0; }, true},
        {"a new table of a profile job",
         [&] {
             return profile_->addProfileJobTable(job, jobSource, "", "dbo", "ORDERS", "", "", "", 0, "", "", "", 0, 0, 0,
                                                 "", 0, 0, "") > 0;
         },
         true},
        {"a new redundancy configuration of a profile job",
         [&] { return profile_->addProfileJobRDAConfig(job, "cfg", "", "Name", "85", "en") > 0; }, true},
        {"a new rule of a profile table", [&] { return profile_->addProfileJobTableRule(job, 1, 2, "r", 0, 0, "") > 0; },
         true},
        {"a new alert of a profile job",
         [&] { return profile_->addProfileJobAlert(job, "src", "", "", "T", "F", "", "", "r", "", "A", "u") > 0; },
         true},
        {"a new alert property", [&] { return profile_->setProfileJobAlertProperty(job, 1, "color", "red"); }, true},
        {"a new match-code definition", [&] { return profile_->addMatchCodeDefinition("Name", "85", "en", &id); },
         true},
        {"a new field of a redundancy configuration",
         [&] { return profile_->addProfileJobRDAConfigField(job, 1, "src", "", "dbo", "ORDERS", "ZIP", "O"); }, true},
        {"a configuration field not there is a plain no",
         [&] { return !profile_->profileJobRDAConfigFieldExists(job, "src", "", "dbo", "ORDERS", "CITY"); }, true},
        {"a source of a profile job not there is a plain no",
         [&] { return !profile_->getProfileJobDSNId(job, "nowhere", &id); }, true},
        {"a new chart of a profile job",
         [&] { return profile_->addProfileJobChart(job, "src", "", "", "T", "F", "", "", "") > 0; }, true},
        {"delete the runs of a report", [&] { return profile_->deleteReportJobs(-1, -1, report, false); }, true},
        // Failures of the data access objects that had no record.
        {"copy a PAF that does not exist", [&] { return ncoa_->copyPAF(98765, &id); }, false},
        {"a project table its backend refuses",
         [&] {
             return exploreThroughFault(FaultOp::ParamExec,
                                        [&](ExplorerRepositoryDataAccess* x) { return x->addProjectTable(project, 7); });
         },
         false},
        {"a project index without an id",
         [&] {
             return exploreThroughFault(FaultOp::GetNextId, [&](ExplorerRepositoryDataAccess* x) {
                 return x->addIndex(project, 3, "ix", "a", &id);
             });
         },
         false},
        {"a project connection the database refuses",
         [&] {
             refuseInsertsOf("MDBCON", "CON_DBNM", "refused");
             return explorer_->addConnection("refused", "DSN=x", "R", &id);
         },
         false},
    };
    // Warnings are written too, so that a success is seen to warn of nothing.
    ConfigScope warnings(true);
    warnings.set("LOG/LEVEL", KvbString("4"));
    kvlogReloadLevels();
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> logged, warned;
        bool ok = false;
        error = KvbString("");
        {
            KvlogCaptureScope capture;
            ok = c.run();
            logged = errorRecords(capture);
            warned = warningRecords(capture);
        }
        EXPECT_EQ(ok, c.succeeds) << error.str();
        EXPECT_EQ(logged.size(), c.succeeds ? 0u : 1u) << ::testing::PrintToString(logged);
        if (c.succeeds) {
            EXPECT_EQ(warned, std::vector<std::string>{}) << "a success warns of nothing";
        }
    }
}

// A failure carries whether it has its record, not a note of the thread
// matched by its text: the same failure asked for again is a new failure of
// a new call, with a record of its own, on every layer.
TEST_P(RecordsTest, TheSameFailureTwiceIsTwoRecords) {
    int top = -1;
    ASSERT_TRUE(folders_->createFolder(0, "Top", &top)) << folders_->getErrorMessage().str();
    const int rule = addRule("Filed", "RU-FILED", top);
    ASSERT_GT(rule, 0) << errorTextOf(common_.get());
    KvbString exported, document, error, path;
    ASSERT_TRUE(impexp_->exportObject(rule, "Rule", "RU-FILED", exported, error, nullptr)) << error.str();
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("twice_" + std::string(GetParam().name));
    std::filesystem::create_directories(dir);
    Owned<RepositoryAdmin> admin(createRepositoryAdmin(0, (dir / "repos.lst").c_str()));
    ASSERT_NE(admin, nullptr);
    int id = -1;
    const CallCase cases[] = {
        // The folder service: its own refusals and those it meets below.
        {"the parent of a negative folder id", [&] { return folders_->getParentFolder(-1, &id); }, false},
        {"the id of a path that names no folder", [&] { return folders_->getIdFromPath("Nowhere", &id); }, false},
        {"the path of a missing rule", [&] { return folders_->getObjectPath(98765, "Rule", &path); }, false},
        {"rename a folder to an empty name", [&] { return folders_->renameFolder(top, ""); }, false},
        {"delete the root folder", [&] { return folders_->deleteFolder(0); }, false},
        {"resolve a path of an unknown type",
         [&] {
             int folder = -1, object = -1;
             KvbString name, uuid;
             return folders_->resolveObjectPath("Top/Filed", "Spreadsheet", &folder, &object, &name, &uuid, &error);
         },
         false},
        // The data access objects: a refusal of the database, one of the
        // backend and one of the object itself.
        {"a rule of a name taken", [&] { return addRule("Filed", "RU-AGAIN", 0) > 0; }, false},
        {"end a level never begun", [&] { return common_->endTransaction(true); }, false},
        {"list the objects of an unknown type",
         [&] {
             Owned<ReposDataAccessCursor> rows(meta_->getItemsOfType(0, "Spreadsheet"));
             return rows != nullptr;
         },
         false},
        {"copy a PAF that does not exist", [&] { return ncoa_->copyPAF(98765, &id); }, false},
        // Lineage, import and export.
        {"rename a resource that is not stored", [&] { return impact_->renameResource("Table", "nowhere", "x"); },
         false},
        {"export of a missing rule", [&] { return impexp_->exportObject(98765, "Rule", e, document, error, nullptr); },
         false},
        {"import to a taken path", [&] { return impexp_->importObjectToPath("Top/Filed", exported, error); }, false},
        // The administration.
        {"open a file that does not exist",
         [&] {
             Owned<Repository> opened(admin->openFileRepository(KvbString((dir / "missing.db").string()), false));
             return opened != nullptr;
         },
         false},
        {"create a file in a folder that does not exist",
         [&] { return admin->createFileRepository(KvbString((dir / "nowhere" / "new.db").string())); }, false},
    };
    for (const CallCase& c : cases) {
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
            KvlogCaptureScope capture;
            EXPECT_EQ(c.run(), c.succeeds);
            const std::vector<std::string> logged = errorRecords(capture);
            EXPECT_EQ(logged.size(), 1u) << ::testing::PrintToString(logged);
        }
    }
}

// Texts that say what to do: the known type names, the quoted path of a
// folder that does not exist.
TEST_P(RecordsTest, TextsNameTheThingAndWhatToGive) {
    KvbString document, error;
    EXPECT_FALSE(impexp_->exportObject(1, "Spreadsheet", e, document, error, nullptr));
    const std::string known = "Task, Rule, CustomMetric, DataExploration, ProfileJob, Collection, Source, Threshold, "
                              "Dimension";
    EXPECT_EQ(error, kvb_get_message("t", 0, KVB_MODULE_REPOSITORY, 1781, "Spreadsheet", "export", known)) << error.str();
    EXPECT_FALSE(impexp_->deleteObjectByPath("A", "rule", error));
    EXPECT_EQ(error, kvb_get_message("t", 0, KVB_MODULE_REPOSITORY, 1781, "rule", "delete", known)) << error.str();

    const KvbString noFolder = kvb_get_message("t", 0, KVB_MODULE_REPOSITORY, 1782, "No/Where");
    EXPECT_NE(noFolder.str().find("\"No/Where\": no such folder"), std::string::npos) << noFolder.str();
    EXPECT_FALSE(impexp_->exportObjectByPath("No/Where/Rule", "Rule", document, error));
    EXPECT_EQ(error, noFolder) << error.str();
    const int rule = addRule("Exported", "RU-EXP", 0);
    ASSERT_GT(rule, 0) << errorTextOf(common_.get());
    KvbString exported;
    ASSERT_TRUE(impexp_->exportObject(rule, "Rule", "RU-EXP", exported, error, nullptr)) << error.str();
    EXPECT_FALSE(impexp_->importObjectToPath("No/Where/Rule", exported, error));
    EXPECT_EQ(error, noFolder) << error.str();
}

// getErrorMessage tells the object's own last failure: nothing before any,
// the failure's reason after it, and the same reason after a later success
// of the object (and of another object on the same connection).
TEST_P(RecordsTest, GetErrorMessageTellsTheLastFailureOnly) {
    struct Kind {
        const char* name;
        std::function<std::string()> text;
        // A call of the object that fails on purpose, and one that succeeds.
        std::function<bool()> fail;
        std::function<bool()> succeed;
    };
    int id = -1;
    KvbString error;
    const Kind kinds[] = {
        {"metadata", [&] { return errorTextOf(meta_.get()); }, [&] { return meta_->deleteFolder(0, error); },
         [&] { return meta_->createFolder(0, "Made", &id); }},
        {"common", [&] { return errorTextOf(common_.get()); }, [&] { return common_->endTransaction(true); },
         [&] { return addRule("Fine", "RU-FINE", 0) > 0; }},
        {"profile", [&] { return errorTextOf(profile_.get()); }, [&] { return profile_->endPatternDistribution(0); },
         [&] { return profile_->beginTransaction(false, nullptr) && profile_->endTransaction(true); }},
        {"NCOA", [&] { return errorTextOf(ncoa_.get()); }, [&] { return ncoa_->setRunValue(999, KvbDatavar(1)); },
         [&] {
             ncoa_->clearRunValues();
             return true;
         }},
        {"monitor", [&] { return errorTextOf(monitor_.get()); }, [&] { return monitor_->endTransaction(false); },
         [&] { return monitor_->createTask("Ran", "RAN", "ann", 0, e, e, &id); }},
        {"exploration", [&] { return errorTextOf(explorer_.get()); }, [&] { return explorer_->endTransaction(true); },
         [&] { return explorer_->beginTransaction(false, nullptr) && explorer_->endTransaction(false); }},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.text(), "") << "no failure yet";
        ASSERT_FALSE(k.fail());
        const std::string reason = k.text();
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(reason.find("[1584]"), std::string::npos) << reason;
        ASSERT_TRUE(k.succeed()) << k.text();
        EXPECT_EQ(k.text(), reason) << "a success leaves the last failure's reason";
    }
}

// A table-creation document named by the configuration that cannot be used
// (not well-formed, missing, a folder) is one record at an opening of the
// connectivity layer, which reads it, and the opening goes on without it;
// the direct road never reads it.
TEST_P(RecordsTest, AnUnusableCreationDocumentIsOneRecord) {
    if (isPostgres()) return;  // opened by file: the SQLite roads
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                      ("records_" + std::string(GetParam().name));
    std::filesystem::create_directories(dir);
    const std::string broken = (dir / "create_spec.xml").string();
    {
        std::FILE* f = std::fopen(broken.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("<korvantadocument class=\"KvCreateSpec\" version=\"1.0\"><dbtype name=", f);
        std::fclose(f);
    }
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"a document that is not well-formed", broken},
        {"a file that does not exist", (dir / "no_such_spec.xml").string()},
        {"a folder", dir.string()},
    };
    Owned<RepositoryAdmin> admin(createRepositoryAdmin(0, (dir / "repos.lst").c_str()));
    ASSERT_NE(admin, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConfigScope config;
        config.set("REPOS/CREATE_SPEC_PATH", KvbString(c.path));
        KvlogCaptureScope capture;
        Repository* opened = admin->openFileRepository(KvbString(databaseFile()), true);
        EXPECT_NE(opened, nullptr) << admin->getErrorMessage().str();
        if (opened != nullptr) opened->release();
        const std::vector<std::string> records = errorRecords(capture);
        // Every road reads the document at start-up, the direct one too:
        // the open succeeds, with the one record of the document.
        ASSERT_EQ(records.size(), 1u) << ::testing::PrintToString(records);
        EXPECT_NE(records[0].find(std::filesystem::path(c.path).filename().string()), std::string::npos)
            << records[0] << " names the file";
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, RecordsTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
