// A creation and a delete of a SQLite file decide under one hold of it:
// two creations of one new file never both succeed and lose one's data, and
// a delete takes only a repository's file, never another program's database,
// any other file, or a repository another connection is writing into.
#include <atomic>
#include <latch>
#include <thread>

#include "create_support.h"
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

}  // namespace
}  // namespace createtest
