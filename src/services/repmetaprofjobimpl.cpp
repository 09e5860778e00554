// The profile job records of the import/export document.
#include "services/repmetaprofjobimpl.h"

#include <memory>

#include "kvbase/kvb_util.h"
#include "kvlog/kvlog.h"
#include "kvres/kvres_serialization.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/profile_repository_data_access.h"
#include "reposadmin/repos_data_access_cursor.h"
#include "reposadmin/repository.h"
#include "services/repobjmgr.h"

namespace {

// Turns one profile job into a tree of metadata objects, with a query per collection and parent.
// exportTo writes the job row onto the root and then calls the collection methods in turn. Most of
// these hand their query, an ExportStep and some callbacks to runExportStep; tables and table
// rules have loops of their own because their steps depend on each other. Ids read from a parent
// row feed the child's query, so the path leads from job to source, to table, to field or rule.
// The object manager methods at the end own the profile data access object and lend it to the
// exporter, so it has to outlive the export.
constexpr const char* kSource = "repmetaprofjobimpl";

// Folds null into an empty text, so that callers can test with isEmpty alone and the attributes
// written through it hold a text.
KvbString textOr(const KvbString& text) { return text.isNull() ? KvbString("") : text; }

// How a row becomes attributes: in the cursor's column order, in the order
// of the column names, or in column order with null as an empty text (the
// job itself and its plain name/value rows).
enum class Layout { Columns, Names, PlainColumns };

// The fixed part of a step; parent and query are passed beside it. The steps below fill it by
// position, so a field added in the middle would shift the values of each one. line carries the
// caller's __LINE__, which makes the log point at the step and not at runExportStep.
struct ExportStep {
    const char* collection;
    const char* type;
    const char* keyColumn;  // null: a new object per row
    Layout layout;
    const char* missingText;  // logged when the query fails; null: nothing
    int line;
};

// Differs from writeRowInColumnOrder in two ways: a null column becomes an empty text, and a
// refused attribute does not stop the columns after it.
void writePlainColumns(ReposDataAccessCursor* rows, RepositoryMetadataObject* object) {
    const int columns = rows->getNumCols();
    for (int i = 0; i < columns; ++i) object->setAttribute(rows->getColName(i), textOr(columnText(rows, i)));
}

// The debug lines read from the object and not from the cursor, so they show what the object holds
// once the row has been written.
KvbString readBack(RepositoryMetadataObject* object, const char* name) { return attributeText(object, name); }

}  // namespace

// In the initialiser the outer profile is the member and the inner one the parameter of the same
// name.
ProfileJobExporter::ProfileJobExporter(RepositoryImportExportManagerImpl* manager, Repository* repository,
                                       ProfileRepositoryDataAccess* profile, int objectId,
                                       const KvbString& objectUUID)
    : MetadataExporter(manager, repository, objectId, objectUUID), profile(profile) {}

