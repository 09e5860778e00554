// Deleting a repository at a connection and table prefix: the plan, read
// and decided before the first drop, and the drops.
//
// A delete reads the whole place before its first drop, in a few catalogue
// reads however many per-id tables there are: every relation under the
// prefix with its kind and columns, then what depends on the tables it is
// to drop. It decides from that alone, and refuses with nothing dropped
// where a drop would fail half-way (an object that depends on a table, which
// DROP TABLE without CASCADE stops at) or would leave a place no creation can
// take, or drop another program's data (a dictionary or per-id table with a
// column of another program's).
//
// It takes only what a creation recognises as a repository's (the version
// rows, or the whole dictionary a creation that stopped half-way left), and
// of that only tables of their own with the library's columns.
#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "access/repos_failure.h"
#include "access/repos_transaction.h"
#include "admin/repadmimpl.h"
#include "admin/repcreate.h"
#include "admin/repdependents.h"
#include "admin/repositoryimpl.h"
#include "admin/repplace.h"
#include "admin/versiondata.h"
#include "kvbase/kvb_message.h"
#include "kvlog/kvlog.h"
#include "schema/repos_tables.h"

using namespace reposcreate;

namespace {

constexpr const char* kSource = "repdelete";

// The per-id tables of a repository. A table of such a name without the
// columns the library needs in it is another program's. A frequency table
// holds the library's columns alone, the same in every generation; a metric
// table holds, beside its group columns, the metric columns its monitor run
// named (the rows of HSMMAP and HCMMAP), of any name, so none of its
// columns can be told for another program's.
struct PerIdFamily {
    const char* prefix;
    std::vector<const char*> columns;
    // Every column any generation of the library gives such a table; empty
    // where the repository names further columns of its own.
    std::vector<const char*> generations;
};
const PerIdFamily kPerIdFamilies[] = {
    {"FRQDST", {"fr_value", "fr_count"}, {"fr_value", "fr_count", "fr_mcval"}},
    {"HSM", {"fieldidx", "grpfld1", "grpfld2", "grpfld3", "grpfld4", "grpfld5"}, {}},
    {"HCM", {"grpfld1", "grpfld2", "grpfld3", "grpfld4", "grpfld5"}, {}},
};
// Per-id tables dropped in one transaction.
constexpr std::size_t kPerIdBatch = 200;

// Columns an older generation gave a dictionary table beside those
// kReposRenamedColumns lists: an upgrade adds the current columns and keeps
// these, so a repository of any generation holds only columns of some
// generation.
struct OlderColumn {
    const char* table;
    const char* column;
};
const OlderColumn kOlderColumns[] = {
    {"INFO", "I_VERSION"},
};

// The older layout's tables that an upgrade leaves beside the dictionary.
struct OlderTable {
    const char* key;
    std::vector<std::string> columns;  // lower case; REDUN's are REDUN2's
};

// The relations under the prefix that a drop can reach, by lower-case name.
using Place = std::map<std::string, PlaceRelation>;

bool readFailed(ReposDataAccess* backend, KvbString* reason) {
    *reason = reposBackendFailure(backend);
    return false;
}

// The first column of relation outside allowed (lower case), or null: a
// column of another program's.
const std::string* columnOutside(const PlaceRelation& relation, const std::set<std::string>& allowed) {
    for (const std::string& column : relation.columns)
        if (allowed.count(column) == 0) return &column;
    return nullptr;
}

// What a delete drops, in its order, and what it leaves; or why it refuses.
struct DeletePlan {
    std::vector<KvbString> perId[std::size(kPerIdFamilies)];  // keys
    std::vector<KvbString> rest;                              // keys, INFO apart
    bool dropInfo = false;                                    // INFO goes after everything else
    std::vector<std::pair<std::string, bool>> kept;           // names; true: of another kind
    std::string widenedTable, widenedColumn;                  // a table holding another program's column
    std::vector<std::string> dependents;
};

// Reads the place and decides. False with *reason set when the catalogue
// could not be read.
bool planDelete(RepositoryImpl* repository, DeletePlan* plan, KvbString* reason) {
    ReposDataAccess* backend = repository->getBackend();
    const PlaceCatalogue catalogue = reposPlaceCatalogue(backend);
    // The prefix's table part: the start of every name the delete can drop.
    KvbString prefixText("");
    backend->getTablePrefix(true, &prefixText, nullptr);
    const std::string stem = reposLowered(prefixText.str());
    Place place;
    // A catalogue this library cannot list is asked each name the delete
    // could drop, as tables of their own; its dependents are not known.
    auto ask = [&](const char* key) {
        const std::string name = physicalName(backend, key);
        std::vector<ColumnInfo> columns;
        if (backend->getTableColumns(KvbString(key), &columns) <= 0)
            return !reposBackendRecorded(backend, backend->getLastError());
        PlaceRelation& relation = place[name];
        relation.name = name;
        relation.kind = RelationKind::Table;
        for (const ColumnInfo& c : columns) relation.columns.insert(reposLowered(c.name));
        return true;
    };
    if (catalogue != PlaceCatalogue::Unknown) {
        std::vector<PlaceRelation> relations;
        if (!reposListPlace(backend, catalogue, stem, true, &relations, reason)) return false;
        for (PlaceRelation& relation : relations) {
            // An index, a sequence or a type is no table to drop; and the
            // server keeps the library's names in lower case: a name spelled
            // otherwise is another program's and never the one a drop
            // reaches.
            if (relation.kind == RelationKind::Other) continue;
            if (catalogue == PlaceCatalogue::PostgreSQL && relation.name != reposLowered(relation.name)) continue;
            const std::string key = reposLowered(relation.name);
            place[key] = std::move(relation);
        }
    }

    std::map<std::string, std::string> dropped;  // lower case to the catalogue's spelling
    auto take = [&](const PlaceRelation& relation) { dropped[reposLowered(relation.name)] = relation.name; };
    // The first table found holding another program's column refuses the
    // delete.
    auto widened = [&](const PlaceRelation& relation, const std::string& column) {
        if (!plan->widenedTable.empty()) return;
        plan->widenedTable = relation.name;
        plan->widenedColumn = column;
    };

    // The per-id tables, by the canonical digits after a family's name:
    // "HSM012" is not the table of id 12, and no id passes INT_MAX.
    for (std::size_t f = 0; f < std::size(kPerIdFamilies); ++f) {
        const PerIdFamily& family = kPerIdFamilies[f];
        std::set<int> ids;
        if (catalogue == PlaceCatalogue::Unknown) {
            const int highest = std::string_view(family.prefix) == "FRQDST" ? repository->getMaxFieldId()
                                                                           : repository->getMaxHistoricalMetricId();
            for (long long id = 1; id <= highest; ++id) {
                if (!ask(kvbStringFormat("%s%d", family.prefix, static_cast<int>(id)).c_str()))
                    return readFailed(backend, reason);
                ids.insert(static_cast<int>(id));
            }
        } else {
            const std::string familyStem = stem + reposLowered(family.prefix);
            for (const auto& entry : place) {
                const std::optional<int> id = reposPerIdOf(entry.first, familyStem);
                if (id && *id >= 1) ids.insert(*id);
            }
        }
        const std::set<std::string> generations(family.generations.begin(), family.generations.end());
        for (const int id : ids) {
            const KvbString key = kvbStringFormat("%s%d", family.prefix, id);
            const auto found = place.find(physicalName(backend, key.c_str()));
            if (found == place.end()) continue;
            const PlaceRelation& relation = found->second;
            const bool ordinary = relation.kind == RelationKind::Table;
            const bool holds = std::all_of(family.columns.begin(), family.columns.end(),
                                           [&](const char* c) { return relation.columns.count(c) != 0; });
            if (!ordinary || !holds) {
                plan->kept.emplace_back(relation.name, !ordinary);
                continue;
            }
            // The library's table, widened by another program: its drop
            // would take that program's values along.
            const std::string* foreign = generations.empty() ? nullptr : columnOutside(relation, generations);
            if (foreign != nullptr) {
                widened(relation, *foreign);
                continue;
            }
            plan->perId[f].push_back(key);
            take(relation);
        }
    }

    // The dictionaries, then the older layout's tables; INFO goes last, so
    // that a delete stopped on a database that commits each DDL statement
    // still leaves version rows.
    auto decide = [&](const char* key, const std::set<std::string>& allowed, bool dictionary) {
        if (catalogue == PlaceCatalogue::Unknown && !ask(key)) return false;
        const auto found = place.find(physicalName(backend, key));
        if (found == place.end()) return true;
        const PlaceRelation& relation = found->second;
        const std::string* foreign = columnOutside(relation, allowed);
        if (relation.kind != RelationKind::Table) {
            plan->kept.emplace_back(relation.name, true);
        } else if (foreign == nullptr) {
            if (std::string_view(key) == "INFO")
                plan->dropInfo = true;
            else
                plan->rest.push_back(KvbString(key));
            take(relation);
        } else if (dictionary) {
            widened(relation, *foreign);
        } else {
            plan->kept.emplace_back(relation.name, false);
        }
        return true;
    };
    std::set<std::string> redundancy;  // what the older layout's REDUN holds: REDUN2's columns
    for (const DictionaryTable& table : dictionaryTables()) {
        std::set<std::string> allowed(table.columns.begin(), table.columns.end());
        for (const ReposRenamedColumn& renamed : kReposRenamedColumns)
            if (std::string_view(renamed.table) == table.key) allowed.insert(reposLowered(renamed.oldColumn));
        for (const OlderColumn& older : kOlderColumns)
            if (std::string_view(older.table) == table.key) allowed.insert(reposLowered(older.column));
        if (std::string_view(table.key) == "REDUN2") redundancy = allowed;
        if (!decide(table.key, allowed, true)) return readFailed(backend, reason);
    }
    // The counters before the unified one (profile and monitor), and the
    // redundancy table before REDUN2.
    const OlderTable olderTables[] = {
        {"CURID", {"ni_key", "ni_val"}},
        {"MCURID", {"ni_key", "ni_val"}},
        {"REDUN", {redundancy.begin(), redundancy.end()}},
    };
    for (const OlderTable& table : olderTables)
        if (!decide(table.key, {table.columns.begin(), table.columns.end()}, false))
            return readFailed(backend, reason);
    if (!plan->widenedTable.empty() || catalogue == PlaceCatalogue::Unknown) return true;

    // The table sets' tables are dropped by their sets, after the rest: a
    // drop there must not fail either.
    for (const KvbString& name : setTableNames(repository)) {
        const auto found = place.find(physicalName(backend, name.c_str()));
        if (found != place.end() && found->second.kind == RelationKind::Table) take(found->second);
    }
    return dropped.empty() || reposReadDependents(backend, catalogue, stem, dropped, &plan->dependents, reason);
}

// A table a delete leaves in place, said at level 4.
void noteLeftInPlace(const std::string& name, bool otherKind) {
    if (otherKind) {
        reposLog(kvlogGetLogger("KV.Repos.ReposAdmin.RepositoryAdminImpl"), KVLOG_WARNING, kSource, __LINE__,
                 "%s was left in place: it bears the name of a repository's table but is not a table of its own "
                 "(it is a view, a partitioned or foreign table, a partition or a table inheriting another)",
                 name.c_str());
        return;
    }
    reposLog(kvlogGetLogger("KV.Repos.ReposAdmin.RepositoryAdminImpl"), KVLOG_WARNING, kSource, __LINE__,
             "The table %s was left in place with its rows: it bears the name of a repository's table but not "
             "its columns",
             name.c_str());
}

// Drops the table of key when it is still there (a delete running beside
// this one may have dropped it since the plan). False when the catalogue or
// the drop failed.
bool dropIfThere(ReposDataAccess* backend, const KvbString& key) {
    std::vector<ColumnInfo> columns;
    if (backend->getTableColumns(key, &columns) <= 0) return !reposBackendRecorded(backend, backend->getLastError());
    return backend->dropTable(backend->getTableName(key.c_str(), false, -1));
}

}  // namespace

