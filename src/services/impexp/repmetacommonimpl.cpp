// The frame of the exporter and importer records.
#include "services/impexp/repmetacommon.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "domain/base_rdaimpl_frame.h"
#include "domain/common_rdaimpl.h"
#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_format.h"
#include "kvbase/kvb_util.h"
#include "kvlog/kvlog.h"
#include "domain/base_rdaimpl_frame.h"
#include "kvres/kvres_serialization.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/monitor_repository_data_access.h"
#include "reposadmin/repos_data_access_cursor.h"
#include "reposadmin/repository.h"
#include "services/impexp/repimpexpmgr.h"

// Copies repository rows into document objects on export and writes the children of document
// objects back as rows on import. A record takes its data access objects when it is built and
// releases them when it is destroyed, so the queries in between depend on a repository having been
// given. Exporters find the main row, copy its columns to attributes, release that cursor and then
// walk the dependent rows. Importers work on the row named by TARGETID, which must be set before
// the record is built. Failed reads go through rowsNotRead and end the step, while an empty result
// is an ordinary outcome.
MetadataSerializerBase::MetadataSerializerBase(RepositoryImportExportManagerImpl* managerIn, Repository* repositoryIn)
    : manager(managerIn), repository(repositoryIn) {
    if (repository != nullptr) common = repository->createCommonDataAccess();
}

// Runs after the destructor of the derived record, so a monitor object record has already released
// its monitoring access when the common one goes. The manager and repository are borrowed and
// merely forgotten here.
MetadataSerializerBase::~MetadataSerializerBase() {
    if (common != nullptr) common->release();
    common = nullptr;
    manager = nullptr;
    repository = nullptr;
}

// Gives null without a manager. Steps such as exportCustomMetricFields use the result without
// testing it, so a record that exports or imports has to be built with a manager.
RepositoryMetadataSerializationContext* MetadataSerializerBase::context() const {
    return manager != nullptr ? manager->serializationContext() : nullptr;
}

Logger* MetadataSerializerBase::logger() const { return manager != nullptr ? manager->getLogger() : nullptr; }

MetadataExporter::MetadataExporter(RepositoryImportExportManagerImpl* managerIn, Repository* repositoryIn,
                                   int objectIdIn, const KvbString& objectUUIDIn)
    : MetadataSerializerBase(managerIn, repositoryIn), objectId(objectIdIn), objectUUID(objectUUIDIn) {}

// Reads the target once, at construction: a TARGETID put on the import object later is not seen by
// this record. The object manager therefore has to resolve or create the row first and build the
// importer afterwards.
MetadataImporter::MetadataImporter(RepositoryImportExportManagerImpl* managerIn, Repository* repositoryIn,
                                   RepositoryMetadataObject* importObjectIn)
    : MetadataSerializerBase(managerIn, repositoryIn), importObject(importObjectIn) {
    RepositoryMetadataSerializationContext* ctx = context();
    // Without a context or an import object the members keep their initial values, 0 and an empty
    // UUID.
    if (ctx != nullptr && importObject != nullptr) {
        ctx->getIntProperty(importObject, ImportTargetProperties::TargetId, targetId);
        ctx->getStringProperty(importObject, ImportTargetProperties::TargetUUID, targetUUID);
    }
}

const KvbString& MetadataImporter::importingUser() {
    // A separate flag marks the read as done, rather than a non-empty name, so a system that gives
    // an empty user name is still asked just once per record.
    if (!userRead_) {
        user_ = getCurrentUserName();
        userRead_ = true;
    }
    return user_;
}

// Deleting through the base pointer relies on the base's virtual destructor; without it the
// derived records would not release what they own.
void deleteMetadataRecord(MetadataSerializerBase* record) { delete record; }

// Callers write "return rowsNotRead(...)", so the constant false both reports the failure and ends
// their step. The line passed in is the caller's, which makes the log record point at the read
// that failed and not at this helper.
bool rowsNotRead(RepositoryMetadataSerializationContext* context, Logger* logger, int line, const KvbString& reading,
                 const KvbString& reason, KvbString& errorText) {
    // With reading "Reading custom metric=7" and reason "disk full" the text is "Reading custom
    // metric=7: disk full". With no reason, as when there is no data access object to ask, it is
    // "Reading custom metric=7" without a trailing colon.
    if (reading.isEmpty())
        errorText = reason;
    else if (reason.isEmpty())
        errorText = reading;
    else
        errorText = kvbStringFormat("%S: %S", reading, reason);
    if (context != nullptr) context->logMessage(ACTION_EVENT_ERROR, errorText);
    // A failure the backend recorded has its level-5 record already.
    reposRecordFailure(logger, "repmetacommonimpl", line, errorText);
    return false;
}

// The rule exporter lives with the rule kind (repmetaruleimpl.cpp).

MetadataExporter* createMonitorObjectExporter(RepositoryImportExportManagerImpl* manager, Repository* repository,
                                              int objectId, const KvbString& objectUUID) {
    // Tested before the record is built, because a monitor object exporter without a repository
    // would have no data access object to search with.
    if (repository == nullptr) return nullptr;
    // Dimension is just the starting kind: it applies to the two-argument exportTo, while a caller
    // that needs a threshold names the kind in the three-argument one.
    return new MonitorObjectExporter(manager, repository, objectId, objectUUID, MonitorObjectKind::Dimension);
}

// Works as a cache kept on the document object. The first reference to a shared rule runs
// matchOrCreate and stores, say, 15; a second reference in the same operation reads 15 back and
// touches no row. A failed matchOrCreate stores nothing and leaves id as the caller had it, so the
// next reference tries again.
bool resolveDependentObject(RepositoryMetadataSerializationContext* context, RepositoryMetadataObject* object,
                            int& id, const std::function<bool(int& id)>& matchOrCreate) {
    int known = -1;
    if (context != nullptr && object != nullptr)
        context->getIntProperty(object, ImportTargetProperties::TargetId, known);
    // -1 stands for "not yet resolved", both as the preset above and as a stored value. A
    // matchOrCreate that returns true must therefore give another id, or the object is resolved
    // anew at its next reference.
    if (known != -1) {
        id = known;
        return true;
    }
    // matchOrCreate writes to a local, so a failing call cannot leave a half-made id in the
    // caller's variable.
    int made = -1;
    if (!matchOrCreate(made)) return false;
    id = made;
    if (context != nullptr && object != nullptr) context->setIntProperty(object, ImportTargetProperties::TargetId, made);
    return true;
}

