#pragma once

// A ReposDataAccess that touches no database, for the domain tests: it keeps
// every call with its SQL text, bound values and declared parameter types,
// answers queries from scripted results, fails a chosen call, and counts
// transaction levels as the real backends do (a begin that fails at the
// outermost level leaves its level counted unless it reports a busy
// database; an end without a begin fails and resets the count to 0).
//
// Statement texts and values are what the domain code built; what a real
// database would do with them is for the backend tests over real databases.

#include <map>
#include <string>
#include <vector>

#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/repos_data_access.h"

namespace domaintest {

struct FakeCall {
    // "getNextId", "paramSelect", "paramExec", "paramSingleton",
    // "beginTransaction", "endTransaction", "createStatement",
    // "statement.execute", "statement.select", "getRepositoryUUID" ...
    std::string op;
    KvbString sql;
    std::vector<KvbDatavar> values;
    // One per value: the type the statement declared (setParameterInfo or a
    // type letter), else the value's own type.
    std::vector<int> declaredTypes;
    // beginTransaction: immediate; endTransaction: commit.
    bool flag = false;
    // Statements only: one per value, the maximum length declared with
    // setParameterInfo (0 when none was).
    std::vector<int> declaredLengths;
};

// One scripted result: column names and rows.
struct FakeResult {
    std::vector<std::string> columns;
    std::vector<std::vector<KvbDatavar>> rows;
    // The n-th next (from 1) answers FETCH_ERROR; 0 never.
    int failAtFetch = 0;
};

class FakeReposDataAccess final : public ReposDataAccess {
  public:
    FakeReposDataAccess();
    ~FakeReposDataAccess() override;

    // ---- what the test looks at
    const std::vector<FakeCall>& calls() const { return calls_; }
    std::vector<FakeCall> callsOf(const std::string& op) const;
    // The SQL texts of the changes and queries, in order.
    std::vector<std::string> statements() const;
    void clearCalls() { calls_.clear(); }
    // "BEGIN", "COMMIT" and "ROLLBACK" as the database would have seen them.
    const std::vector<std::string>& transactionLog() const { return transactionLog_; }
    int depth() const { return depth_; }
    int openCursors() const { return openCursors_; }

    // ---- scripting
    // Queued results, taken by paramSelect and statement selects in order;
    // with none queued a query gives an empty result with one column.
    void queueResult(FakeResult result) { results_.push_back(std::move(result)); }
    // The nth call of op from now on (1 = the next) fails.
    void failCall(const std::string& op, int nth = 1);
    // A failing begin with immediate true reports a busy database.
    void setBusyOnFailedBegin(bool busy) { busyOnFailedBegin_ = busy; }
    void setRowCount(int rows) { rowCount_ = rows; }
    void setRepositoryUUID(const KvbString& uuid) { uuid_ = uuid; }
    // The next id getNextId hands out for key.
    void setNextId(const std::string& key, int id) { nextIds_[key] = id; }
    // getNextId gives a null id (and true) from now on.
    void setNullIds(bool nullIds) { nullIds_ = nullIds; }
    // The prefix of every table name ("P_" unless set).
    void setTablePrefix(const std::string& prefix) { prefix_ = prefix; }
    // isBulkLoadAvailable answers this (false unless set).
    void setBulkLoadAvailable(bool available) { bulkLoad_ = available; }
    bool bulkLoadOpen() const { return bulkOpen_; }

