// Master rows and snapshots of list owners, licensees and brokers on every
// road: where each argument lands, clamps, null against empty, updates of the
// given values, histories, filters, copies and deletes.
#include "ncoa_test_support.h"

namespace domaintest {
namespace {

// Returns the values of one column in row order, so that comparing with a list of keys checks the
// sorting too. at() makes an unknown column fail loudly.
std::vector<std::string> keysOf(const std::vector<Row>& rows, const std::string& column) {
    std::vector<std::string> out;
    for (const Row& r : rows) out.push_back(r.at(column));
    return out;
}

// Each text is its column name plus a suffix, so an argument that lands in a neighbouring column
// shows up at once: CITY must read "CITY-a".
TEST_P(NcoaTest, MasterRowsKeepEachArgumentInItsColumn) {
    for (const Party& p : parties()) {
        SCOPED_TRACE(p.name);
        const double before = today();
        int first = -1;
        ASSERT_TRUE(p.add(ncoa(), textsFor(p, "a"), 7, KvbDate(45123.25), &first))
            << backend()->getLastError().str();
        const double after = today();
        int second = -1;
        // The counterpart of the first row: a negative int, which a clamping party stores as 0 and
        // the others as -3, and a null date, which must come back as NULL.
        ASSERT_TRUE(p.add(ncoa(), textsFor(p, "b"), -3, KvbDate(), &second));
        EXPECT_NE(first, second);

        std::vector<Row> rows = namedRows(p.get(ncoa(), first));
        ASSERT_EQ(rows.size(), 1u);
        Row& r = rows[0];
        // For the broker, for example, 14 texts + 4 = 18 columns.
        EXPECT_EQ(r.size(), p.textColumns.size() + 4) << "key, texts, the int, SIGNDATE, MODDATE";
        EXPECT_EQ(r[p.masterKey], std::to_string(first));
        for (const std::string& c : p.textColumns) EXPECT_EQ(r[c], c + "-a") << c;
        EXPECT_EQ(r[p.intColumn], p.clamps ? "1" : "7");
        EXPECT_EQ(r["SIGNDATE"], "45123.25");
        // MODDATE is no argument of the add; it is stamped during the call and so must fall
        // between the two clock readings.
        EXPECT_GE(std::stod(r["MODDATE"]), before);
        EXPECT_LE(std::stod(r["MODDATE"]), after);

        rows = namedRows(p.get(ncoa(), second));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][p.intColumn], p.clamps ? "0" : "-3");
        EXPECT_EQ(rows[0]["SIGNDATE"], "<null>");

        // Counts just the two rows added so far, which is why the add with a null out parameter
        // comes last. Each party has its own master table, so rows of the party before do not
        // disturb the count.
        EXPECT_EQ(namedRows(p.get(ncoa(), -1)).size(), 2u) << "-1 lists every row";
        // Of the negative ids only -1 is special; -5 is looked up like any key and finds nothing.
        EXPECT_TRUE(namedRows(p.get(ncoa(), -5)).empty()) << "any other id filters";
        EXPECT_TRUE(p.add(ncoa(), textsFor(p, "c"), 0, KvbDate(), nullptr))
            << "the out parameter may be null";
    }
}

// Null and empty are different values and must stay so through both the master add and the
// snapshot add.
TEST_P(NcoaTest, NullTextsStoreNullAndEmptyTextsStoreEmpty) {
    for (const Party& p : parties()) {
        SCOPED_TRACE(p.name);
        // Entries start out null and the loop fills the odd ones with empty texts: index 0 null, 1
        // empty, 2 null and so on. Neighbouring columns thus always expect different results.
        Party::Texts texts(p.textColumns.size());
        for (std::size_t i = 1; i < texts.size(); i += 2) texts[i] = KvbString("");
        int id = -1;
        int key = -1;
        ASSERT_TRUE(p.add(ncoa(), texts, 0, KvbDate(), &id)) << backend()->getLastError().str();
        ASSERT_TRUE(p.addSnapshot(ncoa(), texts, 0, KvbDate(), KvbDate(), 1, id, &key));
        std::vector<Row> rows = namedRows(p.get(ncoa(), id));
        std::vector<Row> snapshots = namedRows(p.getSnapshots(ncoa(), key, -1, -1));
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_EQ(snapshots.size(), 1u);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const std::string& c = p.textColumns[i];
            const std::string expected = i % 2 == 0 ? "<null>" : "";
            EXPECT_EQ(rows[0][c], expected) << c;
            EXPECT_EQ(snapshots[0][c], expected) << c;
        }
        EXPECT_EQ(rows[0]["SIGNDATE"], "<null>");
        EXPECT_EQ(snapshots[0]["SIGNDATE"], "<null>");
    }
}

