#pragma once

// Waiting for another connection's lock, the same way on every road: a
// SQLite file (directly or through the connectivity layer) and a server.
//
// A writer that finds the repository held waits at most kKvbBusyTimeoutMs,
// long enough for a writer of normal length, then fails with kvbBusyText:
// one wording whatever held it, so that a caller can tell a busy repository
// from any other failure by the text alone (kvbIsBusyText).

#include <chrono>

#include "kvbase/kvb_string.h"

inline constexpr int kKvbBusyTimeoutMs = 5000;

// The wait of one connection; owner is whatever the handler reports as the
// connection that gave up (the native handle), compared by address only.
struct KvbBusyWait {
    const void* owner = nullptr;
    int timeoutMs = kKvbBusyTimeoutMs;
    std::chrono::steady_clock::time_point start;
};

// A busy handler of SQLite's form (data is a KvbBusyWait): sleeps in steps
// that grow as the wait goes on, so a short hold is noticed soon and a long
// one does not wake the process needlessly, and answers 0 once the wait has
// lasted timeoutMs, noting on this thread that owner gave up and after how
// long (the handler runs inside the call that then fails, on its thread).
int kvbWaitWhileBusy(void* data, int count);

// True once per give-up of owner noted on this thread, with how long it
// waited; false when owner did not give up (a connection refused at once
// because waiting could never end).
bool kvbTakeBusyGiveUp(const void* owner, long long* waitedMs);

// "database is locked (another connection kept it busy for N ms)".
KvbString kvbBusyText(long long waitedMs);
// Whether text holds kvbBusyText's words.
bool kvbIsBusyText(const KvbString& text);
