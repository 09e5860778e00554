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
    bool valueFailed() override { return valueFailed_; }
    bool valueTooLarge() override { return valueFailed_ && tooLarge_; }
    void close() override;

private:
    struct Column {
        KvbString name;
        SQLSMALLINT sqlType = 0;
    };
    bool stale() const { return stmt_->generation != generation_; }
    // False, with the reason in error_, when the value could not be read
    // or held in memory.
    bool readColumn(int column, KvbDatavar* out);
    bool readText(int column, SQLSMALLINT cType, KvbDatavar* out);

    std::shared_ptr<Stmt> stmt_;
    unsigned generation_;
    std::vector<Column> columns_;
    // The current row's values, read in column order on first demand: drivers
    // need not allow SQLGetData to go back to an earlier column.
    std::vector<KvbDatavar> values_;
    int nextUnread_ = 0;
    // The column of the current row whose read failed (-1: none): the
    // driver is part way through it, so it and those after it cannot be read.
    int failedColumn_ = -1;
    // Whether failedColumn_ failed for want of memory; tooLarge_ whether the
    // last getValue did.
    bool failedTooLarge_ = false;
    bool tooLarge_ = false;
    bool valueFailed_ = false;
    bool onRow_ = false;
    bool done_ = false;
    KvbString error_{""};
};

}  // namespace dacodbc
