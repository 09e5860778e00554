// The task records of the import/export document.
#include "services/impexp/repmetataskimpl.h"

#include <string>
#include <string_view>
#include <unordered_map>

#include "kvbase/kvb_util.h"
#include "kvlog/kvlog.h"
#include "kvres/kvres_serialization.h"
#include "domain/base_rdaimpl_frame.h"
#include "domain/common_rdaimpl.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/monitor_repository_data_access.h"
#include "reposadmin/repos_data_access_cursor.h"
#include "reposadmin/repository.h"
#include "services/impexp/repimpexpmgr.h"
#include "services/impexp/repmetaruleimpl.h"
#include "services/impexp/repobjmgr.h"

namespace {

constexpr const char* kTaskSource = "repmetataskimpl";
// The ids a task import draws at a time for the rules it makes; at most one
// block less one id goes unused per import.
constexpr int kRuleIdBlock = 64;

struct ObjectManagerRelease {
    void operator()(RepositoryObjectManagerImpl* objectManager) const { releaseObjectManager(objectManager); }
};

// Member ids the repository stores as its defaults: a member without a
// dimension or threshold, or with the default one, points at 1.
int storedMonitorId(int id) { return id < 2 ? 1 : id; }

}  // namespace

// ---------------------------------------------------------------- export

void TaskExporter::MonitorRelease::operator()(MonitorRepositoryDataAccess* access) const { access->release(); }

// The access object is made on the first call and kept in monitor, whose MonitorRelease deleter
// calls release() instead of deleting it. The result is null without a repository or when none
// could be made; exportTo, exportMembers and exportRuleEvents then skip their queries and count
// that as success, so a new caller has to test the pointer too.
MonitorRepositoryDataAccess* TaskExporter::monitorAccess() {
    if (monitor == nullptr && repository != nullptr) monitor.reset(repository->createMonitorDataAccess());
    return monitor.get();
}

// Writes the task's own row into root, then hangs its members and rule events below it, stopping
// at the first part that fails. The rules, dimensions and thresholds met on the way become keyed
// objects of the context, shared by the members and events that name them.
bool TaskExporter::exportTo(RepositoryMetadataObject* root, KvbString& errorText) {
    if (root == nullptr) return false;
    RepositoryMetadataSerializationContext* ctx = context();
    objectUUID = textOr(root->getUUID());
    if (MonitorRepositoryDataAccess* access = monitorAccess()) {
        MetadataCursorPtr rows(access->getTask(objectId));
        // A null cursor and a failed first fetch both count as a read error. An empty result is a
        // separate outcome, reported below as a task that was not found, so the two must not be
        // merged.
        const int status = rows == nullptr ? FETCH_ERROR : firstRow(rows.get());
        if (status == FETCH_ERROR)
            return rowsNotRead(ctx, logger(), __LINE__,
                               kvbStringFormat("Unable to read task object with id=%d", objectId),
                               rowsFailure(rows.get(), accessText(access)), errorText);
        if (status != FETCH_ROW) {
            ctx->logMessage(ACTION_EVENT_ERROR, kvbStringFormat("Unable to find task object with id=%d", objectId));
            errorText = KvbString("A task was not found to export.");
            return false;
        }
        writeRowInColumnOrder(rows.get(), root, "JB_ID", &objectId);
        // The code is the task's UUID: a task exported by id alone carries it
        // so that an import can find the task again.
        if (objectUUID.isEmpty()) {
            objectUUID = attributeText(root, "JB_CODE");
            if (!objectUUID.isEmpty()) root->setUUID(objectUUID);
        }
    }
    // Members go before events. A rule that is both a member and named by an event is exported in
    // full here, and exportRuleEvents then only attaches the finished object to the event.
    if (!exportMembers(root, objectId, errorText)) return false;
    return exportRuleEvents(root, objectId, errorText);
}

