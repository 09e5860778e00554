// Folders, path lookups and object listings on every road, and the SQL the
// listings send (through the fake backend).
#include <algorithm>

#include "domain/meta_rdaimpl.h"
#include "fake_rda.h"
#include "meta_test_support.h"

namespace domaintest {
namespace {

class FolderTest : public MetaTest {};

// Goes both ways over one branch of three folders: getFolderPath turns an id into a path with the
// stored spelling, getFolderIdFromPath turns a path in any spelling back into the id.
TEST_P(FolderTest, PathsAreBuiltAndFoundIgnoringCase) {
    const int top = makeFolder(0, "Top");
    const int sub = makeFolder(top, "Sub");
    const int leaf = makeFolder(sub, "Leaf");
    KvbString path("x"), name("unchanged"), error;
    ASSERT_TRUE(meta()->getFolderPath(leaf, path, name, error)) << error.str();
    EXPECT_EQ(path.str(), "Top/Sub/Leaf");
    EXPECT_EQ(name.str(), "Leaf");
    // The root succeeds with an empty path but does not write the name, so a caller that reuses
    // its variable still sees the previous folder's name.
    ASSERT_TRUE(meta()->getFolderPath(0, path, name, error));
    EXPECT_EQ(path.str(), "");
    EXPECT_EQ(name.str(), "Leaf") << "the root leaves the name alone";
    // A negative id fails, and the path is empty afterwards.
    EXPECT_FALSE(meta()->getFolderPath(-5, path, name, error));
    EXPECT_EQ(path.str(), "");

    // Empty parts are dropped and case is ignored. "Top//Sub/" is read as Top, then Sub, and gives
    // sub; "///" has no parts left and gives the root, 0.
    const struct {
        const char* path;
        int expected;
    } lookups[] = {
        {"", 0},          {"/", 0},          {"///", 0},           {"Top", top},        {"top", top},
        {"TOP/SUB", sub}, {"Top//Sub/", sub}, {"/top/sub/leaf", leaf}, {"Top/Sub/Leaf/", leaf},
    };
    for (const auto& c : lookups) {
        // Reset for each path, so a lookup that returned true without writing the id would show up
        // as -7.
        int id = -7;
        KvbString lookupError;
        EXPECT_TRUE(meta()->getFolderIdFromPath(KvbString(c.path), &id, lookupError)) << c.path;
        EXPECT_EQ(id, c.expected) << c.path;
    }
    int id = -7;
    EXPECT_TRUE(meta()->getFolderIdFromPath(KvbString(), &id, error)) << "a null path is the root";
    EXPECT_EQ(id, 0);
    // Row 0 of the initial data is never part of a path.
    EXPECT_FALSE(meta()->getFolderIdFromPath(KvbString("Profiling Reports"), &id, error));
}

// A path that names no folder is a refused call: one level-5 record
// quoting the whole path.
TEST_P(FolderTest, MissingMiddlePartQuotesTheWholePathInOneRecord) {
    const int top = makeFolder(0, "Top");
    makeFolder(top, "Sub");
    KvlogCaptureScope capture;
    int id = 99;
    KvbString error;
    // "Sub" does exist under "Top", so a lookup that skipped the unknown middle part would wrongly
    // succeed. The id must stay at 99 and the message must quote the full path, not just "Nope".
    EXPECT_FALSE(meta()->getFolderIdFromPath(KvbString("Top/Nope/Sub"), &id, error));
    EXPECT_EQ(id, 99);
    EXPECT_EQ(error.str(), "Unable to find folder/object by path: \"Top/Nope/Sub\"");
    EXPECT_EQ(domainRecords(capture, KVLOG_WARNING).size(), 0u);
    const auto records = domainRecords(capture, KVLOG_ERROR);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, error.str());
    EXPECT_EQ(records[0].sourceFile, "meta_rdaimpl");
}

TEST_P(FolderTest, BrokenTreesEndWithTheirMessages) {
    // Written as plain rows, because moveFolder refuses to build such loops.
    insertFolderRow(7, KvbDatavar(7), "Self", "self");      // its own parent
    insertFolderRow(8, KvbDatavar(3000), "Orphan", "orphan");  // parent without a row
    insertFolderRow(10, KvbDatavar(11), "A", "a");          // A under B, B under A
    insertFolderRow(11, KvbDatavar(10), "B", "b");
    // Not part of the loop itself: from 12 the walk goes to 10, 11 and back to 10, and never
    // returns to 12. A check against the starting folder alone would run forever here.
    insertFolderRow(12, KvbDatavar(10), "Below", "below");
    const struct {
        int folder;
        // Loops end with message 1257 whether the walk starts on them (7, 10) or leads into them
        // (12); a parent id that has no row, as for folder 8, ends with 1167.
        int message;
    } cases[] = {{7, 1257}, {8, 1167}, {10, 1257}, {12, 1257}};
    for (const auto& c : cases) {
        KvlogCaptureScope capture;
        // The old path is replaced by an empty one on failure, so no half-built path reaches the
        // caller.
        KvbString path("old"), name, error;
        EXPECT_FALSE(meta()->getFolderPath(c.folder, path, name, error)) << c.folder;
        EXPECT_EQ(error, msg(c.message)) << c.folder;
        EXPECT_EQ(path.str(), "") << c.folder;
        const auto errors = domainRecords(capture, KVLOG_ERROR);
        // One record per failed walk, however many folders were visited before it ended. It names
        // base_rdaimpl, where a failed path lookup names meta_rdaimpl.
        ASSERT_EQ(errors.size(), 1u) << c.folder;
        EXPECT_EQ(errors[0].sourceFile, "base_rdaimpl");
    }
}

TEST_P(FolderTest, ChildrenParentsAndRowZero) {
    const int a = makeFolder(0, "Alpha");
    const int b = makeFolder(0, "beta");
    const int c = makeFolder(a, "Gamma");
    CursorPtr top(meta()->getChildFolders(0));
    auto names = cursorColumn(top.get(), 1);
    // The rows are compared as a set, so the test does not depend on the order in which a database
    // returns them.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta"})) << "row 0 is not a child of the root";
    // A parent of -1 drops the parent condition instead of looking for a folder with that id. The
    // three folders made above and row 0 give 4.
    CursorPtr all(meta()->getChildFolders(-1));
    EXPECT_EQ(cursorRows(all.get()).size(), 4u) << "every row, row 0 included";
    // Names are matched without regard to case, but the row carries the stored spelling. Its
    // columns are id, name and parent.
    CursorPtr byName(meta()->getChildFolderByName(a, KvbString("GAMMA")));
    EXPECT_EQ(cursorRows(byName.get()), (std::vector<std::string>{std::to_string(c) + "|Gamma|" + std::to_string(a)}));
    CursorPtr anyParent(meta()->getChildFolderByName(-1, KvbString("Beta")));
    EXPECT_EQ(cursorColumn(anyParent.get(), 0), (std::vector<std::string>{std::to_string(b)}));

    int parent = -3;
    EXPECT_TRUE(meta()->getParentFolder(c, &parent));
    EXPECT_EQ(parent, a);
    // Set back so that the two refused calls below can be seen to leave the output alone.
    parent = -3;
    EXPECT_FALSE(meta()->getParentFolder(0, &parent)) << "the root has no parent";
    EXPECT_FALSE(meta()->getParentFolder(4242, &parent));
    EXPECT_EQ(parent, -3);
}

// The first call makes the folder and the second must find it again. The row count is checked as
// well, since equal ids alone would not rule out a second row.
TEST_P(FolderTest, SharedDataFolderIsMadeOnce) {
    int first = -1, second = -2;
    ASSERT_TRUE(meta()->getSharedDataFolder(&first));
    ASSERT_TRUE(meta()->getSharedDataFolder(&second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(count("FOLDER", "FLDR_NAM = 'Shared Data' AND FLDR_PAR = 0"), 1);
    KvbString path, name, error;
    ASSERT_TRUE(meta()->getFolderPath(first, path, name, error));
    EXPECT_EQ(path.str(), "Shared Data");
}

TEST_P(FolderTest, RefusalsChangeNothing) {
    const int a = makeFolder(0, "A");
    const int b = makeFolder(a, "B");
    const int c = makeFolder(b, "C");
    // A snapshot of ids, parents, names and normalized names. It is compared after the refusals,
    // so a call that returned false but had already written something is caught.
    const auto before = rows("SELECT FLDR_ID, FLDR_PAR, FLDR_NAM, NAM_NORM FROM " + table("FOLDER").str() +
                             " ORDER BY FLDR_ID");
    KvbString error;
    {
        KvlogCaptureScope capture;
        EXPECT_FALSE(meta()->moveFolder(b, b)) << "equal ids";
        EXPECT_EQ(errorRecords(capture).size(), 1u) << "a refusal is one record";
    }
    // With A over B over C, the first three moves would put a folder below its own descendant and
    // close a loop. The others move the root, use a negative id on either side, or name a parent
    // that has no row.
    const struct {
        int folder;
        int parent;
    } moves[] = {{a, c}, {a, b}, {b, c}, {0, a}, {a, -1}, {-4, 0}, {c, 4242}};
    for (const auto& m : moves) {
        KvlogCaptureScope capture;
        EXPECT_FALSE(meta()->moveFolder(m.folder, m.parent)) << m.folder << " under " << m.parent;
        EXPECT_EQ(domainRecords(capture, KVLOG_ERROR).size(), 1u) << m.folder << " under " << m.parent;
    }
    EXPECT_FALSE(meta()->deleteFolder(0, error));
    EXPECT_EQ(error.str(), "Root level folder cannot be deleted");
    EXPECT_FALSE(meta()->deleteFolder(-2, error));
    // An empty and a null name are both refused, and the root cannot be renamed even with a proper
    // name.
    EXPECT_FALSE(meta()->renameFolder(b, KvbString("")));
    EXPECT_FALSE(meta()->renameFolder(b, KvbString()));
    EXPECT_FALSE(meta()->renameFolder(0, KvbString("Root")));
    // Shared by the three refused creations below; none of them may write it.
    int id = 77;
    EXPECT_FALSE(meta()->createFolder(0, KvbString(""), &id));
    EXPECT_FALSE(meta()->createFolder(-1, KvbString("X"), &id));
    {
        KvlogCaptureScope capture;
        EXPECT_FALSE(meta()->createFolder(4242, KvbString("X"), &id)) << "a parent without a row";
        EXPECT_EQ(domainRecords(capture, KVLOG_ERROR).size(), 1u);
    }
    EXPECT_EQ(id, 77);
    EXPECT_EQ(rows("SELECT FLDR_ID, FLDR_PAR, FLDR_NAM, NAM_NORM FROM " + table("FOLDER").str() +
                   " ORDER BY FLDR_ID"),
              before);

    // What is allowed: a move sideways, a rename, a delete that leaves its
    // children where they are, and duplicate names.
    EXPECT_TRUE(meta()->moveFolder(c, a));
    EXPECT_TRUE(meta()->renameFolder(c, KvbString("Renamed")));
    KvbString path, name;
    ASSERT_TRUE(meta()->getFolderPath(c, path, name, error));
    EXPECT_EQ(path.str(), "A/Renamed");
    // Differs from its sibling "Renamed" in case alone, so both have the same normalized name;
    // creation accepts that.
    EXPECT_EQ(makeFolder(a, "renamed") > 0, true);
    EXPECT_TRUE(meta()->deleteFolder(a, error));
    // B, the renamed C and the new "renamed" still carry the id of the deleted A as their parent:
    // 3 rows. Deleting a folder neither removes its children nor moves them up.
    EXPECT_EQ(count("FOLDER", "FLDR_PAR = " + std::to_string(a)), 3);
}

TEST_P(FolderTest, ListingsHoldTheFourFolderListedKinds) {
    const int f = makeFolder(0, "F");
    // Eight kinds share folder F, but the folder listing covers four of them. Objects 9 and 10 lie
    // outside F, one without a folder and one in the root, to tell the three listings apart.
    insertObject("DataExploration", 1, "Explore", KvbDatavar(f));
    insertObject("ProfileJob", 2, "Job", KvbDatavar(f));
    insertObject("Rule", 3, "R1", KvbDatavar(f));
    insertObject("Task", 4, "T1", KvbDatavar(f));
    insertObject("Source", 5, "S1", KvbDatavar(f));
    insertObject("Dimension", 6, "D1", KvbDatavar(f));
    insertObject("Dashboard", 7, "G1", KvbDatavar(f));
    insertObject("Threshold", 8, "H1", KvbDatavar(f));
    insertObject("Rule", 9, "Loose", KvbDatavar(KVB_INT));
    insertObject("Task", 10, "InRoot", KvbDatavar(0));

    CursorPtr inFolder(meta()->getItemsInFolder(f));
    ASSERT_NE(inFolder, nullptr);
    ASSERT_EQ(inFolder->getNumCols(), OBJINFO_COLUMN_COUNT);
    auto listed = cursorColumn(inFolder.get(), OBJINFO_TYPE);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"DataExploration", "ProfileJob", "Rule", "Task"}));

