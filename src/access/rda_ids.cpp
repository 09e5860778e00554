// Ids: counter draws, blocks and ids ahead (see rda_ids.h for where a draw
// runs and the invariants).
#include "access/rda_ids.h"

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "access/rda_impl.h"
#include "kvbase/kvb_busy.h"
#include "kvbase/kvb_format.h"
#include "kvbase/kvb_message.h"

namespace {

constexpr const char* kModule = KVB_MODULE_REPOSITORY;

// Racing writers give up after this many lost updates.
constexpr int kNextIdAttempts = 1000;

// A key UCURID can hold as given: not null, not empty, no NUL, at most
// kNextIdKeyLength characters.
bool isNextIdKey(const KvbString& key) {
    const std::string_view view = key.view();
    if (key.isNull() || view.empty() || view.find('\0') != std::string_view::npos) return false;
    std::size_t characters = 0;
    for (char c : view)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    return characters <= kNextIdKeyLength;
}

}  // namespace

unsigned long long RDA_BaseImpl::idEpoch() {
    RdaLockScope lock(this, RDA_HERE, "REPO", objectNumber);
    return inOwnTransaction_INT() ? ids.epoch : 0;
}

bool RDA_BaseImpl::checkNextIdKey(const KvbString& key, KvbString* outError) {
    if (isNextIdKey(key)) return true;
    // A null key would add a (NULL, 0) row on every call, and a key the
    // column cannot hold would be cut, refused by the server or, past the
    // maximum text length, stored as a big-string reference.
    // The text names the key and the limit: the caller can see what to
    // change without the log.
    const std::string shown = key.isNull() ? std::string() : key.str();
    fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1745, shown.c_str(), static_cast<int>(kNextIdKeyLength)));
    if (outError != nullptr) *outError = lastError;
    return false;
}

bool RDA_BaseImpl::reserveIdsAhead(const std::vector<std::pair<KvbString, int>>& counts, bool* outReserved) {
    RdaLockScope lock(this, RDA_HERE, "REPO", objectNumber, RdaLockScope::TakeTurn{});
    if (outReserved != nullptr) *outReserved = false;
    if (lock.refused()) return false;
    // Inside a unit of the library's own the counters may be the unit's
    // work (see drawInTransaction): nothing is drawn ahead there.
    if (ddlCallback != nullptr || !drawsIdsAhead_INT() || (!levels.empty() && !idsInCallerSpan_INT())) return true;
    // Keys in one order for every writer, each drawn and committed alone:
    // no draw ever holds one counter row while it waits for another.
    std::vector<std::pair<KvbString, int>> wanted;
    for (const auto& [key, count] : counts)
        if (count > 0) wanted.emplace_back(key, count);
    if (wanted.empty()) return true;
    std::sort(wanted.begin(), wanted.end(),
              [](const auto& a, const auto& b) { return a.first.view() < b.first.view(); });
    std::map<std::string, RdaIdBlock, std::less<>> drawn;
    for (const auto& [key, count] : wanted) {
        KvbDatavar first;
        const bool done = inTransaction_INT() ? drawInTransaction(key, count, &first, nullptr)
                                              : getNextIdsUnlocked(key, count, &first, nullptr);
        // What was drawn for the keys before stays unused: a gap.
        if (!done) return false;
        if (first.isNull()) return true;  // nothing to hold ids ahead in
        drawn[key.str()].fill(first.asInt(), count, 0);
    }
    ids.ahead = std::move(drawn);
    if (outReserved != nullptr) *outReserved = true;
    return true;
}

void RDA_BaseImpl::releaseIdsAhead() {
    // Not while another thread's unit may be serving its own ids from them.
    RdaLockScope lock(this, RDA_HERE, "REPO", objectNumber, RdaLockScope::TakeTurn{});
    if (lock.refused()) return;
    ids.ahead.clear();
}

