// The dictionary validator: the shipped dictionaries, and one small injected
// dictionary per rule.

#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <string>
#include <vector>

#include "kvlog/kvlog.h"
#include "schema/repos_tables.h"

namespace {

// Tests the dictionary validation on the shipped arrays through validateTableMetadata and on small
// hand-built arrays through validateColumnArrays. Each entry of ruleCases gives a main array,
// perhaps an NCOA array, the result and the log records expected, and ValidatorRule runs it as a
// test of its own. Where log output matters, a KvlogCaptureScope catches it, recordsOf cuts it
// down to level and text, and expectRecords compares it in order. No array length is passed to the
// validator, so the arrays depend on their end records, of which this constant is one.
constexpr ColumnSpec END{};

// The defaults make a column that draws no finding by itself: no flags, index number 0, a
// description, and a type that needs no length. A case therefore spells out just the fields its
// rule looks at.
ColumnSpec col(const char* table, const char* column, int type = 2, int size = 0, int flags = 0,
               int index = 0, const char* description = "text") {
    return ColumnSpec{table, column, type, size, flags, -1, 1, index, description};
}

// The records given, then the two end records that close the last table and
// the array.
std::vector<ColumnSpec> closed(std::initializer_list<ColumnSpec> records) {
    // Callers put an END between tables but none at the end: A.X, END, B.X becomes A.X, END, B.X,
    // END, END.
    std::vector<ColumnSpec> out(records);
    out.push_back(END);
    out.push_back(END);
    return out;
}

struct Expected {
    int level;
    std::string text;
};

// Asks the sink for one logger name, so output of other loggers does not count. The source file
// check does not stop the loop: a record from elsewhere fails the test but is still returned for
// comparison.
std::vector<Expected> recordsOf(const KvlogCaptureSink& sink, const std::string& logger) {
    std::vector<Expected> out;
    for (const KvlogRecord& r : sink.records(logger)) {
        EXPECT_EQ(r.sourceFile, "repos_tables") << r.text;
        out.push_back({r.level, r.text});
    }
    return out;
}

// Runs with the logger at its most talkative level, so that no finding can
// hide below it, and puts the level back afterwards.
class LoggerLevel {
  public:
    // saved_ is read in the initializer list, before the body changes the level, so it holds the
    // old one. The logger must not be null.
    LoggerLevel(Logger* logger, int level) : logger_(logger), saved_(logger->getLevel()) {
        logger_->setLevel(level);
    }
    ~LoggerLevel() { logger_->setLevel(saved_); }

  private:
    // Not owned. The destructor uses it again, so the logger must outlive this object.
    Logger* logger_;
    int saved_;
};

// Compares by position, so the order of findings counts too. The size check has to be fatal,
// because with fewer actual than expected records the loop would read past the end of actual. It
// ends this helper alone; the calling test goes on.
void expectRecords(const std::vector<Expected>& actual, const std::vector<Expected>& expected,
                   const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].level, expected[i].level) << what << ", record " << i;
        EXPECT_EQ(actual[i].text, expected[i].text) << what << ", record " << i;
    }
}

// The shipped dictionaries warn of nothing: their one long column name is a
// note, since every creation and upgrade validates them.
TEST(DictionaryValidator, ShippedDictionariesPassWithOneNote) {
    // validateTableMetadata takes no logger, so the test has to know the name it logs under.
    const std::string name = "KV.Repos.ReposAdmin.Tables";
    LoggerLevel level(kvlogGetLogger(name.c_str()), KVLOG_TRACE);
    const std::vector<Expected> expected = {
        {KVLOG_INFO,
         "The column \"AL_SRC_UID\" on table \"ALERT\" has a name longer than 9 chars."},
    };
    // The second run must log the same single record. If tables or index numbers seen in run 1
    // were remembered, run 2 would report them as repeats. The capture is new in each round, so
    // records do not add up.
    for (int run = 1; run <= 2; ++run) {
        KvlogCaptureScope capture;
        EXPECT_TRUE(validateTableMetadata()) << "run " << run;
        expectRecords(recordsOf(capture.sink(), name), expected, "run " + std::to_string(run));
        EXPECT_TRUE(capture.sink().records(name, KVLOG_ERROR).empty()) << "run " << run;
    }
}

