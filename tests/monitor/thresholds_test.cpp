// Thresholds and their seven ranges on every road.
#include "monitor_test_support.h"

namespace domaintest {
namespace {

// The tests write thresholds through the monitor interface and read them back with plain SQL, so a
// mistake shared by its writing and reading calls cannot hide. ranges() turns the wide row into
// seven comparable texts, the arrays below feed the create and update calls, and
// makeReferencedThreshold() prepares the rows that the delete tests need.
class MonitorThresholdsTest : public MonitorTest {
  protected:
    // NAME_i|START_i|END_i|COLOR_i of the seven ranges of a threshold.
    std::vector<std::string> ranges(int id) {
        std::string columns;
        for (int i = 0; i < 7; ++i) {
            if (i > 0) columns += ", ";
            const std::string n = std::to_string(i);
            columns += "NAME_" + n + ", START_" + n + ", END_" + n + ", COLOR_" + n;
        }
        const auto all =
            rows("SELECT " + columns + " FROM " + table("THRHLD").str() + " WHERE THR_ID = ?",
                 {KvbDatavar(id)});
        std::vector<std::string> out;
        // A missing threshold gives an empty vector, which differs from an existing one whose
        // seven ranges are all NULL.
        if (all.size() != 1) return out;
        std::string row = all[0];
        for (int i = 0; i < 7; ++i) {
            std::size_t cut = 0;
            // Four steps move past the four separators of a range. For "low|0|50|255|mid..." cut
            // becomes 4, 6, 9 and 13, and the first 12 characters are the range. The last range
            // has only three separators, so the final find fails and its result plus one wraps to
            // 0; that is why the row is taken whole there. No value may contain a '|' itself.
            for (int field = 0; field < 4; ++field) cut = row.find('|', cut) + 1;
            out.push_back(i < 6 ? row.substr(0, cut - 1) : row);
            row = i < 6 ? row.substr(cut) : "";
        }
        return out;
    }

    // Nine entries, two more than a threshold can store, let a test pass a count above seven
    // without reading past the arrays.
    const KvbString names_[9] = {"low", "mid", "high", "r3", "r4", "r5", "r6", "r7", "r8"};
    const double starts_[9] = {0, 50, 80, 90, 91, 92, 93, 94, 95};
    const double ends_[9] = {50, 80, 100.5, 91, 92, 93, 94, 95, 96};
    const int colors_[9] = {255, 65280, 16711680, 4, 5, 6, 7, 8, 9};