// Takes the names by value because it drops the empty ones before locking. When none is left there
// is nothing to hold, and the result is true without a call to the backend.
bool claimNames(ReposDataAccess* backend, const char* tableKey, std::vector<KvbString> names, KvbString* reason) {
    std::erase_if(names, [](const KvbString& name) { return name.isEmpty(); });
    if (names.empty() || BaseRDAImpl::lockNamesOn(backend, tableKey, names)) return true;
    // Only the backend knows why: no data access object took part.
    if (reason != nullptr) *reason = reposBackendReason(backend);
    return false;
}

bool claimNames(CommonRepositoryDataAccess* common, const char* tableKey, std::vector<KvbString> names,
                KvbString* reason) {
    // The backend is taken from the data access object, so the claim is made on the connection
    // that the following look-up and create use.
    return claimNames(BaseRDAImpl::backendOf(common), tableKey, std::move(names), reason);
}

// ---------------------------------------------------------------- rows

KvbString columnText(ReposDataAccessCursor* cursor, int column) {
    // The value is read once: a cursor read live takes the backend's lock
    // and reads the column for each call, isNull included.
    const KvbDatavar value = cursor->getValue(column);
    // The cursor is asked a second time only when the value itself looks null. Both must agree
    // before null is returned; otherwise the value goes on to the text conversions below.
    if (value.isNull() && cursor->isNull(column)) return KvbString();
    // A value that is already text is handed back unchanged, with no conversion that could alter
    // it.
    if (const KvbString* text = value.stringValue()) return *text;
    // Ints in decimal; reals and dates as the shortest text that reads back
    // to the same bits, so dates and bounds survive a round trip.
    return value.asString();
}

RowValues::RowValues(ReposDataAccessCursor* cursor) {
    const int columns = cursor->getNumCols();
    // Null columns are stored as null, not as empty text, so the row can be written back
    // faithfully. If two columns share a name, the later one's value stays.
    for (int i = 0; i < columns; ++i) values_[cursor->getColName(i)] = columnText(cursor, i);
}

KvbString& RowValues::operator[](const KvbString& column) {
    // An existing entry is returned untouched, even when its value is null, which is why callers
    // wrap the result in textOr. A missing column becomes a real entry: looked up before
    // writeRowByName, it is written to the document as an empty attribute; looked up afterwards,
    // it is not.
    return values_.try_emplace(column, KvbString("")).first->second;
}

// Accepts a null cursor and answers -1, which lets resolveCustomMetric ask for columns before it
// has tested whether the query gave a cursor. With duplicate names the first position wins.
int findColumn(ReposDataAccessCursor* cursor, const char* name) {
    if (cursor == nullptr || name == nullptr) return -1;
    const int columns = cursor->getNumCols();
    for (int i = 0; i < columns; ++i)
        if (cursor->getColName(i).equals(name, false)) return i;
    return -1;
}

// Stops at the first attribute the object refuses, leaving those already set in place. The id is
// read from the cursor as an int rather than parsed back from the text, and *id keeps its old
// value when the column is not in the row.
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

// The order comes from the map, so the same set of columns gives the same attribute order however
// the query lists them. writeRowInColumnOrder keeps the query's order instead.
bool writeRowByName(const RowValues& row, RepositoryMetadataObject* object) {
    if (object == nullptr) return false;
    for (const auto& [name, value] : row.values())
        if (!object->setAttribute(name, value)) return false;
    return true;
}

// ---------------------------------------------------------------- custom metrics, collections, monitor objects

namespace {

constexpr const char* kCommonSource = "repmetacommonimpl";

using RowsPtr = MetadataCursorPtr;
using ChildrenPtr = MetadataChildrenPtr;

}  // namespace

// Needs no null test, since a unique_ptr calls its deleter only for a pointer that is not null.
// Cursors are given back with release and must not be deleted.
void MetadataCursorRelease::operator()(ReposDataAccessCursor* cursor) const { cursor->release(); }
void MetadataIteratorRelease::operator()(RepositoryMetadataObjectIterator* children) const { children->release(); }

// An absent attribute and a null one look the same here. Where the difference counts, as with the
// type of a custom metric field, attributeOrNull is the one to use.
KvbString attributeText(RepositoryMetadataObject* object, const char* name) {
    KvbString value("");
    if (object == nullptr || !object->getAttribute(name, value)) return KvbString("");
    return textOr(value);
}

// Starts from a null value, so an attribute that is missing comes back as null and not as an empty
// text.
KvbString attributeOrNull(RepositoryMetadataObject* object, const char* name) {
    KvbString value;
    if (object == nullptr || !object->getAttribute(name, value)) return KvbString();
    return value;
}

int intAttribute(RepositoryMetadataObject* object, const char* name, int preset) {
    int value = preset;
    if (object != nullptr) object->getIntAttribute(name, value);
    return value;
}

KvbString commonAccessText(CommonRepositoryDataAccess* common) {
    KvbString text("");
    if (common != nullptr) common->getErrorMessage(text);
    return textOr(text);
}

// Builds the text by which stored fields and document fields are compared. Name "Region" with type
// "3" gives "Region_3", with a null type "Region", and with an empty type "Region_". Null and
// empty types are thus different fields, so both sides have to keep null as null.
bool customMetricFieldKey(const KvbString& name, const KvbString& type, KvbString& key) {
    if (name.isNull()) return false;
    key = type.isNull() ? name : kvbStringFormat("%s_%s", name, type);
    return true;
}

