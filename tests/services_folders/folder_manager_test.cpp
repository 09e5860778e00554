// The folder manager on every road: its operations over the metadata object,
// their texts, paths, object lookup by path, emptiness and locks.
#include <cmath>
#include <functional>
#include <optional>

#include "folder_services_fixture.h"
#include "kvbase/kvb_message.h"
#include "kvres/kvres.h"
#include "services/folders/repeventqueue.h"
#include "services/folders/repfoldermgr.h"
#include "services/lineage/repimpact.h"

namespace domaintest {
namespace {

using FolderManagerTest = FolderServicesTest;

// Shows a null string as "<null>", so that a comparison can tell it from an empty one.
std::string text(const KvbString& s) { return s.isNull() ? "<null>" : s.str(); }

// Walks one object from no folder into the shared folder and checks what the manager reports on
// the way. The rule is stored with a typed but valueless folder column, the task with folder 0;
// just the rule is listed as loose, so 0 counts as being filed at the root.
TEST_P(FolderManagerTest, OperationsAndTexts) {
    ManagerPtr manager(repo()->createFolderManager());
    ASSERT_NE(manager, nullptr);
    insertObject("Rule", 1, "Loose rule", KvbDatavar(KVB_INT));
    insertObject("Task", 2, "Filed task", KvbDatavar(0));

    // The two start values differ, so the comparison below cannot pass with both outputs left
    // untouched.
    int shared = -1, again = -2;
    ASSERT_TRUE(manager->getOrphanedObjectsFolderId(&shared));
    ASSERT_TRUE(manager->getOrphanedObjectsFolderId(&again));
    EXPECT_EQ(shared, again);

    CursorPtr loose(manager->getItemsNotInFolder());
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(cursorColumn(loose.get(), OBJINFO_NAME), (std::vector<std::string>{"Loose rule"}));

    // This files the one loose object, which sets up the empty listing checked next.
    ASSERT_TRUE(manager->moveObjectToFolder(1, "Rule", shared));
    {
        KvlogCaptureScope capture;
        // An empty result is a null cursor here, not a cursor without rows. Null therefore does
        // not mean failure by itself: the missing error record and the empty error text tell the
        // two apart.
        EXPECT_EQ(manager->getItemsNotInFolder(), nullptr) << "none left";
        EXPECT_EQ(capture.sink().records(kFolderLogger, KVLOG_ERROR).size(), 0u);
    }
    EXPECT_EQ(manager->getErrorMessage().str(), "");

    KvlogCaptureScope capture;
    // "Folder" is not among the types this call can move; folders have moveFolder for that. The
    // refusal comes back as false plus a text, with the manager's own record at level 2.
    EXPECT_FALSE(manager->moveObjectToFolder(1, "Folder", shared));
    EXPECT_EQ(manager->getErrorMessage().str(), "Unable to find type: Folder");
    // The refusal's one level-5 record is the metadata object's; the
    // manager names its operation beside it.
    EXPECT_EQ(errorRecords(capture), std::vector<std::string>{"KV.Repos.ReposAdmin.BaseRDA: Unable to find type: Folder"});
    EXPECT_EQ(recordsOf(capture, kFolderLogger),
              (Records{{2, "Error moving Folder object with id=1 to folder " + std::to_string(shared)}}));
}

// Forces a real storage failure instead of an injected one and checks that the manager hands on
// the metadata object's text word for word.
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
    // The metadata object is reachable through the implementation class but not used here through
    // the interface, hence the cast. Reading its text directly avoids fixing the database's own
    // wording, which may differ between roads.
    auto* impl = dynamic_cast<RepositoryFolderManagerImpl*>(manager.get());
    ASSERT_NE(impl, nullptr);
    impl->metadataAccess()->getErrorMessage(metaText);
    EXPECT_EQ(manager->getErrorMessage(), metaText);
    const auto records = capture.sink().records(kFolderLogger);
    // Further records may follow, so just the first one is pinned: the manager's line naming the
    // operation.
    ASSERT_GE(records.size(), 1u);
    EXPECT_EQ(records[0].text, "Error getting orphaned objects folder id");
}

// Checks that the queue and the impact analysis each come with a metadata object, and that
// releasing the services does not take the repository's connection down with them.
TEST_P(FolderManagerTest, ServicesHoldAMetadataObjectOfTheirOwn) {
    auto* queue = dynamic_cast<RepositoryEventQueueManagerImpl*>(repo()->createEventQueueManager());
    auto* impact = dynamic_cast<RepositoryImpactAnalysisImpl*>(repo()->createImpactAnalysis());
    ASSERT_NE(queue, nullptr);
    ASSERT_NE(impact, nullptr);
    ASSERT_NE(queue->metadataAccess(), nullptr);
    ASSERT_NE(impact->metadataAccess(), nullptr);
    int id = -1;
    // A write through the queue's metadata object shows that it is connected and not merely
    // non-null. The row is counted after both services are released.
    EXPECT_TRUE(queue->metadataAccess()->createFolder(0, "Q", &id));
    queue->release();
    impact->release();
    EXPECT_EQ(count("FOLDER", "FLDR_NAM = 'Q'"), 1) << "the repository stays usable";
}

// One row per delegating operation, in slot order. Each row first fails
// (a chosen backend call, or a refusal of the metadata object), then
// succeeds; the rows share one small tree.
struct DelegateCase {
    // Names the row in the test trace and is also built into the injected failure text, so it has
    // to match the operation named in errorText.
    std::string operation;
    // The call that must fail; true when it reported success.
    std::function<bool()> failingCall;
    // The backend call made to fail; none for a refusal of the metadata object.
    std::optional<FaultOp> fault;
    // Records of the failure, in order.
    Records failureRecords;
    // getErrorMessage afterwards.
    std::string errorText;
    // The call that must succeed, giving what reached the caller as text.
    std::function<std::string()> succeedingCall;
    // Compared with the text from succeedingCall. Those calls give "failed" when the manager
    // returns false, so a wrong return value shows up as a mismatch.
    std::string result;
    // Its level-1 record, empty when it logs none. Built after the call,
    // which may make the id it names.
    std::function<std::string()> successRecord;
};

// Runs the rows in table order over one manager whose backend can be made to fail. Order matters:
// createFolder makes the folder that deleteFolder removes, moveFolder sets the parent that
// getParentFolder expects, and lockObject makes the lock that getLockInfo reads. Moving or
// dropping a row can break later ones.
TEST_P(FolderManagerTest, DelegatingOperationsPassResultsTextsAndFailures) {
    FaultingReposDataAccess faulty(backend());
    ManagerPtr m = managerOver(faulty);
    ASSERT_NE(m, nullptr);
    const int top = makeFolder(m.get(), 0, "Top");
    const int middle = makeFolder(m.get(), top, "Middle");
    const int leaf = makeFolder(m.get(), middle, "Leaf");
    // Rule 7 starts in Top for the item and folder look-ups. Task 8 starts without a folder, so
    // getItemsNotInFolder finds exactly "T8" until the last row files it.
    insertObject("Rule", 7, "R7", KvbDatavar(top), "RU-7");
    insertObject("Task", 8, "T8", KvbDatavar(KVB_INT));
    // This lock must exist before the table runs: isObjectLocked reads it and unlockObject later
    // removes it.
    ASSERT_TRUE(metadata()->lockObject(8, "Task", "zed", "JB-8"));
    // These ids are filled in while the rows run. The lambdas capture them by reference, so a
    // later row sees the id that an earlier one stored.
    int weekly = -1;
    int shared = -1;
    const std::string T = std::to_string(top), M = std::to_string(middle), L = std::to_string(leaf);
    // Takes ownership of the cursor and joins one column with commas. A null cursor gets a text of
    // its own, so it cannot be mistaken for a listing without rows.
    auto cursorText = [](ReposDataAccessCursor* c, int column) {
        CursorPtr owned(c);
        if (!owned) return std::string("<null cursor>");
        std::string out;
        for (const std::string& v : cursorColumn(owned.get(), column)) out += (out.empty() ? "" : ",") + v;
        return out;
    };
    // Putting the operation's name into the text makes a message left over from an earlier row
    // visible as a mismatch.
    auto injected = [](const std::string& op) { return "injected failure in " + op; };
    auto none = [] { return std::string(); };

    const std::vector<DelegateCase> cases = {
        {"getItemsInFolder", [&] { return CursorPtr(m->getItemsInFolder(top)) != nullptr; }, FaultOp::ParamSelect,
         {{2, "Error getting items in folder id=" + T}},
         injected("getItemsInFolder"),
         [&] { return cursorText(m->getItemsInFolder(top), OBJINFO_NAME); }, "R7", none},
        {"getChildFolders", [&] { return CursorPtr(m->getChildFolders(top)) != nullptr; }, FaultOp::ParamSelect,
         {{2, "Error getting child folders in folder id=" + T}},
         injected("getChildFolders"), [&] { return cursorText(m->getChildFolders(top), 1); }, "Middle", none},
        {"getChildFolderByName", [&] { return CursorPtr(m->getChildFolderByName(top, "Middle")) != nullptr; },
         FaultOp::ParamSelect,
         {{2, "Error getting child folder name=\"Middle\" in folder id=" + T}},
         injected("getChildFolderByName"), [&] { return cursorText(m->getChildFolderByName(top, "MIDDLE"), 0); }, M,
         none},
        {"createFolder", [&] { return m->createFolder(top, "Weekly", &weekly); }, FaultOp::ParamSelect,
         {{2, "Error creating folder Weekly"}}, injected("createFolder"),
         [&] {
             // The failing call before this one used the same name. Counting by name and returned
             // id together gives "1" only if the new row exists and its id reached the caller.
             if (!m->createFolder(top, "Weekly", &weekly)) return std::string("failed");
             return std::to_string(count("FOLDER", "FLDR_NAM = 'Weekly' AND FLDR_ID = " + std::to_string(weekly)));
         },
         "1", [&] { return "Created folder Weekly with id=" + std::to_string(weekly); }},
        {"getPathFromId", [&] { return m->getPathFromId(middle, nullptr, nullptr); }, FaultOp::ParamSelect,
         {{2, "Error getting path from id=" + M}}, injected("getPathFromId"),
         [&] {
             // Both outputs are joined to show that the path ends with the folder's own name: for
             // Leaf the path is "Top/Middle/Leaf" and the name "Leaf".
             KvbString path, name;
             if (!m->getPathFromId(leaf, &path, &name)) return std::string("failed");
             return path.str() + "|" + name.str();
         },
         "Top/Middle/Leaf|Leaf", none},
        {"getIdFromPath", [&] { return m->getIdFromPath("Top/Middle", nullptr); }, FaultOp::ParamSelect,
         {{2, "Error getting id from path=Top/Middle"}}, injected("getIdFromPath"),
         [&] {
             // The spelling differs in case from the stored names, and the id of Middle is still
             // expected.
             int id = -1;
             return m->getIdFromPath("top/MIDDLE", &id) ? std::to_string(id) : std::string("failed");
         },
         M, none},
        {"deleteFolder", [&] { return m->deleteFolder(0); }, std::nullopt,
         {{2, "Error deleting folder with id=0"}},
         "Root level folder cannot be deleted",
         [&] {
             // Removes the folder made by the createFolder row. The failure half of this row needs
             // no injected fault, because folder 0 is refused outright.
             if (!m->deleteFolder(weekly)) return std::string("failed");
             return std::to_string(count("FOLDER", "FLDR_NAM = 'Weekly'"));
         },
         "0", [&] { return "Deleted folder with id=" + std::to_string(weekly); }},
        {"renameFolder", [&] { return m->renameFolder(middle, "Centre"); }, FaultOp::ParamExec,
         {{2, "Error renaming folder to Centre with id=" + M}},
         injected("renameFolder"),
         [&] {
             // The rename is read back through the child's path, which turns from
             // "Top/Middle/Leaf" into "Top/Centre/Leaf". From here on later rows must refer to
             // this folder by id, as its old name is gone.
             KvbString path;
             if (!m->renameFolder(middle, "Centre") || !m->getPathFromId(leaf, &path, nullptr))
                 return std::string("failed");
             return path.str();
         },
         "Top/Centre/Leaf", none},
        {"moveFolder", [&] { return m->moveFolder(leaf, top); }, FaultOp::ParamSelect,
         {{2, "Error moving folder to " + T + " with id=" + L}},
         injected("moveFolder"),
         [&] {
             // Leaf leaves the renamed folder and lands directly under Top, so its path loses one
             // step. The next row relies on this new parent.
             KvbString path;
             if (!m->moveFolder(leaf, top) || !m->getPathFromId(leaf, &path, nullptr)) return std::string("failed");
             return path.str();
         },
         "Top/Leaf", [&] { return "Move folder to " + T + " with id=" + L; }},
        {"getParentFolder", [&] { return m->getParentFolder(leaf, nullptr); }, FaultOp::ParamSelect,
         {{2, "Error getting parent folder from folder id=" + L}},
         injected("getParentFolder"),
         [&] {
             int parent = -1;
             return m->getParentFolder(leaf, &parent) ? std::to_string(parent) : std::string("failed");
         },
         T, none},
        {"getFolderOfObject", [&] { return m->getFolderOfObject("Rule", 7, nullptr); }, FaultOp::ParamSelect,
         {{2, "Error getting folder for Rule with id=7"}},
         injected("getFolderOfObject"),
         [&] {
             // Rule 7 has not moved since the setup, so its folder is still Top.
             int folder = -1;
             return m->getFolderOfObject("Rule", 7, &folder) ? std::to_string(folder) : std::string("failed");
         },
         T, none},
        // The folder is missing: its lookup succeeds and its insert fails.
        {"getOrphanedObjectsFolderId", [&] { return m->getOrphanedObjectsFolderId(nullptr); }, FaultOp::ParamExec,
         {{2, "Error getting orphaned objects folder id"}},
         injected("getOrphanedObjectsFolderId"),
         [&] {
             // The name, the parent 0 and the returned id are checked in one count. The result "1"
             // therefore also shows that the failed attempt before it left no second folder.
             if (!m->getOrphanedObjectsFolderId(&shared)) return std::string("failed");
             return std::to_string(count("FOLDER", "FLDR_NAM = 'Shared Data' AND FLDR_PAR = 0 AND FLDR_ID = " +
                                                       std::to_string(shared)));
         },
         "1", none},
        {"getItemsNotInFolder", [&] { return CursorPtr(m->getItemsNotInFolder()) != nullptr; },
         FaultOp::ParamSelect,
         {{1, "No items found that did not exist in a folder."}, {2, "Error listing the items that are in no folder"}},
         injected("getItemsNotInFolder"), [&] { return cursorText(m->getItemsNotInFolder(), OBJINFO_NAME); }, "T8",
         none},
        // Neither logs nor touches the text.
        {"isObjectLocked", [&] { return m->isObjectLocked(8, "Task"); }, FaultOp::ParamSelect, {},
         injected("getItemsNotInFolder"), [&] { return std::to_string(m->isObjectLocked(8, "Task")); }, "1", none},
        {"lockObject", [&] { return m->lockObject(7, "Rule", "ann", "RU-7"); }, FaultOp::ParamExec,
         {{2, "Error locking Rule object with id=7 to user ann"}},
         injected("lockObject"),
         [&] {
             // Reads the lock row straight from the table, so the stored UUID and user are checked
             // and not just the return value. The failed attempt must have left no lock behind.
             if (!m->lockObject(7, "Rule", "ann", "RU-7")) return std::string("failed");
             return rows("SELECT OBJ_UUID, LCK_USR FROM " + table("OBJLCK").str() + " WHERE OBJ_ID = 7").at(0);
         },
         "RU-7|ann", [] { return std::string("Locked Rule object with id=7 to user ann"); }},
        {"unlockObject", [&] { return m->unlockObject(8, "Task"); }, FaultOp::ParamExec,
         {{2, "Error unlocking Task object with id=8"}}, injected("unlockObject"),
         [&] {
             // Task 8 was locked before the table began. The failed unlock must have kept that
             // lock, or this one would be refused as not locked.
             if (!m->unlockObject(8, "Task")) return std::string("failed");
             return std::to_string(count("OBJLCK", "OBJ_ID = 8"));
         },
         "0", [] { return std::string("Unlocked Task object with id=8"); }},
        {"getLockInfo", [&] { return m->getLockInfo(7, "Rule", nullptr, nullptr, nullptr); }, FaultOp::ParamSelect,
         {{2, "Error getting lock information for Rule object with id=7"}},
         injected("getLockInfo"),
         [&] {
             KvbString uuid, user;
             KvbDatavar date;
             if (!m->getLockInfo(7, "Rule", &uuid, &user, &date)) return std::string("failed");
             // The lock was taken a few rows earlier, so its time cannot be matched exactly; a
             // difference below 1.0 is accepted. Otherwise the raw number goes into the result,
             // where the mismatch shows it.
             const bool today = std::abs(date.asDouble() - KvbDate::currentDate().asDouble()) < 1.0;
             return uuid.str() + "|" + user.str() + "|" + (today ? "today" : std::to_string(date.asDouble()));
         },
         "RU-7|ann|today", none},
        {"moveObjectToFolder", [&] { return m->moveObjectToFolder(8, "Folder", middle); }, std::nullopt,
         {{2, "Error moving Folder object with id=8 to folder " + M}},
         "Unable to find type: Folder",
         [&] {
             // The task had no folder so far. Reading its folder back through getFolderOfObject
             // shows that the move was stored.
             int folder = -1;
             if (!m->moveObjectToFolder(8, "Task", middle) || !m->getFolderOfObject("Task", 8, &folder))
                 return std::string("failed");
             return std::to_string(folder);
         },
         M, none},
    };

    for (const DelegateCase& c : cases) {
        SCOPED_TRACE(c.operation);
        {
            KvlogCaptureScope capture;
            // The first matching backend call is made to fail, with this row's text. Rows without
            // a fault count on the metadata object's refusal, and allFired then has nothing
            // outstanding.
            if (c.fault) faulty.failCall(*c.fault, 1, injected(c.operation));
            EXPECT_FALSE(c.failingCall());
            EXPECT_TRUE(faulty.allFired());
            EXPECT_EQ(recordsOf(capture, kFolderLogger), c.failureRecords);
            // The metadata object gave the failure its one level-5 record.
            EXPECT_EQ(errorRecords(capture).size(), 1u);
            // isObjectLocked is the exception in the table: it leaves the text alone, so its row
            // expects the message of the row before it.
            EXPECT_EQ(m->getErrorMessage().str(), c.errorText);
        }
        // A second capture keeps the records of the failure out of the comparison for the success.
        // The same operation has to work right after it failed, with no reset in between.
        KvlogCaptureScope capture;
        EXPECT_EQ(c.succeedingCall(), c.result);
        const std::string success = c.successRecord();
        const Records expected = success.empty() ? Records{} : Records{{1, success}};
        EXPECT_EQ(recordsOf(capture, kFolderLogger), expected);
    }
}

// ---------------------------------------------------------------- paths

TEST(FolderManagerPaths, SplitCutsAtTheLastSlashWithoutARepository) {
    // The cut is made at the last slash and nothing is tidied: "Top//Item" gives the folder "Top/"
    // with its slash kept, and "/" gives two empty parts. A null path yields empty strings, not
    // null ones, which text() would show as "<null>".
    const struct {
        KvbString path;
        const char* folder;
        const char* item;
    } cases[] = {
        {"Top/Middle/Item", "Top/Middle", "Item"},
        {"Item", "", "Item"},
        {"/Item", "", "Item"},
        {"Top/", "Top", ""},
        {"/", "", ""},
        {"", "", ""},
        {KvbString(), "", ""},
        {"Top//Item", "Top/", "Item"},
        {"Tôp/Ïtem", "Tôp", "Ïtem"},
    };
    // Splitting works on the text alone, so a manager without a metadata object can do it. The
    // folders need not exist.
    RepositoryFolderManagerImpl m(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(text(c.path));
        // The old contents must be replaced even when the new part is empty, so the outputs start
        // with a value that no case expects.
        KvbString folder("old"), item("old");
        EXPECT_TRUE(m.splitPath(c.path, &folder, &item));
        EXPECT_EQ(text(folder), c.folder);
        EXPECT_EQ(text(item), c.item);
        EXPECT_TRUE(m.splitPath(c.path, nullptr, nullptr)) << "outputs not wanted";
    }
}

// Checks the two directions against each other: ids to full paths, and paths to ids in the looser
// forms that callers may type.
TEST_P(FolderManagerTest, PathsFromIdsAndIdsFromPaths) {
    ManagerPtr m = manager();
    const int top = makeFolder(m.get(), 0, "Top");
    const int middle = makeFolder(m.get(), top, "Middle");
    const int leaf = makeFolder(m.get(), middle, "Leaf");

    KvbString path("old"), name("old");
    // Folder 0 is the root. Its path and name are empty, and asking for them is a success, not a
    // failure.
    ASSERT_TRUE(m->getPathFromId(0, &path, &name));
    EXPECT_EQ(text(path), "");
    EXPECT_EQ(text(name), "") << "the root has no name";
    ASSERT_TRUE(m->getPathFromId(leaf, &path, &name));
    EXPECT_EQ(path.str(), "Top/Middle/Leaf");
    EXPECT_EQ(name.str(), "Leaf");
    {
        KvbString keptPath("kept"), keptName("kept");
        KvlogCaptureScope capture;
        // A negative id fails and must leave both outputs as they were, so a caller cannot take a
        // leftover value for an answer without checking the return.
        EXPECT_FALSE(m->getPathFromId(-3, &keptPath, &keptName));
        EXPECT_EQ(keptPath.str(), "kept");
        EXPECT_EQ(keptName.str(), "kept");
        EXPECT_FALSE(m->getErrorMessage().isEmpty()) << "a failure leaves a reason";
        const Records records = recordsOf(capture, kFolderLogger);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records[0], (std::pair<int, std::string>{2, "Error getting path from id=-3"}));
    }

