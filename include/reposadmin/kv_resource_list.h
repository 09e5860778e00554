#pragma once

#include "reposadmin/kv_resource.h"

// A list of lineage resources with a walking position.
//
// A list an impact analysis operation returns belongs to the caller, who
// ends it with release() (the destructor is not public). The resources it
// hands out belong to it and live until it is released.
//
// Building a list: appendEmpty(), then setLast(0, resource), which copies
// the resource (it stays the caller's). Reading one: reset() (a new list
// needs none), then next() and current() until next() is false.
//
// Two readers of one list disturb each other: the position is the list's.
//
// The order of the operations is fixed.
class KvResourceList {
  public:
    // The first call after creation or reset() moves to the first entry,
    // every later call one entry on (never beyond the end). True while the
    // position is on an entry.
    virtual bool next() = 0;
    // The resource at the position, owned by the list; null before the
    // first next(), at the end and on an empty list.
    virtual KvResource* current() = 0;
    // Deletes the list and every resource in it.
    virtual void release() = 0;
    // Appends an entry holding a resource with every field unset; false
    // (the list unchanged) when memory runs out.
    virtual bool appendEmpty() = 0;
    // Copies source into the last entry: id, access date, name, identity,
    // type, location, both flags and every property pair. index is not read
    // (pass 0). Nothing happens on an empty list or for a null source.
    virtual void setLast(int index, KvResource* source) = 0;
    // Whether an entry holds a resource with the same identity (bytes
    // compared; name and type are not). The position stays on the matching
    // entry (at the end when none matches), so a walk under way goes on
    // behind the match; a list not yet walked still starts at its first
    // entry. Call reset() before walking the list afresh.
    virtual bool contains(KvResource* resource) = 0;
    // Back to the start: the next next() moves to the first entry. True.
    virtual bool reset() = 0;

  protected:
    ~KvResourceList() = default;
};
