// The frame of the exporter and importer records.
#include "services/repmetacommon.h"

#include "kvbase/kvb_datavar.h"
#include "kvres/kvres_serialization.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/repos_data_access_cursor.h"
#include "reposadmin/repository.h"
#include "services/repimpexpmgr.h"

// Holds what the exporters and importers share: the manager and repository they work for, one
// common data access object, and the helpers that turn cursor rows into attributes. A record gets
// its data access object when it is built and releases it when it is destroyed. Rows pass through
// columnText, then go to the object in column order or through a RowValues map keyed by column
// name. On import, the target id stored on an object ties later references to what was already
// matched or created.
MetadataSerializerBase::MetadataSerializerBase(RepositoryImportExportManagerImpl* managerIn, Repository* repositoryIn)
    : manager(managerIn), repository(repositoryIn) {
    if (repository != nullptr) common = repository->createCommonDataAccess();
}

MetadataSerializerBase::~MetadataSerializerBase() {
    // The data access object goes back through release, not delete. The manager and the repository
    // are borrowed, so their pointers are just cleared.
    if (common != nullptr) common->release();
    common = nullptr;
    manager = nullptr;
    repository = nullptr;
}

// Null without a manager, so a caller that may run without one has to test the result, as the
// MetadataImporter constructor does.
RepositoryMetadataSerializationContext* MetadataSerializerBase::context() const {
    return manager != nullptr ? manager->serializationContext() : nullptr;
}

Logger* MetadataSerializerBase::logger() const { return manager != nullptr ? manager->getLogger() : nullptr; }

MetadataExporter::MetadataExporter(RepositoryImportExportManagerImpl* managerIn, Repository* repositoryIn,
                                   int objectIdIn, const KvbString& objectUUIDIn)
    : MetadataSerializerBase(managerIn, repositoryIn), objectId(objectIdIn), objectUUID(objectUUIDIn) {}

MetadataImporter::MetadataImporter(RepositoryImportExportManagerImpl* managerIn, Repository* repositoryIn,
                                   RepositoryMetadataObject* importObjectIn)
    : MetadataSerializerBase(managerIn, repositoryIn), importObject(importObjectIn) {
    RepositoryMetadataSerializationContext* ctx = context();
    if (ctx != nullptr && importObject != nullptr) {
        ctx->getIntProperty(importObject, ImportTargetProperties::TargetId, targetId);
        ctx->getStringProperty(importObject, ImportTargetProperties::TargetUUID, targetUUID);
    }
}

void deleteMetadataRecord(MetadataSerializerBase* record) { delete record; }

// The rule and monitor-object records arrive with their kinds; until then
// a document that needs them cannot be built.
MetadataExporter* createRuleExporter(RepositoryImportExportManagerImpl*, Repository*, int, const KvbString&) {
    return nullptr;
}

MetadataExporter* createMonitorObjectExporter(RepositoryImportExportManagerImpl*, Repository*, int,
                                              const KvbString&) {
    return nullptr;
}

// Once matchOrCreate has given an id, it is stored on the object and later calls take it from
// there. If the first reference creates 12, the second finds known = 12 and creates nothing.
bool resolveDependentObject(RepositoryMetadataSerializationContext* context, RepositoryMetadataObject* object,
                            int& id, const std::function<bool(int& id)>& matchOrCreate) {
    int known = -1;
    if (context != nullptr && object != nullptr)
        context->getIntProperty(object, ImportTargetProperties::TargetId, known);
    if (known != -1) {
        id = known;
        return true;
    }
    int made = -1;
    // A failure leaves id and the stored property as they were, so the next reference to the
    // object tries again.
    if (!matchOrCreate(made)) return false;
    id = made;
    if (context != nullptr && object != nullptr) context->setIntProperty(object, ImportTargetProperties::TargetId, made);
    return true;
}

// ---------------------------------------------------------------- rows

KvbString columnText(ReposDataAccessCursor* cursor, int column) {
    // A null column stays a null string; writers that need an empty text convert it with textOr.
    if (cursor->isNull(column)) return KvbString();
    const KvbDatavar value = cursor->getValue(column);
    if (const KvbString* text = value.stringValue()) return *text;
    // Ints in decimal; reals and dates as the shortest text that reads back
    // to the same bits, so dates and bounds survive a round trip.
    return value.asString();
}

RowValues::RowValues(ReposDataAccessCursor* cursor) {
    const int columns = cursor->getNumCols();
    for (int i = 0; i < columns; ++i) values_[cursor->getColName(i)] = columnText(cursor, i);
}

// Asking for a column the row lacks adds it as an empty text, and writeRowByName then writes it
// too. A column that is there but null stays null.
KvbString& RowValues::operator[](const KvbString& column) {
    return values_.try_emplace(column, KvbString("")).first->second;
}

int findColumn(ReposDataAccessCursor* cursor, const char* name) {
    if (cursor == nullptr || name == nullptr) return -1;
    const int columns = cursor->getNumCols();
    for (int i = 0; i < columns; ++i)
        if (cursor->getColName(i).equals(name, false)) return i;
    return -1;
}

// Stops at the first attribute the object refuses, with the earlier ones already set. The caller
// must initialise *id, because it is written only when the cursor has the id column.
bool writeRowInColumnOrder(ReposDataAccessCursor* cursor, RepositoryMetadataObject* object, const char* idColumn,
                           int* id) {
    if (cursor == nullptr || object == nullptr) return false;
    const int columns = cursor->getNumCols();
    for (int i = 0; i < columns; ++i) {
        const KvbString name = cursor->getColName(i);
        if (!object->setAttribute(name, columnText(cursor, i))) return false;
        if (idColumn != nullptr && id != nullptr && name.equals(idColumn, false)) *id = cursor->getInt(i);
    }
    return true;
}

bool writeRowByName(const RowValues& row, RepositoryMetadataObject* object) {
    if (object == nullptr) return false;
    for (const auto& [name, value] : row.values())
        if (!object->setAttribute(name, value)) return false;
    return true;
}
