// The folder manager's operations on every road, and its texts.
#include "meta_test_support.h"
#include "reposadmin/repository_folder_manager.h"
#include "services/repeventqueue.h"
#include "services/repfoldermgr.h"
#include "services/repimpact.h"

namespace domaintest {
namespace {

// Managers are handed back through release(), so the pointer needs this deleter in place of
// delete. An ASSERT that leaves a test early still releases the manager.
struct ManagerRelease {
    void operator()(RepositoryFolderManager* m) const { m->release(); }
};
using ManagerPtr = std::unique_ptr<RepositoryFolderManager, ManagerRelease>;

class FolderManagerTest : public DomainTest {};

TEST_P(FolderManagerTest, OperationsAndTexts) {
    ManagerPtr manager(repo()->createFolderManager());
    ASSERT_NE(manager, nullptr);
    // The two rows differ in their folder value: the rule has none, while folder 0, the root,
    // counts as filed. So only object 1 may turn up as loose below.
    insertObject("Rule", 1, "Loose rule", KvbDatavar(KVB_INT));
    insertObject("Task", 2, "Filed task", KvbDatavar(0));

    // Unequal start values: the comparison can hold only if the calls really wrote their results.
    int shared = -1, again = -2;
    ASSERT_TRUE(manager->getOrphanedObjectsFolderId(&shared));
    ASSERT_TRUE(manager->getOrphanedObjectsFolderId(&again));
    EXPECT_EQ(shared, again);

    CursorPtr loose(manager->getItemsNotInFolder());
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(cursorColumn(loose.get(), OBJINFO_NAME), (std::vector<std::string>{"Loose rule"}));

    // Filing the single loose rule empties the list. The manager then answers null, and the checks
    // below tell this from a failure: no error record and an empty message.
    ASSERT_TRUE(manager->moveObjectToFolder(1, "Rule", shared));
    {
        KvlogCaptureScope capture;
        EXPECT_EQ(manager->getItemsNotInFolder(), nullptr) << "none left";
        EXPECT_EQ(capture.sink().records("KV.Repos.ReposAdmin.FolderMgr", KVLOG_ERROR).size(), 0u);
    }
    EXPECT_EQ(manager->getErrorMessage().str(), "");

    KvlogCaptureScope capture;
    EXPECT_FALSE(manager->moveObjectToFolder(1, "Folder", shared));
    EXPECT_EQ(manager->getErrorMessage().str(), "Unable to find type: Folder");
    const auto records = capture.sink().records("KV.Repos.ReposAdmin.FolderMgr", KVLOG_ERROR);
    // A refused move leaves two records in a fixed order: the manager's line with type, id and
    // folder, then the reason, which getErrorMessage returns too.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, "Error moving Folder object with id=1 to folder " + std::to_string(shared));
    EXPECT_EQ(records[1].text, "Unable to find type: Folder");
}

TEST_P(FolderManagerTest, FailuresCopyTheMetadataText) {
    ManagerPtr manager(repo()->createFolderManager());
    ASSERT_NE(manager, nullptr);
    // Without its table the shared folder can be neither found nor made.
    exec("DROP TABLE " + table("FOLDER").str());
    KvlogCaptureScope capture;
    int id = 5;
    EXPECT_FALSE(manager->getOrphanedObjectsFolderId(&id));
    EXPECT_EQ(id, 5);
    KvbString metaText;
    // The cast reaches the metadata object behind the manager, so the two texts are compared
    // directly and no wording is fixed here.
    auto* impl = dynamic_cast<RepositoryFolderManagerImpl*>(manager.get());
    ASSERT_NE(impl, nullptr);
    impl->metadataAccess()->getErrorMessage(metaText);
    EXPECT_EQ(manager->getErrorMessage(), metaText);
    const auto records = capture.sink().records("KV.Repos.ReposAdmin.FolderMgr", KVLOG_ERROR);
    // At least one: the manager's own line must come first, and the number of records after it is
    // left open.
    ASSERT_GE(records.size(), 1u);
    EXPECT_EQ(records[0].text, "Error getting orphaned objects folder id");
}

TEST_P(FolderManagerTest, ServicesHoldAMetadataObjectOfTheirOwn) {
    auto* queue = dynamic_cast<RepositoryEventQueueManagerImpl*>(repo()->createEventQueueManager());
    auto* impact = dynamic_cast<RepositoryImpactAnalysisImpl*>(repo()->createImpactAnalysis());
    ASSERT_NE(queue, nullptr);
    ASSERT_NE(impact, nullptr);
    ASSERT_NE(queue->metadataAccess(), nullptr);
    ASSERT_NE(impact->metadataAccess(), nullptr);
    int id = -1;
    // Made through the queue's own metadata object and counted after both releases, so the row
    // must outlive the object that wrote it.
    EXPECT_TRUE(queue->metadataAccess()->createFolder(0, "Q", &id));
    queue->release();
    impact->release();
    EXPECT_EQ(count("FOLDER", "FLDR_NAM = 'Q'"), 1) << "the repository stays usable";
}

INSTANTIATE_TEST_SUITE_P(Roads, FolderManagerTest, ::testing::ValuesIn(kRoads), roadName);

// There is no metadata object and so no database to vary: a plain TEST that runs once, outside the
// roads.
TEST(FolderManagerWithoutMetadata, EveryOperationFails) {
    RepositoryFolderManagerImpl* manager = new RepositoryFolderManagerImpl(nullptr);
    int id = 3;
    EXPECT_FALSE(manager->getOrphanedObjectsFolderId(&id));
    EXPECT_EQ(manager->getItemsNotInFolder(), nullptr);
    EXPECT_FALSE(manager->moveObjectToFolder(1, "Rule", 0));
    EXPECT_EQ(id, 3);
    manager->release();
}

}  // namespace
}  // namespace domaintest
