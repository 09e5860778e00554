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
//  6. A level belongs to who opened it: the caller (beginTransaction) or a
//     unit of the library (ReposTransaction, by the level's number). Only
//     the innermost level ends, and only by its owner; any other end fails
//     with its reason and changes nothing. The numbers of open levels are
//     distinct and grow from the outermost inwards.
//  7. An abandoned level (its unit's guard went while a level inside it
//     was open) is never the innermost once a call returns: it is rolled
//     back as soon as the levels inside it have ended, before that end
//     returns.
//  8. The levels are one stack, and with locking on they belong to the
//     thread that began the outermost (levelsThread) until it ends. Every
//     begin and end, and every operation that sends statements, from
//     another thread waits its turn meanwhile (awaitLevelTurn_INT): no
//     thread's work ever lands in another thread's level, so no thread's
//     rollback or failure undoes what another was told is done. A wait
//     that lasts what is left of the call's budget (the busy time-out, of
//     which it is part) fails the operation with 1741 and it does nothing.
//     The owner never waits for a turn.
//  9. Levels whose thread ended with them open are nobody's: they are
//     rolled back whole by the first thread that comes for its turn after
//     the end (or that was waiting then: the end wakes it), never waited
//     for. Nothing the ended thread did in them stays, and the operation
//     that rolled them back goes on as if they had never been begun.
#include <algorithm>
#include <cassert>
#include <chrono>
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

// When a wait for the levels' turn, begun now, gives up. The one place that
// says how long a turn is waited for: what is left of the call's budget, as
// for any other wait of the call (kvb_busy.h).
std::chrono::steady_clock::time_point levelTurnDeadline() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(kvbBudgetLeftMs());
}

}  // namespace

