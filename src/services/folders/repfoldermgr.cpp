// The folder service.
#include "services/folders/repfoldermgr.h"

#include <memory>
#include <string>

#include "access/repos_failure.h"
#include "domain/base_rdaimpl_frame.h"
#include "domain/base_rdaimpl_registry.h"
#include "domain/meta_rdaimpl.h"
#include "kvbase/kvb_format.h"
#include "kvbase/kvb_message.h"
#include "kvlog/kvlog.h"
#include "reposadmin/metadata_repository_data_access.h"
#include "reposadmin/object_info_row.h"
#include "reposadmin/repository.h"

namespace {

constexpr const char* kSource = "repfoldermgr";

struct CursorRelease {
    void operator()(ReposDataAccessCursor* cursor) const { cursor->release(); }
};
using CursorPtr = std::unique_ptr<ReposDataAccessCursor, CursorRelease>;

// Whether text carries a failure the metadata object, or the database
// under it, gave its record: the manager then records its words at level 2.
bool recordedBelow(MetadataRepositoryDataAccess* metadata, const KvbString& text) {
    return BaseRDAImpl::recordedFailureOf(metadata, text) ||
           reposBackendRecorded(BaseRDAImpl::backendOf(metadata), text);
}

template <class T>
void put(T* out, const T& value) {
    if (out != nullptr) *out = value;
}

}  // namespace

#define FOLDER_HERE kSource, __LINE__

RepositoryFolderManagerImpl::RepositoryFolderManagerImpl(Repository* repositoryIn)
    : share(ReposShare::of(repositoryIn)), repository(repositoryIn) {
    logger = kvlogGetLogger("KV.Repos.ReposAdmin.FolderMgr");
    if (repository != nullptr) metadata = repository->createMetadataDataAccess();
}

RepositoryFolderManagerImpl::~RepositoryFolderManagerImpl() {
    if (metadata != nullptr) metadata->release();
}

void RepositoryFolderManagerImpl::release() { delete this; }

KvbString RepositoryFolderManagerImpl::getErrorMessage() { return reposOneLine(lastError); }

KvbString RepositoryFolderManagerImpl::metadataReason(const KvbString& errorOutput) {
    if (!errorOutput.isEmpty()) return errorOutput;
    KvbString text;
    metadata->getErrorMessage(text);
    return text.isNull() ? KvbString("") : text;
}

void RepositoryFolderManagerImpl::fail(int line, const KvbString& failureText, const KvbString& errorOutput) {
    lastError = metadataReason(errorOutput);
    if (lastError.isEmpty()) {
        // Nothing below gave a reason: the failure is the manager's own.
        lastError = failureText;
        reposRecordFailure(logger, kSource, line, failureText, false);
        return;
    }
    if (recordedBelow(metadata, lastError)) {
        // The metadata object (or the database under it) gave the failure
        // its one level-5 record; the manager's words go with it as
        // information.
        logger->logText(KVLOG_INFO, kSource, line, failureText);
        return;
    }
    // A refusal the metadata object did not record (one that answers a
    // question, as a path that names no folder) fails this call: its one
    // record, the manager's words with the reason.
    reposRecordFailure(logger, kSource, line, reposJoinReason(failureText, lastError), false);
}

bool RepositoryFolderManagerImpl::folderIdOf(const KvbString& folderPath, int* folderId, KvbString* reason,
                                             bool* missing) {
    KvbString error;
    *missing = false;
    // A path that names no folder is this object's refusal to record.
    if (MetadataRDAImpl::lookUpFolderIdFromPath(metadata, folderPath, folderId, error)) return true;
    *reason = metadataReason(error);
    // The metadata object's words for a path that names no folder.
    *missing = reason->isEmpty() || reason->str().find("Unable to find folder") != std::string::npos;
    return false;
}

// ---------------------------------------------------------------- listings

ReposDataAccessCursor* RepositoryFolderManagerImpl::getItemsInFolder(int folderId) {
    if (metadata == nullptr) return nullptr;
    ReposDataAccessCursor* cursor = metadata->getItemsInFolder(folderId);
    if (cursor == nullptr) fail(__LINE__, kvbStringFormat("Error getting items in folder id=%d", folderId));
    return cursor;
}

