#pragma once

// What the public operations of the frame, its statements and its cursors
// share (rda_impl.cpp, rda_statements.cpp): the tags their lock-trace lines
// and log names carry, and the cover of the statement savepoint.

#include <utility>

#include "access/rda_impl.h"

inline constexpr const char* kTagRepo = "REPO";
inline constexpr const char* kTagStatement = "STMT";
inline constexpr const char* kTagCursor = "CURS";

// A public operation that sends statements: where the road needs it,
// covered by the statement savepoint while the caller's level is the
// innermost, so that its failure undoes the operation whole and the
// caller's transaction goes on. succeeded tells a failure from the result.
template <class Run, class Succeeded>
auto guardedOperation(RDA_BaseImpl* backend, bool oneStatement, Run&& run, Succeeded&& succeeded) {
    const bool guarded = backend->setStatementSavepoint_INT(oneStatement);
    auto result = run();
    if (guarded) backend->endStatementSavepoint_INT(succeeded(result));
    return result;
}

// The same for an operation whose result is false or null exactly when it failed.
template <class Run>
auto callerStatement(RDA_BaseImpl* backend, bool oneStatement, Run&& run) {
    return guardedOperation(backend, oneStatement, std::forward<Run>(run),
                            [](const auto& result) { return static_cast<bool>(result); });
}
