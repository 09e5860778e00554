#pragma once

// The metadata data access object: lineage resources, folders and folder
// listings, object locks and the repository event log. The SQL lives here;
// the folder manager, the event queue and impact analysis work through it.

#include <vector>

#include "domain/base_rdaimpl_frame.h"
#include "reposadmin/metadata_repository_data_access.h"

// The name a lineage resource's check and insert lock (BaseRDAImpl::
// lockNames in IMPRCS): its type and identity, the pair that is unique.
KvbString resourceLockName(const KvbString& type, const KvbString& identity);

class MetadataRDAImpl final : public BaseRDAImpl, public MetadataRepositoryDataAccess {
  public:
    explicit MetadataRDAImpl(ReposDataAccess* backend);
    ~MetadataRDAImpl() override;

    bool beginTransaction(bool immediate, bool* outBusy) override;
    bool endTransaction(bool commit) override;
    KvbString getErrorMessage(KvbString& text) override;
    void setDDLCallback(ReposDDLCallback* callback) override;
    void release() override;

    bool addResource(const KvbString& name, const KvbString& identity, const KvbString& type, int* id) override;
    bool addResourceDependency(int resourceId, int usedResourceId) override;
    bool createFolder(int parentId, const KvbString& name, int* id) override;
    bool lockObject(int objectId, const KvbString& objectType, const KvbString& user,
                    const KvbString& objectUUID) override;
    bool createRepositoryEvent(const KvbString& subject, int changeType, const KvbString& other,
                               const KvbString& source, int* eventId, KvbString& error) override;
    ReposDataAccessCursor* findResource(const KvbString& identity, const KvbString& type) override;
    ReposDataAccessCursor* getResource(int resourceId) override;
    ReposDataAccessCursor* getResourcesByType(const KvbString& type) override;
    ReposDataAccessCursor* getUsedByResources(int resourceId) override;
    ReposDataAccessCursor* getDependentResources(int resourceId) override;
    ReposDataAccessCursor* getDependentResourcesByType(int resourceId, const KvbString& type) override;
    ReposDataAccessCursor* getItemsInFolder(int folderId) override;
    ReposDataAccessCursor* getItemsOfType(int folderId, const KvbString& typeName) override;
    ReposDataAccessCursor* getChildFolders(int parentId) override;
    ReposDataAccessCursor* getChildFolderByName(int parentId, const KvbString& name) override;
    ReposDataAccessCursor* getItemsNotInFolder() override;
    ReposDataAccessCursor* getItem(int id, const KvbString& typeName, KvbString& error) override;
    ReposDataAccessCursor* getRepositoryEventsSince(int eventId, double eventTime, const KvbString& excludeSource,
                                                    KvbString& error) override;
    bool getFolderIdFromPath(const KvbString& path, int* folderId, KvbString& error) override;
    bool getParentFolder(int folderId, int* parentId) override;
    bool getFolderOfItem(const KvbString& typeName, int id, int* folderId) override;
    bool getSharedDataFolder(int* folderId) override;
    bool getLockInfo(int objectId, const KvbString& objectType, KvbString& uuid, KvbString& user,
                     KvbDatavar& lockDate) override;
    bool getFolderPath(int folderId, KvbString& path, KvbString& folderName, KvbString& error) override;
    bool resourceExists(const KvbString& type, const KvbString& identity) override;
    bool removeResourceDependencies(int resourceId) override;
    bool removeResourceDependency(int resourceId, int usedResourceId) override;
    bool setResourceAccessDate(int resourceId, double date) override;
    bool deleteFolder(int folderId, KvbString& error) override;
    bool renameFolder(int folderId, const KvbString& name) override;
    bool moveFolder(int folderId, int newParentId) override;
    bool moveItemToFolder(int id, const KvbString& typeName, int folderId, KvbString& error) override;
    bool isObjectLocked(int objectId, const KvbString& objectType) override;
    bool unlockObject(int objectId, const KvbString& objectType) override;
    bool normalizeFolderNames(RepositoryStatusCallback* callback, KvbString& error) override;
    bool removeRepositoryEvents(int beforeEventId, double beforeTime, KvbString& error) override;

    // Whether objects may be filed under folderId: the root (0) or a folder
    // with a row. A negative id or a folder without a row is refused with
    // "<doing> folder <id>: ..." as the reason (in error, kept and logged
    // once); a read that failed gives false with the database's reason.
    bool folderAccepts(int folderId, const KvbString& doing, KvbString& error);

    // getFolderIdFromPath of metadata for a service that answers a path
    // naming no folder with its own words, and so records that answer
    // itself: the library's metadata object keeps it at level 2. A read
    // that failed is recorded as always.
    static bool lookUpFolderIdFromPath(MetadataRepositoryDataAccess* metadata, const KvbString& path,
                                       int* folderId, KvbString& error);

    // The lower-case form stored in NAM_NORM; false for an empty name or a
    // null output.
    static bool normalizeName(const KvbString& name, KvbString* normalized);
    // The names between "/" characters, left to right; empty parts dropped.
    static void splitPath(const KvbString& path, std::vector<KvbString>& parts);

  private:
    // A path that names no folder is refused with a record at missingLevel.
    bool folderIdFromPath(const KvbString& path, int* folderId, KvbString& error, int missingLevel);
    // The highest LCK_ID plus one (an empty table reads as 0); false when
    // the query fails.
    bool nextLockId(int* id);
    // The first OBJLCK row of the object: FETCH_ROW, FETCH_END, or
    // FETCH_ERROR with the failure recorded (lookUpRow).
    int lockRow(int objectId, const KvbString& objectType);
    // Whether cursor (a lock look-up, null when it failed) has the lock of
    // the object as its current row; no lock is a refusal with a reason, a
    // read that failed the database's reason.
    bool lockFound(ReposDataAccessCursor* cursor, int objectId, const KvbString& objectType);
    void postLockEvent(int changeType, const KvbString& objectType, int objectId, const KvbString& objectUUID);
    // The union of the folder-listed types' object selects, each followed
    // by tail.
    KvbString folderListingSql(const char* tailFormat);
};
