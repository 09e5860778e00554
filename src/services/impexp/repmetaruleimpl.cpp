// The rule records of the import/export document.
#include "services/impexp/repmetaruleimpl.h"

#include "domain/base_rdaimpl_frame.h"
#include "domain/common_rdaimpl.h"
#include "kvbase/kvb_util.h"
#include "kvlog/kvlog.h"
#include "kvres/kvres_serialization.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/repos_data_access_cursor.h"

namespace {

constexpr const char* kRuleSource = "repmetaruleimpl";


// The text of a column of the current row, empty when the row lacks it.
KvbString columnValue(ReposDataAccessCursor* rows, int column) {
    // Accepts the negative index that importers hand over when findColumn found no such column, so
    // a look-up and its read can be chained without a test between them.
    return column >= 0 ? textOr(rows->getString(column)) : KvbString("");
}

}  // namespace

// Gives the caller a newly allocated exporter that nothing here keeps track of, so freeing it
// falls to the caller. Without a repository the result is null and has to be tested before use.
MetadataExporter* createRuleExporter(RepositoryImportExportManagerImpl* manager, Repository* repository,
                                     int objectId, const KvbString& objectUUID) {
    if (repository == nullptr) return nullptr;
    return new RuleExporter(manager, repository, objectId, objectUUID);
}

// ---------------------------------------------------------------- export

bool RuleExporter::exportTo(RepositoryMetadataObject* root, KvbString& errorText) {
    // Fails without setting errorText; the failures further down do give a reason.
    if (root == nullptr) return false;
    RepositoryMetadataSerializationContext* ctx = context();
    // The UUID carried by root replaces the one given at construction, so the search below and the
    // document agree on the identity of the rule.
    objectUUID = textOr(root->getUUID());
    const KvbString name = attributeText(root, "RU_DESC");
    // When looksFor answers no, no query is sent at all and the status becomes FETCH_END, which is
    // reported below as a rule not found, not as a failed read.
    const bool searched = looksFor(objectId, name, objectUUID);
    MetadataCursorPtr rows(common != nullptr && searched ? common->findRule(objectId, name, objectUUID) : nullptr);
    // A null cursor after a search counts as a read error. The order of the tests matters:
    // firstRow is only reached with a cursor to read from.
    const int status = !searched ? FETCH_END : rows == nullptr ? FETCH_ERROR : firstRow(rows.get());
    // Without a common data access object the status is also FETCH_ERROR, but there was no query
    // to blame, so that case falls through to the not-found message.
    if (status == FETCH_ERROR && common != nullptr)
        return rowsNotRead(ctx, logger(), __LINE__,
                           kvbStringFormat("Unable to export rule name=\"%s\" id=%d", name, objectId),
                           rowsFailure(rows.get(), commonAccessText(common)), errorText);
    if (status != FETCH_ROW) {
        errorText =
            kvbStringFormat("Unable to export rule, object not found with name=\"%s\" id=%d", name, objectId);
        reposLog(logger(), KVLOG_INFO, kRuleSource, __LINE__, "%s", errorText);
        ctx->logMessage(ACTION_EVENT_ERROR, errorText);
        return false;
    }
    const int columns = rows->getNumCols();
    // Copies the row column by column under the repository's own column names, so a column added
    // to the query reaches the document without a change here.
    for (int i = 0; i < columns; ++i) {
        const KvbString column = rows->getColName(i);
        root->setAttribute(column, textOr(rows->getString(i)));
        // The rule may have been found by name or UUID, so the id of the row takes over from the
        // one given at construction. For example, a row whose RU_ID is 42 makes the fields and
        // custom metrics of rule 42 the ones exported, whatever id the search began with.
        if (column.equals("RU_ID", false)) objectId = rows->getInt(i);
    }
    // Lets go of the rule's cursor before the child collections open theirs; what is needed from
    // the row is by now in root and objectId.
    rows.reset();
    if (!exportFields(root, objectId, errorText)) return false;
    return exportCustomMetrics(root, errorText);
}