// A caller part-way through a walk is not thrown off by a validation.
TEST(DictionaryValidator, LeavesTheWalkingPositionsAlone) {
    resetColumnSpecs();
    for (int i = 0; i < 10; ++i) nextColumnSpec();
    resetNCOAColumnSpecs();
    // The argument false picks the NCOA tables; true would walk the separate run statistics block.
    nextNCOAColumnSpec(false);
    EXPECT_TRUE(validateTableMetadata());
    // The walk took records 0 to 9, so the next two must be 10 and 11. The NCOA walk took record 0
    // and must go on with 1.
    EXPECT_STREQ(nextColumnSpec()->tableName, getColumnSpec(10)->tableName);
    EXPECT_STREQ(nextColumnSpec()->columnName, getColumnSpec(11)->columnName);
    EXPECT_STREQ(nextNCOAColumnSpec(false)->columnName, getNCOAColumnSpec(1, false)->columnName);
}

// The vectors own the arrays that the validator gets as bare pointers, so a case must live as long
// as the call that uses it.
struct RuleCase {
    const char* name;
    std::vector<ColumnSpec> main;
    // Checked as a continuation of main: tables and index numbers seen there still count. When
    // main ends in B and this array opens with B, that is one table, but an A after it is a
    // repeat.
    std::vector<ColumnSpec> ncoa;  // empty: no NCOA array
    bool result;
    // In the order logged; an empty list means that nothing may be logged.
    std::vector<Expected> records;
};

// The table is built on the first call and then kept, so the test range, the labels and the test
// bodies share it, and references into it stay valid.
const std::vector<RuleCase>& ruleCases() {
    // The level alone does not decide the result. The cases with a level 5 record fail, but level
    // 4 goes both ways: an index number without the flag passes, the flag with number 0 does not.
    // Length limits are tried on both sides, 6 and 7 characters for tables, 9 and 10 for columns.
    // The note on a long table name comes once per column, so ABCDEFG with two columns gives two
    // records.
    static const std::vector<RuleCase> cases = {
        {"clean dictionaries",
         closed({col("T1", "ID", 2, 0, Indexed | PrimaryKey, 100), col("T1", "NAME", 4, 32), END,
                 col("T2", "ID", 2, 0, Indexed, 101)}),
         closed({col("N1", "ID", 2, 0, Indexed | PrimaryKey, 102)}),
         true,
         {}},
        {"a table again after another table",
         closed({col("A", "X"), END, col("B", "X"), END, col("A", "Y")}),
         {},
         false,
         {{5, "The table \"A\" has already been processed."}}},
        {"two blocks of one table in a row count as one table",
         closed({col("A", "X"), END, col("A", "Y")}),
         {},
         true,
         {}},
        {"a column of the first block repeated in the second",
         closed({col("A", "X"), END, col("A", "X")}),
         {},
         false,
         {{5, "The table \"A\" has duplicate columns named \"X\"."}}},
        {"the very first column repeated later in its table",
         closed({col("A", "X"), col("A", "Y"), col("A", "X")}),
         {},
         false,
         {{5, "The table \"A\" has duplicate columns named \"X\"."}}},
        {"the current table carries over from main into NCOA",
         closed({col("A", "X"), END, col("B", "X")}),
         closed({col("B", "Y"), END, col("A", "Z")}),
         false,
         {{5, "The table \"A\" has already been processed."}}},
        {"an index number used in both dictionaries",
         closed({col("M", "C", 2, 0, Indexed, 300)}),
         closed({col("N", "D", 2, 0, Indexed, 300)}),
         false,
         {{5, "Index \"300\" assigned to \"N.D\" already in use: M.C"}}},
        {"an index number without the index flag is a warning",
         closed({col("A", "X", 2, 0, 0, 150)}),
         {},
         true,
         {{4,
           "Table \"A\" has a index number of \"150\" on column \"X\" without index creation flag "
           "set.  "
           "This will not be created."}}},
        {"an index number without the flag still counts as used",
         closed({col("A", "X", 2, 0, 0, 150), col("A", "Y", 2, 0, Indexed, 150)}),
         {},
         false,
         {{4,
           "Table \"A\" has a index number of \"150\" on column \"X\" without index creation flag "
           "set.  "
           "This will not be created."},
          {5, "Index \"150\" assigned to \"A.Y\" already in use: A.X"}}},
        {"an indexed column with number 0 fails at level 4",
         closed({col("A", "X", 2, 0, Indexed, 0)}),
         {},
         false,
         {{4,
           "Table \"A\" has index flag set on column \"X\" with number of 0. This is invalid."}}},
        {"table names of 6 and 7 characters",
         closed({col("ABCDEF", "X"), END, col("ABCDEFG", "X"), col("ABCDEFG", "Y")}),
         {},
         true,
         {{2, "Table name length is longer than 6 chars for table \"ABCDEFG\""},
          {2, "Table name length is longer than 6 chars for table \"ABCDEFG\""}}},
        {"column names of 9 and 10 characters",
         closed({col("A", "ABCDEFGHI"), col("A", "ABCDEFGHIJ")}),
         {},
         true,
         {{2, "The column \"ABCDEFGHIJ\" on table \"A\" has a name longer than 9 chars."}}},
        {"text columns with and without a length",
         closed({col("A", "S", 4, 0), col("A", "U", 4, 0, UnlimitedText), col("A", "L", 4, 10),
                 col("A", "I", 2, 0), col("A", "R", 3, 0)}),
         {},
         true,
         {{4,
           "Field \"S\" on table \"A\" does not appear to have text length setting with flag or "
           "value."}}},
        {"null and empty descriptions",
         closed({col("A", "X", 2, 0, 0, 0, nullptr), col("A", "Y", 2, 0, 0, 0, ""),
                 col("A", "Z", 2, 0, 0, 0, " ")}),
         {},
         true,
         {{4, "Field \"X\" on table \"A\" does not appear to have a description set."},
          {4, "Field \"Y\" on table \"A\" does not appear to have a description set."}}},
        {"a second primary key in a table; the next table starts afresh",
         closed({col("A", "X", 2, 0, PrimaryKey), col("A", "Y", 2, 0, PrimaryKey), END,
                 col("B", "Z", 2, 0, PrimaryKey)}),
         {},
         true,
         {{4,
           "A primary key is being assigned to field \"Y\", a primary key was also found for field "
           "\"X\" on "
           "table \"A\"."}}},
        // The placeholder has no column name: every text that names it must
        // cope with the null.
        {"the metric placeholder",
         closed({col("FLD", "ID"), ColumnSpec{"FLD", nullptr, 0, 0, MetricColumns, -7, 1, 0, ""},
                 ColumnSpec{"FLD", nullptr, 0, 0, MetricColumns, -7, 1, 120, "metrics"}}),
         {},
         false,
         {{4, "Field \"(null)\" on table \"FLD\" does not appear to have a description set."},
          {5, "The table \"FLD\" has duplicate columns named \"(null)\"."},
          {4,
           "Table \"FLD\" has a index number of \"120\" on column \"(null)\" without index "
           "creation flag set.  "
           "This will not be created."}}},
    };
    return cases;
}

