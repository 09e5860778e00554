// Dependency rewriting, the table-to-database link and configuration macros
// on every road.
#include <functional>
#include <string>
#include <vector>

#include "fault_rda.h"
#include "lineage_support.h"

namespace lineagetest {
namespace {

using domaintest::FaultingReposDataAccess;
using domaintest::FaultOp;

// Adds a backend decorator that counts calls and can make a chosen one fail. It is built on
// demand, so a test can store its starting rows through the plain backend first, and those calls
// are neither counted nor refused.
class RewriteTest : public LineageStoreTest {
  protected:
    // The service over a decorator of the repository's backend; undone by
    // TearDown.
    FaultingReposDataAccess& faulting() {
        // Built on the first call and kept, so later calls in the same test get the same decorator
        // with its counts and armed faults.
        if (!fault_) {
            fault_ = std::make_unique<FaultingReposDataAccess>(backend());
            interposeBackend(fault_.get());
            // The service from SetUp was created over the plain backend. Resources made through it
            // stay usable, as their rows and ids are in the repository.
            renewService();
        }
        return *fault_;
    }
    void TearDown() override {
        // The order matters: the service goes first, then the decorator is taken off the
        // repository, then the base fixture closes down, and only then is the decorator destroyed.
        // Freeing it earlier would leave a pointer to it in use. The base TearDown resets service_
        // again, which does nothing on an empty pointer.
        service_.reset();
        interposeBackend(nullptr);
        LineageStoreTest::TearDown();
        fault_.reset();
    }
    std::unique_ptr<FaultingReposDataAccess> fault_;
};

// A rewrite compares the list with the stored set first, and equal sets need no transaction. The
// counters are read after the first call, so only the second one is measured.
TEST_P(RewriteTest, TheSameSetTwiceWritesNothingTheSecondTime) {
    FaultingReposDataAccess& fault = faulting();
    ResourcePtr user = make("report", "File", "f-report");
    ResourcePtr a = make("a", "File", "f-a");
    ResourcePtr b = make("b", "File", "f-b");
    ListPtr list = listOf({a.get(), b.get()});
    ASSERT_TRUE(svc()->setDependencies(user.get(), list.get()));
    EXPECT_EQ(usesOf(user.get()), (std::vector<std::string>{"a", "b"}));

    const int begins = fault.callCount(FaultOp::BeginTransaction);
    const int writes = fault.callCount(FaultOp::ParamExec);
    ASSERT_TRUE(svc()->setDependencies(user.get(), list.get())) << "the list was walked already";
    EXPECT_EQ(fault.callCount(FaultOp::BeginTransaction), begins);
    EXPECT_EQ(fault.callCount(FaultOp::ParamExec), writes);
    EXPECT_EQ(usesOf(user.get()), (std::vector<std::string>{"a", "b"}));
}

// Takes one user through {a, b}, then {b, c}, then the empty set, while a second user's row on a
// must survive every step.
TEST_P(RewriteTest, TheListBecomesTheWholeSet) {
    ResourcePtr user = make("report", "File", "f-report");
    ResourcePtr a = make("a", "File", "f-a");
    ResourcePtr b = make("b", "File", "f-b");
    ResourcePtr other = make("other", "File", "f-other");
    ASSERT_TRUE(svc()->setDependencies(other.get(), listOf({a.get()}).get()));
    ASSERT_TRUE(svc()->setDependencies(user.get(), listOf({a.get(), b.get()}).get()));

    // An entry that names a stored resource under another name is that
    // resource; one that names none is stored.
    ResourcePtr sameIdentity = unstored("b under another name", "File", "f-b");
    ResourcePtr fresh = unstored("c", "File", "f-c");
    // The first entry matches the stored b by type File and identity f-b, so b's row is kept and
    // its name stays b. The second matches nothing and is stored as c. The row for a is removed.
    ASSERT_TRUE(svc()->setDependencies(user.get(), listOf({sameIdentity.get(), fresh.get()}).get()));
    EXPECT_EQ(usesOf(user.get()), (std::vector<std::string>{"b", "c"}));
    // report, a, b, other and c. Resource a stays stored although this user no longer uses it: a
    // rewrite removes dependency rows, not resources.
    EXPECT_EQ(count("IMPRCS"), 5);
    EXPECT_EQ(usesOf(other.get()), (std::vector<std::string>{"a"})) << "another user's rows stay";

    // An empty list is a valid set and clears the user's rows.
    ASSERT_TRUE(svc()->setDependencies(user.get(), listOf({}).get()));
    EXPECT_TRUE(usesOf(user.get()).empty());
    EXPECT_EQ(usesOf(other.get()), (std::vector<std::string>{"a"}));
}

// A list walked to its end, or left on an entry by contains(), yielded
// nothing to a rewrite that did not reset it, which then removed every row
// of the user.
TEST_P(RewriteTest, AListWalkedOrSearchedBeforeIsReadWhole) {
    ResourcePtr user = make("report", "File", "f-report");
    ResourcePtr a = make("a", "File", "f-a");
    ResourcePtr b = make("b", "File", "f-b");
    ListPtr walked = listOf({a.get(), b.get()});
    // Leaves the list's position past its last entry, where a further next() finds nothing.
    while (walked->next()) {
    }
    ASSERT_TRUE(svc()->setDependencies(user.get(), walked.get()));
    EXPECT_EQ(usesOf(user.get()), (std::vector<std::string>{"a", "b"}));

    ListPtr searched = listOf({a.get(), b.get()});
    ASSERT_TRUE(searched->next());
    ASSERT_TRUE(searched->contains(b.get()));
    // Calls writeDependencies directly, so that its own rewind is tested and not one made on the
    // way to it. The user already has rows for a and b; reading on from b would see an empty list
    // and delete both.
    ASSERT_TRUE(impl()->writeDependencies(user.get(), searched.get(), true));
    EXPECT_EQ(usesOf(user.get()), (std::vector<std::string>{"a", "b"}));
}

// A failed read of the current set used to count as an empty set: the rows
// were added a second time and stale ones kept.
TEST_P(RewriteTest, AFailedReadOfTheCurrentSetWritesNothing) {
    ResourcePtr user = make("report", "File", "f-report");
    ResourcePtr a = make("a", "File", "f-a");
    ResourcePtr b = make("b", "File", "f-b");
    ASSERT_TRUE(svc()->setDependencies(user.get(), listOf({a.get()}).get()));
    FaultingReposDataAccess& fault = faulting();
    const auto before = dependencyRows();
    // The read fails at once, or on the fetch after the first row.
    for (const FaultOp op : {FaultOp::ParamSelect, FaultOp::CursorNext}) {
        SCOPED_TRACE(op == FaultOp::ParamSelect ? "select" : "fetch");
        // Only a's row is stored, so the second fetch is the one that would report the end of the
        // rows. Failing it shows that an error there is not taken for a normal end.
        fault.failCall(op, op == FaultOp::ParamSelect ? 1 : 2, "read refused");
        // The list differs from the stored {a}, so a rewrite that went on after the failed read
        // would show up as a row for b.
        EXPECT_FALSE(svc()->setDependencies(user.get(), listOf({a.get(), b.get()}).get()));
        // Shows that the armed fault was really met; otherwise a false for some other reason would
        // pass unnoticed.
        EXPECT_TRUE(fault.allFired());
        EXPECT_FALSE(svc()->getErrorMessage().isEmpty());
        EXPECT_EQ(dependencyRows(), before);
    }
}

TEST_P(RewriteTest, AFailedWriteLeavesTheUsersRowsAsTheyWere) {
    ResourcePtr user = make("report", "File", "f-report");
    ResourcePtr a = make("a", "File", "f-a");
    ResourcePtr b = make("b", "File", "f-b");
    ResourcePtr c = make("c", "File", "f-c");
    ResourcePtr d = make("d", "File", "f-d");
    ASSERT_TRUE(svc()->setDependencies(user.get(), listOf({a.get(), b.get()}).get()));
    FaultingReposDataAccess& fault = faulting();
    const auto before = dependencyRows();
    // The rewrite to {b, c, d} deletes a's row, then inserts c's and d's.
    const struct {
        const char* step;
        FaultOp op;
        int nth;
    } cases[] = {
        {"the delete", FaultOp::ParamExec, 1},
        {"the first insert", FaultOp::ParamExec, 2},
        {"the last insert", FaultOp::ParamExec, 3},
        {"the begin", FaultOp::BeginTransaction, 1},
    };
    // The loop variable c hides the resource c, which is why the list below looks that resource up
    // again. The temporary owner of the result lives until the whole expression ends, so the
    // pointer holds during the call.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        // The count starts when the fault is armed, not when the decorator was made: the begin
        // case asks for call 1 although earlier rounds have already begun transactions.
        fault.failCall(c.op, c.nth, "disk full");
        EXPECT_FALSE(svc()->setDependencies(user.get(), listOf({b.get(), ResourcePtr(svc()->findResource("File", "f-c")).get(),
                                                                d.get()})
                                                            .get()));
        EXPECT_TRUE(fault.allFired());
        EXPECT_FALSE(svc()->getErrorMessage().isEmpty());
        // A failed step must also close the transaction it ran in, or the next round would start
        // inside it.
        EXPECT_FALSE(backend()->inTransaction());
        EXPECT_EQ(dependencyRows(), before);
    }
    // With no fault armed the same service completes the same rewrite, so the failures left
    // nothing behind in it.
    ASSERT_TRUE(svc()->setDependencies(user.get(), listOf({b.get(), c.get(), d.get()}).get()));
    EXPECT_EQ(usesOf(user.get()), (std::vector<std::string>{"b", "c", "d"}));
}

// A commit the database refuses is a failure with the database's reason,
// whichever write it ends. The decorator's refusal never reaches the
// database, so the test rolls back what the database would have.
TEST_P(RewriteTest, ARefusedCommitIsAFailureWithItsReason) {
    ResourcePtr user = make("report", "File", "f-report");
    ResourcePtr a = make("a", "File", "f-a");
    ResourcePtr b = make("b", "File", "f-b");
    ResourcePtr c = make("c", "File", "f-c");
    ResourcePtr lone = make("lone", "File", "f-lone");
    ASSERT_TRUE(svc()->setDependencies(user.get(), listOf({a.get(), b.get()}).get()));
    FaultingReposDataAccess& fault = faulting();
    const auto dependencies = dependencyRows();
    const auto resources = resourceNames();
    // Each operation has something to write, so that it reaches a commit: c and lone are used by
    // nobody, and report has the rows for a and b. The rollback after each round restores this
    // state for the next one.
    const struct {
        const char* operation;
        std::function<bool()> call;
    } cases[] = {
        {"setDependencies", [&] { return svc()->setDependencies(user.get(), listOf({b.get(), c.get()}).get()); }},
        {"removeAllResources", [&] { return svc()->removeAllResources(); }},
        {"removeUnusedResources", [&] { return svc()->removeUnusedResources(); }},
        {"removeResourceIfNotUsed", [&] { return svc()->removeResourceIfNotUsed(lone.get()); }},
        {"removeDependentResources", [&] { return svc()->removeDependentResources(user.get()); }},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.operation);
        fault.failCall(FaultOp::EndTransaction, 1, "commit refused");
        EXPECT_FALSE(t.call());
        EXPECT_TRUE(fault.allFired());
        // Only the end is compared, since an operation may put its own words before the database's
        // reason.
        EXPECT_TRUE(svc()->getErrorMessage().str().ends_with("commit refused")) << svc()->getErrorMessage().str();
        while (fault.real()->inTransaction()) fault.real()->endTransaction(false);
        // Comparing rows after the rollback also shows that the operation had not committed part
        // of its work in an earlier transaction.
        EXPECT_EQ(dependencyRows(), dependencies);
        EXPECT_EQ(resourceNames(), resources);
    }
}

