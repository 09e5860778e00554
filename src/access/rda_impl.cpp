// The frame of every backend: start-up, the object lock and its trace, the
// checks of what callers hand in, and the public operations, each of which
// takes the lock once and runs the backend's unlocked _INT operation under
// the statement savepoint where the road needs it (rda_public_call.h); then
// the unlocked forms that the parts shared by every backend call, and the
// factory.
#include "access/rda_impl.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "access/dac/rda_dac.h"
#include "access/rda_public_call.h"
#include "access/repos_failure.h"
#include "access/sqlite/rda_sqlite.h"
#include "kvbase/kvb_config.h"
#include "kvbase/kvb_message.h"
#include "reposadmin/backend_kind.h"

namespace {

constexpr const char* kRdaLoggerName = "KV.Repos.ReposAdmin.RDA";
constexpr const char* kLockTraceLoggerName = "KV.Repos.ReposAdmin.RDA.LockTrace";

// Numbers backends, statements and cursors for their log names.
std::atomic<int> g_objectCounter{0};

}  // namespace

// ---------------------------------------------------------------- backend frame

RDA_BaseImpl::RDA_BaseImpl() { kvAtomInit(&holderNumber, -1); }

RDA_BaseImpl::~RDA_BaseImpl() = default;

int RDA_BaseImpl::nextObjectNumber() { return g_objectCounter.fetch_add(1); }

KvbString RDA_BaseImpl::logName() const { return kvbStringFormat("%s%d", kTagRepo, objectNumber); }

void RDA_BaseImpl::fail(const char* sourceFile, int line, const KvbString& text) {
    lastError = text;
    recordedError.setNull();
    if (logger == nullptr) return;
    const bool expected = failureExpected || reposFailuresExpected();
    const int level = expected ? KVLOG_INFO : KVLOG_ERROR;
    if (statementInHand == nullptr) {
        logger->logText(level, sourceFile, line, text);
    } else if (logger->enabled(level)) {
        // A batch's statement repeats its row of markers: its head says which.
        constexpr std::size_t kShown = 400;
        const std::string_view sql = statementInHand->view();
        reposLog(logger, level, sourceFile, line, "%S SQL [%s%s]", text,
                 std::string(sql.substr(0, kShown)).c_str(), sql.size() > kShown ? " ..." : "");
    }
    if (!expected) recordedError = text;
}

RdaStatementScope::RdaStatementScope(RDA_BaseImpl* owner, const KvbString& sql)
    : owner_(owner), outer_(owner->statementInHand) {
    owner_->statementInHand = &sql;
}

RdaStatementScope::~RdaStatementScope() { owner_->statementInHand = outer_; }

void RDA_BaseImpl::noteAnswer(const char* sourceFile, int line, const KvbString& text) {
    lastError = text;
    recordedError.setNull();
    if (logger != nullptr) logger->logText(KVLOG_INFO, sourceFile, line, text);
}

