// Result sets held in memory.
#include "dac/dac_support.h"

DacMemoryResultSet::DacMemoryResultSet(std::vector<KvbString> columnNames)
    : names_(std::move(columnNames)) {}

void DacMemoryResultSet::addRow(std::vector<KvbDatavar> row) {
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
    if (column < 0 || column >= getColumnCount()) {
        error_ = dacMessage(11, column, getColumnCount());
        return KvbDatavar();
    }
    if (!onRow_) {
        error_ = dacMessage(12);
        return KvbDatavar();
    }
    return rows_[next_ - 1][static_cast<std::size_t>(column)];
}

KvbString DacMemoryResultSet::getErrorMessage() { return error_.isNull() ? KvbString("") : error_; }

void DacMemoryResultSet::close() { delete this; }

std::vector<KvbString> dacIndexInfoColumnNames() {
    return {"TABLE_CAT",  "TABLE_SCHEM",      "TABLE_NAME",  "NON_UNIQUE", "INDEX_QUALIFIER",
            "INDEX_NAME", "TYPE",             "ORDINAL_POSITION", "COLUMN_NAME", "ASC_OR_DESC",
            "CARDINALITY", "PAGES", "FILTER_CONDITION"};
}
