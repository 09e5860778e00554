#include "access/dac/rda_dac.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "kvbase/kvb_busy.h"
#include "kvbase/kvb_message.h"

namespace {

constexpr const char* kModule = KVB_MODULE_REPOSITORY;

// DBMS type codes the backend branches on (other than those dac.h names).
constexpr int kDbmsNestedJoins = 1;
constexpr int kDbmsTrimsChunks = 9;
constexpr int kDbmsLongText = 16;
constexpr int kDbmsCommitsAfterDdl = 14;

constexpr int kDefaultMaxText = 255;
// Room for the statements of a profiling run's field writes in rotation
// (the id draw, the insert and 24 metric updates): with 16 each one was
// pushed out before its turn came again and parsed anew every time.
constexpr std::size_t kStatementCacheSize = 64;
// Texts of parameterless queries run once so far; forgotten all at once when full.
constexpr std::size_t kQueriesSeenOnce = 256;
// A table prefix must leave this many characters of the longest identifier.
constexpr int kIdentifierRoom = 12;

// Text in single quotes with inner quotes doubled, as SQL reads a literal.
std::string quotedLiteral(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('\'');
    for (char c : text) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// A number as psqlODBC writes a bound value of its type into the text it
// sends: an integer in decimal, a double (a date is bound as one) with 17
// significant digits, "%.17g" (0.1 goes as 0.10000000000000001). Stored
// into a text column, the value then reads the same whichever way it went.
KvbString rdaBoundText(const KvbDatavar& value) {
    if (value.getType() == KVB_INT) return KvbString(std::to_string(value.asInt64()));
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value.asDouble());
    return KvbString(text);
}

// The empty text the SQL roads reset lastError to and pass for "no type
// letters": one shared copy, as those roads run for every statement.
const KvbString& emptyText() {
    static const KvbString empty("");
    return empty;
}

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

// FNV-1a over text, begun at seed: a stable 32-bit key for a lock, the same
// in every process and on every run.
std::uint32_t lockHash(const std::string& text, std::uint32_t seed) {
    std::uint32_t hash = seed;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

// The schema-qualified table prefix as the server names it: unquoted
// names fold to lower case there, and a prefix without a schema names the
// tables of the connection's current schema (currentSchema, as the server
// gave it). Lock keys hash this, never the prefix as spelled: "RLK_" and
// "public.RLK_" are the same tables and must take the same locks.
std::string lockSpaceOf(std::string_view prefix, const KvbString& currentSchema) {
    auto lower = [](std::string_view text) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    };
    const std::size_t dot = prefix.find('.');
    if (dot == std::string_view::npos) return currentSchema.str() + '.' + lower(prefix);
    return lower(prefix.substr(0, dot)) + '.' + lower(prefix.substr(dot + 1));
}

}  // namespace

// ---------------------------------------------------------------- credentials

KvbString rdaMaskCredentials(const KvbString& text) {
    // One masking for the layer's records and the backend's.
    return dacMaskPasswords(text);
}

// ---------------------------------------------------------------- factory

RDA_DAC* createDacDataAccess(const KvbString& connection, const KvbString& tablePrefix,
                             RepositoryStatusCallback* callback, KvbString* outError) {
    auto* backend = new RDA_DAC;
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
    bulkLoader.reset();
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
        // Resolved once: a caller that changes the search path later names
        // other tables with the same prefix, which the library does not
        // follow anyway (its statements are prepared and kept).
        KvbString schema("");
        if (tablePrefix.find('.') == KvbString::npos) {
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
        lockSpace = KvbString(lockSpaceOf(tablePrefix.view(), schema));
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
            logger->logText(KVLOG_ERROR, RDA_HERE, lastError);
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
    bulkLoader.reset();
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

void RDA_DAC::flushKeyMap(ReposDDLCallback* callback) {
    if (keyMap.empty()) return;
    const KvbString table = getTableName_INT("UCURID", true, -1);
    for (const auto& [key, value] : keyMap)
        callback->writeDDL(kvbStringFormat("INSERT INTO %S (NI_KEY, NI_VAL) VALUES (%s,%d)", table,
                                           quotedLiteral(key.view()), value));
    keyMap.clear();
}

void RDA_DAC::setDDLCallback_INT(ReposDDLCallback* callback) {
    // The ids of the script so far belong to the script that is ending.
    if (ddlCallback != nullptr && callback != ddlCallback) flushKeyMap(ddlCallback);
    ddlCallback = callback;
}

RDA_BaseImpl::Scripted RDA_DAC::scriptedNextIds(const KvbString& key, int count, KvbDatavar* outFirst) {
    if (ddlCallback == nullptr) return Scripted::No;
    int& last = keyMap[key];
    const int wanted = count > 0 ? count : 1;
    // As on the table: no id past the largest int, the counter unchanged.
    if (static_cast<long long>(last) + wanted > INT_MAX) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1720, key, wanted, last));
        return Scripted::Failed;
    }
    const int first = last + 1;
    last += wanted;
    if (outFirst != nullptr) *outFirst = KvbDatavar(first);
    return Scripted::Served;
}

