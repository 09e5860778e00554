#pragma once

// What the parts of the resources layer share and no caller sees.

#include <vector>

#include "kvbase/kvb_string.h"

class KvResourceManager;

// Adds one call to the recorded calls (kvresTestRecordedCalls).
void kvresRecordCall(const char* function, std::vector<KvbString> arguments);
// A new resource manager; null when allocation fails.
KvResourceManager* kvresNewResourceManager();
