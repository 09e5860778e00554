#pragma once

// The backend of a repository held in one SQLite file, over the SQLite
// wrapper. Everything here runs under the backend's object lock (the frame in
// rda_impl.h); one SqliteDatabase is used by one thread at a time. By file:
// rda_sqlite.cpp (factories, opening and closing, names, the check of names
// from outside), rda_sqlite_transactions.cpp (levels as a transaction and
// savepoints), rda_sqlite_sql.cpp (values and binding, judging a caller's
// text, the statement cache, the select, exec and singleton roads),
// rda_sqlite_statements.cpp (statements and cursors),
// rda_sqlite_bigstrings.cpp (where big strings' chunks go, and reading them)
// and rda_sqlite_tables.cpp (tables, indexes, the catalogue's names).

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kvsqlite/kvsqlite.h"
#include "access/rda_impl.h"
#include "access/rda_statement_cache.h"

class RDA_Sqlite;

class RDA_SqliteStatement final : public RDA_BaseStatementImpl {
public:
    RDA_SqliteStatement(RDA_Sqlite* owner, std::unique_ptr<SqliteStatement> native, const KvbString& sql);

    void setParameterInfo_INT(int index, int type, int maxLength) override;
    bool setParameter_INT(int index, const KvbDatavar& value) override;
    bool execute_INT() override;
    ReposDataAccessCursor* select_INT() override;
    KvbString getErrorMessage_INT() override;
    void release_INT() override;
    bool writes_INT() override { return !native_ || !native_->readOnly(); }

private:
    RDA_Sqlite* sqlite_;
    std::unique_ptr<SqliteStatement> native_;
};

class RDA_SqliteCursor final : public RDA_BaseCursorImpl {
public:
    // Owns both. The statement goes back to the owner's statement cache,
    // under sql, once the rows are read or the cursor is released. The
    // statement ran at the call: firstStep is its first step's result (1 a
    // row, 0 none), held for the first next.
    RDA_SqliteCursor(RDA_Sqlite* owner, const KvbString& sql, std::unique_ptr<SqliteStatement> statement,
                     std::unique_ptr<SqliteResultSet> result, int firstStep);

    void release_INT() override;
    int next_INT() override;
    int getNumCols_INT() override;
    KvbString getColName_INT(int column) override;
    KvbString getString_INT(int column) override;
    KvbDatavar getValue_INT(int column) override;
    bool cacheAll_INT() override;

protected:
    int liveColumnCount_INT() override;
    KvbString liveColumnName_INT(int column) override;
    int fetchLive_INT() override;
    bool appendLiveRow_INT(RdaRowStore& out, int count, bool resolveBigStrings) override;
    std::string_view storedText_INT(int column) override;

private:
    // Appends the current row's value of column as getValue_INT reads it;
    // big-string references are replaced only when resolveBigStrings is set,
    // and false then when one could not be read whole.
    bool appendColumn(RdaRowStore& out, int column, bool resolveBigStrings);
    // Ends the rows and hands the statement back to the cache.
    void finish();
    // A value of the current row SQLite had no memory to give: the reason
    // (message 1797) in the owner's last error with its record.
    void failUnreadable(const SqliteValue& value);
    // Copies the current row's texts and blobs of KvbString::kShareFrom
    // bytes or more into resolved_, shared by every call that hands them
    // out; throws std::bad_alloc when one does not fit.
    void holdLongValues(int count);
    // Whether a value storedText_INT looked at since the last fetch was
    // unreadable.
    bool rowUnreadable_ = false;
    // The next row's step result (1 row, 0 end, 2 error), the held first
    // row's when there is one.
    int step();

    RDA_Sqlite* sqlite_;
    // Parent first: the result set goes before its statement.
    std::unique_ptr<SqliteStatement> statement_;
    std::unique_ptr<SqliteResultSet> result_;
    // The first step's result until the first next takes it; -1 after. A
    // kept statement compiled before the schema changed shows the columns of
    // its time until its first step, where SQLite compiles it again: with
    // the first step taken at the call, the columns told are always current.
    int heldStep_ = -1;
};

class RDA_Sqlite final : public RDA_BaseImpl {
public:
    RDA_Sqlite() = default;

