// The profile job records of the import/export document.
#include "services/impexp/repmetaprofjobimpl.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "domain/base_rdaimpl_frame.h"
#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_util.h"
#include "kvlog/kvlog.h"
#include "kvres/kvres_serialization.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/profile_repository_data_access.h"
#include "reposadmin/repos_data_access_cursor.h"
#include "reposadmin/repository.h"
#include "services/impexp/repimpexpmgr.h"
#include "services/impexp/repmetaruleimpl.h"
#include "services/impexp/repobjmgr.h"

namespace {

// Copies a profile job between its repository rows and a tree of document objects, in both
// directions. The exporter goes from the job's row down through sources, tables and fields, and
// notes rows it cannot read in unreadRows, which fails the whole export. The importer goes down
// the same tree and keeps new ids on the document objects as TargetId, where later steps find
// them. The job manager creates the data access object, writes the job's own row and then runs the
// importer, which first clears a job that is not new.
constexpr const char* kSource = "repmetaprofjobimpl";
constexpr const char* kNoRepository = "The import/export manager has no repository.";


// How a row becomes attributes: in the cursor's column order, in the order
// of the column names, or in column order with null as an empty text (the
// job itself and its plain name/value rows).
enum class Layout { Columns, Names, PlainColumns };

// What runExportStep needs to know of one collection. The collection name is also the word in the
// failure text, as in "Unable to read the profile job's Alerts". The line is the caller's, so that
// a log entry points at the step that failed and not at the helper all steps share.
struct ExportStep {
    const char* collection;
    const char* type;
    const char* keyColumn;  // null: a new object per row
    Layout layout;
    int line;
};

// The cursor's current row is written as it stands, and a null goes through textOr first. The
// result of setAttribute is not looked at, so a column that is refused does not keep the later
// ones out, unlike in writeRow of runExportStep.
void writePlainColumns(ReposDataAccessCursor* rows, RepositoryMetadataObject* object) {
    const int columns = rows->getNumCols();
    for (int i = 0; i < columns; ++i) object->setAttribute(rows->getColName(i), textOr(columnText(rows, i)));
}

// The listener's lines take their values from the finished object and not from the cursor, so they
// show what the document received.
KvbString readBack(RepositoryMetadataObject* object, const char* name) { return attributeText(object, name); }

}  // namespace

// The exporter keeps profile as a plain pointer and uses it for its queries, so whoever made the
// access object must keep it until the export has ended. exportObject does this by holding it in
// its own frame.
ProfileJobExporter::ProfileJobExporter(RepositoryImportExportManagerImpl* manager, Repository* repository,
                                       ProfileRepositoryDataAccess* profile, int objectId,
                                       const KvbString& objectUUID)
    : MetadataExporter(manager, repository, objectId, objectUUID), profile(profile),
      forwardReads_(forwardReadsOf(profile)) {}

namespace {

// One collection under one parent, filled from one query. keep (optional)
// decides on the raw row; debug (optional) gives the listener's line from
// the attached child; children runs the child's own steps, and the last
// child's result is the step's. Rows that cannot be read end the step with
// false and leave what was being read in unreadRows (the first such read
// only), which fails the whole export. known (optional) keeps the step's
// columns from one of its cursors to the next.
bool runExportStep(RepositoryMetadataSerializationContext* ctx, Logger* logger, KvbString& unreadRows,
                   RepositoryMetadataObject* parent,
                   ReposDataAccessCursor* query, const ExportStep& step,
                   const std::function<bool(ReposDataAccessCursor*)>& keep,
                   const std::function<KvbString(RepositoryMetadataObject*)>& debug,
                   const std::function<bool(RepositoryMetadataObject*, ReposDataAccessCursor*)>& children,
                   ProfileJobExporter::StepColumns* known = nullptr) {
    // The step takes over the cursor it is given, so callers pass the result of a query directly
    // and keep no pointer to it. This includes a null result, which is dealt with just below.
    MetadataCursorPtr rows(query);
    // A query that failed is no empty collection: the document would be a
    // false copy of the job. The export adds the object's reason.
    if (rows == nullptr) {
        const KvbString text = kvbStringFormat("Unable to read the profile job's %s", step.collection);
        reposLog(logger, KVLOG_INFO, kSource, step.line, "%S", text);
        if (unreadRows.isEmpty()) unreadRows = text;
        return false;
    }
    // A collection without rows leaves this as it is, so an empty step counts as a success.
    bool result = true;
    // The columns a row is written from, in the order its layout writes
    // them (Names: by name, the last of equal names counting, as RowValues
    // keeps them), read once for the cursor rather than once a row.
    ProfileJobExporter::StepColumns own;
    // With known, the column order outlives this call. A step that runs once per field then works
    // it out for the first field and finds it ready for the next.
    ProfileJobExporter::StepColumns& columns = known != nullptr ? *known : own;
    bool columnsRead = false;
    // The columns are asked for when the first row is to be written, so a step whose rows are all
    // turned down by keep, or that has no rows, does not ask for them.
    auto writeRow = [&](RepositoryMetadataObject* child) {
        if (!columnsRead) {
            columnsRead = true;
            const int count = rows->getNumCols();
            // Columns kept from an earlier cursor are used again when the number of columns is the
            // same; their names are not compared. One StepColumns must therefore serve one query
            // whose column list does not change between calls.
            if (count != columns.count) {
                columns.count = count;
                columns.written.clear();
                if (step.layout == Layout::Names) {
                    // The map sorts the names, and a later column of the same name overwrites the
                    // index of the earlier one. Columns B, A, B at 0, 1, 2 end as A from 1 and B
                    // from 2.
                    std::map<KvbString, int> byName;
                    for (int i = 0; i < count; ++i) byName[rows->getColName(i)] = i;
                    columns.written.assign(byName.begin(), byName.end());
                } else {
                    for (int i = 0; i < count; ++i) columns.written.emplace_back(rows->getColName(i), i);
                }
            }
        }
        // An attribute the object refuses ends the writing of this row. The remaining columns are
        // left out, but the child is still added to its collection.
        for (const auto& [name, i] : columns.written)
            if (!child->setAttribute(name, columnText(rows.get(), i))) return;
    };
    // The step's names as the context takes them, made once for its rows.
    const KvbString type(step.type), collection(step.collection);
    const KvbString keyColumn(step.keyColumn != nullptr ? step.keyColumn : "");
    // Once rows could not be read anywhere, the export has failed: no row
    // more is read or written.
    const RowWalk walk = walkRows(rows.get(), [&] {
        // keep sees the raw row before an object is asked for, so a row it turns down leaves
        // nothing in the document. The true returned here only means that the walk goes on.
        if (keep && !keep(rows.get())) return true;
        RepositoryMetadataObject* child = nullptr;
        if (step.keyColumn != nullptr) {
            const int at = findColumn(rows.get(), step.keyColumn);
            // The key is the column's text, so a row with CH_ID 12 asks for the Chart with key
            // "12". A row that lacks the column or holds null there asks with an empty key.
            child = ctx->getKeyedObject(type, keyColumn, at >= 0 ? textOr(columnText(rows.get(), at)) : KvbString(""));
        } else {
            // Rows without a key column get a fresh UUID each, so two rows with the same content
            // become two objects.
            child = ctx->createObject(type, kvbGetUUID());
        }
        // A row for which the context gives no object is passed over and does not fail the step.
        if (child == nullptr) return true;
        if (step.layout == Layout::PlainColumns)
            writePlainColumns(rows.get(), child);
        else
            writeRow(child);
        // The attributes are written before this point because debug and children read them back
        // from the child. exportTableMetrics, for one, takes CM_ID and SEQ_ID from the object and
        // not from the row.
        parent->addChild(collection, child);
        // The listener's line is only made for a listener to read.
        if (debug && ctx->listening()) ctx->logMessage(ACTION_EVENT_DEBUG, debug(child));
        // Each row overwrites the result of the one before: false for row 1 and true for row 2
        // make the step return true. A failure that must end the export has to go into unreadRows,
        // which the next line tests.
        if (children) result = children(child, rows.get());
        return unreadRows.isEmpty();
    });
    // Failed stands for rows that could not be read. A walk that the callback stopped does not
    // come here; it ends with result, and its reason is already in unreadRows.
    if (walk == RowWalk::Failed) {
        if (unreadRows.isEmpty()) {
            // The step knows only its cursor, so it offers no other text to fall back on. When the
            // cursor has no reason either, the message is written without ": ", and exportTo takes
            // that as the sign to add the profile's own error text.
            const KvbString reason = rowsFailure(rows.get(), KvbString(""));
            unreadRows = reason.isEmpty()
                             ? kvbStringFormat("Unable to read the profile job's %s", step.collection)
                             : kvbStringFormat("Unable to read the profile job's %s: %S", step.collection, reason);
        }
        return false;
    }
    return result;
}

// The int value of a named column of the current row (fallback when the
// row lacks it or it is null).
int rowInt(ReposDataAccessCursor* rows, const char* name, int fallback = -1) {
    // The null test keeps a null id from being read as a number. With the default fallback, a
    // chart row without CH_ID gives -1, which exportJobCharts then recognises as "no id".
    const int at = findColumn(rows, name);
    if (at < 0 || rows->isNull(at)) return fallback;
    return rows->getInt(at);
}

}  // namespace

// Writes the job's own row first and the collections after it, in a fixed order. A false result
// can leave the root partly filled, because nothing already written is taken back, so the document
// is of use only after true.
bool ProfileJobExporter::exportTo(RepositoryMetadataObject* root, KvbString& errorText) {
    if (root == nullptr) return false;
    RepositoryMetadataSerializationContext* ctx = context();
    MetadataCursorPtr job(profile != nullptr ? profile->getProfileJob(objectId) : nullptr);
    // A missing access object gives no cursor and so FETCH_ERROR as well. The next test asks for a
    // profile too, so this case goes on to the "not found" answer and not to one that would need
    // the profile's error text.
    const int status = job == nullptr ? FETCH_ERROR : firstRow(job.get());
    // A job that cannot be read is not "not found": the caller would take
    // an existing job for a missing one.
    if (status == FETCH_ERROR && profile != nullptr)
        return rowsNotRead(ctx, logger(), __LINE__, kvbStringFormat("Unable to read profile job id=%d", objectId),
                           rowsFailure(job.get(), accessText(profile)), errorText);
    // A job id no row has is as much a failure as a failed query: an empty
    // document would import as a job without name or content.
    if (status != FETCH_ROW) {
        ctx->logMessage(ACTION_EVENT_ERROR, kvbStringFormat("Unable to find profile job object with id=%d", objectId));
        errorText = KvbString("A profile job was not found to export.");
        return false;
    }
    writePlainColumns(job.get(), root);
    // The job's cursor is let go before the steps open theirs; nothing below needs its row any
    // more.
    job.reset();
    // The steps fill this text only while it is empty, so it has to start empty for the first
    // failure of this export to be the one reported.
    unreadRows = KvbString("");
    // A step whose rows could not be read ends the export there.
    auto read = [&](bool stepResult) { return stepResult && unreadRows.isEmpty(); };
    // All seven steps return true even when their rows could not be read, so read() has to look at
    // unreadRows as well. The && then keeps the later queries from being made once one step has
    // failed.
    const bool exported = read(exportJobCharts(root, errorText)) && read(exportAlerts(root, errorText)) &&
                          read(exportDSNs(root, errorText)) && read(exportFieldCfgs(root, errorText)) &&
                          read(exportGlobalMetrics(root, errorText)) && read(exportKeyValues(root, errorText)) &&
                          read(exportRDACfgs(root, errorText));
    // Steps that leave out a part whose write failed go on; rows that could
    // not be read make the document a false copy of the job.
    // A step that knew the reason wrote it after ": ".
    if (!unreadRows.isEmpty())
        return rowsNotRead(ctx, logger(), __LINE__, unreadRows,
                           unreadRows.str().find(": ") != std::string::npos ? KvbString("") : accessText(profile),
                           errorText);
    return exported;
}

