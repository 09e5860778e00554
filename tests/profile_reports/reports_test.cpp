// Reports and their runs on every road: dates, links to profile jobs, the
// run queries with their filters and order, the execution log and the
// configuration values of a run.
#include "kvbase/kvb_format.h"
#include "profile_reports_support.h"

namespace domaintest {
namespace {

// The tests run once for each entry of kRoads, with a new fixture and profile object per run. They
// write through prof() and check the outcome either through the object's own queries or through
// plain SQL (rows, count, exec) where those queries would not show the stored row. A row read
// whole is one text with its columns joined by '|', so a column added to or moved within such a
// query breaks the expected text.
class ReportsTest : public ProfileReportsTest {};

TEST_P(ReportsTest, ANewReportWasCreatedAndRunAtTheSameMoment) {
    int id = -1;
    ASSERT_TRUE(prof()->addReport(7, 3, "Customers", 45001.25, "ann", &id));
    // The id output is optional: a null pointer stores the report without handing back its id.
    ASSERT_TRUE(prof()->addReport(-1, 3, "Orders", 45002.5, "bob", nullptr));
    // The one date passed to addReport appears twice, as RPT_CRDT and as RPT_MODT. 45001.25 has an
    // exact binary form, so its text does not depend on rounding.
    EXPECT_EQ(
        take(prof()->getReport(id)),
        (std::vector<std::string>{std::to_string(id) + "|3|Customers|45001.25|45001.25|ann|7"}));
    EXPECT_EQ(rows("SELECT RPT_NAME FROM " + table("REPORT").str() +
                   " WHERE RPT_CRDT=RPT_MODT ORDER BY RPT_NAME"),
              (std::vector<std::string>{"Customers", "Orders"}));
    EXPECT_EQ(take(prof()->getReportsInFolder(3)).size(), 2u);
    // No match is an empty cursor, not a null one: take() fails the test on null.
    EXPECT_TRUE(take(prof()->getReportsInFolder(4)).empty());
    EXPECT_TRUE(take(prof()->getReport(id + 100)).empty());
}

TEST_P(ReportsTest, AnUpdateAlwaysStampsTheRunDateAndChangesOnlyWhatIsGiven) {
    int id = -1;
    ASSERT_TRUE(prof()->addReport(7, 3, "Customers", 1.0, "ann", &id));
    // Four ways to say "not given": -1 for the folder and for SU_ID, an empty name and a null
    // user. Only RPT_MODT is left to set.
    ASSERT_TRUE(prof()->updateReport(id, -1, "", KvbString(), -1));
    const std::vector<std::string> after =
        rows("SELECT FLDR_ID, RPT_NAME, RPT_CRDT, RPT_USER, SU_ID FROM " + table("REPORT").str());
    EXPECT_EQ(after, (std::vector<std::string>{"3|Customers|1|ann|7"}));
    // The report was stored with 1.0 in both dates, so a value above 40000 can only come from the
    // update. This avoids comparing with the clock.
    EXPECT_EQ(count("REPORT", "RPT_MODT > 40000"), 1) << "RPT_MODT is now";

    ASSERT_TRUE(prof()->updateReport(id, 5, "Clients", "bob", 9));
    EXPECT_EQ(rows("SELECT FLDR_ID, RPT_NAME, RPT_USER, SU_ID FROM " + table("REPORT").str()),
              (std::vector<std::string>{"5|Clients|bob|9"}));
    // An unknown report changes nothing and is no failure.
    EXPECT_TRUE(prof()->updateReport(id + 100, 6, "x", "y", 1));
    // Folder 6 was named only in the update of the unknown id, so a row here would mean that the
    // update had inserted one or hit the wrong report.
    EXPECT_EQ(count("REPORT", "FLDR_ID=6"), 0);
}

TEST_P(ReportsTest, OnlyTheLinkOperationDetachesAReportFromItsProfileJob) {
    int linked = -1, other = -1;
    ASSERT_TRUE(prof()->addReport(7, 0, "A", 1.0, "ann", &linked));
    ASSERT_TRUE(prof()->addReport(8, 0, "B", 1.0, "ann", &other));
    // The raw insert leaves SU_ID out, which makes it null. addReport stores -1 instead, so this
    // is how the test gets the second form of "no job".
    exec("INSERT INTO " + table("REPORT").str() +
         " (RPT_ID, FLDR_ID, RPT_NAME) VALUES (900, 0, 'N')");

    // In updateReport a -1 means "keep", so it cannot clear the link: report A must still be found
    // under job 7.
    ASSERT_TRUE(prof()->updateReport(linked, -1, "", "", -1));
    EXPECT_EQ(cursorColumn(CursorPtr(prof()->getReportsOfProfileJob(7)).get(), 2),
              (std::vector<std::string>{"A"}));
    EXPECT_EQ(cursorColumn(CursorPtr(prof()->getReportsWithoutProfileJob()).get(), 2),
              (std::vector<std::string>{"N"}))
        << "a null SU_ID counts as no job";

    // Here -1 is a value to store. The new SU_ID comes first and the report id second; both are
    // ints, so the compiler would not notice a swap. After the two calls A has no job and B has
    // moved from 8 to 7.
    ASSERT_TRUE(prof()->updateReportProfileJob(-1, linked));
    ASSERT_TRUE(prof()->updateReportProfileJob(7, other));
    EXPECT_EQ(cursorColumn(CursorPtr(prof()->getReportsOfProfileJob(7)).get(), 2),
              (std::vector<std::string>{"B"}));
    std::vector<std::string> without =
        cursorColumn(CursorPtr(prof()->getReportsWithoutProfileJob()).get(), 2);
    // The test relies on no order for this query, so the names are sorted before they are
    // compared.
    std::sort(without.begin(), without.end());
    EXPECT_EQ(without, (std::vector<std::string>{"A", "N"}));
}

TEST_P(ReportsTest, RunsAreListedNewestFirstByReportAndProfileJob) {
    int a = -1, b = -1, c = -1;
    ASSERT_TRUE(prof()->addReport(7, 0, "A", 1.0, "ann", &a));
    ASSERT_TRUE(prof()->addReport(7, 0, "B", 1.0, "ann", &b));
    ASSERT_TRUE(prof()->addReport(8, 0, "C", 1.0, "ann", &c));
    // The initializers run from left to right, so ids and dates rise together: a1, b1, a2, c1. The
    // runs of A and B interleave on purpose, so a list grouped by report would not pass for one
    // that is newest first.
    const int a1 = addJob(a, 10), b1 = addJob(b, 11), a2 = addJob(a, 12), c1 = addJob(c, 13);
    // A -1 leaves that filter out; with both given, a run must satisfy both. Column 0 is JOB_ID.
    auto jobs = [&](int rpt, int su) {
        return cursorColumn(CursorPtr(prof()->getReportJobs(rpt, su)).get(), 0);
    };
    auto ids = [](std::initializer_list<int> v) {
        std::vector<std::string> out;
        for (int i : v) out.push_back(std::to_string(i));
        return out;
    };
    EXPECT_EQ(jobs(a, -1), ids({a2, a1}));
    EXPECT_EQ(jobs(-1, 7), ids({a2, b1, a1}));
    EXPECT_EQ(jobs(c, 8), ids({c1}));
    EXPECT_EQ(jobs(c, 7), ids({})) << "the report is linked to another job";
    EXPECT_EQ(prof()->countReportJobs(a), 2);
    EXPECT_EQ(prof()->countReportJobs(c + 100), 0);

    // The capture must be open before the failing call to catch its message. With neither id the
    // method returns a null cursor, so the result is compared directly and not passed to take().
    KvlogCaptureScope capture;
    EXPECT_EQ(prof()->getReportJobs(-1, -1), nullptr);
    EXPECT_EQ(
        errorTexts(capture),
        (std::vector<std::string>{"Must have a report job id or a profile configuration id."}));
}

TEST_P(ReportsTest, TheLogListsARunsEntriesInTheirOrderWhileSourceAndTableExist) {
    const Run run = addRun("R");
    int other = -1;
    ASSERT_TRUE(prof()->addTable(run.dsn, "cat", "dbo", "ORDERS", "recent", "", "", 1, &other));
    // The entries alternate between the two tables, so the expected list shows the order of
    // logging and not an order by table. The entry for table id + 1000 is accepted although no
    // such table exists.
    ASSERT_TRUE(prof()->addExecutionLogEntry(run.dsn, other, "profile", "S", 3, "ok"));
    ASSERT_TRUE(prof()->addExecutionLogEntry(run.dsn, run.table, "profile", "F", 4, "lost"));
    ASSERT_TRUE(prof()->addExecutionLogEntry(run.dsn, run.table + 1000, "ghost", "S", 1, ""));
    // A null message is listed as an empty text, which leaves the last expected row ending in a
    // bar.
    ASSERT_TRUE(prof()->addExecutionLogEntry(run.dsn, other, "notes", "S", 0, KvbString()));
    EXPECT_EQ(take(prof()->getExecutionLog(run.job)),
              (std::vector<std::string>{"src|cat|dbo|ORDERS|recent|profile|S|3|ok",
                                        "src|cat|dbo|CUST||profile|F|4|lost",
                                        "src|cat|dbo|ORDERS|recent|notes|S|0|"}));
    EXPECT_EQ(count("EXELOG"), 4) << "the entry without a table is stored, not listed";
    EXPECT_TRUE(take(prof()->getExecutionLog(run.job + 100)).empty());
}

TEST_P(ReportsTest, ConfigurationValuesKeepEveryRowOfAKey) {
    const Run run = addRun("R");
    ASSERT_TRUE(prof()->addReportJobConfig(run.job, "SAME_FREQ_TABLE", "Y"));
    // A second value for the same key adds a row and does not replace the first, so a reader must
    // expect several.
    ASSERT_TRUE(prof()->addReportJobConfig(run.job, "SAME_FREQ_TABLE", "N"));
    ASSERT_TRUE(prof()->addReportJobConfig(run.job, "it's", "q"));
    std::vector<std::string> values =
        take(prof()->getReportJobConfigValue(run.job, "SAME_FREQ_TABLE"));
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<std::string>{"N", "Y"}));
    EXPECT_EQ(take(prof()->getReportJobConfigValue(run.job, "it's")),
              (std::vector<std::string>{"q"}));
    EXPECT_TRUE(take(prof()->getReportJobConfigValue(run.job + 1, "SAME_FREQ_TABLE")).empty());
}

