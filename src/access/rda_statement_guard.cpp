#include "access/rda_statement_guard.h"

#include <cassert>

bool RdaStatementGuard::enter(DacConnection* connection, bool oneStatement) {
    if (running_ || connection == nullptr) return false;
    if (!set_) {
        if (!connection->setSavepoint(KvbString(kRdaStatementSavepoint))) return false;
    } else if (connection->getExecutionCount() != mark_) {
        if (!connection->execute(KvbString(kRdaRenewStatementSavepoint), nullptr)) {
            // The release may have run without the set: no savepoint is
            // known to be there.
            set_ = false;
            return false;
        }
    }
    set_ = true;
    mark_ = connection->getExecutionCount();
    running_ = true;
    oneStatement_ = oneStatement;
    carried_ = false;
    return true;
}

KvbString RdaStatementGuard::carry(DacConnection* connection) {
    assert(mayCarry());
    carried_ = true;
    carriedAt_ = connection->getExecutionCount();
    // A line break first: a caller's text may end in a line comment, which
    // would otherwise swallow the renewal and leave the old savepoint under
    // this statement's work.
    return KvbString("\n; ") + kRdaRenewStatementSavepoint;
}

void RdaStatementGuard::leave(DacConnection* connection, bool succeeded) {
    assert(running_);
    running_ = false;
    if (!succeeded) {
        // The rollback keeps the savepoint, which then covers nothing. When
        // even the rollback fails nothing is known to be set.
        if (connection->rollbackToSavepoint(KvbString(kRdaStatementSavepoint)))
            mark_ = connection->getExecutionCount();
        else
            set_ = false;
        return;
    }
    // The renewal ran behind the statement: what ran before it is the
    // caller's now, and the savepoint covers nothing yet, unless something
    // ran after it (a statement run again, a read of what it wrote).
    const unsigned long long now = connection->getExecutionCount();
    if (carried_ && now == carriedAt_ + 1) mark_ = now;
}