ReposDataAccessCursor* RepositoryFolderManagerImpl::getChildFolders(int folderId) {
    if (metadata == nullptr) return nullptr;
    ReposDataAccessCursor* cursor = metadata->getChildFolders(folderId);
    if (cursor == nullptr) fail(__LINE__, kvbStringFormat("Error getting child folders in folder id=%d", folderId));
    return cursor;
}

ReposDataAccessCursor* RepositoryFolderManagerImpl::getChildFolderByName(int parentFolderId, const KvbString& name) {
    if (metadata == nullptr) return nullptr;
    ReposDataAccessCursor* cursor = metadata->getChildFolderByName(parentFolderId, name);
    if (cursor == nullptr)
        fail(__LINE__,
             kvbStringFormat("Error getting child folder name=\"%S\" in folder id=%d", name, parentFolderId));
    return cursor;
}

ReposDataAccessCursor* RepositoryFolderManagerImpl::getItemsNotInFolder() {
    if (metadata == nullptr) return nullptr;
    ReposDataAccessCursor* cursor = metadata->getItemsNotInFolder();
    if (cursor == nullptr) {
        reposLog(logger, KVLOG_TRACE, FOLDER_HERE, "No items found that did not exist in a folder.");
        fail(__LINE__, KvbString("Error listing the items that are in no folder"));
        return nullptr;
    }
    // An empty listing is no failure: it gives null without an error text.
    // The listing is a copy in memory, which starts again at its first row
    // after its end, so it can be looked at before it is handed on.
    const int first = firstRow(cursor);
    if (first == FETCH_END) {
        cursor->release();
        reposLog(logger, KVLOG_TRACE, FOLDER_HERE, "No items found that did not exist in a folder.");
        return nullptr;
    }
    if (first == FETCH_ERROR || walkRows(cursor, [] {}) == RowWalk::Failed) {
        const KvbString reason = rowsFailure(cursor, KvbString());
        cursor->release();
        fail(__LINE__, KvbString("Error listing the items that are in no folder"), reason);
        return nullptr;
    }
    return cursor;
}

// ---------------------------------------------------------------- the folder tree

bool RepositoryFolderManagerImpl::createFolder(int parentFolderId, const KvbString& name, int* outFolderId) {
    if (metadata == nullptr) return false;
    int id = -1;
    // The parent check, the id draw and the row are one unit.
    ReposTransaction unit(BaseRDAImpl::backendOf(metadata));
    if (!unit.begin() || !metadata->createFolder(parentFolderId, name, &id) || !unit.commit()) {
        fail(__LINE__, kvbStringFormat("Error creating folder %S", name), unit.reason());
        return false;
    }
    put(outFolderId, id);
    reposLog(logger, KVLOG_TRACE, FOLDER_HERE, "Created folder %S with id=%d", name, id);
    return true;
}

bool RepositoryFolderManagerImpl::deleteFolder(int folderId) {
    if (metadata == nullptr) return false;
    KvbString error;
    if (!metadata->deleteFolder(folderId, error)) {
        fail(__LINE__, kvbStringFormat("Error deleting folder with id=%d", folderId), error);
        return false;
    }
    reposLog(logger, KVLOG_TRACE, FOLDER_HERE, "Deleted folder with id=%d", folderId);
    return true;
}

bool RepositoryFolderManagerImpl::renameFolder(int folderId, const KvbString& newName) {
    if (metadata == nullptr) return false;
    if (metadata->renameFolder(folderId, newName)) return true;
    fail(__LINE__, kvbStringFormat("Error renaming folder to %S with id=%d", newName, folderId));
    return false;
}

bool RepositoryFolderManagerImpl::moveFolder(int folderId, int newParentFolderId) {
    if (metadata == nullptr) return false;
    // The walk up from the new parent and the move are one unit: no other
    // writer can move a folder in between and make the move a cycle.
    ReposTransaction unit(BaseRDAImpl::backendOf(metadata));
    if (!unit.begin() || !metadata->moveFolder(folderId, newParentFolderId) || !unit.commit()) {
        fail(__LINE__, kvbStringFormat("Error moving folder to %d with id=%d", newParentFolderId, folderId),
             unit.reason());
        return false;
    }
    reposLog(logger, KVLOG_TRACE, FOLDER_HERE, "Move folder to %d with id=%d", newParentFolderId, folderId);
    return true;
}

