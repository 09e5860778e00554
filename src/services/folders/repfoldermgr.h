#pragma once

// The folder service: a thin layer over the metadata data access object,
// which owns the SQL; the manager adds the path syntax, object lookup by
// path, the logging of every operation and a last error text.

#include "domain/repos_share.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/repository_folder_manager.h"

class Logger;
class MetadataRepositoryDataAccess;
class Repository;

class RepositoryFolderManagerImpl final : public RepositoryFolderManager {
  public:
    // Takes a metadata data access object from the repository; it may get
    // none, and every operation but splitPath then fails at once.
    explicit RepositoryFolderManagerImpl(Repository* repository);
    ~RepositoryFolderManagerImpl() override;

    RepositoryFolderManagerImpl(const RepositoryFolderManagerImpl&) = delete;
    RepositoryFolderManagerImpl& operator=(const RepositoryFolderManagerImpl&) = delete;

    void release() override;
    KvbString getErrorMessage() override;
    ReposDataAccessCursor* getItemsInFolder(int folderId) override;
    ReposDataAccessCursor* getChildFolders(int folderId) override;
    ReposDataAccessCursor* getChildFolderByName(int parentFolderId, const KvbString& name) override;
    bool createFolder(int parentFolderId, const KvbString& name, int* outFolderId) override;
    bool getPathFromId(int folderId, KvbString* outPath, KvbString* outName) override;
    bool getIdFromPath(const KvbString& folderPath, int* outFolderId) override;
    bool splitPath(const KvbString& fullPath, KvbString* outFolderPath, KvbString* outItemName) override;
    bool deleteFolder(int folderId) override;
    bool renameFolder(int folderId, const KvbString& newName) override;
    bool moveFolder(int folderId, int newParentFolderId) override;
    bool isFolderEmpty(int folderId, bool* outEmpty) override;
    bool getParentFolder(int folderId, int* outParentFolderId) override;
    bool getFolderOfObject(const KvbString& objectType, int objectId, int* outFolderId) override;
    bool getOrphanedObjectsFolderId(int* outFolderId) override;
    ReposDataAccessCursor* getItemsNotInFolder() override;
    bool isObjectLocked(int objectId, const KvbString& objectType) override;
    bool lockObject(int objectId, const KvbString& objectType, const KvbString& user,
                    const KvbString& objectUUID) override;
    bool unlockObject(int objectId, const KvbString& objectType) override;
    bool getLockInfo(int objectId, const KvbString& objectType, KvbString* outUUID, KvbString* outUser,
                     KvbDatavar* outLockDate) override;
    bool moveObjectToFolder(int objectId, const KvbString& objectType, int folderId) override;
    bool resolveObjectPath(const KvbString& objectPath, const KvbString& objectType, int* outFolderId,
                           int* outObjectId, KvbString* outItemName, KvbString* outUUID,
                           KvbString* outErrorText) override;
    bool objectExistsAtPath(const KvbString& objectPath, const KvbString& objectType) override;
    bool getObjectPath(int objectId, const KvbString& objectType, KvbString* outPath) override;

    MetadataRepositoryDataAccess* metadataAccess() const { return metadata; }

  private:
    // The reason of a failed metadata call: its error output when that is
    // not empty, else the metadata object's own text.
    KvbString metadataReason(const KvbString& errorOutput);
    // Records a failed call: its reason becomes the last error text, and
    // failureText goes to the log as information when the metadata object
    // recorded the reason; a reason it did not record goes with failureText
    // into the call's one level-5 record. With no reason at all the failure
    // is the manager's own: failureText is kept as the text and is its one
    // level-5 record, so that no failure leaves an empty text or goes
    // unlogged.
    void fail(int line, const KvbString& failureText, const KvbString& errorOutput = KvbString());
    // The id of the folder at folderPath, recording nothing: false with the
    // reason, and *missing when no folder has that path (the other reason is
    // a look-up that failed, which the metadata object recorded).
    bool folderIdOf(const KvbString& folderPath, int* folderId, KvbString* reason, bool* missing);

    // Keeps the repository, and its backend, open while the service lives.
    ReposShare share;
    Repository* repository = nullptr;                  // not owned
    MetadataRepositoryDataAccess* metadata = nullptr;  // owned; released with the manager
    Logger* logger = nullptr;
    KvbString lastError{""};
};