    // Look-up ignores letter case and empty steps: "/Top//Middle/" has a leading, a doubled and a
    // trailing slash and still finds Middle. With no steps left, as in "" or "/", the result is
    // the root, 0.
    const struct {
        const char* path;
        int id;
    } found[] = {{"Top/Middle/Leaf", leaf}, {"top/MIDDLE/leaf", leaf}, {"/Top//Middle/", middle},
                 {"", 0},                   {"/", 0},                  {"TOP", top}};
    for (const auto& c : found) {
        SCOPED_TRACE(c.path);
        int id = -9;
        EXPECT_TRUE(m->getIdFromPath(c.path, &id)) << m->getErrorMessage().str();
        EXPECT_EQ(id, c.id);
    }
    // The null path is tested apart from the table, whose path column holds plain C strings.
    int id = -9;
    EXPECT_TRUE(m->getIdFromPath(KvbString(), &id));
    EXPECT_EQ(id, 0) << "a null path is the root";

    id = -9;
    KvlogCaptureScope capture;
    // The first step exists and the second does not. The whole path must fail: stopping at Top and
    // returning its id would point the caller at the wrong folder.
    EXPECT_FALSE(m->getIdFromPath("Top/Nope/Leaf", &id));
    EXPECT_EQ(id, -9);
    EXPECT_EQ(m->getErrorMessage().str(), "Unable to find folder/object by path: \"Top/Nope/Leaf\"");
    // The call fails: its one record is the manager's words with the
    // look-up's answer, which the metadata object keeps below warnings.
    const std::string failure =
        "Error getting id from path=Top/Nope/Leaf: Unable to find folder/object by path: \"Top/Nope/Leaf\"";
    EXPECT_EQ(recordsOf(capture, kFolderLogger), (Records{{5, failure}}));
    EXPECT_EQ(domainRecords(capture, KVLOG_WARNING).size(), 0u);
    EXPECT_EQ(errorRecords(capture), std::vector<std::string>{"KV.Repos.ReposAdmin.FolderMgr: " + failure});
}