// Takes each row's object from the context by field name, where metrics and mappings get a new
// object with a new UUID. A row for which the context gives no object is passed over and the walk
// goes on. A null root means nothing to fill and is a success.
bool RuleExporter::exportFields(RepositoryMetadataObject* root, int ruleId, KvbString& errorText) {
    if (root == nullptr) return true;
    RepositoryMetadataSerializationContext* ctx = context();
    MetadataCursorPtr rows(common != nullptr ? common->getRuleFields(ruleId) : nullptr);
    // A query that failed is no empty list: the document would lose the rows.
    if (rows == nullptr)
        return rowsNotRead(ctx, logger(), __LINE__, kvbStringFormat("Reading the fields of rule id=%d", ruleId),
                           commonAccessText(common), errorText);
    if (walkRows(rows.get(), [&] {
            RowValues row(rows.get());
            const KvbString fieldName = textOr(row["FI_NAME"]);
            RepositoryMetadataObject* field = ctx->getKeyedObject("Field", "FI_NAME", fieldName);
            if (field == nullptr) return;
            writeRowByName(row, field);
            root->addChild("Fields", field);
            ctx->logMessage(ACTION_EVENT_DEBUG,
                            kvbStringFormat("Including field in rule export, field name=%S", fieldName));
        }) == RowWalk::Failed)
        return rowsNotRead(ctx, logger(), __LINE__, kvbStringFormat("Reading the fields of rule id=%d", ruleId),
                           rowsFailure(rows.get(), commonAccessText(common)), errorText);
    return true;
}

// Reads by objectId and not by a parameter, so it depends on exportTo having set that from the row
// found. The cursor over the metrics stays open while the fields and mappings of the current
// metric are queried.
bool RuleExporter::exportCustomMetrics(RepositoryMetadataObject* root, KvbString& errorText) {
    if (root == nullptr) return true;
    RepositoryMetadataSerializationContext* ctx = context();
    MetadataCursorPtr rows(common != nullptr ? common->getRuleCustomMetrics(objectId) : nullptr);
    if (rows == nullptr)
        return rowsNotRead(ctx, logger(), __LINE__,
                           kvbStringFormat("Reading the custom metrics of rule id=%d", objectId),
                           commonAccessText(common), errorText);
    // Carries a nested failure out of the walk. The callback returns it to stop at that metric,
    // and the last line hands it to the caller along with the errorText the nested call was given.
    bool result = true;
    if (walkRows(rows.get(), [&] {
            RowValues row(rows.get());
            const int cmId = row["CM_ID"].asInt();
            // The value is dropped because the access itself is what counts. It has to come before
            // writeRowByName, or the empty column would not be among those written.
            row["CM_UUID"];  // a rule's metric rows hold none: written empty
            RepositoryMetadataObject* metric = ctx->createObject("CustomMetric", kvbGetUUID());
            // Answering true keeps the walk going, so only this metric is left out.
            if (metric == nullptr) return true;
            writeRowByName(row, metric);
            // The metric joins the document before its own children are read; if one of those
            // reads fails, it is already attached to root.
            root->addChild("CustomMetrics", metric);
            ctx->logMessage(ACTION_EVENT_DEBUG, kvbStringFormat("Including custom metric in rule export, name=%S",
                                                                textOr(row["CM_DESC"])));
            result = exportCustomMetricFields(metric, cmId, errorText);
            if (result) result = exportFieldMappings(metric, cmId, errorText);
            return result;
        }) == RowWalk::Failed)
        return rowsNotRead(ctx, logger(), __LINE__,
                           kvbStringFormat("Reading the custom metrics of rule id=%d", objectId),
                           rowsFailure(rows.get(), commonAccessText(common)), errorText);
    return result;
}

