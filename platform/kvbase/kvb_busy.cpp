#include "kvbase/kvb_busy.h"

#include <algorithm>
#include <string>
#include <thread>

namespace {

constexpr const char* kBusyWords = "database is locked (another connection kept it busy for ";

thread_local const void* t_gaveUpOn = nullptr;
thread_local long long t_gaveUpAfterMs = 0;

}  // namespace

int kvbWaitWhileBusy(void* data, int count) {
    auto* wait = static_cast<KvbBusyWait*>(data);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) wait->start = now;
    const long long waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - wait->start).count();
    if (waited >= wait->timeoutMs) {
        t_gaveUpOn = wait->owner;
        t_gaveUpAfterMs = waited;
        return 0;
    }
    static constexpr int kSteps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    const int step = kSteps[std::min<int>(count, static_cast<int>(std::size(kSteps)) - 1)];
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(step, wait->timeoutMs - waited)));
    return 1;
}

bool kvbTakeBusyGiveUp(const void* owner, long long* waitedMs) {
    if (owner == nullptr || t_gaveUpOn != owner) return false;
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
