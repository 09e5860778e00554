// The impact analysis service on every road.
#include <string>
#include <vector>

#include "fault_rda.h"
#include "lineage_support.h"

namespace lineagetest {
namespace {

using domaintest::FaultingReposDataAccess;
using domaintest::FaultOp;

// The shared fixture under its own suite name. It has no decorator of its own, so a test here that
// interposes one must take it off again before its body ends.
class ServiceTest : public LineageStoreTest {};

TEST_P(ServiceTest, ResourcesAreStoredOnceAndFoundByTypeAndIdentity) {
    ResourcePtr first = make("orders", "Table", "t-orders");
    // createResource looks for the type and identity first. The new name is dropped, and the
    // stored row comes back under its old name and id.
    ResourcePtr again = make("renamed orders", "Table", "t-orders");
    EXPECT_EQ(again->getName(), "orders") << "a stored resource comes back unchanged";
    EXPECT_EQ(again->getId(), first->getId());
    EXPECT_EQ(count("IMPRCS"), 1);
    EXPECT_TRUE(first->getAccessDate().isNull());

    // The type is part of the key: the same identity under another type is another resource.
    EXPECT_EQ(ResourcePtr(svc()->findResource("Database", "t-orders")), nullptr);
    ResourcePtr found(svc()->findResource("Table", "t-orders"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->getId(), first->getId());

    // Renaming changes the name only, so the resource is still found by the same type and
    // identity.
    ASSERT_TRUE(svc()->renameResource("Table", "t-orders", "all orders"));
    EXPECT_EQ(ResourcePtr(svc()->findResource("Table", "t-orders"))->getName(), "all orders");
    EXPECT_FALSE(svc()->renameResource("Database", "t-orders", "x"));
    EXPECT_EQ(svc()->getErrorMessage(), "The impact resource could not be found to rename.");
    EXPECT_EQ(resourceNames(), (std::vector<std::string>{"all orders"}));

    // What cannot name a resource is refused with a reason, and nothing is stored.
    const struct {
        const char* type;
        KvbString identity;
    } refused[] = {{"", "x"}, {"Table", ""}, {"Table", KvbString()}, {"Table", std::string(maxTextLength() + 1, 'i')}};
    for (const auto& c : refused) {
        // The trace shows the identity's length and not its text, since one of the cases is longer
        // than a column can hold.
        SCOPED_TRACE(std::string(c.type) + "/" + std::to_string(c.identity.length()));
        EXPECT_EQ(ResourcePtr(svc()->createResource("n", c.type, c.identity)), nullptr);
        EXPECT_FALSE(svc()->getErrorMessage().isEmpty());
    }
    EXPECT_EQ(count("IMPRCS"), 1);
}

// Inside a caller's transaction resource ids come in blocks; what is left of
// a block when its transaction rolls back is never handed out, and outside a
// transaction each resource draws its own id.
TEST_P(ServiceTest, ResourceIdsOfACallersTransactionComeInBlocksThatDieWithIt) {
    ReposDataAccess* rda = impl()->getBackend();
    // Reads the stored id counter for IMPRCS, or gives -1 when it has no single row yet.
    auto counter = [&] {
        const std::vector<std::string> r =
            rows("SELECT NI_VAL FROM " + table("UCURID").str() + " WHERE NI_KEY=?", {KvbDatavar("IMPRCS")});
        return r.size() == 1 ? std::stoi(r[0]) : -1;
    };
    ASSERT_TRUE(rda->beginTransaction(true, nullptr));
    ResourcePtr first = make("a", "File", "f-a");
    ResourcePtr second = make("b", "File", "f-b");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getId().asInt(), first->getId().asInt() + 1);
    // If ids were drawn one at a time, the counter would equal the second id. It lies above it
    // because the block reserved more ids than the two used.
    EXPECT_GT(counter(), second->getId().asInt()) << "the counter moved once for a block";
    // Rolls back the two resources and, with them, the counter's move.
    ASSERT_TRUE(rda->endTransaction(false));
    EXPECT_EQ(count("IMPRCS"), 0);

    ASSERT_TRUE(rda->beginTransaction(true, nullptr));
    ResourcePtr again = make("c", "File", "f-c");
    ASSERT_NE(again, nullptr);
    KvbDatavar drawn;
    ASSERT_TRUE(rda->getNextId("IMPRCS", &drawn));
    // Suppose a and b got 1 and 2. Using up the old block would give c the id 3, while the
    // rolled-back counter would hand out lower ids again and reach 3 a second time. An id drawn
    // from the counter now must therefore lie above c's.
    EXPECT_GT(drawn.asInt(), again->getId().asInt()) << "an id of the rolled-back block came back";
    ASSERT_TRUE(rda->endTransaction(true));

    ResourcePtr alone = make("d", "File", "f-d");
    ASSERT_NE(alone, nullptr);
    // Here the counter stands exactly at the id just given, with nothing reserved beyond it.
    EXPECT_EQ(counter(), alone->getId().asInt()) << "outside a transaction no id is drawn ahead";
    EXPECT_EQ(resourceNames(), (std::vector<std::string>{"c", "d"}));
}

// rule uses orders and stock; task uses rule and orders. So orders has two users, and rule is both
// a user and a used resource.
TEST_P(ServiceTest, ListingsRunBothWays) {
    ResourcePtr rule = make("rule", "Rule", "r");
    ResourcePtr orders = make("orders", "File", "f-orders");
    ResourcePtr stock = make("stock", "File", "f-stock");
    ResourcePtr task = make("task", "Task", "k");
    ASSERT_TRUE(svc()->setDependencies(rule.get(), listOf({orders.get(), stock.get()}).get()));
    ASSERT_TRUE(svc()->setDependencies(task.get(), listOf({rule.get(), orders.get()}).get()));

    // From a used resource to its users; the next line goes from a user to what it uses.
    EXPECT_EQ(sorted(namesOf(svc()->getUsedByResources(orders.get(), 0))), (std::vector<std::string>{"rule", "task"}));
    EXPECT_EQ(sorted(namesOf(svc()->getDependentResources(task.get(), 0))), (std::vector<std::string>{"orders", "rule"}));
    EXPECT_EQ(namesOf(svc()->getDependentResourcesByType(task.get(), "Rule")), (std::vector<std::string>{"rule"}));
    EXPECT_EQ(sorted(namesOf(svc()->getResourcesByType("File"))), (std::vector<std::string>{"orders", "stock"}));
    EXPECT_TRUE(namesOf(svc()->getResourcesByType("Nothing")).empty());
}

TEST_P(ServiceTest, RemovingIfNotUsedRefusesEitherSideAndSweepsTheRest) {
    ResourcePtr user = make("report", "File", "f-report");
    ResourcePtr table = make("orders", "Table", "t-orders");
    ResourcePtr lone = make("lone", "File", "f-lone");
    ResourcePtr other = make("other", "File", "f-other");
    ASSERT_TRUE(svc()->setDependencies(user.get(), listOf({table.get()}).get()));

    // orders is used and report is a user. Either role alone is enough to refuse the removal.
    for (KvResource* r : {table.get(), user.get()}) {
        SCOPED_TRACE(r->getName().str());
        EXPECT_FALSE(svc()->removeResourceIfNotUsed(r));
        EXPECT_EQ(svc()->getErrorMessage(), "The resource could not be deleted.  It is still a dependency.");
    }
    // Asks for lone only, but the removal sweeps out every resource without a dependency row, so
    // other goes too. That is what other was made for.
    EXPECT_TRUE(svc()->removeResource(lone.get()));
    EXPECT_EQ(resourceNames(), (std::vector<std::string>{"orders", "report"})) << "every unused resource went";
    EXPECT_TRUE(svc()->removeResourceIfNotUsed(lone.get())) << "not stored: nothing to do";

    // Emptying the set deletes the only dependency row. Both resources are unused from here on, so
    // removing the table takes report along.
    ASSERT_TRUE(svc()->setDependencies(user.get(), listOf({}).get()));
    EXPECT_TRUE(svc()->removeResourceIfNotUsed(table.get()));
    EXPECT_TRUE(resourceNames().empty());
    (void)other;
}

TEST_P(ServiceTest, TheSweepOpensNoTransactionWithNothingToDo) {
    // Lives on the stack of the test, so it must be taken off the repository before the body ends;
    // the fixture's TearDown runs only after that.
    FaultingReposDataAccess fault(backend());
    interposeBackend(&fault);
    renewService();
    ResourcePtr user = make("report", "File", "f-report");
    ResourcePtr used = make("orders", "File", "f-orders");
    ASSERT_TRUE(svc()->setDependencies(user.get(), listOf({used.get()}).get()));
    // Counted after the set is written, so only the sweep is measured. Both stored resources have
    // a part in a dependency, which leaves it nothing to delete.
    const int begins = fault.callCount(FaultOp::BeginTransaction);
    EXPECT_TRUE(svc()->removeUnusedResources());
    EXPECT_EQ(fault.callCount(FaultOp::BeginTransaction), begins);

    ResourcePtr lone = make("lone", "File", "f-lone");
    const int beforeSweep = fault.callCount(FaultOp::BeginTransaction);
    EXPECT_TRUE(svc()->removeUnusedResources());
    // One unused resource is enough for a transaction, and the whole sweep takes exactly one.
    EXPECT_EQ(fault.callCount(FaultOp::BeginTransaction), beforeSweep + 1);
    EXPECT_EQ(resourceNames(), (std::vector<std::string>{"orders", "report"}));
    // The service goes before the decorator it works through, and the decorator is detached before
    // it is destroyed at the end of the scope.
    service_.reset();
    interposeBackend(nullptr);
}

TEST_P(ServiceTest, RemovingAllIsAllOrNothing) {
    ResourcePtr user = make("report", "File", "f-report");
    ResourcePtr used = make("orders", "File", "f-orders");
    ASSERT_TRUE(svc()->setDependencies(user.get(), listOf({used.get()}).get()));
    FaultingReposDataAccess fault(backend());
    interposeBackend(&fault);
    renewService();
    // The second delete fails: the first one used to stay, leaving the
    // resources without their dependencies.
    fault.failCall(FaultOp::ParamExec, 2, "resources are locked");
    EXPECT_FALSE(svc()->removeAllResources());
    // The message is made of the operation's name, its own text and the reason the backend gave.
    EXPECT_EQ(svc()->getErrorMessage(),
              "removeAllResources: the resources could not be deleted: resources are locked");
    EXPECT_EQ(count("IMPDEP"), 1);
    EXPECT_EQ(count("IMPRCS"), 2);
    EXPECT_FALSE(backend()->inTransaction());

    // The fault fires once, so the same call now goes through and shows that the failed one left
    // no transaction open.
    EXPECT_TRUE(svc()->removeAllResources());
    // Neither count can be negative, so a sum of 0 means that both tables are empty.
    EXPECT_EQ(count("IMPDEP") + count("IMPRCS"), 0);
    service_.reset();
    interposeBackend(nullptr);
}

TEST_P(ServiceTest, RemovingDependentResourcesUnsetsTheDateAndKeepsOtherUsersRows) {
    ResourcePtr report = make("report", "File", "f-report");
    // feed stands on both sides: report uses it, and it uses orders. Its own row must outlive the
    // removal of report's rows.
    ResourcePtr feed = make("feed", "File", "f-feed");
    ResourcePtr orders = make("orders", "File", "f-orders");
    ASSERT_TRUE(svc()->setDependencies(report.get(), listOf({orders.get(), feed.get()}).get()));
    ASSERT_TRUE(svc()->setDependencies(feed.get(), listOf({orders.get()}).get()));
    // Sets a date first, so that the 0 read further down can only come from the removal.
    ASSERT_TRUE(svc()->setAccessDate(report.get(), KvbDate(45000.0)));

    ASSERT_TRUE(svc()->removeDependentResources(report.get()));
    EXPECT_TRUE(usesOf(report.get()).empty());
    EXPECT_EQ(usesOf(feed.get()), (std::vector<std::string>{"orders"}));
    EXPECT_EQ(count("IMPRCS"), 3) << "the resource itself stays";
    EXPECT_EQ(rows("SELECT RCS_ADAT FROM " + table("IMPRCS").str() + " WHERE RCS_NM = 'report'"),
              (std::vector<std::string>{"0"}));

    // It has no stored row and no id, so there is nothing to remove from, and the call answers
    // with an error instead of a quiet success.
    ResourcePtr unknown = unstored("nobody", "File", "f-nobody");
    EXPECT_FALSE(svc()->removeDependentResources(unknown.get()));
    EXPECT_FALSE(svc()->getErrorMessage().isEmpty());
}

// A data source whose answers are plain fields, so a test can change one between calls. Without a
// table it describes a database, with one a table.
struct Description final : DataSourceDescription {
    KvbString connection, type, catalog, schema, table;
    KvbString getConnection() override { return connection; }
    KvbString getDataSourceType() override { return type; }
    KvbString getCatalog() override { return catalog; }
    KvbString getSchema() override { return schema; }
    KvbString getTable() override { return table; }
};

TEST_P(ServiceTest, DataResourcesAreDatabasesOrTablesAndReused) {
    Description d;
    d.connection = "DSN=sales;UID=bob;PWD=secret";
    d.type = "ODBC";
    ResourcePtr database(svc()->getDataResource(&d));
    ASSERT_NE(database, nullptr) << svc()->getErrorMessage().str();
    EXPECT_EQ(database->getType(), "Database");
    // The name is the DSN of the connection; the user and password do not show in it.
    EXPECT_EQ(database->getName(), "sales");
    // The expected identity is built without the password, so this fails if the password gets into
    // the stored one.
    EXPECT_EQ(database->getIdentity(), databaseIdentity("DSN=sales;UID=bob"));

    // The same description, now with a table, must give a Table resource beside the database
    // already stored.
    d.schema = "dbo";
    d.table = "orders";
    ResourcePtr table(svc()->getDataResource(&d));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->getType(), "Table");
    EXPECT_EQ(table->getName(), "orders");
    EXPECT_EQ(table->getIdentity(), tableIdentity("DSN=sales;UID=bob", "orders"));

