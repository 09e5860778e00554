#pragma once

// The texts that tell a caller why an operation failed. Every object of the
// library ends a failure text the same way: its own words first, then the
// backend's reason (the database's text, or the backend's own refusal), with
// the values of passwords masked, since callers show and log these texts.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <mutex>
#include <unordered_map>

#include "kvbase/kvb_string.h"
#include "reposadmin/repos_data_access.h"

class Logger;

// The calling thread's key: one no other thread of the process ever has,
// ended ones included (std::thread::id goes to the next thread once one is
// joined, so what is kept under it would be read by a thread that never
// asked). Never 0. Cheap: one thread-local read once drawn.
inline thread_local std::uint64_t t_reposThreadKey = 0;
std::uint64_t reposDrawThreadKey();
inline std::uint64_t reposThreadKey() { return t_reposThreadKey != 0 ? t_reposThreadKey : reposDrawThreadKey(); }

// Whether the thread that took it still runs: false once the thread ended
// (its thread-local objects destroyed). What a registry keeps for a thread
// holds one, so that an ended thread's entries can be dropped.
class ReposThreadLife {
public:
    // The calling thread's.
    static ReposThreadLife current();
    ReposThreadLife() = default;
    bool alive() const { return flag_ != nullptr && flag_->load(std::memory_order_acquire); }

private:
    explicit ReposThreadLife(std::shared_ptr<const std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    std::shared_ptr<const std::atomic<bool>> flag_;
};

// Told when a thread it was registered on ends, its life reading over by
// then (reposTellAtThreadEnd). Runs on the ending thread, among its
// thread-local destructors: it must take no lock that thread could hold.
class ReposThreadEndListener {
public:
    virtual ~ReposThreadEndListener() = default;
    virtual void threadEnded() = 0;
};
// Tells listener when the calling thread ends, unless the listener is gone
// by then (it is kept weakly, so an object may go before the thread). A
// listener registered again on the same thread is told once. Nothing is told
// for a thread already past its end.
void reposTellAtThreadEnd(const std::shared_ptr<ReposThreadEndListener>& listener);

// Entries kept per thread under reposThreadKey(): those of ended threads
// are dropped when the map has grown to twice its size at the last sweep,
// so a process that starts many threads keeps what its living ones left.
template <class Entry>
class ReposPerThread {
public:
    // The calling thread's entry, or null.
    Entry* find() {
        const auto found = entries_.find(reposThreadKey());
        return found == entries_.end() ? nullptr : &found->second.entry;
    }
    const Entry* find() const {
        const auto found = entries_.find(reposThreadKey());
        return found == entries_.end() ? nullptr : &found->second.entry;
    }
    // The calling thread's entry, made when it has none.
    Entry& get() { return at(reposThreadKey(), ReposThreadLife::current()); }
    // The entry of the thread key, whose life is life; made when it has none.
    Entry& at(std::uint64_t key, const ReposThreadLife& life) {
        auto found = entries_.find(key);
        if (found != entries_.end()) return found->second.entry;
        if (entries_.size() >= sweepAt_) sweep();
        return entries_.emplace(key, Kept{Entry(), life}).first->second.entry;
    }
    void erase(std::uint64_t key) { entries_.erase(key); }
    std::size_t size() const { return entries_.size(); }

private:
    struct Kept {
        Entry entry;
        ReposThreadLife life;
    };
    void sweep() {
        std::erase_if(entries_, [](const auto& kept) { return !kept.second.life.alive(); });
        sweepAt_ = std::max<std::size_t>(kMinSweep, 2 * entries_.size());
    }
    static constexpr std::size_t kMinSweep = 16;
    std::unordered_map<std::uint64_t, Kept> entries_;
    std::size_t sweepAt_ = kMinSweep;
};

// text on one line, as a record's is (kvlogOneLine): a reason handed to a
// caller reads as its record does, the driver's "\n\tHINT: ..." included.
// A null text stays null.
KvbString reposOneLine(const KvbString& text);

// The reason an object keeps for its caller, on one line (reposOneLine) from
// the moment it is kept, whichever call site kept it.
class ReposReasonText {
public:
    ReposReasonText(const KvbString& text = KvbString("")) : text_(reposOneLine(text)) {}
    ReposReasonText(const char* text) : ReposReasonText(KvbString(text)) {}
    ReposReasonText& operator=(const KvbString& text) {
        text_ = reposOneLine(text);
        return *this;
    }
    ReposReasonText& operator=(const char* text) { return *this = KvbString(text); }
    operator const KvbString&() const { return text_; }
    const KvbString& text() const { return text_; }
    bool isEmpty() const { return text_.isEmpty(); }
    bool isNull() const { return text_.isNull(); }

private:
    KvbString text_;
};

// An object's last failure, kept per thread: threads that share the object
// (thread locking on) each see the reason of their own last failed call,
// never another's, and no reason is read or written without the lock. A
// thread's reason goes with it: a thread that never failed reads the
// initial text.
class ReposThreadReason {
public:
    explicit ReposThreadReason(KvbString initial = KvbString("")) : initial_(std::move(initial)) {}
    ReposThreadReason(const ReposThreadReason&) = delete;
    ReposThreadReason& operator=(const ReposThreadReason&) = delete;

