#pragma once

// The texts that tell a caller why an operation failed. Every object of the
// library ends a failure text the same way: its own words first, then the
// backend's reason (the database's text, or the backend's own refusal), with
// the values of passwords masked, since callers show and log these texts.

#include <mutex>
#include <thread>
#include <unordered_map>

#include "kvbase/kvb_string.h"
#include "reposadmin/repos_data_access.h"

class Logger;

// An object's last failure, kept per thread: threads that share the object
// (thread locking on) each see the reason of their own last failed call,
// never another's, and no reason is read or written without the lock.
class ReposThreadReason {
public:
    explicit ReposThreadReason(KvbString initial = KvbString("")) : initial_(std::move(initial)) {}
    ReposThreadReason(const ReposThreadReason&) = delete;
    ReposThreadReason& operator=(const ReposThreadReason&) = delete;

    void set(const KvbString& text, bool recorded = false) {
        const std::lock_guard<std::mutex> guard(mutex_);
        Entry& entry = byThread_[std::this_thread::get_id()];
        entry.text = text;
        entry.recorded = recorded;
    }
    ReposThreadReason& operator=(const KvbString& text) {
        set(text);
        return *this;
    }
    // The calling thread's reason; the initial text while it has none.
    KvbString text() const {
        const std::lock_guard<std::mutex> guard(mutex_);
        const auto found = byThread_.find(std::this_thread::get_id());
        return found == byThread_.end() ? initial_ : found->second.text;
    }
    operator KvbString() const { return text(); }
    bool recorded() const {
        const std::lock_guard<std::mutex> guard(mutex_);
        const auto found = byThread_.find(std::this_thread::get_id());
        return found != byThread_.end() && found->second.recorded;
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
    std::unordered_map<std::thread::id, Entry> byThread_;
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