// Charts are keyed by CH_ID, and the properties of each chart are read while the chart cursor
// still stands on its row. The results of both steps are dropped on purpose of the return value: a
// failed read reaches exportTo through unreadRows alone.
bool ProfileJobExporter::exportJobCharts(RepositoryMetadataObject* root, KvbString&) {
    RepositoryMetadataSerializationContext* ctx = context();
    runExportStep(
        ctx, logger(), unreadRows, root, profile->getProfileJobCharts(objectId),
        {"JobCharts", "Chart", "CH_ID", Layout::Names, __LINE__}, nullptr,
        [](RepositoryMetadataObject* chart) {
            return kvbStringFormat("Chart desc=%S", readBack(chart, "CH_DESC"));
        },
        [&](RepositoryMetadataObject* chart, ReposDataAccessCursor* rows) {
            const int chartId = rowInt(rows, "CH_ID");
            // Without an id there are no properties to ask for. The chart itself is already in the
            // document and stays there.
            if (chartId < 0) return true;
            runExportStep(ctx, logger(), unreadRows, chart, profile->getProfileJobChartProperties(chartId),
                          {"ChartProperties", "ChartProperty", nullptr, Layout::Names, __LINE__}, nullptr,
                          nullptr, nullptr);
            return true;
        });
    return true;
}

bool ProfileJobExporter::exportAlerts(RepositoryMetadataObject* root, KvbString& errorText) {
    runExportStep(
        context(), logger(), unreadRows, root, profile->getProfileJobAlerts(objectId),
        {"Alerts", "Alert", "AL_ID", Layout::Names, __LINE__},
        [](ReposDataAccessCursor* rows) {
            const int at = findColumn(rows, "AL_ID");
            // An alert row without an id is dropped before an object is made, so no alert is keyed
            // by an empty text and no properties are asked for with an id of -1.
            return at >= 0 && !textOr(columnText(rows, at)).isEmpty();
        },
        [](RepositoryMetadataObject* alert) {
            return kvbStringFormat("Alert configuration desc=%S", readBack(alert, "AL_DESC"));
        },
        [&](RepositoryMetadataObject* alert, ReposDataAccessCursor* rows) {
            return exportAlertProperties(alert, rowInt(rows, "AL_ID"), errorText);
        });
    return true;
}

// Runs inside the walk over the alerts, so that cursor stays open while this one is read. The true
// it returns says nothing about the rows: a failed read is in unreadRows and stops the alert walk
// after the current alert.
bool ProfileJobExporter::exportAlertProperties(RepositoryMetadataObject* alert, int alertId, KvbString&) {
    runExportStep(context(), logger(), unreadRows, alert, profile->getProfileJobAlertProperties(alertId),
                  {"AlertProperties", "AlertProperty", nullptr, Layout::Names, __LINE__},
                  nullptr,
                  [](RepositoryMetadataObject* property) {
                      return kvbStringFormat("Alert property name=%S", readBack(property, "AP_NAME"));
                  },
                  nullptr);
    return true;
}

// Each source leads to one query for its tables, made with the DSN_ID of the current row, or -1
// when the row has none. Although the callback returns true for each source, a failed read of
// tables still ends the walk, since runExportStep tests unreadRows after the callback.
bool ProfileJobExporter::exportDSNs(RepositoryMetadataObject* root, KvbString& errorText) {
    runExportStep(
        context(), logger(), unreadRows, root, profile->getProfileJobDSNs(objectId),
        {"DSNs", "DSN", "DSN_ID", Layout::Names, __LINE__}, nullptr,
        [](RepositoryMetadataObject* dsn) {
            return kvbStringFormat("Data source name=%S", readBack(dsn, "DSN_NAME"));
        },
        [&](RepositoryMetadataObject* dsn, ReposDataAccessCursor* rows) {
            // A table that fails its custom metric leaves out only its own
            // fields and rules.
            exportTables(dsn, rowInt(rows, "DSN_ID"), errorText);
            return true;
        });
    return true;
}

// Walks its rows without runExportStep and builds the key from the id as an int: TBL_ID 15 gives
// the key "15", and a missing or null one gives "0". The result is that of the last table, and
// exportDSNs does not use it; what counts for the export is unreadRows.
bool ProfileJobExporter::exportTables(RepositoryMetadataObject* dsn, int dsnId, KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    MetadataCursorPtr rows(profile->getProfileJobTables(dsnId));
    if (rows == nullptr) {
        // This text has no ": " in it, so exportTo completes it with the profile's error text.
        if (unreadRows.isEmpty()) unreadRows = KvbString("Unable to read the profile job's Tables");
        return false;
    }
    bool result = true;
    if (walkRows(rows.get(), [&] {
            const int tableId = rowInt(rows.get(), "TBL_ID", 0);
            const KvbString key = kvbStringFormat("%d", tableId);
            RepositoryMetadataObject* table = ctx->getKeyedObject("Table", "TBL_ID", key);
            if (table == nullptr) return true;
            // Set apart from the row, so that the object carries the number its key was made from
            // even when the row has no such column or a null in it.
            table->setAttribute("TBL_ID", key);
            writeRowInColumnOrder(rows.get(), table);
            dsn->addChild("Tables", table);
            if (ctx->listening())
                ctx->logMessage(ACTION_EVENT_DEBUG, kvbStringFormat("Table name=%S", readBack(table, "TBL_NAME")));
            // The order decides what is left out. Metrics that return false leave this table
            // without fields and rules, and fields that return false would leave it without rules,
            // but the walk goes on to the next table as long as unreadRows is empty.
            result = exportTableMetrics(table, tableId, errorText);
            if (result) result = exportFields(table, dsnId, tableId, errorText);
            if (result) result = exportTableRules(table, tableId, errorText);
            return unreadRows.isEmpty();
        }) == RowWalk::Failed) {
        // A failure further down has already left its own text, which is more exact than one about
        // the tables. Only a failure of the table cursor itself is put into words here.
        if (unreadRows.isEmpty())
            unreadRows = kvbStringFormat("Unable to read the profile job's Tables: %S",
                                         rowsFailure(rows.get(), accessText(profile)));
        return false;
    }
    return result;
}

// Hands the result of the step back, unlike exportFields, which returns true in any case. False
// from a custom metric therefore makes exportTables leave out the rest of the table; with several
// metrics the last one decides.
bool ProfileJobExporter::exportTableMetrics(RepositoryMetadataObject* table, int tableId, KvbString& errorText) {
    return runExportStep(
        context(), logger(), unreadRows, table, profile->getProfileJobTableMetrics(tableId),
        {"TableMetrics", "TableMetric", nullptr, Layout::Columns, __LINE__},
        nullptr,
        [](RepositoryMetadataObject* metric) {
            return kvbStringFormat("Table metric name=%S", readBack(metric, "CM_NAME"));
        },
        [&](RepositoryMetadataObject* metric, ReposDataAccessCursor*) {
            bool result = true;
            // Both ids are read from the object, with -1 for an absent one. A metric with CM_ID 8
            // and SEQ_ID 3 gets its custom metric and its field maps; one with CM_ID 0 and SEQ_ID
            // 3 gets the field maps alone.
            const int cmId = intAttribute(metric, "CM_ID", -1);
            if (cmId > 0) result = exportCustomMetricById(metric, cmId, errorText);
            if (result && intAttribute(metric, "SEQ_ID", -1) >= 0)
                result = exportTableMetricFieldMaps(metric, tableId, cmId, errorText);
            return result;
        });
}

// The query is asked by job and table and not by metric, so keep has to pick the maps of this one.
// With rows for CM_ID 4, 4 and 9, the metric with cmId 4 gets the first two. The query is made
// again for each metric of the table.
bool ProfileJobExporter::exportTableMetricFieldMaps(RepositoryMetadataObject* metric, int tableId, int cmId,
                                                    KvbString&) {
    runExportStep(
        context(), logger(), unreadRows, metric, profile->getAllProfileJobTableMetricFieldMaps(objectId, tableId),
        {"TableMetricFieldMaps", "TableMetricFieldMap", nullptr, Layout::Columns, __LINE__},
        [cmId](ReposDataAccessCursor* rows) {
            const int mapped = rowInt(rows, "CM_ID");
            // rowInt gives -1 for a row without CM_ID, and cmId is -1 for a metric without one.
            // Without the first test those two would count as a match.
            return mapped != -1 && mapped == cmId;
        },
        [](RepositoryMetadataObject* map) {
            return kvbStringFormat("Table metric \"%S\" mapping field=%S", readBack(map, "CM_NAME"),
                                   readBack(map, "CM_FLD"));
        },
        nullptr);
    return true;
}

// Each field makes three more queries while the field cursor is open, so a table of 200 fields
// makes 601 queries from here. That is where the column orders kept in stepColumns_ pay: they are
// worked out for the first field that has rows and used again for the rest.
bool ProfileJobExporter::exportFields(RepositoryMetadataObject* table, int dsnId, int tableId, KvbString& errorText) {
    runExportStep(
        context(), logger(), unreadRows, table, profile->getProfileJobFields(dsnId, tableId),
        {"Fields", "Field", "FLD_ID", Layout::Names, __LINE__},
        nullptr,
        [](RepositoryMetadataObject* field) {
            return kvbStringFormat("Table field name=%S", readBack(field, "FLD_NAME"));
        },
        [&](RepositoryMetadataObject* field, ReposDataAccessCursor* rows) {
            const int fieldId = rowInt(rows, "FLD_ID");
            // Each of the three returns true by itself, so the && does not cut the chain short.
            // The field walk learns of a failed read from unreadRows, after the callback has
            // returned.
            return exportFieldMetrics(field, dsnId, tableId, fieldId, errorText) &&
                   exportFieldProperties(field, dsnId, tableId, fieldId, errorText) &&
                   exportFieldLinks(field, fieldId, errorText);
        });
    return true;
}

