// Export and import of repository objects.
#include "services/impexp/repimpexpmgr.h"

#include <memory>
#include <string_view>

#include "access/repos_failure.h"
#include "domain/base_rdaimpl_frame.h"
#include "domain/base_rdaimpl_registry.h"
#include "domain/meta_rdaimpl.h"
#include "kvbase/kvb_busy.h"
#include "kvbase/kvb_message.h"
#include "kvlog/kvlog.h"
#include "kvres/kvres.h"
#include "kvres/kvres_serialization.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/metadata_repository_data_access.h"
#include "reposadmin/object_info_row.h"
#include "reposadmin/repository.h"
#include "reposadmin/repository_folder_manager.h"
#include "services/impexp/repmetacommon.h"
#include "services/impexp/repobjmgr.h"

namespace {

constexpr const char* kSource = "repimpexpmgr";

constexpr const char* kNoContext = "The serialization context could not be created.";
constexpr const char* kNoDocument = "No document was given to import.";
constexpr const char* kNoRepository = "The import/export manager has no repository.";

KvbString orEmpty(const KvbString& text) { return text.isNull() ? KvbString("") : text; }

// Clears the context's listener when an operation returns, on every path:
// a listener handed in (or the import's collecting one) must never be
// called once the operation that got it is over.
class ListenerScope {
  public:
    ListenerScope(RepositoryMetadataSerializationContext* context, RepositoryActionEvent* listener)
        : context_(context) {
        context_->setListener(listener);
    }
    ~ListenerScope() { context_->setListener(nullptr); }
    ListenerScope(const ListenerScope&) = delete;
    ListenerScope& operator=(const ListenerScope&) = delete;

  private:
    RepositoryMetadataSerializationContext* context_;
};

struct FolderManagerRelease {
    void operator()(RepositoryFolderManager* m) const { m->release(); }
};
using FolderManagerPtr = std::unique_ptr<RepositoryFolderManager, FolderManagerRelease>;

struct CursorRelease {
    void operator()(ReposDataAccessCursor* c) const { c->release(); }
};
using CursorPtr = std::unique_ptr<ReposDataAccessCursor, CursorRelease>;

struct MetadataRelease {
    void operator()(MetadataRepositoryDataAccess* m) const { m->release(); }
};
struct CommonRelease {
    void operator()(CommonRepositoryDataAccess* c) const { c->release(); }
};

int columnOf(ReposDataAccessCursor* cursor, const char* name) {
    const int columns = cursor->getNumCols();
    for (int i = 0; i < columns; ++i)
        if (cursor->getColName(i).equals(name, false)) return i;
    return -1;
}

// Custom metrics and collections are objects of the repository that no
// folder holds: they are not registered object types, so the folder
// manager and the generic item look-up cannot place or find them.
bool outsideFolders(const KvbString& objectType) {
    return objectType.equals("CustomMetric", true) || objectType.equals("Collection", true);
}

// Why folderPath gave no folder id: no folder has that path (the folder
// manager's reason then is its look-up's "Unable to find folder..."), or the
// folders could not be read, for reason.
KvbString folderNotFound(const KvbString& folderPath, const KvbString& reason) {
    if (reason.isEmpty() || reason.str().find("Unable to find folder") != std::string::npos)
        return kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1782, folderPath);
    return kvbStringFormat("Unable to determine folder id from path \"%S\": %S", folderPath, reason);
}

}  // namespace

// ---------------------------------------------------------------- the collecting listener

const char* actionEventLevelPrefix(int level) {
    switch (level) {
        case ACTION_EVENT_ERROR:
            return "Error: ";
        case ACTION_EVENT_WARNING:
            return "Warn: ";
        case ACTION_EVENT_INFO:
            return "Info: ";
        case ACTION_EVENT_DEBUG:
            return "Debug: ";
        case ACTION_EVENT_TRACE:
            return "Trace: ";
        default:
            return "Unknown: ";
    }
}