const KvbString* RDA_BaseImpl::acceptSql(const KvbString& sql, KvbString* cut) {
    // A refusal is the caller's error, logged with the text it refuses.
    auto refuse = [&](const KvbString& text) -> const KvbString* {
        lastError = text;
        if (logger != nullptr) reposLog(logger, KVLOG_ERROR, RDA_HERE, "%S SQL [%S]", lastError, sql);
        noteRecorded();
        return nullptr;
    };
    const RdaSqlDialect dialect = sqlDialect_INT();
    const RdaSqlScan scan = rdaScanSql(sql.view(), dialect);
    if (scan.verdict == RdaSqlScan::Nul) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, KVB_MODULE_REPOSITORY, 1722, static_cast<int>(scan.at)));
        return nullptr;
    }
    // Every road gives the same answer to a text without a statement;
    // the drivers would each say something else, or run nothing.
    if (scan.verdict != RdaSqlScan::Nul && rdaHoldsNoStatement(sql.view(), dialect))
        return refuse(kvb_get_message(RDA_HERE, KVB_MODULE_REPOSITORY, 1787));
    const std::string setter = rdaSettingChange(sql.view(), dialect);
    if (!setter.empty()) return refuse(kvb_get_message(RDA_HERE, KVB_MODULE_REPOSITORY, 1736, setter.c_str()));
    // Where the database can tell what the text is, its word stands: our
    // reading of a byte-order mark, a quote or a comment may differ from it.
    const RdaTextJudgement judged = judgeCallerText_INT(sql);
    std::size_t length = scan.length;
    switch (judged.verdict) {
        case RdaTextJudgement::Several:
            // The native SQLite driver would refuse the second statement and
            // SQLite's prepare drop it unseen: no road gets it.
            return refuse(kvb_get_message(RDA_HERE, KVB_MODULE_REPOSITORY, 1721, static_cast<int>(judged.at)));
        case RdaTextJudgement::Transaction:
            return refuse(kvb_get_message(RDA_HERE, KVB_MODULE_REPOSITORY, 1730, judged.word.c_str()));
        case RdaTextJudgement::Setting:
            return refuse(kvb_get_message(RDA_HERE, KVB_MODULE_REPOSITORY, 1736, judged.word.c_str()));
        case RdaTextJudgement::One: length = judged.length; break;
        case RdaTextJudgement::Unprepared:
        case RdaTextJudgement::Unjudged: {
            // A text the database cannot read would fail at its prepare all
            // the same; one that begins with the library's verbs is refused
            // for that, in the same words on every road.
            if (scan.verdict == RdaSqlScan::Several) {
                // psqlODBC would run the second statement. Where the database
                // could not prepare the first, the second is still what is
                // wrong with the text: what would run is nothing of it, and an
                // empty text's failure is no reason.
                return refuse(kvb_get_message(RDA_HERE, KVB_MODULE_REPOSITORY, 1721, static_cast<int>(scan.at)));
            }
            if (judged.verdict == RdaTextJudgement::Unjudged && scan.verdict == RdaSqlScan::Unclear) {
                // Whatever rides behind the text in the same query (the
                // statement savepoint's renewal) or a value the driver
                // writes into it must stay where it is put.
                return refuse(kvb_get_message(RDA_HERE, KVB_MODULE_REPOSITORY, 1737, scan.unclear,
                                              static_cast<int>(scan.at)));
            }
            const RdaLeadingVerb verb = rdaLeadingVerb(sql.view(), dialect);
            // The levels are the library's: a commit or a rollback of the
            // caller's text would end them behind their owners' backs, and a
            // savepoint of its own would hide the statement savepoint. The
            // session's settings are the library's too: its waits are
            // bounded by them.
            if (verb.kind == RdaLeadingVerb::Transaction)
                return refuse(kvb_get_message(RDA_HERE, KVB_MODULE_REPOSITORY, 1730, std::string(verb.word).c_str()));
            if (verb.kind == RdaLeadingVerb::Setting)
                return refuse(kvb_get_message(RDA_HERE, KVB_MODULE_REPOSITORY, 1736, std::string(verb.word).c_str()));
            break;
        }
    }
    if (length >= sql.length()) return &sql;
    // The drivers differ on a closing ";" with comments after it; none gets one.
    *cut = KvbString(sql.view().substr(0, length));
    return cut;
}

bool RDA_BaseImpl::acceptValue(const KvbDatavar* value, bool stored) {
    const KvbString* text = value != nullptr ? value->stringValue() : nullptr;
    return text == nullptr || acceptText(*text, stored);
}

namespace {

// Whether text is of the big-string reference form without being exactly a
// reference of issued.
bool foreignReference(const KvbString& text, const std::unordered_set<int>& issued) {
    if (!text.view().starts_with(kBigStringReferencePrefix)) return false;
    int id = 0;
    return rdaParseBigStringReference(text, &id) && !(issued.count(id) != 0 && text == rdaMakeBigStringReference(id));
}

}  // namespace

bool RDA_BaseImpl::holdsForeignReference(RdaParams values) const {
    for (const KvbDatavar* value : values) {
        const KvbString* text = value != nullptr ? value->stringValue() : nullptr;
        if (text != nullptr && !text->isNull() && foreignReference(*text, issuedReferences)) return true;
    }
    return false;
}

bool RDA_BaseImpl::acceptText(const KvbString& textIn, bool stored) {
    if (textIn.isNull()) return true;
    const KvbString* text = &textIn;
    if (stored && foreignReference(*text, issuedReferences)) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, KVB_MODULE_REPOSITORY, 1723));
        return false;
    }
    if (cutsTextAtNul_INT()) {
        const std::string_view view = text->view();
        if (const void* nul = view.empty() ? nullptr : std::memchr(view.data(), '\0', view.size())) {
            fail(RDA_HERE, kvb_get_message(RDA_HERE, KVB_MODULE_REPOSITORY, 1722,
                                           static_cast<int>(static_cast<const char*>(nul) - view.data())));
            return false;
        }
    }
    return true;
}

bool RDA_BaseImpl::acceptValues(RdaParams values, bool stored) {
    for (const KvbDatavar* value : values)
        if (!acceptValue(value, stored)) return false;
    return true;
}

