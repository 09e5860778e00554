// The repository event queue service.
#include "services/repeventqueue.h"

#include "kvlog/kvlog.h"
#include "reposadmin/metadata_repository_data_access.h"
#include "reposadmin/repository.h"

RepositoryEventQueueManagerImpl::RepositoryEventQueueManagerImpl(Repository* repositoryIn)
    : repository(repositoryIn) {
    logger = kvlogGetLogger("KV.Repos.ReposAdmin.ReposEventQueue");
    if (repository != nullptr) metadata = repository->createMetadataDataAccess();
}

RepositoryEventQueueManagerImpl::~RepositoryEventQueueManagerImpl() {
    // Handed back through its own release() rather than delete; null when the constructor got
    // none.
    if (metadata != nullptr) metadata->release();
}

// Ends the object's life, so it must come from new and not be touched afterwards.
void RepositoryEventQueueManagerImpl::release() { delete this; }