bool RDA_DAC::raiseScriptedKey(const KvbString& key, int value) {
    RdaLockScope lock(this, RDA_HERE, "REPO", objectNumber);
    if (ddlCallback == nullptr) return false;
    int& last = keyMap[key];
    if (last < value) last = value;
    return true;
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

// ---------------------------------------------------------------- transactions

bool RDA_DAC::beginLevel_INT(bool immediate, LevelOwner owner, bool* outBusy, unsigned long long* outLevel) {
    if (outBusy != nullptr) *outBusy = false;
    if (outLevel != nullptr) *outLevel = 0;
    // A script writes into an empty database and is run as a whole: no
    // transaction is begun or ended on the way.
    if (ddlCallback != nullptr) return true;
    return RDA_BaseImpl::beginLevel_INT(immediate, owner, outBusy, outLevel);
}

bool RDA_DAC::endLevel_INT(bool commit) {
    if (ddlCallback != nullptr) return true;
    return RDA_BaseImpl::endLevel_INT(commit);
}

bool RDA_DAC::beginDatabase_INT(bool immediate, bool* outBusy) {
    if (!connection) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1161));
        return false;
    }
    statementGuard.forget();
    if (immediate ? connection->beginWriteTransaction() : connection->beginTransaction()) {
        databaseTransactionOpen = true;
        return true;
    }
    const KvbString text = connection->getErrorMessage();
    if (outBusy != nullptr) *outBusy = kvbIsBusyText(text);
    fail(RDA_HERE, text);
    return false;
}

bool RDA_DAC::endDatabase_INT(bool commit) {
    if (!databaseTransactionOpen) return true;
    databaseTransactionOpen = false;
    statementGuard.forget();
    if (connection->endTransaction(commit)) return true;
    const KvbString connectionText = connection->getErrorMessage();
    fail(RDA_HERE, lastError.isEmpty() ? kvb_get_message(RDA_HERE, kModule, 1067, connectionText)
                                       : kvb_get_message(RDA_HERE, kModule, 1066, lastError, connectionText));
    // Whatever the failed end left open is undone, so no later statement runs
    // inside a transaction nobody will end.
    if (commit) connection->endTransaction(false);
    return false;
}

bool RDA_DAC::savepoint_INT(SavepointStep step, const KvbString& name) {
    // DBMS type 14 takes nothing after DDL but the commit, which ends every
    // savepoint: its nested levels join the transaction as they always did.
    if (connection->getDbmsType() == kDbmsCommitsAfterDdl) return true;
    // A level's savepoint is set with the statement savepoint released in
    // the same round trip; its release or rollback takes the statement
    // savepoint along (that one is only ever set inside the innermost
    // level). A level inside a running operation (the first draw of a new
    // id key) nests in its savepoint, which stays for the operation's end.
    const bool releaseGuard = !statementGuard.running() && statementGuard.isSet();
    if (!statementGuard.running()) statementGuard.forget();
    const bool done =
        step == SavepointStep::Set
            ? (releaseGuard ? connection->execute(KvbString("RELEASE SAVEPOINT ") + kRdaStatementSavepoint +
                                                      "; SAVEPOINT " + name,
                                                  nullptr)
                            : connection->setSavepoint(name))
        : step == SavepointStep::Release ? connection->releaseSavepoint(name)
                                         : connection->rollbackToSavepoint(name);
    if (done) return true;
    fail(RDA_HERE, connection->getErrorMessage());
    return false;
}

bool RDA_DAC::setStatementSavepoint_INT(bool oneStatement) {
    // Only PostgreSQL aborts a transaction at a failed statement.
    if (!databaseTransactionOpen || !inCallerLevel_INT() || ddlCallback != nullptr || !connection ||
        connection->getDbmsType() != DAC_DBMS_POSTGRESQL)
        return false;
    return statementGuard.enter(connection.get(), oneStatement);
}

void RDA_DAC::endStatementSavepoint_INT(bool succeeded) {
    // The operation's own failure stays the last error.
    statementGuard.leave(connection.get(), succeeded);
}

KvbString RDA_DAC::guardedText(const KvbString& sql, RdaParams parameters, SentValues* sent) {
    if (!statementGuard.mayCarry()) return sql;
    // psqlODBC sends a text of several statements as one simple query, the
    // values written into it as literals. A number would then be a typed
    // literal, where a prepared statement's value goes untyped and takes the
    // type its place in the statement asks for (a text column compared with
    // an int bound value works there, and fails against an int literal). A
    // quoted literal is resolved as an untyped value is, so every value goes
    // as its text, written as the driver writes a bound value of its type
    // (rdaBoundText), so that a value stored as text reads the same inside
    // the caller's level as outside it; a boolean, whose text form the
    // driver chooses, keeps the statement alone.
    sent->texts.clear();
    sent->texts.reserve(parameters.size());
    sent->values.clear();
    for (const KvbDatavar* value : parameters) {
        if (value == nullptr || value->isNull()) {
            sent->values.push_back(value);
            continue;
        }
        switch (value->getType()) {
            case KVB_STRING:
                sent->values.push_back(value);
                continue;
            case KVB_INT:
            case KVB_REAL:
            case KVB_DATE:
                sent->texts.emplace_back(rdaBoundText(*value));
                break;
            default:
                return sql;
        }
        sent->values.push_back(&sent->texts.back());
    }
    sent->carried = true;
    return sql + statementGuard.carry(connection.get());
}

