/*
 * Matches a table's indexes to a compound index by comparing sets of lower-case column names. The
 * rows of a cursor are first gathered into one set per index, and the names whose set equals the
 * wanted one come out as a list. That list is what the surplus selection takes, so its order
 * decides which index is kept. Nothing here runs SQL or holds state between calls.
 */
#include "access/repos_compound_indexes.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "reposadmin/fetch_status.h"

namespace {

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The column names of a list such as `"A", b` in lower case, unquoted.
void addColumns(const std::string& list, std::set<std::string>* out) {
    std::size_t from = 0;
    // For "A", b the passes yield a and b; the last sets from to size + 1, which ends the loop. An
    // empty piece, as after a trailing comma, adds no name.
    while (from <= list.size()) {
        std::size_t to = list.find(',', from);
        if (to == std::string::npos) to = list.size();
        std::string name;
        for (char c : list.substr(from, to - from))
            if (!std::isspace(static_cast<unsigned char>(c)) && c != '"' && c != '`' && c != '[' && c != ']')
                name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!name.empty()) out->insert(name);
        from = to + 1;
    }
}

}  // namespace

bool reposIndexesOver(ReposDataAccessCursor* rows, const CompoundIndexSpec& spec, std::vector<std::string>* names) {
    names->clear();
    std::set<std::string> wanted;
    for (const char* column : {spec.column1, spec.column2})
        if (column != nullptr) wanted.insert(lowered(column));
    // The map sorts by name, so the order in which the rows first name each index is kept apart.
    std::vector<std::string> order;
    std::map<std::string, std::set<std::string>> columns;
    int status;
    while ((status = rows->next()) == FETCH_ROW) {
        const std::string name = rows->getString(0).str();
        if (columns.count(name) == 0) order.push_back(name);
        // Adding to the set already there makes one row per column and one row listing several
        // columns come out alike.
        addColumns(rows->getString(1).str(), &columns[name]);
    }
    // A read that breaks off may have left an index with only part of its columns, so nothing is
    // compared and names stays empty.
    if (status != FETCH_END) return false;
    for (const std::string& name : order)
        if (columns[name] == wanted) names->push_back(name);
    return true;
}

bool reposIsCompoundIndexName(const std::string& name, const CompoundIndexSpec& spec) {
    // Such a name goes into a DROP INDEX: only a plain identifier qualifies.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) {
            return std::isalnum(c) != 0 || c == '_' || c == '$';
        }))
        return false;
    const std::string lower = lowered(name);
    const std::string number = std::to_string(spec.number);
    if (lower == "idx_cpd" + number) return true;
    // The number must end the name: for number 1, t_CPD1 matches but t_CPD11 does not.
    const std::string tail = "cpd" + number;
    return lower.size() >= tail.size() && lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<std::string> reposSurplusCompoundIndexes(const std::vector<std::string>& over,
                                                     const CompoundIndexSpec& spec) {
    std::vector<std::string> surplus;
    // Starting at 1 spares the first index whatever its name: for number 3, my_idx, idx_cpd3 gives
    // idx_cpd3, while idx_cpd3, my_idx gives nothing.
    for (std::size_t i = 1; i < over.size(); ++i)
        if (reposIsCompoundIndexName(over[i], spec)) surplus.push_back(over[i]);
    return surplus;
}
