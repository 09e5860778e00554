#pragma once

// The backend of a repository kept in a relational database reached through
// the connectivity layer (platform/dac): PostgreSQL through ODBC, or a SQLite
// file through the layer's native driver. Everything here runs under the
// backend's object lock (the frame in rda_impl.h). By file: rda_dac.cpp
// (start-up, close, traits, names), rda_dac_transactions.cpp (levels, the
// statement savepoint, name locks, the ids' connection), rda_dac_sql.cpp
// (binding, the statement cache, the SQL roads, script mode),
// rda_dac_bigstrings.cpp (where big strings' chunks go, and reading them),
// rda_dac_statements.cpp (statements and cursors)
// and rda_dac_tables.cpp (tables, indexes, bulk load).
//
// States of the backend:
//   created -> started (init_INT true: main connection open, big-string
//   connection open, the same object unless the driver asks for a second one)
//   -> optionally script mode (a ReposDDLCallback is set: every change goes to
//   the callback as complete SQL, reads that need results fail, transactions
//   are not touched) -> closed (close_INT: connections released, pending
//   script output written).
//
// Invariants:
//  1. separateConnection is set only when the driver asked for a second
//     connection for big strings and it opened; this object alone closes it.
//     idBackend (the ids' own connection) is set only on a server whose
//     writers run side by side, from the first id drawn inside a
//     transaction until close; one found lost is replaced at a draw.
//  2. A database transaction is open only while databaseTransactionOpen,
//     which only the outermost level's begin and end change (the frame's
//     levels; none at all in script mode).
//  3. In script mode nothing but catalogue reads reaches the database, and
//     keyMap holds the last id handed out per key since script mode began.

#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "dac/dac.h"
#include "access/rda_impl.h"
#include "access/rda_statement_cache.h"
#include "access/rda_statement_guard.h"

class RDA_DAC;

// Owners of the layer's objects, which are freed through their own calls.
struct DacStatementRelease {
    void operator()(DacStatement* s) const { s->release(); }
};
struct DacResultSetClose {
    void operator()(DacResultSet* r) const { r->close(); }
};
struct DacConnectionClose {
    void operator()(DacConnection* c) const { c->close(); }
};
struct DacTableDefinitionRelease {
    void operator()(DacTableDefinition* d) const { d->release(); }
};
struct DacDataSourceRelease {
    void operator()(DacDataSource* d) const { d->release(); }
};
struct DacBulkLoaderRelease {
    void operator()(DacBulkLoader* b) const { b->release(); }
};
using DacStatementPtr = std::unique_ptr<DacStatement, DacStatementRelease>;
using DacResultSetPtr = std::unique_ptr<DacResultSet, DacResultSetClose>;
using DacConnectionPtr = std::unique_ptr<DacConnection, DacConnectionClose>;
using DacTableDefinitionPtr = std::unique_ptr<DacTableDefinition, DacTableDefinitionRelease>;
using DacDataSourcePtr = std::unique_ptr<DacDataSource, DacDataSourceRelease>;
using DacBulkLoaderPtr = std::unique_ptr<DacBulkLoader, DacBulkLoaderRelease>;

// A prepared statement of the backend. Its text is always empty: the SQL is
// logged once, when it is prepared. The native statement comes from the
// owner's statement cache under key (the SQL text) and goes back there when
// this statement is released, unless a run of it failed; after a select the
// cursor holds it and gives it back once its rows are closed.
class RDA_DACStatement final : public RDA_BaseStatementImpl {
public:
    // fromCache: native was prepared for an earlier user.
    RDA_DACStatement(RDA_DAC* owner, DacStatementPtr native, const KvbString& sql, const KvbString& key,
                     bool fromCache);

    void setParameterInfo_INT(int index, int type, int maxLength) override;
    bool setParameter_INT(int index, const KvbDatavar& value) override;
    bool execute_INT() override;
    ReposDataAccessCursor* select_INT() override;
    KvbString getErrorMessage_INT() override;
    void release_INT() override;
    bool writes_INT() override;

private:
    struct Declaration {
        int type = KVB_UNTYPED;  // KVB_UNTYPED: none
        int maxLength = 0;
    };
    // What a user set on a parameter, replayed on a statement prepared again.
    struct Setting {
        Declaration now;
        bool bound = false;
        Declaration atBind;  // the value was converted under this one
        KvbDatavar value;    // as bound: a long text is its big-string reference
    };
    Setting& setting(int index);
    // A new native statement for key_ with every recorded setting, or null.
    DacStatementPtr prepareAgain();

