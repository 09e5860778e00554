// The frame of the NCOA object: no backend, transaction levels shared with a
// caller, failed begins and id draws, release; and, over the recording fake,
// the statement texts, marker order and declared parameters.
#include <functional>

#include "fake_rda.h"
#include "fault_rda.h"
#include "ncoa/ncoa_rdaimpl.h"
#include "ncoa_test_support.h"

namespace domaintest {
namespace {

// Deleter for objects built directly with new: they end through their own release(), not through
// delete. unique_ptr calls it for a non-null pointer alone, so no null check is needed.
struct ImplRelease {
    void operator()(NCOARDAImpl* o) const { o->release(); }
};
using ImplPtr = std::unique_ptr<NCOARDAImpl, ImplRelease>;

// Every operation that reaches the database, each answering whether it
// reported failure.
struct Operation {
    const char* name;
    // True means the call reported failure: a write that returned false, or a read that returned a
    // null cursor.
    std::function<bool(NCOARepositoryDataAccess*)> fails;
    // The joins hand their null cursor to the cursor copy as well.
    bool join = false;
};

// The closures outlive this function, so they capture by copy. Those with an id to receive are
// mutable: each passes the address of its own copy of id, which would be const otherwise.
std::vector<Operation> databaseOperations() {
    const KvbString s("s");
    const KvbDate d(45000.0);
    int id = 0;
    using N = NCOARepositoryDataAccess;
    // Takes ownership of whatever cursor comes back, so an unexpected success is still released.
    // The result compares the raw pointer and is computed before owned is destroyed.
    const auto none = [](ReposDataAccessCursor* c) {
        CursorPtr owned(c);
        return c == nullptr;
    };
    // An entry with two members leaves join at false; findPAFs and getPAFsWithListOwner set it,
    // and the test then expects a second record from them.
    std::vector<Operation> ops = {
        {"addListOwner",
         [=](N* n) mutable {
             return !n->addListOwner(s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, 1, s, s, d, &id);
         }},
        {"addPAFListOwner",
         [=](N* n) mutable {
             return !n->addPAFListOwner(s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, 1, s, s, d, d,
                                        1, 1, &id);
         }},
        {"addLicensee",
         [=](N* n) mutable { return !n->addLicensee(s, s, s, s, 1, s, s, s, s, s, s, s, d, &id); }},
        {"addPAFLicensee",
         [=](N* n) mutable {
             return !n->addPAFLicensee(s, s, s, s, 1, s, s, s, s, s, s, s, d, d, 1, 1, &id);
         }},
        {"addBroker",
         [=](N* n) mutable {
             return !n->addBroker(s, s, s, s, s, s, s, s, s, s, s, s, 1, s, s, d, &id);
         }},
        {"addPAFBroker",
         [=](N* n) mutable {
             return !n->addPAFBroker(s, s, s, s, s, s, s, s, s, s, s, s, 1, s, s, d, d, 1, 1, &id);
         }},
        {"addPAF", [=](N* n) mutable { return !n->addPAF(s, s, s, 1, 1, d, 1, s, s, &id); }},
        {"addRun", [=](N* n) mutable { return !n->addRun(0, 1, &id); }},
        {"getListOwners", [=](N* n) { return none(n->getListOwners(-1)); }},
        {"getPAFListOwners", [=](N* n) { return none(n->getPAFListOwners(-1, -1, -1)); }},
        {"getLicensees", [=](N* n) { return none(n->getLicensees(-1)); }},
        {"getPAFLicensees", [=](N* n) { return none(n->getPAFLicensees(-1, -1, -1)); }},
        {"getBrokers", [=](N* n) { return none(n->getBrokers(-1)); }},
        {"getPAFBrokers", [=](N* n) { return none(n->getPAFBrokers(-1, -1, -1)); }},
        {"getBrokersByType", [=](N* n) { return none(n->getBrokersByType(1)); }},
        {"findPAFs", [=](N* n) { return none(n->findPAFs(s, s, s, s, true, 1)); }, true},
        {"getPAFHistory", [=](N* n) { return none(n->getPAFHistory(1, true)); }},
        {"getPAFsWithListOwner",
         [=](N* n) { return none(n->getPAFsWithListOwner(1, 1, s, 1, false)); }, true},
        {"getRuns", [=](N* n) { return none(n->getRuns(d, d, s, 1, 1, 1)); }},
        {"updateListOwner",
         [=](N* n) {
             return !n->updateListOwner(1, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, 1, s, s, d);
         }},
        {"updatePAFListOwner",
         [=](N* n) {
             return !n->updatePAFListOwner(1, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, 1, s, s,
                                           d, d, 1, 1);
         }},
        {"copyPAFListOwner", [=](N* n) mutable { return !n->copyPAFListOwner(1, &id); }},
        {"deleteListOwner", [=](N* n) { return !n->deleteListOwner(1); }},
        {"deletePAFListOwner", [=](N* n) { return !n->deletePAFListOwner(1); }},
        {"updateLicensee",
         [=](N* n) { return !n->updateLicensee(1, s, s, s, s, 1, s, s, s, s, s, s, s, d); }},
        {"updatePAFLicensee",
         [=](N* n) {
             return !n->updatePAFLicensee(1, s, s, s, s, 1, s, s, s, s, s, s, s, d, d, 1, 1);
         }},
        {"copyPAFLicensee", [=](N* n) mutable { return !n->copyPAFLicensee(1, &id); }},
        {"deleteLicensee", [=](N* n) { return !n->deleteLicensee(1); }},
        {"deletePAFLicensee", [=](N* n) { return !n->deletePAFLicensee(1); }},
        {"updateBroker",
         [=](N* n) { return !n->updateBroker(1, s, s, s, s, s, s, s, s, s, s, s, s, 1, s, s, d); }},
        {"updatePAFBroker",
         [=](N* n) {
             return !n->updatePAFBroker(1, s, s, s, s, s, s, s, s, s, s, s, s, 1, s, s, d, d, 1, 1);
         }},
        {"copyPAFBroker", [=](N* n) mutable { return !n->copyPAFBroker(1, &id); }},
        {"deleteBroker", [=](N* n) { return !n->deleteBroker(1); }},
        {"deletePAFBroker", [=](N* n) { return !n->deletePAFBroker(1); }},
        {"updatePAF", [=](N* n) { return !n->updatePAF(1, s, s, s, 1, 1, d, 1, s, 1, s); }},
        {"copyPAF", [=](N* n) mutable { return !n->copyPAF(1, &id); }},
        {"deletePAF", [=](N* n) { return !n->deletePAF(1); }},
    };
    return ops;
}

TEST(NcoaFrame, WithoutABackendEveryDatabaseOperationFailsWithItsRecord) {
    ImplPtr object(new NCOARDAImpl(nullptr));
    // Building the column map needs no backend, so it succeeds even here.
    ASSERT_TRUE(object->buildRunColumnMap());
    NCOARepositoryDataAccess* n = object.get();
    const std::string none = "Repository Data Access object is null";
    for (const Operation& op : databaseOperations()) {
        // A fresh capture for each operation, so the exact comparison below sees that operation's
        // records and none from the one before.
        KvlogCaptureScope capture;
        EXPECT_TRUE(op.fails(n)) << op.name;
        std::vector<std::string> expected{none};
        // The null cursor that a join passes on to the cursor copy adds record 1161 after the
        // null-object record; the order counts.
        if (op.join) expected.push_back(msg(1161).str());
        EXPECT_EQ(domainTexts(capture, KVLOG_ERROR), expected) << op.name;
    }
    // The run values live in the object alone.
    EXPECT_TRUE(n->setRunValue(4, KvbDatavar("kept")));
    // The failed run must leave the value under key 4 in place, so that the caller could try again
    // without setting it anew.
    EXPECT_FALSE(n->addRun(0, 1, nullptr));
    EXPECT_EQ(object->runColumnMap().at(4).value.asString().str(), "kept")
        << "no run was attempted";
    // Clearing nulls the values but keeps the columns: at(4) in the next check would throw if the
    // entry itself had been removed.
    EXPECT_TRUE(n->clearRunValues());
    EXPECT_TRUE(object->runColumnMap().at(4).value.isNull());
    // This capture starts after the calls above, so its two records belong to the begin and the
    // end, one for each.
    KvlogCaptureScope capture;
    EXPECT_FALSE(n->beginTransaction(false, nullptr));
    EXPECT_FALSE(n->endTransaction(true));
    EXPECT_EQ(domainTexts(capture, KVLOG_ERROR),
              (std::vector<std::string>{msg(1161).str(), msg(1161).str()}));
}

TEST(NcoaFrame, BuildingTheMapAgainChangesNothing) {
    ImplPtr object(new NCOARDAImpl(nullptr));
    ASSERT_TRUE(object->buildRunColumnMap());
    // A value is set before the second build, because a rebuild that reset the entries would go
    // unnoticed if they were all still null.
    ASSERT_TRUE(object->setRunValue(9, KvbDatavar("assembled")));
    // A copy, not a reference: the second build works on the object's own map, and a reference
    // would compare that map with itself.
    const NCOARunColumnMap before = object->runColumnMap();
    EXPECT_TRUE(object->buildRunColumnMap());
    const NCOARunColumnMap& after = object->runColumnMap();
    // Equal sizes, together with at() finding each old key below, show that the two key sets are
    // the same.
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [key, column] : before) {
        const NCOARunColumn& again = after.at(key);
        EXPECT_EQ(again.name, column.name) << key;
        EXPECT_EQ(again.type, column.type) << key;
        EXPECT_EQ(again.size, column.size) << key;
        // Nullness is compared apart from the text, so a null and a value that happens to print
        // alike are still told apart.
        EXPECT_EQ(again.value.isNull(), column.value.isNull()) << key;
        EXPECT_EQ(again.value.asString(), column.value.asString()) << key;
    }
}

// Each add and copy with a source to copy from.
struct Write {
    const char* name;
    // Named without the table prefix. The tests count and trace the rows of this table to see
    // whether the write left anything.
    const char* table;
    std::function<bool(NCOARepositoryDataAccess*, int* out)> run;
};

// Gives each test one PAF with one snapshot of each party, so that the copy operations have a
// source. The parameter picks the road to the database.
class NcoaTransactions : public NcoaTest {
  protected:
    void SetUp() override {
        NcoaTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone. Without this check
        // the lines below would use an NCOA object that may not exist.
        if (HasFatalFailure()) return;
        paf_ = makePAF("source");
        // The order of parties() matters: entry 0 must be the list owner, 1 the licensee and 2 the
        // broker, because writes() hands these keys to the copy operation of that party.
        owner_ = makeSnapshot(parties()[0], paf_, "Owner");
        licensee_ = makeSnapshot(parties()[1], paf_, "Licensee");
        broker_ = makeSnapshot(parties()[2], paf_, "Broker");
    }
    // The copy entries capture this and read the keys when they run, so the list must not outlive
    // the fixture. The add entries carry copies of s and d instead.
    std::vector<Write> writes() {
        const KvbString s("w");
        const KvbDate d(45000.0);
        using N = NCOARepositoryDataAccess;
        return {
            {"addListOwner", "NCOALO",
             [=](N* n, int* out) {
                 return n->addListOwner(s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, 1, s, s, d,
                                        out);
             }},
            {"addLicensee", "NCOALI",
             [=](N* n, int* out) {
                 return n->addLicensee(s, s, s, s, 1, s, s, s, s, s, s, s, d, out);
             }},
            {"addBroker", "NCOABR",
             [=](N* n, int* out) {
                 return n->addBroker(s, s, s, s, s, s, s, s, s, s, s, s, 1, s, s, d, out);
             }},
            {"addPAFListOwner", "NCOAPO",
             [=](N* n, int* out) {
                 return n->addPAFListOwner(s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, 1, s, s, d,
                                           d, 1, 1, out);
             }},
            {"addPAFLicensee", "NCOAPL",
             [=](N* n, int* out) {
                 return n->addPAFLicensee(s, s, s, s, 1, s, s, s, s, s, s, s, d, d, 1, 1, out);
             }},
            {"addPAFBroker", "NCOAPB",
             [=](N* n, int* out) {
                 return n->addPAFBroker(s, s, s, s, s, s, s, s, s, s, s, s, 1, s, s, d, d, 1, 1,
                                        out);
             }},
            {"addPAF", "NCOAPA",
             [=](N* n, int* out) { return n->addPAF(s, s, s, 1, 1, d, 1, s, s, out); }},
            {"addRun", "NCOAEX", [=](N* n, int* out) { return n->addRun(0, 1, out); }},
            {"copyPAFListOwner", "NCOAPO",
             [this](N* n, int* out) { return n->copyPAFListOwner(owner_, out); }},
            {"copyPAFLicensee", "NCOAPL",
             [this](N* n, int* out) { return n->copyPAFLicensee(licensee_, out); }},
            {"copyPAFBroker", "NCOAPB",
             [this](N* n, int* out) { return n->copyPAFBroker(broker_, out); }},
            {"copyPAF", "NCOAPA", [this](N* n, int* out) { return n->copyPAF(paf_, out); }},
        };
    }
    int paf_ = -1, owner_ = -1, licensee_ = -1, broker_ = -1;
};

// Each TEST_P below runs once for every entry of kRoads, with roadName supplying the suffix of the
// test name. The NcoaFake tests are TEST_F and run once.
INSTANTIATE_TEST_SUITE_P(Roads, NcoaTransactions, ::testing::ValuesIn(kRoads), roadName);

TEST_P(NcoaTransactions, WritesJoinACallersTransaction) {
    for (const Write& w : writes()) {
        SCOPED_TRACE(w.name);
        // Counted anew for every write. Since each pass ends in a rollback, one write leaves
        // nothing behind for the next.
        const int before = count(w.table);
        ASSERT_TRUE(ncoa()->beginTransaction(false, nullptr));
        int id = -1;
        // The write ends its own work successfully inside the caller's level. That must not commit
        // the outer transaction, which the next checks establish.
        EXPECT_TRUE(w.run(ncoa(), &id)) << backend()->getLastError().str();
        EXPECT_GT(id, 0);
        EXPECT_TRUE(backend()->inTransaction()) << "the caller's level is still open";
        // false rolls back, true commits.
        ASSERT_TRUE(ncoa()->endTransaction(false));
        EXPECT_EQ(count(w.table), before) << "the caller's rollback takes the row";
        // addRun writes its statistics to this second table, which w.table does not cover. No run
        // is stored in SetUp, so the count after the rollback must be zero.
        EXPECT_EQ(count("NCOAED"), 0);
    }
}

// Twelve writes, each with three faults: a refused begin outside a transaction, and a refused id
// both outside and inside one. That makes 36 cases on each road.
TEST_P(NcoaTransactions, AFailedBeginOrIdWritesNothing) {
    for (const Write& w : writes()) {
        for (const FaultOp op : {FaultOp::BeginTransaction, FaultOp::GetNextId}) {
            for (const bool inCaller : {false, true}) {
                // A refused begin never reaches the real backend, so it is
                // tried outside a caller's level only.
                if (op == FaultOp::BeginTransaction && inCaller) continue;
                SCOPED_TRACE(std::string(w.name) + (op == FaultOp::GetNextId ? " id" : " begin") +
                             (inCaller ? " in a caller's transaction" : ""));
                // The wrapper is declared before the object that points to it, so it is destroyed
                // after that object. The fixture's own ncoa() does not go through it.
                FaultingReposDataAccess fault(backend());
                ImplPtr object(new NCOARDAImpl(&fault));
                ASSERT_TRUE(object->buildRunColumnMap());
                const std::vector<std::string> trace = writeTrace(w.table);
                if (inCaller) {
                    // Opened on the real backend rather than through the wrapper, and before the
                    // fault is armed, so the planted failure can hit nothing but the write under
                    // test.
                    ASSERT_TRUE(backend()->beginTransaction(false, nullptr));
                }
                fault.failCall(op);
                // A marker value: a failed write must leave the caller's id untouched.
                int out = -9;
                EXPECT_FALSE(w.run(object.get(), &out));
                // Shows that the write failed because of the planted fault and not for some
                // earlier reason that would also return false.
                EXPECT_TRUE(fault.allFired());
                EXPECT_EQ(out, -9);
                // Outside a caller's transaction a refused id must also undo the level the write
                // opened itself; inside one, the caller's level must stay open.
                EXPECT_EQ(backend()->inTransaction(), inCaller) << "the depth is as it was";
                if (inCaller) {
                    // Committed on purpose. A rollback would hide rows left by the failed write,
                    // while a commit makes them show up in the trace compared next.
                    ASSERT_TRUE(backend()->endTransaction(true));
                }
                EXPECT_EQ(writeTrace(w.table), trace);
            }
        }
    }
}

TEST_P(NcoaTransactions, ReleaseLeavesTheBackendUsable) {
    NCOARepositoryDataAccess* other = repo()->createNCOADataAccess();
    ASSERT_NE(other, nullptr);
    int id = -1;
    ASSERT_TRUE(other->copyPAF(paf_, &id));
    // Released by hand while ncoa(), which works on the same backend, is still in use. The calls
    // after this would fail if release() closed or changed what they share.
    other->release();
    // Empty texts and -1 switch the filters off, so the source and its copy both match. The source
    // has one owner and one broker snapshot, so the outer joins do not multiply its row.
    EXPECT_EQ(namedRows(ncoa()->findPAFs("", "", "", "", true, -1)).size(), 2u)
        << "copy " << id << " is there";
    // The id pointer is optional; null means that the caller does not want the new id.
    EXPECT_TRUE(ncoa()->addRun(0, paf_, nullptr)) << backend()->getLastError().str();
}

// ---------------------------------------------------------------- over the fake backend

class NcoaFake : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(object_->buildRunColumnMap()); }
    NCOARepositoryDataAccess* ncoa() { return object_.get(); }
    // The one statement run, with its values as text and its declared
    // types and lengths ("type/length" each).
    struct Ran {
        std::string sql;
        std::vector<std::string> values;
        std::vector<std::string> declared;
    };
    // Expects exactly one recorded call of this kind, so a test that runs several statements must
    // call clearCalls() between them. It uses EXPECT because ASSERT cannot be used in a function
    // that returns a value; with no call at all it returns an empty Ran.
    Ran only(const std::string& op) {
        const std::vector<FakeCall> calls = fake_.callsOf(op);
        EXPECT_EQ(calls.size(), 1u) << op;
        Ran ran;
        if (calls.empty()) return ran;
        const FakeCall& c = calls[0];
        ran.sql = c.sql.str();
        for (const KvbDatavar& v : c.values) ran.values.push_back(valueText(v));
        // Text such as "4/255" keeps type and length together in one comparison. A type with no
        // matching length shows as -1 instead of reading past the end.
        for (std::size_t i = 0; i < c.declaredTypes.size(); ++i)
            ran.declared.push_back(
                std::to_string(c.declaredTypes[i]) + "/" +
                std::to_string(i < c.declaredLengths.size() ? c.declaredLengths[i] : -1));
        return ran;
    }
    // The SQL from " FROM " on: the fake knows no NCOA column lists.
    static std::string fromOn(const std::string& sql) { return sql.substr(sql.find(" FROM ")); }

    // Must stay declared before object_, which takes its address on construction and is released
    // first on destruction.
    FakeReposDataAccess fake_;
    ImplPtr object_{new NCOARDAImpl(&fake_)};
};