// The slot stepColumns_[__LINE__] belongs to this one call and lives from field to field. Two
// steps written on the same line would share a slot and, with equal column counts, write their
// rows under each other's names.
bool ProfileJobExporter::exportFieldMetrics(RepositoryMetadataObject* field, int dsnId, int tableId, int fieldId,
                                            KvbString&) {
    // The query is passed as a lambda and not as a finished cursor, so it is made inside
    // readForward and not before it.
    runExportStep(context(), logger(), unreadRows, field,
                  readForward([&] { return profile->getProfileJobFieldMetrics(dsnId, tableId, fieldId); }),
                  {"FieldMetrics", "FieldMetric", nullptr, Layout::Columns, __LINE__},
                  nullptr,
                  [](RepositoryMetadataObject* metric) {
                      return kvbStringFormat("Table field metric name=%S", readBack(metric, "MET_NAME"));
                  },
                  nullptr, &stepColumns_[__LINE__]);
    return true;
}

// Layout::Columns writes the values in the order of the query's columns. A change of that order in
// the query therefore changes the order in the exported document, though not what the importer
// finds, since it reads attributes by name.
bool ProfileJobExporter::exportFieldProperties(RepositoryMetadataObject* field, int dsnId, int tableId, int fieldId,
                                               KvbString&) {
    runExportStep(context(), logger(), unreadRows, field,
                  readForward([&] { return profile->getProfileJobFieldProperties(dsnId, tableId, fieldId); }),
                  {"FieldProperties", "FieldProperty", nullptr, Layout::Columns, __LINE__},
                  nullptr,
                  [](RepositoryMetadataObject* property) {
                      return kvbStringFormat("Field property name=%S", readBack(property, "PRP_NAME"));
                  },
                  nullptr, &stepColumns_[__LINE__]);
    return true;
}

// Layout::Names sorts the columns by name, so the attributes of a link keep their order in the
// document when the query gives its columns in another one.
bool ProfileJobExporter::exportFieldLinks(RepositoryMetadataObject* field, int fieldId, KvbString&) {
    runExportStep(context(), logger(), unreadRows, field,
                  readForward([&] { return profile->getProfileJobFieldLinks(fieldId, KvbString("")); }),
                  {"FieldLinks", "FieldLink", nullptr, Layout::Names, __LINE__}, nullptr,
                  [](RepositoryMetadataObject* link) {
                      return kvbStringFormat("Table field key analysis name=%S", readBack(link, "LNK_NAME"));
                  },
                  nullptr, &stepColumns_[__LINE__]);
    return true;
}

// For each table rule this writes the row, looks up the rule that BR_NAME names, writes that rule
// below the table rule and ends with the field mappings. The rule is searched for through common;
// without it ruleId stays -1 and ruleUUID empty, and the steps after it run with these values.
bool ProfileJobExporter::exportTableRules(RepositoryMetadataObject* table, int tableId, KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    MetadataCursorPtr rows(profile->getProfileJobTableRules(tableId));
    if (rows == nullptr) {
        if (unreadRows.isEmpty()) unreadRows = KvbString("Unable to read the profile job's TableRules");
        return false;
    }
    bool result = true;
    const RowWalk walk = walkRows(rows.get(), [&] {
        RowValues row(rows.get());
        const KvbString seqText = textOr(row["SEQ_ID"]);
        // An empty SEQ_ID becomes -1 here and is not left to asInt. The number goes to
        // exportTableRuleFields, while the object's key stays the text as it was read.
        const int seqId = seqText.isEmpty() ? -1 : seqText.asInt();
        const KvbString ruleName = textOr(row["BR_NAME"]);
        RepositoryMetadataObject* tableRule = ctx->getKeyedObject("TableRule", "SEQ_ID", seqText);
        if (tableRule == nullptr) return true;
        writeRowByName(row, tableRule);
        ctx->logMessage(ACTION_EVENT_INFO, kvbStringFormat("Included table rule \"%s\".", ruleName));
        table->addChild("TableRules", tableRule);
        // A table rule that names no rule has no rule to take along.
        if (ruleName.isEmpty()) return true;

        // The key is the rule's name and not its id. Two table rules that both name "Zip" get the
        // same object, which is what the test for the first write below depends on.
        RepositoryMetadataObject* rule = ctx->getKeyedObject("Rule", "RU_DESC", ruleName);
        if (rule == nullptr) return true;
        int ruleId = -1;
        KvbString ruleUUID("");
        if (common != nullptr) {
            MetadataCursorPtr found(common->findRule(-1, ruleName, KvbString("")));
            // The columns of the found row become attributes, and RU_ID and RU_UUID are picked out
            // on the way for the rule exporter. Nothing stops this walk, so with more than one row
            // the last one sets the id and the UUID. No row at all is not a failure and leaves
            // ruleId at -1.
            if (found == nullptr || walkRows(found.get(), [&] {
                                        const int columns = found->getNumCols();
                                        for (int i = 0; i < columns; ++i) {
                                            const KvbString column = found->getColName(i);
                                            rule->setAttribute(column, textOr(found->getString(i)));
                                            if (column.equals("RU_ID", false)) ruleId = found->getInt(i);
                                            if (column.equals("RU_UUID", false)) {
                                                ruleUUID = textOr(found->getString(i));
                                                rule->setUUID(ruleUUID);
                                            }
                                        }
                                    }) == RowWalk::Failed) {
                if (unreadRows.isEmpty())
                    unreadRows = kvbStringFormat("Unable to read the rule \"%S\" of a table rule: %S", ruleName,
                                                 found == nullptr ? commonAccessText(common)
                                                                  : rowsFailure(found.get(), commonAccessText(common)));
                result = false;
                return false;
            }
        }
        ctx->logMessage(ACTION_EVENT_INFO, kvbStringFormat("Included dependent rule \"%s\".", ruleName));
        // The rule goes under each table rule that names it, first write or not, because
        // importTableRules looks for it among the children of its own table rule.
        tableRule->addChild("Rules", rule);
        // A rule several table rules name is one object: its fields and
        // metrics are written the first time only, or an import of the
        // document would add them twice.
        if (ctx->isFirstWrite(rule)) {
            MetadataRecordPtr<MetadataExporter> ruleExporter(
                createRuleExporter(manager, repository, ruleId, ruleUUID));
            // A stored rule whose rows could not be read leaves the document
            // without its fields; a rule the table rule names but nobody
            // stores is written with its name alone, as before.
            if (ruleExporter != nullptr && !ruleExporter->exportTo(rule, errorText) && ruleId > 0) {
                // The reason is copied to unreadRows because exportTo tests that text. A false
                // result alone would get lost in exportDSNs, and the export would succeed with a
                // rule that lacks its fields.
                if (unreadRows.isEmpty()) unreadRows = errorText;
                result = false;
                return false;
            }
        }
        // This also runs for a rule that an earlier table rule has already written: the mappings
        // belong to the table rule and differ from one to the next, while the rule's own fields
        // are shared.
        result = exportTableRuleFields(tableRule, tableId, ruleId, seqId, errorText);
        return unreadRows.isEmpty();
    });
    if (walk == RowWalk::Failed) {
        if (unreadRows.isEmpty())
            unreadRows = kvbStringFormat("Unable to read the profile job's TableRules: %S",
                                         rowsFailure(rows.get(), accessText(profile)));
        return false;
    }
    return result;
}

// The ids come from exportTableRules as they are, so ruleId is -1 for a rule that is not stored
// and seqId is -1 for a row without SEQ_ID. The query is made with these values all the same.
bool ProfileJobExporter::exportTableRuleFields(RepositoryMetadataObject* tableRule, int tableId, int ruleId,
                                               int seqId, KvbString&) {
    runExportStep(context(), logger(), unreadRows, tableRule,
                  readForward([&] { return profile->getProfileJobTableRuleFields(tableId, ruleId, seqId); }),
                  {"TableRuleFields", "TableRuleField", nullptr, Layout::Names, __LINE__},
                  nullptr,
                  [](RepositoryMetadataObject* field) {
                      return kvbStringFormat("Including field from Rule/Table mapping \"%s\" to \"%s\".",
                                             readBack(field, "BR_FLD"), readBack(field, "FLD_NAME"));
                  },
                  nullptr, &stepColumns_[__LINE__]);
    return true;
}

// Each row refers to its configuration by the CFG_ID of this repository. importFieldCfgs needs
// that attribute to find the RDACfg object, so the query has to go on delivering the column.
bool ProfileJobExporter::exportFieldCfgs(RepositoryMetadataObject* root, KvbString&) {
    runExportStep(context(), logger(), unreadRows, root, profile->getProfileJobRDAConfigFields(objectId, -1),
                  {"FieldCfgs", "FieldCfg", nullptr, Layout::Names, __LINE__},
                  nullptr,
                  [](RepositoryMetadataObject* config) {
                      return kvbStringFormat("RDA field config=%S", textOr(config->getUUID()));
                  },
                  nullptr);
    return true;
}

// importGlobalMetrics reads MET_NAME and MET_VAL back from these objects, so the names of the two
// columns are part of the document's format.
bool ProfileJobExporter::exportGlobalMetrics(RepositoryMetadataObject* root, KvbString&) {
    runExportStep(context(), logger(), unreadRows, root, profile->getProfileJobGlobalMetrics(objectId),
                  {"GlobalMetrics", "GlobalMetric", nullptr, Layout::PlainColumns, __LINE__},
                  nullptr,
                  [](RepositoryMetadataObject* metric) {
                      return kvbStringFormat("Global Metric name=%S", readBack(metric, "MET_NAME"));
                  },
                  nullptr);
    return true;
}

// The pairs come back through importKeyValues, which takes SU_KEY as the name that must be unique
// and SU_VAL as the value.
bool ProfileJobExporter::exportKeyValues(RepositoryMetadataObject* root, KvbString&) {
    runExportStep(context(), logger(), unreadRows, root, profile->getProfileJobKeyValues(objectId),
                  {"KeyValues", "KeyValue", nullptr, Layout::PlainColumns, __LINE__},
                  nullptr,
                  [](RepositoryMetadataObject* pair) {
                      return kvbStringFormat("Key/value UUID=%S", readBack(pair, "SU_KEY"));
                  },
                  nullptr);
    return true;
}

// This is one end of a link. importFieldCfgs asks the context for type "RDACfg" with key column
// "CFG_ID", so both words must be the same there, or no field configuration finds the object it
// names.
bool ProfileJobExporter::exportRDACfgs(RepositoryMetadataObject* root, KvbString&) {
    runExportStep(context(), logger(), unreadRows, root, profile->getProfileJobRDAConfigs(objectId),
                  {"RDACfgs", "RDACfg", "CFG_ID", Layout::Names, __LINE__},
                  nullptr,
                  [](RepositoryMetadataObject* config) {
                      return kvbStringFormat("RDA CFG name=%S", readBack(config, "CFG_NAME"));
                  },
                  nullptr);
    return true;
}

// ---------------------------------------------------------------- import

namespace {

// The text of a named column of the current row, empty when the row lacks
// it or holds null.
KvbString rowText(ReposDataAccessCursor* rows, int column) {
    // A column of -1 is accepted, so callers can look up their columns once before a walk and use
    // the result for each row without a test. An absent column then compares like an empty text.
    if (column < 0 || rows->isNull(column)) return KvbString("");
    return textOr(rows->getString(column));
}

bool sameText(const KvbString& a, const KvbString& b) { return a.compare(b, true) == 0; }


}  // namespace

