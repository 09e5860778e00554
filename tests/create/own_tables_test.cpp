// A creation and a delete touch the repository's own tables and nothing
// else: not an application's tables in another schema of the search path,
// not tables that merely bear a repository's names beside it; and a delete
// of any size either finishes or leaves a repository a second delete
// removes.
#include <latch>
#include <thread>

#include "create_support.h"
#include "dac/dac.h"
#include "kvlog/kvlog.h"

namespace createtest {
namespace {

class OwnTables : public CreateTest {
  protected:
    // Runs sql on a connection of the library's driver, past the reading of
    // a caller's text (an administrator's statements: DO, ALTER DATABASE).
    void admin(const std::string& sql) {
        auto* connection = static_cast<DacConnection*>(db().getNativeConnection());
        ASSERT_NE(connection, nullptr);
        const bool ran = connection->execute(KvbString(sql), nullptr);
        const std::string why = connection->getErrorMessage().str();
        connection->close();
        ASSERT_TRUE(ran) << sql << ": " << why;
    }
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
        pg_ = std::make_unique<dactest::DacPgTestDatabase>();
        ASSERT_TRUE(pg_->ok()) << pg_->error();
        connection_ = pg_->connectionString() + KvbString("KVXTYPE=ODBC;");
        prefix_ = KvbString(c.prefix);
        closeDb();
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

INSTANTIATE_TEST_SUITE_P(Roads, OwnTables, ::testing::ValuesIn(kRoads), roadName);
INSTANTIATE_TEST_SUITE_P(Server, ServerOwnTables,
                         ::testing::ValuesIn(roadsWhere([](const RoadTraits& t) { return t.road == Road::Postgres; })),
                         roadName);

}  // namespace
}  // namespace createtest
