// The metadata data access object.
#include "domain/meta_rdaimpl.h"

#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "access/repos_owners.h"
#include "domain/base_rdaimpl_registry.h"
#include "kvbase/kvb_format.h"
#include "kvbase/kvb_message.h"
#include "kvlog/kvlog.h"
#include "kvres/kvres.h"

namespace {

constexpr const char* kSource = "meta_rdaimpl";
constexpr const char* kSharedDataFolder = "Shared Data";

// Positions of the OBJLCK columns in a whole-row select.
constexpr int kLockUuidColumn = 3;
constexpr int kLockDateColumn = 4;
constexpr int kLockUserColumn = 5;

using CursorPtr = ReposCursorPtr;

}  // namespace

#define META_HERE kSource, __LINE__

MetadataRDAImpl::MetadataRDAImpl(ReposDataAccess* backendIn) : BaseRDAImpl(backendIn) {}

MetadataRDAImpl::~MetadataRDAImpl() = default;

bool MetadataRDAImpl::beginTransaction(bool immediate, bool* outBusy) {
    return BaseRDAImpl::beginTransaction(immediate, outBusy);
}
bool MetadataRDAImpl::endTransaction(bool commit) { return BaseRDAImpl::endTransaction(commit); }
KvbString MetadataRDAImpl::getErrorMessage(KvbString& text) { return BaseRDAImpl::getErrorMessage(text); }
void MetadataRDAImpl::setDDLCallback(ReposDDLCallback* callback) { BaseRDAImpl::setDDLCallback(callback); }
void MetadataRDAImpl::release() { BaseRDAImpl::release(); }

bool MetadataRDAImpl::getFolderPath(int folderId, KvbString& path, KvbString& folderName, KvbString& error) {
    return BaseRDAImpl::getFolderPath(folderId, path, folderName, error);
}

bool MetadataRDAImpl::normalizeName(const KvbString& name, KvbString* normalized) {
    if (name.isEmpty() || normalized == nullptr) return false;
    *normalized = name.lower();
    return true;
}

