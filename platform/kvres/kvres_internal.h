#pragma once

// What the parts of the resources layer share and no caller sees.

#include <atomic>
#include <vector>

#include "kvbase/kvb_string.h"

class KvResourceManager;

// Set once a test has asked for the recorded calls (kvresTestClearRecordedCalls).
extern std::atomic<bool> gRecordingCalls;
void kvresAppendRecordedCall(const char* function, std::vector<KvbString> arguments);

// Adds one call to the recorded calls (kvresTestRecordedCalls). Until a test
// asks for them nothing is recorded, and the arguments are not even copied:
// identities are built for every resource an analysis meets.
template <class... Arguments>
void kvresRecordCall(const char* function, const Arguments&... arguments) {
    if (!gRecordingCalls.load(std::memory_order_relaxed)) return;
    kvresAppendRecordedCall(function, std::vector<KvbString>{KvbString(arguments)...});
}

// A new resource manager; null when allocation fails.
KvResourceManager* kvresNewResourceManager();