TEST_P(ReportsTest, RunsOfATableMatchEveryTextExactlyAndFindFiltersOnlyOnWhatIsGiven) {
    // a and b differ only in schema, d differs from a only by the missing quote in the source
    // name, and c has its own source and catalog. A filter that is loose in one column therefore
    // picks up a wrong run.
    const Run a = addRun("A", "O'Neil", "", "dbo", "CUST", -1, 10);
    const Run b = addRun("B", "O'Neil", "", "", "CUST", -1, 20);
    const Run c = addRun("C", "Other", "cat", "dbo", "CUST", -1, 30);
    const Run d = addRun("D", "ONeil", "", "dbo", "CUST", -1, 40);
    // Takes over the cursor and releases it. JOB_ID is column 0 in getReportJobsOfTable, but
    // column 4 in findReportJobs, behind source, catalog, schema and table.
    auto jobIds = [&](ReposDataAccessCursor* cursor, int column) {
        return cursorColumn(CursorPtr(cursor).get(), column);
    };
    const std::string ja = std::to_string(a.job), jb = std::to_string(b.job),
                      jc = std::to_string(c.job), jd = std::to_string(d.job);

    EXPECT_EQ(jobIds(prof()->getReportJobsOfTable("O'Neil", "", "dbo", "CUST"), 0),
              (std::vector<std::string>{ja}));
    EXPECT_EQ(jobIds(prof()->getReportJobsOfTable("O'Neil", KvbString(), KvbString(), "CUST"), 0),
              (std::vector<std::string>{jb}))
        << "a null text is the empty text";
    // Every JOB column, then every REPORT column.
    const std::vector<std::string> whole =
        take(prof()->getReportJobsOfTable("Other", "cat", "dbo", "CUST"));
    EXPECT_EQ(whole, (std::vector<std::string>{jc + "|" + std::to_string(c.report) + "|30|run|" +
                                               std::to_string(c.report) + "|0|C|30|30|ann|-1"}));

    // findReportJobs takes pointers so that "no filter" (nullptr) differs from "must be empty" (a
    // pointer to an empty or null text).
    const KvbString oneil("O'Neil"), empty(""), null, cust("CUST");
    // O'Neil comes before ONeil and Other; within O'Neil the empty schema of b comes before the
    // "dbo" of a. That gives b, a, d, c.
    EXPECT_EQ(jobIds(prof()->findReportJobs(nullptr, nullptr, nullptr, nullptr), 4),
              (std::vector<std::string>{jb, ja, jd, jc}))
        << "by source (a quote sorts before letters), catalog, schema, table, then newest first";
    EXPECT_EQ(jobIds(prof()->findReportJobs(&oneil, nullptr, nullptr, &cust), 4),
              (std::vector<std::string>{jb, ja}));
    EXPECT_EQ(jobIds(prof()->findReportJobs(&oneil, nullptr, &empty, nullptr), 4),
              (std::vector<std::string>{jb}));
    EXPECT_EQ(jobIds(prof()->findReportJobs(nullptr, &null, nullptr, nullptr), 4),
              (std::vector<std::string>{jb, ja, jd}));
    // The columns of the table lead each row.
    const std::vector<std::string> found =
        take(prof()->findReportJobs(&oneil, nullptr, &empty, nullptr));
    ASSERT_EQ(found.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test. The three bars
    // enclose the empty catalog and the empty schema.
    EXPECT_EQ(found[0].rfind("O'Neil|||CUST|" + jb + "|", 0), 0u) << found[0];
}

TEST_P(ReportsTest, ADescriptionLongerThanTheTextLimitComesBackWhole) {
    int report = -1, job = -1;
    ASSERT_TRUE(prof()->addReport(-1, 0, "R", 1.0, "ann", &report));
    // Well past the limit and, for most limits, no multiple of it: a limit of 255 gives 772
    // characters. Text cut at the limit, or missing its last piece, would not compare equal.
    const KvbString description = textOf(maxTextLength() * 3 + 7, 'd');
    ASSERT_TRUE(prof()->addReportJob(description, 2.0, report, &job));
    EXPECT_EQ(cursorColumn(CursorPtr(prof()->getReportJobs(report, -1)).get(), 2),
              (std::vector<std::string>{description.str()}));
}

// Without this the TEST_P bodies would have no parameters to run with. gtest needs roadName to
// give a distinct name for each road.
INSTANTIATE_TEST_SUITE_P(Roads, ReportsTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