// The texts and attribute names of one importPairs call, filled in by position, so the order of
// the members matters. foundText and insertedText are formats for the name and the value, in that
// order; failureText is a format for the reason alone, as fail() uses it.
struct ProfileJobImporter::PairStep {
    const char* collection;
    const char* nameAttribute;
    const char* valueAttribute;
    const char* foundText;
    const char* insertedText;
    const char* failureText;
    const char* missingText;
    int line;
};

// Both users in the job manager pass an id: importObject the one addProfileJob has just returned,
// updateObjectOnImport that of the stored job. The importer keeps profile as a plain pointer, so
// the caller has to hold it until importChildren is done.
ProfileJobImporter::ProfileJobImporter(RepositoryImportExportManagerImpl* manager, Repository* repository,
                                       ProfileRepositoryDataAccess* profile, RepositoryMetadataObject* importObject,
                                       int givenTargetId)
    : MetadataImporter(manager, repository, importObject), profile(profile) {
    // The base read TARGETID (0 when absent); an id the manager gives wins.
    if (givenTargetId > 0) targetId = givenTargetId;
}

// Runs step for the children in document order and stops at the first false, which becomes the
// result. A missing parent or collection is a success and is logged only when missingText is
// given. Empty places in the collection are passed over.
bool ProfileJobImporter::eachChild(RepositoryMetadataObject* parent, const char* collection,
                                   const char* missingText, int line,
                                   const std::function<bool(RepositoryMetadataObject*)>& step) {
    MetadataChildrenPtr children(parent != nullptr ? parent->getChildren(collection) : nullptr);
    if (children == nullptr) {
        if (missingText != nullptr) reposLog(logger(), KVLOG_INFO, kSource, line, "%s", missingText);
        return true;
    }
    bool result = true;
    while (result && children->next()) {
        RepositoryMetadataObject* child = children->current();
        if (child == nullptr) continue;
        result = step(child);
    }
    return result;
}

namespace {

// What a failed batch of a table's rows was inserting, as the importer's
// call for one such row says it.
const char* batchFailureText(const char* table) {
    static const struct {
        const char* table;
        const char* text;
    } texts[] = {
        {"JFLD", "Error inserting job field into profile job: %s"},
        {"JFLDME", "Error inserting job field metrics into profile job: %s"},
        {"JFLDPR", "Error inserting job field properties into profile job: %s"},
        {"JCHPRP", "Error inserting chart property into profile job: %s"},
        {"JGMET", "Error inserting global metric for profile job: %s"},
        {"JKEYVL", "Error inserting key/values for profile job: %s"},
    };
    // A table that is not in the list gets the general text below. Another table can therefore be
    // written in batches without a change here; an entry is needed only for a message of its own.
    for (const auto& t : texts)
        if (std::string_view(t.table) == table) return t.text;
    return "Error writing the rows of the profile job: %s";
}

}  // namespace

// The common way out of a failed step: it words the error, tells the listener and returns false,
// so that callers can return its result directly. The failure text must be a format with one place
// for a text, which the profile's error fills.
bool ProfileJobImporter::fail(const char* failure, KvbString& errorText) {
    // A batched row is written later than the call that added it, so its failure can show at a
    // call for other rows. The table the batches name then decides the text: with "JFLDME" the
    // message speaks of field metrics even if the caller was adding a key/value.
    if (const char* table = batches != nullptr ? batches->failedTable() : nullptr) failure = batchFailureText(table);
    errorText = kvbStringFormat(failure, accessText(profile));
    context()->logMessage(ACTION_EVENT_ERROR, errorText);
    return false;
}

// Adds the children whose name the parent does not have yet. Only the name decides: with A=1
// stored, A=2 in the document is reported as existing and the stored 1 stays. The message for that
// case shows the document's value, not the stored one.
bool ProfileJobImporter::importPairs(RepositoryMetadataObject* parent, const PairStep& step,
                                     const std::function<ReposDataAccessCursor*()>& lookup,
                                     const std::function<bool(const KvbString&, const KvbString&)>& insert,
                                     KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    // The names the parent has: those stored before, read once (none to read
    // for a parent this import has just made), and those inserted since.
    std::unordered_set<std::string> names;
    // An empty lookup means that there is nothing to read, and the flag starts out as done.
    // Otherwise the query is made once, when the first child is met, so a parent without such
    // children costs no query.
    bool read = !lookup;
    return eachChild(parent, step.collection, step.missingText, step.line, [&](RepositoryMetadataObject* child) {
        if (!read) {
            read = true;
            {
                // Rows that could not be read are no "none stored": the import would
                // add again what is there.
                MetadataCursorPtr rows{lookup()};
                const int column = findColumn(rows.get(), step.nameAttribute);
                if (!rows || walkRows(rows.get(), [&] { names.insert(rowText(rows.get(), column).str()); }) ==
                    RowWalk::Failed)
                    return fail("Unable to read what the profile job holds: %s", errorText);
            }
        }
        const KvbString name = attributeText(child, step.nameAttribute);
        const KvbString value = attributeText(child, step.valueAttribute);
        // The set also holds what this loop has inserted, so a name that stands twice in the
        // document is written once, with its first value.
        if (names.count(name.str()) != 0) {
            ctx->logMessage(ACTION_EVENT_DEBUG, kvbStringFormat(step.foundText, name, value));
            return true;
        }
        if (!insert(name, value)) return fail(step.failureText, errorText);
        // The stored names are not read a second time, so a new name has to be noted here. This
        // also covers a row that is still waiting in a batch.
        names.insert(name.str());
        ctx->logMessage(ACTION_EVENT_DEBUG, kvbStringFormat(step.insertedText, name, value));
        return true;
    });
}

// Fills the job targetId from the document, one collection after the other, and stops at the first
// that fails. The RDA configurations have to come before the field configurations, which find them
// through the ids the earlier step left on their objects.
bool ProfileJobImporter::importChildren(int folder, KvbString& errorText) {
    folderId = folder;
    // This comes before the clearing, so a missing document object leaves the stored job as it
    // was.
    if (importObject == nullptr) return true;
    // A job made by this import has nothing to clear. A stored one is emptied first, so what the
    // document does not contain is gone afterwards and is not mixed with the new content.
    if (profile == nullptr || (!newJob && !profile->clearProfileJob(targetId))) {
        errorText = kvbStringFormat("Error clearing existing profile job for import: %s", accessText(profile));
        context()->logMessage(ACTION_EVENT_ERROR, errorText);
        return false;
    }
    // The job's many rows of a kind (fields, their metrics and properties,
    // chart properties, global metrics, key/values) go to the server in
    // batches; the operation's unit holds them all, so a failure anywhere
    // still leaves nothing of the import.
    BaseRDAImpl::RowBatchScope scope(dynamic_cast<BaseRDAImpl*>(profile));
    // fail() asks the batches for the failed table through this member. It points at a local
    // object, so it must be set back to null before this method returns.
    batches = &scope;
    // The flush stands at the end of the chain for two reasons: rows still waiting are sent only
    // when each step before it went through, and a failure to send them makes the whole import
    // fail.
    const bool imported = importJobCharts(importObject, errorText) && importAlerts(importObject, errorText) &&
                          importDSNs(importObject, errorText) && importGlobalMetrics(importObject, errorText) &&
                          importKeyValues(importObject, errorText) && importRDACfgs(importObject, errorText) &&
                          importFieldCfgs(importObject, errorText) &&
                          (scope.flush() || fail("Error writing the rows of the profile job: %s", errorText));
    batches = nullptr;
    return imported;
}

bool ProfileJobImporter::importJobCharts(RepositoryMetadataObject* job, KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    return eachChild(job, "JobCharts", "No Profile Job Charts found to import.", __LINE__, [&](RepositoryMetadataObject* chart) {
        const KvbString description = attributeText(chart, "CH_DESC");
        int chartId = -1;
        // Charts are told apart by their description: a second chart of the
        // same description adds its properties to the first.
        if (!description.isEmpty()) {
            {
                // The charts are read anew for each chart of the document that has a description.
                // That is how a chart inserted a moment ago by this loop is found when its
                // description comes up again.
                MetadataCursorPtr rows{profile->getProfileJobCharts(targetId)};
                const int descColumn = findColumn(rows.get(), "CH_DESC");
                const int idColumn = findColumn(rows.get(), "CH_ID");
                if (!rows || walkRows(rows.get(), [&] {
                        if (idColumn >= 0 && sameText(rowText(rows.get(), descColumn), description))
                            chartId = rows->getInt(idColumn);
                        // The walk ends at the first chart that matches, so of several stored
                        // charts with one description the first in the query's order gets the
                        // properties.
                        return chartId == -1;
                    }) == RowWalk::Failed)
                    return fail("Unable to read the charts of the profile job: %s", errorText);
            }
        }
        if (chartId != -1) {
            ctx->logMessage(ACTION_EVENT_INFO, kvbStringFormat("Found existing chart %s", description));
        } else {
            chartId = profile->addProfileJobChart(
                targetId, attributeText(chart, "CH_DSN"), attributeText(chart, "CH_CAT"),
                attributeText(chart, "CH_SCH"), attributeText(chart, "CH_TBL"), attributeText(chart, "CH_FLD"),
                attributeText(chart, "CH_FLTR"), description, attributeText(chart, "CH_TEXT"));
            if (chartId == -1) return fail("Error inserting chart into profile job: %s", errorText);
            ctx->setIntProperty(chart, ImportTargetProperties::TargetId, chartId);
            ctx->logMessage(ACTION_EVENT_DEBUG, kvbStringFormat("Inserted profile chart name=\"%S\".", description));
        }
        // Properties are numbered by their place in the document, whatever
        // sequence they were exported with; an empty place still counts.
        MetadataChildrenPtr properties(chart->getChildren("ChartProperties"));
        int sequence = 1;
        while (properties != nullptr && properties->next()) {
            RepositoryMetadataObject* property = properties->current();
            // The number is taken before the test for an empty place. With three places and the
            // second one empty, the two properties are stored with 1 and 3.
            const int at = sequence++;
            if (property == nullptr) continue;
            const KvbString name = attributeText(property, "CP_NAME");
            if (!profile->addProfileJobChartProperty(targetId, chartId, name, at, attributeText(property, "CP_VAL")))
                return fail("Error inserting chart property into profile job: %S", errorText);
            ctx->logMessage(ACTION_EVENT_DEBUG, kvbStringFormat("Inserted profile chart property name=\"%S\".", name));
        }
        return true;
    });
}