namespace {

// One collection under one parent, filled from one query. keep (optional)
// decides on the raw row; debug (optional) gives the listener's line from
// the attached child; children runs the child's own steps, and the last
// child's result is the step's.
bool runExportStep(RepositoryMetadataSerializationContext* ctx, Logger* logger, RepositoryMetadataObject* parent,
                   ReposDataAccessCursor* query, const ExportStep& step,
                   const std::function<bool(ReposDataAccessCursor*)>& keep,
                   const std::function<KvbString(RepositoryMetadataObject*)>& debug,
                   const std::function<bool(RepositoryMetadataObject*, ReposDataAccessCursor*)>& children) {
    // Takes the cursor over at once, so that every return below gives it back. Callers pass the
    // query's result straight in and must not keep it.
    MetadataCursorPtr rows(query);
    // A null cursor means the query failed. That still counts as success: the collection is left
    // out and the export goes on.
    if (rows == nullptr) {
        if (step.missingText != nullptr) reposLog(logger, KVLOG_INFO, kSource, step.line, "%s", step.missingText);
        return true;
    }
    bool result = true;
    while (rows->next() == FETCH_ROW) {
        // The filter runs before an object is asked for, so a rejected row leaves no keyed object
        // behind in the context.
        if (keep && !keep(rows.get())) continue;
        RepositoryMetadataObject* child = nullptr;
        // Rows with the same type and key share one object, while rows without a key column each
        // get a new one with its own UUID. A row that lacks the key column, or holds null in it,
        // is keyed by the empty text.
        if (step.keyColumn != nullptr) {
            const int at = findColumn(rows.get(), step.keyColumn);
            child = ctx->getKeyedObject(step.type, step.keyColumn,
                                        at >= 0 ? textOr(columnText(rows.get(), at)) : KvbString(""));
        } else {
            child = ctx->createObject(step.type, kvbGetUUID());
        }
        // A row for which the context gives no object is dropped, and result keeps the value of
        // the child before it.
        if (child == nullptr) continue;
        // The row has to be written before the callbacks run, because they read attributes back
        // from the child: exportTableMetrics, for one, takes CM_ID and SEQ_ID from it.
        switch (step.layout) {
            case Layout::Columns: writeRowInColumnOrder(rows.get(), child); break;
            case Layout::Names: writeRowByName(RowValues(rows.get()), child); break;
            case Layout::PlainColumns: writePlainColumns(rows.get(), child); break;
        }
        parent->addChild(step.collection, child);
        if (debug) ctx->logMessage(ACTION_EVENT_DEBUG, debug(child));
        // The cursor still stands on the child's row here, so the callback can read ids from it
        // with rowInt. It must not move the cursor on, or the loop would miss rows.
        if (children) result = children(child, rows.get());
    }
    return result;
}

// The int value of a named column of the current row (fallback when the
// row lacks it or it is null).
int rowInt(ReposDataAccessCursor* rows, const char* name, int fallback = -1) {
    // With the default fallback a missing column, a null and a stored -1 all look the same to the
    // caller. exportTables passes 0 instead.
    const int at = findColumn(rows, name);
    if (at < 0 || rows->isNull(at)) return fallback;
    return rows->getInt(at);
}

}  // namespace

// The job row comes first and its collections follow in a fixed order. Each result decides whether
// the next step runs, but the collection methods called here return true even when a query fails,
// so a false result comes from the root or job checks. A null root gives false without a text in
// errorText.
bool ProfileJobExporter::exportTo(RepositoryMetadataObject* root, KvbString& errorText) {
    if (root == nullptr) return false;
    RepositoryMetadataSerializationContext* ctx = context();
    // A missing data access object is turned into a null cursor, so one test covers it, a failed
    // query and an unknown id. The collection methods use profile without a test of their own,
    // which is why this check must stay ahead of them.
    MetadataCursorPtr job(profile != nullptr ? profile->getProfileJob(objectId) : nullptr);
    // A job id no row has is as much a failure as a failed query: an empty
    // document would import as a job without name or content.
    if (job == nullptr || job->next() != FETCH_ROW) {
        ctx->logMessage(ACTION_EVENT_ERROR, kvbStringFormat("Unable to find profile job object with id=%d", objectId));
        errorText = KvbString("A profile job was not found to export.");
        return false;
    }
    writePlainColumns(job.get(), root);
    // Nothing below reads the job row, so its cursor is given back before the child queries open
    // theirs.
    job.reset();
    if (!exportJobCharts(root, errorText)) return false;
    if (!exportAlerts(root, errorText)) return false;
    if (!exportDSNs(root, errorText)) return false;
    if (!exportFieldCfgs(root, errorText)) return false;
    if (!exportGlobalMetrics(root, errorText)) return false;
    if (!exportKeyValues(root, errorText)) return false;
    return exportRDACfgs(root, errorText);
}

