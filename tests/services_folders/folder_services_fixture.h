#pragma once

// The fixture of the folder manager and event queue tests: each road's new
// repository, the services' loggers opened down to level 1 so that their
// trace records can be checked, and a backend that fails chosen calls for
// the services that are made over it.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domain_fixture.h"
#include "fault_rda.h"
#include "kvlog/kvlog.h"
#include "reposadmin/metadata_repository_data_access.h"
#include "reposadmin/object_info_row.h"
#include "reposadmin/repository_event_queue_manager.h"
#include "reposadmin/repository_folder_manager.h"

namespace domaintest {

using ManagerPtr = Owned<RepositoryFolderManager>;
using QueuePtr = Owned<RepositoryEventQueueManager>;
using MetaPtr = Owned<MetadataRepositoryDataAccess>;

inline constexpr const char* kFolderLogger = "KV.Repos.ReposAdmin.FolderMgr";
inline constexpr const char* kQueueLogger = "KV.Repos.ReposAdmin.ReposEventQueue";

// (level, text) of every record of one logger, in order.
using Records = std::vector<std::pair<int, std::string>>;
inline Records recordsOf(KvlogCaptureScope& capture, const char* logger) {
    Records out;
    for (const KvlogRecord& r : capture.sink().records(logger)) out.emplace_back(r.level, r.text);
    return out;
}

class FolderServicesTest : public DomainTest {
  protected:
    void SetUp() override {
        DomainTest::SetUp();
        for (const char* name : {kFolderLogger, kQueueLogger}) {
            Logger* logger = kvlogGetLogger(name);
            levels_.emplace_back(logger, logger->getLevel());
            logger->setLevel(KVLOG_TRACE);
        }
    }
    void TearDown() override {
        for (auto& [logger, level] : levels_) logger->setLevel(level);
        DomainTest::TearDown();
    }

    ManagerPtr manager() {
        ManagerPtr made(repo()->createFolderManager());
        EXPECT_NE(made, nullptr);
        return made;
    }
    // Services over the faulting backend; the backend must outlive them.
    ManagerPtr managerOver(FaultingReposDataAccess& faulty) {
        interposeBackend(&faulty);
        ManagerPtr made(repo()->createFolderManager());
        interposeBackend(nullptr);
        EXPECT_NE(made, nullptr);
        return made;
    }
    QueuePtr queueOver(FaultingReposDataAccess& faulty) {
        interposeBackend(&faulty);
        QueuePtr made(repo()->createEventQueueManager());
        interposeBackend(nullptr);
        EXPECT_NE(made, nullptr);
        return made;
    }
    MetaPtr metadata() { return MetaPtr(repo()->createMetadataDataAccess()); }

    int makeFolder(RepositoryFolderManager* m, int parent, const char* name) {
        int id = -1;
        EXPECT_TRUE(m->createFolder(parent, name, &id)) << name << ": " << m->getErrorMessage().str();
        return id;
    }
    // Every folder row, sorted: what a refused change must leave alone.
    std::vector<std::string> folderRows() {
        auto all = rows("SELECT FLDR_ID, FLDR_PAR, FLDR_NAM, NAM_NORM FROM " + table("FOLDER").str());
        std::sort(all.begin(), all.end());
        return all;
    }

  private:
    std::vector<std::pair<Logger*, int>> levels_;
};

}  // namespace domaintest
