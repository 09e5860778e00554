// The field mapping objects.
#include "domain/repmappingimpl.h"

#include <memory>
#include <new>
#include <string>

#include "access/dac/rda_dac.h"
#include "access/rda_impl.h"
#include "access/repos_owners.h"
#include "dac/dac.h"
#include "dac/dac_conncache.h"
#include "domain/common_rdaimpl.h"
#include "kvbase/kvb_format.h"
#include "kvbase/kvb_message.h"
#include "kvbase/kvb_util.h"
#include "kvlog/kvlog.h"
#include "reposadmin/repository.h"

namespace {

// Goes with __LINE__ into message lookups and log records, so a logged text leads back to the
// statement that raised it.
constexpr const char* kSource = "repmappingimpl";
constexpr const char* kLoggerName = "KV.Repos.ReposAdmin";

// Positions of the columns of a whole FLDMAP row.
enum FldmapColumn { FM_ID = 0, FM_NAME, FM_DESC, FM_UUID, FM_CRDT, FM_EDDT, FM_CRUS, FM_EDUS, FM_FOLDER };
// Positions of the columns of a whole MAPCON row.
enum MapconColumn { MC_ID = 0, MC_DSN, MC_CAT, MC_SCH, MC_TBL, MC_FLD, MC_TYPE, MC_PK };

using CursorPtr = ReposCursorPtr;

// The line comes in as an argument because __LINE__ written here would name this function and not
// the failing statement.
KvbString message(int line, int number) { return kvb_get_message(kSource, line, KVB_MODULE_REPOSITORY, number); }

// A null error pointer is accepted: the text then goes to the log alone. The fallback to the named
// logger matters for objects whose init has not run, since their logger member is still null when
// an operation fails.
void report(Logger* logger, KvbString* error, const KvbString& text, int line, int level = KVLOG_ERROR) {
    if (error != nullptr) *error = text;
    if (logger == nullptr) logger = kvlogGetLogger(kLoggerName);
    logger->logText(level, kSource, line, text);
}

// Turns a null string into an empty one, so that a column stored as NULL and an argument left
// empty give the same table key and compare equal. loadTables also relies on the result not being
// null.
KvbString orEmpty(const KvbString& text) { return text.isNull() ? KvbString("") : text; }

}  // namespace

// The cast goes sideways, from Repository to an interface it does not derive from, and so depends
// on the run-time type of the object. A null repository, or one that does not implement
// ReposBackendOwner, yields null.
ReposDataAccess* repmappingBackendOf(Repository* repository) {
    auto* impl = dynamic_cast<ReposBackendOwner*>(repository);
    return impl != nullptr ? impl->getBackend() : nullptr;
}

// ---------------------------------------------------------------- FieldMappingAdminImpl

bool FieldMappingAdminImpl::fail(KvbString* error, const KvbString& text, int line) {
    report(logger, error, text, line);
    // Always false, so a bool method can report and leave in one statement; methods that return a
    // pointer ignore the result and return null themselves.
    return false;
}

bool FieldMappingAdminImpl::failCommon(KvbString* error, const KvbString& reason, int line) {
    report(logger, error, reason, line, KVLOG_INFO);
    return false;
}

bool FieldMappingAdminImpl::init(KvbString* error, Repository* repositoryIn, ReposDataAccess* backendIn) {
    if (repository != nullptr || common != nullptr) return true;
    logger = kvlogGetLogger(kLoggerName);
    if (repositoryIn == nullptr) return true;
    repository = repositoryIn;
    backend = backendIn != nullptr ? backendIn : repmappingBackendOf(repositoryIn);
    // The nothrow form turns lack of memory into a null pointer, which the next line reports as
    // message 530 instead of letting an exception out.
    common = new (std::nothrow) CommonRDAImpl(backend);
    if (common == nullptr) return fail(error, message(__LINE__, 530), __LINE__);
    // The common object keeps the repository open for this object, whose
    // repository pointer stays good with it, and for the mappings it hands
    // out, which take shares of their own.
    common->holdShare(ReposShare::of(repositoryIn));
    return true;
}

// The destructor is private, so an object of this class ends its life here and must come from new.
// The common object goes first, and with it the share that kept the repository pointer good, which
// is why that pointer is cleared too. Nothing may touch a member after the delete.
void FieldMappingAdminImpl::release() {
    if (common != nullptr) common->release();
    common = nullptr;
    repository = nullptr;
    delete this;
}