bool RDA_BaseImpl::awaitLevelTurn_INT(const char* sourceFile, int line, const char* tag, int number) {
    if (!lockingEnabled) return true;
    const std::uint64_t me = reposThreadKey();
    if (levels.empty() ? turnQueue.empty() : levelsThread == me) return true;
    rollBackLevelsOfEndedThread_INT();
    if (levels.empty() && turnQueue.empty()) return true;
    // The object lock as the condition variable takes it: given back while
    // waiting (the owner of the levels goes on with its calls meanwhile),
    // taken again, with the trace's records, to look. The watch comes and
    // goes with it, so that the owner's end cannot slip in between the
    // look at its life and the sleep.
    struct ObjectLock {
        RDA_BaseImpl* owner;
        const char* sourceFile;
        int line;
        const char* tag;
        int number;
        void lock() {
            owner->acquireLock(sourceFile, line, tag, number);
            owner->levelTurn->watch.lock();
        }
        void unlock() {
            owner->levelTurn->watch.unlock();
            owner->releaseLockOnly();
        }
    } lock{this, sourceFile, line, tag, number};
    const unsigned long long ticket = ++turnTickets;
    turnQueue.push_back(ticket);
    if (lockTraced())
        reposLog(lockTraceLogger, KVLOG_TRACE, sourceFile, line,
                 "turn awaited by [%s%d] at [%s:%d]", tag, number, sourceFile, line);
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = levelTurnDeadline();
    const auto myTurn = [&] { return turnQueue.front() == ticket && (levels.empty() || levelsThread == me); };
    bool turn = false;
    for (;;) {
        rollBackLevelsOfEndedThread_INT();
        if (myTurn()) {
            turn = true;
            break;
        }
        levelTurn->watch.lock();
        if (!levels.empty() && !levelsLife.alive()) {
            levelTurn->watch.unlock();
            continue;
        }
        const bool woken = levelTurn->changed.wait_until(lock, deadline) == std::cv_status::no_timeout;
        levelTurn->watch.unlock();
        if (woken) continue;
        // The last look, as the time ran out.
        rollBackLevelsOfEndedThread_INT();
        turn = myTurn();
        break;
    }
    for (auto at = turnQueue.begin(); at != turnQueue.end(); ++at) {
        if (*at != ticket) continue;
        turnQueue.erase(at);
        break;
    }
    // What the turn took is the call's waiting: its later waits (the begin,
    // the commit) get only what is left.
    kvbBudgetCharge(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    if (turn) {
        assert(levels.empty());  // invariant 8: a waiter never owned the levels
        return true;
    }
    // The next in line may be free to go now that this one leaves the line.
    levelTurn->changed.notify_all();
    // The busy words name what the call waited in all.
    fail(sourceFile, line, kvb_get_message(sourceFile, line, kModule, 1741, kvbBusyText(kvbBudgetWaitedMs())));
    return false;
}

void RDA_BaseImpl::rollBackLevelsOfEndedThread_INT() {
    if (levels.empty() || levelsLife.alive()) return;
    // The operation that comes here is another thread's, with reasons of its
    // own: the rollback's failures are told in its one record below, and
    // leave the caller's reasons as they were.
    const KvbString lastBefore = lastError;
    const KvbString recordedBefore = recordedError;
    const KvbString messageBefore = errorMessage;
    const bool expectedBefore = failureExpected;
    failureExpected = true;
    lastError = KvbString("");
    const int open = static_cast<int>(levels.size());
    KvbString why;
    // Innermost first, each whatever became of the one inside it: the last
    // step ends the database transaction, which leaves none open either way.
    while (!levels.empty())
        if (!endInnermost_INT(false) && why.isEmpty()) why = lastError;
    dropLevelLoads_INT();
    failureExpected = expectedBefore;
    reposRecordNotice(logger, RDA_HERE,
                      why.isEmpty() ? kvb_get_message(RDA_HERE, kModule, 1746, open)
                                    : kvb_get_message(RDA_HERE, kModule, 1747, open, why));
    lastError = lastBefore;
    recordedError = recordedBefore;
    errorMessage = messageBefore;
    levelTurn->changed.notify_all();
}

bool RDA_BaseImpl::beginTransaction(bool immediate, bool* outBusy) {
    RdaLockScope lock(this, RDA_HERE, "REPO", objectNumber, RdaLockScope::TakeTurn{});
    if (lock.refused()) {
        if (outBusy != nullptr) *outBusy = true;
        return false;
    }
    // A level begun inside a load's would be committed or undone by the
    // load's end, not by the caller's: the caller begins its own first.
    // Levels are decided here, not by the write gate: a begin sends no
    // write of its own.
    if (loadBarsWrites_INT()) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1744));
        if (outBusy != nullptr) *outBusy = false;
        return false;
    }
    return beginLevel_INT(immediate, LevelOwner::Caller, outBusy, nullptr);
}

namespace {
// The load operations running on this thread: a load's calls run on the
// thread that owns the levels, whichever backend object (a wrapper's
// included) they pass through.
thread_local int t_loadWork = 0;
}  // namespace

RdaLoadWork::RdaLoadWork() { ++t_loadWork; }

RdaLoadWork::~RdaLoadWork() { --t_loadWork; }

bool RDA_BaseImpl::loadBarsWrites_INT() const {
    if (levels.empty() || !levels.front().held || t_loadWork > 0) return false;
    for (const Level& level : levels)
        if (!level.library) return false;
    return true;
}

void RDA_BaseImpl::refuseWrite_INT(bool foreignReference) {
    fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, foreignReference ? 1723 : 1777));
}

bool RDA_BaseImpl::beginUnit(bool immediate, bool heldAcrossCalls, bool* outBusy, unsigned long long* outLevel) {
    RdaLockScope lock(this, RDA_HERE, "REPO", objectNumber, RdaLockScope::TakeTurn{});
    if (lock.refused()) {
        if (outBusy != nullptr) *outBusy = true;
        if (outLevel != nullptr) *outLevel = 0;
        return false;
    }
    // A unit that will write (immediate) is refused as its first write
    // would be, before it reads anything; one that only reads lands nothing.
    if (!heldAcrossCalls && immediate && loadBarsWrites_INT()) {
        refuseWrite_INT(false);
        if (outLevel != nullptr) *outLevel = 0;
        return false;
    }
    return beginLevel_INT(immediate, heldAcrossCalls ? LevelOwner::Held : LevelOwner::Unit, outBusy, outLevel);
}