const KvbString* RDA_BaseImpl::acceptCall(const KvbString& sql, KvbString* cut, RdaParams values, bool stored) {
    const KvbString* text = acceptSql(sql, cut);
    return text != nullptr && acceptValues(values, stored) ? text : nullptr;
}

bool RDA_BaseImpl::init(const KvbString& connectionOrPath, const KvbString& prefix, bool create,
                        RepositoryStatusCallback* callback) {
    if (lockHandle) return false;
    processGuard = &RepositorySingleton::instance();
    if (!processGuard->attach(0)) return false;
    processGuard->lock();
    lockHandle = kvLockCreate(1, 0);
    processGuard->unlock();
    processGuard->detach();
    if (!lockHandle) return false;
    // Held by the starting thread until start-up ends. Taken once the
    // process-wide guard is given back: no thread takes the guard while it
    // holds an object's lock, so the two are never taken in both orders
    // (a backend's start-up inside another one's call, as the ids'
    // connection's, takes the guard under that call's lock).
    kvLockGet(lockHandle.get(), 1, 1);

    kvAtomInit(&holderNumber, -1);
    holderTag.store("", std::memory_order_relaxed);
    holderFile.store("", std::memory_order_relaxed);
    holderLine.store(-1, std::memory_order_relaxed);
    logger = kvlogGetLogger(kRdaLoggerName);
    lockTraceLogger = kvlogGetLogger(kLockTraceLoggerName);
    errorMessage = kvb_get_message(RDA_HERE, KVB_MODULE_REPOSITORY, 1584);
    initialErrorMessage = errorMessage;

    bool result = false;
    KvbConfigOptions* options = kvbGetConfigOptions();
    if (options == nullptr) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, KVB_MODULE_REPOSITORY, 292, kvbGetConfigError()));
    } else {
        // Every backend reads the site's table-creation document at its
        // start, the direct SQLite road included, though that road builds
        // its DDL itself and has no statement the document replaces: an
        // unusable document is said at level 5 and start-up goes on.
        KvbDatavar specPath;
        options->getValue("REPOS/CREATE_SPEC_PATH", specPath);
        specDocument = rdaMakeSpecDocument();
        if (specDocument && !specPath.asString().isEmpty() && !specDocument->load(specPath.asString()))
            logger->logText(KVLOG_ERROR, RDA_HERE, specDocument->getErrorMessage());

        KvbDatavar locking;
        const bool present = options->getValue("BASE/QUELDARO", locking);
        lockingEnabled = true;
        if (!present || locking.asString().isEmpty()) {
            lockingEnabled = false;
        } else {
            bool unreadable = false;
            const bool on = locking.asBool(&unreadable);
            if (!on && !unreadable) lockingEnabled = false;
        }
        // Off is the default: a note, not a warning on every open.
        if (!lockingEnabled) reposLog(logger, KVLOG_INFO, RDA_HERE, "Thread locking is disabled");

        objectNumber = nextObjectNumber();
        result = init_INT(connectionOrPath, prefix, create);
        if (result) statusCallback = callback != nullptr ? callback : &defaultCallback;
    }
    // The start-up's reasons are its thread's, as any call's.
    reasonsThread = reposThreadKey();
    reasonsLife = ReposThreadLife::current();
    kvLockRelease(lockHandle.get());
    return result;
}

void RDA_BaseImpl::takeThreadReasons() {
    if (reasonsLife.alive()) {
        ThreadReasons& previous = threadReasons.at(reasonsThread, reasonsLife);
        previous.lastError = std::move(lastError);
        previous.errorMessage = std::move(errorMessage);
        previous.recordedError = std::move(recordedError);
    }
    reasonsThread = reposThreadKey();
    reasonsLife = ReposThreadLife::current();
    ThreadReasons* own = threadReasons.find();
    if (own == nullptr) {
        lastError = KvbString();
        errorMessage = initialErrorMessage;
        recordedError = KvbString();
        return;
    }
    lastError = std::move(own->lastError);
    errorMessage = std::move(own->errorMessage);
    recordedError = std::move(own->recordedError);
    threadReasons.erase(reasonsThread);
}