bool RepositoryFolderManagerImpl::getParentFolder(int folderId, int* outParentFolderId) {
    if (metadata == nullptr) return false;
    if (folderId < 0) {
        lastError = kvbStringFormat("Folder id %d is not valid", folderId);
        reposRecordFailure(logger, FOLDER_HERE, lastError, false);
        return false;
    }
    int parent = -1;
    if (!metadata->getParentFolder(folderId, &parent)) {
        fail(__LINE__, kvbStringFormat("Error getting parent folder from folder id=%d", folderId));
        return false;
    }
    put(outParentFolderId, parent);
    return true;
}

bool RepositoryFolderManagerImpl::isFolderEmpty(int folderId, bool* outEmpty) {
    if (metadata == nullptr) return false;
    // A listing that cannot be read gives no answer rather than "empty": a
    // caller that deletes empty folders would otherwise orphan whatever the
    // folder holds, as deleteFolder does not look.
    CursorPtr items(getItemsInFolder(folderId));
    if (!items) return false;
    const int itemStatus = firstRow(items.get());
    if (itemStatus == FETCH_ERROR) {
        fail(__LINE__, kvbStringFormat("Error getting items in folder id=%d", folderId),
             rowsFailure(items.get(), KvbString()));
        return false;
    }
    if (itemStatus == FETCH_ROW) {
        put(outEmpty, false);
        return true;
    }
    CursorPtr folders(getChildFolders(folderId));
    if (!folders) return false;
    const int folderStatus = firstRow(folders.get());
    if (folderStatus == FETCH_ERROR) {
        fail(__LINE__, kvbStringFormat("Error getting child folders in folder id=%d", folderId),
             rowsFailure(folders.get(), KvbString()));
        return false;
    }
    put(outEmpty, folderStatus != FETCH_ROW);
    return true;
}

bool RepositoryFolderManagerImpl::getOrphanedObjectsFolderId(int* outFolderId) {
    if (metadata == nullptr) return false;
    int id = -1;
    if (!metadata->getSharedDataFolder(&id)) {
        fail(__LINE__, KvbString("Error getting orphaned objects folder id"));
        return false;
    }
    put(outFolderId, id);
    return true;
}

// ---------------------------------------------------------------- paths

bool RepositoryFolderManagerImpl::getPathFromId(int folderId, KvbString* outPath, KvbString* outName) {
    if (metadata == nullptr) return false;
    KvbString path("");
    KvbString name("");
    KvbString error;
    if (!metadata->getFolderPath(folderId, path, name, error)) {
        fail(__LINE__, kvbStringFormat("Error getting path from id=%d", folderId), error);
        return false;
    }
    put(outPath, path);
    put(outName, name);
    return true;
}

bool RepositoryFolderManagerImpl::getIdFromPath(const KvbString& folderPath, int* outFolderId) {
    if (metadata == nullptr) return false;
    int id = -1;
    KvbString reason;
    bool missing = false;
    if (!folderIdOf(folderPath, &id, &reason, &missing)) {
        fail(__LINE__, kvbStringFormat("Error getting id from path=%S", folderPath), reason);
        return false;
    }
    put(outFolderId, id);
    return true;
}

bool RepositoryFolderManagerImpl::splitPath(const KvbString& fullPath, KvbString* outFolderPath,
                                            KvbString* outItemName) {
    const std::string_view text = fullPath.view();
    const std::size_t cut = text.rfind('/');
    if (cut == std::string_view::npos) {
        put(outFolderPath, KvbString(""));
        put(outItemName, KvbString(text));
    } else {
        put(outFolderPath, KvbString(text.substr(0, cut)));
        put(outItemName, KvbString(text.substr(cut + 1)));
    }
    return true;
}

// ---------------------------------------------------------------- objects

bool RepositoryFolderManagerImpl::getFolderOfObject(const KvbString& objectType, int objectId, int* outFolderId) {
    if (metadata == nullptr) return false;
    if (metadata->getFolderOfItem(objectType, objectId, outFolderId)) return true;
    // An unknown type is named here whatever backend the metadata object
    // works over: only the library's own backends keep a refusal's text.
    const KvbString reason = ObjectTypeRegistry::findType(objectType) == nullptr
                                 ? kvbStringFormat("Unable to obtain folder id for item, unknown type: %S", objectType)
                                 : KvbString();
    fail(__LINE__, kvbStringFormat("Error getting folder for %S with id=%d", objectType, objectId), reason);
    return false;
}

