#pragma once

#include <map>
#include <mutex>

#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"

// Configuration options. A key is looked up, in this order, among the values
// set by the program (setValue), in the environment (the key itself, then the
// key with "/" replaced by "_"), and in the KEY=VALUE file named by the
// environment variable KV_CONFIG_FILE. Absent and empty are distinct.
class KvbConfigOptions {
public:
    // True when the key is present; value receives its text (a string, maybe empty).
    bool getValue(const KvbString& key, KvbDatavar& value) const;
    // Program-set value; it wins over the environment and the file.
    void setValue(const KvbString& key, const KvbDatavar& value);
    void clearValue(const KvbString& key);
    void clearAll();

private:
    friend KvbConfigOptions* kvbGetConfigOptions();
    bool reloadFile(KvbString* error);

    mutable std::mutex mutex_;
    std::map<KvbString, KvbDatavar> program_;
    std::map<KvbString, KvbString> file_;
};

// The process-wide options, with the configuration file read again. Null when
// KV_CONFIG_FILE names a file that cannot be read or holds a line without "=";
// kvbGetConfigError() then says why (callers report message 292).
KvbConfigOptions* kvbGetConfigOptions();
KvbString kvbGetConfigError();
