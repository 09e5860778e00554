// Task imports and exports that fail part way, provoked through real seams:
// triggers that refuse a write, a backend that fails its queries. A failed
// import leaves nothing of itself: a new task is not there, an updated one is
// as it was.
#include "fault_rda.h"
#include "task_fixture.h"

namespace domaintest {
namespace {

using TaskFailureTest = TaskTest;

// The fixture task's document is imported over the stored task (so that
// clearing it has rows to delete) or, the stored task deleted, as new into
// the same repository, whose rules, dimensions and thresholds it then finds.
TEST_P(TaskFailureTest, AStepThatCannotWriteStopsTheImportWithItsReason) {
    struct Case {
        const char* name;
        bool overStored;
        const char* refusedTable;
        bool refuseDeletes;  // else inserts
        const char* errorPrefix;
    };
    const Case cases[] = {
        {"ClearingTheTask", true, "RULEVT", true, "Error clearing existing task: "},
        // Refused after the members were cleared and some written again.
        {"MemberInsertOverStored", true, "JBRUME", false, "Error adding rule to task: "},
        {"MemberInsert", false, "JBRUME", false, "Error adding rule to task: "},
        // After every member was written.
        {"RuleEventInsert", false, "RULEVT", false, "Error adding rule-event to task: "},
        // The first member is written, its mapping fails.
        {"DashboardMapping", false, "DIMGRP", false, "Unable to create threshold mapping: "},
        // The dimension Region is not stored and cannot be made: the task
        // import fails with the dimension manager's reason.
        {"DimensionInsert", false, "DIMENS", false, "Unable to create dimension object \"Region\" during import:  "},
        // Rule B is not stored and is made again, but its field cannot be
        // written: the stored dimension of its member must not hide that.
        {"DependentRuleField", false, "RUFIME", false, "Error adding field mapping to rule: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on a repository of its own: a trigger stays.
        TearDown();
        SetUp();
        ASSERT_FALSE(HasFatalFailure());
        const Seeded s = seedTask();
        KvbString doc, error;
        ASSERT_TRUE(manager_->exportObject(s.task, "Task", "TASK-UUID", doc, error, nullptr)) << error.str();
        if (!c.overStored) {
            ASSERT_TRUE(monitor_->deleteTask(s.task));
        }
        if (std::string(c.refusedTable) == "DIMENS") {
            ASSERT_TRUE(monitor_->deleteDimension(s.region));
        }
        const bool ruleBMade = std::string(c.refusedTable) == "RUFIME";
        if (ruleBMade) {
            ASSERT_TRUE(common_->deleteRule(s.ruleB));
        }
        if (c.refuseDeletes)
            refuseDeletes(c.refusedTable);
        else
            refuseInserts(c.refusedTable);
        RecordingListener listener;
        error = KvbString("");
        const std::vector<std::string> before = taskRows(common_.get(), monitor_.get(), "Nightly");
        const bool imported =
            c.overStored ? manager_->updateObjectOnImport(s.task, "Task", "TASK-UUID", doc, 0, error, &listener)
                         : manager_->importObject(doc, 0, error);
        EXPECT_FALSE(imported);
        EXPECT_EQ(error.str().rfind(c.errorPrefix, 0), 0u) << error.str();
        // The data access object's reason follows a prefix that ends in ": ".
        if (std::string(c.errorPrefix).back() == ' ') {
            EXPECT_GT(error.str().size(), std::string(c.errorPrefix).size()) << error.str();
        }
        // The stored task whole with its members and events, or no task.
        EXPECT_EQ(taskRows(common_.get(), monitor_.get(), "Nightly"), before);
        EXPECT_EQ(before.empty(), !c.overStored);
        // Nothing was made twice.
        EXPECT_EQ(pick(common_->getRules(), {"RU_DESC"}),
                  ruleBMade ? (std::vector<std::string>{"Rule A", "Rule C", "Rule D"})
                            : (std::vector<std::string>{"Rule A", "Rule B", "Rule C", "Rule D"}));
    }
}

// A task's member and event rows go to a server in batches of 100: one
// member, a full batch, one past it and several batches come back whole; a
// member or event refused in the middle of a later batch fails the import
// with the database's reason and leaves no task.
TEST_P(TaskFailureTest, MembersAndEventsInBatchesLandWholeOrNotAtAll) {
    struct Case {
        int members;
        const char* refusedTable;  // null: none refused
    };
    const Case cases[] = {{1, nullptr}, {100, nullptr}, {101, nullptr}, {250, nullptr}, {250, "JBRUME"}, {250, "RULEVT"}};
    std::vector<int> rules;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.members) + " members, refused " + (c.refusedTable ? c.refusedTable : "none"));
        // Seeded in one transaction: a commit a row would be most of the test.
        ASSERT_TRUE(monitor_->beginTransaction(true, nullptr));
        while (static_cast<int>(rules.size()) < c.members) {
            const std::string n = "R" + std::to_string(rules.size() + 1);
            rules.push_back(common_->addRule(KvbString(n), "T", "x", "", "", "someone", KvbString("U-" + n), 0, "", ""));
            ASSERT_GT(rules.back(), 0);
        }
        int task = -1;
        ASSERT_TRUE(monitor_->createTask("Big", "BIG-UUID", "creator", 0, "", "", &task));
        for (int i = 0; i < c.members; ++i) {
            ASSERT_TRUE(monitor_->addTaskRule(task, rules[i], -1, -1, KvbReal(1.0)));
            ASSERT_TRUE(monitor_->addRuleEvent(task, rules[i], i, "E", KvbString("<e" + std::to_string(i) + "/>")));
        }
        ASSERT_TRUE(monitor_->endTransaction(true));
        const std::vector<std::string> stored = taskRows(common_.get(), monitor_.get(), "Big");
        KvbString doc, error;
        ASSERT_TRUE(manager_->exportObject(task, "Task", "BIG-UUID", doc, error, nullptr)) << error.str();
        ASSERT_TRUE(monitor_->deleteTask(task));
        const std::string trigger = c.refusedTable != nullptr ? std::string("refuse_one_") + c.refusedTable : "";
        if (c.refusedTable != nullptr) {
            const std::string middle = std::to_string(rules[149]);
            if (isPostgres()) {
                exec("CREATE FUNCTION " + trigger + "() RETURNS trigger AS $f$ BEGIN IF NEW.RU_ID = " + middle +
                     " THEN RAISE EXCEPTION 'refused the middle one'; END IF; RETURN NEW; END $f$ LANGUAGE plpgsql");
                exec("CREATE TRIGGER " + trigger + " BEFORE INSERT ON " + table(c.refusedTable).str() +
                     " FOR EACH ROW EXECUTE FUNCTION " + trigger + "()");
            } else {
                exec("CREATE TRIGGER " + trigger + " BEFORE INSERT ON " + table(c.refusedTable).str() +
                     " WHEN NEW.RU_ID = " + middle + " BEGIN SELECT RAISE(ABORT, 'refused the middle one'); END");
            }
        }
        error = KvbString("");
        const bool imported = manager_->importObject(doc, 0, error);
        if (c.refusedTable == nullptr) {
            ASSERT_TRUE(imported) << error.str();
            EXPECT_EQ(taskRows(common_.get(), monitor_.get(), "Big"), stored);
            const int again = idOf(monitor_->findTask(-1, "Big", ""), "JB_ID");
            EXPECT_EQ(rows("SELECT RU_ID FROM " + table("RULEVT").str() + " WHERE JB_ID = " + std::to_string(again) +
                           " ORDER BY EV_SEQ")
                          .size(),
                      static_cast<std::size_t>(c.members));
            ASSERT_TRUE(monitor_->deleteTask(again));
            continue;
        }
        EXPECT_FALSE(imported);
        const std::string prefix = std::string(c.refusedTable) == "RULEVT" ? "Error adding rule-event to task: "
                                                                            : "Error adding rule to task: ";
        EXPECT_EQ(error.str().rfind(prefix, 0), 0u) << error.str();
        EXPECT_NE(error.str().find("refused the middle one"), std::string::npos) << error.str();
        EXPECT_EQ(taskRows(common_.get(), monitor_.get(), "Big"), std::vector<std::string>{});
        EXPECT_EQ(rows("SELECT COUNT(*) FROM " + table("JBRUME").str()), std::vector<std::string>{"0"});
        EXPECT_EQ(rows("SELECT COUNT(*) FROM " + table("RULEVT").str()), std::vector<std::string>{"0"});
        exec("DROP TRIGGER " + trigger + (isPostgres() ? " ON " + table(c.refusedTable).str() : std::string()));
    }
}