bool RepositoryFolderManagerImpl::moveObjectToFolder(int objectId, const KvbString& objectType, int folderId) {
    if (metadata == nullptr) return false;
    KvbString error;
    if (metadata->moveItemToFolder(objectId, objectType, folderId, error)) return true;
    fail(__LINE__, kvbStringFormat("Error moving %S object with id=%d to folder %d", objectType, objectId, folderId),
         error);
    return false;
}

bool RepositoryFolderManagerImpl::resolveObjectPath(const KvbString& objectPath, const KvbString& objectType,
                                                    int* outFolderId, int* outObjectId, KvbString* outItemName,
                                                    KvbString* outUUID, KvbString* outErrorText) {
    if (metadata == nullptr) return false;
    put(outFolderId, -1);
    put(outObjectId, -1);
    KvbString folderPath;
    KvbString itemName;
    splitPath(objectPath, &folderPath, &itemName);
    put(outItemName, itemName);

    int folderId = -1;
    KvbString reason;
    bool missing = false;
    if (!folderIdOf(folderPath, &folderId, &reason, &missing)) {
        // A folder that could not be read is told apart from a missing one.
        lastError = missing ? kvb_get_message(FOLDER_HERE, KVB_MODULE_REPOSITORY, 1782, folderPath)
                            : kvbStringFormat("Unable to determine folder id from path \"%S\": %S", folderPath,
                                              reason);
        // A missing folder is the manager's own failure: its one record.
        reposRecordFailure(logger, FOLDER_HERE, lastError, !missing && recordedBelow(metadata, reason));
        put(outErrorText, lastError);
        return false;
    }
    put(outFolderId, folderId);

    // Every object of the one type is listed, not only the folder-listed
    // kinds, so that a source or a threshold is found as well.
    CursorPtr cursor(metadata->getItemsOfType(folderId, objectType));
    if (!cursor) {
        // A listing that fails must not read as "the path is free": an
        // import would then make a second object under the same path.
        // An unknown type is named here, as in getFolderOfObject.
        KvbString error = ObjectTypeRegistry::findType(objectType) == nullptr
                              ? kvbStringFormat("Unable to find type: %S", objectType)
                              : metadataReason(KvbString());
        if (error.isEmpty())
            error = kvbStringFormat("Unable to list the %S objects of folder id=%d", objectType, folderId);
        // The metadata object records an unknown type itself.
        lastError = error;
        reposRecordFailure(logger, FOLDER_HERE, error, recordedBelow(metadata, error));
        put(outErrorText, error);
        return false;
    }
    // Every row is looked at: when several objects share the name, the last
    // one listed wins.
    int objectId = -1;
    KvbString uuid;
    const RowWalk walk = walkRows(cursor.get(), [&] {
        if (cursor->getString(OBJINFO_TYPE).trim().compare(objectType, true) != 0) return;
        if (cursor->getString(OBJINFO_NAME).compare(itemName, true) != 0) return;
        objectId = cursor->getInt(OBJINFO_ID);
        uuid = cursor->getString(OBJINFO_UUID);
    });
    if (walk == RowWalk::Failed) {
        // Rows that could not be read are no answer: "free" here would let
        // an import make a second object under the same path.
        KvbString error = rowsFailure(cursor.get(), metadataReason(KvbString()));
        if (error.isEmpty())
            error = kvbStringFormat("Unable to list the %S objects of folder id=%d", objectType, folderId);
        lastError = error;
        reposRecordFailure(logger, FOLDER_HERE, error, recordedBelow(metadata, error));
        put(outErrorText, error);
        return false;
    }
    put(outObjectId, objectId);
    if (objectId >= 0) put(outUUID, uuid);
    return true;
}

