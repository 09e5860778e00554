#pragma once

// The base of every domain data access object (common, metadata,
// exploration, monitoring, profile and NCOA data): the repository's backend
// and the shared logger, and the operations every domain interface opens
// with. A domain class derives from BaseRDAImpl first and from its interface
// second, and overrides the interface's first operations with calls to the
// BaseRDAImpl ones of the same name.
//
// A domain object never owns its backend: the repository does, and outlives
// every domain object made over it. Domain objects keep no state of their
// own beyond these fields, so any number may share one backend (and its
// transactions).

#include "kvbase/kvb_string.h"
#include "reposadmin/repos_data_access.h"
#include "reposadmin/repos_ddl_callback.h"

class Logger;

class BaseRDAImpl {
  public:
    // backend may be null: every operation then fails cleanly.
    explicit BaseRDAImpl(ReposDataAccess* backend);
    // Releases nothing: the backend is the repository's.
    virtual ~BaseRDAImpl();

    BaseRDAImpl(const BaseRDAImpl&) = delete;
    BaseRDAImpl& operator=(const BaseRDAImpl&) = delete;

    // The backend's transaction levels; without a backend, message 1161 at
    // level 5 and false.
    virtual bool beginTransaction(bool immediate, bool* outBusy);
    virtual bool endTransaction(bool commit);
    // text receives the backend's error text (empty without a backend),
    // which is also returned.
    virtual KvbString getErrorMessage(KvbString& text);
    // Without a backend, message 1161 at level 5.
    virtual void setDDLCallback(ReposDDLCallback* callback);
    // Forgets the backend (it stays open) and deletes the object.
    virtual void release();
    virtual Logger* getLogger();

  protected:
    ReposDataAccess* backend = nullptr;
    Logger* logger = nullptr;
};
