#pragma once

// The one guard of a transaction level for the library's own work: the
// backend's operations that write several rows, the domain objects, the
// services and the administration all open their levels through it.
//
// A level begun inside another is a savepoint of the level around it: its
// rollback undoes exactly its own writes and the outer level goes on, so a
// unit that fails inside a caller's level leaves nothing whatever the caller
// does next. A begin either opens a level or leaves nothing behind. The
// level rolls back when the guard ends without commit(), so every early
// return leaves nothing open.
//
// A level belongs to its guard: the guard ends only its own level, and only
// while it is the innermost one (a level begun inside it, by the caller or
// by the library, must end first); any other end fails with its reason and
// changes nothing. A level held across the caller's calls (beginHeld) is
// written into only while it is the innermost: its owner checks that
// (isInnermost) before each row, flush and end, and refuses them, changing
// nothing, while a level begun after it is open.
//
// With thread locking on, the levels of a backend belong to the thread that
// began the outermost: a guard of another thread waits its turn at begin()
// until they have ended (at most the busy time-out; then begin() fails with
// *outBusy set and leaves nothing). A guard that goes while a level inside its own is still
// open leaves its level to be rolled back as soon as that level ends.
//
// Repository events posted while a level is open wait for the outermost
// commit of the backend's transaction and go with it; a rollback drops
// those posted since its level began (reposPostEvent).

#include <functional>
#include <optional>

#include "kvbase/kvb_busy.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/repos_data_access.h"

class RDA_BaseImpl;

// What the guard and the event hold need of a backend beyond its public
// interface; the library's backends provide it, and so may a wrapper that
// forwards to one.
class ReposTransactionHost {
public:
    // A level of the library's own (not a caller's), as beginTransaction;
    // heldAcrossCalls: it stays open across the caller's calls (a load), so
    // the statements run while it is the innermost are the caller's calls'
    // (each covered as in the caller's own level). *outLevel receives the
    // level's number, which ends it.
    virtual bool beginUnit(bool immediate, bool heldAcrossCalls, bool* outBusy, unsigned long long* outLevel) = 0;
    // Ends level number level when it is the innermost; otherwise false,
    // *outNotInnermost set, the reason in the last error, nothing changed.
    virtual bool endUnit(unsigned long long level, bool commit, bool* outNotInnermost) = 0;
    // Rolls the level back now when it is the innermost, otherwise once the
    // levels inside it have ended.
    virtual void abandonUnit(unsigned long long level) = 0;
    virtual bool isInnermostUnit(unsigned long long level) = 0;
    // The number of the calling thread's innermost open level, whoever
    // opened it; 0 when it has none.
    virtual unsigned long long innermostUnit() = 0;
    // Holds send until the outermost commit of the open transaction (drops
    // it on a rollback of its level), or calls it at once outside one.
    virtual void postEvent(std::function<void()> send) = 0;

protected:
    ~ReposTransactionHost() = default;
};

// The host behind a backend; null for a backend that has none (a test's
// stand-in), whose levels are then opened as a caller's.
ReposTransactionHost* reposTransactionHost(ReposDataAccess* backend);

// The number of the innermost level open on backend (ReposTransactionHost::
// innermostUnit); 0 outside a transaction and for a backend without a host.
// What the library holds open across the caller's calls (a load, a batch)
// notes it at its begin and acts only while it is still the innermost: a
// level begun after it must end first.
unsigned long long reposInnermostLevel(ReposDataAccess* backend);

// Sends an event now, or with the outermost commit of the backend's open
// transaction; dropped if that work is rolled back. Without a host, now.
void reposPostEvent(ReposDataAccess* backend, std::function<void()> send);

class ReposTransaction {
public:
    // backend may be null: begin() then fails with a reason.
    explicit ReposTransaction(ReposDataAccess* backend);
    // For the backend's own operations, which hold its object lock already.
    struct Unlocked {};
    ReposTransaction(RDA_BaseImpl* backend, Unlocked);
    ~ReposTransaction();
    ReposTransaction(const ReposTransaction&) = delete;
    ReposTransaction& operator=(const ReposTransaction&) = delete;

    // Opens the level; immediate when it will write, so that a SQLite file
    // is locked before the first read the writes depend on (a writer that
    // read first could only be refused, not queued) and a server takes the
    // repository's write lock. False (reason() says why, *outBusy whether
    // another writer kept the database busy) leaves no level.
    bool begin(bool immediate = true, bool* outBusy = nullptr);
    // The same for a level held open across the caller's calls (a load, a
    // batch of entries): while it is the innermost, each of the backend's
    // operations is covered as a caller's would be, so a caller's failed
    // statement in between undoes only itself and the level goes on.
    bool beginHeld(bool immediate = true, bool* outBusy = nullptr);
    // For a statement that may fail on purpose while the work around it goes
    // on (a probe, an index that may exist, a drop of what may be gone): a
    // level of its own only when a transaction is open, so its failure is
    // undone alone (PostgreSQL aborts a whole transaction at a failed
    // statement). Outside a transaction the statement stands alone, and
    // commit() and rollback() do nothing and succeed.
    bool beginWithin();
    // Ends the level with a commit; false (reason() says why) when the
    // commit failed, which leaves nothing of the level's work, or when the
    // level is not the innermost, which leaves it open and untouched.
    bool commit();
    // Ends an open level with a rollback now; false when none was open, the
    // rollback failed, or the level is not the innermost (then it stays
    // open and untouched).
    bool rollback();
    bool isOpen() const { return open_; }
    // Whether the open level is the innermost one, the only one that ends.
    bool isInnermost() const;
    // Why begin() or commit() failed: the backend's text at that moment.
    const KvbString& reason() const { return reason_; }

private:
    bool open(bool immediate, bool held, bool* outBusy);
    bool end(bool commit);
    KvbString backendText() const;

    ReposDataAccess* backend_ = nullptr;
    RDA_BaseImpl* unlocked_ = nullptr;
    ReposTransactionHost* host_ = nullptr;  // the backend's, when it has one
    bool open_ = false;
    unsigned long long level_ = 0;  // the open level's number (host or unlocked)
    bool standalone_ = false;  // beginWithin found no transaction to nest in
    KvbString reason_;
    // From the begin of a level of one call to the guard's end: the unit's
    // waits (its begin, its locks, its commit) share the busy time-out. A
    // level held across calls has none: each of those calls has its own.
    std::optional<KvbCallBudget> budget_;
};

// Runs work that may fail on purpose while the work around it goes on (see
// beginWithin) in a level of its own when a transaction is open on backend:
// a failure is undone alone. Gives work's result (false also when the level
// could not begin).
bool reposMayFail(ReposDataAccess* backend, const std::function<bool()>& work);
