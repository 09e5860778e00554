#pragma once

#include "dac/dac_support.h"
#include "sqlite_check.h"

namespace dacsqlite {

// Rows of a statement. It shares the statement's handle; when the statement
// is reset (executed again, rebound) the result set ends with an error.
class ResultSet : public DacResultSet {
public:
    // firstStep is the result of the step the query already made.
    ResultSet(std::shared_ptr<Stmt> stmt, int firstStep);

    int fetch() override;
    int getColumnCount() override;
    KvbString getColumnName(int column) override;
    KvbDatavar getValue(int column) override;
    KvbString getErrorMessage() override { return error_; }
    bool valueFailed() override { return valueFailed_; }
    bool valueTooLarge() override { return valueFailed_ && tooLarge_; }
    void close() override;

private:
    bool stale() const { return stmt_->generation != generation_; }

    std::shared_ptr<Stmt> stmt_;
    unsigned generation_;
    int columns_;
    bool onRow_ = false;
    bool valueFailed_ = false;
    bool tooLarge_ = false;
    bool done_ = false;
    int firstStep_;  // -1 once consumed
    KvbString error_{""};
};

}  // namespace dacsqlite