// ---------------------------------------------------------------- objects by path

TEST_P(FolderManagerTest, ResolveFindsObjectsOfAnyTypeAndExistsOnlyListedOnes) {
    // The rule and the task share the name "R7" in one folder, so the type has to decide which of
    // the two a path means.
    ManagerPtr m = manager();
    const int top = makeFolder(m.get(), 0, "Top");
    const int middle = makeFolder(m.get(), top, "Middle");
    insertObject("Rule", 7, "R7", KvbDatavar(middle), "RU-7");
    insertObject("Task", 8, "R7", KvbDatavar(middle), "JB-8");
    insertObject("Source", 9, "S9", KvbDatavar(middle), "ES-9");
    insertObject("Rule", 10, "Root rule", KvbDatavar(0), "RU-10");

    // Folder steps ignore case but the object's name does not: "top/middle/R7" finds task 8, while
    // "Top/Middle/r7" finds nothing. A missing object is still a success with object -1, meaning
    // that the folder exists and the name is free. The source resolves to id 9 yet
    // objectExistsAtPath denies it, so the two calls cannot stand in for each other.
    const struct {
        const char* path;
        const char* type;
        int folder;
        int object;
        const char* item;
        const char* uuid;
        bool exists;  // objectExistsAtPath
    } cases[] = {
        {"Top/Middle/R7", "Rule", middle, 7, "R7", "RU-7", true},
        {"top/middle/R7", "Task", middle, 8, "R7", "JB-8", true},
        {"Top/Middle/r7", "Rule", middle, -1, "r7", "<none>", false},
        {"Top/Middle/Gone", "Rule", middle, -1, "Gone", "<none>", false},
        {"Top/Middle/S9", "Source", middle, 9, "S9", "ES-9", false},
        {"Root rule", "Rule", 0, 10, "Root rule", "RU-10", true},
        {"/Root rule", "Rule", 0, 10, "Root rule", "RU-10", true},
        {"Top/", "Rule", top, -1, "", "<none>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " as " + c.type);
        int folder = -5, object = -5;
        // The marker stays in uuid when no object is found, and in error on success. Callers who
        // need to know whether there was a match have to test the object id.
        KvbString item, uuid("<none>"), error("<none>");
        EXPECT_TRUE(m->resolveObjectPath(c.path, c.type, &folder, &object, &item, &uuid, &error));
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(object, c.object);
        EXPECT_EQ(text(item), c.item);
        EXPECT_EQ(text(uuid), c.uuid);
        EXPECT_EQ(text(error), "<none>");
        EXPECT_EQ(m->objectExistsAtPath(c.path, c.type), c.exists);
    }

    // A missing folder is a failure, unlike a missing object. Both ids are then set to -1, where
    // many other operations of the manager leave their outputs as they were.
    int folder = 5, object = 5;
    KvbString error;
    KvlogCaptureScope capture;
    EXPECT_FALSE(m->resolveObjectPath("Top/Nope/R7", "Rule", &folder, &object, nullptr, nullptr, &error));
    EXPECT_EQ(folder, -1);
    EXPECT_EQ(object, -1);
    // The expected text is taken from the message catalogue. Its argument is the folder part,
    // "Top/Nope", and not the full path with the item.
    const std::string noFolder = kvb_get_message("t", 0, KVB_MODULE_REPOSITORY, 1782, "Top/Nope").str();
    EXPECT_EQ(error.str(), noFolder);
    EXPECT_EQ(errorRecords(capture), std::vector<std::string>{"KV.Repos.ReposAdmin.FolderMgr: " + noFolder});
    EXPECT_FALSE(m->objectExistsAtPath("Top/Nope/R7", "Rule"));
}

TEST_P(FolderManagerTest, ResolveTakesTheLastOfSeveralMatches) {
    ManagerPtr m = manager();
    const int top = makeFolder(m.get(), 0, "Top");
    // Name, type and folder are the same three times over. The UUID is built from the id, so the
    // check can tell whether both outputs came from the same row.
    for (int id : {21, 22, 23}) insertObject("Rule", id, "Twin", KvbDatavar(top), "RU-" + std::to_string(id));
    // The listing has no order of its own: the last of its rows wins.
    CursorPtr listing(metadata()->getItemsOfType(top, "Rule"));
    ASSERT_NE(listing, nullptr);
    // The expected winner is read from the same listing and not assumed to be 23. This relies on
    // two equal queries returning their rows in the same order.
    const std::vector<std::string> ids = cursorColumn(listing.get(), OBJINFO_ID);
    ASSERT_EQ(ids.size(), 3u);
    int object = -1;
    KvbString uuid;
    ASSERT_TRUE(m->resolveObjectPath("Top/Twin", "Rule", nullptr, &object, nullptr, &uuid, nullptr));
    EXPECT_EQ(std::to_string(object), ids.back());
    EXPECT_EQ(uuid.str(), "RU-" + ids.back());
}

// An object id of -1 can mean a free name or a lost listing, and the return value separates the
// two. If a failed listing counted as success, a caller could create an object over an existing
// one.
TEST_P(FolderManagerTest, AFailedTypeListingIsNoFreePath) {
    FaultingReposDataAccess faulty(backend());
    ManagerPtr m = managerOver(faulty);
    const int top = makeFolder(m.get(), 0, "Top");
    insertObject("Rule", 7, "R7", KvbDatavar(top));
    // The folder lookup is the first select, the type listing the second.
    faulty.failCall(FaultOp::ParamSelect, 2, "listing lost");
    int folder = 5, object = 5;
    KvbString error;
    KvlogCaptureScope capture;
    EXPECT_FALSE(m->resolveObjectPath("Top/R7", "Rule", &folder, &object, nullptr, nullptr, &error));
    EXPECT_TRUE(faulty.allFired());
    // The folder was found before the listing failed, so its id is handed out although the call
    // returns false. The object id is reset to -1 from its start value of 5.
    EXPECT_EQ(folder, top);
    EXPECT_EQ(object, -1);
    EXPECT_EQ(error.str(), "listing lost");
    // The metadata object recorded the failure; the manager only says where it met it.
    EXPECT_EQ(errorRecords(capture),
              std::vector<std::string>{"KV.Repos.ReposAdmin.BaseRDA: listing lost"});
    EXPECT_EQ(recordsOf(capture, kFolderLogger), (Records{{2, "listing lost"}}));
    EXPECT_EQ(m->getErrorMessage().str(), "listing lost");

    // Cleared first, so that the text checked next must come from this call and not from the lost
    // listing.
    error = KvbString();
    EXPECT_FALSE(m->resolveObjectPath("Top/R7", "Widget", &folder, &object, nullptr, nullptr, &error));
    EXPECT_EQ(error.str(), "Unable to find type: Widget") << "an unknown type is no free path either";
}

TEST_P(FolderManagerTest, ObjectPathsJoinFolderAndName) {
    ManagerPtr m = manager();
    const int top = makeFolder(m.get(), 0, "Top");
    const int middle = makeFolder(m.get(), top, "Middle");
    insertObject("Rule", 7, "R7", KvbDatavar(middle));
    insertObject("Rule", 8, "At the root", KvbDatavar(0));
    insertObject("Source", 9, "S9", KvbDatavar(top));
    // Two objects that cannot have a path: one with an empty name, and one whose folder 999 has no
    // row. Both exist in the object table, so the refusals below are not simply failed look-ups of
    // the object.
    insertObject("Rule", 10, "", KvbDatavar(top));
    insertObject("Rule", 11, "Lost", KvbDatavar(999));

    // An object in folder 0 gets its bare name without a leading slash. Sources get a path as
    // well, although objectExistsAtPath does not count them.
    const struct {
        int id;
        const char* type;
        const char* path;
    } found[] = {{7, "Rule", "Top/Middle/R7"}, {8, "Rule", "At the root"}, {9, "Source", "Top/S9"}};
    for (const auto& c : found) {
        SCOPED_TRACE(c.path);
        KvbString path;
        ASSERT_TRUE(m->getObjectPath(c.id, c.type, &path)) << m->getErrorMessage().str();
        EXPECT_EQ(path.str(), c.path);
    }

    // The reasons differ, but the contract is the same: false, the output left alone, a text for
    // the caller and one level-5 record. A second record would report the same failure twice.
    const struct {
        int id;
        const char* type;
        const char* why;
    } refused[] = {{99, "Rule", "no such object"},
                   {10, "Rule", "no name"},
                   {11, "Rule", "a folder without a row"},
                   {7, "Widget", "an unknown type"},
                   {-1, "Rule", "a negative id"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.why);
        KvbString path("kept");
        KvlogCaptureScope capture;
        EXPECT_FALSE(m->getObjectPath(c.id, c.type, &path));
        EXPECT_EQ(path.str(), "kept");
        EXPECT_FALSE(m->getErrorMessage().isEmpty());
        EXPECT_EQ(errorRecords(capture).size(), 1u) << "logged once";
    }
    // An unwanted output does not skip the checks: the unknown type is still refused and named.
    EXPECT_FALSE(m->getObjectPath(7, "Widget", nullptr));
    EXPECT_EQ(m->getErrorMessage().str(), "Unable to find type: Widget");
}

// ---------------------------------------------------------------- emptiness and the tree

TEST_P(FolderManagerTest, EmptinessCountsObjectsAndSubfolders) {
    // Builds one folder for each kind of content and asks which of them count as empty.
    ManagerPtr m = manager();
    // A new repository's folder row 0 is listed among all folders but is no
    // child of the root.
    EXPECT_EQ(cursorColumn(CursorPtr(m->getChildFolders(-1)).get(), 0), (std::vector<std::string>{"0"}));
    bool rootEmpty = false;
    // Folder row 0 exists in a new repository. Were it taken for a child of the root, the root
    // could never be reported as empty.
    EXPECT_TRUE(m->isFolderEmpty(0, &rootEmpty));
    EXPECT_TRUE(rootEmpty);
    const int withFolder = makeFolder(m.get(), 0, "Holds a folder");
    makeFolder(m.get(), withFolder, "Inner");
    const int withItem = makeFolder(m.get(), 0, "Holds a task");
    insertObject("Task", 3, "T3", KvbDatavar(withItem));
    const int withSource = makeFolder(m.get(), 0, "Holds a source");
    insertObject("Source", 4, "S4", KvbDatavar(withSource));
    const int empty = makeFolder(m.get(), 0, "Empty");

    const struct {
        const char* name;
        int folder;
        bool empty;
    } cases[] = {{"a subfolder only", withFolder, false},
                 {"an item", withItem, false},
                 // Emptiness looks at the folder-listed types only.
                 {"a source only", withSource, true},
                 {"nothing", empty, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag starts as the opposite of what is expected, so a call that returns true without
        // setting it is caught.
        bool flag = !c.empty;
        EXPECT_TRUE(m->isFolderEmpty(c.folder, &flag));
        EXPECT_EQ(flag, c.empty);
        EXPECT_TRUE(m->isFolderEmpty(c.folder, nullptr));
    }
}

// A folder whose contents are unknown must not pass for an empty one, since a caller might delete
// it on the strength of that answer.
TEST_P(FolderManagerTest, AFolderThatCannotBeListedIsNotEmpty) {
    FaultingReposDataAccess faulty(backend());
    ManagerPtr m = managerOver(faulty);
    const int empty = makeFolder(m.get(), 0, "Empty");
    // For an empty folder the check makes two selects, first the objects and then the subfolders.
    // Failing each in turn shows that neither result is skipped or taken for an empty listing.
    for (int nth : {1, 2}) {
        SCOPED_TRACE(nth == 1 ? "the object listing fails" : "the folder listing fails");
        faulty.failCall(FaultOp::ParamSelect, nth);
        bool flag = false;
        KvlogCaptureScope capture;
        EXPECT_FALSE(m->isFolderEmpty(empty, &flag));
        EXPECT_TRUE(faulty.allFired());
        EXPECT_FALSE(flag) << "left alone";
        EXPECT_EQ(m->getErrorMessage().str(), "injected failure");
        EXPECT_EQ(errorRecords(capture).size(), 1u) << "logged once";
    }
    // Both faults are spent by now. The same folder is reported as empty, so the refusals came
    // from the lost listings and not from its contents.
    bool flag = false;
    EXPECT_TRUE(m->isFolderEmpty(empty, &flag));
    EXPECT_TRUE(flag);
}

// Sends moves, renames, deletes and look-ups that break the tree's rules, and compares the folder
// rows after each one.
TEST_P(FolderManagerTest, RefusedChangesChangeNothing) {
    ManagerPtr m = manager();
    const int top = makeFolder(m.get(), 0, "Top");
    const int middle = makeFolder(m.get(), top, "Middle");
    const int leaf = makeFolder(m.get(), middle, "Leaf");
    // The snapshot is taken once and serves for each case, so a change that one case let through
    // would also show in the cases after it.
    const std::vector<std::string> before = folderRows();

    const struct {
        const char* what;
        std::function<bool()> call;
        // When false, the manager must have logged something under its own name. The level-5
        // record is counted separately and has to appear once either way.
        bool silent;  // refused without a record
    } cases[] = {
        {"move under itself", [&] { return m->moveFolder(top, top); }, false},
        {"move under a child", [&] { return m->moveFolder(top, middle); }, false},
        {"move under a grandchild", [&] { return m->moveFolder(top, leaf); }, false},
        {"move under a missing folder", [&] { return m->moveFolder(leaf, 999); }, false},
        {"move the root", [&] { return m->moveFolder(0, top); }, false},
        {"move under a negative id", [&] { return m->moveFolder(leaf, -2); }, false},
        {"rename to empty", [&] { return m->renameFolder(top, ""); }, false},
        {"rename to null", [&] { return m->renameFolder(top, KvbString()); }, false},
        {"rename the root", [&] { return m->renameFolder(0, "Root"); }, false},
        {"delete the root", [&] { return m->deleteFolder(0); }, false},
        {"delete a negative id", [&] { return m->deleteFolder(-4); }, false},
        {"create under a missing folder", [&] { return m->createFolder(999, "Orphan", nullptr); }, false},
        {"create under a negative id", [&] { return m->createFolder(-1, "Orphan", nullptr); }, false},
        {"create without a name", [&] { return m->createFolder(top, "", nullptr); }, false},
        // The storage keeps this form for its own references.
        {"create with a reference-form name", [&] { return m->createFolder(top, "_~_korvantaRef_1_~_", nullptr); },
         false},
        {"rename to a reference-form name", [&] { return m->renameFolder(top, "_~_korvantaRef_1_~_"); }, false},
        {"parent of a negative id", [&] { return m->getParentFolder(-1, nullptr); }, false},
        {"parent of the root", [&] { return m->getParentFolder(0, nullptr); }, false},
        {"parent of a missing folder", [&] { return m->getParentFolder(999, nullptr); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KvlogCaptureScope capture;
        // Moving a folder below itself or a descendant would cut that branch off from the root:
        // with Top under Leaf, following the parents would go round for ever.
        EXPECT_FALSE(c.call());
        EXPECT_EQ(capture.sink().records(kFolderLogger).empty(), c.silent);
        EXPECT_EQ(errorRecords(capture).size(), 1u) << ::testing::PrintToString(errorRecords(capture));
        EXPECT_EQ(folderRows(), before);
    }
}

// A folder operation of several rows (an id drawn and its row, a check and
// the write it guards) is one unit: when its write or its begin fails,
// nothing of it stays, the id counter included, and no event goes out.
TEST_P(FolderManagerTest, AnOperationOfSeveralRowsIsOneUnit) {
    // Records the events that operations send out. The scope installs the recorder for the length
    // of this test, so it has to be declared after the recorder it points to.
    KvresRecordingEventManager recorder;
    KvresEventManagerScope scope(&recorder);
    ManagerPtr plain = manager();
    const int top = makeFolder(plain.get(), 0, "Top");
    const int other = makeFolder(plain.get(), 0, "Other");
    // Each call takes its manager as an argument, so the same operation can run first over a
    // failing backend and at the end over a plain one. The table key says where its write would
    // show.
    const struct {
        const char* what;
        const char* tableKey;
        std::function<bool(RepositoryFolderManager*)> call;
    } cases[] = {
        {"create a folder", "FOLDER", [&](RepositoryFolderManager* m) { return m->createFolder(top, "New", nullptr); }},
        {"move a folder", "FOLDER", [&](RepositoryFolderManager* m) { return m->moveFolder(other, top); }},
        {"lock an object", "OBJLCK", [&](RepositoryFolderManager* m) { return m->lockObject(9, "Rule", "ann", "U"); }},
    };
    // The two faults hit opposite ends: ParamExec breaks the write after the unit has begun, and
    // BeginTransaction stops it before anything is done. The trace has to match the earlier one in
    // both.
    for (const FaultOp op : {FaultOp::ParamExec, FaultOp::BeginTransaction}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (op == FaultOp::ParamExec ? ", the write fails" : ", begin fails"));
            // A new backend wrapper and manager for each round keep faults and error texts from
            // carrying over into the next.
            FaultingReposDataAccess faulty(backend());
            ManagerPtr m = managerOver(faulty);
            const std::vector<std::string> before = writeTrace(c.tableKey);
            recorder.clear();
            faulty.failCall(op, 1, "disk full");
            EXPECT_FALSE(c.call(m.get()));
            EXPECT_TRUE(faulty.allFired());
            EXPECT_EQ(writeTrace(c.tableKey), before);
            // A unit left open would swallow later work on the shared backend, so the failure path
            // has to close it as well.
            EXPECT_FALSE(backend()->inTransaction());
            EXPECT_TRUE(recorder.calls().empty());
        }
    }
    // Without a failure each is stored, the lock's event after its commit.
    for (const auto& c : cases) EXPECT_TRUE(c.call(plain.get())) << c.what;
    EXPECT_EQ(recorder.calls().size(), 1u);
}

// Like every other failure, a refused move gives its own reason, not the
// text of the failure before.
TEST_P(FolderManagerTest, ARefusedMoveGivesItsOwnReason) {
    ManagerPtr m = manager();
    const int top = makeFolder(m.get(), 0, "Top");
    const int middle = makeFolder(m.get(), top, "Middle");
    // The refused delete leaves a message in the manager. If the move failed without setting its
    // own, that older text would still be there for the caller to read.
    ASSERT_FALSE(m->deleteFolder(0));
    EXPECT_FALSE(m->moveFolder(top, middle));
    EXPECT_EQ(m->getErrorMessage().str(), "Folder " + std::to_string(top) + " cannot be moved under folder " +
                                              std::to_string(middle) +
                                              ": that folder is the folder itself or lies below it");
}

TEST_P(FolderManagerTest, TheSharedDataFolderIsMadeOnceAtTheTopLevel) {
    ManagerPtr m = manager();
    EXPECT_EQ(count("FOLDER", "FLDR_NAM = 'Shared Data'"), 0);
    // Different start values again, so equal ids must come from the two calls.
    int first = -1, second = -2;
    ASSERT_TRUE(m->getOrphanedObjectsFolderId(&first));
    // A second manager has to find the stored folder. An id merely remembered inside the first
    // manager would not pass here.
    ManagerPtr other = manager();
    ASSERT_TRUE(other->getOrphanedObjectsFolderId(&second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(count("FOLDER", "FLDR_NAM = 'Shared Data' AND FLDR_PAR = 0"), 1);
    int byPath = -1;
    // The folder is an ordinary one at the top level and can be reached by its path, in any letter
    // case.
    ASSERT_TRUE(m->getIdFromPath("shared data", &byPath));
    EXPECT_EQ(byPath, first);
}

// The operation looks for the folder and creates it when it is missing. A failed look-up must not
// be read as missing, or a second "Shared Data" folder would appear.
TEST_P(FolderManagerTest, ALostSharedFolderLookupMakesNoSecondFolder) {
    FaultingReposDataAccess faulty(backend());
    ManagerPtr m = managerOver(faulty);
    int shared = -1;
    ASSERT_TRUE(m->getOrphanedObjectsFolderId(&shared));
    // The folder exists by now, so the one select that fails is the look-up itself. The count of 1
    // at the end shows that no insert followed.
    faulty.failCall(FaultOp::ParamSelect);
    int id = -5;
    EXPECT_FALSE(m->getOrphanedObjectsFolderId(&id));
    EXPECT_EQ(id, -5);
    EXPECT_EQ(m->getErrorMessage().str(), "injected failure");
    EXPECT_EQ(count("FOLDER", "FLDR_NAM = 'Shared Data'"), 1);
}

// ---------------------------------------------------------------- locks

TEST_P(FolderManagerTest, LocksPassBetweenUsersAndReachTheEventManager) {
    // The recorder sees the whole sequence of locks and unlocks, and the list built at the end
    // tells which of them were announced.
    KvresRecordingEventManager recorder;
    KvresEventManagerScope scope(&recorder);
    FaultingReposDataAccess faulty(backend());
    ManagerPtr m = managerOver(faulty);

    ASSERT_TRUE(m->lockObject(7, "Rule", "ann", "RU-7"));
    EXPECT_TRUE(m->isObjectLocked(7, "Rule"));
    // A lock belongs to a type and an id together: task 7 stays free while rule 7 is locked.
    EXPECT_FALSE(m->isObjectLocked(7, "Task"));
    const std::vector<std::string> first = rows("SELECT LCK_ID, OBJ_UUID FROM " + table("OBJLCK").str());
    // Bob is not refused although Ann holds the lock; he takes it over. The existing row is
    // updated for the user, while its lock id and UUID stay, so "OTHER" is ignored.
    ASSERT_TRUE(m->lockObject(7, "Rule", "bob", "OTHER"));
    EXPECT_EQ(rows("SELECT LCK_ID, OBJ_UUID FROM " + table("OBJLCK").str()), first)
        << "the lock keeps its id and UUID";
    KvbString uuid, user;
    KvbDatavar date;
    ASSERT_TRUE(m->getLockInfo(7, "Rule", &uuid, &user, &date));
    EXPECT_EQ(uuid.str(), "RU-7");
    EXPECT_EQ(user.str(), "bob");
    EXPECT_NEAR(date.asDouble(), KvbDate::currentDate().asDouble(), 1.0);

    // Failures send nothing.
    faulty.failCall(FaultOp::ParamExec);
    EXPECT_FALSE(m->lockObject(7, "Rule", "cat", "RU-7"));
    faulty.failCall(FaultOp::ParamExec);
    EXPECT_FALSE(m->unlockObject(7, "Rule"));
    EXPECT_TRUE(faulty.allFired());

    // Succeeds because both failures before it left the lock in place. It also removes the lock,
    // which the refused second unlock depends on.
    ASSERT_TRUE(m->unlockObject(7, "Rule"));
    {
        KvlogCaptureScope capture;
        EXPECT_FALSE(m->unlockObject(7, "Rule")) << "not locked";
        EXPECT_EQ(m->getErrorMessage().str(), "The Rule object 7 is not locked");
        EXPECT_EQ(recordsOf(capture, kFolderLogger).at(0),
                  (std::pair<int, std::string>{2, "Error unlocking Rule object with id=7"}));
        EXPECT_EQ(errorRecords(capture),
                  std::vector<std::string>{"KV.Repos.ReposAdmin.BaseRDA: The Rule object 7 is not locked"});
    }
    KvbString keptUuid("kept"), keptUser("kept");
    KvbDatavar keptDate(3.0);
    // With no lock there is nothing to report: the call returns false and the three outputs keep
    // their values.
    EXPECT_FALSE(m->getLockInfo(7, "Rule", &keptUuid, &keptUser, &keptDate));
    EXPECT_EQ(keptUuid.str() + keptUser.str(), "keptkept");
    EXPECT_EQ(keptDate.asDouble(), 3.0);

    // Six lock and unlock calls were made and three are announced: the locks by Ann and Bob as
    // change 3 and the one successful unlock as change 4. The two injected failures and the
    // refused unlock are missing from the list.
    std::vector<std::string> seen;
    for (const auto& c : recorder.calls())
        seen.push_back(c.kind.str() + " " + std::to_string(c.changeType) + " " + c.objectType.str() + " " +
                       std::to_string(c.objectId));
    EXPECT_EQ(seen, (std::vector<std::string>{"objectChanged 3 Rule 7", "objectChanged 3 Rule 7",
                                              "objectChanged 4 Rule 7"}));
}

// ---------------------------------------------------------------- bad input

TEST_P(FolderManagerTest, OutputsNotWantedAreSkipped) {
    // Passes null for each optional output in turn. An operation has to do its work and return its
    // result without writing through the null pointer.
    ManagerPtr m = manager();
    const int top = makeFolder(m.get(), 0, "Top");
    insertObject("Rule", 7, "R7", KvbDatavar(top));
    ASSERT_TRUE(m->lockObject(7, "Rule", "ann", "RU-7"));
    EXPECT_TRUE(m->createFolder(top, "Inner", nullptr));
    EXPECT_TRUE(m->getPathFromId(top, nullptr, nullptr));
    EXPECT_TRUE(m->getIdFromPath("Top/Inner", nullptr));
    EXPECT_TRUE(m->isFolderEmpty(top, nullptr));
    EXPECT_TRUE(m->getParentFolder(top, nullptr));
    EXPECT_TRUE(m->getFolderOfObject("Rule", 7, nullptr));
    EXPECT_TRUE(m->getOrphanedObjectsFolderId(nullptr));
    EXPECT_TRUE(m->getLockInfo(7, "Rule", nullptr, nullptr, nullptr));
    EXPECT_TRUE(m->resolveObjectPath("Top/R7", "Rule", nullptr, nullptr, nullptr, nullptr, nullptr));
    // The failure path has to respect null outputs too: a missing folder would otherwise set both
    // ids and the error text.
    EXPECT_FALSE(m->resolveObjectPath("Nope/R7", "Rule", nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(m->getObjectPath(7, "Rule", nullptr));
    // The id of the new folder was not asked for, yet the row must be there, and just once.
    EXPECT_EQ(count("FOLDER", "FLDR_NAM = 'Inner' AND FLDR_PAR = " + std::to_string(top)), 1);
}

TEST_P(FolderManagerTest, OddPathsAndTypesGiveClearAnswers) {
    ManagerPtr m = manager();
    insertObject("Rule", 7, "R7", KvbDatavar(0));
    const std::vector<std::string> before = folderRows();
    // "R7/" splits into the folder "R7" and an empty item; R7 is a rule and not a folder, so the
    // look-up fails with folder -1. "R7" has an empty folder part, so folder 0 is found first and
    // an unknown type fails afterwards. "rule" is unknown as well: type names are matched with
    // their case.
    const struct {
        KvbString path;
        const char* type;
        bool resolved;
        int folder;
    } cases[] = {
        {KvbString(), "Rule", true, 0},  {"", "Rule", true, 0},         {"/", "Rule", true, 0},
        {"//", "Rule", true, 0},         {"R7/", "Rule", false, -1},    {"R7", "", false, 0},
        {"R7", "Nope", false, 0},        {"R7", "rule", false, 0},        {"a\tb/c", "Rule", false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text(c.path) + " as " + c.type);
        int folder = 5, object = 5;
        KvbString error;
        EXPECT_EQ(m->resolveObjectPath(c.path, c.type, &folder, &object, nullptr, nullptr, &error), c.resolved);
        // The folder tells how far a refused call came: -1 when the folder was not found, 0 when
        // the root was found and the type was refused.
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(object, -1);
        EXPECT_EQ(error.isEmpty(), c.resolved) << error.str();
        EXPECT_FALSE(m->objectExistsAtPath(c.path, c.type));
    }
    // Resolving only reads. Folders named in a path that do not exist must not be created on the
    // way.
    EXPECT_EQ(folderRows(), before);
    int folder = 3;
    // This text differs from the "Unable to find type" wording of the other calls, so code that
    // compares messages cannot treat the two alike.
    EXPECT_FALSE(m->getFolderOfObject("Nope", 7, &folder));
    EXPECT_EQ(folder, 3);
    EXPECT_EQ(m->getErrorMessage().str(), "Unable to obtain folder id for item, unknown type: Nope");
    // The target is checked as well as the object: rule 7 exists, but a negative folder id is
    // refused.
    EXPECT_FALSE(m->moveObjectToFolder(7, "Rule", -2));
    EXPECT_EQ(m->getErrorMessage().str(), "Folder id -2 is not valid");
    // An unknown parent gives a cursor without rows, not null. The value -1 is the special one
    // that lists folders across the tree, so other negative ids must not behave like it.
    EXPECT_EQ(CursorPtr(m->getChildFolders(-7))->next(), FETCH_END);
}

INSTANTIATE_TEST_SUITE_P(Roads, FolderManagerTest, ::testing::ValuesIn(kRoads), roadName);

// Calls the manager's operations with no metadata object behind them. They report failure through
// false or null, change no output, leave the error text empty and log nothing, so the return value
// is all a caller has to go by.
TEST(FolderManagerWithoutMetadata, EveryOperationFailsSilently) {
    // Made with new and given back through release() at the end, so it must not be held in an
    // owner that deletes it as well.
    RepositoryFolderManagerImpl* m = new RepositoryFolderManagerImpl(nullptr);
    KvlogCaptureScope capture;
    int id = 3;
    bool flag = true;
    // One string serves as the output of several calls. Any call that wrote to it would be noticed
    // in the checks at the end, as long as splitPath has not yet replaced it.
    KvbString kept("kept"), error("kept");
    KvbDatavar date(2.0);
    EXPECT_EQ(m->getItemsInFolder(0), nullptr);
    EXPECT_EQ(m->getChildFolders(0), nullptr);
    EXPECT_EQ(m->getChildFolderByName(0, "A"), nullptr);
    EXPECT_FALSE(m->createFolder(0, "A", &id));
    EXPECT_FALSE(m->getPathFromId(0, &kept, &kept));
    // With a metadata object the empty path is the root and succeeds. Here even this simple answer
    // is refused, and id keeps its 3.
    EXPECT_FALSE(m->getIdFromPath("", &id));
    EXPECT_FALSE(m->deleteFolder(1));
    EXPECT_FALSE(m->renameFolder(1, "B"));
    EXPECT_FALSE(m->moveFolder(1, 2));
    EXPECT_FALSE(m->isFolderEmpty(1, &flag));
    EXPECT_FALSE(m->getParentFolder(1, &id));
    EXPECT_FALSE(m->getFolderOfObject("Rule", 1, &id));
    EXPECT_FALSE(m->getOrphanedObjectsFolderId(&id));
    EXPECT_EQ(m->getItemsNotInFolder(), nullptr);
    EXPECT_FALSE(m->isObjectLocked(1, "Rule"));
    EXPECT_FALSE(m->lockObject(1, "Rule", "ann", "U"));
    EXPECT_FALSE(m->unlockObject(1, "Rule"));
    EXPECT_FALSE(m->getLockInfo(1, "Rule", &kept, &kept, &date));
    EXPECT_FALSE(m->moveObjectToFolder(1, "Rule", 0));
    EXPECT_FALSE(m->resolveObjectPath("A/B", "Rule", &id, &id, &kept, &kept, &error));
    EXPECT_FALSE(m->objectExistsAtPath("A/B", "Rule"));
    EXPECT_FALSE(m->getObjectPath(1, "Rule", &kept));
    // The one success in the list, because splitting needs no repository. It overwrites "kept"
    // with "A", so it has to come after the calls that must leave that string alone.
    EXPECT_TRUE(m->splitPath("A/B", &kept, nullptr));
    EXPECT_EQ(kept.str(), "A");
    EXPECT_EQ(id, 3);
    EXPECT_TRUE(flag);
    EXPECT_EQ(error.str(), "kept");
    EXPECT_EQ(date.asDouble(), 2.0);
    EXPECT_EQ(m->getErrorMessage().str(), "");
    EXPECT_TRUE(capture.sink().records().empty());
    m->release();
}

}  // namespace
}  // namespace domaintest
