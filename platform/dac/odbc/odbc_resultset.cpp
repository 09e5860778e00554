/*
 * Presents the rows of an executed ODBC statement as KvbDatavar values. The constructor describes
 * the columns once; fetch then moves the cursor and resets the per-row state, and getValue reads
 * columns on demand, left to right, into values_, from which repeated requests are answered. The
 * statement handle is shared, so its generation is compared with the one noted at construction
 * before the cursor is touched. A failed read blocks that column and those after it until the next
 * fetch.
 */
#include "odbc_resultset.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace dacodbc {
namespace {

// The result decides which C type readColumn asks the driver for. NUMERIC and DECIMAL pass through
// a double, so digits beyond its precision are lost. Unlisted codes, including the 0 left by a
// failed describe, are read as text.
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

// kvbTypeOf counts binary columns as strings; they are told apart here because ODBC would turn
// them into hex digits if they were fetched as characters.
bool isBinary(SQLSMALLINT sqlType) {
    return sqlType == SQL_BINARY || sqlType == SQL_VARBINARY || sqlType == SQL_LONGVARBINARY;
}

}  // namespace

// The generation is taken from stmt_, since the parameter has already been moved from; this needs
// stmt_ to stay declared before generation_.
ResultSet::ResultSet(std::shared_ptr<Stmt> stmt, bool noRows)
    : stmt_(std::move(stmt)), generation_(stmt_->generation), done_(noRows) {
    SQLSMALLINT count = 0;
    // Without a count there are no columns, and fetch reports the end at once.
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
    // Cleared before any check, so after an end or an error getValue refuses instead of handing
    // out the previous row.
    onRow_ = false;
    failedColumn_ = -1;
    failedTooLarge_ = false;
    // Once the statement has run again, the handle's cursor belongs to that run, and a fetch here
    // would take one of its rows.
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
    // This alone invalidates the previous row's values_; each entry is overwritten before it is
    // used again.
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
    // Assumed failed until a value is in hand, so every early return is told apart from a genuine
    // NULL.
    valueFailed_ = true;
    tooLarge_ = false;
    if (column < 0 || column >= getColumnCount()) {
        error_ = dacMessage(11, column, getColumnCount());
        return KvbDatavar();
    }
    if (!onRow_ || stale()) {
        error_ = dacMessage(stale() ? 13 : 12);
        return KvbDatavar();
    }
    // Its reason stands in error_.
    if (failedColumn_ >= 0 && column >= failedColumn_) {
        // If column 3 failed, 0 to 2 are still served from values_, while 3 and later fail again
        // without calling the driver.
        tooLarge_ = failedTooLarge_;
        return KvbDatavar();
    }
    // Asking for column 4 first reads 0 to 4; a later request for column 1 finds it held. The
    // counter moves on after a successful read only.
    while (nextUnread_ <= column) {
        if (!readColumn(nextUnread_, &values_[static_cast<std::size_t>(nextUnread_)])) {
            failedColumn_ = nextUnread_;
            tooLarge_ = failedTooLarge_;
            return KvbDatavar();
        }
        ++nextUnread_;
    }
    // A failed copy does not set failedColumn_: the value stays held and can be asked for again.
    KvbDatavar value = dacCopyHeldValue(values_[static_cast<std::size_t>(column)], column, &valueFailed_, &error_);
    tooLarge_ = valueFailed_;
    return value;
}