// Walks the rows of getTaskRules. Each row gives a JobRuleMember child of root, followed by the
// export of the rule, dimension and threshold it points at. The member keeps only their ids, which
// importMembers later uses as keys to find those objects in the document again.
bool TaskExporter::exportMembers(RepositoryMetadataObject* root, int taskId, KvbString& errorText) {
    MonitorRepositoryDataAccess* access = monitorAccess();
    if (access == nullptr) return true;
    RepositoryMetadataSerializationContext* ctx = context();
    MetadataCursorPtr rows(access->getTaskRules(taskId));
    // No cursor at all is taken here as a task without members and logged for information only. A
    // cursor that breaks off during the walk is an error instead, since part of the members may
    // already be in the document.
    if (rows == nullptr) {
        reposLog(logger(), KVLOG_INFO, kTaskSource, __LINE__,
                 "Unable to find rule/dimension/thresholds for task object with id=%d", taskId);
        return true;
    }
    // Two kinds of failure are kept apart: walkRows returns Failed when the rows cannot be read,
    // while result carries a failed export of something a member points at. Returning false from
    // the callback ends the walk, so both have to be checked afterwards.
    bool result = true;
    // A member that fails ends the export: a later one must not hide it.
    if (walkRows(rows.get(), [&] {
            RowValues row(rows.get());
            const KvbString ruleKey = textOr(row["RU_ID"]);
            // The member is keyed by its rule's id, not by an id of its own, so within the
            // document a rule id stands for one member object.
            if (RepositoryMetadataObject* member = ctx->getKeyedObject("JobRuleMember", "RU_ID", ruleKey)) {
                writeRowByName(row, member);
                root->addChild("JobRuleMembers", member);
            }
            // The rule goes first, and the two exports below run only while result holds, so
            // errorText keeps the reason of the first failure. An empty DIM_ID or THR_ID means
            // that the member has none, and nothing is looked up for it.
            result = exportMemberRule(ruleKey.asInt(), errorText);
            const KvbString dimension = textOr(row["DIM_ID"]);
            const KvbString threshold = textOr(row["THR_ID"]);
            if (!dimension.isEmpty() && result) result = exportMemberDimension(dimension.asInt(), errorText);
            if (!threshold.isEmpty() && result) result = exportMemberThreshold(threshold.asInt(), errorText);
            return result;
        }) == RowWalk::Failed)
        return rowsNotRead(ctx, logger(), __LINE__, kvbStringFormat("Reading the members of task id=%d", taskId),
                           rowsFailure(rows.get(), accessText(access)), errorText);
    return result;
}

// Finds a rule by id, writes its row into the keyed "Rule" object and, on the first meeting, lets
// the rule exporter add fields and metrics. A null return with result untouched means there is no
// such rule, which is no error; result becomes false when reading or exporting failed. The object
// can be returned along with a false result, so callers must look at result and not at the pointer
// alone.
RepositoryMetadataObject* TaskExporter::exportKeyedRule(int ruleId, const char* includeText, bool& result,
                                                        KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    // An id of no rule finds none.
    if (ruleId <= 0) return nullptr;
    MetadataCursorPtr rows(common != nullptr ? common->findRule(ruleId, KvbString(""), KvbString("")) : nullptr);
    const int status = rows == nullptr ? FETCH_ERROR : firstRow(rows.get());
    // Without a common access object the status is FETCH_ERROR too, but there is no failure to
    // report: that case falls through to the next check and returns null with result unchanged.
    if (status == FETCH_ERROR && common != nullptr) {
        result = rowsNotRead(ctx, logger(), __LINE__, kvbStringFormat("Unable to read rule id=%d", ruleId),
                             rowsFailure(rows.get(), accessText(common)), errorText);
        return nullptr;
    }
    // No row is no rule: a keyed object made for it would be written empty.
    if (status != FETCH_ROW) return nullptr;
    RowValues row(rows.get());
    // The cursor is let go before the rule's own export starts its queries. From here on the
    // values come from row, and rows must not be touched again.
    rows.reset();
    RepositoryMetadataObject* rule = ctx->getKeyedObject("Rule", "RU_ID", textOr(row["RU_ID"]));
    if (rule == nullptr) return nullptr;
    writeRowByName(row, rule);
    const KvbString description = textOr(row["RU_DESC"]);
    if (!description.isEmpty()) ctx->logMessage(ACTION_EVENT_INFO, kvbStringFormat(includeText, description));
    // A rule met again (another member, an event) is complete already; its
    // fields and metrics must not be appended a second time.
    if (!ctx->isFirstWrite(rule)) return rule;
    // The exporter gets the id and UUID from the row just read, so it looks for the same rule that
    // the keyed object stands for.
    MetadataRecordPtr<MetadataExporter> exporter(
        createRuleExporter(manager, repository, row["RU_ID"].asInt(), textOr(row["RU_UUID"])));
    if (exporter == nullptr) {
        ctx->logMessage(ACTION_EVENT_ERROR, "Unable to create rule export.");
        result = false;
        return rule;
    }
    result = exporter->exportTo(rule, errorText);
    return rule;
}

// The returned object is not needed, because the member refers to its rule by RU_ID. Only result
// counts, and it stays true for an id without a rule, so such a member is still exported.
bool TaskExporter::exportMemberRule(int ruleId, KvbString& errorText) {
    bool result = true;
    exportKeyedRule(ruleId, "Including rule \"%S\" with task", result, errorText);
    return result;
}

bool TaskExporter::exportMemberDimension(int dimensionId, KvbString& errorText) {
    return exportMemberMonitorObject(dimensionId, true, errorText);
}

bool TaskExporter::exportMemberThreshold(int thresholdId, KvbString& errorText) {
    return exportMemberMonitorObject(thresholdId, false, errorText);
}

