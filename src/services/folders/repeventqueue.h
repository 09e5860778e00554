#pragma once

// The repository event queue service: events that the programs sharing a
// repository leave for each other, kept by the metadata data access object;
// the queue adds the logging.

#include "domain/repos_share.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/repository_event_queue_manager.h"

class Logger;
class MetadataRepositoryDataAccess;
class Repository;

class RepositoryEventQueueManagerImpl final : public RepositoryEventQueueManager {
  public:
    // Takes a metadata data access object from the repository; it may get
    // none, and every operation then fails at once.
    explicit RepositoryEventQueueManagerImpl(Repository* repository);
    ~RepositoryEventQueueManagerImpl();

    RepositoryEventQueueManagerImpl(const RepositoryEventQueueManagerImpl&) = delete;
    RepositoryEventQueueManagerImpl& operator=(const RepositoryEventQueueManagerImpl&) = delete;

    void release() override;
    bool addEvent(const KvbString& subject, int changeType, const KvbString& other, const KvbString& source,
                  int* outEventId, KvbString* outErrorText) override;
    ReposDataAccessCursor* getEvents(int eventId, double sinceTime, const KvbString& ownSource,
                                     KvbString* outErrorText) override;
    bool removeEvents(int beforeEventId, double beforeTime, KvbString* outErrorText) override;

    MetadataRepositoryDataAccess* metadataAccess() const { return metadata; }

  private:
    // Logs the reason of a failed call at level 5 and hands it to the caller:
    // the metadata call's error output, else the metadata object's text.
    void fail(int line, const KvbString& errorOutput, KvbString* outErrorText);

    // Keeps the repository, and its backend, open while the service lives.
    ReposShare share;
    Repository* repository = nullptr;                  // not owned
    MetadataRepositoryDataAccess* metadata = nullptr;  // owned
    Logger* logger = nullptr;
};
