// Migration of an old single-file profile repository: old files written with
// raw sqlite3 at each version boundary of the readers, copied into a new file
// repository made by createFileRepository.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "admin/movesqlitedata.h"
#include "kvbase/kvb_config.h"
#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_message.h"
#include "kvsqlite/kvsqlite.h"
#include "old_profile_file.h"
#include "repos_test_support.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/repository_admin.h"
#include "reposadmin/repository_status_callback.h"
#include "schema/repos_tables.h"

namespace fs = std::filesystem;
using oldprofile::OldFileOptions;
using oldprofile::RawDb;

namespace {

using repostest::msg;
using repostest::testRoot;

// Progress and messages as they come; onProgress (when set) answers.
class RecordingCallback final : public RepositoryStatusCallback {
  public:
    // The text is recorded before onProgress is asked, so a report that is answered with false is
    // still the last one in the list. Without a handler the answer is true and the migration goes
    // on.
    bool reportProgress(const KvbString& text) override {
        progress.push_back(text.str());
        return onProgress ? onProgress(text.str()) : true;
    }
    void reportMessage(const KvbString& text) override { messages.push_back(text.str()); }
    // Compares whole messages, so a prefix or a table name alone does not count as said.
    bool said(const std::string& text) const {
        for (const std::string& m : messages)
            if (m == text) return true;
        return false;
    }
    std::vector<std::string> progress;
    std::vector<std::string> messages;
    // Runs in the middle of the migration, which lets a test change the new file at a chosen table
    // as well as cancel by returning false.
    std::function<bool(const std::string&)> onProgress;
};

// The new repository is made once through the administration object and
// copied for every test.
const fs::path& templateRepository() {
    // The static's initializer runs on the first call alone; later calls return the same path. It
    // checks with EXPECT because gtest's ASSERT macros need a function returning void. If the
    // administration object cannot be made, the path is returned all the same, and the exists
    // check in SetUp stops the test.
    static const fs::path file = [] {
        // One template per test process: ctest runs every case in a process of its own, side by side.
        const fs::path dir = testRoot() / ("migrate_template_" + std::to_string(::getpid()));
        // Process ids are reused, so a directory of the same name may be left from an earlier run.
        fs::remove_all(dir);
        fs::create_directories(dir / "table_sets");
        KvbConfigOptions* options = kvbGetConfigOptions();
        options->setValue("REPOS/TABLE_LIST_PATH",
                          KvbDatavar(KvbString((dir / "table_sets").string())));
        options->clearValue("REPOS/FORCE_FILE_BASED");
        RepositoryAdmin* admin = createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr);
        EXPECT_NE(admin, nullptr) << getRepositoryAdminError();
        const fs::path path = dir / "new.db";
        if (admin != nullptr) {
            EXPECT_TRUE(admin->createFileRepository(KvbString(path.string())))
                << admin->getErrorMessage().str();
            admin->release();
        }
        return path;
    }();
    return file;
}

class Migrate : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test works on its own copy of the template, so rows and triggers added to the new
        // file never reach another test.
        dir_ = repostest::freshDir("migrate");
        oldFile_ = (dir_ / "old.db").string();
        newFile_ = (dir_ / "new.db").string();
        ASSERT_TRUE(fs::exists(templateRepository()));
        fs::copy_file(templateRepository(), newFile_);
    }
    void TearDown() override {
        // After a failure both files stay on disk to be looked into.
        if (!HasFailure()) fs::remove_all(dir_);
    }

    // Like onOld, this asserts inside a helper: a failure is recorded and ends the helper, not the
    // test that called it.
    void writeOld(double version, int rows = 2) {
        OldFileOptions options;
        options.version = version;
        options.rows = rows;
        std::string error;
        ASSERT_TRUE(oldprofile::writeOldProfileFile(oldFile_, options, &error)) << error;
    }
    void onOld(const std::string& sql) {
        RawDb db(oldFile_);
        ASSERT_TRUE(db.exec(sql)) << db.error() << " in " << sql;
    }
    bool migrate() {
        // The marker shows whether the migration wrote to the error text at all. Only this field
        // is reset here: the callback keeps its messages from one call to the next, so tests that
        // migrate repeatedly and search the messages clear them first.
        error_ = "untouched";
        return moveSqliteData(KvbString(oldFile_), KvbString(newFile_), &callback_, &error_,
                              &outcome_);
    }
    // Gives the result as text. The checks rely on a NULL coming back as <null> and on a failing
    // statement coming back as <error: ...> instead of stopping the test.
    std::string onNew(const std::string& sql) {
        RawDb db(newFile_);
        return db.text(sql);
    }
    long long rowsOf(const std::string& table) {
        RawDb db(newFile_);
        return db.count(table);
    }

    fs::path dir_;
    std::string oldFile_;
    std::string newFile_;
    RecordingCallback callback_;
    KvbString error_;
    MoveSqliteOutcome outcome_;
};

