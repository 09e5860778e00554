// Upgrading a database repository on every backend: which road a version
// takes, the refusal of newer repositories, the conversion of older types,
// the data steps, the rollback of a failed road and the NCOA upgrade.
#include <functional>

#include "upgrade_support.h"

namespace upgradetest {
namespace {

std::string document(const std::string& sets) {
    return "<korvantadocument class=\"ReposTableCreateSpec\" version=\"1.0\">\n" + sets +
           "</korvantadocument>\n";
}

std::string growSet(int version) {
    std::string columns = "<column name=\"A\" type=\"int\"/>";
    if (version > 1) columns += "<column name=\"B\" type=\"string\" length=\"12\"/>";
    return "<tableset name=\"grow\" version=\"" + std::to_string(version) +
           "\"><tabledef name=\"GRW\">" + columns + "</tabledef></tableset>";
}

// The records of level 4 and 5: a successful upgrade, which probes what the
// repository has before it changes it, writes none.
std::vector<std::string> warningsAndErrors(KvlogCaptureScope& capture) {
    std::vector<std::string> out;
    for (const KvlogRecord& r : capture.sink().records())
        if (r.level >= KVLOG_WARNING) out.push_back(r.logger + ": " + r.text);
    return out;
}

// Fixtures that only SQLite gives simply, on both of its roads: a view whose
// row fails while it is stepped to, a table without its key, and triggers
// written in SQLite's own dialect.
class UpgradeSqliteTest : public UpgradeTest {};

std::vector<Backend> sqliteBackends() {
    std::vector<Backend> out;
    for (const Backend& b : kBackends)
        if (b.kind != Kind::Postgres) out.push_back(b);
    return out;
}

// ---------------------------------------------------------------- roads

TEST_P(UpgradeTest, AnUpToDateRepositoryIsLeftAsItIs) {
    const auto before = infoRows();
    RepoPtr repo(open());
    ASSERT_NE(repo, nullptr);
    ConfigScope levels;
    levels.set("LOG/LEVEL", KvbString("2"));
    kvlogReloadLevels();
    KvlogCaptureScope capture;
    // Nothing to do answers false with 1314, twice, and is no failure: no
    // warning or error record, a level-1 line each time.
    levels.set("LOG/LEVEL", KvbString("1"));
    kvlogReloadLevels();
    for (int round = 1; round <= 2; ++round) {
        EXPECT_FALSE(repo->upgrade()) << "round " << round;
        EXPECT_EQ(repo->getErrorMessage(), msg(1314)) << "round " << round;
        EXPECT_EQ(warningsAndErrors(capture), std::vector<std::string>{}) << "round " << round;
    }
    int saidUpToDate = 0;
    for (const KvlogRecord& r : capture.sink().records())
        if (r.level == KVLOG_TRACE && r.text.find("Repository upgrade not necessary") != std::string::npos)
            ++saidUpToDate;
    EXPECT_EQ(saidUpToDate, 2);
    repo.reset();
    EXPECT_EQ(infoRows(), before);
}

// The level-1 texts of the schema road, in their order, and the minor
// version written even though no table set is pending.
TEST_P(UpgradeTest, MinorVersion12TakesTheWholeSchemaRoad) {
    setMinor(12);
    config_.set("LOG/LEVEL/KV.Repos.ReposAdmin.RepositoryImpl", "1");
    config_.set("LOG/LEVEL", "4");
    kvlogReloadLevels();
    KvlogCaptureScope capture;
    RepoPtr repo(open());
    ASSERT_NE(repo, nullptr);
    EXPECT_FALSE(repo->isMinorCurrent());
    ASSERT_TRUE(repo->upgrade()) << repo->getErrorMessage().str();
    EXPECT_TRUE(repo->isMinorCurrent());
    EXPECT_EQ(repo->getMinorVersion(), 13);

    std::vector<std::string> texts;
    for (const KvlogRecord& r : capture.sink().records("KV.Repos.ReposAdmin.RepositoryImpl"))
        if (r.level == KVLOG_TRACE) texts.push_back(r.text);
    const std::vector<std::string> expected = {
        "Starting repository upgrade.",
        "Minor version upgrade started.",
        "Validating table metadata descriptions",
        "Adding missing database table structure.",
        "Applying data structure changes.",
        "Insert Monitor information",
        "Ensure UCURID entries are valid.",
        "Ensure Identity Definition linkage",
        "Ensure UUIDs on Tasks",
        "Ensure Create/Edit Date(s) on Tasks",
        "Ensure UUID on Unified Repository.",
        "Ensure UUIDs on Rules.",
        "Ensure created user is set on Rules.",
        "Ensure UUIDs on Custom Metrics.",
        "Ensure UUIDs on Data Explorations.",
        "Ensure objects are put into folders.",
        "Ensure monitor dashboard default objects exist.",
        "Updating unified database version information.",
        "Successful finish of repository upgrade.",
    };
    auto at = texts.begin();
    for (const std::string& text : expected) {
        at = std::find(at, texts.end(), text);
        ASSERT_NE(at, texts.end()) << "missing or out of order: " << text;
    }
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "XML defined tables upgrade started."), 0);
    EXPECT_EQ(warningsAndErrors(capture), std::vector<std::string>{});
    repo.reset();
    EXPECT_EQ(one("SELECT I_VERS, I_MVER FROM " + tbl("INFO") + " WHERE I_TYPE='KVREPOSITORY'"),
              "5|13");
}

