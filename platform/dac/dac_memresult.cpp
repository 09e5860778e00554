// Result sets held in memory.
#include <new>
#include <string>

#include "dac/dac_support.h"

// Serves rows held in memory through a forward-only cursor: rows are added, fetch() steps onto
// each in turn, and getValue() copies out one column of the current row. A copy that runs out of
// memory becomes an error text and a flag instead of an exception.
KvbString dacValueTooLarge(int column, std::size_t bytes, const std::exception& failure) {
    return dacMessage(35, column + 1, std::to_string(bytes), failure.what());
}

KvbDatavar dacCopyHeldValue(const KvbDatavar& value, int column, bool* failed, KvbString* error) {
    try {
        KvbDatavar copy = value;
        *failed = false;
        return copy;
    } catch (const std::bad_alloc& failure) {
        const KvbString* text = value.stringValue();
        *error = dacValueTooLarge(column, text != nullptr ? text->length() : 0, failure);
        *failed = true;
    }
    return KvbDatavar();
}

DacMemoryResultSet::DacMemoryResultSet(std::vector<KvbString> columnNames)
    : names_(std::move(columnNames)) {}

void DacMemoryResultSet::addRow(std::vector<KvbDatavar> row) {
    // Short rows are padded and long ones cut, so a valid column number is a valid index into each
    // row.
    row.resize(names_.size());
    rows_.push_back(std::move(row));
}

int DacMemoryResultSet::fetch() {
    if (next_ >= rows_.size()) {
        onRow_ = false;
        return DAC_FETCH_END;
    }
    ++next_;
    onRow_ = true;
    return DAC_FETCH_ROW;
}

int DacMemoryResultSet::getColumnCount() { return static_cast<int>(names_.size()); }

KvbString DacMemoryResultSet::getColumnName(int column) {
    if (column < 0 || column >= getColumnCount()) {
        error_ = dacMessage(11, column, getColumnCount());
        return KvbString("");
    }
    return names_[static_cast<std::size_t>(column)];
}

KvbDatavar DacMemoryResultSet::getValue(int column) {
    // Assumes failure until the copy succeeds, so the early returns need not set it.
    valueFailed_ = true;
    tooLarge_ = false;
    if (column < 0 || column >= getColumnCount()) {
        error_ = dacMessage(11, column, getColumnCount());
        return KvbDatavar();
    }
    if (!onRow_) {
        error_ = dacMessage(12);
        return KvbDatavar();
    }
    // next_ is already one past the current row: after the first fetch it is 1 and row 0 is read.
    KvbDatavar value =
        dacCopyHeldValue(rows_[next_ - 1][static_cast<std::size_t>(column)], column, &valueFailed_, &error_);
    // Once the checks above have passed, only running out of memory can fail.
    tooLarge_ = valueFailed_;
    return value;
}

KvbString DacMemoryResultSet::getErrorMessage() { return error_.isNull() ? KvbString("") : error_; }

void DacMemoryResultSet::close() { delete this; }

// The column names and order of ODBC's SQLStatistics result.
std::vector<KvbString> dacIndexInfoColumnNames() {
    return {"TABLE_CAT",  "TABLE_SCHEM",      "TABLE_NAME",  "NON_UNIQUE", "INDEX_QUALIFIER",
            "INDEX_NAME", "TYPE",             "ORDINAL_POSITION", "COLUMN_NAME", "ASC_OR_DESC",
            "CARDINALITY", "PAGES", "FILTER_CONDITION"};
}