void MetadataRDAImpl::splitPath(const KvbString& path, std::vector<KvbString>& parts) {
    const std::string_view text = path.view();
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// ---------------------------------------------------------------- lineage resources

KvbString resourceLockName(const KvbString& type, const KvbString& identity) {
    return type + KvbString("\n") + identity;
}

bool MetadataRDAImpl::addResource(const KvbString& name, const KvbString& identity, const KvbString& type,
                                  int* id) {
    if (!checkBackend(META_HERE)) return false;
    if (!equalityTextsFit(META_HERE, {{"RCS_IDTY", identity}, {"RCS_TYPE", type}})) return false;
    // The check and the insert are one step: two callers adding one
    // resource at once would both find it missing.
    ReposTransaction transaction(backend);
    if (!transaction.begin(true)) {
        logBeginFailure(META_HERE, transaction);
        return false;
    }
    if (!lockNames("IMPRCS", {resourceLockName(type, identity)}, META_HERE)) return false;
    {
        const KvbString sql =
            kvbStringFormat("SELECT RCS_ID FROM %S WHERE RCS_IDTY=? AND RCS_TYPE=?", tableName("IMPRCS"));
        CursorPtr cursor(select(META_HERE, sql, KvbDatavar(identity), KvbDatavar(type)));
        if (!cursor) return false;
        const int status = firstRow(cursor.get());
        // Not knowing whether the pair exists, the insert could store it twice.
        if (status == FETCH_ERROR) {
            logBackendError(META_HERE);
            return false;
        }
        if (status == FETCH_ROW)
            return refuse(META_HERE, kvbStringFormat("The %S resource \"%S\" exists already", type, identity));
    }
    int newId = 0;
    if (!nextId("IMPRCS", &newId, META_HERE)) return false;
    const KvbString sql = kvbStringFormat("INSERT INTO %S (RCS_ID, RCS_NM, RCS_IDTY, RCS_TYPE) VALUES(?,?,?,?)",
                                          tableName("IMPRCS"));
    if (!exec(META_HERE, sql, nullptr, KvbDatavar(newId), KvbDatavar(name), KvbDatavar(identity),
              KvbDatavar(type)))
        return false;
    if (!transaction.commit()) {
        logBackendError(META_HERE);
        return false;
    }
    if (id != nullptr) *id = newId;
    return true;
}

bool MetadataRDAImpl::addResourceDependency(int resourceId, int usedResourceId) {
    if (!checkBackend(META_HERE)) return false;
    if (!parentIdsValid(META_HERE, {{"resource", resourceId}, {"used resource", usedResourceId}})) return false;
    const KvbString sql = kvbStringFormat("INSERT INTO %S (RCS_ID,RCS_USED) VALUES (?,?)", tableName("IMPDEP"));
    return exec(META_HERE, sql, nullptr, KvbDatavar(usedResourceId), KvbDatavar(resourceId));
}

ReposDataAccessCursor* MetadataRDAImpl::findResource(const KvbString& identity, const KvbString& type) {
    if (!checkBackend(META_HERE)) return nullptr;
    const KvbString sql = kvbStringFormat("SELECT %S FROM %S WHERE RCS_IDTY=? AND RCS_TYPE=?",
                                          backend->getColumnList("IMPRCS", ""), tableName("IMPRCS"));
    return selectCached(META_HERE, sql, KvbDatavar(identity), KvbDatavar(type));
}

ReposDataAccessCursor* MetadataRDAImpl::getResource(int resourceId) {
    if (!checkBackend(META_HERE)) return nullptr;
    const KvbString sql = kvbStringFormat("SELECT %S FROM %S WHERE RCS_ID=?", backend->getColumnList("IMPRCS", ""),
                                          tableName("IMPRCS"));
    return selectCached(META_HERE, sql, KvbDatavar(resourceId));
}

ReposDataAccessCursor* MetadataRDAImpl::getResourcesByType(const KvbString& type) {
    if (!checkBackend(META_HERE)) return nullptr;
    const KvbString sql = kvbStringFormat("SELECT %S FROM %S WHERE RCS_TYPE=?",
                                          backend->getColumnList("IMPRCS", ""), tableName("IMPRCS"));
    return selectCached(META_HERE, sql, KvbDatavar(type));
}

ReposDataAccessCursor* MetadataRDAImpl::getUsedByResources(int resourceId) {
    if (!checkBackend(META_HERE)) return nullptr;
    const KvbString resources = tableName("IMPRCS");
    const KvbString dependencies = tableName("IMPDEP");
    const KvbString sql =
        kvbStringFormat("SELECT %S FROM %S WHERE %S.RCS_ID IN (SELECT %S.RCS_USED FROM %S WHERE %S.RCS_ID = ?)",
                        backend->getColumnList("IMPRCS", ""), resources, resources, dependencies, dependencies,
                        dependencies);
    return selectCached(META_HERE, sql, KvbDatavar(resourceId));
}

ReposDataAccessCursor* MetadataRDAImpl::getDependentResources(int resourceId) {
    if (!checkBackend(META_HERE)) return nullptr;
    const KvbString sql =
        kvbStringFormat("SELECT %S FROM %S WHERE RCS_ID IN (SELECT RCS_ID FROM %S WHERE RCS_USED = ?)",
                        backend->getColumnList("IMPRCS", ""), tableName("IMPRCS"), tableName("IMPDEP"));
    return selectCached(META_HERE, sql, KvbDatavar(resourceId));
}

ReposDataAccessCursor* MetadataRDAImpl::getDependentResourcesByType(int resourceId, const KvbString& type) {
    if (!checkBackend(META_HERE)) return nullptr;
    const KvbString sql = kvbStringFormat(
        "SELECT %S FROM %S WHERE RCS_TYPE = ? AND RCS_ID IN (SELECT RCS_ID FROM %S WHERE RCS_USED = ?)",
        backend->getColumnList("IMPRCS", ""), tableName("IMPRCS"), tableName("IMPDEP"));
    return selectCached(META_HERE, sql, KvbDatavar(type), KvbDatavar(resourceId));
}

bool MetadataRDAImpl::resourceExists(const KvbString& type, const KvbString& identity) {
    if (!checkBackend(META_HERE)) return false;
    const KvbString sql = kvbStringFormat("SELECT %S FROM %S WHERE RCS_IDTY=? AND RCS_TYPE=?",
                                          backend->getColumnList("IMPRCS", ""), tableName("IMPRCS"));
    CursorPtr cursor(select(META_HERE, sql, KvbDatavar(identity), KvbDatavar(type)));
    return cursor && cursor->next() == FETCH_ROW;
}

bool MetadataRDAImpl::removeResourceDependencies(int resourceId) {
    if (!checkBackend(META_HERE)) return false;
    const KvbString sql = kvbStringFormat("DELETE FROM %S WHERE RCS_USED = ?", tableName("IMPDEP"));
    return exec(META_HERE, sql, nullptr, KvbDatavar(resourceId));
}

bool MetadataRDAImpl::removeResourceDependency(int resourceId, int usedResourceId) {
    if (!checkBackend(META_HERE)) return false;
    const KvbString sql = kvbStringFormat("DELETE FROM %S WHERE RCS_ID = ? AND RCS_USED = ?", tableName("IMPDEP"));
    return exec(META_HERE, sql, nullptr, KvbDatavar(usedResourceId), KvbDatavar(resourceId));
}

bool MetadataRDAImpl::setResourceAccessDate(int resourceId, double date) {
    if (!checkBackend(META_HERE)) return false;
    const KvbString sql = kvbStringFormat("UPDATE %S SET RCS_ADAT = ? WHERE RCS_ID = ?", tableName("IMPRCS"));
    return exec(META_HERE, sql, nullptr, KvbDatavar(date), KvbDatavar(resourceId));
}

// ---------------------------------------------------------------- folders

bool MetadataRDAImpl::createFolder(int parentId, const KvbString& name, int* id) {
    if (!checkBackend(META_HERE)) return false;
    if (parentId < 0 || name.isEmpty())
        return refuse(META_HERE,
                      kvbStringFormat("A folder needs a name and a parent id of 0 or more (parent %d)", parentId));
    KvbString normalized;
    normalizeName(name, &normalized);
    // Paths are resolved through NAM_NORM, the shared data folder through
    // FLDR_NAM: both must be stored as given.
    if (!equalityTextsFit(META_HERE, {{"FLDR_NAM", name}, {"NAM_NORM", normalized}})) return false;
    if (parentId != 0) {
        // A folder under a parent without a row would have no path.
        const KvbString parentSql = kvbStringFormat("SELECT FLDR_ID FROM %S WHERE FLDR_ID=?", tableName("FOLDER"));
        CursorPtr parent(select(META_HERE, parentSql, KvbDatavar(parentId)));
        if (!parent) return false;
        const int status = firstRow(parent.get());
        if (status == FETCH_ERROR) {
            logBackendError(META_HERE);
            return false;
        }
        if (status != FETCH_ROW)
            return refuse(META_HERE,
                          kvbStringFormat("A folder cannot be made under folder %d: no such folder", parentId));
    }
    int newId = 0;
    if (!nextId("FOLDER", &newId, META_HERE)) return false;
    const KvbString sql = kvbStringFormat("INSERT INTO %S (FLDR_ID, FLDR_PAR, FLDR_NAM, NAM_NORM) VALUES (?,?,?,?)",
                                          tableName("FOLDER"));
    if (!exec(META_HERE, sql, nullptr, KvbDatavar(newId), KvbDatavar(parentId), KvbDatavar(name),
              KvbDatavar(normalized)))
        return false;
    if (id != nullptr) *id = newId;
    return true;
}

ReposDataAccessCursor* MetadataRDAImpl::getChildFolders(int parentId) {
    if (!checkBackend(META_HERE)) return nullptr;
    if (parentId == -1)
        return selectCached(META_HERE,
                            kvbStringFormat("SELECT FLDR_ID, FLDR_NAM, FLDR_PAR FROM %S ", tableName("FOLDER")));
    const KvbString sql =
        kvbStringFormat("SELECT FLDR_ID, FLDR_NAM, FLDR_PAR FROM %S WHERE FLDR_PAR=?", tableName("FOLDER"));
    return selectCached(META_HERE, sql, KvbDatavar(parentId));
}

ReposDataAccessCursor* MetadataRDAImpl::getChildFolderByName(int parentId, const KvbString& name) {
    if (!checkBackend(META_HERE)) return nullptr;
    KvbString normalized = name;
    normalizeName(name, &normalized);
    if (parentId == -1) {
        const KvbString sql =
            kvbStringFormat("SELECT FLDR_ID, FLDR_NAM, FLDR_PAR FROM %S WHERE NAM_NORM=?", tableName("FOLDER"));
        return selectCached(META_HERE, sql, KvbDatavar(normalized));
    }
    const KvbString sql = kvbStringFormat("SELECT FLDR_ID, FLDR_NAM, FLDR_PAR FROM %S WHERE FLDR_PAR=? AND NAM_NORM=?",
                                          tableName("FOLDER"));
    return selectCached(META_HERE, sql, KvbDatavar(parentId), KvbDatavar(normalized));
}

bool MetadataRDAImpl::getFolderIdFromPath(const KvbString& path, int* folderId, KvbString& error) {
    return folderIdFromPath(path, folderId, error, KVLOG_ERROR);
}

bool MetadataRDAImpl::lookUpFolderIdFromPath(MetadataRepositoryDataAccess* metadata, const KvbString& path,
                                             int* folderId, KvbString& error) {
    auto* own = dynamic_cast<MetadataRDAImpl*>(metadata);
    return own != nullptr ? own->folderIdFromPath(path, folderId, error, KVLOG_INFO)
                          : metadata->getFolderIdFromPath(path, folderId, error);
}

bool MetadataRDAImpl::folderIdFromPath(const KvbString& path, int* folderId, KvbString& error, int missingLevel) {
    if (!checkBackend(META_HERE)) return false;
    std::vector<KvbString> parts;
    splitPath(path, parts);
    int current = 0;
    if (!parts.empty()) {
        const KvbString sql =
            kvbStringFormat("SELECT FLDR_ID FROM %S WHERE NAM_NORM=? AND FLDR_PAR=?", tableName("FOLDER"));
        for (const KvbString& part : parts) {
            KvbString normalized;
            normalizeName(part, &normalized);
            CursorPtr cursor(select(META_HERE, sql, KvbDatavar(normalized), KvbDatavar(current)));
            if (!cursor) {
                error = backendError();
                return false;
            }
            const int status = firstRow(cursor.get());
            // A folder that could not be read is not a missing one.
            if (status == FETCH_ERROR) {
                error = backendError();
                logFailure(META_HERE, error);
                return false;
            }
            if (status != FETCH_ROW) {
                error = KvbString("Unable to find folder/object by path: \"") + path + KvbString("\"");
                return refuseAt(missingLevel, META_HERE, error);
            }
            current = cursor->getInt(0);
        }
    }
    if (folderId != nullptr) *folderId = current;
    return true;
}

bool MetadataRDAImpl::getParentFolder(int folderId, int* parentId) {
    if (!checkBackend(META_HERE)) return false;
    // The root has no parent, whatever row 0 of FOLDER says.
    if (folderId == 0) return refuse(META_HERE, KvbString("The root folder has no parent folder"));
    const KvbString sql = kvbStringFormat("SELECT FLDR_PAR FROM %S WHERE FLDR_ID=?", tableName("FOLDER"));
    CursorPtr cursor(select(META_HERE, sql, KvbDatavar(folderId)));
    if (!cursor) return false;
    // Each failure has its reason: the caller's text is built from it.
    const int status = firstRow(cursor.get());
    if (status == FETCH_ERROR) {
        logBackendError(META_HERE);
        return false;
    }
    if (status == FETCH_END) return refuse(META_HERE, kvbStringFormat("No folder with id %d", folderId));
    if (parentId != nullptr) *parentId = cursor->getInt(0);
    return true;
}

bool MetadataRDAImpl::getSharedDataFolder(int* folderId) {
    if (!checkBackend(META_HERE)) return false;
    const KvbString sql =
        kvbStringFormat("SELECT FLDR_ID FROM %S WHERE FLDR_NAM = ? AND FLDR_PAR = ?", tableName("FOLDER"));
    // FETCH_ROW (the id in *folderId), FETCH_END, or FETCH_ERROR (logged).
    auto lookUp = [&]() -> int {
        CursorPtr cursor(select(META_HERE, sql, KvbDatavar(kSharedDataFolder), KvbDatavar(0)));
        if (!cursor) return FETCH_ERROR;
        const int status = firstRow(cursor.get());
        if (status == FETCH_ERROR) logBackendError(META_HERE);
        if (status == FETCH_ROW && folderId != nullptr) *folderId = cursor->getInt(0);
        return status;
    };
    // A lookup that fails says nothing about the folder: making one then
    // would leave two, and later lookups would pick either.
    const int found = lookUp();
    if (found != FETCH_END) return found == FETCH_ROW;
    // Missing a moment ago: the second look-up and the insert are one step,
    // or two callers at once would each make a folder.
    ReposTransaction transaction(backend);
    if (!transaction.begin(true)) {
        logBeginFailure(META_HERE, transaction);
        return false;
    }
    if (!lockNames("FOLDER", {KvbString(kSharedDataFolder)}, META_HERE)) return false;
    const int again = lookUp();
    if (again == FETCH_ERROR) return false;
    if (again == FETCH_END && !createFolder(0, KvbString(kSharedDataFolder), folderId)) return false;
    if (transaction.commit()) return true;
    logBackendError(META_HERE);
    return false;
}

bool MetadataRDAImpl::deleteFolder(int folderId, KvbString& error) {
    if (!checkBackend(META_HERE)) return false;
    if (folderId == 0) {
        error = KvbString("Root level folder cannot be deleted");
        return refuse(META_HERE, error);
    }
    if (folderId < 0) {
        error = kvbStringFormat("Folder id %d is not valid", folderId);
        return refuse(META_HERE, error);
    }
    const KvbString sql = kvbStringFormat("DELETE FROM %S WHERE FLDR_ID=?", tableName("FOLDER"));
    if (exec(META_HERE, sql, nullptr, KvbDatavar(folderId))) return true;
    error = backendError();
    return false;
}

bool MetadataRDAImpl::renameFolder(int folderId, const KvbString& name) {
    if (!checkBackend(META_HERE)) return false;
    if (name.isEmpty())
        return refuse(META_HERE, kvbStringFormat("The new name of folder %d is empty", folderId));
    if (folderId <= 0) return refuse(META_HERE, kvbStringFormat("Folder %d cannot be renamed", folderId));
    KvbString normalized;
    normalizeName(name, &normalized);
    if (!equalityTextsFit(META_HERE, {{"FLDR_NAM", name}, {"NAM_NORM", normalized}})) return false;
    const KvbString sql = kvbStringFormat("UPDATE %S SET FLDR_NAM=?, NAM_NORM=? WHERE FLDR_ID=?", tableName("FOLDER"));
    int changed = -1;  // stays -1 where the backend counts no rows (a script)
    if (!exec(META_HERE, sql, &changed, KvbDatavar(name), KvbDatavar(normalized), KvbDatavar(folderId)))
        return false;
    if (changed == 0)
        return refuse(META_HERE, kvbStringFormat("Folder %d cannot be renamed: no such folder", folderId));
    return true;
}

bool MetadataRDAImpl::moveFolder(int folderId, int newParentId) {
    if (!checkBackend(META_HERE)) return false;
    if (folderId == newParentId)
        return refuse(META_HERE, kvbStringFormat("Folder %d cannot be moved under itself", folderId));
    if (folderId <= 0 || newParentId < 0)
        return refuse(META_HERE, kvbStringFormat("Folder %d cannot be moved under folder %d", folderId, newParentId));
    // Two moves at once could each pass the walk and together make a cycle:
    // moves of the tree take one lock in turn, held by the move's own level
    // (outside a transaction a name lock would end with its statement).
    ReposTransaction transaction(backend);
    if (!transaction.begin(true)) {
        logBeginFailure(META_HERE, transaction);
        return false;
    }
    if (!lockNames("FOLDER", {KvbString("moves of the folder tree")}, META_HERE)) return false;
    // Walk up from the new parent: meeting the folder itself means the move
    // would hang the folder below its own descendant and cut the branch off
    // the tree. The walk is bounded as folder paths are.
    const KvbString parentSql = kvbStringFormat("SELECT FLDR_PAR FROM %S WHERE FLDR_ID=?", tableName("FOLDER"));
    std::unordered_set<int> seen;
    for (int current = newParentId; current != 0;) {
        if (current == folderId)
            return refuse(
                META_HERE,
                kvbStringFormat(
                    "Folder %d cannot be moved under folder %d: that folder is the folder itself or lies below it",
                    folderId, newParentId));
        if (!seen.insert(current).second || static_cast<int>(seen.size()) > kMaxFolderDepth)
            return refuse(META_HERE, kvb_get_message(META_HERE, KVB_MODULE_REPOSITORY, 1257));
        CursorPtr cursor(select(META_HERE, parentSql, KvbDatavar(current)));
        if (!cursor) return false;
        const int status = firstRow(cursor.get());
        if (status == FETCH_ERROR) {
            // Not knowing the chain, the move could hang the folder below
            // itself.
            logBackendError(META_HERE);
            return false;
        }
        if (status != FETCH_ROW) {
            // A new parent without a row would cut the folder off the tree;
            // higher up, a parent without a row only ends the branch.
            if (current != newParentId) break;
            return refuse(META_HERE, kvbStringFormat("Folder %d cannot be moved under folder %d: no such folder",
                                                     folderId, newParentId));
        }
        current = cursor->getInt(0);
    }
    const KvbString sql = kvbStringFormat("UPDATE %S SET FLDR_PAR=? WHERE FLDR_ID=?", tableName("FOLDER"));
    int changed = -1;  // stays -1 where the backend counts no rows (a script)
    if (!exec(META_HERE, sql, &changed, KvbDatavar(newParentId), KvbDatavar(folderId))) return false;
    if (changed == 0)
        return refuse(META_HERE, kvbStringFormat("Folder %d cannot be moved: no such folder", folderId));
    if (transaction.commit()) return true;
    logBackendError(META_HERE);
    return false;
}

bool MetadataRDAImpl::normalizeFolderNames(RepositoryStatusCallback* callback, KvbString& error) {
    if (!checkBackend(META_HERE)) return false;
    reposLog(logger, KVLOG_TRACE, META_HERE, "Ensure normalized folder names for search and uniqueness.");
    const KvbString folders = backend->getTableName("FOLDER", true, -1);
    const KvbString selectSql =
        kvbStringFormat("SELECT FLDR_ID, FLDR_NAM FROM %s WHERE NAM_NORM IS NULL OR NAM_NORM = ''", folders);
    if (callback != nullptr) callback->reportMessage(selectSql);
    CursorPtr cursor(backend->paramSelect(selectSql, 0));
    if (!cursor) {
        error = backendError();
        logFailure(META_HERE, error);
        return false;
    }
    // The rows are read into memory first, all of them before anything is
    // written: the updates below change the rows the query selects, some
    // drivers allow one active statement, and a list not read to its end
    // leaves every folder as it was.
    std::vector<std::pair<KvbDatavar, KvbString>> rows;
    if (walkRows(cursor.get(), [&] { rows.emplace_back(cursor->getValue(0), cursor->getString(1)); }) ==
        RowWalk::Failed) {
        error = backendError();
        logFailure(META_HERE, error);
        return false;
    }
    cursor.reset();
    const KvbString updateSql = kvbStringFormat("UPDATE %s SET NAM_NORM = ? WHERE FLDR_ID = ?", folders);
    if (callback != nullptr) callback->reportMessage(updateSql);
    // Every folder or none: a pass that failed half-way left some names
    // found by path and others not.
    ReposTransaction transaction(backend);
    if (!transaction.begin(true)) {
        error = transaction.reason();
        logFailure(META_HERE, error);
        return false;
    }
    for (const auto& [id, name] : rows) {
        if (name.isEmpty()) continue;
        const KvbDatavar normalized(name.lower());
        if (!equalityTextFits(normalized.asString())) {
            // Written, the form would be a big-string reference that no path
            // lookup matches; the folder keeps no form, as before this pass,
            // and the pass goes on.
            reposLog(logger, KVLOG_WARNING, META_HERE,
                     "Folder %d keeps no normalized name: its name is longer than the %d bytes a name may hold",
                     id.asInt(), backend->getMaxTextLength());
            continue;
        }
        if (!backend->paramExec(updateSql, nullptr, 2, &normalized, &id)) {
            error = backendError();
            logFailure(META_HERE, error);
            return false;
        }
    }
    if (transaction.commit()) return true;
    error = backendError();
    logFailure(META_HERE, error);
    return false;
}

// ---------------------------------------------------------------- listings

KvbString MetadataRDAImpl::folderListingSql(const char* tailFormat) {
    std::string sql;
    for (const ObjectTypeDescriptor* type : ObjectTypeRegistry::folderListedTypes()) {
        if (!sql.empty()) sql += " UNION ";
        const KvbString tail = kvbStringFormat(tailFormat, type->folderIdColumn, type->folderIdColumn);
        sql += objectSelectSql(backend, *type, tail.c_str()).str();
    }
    return KvbString(std::move(sql));
}

ReposDataAccessCursor* MetadataRDAImpl::getItemsInFolder(int folderId) {
    if (!checkBackend(META_HERE)) return nullptr;
    if (folderId == -1) return selectCached(META_HERE, folderListingSql(" "));
    // One marker per select of the union: the folder is bound four times.
    const KvbDatavar folder(folderId);
    return selectCached(META_HERE, folderListingSql(" WHERE %s=? "), folder, folder, folder, folder);
}

ReposDataAccessCursor* MetadataRDAImpl::getItemsNotInFolder() {
    if (!checkBackend(META_HERE)) return nullptr;
    // FLDR_ID is an integer column: comparing it with '' is an error on
    // PostgreSQL, so the text form of the value is compared instead (the
    // same rows on SQLite, where a stored '' stays text).
    return selectCached(META_HERE, folderListingSql(" WHERE (%s IS NULL OR CAST(%s AS VARCHAR(255)) = '') "));
}

ReposDataAccessCursor* MetadataRDAImpl::getItemsOfType(int folderId, const KvbString& typeName) {
    if (!checkBackend(META_HERE)) return nullptr;
    const ObjectTypeDescriptor* type = ObjectTypeRegistry::findType(typeName);
    if (type == nullptr) {
        refuse(META_HERE, kvbStringFormat("Unable to find type: %s", typeName));
        return nullptr;
    }
    if (folderId == -1) return selectCached(META_HERE, objectSelectSql(backend, *type, " "));
    const std::string tail = std::string(" WHERE ") + type->folderIdColumn + "=? ";
    return selectCached(META_HERE, objectSelectSql(backend, *type, tail.c_str()), KvbDatavar(folderId));
}

ReposDataAccessCursor* MetadataRDAImpl::getItem(int id, const KvbString& typeName, KvbString& error) {
    return getObjectInfo(id, typeName, error);
}

bool MetadataRDAImpl::getFolderOfItem(const KvbString& typeName, int id, int* folderId) {
    if (!checkBackend(META_HERE)) return false;
    const ObjectTypeDescriptor* type = ObjectTypeRegistry::findType(typeName);
    if (type == nullptr)
        return refuse(
            META_HERE,
            kvbStringFormat("Unable to obtain folder id for item, unknown type: %s", typeName));
    const KvbString sql = kvbStringFormat("SELECT %s FROM %S WHERE %s=?", type->folderIdColumn,
                                          tableName(type->tableKey), type->idColumn);
    CursorPtr cursor(select(META_HERE, sql, KvbDatavar(id)));
    if (!cursor) return false;
    const int status = firstRow(cursor.get());
    if (status == FETCH_ERROR) {
        logBackendError(META_HERE);
        return false;
    }
    if (status == FETCH_ROW && folderId != nullptr) *folderId = cursor->getInt(0);
    return true;
}

bool MetadataRDAImpl::folderAccepts(int folderId, const KvbString& doing, KvbString& error) {
    if (!checkBackend(META_HERE)) return false;
    if (folderId < 0) {
        error = kvbStringFormat("Folder id %d is not valid", folderId);
        return refuse(META_HERE, error);
    }
    // An object filed under a folder without a row is in no listing and on
    // no path. The root (0) has no row of its own to find.
    if (folderId == 0) return true;
    const KvbString folderSql = kvbStringFormat("SELECT FLDR_ID FROM %S WHERE FLDR_ID=?", tableName("FOLDER"));
    CursorPtr folder(select(META_HERE, folderSql, KvbDatavar(folderId)));
    const int status = folder ? folder->next() : FETCH_ERROR;
    if (status == FETCH_ERROR) {
        if (folder) logBackendError(META_HERE);
        error = backendError();
        return false;
    }
    if (status == FETCH_ROW) return true;
    error = kvbStringFormat("%S folder %d: no such folder", doing, folderId);
    return refuse(META_HERE, error);
}

bool MetadataRDAImpl::moveItemToFolder(int id, const KvbString& typeName, int folderId, KvbString& error) {
    if (!checkBackend(META_HERE)) return false;
    const ObjectTypeDescriptor* type = ObjectTypeRegistry::findType(typeName);
    if (type == nullptr) {
        error = kvbStringFormat("Unable to find type: %s", typeName);
        return refuse(META_HERE, error);
    }
    if (!folderAccepts(folderId, kvbStringFormat("The %S object %d cannot be moved to", typeName, id), error))
        return false;
    const KvbString sql = kvbStringFormat("UPDATE %S SET %s=? WHERE %s=?", tableName(type->tableKey),
                                          type->folderIdColumn, type->idColumn);
    int changed = -1;  // stays -1 where the backend counts no rows (a script)
    if (!exec(META_HERE, sql, &changed, KvbDatavar(folderId), KvbDatavar(id))) {
        error = backendError();
        return false;
    }
    if (changed == 0) {
        error = kvbStringFormat("No %S object with id %d exists; nothing was moved", typeName, id);
        return refuse(META_HERE, error);
    }
    return true;
}

// ---------------------------------------------------------------- locks

bool MetadataRDAImpl::isObjectLocked(int objectId, const KvbString& objectType) {
    if (!checkBackend(META_HERE)) return false;
    return lockRow(objectId, objectType) == FETCH_ROW;
}

int MetadataRDAImpl::lockRow(int objectId, const KvbString& objectType) {
    const KvbString sql =
        kvbStringFormat("SELECT LCK_ID FROM %S WHERE OBJ_ID = ? AND OBJ_TYPE = ?", tableName("OBJLCK"));
    CursorPtr cursor(select(META_HERE, sql, KvbDatavar(objectId), KvbDatavar(objectType)));
    return lookUpRow(META_HERE, cursor.get());
}

bool MetadataRDAImpl::getLockInfo(int objectId, const KvbString& objectType, KvbString& uuid, KvbString& user,
                                  KvbDatavar& lockDate) {
    if (!checkBackend(META_HERE)) return false;
    const KvbString sql = kvbStringFormat("SELECT %S FROM %S WHERE OBJ_ID = ? AND OBJ_TYPE = ?",
                                          backend->getColumnList("OBJLCK", ""), tableName("OBJLCK"));
    CursorPtr cursor(select(META_HERE, sql, KvbDatavar(objectId), KvbDatavar(objectType)));
    if (!lockFound(cursor.get(), objectId, objectType)) return false;
    uuid = cursor->getString(kLockUuidColumn);
    lockDate = KvbDatavar(cursor->getDouble(kLockDateColumn));
    user = cursor->getString(kLockUserColumn);
    return true;
}

bool MetadataRDAImpl::lockFound(ReposDataAccessCursor* cursor, int objectId, const KvbString& objectType) {
    if (cursor == nullptr) return false;  // select logged it
    const int status = firstRow(cursor);
    if (status == FETCH_ROW) return true;
    // A lock that could not be read is not "no lock".
    if (status == FETCH_ERROR) {
        logBackendError(META_HERE);
        return false;
    }
    return refuse(META_HERE, kvbStringFormat("The %S object %d is not locked", objectType, objectId));
}

bool MetadataRDAImpl::nextLockId(int* id) {
    const KvbString sql = kvbStringFormat("Select MAX(LCK_ID) from %S ", tableName("OBJLCK"));
    CursorPtr cursor(select(META_HERE, sql));
    if (!cursor) return false;
    int highest = 0;  // an empty table gives a null maximum, read as 0
    if (!readRows(META_HERE, cursor.get(), [&] { highest = cursor->getInt(0); })) return false;
    *id = highest + 1;
    return true;
}

void MetadataRDAImpl::postLockEvent(int changeType, const KvbString& objectType, int objectId,
                                    const KvbString& objectUUID) {
    postObjectChanged(changeType, objectType, objectId, objectUUID);
}

bool MetadataRDAImpl::lockObject(int objectId, const KvbString& objectType, const KvbString& user,
                                 const KvbString& objectUUID) {
    if (!checkBackend(META_HERE)) return false;
    if (!equalityTextsFit(META_HERE, {{"OBJ_TYPE", objectType}, {"OBJ_UUID", objectUUID}})) return false;
    // A lock is found again by its type: under a type no object has, it
    // would hold nothing and never be seen.
    if (ObjectTypeRegistry::findType(objectType) == nullptr)
        return refuse(META_HERE, objectType.isEmpty()
                                     ? kvbStringFormat("Object %d cannot be locked without an object type", objectId)
                                     : kvbStringFormat("Object %d cannot be locked: \"%S\" is no object type",
                                                       objectId, objectType));
    const KvbDatavar now(KvbDate::currentDate().asDouble());
    const KvbString locks = tableName("OBJLCK");
    // The look-up of the object's lock and the new lock's id (one past the
    // highest) are each a check before an insert: they hold only inside one
    // level, under the name locks (which a server keeps until that level's
    // transaction ends) or the SQLite file's write lock. Without it two
    // writers took one id, or both inserted a lock of one object.
    ReposTransaction transaction(backend);
    if (!transaction.begin(true)) {
        logBeginFailure(META_HERE, transaction);
        return false;
    }
    if (!lockNames("OBJLCK", {KvbString("next lock id"), kvbStringFormat("%d\n%S", objectId, objectType)},
                   META_HERE))
        return false;
    // A look-up that failed stops the lock with its reason: taken for "no
    // lock", it would be followed by a second lock of the object, or by
    // statements that fail for its sake.
    const int held = lockRow(objectId, objectType);
    if (held == FETCH_ERROR) return false;
    if (held == FETCH_ROW) {
        // Whoever held the lock, the caller holds it now; its id and the
        // object's UUID stay as they were.
        const KvbString sql = kvbStringFormat(
            "UPDATE %S SET LCK_USR = ? , LCK_CDAT = ? WHERE OBJ_ID = ? AND OBJ_TYPE = ?", locks);
        if (!exec(META_HERE, sql, nullptr, KvbDatavar(user), now, KvbDatavar(objectId), KvbDatavar(objectType)))
            return false;
    } else {
        int lockId = 0;
        // Without the maximum, any id made up here could collide with a lock
        // that exists; refusing is the safe answer.
        if (!nextLockId(&lockId)) return false;
        const KvbString sql = kvbStringFormat(
            "INSERT INTO %S (LCK_ID, OBJ_ID, OBJ_TYPE, OBJ_UUID, LCK_CDAT, LCK_USR) VALUES (?, ?, ?, ?, ?, ? )", locks);
        if (!exec(META_HERE, sql, nullptr, KvbDatavar(lockId), KvbDatavar(objectId), KvbDatavar(objectType),
                  KvbDatavar(objectUUID), now, KvbDatavar(user)))
            return false;
    }
    if (!transaction.commit()) {
        logBackendError(META_HERE);
        return false;
    }
    postLockEvent(3, objectType, objectId, objectUUID);
    return true;
}

bool MetadataRDAImpl::unlockObject(int objectId, const KvbString& objectType) {
    if (!checkBackend(META_HERE)) return false;
    const KvbString locks = tableName("OBJLCK");
    // The look-up and the delete are one step: a lock taken or moved in
    // between must not be the one deleted. The delete names the object too,
    // so that a lock id two objects came to share (stored before lock ids
    // were drawn under a lock) never takes the other object's lock with it.
    ReposTransaction transaction(backend);
    if (!transaction.begin(true)) {
        logBeginFailure(META_HERE, transaction);
        return false;
    }
    const KvbString sql = kvbStringFormat("SELECT LCK_ID FROM %S WHERE OBJ_ID=? AND OBJ_TYPE=?", locks);
    CursorPtr cursor(select(META_HERE, sql, KvbDatavar(objectId), KvbDatavar(objectType)));
    if (!lockFound(cursor.get(), objectId, objectType)) return false;
    const KvbDatavar lockId = cursor->getValue(0);
    cursor.reset();
    if (!exec(META_HERE, kvbStringFormat("DELETE FROM %S WHERE LCK_ID=? AND OBJ_ID=? AND OBJ_TYPE=?", locks),
              nullptr, lockId, KvbDatavar(objectId), KvbDatavar(objectType)))
        return false;
    if (!transaction.commit()) {
        logBackendError(META_HERE);
        return false;
    }
    postLockEvent(4, objectType, objectId, KvbString());
    return true;
}

// ---------------------------------------------------------------- repository events

bool MetadataRDAImpl::createRepositoryEvent(const KvbString& subject, int changeType, const KvbString& other,
                                            const KvbString& source, int* eventId, KvbString& error) {
    if (!checkBackend(META_HERE)) return false;
    // Readers leave out their own events by EVT_SRC.
    KvbString refused;
    if (!equalityTextsFit(META_HERE, {{"EVT_SRC", source}}, &refused)) {
        error = kvbStringFormat("create repository event error: %s", refused);
        return false;
    }
    const KvbDatavar action(getRepositoryEventChangeTypeString(changeType));
    const KvbDatavar time(KvbDate::currentDate().asDouble());
    const KvbDatavar user(getCurrentUserName());
    const KvbDatavar subjectValue(subject);
    const KvbDatavar otherValue(other);
    const KvbDatavar sourceValue(source);
    const KvbString sql = kvbStringFormat(
        "INSERT INTO %S (EVT_ID, EVT_SBJT, EVT_ACTN, EVT_TIME, EVT_USER, EVT_OTHR, EVT_SRC) VALUES (?,?,?,?,?,?,?)",
        tableName("REVENT"));
    // The id is drawn inside the transaction: one commit covers the id and
    // the row, and a failed insert gives the id back.
    ReposTransaction transaction(backend);
    if (!transaction.begin(true)) {
        error = kvbStringFormat("create repository event error: %s", transaction.reason());
        logFailure(META_HERE, error);
        return false;
    }
    KvbDatavar drawn;
    if (!backend->getNextId(KvbString("REVENT"), &drawn) || drawn.isNull()) {
        logBackendError(META_HERE);
        return false;
    }
    const KvbDatavar id(drawn.asInt());
    if (!backend->paramExec(sql, nullptr, 7, &id, &subjectValue, &action, &time, &user, &otherValue, &sourceValue) ||
        !transaction.commit()) {
        error = kvbStringFormat("create repository event error: %s", backendError());
        transaction.rollback();
        logFailure(META_HERE, error);
        return false;
    }
    if (eventId != nullptr) *eventId = id.asInt();
    return true;
}

ReposDataAccessCursor* MetadataRDAImpl::getRepositoryEventsSince(int /*eventId*/, double eventTime,
                                                                 const KvbString& excludeSource, KvbString& error) {
    if (!checkBackend(META_HERE)) return nullptr;
    const KvbString events = tableName("REVENT");
    const KvbDatavar time(eventTime);
    ReposDataAccessCursor* cursor = nullptr;
    if (excludeSource.isNull()) {
        cursor = backend->paramSelect(
            kvbStringFormat("SELECT * FROM %S WHERE EVT_TIME >= ? ORDER BY EVT_TIME, EVT_ID", events), 1, &time);
    } else {
        // "NOT EVT_SRC = ?" alone is unknown, not true, for events without a
        // source, which would drop them.
        const KvbDatavar source(excludeSource);
        cursor = backend->paramSelect(
            kvbStringFormat("SELECT * FROM %S WHERE EVT_TIME >= ? AND (EVT_SRC IS NULL OR NOT EVT_SRC = ?) "
                            "ORDER BY EVT_TIME, EVT_ID",
                            events),
            2, &time, &source);
    }
    if (cursor == nullptr) {
        error = kvbStringFormat("Error getting repository events since eventTime=%g: %s", eventTime, backendError());
        logFailure(META_HERE, error);
        return nullptr;
    }
    return cacheCursor(cursor);
}

bool MetadataRDAImpl::removeRepositoryEvents(int beforeEventId, double beforeTime, KvbString& error) {
    if (!checkBackend(META_HERE)) return false;
    if (beforeEventId == 0 && beforeTime == 0.0) {
        error = KvbString("Remove repository events cannot remove events when neither date or id are specified.");
        return refuse(META_HERE, error);
    }
    const KvbString events = tableName("REVENT");
    const KvbDatavar id(beforeEventId);
    const KvbDatavar time(beforeTime);
    int rows = 0;
    ReposTransaction transaction(backend);
    if (!transaction.begin(true)) {
        error = kvbStringFormat("Error removing repository events: %s", transaction.reason());
        logFailure(META_HERE, error);
        return false;
    }
    bool ok = false;
    if (beforeEventId == 0)
        ok = backend->paramExec(kvbStringFormat("DELETE FROM %S WHERE EVT_TIME < ?", events), &rows, 1, &time);
    else if (beforeTime == 0.0)
        ok = backend->paramExec(kvbStringFormat("DELETE FROM %S WHERE EVT_ID < ?", events), &rows, 1, &id);
    else
        ok = backend->paramExec(kvbStringFormat("DELETE FROM %S WHERE EVT_ID < ? AND EVT_TIME < ?", events), &rows,
                                2, &id, &time);
    if (!ok || !transaction.commit()) {
        error = kvbStringFormat("Error removing repository events: %s", backendError());
        transaction.rollback();
        logFailure(META_HERE, error);
        return false;
    }
    reposLog(logger, KVLOG_INFO, META_HERE, "Removed %d repository events", rows);
    return true;
}