bool FieldMappingAdminImpl::addMapping(KvbString* error, const KvbString& name, const KvbString& description,
                                       const KvbString& user, int folderId, int* id) {
    if (common == nullptr) return fail(error, message(__LINE__, 3), __LINE__);
    // Read once and used for both dates, so a new mapping has equal creation and modification
    // times; the user is likewise stored as both creator and last editor.
    const KvbDate now = KvbDate::currentDate();
    if (common->addFieldMapping(name, description, kvbGetUUID(), now, now, user, user, folderId, id)) return true;
    return failCommon(error, common->lastErrorDetail(), __LINE__);
}

ReposDataAccessCursor* FieldMappingAdminImpl::getMappings(KvbString* error) {
    if (common == nullptr) {
        fail(error, message(__LINE__, 3), __LINE__);
        return nullptr;
    }
    // The id -1 asks for all mappings, where getMapping passes a real id. The cursor is handed out
    // raw and not held in a CursorPtr, so it stays open for the caller.
    ReposDataAccessCursor* cursor = common->getFieldMappings(-1);
    if (cursor == nullptr) failCommon(error, common->lastErrorDetail(), __LINE__);
    return cursor;
}

// Loads in two steps: the FLDMAP row fills a new FieldMappingImpl, then the first MAPCON row is
// run through its addColumn as a check. Once the mapping exists, each failure path must release it
// before returning null; on success the caller takes over the object and ends it with release.
FieldMappingObject* FieldMappingAdminImpl::getMapping(KvbString* error, int mapId) {
    if (common == nullptr) {
        fail(error, message(__LINE__, 3), __LINE__);
        return nullptr;
    }
    // Declared outside the block because it outlives the row cursor, which is closed at the
    // block's end, before the query for the columns starts.
    FieldMappingImpl* mapping = nullptr;
    {
        CursorPtr row(common->getFieldMappings(mapId));
        if (!row) {
            failCommon(error, common->lastErrorDetail(), __LINE__);
            return nullptr;
        }
        // A row that could not be read is no missing mapping.
        const int status = firstRow(row.get());
        if (status == FETCH_ERROR) {
            failCommon(error, rowsFailure(row.get(), common->lastErrorDetail()), __LINE__);
            return nullptr;
        }
        // The query worked but gave no row, so the id is unknown. This is found here and not in
        // the common object, hence fail with its own message 1532 and an error-level record.
        if (status != FETCH_ROW) {
            fail(error, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1532, mapId), __LINE__);
            return nullptr;
        }
        mapping = new (std::nothrow) FieldMappingImpl();
        if (mapping == nullptr) {
            fail(error, message(__LINE__, 530), __LINE__);
            return nullptr;
        }
        // init has already put its reason into *error, so the failure branch only cleans up. The
        // object may be half built at that point, which release allows for.
        if (!mapping->init(error, repository, backend, row->getInt(FM_ID), row->getString(FM_NAME),
                           row->getString(FM_DESC), row->getInt(FM_FOLDER), row->getString(FM_CRUS),
                           row->getValue(FM_CRDT).asDate(), row->getString(FM_EDUS), row->getValue(FM_EDDT).asDate(),
                           row->getString(FM_UUID))) {
            mapping->release();
            return nullptr;
        }
    }
    // Null names and connection type -1 set no filter, and false as the last argument brings value
    // columns as well as key columns.
    CursorPtr columns(common->getFieldMappingColumns(mapping->getId(), KvbString(), KvbString(), KvbString(),
                                                     KvbString(), -1, false));
    if (!columns) {
        failCommon(error, common->lastErrorDetail(), __LINE__);
        mapping->release();
        return nullptr;
    }
    const int status = firstRow(columns.get());
    if (status == FETCH_ERROR) {
        // Unread, the columns would pass for a mapping without any.
        failCommon(error, rowsFailure(columns.get(), common->lastErrorDetail()), __LINE__);
        mapping->release();
        return nullptr;
    }
    // A mapping without columns is valid: addMapping creates just the FLDMAP row, and columns are
    // added later through addColumn.
    if (status != FETCH_ROW) return mapping;
    // The first stored column must be one the mapping object accepts; it is
    // found stored already, so nothing is written.
    KvbDatavar isKey = columns->getValue(MC_PK);
    const bool added = mapping->addColumn(error, columns->getString(MC_DSN), columns->getString(MC_CAT),
                                          columns->getString(MC_SCH), columns->getString(MC_TBL),
                                          columns->getString(MC_FLD), isKey.asInt() != 0, columns->getInt(MC_TYPE));
    if (!added) {
        mapping->release();
        return nullptr;
    }
    return mapping;
}

