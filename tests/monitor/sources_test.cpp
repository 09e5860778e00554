// Sources, custom metrics and execution properties on every road.
#include <algorithm>

#include "monitor_test_support.h"

namespace domaintest {
namespace {

// Checks how sources, custom metrics and execution properties are stored, found and announced. The
// tests write through monitor() and read back either by plain SQL, with rows() and count(), or
// through the cursors the object returns; an expected row is its columns joined by "|", with
// "<null>" for a null. The recorder of the base class collects events over a whole test, so a test
// clears it where only later events should count.
class MonitorSourcesTest : public MonitorTest {};

TEST_P(MonitorSourcesTest, SourcesAreKnownByTheirUuid) {
    int id = -1;
    ASSERT_TRUE(monitor()->createSource("flow", "SRC-1", "ann", 2, &id));
    EXPECT_EQ(rows("SELECT ES_ID, ES_DESC, ES_NAME, ES_UUID, ES_CRUSR, ES_EDUSR, FLDR_ID FROM " +
                   table("EXSRC").str()),
              (std::vector<std::string>{std::to_string(id) + "|<null>|flow|SRC-1|ann|ann|2"}));
    // Both dates must carry the same stamp on creation, so this filter has to match the one row
    // there is.
    EXPECT_EQ(count("EXSRC", "ES_CRDAT = ES_EDDAT"), 1);
    // The number after "changed" is the change type: 0 for this create, while the update and
    // delete test below expects 2 and 1.
    EXPECT_EQ(eventTexts(recorder_),
              (std::vector<std::string>{"changed 0 Source " + std::to_string(id) + " SRC-1"}));

    recorder_.clear();
    // Starting at -7 tells an untouched variable from one that the refused call set to 0 or -1.
    int again = -7;
    {
        KvlogCaptureScope capture;
        EXPECT_FALSE(monitor()->createSource("other", "SRC-1", "bob", 0, &again));
        ASSERT_EQ(domainRecords(capture, KVLOG_ERROR).size(), 1u);
        EXPECT_EQ(domainRecords(capture, KVLOG_ERROR)[0].text, monitorMsg(1085).str());
    }
    EXPECT_EQ(again, -7);
    EXPECT_EQ(count("EXSRC"), 1);
    EXPECT_TRUE(recorder_.calls().empty());

    int second = -1;
    // The name "flow" is used a second time on purpose: only the UUID has to be unique, and the
    // lookup by name below needs two matches.
    ASSERT_TRUE(monitor()->createSource("flow", "SRC-2", "ann", 0, &second));
    // The cases show which key wins. An id other than 0 beats the UUID: the first case passes the
    // first id with "SRC-2" and gets the first source. With id 0 the UUID decides, and the name
    // "x", which matches nothing, is ignored. The name is used once the UUID is empty too.
    struct Case {
        int id;
        KvbString name;
        KvbString uuid;
        std::vector<std::string> found;
    } cases[] = {
        {id, "x", "SRC-2", {std::to_string(id)}},
        {0, "x", "SRC-2", {std::to_string(second)}},
        {0, "flow", "", {std::to_string(id), std::to_string(second)}},
    };
    for (const Case& c : cases) {
        CursorPtr found(monitor()->findSource(c.id, c.name, c.uuid));
        ASSERT_NE(found, nullptr);
        auto ids = cursorColumn(found.get(), 0);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.found);
    }
    // With no usable key the answer is no cursor at all rather than the whole table, which
    // getSources gives.
    EXPECT_EQ(monitor()->findSource(0, "", KvbString()), nullptr);
    CursorPtr all(monitor()->getSources());
    EXPECT_EQ(cursorRows(all.get()).size(), 2u);
    CursorPtr one(monitor()->getSource(second));
    EXPECT_EQ(cursorColumn(one.get(), 3), (std::vector<std::string>{"SRC-2"}));
}

TEST_P(MonitorSourcesTest, UpdateKeepsOrSetsTheFolderAndDeleteAnnouncesAfterwards) {
    int a = -1, b = -1;
    ASSERT_TRUE(monitor()->createSource("a", "SA", "ann", 2, &a));
    ASSERT_TRUE(monitor()->createSource("b", "SB", "ann", 2, &b));
    // Both rows get the edit date 1.0, far below a present-day stamp, so that "ES_EDDAT > 2"
    // further down matches only a row stamped by the updates.
    exec("UPDATE " + table("EXSRC").str() + " SET ES_EDDAT = 1.0");
    recorder_.clear();
    // Folder 0 means keep: the row stays in folder 2. The next update passes 4, and the folder
    // changes.
    ASSERT_TRUE(monitor()->updateSource(a, "a2", "bob", 0));
    EXPECT_EQ(
        rows("SELECT ES_NAME, ES_EDUSR, FLDR_ID FROM " + table("EXSRC").str() + " WHERE ES_ID = ?",
             {KvbDatavar(a)}),
        (std::vector<std::string>{"a2|bob|2"}));
    ASSERT_TRUE(monitor()->updateSource(a, "a3", "cy", 4));
    EXPECT_EQ(
        rows("SELECT ES_NAME, ES_EDUSR, FLDR_ID FROM " + table("EXSRC").str() + " WHERE ES_ID = ?",
             {KvbDatavar(a)}),
        (std::vector<std::string>{"a3|cy|4"}));
    EXPECT_EQ(count("EXSRC", "ES_EDDAT > 2"), 1) << "the edit date is stamped on that row only";
    EXPECT_EQ(
        rows("SELECT ES_NAME, ES_EDUSR, FLDR_ID FROM " + table("EXSRC").str() + " WHERE ES_ID = ?",
             {KvbDatavar(b)}),
        (std::vector<std::string>{"b|ann|2"}));

    ASSERT_TRUE(monitor()->deleteSource(a));
    // Deleting an id without a row succeeds and is announced like a real delete, which is why 777
    // appears in the expected events.
    ASSERT_TRUE(monitor()->deleteSource(777)) << "no row is no failure";
    EXPECT_EQ(count("EXSRC"), 1);
    const std::string ida = std::to_string(a);
    // The texts end in a blank because updates and deletes announce an empty UUID; a null one
    // would read "<null>". The order is that of the calls, updates first.
    EXPECT_EQ(
        eventTexts(recorder_),
        (std::vector<std::string>{"changed 2 Source " + ida + " ", "changed 2 Source " + ida + " ",
                                  "changed 1 Source " + ida + " ", "changed 1 Source 777 "}));
}

TEST_P(MonitorSourcesTest, CustomMetricsMayShareANameAndCarryNoUuid) {
    int first = -1, second = -1;
    ASSERT_TRUE(monitor()->createCustomMetric("ratio", "pre", "a/b", KvbString(), &first));
    ASSERT_TRUE(monitor()->createCustomMetric("ratio", KvbString(), "b/a", "post", &second));
    // A null out parameter is accepted here, while createTask and createSource refuse one. The row
    // also proves that the lookup by name leaves other names out.
    ASSERT_TRUE(monitor()->createCustomMetric("other", "", "1", "", nullptr));
    EXPECT_NE(first, second);
    CursorPtr found(monitor()->getCustomMetricByName("ratio"));
    auto found_rows = cursorRows(found.get());
    std::sort(found_rows.begin(), found_rows.end());
    EXPECT_EQ(found_rows, (std::vector<std::string>{
                              std::to_string(first) + "|ratio|pre|a/b|<null>|<null>|<null>",
                              std::to_string(second) + "|ratio|<null>|b/a|post|<null>|<null>"}));
}

TEST_P(MonitorSourcesTest, PropertyTypesAreListedOnce) {
    // The table may hold types before the test starts, so the later counts are taken relative to
    // this one.
    const int listed = count("EXPRTP");
    ASSERT_TRUE(monitor()->addExecutionPropertyType("colour", "red"));
    {
        KvlogCaptureScope capture;
        // Adding a listed pair again is no failure: it returns true, logs a warning and adds no
        // row. Name and value form the key together, so "colour" with "blue" below is a second
        // row.
        EXPECT_TRUE(monitor()->addExecutionPropertyType("colour", "red"));
        const auto warnings = domainRecords(capture, KVLOG_WARNING);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].text, monitorMsg(1211).str());
    }
    ASSERT_TRUE(monitor()->addExecutionPropertyType("colour", "blue"));
    EXPECT_EQ(count("EXPRTP"), listed + 2);
    CursorPtr types(monitor()->getExecutionPropertyTypes());
    EXPECT_EQ(cursorRows(types.get()).size(), static_cast<std::size_t>(listed + 2));
    ASSERT_TRUE(monitor()->deleteExecutionPropertyType("colour", "red"));
    // The repeated delete finds nothing and still succeeds. Only the "red" pair is gone, so one of
    // the two added rows remains.
    ASSERT_TRUE(monitor()->deleteExecutionPropertyType("colour", "red"));
    EXPECT_EQ(count("EXPRTP"), listed + 1);
}