// Alerts are not looked up first, unlike charts and sources: each one in the document becomes a
// new row, even when two have the same description. For a stored job this relies on importChildren
// having cleared it.
bool ProfileJobImporter::importAlerts(RepositoryMetadataObject* job, KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    return eachChild(job, "Alerts", "No Profile Job Alerts found to import.", __LINE__, [&](RepositoryMetadataObject* alert) {
        const KvbString description = attributeText(alert, "AL_DESC");
        const int alertId = profile->addProfileJobAlert(
            targetId, attributeText(alert, "AL_DSN"), attributeText(alert, "AL_CAT"), attributeText(alert, "AL_SCH"),
            attributeText(alert, "AL_TBL"), attributeText(alert, "AL_FLD"), attributeText(alert, "AL_FLTR"),
            description, attributeText(alert, "AL_RULE"), attributeText(alert, "AL_TEXT"),
            attributeText(alert, "AL_TYPE"), attributeText(alert, "AL_UID"));
        if (alertId == -1) return fail("Error inserting alert into profile job: %s", errorText);
        ctx->setIntProperty(alert, ImportTargetProperties::TargetId, alertId);
        ctx->logMessage(ACTION_EVENT_DEBUG, kvbStringFormat("Inserted profile alert name=\"%S\".", description));
        return importAlertProperties(alert, alertId, errorText);
    });
}

// alertId is the id that addProfileJobAlert has just given out. The AL_ID in the document comes
// from the exporting repository and is not used here.
bool ProfileJobImporter::importAlertProperties(RepositoryMetadataObject* alert, int alertId, KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    return eachChild(alert, "AlertProperties", "No Profile Job alert properties found to import.", __LINE__,
                     [&](RepositoryMetadataObject* property) {
                         const KvbString name = attributeText(property, "AP_NAME");
                         if (!profile->setProfileJobAlertProperty(targetId, alertId, name,
                                                                  attributeText(property, "AP_VAL")))
                             return fail("Error inserting alert property into profile job: %s", errorText);
                         ctx->logMessage(ACTION_EVENT_DEBUG,
                                         kvbStringFormat("Inserted profile alert property name=\"%S\".", name));
                         return true;
                     });
}

// A source is known by its name within the job. If the document lists "Sales" twice, the second
// one finds the row of the first, and the tables of both go under the same id. TargetId is set on
// either path before the tables are imported.
bool ProfileJobImporter::importDSNs(RepositoryMetadataObject* job, KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    return eachChild(job, "DSNs", "No Profile Job DSNs found to import.", __LINE__, [&](RepositoryMetadataObject* dsn) {
        const KvbString name = attributeText(dsn, "DSN_NAME");
        int dsnId = -1;
        {
            // The job's sources as rows: a list that could not be read stops
            // the import with its reason (taken for "no such source", the
            // add after it would fail for its sake, or store the source twice).
            MetadataCursorPtr rows{profile->getProfileJobDSNs(targetId)};
            const int idColumn = findColumn(rows.get(), "DSN_ID");
            const int nameColumn = findColumn(rows.get(), "DSN_NAME");
            if (!rows || walkRows(rows.get(), [&] {
                    if (idColumn < 0 || rows->isNull(idColumn) || !sameText(rowText(rows.get(), nameColumn), name))
                        return true;
                    dsnId = rows->getInt(idColumn);
                    return false;
                }) == RowWalk::Failed)
                return fail("Unable to read the sources of a profile job: %s", errorText);
        }
        if (dsnId != -1) {
            ctx->setIntProperty(dsn, ImportTargetProperties::TargetId, dsnId);
            ctx->logMessage(ACTION_EVENT_DEBUG,
                            kvbStringFormat("Use existing DSN for profile import, DSN=\"%S\".", name));
        } else {
            dsnId = profile->addProfileJobDSN(targetId, name, attributeText(dsn, "DSN_CONN"),
                                              attributeText(dsn, "DSN_TEXT"));
            if (dsnId == -1) return fail("Error inserting DSN into profile job: %s", errorText);
            ctx->setIntProperty(dsn, ImportTargetProperties::TargetId, dsnId);
            ctx->logMessage(ACTION_EVENT_DEBUG, kvbStringFormat("Successful import of DSN=\"%S\".", name));
        }
        return importTables(dsn, dsnId, errorText);
    });
}

// Each table in the document becomes a new row; there is no search for one of the same name. Its
// fields, table rules and metrics follow in this order under the new id, and a failure in one of
// them keeps the next from being started.
bool ProfileJobImporter::importTables(RepositoryMetadataObject* dsn, int dsnId, KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    return eachChild(dsn, "Tables", "No Profile Job DSN tables found to import.", __LINE__, [&](RepositoryMetadataObject* table) {
        const KvbString name = attributeText(table, "TBL_NAME");
        const int tableId = profile->addProfileJobTable(
            targetId, dsnId, attributeText(table, "TBL_CAT"), attributeText(table, "TBL_SCH"), name,
            attributeText(table, "FLTR"), attributeText(table, "FLTR_E"), attributeText(table, "FLTR_S"),
            intAttribute(table, "SAMP_INT"), attributeText(table, "FNAME"), attributeText(table, "DELIM"),
            attributeText(table, "TXT_QUAL"), intAttribute(table, "SKIP_ROW"), intAttribute(table, "REC_WDTH"),
            intAttribute(table, "MAX_ROW"), attributeText(table, "TRUNC"), intAttribute(table, "EOL"),
            intAttribute(table, "ENC"), attributeText(table, "USE_BOM"));
        if (tableId == -1) return fail("Error inserting table into profile job: %s", errorText);
        ctx->logMessage(ACTION_EVENT_DEBUG, kvbStringFormat("Successful import of Table=\"%S\" for profile.", name));
        ctx->setIntProperty(table, ImportTargetProperties::TargetId, tableId);
        return importFields(table, dsnId, tableId, errorText) && importTableRules(table, tableId, errorText) &&
               importTableMetrics(table, tableId, errorText);
    });
}

bool ProfileJobImporter::importFields(RepositoryMetadataObject* table, int dsnId, int tableId, KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    // The table's fields by name (the first stored of a name wins): read
    // once, when the first field is met, and kept up to date with the fields
    // inserted here, so that no field reads the table again.
    std::unordered_map<std::string, int> known;
    // A table of a new job holds no fields until this operation writes some.
    bool read = newJob && tablesFilled.insert(tableId).second;
    // The field ids in one block: a field found in the table leaves its id
    // unused, which costs nothing.
    int fields = 0;
    // This counts places, the empty ones included, so the block is never smaller than the number
    // of fields the loop can add. It uses a cursor of its own, which leaves the one eachChild
    // opens at its beginning.
    if (MetadataChildrenPtr children{table != nullptr ? table->getChildren("Fields") : nullptr})
        while (children->next()) ++fields;
    // The block is a local of the method, so it stays open for the whole loop below, where
    // addProfileJobField asks for the ids.
    IdBlockScope block(idBlocksOf(profile), "JFLD", fields);
    return eachChild(table, "Fields", "No Profile Job table fields were found to import.", __LINE__,
                     [&](RepositoryMetadataObject* field) {
        if (!read) {
            read = true;
            {
                MetadataCursorPtr rows{profile->getProfileJobFields(dsnId, tableId)};
                const int nameColumn = findColumn(rows.get(), "FLD_NAME");
                const int idColumn = findColumn(rows.get(), "FLD_ID");
                if (!rows || walkRows(rows.get(), [&] {
                        // A row without a field id is left out, since its name could not lead to a
                        // field that can be used. The document's field of that name is then
                        // inserted like a new one.
                        if (idColumn >= 0 && !rows->isNull(idColumn))
                            known.emplace(rowText(rows.get(), nameColumn).str(), rows->getInt(idColumn));
                    }) == RowWalk::Failed)
                    return fail("Unable to read the fields of a profile job table: %s", errorText);
            }
        }
        const KvbString name = attributeText(field, "FLD_NAME");
        const auto found = known.find(name.str());
        int fieldId = found != known.end() ? found->second : -1;
        // Tells the next steps whether metrics and properties may be there already; a field
        // inserted just now spares them their queries. A field the document lists twice counts as
        // stored the second time, so what its first turn wrote is looked up.
        const bool stored = fieldId != -1;
        if (stored) {
            ctx->setIntProperty(field, ImportTargetProperties::TargetId, fieldId);
            ctx->logMessage(ACTION_EVENT_DEBUG,
                            kvbStringFormat("Using existing table field for profile job, name=%S", name));
        } else {
            fieldId = profile->addProfileJobField(targetId, dsnId, tableId, name, attributeText(field, "MET_OVRD"),
                                                  intAttribute(field, "ORD_POS"));
            if (fieldId == -1) return fail("Error inserting job field into profile job: %s", errorText);
            // Without this entry a second field of the same name in the document would be inserted
            // again, because the table's fields are read once at most.
            known.emplace(name.str(), fieldId);
            ctx->setIntProperty(field, ImportTargetProperties::TargetId, fieldId);
            ctx->logMessage(ACTION_EVENT_DEBUG,
                            kvbStringFormat("Inserted table field into profile job, name=%S", name));
        }
        return importFieldMetrics(field, dsnId, tableId, fieldId, stored, errorText) &&
               importFieldProperties(field, dsnId, tableId, fieldId, stored, errorText) &&
               importFieldLinks(field, fieldId, errorText);
    });
}

bool ProfileJobImporter::importFieldMetrics(RepositoryMetadataObject* field, int dsnId, int tableId, int fieldId,
                                            bool stored,
                                            KvbString& errorText) {
    // The lambdas refer to the parameters by reference. That holds because importPairs runs them
    // before it returns and keeps neither of them.
    return importPairs(
        field,
        {"FieldMetrics", "MET_NAME", "MET_VAL", "Using existing profile field metric name=\"%S\", value=\"%S\".",
         "Inserted profile field metric name=\"%S\", value=\"%S\".",
         "Error inserting job field metrics into profile job: %s", "No Profile Job field metrics found to import.",
         __LINE__},
        // A field inserted just now has none stored.
        stored ? std::function<ReposDataAccessCursor*()>(
                     [&]() { return profile->getProfileJobFieldMetrics(dsnId, tableId, fieldId); })
               : std::function<ReposDataAccessCursor*()>(),
        [&](const KvbString& name, const KvbString& value) {
            return profile->addProfileJobFieldMetric(targetId, dsnId, tableId, fieldId, name, value);
        },
        errorText);
}

bool ProfileJobImporter::importFieldProperties(RepositoryMetadataObject* field, int dsnId, int tableId, int fieldId,
                                               bool stored,
                                               KvbString& errorText) {
    // The names are collected for each call separately, so a property and a metric of the same
    // name do not hide each other.
    return importPairs(
        field,
        {"FieldProperties", "PRP_NAME", "PRP_VAL", "Using existing field property name=\"%S\", value=\"%S\".",
         "Inserted field property name=\"%S\", value=\"%S\".",
         "Error inserting job field properties into profile job: %s",
         "No Profile Job field properties found to import.", __LINE__},
        // A field inserted just now has none stored.
        stored ? std::function<ReposDataAccessCursor*()>(
                     [&]() { return profile->getProfileJobFieldProperties(dsnId, tableId, fieldId); })
               : std::function<ReposDataAccessCursor*()>(),
        [&](const KvbString& name, const KvbString& value) {
            return profile->addProfileJobFieldProperty(targetId, dsnId, tableId, fieldId, name, value);
        },
        errorText);
}

