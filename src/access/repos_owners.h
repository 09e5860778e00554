#pragma once

// Owners of what a backend hands out, for the administration's own code, and
// the text that tells best why a backend call failed.

#include <memory>

#include "access/repos_failure.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/repos_data_access.h"

struct ReposCursorRelease {
    void operator()(ReposDataAccessCursor* c) const { c->release(); }
};
using ReposCursorPtr = std::unique_ptr<ReposDataAccessCursor, ReposCursorRelease>;

struct ReposStatementRelease {
    void operator()(ReposDataAccessStatement* s) const { s->release(); }
};
using ReposStatementPtr = std::unique_ptr<ReposDataAccessStatement, ReposStatementRelease>;

// The most telling text of a backend after a failure: its last error
// (passwords masked), or its general text when the operation left none.
inline KvbString reposBackendText(ReposDataAccess* backend) { return reposBackendReason(backend); }