// Turns each row into a child object. The caller must have the metric's own id at hand, since the
// fields are selected by cmId and not by anything on object.
bool MetadataSerializerBase::exportCustomMetricFields(RepositoryMetadataObject* object, int cmId,
                                                      KvbString& errorText) {
    if (object == nullptr) return false;
    RepositoryMetadataSerializationContext* ctx = context();
    // Without a data access object the cursor is null as well, and that counts as a failed read:
    // the export ends instead of going on with no fields.
    RowsPtr rows(common != nullptr ? common->getCustomMetricFields(cmId) : nullptr);
    // A query that failed is no empty list: the document would lose the fields.
    if (rows == nullptr)
        return rowsNotRead(ctx, logger(), __LINE__, kvbStringFormat("Reading the fields of custom metric=%d", cmId),
                           accessText(common), errorText);
    if (walkRows(rows.get(), [&] {
            RowValues row(rows.get());
            // The field rows are not given an identity from the repository: the child gets a new
            // UUID, so two exports of the same metric name its fields differently.
            RepositoryMetadataObject* child = ctx->createObject("CustomMetricField", kvbGetUUID());
            if (child == nullptr) return;
            writeRowByName(row, child);
            object->addChild("Fields", child);
            // Reads the name from the row after the row has been written, so a missing CM_FLDNM
            // affects the log text and adds no attribute to the child.
            ctx->logMessage(ACTION_EVENT_DEBUG, kvbStringFormat("Including custom metric field in export, name=%s",
                                                                textOr(row["CM_FLDNM"])));
        }) == RowWalk::Failed)
        return rowsNotRead(ctx, logger(), __LINE__, kvbStringFormat("Reading the fields of custom metric=%d", cmId),
                           rowsFailure(rows.get(), accessText(common)), errorText);
    return true;
}

// Searches by id alone, passing an empty name and UUID. A null parent has nothing to hang the
// metric on and counts as success.
bool MetadataSerializerBase::exportCustomMetricById(RepositoryMetadataObject* parent, int cmId,
                                                    KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    if (parent == nullptr) return true;
    RowsPtr rows(common != nullptr ? common->findCustomMetric(cmId, KvbString(""), KvbString("")) : nullptr);
    if (rows == nullptr)
        return rowsNotRead(ctx, logger(), __LINE__, kvbStringFormat("Reading custom metric=%d", cmId),
                           accessText(common), errorText);
    bool result = true;
    if (walkRows(rows.get(), [&] {
            RowValues row(rows.get());
            // Copied out before the object exists, because the UUID and the id decide how the
            // object is obtained.
            const KvbString uuid = textOr(row["CM_UUID"]);
            const int id = row["CM_ID"].asInt();
            // A metric with a UUID is identified by it in the document. One without falls back to
            // its CM_ID as a key, for example "12", so that it still has an identity to be
            // referred to by.
            RepositoryMetadataObject* child =
                !uuid.isEmpty() ? ctx->createObject("CustomMetric", uuid)
                                : ctx->getKeyedObject("CustomMetric", "CM_ID", kvbStringFormat("%d", id));
            if (child == nullptr) return true;
            writeRowByName(row, child);
            parent->addChild("CustomMetrics", child);
            ctx->logMessage(ACTION_EVENT_INFO,
                            kvbStringFormat("Export custom metric desc=%s", attributeText(child, "CM_DESC")));
            // The nested step has already put its reason into errorText. Returning false ends the
            // walk, and result carries the failure out, because the walk's own status is compared
            // with a failed read alone.
            result = exportCustomMetricFields(child, id, errorText);
            return result;
        }) == RowWalk::Failed)
        return rowsNotRead(ctx, logger(), __LINE__, kvbStringFormat("Reading custom metric=%d", cmId),
                           rowsFailure(rows.get(), accessText(common)), errorText);
    return result;
}

// Compares the document's fields with the stored ones by customMetricFieldKey and adds those that
// are missing. It does not change or remove stored fields. An object without "Fields" children is
// a success with nothing to do.
bool MetadataSerializerBase::importCustomMetricFields(RepositoryMetadataObject* object, int cmId,
                                                      KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    ChildrenPtr children(object != nullptr ? object->getChildren("Fields") : nullptr);
    if (children == nullptr) {
        reposLog(logger(), KVLOG_INFO, kCommonSource, __LINE__, "No custom metric fields found to import.");
        return true;
    }
    // The stored keys are gathered in full inside the block that follows, so its cursor is
    // released before the first field is added.
    std::vector<KvbString> stored;
    {
        RowsPtr rows{common != nullptr ? common->getCustomMetricFields(cmId) : nullptr};
        // The positions are looked up once for all rows. A result without CM_FLDNM gives -1, the
        // name then stays null, and customMetricFieldKey refuses it, so nothing enters the list.
        const int nameColumn = rows ? findColumn(rows.get(), "CM_FLDNM") : -1;
        const int typeColumn = rows ? findColumn(rows.get(), "CM_TYPE") : -1;
        // Fields not seen would be added a second time.
        if (!rows || walkRows(rows.get(), [&] {
                // Declared inside the walk so that each row starts from nulls. With variables kept
                // across rows, a row with a null type would inherit the type of the row before it.
                KvbString name, type, key;
                if (nameColumn >= 0 && !rows->isNull(nameColumn)) name = rows->getString(nameColumn);
                if (typeColumn >= 0 && !rows->isNull(typeColumn)) type = rows->getString(typeColumn);
                if (customMetricFieldKey(name, type, key)) stored.push_back(key);
            }) == RowWalk::Failed)
            return rowsNotRead(ctx, logger(), __LINE__,
                               kvbStringFormat("Reading the stored fields of custom metric=%d", cmId),
                               rowsFailure(rows.get(), accessText(common)), errorText);
    }
    bool result = true;
    while (result && children->next()) {
        RepositoryMetadataObject* child = children->current();
        if (child == nullptr) continue;
        const KvbString name = attributeOrNull(child, "CM_FLDNM");
        const KvbString type = attributeOrNull(child, "CM_TYPE");
        KvbString key("");
        // A null name leaves the key empty, the value it was initialised with, and the comparison
        // below then runs on that empty key.
        customMetricFieldKey(name, type, key);
        // With "Region_3" stored, a child Region of type 3 is skipped, while Region of type 4 is
        // created and its key added to the list. A second Region of type 4 in the same document is
        // then skipped too.
        if (std::any_of(stored.begin(), stored.end(), [&](const KvbString& k) { return k.compare(key, true) == 0; }))
            continue;
        ctx->logMessage(ACTION_EVENT_INFO,
                        kvbStringFormat("Creating custom metric field \"%s\", type=%s for custom metric import.",
                                        textOr(name), textOr(type)));
        // The name is handed on with null turned into empty, but the type is passed as it is, so a
        // field without a type is stored the way its key was built.
        if (common != nullptr && common->addCustomMetricField(cmId, textOr(name), type)) {
            stored.push_back(key);
        } else {
            // Ends the loop through its condition. Fields added before the failure are not undone
            // here; that is the caller's part, as resolveCustomMetric does with reposMayFail.
            result = false;
            errorText = kvbStringFormat("Error creating field for custom metric: %s", accessText(common));
            ctx->logMessage(ACTION_EVENT_ERROR, errorText);
        }
    }
    return result;
}

