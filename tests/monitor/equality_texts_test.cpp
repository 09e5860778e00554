// Texts the monitoring object later finds again by equality (task codes and
// names, source UUIDs, dashboard, dimension and threshold names, property
// names, event codes) on every road: one byte over the backend's maximum
// text length is refused with nothing written and nothing announced, the
// limit itself is stored and found, and free texts keep no limit.
#include "monitor_test_support.h"

namespace domaintest {
namespace {

// Checks the text limit in two steps over one repository. First a real task, source, report group,
// dimension and threshold are made, so that the update cases have rows to aim at, and a table of
// lambdas, each with its method, column and table, goes to expectOverLongRefused, which fills in
// the text under test. Then a task with name and code exactly at the limit is written and read
// back by cursor, together with a rule event whose data is longer. The recorder is cleared between
// setup and refusals, so an event found afterwards can only come from a write that should have
// been refused.
class MonitorEqualityTextTest : public MonitorTest {};

using Case = EqualityTextCase<MonitorRepositoryDataAccess>;

TEST_P(MonitorEqualityTextTest, OverLongNamesAndCodesAreRefusedFreeTextsAreNot) {
    insertRule(1, "R1");
    const int task = makeTask("T-1");
    int source = -1, group = -1, dimension = -1, threshold = -1;
    // These ids are captured by the update cases below. The ASSERTs end the test if a create
    // fails, so those cases do not run with an id still at -1.
    ASSERT_TRUE(monitor()->createSource("flow", "S-1", "ann", 0, &source));
    ASSERT_TRUE(monitor()->createReportGroup("Board", "", 1, 1, 1, KvbDate(), "ann", "G-1", 0, &group));
    ASSERT_TRUE(monitor()->createDimension("Quality", "", "ann", "D-1", 0, &dimension));
    ASSERT_TRUE(monitor()->createThreshold("Limits", "", "ann", "H-1", 0, 0, nullptr, nullptr, nullptr, nullptr,
                                           &threshold));
    // The creates above announce themselves, so without this the check for an empty recorder would
    // fail on the setup's own events.
    recorder_.clear();

    using M = MonitorRepositoryDataAccess;
    using T = const KvbString&;
    // The create cases share this as their out parameter. It is captured by reference and read
    // once after all cases have run, so a single case that hands out an id is enough to fail that
    // check.
    int id = -1;
    // A null text tells an update to leave the column alone, as -1 and an unset date do. The name
    // is then the one column these updates try to change.
    const KvbString none;
    const std::vector<Case> cases = {
        {"createTask", "JB_CODE", "MJOB", [&](M* m, T t) { return m->createTask("task", t, "ann", 0, "", "", &id); }},
        {"createTask", "JB_DESC", "MJOB", [&](M* m, T t) { return m->createTask(t, "T-2", "ann", 0, "", "", &id); }},
        {"updateTask", "JB_CODE", "MJOB",
         [&](M* m, T t) { return m->updateTask(task, "task T-1", t, "ann", 1.0, "ann", 2.0, 0, "", ""); }},
        {"updateTask", "JB_DESC", "MJOB",
         [&](M* m, T t) { return m->updateTask(task, t, "T-1", "ann", 1.0, "ann", 2.0, 0, "", ""); }},
        {"addRuleEvent", "EV_CODE", "RULEVT", [&](M* m, T t) { return m->addRuleEvent(task, 1, 1, t, "<e/>"); }},
        {"createSource", "ES_UUID", "EXSRC", [&](M* m, T t) { return m->createSource("flow", t, "ann", 0, &id); }},
        {"createSource", "ES_NAME", "EXSRC", [&](M* m, T t) { return m->createSource(t, "S-2", "ann", 0, &id); }},
        {"updateSource", "ES_NAME", "EXSRC", [&](M* m, T t) { return m->updateSource(source, t, "ann", 0); }},
        {"createCustomMetric", "CM_DESC", "CUSTM",
         [&](M* m, T t) { return m->createCustomMetric(t, "", "A", "", &id); }},
        {"addExecutionPropertyType", "PR_NAME", "EXPRTP",
         [](M* m, T t) { return m->addExecutionPropertyType(t, "on"); }},
        {"addExecutionPropertyType", "PR_VALUE", "EXPRTP",
         [](M* m, T t) { return m->addExecutionPropertyType("mode", t); }},
        {"setExecutionProperty", "PR_NAME", "EXPROP",
         [](M* m, T t) { return m->setExecutionProperty(1, 1, t, "on", true); }},
        {"createReportGroup", "GRP_NAME", "RPTGRP",
         [&](M* m, T t) { return m->createReportGroup(t, "", 1, 1, 1, KvbDate(), "ann", "G-2", 0, &id); }},
        {"createReportGroup", "UUID", "RPTGRP",
         [&](M* m, T t) { return m->createReportGroup("Board 2", "", 1, 1, 1, KvbDate(), "ann", t, 0, &id); }},
        {"updateReportGroup", "GRP_NAME", "RPTGRP",
         [&](M* m, T t) { return m->updateReportGroup(group, t, none, -1, -1, -1, KvbDate(), none, -1); }},
        {"createDimension", "DIM_NAME", "DIMENS",
         [&](M* m, T t) { return m->createDimension(t, "", "ann", "D-2", 0, &id); }},
        {"createDimension", "UUID", "DIMENS",
         [&](M* m, T t) { return m->createDimension("Quality 2", "", "ann", t, 0, &id); }},
        {"updateDimension", "DIM_NAME", "DIMENS",
         [&](M* m, T t) { return m->updateDimension(dimension, t, none, none, -1); }},
        {"createThreshold", "THR_NAME", "THRHLD",
         [&](M* m, T t) {
             // The UUID "H-2" is new beside the "H-1" of the setup, which leaves the over-long
             // name as the reason for the refusal.
             return m->createThreshold(t, "", "ann", "H-2", 0, 0, nullptr, nullptr, nullptr, nullptr, &id);
         }},
        {"createThreshold", "UUID", "THRHLD",
         [&](M* m, T t) {
             // Here the name is new and short and the UUID carries the long text, the reverse of
             // the case before.
             return m->createThreshold("Limits 2", "", "ann", t, 0, 0, nullptr, nullptr, nullptr, nullptr, &id);
         }},
        {"updateThreshold", "THR_NAME", "THRHLD",
         [&](M* m, T t) {
             return m->updateThreshold(threshold, t, none, none, -1, 0, nullptr, nullptr, nullptr, nullptr);
         }},
    };
    expectOverLongRefused(monitor(), cases);
    EXPECT_EQ(id, -1) << "no id reaches the caller";
    EXPECT_TRUE(recorder_.calls().empty()) << "a refused write announces nothing";

    // The limit itself is stored as given and found again; free texts go
    // past it.
    const KvbString code = textOf(maxTextLength(), 'k');
    // Code and name have the same length but different letters, so a mix-up of the two columns
    // would show in the comparisons below.
    const KvbString name = textOf(maxTextLength(), 'n');
    // These lengths lie 900 and 1200 past the limit, so a text cut at the limit would differ from
    // the one read back.
    const KvbString comment = textOf(maxTextLength() + 900, 'c');
    const KvbString data = textOf(maxTextLength() + 1200, 'd');
    int stored = -1;
    ASSERT_TRUE(monitor()->createTask(name, code, "ann", 0, comment, "", &stored)) << backend()->getLastError().str();
    EXPECT_FALSE(monitor()->createTask("again", code, "ann", 0, "", "", &id)) << "the stored code meets its duplicate";
    ASSERT_TRUE(monitor()->addRuleEvent(stored, 1, 1, "EV", data));

    // Id 0 and an empty description leave the code as the lookup key, so the row is found by
    // equality on the full-length text.
    CursorPtr found(monitor()->findTask(0, "", code));
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(found->next(), FETCH_ROW);
    EXPECT_EQ(found->getInt(0), stored);
    std::string storedName, storedComment;
    // Columns are picked by name, so their order in the select does not matter. A missing column
    // leaves its string empty, and the comparison below then fails.
    for (int c = 0; c < found->getNumCols(); ++c) {
        if (found->getColName(c).view() == "JB_DESC") storedName = found->getString(c).str();
        if (found->getColName(c).view() == "JB_COMM") storedComment = found->getString(c).str();
    }
    EXPECT_EQ(storedName, name.str());
    EXPECT_EQ(storedComment, comment.str());
    CursorPtr events(monitor()->getRuleEvents(stored));
    ASSERT_NE(events, nullptr);
    ASSERT_EQ(events->next(), FETCH_ROW);
    // Without this flag a result that lacks EV_DATA would pass, because the loop would skip each
    // column and compare nothing.
    bool sawData = false;
    for (int c = 0; c < events->getNumCols(); ++c) {
        if (events->getColName(c).view() != "EV_DATA") continue;
        EXPECT_EQ(events->getString(c).str(), data.str());
        sawData = true;
    }
    EXPECT_TRUE(sawData);
}

// The test body runs once for each entry of kRoads; without this line it would have no parameter
// and would not run.
INSTANTIATE_TEST_SUITE_P(Roads, MonitorEqualityTextTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
