#pragma once

// What a place of a database holds: the relations of a SQLite file, or of
// the repository's schema on a server, with their kinds and, when asked,
// their columns, in one catalogue read. The creation check, the delete and
// the per-id listings of the backups and copies read a place here alone, so
// that each of them sees the same relations by the same rules.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kvbase/kvb_string.h"
#include "reposadmin/repos_data_access.h"

// The catalogue a backend's place is listed from. Unknown: a database this
// library has no catalogue query for; its tables can only be asked for by
// name.
enum class PlaceCatalogue { SQLite, PostgreSQL, Unknown };
PlaceCatalogue reposPlaceCatalogue(ReposDataAccess* backend);

enum class RelationKind {
    // A table of its own: the only kind a repository's table can be.
    Table,
    // A table that is not one of its own: partitioned, a partition, a table
    // inheriting another, a foreign or a virtual table. Its drop fails or
    // takes more with it.
    OtherTable,
    View,
    MaterializedView,
    // Server only: an index, a sequence, a composite or stand-alone type;
    // a name a table cannot take beside it.
    Other,
};

struct PlaceRelation {
    std::string name;  // as the catalogue spells it
    RelationKind kind = RelationKind::Other;
    // Lower case; read only when asked for, and only of tables and views
    // (on SQLite of tables alone: a view whose table is gone cannot be
    // described, and must not stop the read).
    std::set<std::string> columns;
};

// Appends to *out the relations whose name, in lower case, starts with stem
// (lower case; empty for all), in the catalogue's order of their names:
// on SQLite the tables and views of the main database but SQLite's own, on
// a server every relation and stand-alone type of the repository's schema.
// False with *reason set when the catalogue could not be read; Unknown
// lists nothing and is no failure.
bool reposListPlace(ReposDataAccess* backend, PlaceCatalogue catalogue, const std::string& stem, bool withColumns,
                    std::vector<PlaceRelation>* out, KvbString* reason);

// The schema of the repository's tables on a server, exactly as the server
// stores its name (never the current schema asked again: the search path
// may have changed since); empty elsewhere.
KvbString reposPlaceSchema(ReposDataAccess* backend);

// The id n of a per-id table named <familyStem><n>, both in lower case: the
// canonical digits alone ("hsm012" is no table of id 12), and no id passes
// INT_MAX. Nothing for any other name.
std::optional<int> reposPerIdOf(const std::string& name, const std::string& familyStem);

// text in lower case (ASCII letters), as names are compared here.
std::string reposLowered(const std::string& text);
