// The folder service.
#include "services/repfoldermgr.h"

#include "kvlog/kvlog.h"
#include "reposadmin/metadata_repository_data_access.h"
#include "reposadmin/repository.h"

namespace {
constexpr const char* kSource = "repfoldermgr";
}

RepositoryFolderManagerImpl::RepositoryFolderManagerImpl(Repository* repositoryIn)
    : repository(repositoryIn) {
    logger = kvlogGetLogger("KV.Repos.ReposAdmin.FolderMgr");
    if (repository != nullptr) metadata = repository->createMetadataDataAccess();
}

RepositoryFolderManagerImpl::~RepositoryFolderManagerImpl() {
    if (metadata != nullptr) metadata->release();
}

void RepositoryFolderManagerImpl::release() { delete this; }

KvbString RepositoryFolderManagerImpl::getErrorMessage() { return lastError; }

// metadata must not be null here; both callers test it before they call.
void RepositoryFolderManagerImpl::takeMetadataError(int line) {
    KvbString text;
    metadata->getErrorMessage(text);
    // A null text is stored as an empty one, so getErrorMessage() does not hand out a null string.
    lastError = text.isNull() ? KvbString("") : text;
    if (!lastError.isEmpty()) logger->logText(KVLOG_ERROR, kSource, line, lastError);
}

bool RepositoryFolderManagerImpl::getOrphanedObjectsFolderId(int* folderId) {
    if (metadata == nullptr) return false;
    if (metadata->getSharedDataFolder(folderId)) return true;
    reposLog(logger, KVLOG_ERROR, kSource, __LINE__, "Error getting orphaned objects folder id");
    takeMetadataError(__LINE__);
    return false;
}

ReposDataAccessCursor* RepositoryFolderManagerImpl::getItemsNotInFolder() {
    if (metadata == nullptr) return nullptr;
    ReposDataAccessCursor* cursor = metadata->getItemsNotInFolder();
    if (cursor == nullptr) {
        reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "No items found that did not exist in a folder.");
        // A null cursor counts as a failure, so the metadata object's text is kept for the caller,
        // unlike the empty listing below.
        takeMetadataError(__LINE__);
        return nullptr;
    }
    // An empty listing is no failure: it gives null without an error text.
    // The listing is a copy in memory, which starts again at its first row
    // after its end, so it can be looked at before it is handed on.
    if (cursor->next() != FETCH_ROW) {
        // The caller gets null and could not release the cursor, so it is done here.
        cursor->release();
        reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "No items found that did not exist in a folder.");
        return nullptr;
    }
    // The test above used up the first row; reading on to the end rewinds the listing. With three
    // rows, the test takes row 1, the loop rows 2 and 3, and the fourth next() ends it, so the
    // caller starts at row 1.
    while (cursor->next() == FETCH_ROW) {
    }
    return cursor;
}

bool RepositoryFolderManagerImpl::moveObjectToFolder(int objectId, const KvbString& objectType, int folderId) {
    if (metadata == nullptr) return false;
    KvbString error;
    if (metadata->moveItemToFolder(objectId, objectType, folderId, error)) return true;
    // The move's own text comes first; the metadata object's general text is asked for only when
    // that is empty. takeMetadataError() would overwrite it.
    if (error.isEmpty()) metadata->getErrorMessage(error);
    lastError = error.isNull() ? KvbString("") : error;
    reposLog(logger, KVLOG_ERROR, kSource, __LINE__, "Error moving %s object with id=%d to folder %d", objectType,
             objectId, folderId);
    logger->logText(KVLOG_ERROR, kSource, __LINE__, lastError);
    return false;
}
