#pragma once

// Which indexes of a table serve one of the dictionary's compound indexes.
//
// The roads name a compound index differently: a file made directly calls it
// idx_cpd<n>, one made through the connectivity layer <prefix>CPD<n>. An
// index is found by its columns, whatever its name, so an upgrade on one road
// of a repository made on the other adds no second copy; an index is a copy
// of the library's own only by one of those two names, so nothing else is
// ever dropped as one.

#include <string>
#include <vector>

#include "reposadmin/table_columns.h"
#include "reposadmin/repos_data_access_cursor.h"

// The names of the indexes in rows (getTableIndexes: a name and a column text
// per row, several columns in one text or one row per column) whose columns
// are exactly those of spec, letter case and quotes ignored, in the order the
// rows name them. False when the rows could not be read.
bool reposIndexesOver(ReposDataAccessCursor* rows, const CompoundIndexSpec& spec, std::vector<std::string>* names);

// Whether name is one the library gives the compound index of spec on either
// road (idx_cpd<n>, or <anything>CPD<n>), letter case ignored, and a plain
// identifier (letters, digits, "_", "$").
bool reposIsCompoundIndexName(const std::string& name, const CompoundIndexSpec& spec);

// Of the indexes over spec's columns (reposIndexesOver), the copies an
// upgrade drops so that one remains: every one after the first that bears a
// name of the library's own. An index of another name stays.
std::vector<std::string> reposSurplusCompoundIndexes(const std::vector<std::string>& over,
                                                     const CompoundIndexSpec& spec);