// ---------------------------------------------------------------- FieldMappingImpl

FieldMappingImpl::~FieldMappingImpl() = default;

bool FieldMappingImpl::fail(KvbString* error, const KvbString& text, int line) {
    report(logger, error, text, line);
    return false;
}

bool FieldMappingImpl::failNoCommon(KvbString* error, int line) { return fail(error, message(line, 3), line); }

// Reads the reason from the common object, so callers must have ruled out a null common first;
// failNoCommon serves that case.
bool FieldMappingImpl::failCommon(KvbString* error, int line) {
    report(logger, error, common->lastErrorDetail(), line, KVLOG_INFO);
    return false;
}

bool FieldMappingImpl::refuse(KvbString* error, const KvbString& reason, int line) {
    return fail(error, kvb_get_message(kSource, line, KVB_MODULE_REPOSITORY, 678, reason), line);
}

bool FieldMappingImpl::init(KvbString* error, Repository* repository, ReposDataAccess* backend, int idIn,
                            const KvbString& nameIn, const KvbString& descriptionIn, int folderIdIn,
                            const KvbString& createdUserIn, const KvbDate& createdIn,
                            const KvbString& modifiedUserIn, const KvbDate& modifiedIn, const KvbString& uuidIn) {
    // common is the last pointer to be set, so a non-null value means an earlier init got through
    // and the fields must not be overwritten.
    if (common != nullptr) return true;
    id = idIn;
    name = nameIn;
    description = descriptionIn;
    folderId = folderIdIn;
    createdUser = createdUserIn;
    created = createdIn;
    modifiedUser = modifiedUserIn;
    modified = modifiedIn;
    uuid = uuidIn;
    logger = kvlogGetLogger(kLoggerName);
    connectionCache = new (std::nothrow) ConnCacheSingleton();
    if (connectionCache == nullptr) return fail(error, message(__LINE__, 530), __LINE__);
    // Attached directly after allocation, before anything else can fail, so that a non-null
    // connectionCache is an attached one and release can pair it with detach without a flag.
    connectionCache->attach(0);
    common = new (std::nothrow) CommonRDAImpl(backend != nullptr ? backend : repmappingBackendOf(repository));
    if (common == nullptr) return fail(error, message(__LINE__, 530), __LINE__);
    common->holdShare(ReposShare::of(repository));
    return true;
}

// Also called by getMapping after a failed init, so either pointer may still be null. The cache
// holder must be detached before it is deleted, and the object itself goes last.
void FieldMappingImpl::release() {
    if (common != nullptr) common->release();
    common = nullptr;
    if (connectionCache != nullptr) {
        connectionCache->detach();
        delete connectionCache;
    }
    connectionCache = nullptr;
    delete this;
}

// Loading and lookup must build the key in the same way or updateColumnValue would not find its
// table. For example dsn "erp", a null catalog, schema "dbo" and table "orders" give
// "erp..dbo.orders"; the empty part keeps its dot.
KvbString FieldMappingImpl::makeTableKey(const KvbString& dsn, const KvbString& catalog, const KvbString& schema,
                                         const KvbString& table) {
    return kvbStringFormat("%S.%S.%S.%S", orEmpty(dsn), orEmpty(catalog), orEmpty(schema), orEmpty(table));
}

