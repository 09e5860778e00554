#pragma once

#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/repos_data_access_cursor.h"

// The folder service of a repository: the folder tree, object paths and
// object locks. Made by Repository::createFolderManager; the caller ends it
// with release(). It keeps the repository open while it lives, even after
// the repository was released. It works through a metadata data
// access object of its own, released with the manager; a manager that could
// get none fails every operation but splitPath at once, logging nothing.
//
// Failures: the result is false or null. Unless an operation says otherwise
// the reason is kept for getErrorMessage, whatever other objects do since,
// and a failure has one level-5 record. The reason is the metadata object's:
// its refusal ("Root level folder cannot be deleted", "Unable to find type:
// Foo") or the database's reason for a failed statement, logged at level 5
// on "KV.Repos.ReposAdmin.BaseRDA", with a record at level 2 on
// "KV.Repos.ReposAdmin.FolderMgr" that names the operation. A failure of
// the manager's own (no reason from below) is its level-5 record on
// "KV.Repos.ReposAdmin.FolderMgr". Changes are logged at level 1.
//
// Out-parameters: a null pointer means "not wanted"; it is skipped, never
// written through. An out-parameter is left as it was when the operation
// fails, unless the operation says otherwise.
//
// Paths. The separator is "/". The root folder is folder 0; its path is the
// empty text. A folder path is the folder names from the top level down,
// joined by "/" ("Top/Middle/Leaf"). An object path is its folder path, "/"
// and the object's name; an object in the root has its bare name as path.
// Looking a folder path up skips empty parts ("/Top//Middle/" finds
// Top/Middle).
//
// Comparing names: folder names are matched ignoring letter case (through
// their stored lower-case form), so "top/middle" finds Top/Middle; object
// names and type names are compared exactly, byte for byte.
//
// Listings are cursors in memory that the caller releases: objects in
// ObjectInfoRow order (object_info_row.h); folders as FLDR_ID, FLDR_NAM,
// FLDR_PAR.
//
// Not thread-safe: use a manager from one thread at a time.
//
// The order of the operations is part of the binary interface and fixed.
class RepositoryFolderManager {
  public:
    virtual ~RepositoryFolderManager() = default;
    // Deletes the manager and its metadata data access object.
    virtual void release() = 0;
    // A copy of the text of the last failure; empty when none failed.
    virtual KvbString getErrorMessage() = 0;

