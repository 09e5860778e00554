// Tasks, task rules and rule events on every road.
#include <algorithm>

#include "monitor_test_support.h"

namespace domaintest {
namespace {

// Every test drives one call of the monitor interface and then checks its traces in up to three
// places: the raw rows and counters in the tables, the announcements collected in recorder_, and
// the log records held by a KvlogCaptureScope. recorder_ keeps collecting for the whole test, so
// it is cleared after set-up wherever the exact list of events matters.
class MonitorTasksTest : public MonitorTest {};

TEST_P(MonitorTasksTest, CreatedTaskRowAndEventAndARefusedCode) {
    int id = -1;
    ASSERT_TRUE(
        monitor()->createTask("Nightly", "CODE-1", "ann", 3, "the comment", "Nightly run", &id));
    EXPECT_GT(id, 0);
    // The caller passes "ann" once, yet it appears twice: a new task takes its creator as its
    // editor too.
    EXPECT_EQ(
        rows("SELECT JB_ID, JB_DESC, JB_CODE, JB_CRUSR, JB_EDUSR, FLDR_ID, JB_COMM, JB_DISP FROM " +
             table("MJOB").str()),
        (std::vector<std::string>{std::to_string(id) +
                                  "|Nightly|CODE-1|ann|ann|3|the comment|Nightly run"}));
    EXPECT_EQ(count("MJOB", "JB_CRDAT = JB_EDDAT"), 1);
    CursorPtr task(monitor()->getTask(id));
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(task->next(), FETCH_ROW);
    // The clock moves on between the insert and this check, so the date is compared with a
    // tolerance and not for equality.
    EXPECT_NEAR(task->getValue(3).asDouble(), KvbDate::currentDate().asDouble(), 0.01);
    EXPECT_EQ(task->getNumCols(), 10);
    EXPECT_EQ(eventTexts(recorder_),
              (std::vector<std::string>{"changed 0 Task " + std::to_string(id) + " CODE-1"}));
    EXPECT_EQ(recorder_.calls()[0].reposUUID, repositoryUUID());

    // A taken code: the id is used up, nothing is written, nothing announced.
    recorder_.clear();
    // The counter is read ahead of the refused call to pin the gap it leaves. With a counter of n,
    // the refusal uses up n + 1 and CODE-2 then gets n + 2, so callers must not expect task ids
    // without holes.
    const int before = counter("MJOB");
    // -7 is a value no call would hand out, so finding it afterwards proves that a refusal leaves
    // the output argument untouched.
    int second = -7;
    KvlogCaptureScope capture;
    EXPECT_FALSE(monitor()->createTask("Other", "CODE-1", "bob", 0, "", "", &second));
    EXPECT_EQ(second, -7);
    EXPECT_EQ(count("MJOB"), 1);
    EXPECT_EQ(counter("MJOB"), before + 1);
    EXPECT_TRUE(recorder_.calls().empty());
    const auto errors = domainRecords(capture, KVLOG_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, monitorMsg(1085).str());
    EXPECT_EQ(errors[0].sourceFile, "monitor_rdaimpl");
    int third = -1;
    EXPECT_TRUE(monitor()->createTask("Other", "CODE-2", "bob", 0, "", "", &third));
    EXPECT_EQ(third, before + 2);
}

TEST_P(MonitorTasksTest, ACallersRollbackTakesTheTaskBack) {
    // createTask has to join a transaction that is already open and not commit on its own;
    // otherwise the rollback below would leave the row behind.
    ASSERT_TRUE(monitor()->beginTransaction(false, nullptr));
    const int id = makeTask("INNER");
    EXPECT_EQ(count("MJOB"), 1) << "visible inside the caller's transaction";
    ASSERT_TRUE(monitor()->endTransaction(false));
    EXPECT_EQ(count("MJOB"), 0);
    EXPECT_GT(id, 0);
    ASSERT_FALSE(backend()->inTransaction());
}

TEST_P(MonitorTasksTest, UpdateWritesEveryColumnAndAnnouncesEvenWithoutARow) {
    const int id = makeTask("C1");
    recorder_.clear();
    // The null comment must arrive as NULL, not as an empty text. The fractions .25 and .5 are
    // exact in binary, so the dates can be compared as text.
    ASSERT_TRUE(monitor()->updateTask(id, "New name", "C9", "creator", 40000.25, "editor", 40001.5,
                                      6, KvbString(), "shown"));
    EXPECT_EQ(
        rows("SELECT JB_DESC, JB_CODE, JB_CRDAT, JB_EDDAT, JB_CRUSR, JB_EDUSR, FLDR_ID, JB_COMM, "
             "JB_DISP FROM " +
             table("MJOB").str()),
        (std::vector<std::string>{"New name|C9|40000.25|40001.5|creator|editor|6|<null>|shown"}));
    // No row has this id, so the update changes nothing, but it still returns true and still
    // announces the code it was given. The event is therefore no proof that a task exists.
    ASSERT_TRUE(monitor()->updateTask(id + 50, "x", "C50", "a", 1.0, "b", 2.0, 0, "c", "d"));
    EXPECT_EQ(count("MJOB", "JB_CODE = 'C50'"), 0);
    EXPECT_EQ(eventTexts(recorder_),
              (std::vector<std::string>{"changed 2 Task " + std::to_string(id) + " C9",
                                        "changed 2 Task " + std::to_string(id + 50) + " C50"}));
}

TEST_P(MonitorTasksTest, DeleteRefusesATaskThatRanAndIsWholeOtherwise) {
    insertRule(11, "not null");
    const int ran = makeTask("RAN");
    const int idle = makeTask("IDLE");
    for (int task : {ran, idle}) {
        ASSERT_TRUE(monitor()->addRuleToTask(task, 11));
        ASSERT_TRUE(monitor()->addRuleEvent(task, 11, 1, "E1", "<event/>"));
    }
    // Both tasks have one rule and one rule event; this execution is the only difference between
    // them, so it alone decides that the delete is refused.
    insertExecution(1, ran, 45000.0, 10, 1);
    recorder_.clear();
    {
        KvlogCaptureScope capture;
        EXPECT_FALSE(monitor()->deleteTask(ran));
        const auto errors = domainRecords(capture, KVLOG_ERROR);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].text, monitorMsg(1088).str());
    }
    // Two of each were set up. The refusal must leave 2, 2, 2, and deleting the idle task then
    // takes exactly one from each table.
    EXPECT_EQ(count("MJOB"), 2);
    EXPECT_EQ(count("JBRUME"), 2);
    EXPECT_EQ(count("RULEVT"), 2);