// Covers the rules of a partial update in turn: given values are written, the rest stays, an
// update with nothing given is refused, the int follows its clamp, and an id without a row is an
// error.
TEST_P(NcoaTest, UpdatesChangeOnlyTheGivenValues) {
    for (const Party& p : parties()) {
        SCOPED_TRACE(p.name);
        int id = -1;
        int other = -1;
        ASSERT_TRUE(p.add(ncoa(), textsFor(p, "a"), 0, KvbDate(45000.0), &id));
        // A second row that must come through unchanged; it would reveal an update that lost its
        // key condition.
        ASSERT_TRUE(p.add(ncoa(), textsFor(p, "o"), 0, KvbDate(45000.0), &other));
        const std::string master = table(p.masterTable).str();
        // Sets MODDATE far in the past on both rows. The updated row must then show a fresh time,
        // and the other row must still show 1.
        exec("UPDATE " + master + " SET MODDATE=1");
        const std::vector<Row> otherBefore = namedRows(p.get(ncoa(), other));

        // Only indexes 1 and 2 are filled, with a new text and an empty one. The empty text must
        // overwrite its column, while all the null entries keep theirs.
        Party::Texts texts = nullTexts(p);
        texts[1] = KvbString("new");
        texts[2] = KvbString("");
        const double before = today();
        ASSERT_TRUE(p.update(ncoa(), id, texts, -1, KvbDate(45500.5)))
            << backend()->getLastError().str();
        std::vector<Row> rows = namedRows(p.get(ncoa(), id));
        ASSERT_EQ(rows.size(), 1u);
        for (std::size_t i = 0; i < p.textColumns.size(); ++i) {
            const std::string& c = p.textColumns[i];
            EXPECT_EQ(rows[0][c], i == 1 ? "new" : i == 2 ? "" : c + "-a") << c;
        }
        EXPECT_EQ(rows[0][p.intColumn], "0") << "-1 leaves the int as it was";
        EXPECT_EQ(rows[0]["SIGNDATE"], "45500.5");
        EXPECT_GE(std::stod(rows[0]["MODDATE"]), before);
        EXPECT_EQ(namedRows(p.get(ncoa(), other)), otherBefore) << "only the keyed row changes";

        // The successful update stamped a fresh MODDATE, so it is set back to 1 to make a stray
        // write by the refused call visible.
        exec("UPDATE " + master + " SET MODDATE=1");
        EXPECT_FALSE(p.update(ncoa(), id, nullTexts(p), -1, KvbDate())) << "nothing given";
        EXPECT_EQ(namedRows(p.get(ncoa(), id))[0]["MODDATE"], "1") << "and nothing written";

        // The steps build on each other, so their order matters. -2 is stored as 0 or -2, then 9
        // as 1 or 9, and the final -1 must leave what the 9 stored.
        const struct {
            int given;
            std::string stored;
        } ints[] = {
            {-2, p.clamps ? "0" : "-2"}, {9, p.clamps ? "1" : "9"}, {-1, p.clamps ? "1" : "9"}};
        for (const auto& c : ints) {
            // The date is there to give each call something to write; without it the -1 step would
            // count as "nothing given" and be refused.
            EXPECT_TRUE(p.update(ncoa(), id, nullTexts(p), c.given, KvbDate(45600.0)));
            EXPECT_EQ(namedRows(p.get(ncoa(), id))[0][p.intColumn], c.stored) << c.given;
        }
        const std::vector<Row> kept = namedRows(p.get(ncoa(), -1));
        // texts still holds two values, so this refusal comes from the missing row and not from an
        // empty update. The message must name the id.
        EXPECT_FALSE(p.update(ncoa(), 987654, texts, -1, KvbDate())) << "an id without a row is refused";
        KvbString reason;
        ncoa()->getErrorMessage(reason);
        EXPECT_NE(reason.str().find("with id 987654 exists"), std::string::npos) << reason.str();
        EXPECT_EQ(namedRows(p.get(ncoa(), -1)), kept) << "and nothing written";
    }
}

