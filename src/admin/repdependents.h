#pragma once

// What depends on tables a delete is to drop: the objects a drop of them
// would stop at or take along, read before the first drop.

#include <map>
#include <string>
#include <vector>

#include "admin/repplace.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/repos_data_access.h"

// What depends on the tables named in dropped (keys: lower case, as the
// place lists them; values: as the catalogue spells them), all of them
// under stem (the prefix's table part, lower case), and is not part of one
// of them, each said as "<object> on <table>". On PostgreSQL that is every object that DROP TABLE without
// CASCADE stops at: a view, a table inheriting it, another table's foreign
// key, a function or column of its row type, a policy; whatever is the
// table's own (indexes, constraints, triggers, its row type, sequences it
// owns) goes with it and counts as its part. On SQLite a view, or a trigger
// of another table, whose text names the table. One read for all tables.
// False with *reason set when the catalogue could not be read; Unknown has
// no dependents to tell.
bool reposReadDependents(ReposDataAccess* backend, PlaceCatalogue catalogue, const std::string& stem,
                         const std::map<std::string, std::string>& dropped, std::vector<std::string>* out,
                         KvbString* reason);