bool RDA_DAC::lockNames_INT(const KvbString& tableKey, const std::vector<KvbString>& names) {
    if (ddlCallback != nullptr || !connection || connection->getDbmsType() != DAC_DBMS_POSTGRESQL) return true;
    // Transaction-level advisory locks, one per (repository and table,
    // name) pair: the resolved schema and table prefix tell two
    // repositories of one database apart, and names are folded to upper
    // case, so a check that ignores letter case is covered too (a wider
    // lock only costs a wait). The keys
    // are hashed here rather than by the server, so that every writer sorts
    // them the same way before it takes them.
    const std::uint32_t table = lockHash(lockSpace.str() + '\n' + tableKey.str(), 2166136261u);
    std::vector<std::uint32_t> keys;
    keys.reserve(names.size());
    for (const KvbString& name : names) keys.push_back(lockHash(name.upper().str(), table));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    const KvbDatavar first(static_cast<int>(table));
    for (const std::uint32_t key : keys) {
        const KvbDatavar second(static_cast<int>(key));
        const KvbDatavar* params[] = {&first, &second};
        KvbDatavar value;
        if (selectFirstValue_INT(KvbString("SELECT 1 FROM pg_advisory_xact_lock(CAST(? AS INTEGER), "
                                           "CAST(? AS INTEGER))"),
                                 params, &value) != FETCH_ROW)
            return false;
    }
    return true;
}

bool RDA_DAC::drawsIdsAhead_INT() {
    return ddlCallback == nullptr && connection && connection->getDbmsType() == DAC_DBMS_POSTGRESQL;
}

bool RDA_DAC::idConnection_INT(RDA_BaseImpl** out) {
    *out = nullptr;
    if (!drawsIdsAhead_INT()) return true;
    if (!idBackend) {
        KvbString why;
        RDA_DAC* made = createDacDataAccess(connectionText, tablePrefix, nullptr, &why);
        if (made == nullptr) {
            // The start-up wrote its own failure record: this one says what
            // the connection was for.
            noteAnswer(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1740, rdaMaskCredentials(why)));
            return false;
        }
        idBackend.reset(made);
    }
    *out = idBackend.get();
    return true;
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
    std::string out(q);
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
    const KvbString schema = getSchemaName_INT();
    if (!schema.isNull()) definition->setSchema(schema);
    const KvbString sql = definition->getDropTableSql();
    if (sql.isNull()) {
        fail(RDA_HERE, definition->getErrorMessage());
        return false;
    }
    status()->reportMessage(sql);
    if (!connection->execute(sql, nullptr)) {
        fail(RDA_HERE, connection->getErrorMessage());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- binding

bool RDA_DAC::setParameter_INT(DacStatement* statement, const KvbDatavar* value, int position, bool allowBigString,
                               bool declareInfo, const KvbString& typeLetters, const KvbString& sqlForLog,
                               KvbDatavar* outBound) {
    if (logger->enabled(KVLOG_TRACE))
        reposLog(logger, KVLOG_TRACE, RDA_HERE, "RDA_DAC::setParameter_INT [%s] sql [%s]", logName(), sqlForLog);
    if (statement == nullptr || value == nullptr) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1161));
        return false;
    }
    const KvbDatavar* bound = value;
    KvbDatavar replacement;
    int type = value->getType();
    int length = 0;
    switch (value->getType()) {
        case KVB_UNTYPED:
            if (!value->isNull()) {
                fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1161));
                return false;
            }
            type = KVB_STRING;
            length = 1;
            break;
        case KVB_DATE:
            replacement = *value;
            replacement.setType(KVB_REAL);
            bound = &replacement;
            type = KVB_REAL;
            break;
        case KVB_STRING:
            if (value->isNull()) {
                length = 1;
                break;
            }
            {
                const KvbString& text = *value->stringValue();
                length = text.isEmpty() ? 1 : static_cast<int>(text.length());
                if (allowBigString && maxTextLength > 0 && length > maxTextLength) {
                    KvbString reference;
                    if (!writeBigString_INT(text, &reference, nullptr)) return false;
                    replacement = KvbDatavar(reference);
                    bound = &replacement;
                    length = static_cast<int>(reference.length());
                }
            }
            break;
        default: break;
    }
    if (bound->isNull() && static_cast<std::size_t>(position) < typeLetters.length()) {
        switch (std::toupper(static_cast<unsigned char>(typeLetters.view()[static_cast<std::size_t>(position)]))) {
            case 'I': type = KVB_INT; break;
            case 'D': type = KVB_DATE; break;
            case 'S': type = KVB_STRING; break;
            case 'R': type = KVB_REAL; break;
            case 'B': type = KVB_BOOL; break;
            default: break;
        }
    }
    if (declareInfo && !statement->setParameterInfo(position, type, length, 0)) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 687, position, statement->getErrorMessage()));
        return false;
    }
    if (!statement->setParameter(position, *bound)) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 687, position, statement->getErrorMessage()));
        return false;
    }
    if (outBound != nullptr) *outBound = *bound;
    return true;
}

DacStatementPtr RDA_DAC::takeStatement(const KvbString& sql, bool* cached) {
    const std::string_view text = sql.view();
    if (cached != nullptr) *cached = false;
    for (auto it = statementCache.rbegin(); it != statementCache.rend(); ++it) {
        // Kept SQL is never empty, so a null sql matches none. The entry stays,
        // empty, for keepStatement to refill without copying the text again.
        if (it->statement && it->sql.view() == text) {
            if (cached != nullptr) *cached = true;
            it->statement->resetParameters();
            return std::move(it->statement);
        }
    }
    return DacStatementPtr(connection->prepare(sql));
}

