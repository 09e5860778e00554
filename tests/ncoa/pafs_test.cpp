// PAF rows on every road: adds and updates, copies and histories, and the
// two queries that join PAFs with their snapshots.
#include "ncoa_test_support.h"

namespace domaintest {
namespace {

// GoogleTest joins tests and instantiations by fixture name across the whole program, so this one
// line also runs the NcoaTest cases of parties_test.cpp when both are linked together. A second
// instantiation there with the same prefix would register the same test names twice.
INSTANTIATE_TEST_SUITE_P(Roads, NcoaTest, ::testing::ValuesIn(kRoads), roadName);

// Keeps row order and duplicates, so comparing the result checks sorting and repeat counts as well
// as membership. A column name that is absent fails through at() instead of reading as an empty
// text.
std::vector<std::string> column(const std::vector<Row>& rows, const std::string& name) {
    std::vector<std::string> out;
    for (const Row& r : rows) out.push_back(r.at(name));
    return out;
}

// Writes an expected id list as runs: {{7, 2}, {9, 1}} becomes "7", "7", "9". A run of 0 adds
// nothing.
std::vector<std::string> ids(std::initializer_list<std::pair<int, int>> runs) {
    std::vector<std::string> out;
    for (const auto& [id, times] : runs)
        for (int i = 0; i < times; ++i) out.push_back(std::to_string(id));
    return out;
}

// Adds and updates treat EQUIVALT differently: the add given 9 stores 1 and the add given -4
// stores 0, while the update below stores 9 unchanged.
TEST_P(NcoaTest, PAFAddsClampAndUpdatesStoreAsGiven) {
    const double before = today();
    const int first = makePAF("a", 9);
    const double after = today();
    int second = -1;
    ASSERT_TRUE(ncoa()->addPAF(KvbString(), KvbString(""), KvbString(), 0, 0, KvbDate(), -4,
                               KvbString(""), KvbString(), &second));
    // Oldest first and no ACTIVE filter, so the PAF added first is rows[0]. Neither PAF has a
    // snapshot, yet each must still appear once.
    const std::vector<Row> rows = namedRows(ncoa()->findPAFs("", "", "", "", true, -1));
    ASSERT_EQ(rows.size(), 2u);
    Row r = rows[0];
    EXPECT_EQ(r.size(), 13u);
    EXPECT_EQ(r["PAF_ID"], std::to_string(first));
    EXPECT_EQ(r["PAFTYPE"], "3");
    EXPECT_EQ(r["PROCFREQ"], "4");
    EXPECT_EQ(r["CUSTM1"], "c1-a");
    EXPECT_EQ(r["CUSTM3"], "c3-a");
    EXPECT_EQ(r["EXPDATE"], "46000.5");
    EXPECT_EQ(r["EQUIVALT"], "1");
    EXPECT_EQ(r["ACTIVE"], "1");
    EXPECT_EQ(r["LISTNAME"], "list-a");
    EXPECT_EQ(r["NCOAPAF"], "paf-a");
    // CRDATE is stamped during the call, so it can only be held between the two clock readings
    // around it.
    EXPECT_GE(std::stod(r["CRDATE"]), before);
    EXPECT_LE(std::stod(r["CRDATE"]), after);

    Row s = rows[1];
    EXPECT_EQ(s["PAF_ID"], std::to_string(second));
    EXPECT_NE(s["HISTID"], r["HISTID"]) << "every PAF starts a history";
    EXPECT_EQ(s["EQUIVALT"], "0");
    EXPECT_EQ(s["CUSTM1"], "<null>");
    EXPECT_EQ(s["CUSTM2"], "");
    EXPECT_EQ(s["EXPDATE"], "<null>");
    EXPECT_EQ(s["NCOAPAF"], "<null>");

    // A default KvbString, a default KvbDate and -1 each mean "leave this column alone". With all
    // of them set that way there is nothing to write and the update returns false.
    EXPECT_FALSE(ncoa()->updatePAF(first, KvbString(), KvbString(), KvbString(), -1, -1, KvbDate(),
                                   -1, KvbString(), -1, KvbString()))
        << "nothing given";
    // Six values are given. The empty LISTNAME counts as one of them and overwrites "list-a",
    // whereas the null CUSTM1 and NCOAPAF leave their columns untouched.
    ASSERT_TRUE(ncoa()->updatePAF(first, KvbString(), KvbString("new"), KvbString(), -1, 8,
                                  KvbDate(47000.0), 9, KvbString(""), 0, KvbString()))
        << backend()->getLastError().str();
    // The add began its own history, so reading by HISTID yields this PAF at index 0. Starting the
    // expectation from the whole earlier row also proves that the columns not named below, CRDATE
    // and HISTID among them, did not move.
    Row u = namedRows(ncoa()->getPAFHistory(std::stoi(r["HISTID"]), true)).at(0);
    Row expected = r;
    expected["CUSTM2"] = "new";
    expected["PROCFREQ"] = "8";
    expected["EXPDATE"] = "47000";
    expected["EQUIVALT"] = "9";
    expected["LISTNAME"] = "";
    expected["ACTIVE"] = "0";
    EXPECT_EQ(u, expected) << "EQUIVALT and ACTIVE as given, HISTID as it was";
}

TEST_P(NcoaTest, PAFCopiesKeepValuesAndNullsAndTakeNoSnapshots) {
    int source = -1;
    ASSERT_TRUE(ncoa()->addPAF(KvbString("one"), KvbString(), KvbString(""), 2, 3, KvbDate(), 1,
                               KvbString("L"), KvbString("P"), &source));
    // Makes the source inactive, so that ACTIVE 1 in the copy can only come from copyPAF setting
    // it, not from carrying the value over.
    ASSERT_TRUE(ncoa()->updatePAF(source, KvbString(), KvbString(), KvbString(), -1, -1, KvbDate(),
                                  -1, KvbString(), 0, KvbString()));
    // Written by SQL because updatePAF reads -1 as "unchanged" and so offers no way to ask for
    // NULL. CRDATE 40000 lies far from the current time, so a copy that merely carried it over
    // would miss the time window checked below.
    exec("UPDATE " + table("NCOAPA").str() + " SET PROCFREQ=NULL, CRDATE=40000 WHERE PAF_ID=?",
         {KvbDatavar(source)});
    // Gives the source a snapshot; otherwise the empty list expected for the copy would prove
    // nothing.
    const int owner = makeSnapshot(parties()[0], source, "Owner");
    const Row original = namedRows(ncoa()->findPAFs("P", "", "", "", true, -1)).at(0);

    const double before = today();
    int copy = -1;
    ASSERT_TRUE(ncoa()->copyPAF(source, &copy)) << backend()->getLastError().str();
    const double after = today();
    EXPECT_NE(copy, source);
    // A copy has no snapshot of its own and can be copied in turn.
    EXPECT_TRUE(namedRows(ncoa()->getPAFListOwners(-1, copy, -1)).empty());
    int copyOfCopy = -1;
    ASSERT_TRUE(ncoa()->copyPAF(copy, &copyOfCopy)) << backend()->getLastError().str();

    const int hist = std::stoi(original.at("HISTID"));
    // The flag selects the order: true lists the oldest PAF first, false the newest. Copying a
    // copy stays in the same history, so all three PAFs share one HISTID.
    const std::vector<Row> history = namedRows(ncoa()->getPAFHistory(hist, true));
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(column(history, "PAF_ID"), ids({{source, 1}, {copy, 1}, {copyOfCopy, 1}}));
    EXPECT_EQ(column(namedRows(ncoa()->getPAFHistory(hist, false)), "PAF_ID"),
              ids({{copyOfCopy, 1}, {copy, 1}, {source, 1}}));
    EXPECT_EQ(history[0], original) << "the source is unchanged: still inactive";

    Row made = history[1];
    EXPECT_GE(std::stod(made.at("CRDATE")), before);
    EXPECT_LE(std::stod(made.at("CRDATE")), after);
    // Just three columns may differ from the source: the new key, the new CRDATE and ACTIVE, which
    // is back to 1.
    Row expected = original;
    expected["PAF_ID"] = std::to_string(copy);
    expected["CRDATE"] = made.at("CRDATE");
    expected["ACTIVE"] = "1";
    EXPECT_EQ(made, expected) << "every value, NULLs kept, the same HISTID";
    EXPECT_EQ(made.at("PROCFREQ"), "<null>");
    EXPECT_EQ(made.at("CUSTM2"), "<null>");
    EXPECT_EQ(made.at("CUSTM3"), "");
    EXPECT_EQ(namedRows(ncoa()->getPAFListOwners(-1, -1, -1)).size(), 1u)
        << "snapshot " << owner << " alone";

    // Taken just before the copy that must fail, so an equal trace afterwards shows that a missing
    // source caused no further writes. The out parameter must also keep its 5.
    const std::vector<std::string> trace = writeTrace("NCOAPA");
    int out = 5;
    EXPECT_FALSE(ncoa()->copyPAF(999999, &out));
    EXPECT_EQ(out, 5);
    EXPECT_EQ(writeTrace("NCOAPA"), trace);
}

// Shares one data set between the two join queries. The snapshot counts are chosen so that each
// filter yields a different number of repeats.
class NcoaQueries : public NcoaTest {
  protected:
    void SetUp() override {
        NcoaTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check the set-up would carry on with an unusable fixture.
        if (HasFatalFailure()) return;
        // Index 0 is the list owner and index 2 the broker, in the order parties() builds them.
        const Party& owner = parties()[0];
        const Party& broker = parties()[2];
        // p1: two list-owner and three broker snapshots; p2: none; p3: one
        // list-owner snapshot, inactive.
        p1 = makePAF("1");
        p2 = makePAF("2");
        p3 = makePAF("3");
        makeSnapshot(owner, p1, "Owner A", 7);
        makeSnapshot(owner, p1, "Owner B", 8);
        for (const char* name : {"Broker X", "Broker Y", "Broker Z"})
            makeSnapshot(broker, p1, name);
        makeSnapshot(owner, p3, "Owner A", 7);
        ASSERT_TRUE(ncoa()->updatePAF(p3, KvbString(), KvbString(), KvbString(), -1, -1, KvbDate(),
                                      -1, KvbString(), 0, KvbString()));
        // Fixed, well-separated dates make p1 < p2 < p3 certain; PAFs added moments apart could
        // not guarantee a stable order by date.
        setPafDate(p1, 41000);
        setPafDate(p2, 42000);
        setPafDate(p3, 43000);
    }
    int p1 = -1, p2 = -1, p3 = -1;
};

// Instantiation goes by suite name, so the derived fixture needs its own line and does not inherit
// the one for NcoaTest.
INSTANTIATE_TEST_SUITE_P(Roads, NcoaQueries, ::testing::ValuesIn(kRoads), roadName);

// Each PAF appears once per pair of list-owner and broker snapshot: p1 has 2 x 3 = 6 rows. "Owner
// A" leaves 1 x 3 = 3 of them, "Broker Y" 2 x 1 = 2, both together 1. A side without snapshots
// still counts as one, so p2 and p3 appear once each.
TEST_P(NcoaQueries, FindPAFsRepeatsAPAFPerSnapshotPairAndFilters) {
    const KvbString none;
    const struct {
        const char* name;
        KvbString ncoaPaf, listName, owner, broker;
        bool ascending;
        // -1 means no filter; other negative values read as 0 and positive ones as 1.
        int active;
        std::vector<std::string> expected;
    } cases[] = {
        {"everything, newest first", "", "", "", "", false, -1, ids({{p3, 1}, {p2, 1}, {p1, 6}})},
        {"everything, oldest first", none, none, none, none, true, -1,
         ids({{p1, 6}, {p2, 1}, {p3, 1}})},
        {"NCOAPAF", "paf-1", "", "", "", false, -1, ids({{p1, 6}})},
        {"LISTNAME", "", "list-2", "", "", false, -1, ids({{p2, 1}})},
        {"list-owner BUSNAME", "", "", "Owner A", "", false, -1, ids({{p3, 1}, {p1, 3}})},
        {"broker BUSNAME", "", "", "", "Broker Y", false, -1, ids({{p1, 2}})},
        {"both BUSNAMEs", "", "", "Owner A", "Broker Y", true, -1, ids({{p1, 1}})},
        {"every text", "paf-1", "list-1", "Owner B", "Broker Z", true, -1, ids({{p1, 1}})},
        {"inactive", "", "", "", "", false, 0, ids({{p3, 1}})},
        {"ACTIVE -7 reads as 0", "", "", "", "", false, -7, ids({{p3, 1}})},
        {"ACTIVE 3 reads as 1", "", "", "", "", true, 3, ids({{p1, 6}, {p2, 1}})},
        {"no match", "paf-9", "", "", "", false, -1, {}},
    };
    for (const auto& c : cases) {
        ReposDataAccessCursor* cursor =
            ncoa()->findPAFs(c.ncoaPaf, c.listName, c.owner, c.broker, c.ascending, c.active);
        ASSERT_NE(cursor, nullptr) << c.name << ": " << backend()->getLastError().str();
        EXPECT_EQ(cursor->getNumCols(), 13) << c.name;
        EXPECT_EQ(column(namedRows(cursor), "PAF_ID"), c.expected) << c.name;
    }
}

// Here a PAF without a list-owner snapshot drops out: p2 never appears, and p1 appears twice, once
// for each of its two snapshots.
TEST_P(NcoaQueries, PAFsWithListOwnerPairEachPAFWithItsSnapshots) {
    int copy = -1;
    ASSERT_TRUE(ncoa()->copyPAF(p1, &copy));
    makeSnapshot(parties()[0], copy, "Owner C", 9);
    // The latest date puts the copy ahead of p3 and p1 in the expected lists.
    setPafDate(copy, 44000);
    const struct {
        const char* name;
        int pafId, loId;
        KvbString busName;
        int active;
        // Widens pafId from one PAF to all that share its HISTID. Asking for the copy with LO_ID 8
        // therefore finds p1, whose "Owner B" snapshot carries that id.
        bool sameHistory;
        std::vector<std::string> expected;
    } cases[] = {
        {"every pair", -1, -1, "", -1, false, ids({{copy, 1}, {p3, 1}, {p1, 2}})},
        {"one PAF", p1, -1, KvbString(), -1, false, ids({{p1, 2}})},
        {"a PAF without snapshot", p2, -1, "", -1, false, {}},
        {"LO_ID", -1, 7, "", -1, false, ids({{p3, 1}, {p1, 1}})},
        {"BUSNAME", -1, -1, "Owner B", -1, false, ids({{p1, 1}})},
        {"ACTIVE 0", -1, -1, "", 0, false, ids({{p3, 1}})},
        {"ACTIVE 5 reads as 1", -1, -1, "", 5, false, ids({{copy, 1}, {p1, 2}})},
        {"history of the source", p1, -1, "", -1, true, ids({{copy, 1}, {p1, 2}})},
        {"history of the copy", copy, -1, "", -1, true, ids({{copy, 1}, {p1, 2}})},
        {"history and LO_ID", copy, 8, "", -1, true, ids({{p1, 1}})},
        {"history of a PAF without snapshot", p2, -1, "", -1, true, {}},
    };
    for (const auto& c : cases) {
        ReposDataAccessCursor* cursor =
            ncoa()->getPAFsWithListOwner(c.pafId, c.loId, c.busName, c.active, c.sameHistory);
        ASSERT_NE(cursor, nullptr) << c.name << ": " << backend()->getLastError().str();
        // 13 PAF columns, then 24 of the snapshot: its key, 17 texts, COOPDB, SIGNDATE, CRDATE,
        // HISTID, PAF_ID and LO_ID.
        EXPECT_EQ(cursor->getNumCols(), 13 + 24) << c.name;
        CursorPtr owned(cursor);
        std::vector<std::string> got;
        while (cursor->next() == FETCH_ROW) {
            got.push_back(cursor->getString(0).str());
            // Read by position because both halves have a PAF_ID column. Within the snapshot half
            // it is at index 22, just before LO_ID.
            EXPECT_EQ(cursor->getString(0), cursor->getString(13 + 22))
                << c.name << ": the snapshot's PAF_ID";
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
    // Capturing starts after the successful queries, so the list below must hold exactly the two
    // refusals, one record each.
    KvlogCaptureScope capture;
    EXPECT_EQ(ncoa()->getPAFsWithListOwner(-1, -1, "", -1, true), nullptr)
        << "a history needs a PAF";
    EXPECT_EQ(ncoa()->getPAFsWithListOwner(999999, -1, "", -1, true), nullptr)
        << "and a PAF that is there";
    EXPECT_EQ(domainTexts(capture, KVLOG_ERROR),
              (std::vector<std::string>{msg(1161).str(), msg(1161).str()}));
}

}  // namespace
}  // namespace domaintest
