#pragma once

#include "dac/dac_support.h"
#include "odbc_check.h"

namespace dacodbc {

// An ODBC connection. PostgreSQL (recognised by the driver's DBMS name) has
// DBMS type 12, mode 2, no identifier quote, the driver's table-name limit as
// information 5, its VARCHAR size as 6 and 0 as 12. Other drivers get generic
// traits: type 0, mode 2, the driver's quote, and 12 = 1 only when the driver
// allows one active statement.
class Connection : public DacConnectionBase {
public:
    explicit Connection(std::shared_ptr<Database> database);

    KvbString getIdentifierQuote() override { return traits().quote; }
    int getDbmsType() override { return traits().postgres ? DAC_DBMS_POSTGRESQL : DAC_DBMS_GENERIC; }
    bool getInfo(int number, KvbDatavar* value) override;
    int getConnectionMode() override { return DAC_MODE_BULK_LOAD; }
    unsigned long long getExecutionCount() override { return database_->executions; }
    bool execute(const KvbString& sql, int* rows) override;
    DacResultSet* query(const KvbString& sql) override;
    DacStatement* prepare(const KvbString& sql) override;
    bool beginTransaction() override;
    bool endTransaction(bool commit) override;
    bool rollbackToSavepoint(const KvbString& name) override;
    DacTableDefinition* getTableDefinition(const KvbString& table, const KvbString& schema,
                                           const KvbString& catalog) override;
    DacResultSet* getIndexInfo(int indexKind, int accuracy, const KvbString& table,
                               const KvbString& schema, const KvbString& catalog) override;
    bool setCatalog(const KvbString& name) override;
    int parameterLimit() override { return traits().parameterLimit; }

private:
    ~Connection() override;
    const Traits& traits() const { return database_->traits; }
    SQLHDBC dbc() const { return database_->dbc.get(); }
    DacDialect dialect() const { return traits().postgres ? DacDialect::PostgreSQL : DacDialect::GenericOdbc; }
    bool setAutocommit(bool on);
    // Catalogue names as the server stores them: on PostgreSQL unquoted names
    // fold to lower case and an empty schema is the current schema. False
    // with an error text for names that are not plain identifiers.
    bool catalogueNames(const KvbString& table, const KvbString& schema, KvbString* outTable,
                        KvbString* outSchema);
    KvbString escapePattern(const KvbString& name) const;

    std::shared_ptr<Database> database_;
    bool inTransaction_ = false;
};

}  // namespace dacodbc