// Charts are keyed by CH_ID, and the same id, read from the row, then selects the properties of
// each chart.
bool ProfileJobExporter::exportJobCharts(RepositoryMetadataObject* root, KvbString&) {
    RepositoryMetadataSerializationContext* ctx = context();
    runExportStep(
        ctx, logger(), root, profile->getProfileJobCharts(objectId),
        {"JobCharts", "Chart", "CH_ID", Layout::Names, "No Profile Job Charts found to export.", __LINE__}, nullptr,
        [](RepositoryMetadataObject* chart) {
            return kvbStringFormat("Chart desc=%S", readBack(chart, "CH_DESC"));
        },
        [&](RepositoryMetadataObject* chart, ReposDataAccessCursor* rows) {
            const int chartId = rowInt(rows, "CH_ID");
            // Without an id there is nothing to select properties by. The chart itself is already
            // attached and stays in the document; an id of 0 is still looked up.
            if (chartId < 0) return true;
            runExportStep(ctx, logger(), chart, profile->getProfileJobChartProperties(chartId),
                          {"ChartProperties", "ChartProperty", nullptr, Layout::Names, nullptr, __LINE__}, nullptr,
                          nullptr, nullptr);
            return true;
        });
    return true;
}

bool ProfileJobExporter::exportAlerts(RepositoryMetadataObject* root, KvbString& errorText) {
    runExportStep(
        context(), logger(), root, profile->getProfileJobAlerts(objectId),
        {"Alerts", "Alert", "AL_ID", Layout::Names, "No Profile Job Alerts found to export.", __LINE__},
        [](ReposDataAccessCursor* rows) {
            // Alerts are keyed by AL_ID, so rows without one would all fall on the empty key and
            // merge into a single object. They are left out instead.
            const int at = findColumn(rows, "AL_ID");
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

// Properties have no key column, so two equal rows give two objects. The alert is the parent here,
// not the root.
bool ProfileJobExporter::exportAlertProperties(RepositoryMetadataObject* alert, int alertId, KvbString&) {
    runExportStep(context(), logger(), alert, profile->getProfileJobAlertProperties(alertId),
                  {"AlertProperties", "AlertProperty", nullptr, Layout::Names,
                   "No Profile Job alert properties found to export.", __LINE__},
                  nullptr,
                  [](RepositoryMetadataObject* property) {
                      return kvbStringFormat("Alert property name=%S", readBack(property, "AP_NAME"));
                  },
                  nullptr);
    return true;
}

// The source id goes down through exportTables to the field queries, which need source and table
// id together.
bool ProfileJobExporter::exportDSNs(RepositoryMetadataObject* root, KvbString& errorText) {
    runExportStep(
        context(), logger(), root, profile->getProfileJobDSNs(objectId),
        {"DSNs", "DSN", "DSN_ID", Layout::Names, "No Profile Job DSNs found to export.", __LINE__}, nullptr,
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

// Has its own loop because the key is built from the number and because a table's three child
// steps depend on each other.
bool ProfileJobExporter::exportTables(RepositoryMetadataObject* dsn, int dsnId, KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    MetadataCursorPtr rows(profile->getProfileJobTables(dsnId));
    if (rows == nullptr) {
        reposLog(logger(), KVLOG_INFO, kSource, __LINE__, "%s", "No Profile Job tables found to export.");
        return true;
    }
    bool result = true;
    while (rows->next() == FETCH_ROW) {
        // A row without a usable TBL_ID is treated as table 0, so its key is "0" and not the empty
        // text.
        const int tableId = rowInt(rows.get(), "TBL_ID", 0);
        const KvbString key = kvbStringFormat("%d", tableId);
        RepositoryMetadataObject* table = ctx->getKeyedObject("Table", "TBL_ID", key);
        if (table == nullptr) continue;
        // The id is set before the row's own columns, so the table carries it even when the row
        // has no TBL_ID.
        table->setAttribute("TBL_ID", key);
        writeRowInColumnOrder(rows.get(), table);
        dsn->addChild("Tables", table);
        ctx->logMessage(ACTION_EVENT_DEBUG, kvbStringFormat("Table name=%S", readBack(table, "TBL_NAME")));
        // Each row sets result anew, so a failure in one table does not hold back the next. With
        // tables 4 and 5, a failed custom metric in 4 skips the fields and rules of 4, and 5 is
        // still exported in full.
        result = exportTableMetrics(table, tableId, errorText);
        if (result) result = exportFields(table, dsnId, tableId, errorText);
        if (result) result = exportTableRules(table, tableId, errorText);
    }
    return result;
}

// Unlike the other methods built on runExportStep, this one passes the step's result on.
// exportTables uses it to decide whether the table's fields and rules follow.
bool ProfileJobExporter::exportTableMetrics(RepositoryMetadataObject* table, int tableId, KvbString& errorText) {
    return runExportStep(
        context(), logger(), table, profile->getProfileJobTableMetrics(tableId),
        {"TableMetrics", "TableMetric", nullptr, Layout::Columns, "No Profile Job table metrics found to export.",
         __LINE__},
        nullptr,
        [](RepositoryMetadataObject* metric) {
            return kvbStringFormat("Table metric name=%S", readBack(metric, "CM_NAME"));
        },
        [&](RepositoryMetadataObject* metric, ReposDataAccessCursor*) {
            bool result = true;
            // Read from the attributes just written; -1 stands for a metric that names no custom
            // metric, for which no definition is exported.
            const int cmId = intAttribute(metric, "CM_ID", -1);
            if (cmId >= 0) result = exportCustomMetricById(metric, cmId, errorText);
            // The field maps need a SEQ_ID and, where there is a custom metric, its successful
            // export. A row with a SEQ_ID but no CM_ID also gets here with cmId = -1, and the
            // filter in exportTableMetricFieldMaps then keeps nothing.
            if (result && intAttribute(metric, "SEQ_ID", -1) >= 0)
                result = exportTableMetricFieldMaps(metric, tableId, cmId, errorText);
            return result;
        });
}

// The query takes the job and the table but no metric, so the rows of every metric have to be
// filtered by CM_ID here. For cmId 5, rows with 5, 7 and null leave just the first.
bool ProfileJobExporter::exportTableMetricFieldMaps(RepositoryMetadataObject* metric, int tableId, int cmId,
                                                    KvbString&) {
    runExportStep(
        context(), logger(), metric, profile->getAllProfileJobTableMetricFieldMaps(objectId, tableId),
        {"TableMetricFieldMaps", "TableMetricFieldMap", nullptr, Layout::Columns,
         "No Profile Job table metric field maps found to export.", __LINE__},
        [cmId](ReposDataAccessCursor* rows) {
            // A missing or null CM_ID reads as -1 and is refused outright; otherwise it would
            // match a metric whose own id is -1.
            const int mapped = rowInt(rows, "CM_ID");
            return mapped != -1 && mapped == cmId;
        },
        [](RepositoryMetadataObject* map) {
            return kvbStringFormat("Table metric \"%S\" mapping field=%S", readBack(map, "CM_NAME"),
                                   readBack(map, "CM_FLD"));
        },
        nullptr);
    return true;
}

// The query needs the source as well as the table. Fields are keyed by FLD_ID, so their metrics,
// properties and links all hang on one object per id.
bool ProfileJobExporter::exportFields(RepositoryMetadataObject* table, int dsnId, int tableId, KvbString& errorText) {
    runExportStep(
        context(), logger(), table, profile->getProfileJobFields(dsnId, tableId),
        {"Fields", "Field", "FLD_ID", Layout::Names, "No Profile Job table fields found to export.", __LINE__},
        nullptr,
        [](RepositoryMetadataObject* field) {
            return kvbStringFormat("Table field name=%S", readBack(field, "FLD_NAME"));
        },
        [&](RepositoryMetadataObject* field, ReposDataAccessCursor* rows) {
            const int fieldId = rowInt(rows, "FLD_ID");
            // The chain stops at the first false, but each of the three returns true even when its
            // query fails, so a field without readable metrics still gets its properties and
            // links.
            return exportFieldMetrics(field, dsnId, tableId, fieldId, errorText) &&
                   exportFieldProperties(field, dsnId, tableId, fieldId, errorText) &&
                   exportFieldLinks(field, fieldId, errorText);
        });
    return true;
}

// Layout::Columns keeps the query's column order and hands a null column on as null, where
// PlainColumns would make it an empty text.
bool ProfileJobExporter::exportFieldMetrics(RepositoryMetadataObject* field, int dsnId, int tableId, int fieldId,
                                            KvbString&) {
    runExportStep(context(), logger(), field, profile->getProfileJobFieldMetrics(dsnId, tableId, fieldId),
                  {"FieldMetrics", "FieldMetric", nullptr, Layout::Columns,
                   "No Profile Job field metrics found to export.", __LINE__},
                  nullptr,
                  [](RepositoryMetadataObject* metric) {
                      return kvbStringFormat("Table field metric name=%S", readBack(metric, "MET_NAME"));
                  },
                  nullptr);
    return true;
}

// Selects by the same three ids as exportFieldMetrics. Ids the parent rows lacked arrive here as
// -1 for source and field and as 0 for the table.
bool ProfileJobExporter::exportFieldProperties(RepositoryMetadataObject* field, int dsnId, int tableId, int fieldId,
                                               KvbString&) {
    runExportStep(context(), logger(), field, profile->getProfileJobFieldProperties(dsnId, tableId, fieldId),
                  {"FieldProperties", "FieldProperty", nullptr, Layout::Columns,
                   "No Profile Job field properties found to export.", __LINE__},
                  nullptr,
                  [](RepositoryMetadataObject* property) {
                      return kvbStringFormat("Field property name=%S", readBack(property, "PRP_NAME"));
                  },
                  nullptr);
    return true;
}

// The field id alone identifies the links. The step has no missingText, so a failed query leaves
// no line in the log.
bool ProfileJobExporter::exportFieldLinks(RepositoryMetadataObject* field, int fieldId, KvbString&) {
    runExportStep(context(), logger(), field, profile->getProfileJobFieldLinks(fieldId, KvbString("")),
                  {"FieldLinks", "FieldLink", nullptr, Layout::Names, nullptr, __LINE__}, nullptr,
                  [](RepositoryMetadataObject* link) {
                      return kvbStringFormat("Table field key analysis name=%S", readBack(link, "LNK_NAME"));
                  },
                  nullptr);
    return true;
}

// Each row gives two objects: the table rule, keyed by its sequence number, and below it the rule
// it names, which other table rules may share. The rule has to be looked up before the field
// mapping can be queried, hence the loop of its own.
bool ProfileJobExporter::exportTableRules(RepositoryMetadataObject* table, int tableId, KvbString& errorText) {
    RepositoryMetadataSerializationContext* ctx = context();
    MetadataCursorPtr rows(profile->getProfileJobTableRules(tableId));
    if (rows == nullptr) {
        reposLog(logger(), KVLOG_INFO, kSource, __LINE__, "%s",
                 "No Profile Job table business rules found to export.");
        return true;
    }
    bool result = true;
    while (rows->next() == FETCH_ROW) {
        // The whole row is read up front. Reading SEQ_ID and BR_NAME through the operator adds
        // them as empty texts if the query lacks them, so writeRowByName writes them in any case.
        RowValues row(rows.get());
        const KvbString seqText = textOr(row["SEQ_ID"]);
        // The text is the key and the number goes to the query: "3" gives key "3" and seqId 3, an
        // empty text gives the empty key and -1.
        const int seqId = seqText.isEmpty() ? -1 : seqText.asInt();
        const KvbString ruleName = textOr(row["BR_NAME"]);
        RepositoryMetadataObject* tableRule = ctx->getKeyedObject("TableRule", "SEQ_ID", seqText);
        if (tableRule == nullptr) continue;
        writeRowByName(row, tableRule);
        ctx->logMessage(ACTION_EVENT_INFO, kvbStringFormat("Included table rule \"%s\".", ruleName));
        table->addChild("TableRules", tableRule);

        // The row knows its rule by name, so the name is the key. If no object comes back, the
        // table rule stays attached but gets neither a rule nor field mappings.
        RepositoryMetadataObject* rule = ctx->getKeyedObject("Rule", "RU_DESC", ruleName);
        if (rule == nullptr) continue;
        // These values stand when the rule is not found or there is no common data access. The
        // rule is attached even then, and the field query runs with -1.
        int ruleId = -1;
        KvbString ruleUUID("");
        if (common != nullptr) {
            // Id and UUID are left unset so that the name decides. An id or UUID given here would
            // be looked up ahead of it.
            MetadataCursorPtr found(common->findRule(-1, ruleName, KvbString("")));
            // Reads all rows that come back, so ruleId and ruleUUID end up with the values of the
            // last one.
            while (found != nullptr && found->next() == FETCH_ROW) {
                const int columns = found->getNumCols();
                for (int i = 0; i < columns; ++i) {
                    const KvbString column = found->getColName(i);
                    rule->setAttribute(column, textOr(found->getString(i)));
                    if (column.equals("RU_ID", false)) ruleId = found->getInt(i);
                    if (column.equals("RU_UUID", false)) {
                        ruleUUID = textOr(found->getString(i));
                        // The UUID becomes the object's own identity as well as an attribute, so
                        // the rule keeps its repository UUID in the document.
                        rule->setUUID(ruleUUID);
                    }
                }
            }
        }
        ctx->logMessage(ACTION_EVENT_INFO, kvbStringFormat("Included dependent rule \"%s\".", ruleName));
        tableRule->addChild("Rules", rule);
        // A rule several table rules name is one object: its fields and
        // metrics are written the first time only, or an import of the
        // document would add them twice.
        if (ctx->isFirstWrite(rule)) {
            MetadataRecordPtr<MetadataExporter> ruleExporter(
                createRuleExporter(manager, repository, ruleId, ruleUUID));
            // The result is not used: a rule whose members cannot be written still keeps the
            // attributes set above, and its table rule still gets its fields.
            if (ruleExporter != nullptr) ruleExporter->exportTo(rule, errorText);
        }
        // Runs for each table rule, also when the rule itself was written earlier, because the
        // mapping belongs to the table rule and not to the shared rule.
        result = exportTableRuleFields(tableRule, tableId, ruleId, seqId, errorText);
    }
    return result;
}

// The sequence number keeps apart two uses of one rule on the same table: table 42 with rule 8 is
// queried once for sequence 1 and once for sequence 2.
bool ProfileJobExporter::exportTableRuleFields(RepositoryMetadataObject* tableRule, int tableId, int ruleId,
                                               int seqId, KvbString&) {
    runExportStep(context(), logger(), tableRule, profile->getProfileJobTableRuleFields(tableId, ruleId, seqId),
                  {"TableRuleFields", "TableRuleField", nullptr, Layout::Names,
                   "No Profile Job table rule fields found to export.", __LINE__},
                  nullptr,
                  [](RepositoryMetadataObject* field) {
                      return kvbStringFormat("Including field from Rule/Table mapping \"%s\" to \"%s\".",
                                             readBack(field, "BR_FLD"), readBack(field, "FLD_NAME"));
                  },
                  nullptr);
    return true;
}

// These objects have no key column, so the debug line shows the UUID just made for the object and
// not a value from the row.
bool ProfileJobExporter::exportFieldCfgs(RepositoryMetadataObject* root, KvbString&) {
    runExportStep(context(), logger(), root, profile->getProfileJobRDAConfigFields(objectId, -1),
                  {"FieldCfgs", "FieldCfg", nullptr, Layout::Names, "No Profile Job Field Cfgs found to export.",
                   __LINE__},
                  nullptr,
                  [](RepositoryMetadataObject* config) {
                      return kvbStringFormat("RDA field config=%S", textOr(config->getUUID()));
                  },
                  nullptr);
    return true;
}

// PlainColumns writes a null column as an empty text, so each column of a global metric carries a
// text in the document.
bool ProfileJobExporter::exportGlobalMetrics(RepositoryMetadataObject* root, KvbString&) {
    runExportStep(context(), logger(), root, profile->getProfileJobGlobalMetrics(objectId),
                  {"GlobalMetrics", "GlobalMetric", nullptr, Layout::PlainColumns,
                   "No Profile Job global metrics found to export.", __LINE__},
                  nullptr,
                  [](RepositoryMetadataObject* metric) {
                      return kvbStringFormat("Global Metric name=%S", readBack(metric, "MET_NAME"));
                  },
                  nullptr);
    return true;
}

// Written like the global metrics. Each row becomes an object of its own, so pairs with the same
// SU_KEY are not merged.
bool ProfileJobExporter::exportKeyValues(RepositoryMetadataObject* root, KvbString&) {
    runExportStep(context(), logger(), root, profile->getProfileJobKeyValues(objectId),
                  {"KeyValues", "KeyValue", nullptr, Layout::PlainColumns,
                   "No Profile Job key/values found to export.", __LINE__},
                  nullptr,
                  [](RepositoryMetadataObject* pair) {
                      return kvbStringFormat("Key/value UUID=%S", readBack(pair, "SU_KEY"));
                  },
                  nullptr);
    return true;
}

// The configurations are keyed by CFG_ID. This is the last step of exportTo, so its result becomes
// the result of the export.
bool ProfileJobExporter::exportRDACfgs(RepositoryMetadataObject* root, KvbString&) {
    runExportStep(context(), logger(), root, profile->getProfileJobRDAConfigs(objectId),
                  {"RDACfgs", "RDACfg", "CFG_ID", Layout::Names, "No Profile Job RDA Cfgs found to export.",
                   __LINE__},
                  nullptr,
                  [](RepositoryMetadataObject* config) {
                      return kvbStringFormat("RDA CFG name=%S", readBack(config, "CFG_NAME"));
                  },
                  nullptr);
    return true;
}

// ---------------------------------------------------------------- object manager

namespace {

// The access object is given back through release, not delete. unique_ptr does not call its
// deleter for a null pointer, so no test is needed.
struct ProfileClose {
    void operator()(ProfileRepositoryDataAccess* access) const { access->release(); }
};
using ProfilePtr = std::unique_ptr<ProfileRepositoryDataAccess, ProfileClose>;

// Gives an empty text when there is no access object or no message, so callers need only isEmpty
// to choose a text of their own.
KvbString profileText(ProfileRepositoryDataAccess* profile) {
    KvbString text("");
    if (profile != nullptr) profile->getErrorMessage(text);
    return textOr(text);
}

}  // namespace

bool ProfileJobManagerImpl::deleteObject(int objectId, const KvbString& objectUUID, KvbString& errorText) {
    Repository* repos = repository();
    ProfilePtr profile(repos != nullptr ? repos->createProfileDataAccess() : nullptr);
    // There is no access object to ask for the reason, so the text comes from the repository.
    if (repos != nullptr && profile == nullptr) {
        errorText = textOr(repos->getErrorMessage());
        return false;
    }
    return deleteWithEvent("ProfileJob", true, true, objectId, objectUUID, errorText, [&](KvbString& accessError) {
        if (profile->deleteProfileJob(objectId)) return true;
        accessError = profileText(profile.get());
        // A delete that fails without a message still has to tell the user something: for id 7 the
        // text becomes "Unable to delete profile job id=7."
        if (accessError.isEmpty()) accessError = kvbStringFormat("Unable to delete profile job id=%d.", objectId);
        return false;
    });
}

bool ProfileJobManagerImpl::exportObject(int objectId, const KvbString& objectUUID, KvbString& document,
                                         KvbString& errorText) {
    Repository* repos = repository();
    ProfilePtr profile(repos != nullptr ? repos->createProfileDataAccess() : nullptr);
    if (repos != nullptr && profile == nullptr) {
        errorText = textOr(repos->getErrorMessage());
        return false;
    }
    return exportWithRecord("ProfileJob", objectUUID, document, errorText,
                            "Unable to create export metadata object for profile.",
                            "Unable to create Profile export object.", [&]() -> MetadataExporter* {
                                // Reached when there is no repository: the check above lets that
                                // case through, so the null has to be caught before an exporter is
                                // built on it.
                                if (profile == nullptr) return nullptr;
                                // The exporter borrows profile.get(), while this method keeps the
                                // ownership. profile is therefore declared outside the lambda and
                                // lives until exportWithRecord has returned.
                                return new ProfileJobExporter(manager, repos, profile.get(), objectId, objectUUID);
                            });
}

// Writing a document back is not built yet.
bool ProfileJobManagerImpl::importObject(RepositoryMetadataObject*, int, const KvbString&, KvbString& errorText) {
    errorText = KvbString("NOT IMPLEMENTED.");
    return false;
}

bool ProfileJobManagerImpl::updateObjectOnImport(RepositoryMetadataObject*, int, const KvbString&, int,
                                                 const KvbString&, KvbString& errorText) {
    errorText = KvbString("NOT IMPLEMENTED.");
    return false;
}
