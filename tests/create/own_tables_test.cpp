// A creation and a delete touch the repository's own tables and nothing
// else: not an application's tables in another schema of the search path,
// not tables that merely bear a repository's names beside it; and a delete
// of any size either finishes or leaves a repository a second delete
// removes.
#include <algorithm>
#include <latch>
#include <thread>

#include "create_support.h"
#include "dac/dac.h"
#include "kvlog/kvlog.h"

namespace createtest {
namespace {

class OwnTables : public CreateTest {
  protected:
    // An application's table with two rows.
    void appTable(const std::string& name) {
        exec("CREATE TABLE " + name + " (id INTEGER, what VARCHAR(20))");
        exec("INSERT INTO " + name + " VALUES (1, 'kept')");
        exec("INSERT INTO " + name + " VALUES (2, 'also kept')");
    }
    std::vector<std::string> appRows(const std::string& name) {
        return rows("SELECT id, what FROM " + name + " ORDER BY id");
    }
    const std::vector<std::string> kAppRows{"1|kept", "2|also kept"};
    // The admin's level-4 notes are written, whatever level an earlier test
    // left; the level is kept after the scope, as create_test.cpp keeps its.
    std::unique_ptr<ConfigScope> hearNotes() {
        auto levels = std::make_unique<ConfigScope>();
        levels->set("LOG/LEVEL/KV.Repos.ReposAdmin.RepositoryAdminImpl", KvbString("4"));
        kvlogReloadLevels();
        return levels;
    }
};

class ServerOwnTables : public OwnTables {};

// The search path names another schema first: the repository is made and
// deleted there, and an application's tables of the same names in public
// stay with their rows.
TEST_P(ServerOwnTables, AnotherSchemaOfTheSearchPathKeepsItsTables) {
    struct Case {
        const char* name;
        const char* prefix;
        std::vector<std::string> tables;  // in public
        bool userSchema;                  // a schema named like the user, on the default path
    } const cases[] = {
        {"a schema named like the user", "", {"rule", "job"}, true},
        {"search_path s2, public", "R_", {"r_curid", "r_redun", "r_rule"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(freshServerDatabase(c.prefix));
        for (const std::string& t : c.tables) appTable("public." + t);
        if (c.userSchema) {
            exec("CREATE SCHEMA " + rows("SELECT current_user")[0]);
        } else {
            exec("CREATE SCHEMA s2");
            admin("DO $$ BEGIN EXECUTE format('ALTER DATABASE %I SET search_path = s2, public', "
                  "current_database()); END $$");
        }
        closeDb();  // the new search path holds from the next connection on

        ASSERT_TRUE(create()) << adminError();
        EXPECT_EQ(rows("SELECT current_schema()")[0], c.userSchema ? rows("SELECT current_user")[0] : "s2");
        for (const std::string& t : c.tables) EXPECT_EQ(appRows("public." + t), kAppRows) << t;
        EXPECT_EQ(repositoryType(), REPOSITORY_TYPE_UNIFIED);

        ASSERT_TRUE(admin_->deleteRepository(connection_, prefix_)) << adminError();
        for (const std::string& t : c.tables) EXPECT_EQ(appRows("public." + t), kAppRows) << t;
        EXPECT_EQ(count("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = current_schema()"), 0);
    }
}

// Two creations of one place on a server at once: one makes the
// repository, the other waits for it and is told a repository is there.
TEST_P(ServerOwnTables, TheLoserOfACreationRaceIsToldARepositoryIsThere) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const KvbString prefix(("race" + std::to_string(round) + "_").c_str());
        std::latch start(2);
        bool made[2] = {false, false};
        std::string why[2];
        auto creator = [&](int who) {
            AdminPtr admin(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
            start.arrive_and_wait();
            made[who] = admin->createRepository(connection_, prefix);
            if (!made[who]) why[who] = admin->getErrorMessage().str();
        };
        std::thread a(creator, 0), b(creator, 1);
        a.join();
        b.join();
        EXPECT_NE(made[0], made[1]) << why[0] << " / " << why[1];
        for (int who : {0, 1}) {
            if (!made[who]) {
                EXPECT_EQ(why[who], msg(1304).str());
            }
        }
    }
}

// Objects of other kinds that take a table's name in a schema (a sequence,
// a view, a materialized view, an index, a type): a creation over them is
// refused naming them, and nothing is written.
TEST_P(ServerOwnTables, AnObjectOfAnyKindNamedLikeATableIsNamed) {
    const std::string p = prefix_.lower().str();
    const struct {
        const char* kind;
        std::string sql;
        std::string name;
    } cases[] = {
        {"sequence", "CREATE SEQUENCE " + p + "rule", p + "rule"},
        {"materialized view", "CREATE MATERIALIZED VIEW " + p + "job AS SELECT 1 AS a", p + "job"},
        {"index", "CREATE TABLE app_t (a INTEGER); CREATE INDEX " + p + "report ON app_t (a)", p + "report"},
        {"type", "CREATE TYPE " + p + "folder AS (a INTEGER)", p + "folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        pg_ = std::make_unique<dactest::DacPgTestDatabase>();
        ASSERT_TRUE(pg_->ok()) << pg_->error();
        connection_ = pg_->connectionString() + KvbString("KVXTYPE=ODBC;");
        closeDb();
        admin(c.sql);
        EXPECT_FALSE(create());
        EXPECT_EQ(adminError(), msg(1773, c.name, prefix_, kPublic).str());
        EXPECT_EQ(count("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = current_schema() "
                        "AND table_name <> 'app_t'"),
                  0);
    }
}

// A repository with more per-id tables than one transaction can hold the
// locks of: the delete takes them in batches and then the rest.
TEST_P(ServerOwnTables, ALargeRepositoryIsDeleted) {
    ASSERT_TRUE(create()) << adminError();
    constexpr int kTables = 3000;
    for (int from = 1; from <= kTables; from += 250) {
        admin("DO $$ BEGIN FOR i IN " + std::to_string(from) + ".." + std::to_string(from + 249) +
              " LOOP EXECUTE format('CREATE TABLE " + prefix_.lower().str() +
              "frqdst%s (fr_value VARCHAR(255), fr_count INTEGER, fr_mcval VARCHAR(255))', i); END LOOP; END $$");
    }
    closeDb();
    ASSERT_TRUE(admin_->deleteRepository(connection_, prefix_)) << adminError();
    EXPECT_EQ(count("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = current_schema()"), 0);
}

// Tables beside a repository that bear names it could give (the older
// layout's counters and redundancy table, per-id tables it never made)
// but not its columns: the delete takes the repository and leaves them with
// their rows, each named at level 4.
TEST_P(OwnTables, LookalikesBesideARepositoryStay) {
    ASSERT_TRUE(create()) << adminError();
    const std::vector<std::string> lookalikes = {"CURID", "REDUN", "FRQDST7", "HSM3", "HCM12"};
    std::vector<std::string> names;
    for (const std::string& key : lookalikes) {
        names.push_back(db().getTableName(key.c_str(), true, -1).str());
        appTable(names.back());
    }
    closeDb();
    const auto levels = hearNotes();
    KvlogCaptureScope capture;
    ASSERT_TRUE(admin_->deleteRepository(connection_, prefix_)) << adminError();
    for (const std::string& name : names) EXPECT_EQ(appRows(name), kAppRows) << name;
    EXPECT_FALSE(tableExists("INFO"));
    EXPECT_FALSE(tableExists("RULE"));
    int notes = 0;
    for (const KvlogRecord& r : capture.sink().records()) {
        EXPECT_LT(r.level, KVLOG_ERROR) << r.text;
        if (r.level == KVLOG_WARNING && r.text.find("left in place") != std::string::npos) ++notes;
    }
    EXPECT_EQ(notes, static_cast<int>(lookalikes.size()));
}

// A delete that stops after its per-id batches (here a table set's delete
// statement fails; a kill there is the same) leaves a repository that is
// still recognised, and a second delete removes it.
TEST_P(OwnTables, ADeleteStoppedHalfWayLeavesARepositoryToDeleteAgain) {
    writeSets("stop.xml", "<tableset name=\"stopset\" version=\"1\">"
                          "<tabledef name=\"STP\"><column name=\"A\" type=\"int\"/></tabledef>"
                          "<post><deleterepos><stmt><sql>INSERT INTO NO_SUCH_TABLE VALUES (1)</sql>"
                          "</stmt></deleterepos></post></tableset>");
    ASSERT_TRUE(create()) << adminError();
    for (int id : {1, 2})
        exec("CREATE TABLE " + db().getTableName("FRQDST", true, id).str() +
             " (FR_VALUE VARCHAR(255), FR_COUNT INTEGER, FR_MCVAL VARCHAR(255))");
    closeDb();
    EXPECT_FALSE(admin_->deleteRepository(connection_, prefix_));
    EXPECT_EQ(repositoryType(), REPOSITORY_TYPE_UNIFIED) << "still a repository";
    EXPECT_FALSE(tableExists("FRQDST1")) << "the batches before the stop are done";
    EXPECT_TRUE(tableExists("RULE"));

    writeFile(sets_ / "stop.xml", document(""));
    ASSERT_TRUE(admin_->deleteRepository(connection_, prefix_)) << adminError();
    EXPECT_FALSE(tableExists("INFO"));
    EXPECT_FALSE(tableExists("RULE"));
}

// A file whose version table has a repository's version row but not a
// repository's columns: the refusal says so, and the file is unchanged.
TEST(OwnFileTables, AVersionTableWithOtherColumnsIsNamedForWhatItIs) {
    const fs::path dir = freshDir();
    ConfigScope config;
    emptyTableSets(config, dir);
    config.clear("REPOS/FORCE_FILE_BASED");
    const std::string file = (dir / "odd.db").string();
    {
        KvbString error;
        RdaPtr other(createReposDataAccess(BACKEND_SQLITE_CREATE, KvbString(file), "", nullptr, &error));
        ASSERT_NE(other, nullptr) << error.str();
        execOn(*other, "CREATE TABLE INFO (I_TYPE VARCHAR(32), I_OTHER INTEGER)");
        execOn(*other, "INSERT INTO INFO VALUES ('KVREPOSITORY', 5)");
    }
    const std::string before = readFile(file);
    AdminPtr admin(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
    EXPECT_FALSE(admin->createFileRepository(KvbString(file)));
    EXPECT_EQ(admin->getErrorMessage().str(), msg(1786, "info").str());
    EXPECT_EQ(readFile(file), before);
}

// ---------------------------------------------------------------- a delete decides first

// A repository with per-id tables of each family, a row in each, beside
// which the tests below set their objects.
class DeleteDecides : public OwnTables {
  protected:
    const std::vector<std::string> kPerId{"FRQDST1", "HSM2", "HCM2"};
    void makeWithPerIdTables() {
        ASSERT_TRUE(create()) << adminError();
        exec("CREATE TABLE " + perId("FRQDST1") + " (FR_VALUE VARCHAR(255), FR_COUNT INTEGER, FR_MCVAL VARCHAR(255))");
        exec("INSERT INTO " + perId("FRQDST1") + " VALUES ('a', 3, NULL)");
        for (const char* family : {"HSM2", "HCM2"}) {
            exec("CREATE TABLE " + perId(family) + " (" + (family[1] == 'S' ? "FIELDIDX INTEGER, " : "") +
                 "GRPFLD1 VARCHAR(64), GRPFLD2 VARCHAR(64), GRPFLD3 VARCHAR(64), GRPFLD4 VARCHAR(64), GRPFLD5 "
                 "VARCHAR(64))");
            exec("INSERT INTO " + perId(family) + " (GRPFLD1) VALUES ('kept')");
        }
    }
    std::string perId(const std::string& key) { return db().getTableName(key.c_str(), true, -1).str(); }
    // The name of the table of key as the catalogue spells it.
    std::string spelled(const char* key) {
        const std::string name = db().getTableName(key, false, -1).str();
        return isPostgres() ? KvbString(name).lower().str() : name;
    }
    // Nothing of the repository was dropped.
    void expectWhole() {
        EXPECT_EQ(repositoryType(), REPOSITORY_TYPE_UNIFIED);
        for (const std::string& key : kPerId)
            EXPECT_EQ(count("SELECT COUNT(*) FROM " + perId(key)), 1) << key;
        EXPECT_TRUE(tableExists("RULE"));
        EXPECT_TRUE(tableExists("JOB"));
    }
    // Only the tables named (lower case, without prefix) are left.
    void expectOnly(const std::vector<std::string>& names) {
        const std::string list = isPostgres() ? "SELECT table_name FROM information_schema.tables WHERE "
                                                "table_schema = current_schema() ORDER BY 1"
                                              : "SELECT lower(name) FROM sqlite_master WHERE type IN ('table', "
                                                "'view') ORDER BY 1";
        std::vector<std::string> expected;
        for (const std::string& n : names) expected.push_back(prefix_.lower().str() + n);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(rows(list), expected);
    }
};

// An object that depends on a repository's table: the delete is refused
// naming it, before its first drop; without it the delete goes through.
TEST_P(DeleteDecides, AnObjectDependingOnATableRefusesTheDelete) {
    enum Where { Both, Server, File };
    struct Case {
        const char* name;
        Where where;
        std::vector<std::string> make;  // %s: the table's name
        const char* on;                 // the key of the table it depends on
        std::string named;              // as the refusal names it
        const char* remove;
        std::vector<std::string> left;  // after the second delete
    };
    const std::string p = prefix_.lower().str();
    const Case cases[] = {
        {"a view on the rule table", Both, {"CREATE VIEW app_v AS SELECT RU_ID FROM %s"}, "RULE", "view app_v",
         "DROP VIEW app_v", {}},
        {"a view on a per-id table", Both, {"CREATE VIEW app_v AS SELECT FR_VALUE FROM %s"}, "FRQDST1",
         "view app_v", "DROP VIEW app_v", {}},
        {"a trigger of the application's table writing into the rule table", File,
         {"CREATE TABLE app_t (a INTEGER)",
          "CREATE TRIGGER app_tr AFTER INSERT ON app_t BEGIN DELETE FROM \"%s\" WHERE RU_ID = NEW.a; END"},
         "RULE", "trigger app_tr", "DROP TRIGGER app_tr", {"app_t"}},
        {"a table inheriting the job table", Server, {"CREATE TABLE app_child (extra INTEGER) INHERITS (%s)"}, "JOB",
         "table app_child", "DROP TABLE app_child", {}},
        {"a foreign key to the rule table", Server,
         {"CREATE UNIQUE INDEX app_ru ON %s (RU_ID)", "CREATE TABLE app_ref (ru INTEGER REFERENCES %s (RU_ID))"},
         "RULE", "constraint app_ref_ru_fkey on table app_ref", "DROP TABLE app_ref", {}},
        {"a function of the job table's row type", Server,
         {"CREATE FUNCTION app_f(j %s) RETURNS INTEGER AS 'SELECT 1' LANGUAGE sql"}, "JOB",
         "function app_f(" + p + "job)", "DROP FUNCTION app_f", {}},
    };
    for (const Case& c : cases) {
        if ((c.where == Server && !isPostgres()) || (c.where == File && isPostgres())) continue;
        SCOPED_TRACE(c.name);
        closeDb();
        SetUp();
        makeWithPerIdTables();
        if (HasFatalFailure()) return;
        for (std::string sql : c.make) {
            for (std::size_t at; (at = sql.find("%s")) != std::string::npos;)
                sql.replace(at, 2, db().getTableName(c.on, false, -1).str());
            exec(sql);
        }
        closeDb();

        EXPECT_FALSE(admin_->deleteRepository(connection_, prefix_));
        EXPECT_EQ(adminError(), msg(1790, prefix_, KvbString(c.named + " on " + spelled(c.on))).str());
        expectWhole();

        exec(c.remove);
        closeDb();
        ASSERT_TRUE(admin_->deleteRepository(connection_, prefix_)) << adminError();
        expectOnly(c.left);
    }
}

// Objects that are not tables of their own, named like per-id tables with
// the library's columns: they stay, with a partition's rows, each named at
// level 4, and the delete takes the repository.
TEST_P(DeleteDecides, ObjectsOfOtherKindsNamedLikePerIdTablesStay) {
    makeWithPerIdTables();
    if (HasFatalFailure()) return;
    const std::string p = prefix_.lower().str();
    std::vector<std::string> kept;
    if (isPostgres()) {
        admin("CREATE TABLE " + p + "frqdst7 (fr_value VARCHAR(255), fr_count INTEGER) PARTITION BY LIST (fr_count)");
        admin("CREATE TABLE " + p + "frqdst10 PARTITION OF " + p + "frqdst7 FOR VALUES IN (1)");
        admin("CREATE TABLE app_part PARTITION OF " + p + "frqdst7 FOR VALUES IN (2)");
        admin("INSERT INTO " + p + "frqdst7 VALUES ('one', 1), ('two', 2)");
        admin("CREATE VIEW " + p + "frqdst8 AS SELECT 'a'::varchar AS fr_value, 1 AS fr_count");
        admin("CREATE MATERIALIZED VIEW " + p + "hsm9 AS SELECT 1 AS fieldidx, 'a'::varchar AS grpfld1, "
              "'b'::varchar AS grpfld2, 'c'::varchar AS grpfld3, 'd'::varchar AS grpfld4, 'e'::varchar AS grpfld5");
        admin("CREATE TABLE app_base (grpfld1 VARCHAR(64))");
        admin("CREATE TABLE " + p + "hcm11 (grpfld2 VARCHAR(64), grpfld3 VARCHAR(64), grpfld4 VARCHAR(64), "
              "grpfld5 VARCHAR(64)) INHERITS (app_base)");
        kept = {"frqdst7", "frqdst10", "frqdst8", "hsm9", "hcm11"};
    } else {
        exec("CREATE VIEW FRQDST8 AS SELECT 'a' AS FR_VALUE, 1 AS FR_COUNT");
        kept = {"frqdst8"};
    }
    closeDb();
    const auto levels = hearNotes();
    KvlogCaptureScope capture;
    ASSERT_TRUE(admin_->deleteRepository(connection_, prefix_)) << adminError();
    if (isPostgres()) {
        EXPECT_EQ(rows("SELECT fr_value, fr_count FROM " + p + "frqdst7 ORDER BY 2"),
                  (std::vector<std::string>{"one|1", "two|2"}));
        EXPECT_EQ(count("SELECT COUNT(*) FROM " + p + "hsm9"), 1);
        EXPECT_EQ(rows("SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() "
                       "ORDER BY 1"),
                  (std::vector<std::string>{"app_base", "app_part", p + "frqdst10", p + "frqdst7", p + "frqdst8",
                                            p + "hcm11"}));
    } else {
        EXPECT_EQ(rows("SELECT FR_VALUE, FR_COUNT FROM FRQDST8"), (std::vector<std::string>{"a|1"}));
        expectOnly(kept);
    }
    std::vector<std::string> noted;
    for (const KvlogRecord& r : capture.sink().records()) {
        EXPECT_LT(r.level, KVLOG_ERROR) << r.text;
        if (r.level == KVLOG_WARNING && r.text.find("left in place") != std::string::npos)
            for (const std::string& k : kept)
                if (KvbString(r.text).lower().str().find(p + k + " was") != std::string::npos) noted.push_back(k);
    }
    std::sort(noted.begin(), noted.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(noted, kept);
}

// A repository of the older generation (its version column I_VERSION, the
// older counters beside it), as it was made and after the library's own
// upgrade: deleted whole, and a creation there then succeeds.
TEST_P(DeleteDecides, ARepositoryOfTheOlderGenerationIsDeletedWhole) {
    for (const bool upgraded : {false, true}) {
        SCOPED_TRACE(upgraded ? "after upgrade" : "as made");
        closeDb();
        SetUp();
        makeWithPerIdTables();
        if (HasFatalFailure()) return;
        exec("DROP TABLE " + tbl("INFO"));
        exec("CREATE TABLE " + tbl("INFO") + " (I_TYPE VARCHAR(32), I_VERSION INTEGER, I_DESC VARCHAR(255), "
             "I_UUID VARCHAR(255))");
        exec("INSERT INTO " + tbl("INFO") + " (I_TYPE, I_VERSION) VALUES ('MONITOR', 3)");
        exec("CREATE TABLE " + tbl("MCURID") + " (NI_KEY INTEGER, NI_VAL INTEGER)");
        exec("INSERT INTO " + tbl("MCURID") + " VALUES (1, 70)");
        exec("DELETE FROM " + tbl("UCURID"));
        closeDb();
        EXPECT_EQ(repositoryType(), REPOSITORY_TYPE_MONITOR);
        if (upgraded) {
            RepoPtr repo(open());
            ASSERT_NE(repo, nullptr) << adminError();
            ASSERT_TRUE(repo->upgrade()) << repo->getErrorMessage().str();
            repo.reset();
            EXPECT_EQ(repositoryType(), REPOSITORY_TYPE_UNIFIED);
            std::string columns;
            for (const std::string& column : columnsOf("INFO")) columns += KvbString(column).lower().str() + " ";
            EXPECT_NE(columns.find("i_version "), std::string::npos) << "the upgrade keeps the older column";
            closeDb();
        }
        ASSERT_TRUE(admin_->deleteRepository(connection_, prefix_)) << adminError();
        expectOnly({});
        ASSERT_TRUE(create()) << adminError();
        EXPECT_EQ(repositoryType(), REPOSITORY_TYPE_UNIFIED);
    }
}

// A dictionary table or a per-id table the caller widened with a column of
// its own, holding a value there: the delete is refused naming the table and
// the column, and nothing is dropped, the application's value included;
// without the column it goes through.
TEST_P(DeleteDecides, AWidenedTableRefusesTheDelete) {
    struct Case {
        const char* name;
        const char* key;
        const char* fill;  // %s: the table's name
    };
    const Case cases[] = {
        {"the rule table", "RULE", "INSERT INTO %s (RU_ID, app_note) VALUES (77, 'mine')"},
        {"the frequency table of a field", "FRQDST1", "UPDATE %s SET app_note = 'mine'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        closeDb();
        SetUp();
        makeWithPerIdTables();
        if (HasFatalFailure()) return;
        const std::string table = tbl(c.key);
        exec("ALTER TABLE " + table + " ADD app_note VARCHAR(20)");
        std::string fill = c.fill;
        fill.replace(fill.find("%s"), 2, table);
        exec(fill);
        const int tables = count(GetParam().countTables);
        closeDb();

        EXPECT_FALSE(admin_->deleteRepository(connection_, prefix_));
        EXPECT_EQ(adminError(), msg(1791, prefix_, KvbString(spelled(c.key)), KvbString("app_note")).str());
        expectWhole();
        EXPECT_EQ(count(GetParam().countTables), tables);
        EXPECT_EQ(rows("SELECT app_note FROM " + table + " WHERE app_note IS NOT NULL"),
                  (std::vector<std::string>{"mine"}));

        exec("ALTER TABLE " + table + " DROP COLUMN app_note");
        closeDb();
        ASSERT_TRUE(admin_->deleteRepository(connection_, prefix_)) << adminError();
        expectOnly({});
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, OwnTables, ::testing::ValuesIn(kRoads), roadName);
INSTANTIATE_TEST_SUITE_P(Roads, DeleteDecides, ::testing::ValuesIn(kRoads), roadName);
INSTANTIATE_TEST_SUITE_P(Server, ServerOwnTables,
                         ::testing::ValuesIn(roadsWhere([](const RoadTraits& t) { return t.road == Road::Postgres; })),
                         roadName);

}  // namespace
}  // namespace createtest