    RDA_DAC* dac_;
    DacStatementPtr native_;
    KvbString key_;
    // A statement from the cache was prepared before whatever schema change
    // came since: until one of its runs succeeds its settings are recorded,
    // so a select the driver refuses for a stale plan is tried once more on
    // a statement prepared now.
    bool fromCache_;
    bool proven_ = false;
    // A statement whose run failed is not handed to anyone else.
    bool reusable_ = true;
    std::vector<Setting> settings_;
};

// A cursor over a result set; it owns the result set and the statement that
// made it (either may be absent) and frees both at the end of the rows.
class RDA_DACCursor final : public RDA_BaseCursorImpl {
public:
    // A non-empty keepAs: the statement goes back to the owner's statement
    // cache under that SQL text once its rows are read or the cursor is released.
    RDA_DACCursor(RDA_DAC* owner, DacResultSetPtr result, DacStatementPtr statement, const KvbString& sql,
                  const KvbString& keepAs = KvbString());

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
    // Appends value to out.
    static void store(RdaRowStore& out, const KvbDatavar& value);
    // A stored value as the caller sees it: a big-string reference gives way
    // to its text; false, the value left as it was, when the text cannot be
    // read whole.
    bool resolve(KvbDatavar& value);
    // Closes the result set and gives the statement back or frees it.
    void finish();
    // A value of the live row could not be read or held (the result set's
    // reason, under message 1797 when memory was wanting): FETCH_ERROR with
    // the reason in the owner's last error and its record, and no row in
    // hand.
    int failValue();

    bool reusable_;
    KvbString keepAs_;

    RDA_DAC* dac_;
    // Parent first: the result set goes before its statement.
    DacStatementPtr statement_;
    DacResultSetPtr result_;
    // The live row in hand, read once at its fetch.
    std::vector<KvbDatavar> row_;
};

class RDA_DAC final : public RDA_BaseImpl {
public:
    RDA_DAC() = default;
    ~RDA_DAC() override;