void RDA_DAC::keepStatement(const KvbString& sql, DacStatementPtr statement) {
    if (!statement || sql.isEmpty() || !connection) return;
    const std::string_view text = sql.view();
    ++statementTick;
    for (auto it = statementCache.rbegin(); it != statementCache.rend(); ++it) {
        if (!it->statement && it->sql.view() == text) {
            it->statement = std::move(statement);
            it->kept = statementTick;
            return;
        }
    }
    if (statementCache.size() >= kStatementCacheSize) {
        // The entry kept longest ago goes.
        statementCache.erase(std::min_element(statementCache.begin(), statementCache.end(),
                                              [](const auto& a, const auto& b) { return a.kept < b.kept; }));
    }
    statementCache.push_back({sql, std::move(statement), statementTick});
}

DacStatementPtr RDA_DAC::prepareBound(const KvbString& sql, RdaParams parameters, bool allowBigString,
                                      const KvbString& typeLetters, bool fresh, bool* cached) {
    if (cached != nullptr) *cached = false;
    DacStatementPtr statement = fresh ? DacStatementPtr(connection->prepare(sql)) : takeStatement(sql, cached);
    if (!statement) {
        fail(RDA_HERE, connection->getErrorMessage());
        return nullptr;
    }
    for (std::size_t i = 0; i < parameters.size(); ++i)
        if (!setParameter_INT(statement.get(), parameters[i], static_cast<int>(i), allowBigString, true, typeLetters,
                              sql))
            return nullptr;
    return statement;
}

// ---------------------------------------------------------------- script text

bool RDA_DAC::substituteParameters(const KvbString& sql, RdaParams parameters, KvbString* out) {
    std::string_view rest = sql.view();
    std::string text;
    text.reserve(rest.size() + 16 * parameters.size());
    for (const KvbDatavar* value : parameters) {
        std::string valueText;
        if (value == nullptr || value->isNull()) {
            valueText = "NULL";
        } else {
            switch (value->getType()) {
                case KVB_STRING:
                case KVB_UNTYPED: valueText = quotedLiteral(value->asString().view()); break;
                // The day number the binder would send, in digits that read back exactly.
                case KVB_DATE:
                case KVB_REAL: valueText = KvbString::fromDouble(value->asDouble()).str(); break;
                case KVB_BOOL: valueText = value->asInt64() != 0 ? "1" : "0"; break;
                default: valueText = value->asString().str(); break;
            }
        }
        const std::size_t marker = rest.find('?');
        if (marker == std::string_view::npos) {
            fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1288));
            return false;
        }
        text.append(rest.substr(0, marker));
        text.append(valueText);
        rest.remove_prefix(marker + 1);
    }
    text.append(rest);
    *out = KvbString(std::move(text));
    return true;
}

// ---------------------------------------------------------------- the SQL roads

namespace {

const char* roadLogText(int road) {
    switch (road) {
        case 0: return "RDA_DAC::paramSelect_INT [%s] sql [%s]";
        case 1: return "RDA_DAC::paramSelectWTypes_INT [%s] sql [%s]";
        case 2:
        case 3: return "RDA_DAC::paramExec_INT [%s] sql [%s]";
        default: return "RDA_DAC::paramSingleton_INT [%s] sql [%s]";
    }
}

}  // namespace

RDA_BaseCursorImpl* RDA_DAC::runSelect(Road road, const KvbString& sql, const KvbString& typeLetters,
                                       RdaParams parameters) {
    const RdaStatementScope inHand(this, sql);
    lastError = emptyText();
    if (logger->enabled(KVLOG_TRACE))
        reposLog(logger, KVLOG_TRACE, RDA_HERE, roadLogText(static_cast<int>(road)), logName(), sql);
    if (ddlCallback != nullptr || !connection) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1161));
        return nullptr;
    }
    SentValues sent;
    const KvbString text = guardedText(sql, parameters, &sent);
    DacStatementPtr statement;
    DacResultSetPtr result = queryBound(text, sent.valuesOr(parameters), typeLetters, &statement);
    if (!result) return nullptr;
    return new RDA_DACCursor(this, std::move(result), std::move(statement), sql, text);
}

bool RDA_DAC::firstSightOfQuery(const KvbString& sql) {
    const std::string_view text = sql.view();
    // One statement only: the driver runs a text given to it directly as a
    // script, where a prepared one holds a single statement.
    if (text.find(';') != std::string_view::npos) return false;
    for (const CachedStatement& entry : statementCache)
        if (entry.sql.view() == text) return false;
    if (queriesSeenOnce.size() >= kQueriesSeenOnce) queriesSeenOnce.clear();
    return queriesSeenOnce.emplace(text).second;
}

