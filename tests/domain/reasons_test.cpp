// Why an operation failed reaches its caller: writes the database refuses
// carry the database's reason after the operation's own words, operations
// on folders, objects and types that do not exist fail with a reason and
// write nothing, and an object's own refusal is the text its caller reads,
// not an earlier failure's.
#include <functional>
#include <string>
#include <vector>

#include "domain/base_rdaimpl_frame.h"
#include "every_object_fixture.h"

namespace domaintest {
namespace {

// Each test makes calls that must fail and looks at the text the caller reads, and as the case
// needs also at the error records or the table contents.
class ReasonsTest : public EveryObjectTest {
  protected:
    // The database refuses every insert into the table of key with the
    // reason "blocked" until the scope ends.
    class Blocked {
      public:
        // The trigger's name comes from the key, block_RULE for "RULE", and the destructor builds
        // the same name again. Two of these on one key at the same time would collide.
        Blocked(ReasonsTest* self, const char* key) : self_(self), key_(key) {
            const std::string name = std::string("block_") + key;
            if (self_->isPostgres()) {
                // PostgreSQL triggers run a function, so two objects are created here, the
                // function first because the trigger refers to it.
                self_->exec("CREATE FUNCTION " + name +
                            "() RETURNS trigger AS $f$ BEGIN RAISE EXCEPTION 'blocked'; END $f$ LANGUAGE plpgsql");
                self_->exec("CREATE TRIGGER " + name + " BEFORE INSERT ON " + self_->table(key).str() +
                            " FOR EACH ROW EXECUTE FUNCTION " + name + "()");
            } else {
                // SQLite takes the body inside the trigger. RAISE(ABORT) fails the insert with the
                // given text and undoes what that statement had changed.
                self_->exec("CREATE TRIGGER " + name + " BEFORE INSERT ON " + self_->table(key).str() +
                            " BEGIN SELECT RAISE(ABORT, 'blocked'); END");
            }
        }
        // Inserts into the table work again after this, so the following cases are not affected.
        ~Blocked() {
            const std::string name = std::string("block_") + key_;
            if (self_->isPostgres()) {
                // The trigger goes first: PostgreSQL refuses to drop a function that a trigger
                // still depends on.
                self_->exec("DROP TRIGGER " + name + " ON " + self_->table(key_).str());
                self_->exec("DROP FUNCTION " + name + "()");
            } else {
                self_->exec("DROP TRIGGER " + name);
            }
        }

      private:
        // Neither pointer is owned. The key is not copied either, so the text passed in must live
        // as long as this object; the callers give string literals.
        ReasonsTest* self_;
        const char* key_;
    };