    bool init_INT(const KvbString& connection, const KvbString& tablePrefix, bool create) override;
    void close_INT() override;
    KvbString getTableName_INT(const char* name, bool quoted, int suffix) override;
    KvbString getSchemaName_INT() override;
    // The schema as SQL text and catalogue calls name it: on a server the
    // one resolved at start-up, through dacQuoteName; elsewhere the prefix's,
    // else "main" on SQLite; null where none applies. In script mode the
    // prefix's as it is spelled, or null.
    KvbString tableSchema();
    KvbString repositorySchema_INT() override;
    KvbString getIndexName_INT(int number, const KvbString& base) override;
    bool beginLevel_INT(bool immediate, LevelOwner owner, bool* outBusy, unsigned long long* outLevel) override;
    bool endLevel_INT(bool commit) override;
    bool beginDatabase_INT(bool immediate, bool* outBusy) override;
    bool endDatabase_INT(bool commit) override;
    bool savepoint_INT(SavepointStep step, const KvbString& name) override;
    void dropLevelLoads_INT() override;
    bool setStatementSavepoint_INT(bool oneStatement) override;
    void endStatementSavepoint_INT(bool succeeded) override;
    bool lockNames_INT(const KvbString& tableKey, const std::vector<KvbString>& names) override;
    bool drawsIdsAhead_INT() override;
    // The second connection of the ids (rda_ids.h), opened at the first draw
    // inside a transaction.
    bool idConnection_INT(RDA_BaseImpl** out, bool reopen) override;
    RDA_BaseCursorImpl* paramSelect_INT(const KvbString& sql, RdaParams parameters) override;
    RDA_BaseCursorImpl* paramSelectWTypes_INT(const KvbString& sql, const KvbString& typeLetters,
                                                 RdaParams parameters) override;
    bool paramExec_INT(const KvbString& sql, int* outRowCount, RdaParams parameters) override;
    bool paramExecWTypes_INT(const KvbString& sql, int* outRowCount, const KvbString& typeLetters,
                             RdaParams parameters) override;
    bool paramSingleton_INT(const KvbString& sql, int* outValue, RdaParams parameters) override;
    bool paramSingletonWTypes_INT(const KvbString& sql, int* outValue, const KvbString& typeLetters,
                                  RdaParams parameters) override;
    ReposDataAccessStatement* createStatement_INT(const KvbString& sql) override;
    bool isDAC_INT() override { return true; }
    bool createTables_INT(const TableCreateOptions& options) override;
    bool updateTables_INT(const TableCreateOptions& options) override;
    bool dropTable_INT(const KvbString& table) override;
    void setDDLCallback_INT(ReposDDLCallback* callback) override;
    bool createHSMIndexes_INT(int historicalMetricId, int groupFieldCount) override;
    bool createHCMIndexes_INT(int historicalMetricId, int groupFieldCount) override;
    bool dropHSMIndexes_INT(const KvbString& table, int historicalMetricId) override;
    bool dropHCMIndexes_INT(const KvbString& table, int historicalMetricId) override;
    bool dropFrequencyIndexes_INT(const KvbString& table, int fieldId) override;
    bool createFrequencyIndexes_INT(int fieldId) override;
    int getTableColumns_INT(const KvbString& table, std::vector<ColumnInfo>* out) override;
    bool createTable_INT(const KvbString& table, const std::vector<ColumnInfo>& columns) override;
    bool readBigString_INT(const KvbString& stored, KvbString* outText, KvbString* outError) override;
    std::unique_ptr<RdaBigStringChunks> bigStringChunks_INT() override;
    // The script callback while script mode is on, else null.
    ReposDDLCallback* scriptCallback() const { return ddlCallback; }
    KvbString getQuoteChar_INT() override;
    ReposDataAccessCursor* getTableIndexes_INT(const KvbString& table) override;
    bool dropTableIndexes_INT(const KvbString& table) override;
    bool createIndex_INT(const KvbString& table, const KvbString& column, const KvbString& indexName) override;
    bool needsJoinParentheses_INT() override;
    bool checkDbmsSupported_INT() override;
    bool isBulkLoadAvailable_INT() override;
    bool beginBulkLoad_INT(const void* load, int batchRows, const KvbString& table,
                           const std::vector<ColumnInfo>* columns) override;
    bool addBulkLoadRow_INT(const void* load, RdaParams values) override;
    bool endBulkLoad_INT(const void* load, bool commit) override;
    bool supportsIdReseed_INT() override { return idReseed; }
    // The main connection with one more reference, which the caller closes.
    // The caller uses it without this backend's object lock: it must not run
    // it from another thread while the backend is in use.
    void* getNativeConnection_INT() override;
    int openFileDescriptor_INT() override { return connection ? connection->fileDescriptor() : -1; }
    bool holdFileAlone_INT() override;

    // In script mode the ids come from keyMap: the first id of a key is 1.
    Scripted scriptedNextIds(const KvbString& key, int count, KvbDatavar* outFirst) override;
    RdaSqlDialect sqlDialect_INT() override { return nativeSqlite ? RdaSqlDialect::Sqlite : RdaSqlDialect::Server; }
    bool cutsTextAtNul_INT() override { return !nativeSqlite; }
    bool failedStatementAbortsTransaction_INT() override;
    RdaTextJudgement judgeCallerText_INT(const KvbString& sql) override;
    // Script mode: an id the script uses without drawing it (a fixed id of
    // the initial data) raises the key's entry to at least value, so the
    // UCURID rows written at close stay at or above it and no key is written
    // twice. False outside script mode. Takes the object lock.
    bool raiseScriptedKey(const KvbString& key, int value);

    // Binds one parameter (from 0) of a native statement.
    // *outBound (may be null) receives the value as bound.
    bool setParameter_INT(DacStatement* statement, const KvbDatavar* value, int position, bool allowBigString,
                          bool declareInfo, const KvbString& typeLetters, const KvbString& sqlForLog,
                          KvbDatavar* outBound = nullptr);

