// Walking the dictionaries: counts, the per-thread positions, and the answers
// outside the arrays.

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <latch>
#include <thread>
#include <vector>

#include "schema/repos_tables.h"

namespace {

// Walks the dictionaries and pins their table, column and record counts, the compound index list
// and the answers outside the arrays. The next functions advance a position, which a test resets
// before it walks; the get functions take an index instead. The walk template drives a next
// function to the end of an array and returns its tallies in this struct. The expected numbers are
// exact, so a change to a dictionary has to be matched here.
struct WalkCount {
    int tables = 0;
    int columns = 0;
    int records = 0;  // end records included
};

// Walks with a next function until two end records in a row.
template <class Next>
WalkCount walk(Next next) {
    // An end record after a column closes a table, and one straight after another closes the
    // array. So records = columns + tables + 1: A.X, END, B.X, END, END gives 2 tables, 2 columns
    // and 5 records.
    WalkCount count;
    bool afterEnd = false;
    // Nothing else bounds the loop, so next must sooner or later return two end records in a row.
    for (;;) {
        const ColumnSpec* spec = next();
        ++count.records;
        if (isEndRecord(spec)) {
            if (afterEnd) break;
            afterEnd = true;
            ++count.tables;
        } else {
            afterEnd = false;
            ++count.columns;
        }
    }
    return count;
}

// The null check is fatal because the lines after it read through the pointer.
void expectAllZero(const ColumnSpec* spec, const char* what) {
    ASSERT_NE(spec, nullptr) << what;
    EXPECT_EQ(spec->tableName, nullptr) << what;
    EXPECT_EQ(spec->columnName, nullptr) << what;
    EXPECT_EQ(spec->description, nullptr) << what;
    // The OR is 0 only if each number is 0. A sum could cancel out, as -1 and 1 do.
    EXPECT_EQ(spec->type | spec->size | spec->flags | spec->generation | spec->category |
                  spec->indexNumber,
              0)
        << what;
}

TEST(DictionaryWalk, MainDictionaryHas127TablesAnd855Columns) {
    // An earlier test on this thread may have left the position anywhere.
    resetColumnSpecs();
    const WalkCount count = walk([] { return nextColumnSpec(); });
    EXPECT_EQ(count.tables, 127);
    EXPECT_EQ(count.columns, 855);
    // 855 columns, 127 table ends and the final end record.
    EXPECT_EQ(count.records, 983);
    EXPECT_EQ(count.records, kReposTableColumnCount);

    // A walker that goes on past the final end record keeps reading end records.
    for (int i = 0; i < 3; ++i) expectAllZero(nextColumnSpec(), "past the end");

    // Reset starts over.
    resetColumnSpecs();
    EXPECT_STREQ(nextColumnSpec()->columnName, "I_TYPE");
}

TEST(DictionaryWalk, NcoaDictionaryHas9TablesAnd138Columns) {
    resetNCOAColumnSpecs();
    const WalkCount count = walk([] { return nextNCOAColumnSpec(false); });
    EXPECT_EQ(count.tables, 9);
    EXPECT_EQ(count.columns, 138);
    // 138 columns, 9 table ends and the final end record.
    EXPECT_EQ(count.records, 148);
    EXPECT_EQ(count.records, kNCOATableColumnCount);
    expectAllZero(nextNCOAColumnSpec(false), "past the end");
}

TEST(DictionaryWalk, RunStatisticsAreOneBlockOf241) {
    // The reset takes no argument, and this test relies on it to rewind the run statistics walk as
    // well.
    resetNCOAColumnSpecs();
    for (int i = 0; i < 241; ++i) {
        const ColumnSpec* spec = nextNCOAColumnSpec(true);
        ASSERT_FALSE(isEndRecord(spec)) << "position " << i;
    }
    expectAllZero(nextNCOAColumnSpec(true), "first end record");
    expectAllZero(nextNCOAColumnSpec(true), "second end record");
    expectAllZero(nextNCOAColumnSpec(true), "past the end");
}

TEST(DictionaryWalk, IndexAccessorsMatchTheWalkAndAnswerSafelyOutOfRange) {
    EXPECT_STREQ(getColumnSpec(0)->tableName, "INFO");
    // The last column is at 980, followed by the two end records at 981 and 982.
    EXPECT_STREQ(getColumnSpec(980)->tableName, "REVENT");
    expectAllZero(getColumnSpec(981), "last table's end record");
    expectAllZero(getColumnSpec(982), "final end record");
    EXPECT_STREQ(getNCOAColumnSpec(0, false)->tableName, "NCOALO");
    EXPECT_STREQ(getNCOAColumnSpec(0, true)->columnName, "PAFNCOA");
    EXPECT_STREQ(getNCOAColumnSpec(240, true)->columnName, "PROCS");

    struct Case {
        const char* what;
        const ColumnSpec* spec;
    };
    // Each array is tried just below 0 and at its first index past the end; for the run statistics
    // that is 241 columns plus 2 end records, 243.
    const Case outside[] = {
        {"main -1", getColumnSpec(-1)},
        {"main 983", getColumnSpec(983)},
        {"main INT_MAX", getColumnSpec(0x7fffffff)},
        {"ncoa -1", getNCOAColumnSpec(-1, false)},
        {"ncoa 148", getNCOAColumnSpec(148, false)},
        {"run statistics -1", getNCOAColumnSpec(-1, true)},
        {"run statistics 243", getNCOAColumnSpec(243, true)},
    };
    for (const Case& c : outside) expectAllZero(c.spec, c.what);
}

TEST(DictionaryWalk, CompoundIndexes) {
    struct Expected {
        const char* table;
        const char* column1;
        const char* column2;
    };
    // The order matters: entry i is compared with getCompoundIndex(i). A null second column means
    // an index over one column.
    const Expected expected[] = {
        {"TRIG", "EX_ID", "RU_ID"},     {"EXPROP", "EX_ID", "RU_ID"}, {"IMPRCS", "RCS_IDTY", "RCS_TYPE"},
        {"FRQDST", "FLD_ID", "FR_VAL"}, {"IMPDEP", "RCS_ID", "RCS_USED"}, {"RULE", "RU_DESC", nullptr},
        {"JFLD", "TBL_ID", nullptr},    {"JFLDME", "FLD_ID", nullptr}, {"JFLDPR", "FLD_ID", nullptr},
        {"JLNKFL", "FLD_ID", nullptr},  {"JTABLE", "DSN_ID", nullptr}, {"JTBLRU", "TBL_ID", nullptr},
        {"JTBLMA", "TBL_ID", nullptr},  {"JTBLME", "TBL_ID", nullptr}, {"JCMDMA", "TBL_ID", nullptr},
        {"GCFLD", "MAP_TBL", "MAP_FLD"},
    };
    // Fatal, since the loop runs to kCompoundIndexCount and would read past this table if it were
    // shorter.
    ASSERT_EQ(std::size(expected), static_cast<std::size_t>(kCompoundIndexCount));
    for (int i = 0; i < kCompoundIndexCount; ++i) {
        SCOPED_TRACE(i);
        const CompoundIndexSpec* spec = getCompoundIndex(i);
        ASSERT_NE(spec, nullptr);
        // Numbers start at 1 while the accessor counts from 0, so getCompoundIndex(0) has number
        // 1.
        EXPECT_EQ(spec->number, i + 1);
        EXPECT_STREQ(spec->tableName, expected[i].table);
        EXPECT_STREQ(spec->column1, expected[i].column1);
        if (expected[i].column2 == nullptr)
            EXPECT_EQ(spec->column2, nullptr);
        else
            EXPECT_STREQ(spec->column2, expected[i].column2);
        // Every column it names is a column of its table in the dictionary,
        // or the backends would build an index over nothing.
        for (const char* column : {spec->column1, spec->column2}) {
            if (column == nullptr) continue;
            bool found = false;
            for (int r = 0; r < kReposTableColumnCount && !found; ++r) {
                const ColumnSpec* record = getColumnSpec(r);
                // The checks before each strcmp keep nulls out of it: an end record has no table
                // name, and a metric placeholder has a table but no column name.
                found = !isEndRecord(record) && std::strcmp(record->tableName, spec->tableName) == 0 &&
                        record->columnName != nullptr && std::strcmp(record->columnName, column) == 0;
            }
            EXPECT_TRUE(found) << spec->tableName << "." << column;
        }
    }
    // Unlike the column accessors, this one answers null outside its range, so a caller has to
    // check.
    EXPECT_EQ(getCompoundIndex(-1), nullptr);
    EXPECT_EQ(getCompoundIndex(kCompoundIndexCount), nullptr);
}

// The positions are per thread: walks on two threads at once do not steal
// records from each other.
TEST(DictionaryWalk, ThreadsWalkingAtOnceEachSeeTheWholeDictionary) {
    constexpr int kThreads = 2;
    constexpr int kRounds = 200;
    // Holds each thread until both have started, so that their walks are likely to overlap.
    std::latch start(kThreads);
    // Sized before the threads start. Each thread appends only to its own element, so no lock is
    // needed.
    std::vector<std::vector<int>> columns(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it. The rest is captured by reference and
        // must outlive the threads.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                // Must run on the walking thread, whose position it resets. Without it the next
                // round would start past the end and count 0 columns.
                resetColumnSpecs();
                columns[t].push_back(walk([] { return nextColumnSpec(); }).columns);
            }
        });
    }
    // The results may be read only after the join, and destroying a thread not yet joined would
    // end the program.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(columns[t].size(), static_cast<size_t>(kRounds));
        for (int round = 0; round < kRounds; ++round) {
            // With one shared position the two walks would split the records between them and
            // their counts would fall short.
            EXPECT_EQ(columns[t][round], 855) << "thread " << t << " round " << round;
        }
    }
}

}  // namespace
