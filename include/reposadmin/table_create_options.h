#pragma once

#include "kvbase/kvb_string.h"
#include "reposadmin/table_columns.h"

// Passed by value to ReposDataAccess::createTables and updateTables.
struct TableCreateOptions {
    // Walk the NCOA table dictionary instead of the main schema dictionary.
    bool useNCOADictionary = false;
    // createTables: drop each table before it is created.
    bool dropTables = false;
    // createTables: create the tables (the connectivity backend also writes
    // the KEYVAL row of the maximum text length).
    bool createTables = false;
    // A caller-supplied array used instead of the dictionaries, laid out as
    // they are: a table's records, an end record after each table, a second
    // end record at the end. Stays the caller's; read during the call only.
    const ColumnSpec* columns = nullptr;
    // Connectivity backend only: declare primary keys through its table builder.
    bool declarePrimaryKeys = false;
    // Connectivity backend only: prefix of index names.
    KvbString indexPrefix;
    // Set when the columns come from XML table definitions; no backend reads it.
    bool xmlDefined = false;
};
