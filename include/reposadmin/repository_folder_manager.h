#pragma once

#include "kvbase/kvb_string.h"

// The folder service of a repository: the folder tree, object paths and
// object locks. Made by Repository::createFolderManager; the caller ends it
// with release() before the repository.
//
// The order of the operations is fixed; later operations are appended.
class RepositoryFolderManager {
  public:
    virtual ~RepositoryFolderManager() = default;
    // Deletes the manager.
    virtual void release() = 0;
    // A copy of the text of the last failed operation; empty when none failed.
    virtual KvbString getErrorMessage() = 0;
};