    // For -1 the folder condition is dropped: the four listed objects of F, "Loose" and "InRoot"
    // make 6. The other four kinds stay out here too.
    CursorPtr everywhere(meta()->getItemsInFolder(-1));
    EXPECT_EQ(cursorRows(everywhere.get()).size(), 6u);
    CursorPtr loose(meta()->getItemsNotInFolder());
    EXPECT_EQ(cursorColumn(loose.get(), OBJINFO_NAME), (std::vector<std::string>{"Loose"}));

    // Asked for by type, a kind that the folder listing leaves out is found. The row has the same
    // layout as the listing: type, UUID, id, name, folder, two dates, two users and comment.
    CursorPtr sources(meta()->getItemsOfType(f, KvbString("Source")));
    EXPECT_EQ(cursorRows(sources.get()),
              (std::vector<std::string>{"Source|Source-5|5|S1|" + std::to_string(f) + "|40005|41005|<null>|<null>|about S1"}));
    // R1 in F and the loose rule: -1 also takes in objects that have no folder.
    CursorPtr allRules(meta()->getItemsOfType(-1, KvbString("Rule")));
    EXPECT_EQ(cursorRows(allRules.get()).size(), 2u);

    int folder = -9;
    EXPECT_TRUE(meta()->getFolderOfItem(KvbString("Threshold"), 8, &folder));
    EXPECT_EQ(folder, f);
    folder = -9;
    // True here does not mean that the object exists. A caller has to start with a value that is
    // no folder id and see whether it changed.
    EXPECT_TRUE(meta()->getFolderOfItem(KvbString("Threshold"), 999, &folder));
    EXPECT_EQ(folder, -9) << "no such object leaves the folder alone";
    // Type names are matched exactly, unlike folder names, so "rule" is not "Rule".
    EXPECT_FALSE(meta()->getFolderOfItem(KvbString("rule"), 3, &folder));