    ASSERT_TRUE(monitor()->deleteTask(idle));
    EXPECT_EQ(count("MJOB", "JB_ID = " + std::to_string(idle)), 0);
    EXPECT_EQ(count("JBRUME"), 1);
    EXPECT_EQ(count("RULEVT"), 1);
    EXPECT_EQ(count("EXEC"), 1) << "executions are never deleted";
    // The path is built from the description "task IDLE", with its space escaped as %20, while the
    // identity below carries the id and the code.
    EXPECT_EQ(eventTexts(recorder_),
              (std::vector<std::string>{"deleted repos:///task%20IDLE?type=Task"}));
    ASSERT_EQ(recorder_.calls().size(), 1u);
    EXPECT_EQ(recorder_.calls()[0].resourceIdentity.str(),
              "Task|" + std::to_string(idle) + "|IDLE");

    // No such task: the path cannot be built, the deletes remove nothing.
    recorder_.clear();
    // The capture starts here so that the refusal logged earlier does not count against this
    // delete.
    KvlogCaptureScope capture;
    EXPECT_TRUE(monitor()->deleteTask(999));
    EXPECT_EQ(errorRecords(capture), std::vector<std::string>{}) << "a success has no failure record";
    EXPECT_TRUE(recorder_.calls().empty());
    EXPECT_FALSE(backend()->inTransaction());
}

TEST_P(MonitorTasksTest, DeleteThatFailsHalfWayKeepsEverything) {
    insertRule(11, "r");
    const int id = makeTask("HALF");
    ASSERT_TRUE(monitor()->addRuleToTask(id, 11));
    // A missing table makes a statement inside deleteTask really fail, after the call has already
    // begun to delete. Only the tables that are left can be counted afterwards.
    exec("DROP TABLE " + table("RULEVT").str());
    recorder_.clear();
    EXPECT_FALSE(monitor()->deleteTask(id));
    EXPECT_EQ(count("JBRUME"), 1) << "the rule delete before the failure is rolled back";
    EXPECT_EQ(count("MJOB"), 1);
    EXPECT_TRUE(recorder_.calls().empty());
    EXPECT_FALSE(backend()->inTransaction());
}

TEST_P(MonitorTasksTest, FindTaskByIdCodeOrDescription) {
    const int first = makeTask("A");
    const int second = makeTask("B");
    // The cases fix the precedence. A positive id wins even if description and code name another
    // task; 0 and -1 mean no id. A code that is set comes next, and "nothing" finds no row
    // although "task A" exists, so there is no falling back to the description.
    struct Case {
        int id;
        KvbString description;
        KvbString code;
        std::vector<std::string> found;
    } cases[] = {
        {second, "task A", "A", {std::to_string(second)}},
        {0, "", "A", {std::to_string(first)}},
        {-1, "task B", KvbString(), {std::to_string(second)}},
        {0, "task A", "nothing", {}},
    };
    for (const Case& c : cases) {
        CursorPtr found(monitor()->findTask(c.id, c.description, c.code));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(cursorColumn(found.get(), 0), c.found) << c.id << " " << c.code.str();
    }
    // Without any criterion the result is a null pointer, whereas a search without a match gives a
    // cursor with no rows. Callers have to tell the two apart.
    EXPECT_EQ(monitor()->findTask(0, KvbString(), KvbString()), nullptr);
    CursorPtr all(monitor()->getTasks());
    EXPECT_EQ(cursorRows(all.get()).size(), 2u);
}

