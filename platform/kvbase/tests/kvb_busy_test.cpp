// The busy time-out as a budget of one call: waits of one call share it,
// scopes nested in a call join it, and outside a call each wait has the
// whole time-out. The handler is driven as SQLite drives it (count 0, 1,
// ... until it answers 0); what it waited is charged by the test up front,
// so that a case takes a moment, not the time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "kvbase/kvb_busy.h"

namespace {

// Runs the handler for one wait until it gives up or maxCalls is reached;
// the number of calls that slept.
int driveWait(KvbBusyWait* wait, int maxCalls) {
    int count = 0;
    while (count < maxCalls && kvbWaitWhileBusy(wait, count) != 0) ++count;
    return count;
}

TEST(KvbCallBudget, WaitsOfOneCallShareTheTimeOut) {
    int owner = 0;
    struct Case {
        const char* label;
        bool inCall;
        long long waitedBefore;  // charged before the wait
        bool givesUpSoon;        // within a few sleeps
    } cases[] = {
        {"a call that has waited nearly all of it", true, kKvbBusyTimeoutMs - 30, true},
        {"a call that has waited all of it", true, kKvbBusyTimeoutMs, true},
        {"a call that waited more than all of it", true, 2 * kKvbBusyTimeoutMs, true},
        {"a call that waited nothing yet", true, 0, false},
        {"a wait outside any call, whatever was charged", false, kKvbBusyTimeoutMs, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        KvbBusyWait wait;
        wait.owner = &owner;
        std::optional<KvbCallBudget> call;
        if (c.inCall) call.emplace();
        kvbBudgetCharge(c.waitedBefore);
        // 20 calls sleep well under a second; a fresh budget outlasts them.
        const int slept = driveWait(&wait, 20);
        long long waited = -1;
        const bool gaveUp = kvbTakeBusyGiveUp(&owner, &waited);
        EXPECT_EQ(gaveUp, c.givesUpSoon) << "slept " << slept << " times";
        if (gaveUp) {
            EXPECT_GE(waited, kKvbBusyTimeoutMs) << "the text says the call's whole wait";
            EXPECT_EQ(kvbBudgetLeftMs(), 0);
        }
    }
}

TEST(KvbCallBudget, NestedScopesJoinTheOutermostCall) {
    {
        KvbCallBudget outer;
        kvbBudgetCharge(3000);
        {
            KvbCallBudget inner;
            EXPECT_EQ(kvbBudgetWaitedMs(), 3000) << "an inner scope starts nothing";
            kvbBudgetCharge(1500);
        }
        EXPECT_TRUE(kvbInCall());
        EXPECT_EQ(kvbBudgetLeftMs(), kKvbBusyTimeoutMs - 4500) << "what the inner scope waited stays charged";
    }
    EXPECT_FALSE(kvbInCall());
    KvbCallBudget next;
    EXPECT_EQ(kvbBudgetLeftMs(), kKvbBusyTimeoutMs) << "the next call has the whole time-out";
}

TEST(KvbCallBudget, AServerWaitIsChargedOnlyWhenItWaited) {
    KvbCallBudget call;
    kvbBudgetChargeServerWait(std::chrono::milliseconds(kKvbServerWaitNoticeMs / 2));
    EXPECT_EQ(kvbBudgetWaitedMs(), 0) << "a lock found free costs a round trip, no wait";
    kvbBudgetChargeServerWait(std::chrono::milliseconds(2000));
    EXPECT_EQ(kvbBudgetWaitedMs(), 2000);
    // A lock statement that ran into its limit names the call's whole wait,
    // charged once, by the server wait around it.
    {
        const KvbServerWait wait;
        const long long named = kvbServerLockTimedOut();
        EXPECT_GE(named, 2000);
        EXPECT_LT(named, 2000 + kKvbBusyTimeoutMs);
        EXPECT_EQ(kvbBudgetWaitedMs(), 2000) << "not charged before the wait ends";
    }
    // Any other statement that timed out is charged as its clock says.
    {
        const KvbStatementClock clock;
        const long long named = kvbServerLockTimedOut();
        EXPECT_GE(named, 2000);
        EXPECT_LT(named, 2000 + kKvbBusyTimeoutMs);
        EXPECT_EQ(kvbBudgetWaitedMs(), named);
    }
    const long long before = kvbBudgetWaitedMs();
    EXPECT_EQ(kvbServerLockTimedOut(), before + kKvbBusyTimeoutMs)
        << "without a clock the session's limit bounded the wait";
}

}  // namespace
