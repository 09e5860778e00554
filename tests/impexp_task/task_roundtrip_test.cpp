// A task carried into a repository of another road, checked row by row
// there; imported again and written over the stored task; documents built
// by hand for what an export never writes.
#include "task_fixture.h"

namespace domaintest {
namespace {

constexpr const char* kLogger = "KV.Repos.ReposAdmin.ImportExport";

using TaskRoundTripTest = TaskTest;

// What the target holds after the fixture task was imported into it.
struct Imported {
    std::vector<std::string> task, dashboards, monitorObjects;
    std::vector<std::vector<std::string>> rules;
};

class TaskRoundTrip : public TaskRoundTripTest {
  protected:
    // Seeds the task, prepares the target (a dimension holding Region's
    // UUID under another name, a threshold named Alarm under another UUID,
    // a second report group) and carries the task over.
    void carry(bool serializeFlag) {
        seed_ = seedTask();
        openTarget();
        int regionThere = -1, alarmThere = -1;
        ASSERT_TRUE(secondMonitor_->createDimension("Region elsewhere", "kept", "u", "DIM-R", 0, &regionThere));
        ASSERT_TRUE(secondMonitor_->createThreshold("Alarm", "kept", "u", "THR-OTHER", 0, 0, nullptr, nullptr, nullptr,
                                                    nullptr, &alarmThere));
        createReportGroup(secondMonitor_.get(), "Ops");
        dashboardsBefore_ = dashboardRows(secondCommon_.get(), secondMonitor_.get());
        monitorObjectsBefore_ = monitorObjectRows(secondMonitor_.get()).size();
        manager_->setSerializeFlag(serializeFlag);
        KvbString error;
        ASSERT_TRUE(manager_->exportObjectByPath("Nightly", "Task", doc_, error)) << error.str();
        ASSERT_TRUE(secondManager_->importObjectToPath("Nightly", doc_, error)) << error.str();
    }

    // Everything the checks compare, read from the target.
    Imported target() {
        Imported i;
        i.task = taskRows(secondCommon_.get(), secondMonitor_.get(), "Nightly");
        i.dashboards = dashboardRows(secondCommon_.get(), secondMonitor_.get());
        i.monitorObjects = monitorObjectRows(secondMonitor_.get());
        for (const char* rule : {"Rule A", "Rule B", "Rule C", "Rule D"}) i.rules.push_back(ruleRows(secondCommon_.get(), rule));
        return i;
    }

    void expectImported(const Imported& got) {
        const Names source = namesOf(common_.get(), monitor_.get());
        const std::string defaultDimension = Names::of(source.dimensions, 1);
        const std::string defaultThreshold = Names::of(source.thresholds, 1);
        EXPECT_EQ(got.task, (std::vector<std::string>{
                                "task Nightly|TASK-UUID|creator|0|task comment|shown",
                                "member Rule A|Region elsewhere|Levels|2.5",
                                "member Rule B|Product|Alarm|1",
                                "member Rule C|" + defaultDimension + "|" + defaultThreshold + "|0.5",
                                "event 0|Rule A|E1|<event a/>",
                                "event 1|Rule D|E2|<event d/>",
                                "event 2|Rule C|E3|<event c/>",
                            }));
        // Each rule once, with its fields, metrics and mappings; A and B
        // keep their own sequence and mapping of the metric they share.
        const char* names[] = {"Rule A", "Rule B", "Rule C", "Rule D"};
        for (std::size_t r = 0; r < std::size(names); ++r) {
            SCOPED_TRACE(names[r]);
            EXPECT_EQ(got.rules[r], ruleRows(common_.get(), names[r]));
        }
        EXPECT_NE(std::find(got.rules[1].begin(), got.rules[1].end(), "mapping Shared 7|F3|out1|O"), got.rules[1].end());
        EXPECT_EQ(pick(secondCommon_->getRules(), {"RU_DESC"}),
                  (std::vector<std::string>{"Rule A", "Rule B", "Rule C", "Rule D"}));
        EXPECT_EQ(pick(secondCommon_->getCustomMetrics(""), {"CM_DESC"}), std::vector<std::string>{"Shared"});

        // Region matched by UUID, Alarm by name, Product and Levels made
        // with their ranges.
        const std::vector<std::string> there = got.monitorObjects;
        const std::vector<std::string> here = monitorObjectRows(monitor_.get());
        auto line = [](const std::vector<std::string>& rows, const std::string& prefix) {
            std::vector<std::string> out;
            for (const std::string& r : rows)
                if (r.rfind(prefix, 0) == 0) out.push_back(r);
            return out;
        };
        EXPECT_EQ(line(there, "dimension Product|"), line(here, "dimension Product|"));
        EXPECT_EQ(line(there, "threshold Levels|"), line(here, "threshold Levels|"));
        EXPECT_EQ(line(there, "dimension Region elsewhere|"),
                  std::vector<std::string>{"dimension Region elsewhere|kept|DIM-R"});
        EXPECT_EQ(line(there, "threshold Alarm|").size(), 1u);
        EXPECT_EQ(line(there, "threshold Alarm|").at(0).rfind("threshold Alarm|kept|THR-OTHER|", 0), 0u);
        EXPECT_EQ(line(there, "dimension Region|").size(), 0u);
        EXPECT_EQ(there.size(), monitorObjectsBefore_ + 2) << ::testing::PrintToString(there);

        // Every report group holds each member's pair; no mapping points at
        // an id no row has.
        std::set<std::string> expected(dashboardsBefore_.begin(), dashboardsBefore_.end());
        for (const auto& [id, group] : namesOf(secondCommon_.get(), secondMonitor_.get()).groups) {
            expected.insert("Region elsewhere|" + group + "|Levels|1");
            expected.insert("Product|" + group + "|Alarm|1");
            expected.insert(defaultDimension + "|" + group + "|" + defaultThreshold + "|1");
        }
        EXPECT_EQ(got.dashboards, std::vector<std::string>(expected.begin(), expected.end()));
        for (const std::string& mapping : got.dashboards) EXPECT_EQ(mapping.find('#'), std::string::npos) << mapping;
    }

