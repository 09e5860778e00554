#pragma once

// The connectivity layer: relational databases through real drivers.
//
// Two drivers sit behind these interfaces, chosen by the connection string:
//   - ODBC through unixODBC: "DSN=name;UID=...;PWD=..." or "DRIVER=...;..."
//     (optionally with KVXTYPE=ODBC; every KVX* key is removed before the
//     string reaches the driver manager). PostgreSQL through psqlODBC is the
//     server this layer is tested against; other ODBC drivers get generic traits.
//   - SQLite files through libsqlite3 directly:
//     "KVXTYPE=SQLITE;FILE=path;CREATE=TRUE|FALSE".
// Keys ignore letter case; a value in braces ({...}) may hold ";".
//
// Ownership: every object is freed through its own release (or close for
// connections and result sets), never with delete. A connection is reference
// counted (addReference / close). Statements and result sets keep what they
// need of their connection alive, so they may be released after it.
//
// Errors: no operation throws. Failures are reported by the result (false,
// null, or a fetch code) and the object's getErrorMessage text, which carries
// the SQLSTATE and the driver's message (ODBC) or SQLite's message and code.
//
// Threads: a connection and everything made from it (statements, result sets,
// definitions, loaders) must not be used by two threads at once; distinct
// connections may be used from distinct threads. The connection cache
// (dac_conncache.h) is thread-safe.

#include <cstddef>
#include <functional>
#include <string>

#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"

// DBMS type codes (DacConnection::getDbmsType). The library branches on these
// numbers; only 0 and 12 come from the drivers here, the others from test doubles.
enum : int {
    DAC_DBMS_GENERIC = 0,
    DAC_DBMS_POSTGRESQL = 12,
};

// Connection modes (DacConnection::getConnectionMode).
enum : int {
    DAC_MODE_BULK_LOAD = 2,   // bulk loader available
    DAC_MODE_ID_RESEED = 3,   // ids may be re-seeded
};

// Driver information numbers (DacConnection::getInfo).
enum : int {
    DAC_INFO_DBMS_NAME = 2,            // text
    DAC_INFO_MAX_IDENTIFIER = 5,       // int: longest table name
    DAC_INFO_MAX_TEXT = 6,             // int: longest VARCHAR
    DAC_INFO_SEPARATE_CONNECTION = 12, // int: 1 when big strings need a second connection
};

// DacResultSet::fetch results.
enum : int {
    DAC_FETCH_ROW = 0,
    DAC_FETCH_END = 1,
    DAC_FETCH_ERROR = 2,
};

class DacConnection;
class DacStatement;
class DacResultSet;
class DacTableDefinition;
class DacBulkLoader;

// Rows of a query. Positioned before the first row; fetch moves to the next.
class DacResultSet {
public:
    // 0 a row is current, 1 no more rows, any other value an error.
    virtual int fetch() = 0;
    virtual int getColumnCount() = 0;
    // Column names as the driver reports them; upper case on PostgreSQL.
    virtual KvbString getColumnName(int column) = 0;
    // The value of a column of the current row (columns from 0). Integer
    // columns give int (2), float/double/numeric real (3), character string (4),
    // bit/boolean bool (1), date/time date (5); SQL NULL a null value. Texts are
    // read whole, byte-exact. An out-of-range column or no current row gives an
    // untyped null and an error text.
    virtual KvbDatavar getValue(int column) = 0;
    virtual KvbString getErrorMessage() = 0;
    // Whether the last getValue gave no value but a failure, its reason in
    // getErrorMessage: a column out of range, no current row, or a value
    // that could not be read or held in memory (message 35), which is never
    // handed out as a null. A value of the row that failed fails again.
    virtual bool valueFailed() { return false; }
    // Whether that failure was a value that could not be held in memory
    // (message 35), as opposed to one the driver could not read.
    virtual bool valueTooLarge() { return false; }
    // Frees the result set.
    virtual void close() = 0;

protected:
    virtual ~DacResultSet() = default;
};

