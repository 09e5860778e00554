// Hand checks of the catalogue's data against the rows it was written from,
// and the properties that hold for every record.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "schema/repos_tables.h"

namespace {

// Checks the column catalogue in two ways: against rows copied by hand, and against rules that
// hold for its records. The catalogue is read by index through getColumnSpec and
// getNCOAColumnSpec, and tablesOf cuts that flat sequence into Table groups at the end records.
// Most tests work on these groups, which hold pointers to the catalogue's records and not copies.
// The run statistics form a separate list without such groups and are checked by position.
struct Table {
    std::string name;
    std::vector<const ColumnSpec*> columns;
};

// Tables in array order, read by index; "next" walks are tested elsewhere.
template <class At>
std::vector<Table> tablesOf(At at) {
    std::vector<Table> tables;
    // Starting as true makes the first record open a table, and lets a catalogue that begins with
    // an end record give an empty list.
    bool afterEnd = true;
    for (int i = 0;; ++i) {
        const ColumnSpec* spec = at(i);
        if (isEndRecord(spec)) {
            // One end record closes a table and two in a row close the catalogue. For a, b, end,
            // c, end, end the result is two tables, {a, b} and {c}.
            if (afterEnd) break;
            afterEnd = true;
            continue;
        }
        // A table is added only when a record for it is at hand, so no table in the result is
        // without columns. Its name is taken from that first record.
        if (afterEnd) tables.push_back({spec->tableName, {}});
        afterEnd = false;
        tables.back().columns.push_back(spec);
    }
    return tables;
}

std::vector<Table> mainTables() {
    return tablesOf([](int i) { return getColumnSpec(i); });
}
// With false the accessor walks the NCOA table definitions; with true it gives the run statistics,
// which RunStatistics reads.
std::vector<Table> ncoaTables() {
    return tablesOf([](int i) { return getNCOAColumnSpec(i, false); });
}

const ColumnSpec* find(const std::vector<Table>& tables, const char* table, const char* column) {
    for (const Table& t : tables) {
        if (t.name != table) continue;
        for (const ColumnSpec* c : t.columns) {
            // The metric placeholder has a null column name, and strcmp must not be given null, so
            // the test for null comes first.
            if (c->columnName != nullptr && std::strcmp(c->columnName, column) == 0) return c;
        }
    }
    return nullptr;
}

struct Row {
    const char* table;
    const char* column;
    // These follow the order of the numbers in kRows. For INFO.I_UUID, 4, 255, 0x04, -1, 2, 310
    // are type, size, flags, generation, category and index number.
    int type, size, flags, generation, category, index;
    const char* description;
};

// One row per property the transcription must keep: first columns carry the
// table's text and a TAB, "(none)" leaves nothing after the TAB, "\|" is a
// bar, other backslashes stay as they are, blanks at either end stay, a
// column may have a category of its own, and typos are kept.
const Row kRows[] = {
    {"INFO", "I_TYPE", 4, 32, 0x08, 0, 3, 0, "Used to identify the repository\tRepository type"},
    {"INFO", "I_DESC", 4, 0, 0x09, 0, 3, 0, "Repository description"},
    {"INFO", "I_UUID", 4, 255, 0x04, -1, 2, 310,
     "Unique repository code used for referencing this repository"},
    {"UCURID", "NI_KEY", 4, 32, 0x0c, 1, 3, 100, "For generating new primary keys\tTable key"},
    {"GCATS", "GCNAME", 4, 255, 0, -1, 5, 0, "The name of the Global Cateogory"},
    {"MDRLMD", "TBL_ID1", 2, 0, 0, -1, 4, 0, "Table 1 of a two table relationship diagram\t"},
    {"MPJTBL", "PRJ_ID", 2, 0, 0x04, -1, 4, 246, "Project id\t"},
    {"MAPCON", "MAP_PK", 2, 0, 0, -1, 5, 0,
     "Determines whether the db field is part of the primary key (1|0)."},
    {"PBRLOG", "LOG_DATA", 4, 255, 0, -7, 1, 0,
     "Data. Row log data. Data is comma delimited. Unescape data as follows: \\, = comma \\\\ = "
     "backslash "
     "\\* = null multi-byte character is \\xxxx\\ where xxxx is a hex value. Eg \\D790\\"},
    {"ROWLOG", "RL_DATA", 4, 255, 0, -1, 2, 0,
     "Data. Row log data. Data is comma delimited. Unescape data as follows: \\, = comma \\\\ = "
     "backslash "
     "\\* = null multi-byte character is \\xxxx\\ where xxxx is a hex value. Eg \\D790\\"},
    {"FLDMAP", "MAP_ID", 2, 0, 0x04, -1, 5, 372,
     "Stores the information about a mapping object. \tMapping ID."},
    {"MNOTES", "MN_TYPID", 2, 0, 0, -1, 4, 0,
     " Type ID of the table (tblid), field (fldid), etc... "},
    {"FOLDER", "FLDR_ID", 2, 0, 0x14, -3, 5, 131,
     "Used to store folder hierarchy for repository\tRecord folders and sub-folders of "
     "reports.\tFolder ID (PK)"},
    {"RDARES", "FLD_IDL", 2, 0, 0, -1, 5, 0, "Left Field ID\tLeft Field ID"},
    {"RDARES", "JOB_ID", 2, 0, 0, -1, 1, 0, "FK to JOB table"},
    {"RDARES", "RDACFGID", 2, 0, 0, -1, 1, 0, "FK to RDACFG table"},
    {"ALERT", "AL_SRC_UID", 4, 255, 0, -7, 1, 0,
     "Unique ID for the Instance of the CM or BR that fired this alert"},
    {"NCOAEX", "RUN_ID", 2, 0, 0x14, -1, 6, 367,
     "NCOA change of address list generation execution.\tGeneration ID."},
    {"NCOAED", "DNAME", 4, 255, 0, -1, 6, 0, "The name of the executaion detail we are storing."},
};

TEST(Catalogue, RowsMatchTheirSource) {
    const std::vector<Table> main = mainTables();
    const std::vector<Table> ncoa = ncoaTables();
    for (const Row& row : kRows) {
        const std::string where = std::string(row.table) + "." + row.column;
        const ColumnSpec* spec = find(main, row.table, row.column);
        // The main tables are searched first and the NCOA tables only when that gives nothing, so
        // a row in kRows need not say which dictionary it belongs to.
        if (spec == nullptr) spec = find(ncoa, row.table, row.column);
        // Fatal, since the lines below read through the pointer. A misspelt name in kRows also
        // ends the test here, with the name in the message.
        ASSERT_NE(spec, nullptr) << where;
        EXPECT_EQ(spec->type, row.type) << where;
        EXPECT_EQ(spec->size, row.size) << where;
        EXPECT_EQ(spec->flags, row.flags) << where;
        EXPECT_EQ(spec->generation, row.generation) << where;
        EXPECT_EQ(spec->category, row.category) << where;
        EXPECT_EQ(spec->indexNumber, row.index) << where;
        // Compares the whole text, so a lost TAB, a trimmed blank or a corrected typo fails the
        // test.
        EXPECT_STREQ(spec->description, row.description) << where;
    }
}

TEST(Catalogue, MetricPlaceholderStandsInItsPlaceInFld) {
    const std::vector<Table> tables = mainTables();
    // Points into the local vector, which must therefore stay unchanged while fld is in use.
    const Table* fld = nullptr;
    for (const Table& t : tables) {
        if (t.name == "FLD") fld = &t;
    }
    ASSERT_NE(fld, nullptr);
    // Fatal, because columns 4, 5 and 6 are read by index below. A column added to FLD also stops
    // the test here.
    ASSERT_EQ(fld->columns.size(), 8u);
    const ColumnSpec* placeholder = fld->columns[5];
    EXPECT_EQ(placeholder->columnName, nullptr);
    EXPECT_EQ(placeholder->type, 0);
    EXPECT_EQ(placeholder->size, 0);
    // Compared as a whole value: the placeholder may carry no flag besides MetricColumns.
    EXPECT_EQ(placeholder->flags, MetricColumns);
    EXPECT_EQ(placeholder->generation, -7);
    EXPECT_EQ(placeholder->category, static_cast<int>(TableCategory::Profile));
    EXPECT_EQ(placeholder->indexNumber, 0);
    EXPECT_STREQ(placeholder->description, "One field for each standard field metric");
    // The neighbours on both sides fix the placeholder's place: after FLD_NAME and before DOM_ID.
    // A shift by one would fail here even if the table still had eight columns.
    EXPECT_STREQ(fld->columns[4]->columnName, "FLD_NAME");
    EXPECT_STREQ(fld->columns[6]->columnName, "DOM_ID");

    int placeholders = 0;
    for (const Table& t : tables) {
        // Each comparison adds 0 or 1, so the sum is the number of placeholders in the main
        // tables. Just the one in FLD is allowed.
        for (const ColumnSpec* c : t.columns) placeholders += (c->flags & MetricColumns) != 0;
    }
    EXPECT_EQ(placeholders, 1);
}

// Some tables are listed apart from their neighbours in the source text; the
// arrays keep the creation order.
TEST(Catalogue, TablesStandInCreationOrder) {
    const std::vector<Table> main = mainTables();
    // Fatal, as the step back of six from the end further down needs at least that many names. A
    // table added to or removed from the catalogue has to be matched here.
    ASSERT_EQ(main.size(), 127u);
    std::vector<std::string> names;
    for (const Table& t : main) names.push_back(t.name);
    EXPECT_EQ(names.front(), "INFO");
    auto at = [&](const std::string& name) {
        // Gives the position of a name. One that is missing gives 127, the number of tables, and
        // not a negative value.
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    EXPECT_EQ(at("FOLDER"), at("REPORT") + 1);
    EXPECT_EQ(at("REDUN2"), at("FOLDER") + 1);
    const std::vector<std::string> tail = {"MMDEFS", "OBJLCK", "IMPRCS",
                                           "IMPDEP", "IMPPRP", "REVENT"};
    EXPECT_EQ(std::vector<std::string>(names.end() - 6, names.end()), tail);

    const std::vector<Table> ncoa = ncoaTables();
    std::vector<std::string> ncoaNames;
    for (const Table& t : ncoa) ncoaNames.push_back(t.name);
    EXPECT_EQ(ncoaNames, (std::vector<std::string>{"NCOALO", "NCOAPO", "NCOALI", "NCOAPL", "NCOABR",
                                                   "NCOAPB", "NCOAPA", "NCOAEX", "NCOAED"}));
}

// What holds for every record of both dictionaries.
TEST(Catalogue, EveryRecordIsWellFormed) {
    // A closed list of the column sizes in use. A record with a new size fails until the size is
    // added here, which catches a mistyped length.
    const std::set<int> sizes = {0, 1, 5, 10, 11, 12, 13, 18, 30, 32, 255};
    for (const std::vector<Table>& tables : {mainTables(), ncoaTables()}) {
        for (const Table& t : tables) {
            const ColumnSpec* first = t.columns.front();
            // Fatal, because strchr must not be given null. The TAB it looks for ends the table's
            // own text, which the first column carries.
            ASSERT_NE(first->description, nullptr) << t.name;
            EXPECT_NE(std::strchr(first->description, '\t'), nullptr)
                << t.name << ": first column has no TAB";
            int primaryKeys = 0;
            for (const ColumnSpec* c : t.columns) {
                const std::string where =
                    t.name + "." + (c->columnName ? c->columnName : "(placeholder)");
                // The group is named after its first record, so this finds a record with a wrong
                // table name, and also a missing end record, which would join two tables into one
                // group.
                EXPECT_EQ(c->tableName, t.name) << where;
                if ((c->flags & MetricColumns) != 0) {
                    EXPECT_EQ(c->type, 0) << where;
                } else {
                    // Only the placeholder may do without a name. Its type is 0, while real
                    // columns have 2, 3 or 4.
                    ASSERT_NE(c->columnName, nullptr) << where;
                    EXPECT_TRUE(c->type == 2 || c->type == 3 || c->type == 4) << where;
                }
                EXPECT_EQ(sizes.count(c->size), 1u) << where;
                // The flag and the number must agree both ways: no index number without Indexed,
                // and no Indexed with number 0.
                EXPECT_EQ((c->flags & Indexed) != 0, c->indexNumber != 0) << where;
                if (c->indexNumber != 0) {
                    EXPECT_GE(c->indexNumber, 100) << where;
                    EXPECT_LE(c->indexNumber, 397) << where;
                }
                // NotNull is not used by any record in either dictionary, so setting it on one
                // fails here.
                EXPECT_EQ(c->flags & NotNull, 0) << where;
                EXPECT_GE(c->generation, -7) << where;
                EXPECT_LE(c->generation, 2) << where;
                EXPECT_GE(c->category, 1) << where;
                EXPECT_LE(c->category, 6) << where;
                primaryKeys += (c->flags & PrimaryKey) != 0;
            }
            // A table without a primary key passes; two key columns in one table do not.
            EXPECT_LE(primaryKeys, 1) << t.name;
        }
    }
}

TEST(Catalogue, RunStatistics) {
    std::set<std::string> names;
    for (int i = 0; i < 241; ++i) {
        const ColumnSpec* s = getNCOAColumnSpec(i, true);
        // An end record inside the first 241 entries would mean that the list is too short, so the
        // test stops before it reads the fields.
        ASSERT_FALSE(isEndRecord(s)) << i;
        ASSERT_NE(s->columnName, nullptr) << i;
        EXPECT_STREQ(s->tableName, "NCOAEX") << i;
        EXPECT_EQ(s->category, 6) << s->columnName;
        EXPECT_EQ(s->generation, -1) << s->columnName;
        EXPECT_EQ(s->flags, 0) << s->columnName;
        EXPECT_EQ(s->indexNumber, 0) << s->columnName;
        ASSERT_NE(s->description, nullptr) << s->columnName;
        EXPECT_NE(s->description[0], '\0') << s->columnName;
        // insert returns false in second when the name is already in the set, so a repeated column
        // is reported by name.
        EXPECT_TRUE(names.insert(s->columnName).second) << "repeated " << s->columnName;
    }
    EXPECT_EQ(names.size(), 241u);

    // The month counters are expanded in place and in numeric order.
    int firstMonth = -1;
    for (int i = 0; i < 241; ++i) {
        // The loop above has already stopped the test if a name was null, so strcmp is given valid
        // text for all 241 entries.
        if (std::strcmp(getNCOAColumnSpec(i, true)->columnName, "MASMON0") == 0) firstMonth = i;
    }
    ASSERT_EQ(firstMonth, 77);
    EXPECT_STREQ(getNCOAColumnSpec(firstMonth - 1, true)->columnName, "FNR1CNT");
    // The 49 counters MASMON0 to MASMON48 take positions 77 to 125, which puts MASOPID at 126.
    // Numeric order matters: sorted as text, MASMON10 would come before MASMON2.
    for (int m = 0; m < 49; ++m) {
        EXPECT_EQ(getNCOAColumnSpec(firstMonth + m, true)->columnName,
                  "MASMON" + std::to_string(m));
    }
    EXPECT_STREQ(getNCOAColumnSpec(firstMonth + 49, true)->columnName, "MASOPID");

    struct Stat {
        int position;
        const char* name;
        int type;
        int size;
        const char* description;  // null: not checked
    };
    // Samples spread from the first position to the last. An entry inserted or dropped anywhere
    // shifts those behind it, so the next sample fails with its position in the message.
    const Stat stats[] = {
        {0, "PAFNCOA", 4, 18, "Process Acknowledge Form ID."},
        {1, "PROCCAT", 4, 10, nullptr},
        {2, "ADDNOTE", 4, 1, nullptr},
        {3, "PREPROC", 2, 0, nullptr},
        {11, "DATERECV", 3, 0, nullptr},
        {15, "RECSPROC", 2, 0, "The total number of records processed."},
        {21, "CASSNAME", 4, 30, "CASS/MASS software name."},
        {22, "CASSVERS", 4, 12, nullptr},
        {23, "CASSREL", 3, 0, nullptr},
        {27, "Z4POBOX", 4, 11, nullptr},
        {77, "MASMON0", 4, 11, "ADDRESSES MATCHED MONTH 0."},
        {128, "MASZIP", 4, 5, nullptr},
        {239, "MASRECTY", 4, 11, "Record Type - H = Header/D = Detail."},
        {240, "PROCS", 2, 0, "Processes used in the execution: ZIP+4, DPV, LACS, etc."},
    };
    for (const Stat& s : stats) {
        const ColumnSpec* spec = getNCOAColumnSpec(s.position, true);
        EXPECT_STREQ(spec->columnName, s.name) << s.position;
        EXPECT_EQ(spec->type, s.type) << s.name;
        EXPECT_EQ(spec->size, s.size) << s.name;
        if (s.description != nullptr) {
            EXPECT_STREQ(spec->description, s.description) << s.name;
        }
    }
}

}  // namespace