DacResultSetPtr RDA_DAC::queryBound(const KvbString& sql, RdaParams parameters, const KvbString& typeLetters,
                                    DacStatementPtr* statement) {
    if (parameters.empty() && firstSightOfQuery(sql)) {
        // A query seen for the first time runs without a prepared statement:
        // psqlODBC makes a named plan of every prepared one and sends a
        // DEALLOCATE, a round trip of its own, when it is freed (at the
        // latest at close). Most such queries run once per connection (the
        // start-up's KEYVAL read, the versions of an open); one that comes
        // again is prepared then and kept.
        statement->reset();
            DacResultSetPtr result(connection->query(sql));
        if (!result) fail(RDA_HERE, connection->getErrorMessage());
        return result;
    }
    bool cached = false;
    *statement = prepareBound(sql, parameters, false, typeLetters, false, &cached);
    if (!*statement) return nullptr;
    DacResultSetPtr result((*statement)->query());
    if (!result && cached && (*statement)->failedOnStalePlan()) {
        // A kept statement describes the rows its table had when it was
        // prepared: once columns were added or the table made anew, PostgreSQL
        // refuses it ("cached plan must not change result type") where a
        // statement prepared now runs. Only that failure runs it again: any
        // other is the call's reason as it stands (a busy file is not waited
        // for twice), and inside a PostgreSQL transaction the failure has
        // aborted it, where a second run could only fail with another text.
        *statement = prepareBound(sql, parameters, false, typeLetters, true);
        if (!*statement) return nullptr;
        result.reset((*statement)->query());
    }
    if (!result) fail(RDA_HERE, (*statement)->getErrorMessage());
    return result;
}

bool RDA_DAC::runExec(Road road, const KvbString& sql, int* outRowCount, const KvbString& typeLetters,
                      RdaParams parameters) {
    const RdaStatementScope inHand(this, sql);
    lastError = emptyText();
    if (logger->enabled(KVLOG_TRACE))
        reposLog(logger, KVLOG_TRACE, RDA_HERE, roadLogText(static_cast<int>(road)), logName(), sql);
    if (ddlCallback != nullptr) {
        // Long texts go to the script as BIGSTR rows, as a live run stores them.
        std::vector<KvbDatavar> values;
        std::vector<const KvbDatavar*> pointers;
        values.reserve(parameters.size());
        for (const KvbDatavar* value : parameters) {
            if (value != nullptr && value->getType() == KVB_STRING && !value->isNull() && maxTextLength > 0 &&
                value->asString().length() > static_cast<std::size_t>(maxTextLength)) {
                KvbString reference;
                if (!writeBigString_INT(value->asString(), &reference, nullptr)) return false;
                values.emplace_back(reference);
                pointers.push_back(&values.back());
            } else {
                pointers.push_back(value);
            }
        }
        KvbString text;
        if (!substituteParameters(sql, pointers, &text)) return false;
        ddlCallback->writeDDL(text);
        return true;
    }
    if (!connection) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1161));
        return false;
    }
    SentValues sent;
    const KvbString text = guardedText(sql, parameters, &sent);
    DacStatementPtr statement = prepareBound(text, sent.valuesOr(parameters), true, typeLetters);
    if (!statement) return false;
    if (!statement->execute(outRowCount)) {
        fail(RDA_HERE, statement->getErrorMessage());
        return false;
    }
    keepStatement(text, std::move(statement));
    return true;
}

bool RDA_DAC::runSingleton(Road road, const KvbString& sql, int* outValue, const KvbString& typeLetters,
                           RdaParams parameters) {
    const RdaStatementScope inHand(this, sql);
    lastError = emptyText();
    if (logger->enabled(KVLOG_TRACE))
        reposLog(logger, KVLOG_TRACE, RDA_HERE, roadLogText(static_cast<int>(road)), logName(), sql);
    if (ddlCallback != nullptr) return false;
    if (!connection) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1161));
        return false;
    }
    SentValues sent;
    const KvbString text = guardedText(sql, parameters, &sent);
    DacStatementPtr statement;
    DacResultSetPtr result = queryBound(text, sent.valuesOr(parameters), typeLetters, &statement);
    if (!result) return false;
    const int fetched = result->fetch();
    bool ok = false;
    switch (fetched) {
        case DAC_FETCH_ROW:
            if (outValue != nullptr) *outValue = result->getValue(0).asInt();
            ok = true;
            break;
        case DAC_FETCH_END: fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1053)); break;
        case DAC_FETCH_ERROR: fail(RDA_HERE, result->getErrorMessage()); break;
        default: break;
    }
    result.reset();
    if (fetched == DAC_FETCH_ROW || fetched == DAC_FETCH_END)
        keepStatement(text, std::move(statement));
    return ok;
}

RDA_BaseCursorImpl* RDA_DAC::paramSelect_INT(const KvbString& sql, RdaParams parameters) {
    return runSelect(Road::Select, sql, emptyText(), parameters);
}

RDA_BaseCursorImpl* RDA_DAC::paramSelectWTypes_INT(const KvbString& sql, const KvbString& typeLetters,
                                                   RdaParams parameters) {
    return runSelect(Road::SelectWTypes, sql, typeLetters, parameters);
}

bool RDA_DAC::paramExec_INT(const KvbString& sql, int* outRowCount, RdaParams parameters) {
    return runExec(Road::Exec, sql, outRowCount, emptyText(), parameters);
}

bool RDA_DAC::paramExecWTypes_INT(const KvbString& sql, int* outRowCount, const KvbString& typeLetters,
                                  RdaParams parameters) {
    return runExec(Road::ExecWTypes, sql, outRowCount, typeLetters, parameters);
}

bool RDA_DAC::paramSingleton_INT(const KvbString& sql, int* outValue, RdaParams parameters) {
    return runSingleton(Road::Singleton, sql, outValue, emptyText(), parameters);
}

