// Impact analysis: the rewrite of a user's dependency set, the one-time link
// of a table to its database, and configuration macros in identities.
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "access/repos_failure.h"
#include "access/repos_owners.h"
#include "domain/base_rdaimpl_frame.h"
#include "kvbase/kvb_config.h"
#include "kvbase/kvb_format.h"
#include "kvlog/kvlog.h"
#include "kvres/kvres.h"
#include "reposadmin/fetch_status.h"
#include "reposadmin/metadata_repository_data_access.h"
#include "services/lineage/kvresourceimpl.h"
#include "services/lineage/repimpact.h"

namespace {

constexpr const char* kSource = "repimpact_rewrite";
constexpr const char* kResolvedName = "RESOLVED MACRO RESOURCE";
constexpr std::string_view kMacroMark = "%%";

using ResourcePtr = LineageOwned<KvResource>;
using ListPtr = LineageOwned<KvResourceList>;
using ManagerPtr = LineageOwned<KvResourceManager>;


bool holdsMacroText(const KvbString& text) {
    const std::size_t open = text.view().find(kMacroMark);
    return open != std::string_view::npos && text.view().find(kMacroMark, open + kMacroMark.size()) != std::string_view::npos;
}

}  // namespace

#define HERE __LINE__

bool RepositoryImpactAnalysisImpl::beginCallWrites(int line) {
    if (callLevel == nullptr || callLevel->level) return true;
    callLevel->level.emplace(callLevel->backend);
    if (callLevel->level->begin(true)) return true;
    setError(kvbStringFormat("setDependencies: the dependencies could not be stored: %S",
                             callLevel->level->reason().isEmpty() ? reposBackendText(callLevel->backend)
                                                                  : callLevel->level->reason()),
             line);
    callLevel->level.reset();
    return false;
}

bool RepositoryImpactAnalysisImpl::setDependencies(KvResource* user, KvResourceList* used) {
    if (user == nullptr) return true;
    if (used == nullptr) {
        setError("setDependencies: the list of used resources is null; nothing was changed.", HERE);
        return false;
    }
    if (backend == nullptr) return rewriteDependencies(user, used, false);
    // The resources the list names, the user's rows and the tables' links
    // are one change: a resource that cannot be stored used to be left out
    // while the others were stored and linked, and the call said true.
    CallLevel call(backend);
    callLevel = &call;
    struct Forget {
        CallLevel*& slot;
        ~Forget() { slot = nullptr; }
    } forget{callLevel};
    if (!rewriteDependencies(user, used, false)) return false;
    if (!call.level || call.level->commit()) return true;
    setError(reposJoinReason(KvbString("setDependencies: the dependencies could not be committed"),
                             call.level->reason()),
             HERE);
    return false;
}

bool RepositoryImpactAnalysisImpl::rewriteDependencies(KvResource* user, KvResourceList* used, bool entriesStored) {
    if (user == nullptr) return true;
    if (used == nullptr) {
        setError("setDependencies: the list of used resources is null; nothing was changed.", HERE);
        return false;
    }
    if (!writeDependencies(user, used, true, entriesStored)) return false;
    used->reset();
    // setDependencies answers for every link; an analysis leaves out a link
    // whose writes failed (their nested level took them back), but not one
    // whose look-up failed: no level holds a read, and on a server the
    // analysis's unit would go on aborted, to a commit refused for its sake.
    while (used->next()) {
        bool unread = false;
        if (!linkTableToDatabase(used->current(), &unread) && (callLevel != nullptr || unread)) return false;
    }
    return true;
}

