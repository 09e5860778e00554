#pragma once

// The frame of the exporter and importer records: what every kind's record
// holds, its two entries, the properties that tie an imported document
// object to its repository row, and the row helpers shared by the kinds.
//
// A record lives for one entry call: an object manager (or a factory below)
// builds it, calls exportTo or importChildren once and frees it with
// MetadataRecordDeleter. Records keep no data access object beyond that
// call.

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "access/repos_failure.h"
#include "kvbase/kvb_string.h"

class CommonRepositoryDataAccess;
class Logger;
class ReposDataAccessCursor;
class Repository;
class RepositoryImportExportManagerImpl;
class RepositoryMetadataObject;
class RepositoryMetadataSerializationContext;

// Properties kept with a document object for one operation, never written:
// the repository row it was imported into or matched with (-1 or absent: not
// yet resolved), and the UUID it is stored under.
namespace ImportTargetProperties {
inline constexpr const char* TargetId = "TARGETID";
inline constexpr const char* TargetUUID = "TARGETUUID";
}  // namespace ImportTargetProperties

// The first part of every record.
class MetadataSerializerBase {
  public:
    // Takes a common data access object from repository when there is one.
    MetadataSerializerBase(RepositoryImportExportManagerImpl* manager, Repository* repository);
    // Releases the common data access object.
    virtual ~MetadataSerializerBase();
    MetadataSerializerBase(const MetadataSerializerBase&) = delete;
    MetadataSerializerBase& operator=(const MetadataSerializerBase&) = delete;

    RepositoryMetadataSerializationContext* context() const;
    Logger* logger() const;

    // Custom metric steps every kind that carries metrics shares (a rule,
    // a profile job part). Messages go to the listener and the import/export
    // logger; a failure puts its reason into errorText.
    //
    // The metric's CMFLD rows as "CustomMetricField" children ("Fields") of
    // object. False only for a null object.
    bool exportCustomMetricFields(RepositoryMetadataObject* object, int cmId, KvbString& errorText);
    // The CUSTM row cmId (with its fields) as a "CustomMetrics" child of
    // parent; nothing, and true, when no row has the id.
    bool exportCustomMetricById(RepositoryMetadataObject* parent, int cmId, KvbString& errorText);
    // The CUSTM row of a document metric: the one already resolved in this
    // operation (its TARGETID), else the stored metric of the same
    // description, else a new one; its fields are then imported and its
    // TARGETID set. cmId gets the row's id (-1 when none could be made, the
    // result then false).
    bool resolveCustomMetric(RepositoryMetadataObject* object, int& cmId, KvbString& errorText);
    // Adds each "Fields" child of object whose name and type are not stored
    // for cmId yet; stops at the first failure.
    bool importCustomMetricFields(RepositoryMetadataObject* object, int cmId, KvbString& errorText);

  protected:
    RepositoryImportExportManagerImpl* manager = nullptr;  // not owned
    Repository* repository = nullptr;                      // not owned; may be null
    CommonRepositoryDataAccess* common = nullptr;          // owned; null without a repository
};

// Writes one repository object into a document object.
class MetadataExporter : public MetadataSerializerBase {
  public:
    MetadataExporter(RepositoryImportExportManagerImpl* manager, Repository* repository, int objectId,
                     const KvbString& objectUUID);
    // False for a null root; the reason in errorText.
    virtual bool exportTo(RepositoryMetadataObject* root, KvbString& errorText) = 0;

  protected:
    int objectId;
    KvbString objectUUID;
};

// Writes the children of an imported object into the repository.
class MetadataImporter : public MetadataSerializerBase {
  public:
    // Target id and UUID from the import object's TARGETID and TARGETUUID
    // (0 and empty when it has none, or when importObject is null).
    MetadataImporter(RepositoryImportExportManagerImpl* manager, Repository* repository,
                     RepositoryMetadataObject* importObject);
    virtual bool importChildren(int folderId, KvbString& errorText) = 0;

  protected:
    // The user the rows written by this operation are stamped with: read
    // from the system once, at the first row that needs it (a read costs a
    // look through the password database).
    const KvbString& importingUser();

    int targetId = 0;
    KvbString targetUUID{""};
    RepositoryMetadataObject* importObject = nullptr;  // owned by the context

  private:
    KvbString user_{""};
    bool userRead_ = false;
};

// The framework deleter: every record is freed through it (null does
// nothing).
void deleteMetadataRecord(MetadataSerializerBase* record);
struct MetadataRecordDeleter {
    void operator()(MetadataSerializerBase* record) const { deleteMetadataRecord(record); }
};
template <class Record>
using MetadataRecordPtr = std::unique_ptr<Record, MetadataRecordDeleter>;

// Exporters of dependent objects: the rules of profile jobs and tasks, the
// dimensions and thresholds of task members. Null when the record cannot
// be built.
MetadataExporter* createRuleExporter(RepositoryImportExportManagerImpl* manager, Repository* repository,
                                     int objectId, const KvbString& objectUUID);
