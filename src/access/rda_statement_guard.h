#pragma once

// The statement savepoint of a server that aborts a whole transaction at a
// failed statement (PostgreSQL): while the innermost open level is the
// caller's, each public operation of the backend that sends statements runs
// covered by the savepoint rda_statement, and a failure rolls back to it, so
// that the operation is undone whole and the caller's level goes on.
//
// Setting the savepoint before every operation would cost a round trip of
// its own each time. Instead the savepoint is kept and only set anew when
// something ran since it was last set: the connection counts what it sends
// (DacConnection::getExecutionCount), so whatever ran, through whichever
// path (an execute, a loader's flush, a catalogue read, a caller's own use
// of the native connection), makes the savepoint stale without anybody
// noting it. A one-statement operation of the text roads carries the renewal
// "RELEASE SAVEPOINT rda_statement; SAVEPOINT rda_statement" behind its
// statement in the same execute (psqlODBC sends a prepared text of several
// statements as one round trip and reports the first one's rows and result),
// so a run of such calls costs one round trip each.
//
// States:
//   Unset   - no savepoint rda_statement is set in the innermost level.
//   Fresh   - it is set and the connection has sent nothing since: a
//             rollback to it undoes exactly what runs next.
//   Stale   - it is set but statements ran since that must stay (the
//             count moved); the next operation renews it before it runs.
//   Running - an operation runs covered by it (enter() .. leave()).
//
// Invariants:
//  1. set_ is false outside a transaction and after every step of a level
//     outside a running operation (a level's savepoint set, released or
//     rolled back hides or ends it); only enter() sets it.
//  2. While set_, a rollback to the savepoint undoes exactly the statements
//     the connection sent after its count read mark_: the savepoint is Fresh
//     when getExecutionCount() == mark_, Stale otherwise.
//  3. running_ only between an enter() that answered true and its leave();
//     operations do not nest, so an enter() while running answers false and
//     the running operation's savepoint covers the inner work.
//  4. carried_ only while running_ with oneStatement_: the operation's one
//     statement went with the renewal behind it, as the run after count
//     carriedAt_; when it succeeded and nothing ran after it, the savepoint
//     is Fresh at the count then.

#include "dac/dac.h"
#include "kvbase/kvb_string.h"

class RdaStatementGuard {
public:
    // Before an operation: makes the savepoint cover exactly what runs from
    // now on (sets or renews it when Unset or Stale; nothing to send when
    // Fresh). oneStatement: the operation sends one statement of the text
    // roads, which may carry the renewal (carry). False when the operation
    // runs unguarded: one is running already, or the savepoint could not be
    // set (then the connection's text says why).
    bool enter(DacConnection* connection, bool oneStatement);
    // After the operation: a failure rolls back to the savepoint, which then
    // covers nothing (Fresh); a success leaves it Stale, or Fresh when the
    // statement carried the renewal.
    void leave(DacConnection* connection, bool succeeded);
    // Whether the running operation's one statement may carry the renewal.
    bool mayCarry() const { return running_ && oneStatement_ && !carried_; }
    // The text that goes behind the statement, which now carries it: the
    // connection's next run must be that statement.
    KvbString carry(DacConnection* connection);
    // The savepoint is gone or hidden: the transaction ended, or a level's
    // savepoint step ran outside an operation.
    void forget() { set_ = false; }
    bool isSet() const { return set_; }
    bool running() const { return running_; }

private:
    bool set_ = false;
    unsigned long long mark_ = 0;
    bool running_ = false;
    bool oneStatement_ = false;
    bool carried_ = false;
    unsigned long long carriedAt_ = 0;
};

// The savepoint's name, and the two statements that set it anew.
inline constexpr const char* kRdaStatementSavepoint = "rda_statement";
inline constexpr const char* kRdaRenewStatementSavepoint = "RELEASE SAVEPOINT rda_statement; SAVEPOINT rda_statement";