// Tries the cheapest answer first: the id kept on the object, then a stored metric of the same
// description, then a new row. A null object is a success that leaves cmId as the caller set it,
// so callers should preset it.
bool MetadataSerializerBase::resolveCustomMetric(RepositoryMetadataObject* object, int& cmId, KvbString& errorText) {
    if (object == nullptr) return true;
    RepositoryMetadataSerializationContext* ctx = context();
    // Set before the property is read, so that an object without TARGETID ends up with -1 and goes
    // on to the look-up. An id from 0 upwards ends the method here, with the fields untouched.
    cmId = -1;
    ctx->getIntProperty(object, ImportTargetProperties::TargetId, cmId);
    if (cmId >= 0) return true;
    // Absent attributes become empty texts, so a metric without expressions can still be matched
    // and created.
    const KvbString description = attributeText(object, "CM_DESC");
    const KvbString expression = attributeText(object, "CM_EXP");
    const KvbString preExpression = attributeText(object, "CM_PREXP");
    const KvbString postExpression = attributeText(object, "CM_POSTXP");
    bool found = false;
    // An empty description lists every metric: only a stored metric of that
    // very description is the same one. False when the rows could not be
    // read: a metric that could not be looked for would be made a second
    // time.
    auto lookFor = [&]() {
        RowsPtr rows{common != nullptr ? common->getCustomMetrics(description) : nullptr};
        const int idColumn = findColumn(rows.get(), "CM_ID");
        const int descColumn = findColumn(rows.get(), "CM_DESC");
        // The first row alone is examined. A missing cursor is treated as a fetch error, not as an
        // empty result.
        const int status = rows ? firstRow(rows.get()) : FETCH_ERROR;
        if (status == FETCH_ERROR) {
            rowsNotRead(ctx, logger(), __LINE__, kvbStringFormat("Looking for custom metric \"%S\"", description),
                        rowsFailure(rows.get(), accessText(common)), errorText);
            return false;
        }
        // The description is compared again because the query may list more than the metric asked
        // for. If an empty description lists "Latency" first, the texts differ, found stays false
        // and a new metric is made.
        if (idColumn >= 0 && descColumn >= 0 && status == FETCH_ROW &&
            textOr(rows->getString(descColumn)).compare(description, true) == 0) {
            cmId = rows->getInt(idColumn);
            found = true;
        }
        return true;
    };
    if (!lookFor()) return false;
    // Missing a moment ago: looked for again under the name's lock, so a
    // metric another import is creating is found once it is committed.
    if (!found && common != nullptr) {
        KvbString why;
        // A failed claim ends the method before anything is created. The reason comes from the
        // backend through why, since the data access object took no part in the locking and has no
        // text for it.
        if (!claimNames(common, "CUSTM", {description}, &why)) {
            errorText = reposJoinReason(KvbString("Error creating custom metric for import:"), why);
            ctx->logMessage(ACTION_EVENT_ERROR, errorText);
            return false;
        }
        // Repeats the look-up now that the name is held. If another import has committed the
        // metric meanwhile, found becomes true and the existing row is used in place of a second
        // one.
        if (!lookFor()) return false;
    }
    bool result = true;
    if (!found) {
        ctx->logMessage(ACTION_EVENT_INFO, kvbStringFormat("Creating custom metric \"%s\" for import.", description));
        // Reached only with the name claimed or with no data access object at all; in the latter
        // case the id is -1 and the failure branch below reports it.
        cmId = common != nullptr ? common->addCustomMetric(description, preExpression, expression, postExpression)
                                 : -1;
        if (cmId == -1) {
            result = false;
            errorText = kvbStringFormat("Error creating custom metric for import: %s", accessText(common));
            ctx->logMessage(ACTION_EVENT_ERROR, errorText);
            // The data access object gave the failure its one level-5 record.
            reposLog(logger(), KVLOG_INFO, kCommonSource, __LINE__, "%s", errorText);
        }
    } else {
        ctx->logMessage(ACTION_EVENT_INFO,
                        kvbStringFormat("Using existing custom metric \"%s\" for import.", description));
    }
    // After a failed create the id is still -1, so the fields are skipped and no TARGETID is
    // stored. A later reference to the same metric starts the search again.
    if (cmId != -1) {
        // Fields that cannot be written leave the metric out (the caller goes
        // on without it): they are undone alone, in a level of their own.
        if (result)
            result = reposMayFail(BaseRDAImpl::backendOf(common),
                                  [&] { return importCustomMetricFields(object, cmId, errorText); });
        // Stored whatever the field step gave, because the metric's row itself exists. Later
        // references in this operation take the id from the object and do not run the field step
        // again.
        ctx->setIntProperty(object, ImportTargetProperties::TargetId, cmId);
    }
    return result;
}