bool RDA_BaseImpl::endTransaction(bool commit) {
    std::vector<std::function<void()>> due;
    bool ended = false;
    {
        RdaLockScope lock(this, RDA_HERE, "REPO", objectNumber, RdaLockScope::TakeTurn{});
        if (lock.refused()) return false;
        if (!levels.empty() && levels.back().library) {
            // A load or batch of the library's holds the innermost level
            // across the caller's calls: it is not the caller's to end.
            fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1732));
            return false;
        }
        ended = endLevel_INT(commit);
        due.swap(dueEvents);
    }
    send(due);
    return ended;
}

bool RDA_BaseImpl::endUnit(unsigned long long level, bool commit, bool* outNotInnermost) {
    std::vector<std::function<void()>> due;
    bool ended = false;
    {
        RdaLockScope lock(this, RDA_HERE, "REPO", objectNumber, RdaLockScope::TakeTurn{});
        if (lock.refused()) {
            if (outNotInnermost != nullptr) *outNotInnermost = false;
            return false;
        }
        ended = endOwnLevel_INT(level, commit, outNotInnermost);
        due.swap(dueEvents);
    }
    send(due);
    return ended;
}

void RDA_BaseImpl::abandonUnit(unsigned long long level) {
    std::vector<std::function<void()>> due;
    {
        RdaLockScope lock(this, RDA_HERE, "REPO", objectNumber);
        abandonLevel_INT(level);
        due.swap(dueEvents);
    }
    send(due);
}

bool RDA_BaseImpl::isInnermostUnit(unsigned long long level) {
    RdaLockScope lock(this, RDA_HERE, "REPO", objectNumber);
    // A held level of a thread that ended is no longer anyone's to write
    // into: its load or batch must not take it for its own.
    if (lockingEnabled) rollBackLevelsOfEndedThread_INT();
    return isInnermostLevel_INT(level);
}

unsigned long long RDA_BaseImpl::innermostUnit() {
    RdaLockScope lock(this, RDA_HERE, "REPO", objectNumber);
    return inOwnTransaction_INT() ? levels.back().number : 0;
}

bool RDA_BaseImpl::inTransaction() {
    RdaLockScope lock(this, RDA_HERE, "REPO", objectNumber);
    // Another thread's levels are not this caller's: its work waits for them
    // to end and then runs in no level of theirs.
    return inOwnTransaction_INT();
}

void RDA_BaseImpl::postEvent(std::function<void()> event) {
    {
        RdaLockScope lock(this, RDA_HERE, "REPO", objectNumber);
        if (inOwnTransaction_INT()) {
            heldEvents.push_back(std::move(event));
            return;
        }
    }
    event();
}

bool RDA_BaseImpl::beginLevel_INT(bool immediate, LevelOwner owner, bool* outBusy, unsigned long long* outLevel) {
    if (outBusy != nullptr) *outBusy = false;
    if (outLevel != nullptr) *outLevel = 0;
    lastError = KvbString("");
    const std::size_t depth = levels.size() + 1;
    Level level;
    level.library = owner != LevelOwner::Caller;
    level.held = owner == LevelOwner::Held;
    level.number = ++levelSerial;
    level.eventMark = heldEvents.size();
    level.referenceMark = levelReferences.size();
    if (depth == 1) {
        if (!beginDatabase_INT(immediate, outBusy)) return false;
        ids.beginTransaction();
        levelsThread = reposThreadKey();
        levelsLife = ReposThreadLife::current();
        // The thread's end wakes whoever then waits for a turn here.
        if (lockingEnabled) reposTellAtThreadEnd(levelTurn);
    } else if (!savepoint_INT(SavepointStep::Set, savepointName(depth))) {
        // A savepoint cannot make a reading SQLite transaction a writing
        // one, and a server locks at its checks, not at the begin: a nested
        // level takes no lock of its own.
        return false;
    }
    assert(levels.empty() || levels.back().number < level.number);  // invariant 6
    levels.push_back(level);
    if (outLevel != nullptr) *outLevel = level.number;
    return true;
}