    Seeded seed_;
    KvbString doc_;
    std::vector<std::string> dashboardsBefore_;
    std::size_t monitorObjectsBefore_ = 0;
};

TEST_P(TaskRoundTrip, ATaskCrossesRoadsWithItsRulesDimensionsAndEvents) {
    carry(true);
    if (HasFatalFailure()) return;
    const Imported first = target();
    expectImported(first);

    // Imported again as new, the task is found by its code: nothing is
    // written. Written over the stored task, twice, members and events are
    // rewritten to the same rows and nothing doubles.
    KvbString error;
    ASSERT_TRUE(secondManager_->importObject(doc_, 0, error)) << error.str();
    EXPECT_EQ(pick(secondMonitor_->getTasks(), {"JB_DESC"}), std::vector<std::string>{"Nightly"});
    const int stored = idOf(secondMonitor_->findTask(-1, "Nightly", ""), "JB_ID");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        RecordingListener listener;
        ASSERT_TRUE(secondManager_->updateObjectOnImport(stored, "Task", "TASK-UUID", doc_, 0, error, &listener))
            << error.str();
        EXPECT_TRUE(listener.has("2|Using original 'Task' UUID \"TASK-UUID\" on import."));
        const Imported again = target();
        EXPECT_EQ(again.task, first.task);
        EXPECT_EQ(again.rules, first.rules);
        EXPECT_EQ(again.dashboards, first.dashboards);
        EXPECT_EQ(again.monitorObjects, first.monitorObjects);
    }
    EXPECT_EQ(pick(secondMonitor_->findTask(stored, "", ""), {"JB_EDUSR"}),
              std::vector<std::string>{getCurrentUserName().str()});
}

// A compact document carries the same task.
TEST_P(TaskRoundTrip, TheSerializeFlagOffGivesTheSameRows) {
    carry(false);
    if (HasFatalFailure()) return;
    EXPECT_EQ(doc_.str().find("\n  "), std::string::npos);
    expectImported(target());
}

// A rule listed under "Rules" becomes a member first; the member naming it
// then updates that row. References the document cannot resolve are left
// out: the member gets the defaults and no dimension or threshold is made.
TEST_P(TaskRoundTripTest, AMemberOfTheRulesCollectionIsUpdatedAndUnresolvedReferencesAreLeftOut) {
    const auto dimensionsBefore = pick(monitor_->getDimensions(-1, ""), {"DIM_NAME"});
    const auto thresholdsBefore = pick(monitor_->getThresholds(-1, ""), {"THR_NAME"});
    createReportGroup(monitor_.get(), "Ops");
    const auto dashboardsBefore = dashboardRows(common_.get(), monitor_.get());
    const std::string doc =
        document("Task", "HAND-TASK", {{"JB_DESC", "By hand"}, {"JB_CRUSR", "author"}},
                 [](RepositoryMetadataSerializationContext* ctx, RepositoryMetadataObject* root) {
                     RepositoryMetadataObject* rule = ctx->createObject("Rule", "R-LISTED");
                     for (const auto& [n, v] : std::vector<std::pair<const char*, const char*>>{
                              {"RU_ID", "7"}, {"RU_DESC", "Listed"}, {"RU_TYPE", "T"}, {"RU_UUID", "R-LISTED"}})
                         rule->setAttribute(n, v);
                     root->addChild("Rules", rule);
                     RepositoryMetadataObject* member = ctx->createObject("JobRuleMember", "M-1");
                     for (const auto& [n, v] : std::vector<std::pair<const char*, const char*>>{
                              {"RU_ID", "7"}, {"DIM_ID", "99"}, {"THR_ID", "98"}, {"WGHT", "3"}})
                         member->setAttribute(n, v);
                     root->addChild("JobRuleMembers", member);
                 });
    KvbString error;
    ASSERT_TRUE(manager_->importObject(KvbString(doc), 0, error)) << error.str();
    const Names n = namesOf(common_.get(), monitor_.get());
    EXPECT_EQ(taskRows(common_.get(), monitor_.get(), "By hand"),
              (std::vector<std::string>{"task By hand|HAND-TASK|author|0||",
                                        "member Listed|" + Names::of(n.dimensions, 1) + "|" +
                                            Names::of(n.thresholds, 1) + "|3"}));
    EXPECT_EQ(pick(monitor_->getDimensions(-1, ""), {"DIM_NAME"}), dimensionsBefore);
    EXPECT_EQ(pick(monitor_->getThresholds(-1, ""), {"THR_NAME"}), thresholdsBefore);
    // The dashboards mirror the member: the default pair in every group.
    std::set<std::string> expected(dashboardsBefore.begin(), dashboardsBefore.end());
    for (const auto& [id, group] : n.groups)
        expected.insert(Names::of(n.dimensions, 1) + "|" + group + "|" + Names::of(n.thresholds, 1) + "|1");
    EXPECT_EQ(dashboardRows(common_.get(), monitor_.get()), std::vector<std::string>(expected.begin(), expected.end()));
}

// The rule of a member is the stored rule of its UUID, else of its name
// (used as it is), else a new one: named by its UUID when it has no name,
// and with a name an object may hold.
TEST_P(TaskRoundTripTest, DependentRulesAreFoundByUUIDThenByNameOrMade) {
    common_->addRule("Stored by UUID", "T", "kept", "", "", "u", "U-STORED", 0, "", "");
    common_->addRule("Stored by name", "T", "kept", "", "", "u", "U-ELSEWHERE", 0, "", "");
    int task = -1;
    ASSERT_TRUE(monitor_->createTask("Rules task", "RULES-TASK", "u", 0, "", "", &task));
    struct Case {
        const char* name;
        const char* uuid;
        std::string memberRule;  // the rule's name in the task afterwards
        std::string line;        // what the import says of it
    };
    const Case cases[] = {
        {"Another name", "U-STORED", "Stored by UUID", ""},
        {"Stored by name", "U-NEW", "Stored by name", ""},
        {"Bad/Name", "U-BAD", "Bad_Name", "2|Changing target dependent rule name from \"Bad/Name\" to \"Bad_Name\"."},
        {"", "U-NAMELESS", "U-NAMELESS", "1|Creating dependent rule \"U-NAMELESS\"."},
    };
    const std::string doc = document(
        "Task", "RULES-TASK", {{"JB_DESC", "Rules task"}},
        [&](RepositoryMetadataSerializationContext* ctx, RepositoryMetadataObject* root) {
            int key = 0;
            for (const Case& c : cases) {
                const std::string id = std::to_string(++key);
                RepositoryMetadataObject* rule = ctx->getKeyedObject("Rule", "RU_ID", KvbString(id));
                for (const auto& [n, v] : std::vector<std::pair<const char*, std::string>>{
                         {"RU_ID", id}, {"RU_DESC", c.name}, {"RU_TYPE", "T"}, {"RU_EXPR", "new"}, {"RU_UUID", c.uuid}})
                    rule->setAttribute(n, KvbString(v));
                RepositoryMetadataObject* member = ctx->getKeyedObject("JobRuleMember", "RU_ID", KvbString(id));
                member->setAttribute("RU_ID", KvbString(id));
                root->addChild("JobRuleMembers", member);
            }
        });
    config_.set("LOG/LEVEL/KV.Repos.ReposAdmin.ImportExport", "1");
    kvlogReloadLevels();
    RecordingListener listener;
    std::vector<std::string> logged;
    {
        KvlogCaptureScope capture;
        KvbString error;
        ASSERT_TRUE(manager_->updateObjectOnImport(task, "Task", "RULES-TASK", KvbString(doc), 0, error, &listener))
            << error.str();
        for (const KvlogRecord& r : capture.sink().records("KV.Repos.ReposAdmin.ImportExport", KVLOG_INFO))
            if (r.text.find("already exists") != std::string::npos) logged.push_back(r.text);
    }
    EXPECT_EQ(logged, (std::vector<std::string>{"Rule Another name with UUID=U-STORED already exists.",
                                                "Rule Stored by name with UUID=U-NEW already exists."}));
    std::vector<std::string> members;
    for (const std::string& r : taskRows(common_.get(), monitor_.get(), "Rules task"))
        if (r.rfind("member ", 0) == 0) members.push_back(r.substr(7, r.find('|') - 7));
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uuid);
        expected.push_back(c.memberRule);
        if (!c.line.empty()) {
            EXPECT_TRUE(listener.has(c.line)) << ::testing::PrintToString(listener.lines);
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(members, expected);
    // Stored rules are used as they are.
    EXPECT_EQ(pick(common_->findRule(-1, "Stored by UUID", ""), {"RU_EXPR"}), std::vector<std::string>{"kept"});
    EXPECT_EQ(pick(common_->getRules(), {"RU_DESC"}),
              (std::vector<std::string>{"Bad_Name", "Stored by UUID", "Stored by name", "U-NAMELESS"}));
}

// A new rule whose name is not the one looked for (changed to one an
// object may hold, or its UUID standing in for a missing name) is checked
// again before its insert: a rule already holding that name fails the
// import, and no second rule of the name is written.
TEST_P(TaskRoundTripTest, ANewRuleNameThatWasNotLookedForIsCheckedBeforeItsInsert) {
    common_->addRule("Taken_Name", "T", "kept", "", "", "u", "U-TAKEN", 0, "", "");
    common_->addRule("U-NAMED-BY-UUID", "T", "kept", "", "", "u", "U-OTHER", 0, "", "");
    struct Case {
        const char* name;
        const char* uuid;
        const char* stored;  // the name the rule would be written under
    };
    const Case cases[] = {{"Taken/Name", "U-CHANGED", "Taken_Name"}, {"", "U-NAMED-BY-UUID", "U-NAMED-BY-UUID"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const std::string doc = document(
            "Task", "NAME-TASK", {{"JB_DESC", "Name task"}},
            [&](RepositoryMetadataSerializationContext* ctx, RepositoryMetadataObject* root) {
                RepositoryMetadataObject* rule = ctx->getKeyedObject("Rule", "RU_ID", "1");
                for (const auto& [n, v] : std::vector<std::pair<const char*, const char*>>{
                         {"RU_ID", "1"}, {"RU_DESC", c.name}, {"RU_TYPE", "T"}, {"RU_EXPR", "new"}, {"RU_UUID", c.uuid}})
                    rule->setAttribute(n, v);
                RepositoryMetadataObject* member = ctx->getKeyedObject("JobRuleMember", "RU_ID", "1");
                member->setAttribute("RU_ID", "1");
                root->addChild("JobRuleMembers", member);
            });
        KvbString error;
        EXPECT_FALSE(manager_->importObject(KvbString(doc), 0, error));
        EXPECT_EQ(error.str().rfind("Error inserting rule for task", 0), 0u) << error.str();
        EXPECT_EQ(pick(common_->getRules(), {"RU_DESC", "RU_UUID"}),
                  (std::vector<std::string>{"Taken_Name|U-TAKEN", "U-NAMED-BY-UUID|U-OTHER"}));
        EXPECT_EQ(idOf(monitor_->findTask(-1, "Name task", "NAME-TASK"), "JB_ID"), -1);
    }
}

// A task without members or events: attributes only, and its import says
// that each of the three collections is missing.
TEST_P(TaskRoundTripTest, AnEmptyTaskTravelsAsItsAttributesAlone) {
    int task = -1;
    ASSERT_TRUE(monitor_->createTask("Empty", "EMPTY-UUID", "creator", 0, "nothing", "", &task));
    KvbString doc, error;
    ASSERT_TRUE(manager_->exportObject(task, "Task", "", doc, error, nullptr)) << error.str();
    EXPECT_EQ(doc.str().find("<Collection"), std::string::npos) << doc.str();
    EXPECT_NE(doc.str().find("uuid=\"EMPTY-UUID\""), std::string::npos) << doc.str();
    ASSERT_TRUE(monitor_->deleteTask(task));
    config_.set("LOG/LEVEL/KV.Repos.ReposAdmin.ImportExport", "1");
    kvlogReloadLevels();
    std::vector<std::string> lines;
    {
        KvlogCaptureScope capture;
        ASSERT_TRUE(manager_->importObject(doc, 0, error)) << error.str();
        for (const KvlogRecord& r : capture.sink().records(kLogger, KVLOG_INFO))
            if (r.text.find("found to import") != std::string::npos) lines.push_back(r.text);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"No task rules found to import.", "No task rules found to import.",
                                               "No task rule-events found to import."}));
    EXPECT_EQ(taskRows(common_.get(), monitor_.get(), "Empty"),
              std::vector<std::string>{"task Empty|EMPTY-UUID|creator|0|nothing|"});
}

INSTANTIATE_TEST_SUITE_P(Roads, TaskRoundTripTest, ::testing::ValuesIn(kRoads), roadName);
INSTANTIATE_TEST_SUITE_P(Roads, TaskRoundTrip, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
