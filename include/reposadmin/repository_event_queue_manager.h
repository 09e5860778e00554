#pragma once

// The repository event queue: events stored in the repository for other
// programs to read. Made by Repository::createEventQueueManager; the caller
// ends it with release() (never delete) before the repository.
//
// The order of the operations is fixed; later operations are appended.
class RepositoryEventQueueManager {
  public:
    // Deletes the queue object.
    virtual void release() = 0;

  protected:
    ~RepositoryEventQueueManager() = default;
};