TEST_P(UpgradeTest, Version4SkipsTheTableSetCountAndBecomesCurrent) {
    exec("UPDATE " + tbl("INFO") + " SET I_VERS = 4 WHERE I_TYPE = 'KVREPOSITORY'");
    config_.set("LOG/LEVEL/KV.Repos.ReposAdmin.RepositoryImpl", "1");
    kvlogReloadLevels();
    KvlogCaptureScope capture;
    RepoPtr repo(open());
    ASSERT_NE(repo, nullptr);
    EXPECT_FALSE(repo->isCurrent());
    ASSERT_TRUE(repo->upgrade()) << repo->getErrorMessage().str();
    EXPECT_TRUE(repo->isCurrent());
    EXPECT_TRUE(repo->isMinorCurrent());
    for (const KvlogRecord& r : capture.sink().records("KV.Repos.ReposAdmin.RepositoryImpl")) {
        EXPECT_NE(r.text, "Minor version upgrade started.");
        EXPECT_NE(r.text, "XML defined tables upgrade started.");
    }
}

TEST_P(UpgradeTest, AHigherTableSetVersionIsAppliedRecordedAndThenUpToDate) {
    RepoPtr repo;
    {
        std::ofstream(sets_ / "grow.xml") << document(growSet(1));
        repo.reset(open());
        ASSERT_NE(repo, nullptr);
        ASSERT_TRUE(repo->upgrade()) << repo->getErrorMessage().str();  // first seen: applied
        repo.reset();
    }
    std::ofstream(sets_ / "grow.xml") << document(growSet(2));
    repo.reset(open());
    ASSERT_NE(repo, nullptr);
    ASSERT_TRUE(repo->upgrade()) << repo->getErrorMessage().str();
    int setVersion = 0;
    repo->getTypeVersion("GROW", &setVersion, nullptr);
    EXPECT_EQ(setVersion, 2);
    EXPECT_FALSE(repo->upgrade()) << "current after one upgrade";
    EXPECT_EQ(repo->getErrorMessage(), msg(1314));
    repo.reset();
    EXPECT_TRUE(hasColumn("GRW", "B"));
    EXPECT_EQ(one("SELECT I_VERS FROM " + tbl("INFO") + " WHERE I_TYPE='GROW'"), "2");
}

TEST_P(UpgradeTest, ANewerRepositoryIsRefusedBeforeAnyChange) {
    exec("UPDATE " + tbl("INFO") + " SET I_VERS = 6 WHERE I_TYPE = 'KVREPOSITORY'");
    exec("DELETE FROM " + tbl("EVENT"));  // an upgrade would rewrite them
    const auto before = infoRows();
    RepoPtr repo(open());
    ASSERT_NE(repo, nullptr);
    EXPECT_FALSE(repo->upgrade());
    const std::string error = repo->getErrorMessage().str();
    EXPECT_NE(error.find("6.13"), std::string::npos) << error;
    EXPECT_NE(error.find("5.13"), std::string::npos) << error;
    repo.reset();
    EXPECT_EQ(infoRows(), before);
    EXPECT_EQ(one("SELECT COUNT(*) FROM " + tbl("EVENT")), "0");
}

TEST_P(UpgradeTest, ALaterMinorVersionGetsItsPendingSetsAndKeepsItsMinor) {
    setMinor(14);
    std::ofstream(sets_ / "grow.xml") << document(growSet(1));
    RepoPtr repo(open());
    ASSERT_NE(repo, nullptr);
    ASSERT_TRUE(repo->upgrade()) << repo->getErrorMessage().str();
    EXPECT_EQ(repo->getMinorVersion(), 14);
    repo.reset();
    EXPECT_TRUE(tableExists("GRW"));
    EXPECT_EQ(one("SELECT I_VERS, I_MVER FROM " + tbl("INFO") + " WHERE I_TYPE='KVREPOSITORY'"),
              "5|14");
}

// INFO that lost its main row but kept the NCOA row reads as unified and
// out of date; the upgrade must leave a main row behind, not report success
// over an UPDATE that matched nothing.
TEST_P(UpgradeTest, AMissingMainVersionRowIsWrittenWhole) {
    exec("DELETE FROM " + tbl("INFO") + " WHERE I_TYPE = 'KVREPOSITORY'");
    RepoPtr repo(open());
    ASSERT_NE(repo, nullptr);
    EXPECT_FALSE(repo->isCurrent());
    ASSERT_TRUE(repo->upgrade()) << repo->getErrorMessage().str();
    EXPECT_TRUE(repo->isCurrent());
    EXPECT_TRUE(repo->isMinorCurrent());
    repo.reset();
    EXPECT_EQ(one("SELECT I_VERS, I_MVER FROM " + tbl("INFO") + " WHERE I_TYPE='KVREPOSITORY'"),
              "5|13");
    EXPECT_EQ(one("SELECT LENGTH(I_UUID) FROM " + tbl("INFO") + " WHERE I_TYPE='KVREPOSITORY'"),
              "36");
    RepoPtr again(open());
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->isCurrent());
}

