// The object managers of tasks and data explorations.
#include <memory>

#include "domain/base_rdaimpl_frame.h"
#include "kvlog/kvlog.h"
#include "kvres/kvres_serialization.h"
#include "reposadmin/explorer_repository_data_access.h"
#include "reposadmin/monitor_repository_data_access.h"
#include "reposadmin/repos_data_access_cursor.h"
#include "reposadmin/repository.h"
#include "services/impexp/repimpexpmgr.h"
#include "services/impexp/repmetacommon.h"
#include "services/impexp/repmetadataexplimpl.h"
#include "services/impexp/repmetataskimpl.h"
#include "services/impexp/repobjmgr.h"

namespace {

constexpr const char* kSource = "repobjmgr";

using MonitorPtr = AccessPtr<MonitorRepositoryDataAccess>;
using ExplorerPtr = AccessPtr<ExplorerRepositoryDataAccess>;

// A date of the document as a day number; empty, missing or unreadable: now.
double dateOrNow(RepositoryMetadataObject* object, const char* name) {
    const KvbString text = attributeText(object, name);
    bool ok = false;
    // An empty text never reaches asDouble, so ok stays false and it shares the fallback of an
    // unreadable one: "45000.5" gives 45000.5, while "" gives the current date.
    const double value = text.isEmpty() ? 0.0 : text.trim().asDouble(&ok);
    return ok ? value : KvbDate::currentDate().asDouble();
}

}  // namespace

// ---------------------------------------------------------------- task

bool TaskManagerImpl::deleteObject(int objectId, const KvbString& objectUUID, KvbString& errorText) {
    // The two member pointers name the data access object to create and the delete call to make on
    // it; the flow itself is in deleteThrough. The failure text is formatted beforehand, whether
    // or not it is needed.
    return deleteThrough("Task", true, objectId, objectUUID, errorText, &Repository::createMonitorDataAccess,
                         &MonitorRepositoryDataAccess::deleteTask, kvbStringFormat("Unable to delete task id=%d.", objectId));
}

bool TaskManagerImpl::exportObject(int objectId, const KvbString& objectUUID, KvbString& document,
                                   KvbString& errorText) {
    return exportWithRecord("Task", objectUUID, document, errorText, "Unable to create export metadata object for task.",
                            "Unable to create task export object.", [&]() -> MetadataExporter* {
                                // The lambda refers to this call's own parameters, so it may run
                                // only while exportObject does and must not be kept for later. Its
                                // stated return type makes it yield the base pointer.
                                return new TaskExporter(manager, repository(), objectId, objectUUID);
                            });
}

// Looks for the task first and creates one only when none is found. True therefore does not by
// itself mean that a task was created.
bool TaskManagerImpl::importObject(RepositoryMetadataObject* root, int folderId, const KvbString& newName,
                                   KvbString& errorText) {
    Repository* repos = repository();
    // A missing repository and a data access object that could not be created both end as a null
    // monitor, so one test below covers them.
    MonitorPtr monitor(repos != nullptr ? repos->createMonitorDataAccess() : nullptr);
    if (monitor == nullptr || root == nullptr) return cannotStart(monitor != nullptr, root != nullptr, errorText);
    const KvbString documentUUID = textOr(root->getUUID());
    KvbString name = attributeText(root, "JB_DESC");
    // The document's UUID is the stored task's code.
    const bool searched = searches(name, documentUUID);
    // Without a search no query runs and the cursor is null. The flag goes along so that this null
    // can be told from that of a query that failed.
    const int existing =
        firstRowId(searched, searched ? monitor->findTask(-1, name, documentUUID) : nullptr, "JB_ID");
    // A failed read has to leave here: the next test takes any value but -1 for a found id and
    // would record kRowsNotRead as the target.
    if (existing == kRowsNotRead)
        return rowsNotRead(context(), manager->getLogger(), __LINE__, "Unable to look for the task to import",
                           accessText(monitor.get()), errorText);
    // A stored task is left as it is: newName is not applied and no children are imported. Only
    // its id is noted on the document's root.
    if (existing != -1) {
        context()->setIntProperty(root, ImportTargetProperties::TargetId, existing);
        return true;
    }
    // The new name takes effect only after the search, which must use the document's own name.
    // With "Load" in the document and "Load 2" as newName, the search is for "Load" and the task
    // created is "Load 2".
    if (!newName.isEmpty()) {
        reposLog(manager->getLogger(), KVLOG_TRACE, kSource, __LINE__,
                 "Changing task Name from original \"%s\" to new \"%s\" on import.", name, newName);
        name = newName;
    }
    int id = -1;
    if (!monitor->createTask(name, documentUUID, attributeText(root, "JB_CRUSR"), folderId,
                             attributeText(root, "JB_COMM"), attributeText(root, "JB_DISP"), &id)) {
        // The reason is read from the monitor object, so this has to happen while that object is
        // still held.
        errorText = reasonOr(accessText(monitor.get()),
                             kvbStringFormat("Unable to create task object \"%s\" during import.", name));
        return false;
    }
    // The importer works from the repository, not from this object, so it is given up before the
    // children are imported. Nothing below may use monitor.
    monitor.reset();
    recordImported(root, "Task", id, documentUUID, "Created task import object");
    MetadataRecordPtr<TaskImporter> importer(new TaskImporter(manager, repos, root));
    // The task exists and has been recorded by now, so a false from here tells of its children,
    // not of the task itself.
    return importer->importChildren(folderId, errorText);
}