// A prepared statement with "?" markers, numbered from 0.
class DacStatement {
public:
    // Declares a parameter's kvbType and length before setParameter. A declared
    // type wins over the value's: an int, real, bool or date bound to a declared
    // string is sent as the text SQLite's text affinity would store; a null
    // declared as a date binds as a null double. scale must be 0.
    virtual bool setParameterInfo(int position, int type, int length, int scale) = 0;
    // Binds a value. Without a declaration the type comes from the value (an
    // untyped or string null is a VARCHAR of length 1). Dates bind as double
    // precision day numbers, bools as 0/1, ints at 64-bit width. The statement
    // keeps the bound buffers alive until it is released or rebound.
    virtual bool setParameter(int position, const KvbDatavar& value) = 0;
    // Forgets every declaration and bound value, as just after prepare, so a
    // statement handed to a new user runs only with what that user binds. A
    // result set open on the statement is not touched.
    virtual void resetParameters() = 0;
    // Runs the statement; rows (may be null) receives the affected row count.
    // May be repeated after new binds.
    virtual bool execute(int* rows) = 0;
    // Runs the statement and returns its rows, positioned before the first, or
    // null. Executing the statement again closes a result set still open on it.
    virtual DacResultSet* query() = 0;
    virtual KvbString getErrorMessage() = 0;
    // True when the last execute or query failed only because the statement
    // was prepared before a change of the tables it reads (PostgreSQL's
    // SQLSTATE 0A000, "cached plan must not change result type", outside a
    // transaction, which the failure would have aborted; SQLite's
    // SQLITE_SCHEMA), so that the same SQL prepared now may run. False after
    // a success and after every other failure: a busy file, a lock time-out
    // or a broken constraint is the answer as it stands.
    virtual bool failedOnStalePlan() { return false; }
    // Whether running the statement may change the database, where the
    // driver can ask the database (SQLite's judgement at the prepare): 1 it
    // may, 0 it only reads; -1 where the driver cannot tell (ODBC).
    virtual int writes() { return -1; }
    // Frees the statement; a result set obtained from it stays usable until closed.
    virtual void release() = 0;

protected:
    virtual ~DacStatement() = default;
};

// One column of a table definition, read and written in place.
struct DacColumnDefinition {
    KvbString name;
    int type = KVB_STRING;     // kvbType
    int size = 0;              // text length; 0 for other types
    KvbString sqlType;         // the SQL type text; the caller may replace it
    bool indexed = false;      // getCreateIndexSql / getDropIndexSql positions count these
    bool primaryKey = false;
    bool notNull = false;
    bool compound = false;     // part of the compound index
};

// A table's name, schema and ordered columns, and DDL text for them in the
// dialect of the connection that made it. Names must be plain identifiers
// (letters, digits, "_", "$"; "." between a schema and a name where a schema is
// allowed; a part between the connection's identifier quotes is accepted too,
// on PostgreSQL one between double quotes, any quote inside it doubled).
// Otherwise every SQL getter returns a null text and getErrorMessage names the
// refused name.
class DacTableDefinition {
public:
    virtual void setName(const KvbString& name) = 0;
    // As set, or as the DBMS stores it for a table read from the database.
    virtual KvbString getName() = 0;
    virtual void setSchema(const KvbString& schema) = 0;
    virtual KvbString getSchema() = 0;
    virtual int getColumnCount() = 0;
    // Null when absent.
    virtual DacColumnDefinition* getColumn(int position) = 0;
    // Null text when absent.
    virtual KvbString getColumnTypeText(int position) = 0;
    // Appends a column; its SQL type text comes from the dialect.
    virtual DacColumnDefinition* addColumn(const KvbString& name, int type, int size) = 0;
    // CREATE TABLE with NOT NULL and PRIMARY KEY from the column flags.
    virtual KvbString getCreateTableSql() = 0;
    // DROP TABLE with the name as given (no quotes added).
    virtual KvbString getDropTableSql() = 0;
    // Number of columns marked indexed.
    virtual int getIndexCount() = 0;
    // CREATE INDEX over the position-th indexed column (from 0, column order).
    // A schema part of indexName is dropped: the index lives in its table's schema.
    virtual KvbString getCreateIndexSql(int position, const KvbString& indexName) = 0;
    // DROP INDEX indexName (schema part kept); position -1 names the compound index.
    virtual KvbString getDropIndexSql(int position, const KvbString& indexName) = 0;
    // CREATE INDEX over every column with the compound mark, in column order.
    virtual KvbString getCreateCompoundIndexSql(const KvbString& indexName) = 0;
    // ALTER statements adding the columns appended since the table was read.
    virtual int getAlterCount() = 0;
    virtual KvbString getAlterSql(int i) = 0;
    virtual KvbString getErrorMessage() = 0;
    virtual void release() = 0;

protected:
    virtual ~DacTableDefinition() = default;
};

