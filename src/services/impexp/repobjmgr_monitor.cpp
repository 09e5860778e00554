// The object managers of rules, custom metrics, collections, sources,
// dimensions and thresholds.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "domain/base_rdaimpl_frame.h"
#include "kvbase/kvb_datavar.h"
#include "kvlog/kvlog.h"
#include "kvres/kvres_serialization.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/monitor_repository_data_access.h"
#include "reposadmin/repos_data_access_cursor.h"
#include "reposadmin/repository.h"
#include "services/impexp/repimpexpmgr.h"
#include "services/impexp/repmetacommon.h"
#include "services/impexp/repmetaruleimpl.h"
#include "services/impexp/repobjmgr.h"

namespace {

// The same source name the shared steps log under, so records of both appear together in the log.
constexpr const char* kSource = "repobjmgr";
constexpr const char* kNoRepository = "The import/export manager has no repository.";

using CommonPtr = AccessPtr<CommonRepositoryDataAccess>;
using MonitorPtr = AccessPtr<MonitorRepositoryDataAccess>;

// "<what>: <text>", or "<what>" alone when the data access object gave no
// text.
KvbString withAccessText(const char* what, const KvbString& accessText) {
    return accessText.isEmpty() ? KvbString(what) : kvbStringFormat("%s: %s", what, accessText);
}

// Gives the date as a number. Empty text is never converted, so ok stays false and the current
// date is returned, just as for text that is no number.
double dateAttribute(RepositoryMetadataObject* object, const char* name) {
    const KvbString text = attributeText(object, name);
    bool ok = false;
    const double value = text.isEmpty() ? 0.0 : text.asDouble(&ok);
    return ok ? value : KvbDate::currentDate().asDouble();
}

// The name of the document, replaced by a non-empty new name (the change
// logged as changeText).
KvbString importName(Logger* logger, RepositoryMetadataObject* root, const char* nameAttribute,
                     const KvbString& newName, const char* changeText, int line) {
    // The change is logged before the name is replaced, because the message needs both. The line
    // comes from the caller, so the log record points at the kind being imported and not at this
    // helper. Look-ups of existing objects use the document's name, not this result.
    KvbString name = attributeText(root, nameAttribute);
    if (!newName.isEmpty()) {
        reposLog(logger, KVLOG_TRACE, kSource, line, changeText, name, newName);
        name = newName;
    }
    return name;
}

// Up to seven threshold ranges, read from slot 0 until a slot whose four
// attributes are all empty.
struct ThresholdRanges {
    // Parallel arrays: index i of each one describes the same range. Only the first count slots
    // are meaningful, and the data access object is given count together with the raw array
    // pointers.
    int count = 0;
    std::array<KvbString, 7> names;
    std::array<double, 7> starts{};
    std::array<double, 7> ends{};
    std::array<int, 7> colors{};
};

// Checks the document before anything is stored; callers stop on false and do not use the partly
// filled ranges. Slots must be filled without gaps: with slots 0, 1 and 3 present and 2 empty,
// count is 2 and slot 3 is never read. A slot numbered 7 or above is not looked at.
bool readRanges(RepositoryMetadataObject* root, ThresholdRanges& ranges, KvbString& errorText) {
    for (int i = 0; i < 7; ++i) {
        const KvbString name = attributeText(root, kvbStringFormat("NAME_%d", i).c_str());
        const KvbString start = attributeText(root, kvbStringFormat("START_%d", i).c_str());
        const KvbString end = attributeText(root, kvbStringFormat("END_%d", i).c_str());
        const KvbString color = attributeText(root, kvbStringFormat("COLOR_%d", i).c_str());
        // One filled attribute is enough to make a range. A slot with just COLOR_1 set to \"5\" is
        // kept as a range with an empty name, bounds 0 and 0, and color 5.
        if (name.isEmpty() && start.isEmpty() && end.isEmpty() && color.isEmpty()) break;
        // The flags start as true because an empty attribute skips the conversion and is accepted
        // as 0; only text that was really converted can clear them.
        bool okStart = true, okEnd = true, okColor = true;
        ranges.names[i] = name;
        ranges.starts[i] = start.isEmpty() ? 0.0 : start.trim().asDouble(&okStart);
        ranges.ends[i] = end.isEmpty() ? 0.0 : end.trim().asDouble(&okEnd);
        ranges.colors[i] = color.isEmpty() ? 0 : color.trim().asInt(&okColor);
        // A bound that is no number would be stored as 0: refused instead.
        if (!okStart || !okEnd || !okColor) {
            errorText = kvbStringFormat("The threshold range %d holds a value that is not a number: \"%s\", \"%s\", \"%s\".",
                                        i, start, end, color);
            return false;
        }
        // Raised only after the slot passed its checks, so count never includes a refused range.
        ranges.count = i + 1;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- rule

bool RuleManagerImpl::deleteObject(int objectId, const KvbString& objectUUID, KvbString& errorText) {
    // deleteThrough opens the access object through the first member pointer and calls the second
    // with the id. The formatted text is a fallback, used when the access object gives no reason
    // of its own. The true asks for the Deleted event.
    return deleteThrough("Rule", true, objectId, objectUUID, errorText, &Repository::createCommonDataAccess,
                         &CommonRepositoryDataAccess::deleteRule, kvbStringFormat("Unable to delete rule id=%d.", objectId));
}

// The lambda may capture by reference because exportWithRecord calls it before it returns.
bool RuleManagerImpl::exportObject(int objectId, const KvbString& objectUUID, KvbString& document,
                                   KvbString& errorText) {
    return exportWithRecord("Rule", objectUUID, document, errorText, "Unable to create export metadata object for rule.",
                            "Unable to create rule export object.",
                            [&]() { return createRuleExporter(manager, repository(), objectId, objectUUID); });
}

// Finds or creates. A rule already stored under the document's UUID or name is taken as the
// result: its row is not rewritten, its children are not imported again and newName is not
// applied. Otherwise the row is added first and the children follow, since they need its id.
bool RuleManagerImpl::importObject(RepositoryMetadataObject* root, int folderId, const KvbString& newName,
                                   KvbString& errorText) {
    Repository* repos = repository();
    CommonPtr common(repos != nullptr ? repos->createCommonDataAccess() : nullptr);
    if (common == nullptr || root == nullptr) return cannotStart(common != nullptr, root != nullptr, errorText);
    RepositoryMetadataSerializationContext* ctx = context();
    const KvbString documentUUID = textOr(root->getUUID());
    KvbString storedUUID("");
    const KvbString documentName = attributeText(root, "RU_DESC");
    // Used twice, before and after the names are claimed. A document with neither name nor UUID
    // skips the query, and firstRowId then answers -1 for the null cursor instead of a failed
    // read, so the import goes on to create.
    auto lookFor = [&] {
        const bool searched = searches(documentName, documentUUID);
        return firstRowId(searched, searched ? common->findRule(-1, documentName, documentUUID) : nullptr, "RU_ID",
                          &storedUUID, "RU_UUID");
    };
    int existing = lookFor();
    // Missing a moment ago: looked for again under the names' locks, so a
    // rule another import is creating is found once it is committed.
    if (existing == -1) {
        // Both names are claimed: documentName is the one searched for, and newName, when given,
        // is the one that will be stored. Without the claim two imports could both find nothing
        // and both add the rule.
        KvbString why;
        if (!claimNames(common.get(), "RULE", {documentName, newName}, &why)) {
            errorText = reasonOr(why, KvbString("Unable to claim the rule's name."));
            return false;
        }
        existing = lookFor();
    }
    // Must come before the test for a match, because kRowsNotRead also differs from -1 and would
    // be stored as the target id. It covers both look-ups: a first one that failed skips the claim
    // and ends here.
    if (existing == kRowsNotRead)
        return rowsNotRead(ctx, manager->getLogger(), __LINE__, "Unable to look for the rule to import",
                           commonAccessText(common.get()), errorText);
    if (existing != -1) {
        // Leaves the stored id on the root, where a newly created rule would have its own, so the
        // caller finds the target the same way in both cases.
        ctx->setIntProperty(root, ImportTargetProperties::TargetId, existing);
        // A rule matched by name can have a UUID other than the document's. From here on the root
        // carries the stored one.
        root->setUUID(storedUUID);
        return true;
    }
    const KvbString name = importName(manager->getLogger(), root, "RU_DESC", newName,
                                      "Changing rule Name from original \"%s\" to new \"%s\" on import.", __LINE__);
    // The creator is the user running the import; the document's RU_CRUSR is not read here, unlike
    // in updateObjectOnImport.
    const int id = common->addRule(name, attributeText(root, "RU_TYPE"), attributeText(root, "RU_EXPR"),
                                   attributeText(root, "RU_GROUP"), attributeText(root, "RU_META"),
                                   getCurrentUserName(), documentUUID, folderId, attributeText(root, "RU_COMM"),
                                   attributeText(root, "RU_DISP"));
    // For a rule, both -1 and 0 mean that no row was added.
    if (id == -1 || id == 0) {
        errorText = reasonOr(commonAccessText(common.get()),
                             kvbStringFormat("Unable to create rule object \"%s\" during import.", name));
        return false;
    }
    // Before the children: the importer works on this root and needs the target id that this call
    // puts there.
    recordImported(root, "Rule", id, documentUUID, "Created rule import object");
    MetadataRecordPtr<RuleImporter> importer(new RuleImporter(manager, repos, root));
    return importer->importChildren(folderId, errorText);
}

// Overwrites the row first and then lets the importer handle the children. The target id is
// checked before anything is opened. The stored row is not read: what the target holds comes in as
// targetUUID and targetName.
bool RuleManagerImpl::updateObjectOnImport(RepositoryMetadataObject* root, int targetId, const KvbString& targetUUID,
                                           int folderId, const KvbString& targetName, KvbString& errorText) {
    if (targetId < 1) return noTarget("Rule", targetId, errorText);
    Repository* repos = repository();
    CommonPtr common(repos != nullptr ? repos->createCommonDataAccess() : nullptr);
    if (common == nullptr || root == nullptr) return cannotStart(common != nullptr, root != nullptr, errorText);
    RepositoryMetadataSerializationContext* ctx = context();
    const UpdateIdentity decided = decideUpdateIdentity(
        "Rule", targetId, attributeText(root, "RU_DESC"), textOr(root->getUUID()), targetName, targetUUID,
        [&](const KvbString& uuid) {
            // An empty UUID names no rule, so it is answered as \"no holder\" without a query that
            // has nothing to search by.
            if (uuid.isEmpty()) return -1;
            // The name is left empty on purpose: only a rule with this UUID counts as its holder,
            // and one that merely shares the name must not.
            return lastRowId(true, common->findRule(-1, KvbString(""), uuid), "RU_ID");
        });
    // Nothing has been written yet. Going on would store a UUID that was never decided.
    if (decided.holderUnread) return identityNotRead("Rule", commonAccessText(common.get()), errorText);
    const KvbString user = getCurrentUserName();
    const KvbString createdUser = attributeText(root, "RU_CRUSR");
    // Taken once, so that a document without a creation date gets exactly the same value for
    // creation and change.
    const double now = KvbDate::currentDate().asDouble();
    const KvbString created = attributeText(root, "RU_CRDAT");
    // The creation date and creator come from the document, while the change is put down to the
    // current user and now. A document without RU_CRUSR gets the current user as creator too. A
    // creation date that is present but no number falls back to the current date inside
    // dateAttribute.
    if (!common->updateRule(targetId, decided.name, attributeText(root, "RU_TYPE"), attributeText(root, "RU_EXPR"),
                            attributeText(root, "RU_GROUP"), attributeText(root, "RU_META"), user,
                            created.isEmpty() ? now : dateAttribute(root, "RU_CRDAT"), now,
                            createdUser.isEmpty() ? user : createdUser, decided.uuid, folderId,
                            attributeText(root, "RU_COMM"), attributeText(root, "RU_DISP"))) {
        errorText = withAccessText("Error updating rule in database", commonAccessText(common.get()));
        ctx->logMessage(ACTION_EVENT_ERROR, errorText);
        return false;
    }
    // The importer is built after the row was updated, so a refused update leaves the children as
    // they were.
    MetadataRecordPtr<RuleImporter> importer(new RuleImporter(manager, repos, root));
    return importer->importChildren(folderId, errorText);
}

// ---------------------------------------------------------------- custom metric

bool CustomMetricManagerImpl::deleteObject(int objectId, const KvbString& objectUUID, KvbString& errorText) {
    // The same delete frame as for rules, with a fallback reason for the case that the access
    // object reports failure without a text.
    return deleteThrough(
        "CustomMetric", true, objectId, objectUUID, errorText, &Repository::createCommonDataAccess,
        &CommonRepositoryDataAccess::deleteCustomMetric,
        kvbStringFormat("Unable to delete custom metric id=%d: the repository keeps its custom metrics.", objectId));
}

bool CustomMetricManagerImpl::exportObject(int objectId, const KvbString& objectUUID, KvbString& document,
                                           KvbString& errorText) {
    return exportWithRecord("CustomMetric", objectUUID, document, errorText,
                            "Unable to create export metadata object for custom metric.",
                            "Unable to create custom metric export object.", [&]() -> MetadataExporter* {
                                return new CustomMetricExporter(manager, repository(), objectId, objectUUID);
                            });
}

// Works like the rule import, with a match ending the import before newName or the children are
// considered. It differs in the look-up, which needs two searches.
bool CustomMetricManagerImpl::importObject(RepositoryMetadataObject* root, int folderId, const KvbString& newName,
                                           KvbString& errorText) {
    Repository* repos = repository();
    CommonPtr common(repos != nullptr ? repos->createCommonDataAccess() : nullptr);
    if (common == nullptr || root == nullptr) return cannotStart(common != nullptr, root != nullptr, errorText);
    RepositoryMetadataSerializationContext* ctx = context();
    const KvbString documentUUID = textOr(root->getUUID());
    const KvbString documentName = attributeText(root, "CM_DESC");
    // A stored metric has a UUID of its own, so a metric imported before is
    // found by its name.
    KvbString storedUUID("");
    int existing = -1;
    // Searches by UUID together with the name, and by name alone only when that found nothing. The
    // second step runs for -1 but not for kRowsNotRead, so a failed read is not hidden by a later
    // search. Each call names something, hence the fixed true for searched. existing is reset
    // because the lambda runs again after the claim.
    auto lookFor = [&] {
        existing = -1;
        if (!documentUUID.isEmpty())
            existing = firstRowId(true, common->findCustomMetric(-1, documentName, documentUUID), "CM_ID",
                                  &storedUUID, "CM_UUID");
        if (existing == -1 && !documentName.isEmpty())
            existing = firstRowId(true, common->findCustomMetric(-1, documentName, KvbString("")), "CM_ID",
                                  &storedUUID, "CM_UUID");
    };
    lookFor();
    // Missing a moment ago: looked for again under the names' locks, so a
    // metric another import is creating is found once it is committed.
    if (existing == -1) {
        // The stored name may be either of the two, so both are locked before the second look-up.
        // A failed claim ends the import, since the second look-up would prove nothing without the
        // locks.
        KvbString why;
        if (!claimNames(common.get(), "CUSTM", {documentName, newName}, &why)) {
            errorText = reasonOr(why, KvbString("Unable to claim the custom metric's name."));
            return false;
        }
        lookFor();
    }
    // Tested ahead of the match below, where any value but -1 is taken as a stored id.
    if (existing == kRowsNotRead)
        return rowsNotRead(ctx, manager->getLogger(), __LINE__, "Unable to look for the custom metric to import",
                           commonAccessText(common.get()), errorText);
    if (existing != -1) {
        ctx->setIntProperty(root, ImportTargetProperties::TargetId, existing);
        // Since the match is often by name, the document's UUID is replaced by the one the metric
        // really has.
        root->setUUID(storedUUID);
        return true;
    }
    const KvbString name =
        importName(manager->getLogger(), root, "CM_DESC", newName,
                   "Changing custom metric Name from original \"%s\" to new \"%s\" on import.", __LINE__);
    // The call has no place for a UUID: the document's goes into the object path below but not
    // into the new row.
    const int id = common->addCustomMetric(name, attributeText(root, "CM_PREXP"), attributeText(root, "CM_EXP"),
                                           attributeText(root, "CM_POSTXP"));
    if (id == -1) {
        errorText = reasonOr(commonAccessText(common.get()),
                             kvbStringFormat("Unable to create custom metric object \"%s\" during import.", name));
        return false;
    }
    recordImported(root, "CustomMetric", id, documentUUID, "Created custom metric import object");
    MetadataRecordPtr<CustomMetricImporter> importer(new CustomMetricImporter(manager, repos, root));
    return importer->importChildren(folderId, errorText);
}

// Follows the same order as for rules: check the id, open the access object, decide name and UUID,
// write the row, import the children. Unlike the create, the update does write a UUID, so the
// decision about it matters here.
bool CustomMetricManagerImpl::updateObjectOnImport(RepositoryMetadataObject* root, int targetId,
                                                   const KvbString& targetUUID, int folderId,
                                                   const KvbString& targetName, KvbString& errorText) {
    if (targetId < 1) return noTarget("CustomMetric", targetId, errorText);
    Repository* repos = repository();
    CommonPtr common(repos != nullptr ? repos->createCommonDataAccess() : nullptr);
    if (common == nullptr || root == nullptr) return cannotStart(common != nullptr, root != nullptr, errorText);
    RepositoryMetadataSerializationContext* ctx = context();
    const UpdateIdentity decided = decideUpdateIdentity(
        "CustomMetric", targetId, attributeText(root, "CM_DESC"), textOr(root->getUUID()), targetName, targetUUID,
        [&](const KvbString& uuid) {
            if (uuid.isEmpty()) return -1;
            // Searches by UUID alone. lastRowId reads every row, so an error on a later one fails
            // the update instead of passing as an answer.
            return lastRowId(true, common->findCustomMetric(-1, KvbString(""), uuid), "CM_ID");
        });
    // Has to precede the update below, which would otherwise write an undecided UUID.
    if (decided.holderUnread) return identityNotRead("CustomMetric", commonAccessText(common.get()), errorText);
    if (!common->updateCustomMetric(targetId, decided.name, attributeText(root, "CM_PREXP"),
                                    attributeText(root, "CM_EXP"), attributeText(root, "CM_POSTXP"), decided.uuid)) {
        errorText = withAccessText("Error updating custom metric in database", commonAccessText(common.get()));
        ctx->logMessage(ACTION_EVENT_ERROR, errorText);
        return false;
    }
    MetadataRecordPtr<CustomMetricImporter> importer(new CustomMetricImporter(manager, repos, root));
    return importer->importChildren(folderId, errorText);
}

// ---------------------------------------------------------------- collection

bool CollectionManagerImpl::deleteObject(int objectId, const KvbString& objectUUID, KvbString& errorText) {
    return deleteThrough("Collection", true, objectId, objectUUID, errorText, &Repository::createCommonDataAccess,
                         &CommonRepositoryDataAccess::deleteGlobalCategory,
                         kvbStringFormat("Unable to delete collection id=%d.", objectId));
}

bool CollectionManagerImpl::exportObject(int objectId, const KvbString& objectUUID, KvbString& document,
                                         KvbString& errorText) {
    return exportWithRecord("Collection", objectUUID, document, errorText,
                            "Unable to create export metadata object for collection.",
                            "Unable to create collection export object.", [&]() -> MetadataExporter* {
                                return new CollectionExporter(manager, repository(), objectId, objectUUID);
                            });
}

// Finds by name or creates. On a match the root gets the stored id but keeps the document's UUID,
// as there is no stored one to replace it with.
bool CollectionManagerImpl::importObject(RepositoryMetadataObject* root, int folderId, const KvbString& newName,
                                         KvbString& errorText) {
    Repository* repos = repository();
    CommonPtr common(repos != nullptr ? repos->createCommonDataAccess() : nullptr);
    if (common == nullptr || root == nullptr) return cannotStart(common != nullptr, root != nullptr, errorText);
    RepositoryMetadataSerializationContext* ctx = context();
    const KvbString documentUUID = textOr(root->getUUID());
    // Collections hold no UUID: they are found by name.
    const KvbString documentName = attributeText(root, "GCNAME");
    // GCATS has no UUID column: only the name searches.
    const bool searched = !documentName.isEmpty();
    // A document without a name runs no query. The null cursor then means \"none\", not a failure,
    // and the import goes on to the create.
    const int existing =
        firstRowId(searched, searched ? common->findGlobalCategory(-1, documentName, KvbString("")) : nullptr, "GC_ID");
    // Stops here on a failed read: taken for \"not found\" it would add the collection a second
    // time, and taken for a match it would become the target id.
    if (existing == kRowsNotRead)
        return rowsNotRead(ctx, manager->getLogger(), __LINE__, "Unable to look for the collection to import",
                           commonAccessText(common.get()), errorText);
    if (existing != -1) {
        ctx->setIntProperty(root, ImportTargetProperties::TargetId, existing);
        return true;
    }
    const KvbString name =
        importName(manager->getLogger(), root, "GCNAME", newName,
                   "Changing Collection name from original \"%s\" to new \"%s\" on import.", __LINE__);
    const int id = common->addGlobalCategory(name, attributeText(root, "GCDESC"));
    if (id == -1) {
        errorText = reasonOr(commonAccessText(common.get()),
                             kvbStringFormat("Unable to create collection object \"%s\" during import.", name));
        return false;
    }
    recordImported(root, "Collection", id, documentUUID, "Created collection import object");
    MetadataRecordPtr<CollectionImporter> importer(new CollectionImporter(manager, repos, root));
    // Must be set before importChildren runs. The update path uses the same importer without this
    // call, which is how the importer can tell a row just created from one that existed.
    importer->setNewCollection();
    return importer->importChildren(folderId, errorText);
}

// Writes the name and description over the stored collection and then imports its children. A
// collection has no other attributes in this update.
bool CollectionManagerImpl::updateObjectOnImport(RepositoryMetadataObject* root, int targetId,
                                                 const KvbString& targetUUID, int folderId,
                                                 const KvbString& targetName, KvbString& errorText) {
    if (targetId < 1) return noTarget("Collection", targetId, errorText);
    Repository* repos = repository();
    CommonPtr common(repos != nullptr ? repos->createCommonDataAccess() : nullptr);
    if (common == nullptr || root == nullptr) return cannotStart(common != nullptr, root != nullptr, errorText);
    RepositoryMetadataSerializationContext* ctx = context();
    const UpdateIdentity decided = decideUpdateIdentity(
        "Collection", targetId, attributeText(root, "GCNAME"), textOr(root->getUUID()), targetName, targetUUID,
        // No collection holds a UUID, so none can hold the document's.
        [](const KvbString&) { return -1; });
    if (decided.holderUnread) return identityNotRead("Collection", commonAccessText(common.get()), errorText);
    if (!common->updateGlobalCategory(targetId, decided.name, attributeText(root, "GCDESC"))) {
        // The fixed text comes first and the access object's reason follows when there is one. The
        // same text goes to the caller and to the listener.
        errorText = withAccessText("Error updating collection in database", commonAccessText(common.get()));
        ctx->logMessage(ACTION_EVENT_ERROR, errorText);
        return false;
    }
    MetadataRecordPtr<CollectionImporter> importer(new CollectionImporter(manager, repos, root));
    return importer->importChildren(folderId, errorText);
}

// ---------------------------------------------------------------- source, dimension, threshold

namespace {

// What differs in wording and column names between the three monitoring kinds. monitorDelete,
// monitorImport and monitorUpdate take one of these and share their steps; where the calls
// themselves differ they switch on kind.
struct MonitorKindText {
    MonitorObjectKind kind;
    const char* typeName;
    const char* nameAttribute;
    const char* idColumn;
    const char* uuidColumn;  // copied to the root of a matched import; null: none
    // Null when the kind has no description to read; an empty one is then used.
    const char* descAttribute;
    // A format with two texts, in this order: the document's name, then the new name.
    const char* changeName;
    const char* created;
    // A format with two texts, in this order: the object's name, then the reason of the data
    // access object. updateFailed below is no format: its reason is appended by withAccessText.
    const char* createFailed;
    const char* updateFailed;
    // A format with one number, the object id.
    const char* deleting;
    const char* exportNoObject;
    const char* exportNoRecord;
};

// The one kind with a uuidColumn, so a matched source hands its stored UUID to the root. It has no
// description attribute.
const MonitorKindText kSourceText{MonitorObjectKind::Source,
                                  "Source",
                                  "ES_NAME",
                                  "ES_ID",
                                  "ES_UUID",
                                  nullptr,
                                  "Changing source Name from original \"%s\" to new \"%s\" on import.",
                                  "Created source import object",
                                  "Unable to create source object \"%s\" during import:  %s",
                                  "Error updating source in database",
                                  "Deleting Source object with id=%d",
                                  "Unable to create export metadata object for source.",
                                  "Unable to create source export object."};
// With a null uuidColumn the root of a matched dimension keeps the UUID of the document.
const MonitorKindText kDimensionText{MonitorObjectKind::Dimension,
                                     "Dimension",
                                     "DIM_NAME",
                                     "DIM_ID",
                                     nullptr,
                                     "DIM_DESC",
                                     "Changing dimension Name from original \"%s\" to new \"%s\" on import.",
                                     "Created dimension import object",
                                     "Unable to create dimension object \"%s\" during import:  %s",
                                     "Error updating dimension in database",
                                     "Deleting dimension object with id=%d",
                                     "Unable to create export metadata object for dimension.",
                                     "Unable to create dimension export object."};
// Only the texts of a threshold are here. Its ranges are read by readRanges, which the import and
// update call when kind is Threshold.
const MonitorKindText kThresholdText{MonitorObjectKind::Threshold,
                                     "Threshold",
                                     "THR_NAME",
                                     "THR_ID",
                                     nullptr,
                                     "THR_DESC",
                                     "Changing threshold Name from original \"%s\" to new \"%s\" on import.",
                                     "Created threshold import object",
                                     "Unable to create threshold object \"%s\" during import:  %s",
                                     "Error updating threshold in database",
                                     "Deleting threshold object with id=%d",
                                     "Unable to create export metadata object for threshold.",
                                     "Unable to create threshold export object."};

// The caller owns the cursor and must release it. The null after the switch is for a value outside
// the three kinds; callers with something to search for treat it as a failed read, not as \"no
// such object\".
ReposDataAccessCursor* findMonitorObject(MonitorRepositoryDataAccess* monitor, MonitorObjectKind kind, int id,
                                         const KvbString& name, const KvbString& uuid) {
    switch (kind) {
        case MonitorObjectKind::Source: return monitor->findSource(id, name, uuid);
        case MonitorObjectKind::Dimension: return monitor->findDimension(id, name, uuid);
        case MonitorObjectKind::Threshold: return monitor->findThreshold(id, name, uuid);
    }
    return nullptr;
}

}  // namespace

namespace {

// Has its own frame instead of deleteThrough, because the delete call depends on the kind. It
// posts no event itself. The access object is released when the function returns, after its error
// text has been read.
bool monitorDelete(Repository* repos, Logger* logger, const MonitorKindText& k, int objectId, KvbString& errorText) {
    if (repos == nullptr) {
        errorText = KvbString(kNoRepository);
        return false;
    }
    MonitorPtr monitor(repos->createMonitorDataAccess());
    if (monitor == nullptr) {
        errorText = textOr(repos->getErrorMessage());
        return false;
    }
    reposLog(logger, KVLOG_INFO, kSource, __LINE__, k.deleting, objectId);
    // Starts as false, so a kind that no case handles is reported as a failed delete.
    bool deleted = false;
    switch (k.kind) {
        case MonitorObjectKind::Source: deleted = monitor->deleteSource(objectId); break;
        case MonitorObjectKind::Dimension: deleted = monitor->deleteDimension(objectId); break;
        case MonitorObjectKind::Threshold: deleted = monitor->deleteThreshold(objectId); break;
    }
    // The caller of a failed delete is told why, as the log is.
    if (!deleted) {
        errorText = kvbStringFormat("Unable to delete %s id=%d: %s", k.typeName, objectId, accessText(monitor.get()));
        // The data access object gave the failure its one level-5 record.
        reposLog(logger, KVLOG_INFO, kSource, __LINE__, "%s", errorText);
    }
    return deleted;
}

// The existing object of a monitoring kind: a source by its UUID, else its
// name; a dimension or threshold by its UUID, then by its name.
int monitorExisting(MonitorRepositoryDataAccess* monitor, const MonitorKindText& k, const KvbString& name,
                    const KvbString& uuid, KvbString* storedUUID) {
    // Turns one search into an id, -1 or kRowsNotRead, and releases the cursor on every path. A
    // null cursor is \"none\" only when name and UUID are both empty; with either of them set it
    // means the query failed.
    auto first = [&](ReposDataAccessCursor* rows) {
        MetadataCursorPtr owned(rows);
        if (owned == nullptr && !searches(name, uuid)) return -1;
        const int status = owned == nullptr ? FETCH_ERROR : firstRow(owned.get());
        if (status == FETCH_ERROR) return kRowsNotRead;
        if (status == FETCH_END) return -1;
        const int id = findColumn(owned.get(), k.idColumn);
        // Only sources have this column set; for the other kinds storedUUID stays as the caller
        // left it.
        if (k.uuidColumn != nullptr) {
            const int u = findColumn(owned.get(), k.uuidColumn);
            if (u >= 0) *storedUUID = textOr(owned->getString(u));
        }
        return id >= 0 ? owned->getInt(id) : -1;
    };
    // A source is looked for with a single call that gets both the name and the UUID.
    if (k.kind == MonitorObjectKind::Source) return first(monitor->findSource(-1, name, uuid));
    // For dimensions and thresholds the UUID goes first. If it finds nothing and the name finds id
    // 12, the result is 12. The name is tried only after -1, so a search by UUID that could not be
    // read is returned as such.
    int id = -1;
    if (!uuid.isEmpty()) id = first(findMonitorObject(monitor, k.kind, -1, name, uuid));
    if (id == -1 && !name.isEmpty()) id = first(findMonitorObject(monitor, k.kind, -1, name, KvbString("")));
    return id;
}

using RecordImported = std::function<void(int newId, const KvbString& documentUUID)>;
// The name and UUID to write; none when the holder of the document's UUID
// could not be read.
using DecidedIdentity = std::optional<std::pair<KvbString, KvbString>>;
using DecideIdentity =
    std::function<DecidedIdentity(const KvbString& documentName, const KvbString& documentUUID,
                                  const std::function<int(const KvbString&)>& findIdByUUID)>;

// The import of all three monitoring kinds: check the document, look for a stored object, claim
// and look again, create, record, then import the children. It is a free function, so the object
// manager's protected recordImported is passed in as a callback. A match returns true with the
// target id set and leaves the stored object unchanged.
bool monitorImport(Repository* repos, RepositoryMetadataSerializationContext* ctx, Logger* logger,
                   const MonitorKindText& k, RepositoryMetadataObject* root, int folderId, const KvbString& newName,
                   KvbString& errorText, const RecordImported& recordImported,
                   RepositoryImportExportManagerImpl* manager) {
    MonitorPtr monitor(repos != nullptr ? repos->createMonitorDataAccess() : nullptr);
    if (monitor == nullptr || root == nullptr)
        return importCannotStart(repos, ctx, logger, monitor != nullptr, root != nullptr, errorText);
    ThresholdRanges ranges;
    // Done before any look-up, so a threshold with a malformed range is refused even when a stored
    // one would have matched. For the other kinds ranges stays empty and unused.
    if (k.kind == MonitorObjectKind::Threshold && !readRanges(root, ranges, errorText)) {
        ctx->logMessage(ACTION_EVENT_ERROR, errorText);
        return false;
    }
    const KvbString documentUUID = textOr(root->getUUID());
    const KvbString documentName = attributeText(root, k.nameAttribute);
    KvbString storedUUID("");
    int existing = monitorExisting(monitor.get(), k, documentName, documentUUID, &storedUUID);
    // Missing a moment ago: looked for again under the locks its create
    // takes (a source's UUID, a dimension's or threshold's name), so an
    // object another import is creating is found once that import commits,
    // rather than refused as a clash by the create.
    if (existing == -1) {
        // The claim is made on the backend of the same access object that will do the create, so
        // both happen in one place.
        ReposDataAccess* backend = BaseRDAImpl::backendOf(monitor.get());
        // What is claimed follows from what the create must not duplicate: the UUID for a source,
        // the names for the other two. For these the document's name and the new name are both
        // claimed, since either may be the one stored.
        const bool claimed = k.kind == MonitorObjectKind::Source
                                 ? claimNames(backend, "EXSRC", {documentUUID})
                                 : claimNames(backend, k.kind == MonitorObjectKind::Dimension ? "DIMENS" : "THRHLD",
                                              {documentName, newName});
        if (!claimed) {
            // claimNames was given no string for its reason here, so the reason is taken from the
            // backend, with a general text when there is none.
            errorText = reasonOr(backend != nullptr ? reposBackendReason(backend) : KvbString(""),
                                 kvbStringFormat("Unable to claim the %s's name.", k.typeName));
            ctx->logMessage(ACTION_EVENT_ERROR, errorText);
            return false;
        }
        // Repeated under the locks with the same arguments. An object another import committed in
        // the meantime is now found and used.
        existing = monitorExisting(monitor.get(), k, documentName, documentUUID, &storedUUID);
    }
    // Must stay ahead of the match test, where kRowsNotRead would pass for an id.
    if (existing == kRowsNotRead)
        return rowsNotRead(ctx, logger, __LINE__, kvbStringFormat("Unable to look for the %s to import", k.typeName),
                           accessText(monitor.get()), errorText);
    if (existing != -1) {
        ctx->setIntProperty(root, ImportTargetProperties::TargetId, existing);
        // Dimensions and thresholds skip this: monitorExisting reads no stored UUID for them, and
        // storedUUID would still be empty.
        if (k.uuidColumn != nullptr) root->setUUID(storedUUID);
        return true;
    }
    // Only now is newName applied; both look-ups above used the name in the document.
    const KvbString name = importName(logger, root, k.nameAttribute, newName, k.changeName, __LINE__);
    const KvbString user = getCurrentUserName();
    const KvbString description = k.descAttribute != nullptr ? attributeText(root, k.descAttribute) : KvbString("");
    // id is filled by the create call. Success is judged by created, so id is not used before that
    // test.
    int id = -1;
    bool created = false;
    switch (k.kind) {
        case MonitorObjectKind::Source: created = monitor->createSource(name, documentUUID, user, folderId, &id); break;
        case MonitorObjectKind::Dimension:
            created = monitor->createDimension(name, description, user, documentUUID, folderId, &id);
            break;
        case MonitorObjectKind::Threshold:
            // The arrays are passed whole, and ranges.count tells how many leading slots are
            // valid. A document without ranges passes 0.
            created = monitor->createThreshold(name, description, user, documentUUID, folderId, ranges.count,
                                               ranges.names.data(), ranges.starts.data(), ranges.ends.data(),
                                               ranges.colors.data(), &id);
            break;
    }
    if (!created) {
        // The caller of a failed import is told why, not only the listener.
        errorText = kvbStringFormat(k.createFailed, name, accessText(monitor.get()));
        ctx->logMessage(ACTION_EVENT_ERROR, errorText);
        return false;
    }
    // Puts the new id on the root before the importer below is built on it.
    recordImported(id, documentUUID);
    // Released before the children are imported instead of at the end of the function. The error
    // text of a failed create had to be read earlier for that reason, and nothing below may use
    // monitor.
    monitor.reset();
    MetadataRecordPtr<MonitorObjectImporter> importer(new MonitorObjectImporter(manager, repos, root, k.kind));
    return importer->importChildren(folderId, errorText);
}

// The update of all three monitoring kinds. decide comes from the object manager and already knows
// the target's name and UUID; this function gives it the document's values and a way to find the
// holder of a UUID. The row is written before the children are imported.
bool monitorUpdate(Repository* repos, RepositoryMetadataSerializationContext* ctx, const MonitorKindText& k,
                   RepositoryMetadataObject* root, int targetId, int folderId, KvbString& errorText,
                   const DecideIdentity& decide, RepositoryImportExportManagerImpl* manager) {
    if (targetId < 1) return importNoTarget(ctx, manager->getLogger(), k.typeName, targetId, errorText);
    MonitorPtr monitor(repos != nullptr ? repos->createMonitorDataAccess() : nullptr);
    if (monitor == nullptr || root == nullptr)
        return importCannotStart(repos, ctx, manager->getLogger(), monitor != nullptr, root != nullptr, errorText);
    ThresholdRanges ranges;
    // Refuses a malformed range before the stored threshold is touched.
    if (k.kind == MonitorObjectKind::Threshold && !readRanges(root, ranges, errorText)) {
        ctx->logMessage(ACTION_EVENT_ERROR, errorText);
        return false;
    }
    const auto decided = decide(attributeText(root, k.nameAttribute), textOr(root->getUUID()),
                                [&](const KvbString& uuid) {
                                    // No query for an empty UUID: -1 says that no object holds it.
                                    if (uuid.isEmpty()) return -1;
                                    // The name is empty so that only the UUID decides. A null
                                    // cursor is a failed read here without further tests, because
                                    // a UUID was surely given.
                                    MetadataCursorPtr rows(findMonitorObject(monitor.get(), k.kind, -1, KvbString(""), uuid));
                                    if (rows == nullptr) return kRowsNotRead;
                                    const int column = findColumn(rows.get(), k.idColumn);
                                    int id = -1;
                                    // Walks every row and keeps the last id, as lastRowId does. A
                                    // failure part-way gives kRowsNotRead even when an id was
                                    // already seen.
                                    if (walkRows(rows.get(), [&] {
                                            if (column >= 0) id = rows->getInt(column);
                                        }) == RowWalk::Failed)
                                        return kRowsNotRead;
                                    return id;
                                });
    // An empty result means the holder could not be read. It has to be handled before decided is
    // dereferenced below, and the access object must still be open for its reason.
    if (!decided)
        return rowsNotRead(ctx, manager->getLogger(), __LINE__,
                           kvbStringFormat("Unable to look for the %s that holds the document's UUID", k.typeName),
                           accessText(monitor.get()), errorText);
    const KvbString user = getCurrentUserName();
    const KvbString description = k.descAttribute != nullptr ? attributeText(root, k.descAttribute) : KvbString("");
    // Like created in the import, false until a call succeeds, so an unhandled kind ends in the
    // error below.
    bool updated = false;
    switch (k.kind) {
        case MonitorObjectKind::Source:
            updated = monitor->updateSource(targetId, decided->first, user, folderId);
            break;
        case MonitorObjectKind::Dimension:
            updated = monitor->updateDimension(targetId, decided->first, description, user, folderId);
            break;
        case MonitorObjectKind::Threshold:
            updated = monitor->updateThreshold(targetId, decided->first, description, user, folderId, ranges.count,
                                               ranges.names.data(), ranges.starts.data(), ranges.ends.data(),
                                               ranges.colors.data());
            break;
    }
    if (!updated) {
        errorText = withAccessText(k.updateFailed, accessText(monitor.get()));
        ctx->logMessage(ACTION_EVENT_ERROR, errorText);
        return false;
    }
    // The access object is given back once the row is written and its error text is no longer
    // needed; the importer runs without it.
    monitor.reset();
    MetadataRecordPtr<MonitorObjectImporter> importer(new MonitorObjectImporter(manager, repos, root, k.kind));
    return importer->importChildren(folderId, errorText);
}

}  // namespace

// Defines the four operations of one monitoring kind from its text constant. The lambdas are
// written inside the member functions, which gives the free functions above access to the
// protected recordImported, decideUpdateIdentity and exportWithRecord steps. The wrapper around
// decideUpdateIdentity turns holderUnread into an empty optional, so monitorUpdate cannot pick up
// a name or UUID that was not decided. They capture by reference, which holds because they are
// called before the operation returns. Deleting goes by id alone, so the UUID is unnamed.
#define REPOS_MONITOR_KIND(Name, Text)                                                          \
    bool Name::deleteObject(int objectId, const KvbString&, KvbString& errorText) {                                  \
        return monitorDelete(repository(), manager->getLogger(), Text, objectId, errorText);                         \
    }                                                                                                                \
    bool Name::exportObject(int objectId, const KvbString& objectUUID, KvbString& document, KvbString& errorText) {  \
        return exportWithRecord(Text.typeName, objectUUID, document, errorText, Text.exportNoObject,                 \
                                Text.exportNoRecord, [&]() -> MetadataExporter* {                                    \
                                    return new MonitorObjectExporter(manager, repository(), objectId, objectUUID,    \
                                                                     Text.kind);                                     \
                                });                                                                                  \
    }                                                                                                                \
    bool Name::importObject(RepositoryMetadataObject* root, int folderId, const KvbString& newName,                  \
                            KvbString& errorText) {                                                                  \
        return monitorImport(                                                                                        \
            repository(), context(), manager->getLogger(), Text, root, folderId, newName, errorText,                 \
            [&](int id, const KvbString& uuid) { recordImported(root, Text.typeName, id, uuid, Text.created); },    \
            manager);                                                                                                \
    }                                                                                                                \
    bool Name::updateObjectOnImport(RepositoryMetadataObject* root, int targetId, const KvbString& targetUUID,        \
                                    int folderId, const KvbString& targetName, KvbString& errorText) {               \
        return monitorUpdate(                                                                                        \
            repository(), context(), Text, root, targetId, folderId, errorText,                                      \
            [&](const KvbString& documentName, const KvbString& documentUUID,                                        \
                const std::function<int(const KvbString&)>& finder) -> DecidedIdentity {                             \
                const UpdateIdentity d = decideUpdateIdentity(Text.typeName, targetId, documentName, documentUUID,   \
                                                              targetName, targetUUID, finder);                       \
                if (d.holderUnread) return std::nullopt;                                                             \
                return std::make_pair(d.name, d.uuid);                                                               \
            },                                                                                                       \
            manager);                                                                                                \
    }

// Each use must pair a class with the constant of its own kind: the constant picks the data access
// calls as well as the texts, so a wrong pair would compile and work on another kind's rows.
REPOS_MONITOR_KIND(SourceManagerImpl, kSourceText)
REPOS_MONITOR_KIND(DimensionManagerImpl, kDimensionText)
REPOS_MONITOR_KIND(ThresholdManagerImpl, kThresholdText)

#undef REPOS_MONITOR_KIND
