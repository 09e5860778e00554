// Impact analysis over lineage resources.
#include "services/repimpact.h"

#include "kvlog/kvlog.h"
#include "reposadmin/metadata_repository_data_access.h"
#include "reposadmin/repository.h"

RepositoryImpactAnalysisImpl::RepositoryImpactAnalysisImpl(Repository* repositoryIn)
    : repository(repositoryIn) {
    logger = kvlogGetLogger("KV.Repos.ReposAdmin.Lineage");
    // With a null repository metadata stays null, so users of metadataAccess() must test for that.
    if (repository != nullptr) metadata = repository->createMetadataDataAccess();
}

RepositoryImpactAnalysisImpl::~RepositoryImpactAnalysisImpl() {
    if (metadata != nullptr) metadata->release();
}

// Runs the destructor, which releases the metadata object; the pointer is dead after this call.
void RepositoryImpactAnalysisImpl::release() { delete this; }