bool RepositoryAdminImpl::deleteRepository(const KvbString& connection,
                                           const KvbString& tablePrefix) {
    const ReposPublicCall publicCall;
    RepositoryHold repository(openDacRepository(connection, tablePrefix, false, true));
    if (!repository) return false;
    ReposDataAccess* backend = repository->getBackend();

    // Only a repository's tables go, recognised as a creation recognises
    // them: by the version rows, or by the whole dictionary a creation that
    // stopped half-way left. Tables of another program that merely bear a
    // repository's names stay, and so does everything under a prefix that
    // holds nothing of a repository.
    int type = REPOSITORY_TYPE_NONE;
    repository->getVersionInfo(nullptr, &type, nullptr, nullptr);
    if (type == REPOSITORY_TYPE_NONE) {
        KvbString reason;
        std::vector<std::string> inTheWay;
        const KvbString refusal = refusalAt(repository.get(), KvbString(), tablePrefix, &reason, &inTheWay);
        if (!reason.isEmpty()) {
            setError(reason);
            return recordFailure(__LINE__, errorText_);
        }
        if (!refusal.isEmpty()) {
            setError(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1775, tablePrefix,
                                     repository->placeText(), nameList(inTheWay)));
            return recordFailure(__LINE__, errorText_);
        }
        if (inTheWay.empty()) return true;
    }

    auto failed = [&](int line, const KvbString& text, bool recorded = false) {
        errorText_ = text;
        if (!recorded) recordFailure(line, errorText_);
        return false;
    };
    const bool transactional = !commitsDdl(backend);

    // Hold and read: the whole decision comes before the first drop, so a
    // refusal drops nothing.
    DeletePlan plan;
    {
        ReposTransaction hold(backend);
        if (transactional && (!hold.begin() || !holdTarget(backend)))
            return failed(__LINE__, reposBackendFailure(backend));
        KvbString reason;
        if (!planDelete(repository.get(), &plan, &reason)) return failed(__LINE__, reason);
    }
    if (!plan.widenedTable.empty())
        return failed(__LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1791, tablePrefix,
                                                KvbString(plan.widenedTable), KvbString(plan.widenedColumn)));
    if (!plan.dependents.empty())
        return failed(__LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1790, tablePrefix,
                                                nameList(plan.dependents)));
    for (const auto& [name, otherKind] : plan.kept) noteLeftInPlace(name, otherKind);

    // Per-id tables first, any number of them, in batches of their own
    // transactions: one transaction holding the lock of every table of a
    // large repository runs the server out of lock slots. The version rows
    // go last, so a delete stopped at any point after its first batch
    // leaves a recognised repository that a second delete removes.
    auto dropBatch = [&](const std::vector<KvbString>& keys, std::size_t from, std::size_t to) {
        ReposTransaction batch(backend);
        if (transactional && (!batch.begin() || !holdTarget(backend))) return false;
        for (std::size_t i = from; i < to; ++i)
            if (!dropIfThere(backend, keys[i])) return false;
        return !transactional || batch.commit();
    };
    for (const std::vector<KvbString>& keys : plan.perId)
        for (std::size_t from = 0; from < keys.size(); from += kPerIdBatch)
            if (!dropBatch(keys, from, std::min(keys.size(), from + kPerIdBatch)))
                return failed(__LINE__, reposBackendFailure(backend));

    // Then the rest in one transaction where the database keeps DDL in its
    // transactions: a delete that fails or is killed there leaves the
    // repository whole but for its per-id tables, version rows included.
    // The first failure stops the delete and is the answer, recorded once.
    ReposTransaction transaction(backend);
    if (transactional && (!transaction.begin() || !holdTarget(backend)))
        return failed(__LINE__, reposBackendFailure(backend));
    for (const KvbString& key : plan.rest)
        if (!dropIfThere(backend, key)) return failed(__LINE__, reposBackendFailure(backend));
    // A set's failure has its record from the set already.
    if (!repository->applyXMLTableSets(true, false, false, false, nullptr))
        return failed(__LINE__, repository->getErrorMessage(), true);
    if (plan.dropInfo && !dropIfThere(backend, KvbString("INFO")))
        return failed(__LINE__, reposBackendFailure(backend));
    if (transactional && !transaction.commit()) return failed(__LINE__, reposBackendFailure(backend));
    return true;
}

