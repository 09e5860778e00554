#pragma once

// Export and import of repository objects. Only its frame exists so far: the
// per-kind object managers and the serialization come later.

#include <map>

#include "kvbase/kvb_string.h"
#include "reposadmin/repository_import_export_manager.h"

class Logger;
class Repository;
class RepositoryMetadataSerializationContext;
class RepositoryObjectManagerImpl;

class RepositoryImportExportManagerImpl final : public RepositoryImportExportManager {
  public:
    explicit RepositoryImportExportManagerImpl(Repository* repository);
    ~RepositoryImportExportManagerImpl();

    RepositoryImportExportManagerImpl(const RepositoryImportExportManagerImpl&) = delete;
    RepositoryImportExportManagerImpl& operator=(const RepositoryImportExportManagerImpl&) = delete;

    void release() override;

    RepositoryMetadataSerializationContext* serializationContext() const { return context; }
    std::size_t typeCount() const { return objectManagers.size(); }
    int serializeFlag() const { return serialize; }

  private:
    Repository* repository = nullptr;  // not owned
    int serialize = 1;
    Logger* logger = nullptr;
    // The installation may offer no context; every export and import then fails.
    RepositoryMetadataSerializationContext* context = nullptr;
    // One object manager per object type name; none are registered yet.
    std::map<KvbString, RepositoryObjectManagerImpl*, KvbStringLessNoCase> objectManagers;
};