    // The driver's longest text column, 255 when unknown or (but for DBMS
    // type 16) when 256 or more.
    void readMaxTextLength();
    // The KEYVAL row MAX_TEXT_LEN replaces the driver's value when above 0.
    bool loadMaxTextLengthSetting();
    // Rewrites the KEYVAL row with the length in use (to the script in script mode).
    bool storeMaxTextLength();

    // The empty text the SQL roads reset lastError to and pass for "no type
    // letters": one shared copy, as those roads run for every statement.
    static const KvbString& emptyText();

    // The SQL text of a statement with its values written in place of the
    // markers, as script mode sends it; false (1288) when the markers run out.
    bool substituteParameters(const KvbString& sql, RdaParams parameters, KvbString* out);

    // Tables, indexes and bulk load (rda_dac_tables.cpp).
    // Position of the first column named column, ignoring letter case; -1
    // when there is none.
    static int findDefinitionColumn(DacTableDefinition* definition, const KvbString& column);
    // Sets the indexed flag of the column at position when it is named column
    // (letter case ignored); false with lastError set otherwise.
    bool markIndexColumn(DacTableDefinition* definition, int position, const KvbString& column);

    // The statement cache of the SQL roads (rda_statement_cache.h): preparing
    // costs a round trip to a server, so the statements of recurring SQL
    // (next ids, inserts) are kept. A statement in use is taken out of the
    // cache, so no two users share one; one taken from it has forgotten its
    // last user's declarations and values.
    // Statements of createStatement share the cache, by the same SQL text.
    // *cached (may be null) tells whether the statement came from the cache.
    DacStatementPtr takeStatement(const KvbString& sql, bool* cached = nullptr);
    void keepStatement(const KvbString& sql, DacStatementPtr statement);

    DacConnection* nativeConnection() const { return connection.get(); }
    // The connection of the BIGSTR chunks: the second one when the driver
    // asked for it, else the main one.
    DacConnection* bigStringConnection() const {
        return separateConnection ? separateConnection.get() : connection.get();
    }
    const std::map<KvbString, int>& scriptKeyMap() const { return keyMap; }

private:
    enum class Road { Select, SelectWTypes, Exec, ExecWTypes, Singleton, SingletonWTypes };
    RDA_BaseCursorImpl* runSelect(Road road, const KvbString& sql, const KvbString& typeLetters,
                                  RdaParams parameters);
    bool runExec(Road road, const KvbString& sql, int* outRowCount, const KvbString& typeLetters,
                 RdaParams parameters);
    bool runSingleton(Road road, const KvbString& sql, int* outValue, const KvbString& typeLetters,
                      RdaParams parameters);
    // A prepared statement with every parameter bound, or null (lastError set).
    // fresh skips the statement cache; *cached as for takeStatement.
    DacStatementPtr prepareBound(const KvbString& sql, RdaParams parameters, bool allowBigString,
                                 const KvbString& typeLetters, bool fresh = false, bool* cached = nullptr);
    // The rows of a select road over *statement (bound, then queried), or null
    // (lastError set). A kept statement whose plan the driver reports stale
    // (failedOnStalePlan) is prepared again and run once more; after any
    // other failure the first reason stands.
    DacResultSetPtr queryBound(const KvbString& sql, RdaParams parameters, const KvbString& typeLetters,
                               DacStatementPtr* statement);
    // True the first time a query text without parameters comes (it is then
    // noted); false once noted or kept, and for a text holding a ";".
    bool firstSightOfQuery(const KvbString& sql);
    // Whether the text sql may change the database when it runs: SQLite's
    // word on the statement prepared (and kept for the run that follows),
    // the scanner's on a server (rdaServerTextWrites).
    bool textWrites(const KvbString& sql);
    // The write gate (passWriteGate_INT) for sql about to run with
    // parameters, before anything of it is sent or bound.
    bool passGate(const KvbString& sql, RdaParams parameters) {
        return passWriteGate_INT(parameters, [&] { return textWrites(sql); });
    }
    void closeConnections();
    // Writes the key map as UCURID inserts to callback and empties it.
    void flushKeyMap(ReposDDLCallback* callback);
    // The table, index and bulk-load work of rda_dac_tables.cpp.
    friend class RdaDacTables;
    // Sets lastError to 1161 and logs the refused name.
    bool rejectName(const KvbString& name);

