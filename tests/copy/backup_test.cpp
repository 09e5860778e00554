// Backing up the per-id result tables to XML files and restoring them: id
// and date ranges, exact values, drops only after a good write, refused
// files that leave the table alone, and files moved between backends.
#include <algorithm>
#include <set>

#include "copy_support.h"
#include "dac/dac.h"
#include "dac/dac_testdoubles.h"
#include "kvfile/kvfile.h"
#include "kvlog/kvlog.h"

namespace copytest {
namespace {

// Backs up result tables from real repositories and restores them, judging each run by the files
// written, the tables left and the rows and indexes read back. makeValueTable supplies the data,
// and fileOf gives the file name to expect. BackupRoads repeats its tests on three roads to a
// database, while BackupCases holds those that need a certain backend, connection or trait. Tests
// compare a snapshot taken before the backup with the state after it, so the snapshot has to come
// first. The listing here gives bare names, and an empty set for a folder that does not exist.
std::set<std::string> filesIn(const fs::path& dir) {
    std::set<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Only text columns get a length, 255; the other types pass 0.
ColumnInfo column(const char* name, int type) {
    return reposColumn(name, type, type == KVB_STRING ? 255 : 0);
}

// A per-id table with a value of each type and the rows that test them.
void makeValueTable(RepositoryImpl* r, const char* name) {
    // The inserts below name the columns in this order. fr_count runs from 1 to 4 without a gap or
    // a null, so it can serve as the sort key and pick out single rows.
    const std::vector<ColumnInfo> columns = {column("fr_value", KVB_STRING), column("fr_count", KVB_INT),
                                             column("ratio", KVB_REAL), column("seen", KVB_DATE)};
    // A fatal assertion in a helper returns from the helper only. The calling test goes on and
    // fails at its own checks.
    ASSERT_TRUE(r->getBackend()->createTable(KvbString(name), columns)) << r->getBackend()->getLastError().str();
    Db db(r);
    const std::string insert =
        "INSERT INTO " + db.table(name).str() + " (fr_value, fr_count, ratio, seen) VALUES (?,?,?,?)";
    // A null text, and fractions that binary floating point cannot hold exactly: the file has to
    // carry enough digits to give back the same 0.1 and the same time of day.
    db.exec(insert, {KvbDatavar(KVB_STRING), KvbDatavar(1), KvbDatavar(0.1), KvbDatavar(45000.123456789)});
    // An empty text, which must not come back as the null of the row before, a very large exponent
    // and a null date.
    db.exec(insert, {KvbDatavar(""), KvbDatavar(2), KvbDatavar(1e300), KvbDatavar(KVB_REAL)});
    // Markup characters, both kinds of quotes, a tab and CR LF. An XML parser turns a literal CR
    // LF into LF, so this value returns unchanged only if the writer escapes the CR.
    db.exec(insert, {KvbDatavar("a\tb <&> \"q\" 'x'\r\n"), KvbDatavar(3), KvbDatavar(-2.5e-7),
                     KvbDatavar(45000.5)});
    // Two blanks that must not be trimmed away, and a date of 0.0 that must stay apart from a null
    // date.
    db.exec(insert, {KvbDatavar("  "), KvbDatavar(4), KvbDatavar(KVB_REAL), KvbDatavar(0.0)});
}

// Sorted by fr_count because a restored table need not return its rows in the order of insertion.
std::vector<std::string> valueRows(Db& db, const char* name) {
    return db.rows("SELECT fr_count, fr_value, ratio, seen FROM " + db.table(name).str() + " ORDER BY fr_count");
}

// Joins the first two columns of each index row with a bar, in lower case, so that letter case
// does not matter. The table is looked up by the name the backend uses for it.
std::vector<std::string> indexRows(RepositoryImpl* r, const char* name) {
    std::vector<std::string> out;
    CursorPtr c(r->getBackend()->getTableIndexes(r->getBackend()->getTableName(name, false, -1)));
    EXPECT_NE(c, nullptr);
    if (!c) return out;
    while (c->next() == FETCH_ROW) out.push_back(c->getString(0).lower().str() + "|" + c->getString(1).lower().str());
    // The cursor's order is not relied on; sorting makes two lists comparable with ==.
    std::sort(out.begin(), out.end());
    return out;
}

// Runs each of its tests once per road, against a repository made anew in SetUp for that test.
class BackupRoads : public CopyFixture, public ::testing::TestWithParam<Road> {
  protected:
    // prepare() comes before make(). A fatal failure here makes the test framework skip the test
    // body, so the tests use repo_ without a null check.
    void SetUp() override {
        prepare();
        repo_ = make(GetParam(), "repo");
        ASSERT_NE(repo_, nullptr);
    }
    // Goes through the backend's own table name, so the expected file name is right also on a road
    // where that name differs from the bare one.
    std::string fileOf(const char* table) {
        return repo_->getBackend()->getTableName(table, false, -1).str() + ".xml";
    }
    RepositoryImpl* repo_ = nullptr;
};

TEST_P(BackupRoads, IdRangesMissingTablesAndOverlongPaths) {
    makeValueTable(repo_, "HSM3");
    makeValueTable(repo_, "HSM4");
    struct Case {
        int first;
        int end;
        std::set<std::string> files;
    };
    // The end is exclusive: 3 to 5 covers ids 3 and 4, and 3 to 3 covers none. A negative start
    // selects nothing, even for -1 to 5, where both tables lie inside the range. Each of these
    // cases counts as success.
    const Case cases[] = {
        {3, 5, {fileOf("HSM3"), fileOf("HSM4")}},
        {3, 3, {}},
        {5, 3, {}},
        {-1, 5, {}},
        {-5, -1, {}},
        {4, 40, {fileOf("HSM4")}},  // missing tables are no failure and no file
    };
    int n = 0;
    for (const Case& c : cases) {
        // One folder per case, so the file set compared below holds the output of that case alone.
        const fs::path folder = dir_ / ("range" + std::to_string(n++));
        fs::create_directories(folder);
        EXPECT_TRUE(repo_->backupStandardMetricTablesById(c.first, c.end, KvbString(folder.string()), false))
            << c.first << ".." << c.end << ": " << repo_->getErrorMessage().str();
        EXPECT_EQ(filesIn(folder), c.files) << c.first << ".." << c.end;
    }
    // No custom or frequency table exists here, so a run with nothing to do succeeds even with the
    // drop requested.
    EXPECT_TRUE(repo_->backupCustomMetricTablesById(0, 10, KvbString(dir_.string()), true));
    EXPECT_TRUE(repo_->backupFrequencyTablesById(0, 10, KvbString(dir_.string()), true));

    // The path is 1021 characters long. The refusal must come with the drop requested, and the
    // table must still be there afterwards.
    const std::string longFolder = "/" + std::string(1020, 'd');
    EXPECT_FALSE(repo_->backupStandardMetricTablesById(3, 4, KvbString(longFolder), true));
    EXPECT_EQ(repo_->getErrorMessage(), msg(482, 10, kvfErrdesc(10), 10));
    Db db(repo_);
    EXPECT_TRUE(db.hasTable("HSM3"));
}

// Takes rows and indexes before the backup, lets the backup drop the table, and compares both
// after each restore.
TEST_P(BackupRoads, ValuesNullsAndIndexesRoundTripAndRestoreTwice) {
    makeValueTable(repo_, "FRQDST5");
    // Makes the indexes for id 5, that is for FRQDST5, after the rows are in. The file has to
    // carry them, because the drop removes them together with the table.
    ASSERT_TRUE(repo_->getBackend()->createFrequencyIndexes(5)) << repo_->getBackend()->getLastError().str();
    Db db(repo_);
    const auto rows = valueRows(db, "FRQDST5");
    const auto indexes = indexRows(repo_, "FRQDST5");
    ASSERT_EQ(indexes.size(), 2u);

    const fs::path folder = dir_ / "out";
    fs::create_directories(folder);
    // With the end exclusive, 5 to 6 selects the single id 5.
    ASSERT_TRUE(repo_->backupFrequencyTablesById(5, 6, KvbString(folder.string()), true))
        << repo_->getErrorMessage().str();
    const fs::path file = folder / fileOf("FRQDST5");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(filesIn(folder).size(), 1u) << "no temporary is left beside the file";
    EXPECT_FALSE(db.hasTable("FRQDST5")) << "dropped once its file was written";

    // Round 0 restores a table that is gone, round 1 one that exists. Restoring must replace the
    // content: if it added rows, round 1 would find eight instead of four.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(repo_->restoreTable(KvbString(file.string()))) << repo_->getErrorMessage().str();
        EXPECT_EQ(valueRows(db, "FRQDST5"), rows) << "round " << round;
        EXPECT_EQ(indexRows(repo_, "FRQDST5"), indexes) << "round " << round;
    }
    // Null and empty stay apart; the blank text is kept.
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM " + db.table("FRQDST5").str() + " WHERE fr_value IS NULL"), "1");
    EXPECT_EQ(db.one("SELECT fr_value FROM " + db.table("FRQDST5").str() + " WHERE fr_count = 4"), "  ");

    // A file without "indexes" restores with no index.
    std::string text = readFile(file);
    const std::size_t start = text.find("<indexes");
    ASSERT_NE(start, std::string::npos);
    const std::size_t end = text.find("</indexes>");
    // Cuts out the element in either form: up to and including "</indexes>", which is 10
    // characters, or up to the 2 characters of "/>" when the element is empty.
    text.erase(start, end == std::string::npos ? text.find("/>", start) + 2 - start : end + 10 - start);
    writeFile(dir_ / "noindexes.xml", text);
    ASSERT_TRUE(repo_->restoreTable(KvbString((dir_ / "noindexes.xml").string()))) << repo_->getErrorMessage().str();
    EXPECT_EQ(valueRows(db, "FRQDST5"), rows);
    // The table had its two indexes just before this restore, so an empty list shows that the old
    // ones do not survive it.
    EXPECT_TRUE(indexRows(repo_, "FRQDST5").empty());
}

TEST_P(BackupRoads, AFailedWriteKeepsTheTable) {
    makeValueTable(repo_, "HCM2");
    Db db(repo_);
    const auto rows = valueRows(db, "HCM2");
    // The folder and its parent do not exist, so the file cannot be written. The drop is
    // requested, which makes the unchanged rows below the real check.
    EXPECT_FALSE(repo_->backupCustomMetricTablesById(2, 3, KvbString((dir_ / "no" / "such").string()), true));
    EXPECT_FALSE(repo_->getErrorMessage().isEmpty());
    EXPECT_EQ(valueRows(db, "HCM2"), rows);
}

TEST_P(BackupRoads, ByDateOnTheBoundsOnly) {
    Db db(repo_);
    // A frequency table is found through its job: JOB leads to DSN, TBL and FLD, and FLD_ID 5
    // names FRQDST5.
    db.exec("INSERT INTO " + db.table("JOB").str() + " (JOB_ID, RPT_ID, JOB_DATE) VALUES (1, 1, ?)",
            {KvbDatavar(45000.123456789012)});
    db.exec("INSERT INTO " + db.table("DSN").str() + " (DSN_ID, JOB_ID, DSN_NAME) VALUES (1, 1, 'd')");
    db.exec("INSERT INTO " + db.table("TBL").str() + " (DSN_ID, TBL_ID, TBL_NM) VALUES (1, 1, 't')");
    db.exec("INSERT INTO " + db.table("FLD").str() + " (DSN_ID, TBL_ID, FLD_ID, FLD_NAME) VALUES (1, 1, 5, 'f')");
    // The other two kinds are found through an execution: EXEC 1 leads to HGMETA, and HGM_ID 2
    // names both HSM2 and HCM2.
    db.exec("INSERT INTO " + db.table("EXEC").str() + " (EX_ID, JB_ID, EX_DATE) VALUES (1, 1, ?)",
            {KvbDatavar(45001.75)});
    db.exec("INSERT INTO " + db.table("HGMETA").str() + " (HGM_ID, EX_ID) VALUES (2, 1)");
    makeValueTable(repo_, "FRQDST5");
    makeValueTable(repo_, "HSM2");
    makeValueTable(repo_, "HCM2");

    struct Case {
        const char* label;
        int kind;  // 0 frequency, 1 standard, 2 custom
        double from;
        double to;
        const char* table;  // null: no file
    };
    // Both bounds are inclusive. The first case sets both to the exact job date, so a date that
    // lost digits on its way to the database could miss it. The others lie just outside: 45000.2
    // is after 45000.1234, and 45001.7 is before 45001.75. Selecting nothing is a success without
    // a file.
    const Case cases[] = {
        {"job date on both bounds", 0, 45000.123456789012, 45000.123456789012, "FRQDST5"},
        {"from after to", 0, 45001.0, 45000.0, nullptr},
        {"after the job", 0, 45000.2, 46000.0, nullptr},
        {"execution date on the lower bound", 1, 45001.75, 45002.0, "HSM2"},
        {"execution date on the upper bound", 2, 45001.0, 45001.75, "HCM2"},
        {"before the execution", 1, 45000.0, 45001.7, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path folder = dir_ / ("date" + std::to_string(n++));
        fs::create_directories(folder);
        const KvbDate from(c.from), to(c.to);
        const KvbString where(folder.string());
        // The kind picks the call. Cases 1 and 2 share the same execution, so the file name also
        // shows that a standard backup does not pick up the custom table, nor the reverse.
        const bool ok = c.kind == 0   ? repo_->backupFrequencyTablesByDate(from, to, where, false)
                        : c.kind == 1 ? repo_->backupStandardMetricTablesByDate(from, to, where, false)
                                      : repo_->backupCustomMetricTablesByDate(from, to, where, false);
        EXPECT_TRUE(ok) << c.label << ": " << repo_->getErrorMessage().str();
        EXPECT_EQ(filesIn(folder), c.table ? std::set<std::string>{fileOf(c.table)} : std::set<std::string>{})
            << c.label;
    }
    // With drop, every selected table goes once its file is written.
    EXPECT_TRUE(repo_->backupFrequencyTablesByDate(KvbDate(45000.0), KvbDate(45001.0), KvbString(dir_.string()), true));
    EXPECT_FALSE(db.hasTable("FRQDST5"));
}

// A table the range or the dates name but the database does not hold is
// nothing to back up: the run succeeds and writes no error record.
TEST_P(BackupRoads, MissingTablesLeaveNoErrorRecord) {
    // Fields 5 and 6 both belong to the job, but only FRQDST6 is created. In the same way HSM4 is
    // the only table in the range 1 to 40.
    Db db(repo_);
    db.exec("INSERT INTO " + db.table("JOB").str() + " (JOB_ID, RPT_ID, JOB_DATE) VALUES (1, 1, 45000.5)");
    db.exec("INSERT INTO " + db.table("DSN").str() + " (DSN_ID, JOB_ID, DSN_NAME) VALUES (1, 1, 'd')");
    db.exec("INSERT INTO " + db.table("TBL").str() + " (DSN_ID, TBL_ID, TBL_NM) VALUES (1, 1, 't')");
    for (int id : {5, 6})
        db.exec("INSERT INTO " + db.table("FLD").str() + " (DSN_ID, TBL_ID, FLD_ID, FLD_NAME) VALUES (1, 1, " +
                std::to_string(id) + ", 'f')");
    makeValueTable(repo_, "FRQDST6");
    makeValueTable(repo_, "HSM4");
    const fs::path folder = dir_ / "out";
    fs::create_directories(folder);
    const KvbString where(folder.string());

    // Opened after the setup, so that only records written by the backups and the restore are
    // judged at the end.
    KvlogCaptureScope capture;
    EXPECT_TRUE(repo_->backupStandardMetricTablesById(1, 40, where, false)) << repo_->getErrorMessage().str();
    EXPECT_TRUE(repo_->backupFrequencyTablesByDate(KvbDate(45000.0), KvbDate(45001.0), where, false))
        << repo_->getErrorMessage().str();
    EXPECT_EQ(filesIn(folder), (std::set<std::string>{fileOf("HSM4"), fileOf("FRQDST6")}));
    // A restore first looks whether its table is there: one the backup
    // dropped is an answer, not an error.
    EXPECT_TRUE(repo_->backupStandardMetricTablesById(1, 40, where, true)) << repo_->getErrorMessage().str();
    // The backup just before has dropped HSM4, so the restore has to find out that its table is
    // missing without logging an error.
    EXPECT_TRUE(repo_->restoreTable(KvbString((folder / fileOf("HSM4")).string()))) << repo_->getErrorMessage().str();
    // Records below the error level are allowed; the message shows where an offending one was
    // written.
    for (const KvlogRecord& r : capture.sink().records())
        EXPECT_LT(r.level, KVLOG_ERROR) << r.logger << " " << r.sourceFile << ":" << r.line << ": " << r.text;
}

// A folder or file with a NUL would name another one at every file call; a
// null folder names none. Both are refused before anything is written,
// restored or dropped.
TEST_P(BackupRoads, NulAndNullPathsAreRefused) {
    makeValueTable(repo_, "HSM3");
    const fs::path folder = dir_ / "out";
    fs::create_directories(folder);
    // The length 3 is needed: built from the literal alone, the string would end at the NUL and be
    // empty. A file call that stops at the NUL would see the existing folder.
    const KvbString nulFolder(folder.string() + std::string("\0.x", 3));
    // No execution is stored here, so the date selection is empty and would succeed with a good
    // folder. The refusal below must therefore come from the check of the path.
    const KvbDate from(0.0), to(90000.0);
    for (const KvbString& where : {nulFolder, KvbString()}) {
        SCOPED_TRACE(where.isNull() ? "null" : "NUL");
        const KvbString fault = reposPathFault(where, "backup folder");
        EXPECT_FALSE(repo_->backupStandardMetricTablesById(3, 4, where, true));
        EXPECT_EQ(repo_->getErrorMessage(), fault);
        EXPECT_FALSE(repo_->backupStandardMetricTablesByDate(from, to, where, true));
        EXPECT_EQ(repo_->getErrorMessage(), fault);
    }
    // This is the folder the cut path would have named, so a file in it would show that the NUL
    // was ignored.
    EXPECT_TRUE(filesIn(folder).empty());
    Db db(repo_);
    EXPECT_TRUE(db.hasTable("HSM3"));

    // A good backup, then its name with a tail after a NUL.
    ASSERT_TRUE(repo_->backupStandardMetricTablesById(3, 4, KvbString(folder.string()), true))
        << repo_->getErrorMessage().str();
    // Cut at the NUL, the name is that of the good file just written. A restore that ignored the
    // tail would succeed and bring HSM3 back, which the last line of the test rules out.
    const KvbString file((folder / fileOf("HSM3")).string() + std::string("\0.x", 3));
    EXPECT_FALSE(repo_->restoreTable(file));
    EXPECT_EQ(repo_->getErrorMessage(), reposPathFault(file, "backup file"));
    EXPECT_FALSE(repo_->restoreTable(KvbString()));
    EXPECT_EQ(repo_->getErrorMessage(), KvbString("No backup file path was given"));
    EXPECT_FALSE(db.hasTable("HSM3"));
}

// Runs faulty documents against an existing HSM3. Each must be refused for the expected reason,
// with the rows unchanged after every single one.
TEST_P(BackupRoads, CraftedFilesAreRefusedAndTheTableStays) {
    makeValueTable(repo_, "HSM3");
    Db db(repo_);
    const auto rows = valueRows(db, "HSM3");
    // Several cases name this dictionary table, as the target or inside SQL text, so its content
    // is compared once all of them have run.
    const auto notcat = db.rows("SELECT * FROM " + db.table("NOTCAT").str());

    const std::string fields2 = "<fields><field name='fr_value' type='string' len='10'/>"
                                "<field name='fr_count' type='int' len='0'/></fields>";
    // Builds a whole document from its parts, so a case spells out only the part it gets wrong.
    // Index markup is optional.
    auto doc = [](const std::string& table, const std::string& fields, const std::string& data,
                  const std::string& indexes = "") {
        return "<kvTable><repos_name>x</repos_name><repos_version>5</repos_version><table_name>" + table +
               "</table_name>" + fields + "<data>" + data + "</data>" + indexes + "</kvTable>";
    };
    const std::string row2 = "<row><value is_null='0'>a</value><value is_null='0'>1</value></row>";
    struct Case {
        const char* label;
        std::string xml;
        std::string error;  // a part of the error text
    };
    // The expected text is only a part of the message, enough to tell that the intended rule
    // refused the file. Fields "a" and "A" count as the same name. The faults in rows and indexes
    // come after a valid field list, so they show that the old table is still intact when a fault
    // turns up late.
    const Case cases[] = {
        {"dictionary table", doc("NOTCAT", fields2, row2), "is not a result table name"},
        {"SQL in the table name", doc("HSM3; DROP TABLE NOTCAT", fields2, row2), "is not a result table name"},
        {"SQL in a field name",
         doc("HSM3", "<fields><field name='x) ; DROP TABLE NOTCAT --' type='int'/></fields>", ""),
         "is not a plain identifier"},
        {"a field twice",
         doc("HSM3", "<fields><field name='a' type='int'/><field name='A' type='int'/></fields>", ""), "occurs twice"},
        {"unknown type", doc("HSM3", "<fields><field name='a' type='blob'/></fields>", ""), "has the type"},
        {"untyped", doc("HSM3", "<fields><field name='a' type='untyped'/></fields>", ""), "has the type"},
        {"short row", doc("HSM3", fields2, "<row><value>a</value></row>"), "holds 1 values for 2 fields"},
        {"long row", doc("HSM3", fields2, "<row><value>a</value><value>1</value><value>2</value></row>"),
         "more values"},
        {"a value not of its type", doc("HSM3", fields2, "<row><value>a</value><value>one</value></row>"),
         "is not a int value"},
        {"unknown child of fields", doc("HSM3", "<fields><column name='a' type='int'/></fields>", ""),
         msg(1396, "column").str()},
        {"no fields", doc("HSM3", "", row2), msg(1395, "fields").str()},
        {"no field", doc("HSM3", "<fields/>", ""), msg(1395, "field").str()},
        {"unknown child of indexes", doc("HSM3", fields2, row2, "<indexes><idx name='i' field='fr_value'/></indexes>"),
         msg(1396, "idx").str()},
        {"SQL in an index name",
         doc("HSM3", fields2, row2, "<indexes><index name='i; DROP TABLE NOTCAT' field='fr_value'/></indexes>"),
         "is not a plain identifier"},
        {"index on no field", doc("HSM3", fields2, row2, "<indexes><index name='i' field='other'/></indexes>"),
         "is not a field of the table"},
        {"not XML", "<kvTable><fields>", "Cannot"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path file = dir_ / ("crafted" + std::to_string(n++) + ".xml");
        writeFile(file, c.xml);
        EXPECT_FALSE(repo_->restoreTable(KvbString(file.string()))) << c.label;
        EXPECT_NE(repo_->getErrorMessage().find(KvbString(c.error)), KvbString::npos)
            << c.label << ": " << repo_->getErrorMessage().str();
        // Checked inside the loop, so damage is reported with the label of the case that caused
        // it.
        EXPECT_EQ(valueRows(db, "HSM3"), rows) << c.label;
    }
    EXPECT_EQ(db.rows("SELECT * FROM " + db.table("NOTCAT").str()), notcat);
    // The reader takes names in any letter case.
    const fs::path upper = dir_ / "upper.xml";
    // Here a restore succeeds on the same table, with elements, attributes, type and table name in
    // the other letter case. A value without is_null counts as present.
    writeFile(upper, "<KVTABLE><TABLE_NAME>hsm3</TABLE_NAME><FIELDS><FIELD NAME='fr_count' TYPE='INT'/></FIELDS>"
                     "<DATA><ROW><VALUE IS_NULL='1'/></ROW><ROW><VALUE>7</VALUE></ROW></DATA></KVTABLE>");
    ASSERT_TRUE(repo_->restoreTable(KvbString(upper.string()))) << repo_->getErrorMessage().str();
    // The null row is filtered out, which leaves the 7. Both rows come from the file; none of the
    // old counts 1 to 4 may remain.
    EXPECT_EQ(db.rows("SELECT fr_count FROM " + db.table("HSM3").str() + " WHERE fr_count IS NOT NULL"),
              std::vector<std::string>{"7"});
}

// The road's text becomes part of the test name, which the framework requires to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Roads, BackupRoads, ::testing::Values(Road::Direct, Road::SqliteLayer, Road::Postgres),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(roadText(info.param)); });

// ---------------------------------------------------------------- single cases

class BackupCases : public CopyFixture, public ::testing::Test {
  protected:
    // Makes no repository: each test here sets up its own.
    void SetUp() override { prepare(); }
};

// A row that fails while it is read (a view whose second row overflows)
// writes no file and drops nothing, on both SQLite roads.
TEST_F(BackupCases, AFetchErrorWritesAndDropsNothing) {
    for (Road road : {Road::Direct, Road::SqliteLayer}) {
        RepositoryImpl* r = make(road, std::string("fetch") + roadText(road));
        ASSERT_NE(r, nullptr);
        Db db(r);
        // The view takes the name of a result table, so the backup picks it up for id 7. Its first
        // row reads well; the second asks for abs() of the smallest 64-bit integer, which SQLite
        // reports as an integer overflow. The error thus comes after the backup has begun to read.
        db.exec("CREATE VIEW HSM7 AS SELECT abs(v) AS FIELDIDX FROM "
                "(SELECT 1 AS v UNION ALL SELECT -9223372036854775807 - 1)");
        const fs::path folder = dir_ / roadText(road);
        fs::create_directories(folder);
        EXPECT_FALSE(r->backupStandardMetricTablesById(7, 8, KvbString(folder.string()), true)) << roadText(road);
        EXPECT_TRUE(filesIn(folder).empty()) << roadText(road);
        // sqlite_master lists views as well as tables, so the count of 1 shows that the requested
        // drop did not happen.
        EXPECT_EQ(db.one("SELECT COUNT(*) FROM sqlite_master WHERE name = 'HSM7'"), "1") << roadText(road);
    }
}

// Files move between backends: backed up on PostgreSQL and restored into a
// file, and the reverse.
TEST_F(BackupCases, FilesRestoreOnAnotherBackend) {
    // The tables carry different names, HSM8 and HCM9, so the two directions share one folder
    // without mixing their files.
    RepositoryImpl* pg = make(Road::Postgres, "pg");
    RepositoryImpl* file = make(Road::Direct, "file");
    ASSERT_TRUE(pg && file);
    Db p(pg), f(file);
    makeValueTable(pg, "HSM8");
    makeValueTable(file, "HCM9");
    const auto pgRows = valueRows(p, "HSM8");
    const auto fileRows = valueRows(f, "HCM9");
    ASSERT_TRUE(pg->backupStandardMetricTablesById(8, 9, KvbString(dir_.string()), false)) << pg->getErrorMessage().str();
    ASSERT_TRUE(file->backupCustomMetricTablesById(9, 10, KvbString(dir_.string()), false));
    // The file is named after the table on the PostgreSQL side, so its name is asked from that
    // backend; the other file below has the bare name.
    ASSERT_TRUE(file->restoreTable(KvbString((dir_ / (pg->getBackend()->getTableName("HSM8", false, -1).str() + ".xml")).string())))
        << file->getErrorMessage().str();
    ASSERT_TRUE(pg->restoreTable(KvbString((dir_ / "HCM9.xml").string()))) << pg->getErrorMessage().str();
    // Rows are read under the receiving repository's own name for HSM8, so the restore must have
    // used that name and not the one of the source.
    EXPECT_EQ(valueRows(f, "HSM8"), pgRows);
    EXPECT_EQ(valueRows(p, "HCM9"), fileRows);
}

// The file names the repository it came from, but never its password.
TEST_F(BackupCases, TheFileNamesItsRepositoryWithoutThePassword) {
    // The place is made first without a password. The repository is then opened again with PWD in
    // its connection string, so that there is a password that could reach the file.
    places_.push_back(std::make_unique<Place>(admin_.get(), Road::SqliteLayer, dir_, "secret"));
    ASSERT_TRUE(places_.back()->ok()) << places_.back()->error();
    RepoPtr opened(admin_->openRepository(
        KvbString("KVXTYPE=SQLITE;FILE=" + places_.back()->file() + ";CREATE=FALSE;PWD=hush42"), KvbString(""),
        true));
    ASSERT_NE(opened, nullptr) << admin_->getErrorMessage().str();
    auto* r = dynamic_cast<RepositoryImpl*>(opened.get());
    makeValueTable(r, "HSM1");
    ASSERT_TRUE(r->backupStandardMetricTablesById(1, 2, KvbString(dir_.string()), false)) << r->getErrorMessage().str();
    const std::string text = readFile(dir_ / "HSM1.xml");
    // Finding the repository's path first gives the next check its meaning: the file does describe
    // the connection, and only the password is left out.
    EXPECT_NE(text.find(places_.back()->file()), std::string::npos) << text.substr(0, 400);
    EXPECT_EQ(text.find("hush42"), std::string::npos) << text.substr(0, 400);
}

// DBMS type 1 nests its joins in parentheses; the selection by job date runs
// so through the trait double over a real SQLite file.
TEST_F(BackupCases, TheJobDateSelectionNestsItsJoinsWhereTheDbmsNeedsIt) {
    places_.push_back(std::make_unique<Place>(admin_.get(), Road::SqliteLayer, dir_, "nested"));
    ASSERT_TRUE(places_.back()->ok()) << places_.back()->error();
    const std::string path = places_.back()->file();
    DacTraitConfig traits;
    traits.dbmsType = 1;
    // In force before the repository is opened and, being declared earlier, removed only after it
    // is closed. The assertion below proves that the setting reached the backend; without it the
    // test could pass on plain joins.
    DacTraitOverrideScope scope(traits);
    RepoPtr opened(admin_->openRepository(KvbString("KVXTYPE=SQLITE;FILE=" + path + ";CREATE=FALSE"), KvbString(""),
                                          true));
    ASSERT_NE(opened, nullptr) << admin_->getErrorMessage().str();
    auto* r = dynamic_cast<RepositoryImpl*>(opened.get());
    ASSERT_TRUE(r->getBackend()->needsJoinParentheses());
    Db db(r);
    // The same chain as in the date test, here with field 6 for FRQDST6. The repository has an
    // empty prefix, so the bare table names can be used.
    db.exec("INSERT INTO JOB (JOB_ID, RPT_ID, JOB_DATE) VALUES (1, 1, 45000.5)");
    db.exec("INSERT INTO DSN (DSN_ID, JOB_ID, DSN_NAME) VALUES (1, 1, 'd')");
    db.exec("INSERT INTO TBL (DSN_ID, TBL_ID, TBL_NM) VALUES (1, 1, 't')");
    db.exec("INSERT INTO FLD (DSN_ID, TBL_ID, FLD_ID, FLD_NAME) VALUES (1, 1, 6, 'f')");
    makeValueTable(r, "FRQDST6");
    const fs::path folder = dir_ / "nested_out";
    fs::create_directories(folder);
    // The job date 45000.5 lies between the bounds, so one file is expected, which means that
    // SQLite accepted and answered the nested joins.
    ASSERT_TRUE(r->backupFrequencyTablesByDate(KvbDate(45000.0), KvbDate(45001.0), KvbString(folder.string()), false))
        << r->getErrorMessage().str();
    EXPECT_EQ(filesIn(folder), std::set<std::string>{"FRQDST6.xml"});
}

}  // namespace
}  // namespace copytest