bool RepositoryActionEventStringImpl::handleEvent(ActionEventLevel level, const KvbString& source,
                                                  const KvbString& message) {
    if (!text.isEmpty()) text.append('\n');
    text.append(kvbStringFormat("(%s) %s%s", orEmpty(source), actionEventLevelPrefix(level), orEmpty(message)));
    return true;
}

// ---------------------------------------------------------------- construction

RepositoryImportExportManagerImpl::RepositoryImportExportManagerImpl(Repository* repositoryIn)
    : share(ReposShare::of(repositoryIn)), repository(repositoryIn) {
    logger = kvlogGetLogger("KV.Repos.ReposAdmin.ImportExport");
    context = createRepositoryMetadataSerializationContext();
    // Held until every manager is in the table, so a failed allocation half
    // way leaks none of those made before it.
    auto reg = [this](const char* type, RepositoryObjectManagerImpl* objectManager) {
        std::unique_ptr<RepositoryObjectManagerImpl, void (*)(RepositoryObjectManagerImpl*)> held(
            objectManager, releaseObjectManager);
        objectManagers.emplace(type, held.get());
        held.release();
    };
    try {
        reg("Task", new TaskManagerImpl(this));
        reg("Rule", new RuleManagerImpl(this));
        reg("CustomMetric", new CustomMetricManagerImpl(this));
        reg("DataExploration", new DataExplorationManagerImpl(this));
        reg("ProfileJob", new ProfileJobManagerImpl(this));
        reg("Collection", new CollectionManagerImpl(this));
        reg("Source", new SourceManagerImpl(this));
        reg("Threshold", new ThresholdManagerImpl(this));
        reg("Dimension", new DimensionManagerImpl(this));
    } catch (...) {
        for (auto& entry : objectManagers) releaseObjectManager(entry.second);
        if (context != nullptr) context->release();
        throw;
    }
}

RepositoryImportExportManagerImpl::~RepositoryImportExportManagerImpl() {
    for (auto& entry : objectManagers) releaseObjectManager(entry.second);
    objectManagers.clear();
    if (context != nullptr) context->release();
}

void RepositoryImportExportManagerImpl::release() { delete this; }

void RepositoryImportExportManagerImpl::setSerializeFlag(bool flag) { serialize = flag; }

RepositoryObjectManagerImpl* RepositoryImportExportManagerImpl::findObjectManager(const KvbString& type) const {
    if (type.isEmpty()) return nullptr;
    const auto found = objectManagers.find(type.c_str());
    // c_str stops at a NUL byte: the whole text must be the key.
    if (found == objectManagers.end() || std::string_view(found->first) != type.view()) return nullptr;
    return found->second;
}

RepositoryObjectManagerImpl* RepositoryImportExportManagerImpl::replaceObjectManager(
    const char* type, RepositoryObjectManagerImpl* objectManager) {
    const auto found = objectManagers.find(type);
    if (found == objectManagers.end() || objectManager == nullptr) return nullptr;
    RepositoryObjectManagerImpl* previous = found->second;
    found->second = objectManager;
    return previous;
}

void RepositoryImportExportManagerImpl::failWith(int line, const KvbString& text, KvbString& errorText) {
    reposLog(logger, KVLOG_ERROR, kSource, line, "%s", text);
    errorText = text;
}

void RepositoryImportExportManagerImpl::failWithReason(int line, const KvbString& text, KvbString& errorText) {
    // A text that carries a failure recorded below (by the data access
    // object or the database) is that failure's: it has its record.
    reposRecordFailure(logger, kSource, line, text);
    errorText = text;
}

bool RepositoryImportExportManagerImpl::kindDone(int line, bool ok, const KvbString& otherwise, KvbString& errorText) {
    if (ok) return true;
    // A kind records what it finds below it (and the data access objects
    // under it record theirs); a failure it only answered, as an object it
    // did not find, still gets its one record here.
    if (errorText.isEmpty()) errorText = otherwise;
    reposRecordFailure(logger, kSource, line, errorText);
    return false;
}

