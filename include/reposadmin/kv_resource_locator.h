#pragma once

#include "kvbase/kvb_string.h"

class KvResource;

// The caller's resource locator: tells impact analysis where a resource
// lives and whether it can be resolved. The caller owns it; it must outlive
// the impact analysis object it is given to (or be replaced).
//
// The order of the operations is fixed. The library calls only the last two;
// reserved1() is never called and may be left as it is.
class KvResourceLocator {
  public:
    virtual ~KvResourceLocator() = default;
    // Not called by this library.
    virtual void reserved1() {}
    // The resource known by uri, or null. The receiver releases it.
    virtual KvResource* findResourceByURI(const KvbString& uri) = 0;
    // True when the locator resolves the resource. outName (when not empty)
    // replaces the resource's name and outLocation (when not empty) becomes
    // its location, in the object handed to the caller only.
    virtual bool resolveResource(const KvbString& name, const KvbString& identity, const KvbString& type,
                                 KvbString& outName, KvbString& outLocation) = 0;
};
