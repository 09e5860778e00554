// The connectivity backend: its factory, start-up (the connections, the
// session's settings and what the backend reads of the DBMS and the
// repository before its first call), close, the DBMS's traits and the names
// of tables and indexes. The transactions, the SQL roads, big strings and
// statements and cursors have files of their own (rda_dac_*.cpp).
#include "access/dac/rda_dac.h"

#include <string>
#include <string_view>

#include "dac/dac_support.h"
#include "kvbase/kvb_message.h"

namespace {

constexpr const char* kModule = KVB_MODULE_REPOSITORY;

// DBMS type codes the backend branches on (other than those dac.h names).
constexpr int kDbmsNestedJoins = 1;
constexpr int kDbmsLongText = 16;

constexpr int kDefaultMaxText = 255;
// A table prefix must leave this many characters of the longest identifier.
constexpr int kIdentifierRoom = 12;

// A plain identifier, optionally after a schema and ".", each part optionally
// between the connection's quotes.
bool isTableNamePart(std::string_view part, std::string_view quote) {
    if (!quote.empty() && part.size() > 2 * quote.size() && part.substr(0, quote.size()) == quote &&
        part.substr(part.size() - quote.size()) == quote)
        part = part.substr(quote.size(), part.size() - 2 * quote.size());
    return rdaIsPlainIdentifier(part, false);
}

// A plain identifier, optionally schema-qualified, each part optionally in the
// connection's quote.
bool isTableName(std::string_view name, std::string_view quote) {
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return isTableNamePart(name, quote);
    return isTableNamePart(name.substr(0, dot), quote) && isTableNamePart(name.substr(dot + 1), quote);
}

// What name locks are keyed by: the repository's schema (its name, as the
// server stores it) and the table part of the prefix as the server folds
// it. Lock keys hash this, never the prefix as spelled: "RLK_" and
// "public.RLK_" are the same tables and must take the same locks.
std::string lockSpaceOf(std::string_view prefix, const KvbString& schemaName) {
    const std::size_t dot = prefix.find('.');
    const std::string_view tablePart = dot == std::string_view::npos ? prefix : prefix.substr(dot + 1);
    return schemaName.str() + '.' + KvbString(std::string(tablePart)).lower().str();
}

// The session's temporary schema ("pg_temp" as the search path and a
// prefix spell it, "pg_temp_<n>" as the server names it, and its toast
// schema): tables made there vanish when the connection that made them
// closes. No other schema may begin with "pg_".
bool isTemporarySchema(const KvbString& name) {
    const KvbString lower = name.lower();
    return lower.equals(KvbString("pg_temp")) || lower.startsWith(KvbString("pg_temp_")) ||
           lower.startsWith(KvbString("pg_toast_temp_"));
}

}  // namespace

// ---------------------------------------------------------------- credentials

KvbString rdaMaskCredentials(const KvbString& text) {
    // One masking for the layer's records and the backend's.
    return dacMaskPasswords(text);
}

// ---------------------------------------------------------------- factory

RDA_DAC* createDacDataAccess(const KvbString& connection, const KvbString& tablePrefix,
                             RepositoryStatusCallback* callback, KvbString* outError, const KvbString& schemaName) {
    auto* backend = new RDA_DAC;
    backend->schemaName = schemaName.isNull() ? KvbString("") : schemaName;
    if (!backend->init(connection, tablePrefix, false, callback)) {
        // The caller has no backend left to ask why: the reason follows the
        // general text.
        const KvbString reason = backend->getLastError();
        if (outError != nullptr)
            *outError = reason.isEmpty() ? backend->getErrorMessageUnlocked()
                                         : backend->getErrorMessageUnlocked() + KvbString(" ") +
                                               rdaMaskCredentials(reason);
        delete backend;
        return nullptr;
    }
    return backend;
}

RDA_DAC::~RDA_DAC() {
    // A backend whose start-up failed half-way is deleted without close.
    bulkLoads.clear();
    statementCache.clear();
    idBackend.reset();
    separateConnection.reset();
    connection.reset();
}

