// Texts the metadata object later finds again by equality (folder names,
// resource identities and types, locked object types and UUIDs, event
// sources) on every road: one byte over the backend's maximum text length is
// refused with nothing written, the limit itself is stored and found, and
// free texts keep no limit.
#include "meta_test_support.h"

namespace domaintest {
namespace {

class MetaEqualityTextTest : public MetaTest {};

using Case = EqualityTextCase<MetadataRepositoryDataAccess>;

TEST_P(MetaEqualityTextTest, OverLongNamesAndKeysAreRefusedFreeTextsAreNot) {
    const int folder = makeFolder(0, "Top");
    KvbString eventError;
    int id = -1;

    using M = MetadataRepositoryDataAccess;
    using T = const KvbString&;
    const std::vector<Case> cases = {
        {"createFolder", "FLDR_NAM", "FOLDER", [&](M* m, T t) { return m->createFolder(0, t, &id); }},
        {"renameFolder", "FLDR_NAM", "FOLDER", [&](M* m, T t) { return m->renameFolder(folder, t); }},
        {"addResource", "RCS_IDTY", "IMPRCS", [&](M* m, T t) { return m->addResource("r", t, "Table", &id); }},
        {"addResource", "RCS_TYPE", "IMPRCS", [&](M* m, T t) { return m->addResource("r", "db.t", t, &id); }},
        {"lockObject", "OBJ_TYPE", "OBJLCK", [](M* m, T t) { return m->lockObject(5, t, "ann", "U-5"); }},
        {"lockObject", "OBJ_UUID", "OBJLCK", [](M* m, T t) { return m->lockObject(5, "Rule", "ann", t); }},
        {"createRepositoryEvent", "EVT_SRC", "REVENT",
         [&](M* m, T t) { return m->createRepositoryEvent("Rule/5", 2, "", t, &id, eventError); }},
    };
    expectOverLongRefused(meta(), cases);
    EXPECT_EQ(id, -1) << "no id reaches the caller";
    EXPECT_NE(eventError.str().find("EVT_SRC"), std::string::npos) << "the event's error says why: " << eventError.str();

    // The limit itself is stored as given and found again by its path;
    // free texts go past it.
    const KvbString name = textOf(maxTextLength(), 'F');
    const int stored = makeFolder(folder, name.c_str());
    int found = -1;
    KvbString error;
    ASSERT_TRUE(meta()->getFolderIdFromPath(KvbString("top/") + name, &found, error)) << error.str();
    EXPECT_EQ(found, stored);

    const KvbString subject = textOf(maxTextLength() + 300, 's');
    const KvbString other = textOf(maxTextLength() + 1500, 'o');
    ASSERT_TRUE(meta()->createRepositoryEvent(subject, 2, other, "tool", nullptr, error)) << error.str();
    CursorPtr events(meta()->getRepositoryEventsSince(0, 0.0, KvbString(), error));
    ASSERT_NE(events, nullptr) << error.str();
    ASSERT_EQ(events->next(), FETCH_ROW);
    EXPECT_EQ(events->getString(1).str(), subject.str());
    EXPECT_EQ(events->getString(5).str(), other.str());
    EXPECT_EQ(events->next(), FETCH_END);
}

// A folder stored before names had a limit: the pass that fills normalized
// forms leaves it without one (a stored form over the limit would be a
// reference no path lookup matches), says so, and fills the others.
TEST_P(MetaEqualityTextTest, NormalizingPassesOverAnOverLongName) {
    insertFolderRow(30, KvbDatavar(0), textOf(maxTextLength() + 1, 'L'), KvbString());
    insertFolderRow(31, KvbDatavar(0), "Short", KvbString());
    const std::vector<std::string> bigStrings = rows("SELECT * FROM " + table("BIGSTR").str());
    KvbString error;
    std::vector<KvlogRecord> warnings;
    {
        KvlogCaptureScope capture;
        ASSERT_TRUE(meta()->normalizeFolderNames(nullptr, error)) << error.str();
        for (const KvlogRecord& r : domainRecords(capture, KVLOG_WARNING)) warnings.push_back(r);
        EXPECT_TRUE(domainRecords(capture, KVLOG_ERROR).empty());
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].text.find("Folder 30"), std::string::npos) << warnings[0].text;
    EXPECT_EQ(rows("SELECT FLDR_ID, NAM_NORM FROM " + table("FOLDER").str() + " WHERE FLDR_ID >= 30 ORDER BY FLDR_ID"),
              (std::vector<std::string>{"30|<null>", "31|short"}));
    EXPECT_EQ(rows("SELECT * FROM " + table("BIGSTR").str()), bigStrings) << "no reference was written";
}

INSTANTIATE_TEST_SUITE_P(Roads, MetaEqualityTextTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
