#pragma once

// The folder service of a repository. Only its frame exists so far: the
// folder operations come with the metadata data access object.

#include "kvbase/kvb_string.h"
#include "reposadmin/repository_folder_manager.h"

class Logger;
class MetadataRepositoryDataAccess;
class RepositoryImpl;

class RepositoryFolderManagerImpl final : public RepositoryFolderManager {
  public:
    // Takes a metadata data access object from the repository; it may get
    // none, and every folder operation then fails.
    explicit RepositoryFolderManagerImpl(RepositoryImpl* repository);
    ~RepositoryFolderManagerImpl() override;

    RepositoryFolderManagerImpl(const RepositoryFolderManagerImpl&) = delete;
    RepositoryFolderManagerImpl& operator=(const RepositoryFolderManagerImpl&) = delete;

    void release() override;
    KvbString getErrorMessage() override;

    MetadataRepositoryDataAccess* metadataAccess() const { return metadata; }

  private:
    RepositoryImpl* repository = nullptr;              // not owned
    MetadataRepositoryDataAccess* metadata = nullptr;  // owned; released with the manager
    Logger* logger = nullptr;
    KvbString lastError{""};
};