    // The objects of the folder-listed types (DataExploration, ProfileJob,
    // Rule, Task) in folderId; -1 lists those of every folder.
    virtual ReposDataAccessCursor* getItemsInFolder(int folderId) = 0;
    // The child folders of folderId; -1 lists every folder row, a new
    // repository's row 0 included.
    virtual ReposDataAccessCursor* getChildFolders(int folderId) = 0;
    // The children of parentFolderId (-1: of any parent) named name, letter
    // case ignored; there may be several.
    virtual ReposDataAccessCursor* getChildFolderByName(int parentFolderId, const KvbString& name) = 0;
    // A new folder under parentFolderId (0: top level). Refused for an empty
    // name and for a parent that does not exist. *outFolderId gets its id.
    virtual bool createFolder(int parentFolderId, const KvbString& name, int* outFolderId) = 0;
    // The path of folderId and the folder's own name; both empty for the
    // root. False for a negative id, a missing folder and a broken tree.
    virtual bool getPathFromId(int folderId, KvbString* outPath, KvbString* outName) = 0;
    // The folder at folderPath ("" and "/" give the root). False, with the
    // path quoted in the error text, when a part is missing.
    virtual bool getIdFromPath(const KvbString& folderPath, int* outFolderId) = 0;
    // Cuts an object path at its last "/": the text before is the folder
    // path, the text after the item name. Without "/" the folder path is
    // empty and the whole text is the name; "/Item" gives "" and "Item",
    // "Top/" gives "Top" and "". A null path gives two empty texts. Always
    // true; needs no repository.
    virtual bool splitPath(const KvbString& fullPath, KvbString* outFolderPath, KvbString* outItemName) = 0;
    // Deletes the folder's row only: subfolders and objects filed in it are
    // not checked (test isFolderEmpty first). The root cannot be deleted.
    virtual bool deleteFolder(int folderId) = 0;
    // Refused for an empty name and for the root.
    virtual bool renameFolder(int folderId, const KvbString& newName) = 0;
    // Gives folderId a new parent. Refused when the ids are equal (without
    // a log record), when the new parent is the folder's own descendant, and
    // when the new parent does not exist; getErrorMessage then says why.
    virtual bool moveFolder(int folderId, int newParentFolderId) = 0;
    // *outEmpty: whether the folder holds neither objects of the
    // folder-listed types nor subfolders. False, *outEmpty untouched, when a
    // listing fails: a folder that cannot be read is never reported empty.
    virtual bool isFolderEmpty(int folderId, bool* outEmpty) = 0;
    // The parent of folderId. A negative id is refused without a record;
    // the root and a missing folder fail.
    virtual bool getParentFolder(int folderId, int* outParentFolderId) = 0;
    // The folder an object is filed in; true with *outFolderId unchanged
    // when no such object exists.
    virtual bool getFolderOfObject(const KvbString& objectType, int objectId, int* outFolderId) = 0;
    // The id of the top-level folder "Shared Data", where objects without a
    // folder are filed; the folder is made when it is missing.
    virtual bool getOrphanedObjectsFolderId(int* outFolderId) = 0;
    // The objects of the folder-listed types that belong to no folder. Null
    // on failure, and also, with no error text, when there is none.
    virtual ReposDataAccessCursor* getItemsNotInFolder() = 0;
    // Whether the object has a lock. Neither logs nor sets an error text.
    virtual bool isObjectLocked(int objectId, const KvbString& objectType) = 0;
    // Locks the object for user. A locked object passes to user, keeping its
    // lock id and UUID; no test of who held it. An installed event manager
    // is told "locked" (3).
    virtual bool lockObject(int objectId, const KvbString& objectType, const KvbString& user,
                            const KvbString& objectUUID) = 0;
    // Removes the object's lock, whoever holds it; false when it has none.
    // An installed event manager is told "unlocked" (4).
    virtual bool unlockObject(int objectId, const KvbString& objectType) = 0;
    // The UUID, user and date (a real, days since 1899-12-30) of the lock;
    // false when the object is not locked.
    virtual bool getLockInfo(int objectId, const KvbString& objectType, KvbString* outUUID, KvbString* outUser,
                             KvbDatavar* outLockDate) = 0;
    // Files an object of a registered type into folderId.
    virtual bool moveObjectToFolder(int objectId, const KvbString& objectType, int folderId) = 0;

    // Finds the object of objectType at objectPath, among every object of
    // that one type in the folder (any registered type, not only the
    // folder-listed ones). *outFolderId and *outObjectId start at -1;
    // *outItemName gets the name part. True with the folder id set and
    // *outObjectId -1 when the folder exists but holds no such object (the
    // path is free); when several objects match, the last listed wins.
    // False when the folder is missing, the type is unknown or the listing
    // fails (a path that cannot be read is never reported free): the reason
    // goes to *outErrorText and the log.
    virtual bool resolveObjectPath(const KvbString& objectPath, const KvbString& objectType, int* outFolderId,
                                   int* outObjectId, KvbString* outItemName, KvbString* outUUID,
                                   KvbString* outErrorText) = 0;
    // Whether an object of objectType is at objectPath, looking only at the
    // folder-listed types: false for a Source even where resolveObjectPath
    // finds one. A failure gives false.
    virtual bool objectExistsAtPath(const KvbString& objectPath, const KvbString& objectType) = 0;
    // The path of an object: its folder path, "/" and its name, or the bare
    // name in the root. False for an unknown type, a missing object, an
    // empty name and a folder without a path.
    virtual bool getObjectPath(int objectId, const KvbString& objectType, KvbString* outPath) = 0;
};
