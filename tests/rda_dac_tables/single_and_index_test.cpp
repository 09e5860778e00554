// Single tables, their columns, indexes and the index sets of the per-id
// result tables, on native SQLite through the layer and on PostgreSQL.
#include "tables_support.h"

namespace tabtest {
namespace {

using dacbtest::messageWith;
using Indexes = std::vector<std::pair<std::string, std::string>>;

// Describes a column by its name and type code alone: 1 bool, 2 integer, 3 real, 4 string, 5 date.
// The size follows from the type: a string column described here with length 17 reads back as 255
// on PostgreSQL.
ColumnInfo info(const char* name, int type) {
    return reposColumn(name, type, 17);  // the length is not used
}

// Adds nothing to the shared fixture but a suite name of its own. Each test gets a fresh database,
// so all of them can use prefix P_ and table T1.
class SingleTables : public TablesBothDb {};

TEST_P(SingleTables, CreateTableSizesByTypeAndReadsBack) {
    RDA_DAC* rda = db_->open("P_");
    ASSERT_NE(rda, nullptr);
    const std::vector<ColumnInfo> columns{info("B_COL", 1), info("I_COL", 2), info("R_COL", 3), info("S_COL", 4),
                                          info("D_COL", 5)};
    ASSERT_TRUE(rda->createTable(KvbString("T1"), columns)) << rda->getLastError().str();

    // A list that holds two entries already grows by the table's columns.
    std::vector<ColumnInfo> out{info("KEEP1", 2), info("KEEP2", 2)};
    // The return value is the size of the whole list, 2 entries kept plus 5 read, not the number
    // of columns found. The ASSERT also guards the indexing of out below.
    ASSERT_EQ(rda->getTableColumns(KvbString("T1"), &out), 7);
    EXPECT_STREQ(out[0].name, "KEEP1");
    struct Expected {
        const char* name;
        int type;
        int pgLength;
    };
    // Bools and strings take the maximum text length; dates are reals.
    const Expected expected[] = {{"b_col", 4, 255}, {"i_col", 2, 0}, {"r_col", 3, 0}, {"s_col", 4, 255},
                                 {"d_col", 3, 0}};
    // The offset of 2 skips KEEP1 and KEEP2. Types 1 and 5 do not survive the round trip: the bool
    // reads back as 4 and the date as 3.
    for (int i = 0; i < 5; ++i) {
        const ColumnInfo& c = out[static_cast<std::size_t>(i) + 2];
        EXPECT_EQ(lower(c.name), expected[i].name);
        EXPECT_EQ(c.type, expected[i].type) << c.name;
        if (pg()) {
            EXPECT_EQ(c.length, expected[i].pgLength) << c.name;
        }
        EXPECT_FALSE(c.primaryIndex);
    }

    // A missing table: 0, the list as it was, message 1161.
    std::vector<ColumnInfo> none{info("X", 2)};
    EXPECT_EQ(rda->getTableColumns(KvbString("NO_SUCH"), &none), 0);
    EXPECT_EQ(none.size(), 1u);
    EXPECT_EQ(rda->getLastError().str(), dacbtest::message(1161));

    // A type outside 1 to 5: 1062 and nothing made.
    EXPECT_FALSE(rda->createTable(KvbString("T2"), {info("A", 2), info("B", 6)}));
    // The first column is valid and the second is not, so a table made before all types were
    // checked would show up in the catalogue check below.
    EXPECT_EQ(rda->getLastError().str(), messageWith(1062, 6));
    EXPECT_TRUE(catalogueColumns(rda, "T2").empty());
}

TEST_P(SingleTables, CreateIndexFindsColumnsIgnoringCase) {
    RDA_DAC* rda = db_->open("P_");
    ASSERT_NE(rda, nullptr);
    ASSERT_TRUE(rda->createTable(KvbString("T1"), {info("A_COL", 2), info("B_COL", 4)}));
    // The column is B_COL, asked for in lower case. Table names go in without the prefix, which
    // the backend adds: T1 becomes P_T1.
    EXPECT_TRUE(rda->createIndex(KvbString("T1"), KvbString("b_col"), KvbString("IX_B")))
        << rda->getLastError().str();
    EXPECT_TRUE(rda->createIndex(KvbString("T1"), KvbString("A_COL"), KvbString()))
        << "a null name: the backend names it";
    // For the unnamed index the expected name is table, column and "idx" joined by underscores:
    // "p_t1_a_col_idx".
    EXPECT_EQ(catalogueIndexes(rda, KvbString("P_T1")), (Indexes{{"ix_b", "b_col"}, {"p_t1_a_col_idx", "a_col"}}));

    EXPECT_FALSE(rda->createIndex(KvbString("NO_SUCH"), KvbString("A_COL"), KvbString("IX")));
    // The message names the physical table, P_NO_SUCH, while the one for a missing column repeats
    // the column as the caller gave it.
    EXPECT_EQ(rda->getLastError().str(), messageWith(1054, "P_NO_SUCH"));
    EXPECT_FALSE(rda->createIndex(KvbString("T1"), KvbString("C_COL"), KvbString("IX_C")));
    EXPECT_EQ(rda->getLastError().str(), messageWith(244, "C_COL"));
}

TEST_P(SingleTables, IndexListAndDropEveryIndex) {
    RDA_DAC* rda = db_->open("P_");
    ASSERT_NE(rda, nullptr);
    // No index: the two columns and no row (a table statistics row never shows).
    ASSERT_TRUE(rda->createTable(KvbString("T1"), {info("A_COL", 2), info("B_COL", 4)}));
    // Takes the physical name, unlike createTable above. A table without indexes still yields a
    // cursor, which the caller must release; null would mean failure.
    ReposDataAccessCursor* cursor = rda->getTableIndexes(KvbString("P_T1"));
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->getNumCols(), 2);
    EXPECT_EQ(cursor->getColName(0), KvbString("name"));
    EXPECT_EQ(cursor->getColName(1), KvbString("field"));
    EXPECT_EQ(cursor->next(), 0);
    cursor->release();

