#pragma once

// The texts that tell a caller why an operation failed. Every object of the
// library ends a failure text the same way: its own words first, then the
// backend's reason (the database's text, or the backend's own refusal), with
// the values of passwords masked, since callers show and log these texts.

#include "kvbase/kvb_string.h"
#include "reposadmin/repos_data_access.h"

class Logger;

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

// A failure is recorded once, where it is found. A backend records each
// failure it meets at level 5 (it alone knows the database's reason as the
// driver gave it, and a caller's own statement has nobody else to record it)
// and notes its text for the calling thread. An object or service whose
// backend call failed keeps the reason in its own text and records that at
// level 5 only when it does not carry the text noted last on its thread: a
// backend that records nothing (a wrapper) or a failure found above the
// backend still gets its one record.
void reposNoteRecordedFailure(const KvbString& text);
// Whether text (passwords masked) ends with the failure a backend recorded
// last on this thread, or the one a data access object or service recorded
// last (reposRecordFailure, a refusal): that reason alone, or words
// followed by it.
bool reposWasRecorded(const KvbString& text);
// The same for the backend's record alone: what a data access object asks
// of a reason it took from its backend. A wrapper backend records nothing,
// so the same text failing again through it is a new failure to record,
// not the object's earlier record of it.
bool reposWasRecordedByBackend(const KvbString& text);
// Notes text as the failure a data access object or service recorded at
// level 5, for the callers above it.
void reposNoteObjectFailure(const KvbString& text);
// Forgets both notes: at the start of a public call, so that a failure
// recorded by an earlier call is never taken for this call's record when
// the same text fails again (a retry).
void reposForgetRecordedFailures();
// The one record of a failure found above the backend: text at level 5 for
// sourceFile and line, noted for the calling thread (reposNoteRecordedFailure)
// so that the callers above, whose texts end with it, do not record it
// again; at level 2 when it carries a failure recorded already. Returns
// whether the record was the level-5 one.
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
