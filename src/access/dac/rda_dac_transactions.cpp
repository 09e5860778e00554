// The connectivity backend's transactions: the database's side of the
// frame's levels, the statement savepoint that covers a caller's operations
// on PostgreSQL (and the text a one-statement call carries it in), the name
// locks, and the ids' second connection.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "access/dac/rda_dac.h"
#include "kvbase/kvb_busy.h"
#include "kvbase/kvb_message.h"

namespace {

constexpr const char* kModule = KVB_MODULE_REPOSITORY;

// A DBMS type code the backend branches on (other than those dac.h names).
constexpr int kDbmsCommitsAfterDdl = 14;

// How far the ids connection's lock_timeout may lie above what is left of a
// call's budget before it is set again: a draw waits a few milliseconds
// more at most, instead of a round trip before every draw of a call.
constexpr long long kIdLimitSlackMs = 50;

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

}  // namespace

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

void RDA_DAC::dropLevelLoads_INT() {
    // Every level is gone when this is asked: a loader begun in one would
    // refuse its rows for good, and its pending rows belong to no level.
    std::erase_if(bulkLoads, [](const auto& open) { return open.second.level != 0; });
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

// Only PostgreSQL aborts a transaction at a failed statement.
bool RDA_DAC::failedStatementAbortsTransaction_INT() {
    return connection && connection->getDbmsType() == DAC_DBMS_POSTGRESQL;
}

bool RDA_DAC::setStatementSavepoint_INT(bool oneStatement) {
    if (!databaseTransactionOpen || !inCallerLevel_INT() || ddlCallback != nullptr ||
        !failedStatementAbortsTransaction_INT())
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
    const KvbDatavar standing(KvbString(std::to_string(kKvbBusyTimeoutMs)));
    for (const std::uint32_t key : keys) {
        const KvbDatavar second(static_cast<int>(key));
        // Each lock carries its own limit, what is left of the call's
        // budget, set for the transaction just before it waits and put back
        // to the library's standing value once it holds the lock: a wait is
        // never left to the session's setting, which a caller's text (a SET,
        // a RESET or a function that sets it) could have taken away, and two
        // claims of one call wait the busy time-out in all, not each.
        // lock_timeout 0 would mean no limit: a spent budget tries once.
        const KvbDatavar limit(KvbString(std::to_string(std::max<long long>(1, kvbBudgetLeftMs()))));
        const KvbDatavar* params[] = {&limit, &first, &second, &standing};
        KvbDatavar value;
        // The target list runs in order: the limit, the lock, the standing value.
        const KvbServerWait wait;
        if (selectFirstValue_INT(KvbString("SELECT set_config('lock_timeout', ?, true), "
                                           "(SELECT 1 FROM pg_advisory_xact_lock(CAST(? AS INTEGER), "
                                           "CAST(? AS INTEGER))), set_config('lock_timeout', ?, true)"),
                                 params, &value) != FETCH_ROW)
            return false;
    }
    // A call that has waited here and goes on in a transaction of its own
    // (one that ends with the call) gives what is left as the limit of the
    // rest of its transaction, so that a row another writer holds cannot
    // make it wait a second time-out; a round trip only after a wait. A
    // caller's level goes on after the call: there the standing value stays.
    const long long left = kvbBudgetLeftMs();
    if (kvbInCall() && left < kKvbBusyTimeoutMs - kKvbServerWaitNoticeMs && !levels.empty() &&
        levels.front().library && !levels.front().held) {
        const KvbDatavar rest(KvbString(std::to_string(std::max<long long>(1, left))));
        const KvbDatavar* params[] = {&rest};
        KvbDatavar value;
        if (selectFirstValue_INT(KvbString("SELECT set_config('lock_timeout', ?, true)"), params, &value) != FETCH_ROW)
            return false;
    }
    return true;
}

bool RDA_DAC::drawsIdsAhead_INT() {
    return ddlCallback == nullptr && connection && connection->getDbmsType() == DAC_DBMS_POSTGRESQL;
}

bool RDA_DAC::idConnection_INT(RDA_BaseImpl** out, bool reopen) {
    *out = nullptr;
    if (!drawsIdsAhead_INT()) return true;
    // A connection the server ended is closed here; its draws were
    // committed when made, so nothing of it is lost.
    if (reopen) idBackend.reset();
    if (!idBackend) {
        KvbString why;
        RDA_DAC* made = createDacDataAccess(connectionText, tablePrefix, nullptr, &why, schemaName);
        if (made == nullptr) {
            // The start-up wrote its own failure record: this one says what
            // the connection was for.
            noteAnswer(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1740, rdaMaskCredentials(why)));
            // That record is this failure's level-5 one: whoever takes the
            // reason from here must not write a second.
            if (!reposFailuresExpected()) noteRecorded();
            return false;
        }
        idBackend.reset(made);
        idLockTimeoutMs = kKvbBusyTimeoutMs;  // as every connection of the library starts
    }
    // A draw waits for another writer's draw of the same counter row at
    // most what is left of the call's budget: the second connection's
    // lock_timeout follows it. No caller's text reaches that connection and
    // it holds no transaction between draws, so the session's setting stands
    // as set; it is sent only when it must change, so a call that has not
    // waited pays no round trip for it.
    const long long wanted =
        kvbInCall() ? std::clamp<long long>(kvbBudgetLeftMs(), 1, kKvbBusyTimeoutMs) : kKvbBusyTimeoutMs;
    if (wanted == kKvbBusyTimeoutMs ? idLockTimeoutMs != wanted : idLockTimeoutMs - wanted > kIdLimitSlackMs) {
        const KvbDatavar limit(KvbString(std::to_string(wanted)));
        const KvbDatavar* params[] = {&limit};
        KvbDatavar value;
        // A connection the server ended fails here first; the draw that
        // follows finds it so and opens another, and that failure alone is
        // the call's to record.
        idBackend->setFailureExpected(true);
        if (idBackend->selectFirstValue_INT(KvbString("SELECT set_config('lock_timeout', ?, false)"), params,
                                            &value) == FETCH_ROW)
            idLockTimeoutMs = wanted;
        idBackend->setFailureExpected(false);
    }
    *out = idBackend.get();
    return true;
}
