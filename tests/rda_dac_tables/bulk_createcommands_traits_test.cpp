// Bulk load, schema prefixes and the table-creation specification on
// PostgreSQL, and the DBMS traits no driver here has, through the doubles.
#include <fstream>

#include "dac/dac_testdoubles.h"
#include "tables_support.h"

namespace tabtest {
namespace {

using dacbtest::rows;
using Indexes = std::vector<std::pair<std::string, std::string>>;

// Passes 0 as the third argument, so a text column made here carries no length of its own; the
// DBMS type 14 test below gets VARCHAR(255) for one.
ColumnInfo info(const char* name, int type, bool primaryIndex = false) {
    return reposColumn(name, type, 0, primaryIndex);
}

// ---------------------------------------------------------------- bulk load

// PostgreSQL reports the bulk-load mode itself; native SQLite goes through
// the trait double, which reports it over a real file.
class BulkLoad : public TablesBothDb {
protected:
    // The override has to be in place before db_->open, so that the backend starts on a connection
    // that already reports bulk-load mode. On PostgreSQL traits_ stays null and the real driver
    // answers.
    void SetUp() override {
        TablesBothDb::SetUp();
        if (!pg()) {
            DacTraitConfig config;
            config.connectionMode = DAC_MODE_BULK_LOAD;
            traits_ = std::make_unique<DacTraitOverrideScope>(config);
        }
        rda_ = db_->open("P_");
        ASSERT_NE(rda_, nullptr);
        // Raw SQL is not prefixed by paramExec, so P_ is spelled out. NOT NULL on A is what the
        // tests below use to make the database refuse a row.
        ASSERT_TRUE(rda_->paramExec(KvbString("CREATE TABLE P_BL (A INTEGER NOT NULL, B VARCHAR(20))"), nullptr, 0));
        // Same order as the values in add(): type 2 for the INTEGER column, type 4 for the text
        // column.
        columns_ = {info("A", 2), info("B", 4)};
    }
    // db_ goes first because it releases the open backends, which must happen while the trait
    // override is still active.
    void TearDown() override {
        db_.reset();
        traits_.reset();
    }
    // Sends one value for each entry of columns_, in the same order; the count of 2 has to follow
    // any change to that list.
    bool add(int a, const char* b) {
        KvbDatavar va(a), vb(b);
        return rda_->addBulkLoadRow(2, &va, &vb);
    }

