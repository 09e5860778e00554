// The folder service.
#include "repfoldermgr.h"

#include "kvlog/kvlog.h"
#include "reposadmin/metadata_repository_data_access.h"
#include "repositoryimpl.h"

// Holds one metadata data access object, obtained from the repository at construction and released
// at destruction; release() deletes the manager itself, so it must be created with new and not
// touched afterwards.
RepositoryFolderManagerImpl::RepositoryFolderManagerImpl(RepositoryImpl* repositoryIn)
    : repository(repositoryIn) {
    logger = kvlogGetLogger("KV.Repos.ReposAdmin.FolderMgr");
    if (repository != nullptr) metadata = repository->createMetadataDataAccess();
}

RepositoryFolderManagerImpl::~RepositoryFolderManagerImpl() {
    if (metadata != nullptr) metadata->release();
}

void RepositoryFolderManagerImpl::release() { delete this; }

KvbString RepositoryFolderManagerImpl::getErrorMessage() { return lastError; }