// Common path for dimensions and thresholds, with the flag choosing the query, the key column, the
// label column and the kind given to the exporter. An id of 0 or less, or one without a row, is
// left out and counts as success; only a read error or a failed export of the object ends the
// task's export.
bool TaskExporter::exportMemberMonitorObject(int id, bool dimension, KvbString& errorText) {
    MonitorRepositoryDataAccess* access = monitorAccess();
    if (access == nullptr) return true;
    RepositoryMetadataSerializationContext* ctx = context();
    const char* type = dimension ? "Dimension" : "Threshold";
    const char* idColumn = dimension ? "DIM_ID" : "THR_ID";
    if (id <= 0) return true;
    MetadataCursorPtr rows(dimension ? access->findDimension(id, KvbString(""), KvbString(""))
                                     : access->findThreshold(id, KvbString(""), KvbString("")));
    const int status = rows == nullptr ? FETCH_ERROR : firstRow(rows.get());
    if (status == FETCH_ERROR)
        return rowsNotRead(ctx, logger(), __LINE__, kvbStringFormat("Unable to read %s id=%d", type, id),
                           rowsFailure(rows.get(), accessText(access)), errorText);
    if (status != FETCH_ROW) return true;
    RowValues row(rows.get());
    // Released early for the same reason as in exportKeyedRule: the object's exporter runs queries
    // of its own further down.
    rows.reset();
    RepositoryMetadataObject* object = ctx->getKeyedObject(type, idColumn, textOr(row[idColumn]));
    if (object == nullptr) return true;
    // Members share their dimensions and thresholds: one export each.
    if (!ctx->isFirstWrite(object)) return true;
    writeRowByName(row, object);
    const KvbString uuid = textOr(row["UUID"]);
    // The UUID goes on the object itself as well as into its row fields, and the exporter below is
    // created with the same value.
    object->setUUID(uuid);
    const KvbString label = textOr(row[dimension ? "DIM_NAME" : "THR_DESC"]);
    if (!label.isEmpty())
        ctx->logMessage(ACTION_EVENT_INFO,
                        kvbStringFormat(dimension ? "Including dimension \"%S\" with task"
                                                  : "Including threshold \"%S\" with task",
                                        label));
    MetadataRecordPtr<MetadataExporter> exporter(createMonitorObjectExporter(manager, repository, id, uuid));
    // The exportTo that takes a kind belongs to MonitorObjectExporter, hence the cast. If the
    // factory gives nothing or another type, the object keeps the fields of its row and the task
    // export goes on.
    auto* monitorExporter = dynamic_cast<MonitorObjectExporter*>(exporter.get());
    if (monitorExporter == nullptr) return true;
    return monitorExporter->exportTo(object, dimension ? MonitorObjectKind::Dimension : MonitorObjectKind::Threshold,
                                     errorText);
}

// Works like exportMembers, but each event holds its rule as a "Rule" child instead of leaving
// only a key. importRuleEvents reads that child, so the rule has to be attached here for the event
// to be importable.
bool TaskExporter::exportRuleEvents(RepositoryMetadataObject* root, int taskId, KvbString& errorText) {
    MonitorRepositoryDataAccess* access = monitorAccess();
    if (access == nullptr) return true;
    RepositoryMetadataSerializationContext* ctx = context();
    MetadataCursorPtr rows(access->getRuleEvents(taskId));
    if (rows == nullptr) {
        const KvbString text = kvbStringFormat("Unable to find rules for task object with id=%d", taskId);
        reposLog(logger(), KVLOG_INFO, kTaskSource, __LINE__, "%s", text);
        ctx->logMessage(ACTION_EVENT_DEBUG, text);
        return true;
    }
    bool result = true;
    if (walkRows(rows.get(), [&] {
            RowValues row(rows.get());
            // Every event row gets a new UUID and so an object of its own. Unlike members, two
            // events of the same rule stay two children of root.
            RepositoryMetadataObject* event = ctx->createObject("RuleEvent", kvbGetUUID());
            if (event == nullptr) return true;
            writeRowByName(row, event);
            root->addChild("RuleEvents", event);
            // The id is read back from the attribute that writeRowByName has just set, so this
            // line must stay behind that call. With -1 the event names no rule and is exported
            // without a child.
            const int ruleId = intAttribute(event, "RU_ID", -1);
            if (ruleId == -1) return true;
            // Only a rule that exists is attached to its event.
            if (RepositoryMetadataObject* rule =
                    exportKeyedRule(ruleId, "Including rule \"%S\" for event with task", result, errorText))
                event->addChild("Rule", rule);
            return result;
        }) == RowWalk::Failed)
        return rowsNotRead(ctx, logger(), __LINE__, kvbStringFormat("Reading the rule events of task id=%d", taskId),
                           rowsFailure(rows.get(), accessText(access)), errorText);
    return result;
}