// ---------------------------------------------------------------- start-up and close

bool RDA_DAC::init_INT(const KvbString& connectionString, const KvbString& prefix, bool /*create*/) {
    // Kept for the ids' second connection.
    connectionText = connectionString;
    if (logger->enabled(KVLOG_INFO))
        reposLog(logger, KVLOG_INFO, RDA_HERE, "RDA_DAC::init_INT [%s] conn [%s] prefix [%s]", logName(),
                 rdaMaskCredentials(connectionText), prefix);
    tablePrefix = prefix.isNull() ? KvbString("") : prefix.upper();

    DacDataSourcePtr source(dacCreateDataSource(0));
    lastError = KvbString("");
    if (!source) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1049));
        return false;
    }
    KvbString resolved;
    if (!source->resolveConnection(connectionText, &resolved, 0, 0)) {
        fail(RDA_HERE, rdaMaskCredentials(source->getErrorMessage()));
        return false;
    }
    connection.reset(source->connect(resolved, 0, 0));
    if (!connection) {
        fail(RDA_HERE, rdaMaskCredentials(source->getErrorMessage()));
        return false;
    }
    KvbDatavar info;
    if (connection->getInfo(DAC_INFO_SEPARATE_CONNECTION, &info) && info.asInt() == 1) {
        separateConnection.reset(source->connect(resolved, 0, 0));
        if (!separateConnection)
            reposLog(logger, KVLOG_WARNING, RDA_HERE,
                     "RDA_DAC::init_INT [%s] no second connection for big strings (%S); the main one serves them",
                     logName(), rdaMaskCredentials(source->getErrorMessage()));
    }
    source.reset();
    quote = connection->getIdentifierQuote();
    if (quote.isNull()) quote = KvbString("");

    if (!checkDbmsSupported_INT()) {
        closeConnections();
        logger->logText(KVLOG_ERROR, RDA_HERE, kvb_get_message(RDA_HERE, kModule, 290));
        return false;
    }
    if (connection->getDbmsType() == DAC_DBMS_POSTGRESQL) {
        // Resolved once, kept as the server names it: a caller that changes
        // the search path later names other tables with the same prefix,
        // which the library does not follow anyway (its statements are
        // prepared and kept). A prefix's schema part is unquoted SQL text,
        // which the server folds to lower case.
        KvbString schema = schemaName;
        const std::size_t dot = tablePrefix.find('.');
        if (!schema.isEmpty()) {
            // Given by the backend this one serves (the ids' connection).
        } else if (dot != KvbString::npos) {
            schema = tablePrefix.substring(0, dot).lower();
        } else {
            KvbDatavar value;
            // A driver that reports the server's type over another database
            // (a test double) has no such function: its locks are keyed by
            // the prefix alone, as one spelling is all it sees.
            setFailureExpected(true);
            const int status = selectFirstValue_INT(KvbString("SELECT current_schema()"), {}, &value);
            setFailureExpected(false);
            if (status == FETCH_ROW && value.isNull()) {
                // No schema on the search path exists: there is nowhere to
                // create or find the tables.
                fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1760));
                closeConnections();
                return false;
            }
            if (status == FETCH_ROW) schema = value.asString();
            lastError = KvbString("");
        }
        if (isTemporarySchema(schema)) {
            fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1764, schema));
            closeConnections();
            return false;
        }
        lockSpace = KvbString(lockSpaceOf(tablePrefix.view(), schema));
        schemaName = schema;
    }
    if (connection->getInfo(DAC_INFO_MAX_IDENTIFIER, &info)) {
        const int maxIdentifier = info.asInt();
        if (maxIdentifier != 0 &&
            maxIdentifier - static_cast<long long>(tablePrefix.length()) - kIdentifierRoom < 0) {
            fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1533, maxIdentifier));
            closeConnections();
            return false;
        }
    }
    idReseed = connection->getConnectionMode() == DAC_MODE_ID_RESEED;
    // The native SQLite driver reads SQL as SQLite does and keeps a text's
    // bytes; a server behind ODBC cuts a text at a NUL.
    nativeSqlite = connection->getInfo(DAC_INFO_DBMS_NAME, &info) && info.asString().equals("SQLite", false);
    readMaxTextLength();
    if (!loadMaxTextLengthSetting()) {
        // A new repository has no KEYVAL yet; its failure stays in the log
        // only, so a started backend carries no stale error text.
        lastError = KvbString("");
    }
    return true;
}

