// The profile data access object: construction, the six common operations
// and the helpers every family of operations shares.
#include "profile/prof_rdaimpl.h"

#include "access/repos_owners.h"
#include "kvlog/kvlog.h"
#include "reposadmin/fetch_status.h"

ProfileRDAImpl::ProfileRDAImpl(ReposDataAccess* backend) : BaseRDAImpl(backend) {}

ProfileRDAImpl::~ProfileRDAImpl() {
    // A load or rule-log batch left open by the caller must not keep its
    // statement, bulk loader or level: no later commit would reach the
    // database, and SQLite could not close. release() has done this already
    // and forgotten the backend.
    if (backend != nullptr) abandonUnfinishedWork();
}

bool ProfileRDAImpl::beginTransaction(bool immediate, bool* outBusy) {
    return BaseRDAImpl::beginTransaction(immediate, outBusy);
}

bool ProfileRDAImpl::endTransaction(bool commit) { return BaseRDAImpl::endTransaction(commit); }

KvbString ProfileRDAImpl::getErrorMessage(KvbString& text) {
    return BaseRDAImpl::getErrorMessage(text);
}

void ProfileRDAImpl::setDDLCallback(ReposDDLCallback* callback) {
    BaseRDAImpl::setDDLCallback(callback);
}

void ProfileRDAImpl::release() {
    if (backend != nullptr) abandonUnfinishedWork();
    BaseRDAImpl::release();
}

// ---------------------------------------------------------------- shared helpers

ProfileRDAImpl::LookupRow ProfileRDAImpl::firstRow(ReposDataAccessCursor* cursor,
                                                   const char* column) {
    LookupRow row;
    if (cursor == nullptr) {
        row.status = FETCH_ERROR;
        row.queryFailed = true;
        return row;
    }
    ReposCursorPtr owner(cursor);
    row.status = owner->next();
    if (row.status != FETCH_ROW && row.status != FETCH_END) row.status = FETCH_ERROR;
    if (row.status != FETCH_ROW) return row;
    if (column == nullptr) {
        if (owner->getNumCols() < 1) return row;
        row.found = true;
        row.value = owner->getInt(0);
        return row;
    }
    const KvbString wanted(column);
    const int columns = owner->getNumCols();
    for (int i = 0; i < columns; ++i) {
        if (owner->getColName(i).compare(wanted, false) != 0) continue;
        row.found = true;
        row.value = owner->getInt(i);
        break;
    }
    return row;
}
