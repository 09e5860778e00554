#pragma once

// The frame shared by every backend of ReposDataAccess: the object lock and
// its trace, start-up, the locked public operations over the backends'
// unlocked _INT operations, and the parts that are the same for every
// backend (next ids, repository UUID, column lists, big-string references).
// By file: rda_impl.cpp (start-up, the public operations, the factory),
// rda_sql_text.cpp (where a caller's text ends, plain names; its tokens and
// judgements in rda_sql_tokens.cpp, rda_sql_judge.cpp, rda_sql_sqlite.cpp),
// rda_dictionary_columns.cpp (column lists), rda_statements.cpp (statements
// and cursors), rda_levels.cpp (transaction levels), rda_ids.cpp (ids) and
// rda_bigstrings.cpp (the big-string writer, references and chunks).
//
// Invariants:
//  1. Every public operation of a backend, its statements and its cursors
//     takes the object lock once (RdaLockScope) and calls only _INT
//     operations and the unlocked forms below; nothing inside takes it again.
//  2. The lock is created held by the starting thread; start-up releases it.
//  3. holderNumber is -1 while the lock is free, as far as the trace knows;
//     holderTag, holderFile and holderLine name the last recorded holder.
//  4. With locking on, the levels belong to one thread: levelsThread, while
//     levels is not empty. An operation on the connection or the levels from
//     any other thread waits its turn (RdaLockScope::TakeTurn) with the lock
//     given back, in the order of turnQueue; the owner never waits for a
//     turn, so it never waits for itself.
//  5. Levels whose thread ended (levelsLife over) are nobody's: the first
//     operation of another thread that would wait its turn rolls them back
//     instead (rollBackLevelsOfEndedThread_INT), and a thread already
//     waiting is woken by the owner's end (RdaLevelTurn) to do so.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <cstdarg>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "access/rda_ids.h"
#include "access/rda_row_store.h"
#include "access/rda_sql_text.h"
#include "access/repos_failure.h"
#include "access/repos_loads.h"
#include "access/repos_transaction.h"
#include "kvbase/kvb_busy.h"
#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"
#include "kvlock/kvb_singleton.h"
#include "kvlock/kvlock.h"
#include "kvlog/kvlog.h"
#include "reposadmin/default_status_callback.h"
#include "reposadmin/repos_data_access.h"
#include "reposadmin/repository_status_callback.h"

class RDA_BaseImpl;

// The source location every log record and lock-trace line of this layer carries.
#define RDA_HERE __FILE_NAME__, __LINE__

// Statement parameters inside the library: a counted list of pointers, so a
// null pointer can be told apart and no C varargs pass beyond the entry.
using RdaParams = std::span<const KvbDatavar* const>;

// Reads n pointers to KvbDatavar from a variable argument list.
std::vector<const KvbDatavar*> rdaCollectParams(int n, va_list parameters);

// A name from outside the dictionary may reach SQL text only when it is a
// plain identifier: ASCII letters, digits, "_" and "$", and "." where a schema
// is allowed. Empty is not an identifier.
bool rdaIsPlainIdentifier(std::string_view name, bool allowDot);
// A comma-separated list of plain identifiers (blanks around each allowed).
bool rdaIsIdentifierList(std::string_view names);

// The key column of UCURID holds this many characters.
inline constexpr std::size_t kNextIdKeyLength = 32;

// ---------------------------------------------------------------- big strings

inline constexpr const char* kBigStringReferencePrefix = "_~_korvantaRef_";
inline constexpr const char* kBigStringReferenceEnd = "_~_";
inline constexpr const char* kBigStringChunkMarker = "_@_";

KvbString rdaMakeBigStringReference(int id);
// True when text is a reference: the prefix, a run of digits (maybe empty,
// read as 0) and "_~_"; anything after that is ignored.
bool rdaParseBigStringReference(const KvbString& text, int* id);

// One chunk cut from the front of a text for BIGSTR.
struct RdaBigStringChunk {
    std::size_t consumed = 0;  // bytes of the text the chunk stands for
    KvbString stored;          // what goes into BS_DATA
};
// Takes whole UTF-8 characters while their start offset is below
// maxTextLength - 1 (at least one character). With markers (DBMS type 9,
// which trims white space at the ends of values), a chunk that begins with
// white space or with the marker gets the marker in front, and one that ends
// with white space or with the marker gets it behind, within the same room.
RdaBigStringChunk rdaNextBigStringChunk(std::string_view rest, int maxTextLength, bool markers);
// The reader's half of the marker rule: at most one leading and one trailing
// marker come off, so text that itself holds the marker survives.
KvbString rdaStripChunkMarkers(const KvbString& chunk);

// Where the chunks of one big string go, as a backend stores them. The
// frame's one writer (RDA_BaseImpl::writeBigString_INT, rda_bigstrings.cpp)
// cuts the text, draws the reference's id through the ids module and owns
// the level; a backend only stores chunks. Failures set the backend's
// lastError (its fail()).
class RdaBigStringChunks {
public:
    // Rolls back a transaction apart (see apart) that finish did not commit.
    virtual ~RdaBigStringChunks() = default;
    // The chunks go on a connection of their own, in a transaction there
    // from begin to finish; otherwise into the writer's level on the
    // backend's own connection.
    virtual bool apart() const = 0;
    // The database trims white space at the ends of values: chunks carry
    // the markers (rdaNextBigStringChunk).
    virtual bool markers() const = 0;
    // Ready to store: the insert prepared, the transaction apart begun.
    virtual bool begin() = 0;
    virtual bool put(int id, int seq, KvbString stored) = 0;
    // Commits the transaction apart; nothing to do otherwise.
    virtual bool finish() = 0;
};

// ---------------------------------------------------------------- specification seam

// What start-up and the connectivity backend need of a table-creation
// specification document: load it, and the expanded commands for a table or
// an index (false when the document has none to give).
class RdaSpecDocument {
public:
    virtual ~RdaSpecDocument() = default;
    virtual bool load(const KvbString& path) = 0;
    virtual KvbString getErrorMessage() = 0;
    virtual bool getTableCommands(const KvbString& table, const KvbString& schema, const KvbString& cValue,
                                  const KvbString& dbmsName, const KvbString& fieldList,
                                  std::vector<KvbString>* out) = 0;
    virtual bool getIndexCommands(const KvbString& indexName, const KvbString& table, const KvbString& schema,
                                  const KvbString& cValue, const KvbString& dbmsName, const KvbString& fieldList,
                                  std::vector<KvbString>* out) = 0;
};
// The document a backend makes at start-up (tablecreateconfig.cpp); null
// only when memory is exhausted.
std::unique_ptr<RdaSpecDocument> rdaMakeSpecDocument();