void RDA_BaseImpl::acquireTracedLock(const char* sourceFile, int line, const char* tag, int number) {
    const int holder = kvAtomGet(&holderNumber);
    if (holder != -1)
        reposLog(lockTraceLogger, KVLOG_TRACE, sourceFile, line,
                 "lock requested by [%s%d] at [%s:%d] potential deadlock with [%s%d] at [%s:%d]", tag, number,
                 sourceFile, line, holderTag.load(std::memory_order_relaxed), holder,
                 holderFile.load(std::memory_order_relaxed), holderLine.load(std::memory_order_relaxed));
    kvLockGet(lockHandle.get(), 1, 1);
    if (holder != -1)
        reposLog(lockTraceLogger, KVLOG_TRACE, sourceFile, line, "no deadlock, freed by [%s%d] at [%s:%d]",
                 holderTag.load(std::memory_order_relaxed), holder, holderFile.load(std::memory_order_relaxed),
                 holderLine.load(std::memory_order_relaxed));
    kvAtomSet(&holderNumber, holder, number);
    holderTag.store(tag, std::memory_order_relaxed);
    holderFile.store(sourceFile, std::memory_order_relaxed);
    holderLine.store(line, std::memory_order_relaxed);
}

// The values of a variadic call, collected once into params.
#define RDA_VARARG_PARAMS(n, params)                    \
    std::vector<const KvbDatavar*> params;              \
    {                                                   \
        va_list ap_;                                    \
        va_start(ap_, n);                               \
        params = rdaCollectParams(n, ap_);              \
        va_end(ap_);                                    \
    }

#define RDA_LOCK() RdaLockScope rdaLockScope_(this, RDA_HERE, kTagRepo, objectNumber)
// The lock for an operation that sends statements: with locking on it waits
// its turn while another thread's levels are open, and answers failure when
// the turn did not come (rda_levels.cpp, invariant 8).
#define RDA_TURN_OR(failure)                                                                           \
    RdaLockScope rdaLockScope_(this, RDA_HERE, kTagRepo, objectNumber, RdaLockScope::TakeTurn{}); \
    if (rdaLockScope_.refused()) return failure

// A caller reads a reason on one line, as its record has it.
KvbString RDA_BaseImpl::getErrorMessage() {
    RDA_LOCK();
    return reposOneLine(errorMessage);
}

KvbString RDA_BaseImpl::getLastError() {
    RDA_LOCK();
    return reposOneLine(lastError);
}

bool RDA_BaseImpl::lastErrorRecorded() {
    RDA_LOCK();
    return !lastError.isEmpty() && !recordedError.isNull() && lastError.view() == recordedError.view();
}

void RDA_BaseImpl::release() {
    {
        RDA_LOCK();
        close_INT();
    }
    kvAtomDestroy(&holderNumber);
    delete this;
}

KvbString RDA_BaseImpl::getTableName(const char* name, bool quoted, int suffix) {
    RDA_LOCK();
    // A caller puts the name into SQL text: only a plain key may make one.
    if (name == nullptr || !rdaIsPlainIdentifier(name, false) || suffix < -1) {
        lastError = kvb_get_message(RDA_HERE, KVB_MODULE_REPOSITORY, 1161);
        if (logger != nullptr)
            reposLog(logger, KVLOG_ERROR, RDA_HERE, "%S Not a table key: [%s]", lastError, name ? name : "(null)");
        noteRecorded();
        return KvbString();
    }
    return getTableName_INT(name, quoted, suffix);
}

bool RDA_BaseImpl::getTablePrefix(bool withoutSchema, KvbString* outPrefix, KvbString* outError) {
    RDA_LOCK();
    return getTablePrefixUnlocked(withoutSchema, outPrefix, outError);
}

KvbString RDA_BaseImpl::getSchemaName() {
    RDA_LOCK();
    return getSchemaName_INT();
}

KvbString RDA_BaseImpl::repositorySchema() {
    RDA_LOCK();
    return repositorySchema_INT();
}

KvbString RDA_BaseImpl::getIndexName(int number, const KvbString& table) {
    RDA_LOCK();
    return getIndexName_INT(number, table);
}

KvbString RDA_BaseImpl::getColumnList(const KvbString& tableKey, const char* alias) {
    RDA_LOCK();
    return getColumnListUnlocked(tableKey, alias);
}

bool RDA_BaseImpl::lockNames(const KvbString& tableKey, const std::vector<KvbString>& names) {
    RDA_TURN_OR(false);
    if (ddlCallback != nullptr || !inTransaction_INT() || names.empty()) return true;
    lastError = KvbString("");
    return callerStatement(this, false, [&] { return lockNames_INT(tableKey, names); });
}

ReposDataAccessCursor* RDA_BaseImpl::paramSelect(const KvbString& sql, int n, ...) {
    RDA_VARARG_PARAMS(n, params);
    RDA_TURN_OR(nullptr);
    KvbString cut;
    const KvbString* text = acceptCall(sql, &cut, params, false);
    if (text == nullptr) return nullptr;
    return callerStatement(this, true, [&] { return paramSelect_INT(*text, params); });
}