    // The folder sits directly under the root, folder 0. If the create is refused the test is
    // marked failed but goes on.
    int makeFolder() {
        int id = -1;
        EXPECT_TRUE(meta_->createFolder(0, "Kept", &id)) << errorTextOf(meta_.get());
        return id;
    }

};

const KvbString e("");

// Tells the loop how many error records a refused call may leave: none for Quiet, one for the
// other two, where Database also has the record's text checked.
enum class Logged { Once, Quiet, Database };

// Fills in the arguments the cases don't vary. The result is the new rule's id, and the callers
// take anything above 0 as success.
int addRule(CommonRepositoryDataAccess* common, const char* name, const char* uuid, int folder = 0) {
    return common->addRule(name, "SET", "A > 1", e, e, "ann", uuid, folder, e, e);
}

// Each write the database refuses fails with a text that holds the
// operation's words (where the object has words of its own) and the
// database's reason, not only the general text.
TEST_P(ReasonsTest, RefusedWritesCarryTheDatabasesReason) {
    // The rule is exported and then deleted, so the document is left while the name is free again.
    // The import case then has to insert a RULE row and runs into the trigger.
    const int rule = addRule(common_.get(), "Exported", "RU-EXP");
    ASSERT_GT(rule, 0);
    KvbString document, error;
    ASSERT_TRUE(impexp_->exportObject(rule, "Rule", "RU-EXP", document, error, nullptr)) << error.str();
    ASSERT_TRUE(common_->deleteRule(rule));

    struct Case {
        const char* what;
        // Names the table whose inserts are blocked while run executes, so it has to be the one
        // the operation writes to.
        const char* tableKey;
        const char* words;  // what the text starts with; null: the reason alone
        // Runs the write; the failure text, or "(succeeded)".
        std::function<std::string()> run;
    };
    // The closures refer to the locals above and to the fixture's objects, and they run only in
    // the loop below. Each turns its own kind of result, an id, a bool or a pointer, into one
    // text, so the loop can treat them alike.
    const Case cases[] = {
        {"a rule", "RULE", nullptr,
         [&] { return addRule(common_.get(), "R", "RU-1") > 0 ? "(succeeded)" : errorTextOf(common_.get()); }},
        {"a profile job", "JSETUP", nullptr,
         [&] {
             return profile_->addProfileJob("J", e, "JOB-1", 45000.0, 45000.0, "ann", "ann", 0) > 0
                        ? "(succeeded)"
                        : errorTextOf(profile_.get());
         }},
        {"a profile global metric", "JGMET", nullptr,
         [&] {
             return profile_->addProfileJobGlobalMetric(1, "rows", "10") ? "(succeeded)" : errorTextOf(profile_.get());
         }},
        {"an NCOA list owner", "NCOALO", nullptr,
         [&] {
             // One value serves all the text arguments, since the insert is refused whatever they
             // hold.
             const KvbString s("x");
             int id = -1;
             return ncoa_->addListOwner(s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, 1, s, s, KvbDate(45000.0), &id)
                        ? "(succeeded)"
                        : errorTextOf(ncoa_.get());
         }},
        {"a lineage resource", "IMPRCS", "createResource: the resource could not be stored",
         [&] {
             KvResource* r = impact_->createResource("orders", "Table", "db/orders");
             // An object that was created after all is given back here, because only the null
             // check matters afterwards.
             if (r != nullptr) r->release();
             return r != nullptr ? "(succeeded)" : impact_->getErrorMessage().str();
         }},
        {"a folder through the folder manager", "FOLDER", nullptr,
         [&] {
             int id = -1;
             return folders_->createFolder(0, "Weekly", &id) ? "(succeeded)" : folders_->getErrorMessage().str();
         }},
        {"an imported rule", "RULE", "Unable to create rule object \"Exported\" during import.",
         [&] {
             // Import reports its reason through the output argument, so the text comes from there
             // and not from the object's last error.
             KvbString text;
             return impexp_->importObject(document, 0, text) ? "(succeeded)" : text.str();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        std::vector<std::string> logged;
        {
            // The trigger is created before the capture starts. Locals are destroyed in reverse
            // order, so it is also dropped after the capture ends, and neither step can add
            // records to the list.
            Blocked blocked(this, c.tableKey);
            KvlogCaptureScope capture;
            text = c.run();
            // Copied out while the capture is still open, as the checks run after both scopes have
            // closed.
            logged = errorRecords(capture);
        }
        EXPECT_NE(text.find("blocked"), std::string::npos) << text;
        // One failure, one record: the connection's, with the database's reason.
        ASSERT_EQ(logged.size(), 1u) << ::testing::PrintToString(logged);
        // rfind with position 0 tries only the start of the text, so a result of 0 means "begins
        // with".
        EXPECT_EQ(logged[0].rfind("KV.Repos.ReposAdmin.RDA: ", 0), 0u) << logged[0];
        EXPECT_NE(logged[0].find("blocked"), std::string::npos) << logged[0];
        // Without words of its own the operation passes on the reason alone, so there is no
        // beginning to check.
        if (c.words != nullptr) {
            EXPECT_EQ(text.rfind(c.words, 0), 0u) << text;
        }
    }
}

// Folders, objects and types that do not exist: each operation fails with a
// reason and leaves every table as it was. Folder 0 always exists, and a
// delete of a missing folder stays a success.
TEST_P(ReasonsTest, OperationsOnWhatDoesNotExistFailAndWriteNothing) {
    // A real folder and a real rule are set up so that each case below has just one wrong thing,
    // and the reason can only be about that.
    const int folder = makeFolder();
    const int rule = addRule(common_.get(), "Filed", "RU-F", folder);
    ASSERT_GT(rule, 0);
    const KvbString s("x");
    int owner = -1;
    ASSERT_TRUE(ncoa_->addListOwner(s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, 1, s, s, KvbDate(45000.0), &owner));
    const KvbString other("y");
    // All values differ from those stored for the owner, so an update that did write something
    // would show in the trace.
    auto updateOwner = [&](int id) {
        return ncoa_->updateListOwner(id, other, other, other, other, other, other, other, other, other, other,
                                      other, other, other, other, other, 0, other, other, KvbDate(45001.0));
    };
    const char* const traced[] = {"FOLDER", "RULE", "OBJLCK", "NCOALO"};
    // Joins the traces of the four tables into one list in a fixed order, so a single comparison
    // covers them all.
    auto trace = [&] {
        std::vector<std::string> all;
        for (const char* key : traced) {
            const std::vector<std::string> rows = writeTrace(key);
            all.insert(all.end(), rows.begin(), rows.end());
        }
        return all;
    };

    // The argument is worked out before the body runs, so getErrorMessage is read after the
    // operation has finished.
    auto managerText = [&](bool ok) { return ok ? std::string("(succeeded)") : folders_->getErrorMessage().str(); };
    struct Case {
        const char* what;
        const char* reason;  // a part of the failure text
        // Runs the operation; the failure text, or "(succeeded)".
        std::function<std::string()> run;
    };
    // 98765 stands for a folder or owner that isn't there and 4242 for an object that isn't there.
    // The move to folder 0 is tried as well: that target always exists, so the missing object has
    // to be noticed by itself.
    const Case cases[] = {
        {"move an object into a missing folder", "no such folder",
         [&] { return managerText(folders_->moveObjectToFolder(rule, "Rule", 98765)); }},
        {"move a missing object", "No Rule object with id 4242",
         [&] { return managerText(folders_->moveObjectToFolder(4242, "Rule", folder)); }},
        {"move a missing object to the root", "No Rule object with id 4242",
         [&] { return managerText(folders_->moveObjectToFolder(4242, "Rule", 0)); }},
        {"rename a missing folder", "no such folder",
         [&] { return managerText(folders_->renameFolder(98765, "New")); }},
        {"move a missing folder", "no such folder",
         [&] { return meta_->moveFolder(98765, folder) ? "(succeeded)" : errorTextOf(meta_.get()); }},
        {"move a folder under a missing one", "no such folder",
         [&] { return meta_->moveFolder(folder, 98765) ? "(succeeded)" : errorTextOf(meta_.get()); }},
        {"lock under an unknown type", "\"Folder\" is no object type",
         [&] { return meta_->lockObject(rule, "Folder", "ann", "RU-F") ? "(succeeded)" : errorTextOf(meta_.get()); }},
        {"lock under an empty type", "without an object type",
         [&] { return meta_->lockObject(rule, "", "ann", "RU-F") ? "(succeeded)" : errorTextOf(meta_.get()); }},
        {"lock under a null type", "without an object type",
         [&] { return meta_->lockObject(rule, KvbString(), "ann", "RU-F") ? "(succeeded)" : errorTextOf(meta_.get()); }},
        {"update a missing list owner", "No list owner with id 98765",
         [&] { return updateOwner(98765) ? "(succeeded)" : errorTextOf(ncoa_.get()); }},
    };
    // Taken once, after the set-up writes. Every case is compared with this same state, so a stray
    // write would fail its own case and the later ones too.
    const std::vector<std::string> before = trace();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = c.run();
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_EQ(trace(), before) << "nothing is written";
    }

    KvbString error;
    EXPECT_TRUE(meta_->deleteFolder(98765, error)) << error.str();
    EXPECT_TRUE(folders_->deleteFolder(98765));
    // What exists still moves, renames, locks and updates.
    EXPECT_TRUE(folders_->moveObjectToFolder(rule, "Rule", 0)) << folders_->getErrorMessage().str();
    // Moves the rule back from the root, so both directions are real changes and not a move to
    // where it already is.
    EXPECT_TRUE(folders_->moveObjectToFolder(rule, "Rule", folder)) << folders_->getErrorMessage().str();
    EXPECT_TRUE(folders_->renameFolder(folder, "Renamed")) << folders_->getErrorMessage().str();
    // The same rule was refused under the type "Folder" above, so the type alone decided that
    // refusal.
    EXPECT_TRUE(meta_->lockObject(rule, "Rule", "ann", "RU-F")) << errorTextOf(meta_.get());
    EXPECT_TRUE(updateOwner(owner)) << errorTextOf(ncoa_.get());
}

// A refusal of the object's own is this call's reason: after an unrelated
// failure left its text, getErrorMessage gives the refusal's words, never
// the earlier text; the refusal has one level-5 record (none for the quiet
// ones); and the object keeps its reason while another object's call
// succeeds on the same connection.
TEST_P(ReasonsTest, RefusalsReplaceAnEarlierFailuresText) {
    // The name "Taken" is used for a rule, a field, a custom metric and a dimension, so each
    // duplicate case below finds its own kind already there.
    const int rule = addRule(common_.get(), "Taken", "RU-T");
    ASSERT_GT(rule, 0);
    ASSERT_TRUE(common_->addField("Taken", "d"));
    ASSERT_GT(common_->addCustomMetric("Taken", e, "1", e), 0);
    int id = -1;
    ASSERT_TRUE(monitor_->createDimension("Taken", "d", "ann", "DIM-T", 0, &id))
        << errorTextOf(monitor_.get());
    // The code RAN serves two cases: a second task with the same code, and the delete of a task
    // that has an execution.
    int task = -1;
    ASSERT_TRUE(monitor_->createTask("Ran", "RAN", "ann", 0, e, e, &task))
        << errorTextOf(monitor_.get());
    // This execution row is what makes the task count as run. Its id 1 is also the execution that
    // the property case names.
    exec("INSERT INTO " + table("EXEC").str() +
             " (EX_ID, JB_ID, EX_DATE, EX_NROWS, GRP_ID) VALUES (?,?,?,?,?)",
         {KvbDatavar(1), KvbDatavar(task), KvbDatavar(45000.0), KvbDatavar(10), KvbDatavar(1)});
    // A folder whose parent has no row, and two folders that are each
    // other's parent.
    insertFolderRow(801, KvbDatavar(777), "Orphan", "orphan");
    // From 802 the way up goes to 803 and back to 802 and never reaches folder 0, so the walk has
    // to notice the repeat to end.
    insertFolderRow(802, KvbDatavar(803), "Ring A", "ring a");
    insertFolderRow(803, KvbDatavar(802), "Ring B", "ring b");
    // Stored here so that adding the same identity and type again is refused later.
    ASSERT_TRUE(meta_->addResource("orders", "db/orders", "Table", &id)) << errorTextOf(meta_.get());
    insertObject("Rule", 901, "", KvbDatavar(0), "RU-901");  // a rule without a name
    // getObjectPath is called through the implementation class, so the metadata object is cast to
    // it; the cast gives null for another class, hence the check that follows.
    auto* base = dynamic_cast<BaseRDAImpl*>(meta_.get());
    ASSERT_NE(base, nullptr);

    // The expected text comes from the message catalogue by number, so a changed wording there
    // doesn't break the test. The value is passed on only when there is one, as for "green".
    auto monitorMsg = [](int number, const char* value = nullptr) {
        return (value != nullptr ? kvb_get_message("test", 0, "Monitor Repository", number, value)
                                 : kvb_get_message("test", 0, "Monitor Repository", number))
            .str();
    };
    auto adminMsg = [](int number) {
        return kvb_get_message("test", 0, "Monitor Admin", number).str();
    };
    // The text is read once the call has returned; reread reads it again.
    std::function<std::string()> reread;
    // The call is an argument here and has therefore finished before the error text is read.
    // reread keeps a plain pointer to the object, which must still exist when the loop uses it;
    // the fixture's objects do.
    auto failed = [&reread](bool ok, auto* access) {
        reread = [access] { return errorTextOf(access); };
        return ok ? std::string("(succeeded)") : errorTextOf(access);
    };
    // A refused read returns a null cursor. One that comes back after all belongs to the caller
    // and is released here.
    auto noCursor = [&reread](ReposDataAccessCursor* cursor, auto* access) {
        reread = [access] { return errorTextOf(access); };
        if (cursor == nullptr) return errorTextOf(access);
        cursor->release();
        return std::string("(succeeded)");
    };
    // Outputs shared by the cases. Their contents are not compared, because the text is read from
    // the object itself.
    KvbString error, path, name;
    struct Case {
        const char* what;
        std::string words;  // a part of the failure text
        // Runs the refused call; its object's failure text, or "(succeeded)".
        std::function<std::string()> run;
        // Once: one level-5 record. Quiet: the path of an object, which no
        // public interface offers: none. Database: a statement the database
        // failed: one record, the connection's, with the database's reason
        // (the object that ran it keeps the reason without a second one).
        Logged logged = Logged::Once;
    };
    // The cases run in this order on the same objects, so one that opens a load or batch must not
    // leave it open: others expect that none is.
    const Case cases[] = {
        {"delete the root folder", "Root level folder cannot be deleted",
         [&] { return failed(meta_->deleteFolder(0, error), meta_.get()); }},
        {"delete a folder of a negative id", "Folder id -3 is not valid",
         [&] { return failed(meta_->deleteFolder(-3, error), meta_.get()); }},
        {"list the objects of an unknown type", "Unable to find type: Nope",
         [&] { return noCursor(meta_->getItemsOfType(0, "Nope"), meta_.get()); }},
        {"read an object of an unknown type", "Unable to find type: Nope",
         [&] { return noCursor(meta_->getItem(rule, "Nope", error), meta_.get()); }},
        {"the folder of an object of an unknown type", "unknown type: Nope",
         [&] { return failed(meta_->getFolderOfItem("Nope", rule, &id), meta_.get()); }},
        {"move an object of an unknown type", "Unable to find type: Nope",
         [&] { return failed(meta_->moveItemToFolder(rule, "Nope", 0, error), meta_.get()); }},
        {"move an object to a negative folder id", "Folder id -2 is not valid",
         [&] { return failed(meta_->moveItemToFolder(rule, "Rule", -2, error), meta_.get()); }},
        {"remove events before nothing", "neither date or id",
         [&] { return failed(meta_->removeRepositoryEvents(0, 0.0, error), meta_.get()); }},
        {"the id of a path that names no folder",
         "Unable to find folder/object by path: \"Gone/Away\"",
         [&] { return failed(meta_->getFolderIdFromPath("Gone/Away", &id, error), meta_.get()); }},
        {"the path of a folder whose parent is missing", msg(1167).str(),
         [&] { return failed(meta_->getFolderPath(801, path, name, error), meta_.get()); }},
        {"the path of a folder in a ring", msg(1257).str(),
         [&] { return failed(meta_->getFolderPath(802, path, name, error), meta_.get()); }},
        {"a rule of a name taken", adminMsg(1385),
         [&] { return failed(addRule(common_.get(), "Taken", "RU-T2") > 0, common_.get()); }},
        {"a field of a name taken", adminMsg(924),
         [&] { return failed(common_->addField("Taken", "again"), common_.get()); }},
        {"a custom metric of a name taken", adminMsg(1356),
         [&] { return failed(common_->addCustomMetric("Taken", e, "2", e) > 0, common_.get()); }},
        {"a dimension of a name taken", monitorMsg(1211),
         [&] {
             int other = -1;
             return failed(monitor_->createDimension("Taken", "d", "ann", "DIM-T2", 0, &other),
                           monitor_.get());
         }},
        {"a task of a code taken", monitorMsg(1085),
         [&] {
             int other = -1;
             return failed(monitor_->createTask("Again", "RAN", "ann", 0, e, e, &other),
                           monitor_.get());
         }},
        {"delete a task that ran", monitorMsg(1088),
         [&] { return failed(monitor_->deleteTask(task), monitor_.get()); }},
        {"a property of an unlisted value", monitorMsg(1663, "green"),
         [&] {
             // Execution 1 exists, so the refusal is about the value, and the expected message
             // names "green".
             return failed(monitor_->setExecutionProperty(1, rule, "colour", "green", false),
                           monitor_.get());
         }},
        {"fields without a job, source or table", "Must specify a job id, dsn id, or table id",
         [&] { return noCursor(profile_->getFields(-1, -1, -1, 0), profile_.get()); }},
        {"a match code of a sensitivity that is no number",
         "Match code sensitivity is not an integer: '8x'",
         [&] {
             // "8x" starts with a digit on purpose: a conversion that stopped at the first wrong
             // character would take it as 8.
             return failed(profile_->addMatchCodeDefinition("MC", "8x", "en", &id), profile_.get());
         }},
        {"look up a match code by a sensitivity that is no number",
         "Match code sensitivity is not an integer: 'x'",
         [&] {
             // The lookup has to apply the same check as the add and must not simply find nothing.
             return noCursor(profile_->getMatchCodeDefinitionByName("MC", "x", "en"),
                             profile_.get());
         }},
        {"an analysis configuration of a missing match code", msg(1211).str(),
         [&] { return failed(profile_->addRDAConfig(1, "Cfg", "d", 98765, &id), profile_.get()); }},
        {"report jobs of neither a report nor a job",
         "Must have a report job id or a profile configuration id.",
         [&] { return noCursor(profile_->getReportJobs(-1, -1), profile_.get()); }},
        {"delete report jobs of a reversed range", "the job range 5 to 2 is empty",
         [&] { return failed(profile_->deleteReportJobs(5, 2, 1, false), profile_.get()); }},
        {"a frequency value without a load", "No frequency distribution load is open",
         [&] { return failed(profile_->addFrequencyValue(1, "v", "m", 3), profile_.get()); }},
        {"end a pattern load never begun", "No pattern distribution load is open",
         [&] { return failed(profile_->endPatternDistribution(0), profile_.get()); }},
        {"a rule log entry without a batch", "No business rule log batch is open",
         [&] {
             // No batch has been begun up to this point, so the entry has nowhere to go.
             return failed(profile_->addBusinessRuleLogEntry(1, 1, 1, 1, 1, "d"), profile_.get());
         }},
        {"end a rule log batch never begun", "No business rule log batch is open",
         [&] { return failed(profile_->endBusinessRuleLog(), profile_.get()); }},
        {"a run value of no column", "Couldn't find column [999]",
         [&] { return failed(ncoa_->setRunValue(999, KvbDatavar(1)), ncoa_.get()); }},
        {"a run whose group is no number", "is not an int",
         [&] {
             // Drops values left from other cases, so that column 2 is the only one set.
             ncoa_->clearRunValues();
             // Setting "abc" is accepted at this point and only addRun turns it down. If the
             // setter refused it, the returned text would lack the expected words and the case
             // would fail with a clear hint.
             if (!ncoa_->setRunValue(2, KvbDatavar("abc"))) return std::string("(group not set)");
             return failed(ncoa_->addRun(0, 1, &id), ncoa_.get());
         }},
        {"rename a folder to an empty name", "The new name of folder 801 is empty",
         [&] { return failed(meta_->renameFolder(801, ""), meta_.get()); }},
        {"move a folder under itself", "Folder 801 cannot be moved under itself",
         [&] { return failed(meta_->moveFolder(801, 801), meta_.get()); }},
        {"a resource that exists", "The Table resource \"db/orders\" exists already",
         [&] { return failed(meta_->addResource("orders", "db/orders", "Table", &id), meta_.get()); }},
        {"the path of a folder of a negative id", "Folder id -1 is not valid",
         [&] { return failed(meta_->getFolderPath(-1, path, name, error), meta_.get()); }},
        {"the path of a missing object", "No Rule object with id 4242",
         [&] { return failed(base->getObjectPath(4242, "Rule", path, name, error), meta_.get()); }, Logged::Quiet},
        {"the path of an object without a name", "The Rule object with id 901 has no name",
         [&] { return failed(base->getObjectPath(901, "Rule", path, name, error), meta_.get()); }, Logged::Quiet},
        {"a rule field of an empty name", "The field name is empty",
         [&] { return failed(common_->addRuleField(rule, "", "d"), common_.get()); }},
        {"delete the category definition -1", "Category definition id -1 is not valid",
         [&] { return failed(common_->deleteGlobalCategoryDefinition(-1), common_.get()); }},
        {"the fields of a negative metric id", "Custom metric id -1 is not valid",
         [&] { return noCursor(common_->getCustomMetricFields(-1), common_.get()); }},
        {"the field maps of a negative metric id", "Custom metric id -2 is not valid",
         [&] { return noCursor(common_->getCustomMetricFieldMaps(rule, -2), common_.get()); }},
        {"delete a custom metric", "Custom metrics are never deleted",
         [&] { return failed(common_->deleteCustomMetric(1), common_.get()); }},
        {"find a rule by nothing", "No id, UUID or name to look up",
         [&] { return noCursor(common_->findRule(0, e, e), common_.get()); }},
        {"find a category by nothing", "No id, UUID or name to look up",
         [&] { return noCursor(common_->findGlobalCategory(0, e, e), common_.get()); }},
        {"find a category by a UUID alone", msg(1762).str(),
         [&] { return noCursor(common_->findGlobalCategory(0, e, "GC-UUID"), common_.get()); }},
        {"find a custom metric by nothing", "No id, UUID or name to look up",
         [&] { return noCursor(common_->findCustomMetric(0, e, e), common_.get()); }},
        {"find a task by nothing", "No id, key or name to look up",
         [&] { return noCursor(monitor_->findTask(0, e, e), monitor_.get()); }},
        {"find a dimension by nothing", "No id, key or name to look up",
         [&] { return noCursor(monitor_->findDimension(0, e, e), monitor_.get()); }},
        {"delete the report jobs of report -1", "the report id is -1",
         [&] { return failed(profile_->deleteReportJobs(-1, -1, -1, false), profile_.get()); }},
        {"end a rule log batch whose entry failed", "the batch was rolled back",
         [&] {
             // The trigger lasts until this closure returns. The return value is built before it
             // is dropped, so the error text read is that of the failed end. Its creation falls
             // inside the loop's capture and must not log an error of its own.
             Blocked blocked(this, "PBRLOG");
             // An open batch is needed first, otherwise the entry would be refused for lack of one
             // and never reach the table.
             if (!profile_->beginBusinessRuleLog()) return std::string("(not begun)");
             if (profile_->addBusinessRuleLogEntry(1, 1, 1, 1, 1, "d")) {
                 // Closes the batch if the entry was stored against expectation, so the cases
                 // after this one don't run inside it.
                 profile_->endBusinessRuleLog();
                 return std::string("(the entry was stored)");
             }
             // The failed entry has already ended the batch. The end call must still return false
             // and say that it was rolled back, or the caller would believe its entries were kept.
             return failed(profile_->endBusinessRuleLog(), profile_.get());
         }, Logged::Database},
        {"update a licensee giving nothing",
         "No value of the licensee with id 98765 was given",
         [&] {
             // Null texts, -1 and an empty date all count as not given. No row with this id was
             // set up, yet the reason must be the lack of values.
             const KvbString n;
             return failed(ncoa_->updateLicensee(98765, n, n, n, n, -1, n, n, n, n, n, n, n, KvbDate()),
                           ncoa_.get());
         }},
        {"update a licensee snapshot giving nothing",
         "No value of the licensee snapshot with id 98765 was given",
         [&] {
             // The snapshot takes two dates and two more numbers than the licensee, and these have
             // to be left out as well for the call to count as giving nothing.
             const KvbString n;
             return failed(ncoa_->updatePAFLicensee(98765, n, n, n, n, -1, n, n, n, n, n, n, n,
                                                    KvbDate(), KvbDate(), -1, -1),
                           ncoa_.get());
         }},
        {"update a PAF giving nothing", "No value of the PAF with id 98765 was given",
         [&] {
             const KvbString n;
             // Here, too, -1 is the number that means "not given", next to null texts and an empty
             // date.
             return failed(ncoa_->updatePAF(98765, n, n, n, -1, -1, KvbDate(), -1, n, -1, n),
                           ncoa_.get());
         }},
    };
    // A part of the text that renaming a missing folder leaves behind. No case may have these
    // words in its own reason, or the check for stale text would fail wrongly.
    const std::string earlier = "cannot be renamed";
    // A second object on the same repository, made once for all cases; its successful calls stand
    // for unrelated work between a failure and the reading of its reason.
    Owned<CommonRepositoryDataAccess> other(repo()->createCommonDataAccess());
    ASSERT_NE(other, nullptr);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Plants a fresh failure on the metadata object before each case. Where the case uses
        // another object, this shows that the text isn't shared between objects.
        ASSERT_FALSE(meta_->renameFolder(98765, "Stale"));
        ASSERT_NE(errorTextOf(meta_.get()).find(earlier), std::string::npos)
            << "the earlier failure left its text";
        std::string text;
        std::vector<std::string> logged;
        {
            // Opened only now, so the record of the planted failure is not counted.
            KvlogCaptureScope capture;
            text = c.run();
            logged = errorRecords(capture);
        }
        // The two searches belong together: the new reason has to be there, and the planted one
        // has to be gone and not merely added to.
        EXPECT_NE(text.find(c.words), std::string::npos) << text;
        EXPECT_EQ(text.find(earlier), std::string::npos) << text;
        EXPECT_EQ(logged.size(), c.logged == Logged::Quiet ? 0u : 1u) << ::testing::PrintToString(logged);
        // The size is tested again because a failed EXPECT goes on, and logged[0] must not be read
        // from an empty list.
        if (c.logged == Logged::Database && logged.size() == 1) {
            // The failed entry ended the batch: its one record says so and
            // carries the database's words.
            EXPECT_EQ(logged[0].rfind("KV.Repos.ReposAdmin.BaseRDA: " + msg(1748).str().substr(0, 6), 0), 0u)
                << logged[0];
            EXPECT_NE(logged[0].find("blocked"), std::string::npos) << logged[0];
        }
        // The counter gives a new name each time, "Other 1", "Other 2" and so on, so every round
        // stores a category and doesn't just find an existing one.
        ASSERT_GT(other->addGlobalCategory(KvbString("Other " + std::to_string(++n)), e), 0)
            << errorTextOf(other.get());
        // Asks the case's object once more, after the other object's success, and compares with
        // the text read right after the refusal.
        EXPECT_EQ(reread(), text) << "another object's success leaves this object's reason";
    }
}

// Texts as the roads store them: the SQLite roads keep any bytes (a text
// that is not UTF-8 included) and give them back byte for byte; a
// PostgreSQL repository refuses what it cannot store with the server's
// reason, and writes nothing.
TEST_P(ReasonsTest, TextsAreStoredAsTheRoadsStoreThem) {
    // FF and FE never occur in UTF-8, while C3 BC is a valid pair, so both kinds are in one text.
    // It holds no zero byte, at which this constructor would stop reading.
    const std::string bytes("not \xFF\xFE UTF-8 \x01 \xC3\xBC");
    // Counted beforehand so that the refused insert can be shown to have left no row.
    const int before = count("GCATS");
    const int id = common_->addGlobalCategory("Bytes", KvbString(bytes));
    if (isPostgres()) {
        // The add signals failure with an id that is not above 0.
        EXPECT_LE(id, 0);
        const std::string reason = errorTextOf(common_.get());
        EXPECT_FALSE(reason.empty());
        // 22021 is the standard code for a character that is not in the repertoire, so the refusal
        // is about the bytes and not about some other fault.
        EXPECT_NE(reason.find("22021"), std::string::npos) << reason << ": the server's reason (its SQLSTATE)";
        EXPECT_EQ(count("GCATS"), before);
        return;
    }
    ASSERT_GT(id, 0) << errorTextOf(common_.get());
    // Reads the column with a plain select, so the comparison is with what the table holds.
    // std::string compares all bytes, which also shows a shortened or converted text.
    EXPECT_EQ(rows("SELECT GCDESC FROM " + table("GCATS").str() + " WHERE GC_ID = ?", {KvbDatavar(id)}),
              std::vector<std::string>{bytes});
}

// Runs each of the tests above once for every entry of kRoads, which is why they ask isPostgres
// where the databases differ.
INSTANTIATE_TEST_SUITE_P(Roads, ReasonsTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
