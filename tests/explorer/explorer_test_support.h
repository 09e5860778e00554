/*
 * Creates an exploration object from the fixture's repository and sends events to recorder_ while
 * a test runs. Tests reach the object through explorer(), make projects with makeProject and read
 * captured log records with records(). Teardown undoes the setup in reverse order, with the base
 * fixture last.
 */
#pragma once

// The exploration object over each test's repository (released before it),
// with the event recorder installed.

#include <memory>
#include <string>
#include <vector>

#include "domain_fixture.h"
#include "kvlog/kvlog.h"
#include "kvres/kvres.h"
#include "reposadmin/explorer_repository_data_access.h"

namespace domaintest {

using ExplorerPtr = Owned<ExplorerRepositoryDataAccess>;

class ExplorerTest : public DomainTest {
  protected:
    void SetUp() override {
        DomainTest::SetUp();
        // A fatal failure in the base only leaves the base's own function, so without this check
        // setup would go on with a repository that may not exist.
        if (HasFatalFailure()) return;
        explorer_.reset(repo()->createExplorerDataAccess());
        ASSERT_NE(explorer_, nullptr) << repo()->getErrorMessage().str();
        events_ = std::make_unique<KvresEventManagerScope>(&recorder_);
    }
    void TearDown() override {
        events_.reset();
        explorer_.reset();
        DomainTest::TearDown();
    }
    ExplorerRepositoryDataAccess* explorer() { return explorer_.get(); }

    int makeProject(const char* name, int folder = 0) {
        int id = -1;
        EXPECT_TRUE(explorer()->createProject(name, "comment", "ann", 0, folder, &id)) << name;
        return id;
    }
    std::vector<KvlogRecord> records(KvlogCaptureScope& capture) {
        return capture.sink().records("KV.Repos.ReposAdmin.BaseRDA");
    }

    KvresRecordingEventManager recorder_;

  private:
    ExplorerPtr explorer_;
    std::unique_ptr<KvresEventManagerScope> events_;
};

}  // namespace domaintest