// ---------------------------------------------------------------- versions

// A value of the new file that depends on the old version: `before` below
// changesAt, `after` from it on; nothing (NULL) below copiedSince.
struct DerivedCheck {
    const char* sql;
    // Below this version the query has no rows to join, and group_concat over no rows is NULL.
    // Zero means that the value is there for every version tested.
    double copiedSince;
    // Zero means that there is no change: no version is below it, so `before` is not used and
    // stays empty. With 1.5 and 1.6, as for AL_TF, version 1.4 gives <null>, 1.5 gives `before`
    // and 1.6 gives `after`.
    double changesAt;
    const char* before;
    const char* after;
};

// In SQLite, joining with NULL by || gives NULL, and group_concat leaves NULLs out. A result such
// as tbl_filter_expr_1| therefore also proves that the second column holds an empty string and not
// NULL, or the whole item would be missing. The file writer numbers its values by row, so a 1,2
// was read from the old file, while a repeated 0,0 or N,N was filled in by the reader.
const DerivedCheck kDerived[] = {
    {"SELECT group_concat(JOB_ID || ':' || RPT_ID || ':' || JOB_DESC) FROM JOB", 0, 1.4,
     "1:1:Default", "1:1:job_desc_1,2:1:job_desc_2"},
    {"SELECT group_concat(RPT_ID || RPT_NAME || RPT_USER) FROM REPORT", 0, 0, "",
     "1DefaultUPGRADE"},
    {"SELECT group_concat(JOB_ID || ':' || JC_KEY) FROM JOBCFG", 0, 1.4, "1:v_key_1,1:v_key_2",
     "1:JC_KEY_1,2:JC_KEY_2"},
    {"SELECT group_concat(JOB_ID) FROM DSN", 0, 1.4, "1,1", "1,2"},
    {"SELECT group_concat(DSN_TF) FROM DSN", 0, 1.6, "N,N", "dsn_textfile_1,dsn_textfile_2"},
    {"SELECT group_concat(TBL_SINT) FROM TBL", 0, 1.1, "1,1", "1,2"},
    {"SELECT group_concat(TBL_FEXP || '|' || TBL_FSQL) FROM TBL", 0, 1.8,
     "tbl_filter_expr_1|,tbl_filter_expr_2|",
     "tbl_filter_expr_1|tbl_filter_sql_1,tbl_filter_expr_2|tbl_filter_sql_2"},
    {"SELECT group_concat(MET_22 || ':' || MET_23) FROM FLD", 0, 1.4, "1.25:0,2.25:0",
     "1.25:1.25,2.25:2.25"},
    {"SELECT group_concat(PF_FLDID || ':' || PF_PCT) FROM PKFK", 1.1, 0, "", "1:1.25,2:2.25"},
    {"SELECT group_concat(MC_VALUE) FROM MCDIST", 1.1, 0, "", "MC_VALUE_1,MC_VALUE_2"},
    {"SELECT group_concat(EL_MSG) FROM EXELOG", 1.2, 0, "", "el_message_1,el_message_2"},
    {"SELECT group_concat(NCAT_ID) FROM TBLNOT", 1.4, 1.8, "0,0", "1,2"},
    {"SELECT group_concat(NCAT_ID) FROM FLDNOT", 1.4, 1.8, "0,0", "1,2"},
    {"SELECT group_concat(AL_TF) FROM ALERT", 1.5, 1.6, "N,N", "al_textfile_1,al_textfile_2"},
    {"SELECT group_concat(AP_NAME) FROM ALPROP", 1.5, 0, "", "AP_NAME_1,AP_NAME_2"},
    {"SELECT group_concat(TF_MROWS || TF_TRUNC) FROM TFINF", 1.6, 1.7, "0N,0N",
     "1tf_truncate_1,2tf_truncate_2"},
    {"SELECT group_concat(TFF_ORD) FROM TFFINF", 1.6, 0, "", "1,2"},
    {"SELECT group_concat(NCAT_ID || NCAT_DSC) FROM NOTCAT", 0, 1.8, "0General",
     "0General,1ncat_desc_1,2ncat_desc_2"},
    {"SELECT group_concat(R_CMNLFT || ':' || R_CMNRGT) FROM REDUN2", 1.1, 2.0, "1:0,2:0",
     "1:1,2:2"},
    // Frequency tables: one old table read field by field below 1.9, one
    // table per field from then on; each gets its two indexes.
    {"SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE name GLOB "
     "'FRQDST[0-9]*' "
     "ORDER BY name)",
     0, 1.9, "FRQDST1,FRQDST1_fr_count,FRQDST1_fr_value,FRQDST2,FRQDST2_fr_count,FRQDST2_fr_value",
     "FRQDST7,FRQDST7_fr_count,FRQDST7_fr_value,FRQDST8,FRQDST8_fr_count,FRQDST8_fr_value"},
    {"SELECT group_concat(fr_value || ':' || fr_count || ':' || typeof(fr_mcval)) FROM FRQDST1", 0,
     1.9, "fr_value_1:1:null,fr_value_2:2:null,fr_value_3:3:null",
     "<error: no such table: FRQDST1>"},
    {"SELECT group_concat(fr_value || ':' || fr_count) FROM FRQDST8", 0, 1.9,
     "<error: no such table: FRQDST8>", "fr_value_1:1,fr_value_2:2,fr_value_3:3"},
};