KvbString RepositoryImportExportManagerImpl::unknownType(const KvbString& type, const char* operation) const {
    // The names in the order the interface lists them, so that the text
    // reads the same whatever order the table keeps.
    static constexpr const char* kTypes[] = {"Task",       "Rule",   "CustomMetric", "DataExploration", "ProfileJob",
                                             "Collection", "Source", "Threshold",    "Dimension"};
    std::string known;
    for (const char* name : kTypes) {
        if (findObjectManager(KvbString(name)) == nullptr) continue;
        if (!known.empty()) known += ", ";
        known += name;
    }
    return kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1781, orEmpty(type), operation, known);
}

// ---------------------------------------------------------------- shared steps

ReposDataAccess* RepositoryImportExportManagerImpl::repositoryBackend() const {
    if (repository == nullptr) return nullptr;
    // The repository owns the backend: it outlives the object asked for it.
    std::unique_ptr<CommonRepositoryDataAccess, CommonRelease> common(repository->createCommonDataAccess());
    return BaseRDAImpl::backendOf(common.get());
}

bool RepositoryImportExportManagerImpl::runAsOneUnit(KvbString& errorText, const std::function<bool()>& step,
                                                     RepositoryMetadataObject* root) {
    // The ids drawn ahead and the unit wait out of one budget.
    const KvbCallBudget budget;
    ReposDataAccess* backend = repositoryBackend();
    if (backend == nullptr) return step();  // nothing to hold together: the step fails on its own
    // Before the unit's level: the counter rows are then not held for the
    // length of the import, so importers of one repository run side by side.
    RepositoryObjectManagerImpl* kind = root != nullptr ? findObjectManager(root->getType()) : nullptr;
    IdsAheadScope ids(backend, kind != nullptr ? kind->idsNeeded(root) : IdCounts{});
    if (!ids.ok()) {
        failWithReason(__LINE__, kvbStringFormat("The import could not draw its ids: %s", orEmpty(ids.reason())),
                 errorText);
        return false;
    }
    ReposTransaction unit(backend);
    if (!unit.begin()) {
        failWithReason(__LINE__, kvbStringFormat("The import could not begin its transaction: %s", orEmpty(unit.reason())),
                 errorText);
        return false;
    }
    if (!step()) return false;  // the unit rolls back
    if (unit.commit()) return true;
    KvbString text = kvbStringFormat("The import could not be committed: %s", orEmpty(unit.reason()));
    reposRecordFailure(logger, kSource, __LINE__, text);
    if (!errorText.isEmpty()) errorText.append('\n');
    errorText.append(text);
    return false;
}

bool RepositoryImportExportManagerImpl::folderAccepts(int folderId, const KvbString& type, KvbString& errorText) {
    if (repository == nullptr) return true;  // the import fails on its own
    std::unique_ptr<MetadataRepositoryDataAccess, MetadataRelease> metadata(repository->createMetadataDataAccess());
    auto* check = dynamic_cast<MetadataRDAImpl*>(metadata.get());
    if (check == nullptr) return true;
    KvbString error;
    if (check->folderAccepts(folderId, kvbStringFormat("The %S object cannot be imported into", type), error))
        return true;
    // The metadata object logged it.
    errorText = error;
    context->logMessage(ACTION_EVENT_ERROR, error);
    return false;
}

bool RepositoryImportExportManagerImpl::serializeObject(RepositoryMetadataObject* root, KvbString& document,
                                                        KvbString& errorText) {
    reposLog(logger, KVLOG_INFO, kSource, __LINE__, "Serialization started...");
    const bool ok = context != nullptr && context->serialize(root, document, errorText, serialize);
    if (context == nullptr) errorText = KvbString(kNoContext);
    reposLog(logger, KVLOG_INFO, kSource, __LINE__, "Serialization complete...");
    return ok;
}

