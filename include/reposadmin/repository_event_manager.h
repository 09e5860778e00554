#pragma once

// Receiving the changes the library makes to repository objects.

#include "kvbase/kvb_string.h"

#define REPOSADMIN_API __attribute__((visibility("default")))

// Receives the changes the library makes to registered objects (rules, tasks,
// sources, explorations, profile jobs, custom metrics, and locks on any of
// them). A program implements it and installs it with
// kvresSetRepositoryEventManager; the library never deletes it.
//
// Calls come after the change succeeded (after its commit), on the thread
// that made the change, which may be any thread of the program; the
// implementation guards its own state. reposUUID is the UUID of the
// repository that changed. objectType is the registered type name ("Rule",
// "Task", "Source", "DataExploration", "ProfileJob", "CustomMetric" ...).
//
// The order of the virtual operations is part of the binary interface.
class RepositoryEventManager {
  public:
    // changeType: 0 created, 1 deleted, 2 modified, 3 locked, 4 unlocked.
    virtual void objectChanged(const KvbString& reposUUID, int changeType,
                               const KvbString& objectType, int objectId,
                               const KvbString& objectUUID) = 0;
    // A change that gave the object a new name.
    virtual void objectRenamed(const KvbString& reposUUID, const KvbString& objectType,
                               int objectId, const KvbString& objectUUID, const KvbString& oldName,
                               const KvbString& newName) = 0;
    // A deleted object with a folder path. uri is
    // "repos:///<folder path>/<name>?type=<objectType>" (bytes other than
    // letters, digits, "-._~" and "/" in the path as %XX); flags is 1;
    // resourceIdentity is "<objectType>|<objectId>|<objectUUID>".
    virtual void objectDeleted(const KvbString& reposUUID, const KvbString& uri, int flags,
                               const KvbString& resourceIdentity) = 0;

  protected:
    ~RepositoryEventManager() = default;
};

extern "C" {

// Installs manager for the whole process (null removes it) and returns the
// one installed before. By default none is installed and no events are sent.
// The manager must outlive its installation: remove it (install the previous
// one back) before destroying it. May be called from any thread.
REPOSADMIN_API RepositoryEventManager* kvresSetRepositoryEventManager(RepositoryEventManager* manager);

}  // extern "C"