TEST_F(NcoaFake, UpdatesNameOnlyTheGivenColumnsInColumnOrder) {
    // A null text means that the column is not given. It differs from an empty text, which is a
    // value to store, as the updatePAF call below shows.
    const KvbString n;
    // The row to update exists.
    fake_.queueResult({{"LO_ID"}, {{KvbDatavar(3)}}});
    // Three kinds of value are given: the texts for ZIP and NAICS, the sign date, and -2 for
    // COOPDB. Of the negative numbers -1 stands for not given, so -2 counts as a value and is
    // stored as 0.
    ASSERT_TRUE(ncoa()->updateListOwner(3, n, n, n, n, "Z", n, "N", n, n, n, n, n, n, n, n, -2, n,
                                        n, KvbDate(45000.5)));
    Ran ran = only("statement.execute");
    EXPECT_EQ(ran.sql,
              "UPDATE P_NCOALO SET ZIP=?, NAICS=?, COOPDB=?, SIGNDATE=?, MODDATE=? WHERE LO_ID=?");
    ASSERT_EQ(ran.values.size(), 6u);
    // Index 4 is skipped: it is MODDATE, which no argument supplies, so the test has no fixed
    // value to compare it with.
    EXPECT_EQ((std::vector<std::string>{ran.values[0], ran.values[1], ran.values[2], ran.values[3],
                                        ran.values[5]}),
              (std::vector<std::string>{"Z", "N", "0", "45000.5", "3"}));
    // One entry per marker, the key last: texts are 4/255, integers 2/0 and dates 3/0. The key in
    // the WHERE clause is declared like any other integer.
    EXPECT_EQ(ran.declared,
              (std::vector<std::string>{"4/255", "4/255", "2/0", "3/0", "3/0", "2/0"}));

    fake_.clearCalls();
    fake_.queueResult({{"BR_ID"}, {{KvbDatavar(4)}}});
    // Column order is not argument order: "C3" is passed before 7, yet BRTYPE stands before CUSTM3
    // in the statement. The null date leaves SIGNDATE out, while MODDATE is still set.
    ASSERT_TRUE(
        ncoa()->updateBroker(4, n, n, n, n, n, n, n, n, "N", n, n, "C3", 7, n, n, KvbDate()));
    EXPECT_EQ(only("statement.execute").sql,
              "UPDATE P_NCOABR SET NAICS=?, BRTYPE=?, CUSTM3=?, MODDATE=? WHERE BR_ID=?");

    fake_.clearCalls();
    // The empty list name and the 0 for ACTIVE are given values and appear in the SET list, while
    // the nulls and the -1s do not. Unlike the two updates above, this one adds no MODDATE.
    ASSERT_TRUE(ncoa()->updatePAF(5, n, n, n, -1, -1, KvbDate(), 9, "", 0, n));
    ran = only("statement.execute");
    EXPECT_EQ(ran.sql, "UPDATE P_NCOAPA SET EQUIVALT=?, LISTNAME=?, ACTIVE=? WHERE PAF_ID=?");
    EXPECT_EQ(ran.values, (std::vector<std::string>{"9", "", "0", "5"}));

    fake_.clearCalls();
    ASSERT_TRUE(ncoa()->updatePAFLicensee(6, n, n, n, n, -1, n, n, n, n, n, n, n, KvbDate(),
                                          KvbDate(44000), 8, -1));
    EXPECT_EQ(only("statement.execute").sql,
              "UPDATE P_NCOAPL SET CRDATE=?, PAF_ID=? WHERE PAF_LIC=?");

    fake_.clearCalls();
    // With every argument null or -1 the update returns false before it touches the backend, so
    // not even a lookup of the row is recorded.
    EXPECT_FALSE(ncoa()->updateLicensee(1, n, n, n, n, -1, n, n, n, n, n, n, n, KvbDate()));
    EXPECT_FALSE(ncoa()->updatePAFBroker(1, n, n, n, n, n, n, n, n, n, n, n, n, -1, n, n, KvbDate(),
                                         KvbDate(), -1, -1));
    EXPECT_TRUE(fake_.calls().empty()) << "nothing given runs nothing";
}

