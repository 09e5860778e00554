// The object managers: the steps every kind shares.
#include "services/impexp/repobjmgr.h"

#include <memory>

#include "access/repos_failure.h"
#include "domain/base_rdaimpl_frame.h"
#include "kvlog/kvlog.h"
#include "kvres/kvres.h"
#include "kvres/kvres_serialization.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/repos_data_access_cursor.h"
#include "reposadmin/repository.h"
#include "services/impexp/repimpexpmgr.h"
#include "services/impexp/repmetacommon.h"

namespace {

constexpr const char* kSource = "repobjmgr";
constexpr const char* kNoRepository = "The import/export manager has no repository.";

// Makes a null string an empty one, so the comparisons, format calls and event fields below get a
// string in every case.
KvbString orEmpty(const KvbString& text) { return text.isNull() ? KvbString("") : text; }

// Cursors are given back through their own release(), not by delete. unique_ptr skips the deleter
// for a null pointer, so a failed find can be wrapped directly.
struct CursorRelease {
    void operator()(ReposDataAccessCursor* c) const { c->release(); }
};
using CursorPtr = std::unique_ptr<ReposDataAccessCursor, CursorRelease>;

}  // namespace

// The object must have been made with new, and nothing may touch it after this call. The protected
// destructor keeps outside callers on this path.
void RepositoryObjectManagerImpl::release() { delete this; }

void releaseObjectManager(RepositoryObjectManagerImpl* objectManager) {
    if (objectManager != nullptr) objectManager->release();
}

// May be null. The shared steps test it before use and report kNoRepository.
Repository* RepositoryObjectManagerImpl::repository() const { return manager->getRepository(); }

RepositoryMetadataSerializationContext* RepositoryObjectManagerImpl::context() const {
    return manager->serializationContext();
}

// Tells why an import or update could not begin, testing the causes from the most basic one up:
// without a repository there is no access object either, so that cause must be named first. With a
// repository, no access object and no root, the access reason is given and the missing root goes
// unmentioned. The text goes to the log and, when there is a context, to the listener. The result
// is false in every case, so callers return it directly.
bool importCannotStart(Repository* repos, RepositoryMetadataSerializationContext* ctx, Logger* logger, bool haveAccess,
                       bool haveRoot, KvbString& errorText) {
    if (repos == nullptr)
        errorText = KvbString(kNoRepository);
    else if (!haveAccess)
        errorText = reposJoinReason(KvbString("The data access object of the import could not be made:"),
                                    textOr(repos->getErrorMessage()));
    else if (!haveRoot)
        errorText = KvbString("The document has no object to import.");
    reposLog(logger, KVLOG_ERROR, "repobjmgr", __LINE__, "%S", errorText);
    if (ctx != nullptr) ctx->logMessage(ACTION_EVENT_ERROR, errorText);
    return false;
}

// The kinds come here for a targetId below 1, before any data access object is opened. An id of 0
// for a rule gives "There is no Rule object with id=0 to update." Like importCannotStart it is a
// free function, since the monitoring helpers are no members and cannot reach the protected
// wrappers.
bool importNoTarget(RepositoryMetadataSerializationContext* ctx, Logger* logger, const char* typeName, int targetId,
                    KvbString& errorText) {
    errorText = kvbStringFormat("There is no %s object with id=%d to update.", typeName, targetId);
    reposLog(logger, KVLOG_ERROR, "repobjmgr", __LINE__, "%S", errorText);
    if (ctx != nullptr) ctx->logMessage(ACTION_EVENT_ERROR, errorText);
    return false;
}

bool RepositoryObjectManagerImpl::cannotStart(bool haveAccess, bool haveRoot, KvbString& errorText) {
    return importCannotStart(repository(), context(), manager->getLogger(), haveAccess, haveRoot, errorText);
}

bool RepositoryObjectManagerImpl::noTarget(const char* typeName, int targetId, KvbString& errorText) {
    return importNoTarget(context(), manager->getLogger(), typeName, targetId, errorText);
}