bool RepositoryImpactAnalysisImpl::writeDependencies(KvResource* user, KvResourceList* list, bool removeMissing,
                                                     bool entriesStored) {
    reposLog(getLogger(), KVLOG_TRACE, kSource, HERE, "Adding resource dependencies.");
    MetadataRepositoryDataAccess* meta = metadataAccess();
    if (meta == nullptr || getBackend() == nullptr) {
        setError("The impact analysis has no metadata data access object.", HERE);
        return false;
    }
    if (list == nullptr) {
        setError("writeDependencies: the list of used resources is null.", HERE);
        return false;
    }
    int userId = 0;
    if (!storedId(user, &userId, "writeDependencies", HERE)) return false;

    // The current set must be read: taking a failed read for an empty set
    // added every row again and kept the stale ones.
    std::unordered_set<std::string> current;
    std::vector<std::string> currentOrder;
    {
        ReposCursorPtr cursor(meta->getDependentResources(userId));
        if (!cursor) {
            takeMetadataError(HERE);
            return false;
        }
        if (walkRows(cursor.get(), [&] {
                std::string id = cursor->getString(0).str();
                if (current.insert(id).second) currentOrder.push_back(std::move(id));
            }) == RowWalk::Failed) {
            takeMetadataError(HERE);
            return false;
        }
    }

    std::unordered_set<std::string> kept;
    std::unordered_set<std::string> adding;
    std::vector<int> toAdd;
    auto note = [&](const KvbString& storedId) {
        std::string id = storedId.str();
        if (current.count(id) != 0)
            kept.insert(std::move(id));
        else if (adding.insert(id).second)
            toAdd.push_back(storedId.asInt());
    };
    // Entries that name no stored resource yet: stored below, inside the
    // level of the rewrite, so that they go with it or not at all.
    std::vector<KvResource*> unstored;
    // A list walked before, or left on an entry by contains(), would yield
    // nothing from where it stands, and the rewrite would then remove every
    // row of the user.
    list->reset();
    while (list->next()) {
        KvResource* entry = list->current();
        if (entry == nullptr) continue;
        if (entriesStored) {
            bool isNumber = false;
            const KvbString storedId = entry->getId();
            if (storedId.asInt(&isNumber) > 0 && isNumber) {
                note(storedId);
                continue;
            }
        }
        bool lookupFailed = false;
        ResourcePtr stored(lookUp(entry->getType(), entry->getIdentity(), lookupFailed));
        if (stored) {
            note(stored->getId());
            continue;
        }
        // Not knowing whether the resource is stored, the rewrite could only
        // store it twice or drop a row that stands.
        if (lookupFailed) return false;
        unstored.push_back(entry);
    }
    std::vector<int> toRemove;
    auto removals = [&] {
        toRemove.clear();
        if (removeMissing)
            for (const std::string& id : currentOrder)
                if (kept.count(id) == 0) toRemove.push_back(KvbString(id).asInt());
    };
    removals();
    if (unstored.empty() && toAdd.empty() && toRemove.empty()) return true;

    if (!beginCallWrites(HERE)) return false;
    ReposTransaction transaction(getBackend());
    if (!transaction.begin(true)) {
        setError(transaction.reason().isEmpty() ? reposBackendText(getBackend()) : transaction.reason(),
                 HERE);
        return false;
    }
    for (KvResource* entry : unstored) {
        ResourcePtr stored(createResource(entry->getName(), entry->getType(), entry->getIdentity()));
        if (!stored) {
            // setDependencies answers for its whole list; an analysis leaves
            // out what a document names but no row can hold.
            if (callLevel != nullptr) {
                setError(reposJoinReason(kvbStringFormat("setDependencies: the %S resource \"%S\" can be neither "
                                                         "found nor stored; nothing was changed",
                                                         entry->getType(), entry->getName()),
                                         lastError),
                         HERE, true);
                return false;
            }
            reposLog(getLogger(), KVLOG_WARNING, kSource, HERE,
                     "The %S resource \"%S\" can be neither found nor stored; it is left out of the dependencies",
                     entry->getType(), entry->getName());
            continue;
        }
        note(stored->getId());
    }
    removals();
    for (const int id : toRemove) {
        if (!meta->removeResourceDependency(userId, id)) {
            takeMetadataError(HERE, "setDependencies: a dependency could not be removed");
            return false;
        }
    }
    for (const int id : toAdd) {
        if (!meta->addResourceDependency(userId, id)) {
            takeMetadataError(HERE, "setDependencies: a dependency could not be added");
            return false;
        }
    }
    if (transaction.commit()) return true;
    takeMetadataError(HERE, "setDependencies: the dependencies could not be committed");
    return false;
}