    DacConnectionPtr connection;
    DacConnectionPtr separateConnection;
    // The backend of the ids' second connection: a backend of its own over
    // the same connection string and prefix, so that its session is set up
    // as this one's (the driver's settings, the lock time-out) and its draws
    // go through the same statements. Used under this object's lock only,
    // through its unlocked operations; closed with this one.
    struct BackendRelease {
        void operator()(RDA_BaseImpl* backend) const { backend->release(); }
    };
    std::unique_ptr<RDA_BaseImpl, BackendRelease> idBackend;
    // The lock_timeout (ms) idBackend's session has, as this object set it.
    long long idLockTimeoutMs = 0;
    KvbString connectionText;
    // After the connections: kept statements are released before they close.
    RdaStatementCache<DacStatementPtr> statementCache{kRdaStatementCacheSize};
    std::unordered_set<std::string> queriesSeenOnce;
    // Kept from start-up so names can be formed after close.
    KvbString quote{""};
    // What name locks are keyed by: the schema and table prefix as the
    // server resolves them (lockSpaceOf), so that two spellings of one
    // prefix take one lock. Set at start-up on PostgreSQL.
    KvbString lockSpace{""};
    // The name (exactly as the server stores it, never quoted) of the schema
    // that holds the repository's tables on a server: the prefix's schema
    // part as the server folds it, else the current schema at start-up.
    // Every statement, catalogue call, listing and name lock names this
    // one, so no search path, temporary table or schema of the caller's can
    // take the tables. Empty elsewhere.
    KvbString schemaName{""};
    friend RDA_DAC* createDacDataAccess(const KvbString&, const KvbString&, RepositoryStatusCallback*, KvbString*,
                                        const KvbString&);
    // One open bulk load.
    struct BulkLoad {
        DacBulkLoaderPtr loader;
        // The table it writes (schema-qualified as its SQL names it) and the
        // rows it has taken, for the statistics after it.
        KvbString target{""};
        long long rows = 0;
        // The level it began in (0: none): its rows go into that level
        // alone, so they are written only while it is the innermost.
        unsigned long long level = 0;
    };
    // The open bulk loads by their key: null for the public bulk calls, a
    // load's own for each of the library's loads, so that loads open at once
    // on this connection never share a loader (one load's begin would drop
    // another's pending rows, one load's end would close another's loader).
    std::map<const void*, BulkLoad> bulkLoads;
    bool idReseed = false;
    std::map<KvbString, int> keyMap;
    bool databaseTransactionOpen = false;
    // The connection is the layer's native SQLite driver (DBMS name "SQLite").
    bool nativeSqlite = false;

    // The savepoint that covers the caller's operations on PostgreSQL
    // (setStatementSavepoint_INT; rda_statement_guard.h).
    RdaStatementGuard statementGuard;
    // The text and values a statement is sent with: the one statement of a
    // guarded one-statement call carries the renewal of the savepoint (its
    // values then re-bound as texts, kept in sent).
    struct SentValues {
        std::vector<KvbDatavar> texts;
        std::vector<const KvbDatavar*> values;
        bool carried = false;
        RdaParams valuesOr(RdaParams given) const { return carried ? RdaParams(values) : given; }
    };
    KvbString guardedText(const KvbString& sql, RdaParams parameters, SentValues* sent);
};

// Builds and starts a backend over the connection string; null with the
// backend's general text in outError when start-up fails. A schemaName
// (a server's, as it stores it) is taken as the repository's instead of
// being resolved again: a second connection of one repository names the
// tables the first one does, whatever its search path.
RDA_DAC* createDacDataAccess(const KvbString& connection, const KvbString& tablePrefix,
                             RepositoryStatusCallback* callback, KvbString* outError,
                             const KvbString& schemaName = KvbString(""));

// The text with the values of PWD= and PASSWORD= keys (any letter case)
// replaced by "****", for every record that may show a connection string.
KvbString rdaMaskCredentials(const KvbString& text);
