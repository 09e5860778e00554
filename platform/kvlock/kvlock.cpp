/*
 * Implements the atom cells as relaxed atomics and the object lock as a std::mutex hidden behind
 * an opaque type.
 */
#include "kvlock/kvlock.h"

#include <mutex>

class KvLock {
public:
    std::mutex mutex;
};

// Relaxed order keeps the int whole but orders no other memory, so a cell cannot publish data to
// another thread.
void kvAtomInit(KvAtom* cell, int value) {
    if (cell != nullptr) cell->value.store(value, std::memory_order_relaxed);
}

int kvAtomGet(const KvAtom* cell) {
    return cell == nullptr ? 0 : cell->value.load(std::memory_order_relaxed);
}

void kvAtomSet(KvAtom* cell, int /*expected*/, int value) {
    if (cell != nullptr) cell->value.store(value, std::memory_order_relaxed);
}

void kvAtomDestroy(KvAtom* cell) {
    if (cell != nullptr) cell->value.store(0, std::memory_order_relaxed);
}

void KvLockDeleter::operator()(KvLock* lock) const { delete lock; }

KvLockHandle kvLockCreate(int kind, int heldByCaller) {
    if (kind != 1) return nullptr;
    KvLockHandle lock(new KvLock);
    // Taken before the handle is returned, so no other thread can get in first.
    if (heldByCaller != 0) lock->mutex.lock();
    return lock;
}

int kvLockGet(KvLock* lock, int wait, int count) {
    if (lock == nullptr || count != 1) return -1;
    if (wait != 0) {
        lock->mutex.lock();
        return 1;
    }
    return lock->mutex.try_lock() ? 1 : 0;
}

int kvLockRelease(KvLock* lock) {
    if (lock == nullptr) return -1;
    // std::mutex requires that the thread releasing it is the one that locked it.
    lock->mutex.unlock();
    return 0;
}
