#pragma once

#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/repos_data_access_cursor.h"
#include "reposadmin/repos_ddl_callback.h"
#include "reposadmin/repository_status_callback.h"

// The metadata data access object: folders, object listings, object locks,
// repository events and lineage resources.
// Made by Repository::createMetadataDataAccess; the caller ends it with
// release(). It shares the repository's connection (and its transactions)
// and keeps the repository open while it lives, even after the repository
// was released.
//
// Results: false, null or an unchanged out-parameter on failure; nothing is
// thrown. Failures are logged at level 5 on "KV.Repos.ReposAdmin.BaseRDA";
// getErrorMessage says why the call failed, and operations with an error
// out-parameter write the reason there too.
//
// Parent ids: an add that takes the id of the row it belongs to (both
// resources of a dependency) refuses 0 or less, the answer of a failed add,
// with one level-5 record naming the argument (message 1761), and writes
// nothing. The value alone decides: whether a positive id has a row is not
// checked.
//
// Cursors are copies held in memory (columns read by position, see each
// operation); the caller ends each with release().
//
// Folders: the root is folder 0. It is never read from the FOLDER table: a
// repository may carry a row with id 0 (new repositories do), which
// getChildFolders(-1) lists like any row, but paths, path lookups and the
// children of 0 never see it. Folder names are matched ignoring letter case
// (through their stored lower-case form); several folders may share a name.
//
// Object types are the ObjectTypeName texts (object_info_row.h), matched
// exactly. Listings hold rows in ObjectInfoRow order.
//
// Changes to registered objects (here: locks) are reported to the process's
// RepositoryEventManager after they succeed, when the program installed one.
//
// Every domain data access interface begins with the same six operations.
// The order of the operations is fixed.
class MetadataRepositoryDataAccess {
  public:
    virtual ~MetadataRepositoryDataAccess() = default;
    // Opens a transaction level on the repository's connection, as
    // ReposDataAccess::beginTransaction does: the outermost level begins the
    // database transaction, a nested one is a savepoint of it. immediate
    // asks for a SQLite file's write lock at once (on either SQLite road),
    // waited for at most 5 seconds; outBusy (when not null) then reports a
    // busy file. On PostgreSQL no lock is taken at a begin: a name or key
    // checked before its insert is locked at the check, until the outermost
    // transaction ends. A refused begin opens no level.
    virtual bool beginTransaction(bool immediate, bool* outBusy) = 0;
    // Closes the innermost level. The outermost commits (true) or rolls back
    // (false) the database transaction; a nested level keeps its work for
    // the level around it (true) or undoes exactly its own work (false), and
    // the level around it goes on. A level belongs to who opened it: while
    // a level the library holds across calls (an open load) is the
    // innermost, the end fails and changes nothing. Events of the object's
    // changes made inside a level go out with the outermost commit, and are
    // dropped with the rollback of the level they were made in.
    virtual bool endTransaction(bool commit) = 0;
    // text receives why this object's last failed call failed, and the same
    // text is returned: the object's own refusal, or the database's reason
    // for a statement that failed (passwords masked). It stays until this
    // object fails again, whatever the repository's other objects do on the
    // shared connection since; a later success does not change it. Empty
    // while the object has never failed.
    virtual KvbString getErrorMessage(KvbString& text) = 0;
    // Script mode: statements go to callback instead of the database.
    virtual void setDDLCallback(ReposDDLCallback* callback) = 0;
    // Deletes the object; the repository stays open.
    virtual void release() = 0;