// Takes the files and helpers from Migrate and adds the version as a parameter; TEST_P below runs
// once for each version in the list.
class MigrateVersion : public Migrate, public ::testing::WithParamInterface<double> {};

TEST_P(MigrateVersion, CopiesWhatTheVersionHad) {
    const double version = GetParam();
    writeOld(version);
    ASSERT_TRUE(migrate()) << error_.str();
    EXPECT_FALSE(outcome_.cancelled);
    // Every exploration table, for one, is missing from an old file: skipped
    // with 1290, and the text of the last one is kept.
    EXPECT_GT(outcome_.tablesSkipped, 0);
    EXPECT_TRUE(error_.startsWith("[1290]")) << error_.str();
    // The dictionary's own FRQDST goes to the frequency reader, which finds
    // no such old table.
    EXPECT_TRUE(callback_.said(msg(1290, "FRQDST").str()));

    for (int i = 0; i < oldprofile::kOldTableCount; ++i) {
        const oldprofile::OldTable& t = oldprofile::kOldTables[i];
        // The old files hold two rows per table, and a table younger than the version contributes
        // none.
        long long expected = version >= t.since ? 2 : 0;
        // Below 1.4 no jobs are read; the migration makes one default job instead, so this
        // overrides the count whatever the table's own first version is.
        if (std::string(t.dictionaryName) == "JOB" && version < 1.4) expected = 1;
        // Added last, on top of the copied rows: 0 + 1 = 1 while the old file has no categories,
        // and 2 + 1 = 3 once it has.
        if (std::string(t.dictionaryName) == "NOTCAT") expected += 1;  // the initial category
        EXPECT_EQ(rowsOf(t.dictionaryName), expected) << t.dictionaryName;
    }
    for (const DerivedCheck& c : kDerived) {
        // The order of the two tests matters: the missing table is ruled out before the two values
        // are told apart. For REDUN2 with 1.1 and 2.0, version 1.0 expects <null>, 1.9 expects
        // 1:0,2:0 and 2.0 expects 1:1,2:2.
        const char* expected = version < c.copiedSince ? "<null>"
                               : version < c.changesAt ? c.before
                                                       : c.after;
        EXPECT_EQ(onNew(c.sql), expected) << c.sql;
    }
}

// Each boundary of the readers, and the versions just below them as reals.
INSTANTIATE_TEST_SUITE_P(Boundaries, MigrateVersion,
                         ::testing::Values(1.0, 1.1, 1.2, 1.3, 1.3999, 1.4, 1.5, 1.6, 1.7, 1.8,
                                           1.8999, 1.9, 2.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                             // Test names may hold only letters, digits and underscores, and must
                             // differ. to_string writes six decimals, so 1.3999 becomes 1_399900
                             // and stays apart from 1_400000.
                             std::string name = std::to_string(info.param);
                             for (char& c : name)
                                 if (c == '.') c = '_';
                             return name;
                         });

// ---------------------------------------------------------------- values