    std::unique_ptr<DacTraitOverrideScope> traits_;
    RDA_DAC* rda_ = nullptr;
    std::vector<ColumnInfo> columns_;
};

// With a batch size of 2, rows 1 and 2 fill a batch and row 3 is left over, so the result is
// complete only if endBulkLoad writes the remainder.
TEST_P(BulkLoad, RowsArriveAtTheEndAndErrorsCloseTheLoader) {
    EXPECT_TRUE(rda_->isBulkLoadAvailable());
    ASSERT_TRUE(rda_->beginBulkLoad(2, KvbString("P_BL"), &columns_)) << rda_->getLastError().str();
    EXPECT_TRUE(add(1, "one"));
    EXPECT_TRUE(add(2, "two"));
    EXPECT_TRUE(add(3, "three"));
    {
        // A count mismatch is logged and keeps the loader.
        KvlogCaptureScope capture;
        // One value against two columns: refused before it can become a row, so the final query
        // still finds exactly the three good rows.
        KvbDatavar only(4);
        EXPECT_FALSE(rda_->addBulkLoadRow(1, &only));
        EXPECT_TRUE(capture.sink().records(rdatest::kRdaLogger, KVLOG_ERROR).back().text.starts_with("[1161] "));
    }
    // Succeeding here also proves that the mismatch above left the loader open.
    ASSERT_TRUE(rda_->endBulkLoad(true)) << rda_->getLastError().str();
    EXPECT_EQ(rows(rda_, "SELECT A, B FROM P_BL ORDER BY A"), (std::vector<std::string>{"1|one", "2|two", "3|three"}));

    // A row the database refuses (batch of one: it is written at once)
    // closes the loader; the next row finds none.
    ASSERT_TRUE(rda_->beginBulkLoad(1, KvbString("P_BL"), &columns_));
    // A typed null for column A, which the NOT NULL of P_BL turns into a database error rather
    // than a count mismatch.
    KvbDatavar nullA(KVB_INT), b("x");
    EXPECT_FALSE(rda_->addBulkLoadRow(2, &nullA, &b));
    KvlogCaptureScope capture;
    EXPECT_FALSE(add(5, "five"));
    EXPECT_TRUE(capture.sink().records(rdatest::kRdaLogger, KVLOG_ERROR).back().text.starts_with("[1734] "));
    // Ending a load that has already been closed by an error is itself a failure, reported with
    // the same number as adding a row to it.
    EXPECT_FALSE(rda_->endBulkLoad(true));
    EXPECT_TRUE(capture.sink().records(rdatest::kRdaLogger, KVLOG_ERROR).back().text.starts_with("[1734] "));

    // An empty column list is refused.
    std::vector<ColumnInfo> none;
    EXPECT_FALSE(rda_->beginBulkLoad(1, KvbString("P_BL"), &none));
    EXPECT_TRUE(capture.sink().records(rdatest::kRdaLogger, KVLOG_ERROR).back().text.starts_with("[1161] "));
    // A null list is refused like an empty one; only the return value is checked here.
    EXPECT_FALSE(rda_->beginBulkLoad(1, KvbString("P_BL"), nullptr));
}

TEST_P(BulkLoad, EndWithoutCommitKeepsOnlyWrittenBatches) {
    ASSERT_TRUE(rda_->beginBulkLoad(2, KvbString("P_BL"), &columns_));
    EXPECT_TRUE(add(1, "a"));
    EXPECT_TRUE(add(2, "b"));  // a full batch: written now
    EXPECT_TRUE(add(3, "c"));  // pending: dropped without commit
    // False gives up the pending row but does not undo the batch already written, and dropping it
    // does not count as a failure.
    EXPECT_TRUE(rda_->endBulkLoad(false));
    EXPECT_EQ(rows(rda_, "SELECT A FROM P_BL ORDER BY A"), (std::vector<std::string>{"1", "2"}));
}

TEST_P(BulkLoad, AFailedCommitGivesTheLoadersText) {
    // Two rows never fill a batch of 10, so the database sees neither of them until
    // endBulkLoad(true), and the null is accepted at first.
    ASSERT_TRUE(rda_->beginBulkLoad(10, KvbString("P_BL"), &columns_));
    EXPECT_TRUE(add(1, "a"));
    KvbDatavar nullA(KVB_INT), b("x");
    EXPECT_TRUE(rda_->addBulkLoadRow(2, &nullA, &b));  // pending until commit
    EXPECT_FALSE(rda_->endBulkLoad(true));
    // The text must still be readable after the failed call, although that call also disposed of
    // the loader.
    EXPECT_FALSE(rda_->getLastError().isEmpty());
    EXPECT_FALSE(rda_->endBulkLoad(true)) << "the loader is gone";
    // The valid row 1 is absent too: the failed batch leaves nothing behind, not even the rows
    // ahead of the bad one.
    EXPECT_TRUE(rows(rda_, "SELECT A FROM P_BL").empty());
}

INSTANTIATE_TEST_SUITE_P(Dbs, BulkLoad, ::testing::Values(Db::NativeSqlite, Db::PostgreSQL), dacbtest::dbName);

// ---------------------------------------------------------------- PostgreSQL only

class OnPostgres : public ::testing::Test {
protected:
    // Opens no backend, because the tests need different prefixes and one must set its
    // configuration first. The ASSERT ends a test early, with the database's own text, if no
    // database could be made.
    void SetUp() override {
        config_.set("BASE/QUELDARO", "true");
        db_ = std::make_unique<dacbtest::DacDatabase>(Db::PostgreSQL);
        std::string why;
        ASSERT_TRUE(db_->ok(&why)) << why;
    }
    // Members are destroyed in reverse order, which would remove dir_ before db_; the reset
    // releases the backends while the folder and the configuration are both still there.
    void TearDown() override { db_.reset(); }