    // A column in a single and a compound index: both go.
    ASSERT_TRUE(rda->createIndex(KvbString("T1"), KvbString("A_COL"), KvbString("IX_A")));
    // Sent as plain SQL because createIndex takes a single column.
    ASSERT_TRUE(rda->paramExec(KvbString("CREATE INDEX IX_AB ON P_T1 (A_COL, B_COL)"), nullptr, 0));
    EXPECT_EQ(catalogueIndexes(rda, KvbString("P_T1")),
              (Indexes{{"ix_a", "a_col"}, {"ix_ab", "a_col"}, {"ix_ab", "b_col"}}));
    // The catalogue lists three rows for two indexes, since ix_ab appears once per column. The
    // drop has to deal with that repeat and still succeed.
    EXPECT_TRUE(rda->dropTableIndexes(KvbString("P_T1"))) << rda->getLastError().str();
    EXPECT_TRUE(catalogueIndexes(rda, KvbString("P_T1")).empty());
    EXPECT_TRUE(rda->dropTableIndexes(KvbString("P_NO_SUCH"))) << "a missing table has nothing to drop";
}

TEST_P(SingleTables, HistoryAndFrequencyIndexSets) {
    RDA_DAC* rda = db_->open("P_");
    ASSERT_NE(rda, nullptr);
    auto exec = [&](const char* sql) { ASSERT_TRUE(rda->paramExec(KvbString(sql), nullptr, 0)) << sql; };
    // These tables are made by hand under the names the index calls work out from the prefix and
    // the id, such as P_HSM7 for id 7.
    exec("CREATE TABLE P_HSM7 (FIELDIDX INTEGER, GRPFLD1 VARCHAR(20), GRPFLD2 VARCHAR(20), GRPFLD3 VARCHAR(20), "
         "GRPFLD4 VARCHAR(20), GRPFLD5 VARCHAR(20))");
    exec("CREATE TABLE P_HCM7 (GRPFLD1 VARCHAR(20), GRPFLD2 VARCHAR(20), GRPFLD3 VARCHAR(20), GRPFLD4 VARCHAR(20), "
         "GRPFLD5 VARCHAR(20))");
    exec("CREATE TABLE P_FRQDST12 (fr_value VARCHAR(255), fr_count INTEGER)");

    // The second argument is the number of group fields to index: 3 of the 5 present. Index names
    // count from 0 and columns from 1, so g0 stands on grpfld1 and g2 on grpfld3; one more index
    // covers fieldidx.
    ASSERT_TRUE(rda->createHSMIndexes(7, 3)) << rda->getLastError().str();
    EXPECT_EQ(catalogueIndexes(rda, KvbString("P_HSM7")), (Indexes{{"p_hs7f", "fieldidx"},
                                                                   {"p_hs7g0", "grpfld1"},
                                                                   {"p_hs7g1", "grpfld2"},
                                                                   {"p_hs7g2", "grpfld3"}}));
    // This set has no fieldidx index, so 2 group fields give exactly two indexes.
    ASSERT_TRUE(rda->createHCMIndexes(7, 2)) << rda->getLastError().str();
    EXPECT_EQ(catalogueIndexes(rda, KvbString("P_HCM7")), (Indexes{{"p_hc7g0", "grpfld1"}, {"p_hc7g1", "grpfld2"}}));
    ASSERT_TRUE(rda->createFrequencyIndexes(12)) << rda->getLastError().str();
    EXPECT_EQ(catalogueIndexes(rda, KvbString("P_FRQDST12")), (Indexes{{"p_f12c", "fr_count"}, {"p_f12v", "fr_value"}}));

    // The drops are given the physical table name along with the id, whereas the creates build the
    // name from the id.
    EXPECT_TRUE(rda->dropHSMIndexes(KvbString("P_HSM7"), 7));
    EXPECT_TRUE(rda->dropHCMIndexes(KvbString("P_HCM7"), 7));
    EXPECT_TRUE(rda->dropFrequencyIndexes(KvbString("P_FRQDST12"), 12));
    for (const char* table : {"P_HSM7", "P_HCM7", "P_FRQDST12"})
        EXPECT_TRUE(catalogueIndexes(rda, KvbString(table)).empty()) << table;

    // Missing tables: the creates fail with 1054, the drops have nothing to do.
    EXPECT_FALSE(rda->createHSMIndexes(8, 1));
    EXPECT_EQ(rda->getLastError().str(), messageWith(1054, "P_HSM8"));
    EXPECT_FALSE(rda->createHCMIndexes(8, 1));
    EXPECT_EQ(rda->getLastError().str(), messageWith(1054, "P_HCM8"));
    EXPECT_FALSE(rda->createFrequencyIndexes(13));
    EXPECT_EQ(rda->getLastError().str(), messageWith(1054, "P_FRQDST13"));
    EXPECT_TRUE(rda->dropHSMIndexes(KvbString("P_HSM8"), 8));
    EXPECT_TRUE(rda->dropHCMIndexes(KvbString("P_HCM8"), 8));
    EXPECT_TRUE(rda->dropFrequencyIndexes(KvbString("P_FRQDST13"), 13));
    // More group fields than the table has: the missing column is not marked.
    EXPECT_FALSE(rda->createHCMIndexes(7, 6));
}

// The instantiation also covers the test defined after it: GoogleTest expands parameterised suites
// when it is initialised, not at this point in the file.
INSTANTIATE_TEST_SUITE_P(Dbs, SingleTables, ::testing::Values(Db::NativeSqlite, Db::PostgreSQL), dacbtest::dbName);

// Names from outside the dictionary reach no SQL unless they are plain
// identifiers.
TEST_P(SingleTables, OutsideNamesAreRefusedAndNothingRuns) {
    rdatest::RecordingCallback callback;
    RDA_DAC* rda = db_->open("P_", &callback);
    ASSERT_NE(rda, nullptr);
    ASSERT_TRUE(rda->createTable(KvbString("T1"), {info("A_COL", 2)}));
    // Drops the record of creating T1, so that any message left at the end comes from a call that
    // should have been refused.
    callback.messages.clear();
    const std::string refused = dacbtest::message(1161);

    // Each entry breaks the form of a plain identifier in its own way: a second statement, a
    // comment, nothing at all, a space, a bracket and both kinds of quotes.
    const std::vector<const char*> badNames{"T1; DROP TABLE P_T1", "T1--", "", "A B", "T1)", "'x'", "\"Q\""};
    for (const char* bad : badNames) {
        SCOPED_TRACE(std::string("name [") + bad + "]");
        // The call under test runs while the arguments are evaluated, so getLastError inside still
        // belongs to it. The error is compared by its start only, as more text may follow message
        // 1161.
        auto expectRefused = [&](bool result, const char* call) {
            EXPECT_FALSE(result) << call;
            EXPECT_TRUE(rdatest::startsWith(rda->getLastError().str(), refused)) << call << ": " << rda->getLastError().str();
        };
        expectRefused(rda->createTable(KvbString(bad), {info("A", 2)}), "createTable table");
        expectRefused(rda->createTable(KvbString("T9"), {info(bad, 2)}), "createTable column");
        expectRefused(rda->createIndex(KvbString(bad), KvbString("A_COL"), KvbString("IX")), "createIndex table");
        expectRefused(rda->createIndex(KvbString("T1"), KvbString(bad), KvbString("IX")), "createIndex column");
        // The empty entry is skipped here and for the index prefix below: an index name may be
        // left out, as the null name in CreateIndexFindsColumnsIgnoringCase shows, but a table or
        // column name may not.
        if (*bad != '\0')
            expectRefused(rda->createIndex(KvbString("T1"), KvbString("A_COL"), KvbString(bad)), "createIndex name");
        std::vector<ColumnInfo> columns{info("A_COL", 2)};
        expectRefused(rda->beginBulkLoad(10, KvbString(bad), &columns), "beginBulkLoad table");
        std::vector<ColumnInfo> badColumns{info(bad, 2)};
        // The table is real this time, so the refusal can only come from the column name.
        expectRefused(rda->beginBulkLoad(10, KvbString("P_T1"), &badColumns), "beginBulkLoad column");
        expectRefused(rda->dropTableIndexes(KvbString(bad)), "dropTableIndexes");

        const ColumnSpec tableArray[] = {{bad, "A_COL", 2, 0, 0, 0, 5, 0, ""},
                                         {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
                                         {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr}};
        // The bad name stands in the second record, after a good one, so checking only the first
        // record, or checking each one just before its use, would not be enough.
        const ColumnSpec columnArray[] = {{"GOOD", "A_COL", 2, 0, 0, 0, 5, 0, ""},
                                          {"GOOD", bad, 2, 0, 0, 0, 5, 0, ""},
                                          {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
                                          {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr}};
        for (const ColumnSpec* array : {tableArray, columnArray}) {
            // Dropping is switched on as well: a refused array must not send even a DROP, which
            // the recorder would show.
            TableCreateOptions o = options(true, true);
            o.columns = array;
            expectRefused(rda->createTables(o), "createTables array");
            expectRefused(rda->updateTables(o), "updateTables array");
        }
        if (*bad != '\0') {
            // The column is Indexed because the prefix goes into index names; all other names are
            // good, leaving the prefix as the only ground for refusal.
            const ColumnSpec good[] = {{"GOOD", "A_COL", 2, 0, Indexed, 0, 5, 900, ""},
                                       {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
                                       {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr}};
            TableCreateOptions o = options(false, true);
            o.columns = good;
            o.indexPrefix = KvbString(bad);
            expectRefused(rda->createTables(o), "createTables index prefix");
        }
    }
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(callback.messages.empty()) << "nothing was run: " << callback.messages.front();
    EXPECT_TRUE(catalogueColumns(rda, "GOOD").empty());
    // T1 is still there with its one column after all the refused calls that named it.
    EXPECT_EQ(catalogueColumns(rda, "T1").size(), 1u);
}

}  // namespace
}  // namespace tabtest