// How many indexes (by any name) the repository has over the columns of each
// of the dictionary's compound indexes, in the dictionary's order.
std::vector<int> compoundIndexCopies(ReposDataAccess& db) {
    std::vector<int> copies;
    for (int i = 0; i < kCompoundIndexCount; ++i) {
        const CompoundIndexSpec* spec = getCompoundIndex(i);
        std::set<std::string> wanted;
        for (const char* column : {spec->column1, spec->column2})
            if (column != nullptr) wanted.insert(KvbString(column).lower().str());
        const auto indexes = indexColumnsOn(db, spec->tableName);
        copies.push_back(static_cast<int>(
            std::count_if(indexes.begin(), indexes.end(), [&](const auto& index) { return index.second == wanted; })));
    }
    return copies;
}

struct IndexMendCase {
    const char* name;
    int minor;
    // The entries whose tables lose every index, and those that gain a
    // second copy under the direct road's name.
    int dropFrom;
    std::vector<int> copied;
};

// A repository made before the dictionary had its newer indexes, or one that
// an earlier upgrade gave copies of them under another name: on the current
// version the upgrade mends the indexes alone, on an older one the schema
// road does; either way each compound index ends with exactly one index, no
// stored row changes, and the next upgrade finds nothing to do.
TEST_P(UpgradeTest, CompoundIndexesEndOneEachAndNoRowChanges) {
    const IndexMendCase cases[] = {
        {"current, newer indexes dropped", 13, 3, {}},
        {"older, newer indexes dropped", 12, 3, {}},
        {"current, four dropped and three copied", 13, kCompoundIndexCount - 4, {0, 1, 2}},
        {"current, copies only", 13, kCompoundIndexCount, {0, 5, 10}},
    };
    const std::vector<int> oneEach(kCompoundIndexCount, 1);
    for (const IndexMendCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(compoundIndexCopies(db()), oneEach) << "made with a new repository";

        std::vector<int> expectedBefore = oneEach;
        for (int i = c.dropFrom; i < kCompoundIndexCount; ++i) {
            for (const auto& index : indexColumnsOn(db(), getCompoundIndex(i)->tableName))
                exec("DROP INDEX " + index.first);
            expectedBefore[static_cast<std::size_t>(i)] = 0;
        }
        for (const int i : c.copied) {
            const CompoundIndexSpec* spec = getCompoundIndex(i);
            std::string columns = spec->column1;
            if (spec->column2 != nullptr) columns += std::string(", ") + spec->column2;
            // An index's table is named without its schema: the index goes
            // into that schema.
            exec("CREATE INDEX idx_cpd" + std::to_string(spec->number) + " ON " +
                 repostest::bareTableName(tbl(spec->tableName)) + " (" + columns + ")");
            expectedBefore[static_cast<std::size_t>(i)] = 2;
        }
        exec("INSERT INTO " + tbl("FRQDST") + " (FLD_ID, FR_VAL, FR_CNT) VALUES (4, 'a', 2)");
        exec("INSERT INTO " + tbl("IMPDEP") + " (RCS_ID, RCS_USED, DEP_TYPE) VALUES (1, 2, 3)");
        exec("INSERT INTO " + tbl("JFLDME") + " (FLD_ID, MET_NAME, MET_VAL) VALUES (7, 'm', 'v')");
        setMinor(c.minor);
        // The older version's road also runs the data steps, which may raise
        // the counters; the rows of the indexed tables stay on both roads.
        std::vector<std::string> dumps = {"FRQDST", "IMPDEP", "JFLDME", "RULE"};
        if (c.minor == 13) dumps.push_back("UCURID");
        auto snapshot = [&]() {
            std::vector<std::vector<std::string>> out;
            for (const std::string& key : dumps) {
                out.push_back(rows("SELECT * FROM " + tbl(key.c_str())));
                std::sort(out.back().begin(), out.back().end());
            }
            return out;
        };
        const auto before = snapshot();
        ASSERT_EQ(compoundIndexCopies(db()), expectedBefore);
        closeDb();

        RepoPtr repo(open());
        ASSERT_NE(repo, nullptr);
        ASSERT_TRUE(repo->upgrade()) << repo->getErrorMessage().str();
        EXPECT_FALSE(repo->upgrade()) << "current after one upgrade";
        EXPECT_EQ(repo->getErrorMessage(), msg(1314));
        repo.reset();
        EXPECT_EQ(compoundIndexCopies(db()), oneEach);
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(one("SELECT I_VERS, I_MVER FROM " + tbl("INFO") + " WHERE I_TYPE='KVREPOSITORY'"), "5|13");
    }
}