bool RDA_DAC::paramSingletonWTypes_INT(const KvbString& sql, int* outValue, const KvbString& typeLetters,
                                       RdaParams parameters) {
    return runSingleton(Road::SingletonWTypes, sql, outValue, typeLetters, parameters);
}

ReposDataAccessStatement* RDA_DAC::createStatement_INT(const KvbString& sql) {
    if (ddlCallback != nullptr || !connection) return nullptr;
    bool cached = false;
    DacStatementPtr native = takeStatement(sql, &cached);
    if (!native) {
        fail(RDA_HERE, connection->getErrorMessage());
        return nullptr;
    }
    if (logger->enabled(KVLOG_INFO))
        reposLog(logger, KVLOG_INFO, RDA_HERE, "RDA_DAC::createStatement_INT [%s] sql [%s]", logName(), sql);
    return new RDA_DACStatement(this, std::move(native), KvbString(""), sql, cached);
}

// ---------------------------------------------------------------- big strings

bool RDA_DAC::writeBigString_INT(const KvbString& text, KvbString* outReference, KvbString* outError) {
    if (maxTextLength <= 0 || text.length() <= static_cast<std::size_t>(maxTextLength)) {
        if (outReference != nullptr) *outReference = text;
        return true;
    }
    auto failed = [&]() {
        if (outReference != nullptr) *outReference = text;
        if (outError != nullptr) *outError = lastError;
        return false;
    };
    DacConnection* target = bigStringConnection();
    // The id and every chunk in one transaction level (the caller's, when one
    // is open): one commit for the whole text instead of one per chunk, and a
    // failure leaves no chunk behind. Chunks on the second connection get a
    // transaction of their own there; the id is drawn on the main one.
    const bool ownConnection = target != nullptr && target != connection.get();
    ReposTransaction level(this, ReposTransaction::Unlocked{});
    if (!ownConnection && !level.begin(true)) return failed();
    // Ends what was opened with a rollback; the failure's text stays the last error.
    bool chunksOpen = false;
    auto abandon = [&]() {
        const KvbString why = lastError;
        if (chunksOpen) target->endTransaction(false);
        level.rollback();
        lastError = why;
        return failed();
    };
    KvbDatavar idValue;
    if (!getNextIdsUnlocked("BIGSTR", -1, &idValue, nullptr)) return abandon();
    const int id = idValue.asInt();
    const KvbString table = getTableName_INT("BIGSTR", true, -1);
    const KvbString insertSql = kvbStringFormat("INSERT INTO %S (BS_REFID, BS_SEQ, BS_DATA) VALUES (?,?,?)", table);
    const bool markers = target != nullptr && target->getDbmsType() == kDbmsTrimsChunks;

    if (ddlCallback != nullptr) {
        std::string_view rest = text.view();
        for (int seq = 0; !rest.empty(); ++seq) {
            const RdaBigStringChunk chunk = rdaNextBigStringChunk(rest, maxTextLength, markers);
            const KvbDatavar values[] = {KvbDatavar(id), KvbDatavar(seq), KvbDatavar(chunk.stored)};
            const KvbDatavar* pointers[] = {&values[0], &values[1], &values[2]};
            KvbString sql;
            if (!substituteParameters(insertSql, pointers, &sql)) return abandon();
            ddlCallback->writeDDL(sql);
            rest.remove_prefix(chunk.consumed);
        }
        if (!ownConnection) level.commit();  // nothing to commit in script mode
        if (outReference != nullptr) *outReference = rdaMakeBigStringReference(id);
        return true;
    }

    if (target == nullptr) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1161));
        return abandon();
    }
    if (ownConnection) {
        if (!target->beginTransaction()) {
            fail(RDA_HERE, target->getErrorMessage());
            return abandon();
        }
        chunksOpen = true;
    }
    DacStatementPtr insert(target->prepare(insertSql));
    if (!insert) {
        fail(RDA_HERE, target->getErrorMessage());
        return abandon();
    }
    if (!insert->setParameterInfo(0, KVB_INT, 0, 0) || !insert->setParameterInfo(1, KVB_INT, 0, 0) ||
        !insert->setParameterInfo(2, KVB_STRING, maxTextLength, 0)) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 687, 0, insert->getErrorMessage()));
        return abandon();
    }
    std::string_view rest = text.view();
    for (int seq = 0; !rest.empty(); ++seq) {
        RdaBigStringChunk chunk = rdaNextBigStringChunk(rest, maxTextLength, markers);
        if (!insert->setParameter(0, KvbDatavar(id)) || !insert->setParameter(1, KvbDatavar(seq)) ||
            !insert->setParameter(2, KvbDatavar(std::move(chunk.stored))) || !insert->execute(nullptr)) {
            fail(RDA_HERE, insert->getErrorMessage());
            insert.reset();
            return abandon();
        }
        rest.remove_prefix(chunk.consumed);
    }
    insert.reset();
    if (ownConnection) {
        chunksOpen = false;
        if (!target->endTransaction(true)) {
            fail(RDA_HERE, target->getErrorMessage());
            target->endTransaction(false);  // whatever the failed commit left open
            return failed();
        }
    } else if (!level.commit()) {
        return failed();
    }
    if (outReference != nullptr) *outReference = rdaMakeBigStringReference(id);
    return true;
}