ReposDataAccessCursor* RDA_BaseImpl::paramSelectWTypes(const KvbString& sql, const KvbString& typeLetters, int n,
                                                       ...) {
    RDA_VARARG_PARAMS(n, params);
    RDA_TURN_OR(nullptr);
    KvbString cut;
    const KvbString* text = acceptCall(sql, &cut, params, false);
    if (text == nullptr) return nullptr;
    return callerStatement(this, true,
                           [&] { return paramSelectWTypes_INT(*text, typeLetters, params); });
}

ReposDataAccessCursor* RDA_BaseImpl::paramSelectV(const KvbString& sql, int n, va_list parameters) {
    va_list ap;
    va_copy(ap, parameters);
    const std::vector<const KvbDatavar*> params = rdaCollectParams(n, ap);
    va_end(ap);
    RDA_TURN_OR(nullptr);
    KvbString cut;
    const KvbString* text = acceptCall(sql, &cut, params, false);
    if (text == nullptr) return nullptr;
    return callerStatement(this, true, [&] { return paramSelect_INT(*text, params); });
}

bool RDA_BaseImpl::paramExec(const KvbString& sql, int* outRowCount, int n, ...) {
    RDA_VARARG_PARAMS(n, params);
    RDA_TURN_OR(false);
    KvbString cut;
    const KvbString* text = acceptCall(sql, &cut, params, true);
    if (text == nullptr) return false;
    return callerStatement(this, true, [&] { return paramExec_INT(*text, outRowCount, params); });
}

bool RDA_BaseImpl::paramExecWTypes(const KvbString& sql, int* outRowCount, const KvbString& typeLetters, int n,
                                   ...) {
    RDA_VARARG_PARAMS(n, params);
    RDA_TURN_OR(false);
    KvbString cut;
    const KvbString* text = acceptCall(sql, &cut, params, true);
    if (text == nullptr) return false;
    return callerStatement(
        this, true, [&] { return paramExecWTypes_INT(*text, outRowCount, typeLetters, params); });
}

bool RDA_BaseImpl::paramSingleton(const KvbString& sql, int* outValue, int n, ...) {
    RDA_VARARG_PARAMS(n, params);
    RDA_TURN_OR(false);
    KvbString cut;
    const KvbString* text = acceptCall(sql, &cut, params, false);
    if (text == nullptr) return false;
    return callerStatement(this, true, [&] { return paramSingleton_INT(*text, outValue, params); });
}

bool RDA_BaseImpl::paramSingletonWTypes(const KvbString& sql, int* outValue, const KvbString& typeLetters, int n,
                                        ...) {
    RDA_VARARG_PARAMS(n, params);
    RDA_TURN_OR(false);
    KvbString cut;
    const KvbString* text = acceptCall(sql, &cut, params, false);
    if (text == nullptr) return false;
    return callerStatement(
        this, true, [&] { return paramSingletonWTypes_INT(*text, outValue, typeLetters, params); });
}

ReposDataAccessStatement* RDA_BaseImpl::createStatement(const KvbString& sql) {
    RDA_TURN_OR(nullptr);
    KvbString cut;
    const KvbString* text = acceptSql(sql, &cut);
    if (text == nullptr) return nullptr;
    // A server may parse the text at the prepare and fail there.
    return callerStatement(this, false, [&] { return createStatement_INT(*text); });
}

bool RDA_BaseImpl::isDAC() {
    RDA_LOCK();
    return isDAC_INT();
}

bool RDA_BaseImpl::createTables(TableCreateOptions options) {
    RDA_TURN_OR(false);
    // One transaction level for the whole walk (the caller's, when one is
    // open): a file syncs once instead of after every statement. What was
    // made before a failure or a cancel is committed, as statement by
    // statement it would have been; but where a failed statement aborted the
    // transaction (a server), nothing of it can stay, and a commit would be
    // one more statement refused, recorded as a failure of its own beside
    // the one that counts: the level is rolled back there.
    // Immediate: the walk reads the catalogue before it writes.
    return callerStatement(this, false, [&] {
        ReposTransaction level(this, ReposTransaction::Unlocked{});
        if (!level.begin(true)) return false;
        lastError = KvbString("");
        const bool made = createTables_INT(options);
        const KvbString why = lastError;
        // A cancel leaves no reason: nothing failed.
        if (made || why.isEmpty() || !failedStatementAbortsTransaction_INT()) {
            const bool committed = level.commit();
            if (made) return committed;
        } else {
            level.rollback();
        }
        lastError = why;
        return false;
    });
}