void RDA_DAC::readMaxTextLength() {
    KvbDatavar info;
    maxTextLength = connection->getInfo(DAC_INFO_MAX_TEXT, &info) ? info.asInt() : kDefaultMaxText;
    if (connection->getDbmsType() != kDbmsLongText && maxTextLength >= 256) maxTextLength = kDefaultMaxText;
}

bool RDA_DAC::loadMaxTextLengthSetting() {
    const KvbString sql = kvbStringFormat("SELECT V_VALUE FROM %S WHERE V_KEY = 'MAX_TEXT_LEN'",
                                          getTableName_INT("KEYVAL", true, -1));
    // A new repository has no KEYVAL yet: that miss is expected, not an
    // error of the backend.
    int value = 0;
    setFailureExpected(true);
    const bool read = paramSingletonUnlocked(sql, &value, {});
    setFailureExpected(false);
    if (!read || value <= 0) return false;
    maxTextLength = value;
    return true;
}

bool RDA_DAC::storeMaxTextLength() {
    const KvbString table = getTableName_INT("KEYVAL", true, -1);
    const KvbString statements[] = {
        kvbStringFormat("DELETE FROM %S WHERE V_KEY='MAX_TEXT_LEN'", table),
        kvbStringFormat("INSERT INTO %S (V_KEY,V_VALUE) VALUES ('MAX_TEXT_LEN','%d')", table, maxTextLength),
    };
    for (const KvbString& sql : statements) {
        if (ddlCallback != nullptr) {
            ddlCallback->writeDDL(sql);
            continue;
        }
        status()->reportMessage(sql);
        if (!paramExecUnlocked(sql, nullptr, {})) {
            status()->reportMessage(lastError);
            return false;
        }
    }
    return true;
}

void RDA_DAC::closeConnections() {
    idBackend.reset();
    statementCache.clear();
    queriesSeenOnce.clear();
    separateConnection.reset();
    connection.reset();
}

void RDA_DAC::close_INT() {
    bulkLoads.clear();
    if (databaseTransactionOpen && connection) {
        reposLog(logger, KVLOG_WARNING, RDA_HERE,
                 "RDA_DAC::close_INT [%s] released with %d transaction level(s) open; the work is rolled back",
                 logName(), static_cast<int>(levels.size()));
        connection->endTransaction(false);
    }
    databaseTransactionOpen = false;
    statementGuard.forget();
    levels.clear();
    heldEvents.clear();
    closeConnections();
    if (ddlCallback != nullptr) flushKeyMap(ddlCallback);
}

// ---------------------------------------------------------------- traits

bool RDA_DAC::checkDbmsSupported_INT() {
    KvbDatavar name;
    KvbString text("");
    if (connection && connection->getInfo(DAC_INFO_DBMS_NAME, &name)) text = name.asString();
    const KvbString upper = text.upper();
    if (upper.equals(KvbString("SAP")) || upper.equals(KvbString("BASE"))) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1541, text));
        return false;
    }
    return true;
}

bool RDA_DAC::needsJoinParentheses_INT() { return connection && connection->getDbmsType() == kDbmsNestedJoins; }

KvbString RDA_DAC::getQuoteChar_INT() { return connection ? connection->getIdentifierQuote() : quote; }

bool RDA_DAC::isBulkLoadAvailable_INT() {
    return connection && connection->getConnectionMode() == DAC_MODE_BULK_LOAD;
}

void* RDA_DAC::getNativeConnection_INT() {
    if (!connection) return nullptr;
    connection->addReference();
    return connection.get();
}

