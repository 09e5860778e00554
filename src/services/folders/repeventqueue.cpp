// The repository event queue service.
#include "services/folders/repeventqueue.h"

#include "kvlog/kvlog.h"
#include "reposadmin/metadata_repository_data_access.h"
#include "reposadmin/repository.h"

namespace {
constexpr const char* kSource = "repeventqueue";
}

// Without a repository, or when it supplies no metadata object, metadata stays null, and the
// operations test for that first.
RepositoryEventQueueManagerImpl::RepositoryEventQueueManagerImpl(Repository* repositoryIn)
    : share(ReposShare::of(repositoryIn)), repository(repositoryIn) {
    logger = kvlogGetLogger("KV.Repos.ReposAdmin.ReposEventQueue");
    if (repository != nullptr) metadata = repository->createMetadataDataAccess();
}

// Runs before the members are destroyed, so share still holds the repository open while the
// metadata object is released.
RepositoryEventQueueManagerImpl::~RepositoryEventQueueManagerImpl() {
    if (metadata != nullptr) metadata->release();
}

// The object must come from new, and must not be used after this call.
void RepositoryEventQueueManagerImpl::release() { delete this; }

// Needs a non-null metadata, which the callers have checked. The reason is the call's own error
// output, else the metadata object's text, else a fixed sentence. Only that last case is logged as
// an error here; the others are informational, so that one failure does not produce two error
// records.
void RepositoryEventQueueManagerImpl::fail(int line, const KvbString& errorOutput, KvbString* outErrorText) {
    KvbString reason = errorOutput;
    if (reason.isEmpty()) metadata->getErrorMessage(reason);
    if (reason.isEmpty()) {
        reason = KvbString("The repository event queue could not reach its table");
        logger->logText(KVLOG_ERROR, kSource, line, reason);
    } else {
        // The metadata data access object gave the failure its one level-5
        // record.
        logger->logText(KVLOG_INFO, kSource, line, reason);
    }
    if (outErrorText != nullptr) *outErrorText = reason;
}

// Without a metadata object the call returns false and leaves outErrorText untouched. The id is
// handed out on success alone.
bool RepositoryEventQueueManagerImpl::addEvent(const KvbString& subject, int changeType, const KvbString& other,
                                               const KvbString& source, int* outEventId, KvbString* outErrorText) {
    if (metadata == nullptr) return false;
    int id = -1;
    KvbString error;
    if (!metadata->createRepositoryEvent(subject, changeType, other, source, &id, error)) {
        fail(__LINE__, error, outErrorText);
        return false;
    }
    if (outEventId != nullptr) *outEventId = id;
    reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Added EventId=%d to repository event queue", id);
    return true;
}

// Null means failure. A cursor is passed on unread, and this service keeps no hold on it.
ReposDataAccessCursor* RepositoryEventQueueManagerImpl::getEvents(int eventId, double sinceTime,
                                                                  const KvbString& ownSource,
                                                                  KvbString* outErrorText) {
    if (metadata == nullptr) return nullptr;
    KvbString error;
    ReposDataAccessCursor* cursor = metadata->getRepositoryEventsSince(eventId, sinceTime, ownSource, error);
    if (cursor == nullptr) fail(__LINE__, error, outErrorText);
    return cursor;
}

// The error text is written only when the removal itself fails.
bool RepositoryEventQueueManagerImpl::removeEvents(int beforeEventId, double beforeTime, KvbString* outErrorText) {
    if (metadata == nullptr) return false;
    KvbString error;
    if (metadata->removeRepositoryEvents(beforeEventId, beforeTime, error)) return true;
    fail(__LINE__, error, outErrorText);
    return false;
}
