// What every kind answers through the public interface: taken paths, names
// shared between kinds, deletes by path with their events, paths that name
// nothing, and compact documents. Custom metrics and collections are no
// folder-listed types: their paths fail (tests/impexp_rules).
#include "reposadmin/profile_repository_data_access.h"
#include "task_fixture.h"

namespace domaintest {
namespace {

using ExplorerPtr = Owned<ExplorerRepositoryDataAccess>;
using ProfilePtr = Owned<ProfileRepositoryDataAccess>;

// The tests walk the table built by kinds(), so one body covers each kind. An entry tells how to
// make an object, how to read it back and what to expect where kinds differ.
class KindsAcrossTest : public TaskTest {
  protected:
    void SetUp() override {
        TaskTest::SetUp();
        // A fatal failure in the base SetUp does not stop this function by itself, and the lines
        // below need the repository.
        if (HasFatalFailure()) return;
        explorer_.reset(repo()->createExplorerDataAccess());
        profile_.reset(repo()->createProfileDataAccess());
        ASSERT_NE(explorer_, nullptr);
        ASSERT_NE(profile_, nullptr);
        // Folder 1, named "Top", is what the tests mean by "Top/..." in a path and by folder 1
        // when they create objects.
        insertFolderRow(1, KvbDatavar(0), "Top", "top");
    }
    void TearDown() override {
        explorer_.reset();
        profile_.reset();
        // Empty unless a test opened the target's profile access; resetting it then does nothing.
        // All three go before the base class ends.
        secondProfile_.reset();
        TaskTest::TearDown();
    }

    // The data access objects of one repository.
    struct Access {
        // Plain pointers borrowed from the fixture's owning members, so an Access must not be kept
        // beyond them.
        CommonRepositoryDataAccess* common;
        MonitorRepositoryDataAccess* monitor;
        ProfileRepositoryDataAccess* profile;
    };
    Access here() { return {common_.get(), monitor_.get(), profile_.get()}; }
    // Of use only after openTarget(), and its profile pointer is null until the test sets
    // secondProfile_.
    Access there() { return {secondCommon_.get(), secondMonitor_.get(), secondProfile_.get()}; }

    // A kind without rows is one that cannot be imported as new; tests that import skip it, and
    // the delete test looks the object up by id instead.
    struct Kind {
        const char* type;
        const char* nameAttribute;
        // Makes an object of the kind named name in folder; its id.
        std::function<int(const std::string& name, int folder)> create;
        // Its rows by name in the repository of access, ids left out; empty
        // when there is none.
        std::function<std::vector<std::string>(const Access&, const std::string& name)> rows;
        // Deleted changes of the type a delete by path posts: the
        // manager's, or for a source its data access object's.
        std::size_t deletedEvents;
        // Listed by the folder manager, so that a path can be taken.
        bool folderListed;
    };

