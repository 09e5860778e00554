// Report groups, dimensions, their links and a group's results on every
// road. A new repository brings report group 1, its dimensions linked to it
// and threshold 1; the tests count relative to them.
#include <algorithm>
#include <tuple>

#include "monitor_test_support.h"

namespace domaintest {
namespace {

// Runs each test once per road. The helpers derive the uuid from the name, so different names
// within a test also give different uuids.
class MonitorDashboardsTest : public MonitorTest {
  protected:
    // Uses EXPECT because gtest's ASSERT macros need a function returning void; after a failed
    // create the caller normally gets -1. The fixed values are INTNUM 5, INTLEN 24, user ann and
    // folder 0.
    int makeGroup(const char* name, int thresholdId = 1) {
        int id = -1;
        EXPECT_TRUE(monitor()->createReportGroup(name, "about", 5, 24, thresholdId, KvbDate(),
                                                 "ann", KvbString(std::string("UU-") + name), 0,
                                                 &id));
        return id;
    }
    int makeDimension(const char* name) {
        int id = -1;
        EXPECT_TRUE(monitor()->createDimension(name, "about", "ann",
                                               KvbString(std::string("UD-") + name), 0, &id));
        return id;
    }
};

// Covers creation, refusal of a taken name, and the filters of the lookups. The refused calls come
// after the baselines are read, so both row counts and id counters can be compared.
TEST_P(MonitorDashboardsTest, NamesAreCheckedBeforeAnIdIsDrawn) {
    int group = -1;
    ASSERT_TRUE(monitor()->createReportGroup("Board", "the board", 7, 12, 1, KvbDate(), "ann",
                                             "UU-1", 4, &group));
    // Id 1 belongs to the group a new repository brings.
    EXPECT_GT(group, 1);
    EXPECT_EQ(rows("SELECT GRP_NAME, GRP_DESC, INTNUM, INTLEN, THR_ID, ENDDATE, UUID, CRUSR, "
                   "EDUSR, FLDR_ID FROM " +
                       table("RPTGRP").str() + " WHERE GRP_ID = ?",
                   {KvbDatavar(group)}),
              (std::vector<std::string>{"Board|the board|7|12|1|0|UU-1|ann|ann|4"}))
        << "an unset end date is stored as 0";
    // Compares the two columns with each other, so the test needs no knowledge of the current
    // time.
    EXPECT_EQ(count("RPTGRP", "CRDAT = EDDAT AND GRP_ID = " + std::to_string(group)), 1);
    const int dimension = makeDimension("Timeliness");
    EXPECT_EQ(rows("SELECT DIM_NAME, DIM_DESC, UUID, CRUSR, EDUSR, FLDR_ID FROM " +
                       table("DIMENS").str() + " WHERE DIM_ID = ?",
                   {KvbDatavar(dimension)}),
              (std::vector<std::string>{"Timeliness|about|UD-Timeliness|ann|ann|0"}));
    EXPECT_EQ(count("DIMGRP", "DIM_ID = " + std::to_string(dimension)), 0) << "in no group yet";

    const int groups = count("RPTGRP"), dimensions = count("DIMENS");
    // A refused create must leave these as they are: the name check has to come before an id is
    // drawn.
    const int groupCounter = counter("RPTGRP"), dimensionCounter = counter("DIMENS");
    KvlogCaptureScope capture;
    // A value that no create would give, and not the usual -1 either, so any write to the output
    // shows.
    int refused = -7;
    // Only the name repeats; the uuid is new, so the refusal can come from the name alone.
    EXPECT_FALSE(
        monitor()->createReportGroup("Board", "", 1, 1, 1, KvbDate(), "bob", "UU-2", 0, &refused));
    EXPECT_FALSE(monitor()->createDimension("Timeliness", "", "bob", "UD-2", 0, &refused));
    EXPECT_EQ(refused, -7);
    EXPECT_EQ(count("RPTGRP"), groups);
    EXPECT_EQ(count("DIMENS"), dimensions);
    EXPECT_EQ(counter("RPTGRP"), groupCounter);
    EXPECT_EQ(counter("DIMENS"), dimensionCounter);
    const auto errors = domainRecords(capture, KVLOG_ERROR);
    // One error for each refused create.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].text, monitorMsg(1211).str());

    // An id of -1 and an empty name each mean no filter.
    CursorPtr byName(monitor()->getReportGroups(-1, "Board"));
    EXPECT_EQ(cursorColumn(byName.get(), 0), (std::vector<std::string>{std::to_string(group)}));
    // Both filters must hold: group 1 exists and so does Board, but they are different groups, so
    // nothing is found.
    CursorPtr both(monitor()->getReportGroups(1, "Board"));
    EXPECT_TRUE(cursorRows(both.get()).empty());
    CursorPtr all(monitor()->getReportGroups(-1, ""));
    EXPECT_EQ(cursorRows(all.get()).size(), static_cast<std::size_t>(groups));
    CursorPtr byThreshold(monitor()->getReportGroupsByThreshold(1));
    EXPECT_EQ(cursorRows(byThreshold.get()).size(),
              static_cast<std::size_t>(count("RPTGRP", "THR_ID = 1")));
    CursorPtr dims(monitor()->getDimensions(dimension, "Timeliness"));
    EXPECT_EQ(cursorColumn(dims.get(), 1), (std::vector<std::string>{"Timeliness"}));
    // Here an id of 0 means not given, unlike in getDimensionGroups. The second case has a
    // matching name but a foreign uuid and must find nothing, so the name is no fallback once a
    // uuid is given.
    for (const auto& [id, name, uuid] :
         {std::tuple<int, const char*, const char*>{dimension, "", ""},
          {0, "Timeliness", "UD-other"},
          {0, "", "UD-Timeliness"},
          {0, "Timeliness", ""}}) {
        CursorPtr found(monitor()->findDimension(id, name, uuid));
        ASSERT_NE(found, nullptr);
        const auto ids = cursorColumn(found.get(), 0);
        if (std::string(uuid) == "UD-other")
            EXPECT_TRUE(ids.empty()) << "the uuid comes before the name";
        else
            EXPECT_EQ(ids, (std::vector<std::string>{std::to_string(dimension)}));
    }
}

// Null strings, -1 and an unset date mean not given. Threshold, user and folder are written only
// along with another field; on their own the call succeeds and changes nothing.
TEST_P(MonitorDashboardsTest, UpdatesWriteWhatIsGivenAndNothingForThresholdUserOrFolderAlone) {
    const int group = makeGroup("G");
    const int dimension = makeDimension("D");
    // Known old values in every row make an unwanted write visible, including one to the group the
    // repository brought.
    exec("UPDATE " + table("RPTGRP").str() + " SET EDDAT = 1.0, ENDDATE = 300.5");
    exec("UPDATE " + table("DIMENS").str() + " SET EDDAT = 1.0");
    const std::string groupRow =
        "SELECT GRP_NAME, GRP_DESC, INTNUM, INTLEN, THR_ID, ENDDATE, EDUSR, FLDR_ID FROM " +
        table("RPTGRP").str() + " WHERE GRP_ID = " + std::to_string(group);
    const auto before = rows(groupRow);

    // Passes just threshold 2, user bob and folder 7, so the row and its edit date must stay as
    // they were.
    ASSERT_TRUE(monitor()->updateReportGroup(group, KvbString(), KvbString(), -1, -1, 2, KvbDate(),
                                             "bob", 7));
    ASSERT_TRUE(monitor()->updateDimension(dimension, KvbString(), KvbString(), "bob", 7));
    EXPECT_EQ(rows(groupRow), before);
    EXPECT_EQ(count("RPTGRP", "EDDAT = 1"), count("RPTGRP"));
    EXPECT_EQ(count("DIMENS", "EDDAT = 1 AND DIM_ID = " + std::to_string(dimension)), 1);

    // An empty string is a value, unlike a null one, so the name is cleared and the row gets a new
    // edit date.
    ASSERT_TRUE(monitor()->updateReportGroup(group, "", KvbString(), -1, -1, -1, KvbDate(),
                                             KvbString(), -1));
    EXPECT_EQ(
        count("RPTGRP", "GRP_NAME = '' AND ENDDATE = 300.5 AND GRP_ID = " + std::to_string(group)),
        1)
        << "an unset end date leaves ENDDATE";
    // Exactly one row has a new edit date, so the update did not reach other groups.
    EXPECT_EQ(count("RPTGRP", "EDDAT > 2"), 1);
    // With a name given, the threshold, user and folder are written too.
    ASSERT_TRUE(monitor()->updateReportGroup(group, "G2", "new", 3, 6, 4, KvbDate(500.0), "cy", 9));
    EXPECT_EQ(rows(groupRow), (std::vector<std::string>{"G2|new|3|6|4|500|cy|9"}));
    // An unknown id is no failure: the update matches no row and still returns true.
    ASSERT_TRUE(monitor()->updateReportGroup(group + 100, "none", KvbString(), -1, -1, -1,
                                             KvbDate(), KvbString(), -1));

    // The null name leaves D and the folder of -1 leaves 0, while the description carries the user
    // along.
    ASSERT_TRUE(monitor()->updateDimension(dimension, KvbString(), "desc", "cy", -1));
    EXPECT_EQ(rows("SELECT DIM_NAME, DIM_DESC, EDUSR, FLDR_ID FROM " + table("DIMENS").str() +
                       " WHERE DIM_ID = ?",
                   {KvbDatavar(dimension)}),
              (std::vector<std::string>{"D|desc|cy|0"}));
    EXPECT_EQ(count("DIMENS", "EDDAT > 2"), 1);
}

// Mind the argument order: addDimensionToGroup and deleteDimensionGroups take the group first,
// updateDimensionGroup and getDimensionGroups the dimension first. Both are ints, so a swap
// compiles.
TEST_P(MonitorDashboardsTest, LinksOfDimensionsAndGroups) {
    const int g = makeGroup("G");
    const int h = makeGroup("H");
    const int d = makeDimension("D");
    const int e = makeDimension("E");
    ASSERT_TRUE(monitor()->addDimensionToGroup(g, d, 3, KvbReal(0.25)));
    ASSERT_TRUE(monitor()->addDimensionToGroup(h, d, 3, KvbReal(0.25)));
    ASSERT_TRUE(monitor()->addDimensionToGroup(g, e, 1, KvbReal(1.0)));
    {
        KvlogCaptureScope capture;
        // Adding an existing link again succeeds with a warning and keeps the stored values: the
        // link still reads 3|0.25, not 9|9.
        EXPECT_TRUE(monitor()->addDimensionToGroup(g, d, 9, KvbReal(9.0)));
        ASSERT_EQ(domainRecords(capture, KVLOG_WARNING).size(), 1u);
        EXPECT_EQ(domainRecords(capture, KVLOG_WARNING)[0].text, monitorMsg(1211).str());
    }
    const std::string link =
        "SELECT THR_ID, WGHT FROM " + table("DIMGRP").str() + " WHERE DIM_ID = ? AND GRP_ID = ?";
    EXPECT_EQ(rows(link, {KvbDatavar(d), KvbDatavar(g)}), (std::vector<std::string>{"3|0.25"}));

    // Threshold and weight update independently: -1 keeps the threshold, a null weight keeps the
    // weight. The three calls take the link from 3|0.25 to 3|0.5, 6|0.5 and 7|2.
    ASSERT_TRUE(monitor()->updateDimensionGroup(d, g, -1, KvbReal(0.5)));
    EXPECT_EQ(rows(link, {KvbDatavar(d), KvbDatavar(g)}), (std::vector<std::string>{"3|0.5"}));
    ASSERT_TRUE(monitor()->updateDimensionGroup(d, g, 6, KvbReal()));
    EXPECT_EQ(rows(link, {KvbDatavar(d), KvbDatavar(g)}), (std::vector<std::string>{"6|0.5"}));
    ASSERT_TRUE(monitor()->updateDimensionGroup(d, g, 7, KvbReal(2.0)));
    EXPECT_EQ(rows(link, {KvbDatavar(d), KvbDatavar(g)}), (std::vector<std::string>{"7|2"}));
    // The same dimension's link to the other group must not change.
    EXPECT_EQ(rows(link, {KvbDatavar(d), KvbDatavar(h)}), (std::vector<std::string>{"3|0.25"}));

    CursorPtr ofD(monitor()->getDimensionGroups(d, -1));
    EXPECT_EQ(cursorRows(ofD.get()).size(), 2u);
    CursorPtr one(monitor()->getDimensionGroups(d, h));
    EXPECT_EQ(cursorRows(one.get()),
              (std::vector<std::string>{std::to_string(d) + "|" + std::to_string(h) + "|3|0.25"}));
    // Inserted directly to get a link with dimension id 0, which the lookup must treat as an id
    // and not as a missing filter.
    exec("INSERT INTO " + table("DIMGRP").str() +
             " (DIM_ID, GRP_ID, THR_ID, WGHT) VALUES (0, ?, 1, 1.0)",
         {KvbDatavar(h)});
    CursorPtr zero(monitor()->getDimensionGroups(0, -1));
    EXPECT_EQ(cursorColumn(zero.get(), 1), (std::vector<std::string>{std::to_string(h)}))
        << "0 is an id";

    // Includes the links a new repository brings, so the next check is relative. Group g has two
    // links, to d and e, hence all - 2.
    const int all = count("DIMGRP");
    ASSERT_TRUE(monitor()->deleteDimensionGroups(g, -1));
    EXPECT_EQ(count("DIMGRP"), all - 2);
    EXPECT_EQ(count("DIMGRP", "GRP_ID = " + std::to_string(g)), 0);
    // Group h had links to d and to dimension 0; naming d removes only that one.
    ASSERT_TRUE(monitor()->deleteDimensionGroups(h, d));
    EXPECT_EQ(count("DIMGRP", "GRP_ID = " + std::to_string(h)), 1);
    // With -1 for both, the delete has no filter and empties the table, the repository's own links
    // included.
    ASSERT_TRUE(monitor()->deleteDimensionGroups(-1, -1));
    EXPECT_EQ(count("DIMGRP"), 0);
}

// Deleting a group or dimension moves the rows that refer to it to id 1. The setup gives g two
// executions and a link, and d a link and a task rule, so each kind of reference can be followed.
TEST_P(MonitorDashboardsTest, DeletesRepointToTheDefaultsAndHoldTogether) {
    insertRule(11, "r");
    const int task = makeTask("T");
    const int g = makeGroup("G");
    const int d = makeDimension("D");
    ASSERT_TRUE(monitor()->addDimensionToGroup(g, d, 1, KvbReal(1.0)));
    ASSERT_TRUE(monitor()->addTaskRule(task, 11, d, 1, KvbReal(1.0)));
    insertExecution(1, task, 100.0, 5, g);
    insertExecution(2, task, 200.0, 5, g);

    // Counts the rows that could be deleted as well as those already pointing at id 1, so a stray
    // repoint would show too.
    const auto snapshot = [&] {
        return std::vector<int>{count("RPTGRP"), count("DIMENS"), count("DIMGRP"),
                                count("EXEC", "GRP_ID = 1"), count("JBRUME", "DIM_ID = 1")};
    };
    const auto unchanged = snapshot();
    // Deleting the default, id 1, or the no-filter value -1 reports success but must do nothing.
    for (int id : {1, -1}) {
        EXPECT_TRUE(monitor()->deleteReportGroup(id));
        EXPECT_TRUE(monitor()->deleteDimension(id));
    }
    EXPECT_EQ(snapshot(), unchanged);

    ASSERT_TRUE(monitor()->deleteReportGroup(g));
    EXPECT_EQ(count("RPTGRP", "GRP_ID = " + std::to_string(g)), 0);
    // Both executions of g now belong to group 1.
    EXPECT_EQ(count("EXEC", "GRP_ID = 1"), 2);
    EXPECT_EQ(count("DIMGRP", "GRP_ID = " + std::to_string(g)), 1)
        << "a deleted group keeps its links";

    // Unlike the group delete, this one removes the links, including the one left behind by group
    // g.
    ASSERT_TRUE(monitor()->deleteDimension(d));
    EXPECT_EQ(count("DIMENS", "DIM_ID = " + std::to_string(d)), 0);
    EXPECT_EQ(count("DIMGRP", "DIM_ID = " + std::to_string(d)), 0);
    // The query has no filter: the single task rule survives and now points at dimension 1.
    EXPECT_EQ(rows("SELECT DIM_ID FROM " + table("JBRUME").str()), (std::vector<std::string>{"1"}));

    // A statement that fails takes the earlier ones of the delete back.
    const int e = makeDimension("E");
    ASSERT_TRUE(monitor()->addTaskRule(task, 11, e, 1, KvbReal(1.0)));
    // Without this table the removal of the links fails in the middle of the delete. It comes last
    // because later steps could not use the links any more.
    exec("DROP TABLE " + table("DIMGRP").str());
    EXPECT_FALSE(monitor()->deleteDimension(e));
    EXPECT_EQ(count("DIMENS", "DIM_ID = " + std::to_string(e)), 1);
    EXPECT_EQ(count("JBRUME", "DIM_ID = " + std::to_string(e)), 1);
    // The failed delete must also close its transaction, or later work on the connection would run
    // inside it.
    EXPECT_FALSE(backend()->inTransaction());
}

// Executions 2, 4 and 5 qualify. Each of the two ruled ones gives a row per rule and the bare one
// a single row, so 2 + 2 + 1 = 5 rows are expected.
TEST_P(MonitorDashboardsTest, GroupResultsInTheOpenWindowNewestFirst) {
    insertRule(11, "complete");
    insertRule(12, "valid");
    const int ruled = makeTask("RULED");
    // A task without rules still has to appear, with nulls in the rule columns.
    const int bare = makeTask("BARE");
    ASSERT_TRUE(monitor()->addTaskRule(ruled, 11, 4, 2, KvbReal(0.5)));
    ASSERT_TRUE(monitor()->addTaskRule(ruled, 12, 1, 1, KvbReal(2.0)));
    const int g = makeGroup("G");
    insertExecution(1, ruled, 50.0, 10, g);  // at the start of the window
    insertExecution(2, ruled, 100.0, 20, g);
    insertExecution(3, ruled, 150.0, -1, g);  // marked: left out
    insertExecution(4, bare, 180.0, 7, g);
    insertExecution(5, ruled, 200.0, 30, g);
    insertExecution(6, ruled, 300.0, 40, g);  // at the end of the window
    insertExecution(7, ruled, 120.0, 50, 1);  // another group
    // Each execution triggers only one of its two rules; the other must still give a row, with a
    // null count.
    insertTrigger(2, 11, 3);
    insertTrigger(5, 12, 4);

    // Both bounds are exclusive, so the executions dated exactly 50 and 300 are left out.
    CursorPtr results(monitor()->getReportGroupResults(g, KvbDate(50.0), KvbDate(300.0)));
    ASSERT_NE(results, nullptr);
    ASSERT_EQ(results->getNumCols(), 16);
    std::vector<std::string> dates;
    std::vector<std::string> all;
    while (results->next() == FETCH_ROW) {
        std::string row;
        for (int c = 0; c < 16; ++c) {
            if (c > 0) row += "|";
            // Names and texts as text; counts, ids, weights and dates as numbers.
            const bool text = c == 6 || c == 7 || c == 8 || (c >= 10 && c <= 13);
            // Nulls are spelled out so that a missing count cannot pass for 0. Numbers go through
            // a double, which gives one spelling: a weight of 2.0 reads as 2.
            const KvbDatavar v = results->getValue(c);
            row += v.isNull() ? "<null>"
                   : text     ? v.asString().str()
                              : KvbString::fromDouble(v.asDouble()).str();
        }
        dates.push_back(KvbString::fromDouble(results->getValue(15).asDouble()).str());
        all.push_back(row);
    }
    // The order is checked on the dates alone, before sorting. Rows of one execution share a date,
    // so their order among themselves is left open and the full rows are compared sorted.
    EXPECT_EQ(dates, (std::vector<std::string>{"200", "200", "180", "100", "100"}));
    std::sort(all.begin(), all.end());
    const std::string r = std::to_string(ruled), b = std::to_string(bare), gs = std::to_string(g);
    const std::string ruledTask = r + "|task RULED|c|d|RULED|" + gs;
    // Listed in text order: '3' sorts before '<', and the row starting with 7 comes after those
    // starting with 20 and 30.
    EXPECT_EQ(
        all, (std::vector<std::string>{
                 "20|3|4|0.5|2|11|complete|about complete|show complete|" + ruledTask + "|100",
                 "20|<null>|1|2|1|12|valid|about valid|show valid|" + ruledTask + "|100",
                 "30|4|1|2|1|12|valid|about valid|show valid|" + ruledTask + "|200",
                 "30|<null>|4|0.5|2|11|complete|about complete|show complete|" + ruledTask + "|200",
                 "7|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|" + b +
                     "|task BARE|c|d|BARE|" + gs + "|180",
             }));
    // The execution at 300 sits on the lower bound and is excluded. No match gives an empty
    // cursor, not a null one.
    CursorPtr none(monitor()->getReportGroupResults(g, KvbDate(300.0), KvbDate(400.0)));
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(cursorRows(none.get()).empty());
}

// Creates the suite once for each entry of kRoads, with roadName supplying the suffix of the test
// names.
INSTANTIATE_TEST_SUITE_P(Roads, MonitorDashboardsTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
