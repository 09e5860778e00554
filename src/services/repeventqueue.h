#pragma once

// The repository event queue service. Only its frame exists so far: the
// queue operations come with the metadata data access object.

#include "reposadmin/repository_event_queue_manager.h"

class Logger;
class MetadataRepositoryDataAccess;
class Repository;

class RepositoryEventQueueManagerImpl final : public RepositoryEventQueueManager {
  public:
    // Takes a metadata data access object from the repository; it may get none.
    explicit RepositoryEventQueueManagerImpl(Repository* repository);
    ~RepositoryEventQueueManagerImpl();

    RepositoryEventQueueManagerImpl(const RepositoryEventQueueManagerImpl&) = delete;
    RepositoryEventQueueManagerImpl& operator=(const RepositoryEventQueueManagerImpl&) = delete;

    void release() override;

    MetadataRepositoryDataAccess* metadataAccess() const { return metadata; }

  private:
    Repository* repository = nullptr;              // not owned
    MetadataRepositoryDataAccess* metadata = nullptr;  // owned
    Logger* logger = nullptr;
};
