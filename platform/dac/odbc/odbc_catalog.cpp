// Catalogue reads through ODBC: SQLColumns, SQLPrimaryKeys, SQLStatistics.
#include <string>

#include "odbc_connection.h"
#include "odbc_resultset.h"

namespace dacodbc {
namespace {

// Codes not listed, such as character, binary and GUID types, become strings. The SQL_TYPE_ date
// codes are ODBC 3's and the shorter ones ODBC 2's, so a driver may report either set.
int kvbTypeOfColumn(SQLSMALLINT dataType) {
    switch (dataType) {
        case SQL_INTEGER:
        case SQL_SMALLINT:
        case SQL_TINYINT:
        case SQL_BIGINT: return KVB_INT;
        case SQL_DOUBLE:
        case SQL_FLOAT:
        case SQL_REAL:
        case SQL_NUMERIC:
        case SQL_DECIMAL: return KVB_REAL;
        case SQL_BIT: return KVB_BOOL;
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIME:
        case SQL_TYPE_TIMESTAMP:
        case SQL_DATE:
        case SQL_TIME:
        case SQL_TIMESTAMP: return KVB_DATE;
        default: return KVB_STRING;
    }
}

// Reads one column of the row last fetched. SQL NULL and a failed read both give a
// default-constructed string; a text over 1023 bytes is cut there, since SQL_SUCCESS_WITH_INFO
// counts as success.
KvbString getText(SQLHSTMT h, SQLUSMALLINT column) {
    char value[1024] = {0};
    SQLLEN indicator = 0;
    if (!SQL_SUCCEEDED(SQLGetData(h, column, SQL_C_CHAR, value, sizeof value, &indicator)) ||
        indicator == SQL_NULL_DATA)
        return KvbString();
    return KvbString(value);
}

// NULL and a failed read both give 0, which callers cannot tell from a stored 0.
long getLong(SQLHSTMT h, SQLUSMALLINT column) {
    SQLINTEGER value = 0;
    SQLLEN indicator = 0;
    if (!SQL_SUCCEEDED(SQLGetData(h, column, SQL_C_SLONG, &value, sizeof value, &indicator)) ||
        indicator == SQL_NULL_DATA)
        return 0;
    return value;
}

// ODBC takes a null pointer as "argument not given", whereas an empty schema or catalogue string
// would match only tables that have none. The pointer refers to the string's own buffer, so s must
// outlive the call.
SQLCHAR* arg(const KvbString& s) {
    return s.isEmpty() ? nullptr : reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str()));
}
SQLSMALLINT argLength(const KvbString& s) { return s.isEmpty() ? 0 : static_cast<SQLSMALLINT>(s.length()); }

}  // namespace

KvbString Connection::escapePattern(const KvbString& name) const {
    // SQLColumns reads "_" and "%" as wildcards: P_FLD would also find PXFLD.
    const std::string& escape = traits().searchEscape.str();
    if (escape.empty() || name.isEmpty()) return name;
    std::string out;
    for (char c : name.str()) {
        // The escape itself is escaped too, or the driver would take it as applying to the next
        // character. With a backslash as escape, P_FLD becomes P\_FLD and a\b becomes a\\b.
        if (c == '_' || c == '%' || escape.find(c) != std::string::npos) out += escape;
        out += c;
    }
    return KvbString(std::move(out));
}

// Checks both names, then turns them from SQL spelling into the plain form the catalogue calls
// compare with. On false the caller must not use the outputs.
bool Connection::catalogueNames(const KvbString& table, const KvbString& schema, KvbString* outTable,
                                KvbString* outSchema) {
    const KvbString pgQuote("\"");
    const KvbString quote = traits().postgres ? pgQuote : traits().quote;
    for (const KvbString* name : {&table, &schema}) {
        // Dots are refused outside quotes, so a schema has to come in its own argument. An empty
        // name passes because it means "not given".
        if (!name->isEmpty() && !dacIsPlainIdentifier(*name, false, quote)) {
            setError(dacMessage(14, *name));
            return false;
        }
    }
    auto normal = [&](const KvbString& name) {
        if (name.isEmpty()) return KvbString("");
        // The server folds unquoted names to lower case when it creates them;
        // a quoted one is the name exactly, doubled quotes undone.
        if (traits().postgres) return dacUnquoteName(name);
        // The check above has already ensured a closing quote, so testing the start is enough.
        // With a one-character quote, "ab" has length 4 and yields the 2 characters from position
        // 1.
        if (!quote.isEmpty() && name.startsWith(quote) && name.length() > 2 * quote.length())
            return name.substring(quote.length(), name.length() - 2 * quote.length());
        return name;
    };
    *outTable = normal(table);
    *outSchema = normal(schema);
    if (traits().postgres && outSchema->isEmpty()) {
        // An empty schema means the one the server would use, not every schema:
        // a same-named table elsewhere must not be found.
        if (database_->currentSchema.isEmpty()) {
            DacResultSet* rs = query(KvbString("SELECT current_schema()"));
            if (rs == nullptr) return false;
            if (rs->fetch() == DAC_FETCH_ROW) database_->currentSchema = rs->getValue(0).asString();
            rs->close();
        }
        *outSchema = database_->currentSchema;
    }
    return true;
}