// A database that holds no repository (an unrelated SQLite file, a prefix
// with no INFO table) has nothing to upgrade: the upgrade says so and writes
// not one table into it.
TEST_P(UpgradeTest, NoRepositoryHereIsRefusedAndNothingIsWritten) {
    std::function<std::vector<std::string>()> tables;
    RepoPtr repo;
    RdaPtr other;
    if (isPostgres()) {
        tables = [&] {
            return rows("SELECT table_name FROM information_schema.tables WHERE table_name LIKE 'zz\\_%'");
        };
        ASSERT_TRUE(tables().empty());
        closeDb();
        repo.reset(admin_->openRepository(connection_, KvbString("zz_"), false));
    } else {
        const std::string unrelated = (dir_ / "notes.db").string();
        KvbString error;
        other.reset(createReposDataAccess(BACKEND_CONNECTIVITY,
                                          KvbString("FILE=" + unrelated + ";CREATE=TRUE;KVXTYPE=SQLITE"),
                                          KvbString(""), nullptr, &error));
        ASSERT_NE(other, nullptr) << error.str();
        execOn(*other, "CREATE TABLE notes (id INTEGER, body TEXT)");
        tables = [&] { return rowsOn(*other, "SELECT name FROM sqlite_master ORDER BY name"); };
        ASSERT_EQ(tables(), std::vector<std::string>{"notes"});
        repo.reset(admin_->openFileRepository(KvbString(unrelated), false));
    }
    ASSERT_NE(repo, nullptr) << admin_->getErrorMessage().str();
    KvlogCaptureScope capture;
    EXPECT_FALSE(repo->upgrade());
    // Not "cannot be opened as a current one": it is no repository at all.
    EXPECT_EQ(repo->getErrorMessage().str(),
              msg(1785, msg(1727, isPostgres() ? "the schema \"public\"" : "the database")));
    EXPECT_EQ(warningsAndErrors(capture).size(), 1u);
    repo.reset();
    EXPECT_EQ(tables(), isPostgres() ? std::vector<std::string>{} : std::vector<std::string>{"notes"});
}

// ---------------------------------------------------------------- older types

struct OlderCase {
    const char* name;
    int type;
};

// INFO rewritten to the older type's rows, its old counter tables, its
// missing initial half, and (through the connectivity layer) an old column
// name holding a value.
TEST_P(UpgradeTest, OlderTypesAreConvertedAndNeedASecondUpgrade) {
    const OlderCase cases[] = {{"Profile", REPOSITORY_TYPE_PROFILE},
                               {"Monitor", REPOSITORY_TYPE_MONITOR},
                               {"ProfileMonitor", REPOSITORY_TYPE_PROFILE_MONITOR}};
    for (const OlderCase& c : cases) {
        // A profile file opened directly takes the file road instead.
        if (!GetParam().dac && c.type == REPOSITORY_TYPE_PROFILE) continue;
        SCOPED_TRACE(c.name);
        SetUp();
        if (HasFatalFailure()) return;
        const bool profile = c.type != REPOSITORY_TYPE_MONITOR;
        const bool monitor = c.type != REPOSITORY_TYPE_PROFILE;
        const std::string info = tbl("INFO");
        exec("DELETE FROM " + info);
        // Version 19 on the direct road (1.9 as stored), 5 through the layer:
        // neither inserts the profile rows again.
        if (profile)
            exec("INSERT INTO " + info + " (I_TYPE, I_VERS) VALUES ('PROFILE_RESULTSET', " +
                 (GetParam().dac ? "5" : "1.9") + ")");
        if (monitor) exec("INSERT INTO " + info + " (I_TYPE, I_VERS) VALUES ('MONITOR', 3)");
        const std::string ucurid = tbl("UCURID");
        exec("DELETE FROM " + ucurid);
        if (profile) {
            exec("CREATE TABLE " + tbl("CURID") + " (NI_KEY INTEGER, NI_VAL INTEGER)");
            exec("INSERT INTO " + tbl("CURID") + " VALUES (1, 40)");  // JOB; key 2 missing
            exec("INSERT INTO " + tbl("CURID") + " VALUES (10, 12)");  // NOTCAT
        }
        if (monitor) {
            exec("CREATE TABLE " + tbl("MCURID") + " (NI_KEY INTEGER, NI_VAL INTEGER)");
            exec("INSERT INTO " + tbl("MCURID") + " VALUES (1, 70)");  // RULE
        }
        if (c.type == REPOSITORY_TYPE_PROFILE) {
            exec("DELETE FROM " + tbl("EVENT"));
            exec("DELETE FROM " + tbl("EXPRTP"));
        }
        if (c.type == REPOSITORY_TYPE_MONITOR) {
            exec("DELETE FROM " + tbl("NOTCAT"));
            exec("DELETE FROM " + tbl("FOLDER"));
        }
        // The description of a note category under its old column name;
        // an old profile repository has it for every row.
        const bool renamed = GetParam().dac && profile;
        if (renamed) {
            exec("ALTER TABLE " + tbl("NOTCAT") + " ADD NCAT_DESC " + GetParam().text);
            exec("UPDATE " + tbl("NOTCAT") + " SET NCAT_DESC = NCAT_DSC");
            exec("INSERT INTO " + tbl("NOTCAT") + " (NCAT_ID, NCAT_DESC) VALUES (5, 'old text')");
        }

        KvlogCaptureScope capture;
        RepoPtr repo(open());
        ASSERT_NE(repo, nullptr);
        int type = 0;
        repo->getVersionInfo(nullptr, &type, nullptr, nullptr);
        ASSERT_EQ(type, c.type);
        ASSERT_TRUE(repo->upgrade()) << repo->getErrorMessage().str();
        EXPECT_EQ(warningsAndErrors(capture), std::vector<std::string>{});
        repo->getVersionInfo(nullptr, &type, nullptr, nullptr);
        EXPECT_EQ(type, REPOSITORY_TYPE_UNIFIED);
        EXPECT_TRUE(repo->isCurrent());
        EXPECT_FALSE(repo->isMinorCurrent());
        EXPECT_TRUE(repo->isNCOACurrent());
        repo.reset();

        EXPECT_EQ(rows("SELECT I_TYPE, I_VERS, I_MVER FROM " + info + " ORDER BY I_TYPE"),
                  (std::vector<std::string>{"KVREPOSITORY|5|<null>", "NCOA|1|<null>"}));
        EXPECT_EQ(one("SELECT COUNT(*) FROM " + tbl("EVENT")), "11");
        EXPECT_EQ(one("SELECT COUNT(*) FROM " + tbl("EXPRTP")), "10");
        EXPECT_EQ(one("SELECT NCAT_DSC FROM " + tbl("NOTCAT") + " WHERE NCAT_ID = 0"), "General");
        EXPECT_EQ(one("SELECT FLDR_NAM FROM " + tbl("FOLDER") + " WHERE FLDR_ID = 0"),
                  "Profiling Reports");
        if (renamed) {
            EXPECT_EQ(one("SELECT NCAT_DSC FROM " + tbl("NOTCAT") + " WHERE NCAT_ID = 5"),
                      "old text");
        }
        if (GetParam().dac) {
            if (profile) {
                EXPECT_EQ(one("SELECT MAX(NI_VAL) FROM " + ucurid + " WHERE NI_KEY = 'JOB'"), "40");
                EXPECT_EQ(one("SELECT COUNT(*) FROM " + ucurid + " WHERE NI_KEY = 'DSN'"), "0");
            }
            if (monitor) {
                EXPECT_EQ(one("SELECT MAX(NI_VAL) FROM " + ucurid + " WHERE NI_KEY = 'RULE'"), "70");
            }
            // ensureCounters merged the converted key with the one it wrote
            // for the highest NOTCAT id.
            if (GetParam().reseed && profile) {
                EXPECT_EQ(rows("SELECT NI_VAL FROM " + ucurid + " WHERE NI_KEY = 'NOTCAT'"),
                          (std::vector<std::string>{"12"}));
            }
        } else {
            // The direct road has no old counters to convert.
            EXPECT_EQ(one("SELECT COUNT(*) FROM " + ucurid + " WHERE NI_KEY = 'RULE'"), "0");
        }

        repo.reset(open());
        ASSERT_NE(repo, nullptr);
        ASSERT_TRUE(repo->upgrade()) << repo->getErrorMessage().str();
        EXPECT_EQ(warningsAndErrors(capture), std::vector<std::string>{});
        EXPECT_TRUE(repo->isMinorCurrent());
        EXPECT_FALSE(repo->upgrade()) << "current after one upgrade";
        EXPECT_EQ(repo->getErrorMessage(), msg(1314));
        EXPECT_FALSE(repo->getRepositoryUUID().isEmpty());
        repo.reset();
    }
}