bool RepositoryImportExportManagerImpl::resolveObjectPath(const KvbString& objectPath, const KvbString& objectType,
                                                          int* folderId, int* objectId, KvbString* itemName,
                                                          KvbString* uuid, KvbString* errorText) {
    *folderId = -1;
    *objectId = -1;
    *itemName = KvbString("");
    *uuid = KvbString("");
    if (repository == nullptr) return true;
    FolderManagerPtr folders(repository->createFolderManager());
    if (folders == nullptr) return true;
    return folders->resolveObjectPath(objectPath, objectType, folderId, objectId, itemName, uuid, errorText);
}

void RepositoryImportExportManagerImpl::setCurrentObjectPath(int objectId, const KvbString& objectType,
                                                             const KvbString& objectUUID) {
    KvbString path("");
    const auto standIn = [&] {
        return kvbStringFormat("[UNKNOWN %s Id=%d UUID=%s]", orEmpty(objectType), objectId, orEmpty(objectUUID));
    };
    if (outsideFolders(objectType) || ObjectTypeRegistry::findType(objectType) == nullptr) {
        // No path to look for, and none missing: the stand-in names the
        // object without a failure record on every export and import. A
        // type no folder knows is the operation's failure, told once by it.
        path = standIn();
    } else if (repository != nullptr) {
        std::unique_ptr<MetadataRepositoryDataAccess, MetadataRelease> metadata(
            repository->createMetadataDataAccess());
        auto* base = dynamic_cast<BaseRDAImpl*>(metadata.get());
        KvbString uuid, error;
        if (base != nullptr && !base->getObjectPath(objectId, objectType, path, uuid, error)) {
            // The path only names the object in the operation's messages: a
            // missing object is the operation's to report (an update of a
            // missing target fails; an export of one writes what it finds).
            const KvbString text =
                kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1591, orEmpty(objectType), objectId);
            // The text holds the caller's type: it is an argument, never the
            // format, so a "%" in a type prints as itself.
            reposLog(logger, KVLOG_INFO, kSource, __LINE__, "%s", text);
            path = standIn();
        }
    }
    if (context != nullptr) context->setObjectPath(orEmpty(path), orEmpty(objectType));
}

// ---------------------------------------------------------------- export

bool RepositoryImportExportManagerImpl::exportObject(int objectId, const KvbString& objectType,
                                                     const KvbString& objectUUID, KvbString& document,
                                                     KvbString& errorText, RepositoryActionEvent* listener) {
    const ReposPublicCall publicCall;
    try {
        return exportObjectUnguarded(objectId, objectType, objectUUID, document, errorText, listener);
    } catch (...) {
        if (context != nullptr) context->setListener(nullptr);
        failWith(__LINE__, KvbString("The object could not be exported due to an unknown error."), errorText);
        return false;
    }
}

bool RepositoryImportExportManagerImpl::exportObjectUnguarded(int objectId, const KvbString& objectType,
                                                              const KvbString& objectUUID, KvbString& document,
                                                              KvbString& errorText, RepositoryActionEvent* listener) {
    if (context == nullptr) {
        failWith(__LINE__, KvbString(kNoContext), errorText);
        return false;
    }
    context->reset();
    ListenerScope scope(context, listener);
    setCurrentObjectPath(objectId, objectType, objectUUID);
    context->logMessage(ACTION_EVENT_INFO, "Starting serialization of Database object.");
    if (objectType.isEmpty()) {
        const KvbString text("Type not specified to export object.  You must specify a type for export.");
        failWith(__LINE__, text, errorText);
        context->logMessage(ACTION_EVENT_ERROR, text);
        return false;
    }
    RepositoryObjectManagerImpl* objectManager = findObjectManager(objectType);
    if (objectManager == nullptr) {
        failWith(__LINE__, unknownType(objectType, "export"), errorText);
        return false;
    }
    return kindDone(__LINE__, objectManager->exportObject(objectId, orEmpty(objectUUID), document, errorText),
                    kvbStringFormat("The %S object with id=%d could not be exported.", objectType, objectId),
                    errorText);
}