TEST_F(NcoaFake, FiltersOpenWithWhereThenAndInMarkerOrder) {
    const struct {
        const char* name;
        std::function<void(NCOARepositoryDataAccess*)> run;
        std::string sql;
        // The values follow the markers, not the arguments. getPAFLicensees(3, 12, 7) binds 12, 7,
        // 3 because the key filter comes last, and the "P" of getRuns moves behind 3, 4, 0 to its
        // subselect. The active flag has no marker: 7 is written as ACTIVE=1 and -4 as ACTIVE=0,
        // while -1 adds no filter.
        std::vector<std::string> values;
    } cases[] = {
        {"snapshot by PAF and history",
         [](auto* n) { CursorPtr c(n->getPAFListOwners(-1, 12, 7)); },
         " FROM P_NCOAPO WHERE PAF_ID=? AND HISTID=? ORDER BY PAF_LO DESC",
         {"12", "7"}},
        {"snapshot by history alone",
         [](auto* n) { CursorPtr c(n->getPAFBrokers(-1, -1, 7)); },
         " FROM P_NCOAPB WHERE HISTID=? ORDER BY PAF_BR DESC",
         {"7"}},
        {"snapshot by every filter",
         [](auto* n) { CursorPtr c(n->getPAFLicensees(3, 12, 7)); },
         " FROM P_NCOAPL WHERE PAF_ID=? AND HISTID=? AND PAF_LIC=? ORDER BY PAF_LIC DESC",
         {"12", "7", "3"}},
        {"runs to a date",
         [](auto* n) {
             // Null dates, a null text and -1 each drop their filter. Zero does not: the next case
             // passes 0 as the group and gets A.GRP_ID=?.
             CursorPtr c(n->getRuns(KvbDate(), KvbDate(45000), KvbString(), -1, -1, -1));
         },
         " FROM P_NCOAEX A INNER JOIN P_NCOAED B ON A.RUN_ID=B.RUN_ID WHERE A.EX_DATE<=? ORDER BY "
         "A.RUN_ID, B.SEQ_ID",
         {"45000"}},
        {"runs by everything",
         [](auto* n) { CursorPtr c(n->getRuns(KvbDate(1), KvbDate(2), "P", 3, 4, 0)); },
         " FROM P_NCOAEX A INNER JOIN P_NCOAED B ON A.RUN_ID=B.RUN_ID WHERE A.EX_DATE>=? AND "
         "A.EX_DATE<=? AND "
         "A.RUN_ID=? AND A.PAF_ID=? AND A.GRP_ID=? AND A.RUN_ID IN (SELECT RUN_ID FROM P_NCOAED "
         "WHERE SEQ_ID=0 AND "
         "DVALUE=?) ORDER BY A.RUN_ID, B.SEQ_ID",
         {"1", "2", "3", "4", "0", "P"}},
        {"PAFs by everything",
         [](auto* n) { CursorPtr c(n->findPAFs("N", "L", "O", "B", false, 7)); },
         " FROM (SELECT a.* FROM P_NCOAPA a LEFT OUTER JOIN P_NCOAPO b ON a.PAF_ID=b.PAF_ID WHERE "
         "a.NCOAPAF=? AND "
         "a.LISTNAME=? AND b.BUSNAME=? AND a.ACTIVE=1) c LEFT OUTER JOIN P_NCOAPB d ON "
         "c.PAF_ID=d.PAF_ID WHERE "
         "d.BUSNAME=? ORDER BY c.CRDATE DESC, c.PAF_ID DESC",
         {"N", "L", "O", "B"}},
        {"PAFs by broker alone",
         [](auto* n) { CursorPtr c(n->findPAFs("", "", "", "B", true, -1)); },
         " FROM (SELECT a.* FROM P_NCOAPA a LEFT OUTER JOIN P_NCOAPO b ON a.PAF_ID=b.PAF_ID) c "
         "LEFT OUTER JOIN "
         "P_NCOAPB d ON c.PAF_ID=d.PAF_ID WHERE d.BUSNAME=? ORDER BY c.CRDATE ASC, c.PAF_ID ASC",
         {"B"}},
        {"pairs by everything",
         [](auto* n) { CursorPtr c(n->getPAFsWithListOwner(1, 2, "O", -4, false)); },
         " FROM P_NCOAPA a, P_NCOAPO b WHERE a.PAF_ID=b.PAF_ID AND a.PAF_ID=? AND b.LO_ID=? AND "
         "b.BUSNAME=? AND "
         "a.ACTIVE=0 ORDER BY a.CRDATE DESC, a.PAF_ID DESC, b.PAF_LO DESC",
         {"1", "2", "O"}},
    };
    for (const auto& c : cases) {
        // The calls of the previous case must go first, since only() expects a single select.
        fake_.clearCalls();
        c.run(ncoa());
        const Ran ran = only("statement.select");
        EXPECT_EQ(fromOn(ran.sql), c.sql) << c.name;
        EXPECT_EQ(ran.values, c.values) << c.name;
    }
}