// A row that cannot be fetched from the old counter table.
TEST_P(UpgradeSqliteTest, ACounterThatCannotBeReadFailsTheConversion) {
    const std::string info = tbl("INFO");
    exec("DELETE FROM " + info);
    exec("INSERT INTO " + info + " (I_TYPE, I_VERS) VALUES ('MONITOR', 3)");
    // abs() of the smallest integer overflows when the row is stepped to.
    exec("CREATE VIEW " + tbl("MCURID") +
         " AS SELECT 1 AS NI_KEY, abs(-9223372036854775807 - 1) AS NI_VAL");
    RepositoryImpl* impl = open();
    RepoPtr repo(impl);
    ASSERT_NE(repo, nullptr);
    EXPECT_FALSE(impl->convertCounters(false));
    const std::string error = repo->getErrorMessage().str();
    // Every road steps to the first row when it runs the query, so the query
    // itself fails with SQLite's text.
    EXPECT_EQ(error.rfind("integer overflow", 0), 0u) << error;
    EXPECT_TRUE(callback_.saw(error));
}

// ---------------------------------------------------------------- data steps

TEST_P(UpgradeTest, MissingUUIDsCreatorsDatesAndFoldersAreFilled) {
    setMinor(12);
    exec("UPDATE " + tbl("INFO") + " SET I_UUID = NULL WHERE I_TYPE = 'KVREPOSITORY'");
    for (int id : {101, 102})
        exec("INSERT INTO " + tbl("MJOB") + " (JB_ID, JB_DESC) VALUES (" + std::to_string(id) +
             ", 'task')");
    for (int id : {201, 202})
        exec("INSERT INTO " + tbl("RULE") + " (RU_ID, RU_DESC) VALUES (" + std::to_string(id) +
             ", 'rule')");
    exec("INSERT INTO " + tbl("RULE") + " (RU_ID, RU_DESC, RU_UUID, RU_CRUSR) VALUES (203, 'kept', "
         "'U-203', 'someone')");
    exec("INSERT INTO " + tbl("CUSTM") + " (CM_ID, CM_DESC) VALUES (301, 'metric')");
    exec("INSERT INTO " + tbl("EXSRC") + " (ES_ID, ES_NAME) VALUES (401, 'source')");
    exec("INSERT INTO " + tbl("MPRJ") + " (PRJ_ID, PRJ_NM) VALUES (501, 'project')");

    RepoPtr repo(open());
    ASSERT_NE(repo, nullptr);
    ASSERT_TRUE(repo->upgrade()) << repo->getErrorMessage().str();
    repo.reset();

    const std::string user = systemUser();
    ASSERT_FALSE(user.empty());
    std::set<std::string> uuids;
    for (const std::string& sql :
         {"SELECT JB_CODE FROM " + tbl("MJOB") + " WHERE JB_ID IN (101, 102)",
          "SELECT RU_UUID FROM " + tbl("RULE") + " WHERE RU_ID IN (201, 202)",
          "SELECT CM_UUID FROM " + tbl("CUSTM"), "SELECT ES_UUID FROM " + tbl("EXSRC"),
          "SELECT PRJ_UUID FROM " + tbl("MPRJ"), "SELECT I_UUID FROM " + tbl("INFO") +
          " WHERE I_TYPE = 'KVREPOSITORY'"}) {
        for (const std::string& uuid : rows(sql)) {
            EXPECT_EQ(uuid.size(), 36u) << sql << ": " << uuid;
            uuids.insert(uuid);
        }
    }
    EXPECT_EQ(uuids.size(), 8u) << "every row its own UUID";
    EXPECT_EQ(rows("SELECT RU_CRUSR, RU_UUID FROM " + tbl("RULE") + " ORDER BY RU_ID")[2],
              "someone|U-203");
    EXPECT_EQ(rows("SELECT DISTINCT RU_CRUSR FROM " + tbl("RULE") + " WHERE RU_ID < 203"),
              (std::vector<std::string>{user}));
    EXPECT_EQ(rows("SELECT DISTINCT JB_CRUSR, JB_EDUSR FROM " + tbl("MJOB")),
              (std::vector<std::string>{user + "|" + user}));
    EXPECT_EQ(one("SELECT COUNT(*) FROM " + tbl("MJOB") +
                  " WHERE JB_CRDAT IS NULL OR JB_CRDAT <= 0 OR JB_EDDAT <> JB_CRDAT"),
              "0");

    // Tasks and rules now sit in the shared data folder.
    const auto folders = rows("SELECT DISTINCT FLDR_ID FROM " + tbl("RULE"));
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_NE(folders[0], "<null>");
    EXPECT_EQ(rows("SELECT DISTINCT FLDR_ID FROM " + tbl("MJOB")), folders);
    EXPECT_EQ(one("SELECT FLDR_NAM FROM " + tbl("FOLDER") + " WHERE FLDR_ID = " + folders[0]),
              "Shared Data");
}