bool RepositoryImportExportManagerImpl::exportObjectByPath(const KvbString& objectPath, const KvbString& objectType,
                                                           KvbString& document, KvbString& errorText) {
    const ReposPublicCall publicCall;
    try {
        reposLog(logger, KVLOG_INFO, kSource, __LINE__, "Export object by path started...");
        bool result = false;
        if (objectType.isEmpty()) {
            failWith(__LINE__,
                     KvbString("Type not specified to export object.  You must specify a type for export."),
                     errorText);
        } else if (findObjectManager(objectType) == nullptr) {
            failWith(__LINE__, unknownType(objectType, "export"), errorText);
        } else {
            int folderId = -1, objectId = -1;
            KvbString itemName, uuid;
            if (resolveObjectPath(objectPath, objectType, &folderId, &objectId, &itemName, &uuid, &errorText)) {
                if (objectId == -1)
                    failWith(__LINE__,
                             kvbStringFormat("Unable to find folder/object by path: \"%s\"", orEmpty(objectPath)),
                             errorText);
                else
                    result = exportObject(objectId, objectType, uuid, document, errorText, nullptr);
            }
        }
        reposLog(logger, KVLOG_INFO, kSource, __LINE__, "Export object by path completed...");
        return result;
    } catch (...) {
        failWith(__LINE__, KvbString("The object could not be exported due to an unknown error."), errorText);
        return false;
    }
}

// ---------------------------------------------------------------- import

bool RepositoryImportExportManagerImpl::importObject(const KvbString& document, int folderId,
                                                     KvbString& errorText) {
    const ReposPublicCall publicCall;
    if (context == nullptr) {
        failWith(__LINE__, KvbString(kNoContext), errorText);
        return false;
    }
    if (document.isEmpty()) {
        failWith(__LINE__, KvbString(kNoDocument), errorText);
        return false;
    }
    bool result = false;
    try {
        context->reset();
        RepositoryActionEventStringImpl collected;
        ListenerScope scope(context, &collected);
        auto appendLog = [&]() {
            errorText.append("\nImport Log:\n");
            errorText.append(collected.getText());
            context->reset();
        };
        RepositoryMetadataObject* root = context->parse(document, errorText);
        if (root == nullptr) {
            reposLog(logger, KVLOG_ERROR, kSource, __LINE__, "%S", errorText);
            appendLog();
            return false;
        }
        try {
            const KvbString type = root->getType();
            RepositoryObjectManagerImpl* objectManager = findObjectManager(type);
            if (objectManager != nullptr) {
                result = runAsOneUnit(
                    errorText,
                    [&] {
                        return folderAccepts(folderId, type, errorText) &&
                               kindDone(__LINE__, objectManager->importObject(root, folderId, KvbString(""), errorText),
                                        kvbStringFormat("The %S object could not be imported.", type), errorText);
                    },
                    root);
            } else {
                failWith(__LINE__, unknownType(type, "import"), errorText);
                result = false;
            }
        } catch (...) {
            errorText.append("The object could not be imported due to an unknown error.");
            reposLog(logger, KVLOG_ERROR, kSource, __LINE__, "Error importing object.");
            appendLog();
            result = false;
        }
    } catch (...) {
        context->setListener(nullptr);
        failWith(__LINE__, KvbString("The object could not be imported due to an unknown error."), errorText);
        return false;
    }
    return result;
}

bool RepositoryImportExportManagerImpl::importObjectToPath(const KvbString& objectPath, const KvbString& document,
                                                           KvbString& errorText) {
    const ReposPublicCall publicCall;
    try {
        return importObjectToPathUnguarded(objectPath, document, errorText);
    } catch (...) {
        failWith(__LINE__, KvbString("The object could not be imported due to an unknown error."), errorText);
        return false;
    }
}