// ---------------------------------------------------------------- import

TaskImporter::TaskImporter(RepositoryImportExportManagerImpl* managerIn, Repository* repositoryIn,
                           RepositoryMetadataObject* importObjectIn)
    : MetadataImporter(managerIn, repositoryIn, importObjectIn) {
    // The importer owns this access object from construction on and gives it back in the
    // destructor. It is a plain pointer and may be null without a repository, which the methods
    // below test for.
    if (repository != nullptr) monitor = repository->createMonitorDataAccess();
}

// Gives the access object back through release(), matching the creation in the constructor.
TaskImporter::~TaskImporter() {
    if (monitor != nullptr) monitor->release();
    monitor = nullptr;
}

// Replaces the memberships of the stored task targetId: the old ones are cleared, then rules,
// members and events are written in that order. importRules enters plain memberships,
// importMembers fills in their dimension, threshold and weight or adds missing ones, and
// importRuleEvents comes last. The final flush is part of the result, because rows may still be
// waiting in a batch when the last step returns true.
bool TaskImporter::importChildren(int folderIdIn, KvbString& errorText) {
    if (importObject == nullptr) return false;
    folderId = folderIdIn;
    // Clearing has to come before isTaskMember reads the stored members for the first time;
    // otherwise the set would list memberships that are about to go, and their rules would be
    // skipped or updated instead of added.
    if (monitor == nullptr || !monitor->deleteTaskRules(targetId)) {
        errorText = kvbStringFormat("Error clearing existing task: %s", accessText(monitor));
        context()->logMessage(ACTION_EVENT_ERROR, errorText);
        return false;
    }
    // Rules the target lacks are made as the task's rules, members and
    // events are met; their ids come in blocks, so that a task of many new
    // rules writes the counter row once per block rather than once per rule.
    IdBlockScope ruleIds(idBlocksOf(common), "RULE", kRuleIdBlock,
                         IdBlockScope::Refill{});
    // Member and event rows go to the server in batches; the operation's
    // unit holds them, so a failed batch still leaves nothing of the task.
    BaseRDAImpl::RowBatchScope rows(dynamic_cast<BaseRDAImpl*>(monitor));
    if (importRules(errorText) && importMembers(errorText) && importRuleEvents(errorText) && rows.flush())
        return true;
    // A batch that failed, at the end or when a later statement of the
    // object sent it, is the cause: worded as the row's own insert failing.
    const char* table = rows.failedTable();
    // No failed table means that no batch was at fault, so errorText keeps what the failing step
    // left in it.
    if (table == nullptr) return false;
    errorText = kvbStringFormat(std::string_view(table) == "RULEVT"
                                    ? "Error adding rule-event to task: %s"
                                    : "Error adding rule to task: %s",
                                accessText(monitor));
    context()->logMessage(ACTION_EVENT_ERROR, errorText);
    return false;
}

// Answers from a set that the first call fills from the repository and rememberMember then
// extends, so the rows are read once per import. When they cannot be read, unread is set and the
// return value says nothing about membership, so callers must check unread before adding a row.
bool TaskImporter::isTaskMember(int ruleId, bool* unread, KvbString& errorText) {
    *unread = false;
    if (!membersRead) {
        MetadataCursorPtr rows(monitor->getTaskRules(targetId));
        const int column = rows == nullptr ? -1 : findColumn(rows.get(), "RU_ID");
        if (rows == nullptr || walkRows(rows.get(), [&] {
                                   if (column >= 0) members.insert(rows->getInt(column));
                               }) == RowWalk::Failed) {
            // A partly filled set is thrown away and membersRead stays false, so a later call
            // reads from the start rather than trusting half a list.
            members.clear();
            *unread = true;
            return rowsNotRead(context(), logger(), __LINE__,
                               kvbStringFormat("Reading the members of task id=%d", targetId),
                               rowsFailure(rows.get(), accessText(monitor)),
                               errorText);
        }
        membersRead = true;
    }
    return members.count(ruleId) != 0;
}

// To be called after each membership added, so that a rule named twice in the document is not
// added twice. Before the first read there is no list to extend.
void TaskImporter::rememberMember(int ruleId) {
    if (membersRead) members.insert(ruleId);
}

