#pragma once

#include <atomic>
#include <mutex>

// A process-wide guard. attach(0) joins it, lock/unlock take and give the one
// process-wide mutex, detach leaves. Singletons built on it (the repository
// singleton guarding lock creation, the connection cache) serialise their
// set-up through it.
class KvbAutoSingleton {
public:
    KvbAutoSingleton() = default;
    virtual ~KvbAutoSingleton() = default;
    KvbAutoSingleton(const KvbAutoSingleton&) = delete;
    KvbAutoSingleton& operator=(const KvbAutoSingleton&) = delete;

    // flags must be 0; returns false otherwise.
    bool attach(int flags) {
        if (flags != 0) return false;
        attached_.fetch_add(1);
        return true;
    }
    void detach() {
        int n = attached_.load();
        while (n > 0 && !attached_.compare_exchange_weak(n, n - 1)) {
        }
    }
    int attachCount() const { return attached_.load(); }
    void lock() { processMutex().lock(); }
    void unlock() { processMutex().unlock(); }

protected:
    static std::mutex& processMutex() {
        static std::mutex mutex;
        return mutex;
    }

private:
    std::atomic<int> attached_{0};
};

// Guards the creation of backend locks across the process.
class RepositorySingleton : public KvbAutoSingleton {
public:
    static RepositorySingleton& instance() {
        static RepositorySingleton singleton;
        return singleton;
    }
};
