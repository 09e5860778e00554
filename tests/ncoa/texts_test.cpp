// Texts at the edges on every road: texts found again by equality that are
// too long, long free texts, long filters, and texts the storage refuses.
#include "ncoa_test_support.h"

namespace domaintest {
namespace {

TEST_P(NcoaTest, OverLongEqualityTextsAreRefused) {
    // This short text fills the other text parameters, so a refusal can only come from the one
    // over-long text of the case.
    const KvbString s("s");
    const KvbDate d(45000.0);
    using N = NCOARepositoryDataAccess;
    // A case names the call, the column and the table, then passes the long text in that column's
    // parameter alone. In addPAF the last two texts are LISTNAME and NCOAPAF, in that order. The
    // lambdas hold s and d by reference, so both must outlive the list.
    const std::vector<EqualityTextCase<N>> cases = {
        {"addPAF", "LISTNAME", "NCOAPA",
         [&](N* n, const KvbString& t) { return n->addPAF(s, s, s, 1, 1, d, 0, t, s, nullptr); }},
        {"addPAF", "NCOAPAF", "NCOAPA",
         [&](N* n, const KvbString& t) { return n->addPAF(s, s, s, 1, 1, d, 0, s, t, nullptr); }},
        {"updatePAF", "LISTNAME", "NCOAPA",
         [&](N* n, const KvbString& t) { return n->updatePAF(1, s, s, s, 1, 1, d, 0, t, 1, s); }},
        {"updatePAF", "NCOAPAF", "NCOAPA",
         [&](N* n, const KvbString& t) { return n->updatePAF(1, s, s, s, 1, 1, d, 0, s, 1, t); }},
        {"addPAFListOwner", "BUSNAME", "NCOAPO",
         [&](N* n, const KvbString& t) {
             return n->addPAFListOwner(t, s, s, s, s, s, s, s, s, s, s, s, s, s, s, 1, s, s, d, d,
                                       1, 1, nullptr);
         }},
        {"updatePAFListOwner", "BUSNAME", "NCOAPO",
         [&](N* n, const KvbString& t) {
             return n->updatePAFListOwner(1, t, s, s, s, s, s, s, s, s, s, s, s, s, s, s, 1, s, s,
                                          d, d, 1, 1);
         }},
        {"addPAFBroker", "BUSNAME", "NCOAPB",
         [&](N* n, const KvbString& t) {
             return n->addPAFBroker(t, s, s, s, s, s, s, s, s, s, s, s, 1, s, s, d, d, 1, 1,
                                    nullptr);
         }},
        {"updatePAFBroker", "BUSNAME", "NCOAPB",
         [&](N* n, const KvbString& t) {
             return n->updatePAFBroker(1, t, s, s, s, s, s, s, s, s, s, s, s, 1, s, s, d, d, 1, 1);
         }},
        {"addRun", "PAFNCOA", "NCOAED",
         [&](N* n, const KvbString& t) {
             // Key 4 is PAFNCOA, whose value is kept in a detail row, hence the table NCOAED. A
             // false from either call counts as the refusal.
             return n->setRunValue(4, KvbDatavar(t)) && n->addRun(0, 1, nullptr);
         }},
    };
    // Rows for the updates to find, were they let through.
    makePAF("x");
    makeSnapshot(parties()[0], 1, "o");
    makeSnapshot(parties()[2], 1, "b");
    expectOverLongRefused(ncoa(), cases);
    EXPECT_EQ(count("NCOAEX"), 0) << "the refused run left no header";
}

TEST_P(NcoaTest, LongFreeTextsAreKeptWhole) {
    // More than twice the limit, so a text cut at the limit, or at twice the limit, would differ
    // from what is read back.
    const KvbString longText = textOf(maxTextLength() * 2 + 7, 'L');
    const Party& owner = parties()[0];
    Party::Texts texts = textsFor(owner, "long");
    texts[1] = longText;  // ADDR
    int id = -1;
    ASSERT_TRUE(owner.add(ncoa(), texts, 0, KvbDate(), &id)) << backend()->getLastError().str();
    EXPECT_EQ(namedRows(owner.get(ncoa(), id)).at(0).at("ADDR"), longText.str());
    int key = -1;
    // The snapshot is made from the same texts and then copied, and the check reads the copy: the
    // long text has to survive both steps.
    ASSERT_TRUE(owner.addSnapshot(ncoa(), texts, 0, KvbDate(), KvbDate(), 1, id, &key));
    int copy = -1;
    ASSERT_TRUE(owner.copySnapshot(ncoa(), key, &copy)) << backend()->getLastError().str();
    EXPECT_EQ(namedRows(owner.getSnapshots(ncoa(), copy, -1, -1)).at(0).at("ADDR"), longText.str());

    int paf = -1;
    ASSERT_TRUE(
        ncoa()->addPAF(longText, KvbString(), KvbString(), 1, 1, KvbDate(), 0, "L", "P", &paf));
    int pafCopy = -1;
    ASSERT_TRUE(ncoa()->copyPAF(paf, &pafCopy)) << backend()->getLastError().str();
    // The original and its copy share the NCOAPAF "P", so two rows are expected. at(1) takes the
    // second and throws if the copy is missing.
    EXPECT_EQ(namedRows(ncoa()->findPAFs("P", "", "", "", true, -1)).at(1).at("CUSTM1"),
              longText.str());

    // Key 5 is a statistic that is not searched by equality, so unlike PAFNCOA it may exceed the
    // limit.
    ASSERT_TRUE(ncoa()->setRunValue(5, KvbDatavar(longText)));
    int run = -1;
    ASSERT_TRUE(ncoa()->addRun(0, paf, &run)) << backend()->getLastError().str();
    CursorPtr cursor(ncoa()->getRuns(KvbDate(), KvbDate(), KvbString(), run, -1, -1));
    ASSERT_NE(cursor, nullptr);
    ASSERT_EQ(cursor->next(), FETCH_ROW);
    EXPECT_EQ(cursor->getString(5), longText);
}

TEST_P(NcoaTest, OverLongFiltersMatchNothingAndWriteNothing) {
    // With a row in the table, an empty result comes from the filter and not from an empty table.
    makePAF("f");
    // One character over the limit, the shortest text that is too long.
    const KvbString longText = textOf(maxTextLength() + 1, 'F');
    const std::vector<std::string> trace = writeTrace("NCOAPA");
    // The initializer runs all five queries before the loop starts, so their cursors are open at
    // the same time.
    const struct {
        const char* name;
        ReposDataAccessCursor* cursor;
    } cases[] = {
        {"findPAFs NCOAPAF", ncoa()->findPAFs(longText, "", "", "", true, -1)},
        {"findPAFs owner", ncoa()->findPAFs("", "", longText, "", true, -1)},
        {"findPAFs broker", ncoa()->findPAFs("", "", "", longText, true, -1)},
        {"getPAFsWithListOwner", ncoa()->getPAFsWithListOwner(-1, -1, longText, -1, false)},
        {"getRuns", ncoa()->getRuns(KvbDate(), KvbDate(), longText, -1, -1, -1)},
    };
    for (const auto& c : cases) {
        // A long filter is no error: the call must give a cursor without rows, whereas null would
        // mean that the query failed.
        EXPECT_NE(c.cursor, nullptr) << c.name;
        EXPECT_TRUE(namedRows(c.cursor).empty()) << c.name;
    }
    EXPECT_EQ(writeTrace("NCOAPA"), trace) << "no big string was stored for a filter";
}

TEST_P(NcoaTest, TextsTheStorageRefusesLeaveNothingHalfWritten) {
    // The NUL text is built with its length of 3, because a plain literal would end after "a". The
    // second text has the form of a stored reference to a big string and is refused on every road.
    const struct {
        const char* name;
        KvbString text;
        bool keptOnSqlite;  // the SQLite roads keep NUL bytes
    } cases[] = {
        {"a NUL byte", KvbString(std::string("a\0b", 3)), true},
        {"a big-string reference", KvbString("_~_korvantaRef_1_~_"), false},
    };
    const Party& owner = parties()[0];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // PostgreSQL text cannot hold a NUL byte, so that case is kept on the SQLite roads alone.
        const bool kept = c.keptOnSqlite && !isPostgres();
        Party::Texts texts = textsFor(owner, "t");
        texts[1] = c.text;
        // Taken anew for each case, since a kept text from the case before has already changed the
        // table.
        const std::vector<std::string> owners = writeTrace("NCOALO");
        int id = -1;
        EXPECT_EQ(owner.add(ncoa(), texts, 0, KvbDate(), &id), kept);
        if (kept) {
            // The comparison covers the full length, so a text cut at the NUL byte would fail.
            EXPECT_EQ(namedRows(owner.get(ncoa(), id)).at(0).at("ADDR"), c.text.str());
        } else {
            EXPECT_EQ(writeTrace("NCOALO"), owners);
        }
        // In a run, the refusal comes with the detail row: the whole run goes.
        const std::vector<std::string> runs = writeTrace("NCOAED");
        const int before = count("NCOAEX");
        // Key 200 is stored under SEQ_ID 196, so when the refusal comes, the header and many
        // details have already been written and must be undone.
        ASSERT_TRUE(ncoa()->setRunValue(200, KvbDatavar(c.text)));
        EXPECT_EQ(ncoa()->addRun(0, 1, nullptr), kept);
        if (!kept) {
            EXPECT_EQ(count("NCOAEX"), before);
            EXPECT_EQ(writeTrace("NCOAED"), runs);
        }
        // Holds for both outcomes: a kept run has committed and a refused one has rolled back, so
        // the next case starts without an open transaction.
        EXPECT_FALSE(backend()->inTransaction());
    }
}

}  // namespace
}  // namespace domaintest