// Resolves or creates each rule under "Rules" and enters it as a plain member of the task. For
// example, rule 7 is added here and remembered; if a member later names rule 7 with dimension 5,
// threshold 9 and weight 0.5, importMembers finds it listed and updates that row instead of adding
// another.
bool TaskImporter::importRules(KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    MetadataChildrenPtr children(importObject->getChildren("Rules"));
    if (children == nullptr) {
        reposLog(logger(), KVLOG_INFO, kTaskSource, __LINE__, "No task rules found to import.");
        return true;
    }
    bool result = true;
    while (result && children->next()) {
        int ruleId = -1;
        result = importDependentRule(children->current(), ruleId, errorText);
        if (!result || ruleId <= 0 || monitor == nullptr) continue;
        bool unread = false;
        // The rule is already a member, for instance because the document lists it twice. The
        // unread case also has to be caught before the insert below, which is what the next check
        // does.
        if (isTaskMember(ruleId, &unread, errorText)) continue;
        if (unread) {
            result = false;
            continue;
        }
        if (monitor->addRuleToTask(targetId, ruleId)) {
            rememberMember(ruleId);
        } else {
            errorText = kvbStringFormat("Error adding rule to task: %s", accessText(monitor));
            ctx->logMessage(ACTION_EVENT_ERROR, errorText);
            result = false;
        }
    }
    return result;
}

// Turns a rule of the document into the id of a stored rule, trying the cheapest way first: the
// target id left on the object, a look-up by name and UUID, one by name alone, both again under
// the name's lock, and finally creation. A stored rule is used as it is; fields and metrics are
// imported only for a rule created here.
bool TaskImporter::importDependentRule(RepositoryMetadataObject* rule, int& ruleId, KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    if (rule == nullptr) {
        errorText = kvbStringFormat("Error inserting rule for task: %s", "Attempt to persist non-existent rule.");
        ctx->logMessage(ACTION_EVENT_ERROR, errorText);
        return false;
    }
    // Creation below leaves the new id on the object. A later member or event with the same object
    // therefore returns here, without a second search and without importing the rule's fields and
    // metrics again.
    int known = -1;
    ctx->getIntProperty(rule, ImportTargetProperties::TargetId, known);
    if (known != -1) {
        ruleId = known;
        return true;
    }
    KvbString name = attributeText(rule, "RU_DESC");
    const KvbString uuid = attributeText(rule, "RU_UUID");
    // The rule's id alone is read, and the row left in place.
    auto* rules = dynamic_cast<CommonRDAImpl*>(common);
    int found = -1;
    if (common != nullptr) {
        // Three outcomes share one int: a rule's id, -1 for no rule and kRowsNotRead for a failed
        // read. The last two must stay distinct, because -1 leads to creating the rule and
        // kRowsNotRead to failing the import.
        auto firstRule = [](bool searched, ReposDataAccessCursor* cursor) {
            MetadataCursorPtr rows(cursor);
            if (rows == nullptr && !searched) return -1;
            const int status = rows == nullptr ? FETCH_ERROR : firstRow(rows.get());
            if (status == FETCH_ERROR) return kRowsNotRead;
            if (status == FETCH_END) return -1;
            const int column = findColumn(rows.get(), "RU_ID");
            return column >= 0 ? rows->getInt(column) : -1;
        };
        auto lookFor = [&](const KvbString& byName, const KvbString& byUUID) {
            int id = -1;
            // The look-up returning false means that it failed, not that nothing was found. With
            // no match it succeeds and id keeps its initial -1.
            if (rules != nullptr) return rules->findRuleId(byName, byUUID, &id) ? id : kRowsNotRead;
            if (!searches(byName, byUUID)) return -1;
            return firstRule(true, common->findRule(-1, byName, byUUID));
        };
        // A rule stored under the same name but another UUID is accepted by the second look-up, so
        // it is reused rather than duplicated. That look-up runs only for -1: after a failed read,
        // found keeps kRowsNotRead and is reported below.
        auto lookForBoth = [&] {
            found = lookFor(name, uuid);
            // Without a UUID the first look-up was already by name alone.
            if (found == -1 && !uuid.isEmpty()) found = lookFor(name, KvbString(""));
        };
        lookForBoth();
        // Missing a moment ago: looked for again under the name's lock, so a
        // rule another import is creating is found once it is committed.
        if (found == -1) {
            KvbString why;
            if (!claimNames(common, "RULE", {name}, &why)) {
                errorText = reposJoinReason(KvbString("Error inserting rule for task:"), why);
                ctx->logMessage(ACTION_EVENT_ERROR, errorText);
                return false;
            }
            lookForBoth();
        }
        // A rule that could not be looked for would be made a second time.
        if (found == kRowsNotRead)
            return rowsNotRead(context(), logger(), __LINE__,
                               kvbStringFormat("Unable to look for rule \"%S\" to import", name), accessText(common),
                               errorText);
    }
    if (found != -1) {
        ruleId = found;
        reposLog(logger(), KVLOG_INFO, kTaskSource, __LINE__, "Rule %s with UUID=%s already exists.", name, uuid);
        return true;
    }
    // A name looked for just now, in this transaction, and not found needs
    // no second look before the insert.
    const KvbString lookedFor = name;
    // A rule without a description is named by its UUID. lookedFor was taken before this, so it
    // stays empty and such a rule does not count as looked for by name.
    if (name.isEmpty()) name = uuid;
    KvbString normalized("");
    if (isInvalidCharInName(name) && getNormalizedNameValue(name, normalized)) {
        ctx->logMessage(ACTION_EVENT_INFO,
                        kvbStringFormat("Changing target dependent rule name from \"%S\" to \"%S\".", name, normalized));
        name = normalized;
    }
    ctx->logMessage(ACTION_EVENT_WARNING, kvbStringFormat("Creating dependent rule \"%S\".", name));
    // insertRule is used only when the final name is the one searched for above. A name replaced
    // by the UUID or changed by normalization was not looked for in that form, so it goes through
    // addRule, as does any rule when common is not a CommonRDAImpl.
    const bool nameLookedFor = rules != nullptr && !lookedFor.isEmpty() && name.compare(lookedFor, true) == 0;
    int id = -1;
    if (nameLookedFor)
        id = rules->insertRule(name, attributeText(rule, "RU_TYPE"), attributeText(rule, "RU_EXPR"),
                               attributeText(rule, "RU_GROUP"), attributeText(rule, "RU_META"), importingUser(), uuid,
                               folderId, attributeText(rule, "RU_COMM"), attributeText(rule, "RU_DISP"));
    else if (common != nullptr)
        id = common->addRule(name, attributeText(rule, "RU_TYPE"), attributeText(rule, "RU_EXPR"),
                             attributeText(rule, "RU_GROUP"), attributeText(rule, "RU_META"), importingUser(), uuid,
                             folderId, attributeText(rule, "RU_COMM"), attributeText(rule, "RU_DISP"));
    // Both -1 and 0 count as failure; -1 is also what remains when there was no access object to
    // insert with.
    if (id == -1 || id == 0) {
        errorText = kvbStringFormat("Error inserting rule for task: %s", commonAccessText(common));
        ctx->logMessage(ACTION_EVENT_ERROR, errorText);
        return false;
    }
    // The id has to be on the object before importChildren runs, since RuleImporter takes the rule
    // to fill from the target id of its import object.
    ctx->setIntProperty(rule, ImportTargetProperties::TargetId, id);
    ctx->setStringProperty(rule, ImportTargetProperties::TargetUUID, uuid);
    ruleId = id;
    MetadataRecordPtr<RuleImporter> importer(new RuleImporter(manager, repository, rule));
    importer->setNewRule();
    return importer->importChildren(folderId, errorText);
}