// Runs the delete first and announces it only on success, so listeners hear of no object that
// still exists. The delete itself comes in as runDelete, which lets kinds with different data
// access objects share this frame.
bool RepositoryObjectManagerImpl::deleteWithEvent(const char* typeName, bool postsDeletedEvent, bool copyErrorText,
                                                  int objectId, const KvbString& objectUUID, KvbString& errorText,
                                                  const std::function<bool(KvbString& accessError)>& runDelete) {
    Repository* repos = repository();
    if (repos == nullptr) {
        errorText = KvbString(kNoRepository);
        return false;
    }
    KvbString accessError("");
    if (!runDelete(accessError)) {
        // With copyErrorText false the caller finds errorText as it passed it in and must supply
        // its own reason.
        if (copyErrorText) errorText = orEmpty(accessError);
        return false;
    }
    // Tested here so that no data access object is opened when nobody listens; the event manager
    // is fetched again inside the event.
    if (postsDeletedEvent && getRepositoryEventManager() != nullptr) {
        // Inside a caller's transaction the event waits for its commit, as
        // every event of the domain objects does.
        AccessPtr<CommonRepositoryDataAccess> common(repos->createCommonDataAccess());
        // The event may run after this method has returned, so it captures copies of the strings
        // and the id and no reference to the parameters. The manager could have been removed by
        // then, hence the second look-up with its own null test.
        reposPostEvent(BaseRDAImpl::backendOf(common.get()),
                       [repos = orEmpty(repos->getRepositoryUUID()), type = KvbString(typeName), objectId,
                        uuid = orEmpty(objectUUID)] {
                           if (RepositoryEventManager* events = getRepositoryEventManager())
                               events->objectChanged(repos, 1, type, objectId, uuid);
                       });
    }
    return true;
}

// The order matters: the root object comes from the context, the record fills it, and then the
// manager turns it into text. buildRecord is a callback so that no record is built when the root
// could not be made.
bool RepositoryObjectManagerImpl::exportWithRecord(const char* typeName, const KvbString& objectUUID,
                                                   KvbString& document, KvbString& errorText,
                                                   const char* noObjectText, const char* noRecordText,
                                                   const std::function<MetadataExporter*()>& buildRecord) {
    if (repository() == nullptr) {
        errorText = KvbString(kNoRepository);
        return false;
    }
    RepositoryMetadataSerializationContext* ctx = context();
    RepositoryMetadataObject* root = ctx != nullptr ? ctx->createObject(typeName, orEmpty(objectUUID)) : nullptr;
    if (root == nullptr) {
        errorText = KvbString(noObjectText);
        return false;
    }
    MetadataRecordPtr<MetadataExporter> record(buildRecord());
    if (record == nullptr) {
        errorText = KvbString(noRecordText);
        return false;
    }
    // A record that fails has set its own reason, and a half-filled root is never serialized.
    if (!record->exportTo(root, errorText)) return false;
    return manager->serializeObject(root, document, errorText);
}

// Called between writing the new row and importing its children: the child importers get the same
// root, and messages they send should already carry the path of the new object. The context is
// used without a test, so callers must have ruled out a missing repository or access object first.
void RepositoryObjectManagerImpl::recordImported(RepositoryMetadataObject* root, const char* typeName, int newId,
                                                 const KvbString& documentUUID, const char* createdText) {
    RepositoryMetadataSerializationContext* ctx = context();
    ctx->setIntProperty(root, ImportTargetProperties::TargetId, newId);
    manager->setCurrentObjectPath(newId, typeName, documentUUID);
    ctx->logMessage(ACTION_EVENT_INFO, createdText);
}

