// Loading frequency, pattern and match-code distributions on every road, and
// the bulk calls, their order and levels on the fake backend.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "admin/repositoryimpl.h"
#include "dist_test_support.h"

namespace domaintest {
namespace {

// Drives the distribution loads of a profile object through begin, add and end, and checks which
// rows reach the database and how deep the transaction is afterwards. The parameterized tests run
// on each entry of kRoads against a real repository, with injected failures where a load must roll
// back. A second fixture reads the PostgreSQL planner's row estimate after loads of chosen sizes.
// The last tests put ProfileRDAImpl over a recording fake and compare the exact order of backend
// calls. Shared frequency, pattern and match-code loads hold a transaction level from begin to
// end; per-field frequency loads create a table of their own and hold none.
class LoadTest : public ProfileDistTest {};

// Walks the three loads that hold a level through a full cycle on one object. Each end must give
// its level back, because the next begin would otherwise meet a level still held.
TEST_P(LoadTest, SharedPatternAndMatchCodeLoadsRoundTrip) {
    EXPECT_EQ(backend()->isBulkLoadAvailable(), isPostgres()) << "PostgreSQL loads in bulk, SQLite row by row";
    ASSERT_TRUE(prof()->beginFrequencyDistribution(7, true, 0));
    EXPECT_TRUE(backend()->inTransaction()) << "the shared load holds a level";
    ASSERT_TRUE(prof()->addFrequencyValue(7, "alpha", "MC-A", 3));
    ASSERT_TRUE(prof()->addFrequencyValue(7, KvbString(), KvbString(), 1)) << "null texts go in as ''";
    ASSERT_TRUE(prof()->endFrequencyDistribution(12345)) << "the argument is not used";
    EXPECT_FALSE(backend()->inTransaction());
    EXPECT_EQ(rows("SELECT FLD_ID, FR_VAL, FR_MC, FR_CNT FROM " + table("FRQDST").str() + " ORDER BY FR_CNT"),
              (std::vector<std::string>{"7|||1", "7|alpha|MC-A|3"}));

    // The batch size is negative here and 0 in the load above. Neither is an error: the
    // fake-backed test further down shows such sizes replaced by 100.
    ASSERT_TRUE(prof()->beginPatternDistribution(-5));
    ASSERT_TRUE(prof()->addPatternValue(7, "AAA", 2));
    ASSERT_TRUE(prof()->addPatternValue(8, "999", 4));
    ASSERT_TRUE(prof()->endPatternDistribution(0));
    // Two fields were loaded, so this also checks that the query filters by field: the row of
    // field 7 must not appear.
    EXPECT_EQ(all(prof()->getPatternDistribution(8)), (std::vector<std::string>{"8|999|4"}));

    // Batches of two with five rows make two full batches and leave one row over, which only the
    // end can write. An end that forgot it would lose v4.
    ASSERT_TRUE(prof()->beginMatchCodeDistribution(2));
    // The loop index goes into both the frequency value and the count, so sorting by MC_COUNT
    // gives a fixed order. For i = 3 the arguments (7, "v3", "MC", 3, 4) are read back below as
    // 7|MC|3|4|v3: the match code comes before the count, and the frequency value last.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(prof()->addMatchCodeValue(7, "v" + std::to_string(i), "MC", i, 4));
    ASSERT_TRUE(prof()->endMatchCodeDistribution(0));
    EXPECT_EQ(rows("SELECT FLD_ID, MC_VALUE, MC_COUNT, MC_ID, FR_VAL FROM " + table("MCDIST").str() +
                   " ORDER BY MC_COUNT"),
              (std::vector<std::string>{"7|MC|0|4|v0", "7|MC|1|4|v1", "7|MC|2|4|v2", "7|MC|3|4|v3", "7|MC|4|4|v4"}))
        << "full batches and the rest at the end";

    ASSERT_TRUE(prof()->deleteMatchCodeDistribution(7));
    EXPECT_EQ(count("MCDIST"), 0);
    expectTransactionsCommit();
}

// A per-field load owns the table whose name ends in the field number, so a second begin for field
// 17 collides with the table the first one created.
TEST_P(LoadTest, PerFieldTableHasItsColumnsAndIsCreatedOnce) {
    ASSERT_TRUE(prof()->beginFrequencyDistribution(17, false, 50));
    EXPECT_FALSE(backend()->inTransaction()) << "a per-field load holds no level";
    ASSERT_TRUE(prof()->addFrequencyValue(17, "x", "MX", 9));
    ASSERT_TRUE(prof()->addFrequencyValue(17, "y", "MY", 2));
    ASSERT_TRUE(prof()->endFrequencyDistribution(17));

    std::vector<ColumnInfo> columns;
    ASSERT_EQ(backend()->getTableColumns("FRQDST17", &columns), 3);
    std::vector<std::string> names;
    // Names are compared in upper case because the databases may report them in different case;
    // PostgreSQL folds unquoted names to lower case.
    for (const ColumnInfo& c : columns) names.push_back(KvbString(c.name).upper().str());
    EXPECT_EQ(names, (std::vector<std::string>{"FR_VALUE", "FR_COUNT", "FR_MCVAL"}));
    EXPECT_EQ(rows("SELECT FR_VALUE, FR_COUNT, FR_MCVAL FROM " + backend()->getTableName("FRQDST", true, 17).str() +
                   " ORDER BY FR_COUNT"),
              (std::vector<std::string>{"y|2|MY", "x|9|MX"}))
        << "the count goes to FR_COUNT and the match code to FR_MCVAL in both modes";
    CursorPtr indexes(backend()->getTableIndexes(backend()->getTableName("FRQDST", false, 17)));
    EXPECT_EQ(cursorRows(indexes.get()).empty(), isPostgres()) << "indexes only after a row-by-row load";

    // The capture starts after the successful load, so the single error record counted below
    // belongs to the failed begin. The count is taken before the refused add, which is therefore
    // not part of it.
    KvlogCaptureScope capture;
    EXPECT_FALSE(prof()->beginFrequencyDistribution(17, false, 0)) << "the table exists";
    EXPECT_FALSE(impl(prof())->usesSharedFrequencyTable()) << "the form is stored before the create fails";
    EXPECT_EQ(errorRecords(capture).size(), 1u);
    EXPECT_FALSE(prof()->addFrequencyValue(17, "z", "", 1)) << "no load is open";
    // The shared table must stay empty: the rows of field 17 went to its own table, and the
    // refused add must not fall back to the shared one.
    EXPECT_EQ(count("FRQDST"), 0);
}

// The limit counts bytes, while the cut must not split a UTF-8 character. With the two-byte
// character starting at byte limit, its second byte would be limit + 1, so it is dropped whole and
// limit - 1 bytes are stored. Starting one byte earlier it ends exactly at the limit and stays;
// only the "z" after it goes.
TEST_P(LoadTest, FrequencyValuesAreCutAtWholeCharactersWithinTheLimit) {
    const int limit = maxTextLength();
    const std::string e = "\xC3\xA9";  // two bytes
    struct Case {
        const char* what;
        std::string value;
        std::string stored;
    } cases[] = {
        {"exactly the limit", std::string(limit, 'a'), std::string(limit, 'a')},
        {"past the limit", std::string(limit + 40, 'b'), std::string(limit, 'b')},
        {"a character across the limit", std::string(limit - 1, 'c') + e + "z", std::string(limit - 1, 'c')},
        {"a character ending at the limit", std::string(limit - 2, 'd') + e + "z", std::string(limit - 2, 'd') + e},
    };
    ASSERT_TRUE(prof()->beginFrequencyDistribution(3, true, 0));
    int n = 0;
    // The count doubles as the case's position, 1 to 4, so ordering by FR_CNT below returns the
    // stored texts in the order of cases.
    for (const Case& c : cases) ASSERT_TRUE(prof()->addFrequencyValue(3, KvbString(c.value), "M", ++n)) << c.what;
    ASSERT_TRUE(prof()->endFrequencyDistribution(3));
    const std::vector<std::string> stored =
        column(backend()->paramSelect(KvbString("SELECT FR_VAL FROM " + table("FRQDST").str() + " ORDER BY FR_CNT"), 0),
               0);
    // This has to stop the test on a mismatch, since the loop below indexes cases by the position
    // in stored.
    ASSERT_EQ(stored.size(), std::size(cases));
    for (std::size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(stored[i], cases[i].stored) << cases[i].what;
}

// A failed row ends its load: the rows since the begin go, the statement is
// released, and the backend's next transaction starts at the outermost level.
TEST_P(LoadTest, AFailedRowRollsTheSharedPatternAndMatchCodeLoadsBack) {
    // One kind of load reduced to three callables, so that the same failure sequence runs for
    // each. The begin lambdas use a batch size of 1, which makes an add reach the backend straight
    // away and lets an armed row failure hit the very next add.
    struct Kind {
        const char* name;
        const char* table;
        std::function<bool(ProfileRepositoryDataAccess*)> begin;
        std::function<bool(ProfileRepositoryDataAccess*, int)> add;
        std::function<bool(ProfileRepositoryDataAccess*)> end;
    } kinds[] = {
        {"frequency", "FRQDST", [](auto* p) { return p->beginFrequencyDistribution(5, true, 1); },
         [](auto* p, int i) { return p->addFrequencyValue(5, "f" + std::to_string(i), "", i); },
         [](auto* p) { return p->endFrequencyDistribution(5); }},
        {"pattern", "PATDST", [](auto* p) { return p->beginPatternDistribution(1); },
         [](auto* p, int i) { return p->addPatternValue(5, "p" + std::to_string(i), i); },
         [](auto* p) { return p->endPatternDistribution(5); }},
        {"match code", "MCDIST", [](auto* p) { return p->beginMatchCodeDistribution(1); },
         [](auto* p, int i) { return p->addMatchCodeValue(5, "f", "m" + std::to_string(i), i, 1); },
         [](auto* p) { return p->endMatchCodeDistribution(5); }},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        // faulty() builds its object once per test, so the three kinds run one after another on
        // the same object. State left behind by one kind's failure would show up in the next one's
        // begin.
        ASSERT_TRUE(k.begin(faulty()));
        ASSERT_TRUE(k.add(faulty(), 1));
        ASSERT_TRUE(k.add(faulty(), 2)) << "batches of one row are written at once";
        // Armed only after two rows have been written, so the rollback has something to remove.
        // Failing on the first row would leave the table empty even without a rollback.
        fault().failCall(rowWrite());
        EXPECT_FALSE(k.add(faulty(), 3));
        EXPECT_FALSE(k.add(faulty(), 4)) << "the load has ended";
        // An end that answered true here would tell the caller that rows were kept which the
        // failed add already rolled back.
        EXPECT_FALSE(k.end(faulty()));
        EXPECT_EQ(count(k.table), 0) << "none of the load's rows is left";
        expectTransactionsCommit();
        ASSERT_TRUE(k.begin(faulty())) << "a fresh load";
        ASSERT_TRUE(k.add(faulty(), 9));
        ASSERT_TRUE(k.end(faulty()));
        // Exactly one row, the one added after the failure: rows 1 and 2 of the failed load must
        // not return with the later commit.
        EXPECT_EQ(count(k.table), 1);
    }
}

// A level-holding load begins its transaction before it opens its writer, so a failed open has to
// give that level back. The per-field form has none to give back, and must not end one it never
// began.
TEST_P(LoadTest, AFailedOpenKeepsTheDepth) {
    for (bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "shared" : "per-field");
        fault().failCall(loadOpen());
        EXPECT_FALSE(faulty()->beginFrequencyDistribution(shared ? 1 : 2, shared, 0));
        EXPECT_FALSE(backend()->inTransaction());
    }
    fault().failCall(loadOpen());
    EXPECT_FALSE(faulty()->beginPatternDistribution(0));
    // Here the level itself cannot be begun. The begin must report failure without ending a
    // transaction, which would upset the depth.
    fault().failCall(FaultOp::BeginTransaction);
    EXPECT_FALSE(faulty()->beginMatchCodeDistribution(0));
    expectTransactionsCommit();
}

TEST_P(LoadTest, CountsBeyondThirtyTwoBits) {
    // Above 2147483647, the largest signed 32-bit value, so it shows whether the count is narrowed
    // on its way to the database.
    const std::int64_t big = 3000000000LL;
    ASSERT_TRUE(prof()->beginFrequencyDistribution(4, true, 0));
    ASSERT_TRUE(prof()->addFrequencyValue(4, "small", "", 1));
    // With the default batch size the row may wait in the loader, so the database's refusal can
    // surface at the add or only at the end. The two results are combined, and the PostgreSQL
    // branch accepts a failure at either point.
    const bool added = prof()->addFrequencyValue(4, "big", "", big);
    const bool ended = added && prof()->endFrequencyDistribution(4);
    if (!isPostgres()) {
        ASSERT_TRUE(ended);
        CursorPtr cursor(backend()->paramSelect(
            KvbString("SELECT FR_CNT FROM " + table("FRQDST").str() + " WHERE FR_VAL = 'big'"), 0));
        ASSERT_NE(cursor, nullptr);
        ASSERT_EQ(cursor->next(), FETCH_ROW);
        EXPECT_EQ(cursor->getValue(0).asInt64(), big) << "stored whole";
    } else {
        EXPECT_FALSE(ended) << "an INTEGER column cannot hold it";
        // The valid "small" row has to go too, because the load is kept or dropped as a whole.
        EXPECT_EQ(count("FRQDST"), 0) << "the load is rolled back, not truncated";
    }
    expectTransactionsCommit();
}

TEST_P(LoadTest, UnfinishedLoadsAreEndedByReleaseAndByAFreshBegin) {
    // Released mid-load: a load, and a rule log batch (one at a time: each
    // holds a level).
    for (const bool batch : {false, true}) {
        // The object goes out of scope at the end of each pass with its load still open, and that
        // release is what has to undo the row. The pattern load's batch size of 1 means its row
        // has already been written, so dropping a buffer would not be enough.
        ProfPtr other(repo()->createProfileDataAccess());
        if (batch) {
            ASSERT_TRUE(other->beginBusinessRuleLog());
            ASSERT_TRUE(other->addBusinessRuleLogEntry(1, 1, 1, 0, 0, "lost"));
        } else {
            ASSERT_TRUE(other->beginPatternDistribution(1));
            ASSERT_TRUE(other->addPatternValue(1, "lost", 1));
        }
    }
    EXPECT_EQ(count("PATDST"), 0);
    EXPECT_EQ(count("PBRLOG"), 0);
    expectTransactionsCommit();

    // Begun again over an unfinished load: a warning, which a logger shows
    // at level 4.
    repostest::ConfigScope config(true);
    config.set("LOG/LEVEL/KV.Repos.ReposAdmin.BaseRDA", KvbString("4"));
    // The new level takes effect only after the reload. Without it the warning counted below might
    // not be recorded.
    kvlogReloadLevels();
    KvlogCaptureScope capture;
    ASSERT_TRUE(prof()->beginMatchCodeDistribution(1));
    // With a batch size of 1 this row is already written when the second begin arrives, so that
    // begin has to roll the first load back, not just forget it.
    ASSERT_TRUE(prof()->addMatchCodeValue(1, "f", "lost", 1, 1));
    ASSERT_TRUE(prof()->beginMatchCodeDistribution(1));
    ASSERT_TRUE(prof()->addMatchCodeValue(1, "f", "kept", 2, 1));
    ASSERT_TRUE(prof()->endMatchCodeDistribution(0));
    EXPECT_EQ(rows("SELECT MC_VALUE FROM " + table("MCDIST").str()), (std::vector<std::string>{"kept"}));
    int warnings = 0;
    // Other sources may log under the same logger name, so only warnings from prof_rdaimpl are
    // counted. The result must be 1: one begin found a load open, the other did not.
    for (const KvlogRecord& r : capture.sink().records("KV.Repos.ReposAdmin.BaseRDA"))
        if (r.level == KVLOG_WARNING && r.sourceFile == "prof_rdaimpl") ++warnings;
    EXPECT_EQ(warnings, 1);
    expectTransactionsCommit();
}

TEST_P(LoadTest, DroppingPerFieldTables) {
    ASSERT_TRUE(prof()->beginFrequencyDistribution(21, false, 0));
    ASSERT_TRUE(prof()->addFrequencyValue(21, "x", "", 1));
    ASSERT_TRUE(prof()->endFrequencyDistribution(21));
    auto* object = impl(prof());
    // The missing table comes first in the list, so a drop that stopped there would leave the
    // table of field 21 in place and fail the next check.
    EXPECT_TRUE(object->dropFieldFrequencyTables({999, 21})) << "a missing table is passed over";
    std::vector<ColumnInfo> columns;
    EXPECT_EQ(backend()->getTableColumns("FRQDST21", &columns), 0) << "dropped";
    // A begin for an existing per-field table fails, so success here also proves that the drop
    // removed the table. The load is then ended without rows, which must succeed as well.
    ASSERT_TRUE(prof()->beginFrequencyDistribution(21, false, 0)) << "and can be loaded again";
    ASSERT_TRUE(prof()->endFrequencyDistribution(21));
}

// Two loads open at once over one connection, on two objects or of two
// kinds on one: every end that answers true keeps that load's rows, read
// through another connection, whatever the other load does before or after
// that end (ends, fails, is released open). A load begun while another holds its
// level is refused (1743, one record) and writes nothing, not even the table
// of a per-field load; a load that holds no level goes on beside one begun
// after it, its calls waiting (1742) while that one's level is open. Batches
// of two rows leave a row pending in a server's loader when the other begins.
TEST_P(LoadTest, EachLoadKeepsItsOwnRows) {
    using Profile = ProfileRepositoryDataAccess;
    // Describes a kind of load well enough to run it and to find its rows afterwards. holdsLevel
    // decides what is expected of a load begun beside it.
    struct Kind {
        const char* name;
        bool holdsLevel;
        bool frequency;  // one object has one frequency load at a time
        // Only the frequency kinds use the field here. The others take it with each row, so their
        // begin ignores the argument.
        std::function<bool(Profile*, int field)> begin;
        std::function<bool(Profile*, int field, const std::string& value)> add;
        std::function<bool(Profile*)> end;
        // Where its rows of a field are: the table, the column, and the column
        // that holds the field (null: the table is the field's own).
        const char* tableKey;
        const char* column;
        const char* fieldColumn;
        FaultOp rowWrite;
    };
    // The rule log's add lambda captures this counter by reference and raises it for each entry,
    // so entries get distinct numbers across the whole run. It has to be declared before kinds and
    // outlive it.
    int logId = 0;
    const Kind kinds[] = {
        {"shared frequency", true, true, [](Profile* p, int f) { return p->beginFrequencyDistribution(f, true, 2); },
         [](Profile* p, int f, const std::string& v) { return p->addFrequencyValue(f, v, "m", 1); },
         [](Profile* p) { return p->endFrequencyDistribution(0); }, "FRQDST", "FR_VAL", "FLD_ID",
         rowWrite()},
        {"per-field frequency", false, true,
         [](Profile* p, int f) { return p->beginFrequencyDistribution(f, false, 2); },
         [](Profile* p, int f, const std::string& v) { return p->addFrequencyValue(f, v, "m", 1); },
         [](Profile* p) { return p->endFrequencyDistribution(0); }, "FRQDST", "FR_VALUE", nullptr, rowWrite()},
        {"pattern", true, false, [](Profile* p, int) { return p->beginPatternDistribution(2); },
         [](Profile* p, int f, const std::string& v) { return p->addPatternValue(f, v, 1); },
         [](Profile* p) { return p->endPatternDistribution(0); }, "PATDST", "PA_VALUE", "FLD_ID",
         rowWrite()},
        {"match code", true, false, [](Profile* p, int) { return p->beginMatchCodeDistribution(2); },
         [](Profile* p, int f, const std::string& v) { return p->addMatchCodeValue(f, "f", v, 1, 1); },
         [](Profile* p) { return p->endMatchCodeDistribution(0); }, "MCDIST", "MC_VALUE", "FLD_ID",
         rowWrite()},
        {"rule log batch", true, false, [](Profile* p, int) { return p->beginBusinessRuleLog(); },
         [&](Profile* p, int f, const std::string& v) { return p->addBusinessRuleLogEntry(f, 1, 1, ++logId, 0, v); },
         [](Profile* p) { return p->endBusinessRuleLog(); }, "PBRLOG", "LOG_DATA", "TBL_ID",
         FaultOp::StatementExecute},
    };
    // Fail arms a backend fault and then adds a row; Release destroys the object while its load is
    // open.
    enum class Step { Add, End, Fail, Release };
    struct Ending {
        const char* name;
        std::vector<std::pair<Step, int>> steps;  // on the first (0) or second (1) load
        // Releasing an object ends the loads it holds, so with both loads on one object these
        // endings could not leave the other load running.
        bool releases;                            // for loads on two objects only
    };
    const Ending endings[] = {
        {"the first ends first", {{Step::Add, 0}, {Step::Add, 1}, {Step::End, 0}, {Step::End, 1}}, false},
        {"the second ends first", {{Step::Add, 0}, {Step::Add, 1}, {Step::End, 1}, {Step::End, 0}}, false},
        {"the first fails", {{Step::Add, 1}, {Step::Fail, 0}, {Step::Add, 1}, {Step::End, 1}}, false},
        {"the second fails", {{Step::Add, 0}, {Step::Fail, 1}, {Step::Add, 0}, {Step::End, 0}}, false},
        {"the second ends, then the first fails",
         {{Step::Add, 0}, {Step::Add, 1}, {Step::End, 1}, {Step::Fail, 0}}, false},
        {"the first ends, then the second fails",
         {{Step::Add, 0}, {Step::Add, 1}, {Step::End, 0}, {Step::Fail, 1}}, false},
        {"the first is released open", {{Step::Add, 1}, {Step::Release, 0}, {Step::End, 1}}, true},
        {"the second is released open", {{Step::Add, 0}, {Step::Release, 1}, {Step::End, 0}}, true},
        {"the second ends, then the first is released open",
         {{Step::Add, 0}, {Step::Add, 1}, {Step::End, 1}, {Step::Release, 0}}, true},
    };
    // A second repository brings its own connection. It sees only committed rows, whereas reading
    // through backend() would also show rows of a transaction still open.
    repostest::RepoPtr other(openAnother());
    ASSERT_NE(other, nullptr);
    ReposDataAccess* elsewhere = dynamic_cast<RepositoryImpl*>(other.get())->getBackend();
    // The load's rows another connection sees; "(no table)" for a per-field
    // table that does not exist.
    auto seen = [&](const Kind& k, int field) {
        // The query binds this only for tables shared between fields. A per-field table already
        // has the field in its name, so it is read with zero parameters.
        const KvbDatavar value(field);
        std::string sql = "SELECT " + std::string(k.column) + " FROM ";
        if (k.fieldColumn == nullptr) sql += backend()->getTableName(k.tableKey, true, field).str();
        else sql += table(k.tableKey).str() + " WHERE " + k.fieldColumn + "=?";
        CursorPtr cursor(elsewhere->paramSelect(KvbString(sql), k.fieldColumn != nullptr ? 1 : 0, &value));
        if (!cursor) return std::vector<std::string>{"(no table)"};
        std::vector<std::string> out = cursorRows(cursor.get());
        // Sorted so that the comparison does not depend on the order in which the database returns
        // the rows; the expected values are sorted the same way.
        std::sort(out.begin(), out.end());
        return out;
    };
    fault();  // the objects below work over it
    int field = 1000;
    for (const bool oneObject : {false, true}) {
        for (const Kind& first : kinds) {
            for (const Kind& second : kinds) {
                // One object is not asked to hold two loads of the same kind, nor two frequency
                // loads. Of the 25 ordered pairs this leaves 18, run with the six endings that
                // release nothing: 108 cases beside the 225 on two objects.
                if (oneObject && (&first == &second || (first.frequency && second.frequency))) continue;
                for (const Ending& ending : endings) {
                    if (oneObject && ending.releases) continue;
                    SCOPED_TRACE(std::string(oneObject ? "one object: " : "two objects: ") + first.name + ", then " +
                                 second.name + "; " + ending.name);
                    // Tracks what the test may expect of a load. If open, ended and gone are still
                    // false at the end, its begin was refused.
                    struct Load {
                        const Kind* kind = nullptr;
                        int field = 0;
                        Profile* object = nullptr;
                        std::vector<std::string> added;
                        bool open = false;
                        bool ended = false;  // its end answered true
                        bool gone = false;   // failed or released
                    } loads[2];
                    // Committed rows stay in the shared tables from one case to the next, so each
                    // case takes two unused field numbers: 1002 and 1003 first, then 1004 and
                    // 1005.
                    field += 2;
                    ProfPtr objects[2] = {ProfPtr(repo()->createProfileDataAccess()), ProfPtr(nullptr)};
                    if (!oneObject) objects[1].reset(repo()->createProfileDataAccess());
                    for (int i : {0, 1}) {
                        loads[i].kind = i == 0 ? &first : &second;
                        loads[i].field = field + i;
                        // With one object both loads point to objects[0], and objects[1] stays
                        // empty.
                        loads[i].object = objects[oneObject ? 0 : i].get();
                    }
                    // The number of the object's reason, "[1742]" for one.
                    auto reasonCode = [](Profile* p) {
                        KvbString why("");
                        p->getErrorMessage(why);
                        return why.str().substr(0, 6);
                    };
                    const std::string waits = msg(1742).str().substr(0, 6);
                    // A refusal of a row or an end may only be the wait for the other's level.
                    auto add = [&](Load& l, const std::string& value) {
                        // Only accepted values are remembered. A row refused while waiting is not
                        // retried, so it must not turn up among the stored ones.
                        if (l.kind->add(l.object, l.field, value)) {
                            l.added.push_back(value);
                            return;
                        }
                        EXPECT_EQ(reasonCode(l.object), waits);
                    };
                    auto end = [&](Load& l) {
                        // A refused end leaves open set, so the load is ended again once the steps
                        // have run.
                        if (l.kind->end(l.object)) {
                            l.open = false;
                            l.ended = true;
                            return;
                        }
                        EXPECT_EQ(reasonCode(l.object), waits);
                    };

                    ASSERT_TRUE(first.begin(loads[0].object, loads[0].field)) << reasonCode(loads[0].object);
                    loads[0].open = true;
                    add(loads[0], "first 1");
                    {
                        KvlogCaptureScope capture;
                        // The second load opens only when the first is a per-field one. Otherwise
                        // it stays closed, its steps below are skipped, and the case checks that
                        // the refused begin did not disturb the first load.
                        loads[1].open = second.begin(loads[1].object, loads[1].field);
                        EXPECT_EQ(loads[1].open, !first.holdsLevel) << "refused only beside a held level";
                        if (!loads[1].open) {
                            EXPECT_EQ(reasonCode(loads[1].object), msg(1743).str().substr(0, 6));
                            EXPECT_EQ(errorTexts(capture).size(), 1u);
                        }
                    }
                    // The first load has already used "first 1", so the numbering goes on from 2
                    // and is shared by both loads, which keeps the values distinct.
                    int n = 1;
                    // Example: a per-field load first, a pattern load second, "the first ends
                    // first". The first load's add and end may be refused with 1742 while the
                    // pattern load holds its level. The pattern load then ends and releases the
                    // level, and the loop after the steps ends the first load with the rows it had
                    // accepted.
                    for (const auto& [step, which] : ending.steps) {
                        Load& l = loads[which];
                        if (!l.open) continue;
                        const std::string value = std::string(which == 0 ? "first " : "second ") + std::to_string(++n);
                        switch (step) {
                            case Step::Add: add(l, value); break;
                            case Step::End: end(l); break;
                            case Step::Fail: {
                                fault().failCall(l.kind->rowWrite);
                                EXPECT_FALSE(l.kind->add(l.object, l.field, value));
                                // The add fails for one of two reasons. If the fault fired, the
                                // row reached the backend and the load is lost. If not, the object
                                // refused the row because of the other's level, and the load is
                                // still open and must keep its earlier rows.
                                if (fault().allFired()) {
                                    l.open = false;
                                    l.gone = true;
                                    l.kind->end(l.object);  // a batch's end reports its failure
                                } else {
                                    EXPECT_EQ(reasonCode(l.object), waits) << "the row reached nothing";
                                }
                                // A fault that did not fire would stay armed and hit the next
                                // write, possibly one of the other load.
                                fault().disarm();
                                break;
                            }
                            case Step::Release:
                                objects[which].reset();
                                l.open = false;
                                l.gone = true;
                                break;
                        }
                    }
                    // What waited for the other's level ends now.
                    for (Load& l : loads)
                        if (l.open) end(l);
                    // Both objects are released before the tables are read, so leftovers of an
                    // unfinished load are settled first and the level check below covers the
                    // release too.
                    objects[0].reset();
                    objects[1].reset();
                    for (const Load& l : loads) {
                        SCOPED_TRACE(l.kind->name);
                        if (l.ended) {
                            std::vector<std::string> expected = l.added;
                            std::sort(expected.begin(), expected.end());
                            EXPECT_EQ(seen(*l.kind, l.field), expected);
                        } else if (!l.gone) {
                            // The first load must have ended, failed or been released by now. If
                            // its end was still refused after the steps, it arrives here and fails
                            // this check.
                            EXPECT_EQ(&l, &loads[1]) << "only the second's begin may be refused";
                            const std::vector<std::string> nothing =
                                l.kind->holdsLevel ? std::vector<std::string>{}
                                                   : std::vector<std::string>{"(no table)"};
                            EXPECT_EQ(seen(*l.kind, l.field), nothing) << "a refused begin writes nothing";
                        }
                    }
                    EXPECT_FALSE(backend()->inTransaction()) << "a level was left open";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, LoadTest, ::testing::ValuesIn(kRoads), roadName);

// PostgreSQL only: the server keeps statistics the planner goes by.
class ServerStatisticsTest : public ProfileDistTest {
  protected:
    // The planner's estimate of the shared table's rows; -1 before any
    // analysis.
    double estimatedRows() {
        const std::vector<std::string> r =
            rows("SELECT reltuples FROM pg_class WHERE oid = to_regclass(?)", {KvbDatavar(table("FRQDST"))});
        // to_regclass yields null for an unknown name, so no row matches and -2 is returned, a
        // value distinct from the -1 of a table not yet analysed.
        return r.size() == 1 ? std::stod(r[0]) : -2;
    }
    void load(int field, int values) {
        ASSERT_TRUE(prof()->beginFrequencyDistribution(field, true, 0));
        for (int i = 0; i < values; ++i)
            ASSERT_TRUE(prof()->addFrequencyValue(field, KvbString("value " + std::to_string(i)), "MC", 1));
        ASSERT_TRUE(prof()->endFrequencyDistribution(field));
    }
};

// A load that grows a table by half or more leaves statistics of its new
// size; a small one leaves them to the server.
TEST_P(ServerStatisticsTest, ALoadThatGrowsTheTableByAFactorIsAnalysed) {
    // The loads add up in one shared table: 10, 610, 1010, then 1310 rows. Adding 400 to 610 is
    // about 66 percent and refreshes the estimate; adding 300 to 1010 is about 30 percent and
    // leaves it at 1010.
    const struct {
        int field, values;
        double estimated;  // after the load; 0: as it was before
    } steps[] = {
        {7, 10, 0},        // too few rows to be worth a look
        {8, 600, 610},     // the first statistics
        {9, 400, 1010},    // half again or more
        {10, 300, 0},      // less than half: the estimate stands
    };
    for (const auto& step : steps) {
        SCOPED_TRACE("field " + std::to_string(step.field));
        // Read before each load, because a step marked 0 expects this same value again. For the
        // first step that covers a table without statistics.
        const double before = estimatedRows();
        load(step.field, step.values);
        EXPECT_EQ(estimatedRows(), step.estimated == 0 ? before : step.estimated);
    }
}

INSTANTIATE_TEST_SUITE_P(Postgres, ServerStatisticsTest, ::testing::Values(kRoads[2]), roadName);

// ---------------------------------------------------------------- bulk mode on the fake

std::vector<std::string> opsOf(const FakeReposDataAccess& fake) {
    // Turns the recorded calls into short texts in call order, so a test can compare a whole
    // sequence at once. Calls of other kinds are left out and do not affect the comparison.
    std::vector<std::string> out;
    for (const FakeCall& c : fake.calls()) {
        if (c.op == "beginBulkLoad") {
            std::string text = c.op + " " + c.sql.str();
            for (const KvbDatavar& v : c.values) text += " " + v.asString().str();
            out.push_back(text);
        } else if (c.op == "addBulkLoadRow") {
            std::string text = "row";
            // A null is written as <null>, so it cannot be mistaken for an empty text in the
            // expected rows.
            for (const KvbDatavar& v : c.values) text += " " + (v.isNull() ? std::string("<null>") : v.asString().str());
            out.push_back(text);
        } else if (c.op == "endBulkLoad" || c.op == "beginTransaction" || c.op == "endTransaction") {
            // The flag tells a kept load from a discarded one, so it is shown for the two end
            // calls. For beginTransaction it is left out.
            out.push_back(c.op + (c.op == "beginTransaction" ? "" : (c.flag ? " true" : " false")));
        } else if (c.op == "createTable" || c.op == "createFrequencyIndexes") {
            out.push_back(c.op);
        }
    }
    return out;
}

// Bulk rows carry values without names, so their order has to match the column list given at the
// open. For the per-field table, value "v", match code "m" and count 5 become "row v 5 m", since
// FR_COUNT comes before FR_MCVAL. The loader must also be closed before the transaction ends, or
// the commit could miss rows it still holds.
TEST(BulkLoadFake, RowsInColumnOrderWithTheBatchDefaultAndTheHeldLevel) {
    struct Case {
        const char* kind;
        std::function<void(ProfileRDAImpl&)> run;
        std::vector<std::string> expected;
    } cases[] = {
        {"shared frequency",
         [](ProfileRDAImpl& p) {
             ASSERT_TRUE(p.beginFrequencyDistribution(7, true, 0));
             ASSERT_TRUE(p.addFrequencyValue(7, "v", "m", 5));
             ASSERT_TRUE(p.endFrequencyDistribution(7));
         },
         {"beginTransaction", "beginBulkLoad P_FRQDST 100 FLD_ID FR_VAL FR_MC FR_CNT", "row 7 v m 5",
          "endBulkLoad true", "endTransaction true"}},
        {"per-field frequency",
         [](ProfileRDAImpl& p) {
             // Batch size -3 gives 100 in the expected call, as 0 does for the shared load; the 25
             // of the pattern case is passed on unchanged.
             ASSERT_TRUE(p.beginFrequencyDistribution(7, false, -3));
             ASSERT_TRUE(p.addFrequencyValue(7, "v", "m", 5));
             ASSERT_TRUE(p.endFrequencyDistribution(7));
         },
         {"createTable", "beginBulkLoad P_FRQDST7 100 FR_VALUE FR_COUNT FR_MCVAL", "row v 5 m", "endBulkLoad true"}},
        {"pattern",
         [](ProfileRDAImpl& p) {
             ASSERT_TRUE(p.beginPatternDistribution(25));
             ASSERT_TRUE(p.addPatternValue(7, "A9", 5));
             ASSERT_TRUE(p.endPatternDistribution(0));
         },
         {"beginTransaction", "beginBulkLoad P_PATDST 25 FLD_ID PA_VALUE PA_COUNT", "row 7 A9 5", "endBulkLoad true",
          "endTransaction true"}},
        {"match code",
         [](ProfileRDAImpl& p) {
             ASSERT_TRUE(p.beginMatchCodeDistribution(0));
             ASSERT_TRUE(p.addMatchCodeValue(7, "fv", "mc", 5, 3));
             ASSERT_TRUE(p.endMatchCodeDistribution(0));
         },
         {"beginTransaction", "beginBulkLoad P_MCDIST 100 FLD_ID MC_VALUE MC_COUNT MC_ID FR_VAL", "row 7 mc 5 3 fv",
          "endBulkLoad true", "endTransaction true"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // A fresh fake for each case keeps the recorded calls of one kind out of the next one's
        // comparison.
        FakeReposDataAccess fake;
        fake.setBulkLoadAvailable(true);
        ProfileRDAImpl object(&fake);
        c.run(object);
        EXPECT_EQ(opsOf(fake), c.expected);
        EXPECT_EQ(fake.depth(), 0);
    }
}

TEST(BulkLoadFake, AFailedRowClosesTheLoaderThenRollsBack) {
    FakeReposDataAccess fake;
    fake.setBulkLoadAvailable(true);
    ProfileRDAImpl object(&fake);
    ASSERT_TRUE(object.beginPatternDistribution(0));
    fake.failCall("addBulkLoadRow");
    EXPECT_FALSE(object.addPatternValue(1, "p", 1));
    // The failed row is still recorded, as the fake notes the call before or despite its failure.
    // After it the loader is closed with false, and only then is the transaction rolled back, the
    // reverse of the order in which they were opened.
    EXPECT_EQ(opsOf(fake), (std::vector<std::string>{"beginTransaction",
                                                      "beginBulkLoad P_PATDST 100 FLD_ID PA_VALUE PA_COUNT",
                                                      "row 1 p 1", "endBulkLoad false", "endTransaction false"}));
    EXPECT_EQ(fake.depth(), 0);
    EXPECT_EQ(fake.transactionLog(), (std::vector<std::string>{"BEGIN", "ROLLBACK"}));
}

TEST(BulkLoadFake, ReleaseEndsEveryUnfinishedLoad) {
    FakeReposDataAccess fake;
    fake.setBulkLoadAvailable(true);
    auto* object = new ProfileRDAImpl(&fake);
    ASSERT_TRUE(object->beginMatchCodeDistribution(0));
    ASSERT_TRUE(object->addMatchCodeValue(1, "f", "m", 1, 1));
    // Clears the calls of the begin and the add, so the comparison below sees only what release()
    // does.
    fake.clearCalls();
    object->release();
    // The row was accepted but the load never ended, so release has to discard it: the loader is
    // closed with false and the level rolled back, in that order.
    EXPECT_EQ(opsOf(fake), (std::vector<std::string>{"endBulkLoad false", "endTransaction false"}));
    EXPECT_EQ(fake.depth(), 0);
}

}  // namespace
}  // namespace domaintest
