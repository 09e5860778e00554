#pragma once

#include <cstdarg>
#include <vector>

#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/column_info.h"
#include "reposadmin/repos_data_access_cursor.h"
#include "reposadmin/repos_data_access_statement.h"
#include "reposadmin/repos_ddl_callback.h"
#include "reposadmin/table_create_options.h"

// One open repository database: a SQLite file or a database reached through
// the connectivity layer. Everything that touches a repository goes through
// this object and the statements and cursors it hands out.
//
// Ownership: the caller owns the object and every statement and cursor it
// receives, releases those first and ends the object with release(), never
// with delete. Strings and values pass by value; ColumnInfo lists and
// TableCreateOptions::columns stay the caller's.
//
// Threads: when the configuration enables locking ("BASE/QUELDARO"), every
// operation of the object, its statements and its cursors holds the object's
// lock for its whole run, so one object may be shared between threads. The
// transaction levels are one stack, and they belong to the thread that began
// the outermost open one until it ends: meanwhile a begin, an end, a fetch
// or any operation that sends statements from another thread waits its
// turn (threads waiting are served in the order they came), at most the
// busy time-out, and then fails with 1741, holding the busy words, and does
// nothing (a begin sets *outBusy). The thread that owns the levels never
// waits for its turn. When that thread has ended with a level open, the
// next call of another thread rolls the level back (one level-5 record,
// 1746) and goes on at once. So no thread's work runs in another thread's level,
// and no thread's rollback or failure undoes what another was told is done.
// inTransaction answers for the calling thread's own levels. With locking
// off the object, its statements and its cursors are used by one thread at
// a time (nothing checks it; two threads at once may corrupt the
// transaction). Use a transaction, not the lock, to make several
// operations one unit.
//
// Failures: operations answer false, null, 0 or an empty string and never
// throw. getLastError has the detail (also logged at level 5 through
// "KV.Repos.ReposAdmin.RDA", followed by the statement that failed); that is
// the failure's one level-5 record, also when a library object ran the
// statement. getErrorMessage stays the general text.
//
// Parameters: the variadic operations take a count n and then n pointers to
// KvbDatavar (const KvbDatavar*), bound to the "?" markers in order. A null
// pointer fails the operation. The typed forms also take type letters for
// null values (I int, D date, S string, R real, B bool); the SQLite backend
// ignores them. Values are always bound, never formatted into the SQL.
//
// The order of the operations is fixed.
class ReposDataAccess {
public:
    virtual ~ReposDataAccess() = default;

