#pragma once

// The folder service: a thin layer over the metadata data access object,
// which owns the SQL; the manager adds logging and a last error text.

#include "kvbase/kvb_string.h"
#include "reposadmin/repository_folder_manager.h"

class Logger;
class MetadataRepositoryDataAccess;
class Repository;

class RepositoryFolderManagerImpl final : public RepositoryFolderManager {
  public:
    // Takes a metadata data access object from the repository; it may get
    // none, and every folder operation then fails.
    explicit RepositoryFolderManagerImpl(Repository* repository);
    ~RepositoryFolderManagerImpl() override;

    RepositoryFolderManagerImpl(const RepositoryFolderManagerImpl&) = delete;
    RepositoryFolderManagerImpl& operator=(const RepositoryFolderManagerImpl&) = delete;

    void release() override;
    KvbString getErrorMessage() override;
    bool getOrphanedObjectsFolderId(int* folderId) override;
    ReposDataAccessCursor* getItemsNotInFolder() override;
    bool moveObjectToFolder(int objectId, const KvbString& objectType, int folderId) override;

    MetadataRepositoryDataAccess* metadataAccess() const { return metadata; }

  private:
    // The last error becomes the metadata object's error text, logged at
    // level 5 when it is not empty.
    void takeMetadataError(int line);

    Repository* repository = nullptr;              // not owned
    MetadataRepositoryDataAccess* metadata = nullptr;  // owned; released with the manager
    Logger* logger = nullptr;
    KvbString lastError{""};
};