// Compares the new column with the stored ones of the same table before writing. Take a table with
// key ID and value column PRICE: adding PRICE again as a value column succeeds without a write,
// adding QTY as a value column is refused with message 1433, and adding QTY as a key goes on to
// the insert.
bool FieldMappingImpl::addColumn(KvbString* error, const KvbString& dsn, const KvbString& catalog,
                                 const KvbString& schema, const KvbString& table, const KvbString& column,
                                 bool isKey, int connectionType) {
    if (common == nullptr) return failNoCommon(error, __LINE__);
    {
        CursorPtr stored(common->getFieldMappingColumns(id, dsn, catalog, schema, table, connectionType, isKey));
        if (!stored) return failCommon(error, __LINE__);
        bool listed = false;
        bool secondValue = false;
        // Columns not read could hold this one, or the table's value column.
        if (walkRows(stored.get(), [&] {
                listed = stored->getString(MC_FLD).compare(column, false) == 0;
                // A mapped table holds one column whose value the mapping writes.
                secondValue = !listed && !isKey && stored->getValue(MC_PK).asInt() == 0;
                // False ends the walk, as either finding settles the outcome. An early stop is not
                // RowWalk::Failed, so the two flags are examined after it.
                return !listed && !secondValue;
            }) == RowWalk::Failed)
            return failCommon(error, __LINE__);
        // A column already stored counts as success, which makes a repeated call harmless and lets
        // getMapping pass a stored column through this method.
        if (listed) return true;
        if (secondValue)
            return fail(error, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1433, column), __LINE__);
    }
    if (common->addFieldMappingColumn(id, dsn, catalog, schema, table, column, connectionType, isKey)) return true;
    return failCommon(error, __LINE__);
}

ReposDataAccessCursor* FieldMappingImpl::getTables(KvbString* error) {
    if (common == nullptr) {
        failNoCommon(error, __LINE__);
        return nullptr;
    }
    ReposDataAccessCursor* cursor = common->getFieldMappingTables(id);
    if (cursor == nullptr) failCommon(error, __LINE__);
    return cursor;
}

ReposDataAccessCursor* FieldMappingImpl::getKeyColumns(KvbString* error, const KvbString& dsn,
                                                       const KvbString& catalog, const KvbString& schema,
                                                       const KvbString& table, int connectionType) {
    if (common == nullptr) {
        failNoCommon(error, __LINE__);
        return nullptr;
    }
    // True narrows the result to key columns; getColumns passes false and gets both kinds.
    ReposDataAccessCursor* cursor = common->getFieldMappingColumns(id, dsn, catalog, schema, table, connectionType, true);
    if (cursor == nullptr) failCommon(error, __LINE__);
    return cursor;
}

ReposDataAccessCursor* FieldMappingImpl::getColumns(KvbString* error) {
    if (common == nullptr) {
        failNoCommon(error, __LINE__);
        return nullptr;
    }
    ReposDataAccessCursor* cursor =
        common->getFieldMappingColumns(id, KvbString(), KvbString(), KvbString(), KvbString(), -1, false);
    if (cursor == nullptr) failCommon(error, __LINE__);
    return cursor;
}

// The setters change this object only; the FLDMAP row is written by
// CommonRepositoryDataAccess::updateFieldMapping.
bool FieldMappingImpl::setName(KvbString* error, const KvbString& nameIn, const KvbString& user) {
    if (common == nullptr) return failNoCommon(error, __LINE__);
    name = nameIn;
    // The setters record who made the change but leave the modified date as it was loaded.
    modifiedUser = user;
    return true;
}

bool FieldMappingImpl::setDescription(KvbString* error, const KvbString& descriptionIn, const KvbString& user) {
    if (common == nullptr) return failNoCommon(error, __LINE__);
    description = descriptionIn;
    modifiedUser = user;
    return true;
}

bool FieldMappingImpl::setFolderId(KvbString* error, int folderIdIn, const KvbString& user) {
    if (common == nullptr) return failNoCommon(error, __LINE__);
    folderId = folderIdIn;
    modifiedUser = user;
    return true;
}