    KvbString error;
    // Object 9 was the only loose one, so the listing must be empty once it has moved.
    EXPECT_TRUE(meta()->moveItemToFolder(9, KvbString("Rule"), f, error));
    CursorPtr nowLoose(meta()->getItemsNotInFolder());
    EXPECT_TRUE(cursorRows(nowLoose.get()).empty());
    EXPECT_FALSE(meta()->moveItemToFolder(9, KvbString("Folder"), f, error));
    EXPECT_EQ(error.str(), "Unable to find type: Folder");
}

TEST_P(FolderTest, UnknownTypesAreRefusedWithoutAQuery) {
    // An empty name, a wrong case and a word that is no item type are treated alike: a null cursor
    // and one record that ends with the type as it was given.
    for (const char* type : {"", "rule", "Folder"}) {
        KvlogCaptureScope capture;
        EXPECT_EQ(meta()->getItemsOfType(0, KvbString(type)), nullptr) << type;
        const auto errors = domainRecords(capture, KVLOG_ERROR);
        ASSERT_EQ(errors.size(), 1u) << type;
        EXPECT_EQ(errors[0].text, std::string("Unable to find type: ") + type);
    }
}

TEST_P(FolderTest, NormalizeFillsMissingForms) {
    // The four rows cover a null form, an empty form, an empty name and a form that is already
    // filled. "already" is deliberately not the lower case of "Kept", so a pass that rewrote
    // filled forms would show.
    insertFolderRow(20, KvbDatavar(0), "MixedCase", KvbString());
    insertFolderRow(21, KvbDatavar(0), "Second", KvbString(""));
    insertFolderRow(22, KvbDatavar(0), "", KvbString());
    insertFolderRow(23, KvbDatavar(0), "Kept", "already");
    struct Recorder : RepositoryStatusCallback {
        bool reportProgress(const KvbString&) override { return true; }
        void reportMessage(const KvbString& text) override { messages.push_back(text.str()); }
        std::vector<std::string> messages;
    } callback;
    KvbString error;
    ASSERT_TRUE(meta()->normalizeFolderNames(&callback, error)) << error.str();
    // The callback is told the statements, not the rows: one SELECT and one UPDATE, although two
    // folders change. rfind with position 0 tests for a prefix, as the rest of the text is not
    // fixed here.
    ASSERT_EQ(callback.messages.size(), 2u);
    EXPECT_EQ(callback.messages[0].rfind("SELECT FLDR_ID, FLDR_NAM FROM ", 0), 0u);
    EXPECT_EQ(callback.messages[1].rfind("UPDATE ", 0), 0u);
    // Folder 22 stays null because an empty name yields no form to store.
    EXPECT_EQ(rows("SELECT FLDR_ID, NAM_NORM FROM " + table("FOLDER").str() + " WHERE FLDR_ID >= 20 ORDER BY FLDR_ID"),
              (std::vector<std::string>{"20|mixedcase", "21|second", "22|<null>", "23|already"}));
    // The callback is optional, and a second pass over the same table succeeds as well.
    ASSERT_TRUE(meta()->normalizeFolderNames(nullptr, error));
    int id = -1;
    // Path lookups compare the normalized name, which folder 20 lacked until the pass above filled
    // it in.
    EXPECT_TRUE(meta()->getFolderIdFromPath(KvbString("MIXEDCASE"), &id, error));
    EXPECT_EQ(id, 20);
}

