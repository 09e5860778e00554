// The options of psqlODBC a data source or the driver's entry sets: the
// library's connections work whatever cursor options they choose, and set the
// driver's trace files off unless the caller's own string asks for them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "create_support.h"
#include "kvlog/kvlog.h"

namespace createtest {
namespace {

std::vector<std::string> errorTexts(KvlogCaptureScope& capture) {
    std::vector<std::string> out;
    for (const KvlogRecord& r : capture.sink().records())
        if (r.level >= KVLOG_ERROR) out.push_back(r.text);
    return out;
}

// psqlODBC's cursor options of a data source (UseDeclareFetch, Fetch) make
// the driver hold a transaction of its own around each query, which a probe
// that finds no table used to leave aborted: a creation, its open and a
// write go through with them.
TEST(DataSourceOptions, CursorOptionsOfTheDriverDoNotStopACreation) {
    for (const char* options : {"UseDeclareFetch=1;", "UseDeclareFetch=1;Fetch=1;",
                                "UseDeclareFetch=1;Fetch=1000;"}) {
        SCOPED_TRACE(options);
        dactest::DacPgTestDatabase pg;
        ASSERT_TRUE(pg.ok()) << pg.error();
        const fs::path dir = freshDir();
        ConfigScope config;
        emptyTableSets(config, dir);
        AdminPtr admin(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
        ASSERT_NE(admin, nullptr);
        const KvbString connection =
            pg.connectionString() + KvbString(options) + KvbString("KVXTYPE=ODBC;");
        KvlogCaptureScope capture;
        ASSERT_TRUE(admin->createRepository(connection, "p_")) << admin->getErrorMessage().str();
        EXPECT_EQ(errorTexts(capture), std::vector<std::string>{});
        RepoPtr repo(admin->openRepository(connection, "p_", true));
        ASSERT_NE(repo, nullptr) << admin->getErrorMessage().str();
        EXPECT_EQ(repo->getRepositoryUUID().length(), 36u);
        repo.reset();
        // A second creation reads the version rows and refuses.
        EXPECT_FALSE(admin->createRepository(connection, "p_"));
        EXPECT_EQ(admin->getErrorMessage(), msg(1304));
    }
}

// The driver's library as the test run's odbcinst.ini names it.
std::string driverLibrary() {
    const char* folder = std::getenv("ODBCSYSINI");
    if (folder == nullptr) return std::string();
    std::ifstream in(std::string(folder) + "/odbcinst.ini");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Driver=", 0) == 0) return line.substr(7);
    return std::string();
}

std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ignored;
    for (const auto& e : fs::directory_iterator(dir, ignored)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A data source with the driver's trace on (CommLog=1, Debug=1): a creation
// and an open through it leave no trace file of the driver, while a caller's
// string that asks for the trace still gets it. The driver manager reads its
// configuration once per process, so each case runs in a fresh one (a death
// test runs this binary again); the trace goes to a short folder of the
// test's own (the driver's Logdir, which it keeps in a small buffer), not to
// /tmp itself.
TEST(DriverLogging, ATracingDataSourceLeavesNoTraceFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string library = driverLibrary();
    const char* host = std::getenv("REPOS_TEST_PG_HOST");
    const char* port = std::getenv("REPOS_TEST_PG_PORT");
    const char* user = std::getenv("REPOS_TEST_PG_USER");
    ASSERT_TRUE(!library.empty() && host != nullptr && port != nullptr && user != nullptr)
        << "run through tools/run_tests.sh, which starts the server and writes the ODBC configuration";
    struct Case {
        const char* name;
        const char* options;  // added to the caller's connection string
        bool traced;
    } const cases[] = {
        {"the data source alone", "", false},
        {"the caller asks for the trace", "CommLog=1;", true},
    };
    // The child of a death test runs this body again in a new process: it
    // takes the parent's folder from the environment.
    const char* given = std::getenv("REPOS_TEST_DRIVER_LOG_DIR");
    std::string root = given != nullptr ? std::string(given) : std::string("/tmp/rlogXXXXXX");
    if (given == nullptr) {
        ASSERT_NE(::mkdtemp(root.data()), nullptr);
    }
    setenv("REPOS_TEST_DRIVER_LOG_DIR", root.c_str(), 1);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = fs::path(root) / std::to_string(++index);
        const fs::path logs = dir / "l";
        fs::create_directories(logs);
        // The folder of the trace is the driver's own setting, in the entry
        // named as the driver calls itself.
        std::ofstream(dir / "odbcinst.ini") << "[PostgreSQL]\nDriver=" << library << "\n\n"
                                            << "[PostgreSQL ANSI]\nDriver=" << library
                                            << "\nLogdir=" << logs.string() << "\n";
        std::ofstream(dir / "odbc.ini") << "[traced]\nDriver=PostgreSQL\nServername=" << host
                                        << "\nPort=" << port << "\nDatabase=postgres\nUsername=" << user
                                        << "\nCommLog=1\nDebug=1\n";
        EXPECT_EXIT(
            {
                setenv("ODBCSYSINI", dir.c_str(), 1);
                setenv("ODBCINI", (dir / "odbc.ini").c_str(), 1);
                setenv("REPOS_TEST_PG_DSN", "traced", 1);
                bool ok = false;
                {
                    ConfigScope config;
                    emptyTableSets(config, dir);
                    dactest::DacPgTestDatabase pg;
                    AdminPtr admin(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
                    const KvbString connection =
                        pg.connectionString() + KvbString(c.options) + KvbString("KVXTYPE=ODBC;");
                    ok = pg.ok() && admin->createRepository(connection, "t_");
                    RepoPtr repo(ok ? admin->openRepository(connection, "t_", true) : nullptr);
                    ok = ok && repo != nullptr;
                }
                std::exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
        bool trace = false, debug = false;
        for (const std::string& name : filesIn(logs)) {
            trace = trace || name.rfind("psqlodbc_", 0) == 0;
            debug = debug || name.rfind("mylog_", 0) == 0;
        }
        EXPECT_EQ(trace, c.traced) << ::testing::PrintToString(filesIn(logs));
        EXPECT_FALSE(debug) << ::testing::PrintToString(filesIn(logs));
    }
    unsetenv("REPOS_TEST_DRIVER_LOG_DIR");
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace createtest
