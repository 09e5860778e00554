// The metadata of exploration projects on every road: where each add puts
// its arguments, the shared counters, and the queries with their joins.
#include <algorithm>
#include <functional>

#include "explorer_test_support.h"

namespace domaintest {
namespace {

class ExplorerMetadataTest : public ExplorerTest {};

// One row of the table-driven test below: it runs add, selects columns from table and expects row
// among the results.
struct AddCase {
    const char* name;
    // Runs the add; *newId receives the id it hands out (-1 when none).
    std::function<bool(ExplorerRepositoryDataAccess*, int* newId)> add;
    const char* table;
    // The order here fixes the order of the fields in row, which are joined by "|" with a null
    // shown as <null>.
    const char* columns;
    // The stored row; "#" stands for the new id.
    std::string row;
};

// The ids within a case mostly differ, so arguments put in each other's columns show up:
// addPrimaryKey(7, 3, 5, "PK_ORD") must read back as "PK_ORD|5|7|3". The test creates no project,
// database or table for these ids, so the adds must work without their parent rows.
TEST_P(ExplorerMetadataTest, EachAddPutsItsArgumentsInTheirColumns) {
    using E = ExplorerRepositoryDataAccess;
    // In the foreign key field case the sixth argument, 999, appears in none of the columns read
    // back, while FKISPTBL is 1 without an argument of that value.
    const std::vector<AddCase> cases = {
        {"connection",
         [](E* e, int* id) { return e->addConnection("sales", "DSN=sales;", "R", id); }, "MDBCON",
         "DB_ID, CON_DBNM, CON_CNSTR, CON_TYPE", "#|sales|DSN=sales;|R"},
        {"table", [](E* e, int* id) { return e->addTable(3, "ORDERS", "dbo", "TABLE", "cat", id); },
         "MTABLE", "TBL_ID, DB_ID, TBL_NM, TBL_SCH, TBL_TYPE, TBL_CAT", "#|3|ORDERS|dbo|TABLE|cat"},
        {"field", [](E* e, int* id) { return e->addField(5, 3, "AMOUNT", "decimal", 12, 4, id); },
         "MDFLD", "FLD_ID, FLD_NM, FLD_TYP, FLD_LEN, FLD_POS, TBL_ID, DB_ID",
         "#|AMOUNT|decimal|12|4|5|3"},
        {"project database", [](E* e, int*) { return e->addProjectDatabase(7, 3, 2); }, "MPRJDB",
         "PRJ_ID, DB_ID, DB_VER", "7|3|2"},
        {"project table", [](E* e, int*) { return e->addProjectTable(7, 5); }, "MPJTBL",
         "PRJ_ID, TBL_ID", "7|5"},
        {"project field", [](E* e, int*) { return e->addProjectField(7, 9); }, "MPJFLD",
         "PRJ_ID, FLD_ID, MASN_ID6, FLD_CL1", "7|9|<null>|<null>"},
        {"index", [](E* e, int* id) { return e->addIndex(7, 3, "IX_ORD", "ID, DATE", id); },
         "MINDEX", "IDX_ID, IDX_NM, IDX_EXPR, PRJ_ID, DB_ID", "#|IX_ORD|ID, DATE|7|3"},
        {"primary key", [](E* e, int*) { return e->addPrimaryKey(7, 3, 5, "PK_ORD"); }, "MPKEY",
         "PK_NM, TBL_ID, PRJ_ID, DB_ID", "PK_ORD|5|7|3"},
        {"primary key field",
         [](E* e, int*) { return e->addPrimaryKeyField(7, 3, 5, "PK_ORD", 9); }, "MPKFLD",
         "FLD_ID, PK_NM, TBL_ID, PRJ_ID, DB_ID", "9|PK_ORD|5|7|3"},
        {"foreign key", [](E* e, int*) { return e->addForeignKey(7, 3, 5, "FK_CUST"); }, "MFKEY",
         "FK_NM, TBL_ID, PRJ_ID, DB_ID", "FK_CUST|5|7|3"},
        {"foreign key field",
         [](E* e, int*) { return e->addForeignKeyField(7, "FK_CUST", 3, 5, 9, 999, 6, 10); },
         "MFKFLD", "FKISPTBL, PKTBL_ID, PKFLD_ID, FKTBL_ID, FKFLD_ID, FK_NM, PRJ_ID, DB_ID",
         "1|6|10|5|9|FK_CUST|7|3"},
        {"stored procedure",
         [](E* e, int* id) { return e->addStoredProcedure(7, 3, "sp_load", "loads", "2", id); },
         "MSP", "SP_ID, SP_NM, SP_REM, SP_TYPE, PRJ_ID, DB_ID", "#|sp_load|loads|2|7|3"},
        {"stored procedure field",
         [](E* e, int*) { return e->addStoredProcedureField(7, 3, 40, "@from", "1"); }, "MSPFLD",
         "SPFLD_NM, SPFLDTYP, SP_ID, PRJ_ID, DB_ID", "@from|1|40|7|3"},
        {"identification definition, column names",
         [](E* e, int* id) {
             // The flag is stored inverted for definitions: true gives SMPTYP 0, and false gives 1
             // in the next case. The caller's 21 goes to IDENT_ID, while the id handed out goes to
             // ID_UID.
             return e->addIdentificationDefinition(7, 21, "Email", true, "ENUSA", id);
         },
         "MIDDEF",
         "IDENT_ID, IDENT_NM, ID_CRVER, ID_DLVER, ID_MDVER, PRJ_ID, SMPTYP, LOCALE, ID_UID",
         "21|Email|0|0|0|7|0|ENUSA|#"},
        {"identification definition, data",
         [](E* e, int* id) {
             return e->addIdentificationDefinition(7, 22, "Phone", false, "ENUSA", id);
         },
         "MIDDEF", "IDENT_ID, IDENT_NM, SMPTYP, ID_UID", "22|Phone|1|#"},
        {"definition value",
         [](E* e, int* id) {
             // Unlike the definitions above, the flag is stored as it is here: true gives SMPTYP
             // 1, false gives 0. The 4 is the caller's IDVAL_ID; the new id goes to IDVALRID.
             return e->addDefinitionValue(7, 21, 4, "work", "work address", true, id);
         },
         "MDEFVL",
         "IDENT_ID, IDVALRID, IDVAL_ID, IDVAL_VL, IDVALDES, IDVCRVER, IDVDLVER, IDVMDVER, PRJ_ID, "
         "SMPTYP",
         "21|#|4|work|work address|0|0|0|7|1"},
        {"definition value, flag off",
         [](E* e, int* id) { return e->addDefinitionValue(7, 21, 5, "home", "", false, id); },
         "MDEFVL", "IDVALRID, SMPTYP", "#|0"},
        {"sample", [](E* e, int* id) { return e->addSample(7, 9, 30, 2, 100, 500, 12, id); },
         "MSMPLG", "SMP_ID, FLD_ID, IDVALRID, SMP_TYPE, SMP_N, SMP_SIZE, SMP_MATCH, PRJ_ID",
         "#|9|30|2|100|500|12|7"},
        {"project field sample",
         [](E* e, int*) { return e->addProjectFieldSample(7, 9, 30, true, 44); }, "MPJFL2",
         "PRJ_ID, FLD_ID, IDVALRID, SMP_ID, SMPTYP", "7|9|30|44|1"},
        {"project field sample, flag off",
         [](E* e, int*) { return e->addProjectFieldSample(8, 9, 30, false, 45); }, "MPJFL2",
         "PRJ_ID, SMP_ID, SMPTYP", "8|45|0"},
        {"match definition",
         [](E* e, int* id) { return e->addMatchDefinition(7, 2, 17, "Name", "ENUSA", 85, id); },
         "MMDEFS", "MASN_ID, PRJ_ID, USERMTC, MMDEFID, MMDEFNM, MMSENSE, MMLOCALE",
         "#|7|2|17|Name|85|ENUSA"},
        {"match codes",
         [](E* e, int*) {
             // Project 9 and field 11 keep this row apart from the "project field" case, which
             // writes 7 and 9 to the same table. There are six codes but only five numbers, so
             // MASN_ID6 stays null.
             return e->addProjectFieldMatchCodes(9, 11, "c1", 1, "c2", 2, "c3", 3, "c4", 4, "c5", 5,
                                                 "c6");
         },
         "MPJFLD",
         "PRJ_ID, FLD_ID, FLD_CL1, MASN_ID1, FLD_CL2, MASN_ID2, FLD_CL3, MASN_ID3, FLD_CL4, "
         "MASN_ID4, FLD_CL5, "
         "MASN_ID5, FLD_CL6, MASN_ID6",
         "9|11|c1|1|c2|2|c3|3|c4|4|c5|5|c6|<null>"},
    };
    for (const AddCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case, so an id from the case before cannot pass for one handed out by
        // this add.
        int id = -1;
        // Capturing inside the loop ties any log record to the case that caused it; a successful
        // add must log nothing.
        KvlogCaptureScope capture;
        ASSERT_TRUE(c.add(explorer(), &id)) << backend()->getLastError().str();
        EXPECT_TRUE(records(capture).empty());
        std::string expected = c.row;
        // Only the first "#" is replaced, so a row can hold one new id and no other "#". With id
        // 3, "22|Phone|1|#" becomes "22|Phone|1|3". Rows without the sign belong to adds that hand
        // out no id.
        const std::size_t hash = expected.find('#');
        if (hash != std::string::npos) {
            EXPECT_GT(id, 0);
            expected.replace(hash, 1, std::to_string(id));
        }
        const auto stored =
            rows(std::string("SELECT ") + c.columns + " FROM " + table(c.table).str());
        // Searches instead of comparing the whole result, because the cases share one repository
        // and some share a table, so earlier rows are still there.
        EXPECT_NE(std::find(stored.begin(), stored.end(), expected), stored.end())
            << "want " << expected << "; have " << ::testing::PrintToString(stored);
    }
    EXPECT_TRUE(recorder_.calls().empty()) << "adds send no event";
}

TEST_P(ExplorerMetadataTest, IndexesAndProceduresShareOneCounterAndOutIdsAreOptional) {
    int procedure = -1, index = -1, next = -1;
    ASSERT_TRUE(explorer()->addStoredProcedure(7, 3, "sp", "", "1", &procedure));
    ASSERT_TRUE(explorer()->addIndex(7, 3, "ix", "a", &index));
    // The null out parameter must be accepted, and the add must still use up a number.
    ASSERT_TRUE(explorer()->addStoredProcedure(7, 3, "sp2", "", "-3", nullptr));
    ASSERT_TRUE(explorer()->addIndex(7, 3, "ix2", "b", &next));
    EXPECT_EQ(index, procedure + 1);
    // With p for the first id, the four adds take p, p + 1, p + 2 and p + 3; the one in between, p
    // + 2, went to the add that did not ask for it.
    EXPECT_EQ(next, procedure + 3);
    EXPECT_EQ(rows("SELECT SP_TYPE FROM " + table("MSP").str() + " WHERE SP_NM = 'sp2'"),
              (std::vector<std::string>{"-3"}));
}

// The flag given to a query must select the rows added with the same flag, although it is stored
// inverted. The rows differ from each other in one key at a time, so a condition missing from a
// query would let a second row through.
TEST_P(ExplorerMetadataTest, DefinitionQueriesUseTheSampleTypeBothWays) {
    int columns = -1, data = -1, value = -1;
    ASSERT_TRUE(explorer()->addIdentificationDefinition(7, 21, "Email", true, "ENUSA", &columns));
    ASSERT_TRUE(explorer()->addIdentificationDefinition(7, 21, "Email", false, "ENUSA", &data));
    // Same name, locale and flag but project 8, so it must stay out of the lists for project 7.
    ASSERT_TRUE(explorer()->addIdentificationDefinition(8, 21, "Email", true, "ENUSA", nullptr));
    CursorPtr byColumns(explorer()->getIdentificationDefinitions(7, true));
    // Column 9 of this result holds the id that the add handed out, which tells apart two
    // definitions that differ only in their flag.
    EXPECT_EQ(cursorColumn(byColumns.get(), 9),
              (std::vector<std::string>{std::to_string(columns)}));
    CursorPtr byData(explorer()->getIdentificationDefinitions(7, false));
    EXPECT_EQ(cursorColumn(byData.get(), 9), (std::vector<std::string>{std::to_string(data)}));
    CursorPtr one(explorer()->getIdentificationDefinition(7, "Email", "ENUSA", 21, false));
    EXPECT_EQ(cursorColumn(one.get(), 9), (std::vector<std::string>{std::to_string(data)}));
    // Everything but the locale matches a stored row, so an empty result proves that the locale is
    // part of the lookup.
    CursorPtr otherLocale(explorer()->getIdentificationDefinition(7, "Email", "DEDEU", 21, false));
    EXPECT_TRUE(cursorRows(otherLocale.get()).empty());

    ASSERT_TRUE(explorer()->addDefinitionValue(7, 21, 1, "work", "w", true, &value));
    // Belongs to definition 22, so the query for 21 must leave it out.
    ASSERT_TRUE(explorer()->addDefinitionValue(7, 22, 1, "home", "h", true, nullptr));
    CursorPtr values(explorer()->getDefinitionValues(7, 21));
    EXPECT_EQ(cursorColumn(values.get(), 1), (std::vector<std::string>{std::to_string(value)}));

    int assignment = -1;
    ASSERT_TRUE(explorer()->addMatchDefinition(7, 1, 17, "Name", "ENUSA", 85, &assignment));
    ASSERT_TRUE(explorer()->addMatchDefinition(8, 1, 17, "Name", "ENUSA", 85, nullptr));
    CursorPtr matches(explorer()->getMatchDefinitions(7));
    EXPECT_EQ(cursorColumn(matches.get(), 0),
              (std::vector<std::string>{std::to_string(assignment)}));
}

TEST_P(ExplorerMetadataTest, ProjectTablesAndSampleFieldsJoinTheirRows) {
    int db = -1, orders = -1, orphan = -1;
    ASSERT_TRUE(explorer()->addConnection("sales", "DSN=sales;", "R", &db));
    ASSERT_TRUE(explorer()->addTable(db, "ORDERS", "dbo", "TABLE", "cat", &orders));
    // db + 50 names a connection that was never added, so the join finds none and the connection
    // column comes back null. The category passed as KvbString() also reads back as null.
    ASSERT_TRUE(explorer()->addTable(db + 50, "LOOSE", "dbo", "VIEW", KvbString(), &orphan));
    ASSERT_TRUE(explorer()->addProjectTable(7, orders));
    ASSERT_TRUE(explorer()->addProjectTable(7, orphan));
    // Links a table id that does not exist; the row must still be listed, with null in every
    // column but the project.
    ASSERT_TRUE(explorer()->addProjectTable(7, 999));
    ASSERT_TRUE(explorer()->addProjectTable(8, orders));
    CursorPtr tables(explorer()->getProjectTables(7));
    ASSERT_NE(tables, nullptr);
    ASSERT_EQ(tables->getNumCols(), 5);
    auto listed = cursorRows(tables.get());
    // Sorted here, so the test does not depend on the order of the query. "<" comes before the
    // capital letters, which puts the row of nulls ahead of LOOSE and ORDERS.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"7|<null>|<null>|<null>|<null>",
                                                "7|LOOSE|dbo|<null>|<null>",
                                                "7|ORDERS|dbo|DSN=sales;|cat"}))
        << "left joins keep links without a table and tables without a connection";

    int zeta = -1, alpha = -1, mid = -1, other = -1;
    ASSERT_TRUE(explorer()->addField(orders, db, "ZETA", "char", 10, 1, &zeta));
    ASSERT_TRUE(explorer()->addField(orders, db, "ALPHA", "int", 4, 2, &alpha));
    ASSERT_TRUE(explorer()->addField(orders, db, "MID", "date", 8, 3, &mid));
    ASSERT_TRUE(explorer()->addField(orders, db, "OTHER", "int", 4, 4, &other));
    // Samples are added as ZETA, ALPHA, MID and expected back as ALPHA, MID, ZETA. That is neither
    // the order of adding nor that of the ids, so the query has to sort by field name.
    ASSERT_TRUE(explorer()->addSample(7, zeta, 30, 1, 10, 100, 5, nullptr));
    ASSERT_TRUE(explorer()->addSample(7, alpha, 30, 1, 10, 200, 6, nullptr));
    ASSERT_TRUE(explorer()->addSample(7, mid, 30, 1, 10, 300, 7, nullptr));
    // This sample has another definition value (31) and the next one another project (8). Each
    // misses the query by a single key, so OTHER must not appear.
    ASSERT_TRUE(explorer()->addSample(7, other, 31, 1, 10, 400, 8, nullptr));
    ASSERT_TRUE(explorer()->addSample(8, other, 30, 1, 10, 500, 9, nullptr));
    CursorPtr samples(explorer()->getSampleFields(7, 30));
    ASSERT_NE(samples, nullptr);
    ASSERT_EQ(samples->getNumCols(), 13);
    const std::string d = std::to_string(db), t = std::to_string(orders);
    // Compared without sorting, unlike the tables above, because the order is part of what is
    // checked. Type and length appear twice in each row, and the last two columns are the sample's
    // size and match count.
    EXPECT_EQ(
        cursorRows(samples.get()),
        (std::vector<std::string>{
            std::to_string(alpha) + "|ALPHA|" + d + "|" + t + "|int|4|sales|ORDERS|dbo|int|4|200|6",
            std::to_string(mid) + "|MID|" + d + "|" + t + "|date|8|sales|ORDERS|dbo|date|8|300|7",
            std::to_string(zeta) + "|ZETA|" + d + "|" + t +
                "|char|10|sales|ORDERS|dbo|char|10|100|5"}));
}