// Links are added without a search, also for a field that was there before. The null text means
// that a field without links leaves no log entry, which would otherwise come once per field.
bool ProfileJobImporter::importFieldLinks(RepositoryMetadataObject* field, int fieldId, KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    return eachChild(field, "FieldLinks", nullptr, __LINE__, [&](RepositoryMetadataObject* link) {
        const KvbString name = attributeText(link, "LNK_NAME");
        if (!profile->addProfileJobFieldLink(targetId, fieldId, attributeText(link, "LNK_DSN"),
                                             attributeText(link, "LNK_CAT"), attributeText(link, "LNK_SCH"),
                                             attributeText(link, "LNK_TBL"), name, attributeText(link, "LNK_TYPE"),
                                             attributeText(link, "LNK_TEXT")))
            return fail("Error inserting job field links into profile job: %s", errorText);
        ctx->logMessage(ACTION_EVENT_DEBUG, kvbStringFormat("Inserted profile field link name=\"%S\".", name));
        return true;
    });
}

// A new job gets an empty lookup and so no query. For an updated job the names are read once,
// after the clearing, and a read that fails ends the import, because the metrics could otherwise
// be added twice.
bool ProfileJobImporter::importGlobalMetrics(RepositoryMetadataObject* job, KvbString& errorText) {
    return importPairs(
        job,
        {"GlobalMetrics", "MET_NAME", "MET_VAL",
         "Existing profile global metric was found, name=\"%S\", value=\"%S\".",
         "Inserted profile global metric, name=\"%S\", value=\"%S\".",
         "Error inserting global metric for profile job: %s", "No Profile Job global metrics found to import.",
         __LINE__},
        newJob ? std::function<ReposDataAccessCursor*()>()
               : std::function<ReposDataAccessCursor*()>([&]() { return profile->getProfileJobGlobalMetrics(targetId); }),
        [&](const KvbString& name, const KvbString& value) {
            return profile->addProfileJobGlobalMetric(targetId, name, value);
        },
        errorText);
}

// Works on the job itself like importGlobalMetrics, with the key in the place of the name: a key
// that is already there keeps its value.
bool ProfileJobImporter::importKeyValues(RepositoryMetadataObject* job, KvbString& errorText) {
    return importPairs(
        job,
        {"KeyValues", "SU_KEY", "SU_VAL", "Found existing profile key/value key=\"%S\", value=\"%S\".",
         "Inserted profile key/value key=\"%S\", value=\"%S\".", "Error inserting key/values for profile job: %s",
         "No Profile Job Key/Values found to import.", __LINE__},
        newJob ? std::function<ReposDataAccessCursor*()>()
               : std::function<ReposDataAccessCursor*()>([&]() { return profile->getProfileJobKeyValues(targetId); }),
        [&](const KvbString& key, const KvbString& value) {
            return profile->addProfileJobKeyValue(targetId, key, value);
        },
        errorText);
}

// Name, definition, sensitivity and locale all go into the lookup, so a configuration of the same
// name but another locale is not taken for the stored one and gets a row of its own. The
// description is left out of the search: a different one alone makes no new configuration.
bool ProfileJobImporter::importRDACfgs(RepositoryMetadataObject* job, KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    return eachChild(job, "RDACfgs", nullptr, __LINE__, [&](RepositoryMetadataObject* config) {
        const KvbString name = attributeText(config, "CFG_NAME");
        const KvbString definition = attributeText(config, "MC_DEF");
        const KvbString sensitivity = attributeText(config, "MC_SENS");
        const KvbString locale = attributeText(config, "MC_LOC");
        int configId = -1;
        {
            MetadataCursorPtr rows{profile->getProfileJobRDAConfigByName(targetId, name, definition, sensitivity, locale)};
            const int idColumn = findColumn(rows.get(), "CFG_ID");
            if (!rows || walkRows(rows.get(), [&] {
                    // The walk is not stopped, so with several rows the last one gives the id. No
                    // row leaves -1, which leads to the insertion below.
                    if (idColumn >= 0) configId = rows->getInt(idColumn);
                }) == RowWalk::Failed)
                return fail("Unable to read the RDA configurations of the profile job: %s", errorText);
        }
        if (configId != -1) {
            // Needed for a configuration that was found just as for a new one: importFieldCfgs
            // reads this property, and without it would refuse the fields that name this
            // configuration.
            ctx->setIntProperty(config, ImportTargetProperties::TargetId, configId);
            ctx->logMessage(ACTION_EVENT_DEBUG,
                            kvbStringFormat("Found existing profile RDA configuration, name=\"%S\".", name));
            return true;
        }
        configId = profile->addProfileJobRDAConfig(targetId, name, attributeText(config, "CFG_DESC"), definition,
                                                   sensitivity, locale);
        // This check is stricter than those after the other inserts of the job, which test for -1:
        // here an id of 0 counts as a failure too.
        if (configId <= 0) return fail("Error inserting RDA configuration for profile job: %s", errorText);
        ctx->setIntProperty(config, ImportTargetProperties::TargetId, configId);
        ctx->logMessage(ACTION_EVENT_DEBUG, kvbStringFormat("Inserted profile RDA configuration, name=\"%S\".", name));
        return true;
    });
}

bool ProfileJobImporter::importFieldCfgs(RepositoryMetadataObject* job, KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    return eachChild(job, "FieldCfgs", "No Profile Job field cfgs found to import.", __LINE__,
                     [&](RepositoryMetadataObject* fieldConfig) {
        // The configuration is named by the exporting repository's id; its
        // document object carries the id this import gave it.
        const KvbString key = attributeText(fieldConfig, "CFG_ID");
        const KvbString name = attributeText(fieldConfig, "FLD_NAME");
        // If the configuration was exported as 7 and this import stored it as 42, the key "7"
        // finds its object and the TargetId on it gives 42. The new row is then written with 42.
        RepositoryMetadataObject* config = key.isEmpty() ? nullptr : ctx->getKeyedObject("RDACfg", "CFG_ID", key);
        int configId = -1;
        // configId keeps its -1 when the object carries no such property. The test below relies on
        // this to tell an imported configuration from one that is merely named.
        if (config != nullptr) ctx->getIntProperty(config, ImportTargetProperties::TargetId, configId);
        // A link to a configuration the import did not make would be lost
        // without a word.
        if (configId < 0) {
            // The text is built here and not by fail(), because no call to the profile has failed
            // and there is no error of its own to add.
            errorText = kvbStringFormat(
                "Error RDA field mapping for profile job: the field \"%S\" names no RDA configuration of the "
                "document (CFG_ID \"%S\").",
                name, key);
            ctx->logMessage(ACTION_EVENT_ERROR, errorText);
            return false;
        }
        if (!profile->addProfileJobRDAConfigField(targetId, configId, attributeText(fieldConfig, "FLD_DSN"),
                                                  attributeText(fieldConfig, "FLD_CAT"),
                                                  attributeText(fieldConfig, "FLD_SCH"),
                                                  attributeText(fieldConfig, "FLD_TBL"), name,
                                                  attributeText(fieldConfig, "DSN_TYPE")))
            return fail("Error RDA field mapping for profile job: %s", errorText);
        ctx->logMessage(ACTION_EVENT_DEBUG,
                        kvbStringFormat("Inserted/Updated profile RDA field mapping name=\"%S\".", name));
        return true;
    });
}

// ---------------------------------------------------------------- import: table rules and table metrics

bool ProfileJobImporter::importTableRules(RepositoryMetadataObject* table, int tableId, KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    return eachChild(table, "TableRules", "No Profile Job table business rules found to import.", __LINE__,
                     [&](RepositoryMetadataObject* tableRule) {
        int ruleId = -1;
        KvbString ruleName = attributeText(tableRule, "BR_NAME");
        // importDependentRule writes to ruleId and ruleName. A rule that is stored under another
        // name, or renamed when it is made, thus gives the row below its stored name; BR_NAME
        // remains only when the table rule has no rule under it or none could be looked for.
        bool result = eachChild(tableRule, "Rules", nullptr, __LINE__, [&](RepositoryMetadataObject* rule) {
            return importDependentRule(rule, ruleId, ruleName, errorText);
        });
        // An id below 1 with a true result means that nothing went wrong but no rule was there, as
        // with an empty "Rules" collection or without common. With a false result errorText is
        // already set and must not be overwritten by the general text.
        if (ruleId < 1) {
            // A rule that could not be made has said why already.
            if (!result) return false;
            errorText =
                kvbStringFormat("Error finding business rule for table to insert into profile job: %s", ruleName);
            ctx->logMessage(ACTION_EVENT_ERROR, errorText);
            return false;
        }
        // A created rule whose members failed still gets its table rule row.
        const int seqId = profile->addProfileJobTableRule(targetId, tableId, ruleId, ruleName,
                                                          intAttribute(tableRule, "LOG_FLAG"),
                                                          intAttribute(tableRule, "LOG_TH"),
                                                          attributeText(tableRule, "BR_UID"));
        if (seqId == -1) return fail("Error inserting table rule into profile job: %s", errorText);
        ctx->logMessage(ACTION_EVENT_INFO,
                        kvbStringFormat("Successful import of table rule=\"%S\" for profile table.", ruleName));
        ctx->setIntProperty(tableRule, ImportTargetProperties::TargetId, seqId);
        // When the rule's members failed, the table rule row is in place, but result makes the
        // import fail here before its field mappings are tried.
        return result && importTableRuleFields(tableRule, tableId, ruleId, seqId, errorText);
    });
}

