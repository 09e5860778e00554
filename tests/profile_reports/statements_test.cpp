// The statements of the report and result families whose text depends on
// the arguments, on the recording fake backend: the SQL each filter adds,
// the values in marker order and how each was declared (type and length),
// which no database shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fake_rda.h"
#include "profile/prof_rdaimpl.h"

namespace domaintest {
namespace {

// How one marker was declared to the backend. Type and length are kept as a pair so that a whole
// statement's declarations can be compared as one vector, in marker order.
struct Declared {
    int type;
    int length;
    // Compares both members, which EXPECT_EQ on vectors of Declared needs.
    bool operator==(const Declared&) const = default;
};
// gtest finds this through the namespace of Declared and prints a mismatch as, say, "(4,255)"
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Declared& d) {
    return os << "(" << d.type << "," << d.length << ")";
}

constexpr Declared I{2, 0};
constexpr Declared R{3, 0};
constexpr Declared N{4, 255};  // the fake's maximum text length
constexpr Declared C{4, 1};    // one character

// One call and the single statement it must produce. The values and the declarations both follow
// the order of the markers in the SQL, so the three lists must have one entry per '?'.
struct StatementCase {
    const char* name;
    // Runs one method on a profile object that is made new for the case. A call that returns a
    // cursor must release it here, because expectStatement checks afterwards that none is open.
    std::function<void(ProfileRDAImpl&)> call;
    // Compared as a whole, spaces included, so changing a blank in the production text means
    // changing it here.
    std::string sql;
    // "*" matches any value (the current date).
    std::vector<std::string> values;
    std::vector<Declared> declared;
};

// The one statement a case ran: its SQL, values and declarations.
void expectStatement(const StatementCase& c) {
    // Adds the case name to any failure below, which would otherwise point to the same line for
    // all cases.
    SCOPED_TRACE(c.name);
    // The profile works through the pointer to the fake, so the fake is declared first and
    // therefore destroyed last.
    FakeReposDataAccess fake;
    ProfileRDAImpl profile(&fake);
    c.call(profile);
    // The fake records other calls too; only those that ran a statement count here. The lambda is
    // called at once so that runs can be const.
    const std::vector<FakeCall> runs = [&] {
        std::vector<FakeCall> out;
        for (const FakeCall& call : fake.calls())
            if (call.op == "statement.select" || call.op == "statement.execute")
                out.push_back(call);
        return out;
    }();
    // Must be an ASSERT, because runs[0] is read next. It returns from this function only, so the
    // remaining cases still run.
    ASSERT_EQ(runs.size(), 1u);
    const FakeCall& run = runs[0];
    EXPECT_EQ(run.sql.str(), c.sql);
    // Counts the question marks in the expected text, which works as long as no literal in it
    // contains one. It catches a condition added without its value, or a value without its
    // condition. The cast matches the signed result of std::count.
    EXPECT_EQ(std::count(c.sql.begin(), c.sql.end(), '?'), static_cast<long>(run.values.size()));
    // Guards the loop below, which indexes both vectors with the same i.
    ASSERT_EQ(run.values.size(), c.values.size());
    for (std::size_t i = 0; i < c.values.size(); ++i)
        if (c.values[i] != "*") {
            // Values are compared as text, so an id bound as a number is expected as "4". Its type
            // is checked separately through the declarations.
            EXPECT_EQ(run.values[i].asString().str(), c.values[i]) << "value " << i;
        }
    std::vector<Declared> declared;
    // The fake keeps types and lengths in two lists parallel to the values; they are paired up
    // here to compare them in one step.
    for (std::size_t i = 0; i < run.values.size(); ++i)
        declared.push_back({run.declaredTypes[i], run.declaredLengths[i]});
    EXPECT_EQ(declared, c.declared);
    // The call has already released the cursor it was given, so any cursor still open was left
    // behind inside the profile object.
    EXPECT_EQ(fake.openCursors(), 0) << "the statement's cursor was copied and released";
}

// Cases only look at the statement, so the result is dropped. Null is accepted because a method
// may return no cursor.
void releaseOf(ReposDataAccessCursor* cursor) {
    if (cursor != nullptr) cursor->release();
}

// Starts with a blank because a column list of varying length goes before it. Its own marker is
// the run, so the run id is the first value and the optional source and table ids follow.
const std::string kFieldsJoin =
    " FROM P_FLD A, P_TBL B, P_DSN C WHERE A.TBL_ID=B.TBL_ID AND B.DSN_ID=C.DSN_ID AND C.JOB_ID=?";
// The table text is compared with both the table name and the filter name, so it is bound twice:
// the values run "9", "f", "s", "t", "t". The optional conditions are added behind the closing
// bracket, schema before catalog, although the method takes the catalog first.
const std::string kFindField =
    "SELECT A.FLD_NAME, C.TBL_SCH, C.TBL_NM, B.DSN_CONN, A.FLD_TYPE, C.TBL_FILT, C.TBL_FSQL, "
    "B.DSN_TF, C.TBL_CAT, "
    "B.DSN_NAME, A.FLD_ID FROM P_FLD A, P_DSN B, P_TBL C WHERE B.JOB_ID=? AND A.DSN_ID=B.DSN_ID "
    "AND "
    "A.TBL_ID=C.TBL_ID AND A.FLD_NAME=? AND B.DSN_NAME=? AND (C.TBL_NM=? OR C.TBL_FILT=?)";
// The marker order differs from the argument order. The call (1, 8, "s", "", "", "t", "f", 'Y', 2)
// binds s, t, t, f, 1, 8, Y: the table text twice, then the first and last run, both inclusive. A
// schema or catalog condition comes after the source type, so its value goes last.
const std::string kHistory =
    " FROM P_DSN D, P_TBL T, P_FLD F WHERE D.DSN_ID=T.DSN_ID AND T.TBL_ID=F.TBL_ID AND "
    "D.DSN_NAME=? AND "
    "(T.TBL_FILT=? OR T.TBL_NM=?) AND F.FLD_NAME=? AND D.JOB_ID>=? AND D.JOB_ID<=? AND D.DSN_TF=?";
// Already contains a WHERE, so each filter can be added as " AND ..." without asking whether it is
// the first.
const std::string kJobs =
    "SELECT a.JOB_ID, a.JOB_DATE, a.JOB_DESC FROM P_JOB a, P_REPORT b WHERE a.RPT_ID=b.RPT_ID";
// Ends in a blank, and each group of filters ends in one as well. With no filter the ORDER BY can
// therefore follow directly, while the other statements here put the blank in front of each added
// piece. JOB_DATE is among the selected columns through a.*, which SELECT DISTINCT commonly
// requires of a sort column.
const std::string kFindJobs =
    "SELECT DISTINCT b.DSN_NAME, c.TBL_CAT, c.TBL_SCH, c.TBL_NM, a.*, d.* FROM P_JOB a, P_DSN b, "
    "P_TBL c, P_REPORT d "
    "WHERE a.JOB_ID=b.JOB_ID AND b.DSN_ID=c.DSN_ID AND d.RPT_ID=a.RPT_ID ";
const std::string kFindJobsOrder =
    "ORDER BY b.DSN_NAME, c.TBL_CAT, c.TBL_SCH, c.TBL_NM, a.JOB_DATE DESC";
// The chart type is a literal in the text and not a marker, so with no filter the list of values
// is empty.
const std::string kCategoryCharts =
    "SELECT A.CH_ID, A.RPT_ID, A.CH_NAME, A.CH_EDIT, B.DOM_ID, C.GCNAME FROM P_CHT A ,P_CHTCAT B, "
    "P_GCATS C WHERE "
    "A.CH_ID=B.CH_ID AND B.DOM_ID=C.GC_ID AND A.CH_TYPE='C'";
const std::string kTableCharts =
    "SELECT A.CH_ID, A.RPT_ID, A.CH_NAME, A.CH_EDIT, B.CT_DSN, B.CT_CAT, B.CT_SCHMA, B.CT_TBL, "
    "B.CT_FILT, B.CT_TYPE "
    "FROM P_CHT A INNER JOIN P_CHTTAB B ON A.CH_ID=B.CH_ID WHERE A.CH_TYPE='T'";
// DISTINCT is needed because the joins give one row per assigned field: a category on two fields
// would otherwise be listed twice.
const std::string kAssigned =
    "SELECT DISTINCT A.GC_ID, A.GCNAME, A.GCDESC FROM P_GCATS A, P_FLDGCM B, P_FLD C, P_DSN D "
    "WHERE A.GC_ID=B.GC_ID "
    "AND B.FLD_ID=C.FLD_ID AND C.DSN_ID=D.DSN_ID";
// The two counts are subqueries, so joining the categories cannot multiply them. The metric is not
// in the GROUP BY and so has to be wrapped in MAX; since each group is a single field, MAX just
// gives that field's value. There is no WHERE here: the first filter adds " WHERE", and a second
// one " AND".
const std::string kCategorySummary =
    "SELECT A.FLD_ID, A.FLD_NAME, A.FLD_TYPE, D.DSN_NAME, C.TBL_CAT, C.TBL_SCH, C.TBL_NM, "
    "C.TBL_FILT, "
    "(SELECT COUNT(*) FROM P_PKFK E WHERE E.FLD_ID=A.FLD_ID) AS PKFK, "
    "(SELECT COUNT(*) FROM P_FLDRDA F WHERE F.FLD_ID=A.FLD_ID) AS REDUN, MAX(A.MET_0) AS MET_0 "
    "FROM P_FLD A "
    "INNER JOIN P_FLDGCM B ON A.FLD_ID=B.FLD_ID INNER JOIN P_TBL C ON A.TBL_ID=C.TBL_ID INNER JOIN "
    "P_DSN D ON "
    "A.DSN_ID=D.DSN_ID";
// Kept apart from the start of the statement because the filters must go between the joins and the
// GROUP BY.
const std::string kCategorySummaryTail =
    " GROUP BY A.FLD_ID, A.FLD_NAME, A.FLD_TYPE, D.DSN_NAME, C.TBL_CAT, C.TBL_SCH, C.TBL_NM, "
    "C.TBL_FILT ORDER BY "
    "A.FLD_NAME";
// The join on NCAT_ID leaves out a note whose category does not exist; the database tests check
// that on stored rows.
const std::string kNotes =
    "SELECT A.TN_ID, A.TN_NOTE, A.TN_USER, A.TN_DATE, B.NCAT_DSC, B.NCAT_ID FROM P_TBLNOT A, "
    "P_NOTCAT B WHERE "
    "A.NCAT_ID=B.NCAT_ID";

// Ids in a case are mostly different numbers, so swapped arguments show up in the values.
// getTableCharts with every filter is called with 3, 1, 2 and must bind 1, 2, 3, as report, run
// and chart are placed in that order in the text. In getCategoryCharts the argument 3 reaches
// neither the text nor the values.
TEST(ProfileReportStatements, FiltersLineUpWithTheirMarkersAndDeclarations) {
    using P = ProfileRDAImpl;
    // Some of the lambdas below capture these by reference, so they must outlive the list of
    // cases. The quote inside dsn must arrive unchanged as a bound value, and null must arrive as
    // an empty text.
    const KvbString dsn("d'1"), empty(""), null;
    // For most filters -1, an empty or null text, or the character 0 adds no condition, while
    // findReportJobs uses null pointers for that. getFields shows the two forms a statement can
    // take: without a run it reads P_FLD alone, with a run it joins the source and table. Its last
    // argument is a number of metrics, so 2 adds MET_0 and MET_1. In updateReport the date comes
    // first and the report id last, whatever is set in between. Flags are bound as the
    // one-character texts "Y" and "N".
    const std::vector<StatementCase> cases = {
        {"getFields: table, no metrics",
         [](P& p) { releaseOf(p.getFields(-1, -1, 4, 0)); },
         "SELECT FLD_ID, FLD_NAME, FLD_TYPE FROM P_FLD WHERE TBL_ID=? ORDER BY FLD_NAME",
         {"4"},
         {I}},
        {"getFields: source, two metrics",
         [](P& p) { releaseOf(p.getFields(-1, 3, -1, 2)); },
         "SELECT FLD_ID, FLD_NAME, FLD_TYPE, MET_0, MET_1 FROM P_FLD WHERE DSN_ID=? ORDER BY "
         "FLD_NAME",
         {"3"},
         {I}},
        {"getFields: source and table",
         [](P& p) { releaseOf(p.getFields(-1, 3, 4, 1)); },
         "SELECT FLD_ID, FLD_NAME, FLD_TYPE, MET_0 FROM P_FLD WHERE DSN_ID=? AND TBL_ID=? ORDER BY "
         "FLD_NAME",
         {"3", "4"},
         {I, I}},
        {"getFields: run",
         [](P& p) { releaseOf(p.getFields(9, -1, -1, 1)); },
         "SELECT A.FLD_ID, A.FLD_NAME, A.FLD_TYPE, A.MET_0" + kFieldsJoin + " ORDER BY A.FLD_NAME",
         {"9"},
         {I}},
        {"getFields: run and source",
         [](P& p) { releaseOf(p.getFields(9, 3, -1, 0)); },
         "SELECT A.FLD_ID, A.FLD_NAME, A.FLD_TYPE" + kFieldsJoin +
             " AND C.DSN_ID=? ORDER BY A.FLD_NAME",
         {"9", "3"},
         {I, I}},
        {"getFields: run and table",
         [](P& p) { releaseOf(p.getFields(9, -1, 4, 0)); },
         "SELECT A.FLD_ID, A.FLD_NAME, A.FLD_TYPE" + kFieldsJoin +
             " AND B.TBL_ID=? ORDER BY A.FLD_NAME",
         {"9", "4"},
         {I, I}},
        {"getFields: every id",
         [](P& p) { releaseOf(p.getFields(9, 3, 4, 0)); },
         "SELECT A.FLD_ID, A.FLD_NAME, A.FLD_TYPE" + kFieldsJoin +
             " AND C.DSN_ID=? AND B.TBL_ID=? ORDER BY A.FLD_NAME",
         {"9", "3", "4"},
         {I, I, I}},

        {"getReportJobs: report",
         [](P& p) { releaseOf(p.getReportJobs(5, -1)); },
         kJobs + " AND b.RPT_ID=? ORDER BY a.JOB_ID DESC",
         {"5"},
         {I}},
        {"getReportJobs: profile job",
         [](P& p) { releaseOf(p.getReportJobs(-1, 7)); },
         kJobs + " AND b.SU_ID=? ORDER BY a.JOB_ID DESC",
         {"7"},
         {I}},
        {"getReportJobs: both",
         [](P& p) { releaseOf(p.getReportJobs(5, 7)); },
         kJobs + " AND b.RPT_ID=? AND b.SU_ID=? ORDER BY a.JOB_ID DESC",
         {"5", "7"},
         {I, I}},

        {"findReportJobs: no filter",
         [](P& p) { releaseOf(p.findReportJobs(nullptr, nullptr, nullptr, nullptr)); },
         kFindJobs + kFindJobsOrder,
         {},
         {}},
        {"findReportJobs: source, and a null schema as ''",
         [&](P& p) { releaseOf(p.findReportJobs(&dsn, nullptr, &null, nullptr)); },
         kFindJobs + "AND b.DSN_NAME=? AND c.TBL_SCH=? " + kFindJobsOrder,
         {"d'1", ""},
         {N, N}},
        {"findReportJobs: catalog and table",
         [&](P& p) { releaseOf(p.findReportJobs(nullptr, &empty, nullptr, &dsn)); },
         kFindJobs + "AND c.TBL_CAT=? AND c.TBL_NM=? " + kFindJobsOrder,
         {"", "d'1"},
         {N, N}},

        {"updateReport: nothing given",
         [](P& p) { p.updateReport(5, -1, "", KvbString(), -1); },
         "UPDATE P_REPORT SET RPT_MODT=? WHERE RPT_ID=?",
         {"*", "5"},
         {R, I}},
        {"updateReport: everything",
         [](P& p) { p.updateReport(5, 2, "n", "u", 7); },
         "UPDATE P_REPORT SET RPT_MODT=?, FLDR_ID=?, RPT_NAME=?, RPT_USER=?, SU_ID=? WHERE "
         "RPT_ID=?",
         {"*", "2", "n", "u", "7", "5"},
         {R, I, N, N, I, I}},
        {"updateReport: name alone",
         [](P& p) { p.updateReport(5, -1, "n", "", -1); },
         "UPDATE P_REPORT SET RPT_MODT=?, RPT_NAME=? WHERE RPT_ID=?",
         {"*", "n", "5"},
         {R, N, I}},

        {"findField: any schema and catalog",
         [](P& p) { releaseOf(p.findField(9, "s", "", KvbString(), "t", "f", 'N')); },
         kFindField + " AND B.DSN_TF=?",
         {"9", "f", "s", "t", "t", "N"},
         {I, N, N, N, N, C}},
        {"findField: schema, catalog and a quote for a type",
         [](P& p) { releaseOf(p.findField(9, "s", "c", "h", "t", "f", '\'')); },
         kFindField + " AND C.TBL_SCH=? AND C.TBL_CAT=? AND B.DSN_TF=?",
         {"9", "f", "s", "t", "t", "h", "c", "'"},
         {I, N, N, N, N, N, N, C}},
        {"getFieldMetricHistory: any schema and catalog",
         [](P& p) { releaseOf(p.getFieldMetricHistory(1, 8, "s", "", "", "t", "f", 'Y', 2)); },
         "SELECT D.JOB_ID, F.FLD_ID, F.MET_0, F.MET_1" + kHistory + " ORDER BY JOB_ID",
         {"s", "t", "t", "f", "1", "8", "Y"},
         {N, N, N, N, I, I, C}},
        {"getFieldMetricHistory: schema",
         [](P& p) { releaseOf(p.getFieldMetricHistory(1, 8, "s", "", "h", "t", "f", 'Y', 0)); },
         "SELECT D.JOB_ID, F.FLD_ID" + kHistory + " AND T.TBL_SCH=? ORDER BY JOB_ID",
         {"s", "t", "t", "f", "1", "8", "Y", "h"},
         {N, N, N, N, I, I, C, N}},
        {"getFieldMetricHistory: catalog",
         [](P& p) { releaseOf(p.getFieldMetricHistory(1, 8, "s", "c", "", "t", "f", 'Y', 0)); },
         "SELECT D.JOB_ID, F.FLD_ID" + kHistory + " AND T.TBL_CAT=? ORDER BY JOB_ID",
         {"s", "t", "t", "f", "1", "8", "Y", "c"},
         {N, N, N, N, I, I, C, N}},

        {"getCategoryCharts: no filter",
         [](P& p) { releaseOf(p.getCategoryCharts("", -1, -1, 3, -1)); },
         kCategoryCharts + " ORDER BY A.CH_ID",
         {},
         {}},
        {"getCategoryCharts: every filter",
         [](P& p) { releaseOf(p.getCategoryCharts("n", 2, 1, 3, 4)); },
         kCategoryCharts +
             " AND A.RPT_ID=? AND A.CH_ID=? AND A.CH_NAME=? AND C.GC_ID=? ORDER BY A.CH_ID",
         {"1", "2", "n", "4"},
         {I, I, N, I}},
        {"getCategoryCharts: name alone",
         [](P& p) { releaseOf(p.getCategoryCharts("n", -1, -1, 3, -1)); },
         kCategoryCharts + " AND A.CH_NAME=? ORDER BY A.CH_ID",
         {"n"},
         {N}},
        {"getCategoryCharts: category alone",
         [](P& p) { releaseOf(p.getCategoryCharts(KvbString(), -1, -1, 3, 4)); },
         kCategoryCharts + " AND C.GC_ID=? ORDER BY A.CH_ID",
         {"4"},
         {I}},

        {"getTableCharts: no filter",
         [](P& p) { releaseOf(p.getTableCharts("", -1, -1, -1, "", "", "", "", "", 0)); },
         kTableCharts + " ORDER BY A.CH_ID",
         {},
         {}},
        {"getTableCharts: every filter",
         [](P& p) { releaseOf(p.getTableCharts("n", 3, 1, 2, "d", "c", "s", "t", "f", 'F')); },
         kTableCharts +
             " AND A.RPT_ID=? AND A.JOB_ID=? AND A.CH_ID=? AND A.CH_NAME=? AND B.CT_DSN=? AND "
             "B.CT_CAT=? AND "
             "B.CT_SCHMA=? AND B.CT_TBL=? AND B.CT_FILT=? AND B.CT_TYPE=? ORDER BY A.CH_ID",
         {"1", "2", "3", "n", "d", "c", "s", "t", "f", "F"},
         {I, I, I, N, N, N, N, N, N, C}},
        {"getTableCharts: source type alone",
         [](P& p) { releaseOf(p.getTableCharts("", -1, -1, -1, "", "", "", "", "", '\'')); },
         kTableCharts + " AND B.CT_TYPE=? ORDER BY A.CH_ID",
         {"'"},
         {C}},
        {"getTableCharts: run and table",
         [](P& p) { releaseOf(p.getTableCharts("", -1, -1, 2, "", "", "", "t", "", 0)); },
         kTableCharts + " AND A.JOB_ID=? AND B.CT_TBL=? ORDER BY A.CH_ID",
         {"2", "t"},
         {I, N}},

        {"getAssignedCategories: all",
         [](P& p) { releaseOf(p.getAssignedCategories(-1, -1)); },
         kAssigned + " ORDER BY A.GCNAME",
         {},
         {}},
        {"getAssignedCategories: run",
         [](P& p) { releaseOf(p.getAssignedCategories(9, -1)); },
         kAssigned + " AND D.JOB_ID=? ORDER BY A.GCNAME",
         {"9"},
         {I}},
        {"getAssignedCategories: field",
         [](P& p) { releaseOf(p.getAssignedCategories(-1, 6)); },
         kAssigned + " AND C.FLD_ID=? ORDER BY A.GCNAME",
         {"6"},
         {I}},
        {"getAssignedCategories: both",
         [](P& p) { releaseOf(p.getAssignedCategories(9, 6)); },
         kAssigned + " AND D.JOB_ID=? AND C.FLD_ID=? ORDER BY A.GCNAME",
         {"9", "6"},
         {I, I}},

        {"getFieldSummariesOfCategory: no filter",
         [](P& p) { releaseOf(p.getFieldSummariesOfCategory(-1, 1, -1)); },
         kCategorySummary + kCategorySummaryTail,
         {},
         {}},
        {"getFieldSummariesOfCategory: category",
         [](P& p) { releaseOf(p.getFieldSummariesOfCategory(4, 1, -1)); },
         kCategorySummary + " WHERE B.GC_ID=?" + kCategorySummaryTail,
         {"4"},
         {I}},
        {"getFieldSummariesOfCategory: run",
         [](P& p) { releaseOf(p.getFieldSummariesOfCategory(-1, 1, 9)); },
         kCategorySummary + " WHERE D.JOB_ID=?" + kCategorySummaryTail,
         {"9"},
         {I}},
        {"getFieldSummariesOfCategory: both",
         [](P& p) { releaseOf(p.getFieldSummariesOfCategory(4, 1, 9)); },
         kCategorySummary + " WHERE B.GC_ID=? AND D.JOB_ID=?" + kCategorySummaryTail,
         {"4", "9"},
         {I, I}},

        {"getTableNotes: every note",
         [](P& p) { releaseOf(p.getTableNotes(-1, 0, 0)); },
         kNotes + " ORDER BY A.TN_ID",
         {},
         {}},
        {"getTableNotes: table and a quote for a type, newest first",
         [](P& p) { releaseOf(p.getTableNotes(4, '\'', 1)); },
         kNotes + " AND A.TBL_ID=? AND A.TN_TYPE=? ORDER BY A.TN_ID DESC",
         {"4", "'"},
         {I, C}},

        {"addTextFileInfo",
         [](P& p) { p.addTextFileInfo("t", "f", ",", "\"", 1, 2, 3, true, 4, 5, false); },
         "INSERT INTO P_TFINF (TBL_NM, TF_FN, TF_DLIM, TF_TQ, TF_SROWS, TF_RWID, TF_MROWS, "
         "TF_TRUNC, TF_EOL, TF_ENC, "
         "TF_BOM) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
         {"t", "f", ",", "\"", "1", "2", "3", "Y", "4", "5", "N"},
         {N, N, {4, 32}, {4, 32}, I, I, I, C, I, I, C}},
        {"addTextFileFieldInfo",
         [](P& p) { p.addTextFileFieldInfo("t", "f", "STRING", 1, 2, 3); },
         "INSERT INTO P_TFFINF (TBL_NM, TFF_FN, TFF_TYPE, TFF_LEN, TFF_SPOS, TFF_ORD) VALUES "
         "(?,?,?,?,?,?)",
         {"t", "f", "STRING", "1", "2", "3"},
         {N, N, {4, 32}, I, I, I}},
    };
    // A failed case does not stop the loop, so one run reports every statement that differs.
    for (const StatementCase& c : cases) expectStatement(c);
}

// The statements run straight through the backend: the forms a filter
// chooses, and the ids some of them write into the text.
TEST(ProfileReportStatements, DirectStatementsTakeTheirFormFromTheArguments) {
    struct Case {
        const char* name;
        std::function<void(ProfileRDAImpl&)> call;
        // Names the backend call that must have run the statement: "paramExec" for changes,
        // "paramSelect" for queries. A statement sent by another call would not be found.
        std::string op;
        std::string sql;
        // Stays empty where the method writes its id into the text: getTableTasks(9) contains
        // "A.JOB_ID=9" and binds nothing.
        std::vector<std::string> values;
    };
    using P = ProfileRDAImpl;
    // In deleteFieldCategories a category of -1 drops the GC_ID condition, so all assignments of
    // the field go. getTables joins P_DSN only when no source is given; getTables(9, 3) binds just
    // the 3, and the run id is not used. getFieldSummariesOfTable(4, 2) writes both of its numbers
    // into the text, as TBL_ID = 4 and as the two columns MET_0 and MET_1.
    const std::vector<Case> cases = {
        {"deleteFieldCategories: every category",
         [](P& p) { p.deleteFieldCategories(6, -1); },
         "paramExec",
         "DELETE FROM P_FLDGCM WHERE FLD_ID=?",
         {"6"}},
        {"deleteFieldCategories: one category",
         [](P& p) { p.deleteFieldCategories(6, 4); },
         "paramExec",
         "DELETE FROM P_FLDGCM WHERE FLD_ID=? AND GC_ID=?",
         {"6", "4"}},
        {"getTables: of a run",
         [](P& p) { releaseOf(p.getTables(9, -1)); },
         "paramSelect",
         "SELECT A.DSN_ID, A.TBL_ID, A.TBL_SCH, A.TBL_NM, A.TBL_FILT, A.TBL_FEXP, A.TBL_FSQL, "
         "A.TBL_TROW, A.TBL_TFLT, "
         "A.TBL_SINT, A.TBL_CAT FROM P_TBL A, P_DSN B WHERE A.DSN_ID=B.DSN_ID AND B.JOB_ID=? ORDER "
         "BY A.TBL_SCH, "
         "A.TBL_NM",
         {"9"}},
        {"getTables: of a source",
         [](P& p) { releaseOf(p.getTables(9, 3)); },
         "paramSelect",
         "SELECT DSN_ID, TBL_ID, TBL_SCH, TBL_NM, TBL_FILT, TBL_FEXP, TBL_FSQL, TBL_TROW, "
         "TBL_TFLT, TBL_SINT, TBL_CAT "
         "FROM P_TBL WHERE DSN_ID=? ORDER BY TBL_SCH, TBL_NM",
         {"3"}},
        {"getFieldSummariesOfTable",
         [](P& p) { releaseOf(p.getFieldSummariesOfTable(4, 2)); },
         "paramSelect",
         "SELECT A.FLD_ID, A.FLD_NAME, MAX(A.FLD_TYPE) AS FLD_TYPE, (SELECT COUNT(*) FROM P_PKFK E "
         "WHERE "
         "E.FLD_ID=A.FLD_ID) AS PKFK, (SELECT COUNT(*) FROM P_FLDRDA F WHERE F.FLD_ID=A.FLD_ID) AS "
         "REDUN, "
         "MAX(A.MET_0) AS MET_0, MAX(A.MET_1) AS MET_1 FROM P_FLD A WHERE A.TBL_ID = 4 GROUP BY "
         "A.FLD_ID, A.FLD_NAME "
         "ORDER BY A.FLD_NAME",
         {}},
        {"getTableTasks",
         [](P& p) { releaseOf(p.getTableTasks(9)); },
         "paramSelect",
         "SELECT B.TBL_ID, C.TN_NOTE FROM P_DSN A INNER JOIN P_TBL B ON A.DSN_ID=B.DSN_ID INNER "
         "JOIN P_TBLNOT C ON "
         "B.TBL_ID=C.TBL_ID WHERE A.JOB_ID=9 AND C.TN_TYPE='T'",
         {}},
        {"getReportJobsOfTable: every text bound, a null as ''",
         [](P& p) { releaseOf(p.getReportJobsOfTable("d", KvbString(), "s", "t")); },
         "paramSelect",
         "SELECT DISTINCT a.*, d.* FROM P_JOB a, P_DSN b, P_TBL c, P_REPORT d WHERE "
         "a.JOB_ID=b.JOB_ID AND "
         "b.DSN_ID=c.DSN_ID AND d.RPT_ID=a.RPT_ID AND b.DSN_NAME=? AND c.TBL_CAT=? AND c.TBL_SCH=? "
         "AND c.TBL_NM=? "
         "ORDER BY a.JOB_DATE DESC",
         {"d", "", "s", "t"}},
        {"addTableNote: the type as a one-character text",
         [](P& p) { p.addTableNote(4, '\'', "u", "n", 2, nullptr); },
         "paramExec",
         "INSERT INTO P_TBLNOT (TN_ID, TBL_ID, TN_TYPE, TN_NOTE, TN_USER, TN_DATE, NCAT_ID) VALUES "
         "(?,?,?,?,?,?,?)",
         {"1", "4", "'", "n", "u", "*", "2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake per case keeps the calls of earlier cases out of the count below.
        FakeReposDataAccess fake;
        // Fixes the id that addTableNote obtains for its new row, which the case expects as its
        // first value, "1".
        fake.setNextId("TBLNOT", 1);
        ProfileRDAImpl profile(&fake);
        c.call(profile);
        // Other calls the method made, such as obtaining an id, are left out by asking for one
        // kind only.
        const std::vector<FakeCall> runs = fake.callsOf(c.op);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].sql.str(), c.sql);
        // Stops before the loop below could index past the end of the shorter list.
        ASSERT_EQ(runs[0].values.size(), c.values.size());
        // The "*" stands for the note's date, which changes with each run.
        for (std::size_t i = 0; i < c.values.size(); ++i)
            if (c.values[i] != "*") {
                EXPECT_EQ(runs[0].values[i].asString().str(), c.values[i]) << "value " << i;
            }
        // An empty expected text alone need not tell a null from an empty value, so the null flag
        // is checked on its own. It matters for a comparison such as TBL_CAT=?, which in SQL is
        // never true for a null.
        for (const KvbDatavar& v : runs[0].values)
            if (v.getType() == KVB_STRING) {
                EXPECT_FALSE(v.isNull()) << "texts are bound, a null as ''";
            }
    }
}

}  // namespace
}  // namespace domaintest
