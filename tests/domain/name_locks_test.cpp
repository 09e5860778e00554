// Name locks of one PostgreSQL repository opened under two spellings of its
// table prefix: "RLK_" (the tables of the current schema) and "public.RLK_"
// name the same tables, so they must take the same locks. The key used to
// hash the prefix as spelled: a writer of one spelling never waited for a
// writer of the other, and both stored what only one may.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "admin/repositoryimpl.h"
#include "dac_test_support.h"
#include "repos_test_support.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/repository.h"
#include "reposadmin/repository_admin.h"

namespace {

using repostest::ConfigScope;
using repostest::CursorPtr;
using repostest::Owned;

class NameLockKeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pg_.ok()) << pg_.error();
        const auto dir = repostest::freshDir("name_locks");
        config_.clear("REPOS/FORCE_FILE_BASED");
        repostest::emptyTableSets(config_, dir);
        admin_.reset(createRepositoryAdmin(0, (dir / "repos.lst").c_str()));
        ASSERT_NE(admin_, nullptr) << getRepositoryAdminError();
        connection_ = pg_.connectionString() + KvbString("KVXTYPE=ODBC;");
        ASSERT_TRUE(admin_->createRepository(connection_, "RLK_")) << admin_->getErrorMessage().str();
        for (const char* prefix : {"RLK_", "public.RLK_"}) {
            spellings_.emplace_back(admin_->openRepository(connection_, prefix, true));
            ASSERT_NE(spellings_.back(), nullptr) << prefix << ": " << admin_->getErrorMessage().str();
        }
    }

    ReposDataAccess* backendOf(int spelling) {
        return dynamic_cast<RepositoryImpl*>(spellings_[spelling].get())->getBackend();
    }
    int count(const std::string& tableKey, const std::string& where) {
        KvbString table;
        EXPECT_TRUE(spellings_[0]->getQualifiedTableName(KvbString(tableKey.c_str()), true, &table, nullptr));
        CursorPtr cursor(backendOf(0)->paramSelect(KvbString("SELECT COUNT(*) FROM ") + table +
                                                       KvbString((" WHERE " + where).c_str()),
                                                   0));
        EXPECT_NE(cursor, nullptr) << backendOf(0)->getLastError().str();
        return cursor && cursor->next() == FETCH_ROW ? cursor->getInt(0) : -1;
    }

    // The first spelling holds a caller's level in which first ran (and so
    // holds its name locks) while the second spelling runs second on a
    // thread of its own; the level commits a while later. With one lock key
    // the second waits for that commit and then sees what the first stored.
    template <class First, class Second>
    void whileTheFirstHoldsItsLevel(First first, Second second) {
        ReposDataAccess* holder = backendOf(0);
        ASSERT_TRUE(holder->beginTransaction(true, nullptr));
        first();
        std::thread other(second);
        // Time for the other writer to reach its lock; the outcome below does
        // not depend on it when the keys match.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_TRUE(holder->endTransaction(true)) << holder->getLastError().str();
        other.join();
    }

    dactest::DacPgTestDatabase pg_;
    ConfigScope config_;
    Owned<RepositoryAdmin> admin_;
    KvbString connection_;
    std::vector<Owned<Repository>> spellings_;
};

TEST_F(NameLockKeysTest, TwoSpellingsOfOnePrefixStoreOneCategoryOfAName) {
    Owned<CommonRepositoryDataAccess> first(spellings_[0]->createCommonDataAccess());
    Owned<CommonRepositoryDataAccess> second(spellings_[1]->createCommonDataAccess());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    int firstId = 0;
    int secondId = 0;
    whileTheFirstHoldsItsLevel([&] { firstId = first->addGlobalCategory("Same", "first"); },
                               [&] { secondId = second->addGlobalCategory("Same", "second"); });
    EXPECT_GT(firstId, 0);
    EXPECT_EQ(secondId, firstId) << "an existing category is handed back";
    EXPECT_EQ(count("GCATS", "GCNAME = 'Same'"), 1);
}

TEST_F(NameLockKeysTest, TwoSpellingsOfOnePrefixAddOneCounterRowOfAKey) {
    KvbDatavar firstId;
    KvbDatavar secondId;
    bool secondDrawn = false;
    whileTheFirstHoldsItsLevel([&] { ASSERT_TRUE(backendOf(0)->getNextId("RLK_PROBE", &firstId)); },
                               [&] { secondDrawn = backendOf(1)->getNextId("RLK_PROBE", &secondId); });
    EXPECT_TRUE(secondDrawn) << backendOf(1)->getLastError().str();
    EXPECT_NE(secondId.asInt(), firstId.asInt()) << "one id handed out twice";
    EXPECT_EQ(count("UCURID", "NI_KEY = 'RLK_PROBE'"), 1);
}

}  // namespace