// Groups the flat MAPCON rows twice, first by dsn and connection type, then by table key. Rows
// (erp, 1, orders, ID), (erp, 1, orders, PRICE) and (erp, 2, orders, ID) give two sources: the
// first has one table with two columns, the second one table with one column.
bool FieldMappingImpl::loadTables(KvbString* error) {
    if (common == nullptr) return failNoCommon(error, __LINE__);
    // Starting empty keeps a second call from listing each column twice, and drops the key values
    // an earlier updateColumnValue left in the columns.
    tables.clear();
    CursorPtr rows(common->getFieldMappingColumns(id, KvbString(), KvbString(), KvbString(), KvbString(), -1, false));
    if (!rows) return failCommon(error, __LINE__);
    const RowWalk walk = walkRows(rows.get(), [&] {
        const KvbString dsn = orEmpty(rows->getString(MC_DSN));
        const int type = rows->getInt(MC_TYPE);
        // Looked up anew for each row: push_back may move the vector's elements, so a pointer kept
        // from an earlier row could dangle.
        FieldMappingTable* source = nullptr;
        for (FieldMappingTable& each : tables)
            if (each.dsn == dsn && each.connectionType == type) source = &each;
        if (source == nullptr) {
            tables.push_back(FieldMappingTable{dsn, type, {}});
            source = &tables.back();
        }
        const KvbString catalog = orEmpty(rows->getString(MC_CAT));
        const KvbString schema = orEmpty(rows->getString(MC_SCH));
        const KvbString table = orEmpty(rows->getString(MC_TBL));
        // operator[] creates an empty entry on first sight of a table. Its null table name marks
        // it as new, and the names are then filled in once; since orEmpty never returns null,
        // later rows of the same table skip that step.
        MappedTable& mapped = source->tables[makeTableKey(dsn, catalog, schema, table)];
        if (mapped.table.isNull()) {
            mapped.catalog = catalog;
            mapped.schema = schema;
            mapped.table = table;
        }
        // The value stays empty here; updateColumnValue fills it for key columns from the caller's
        // keys.
        mapped.columns.push_back(MappedColumn{rows->getString(MC_FLD), KvbDatavar(), rows->getValue(MC_PK).asInt() != 0});
    });
    // A part of the mapping is no mapping: updates would miss its columns.
    if (walk == RowWalk::Failed) {
        tables.clear();
        return failCommon(error, __LINE__);
    }
    return true;
}

