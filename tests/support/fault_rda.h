#pragma once

// A ReposDataAccess over a real backend that forwards every call and fails
// the n-th call of a chosen operation, for the failures a real database
// will not produce on demand (a refused begin, a lost id draw, a fetch
// error half-way through a lookup). A failed call does not reach the real
// backend; it answers as the backend does on failure (false, null, -1 or,
// for a cursor's next, FETCH_ERROR) and leaves its own text as the last
// error until the next forwarded call.
//
// The decorator does not own the real backend: release() forgets it.
// Cursors and statements it hands out wrap the real ones so that their
// calls are counted and can fail too.

#include <array>
#include <cstdarg>
#include <map>
#include <string>
#include <vector>

#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"
#include "access/repos_failure.h"
#include "access/repos_loads.h"
#include "access/repos_transaction.h"
#include "reposadmin/repos_data_access.h"

namespace domaintest {

enum class FaultOp {
    BeginTransaction,
    EndTransaction,
    GetNextId,
    // paramExec and paramExecWTypes.
    ParamExec,
    // paramSelect, paramSelectWTypes and paramSelectV.
    ParamSelect,
    // paramSingleton and paramSingletonWTypes.
    ParamSingleton,
    CreateStatement,
    StatementExecute,
    StatementSelect,
    // A cursor's next, which then answers FETCH_ERROR.
    CursorNext,
    CreateTable,
    CreateFrequencyIndexes,
    DropTable,
    BeginBulkLoad,
    AddBulkLoadRow,
    EndBulkLoad,
    kCount
};

// It forwards the library's own levels and held events to the real
// backend too, so a unit over the decorator nests and holds as over the
// real one; BeginTransaction faults fail those begins as well.
class FaultingReposDataAccess final : public ReposDataAccess,
                                      public ReposTransactionHost,
                                      public ReposLoadHost,
                                      public ReposRecordedFailures {
  public:
    explicit FaultingReposDataAccess(ReposDataAccess* real) : real_(real) {}
    ~FaultingReposDataAccess() override = default;

    // The nth call of op from now on (1 = the next) fails with text. Several
    // failures of one op may be armed.
    void failCall(FaultOp op, int nth = 1, const KvbString& text = KvbString("injected failure"));
    // The first cursor made from now on whose SQL holds sqlPart (letter case
    // ignored; empty: any cursor) answers FETCH_ERROR at its row-th next
    // (1 = the first row), with text as the last error; its earlier rows
    // are read as the database gives them. match picks a later cursor of
    // the same SQL instead (2 = the second whose SQL holds sqlPart), for an
    // operation that runs one query several times. One armed fault at a
    // time: a second call replaces the first.
    void failCursorRow(int row, const KvbString& sqlPart = KvbString(""),
                       const KvbString& text = KvbString("injected failure"), int match = 1);
    // Whether the fault of failCursorRow has happened.
    bool cursorRowFired() const { return rowFault_.fired; }
    // Called by a wrapped cursor at its row-th next: true (the failure text
    // then the last error) when that next must fail.
    bool cursorRowFails(int cursorRow, int armedRow);

    // Calls of op since construction, failed ones included.
    int callCount(FaultOp op) const { return counts_[index(op)]; }
    // Whether every armed failure has happened.
    bool allFired() const { return armed_.empty(); }
    // Forgets the armed failures that have not happened.
    void disarm() { armed_.clear(); }
    ReposDataAccess* real() const { return real_; }

    // Counts a call of op; true (with the failure text as the last error)
    // when this one must fail. Used by the wrapped cursors and statements.
    bool shouldFail(FaultOp op);

    // ---- ReposDataAccess
    KvbString getErrorMessage() override;
    KvbString getLastError() override;
    // A failure of its own has no record; one of the real backend has the
    // record the real backend made.
    bool lastErrorRecorded() override;
    void release() override { real_ = nullptr; }
    KvbString getTableName(const char* name, bool quoted, int suffix) override {
        return real_->getTableName(name, quoted, suffix);
    }
    bool getTablePrefix(bool withoutSchema, KvbString* outPrefix, KvbString* outError) override {
        return real_->getTablePrefix(withoutSchema, outPrefix, outError);
    }
    KvbString getSchemaName() override { return real_->getSchemaName(); }
    KvbString getIndexName(int number, const KvbString& table) override { return real_->getIndexName(number, table); }
    KvbString getColumnList(const KvbString& tableKey, const char* alias) override {
        return real_->getColumnList(tableKey, alias);
    }
    bool beginTransaction(bool immediate, bool* outBusy) override;
    bool beginUnit(bool immediate, bool heldAcrossCalls, bool* outBusy, unsigned long long* outLevel) override;
    bool endUnit(unsigned long long level, bool commit, bool* outNotInnermost) override;
    void abandonUnit(unsigned long long level) override;
    bool isInnermostUnit(unsigned long long level) override;
    unsigned long long innermostUnit() override;
    void postEvent(std::function<void()> send) override;
    bool endTransaction(bool commit) override;
    bool inTransaction() override { return real_->inTransaction(); }
    bool getNextIds(const KvbString& key, int count, KvbDatavar* outFirst, KvbString* outError) override;
    bool getNextId(const KvbString& key, KvbDatavar* outId) override;
    ReposDataAccessCursor* paramSelect(const KvbString& sql, int n, ...) override;
    ReposDataAccessCursor* paramSelectWTypes(const KvbString& sql, const KvbString& typeLetters, int n,
                                             ...) override;
    ReposDataAccessCursor* paramSelectV(const KvbString& sql, int n, va_list parameters) override;
    bool paramExec(const KvbString& sql, int* outRowCount, int n, ...) override;
    bool paramExecWTypes(const KvbString& sql, int* outRowCount, const KvbString& typeLetters, int n,
                         ...) override;
    bool paramSingleton(const KvbString& sql, int* outValue, int n, ...) override;
    bool paramSingletonWTypes(const KvbString& sql, int* outValue, const KvbString& typeLetters, int n,
                              ...) override;
    ReposDataAccessStatement* createStatement(const KvbString& sql) override;
    bool isDAC() override { return real_->isDAC(); }
    bool createTables(TableCreateOptions options) override { return real_->createTables(options); }
    bool updateTables(TableCreateOptions options) override { return real_->updateTables(options); }
    bool dropTable(const KvbString& table) override;
    void setDDLCallback(ReposDDLCallback* callback) override { real_->setDDLCallback(callback); }
    bool createHSMIndexes(int historicalMetricId, int groupFieldCount) override {
        return real_->createHSMIndexes(historicalMetricId, groupFieldCount);
    }
    bool createHCMIndexes(int historicalMetricId, int groupFieldCount) override {
        return real_->createHCMIndexes(historicalMetricId, groupFieldCount);
    }
    bool createFrequencyIndexes(int fieldId) override;
    bool dropHSMIndexes(const KvbString& table, int historicalMetricId) override {
        return real_->dropHSMIndexes(table, historicalMetricId);
    }
    bool dropHCMIndexes(const KvbString& table, int historicalMetricId) override {
        return real_->dropHCMIndexes(table, historicalMetricId);
    }
    bool dropFrequencyIndexes(const KvbString& table, int fieldId) override {
        return real_->dropFrequencyIndexes(table, fieldId);
    }
    int getTableColumns(const KvbString& table, std::vector<ColumnInfo>* out) override {
        return real_->getTableColumns(table, out);
    }
    bool createTable(const KvbString& table, const std::vector<ColumnInfo>& columns) override;
    int getMaxTextLength() override { return real_->getMaxTextLength(); }
    bool readBigString(const KvbString& stored, KvbString* outText, KvbString* outError) override {
        return real_->readBigString(stored, outText, outError);
    }
    bool writeBigString(const KvbString& text, KvbString* outReference, KvbString* outError) override {
        return real_->writeBigString(text, outReference, outError);
    }
    KvbString getQuoteChar() override { return real_->getQuoteChar(); }
    ReposDataAccessCursor* getTableIndexes(const KvbString& table) override {
        return real_->getTableIndexes(table);
    }
    bool dropTableIndexes(const KvbString& table) override { return real_->dropTableIndexes(table); }
    bool createIndex(const KvbString& table, const KvbString& column, const KvbString& indexName) override {
        return real_->createIndex(table, column, indexName);
    }
    bool needsJoinParentheses() override { return real_->needsJoinParentheses(); }
    bool checkDbmsSupported() override { return real_->checkDbmsSupported(); }
    KvbString getRepositoryUUID() override { return real_->getRepositoryUUID(); }
    bool isBulkLoadAvailable() override { return real_->isBulkLoadAvailable(); }
    bool beginBulkLoad(int batchRows, const KvbString& table, const std::vector<ColumnInfo>* columns) override;
    bool addBulkLoadRow(int n, ...) override;
    bool endBulkLoad(bool commit) override;
    // A load's own loader fails as the public calls do (the same ops).
    bool beginKeyedBulkLoad(const void* load, int batchRows, const KvbString& table,
                            const std::vector<ColumnInfo>* columns) override;
    bool addKeyedBulkLoadRow(const void* load, std::span<const KvbDatavar> values) override;
    bool endKeyedBulkLoad(const void* load, bool commit) override;
    bool heldLevelOpen() override { return reposHeldLevelOpen(real_); }
    bool supportsIdReseed() override { return real_->supportsIdReseed(); }
    void* getNativeConnection() override { return real_->getNativeConnection(); }

    // A backend cursor wrapped so that its next can fail; null stays null.
    // sql is the query's text, for failCursorRow.
    ReposDataAccessCursor* wrap(ReposDataAccessCursor* cursor, const KvbString& sql = KvbString(""));

  private:
    static std::size_t index(FaultOp op) { return static_cast<std::size_t>(op); }
    ReposDataAccess* real_;
    std::array<int, static_cast<std::size_t>(FaultOp::kCount)> counts_{};
    // op -> the call numbers (counted from construction) that fail, with their texts.
    std::multimap<FaultOp, std::pair<int, KvbString>> armed_;
    struct RowFault {
        bool armed = false;
        bool fired = false;
        int row = 0;
        std::string sqlPart;  // lower case
        KvbString text;
        int match = 1;  // which cursor of the SQL takes the fault
        int seen = 0;   // cursors of the SQL made since it was armed
    };
    RowFault rowFault_;
    // A cursor took the armed row fault (it fires when that cursor gets
    // there, or never when the cursor ends first).
    bool claimed_ = false;
    // Set by a failed call, cleared by the next forwarded one.
    bool failed_ = false;
    KvbString failureText_;
};

}  // namespace domaintest