DacTableDefinition* Connection::getTableDefinition(const KvbString& table, const KvbString& schema,
                                                   const KvbString& catalog) {
    // Null is returned both for a failure and for a table that does not exist; only an empty error
    // text tells them apart, so an older text must go first.
    clearError();
    if (table.isEmpty() && schema.isEmpty() && catalog.isEmpty())
        return dacNewTableDefinition(dialect(), traits().quote);
    KvbString name, owner;
    if (!catalogueNames(table, schema, &name, &owner)) return nullptr;
    if (name.isEmpty()) {
        setError(dacMessage(14, table));
        return nullptr;
    }
    KvbString error;
    std::shared_ptr<Stmt> stmt = newStmt(database_, &error);
    if (!stmt) {
        setError(error);
        return nullptr;
    }
    SQLHSTMT h = stmt->handle.get();
    // Schema and table are pattern arguments in SQLColumns, the catalogue is not, so it goes
    // unescaped. The patterns are kept in locals because arg passes pointers into them.
    const KvbString namePattern = escapePattern(name), ownerPattern = escapePattern(owner);
    // Catalogue calls run queries on the server: each counts as a statement.
    ++database_->executions;
    SQLRETURN rc = SQLColumns(h, arg(catalog), argLength(catalog), arg(ownerPattern), argLength(ownerPattern),
                              arg(namePattern), argLength(namePattern), nullptr, 0);
    if (!checkStatement(rc, *stmt, &error)) {
        setError(error);
        return nullptr;
    }
    std::vector<DacColumnDefinition> columns;
    KvbString storedName;
    while ((rc = SQLFetch(h)) != SQL_NO_DATA) {
        if (!check(rc, SQL_HANDLE_STMT, h, &error)) {
            setError(error);
            return nullptr;
        }
        // Columns are read in ascending order, as some drivers allow SQLGetData no other. The
        // table name is kept as the catalogue spells it, for the key lookup and the definition.
        storedName = getText(h, 3);
        DacColumnDefinition c;
        c.name = getText(h, 4);
        c.type = kvbTypeOfColumn(static_cast<SQLSMALLINT>(getLong(h, 5)));
        c.size = c.type == KVB_STRING ? static_cast<int>(getLong(h, 7)) : 0;
        c.sqlType = dacTypeText(dialect(), c.type, c.size);
        // A driver that answers "nullability unknown" leaves the column nullable.
        c.notNull = getLong(h, 11) == SQL_NO_NULLS;
        columns.push_back(std::move(c));
    }
    // The same handle runs SQLPrimaryKeys next, which ODBC rejects while a cursor is still open on
    // it.
    SQLFreeStmt(h, SQL_CLOSE);
    if (columns.empty()) return nullptr;  // no such table: not an error

    // Primary-key flags; a driver without the call leaves them unset.
    ++database_->executions;
    // SQLPrimaryKeys takes exact names, not patterns: an escaped P\_FLD would be looked up with
    // its backslash.
    if (SQL_SUCCEEDED(SQLPrimaryKeys(h, arg(catalog), argLength(catalog), arg(owner), argLength(owner), arg(storedName),
                                     argLength(storedName)))) {
        while (SQL_SUCCEEDED(SQLFetch(h))) {
            // A key over several columns comes as one row per column, so each row flags its own
            // match.
            const KvbString key = getText(h, 4);
            for (DacColumnDefinition& c : columns)
                if (c.name == key) c.primaryKey = true;
        }
        SQLFreeStmt(h, SQL_CLOSE);
    }
    // The catalogue gives the schema's name; the definition writes SQL text.
    return dacNewReadTableDefinition(dialect(), traits().quote, storedName,
                                     traits().postgres ? dacQuoteName(owner) : owner, columns);
}

DacResultSet* Connection::getIndexInfo(int indexKind, int accuracy, const KvbString& table, const KvbString& schema,
                                       const KvbString& catalog) {
    clearError();
    KvbString name, owner;
    if (!catalogueNames(table, schema, &name, &owner)) return nullptr;
    KvbString error;
    std::shared_ptr<Stmt> stmt = newStmt(database_, &error);
    if (!stmt) {
        setError(error);
        return nullptr;
    }
    ++database_->executions;
    // Names go unescaped here, as SQLStatistics reads no wildcards in them. Any indexKind but 0
    // lists all indexes; any accuracy but 1 lets the driver leave out page and row counts that are
    // not readily at hand.
    const SQLRETURN rc =
        SQLStatistics(stmt->handle.get(), arg(catalog), argLength(catalog), arg(owner), argLength(owner), arg(name),
                      argLength(name), indexKind == 0 ? SQL_INDEX_UNIQUE : SQL_INDEX_ALL,
                      accuracy == 1 ? SQL_ENSURE : SQL_QUICK);
    if (!checkStatement(rc, *stmt, &error)) {
        setError(error);
        return nullptr;
    }
    // closeCursor does nothing unless this is set, and the cursor stays open for the result set,
    // which now shares ownership of the statement and through it the database.
    stmt->cursorOpen = true;
    return new ResultSet(std::move(stmt), false);
}

}  // namespace dacodbc
