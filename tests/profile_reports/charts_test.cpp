// Alerts and charts on every road: the chart queries and their filters, the
// edit mark, and the levels of the operations that change several tables:
// all or nothing, nested in a caller's transaction, and a refused begin or a
// failed step (through the faulting decorator) leaving every row.
#include "fault_rda.h"
#include "profile_reports_support.h"

namespace domaintest {
namespace {

// Exercises alerts and charts through the repository's backend, then repeats the multi-table
// operations behind a decorator that makes a chosen backend call fail. A chart is one row plus
// rows in three child tables, and chartRows takes a picture of all four, so a test can compare the
// state before and after. ProfileFaultsTest creates its own profile object on top of the
// decorator. A call armed with failCall fails at the given count, after which the operation must
// report failure and leave the rows as they were.
class ChartsTest : public ProfileReportsTest {
  protected:
    // A chart with one row of each child table.
    int fullChart(int report, int job, const char* name, const char* type) {
        int id = -1;
        EXPECT_TRUE(prof()->addChart(report, job, name, type, &id));
        EXPECT_TRUE(prof()->addChartTable(id, "src", "cat", "dbo", "CUST", "", "O"));
        // The category id is stored without a check that such a category exists, which lets tests
        // call this helper without creating category 11.
        EXPECT_TRUE(prof()->addChartCategory(id, 11));
        EXPECT_TRUE(prof()->addChartData(id, "x", 1, "v1"));
        return id;
    }
    // Rows of the four chart tables, for "nothing changed".
    std::vector<std::string> chartRows() {
        // The key in front of each row keeps equal rows of different tables apart, and the final
        // sort makes up for a SELECT without ORDER BY. The brackets round "|" + r build a string
        // first; without them two character pointers would be added, which does not compile.
        std::vector<std::string> out;
        for (const char* key : {"CHT", "CHTTAB", "CHTCAT", "CHTDAT"})
            for (const std::string& r : rows("SELECT * FROM " + table(key).str()))
                out.push_back(key + ("|" + r));
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_P(ChartsTest, AlertsWithTheirPropertiesAndLongTexts) {
    const Run run = addRun("R");
    // Both texts exceed the length limit, one by 20 characters and one by a whole length, and must
    // come back complete.
    const KvbString rule = textOf(maxTextLength() + 20, 'r'),
                    about = textOf(maxTextLength() * 2, 'd');
    int first = -1, second = -1;
    ASSERT_TRUE(prof()->addAlert(run.job, "src", "cat", "dbo", "CUST", "f", "", about, rule, "",
                                 "N", "SM", "U-1", &first));
    ASSERT_TRUE(prof()->addAlert(run.job, "src", "", "", "T2", "g", "flt", KvbString(), "r2", "err",
                                 "Y", "BR", "U-2", &second));
    // The properties are stored z before a and read back by name, and the quote in it's has to
    // survive.
    ASSERT_TRUE(prof()->addAlertProperty(first, "z", "1"));
    ASSERT_TRUE(prof()->addAlertProperty(first, "a", "it's"));
    using V = std::vector<std::string>;
    EXPECT_EQ(take(prof()->getAlerts(run.job)),
              (V{std::to_string(first) + "|src|cat|dbo|CUST|f||" + about.str() + "|" + rule.str() +
                     "||N|SM|U-1",
                 std::to_string(second) + "|src|||T2|g|flt||r2|err|Y|BR|U-2"}));
    EXPECT_EQ(take(prof()->getAlertProperties(first)), (V{"a|it's", "z|1"}));
    EXPECT_TRUE(take(prof()->getAlerts(run.job + 1)).empty());
}

TEST_P(ChartsTest, ChartQueriesFilterOnWhatIsGivenAndARenameMarksTheChartEdited) {
    insertCategory(11, "Email");
    insertCategory(12, "Phone");
    const Run run = addRun("R");
    const int other = addJob(run.report, 2);
    int cat = -1, gone = -1, tab = -1, file = -1;
    ASSERT_TRUE(prof()->addChart(run.report, run.job, "by category", "C", &cat));
    ASSERT_TRUE(prof()->addChartCategory(cat, 11));
    ASSERT_TRUE(prof()->addChart(run.report, run.job, "lost category", "C", &gone));
    // Category 99 was never created, so the unfiltered category list below leaves this chart out
    // although the chart itself is stored.
    ASSERT_TRUE(prof()->addChartCategory(gone, 99));
    ASSERT_TRUE(prof()->addChart(run.report, run.job, "by table", "T", &tab));
    ASSERT_TRUE(prof()->addChartTable(tab, "src", "cat", "dbo", "CUST", "", "O"));
    ASSERT_TRUE(prof()->addChart(run.report, other, "file", "T", &file));
    ASSERT_TRUE(prof()->addChartTable(file, "files", "", "", "a.csv", "", "F"));
    ASSERT_TRUE(prof()->addChartData(tab, "y", 2, "b"));
    ASSERT_TRUE(prof()->addChartData(tab, "y", 1, textOf(maxTextLength() + 5, 'v')));
    ASSERT_TRUE(prof()->addChartData(tab, "x", 1, "c"));
    using V = std::vector<std::string>;
    const std::string sc = std::to_string(cat), st = std::to_string(tab), sf = std::to_string(file),
                      sr = std::to_string(run.report);

    EXPECT_EQ(take(prof()->getCategoryCharts("", -1, -1, 0, -1)),
              (V{sc + "|" + sr + "|by category|N|11|Email"}))
        << "a chart whose category is gone is not listed";
    EXPECT_EQ(take(prof()->getCategoryCharts("by category", cat, run.report, 12345, 11)).size(), 1u)
        << "the fourth argument is not used";
    EXPECT_TRUE(take(prof()->getCategoryCharts("other", -1, -1, 0, -1)).empty());
    EXPECT_TRUE(take(prof()->getCategoryCharts("", -1, -1, 0, 12)).empty());

    // The report is fixed here and the first column, the chart id, is returned. The temporary
    // CursorPtr lives to the end of the full expression, so the cursor still exists while
    // cursorColumn reads it.
    auto tables = [&](const KvbString& name, int ch, int job, const char* source, char type) {
        return cursorColumn(CursorPtr(prof()->getTableCharts(name, ch, run.report, job, source, "",
                                                             "", "", "", type))
                                .get(),
                            0);
    };
    EXPECT_EQ(tables("", -1, -1, "", 0), (V{st, sf}));
    EXPECT_EQ(tables("", tab, -1, "", 0), (V{st}));
    EXPECT_EQ(tables("", -1, other, "", 0), (V{sf}));
    EXPECT_EQ(tables("", -1, -1, "", 'F'), (V{sf}));
    // Both filters must hold: source src belongs to the chart of type O, so asking for type F as
    // well finds none.
    EXPECT_EQ(tables("", -1, -1, "src", 'F'), (V{}));
    EXPECT_EQ(tables(KvbString(), -1, -1, "src", 0), (V{st}));
    EXPECT_EQ(
        take(prof()->getTableCharts("by table", -1, -1, -1, "src", "cat", "dbo", "CUST", "", 'O')),
        (V{st + "|" + sr + "|by table|N|src|cat|dbo|CUST||O"}));
    EXPECT_EQ(take(prof()->getChartData(tab)),
              (V{"x|1|c", "y|1|" + textOf(maxTextLength() + 5, 'v').str(), "y|2|b"}));

    // The edit mark: "N" from the start, "Y" after the first rename, for good.
    ASSERT_TRUE(prof()->updateChartName(tab, "renamed"));
    // The whole table row is replaced, so the empty catalog clears the old cat instead of leaving
    // it.
    ASSERT_TRUE(prof()->updateChartTable(tab, "src2", "", "s", "T", "flt", "S"));
    EXPECT_EQ(take(prof()->getTableCharts("renamed", -1, -1, -1, "", "", "", "", "", 0)),
              (V{st + "|" + sr + "|renamed|Y|src2||s|T|flt|S"}));
    ASSERT_TRUE(prof()->updateCategoryChart(cat, "moved", 12));
    EXPECT_EQ(take(prof()->getCategoryCharts("", cat, -1, 0, -1)),
              (V{sc + "|" + sr + "|moved|Y|12|Phone"}));
    // Second category rows of one chart change together.
    ASSERT_TRUE(prof()->addChartCategory(cat, 12));
    // The earlier update put the first row on category 12 and the added row has 12 too, so this
    // one must move both rows to 11.
    ASSERT_TRUE(prof()->updateCategoryChart(cat, "moved", 11));
    EXPECT_EQ(count("CHTCAT", "CH_ID=" + sc + " AND DOM_ID=11"), 2);
}

TEST_P(ChartsTest, DeletingAChartTakesItsRowsAndTheReportJobChartsAreThoseOfItsReport) {
    const Run run = addRun("R"), other = addRun("S");
    // A second job of the same report, so that deleting through this run must also remove the
    // chart made for the first job.
    const int second = addJob(run.report, 3);
    int bare = -1;
    ASSERT_TRUE(prof()->addChart(run.report, run.job, "bare", "T", &bare));
    ASSERT_TRUE(prof()->deleteChart(bare)) << "a chart without child rows";
    ASSERT_TRUE(prof()->deleteChart(bare)) << "nor a chart that is gone";
    EXPECT_EQ(count("CHT"), 0);

    fullChart(run.report, run.job, "a", "T");
    fullChart(run.report, second, "b", "C");
    const int kept = fullChart(other.report, other.job, "c", "T");
    // The argument is a run; the charts of its whole report go.
    ASSERT_TRUE(prof()->deleteReportJobCharts(second));
    for (const char* key : {"CHT", "CHTTAB", "CHTCAT", "CHTDAT"})
        EXPECT_EQ(rows("SELECT DISTINCT CH_ID FROM " + table(key).str()),
                  (std::vector<std::string>{std::to_string(kept)}))
            << key;
    EXPECT_TRUE(prof()->deleteReportJobCharts(run.job)) << "no charts left: an empty level";
    // No run has the id -5; an unknown run counts as nothing to delete and still succeeds.
    EXPECT_TRUE(prof()->deleteReportJobCharts(-5));
    EXPECT_FALSE(backend()->inTransaction());
}

TEST_P(ChartsTest, InsideACallersTransactionThatRollsBackNothingIsDeleted) {
    const Run run = addRun("R");
    fullChart(run.report, run.job, "a", "T");
    const int b = fullChart(run.report, run.job, "b", "C");
    const std::vector<std::string> before = chartRows();
    ASSERT_TRUE(prof()->beginTransaction(false, nullptr));
    ASSERT_TRUE(prof()->deleteReportJobCharts(run.job));
    // Chart b has already gone inside this transaction, so the update finds nothing to change and
    // still returns true.
    ASSERT_TRUE(prof()->updateCategoryChart(b, "x", 12));
    EXPECT_TRUE(backend()->inTransaction()) << "the inner levels commit nothing";
    ASSERT_TRUE(prof()->endTransaction(false));
    EXPECT_EQ(chartRows(), before);
}

// The faulting decorator in front of the repository's backend.
class ProfileFaultsTest : public ChartsTest {
  protected:
    void SetUp() override {
        ChartsTest::SetUp();
        if (HasFatalFailure()) return;
        // The decorator goes in before the profile object is created, so that the object works
        // through it.
        fault_ = std::make_unique<FaultingReposDataAccess>(backend());
        interposeBackend(fault_.get());
        faulty_.reset(repo()->createProfileDataAccess());
        ASSERT_NE(faulty_, nullptr);
    }
    void TearDown() override {
        // Set-up is undone in reverse: the profile object goes first, then the decorator is taken
        // out of the repository, and it is freed last so that neither is left pointing at freed
        // memory.
        faulty_.reset();
        interposeBackend(nullptr);
        fault_.reset();
        ChartsTest::TearDown();
    }
    std::unique_ptr<FaultingReposDataAccess> fault_;
    ProfilePtr faulty_;
};

TEST_P(ProfileFaultsTest, AFailedStepKeepsEveryRow) {
    insertCategory(11, "Email");
    const Run run = addRun("R");
    const int chart = fullChart(run.report, run.job, "a", "C");
    fullChart(run.report, run.job, "b", "T");
    const std::vector<std::string> before = chartRows();
    // deleteChart runs four deletes; each one failing in turn.
    for (int step = 1; step <= 4; ++step) {
        SCOPED_TRACE("delete " + std::to_string(step) + " fails");
        // The count starts at this call, not at the start of the test. By the arming after this
        // loop ten deletes have already been tried (1+2+3+4), and 5 still means the fifth from
        // there.
        fault_->failCall(FaultOp::ParamExec, step);
        KvlogCaptureScope capture;
        EXPECT_FALSE(faulty_->deleteChart(chart));
        EXPECT_EQ(errorTexts(capture), (std::vector<std::string>{"injected failure"}));
        EXPECT_EQ(chartRows(), before);
        EXPECT_FALSE(backend()->inTransaction());
    }
    // A failed delete of the second chart rolls back the first one too.
    fault_->failCall(FaultOp::ParamExec, 5);
    // The first chart uses up four deletes, so the fifth is the first one of the second chart.
    EXPECT_FALSE(faulty_->deleteReportJobCharts(run.job));
    EXPECT_EQ(chartRows(), before);
    // A fetch error while the charts are listed deletes nothing.
    fault_->failCall(FaultOp::CursorNext, 2);
    // One chart has been fetched by the time the second fetch fails, and it must not be deleted
    // either.
    EXPECT_FALSE(faulty_->deleteReportJobCharts(run.job));
    EXPECT_EQ(chartRows(), before);
    // The rename of a category chart fails: the category stays.
    fault_->failCall(FaultOp::ParamExec, 2);
    // The category row is changed by the first statement and the rename is the second, so the
    // failure has to undo a change already made.
    EXPECT_FALSE(faulty_->updateCategoryChart(chart, "new", 12));
    EXPECT_EQ(chartRows(), before);
    // A failure armed at a count the operation never reaches would leave its step proving nothing;
    // this check rules that out.
    EXPECT_TRUE(fault_->allFired());
}

TEST_P(ProfileFaultsTest, ARefusedBeginLeavesLaterTransactionsAtTheRightLevel) {
    const Run run = addRun("R");
    const int a = fullChart(run.report, run.job, "a", "T");
    const int b = fullChart(run.report, run.job, "b", "T");
    struct Case {
        const char* operation;
        std::function<bool()> call;
    };
    const std::vector<Case> cases = {
        {"deleteChart", [&] { return faulty_->deleteChart(a); }},
        {"updateCategoryChart", [&] { return faulty_->updateCategoryChart(a, "x", 3); }},
        {"deleteReportJobCharts", [&] { return faulty_->deleteReportJobCharts(run.job); }},
        {"deleteTextFileInfo", [&] { return faulty_->deleteTextFileInfo("T"); }},
    };
    const std::vector<std::string> before = chartRows();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // A refused begin must not raise the nesting level. If it did, the commit of the next
        // operation would count as an inner one and never reach the database.
        fault_->failCall(FaultOp::BeginTransaction, 1);
        KvlogCaptureScope capture;
        EXPECT_FALSE(c.call());
        EXPECT_EQ(errorTexts(capture), (std::vector<std::string>{"injected failure"}));
        EXPECT_FALSE(backend()->inTransaction());
    }
    EXPECT_EQ(chartRows(), before);
    // The next level is the outermost again: its commit reaches the database.
    ASSERT_TRUE(faulty_->deleteChart(b));
    EXPECT_EQ(count("CHT", "CH_ID=" + std::to_string(b)), 0);
    // Here deleteChart runs as an inner level, and the rows go for good with the commit of
    // endTransaction(true).
    ASSERT_TRUE(faulty_->beginTransaction(false, nullptr));
    ASSERT_TRUE(faulty_->deleteChart(a));
    ASSERT_TRUE(faulty_->endTransaction(true));
    EXPECT_FALSE(backend()->inTransaction());
    EXPECT_EQ(count("CHT"), 0);
}

TEST_P(ProfileFaultsTest, AFailedIdDrawWritesNothingAndLeavesTheOutValue) {
    const Run run = addRun("R");
    const int field = addField(run, "f");
    // One variable serves the cases by reference, so a write in an early case also shows up in the
    // checks after it. addExecutionLogEntry takes no output, and for it the row count is what
    // matters.
    int out = -7;
    struct Case {
        const char* operation;
        const char* tableKey;
        std::function<bool()> call;
    };
    ProfileRepositoryDataAccess* p = faulty_.get();
    const std::vector<Case> cases = {
        {"addReport", "REPORT", [&] { return p->addReport(-1, 0, "r", 1, "u", &out); }},
        {"addReportJob", "JOB", [&] { return p->addReportJob("d", 1, run.report, &out); }},
        {"addExecutionLogEntry", "EXELOG",
         [&] { return p->addExecutionLogEntry(run.dsn, run.table, "t", "S", 1, "m"); }},
        {"addDSN", "DSN", [&] { return p->addDSN(run.job, "s", "c", "N", &out); }},
        {"addTable", "TBL", [&] { return p->addTable(run.dsn, "", "", "T", "", "", "", 1, &out); }},
        {"addField", "FLD", [&] { return p->addField(run.dsn, run.table, "g", "S", &out); }},
        {"addTableNote", "TBLNOT",
         [&] { return p->addTableNote(run.table, 'N', "u", "n", 1, &out); }},
        {"addFieldNote", "FLDNOT", [&] { return p->addFieldNote(field, "u", "n", 1, &out); }},
        {"addAlert", "ALERT",
         [&] {
             return p->addAlert(run.job, "s", "", "", "T", "f", "", "d", "r", "", "N", "SM", "U",
                                &out);
         }},
        {"addChart", "CHT", [&] { return p->addChart(run.report, run.job, "c", "T", &out); }},
        {"addMatchCodeDefinition", "MATCH",
         [&] { return p->addMatchCodeDefinition("m", "1", "en", &out); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        const int before = count(c.tableKey);
        fault_->failCall(FaultOp::GetNextId, 1);
        KvlogCaptureScope capture;
        EXPECT_FALSE(c.call());
        EXPECT_EQ(errorTexts(capture), (std::vector<std::string>{"injected failure"}));
        EXPECT_EQ(count(c.tableKey), before);
        EXPECT_EQ(out, -7);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, ChartsTest, ::testing::ValuesIn(kRoads), roadName);
// Deriving from ChartsTest passes on its helpers, not its tests, so this suite needs its own
// instantiation to run.
INSTANTIATE_TEST_SUITE_P(Roads, ProfileFaultsTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
