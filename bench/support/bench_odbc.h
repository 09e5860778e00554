#pragma once

// A raw ODBC connection for the benchmarks' comparison loops: the library's
// work is measured against the driver called directly.

#include <sql.h>
#include <sqlext.h>

#include <string>

#include "kvbase/kvb_string.h"

namespace benchsupport {

// One environment and connection, connected with the settings the layer
// gives psqlODBC so that both sides talk to the server alike.
struct RawOdbc {
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    bool ok = false;
    explicit RawOdbc(const KvbString& connection) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        const std::string text = connection.str() + "Protocol=7.4-2;UseServerSidePrepare=1;BoolsAsChar=0;";
        ok = SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                            SQL_DRIVER_NOPROMPT));
    }
    ~RawOdbc() {
        if (ok) SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    RawOdbc(const RawOdbc&) = delete;
    RawOdbc& operator=(const RawOdbc&) = delete;
};

}  // namespace benchsupport
