#pragma once

// The "DataExploration" kind of the import/export document: the project's
// MPRJ row alone. Its databases, tables, fields, keys, indexes, samples and
// definitions are not carried, so the document is partial by design: an
// export says so to the listener, and an import over a stored project
// changes only what the object manager updates (name and comment).

#include "services/impexp/repmetacommon.h"

class ExplorerRepositoryDataAccess;

class DataExplorationExporter final : public MetadataExporter {
  public:
    using MetadataExporter::MetadataExporter;
    // The MPRJ row of objectId in column order, then the warning that the
    // document is partial. A project no row has is an error with the reason
    // in errorText; without an explorer data access object the root stays
    // without attributes.
    bool exportTo(RepositoryMetadataObject* root, KvbString& errorText) override;
};

// Writes nothing: it only warns the listener that the document could not
// hold all of the project.
class DataExplorationImporter final : public MetadataImporter {
  public:
    // explorer is the object manager's; the record does not own it.
    DataExplorationImporter(RepositoryImportExportManagerImpl* manager, Repository* repository,
                            ExplorerRepositoryDataAccess* explorer, RepositoryMetadataObject* importObject);
    bool importChildren(int folderId, KvbString& errorText) override;

  private:
    ExplorerRepositoryDataAccess* explorer = nullptr;  // not owned
};