bool RDA_BaseImpl::getNextIds(const KvbString& key, int count, KvbDatavar* outFirst, KvbString* outError) {
    RdaLockScope lock(this, RDA_HERE, "REPO", objectNumber, RdaLockScope::TakeTurn{});
    if (lock.refused()) return refusedTurn(outError);
    return drawIds_INT(key, count, outFirst, outError);
}

bool RDA_BaseImpl::idsInCallerSpan_INT() const {
    return !levels.empty() && (!levels.front().library || levels.front().held);
}

bool RDA_BaseImpl::drawIds_INT(const KvbString& key, int count, KvbDatavar* outFirst, KvbString* outError) {
    if (!ids.ahead.empty()) {
        // Committed already: whatever the unit's transaction does, these
        // ids are never handed out again, so they serve at any depth.
        const auto found = ids.ahead.find(key.view());
        int first = 0;
        if (found != ids.ahead.end() && found->second.take(count > 0 ? count : 1, 0, &first)) {
            if (outFirst != nullptr) *outFirst = KvbDatavar(first);
            return true;
        }
    }
    if (ddlCallback != nullptr || levels.empty()) return getNextIdsUnlocked(key, count, outFirst, outError);
    // A draw writes the open transaction's counter rows unless ids are
    // drawn on a connection of their own, and an id served from a block
    // drawn in the transaction is such a write too, though no statement
    // runs for it: beside a load it would land in the load's level, whose
    // end or abandonment would take the counter back while the id stays
    // handed out, and the id would be handed out again. So every draw
    // passes the write gate here, before a block or a statement serves it.
    if (!passWriteGate_INT({}, [this] { return !drawsIdsAhead_INT(); })) {
        if (outError != nullptr) *outError = lastError;
        return false;
    }
    if (!checkNextIdKey(key, outError)) return false;
    if (count <= 1 && idsInCallerSpan_INT()) return nextCallerId(key, outFirst, outError);
    return drawInTransaction(key, count, outFirst, outError);
}

bool RDA_BaseImpl::getNextId(const KvbString& key, KvbDatavar* outId) {
    return getNextIds(key, -1, outId, nullptr);
}

bool RDA_BaseImpl::nextCallerId(const KvbString& key, KvbDatavar* outFirst, KvbString* outError) {
    auto found = ids.caller.find(key.view());
    if (found == ids.caller.end()) found = ids.caller.emplace(key.str(), RdaIdState::CallerBlock{}).first;
    RdaIdState::CallerBlock& entry = found->second;
    int id = 0;
    if (!entry.block.take(1, ids.epoch, &id)) {
        if (entry.block.epoch != ids.epoch) entry.size = 0;
        const int size = entry.size == 0 ? 1 : std::min(entry.size * 2, RdaIdState::kCallerBlock);
        KvbDatavar first;
        if (!drawInTransaction(key, size, &first, outError)) return false;
        if (first.isNull()) {
            if (outFirst != nullptr) *outFirst = first;
            return true;
        }
        entry.block.fill(first.asInt(), size, ids.epoch);
        entry.size = size;
        entry.block.take(1, ids.epoch, &id);
    }
    if (outFirst != nullptr) *outFirst = KvbDatavar(id);
    return true;
}

bool RDA_BaseImpl::drawInTransaction(const KvbString& key, int count, KvbDatavar* outFirst, KvbString* outError) {
    // A transaction the library began for its own unit may have made the
    // counters itself (a repository's creation makes UCURID; its initial
    // data and an upgrade set counter rows before they draw), which a second
    // connection could not see or would wait for: such a unit draws inside
    // itself. Its draws are short, and the unit ends with the call. A load
    // is no such unit: it stays open across the caller's calls, and a draw
    // inside it would hold the counter row for the load's length.
    RDA_BaseImpl* side = nullptr;
    if (idsInCallerSpan_INT() && !idConnection_INT(&side, false)) {
        if (outError != nullptr) *outError = lastError;
        return false;
    }
    if (side != nullptr) return drawOnIdConnection(side, key, count, outFirst, outError);
    if (ids.highWaterTransaction != ids.transaction) {
        ids.highWater.clear();
        ids.highWaterTransaction = ids.transaction;
    }
    auto mark = ids.highWater.find(key.view());
    KvbDatavar first;
    if (!getNextIdsUnlocked(key, count, &first, outError, mark != ids.highWater.end() ? mark->second : 0))
        return false;
    if (!first.isNull()) {
        const long long last = first.asInt64() + (count > 0 ? count : 1) - 1;
        if (mark == ids.highWater.end()) ids.highWater.emplace(key.str(), last);
        else mark->second = std::max(mark->second, last);
    }
    if (outFirst != nullptr) *outFirst = first;
    return true;
}

