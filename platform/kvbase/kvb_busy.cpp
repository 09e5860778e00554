/*
 * Counts, per thread, the time a call spends waiting on a busy database and decides when waiting
 * must stop. The outermost KvbCallBudget zeroes the count, sleeps and reported server waits add to
 * it, and what remains of kKvbBusyTimeoutMs limits further sleeping. On giving up,
 * kvbWaitWhileBusy leaves its owner and the time waited in thread-local slots, so
 * kvbTakeBusyGiveUp must run on the same thread. One shared phrase lets kvbIsBusyText recognise
 * what kvbBusyText wrote.
 */
#include "kvbase/kvb_busy.h"

#include <algorithm>
#include <string>
#include <thread>

namespace {

constexpr const char* kBusyWords = "database is locked (another connection kept it busy for ";

thread_local const void* t_gaveUpOn = nullptr;
thread_local long long t_gaveUpAfterMs = 0;

// The thread's call: how many scopes hold it open and what it has waited.
thread_local int t_callDepth = 0;
thread_local long long t_waitedUs = 0;  // microseconds: many short sleeps add up

long long millisecondsOf(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

void charge(std::chrono::steady_clock::duration d) {
    if (t_callDepth > 0) t_waitedUs += std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

}  // namespace

KvbCallBudget::KvbCallBudget() {
    // A nested scope joins the budget already running, so inner calls cannot win fresh waiting
    // time.
    if (t_callDepth++ == 0) t_waitedUs = 0;
}

KvbCallBudget::~KvbCallBudget() {
    if (t_callDepth > 0 && --t_callDepth == 0) t_waitedUs = 0;
}

bool kvbInCall() { return t_callDepth > 0; }

long long kvbBudgetLeftMs() { return std::max<long long>(0, kKvbBusyTimeoutMs - kvbBudgetWaitedMs()); }

// Rounding down happens only on reading: 1999 microseconds read as 1 ms, and the rest stays
// counted.
long long kvbBudgetWaitedMs() { return t_waitedUs / 1000; }

void kvbBudgetCharge(long long ms) {
    if (ms > 0) charge(std::chrono::milliseconds(ms));
}

// A wait past the notice limit is charged in full, not just the excess; a shorter one costs
// nothing.
void kvbBudgetChargeServerWait(std::chrono::steady_clock::duration elapsed) {
    if (millisecondsOf(elapsed) > kKvbServerWaitNoticeMs) charge(elapsed);
}

namespace {
// Open KvbServerWait scopes; the outermost one times and charges.
thread_local int t_serverWaitDepth = 0;
thread_local std::chrono::steady_clock::time_point t_serverWaitStart;
}  // namespace

KvbServerWait::KvbServerWait() {
    if (t_serverWaitDepth++ == 0) t_serverWaitStart = std::chrono::steady_clock::now();
}

KvbServerWait::~KvbServerWait() {
    if (t_serverWaitDepth > 0 && --t_serverWaitDepth == 0)
        kvbBudgetChargeServerWait(std::chrono::steady_clock::now() - t_serverWaitStart);
}

namespace {
thread_local int t_clockDepth = 0;
thread_local std::chrono::steady_clock::time_point t_clockStart;
}  // namespace

KvbStatementClock::KvbStatementClock() {
    if (t_clockDepth++ == 0) t_clockStart = std::chrono::steady_clock::now();
}

KvbStatementClock::~KvbStatementClock() {
    if (t_clockDepth > 0) --t_clockDepth;
}

long long kvbServerLockTimedOut() {
    const auto now = std::chrono::steady_clock::now();
    // The open KvbServerWait charges this time when it ends, so charging it here as well would
    // count it twice.
    if (t_serverWaitDepth > 0) return kvbBudgetWaitedMs() + millisecondsOf(now - t_serverWaitStart);
    // With no statement clock running, the full timeout is assumed to have passed.
    const auto waited = t_clockDepth > 0 ? now - t_clockStart : std::chrono::milliseconds(kKvbBusyTimeoutMs);
    if (t_callDepth == 0) return millisecondsOf(waited);
    charge(waited);
    return kvbBudgetWaitedMs();
}

int kvbWaitWhileBusy(void* data, int count) {
    auto* wait = static_cast<KvbBusyWait*>(data);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) wait->start = now;
    const long long thisWait = millisecondsOf(now - wait->start);
    // Outside a call this wait is all there is to count.
    const long long waited = t_callDepth > 0 ? kvbBudgetWaitedMs() : thisWait;
    // The tighter limit wins: with timeoutMs 500 and 480 ms spent in this wait, at most 20 ms are
    // left, fewer if the call's budget is nearer its end.
    const long long left = std::min<long long>(kKvbBusyTimeoutMs - waited, wait->timeoutMs - thisWait);
    if (left <= 0) {
        t_gaveUpOn = wait->owner;
        t_gaveUpAfterMs = waited;
        return 0;
    }
    static constexpr int kSteps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    // Count 0 sleeps 1 ms, count 3 sleeps 10, and from count 11 on each sleep is 100, cut to what
    // is left.
    const int step = kSteps[std::min<int>(count, static_cast<int>(std::size(kSteps)) - 1)];
    const auto before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(step, left)));
    // What the sleep really took: a loaded machine oversleeps, and that time
    // was waited all the same.
    charge(std::chrono::steady_clock::now() - before);
    return 1;
}

bool kvbTakeBusyGiveUp(const void* owner, long long* waitedMs) {
    if (owner == nullptr || t_gaveUpOn != owner) return false;
    // Clearing the mark makes each give-up readable once, so a later error is not taken for it.
    t_gaveUpOn = nullptr;
    if (waitedMs != nullptr) *waitedMs = t_gaveUpAfterMs;
    return true;
}

KvbString kvbBusyText(long long waitedMs) {
    return KvbString(std::string(kBusyWords) + std::to_string(waitedMs) + " ms)");
}

bool kvbIsBusyText(const KvbString& text) {
    return !text.isNull() && text.view().find(kBusyWords) != std::string_view::npos;
}
