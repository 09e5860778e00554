// Texts the report and result families later find again by equality
// (source, catalog, schema, table, filter and field names, configuration
// keys, property names, chart names and sources, match code definitions,
// text-file table names) on every road: one byte over the backend's maximum
// text length is refused with nothing written; free texts keep no limit.
#include "profile_reports_support.h"

namespace domaintest {
namespace {

// Feeds a list of write calls one over-long text each and expects every call to be refused. A run,
// a field and a chart are built first, because the cases need existing parents and rows to point
// at. Each case pairs a method, column and table name with a lambda that puts the probed text in
// one argument and fixed values in the others, and expectOverLongRefused works through the list.
// The lambdas that return an id share one variable, so a single check afterwards covers them. The
// last step stores a name of permitted length and looks it up.
class ProfileEqualityTextTest : public ProfileReportsTest {};

using Case = EqualityTextCase<ProfileRepositoryDataAccess>;

TEST_P(ProfileEqualityTextTest, OverLongNamesAreRefusedFreeTextsAreNot) {
    const Run run = addRun("R");
    const int field = addField(run, "f");
    int chart = -1;
    ASSERT_TRUE(prof()->addChart(run.report, run.job, "c", "T", &chart));
    // Gives the chart a source row, so a refusal in the updateChartTable case cannot be put down
    // to a missing row.
    ASSERT_TRUE(prof()->addChartTable(chart, "src", "", "", "T", "", "O"));

    using P = ProfileRepositoryDataAccess;
    using T = const KvbString&;
    // Has to stay -1 until the check after the cases; the final addField then reuses it for a real
    // id.
    int id = -1;
    // A method appears once per argument under test, as addTable does for catalog, schema, name
    // and filter: with two long texts in one call, a refusal would not show which one was caught.
    const std::vector<Case> cases = {
        {"addDSN", "DSN_NAME", "DSN",
         [&](P* p, T t) { return p->addDSN(run.job, t, "c", "N", &id); }},
        {"addDSN", "DSN_TF", "DSN",
         [&](P* p, T t) { return p->addDSN(run.job, "s", "c", t, &id); }},
        {"addTable", "TBL_CAT", "TBL",
         [&](P* p, T t) { return p->addTable(run.dsn, t, "", "T", "", "", "", 1, &id); }},
        {"addTable", "TBL_SCH", "TBL",
         [&](P* p, T t) { return p->addTable(run.dsn, "", t, "T", "", "", "", 1, &id); }},
        {"addTable", "TBL_NM", "TBL",
         [&](P* p, T t) { return p->addTable(run.dsn, "", "", t, "", "", "", 1, &id); }},
        {"addTable", "TBL_FILT", "TBL",
         [&](P* p, T t) { return p->addTable(run.dsn, "", "", "T", t, "", "", 1, &id); }},
        {"addField", "FLD_NAME", "FLD",
         [&](P* p, T t) { return p->addField(run.dsn, run.table, t, "S", &id); }},
        {"addReportJobConfig", "JC_KEY", "JOBCFG",
         [&](P* p, T t) { return p->addReportJobConfig(run.job, t, "v"); }},
        {"addFieldProperty", "PR_NAME", "FLDPRP",
         [&](P* p, T t) { return p->addFieldProperty(run.dsn, run.table, field, t, "v"); }},
        {"addChart", "CH_NAME", "CHT",
         [&](P* p, T t) { return p->addChart(run.report, run.job, t, "T", &id); }},
        {"updateChartName", "CH_NAME", "CHT",
         [&](P* p, T t) { return p->updateChartName(chart, t); }},
        {"updateCategoryChart", "CH_NAME", "CHT",
         [&](P* p, T t) { return p->updateCategoryChart(chart, t, 1); }},
        {"addChartTable", "CT_DSN", "CHTTAB",
         [&](P* p, T t) { return p->addChartTable(chart, t, "", "", "T", "", "O"); }},
        {"addChartTable", "CT_TBL", "CHTTAB",
         [&](P* p, T t) { return p->addChartTable(chart, "s", "", "", t, "", "O"); }},
        {"updateChartTable", "CT_FILT", "CHTTAB",
         [&](P* p, T t) { return p->updateChartTable(chart, "s", "", "", "T", t, "O"); }},
        {"addMatchCodeDefinition", "MC_DEF", "MATCH",
         [&](P* p, T t) { return p->addMatchCodeDefinition(t, "1", "en", &id); }},
        {"addMatchCodeDefinition", "MC_LOC", "MATCH",
         [&](P* p, T t) { return p->addMatchCodeDefinition("m", "1", t, &id); }},
        {"addTextFileInfo", "TBL_NM", "TFINF",
         [](P* p, T t) {
             return p->addTextFileInfo(t, "f", ",", "", 0, 0, 0, false, 1, 0, false);
         }},
        {"addTextFileFieldInfo", "TBL_NM", "TFFINF",
         [](P* p, T t) { return p->addTextFileFieldInfo(t, "f", "STRING", 1, 1, 1); }},
    };
    expectOverLongRefused(prof(), cases);
    EXPECT_EQ(id, -1) << "no id reaches the caller";

    // The limit itself is stored and found again.
    const KvbString name = textOf(maxTextLength() < 255 ? maxTextLength() : 255, 'n');
    // The name is as long as the smaller of the limit and 255: a limit of 200 gives 200 bytes, one
    // of 4000 gives 255.
    ASSERT_TRUE(prof()->addField(run.dsn, run.table, name, "S", &id));
    // Column 10, the last of findField's row, is the field id.
    EXPECT_EQ(
        cursorColumn(CursorPtr(prof()->findField(run.job, "src", "", "", "CUST", name, 'N')).get(),
                     10),
        (std::vector<std::string>{std::to_string(id)}));
}

INSTANTIATE_TEST_SUITE_P(Roads, ProfileEqualityTextTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