    // Every kind with a folder path or a monitor table, DataExploration last
    // (no import as new).
    std::vector<Kind> kinds() {
        // The order counts: another test takes entry 0 as Task and entry 1 as Rule. The create
        // functions capture the fixture, so the list must not outlive it.
        std::vector<Kind> k;
        // Each kind puts its own letter before the name to form the UUID, so objects of different
        // kinds with one name still differ in their UUID.
        k.push_back({"Task", "JB_DESC",
                     [this](const std::string& name, int folder) {
                         int id = -1;
                         EXPECT_TRUE(monitor_->createTask(name, "T-" + name, "u", folder, "", "", &id));
                         return id;
                     },
                     [](const Access& a, const std::string& name) {
                         return taskRows(a.common, a.monitor, name.c_str());
                     },
                     1, true});
        k.push_back({"Rule", "RU_DESC",
                     [this](const std::string& name, int folder) {
                         return common_->addRule(name, "T", "e", "", "", "u", "R-" + name, folder, "", "");
                     },
                     [](const Access& a, const std::string& name) {
                         return ruleRows(a.common, name.c_str());
                     },
                     1, true});
        k.push_back({"Source", "ES_NAME",
                     [this](const std::string& name, int folder) {
                         int id = -1;
                         EXPECT_TRUE(monitor_->createSource(name, "S-" + name, "u", folder, &id));
                         return id;
                     },
                     [](const Access& a, const std::string& name) {
                         return pick(a.monitor->findSource(-1, name, ""), {"ES_NAME", "ES_UUID", "ES_DESC"});
                     },
                     1, false});
        k.push_back({"Dimension", "DIM_NAME",
                     [this](const std::string& name, int folder) {
                         int id = -1;
                         EXPECT_TRUE(monitor_->createDimension(name, "d", "u", "D-" + name, folder, &id));
                         return id;
                     },
                     [](const Access& a, const std::string& name) {
                         return pick(a.monitor->findDimension(-1, name, ""), {"DIM_NAME", "DIM_DESC", "UUID"});
                     },
                     0, false});
        k.push_back({"Threshold", "THR_NAME",
                     [this](const std::string& name, int folder) {
                         int id = -1;
                         // One slot is in use. Its bounds are exact in binary, so their texts can
                         // be compared without rounding.
                         const KvbString names[7] = {"n"};
                         const double starts[7] = {0.25};
                         const double ends[7] = {0.75};
                         const int colors[7] = {3};
                         EXPECT_TRUE(monitor_->createThreshold(name, "d", "u", "H-" + name, folder, 1, names, starts,
                                                               ends, colors, &id));
                         return id;
                     },
                     [](const Access& a, const std::string& name) {
                         return pick(a.monitor->findThreshold(-1, name, ""),
                                     {"THR_NAME", "THR_DESC", "UUID", "NAME_0", "START_0", "END_0", "COLOR_0"});
                     },
                     0, false});
        k.push_back({"ProfileJob", "SU_NAME",
                     [this](const std::string& name, int folder) {
                         // A fixed creation time in the past, so that a creation date taken anew
                         // at import would differ between two imports or from the source.
                         const double created = 45000.5;
                         return profile_->addProfileJob(name, "a job", "P-" + name, created, created, "u", "u", folder);
                     },
                     // A job always takes a fresh UUID and is edited now.
                     [](const Access& a, const std::string& name) {
                         return pick(a.profile->findProfileJob(-1, name, ""), {"SU_NAME", "SU_DESC", "SU_CRUSR", "SU_CRDAT"});
                     },
                     1, true});
        // No row reader, because there is no import whose result it could compare. The kind is
        // still listed in folders, so taken paths and deletes apply to it.
        k.push_back({"DataExploration", "PRJ_NM",
                     [this](const std::string& name, int folder) {
                         int id = -1;
                         EXPECT_TRUE(explorer_->createProject(name, "c", "u", 0, folder, &id));
                         return id;
                     },
                     nullptr, 0, true});
        return k;
    }

    // Counts the recorded calls that are object changes, of change type 1, for this very type.
    // Each comparison chain gives 0 or 1, which is added to the total.
    std::size_t deletedOf(const KvresRecordingEventManager& events, const char* type) {
        std::size_t n = 0;
        for (const auto& call : events.calls())
            n += call.kind.str() == "objectChanged" && call.changeType == 1 && call.objectType.str() == type;
        return n;
    }