bool RDA_DAC::readBigString_INT(const KvbString& stored, KvbString* outText, KvbString* outError) {
    int id = 0;
    if (maxTextLength <= 0 || !rdaParseBigStringReference(stored, &id)) {
        if (outText != nullptr) *outText = stored;
        return true;
    }
    auto failed = [&](const KvbString& text) {
        fail(RDA_HERE, text);
        if (outText != nullptr) *outText = stored;
        if (outError != nullptr) *outError = lastError;
        return false;
    };
    DacConnection* source = bigStringConnection();
    if (source == nullptr) return failed(kvb_get_message(RDA_HERE, kModule, 1161));
    const KvbString sql = kvbStringFormat("SELECT BS_DATA FROM %S WHERE BS_REFID = %d ORDER BY BS_SEQ",
                                          getTableName_INT("BIGSTR", true, -1), id);
    DacResultSetPtr result(source->query(sql));
    if (!result) return failed(source->getErrorMessage());
    const bool markers = source->getDbmsType() == kDbmsTrimsChunks;
    KvbString text;  // null until a row is read
    int status;
    while ((status = result->fetch()) == DAC_FETCH_ROW) {
        KvbString chunk = result->getValue(0).asString();
        if (markers) chunk = rdaStripChunkMarkers(chunk);
        if (text.isNull()) text = KvbString("");
        text.append(chunk);
    }
    // A text cut short must not pass for the whole value.
    if (status != DAC_FETCH_END) return failed(result->getErrorMessage());
    if (outText != nullptr) *outText = text;
    return true;
}

// ---------------------------------------------------------------- statements

RDA_DACStatement::RDA_DACStatement(RDA_DAC* owner, DacStatementPtr native, const KvbString& sql,
                                   const KvbString& key, bool fromCache)
    : RDA_BaseStatementImpl(owner, sql), dac_(owner), native_(std::move(native)), key_(key), fromCache_(fromCache) {
    if (logger_->enabled(KVLOG_INFO))
        reposLog(logger_, KVLOG_INFO, RDA_HERE, "RDA_DACStatement [%s] sql [%s]", logName(), sql_);
}

void RDA_DACStatement::setParameterInfo_INT(int index, int type, int maxLength) {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_DACStatement::setParameterInfo_INT [%s]", logName());
    if (!native_) {
        logger_->logText(KVLOG_ERROR, RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1161));
        return;
    }
    if (!native_->setParameterInfo(index, type, maxLength, 0) || !fromCache_ || proven_) return;
    setting(index).now = {type, maxLength};
}

bool RDA_DACStatement::setParameter_INT(int index, const KvbDatavar& value) {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_DACStatement::setParameter_INT [%s]", logName());
    if (!fromCache_ || proven_)
        return dac_->setParameter_INT(native_.get(), &value, index, true, false, emptyText(), sql_);
    KvbDatavar bound;
    if (!dac_->setParameter_INT(native_.get(), &value, index, true, false, emptyText(), sql_, &bound)) return false;
    Setting& s = setting(index);
    s.bound = true;
    s.atBind = s.now;
    s.value = std::move(bound);
    return true;
}

RDA_DACStatement::Setting& RDA_DACStatement::setting(int index) {
    // The native statement refused positions out of range before this is reached.
    const auto position = static_cast<std::size_t>(index);
    if (settings_.size() <= position) settings_.resize(position + 1);
    return settings_[position];
}

DacStatementPtr RDA_DACStatement::prepareAgain() {
    DacConnection* connection = dac_->nativeConnection();
    if (connection == nullptr) return nullptr;
    DacStatementPtr fresh(connection->prepare(key_));
    if (!fresh) return nullptr;
    for (std::size_t i = 0; i < settings_.size(); ++i) {
        const Setting& s = settings_[i];
        const int position = static_cast<int>(i);
        // The value binds under the declaration it was bound under; the one
        // declared since stays for the next bind.
        if (s.bound && (!fresh->setParameterInfo(position, s.atBind.type, s.atBind.maxLength, 0) ||
                        !fresh->setParameter(position, s.value)))
            return nullptr;
        if (!fresh->setParameterInfo(position, s.now.type, s.now.maxLength, 0)) return nullptr;
    }
    return fresh;
}

bool RDA_DACStatement::execute_INT() {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_DACStatement::execute_INT [%s]", logName());
    if (!native_) {
        logger_->logText(KVLOG_ERROR, RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1161));
        return false;
    }
    if (!native_->execute(nullptr)) {
        reusable_ = false;
        dac_->fail(RDA_HERE, native_->getErrorMessage());
        return false;
    }
    proven_ = true;
    settings_.clear();
    return true;
}

ReposDataAccessCursor* RDA_DACStatement::select_INT() {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_DACStatement::select_INT [%s]", logName());
    if (!native_) {
        logger_->logText(KVLOG_ERROR, RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1161));
        return nullptr;
    }
    DacResultSetPtr result(native_->query());
    if (!result && fromCache_ && !proven_ && native_->failedOnStalePlan()) {
        // Prepared before columns were added or its table made anew,
        // PostgreSQL refuses the statement ("cached plan must not change
        // result type") where one prepared now runs, as the SQL roads find;
        // no other failure is run again (see queryBound).
        if (DacStatementPtr fresh = prepareAgain()) {
            native_ = std::move(fresh);
            result.reset(native_->query());
        }
    }
    if (!result) {
        reusable_ = false;
        dac_->fail(RDA_HERE, native_->getErrorMessage());
        return nullptr;
    }
    proven_ = true;
    settings_.clear();
    handedToCursor_ = true;
    // The cursor holds the only result set of the native statement and gives
    // the statement back once that is closed.
    return new RDA_DACCursor(dac_, std::move(result), std::move(native_), KvbString(""),
                             reusable_ ? key_ : KvbString());
}