// Loads rows into a table with prepared multi-row INSERTs run per batch, inside
// the caller's transaction (if any). Rows not yet written when the loader is
// released without commit are dropped.
class DacBulkLoader {
public:
    // Columns of the loader's select.
    virtual int getColumnCount() = 0;
    virtual bool setValue(int column, const KvbDatavar& value) = 0;
    // Adds the values set as one row (unset values are null); writes a batch
    // when it is full. rowsWritten (may be null) receives the rows written now.
    virtual bool addRow(int* rowsWritten) = 0;
    // Writes the rows not yet written.
    virtual bool commit(int* rowsWritten) = 0;
    virtual KvbString getErrorMessage() = 0;
    virtual void release() = 0;

protected:
    virtual ~DacBulkLoader() = default;
};

// judgeText's answer.
struct DacTextJudgement {
    enum Verdict {
        One,          // one statement, which prepares
        Several,      // a second statement begins at byte at
        Transaction,  // transaction or savepoint control (word)
        Setting,      // a change of a connection's or the file's setting (word)
        Unprepared,   // the first statement does not prepare: prepare() reports why
    } verdict = One;
    std::size_t at = 0;
    // One: the bytes up to the end of the first statement, its ";"
    // included; only blanks, comments and ";" follow.
    std::size_t length = 0;
    std::string word;
};