bool RepositoryImportExportManagerImpl::importObjectToPathUnguarded(const KvbString& objectPath,
                                                                    const KvbString& document,
                                                                    KvbString& errorText) {
    if (context == nullptr) {
        failWith(__LINE__, KvbString(kNoContext), errorText);
        return false;
    }
    context->reset();
    RepositoryMetadataObject* root = context->parse(document, errorText);
    if (root == nullptr) {
        reposLog(logger, KVLOG_ERROR, kSource, __LINE__, "%S", errorText);
        return false;
    }
    if (repository == nullptr) {
        failWith(__LINE__, KvbString(kNoRepository), errorText);
        return false;
    }
    FolderManagerPtr folders(repository->createFolderManager());
    if (folders == nullptr) {
        failWithReason(__LINE__, orEmpty(repository->getErrorMessage()), errorText);
        return false;
    }
    KvbString folderPath, itemName;
    if (!folders->splitPath(objectPath, &folderPath, &itemName)) {
        failWith(__LINE__,
                 kvbStringFormat("Unable to determine folder path and item name from given export path: %s",
                                 orEmpty(objectPath)),
                 errorText);
        return false;
    }
    // The folder and the path are read inside the import's level: no other
    // writer can take the path between the check and the insert, and a busy
    // repository is waited for once.
    return runAsOneUnit(errorText, [&] {
        int folderId = -1;
        // The import's text is the record of a path that names no folder:
        // the metadata object's look-up keeps that answer at level 2.
        std::unique_ptr<MetadataRepositoryDataAccess, MetadataRelease> metadata(
            repository->createMetadataDataAccess());
        KvbString lookupError;
        if (metadata == nullptr ||
            !MetadataRDAImpl::lookUpFolderIdFromPath(metadata.get(), folderPath, &folderId, lookupError)) {
            KvbString reason = lookupError;
            if (metadata != nullptr && reason.isEmpty()) metadata->getErrorMessage(reason);
            failWithReason(__LINE__, folderNotFound(folderPath, orEmpty(reason)), errorText);
            return false;
        }
        return importAtFreePath(folders.get(), root, objectPath, folderId, itemName, errorText);
    }, root);
}

bool RepositoryImportExportManagerImpl::importAtFreePath(RepositoryFolderManager* folders,
                                                         RepositoryMetadataObject* root, const KvbString& objectPath,
                                                         int folderId, const KvbString& itemName,
                                                         KvbString& errorText) {
    const KvbString type = root->getType();
    // Two imports to one path would both find it free.
    ReposDataAccess* backend = repositoryBackend();
    if (!BaseRDAImpl::lockNamesOn(backend, "FOLDER", {kvbStringFormat("%d\n%S\n%S", folderId, type, itemName)})) {
        // The backend recorded why (a busy claim says so, for the caller to
        // retry on); the text ends with that and is no second record.
        failWithReason(__LINE__,
                       reposJoinReason(kvbStringFormat("Unable to claim the path %s:", orEmpty(objectPath)),
                                       reposBackendReason(backend)),
                       errorText);
        return false;
    }
    bool taken = false;
    CursorPtr listing{folders->getItemsInFolder(folderId)};
    // A listing that cannot be read is no free path: the import would put a
    // second object under it.
    if (listing == nullptr || walkRows(listing.get(), [&] {
                                  // The type column is trimmed as the folder manager's own path
                                  // look-ups trim it: a padded type column would hide a taken path.
                                  if (listing->getString(OBJINFO_TYPE).trim().compare(type, true) == 0 &&
                                      listing->getString(OBJINFO_NAME).compare(itemName, true) == 0)
                                      taken = true;
                              }) == RowWalk::Failed) {
        const KvbString reason =
            listing == nullptr ? orEmpty(folders->getErrorMessage())
                               : rowsFailure(listing.get(), orEmpty(folders->getErrorMessage()));
        failWithReason(__LINE__,
                 kvbStringFormat("Unable to read folder id=%d to check the path %s%s%s", folderId,
                                 orEmpty(objectPath), reason.isEmpty() ? "" : ": ", reason),
                 errorText);
        return false;
    }
    listing.reset();
    if (taken) {
        failWith(__LINE__, kvbStringFormat("An object already exists at the path: %s", orEmpty(objectPath)),
                 errorText);
        return false;
    }
    RepositoryObjectManagerImpl* objectManager = findObjectManager(type);
    if (objectManager == nullptr) {
        failWith(__LINE__, unknownType(type, "import"), errorText);
        return false;
    }
    return kindDone(__LINE__, objectManager->importObject(root, folderId, orEmpty(itemName), errorText),
                    kvbStringFormat("The %S object could not be imported to %S.", type, orEmpty(objectPath)),
                    errorText);
}

