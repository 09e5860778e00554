// Object lineage analysis of rules, tasks and data explorations on every
// road, the dispatch on the object type, and reads that fail.
#include <string>
#include <vector>

#include "analysis_support.h"

namespace analysistest {
namespace {

// The rule is analyzed twice, the second time after it lost a field. This shows that a later
// analysis replaces the dependency set of the object, while resource rows outlive the dependencies
// that pointed at them.
TEST_P(AnalysisTest, RuleUsesItsCustomMetricsAndFieldsAndLosesOnlyTheFieldThatLeft) {
    const int rule = addRule("in range");
    const int average = addMetric("average");
    const int spread = addMetric("spread");
    // Both metrics are added on each call, so after clearRuleMembers() a second call with a
    // shorter list changes the fields only. A failing ASSERT_TRUE in here leaves the lambda, not
    // the test; the test then goes on to the analysis with the failure already noted.
    auto link = [&](const std::vector<const char*>& fields) {
        ASSERT_TRUE(common()->addRuleCustomMetric(rule, average, 1));
        ASSERT_TRUE(common()->addRuleCustomMetric(rule, spread, 2));
        for (const char* f : fields) ASSERT_TRUE(common()->addRuleField(rule, f, "")) << f;
    };
    link({"amount", "region", "day"});
    ResourcePtr r = objectResource("Rule", rule, "in range");
    ASSERT_TRUE(analyze(r.get(), "Rule", rule)) << svc()->getErrorMessage().str();
    // The list is in text order, not in the order of linking: the fields were linked as amount,
    // region, day.
    EXPECT_EQ(uses(r.get()), (std::vector<std::string>{"CustomMetric:average", "CustomMetric:spread", "Field:amount",
                                                       "Field:day", "Field:region"}));

    // A metric is known by its id and UUID, a field by its name.
    CursorPtr metric(common()->findCustomMetric(average, "", ""));
    // The cursor has to stand on a row before its columns are read, and the pointer is tested
    // first because the lookup may hand back nothing.
    ASSERT_TRUE(metric && metric->next() == FETCH_ROW);
    const std::string uuid = metric->getString(5).str();
    EXPECT_FALSE(uuid.empty());
    EXPECT_NE(ResourcePtr(svc()->findResource("CustomMetric",
                                              objectIdentity("CustomMetric", std::to_string(average), uuid))),
              nullptr);
    EXPECT_NE(ResourcePtr(svc()->findResource("Field", objectIdentity("Field", "region", ""))), nullptr);

    // Taken before the second analysis, because that analysis overwrites the set it is compared
    // with.
    const std::vector<std::string> before = dependencyRows();
    ASSERT_TRUE(common()->clearRuleMembers(rule));
    link({"amount", "day"});
    ASSERT_TRUE(analyze(r.get(), "Rule", rule)) << svc()->getErrorMessage().str();
    EXPECT_EQ(uses(r.get()), (std::vector<std::string>{"CustomMetric:average", "CustomMetric:spread", "Field:amount",
                                                       "Field:day"}));
    const std::vector<std::string> after = dependencyRows();
    EXPECT_EQ(after.size() + 1, before.size());
    // std::includes needs both ranges sorted, so this relies on the order in which
    // dependencyRows() returns them. Together with the size check it proves that the remaining
    // rows are the very same ones: five uses became four, and none of the four was rewritten with
    // other values.
    EXPECT_TRUE(std::includes(before.begin(), before.end(), after.begin(), after.end())) << "only one row went";
    const std::vector<std::string> resources = resourceRows();
    EXPECT_NE(std::find(resources.begin(), resources.end(), "Field|region"), resources.end())
        << "the field's resource stays";
}

// The analysis goes from the task to its rules and from there to the event documents stored for
// that task and rule. One run therefore yields resources of three types, and the table gets a
// dependency of its own on its database.
TEST_P(AnalysisTest, TaskUsesItsRulesAndTheTablesItsEventsWrite) {
    const int first = addRule("first");
    const int second = addRule("second");
    const int task = addTask("nightly");
    const int other = addTask("other");
    ASSERT_TRUE(monitor()->addRuleToTask(task, first));
    ASSERT_TRUE(monitor()->addRuleToTask(task, second));
    ASSERT_TRUE(monitor()->addRuleToTask(task, second));  // twice: one dependency
    ASSERT_TRUE(monitor()->addRuleToTask(other, first));
    // The connect text carries a user and a password on purpose, so that the search for "secret"
    // in the stored rows further down has something it could find.
    addEvent(task, first, 1,
             "<tablewrite><connect>DSN=sales;UID=u;PWD=secret</connect><catalog>c</catalog><schema>dbo</schema>"
             "<table>orders</table></tablewrite>");
    // An event of the same rule in another task is that task's.
    addEvent(other, first, 1, "<treljob><jobname>other.job</jobname></treljob>");

    ResourcePtr r = objectResource("Task", task, "nightly");
    ASSERT_TRUE(analyze(r.get(), "Task", task)) << svc()->getErrorMessage().str();
    EXPECT_EQ(uses(r.get()),
              (std::vector<std::string>{"Database:sales", "Rule:first", "Rule:second", "Table:orders"}));
    // A matching name alone would not show which rule was recorded. The identity ties the resource
    // to the rule's id and UUID.
    EXPECT_NE(ResourcePtr(svc()->findResource("Rule", objectIdentity("Rule", std::to_string(first), "UUID-first"))),
              nullptr);

    // The table uses its database.
    ListPtr tables(svc()->getResourcesByType("Table"));
    ASSERT_TRUE(tables->next());
    EXPECT_EQ(uses(tables->current()), (std::vector<std::string>{"Database:sales"}));
    // Identities of databases and tables are built from connection text, which makes these two
    // columns the place where a password could end up.
    for (const std::string& row : rows("SELECT RCS_NM, RCS_IDTY FROM " + table("IMPRCS").str()))
        EXPECT_EQ(row.find("secret"), std::string::npos) << row;

    // Nothing changed: nothing is written the second time.
    const std::vector<std::string> before = dependencyRows();
    // Put in place only after the first analysis, so that the counts below cover the second one
    // alone.
    FaultingReposDataAccess& fault = faulting();
    // Read back from the store instead of using r again, so the second run starts from what was
    // saved and not from what r still holds in memory.
    ResourcePtr again(svc()->findResource("Task", r->getIdentity()));
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(analyze(again.get(), "Task", task)) << svc()->getErrorMessage().str();
    // Zero writes means that neither a resource nor a dependency row was touched. The zero for
    // GetNextId below adds that no id was drawn for a new row either.
    EXPECT_EQ(fault.callCount(FaultOp::ParamExec), 0);
    EXPECT_EQ(fault.callCount(FaultOp::BeginTransaction), 1) << "the analysis' own level; the rewrite opens none";
    EXPECT_EQ(fault.callCount(FaultOp::GetNextId), 0);
    EXPECT_EQ(dependencyRows(), before);
}

// The path here is project, table, connection: a table names its connection by id, and the
// database is derived from the connection string found there.
TEST_P(AnalysisTest, DataExplorationUsesTheDatabasesAndTablesOfItsProject) {
    int project = -1, db = -1, orders = -1, lines = -1, loose = -1;
    ASSERT_TRUE(explorer()->createProject("survey", "", "tester", 0, 0, &project));
    ASSERT_TRUE(explorer()->addConnection("salesdb", "DSN=sales;PWD=x", "ODBC", &db));
    ASSERT_TRUE(explorer()->addTable(db, "orders", "dbo", "TABLE", "cat", &orders));
    ASSERT_TRUE(explorer()->addTable(db, "lines", "dbo", "TABLE", "cat", &lines));
    // A table whose connection row is missing has no database.
    ASSERT_TRUE(explorer()->addTable(db + 1000, "loose", "dbo", "TABLE", "cat", &loose));
    for (int t : {orders, lines, loose}) ASSERT_TRUE(explorer()->addProjectTable(project, t));

    ResourcePtr r = objectResource("DataExploration", project, "survey");
    ASSERT_TRUE(analyze(r.get(), "DataExploration", project)) << svc()->getErrorMessage().str();
    // The database appears as "sales", taken from the DSN, and not as "salesdb", the name the
    // connection was added under. Two tables share that connection, yet it is listed once. The
    // table without a connection row is still recorded, only without a database.
    EXPECT_EQ(uses(r.get()),
              (std::vector<std::string>{"Database:sales", "Table:lines", "Table:loose", "Table:orders"}));
}

// An object type is either accepted with nothing to do or refused with a logged error. In both
// cases the rows must stay untouched.
TEST_P(AnalysisTest, DispatchOnTheObjectType) {
    ResourcePtr r = objectResource("Rule", addRule("r"), "r");
    // The rule has no members, so an analysis that ran by mistake would replace this file
    // dependency with an empty set. Without the file, such a run would leave no trace in the rows.
    ResourcePtr file(svc()->createResource("f", "File", "file|/f|f"));
    ListPtr list(svc()->createResourceList());
    // An entry is first appended empty and then filled by setLast(), so the two calls belong
    // together in this order.
    ASSERT_TRUE(list->appendEmpty());
    list->setLast(0, file.get());
    ASSERT_TRUE(svc()->setDependencies(r.get(), list.get()));
    const std::vector<std::string> before = dependencyRows();
    const std::vector<std::string> resources = resourceRows();

    for (const char* type : {"Source", "Field", "CustomMetric", "Collection"}) {
        EXPECT_TRUE(svc()->analyzeObject(r.get(), kRepository, type, "1", "")) << type;
        // These types succeed even with an id that is no number, so the id is not looked at for
        // them. For Rule the same kind of id is an error, as the cases below show.
        EXPECT_TRUE(svc()->analyzeObject(r.get(), kRepository, type, "not a number", "")) << type;
    }
    // A null error means that the wording is left open and only some text is required. The type is
    // a KvbString because the null string is a case of its own beside the empty one. "rule" is
    // refused where "Rule" is known, so the match depends on upper and lower case.
    const struct {
        KvbString type;
        const char* id;
        const char* error;
    } refused[] = {
        {"Dashboard", "1", "The object type Dashboard was not found to analyze"},
        {"rule", "1", "The object type rule was not found to analyze"},
        {"", "1", "The object type  was not found to analyze"},
        {KvbString(), "1", nullptr},
        {"Rule", "one", nullptr},
        {"Task", "", nullptr},
    };
    for (const auto& c : refused) {
        // The null type gets a printable name, which also keeps its trace apart from that of the
        // empty type.
        SCOPED_TRACE(c.type.isNull() ? std::string("<null>") : c.type.str());
        // Opened anew in each pass and before the call, so that a record from an earlier case
        // cannot satisfy the search below.
        KvlogCaptureScope capture;
        EXPECT_FALSE(svc()->analyzeObject(r.get(), kRepository, c.type, c.id, ""));
        const KvbString error = svc()->getErrorMessage();
        if (c.error != nullptr) {
            EXPECT_EQ(error.str(), c.error);
        }
        EXPECT_FALSE(error.isEmpty());
        bool logged = false;
        // One record equal to the error text is enough; other errors logged by the same call do no
        // harm.
        for (const KvlogRecord& rec : capture.sink().records("KV.Repos.ReposAdmin.Lineage", KVLOG_ERROR))
            logged = logged || rec.text == error.str();
        EXPECT_TRUE(logged) << error.str();
    }
    EXPECT_FALSE(svc()->analyzeObject(nullptr, kRepository, "Rule", "1", ""));
    EXPECT_FALSE(svc()->getErrorMessage().isEmpty());
    EXPECT_EQ(dependencyRows(), before);
    EXPECT_EQ(resourceRows(), resources);
}

// A read that fails must fail the analysis before the rewrite: the rewrite
// of a partial list would remove rows that are still true.
TEST_P(AnalysisTest, AFailedReadLeavesTheRecordedRowsAsTheyWere) {
    const int rule = addRule("in range");
    ASSERT_TRUE(common()->addRuleCustomMetric(rule, addMetric("average"), 1));
    ASSERT_TRUE(common()->addRuleField(rule, "amount", ""));
    const int task = addTask("nightly");
    ASSERT_TRUE(monitor()->addRuleToTask(task, rule));
    addEvent(task, rule, 1, "<treljob><jobname>/jobs/a.job</jobname></treljob>");
    ResourcePtr ruleResource = objectResource("Rule", rule);
    ResourcePtr taskResource = objectResource("Task", task);
    // These first runs store the resources and give both objects recorded rows that a wrong
    // rewrite could remove.
    ASSERT_TRUE(analyze(ruleResource.get(), "Rule", rule)) << svc()->getErrorMessage().str();
    ASSERT_TRUE(analyze(taskResource.get(), "Task", task)) << svc()->getErrorMessage().str();
    // The rule lost its members since: a failure taken for "nothing found"
    // would show in the rows.
    ASSERT_TRUE(common()->clearRuleMembers(rule));
    // The rule is empty by now, but its dependency rows still list the metric and the field, since
    // only an analysis changes them.
    const std::vector<std::string> before = dependencyRows();

    FaultingReposDataAccess& fault = faulting();
    // The selects in the order each analysis makes them (resources found by
    // the analysis are stored already, so no insert intervenes).
    const struct {
        // Serves as the trace and as part of the injected reason, so the text checked below can
        // only come from the select of this case.
        const char* read;
        const char* type;
        int id;
        // Counted from the moment the failure is armed, which is why each pass can start again at
        // 1. For the task, 4 means that the selects for its rules, the rule and the rule's
        // resource succeed and the one for the events fails.
        int nth;
        // A failed lookup inside createResource is followed by its insert,
        // whose own failure text is the one kept.
        bool ownText;
    } cases[] = {
        {"the rule's custom metrics", "Rule", rule, 1, true},
        {"the rule's fields", "Rule", rule, 2, true},
        {"the task's rules", "Task", task, 1, true},
        {"the task's rule", "Task", task, 2, true},
        {"the rule's resource", "Task", task, 3, false},
        {"the rule's events", "Task", task, 4, true},
        {"the resource an event names", "Task", task, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read);
        // This lookup must come before failCall(), or its own select would be counted and would
        // shift nth by one.
        ResourcePtr r(svc()->findResource(c.type, objectIdentity(c.type, std::to_string(c.id),
                                                                  "U-" + std::to_string(c.id))));
        ASSERT_NE(r, nullptr);
        fault.failCall(FaultOp::ParamSelect, c.nth, KvbString(std::string("refused: ") + c.read));
        EXPECT_FALSE(analyze(r.get(), c.type, c.id));
        // Shows that the armed select was really reached. Without this, an analysis failing for
        // another reason would pass for the case.
        EXPECT_TRUE(fault.allFired());
        if (c.ownText) {
            // The reason ends the text, after the service's words where it has any.
            const std::string text = svc()->getErrorMessage().str();
            const std::string reason = std::string("refused: ") + c.read;
            EXPECT_TRUE(text.ends_with(reason)) << text;
        }
        EXPECT_FALSE(svc()->getErrorMessage().isEmpty());
        EXPECT_EQ(dependencyRows(), before);
    }
}

// What an analysis stores (the resources it meets for the first time and the
// object's dependency set) is one unit: a write that fails at the first,
// a middle or the last step leaves both tables as they were, and inside a
// caller's transaction the caller's rollback takes the analysis back.
TEST_P(AnalysisTest, AnAnalysisThatFailsWhileWritingLeavesNothingNew) {
    const int rule = addRule("in range");
    ASSERT_TRUE(common()->addRuleCustomMetric(rule, addMetric("average"), 1));
    ASSERT_TRUE(common()->addRuleField(rule, "amount", ""));
    ASSERT_TRUE(common()->addRuleField(rule, "price", ""));
    // The rule's own resource is created before the snapshots, so it belongs to the state that
    // each failed run has to restore.
    ResourcePtr r = objectResource("Rule", rule);
    const std::vector<std::string> resources = resourceRows();
    const std::vector<std::string> dependencies = dependencyRows();

    FaultingReposDataAccess& fault = faulting();
    // A trial run inside a caller's transaction counts the writes of one complete analysis.
    // Rolling it back leaves the tables as before, so the runs below meet the same new resources
    // and make the same number of writes.
    ASSERT_TRUE(common()->beginTransaction(false, nullptr));
    const int before = fault.callCount(FaultOp::ParamExec);
    ASSERT_TRUE(analyze(r.get(), "Rule", rule)) << svc()->getErrorMessage().str();
    const int writes = fault.callCount(FaultOp::ParamExec) - before;
    EXPECT_TRUE(backend()->inTransaction()) << "the caller's level stays open";
    ASSERT_TRUE(common()->endTransaction(false));
    EXPECT_EQ(resourceRows(), resources);
    EXPECT_EQ(dependencyRows(), dependencies);
    // With three writes the positions tried below are 1, 2 and 3. With two they would be 1, 1 and
    // 2, and no middle step would be tested.
    ASSERT_GT(writes, 2) << "new resources and their dependency rows";

    // For six writes the middle is (6 + 1) / 2 = 3. The last position is the hardest one, because
    // everything written before it has succeeded and must still be taken back.
    for (const int nth : {1, (writes + 1) / 2, writes}) {
        SCOPED_TRACE("write " + std::to_string(nth) + " of " + std::to_string(writes) + " fails");
        fault.failCall(FaultOp::ParamExec, nth, "disk full");
        EXPECT_FALSE(analyze(r.get(), "Rule", rule));
        EXPECT_TRUE(fault.allFired());
        // No caller's transaction is open here, so the analysis has to close its own level on
        // failure. One left open would enclose the next pass and change what its rollback undoes.
        EXPECT_FALSE(backend()->inTransaction());
        EXPECT_EQ(resourceRows(), resources);
        EXPECT_EQ(dependencyRows(), dependencies);
    }
    // With no fault armed the same resource object still works, so the failed runs left nothing
    // behind that blocks a later one.
    ASSERT_TRUE(analyze(r.get(), "Rule", rule)) << svc()->getErrorMessage().str();
    EXPECT_EQ(uses(r.get()), (std::vector<std::string>{"CustomMetric:average", "Field:amount", "Field:price"}));
}

// The tests above take a parameter and need this line to run: each of them runs once for each
// value in kRoads.
INSTANTIATE_TEST_SUITE_P(Roads, AnalysisTest, ::testing::ValuesIn(domaintest::kRoads), domaintest::roadName);

}  // namespace
}  // namespace analysistest
