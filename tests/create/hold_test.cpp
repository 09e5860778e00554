// A creation and a delete of a SQLite file decide under one hold of it:
// two creations of one new file never both succeed and lose one's data, and
// a delete takes only a repository's file, never another program's database,
// any other file, or a repository another connection is writing into.
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <latch>
#include <thread>

#include "create_support.h"
#include "kvbase/kvb_busy.h"
#include "kvlog/kvlog.h"
#include "reposadmin/common_repository_data_access.h"
#include "sqlite_lock_holder.h"

namespace createtest {
namespace {

std::vector<std::string> errorTexts(KvlogCaptureScope& capture) {
    std::vector<std::string> out;
    for (const KvlogRecord& r : capture.sink().records())
        if (r.level >= KVLOG_ERROR) out.push_back(r.text);
    return out;
}

// Adds count rules named tag-N through a repository opened on file; the ids
// answered, or an empty list with *why set.
std::vector<int> addRules(const std::string& file, const std::string& tag, int count, std::string* why) {
    AdminPtr admin(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
    Owned<Repository> repository(admin->openFileRepository(KvbString(file), false));
    if (!repository) {
        *why = admin->getErrorMessage().str();
        return {};
    }
    Owned<CommonRepositoryDataAccess> common(repository->createCommonDataAccess());
    std::vector<int> ids;
    const KvbString e("");
    for (int i = 0; i < count; ++i) {
        const int id = common->addRule(KvbString(tag + "-" + std::to_string(i)), e, e, e, e, e, e, 0, e, e);
        if (id <= 0) {
            KvbString text("");
            *why = common->getErrorMessage(text).str();
            return {};
        }
        ids.push_back(id);
    }
    return ids;
}

int ruleCount(const std::string& file) {
    KvbString error;
    RdaPtr db(createReposDataAccess(BACKEND_SQLITE_OPEN, KvbString(file), "", nullptr, &error));
    if (!db) return -1;
    int rules = -1;
    if (!db->paramSingleton(KvbString("SELECT COUNT(*) FROM RULE"), &rules, 0)) return -1;
    return rules;
}

// Two creators of one new file at the same moment, many times over: at most
// one creation answers true, the other is told a repository is there, and
// every rule either program was given an id for is in the file afterwards.
TEST(CreationHold, TwoCreatorsOfOneNewFileNeverBothWinNorLoseRules) {
    for (const bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct road" : "through the layer");
        ConfigScope config;
        const fs::path dir = freshDir();
        emptyTableSets(config, dir);
        if (direct)
            config.set("REPOS/FORCE_FILE_BASED", "true");
        else
            config.clear("REPOS/FORCE_FILE_BASED");
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            const std::string file = (dir / ("race" + std::to_string(round) + ".db")).string();
            std::latch start(2);
            bool created[2] = {false, false};
            std::string refusal[2], why[2];
            std::vector<int> ids[2];
            auto creator = [&](int who) {
                AdminPtr admin(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
                start.arrive_and_wait();
                created[who] = admin->createFileRepository(KvbString(file));
                if (!created[who]) refusal[who] = admin->getErrorMessage().str();
                ids[who] = addRules(file, "p" + std::to_string(who), 30, &why[who]);
            };
            std::thread a(creator, 0), b(creator, 1);
            a.join();
            b.join();
            EXPECT_FALSE(created[0] && created[1]) << "two creations of one file both answered true";
            EXPECT_TRUE(created[0] || created[1]) << refusal[0] << " / " << refusal[1];
            for (int who : {0, 1}) {
                if (!created[who]) {
                    EXPECT_EQ(refusal[who], msg(1304).str());
                }
                EXPECT_EQ(ids[who].size(), 30u) << why[who];
            }
            EXPECT_EQ(ruleCount(file), 60) << "every rule given an id is stored";
        }
    }
}

// What deleteFileRepository leaves alone, each file byte for byte, with one
// record of why; and what it deletes.
TEST(DeletingFiles, OnlyARepositorysFileGoes) {
    ConfigScope config;
    const fs::path dir = freshDir();
    emptyTableSets(config, dir);
    config.clear("REPOS/FORCE_FILE_BASED");
    AdminPtr admin(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
    ASSERT_NE(admin, nullptr);

    const std::string program = (dir / "program.db").string();
    {
        KvbString error;
        RdaPtr other(createReposDataAccess(BACKEND_SQLITE_CREATE, KvbString(program), "", nullptr, &error));
        ASSERT_NE(other, nullptr) << error.str();
        for (const char* t : {"job", "report", "users", "rule"}) {
            execOn(*other, std::string("CREATE TABLE ") + t + " (id INTEGER, what VARCHAR(20))");
            execOn(*other, std::string("INSERT INTO ") + t + " VALUES (1, 'kept')");
        }
    }
    const std::string text = (dir / "notes.txt").string();
    writeFile(text, "not a database, just some notes\n");
    const std::string busy = (dir / "busy.db").string();
    ASSERT_TRUE(admin->createFileRepository(KvbString(busy))) << admin->getErrorMessage().str();

    struct Case {
        const char* name;
        std::string file;
        std::string expected;  // the text the refusal holds
        bool holdLock;
    } const cases[] = {
        {"another program's database", program, msg(1776, program, "job, report, rule, users").str(), false},
        {"a text file", text, "not a database", false},
        {"a repository under another connection's write", busy, "busy", true},
        {"a folder", dir.string(), "[1784]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool folder = fs::is_directory(c.file);
        const std::string before = folder ? std::string() : readFile(c.file);
        repostest::SqliteLockHolder holder;
        std::string why;
        if (c.holdLock) {
            ASSERT_TRUE(holder.start(c.file, 20000, &why)) << why;
        }
        KvlogCaptureScope capture;
        EXPECT_FALSE(admin->deleteFileRepository(KvbString(c.file)));
        EXPECT_NE(admin->getErrorMessage().str().find(c.expected), std::string::npos)
            << admin->getErrorMessage().str();
        EXPECT_EQ(errorTexts(capture).size(), 1u);
        holder.stop();
        ASSERT_TRUE(fs::exists(c.file));
        if (!folder) {
            EXPECT_EQ(readFile(c.file), before) << "the file is unchanged";
        }
    }

    // A repository goes with its journal; a left-over journal of a crash
    // would otherwise meet a later creation at the same path.
    writeFile(busy + "-journal", "");
    KvlogCaptureScope capture;
    EXPECT_TRUE(admin->deleteFileRepository(KvbString(busy))) << admin->getErrorMessage().str();
    EXPECT_FALSE(fs::exists(busy));
    EXPECT_FALSE(fs::exists(busy + "-journal"));
    // A path with nothing there is deleted already; so is an empty file, all
    // that a creation that stopped at its start leaves.
    EXPECT_TRUE(admin->deleteFileRepository(KvbString(busy)));
    writeFile(busy, "");
    EXPECT_TRUE(admin->deleteFileRepository(KvbString(busy))) << admin->getErrorMessage().str();
    EXPECT_FALSE(fs::exists(busy));
    EXPECT_TRUE(errorTexts(capture).empty());
}

// A connection of another SQLite program to a file, in this process.
class OtherProgram {
  public:
    explicit OtherProgram(const std::string& file) {
        sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_busy_timeout(db_, 2000);
    }
    ~OtherProgram() { sqlite3_close_v2(db_); }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;
    std::string exec(const std::string& sql) {
        char* message = nullptr;
        std::string out;
        auto row = [](void* into, int, char** values, char**) {
            *static_cast<std::string*>(into) = values[0] != nullptr ? values[0] : "";
            return 0;
        };
        if (sqlite3_exec(db_, sql.c_str(), row, &out, &message) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << (message != nullptr ? message : "");
            sqlite3_free(message);
        }
        return out;
    }

  private:
    sqlite3* db_ = nullptr;
};

// The names a delete leaves in dir beside the ones given: none of its own.
std::vector<std::string> leftOver(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind(".deleting-", 0) == 0) out.push_back(entry.path().string());
    return out;
}

// Calls onMessage with each message as it comes.
class MessageHook final : public RepositoryStatusCallback {
  public:
    bool reportProgress(const KvbString&) override { return true; }
    void reportMessage(const KvbString& text) override {
        messages.push_back(text.str());
        if (onMessage) onMessage(text.str());
    }
    std::vector<std::string> messages;
    std::function<void(const std::string&)> onMessage;
};

struct FileRoad {
    const char* name;
    bool direct;
};
const FileRoad kFileRoads[] = {{"through the layer", false}, {"direct", true}};

// The file a delete checked is the file it unlinks: another file renamed
// onto the path while the delete holds the repository is kept, byte for
// byte; a symbolic link goes by itself and its target stays a repository.
// Every path the call takes on is announced first, a missing one included.
TEST(DeletingFiles, TheFileCheckedIsTheFileThatGoes) {
    for (const FileRoad& road : kFileRoads) {
        SCOPED_TRACE(road.name);
        ConfigScope config;
        const fs::path dir = freshDir();
        emptyTableSets(config, dir);
        if (road.direct)
            config.set("REPOS/FORCE_FILE_BASED", "true");
        else
            config.clear("REPOS/FORCE_FILE_BASED");
        AdminPtr admin(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
        ASSERT_NE(admin, nullptr);
        MessageHook hook;
        admin->setStatusCallback(&hook);

        const std::string repos = (dir / "repos.db").string();
        const std::string program = (dir / "program.db").string();
        ASSERT_TRUE(admin->createFileRepository(KvbString(repos))) << admin->getErrorMessage().str();
        {
            OtherProgram other(program);
            other.exec("CREATE TABLE rule (id INTEGER, what TEXT); INSERT INTO rule VALUES (1, 'kept')");
        }
        const std::string programBytes = readFile(program);

        // A restore or an editor's save renames its file onto the path just
        // as the delete announces itself.
        hook.messages.clear();
        hook.onMessage = [&](const std::string& text) {
            if (text == "Delete file " + repos) fs::rename(program, repos);
        };
        {
            KvlogCaptureScope capture;
            EXPECT_FALSE(admin->deleteFileRepository(KvbString(repos)));
            EXPECT_NE(admin->getErrorMessage().str().find("[1795]"), std::string::npos)
                << admin->getErrorMessage().str();
            EXPECT_EQ(errorTexts(capture).size(), 1u);
        }
        hook.onMessage = nullptr;
        EXPECT_EQ(readFile(repos), programBytes) << "the other program's file is kept at the path";
        EXPECT_EQ(hook.messages, std::vector<std::string>{"Delete file " + repos});

        // A link to a repository: the link is the path's file, the target a
        // file of its own name.
        const std::string target = (dir / "target.db").string();
        const std::string link = (dir / "link.db").string();
        ASSERT_TRUE(admin->createFileRepository(KvbString(target))) << admin->getErrorMessage().str();
        fs::create_symlink("target.db", link);
        EXPECT_TRUE(admin->deleteFileRepository(KvbString(link))) << admin->getErrorMessage().str();
        EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
        EXPECT_EQ(ruleCount(target), 0) << "the target is still a repository";

        // Nothing there: deleted already, and said so.
        const std::string missing = (dir / "missing.db").string();
        hook.messages.clear();
        KvlogCaptureScope capture;
        EXPECT_TRUE(admin->deleteFileRepository(KvbString(missing)));
        EXPECT_EQ(hook.messages, std::vector<std::string>{"Delete file " + missing});
        EXPECT_TRUE(errorTexts(capture).empty());
        EXPECT_EQ(leftOver(dir), std::vector<std::string>{});
        admin->setStatusCallback(nullptr);
    }
}

// Another connection that has the repository open and goes on with it. In
// WAL mode it holds no lock while idle, yet would write on into a WAL of a
// file that is gone: the delete is refused as busy and the holder's next
// rule is stored. In rollback mode the delete goes, and the holder's next
// write fails saying that its file was deleted or moved.
TEST(DeletingFiles, AnotherConnectionsHoldIsBusyInWalModeAndToldOtherwise) {
    enum class Holder { Library, Program };
    for (const FileRoad& road : kFileRoads) {
        for (const Holder holder : {Holder::Library, Holder::Program}) {
            SCOPED_TRACE(std::string(road.name) + (holder == Holder::Library ? ", a second Repository" : ", another program"));
            ConfigScope config;
            const fs::path dir = freshDir();
            emptyTableSets(config, dir);
            if (road.direct)
                config.set("REPOS/FORCE_FILE_BASED", "true");
            else
                config.clear("REPOS/FORCE_FILE_BASED");
            AdminPtr admin(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
            ASSERT_NE(admin, nullptr);
            const std::string wal = (dir / "wal.db").string();
            ASSERT_TRUE(admin->createFileRepository(KvbString(wal))) << admin->getErrorMessage().str();
            auto program = std::make_unique<OtherProgram>(wal);
            EXPECT_EQ(program->exec("PRAGMA journal_mode = WAL"), "wal");
            RepoPtr held;
            Owned<CommonRepositoryDataAccess> common;
            const KvbString e("");
            if (holder == Holder::Library) {
                held.reset(admin->openFileRepository(KvbString(wal), false));
                ASSERT_NE(held, nullptr) << admin->getErrorMessage().str();
                common.reset(held->createCommonDataAccess());
                ASSERT_GT(common->addRule(KvbString("before"), e, e, e, e, e, e, 0, e, e), 0);
                program.reset();  // the repository alone holds it
            } else {
                program->exec("SELECT COUNT(*) FROM RULE");
            }

            KvlogCaptureScope capture;
            EXPECT_FALSE(admin->deleteFileRepository(KvbString(wal)));
            EXPECT_TRUE(kvbIsBusyText(admin->getErrorMessage())) << admin->getErrorMessage().str();
            EXPECT_EQ(errorTexts(capture).size(), 1u);
            EXPECT_TRUE(fs::exists(wal));
            EXPECT_TRUE(fs::exists(wal + "-wal"));
            if (holder == Holder::Library) {
                const int id = common->addRule(KvbString("after"), e, e, e, e, e, e, 0, e, e);
                ASSERT_GT(id, 0);
                Owned<ReposDataAccessCursor> found(common->findRule(id, e, e));
                ASSERT_NE(found, nullptr);
                EXPECT_EQ(found->next(), FETCH_ROW);
            } else {
                program->exec("INSERT INTO RULE (RU_ID, RU_DESC, RU_UUID) VALUES (900, 'after', 'program-900')");
            }
            EXPECT_EQ(ruleCount(wal), holder == Holder::Library ? 2 : 1) << "the holder's rules are stored";
            EXPECT_EQ(leftOver(dir), std::vector<std::string>{});
        }

        // Rollback mode: nothing stops the delete; the holder is told.
        SCOPED_TRACE(std::string(road.name) + ", rollback mode");
        ConfigScope config;
        const fs::path dir = freshDir();
        emptyTableSets(config, dir);
        if (road.direct)
            config.set("REPOS/FORCE_FILE_BASED", "true");
        else
            config.clear("REPOS/FORCE_FILE_BASED");
        AdminPtr admin(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
        ASSERT_NE(admin, nullptr);
        const std::string file = (dir / "repos.db").string();
        ASSERT_TRUE(admin->createFileRepository(KvbString(file))) << admin->getErrorMessage().str();
        RepoPtr held(admin->openFileRepository(KvbString(file), false));
        ASSERT_NE(held, nullptr) << admin->getErrorMessage().str();
        Owned<CommonRepositoryDataAccess> common(held->createCommonDataAccess());
        const KvbString e("");
        ASSERT_GT(common->addRule(KvbString("before"), e, e, e, e, e, e, 0, e, e), 0);
        EXPECT_TRUE(admin->deleteFileRepository(KvbString(file))) << admin->getErrorMessage().str();
        EXPECT_FALSE(fs::exists(file));
        EXPECT_LE(common->addRule(KvbString("after"), e, e, e, e, e, e, 0, e, e), 0);
        KvbString text("");
        EXPECT_NE(common->getErrorMessage(text).str().find(msg(1796).str()), std::string::npos)
            << common->getErrorMessage(text).str();
        EXPECT_FALSE(fs::exists(file)) << "nothing comes back at the path";
    }
}

}  // namespace
}  // namespace createtest