// The parameter is a position in ruleCases, so the test body and the label function look up the
// same case.
class ValidatorRule : public ::testing::TestWithParam<size_t> {};

TEST_P(ValidatorRule, ResultAndRecords) {
    const RuleCase& c = ruleCases()[GetParam()];
    // A logger name of its own keeps these findings apart from those on the shipped dictionaries.
    const std::string name = "KV.Repos.ReposAdmin.Tables.Test";
    Logger* logger = kvlogGetLogger(name.c_str());
    LoggerLevel level(logger, KVLOG_TRACE);
    KvlogCaptureScope capture;
    // An empty vector has no end records to stop a walk, so its data() must not be passed on. Null
    // stands for no second array.
    const bool result =
        validateColumnArrays(c.main.data(), c.ncoa.empty() ? nullptr : c.ncoa.data(), logger);
    EXPECT_EQ(result, c.result) << c.name;
    expectRecords(recordsOf(capture.sink(), name), c.records, c.name);
}

// The range leaves out its upper bound, so a case added to the table is run without a change here.
INSTANTIATE_TEST_SUITE_P(Cases, ValidatorRule, ::testing::Range<size_t>(0, ruleCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // the names must be unique. Two case names that differ just in
                             // punctuation would collide.
                             std::string label;
                             for (const char* p = ruleCases()[info.param].name; *p; ++p) {
                                 // isalnum is undefined for negative values, which a plain char
                                 // can have, hence the cast.
                                 label += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return label;
                         });

// Without a logger the findings have nowhere to go, but the result must still tell the arrays
// apart. The bad one has the index flag with number 0.
TEST(DictionaryValidator, NullLoggerStillGivesTheResult) {
    const auto bad = closed({col("A", "X", 2, 0, Indexed, 0)});
    EXPECT_FALSE(validateColumnArrays(bad.data(), nullptr, nullptr));
    const auto good = closed({col("A", "X")});
    EXPECT_TRUE(validateColumnArrays(good.data(), nullptr, nullptr));
}

}  // namespace