    bool init_INT(const KvbString& path, const KvbString& tablePrefix, bool create) override;
    void close_INT() override;
    KvbString getTableName_INT(const char* name, bool quoted, int suffix) override;
    KvbString getSchemaName_INT() override { return KvbString(""); }
    KvbString getIndexName_INT(int number, const KvbString& table) override;
    bool beginDatabase_INT(bool immediate, bool* outBusy) override;
    bool endDatabase_INT(bool commit) override;
    bool savepoint_INT(SavepointStep step, const KvbString& name) override;
    RDA_BaseCursorImpl* paramSelect_INT(const KvbString& sql, RdaParams parameters) override;
    RDA_BaseCursorImpl* paramSelectWTypes_INT(const KvbString& sql, const KvbString&, RdaParams parameters) override {
        return paramSelect_INT(sql, parameters);
    }
    bool paramExec_INT(const KvbString& sql, int* outRowCount, RdaParams parameters) override;
    bool paramExecWTypes_INT(const KvbString& sql, int* outRowCount, const KvbString&, RdaParams parameters) override {
        return paramExec_INT(sql, outRowCount, parameters);
    }
    bool paramSingleton_INT(const KvbString& sql, int* outValue, RdaParams parameters) override;
    bool paramSingletonWTypes_INT(const KvbString& sql, int* outValue, const KvbString&, RdaParams parameters) override {
        return paramSingleton_INT(sql, outValue, parameters);
    }
    int selectFirstValue_INT(const KvbString& sql, RdaParams parameters, KvbDatavar* outValue) override;
    ReposDataAccessStatement* createStatement_INT(const KvbString& sql) override;
    bool isDAC_INT() override { return false; }
    RdaTextJudgement judgeCallerText_INT(const KvbString& sql) override;
    bool createTables_INT(const TableCreateOptions& options) override;
    bool updateTables_INT(const TableCreateOptions& options) override;
    bool dropTable_INT(const KvbString& table) override;
    bool createHSMIndexes_INT(int historicalMetricId, int groupFieldCount) override;
    bool createHCMIndexes_INT(int historicalMetricId, int groupFieldCount) override;
    bool dropHSMIndexes_INT(const KvbString&, int) override { return true; }
    bool dropHCMIndexes_INT(const KvbString&, int) override { return true; }
    bool dropFrequencyIndexes_INT(const KvbString&, int) override { return true; }
    bool createFrequencyIndexes_INT(int fieldId) override;
    int getTableColumns_INT(const KvbString& table, std::vector<ColumnInfo>* out) override;
    bool createTable_INT(const KvbString& table, const std::vector<ColumnInfo>& columns) override;
    bool readBigString_INT(const KvbString& stored, KvbString* outText, KvbString* outError) override;
    std::unique_ptr<RdaBigStringChunks> bigStringChunks_INT() override;
    KvbString getQuoteChar_INT() override { return KvbString(""); }
    ReposDataAccessCursor* getTableIndexes_INT(const KvbString& table) override;
    bool dropTableIndexes_INT(const KvbString&) override { return true; }
    bool createIndex_INT(const KvbString& table, const KvbString& column, const KvbString& indexName) override;
    bool needsJoinParentheses_INT() override { return false; }
    bool checkDbmsSupported_INT() override { return true; }
    bool isBulkLoadAvailable_INT() override { return false; }
    bool beginBulkLoad_INT(const void*, int, const KvbString&, const std::vector<ColumnInfo>*) override {
        return true;
    }
    // No loader here (isBulkLoadAvailable_INT), and a row is not kept; to
    // its caller it is a write all the same, so it passes the write gate as
    // a loader's row does.
    bool addBulkLoadRow_INT(const void*, RdaParams values) override {
        return passWriteGate_INT(values, [] { return true; });
    }
    bool endBulkLoad_INT(const void*, bool) override { return true; }
    bool supportsIdReseed_INT() override { return true; }
    void* getNativeConnection_INT() override { return nullptr; }
    int openFileDescriptor_INT() override { return database ? database->fileDescriptor() : -1; }
    bool holdFileAlone_INT() override;

