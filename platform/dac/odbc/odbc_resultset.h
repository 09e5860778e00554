#pragma once

#include "dac/dac_support.h"
#include "odbc_check.h"

namespace dacodbc {

// Rows of an executed statement. It shares the statement's handle; when the
// statement runs again the result set ends with an error.
class ResultSet : public DacResultSet {
public:
    // noRows: the statement ran without a cursor (SQL_NO_DATA at execute);
    // the first fetch ends the rows.
    ResultSet(std::shared_ptr<Stmt> stmt, bool noRows);

    int fetch() override;
    int getColumnCount() override { return static_cast<int>(columns_.size()); }
    KvbString getColumnName(int column) override;
    KvbDatavar getValue(int column) override;
    KvbString getErrorMessage() override { return error_; }
    void close() override;

private:
    struct Column {
        KvbString name;
        SQLSMALLINT sqlType = 0;
    };
    bool stale() const { return stmt_->generation != generation_; }
    KvbDatavar readColumn(int column);
    KvbDatavar readText(int column, SQLSMALLINT cType);

    std::shared_ptr<Stmt> stmt_;
    unsigned generation_;
    std::vector<Column> columns_;
    // The current row's values, read in column order on first demand: drivers
    // need not allow SQLGetData to go back to an earlier column.
    std::vector<KvbDatavar> values_;
    int nextUnread_ = 0;
    bool onRow_ = false;
    bool done_ = false;
    KvbString error_{""};
};

}  // namespace dacodbc