// One resource of the list that no row can hold (an identity over the text
// limit) used to be left out while the others were stored, linked and made
// the user's set, and the call said true. Now the call is one change: false
// with the reason, and nothing of it stored, alone or inside a caller's
// level that then goes on.
TEST_P(RewriteTest, AResourceThatCannotBeStoredFailsTheWholeSet) {
    // One character over the limit, the shortest text that must be refused.
    const KvbString tooLong = textOf(maxTextLength() + 1, 'i');
    for (const bool callersLevel : {false, true}) {
        SCOPED_TRACE(callersLevel ? "inside a caller's level" : "on its own");
        // With this database stored, handling the table in the list would also add a link row from
        // orders to sales. That row must vanish with the rest when the call fails.
        ResourcePtr database = make("sales", "Database", databaseIdentity("DSN=sales"));
        ResourcePtr user = make("report", "File", "f-report");
        ResourcePtr kept = make("kept", "File", "f-kept");
        ASSERT_TRUE(svc()->setDependencies(user.get(), listOf({kept.get()}).get()));
        const auto dependencies = dependencyRows();
        auto resources = resourceNames();
        ReposDataAccess* rda = backend();
        if (callersLevel) {
            // Opens the outer level. The service's call then runs nested in it and must undo its
            // own work without ending or spoiling this one.
            ASSERT_TRUE(rda->beginTransaction(true, nullptr));
        }

        const KvbString ordersIdentity = tableIdentity("DSN=sales", "orders");
        ResourcePtr fresh = unstored("fresh", "File", "f-fresh");
        ResourcePtr table = unstored("orders", "Table", ordersIdentity.c_str());
        // Last in the list, so two entries that could be stored and linked come before the one
        // that fails.
        ResourcePtr unstorable = unstored("too long", "File", tooLong.c_str());
        std::vector<std::string> logged;
        {
            // The capture covers just this call, so log records of later steps do not count
            // towards the single one expected.
            KvlogCaptureScope capture;
            EXPECT_FALSE(
                svc()->setDependencies(user.get(), listOf({fresh.get(), table.get(), unstorable.get()}).get()));
            logged = domaintest::errorRecords(capture);
        }
        EXPECT_EQ(logged.size(), 1u) << "one failure, one record";
        const std::string reason = svc()->getErrorMessage().str();
        // The reason has to name both the resource that failed and the column that cannot hold it.
        EXPECT_NE(reason.find("too long"), std::string::npos) << reason;
        EXPECT_NE(reason.find("RCS_IDTY"), std::string::npos) << reason;
        EXPECT_EQ(rda->inTransaction(), callersLevel) << "the call's own level is closed";

        if (callersLevel) {
            // The caller's level goes on: its next write and its commit hold.
            ResourcePtr mine = make("mine", "File", "f-mine");
            ASSERT_NE(mine, nullptr);
            ASSERT_TRUE(rda->endTransaction(true));
            // The expected names grow by the one resource the caller stored itself; the dependency
            // rows are expected unchanged in both rounds.
            resources.push_back("mine");
            resources = sorted(resources);
        }
        EXPECT_EQ(resourceNames(), resources) << "no resource of the list is stored";
        EXPECT_EQ(dependencyRows(), dependencies) << "the user's set is as it was, the table linked to nothing";

        // Without the resource that cannot be stored, the same list is one
        // whole change too.
        ASSERT_TRUE(svc()->setDependencies(user.get(), listOf({fresh.get(), table.get()}).get()));
        EXPECT_EQ(usesOf(user.get()), (std::vector<std::string>{"fresh", "orders"}));
        // usesOf() needs the id of the stored row, so the table is looked up by its identity
        // instead of using the object the test made.
        ResourcePtr stored(svc()->findResource("Table", table->getIdentity()));
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(usesOf(stored.get()), (std::vector<std::string>{"sales"}));
        // Clears the tables, because the second round makes resources with the same identities and
        // counts on starting empty.
        ASSERT_TRUE(svc()->removeAllResources());
    }
}