// Here -1 is an ordinary type: it is stored as given and selects the one broker that has it,
// unlike the -1 of getBrokers, which lists every row. A type nobody has gives an empty cursor, not
// a null one.
TEST_P(NcoaTest, BrokersByTypeSelectOneType) {
    const Party& broker = parties()[2];
    // Two brokers share type 2, so a query that stopped at the first match would fail.
    for (int type : {2, 2, 5, -1})
        ASSERT_TRUE(broker.add(ncoa(), textsFor(broker, "t"), type, KvbDate(), nullptr));
    const struct {
        int type;
        std::size_t rows;
    } cases[] = {{2, 2}, {5, 1}, {-1, 1}, {9, 0}};
    for (const auto& c : cases) {
        ReposDataAccessCursor* cursor = ncoa()->getBrokersByType(c.type);
        ASSERT_NE(cursor, nullptr) << c.type << ": " << backend()->getLastError().str();
        EXPECT_EQ(cursor->getNumCols(), 18) << "every NCOABR column";
        const std::vector<Row> rows = namedRows(cursor);
        EXPECT_EQ(rows.size(), c.rows) << c.type;
        for (const Row& r : rows) EXPECT_EQ(r.at("BRTYPE"), std::to_string(c.type));
    }
}

// Both adds get identical arguments, so the differing HISTIDs show that a history comes from the
// call itself, not from matching values.
TEST_P(NcoaTest, SnapshotAddsKeepTheirArgumentsAndStartAHistoryEach) {
    for (const Party& p : parties()) {
        SCOPED_TRACE(p.name);
        const double before = today();
        int first = -1;
        int second = -1;
        // 12 and 34 differ so that swapping PAF id and master id would be noticed. CRDATE 44000.25
        // lies well outside the window of the call, which separates the parties that store it from
        // those that stamp the time.
        ASSERT_TRUE(p.addSnapshot(ncoa(), textsFor(p, "s"), 5, KvbDate(45010.5), KvbDate(44000.25),
                                  12, 34, &first))
            << backend()->getLastError().str();
        ASSERT_TRUE(p.addSnapshot(ncoa(), textsFor(p, "s"), 5, KvbDate(45010.5), KvbDate(44000.25),
                                  12, 34, &second));
        const double after = today();
        EXPECT_NE(first, second);

        const std::vector<Row> rows = namedRows(p.getSnapshots(ncoa(), -1, 12, -1));
        ASSERT_EQ(rows.size(), 2u);
        // The later add comes first: snapshots are listed by falling key.
        EXPECT_EQ(keysOf(rows, p.snapshotKey),
                  (std::vector<std::string>{std::to_string(second), std::to_string(first)}));
        EXPECT_NE(rows[0].at("HISTID"), rows[1].at("HISTID")) << "every add starts a history";
        for (const Row& r : rows) {
            // For the licensee, for example, 11 texts + 7 = 18: the key, the int, SIGNDATE,
            // CRDATE, HISTID, PAF_ID and the master id come on top of the texts.
            EXPECT_EQ(r.size(), p.textColumns.size() + 7)
                << "key, values, CRDATE, HISTID, PAF_ID, master id";
            for (const std::string& c : p.textColumns) EXPECT_EQ(r.at(c), c + "-s") << c;
            EXPECT_EQ(r.at(p.intColumn), p.clamps ? "1" : "5");
            EXPECT_EQ(r.at("SIGNDATE"), "45010.5");
            EXPECT_EQ(r.at("PAF_ID"), "12");
            EXPECT_EQ(r.at(p.masterKey), "34");
            // Only the list owner keeps the given CRDATE; for the other two the argument is
            // accepted but the time of the call is stored.
            if (p.addKeepsCrDate) {
                EXPECT_EQ(r.at("CRDATE"), "44000.25");
            } else {
                EXPECT_GE(std::stod(r.at("CRDATE")), before)
                    << "the time of the call, whatever was given";
                EXPECT_LE(std::stod(r.at("CRDATE")), after);
            }
        }
    }
}