INSTANTIATE_TEST_SUITE_P(Roads, FolderTest, ::testing::ValuesIn(kRoads), roadName);

// ---------------------------------------------------------------- SQL text

struct ObjectRelease {
    void operator()(MetadataRDAImpl* m) const { m->release(); }
};

TEST(FolderSql, ListingsBindTheFolderOncePerSelect) {
    // Declared before the object that uses it, and so destroyed after it.
    FakeReposDataAccess fake;
    std::unique_ptr<MetadataRDAImpl, ObjectRelease> meta(new MetadataRDAImpl(&fake));
    // The returned cursor goes into a temporary that ends with the statement. This is what brings
    // the count of open cursors at the end of the test back to 0.
    CursorPtr(meta->getItemsInFolder(5));
    CursorPtr(meta->getItemsInFolder(-1));
    CursorPtr(meta->getItemsNotInFolder());
    const auto selects = fake.callsOf("paramSelect");
    ASSERT_EQ(selects.size(), 3u);
    // The full text is compared, so the order of the kinds and the columns counts. The column
    // names differ from table to table, but their positions must agree for the UNION to line up.
    const std::string select =
        "SELECT 'DataExploration' AS OBJTYPE, PRJ_UUID, PRJ_ID, PRJ_NM, FLDR_ID, PADATE, PMDATE, PCUSER, PMUSER, "
        "PRJ_COMM FROM P_MPRJ WHERE FLDR_ID=?  UNION SELECT 'ProfileJob' AS OBJTYPE, SU_UUID, SU_ID, SU_NAME, "
        "FLDR_ID, SU_CRDAT, SU_EDDAT, SU_CRUSR, SU_EDUSR, SU_DESC FROM P_JSETUP WHERE FLDR_ID=?  UNION SELECT "
        "'Rule' AS OBJTYPE, RU_UUID, RU_ID, RU_DESC, FLDR_ID, RU_CRDAT, RU_EDDAT, RU_CRUSR, RU_USER, RU_COMM FROM "
        "P_RULE WHERE FLDR_ID=?  UNION SELECT 'Task' AS OBJTYPE, JB_CODE, JB_ID, JB_DESC, FLDR_ID, JB_CRDAT, "
        "JB_EDDAT, JB_CRUSR, JB_EDUSR, JB_COMM FROM P_MJOB WHERE FLDR_ID=? ";
    EXPECT_EQ(selects[0].sql.str(), select);
    // Placeholders are bound by position and not shared between the parts of the UNION, so folder
    // 5 has to be passed four times, once per SELECT.
    ASSERT_EQ(selects[0].values.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(selects[0].values[i].asInt(), 5);
        EXPECT_EQ(selects[0].declaredTypes[i], KVB_INT);
    }
    EXPECT_TRUE(selects[1].values.empty());
    // For -1 the condition is left out altogether, and with it the bound values.
    EXPECT_EQ(selects[1].sql.str().find("WHERE"), std::string::npos);
    EXPECT_TRUE(selects[2].values.empty());
    // An empty text counts as no folder just as null does. The cast makes the comparison with ''
    // one between texts.
    EXPECT_NE(selects[2].sql.str().find("WHERE (FLDR_ID IS NULL OR CAST(FLDR_ID AS VARCHAR(255)) = '') "),
              std::string::npos);
    EXPECT_EQ(fake.openCursors(), 0);
}