    // A threshold that a task rule, a report group and a dimension of the
    // group all use.
    void makeReferencedThreshold(int* threshold, int* reportGroup) {
        // A failed ASSERT leaves only this helper, not the test calling it, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE. The outputs are set last, once every row is in place.
        int t = -1, group = -1;
        ASSERT_TRUE(monitor()->createThreshold("T", "d", "ann", "UT", 0, 0, nullptr, nullptr, nullptr,
                                               nullptr, &t));
        insertRule(11, "r");
        const int task = makeTask("T");
        ASSERT_TRUE(monitor()->addTaskRule(task, 11, 1, t, KvbReal(1.0)));
        ASSERT_TRUE(monitor()->createReportGroup("G", "", 1, 1, t, KvbDate(), "ann", "UG", 0, &group));
        // The group row already names the threshold; this adds a second reference in DIMGRP, so
        // each of the three referencing tables holds one.
        ASSERT_TRUE(monitor()->addDimensionToGroup(group, 1, t, KvbReal(1.0)));
        *threshold = t;
        *reportGroup = group;
    }
};

const std::string kEmpty = "<null>|<null>|<null>|<null>";

TEST_P(MonitorThresholdsTest, RangesBelowTheCountAreStoredTheRestAreNull) {
    int three = -1, nine = -1, none = -1, noArrays = -1;
    ASSERT_TRUE(monitor()->createThreshold("Three", "d", "ann", "UT-3", 2, 3, names_, starts_,
                                           ends_, colors_, &three));
    // A count of 9 is accepted and cut to seven: r6 is the last range stored, and r7 and r8 are
    // dropped without an error.
    ASSERT_TRUE(monitor()->createThreshold("Nine", "d", "ann", "UT-9", 0, 9, names_, starts_, ends_,
                                           colors_, &nine));
    ASSERT_TRUE(monitor()->createThreshold("None", "d", "ann", "UT-0", 0, 0, names_, starts_, ends_,
                                           colors_, &none));
    // A count of 2 without arrays is no error either; the ranges stay NULL, just as with a count
    // of 0.
    ASSERT_TRUE(monitor()->createThreshold("NoArrays", "d", "ann", "UT-N", 0, 2, nullptr, nullptr,
                                           nullptr, nullptr, &noArrays));
    EXPECT_EQ(ranges(three),
              (std::vector<std::string>{"low|0|50|255", "mid|50|80|65280", "high|80|100.5|16711680",
                                        kEmpty, kEmpty, kEmpty, kEmpty}));
    EXPECT_EQ(ranges(nine),
              (std::vector<std::string>{"low|0|50|255", "mid|50|80|65280", "high|80|100.5|16711680",
                                        "r3|90|91|4", "r4|91|92|5", "r5|92|93|6", "r6|93|94|7"}));
    EXPECT_EQ(ranges(none), std::vector<std::string>(7, kEmpty));
    EXPECT_EQ(ranges(noArrays), std::vector<std::string>(7, kEmpty));
    EXPECT_EQ(rows("SELECT THR_NAME, THR_DESC, UUID, CRUSR, EDUSR, FLDR_ID FROM " +
                       table("THRHLD").str() + " WHERE THR_ID = ?",
                   {KvbDatavar(three)}),
              (std::vector<std::string>{"Three|d|UT-3|ann|ann|2"}));
    EXPECT_EQ(count("THRHLD", "CRDAT = EDDAT AND THR_ID = " + std::to_string(three)), 1);

    // The name is checked before an id is drawn, unlike with tasks, where a refused code uses one
    // up. UT-X is new, so the name alone causes the refusal.
    const int before = counter("THRHLD");
    const int thresholds = count("THRHLD");
    KvlogCaptureScope capture;
    int refused = -7;
    EXPECT_FALSE(monitor()->createThreshold("Three", "", "bob", "UT-X", 0, 0, nullptr, nullptr,
                                            nullptr, nullptr, &refused));
    EXPECT_EQ(refused, -7);
    EXPECT_EQ(counter("THRHLD"), before) << "no id drawn for a taken name";
    EXPECT_EQ(count("THRHLD"), thresholds);
    ASSERT_EQ(domainRecords(capture, KVLOG_ERROR).size(), 1u);
    EXPECT_EQ(domainRecords(capture, KVLOG_ERROR)[0].text, monitorMsg(1211).str());
    EXPECT_FALSE(backend()->inTransaction());

    // -1 and an empty name mean no filter. The size is compared with the table because set-up
    // already holds threshold 1 besides the four created here.
    CursorPtr all(monitor()->getThresholds(-1, ""));
    EXPECT_EQ(cursorRows(all.get()).size(), static_cast<std::size_t>(thresholds));
    CursorPtr byName(monitor()->getThresholds(-1, "Nine"));
    EXPECT_EQ(cursorColumn(byName.get(), 0), (std::vector<std::string>{std::to_string(nine)}));
    CursorPtr zero(monitor()->getThresholds(0, ""));
    EXPECT_TRUE(cursorRows(zero.get()).empty()) << "0 is an id";
    // The UUID takes precedence over the name: "Nine" with UT-3 finds Three. Here an id of 0 means
    // not given, while getThresholds above treats it as a real id.
    CursorPtr byUuid(monitor()->findThreshold(0, "Nine", "UT-3"));
    EXPECT_EQ(cursorColumn(byUuid.get(), 0), (std::vector<std::string>{std::to_string(three)}));
    CursorPtr byId(monitor()->findThreshold(nine, "", ""));
    EXPECT_EQ(cursorColumn(byId.get(), 1), (std::vector<std::string>{"Nine"}));
}

TEST_P(MonitorThresholdsTest, UpdatesRewriteEveryRange) {
    int id = -1;
    ASSERT_TRUE(monitor()->createThreshold("T", "d", "ann", "UT", 0, 3, names_, starts_, ends_,
                                           colors_, &id));
    // An edit date of 1 marks the row as untouched. A later write stores the current date, far
    // above 2, so the checks need not wait for the clock to move.
    exec("UPDATE " + table("THRHLD").str() + " SET EDDAT = 1.0");
    const auto kept = ranges(id);

    // Null texts, folder -1 and count 0 all mean no change. With only the user left there is
    // nothing to store, so the call succeeds and even the edit date stays.
    ASSERT_TRUE(monitor()->updateThreshold(id, KvbString(), KvbString(), "bob", -1, 0, names_,
                                           starts_, ends_, colors_));
    EXPECT_EQ(ranges(id), kept) << "the user alone writes nothing";
    EXPECT_EQ(count("THRHLD", "EDDAT = 1 AND THR_ID = " + std::to_string(id)), 1);
    ASSERT_TRUE(
        monitor()->updateThreshold(-1, "x", "x", "x", 1, 3, names_, starts_, ends_, colors_));

    // A new name is enough to cause a write, and then the count of 0 is taken literally and clears
    // every range. Null texts still keep description and user. Whoever renames a threshold has to
    // pass its ranges again.
    ASSERT_TRUE(monitor()->updateThreshold(id, "T2", KvbString(), KvbString(), -1, 0, names_,
                                           starts_, ends_, colors_));
    EXPECT_EQ(ranges(id), std::vector<std::string>(7, kEmpty))
        << "a rename with count 0 clears the ranges";
    EXPECT_EQ(
        rows("SELECT THR_NAME, THR_DESC, EDUSR FROM " + table("THRHLD").str() + " WHERE THR_ID = ?",
             {KvbDatavar(id)}),
        (std::vector<std::string>{"T2|d|ann"}));
    EXPECT_EQ(count("THRHLD", "EDDAT > 2 AND THR_ID = " + std::to_string(id)), 1);

    // Each array is handled on its own: without starts, only the START columns become NULL, while
    // names, ends and colors of the two ranges are written. The third range of the original set is
    // gone because the count is now 2.
    ASSERT_TRUE(monitor()->updateThreshold(id, KvbString(), "new", "cy", 5, 2, names_, nullptr,
                                           ends_, colors_));
    EXPECT_EQ(ranges(id), (std::vector<std::string>{"low|<null>|50|255", "mid|<null>|80|65280",
                                                    kEmpty, kEmpty, kEmpty, kEmpty, kEmpty}));
    EXPECT_EQ(rows("SELECT THR_NAME, THR_DESC, EDUSR, FLDR_ID FROM " + table("THRHLD").str() +
                       " WHERE THR_ID = ?",
                   {KvbDatavar(id)}),
              (std::vector<std::string>{"T2|new|cy|5"}));
}

TEST_P(MonitorThresholdsTest, DeleteRepointsEveryReferenceToTheDefault) {
    int t = -1, group = -1;
    ASSERT_NO_FATAL_FAILURE(makeReferencedThreshold(&t, &group));
    // The counts are read anew at each call, in the order threshold, task rules, group dimensions,
    // report groups.
    const auto references = [&] {
        const std::string where = "THR_ID = " + std::to_string(t);
        return std::vector<int>{count("THRHLD", where), count("JBRUME", where),
                                count("DIMGRP", where), count("RPTGRP", where)};
    };
    // The default threshold 1 and the id -1 are skipped, yet the call reports success, so true
    // does not mean that a row was removed.
    for (int id : {1, -1}) EXPECT_TRUE(monitor()->deleteThreshold(id));
    EXPECT_EQ(count("THRHLD", "THR_ID = 1"), 1);
    EXPECT_EQ(references(), (std::vector<int>{1, 1, 1, 1}));

    // With RPTGRP gone, the statement that repoints report groups fails. The lambda cannot be used
    // after this because it counts in that table, and a successful delete needs a test of its own.
    exec("DROP TABLE " + table("RPTGRP").str());
    EXPECT_FALSE(monitor()->deleteThreshold(t));
    const std::string where = "THR_ID = " + std::to_string(t);
    EXPECT_EQ(
        (std::vector<int>{count("THRHLD", where), count("JBRUME", where), count("DIMGRP", where)}),
        (std::vector<int>{1, 1, 1}))
        << "the last statement failed: the others are taken back";
}

TEST_P(MonitorThresholdsTest, DeleteRepointsWhenEveryStatementHolds) {
    int t = -1, group = -1;
    ASSERT_NO_FATAL_FAILURE(makeReferencedThreshold(&t, &group));
    ASSERT_TRUE(monitor()->deleteThreshold(t));
    const std::string where = "THR_ID = " + std::to_string(t);
    EXPECT_EQ((std::vector<int>{count("THRHLD", where), count("JBRUME", where),
                                count("DIMGRP", where), count("RPTGRP", where)}),
              (std::vector<int>{0, 0, 0, 0}));
    // The only task rule in this test now points to 1, so it was moved and not deleted along with
    // its threshold.
    EXPECT_EQ(count("JBRUME", "THR_ID = 1"), 1);
    // The group id narrows the count to the group made here, so other groups that use the default
    // cannot satisfy the check.
    EXPECT_EQ(count("RPTGRP", "THR_ID = 1 AND GRP_ID = " + std::to_string(group)), 1);
}

// Each road gets its own run of every test above, with roadName supplying the suffix that tells
// the runs apart in the results.
INSTANTIATE_TEST_SUITE_P(Roads, MonitorThresholdsTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
