#pragma once

// Ids a unit of work draws ahead of itself, for the services that run such
// units (imports). On a server every draw of an id updates the key's counter
// row; inside a unit that row stays locked until the unit ends, so the next
// writer of any object of that key waits for the whole unit. A unit that
// knows how many ids of each key it needs draws them first, in a short
// transaction of its own, and the counter rows are free again before its
// own transaction begins.
//
// The blocks are committed when drawn: a unit that rolls back leaves its ids
// as a gap, never ids another writer is handed again. Where drawing ahead
// does not pay (a SQLite file, where one writer runs at a time and a second
// transaction only adds a flush) or a caller's level is open (its own
// transaction keeps drawing inside it), nothing is drawn ahead and the unit
// draws as it goes.

#include <utility>
#include <vector>

#include "kvbase/kvb_string.h"

class ReposDataAccess;

// How many ids of each counter key (UCURID's NI_KEY) a unit needs.
using IdCounts = std::vector<std::pair<KvbString, int>>;

// The ids of counts drawn ahead for the life of the scope; what is left at
// its end is forgotten. Make it before the unit's level begins.
class IdsAheadScope {
  public:
    // backend may be null or not one of the library's own: nothing is drawn.
    IdsAheadScope(ReposDataAccess* backend, const IdCounts& counts);
    ~IdsAheadScope();
    IdsAheadScope(const IdsAheadScope&) = delete;
    IdsAheadScope& operator=(const IdsAheadScope&) = delete;

    // False when the draw failed; reason() says why (the backend's text).
    bool ok() const { return ok_; }
    const KvbString& reason() const { return reason_; }

  private:
    ReposDataAccess* backend_ = nullptr;  // set only when blocks were drawn
    bool ok_ = true;
    KvbString reason_;
};
