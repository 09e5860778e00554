#pragma once

// Every public interface of the library. A program includes this one header
// and links reposadmin::reposadmin.

// The value types that cross the boundary.
#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"

#include "reposadmin/column_spec.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/repository_admin.h"
#include "reposadmin/repository_status_callback.h"
#include "reposadmin/table_creation_spec.h"
