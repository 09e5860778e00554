#pragma once

// The process-wide connection cache. Each user makes its own
// ConnCacheSingleton, attaches it while it may need connections and detaches
// (or deletes) it afterwards. While at least one holder is attached, one
// connection per (dsn, kind) is kept open and handed out with addReference;
// the caller closes what it receives. The last detach closes the cached
// connections. Without an attached holder connect still works but caches
// nothing. Thread-safe.

#include "dac/dac.h"
#include "kvlock/kvb_singleton.h"

class ConnCacheSingleton : public KvbAutoSingleton {
public:
    ConnCacheSingleton() = default;
    // Detaches whatever this holder still has attached.
    ~ConnCacheSingleton() override;

    // These hide KvbAutoSingleton's: call them through a ConnCacheSingleton.
    // flags must be 0.
    bool attach(int flags);
    void detach();

    // A connection for dsn: a text containing "=" is a connection string, a
    // bare name means "DSN=name;". kind 0-3 (the field mapping's connection
    // types) connect alike but are cached apart. Null with getErrorMessage on
    // failure or a kind outside 0-3.
    DacConnection* connect(const KvbString& dsn, int kind);
    KvbString getErrorMessage() const;

    // For tests: connections the cache has opened since the process started,
    // and those it holds now.
    static int connectCount();
    static int cachedCount();

private:
    KvbString error_;
    int myAttachments_ = 0;
};