// An export of a task or data exploration that no row has, and one whose
// query fails, end the same way.
TEST_P(TaskFailureTest, AnExportOfAnObjectThatIsNotThereSaysWhichOne) {
    struct Case {
        const char* type;
        std::string error;
        std::vector<std::string> listened;
        const char* logged;  // the import/export logger's record, null: none
    };
    const Case cases[] = {
        {"Task", "A task was not found to export.", {"2|Starting serialization of Database object.",
                                                      "0|Unable to find task object with id=999"},
         nullptr},
        {"DataExploration", "A data exploration was not found to export.",
         {"2|Starting serialization of Database object."}, "Unable to find data exploration object with id=999"},
    };
    config_.set("LOG/LEVEL/KV.Repos.ReposAdmin.ImportExport", "1");
    kvlogReloadLevels();
    for (const bool queriesFail : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.type) + (queriesFail ? ", queries fail" : ", no row"));
            FaultingReposDataAccess faulty(backend());
            faulty.failCall(FaultOp::ParamSelect, 1, "the query failed");
            faulty.failCall(FaultOp::StatementSelect, 1, "the query failed");
            faulty.failCall(FaultOp::ParamSelect, 2, "the query failed");
            faulty.failCall(FaultOp::StatementSelect, 2, "the query failed");
            RecordingListener listener;
            KvbString doc(""), error("");
            std::vector<std::string> logged;
            {
                KvlogCaptureScope capture;
                if (queriesFail) interposeBackend(&faulty);
                EXPECT_FALSE(manager_->exportObject(999, c.type, "", doc, error, &listener));
                interposeBackend(nullptr);
                for (const KvlogRecord& r : capture.sink().records("KV.Repos.ReposAdmin.ImportExport", KVLOG_INFO))
                    if (r.text.rfind("Unable to find", 0) == 0) logged.push_back(r.text);
            }
            if (queriesFail) {
                EXPECT_GE(faulty.callCount(FaultOp::ParamSelect) + faulty.callCount(FaultOp::StatementSelect), 1);
            }
            EXPECT_TRUE(doc.isEmpty());
            if (queriesFail) {
                // A query that fails is no missing object: the reason is the database's.
                EXPECT_NE(error.str().find("the query failed"), std::string::npos) << error.str();
                EXPECT_EQ(error.str().find("not found"), std::string::npos) << error.str();
                EXPECT_TRUE(logged.empty());
                continue;
            }
            EXPECT_EQ(error.str(), c.error);
            std::vector<std::string> lines;
            for (const std::string& l : listener.lines)
                if (l.find("id=999") != std::string::npos || l.rfind("2|Starting", 0) == 0) lines.push_back(l);
            EXPECT_EQ(lines, c.listened);
            EXPECT_EQ(logged, c.logged != nullptr ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, TaskFailureTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