// The fill sends its rows in batches on a server: one rule, a full batch,
// one past it and several batches each end with every rule changed exactly
// once; a rule refused in the middle of a later batch leaves no rule filled.
TEST_P(UpgradeTest, UUIDFillsChangeEveryRowOnceAcrossBatches) {
    logRuleFills();
    exec("INSERT INTO " + tbl("RULE") + " (RU_ID, RU_DESC, RU_UUID) VALUES (100000, 'kept', 'U-kept')");
    struct Case {
        int rules;
        int refused;  // the rule refused, 0 for none
    };
    for (const Case c : {Case{1, 0}, Case{100, 0}, Case{101, 0}, Case{250, 0}, Case{250, 150}}) {
        SCOPED_TRACE(std::to_string(c.rules) + " rules, refused " + std::to_string(c.refused));
        exec("DELETE FROM " + tbl("RULE") + " WHERE RU_ID < 100000");
        exec("DELETE FROM FILLLOG");
        std::string values;
        for (int id = 1; id <= c.rules; ++id)
            values += (id > 1 ? "," : "") + std::string("(") + std::to_string(id) +
                      (id == c.refused ? ", 'refuse')" : ", 'rule')");
        exec("INSERT INTO " + tbl("RULE") + " (RU_ID, RU_DESC) VALUES " + values);
        setMinor(12);

        RepoPtr repo(open());
        ASSERT_NE(repo, nullptr);
        const bool upgraded = repo->upgrade();
        const std::string reason = repo->getErrorMessage().str();
        repo.reset();

        const std::string filled =
            one("SELECT COUNT(DISTINCT RU_UUID) FROM " + tbl("RULE") + " WHERE RU_ID < 100000");
        const std::string logged = one("SELECT COUNT(*) || '/' || COUNT(DISTINCT N) FROM FILLLOG");
        EXPECT_EQ(one("SELECT RU_UUID FROM " + tbl("RULE") + " WHERE RU_ID = 100000"), "U-kept");
        if (c.refused != 0) {
            EXPECT_FALSE(upgraded);
            EXPECT_NE(reason.find("refused"), std::string::npos) << reason;
            EXPECT_EQ(filled, "0");
            EXPECT_EQ(logged, "0/0");
            continue;
        }
        ASSERT_TRUE(upgraded) << reason;
        const std::string n = std::to_string(c.rules);
        EXPECT_EQ(filled, n) << "every rule its own UUID";
        EXPECT_EQ(one("SELECT COUNT(*) FROM " + tbl("RULE") + " WHERE RU_ID < 100000 AND LENGTH(RU_UUID) <> 36"),
                  "0");
        EXPECT_EQ(logged, n + "/" + n) << "each rule changed once";
    }
}

TEST_P(UpgradeTest, CountersAreRaisedOrKept) {
    exec("INSERT INTO " + tbl("NOTCAT") + " (NCAT_ID, NCAT_DSC) VALUES (25, 'n')");
    struct Case {
        int before;
        int reseeded;
    };
    for (const Case c : {Case{10, 25}, Case{30, 30}}) {
        exec("DELETE FROM " + tbl("UCURID") + " WHERE NI_KEY = 'NOTCAT'");
        exec("INSERT INTO " + tbl("UCURID") + " (NI_KEY, NI_VAL) VALUES ('NOTCAT', " +
             std::to_string(c.before) + ")");
        RepositoryImpl* impl = open();
        RepoPtr repo(impl);
        ASSERT_NE(repo, nullptr);
        ASSERT_TRUE(impl->ensureCounters());
        repo.reset();
        EXPECT_EQ(rows("SELECT NI_VAL FROM " + tbl("UCURID") + " WHERE NI_KEY = 'NOTCAT'"),
                  (std::vector<std::string>{std::to_string(GetParam().reseed ? c.reseeded
                                                                              : c.before)}))
            << "from " << c.before;
    }
}

