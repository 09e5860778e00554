// Export and import of repository objects.
#include "services/repimpexpmgr.h"

#include "kvlog/kvlog.h"
#include "kvres/kvres.h"

RepositoryImportExportManagerImpl::RepositoryImportExportManagerImpl(Repository* repositoryIn)
    : repository(repositoryIn) {
    logger = kvlogGetLogger("KV.Repos.ReposAdmin.ImportExport");
    // Made without consulting the repository, so a context can exist even when repository is null.
    context = createRepositoryMetadataSerializationContext();
}

RepositoryImportExportManagerImpl::~RepositoryImportExportManagerImpl() = default;

// Valid only for an object created with new.
void RepositoryImportExportManagerImpl::release() { delete this; }
