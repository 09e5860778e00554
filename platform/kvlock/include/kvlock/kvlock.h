#pragma once

#include <atomic>
#include <memory>

// Atom cells and object locks for the data access layer.
//
// An atom cell holds one int. kvAtomSet is a plain store: the expected value
// is accepted for the callers' sake and not compared, because the lock trace
// passes a value it read earlier and must still record the new holder.
struct KvAtom {
    std::atomic<int> value{0};
};

void kvAtomInit(KvAtom* cell, int value);
int kvAtomGet(const KvAtom* cell);
void kvAtomSet(KvAtom* cell, int expected, int value);
// Resets the cell; a destroyed cell reads as 0 until initialised again.
void kvAtomDestroy(KvAtom* cell);

// One non-recursive lock. The handle owns it; destroying the handle frees the
// lock, which must not be held then.
class KvLock;
struct KvLockDeleter {
    void operator()(KvLock* lock) const;
};
using KvLockHandle = std::unique_ptr<KvLock, KvLockDeleter>;

// kind must be 1 (the only kind there is). heldByCaller 1 returns the lock
// already taken by the calling thread; 0 returns it free. Null for a bad kind.
KvLockHandle kvLockCreate(int kind, int heldByCaller);

// wait 1 blocks until the calling thread holds the lock and returns 1; wait 0
// tries once and returns 1 when taken, 0 when another holder has it. count
// must be 1. Returns -1 for a null lock or a bad count. Taking a lock the
// calling thread already holds is a caller error (the lock is not recursive).
int kvLockGet(KvLock* lock, int wait, int count);

// Gives the lock up; 0 on success, -1 for a null lock.
int kvLockRelease(KvLock* lock);