TEST_P(RewriteTest, ATableIsLinkedToItsDatabaseOnce) {
    const char* connection = "DSN=sales;UID=bob";
    ResourcePtr database = make("sales", "Database", databaseIdentity(connection));
    // The password is in this connection but not in the database's, and the link is still
    // expected: the identity is built without it.
    ResourcePtr orders = make("orders", "Table", tableIdentity("DSN=sales;UID=bob;PWD=x", "orders"));
    ResourcePtr stock = make("stock", "Table", tableIdentity("DSN=elsewhere", "stock"));
    ResourcePtr user = make("report", "File", "f-report");
    ASSERT_TRUE(svc()->setDependencies(user.get(), listOf({orders.get(), stock.get()}).get()));
    EXPECT_EQ(usesOf(orders.get()), (std::vector<std::string>{"sales"}));
    EXPECT_TRUE(usesOf(stock.get()).empty()) << "no database of that connection is stored";
    // The date marks a table whose link has been tried. It is set for stock too, so a table
    // without a stored database is not searched for again on each call.
    EXPECT_GT(storedDate(orders.get()), 0.0);
    EXPECT_GT(storedDate(stock.get()), 0.0) << "the date is set without a database too";

    // Linked before: nothing is written again, even through an object that
    // still carries the old date.
    FaultingReposDataAccess& fault = faulting();
    const int writes = fault.callCount(FaultOp::ParamExec);
    ASSERT_TRUE(svc()->setDependencies(user.get(), listOf({orders.get(), stock.get()}).get()));
    // Listing a table's dependencies makes the link as well, so the listing is inside the counted
    // stretch and must not write either.
    EXPECT_EQ(namesOf(svc()->getDependentResources(orders.get(), 0)), (std::vector<std::string>{"sales"}));
    EXPECT_EQ(fault.callCount(FaultOp::ParamExec), writes);

    // Unsetting the date re-arms the link, which the next listing makes.
    ASSERT_TRUE(svc()->removeDependentResources(orders.get()));
    EXPECT_TRUE(usesOf(orders.get()).empty());
    EXPECT_EQ(storedDate(orders.get()), 0.0);
    EXPECT_EQ(namesOf(svc()->getDependentResources(orders.get(), 0)), (std::vector<std::string>{"sales"}));
    EXPECT_GT(storedDate(orders.get()), 0.0);
    // The link runs one way: the table uses the database, and the database uses nothing.
    EXPECT_EQ(usesOf(database.get()).size(), 0u);
}

