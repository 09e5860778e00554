// Opening repositories: the file roads, connection strings, names, and every
// way an open is refused.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "dac/dac.h"
#include "dac/dac_testdoubles.h"
#include "kvlog/kvlog.h"
#include "kvres/kvres.h"
#include "open_support.h"
#include "schema/repos_tables_xml.h"

namespace opentest {
namespace {

class OpenTest : public RoadTest {};
// Cases that only a file repository has (a path to create or not, a file lock).
class OpenFileRoadTest : public RoadTest {};
// Cases that only a database repository has (a prefix, a server that counts
// its connections).
class OpenDatabaseRoadTest : public RoadTest {};

TEST_P(OpenTest, EmptyDatabaseReadsAsNoneAndRequireCurrentRefusesIt) {
    RepoPtr repo(open(false));
    ASSERT_NE(repo, nullptr) << admin_->getErrorMessage().str();
    int isDac = -1, type = -1, version = -1, second = -1;
    repo->getVersionInfo(&isDac, &type, &version, &second);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(version, 0);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(isDac, GetParam().isDac);
    repo.reset();

    EXPECT_EQ(open(true), nullptr);
    EXPECT_EQ(admin_->getErrorMessage(), msg(1052, msg(1727, place())));
}

// A refused open says which case it met: nothing to upgrade, a repository
// this library cannot open, or one to upgrade.
TEST_P(OpenTest, RequireCurrentNamesWhyTheRepositoryIsNotCurrent) {
    struct Case {
        const char* name;
        std::vector<InfoRow> rows;
        KvbString reason;
    };
    const Case cases[] = {
        {"an INFO table without version rows", {}, msg(1727, place())},
        {"a newer major version", {{"KVREPOSITORY", 6, 2}}, msg(1728, 6, 2, 5, 13)},
        {"an older minor version", {{"KVREPOSITORY", 5, 12}, {"NCOA", 1}}, msg(1729, 5, 13)},
        {"an older major version", {{"KVREPOSITORY", 4, 0}}, msg(1729, 5, 13)},
        {"a profile repository", {{"PROFILE_RESULTSET", 4}}, msg(1729, 5, 13)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeInfoWith(c.rows);
        KvlogCaptureScope capture;
        EXPECT_EQ(open(true), nullptr);
        const std::string refusal = msg(1052, c.reason).str();
        EXPECT_EQ(admin_->getErrorMessage().str(), refusal);
        // The refusal is recorded once, in the caller's words.
        EXPECT_EQ(errorRecordTexts(capture), std::vector<std::string>{refusal});
        exec("DROP TABLE " + table("INFO").str());
    }
}

// Version rows that cannot be read (here a view whose row fails when it is
// stepped to) give no version: the open fails with the reason, and no
// verdict of "no repository" or "older" is drawn from the rows it never saw.
TEST_P(OpenFileRoadTest, UnreadableVersionRowsFailTheOpenInsteadOfReadingAsAbsent) {
    exec(
        "CREATE VIEW INFO AS SELECT 'KVREPOSITORY' AS I_TYPE, abs(-9223372036854775807 - 1) AS "
        "I_VERS, "
        "13 AS I_MVER, '' AS I_DESC, '' AS I_UUID");
    for (bool requireCurrent : {false, true}) {
        SCOPED_TRACE(requireCurrent ? "requiring a current one" : "any");
        KvlogCaptureScope capture;
        EXPECT_EQ(open(requireCurrent), nullptr);
        const std::string error = admin_->getErrorMessage().str();
        EXPECT_TRUE(startsWith(error, "[1770]")) << error;
        EXPECT_NE(error.find("integer overflow"), std::string::npos) << error;
        EXPECT_EQ(errorRecordTexts(capture), std::vector<std::string>{error});
    }
}

TEST_P(OpenTest, RequireCurrentAcceptsACurrentRepository) {
    makeInfoWith({{"KVREPOSITORY", 5, 13}, {"NCOA", 1}});
    RepoPtr repo(open(true));
    ASSERT_NE(repo, nullptr) << admin_->getErrorMessage().str();
    EXPECT_TRUE(repo->isCurrent());
}

TEST_P(OpenTest, ConnectionInfoAndPrefix) {
    RepoPtr repo(open());
    ASSERT_NE(repo, nullptr) << admin_->getErrorMessage().str();
    KvbString connection, prefix;
    repo->getConnectionInfo(connection, prefix);
    KvbString backendPrefix, schema, error;
    EXPECT_TRUE(repo->getTablePrefix(false, &backendPrefix, &error));
    EXPECT_TRUE(repo->getSchemaName(&schema, &error));
    switch (road()) {
        case Road::Direct:
            EXPECT_EQ(connection, KvbString(file_));
            EXPECT_EQ(prefix, KvbString(""));
            break;
        case Road::SqliteLayer:
            // The text the layer was given, not the bare path.
            EXPECT_EQ(connection, KvbString("FILE=" + file_ + ";CREATE=TRUE;KVXTYPE=SQLITE"));
            EXPECT_EQ(prefix, KvbString(""));
            break;
        case Road::Postgres:
            EXPECT_EQ(connection, connection_);
            EXPECT_EQ(prefix, KvbString("t1_"));
            EXPECT_EQ(backendPrefix, KvbString("T1_"));
            break;
    }
}

// A missing file is never created by opening it, on either file road.
TEST_P(OpenFileRoadTest, MissingFileFailsAndNothingIsCreated) {
    const fs::path missing = dir_ / "sub" / "none.db";
    KvlogCaptureScope capture;
    EXPECT_EQ(admin_->openFileRepository(KvbString(missing.string()), false), nullptr);
    EXPECT_EQ(admin_->getErrorMessage(), msg(1285, "No such file or directory", missing.string()));
    EXPECT_FALSE(fs::exists(dir_ / "sub"));
    const auto records =
        capture.sink().records("KV.Repos.ReposAdmin.RepositoryAdminImpl", KVLOG_ERROR);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, admin_->getErrorMessage().str());
}

// A ";" in a path is part of the file's name: it adds no setting of its own
// (CREATE=TRUE would make the missing file). Prefixes reach SQL text and
// must be plain names.
TEST_P(OpenTest, PathsAddNoSettingsAndUnsafePrefixesAreRefused) {
    const char* paths[] = {"a;CREATE=TRUE", ";", "x.db;KVXTYPE=ODBC"};
    for (const char* p : paths) {
        const std::string path = (dir_ / p).string();
        EXPECT_EQ(admin_->openFileRepository(KvbString(path), false), nullptr) << p;
        EXPECT_EQ(admin_->getErrorMessage(), msg(1285, "No such file or directory", path)) << p;
        EXPECT_FALSE(fs::exists(path));
        EXPECT_FALSE(fs::exists(dir_ / "a"));
    }
    const char* prefixes[] = {"T1;DROP", "a b", "x'", "P-1", "t\xC3\xA9"};
    for (const char* p : prefixes) {
        EXPECT_EQ(admin_->openRepository(connection_, p, false), nullptr) << p;
        EXPECT_NE(admin_->getErrorMessage().find(p), KvbString::npos)
            << admin_->getErrorMessage().str();
    }
}

// A path with a NUL would name another file at every file call; a null path
// names none. Both are refused with their own text, and the file the cut
// path names is not opened.
TEST_P(OpenFileRoadTest, NulAndNullPathsAreRefused) {
    const KvbString withNul(file_ + std::string("\0.other", 7));
    EXPECT_EQ(admin_->openFileRepository(withNul, false), nullptr);
    EXPECT_EQ(admin_->getErrorMessage(), reposPathFault(withNul, "repository file"));
    EXPECT_NE(admin_->getErrorMessage().find("NUL"), KvbString::npos);
    EXPECT_EQ(admin_->openFileRepository(KvbString(), false), nullptr);
    EXPECT_EQ(admin_->getErrorMessage(), KvbString("No repository file path was given"));
}

// A backend that cannot start tells the caller why, after the general text;
// a password in the connection does not reach the text.
TEST_P(OpenTest, AFailedOpenKeepsTheBackendsReason) {
    KvbString connection;
    std::string reason;
    if (isPostgres()) {
        // The last of two settings wins: the server is reached and refuses.
        connection = connection_ + KvbString("Database=repos_no_such_db_open;PWD=s3cr3t;");
        reason = "repos_no_such_db_open";
    } else {
        writeFile(dir_ / "junk.db", std::string(4096, 'j'));
        connection = KvbString((dir_ / "junk.db").string());
        reason = "junk.db";
    }
    Repository* repo = isPostgres() ? admin_->openRepository(connection, prefix_, false)
                                    : admin_->openFileRepository(connection, false);
    EXPECT_EQ(repo, nullptr);
    const std::string text = admin_->getErrorMessage().str();
    EXPECT_EQ(text.rfind(msg(1584).str(), 0), 0u) << text;
    EXPECT_GT(text.size(), msg(1584).str().size() + 1) << text;
    EXPECT_NE(text.find(reason), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
}

// A file that is no SQLite database is refused with one record: the
// backend's, which the administration object does not repeat.
TEST_P(OpenFileRoadTest, AFileThatHoldsNoDatabaseIsOneRecord) {
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"a CSV file", "NAME,VALUE\nrule,1\nother,2\n"},
        {"a file of junk", std::string(4096, 'j')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = dir_ / "not_a_database";
        writeFile(path, c.content);
        KvlogCaptureScope capture;
        for (bool requireCurrent : {false, true})
            EXPECT_EQ(admin_->openFileRepository(KvbString(path.string()), requireCurrent),
                      nullptr);
        const std::vector<std::string> records = errorRecordTexts(capture);
        ASSERT_EQ(records.size(), 2u) << "one per open: " << ::testing::PrintToString(records);
        EXPECT_NE(admin_->getErrorMessage().str().find(records[1]), std::string::npos)
            << admin_->getErrorMessage().str() << " tells " << records[1];
    }
}

// Every refused call of the administration object is one level-5 record,
// whether the refusal is its own or the backend's.
TEST_P(OpenTest, ARefusedAdministrationCallIsOneRecord) {
    makeInfoWith({{"KVREPOSITORY", 5, 13}, {"NCOA", 1}});
    const KvbString withNul(file_ + std::string("\0.other", 7));
    const struct {
        const char* what;
        std::function<bool()> refused;
    } cases[] = {
        {"open by a name the list does not hold",
         [&] { return admin_->openRepositoryByName("No such repository", false) == nullptr; }},
        {"open a file that does not exist",
         [&] {
             return admin_->openFileRepository(KvbString((dir_ / "none.db").string()), false) ==
                    nullptr;
         }},
        {"create where a repository is",
         [&] {
             return isPostgres() ? !admin_->createRepository(connection_, prefix_)
                                 : !admin_->createFileRepository(KvbString(file_));
         }},
        {"create at a path with a NUL", [&] { return !admin_->createFileRepository(withNul); }},
        {"delete at a path with a NUL", [&] { return !admin_->deleteFileRepository(withNul); }},
        {"copy without repositories", [&] { return !admin_->copyRepository(nullptr, nullptr); }},
        {"add a name with a line break",
         [&] { return !admin_->addRepository(connection_, prefix_, "two\nlines", !isPostgres()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int time = 1; time <= 2; ++time) {
            KvlogCaptureScope capture;
            EXPECT_TRUE(c.refused());
            const std::vector<std::string> records = errorRecordTexts(capture);
            EXPECT_EQ(records.size(), 1u)
                << "time " << time << ": " << ::testing::PrintToString(records);
            if (records.size() == 1) {
                EXPECT_NE(records[0].find(admin_->getErrorMessage().str()), std::string::npos)
                    << records[0] << " tells " << admin_->getErrorMessage().str();
            }
        }
    }
}

// Opening a repository warns of nothing and records no failure, with
// warnings written; only the backend's note that the configuration left
// thread locking off is let through.
TEST_P(OpenTest, ASuccessfulOpenWarnsOfNothing) {
    makeInfoWith({{"KVREPOSITORY", 5, 13}, {"NCOA", 1}});
    ConfigScope levels(true);
    levels.set("LOG/LEVEL", KvbString("4"));
    kvlogReloadLevels();
    KvlogCaptureScope capture;
    for (bool requireCurrent : {false, true}) {
        RepoPtr repo(open(requireCurrent));
        ASSERT_NE(repo, nullptr) << admin_->getErrorMessage().str();
    }
    std::vector<std::string> loud;
    for (const KvlogRecord& r : capture.sink().records())
        if (r.level >= KVLOG_WARNING)
            loud.push_back(r.logger + ": " + r.text);
    EXPECT_EQ(loud, std::vector<std::string>{});
}

TEST_P(OpenDatabaseRoadTest, PlainPrefixesAreAccepted) {
    for (const char* p : {"A$1_", "public.T2_", "x"}) {
        RepoPtr repo(admin_->openRepository(connection_, p, false));
        EXPECT_NE(repo, nullptr) << p << ": " << admin_->getErrorMessage().str();
    }
}

TEST_P(OpenDatabaseRoadTest, ReleaseClosesTheConnection) {
    auto connections = [&] {
        int n = -1;
        EXPECT_TRUE(setup_->paramSingleton(
            KvbString("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database()"),
            &n, 0));
        return n;
    };
    // A server process leaves pg_stat_activity a moment after its client
    // hung up: wait (boundedly) for the count to settle.
    auto settlesAt = [&](int expected) {
        int n = connections();
        for (int i = 0; i < 100 && n != expected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            n = connections();
        }
        return n;
    };
    const int before = connections();
    RepoPtr repo(open());
    ASSERT_NE(repo, nullptr) << admin_->getErrorMessage().str();
    EXPECT_EQ(connections(), before + 1);
    repo.reset();
    EXPECT_EQ(settlesAt(before), before);
    // A refused open leaves no connection behind either.
    EXPECT_EQ(open(true), nullptr);
    EXPECT_EQ(admin_->getErrorMessage(), msg(1052, msg(1727, place())));
    EXPECT_EQ(settlesAt(before), before);
}

// A released repository has closed its database: a write lock it held is
// free again for another connection.
TEST_P(OpenFileRoadTest, ReleaseClosesTheFile) {
    exec("CREATE TABLE HELD (A INTEGER)");
    auto* repo = dynamic_cast<RepositoryImpl*>(open());
    ASSERT_NE(repo, nullptr) << admin_->getErrorMessage().str();
    bool busy = false;
    ASSERT_TRUE(repo->getBackend()->beginTransaction(false, nullptr));
    ASSERT_TRUE(repo->getBackend()->paramExec("INSERT INTO HELD (A) VALUES (1)", nullptr, 0));
    EXPECT_FALSE(setup_->beginTransaction(true, &busy));
    EXPECT_TRUE(busy);
    repo->release();
    busy = false;
    EXPECT_TRUE(setup_->beginTransaction(true, &busy)) << setup_->getLastError().str();
    EXPECT_FALSE(busy);
    EXPECT_TRUE(setup_->endTransaction(false));
    EXPECT_TRUE(rows("SELECT A FROM HELD").empty()) << "the open transaction was rolled back";
}

TEST_P(OpenTest, TableDefinitionFolderFromTheConfiguration) {
    fs::create_directories(dir_ / "sets");
    writeFile(dir_ / "sets" / "one.xml",
              "<?xml version=\"1.0\"?>\n<korvantadocument class=\"ReposTableCreateSpec\" "
              "version=\"1.0\">\n"
              "<tableset name=\"extra\" version=\"2\"><tabledef name=\"XTAB\"><column name=\"a\" "
              "type=\"int\"/>"
              "</tabledef></tableset>\n</korvantadocument>\n");
    config_.set("REPOS/TABLE_LIST_PATH", KvbString((dir_ / "sets").string()));
    {
        std::unique_ptr<RepositoryImpl, RepoRelease> repo(openImpl());
        ASSERT_NE(repo, nullptr) << admin_->getErrorMessage().str();
        ASSERT_NE(repo->getTableDefinitions(), nullptr);
        int count = -1;
        EXPECT_TRUE(repo->getTableDefinitions()->loadAll(&count))
            << repo->getTableDefinitions()->getErrorMessage().str();
        EXPECT_EQ(count, 1);
    }
    // A folder that cannot be listed is a warning; the open goes on.
    config_.set("REPOS/TABLE_LIST_PATH", KvbString((dir_ / "nowhere").string()));
    KvlogCaptureScope capture;
    std::unique_ptr<RepositoryImpl, RepoRelease> repo(openImpl());
    ASSERT_NE(repo, nullptr) << admin_->getErrorMessage().str();
    const auto records =
        capture.sink().records("KV.Repos.ReposAdmin.RepositoryImpl", KVLOG_WARNING);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, KVLOG_WARNING);
    EXPECT_NE(records[0].text.find("nowhere"), std::string::npos) << records[0].text;
    int count = -1;
    repo->getTableDefinitions()->loadAll(&count);
    EXPECT_EQ(count, 0);
}

// Table sets are read from $KVEXEC_HOME/etc/reposcreate, never from a folder
// under the working directory: a set left in ./etc/reposcreate would
// otherwise reach every repository the program opens.
TEST_P(OpenTest, TableDefinitionFolderNeverFromTheWorkingDirectory) {
    const fs::path sets = dir_ / "etc" / "reposcreate";
    fs::create_directories(sets);
    writeFile(sets / "stray.xml",
              "<?xml version=\"1.0\"?>\n<korvantadocument class=\"ReposTableCreateSpec\" "
              "version=\"1.0\">\n"
              "<tableset name=\"stray\" version=\"1\"><tabledef name=\"STRAY\"><column name=\"a\" "
              "type=\"int\"/></tabledef></tableset>\n</korvantadocument>\n");
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    struct Case {
        const char* name;
        std::optional<std::string> home;  // KVEXEC_HOME; nullopt: not set
        int sets;
    };
    const Case cases[] = {
        {"home not set", std::nullopt, 0},
        {"home empty", std::string(), 0},
        {"home set", dir_.string(), 1},
    };
    unsetenv("KVEXEC_HOME");
    config_.clear("REPOS/TABLE_LIST_PATH");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.home)
            config_.set("KVEXEC_HOME", KvbString(*c.home));
        else
            config_.clear("KVEXEC_HOME");
        KvlogCaptureScope capture;
        std::unique_ptr<RepositoryImpl, RepoRelease> repo(openImpl());
        ASSERT_NE(repo, nullptr) << admin_->getErrorMessage().str();
        int count = -1;
        EXPECT_TRUE(repo->getTableDefinitions()->loadAll(&count))
            << repo->getTableDefinitions()->getErrorMessage().str();
        EXPECT_EQ(count, c.sets);
        // No warning of a folder that cannot be listed either.
        EXPECT_TRUE(capture.sink().records("KV.Repos.ReposAdmin.RepositoryImpl").empty());
    }
    fs::current_path(before);
}

TEST_P(OpenTest, ByNameThroughTheRegistryAndTheFile) {
    kvresClearRepositories();
    const bool fileBased = !isPostgres();
    const KvbString where = fileBased ? KvbString(file_) : connection_;
    kvresRegisterRepository("Registered", !fileBased, where, prefix_);
    {
        RepoPtr repo(admin_->openRepositoryByName("REGISTERED", false));
        ASSERT_NE(repo, nullptr) << admin_->getErrorMessage().str();
        int isDac = -1;
        repo->getVersionInfo(&isDac, nullptr, nullptr, nullptr);
        EXPECT_EQ(isDac, GetParam().isDac);
    }
    // The file: a definition without connection and prefix keeps the
    // caller's values.
    writeFile(dir_ / "repos.ini",
              std::string("[InFile]\r\ntype=") + (fileBased ? "file" : "database") +
                  "\r\nconnection=" + where.str() + "\r\nprefix=" + prefix_.str() +
                  "\r\n[Bare]\r\ntype=file\r\n");
    config_.set("REPOS/CONFIG_FILE", KvbString((dir_ / "repos.ini").string()));
    {
        RepoPtr repo(admin_->openRepositoryByName("infile", false));
        EXPECT_NE(repo, nullptr) << admin_->getErrorMessage().str();
    }
    KvbString connection("mine"), prefix("P_");
    bool isFile = false;
    EXPECT_TRUE(admin_->lookupRepository("bare", connection, prefix, isFile));
    EXPECT_EQ(connection, KvbString("mine"));
    EXPECT_EQ(prefix, KvbString("P_"));
    EXPECT_TRUE(isFile);

    EXPECT_FALSE(admin_->lookupRepository("Nobody", connection, prefix, isFile));
    EXPECT_EQ(admin_->getErrorMessage(), msg(1306, "Nobody"));
    EXPECT_EQ(connection, KvbString("mine"));
    EXPECT_EQ(admin_->openRepositoryByName("Nobody", false), nullptr);
    EXPECT_EQ(admin_->getErrorMessage(), msg(1306, "Nobody"));
    kvresClearRepositories();
}

// On a database server every statement of an open is a round trip, and a
// prepared one costs another when it is freed (psqlODBC deallocates its plan).
// The connectivity road's statements are counted on the native SQLite file,
// which behind the counting double answers as the server would.
class OpenLayerRoadTest : public RoadTest {};

TEST_P(OpenLayerRoadTest, AnOpenReadsKeyvalAndInfoOnceEachWithoutPreparing) {
    makeInfoWith({{"KVREPOSITORY", 5, 13}, {"NCOA", 1}});
    exec("CREATE TABLE " + table("KEYVAL").str() + " (V_KEY VARCHAR(32), V_VALUE VARCHAR(255))");
    exec("INSERT INTO " + table("KEYVAL").str() + " (V_KEY, V_VALUE) VALUES ('MAX_TEXT_LEN', '4000')");
    DacTraitOverrideScope counting(DacTraitConfig{});
    RepoPtr repo(open(true));
    ASSERT_NE(repo, nullptr) << admin_->getErrorMessage().str();
    EXPECT_EQ(repo->getMinorVersion(), 13);
    EXPECT_EQ(repo->getMaxTextLength(), 4000);
    EXPECT_EQ(counting.queries(), 2);
    EXPECT_EQ(counting.prepares(), 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, OpenTest, ::testing::ValuesIn(kRoads), roadName);
INSTANTIATE_TEST_SUITE_P(Roads, OpenLayerRoadTest, ::testing::Values(kRoads[1]), roadName);
INSTANTIATE_TEST_SUITE_P(Roads, OpenFileRoadTest, ::testing::ValuesIn(kFileRoads), roadName);
INSTANTIATE_TEST_SUITE_P(Roads, OpenDatabaseRoadTest, ::testing::ValuesIn(kDatabaseRoads),
                         roadName);

// ---------------------------------------------------------------- road-independent

class OpenFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = freshDir();
        file_ = (dir_ / "r.db").string();
        KvbString error;
        RdaPtr made(
            createReposDataAccess(BACKEND_SQLITE_CREATE, KvbString(file_), "", nullptr, &error));
        ASSERT_NE(made, nullptr) << error.str();
        admin_.reset(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
        ASSERT_NE(admin_, nullptr);
        fs::create_directories(dir_ / "sets");
        config_.set("REPOS/TABLE_LIST_PATH", KvbString((dir_ / "sets").string()));
    }
    ConfigScope config_;
    fs::path dir_;
    std::string file_;
    AdminPtr admin_;
};

// Only a value that reads as true chooses the direct road; anything else
// (absent, empty, false, not a boolean) goes through the layer.
TEST_F(OpenFileTest, ForceKeyChoosesTheRoad) {
    struct Case {
        const char* value;  // null: absent
        int isDac;
    } cases[] = {{nullptr, 1},   {"", 1},     {"false", 1}, {"0", 1},
                 {"garbage", 1}, {"true", 0}, {"YES", 0},   {"1", 0}};
    for (const Case& c : cases) {
        const std::string shown = c.value ? c.value : "(absent)";
        if (c.value != nullptr)
            config_.set("REPOS/FORCE_FILE_BASED", c.value);
        else
            config_.clear("REPOS/FORCE_FILE_BASED");
        RepoPtr repo(admin_->openFileRepository(KvbString(file_), false));
        ASSERT_NE(repo, nullptr) << shown << ": " << admin_->getErrorMessage().str();
        int isDac = -1;
        repo->getVersionInfo(&isDac, nullptr, nullptr, nullptr);
        EXPECT_EQ(isDac, c.isDac) << shown;
        // The layer's connection, with a reference the caller drops.
        void* native = repo->getNativeConnection();
        EXPECT_EQ(native != nullptr, c.isDac == 1) << shown;
        if (native != nullptr) static_cast<DacConnection*>(native)->close();
    }
}

TEST_F(OpenFileTest, UnreadableConfigurationGives292) {
    const char* previous = std::getenv("KV_CONFIG_FILE");
    const std::string saved = previous ? previous : "";
    ::setenv("KV_CONFIG_FILE", dir_.c_str(), 1);  // a folder cannot be read as a file
    KvlogCaptureScope capture;
    Repository* repo = admin_->openFileRepository(KvbString(file_), false);
    const KvbString reason = kvbGetConfigError();
    if (previous)
        ::setenv("KV_CONFIG_FILE", saved.c_str(), 1);
    else
        ::unsetenv("KV_CONFIG_FILE");
    EXPECT_EQ(repo, nullptr);
    EXPECT_EQ(admin_->getErrorMessage(), msg(292, reason));
    EXPECT_EQ(capture.sink().records("KV.Repos.ReposAdmin.RepositoryAdminImpl", KVLOG_ERROR).size(),
              1u);
}

TEST_F(OpenFileTest, UnreachableDataSource) {
    EXPECT_EQ(admin_->openRepository("DSN=NoSuchDataSource_open;", "", false), nullptr);
    EXPECT_FALSE(admin_->getErrorMessage().isEmpty());
    EXPECT_EQ(admin_->openRepository("", "", false), nullptr);
    EXPECT_FALSE(admin_->getErrorMessage().isEmpty());
}

TEST_F(OpenFileTest, UnknownBackendSelectorGives1313) {
    std::unique_ptr<RepositoryImpl, RepoRelease> repo(new RepositoryImpl());
    KvbString error;
    EXPECT_FALSE(repo->init(0, nullptr, 7, KvbString(file_), "", nullptr, &error));
    EXPECT_EQ(error, msg(1313, "backend selector", 7));
    EXPECT_EQ(repo->getBackend(), nullptr);
}

}  // namespace
}  // namespace opentest