TEST(FolderSql, PathLookupBindsNormalizedNameThenParent) {
    FakeReposDataAccess fake;
    // One answer per path part: the first gives folder 4 for "top", the second gives 9 for "sub"
    // inside it. The last answer is the result of the lookup.
    fake.queueResult({{"FLDR_ID"}, {{KvbDatavar(4)}}});
    fake.queueResult({{"FLDR_ID"}, {{KvbDatavar(9)}}});
    std::unique_ptr<MetadataRDAImpl, ObjectRelease> meta(new MetadataRDAImpl(&fake));
    int id = -1;
    KvbString error;
    ASSERT_TRUE(meta->getFolderIdFromPath(KvbString("/Top//SUB/"), &id, error));
    EXPECT_EQ(id, 9);
    const auto selects = fake.callsOf("paramSelect");
    ASSERT_EQ(selects.size(), 2u);
    // The walk goes down one level per query. The second one binds the lower-case name and, as
    // parent, the 4 that the first query returned.
    EXPECT_EQ(selects[1].sql.str(), "SELECT FLDR_ID FROM P_FOLDER WHERE NAM_NORM=? AND FLDR_PAR=?");
    EXPECT_EQ(selects[1].values[0].asString().str(), "sub");
    EXPECT_EQ(selects[1].values[1].asInt(), 4);
    EXPECT_EQ(selects[1].declaredTypes, (std::vector<int>{KVB_STRING, KVB_INT}));
}

TEST(FolderSql, SplitPathDropsEmptyParts) {
    // Slashes at the start, at the end or doubled make no parts: "/a//b/" gives a and b. A path
    // without parts comes out as an empty list, which the lookups above take as the root.
    const struct {
        const char* path;
        std::vector<std::string> parts;
    } cases[] = {{"", {}}, {"/", {}}, {"a", {"a"}}, {"/a//b/", {"a", "b"}}, {"a/b/c", {"a", "b", "c"}}};
    for (const auto& c : cases) {
        std::vector<KvbString> parts;
        MetadataRDAImpl::splitPath(KvbString(c.path), parts);
        std::vector<std::string> texts;
        for (const auto& p : parts) texts.push_back(p.str());
        EXPECT_EQ(texts, c.parts) << c.path;
    }
}

}  // namespace
}  // namespace domaintest