// One identity, possibly with macros, and the second resource expected once they are replaced by
// configuration values. The listing stores that twin and puts it after the real dependencies.
struct MacroCase {
    const char* label;
    const char* type;
    const char* identity;
    // The twin's name and identity; null: no twin.
    const char* twinName;
    const char* twinIdentity;
};

TEST_P(RewriteTest, MacrosGiveAResolvedTwinListedLast) {
    config_.set("LS_DIR", "/data");
    config_.set("LS_SUB", "in");
    config_.set("LS_EMPTY", "");
    config_.set("LS_DSN", "sales");
    // A value may hold a macro itself: %%LS_NESTED%%/n.csv becomes %%LS_DIR%%/nested/n.csv and
    // then /data/nested/n.csv.
    config_.set("LS_NESTED", "%%LS_DIR%%/nested");
    // The twin's name comes from the resolved identity: the last field of a file or table, the DSN
    // of a database, the last part of a path, and a fixed text when a database identity does not
    // parse. One key without a value is enough to give no twin, even if another key in the same
    // identity has one.
    const MacroCase cases[] = {
        {"one key", "File", "file|%%LS_DIR%%/orders.csv|orders.csv", "orders.csv", "file|/data/orders.csv|orders.csv"},
        {"two keys", "File", "file|%%LS_DIR%%/%%LS_SUB%%/o.csv|o.csv", "o.csv", "file|/data/in/o.csv|o.csv"},
        {"a value holding a macro", "File", "file|%%LS_NESTED%%/n.csv|n.csv", "n.csv", "file|/data/nested/n.csv|n.csv"},
        {"an empty value", "File", "file|%%LS_EMPTY%%e.csv|e.csv", "e.csv", "file|e.csv|e.csv"},
        {"a database", "Database", "database|ODBC|DSN=%%LS_DSN%%", "sales", "database|ODBC|DSN=sales"},
        {"a table", "Table", "table|ODBC|DSN=%%LS_DSN%%||dbo|orders", "orders", "table|ODBC|DSN=sales||dbo|orders"},
        {"a database that does not parse", "Database", "db %%LS_DSN%%", "RESOLVED MACRO RESOURCE", "db sales"},
        {"a path", "Rule", "%%LS_DIR%%/rules/r1", "r1", "/data/rules/r1"},
        {"a missing key", "File", "file|%%LS_MISSING%%/x.csv|x.csv", nullptr, nullptr},
        {"a missing and a set key", "File", "file|%%LS_DIR%%/%%LS_MISSING%%|x", nullptr, nullptr},
        {"a single mark", "File", "file|50%%/x.csv|x.csv", nullptr, nullptr},
        {"no mark", "File", "file|/x.csv|x.csv", nullptr, nullptr},
    };
    ResourcePtr used = make("used", "File", "f-used");
    for (const MacroCase& c : cases) {
        SCOPED_TRACE(c.label);
        ResourcePtr r = make(c.label, c.type, c.identity);
        // Gives each case one real dependency, so that the twin's place at the end of the list can
        // be checked.
        ASSERT_TRUE(svc()->setDependencies(r.get(), listOf({used.get()}).get()));
        // Counted before the listing, since the listing is the call that stores the twin.
        const int resources = count("IMPRCS");
        ListPtr list(svc()->getDependentResources(r.get(), 0));
        std::vector<std::string> names, identities;
        while (list->next()) {
            names.push_back(list->current()->getName().str());
            identities.push_back(list->current()->getIdentity().str());
        }
        if (c.twinName == nullptr) {
            EXPECT_EQ(names, (std::vector<std::string>{"used"}));
            EXPECT_EQ(count("IMPRCS"), resources);
            continue;
        }
        // A table lists its database before the twin.
        ASSERT_GE(names.size(), 2u);
        EXPECT_EQ(names.front(), "used");
        EXPECT_EQ(names.back(), c.twinName);
        EXPECT_EQ(identities.back(), c.twinIdentity);
        EXPECT_EQ(count("IMPRCS"), resources + 1);
        // Resolving the same identity again finds the twin stored by the listing, so the count
        // stays.
        ResourcePtr again(impl()->getMacroResolvedResource(c.type, c.identity));
        EXPECT_EQ(count("IMPRCS"), resources + 1) << "the twin is stored once";
    }
}

