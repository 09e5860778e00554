#pragma once

// A raw ODBC connection for the benchmarks' comparison loops: the library's
// work is measured against the driver called directly.

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench_id_block.h"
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
        // The library's connection plans every execution for its values; a
        // raw side without the setting runs other plans than the library's.
        SQLHSTMT set = SQL_NULL_HANDLE;
        if (ok && SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &set))) {
            SQLExecDirect(set, (SQLCHAR*)"SET plan_cache_mode = force_custom_plan", SQL_NTS);
            SQLFreeHandle(SQL_HANDLE_STMT, set);
        }
    }
    ~RawOdbc() {
        if (ok) SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    RawOdbc(const RawOdbc&) = delete;
    RawOdbc& operator=(const RawOdbc&) = delete;
};

// One statement prepared once with its parameters bound to buffers the loop
// fills: ints and texts, in marker order.
struct OdbcStatement {
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    std::vector<SQLINTEGER> ints;
    std::vector<std::array<char, 256>> texts;
    std::vector<SQLLEN> lengths;
    // kinds: 'i' an int marker, 't' a text marker.
    OdbcStatement(SQLHDBC dbc, const char* sql, const std::string& kinds)
        : ints(kinds.size()), texts(kinds.size()), lengths(kinds.size()) {
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        SQLPrepare(stmt, (SQLCHAR*)sql, SQL_NTS);
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            const SQLUSMALLINT marker = static_cast<SQLUSMALLINT>(i + 1);
            if (kinds[i] == 'i') {
                lengths[i] = sizeof(SQLINTEGER);
                SQLBindParameter(stmt, marker, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &ints[i], 0,
                                 &lengths[i]);
            } else {
                texts[i][0] = '\0';
                lengths[i] = SQL_NTS;
                SQLBindParameter(stmt, marker, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, texts[i].data(), 0,
                                 &lengths[i]);
            }
        }
    }
    ~OdbcStatement() { SQLFreeHandle(SQL_HANDLE_STMT, stmt); }
    OdbcStatement(const OdbcStatement&) = delete;
    OdbcStatement& operator=(const OdbcStatement&) = delete;
    void set(int marker, int value) { ints[static_cast<std::size_t>(marker - 1)] = value; }
    void set(int marker, const std::string& value) {
        std::memcpy(texts[static_cast<std::size_t>(marker - 1)].data(), value.c_str(), value.size() + 1);
    }
    void set(int marker, const char* value) { set(marker, std::string(value)); }
    // A text read in place (from a parsed document), cut to the buffer.
    void set(int marker, std::string_view value) {
        char* to = texts[static_cast<std::size_t>(marker - 1)].data();
        const std::size_t n = std::min(value.size(), texts[0].size() - 1);
        std::memcpy(to, value.data(), n);
        to[n] = '\0';
    }
    bool run() { return SQL_SUCCEEDED(SQLExecute(stmt)); }
    // Runs a query: whether it yielded a row, with column 1 into *value.
    bool fetchInt(int* value, bool* ok) {
        *ok = run();
        bool row = false;
        if (*ok && SQL_SUCCEEDED(SQLFetch(stmt))) {
            row = true;
            SQLINTEGER v = 0;
            SQLLEN ind = 0;
            SQLGetData(stmt, 1, SQL_C_SLONG, &v, sizeof v, &ind);
            *value = v;
        }
        SQLCloseCursor(stmt);
        return row;
    }
    // A lookup expected to find nothing: true when it ran and gave no row.
    bool findsNothing() {
        int ignored = 0;
        bool ok = false;
        return !fetchInt(&ignored, &ok) && ok;
    }
};

// count ids of a key in one draw on the raw connection, inside the caller's
// transaction, as drawRawIdBlock takes them on SQLite: *first and the
// count-1 after it; false when a statement failed.
struct OdbcIdBlock {
    OdbcStatement select, update, insert;
    explicit OdbcIdBlock(SQLHDBC dbc)
        : select(dbc, kRawBlockSelect, "t"), update(dbc, kRawBlockUpdate, "it"), insert(dbc, kRawBlockInsert, "it") {}
    bool draw(const char* key, int count, int* first) {
        select.set(1, key);
        int current = 0;
        bool ok = false;
        const bool found = select.fetchInt(&current, &ok);
        if (!ok) return false;
        if (!found) current = 0;
        OdbcStatement& write = found ? update : insert;
        write.set(1, current + count);
        write.set(2, key);
        *first = current + 1;
        return write.run();
    }
};

// A statement prepared once on the raw connection.
struct PreparedOdbc {
    SQLHSTMT handle = SQL_NULL_HANDLE;
    bool ok = false;
    PreparedOdbc(SQLHDBC dbc, const std::string& sql) {
        ok = SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &handle)) &&
             SQL_SUCCEEDED(SQLPrepare(handle, (SQLCHAR*)sql.c_str(), SQL_NTS));
    }
    ~PreparedOdbc() { SQLFreeHandle(SQL_HANDLE_STMT, handle); }
    PreparedOdbc(const PreparedOdbc&) = delete;
    PreparedOdbc& operator=(const PreparedOdbc&) = delete;
};

}  // namespace benchsupport
