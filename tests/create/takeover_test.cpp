// What a creation finds in its target: it drops and makes only tables it
// knows to be a repository's, recognised by what only a repository writes,
// never by their names; anything else is refused with nothing written.
#include <functional>

#include "create_support.h"
#include "dac/dac_testdoubles.h"
#include "kvlog/kvlog.h"

namespace createtest {
namespace {

std::vector<std::string> errorTexts(KvlogCaptureScope& capture) {
    std::vector<std::string> out;
    for (const KvlogRecord& r : capture.sink().records())
        if (r.level >= KVLOG_ERROR) out.push_back(r.text);
    return out;
}

// The list a refusal names: the first five, then how many more.
std::string shownNames(const std::vector<std::string>& names) {
    std::string list;
    for (std::size_t i = 0; i < names.size() && i < 5; ++i) list += (i > 0 ? ", " : "") + names[i];
    if (names.size() > 5) list += " and " + std::to_string(names.size() - 5) + " more";
    return list;
}

// Another program's SQLite file, its tables named like the dictionary's or
// not, with a prefix or without: every way to create a repository in it is
// refused with the file's tables named, and the file keeps every byte.
TEST(ForeignFiles, TablesNamedLikeARepositorysAreNoRepository) {
    struct Case {
        const char* name;
        std::vector<std::string> tables;  // each gets a column and two rows
        const char* prefix;               // of createRepository on the file
    } const cases[] = {
        {"dictionary names", {"job", "report", "users"}, ""},
        {"dictionary names, created at another prefix", {"job", "report", "users"}, "x_"},
        {"dictionary names under a prefix", {"app_job", "app_report", "app_users"}, "APP_"},
        {"every name of a repository but its version table's",
         {"bigstr", "job", "keyval", "rule", "ucurid"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = freshDir();
        ConfigScope config;
        emptyTableSets(config, dir);
        config.clear("REPOS/FORCE_FILE_BASED");
        const std::string file = (dir / "other.db").string();
        {
            KvbString error;
            RdaPtr other(
                createReposDataAccess(BACKEND_SQLITE_CREATE, KvbString(file), "", nullptr, &error));
            ASSERT_NE(other, nullptr) << error.str();
            for (const std::string& t : c.tables) {
                execOn(*other, "CREATE TABLE " + t + " (id INTEGER, what VARCHAR(20))");
                execOn(*other, "INSERT INTO " + t + " VALUES (1, 'kept'), (2, 'also kept')");
            }
        }
        const std::string before = readFile(file);
        AdminPtr admin(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
        ASSERT_NE(admin, nullptr);
        const std::string refusal = msg(1771, file, shownNames(c.tables)).str();
        const std::pair<const char*, std::function<bool()>> creates[] = {
            {"createFileRepository", [&] { return admin->createFileRepository(KvbString(file)); }},
            {"createRepository",
             [&] {
                 return admin->createRepository(
                     KvbString("FILE=" + file + ";CREATE=TRUE;KVXTYPE=SQLITE"), KvbString(c.prefix));
             }},
        };
        for (const auto& [how, run] : creates) {
            SCOPED_TRACE(how);
            KvlogCaptureScope capture;
            EXPECT_FALSE(run());
            EXPECT_EQ(admin->getErrorMessage().str(), refusal);
            EXPECT_EQ(errorTexts(capture), std::vector<std::string>{refusal});
            EXPECT_EQ(readFile(file), before) << "the file is unchanged";
        }
    }
}

// A database whose catalogue the library cannot list (here a SQLite file
// behind a driver that calls itself otherwise) is asked for each table the
// creation would make: one of them there is refused the same way, and the
// file keeps every byte.
TEST(UnlistedCatalogue, ATableTheCreationWouldDropIsRefused) {
    const fs::path dir = freshDir();
    ConfigScope config;
    emptyTableSets(config, dir);
    config.clear("REPOS/FORCE_FILE_BASED");
    const std::string file = (dir / "other.db").string();
    {
        KvbString error;
        RdaPtr other(createReposDataAccess(BACKEND_SQLITE_CREATE, KvbString(file), "", nullptr, &error));
        ASSERT_NE(other, nullptr) << error.str();
        execOn(*other, "CREATE TABLE app_rule (id INTEGER)");
        execOn(*other, "INSERT INTO app_rule VALUES (1)");
    }
    const std::string before = readFile(file);
    AdminPtr admin(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
    ASSERT_NE(admin, nullptr);
    DacTraitConfig traits;
    traits.dbmsName = KvbString("Other");
    DacTraitOverrideScope scope(traits);
    const KvbString connection("FILE=" + file + ";CREATE=TRUE;KVXTYPE=SQLITE");
    KvlogCaptureScope capture;
    EXPECT_FALSE(admin->createRepository(connection, "APP_"));
    const std::string refusal = msg(1773, "app_rule", "APP_", "the database").str();
    EXPECT_EQ(admin->getErrorMessage().str(), refusal);
    EXPECT_EQ(errorTexts(capture), std::vector<std::string>{refusal});
    EXPECT_EQ(readFile(file), before) << "the file is unchanged";
    // Another prefix has nothing in its way.
    EXPECT_TRUE(admin->createRepository(connection, "rep_")) << admin->getErrorMessage().str();
}

class ServerTakeover : public CreateTest {};

// An application's table under the prefix on a server: the creation is
// refused naming it, and the schema keeps its tables and rows.
TEST_P(ServerTakeover, AnApplicationsTableUnderThePrefixIsRefused) {
    exec("CREATE TABLE app_job (id INTEGER, what VARCHAR(20))");
    exec("INSERT INTO app_job VALUES (1, 'kept'), (2, 'also kept')");
    const int tables = count(GetParam().countTables);
    for (const char* prefix : {"APP_", "app_", "public.APP_"}) {
        SCOPED_TRACE(prefix);
        KvlogCaptureScope capture;
        EXPECT_FALSE(admin_->createRepository(connection_, KvbString(prefix)));
        const std::string refusal = msg(1773, "app_job", prefix, kPublic).str();
        EXPECT_EQ(adminError(), refusal);
        EXPECT_EQ(errorTexts(capture), std::vector<std::string>{refusal});
        EXPECT_EQ(count(GetParam().countTables), tables);
        EXPECT_EQ(rows("SELECT id, what FROM app_job ORDER BY id"),
                  (std::vector<std::string>{"1|kept", "2|also kept"}));
    }
    // Another prefix has nothing in its way.
    ASSERT_TRUE(admin_->createRepository(connection_, KvbString("rep_"))) << adminError();
    EXPECT_EQ(rows("SELECT id, what FROM app_job ORDER BY id"),
              (std::vector<std::string>{"1|kept", "2|also kept"}));
}

// A delete is as careful as a creation: it drops the repository beside the
// application's table and leaves the application's table, refusing with
// one record where that table is all there is, and a prefix that holds
// nothing at all is deleted without a word.
TEST_P(ServerTakeover, ADeleteDropsOnlyARepositorysTables) {
    exec("CREATE TABLE app_job (id INTEGER, what VARCHAR(20))");
    exec("INSERT INTO app_job VALUES (1, 'kept')");
    ASSERT_TRUE(admin_->createRepository(connection_, KvbString("rep_"))) << adminError();
    {
        KvlogCaptureScope capture;
        EXPECT_TRUE(admin_->deleteRepository(connection_, KvbString("rep_"))) << adminError();
        EXPECT_EQ(errorTexts(capture), std::vector<std::string>{});
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = current_schema() "
                    "AND table_name LIKE 'rep!_%' ESCAPE '!'"),
              0);
    {
        KvlogCaptureScope capture;
        EXPECT_FALSE(admin_->deleteRepository(connection_, KvbString("APP_")));
        const std::string refusal = msg(1775, "APP_", kPublic, "app_job").str();
        EXPECT_EQ(adminError(), refusal);
        EXPECT_EQ(errorTexts(capture), std::vector<std::string>{refusal});
    }
    EXPECT_EQ(rows("SELECT id, what FROM app_job ORDER BY id"), std::vector<std::string>{"1|kept"});
    KvlogCaptureScope capture;
    EXPECT_TRUE(admin_->deleteRepository(connection_, KvbString("none_"))) << adminError();
    EXPECT_EQ(errorTexts(capture), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Roads, ServerTakeover, ::testing::ValuesIn(roadsWhere(hasPrefix)), roadName);

class LeftOvers : public CreateTest {};

// What an older creation that stopped before its version rows left (every
// dictionary table, no version rows) is a repository's and is made anew;
// the same tables with one of them missing are not, and stay as they were.
TEST_P(LeftOvers, AWholeDictionaryWithoutVersionRowsIsTakenOver) {
    struct Case {
        const char* name;
        const char* drop;  // a dictionary table removed as well, or none
        bool takenOver;
    } const cases[] = {
        {"every dictionary table", nullptr, true},
        {"one dictionary table missing", "RULE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(create()) << adminError();
        exec("DELETE FROM " + tbl("INFO"));
        exec("INSERT INTO " + tbl("KEYVAL") + " (V_KEY, V_VALUE) VALUES ('LEFT', 'over')");
        if (c.drop != nullptr) exec("DROP TABLE " + tbl(c.drop));
        const std::string listing = isPostgres()
                                        ? "SELECT table_name FROM information_schema.tables WHERE "
                                          "table_schema = current_schema() ORDER BY table_name"
                                        : "SELECT name FROM sqlite_master WHERE type IN "
                                          "('table','view') ORDER BY name";
        const std::vector<std::string> names = rows(listing);
        closeDb();
        const std::string before = isPostgres() ? std::string() : readFile(file_);

        KvlogCaptureScope capture;
        const bool created = create();
        EXPECT_EQ(created, c.takenOver) << adminError();
        if (c.takenOver) {
            EXPECT_EQ(errorTexts(capture), std::vector<std::string>{});
            RepoPtr repo(open(true));
            EXPECT_NE(repo, nullptr) << adminError();
            EXPECT_EQ(count("SELECT COUNT(*) FROM " + tbl("KEYVAL") + " WHERE V_KEY='LEFT'"), 0);
        } else {
            const std::string refusal = isPostgres()
                                            ? msg(1773, shownNames(names), prefix_, kPublic).str()
                                            : msg(1771, file_, shownNames(names)).str();
            EXPECT_EQ(adminError(), refusal);
            EXPECT_EQ(errorTexts(capture), std::vector<std::string>{refusal});
            if (!isPostgres()) {
                EXPECT_EQ(readFile(file_), before) << "the file is unchanged";
            }
            EXPECT_EQ(rows(listing), names);
            EXPECT_EQ(count("SELECT COUNT(*) FROM " + tbl("KEYVAL") + " WHERE V_KEY='LEFT'"), 1);
        }
        // The next case starts from an empty target.
        if (isPostgres()) {
            for (const std::string& name : rows(listing)) exec("DROP TABLE " + name);
        } else {
            closeDb();
            fs::remove(file_);
        }
        closeDb();
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, LeftOvers, ::testing::ValuesIn(kRoads), roadName);

// A SQLite file that holds a repository is a repository's file: a second
// repository under another prefix goes in beside it, and the first stays.
TEST(FileWithARepository, TakesASecondPrefixBesideIt) {
    const fs::path dir = freshDir();
    ConfigScope config;
    emptyTableSets(config, dir);
    config.clear("REPOS/FORCE_FILE_BASED");
    const std::string file = (dir / "two.db").string();
    const KvbString connection("FILE=" + file + ";CREATE=TRUE;KVXTYPE=SQLITE");
    AdminPtr admin(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
    ASSERT_NE(admin, nullptr);
    ASSERT_TRUE(admin->createFileRepository(KvbString(file))) << admin->getErrorMessage().str();
    ASSERT_TRUE(admin->createRepository(connection, "second_")) << admin->getErrorMessage().str();
    for (const char* prefix : {"", "second_"}) {
        SCOPED_TRACE(prefix);
        RepoPtr repo(admin->openRepository(connection, KvbString(prefix), true));
        EXPECT_NE(repo, nullptr) << admin->getErrorMessage().str();
    }
}

}  // namespace
}  // namespace createtest
