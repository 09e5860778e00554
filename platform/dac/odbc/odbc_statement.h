/*
 * Runs one prepared ODBC statement: declarations and values are set by zero-based position, and
 * execute or query refuses to run until every parameter is bound. The statement handle is shared
 * with the result sets that query hands out. Release deletes the object.
 */
#pragma once

#include "dac/dac_support.h"
#include "odbc_check.h"

namespace dacodbc {

class Statement : public DacStatement {
public:
    Statement(std::shared_ptr<Stmt> stmt, int parameterCount);

    bool setParameterInfo(int position, int type, int length, int scale) override;
    bool setParameter(int position, const KvbDatavar& value) override;
    void resetParameters() override;
    bool execute(int* rows) override;
    DacResultSet* query() override;
    KvbString getErrorMessage() override { return error_; }
    bool failedOnStalePlan() override { return stalePlan_; }
    void release() override { delete this; }

private:
    struct Declaration {
        bool declared = false;
        int type = KVB_STRING;
        int length = 0;
    };
    bool checkPosition(int position);
    bool allBound();
    // Runs the statement once; false with error_ (and stalePlan_) set.
    bool run(SQLRETURN* rc);

    std::shared_ptr<Stmt> stmt_;
    std::vector<Declaration> declarations_;
    KvbString error_{""};
    // Each run clears this first; only a refused plan outside a transaction sets it.
    bool stalePlan_ = false;
};

}  // namespace dacodbc
