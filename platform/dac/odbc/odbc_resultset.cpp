#include "odbc_resultset.h"

#include <cstring>

namespace dacodbc {
namespace {

int kvbTypeOf(SQLSMALLINT sqlType) {
    switch (sqlType) {
        case SQL_INTEGER:
        case SQL_SMALLINT:
        case SQL_TINYINT:
        case SQL_BIGINT: return KVB_INT;
        case SQL_DOUBLE:
        case SQL_FLOAT:
        case SQL_REAL:
        case SQL_NUMERIC:
        case SQL_DECIMAL: return KVB_REAL;
        case SQL_BIT: return KVB_BOOL;
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIME:
        case SQL_TYPE_TIMESTAMP:
        case SQL_DATE:
        case SQL_TIME:
        case SQL_TIMESTAMP: return KVB_DATE;
        default: return KVB_STRING;
    }
}

bool isBinary(SQLSMALLINT sqlType) {
    return sqlType == SQL_BINARY || sqlType == SQL_VARBINARY || sqlType == SQL_LONGVARBINARY;
}

}  // namespace

ResultSet::ResultSet(std::shared_ptr<Stmt> stmt, bool noRows)
    : stmt_(std::move(stmt)), generation_(stmt_->generation), done_(noRows) {
    SQLSMALLINT count = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(stmt_->handle.get(), &count))) count = 0;
    const bool upper = stmt_->database->traits.postgres;
    for (SQLSMALLINT i = 1; i <= count; ++i) {
        SQLCHAR name[512] = {0};
        SQLSMALLINT nameLength = 0, type = 0;
        if (upper) {
            // psqlODBC (13.02) reads the catalogue of a column's table, one
            // query per table and connection, when asked for a column's
            // concise type or nullability; the verbose type comes from the
            // row description alone. It differs only for dates and times,
            // which it gives as SQL_DATETIME (the code of SQL_DATE).
            SQLDescribeCol(stmt_->handle.get(), i, name, sizeof name, &nameLength, nullptr, nullptr, nullptr,
                           nullptr);
            SQLLEN verbose = 0;
            if (SQL_SUCCEEDED(SQLColAttribute(stmt_->handle.get(), i, SQL_DESC_TYPE, nullptr, 0, nullptr, &verbose)))
                type = static_cast<SQLSMALLINT>(verbose);
        } else {
            SQLSMALLINT digits = 0, nullable = 0;
            SQLULEN size = 0;
            SQLDescribeCol(stmt_->handle.get(), i, name, sizeof name, &nameLength, &type, &size, &digits, &nullable);
        }
        KvbString text(reinterpret_cast<const char*>(name));
        // The repository writes its names in upper case; the server folds
        // them to lower case, so they are given back as written.
        columns_.push_back({upper ? text.upper() : text, type});
    }
    values_.resize(columns_.size());
}

int ResultSet::fetch() {
    onRow_ = false;
    if (stale()) {
        error_ = dacMessage(13);
        return DAC_FETCH_ERROR;
    }
    if (done_ || columns_.empty()) return DAC_FETCH_END;
    const SQLRETURN rc = SQLFetch(stmt_->handle.get());
    if (rc == SQL_NO_DATA) {
        done_ = true;
        return DAC_FETCH_END;
    }
    if (!checkStatement(rc, *stmt_, &error_)) return DAC_FETCH_ERROR;
    onRow_ = true;
    nextUnread_ = 0;
    return DAC_FETCH_ROW;
}

KvbString ResultSet::getColumnName(int column) {
    if (column < 0 || column >= getColumnCount()) {
        error_ = dacMessage(11, column, getColumnCount());
        return KvbString("");
    }
    return columns_[static_cast<std::size_t>(column)].name;
}

