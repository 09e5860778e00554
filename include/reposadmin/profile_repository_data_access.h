#pragma once

#include "kvbase/kvb_string.h"
#include "reposadmin/repos_ddl_callback.h"

// The profile data access object: profile jobs, reports and their results.
// Made by Repository::createProfileDataAccess; the caller ends it with
// release() before the repository. It shares the repository's connection
// (and its transactions) and never closes it.
//
// Every domain data access interface begins with the same six operations.
// The order of the operations is fixed; later operations are appended.
class ProfileRepositoryDataAccess {
  public:
    virtual ~ProfileRepositoryDataAccess() = default;
    // Opens a transaction level on the repository's connection; immediate
    // asks for the write lock at once, and outBusy (when not null) reports
    // a busy database. Both hold for the direct SQLite backend only: the
    // connectivity backend (a database, or a file opened through the
    // connectivity layer) begins its transaction without taking a lock at
    // once and leaves *outBusy as it was, so a competing writer is met only
    // by a later statement that writes.
    virtual bool beginTransaction(bool immediate, bool* outBusy) = 0;
    // Closes a level; the outermost commits (true) or rolls back (false).
    virtual bool endTransaction(bool commit) = 0;
    // text receives the repository connection's error text, which is also
    // returned.
    virtual KvbString getErrorMessage(KvbString& text) = 0;
    // Script mode: statements go to callback instead of the database.
    virtual void setDDLCallback(ReposDDLCallback* callback) = 0;
    // Deletes the object; the repository stays open.
    virtual void release() = 0;
};