bool RepositoryImpactAnalysisImpl::linkTableToDatabase(KvResource* resource, bool* unread) {
    if (resource == nullptr) return true;
    if (resource->getAccessDate().asDouble() != 0) return true;
    if (!isLineageType(resource->getType(), "Table")) return true;
    // The caller's object may be older than the row: the row decides whether
    // the link was made, so a table is linked once however often it is met.
    ResourcePtr stored(lookUp(resource->getType(), resource->getIdentity(), *unread));
    // Not stored: nothing to link.
    if (!stored) return !*unread;
    if (stored->getAccessDate().asDouble() != 0) return true;

    ListPtr list(createResourceList());
    if (!list) return false;
    const KvbString identity = stored->getIdentity();
    ManagerPtr manager(createKvResourceManager());
    if (!identity.isEmpty() && manager) {
        KvbString connection, type, catalog, schema, table;
        KvbString databaseIdentity;
        if (manager->parseTableIdentity(identity, connection, type, catalog, schema, table) &&
            !connection.isEmpty() && manager->getDatabaseIdentity(connection, type, databaseIdentity)) {
            ResourcePtr database(lookUp(KvbString("Database"), databaseIdentity, *unread));
            if (*unread) return false;
            if (database) appendCopy(list.get(), database.get());
        }
    }
    if (!writeDependencies(stored.get(), list.get(), false)) return false;
    // Set also when no database is stored, so the link is not tried again
    // until removeDependentResources unsets the date.
    return beginCallWrites(HERE) && setAccessDate(stored.get(), KvbDate::currentDate());
}

KvResource* RepositoryImpactAnalysisImpl::getMacroResolvedResource(const KvbString& type, const KvbString& identity) {
    reposLog(getLogger(), KVLOG_TRACE, kSource, HERE, "Get macro resolved resource.");
    if (identity.isEmpty()) return nullptr;
    KvbString resolved;
    if (!resolveMacros(identity, resolved) || resolved.isEmpty()) return nullptr;
    if (KvResource* stored = findResource(type, resolved)) return stored;

    KvbString name(kResolvedName);
    ManagerPtr manager(createKvResourceManager());
    if (manager) {
        if (isLineageType(type, "Database")) {
            KvbString parsedName, connection, sourceType;
            if (manager->parseDatabaseIdentity(resolved, parsedName, connection, sourceType)) name = parsedName;
        } else if (isLineageType(type, "Table")) {
            KvbString connection, sourceType, catalog, schema, table;
            if (manager->parseTableIdentity(resolved, connection, sourceType, catalog, schema, table)) name = table;
        } else {
            KvbString fileName, directory;
            if (manager->parseFileIdentity(resolved, fileName))
                name = fileName;
            else if (getComponentsFromFilesystemPath(resolved, directory, fileName))
                name = fileName;
            else
                name = resolved;
        }
    }
    return createResource(name, type, resolved);
}

bool RepositoryImpactAnalysisImpl::replaceMacro(const KvbString& text, KvbString& out, bool& unresolved,
                                                KvbString* key) {
    const std::string_view view = text.view();
    const std::size_t open = view.find(kMacroMark);
    if (open == std::string_view::npos) return false;
    const std::size_t close = view.find(kMacroMark, open + kMacroMark.size());
    if (close == std::string_view::npos) return false;
    const KvbString name(view.substr(open + kMacroMark.size(), close - open - kMacroMark.size()));
    if (key != nullptr) *key = name;
    KvbDatavar value;
    const KvbConfigOptions* options = kvbGetConfigOptions();
    // Absent is not empty: an absent key leaves the macro unresolved, an
    // empty value removes it.
    unresolved = options == nullptr || !options->getValue(name, value) || value.isNull();
    std::string result(view.substr(0, open));
    if (!unresolved) result += value.asString().str();
    result += view.substr(close + kMacroMark.size());
    out = KvbString(std::move(result));
    return true;
}

bool RepositoryImpactAnalysisImpl::resolveMacros(const KvbString& text, KvbString& out) {
    bool unresolved = false;
    KvbString key;
    KvbString current;
    if (!replaceMacro(text, current, unresolved, &key)) return false;
    // A value that leads back to its own key would be expanded without end.
    for (int replacements = 1;; ++replacements) {
        if (unresolved) return false;
        if (replacements >= kMaxMacroReplacements && holdsMacroText(current)) {
            reposLog(getLogger(), KVLOG_WARNING, kSource, HERE,
                     "The macros of \"%S\" still hold \"%%%%%S%%%%\" after %d replacements; they are left unresolved",
                     text, key, replacements);
            return false;
        }
        KvbString next;
        KvbString nextKey;
        if (!replaceMacro(current, next, unresolved, &nextKey)) {
            out = current;
            return true;
        }
        current = std::move(next);
        key = std::move(nextKey);
    }
}