TEST_F(NcoaFake, APrefixHoldingWhereChangesNoFilter) {
    // Table names now contain the word WHERE themselves. The first filter must still open with
    // WHERE and not AND, so the choice cannot rest on finding that word in the text built so far.
    fake_.setTablePrefix("WHERE_");
    CursorPtr snapshots(ncoa()->getPAFListOwners(-1, -1, 7));
    EXPECT_EQ(fromOn(only("statement.select").sql),
              " FROM WHERE_NCOAPO WHERE HISTID=? ORDER BY PAF_LO DESC");
    fake_.clearCalls();
    // Two levels are filtered here: ACTIVE inside the subselect and the broker's name outside it.
    // Each needs a WHERE of its own.
    CursorPtr pafs(ncoa()->findPAFs("", "", "", "B", true, 1));
    EXPECT_EQ(fromOn(only("statement.select").sql),
              " FROM (SELECT a.* FROM WHERE_NCOAPA a LEFT OUTER JOIN WHERE_NCOAPO b ON "
              "a.PAF_ID=b.PAF_ID WHERE "
              "a.ACTIVE=1) c LEFT OUTER JOIN WHERE_NCOAPB d ON c.PAF_ID=d.PAF_ID WHERE d.BUSNAME=? "
              "ORDER BY c.CRDATE "
              "ASC, c.PAF_ID ASC");
}

