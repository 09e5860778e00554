// Transaction levels of every backend, and the events that ride on them.
//
// Invariants:
//  1. levels is empty exactly when no database transaction is open; a begin
//     that fails leaves levels as it was, and a database transaction it
//     opened is ended again.
//  2. levels[0] is the database transaction; levels[i] for i > 0 is the
//     savepoint savepointName(i + 1), set while levels[i - 1] was innermost.
//  3. heldEvents is empty while levels is; levels[i].eventMark is the size
//     heldEvents had when level i began, so a rollback of level i drops
//     exactly what was posted inside it.
//  4. dueEvents holds what a committed outermost level made due until the
//     public call that ended it gives the object lock back and sends them.
//  5. The id epoch (ids, rda_ids.h) grows at every outermost begin and every
//     rollback of a nested level, so that ids reserved before such a
//     rollback are known to be given back (idEpoch).
#include <utility>

#include "access/rda_impl.h"
#include "kvbase/kvb_busy.h"
#include "kvbase/kvb_format.h"
#include "kvbase/kvb_message.h"

namespace {

constexpr const char* kModule = KVB_MODULE_REPOSITORY;

KvbString savepointName(std::size_t depth) { return kvbStringFormat("rda_level_%d", static_cast<int>(depth)); }

void send(std::vector<std::function<void()>>& due) {
    for (auto& event : due) event();
}

}  // namespace

bool RDA_BaseImpl::beginTransaction(bool immediate, bool* outBusy) {
    RdaLockScope lock(this, RDA_HERE, "REPO", objectNumber);
    return beginLevel_INT(immediate, false, outBusy);
}

bool RDA_BaseImpl::beginUnit(bool immediate, bool* outBusy) {
    RdaLockScope lock(this, RDA_HERE, "REPO", objectNumber);
    return beginLevel_INT(immediate, true, outBusy);
}

bool RDA_BaseImpl::endTransaction(bool commit) {
    std::vector<std::function<void()>> due;
    bool ended = false;
    {
        RdaLockScope lock(this, RDA_HERE, "REPO", objectNumber);
        ended = endLevel_INT(commit);
        due.swap(dueEvents);
    }
    send(due);
    return ended;
}

bool RDA_BaseImpl::inTransaction() {
    RdaLockScope lock(this, RDA_HERE, "REPO", objectNumber);
    return inTransaction_INT();
}

void RDA_BaseImpl::postEvent(std::function<void()> event) {
    {
        RdaLockScope lock(this, RDA_HERE, "REPO", objectNumber);
        if (inTransaction_INT()) {
            heldEvents.push_back(std::move(event));
            return;
        }
    }
    event();
}

bool RDA_BaseImpl::beginLevel_INT(bool immediate, bool library, bool* outBusy) {
    if (outBusy != nullptr) *outBusy = false;
    lastError = KvbString("");
    const std::size_t depth = levels.size() + 1;
    Level level;
    level.library = library;
    level.eventMark = heldEvents.size();
    if (depth == 1) {
        if (!beginDatabase_INT(immediate, outBusy)) return false;
        ids.beginTransaction();
    } else if (!savepoint_INT(SavepointStep::Set, savepointName(depth))) {
        // A savepoint cannot make a reading SQLite transaction a writing
        // one, and a server locks at its checks, not at the begin: a nested
        // level takes no lock of its own.
        return false;
    }
    levels.push_back(level);
    return true;
}

bool RDA_BaseImpl::endLevel_INT(bool commit) {
    if (levels.empty()) {
        fail(RDA_HERE, lastError.isEmpty() ? kvb_get_message(RDA_HERE, kModule, 1065)
                                           : kvb_get_message(RDA_HERE, kModule, 1068, lastError));
        return false;
    }
    const std::size_t depth = levels.size();
    const Level level = levels.back();
    levels.pop_back();
    if (depth == 1) {
        std::vector<std::function<void()>> held;
        held.swap(heldEvents);
        const bool ended = endDatabase_INT(commit);
        if (ended && commit) {
            for (auto& event : held) dueEvents.push_back(std::move(event));
        }
        return ended;
    }
    const KvbString name = savepointName(depth);
    if (commit && savepoint_INT(SavepointStep::Release, name)) return true;
    // A rollback, or a release the database refused (PostgreSQL after a
    // failed statement): the level's work goes, and the outer level is
    // usable again.
    const KvbString why = lastError;
    heldEvents.resize(level.eventMark);
    ids.levelRolledBack();
    const bool undone = savepoint_INT(SavepointStep::RollBack, name) &&
                        savepoint_INT(SavepointStep::Release, name) && keepIdsAboveRollback();
    if (commit) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1067, why));
        return false;
    }
    return undone;
}