MetadataExporter* createMonitorObjectExporter(RepositoryImportExportManagerImpl* manager, Repository* repository,
                                              int objectId, const KvbString& objectUUID);

// A dependent object (a rule, dimension or threshold that several parts of
// one document may name) is imported once per operation: when object
// already carries TARGETID, id becomes it and nothing runs; otherwise
// matchOrCreate finds or writes the row and gives its id, which is then
// stored as the object's TARGETID. The result is matchOrCreate's (true
// when the id was already known).
bool resolveDependentObject(RepositoryMetadataSerializationContext* context, RepositoryMetadataObject* object,
                            int& id, const std::function<bool(int& id)>& matchOrCreate);

// The current row of a cursor by column name, ordered by KvbString's "<".
// Looking a column up that the row lacks inserts it with an empty value.
class RowValues {
  public:
    RowValues() = default;
    // Every column of the cursor's current row (columnText: null stays null).
    explicit RowValues(ReposDataAccessCursor* cursor);
    KvbString& operator[](const KvbString& column);
    const std::map<KvbString, KvbString>& values() const { return values_; }

  private:
    std::map<KvbString, KvbString> values_;
};

// The text of a column value as documents carry it: ints in decimal, reals
// and dates in the shortest text that reads back bit for bit, null as null.
KvbString columnText(ReposDataAccessCursor* cursor, int column);
// Every column of the current row as an attribute of object, in column
// order (null values leave the attribute absent). When idColumn is given
// (ignoring letter case) and found, *id gets its value.
bool writeRowInColumnOrder(ReposDataAccessCursor* cursor, RepositoryMetadataObject* object,
                           const char* idColumn = nullptr, int* id = nullptr);
// Every value of row as an attribute of object, in the order of the names.
bool writeRowByName(const RowValues& row, RepositoryMetadataObject* object);
// The position of the column named name (letter case ignored), -1 when none.
int findColumn(ReposDataAccessCursor* cursor, const char* name);

// ---------------------------------------------------------------- custom metrics, collections, monitor objects

// Scope owners of the cursors and child iterators the kinds walk.
struct MetadataCursorRelease {
    void operator()(ReposDataAccessCursor* cursor) const;
};
using MetadataCursorPtr = std::unique_ptr<ReposDataAccessCursor, MetadataCursorRelease>;
class RepositoryMetadataObjectIterator;
struct MetadataIteratorRelease {
    void operator()(RepositoryMetadataObjectIterator* children) const;
};
using MetadataChildrenPtr = std::unique_ptr<RepositoryMetadataObjectIterator, MetadataIteratorRelease>;

// An attribute of object: its text (empty when absent), its text or null,
// and an int (preset when absent or not a whole number).
KvbString attributeText(RepositoryMetadataObject* object, const char* name);
KvbString attributeOrNull(RepositoryMetadataObject* object, const char* name);
int intAttribute(RepositoryMetadataObject* object, const char* name, int preset = 0);
// The common data access object's error text, empty when there is none.
KvbString commonAccessText(CommonRepositoryDataAccess* common);

// Scope owner of a data access object a record or object manager takes from
// the repository (common, monitor, explorer or profile).
struct AccessRelease {
    template <class Access>
    void operator()(Access* access) const {
        access->release();
    }
};
template <class Access>
using AccessPtr = std::unique_ptr<Access, AccessRelease>;

// Inside the step's level, before a find-or-create looks: waits until no
// other writer is checking one of names (empty ones are skipped) in tableKey,
// and holds them until the import's transaction ends, so that an object
// another import is creating is found once it is committed rather than
// refused as a clash by the create (BaseRDAImpl::lockNames). False, with the
// backend's reason (recorded by the backend) in *reason when reason is not
// null: a claim that waited out the busy time-out says so in the words a
// caller retries on, and the import's text that ends with it is no second
// record.
bool claimNames(CommonRepositoryDataAccess* common, const char* tableKey, std::vector<KvbString> names,
                KvbString* reason = nullptr);
// The same over the backend of any data access object (BaseRDAImpl::backendOf).
bool claimNames(ReposDataAccess* backend, const char* tableKey, std::vector<KvbString> names,
                KvbString* reason = nullptr);

// A text as it is handed on: a null one becomes empty.
inline KvbString textOr(const KvbString& text) { return text.isNull() ? KvbString("") : text; }

// A data access object's error text, empty when there is none (or no object).
template <class Access>
KvbString accessText(Access* access) {
    KvbString text("");
    if (access != nullptr) access->getErrorMessage(text);
    return textOr(text);
}

// The reason of a failed write: what was being done, then the data access
// object's text, which says why.
inline KvbString reasonOr(const KvbString& accessText, const KvbString& doing) {
    return reposJoinReason(doing, accessText);
}