// Finds the metric by whichever of id, description and UUID is present, then exports the fields
// under the id of the row found. The UUID given at construction is replaced by the one root
// carries.
bool CustomMetricExporter::exportTo(RepositoryMetadataObject* root, KvbString& errorText) {
    if (root == nullptr) return false;
    RepositoryMetadataSerializationContext* ctx = context();
    objectUUID = textOr(root->getUUID());
    const KvbString name = attributeText(root, "CM_DESC");
    const bool searched = looksFor(objectId, name, objectUUID);
    RowsPtr rows(common != nullptr && searched ? common->findCustomMetric(objectId, name, objectUUID) : nullptr);
    // Three cases: nothing to search by counts as "no row", a search that gave no cursor as an
    // error, and otherwise the first fetch decides. With id 0, no description and no UUID the
    // export thus reports "not found" instead of a failed read.
    const int status = !searched ? FETCH_END : rows == nullptr ? FETCH_ERROR : firstRow(rows.get());
    if (status == FETCH_ERROR && common != nullptr)
        return rowsNotRead(ctx, logger(), __LINE__,
                           kvbStringFormat("Unable to export custom metric name=\"%s\" id=%d", name, objectId),
                           rowsFailure(rows.get(), accessText(common)), errorText);
    if (status != FETCH_ROW) {
        errorText = kvbStringFormat("Unable to export custom metric, object not found with name=\"%s\" id=%d", name,
                                    objectId);
        reposLog(logger(), KVLOG_INFO, kCommonSource, __LINE__, "%s", errorText);
        ctx->logMessage(ACTION_EVENT_ERROR, errorText);
        return false;
    }
    // objectId takes the row's CM_ID, which matters when the metric was found by other means.
    // Built with id 0 and found as "Latency" in row 12, the record goes on to read the fields of
    // metric 12.
    writeRowInColumnOrder(rows.get(), root, "CM_ID", &objectId);
    // The cursor is released before the field query opens its own.
    rows.reset();
    return exportCustomMetricFields(root, objectId, errorText);
}

// Clears the stored metric first and then imports the document's fields. importCustomMetricFields
// still reads what is stored, so a field that remains after clearing is not added twice. The
// folder id plays no part.
bool CustomMetricImporter::importChildren(int, KvbString& errorText) {
    if (importObject == nullptr) return false;
    if (common == nullptr || !common->clearCustomMetric(targetId)) {
        errorText = kvbStringFormat("Error clearing existing custom metric: %s", accessText(common));
        context()->logMessage(ACTION_EVENT_ERROR, errorText);
        return false;
    }
    return importCustomMetricFields(importObject, targetId, errorText);
}

// Looks the collection up by id alone, then exports its definitions and after them its mapped
// fields. The first step that fails ends the export with that step's reason.
bool CollectionExporter::exportTo(RepositoryMetadataObject* root, KvbString& errorText) {
    if (root == nullptr) return false;
    RepositoryMetadataSerializationContext* ctx = context();
    // Makes sure the root has a UUID before anything else. This happens ahead of the look-up, so
    // root keeps the new UUID even when the collection is then not found.
    if (textOr(root->getUUID()).isEmpty()) {
        const KvbString uuid = kvbGetUUID();
        if (!uuid.isEmpty()) root->setUUID(uuid);
    }
    RowsPtr rows(common != nullptr ? common->getGlobalCategory(objectId) : nullptr);
    const int status = rows == nullptr ? FETCH_ERROR : firstRow(rows.get());
    if (status == FETCH_ERROR && common != nullptr)
        return rowsNotRead(ctx, logger(), __LINE__, kvbStringFormat("Unable to read collection id=%d", objectId),
                           rowsFailure(rows.get(), accessText(common)), errorText);
    // No row is no collection: the field step would otherwise list the
    // mapped fields of every collection.
    if (status != FETCH_ROW) {
        ctx->logMessage(ACTION_EVENT_ERROR, kvbStringFormat("Unable to find collection object with id=%d", objectId));
        errorText = KvbString("A collection was not found to export.");
        return false;
    }
    writeRowInColumnOrder(rows.get(), root);
    // Gives the cursor back before the definitions and fields open theirs.
    rows.reset();
    ctx->logMessage(ACTION_EVENT_DEBUG,
                    kvbStringFormat("Global category (Collection) name=%S", attributeText(root, "GCNAME")));
    if (!exportDefinitions(root, objectId, errorText)) return false;
    return exportFields(root, objectId, errorText);
}

bool CollectionExporter::exportDefinitions(RepositoryMetadataObject* root, int gcId, KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    RowsPtr rows(common != nullptr ? common->getGlobalCategoryDefinitions(gcId) : nullptr);
    if (rows == nullptr)
        return rowsNotRead(ctx, logger(), __LINE__,
                           kvbStringFormat("Reading the definitions of collection id=%d", gcId), accessText(common),
                           errorText);
    if (walkRows(rows.get(), [&] {
            RowValues row(rows.get());
            const KvbString key = kvbStringFormat("%d", row["DEF_ID"].asInt());
            // Definitions are identified by their DEF_ID as text, for example "42", unlike the
            // mapped fields, which get a new UUID each time.
            RepositoryMetadataObject* child = ctx->getKeyedObject("GlobalCategoryDefinition", "DEF_ID", key);
            if (child == nullptr) return;
            writeRowByName(row, child);
            root->addChild("CategoryDefitions", child);
            ctx->logMessage(ACTION_EVENT_DEBUG, kvbStringFormat("Global category (Collection) definition UUID=%S",
                                                                textOr(child->getUUID())));
        }) == RowWalk::Failed)
        return rowsNotRead(ctx, logger(), __LINE__,
                           kvbStringFormat("Reading the definitions of collection id=%d", gcId),
                           rowsFailure(rows.get(), accessText(common)),
                           errorText);
    return true;
}