// ---------------------------------------------------------------- delete

bool RepositoryImportExportManagerImpl::deleteObjectByPath(const KvbString& objectPath, const KvbString& objectType,
                                                           KvbString& errorText) {
    const ReposPublicCall publicCall;
    try {
        return deleteObjectByPathUnguarded(objectPath, objectType, errorText);
    } catch (...) {
        failWith(__LINE__, KvbString("The object could not be deleted due to an unknown error."), errorText);
        return false;
    }
}

bool RepositoryImportExportManagerImpl::deleteObjectByPathUnguarded(const KvbString& objectPath,
                                                                    const KvbString& objectType,
                                                                    KvbString& errorText) {
    RepositoryObjectManagerImpl* objectManager = findObjectManager(objectType);
    if (objectManager == nullptr) {
        failWith(__LINE__, unknownType(objectType, "delete"), errorText);
        return false;
    }
    int folderId = -1, objectId = -1;
    KvbString itemName, uuid;
    if (!resolveObjectPath(objectPath, objectType, &folderId, &objectId, &itemName, &uuid, &errorText)) return false;
    if (objectId == -1) {
        failWith(__LINE__, kvbStringFormat("Unable to find folder/object by path: \"%s\"", orEmpty(objectPath)),
                 errorText);
        return false;
    }
    return kindDone(__LINE__, objectManager->deleteObject(objectId, orEmpty(uuid), errorText),
                    kvbStringFormat("The %S object at %S could not be deleted.", orEmpty(objectType),
                                    orEmpty(objectPath)),
                    errorText);
}

// ---------------------------------------------------------------- update on import

bool RepositoryImportExportManagerImpl::updateObjectOnImport(int targetId, const KvbString& objectType,
                                                             const KvbString& targetUUID, const KvbString& document,
                                                             int folderId, KvbString& errorText,
                                                             RepositoryActionEvent* listener) {
    const ReposPublicCall publicCall;
    if (context == nullptr) {
        failWith(__LINE__, KvbString(kNoContext), errorText);
        return false;
    }
    if (document.isEmpty()) {
        failWith(__LINE__, KvbString(kNoDocument), errorText);
        return false;
    }
    try {
        context->reset();
        ListenerScope scope(context, listener);
        // The document is read before the level, so that the ids its rows
        // need are drawn ahead, as a new object's import draws them. The
        // target and its path are read inside the level, so what is updated
        // is the object as it stands when the writes begin, and a busy
        // repository is waited for once.
        RepositoryMetadataObject* root = context->parse(document, errorText);
        if (root == nullptr) {
            reposLog(logger, KVLOG_ERROR, kSource, __LINE__, "%S", errorText);
            context->reset();
            return false;
        }
        return runAsOneUnit(
            errorText,
            [&] {
                setCurrentObjectPath(targetId, objectType, targetUUID);
                context->logMessage(ACTION_EVENT_INFO, "Starting de-serialization of Database object.");
                return folderAccepts(folderId, objectType, errorText) &&
                       updateObjectUnguarded(targetId, objectType, targetUUID, root, folderId, errorText);
            },
            root);
    } catch (...) {
        const KvbString text("The object could not be updated on import due to an unknown error.");
        errorText.append(text);
        context->setListener(listener);
        context->logMessage(ACTION_EVENT_ERROR, text);
        context->reset();
        return false;
    }
}