// Mappings belong to a pair of rule and metric, so the query takes both objectId and cmId: the
// same metric under another rule has its own list. A null metric is a failure here, unlike a null
// root in the collection exporters above.
bool RuleExporter::exportFieldMappings(RepositoryMetadataObject* metric, int cmId, KvbString& errorText) {
    if (metric == nullptr) return false;
    RepositoryMetadataSerializationContext* ctx = context();
    MetadataCursorPtr rows(common != nullptr ? common->getCustomMetricFieldMaps(objectId, cmId) : nullptr);
    if (rows == nullptr)
        return rowsNotRead(ctx, logger(), __LINE__,
                           kvbStringFormat("Reading the field mappings of custom metric=%d", cmId),
                           commonAccessText(common), errorText);
    if (walkRows(rows.get(), [&] {
            RepositoryMetadataObject* mapping = ctx->createObject("CustomMetricFieldMap", kvbGetUUID());
            if (mapping == nullptr) return;
            writeRowByName(RowValues(rows.get()), mapping);
            metric->addChild("CustomMetricFieldMappings", mapping);
        }) == RowWalk::Failed)
        return rowsNotRead(ctx, logger(), __LINE__,
                           kvbStringFormat("Reading the field mappings of custom metric=%d", cmId),
                           rowsFailure(rows.get(), commonAccessText(common)), errorText);
    return true;
}

// ---------------------------------------------------------------- import

bool RuleImporter::importChildren(int, KvbString& errorText) {
    if (importObject == nullptr) return false;
    // The order of the tests keeps clearRuleMembers from being called on a null object, and a rule
    // made by this import skips the clearing since it has no members yet. Emptying a stored rule
    // first is what lets importFields number its list from 1 and write without looking for
    // existing links.
    if (common == nullptr || (!newRule && !common->clearRuleMembers(targetId))) {
        errorText = kvbStringFormat("Error clearing existing rule: %s", commonAccessText(common));
        context()->logMessage(ACTION_EVENT_ERROR, errorText);
        return false;
    }
    // Custom metrics are only started once the whole field list has been written; the first
    // failure ends the import and its reason is already in errorText.
    if (!importFields(errorText)) return false;
    return importCustomMetrics(errorText);
}

bool RuleImporter::importFields(KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    MetadataChildrenPtr children(importObject->getChildren("Fields"));
    // A document without this collection describes a rule with no fields, which is valid, so the
    // import goes on to the custom metrics.
    if (children == nullptr) {
        reposLog(logger(), KVLOG_INFO, kRuleSource, __LINE__, "No rule fields found to import.");
        return true;
    }
    // Only CommonRDAImpl offers the numbered insert and the batching used at the end. With another
    // implementation the cast gives null, and each field is linked inside the loop through
    // addRuleField instead.
    auto* rules = dynamic_cast<CommonRDAImpl*>(common);
    // The fields are looked up (and made where missing) first, then the
    // rule's list is written in one run: a look-up between two rows of the
    // list would send each row on its own.
    std::vector<KvbString> linked;
    while (children->next()) {
        RepositoryMetadataObject* field = children->current();
        if (field == nullptr) continue;
        const KvbString name = attributeText(field, "FI_NAME");
        const KvbString description = attributeText(field, "FI_DESC");
        // A rule field is known by its name alone: a nameless one would only
        // leave an unnamed field in the field list behind, then fail.
        if (name.isEmpty()) {
            errorText = "Error adding field to rule: a field of the document has no name.";
            ctx->logMessage(ACTION_EVENT_ERROR, errorText);
            return false;
        }
        // The rule's list is empty here (just made, or just cleared), so
        // the fields this import links are the whole list: each is written
        // once, at its place, and a name the document repeats is skipped.
        if (!fieldsAdded.insert(name.str()).second) continue;
        // Declared outside the block so that it outlives the look-up's cursor, which is gone
        // before addField may write to the field list.
        bool listed = false;
        {
            // A field that could not be looked for would be added a second time.
            MetadataCursorPtr rows{common->getField(name)};
            const int status = rows ? firstRow(rows.get()) : FETCH_ERROR;
            if (status == FETCH_ERROR)
                return rowsNotRead(ctx, logger(), __LINE__, kvbStringFormat("Looking for field \"%s\"", name),
                                   rowsFailure(rows.get(), commonAccessText(common)), errorText);
            // A row alone is not enough: its FI_NAME must also match the name asked for, otherwise
            // the field is treated as missing and created.
            listed = status == FETCH_ROW &&
                     columnValue(rows.get(), findColumn(rows.get(), "FI_NAME")).compare(name, false) == 0;
        }
        if (!listed) {
            ctx->logMessage(ACTION_EVENT_INFO, kvbStringFormat("Creating field \"%s\" for Rule import.", name));
            if (!common->addField(name, description)) {
                errorText = kvbStringFormat("Error adding field to rule: %s", commonAccessText(common));
                ctx->logMessage(ACTION_EVENT_ERROR, errorText);
                return false;
            }
        }
        // Only the name is kept for the later run. The description serves to create a missing
        // field, or goes along with addRuleField on the other route.
        if (rules != nullptr) {
            linked.push_back(name);
        } else if (!common->addRuleField(targetId, name, description)) {
            return linkFailed(errorText);
        }
    }
    // Opened after the last look-up, so that no query falls between the inserts. On the other
    // route rules is null and linked is empty, so the loop below does nothing.
    BaseRDAImpl::RowBatchScope batches(rules);
    int sequence = 0;
    // Numbers follow the order of the document and have no gaps, because repeats were dropped
    // before this point: fields A, B, A leave A and B in linked, written with sequence 1 and 2.
    for (const KvbString& name : linked)
        if (!rules->insertRuleField(targetId, name, ++sequence)) return linkFailed(errorText);
    // A successful insert may only mean that the row is waiting in the batch, so success is not
    // known until flush has answered. linkFailed returns false, which makes a failed flush the
    // result of the import.
    return batches.flush() || linkFailed(errorText);
}

