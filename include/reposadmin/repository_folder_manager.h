#pragma once

#include "kvbase/kvb_string.h"
#include "reposadmin/repos_data_access_cursor.h"

// The folder service of a repository: the folder tree, object paths and
// object locks. Made by Repository::createFolderManager; the caller ends it
// with release() before the repository. It works through a metadata data
// access object of its own, released with the manager.
//
// A failed operation keeps its reason for getErrorMessage and logs it on
// "KV.Repos.ReposAdmin.FolderMgr".
//
// The order of the operations is fixed; later operations are appended.
class RepositoryFolderManager {
  public:
    virtual ~RepositoryFolderManager() = default;
    // Deletes the manager.
    virtual void release() = 0;
    // A copy of the text of the last failed operation; empty when none failed.
    virtual KvbString getErrorMessage() = 0;
    // The id of the top-level folder "Shared Data", where objects without a
    // folder are filed; the folder is made when it is missing.
    virtual bool getOrphanedObjectsFolderId(int* folderId) = 0;
    // The objects of the folder-listed types that belong to no folder, in
    // ObjectInfoRow order (object_info_row.h); null when there is none or on
    // failure. The caller releases the cursor.
    virtual ReposDataAccessCursor* getItemsNotInFolder() = 0;
    // Files an object of a registered type into folderId.
    virtual bool moveObjectToFolder(int objectId, const KvbString& objectType, int folderId) = 0;
};
