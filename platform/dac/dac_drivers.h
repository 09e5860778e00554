#pragma once

// The drivers behind the data source, and the layer's logger.

#include "dac/dac_support.h"
#include "kvlog/kvlog.h"

// Opens an ODBC connection from a string without KVX* keys.
DacConnection* dacOdbcConnect(const KvbString& connection, KvbString* error);

// Opens a SQLite file; create makes a missing file, otherwise it must exist.
DacConnection* dacSqliteConnect(const KvbString& file, bool create, KvbString* error);

// "KV.DAC": connects, failures and (at level 1) the SQL the layer runs.
// Connection strings reach it only through dacMaskPasswords.
inline Logger* dacLogger() {
    static Logger* const logger = kvlogGetLogger("KV.DAC");
    return logger;
}
