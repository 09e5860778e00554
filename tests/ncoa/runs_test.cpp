// NCOA runs on every road: what addRun writes, what getRuns reads back, the
// filters, values after a run, rows addRun never writes, and failures
// half-way through a run.
#include <memory>

#include "fault_rda.h"
#include "ncoa/ncoa_rdaimpl.h"
#include "ncoa_test_support.h"
#include "schema/repos_tables.h"

namespace domaintest {
namespace {

// Keys of the statistics of one type, in list order (key = position + 4).
std::vector<int> statisticKeys(int type) {
    std::vector<int> keys;
    // The end record stops the walk, so the list needs no separate length. The offset of 4 skips
    // the header columns RUN_ID, PAF_ID, GRP_ID and EX_DATE: position 0 gives key 4, position 240
    // gives key 244.
    for (int i = 0; !isEndRecord(getNCOAColumnSpec(i, true)); ++i)
        if (getNCOAColumnSpec(i, true)->type == type) keys.push_back(i + 4);
    return keys;
}

// The object is given up through its own release(), so a plain unique_ptr, which would call
// delete, must not hold it.
struct ImplRelease {
    void operator()(NCOARDAImpl* o) const { o->release(); }
};
using ImplPtr = std::unique_ptr<NCOARDAImpl, ImplRelease>;

class NcoaRuns : public NcoaTest {
  protected:
    // The runs of getRuns: RUN_ID of each row, the cursor released.
    std::vector<int> runIds(ReposDataAccessCursor* raw) {
        // Ownership is taken before anything else, so the early return and the normal end both
        // release the cursor.
        CursorPtr cursor(raw);
        std::vector<int> out;
        // A null cursor reads as no runs. A caller that must tell a failed query from an empty
        // result has to check the pointer first, as the filter test does.
        if (!cursor) return out;
        // 4 header columns and 241 statistics make 245.
        EXPECT_EQ(cursor->getNumCols(), 245);
        while (cursor->next() == FETCH_ROW) out.push_back(cursor->getInt(0));
        return out;
    }
    int addRun(int pafId) {
        // The -1 remains if addRun fails before it sets the id. The failed expectation does not
        // stop the test, and -1 passed on to getRuns as a run id means no filter.
        int run = -1;
        EXPECT_TRUE(ncoa()->addRun(0, pafId, &run)) << backend()->getLastError().str();
        return run;
    }
    // Counts the details of all runs together, so a test that expects 0 must not have stored a run
    // before.
    int detailRows() { return count("NCOAED"); }
};

INSTANTIATE_TEST_SUITE_P(Roads, NcoaRuns, ::testing::ValuesIn(kRoads), roadName);

TEST_P(NcoaRuns, ARunWithoutStatisticsIsOneHeaderAnd241NullDetails) {
    // EX_DATE is set inside addRun, so the clock is read on both sides of the call and the stored
    // date must lie between the two.
    const double before = today();
    const int run = addRun(17);
    const double after = today();
    EXPECT_EQ(rows("SELECT RUN_ID, PAF_ID, GRP_ID FROM " + table("NCOAEX").str()),
              std::vector<std::string>{std::to_string(run) + "|17|<null>"});
    // There is no WHERE clause: this relies on the run above being the sole header in the table.
    const double exDate = std::stod(rows("SELECT EX_DATE FROM " + table("NCOAEX").str()).at(0));
    EXPECT_GE(exDate, before);
    EXPECT_LE(exDate, after);
    const std::string details = table("NCOAED").str();
    // 241 distinct numbers between 0 and 240 leave no gap and no duplicate. COUNT(DVALUE) skips
    // nulls, so its 0 shows that the statistics not given are still written, as rows with a null
    // value.
    EXPECT_EQ(rows("SELECT COUNT(*), COUNT(DISTINCT SEQ_ID), MIN(SEQ_ID), MAX(SEQ_ID), "
                   "COUNT(DVALUE) FROM " +
                       details + " WHERE RUN_ID=?",
                   {KvbDatavar(run)}),
              std::vector<std::string>{"241|241|0|240|0"});
    EXPECT_EQ(rows("SELECT DNAME FROM " + details + " WHERE SEQ_ID IN (0, 240) ORDER BY SEQ_ID"),
              (std::vector<std::string>{"PAFNCOA", "PROCS"}));

    // Null dates, a null string and -1 for the three ids leave every filter open. An empty string
    // instead of the null one would filter.
    CursorPtr cursor(ncoa()->getRuns(KvbDate(), KvbDate(), KvbString(), -1, -1, -1));
    ASSERT_NE(cursor, nullptr) << backend()->getLastError().str();
    // Fatal on purpose: the checks below read columns up to 244.
    ASSERT_EQ(cursor->getNumCols(), 245);
    const std::vector<std::pair<int, std::string>> names{{0, "RUN_ID"},  {1, "PAF_ID"},
                                                         {2, "GRP_ID"},  {3, "EX_DATE"},
                                                         {4, "PAFNCOA"}, {244, "PROCS"}};
    for (const auto& [c, name] : names) EXPECT_EQ(cursor->getColName(c).str(), name);
    ASSERT_EQ(cursor->next(), FETCH_ROW);
    EXPECT_EQ(cursor->getInt(0), run);
    EXPECT_EQ(cursor->getInt(1), 17);
    EXPECT_TRUE(cursor->isNull(2));
    // An exact comparison: the date parsed from the query's text must be the same double as the
    // one the cursor returns.
    EXPECT_EQ(cursor->getDouble(3), exDate);
    for (int c = 4; c < 245; ++c) EXPECT_TRUE(cursor->isNull(c)) << c;
    EXPECT_EQ(cursor->next(), FETCH_END);

    EXPECT_TRUE(ncoa()->addRun(0, 18, nullptr)) << "the out parameter may be null";
}

TEST_P(NcoaRuns, StatisticsRoundTripThroughTheirText) {
    const std::vector<int> ints = statisticKeys(KVB_INT);
    const std::vector<int> dates = statisticKeys(KVB_REAL);
    const std::vector<int> texts = statisticKeys(KVB_STRING);
    // The three sizes add up to 241, so no statistic has a fourth type. They are fatal because the
    // table below indexes into these lists.
    ASSERT_EQ(ints.size(), 23u);
    ASSERT_EQ(dates.size(), 6u);
    ASSERT_EQ(texts.size(), 212u);
    // The fractional seconds give the date a double with many digits, so a text form that rounds
    // would show up in the exact comparison further down.
    const KvbDate when = KvbDate::fromCalendar(2026, 12, 12, 21, 4, 31.123456);
    // The column's type decides what comes back, not the type given: 5 put in a text column is
    // read as the text "5", and "12" put in an int column as the int 12. Text that is no number,
    // such as "abc", comes back from an int column as text.
    const struct {
        const char* name;
        int key;
        KvbDatavar given;
        KvbDatavar read;     // what getRuns gives back
        std::string stored;  // DVALUE
    } cases[] = {
        {"PAFNCOA", 4, KvbDatavar("PAF-123"), KvbDatavar("PAF-123"), "PAF-123"},
        {"an int", ints[0], KvbDatavar(42), KvbDatavar(42), "42"},
        {"a negative int", ints[1], KvbDatavar(-7), KvbDatavar(-7), "-7"},
        {"an int given as text", ints[2], KvbDatavar("12"), KvbDatavar(12), "12"},
        {"text in an int", ints[3], KvbDatavar("abc"), KvbDatavar("abc"), "abc"},
        {"a date", dates[0], KvbDatavar(when), KvbDatavar(when.asDouble()),
         KvbString::fromDouble(when.asDouble()).str()},
        {"a real", dates[1], KvbDatavar(0.1), KvbDatavar(0.1), "0.1"},
        {"a text", texts[1], KvbDatavar("N"), KvbDatavar("N"), "N"},
        {"an empty text", texts[2], KvbDatavar(""), KvbDatavar(""), ""},
        {"an int in a text", texts[3], KvbDatavar(5), KvbDatavar("5"), "5"},
    };
    // The cases use different keys and go into one run. They must be set before addRun, which
    // takes the pending values with it.
    for (const auto& c : cases) ASSERT_TRUE(ncoa()->setRunValue(c.key, c.given)) << c.name;
    // Key 2 lies below 4, so this value goes to GRP_ID in the header row and not to a detail row.
    ASSERT_TRUE(ncoa()->setRunValue(2, KvbDatavar(9)));
    const int run = addRun(3);

    CursorPtr cursor(ncoa()->getRuns(KvbDate(), KvbDate(), KvbString(), run, -1, -1));
    ASSERT_NE(cursor, nullptr) << backend()->getLastError().str();
    ASSERT_EQ(cursor->next(), FETCH_ROW);
    EXPECT_EQ(cursor->getInt(2), 9) << "GRP_ID";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const KvbDatavar got = cursor->getValue(c.key);
        EXPECT_EQ(got.getType(), c.read.getType());
        // Matters for the empty text: a given "" must stay distinct from a statistic that was
        // never given, which reads as null.
        EXPECT_FALSE(got.isNull());
        EXPECT_EQ(got.asString(), c.read.asString());
        // Equal texts could still hide a difference in the last digits, so reals are compared as
        // doubles too.
        if (c.read.getType() == KVB_REAL) {
            EXPECT_EQ(got.asDouble(), c.read.asDouble()) << "exactly";
        }
        // SEQ_ID is the key less the 4 header columns: key 4 is stored under SEQ_ID 0.
        EXPECT_EQ(
            rows("SELECT DVALUE FROM " + table("NCOAED").str() + " WHERE RUN_ID=? AND SEQ_ID=?",
                 {KvbDatavar(run), KvbDatavar(c.key - 4)}),
            std::vector<std::string>{c.stored});
    }
    EXPECT_EQ(cursor->next(), FETCH_END);
}

TEST_P(NcoaRuns, FiltersSelectRunsInRunIdOrder) {
    // A null group or pafNcoa is not set at all, so its column stays null in the run, while "" is
    // set and stored as an empty text. The cases below depend on that difference between r2 and
    // r3.
    const auto run = [&](int paf, const KvbDatavar& group, const KvbString& pafNcoa, double date) {
        if (!group.isNull()) {
            EXPECT_TRUE(ncoa()->setRunValue(2, group));
        }
        if (!pafNcoa.isNull()) {
            EXPECT_TRUE(ncoa()->setRunValue(4, KvbDatavar(pafNcoa)));
        }
        const int id = addRun(paf);
        // addRun stamps the present date, so it is overwritten with a small known number that the
        // date filters can be compared with.
        exec("UPDATE " + table("NCOAEX").str() + " SET EX_DATE=? WHERE RUN_ID=?",
             {KvbDatavar(date), KvbDatavar(id)});
        return id;
    };
    const int r1 = run(1, KvbDatavar(10), "A", 100);
    const int r2 = run(1, KvbDatavar(20), "", 200);
    const int r3 = run(2, KvbDatavar(), KvbString(), 300);
    const int r4 = run(0, KvbDatavar(0), "A", 400);
    const std::vector<int> all{r1, r2, r3, r4};
    const KvbDate open;
    const KvbString any;
    // Both date bounds are inclusive: 200 to 300 finds r2 and r3, and 100 to 100 finds r1.
    // Negative ids switch a filter off, but 0 is a real value to match, as r4 shows. An empty
    // PAFNCOA finds r2, whose text is empty, and not r3, whose value is null.
    const struct {
        const char* name;
        KvbDate from, to;
        KvbString pafNcoa;
        int runId, pafId, grpId;
        std::vector<int> expected;
    } cases[] = {
        {"everything", open, open, any, -1, -1, -1, all},
        {"from", KvbDate(200), open, any, -1, -1, -1, {r2, r3, r4}},
        {"to alone", open, KvbDate(200), any, -1, -1, -1, {r1, r2}},
        {"from and to", KvbDate(200), KvbDate(300), any, -1, -1, -1, {r2, r3}},
        {"RUN_ID", open, open, any, r2, -1, -1, {r2}},
        {"RUN_ID -7 is no filter", open, open, any, -7, -1, -1, all},
        {"RUN_ID 0 filters", open, open, any, 0, -1, -1, {}},
        {"PAF_ID", open, open, any, -1, 1, -1, {r1, r2}},
        {"PAF_ID 0", open, open, any, -1, 0, -1, {r4}},
        {"PAF_ID -3 is no filter", open, open, any, -1, -3, -1, all},
        {"GRP_ID 0", open, open, any, -1, -1, 0, {r4}},
        {"GRP_ID", open, open, any, -1, -1, 20, {r2}},
        {"PAFNCOA", open, open, "A", -1, -1, -1, {r1, r4}},
        {"an empty PAFNCOA", open, open, "", -1, -1, -1, {r2}},
        {"PAFNCOA and PAF_ID", open, open, "A", -1, 0, -1, {r4}},
        {"everything given", KvbDate(100), KvbDate(100), "A", r1, 1, 10, {r1}},
        {"no match", open, open, "Z", -1, -1, -1, {}},
    };
    for (const auto& c : cases) {
        ReposDataAccessCursor* cursor =
            ncoa()->getRuns(c.from, c.to, c.pafNcoa, c.runId, c.pafId, c.grpId);
        ASSERT_NE(cursor, nullptr) << c.name << ": " << backend()->getLastError().str();
        // runIds releases the cursor. Comparing whole vectors checks the order of the runs as well
        // as which ones were found.
        EXPECT_EQ(runIds(cursor), c.expected) << c.name;
    }
}

TEST_P(NcoaRuns, ValuesAreUsedUpByEveryRunWhateverItsOutcome) {
    ASSERT_TRUE(ncoa()->setRunValue(4, KvbDatavar("first")));
    ASSERT_TRUE(ncoa()->setRunValue(2, KvbDatavar(5)));
    const int first = addRun(1);
    // Nothing was set since the first run, so a value found in this one could only be left over
    // from it.
    const int second = addRun(1);
    CursorPtr cursor(ncoa()->getRuns(KvbDate(), KvbDate(), KvbString(), second, -1, -1));
    ASSERT_NE(cursor, nullptr);
    ASSERT_EQ(cursor->next(), FETCH_ROW);
    EXPECT_TRUE(cursor->isNull(2));
    EXPECT_TRUE(cursor->isNull(4)) << "run " << first << " took the values";

    // A run that fails takes them too.
    FaultingReposDataAccess fault(backend());
    // Declared after the fault object it points to, so it is destroyed first and never holds a
    // dangling pointer.
    ImplPtr object(new NCOARDAImpl(&fault));
    // The map has to be built before values can be set, because setRunValue looks the key up in
    // it.
    ASSERT_TRUE(object->buildRunColumnMap());
    ASSERT_TRUE(object->setRunValue(4, KvbDatavar("lost")));
    // Drawing the RUN_ID fails, before any row could be written, and even so early a failure has
    // to empty the pending values.
    fault.failCall(FaultOp::GetNextId);
    EXPECT_FALSE(object->addRun(0, 1, nullptr));
    for (const auto& [key, column] : object->runColumnMap())
        EXPECT_TRUE(column.value.isNull()) << key;
    // clearRunValues drops pending values without a run.
    ASSERT_TRUE(object->setRunValue(4, KvbDatavar("kept")));
    ASSERT_TRUE(object->clearRunValues());
    EXPECT_TRUE(object->runColumnMap().at(4).value.isNull());
}

TEST_P(NcoaRuns, AFailureAnywhereInARunLeavesNoRun) {
    // A full run executes 242 inserts, one header and 241 details. Execute 1 is therefore the
    // header, 2 the first detail, 120 the 119th detail and 242 the last one.
    const struct {
        const char* name;
        FaultOp op;
        int nth;
    } cases[] = {
        {"begin", FaultOp::BeginTransaction, 1},
        {"RUN_ID", FaultOp::GetNextId, 1},
        {"header statement", FaultOp::CreateStatement, 1},
        {"header insert", FaultOp::StatementExecute, 1},
        {"detail statement", FaultOp::CreateStatement, 2},
        {"first detail", FaultOp::StatementExecute, 2},
        {"a detail half-way", FaultOp::StatementExecute, 120},
        {"last detail", FaultOp::StatementExecute, 242},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fault object and a new implementation for each case, so that no call count or
        // pending value carries over from the case before.
        FaultingReposDataAccess fault(backend());
        ImplPtr object(new NCOARDAImpl(&fault));
        ASSERT_TRUE(object->buildRunColumnMap());
        ASSERT_TRUE(object->setRunValue(4, KvbDatavar("gone")));
        fault.failCall(c.op, c.nth, KvbString(std::string("failed at ") + c.name));
        KvlogCaptureScope capture;
        // -5 is neither a real id nor the usual -1, so finding it unchanged proves that addRun did
        // not touch the out parameter.
        int out = -5;
        EXPECT_FALSE(object->addRun(0, 1, &out));
        // Without this, a run that failed for some other reason, before reaching the planned call,
        // would pass as well.
        EXPECT_TRUE(fault.allFired());
        EXPECT_EQ(out, -5);
        // No run in this test ever succeeds, so both tables must be empty after each case, not
        // just unchanged.
        EXPECT_EQ(count("NCOAEX"), 0);
        EXPECT_EQ(detailRows(), 0);
        EXPECT_FALSE(backend()->inTransaction());
        const std::vector<std::string> errors = domainTexts(capture, KVLOG_ERROR);
        // The backend's own reason has to reach the domain log, not just a general failure text.
        EXPECT_NE(std::find(errors.begin(), errors.end(), std::string("failed at ") + c.name),
                  errors.end());
        EXPECT_TRUE(object->runColumnMap().at(4).value.isNull());
    }
    // A refused commit: the id is in the out parameter, and nothing stays
    // once the level is closed.
    FaultingReposDataAccess fault(backend());
    ImplPtr object(new NCOARDAImpl(&fault));
    ASSERT_TRUE(object->buildRunColumnMap());
    fault.failCall(FaultOp::EndTransaction);
    int out = -5;
    EXPECT_FALSE(object->addRun(0, 1, &out));
    // Unlike in the cases above, the id was handed out before the commit, so a set out parameter
    // does not prove that the run was stored. The return value does.
    EXPECT_GT(out, 0);
    // The refused commit may leave the transaction open. It is closed with false here, so that the
    // counts below see what really stayed.
    if (backend()->inTransaction()) backend()->endTransaction(false);
    EXPECT_EQ(count("NCOAEX"), 0);
    EXPECT_EQ(detailRows(), 0);
}

TEST_P(NcoaRuns, DetailRowsWithoutARunColumnAreSkipped) {
    ASSERT_TRUE(ncoa()->setRunValue(5, KvbDatavar("kept")));
    ASSERT_TRUE(ncoa()->setRunValue(7, KvbDatavar(11)));
    const int run = addRun(1);
    const double exDate = std::stod(rows("SELECT EX_DATE FROM " + table("NCOAEX").str()).at(0));
    const std::string insert = "INSERT INTO " + table("NCOAED").str() +
                               " (RUN_ID, SEQ_ID, DNAME, DVALUE) VALUES (?,?,?,?)";
    // SEQ_ID 241 would be key 245, one past the last column.
    exec(insert, {KvbDatavar(run), KvbDatavar(241), KvbDatavar("AFTER"), KvbDatavar("x")});
    // SEQ_ID -1 would be key 3, which is EX_DATE. The later check of column 3 shows that the row
    // did not overwrite the header's date.
    exec(insert, {KvbDatavar(run), KvbDatavar(-1), KvbDatavar("BEFORE"), KvbDatavar("y")});
    // A valid SEQ_ID under a RUN_ID that has no header. Its text must not turn up in column 4 of
    // the real run.
    exec(insert,
         {KvbDatavar(run + 100), KvbDatavar(0), KvbDatavar("PAFNCOA"), KvbDatavar("no header")});
    // Starts after the inserts, so the warnings counted below come from reading.
    KvlogCaptureScope capture;
    CursorPtr cursor(ncoa()->getRuns(KvbDate(), KvbDate(), KvbString(), -1, -1, -1));
    ASSERT_NE(cursor, nullptr) << backend()->getLastError().str();
    ASSERT_EQ(cursor->next(), FETCH_ROW);
    EXPECT_EQ(cursor->getInt(0), run);
    EXPECT_EQ(cursor->getString(5).str(), "kept");
    // Each value in the type of its own statistic, wherever the rows before
    // it came from.
    EXPECT_EQ(cursor->getValue(7).getType(), KVB_INT);
    EXPECT_EQ(cursor->getInt(7), 11);
    EXPECT_EQ(cursor->getDouble(3), exDate) << "the header is the header's";
    EXPECT_TRUE(cursor->isNull(4));
    EXPECT_TRUE(cursor->isNull(244));
    EXPECT_EQ(cursor->next(), FETCH_END) << "details without a header make no run";
    // One warning for each of the two SEQ_IDs outside the map. The row without a header is passed
    // over without one.
    EXPECT_EQ(domainTexts(capture, KVLOG_WARNING).size(), 2u);
    EXPECT_TRUE(domainTexts(capture, KVLOG_ERROR).empty());
}

TEST_P(NcoaRuns, AnIncompleteMapNeitherWritesNorReadsRuns) {
    ImplPtr object(new NCOARDAImpl(backend()));
    // Affects the next build only, which is why the build at the end of the test succeeds on the
    // same object.
    ncoaFailNextRunColumnMap();
    EXPECT_FALSE(object->buildRunColumnMap());
    // A failed build leaves an empty map, not a partly filled one whose missing columns could go
    // unnoticed.
    EXPECT_TRUE(object->runColumnMap().empty());
    KvlogCaptureScope capture;
    EXPECT_FALSE(object->setRunValue(4, KvbDatavar("x")));
    EXPECT_FALSE(object->addRun(0, 1, nullptr));
    EXPECT_EQ(object->getRuns(KvbDate(), KvbDate(), KvbString(), -1, -1, -1), nullptr);
    const std::vector<std::string> errors = domainTexts(capture, KVLOG_ERROR);
    // Three calls fail above, but this text is expected from just two of them.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), msg(530).str()), 2);
    EXPECT_EQ(count("NCOAEX"), 0);
    // Drawing an id would leave a counter row for NCOAEX, so its absence shows that addRun gave up
    // before that step.
    EXPECT_EQ(count("UCURID", "NI_KEY='NCOAEX'"), 0) << "no id drawn";
    EXPECT_TRUE(object->buildRunColumnMap());
    EXPECT_EQ(object->runColumnMap().size(), 245u);
}

TEST_P(NcoaRuns, RunValuesOutsideTheMapOrTheirSizeAreReported) {
    KvlogCaptureScope capture;
    // Keys run from 0 to 244, so 245 and -1 are the nearest ones outside on either side.
    EXPECT_FALSE(ncoa()->setRunValue(245, KvbDatavar(1)));
    EXPECT_FALSE(ncoa()->setRunValue(-1, KvbDatavar(1)));
    EXPECT_EQ(
        domainTexts(capture, KVLOG_ERROR),
        (std::vector<std::string>{"Couldn't find column [245]", "Couldn't find column [-1]"}));
    const std::string nineteen(19, 'p');
    ASSERT_TRUE(ncoa()->setRunValue(4, KvbDatavar(nineteen)));
    // Key 7 is an int statistic, and text given to it draws the warning even at one character.
    ASSERT_TRUE(ncoa()->setRunValue(7, KvbDatavar("1")));
    EXPECT_EQ(domainTexts(capture, KVLOG_WARNING),
              (std::vector<std::string>{
                  "Column [PAFNCOA] value [" + nineteen +
                      "] too large, check DAC log to see if DBMS complained about this insert",
                  "Column [PREPROC] value [1] too large, check DAC log to see if DBMS "
                  "complained about this insert"}));
    // Warned about, stored all the same.
    const int run = addRun(1);
    // The long text also serves as the filter, so the row is found only if the value was stored
    // uncut.
    CursorPtr cursor(ncoa()->getRuns(KvbDate(), KvbDate(), KvbString(nineteen), run, -1, -1));
    ASSERT_NE(cursor, nullptr);
    ASSERT_EQ(cursor->next(), FETCH_ROW);
    EXPECT_EQ(cursor->getString(4).str(), nineteen);
    EXPECT_EQ(cursor->getInt(7), 1);
}

TEST_P(NcoaRuns, AGroupIdMustReadAsAnInt) {
    // What counts is whether the value can be read as an int, not its type: the text "12" and the
    // real 3.0 pass, "twelve" does not.
    const struct {
        KvbDatavar given;
        bool written;
        std::string stored;
    } cases[] = {
        {KvbDatavar("12"), true, "12"},
        {KvbDatavar(3.0), true, "3"},
        {KvbDatavar("twelve"), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.asString().str());
        // Earlier cases leave their runs in the table, so the refused one is checked against this
        // count and not against 0.
        const int before = count("NCOAEX");
        // Even "twelve" is accepted here. The check of the group id comes in addRun.
        ASSERT_TRUE(ncoa()->setRunValue(2, c.given));
        KvlogCaptureScope capture;
        int run = -1;
        EXPECT_EQ(ncoa()->addRun(0, 1, &run), c.written);
        if (c.written) {
            EXPECT_EQ(rows("SELECT GRP_ID FROM " + table("NCOAEX").str() + " WHERE RUN_ID=?",
                           {KvbDatavar(run)}),
                      std::vector<std::string>{c.stored});
        } else {
            EXPECT_EQ(count("NCOAEX"), before);
            EXPECT_EQ(domainTexts(capture, KVLOG_ERROR),
                      std::vector<std::string>{"Column [GRP_ID] value [twelve] is not an int"});
        }
    }
}

}  // namespace
}  // namespace domaintest
