#pragma once

#include "dac/dac_support.h"
#include "kvsqlite/kvsqlite.h"
#include "sqlite_check.h"

namespace dacsqlite {

// A SQLite file opened through libsqlite3. Traits: DBMS type 0, name
// "SQLite", connection mode 3, no identifier quote, information 5 and 6
// unknown and 12 always 0 (a second connection would wait on the first's
// write lock instead of helping).
class Connection : public DacConnectionBase {
public:
    explicit Connection(std::shared_ptr<Database> database);

    KvbString getIdentifierQuote() override { return KvbString(""); }
    int getDbmsType() override { return DAC_DBMS_GENERIC; }
    bool getInfo(int number, KvbDatavar* value) override;
    int getConnectionMode() override { return DAC_MODE_ID_RESEED; }
    unsigned long long getExecutionCount() override { return database_->executions; }
    bool execute(const KvbString& sql, int* rows) override;
    DacResultSet* query(const KvbString& sql) override;
    DacStatement* prepare(const KvbString& sql) override;
    bool judgeText(const KvbString& sql, DacTextJudgement* out) override;
    bool beginTransaction() override;
    bool beginWriteTransaction() override;
    bool endTransaction(bool commit) override;
    DacTableDefinition* getTableDefinition(const KvbString& table, const KvbString& schema,
                                           const KvbString& catalog) override;
    DacResultSet* getIndexInfo(int indexKind, int accuracy, const KvbString& table,
                               const KvbString& schema, const KvbString& catalog) override;
    bool setCatalog(const KvbString& name) override;
    int parameterLimit() override;
    int fileDescriptor() override { return kvsqliteFileDescriptor(db()); }

private:
    ~Connection() override;
    sqlite3* db() const { return database_->db.get(); }
    std::shared_ptr<Stmt> prepareOne(const KvbString& sql);
    // The table's name as stored, null when absent (error text empty), or
    // null with an error text when the lookup failed.
    KvbString storedTableName(const KvbString& table, const KvbString& schema);
    bool run(const char* sql);
    bool begin(const char* sql);

    std::shared_ptr<Database> database_;
    bool inTransaction_ = false;
};

}  // namespace dacsqlite
