// Match code definitions and text-file formats on every road: reuse of a
// stored definition, the sensitivity as a strict integer, the format flags,
// field order, and the delete of a format as one unit.
#include "fault_rda.h"
#include "profile_reports_support.h"

namespace domaintest {
namespace {

// Stores match code definitions and text-file formats, reads them back and counts the rows left in
// their tables. Definitions are looked up by id or by name, sensitivity and locale, and adding an
// existing combination returns its id instead of a new row. Formats and their fields sit in two
// tables linked by the text-file table name, and deleting a format clears both in one transaction.
// The last test makes the second of those deletes fail through a fault-injecting backend placed in
// front of the real one.
class MatchCodesTest : public ProfileReportsTest {};

TEST_P(MatchCodesTest, AnIdenticalDefinitionIsReusedAndASensitivityMustBeAnInteger) {
    int first = -1, again = -1, other = -1;
    ASSERT_TRUE(prof()->addMatchCodeDefinition("Name", "2", "en-US", &first));
    // "+2" and "2" are the same integer, so the comparison works on the number, not on its
    // spelling.
    ASSERT_TRUE(prof()->addMatchCodeDefinition("Name", "+2", "en-US", &again));
    EXPECT_EQ(again, first);
    ASSERT_TRUE(prof()->addMatchCodeDefinition("Name", "85", "en-US", &other));
    EXPECT_NE(other, first);
    // A null id pointer is accepted. The locale holds a quote and differs from "en-US", so this is
    // the third row.
    ASSERT_TRUE(prof()->addMatchCodeDefinition("Name", "2", "it's", nullptr));
    EXPECT_EQ(count("MATCH"), 3);
    EXPECT_EQ(take(prof()->getMatchCodeDefinition(first)),
              (std::vector<std::string>{std::to_string(first) + "|Name|2|en-US"}));
    EXPECT_EQ(cursorColumn(
                  CursorPtr(prof()->getMatchCodeDefinitionByName("Name", "85", "en-US")).get(), 0),
              (std::vector<std::string>{std::to_string(other)}));
    EXPECT_EQ(take(prof()->getMatchCodeDefinitionByName("Name", "2", "it's")).size(), 1u);

    for (const char* bad : {"abc", "8x", "", " ", " 85", "2.0"}) {
        SCOPED_TRACE(std::string("sensitivity '") + bad + "'");
        int id = -7;
        // A new capture per pass keeps the count at two: one record from the add and one from the
        // lookup.
        KvlogCaptureScope capture;
        EXPECT_FALSE(prof()->addMatchCodeDefinition("Name", bad, "en-US", &id));
        EXPECT_EQ(id, -7);
        EXPECT_EQ(prof()->getMatchCodeDefinitionByName("Name", bad, "en-US"), nullptr);
        EXPECT_EQ(errorTexts(capture).size(), 2u) << "each refusal says why";
    }
    EXPECT_FALSE(prof()->addMatchCodeDefinition("Name", KvbString(), "en-US", nullptr));
    EXPECT_EQ(count("MATCH"), 3);
}

TEST_P(MatchCodesTest, FormatsKeepTheirFlagsAndFieldsComeInFileOrder) {
    ASSERT_TRUE(
        prof()->addTextFileInfo("T", "/data/t.csv", ",", "\"", 1, 0, 500, true, 2, 65001, false));
    ASSERT_TRUE(prof()->addTextFileInfo("T", "/data/t2.csv", ";", "'", 0, 80, 0, false, 1, 0, true))
        << "a second format row is allowed";
    ASSERT_TRUE(prof()->addTextFileFieldInfo("T", "c", "DATE (YMD)", 8, 11, 3));
    // The last argument is the field's position. The fields are added as 3, 1, 2 and must come
    // back as 1, 2, 3, that is a, b, c.
    ASSERT_TRUE(prof()->addTextFileFieldInfo("T", "a", "STRING", 10, 1, 1));
    ASSERT_TRUE(prof()->addTextFileFieldInfo("T", "b", "INTEGER", 4, 7, 2));
    ASSERT_TRUE(prof()->addTextFileFieldInfo("U", "z", "REAL", 4, 1, 1));
    std::vector<std::string> formats = take(prof()->getTextFileInfos());
    // Sorted here so that the comparison does not depend on the order in which the query returns
    // the formats.
    std::sort(formats.begin(), formats.end());
    EXPECT_EQ(formats, (std::vector<std::string>{"T|/data/t.csv|,|\"|1|0|500|Y|2|65001|N",
                                                 "T|/data/t2.csv|;|'|0|80|0|N|1|0|Y"}));
    EXPECT_EQ(take(prof()->getTextFileFieldInfos("T")),
              (std::vector<std::string>{"a|STRING|10|1", "b|INTEGER|4|7", "c|DATE (YMD)|8|11"}));

    ASSERT_TRUE(prof()->deleteTextFileInfo("T"));
    EXPECT_EQ(count("TFINF"), 0);
    // Both format rows and the three fields of "T" are gone; the one row left is the field of "U".
    EXPECT_EQ(count("TFFINF"), 1);
    ASSERT_TRUE(prof()->deleteTextFileInfo("missing")) << "nothing to delete commits";
    EXPECT_FALSE(backend()->inTransaction());
}

TEST_P(MatchCodesTest, AFormatsFieldsStayWhenItsSecondDeleteFails) {
    ASSERT_TRUE(prof()->addTextFileInfo("T", "t.csv", ",", "", 0, 0, 0, false, 1, 0, false));
    ASSERT_TRUE(prof()->addTextFileFieldInfo("T", "a", "STRING", 10, 1, 1));
    FaultingReposDataAccess fault(backend());
    // Must happen before the data access object is created, so that the object works through the
    // faulty backend.
    interposeBackend(&fault);
    {
        ProfilePtr faulty(repo()->createProfileDataAccess());
        // The first parameterised statement succeeds and the second fails, so the delete stops
        // with one table already changed.
        fault.failCall(FaultOp::ParamExec, 2);
        EXPECT_FALSE(faulty->deleteTextFileInfo("T"));
    }
    // The inner scope has already destroyed the object using the fault wrapper. The counts below
    // go through the real backend and find both rows, so the first delete was undone.
    interposeBackend(nullptr);
    EXPECT_EQ(count("TFINF"), 1);
    EXPECT_EQ(count("TFFINF"), 1);
    EXPECT_FALSE(backend()->inTransaction());
}

INSTANTIATE_TEST_SUITE_P(Roads, MatchCodesTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