    // Binds one parameter (from 0): a date as its day number, a bool as 0 or
    // 1. Null value pointer: 1161; an untyped value that is not null: 1313.
    // Either sets lastError and logs it. inPlace binds
    // a text without copying it: only where the statement runs to its end
    // while *value lives, and is bound again before it runs once more.
    bool bindParameter(SqliteStatement* statement, const KvbDatavar* value, int index, const KvbString& sqlForLog,
                       bool inPlace = false);
    bool runCreateIndex(const KvbString& table, const KvbString& column, const KvbString& indexName);
    bool readTableNames(std::set<std::string>* out);
    bool readColumnNames(const KvbString& table, std::set<std::string>* out);
    static int columnTypeFromDeclaration(const KvbString& declared);
    // A value of the current row by SQLite's storage type (NULL: a null string).
    static KvbDatavar toDatavar(const SqliteValue& value);

    // The statement cache (rda_statement_cache.h). Parsing a statement costs
    // more than running it for the short keyed selects and inserts the data
    // access objects repeat, so statements of SQL with parameters are kept
    // by their text. A
    // statement in use is out of the cache: no two users share one. One that
    // comes back has its run ended, so a kept statement holds no lock on the
    // file; the cache is finalised when the backend closes.
    //
    // A kept statement keeps its bindings, texts bound in place included,
    // whose bytes may be gone: whoever takes one binds every marker again or
    // clears them before it runs (prepareBound does; a statement handed to a
    // caller starts cleared). SQLite compiles a kept statement again by
    // itself when the schema changed since it was prepared; until its first
    // step its columns are those of its time (see RDA_SqliteCursor).
    std::unique_ptr<SqliteStatement> takeStatement(const KvbString& sql);
    void keepStatement(const KvbString& sql, std::unique_ptr<SqliteStatement> statement);

private:
    // A prepared statement (from the cache when it holds one) with the
    // parameters bound and every other marker NULL, or null with lastError
    // set. inPlace as for bindParameter.
    std::unique_ptr<SqliteStatement> prepareBound(const KvbString& sql, RdaParams parameters, bool inPlace);
    // A prepared statement of SQL without parameters, or null (lastError set).
    std::unique_ptr<SqliteStatement> prepareUnbound(const KvbString& sql);
    // The write gate (passWriteGate_INT) for a statement taken to run with
    // parameters, judged by SQLite's read-only flag of it; a refused one
    // goes back to the cache (statement empty then).
    bool passGate(const KvbString& sql, std::unique_ptr<SqliteStatement>& statement, RdaParams parameters);
    // Runs statement as a query up to its first row and hands both to a new
    // cursor; null (lastError set) when the run fails.
    RDA_BaseCursorImpl* startCursor(const KvbString& sql, std::unique_ptr<SqliteStatement> statement);
    // False (lastError set) unless the statement has exactly values markers.
    bool markersMatch(const SqliteStatement& statement, std::size_t values);
    // Rejects a name from outside the dictionary (1161, the text logged).
    bool rejectName(const KvbString& name);
    void report(const KvbString& sql) { status()->reportMessage(sql); }
    // DDL through a prepared statement, whose run passes the write gate:
    // reported, and false (the reason reported too) when it fails.
    bool runReported(const KvbString& sql);
    // DDL sent to the database directly, past the prepared statements: it
    // passes the write gate first and is reported. False only when the gate
    // refused it (recorded, nothing run); *outRan (may be null) tells
    // whether the database ran it, its text being the database's last error
    // when not.
    bool runDirectDdl(const KvbString& sql, bool* outRan);
    // Creates the compound index of table unless an index over its columns
    // exists, and drops the library's surplus copies of it.
    bool upgradeCompoundIndex(const KvbString& table, const CompoundIndexSpec& compound);

    std::unique_ptr<SqliteDatabase> database;
    // After the database: kept statements are finalised before it closes.
    RdaStatementCache<std::unique_ptr<SqliteStatement>> statementCache{kRdaStatementCacheSize};
};

RDA_Sqlite* createSqliteDataAccess(const KvbString& path, RepositoryStatusCallback* callback, KvbString* outError);
RDA_Sqlite* openSqliteDataAccess(const KvbString& path, RepositoryStatusCallback* callback, KvbString* outError);