TEST_P(ExplorerMetadataTest, AFailedAddLeavesItsOutParameterAndIsOneRecord) {
    // With their tables gone, both inserts must fail in the backend.
    exec("DROP TABLE " + table("MDBCON").str());
    exec("DROP TABLE " + table("MINDEX").str());
    // Differs from the -1 used elsewhere for "no id", so an add that resets its out parameter on
    // failure is caught as well.
    int id = -7;
    for (const auto& add : std::vector<std::function<bool()>>{
             [&] { return explorer()->addConnection("sales", "DSN=x", "R", &id); },
             [&] { return explorer()->addIndex(7, 3, "ix", "a", &id); }}) {
        // A new capture for each add, so the count of one holds for each failure by itself and not
        // for the two together.
        KvlogCaptureScope capture;
        EXPECT_FALSE(add());
        EXPECT_EQ(errorRecords(capture).size(), 1u)
            << ::testing::PrintToString(errorRecords(capture));
    }
    EXPECT_EQ(id, -7);
    KvbString reason;
    EXPECT_FALSE(explorer()->getErrorMessage(reason).isEmpty());
}

// Runs every test above once for each entry of kRoads, so an expectation has to hold on all of
// them.
INSTANTIATE_TEST_SUITE_P(Roads, ExplorerMetadataTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