bool TaskImporter::importDependentDimension(RepositoryMetadataObject* dimension, int& dimensionId,
                                            KvbString& errorText) {
    return importMonitorDependent(dimension, true, dimensionId, errorText);
}

bool TaskImporter::importDependentThreshold(RepositoryMetadataObject* threshold, int& thresholdId,
                                            KvbString& errorText) {
    return importMonitorDependent(threshold, false, thresholdId, errorText);
}

// Hands the object to the dimension or threshold manager and then reads the id which that left on
// the object. An object that already carries a target id is not imported again, so members sharing
// it cost one import. For a null object id keeps the caller's value, and importMembers turns its
// -1 into the default 1.
bool TaskImporter::importMonitorDependent(RepositoryMetadataObject* object, bool dimension, int& id,
                                          KvbString& errorText) {
    if (object == nullptr) return true;
    RepositoryMetadataSerializationContext* ctx = context();
    int known = -1;
    ctx->getIntProperty(object, ImportTargetProperties::TargetId, known);
    if (known != -1) {
        id = known;
        return true;
    }
    const KvbString name = attributeText(object, dimension ? "DIM_NAME" : "THR_NAME");
    std::unique_ptr<RepositoryObjectManagerImpl, ObjectManagerRelease> kind(
        dimension ? static_cast<RepositoryObjectManagerImpl*>(new DimensionManagerImpl(manager))
                  : static_cast<RepositoryObjectManagerImpl*>(new ThresholdManagerImpl(manager)));
    KvbString reason("");
    bool result = kind->importObject(object, folderId, name, reason);
    // A dimension or threshold it created named itself the source of later
    // messages; they belong to the task again.
    manager->setCurrentObjectPath(targetId, "Task", targetUUID.isEmpty() ? textOr(importObject->getUUID()) : targetUUID);
    if (result) {
        // A successful import must also have left a target id. If the property cannot be read the
        // call fails, because the member row would otherwise get the default in place of the
        // imported object.
        result = ctx->getIntProperty(object, ImportTargetProperties::TargetId, id);
    } else {
        // The object manager tells the listener why; the caller gets a reason too.
        errorText = !reason.isEmpty() ? reason
                                      : kvbStringFormat(dimension ? "Unable to import dimension \"%s\" for task."
                                                                  : "Unable to import threshold \"%s\" for task.",
                                                        name);
    }
    return result;
}