    // ---- ReposDataAccess
    KvbString getErrorMessage() override { return KvbString("fake general error"); }
    KvbString getLastError() override { return lastError_; }
    void release() override;
    KvbString getTableName(const char* name, bool quoted, int suffix) override;
    bool getTablePrefix(bool withoutSchema, KvbString* outPrefix, KvbString* outError) override;
    KvbString getSchemaName() override { return KvbString(""); }
    KvbString getIndexName(int number, const KvbString& table) override;
    KvbString getColumnList(const KvbString& tableKey, const char* alias) override;
    bool beginTransaction(bool immediate, bool* outBusy) override;
    bool endTransaction(bool commit) override;
    bool inTransaction() override { return depth_ > 0; }
    bool getNextIds(const KvbString& key, int count, KvbDatavar* outFirst, KvbString* outError) override;
    bool getNextId(const KvbString& key, KvbDatavar* outId) override;
    ReposDataAccessCursor* paramSelect(const KvbString& sql, int n, ...) override;
    ReposDataAccessCursor* paramSelectWTypes(const KvbString& sql, const KvbString& typeLetters, int n, ...) override;
    ReposDataAccessCursor* paramSelectV(const KvbString& sql, int n, va_list parameters) override;
    bool paramExec(const KvbString& sql, int* outRowCount, int n, ...) override;
    bool paramExecWTypes(const KvbString& sql, int* outRowCount, const KvbString& typeLetters, int n, ...) override;
    bool paramSingleton(const KvbString& sql, int* outValue, int n, ...) override;
    bool paramSingletonWTypes(const KvbString& sql, int* outValue, const KvbString& typeLetters, int n,
                              ...) override;
    ReposDataAccessStatement* createStatement(const KvbString& sql) override;
    bool isDAC() override { return false; }
    bool createTables(TableCreateOptions) override { return record("createTables"); }
    bool updateTables(TableCreateOptions) override { return record("updateTables"); }
    bool dropTable(const KvbString&) override { return record("dropTable"); }
    void setDDLCallback(ReposDDLCallback* callback) override;
    bool createHSMIndexes(int, int) override { return record("createHSMIndexes"); }
    bool createHCMIndexes(int, int) override { return record("createHCMIndexes"); }
    bool createFrequencyIndexes(int) override { return record("createFrequencyIndexes"); }
    bool dropHSMIndexes(const KvbString&, int) override { return record("dropHSMIndexes"); }
    bool dropHCMIndexes(const KvbString&, int) override { return record("dropHCMIndexes"); }
    bool dropFrequencyIndexes(const KvbString&, int) override { return record("dropFrequencyIndexes"); }
    int getTableColumns(const KvbString&, std::vector<ColumnInfo>*) override { return 0; }
    bool createTable(const KvbString&, const std::vector<ColumnInfo>&) override { return record("createTable"); }
    int getMaxTextLength() override { return 255; }
    bool readBigString(const KvbString& stored, KvbString* outText, KvbString*) override;
    bool writeBigString(const KvbString& text, KvbString* outReference, KvbString*) override;
    KvbString getQuoteChar() override { return KvbString(""); }
    ReposDataAccessCursor* getTableIndexes(const KvbString&) override { return nullptr; }
    bool dropTableIndexes(const KvbString&) override { return record("dropTableIndexes"); }
    bool createIndex(const KvbString&, const KvbString&, const KvbString&) override { return record("createIndex"); }
    bool needsJoinParentheses() override { return false; }
    bool checkDbmsSupported() override { return true; }
    KvbString getRepositoryUUID() override;
    bool isBulkLoadAvailable() override { return bulkLoad_; }
    // Recorded as "beginBulkLoad" (sql: the table; values: the batch size,
    // then each column's name; declaredTypes: 2, then each column's type),
    // "addBulkLoadRow" (the row's values) and "endBulkLoad" (flag: commit).
    // A row or end without an open load fails, as a failed row closes it.
    bool beginBulkLoad(int batchRows, const KvbString& table, const std::vector<ColumnInfo>* columns) override;
    bool addBulkLoadRow(int n, ...) override;
    bool endBulkLoad(bool commit) override;
    bool supportsIdReseed() override { return false; }
    void* getNativeConnection() override { return nullptr; }

    // Used by the fake's statements and cursors.
    FakeCall& addCall(const std::string& op, const KvbString& sql = KvbString());
    bool shouldFail(const std::string& op);
    ReposDataAccessCursor* makeCursor();
    void cursorReleased() { --openCursors_; }
    bool record(const std::string& op);

  private:
    ReposDataAccessCursor* select(const std::string& op, const KvbString& sql, const KvbString& typeLetters, int n,
                                  va_list parameters);
    bool exec(const std::string& op, const KvbString& sql, int* outRowCount, const KvbString& typeLetters, int n,
              va_list parameters);
    bool singleton(const KvbString& sql, int* outValue, const KvbString& typeLetters, int n, va_list parameters);
    void collect(FakeCall& call, const KvbString& typeLetters, int n, va_list parameters);

    std::vector<FakeCall> calls_;
    std::vector<std::string> transactionLog_;
    std::vector<FakeResult> results_;
    std::map<std::string, int> failAt_;  // op -> calls left before the failing one
    std::map<std::string, int> nextIds_;
    KvbString lastError_;
    KvbString uuid_{"FAKE-REPOSITORY-UUID"};
    std::string prefix_{"P_"};
    int depth_ = 0;
    int rowCount_ = 1;
    int openCursors_ = 0;
    bool busyOnFailedBegin_ = false;
    bool nullIds_ = false;
    bool databaseTransaction_ = false;
    bool bulkLoad_ = false;
    bool bulkOpen_ = false;
};

}  // namespace domaintest