TEST_P(RewriteTest, AValueLeadingBackToItsKeyStopsWithARecord) {
    // Each replacement brings the key back: x%%LS_SELF%% becomes xx%%LS_SELF%%, then
    // xxx%%LS_SELF%%. LS_PING and LS_PONG turn into each other without growing. Only the cap on
    // replacements ends either.
    config_.set("LS_SELF", "x%%LS_SELF%%");
    config_.set("LS_PING", "%%LS_PONG%%");
    config_.set("LS_PONG", "%%LS_PING%%");
    for (const char* key : {"LS_SELF", "LS_PING"}) {
        SCOPED_TRACE(key);
        const std::string identity = std::string("file|%%") + key + "%%|x";
        KvlogCaptureScope capture;
        KvbString out("keep");
        EXPECT_FALSE(impl()->resolveMacros(identity, out));
        const auto records = capture.sink().records("KV.Repos.ReposAdmin.Lineage", KVLOG_WARNING);
        // One warning for the whole attempt, not one for each replacement.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, KVLOG_WARNING);
        EXPECT_NE(records[0].text.find("%%LS_"), std::string::npos) << records[0].text;

        const int resources = count("IMPRCS");
        ResourcePtr r = make(key, "File", identity);
        EXPECT_EQ(namesOf(svc()->getDependentResources(r.get(), 0)).size(), 0u) << "no twin";
        // The one added row is the resource made just above; the listing itself still works and
        // stores nothing.
        EXPECT_EQ(count("IMPRCS"), resources + 1);
    }
    // Right under the cap resolves.
    std::string deep;
    // The cap counts replacements over the whole text, not nesting depth. This text holds exactly
    // kMaxMacroReplacements macros, each replaced once by a single a, and one macro more is
    // refused.
    for (int i = 0; i < RepositoryImpactAnalysisImpl::kMaxMacroReplacements; ++i) deep += "%%LS_A%%";
    config_.set("LS_A", "a");
    KvbString out;
    ASSERT_TRUE(impl()->resolveMacros(deep, out));
    EXPECT_EQ(out, std::string(RepositoryImpactAnalysisImpl::kMaxMacroReplacements, 'a'));
    EXPECT_FALSE(impl()->resolveMacros(deep + "%%LS_A%%", out));
}

// Runs every test above once for each entry of kRoads, with roadName making the readable part of
// the test name.
INSTANTIATE_TEST_SUITE_P(Roads, RewriteTest, ::testing::ValuesIn(domaintest::kRoads), domaintest::roadName);

}  // namespace
}  // namespace lineagetest