// Overwrites the stored task with the document's values, then imports the children. The identity
// is settled before the write, and the children follow only a successful update.
bool TaskManagerImpl::updateObjectOnImport(RepositoryMetadataObject* root, int targetId, const KvbString& targetUUID,
                                           int folderId, const KvbString& targetName, KvbString& errorText) {
    // Ids below 1, such as 0 or the -1 of a search without result, are refused before a data
    // access object is created.
    if (targetId < 1) return noTarget("Task", targetId, errorText);
    Repository* repos = repository();
    MonitorPtr monitor(repos != nullptr ? repos->createMonitorDataAccess() : nullptr);
    if (monitor == nullptr || root == nullptr) return cannotStart(monitor != nullptr, root != nullptr, errorText);
    const UpdateIdentity decided = decideUpdateIdentity(
        "Task", targetId, attributeText(root, "JB_DESC"), textOr(root->getUUID()), targetName, targetUUID,
        [&](const KvbString& uuid) {
            // An empty UUID can have no holder, so -1 is returned without a query.
            if (uuid.isEmpty()) return -1;
            // The name is left empty so that the search goes by the UUID and not by what the task
            // is called.
            return lastRowId(true, monitor->findTask(-1, KvbString(""), uuid), "JB_ID");
        });
    // When the holder of the UUID could not be read, the update must not go ahead on a guess about
    // whose it is.
    if (decided.holderUnread) return identityNotRead("Task", accessText(monitor.get()), errorText);
    const KvbString user = getCurrentUserName();
    const KvbString createdUser = attributeText(root, "JB_CRUSR");
    // The creator and creation date come from the document, each with its own fallback; the second
    // user and date are those of this import. A document naming u1, imported by u2, passes u1 and
    // then u2; one naming nobody passes u2 twice.
    if (!monitor->updateTask(targetId, decided.name, decided.uuid, createdUser.isEmpty() ? user : createdUser,
                             dateOrNow(root, "JB_CRDAT"), user, KvbDate::currentDate().asDouble(), folderId,
                             attributeText(root, "JB_COMM"), attributeText(root, "JB_DISP"))) {
        // The text is completed first because the same errorText is then logged as the error
        // event.
        errorText = reasonOr(accessText(monitor.get()), kvbStringFormat("Unable to update task id=%d.", targetId));
        context()->logMessage(ACTION_EVENT_ERROR, errorText);
        return false;
    }
    monitor.reset();
    MetadataRecordPtr<TaskImporter> importer(new TaskImporter(manager, repos, root));
    return importer->importChildren(folderId, errorText);
}

// ---------------------------------------------------------------- data exploration

bool DataExplorationManagerImpl::deleteObject(int objectId, const KvbString& objectUUID, KvbString& errorText) {
    // The manager announces no change of its own: the project's data access
    // object does.
    return deleteThrough("DataExploration", false, objectId, objectUUID, errorText,
                         &Repository::createExplorerDataAccess, &ExplorerRepositoryDataAccess::deleteProject,
                         kvbStringFormat("Unable to delete data exploration id=%d.", objectId));
}

bool DataExplorationManagerImpl::exportObject(int objectId, const KvbString& objectUUID, KvbString& document,
                                              KvbString& errorText) {
    return exportWithRecord("DataExploration", objectUUID, document, errorText,
                            "Unable to create export metadata object for data exploration.",
                            "Unable to create data exploration export object.", [&]() -> MetadataExporter* {
                                // As with tasks, the lambda borrows the parameters and is valid
                                // only during this call.
                                return new DataExplorationExporter(manager, repository(), objectId, objectUUID);
                            });
}

// Refuses without touching the repository or its arguments, so a document can only be applied to
// an exploration that already exists, through updateObjectOnImport.
bool DataExplorationManagerImpl::importObject(RepositoryMetadataObject*, int, const KvbString&,
                                              KvbString& errorText) {
    // A document holds too little of a project to make one.
    errorText = KvbString("NOT IMPLEMENTED.");
    return false;
}

// Writes just the name and comment of the project; folderId is used only for the children.
bool DataExplorationManagerImpl::updateObjectOnImport(RepositoryMetadataObject* root, int targetId,
                                                      const KvbString& targetUUID, int folderId,
                                                      const KvbString& targetName, KvbString& errorText) {
    if (targetId < 1) return noTarget("DataExploration", targetId, errorText);
    Repository* repos = repository();
    ExplorerPtr explorer(repos != nullptr ? repos->createExplorerDataAccess() : nullptr);
    if (explorer == nullptr || root == nullptr) return cannotStart(explorer != nullptr, root != nullptr, errorText);
    // Projects are not looked up by UUID: a differing stored UUID is kept.
    const UpdateIdentity decided = decideUpdateIdentity("DataExploration", targetId, attributeText(root, "PRJ_NM"),
                                                        textOr(root->getUUID()), targetName, targetUUID, nullptr);
    // The decided UUID is not passed on, and with no holder look-up given above there is no unread
    // holder to test for.
    if (!explorer->updateProject(targetId, decided.name, attributeText(root, "PRJ_COMM"))) {
        errorText = reasonOr(accessText(explorer.get()),
                             kvbStringFormat("Unable to update data exploration id=%d.", targetId));
        context()->logMessage(ACTION_EVENT_ERROR, errorText);
        return false;
    }
    // The importer borrows the explorer object, so unlike the task's monitor it is not reset
    // first. Being declared earlier, it is destroyed after the importer.
    MetadataRecordPtr<DataExplorationImporter> importer(
        new DataExplorationImporter(manager, repos, explorer.get(), root));
    return importer->importChildren(folderId, errorText);
}