// Settles name and UUID independently, and reads rows only for the UUID. The caller must look at
// holderUnread before it uses either string.
RepositoryObjectManagerImpl::UpdateIdentity RepositoryObjectManagerImpl::decideUpdateIdentity(
    const char* typeName, int targetId, const KvbString& documentName, const KvbString& documentUUID,
    const KvbString& targetName, const KvbString& targetUUID,
    const std::function<int(const KvbString& uuid)>& findIdByUUID) {
    RepositoryMetadataSerializationContext* ctx = context();
    const KvbString docName = orEmpty(documentName);
    const KvbString docUUID = orEmpty(documentUUID);
    UpdateIdentity decided;
    // A target name that differs from the document's wins: a target \"Orders 2\" updated from a
    // document named \"Orders\" stays \"Orders 2\". An empty target name means the caller asks for
    // no override.
    if (!targetName.isEmpty() && targetName.compare(docName, true) != 0) {
        ctx->logMessage(ACTION_EVENT_INFO,
                        kvbStringFormat("Changing '%s' name from original \"%s\" to new \"%s\" on import.", typeName,
                                        docName, targetName));
        decided.name = targetName;
    } else {
        ctx->logMessage(ACTION_EVENT_INFO,
                        kvbStringFormat("Using original '%s' name \"%s\" on import.", typeName, docName));
        decided.name = docName;
    }
    if (!targetUUID.isEmpty() && targetUUID.compare(docUUID, true) != 0) {
        // The document's UUID may belong to another object of the kind; the
        // target then keeps its own, else it takes the document's back. A
        // holder that could not be read decides nothing and the update fails
        // (taken for another object's, it let the update succeed on rows
        // never read). A kind without the look-up keeps the target's own.
        bool another = true;
        if (findIdByUUID) {
            const int holder = findIdByUUID(docUUID);
            if (holder == kRowsNotRead) {
                // The name is already set at this point but uuid is still its default, so the
                // result is not fit to be written.
                decided.holderUnread = true;
                return decided;
            }
            // With targetId 5, a holder of -1 (nobody) or 5 (the target itself) lets the
            // document's UUID be written, while a holder of 9 makes the target keep its own.
            another = holder != -1 && holder != targetId;
        }
        if (another) {
            ctx->logMessage(ACTION_EVENT_INFO,
                            kvbStringFormat("Changing '%s' UUID from original \"%s\" to new \"%s\" on import.",
                                            typeName, docUUID, targetUUID));
            decided.uuid = targetUUID;
        } else {
            ctx->logMessage(ACTION_EVENT_INFO,
                            kvbStringFormat("Reset '%s' UUID to original \"%s\" from new \"%s\" on import.", typeName,
                                            docUUID, targetUUID));
            decided.uuid = docUUID;
        }
    } else {
        ctx->logMessage(ACTION_EVENT_INFO,
                        kvbStringFormat("Using original '%s' UUID \"%s\" on import.", typeName, docUUID));
        decided.uuid = docUUID;
    }
    return decided;
}

bool RepositoryObjectManagerImpl::identityNotRead(const char* typeName, const KvbString& reason,
                                                  KvbString& errorText) {
    return rowsNotRead(context(), manager->getLogger(), __LINE__,
                       kvbStringFormat("Unable to look for the %s that holds the document's UUID", typeName), reason,
                       errorText);
}

// Takes ownership of the cursor, whatever the outcome. A null cursor means failure when something
// was searched for and plainly no row otherwise. uuidOut is written only when a row and its UUID
// column exist, so callers give it a starting value.
int RepositoryObjectManagerImpl::firstRowId(bool searched, ReposDataAccessCursor* cursor, const char* idColumn,
                                            KvbString* uuidOut, const char* uuidColumn) {
    CursorPtr rows(cursor);
    if (rows == nullptr) return searched ? kRowsNotRead : -1;
    const int status = firstRow(rows.get());
    if (status == FETCH_ERROR) return kRowsNotRead;
    if (status == FETCH_END) return -1;
    const int id = findColumn(rows.get(), idColumn);
    if (uuidOut != nullptr && uuidColumn != nullptr) {
        const int u = findColumn(rows.get(), uuidColumn);
        if (u >= 0) *uuidOut = orEmpty(rows->getString(u));
    }
    // A result without the id column counts as no row, not as a failed read.
    return id >= 0 ? rows->getInt(id) : -1;
}

// Reads to the end although one id is wanted, so a failure on a later row is noticed. Rows with
// ids 4 and 7 give 7; a failed read after 4 gives kRowsNotRead and not 4.
int RepositoryObjectManagerImpl::lastRowId(bool searched, ReposDataAccessCursor* cursor, const char* idColumn) {
    CursorPtr rows(cursor);
    if (rows == nullptr) return searched ? kRowsNotRead : -1;
    const int column = findColumn(rows.get(), idColumn);
    int id = -1;
    if (walkRows(rows.get(), [&] {
            if (column >= 0) id = rows->getInt(column);
        }) == RowWalk::Failed)
        return kRowsNotRead;
    return id;
}