// Tries in this order: the id an earlier table rule left on the object, a stored rule with the
// document's UUID, one by name alone, both searches again under the lock, and last a new rule.
// ruleId and ruleName are results and are valid only when ruleId is above 0.
bool ProfileJobImporter::importDependentRule(RepositoryMetadataObject* rule, int& ruleId, KvbString& ruleName,
                                             KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    if (rule == nullptr) {
        errorText = kvbStringFormat("Error inserting rule for profile: %s", "Attempt to persist non-existent rule.");
        ctx->logMessage(ACTION_EVENT_ERROR, errorText);
        return false;
    }
    // When the object has no such property, ruleId is expected to keep the -1 the caller set,
    // which means that this import has not met the rule before.
    ctx->getIntProperty(rule, ImportTargetProperties::TargetId, ruleId);
    if (ruleId >= 0) {
        // The stored name can differ from RU_DESC, because the rule was found by its UUID or its
        // name was changed on creation. The name noted at the first use is therefore preferred to
        // the document's.
        const auto known = ruleNames.find(rule);
        ruleName = known != ruleNames.end() ? known->second : attributeText(rule, "RU_DESC");
        ctx->logMessage(ACTION_EVENT_INFO, kvbStringFormat("Using existing rule \"%S\".", ruleName));
        return true;
    }
    // Without the common data access object no rule can be found or made;
    // the table rule then fails for want of one.
    if (common == nullptr) return true;
    KvbString description = attributeText(rule, "RU_DESC");
    const KvbString uuid = attributeText(rule, "RU_UUID");
    bool unread = false;
    auto lookUp = [&](const KvbString& byUUID) {
        // When searches() turns the two texts down, no query is made and the rule counts as not
        // found, not as unread.
        if (!searches(description, byUUID)) return false;
        MetadataCursorPtr rows(common->findRule(-1, description, byUUID));
        const int status = rows == nullptr ? FETCH_ERROR : firstRow(rows.get());
        // A failed read is kept apart from "no such rule". The flag stops the searches that would
        // follow and, further down, the creation of the rule.
        if (status == FETCH_ERROR) unread = true;
        if (status != FETCH_ROW) return false;
        const int idColumn = findColumn(rows.get(), "RU_ID");
        if (idColumn < 0) return false;
        ruleId = rows->getInt(idColumn);
        ruleName = rowText(rows.get(), findColumn(rows.get(), "RU_DESC"));
        return true;
    };
    // The search with the UUID comes first, so that of two candidates the one with the same
    // identity is taken. The search by name alone is for a rule that was stored under another
    // UUID, and is skipped when the first could not be read.
    bool existing = lookUp(uuid) || (!unread && lookUp(KvbString("")));
    // Missing a moment ago: looked for again under the name's lock, so a
    // rule another import is creating is found once it is committed.
    if (!existing && !unread) {
        KvbString why;
        if (!claimNames(common, "RULE", {description}, &why)) {
            errorText = reposJoinReason(KvbString("Error inserting rule for profile:"), why);
            ctx->logMessage(ACTION_EVENT_ERROR, errorText);
            return false;
        }
        existing = lookUp(uuid) || (!unread && lookUp(KvbString("")));
    }
    // A rule that could not be looked for would be made a second time.
    if (unread)
        return rowsNotRead(ctx, logger(), __LINE__, kvbStringFormat("Unable to look for rule \"%S\"", description),
                           commonAccessText(common), errorText);
    if (existing) {
        ctx->setIntProperty(rule, ImportTargetProperties::TargetId, ruleId);
        ruleNames[rule] = ruleName;
        ctx->logMessage(ACTION_EVENT_INFO, kvbStringFormat("Using existing rule \"%S\".", description));
        return true;
    }
    // A rule without a description is stored under its UUID as its name. The searches above have
    // used the empty description, so this has to come after them.
    if (description.isEmpty()) description = uuid;
    KvbString normalized("");
    // The name changes only if it holds characters that are not allowed and a normalized form
    // could be made; in all other cases it goes to addRule as it is. ruleNames later records the
    // changed name for the next table rule.
    if (isInvalidCharInName(description) && getNormalizedNameValue(description, normalized)) {
        ctx->logMessage(ACTION_EVENT_INFO,
                        kvbStringFormat("Changing target dependent rule name from \"%S\" to \"%S\".", description,
                                        normalized));
        description = normalized;
    }
    ctx->logMessage(ACTION_EVENT_WARNING, kvbStringFormat("Creating dependent rule \"%S\".", description));
    const int id = common->addRule(description, attributeText(rule, "RU_TYPE"), attributeText(rule, "RU_EXPR"),
                                   attributeText(rule, "RU_GROUP"), attributeText(rule, "RU_META"),
                                   importingUser(), uuid, folderId, attributeText(rule, "RU_COMM"),
                                   attributeText(rule, "RU_DISP"));
    if (id == -1 || id == 0) {
        errorText = kvbStringFormat("Error inserting rule for profile: %s", commonAccessText(common));
        ctx->logMessage(ACTION_EVENT_ERROR, errorText);
        return false;
    }
    // Set as soon as the rule's row exists. The next table rule that refers to this object then
    // takes the branch at the top and does not create the rule a second time.
    ctx->setIntProperty(rule, ImportTargetProperties::TargetId, id);
    ctx->setStringProperty(rule, ImportTargetProperties::TargetUUID, uuid);
    // The results are given out before the members are imported. If that import fails,
    // importTableRules still sees a valid id and writes its table rule row before it returns
    // false.
    ruleId = id;
    ruleName = description;
    ruleNames[rule] = description;
    MetadataRecordPtr<RuleImporter> members(new RuleImporter(manager, repository, rule));
    members->setNewRule();
    return members->importChildren(folderId, errorText);
}

bool ProfileJobImporter::importTableRuleFields(RepositoryMetadataObject* tableRule, int tableId, int ruleId,
                                               int seqId, KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    return eachChild(tableRule, "TableRuleFields", "No Profile Job rule field mappings found to import.", __LINE__,
                     [&](RepositoryMetadataObject* field) {
        const KvbString ruleField = attributeText(field, "BR_FLD");
        const KvbString name = attributeText(field, "FLD_NAME");
        bool found = false;
        // A new job can hold only the mappings this import has written. The first mapping of a
        // table rule is therefore inserted without a query, and from the second on the stored ones
        // are read.
        const bool mayHold = !newJob || ruleFieldsWritten.count(seqId) != 0;
        if (mayHold) {
            MetadataCursorPtr rows{profile->getProfileJobTableRuleFields(tableId, ruleId, seqId)};
            const int ruleFieldColumn = findColumn(rows.get(), "BR_FLD");
            const int nameColumn = findColumn(rows.get(), "FLD_NAME");
            const int jobColumn = findColumn(rows.get(), "SU_ID");
            if (!rows || walkRows(rows.get(), [&] {
                    // The walk ends at the first row that matches, so a later row cannot set found
                    // back to false. The job's id is compared here because the query is not asked
                    // by job, and a mapping of another job must not count.
                    found = sameText(rowText(rows.get(), ruleFieldColumn), ruleField) &&
                            sameText(rowText(rows.get(), nameColumn), name) && jobColumn >= 0 &&
                            !rows->isNull(jobColumn) && rows->getInt(jobColumn) == targetId;
                    return !found;
                }) == RowWalk::Failed)
                return fail("Unable to read the rule field mappings of the profile job: %s", errorText);
        }
        if (found) {
            ctx->logMessage(ACTION_EVENT_DEBUG,
                            kvbStringFormat("Using existing rule field mapping=\"%S\", br field==\"%S\".", name,
                                            ruleField));
            return true;
        }
        if (!profile->addProfileJobTableRuleField(targetId, seqId, tableId, ruleId, attributeText(field, "BR_NAME"),
                                                  name, ruleField))
            return fail("Error inserting rule field mapping into profile job: %s", errorText);
        ruleFieldsWritten.insert(seqId);
        ctx->logMessage(ACTION_EVENT_DEBUG,
                        kvbStringFormat("Inserted rule field mapping=\"%S\", br field=\"%S\".", name, ruleField));
        return true;
    });
}

bool ProfileJobImporter::importTableMetrics(RepositoryMetadataObject* table, int tableId, KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    return eachChild(table, "TableMetrics", "No Profile Job table metrics were found to import.", __LINE__,
                     [&](RepositoryMetadataObject* metric) {
        int cmId = -1;
        // The metric's custom metric is the document's object of that
        // exported id; none is a failure, never a metric made up here.
        RepositoryMetadataObject* custom =
            ctx->getKeyedObject("CustomMetric", "CM_ID", attributeText(metric, "CM_ID"));
        if (custom != nullptr && !resolveCustomMetric(custom, cmId, errorText)) return false;
        const KvbString name = attributeText(metric, "CM_NAME");
        const KvbString uid = attributeText(metric, "CM_UID");
        if (cmId == -1) {
            errorText = kvbStringFormat(
                "Error adding table metrics to profile job, unable to find custom metric name=%S",
                attributeText(custom, "CM_DESC"));
            ctx->logMessage(ACTION_EVENT_ERROR, errorText);
            return false;
        }
        // Present only when one row holds both the custom metric and the
        // unique id: two unrelated rows must not hide a missing metric.
        int seqId = -1;
        // The same saving as in importTableRuleFields, but kept by table, because the query below
        // is asked by table. The first metric of a new job's table is inserted without a search.
        const bool mayHold = !newJob || metricsWritten.count(tableId) != 0;
        if (mayHold) {
            MetadataCursorPtr rows{profile->getProfileJobTableMetrics(tableId)};
            const int idColumn = findColumn(rows.get(), "CM_ID");
            const int uidColumn = findColumn(rows.get(), "CM_UID");
            const int seqColumn = findColumn(rows.get(), "SEQ_ID");
            if (!rows || walkRows(rows.get(), [&] {
                    if (idColumn >= 0 && seqColumn >= 0 && !rows->isNull(idColumn) &&
                        rows->getInt(idColumn) == cmId && sameText(rowText(rows.get(), uidColumn), uid))
                        seqId = rows->getInt(seqColumn);
                    return seqId == -1;
                }) == RowWalk::Failed)
                return fail("Unable to read the table metrics of the profile job: %s", errorText);
        }
        if (seqId != -1) {
            // A metric that is found keeps its row, and the SEQ_ID of that row goes to the field
            // maps below, so maps the document adds to it are still imported.
            ctx->logMessage(ACTION_EVENT_DEBUG,
                            kvbStringFormat("Using existing profile table metric name=\"%S\".", name));
        } else {
            seqId = profile->addProfileJobTableMetric(targetId, tableId, cmId, name, uid);
            if (seqId == -1) return fail("Error adding table metrics to profile job: %s", errorText);
            metricsWritten.insert(tableId);
            ctx->setIntProperty(metric, ImportTargetProperties::TargetId, seqId);
            ctx->logMessage(ACTION_EVENT_DEBUG, kvbStringFormat("Inserted profile table metric name=\"%S\".", name));
        }
        return importTableMetricFieldMaps(metric, tableId, cmId, seqId, errorText);
    });
}