bool RepositoryImportExportManagerImpl::updateObjectUnguarded(int targetId, const KvbString& objectType,
                                                              const KvbString& targetUUID, RepositoryMetadataObject* root,
                                                              int folderId, KvbString& errorText) {
    // Its texts that end with a reason from below carry that failure's
    // record; the others are the update's own.
    auto refuse = [&](const KvbString& text, bool own = false) {
        if (own)
            failWith(__LINE__, text, errorText);
        else
            failWithReason(__LINE__, text, errorText);
        context->logMessage(ACTION_EVENT_ERROR, text);
        return false;
    };
    const KvbString documentType = root->getType();
    if (documentType.compare(orEmpty(objectType), true) != 0)
        return refuse(kvbStringFormat("The object type \"%s\" appears to differ from imported object type \"%s\".",
                                      orEmpty(objectType), documentType),
                      true);

    // The stored UUID and name of the target. Custom metrics and collections
    // are not registered object types, so the generic item look-up cannot
    // find them; they are read through the common data access object.
    bool found = false;
    KvbString storedUUID(""), storedName("");
    if (repository != nullptr) {
        if (outsideFolders(objectType)) {
            std::unique_ptr<CommonRepositoryDataAccess, CommonRelease> common(repository->createCommonDataAccess());
            if (common != nullptr) {
                const bool metric = objectType.equals("CustomMetric", true);
                CursorPtr rows(metric ? common->findCustomMetric(targetId, KvbString(""), KvbString(""))
                                      : common->getGlobalCategory(targetId));
                if (rows == nullptr)
                    return refuse(kvbStringFormat("Unable to read the %s object with id=%d: %s",
                                                  orEmpty(objectType), targetId, accessText(common.get())));
                {
                    const int nameColumn = columnOf(rows.get(), metric ? "CM_DESC" : "GCNAME");
                    const int uuidColumn = metric ? columnOf(rows.get(), "CM_UUID") : -1;
                    if (walkRows(rows.get(), [&] {
                            found = true;
                            storedName = nameColumn >= 0 ? orEmpty(rows->getString(nameColumn)) : KvbString("");
                            storedUUID = uuidColumn >= 0 ? orEmpty(rows->getString(uuidColumn)) : KvbString("");
                        }) == RowWalk::Failed)
                        return refuse(kvbStringFormat("Unable to read the %s object with id=%d: %s",
                                                      orEmpty(objectType), targetId, accessText(common.get())));
                }
            }
        } else {
            std::unique_ptr<MetadataRepositoryDataAccess, MetadataRelease> metadata(
                repository->createMetadataDataAccess());
            if (metadata != nullptr) {
                KvbString lookupError;
                CursorPtr rows(metadata->getItem(targetId, objectType, lookupError));
                if (rows == nullptr)
                    return refuse(kvbStringFormat("Unable to read the %s object with id=%d: %s",
                                                  orEmpty(objectType), targetId,
                                                  lookupError.isEmpty() ? accessText(metadata.get()) : lookupError));
                {
                    if (walkRows(rows.get(), [&] {
                            found = true;
                            storedUUID = orEmpty(rows->getString(OBJINFO_UUID));
                            storedName = orEmpty(rows->getString(OBJINFO_NAME));
                        }) == RowWalk::Failed)
                        return refuse(kvbStringFormat("Unable to read the %s object with id=%d: %s",
                                                      orEmpty(objectType), targetId, accessText(metadata.get())));
                }
            }
        }
    }
    if (!found)
        return refuse(kvbStringFormat("The %s object with id=%d and uuid=%s does not exist and cannot be updated.",
                                      orEmpty(objectType), targetId, orEmpty(targetUUID)),
                      true);

    context->setIntProperty(root, ImportTargetProperties::TargetId, targetId);
    context->setStringProperty(root, ImportTargetProperties::TargetUUID, orEmpty(targetUUID));

    RepositoryObjectManagerImpl* objectManager = findObjectManager(objectType);
    if (objectManager == nullptr) return refuse(unknownType(objectType, "update on import"), true);
    return kindDone(__LINE__,
                    objectManager->updateObjectOnImport(root, targetId, storedUUID, folderId, storedName, errorText),
                    kvbStringFormat("The %S object with id=%d could not be updated on import.", orEmpty(objectType),
                                    targetId),
                    errorText);
}
