// Per-field results on every road: notes and tasks, percentiles, outliers,
// properties, category assignments with the category queries and
// summaries, PK/FK results, and their deletes.
#include "profile_reports_support.h"

namespace domaintest {
namespace {

// The tests run once for each entry of kRoads, each on a profile object of its own. They build a
// run with addRun and addField, attach results to its fields and tables, and read them back as
// '|'-joined rows. Many ids are passed as plain ints where -1 may mean "all", so the tests pin
// down, query by query, what -1 selects.
class ResultsTest : public ProfileReportsTest {};

TEST_P(ResultsTest, NotesListWithTheirCategoryByTypeAndInEitherOrder) {
    insertNoteCategory(501, "General");
    const Run run = addRun("R");
    int n1 = -1, t1 = -1, lost = -1, n2 = -1, other = -1;
    // Category 501 exists and 999 does not. The type is one character, and a quote is used as a
    // type to show that it reaches the database as data. The last note belongs to a table id that
    // was never created, and is stored all the same.
    ASSERT_TRUE(prof()->addTableNote(run.table, 'N', "ann", "first", 501, &n1));
    ASSERT_TRUE(prof()->addTableNote(run.table, 'T', "bob", "check keys", 501, &t1));
    ASSERT_TRUE(prof()->addTableNote(run.table, 'N', "ann", "no category", 999, &lost));
    ASSERT_TRUE(prof()->addTableNote(run.table, '\'', "ann", "quoted type", 501, &n2));
    ASSERT_TRUE(prof()->addTableNote(run.table + 1, 'N', "ann", "elsewhere", 501, &other));
    // Table -1 and type 0 leave their filters out; order 1 lists the newest note first, 0 the
    // oldest. Column 1 is the note text.
    auto notes = [&](int tbl, char type, int order) {
        return cursorColumn(CursorPtr(prof()->getTableNotes(tbl, type, order)).get(), 1);
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(notes(run.table, 0, 0), (V{"first", "check keys", "quoted type"}));
    // Without a table filter the note of the uncreated table is listed too, and comes first
    // because it was added last.
    EXPECT_EQ(notes(-1, 0, 1), (V{"elsewhere", "quoted type", "check keys", "first"}));
    EXPECT_EQ(notes(run.table, 'T', 1), (V{"check keys"}));
    EXPECT_EQ(notes(run.table, '\'', 0), (V{"quoted type"}));
    EXPECT_EQ(count("TBLNOT", "TN_ID=" + std::to_string(lost)), 1) << "stored, not listed";
    const std::vector<std::string> row = take(prof()->getTableNotes(run.table, 'T', 0));
    ASSERT_EQ(row.size(), 1u);
    // The row also holds the date of the note, which the test cannot know, so only the columns
    // before it and the category at the end are checked.
    EXPECT_EQ(row[0].rfind(std::to_string(t1) + "|check keys|bob|", 0), 0u) << row[0];
    EXPECT_NE(row[0].find("|General|501"), std::string::npos) << row[0];

    const int field = addField(run, "f");
    int f1 = -1, f2 = -1;
    ASSERT_TRUE(prof()->addFieldNote(field, "ann", "a", 501, &f1));
    ASSERT_TRUE(prof()->addFieldNote(field, "ann", "b", 999, nullptr));
    ASSERT_TRUE(prof()->addFieldNote(field, "ann", "c", 501, &f2));
    EXPECT_EQ(cursorColumn(CursorPtr(prof()->getFieldNotes(field, 1)).get(), 1), (V{"c", "a"}));
    EXPECT_EQ(cursorColumn(CursorPtr(prof()->getFieldNotes(-1, 0)).get(), 1), (V{"a", "c"}));

    // Tasks of a run's tables only.
    EXPECT_EQ(take(prof()->getTableTasks(run.job)), (V{std::to_string(run.table) + "|check keys"}));
    ASSERT_TRUE(prof()->deleteTableNote(t1));
    EXPECT_TRUE(take(prof()->getTableTasks(run.job)).empty());
    ASSERT_TRUE(prof()->deleteFieldNote(f1));
    ASSERT_TRUE(prof()->deleteFieldNote(f1)) << "nothing to delete is no failure";
    EXPECT_EQ(cursorColumn(CursorPtr(prof()->getFieldNotes(field, 0)).get(), 1), (V{"c"}));

    // Notes are free texts: longer than the text limit, they come back whole.
    const KvbString long1 = textOf(maxTextLength() * 2 + 1, 't'),
                    long2 = textOf(maxTextLength() + 9, 'f');
    ASSERT_TRUE(prof()->addTableNote(run.table, 'N', "ann", long1, 501, &n1));
    ASSERT_TRUE(prof()->addFieldNote(field, "ann", long2, 501, &f1));
    // Index 0 is the long note only because order 1 puts the newest first.
    EXPECT_EQ(cursorColumn(CursorPtr(prof()->getTableNotes(run.table, 'N', 1)).get(), 1)[0],
              long1.str());
    EXPECT_EQ(cursorColumn(CursorPtr(prof()->getFieldNotes(field, 1)).get(), 1)[0], long2.str());
}

TEST_P(ResultsTest, PercentilesOutliersAndPropertiesOfAField) {
    const Run run = addRun("R");
    const int f = addField(run, "f");
    // Added with the higher percentile first, so the expected order must come from the query.
    ASSERT_TRUE(prof()->addPercentile(f, KvbReal(0.75), KvbReal(30.5)));
    ASSERT_TRUE(prof()->addPercentile(f, KvbReal(0.25), KvbReal(10)));
    // The flag true is stored as "L" and false as "H". The four calls mix both sides and ranks,
    // while the list comes back by side and then by rank: H1, H2, L1, L2.
    ASSERT_TRUE(prof()->addOutlier(f, true, 2, "low2"));
    ASSERT_TRUE(prof()->addOutlier(f, false, 1, "high1"));
    ASSERT_TRUE(prof()->addOutlier(f, true, 1, "low1"));
    ASSERT_TRUE(prof()->addOutlier(f, false, 2, "high2"));
    ASSERT_TRUE(prof()->addFieldProperty(run.dsn, run.table, f, "fmt", "x"));
    ASSERT_TRUE(prof()->addFieldProperty(run.dsn, run.table, f, "fmt", "y"));
    ASSERT_TRUE(prof()->addFieldProperty(run.dsn, run.table, f, "it's", "q"));
    using V = std::vector<std::string>;
    EXPECT_EQ(take(prof()->getPercentiles(f)), (V{"0.25|10", "0.75|30.5"}));
    EXPECT_EQ(take(prof()->getOutliers(f)), (V{"H|1|high1", "H|2|high2", "L|1|low1", "L|2|low2"}));
    std::vector<std::string> fmt = take(prof()->getFieldPropertyValue(f, "fmt"));
    std::sort(fmt.begin(), fmt.end());
    EXPECT_EQ(fmt, (V{"x", "y"})) << "a property added twice is two rows";
    EXPECT_EQ(take(prof()->getFieldPropertyValue(f, "it's")), (V{"q"}));
    // One delete removes both "fmt" rows of the field; the single row counted afterwards is the
    // "it's" property.
    ASSERT_TRUE(prof()->deleteFieldProperty(f, "fmt"));
    EXPECT_TRUE(take(prof()->getFieldPropertyValue(f, "fmt")).empty());
    EXPECT_EQ(count("FLDPRP"), 1);
    EXPECT_TRUE(take(prof()->getOutliers(f + 1)).empty());
}

TEST_P(ResultsTest, CategoriesOfFieldsByRunFieldAndCategory) {
    insertCategory(11, "Email");
    insertCategory(12, "Phone");
    const Run run = addRun("R"), other = addRun("S");
    // Field c belongs to another run than a and b. The field bare never gets a category and must
    // stay out of every list below.
    const int a = addField(run, "a"), b = addField(run, "b"), c = addField(other, "c"),
              bare = addField(run, "bare");
    ASSERT_TRUE(prof()->addFieldCategory(a, 11));
    ASSERT_TRUE(prof()->addFieldCategory(a, 12));
    ASSERT_TRUE(prof()->addFieldCategory(b, 12));
    ASSERT_TRUE(prof()->addFieldCategory(c, 11));
    using V = std::vector<std::string>;
    const std::string sa = std::to_string(a), sb = std::to_string(b), sc = std::to_string(c);

    // One row per pair of field and category, so a appears twice. The field c is missing because
    // it lies in the other run's table.
    EXPECT_EQ(take(prof()->getFieldCategoriesOfTable(run.table)),
              (V{sa + "|a|11|Email|about Email", sa + "|a|12|Phone|about Phone",
                 sb + "|b|12|Phone|about Phone"}));
    auto assigned = [&](int job, int fld) {
        return cursorColumn(CursorPtr(prof()->getAssignedCategories(job, fld)).get(), 1);
    };
    // Phone is assigned to both a and b but is listed once.
    EXPECT_EQ(assigned(-1, -1), (V{"Email", "Phone"}));
    EXPECT_EQ(assigned(run.job, b), (V{"Phone"}));
    EXPECT_EQ(assigned(other.job, -1), (V{"Email"}));
    EXPECT_EQ(assigned(other.job, a), (V{})) << "the field is not of that run";

    auto fields = [&](int gc, int job) {
        return cursorColumn(CursorPtr(prof()->getFieldsOfCategory(gc, job, 1)).get(), 1);
    };
    EXPECT_EQ(fields(11, -1), (V{"a", "c"}));
    EXPECT_EQ(fields(11, run.job), (V{"a"}));
    // In this query -1 is an ordinary id that matches nothing, unlike in the summaries below,
    // where it means every category.
    EXPECT_EQ(fields(-1, -1), (V{})) << "no category has id -1";
    // The last two columns are the empty table filter and the first metric, which was never set
    // and reads as <null>.
    EXPECT_EQ(take(prof()->getFieldsOfCategory(12, run.job, 1)),
              (V{sa + "|a|S|src|cat|dbo|CUST||<null>", sb + "|b|S|src|cat|dbo|CUST||<null>"}));

    // Summaries: one row per field that has a category, counts not
    // multiplied by its categories or by each other.
    ASSERT_TRUE(prof()->addPKFKResult(a, b, 10));
    ASSERT_TRUE(prof()->addPKFKResult(a, c, 20));
    for (int cfg = 1; cfg <= 3; ++cfg)
        exec("INSERT INTO " + table("FLDRDA").str() + " (FLD_ID, RDACFGID, JOB_ID) VALUES (?,?,?)",
             {KvbDatavar(a), KvbDatavar(cfg), KvbDatavar(run.job)});
    ASSERT_TRUE(prof()->updateFieldMetric(a, 0, KvbDatavar("5")));
    // The number of metrics is the second argument here but the third in getFieldsOfCategory. Both
    // calls take three ints, so a mix-up compiles.
    auto summaries = [&](int gc, int job) {
        return take(prof()->getFieldSummariesOfCategory(gc, 1, job));
    };
    EXPECT_EQ(summaries(-1, -1),
              (V{sa + "|a|S|src|cat|dbo|CUST||2|3|5", sb + "|b|S|src|cat|dbo|CUST||0|0|<null>",
                 sc + "|c|S|src|cat|dbo|CUST||0|0|<null>"}));
    EXPECT_EQ(summaries(12, -1).size(), 2u);
    EXPECT_EQ(summaries(-1, other.job), (V{sc + "|c|S|src|cat|dbo|CUST||0|0|<null>"}));
    // Filtering to one of a's two categories leaves its counts at 2 and 3.
    EXPECT_EQ(summaries(11, run.job), (V{sa + "|a|S|src|cat|dbo|CUST||2|3|5"}));
    (void)bare;

    EXPECT_EQ(take(prof()->getPKFKResults(a)).size(), 2u);
    // Both ids are needed to pick a result: a keeps its result with b, whose value is 10.
    ASSERT_TRUE(prof()->deletePKFKResult(a, c));
    EXPECT_EQ(take(prof()->getPKFKResults(a)), (V{sb + "|b|src|cat|dbo|CUST|10"}));

    ASSERT_TRUE(prof()->deleteFieldCategories(a, 11));
    EXPECT_EQ(assigned(run.job, a), (V{"Phone"}));
    // The category is added back so that the -1 delete has two rows to remove.
    ASSERT_TRUE(prof()->addFieldCategory(a, 11));
    ASSERT_TRUE(prof()->deleteFieldCategories(a, -1));
    EXPECT_EQ(assigned(run.job, a), (V{})) << "-1 removes every category of the field";
    // What remains is Phone on b and Email on c: the deletes touched no other field.
    EXPECT_EQ(count("FLDGCM"), 2);
}

INSTANTIATE_TEST_SUITE_P(Roads, ResultsTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