bool ProfileJobImporter::importTableMetricFieldMaps(RepositoryMetadataObject* metric, int tableId, int cmId,
                                                    int seqId, KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    return eachChild(metric, "TableMetricFieldMaps", "No Profile Job table custom metric fields were found to import.",
                     __LINE__, [&](RepositoryMetadataObject* map) {
        const KvbString name = attributeText(map, "CM_NAME");
        const KvbString input = attributeText(map, "CM_IN");
        const KvbString output = attributeText(map, "CM_OUT");
        const KvbString metricField = attributeText(map, "CM_FLD");
        const KvbString type = attributeText(map, "CM_TYPE");
        bool found = false;
        // Kept by table and not by metric, because the query gives the maps of the whole table. A
        // map written for one metric makes the next metric of that table read before it inserts.
        const bool mayHold = !newJob || metricMapsWritten.count(tableId) != 0;
        if (mayHold) {
            MetadataCursorPtr rows{profile->getAllProfileJobTableMetricFieldMaps(targetId, tableId)};
            const int nameColumn = findColumn(rows.get(), "CM_NAME");
            const int inColumn = findColumn(rows.get(), "CM_IN");
            const int outColumn = findColumn(rows.get(), "CM_OUT");
            const int fieldColumn = findColumn(rows.get(), "CM_FLD");
            const int typeColumn = findColumn(rows.get(), "CM_TYPE");
            // A stored map without an input or output field stands for any.
            auto matches = [&](int column, const KvbString& wanted) {
                // This works in one direction only: a stored map with an empty CM_IN matches a
                // wanted "ZIP", but a stored "ZIP" does not match an empty wanted one, and that
                // map is inserted.
                const KvbString stored = rowText(rows.get(), column);
                return stored.isEmpty() || sameText(stored, wanted);
            };
            if (!rows || walkRows(rows.get(), [&] {
                    // All five values have to agree in one row, with input and output taken
                    // through matches(). As in importTableRuleFields, the walk stops at the first
                    // row that does.
                    found = sameText(rowText(rows.get(), nameColumn), name) &&
                            sameText(rowText(rows.get(), typeColumn), type) &&
                            sameText(rowText(rows.get(), fieldColumn), metricField) && matches(inColumn, input) &&
                            matches(outColumn, output);
                    return !found;
                }) == RowWalk::Failed)
                return fail("Unable to read the table metric field maps of the profile job: %s", errorText);
        }
        if (found) {
            ctx->logMessage(ACTION_EVENT_DEBUG,
                            kvbStringFormat("Using existing table custom metric field map for profile job: name=%S",
                                            name));
            return true;
        }
        if (!profile->addProfileJobTableMetricFieldMap2(targetId, tableId, cmId, seqId, name, input, output,
                                                        metricField, type))
            return fail("Error adding table custom metric field map to profile job: %s", errorText);
        metricMapsWritten.insert(tableId);
        ctx->logMessage(ACTION_EVENT_DEBUG,
                        kvbStringFormat("Insert profile table metric \"%s\" field \"%s\".", name, metricField));
        return true;
    });
}

// ---------------------------------------------------------------- object manager

namespace {

using ProfilePtr = AccessPtr<ProfileRepositoryDataAccess>;


}  // namespace

// The work is done by deleteThrough, which gets the two member functions to use: the one that
// creates the access object and the one that deletes the job with it. The last text is for a
// deletion that fails.
bool ProfileJobManagerImpl::deleteObject(int objectId, const KvbString& objectUUID, KvbString& errorText) {
    return deleteThrough("ProfileJob", true, objectId, objectUUID, errorText, &Repository::createProfileDataAccess,
                         &ProfileRepositoryDataAccess::deleteProfileJob,
                         kvbStringFormat("Unable to delete profile job id=%d.", objectId));
}

bool ProfileJobManagerImpl::exportObject(int objectId, const KvbString& objectUUID, KvbString& document,
                                         KvbString& errorText) {
    Repository* repos = repository();
    ProfilePtr profile(repos != nullptr ? repos->createProfileDataAccess() : nullptr);
    // A repository that gives no access object ends here with its own reason. Without a repository
    // there is nobody to ask, so the call goes on, the lambda returns null, and the failure is
    // left to exportWithRecord.
    if (repos != nullptr && profile == nullptr) {
        errorText = textOr(repos->getErrorMessage());
        return false;
    }
    return exportWithRecord("ProfileJob", objectUUID, document, errorText,
                            "Unable to create export metadata object for profile.",
                            "Unable to create Profile export object.", [&]() -> MetadataExporter* {
                                if (profile == nullptr) return nullptr;
                                // The exporter gets a plain pointer. The access object belongs to
                                // this frame and lives until exportWithRecord has returned.
                                return new ProfileJobExporter(manager, repos, profile.get(), objectId, objectUUID);
                            });
}

namespace {

// A date of the document as a day number; empty or unreadable: now.
double documentDate(RepositoryMetadataObject* root, const char* name, double now) {
    const KvbString text = attributeText(root, name);
    // An empty text does not reach asDouble, so ok stays false and the result is now, just as for
    // a text that is no number. "45000.5" gives 45000.5, "soon" gives now.
    bool ok = false;
    const double value = text.isEmpty() ? now : text.asDouble(&ok);
    return ok ? value : now;
}

}  // namespace

// A job is always imported as a new one, under a fresh UUID: jobs are
// copied between repositories and folders, and two copies must stay apart.
bool ProfileJobManagerImpl::importObject(RepositoryMetadataObject* root, int folderId, const KvbString& newName,
                                         KvbString& errorText) {
    Repository* repos = repository();
    ProfilePtr profile(repos != nullptr ? repos->createProfileDataAccess() : nullptr);
    if (profile == nullptr || root == nullptr) {
        errorText = repos == nullptr ? KvbString(kNoRepository) : textOr(repos->getErrorMessage());
        return false;
    }
    RepositoryMetadataSerializationContext* ctx = context();
    Logger* log = manager->getLogger();
    // recordImported gets this UUID of the document beside the new job's id; the fresh UUID is
    // used for the stored row and for TargetUUID.
    const KvbString documentUUID = textOr(root->getUUID());
    const KvbString uuid = kvbGetUUID();
    ctx->setStringProperty(root, ImportTargetProperties::TargetUUID, uuid);
    reposLog(log, KVLOG_TRACE, kSource, __LINE__, "Changing profile job UUID from original \"%s\" to new \"%s\" on import.",
             attributeText(root, "SU_UUID"), uuid);
    KvbString name = attributeText(root, "SU_NAME");
    if (!newName.isEmpty()) {
        reposLog(log, KVLOG_TRACE, kSource, __LINE__,
                 "Changing profile job Name from original \"%s\" to new \"%s\" on import.", name, newName);
        name = newName;
    }
    // The clock is read once, so a document without a usable SU_CRDAT gives the job two dates that
    // are exactly the same.
    const double now = KvbDate::currentDate().asDouble();
    // The job's row has to be there before the children, because everything the importer writes is
    // stored under the id this call returns. SU_CRDAT and SU_CRUSR are taken from the document,
    // next to the present time and the importing user.
    const int id = profile->addProfileJob(name, attributeText(root, "SU_DESC"), uuid,
                                          documentDate(root, "SU_CRDAT", now), now, attributeText(root, "SU_CRUSR"),
                                          getCurrentUserName(), folderId);
    if (id == -1) {
        errorText = reposJoinReason(KvbString("Error creating profile job:"), accessText(profile.get()));
        // The data access object gave the failure its one level-5 record.
        reposLog(log, KVLOG_INFO, kSource, __LINE__, "%s", errorText);
        return false;
    }
    recordImported(root, "ProfileJob", id, documentUUID, "Created profile job import object");
    MetadataRecordPtr<ProfileJobImporter> importer(new ProfileJobImporter(manager, repos, profile.get(), root, id));
    // Has to be set before importChildren runs. Without it the importer would clear the job it was
    // just given and make lookups for rows that a new job cannot have.
    importer->setNewJob();
    return importer->importChildren(folderId, errorText);
}

namespace {

// How many children the collections of parent hold; each child is handed to
// onChild as well.
int countChildren(RepositoryMetadataObject* parent, const char* collection,
                  const std::function<void(RepositoryMetadataObject*)>& onChild = {}) {
    int count = 0;
    MetadataChildrenPtr children(parent != nullptr ? parent->getChildren(collection) : nullptr);
    while (children != nullptr && children->next()) {
        RepositoryMetadataObject* child = children->current();
        // Empty places are not counted, in line with eachChild, which does not import them either.
        if (child == nullptr) continue;
        ++count;
        if (onChild) onChild(child);
    }
    return count;
}

}  // namespace

IdCounts ProfileJobManagerImpl::idsNeeded(RepositoryMetadataObject* root) {
    // One id of each of these per object of the document that the import
    // writes as a new row (the job, its sources, tables, fields, table rules
    // and metrics, charts, alerts and configurations); the rules and custom
    // metrics it refers to are mostly found, not made, and draw as they go.
    int tables = 0, fields = 0, tableRules = 0, tableMetrics = 0;
    // The counts are taken in one nested pass, and the three below the tables are complete only
    // when this call has returned. Two sources with 1 and 3 tables give 2 sources and 4 tables;
    // the fields of all four tables are added up.
    const int sources = countChildren(root, "DSNs", [&](RepositoryMetadataObject* source) {
        tables += countChildren(source, "Tables", [&](RepositoryMetadataObject* table) {
            fields += countChildren(table, "Fields");
            tableRules += countChildren(table, "TableRules");
            tableMetrics += countChildren(table, "TableMetrics");
        });
    });
    // The numbers are upper limits where the import may find a row instead of making one, as for a
    // source or a chart that the document lists twice.
    return {{KvbString("JSETUP"), 1},
            {KvbString("JDSN"), sources},
            {KvbString("JTABLE"), tables},
            {KvbString("JFLD"), fields},
            {KvbString("JTBLRU"), tableRules},
            {KvbString("JTBLME"), tableMetrics},
            {KvbString("JCHART"), countChildren(root, "JobCharts")},
            {KvbString("JALERT"), countChildren(root, "Alerts")},
            {KvbString("JRCFGS"), countChildren(root, "RDACfgs")}};
}

// Decides on the name first, then updates the job's own row, and replaces the job's content last.
// The row keeps its id, so whatever refers to the job by targetId still finds it.
bool ProfileJobManagerImpl::updateObjectOnImport(RepositoryMetadataObject* root, int targetId,
                                                 const KvbString& targetUUID, int folderId,
                                                 const KvbString& targetName, KvbString& errorText) {
    Repository* repos = repository();
    ProfilePtr profile(repos != nullptr ? repos->createProfileDataAccess() : nullptr);
    if (profile == nullptr || root == nullptr) {
        errorText = repos == nullptr ? KvbString(kNoRepository) : textOr(repos->getErrorMessage());
        return false;
    }
    RepositoryMetadataSerializationContext* ctx = context();
    // The job's row takes no UUID: the decision only reaches the listener,
    // but a holder that could not be read is still no answer.
    const UpdateIdentity decided = decideUpdateIdentity(
        "ProfileJob", targetId, attributeText(root, "SU_NAME"), textOr(root->getUUID()), targetName, targetUUID,
        [&](const KvbString& uuid) {
            return lastRowId(searches(KvbString(""), uuid), profile->findProfileJob(-1, KvbString(""), uuid),
                             "SU_ID");
        });
    if (decided.holderUnread) return identityNotRead("ProfileJob", accessText(profile.get()), errorText);
    if (!profile->updateProfileJob(targetId, decided.name, attributeText(root, "SU_DESC"),
                                   KvbDate::currentDate().asDouble(), getCurrentUserName(), folderId)) {
        ctx->logMessage(ACTION_EVENT_ERROR, kvbStringFormat("Error updating '%s' \"%s\": %s", "ProfileJob",
                                                            decided.name, accessText(profile.get())));
        return false;
    }
    // setNewJob is not called here, in contrast to importObject. importChildren therefore clears
    // the stored content first, and the steps that can skip their queries for a new job do make
    // them.
    MetadataRecordPtr<ProfileJobImporter> importer(
        new ProfileJobImporter(manager, repos, profile.get(), root, targetId));
    return importer->importChildren(folderId, errorText);
}
