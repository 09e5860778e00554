// Creating and upgrading the dictionary's tables through the connectivity
// backend, on native SQLite through the layer and on PostgreSQL.
#include "tables_support.h"

namespace tabtest {
namespace {

using dacbtest::rows;
using rdatest::RecordingCallback;

// Each test builds or upgrades tables through one RDA_DAC and reads the result back through the
// same backend. expectDictionary then compares the catalogue with the dictionary itself, so a
// column or index added to the dictionary is covered without touching the tests. Every test body
// runs once per database named in the instantiation below, and SetUp gives each run a fresh one,
// so tests may reuse the same prefix.
class CreateTables : public TablesBothDb {
protected:
    // Every table of a dictionary, with its columns (sizes on PostgreSQL,
    // where the catalogue keeps them) and its single and compound indexes.
    // ordered: the columns stand in dictionary order (an upgrade appends the
    // columns it adds).
    void expectDictionary(RDA_DAC* rda, bool ncoa, const char* prefix, bool ordered = true) {
        int tables = 0;
        for (const DictTable& table : dictionaryTables(ncoa)) {
            ++tables;
            // Working copies: the lengths may be zeroed and both lists sorted below, while the
            // dictionary's own entry stays as it was.
            std::vector<Column> expected = table.columns;
            std::vector<Column> actual = catalogueColumns(rda, table.key);
            if (!pg())
                for (Column& c : expected) c.length = 0;  // SQLite keeps no lengths
            const auto byName = [](const Column& a, const Column& b) { return a.name < b.name; };
            if (!ordered) {
                // Both sides are sorted, so only the position stops counting; a missing, extra or
                // retyped column still makes the lists differ.
                std::sort(expected.begin(), expected.end(), byName);
                std::sort(actual.begin(), actual.end(), byName);
            }
            EXPECT_EQ(actual, expected) << table.key;

            // One pair per indexed column, not per index, because catalogueIndexes returns one row
            // for each column of an index. With prefix "P_", single index 307 is expected as
            // "p_307", and compound index 1 gives "p_cpd1" once for each of its columns.
            std::vector<std::pair<std::string, std::string>> wanted;
            for (const auto& [number, column] : table.indexes)
                wanted.emplace_back(lower(prefix) + std::to_string(number), column);
            // The compound specs of all tables stand in one list, so those of other tables are
            // passed over. A null column2 means the index has one column only.
            for (int c = 0; c < kCompoundIndexCount; ++c) {
                const CompoundIndexSpec* spec = getCompoundIndex(c);
                if (table.key != spec->tableName) continue;
                const std::string name = lower(prefix) + "cpd" + std::to_string(spec->number);
                wanted.emplace_back(name, lower(spec->column1));
                if (spec->column2 != nullptr) wanted.emplace_back(name, lower(spec->column2));
            }
            std::sort(wanted.begin(), wanted.end());
            // catalogueIndexes wants the physical name, prefix included, whereas catalogueColumns
            // above takes the bare dictionary key. Its result comes back sorted, which is why
            // wanted is sorted before the comparison.
            EXPECT_EQ(catalogueIndexes(rda, rda->getTableName(table.key.c_str(), false, -1)), wanted) << table.key;
        }
        // Without this check an empty dictionary walk would pass with nothing compared.
        EXPECT_GT(tables, 0);
    }
};

TEST_P(CreateTables, MainDictionaryWithEveryColumnAndIndex) {
    RecordingCallback callback;
    RDA_DAC* rda = db_->open("P_", &callback);
    ASSERT_NE(rda, nullptr);
    ASSERT_TRUE(rda->createTables(options(true, true))) << rda->getLastError().str();
    expectDictionary(rda, false, "P_");

    const std::vector<DictTable> tables = dictionaryTables(false);
    EXPECT_EQ(countStartingWith(callback.progress, "Table "), static_cast<int>(tables.size()));
    EXPECT_EQ(countStartingWith(callback.messages, "CREATE TABLE "), static_cast<int>(tables.size()));
    // The database is new, yet one DROP TABLE is expected per table: with dropTables set, the
    // statement is reported whether or not the table was there.
    EXPECT_EQ(countStartingWith(callback.messages, "DROP TABLE "), static_cast<int>(tables.size()));
    EXPECT_EQ(rows(rda, "SELECT V_VALUE FROM P_KEYVAL WHERE V_KEY='MAX_TEXT_LEN'"),
              std::vector<std::string>{std::to_string(rda->getMaxTextLength())});
    // No keys unless asked for: BIGSTR takes several chunks of one reference.
    EXPECT_TRUE(rda->paramExec(KvbString("INSERT INTO P_BIGSTR (BS_REFID, BS_SEQ, BS_DATA) VALUES (1, 1, 'a')"),
                               nullptr, 0));
    // The very same row again: any key on BS_REFID, or on BS_REFID with BS_SEQ, would refuse it.
    EXPECT_TRUE(rda->paramExec(KvbString("INSERT INTO P_BIGSTR (BS_REFID, BS_SEQ, BS_DATA) VALUES (1, 1, 'a')"),
                               nullptr, 0));

    // Again over existing tables: dropped and made anew.
    callback.messages.clear();
    ASSERT_TRUE(rda->createTables(options(true, true))) << rda->getLastError().str();
    // The two rows inserted above serve as the marker: a count of 0 shows the table was replaced
    // and not just kept.
    EXPECT_EQ(rows(rda, "SELECT COUNT(*) FROM P_BIGSTR"), std::vector<std::string>{"0"});
}

TEST_P(CreateTables, NcoaDictionary) {
    RDA_DAC* rda = db_->open("N_");
    ASSERT_NE(rda, nullptr);
    // KEYVAL comes from the main dictionary.
    ASSERT_TRUE(rda->paramExec(KvbString("CREATE TABLE N_KEYVAL (V_KEY VARCHAR(32), V_VALUE VARCHAR(255))"),
                               nullptr, 0));
    // The third argument selects the NCOA dictionary and has to agree with the true passed to
    // expectDictionary, or the wrong set of tables would be compared.
    ASSERT_TRUE(rda->createTables(options(false, true, true))) << rda->getLastError().str();
    expectDictionary(rda, true, "N_");
}

TEST_P(CreateTables, DeclaredKeysKeepBigStringsWhole) {
    // A column array is read in runs: one null record closes a table and a second one straight
    // after it closes the array, hence the pair at the end. Only BS_REFID of BIGSTR carries
    // PrimaryKey here, unlike in the main dictionary, and the inserts below rely on that
    // difference.
    static const ColumnSpec bigstr[] = {
        {"BIGSTR", "BS_REFID", 2, 0, Indexed | PrimaryKey, 0, 2, 177, ""},
        {"BIGSTR", "BS_SEQ", 2, 0, 0, 0, 2, 0, ""},
        {"BIGSTR", "BS_DATA", 4, 0, UnlimitedText, 0, 2, 0, ""},
        {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
        {"KEYVAL", "V_KEY", 4, 32, PrimaryKey, 0, 3, 0, ""},
        {"KEYVAL", "V_VALUE", 4, 255, 0, 0, 3, 0, ""},
        {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
        {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
    };
    RDA_DAC* rda = db_->open("K_");
    ASSERT_NE(rda, nullptr);
    TableCreateOptions o = options(false, true);
    o.columns = bigstr;
    o.declarePrimaryKeys = true;
    ASSERT_TRUE(rda->createTables(o)) << rda->getLastError().str();
    // A caller's array gets exactly its own keys: BS_REFID alone.
    EXPECT_TRUE(rda->paramExec(KvbString("INSERT INTO K_BIGSTR (BS_REFID, BS_SEQ) VALUES (1, 1)"), nullptr, 0));
    // A new BS_SEQ does not help: the key is BS_REFID alone, so the second row with reference 1 is
    // a duplicate.
    EXPECT_FALSE(rda->paramExec(KvbString("INSERT INTO K_BIGSTR (BS_REFID, BS_SEQ) VALUES (1, 2)"), nullptr, 0));
    // The main dictionary's BIGSTR is keyed on both columns.
    RDA_DAC* main = db_->open("M_");
    // Another prefix keeps these tables apart from the K_ ones in the same database.
    ASSERT_NE(main, nullptr);
    TableCreateOptions mo = options(false, true);
    mo.declarePrimaryKeys = true;
    ASSERT_TRUE(main->createTables(mo)) << main->getLastError().str();
    EXPECT_TRUE(main->paramExec(KvbString("INSERT INTO M_BIGSTR (BS_REFID, BS_SEQ) VALUES (1, 1)"), nullptr, 0));
    // The pair (1, 2) differs from (1, 1) only in BS_SEQ, so accepting it shows that BS_SEQ is
    // part of the key. Refusing its repeat below shows that a key was declared at all.
    EXPECT_TRUE(main->paramExec(KvbString("INSERT INTO M_BIGSTR (BS_REFID, BS_SEQ) VALUES (1, 2)"), nullptr, 0));
    EXPECT_FALSE(main->paramExec(KvbString("INSERT INTO M_BIGSTR (BS_REFID, BS_SEQ) VALUES (1, 2)"), nullptr, 0));
}

TEST_P(CreateTables, DropOnlyCreateOnlyAndCancel) {
    RecordingCallback callback;
    RDA_DAC* rda = db_->open("P_", &callback);
    ASSERT_NE(rda, nullptr);
    ASSERT_TRUE(rda->createTables(options(false, true)));
    const int tables = static_cast<int>(dictionaryTables(false).size());
    EXPECT_EQ(countStartingWith(callback.messages, "DROP "), 0) << "create-only drops nothing";

    callback.messages.clear();
    ASSERT_TRUE(rda->createTables(options(true, false)));
    EXPECT_EQ(countStartingWith(callback.messages, "CREATE "), 0);
    // This run finds real tables, made by the create-only run before it, and the catalogue check
    // below confirms they are gone.
    EXPECT_EQ(countStartingWith(callback.messages, "DROP TABLE "), tables);
    EXPECT_EQ(countStartingWith(callback.messages, "DELETE FROM "), 0) << "no KEYVAL row";
    for (const DictTable& table : dictionaryTables(false))
        EXPECT_TRUE(catalogueColumns(rda, table.key).empty()) << table.key << " left behind";

    // A cancel at the third table: two tables made, false, no message.
    callback.cancelAt = 3;
    // Emptied so that the size of 3 below counts this run alone, without the reports of the two
    // runs before.
    callback.progress.clear();
    EXPECT_FALSE(rda->createTables(options(false, true)));
    EXPECT_EQ(callback.progress.size(), 3u);
    const std::vector<DictTable> all = dictionaryTables(false);
    // The list counts from 0: all[1] is the second table, already made, and all[2] is the one
    // whose progress report was answered with the cancel, so it must not exist.
    EXPECT_FALSE(catalogueColumns(rda, all[1].key).empty());
    EXPECT_TRUE(catalogueColumns(rda, all[2].key).empty());
}

TEST_P(CreateTables, ScriptModeSendsTheSameStatementsAndTouchesNothing) {
    RecordingCallback live;
    RDA_DAC* rda = db_->open("S_", &live);
    ASSERT_NE(rda, nullptr);
    dacbtest::ScriptSink sink;
    // From here the DDL goes to the sink instead of the database, while the live callback goes on
    // recording what is reported. That gives two recordings of one run to compare with a real run
    // later.
    rda->setDDLCallback(&sink);
    ASSERT_TRUE(rda->createTables(options(false, true)));
    EXPECT_FALSE(rda->updateTables(options(false, false))) << "no upgrade in script mode";
    // Ends script mode; the createTables call further down has to reach the database.
    rda->setDDLCallback(nullptr);
    // A copy, because the same recorder is cleared and used again for the live run.
    const std::vector<std::string> scripted = live.messages;
    EXPECT_EQ(countStartingWith(sink.lines, "CREATE TABLE "), static_cast<int>(dictionaryTables(false).size()));
    EXPECT_TRUE(catalogueColumns(rda, "FLD").empty()) << "the database is untouched";

    live.messages.clear();
    ASSERT_TRUE(rda->createTables(options(false, true))) << rda->getLastError().str();
    // What ran is what the script got, statement for statement (the KEYVAL
    // row is written to the script without being reported).
    std::vector<std::string> ddl;
    for (const std::string& line : sink.lines)
        if (line.rfind("CREATE ", 0) == 0) ddl.push_back(line);
    // Live, every table is named in the repository's resolved schema; a
    // script keeps the names as the prefix gives them, to run elsewhere.
    const std::string schema = pg() ? "public." : "main.";
    std::vector<std::string> ran;
    // Taken by value, as the schema is cut out of the line and the recording should stay whole.
    for (std::string line : live.messages) {
        if (line.rfind("CREATE ", 0) != 0) continue;
        // Removes every occurrence, not just the first: "CREATE TABLE main.S_FLD" becomes "CREATE
        // TABLE S_FLD", which is how the script names it.
        for (std::size_t at; !schema.empty() && (at = line.find(schema)) != std::string::npos;)
            line.erase(at, schema.size());
        ran.push_back(line);
    }
    EXPECT_EQ(ddl, ran);
    // scripted is compared unfiltered, so anything but CREATE statements reported in script mode
    // would fail here too.
    EXPECT_EQ(scripted, ran) << "script mode reports the same statements";
}

TEST_P(CreateTables, UpgradeBringsBackTablesColumnsAndIndexes) {
    RDA_DAC* rda = db_->open("P_");
    ASSERT_NE(rda, nullptr);
    ASSERT_TRUE(rda->createTables(options(false, true)));
    auto exec = [&](const char* sql) { EXPECT_TRUE(rda->paramExec(KvbString(sql), nullptr, 0)) << sql; };
    // The damage is chosen to be countable: one missing table gives one CREATE TABLE in the
    // upgrade, and two missing columns give two ALTER TABLE statements.
    exec("DROP TABLE P_UCURID");
    exec("DROP INDEX P_307");  // SQLite drops no column that carries an index
    // PostgreSQL reads the columns back in lower case: the compound index
    // must still find them.
    exec("DROP INDEX P_CPD1");
    exec("ALTER TABLE P_FLD DROP COLUMN DOM_ID");
    // MET_5 comes from the middle of the run met_0 to met_23, which dictionaryTables expands from
    // a single record. The upgrade therefore has to notice one missing column inside such a group.
    exec("ALTER TABLE P_FLD DROP COLUMN MET_5");
    exec("DELETE FROM P_KEYVAL");

    RecordingCallback callback;
    // A second object on the same prefix, with its own recorder, so only the upgrade's statements
    // are counted.
    RDA_DAC* upgrader = db_->open("P_", &callback);
    ASSERT_NE(upgrader, nullptr);
    ASSERT_TRUE(upgrader->updateTables(options(false, false))) << upgrader->getLastError().str();
    // Order is not compared, since DOM_ID and MET_5 return at the end of P_FLD.
    expectDictionary(upgrader, false, "P_", false);
    EXPECT_EQ(countStartingWith(callback.messages, "CREATE TABLE "), 1);
    EXPECT_EQ(countStartingWith(callback.messages, "ALTER TABLE "), 2);
    EXPECT_EQ(countStartingWith(callback.progress, "Checking table "), static_cast<int>(dictionaryTables(false).size()));
    EXPECT_EQ(rows(upgrader, "SELECT V_VALUE FROM P_KEYVAL WHERE V_KEY='MAX_TEXT_LEN'").size(), 1u);

    callback.messages.clear();
    // The second upgrade starts from a complete dictionary and must find nothing to do; a column
    // or index it failed to recognise would show up as a repeated statement.
    ASSERT_TRUE(upgrader->updateTables(options(false, false))) << upgrader->getLastError().str();
    EXPECT_EQ(countStartingWith(callback.messages, "CREATE TABLE "), 0);
    EXPECT_EQ(countStartingWith(callback.messages, "ALTER "), 0);
    // The compound indexes are found by their columns: none is made again.
    EXPECT_EQ(countStartingWith(callback.messages, "CREATE INDEX "), 0);
}

INSTANTIATE_TEST_SUITE_P(Dbs, CreateTables, ::testing::Values(Db::NativeSqlite, Db::PostgreSQL), dacbtest::dbName);

// A SQLite file serves both backends.
class SharedFile : public ::testing::Test {
protected:
    void SetUp() override { config_.set("BASE/QUELDARO", "true"); }
    rdatest::ConfigScope config_;
    rdatest::ScratchDir dir_;
};

TEST_F(SharedFile, MadeThroughTheLayerReadsBackThroughTheFileBackend) {
    const std::string file = dir_.file("repo.db");
    std::string why;
    RDA_DAC* dac = dacbtest::openDac(dacbtest::sqliteConnection(file), KvbString(""), &why);
    ASSERT_NE(dac, nullptr) << why;
    ASSERT_TRUE(dac->createTables(options(false, true))) << dac->getLastError().str();
    // Released before the file backend opens the same file, so the check reads what was stored and
    // not what this object holds.
    dac->release();

    KvbString error;
    ReposDataAccess* direct = createReposDataAccess(BACKEND_SQLITE_OPEN, KvbString(file), KvbString(""), nullptr, &error);
    ASSERT_NE(direct, nullptr) << error.str();
    for (const DictTable& table : dictionaryTables(false)) {
        std::vector<ColumnInfo> infos;
        // An ASSERT, because the loop below uses positions in infos to index table.columns; with
        // unequal counts it could read past the end.
        ASSERT_EQ(direct->getTableColumns(KvbString(table.key), &infos), static_cast<int>(table.columns.size()))
            << table.key;
        for (std::size_t i = 0; i < infos.size(); ++i)
            EXPECT_EQ(infos[i].type, table.columns[i].type) << table.key << "." << infos[i].name;
    }
    direct->release();
}

TEST_F(SharedFile, MadeByTheFileBackendUpgradesThroughTheLayerWithoutChanges) {
    const std::string file = dir_.file("repo.db");
    KvbString error;
    ReposDataAccess* direct =
        createReposDataAccess(BACKEND_SQLITE_CREATE, KvbString(file), KvbString(""), nullptr, &error);
    ASSERT_NE(direct, nullptr) << error.str();
    ASSERT_TRUE(direct->createTables(options(false, true))) << direct->getLastError().str();
    direct->release();

    RecordingCallback callback;
    std::string why;
    RDA_DAC* dac = dacbtest::openDac(dacbtest::sqliteConnection(file, false), KvbString(""), &why, &callback);
    ASSERT_NE(dac, nullptr) << why;
    // The layer meets tables it did not make and must accept them as they are, so the counts below
    // are all 0.
    ASSERT_TRUE(dac->updateTables(options(false, false))) << dac->getLastError().str();
    EXPECT_EQ(countStartingWith(callback.messages, "CREATE TABLE "), 0);
    EXPECT_EQ(countStartingWith(callback.messages, "ALTER "), 0);
    // The layer finds the file's compound indexes by their columns, whatever
    // their name, and adds no copy of them.
    EXPECT_EQ(countStartingWith(callback.messages, "CREATE INDEX "), 0);
    // The file's indexes are called "idx" plus the number and "idx_cpd1", not prefix plus number
    // as expectDictionary expects of the layer. A match by name would miss them and add second
    // copies. The compound index covers ex_id and ru_id, hence two pairs.
    std::vector<std::pair<std::string, std::string>> wanted{{"idx_cpd1", "ex_id"}, {"idx_cpd1", "ru_id"}};
    for (const DictTable& table : dictionaryTables(false))
        if (table.key == "TRIG")
            for (const auto& [number, column] : table.indexes) wanted.emplace_back("idx" + std::to_string(number), column);
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(catalogueIndexes(dac, KvbString("TRIG")), wanted);
    callback.messages.clear();
    ASSERT_TRUE(dac->updateTables(options(false, false))) << dac->getLastError().str();
    EXPECT_EQ(catalogueIndexes(dac, KvbString("TRIG")), wanted) << "added once";
    dac->release();
}

}  // namespace
}  // namespace tabtest