// ---------------------------------------------------------------- the lock

// Names sql as the statement a backend runs until the scope ends, for the
// record of a failure meanwhile (RDA_BaseImpl::fail). Scopes nest: the inner
// one's statement counts, and the outer one's again after it.
class RdaStatementScope {
public:
    RdaStatementScope(RDA_BaseImpl* owner, const KvbString& sql);
    ~RdaStatementScope();
    RdaStatementScope(const RdaStatementScope&) = delete;
    RdaStatementScope& operator=(const RdaStatementScope&) = delete;

private:
    RDA_BaseImpl* owner_;
    const KvbString* outer_;
};

// Holds the object lock of a backend for one public operation. The
// operation is a call of the busy time-out's budget (kvb_busy.h), or joins
// the one of the call it serves (a domain unit, an open, an import).
class RdaLockScope {
public:
    inline RdaLockScope(RDA_BaseImpl* owner, const char* sourceFile, int line, const char* tag, int number);
    // For an operation that sends statements or acts on the levels: with
    // locking on, it also waits its turn while another thread's levels are
    // open (RDA_BaseImpl::awaitLevelTurn_INT). refused() then tells that the
    // turn did not come within the busy time-out: the operation must do
    // nothing and fail (the reason and its one record are written).
    struct TakeTurn {};
    inline RdaLockScope(RDA_BaseImpl* owner, const char* sourceFile, int line, const char* tag, int number, TakeTurn);
    inline ~RdaLockScope();
    RdaLockScope(const RdaLockScope&) = delete;
    RdaLockScope& operator=(const RdaLockScope&) = delete;
    bool refused() const { return refused_; }

private:
    KvbCallBudget budget_;
    RDA_BaseImpl* owner_;
    bool refused_ = false;
};

// Marks the operations of a load held across calls (its begin, rows,
// flushes and end) while they run on this thread: their writes belong to
// the load's level.
class RdaLoadWork {
public:
    RdaLoadWork();
    ~RdaLoadWork();
    RdaLoadWork(const RdaLoadWork&) = delete;
    RdaLoadWork& operator=(const RdaLoadWork&) = delete;
};

// ---------------------------------------------------------------- cursors and statements

class RDA_BaseCursorImpl : public ReposDataAccessCursor {
public:
    int next() final;
    int getNumCols() final;
    KvbString getColName(int column) final;
    KvbString getString(int column) final;
    int getInt(int column) final;
    double getDouble(int column) final;
    bool isNull(int column) final;
    KvbDatavar getValue(int column) final;
    void release() final;
    bool cacheAll() final;

    virtual void release_INT() = 0;
    virtual int next_INT() = 0;
    virtual int getNumCols_INT() = 0;
    virtual KvbString getColName_INT(int column) = 0;
    virtual KvbString getString_INT(int column) = 0;
    virtual KvbDatavar getValue_INT(int column) = 0;
    virtual bool cacheAll_INT() = 0;

    // Appends every remaining row, count values each, as next and getValue
    // would give them one call at a time, and returns the status of the last
    // next (FETCH_END when all were read). For copies: one lock for the whole
    // walk instead of one per call, unless the lock trace is written, which
    // then sees every call as before.
    int copyRemainingRows(RdaRowStore& out, int count);
    // The walk itself, under the lock: the live rows straight from the
    // backend's result (appendLiveRow_INT), or next_INT and getValue_INT
    // once the rows are cached or while the trace wants a line per call.
    int copyRows_INT(RdaRowStore& out, int count);

    // Ends a cursor obtained through the unlocked forms, by code that holds
    // the lock already.
    void disposeUnlocked();
    int number() const { return number_; }
    // "REPO%d_CURS%d", built only for log lines that are written.
    KvbString logName() const;

protected:
    RDA_BaseCursorImpl(RDA_BaseImpl* owner, const KvbString& sql);
    ~RDA_BaseCursorImpl() override;

    // Rows kept in memory once cacheAll has run: row r, column c is
    // cachedValues_[r * columnCount_ + c]; current -1 before the first row
    // and after the last.
    int nextCached();
    KvbDatavar cachedValue(int column) const;
    // The current cached row's stored text of column, where it lies.
    std::string_view cachedText(int column) const;
    void freeCache();

    // What cacheAll_INT of every backend does: the names of the live
    // result's columns, then its remaining rows as stored into cachedValues_. False when there is no live result, or when
    // a row could not be read (the backend's last error says why).
    bool cacheLiveRows();

    // The live rows of a backend's result, as the shared walks above read
    // them. liveColumnCount_INT: the result's columns, 0 when there is no
    // result. fetchLive_INT: FETCH_ROW on the next row, FETCH_END with the
    // rows ended and the statement handed back, FETCH_ERROR with the reason
    // in the backend's last error. appendLiveRow_INT: the current row's
    // values of columns 0..count-1 into out, an untyped null for a column the
    // result does not have; a big-string reference is replaced by its text
    // when resolveBigStrings is set and the text can be read.
    virtual int liveColumnCount_INT() = 0;
    virtual KvbString liveColumnName_INT(int column) = 0;
    virtual int fetchLive_INT() = 0;
    // False, with the reason in the backend's last error, when a reference
    // to resolve could not be read whole, or a value could not be read or
    // held in memory.
    virtual bool appendLiveRow_INT(RdaRowStore& out, int count, bool resolveBigStrings) = 0;

