// The data exploration records of the import/export document.
#include "services/impexp/repmetadataexplimpl.h"

#include <memory>

#include "domain/base_rdaimpl_frame.h"
#include "kvbase/kvb_format.h"
#include "kvlog/kvlog.h"
#include "kvres/kvres_serialization.h"
#include "reposadmin/explorer_repository_data_access.h"
#include "reposadmin/repos_data_access_cursor.h"
#include "reposadmin/repository.h"

namespace {

// Writes the row of one data exploration into the attributes of a document object, and on import
// tells the listener that the document is partial. The exporter creates its own access object,
// reads the row by objectId, copies it to the root and then settles which UUID the root carries. A
// read that failed and a row that does not exist end in different errors. The importer changes no
// stored data in importChildren.
constexpr const char* kExplorationSource = "repmetadataexplimpl";

}  // namespace

bool DataExplorationExporter::exportTo(RepositoryMetadataObject* root, KvbString& errorText) {
    if (root == nullptr) return false;
    RepositoryMetadataSerializationContext* ctx = context();
    objectUUID = textOr(root->getUUID());
    AccessPtr<ExplorerRepositoryDataAccess> explorer(
        repository != nullptr ? repository->createExplorerDataAccess() : nullptr);
    if (explorer != nullptr) {
        MetadataCursorPtr rows(explorer->getProject(objectId));
        const int status = rows == nullptr ? FETCH_ERROR : firstRow(rows.get());
        if (status == FETCH_ERROR)
            return rowsNotRead(context(), logger(), __LINE__,
                               kvbStringFormat("Unable to read data exploration id=%d", objectId),
                               rowsFailure(rows.get(), accessText(explorer.get())), errorText);
        if (status != FETCH_ROW) {
            reposLog(logger(), KVLOG_INFO, kExplorationSource, __LINE__,
                     "Unable to find data exploration object with id=%d", objectId);
            errorText = KvbString("A data exploration was not found to export.");
            return false;
        }
        writeRowInColumnOrder(rows.get(), root, "PRJ_ID", &objectId);
        // A UUID the root already has is kept. Without one, PRJ_UUID is taken from the attributes
        // just written, so this step has to follow the writing of the row; a row without it leaves
        // the root's UUID alone.
        if (objectUUID.isEmpty()) {
            objectUUID = attributeText(root, "PRJ_UUID");
            if (!objectUUID.isEmpty()) root->setUUID(objectUUID);
        }
    }
    ctx->logMessage(ACTION_EVENT_WARNING, "The export does not contain all known metadata for this object.");
    return true;
}

DataExplorationImporter::DataExplorationImporter(RepositoryImportExportManagerImpl* managerIn,
                                                 Repository* repositoryIn, ExplorerRepositoryDataAccess* explorerIn,
                                                 RepositoryMetadataObject* importObjectIn)
    : MetadataImporter(managerIn, repositoryIn, nullptr), explorer(explorerIn) {
    // The object manager writes the project row; no property ties the
    // document to it here.
    importObject = importObjectIn;
    targetId = 0;
    targetUUID = KvbString("");
}

// Returns true on both paths, so this step cannot fail an import. Without a document object even
// the warning is left out.
bool DataExplorationImporter::importChildren(int, KvbString&) {
    if (importObject == nullptr) return true;
    context()->logMessage(ACTION_EVENT_WARNING, "Update metadata for Data Exploration: Not all known metadata is contained.");
    return true;
}