    ResourcePtr again(svc()->getDataResource(&d));
    EXPECT_EQ(again->getId(), table->getId());
    EXPECT_EQ(count("IMPRCS"), 2);
    // The this-> is needed: the local variable table hides the fixture's method of that name.
    const std::vector<std::string> stored = rows("SELECT RCS_NM, RCS_IDTY FROM " + this->table("IMPRCS").str());
    for (const std::string& row : stored) EXPECT_EQ(row.find("secret"), std::string::npos) << row;

    EXPECT_EQ(ResourcePtr(svc()->getDataResource(nullptr)), nullptr);
    EXPECT_FALSE(svc()->getErrorMessage().isEmpty());
    // The table is cleared as well, so the description asks for a database and the empty
    // connection is the reason for the refusal.
    d.connection = "";
    d.table = "";
    EXPECT_EQ(ResourcePtr(svc()->getDataResource(&d)), nullptr) << "no connection names no database";
}

TEST_P(ServiceTest, ObjectResourcesAndAFailedIdentity) {
    ResourcePtr rule(svc()->getObjectResource("repo-1", "Rule", "Check totals", "12", "U-12"));
    ASSERT_NE(rule, nullptr) << svc()->getErrorMessage().str();
    // The identity joins the repository, type, id and uuid with bars. The name is not in it, so
    // the next call finds the same resource under another name.
    EXPECT_EQ(rule->getIdentity(), "repo-1|Rule|12|U-12");
    EXPECT_EQ(rule->getName(), "Check totals");
    ResourcePtr again(svc()->getObjectResource("repo-1", "Rule", "another name", "12", "U-12"));
    EXPECT_EQ(again->getId(), rule->getId());

    // Makes building the identity fail. Without an identity no resource can be looked up or
    // stored, so the result is null with a reason.
    kvresTestSetOperationFails("getObjectIdentity", true);
    EXPECT_EQ(ResourcePtr(svc()->getObjectResource("repo-1", "Rule", "x", "13", "U-13")), nullptr);
    EXPECT_FALSE(svc()->getErrorMessage().isEmpty());
    // The first fault is cleared before the next is set, so the second failure comes from the
    // factories alone.
    kvresTestClearOperationFailures();
    kvresTestSetFactoriesFail(true, false);
    EXPECT_EQ(ResourcePtr(svc()->getObjectResource("repo-1", "Rule", "x", "13", "U-13")), nullptr);
    kvresTestSetFactoriesFail(false, false);
    // Only the first rule is stored; neither failed attempt left a row.
    EXPECT_EQ(count("IMPRCS"), 1);
}

// Resolves what its table names; says nothing of the rest.
struct Locator final : KvResourceLocator {
    // Keeps each question as type and name, so the test can tell that the locator was asked at
    // all.
    std::vector<std::string> asked;
    KvResource* findResourceByURI(const KvbString&) override { return nullptr; }
    bool resolveResource(const KvbString& name, const KvbString&, const KvbString& type, KvbString& outName,
                         KvbString& outLocation) override {
        asked.push_back(type.str() + ":" + name.str());
        // The outputs are set only along with true. For other names the result is false and both
        // stay as the caller passed them.
        if (name == "feed") {
            outName = KvbString("feed (archived)");
            outLocation = KvbString("/archive");
            return true;
        }
        return false;
    }
};

TEST_P(ServiceTest, TheLocatorDecidesResolvedNameAndLocationOfTheObjectOnly) {
    // The returned object is dropped at once; the stored row is what the test needs.
    make("orders", "Table", "t");
    make("sales", "Database", "d");
    make("export", "File", "f1");
    make("feed", "File", "f2");

    EXPECT_TRUE(ResourcePtr(svc()->findResource("File", "f1"))->isResolved())
        << "without a locator every resource counts as resolved";

    // Declared inside the test, so it dies before the fixture's TearDown. The service holds on to
    // it and is therefore released at the end of the body.
    Locator locator;
    svc()->setResourceLocator(&locator);
    svc()->setResourceLocator(nullptr);  // ignored
    const struct {
        const char* type;
        const char* identity;
        bool resolved;
        const char* name;
        KvbString location;
    } cases[] = {
        {"Table", "t", true, "orders", KvbString()},
        {"Database", "d", true, "sales", KvbString()},
        {"File", "f1", false, "export", KvbString()},
        {"File", "f2", true, "feed (archived)", "/archive"},
    };
    // The locator says false for everything but feed, yet the table and the database count as
    // resolved: its answer decides only for the file resources here. The unresolved export keeps
    // its stored name and has no location.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identity);
        ResourcePtr r(svc()->findResource(c.type, c.identity));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->isResolved(), c.resolved);
        EXPECT_EQ(r->getName(), c.name);
        EXPECT_EQ(r->getLocation(), c.location);
    }
    // The archived name and location are put on the returned object only; the row still says feed.
    EXPECT_EQ(resourceNames(), (std::vector<std::string>{"export", "feed", "orders", "sales"})) << "rows unchanged";
    EXPECT_FALSE(locator.asked.empty());
    service_.reset();
}

