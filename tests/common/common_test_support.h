#pragma once

// The common data access object over each test's repository, released
// before it, and what the common tests share.

#include <memory>
#include <string>
#include <vector>

#include "domain_fixture.h"
#include "kvlog/kvlog.h"
#include "kvres/kvres.h"
#include "reposadmin/common_repository_data_access.h"

namespace domaintest {

using CommonPtr = Owned<CommonRepositoryDataAccess>;

inline KvbString monitorMsg(int number) { return kvb_get_message("test", 0, "Monitor Admin", number); }

class CommonTest : public DomainTest {
  protected:
    void SetUp() override {
        DomainTest::SetUp();
        if (HasFatalFailure()) return;
        common_.reset(repo()->createCommonDataAccess());
        ASSERT_NE(common_, nullptr) << repo()->getErrorMessage().str();
    }
    void TearDown() override {
        common_.reset();
        DomainTest::TearDown();
    }
    CommonRepositoryDataAccess* common() { return common_.get(); }

    // Makes every later statement on the table fail: the failure seam of
    // the tests that need one late in a unit of work.
    void dropTable(const char* key) { exec("DROP TABLE " + table(key).str()); }

    int addRule(const char* name, int folder = 0, const char* uuid = nullptr) {
        return common()->addRule(name, "SET", "A > 1", "", "<meta/>", "ann", uuid ? uuid : (std::string("U-") + name).c_str(),
                                 folder, "about", "Display");
    }

    CommonPtr common_;
    KvresRecordingEventManager recorder_;
};

}  // namespace domaintest
