#include "odbc_statement.h"

#include <algorithm>

#include "../dac_drivers.h"
#include "kvbase/kvb_busy.h"
#include "odbc_resultset.h"

namespace dacodbc {

Statement::Statement(std::shared_ptr<Stmt> stmt, int parameterCount)
    : stmt_(std::move(stmt)), declarations_(static_cast<std::size_t>(std::max(0, parameterCount))) {
    stmt_->params.resize(declarations_.size());
    for (auto& p : stmt_->params) p = std::make_unique<ParamBuffer>();
}

bool Statement::checkPosition(int position) {
    if (position >= 0 && position < static_cast<int>(declarations_.size())) return true;
    error_ = dacMessage(9, position, static_cast<int>(declarations_.size()));
    return false;
}

bool Statement::setParameterInfo(int position, int type, int length, int scale) {
    if (!checkPosition(position)) return false;
    if (scale != 0) {
        error_ = dacMessage(25, scale);
        return false;
    }
    if (type < KVB_UNTYPED || type > KVB_DATE) {
        error_ = dacMessage(24, position, type);
        return false;
    }
    declarations_[static_cast<std::size_t>(position)] = {type != KVB_UNTYPED, type, length};
    return true;
}

bool Statement::setParameter(int position, const KvbDatavar& value) {
    if (!checkPosition(position)) return false;
    const Declaration& d = declarations_[static_cast<std::size_t>(position)];
    ParamBuffer& p = *stmt_->params[static_cast<std::size_t>(position)];
    p.bound = false;
    if (!dacBindValue(value, d.declared, d.type, &p.value, &error_)) return false;

    SQLSMALLINT cType = SQL_C_CHAR, sqlType = SQL_VARCHAR;
    SQLULEN columnSize = 0;
    SQLPOINTER data = nullptr;
    SQLLEN capacity = 0;
    switch (p.value.kind) {
        case DacBindValue::Null:
            p.indicator = SQL_NULL_DATA;
            switch (p.value.type) {
                case KVB_INT: sqlType = SQL_BIGINT; break;
                case KVB_BOOL: sqlType = SQL_INTEGER; break;
                // Dates are day numbers: a null date is a null double.
                case KVB_REAL:
                case KVB_DATE: sqlType = SQL_DOUBLE; break;
                default: sqlType = SQL_VARCHAR; columnSize = static_cast<SQLULEN>(std::max(1, d.length)); break;
            }
            break;
        case DacBindValue::Int:
            cType = SQL_C_SBIGINT;
            sqlType = p.value.type == KVB_BOOL ? SQL_INTEGER : SQL_BIGINT;
            data = &p.value.i;
            p.indicator = sizeof p.value.i;
            break;
        case DacBindValue::Real:
            cType = SQL_C_DOUBLE;
            sqlType = SQL_DOUBLE;
            data = &p.value.d;
            p.indicator = sizeof p.value.d;
            break;
        case DacBindValue::Text:
            data = p.value.text.data();
            capacity = static_cast<SQLLEN>(p.value.text.size());
            p.indicator = capacity;
            columnSize = static_cast<SQLULEN>(std::max<std::size_t>(1, p.value.text.size()));
            break;
    }
    // The buffer lives in the shared statement, which the driver reads at
    // execute. A statement run again and again (a bulk loader's batch) mostly
    // gets values of the same shape in the same buffers: the driver keeps
    // reading the indicator and data set above, so the call is skipped.
    const ParamBinding binding{cType, sqlType, columnSize, data, capacity};
    if (p.driverHolds && p.held == binding) {
        p.bound = true;
        return true;
    }
    p.driverHolds = false;
    const SQLRETURN rc = SQLBindParameter(stmt_->handle.get(), static_cast<SQLUSMALLINT>(position + 1),
                                          SQL_PARAM_INPUT, cType, sqlType, columnSize, 0, data, capacity,
                                          &p.indicator);
    if (!check(rc, SQL_HANDLE_STMT, stmt_->handle.get(), &error_)) return false;
    p.driverHolds = true;
    p.held = binding;
    p.bound = true;
    return true;
}

void Statement::resetParameters() {
    // The driver may keep pointing at the buffers (they live as long as the
    // statement); a parameter counts as unbound again until it is set anew.
    for (Declaration& d : declarations_) d = Declaration{};
    for (auto& p : stmt_->params) p->bound = false;
}

bool Statement::allBound() {
    for (std::size_t i = 0; i < stmt_->params.size(); ++i) {
        if (!stmt_->params[i]->bound) {
            error_ = dacMessage(32, static_cast<int>(i));
            return false;
        }
    }
    return true;
}

bool Statement::run(SQLRETURN* rc) {
    error_ = KvbString("");
    stalePlan_ = false;
    if (!allBound()) return false;
    stmt_->closeCursor();
    ++stmt_->database->executions;
    {
        const KvbStatementClock clock;
        *rc = SQLExecute(stmt_->handle.get());
        if (*rc == SQL_NO_DATA || checkStatement(*rc, *stmt_, &error_)) return true;
    }
    // The server plans a prepared statement once; a table made anew with
    // other columns since makes it refuse the plan, where one prepared now
    // runs. Inside a transaction the refusal has aborted it: nothing may run
    // again there.
    stalePlan_ = error_.view().starts_with("[0A000]") && !stmt_->database->inTransaction;
    return false;
}

bool Statement::execute(int* rows) {
    if (rows) *rows = 0;
    SQLRETURN rc = SQL_SUCCESS;
    if (!run(&rc)) return false;
    SQLHSTMT h = stmt_->handle.get();
    if (rows && rc != SQL_NO_DATA) {
        SQLLEN count = 0;
        if (SQL_SUCCEEDED(SQLRowCount(h, &count)) && count > 0) *rows = static_cast<int>(count);
    }
    SQLSMALLINT columns = 0;
    if (SQL_SUCCEEDED(SQLNumResultCols(h, &columns)) && columns > 0) SQLFreeStmt(h, SQL_CLOSE);
    return true;
}

DacResultSet* Statement::query() {
    SQLRETURN rc = SQL_SUCCESS;
    if (!run(&rc)) return nullptr;
    stmt_->cursorOpen = true;
    // psqlODBC (13.02) answers an UPDATE or DELETE that touched no row with
    // SQL_NO_DATA, also one with RETURNING; unixODBC then refuses a fetch
    // ("[24000] Invalid cursor state"), as no cursor is open: its rows are none.
    return new ResultSet(stmt_, rc == SQL_NO_DATA);
}

}  // namespace dacodbc