TEST_P(ServiceTest, AFailedQueryGivesAnEmptyListAndAReason) {
    ResourcePtr user = make("report", "File", "f-report");
    ResourcePtr used = make("orders", "File", "f-orders");
    ASSERT_TRUE(svc()->setDependencies(user.get(), listOf({used.get()}).get()));
    FaultingReposDataAccess fault(backend());
    interposeBackend(&fault);
    renewService();
    const struct {
        const char* operation;
        std::function<KvResourceList*()> call;
    } cases[] = {
        {"getUsedByResources", [&] { return svc()->getUsedByResources(used.get(), 0); }},
        {"getDependentResources", [&] { return svc()->getDependentResources(user.get(), 0); }},
        {"getDependentResourcesByType", [&] { return svc()->getDependentResourcesByType(user.get(), "File"); }},
        {"getResourcesByType", [&] { return svc()->getResourcesByType("File"); }},
    };
    // The query fails at once, or after its first row: rows read before a
    // failed fetch are no answer either.
    for (const FaultOp op : {FaultOp::ParamSelect, FaultOp::CursorNext}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.operation) + (op == FaultOp::CursorNext ? " failing on a fetch" : ""));
            // Each listing here has at least one row to read, so failing the second fetch hits it
            // after a row has already come in.
            fault.failCall(op, op == FaultOp::CursorNext ? 2 : 1, "catalogue unavailable");
            ListPtr list(c.call());
            // A failed listing still gives a list, so a caller may walk it without a null check.
            // Only the error message tells it from an empty answer.
            ASSERT_NE(list, nullptr);
            EXPECT_FALSE(list->next());
            EXPECT_FALSE(svc()->getErrorMessage().isEmpty());
            EXPECT_TRUE(fault.allFired());
        }
    }
    service_.reset();
    interposeBackend(nullptr);
}