    // The general error text, set at start-up and never changed.
    virtual KvbString getErrorMessage() = 0;
    // The detail of the last failure.
    virtual KvbString getLastError() = 0;
    // Closes the backend and deletes the object.
    virtual void release() = 0;
    // The physical name of the table whose key is name: prefix, name, then
    // suffix in decimal unless it is -1; quoted asks for identifier quotes.
    virtual KvbString getTableName(const char* name, bool quoted, int suffix) = 0;
    // The table prefix (empty for SQLite); withoutSchema gives the part after
    // the first ".". Always true; outError is not written.
    virtual bool getTablePrefix(bool withoutSchema, KvbString* outPrefix, KvbString* outError) = 0;
    virtual KvbString getSchemaName() = 0;
    virtual KvbString getIndexName(int number, const KvbString& table) = 0;
    // The columns of a dictionary table joined by ", " ("*" for an unknown key).
    virtual KvbString getColumnList(const KvbString& tableKey, const char* alias) = 0;
    // Opens a transaction level. Only the outermost starts a database
    // transaction; a nested level is a savepoint of it. immediate is for a
    // level that will write: on SQLite (directly or through the connectivity
    // layer) the outermost takes the file's write lock as it begins, waiting
    // while another writer holds it. On PostgreSQL no lock is taken at the
    // begin: writers of one repository run side by side, and the library's
    // own operations lock only what must run one at a time (a name or key
    // checked before its insert), at the check, at any depth, until the
    // outermost transaction ends; read-only work locks nothing, and ids are
    // drawn outside the caller's transaction (see getNextIds). A lock held
    // by another writer is waited for at most 5 seconds on every road, in
    // all over the waits of one call (docs/concurrency.md); the waiting call
    // then fails with "database is locked (another connection kept it busy
    // for N ms)", changing nothing, and may be retried; a begin sets
    // *outBusy (when not null). A refused begin, busy or not, opens no level.
    // A level begun without immediate that reads and then writes may be
    // refused on a busy file (SQLite cannot turn a reading transaction into a
    // writing one). While the caller's own level is the innermost, every
    // operation of this object that fails (the caller's SQL, a prepared
    // statement, a table, index or name lock, a bulk load's row or end, a
    // big string, a catalogue read) is undone whole on every road, and the
    // level goes on; so is a statement of the caller's while a load of the
    // library holds its level open across calls (a shared frequency load).
    // While such a load's level is the outermost open level, the begin is
    // refused (1744, its text saying that a transaction cannot begin while
    // a load holds the level) and opens nothing: a level inside the load's
    // would be committed or undone with the load. Begin the level before
    // the load.
    virtual bool beginTransaction(bool immediate, bool* outBusy) = 0;
    // Closes the innermost level, which must be the caller's: a level the
    // library holds open across calls (an unfinished load or batch) is ended
    // by its own end call, and this one then fails (1732) and changes
    // nothing. The outermost commits (true) or rolls back (false); a commit
    // that the database refuses leaves nothing of the transaction and
    // fails. A nested level keeps its work for the level around it (true) or
    // undoes exactly its own work (false), and the level around it goes on.
    // An end without an open level changes nothing and fails. Levels end
    // only as the innermost, each by who opened it: a load of the library
    // begun outside the caller's level ends only after it (1742).
    virtual bool endTransaction(bool commit) = 0;
    virtual bool inTransaction() = 0;
    // Reserves count consecutive ids (below 1 means one) for key; outFirst
    // receives the first. Safe against other writers of the same database.
    // Inside a transaction the caller began, single ids are drawn from the
    // counter in blocks (1, 2, 4, ... up to 64 a key); what a block has left
    // when the transaction ends, or when a level inside it rolls back, is
    // never handed out (a gap in the numbers). Single ids of one key drawn
    // in one transaction ascend, also across a rollback of a level inside it.
    // What a rollback does to ids already handed out depends on the road:
    //  - PostgreSQL: ids drawn while a transaction the caller began is open
    //    (by the caller or by a library call inside it) are drawn on a
    //    second connection of this object (opened at the first such draw,
    //    closed with the object) and committed there at once. An id handed
    //    out is never handed out again, whatever rolls back, and no level of
    //    the caller's holds a counter: other writers drawing the same key
    //    never wait for it. The same holds while a load of the library
    //    holds its level open across the caller's calls (a shared
    //    frequency load): the caller's calls then draw as in a level of
    //    their own. A second connection the server ended is opened again
    //    at the next draw, once, and the draw made there; the caller's
    //    transaction is not touched. Outside a transaction a draw is
    //    committed as it is made.
    //  - SQLite (directly or through the connectivity layer), where the
    //    caller's transaction holds the file: ids are drawn inside that
    //    transaction. After a rollback of a level inside it, the ids the
    //    level drew are not handed out again, neither later in the
    //    transaction nor after its commit. A rollback of the whole
    //    transaction stores nothing of it, its draws included: the next
    //    transaction may be handed the same ids again. So while a load of
    //    the library holds the outermost level with no level of the
    //    caller's open, a draw is refused (1777) and hands out nothing.
    // A draw waits for another writer's draw of the same key at most the
    // busy time-out, and draws of several keys never wait on each other in
    // a circle. A key is 1 to 32 characters without a NUL; any other is
    // refused (1745, naming the key and the limit) and nothing is written.
    virtual bool getNextIds(const KvbString& key, int count, KvbDatavar* outFirst, KvbString* outError) = 0;
    virtual bool getNextId(const KvbString& key, KvbDatavar* outId) = 0;
    // The SQL of the calls below and of createStatement holds one statement
    // (a second one: 1721), which must not control the transaction: a text
    // that begins with BEGIN, START TRANSACTION, COMMIT, END, ROLLBACK,
    // ABORT, SAVEPOINT, RELEASE or PREPARE TRANSACTION (any letter case,
    // after blanks, comments and a byte-order mark) is refused (1730);
    // levels are beginTransaction's. Nor may it change a setting the library
    // relies on: SET, RESET, DISCARD and DEALLOCATE, and on SQLite ATTACH,
    // DETACH and a PRAGMA that sets a value, are refused (1736). What a text is, the
    // database decides where it can: SQLite prepares it (without running
    // it) under an authorizer. On PostgreSQL the text is read as the
    // server's lexer reads it, and a text that cannot be read with certainty
    // (a quote or comment without its end, a literal whose end depends on
    // standard_conforming_strings) is refused (1737); one reading of its
    // tokens stands under every judgement of it, a routine body it holds
    // included (a SET or set_config there: 1736). The text given is all
    // that is read: SQL the server builds or runs from a text at run time
    // (EXECUTE of a built text, query_to_xml and its like, the body of a
    // function made earlier) is not seen, and a caller that makes or calls
    // such things changes the session at its own risk. A refused text runs
    // nothing and leaves the caller's level as it was.
    // Whether a text writes, the database says where it can (SQLite: the
    // prepared statement is read-only or not); on PostgreSQL its words do
    // (one that begins with SELECT, VALUES, TABLE, SHOW or WITH and holds no
    // INSERT, UPDATE, DELETE, MERGE or INTO reads, as does EXPLAIN without
    // ANALYZE; any other writes). A writing text of any of these calls is
    // refused, running nothing, while a load of the library holds the
    // outermost level with no level of the caller's open (1777: its work
    // would go with the load), and when a value it binds has the form of a
    // big-string reference that writeBigString of this object did not hand
    // out (1723). A reading text runs in both cases, a SELECT of a function
    // that writes included: on PostgreSQL its writes go with the load's
    // level. Every other statement this object runs (DDL, bulk-load rows,
    // big-string chunks) passes the same gate.
    // A cursor over the rows of a query with n parameters; null on failure.
    // On every road the statement runs at the call: a change with RETURNING
    // is done even when its cursor is released unread, one that matches no
    // row gives a cursor without rows, and a failure (a busy file included)
    // fails the call. Values bind alike on every road: a date as its day
    // number, a flag as 0 or 1.
    virtual ReposDataAccessCursor* paramSelect(const KvbString& sql, int n, ...) = 0;
    virtual ReposDataAccessCursor* paramSelectWTypes(const KvbString& sql, const KvbString& typeLetters, int n,
                                                     ...) = 0;
    virtual ReposDataAccessCursor* paramSelectV(const KvbString& sql, int n, va_list parameters) = 0;
    // Runs a statement; outRowCount (when not null) receives the rows it touched.
    virtual bool paramExec(const KvbString& sql, int* outRowCount, int n, ...) = 0;
    virtual bool paramExecWTypes(const KvbString& sql, int* outRowCount, const KvbString& typeLetters, int n,
                                 ...) = 0;
    // The first column of the first row as an int; no row is a failure and
    // leaves outValue alone.
    virtual bool paramSingleton(const KvbString& sql, int* outValue, int n, ...) = 0;
    virtual bool paramSingletonWTypes(const KvbString& sql, int* outValue, const KvbString& typeLetters, int n,
                                      ...) = 0;
    virtual ReposDataAccessStatement* createStatement(const KvbString& sql) = 0;
    virtual bool isDAC() = 0;
    // Drops and/or creates every table of the chosen dictionary or array
    // with its keys and indexes. It stops at the first statement that
    // fails; the tables made before it stay, and so do those made before a
    // cancel, except on PostgreSQL, where the failure aborted the
    // transaction and the call's level is rolled back, leaving none of them.
    virtual bool createTables(TableCreateOptions options) = 0;
    // Creates missing tables, adds missing columns and their indexes.
    virtual bool updateTables(TableCreateOptions options) = 0;
    virtual bool dropTable(const KvbString& table) = 0;
    // Script mode sink (connectivity backend); null ends script mode.
    virtual void setDDLCallback(ReposDDLCallback* callback) = 0;
    virtual bool createHSMIndexes(int historicalMetricId, int groupFieldCount) = 0;
    virtual bool createHCMIndexes(int historicalMetricId, int groupFieldCount) = 0;
    virtual bool createFrequencyIndexes(int fieldId) = 0;
    virtual bool dropHSMIndexes(const KvbString& table, int historicalMetricId) = 0;
    virtual bool dropHCMIndexes(const KvbString& table, int historicalMetricId) = 0;
    virtual bool dropFrequencyIndexes(const KvbString& table, int fieldId) = 0;
    // Appends the table's columns to out; returns the list's size, 0 when the
    // table is missing or on failure.
    virtual int getTableColumns(const KvbString& table, std::vector<ColumnInfo>* out) = 0;
    // A table with exactly these columns (no keys).
    virtual bool createTable(const KvbString& table, const std::vector<ColumnInfo>& columns) = 0;
    // The longest string stored inline.
    virtual int getMaxTextLength() = 0;
    // The text of a big string reference.
    virtual bool readBigString(const KvbString& stored, KvbString* outText, KvbString* outError) = 0;
    // Stores a text longer than the maximum text length as a big string and
    // gives its reference; a shorter text comes back unchanged. The
    // reference's id is drawn as getNextIds draws ids: inside a transaction
    // on PostgreSQL no level holds its counter, and a reference written in
    // a level that rolled back is never handed out again.
    virtual bool writeBigString(const KvbString& text, KvbString* outReference, KvbString* outError) = 0;
    virtual KvbString getQuoteChar() = 0;
    // A cursor with the columns "name" and "field", one row per indexed column.
    virtual ReposDataAccessCursor* getTableIndexes(const KvbString& table) = 0;
    virtual bool dropTableIndexes(const KvbString& table) = 0;
    // One single-column index; a null indexName lets the backend name it.
    virtual bool createIndex(const KvbString& table, const KvbString& column, const KvbString& indexName) = 0;
    virtual bool needsJoinParentheses() = 0;
    virtual bool checkDbmsSupported() = 0;
    // The UUID of the INFO row "KVREPOSITORY"; empty when there is none.
    virtual KvbString getRepositoryUUID() = 0;
    // Bulk load, where isBulkLoadAvailable says so: rows are written batchRows
    // at a time as one multi-row INSERT, inside the caller's transaction when
    // one is open. table is the unqualified physical name (a schema prefix is
    // added by the backend); it and the column names must be plain
    // identifiers. A row the database refuses closes the loader. These calls
    // have one loader per connection; the library's own loads (a profile
    // object's) keep loaders of their own, which these never touch.
    virtual bool isBulkLoadAvailable() = 0;
    virtual bool beginBulkLoad(int batchRows, const KvbString& table, const std::vector<ColumnInfo>* columns) = 0;
    // One row of n values (const KvbDatavar*).
    virtual bool addBulkLoadRow(int n, ...) = 0;
    // Closes the loader. commit true writes the rows still pending; false
    // drops them, while the batches already written stay (only a rollback of
    // the caller's transaction takes them back). On PostgreSQL a committed
    // load of 256 rows or more that adds at least half the rows the table
    // held is followed by ANALYZE of the table (in the same transaction), so
    // that queries over the new rows are planned for their number.
    virtual bool endBulkLoad(bool commit) = 0;
    virtual bool supportsIdReseed() = 0;
    // The connectivity backend's connection (its reference count raised);
    // null for SQLite.
    virtual void* getNativeConnection() = 0;
};