// Selects by the collection's id, with the four name texts left empty. gcId must be the id of a
// real collection, which exportTo has established before it calls this.
bool CollectionExporter::exportFields(RepositoryMetadataObject* root, int gcId, KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    const KvbString none("");
    RowsPtr rows(common != nullptr ? common->getGlobalCategoryFields(gcId, none, none, none, none) : nullptr);
    if (rows == nullptr)
        return rowsNotRead(ctx, logger(), __LINE__, kvbStringFormat("Reading the fields of collection id=%d", gcId),
                           accessText(common), errorText);
    if (walkRows(rows.get(), [&] {
            RepositoryMetadataObject* child = ctx->createObject("GlobalCategoryField", kvbGetUUID());
            if (child == nullptr) return;
            writeRowByName(RowValues(rows.get()), child);
            root->addChild("CategoryFields", child);
            ctx->logMessage(ACTION_EVENT_DEBUG,
                            kvbStringFormat("Global category (Collection) definition field UUID=%S",
                                            textOr(child->getUUID())));
        }) == RowWalk::Failed)
        return rowsNotRead(ctx, logger(), __LINE__, kvbStringFormat("Reading the fields of collection id=%d", gcId),
                           rowsFailure(rows.get(), accessText(common)), errorText);
    return true;
}

namespace {

// The five texts that name a mapped field.
struct MappedFieldName {
    // Owns the texts. The string views made in holds and add point into it, so they are valid just
    // for the length of those calls.
    KvbString dsn, catalog, schema, table, field;
};

// The mapped fields an import has written into a new collection, answering
// what the add's look-up (CommonRDAImpl::globalCategoryFieldExists) would:
// the texts compared byte for byte, as the column's equality does, an empty
// text of the name looked for matching any (the look-up leaves its filter
// out), and the include flag alike.
class WrittenFields {
  public:
    // The match is one-sided. If source A, catalogue B, schema C, table T, field F is written,
    // looking for T and F with the rest empty finds it. If only T and F were written, looking for
    // the full name does not, because an empty text matches anything solely in the name looked
    // for.
    bool holds(const MappedFieldName& name, bool include) const {
        const std::string_view parts[] = {name.dsn.view(), name.catalog.view(), name.schema.view(),
                                          name.table.view(), name.field.view()};
        // A complete name can match one key at most, so a single hash look-up answers it.
        if (std::none_of(std::begin(parts), std::end(parts), [](std::string_view p) { return p.empty(); }))
            return written_.count(key(parts, include)) != 0;
        // A source, catalogue or schema left out is common: the fields of
        // the same table and name are the only candidates then, so a large
        // import stays linear. Without a table or field name every written
        // field is one.
        auto matches = [&](const std::string& k) { return sameName(k, parts, include); };
        if (!parts[3].empty() && !parts[4].empty()) {
            // Narrows the candidates to fields of the same flag, table and field name before the
            // left-out parts are compared one by one.
            const auto found = byTableField_.find(tableFieldKey(parts, include));
            return found != byTableField_.end() && std::any_of(found->second.begin(), found->second.end(), matches);
        }
        // Compares against every written key, so the cost grows with the number of fields already
        // imported.
        return std::any_of(written_.begin(), written_.end(), matches);
    }
    // Always true, for the caller's chain of conditions.
    bool add(const MappedFieldName& name, bool include) {
        const std::string_view parts[] = {name.dsn.view(), name.catalog.view(), name.schema.view(),
                                          name.table.view(), name.field.view()};
        // The index is extended only when the key is new, which keeps one entry in byTableField_
        // for each key in written_.
        if (written_.insert(key(parts, include)).second)
            byTableField_[tableFieldKey(parts, include)].push_back(key(parts, include));
        return true;
    }

  private:
    using Parts = std::string_view[5];
    // Whether the written key k has the include flag and every text of parts
    // that is not empty.
    static bool sameName(const std::string& k, const Parts& parts, bool include) {
        // Reading the first byte and the lengths without bounds tests is allowed because the keys
        // come from key(), which writes the flag and five lengths even for empty texts.
        if (k[0] != (include ? '1' : '0')) return false;
        // Starts behind the flag. For each text the position moves over the four length bytes and
        // then over the text, also when the part is empty and not compared; otherwise the next
        // length would be read from the wrong place.
        std::size_t at = 1;
        for (std::string_view p : parts) {
            std::uint32_t length = 0;
            // Copied bytewise, because a length can start at any offset in the string and need not
            // be aligned for a 32-bit read.
            std::memcpy(&length, k.data() + at, sizeof length);
            at += sizeof length;
            if (!p.empty() && p != std::string_view(k).substr(at, length)) return false;
            at += length;
        }
        return true;
    }
    // The include flag, then each text preceded by its length, so that no
    // two names share a key and each text can be read back.
    static std::string key(const Parts& parts, bool include) {
        // The exact size, so the string is allocated once: for the texts "ds", "", "", "t" and "f"
        // it is 1 + 5 * 4 + 4 = 25 bytes.
        std::size_t size = 1;
        for (std::string_view p : parts) size += sizeof(std::uint32_t) + p.size();
        std::string out;
        out.reserve(size);
        out += include ? '1' : '0';
        for (std::string_view p : parts) {
            // Without the lengths, "ab" followed by "c" and "a" followed by "bc" would give the
            // same key. The bytes are in the machine's own order, which is enough for keys that
            // stay in memory.
            const auto length = static_cast<std::uint32_t>(p.size());
            out.append(reinterpret_cast<const char*>(&length), sizeof length);
            out += p;
        }
        return out;
    }
    static std::string tableFieldKey(const Parts& parts, bool include) {
        // Uses the same layout with the first three texts empty, so names that differ only in
        // source, catalogue or schema fall into one bucket.
        const Parts tableField = {std::string_view(), std::string_view(), std::string_view(), parts[3], parts[4]};
        return key(tableField, include);
    }
    std::unordered_set<std::string> written_;
    // The keys of written_ by include flag, table and field name.
    std::unordered_map<std::string, std::vector<std::string>> byTableField_;
};

}  // namespace