KvbDatavar ResultSet::getValue(int column) {
    if (column < 0 || column >= getColumnCount()) {
        error_ = dacMessage(11, column, getColumnCount());
        return KvbDatavar();
    }
    if (!onRow_ || stale()) {
        error_ = dacMessage(stale() ? 13 : 12);
        return KvbDatavar();
    }
    while (nextUnread_ <= column) {
        values_[static_cast<std::size_t>(nextUnread_)] = readColumn(nextUnread_);
        ++nextUnread_;
    }
    return values_[static_cast<std::size_t>(column)];
}

KvbDatavar ResultSet::readColumn(int column) {
    SQLHSTMT h = stmt_->handle.get();
    const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(column + 1);
    const SQLSMALLINT sqlType = columns_[static_cast<std::size_t>(column)].sqlType;
    const int type = kvbTypeOf(sqlType);
    SQLLEN indicator = 0;
    SQLRETURN rc = SQL_SUCCESS;
    switch (type) {
        case KVB_INT: {
            SQLBIGINT v = 0;
            rc = SQLGetData(h, number, SQL_C_SBIGINT, &v, sizeof v, &indicator);
            if (!check(rc, SQL_HANDLE_STMT, h, &error_)) return KvbDatavar();
            if (indicator == SQL_NULL_DATA) return KvbDatavar(KVB_INT);
            return KvbDatavar(static_cast<std::int64_t>(v));
        }
        case KVB_REAL: {
            double v = 0;
            rc = SQLGetData(h, number, SQL_C_DOUBLE, &v, sizeof v, &indicator);
            if (!check(rc, SQL_HANDLE_STMT, h, &error_)) return KvbDatavar();
            if (indicator == SQL_NULL_DATA) return KvbDatavar(KVB_REAL);
            return KvbDatavar(v);
        }
        case KVB_BOOL: {
            unsigned char v = 0;
            rc = SQLGetData(h, number, SQL_C_BIT, &v, sizeof v, &indicator);
            if (!check(rc, SQL_HANDLE_STMT, h, &error_)) return KvbDatavar();
            if (indicator == SQL_NULL_DATA) return KvbDatavar(KVB_BOOL);
            return KvbDatavar(v != 0);
        }
        case KVB_DATE: {
            SQL_TIMESTAMP_STRUCT ts{};
            rc = SQLGetData(h, number, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &indicator);
            if (!check(rc, SQL_HANDLE_STMT, h, &error_)) return KvbDatavar();
            if (indicator == SQL_NULL_DATA) return KvbDatavar(KVB_DATE);
            return KvbDatavar(KvbDate::fromCalendar(ts.year, ts.month, ts.day, ts.hour, ts.minute,
                                                    ts.second + ts.fraction / 1e9));
        }
        default: return readText(column, isBinary(sqlType) ? SQL_C_BINARY : SQL_C_CHAR);
    }
}

KvbDatavar ResultSet::readText(int column, SQLSMALLINT cType) {
    SQLHSTMT h = stmt_->handle.get();
    const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(column + 1);
    const std::size_t terminator = cType == SQL_C_CHAR ? 1 : 0;
    std::string out;
    char buffer[8192];
    // Long texts come in pieces; each call hands over the next one.
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(h, number, cType, buffer, sizeof buffer, &indicator);
        if (rc == SQL_NO_DATA) break;
        if (!check(rc, SQL_HANDLE_STMT, h, &error_)) return KvbDatavar();
        if (indicator == SQL_NULL_DATA) return KvbDatavar(KVB_STRING);
        const std::size_t room = sizeof buffer - terminator;
        std::size_t got;
        if (rc == SQL_SUCCESS && indicator >= 0 && static_cast<std::size_t>(indicator) <= room)
            got = static_cast<std::size_t>(indicator);
        else if (cType == SQL_C_CHAR)
            got = ::strnlen(buffer, room);  // a driver may stop short of a split character
        else
            got = room;
        out.append(buffer, got);
        if (rc == SQL_SUCCESS) break;
    }
    return KvbDatavar(KvbString(std::move(out)));
}

void ResultSet::close() {
    if (!stale()) stmt_->closeCursor();
    delete this;
}

}  // namespace dacodbc
