#pragma once

// Ids drawn in blocks. A run of inserts in one transaction draws a block of
// a key instead of one id per row (IdBlocks, per data access object); a unit
// of work draws the ids of several keys ahead of itself (IdsAheadScope, per
// backend), for the services that run such units (imports).
//
// The ids a unit draws ahead: on a server a draw inside a unit of the
// library's own updates the key's counter row in the unit's transaction, and
// that row stays locked until the unit ends, so the next writer of any
// object of that key waits for the whole unit. A unit that knows how many
// ids of each key it needs draws them first, each committed as drawn (inside
// a caller's level, on the ids' second connection: access/rda_ids.h), and
// the counter rows are free again before its own transaction begins.
//
// The blocks are committed when drawn: a unit that rolls back leaves its ids
// as a gap, never ids another writer is handed again. Where drawing ahead
// does not pay (a SQLite file, where one writer runs at a time and a second
// transaction only adds a flush), nothing is drawn ahead and the unit draws
// as it goes. The blocks of IdBlocks and of the ids ahead are one type,
// RdaIdBlock.

#include <string>
#include <utility>
#include <vector>

#include "access/rda_ids.h"
#include "kvbase/kvb_string.h"

class ReposDataAccess;

// Ids of one key drawn in one block, for a run of inserts that knows how
// many rows it will add: the counter row is written once for the block
// instead of once per row, and nextId of a data access object hands the
// block out before it draws again. The block belongs to the caller's run, in
// the caller's transaction: release (or IdBlockScope) forgets what is left,
// and once the transaction the block was drawn in has ended (a rollback may
// have given its ids back to the counter) the rest is dropped, so that ids
// handed out twice are never used. Ids of a block left unused stay unused.
class IdBlocks {
  public:
    // Draws a block of count ids of key on backend (count below 2 draws
    // nothing); false when the draw failed (the backend's last error says
    // why).
    bool reserve(ReposDataAccess* backend, const char* key, int count);
    // For a run that cannot tell how many rows of key it will add: each time
    // the block is used up, the next one of count is drawn (at most
    // count - 1 ids of the last stay unused). Nothing is drawn until the
    // first id is asked for.
    void refill(const char* key, int count);
    void release();
    // Whether an id of key is served from here (a block reserved or refilled).
    bool draws(const char* key) const {
        return key != nullptr && !key_.empty() && key_ == key && (refill_ > 0 || block_.left() > 0);
    }
    enum class Take { Served, NotHere, Failed };
    // An id of key from the block into *id: NotHere when key has none,
    // Failed when a refill could not be drawn.
    Take take(ReposDataAccess* backend, const char* key, int* id);

  private:
    // The backend's id epoch (0: none, ids committed as drawn): once it has
    // changed (the transaction ended, or a level inside it rolled back), a
    // rollback may have given the ids back to the counter, so the rest of
    // the block is dropped.
    static unsigned long long epochOf(ReposDataAccess* backend);

    std::string key_;
    RdaIdBlock block_;
    int refill_ = 0;  // the size of the next block; 0: none
};

// What a data access object offers the services that write runs of rows
// through it: its id blocks (IdBlocks, reported to its log on failure).
class IdBlockOwner {
  public:
    virtual bool reserveIdBlock(const char* key, int count) = 0;
    virtual void refillIdBlocks(const char* key, int count) = 0;
    virtual void releaseIdBlock() = 0;
    virtual bool drawsIdBlock(const char* key) const = 0;

  protected:
    ~IdBlockOwner() = default;
};

// The id blocks of a data access object of this library; null for null or
// for an object of another kind (a test's), which then draws as it goes.
template <class Interface>
IdBlockOwner* idBlocksOf(Interface* dataAccessObject) {
    return dynamic_cast<IdBlockOwner*>(dataAccessObject);
}

// A block of an owner's for the life of the scope; a null owner does nothing.
class IdBlockScope {
  public:
    IdBlockScope(IdBlockOwner* owner, const char* key, int count) : owner_(owner) {
        if (owner_ != nullptr && !owner_->reserveIdBlock(key, count)) owner_ = nullptr;
    }
    // Blocks of count drawn as they are used up.
    struct Refill {};
    IdBlockScope(IdBlockOwner* owner, const char* key, int count, Refill) : owner_(owner) {
        if (owner_ != nullptr) owner_->refillIdBlocks(key, count);
    }
    ~IdBlockScope() {
        if (owner_ != nullptr) owner_->releaseIdBlock();
    }
    IdBlockScope(const IdBlockScope&) = delete;
    IdBlockScope& operator=(const IdBlockScope&) = delete;

  private:
    IdBlockOwner* owner_;
};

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
