// The process-wide connection cache.
#include "dac/dac_conncache.h"

#include <map>
#include <mutex>
#include <utility>

#include "dac_drivers.h"

namespace {

// The state shared by every ConnCacheSingleton, guarded by mutex. The map owns one reference to
// each connection and is filled only while holders is above zero; connects counts successful
// opens, not cache hits.
struct Cache {
    std::mutex mutex;
    int holders = 0;  // attachments of every ConnCacheSingleton together
    std::map<std::pair<std::string, int>, DacConnection*> connections;
    int connects = 0;
};

Cache& cache() {
    // Never destroyed: holders may detach from static destructors of their own.
    static Cache* c = new Cache;
    return *c;
}

// Closes every cached connection; the caller holds the mutex.
void closeAll(Cache& c) {
    for (auto& [key, conn] : c.connections) conn->close();
    c.connections.clear();
}

}  // namespace

// Gives back what this object still holds, so the shared holder count can reach zero. The loop
// takes no lock, because detach locks the mutex itself.
ConnCacheSingleton::~ConnCacheSingleton() {
    while (myAttachments_ > 0) detach();
}

bool ConnCacheSingleton::attach(int flags) {
    if (!KvbAutoSingleton::attach(flags)) return false;
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.mutex);
    ++myAttachments_;
    ++c.holders;
    return true;
}

void ConnCacheSingleton::detach() {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.mutex);
    // A detach without a matching attach changes nothing, so it cannot use up another object's
    // attachment.
    if (myAttachments_ == 0) return;
    KvbAutoSingleton::detach();
    --myAttachments_;
    // The last detach of all objects empties the cache. Only the cache's references are dropped;
    // callers still close their own.
    if (--c.holders == 0) closeAll(c);
}

DacConnection* ConnCacheSingleton::connect(const KvbString& dsn, int kind) {
    error_ = KvbString("");
    if (kind < 0 || kind > 3) {
        error_ = dacMessage(26, kind);
        return nullptr;
    }
    // "Sales" becomes "DSN=Sales;", while text with "=" is used as it is, so both spellings share
    // one cache key.
    const KvbString connection =
        dsn.find('=') != KvbString::npos ? dsn : KvbString("DSN=") + dsn + KvbString(";");
    Cache& c = cache();
    // Held across the connect, so two threads asking for one dsn share one connection.
    std::lock_guard<std::mutex> guard(c.mutex);
    const auto key = std::make_pair(connection.str(), kind);
    // With nobody attached, nothing is looked up or stored and each call opens its own connection.
    if (c.holders > 0) {
        auto found = c.connections.find(key);
        if (found != c.connections.end()) {
            // Taken under the mutex, so a detach in another thread cannot close the connection
            // first. The caller ends it with close().
            found->second->addReference();
            return found->second;
        }
    }
    DacDataSource* source = dacCreateDataSource(0);
    if (source == nullptr) {
        error_ = dacMessage(8);
        return nullptr;
    }
    KvbString resolved;
    DacConnection* conn = nullptr;
    if (source->resolveConnection(connection, &resolved, 0, 0)) conn = source->connect(resolved, 0, 0);
    if (conn == nullptr) error_ = source->getErrorMessage();
    // The error text has to be read before this, since it comes from source.
    source->release();
    if (conn == nullptr) {
        reposLog(dacLogger(), KVLOG_INFO, __FILE__, __LINE__, "connection cache: [%s] failed: %s",
                 dacMaskPasswords(connection), error_);
        return nullptr;
    }
    ++c.connects;
    if (c.holders > 0) {
        conn->addReference();  // the cache's own
        c.connections.emplace(key, conn);
    }
    return conn;
}

KvbString ConnCacheSingleton::getErrorMessage() const { return error_; }

int ConnCacheSingleton::connectCount() {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.mutex);
    return c.connects;
}

int ConnCacheSingleton::cachedCount() {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.mutex);
    return static_cast<int>(c.connections.size());
}
