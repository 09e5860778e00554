// The object-type registry, object rows and object paths.
#include "domain/base_rdaimpl_registry.h"
#include "domain/meta_rdaimpl.h"
#include "meta_test_support.h"

namespace domaintest {
namespace {

// The ten listing columns of every registered type, in ObjectInfoRow order.
TEST(ObjectTypeRegistryTable, EveryTypeMapsItsListingColumns) {
    // Each row is compared position by position with the vector built in the loop, so both must
    // list the nine columns in the same order.
    const struct {
        const char* type;
        const char* table;
        std::vector<std::string> columns;  // uuid, id, name, folder, created, modified, cuser, muser, desc
    } cases[] = {
        {"DataExploration", "MPRJ", {"PRJ_UUID", "PRJ_ID", "PRJ_NM", "FLDR_ID", "PADATE", "PMDATE", "PCUSER", "PMUSER", "PRJ_COMM"}},
        {"ProfileJob", "JSETUP", {"SU_UUID", "SU_ID", "SU_NAME", "FLDR_ID", "SU_CRDAT", "SU_EDDAT", "SU_CRUSR", "SU_EDUSR", "SU_DESC"}},
        {"Rule", "RULE", {"RU_UUID", "RU_ID", "RU_DESC", "FLDR_ID", "RU_CRDAT", "RU_EDDAT", "RU_CRUSR", "RU_USER", "RU_COMM"}},
        {"Task", "MJOB", {"JB_CODE", "JB_ID", "JB_DESC", "FLDR_ID", "JB_CRDAT", "JB_EDDAT", "JB_CRUSR", "JB_EDUSR", "JB_COMM"}},
        {"Source", "EXSRC", {"ES_UUID", "ES_ID", "ES_NAME", "FLDR_ID", "ES_CRDAT", "ES_EDDAT", "ES_CRUSR", "ES_EDUSR", "ES_DESC"}},
        {"Dimension", "DIMENS", {"UUID", "DIM_ID", "DIM_NAME", "FLDR_ID", "CRDAT", "EDDAT", "CRUSR", "EDUSR", "DIM_DESC"}},
        {"Dashboard", "RPTGRP", {"UUID", "GRP_ID", "GRP_NAME", "FLDR_ID", "CRDAT", "EDDAT", "CRUSR", "EDUSR", "GRP_DESC"}},
        {"Threshold", "THRHLD", {"UUID", "THR_ID", "THR_NAME", "FLDR_ID", "CRDAT", "EDDAT", "CRUSR", "EDUSR", "THR_DESC"}},
    };
    // The sizes must agree first: the loop only visits types named above, so a newly registered
    // type without a row here would otherwise go unnoticed.
    ASSERT_EQ(ObjectTypeRegistry::types().size(), std::size(cases));
    for (const auto& c : cases) {
        const ObjectTypeDescriptor* d = ObjectTypeRegistry::findType(KvbString(c.type));
        // Stops the test on a null descriptor, because the next lines dereference it.
        ASSERT_NE(d, nullptr) << c.type;
        EXPECT_STREQ(d->tableKey, c.table);
        // Order carries the meaning here. For Rule, RU_DESC is the name column and RU_COMM the
        // description, so swapping two members fails the comparison.
        const std::vector<std::string> columns = {d->uuidColumn,        d->idColumn,           d->nameColumn,
                                                  d->folderIdColumn,    d->createdDateColumn,  d->modifiedDateColumn,
                                                  d->createdUserColumn, d->modifiedUserColumn, d->descriptionColumn};
        EXPECT_EQ(columns, c.columns) << c.type;
    }
    // The look-up is exact: other letter case, a trailing space, an empty name and an unregistered
    // name all give null.
    for (const char* name : {"rule", "RULE", "", "Folder", "Rule "})
        EXPECT_EQ(ObjectTypeRegistry::findType(KvbString(name)), nullptr) << "'" << name << "'";
    EXPECT_EQ(ObjectTypeRegistry::findType(KvbString()), nullptr);
    // The comparison covers order as well as membership, and only four of the eight types are
    // expected in folder listings.
    std::vector<std::string> listed;
    for (const auto* d : ObjectTypeRegistry::folderListedTypes()) listed.push_back(d->typeName);
    EXPECT_EQ(listed, (std::vector<std::string>{"DataExploration", "ProfileJob", "Rule", "Task"}));
}

class ObjectPathTest : public MetaTest {
  protected:
    // getObjectPath is called on BaseRDAImpl, so the fixture's object is cast to it.
    BaseRDAImpl* base() { return dynamic_cast<BaseRDAImpl*>(meta()); }
};

TEST_P(ObjectPathTest, RowsAndPathsOfObjects) {
    // Folder id 0 stands for the root: the rule stored there has the path "R1" with no folder
    // part, while T2 goes through Sub and its parent Top.
    const int top = makeFolder(0, "Top");
    const int sub = makeFolder(top, "Sub");
    insertObject("Rule", 1, "R1", KvbDatavar(0), "RU-1");
    insertObject("Task", 2, "T2", KvbDatavar(sub), "JB-2");
    insertObject("Dashboard", 3, "", KvbDatavar(0), "G-3");

    KvbString error;
    CursorPtr task(meta()->getItem(2, KvbString("Task"), error));
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(task->next(), FETCH_ROW);
    EXPECT_EQ(task->getString(OBJINFO_TYPE).str(), "Task");
    EXPECT_EQ(task->getString(OBJINFO_UUID).str(), "JB-2");
    EXPECT_EQ(task->getString(OBJINFO_NAME).str(), "T2");
    EXPECT_EQ(task->getInt(OBJINFO_FOLDER_ID), sub);
    // The dates and the description are not passed to insertObject above, so these expectations
    // depend on the values the fixture fills in.
    EXPECT_DOUBLE_EQ(task->getDouble(OBJINFO_CREATED_DATE), 40002.0);
    EXPECT_DOUBLE_EQ(task->getDouble(OBJINFO_MODIFIED_DATE), 41002.0);
    EXPECT_EQ(task->getString(OBJINFO_DESCRIPTION).str(), "about T2");
    // An id without a row is no error: the cursor exists and ends at once. An unknown type, tried
    // below, gives no cursor and an error text.
    CursorPtr none(meta()->getItem(99, KvbString("Task"), error));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->next(), FETCH_END);
    EXPECT_EQ(meta()->getItem(2, KvbString("task"), error), nullptr);
    EXPECT_EQ(error.str(), "Unable to find type: task");

    const struct {
        const char* type;
        int id;
        bool ok;
        const char* path;
        const char* uuid;
    } cases[] = {
        {"Rule", 1, true, "R1", "RU-1"},
        {"Task", 2, true, "Top/Sub/T2", "JB-2"},
        {"Task", 77, false, "old", "old"},      // no row
        {"Dashboard", 3, false, "old", "G-3"},  // no name: the UUID is still given
        {"Nothing", 1, false, "old", "old"},
    };
    for (const auto& c : cases) {
        // Both outputs start as "old", so a failed call that leaves them alone can be told from
        // one that clears them. For Task 77 both stay "old"; for the unnamed Dashboard only the
        // path does.
        KvbString path("old"), uuid("old"), pathError;
        EXPECT_EQ(base()->getObjectPath(c.id, KvbString(c.type), path, uuid, pathError), c.ok) << c.type << c.id;
        EXPECT_EQ(path.str(), c.path) << c.type << c.id;
        EXPECT_EQ(uuid.str(), c.uuid) << c.type << c.id;
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, ObjectPathTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