// The DDL, bulk rows and big strings below pass the write gate where their
// statements are sent (the backends' table and index work, their loaders,
// the big-string writer), before the first write of the call.
bool RDA_BaseImpl::updateTables(TableCreateOptions options) {
    RDA_TURN_OR(false);
    return callerStatement(this, false, [&] { return updateTables_INT(options); });
}

bool RDA_BaseImpl::dropTable(const KvbString& table) {
    RDA_TURN_OR(false);
    return callerStatement(this, false, [&] { return dropTable_INT(table); });
}

void RDA_BaseImpl::setDDLCallback(ReposDDLCallback* callback) {
    RDA_LOCK();
    setDDLCallback_INT(callback);
}

bool RDA_BaseImpl::createHSMIndexes(int historicalMetricId, int groupFieldCount) {
    RDA_TURN_OR(false);
    return callerStatement(this, false, [&] { return createHSMIndexes_INT(historicalMetricId, groupFieldCount); });
}

bool RDA_BaseImpl::createHCMIndexes(int historicalMetricId, int groupFieldCount) {
    RDA_TURN_OR(false);
    return callerStatement(this, false, [&] { return createHCMIndexes_INT(historicalMetricId, groupFieldCount); });
}

bool RDA_BaseImpl::createFrequencyIndexes(int fieldId) {
    RDA_TURN_OR(false);
    return callerStatement(this, false, [&] { return createFrequencyIndexes_INT(fieldId); });
}

bool RDA_BaseImpl::dropHSMIndexes(const KvbString& table, int historicalMetricId) {
    RDA_TURN_OR(false);
    return callerStatement(this, false, [&] { return dropHSMIndexes_INT(table, historicalMetricId); });
}

bool RDA_BaseImpl::dropHCMIndexes(const KvbString& table, int historicalMetricId) {
    RDA_TURN_OR(false);
    return callerStatement(this, false, [&] { return dropHCMIndexes_INT(table, historicalMetricId); });
}

bool RDA_BaseImpl::dropFrequencyIndexes(const KvbString& table, int fieldId) {
    RDA_TURN_OR(false);
    return callerStatement(this, false, [&] { return dropFrequencyIndexes_INT(table, fieldId); });
}

int RDA_BaseImpl::getTableColumns(const KvbString& table, std::vector<ColumnInfo>* out) {
    RDA_TURN_OR(0);
    lastError = KvbString("");
    // 0 for a missing table as for a failure: the reason tells them apart.
    return guardedOperation(this, false, [&] { return getTableColumns_INT(table, out); },
                            [&](int count) { return count > 0 || lastError.isEmpty(); });
}

bool RDA_BaseImpl::createTable(const KvbString& table, const std::vector<ColumnInfo>& columns) {
    RDA_TURN_OR(false);
    return callerStatement(this, false, [&] { return createTable_INT(table, columns); });
}

int RDA_BaseImpl::getMaxTextLength() {
    RDA_LOCK();
    return getMaxTextLength_INT();
}

bool RDA_BaseImpl::readBigString(const KvbString& stored, KvbString* outText, KvbString* outError) {
    RDA_TURN_OR(refusedTurn(outError));
    return callerStatement(this, false, [&] {
        // A text too large for the memory left is a read that fails.
        return reposWithinMemory([&] { return readBigString_INT(stored, outText, outError); },
                                 [&](const std::exception& failure) {
                                     fail(RDA_HERE, kvb_get_message(RDA_HERE, KVB_MODULE_REPOSITORY, 1797,
                                                                    failure.what()));
                                     if (outError != nullptr) *outError = lastError;
                                     return false;
                                 });
    });
}

bool RDA_BaseImpl::writeBigString(const KvbString& text, KvbString* outReference, KvbString* outError) {
    RDA_TURN_OR(refusedTurn(outError));
    // The text checked where it is: a copy of it only to check it doubled
    // the memory a big string takes and cost a tenth of writing it.
    if (!acceptText(text, true)) {
        if (outReference != nullptr) *outReference = text;
        if (outError != nullptr) *outError = lastError;
        return false;
    }
    KvbString reference;
    if (!callerStatement(this, false, [&] { return writeBigString_INT(text, &reference, outError); })) {
        if (outReference != nullptr) *outReference = reference;
        return false;
    }
    int id = 0;
    if (rdaParseBigStringReference(reference, &id)) issuedReferences.insert(id);
    if (outReference != nullptr) *outReference = std::move(reference);
    return true;
}