// The three filters are joined with AND, and -1 switches one off. Key b with PAF 1 finds b, but
// adding the history of a leaves nothing, since b began its own.
TEST_P(NcoaTest, SnapshotFiltersCombineHighestKeyFirst) {
    for (const Party& p : parties()) {
        SCOPED_TRACE(p.name);
        const int a = makeSnapshot(p, 1, "A");
        const int b = makeSnapshot(p, 1, "B");
        const int c = makeSnapshot(p, 2, "C");
        int a2 = -1;
        // The copy takes over PAF 1 and the history of a but has the highest key, so it leads each
        // list it belongs to.
        ASSERT_TRUE(p.copySnapshot(ncoa(), a, &a2)) << backend()->getLastError().str();
        // A snapshot add does not hand back its history id, so it is read from the stored row.
        const std::string histA = namedRows(p.getSnapshots(ncoa(), a, -1, -1)).at(0).at("HISTID");
        const int h = std::stoi(histA);
        const auto s = [](int k) { return std::to_string(k); };
        const struct {
            int key, paf, hist;
            std::vector<std::string> keys;
        } cases[] = {
            {-1, -1, -1, {s(a2), s(c), s(b), s(a)}},
            {-1, 1, -1, {s(a2), s(b), s(a)}},
            {-1, -1, h, {s(a2), s(a)}},
            {-1, 1, h, {s(a2), s(a)}},
            {b, -1, -1, {s(b)}},
            {b, 1, -1, {s(b)}},
            {b, 1, h, {}},
            {a, 2, -1, {}},
            {-1, -5, -1, {}},
        };
        for (const auto& k : cases) {
            ReposDataAccessCursor* cursor = p.getSnapshots(ncoa(), k.key, k.paf, k.hist);
            // Even the combinations that match nothing must give a cursor; null would mean that
            // the query itself failed.
            ASSERT_NE(cursor, nullptr) << backend()->getLastError().str();
            EXPECT_EQ(keysOf(namedRows(cursor), p.snapshotKey), k.keys)
                << "key " << k.key << " paf " << k.paf << " hist " << k.hist;
        }
    }
}

// A snapshot may be moved to another PAF or master row and have its values changed, but no
// argument reaches HISTID, so it stays in the history it began.
TEST_P(NcoaTest, SnapshotUpdatesMoveAndChangeButKeepTheHistory) {
    for (const Party& p : parties()) {
        SCOPED_TRACE(p.name);
        const int key = makeSnapshot(p, 1, "Before");
        const Row before = namedRows(p.getSnapshots(ncoa(), key, -1, -1)).at(0);
        // PAF id and master id follow the same rule as the other ints: -1 leaves them, so this
        // call has nothing to write.
        EXPECT_FALSE(p.updateSnapshot(ncoa(), key, nullTexts(p), -1, KvbDate(), KvbDate(), -1, -1))
            << "nothing given";

        // A new PAF id alone is enough to count as something given. Comparing whole rows shows
        // that nothing else moved, and the query by PAF 1 shows that the old link is gone.
        ASSERT_TRUE(p.updateSnapshot(ncoa(), key, nullTexts(p), -1, KvbDate(), KvbDate(), 7, -1))
            << backend()->getLastError().str();
        Row after = namedRows(p.getSnapshots(ncoa(), key, -1, -1)).at(0);
        Row expected = before;
        expected["PAF_ID"] = "7";
        EXPECT_EQ(after, expected) << "only PAF_ID moves";
        EXPECT_TRUE(namedRows(p.getSnapshots(ncoa(), -1, 1, -1)).empty());

        Party::Texts texts = nullTexts(p);
        texts[0] = KvbString("Renamed");
        // Gives CRDATE explicitly, which an update stores for each party, even those whose adds
        // ignore it. The int follows the clamp rule: 9 becomes 1 for the list owner and stays 9
        // for the others.
        ASSERT_TRUE(
            p.updateSnapshot(ncoa(), key, texts, 9, KvbDate(45700.5), KvbDate(43000.5), -1, 55));
        after = namedRows(p.getSnapshots(ncoa(), key, -1, -1)).at(0);
        // Builds on the expectation of the first update, so PAF_ID must still be 7 although this
        // call passes -1 for it.
        expected[p.textColumns[0]] = "Renamed";
        expected[p.intColumn] = p.clamps ? "1" : "9";
        expected["SIGNDATE"] = "45700.5";
        expected["CRDATE"] = "43000.5";
        expected[p.masterKey] = "55";
        EXPECT_EQ(after, expected);
        EXPECT_EQ(after.at("HISTID"), before.at("HISTID"));
    }
}