TEST_F(NcoaFake, RunsDeclareTheirParametersAndPrepareTheDetailsOnce) {
    // Key 2 goes to the header as GRP_ID. The statistics start at key 4, so key k is stored with
    // SEQ_ID k-4: key 4 gets 0 and key 8 gets 4.
    ASSERT_TRUE(ncoa()->setRunValue(2, KvbDatavar(6)));
    ASSERT_TRUE(ncoa()->setRunValue(4, KvbDatavar("P")));
    ASSERT_TRUE(ncoa()->setRunValue(8, KvbDatavar(45000.25)));
    // Ids are drawn by the table name without its prefix. The 31 must appear in the header and in
    // every detail row, which ties them together.
    fake_.setNextId("NCOAEX", 31);
    ASSERT_TRUE(ncoa()->addRun(0, 2, nullptr));
    const std::vector<FakeCall> statements = fake_.callsOf("createStatement");
    ASSERT_EQ(statements.size(), 2u) << "the header, then one detail statement for every statistic";
    EXPECT_EQ(statements[0].sql.str(),
              "INSERT INTO P_NCOAEX (RUN_ID, PAF_ID, GRP_ID, EX_DATE) VALUES (?, ?, ?, ?)");
    EXPECT_EQ(statements[1].sql.str(),
              "INSERT INTO P_NCOAED (RUN_ID, SEQ_ID, DNAME, DVALUE) VALUES (?,?,?,?)");
    const std::vector<FakeCall> executes = fake_.callsOf("statement.execute");
    // One header and 241 details, SEQ_ID 0 to 240. Statistics that were never set are written too,
    // as nulls.
    ASSERT_EQ(executes.size(), 242u);
    EXPECT_EQ(executes[0].declaredTypes, (std::vector<int>{2, 2, 2, 3}));
    EXPECT_EQ(executes[0].values[0].asInt(), 31);
    EXPECT_EQ(executes[0].values[2].asInt(), 6);
    // Index 0 is the header, so detail i carries SEQ_ID i-1.
    for (std::size_t i = 1; i < executes.size(); ++i) {
        const FakeCall& e = executes[i];
        ASSERT_EQ(e.values.size(), 4u);
        EXPECT_EQ(e.declaredTypes, (std::vector<int>{2, 2, 4, 4})) << i;
        EXPECT_EQ(e.declaredLengths, (std::vector<int>{0, 0, 255, 255})) << i;
        EXPECT_EQ(e.values[0].asInt(), 31);
        EXPECT_EQ(e.values[1].asInt(), static_cast<int>(i) - 1);
        EXPECT_EQ(e.values[3].getType(), KVB_STRING) << "every statistic goes in as its text";
    }
    // The first statistic holds the PAF text at SEQ_ID 0, the row that the subselect of getRuns
    // compares with its text filter.
    EXPECT_EQ(executes[1].values[2].asString().str(), "PAFNCOA");
    EXPECT_EQ(executes[1].values[3].asString().str(), "P");
    // Key 8 is SEQ_ID 4 and therefore execute 5; the number set above arrives as text. Execute 6
    // belongs to key 9, which was not set: its value is null but still of string type, as the loop
    // has checked.
    EXPECT_EQ(executes[5].values[3].asString().str(), "45000.25");
    EXPECT_TRUE(executes[6].values[3].isNull());
    // The header and all details share one transaction, so a run is stored whole or not at all.
    EXPECT_EQ(fake_.transactionLog(), (std::vector<std::string>{"BEGIN", "COMMIT"}));
}

}  // namespace
}  // namespace domaintest