KvbString RDA_BaseImpl::getQuoteChar() {
    RDA_LOCK();
    return getQuoteChar_INT();
}

ReposDataAccessCursor* RDA_BaseImpl::getTableIndexes(const KvbString& table) {
    RDA_TURN_OR(nullptr);
    return callerStatement(this, false, [&] { return getTableIndexes_INT(table); });
}

bool RDA_BaseImpl::dropTableIndexes(const KvbString& table) {
    RDA_TURN_OR(false);
    return callerStatement(this, false, [&] { return dropTableIndexes_INT(table); });
}

bool RDA_BaseImpl::createIndex(const KvbString& table, const KvbString& column, const KvbString& indexName) {
    RDA_TURN_OR(false);
    return callerStatement(this, false, [&] { return createIndex_INT(table, column, indexName); });
}

bool RDA_BaseImpl::needsJoinParentheses() {
    RDA_LOCK();
    return needsJoinParentheses_INT();
}

bool RDA_BaseImpl::checkDbmsSupported() {
    RDA_LOCK();
    return checkDbmsSupported_INT();
}

KvbString RDA_BaseImpl::getRepositoryUUID() {
    RDA_TURN_OR(KvbString(""));
    lastError = KvbString("");
    // No row and a failed read both answer empty: the reason tells them apart.
    return guardedOperation(this, false, [&] { return getRepositoryUUIDUnlocked(); },
                            [&](const KvbString&) { return lastError.isEmpty(); });
}

bool RDA_BaseImpl::isBulkLoadAvailable() {
    RDA_LOCK();
    return isBulkLoadAvailable_INT();
}

bool RDA_BaseImpl::beginBulkLoad(int batchRows, const KvbString& table, const std::vector<ColumnInfo>* columns) {
    RDA_TURN_OR(false);
    return callerStatement(this, false, [&] { return beginBulkLoad_INT(nullptr, batchRows, table, columns); });
}

bool RDA_BaseImpl::addBulkLoadRow(int n, ...) {
    va_list ap;
    va_start(ap, n);
    const std::vector<const KvbDatavar*> values = rdaCollectParams(n, ap);
    va_end(ap);
    RDA_TURN_OR(false);
    if (!acceptValues(values, true)) return false;
    return callerStatement(this, false, [&] { return addBulkLoadRow_INT(nullptr, values); });
}

bool RDA_BaseImpl::endBulkLoad(bool commit) {
    RDA_TURN_OR(false);
    return callerStatement(this, false, [&] { return endBulkLoad_INT(nullptr, commit); });
}

bool RDA_BaseImpl::beginKeyedBulkLoad(const void* load, int batchRows, const KvbString& table,
                                      const std::vector<ColumnInfo>* columns) {
    RDA_TURN_OR(false);
    return callerStatement(this, false, [&] { return beginBulkLoad_INT(load, batchRows, table, columns); });
}

bool RDA_BaseImpl::addKeyedBulkLoadRow(const void* load, std::span<const KvbDatavar> row) {
    std::vector<const KvbDatavar*> values;
    values.reserve(row.size());
    for (const KvbDatavar& value : row) values.push_back(&value);
    RDA_TURN_OR(false);
    if (!acceptValues(values, true)) return false;
    return callerStatement(this, false, [&] { return addBulkLoadRow_INT(load, values); });
}

bool RDA_BaseImpl::endKeyedBulkLoad(const void* load, bool commit) {
    RDA_TURN_OR(false);
    return callerStatement(this, false, [&] { return endBulkLoad_INT(load, commit); });
}

bool RDA_BaseImpl::heldLevelOpen() {
    RDA_LOCK();
    // Another thread's levels are not the caller's: its begin waits for
    // them to end.
    if (!inOwnTransaction_INT()) return false;
    for (const Level& level : levels)
        if (level.held) return true;
    return false;
}

bool RDA_BaseImpl::supportsIdReseed() {
    RDA_LOCK();
    return supportsIdReseed_INT();
}

void* RDA_BaseImpl::getNativeConnection() {
    RDA_LOCK();
    return getNativeConnection_INT();
}

int RDA_BaseImpl::openFileDescriptor() {
    RDA_LOCK();
    return openFileDescriptor_INT();
}

bool RDA_BaseImpl::holdFileAlone() {
    RDA_LOCK();
    return holdFileAlone_INT();
}

#undef RDA_LOCK
#undef RDA_TURN_OR
#undef RDA_VARARG_PARAMS