bool RDA_BaseImpl::isInnermostLevel_INT(unsigned long long level) const {
    return level == 0 ? levels.empty() : !levels.empty() && levels.back().number == level;
}

bool RDA_BaseImpl::endOwnLevel_INT(unsigned long long level, bool commit, bool* outNotInnermost) {
    if (outNotInnermost != nullptr) *outNotInnermost = false;
    // Number 0: the begin opened no level of its own (a script's), and the
    // backend's end says what that means.
    if (level == 0) return endLevel_INT(commit);
    // A level rolled back from under its owner (by a rollback around it, or
    // as a level of a thread that ended) has nothing left to undo.
    const bool open = std::any_of(levels.begin(), levels.end(), [&](const Level& l) { return l.number == level; });
    if (!open && !commit) return true;
    if (levels.empty()) return endLevel_INT(commit);
    if (levels.back().number != level) {
        if (outNotInnermost != nullptr) *outNotInnermost = true;
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1731));
        return false;
    }
    return endLevel_INT(commit);
}

void RDA_BaseImpl::abandonLevel_INT(unsigned long long level) {
    for (Level& open : levels) {
        if (open.number != level) continue;
        if (&open == &levels.back()) {
            const KvbString why = lastError;
            endLevel_INT(false);
            lastError = why;
        } else {
            open.abandoned = true;
        }
        return;
    }
    // Not open (any more): a script's level, or one a rollback around it took.
    if (level == 0) endLevel_INT(false);
}

bool RDA_BaseImpl::endLevel_INT(bool commit) {
    if (levels.empty()) {
        fail(RDA_HERE, lastError.isEmpty() ? kvb_get_message(RDA_HERE, kModule, 1065)
                                           : kvb_get_message(RDA_HERE, kModule, 1068, lastError));
        return false;
    }
    const bool ended = endInnermost_INT(commit);
    if (levels.empty() || !levels.back().abandoned) return ended;
    // A unit's level left behind a level inside it goes now that it is the
    // innermost, and what was committed into it goes with it: a commit
    // that ended there stored nothing, and says so.
    const KvbString why = lastError;
    while (!levels.empty() && levels.back().abandoned) endInnermost_INT(false);
    assert(levels.empty() || !levels.back().abandoned);  // invariant 7
    lastError = why;
    if (ended && commit) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1735));
        return false;
    }
    return ended;
}

void RDA_BaseImpl::retireReferencesFrom(std::size_t mark) {
    if (mark >= levelReferences.size()) return;
    for (std::size_t i = mark; i < levelReferences.size(); ++i) {
        issuedReferences.erase(levelReferences[i]);
        retiredReferences.insert(levelReferences[i]);
    }
    levelReferences.resize(mark);
}

bool RDA_BaseImpl::endInnermost_INT(bool commit) {
    assert(!levels.empty());
    const std::size_t depth = levels.size();
    const Level level = levels.back();
    levels.pop_back();
    if (depth == 1) {
        std::vector<std::function<void()>> held;
        held.swap(heldEvents);
        const bool ended = endDatabase_INT(commit);
        if (!ended || !commit) retireReferencesFrom(0);
        levelReferences.clear();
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
    retireReferencesFrom(level.referenceMark);
    ids.levelRolledBack();
    const bool undone = savepoint_INT(SavepointStep::RollBack, name) &&
                        savepoint_INT(SavepointStep::Release, name) && keepIdsAboveRollback();
    if (commit) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1067, why));
        return false;
    }
    return undone;
}