bool ResultSet::readColumn(int column, KvbDatavar* out) {
    SQLHSTMT h = stmt_->handle.get();
    // ODBC numbers columns from 1.
    const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(column + 1);
    const SQLSMALLINT sqlType = columns_[static_cast<std::size_t>(column)].sqlType;
    const int type = kvbTypeOf(sqlType);
    SQLLEN indicator = 0;
    SQLRETURN rc = SQL_SUCCESS;
    switch (type) {
        case KVB_INT: {
            SQLBIGINT v = 0;
            rc = SQLGetData(h, number, SQL_C_SBIGINT, &v, sizeof v, &indicator);
            if (!check(rc, SQL_HANDLE_STMT, h, &error_)) return false;
            *out = indicator == SQL_NULL_DATA ? KvbDatavar(KVB_INT) : KvbDatavar(static_cast<std::int64_t>(v));
            return true;
        }
        case KVB_REAL: {
            double v = 0;
            rc = SQLGetData(h, number, SQL_C_DOUBLE, &v, sizeof v, &indicator);
            if (!check(rc, SQL_HANDLE_STMT, h, &error_)) return false;
            *out = indicator == SQL_NULL_DATA ? KvbDatavar(KVB_REAL) : KvbDatavar(v);
            return true;
        }
        case KVB_BOOL: {
            unsigned char v = 0;
            rc = SQLGetData(h, number, SQL_C_BIT, &v, sizeof v, &indicator);
            if (!check(rc, SQL_HANDLE_STMT, h, &error_)) return false;
            *out = indicator == SQL_NULL_DATA ? KvbDatavar(KVB_BOOL) : KvbDatavar(v != 0);
            return true;
        }
        case KVB_DATE: {
            SQL_TIMESTAMP_STRUCT ts{};
            // ODBC fills in midnight for a plain date and the current date for a plain time. The
            // fraction is in nanoseconds: second 7 with 500000000 becomes 7.5.
            rc = SQLGetData(h, number, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &indicator);
            if (!check(rc, SQL_HANDLE_STMT, h, &error_)) return false;
            *out = indicator == SQL_NULL_DATA ? KvbDatavar(KVB_DATE)
                                              : KvbDatavar(KvbDate::fromCalendar(ts.year, ts.month, ts.day, ts.hour,
                                                                                 ts.minute,
                                                                                 ts.second + ts.fraction / 1e9));
            return true;
        }
        default: return readText(column, isBinary(sqlType) ? SQL_C_BINARY : SQL_C_CHAR, out);
    }
}

bool ResultSet::readText(int column, SQLSMALLINT cType, KvbDatavar* out) {
    SQLHSTMT h = stmt_->handle.get();
    const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(column + 1);
    // Each character piece ends in a zero byte, leaving 8191 bytes of data per call against 8192
    // for binary.
    const std::size_t terminator = cType == SQL_C_CHAR ? 1 : 0;
    std::string text;
    char buffer[8192];
    // What the driver said is left at the first piece: the room is taken
    // once, not grown by doubling, which would need half as much again.
    std::size_t announced = 0;
    try {
        // Long texts come in pieces; each call hands over the next one.
        for (bool first = true;; first = false) {
            SQLLEN indicator = 0;
            const SQLRETURN rc = SQLGetData(h, number, cType, buffer, sizeof buffer, &indicator);
            if (rc == SQL_NO_DATA) break;
            if (!check(rc, SQL_HANDLE_STMT, h, &error_)) return false;
            if (indicator == SQL_NULL_DATA) {
                *out = KvbDatavar(KVB_STRING);
                return true;
            }
            const std::size_t room = sizeof buffer - terminator;
            // The first indicator gives the whole length; a driver that does not know it returns a
            // negative number, and the text then grows as pieces arrive. A text of 20000 bytes
            // comes as 8191, 8191 and 3618.
            if (first && rc == SQL_SUCCESS_WITH_INFO && indicator > 0 && static_cast<std::size_t>(indicator) > room) {
                announced = static_cast<std::size_t>(indicator);
                text.reserve(announced);
            }
            std::size_t got;
            // On a cut piece the indicator counts all that remained, not what the buffer holds, so
            // the length comes from the terminator or, for binary, from the full buffer.
            if (rc == SQL_SUCCESS && indicator >= 0 && static_cast<std::size_t>(indicator) <= room)
                got = static_cast<std::size_t>(indicator);
            else if (cType == SQL_C_CHAR)
                got = ::strnlen(buffer, room);  // a driver may stop short of a split character
            else
                got = room;
            text.append(buffer, got);
            if (rc == SQL_SUCCESS) break;
        }
        *out = KvbDatavar(KvbString(std::move(text)));
        return true;
    } catch (const std::bad_alloc& failure) {
        // The reserve may fail while text is still empty, so the announced length is reported if
        // it is larger.
        error_ = dacValueTooLarge(column, std::max(announced, text.size()), failure);
    } catch (const std::length_error& failure) {
        error_ = dacValueTooLarge(column, std::max(announced, text.size()), failure);
    }
    // Reached from the two memory failures only; driver errors return earlier and leave the flag
    // false.
    failedTooLarge_ = true;
    return false;
}

void ResultSet::close() {
    // A later run's cursor must stay open. The object then deletes itself, so it has to come from
    // new and must not be used afterwards.
    if (!stale()) stmt_->closeCursor();
    delete this;
}

}  // namespace dacodbc