// A copy is a new row with its own key in the history of its source; whether CRDATE is carried
// over depends on the party.
TEST_P(NcoaTest, SnapshotCopiesJoinTheSourceHistory) {
    for (const Party& p : parties()) {
        SCOPED_TRACE(p.name);
        Party::Texts texts = textsFor(p, "src");
        // One null and one empty text, so the copy has to preserve the difference between them.
        texts[2] = KvbString();
        texts[3] = KvbString("");
        int source = -1;
        ASSERT_TRUE(p.addSnapshot(ncoa(), texts, 1, KvbDate(), KvbDate(44000.5), 21, 31, &source));
        // A NULL int, as another writer may leave one, stays NULL in a copy.
        exec("UPDATE " + table(p.snapshotTable).str() + " SET " + p.intColumn + "=NULL");
        const Row original = namedRows(p.getSnapshots(ncoa(), source, -1, -1)).at(0);

        const double before = today();
        int copy = -1;
        ASSERT_TRUE(p.copySnapshot(ncoa(), source, &copy)) << backend()->getLastError().str();
        const double after = today();
        int copyOfCopy = -1;
        ASSERT_TRUE(p.copySnapshot(ncoa(), copy, &copyOfCopy));
        EXPECT_NE(copy, source);

        Row made = namedRows(p.getSnapshots(ncoa(), copy, -1, -1)).at(0);
        // Starts from the complete source row and changes the key, so columns not mentioned here
        // are compared as well. For a party that stamps the copy, CRDATE is checked against the
        // time window first and then taken from the copy, since its exact value cannot be
        // predicted.
        Row expected = original;
        expected[p.snapshotKey] = std::to_string(copy);
        if (!p.copyKeepsCrDate) {
            EXPECT_GE(std::stod(made.at("CRDATE")), before);
            EXPECT_LE(std::stod(made.at("CRDATE")), after);
            expected["CRDATE"] = made.at("CRDATE");
        }
        EXPECT_EQ(made, expected) << "every value, NULLs too, HISTID, PAF_ID and the master id";
        // Row equality alone would also hold if source and copy had both lost the NULL, so the
        // special values are checked by themselves.
        EXPECT_EQ(made.at(p.intColumn), "<null>");
        EXPECT_EQ(made.at(p.textColumns[2]), "<null>");
        EXPECT_EQ(made.at(p.textColumns[3]), "");

        // The copy of the copy belongs here too: it takes the history id its source already
        // shares, so the chain stays one history of three.
        const int hist = std::stoi(original.at("HISTID"));
        EXPECT_EQ(keysOf(namedRows(p.getSnapshots(ncoa(), -1, -1, hist)), p.snapshotKey),
                  (std::vector<std::string>{std::to_string(copyOfCopy), std::to_string(copy),
                                            std::to_string(source)}))
            << "the newest copy first";

        // Both the trace and the log capture start after the successful copies, so whatever they
        // pick up belongs to the failing call.
        const std::vector<std::string> trace = writeTrace(p.snapshotTable);
        KvlogCaptureScope capture;
        int out = 77;
        EXPECT_FALSE(p.copySnapshot(ncoa(), 999999, &out));
        EXPECT_EQ(out, 77);
        EXPECT_EQ(writeTrace(p.snapshotTable), trace)
            << "a missing source writes nothing, draws no id";
        const std::vector<std::string> refused = domainTexts(capture, KVLOG_ERROR);
        ASSERT_EQ(refused.size(), 1u) << "the failed copy is one record";
        EXPECT_NE(refused[0].find("999999"), std::string::npos) << refused[0];
    }
}

// Deletes do not cascade: removing a master row or a PAF leaves the snapshots that refer to them.
TEST_P(NcoaTest, DeletesRemoveOneRowAndLeaveSnapshots) {
    for (const Party& p : parties()) {
        SCOPED_TRACE(p.name);
        int master = -1;
        ASSERT_TRUE(p.add(ncoa(), textsFor(p, "m"), 0, KvbDate(), &master));
        const int pafId = makePAF("d");
        // Both snapshots hang on the same PAF and the same master row, so only a delete by
        // snapshot key can tell them apart.
        const int kept = makeSnapshot(p, pafId, "Kept", master);
        const int gone = makeSnapshot(p, pafId, "Gone", master);

        EXPECT_TRUE(p.remove(ncoa(), master));
        EXPECT_TRUE(namedRows(p.get(ncoa(), master)).empty());
        EXPECT_TRUE(p.removeSnapshot(ncoa(), gone));
        EXPECT_TRUE(ncoa()->deletePAF(pafId));
        const std::vector<Row> left = namedRows(p.getSnapshots(ncoa(), -1, pafId, -1));
        EXPECT_EQ(keysOf(left, p.snapshotKey), std::vector<std::string>{std::to_string(kept)})
            << "the master row and the PAF go alone";
        // Deleting an id without a row succeeds, unlike updating or copying one. -1 is no wildcard
        // here either: the snapshot count below would drop to 0 if it removed every row.
        for (int missing : {-1, 0, 999999}) {
            EXPECT_TRUE(p.remove(ncoa(), missing));
            EXPECT_TRUE(p.removeSnapshot(ncoa(), missing));
            EXPECT_TRUE(ncoa()->deletePAF(missing));
        }
        // Exactly one row is left in this party's own snapshot table, the kept one, although its
        // PAF and master row are gone.
        EXPECT_EQ(namedRows(p.getSnapshots(ncoa(), -1, -1, -1)).size(), 1u);
    }
}

}  // namespace
}  // namespace domaintest
