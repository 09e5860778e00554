#pragma once

#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/kv_resource_property_list.h"

// One lineage resource: a database, a table, a file, a field, a custom
// metric, a rule or a repository object, stored as one row of the lineage
// tables and known by its type and identity together.
//
// Types ("ResourceType" texts): "Database", "Table", "File", "Field",
// "CustomMetric", "Rule", and the object types "Task", "ProfileJob",
// "DataExploration".
//
// Ownership: a resource an impact analysis operation returns belongs to the
// caller, who ends it with release(); a resource a KvResourceList hands out
// belongs to the list and lives until the list is released. The object is a
// value: it holds no connection, and nothing done to it reaches the
// repository.
//
// The order of the operations is fixed.
class KvResource {
  public:
    virtual ~KvResource() = default;
    // Deletes the resource.
    virtual void release() = 0;
    // The stored number (RCS_ID) as decimal text; null for a resource that
    // was never read from the repository.
    virtual KvbString getId() = 0;
    // The display name; a resource locator may have replaced the stored one.
    virtual KvbString getName() = 0;
    virtual KvbString getType() = 0;
    virtual KvbString getIdentity() = 0;
    // Always 0.
    virtual int getReservedValue() = 0;
    // The resource's own property list: it belongs to the resource (do not
    // release it) and lives as long as the resource.
    virtual KvResourcePropertyList* getProperties() = 0;
    // The access date as read from the repository; null or 0 for a "Table"
    // whose link to its database is still to be made.
    virtual KvbDate getAccessDate() = 0;
    // Where the resource lives, as the caller's resource locator reported
    // it; null when it reported nothing.
    virtual KvbString getLocation() = 0;
    // Whether the caller's resource locator could resolve the resource (see
    // RepositoryImpactAnalysis::setResourceLocator); true without a locator.
    virtual bool isResolved() = 0;
    // Whether the identity holds a configuration macro: "%%", a key, "%%".
    virtual bool hasMacro() = 0;
};
