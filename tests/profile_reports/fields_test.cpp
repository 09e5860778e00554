// Profiled sources, tables and fields on every road: the field queries and
// their metric columns, a field's history across runs, the per-table
// summary and its counts, row counts and the refused metric indexes.
#include "profile_reports_support.h"

namespace domaintest {
namespace {

// Writes runs with sources, tables and fields through the profile data access object and compares
// the rows its queries return, mostly as strings with columns joined by "|". Each test starts from
// addRun, which supplies the report, job, source and table ids that later calls hang on. The
// helper adds a field whose metric values spell out their own field and index, so a swapped column
// or row shows up in the expected text. Column numbers passed to cursorColumn count from 0 and
// follow the row layouts that the tests spell out in full.
class FieldsTest : public ProfileReportsTest {
  protected:
    // A field with its first metrics set to "<name>-<i>".
    int fieldWithMetrics(const Run& run, const char* name, int metrics, const char* type = "S") {
        const int id = addField(run, name, type);
        // EXPECT_TRUE is used because ASSERT_TRUE needs a function returning void, and this one
        // returns the id. Metrics from the given count upwards are not written and read back as
        // null.
        for (int i = 0; i < metrics; ++i)
            EXPECT_TRUE(prof()->updateFieldMetric(
                id, i, KvbDatavar(std::string(name) + "-" + std::to_string(i))));
        return id;
    }
};

TEST_P(FieldsTest, SourcesAndTablesOfARun) {
    const Run run = addRun("R", "src", "cat", "dbo", "CUST");
    int second = -1, other = -1;
    // Schema "aaa" sorts before "dbo" while name "ZED" sorts after "CUST", so the order expected
    // below can only come from sorting by schema first.
    ASSERT_TRUE(
        prof()->addTable(run.dsn, "cat", "aaa", "ZED", "f1", "x > 1", "SELECT 1", 10, &second));
    const Run elsewhere = addRun("S");
    ASSERT_TRUE(prof()->addTable(elsewhere.dsn, "", "", "LATE", "", "", "", 1, &other));
    const std::string dsn = std::to_string(run.dsn);

    EXPECT_EQ(take(prof()->getDSNs(run.job)), (std::vector<std::string>{dsn + "|src|DSN=x|N"}));
    // getDSN adds the job id as the second column, which getDSNs leaves out; the connect string is
    // therefore column 3 here and column 2 there.
    EXPECT_EQ(take(prof()->getDSN(run.dsn)),
              (std::vector<std::string>{dsn + "|" + std::to_string(run.job) + "|src|DSN=x|N"}));
    // Whole TBL rows; the row counts are null until the run sets them.
    EXPECT_EQ(take(prof()->getTable(second)),
              (std::vector<std::string>{dsn + "|" + std::to_string(second) +
                                        "|aaa|ZED|f1|x > 1|SELECT 1|<null>|<null>|10|cat"}));
    EXPECT_EQ(cursorColumn(CursorPtr(prof()->getTables(run.job, -1)).get(), 3),
              (std::vector<std::string>{"ZED", "CUST"}))
        << "ordered by schema, then name";
    // The job id passed matches no run of this test, yet the tables of the given source still come
    // back, so the source id alone decides.
    EXPECT_EQ(cursorColumn(CursorPtr(prof()->getTables(run.job + 999, elsewhere.dsn)).get(), 3),
              (std::vector<std::string>{"LATE", "CUST"}))
        << "a source makes the run irrelevant; the empty schema first";

    ASSERT_TRUE(prof()->updateTableRowCounts(second, 100, 40));
    // 100 lands in TBL_TROW and 40 in TBL_TFLT; reading the table directly would reveal the two
    // being swapped.
    EXPECT_EQ(rows("SELECT TBL_TROW, TBL_TFLT FROM " + table("TBL").str() +
                   " WHERE TBL_ID=" + std::to_string(second)),
              (std::vector<std::string>{"100|40"}));
    // An unknown job yields a cursor without rows, unlike a refused call, which yields a null
    // pointer.
    EXPECT_TRUE(take(prof()->getDSNs(run.job + 999)).empty());
}

TEST_P(FieldsTest, FieldsComeWithTheirFirstMetricsByTableSourceOrRun) {
    const Run run = addRun("R");
    int other = -1;
    ASSERT_TRUE(prof()->addTable(run.dsn, "cat", "dbo", "ORDERS", "", "", "", 1, &other));
    // Declarators are evaluated left to right, so "b" is stored before "a". The queries below
    // still list "a" first, which shows they do not follow insertion order.
    const int b = fieldWithMetrics(run, "b", 3), a = fieldWithMetrics(run, "a", 2, "I");
    int c = -1;
    ASSERT_TRUE(prof()->addField(run.dsn, other, "c", "D", &c));
    const std::string sa = std::to_string(a), sb = std::to_string(b), sc = std::to_string(c);

    EXPECT_EQ(take(prof()->getFields(-1, -1, run.table, 0)),
              (std::vector<std::string>{sa + "|a|I", sb + "|b|S"}));
    // Asking for three metrics always gives three columns: "a" has only two values, so its third
    // reads <null>.
    EXPECT_EQ(take(prof()->getFields(-1, run.dsn, run.table, 3)),
              (std::vector<std::string>{sa + "|a|I|a-0|a-1|<null>", sb + "|b|S|b-0|b-1|b-2"}));
    EXPECT_EQ(cursorColumn(CursorPtr(prof()->getFields(-1, run.dsn, -1, 0)).get(), 1),
              (std::vector<std::string>{"a", "b", "c"}));
    // Id, name and type fill columns 0 to 2, so metric 0 is column 3. Field "c" never had a metric
    // set but keeps its row.
    EXPECT_EQ(cursorColumn(CursorPtr(prof()->getFields(run.job, -1, -1, 1)).get(), 3),
              (std::vector<std::string>{"a-0", "b-0", "<null>"}));
    EXPECT_EQ(cursorColumn(CursorPtr(prof()->getFields(run.job, run.dsn, other, 0)).get(), 0),
              (std::vector<std::string>{sc}));
    EXPECT_TRUE(take(prof()->getFields(run.job + 1, -1, -1, 24)).empty());
    const std::vector<std::string> all = take(prof()->getFields(-1, -1, run.table, 24));
    ASSERT_EQ(all.size(), 2u);
    // 3 leading columns plus 24 metrics make 27 columns, hence 26 separators.
    EXPECT_EQ(std::count(all[1].begin(), all[1].end(), '|'), 26) << all[1];

    EXPECT_EQ(take(prof()->getFieldLocation(c)),
              (std::vector<std::string>{"c|dbo|ORDERS|DSN=x|D|||N|cat|src"}));
    CursorPtr metric(prof()->getFieldMetric(b, 2));
    ASSERT_NE(metric, nullptr);
    EXPECT_EQ(cursorRows(metric.get()), (std::vector<std::string>{"b-2"}));

    KvlogCaptureScope capture;
    // With all three ids at -1 there is nothing to select by, so the call is refused with a null
    // pointer and not answered with an empty cursor.
    EXPECT_EQ(prof()->getFields(-1, -1, -1, 3), nullptr);
    EXPECT_EQ(errorTexts(capture),
              (std::vector<std::string>{"Must specify a job id, dsn id, or table id"}));
}

// Metric indexes run from 0 to 23, while a metric count may go up to 24. Index 24 and count 25 are
// thus the first values refused at the upper end, and -1 at the lower.
TEST_P(FieldsTest, AMetricIndexOutsideTheTableIsRefusedWithoutSpoilingTheCallersWork) {
    const Run run = addRun("R");
    const int field = addField(run, "f");
    ASSERT_TRUE(prof()->beginTransaction(false, nullptr));
    ASSERT_TRUE(prof()->updateFieldMetric(field, 23, KvbDatavar("last")));
    {
        KvlogCaptureScope capture;
        EXPECT_FALSE(prof()->updateFieldMetric(field, 24, KvbDatavar("x")));
        EXPECT_FALSE(prof()->updateFieldMetric(field, -1, KvbDatavar("x")));
        EXPECT_EQ(prof()->getFieldMetric(field, 24), nullptr);
        EXPECT_EQ(prof()->getFields(-1, -1, run.table, 25), nullptr);
        EXPECT_EQ(prof()->getFieldSummariesOfTable(run.table, 25), nullptr);
        EXPECT_EQ(errorRecords(capture).size(), 5u) << "one record each";
    }
    // Writing again inside the same transaction, then committing, shows that the five refusals
    // neither ended it nor left it unusable. "last" was written before them and "first" after, and
    // both must survive.
    ASSERT_TRUE(prof()->updateFieldMetric(field, 0, KvbDatavar("first")));
    ASSERT_TRUE(prof()->endTransaction(true));
    EXPECT_EQ(rows("SELECT MET_0, MET_23 FROM " + table("FLD").str()),
              (std::vector<std::string>{"first|last"}));
}

TEST_P(FieldsTest, FindFieldTakesTheFilterNameAndTreatsEmptySchemaAndCatalogAsAny) {
    const Run run = addRun("R", "src", "cat", "dbo", "CUST", -1, 1, "N", "recent");
    const int f = addField(run, "amount");
    const std::string id = std::to_string(f);
    // Returns the ids found, from column 10, varying only what the cases below differ in. An empty
    // list means the query ran and matched nothing.
    auto found = [&](const char* catalog, const char* schema, const char* tableOrFilter,
                     char type) {
        return cursorColumn(CursorPtr(prof()->findField(run.job, "src", catalog, schema,
                                                        tableOrFilter, "amount", type))
                                .get(),
                            10);
    };
    const std::vector<std::string> one{id}, none;
    EXPECT_EQ(found("", "", "CUST", 'N'), one);
    EXPECT_EQ(found("", "", "recent", 'N'), one) << "under its filter's name";
    EXPECT_EQ(found("cat", "dbo", "CUST", 'N'), one);
    EXPECT_EQ(found("", "other", "CUST", 'N'), none);
    EXPECT_EQ(found("other", "", "CUST", 'N'), none);
    EXPECT_EQ(found("", "", "CUST", 'Y'), none);
    EXPECT_EQ(take(prof()->findField(run.job, "src", "", "", "CUST", "amount", 'N')),
              (std::vector<std::string>{"amount|dbo|CUST|DSN=x|S|recent||N|cat|src|" + id}));
}

// The source is stored with a single quote as its type. Pasted into the SQL text, that character
// would end the literal early, so finding the field shows that both queries treat it as data.
TEST_P(FieldsTest, ATypeCharacterHoldingAQuoteIsAValue) {
    const Run run = addRun("R", "src", "cat", "dbo", "CUST", -1, 1, "'");
    const int f = addField(run, "amount");
    ASSERT_TRUE(prof()->updateFieldMetric(f, 0, KvbDatavar("9")));
    EXPECT_EQ(
        cursorColumn(
            CursorPtr(prof()->findField(run.job, "src", "", "", "CUST", "amount", '\'')).get(), 10),
        (std::vector<std::string>{std::to_string(f)}));
    EXPECT_EQ(take(prof()->getFieldMetricHistory(run.job, run.job, "src", "", "", "CUST", "amount",
                                                 '\'', 1)),
              (std::vector<std::string>{std::to_string(run.job) + "|" + std::to_string(f) + "|9"}));
    EXPECT_TRUE(take(prof()->findField(run.job, "src", "", "", "CUST", "amount", 'N')).empty());
}

TEST_P(FieldsTest, AFieldsHistorySpansTheRunsOfTheRangeBothEndsIncluded) {
    std::vector<Run> runs;
    std::vector<std::string> expected;
    for (int i = 0; i < 4; ++i) {
        // The fourth run alone uses schema "other", so a range that includes it can show the
        // schema filter at work.
        runs.push_back(addRun("R", "src", "cat", i == 3 ? "other" : "dbo", "CUST"));
        const int f = fieldWithMetrics(runs.back(), "amount", 2);
        // Replaces the helper's "amount-0" with the run's index, making the value differ from run
        // to run. The history asks for one metric, so metric 1 stays out of the rows.
        ASSERT_TRUE(prof()->updateFieldMetric(f, 0, KvbDatavar(std::to_string(i))));
        expected.push_back(std::to_string(runs.back().job) + "|" + std::to_string(f) + "|" +
                           std::to_string(i));
    }
    auto history = [&](int first, int last, const char* schema) {
        return take(prof()->getFieldMetricHistory(first, last, "src", "", schema, "CUST", "amount",
                                                  'N', 1));
    };
    EXPECT_EQ(history(runs[0].job, runs[2].job, ""),
              (std::vector<std::string>{expected[0], expected[1], expected[2]}));
    // The range covers runs 1 to 3, but run 3 lies in schema "other", leaving 1 and 2.
    EXPECT_EQ(history(runs[1].job, runs[3].job, "dbo"),
              (std::vector<std::string>{expected[1], expected[2]}));
    EXPECT_EQ(history(runs[1].job, runs[1].job, ""), (std::vector<std::string>{expected[1]}));
    EXPECT_TRUE(history(runs[2].job, runs[1].job, "").empty()) << "a reversed range holds nothing";
}

TEST_P(FieldsTest, ATableSummaryCountsPKFKAndRedundancyRowsEachOnItsOwn) {
    const Run run = addRun("R");
    const int a = fieldWithMetrics(run, "a", 2), b = fieldWithMetrics(run, "b", 2);
    // Both results have "a" as first field and "b" as second. Only the first side is counted, so
    // "a" shows 2 and "b" shows 0.
    ASSERT_TRUE(prof()->addPKFKResult(a, b, 50.0));
    ASSERT_TRUE(prof()->addPKFKResult(a, b, 75.0));
    // Three rows against two key results are chosen on purpose: a plain join of both tables would
    // count 2 x 3 = 6 in each column, where 2 and 3 are expected.
    for (int cfg = 1; cfg <= 3; ++cfg)
        exec("INSERT INTO " + table("FLDRDA").str() + " (FLD_ID, RDACFGID, JOB_ID) VALUES (?,?,?)",
             {KvbDatavar(a), KvbDatavar(cfg), KvbDatavar(run.job)});
    EXPECT_EQ(take(prof()->getFieldSummariesOfTable(run.table, 2)),
              (std::vector<std::string>{std::to_string(a) + "|a|S|2|3|a-0|a-1",
                                        std::to_string(b) + "|b|S|0|0|b-0|b-1"}));
    EXPECT_TRUE(take(prof()->getFieldSummariesOfTable(run.table + 1000, 2)).empty());
}

TEST_P(FieldsTest, AConnectStringLongerThanTheTextLimitComesBackWhole) {
    const Run run = addRun("R");
    // The length is twice the limit plus 3, so a limit of 100 gives 203 bytes; neither one nor two
    // limit-sized pieces would hold the text.
    const KvbString connection = textOf(maxTextLength() * 2 + 3, 'c');
    int dsn = -1;
    ASSERT_TRUE(prof()->addDSN(run.job, "long", connection, "N", &dsn));
    EXPECT_EQ(cursorColumn(CursorPtr(prof()->getDSN(dsn)).get(), 3),
              (std::vector<std::string>{connection.str()}));
}

INSTANTIATE_TEST_SUITE_P(Roads, FieldsTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