// Rows that could not be read end the step that reads them: taking them for
// "no rows" would export a short document, or let an import make again what
// it could not see. errorText gets "<reading>: <reason>" (the reason alone
// when reading is empty), the listener an error line and logger one record
// (level 5, or level 2 when the backend recorded the reason already); the
// result is false.
bool rowsNotRead(RepositoryMetadataSerializationContext* context, Logger* logger, int line, const KvbString& reading,
                 const KvbString& reason, KvbString& errorText);

// The id a look-up that feeds an import's match gives when its rows could
// not be read: neither an id nor -1 ("none").
inline constexpr int kRowsNotRead = -2;
// Whether a find by name or UUID looks for anything: one that names nothing
// gives no cursor and finds nothing, while any other that gives no cursor
// failed.
inline bool searches(const KvbString& name, const KvbString& uuid) { return !name.isEmpty() || !uuid.isEmpty(); }
// Whether a find by id, name or UUID looks for anything (ids start at 1). A
// find that names nothing is refused as a failure of the public call, so
// the import/export asks it only when this holds and otherwise finds none.
inline bool looksFor(int id, const KvbString& name, const KvbString& uuid) { return id > 0 || searches(name, uuid); }

// The identity of a custom metric field: "<name>_<type>", the name alone
// when the type is null; false (key untouched) for a null name.
bool customMetricFieldKey(const KvbString& name, const KvbString& type, KvbString& key);

// A CUSTM row with its fields.
class CustomMetricExporter final : public MetadataExporter {
  public:
    using MetadataExporter::MetadataExporter;
    bool exportTo(RepositoryMetadataObject* root, KvbString& errorText) override;
};

// A GCATS row with its definitions ("CategoryDefitions") and mapped fields
// ("CategoryFields").
class CollectionExporter final : public MetadataExporter {
  public:
    using MetadataExporter::MetadataExporter;
    bool exportTo(RepositoryMetadataObject* root, KvbString& errorText) override;
    bool exportDefinitions(RepositoryMetadataObject* root, int gcId, KvbString& errorText);
    bool exportFields(RepositoryMetadataObject* root, int gcId, KvbString& errorText);
};

class CustomMetricImporter final : public MetadataImporter {
  public:
    using MetadataImporter::MetadataImporter;
    bool importChildren(int folderId, KvbString& errorText) override;
};

class CollectionImporter final : public MetadataImporter {
  public:
    using MetadataImporter::MetadataImporter;
    bool importChildren(int folderId, KvbString& errorText) override;
    // The collection was created by this operation, in its transaction,
    // just before: it holds no definitions or fields but the ones this
    // importer writes, so none are looked up in the repository.
    void setNewCollection() { newCollection = true; }
    // Both stop at the first child that cannot be written, with its
    // reason: the import fails and its unit rolls back whatever they wrote,
    // and going on (on a server, in a transaction the failure aborted) would
    // only put a later statement's reason in place of the first.
    bool importDefinitions(RepositoryMetadataObject* object, int gcId, KvbString& errorText);
    bool importFields(RepositoryMetadataObject* object, int gcId, KvbString& errorText);

  private:
    bool newCollection = false;
};

class MonitorRepositoryDataAccess;

// The kinds kept by the monitoring data access object.
enum class MonitorObjectKind { Source, Dimension, Threshold };

// One record layout for sources, dimensions and thresholds (the records of
// createMonitorObjectExporter are of this class, built as dimensions; a task
// exporter picks the kind with the second exportTo): the row found
// by id (above 0), else UUID, else name, every column an attribute in column
// order (a null column an empty text). Owns a monitoring data access object
// for its life.
class MonitorObjectExporter final : public MetadataExporter {
  public:
    MonitorObjectExporter(RepositoryImportExportManagerImpl* manager, Repository* repository, int objectId,
                          const KvbString& objectUUID, MonitorObjectKind kind);
    ~MonitorObjectExporter() override;
    // Exports as the kind given at construction.
    bool exportTo(RepositoryMetadataObject* root, KvbString& errorText) override;
    // Exports as kind; a record of the factory serves dimensions and
    // thresholds alike.
    bool exportTo(RepositoryMetadataObject* root, MonitorObjectKind kind, KvbString& errorText);
    int foundId() const { return objectId; }

  private:
    MonitorObjectKind kind;
    MonitorRepositoryDataAccess* monitor = nullptr;  // owned
};

// The children of a source, dimension or threshold: there are none; a
// source confirms only that it has an import object.
class MonitorObjectImporter final : public MetadataImporter {
  public:
    MonitorObjectImporter(RepositoryImportExportManagerImpl* manager, Repository* repository,
                          RepositoryMetadataObject* importObject, MonitorObjectKind kind);
    ~MonitorObjectImporter() override;
    bool importChildren(int folderId, KvbString& errorText) override;

  private:
    MonitorObjectKind kind;
    MonitorRepositoryDataAccess* monitor = nullptr;  // owned
};