// Writes the definitions, then the fields, then sends what is still waiting in the batch. Success
// needs all three, and the folder id is not used.
bool CollectionImporter::importChildren(int, KvbString& errorText) {
    if (importObject == nullptr) return false;
    // A new collection's definitions and fields are written without a
    // look-up in between, so they go to the server in batches; the
    // operation's unit holds them all.
    BaseRDAImpl::RowBatchScope rows(newCollection ? dynamic_cast<BaseRDAImpl*>(common) : nullptr);
    // The flush runs only when both steps succeeded, and its result counts: rows held back in a
    // batch may be refused there although the inserts reported no error.
    if (importDefinitions(importObject, targetId, errorText) && importFields(importObject, targetId, errorText) &&
        rows.flush())
        return true;
    // A batch that failed, at the end or when a later statement of the
    // object sent it, is the cause: worded as the row's own insert failing.
    const char* table = rows.failedTable();
    // Without a failed batch the step that stopped has already set errorText and told the
    // listener, so nothing is added.
    if (table == nullptr) return false;
    // Replaces the text of the step that happened to send the batch. If a field insert sent
    // waiting GCDEF rows that were refused, the message names the definition and not the field.
    errorText = kvbStringFormat(std::string_view(table) == "GCDEF"
                                    ? "Unable to create global category definition: %s"
                                    : "Unable to create global category field: %s",
                                accessText(common));
    context()->logMessage(ACTION_EVENT_ERROR, errorText);
    return false;
}

// Takes one of two paths: direct inserts with duplicates tracked in memory for a new collection,
// or the add method for an existing one. An object without definitions is a success.
bool CollectionImporter::importDefinitions(RepositoryMetadataObject* object, int gcId, KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    ChildrenPtr children(object != nullptr ? object->getChildren("CategoryDefitions") : nullptr);
    if (children == nullptr) return true;
    // The definition ids in one block: a definition found already stored
    // leaves its id unused, which costs nothing.
    int definitions = 0;
    // Counts with an iterator of its own, since the one above must still stand before the first
    // child when the writing loop starts.
    if (ChildrenPtr counted{object->getChildren("CategoryDefitions")})
        while (counted->next()) ++definitions;
    // Reserves the ids for as long as this scope lives, so it has to be declared before the loop
    // that uses them up.
    IdBlockScope block(idBlocksOf(common), "GCDEF", definitions);
    CommonRDAImpl* rows = newCollection ? dynamic_cast<CommonRDAImpl*>(common) : nullptr;
    // A definition is (locale, PL_ID, TKN_ID); one the document names twice
    // is written once, as the add's look-up would find the first.
    std::set<std::tuple<std::string, int, int>> written;
    while (children->next()) {
        RepositoryMetadataObject* child = children->current();
        if (child == nullptr) continue;
        const KvbString plName = attributeText(child, "PL_NM");
        ctx->logMessage(ACTION_EVENT_INFO,
                        kvbStringFormat("Creating global category (Collection) definition \"%S\".", plName));
        const KvbString locale = attributeText(child, "DEF_LOC");
        const int plId = intAttribute(child, "PL_ID");
        const int tokenId = intAttribute(child, "TKN_ID");
        int id = -1;
        // A null pointer here means that the collection existed before, or that the data access
        // object is not a CommonRDAImpl. Both cases use the public add method below.
        if (rows != nullptr) {
            // If the document holds ("en", 4, 9) twice, the second emplace reports false and the
            // child is passed over without a statement. PL_NM, TKN_NM and TKN_DESC are not
            // compared, so the first child's texts are the ones kept.
            if (!written.emplace(locale.str(), plId, tokenId).second) continue;
            id = rows->insertGlobalCategoryDefinition(gcId, locale, plId, plName, tokenId,
                                                      attributeText(child, "TKN_NM"),
                                                      attributeText(child, "TKN_DESC"));
            // A definition refused is no definition written.
            if (id == -1) written.erase({locale.str(), plId, tokenId});
        } else if (common != nullptr) {
            id = common->addGlobalCategoryDefinition(gcId, locale, plId, plName, tokenId,
                                                     attributeText(child, "TKN_NM"),
                                                     attributeText(child, "TKN_DESC"));
        }
        // The id is still -1 when no data access object was there to write with, so that case
        // fails here too.
        if (id == -1) {
            errorText = kvbStringFormat("Unable to create global category definition: %s", accessText(common));
            ctx->logMessage(ACTION_EVENT_ERROR, errorText);
            return false;
        }
    }
    return true;
}

// Follows the same two paths as importDefinitions, but with WrittenFields tracking the duplicates,
// because an empty part of a mapped field's name matches any text.
bool CollectionImporter::importFields(RepositoryMetadataObject* object, int gcId, KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    ChildrenPtr children(object != nullptr ? object->getChildren("CategoryFields") : nullptr);
    if (children == nullptr) return true;
    CommonRDAImpl* rows = newCollection ? dynamic_cast<CommonRDAImpl*>(common) : nullptr;
    // Lives for this call and starts empty, which is right only because a new collection has no
    // mapped fields in the repository.
    WrittenFields written;
    while (children->next()) {
        RepositoryMetadataObject* child = children->current();
        if (child == nullptr) continue;
        const KvbString field = attributeText(child, "MAP_FLD");
        bool include = false;  // a field without the flag is not included
        // Read into a variable that is already false, so an absent flag leaves it false.
        child->getBoolAttribute("MAP_INC", include);
        ctx->logMessage(ACTION_EVENT_INFO,
                        kvbStringFormat("Creating global category (Collection) field\"%S\".", field));
        const MappedFieldName name{attributeText(child, "MAP_DSN"), attributeText(child, "MAP_CAT"),
                                   attributeText(child, "MAP_SCH"), attributeText(child, "MAP_TBL"), field};
        bool added = false;
        if (rows != nullptr) {
            // The order of the conditions matters. A field already written counts as added and
            // sends no statement; otherwise it is inserted and remembered only after the insert
            // succeeded, so a refused field is not taken for a written one.
            added = written.holds(name, include) ||
                    (rows->insertGlobalCategoryField(gcId, name.dsn, name.catalog, name.schema, name.table,
                                                     name.field, include, attributeText(child, "FLD_TYPE"),
                                                     intAttribute(child, "FLD_LEN"), intAttribute(child, "FLD_POS")) &&
                     written.add(name, include));
        } else if (common != nullptr) {
            added = common->addGlobalCategoryField(gcId, name.dsn, name.catalog, name.schema, name.table, field,
                                                   include, attributeText(child, "FLD_TYPE"),
                                                   intAttribute(child, "FLD_LEN"), intAttribute(child, "FLD_POS"));
        }
        // Covers a refused insert, a refused add and a missing data access object alike; in the
        // last case accessText gives an empty reason.
        if (!added) {
            errorText = kvbStringFormat("Unable to create global category field: %s", accessText(common));
            ctx->logMessage(ACTION_EVENT_ERROR, errorText);
            return false;
        }
    }
    return true;
}