// Returns false in every case so that callers can return its result directly. The text is taken
// from the data access object at the time of the call, so call it straight after the step that
// failed.
bool RuleImporter::linkFailed(KvbString& errorText) {
    // The caller of a failed import must learn why, not only the listener.
    errorText = kvbStringFormat("Error adding field mapping to rule: %s", commonAccessText(common));
    context()->logMessage(ACTION_EVENT_ERROR, errorText);
    return false;
}

bool RuleImporter::importCustomMetrics(KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    MetadataChildrenPtr children(importObject->getChildren("CustomMetrics"));
    if (children == nullptr) {
        reposLog(logger(), KVLOG_INFO, kRuleSource, __LINE__, "No rule custom metrics found to import.");
        return true;
    }
    bool result = true;
    // Serves as the default for metrics without an RM_SEQ and follows on from the last number
    // used. If the document gives 1, then 5, then none, and getIntAttribute leaves the variable
    // alone for the third, the metrics are linked with 1, 5 and 6.
    int sequence = 1;
    while (result && children->next()) {
        RepositoryMetadataObject* metric = children->current();
        if (metric == nullptr) continue;
        int cmId = -1;
        // A metric that can be neither found nor made, or whose fields are
        // refused, fails the import: the rule would lose it and its stored
        // row would stay behind without fields.
        if (!resolveCustomMetric(metric, cmId, errorText)) return false;
        // A metric resolved without an id is not linked and its children are not imported, yet it
        // still uses up a sequence number below.
        if (cmId >= 0) {
            metric->getIntAttribute("RM_SEQ", sequence);
            // Notes the repository's id on the document object, so that later steps of the
            // operation can learn which stored metric it became.
            ctx->setIntProperty(metric, ImportTargetProperties::TargetId, cmId);
            // The link between rule and metric is written before the metric's fields and mappings;
            // the mappings are stored under the pair of targetId and cmId that this link
            // establishes.
            if (common->addRuleCustomMetric(targetId, cmId, sequence)) {
                ctx->logMessage(ACTION_EVENT_INFO, kvbStringFormat("Adding custom metric \"%s\" to Rule.",
                                                                   attributeText(metric, "CM_DESC")));
                result = importCustomMetricFields(metric, cmId, errorText);
                if (result) result = importFieldMappings(metric, cmId, errorText);
            } else {
                errorText = kvbStringFormat("Error mapping custom metric to Rule: %s", commonAccessText(common));
                ctx->logMessage(ACTION_EVENT_ERROR, errorText);
                // The data access object gave the failure its one level-5 record.
                reposLog(logger(), KVLOG_INFO, kRuleSource, __LINE__, "%s", errorText);
                // Ends the loop through its condition, so no later metric is tried after a failed
                // link.
                result = false;
            }
        }
        ++sequence;
    }
    return result;
}

