#pragma once

#include "kvbase/kvb_string.h"

// The name/value text pairs attached to a lineage resource, in the order
// they were appended, with a walking position of its own.
//
// A resource's list belongs to the resource (KvResource::getProperties);
// release() and the destructor both free the list with every pair it holds.
//
// The order of the operations is fixed.
class KvResourcePropertyList {
  public:
    virtual ~KvResourcePropertyList() = default;
    // The first call moves to the first pair, every later call one pair on
    // (never beyond the end). True while the position is on a pair.
    virtual bool next() = 0;
    // A copy of the current pair's name or value; null before the first
    // next() and at the end.
    virtual KvbString getName() = 0;
    virtual KvbString getValue() = 0;
    // Deletes the list and its pairs.
    virtual void release() = 0;
    // Appends a pair of two null texts; false (the list unchanged) when
    // memory runs out.
    virtual bool appendEmpty() = 0;
    // Sets the last pair; nothing on an empty list.
    virtual void setLast(const KvbString& name, const KvbString& value) = 0;
};
