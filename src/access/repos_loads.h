#pragma once

// What the library's loads (the distribution loads and the business rule
// log's batch of the profile objects) need of a backend beyond its public
// interface: a bulk loader of each load's own, and whether a load's held
// level is open.
//
// The public bulk calls (ReposDataAccess::beginBulkLoad and the rest) keep
// one loader per connection, which a second begin replaces. Several loads of
// the library may be open at once over one connection (loads of different
// objects, or of different kinds of one object): each owns a loader under
// its own key, so one load's begin never drops another's pending rows and
// one load's end never closes another's loader.

#include <span>
#include <vector>

#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/column_info.h"
#include "reposadmin/repos_data_access.h"

class ReposLoadHost {
public:
    // As the public bulk calls, for the loader kept under key load (any
    // address unique to the load while it is open; never null, which names
    // the public calls' loader). A begin under a key that has a loader drops
    // that loader's pending rows first.
    virtual bool beginKeyedBulkLoad(const void* load, int batchRows, const KvbString& table,
                                    const std::vector<ColumnInfo>* columns) = 0;
    virtual bool addKeyedBulkLoadRow(const void* load, std::span<const KvbDatavar> values) = 0;
    virtual bool endKeyedBulkLoad(const void* load, bool commit) = 0;
    // Whether a level held across the caller's calls (a load's or a batch's)
    // is open among the calling thread's levels.
    virtual bool heldLevelOpen() = 0;

protected:
    ~ReposLoadHost() = default;
};

// The host behind a backend; null for one that has none (a test's stand-in),
// over which the helpers below take the public bulk calls and know of no
// held level.
ReposLoadHost* reposLoadHost(ReposDataAccess* backend);

bool reposBeginBulkLoad(ReposDataAccess* backend, const void* load, int batchRows, const KvbString& table,
                        const std::vector<ColumnInfo>* columns);
bool reposAddBulkLoadRow(ReposDataAccess* backend, const void* load, std::span<const KvbDatavar> values);
bool reposEndBulkLoad(ReposDataAccess* backend, const void* load, bool commit);
bool reposHeldLevelOpen(ReposDataAccess* backend);