bool RDA_BaseImpl::drawOnIdConnection(RDA_BaseImpl* side, const KvbString& key, int count, KvbDatavar* outFirst,
                                      KvbString* outError) {
    // The failure of a draw is this backend's to record, once: the second
    // connection's own notes of it stay below the failure level.
    auto attempt = [&](RDA_BaseImpl* on) {
        // What the draw waited for another draw is the call's waiting.
        const KvbServerWait wait;
        on->setFailureExpected(true);
        const bool drawn = on->getNextIdsUnlocked(key, count, outFirst, nullptr);
        on->setFailureExpected(false);
        return drawn;
    };
    if (attempt(side)) return true;
    KvbString why = side->lastError;
    // The connection sits idle between draws, and a server ends idle
    // sessions (idle_session_timeout, a restart, an administrator): one that
    // no longer answers at all is opened again, once, and the draw tried
    // there. A draw that failed on a live connection (a busy counter row) is
    // not repeated, so the call waits no longer than one draw. Nothing of
    // the caller's transaction is touched either way.
    side->setFailureExpected(true);
    KvbDatavar answer;
    const bool alive = side->selectFirstValue_INT(KvbString("SELECT 1"), {}, &answer) == FETCH_ROW;
    side->setFailureExpected(false);
    if (!alive) {
        RDA_BaseImpl* fresh = nullptr;
        if (!idConnection_INT(&fresh, true)) {
            // The start-up of the new connection recorded its failure.
            if (outError != nullptr) *outError = lastError;
            return false;
        }
        if (fresh != nullptr) {
            if (attempt(fresh)) return true;
            why = fresh->lastError;
        }
    }
    fail(RDA_HERE, why);
    if (outError != nullptr) *outError = lastError;
    return false;
}

bool RDA_BaseImpl::keepIdsAboveRollback() {
    if (ids.highWaterTransaction != ids.transaction || ids.highWater.empty() || ddlCallback != nullptr) return true;
    for (const auto& [name, mark] : ids.highWater) {
        const KvbDatavar key{KvbString(name)};
        const KvbDatavar value(static_cast<int>(mark));
        const KvbDatavar* raiseParams[] = {&value, &key, &value};
        int touched = 0;
        if (!paramExecUnlocked(ids.raise, &touched, raiseParams)) return false;
        if (touched > 0) continue;
        // The row is at the mark already, or the rollback took the row
        // itself (the key's first draw was inside the level): then it comes
        // back at the mark.
        const KvbDatavar* selectParams[] = {&key};
        KvbDatavar current;
        const int status = selectFirstValue_INT(ids.select, selectParams, &current);
        if (status == FETCH_ERROR) return false;
        const KvbDatavar* insertParams[] = {&key, &value};
        if (status == FETCH_END && !paramExecUnlocked(ids.insert, nullptr, insertParams)) return false;
    }
    return true;
}