KvbString RDA_DACStatement::getErrorMessage_INT() {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_DACStatement::getErrorMessage_INT [%s]", logName());
    return dac_->getErrorMessageUnlocked();
}

void RDA_DACStatement::release_INT() {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_DACStatement::release_INT [%s]", logName());
    // After a select the cursor owns the native statement; native_ is empty
    // then. Otherwise no result set of it is open: it may serve another user.
    if (native_ && reusable_) dac_->keepStatement(key_, std::move(native_));
    native_.reset();
}

// ---------------------------------------------------------------- cursors

RDA_DACCursor::RDA_DACCursor(RDA_DAC* owner, DacResultSetPtr result, DacStatementPtr statement, const KvbString& sql,
                             const KvbString& keepAs)
    : RDA_BaseCursorImpl(owner, sql),
      reusable_(!keepAs.isEmpty()),
      keepAs_(keepAs),
      dac_(owner),
      statement_(std::move(statement)),
      result_(std::move(result)) {
    if (logger_->enabled(KVLOG_INFO))
        reposLog(logger_, KVLOG_INFO, RDA_HERE, "RDA_DACCursor [%s] sql [%s]", logName(), sql_);
}

void RDA_DACCursor::release_INT() {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_DACCursor::release_INT [%s]", logName());
    finish();
}

void RDA_DACCursor::finish() {
    result_.reset();
    if (reusable_ && statement_) dac_->keepStatement(keepAs_, std::move(statement_));
    statement_.reset();
}

int RDA_DACCursor::next_INT() {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_DACCursor::next_INT [%s]", logName());
    if (rowsCached_) return nextCached();
    if (!result_ || dac_ == nullptr) return FETCH_ERROR;
    return fetchLive_INT();
}

int RDA_DACCursor::getNumCols_INT() {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_DACCursor::getNumCols_INT [%s]", logName());
    if (rowsCached_) return columnCount_;
    return result_ ? result_->getColumnCount() : 0;
}

KvbString RDA_DACCursor::getColName_INT(int column) {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_DACCursor::getColName_INT [%s]", logName());
    if (rowsCached_) {
        if (column < 0 || static_cast<std::size_t>(column) >= cachedNames_.size()) return KvbString("");
        return cachedNames_[static_cast<std::size_t>(column)];
    }
    if (!result_) return KvbString("");
    return result_->getColumnName(column);
}

KvbString RDA_DACCursor::getString_INT(int column) {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_DACCursor::getString_INT [%s]", logName());
    return getValue_INT(column).asString();
}

void RDA_DACCursor::resolve(KvbDatavar& value) {
    // Every text value passes here: it is looked at in place, not copied.
    const KvbString* stored = value.stringValue();
    if (stored == nullptr || !rdaParseBigStringReference(*stored, nullptr)) return;
    KvbString text;
    if (dac_->readBigString_INT(*stored, &text, nullptr)) value = KvbDatavar(std::move(text));
}

KvbDatavar RDA_DACCursor::getValue_INT(int column) {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_DACCursor::getValue_INT [%s]", logName());
    if (!rowsCached_ && !result_) return KvbDatavar();
    // One value built in place and returned as it is, moved nowhere.
    KvbDatavar value = rowsCached_ ? cachedValue(column) : result_->getValue(column);
    resolve(value);
    return value;
}

void RDA_DACCursor::store(RdaRowStore& out, const KvbDatavar& value) {
    // A text goes into the store from where it lies, not through a copy.
    if (const KvbString* text = value.stringValue())
        out.pushText(text->view());
    else
        out.push_back(value);
}

int RDA_DACCursor::liveColumnCount_INT() { return result_ ? result_->getColumnCount() : 0; }

KvbString RDA_DACCursor::liveColumnName_INT(int column) { return result_->getColumnName(column); }

int RDA_DACCursor::fetchLive_INT() {
    switch (result_->fetch()) {
        case DAC_FETCH_ROW: return FETCH_ROW;
        case DAC_FETCH_END: finish(); return FETCH_END;
        default:
            // A statement whose fetch failed is not trusted again.
            reusable_ = false;
            const RdaStatementScope inHand(dac_, sql_);
            dac_->fail(RDA_HERE, result_->getErrorMessage());
            return FETCH_ERROR;
    }
}

void RDA_DACCursor::appendLiveRow_INT(RdaRowStore& out, int count, bool resolveBigStrings) {
    const int available = result_->getColumnCount();
    for (int i = 0; i < count; ++i) {
        if (i >= available) {
            out.pushNull(KVB_UNTYPED);
            continue;
        }
        KvbDatavar value = result_->getValue(i);
        if (resolveBigStrings) resolve(value);
        store(out, value);
    }
}

bool RDA_DACCursor::cacheAll_INT() {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_DACCursor::cacheAll_INT [%s]", logName());
    return cacheLiveRows();
}