    // A big string is read whole or the fetch fails: at each row every
    // stored big-string reference is read into resolved_, and a value is
    // never handed out as its reference or as a null in place of its text.
    // storedText_INT gives column's stored text of the current row where it
    // lies (empty for any other value). resolveRow is false, with the reason
    // in the backend's last error, when a text could not be read whole.
    virtual std::string_view storedText_INT(int column) = 0;
    bool resolveRow(int count);
    // No exception leaves a cursor's call: an allocation that fails while a
    // value is read, resolved, cached or handed out (a value too large for
    // the memory left) fails the call: it answers failure, with the reason
    // (message 1797) in the owner's last error and its one record.
    template <class Run, class Result>
    Result withinMemory(Run&& run, Result failure);
    void failMemory(const std::exception& failure);
    // Why cacheAll failed: its rows are not all the rows, so none of them
    // is handed out and every next fails.
    KvbString cacheFailure_;
    // Reads the text stored is a reference to: true with *isReference set
    // and *outText the text; true with *isReference false for any other
    // text; false, with the reason in the backend's last error, when the
    // text cannot be read whole.
    bool readReference(std::string_view stored, bool* isReference, KvbString* outText);
    // The current row's resolved text of column; null when it holds none.
    const KvbDatavar* resolvedValue(int column) const;
    std::vector<std::pair<int, KvbDatavar>> resolved_;

    RDA_BaseImpl* owner_;
    KvbString sql_;
    Logger* logger_;
    int number_;
    bool rowsCached_ = false;
    // The last next failed: there is no row in hand, whatever the backend's
    // result still points at, so the value calls give the neutral values.
    bool fetchFailed_ = false;
    RdaRowStore cachedValues_;
    std::vector<KvbString> cachedNames_;
    int columnCount_ = 0;
    long long currentRow_ = -1;
};

class RDA_BaseStatementImpl : public ReposDataAccessStatement {
public:
    void setParameterInfo(int index, int type, int maxLength) final;
    bool setParameter(int index, const KvbDatavar& value) final;
    bool execute() final;
    ReposDataAccessCursor* select() final;
    KvbString getErrorMessage() final;
    void release() final;

    virtual void setParameterInfo_INT(int index, int type, int maxLength) = 0;
    virtual bool setParameter_INT(int index, const KvbDatavar& value) = 0;
    virtual bool execute_INT() = 0;
    virtual ReposDataAccessCursor* select_INT() = 0;
    virtual KvbString getErrorMessage_INT() = 0;
    virtual void release_INT() = 0;
    // Whether running the statement may change the database (true when
    // unsure).
    virtual bool writes_INT() = 0;

    int number() const { return number_; }
    KvbString logName() const;

protected:
    RDA_BaseStatementImpl(RDA_BaseImpl* owner, const KvbString& sql);
    ~RDA_BaseStatementImpl() override = default;

    RDA_BaseImpl* owner_;
    KvbString sql_;
    bool handedToCursor_ = false;
    int number_;
    Logger* logger_;
};

// ---------------------------------------------------------------- the backend frame