    rdatest::ConfigScope config_;
    std::unique_ptr<dacbtest::DacDatabase> db_;
    rdatest::ScratchDir dir_;
};

TEST_F(OnPostgres, SchemaPrefixedIndexSetsAndBulkLoad) {
    RDA_DAC* plain = db_->open("");
    ASSERT_NE(plain, nullptr);
    // PostgreSQL folds unquoted names to lower case, hence 'sch' and the lower-case index and
    // column names in the catalogue checks below.
    ASSERT_TRUE(plain->paramExec(KvbString("CREATE SCHEMA SCH"), nullptr, 0));
    // Has the same prefixed name as the repository's own BL table but lies in public, so a lookup
    // that ignored the schema could pick it up.
    ASSERT_TRUE(plain->paramExec(KvbString("CREATE TABLE P_BL (A INTEGER)"), nullptr, 0)) << "a namesake elsewhere";

    // The prefix combines a schema and a table prefix: BL becomes SCH.P_BL, while index names get
    // only the P_ part.
    RDA_DAC* rda = db_->open("SCH.P_");
    ASSERT_NE(rda, nullptr);
    // A null record ends each table and a second one in a row ends the list. Only BL.A is flagged
    // Indexed, so the HSM7 and FRQDST12 columns have no index until the calls below make them.
    const ColumnSpec tables[] = {
        {"HSM7", "FIELDIDX", 2, 0, 0, 0, 1, 0, ""},     {"HSM7", "GRPFLD1", 4, 20, 0, 0, 1, 0, ""},
        {"HSM7", "GRPFLD2", 4, 20, 0, 0, 1, 0, ""},     {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
        {"FRQDST12", "fr_value", 4, 255, 0, 0, 1, 0, ""}, {"FRQDST12", "fr_count", 2, 0, 0, 0, 1, 0, ""},
        {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},  {"BL", "A", 2, 0, Indexed, 0, 1, 901, ""},
        {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},  {"KEYVAL", "V_KEY", 4, 32, 0, 0, 3, 0, ""},
        {"KEYVAL", "V_VALUE", 4, 255, 0, 0, 3, 0, ""},  {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
        {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
    };
    TableCreateOptions o = options(false, true);
    o.columns = tables;
    ASSERT_TRUE(rda->createTables(o)) << rda->getLastError().str();
    // HSM7, FRQDST12, BL and KEYVAL make four; the P_BL in public is outside the count.
    EXPECT_EQ(rows(rda, "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = 'sch'"),
              std::vector<std::string>{"4"});
    EXPECT_EQ(catalogueIndexes(rda, KvbString("P_BL")), (Indexes{{"p_901", "a"}}));

    // Table number 7 with two group fields gives three indexes. The group suffix counts from 0
    // while the columns count from 1, so g0 belongs to GRPFLD1 and g1 to GRPFLD2.
    ASSERT_TRUE(rda->createHSMIndexes(7, 2)) << rda->getLastError().str();
    EXPECT_EQ(catalogueIndexes(rda, KvbString("P_HSM7")),
              (Indexes{{"p_hs7f", "fieldidx"}, {"p_hs7g0", "grpfld1"}, {"p_hs7g1", "grpfld2"}}));
    ASSERT_TRUE(rda->createFrequencyIndexes(12)) << rda->getLastError().str();
    EXPECT_EQ(catalogueIndexes(rda, KvbString("P_FRQDST12")), (Indexes{{"p_f12c", "fr_count"}, {"p_f12v", "fr_value"}}));
    // Here the table is named with its prefix but without the schema; the qualified form follows
    // further down.
    EXPECT_TRUE(rda->dropHSMIndexes(KvbString("P_HSM7"), 7));
    EXPECT_TRUE(rda->dropFrequencyIndexes(KvbString("P_FRQDST12"), 12));
    EXPECT_TRUE(catalogueIndexes(rda, KvbString("P_HSM7")).empty());
    EXPECT_TRUE(catalogueIndexes(rda, KvbString("P_FRQDST12")).empty());
    EXPECT_TRUE(rda->dropTableIndexes(KvbString("P_BL")));
    EXPECT_TRUE(catalogueIndexes(rda, KvbString("P_BL")).empty());

    // The drops also take the table under its qualified name, as a caller
    // dropping the whole table names it; another schema's table is refused.
    ASSERT_TRUE(rda->createHSMIndexes(7, 2));
    ASSERT_TRUE(rda->createFrequencyIndexes(12));
    // Puts back the index dropped above, so that the later emptiness check on P_BL means
    // something. The table is given without prefix, the index name in full.
    ASSERT_TRUE(rda->createIndex(KvbString("BL"), KvbString("A"), KvbString("P_901")));
    EXPECT_TRUE(rda->dropHSMIndexes(rda->getTableName("HSM7", true, -1), 7)) << rda->getLastError().str();
    // The last argument of getTableName is the table number appended to the name, 12 giving
    // FRQDST12; the HSM7 call passes -1 because its number is already in the name.
    EXPECT_TRUE(rda->dropFrequencyIndexes(rda->getTableName("FRQDST", true, 12), 12)) << rda->getLastError().str();
    // The schema is in lower case although the prefix was given as SCH, so the comparison must not
    // depend on case.
    EXPECT_TRUE(rda->dropTableIndexes(KvbString("sch.P_BL"))) << rda->getLastError().str();
    for (const char* table : {"P_HSM7", "P_FRQDST12", "P_BL"})
        EXPECT_TRUE(catalogueIndexes(rda, KvbString(table)).empty()) << table;
    // This table really exists, so the refusal comes from its schema and not from a missing table.
    EXPECT_FALSE(rda->dropTableIndexes(KvbString("public.P_BL")));
    EXPECT_FALSE(rda->dropFrequencyIndexes(KvbString("public.P_FRQDST12"), 12));

    // Rows go to this repository's schema, not to the namesake.
    std::vector<ColumnInfo> columns{info("A", 2)};
    // The name has no schema, so the loader has to supply the repository's own. Left to
    // PostgreSQL's default search path, the row would land in public.P_BL.
    ASSERT_TRUE(rda->beginBulkLoad(10, KvbString("P_BL"), &columns)) << rda->getLastError().str();
    KvbDatavar one(1);
    EXPECT_TRUE(rda->addBulkLoadRow(1, &one));
    ASSERT_TRUE(rda->endBulkLoad(true)) << rda->getLastError().str();
    EXPECT_EQ(rows(rda, "SELECT COUNT(*) FROM SCH.P_BL"), std::vector<std::string>{"1"});
    EXPECT_EQ(rows(rda, "SELECT COUNT(*) FROM public.P_BL"), std::vector<std::string>{"0"});
}

TEST_F(OnPostgres, SpecificationCommandsReplaceTheBackendsDdl) {
    const std::string path = dir_.file("spec.xml");
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the backend reads it. In the commands %t stands for the table, %f for its column list
    // and %i for the index name.
    std::ofstream(path) << "<korvantadocument class=\"KvCreateSpec\" version=\"1.0\"><dbtype name=\"postgres*\">"
                           "<schemaspec name=\"*\">"
                           "<tablespec name=\"P_SPEC*\"><value>CREATE TABLE %t (%f, SPEC_EXTRA INTEGER)</value>"
                           "<indexspec><value>CREATE INDEX SPEC_%i ON %t (%f)</value></indexspec></tablespec>"
                           "<tablespec name=\"P_BAD\"><value>CREATE TABLE WITH NO SENSE</value></tablespec>"
                           "</schemaspec></dbtype></korvantadocument>";
    // Must be set before open so that the backend starts with the specification configured.
    config_.set("REPOS/CREATE_SPEC_PATH", path.c_str());
    rdatest::RecordingCallback callback;
    RDA_DAC* rda = db_->open("P_", &callback);
    ASSERT_NE(rda, nullptr);
    // With the prefix P_, SPECT becomes P_SPECT and matches the pattern P_SPEC*, while BAD becomes
    // P_BAD and matches its entry exactly.
    const ColumnSpec tables[] = {
        {"SPECT", "A_COL", 2, 0, Indexed, 0, 1, 901, ""}, {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
        {"BAD", "B_COL", 2, 0, Indexed, 0, 1, 902, ""},   {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
        {"KEYVAL", "V_KEY", 4, 32, 0, 0, 3, 0, ""},       {"KEYVAL", "V_VALUE", 4, 255, 0, 0, 3, 0, ""},
        {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},    {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
    };
    TableCreateOptions o = options(false, true);
    o.columns = tables;
    ASSERT_TRUE(rda->createTables(o)) << rda->getLastError().str();
    // The specification made SPECT and its index; BAD's command failed and
    // the backend made the table and index itself.
    EXPECT_EQ(catalogueColumns(rda, "SPECT"), (std::vector<Column>{{"a_col", 2, 0}, {"spec_extra", 2, 0}}));
    // The template SPEC_%i filled with P_901 gives SPEC_P_901, folded to lower case; the backend
    // alone would have made p_901.
    EXPECT_EQ(catalogueIndexes(rda, KvbString("P_SPECT")), (Indexes{{"spec_p_901", "a_col"}}));
    // The callback receives the backend's own creation statements as messages, so a count of zero
    // shows that it did not also try to create this table.
    EXPECT_EQ(countStartingWith(callback.messages, "CREATE TABLE P_SPECT"), 0);
    EXPECT_EQ(catalogueColumns(rda, "BAD"), (std::vector<Column>{{"b_col", 2, 0}}));
    EXPECT_EQ(catalogueIndexes(rda, KvbString("P_BAD")), (Indexes{{"p_902", "b_col"}}));

    // createIndex asks the specification with the table name as passed in:
    // through it, true with nothing marked by the backend.
    RDA_DAC* unprefixed = db_->open("");
    ASSERT_NE(unprefixed, nullptr);
    ASSERT_TRUE(unprefixed->paramExec(KvbString("CREATE TABLE P_SPECU (A INTEGER)"), nullptr, 0));
    // With an empty prefix the name passed in is already P_SPECU, which matches P_SPEC*, so
    // IX_MINE is created as SPEC_IX_MINE.
    EXPECT_TRUE(unprefixed->createIndex(KvbString("P_SPECU"), KvbString("A"), KvbString("IX_MINE")));
    EXPECT_EQ(catalogueIndexes(unprefixed, KvbString("P_SPECU")), (Indexes{{"spec_ix_mine", "a"}}));
}

// ---------------------------------------------------------------- DBMS type 14 through the doubles

class Type14 : public ::testing::Test {
protected:
    void SetUp() override { config_.set("BASE/QUELDARO", "true"); }
    // The connection string names no real database, so a DacRecordingScope must already exist when
    // this is called. No DacDatabase owns the result: the test releases it itself.
    RDA_DAC* open(const char* prefix) {
        std::string why;
        RDA_DAC* rda = dacbtest::openDac(KvbString("DSN=recorded;"), KvbString(prefix), &why);
        EXPECT_NE(rda, nullptr) << why;
        return rda;
    }
    rdatest::ConfigScope config_;
};

TEST_F(Type14, TablesGetAPrimaryIndexAndNoKeyIndex) {
    DacRecordingScope recording;
    RDA_DAC* rda = open("P_");
    ASSERT_NE(rda, nullptr);
    // Drops what start-up recorded, so that index 0 is the first statement of createTables.
    recording.clear();
    // KEYED.ID is both Indexed and PrimaryKey: it becomes the primary index and no P_901 is made.
    // LOOSE has no key at all, which forces the generated TDPIFLD column.
    const ColumnSpec tables[] = {
        {"KEYED", "ID", 2, 0, Indexed | PrimaryKey, 0, 1, 901, ""},
        {"KEYED", "NAME", 4, 30, Indexed, 0, 1, 902, ""},
        {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
        {"LOOSE", "V", 3, 0, 0, 0, 1, 0, ""},
        {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
        {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
    };
    TableCreateOptions o = options(false, true);
    o.columns = tables;
    o.declarePrimaryKeys = true;
    ASSERT_TRUE(rda->createTables(o)) << rda->getLastError().str();
    const std::vector<KvbString> statements = recording.statements();
    // Guards the three accesses below; more statements may follow, so the count is not fixed.
    ASSERT_GE(statements.size(), 3u);
    EXPECT_EQ(statements[0], KvbString("CREATE TABLE P_KEYED (ID INTEGER, NAME VARCHAR(30)) PRIMARY INDEX (ID)"));
    EXPECT_EQ(statements[1], KvbString("CREATE INDEX P_902 ON P_KEYED (NAME)"));
    EXPECT_EQ(statements[2],
              KvbString("CREATE TABLE P_LOOSE (V DOUBLE PRECISION, TDPIFLD INTEGER GENERATED BY DEFAULT AS IDENTITY "
                        "(START WITH 1 INCREMENT BY 1 MAXVALUE 2147483647 NO CYCLE)) PRIMARY INDEX (TDPIFLD)"));
    rda->release();
}

TEST_F(Type14, SingleTablesCommitAndBeginAgainInsideATransaction) {
    DacRecordingScope recording;
    RDA_DAC* rda = open("P_");
    ASSERT_NE(rda, nullptr);
    recording.clear();
    ASSERT_TRUE(rda->beginTransaction(false, nullptr));
    ASSERT_TRUE(rda->createTable(KvbString("T"), {info("K", 4, true), info("N", 2)})) << rda->getLastError().str();
    ASSERT_TRUE(rda->endTransaction(true));
    // calls() also holds the transaction marks. The first commit and begin follow the CREATE TABLE
    // at once; the last commit is endTransaction's, closing the newly begun and still empty
    // transaction.
    EXPECT_EQ(recording.calls(), (std::vector<KvbString>{
                                     KvbString("<begin>"),
                                     KvbString("CREATE TABLE P_T (K VARCHAR(255) CASESPECIFIC, N INTEGER) "
                                               "PRIMARY INDEX (K)"),
                                     KvbString("<commit>"), KvbString("<begin>"), KvbString("<commit>")}));
    // Outside a transaction nothing is committed; no flagged column names none.
    recording.clear();
    ASSERT_TRUE(rda->createTable(KvbString("U"), {info("N", 2)}));
    EXPECT_EQ(recording.calls(), (std::vector<KvbString>{KvbString("CREATE TABLE P_U (N INTEGER) PRIMARY INDEX ()")}));
    rda->release();
}

// A creation runs inside one transaction; this DBMS takes nothing after a
// DDL statement but the commit.
TEST_F(Type14, TableDdlCommitsAtOnceInsideATransaction) {
    DacRecordingScope recording;
    RDA_DAC* rda = open("P_");
    ASSERT_NE(rda, nullptr);
    const ColumnSpec tables[] = {
        {"KEYED", "ID", 2, 0, PrimaryKey, 0, 1, 0, ""},
        {"KEYED", "NAME", 4, 30, Indexed, 0, 1, 902, ""},
        {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
        {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
    };
    TableCreateOptions o = options(false, true);
    o.columns = tables;
    o.declarePrimaryKeys = true;
    // Cleared before beginTransaction so that its begin mark is the first entry compared.
    recording.clear();
    ASSERT_TRUE(rda->beginTransaction(false, nullptr));
    ASSERT_TRUE(rda->createTables(o)) << rda->getLastError().str();
    ASSERT_TRUE(rda->endTransaction(true));
    // Each DDL statement is followed by a commit and a new begin, so the caller's single
    // transaction becomes three: the table, the index, then the two KEYVAL statements, which share
    // the last one because they are not DDL.
    EXPECT_EQ(recording.calls(),
              (std::vector<KvbString>{KvbString("<begin>"),
                                      KvbString("CREATE TABLE P_KEYED (ID INTEGER, NAME VARCHAR(30)) PRIMARY INDEX (ID)"),
                                      KvbString("<commit>"), KvbString("<begin>"),
                                      KvbString("CREATE INDEX P_902 ON P_KEYED (NAME)"), KvbString("<commit>"),
                                      KvbString("<begin>"), KvbString("DELETE FROM P_KEYVAL WHERE V_KEY='MAX_TEXT_LEN'"),
                                      KvbString("INSERT INTO P_KEYVAL (V_KEY,V_VALUE) VALUES ('MAX_TEXT_LEN','255')"),
                                      KvbString("<commit>")}));
    rda->release();
}

TEST_F(Type14, FrequencyIndexesSkipTheValueAndCommitInsideATransaction) {
    rdatest::ScratchDir dir;
    // The type is imposed on a real SQLite file, so the indexes can be read back from the
    // catalogue while the double counts the commits. It must be in force before openDac.
    DacTraitConfig config;
    config.dbmsType = 14;
    DacTraitOverrideScope traits(config);
    std::string why;
    RDA_DAC* rda = dacbtest::openDac(dacbtest::sqliteConnection(dir.file("t14.db")), KvbString("P_"), &why);
    ASSERT_NE(rda, nullptr) << why;
    ASSERT_TRUE(rda->paramExec(KvbString("CREATE TABLE P_FRQDST12 (fr_value VARCHAR, fr_count INTEGER)"), nullptr, 0));
    ASSERT_TRUE(rda->paramExec(KvbString("CREATE TABLE P_HSM7 (FIELDIDX INTEGER, GRPFLD1 VARCHAR)"), nullptr, 0));
    ASSERT_TRUE(rda->beginTransaction(false, nullptr));
    // Only differences from this value are compared, so commits made during start-up and table
    // creation do not matter.
    const int commitsBefore = traits.commits();
    ASSERT_TRUE(rda->createFrequencyIndexes(12)) << rda->getLastError().str();
    // createIndex commits once, and the frequency set once more after it.
    EXPECT_EQ(traits.commits() - commitsBefore, 2);
    // One group field gives two indexes, on FIELDIDX and GRPFLD1, yet the total rises only from 2
    // to 3.
    ASSERT_TRUE(rda->createHSMIndexes(7, 1)) << rda->getLastError().str();
    EXPECT_EQ(traits.commits() - commitsBefore, 3) << "one commit after the whole set";
    ASSERT_TRUE(rda->endTransaction(true));
    // Only the count column is indexed; on PostgreSQL above the same call also made p_f12v on
    // fr_value.
    EXPECT_EQ(catalogueIndexes(rda, KvbString("P_FRQDST12")), (Indexes{{"p_f12c", "fr_count"}}));
    // Released by hand while the trait override and the scratch folder, both declared earlier,
    // still exist.
    rda->release();
}

}  // namespace
}  // namespace tabtest