TEST_P(MonitorSourcesTest, PropertiesAreCheckedAndKeptOncePerExactName) {
    ASSERT_TRUE(monitor()->addExecutionPropertyType("colour", "red"));
    ASSERT_TRUE(monitor()->addExecutionPropertyType("colour", "blue"));
    {
        KvlogCaptureScope capture;
        // The last argument false asks for the check against the listed types. "green" is not
        // listed for "colour", so nothing is stored and the error names the value.
        EXPECT_FALSE(monitor()->setExecutionProperty(5, 11, "colour", "green", false));
        const auto errors = domainRecords(capture, KVLOG_ERROR);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].text, kvb_get_message("test", 0, kMonitorModule, 1663, "green").str());
        EXPECT_EQ(count("EXPROP"), 0);
    }
    ASSERT_TRUE(monitor()->setExecutionProperty(5, 11, "colour", "red", false));
    // Execution, rule and exact name form the key, so "blue" replaces "red" here, while the next
    // call, for rule 12, adds a row of its own.
    ASSERT_TRUE(monitor()->setExecutionProperty(5, 11, "colour", "blue", false));
    ASSERT_TRUE(monitor()->setExecutionProperty(5, 12, "colour", "red", false));
    ASSERT_TRUE(monitor()->setExecutionProperty(5, 11, "Colour", "green", true))
        << "the check skipped";
    const std::string select = "SELECT EX_ID, RU_ID, PR_NAME, PR_VALUE FROM " +
                               table("EXPROP").str() + " ORDER BY RU_ID, PR_NAME";
    auto stored = rows(select);
    // Databases differ in how they order "Colour" and "colour", so the rows are sorted again here,
    // where upper case comes first.
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{"5|11|Colour|green", "5|11|colour|blue",
                                                "5|12|colour|red"}))
        << "one row per exact name; letter case makes another name";
    CursorPtr props(monitor()->getExecutionProperties(5, 11));
    EXPECT_EQ(cursorRows(props.get()).size(), 2u);

    // Of the three stored rows this removes "colour" of rule 11 only. "Colour" of the same rule
    // and "colour" of rule 12 stay, which gives the final count of 2.
    ASSERT_TRUE(monitor()->deleteExecutionProperty(5, 11, "colour"));
    ASSERT_TRUE(monitor()->deleteExecutionProperty(5, 11, "colour"));
    ASSERT_TRUE(monitor()->deleteExecutionPropertyType("colour", "red"));
    EXPECT_EQ(count("EXPROP"), 2) << "properties stay when their type goes";
}

INSTANTIATE_TEST_SUITE_P(Roads, MonitorSourcesTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