bool RDA_DAC::holdFileAlone_INT() {
    // Only a connection with a file of its own has a file to hold.
    if (!connection || connection->fileDescriptor() < 0) return true;
    if (connection->execute(KvbString("PRAGMA locking_mode = EXCLUSIVE"), nullptr)) return true;
    fail(RDA_HERE, connection->getErrorMessage());
    return false;
}

// ---------------------------------------------------------------- names

KvbString RDA_DAC::getTableName_INT(const char* name, bool quoted, int suffix) {
    std::string tail(name != nullptr ? name : "");
    if (suffix >= 0) tail += std::to_string(suffix);
    const std::string_view prefix = tablePrefix.view();
    const std::size_t dot = prefix.find('.');
    if (!quoted) {
        std::string out(dot == std::string_view::npos ? prefix : prefix.substr(dot + 1));
        out += tail;
        return KvbString(std::move(out));
    }
    const std::string_view q = quote.view();
    std::string out;
    if (dot == std::string_view::npos) {
        const KvbString own = tableSchema();
        if (!own.isEmpty()) out.append(own.view()).push_back('.');
    }
    out.append(q);
    if (dot == std::string_view::npos) {
        out.append(prefix);
    } else {
        out.append(prefix.substr(0, dot));
        out.append(q);
        out.push_back('.');
        out.append(q);
        out.append(prefix.substr(dot + 1));
    }
    out += tail;
    out.append(q);
    return KvbString(std::move(out));
}

KvbString RDA_DAC::getSchemaName_INT() {
    const std::size_t dot = tablePrefix.find('.');
    if (dot == KvbString::npos) return KvbString();
    return tablePrefix.substring(0, dot);
}

KvbString RDA_DAC::tableSchema() {
    // A script keeps the names as the prefix gives them, for the search
    // path of whoever runs it.
    if (ddlCallback != nullptr) return getSchemaName_INT();
    // On a server the resolved schema, through the one quoting of its name:
    // a DDL statement or a catalogue call that named no schema would follow
    // the search path to another schema's table of the same name.
    if (!schemaName.isEmpty()) return dacQuoteName(schemaName);
    const KvbString named = getSchemaName_INT();
    if (!named.isNull()) return named;
    // On SQLite the main database, past a caller's temporary table.
    if (nativeSqlite) return KvbString("main");
    return KvbString();
}

KvbString RDA_DAC::repositorySchema_INT() { return schemaName; }

KvbString RDA_DAC::getIndexName_INT(int number, const KvbString& base) {
    const std::size_t dot = tablePrefix.find('.');
    KvbString out = dot == KvbString::npos ? tablePrefix : tablePrefix.substring(dot + 1);
    if (out.isEmpty()) out = KvbString("KV");
    out.append(base.view());
    out.append(KvbString::fromInt(number));
    return out;
}

bool RDA_DAC::rejectName(const KvbString& name) {
    lastError = kvb_get_message(RDA_HERE, kModule, 1161);
    reposLog(logger, KVLOG_ERROR, RDA_HERE, "%S Rejected name [%S]", lastError, name);
    noteRecorded();
    return false;
}

bool RDA_DAC::dropTable_INT(const KvbString& table) {
    if (ddlCallback != nullptr || !connection) return false;
    if (!isTableName(table.view(), quote.view())) return rejectName(table);
    DacTableDefinitionPtr definition(connection->getTableDefinition(KvbString(""), KvbString(""), KvbString("")));
    if (!definition) {
        fail(RDA_HERE, connection->getErrorMessage());
        return false;
    }
    definition->setName(table);
    const KvbString schema = tableSchema();
    if (!schema.isNull()) definition->setSchema(schema);
    const KvbString sql = definition->getDropTableSql();
    if (sql.isNull()) {
        fail(RDA_HERE, definition->getErrorMessage());
        return false;
    }
    // Sent past the SQL roads: it passes the write gate here.
    if (!passWriteGate_INT()) return false;
    status()->reportMessage(sql);
    if (!connection->execute(sql, nullptr)) {
        fail(RDA_HERE, connection->getErrorMessage());
        return false;
    }
    return true;
}