TEST_P(UpgradeTest, IdentityDefinitionsGetUniqueIdsAndTheirValuesFollow) {
    setMinor(12);
    oldIdentityDefinitions();
    RepositoryImpl* impl = open();
    RepoPtr repo(impl);
    ASSERT_NE(repo, nullptr);
    ASSERT_TRUE(repo->upgrade()) << repo->getErrorMessage().str();

    const auto defs = rows("SELECT IDENT_ID, ID_UID, LOCALE, GC_ID FROM " + tbl("MIDDEF") +
                           " ORDER BY IDENT_ID");
    ASSERT_EQ(defs.size(), 2u);
    const std::string uidData = one("SELECT ID_UID FROM " + tbl("MIDDEF") + " WHERE IDENT_ID = 7");
    const std::string uidNames = one("SELECT ID_UID FROM " + tbl("MIDDEF") + " WHERE IDENT_ID = 8");
    EXPECT_NE(uidData, uidNames);
    EXPECT_GT(std::stoi(uidData), 0);
    EXPECT_EQ(defs[0], "7|" + uidData + "|ENUSA|<null>");
    // Data sampling (1) matches 1; sample type 2 matches column-name
    // sampling (0); unmatched records keep their old pointer.
    const std::string valuesSql =
        "SELECT IDVALRID, IDENT_ID FROM " + tbl("MDEFVL") + " ORDER BY IDVALRID";
    const auto values = rows(valuesSql);
    EXPECT_EQ(values, (std::vector<std::string>{"1|" + uidData, "2|" + uidNames, "3|8", "4|7"}));
    EXPECT_FALSE(tableExists("tmpZa"));

    ASSERT_TRUE(impl->ensureIdentityDefinitionLinks());
    EXPECT_EQ(rows(valuesSql), values);
    EXPECT_EQ(rows("SELECT IDENT_ID, ID_UID, LOCALE, GC_ID FROM " + tbl("MIDDEF") +
                   " ORDER BY IDENT_ID"),
              defs);
}

TEST_P(UpgradeSqliteTest, ATaskListedTwiceIsDatedOnce) {
    exec("ALTER TABLE MJOB RENAME TO MJOB_KEYED");
    exec("CREATE TABLE MJOB AS SELECT * FROM MJOB_KEYED WHERE 0");
    exec("INSERT INTO MJOB (JB_ID, JB_DESC) VALUES (101, 'twice')");
    exec("INSERT INTO MJOB (JB_ID, JB_DESC) VALUES (101, 'twice')");
    exec("CREATE TABLE UPDLOG (N INTEGER)");
    exec("CREATE TRIGGER log_update AFTER UPDATE ON MJOB BEGIN INSERT INTO UPDLOG VALUES "
         "(NEW.JB_ID); END");
    RepositoryImpl* impl = open();
    RepoPtr repo(impl);
    ASSERT_NE(repo, nullptr);
    ASSERT_TRUE(impl->ensureTaskDates()) << repo->getErrorMessage().str();
    // One UPDATE touching both rows; a second would log two more.
    EXPECT_EQ(one("SELECT COUNT(*) FROM UPDLOG"), "2");
}

TEST_P(UpgradeSqliteTest, AnObjectThatCannotBeFiledStopsTheUpgrade) {
    setMinor(12);
    exec("INSERT INTO RULE (RU_ID, RU_DESC) VALUES (201, 'rule')");
    exec("CREATE TRIGGER refuse_move BEFORE UPDATE OF FLDR_ID ON RULE BEGIN SELECT RAISE(ABORT, "
         "'not movable'); END");
    RepoPtr repo(open());
    ASSERT_NE(repo, nullptr);
    EXPECT_FALSE(repo->upgrade());
    const std::string error = repo->getErrorMessage().str();
    EXPECT_EQ(error.rfind("Error moving Rule to folder=\"", 0), 0u) << error;
    EXPECT_NE(error.find("\":  "), std::string::npos) << error;
    EXPECT_NE(error.find("not movable"), std::string::npos) << error;
    EXPECT_TRUE(callback_.saw(error));
    EXPECT_EQ(repo->getMinorVersion(), 12);
}

// ---------------------------------------------------------------- rollback