bool RDA_BaseImpl::getNextIdsUnlocked(const KvbString& key, int count, KvbDatavar* outFirst, KvbString* outError,
                                      long long floor) {
    auto failed = [&]() {
        // Every way out below leaves a reason; a driver that gave none is
        // not allowed to turn that into an empty one.
        if (lastError.isEmpty()) fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1726));
        if (outError != nullptr) *outError = lastError;
        return false;
    };
    if (!checkNextIdKey(key, outError)) return false;
    if (ddlCallback != nullptr) {
        switch (scriptedNextIds(key, count, outFirst)) {
            case Scripted::Served: return true;
            case Scripted::Failed: return failed();
            case Scripted::No: break;
        }
    }
    // The table's name is fixed once the backend has started, and ids are
    // drawn for nearly every row written: the texts are made once.
    if (ids.select.isNull()) {
        const KvbString table = getTableName_INT("UCURID", true, -1);
        ids.select = kvbStringFormat("SELECT NI_VAL FROM %s WHERE NI_KEY=? ORDER BY NI_VAL DESC", table);
        // The update names the exact value it read: of two writers that read
        // the same value only one changes the row, whatever counts they asked for.
        ids.update = kvbStringFormat("UPDATE %S SET NI_VAL=? WHERE NI_KEY=? AND NI_VAL=?", table);
        ids.insert = kvbStringFormat("INSERT INTO %S (NI_KEY, NI_VAL) VALUES (?,?)", table);
        ids.raise = kvbStringFormat("UPDATE %S SET NI_VAL=? WHERE NI_KEY=? AND NI_VAL<?", table);
    }
    const KvbDatavar keyValue(key);

    bool inserted = false;
    for (int attempt = 0; attempt < kNextIdAttempts; ++attempt) {
        const KvbDatavar* selectParams[] = {&keyValue};
        KvbDatavar value;
        const int status = selectFirstValue_INT(ids.select, selectParams, &value);
        if (status == FETCH_ERROR) return failed();
        if (status == FETCH_END) {
            if (inserted) {
                fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1725, key));
                return failed();
            }
            if (!addNextIdKeyUnlocked(keyValue)) return failed();
            inserted = true;
            attempt = -1;  // a fresh run of attempts after the row exists
            continue;
        }
        if (value.isNull()) {
            fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1161));
            return failed();
        }
        // In 64 bits: an int sum past the largest id would wrap and hand out
        // negative ids as a success.
        const long long current = value.asInt64();
        const long long base = std::max(current, floor);
        const long long last = base + (count > 0 ? count : 1);
        if (current < INT_MIN || last > INT_MAX) {
            fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1720, key, count > 0 ? count : 1, base));
            return failed();
        }
        const KvbDatavar newValue(static_cast<int>(last));
        const KvbDatavar oldValue(static_cast<int>(current));
        const KvbDatavar* updateParams[] = {&newValue, &keyValue, &oldValue};
        int touched = 0;
        if (!paramExecUnlocked(ids.update, &touched, updateParams)) return failed();
        if (touched == 0) continue;  // another writer moved NI_VAL first
        if (outFirst != nullptr) *outFirst = KvbDatavar(static_cast<int>(base + 1));
        return true;
    }
    fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1724, key, kNextIdAttempts));
    return failed();
}

bool RDA_BaseImpl::addNextIdKeyUnlocked(const KvbDatavar& key) {
    const KvbDatavar zero(0);
    const KvbDatavar* insertParams[] = {&key, &zero};
    // A script writes into an empty database and reads nothing back.
    if (ddlCallback != nullptr) return paramExecUnlocked(ids.insert, nullptr, insertParams);
    // Two first draws at once would each find no row and each add one: the
    // look-up and the insert run in an immediate level of their own (a
    // savepoint inside an open transaction), under the key's name lock.
    ReposTransaction level(this, ReposTransaction::Unlocked{});
    if (!level.begin(true)) return false;
    if (lockNames_INT(KvbString("UCURID"), {key.asString()})) {
        const KvbDatavar* selectParams[] = {&key};
        KvbDatavar value;
        const int status = selectFirstValue_INT(ids.select, selectParams, &value);
        if (status == FETCH_ROW || (status == FETCH_END && paramExecUnlocked(ids.insert, nullptr, insertParams)))
            return level.commit();
    }
    const KvbString why = lastError;
    level.rollback();
    lastError = why;
    return false;
}
