#pragma once

// Ids: the counter draws of UCURID, the blocks handed out from them, and the
// ids a unit draws ahead of itself. The operations live on the backend frame
// (RDA_BaseImpl, defined in rda_ids.cpp); what they keep between calls is
// RdaIdState, one per backend, under the backend's object lock. Every id of
// the library comes through here (RDA_BaseImpl::drawIds_INT), a big
// string's reference included: the counter draw itself is private to this
// module, so no writer can take another road.
//
// Where a draw runs (a transaction is the caller's span when its outermost
// level is the caller's, or a load's held open across the caller's calls,
// whose calls during it are the caller's too):
//  - Outside any transaction: on the backend's own connection, a look-up and
//    an update that names the value it read (of two writers that read the
//    same value only one moves the row; the other reads again). Nothing is
//    held afterwards.
//  - Inside a caller's span on a server where writers run side by side
//    (drawsIdsAhead_INT): on a second connection of the backend, opened
//    when first needed, the same pair committed at once. No level of the
//    caller's (nor a load) ever holds a counter row, and an id handed out
//    stays handed out whatever rolls back here. The connection idles
//    between draws and a server may end it: a draw that fails where the
//    connection no longer answers opens a new one, once, and draws there.
//  - Inside a transaction elsewhere (a SQLite file, which the transaction
//    holds whole), and inside a transaction the library began for a unit of
//    its own within one call (which may have made the counters itself: see
//    drawInTransaction): in the transaction itself. A rollback of a nested level
//    gives the ids drawn in it back to the counter, so every draw goes above
//    the highest id the transaction drew of that key (its high-water mark),
//    and the counter is raised to that mark again after such a rollback. A
//    rollback of the whole transaction stores nothing of it, counters
//    included.
//
// Invariants:
//  1. A block is handed out only in the epoch it was drawn in (epoch 0: a
//     block committed when drawn, good until released). The epoch grows at
//     every outermost begin and every rollback of a nested level.
//  2. highWater holds marks of the transaction `transaction` only; a draw in
//     another transaction forgets them first.
//  3. A counter row is written by one draw at a time per connection, and a
//     draw holds at most one row at a time: keys drawn together (ids ahead)
//     are drawn one after another in key order, each committed alone, so two
//     writers never wait on each other's rows in opposite order.

#include <map>
#include <string>

#include "kvbase/kvb_string.h"

// Consecutive ids of one key not yet handed out: next up to, not including,
// end (64 bits: the block after the largest id ends past it).
struct RdaIdBlock {
    long long next = 0;
    long long end = 0;
    unsigned long long epoch = 0;  // drawn in (see invariant 1)

    long long left() const { return end - next; }
    void fill(int first, int count, unsigned long long drawnIn) {
        next = first;
        end = static_cast<long long>(first) + count;
        epoch = drawnIn;
    }
    void clear() { next = end = 0; }
    // count ids from the block into *first when it holds that many and was
    // drawn in the epoch now (or committed when drawn, epoch 0); false,
    // nothing taken, otherwise.
    bool take(int count, unsigned long long now, int* first) {
        if ((epoch != 0 && epoch != now) || left() < count) return false;
        *first = static_cast<int>(next);
        next += count;
        return true;
    }
};

struct RdaIdState {
    // Single ids drawn in a caller's transaction come in blocks that double
    // up to kCallerBlock per key: a run of calls draws a few times instead
    // of once an id. The first block of a key in an epoch is one id, so a
    // caller that adds one row leaves no gap.
    static constexpr int kCallerBlock = 64;
    struct CallerBlock {
        RdaIdBlock block;
        int size = 0;  // of the last block drawn in this epoch
    };

    unsigned long long epoch = 0;
    unsigned long long transaction = 0;  // outermost transactions begun
    // The statements of a draw, made at the first one.
    KvbString select, update, insert, raise;
    // The blocks of reserveIdsAhead (epoch 0), by key.
    std::map<std::string, RdaIdBlock, std::less<>> ahead;
    std::map<std::string, CallerBlock, std::less<>> caller;
    // The highest id of each key drawn inside the transaction where it stays
    // (no second connection), for the draws after a nested rollback.
    std::map<std::string, long long, std::less<>> highWater;
    unsigned long long highWaterTransaction = 0;

    void beginTransaction() {
        ++transaction;
        ++epoch;
    }
    void levelRolledBack() { ++epoch; }
};