TEST_P(MonitorTasksTest, RuleDefaultsOnAddAndRawValuesOnUpdate) {
    const int task = makeTask("R");
    for (int rule : {11, 12, 13}) insertRule(rule, "rule " + std::to_string(rule));
    // For rule 11, adding turns dimension 0 and threshold -1 into 1 and 1, while updating stores 0
    // and -1 as they come. Values in range and a null weight pass through both calls unchanged.
    struct Case {
        int rule;
        int dimension;
        int threshold;
        KvbReal weight;
        std::string added;
        std::string updated;
    } cases[] = {
        {11, 0, -1, KvbReal(2.5), "11|1|1|2.5", "11|0|-1|2.5"},
        {12, 4, 1, KvbReal(0.5), "12|4|1|0.5", "12|4|1|0.5"},
        {13, 1, 7, KvbReal(), "13|1|7|<null>", "13|1|7|<null>"},
    };
    const std::string select =
        "SELECT RU_ID, DIM_ID, THR_ID, WGHT FROM " + table("JBRUME").str() + " WHERE RU_ID = ?";
    // Add and update get the same arguments, so a difference between the two expected rows comes
    // from the method alone.
    for (const Case& c : cases) {
        ASSERT_TRUE(monitor()->addTaskRule(task, c.rule, c.dimension, c.threshold, c.weight));
        EXPECT_EQ(rows(select, {KvbDatavar(c.rule)}), (std::vector<std::string>{c.added}));
        ASSERT_TRUE(monitor()->updateTaskRule(task, c.rule, c.dimension, c.threshold, c.weight));
        EXPECT_EQ(rows(select, {KvbDatavar(c.rule)}), (std::vector<std::string>{c.updated}));
    }
    // The short form takes no values and stores 1 for all three, the weight included, unlike
    // addTaskRule, which keeps a missing weight NULL. The query goes by task because rule 11 now
    // belongs to two.
    const int other = makeTask("S");
    ASSERT_TRUE(monitor()->addRuleToTask(other, 11));
    EXPECT_EQ(rows("SELECT DIM_ID, THR_ID, WGHT FROM " + table("JBRUME").str() + " WHERE JB_ID = ?",
                   {KvbDatavar(other)}),
              (std::vector<std::string>{"1|1|1"}));
    CursorPtr rules(monitor()->getTaskRules(task));
    // The table holds four rows by now; the one of the other task must not appear.
    EXPECT_EQ(cursorColumn(rules.get(), 1).size(), 3u);
}

TEST_P(MonitorTasksTest, RuleEventsRoundTripAndGoWithTheirRules) {
    const int task = makeTask("EV");
    const int other = makeTask("KEEP");
    insertRule(11, "r");
    // Far above any maximum text length: the connectivity road stores it
    // aside and reads it back whole.
    std::string data = "<event>";
    while (data.size() < 20000) data += "<item value=\"" + std::to_string(data.size()) + "\"/>";
    // Each item holds the length of the text before it, starting with 7, so a lost or swapped
    // piece shows in the comparison.
    data += "</event>";
    ASSERT_TRUE(monitor()->addRuleEvent(task, 11, 1, "TRIG", KvbString(data)));
    // Events are accepted before the rule is attached to the task, and an empty text is a valid
    // payload that reads back empty.
    ASSERT_TRUE(monitor()->addRuleEvent(task, 11, 2, "CLR", ""));
    ASSERT_TRUE(monitor()->addRuleToTask(task, 11));
    ASSERT_TRUE(monitor()->addRuleToTask(other, 11));
    ASSERT_TRUE(monitor()->addRuleEvent(other, 11, 1, "TRIG", "<kept/>"));
    {
        CursorPtr events(monitor()->getRuleEvents(task));
        ASSERT_NE(events, nullptr);
        ASSERT_EQ(events->getNumCols(), 5);
        std::vector<std::string> seen;
        while (events->next() == FETCH_ROW)
            seen.push_back(events->getString(3).str() + "=" + events->getString(4).str());
        // The cursor promises no order, so the rows are sorted before comparing.
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, (std::vector<std::string>{"CLR=", "TRIG=" + data}));
    }
    ASSERT_TRUE(monitor()->deleteTaskRules(task));
    // Both tasks use rule 11, so the rows that survive show that the delete goes by task and not
    // by rule.
    EXPECT_EQ(count("JBRUME", "JB_ID = " + std::to_string(task)), 0);
    EXPECT_EQ(count("RULEVT", "JB_ID = " + std::to_string(task)), 0);
    EXPECT_EQ(count("JBRUME"), 1);
    EXPECT_EQ(count("RULEVT"), 1);
    EXPECT_TRUE(monitor()->deleteTaskRules(task)) << "nothing left to delete is no failure";
}

// The test bodies run only through this line, once for each entry of kRoads, so a road added there
// is covered by all of them.
INSTANTIATE_TEST_SUITE_P(Roads, MonitorTasksTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