// Adds the mappings the rule and metric do not have yet. The stored rows are read again for each
// mapping, so one added earlier in this loop can be found as well and a repeat in the document is
// not inserted twice. A null metric is treated like one without mappings.
bool RuleImporter::importFieldMappings(RepositoryMetadataObject* metric, int cmId, KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    MetadataChildrenPtr children(metric != nullptr ? metric->getChildren("CustomMetricFieldMappings") : nullptr);
    if (children == nullptr) {
        reposLog(logger(), KVLOG_INFO, kRuleSource, __LINE__, "No custom metric field mappings found to import.");
        return true;
    }
    bool result = true;
    while (result && children->next()) {
        RepositoryMetadataObject* mapping = children->current();
        if (mapping == nullptr) continue;
        const int seq = intAttribute(mapping, "RM_SEQ");
        const KvbString fieldName = attributeText(mapping, "FI_NAME");
        const KvbString metricField = attributeText(mapping, "CM_FLDNM");
        const KvbString type = attributeText(mapping, "CM_TYPE");
        bool stored = false;
        {
            // Mappings not seen would be added a second time.
            MetadataCursorPtr rows{common->getCustomMetricFieldMaps(targetId, cmId)};
            // Column positions are looked up once per cursor, before the walk. A null cursor gives
            // -1 for all of them and is then reported as a failed read by the test that follows.
            const int seqColumn = rows ? findColumn(rows.get(), "RM_SEQ") : -1;
            const int fieldColumn = rows ? findColumn(rows.get(), "FI_NAME") : -1;
            const int metricColumn = rows ? findColumn(rows.get(), "CM_FLDNM") : -1;
            const int typeColumn = rows ? findColumn(rows.get(), "CM_TYPE") : -1;
            if (!rows || walkRows(rows.get(), [&] {
                    // All four values must agree. With sequence 2 stored for the same field,
                    // metric field and type, a document entry with sequence 3 is a new mapping. A
                    // result without an RM_SEQ column never matches, while another missing column
                    // compares as empty text.
                    stored = seqColumn >= 0 && rows->getInt(seqColumn) == seq &&
                             columnValue(rows.get(), fieldColumn).compare(fieldName, true) == 0 &&
                             columnValue(rows.get(), metricColumn).compare(metricField, true) == 0 &&
                             columnValue(rows.get(), typeColumn).compare(type, true) == 0;
                    // Stopping at the first match is essential: stored is assigned anew for each
                    // row, so reading on would let the next row set it back to false and the
                    // mapping would be added again.
                    return !stored;
                }) == RowWalk::Failed)
                return rowsNotRead(ctx, logger(), __LINE__,
                                   kvbStringFormat("Reading the field mappings of custom metric=%d", cmId),
                                   rowsFailure(rows.get(), commonAccessText(common)), errorText);
        }
        if (stored) {
            ctx->logMessage(ACTION_EVENT_DEBUG,
                            kvbStringFormat("Using existing custom metric \"%s\" to field mapping \"%s\" for Rule import",
                                            metricField, fieldName));
        } else if (common->addCustomMetricFieldMap(targetId, cmId, seq, fieldName, metricField, type)) {
            ctx->logMessage(
                ACTION_EVENT_INFO,
                kvbStringFormat("Creating custom metric \"%s\" to field mapping \"%s\" for Rule import.", metricField,
                                fieldName));
        } else {
            // Stops the loop at the first mapping that cannot be written; importCustomMetrics
            // passes the failure on and tries no further metric.
            result = false;
            errorText = kvbStringFormat("Error creating field mapping for custom metric: %s", commonAccessText(common));
            ctx->logMessage(ACTION_EVENT_ERROR, errorText);
        }
    }
    return result;
}