// A removal whose lookup fails reports the failure: "not stored, nothing
// to do" would be a success the repository never saw.
TEST_P(ServiceTest, AFailedLookupIsNoSuccess) {
    ResourcePtr user = make("report", "File", "f-report");
    ResourcePtr used = make("orders", "File", "f-orders");
    ResourcePtr lone = make("lone", "File", "f-lone");
    ASSERT_TRUE(svc()->setDependencies(user.get(), listOf({used.get()}).get()));
    FaultingReposDataAccess fault(backend());
    interposeBackend(&fault);
    renewService();
    // Taken before the failing calls, each of which would change rows or report success if it took
    // a failed lookup for no result.
    const auto before = dependencyRows();
    const struct {
        const char* operation;
        std::function<bool()> call;
    } cases[] = {
        {"removeResourceIfNotUsed", [&] { return svc()->removeResourceIfNotUsed(lone.get()); }},
        {"removeUnusedResources", [&] { return svc()->removeUnusedResources(); }},
        {"removeDependentResources", [&] { return svc()->removeDependentResources(user.get()); }},
        {"setDependencies", [&] { return svc()->setDependencies(user.get(), listOf({}).get()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        // Armed anew for each case, as a fault fires once. The first select is the operation's own
        // lookup.
        fault.failCall(FaultOp::ParamSelect, 1, "catalogue unavailable");
        // False is required even from the removals that answer true when there is nothing to
        // remove.
        EXPECT_FALSE(c.call());
        EXPECT_TRUE(fault.allFired());
        EXPECT_FALSE(svc()->getErrorMessage().isEmpty());
    }
    EXPECT_EQ(dependencyRows(), before);
    EXPECT_EQ(resourceNames(), (std::vector<std::string>{"lone", "orders", "report"}));
    service_.reset();
    interposeBackend(nullptr);
}

// createResource whose look-up fails stops there: an insert could store the
// resource a second time, or fail with a text that hides the real cause.
TEST_P(ServiceTest, CreatingAfterAFailedLookupStoresNothingAndSaysWhy) {
    ResourcePtr stored = make("orders", "File", "f-orders");
    FaultingReposDataAccess fault(backend());
    interposeBackend(&fault);
    renewService();
    // Crosses a stored and a new identity with both ways to fail. For the stored one an insert
    // would make a duplicate, for the new one it would succeed and hide the failure.
    const struct {
        const char* identity;
        FaultOp op;
    } cases[] = {
        {"f-orders", FaultOp::ParamSelect}, {"f-new", FaultOp::ParamSelect},
        {"f-orders", FaultOp::CursorNext},  {"f-new", FaultOp::CursorNext},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.identity) + (c.op == FaultOp::CursorNext ? " failing on a fetch" : ""));
        fault.failCall(c.op, 1, "catalogue unavailable");
        EXPECT_EQ(ResourcePtr(svc()->createResource("orders", "File", c.identity)), nullptr);
        EXPECT_TRUE(fault.allFired());
        // The backend's text comes through unchanged, with no later error written over it.
        EXPECT_EQ(svc()->getErrorMessage(), "catalogue unavailable");
    }
    EXPECT_EQ(resourceNames(), (std::vector<std::string>{"orders"}));
    service_.reset();
    interposeBackend(nullptr);
}

TEST_P(ServiceTest, AnalysingAnObjectLogsItsEntryAndRefusesAnUnknownType) {
    Logger* logger = kvlogGetLogger("KV.Repos.ReposAdmin.Lineage");
    // The logger is shared by name with other tests, so its level is kept here and put back at the
    // end.
    const int level = logger->getLevel();
    // Entry records are written at trace level and could be filtered out under a higher one.
    logger->setLevel(KVLOG_TRACE);
    ResourcePtr rule = make("rule", "Rule", "r");
    {
        KvlogCaptureScope capture;
        // A rule that is not stored uses nothing.
        EXPECT_TRUE(svc()->analyzeObject(rule.get(), "repo", "Rule", "7", "U-7")) << svc()->getErrorMessage().str();
        // The type is checked by name, and an unknown one is refused with the same text in the
        // error message and in the log.
        EXPECT_FALSE(svc()->analyzeObject(rule.get(), "repo", "Dashboard", "7", "U-7"));
        EXPECT_EQ(svc()->getErrorMessage(), std::string("The object type Dashboard was not found to analyze"));
        const auto records = capture.sink().records("KV.Repos.ReposAdmin.Lineage");
        std::vector<std::string> texts;
        // Puts the level before the text, so one search checks both: 1 for the entry and 5 for the
        // refusal.
        for (const auto& r : records) texts.push_back(std::to_string(r.level) + " " + r.text);
        EXPECT_NE(std::find(texts.begin(), texts.end(), "1 Analyzing Rule with id=7 and uuid=U-7."), texts.end());
        EXPECT_NE(std::find(texts.begin(), texts.end(), "5 The object type Dashboard was not found to analyze"),
                  texts.end());
    }
    logger->setLevel(level);
    // With a valid type and ids, the missing resource alone is the reason for the false.
    EXPECT_FALSE(svc()->analyzeObject(nullptr, "repo", "Rule", "7", "U-7"));
    EXPECT_EQ(count("IMPDEP"), 0);
}

TEST_P(ServiceTest, NullResourcesGiveClearResultsAndChangeNothing) {
    ResourcePtr user = make("report", "File", "f-report");
    ResourcePtr used = make("orders", "File", "f-orders");
    ASSERT_TRUE(svc()->setDependencies(user.get(), listOf({used.get()}).get()));
    const auto before = dependencyRows();
    // A real object without an id. It must be treated like null wherever a stored row is needed.
    ResourcePtr never = unstored("never", "File", "f-never");

    for (KvResource* r : {static_cast<KvResource*>(nullptr), never.get()}) {
        SCOPED_TRACE(r == nullptr ? "null" : "never stored");
        // namesOf() takes a null list as well as an empty one, so this asks only that no names
        // come back.
        EXPECT_FALSE(namesOf(svc()->getUsedByResources(r, 0)).size());
        EXPECT_FALSE(svc()->getErrorMessage().isEmpty());
        EXPECT_FALSE(namesOf(svc()->getDependentResources(r, 0)).size());
        EXPECT_FALSE(svc()->setAccessDate(r, KvbDate(1.0)));
        EXPECT_FALSE(svc()->removeDependentResources(r));
    }
    EXPECT_FALSE(svc()->removeResourceIfNotUsed(nullptr));
    // The null cases differ: a null user means there is nothing to set, while a null list is an
    // error. Were it read as an empty list, it would clear the user's rows.
    EXPECT_TRUE(svc()->setDependencies(nullptr, listOf({used.get()}).get())) << "a null user: nothing to do";
    EXPECT_FALSE(svc()->setDependencies(user.get(), nullptr));
    EXPECT_FALSE(svc()->getErrorMessage().isEmpty());
    // The user must already be stored. Only the entries of the list are stored on the way.
    EXPECT_FALSE(svc()->setDependencies(never.get(), listOf({used.get()}).get()));
    EXPECT_EQ(dependencyRows(), before);
    EXPECT_EQ(count("IMPRCS"), 2);
    EXPECT_FALSE(svc()->notImplemented());
}

TEST_P(ServiceTest, OperationsLogTheirEntryAtLevelOne) {
    ResourcePtr table = make("orders", "Table", "t-orders");
    ResourcePtr file = make("export", "File", "f-export");
    Description d;
    d.connection = "DSN=sales";
    Logger* logger = kvlogGetLogger("KV.Repos.ReposAdmin.Lineage");
    const int level = logger->getLevel();
    logger->setLevel(KVLOG_TRACE);
    // Pairs an entry text with a call that must log it at trace level. Owners wrap the returned
    // lists and resources so that each is released at once.
    const struct {
        const char* entry;
        std::function<void()> call;
    } cases[] = {
        {"Get used by resources.", [&] { ListPtr(svc()->getUsedByResources(table.get(), 0)); }},
        {"Get dependent resources.", [&] { ListPtr(svc()->getDependentResources(file.get(), 0)); }},
        {"Get dependent resources by type.", [&] { ListPtr(svc()->getDependentResourcesByType(file.get(), "x")); }},
        {"Get resources by type.", [&] { ListPtr(svc()->getResourcesByType("File")); }},
        {"Creating Rule resource named \"r1\"", [&] { ResourcePtr(svc()->createResource("r1", "Rule", "r-1")); }},
        {"Removing dependent resources.", [&] { svc()->removeDependentResources(file.get()); }},
        {"Get data resource.", [&] { ResourcePtr(svc()->getDataResource(&d)); }},
        {"Renaming Table resource to all orders", [&] { svc()->renameResource("Table", "t-orders", "all orders"); }},
        {"Adding resource dependencies.", [&] { svc()->setDependencies(file.get(), listOf({}).get()); }},
        {"Setting resource location and isResolved.", [&] { ResourcePtr(svc()->findResource("File", "f-export")); }},
        {"Removing resource if not used.", [&] { svc()->removeResourceIfNotUsed(table.get()); }},
        {"Removing unused resources.", [&] { svc()->removeUnusedResources(); }},
        {"Removing all resources.", [&] { svc()->removeAllResources(); }},
    };
    {
        // A stored resource is found, not created: no creation record.
        KvlogCaptureScope capture;
        // Same type and identity as orders, so the call ends at the lookup and must not claim to
        // create anything.
        ResourcePtr(svc()->createResource("orders again", "Table", "t-orders"));
        for (const KvlogRecord& r : capture.sink().records("KV.Repos.ReposAdmin.Lineage"))
            EXPECT_EQ(r.text.find("Creating"), std::string::npos) << r.text;
    }
    // The sweeping removals come last: they take the unused resources along.
    for (const auto& c : cases) {
        // A new capture for each call, so a record left by an earlier one cannot satisfy this
        // case.
        KvlogCaptureScope capture;
        c.call();
        // One call may log several records, so the entry is looked for among all of them and its
        // place does not matter.
        bool found = false;
        for (const KvlogRecord& r : capture.sink().records("KV.Repos.ReposAdmin.Lineage"))
            found = found || (r.level == KVLOG_TRACE && r.text == c.entry);
        EXPECT_TRUE(found) << c.entry;
    }
    logger->setLevel(level);
}

// Runs the whole suite once per entry of kRoads. The test below stands apart, since it needs no
// repository and so no road.
INSTANTIATE_TEST_SUITE_P(Roads, ServiceTest, ::testing::ValuesIn(domaintest::kRoads), domaintest::roadName);

// A service over a null repository: removals have nothing to do and succeed, lookups and creation
// give null, and renaming fails as nothing can be found.
TEST(ServiceWithoutRepository, AnswersWithoutTouchingAnything) {
    ServicePtr service(new RepositoryImpactAnalysisImpl(nullptr));
    EXPECT_TRUE(service->removeUnusedResources());
    EXPECT_TRUE(service->removeAllResources());
    EXPECT_EQ(service->findResource("File", "x"), nullptr);
    EXPECT_EQ(service->createResource("n", "File", "x"), nullptr);
    EXPECT_FALSE(service->renameResource("File", "x", "y"));
    ListPtr list(service->getResourcesByType("File"));
    // Even here the listing returns a list, empty and owned by the caller, so the rule that a
    // listing is not null holds without a repository too.
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->next());
}

}  // namespace
}  // namespace lineagetest
