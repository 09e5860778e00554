#pragma once

#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/repos_data_access_cursor.h"

// One key column's value for FieldMappingObject::updateColumnValue.
struct FieldMappingKey {
    KvbString column;
    KvbDatavar value;
};

// One loaded field mapping: a named, foldered object that ties columns of
// tables in outside data sources together. Each mapped table (a data source,
// catalog, schema and table, reached through one connection type) has key
// columns, which identify a row, and one non-key column, the field whose
// value the mapping writes back.
//
// Obtained from FieldMappingAdminObject::getMapping. The caller ends it with
// release() (there is no public destructor). It keeps the repository open
// while it lives, even after the repository was released.
//
// Every operation with an error out-parameter (which may be null) writes its
// failure text there and logs it at level 5 on "KV.Repos.ReposAdmin".
// Cursors belong to the caller, who ends each with release(). Not
// thread-safe.
//
// The order of the operations is fixed.
class FieldMappingObject {
  public:
    // Copies of the mapping's FLDMAP values as loaded (and as the setters
    // changed them).
    virtual int getId() = 0;
    virtual KvbString getName() = 0;
    virtual KvbString getDescription() = 0;
    virtual KvbString getCreatedUser() = 0;
    virtual KvbDate getCreatedDate() = 0;
    virtual KvbString getModifiedUser() = 0;
    virtual KvbDate getModifiedDate() = 0;
    virtual int getFolderId() = 0;
    virtual KvbString getUUID() = 0;
    // Ends the object and its connection-cache attachment.
    virtual void release() = 0;
    // Adds a column to a mapped table. True without writing when the table
    // has a column of that name (letter case ignored) among its columns of
    // the same kind (key or not); false (message 1433) for a second non-key
    // column of a table. Key columns may be added without limit.
    virtual bool addColumn(KvbString* error, const KvbString& dsn, const KvbString& catalog,
                           const KvbString& schema, const KvbString& table, const KvbString& column, bool isKey,
                           int connectionType) = 0;
    // The mapping's distinct tables: MAP_ID, MAP_DSN, MAP_CAT, MAP_SCH,
    // MAP_TBL, MAP_TYPE.
    virtual ReposDataAccessCursor* getTables(KvbString* error) = 0;
    // The MAPCON rows of one table's key columns.
    virtual ReposDataAccessCursor* getKeyColumns(KvbString* error, const KvbString& dsn, const KvbString& catalog,
                                                 const KvbString& schema, const KvbString& table,
                                                 int connectionType) = 0;
    // Every MAPCON row of the mapping (MAP_ID, MAP_DSN, MAP_CAT, MAP_SCH,
    // MAP_TBL, MAP_FLD, MAP_TYPE, MAP_PK).
    virtual ReposDataAccessCursor* getColumns(KvbString* error) = 0;
    // Change the object only (the FLDMAP row stays as it is); user becomes
    // the modifying user.
    virtual bool setName(KvbString* error, const KvbString& name, const KvbString& user) = 0;
    virtual bool setDescription(KvbString* error, const KvbString& description, const KvbString& user) = 0;
    virtual bool setFolderId(KvbString* error, int folderId, const KvbString& user) = 0;
    // Writes value into the non-key column of the mapped table's row whose
    // key columns hold the keys' values, through a cached connection to the
    // mapped data source (a connection string when it holds "=", else an
    // ODBC data source name).
    //
    // Refused with message 678, before any connection is opened: a data
    // source, connection type or table the mapping does not hold; an entry
    // naming a column that is not one of the table's key columns; a key
    // column no entry names; a table without key columns or without its
    // non-key column; a schema, table or column name that is not a plain
    // identifier (letters, digits, "_", "$"). Names go into the statement
    // unquoted. An update that matches no row is a success.
    virtual bool updateColumnValue(KvbString* error, const KvbDatavar& value, const KvbString& dsn,
                                   const KvbString& catalog, const KvbString& schema, const KvbString& table,
                                   int connectionType, int keyCount, const FieldMappingKey* keys) = 0;

  protected:
    ~FieldMappingObject() = default;
};
