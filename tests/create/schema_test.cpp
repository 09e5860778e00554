// The schema of a repository on a server: resolved once, kept as the
// server names it, and named the same way by every statement, catalogue
// call, listing and text, whatever the name needs to be written in SQL. A
// schema whose tables vanish with the connection is refused, and so is a
// prefix that names a schema and no table part.
#include "create_support.h"
#include "dac/dac.h"
#include "kvlog/kvlog.h"
#include "reposadmin/common_repository_data_access.h"

namespace createtest {
namespace {

std::vector<std::string> errorTexts(KvlogCaptureScope& capture) {
    std::vector<std::string> out;
    for (const KvlogRecord& r : capture.sink().records())
        if (r.level >= KVLOG_ERROR) out.push_back(r.text);
    return out;
}

bool startsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }

// A schema's name as an SQL literal's text.
std::string literal(const std::string& name) {
    std::string out = "'";
    for (char c : name) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// A schema's name as SQL text writes it when it must be taken as it is.
std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

class ServerSchemas : public CreateTest {
  protected:
    // The search path of every later connection to the test's database.
    void searchPath(const std::string& path) {
        admin("ALTER DATABASE " + pg_->name() + " SET search_path = " + path);
        closeDb();
    }
    // The tables of schema whose names begin with the lower-case stem.
    int tablesOf(const std::string& schema, const std::string& stem) {
        return count("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = " + literal(schema) +
                     " AND table_name LIKE " + literal(stem + "%"));
    }
    // Every table of the database outside the server's own schemas, on a
    // connection of the driver's own (the library's would resolve the
    // schema the test refuses).
    int allTables() {
        std::string why;
        DacConnection* connection = dactest::dacTestConnect(pg_->connectionString(), &why);
        EXPECT_NE(connection, nullptr) << why;
        if (connection == nullptr) return -1;
        int n = -1;
        DacResultSet* result = connection->query(KvbString(
            "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema NOT IN ('pg_catalog', "
            "'information_schema')"));
        EXPECT_NE(result, nullptr) << connection->getErrorMessage().str();
        if (result != nullptr) {
            if (result->fetch() == DAC_FETCH_ROW) n = result->getValue(0).asInt();
            result->close();
        }
        connection->close();
        return n;
    }
    // An application's table with two rows, named like a repository's.
    void appTable(const std::string& qualified) {
        exec("CREATE TABLE " + qualified + " (id INTEGER, what VARCHAR(20))");
        exec("INSERT INTO " + qualified + " VALUES (1, 'kept'), (2, 'also kept')");
    }
    std::vector<std::string> appRows(const std::string& qualified) {
        return rows("SELECT id, what FROM " + qualified + " ORDER BY id");
    }
    const std::vector<std::string> kAppRows{"1|kept", "2|also kept"};

    // Whether a repository opened at the test's place finds the rule.
    bool findsRule(const std::string& name) {
        RepoPtr repo(open(true));
        EXPECT_NE(repo, nullptr) << adminError();
        if (!repo) return false;
        Owned<CommonRepositoryDataAccess> common(repo->createCommonDataAccess());
        CursorPtr found(common->findRule(-1, KvbString(name), KvbString("")));
        return found && found->next() == FETCH_ROW;
    }
};

// A schema first on the search path whose name the server's folding would
// change (as a role's "$user" schema named like a mixed-case user is): the
// repository is made there, written, found again and deleted whole, and
// the application's tables beside it, there and in public, keep their rows.
TEST_P(ServerSchemas, ARepositoryInASchemaThatNeedsQuotingWorksLikeAnyOther) {
    for (const std::string schema : {"Sales", "my space"}) {
        SCOPED_TRACE(schema);
        ASSERT_NO_FATAL_FAILURE(freshServerDatabase("R_"));
        exec("CREATE SCHEMA " + quoted(schema));
        const std::vector<std::string> apps = {quoted(schema) + ".app_rule", "public.r_rule"};
        for (const std::string& t : apps) appTable(t);
        searchPath(quoted(schema) + ", public");

        const std::string place = "the schema " + quoted(schema);
        EXPECT_EQ(open(true), nullptr);
        EXPECT_EQ(adminError(), msg(1052, msg(1727, place)).str());

        ASSERT_TRUE(create()) << adminError();
        EXPECT_GT(tablesOf(schema, "r_"), 0);
        {
            RepoPtr repo(open(true));
            ASSERT_NE(repo, nullptr) << adminError();
            Owned<CommonRepositoryDataAccess> common(repo->createCommonDataAccess());
            const KvbString e("");
            EXPECT_GT(common->addRule(KvbString("in-schema"), e, e, e, e, e, e, 0, e, e), 0);
        }
        EXPECT_TRUE(findsRule("in-schema"));
        {
            // The ids drawn inside a level come from a second connection,
            // opened after the search path has changed: it names the
            // schema the repository's first connection resolved.
            ReposDataAccess& repository = db();
            std::string why;
            DacConnection* other = dactest::dacTestConnect(pg_->connectionString(), &why);
            ASSERT_NE(other, nullptr) << why;
            EXPECT_TRUE(other->execute(KvbString("ALTER DATABASE " + pg_->name() + " SET search_path = public"),
                                       nullptr))
                << other->getErrorMessage().str();
            other->close();
            ASSERT_TRUE(repository.beginTransaction(false, nullptr)) << repository.getLastError().str();
            KvbDatavar id;
            EXPECT_TRUE(repository.getNextId("SCHEMA_T", &id)) << repository.getLastError().str();
            EXPECT_TRUE(repository.endTransaction(true)) << repository.getLastError().str();
            EXPECT_EQ(id.asInt(), 1);
            closeDb();
            searchPath(quoted(schema) + ", public");
        }

        KvlogCaptureScope capture;
        ASSERT_TRUE(admin_->deleteRepository(connection_, prefix_)) << adminError();
        EXPECT_EQ(errorTexts(capture), std::vector<std::string>{});
        EXPECT_EQ(tablesOf(schema, "r_"), 0);
        for (const std::string& t : apps) EXPECT_EQ(appRows(t), kAppRows) << t;
        EXPECT_EQ(open(true), nullptr);
        EXPECT_EQ(adminError(), msg(1052, msg(1727, place)).str());
    }
}

// The session's temporary schema, named in the prefix (in any letter case,
// or as the server numbers it) or first on the search path: the creation is
// refused saying why, with one record, and nothing is made.
TEST_P(ServerSchemas, TheTemporarySchemaIsRefused) {
    const struct {
        const char* prefix;
        const char* path;  // the search path, or none
        const char* schema;  // as the refusal names it; null: the server's numbered one
    } cases[] = {
        {"pg_temp.R_", nullptr, "pg_temp"},
        {"PG_TEMP.R_", nullptr, "pg_temp"},
        {"pg_temp_3.R_", nullptr, "pg_temp_3"},
        {"R_", "pg_temp, public", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        ASSERT_NO_FATAL_FAILURE(freshServerDatabase(c.prefix));
        if (c.path != nullptr) searchPath(c.path);

        KvlogCaptureScope capture;
        EXPECT_FALSE(create());
        EXPECT_EQ(errorTexts(capture).size(), 1u) << adminError();
        // The text of a start that failed: the backend's general one, then why.
        const std::string text = adminError();
        const std::size_t why = text.find("[1764]");
        ASSERT_NE(why, std::string::npos) << text;
        if (c.schema != nullptr) {
            EXPECT_EQ(text.substr(why), msg(1764, c.schema).str());
        } else {
            EXPECT_TRUE(startsWith(text.substr(why), "[1764] The schema \"pg_temp_")) << text;
        }
        EXPECT_EQ(allTables(), 0);
    }
}

// A prefix with a schema and no table part is refused with a text that
// says so, and nothing is made.
TEST_P(ServerSchemas, APrefixWithASchemaAndNoTablePartIsNamedForWhatItIs) {
    for (const char* schema : {"APP9", "public"}) {
        SCOPED_TRACE(schema);
        const std::string prefix = std::string(schema) + ".";
        EXPECT_FALSE(admin_->createRepository(connection_, KvbString(prefix)));
        const std::string text = adminError();
        EXPECT_TRUE(startsWith(text, "The table prefix \"" + prefix + "\" names the schema \"" + schema +
                                         "\" and no table part"))
            << text;
        EXPECT_EQ(allTables(), 0);
    }
}

// A creation whose first table the server refuses for the place itself (a
// schema that is not there, in whatever letter case the prefix writes it;
// a schema the user may not create tables in) fails with one record that
// holds the server's reason and says what to do, and the caller reads the
// same on one line. Nothing that ran after the refusal is recorded as a
// failure of its own, and nothing is made.
TEST_P(ServerSchemas, ACreationTheServerRefusesHasOneRecordNamingTheCause) {
    const struct {
        const char* prefix;
        bool asUserWithoutRights;  // connects as a role with USAGE and no CREATE on "app"
        int number;
        const char* schema;  // as the server names it
        const char* reason;  // the server's
    } cases[] = {
        {"NOSUCHSCHEMA.R_", false, 1767, "nosuchschema", "[3F000] ERROR: schema \"nosuchschema\" does not exist"},
        {"Sales.R_", false, 1767, "sales", "[3F000] ERROR: schema \"sales\" does not exist"},
        {"app.R_", true, 1768, "app", "[42501] ERROR: permission denied for schema app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        ASSERT_NO_FATAL_FAILURE(freshServerDatabase(c.prefix));
        // "Sales" is there, and "sales", which the prefix names, is not.
        exec("CREATE SCHEMA " + quoted("Sales"));
        exec("CREATE SCHEMA app");
        if (c.asUserWithoutRights) {
            const std::string role = pg_->name() + "_reader";
            admin("CREATE ROLE " + role + " LOGIN");
            admin("GRANT USAGE ON SCHEMA app TO " + role);
            connection_ = pg_->connectionString() + KvbString("UID=" + role + ";KVXTYPE=ODBC;");
        }

        KvlogCaptureScope capture;
        EXPECT_FALSE(create());
        const std::string text = adminError();
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_TRUE(startsWith(text, msg(c.number, KvbString("the schema \"" + std::string(c.schema) + "\"")).str()))
            << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_EQ(errorTexts(capture), std::vector<std::string>{text});
        for (const KvlogRecord& r : capture.sink().records()) {
            EXPECT_EQ(r.text.find("25P02"), std::string::npos) << r.text;
            EXPECT_EQ(r.text.find("[1067]"), std::string::npos) << r.text;
        }
        EXPECT_EQ(allTables(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Server, ServerSchemas,
                         ::testing::ValuesIn(roadsWhere([](const RoadTraits& t) { return t.road == Road::Postgres; })),
                         roadName);

}  // namespace
}  // namespace createtest
