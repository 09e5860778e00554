#pragma once

// Waiting for another connection's lock, the same way on every road: a
// SQLite file (directly or through the connectivity layer) and a server.
//
// The busy time-out (kKvbBusyTimeoutMs) is a budget of one public call, not
// of one wait: a call that waits for a writer as its level begins and then
// for a reader at its commit, or for one claim and then another, waits
// kKvbBusyTimeoutMs in all, then fails with kvbBusyText: one wording
// whatever held it, so that a caller can tell a busy repository from any
// other failure by the text alone (kvbIsBusyText), and retry the call.
//
// Invariants of the call budget (one per thread):
//  1. A KvbCallBudget opened while none is open begins the thread's call:
//     nothing waited yet. Scopes opened inside it join it; the call ends
//     when the last of them ends. A scope may end out of order (it counts).
//  2. Every wait charges what it waited (kvbBudgetCharge, the busy handler
//     itself); kvbBudgetLeftMs never grows during a call.
//  3. Outside any scope a wait is a call of its own: each wait may last
//     kKvbBusyTimeoutMs, as a wait on a connection the library does not
//     drive (a test's, a tool's) always did.

#include <chrono>

#include "kvbase/kvb_string.h"

inline constexpr int kKvbBusyTimeoutMs = 5000;

// The time of waiting left to the thread's call, and how long the call has
// waited so far.
class KvbCallBudget {
public:
    KvbCallBudget();
    ~KvbCallBudget();
    KvbCallBudget(const KvbCallBudget&) = delete;
    KvbCallBudget& operator=(const KvbCallBudget&) = delete;
};

// Whether a KvbCallBudget is open on this thread.
bool kvbInCall();
// What is left of the thread's call budget (never below 0); outside a call,
// the whole time-out.
long long kvbBudgetLeftMs();
// How long the thread's call has waited for other connections.
long long kvbBudgetWaitedMs();
// Adds ms of waiting to the thread's call; outside a call, nothing.
void kvbBudgetCharge(long long ms);
// A wait on a server measured from outside (a lock statement's round trip):
// charged when it lasted longer than a statement that found its lock free
// takes, so that thousands of free locks in one import do not eat the budget.
inline constexpr long long kKvbServerWaitNoticeMs = 20;
void kvbBudgetChargeServerWait(std::chrono::steady_clock::duration elapsed);

// A statement that may wait on a server for what is left of the call's
// budget (a lock statement carrying its own limit, a draw of ids on a
// connection of their own): its time is charged to the call when it ends
// (kvbBudgetChargeServerWait). A scope inside another is part of it: the
// outermost one is timed and charged, once.
class KvbServerWait {
public:
    KvbServerWait();
    ~KvbServerWait();
    KvbServerWait(const KvbServerWait&) = delete;
    KvbServerWait& operator=(const KvbServerWait&) = delete;
};

// The time of one statement sent to a server, from before it is sent until
// its answer has been read: what a statement that ran into the server's
// lock time-out waited. Scopes nest; the outermost one counts.
class KvbStatementClock {
public:
    KvbStatementClock();
    ~KvbStatementClock();
    KvbStatementClock(const KvbStatementClock&) = delete;
    KvbStatementClock& operator=(const KvbStatementClock&) = delete;
};

// For a statement that ran into a server's lock time-out: charges what it
// waited to the call (unless a KvbServerWait around it charges it as it
// ends) and gives how long the call has waited in all, for its busy text.
// Without a clock or a server wait running, the statement is taken to have
// waited the whole time-out.
long long kvbServerLockTimedOut();

// The wait of one connection; owner is whatever the handler reports as the
// connection that gave up (the native handle), compared by address only.
// timeoutMs caps one wait on top of the call's budget.
struct KvbBusyWait {
    const void* owner = nullptr;
    int timeoutMs = kKvbBusyTimeoutMs;
    std::chrono::steady_clock::time_point start;
};

// A busy handler of SQLite's form (data is a KvbBusyWait): sleeps in steps
// that grow as the wait goes on, so a short hold is noticed soon and a long
// one does not wake the process needlessly, charging each sleep to the
// thread's call, and answers 0 once the call's budget is spent, noting on
// this thread that owner gave up and how long the call had waited (the
// handler runs inside the call that then fails, on its thread).
int kvbWaitWhileBusy(void* data, int count);

// True once per give-up of owner noted on this thread, with how long it
// waited; false when owner did not give up (a connection refused at once
// because waiting could never end).
bool kvbTakeBusyGiveUp(const void* owner, long long* waitedMs);

// "database is locked (another connection kept it busy for N ms)".
KvbString kvbBusyText(long long waitedMs);
// Whether text holds kvbBusyText's words.
bool kvbIsBusyText(const KvbString& text);