// For each member, resolves threshold, rule and dimension to stored ids, writes the membership row
// and then maps the dimension and threshold to the dashboards. The first failure ends the loop.
bool TaskImporter::importMembers(KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    MetadataChildrenPtr children(importObject->getChildren("JobRuleMembers"));
    if (children == nullptr) {
        reposLog(logger(), KVLOG_INFO, kTaskSource, __LINE__, "No task rules found to import.");
        return true;
    }
    // Members share a few dimensions and thresholds: each key is resolved
    // in the document once.
    std::unordered_map<std::string, RepositoryMetadataObject*> thresholds, dimensions;
    auto shared = [&](std::unordered_map<std::string, RepositoryMetadataObject*>& resolved, const char* type,
                      const char* keyName, const KvbString& key) {
        // A key that resolves to nothing is remembered as null as well, so it is searched for only
        // once. Rules are not cached here; each member asks the context for its rule again.
        const auto [at, added] = resolved.try_emplace(key.str(), nullptr);
        if (added) at->second = ctx->getKeyedObject(type, keyName, key);
        return at->second;
    };
    bool result = true;
    while (result && children->next()) {
        RepositoryMetadataObject* member = children->current();
        if (member == nullptr) continue;
        int thresholdId = -1, ruleId = -1, dimensionId = -1;
        // A dimension or threshold the document does not resolve is left
        // out (the repository's defaults stand in below); a member whose
        // rule it does not resolve cannot be stored and fails the import.
        const KvbString thresholdKey = attributeText(member, "THR_ID");
        if (!thresholdKey.isEmpty())
            if (RepositoryMetadataObject* t = shared(thresholds, "Threshold", "THR_ID", thresholdKey))
                result = importDependentThreshold(t, thresholdId, errorText);
        const KvbString ruleKey = attributeText(member, "RU_ID");
        RepositoryMetadataObject* r = ruleKey.isEmpty() ? nullptr : ctx->getKeyedObject("Rule", "RU_ID", ruleKey);
        if (result && r == nullptr) {
            errorText = kvbStringFormat("Error adding rule to task: the member names the rule \"%S\", which the "
                                        "document does not hold.",
                                        ruleKey);
            ctx->logMessage(ACTION_EVENT_ERROR, errorText);
            return false;
        }
        if (result) result = importDependentRule(r, ruleId, errorText);
        // A threshold or rule that failed half-way fails the task: what is
        // imported after it must not answer for it.
        const KvbString dimensionKey = attributeText(member, "DIM_ID");
        if (result && !dimensionKey.isEmpty())
            if (RepositoryMetadataObject* d = shared(dimensions, "Dimension", "DIM_ID", dimensionKey))
                result = importDependentDimension(d, dimensionId, errorText);
        // A rule without a usable id yields no membership row, and its dimension and threshold are
        // not mapped either.
        if (!result || ruleId <= 0 || monitor == nullptr) continue;
        // The member row and the dashboards get the same ids: the
        // repository's defaults stand in for a missing dimension or threshold.
        dimensionId = storedMonitorId(dimensionId);
        // Traced through: a member without a threshold arrives with -1 and is stored with 1, while
        // a threshold imported as 9 stays 9. This has to happen before both the row and
        // mapDashboards use the ids, or the two would disagree.
        thresholdId = storedMonitorId(thresholdId);
        // A member without a WGHT attribute keeps the weight 1.0.
        double weight = 1.0;
        member->getRealAttribute("WGHT", weight);
        bool insertFailed = false;
        bool unread = false;
        const bool listed = isTaskMember(ruleId, &unread, errorText);
        if (unread) {
            result = false;
            continue;
        }
        // A listed rule, usually entered by importRules, gets its dimension, threshold and weight
        // by update. Two members naming the same rule thus end in one row holding the values of
        // the later one.
        if (listed) {
            if (!monitor->updateTaskRule(targetId, ruleId, dimensionId, thresholdId, KvbReal(weight))) {
                errorText = kvbStringFormat("Error updating the rule of the task: %s", accessText(monitor));
                ctx->logMessage(ACTION_EVENT_ERROR, errorText);
                insertFailed = true;
            }
        } else if (monitor->addTaskRule(targetId, ruleId, dimensionId, thresholdId, KvbReal(weight))) {
            rememberMember(ruleId);
        } else {
            errorText = kvbStringFormat("Error adding rule to task: %s", accessText(monitor));
            ctx->logMessage(ACTION_EVENT_ERROR, errorText);
            insertFailed = true;
        }
        // The mapping is attempted even after the member row failed, but its error then goes into
        // a throwaway string, so the caller still sees the first cause. The member succeeds only
        // if both steps did.
        KvbString mappingError("");
        const bool mapped = mapDashboards(dimensionId, thresholdId, insertFailed ? mappingError : errorText);
        result = !insertFailed && mapped;
    }
    return result;
}

