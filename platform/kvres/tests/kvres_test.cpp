/*
 * Tests how repository definitions are found, from in-process registration and from an ini-style
 * file named by a configuration option. The fixture clears both sources around each test and
 * provides a private directory; a test then registers entries or writes a file, asks for a manager
 * and checks its entries. Managers and entries are given back through release(), so the smart
 * pointers carry matching deleters. The last test covers the process-wide event manager pointer
 * and needs no fixture.
 */
#include "kvres/kvres.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "kvbase/kvb_config.h"
#include "kvlog/kvlog.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "REPOS/CONFIG_FILE";

struct ManagerDeleter {
    void operator()(RepositoryConfigurationManager* m) const { m->release(); }
};
struct EntryDeleter {
    void operator()(RepositoryConfigurationEntry* e) const { e->release(); }
};
using ManagerPtr = std::unique_ptr<RepositoryConfigurationManager, ManagerDeleter>;
using EntryPtr = std::unique_ptr<RepositoryConfigurationEntry, EntryDeleter>;

class ResourcesTest : public ::testing::Test {
  protected:
    // The registry, the option and the environment variable belong to the process, so a value left
    // by an earlier test or the calling shell could give a manager where none is expected.
    void SetUp() override {
        kvresClearRepositories();
        kvbGetConfigOptions()->clearValue(kKey);
        ::unsetenv("REPOS_CONFIG_FILE");
        const char* base = std::getenv("REPOS_TEST_TMP");
        fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(root);
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and
        // pattern then holds the real directory name.
        std::string pattern = (root / "kvres_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        kvresClearRepositories();
        kvbGetConfigOptions()->clearValue(kKey);
        // gtest runs TearDown even after a failed SetUp; dir_ is then empty and nothing is
        // removed. The error_code overload keeps a failed cleanup from throwing.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void useFile(const std::string& text) {
        const std::string p = (dir_ / "repos.ini").string();
        // The temporary stream closes at the end of this statement, so the text is written out
        // before the option names the file. A second call in one test overwrites it.
        std::ofstream(p, std::ios::binary) << text;
        kvbGetConfigOptions()->setValue(kKey, KvbDatavar(KvbString(p)));
    }
    fs::path dir_;
};

struct Expected {
    const char* name;
    bool isDatabase;
    const char* connection;
    const char* prefix;
};

void expectEntry(RepositoryConfigurationManager& m, const char* lookup, const Expected& e) {
    EntryPtr entry(m.findRepository(lookup));
    // A fatal assertion leaves only this helper: the null entry is not dereferenced, but the
    // calling test goes on.
    ASSERT_NE(entry, nullptr) << lookup;
    EXPECT_EQ(entry->getName(), KvbString(e.name)) << lookup;
    EXPECT_EQ(entry->isDatabase(), e.isDatabase) << lookup;
    EXPECT_EQ(entry->getConnectionString(), KvbString(e.connection)) << lookup;
    EXPECT_EQ(entry->getTablePrefix(), KvbString(e.prefix)) << lookup;
}

TEST_F(ResourcesTest, NothingConfiguredGivesNoManager) {
    EXPECT_EQ(getRepositoryConfigurationManager(), nullptr);
}

TEST_F(ResourcesTest, RegistryComesBeforeTheFileAndNamesIgnoreCase) {
    kvresRegisterRepository("Main", true, "DSN=pg;", "P1_");
    kvresRegisterRepository("MAIN", true, "DSN=other;", "P2_");  // replaces
    useFile(
        "; comment\r\n# another\r\n\r\n[main]\r\ntype=file\r\nconnection=/from/file.db\r\n"
        "[Local File]\r\n  TYPE = File \r\n Connection = /data/r\xC3\xA9pos.db\r\nprefix=\r\n"
        "[db]\nconnection=DSN=x;UID=u\nprefix=S.T_\n"
        "[bare]\n");
    ManagerPtr m(getRepositoryConfigurationManager());
    ASSERT_NE(m, nullptr);
    // Four, not five: the registered MAIN hides the file's [main], and Local File, db and bare add
    // to it.
    EXPECT_EQ(m->getRepositoryCount(), 4);
    expectEntry(*m, "main", {"MAIN", true, "DSN=other;", "P2_"});
    expectEntry(*m, "local file", {"Local File", false, "/data/r\xC3\xA9pos.db", ""});
    // The line splits at its first "=", so connection=DSN=x;UID=u keeps DSN=x;UID=u whole. Without
    // a type the entry counts as a database.
    expectEntry(*m, "DB", {"db", true, "DSN=x;UID=u", "S.T_"});
    expectEntry(*m, "bare", {"bare", true, "", ""});
    EXPECT_EQ(m->findRepository("nobody"), nullptr);
    EXPECT_EQ(m->getRepository(4), nullptr);
    EntryPtr first(m->getRepository(0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getName(), KvbString("MAIN"));
}

TEST_F(ResourcesTest, MalformedLinesAreLoggedAndSkipped) {
    useFile(
        "orphan=1\n[a]\nno equals here\ntype=cloud\ncolour=blue\nconnection=/a.db\n[\n[]\n[b\n"
        "[a]\nconnection=/second.db\n");
    KvlogCaptureScope capture;
    ManagerPtr m(getRepositoryConfigurationManager());
    ASSERT_NE(m, nullptr);
    // The unknown type=cloud leaves the entry a database, as if no type had been given.
    expectEntry(*m, "a", {"a", true, "/a.db", ""});  // the first definition wins
    EXPECT_EQ(m->getRepositoryCount(), 1);
    const auto records = capture.sink().records("KV.Repos.Resources", KVLOG_WARNING);
    // The count is exact, so one warning more or fewer for this text fails the test.
    EXPECT_EQ(records.size(), 7u);
    for (const auto& r : records) EXPECT_EQ(r.level, KVLOG_WARNING) << r.text;
}

// A file of many sections: every name is found, the first definition of a
// repeated name still wins, and the work of reading and looking up grows
// with the number of sections, not with its square (comparing name matching
// steps at two sizes, not times).
TEST_F(ResourcesTest, ManySectionsAreReadInLinearWork) {
    std::uint64_t work[2] = {};
    const int sizes[2] = {10000, 20000};
    for (int s = 0; s < 2; ++s) {
        const int n = sizes[s];
        std::string text;
        for (int i = 0; i < n; ++i)
            text += "[repo" + std::to_string(i) + "]\ntype=file\nconnection=/data/" + std::to_string(i) + ".db\n";
        text += "[REPO0]\nconnection=/later.db\n";
        useFile(text);
        // The counter runs on across both sizes, so only differences count. Reading it before the
        // manager is made includes the file reading as well as the three lookups.
        const std::uint64_t before = kvresTestNameComparisons();
        ManagerPtr m(getRepositoryConfigurationManager());
        ASSERT_NE(m, nullptr);
        const std::string last = "Repo" + std::to_string(n - 1);
        // The c_str() pointers belong to temporaries that live until the end of this full
        // expression, so they outlast the call.
        expectEntry(*m, last.c_str(), {("repo" + std::to_string(n - 1)).c_str(), false,
                                       ("/data/" + std::to_string(n - 1) + ".db").c_str(), ""});
        expectEntry(*m, "repo0", {"repo0", false, "/data/0.db", ""});
        EXPECT_EQ(m->findRepository("repo" + std::to_string(n)), nullptr);
        work[s] = kvresTestNameComparisons() - before;
        EXPECT_EQ(m->getRepositoryCount(), n);
    }
    // Twice the sections may cost a little over twice the work (hash
    // collisions), never four times.
    EXPECT_LE(work[1], work[0] * 5 / 2) << "10k: " << work[0] << " steps, 20k: " << work[1];
}

TEST_F(ResourcesTest, UnreadableFileLeavesTheRegistry) {
    kvbGetConfigOptions()->setValue(kKey, KvbDatavar(KvbString((dir_ / "none.ini").string())));
    KvlogCaptureScope capture;
    {
        ManagerPtr m(getRepositoryConfigurationManager());
        ASSERT_NE(m, nullptr);
        // A configured file that cannot be read still gives a manager, though an empty one; only
        // with nothing configured is the manager null.
        EXPECT_EQ(m->getRepositoryCount(), 0);
    }
    kvresRegisterRepository("r", false, "/r.db", KvbString());
    ManagerPtr m(getRepositoryConfigurationManager());
    ASSERT_NE(m, nullptr);
    expectEntry(*m, "R", {"r", false, "/r.db", ""});
    EXPECT_FALSE(capture.sink().records("KV.Repos.Resources", KVLOG_WARNING).empty());
}

class RecordingEvents final : public RepositoryEventManager {
  public:
    void objectChanged(const KvbString&, int, const KvbString&, int, const KvbString&) override {
        ++changed;
    }
    void objectRenamed(const KvbString&, const KvbString&, int, const KvbString&, const KvbString&,
                       const KvbString&) override {}
    void objectDeleted(const KvbString&, const KvbString&, int, const KvbString&) override {}
    int changed = 0;
};

TEST(ResourcesEvents, NullUntilInstalled) {
    EXPECT_EQ(getRepositoryEventManager(), nullptr);
    RecordingEvents events;
    EXPECT_EQ(kvresSetRepositoryEventManager(&events), nullptr);
    ASSERT_EQ(getRepositoryEventManager(), &events);
    getRepositoryEventManager()->objectChanged("U", 0, "Rule", 1, "R");
    EXPECT_EQ(events.changed, 1);
    // The setter returns the pointer it replaces. events lives on this stack frame, so it must be
    // uninstalled before the test ends.
    EXPECT_EQ(kvresSetRepositoryEventManager(nullptr), &events);
    EXPECT_EQ(getRepositoryEventManager(), nullptr);
}

}  // namespace