// An open database connection, reference counted.
class DacConnection {
public:
    // Drops one holder; the last one disconnects and frees the connection.
    virtual void close() = 0;
    virtual void addReference() = 0;
    virtual KvbString getErrorMessage() = 0;
    // Text put around a quoted identifier; empty when names go unquoted.
    virtual KvbString getIdentifierQuote() = 0;
    virtual int getDbmsType() = 0;
    // Driver information by number (DAC_INFO_*); false when unknown.
    virtual bool getInfo(int number, KvbDatavar* value) = 0;
    virtual int getConnectionMode() = 0;
    // How many statements this connection has sent to the database so far:
    // it moves at least once for every run of a statement (an execute, a
    // query, a prepared statement's run, a bulk loader's flush, a catalogue
    // read, a transaction step), whoever ran it through this connection;
    // reading the rows of a result already run need not move it. Whoever
    // must know whether anything ran since a moment compares two readings.
    virtual unsigned long long getExecutionCount() = 0;
    // Runs SQL text without parameters; rows (may be null) receives the row count.
    virtual bool execute(const KvbString& sql, int* rows) = 0;
    virtual DacResultSet* query(const KvbString& sql) = 0;
    virtual DacStatement* prepare(const KvbString& sql) = 0;
    // What the database makes of a text handed in by a user of the layer,
    // judged without running any of it, where the driver can ask the
    // database (SQLite: prepared under an authorizer refusing transaction
    // and savepoint statements, ATTACH, DETACH and PRAGMAs that set a value;
    // a second statement taken from the prepare's tail). false where the
    // driver cannot judge (ODBC): the user reads the text itself.
    virtual bool judgeText(const KvbString& /*sql*/, DacTextJudgement* /*out*/) { return false; }
    // Autocommit off until endTransaction, which commits (true) or rolls back
    // and turns autocommit on again. Nesting is the caller's business: a
    // second begin fails; savepoints (below) nest inside the transaction.
    // On SQLite a failed statement undoes only itself. On PostgreSQL it
    // aborts the transaction: until it ends, or until a rollback to a
    // savepoint set before the failure, every statement fails; a commit
    // then rolls back and fails with a text naming the failed statement,
    // never reports the lost work as committed.
    virtual bool beginTransaction() = 0;
    // The same for a transaction that will write: where the database locks
    // a whole file, the write lock is taken at once, so that two writers
    // queue instead of one being refused after both read.
    virtual bool beginWriteTransaction() { return beginTransaction(); }
    virtual bool endTransaction(bool commit) = 0;
    // A savepoint named name (a plain identifier) inside the open transaction;
    // its rollback undoes what ran since it was set, keeps it set and leaves
    // the transaction usable again, also after a failed statement; its
    // release keeps the work for the transaction.
    virtual bool setSavepoint(const KvbString& name) { return execute(KvbString("SAVEPOINT ") + name, nullptr); }
    virtual bool releaseSavepoint(const KvbString& name) {
        return execute(KvbString("RELEASE SAVEPOINT ") + name, nullptr);
    }
    virtual bool rollbackToSavepoint(const KvbString& name) {
        return execute(KvbString("ROLLBACK TO SAVEPOINT ") + name, nullptr);
    }
    // The definition of an existing table, null when there is none (with an
    // empty error text when the lookup itself worked). Three empty names give an
    // empty definition to fill. On PostgreSQL unquoted names are folded to lower
    // case, a name between double quotes is taken as it is (dacQuoteName gives
    // that form), and an empty schema means the current schema.
    virtual DacTableDefinition* getTableDefinition(const KvbString& table, const KvbString& schema,
                                                   const KvbString& catalog) = 0;
    // The index catalogue of a table in the column order of ODBC's statistics
    // call: 0 TABLE_CAT, 1 TABLE_SCHEM, 2 TABLE_NAME, 3 NON_UNIQUE,
    // 4 INDEX_QUALIFIER, 5 INDEX_NAME, 6 TYPE (0 the table statistics row),
    // 7 ORDINAL_POSITION, 8 COLUMN_NAME, 9 ASC_OR_DESC, 10 CARDINALITY,
    // 11 PAGES, 12 FILTER_CONDITION. indexKind 1 asks for all indexes (0 unique
    // ones), accuracy 0 for quick statistics.
    virtual DacResultSet* getIndexInfo(int indexKind, int accuracy, const KvbString& table,
                                       const KvbString& schema, const KvbString& catalog) = 0;
    // A loader for the columns of "SELECT columns FROM table". batchRows below 1
    // takes a default; a batch never exceeds the driver's parameter limit.
    // Null with the connection's error text when the table cannot be read.
    virtual DacBulkLoader* createBulkLoader(const KvbString& select, int batchRows) = 0;
    // True for an empty name or the current catalogue; other catalogues are
    // not switched to (false with a text).
    virtual bool setCatalog(const KvbString& name) = 0;
    // The descriptor of the database file the connection has open, for
    // telling which file that is (fstat); -1 where there is no such file or
    // the driver cannot say (a server). The descriptor stays the driver's.
    virtual int fileDescriptor() { return -1; }

protected:
    virtual ~DacConnection() = default;
};

// Resolves connection strings and opens connections.
class DacDataSource {
public:
    // Checks the string and gives the text connect takes. False with a text for
    // an unknown KVXTYPE, a SQLite string without FILE, a malformed string.
    virtual bool resolveConnection(const KvbString& connection, KvbString* resolved, int flags,
                                   int reserved) = 0;
    // A new connection (one holder), or null with a text.
    virtual DacConnection* connect(const KvbString& resolved, int flags, int reserved) = 0;
    virtual KvbString getErrorMessage() = 0;
    // Frees the data source; connections it opened stay valid.
    virtual void release() = 0;

protected:
    virtual ~DacDataSource() = default;
};

// A data source, or null. flags must be 0.
DacDataSource* dacCreateDataSource(int flags);

// The data source of the real drivers, whatever factory is installed.
DacDataSource* dacCreateDefaultDataSource(int flags);

// The one seam for test doubles: while a factory is installed,
// dacCreateDataSource returns what it makes. An empty function restores the
// real drivers. Returns the previous factory.
using DacDataSourceFactory = std::function<DacDataSource*(int flags)>;
DacDataSourceFactory dacSetDataSourceFactory(DacDataSourceFactory factory);

// The text with the values of PWD= and PASSWORD= keys (any letter case)
// replaced by "****"; every connection string that reaches a log record, the
// layer's or the connectivity backend's, goes through it.
KvbString dacMaskPasswords(const KvbString& connection);

// The module of the layer's catalogue messages.
inline constexpr const char* DAC_MESSAGE_MODULE = "Connectivity Library";