TEST_F(Migrate, ValuesKeepTheirTypesAndTheTableSqlMovesBelow18) {
    // Read once before both migrations, so the tolerance used below has to cover the time they
    // take.
    const double today = KvbDate::currentDate().asDouble();
    // One version on each side of 1.8, where the SQL gets its own column. 1.3 also lies below 1.4,
    // so its job is made by the migration.
    for (double version : {1.3, 1.8}) {
        SCOPED_TRACE(version);
        writeOld(version);
        // The row count does not fit in 32 bits, the schema is NULL and the name is empty, all in
        // row 1; row 2 keeps its written values for comparison.
        onOld(
            "UPDATE tbl SET tbl_tot_rows = 5000000000, tbl_schema = NULL, tbl_name = '', "
            "tbl_filter_expr = 'a > 1' WHERE tbl_id = 1");
        onOld("UPDATE fld SET met_1 = NULL WHERE fld_id = 1");
        // SQLite lets a single row hold text where the others hold reals. The copy must follow the
        // type of each value, not of the column.
        onOld("UPDATE ptile SET pt_value = 'not a number', pt_interval = NULL WHERE fld_id = 1");
        // The second round needs an empty target, since the first has filled the new file.
        fs::remove(newFile_);
        fs::copy_file(templateRepository(), newFile_);
        ASSERT_TRUE(migrate()) << error_.str();

        // The type is part of the result because a count stored as real or as text could read as
        // the same number.
        EXPECT_EQ(onNew("SELECT typeof(TBL_TROW) || TBL_TROW FROM TBL WHERE TBL_ID = 1"),
                  "integer5000000000");
        EXPECT_EQ(onNew("SELECT typeof(TBL_SCH) || typeof(TBL_CAT) FROM TBL WHERE TBL_ID = 1"),
                  "nullnull");
        EXPECT_EQ(onNew("SELECT group_concat(typeof(PT_VALUE) || typeof(PT_INTVL) || "
                        "typeof(FLD_ID)) FROM PTILE"),
                  "textnullinteger,realrealinteger");
        EXPECT_EQ(onNew("SELECT typeof(MET_1) || typeof(MET_2) FROM FLD WHERE FLD_ID = 1"),
                  "nulltext");
        // Below 1.8 a source without a table name kept its SQL in the filter
        // expression.
        if (version < 1.8) {
            // Row 1 has an empty name, so its 'a > 1' moves behind the bar into TBL_FSQL and
            // TBL_FEXP is left empty. Row 2 has a name and keeps its filter in front.
            EXPECT_EQ(onNew("SELECT group_concat(TBL_FEXP || '|' || TBL_FSQL, ',') FROM TBL"),
                      "|a > 1,tbl_filter_expr_2|");
        } else {
            // From 1.8 on the old file has a column for the SQL, so both values are copied as they
            // are, even for the row with the empty name.
            EXPECT_EQ(onNew("SELECT group_concat(TBL_FEXP || '|' || TBL_FSQL, ',') FROM TBL"),
                      "a > 1|tbl_filter_sql_1,tbl_filter_expr_2|tbl_filter_sql_2");
        }

        // The report every old file implied, dated now.
        EXPECT_EQ(
            onNew("SELECT RPT_ID || ':' || FLDR_ID || ':' || RPT_NAME || ':' || RPT_USER || ':' || "
                  "typeof(RPT_CRDT) || typeof(RPT_MODT) || typeof(SU_ID) FROM REPORT"),
            "1:0:Default:UPGRADE:realrealnull");
        EXPECT_NEAR(std::stod(onNew("SELECT RPT_CRDT FROM REPORT")), today, 0.01);
        // Below 1.4 the default job gets the time of the migration; from then on the date comes
        // from the old job row and is not checked here.
        if (version < 1.4) {
            EXPECT_EQ(onNew("SELECT typeof(JOB_DATE) FROM JOB"), "real");
            EXPECT_NEAR(std::stod(onNew("SELECT JOB_DATE FROM JOB")), today, 0.01);
        }
    }
}

// ---------------------------------------------------------------- tables