    void set(const KvbString& text, bool recorded = false) {
        const std::lock_guard<std::mutex> guard(mutex_);
        Entry& entry = byThread_.get();
        entry.text = reposOneLine(text);
        entry.recorded = recorded;
    }
    ReposThreadReason& operator=(const KvbString& text) {
        set(text);
        return *this;
    }
    // The calling thread's reason; the initial text while it has none.
    KvbString text() const {
        const std::lock_guard<std::mutex> guard(mutex_);
        const Entry* found = byThread_.find();
        return found == nullptr ? initial_ : found->text;
    }
    operator KvbString() const { return text(); }
    bool recorded() const {
        const std::lock_guard<std::mutex> guard(mutex_);
        const Entry* found = byThread_.find();
        return found != nullptr && found->recorded;
    }
    bool isEmpty() const { return text().isEmpty(); }
    bool isNull() const { return text().isNull(); }

private:
    struct Entry {
        KvbString text{""};
        bool recorded = false;
    };
    KvbString initial_;
    mutable std::mutex mutex_;
    ReposPerThread<Entry> byThread_;
};

// Why the backend's last call failed: its last error, passwords masked, or
// its general text (message 1584) when the call left no reason of its own.
KvbString reposBackendReason(ReposDataAccess* backend);

// words followed by reason: "<words>: <reason>", or "<words> <reason>" when
// the words already end in ":" or "."; either alone when the other is empty.
// A reason the words already end with is not repeated.
KvbString reposJoinReason(const KvbString& words, const KvbString& reason);

// The administration object's text of a backend failure: the backend's
// general text first, then its last error (passwords masked), which says why.
KvbString reposBackendFailure(ReposDataAccess* backend);

// A failure is recorded once, where it is found, and carries whether it
// was: the object that met it keeps that beside its reason, and an earlier
// call's record (the same failure asked for again) is never taken for this
// one's.
//
// A backend records each failure it meets at level 5 (it alone knows the
// database's reason as the driver gave it, and a caller's own statement
// has nobody else to record it) and keeps, beside its last error, whether
// that error has its record (ReposRecordedFailures). A data access object
// keeps the same beside its reason. An object or service whose call below
// failed asks the object it took the reason from, and records the failure
// only when that one did not.
//
// A service or administration call that gathers the failures of many
// objects (an import, a creation, the list file) asks instead whether its
// own public call has made a level-5 record yet (ReposPublicCall): a call
// fails once, so a record made below during it is that failure's.

// What a backend tells of its last error. The library's backends implement
// it; a wrapper (a test's) may, and one that does not records nothing.
class ReposRecordedFailures {
  public:
    // Whether the backend's last error has its level-5 record.
    virtual bool lastErrorRecorded() = 0;

  protected:
    ~ReposRecordedFailures() = default;
};

// Whether text carries the failure backend met last and recorded: the
// backend's last error (passwords masked) is text or ends it, and the
// backend recorded it. False for a null backend or one that records nothing.
bool reposBackendRecorded(ReposDataAccess* backend, const KvbString& text);

// At the entry of a public call of a service or of the administration:
// while the outermost one lives on a thread, reposCallRecorded() tells
// whether the call has made a level-5 record. Scopes nest (a service
// asking another); the outermost one counts.
class ReposPublicCall {
  public:
    ReposPublicCall();
    ~ReposPublicCall();
    ReposPublicCall(const ReposPublicCall&) = delete;
    ReposPublicCall& operator=(const ReposPublicCall&) = delete;
};
// Whether a level-5 record was made on this thread since the outermost
// ReposPublicCall living on it began; false when none lives.
bool reposCallRecorded();

// The one record of a failure: text at level 5 for sourceFile and line, or
// at level 2 when recordedBelow (the failure has its level-5 record from
// the object that met it). Returns whether the record was the level-5 one.
bool reposRecordFailure(Logger* logger, const char* sourceFile, int line, const KvbString& text,
                        bool recordedBelow);
// The same inside a ReposPublicCall: recordedBelow is reposCallRecorded().
bool reposRecordFailure(Logger* logger, const char* sourceFile, int line, const KvbString& text);
// A level-5 record that is no failure of the public call running on this
// thread: a notice of what the library undid on the call's way (the levels
// of a thread that ended). It does not count as the call's record, so a
// failure the call meets after it is still recorded as its own.
void reposRecordNotice(Logger* logger, const char* sourceFile, int line, const KvbString& text);

// While one lives on a thread, the failures the backends meet there are
// answers the caller expects, not failures of a public call (a probe of the
// listed repositories describes an entry that cannot be opened): they are
// recorded at level 2. Scopes nest.
class ReposExpectedFailures {
  public:
    ReposExpectedFailures();
    ~ReposExpectedFailures();
    ReposExpectedFailures(const ReposExpectedFailures&) = delete;
    ReposExpectedFailures& operator=(const ReposExpectedFailures&) = delete;
};
// Whether a ReposExpectedFailures lives on this thread.
bool reposFailuresExpected();

// run(), or failed(e) when it could not allocate what it needed (a value too
// large for the memory left): the one place where the library's calls turn
// an allocation that failed into a failed call instead of an exception.
template <class Run, class Failed>
auto reposWithinMemory(Run&& run, Failed&& failed) -> decltype(run()) {
    try {
        return run();
    } catch (const std::bad_alloc& e) {
        return failed(static_cast<const std::exception&>(e));
    } catch (const std::length_error& e) {
        return failed(static_cast<const std::exception&>(e));
    }
}
