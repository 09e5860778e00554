#pragma once

#include "dac/dac_support.h"
#include "sqlite_check.h"

namespace dacsqlite {

class Statement : public DacStatement {
public:
    explicit Statement(std::shared_ptr<Stmt> stmt);

    bool setParameterInfo(int position, int type, int length, int scale) override;
    bool setParameter(int position, const KvbDatavar& value) override;
    void resetParameters() override;
    bool execute(int* rows) override;
    DacResultSet* query() override;
    KvbString getErrorMessage() override { return error_; }
    bool failedOnStalePlan() override { return stalePlan_; }
    int writes() override;
    void release() override { delete this; }

private:
    struct Declaration {
        bool declared = false;
        int type = KVB_STRING;
        bool bound = false;
    };
    // Unbound markers would silently read as NULL in SQLite; they are refused
    // as the ODBC driver refuses them.
    bool allBound();
    bool checkPosition(int position);

    std::shared_ptr<Stmt> stmt_;
    std::vector<Declaration> declarations_;
    KvbString error_{""};
    // SQLite compiles a statement again by itself when the schema changed;
    // SQLITE_SCHEMA comes only when that did not settle it.
    bool stalePlan_ = false;
};

}  // namespace dacsqlite