bool RepositoryFolderManagerImpl::objectExistsAtPath(const KvbString& objectPath, const KvbString& objectType) {
    if (metadata == nullptr) return false;
    KvbString folderPath;
    KvbString itemName;
    splitPath(objectPath, &folderPath, &itemName);
    int folderId = -1;
    KvbString reason;
    bool missing = false;
    if (!folderIdOf(folderPath, &folderId, &reason, &missing)) {
        // No folder at the path: nothing is there, which is an answer.
        if (!missing) fail(__LINE__, kvbStringFormat("Error getting id from path=%S", folderPath), reason);
        return false;
    }
    CursorPtr cursor(getItemsInFolder(folderId));
    if (!cursor) return false;
    int found = -1;
    const RowWalk walk = walkRows(cursor.get(), [&] {
        if (cursor->getString(OBJINFO_TYPE).trim().compare(objectType, true) != 0) return;
        if (cursor->getString(OBJINFO_NAME).compare(itemName, true) != 0) return;
        found = cursor->getInt(OBJINFO_ID);
    });
    // The answer is a plain yes or no; a listing that cannot be read is no
    // "yes", and its reason is kept for getErrorMessage.
    if (walk == RowWalk::Failed) {
        fail(__LINE__, kvbStringFormat("Error getting items in folder id=%d", folderId),
             rowsFailure(cursor.get(), KvbString()));
        return false;
    }
    return found >= 0;
}

bool RepositoryFolderManagerImpl::getObjectPath(int objectId, const KvbString& objectType, KvbString* outPath) {
    if (metadata == nullptr) return false;
    KvbString error;
    CursorPtr cursor(metadata->getItem(objectId, objectType, error));
    if (!cursor) {
        fail(__LINE__, kvbStringFormat("Error getting the path of %S object with id=%d", objectType, objectId),
             error);
        return false;
    }
    KvbString name;
    int folderId = 0;
    const int status = firstRow(cursor.get());
    if (status == FETCH_ERROR) {
        fail(__LINE__, kvbStringFormat("Error getting the path of %S object with id=%d", objectType, objectId));
        return false;
    }
    if (status == FETCH_ROW) {
        name = cursor->getString(OBJINFO_NAME);
        folderId = cursor->getInt(OBJINFO_FOLDER_ID);
    }
    cursor.reset();
    if (name.isEmpty()) {
        lastError = kvbStringFormat("No %S object with id=%d and a name", objectType, objectId);
        reposRecordFailure(logger, FOLDER_HERE, lastError, false);
        return false;
    }
    KvbString path;
    if (!getPathFromId(folderId, &path, nullptr)) return false;
    std::string joined = path.str();
    if (!joined.empty()) joined += '/';
    joined += name.str();
    put(outPath, KvbString(std::move(joined)));
    return true;
}

// ---------------------------------------------------------------- locks

bool RepositoryFolderManagerImpl::isObjectLocked(int objectId, const KvbString& objectType) {
    if (metadata == nullptr) return false;
    return metadata->isObjectLocked(objectId, objectType);
}

bool RepositoryFolderManagerImpl::lockObject(int objectId, const KvbString& objectType, const KvbString& user,
                                             const KvbString& objectUUID) {
    if (metadata == nullptr) return false;
    // The look for a lock, the lock id and the lock row are one unit; the
    // locked event goes out after the commit.
    ReposTransaction unit(BaseRDAImpl::backendOf(metadata));
    if (!unit.begin() || !metadata->lockObject(objectId, objectType, user, objectUUID) || !unit.commit()) {
        fail(__LINE__,
             kvbStringFormat("Error locking %S object with id=%d to user %S", objectType, objectId, user),
             unit.reason());
        return false;
    }
    reposLog(logger, KVLOG_TRACE, FOLDER_HERE, "Locked %S object with id=%d to user %S", objectType, objectId,
             user);
    return true;
}

bool RepositoryFolderManagerImpl::unlockObject(int objectId, const KvbString& objectType) {
    if (metadata == nullptr) return false;
    if (!metadata->unlockObject(objectId, objectType)) {
        fail(__LINE__, kvbStringFormat("Error unlocking %S object with id=%d", objectType, objectId));
        return false;
    }
    reposLog(logger, KVLOG_TRACE, FOLDER_HERE, "Unlocked %S object with id=%d", objectType, objectId);
    return true;
}

bool RepositoryFolderManagerImpl::getLockInfo(int objectId, const KvbString& objectType, KvbString* outUUID,
                                              KvbString* outUser, KvbDatavar* outLockDate) {
    if (metadata == nullptr) return false;
    KvbString uuid;
    KvbString user;
    KvbDatavar date;
    if (!metadata->getLockInfo(objectId, objectType, uuid, user, date)) {
        fail(__LINE__,
             kvbStringFormat("Error getting lock information for %S object with id=%d", objectType, objectId));
        return false;
    }
    put(outUUID, uuid);
    put(outUser, user);
    put(outLockDate, date);
    return true;
}