TEST_P(UpgradeTest, AFailureMidRoadLeavesTheRepositoryAsItWas) {
    setMinor(12);
    oldIdentityDefinitions();
    exec("DELETE FROM " + tbl("EVENT"));
    refuseInsertsInto("MIDDEF");
    const auto infoBefore = infoRows();
    const std::string definitionsSql =
        "SELECT IDENT_ID, IDENT_NM, SMPTYP FROM " + tbl("MIDDEF") + " ORDER BY IDENT_ID";
    const auto definitionsBefore = rows(definitionsSql);
    const auto columnsBefore = columnsOf("MIDDEF");

    RepoPtr repo(open());
    ASSERT_NE(repo, nullptr);
    EXPECT_FALSE(repo->upgrade());
    EXPECT_NE(repo->getErrorMessage().str().find("refused"), std::string::npos)
        << repo->getErrorMessage().str();
    EXPECT_EQ(repo->getMinorVersion(), 12);
    repo.reset();

    EXPECT_EQ(columnsOf("MIDDEF"), columnsBefore);  // no ID_UID added
    EXPECT_EQ(rows(definitionsSql), definitionsBefore);
    EXPECT_EQ(infoRows(), infoBefore);
    EXPECT_EQ(one("SELECT COUNT(*) FROM " + tbl("EVENT")), "0");  // rewritten, then undone
    EXPECT_FALSE(tableExists("tmpZa"));
}

// Called alone, outside an upgrade, the step holds its own transaction: a
// definition refused on its way back in leaves every definition in place.
TEST_P(UpgradeTest, IdentityLinksThatFailAloneKeepEveryDefinition) {
    oldIdentityDefinitions();
    exec("ALTER TABLE " + tbl("MIDDEF") + " ADD ID_UID INTEGER");  // as the schema step adds it
    refuseInsertsInto("MIDDEF");
    const std::string definitionsSql =
        "SELECT IDENT_ID, IDENT_NM, SMPTYP, ID_UID FROM " + tbl("MIDDEF") + " ORDER BY IDENT_ID";
    const auto before = rows(definitionsSql);
    ASSERT_EQ(before.size(), 2u);

    RepositoryImpl* impl = open();
    RepoPtr repo(impl);
    ASSERT_NE(repo, nullptr);
    EXPECT_FALSE(impl->ensureIdentityDefinitionLinks());
    EXPECT_NE(repo->getErrorMessage().str().find("refused"), std::string::npos)
        << repo->getErrorMessage().str();
    repo.reset();
    EXPECT_EQ(rows(definitionsSql), before);
    EXPECT_FALSE(tableExists("tmpZa"));
}

// ---------------------------------------------------------------- NCOA

std::vector<std::string> ncoaTables() {
    std::vector<std::string> names;
    for (int i = 0; i < kNCOATableColumnCount; ++i) {
        const ColumnSpec* spec = getNCOAColumnSpec(i, false);
        if (spec == nullptr || spec->tableName == nullptr) continue;
        if (names.empty() || names.back() != spec->tableName) names.push_back(spec->tableName);
    }
    return names;
}

TEST_P(UpgradeTest, NCOATablesAreRestoredWithTheirVersionRow) {
    const auto tables = ncoaTables();
    ASSERT_FALSE(tables.empty());
    for (const std::string& t : tables) exec("DROP TABLE " + tbl(t.c_str()));
    exec("DELETE FROM " + tbl("INFO") + " WHERE I_TYPE = 'NCOA'");

    RepoPtr repo(open());
    ASSERT_NE(repo, nullptr);
    EXPECT_FALSE(repo->isNCOACurrent());
    ASSERT_TRUE(repo->upgradeNCOA()) << repo->getErrorMessage().str();
    EXPECT_TRUE(repo->isNCOACurrent());
    // Not necessary now: true, nothing done.
    EXPECT_TRUE(repo->upgradeNCOA());
    repo.reset();
    for (const std::string& t : tables) EXPECT_TRUE(tableExists(t)) << t;
    EXPECT_EQ(one("SELECT I_VERS FROM " + tbl("INFO") + " WHERE I_TYPE = 'NCOA'"), "1");
    EXPECT_EQ(one("SELECT COUNT(*) FROM " + tbl("INFO") + " WHERE I_TYPE = 'NCOA'"), "1");
}

TEST_P(UpgradeTest, NCOAUpgradeRefusesWhatItCannotHold) {
    const std::string firstTable = ncoaTables().front();
    struct Case {
        const char* name;
        std::vector<std::string> setup;
        std::string expected;  // the error text, or a part of it
    };
    const std::string info = tbl("INFO");
    const Case cases[] = {
        {"no KEYVAL", {"DROP TABLE " + tbl("KEYVAL")}, msg(1050)},
        {"older type",
         {"DELETE FROM " + info, "INSERT INTO " + info + " (I_TYPE, I_VERS) VALUES ('MONITOR', 3)",
          "DROP TABLE " + tbl(firstTable.c_str())},
         "upgrade the repository first"},
        {"newer NCOA", {"UPDATE " + info + " SET I_VERS = 2 WHERE I_TYPE = 'NCOA'"}, "version 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (HasFatalFailure()) return;
        for (const std::string& sql : c.setup) exec(sql);
        const auto before = infoRows();
        const bool hadTable = tableExists(firstTable);
        callback_.messages.clear();
        RepoPtr repo(open());
        ASSERT_NE(repo, nullptr);
        EXPECT_FALSE(repo->upgradeNCOA());
        const std::string error = repo->getErrorMessage().str();
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_TRUE(callback_.saw(error));
        repo.reset();
        if (c.expected != msg(1050)) {
            EXPECT_EQ(infoRows(), before);
            EXPECT_EQ(tableExists(firstTable), hadTable);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, UpgradeTest, ::testing::ValuesIn(kBackends), backendName);
INSTANTIATE_TEST_SUITE_P(SqliteBackends, UpgradeSqliteTest, ::testing::ValuesIn(sqliteBackends()),
                         backendName);

}  // namespace
}  // namespace upgradetest