TEST_F(Migrate, MonitorTablesAreSkipped) {
    writeOld(1.9);
    // The old file gets a rule table with a row in it, so an empty RULE afterwards comes from the
    // skipped category and not from a missing source.
    onOld(
        "CREATE TABLE rule (RU_ID INTEGER, RU_DESC TEXT); INSERT INTO rule VALUES (1, 'old rule')");
    ASSERT_TRUE(migrate()) << error_.str();

    std::vector<std::string> expected;
    // The array holds one run of column records per table, each closed by an end record, and a
    // second end record in a row closes the array. The inner loop runs to the end of the table and
    // the ++spec after it steps over the end record; if another one follows, the outer loop stops.
    // The first record of a run supplies the table name and category.
    for (const ColumnSpec* spec = reposTableColumns; !isEndRecord(spec);) {
        if (spec->category != static_cast<int>(TableCategory::Monitor))
            expected.push_back(std::string("Table ") + spec->tableName);
        while (!isEndRecord(spec)) ++spec;
        ++spec;
    }
    // Compares the whole list, so the order of the tables and the absence of any other progress
    // text are checked too.
    EXPECT_EQ(callback_.progress, expected);
    EXPECT_EQ(rowsOf("RULE"), 0);
}

TEST_F(Migrate, AFileWithoutAProfileVersionIsRefused) {
    struct Case {
        const char* name;
        const char* sql;
    };
    const Case cases[] = {
        {"no info table", "DROP TABLE info"},
        {"no profile row", "DELETE FROM info WHERE i_type = 'PROFILE_RESULTSET'"},
        {"a NULL version", "UPDATE info SET i_version = NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeOld(1.9);
        onOld(c.sql);
        // Without this the message of the first case would satisfy the check in the later ones.
        callback_.messages.clear();
        EXPECT_FALSE(migrate());
        EXPECT_EQ(error_, msg(1289));
        EXPECT_TRUE(callback_.said(msg(1289).str()));
        EXPECT_FALSE(outcome_.cancelled);
        // The refusal comes before any copying, which is also why one new file can serve all three
        // cases.
        EXPECT_EQ(rowsOf("DSN"), 0);
    }
}

TEST_F(Migrate, MissingFilesAreNotCreated) {
    writeOld(1.9);
    const std::string newFile = newFile_;
    newFile_ = (dir_ / "absent_new.db").string();
    EXPECT_FALSE(migrate());
    EXPECT_FALSE(error_.isEmpty());
    // The marker set by migrate() is not empty, so the check above would pass even if no error had
    // been written.
    EXPECT_NE(error_, KvbString("untouched"));
    EXPECT_FALSE(fs::exists(newFile_));

    // The new file is put back so that the second half fails for the missing old file alone.
    newFile_ = newFile;
    oldFile_ = (dir_ / "absent_old.db").string();
    EXPECT_FALSE(migrate());
    EXPECT_FALSE(error_.isEmpty());
    EXPECT_FALSE(fs::exists(oldFile_));
}

TEST_F(Migrate, ACancelStopsAtTheProgressReport) {
    writeOld(1.9);
    // Answers false for DSN alone and lets the tables before it through.
    callback_.onProgress = [](const std::string& text) { return text != "Table DSN"; };
    EXPECT_FALSE(migrate());
    EXPECT_TRUE(outcome_.cancelled);
    // A cancel ends with an empty error text; together with the cancelled flag this sets it apart
    // from a failure.
    EXPECT_EQ(error_, KvbString(""));
    // Tables before the cancel are committed; nothing after it is touched.
    EXPECT_EQ(rowsOf("JOB"), 2);
    EXPECT_EQ(rowsOf("DSN"), 0);
    // The frequency tables are made after the dictionary's other tables, so a cancel at DSN leaves
    // none.
    EXPECT_EQ(onNew("SELECT count(*) FROM sqlite_master WHERE name GLOB 'FRQDST[0-9]*'"), "0");
    EXPECT_EQ(callback_.progress.back(), "Table DSN");
    // No transaction was left behind on the new file.
    RawDb db(newFile_);
    // BEGIN IMMEDIATE takes the write lock at once and fails if another connection holds it,
    // whereas a plain BEGIN would succeed and prove nothing.
    EXPECT_TRUE(db.exec("BEGIN IMMEDIATE; COMMIT")) << db.error();
}

// A row the new file refuses ends the migration: the table's rows so far are
// rolled back, the tables before it stay.
TEST_F(Migrate, ARefusedRowFailsTheMigration) {
    writeOld(1.9);
    callback_.onProgress = [this](const std::string& text) {
        // The trigger is added over a second connection once JOB is done and before the first DSN
        // row. This works because the progress report comes while the migration holds no write
        // lock on the new file. Row 1 is then accepted and row 2 aborts.
        if (text == "Table DSN") {
            RawDb db(newFile_);
            EXPECT_TRUE(
                db.exec("CREATE TRIGGER refuse BEFORE INSERT ON DSN WHEN NEW.DSN_ID = 2 "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END"))
                << db.error();
        }
        return true;
    };
    EXPECT_FALSE(migrate());
    EXPECT_FALSE(outcome_.cancelled);
    // The error text is the bare text from RAISE, while the reported message carries the table
    // name in front.
    EXPECT_EQ(error_, KvbString("refused"));
    EXPECT_TRUE(callback_.said("Table DSN: refused"));
    EXPECT_EQ(rowsOf("JOB"), 2);
    // Row 1 had already gone in, so zero rows show the rollback and not merely a refused insert.
    EXPECT_EQ(rowsOf("DSN"), 0);
    EXPECT_EQ(rowsOf("TBL"), 0);
    EXPECT_EQ(onNew("SELECT count(*) FROM sqlite_master WHERE name GLOB 'FRQDST[0-9]*'"), "0");
}

// Whether the prepare or the first insert finds the table gone depends on
// when the connection rereads the schema; either ends the migration.
TEST_F(Migrate, AMissingTargetTableFailsTheMigration) {
    writeOld(1.9);
    callback_.onProgress = [this](const std::string& text) {
        // Dropped at TBL's own report, when the tables before it are already committed.
        if (text == "Table TBL") {
            RawDb db(newFile_);
            EXPECT_TRUE(db.exec("DROP TABLE TBL")) << db.error();
        }
        return true;
    };
    EXPECT_FALSE(migrate());
    // Only the table name is looked for, as the wording depends on which step notices the loss.
    EXPECT_NE(error_.find("TBL"), KvbString::npos) << error_.str();
    // Accepts the message with or without the table prefix, again because either step may report
    // it.
    EXPECT_TRUE(callback_.said(error_.str()) || callback_.said("Table TBL: " + error_.str()))
        << callback_.messages.back();
    EXPECT_EQ(rowsOf("DSN"), 2);
    EXPECT_EQ(rowsOf("FLD"), 0);
}

// An old table that fails half-way is reported and left out whole; the
// migration goes on.
TEST_F(Migrate, AReadErrorSkipsTheTable) {
    writeOld(1.8);
    // A view takes the old table's name, so the reader opens it as usual and fails at row 2: 2 -
    // 9223372036854775807 - 3 is -9223372036854775808, whose absolute value does not fit in 64
    // bits, and SQLite's abs raises an error. Row 1 reads normally. The file is at 1.8 because
    // categories are not read below that version.
    onOld(
        "ALTER TABLE note_cat RENAME TO note_cat_rows;"
        "CREATE VIEW note_cat AS SELECT ncat_id, CASE WHEN ncat_id = 2 THEN abs(ncat_id - "
        "9223372036854775807 - 3) "
        "ELSE ncat_desc END AS ncat_desc FROM note_cat_rows");
    ASSERT_TRUE(migrate()) << error_.str();
    EXPECT_TRUE(callback_.said(msg(1291, "NOTCAT").str()));
    // Only the initial category 0 is left; category 1 was read before the error and is taken back
    // with the rest.
    EXPECT_EQ(onNew("SELECT group_concat(NCAT_ID) FROM NOTCAT"), "0");
    // The report and the frequency tables show that the migration ran on past the skipped table.
    EXPECT_EQ(rowsOf("REPORT"), 1);
    EXPECT_EQ(rowsOf("FRQDST1"), 3);
}

// ---------------------------------------------------------------- frequency tables

// Old table names reach SQL text only as "frqdist" and a field number.
TEST_F(Migrate, CraftedFrequencyTableNamesAreSkipped) {
    writeOld(1.9);
    // Names with a space or a semicolon are quoted to be valid in CREATE TABLE; the quotes are not
    // part of the name, so the list used for the messages leaves them out. The third is all digits
    // but beyond 32 bits.
    const char* crafted[] = {"\"frqdist9 x\"", "frqdistabc", "frqdist99999999999", "frqdist_5",
                             "\"frqdist5; DROP TABLE JOB\""};
    // Each table has the right columns and a row, so the name is the one reason left to skip it.
    for (const char* name : crafted)
        onOld(std::string("CREATE TABLE ") + name + " (fr_value TEXT, fr_count INTEGER);" +
              "INSERT INTO " + name + " VALUES ('x', 1)");
    ASSERT_TRUE(migrate()) << error_.str();
    for (const char* name : {"frqdist9 x", "frqdistabc", "frqdist99999999999", "frqdist_5",
                             "frqdist5; DROP TABLE JOB"}) {
        const std::string text =
            "Frequency table \"" + std::string(name) +
            "\" is skipped: its name is not frqdist followed by a field number.";
        EXPECT_TRUE(callback_.said(text)) << name;
    }
    EXPECT_EQ(rowsOf("FRQDST7"), 3);
    EXPECT_EQ(rowsOf("FRQDST8"), 3);
    EXPECT_EQ(rowsOf("JOB"), 2);
    // The type filter matters, since the index names begin with FRQDST and a digit as well.
    EXPECT_EQ(
        onNew(
            "SELECT count(*) FROM sqlite_master WHERE name GLOB 'FRQDST[0-9]*' AND type = 'table'"),
        "2");

    // Below 1.9 the names are made from the field ids.
    writeOld(1.8);
    // Field ids take the place of the digits in the table names here: '3 x' stays text in SQLite
    // whatever the column's type, and -4 brings a minus sign. The good id 5 in the same statement
    // shows that bad ids do not stop the others.
    onOld("INSERT INTO frqdist VALUES ('3 x', 'v', 1), (-4, 'v', 1), (5, 'v5', 9)");
    fs::remove(newFile_);
    fs::copy_file(templateRepository(), newFile_);
    callback_.messages.clear();
    ASSERT_TRUE(migrate()) << error_.str();
    EXPECT_TRUE(callback_.said(
        "Frequency table \"frqdist3 x\" is skipped: its name is not frqdist followed by a "
        "field number."));
    EXPECT_TRUE(callback_.said(
        "Frequency table \"frqdist-4\" is skipped: its name is not frqdist followed by a "
        "field number."));
    EXPECT_EQ(onNew("SELECT fr_value || fr_count FROM FRQDST5"), "v59");
    // FRQDST1 and FRQDST2 from the written rows and FRQDST5 from the added one.
    EXPECT_EQ(
        onNew(
            "SELECT count(*) FROM sqlite_master WHERE name GLOB 'FRQDST[0-9]*' AND type = 'table'"),
        "3");
}

TEST_F(Migrate, AFrequencyTableThatCannotBeReadFailsTheMigration) {
    struct Case {
        const char* name;
        double version;
        const char* sql;
        int message;
        const char* table;
    };
    // The two cases fail at different points. The first table has no fr_count, so its SELECT
    // cannot be prepared. The second opens and breaks at the row with count 2, by the same
    // overflow in abs as above, after the row with count 1 was read.
    const Case cases[] = {
        {"a table without counts", 1.9, "CREATE TABLE frqdist9 (fr_value TEXT)", 1292, "FRQDST9"},
        {"a row that fails", 1.8,
         "ALTER TABLE frqdist RENAME TO frqdist_rows; CREATE VIEW frqdist AS SELECT fld_id, "
         "fr_value, "
         "CASE WHEN fr_count = 2 THEN abs(fr_count - 9223372036854775807 - 3) ELSE fr_count END AS "
         "fr_count "
         "FROM frqdist_rows",
         1293, "FRQDST1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeOld(c.version);
        onOld(c.sql);
        fs::remove(newFile_);
        fs::copy_file(templateRepository(), newFile_);
        EXPECT_FALSE(migrate());
        // Unlike a dictionary table, which is skipped on a read error, a frequency table ends the
        // migration, so the text is also the final error.
        EXPECT_EQ(error_, msg(c.message, c.table));
        EXPECT_TRUE(callback_.said(error_.str()));
        // The table was made before its copy, which is rolled back whole.
        EXPECT_EQ(rowsOf(c.table), 0);
        // Tables copied before the frequency phase keep their rows.
        EXPECT_EQ(rowsOf("DSN"), 2);
    }
}

TEST_F(Migrate, TheFrequencyPhaseReportsItsStatements) {
    writeOld(1.9);
    ASSERT_TRUE(migrate()) << error_.str();
    // The order is part of the check: the table is created outside the transaction, the insert is
    // prepared before the old table is read, and the indexes follow once the rows are committed.
    const std::vector<std::string> expected = {
        "CREATE TABLE FRQDST7 (fr_value TEXT, fr_count INTEGER, fr_mcval TEXT)",
        "BEGIN TRANSACTION",
        "INSERT INTO FRQDST7 (fr_value, fr_count) VALUES (?,?)",
        "select fr_value, fr_count from frqdist7",
        "COMMIT TRANSACTION",
        "3 rows inserted",
        "CREATE INDEX FRQDST7_fr_value on FRQDST7(fr_value)",
        "CREATE INDEX FRQDST7_fr_count on FRQDST7(fr_count)",
    };
    auto at = std::find(callback_.messages.begin(), callback_.messages.end(), expected[0]);
    ASSERT_NE(at, callback_.messages.end());
    // Must be an ASSERT, since the range built below would otherwise run past the end of the
    // messages.
    ASSERT_GE(callback_.messages.end() - at, static_cast<long>(expected.size()));
    EXPECT_EQ(std::vector<std::string>(at, at + static_cast<long>(expected.size())), expected);
    // Two frequency tables, every old table, the report.
    EXPECT_EQ(outcome_.rowsCopied, 2 * 3 + 2 * oldprofile::kOldTableCount + 1);
}

// ---------------------------------------------------------------- reader selection

TEST(TableReaderSelection, VersionsCompareAsReals) {
    struct Case {
        const char* table;
        double version;
        const char* select;  // null: no reader; "" : the reader makes its rows
    };
    // Most tables appear just below and at a boundary, such as PKFK with no reader at 1.0999 and
    // one at 1.1. Mixed case shows that the names are matched without regard to it.
    const Case cases[] = {
        {"INFO", 2.0, nullptr},
        {"ucurid", 1.0, nullptr},
        {"Folder", 1.9, nullptr},
        {"REPORT", 1.0, ""},
        {"JOB", 1.3999, ""},
        {"JOB", 1.4, "select job_id, 1 as rpt_id, job_date, job_desc from job"},
        {"JOBCFG", 1.3999, "select 1 as job_id, v_key, v_value from key_values"},
        {"JOBCFG", 1.4, "SELECT JOB_ID,JC_KEY,JC_VALUE FROM JOBCFG"},
        {"PKFK", 1.0999, nullptr},
        {"pkfk", 1.1, "select fld_id, pf_fld_id, pf_percent from pkfk"},
        {"EXELOG", 1.1999, nullptr},
        {"NOTCAT", 1.7999, nullptr},
        {"NOTCAT", 1.8, "select ncat_id, ncat_desc from note_cat"},
        {"REDUN2", 1.9999,
         "select fld_id, r_fld_id, r_left, r_common as r_cmnlft, r_right, 0 as r_cmnrgt from "
         "redun"},
        {"frqdist12", 1.8999, "select fr_value, fr_count from frqdist where fld_id = 12"},
        {"frqdist12", 1.9, "select fr_value, fr_count from frqdist12"},
        {"GCATS", 1.0, "SELECT JOB_ID,JC_KEY,JC_VALUE FROM GCATS"},
    };
    // An empty old file: every SELECT is built and reported, then fails to
    // prepare.
    const fs::path file = testRoot() / "migrate_selection.db";
    fs::remove(file);
    auto db = createSqliteDatabase(KvbString(file.string()), 0);
    ASSERT_NE(db, nullptr);
    auto insert = db->prepare("SELECT 1");
    // Used by the readers without a fixed SELECT: for GCATS the text is built from these three
    // names and the table name. The lower-case statements above do not depend on them.
    const std::vector<KvbString> columns{KvbString("JOB_ID"), KvbString("JC_KEY"),
                                         KvbString("JC_VALUE")};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.version));
        // The frequency reader is chosen by the new name, and reads the old.
        const std::string name = c.table;
        // rfind with position 0 tests for a prefix. frqdist12 keeps its digits from position 7 on
        // and becomes FRQDST12 for choosing the reader, while open gets the old name.
        const std::string chosenBy =
            name.rfind("frqdist", 0) == 0 ? "FRQDST" + name.substr(7) : name;
        TableReadHold reader = createTableReader(KvbString(chosenBy), c.version);
        if (c.select == nullptr) {
            EXPECT_EQ(reader, nullptr);
            continue;
        }
        ASSERT_NE(reader, nullptr);
        RecordingCallback callback;
        const bool opened =
            reader->open(c.version, db.get(), insert.get(), columns, KvbString(c.table), &callback);
        EXPECT_EQ(reader->selectText(), KvbString(c.select));
        // Opening succeeds only for the readers that make their own rows; any SELECT names a table
        // the empty file lacks.
        EXPECT_EQ(opened, *c.select == '\0');
    }
    db.reset();
    fs::remove(file);
}

}  // namespace