// ---------------------------------------------------------------- unlocked forms

RDA_BaseCursorImpl* RDA_BaseImpl::paramSelectUnlocked(const KvbString& sql, RdaParams parameters) {
    return paramSelect_INT(sql, parameters);
}

bool RDA_BaseImpl::paramExecUnlocked(const KvbString& sql, int* outRowCount, RdaParams parameters) {
    return paramExec_INT(sql, outRowCount, parameters);
}

bool RDA_BaseImpl::paramSingletonUnlocked(const KvbString& sql, int* outValue, RdaParams parameters) {
    return paramSingleton_INT(sql, outValue, parameters);
}

int RDA_BaseImpl::selectFirstValue_INT(const KvbString& sql, RdaParams parameters, KvbDatavar* outValue) {
    RDA_BaseCursorImpl* cursor = paramSelectUnlocked(sql, parameters);
    if (cursor == nullptr) return FETCH_ERROR;
    const int status = cursor->next_INT();
    if (status == FETCH_ROW && outValue != nullptr) *outValue = cursor->getValue_INT(0);
    cursor->disposeUnlocked();
    return status;
}

bool RDA_BaseImpl::getTablePrefixUnlocked(bool withoutSchema, KvbString* outPrefix, KvbString* /*outError*/) {
    KvbString prefix = tablePrefix.isNull() ? KvbString("") : tablePrefix;
    if (withoutSchema) {
        const std::size_t dot = prefix.find('.');
        if (dot != KvbString::npos) prefix = prefix.substring(dot + 1);
    }
    if (outPrefix != nullptr) *outPrefix = prefix;
    return true;
}

KvbString RDA_BaseImpl::getRepositoryUUIDUnlocked() {
    KvbString result("");
    const KvbString sql = kvbStringFormat("SELECT I_UUID FROM %s WHERE I_TYPE=?", getTableName_INT("INFO", true, -1));
    const KvbDatavar type("KVREPOSITORY");
    const KvbDatavar* params[] = {&type};
    RDA_BaseCursorImpl* cursor = paramSelectUnlocked(sql, params);
    if (cursor == nullptr) return result;
    if (cursor->next_INT() == FETCH_ROW) result = cursor->getString_INT(0);
    cursor->disposeUnlocked();
    return result;
}

namespace {

// A failure sends the caller to the backend's own DDL instead: the commands
// run in a level of their own, so what they did and the failure are undone
// alone.
bool runCommands(RDA_BaseImpl* backend, const std::vector<KvbString>& commands) {
    if (commands.empty()) return false;
    ReposTransaction level(backend, ReposTransaction::Unlocked{});
    if (!level.beginWithin()) return false;
    for (const KvbString& command : commands) {
        if (!backend->paramExecUnlocked(command, nullptr, {})) return false;
    }
    return level.commit();
}

}  // namespace

bool RDA_BaseImpl::runSpecTableCommands(const KvbString& dbmsName, const KvbString& schema, const KvbString& table,
                                        const KvbString& fieldList) {
    if (!specDocument) return false;
    std::vector<KvbString> commands;
    if (!specDocument->getTableCommands(table, schema, KvbString(""), dbmsName, fieldList, &commands)) {
        logger->logText(KVLOG_ERROR, RDA_HERE, specDocument->getErrorMessage());
        return false;
    }
    return runCommands(this, commands);
}

bool RDA_BaseImpl::runSpecIndexCommands(const KvbString& dbmsName, const KvbString& schema, const KvbString& table,
                                        const KvbString& indexName, const KvbString& fieldList) {
    if (!specDocument) return false;
    std::vector<KvbString> commands;
    if (!specDocument->getIndexCommands(indexName, table, schema, KvbString(""), dbmsName, fieldList, &commands)) {
        logger->logText(KVLOG_ERROR, RDA_HERE, specDocument->getErrorMessage());
        return false;
    }
    return runCommands(this, commands);
}

// ---------------------------------------------------------------- factory

ReposDataAccess* createReposDataAccess(int kind, const KvbString& connectionOrPath, const KvbString& tablePrefix,
                                       RepositoryStatusCallback* callback, KvbString* outError) {
    switch (kind) {
        case BACKEND_CONNECTIVITY:
            return createDacDataAccess(connectionOrPath, tablePrefix, callback, outError);
        case BACKEND_SQLITE_CREATE:
            return createSqliteDataAccess(connectionOrPath, callback, outError);
        case BACKEND_SQLITE_OPEN:
            return openSqliteDataAccess(connectionOrPath, callback, outError);
        default:
            return nullptr;
    }
}
