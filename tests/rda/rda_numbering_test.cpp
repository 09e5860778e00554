// Runs in its own program: the object counter starts at 0 with the first
// backend of a process.
#include <gtest/gtest.h>

#include "access/rda_impl.h"
#include "rda_test_support.h"
#include "reposadmin/backend_kind.h"

using namespace rdatest;

TEST(RdaNumbering, FirstBackendOfAProcessIsRepo0) {
    ScratchDir dir;
    // The level is set before the backend is made, because the first two expected records are
    // written during creation.
    LevelScope level(kRdaLogger, KVLOG_INFO);
    KvlogCaptureScope capture;
    const std::string path = dir.file("n.db");
    KvbString error;
    ReposDataAccess* rda = createReposDataAccess(BACKEND_SQLITE_CREATE, KvbString(path), "", nullptr, &error);
    ASSERT_NE(rda, nullptr) << error.str();
    ReposDataAccessCursor* cursor = rda->paramSelect("SELECT 1", 0);
    ASSERT_NE(cursor, nullptr);
    // Backend, cursor and statement draw from one counter: 0, 1, 2. One more backend earlier in
    // this process would shift every number, so no second test belongs in this program.
    ReposDataAccessStatement* statement = rda->createStatement("SELECT 2");
    ASSERT_NE(statement, nullptr);
    statement->release();
    cursor->release();
    rda->release();

    std::vector<std::string> texts;
    // The same logger can also get the notice about disabled locking; only texts starting with
    // RDA_ count here.
    for (const KvlogRecord& r : capture.sink().records(kRdaLogger, KVLOG_INFO))
        if (startsWith(r.text, "RDA_")) texts.push_back(r.text);
    const std::vector<std::string> expected = {
        "RDA_Sqlite::init_INT [REPO0] file [" + path + "]",
        "RDA_Sqlite::init_create [REPO0] file [" + path + "]",
        "RDA_SqliteCursor [REPO0_CURS1] sql [SELECT 1]",
        "RDA_SqliteStatement [REPO0_STMT2] sql [SELECT 2]",
    };
    EXPECT_EQ(texts, expected);
}