class RDA_BaseImpl : public ReposDataAccess,
                     public ReposTransactionHost,
                     public ReposLoadHost,
                     public ReposRecordedFailures {
public:
    // The 51 operations, each under the object lock.
    KvbString getErrorMessage() final;
    KvbString getLastError() final;
    // Whether getLastError() has its level-5 record (fail()).
    bool lastErrorRecorded() final;
    void release() final;
    KvbString getTableName(const char* name, bool quoted, int suffix) final;
    bool getTablePrefix(bool withoutSchema, KvbString* outPrefix, KvbString* outError) final;
    KvbString getSchemaName() final;
    KvbString getIndexName(int number, const KvbString& table) final;
    KvbString getColumnList(const KvbString& tableKey, const char* alias) final;
    bool beginTransaction(bool immediate, bool* outBusy) final;
    bool endTransaction(bool commit) final;
    bool inTransaction() final;
    // The id epoch (rda_ids.h): 0 outside any transaction, otherwise a
    // number that changes with each outermost transaction and with each
    // rollback of a level inside one. A block of ids drawn under one epoch
    // is handed out only while it lasts.
    unsigned long long idEpoch();
    // Inside an open transaction: waits until no other writer of the
    // repository holds the lock of any (tableKey, name) pair, and holds them
    // until the transaction ends. A writer takes it before it checks that a
    // name (or key) is free and keeps it until its insert is committed, so
    // the check and the insert are one step for every writer of that name,
    // and only for those. Several names are taken in one call, in an order
    // every writer shares, so two writers never wait on each other's locks
    // in opposite order. A SQLite file is held whole from BEGIN IMMEDIATE:
    // nothing to do there. Outside a transaction nothing is taken (one
    // statement has nothing to hold together). False with the last error
    // set when a lock cannot be had (the server's reason: a time-out, a
    // deadlock it found).
    bool lockNames(const KvbString& tableKey, const std::vector<KvbString>& names);
    // The descriptor of the database file this backend has open, for asking
    // which file that is (fstat) while the backend holds its lock: -1 where
    // there is no such file (a server) or it cannot be told. The descriptor
    // stays the backend's: closing it, or any other descriptor of the file,
    // would drop the backend's locks.
    int openFileDescriptor();
    // From now on this backend's transactions hold its database file alone
    // (SQLite's exclusive locking mode), until the backend is closed: a file
    // in WAL mode that another connection has open is then busy for a
    // writer, as it is in rollback mode while another connection writes.
    // Only for a backend about to remove its file. True where the database
    // is no file; false with the last error set when the mode cannot be set.
    bool holdFileAlone();
    // The name of the schema that holds the repository's tables on a server,
    // exactly as the server stores it (never quoted), resolved once at
    // start-up; empty where the database has no schemas to choose from (a
    // SQLite file). Listings of the catalogue ask for this name instead of
    // the current schema.
    KvbString repositorySchema();
    // Ids of several keys drawn ahead of a unit of work, each committed as drawn (on the
    // ids' second connection inside a caller's transaction; none inside a unit of the
    // library's own), so that the unit never holds a counter row. getNextIds hands these
    // out before it draws; a rolled-back unit leaves its unused ids as a gap, never ids
    // handed out twice. Done only where it pays: a server, where writers run side by
    // side. outReserved receives whether blocks were drawn (then releaseIdsAhead
    // forgets what is left). Counts below 1 draw nothing. False with the last error
    // set when the draw failed.
    bool reserveIdsAhead(const std::vector<std::pair<KvbString, int>>& counts, bool* outReserved);
    void releaseIdsAhead();
    bool getNextIds(const KvbString& key, int count, KvbDatavar* outFirst, KvbString* outError) final;
    bool getNextId(const KvbString& key, KvbDatavar* outId) final;
    ReposDataAccessCursor* paramSelect(const KvbString& sql, int n, ...) final;
    ReposDataAccessCursor* paramSelectWTypes(const KvbString& sql, const KvbString& typeLetters, int n, ...) final;
    ReposDataAccessCursor* paramSelectV(const KvbString& sql, int n, va_list parameters) final;
    bool paramExec(const KvbString& sql, int* outRowCount, int n, ...) final;
    bool paramExecWTypes(const KvbString& sql, int* outRowCount, const KvbString& typeLetters, int n, ...) final;
    bool paramSingleton(const KvbString& sql, int* outValue, int n, ...) final;
    bool paramSingletonWTypes(const KvbString& sql, int* outValue, const KvbString& typeLetters, int n,
                              ...) final;
    ReposDataAccessStatement* createStatement(const KvbString& sql) final;
    bool isDAC() final;
    bool createTables(TableCreateOptions options) final;
    bool updateTables(TableCreateOptions options) final;
    bool dropTable(const KvbString& table) final;
    void setDDLCallback(ReposDDLCallback* callback) final;
    bool createHSMIndexes(int historicalMetricId, int groupFieldCount) final;
    bool createHCMIndexes(int historicalMetricId, int groupFieldCount) final;
    bool createFrequencyIndexes(int fieldId) final;
    bool dropHSMIndexes(const KvbString& table, int historicalMetricId) final;
    bool dropHCMIndexes(const KvbString& table, int historicalMetricId) final;
    bool dropFrequencyIndexes(const KvbString& table, int fieldId) final;
    int getTableColumns(const KvbString& table, std::vector<ColumnInfo>* out) final;
    bool createTable(const KvbString& table, const std::vector<ColumnInfo>& columns) final;
    int getMaxTextLength() final;
    bool readBigString(const KvbString& stored, KvbString* outText, KvbString* outError) final;
    bool writeBigString(const KvbString& text, KvbString* outReference, KvbString* outError) final;
    KvbString getQuoteChar() final;
    ReposDataAccessCursor* getTableIndexes(const KvbString& table) final;
    bool dropTableIndexes(const KvbString& table) final;
    bool createIndex(const KvbString& table, const KvbString& column, const KvbString& indexName) final;
    bool needsJoinParentheses() final;
    bool checkDbmsSupported() final;
    KvbString getRepositoryUUID() final;
    bool isBulkLoadAvailable() final;
    bool beginBulkLoad(int batchRows, const KvbString& table, const std::vector<ColumnInfo>* columns) final;
    bool addBulkLoadRow(int n, ...) final;
    bool endBulkLoad(bool commit) final;
    // The library's loads, each with a loader of its own (repos_loads.h).
    bool beginKeyedBulkLoad(const void* load, int batchRows, const KvbString& table,
                            const std::vector<ColumnInfo>* columns) final;
    bool addKeyedBulkLoadRow(const void* load, std::span<const KvbDatavar> values) final;
    bool endKeyedBulkLoad(const void* load, bool commit) final;
    bool heldLevelOpen() final;
    bool supportsIdReseed() final;
    void* getNativeConnection() final;

    // The backends' unlocked operations.
    virtual bool init_INT(const KvbString& connectionOrPath, const KvbString& tablePrefix, bool create) = 0;
    virtual void close_INT() = 0;
    virtual KvbString getTableName_INT(const char* name, bool quoted, int suffix) = 0;
    virtual KvbString getSchemaName_INT() = 0;
    virtual KvbString getIndexName_INT(int number, const KvbString& table) = 0;
    // Transaction levels (rda_levels.cpp). The outermost level begins and
    // ends the database transaction; a nested one is a savepoint, so its
    // rollback undoes exactly its own work and the level around it goes on.
    // A begin either opens a level or leaves nothing: a refusal counts no
    // level, and *outBusy tells a busy database (another writer held it for
    // the busy time-out) from any other refusal. owner: who may end it
    // (see inCallerLevel_INT); *outLevel (may be null) receives its number,
    // 0 when the begin opened no level of its own (a script's).
    enum class LevelOwner {
        Caller,  // beginTransaction
        Unit,    // a unit of the library's, within one of the caller's calls
        Held,    // the library's, held open across the caller's calls (a load)
    };
    virtual bool beginLevel_INT(bool immediate, LevelOwner owner, bool* outBusy, unsigned long long* outLevel);
    // Ends the innermost level, whoever opened it (the caller's end and the
    // owners' ends check first); an end without a level changes nothing and
    // fails. A nested commit whose release fails undoes the level instead.
    virtual bool endLevel_INT(bool commit);
    // Ends level number level when it is the innermost; otherwise fails
    // (1731, *outNotInnermost set) and changes nothing.
    bool endOwnLevel_INT(unsigned long long level, bool commit, bool* outNotInnermost);
    // Rolls level back now when it is the innermost, otherwise as soon as
    // the levels inside it have ended (its owner is gone).
    void abandonLevel_INT(unsigned long long level);
    bool isInnermostLevel_INT(unsigned long long level) const;
    // The innermost open level's number; 0 outside a transaction.
    unsigned long long innermostLevel_INT() const { return levels.empty() ? 0 : levels.back().number; }
    // A caller's level (ReposDataAccess::beginTransaction).
    bool beginTransaction_INT(bool immediate, bool* outBusy) {
        return beginLevel_INT(immediate, LevelOwner::Caller, outBusy, nullptr);
    }
    bool endTransaction_INT(bool commit) { return endLevel_INT(commit); }
    bool inTransaction_INT() const { return !levels.empty(); }
    // Whether the calling thread has levels open: with locking on, the levels
    // of another thread are not its own (invariant 4 of this file).
    bool inOwnTransaction_INT() const {
        return !levels.empty() && (!lockingEnabled || levelsThread == reposThreadKey());
    }
    // Under the object lock, with locking on: true at once when the calling
    // thread owns the levels, or none are open and nobody waits before it;
    // otherwise waits, the lock given back meanwhile, until it is first in
    // line with no other thread's level open, at most what is left of the
    // call's budget (kvb_busy.h), to which the wait is charged.
    // false after the time-out, with lastError (1741) and its one record.
    bool awaitLevelTurn_INT(const char* sourceFile, int line, const char* tag, int number);
    // An operation's answer when its turn did not come: false, and the
    // reason into outError too (when not null).
    bool refusedTurn(KvbString* outError) const {
        if (outError != nullptr) *outError = lastError;
        return false;
    }
    // The library's own levels, for ReposTransaction: each takes the object lock.
    bool beginUnit(bool immediate, bool heldAcrossCalls, bool* outBusy, unsigned long long* outLevel) override;
    bool endUnit(unsigned long long level, bool commit, bool* outNotInnermost) override;
    void abandonUnit(unsigned long long level) override;
    bool isInnermostUnit(unsigned long long level) override;
    unsigned long long innermostUnit() override;
    // Held while a transaction is open, sent after its outermost commit,
    // dropped by the rollback of the level it was posted in (or of one
    // around it); sent at once outside a transaction. Takes the object lock.
    void postEvent(std::function<void()> send) override;
    virtual RDA_BaseCursorImpl* paramSelect_INT(const KvbString& sql, RdaParams parameters) = 0;
    virtual RDA_BaseCursorImpl* paramSelectWTypes_INT(const KvbString& sql, const KvbString& typeLetters,
                                                         RdaParams parameters) = 0;
    virtual bool paramExec_INT(const KvbString& sql, int* outRowCount, RdaParams parameters) = 0;
    virtual bool paramExecWTypes_INT(const KvbString& sql, int* outRowCount, const KvbString& typeLetters,
                                     RdaParams parameters) = 0;
    virtual bool paramSingleton_INT(const KvbString& sql, int* outValue, RdaParams parameters) = 0;
    virtual bool paramSingletonWTypes_INT(const KvbString& sql, int* outValue, const KvbString& typeLetters,
                                          RdaParams parameters) = 0;
    virtual ReposDataAccessStatement* createStatement_INT(const KvbString& sql) = 0;
    virtual bool isDAC_INT() = 0;
    virtual bool createTables_INT(const TableCreateOptions& options) = 0;
    virtual bool updateTables_INT(const TableCreateOptions& options) = 0;
    virtual bool dropTable_INT(const KvbString& table) = 0;
    virtual void setDDLCallback_INT(ReposDDLCallback* callback) { ddlCallback = callback; }
    virtual bool createHSMIndexes_INT(int historicalMetricId, int groupFieldCount) = 0;
    virtual bool createHCMIndexes_INT(int historicalMetricId, int groupFieldCount) = 0;
    virtual bool dropHSMIndexes_INT(const KvbString& table, int historicalMetricId) = 0;
    virtual bool dropHCMIndexes_INT(const KvbString& table, int historicalMetricId) = 0;
    virtual bool dropFrequencyIndexes_INT(const KvbString& table, int fieldId) = 0;
    virtual bool createFrequencyIndexes_INT(int fieldId) = 0;
    virtual int getTableColumns_INT(const KvbString& table, std::vector<ColumnInfo>* out) = 0;
    virtual bool createTable_INT(const KvbString& table, const std::vector<ColumnInfo>& columns) = 0;
    virtual int getMaxTextLength_INT() { return maxTextLength; }
    virtual bool readBigString_INT(const KvbString& stored, KvbString* outText, KvbString* outError) = 0;
    // The one big-string writer of every backend (rda_bigstrings.cpp): a
    // text up to the longest text column comes back as it is, a longer one
    // is stored in BIGSTR chunks under a reference whose id is drawn as
    // every other id is (rda_ids.h), inside a level of its own.
    bool writeBigString_INT(const KvbString& text, KvbString* outReference, KvbString* outError);
    // Where the chunks of one text go; null with lastError set.
    virtual std::unique_ptr<RdaBigStringChunks> bigStringChunks_INT() = 0;
    virtual KvbString getQuoteChar_INT() = 0;
    virtual ReposDataAccessCursor* getTableIndexes_INT(const KvbString& table) = 0;
    virtual bool dropTableIndexes_INT(const KvbString& table) = 0;
    virtual bool createIndex_INT(const KvbString& table, const KvbString& column, const KvbString& indexName) = 0;
    virtual bool needsJoinParentheses_INT() = 0;
    virtual bool checkDbmsSupported_INT() = 0;
    virtual bool isBulkLoadAvailable_INT() = 0;
    // The loader kept under key load: null for the public bulk calls,
    // a load's own key for the library's loads (repos_loads.h).
    virtual bool beginBulkLoad_INT(const void* load, int batchRows, const KvbString& table,
                                   const std::vector<ColumnInfo>* columns) = 0;
    virtual bool addBulkLoadRow_INT(const void* load, RdaParams values) = 0;
    virtual bool endBulkLoad_INT(const void* load, bool commit) = 0;
    virtual bool supportsIdReseed_INT() = 0;
    virtual void* getNativeConnection_INT() = 0;
    virtual int openFileDescriptor_INT() { return -1; }
    virtual bool holdFileAlone_INT() { return true; }
    // The first column of the first row of a query: FETCH_ROW with
    // *outValue set, FETCH_END for no row, FETCH_ERROR with lastError set.
    // The id draw reads with it; a backend may read without a cursor, and
    // then a big-string reference comes back as stored.
    virtual int selectFirstValue_INT(const KvbString& sql, RdaParams parameters, KvbDatavar* outValue);
    // Asked by getNextIdsUnlocked while a DDL callback is set: true when the
    // backend served the ids itself (a script is for an empty database and
    // reads nothing), false to draw them from UCURID as always.
    enum class Scripted { No, Served, Failed };
    virtual Scripted scriptedNextIds(const KvbString& /*key*/, int /*count*/, KvbDatavar* /*outFirst*/) {
        return Scripted::No;
    }
    virtual KvbString repositorySchema_INT() { return KvbString(""); }
    // lockNames without the object lock, inside an open transaction.
    virtual bool lockNames_INT(const KvbString& /*tableKey*/, const std::vector<KvbString>& /*names*/) {
        return true;
    }
    // Whether the backend's writers run side by side, so that ids drawn
    // ahead in a transaction of their own keep the counter rows out of a
    // unit's length. On a SQLite file one writer runs at a time anyway, and
    // a second transaction would only add a commit (a flush) per unit.
    virtual bool drawsIdsAhead_INT() { return false; }
    // Where ids are drawn while a caller's transaction is open: *out gets the
    // backend of a second connection to the same database (draws there
    // commit at once), or null to draw inside the transaction. reopen: the
    // second connection was lost; it is closed and a new one opened. False
    // with lastError set when the second connection cannot be had.
    virtual bool idConnection_INT(RDA_BaseImpl** out, bool /*reopen*/) {
        *out = nullptr;
        return true;
    }
    // The database's side of the levels. beginDatabase_INT opens the
    // database transaction (immediate: with the write lock of a file at
    // once), *outBusy set when another writer kept the database busy;
    // endDatabase_INT commits or rolls it back and leaves none open either
    // way; savepoint_INT sets, releases or rolls back to the savepoint name.
    // Each false with lastError set.
    enum class SavepointStep { Set, Release, RollBack };
    virtual bool beginDatabase_INT(bool immediate, bool* outBusy) = 0;
    virtual bool endDatabase_INT(bool commit) = 0;
    virtual bool savepoint_INT(SavepointStep step, const KvbString& name) = 0;
    // True while an operation runs directly in a caller's level: the
    // innermost open level is the caller's, or the library's held open
    // across the caller's calls (a load), whose statements come from calls
    // of the caller too; not while one of the library's units runs.
    bool inCallerLevel_INT() const { return !levels.empty() && (!levels.back().library || levels.back().held); }
    // Whether a write now would land in a load's level that no level of the
    // caller's holds, and it is not the load's own work (RdaLoadWork): the
    // load's end or abandonment would undo it after it was reported done.
    // What a level of the caller's holds is the caller's.
    bool loadBarsWrites_INT() const;
    // The write gate. Everything that writes passes it just before it is
    // sent, whichever entry it came by: the caller's SQL and the statements
    // of createStatement (the three runners), the library's own statements,
    // DDL of table definitions and indexes, a bulk loader's rows, the chunks
    // of a big string and id draws in the open transaction. With the values
    // it binds, a write is refused while it would land in a load's level
    // (1777) and when a value of it is of the big-string reference form and
    // not a reference this object handed out (1723); what only reads runs.
    // writes() answers whether it writes (the prepared statement's word on
    // SQLite, the scanner's on a server, true for DDL, rows and chunks) and
    // is asked only when a refusal is possible. False with the reason and
    // its one record; nothing of it was sent. An operation of several
    // statements passes it before its first write and stops at a refusal,
    // so a refused operation leaves nothing behind; none keeps a check of
    // its own at its entry.
    template <class Writes>
    bool passWriteGate_INT(RdaParams values, Writes&& writes) {
        const bool barred = loadBarsWrites_INT();
        const bool foreign = holdsForeignReference(values);
        if ((!barred && !foreign) || !writes()) return true;
        refuseWrite_INT(foreign);
        return false;
    }
    // The gate for what always writes and binds no value of the caller's
    // (DDL, chunks, a draw).
    bool passWriteGate_INT() {
        return passWriteGate_INT({}, [] { return true; });
    }
    bool holdsForeignReference(RdaParams values) const;
    void refuseWrite_INT(bool foreignReference);
    // Around each public operation that sends statements (the caller's SQL,
    // prepared statements, DDL, name locks, loads, big strings, catalogue
    // reads, id draws): a road where a failed statement aborts the whole
    // transaction covers the operation by a savepoint while the caller's
    // level is the innermost (true), and rolls back to it when the
    // operation failed, so the operation is undone whole and the caller's
    // transaction goes on. Inside the library's units nothing is set: a
    // failed statement there fails the unit, which rolls back.
    // oneStatement: the operation is one statement of the text roads
    // (paramExec and the like), which may carry the next savepoint along.
    virtual bool setStatementSavepoint_INT(bool /*oneStatement*/) { return false; }
    virtual void endStatementSavepoint_INT(bool /*succeeded*/) {}
    // How the database reads a caller's SQL text.
    virtual RdaSqlDialect sqlDialect_INT() { return RdaSqlDialect::Sqlite; }
    // The database's own judgement of a caller's text, made without running
    // any of it (SQLite: prepared under an authorizer, the second statement
    // taken from the prepare's tail). Unjudged where the database cannot
    // judge (a server): the text is then read by rdaScanSql.
    virtual RdaTextJudgement judgeCallerText_INT(const KvbString& /*sql*/) { return {}; }
    // The database cuts a text value at a NUL byte (a server through ODBC):
    // such values are refused rather than stored shortened.
    virtual bool cutsTextAtNul_INT() { return false; }
    // A failed statement aborts the whole database transaction (a server),
    // so that nothing written in it can be committed after it.
    virtual bool failedStatementAbortsTransaction_INT() { return false; }

    // Start-up; once per object. False leaves the object to be deleted by its
    // factory without release().
    bool init(const KvbString& connectionOrPath, const KvbString& tablePrefix, bool create,
              RepositoryStatusCallback* callback);
    // Waits for the object lock; with the lock trace on, records the holder
    // for it. Every call of a shared backend, each cursor call included,
    // passes here: the untraced path stays inline and reads nothing else.
    void acquireLock(const char* sourceFile, int line, const char* tag, int number) {
        if (!lockingEnabled) return;
        if (lockTraceLogger->enabled(KVLOG_TRACE)) acquireTracedLock(sourceFile, line, tag, number);
        else kvLockGet(lockHandle.get(), 1, 1);
        if (reasonsThread != reposThreadKey()) takeThreadReasons();
    }
    void releaseLock() {
        if (!lockingEnabled) return;
        // Whoever waits for a turn looks again: the levels may have ended,
        // or the one before it in line had its turn.
        if (!turnQueue.empty()) levelTurn->changed.notify_all();
        releaseLockOnly();
    }
    // The release alone: what a thread waiting for its turn gives up inside
    // the condition variable's wait, which holds the variable's own mutex
    // then, so a notify there would wait for itself.
    void releaseLockOnly() {
        if (lockTraceLogger->enabled(KVLOG_TRACE)) kvAtomSet(&holderNumber, kvAtomGet(&holderNumber), -1);
        kvLockRelease(lockHandle.get());
    }
    // With thread locking on, the reasons (lastError, errorMessage and
    // whether it was recorded) are the holding thread's own: when another
    // thread takes the lock, the reasons in place are put aside for the
    // thread they belong to and the taker's own are taken in, so that no
    // thread reads another's failure as its own. A thread that takes the
    // lock again costs nothing. The reasons of a thread that ended go with
    // it, and threads are told apart by a key no other thread ever has
    // (reposThreadKey), so a thread that never failed reads no reason.
    void takeThreadReasons();
    struct ThreadReasons {
        KvbString lastError;
        KvbString errorMessage;
        KvbString recordedError;
    };
    ReposPerThread<ThreadReasons> threadReasons;
    std::uint64_t reasonsThread = 0;  // whose reasons the members hold
    ReposThreadLife reasonsLife;      // and whether that thread still runs
    KvbString initialErrorMessage;
    // The traced wait: the records of a possible deadlock, then the holder.
    void acquireTracedLock(const char* sourceFile, int line, const char* tag, int number);
    static int nextObjectNumber();
    Logger* getLogger() const { return logger; }
    // True when lock records are written (the lock trace logger at level 1).
    bool lockTraced() const { return lockingEnabled && lockTraceLogger != nullptr && lockTraceLogger->enabled(KVLOG_TRACE); }
    int getObjectNumber() const { return objectNumber; }
    KvbString getErrorMessageUnlocked() const { return errorMessage; }
    KvbString getLastErrorUnlocked() const { return lastError; }
    // "REPO%d"; call only for records that are written.
    KvbString logName() const;
    bool traceEnabled() const { return logger != nullptr && logger->enabled(KVLOG_TRACE); }

    // For code that already holds the lock. Cursors obtained here are ended
    // with RDA_BaseCursorImpl::disposeUnlocked.
    RDA_BaseCursorImpl* paramSelectUnlocked(const KvbString& sql, RdaParams parameters);
    bool paramExecUnlocked(const KvbString& sql, int* outRowCount, RdaParams parameters);
    bool paramSingletonUnlocked(const KvbString& sql, int* outValue, RdaParams parameters);
    bool getTablePrefixUnlocked(bool withoutSchema, KvbString* outPrefix, KvbString* outError);
    KvbString getColumnListUnlocked(const KvbString& tableKey, const char* alias);
    KvbString getRepositoryUUIDUnlocked();
    bool runSpecTableCommands(const KvbString& dbmsName, const KvbString& schema, const KvbString& table,
                              const KvbString& fieldList);
    bool runSpecIndexCommands(const KvbString& dbmsName, const KvbString& schema, const KvbString& table,
                              const KvbString& indexName, const KvbString& fieldList);

    // Sets lastError and logs it at level 5 (level 2 while failures are
    // expected). The record names the statement in hand (RdaStatementScope),
    // so that the one record of a failed statement says what was run as
    // well as the database's reason; lastError stays the reason alone.
    void fail(const char* sourceFile, int line, const KvbString& text);
    // While on, the caller expects its statements may fail (a probe of a
    // table a new database does not have yet): fail() logs at level 2, so a
    // run that succeeds leaves no error record.
    void setFailureExpected(bool on) { failureExpected = on; }
    // Sets lastError and logs it at level 2: an answer callers ask for and
    // expect (a table that is not there), not a failure of the backend.
    void noteAnswer(const char* sourceFile, int line, const KvbString& text);
    // A caller's SQL text to run: sql itself, or *cut when a closing ";" and
    // what follows it came off; null with lastError set and logged when the
    // text holds a second statement (1721), a NUL (1722), transaction
    // control (1730), a change of a session setting (1736) or what cannot be
    // read with certainty (1737). Nothing of a refused text runs.
    const KvbString* acceptSql(const KvbString& sql, KvbString* cut);
    // Refuses (lastError set) a text value the storage would not keep as
    // given: one with a NUL where the database cuts there, and, for values
    // to be stored (stored), one of the big-string reference form, which a
    // read would replace by another text, unless it is exactly a reference
    // writeBigString of this object handed out.
    bool acceptValue(const KvbDatavar* value, bool stored);
    // The same for a text held as it is; a null text passes.
    bool acceptText(const KvbString& text, bool stored);
    bool acceptValues(RdaParams values, bool stored);
    // Both for one call: the text to run, or null with lastError set.
    const KvbString* acceptCall(const KvbString& sql, KvbString* cut, RdaParams values, bool stored);
    RepositoryStatusCallback* status() { return statusCallback ? statusCallback : &defaultCallback; }

protected:
    RDA_BaseImpl();
    ~RDA_BaseImpl() override;

    RepositorySingleton* processGuard = nullptr;
    KvLockHandle lockHandle;
    KvbString errorMessage;
    bool lockingEnabled = false;
    bool failureExpected = false;
    const KvbString* statementInHand = nullptr;  // RdaStatementScope's
    KvbString tablePrefix;
    KvbString lastError;
    // The text of the last failure recorded at level 5: lastError has its
    // record while it is that failure (a restored reason keeps it; a new
    // text, an answer or an expected failure does not).
    KvbString recordedError;
    // Keeps lastError as recorded, for a failure recorded at level 5
    // without fail().
    void noteRecorded() { recordedError = lastError; }
    int maxTextLength = 255;
    // The open transaction levels, outermost first.
    struct Level {
        bool library = false;      // the library's own, not the caller's
        bool held = false;         // ... held open across the caller's calls
        bool abandoned = false;    // its owner went while a level inside it was open
        unsigned long long number = 0;
        std::size_t eventMark = 0; // heldEvents posted before this level began
        std::size_t referenceMark = 0; // levelReferences drawn before it began
    };
    std::vector<Level> levels;
    unsigned long long levelSerial = 0;  // the number of the level begun last
    // The thread that began the outermost open level (invariant 4), by
    // reposThreadKey: a thread id goes to a later thread once its thread
    // ended, which would then write into levels it never began.
    std::uint64_t levelsThread = 0;
    // Whether that thread still runs: once it ended, its levels are rolled
    // back by the next thread that comes for its turn (invariant 5).
    ReposThreadLife levelsLife;
    // Threads waiting for their turn, first come first served: a ticket each.
    std::deque<unsigned long long> turnQueue;
    unsigned long long turnTickets = 0;
    // What a waiter sleeps on; shared with the thread-end signals of the
    // threads that owned the levels, which may come after the object went.
    struct RdaLevelTurn final : ReposThreadEndListener {
        std::condition_variable_any changed;
        // Held from a waiter's last look at the owner's life until it
        // sleeps, and by the owner's end around its signal, so that an end
        // between the look and the sleep wakes the waiter all the same.
        std::mutex watch;
        void threadEnded() override {
            const std::lock_guard<std::mutex> held(watch);
            changed.notify_all();
        }
    };
    const std::shared_ptr<RdaLevelTurn> levelTurn = std::make_shared<RdaLevelTurn>();
    // Under the object lock, with locking on: when the thread that owns the
    // open levels has ended, rolls them all back, innermost first, the
    // database transaction with them, and drops what they held (events
    // posted in them, references drawn in them, loaders begun in them), so
    // that nothing the ended thread did in them stays. One level-5 record
    // says so (1746), or says why the rollback failed (1747), which leaves
    // no transaction open either. The calling thread's reasons are as they
    // were: its operation goes on as if the levels had never been begun.
    // Waiters are told that the levels are free.
    void rollBackLevelsOfEndedThread_INT();
    // What a backend keeps beside the levels and drops with levels rolled
    // back from under their owner: the loaders begun inside them.
    virtual void dropLevelLoads_INT() {}
    // Ends the innermost level (endLevel_INT without the abandoned ones).
    bool endInnermost_INT(bool commit);
    // Events posted inside the open transaction, and those its commit made
    // due, sent once the object lock is given back (an event manager may
    // call into the repository again).
    std::vector<std::function<void()>> heldEvents;
    std::vector<std::function<void()>> dueEvents;
    DefaultStatusCallback defaultCallback;
    RepositoryStatusCallback* statusCallback = nullptr;
    ReposDDLCallback* ddlCallback = nullptr;
    Logger* logger = nullptr;
    Logger* lockTraceLogger = nullptr;
    std::unique_ptr<RdaSpecDocument> specDocument;
    int objectNumber = -1;
    KvAtom holderNumber;
    // Read by waiting threads for the trace text only; relaxed atomics keep
    // those reads free of data races without ordering anything.
    std::atomic<const char*> holderTag{""};
    std::atomic<const char*> holderFile{""};
    std::atomic<int> holderLine{-1};
    // The ids of the references writeBigString handed to callers: a caller
    // stores those, and only those, in the reference form.
    std::unordered_set<int> issuedReferences;
    // The references drawn inside the open transaction, in order. A level
    // that rolls back retires those from its referenceMark: they leave
    // issuedReferences (a row may no longer hold them) and are never drawn
    // again, though a whole rollback takes a SQLite file's counter back.
    // Committed references need no such memory: their counter stays.
    std::vector<int> levelReferences;
    std::unordered_set<int> retiredReferences;
    void retireReferencesFrom(std::size_t mark);
    // Counter statements, blocks, ids ahead and the id epoch (rda_ids.cpp).
    RdaIdState ids;
    // After a nested rollback where ids are drawn inside the transaction:
    // the counters it lowered go back up to the transaction's high-water
    // marks, so the ids handed out in the rolled-back level are not handed
    // out again, in this transaction or after its commit.
    bool keepIdsAboveRollback();

private:
    // The ids module's own (rda_ids.cpp): every id of every backend, the
    // big strings' references included, is drawn through drawIds_INT, which
    // chooses the road (rda_ids.h); nothing else reaches the counters.
    bool drawIds_INT(const KvbString& key, int count, KvbDatavar* outFirst, KvbString* outError);
    // An open transaction is the caller's span: its outermost level is the
    // caller's, or a load's held across the caller's calls, whose draws
    // come from calls of the caller too; not a unit of the library's.
    bool idsInCallerSpan_INT() const;
    bool nextCallerId(const KvbString& key, KvbDatavar* outFirst, KvbString* outError);
    bool drawInTransaction(const KvbString& key, int count, KvbDatavar* outFirst, KvbString* outError);
    // A draw on the ids' second connection; a connection found lost is
    // opened again once and the draw tried again. One record per failure,
    // this backend's.
    bool drawOnIdConnection(RDA_BaseImpl* side, const KvbString& key, int count, KvbDatavar* outFirst,
                            KvbString* outError);
    bool checkNextIdKey(const KvbString& key, KvbString* outError);
    // One counter draw on this backend's connection, in whatever transaction
    // is open here; the ids come above floor (a high-water mark) as well as
    // above the counter.
    bool getNextIdsUnlocked(const KvbString& key, int count, KvbDatavar* outFirst, KvbString* outError,
                            long long floor = 0);
    // Adds the counter row (key, 0) unless another writer added it first:
    // the look-up and the insert run under the key's name lock, in a level
    // of their own (a savepoint inside an open transaction). False with
    // lastError.
    bool addNextIdKeyUnlocked(const KvbDatavar& key);

    friend class RdaLockScope;
    friend class RdaStatementScope;
};

inline RdaLockScope::RdaLockScope(RDA_BaseImpl* owner, const char* sourceFile, int line, const char* tag, int number)
    : owner_(owner) {
    owner_->acquireLock(sourceFile, line, tag, number);
}

inline RdaLockScope::RdaLockScope(RDA_BaseImpl* owner, const char* sourceFile, int line, const char* tag, int number,
                                  TakeTurn)
    : owner_(owner) {
    owner_->acquireLock(sourceFile, line, tag, number);
    refused_ = !owner_->awaitLevelTurn_INT(sourceFile, line, tag, number);
}

inline RdaLockScope::~RdaLockScope() { owner_->releaseLock(); }

// Builds the backend for a BackendKind and starts it. Kinds 1 and 2 create or
// open a SQLite file (tablePrefix ignored); kind 0 reaches a database through
// the connectivity layer with a connection string and the table prefix. Any
// other kind: null, outError left alone. A failed start-up writes the backend's general text to outError,
// followed by its last error (passwords masked), which says why.
ReposDataAccess* createReposDataAccess(int kind, const KvbString& connectionOrPath, const KvbString& tablePrefix,
                                       RepositoryStatusCallback* callback, KvbString* outError);