// Works in stages: reload the mapping, find the table, match the caller's keys to its key columns,
// check the names, build the SQL, then connect, bind and execute. The value goes into the table's
// non-key column, in the rows where all key columns equal the given values.
bool FieldMappingImpl::updateColumnValue(KvbString* error, const KvbDatavar& value, const KvbString& dsn,
                                         const KvbString& catalog, const KvbString& schema, const KvbString& table,
                                         int connectionType, int keyCount, const FieldMappingKey* keys) {
    if (common == nullptr) return failNoCommon(error, __LINE__);
    // Reloaded on each call, so columns added since the last one are seen and no key value from an
    // earlier call can be bound again. The pointers taken into tables below stay good because
    // nothing changes it after this.
    if (!loadTables(error)) return false;

    FieldMappingTable* source = nullptr;
    for (FieldMappingTable& each : tables)
        if (each.dsn == orEmpty(dsn) && each.connectionType == connectionType) source = &each;
    if (source == nullptr)
        return refuse(error, kvbStringFormat("the mapping has no data source %S of connection type %d", orEmpty(dsn),
                                             connectionType),
                      __LINE__);
    auto found = source->tables.find(makeTableKey(dsn, catalog, schema, table));
    if (found == source->tables.end())
        return refuse(error, kvbStringFormat("the mapping has no table %S", makeTableKey(dsn, catalog, schema, table)),
                      __LINE__);
    MappedTable& mapped = found->second;

    // A count of zero with null keys passes this test; such a call is refused further down, either
    // for a key column without a value or for a table without key columns.
    if (keyCount < 0 || (keyCount > 0 && keys == nullptr))
        return refuse(error, KvbString("the key values are missing"), __LINE__);
    // Runs parallel to mapped.columns and records which key columns the caller supplied. If a key
    // is named twice the later value replaces the earlier: ID=1 followed by ID=2 binds 2.
    std::vector<bool> named(mapped.columns.size(), false);
    for (int k = 0; k < keyCount; ++k) {
        bool matched = false;
        for (std::size_t c = 0; c < mapped.columns.size(); ++c) {
            MappedColumn& column = mapped.columns[c];
            if (!column.isKey || column.column.compare(keys[k].column, false) != 0) continue;
            column.value = keys[k].value;
            named[c] = true;
            matched = true;
            break;
        }
        // An unknown or non-key name stops the call instead of being ignored, since the update
        // would otherwise run with a looser condition than the caller asked for.
        if (!matched)
            return refuse(error, kvbStringFormat("%S is not a key column of table %S", orEmpty(keys[k].column),
                                                 mapped.table),
                          __LINE__);
    }

    // Every refusal comes before the connection is opened: a key column
    // without a value would compare with NULL and match nothing while the
    // call reported success; a table without keys would update every row.
    const MappedColumn* target = nullptr;
    // The order of this list fixes both the order of the placeholders in the WHERE clause and the
    // order of binding, so the two loops over it must stay in step.
    std::vector<const MappedColumn*> keyColumns;
    for (std::size_t c = 0; c < mapped.columns.size(); ++c) {
        const MappedColumn& column = mapped.columns[c];
        if (!column.isKey) {
            // The first non-key column is the one to set; addColumn refuses a second one for the
            // same table.
            if (target == nullptr) target = &column;
            continue;
        }
        if (!named[c])
            return refuse(error, kvbStringFormat("key column %S of table %S has no value", column.column, mapped.table),
                          __LINE__);
        keyColumns.push_back(&column);
    }
    if (keyColumns.empty())
        return refuse(error, kvbStringFormat("table %S has no key column", mapped.table), __LINE__);
    if (target == nullptr)
        return refuse(error, kvbStringFormat("table %S has no column to set", mapped.table), __LINE__);

    // Names come from stored MAPCON rows and go unquoted into SQL on an
    // outside database (unquoted so that PostgreSQL folds them as the mapping
    // expects): each must be a plain identifier.
    std::vector<const KvbString*> names{&mapped.table, &target->column};
    // An empty schema is left out of the SQL and so is not checked as an identifier. The catalog
    // is absent from the list because it is passed to setCatalog and never becomes part of the
    // statement text.
    if (!mapped.schema.isEmpty()) names.push_back(&mapped.schema);
    for (const MappedColumn* key : keyColumns) names.push_back(&key->column);
    for (const KvbString* each : names)
        if (!rdaIsPlainIdentifier(each->view(), false))
            return refuse(error, kvbStringFormat("\"%S\" is not a plain identifier", *each), __LINE__);

    // Only names go into the text; values travel as parameters. With schema dbo, table orders,
    // value column PRICE and keys ID and LINE the result is "UPDATE dbo.orders SET PRICE=? WHERE
    // ID=? AND LINE=?".
    KvbString sql = mapped.schema.isEmpty()
                        ? kvbStringFormat("UPDATE %S SET %S=? WHERE", mapped.table, target->column)
                        : kvbStringFormat("UPDATE %S.%S SET %S=? WHERE", mapped.schema, mapped.table, target->column);
    for (std::size_t k = 0; k < keyColumns.size(); ++k) {
        if (k > 0) sql += " AND";
        sql += kvbStringFormat(" %S=?", keyColumns[k]->column);
    }

    // Types 1 to 3 are passed on as they are and anything else becomes 0, so 2 stays 2 while 7 and
    // -1 both give 0. The search for the source above used the unchanged type, because that is
    // what the rows store.
    const int kind = connectionType >= 1 && connectionType <= 3 ? connectionType : 0;
    DacConnectionPtr connection(connectionCache != nullptr ? connectionCache->connect(source->dsn, kind) : nullptr);
    if (!connection)
        return fail(error, connectionCache != nullptr ? connectionCache->getErrorMessage() : message(__LINE__, 530),
                    __LINE__);
    if (!mapped.catalog.isEmpty() && !connection->setCatalog(catalog)) return fail(error, connection->getErrorMessage(), __LINE__);
    // Declared after the connection, so it is destroyed before the connection it was prepared on.
    DacStatementPtr statement(connection->prepare(sql));
    if (!statement) return fail(error, connection->getErrorMessage(), __LINE__);
    // Parameter 0 is the SET value, as its placeholder comes first in the text. Key k takes
    // position k + 1, so two keys use 1 and 2.
    bool bound = statement->setParameter(0, value);
    for (std::size_t k = 0; bound && k < keyColumns.size(); ++k)
        bound = statement->setParameter(static_cast<int>(k + 1), keyColumns[k]->value);
    // The first failed bind ends the loop and keeps the statement from being executed with missing
    // parameters. True means that the statement ran; the number of rows changed is not looked at.
    if (!bound || !statement->execute(nullptr)) return fail(error, statement->getErrorMessage(), __LINE__);
    return true;
}