// Holds two data access objects: the common one taken by the base and the monitoring one taken
// here, which does the searching.
MonitorObjectExporter::MonitorObjectExporter(RepositoryImportExportManagerImpl* managerIn, Repository* repositoryIn,
                                             int objectIdIn, const KvbString& objectUUIDIn, MonitorObjectKind kindIn)
    : MetadataExporter(managerIn, repositoryIn, objectIdIn, objectUUIDIn), kind(kindIn) {
    if (repository != nullptr) monitor = repository->createMonitorDataAccess();
}

// Releases the monitoring access before the base destructor releases the common one.
MonitorObjectExporter::~MonitorObjectExporter() {
    if (monitor != nullptr) monitor->release();
    monitor = nullptr;
}

bool MonitorObjectExporter::exportTo(RepositoryMetadataObject* root, KvbString& errorText) {
    return exportTo(root, kind, errorText);
}

// The kind passed in decides the columns, the search and the wording, and need not be the one
// given at construction. On success objectId holds the id of the row found, which foundId then
// returns to the caller.
bool MonitorObjectExporter::exportTo(RepositoryMetadataObject* root, MonitorObjectKind as, KvbString& errorText) {
    if (root == nullptr) return false;
    RepositoryMetadataSerializationContext* ctx = context();
    objectUUID = textOr(root->getUUID());
    // The columns follow the kind, so a threshold is searched by the THR_NAME that root already
    // carries, and its id is later taken from THR_ID.
    const char* nameColumn = as == MonitorObjectKind::Source      ? "ES_NAME"
                             : as == MonitorObjectKind::Dimension ? "DIM_NAME"
                                                                  : "THR_NAME";
    const char* idColumn = as == MonitorObjectKind::Source      ? "ES_ID"
                           : as == MonitorObjectKind::Dimension ? "DIM_ID"
                                                                : "THR_ID";
    const char* words = as == MonitorObjectKind::Source      ? "source"
                        : as == MonitorObjectKind::Dimension ? "dimension"
                                                             : "threshold";
    const KvbString name = attributeText(root, nameColumn);
    ReposDataAccessCursor* found = nullptr;
    // Decides whether the monitor is asked at all. With id 0 and neither name nor UUID on root no
    // search is made, and the export ends as "not found".
    const bool searched = looksFor(objectId, name, objectUUID);
    if (monitor != nullptr && searched) {
        switch (as) {
            case MonitorObjectKind::Source: found = monitor->findSource(objectId, name, objectUUID); break;
            case MonitorObjectKind::Dimension: found = monitor->findDimension(objectId, name, objectUUID); break;
            case MonitorObjectKind::Threshold: found = monitor->findThreshold(objectId, name, objectUUID); break;
        }
    }
    RowsPtr rows(found);
    const int status = !searched ? FETCH_END : rows == nullptr ? FETCH_ERROR : firstRow(rows.get());
    // A record without a monitoring access also has the error status, but there is no failed read
    // to report, so it falls through to the "not found" branch.
    if (status == FETCH_ERROR && monitor != nullptr)
        return rowsNotRead(ctx, logger(), __LINE__,
                           kvbStringFormat("Unable to export %s name=\"%s\" id=%d", words, name, objectId),
                           rowsFailure(rows.get(), accessText(monitor)), errorText);
    if (status != FETCH_ROW) {
        errorText = kvbStringFormat("Unable to export %s, object not found with name=\"%s\" id=%d", words, name,
                                    objectId);
        reposLog(logger(), KVLOG_INFO, kCommonSource, __LINE__, "%s", errorText);
        ctx->logMessage(ACTION_EVENT_ERROR, errorText);
        return false;
    }
    // Every column is written, an unused threshold slot as empty texts.
    const int columns = rows->getNumCols();
    // Does not use writeRowInColumnOrder, because that one leaves null columns as null; here
    // textOr makes them empty texts, so the attributes are present for every column.
    for (int i = 0; i < columns; ++i) {
        const KvbString column = rows->getColName(i);
        if (!root->setAttribute(column, textOr(columnText(rows.get(), i)))) {
            errorText = kvbStringFormat("Unable to export %s, the column \"%s\" cannot be written", words, column);
            ctx->logMessage(ACTION_EVENT_ERROR, errorText);
            return false;
        }
        // A dimension found by name with id 0 whose row has DIM_ID 8 leaves objectId at 8.
        if (column.equals(idColumn, false)) objectId = rows->getInt(i);
    }
    return true;
}

MonitorObjectImporter::MonitorObjectImporter(RepositoryImportExportManagerImpl* managerIn, Repository* repositoryIn,
                                             RepositoryMetadataObject* importObjectIn, MonitorObjectKind kindIn)
    : MetadataImporter(managerIn, repositoryIn, importObjectIn), kind(kindIn) {
    // Drops the target the base has just read from the import object, so these records do not
    // carry a row id.
    targetId = 0;
    targetUUID = KvbString("");
    if (repository != nullptr) monitor = repository->createMonitorDataAccess();
}

MonitorObjectImporter::~MonitorObjectImporter() {
    if (monitor != nullptr) monitor->release();
    monitor = nullptr;
}

// There is nothing to write, so both arguments are ignored. A source without an import object
// gives false; dimensions and thresholds give true even without one.
bool MonitorObjectImporter::importChildren(int, KvbString&) {
    return kind != MonitorObjectKind::Source || importObject != nullptr;
}