// Makes sure that the dimension and threshold pair is linked to each report group. Groups are read
// once per import and links once per dimension, and links added here are noted in the same cache.
// With groups 1 and 2 and dimension 5 already linked as (1, 9), threshold 9 skips group 1 and adds
// group 2; the next member with the same pair writes nothing.
bool TaskImporter::mapDashboards(int dimensionId, int thresholdId, KvbString& errorText) {
    auto fail = [&]() {
        const KvbString text = kvbStringFormat("Unable to create threshold mapping: %s", accessText(monitor));
        // The data access object gave the failure its one level-5 record.
        reposLog(logger(), KVLOG_INFO, kTaskSource, __LINE__, "%s", text);
        errorText = text;
        return false;
    };
    if (monitor == nullptr) return true;
    if (!groupsRead) {
        MetadataCursorPtr rows(monitor->getReportGroups(-1, KvbString("")));
        // Unread report groups would leave dashboards unmapped unnoticed.
        if (rows == nullptr) return fail();
        const int column = findColumn(rows.get(), "GRP_ID");
        if (walkRows(rows.get(), [&] {
                if (column >= 0) groups.push_back(rows->getInt(column));
            }) == RowWalk::Failed) {
            // Without this, a further call would append the full list to the part already read and
            // visit some groups twice.
            groups.clear();
            return fail();
        }
        groupsRead = true;
    }
    auto links = dimensionLinks.find(dimensionId);
    if (links == dimensionLinks.end()) {
        // Filled in a local set and moved into the cache only after a complete walk, so a failed
        // read leaves no entry that a later call would take for the full list.
        std::set<std::pair<int, int>> stored;
        // Links that cannot be read would be written a second time.
        MetadataCursorPtr rows{monitor->getDimensionGroups(dimensionId, -1)};
        if (rows == nullptr) return fail();
        const int groupColumn = findColumn(rows.get(), "GRP_ID");
        const int thresholdColumn = findColumn(rows.get(), "THR_ID");
        if (walkRows(rows.get(), [&] {
                if (groupColumn >= 0 && thresholdColumn >= 0)
                    stored.emplace(rows->getInt(groupColumn), rows->getInt(thresholdColumn));
            }) == RowWalk::Failed)
            return fail();
        links = dimensionLinks.emplace(dimensionId, std::move(stored)).first;
    }
    for (const int group : groups) {
        if (links->second.count({group, thresholdId}) != 0) continue;
        reposLog(logger(), KVLOG_INFO, kTaskSource, __LINE__,
                 "Creating dashboard mapping dimension=%d, threshold=%d, reportgroup=%d", dimensionId, thresholdId,
                 group);
        if (!monitor->addDimensionToGroup(group, dimensionId, thresholdId, KvbReal(1.0))) return fail();
        // Recorded only after the insert succeeded; otherwise a later member would skip a link
        // that does not exist.
        links->second.emplace(group, thresholdId);
    }
    return true;
}

// Stores the events in document order with a running sequence, creating any rule they bring along
// that is not stored yet. It needs no member list, as an event's rule does not have to be a member
// of the task.
bool TaskImporter::importRuleEvents(KvbString& errorText) {
    if (importObject == nullptr) return true;
    RepositoryMetadataSerializationContext* ctx = context();
    MetadataChildrenPtr children(importObject->getChildren("RuleEvents"));
    if (children == nullptr) {
        reposLog(logger(), KVLOG_INFO, kTaskSource, __LINE__, "No task rule-events found to import.");
        return true;
    }
    bool result = true;
    // Numbering starts at 0 and advances once per stored event. Null children are passed over
    // without using a number, and a failure ends the loop, so the stored sequence has no gaps.
    int sequence = 0;
    while (result && children->next()) {
        RepositoryMetadataObject* event = children->current();
        if (event == nullptr) continue;
        int ruleId = -1;
        const KvbString code = attributeText(event, "EV_CODE");
        const KvbString data = attributeText(event, "EV_DATA");
        // Each child overwrites ruleId, so with several "Rule" children the event is stored with
        // the last one. Without a child ruleId stays -1, which is reported below.
        if (MetadataChildrenPtr rules{event->getChildren("Rule")}) {
            while (result && rules->next()) result = importDependentRule(rules->current(), ruleId, errorText);
        }
        if (!result) break;
        // An event without its rule cannot be stored: dropping it would pass
        // for an import of the whole task.
        if (ruleId == -1 || monitor == nullptr || !monitor->addRuleEvent(targetId, ruleId, sequence, code, data)) {
            result = false;
            errorText = ruleId == -1 ? kvbStringFormat("Error adding rule-event to task: the event \"%S\" names no rule.",
                                                       code)
                                     : kvbStringFormat("Error adding rule-event to task: %s", accessText(monitor));
            ctx->logMessage(ACTION_EVENT_ERROR, errorText);
        }
        ++sequence;
    }
    return result;
}