    // A lineage resource, known by (identity, type). False, with nothing
    // written, when that pair exists already (getErrorMessage says so) and
    // when the check fails; *id (when id is not null) receives the new
    // RCS_ID.
    virtual bool addResource(const KvbString& name, const KvbString& identity, const KvbString& type,
                             int* id) = 0;
    // Records that resourceId uses usedResourceId.
    virtual bool addResourceDependency(int resourceId, int usedResourceId) = 0;
    // A folder under parentId (0 for the top level). The name must not be
    // empty and parentId not negative; the parent's existence is not checked.
    virtual bool createFolder(int parentId, const KvbString& name, int* id) = 0;
    // Locks an object for user. An object locked already passes to user
    // (its lock id and UUID stay). Sends "locked" (3) to the event manager.
    // The look for a lock, the new lock's id and its row are one step (a
    // level of its own): writers side by side never share a lock id or
    // lock one object twice.
    virtual bool lockObject(int objectId, const KvbString& objectType, const KvbString& user,
                            const KvbString& objectUUID) = 0;
    // Appends an event to the repository event log (its action is the text
    // of changeType, its user the operating-system user). *eventId (when not
    // null) receives its id; on failure error says why.
    virtual bool createRepositoryEvent(const KvbString& subject, int changeType, const KvbString& other,
                                       const KvbString& source, int* eventId, KvbString& error) = 0;
    // Cursors of whole IMPRCS rows (RCS_ID, RCS_NM, RCS_IDTY, RCS_TYPE, RCS_ADAT).
    virtual ReposDataAccessCursor* findResource(const KvbString& identity, const KvbString& type) = 0;
    virtual ReposDataAccessCursor* getResource(int resourceId) = 0;
    virtual ReposDataAccessCursor* getResourcesByType(const KvbString& type) = 0;
    // The resources that use resourceId.
    virtual ReposDataAccessCursor* getUsedByResources(int resourceId) = 0;
    // The resources that resourceId uses (of one type).
    virtual ReposDataAccessCursor* getDependentResources(int resourceId) = 0;
    virtual ReposDataAccessCursor* getDependentResourcesByType(int resourceId, const KvbString& type) = 0;
    // The objects of the four folder-listed types (DataExploration,
    // ProfileJob, Rule, Task) in folderId; -1 lists those in every folder.
    // Rows in no particular order.
    virtual ReposDataAccessCursor* getItemsInFolder(int folderId) = 0;
    // The objects of one registered type in folderId (-1: in every folder).
    // Null, with a level-5 record, for an empty or unknown type.
    virtual ReposDataAccessCursor* getItemsOfType(int folderId, const KvbString& typeName) = 0;
    // FLDR_ID, FLDR_NAM, FLDR_PAR of the children of parentId; -1 lists
    // every folder row.
    virtual ReposDataAccessCursor* getChildFolders(int parentId) = 0;
    // The same columns for the children of parentId (-1: of any parent)
    // whose name matches, letter case ignored.
    virtual ReposDataAccessCursor* getChildFolderByName(int parentId, const KvbString& name) = 0;
    // The objects of the four folder-listed types whose folder is null or empty.
    virtual ReposDataAccessCursor* getItemsNotInFolder() = 0;
    // One object's row (none when the id does not exist); null with error
    // "Unable to find type: <type>" for a type that is not registered.
    virtual ReposDataAccessCursor* getItem(int id, const KvbString& typeName, KvbString& error) = 0;
    // Every event at or after eventTime (days, as stored) that did not come
    // from excludeSource (a null excludeSource excludes nothing; events
    // without a source are kept), oldest first, ties by id, columns in the
    // order of the REVENT table. eventId is not used.
    virtual ReposDataAccessCursor* getRepositoryEventsSince(int eventId, double eventTime,
                                                            const KvbString& excludeSource,
                                                            KvbString& error) = 0;
    // The folder at a path of names separated by "/" (empty parts ignored,
    // letter case ignored). "", "/" and a null path give 0. A missing part:
    // false, error quotes the whole path.
    virtual bool getFolderIdFromPath(const KvbString& path, int* folderId, KvbString& error) = 0;
    // The parent of folderId; false when the folder has no row (and for the
    // root, which has no parent).
    virtual bool getParentFolder(int folderId, int* parentId) = 0;
    // The folder of an object; true and *folderId unchanged when the object
    // does not exist.
    virtual bool getFolderOfItem(const KvbString& typeName, int id, int* folderId) = 0;
    // The top-level folder "Shared Data", made when it is missing.
    virtual bool getSharedDataFolder(int* folderId) = 0;
    // The lock of an object; false and the outputs unchanged when it is not
    // locked (getErrorMessage: "The <type> object <id> is not locked") or
    // the lock cannot be read. lockDate is a real (days, as stored).
    virtual bool getLockInfo(int objectId, const KvbString& objectType, KvbString& uuid, KvbString& user,
                             KvbDatavar& lockDate) = 0;
    // The names from the top level down to folderId, joined by "/", and the
    // folder's own name; "" for the root. False with error for a negative
    // id and for a broken tree (a missing parent, or a parent chain that
    // returns to a folder).
    virtual bool getFolderPath(int folderId, KvbString& path, KvbString& folderName, KvbString& error) = 0;
    // Note the order: type first.
    virtual bool resourceExists(const KvbString& type, const KvbString& identity) = 0;
    // Removes every dependency in which resourceId is the user.
    virtual bool removeResourceDependencies(int resourceId) = 0;
    // Removes the one relation "resourceId uses usedResourceId".
    virtual bool removeResourceDependency(int resourceId, int usedResourceId) = 0;
    virtual bool setResourceAccessDate(int resourceId, double date) = 0;
    // Deletes the folder's row only: its children and objects are left as
    // they are. The root cannot be deleted.
    virtual bool deleteFolder(int folderId, KvbString& error) = 0;
    // False, with the reason, for an empty name and for the root.
    virtual bool renameFolder(int folderId, const KvbString& name) = 0;
    // False, with the reason, when the ids are equal, and when newParentId
    // is the folder itself or lies below it.
    virtual bool moveFolder(int folderId, int newParentId) = 0;
    // Files an object into folderId; sends no event.
    virtual bool moveItemToFolder(int id, const KvbString& typeName, int folderId, KvbString& error) = 0;
    virtual bool isObjectLocked(int objectId, const KvbString& objectType) = 0;
    // False (and no event) when the object is not locked (getErrorMessage:
    // "The <type> object <id> is not locked"); otherwise sends "unlocked"
    // (4) to the event manager.
    virtual bool unlockObject(int objectId, const KvbString& objectType) = 0;
    // Fills the stored lower-case form of every folder name that lacks it.
    // callback (may be null) receives both statements before they run.
    virtual bool normalizeFolderNames(RepositoryStatusCallback* callback, KvbString& error) = 0;
    // Removes the events before an id, before a time, or both (0 means not
    // given); false with error when neither is given.
    virtual bool removeRepositoryEvents(int beforeEventId, double beforeTime, KvbString& error) = 0;
};
