#pragma once

#include "kvbase/kvb_string.h"
#include "reposadmin/repos_data_access_cursor.h"

// The repository event queue: change notices that the programs sharing one
// repository leave for each other in the repository itself. Made by
// Repository::createEventQueueManager; the caller ends it with release()
// (never delete). It keeps the repository open while it lives, even after
// the repository was released.
//
// An event holds an id, the subject, the kind of change, other
// information, the source (the name of the program instance that added it),
// the time of adding (a real: days since 1899-12-30, local time) and the
// operating-system user. Readers are ordered by time, then id.
//
// It is separate from the RepositoryEventManager: it neither posts to it nor
// reads from it.
//
// Failures: false or null, with the reason in *outErrorText, logged once at
// level 5 by the metadata data access object (on
// "KV.Repos.ReposAdmin.BaseRDA") that gave it, and at level 2 on
// "KV.Repos.ReposAdmin.ReposEventQueue". A null outErrorText (or
// any null out pointer) is skipped. A queue that got no metadata data access
// object fails every operation at once, logging nothing.
//
// The order of the operations is part of the binary interface and fixed.
class RepositoryEventQueueManager {
  public:
    // Deletes the queue object.
    virtual void release() = 0;
    // Adds an event. changeType: 0 created, 1 deleted, 2 modified,
    // 3 locked, 4 unlocked. *outEventId gets the new event's id. A failed
    // insert leaves no row.
    virtual bool addEvent(const KvbString& subject, int changeType, const KvbString& other,
                          const KvbString& source, int* outEventId, KvbString* outErrorText) = 0;
    // The events at or after sinceTime that did not come from ownSource
    // (events without a source are kept; a null ownSource excludes nothing),
    // oldest first, ties by id; every column of the event table in table
    // order (EVT_ID, EVT_SBJT, EVT_ACTN, EVT_TIME, EVT_USER, EVT_OTHR,
    // EVT_SRC). eventId does not narrow the selection. The caller releases
    // the cursor.
    virtual ReposDataAccessCursor* getEvents(int eventId, double sinceTime, const KvbString& ownSource,
                                             KvbString* outErrorText) = 0;
    // Removes the events with an id below beforeEventId, a time before
    // beforeTime, or both when both are given; 0 leaves a bound unset.
    // Refused, deleting nothing, when neither is given.
    virtual bool removeEvents(int beforeEventId, double beforeTime, KvbString* outErrorText) = 0;

  protected:
    ~RepositoryEventQueueManager() = default;
};