    ExplorerPtr explorer_;
    ProfilePtr profile_;
    ProfilePtr secondProfile_;
};

TEST_P(KindsAcrossTest, ATakenPathIsRefusedWithItsFolderMatchedIgnoringCase) {
    for (const Kind& k : kinds()) {
        // Kinds not listed by folder cannot show that a path is taken, so there is nothing to
        // refuse. DataExploration stays in: the path is refused before its missing import as new
        // comes into play.
        if (!k.folderListed) continue;
        SCOPED_TRACE(k.type);
        const std::string name = std::string("Taken ") + k.type;
        k.create(name, 1);
        // The folder is stored as "Top". The message must repeat the path as the caller wrote it,
        // here "tOP/Taken Rule" for a rule.
        const std::string path = "tOP/" + name;
        KvbString error;
        // The UUID and the name inside the document are both new, so the path is the only thing
        // that can clash.
        EXPECT_FALSE(manager_->importObjectToPath(
            KvbString(path), KvbString(document(k.type, "FRESH-UUID", {{k.nameAttribute, "in the document"}})), error));
        EXPECT_EQ(error.str(), "An object already exists at the path: " + path);
    }
}

// A name held in the folder by another kind does not block an import.
TEST_P(KindsAcrossTest, AnObjectOfAnotherTypeWithTheSameNameDoesNotBlock) {
    const std::vector<Kind> all = kinds();
    const Kind& rule = all[1];
    const Kind& task = all[0];
    for (const Kind& k : all) {
        if (!k.rows) continue;
        SCOPED_TRACE(k.type);
        const std::string name = std::string("Same ") + k.type;
        // The name is held by a rule, except when rules themselves are tested; then a task holds
        // it.
        const Kind& other = std::string(k.type) == "Rule" ? task : rule;
        other.create(name, 1);
        KvbString error;
        ASSERT_TRUE(manager_->importObjectToPath(
            KvbString("Top/" + name),
            KvbString(document(k.type, (std::string("NEW-") + k.type).c_str(), {{k.nameAttribute, "in the document"}})),
            error))
            << error.str();
        // The document calls the object "in the document", yet it is found under the last part of
        // the path: importing to a path names the object after that path.
        EXPECT_FALSE(k.rows(here(), name).empty());
        // The object that had the name first must not have been replaced or renamed.
        EXPECT_FALSE(other.rows(here(), name).empty());
    }
}

TEST_P(KindsAcrossTest, DeleteByPathRemovesTheObjectAndPostsOnlyTheEventsOfItsKind) {
    // Declared before the scope that installs it, so it is destroyed after the scope has ended.
    KvresRecordingEventManager events;
    KvresEventManagerScope installed(&events);
    for (const Kind& k : kinds()) {
        SCOPED_TRACE(k.type);
        const std::string name = std::string("Gone ") + k.type;
        const int id = k.create(name, 1);
        // Creating the object may post events too; clearing here leaves only those of the delete.
        events.clear();
        KvbString error;
        ASSERT_TRUE(manager_->deleteObjectByPath(KvbString("TOP/" + name), k.type, error)) << error.str();
        // The count is exact: a second event for one delete fails, and so does one for a dimension
        // or threshold, where none is expected.
        EXPECT_EQ(deletedOf(events, k.type), k.deletedEvents);
        // The path names nothing any more.
        KvbString doc;
        EXPECT_FALSE(manager_->exportObjectByPath(KvbString("Top/" + name), k.type, doc, error));
        if (k.rows) {
            EXPECT_TRUE(k.rows(here(), name).empty());
        } else {
            // The exploration has no row reader, so the id kept from its creation shows that the
            // project itself is gone and not just its path.
            EXPECT_TRUE(pick(explorer_->getProject(id), {"PRJ_NM"}).empty());
        }
    }
}

// Export and delete have to give the same message. The error is emptied between them, so the
// second check cannot pass on text left by the first.
TEST_P(KindsAcrossTest, APathThatNamesNothingFailsWithThePath) {
    for (const Kind& k : kinds()) {
        SCOPED_TRACE(k.type);
        KvbString doc, error;
        EXPECT_FALSE(manager_->exportObjectByPath("Top/Nothing here", k.type, doc, error));
        EXPECT_EQ(error.str(), "Unable to find folder/object by path: \"Top/Nothing here\"");
        error = KvbString("");
        EXPECT_FALSE(manager_->deleteObjectByPath("Top/Nothing here", k.type, error));
        EXPECT_EQ(error.str(), "Unable to find folder/object by path: \"Top/Nothing here\"");
    }
}

// Each kind exported with the serialize flag on and off into a repository
// of the next road: both documents give the same rows (the object imported
// from the first is deleted by path before the second comes in).
TEST_P(KindsAcrossTest, TheSerializeFlagOffGivesTheSameImportedRows) {
    openTarget();
    // The target's profile access is opened by this test itself; without it there() would hand a
    // null pointer to the ProfileJob reader.
    secondProfile_.reset(second_->createProfileDataAccess());
    ASSERT_NE(secondProfile_, nullptr);
    for (const Kind& k : kinds()) {
        if (!k.rows) continue;
        SCOPED_TRACE(k.type);
        // Created in folder 0, so the path is the bare name without a folder part, and the target
        // needs no folder of its own.
        const std::string name = std::string("Flagged ") + k.type;
        k.create(name, 0);
        std::vector<std::string> imported[2];
        for (const bool flag : {true, false}) {
            manager_->setSerializeFlag(flag);
            KvbString doc, error;
            ASSERT_TRUE(manager_->exportObjectByPath(KvbString(name), k.type, doc, error)) << error.str();
            ASSERT_TRUE(secondManager_->importObjectToPath(KvbString(name), doc, error)) << error.str();
            // Index 0 holds the rows from the flag switched on, index 1 those from the flag
            // switched off.
            imported[flag ? 0 : 1] = k.rows(there(), name);
            // The name must be free again: a folder-listed kind would refuse the second import as
            // a taken path, and rows left from the first could pass for the second's.
            ASSERT_TRUE(secondManager_->deleteObjectByPath(KvbString(name), k.type, error)) << error.str();
        }
        // Two empty results would be equal as well, so the first is checked to hold something.
        EXPECT_FALSE(imported[0].empty());
        EXPECT_EQ(imported[1], imported[0]);
    }
    // The loop ends with the flag off, so it is switched on again here.
    manager_->setSerializeFlag(true);
}

INSTANTIATE_TEST_SUITE_P(Roads, KindsAcrossTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
