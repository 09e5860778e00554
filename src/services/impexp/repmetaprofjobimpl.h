#pragma once

// The "ProfileJob" kind of the import/export document: a JSETUP row with
// everything that hangs off it (charts and alerts with their properties,
// sources with their tables, fields, table metrics and table rules,
// redundancy configurations with their fields, global metrics and
// key/values).
//
// Built by the profile job object manager per operation and freed with
// MetadataRecordDeleter. The exporter only reads; the importer writes
// through the profile data access object (and the common one for the rules
// and custom metrics a job depends on), one committed statement at a time.

#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "domain/base_rdaimpl_frame.h"
#include "services/impexp/repmetacommon.h"

class ProfileRepositoryDataAccess;

class ProfileJobExporter final : public MetadataExporter {
  public:
    // profile is the manager's data access object, not owned.
    ProfileJobExporter(RepositoryImportExportManagerImpl* manager, Repository* repository,
                       ProfileRepositoryDataAccess* profile, int objectId, const KvbString& objectUUID);
    // False (with the reason) only when the job cannot be read; a child
    // collection whose query fails is left out.
    bool exportTo(RepositoryMetadataObject* root, KvbString& errorText) override;

    bool exportJobCharts(RepositoryMetadataObject* root, KvbString& errorText);
    bool exportAlerts(RepositoryMetadataObject* root, KvbString& errorText);
    bool exportAlertProperties(RepositoryMetadataObject* alert, int alertId, KvbString& errorText);
    bool exportDSNs(RepositoryMetadataObject* root, KvbString& errorText);
    bool exportTables(RepositoryMetadataObject* dsn, int dsnId, KvbString& errorText);
    bool exportTableMetrics(RepositoryMetadataObject* table, int tableId, KvbString& errorText);
    bool exportTableMetricFieldMaps(RepositoryMetadataObject* metric, int tableId, int cmId, KvbString& errorText);
    bool exportFields(RepositoryMetadataObject* table, int dsnId, int tableId, KvbString& errorText);
    bool exportFieldMetrics(RepositoryMetadataObject* field, int dsnId, int tableId, int fieldId,
                            KvbString& errorText);
    bool exportFieldProperties(RepositoryMetadataObject* field, int dsnId, int tableId, int fieldId,
                               KvbString& errorText);
    bool exportFieldLinks(RepositoryMetadataObject* field, int fieldId, KvbString& errorText);
    bool exportTableRules(RepositoryMetadataObject* table, int tableId, KvbString& errorText);
    bool exportTableRuleFields(RepositoryMetadataObject* tableRule, int tableId, int ruleId, int seqId,
                               KvbString& errorText);
    bool exportFieldCfgs(RepositoryMetadataObject* root, KvbString& errorText);
    bool exportGlobalMetrics(RepositoryMetadataObject* root, KvbString& errorText);
    bool exportKeyValues(RepositoryMetadataObject* root, KvbString& errorText);
    bool exportRDACfgs(RepositoryMetadataObject* root, KvbString& errorText);

    // The columns one step's rows are written from, in the order its layout
    // writes them, and how many the cursor had: every cursor of a step runs
    // the same query, so they are read from its first cursor only.
    struct StepColumns {
        int count = -1;
        std::vector<std::pair<KvbString, int>> written;
    };

  private:
    // The innermost collections (a field's metrics, properties and links, a
    // table rule's fields) are read once, forward, each to its end before
    // the next query: their rows come straight from the statement.
    template <class Get>
    ReposDataAccessCursor* readForward(Get get) {
        ForwardReadsScope forward(forwardReads_);
        return get();
    }

    ProfileRepositoryDataAccess* profile = nullptr;  // not owned
    ForwardReadsOwner* forwardReads_ = nullptr;      // profile's, when it has them
    // What could not be read during exportTo (empty: every read ended).
    KvbString unreadRows{""};
    // By the line of the step.
    std::unordered_map<int, StepColumns> stepColumns_;
};

// Fills the job targetId (already written by the object manager) from the
// parsed document: empties its child rows (a job made by this operation has
// none), then writes every child again with the ids the repository gives,
// parents before children. Stops at the first failure, whose reason goes to
// the listener at error level and into errorText; the operation's
// transaction takes back what it wrote.
class ProfileJobImporter final : public MetadataImporter {
  public:
    // profile is the manager's, not owned. A targetId of 0 or less takes the
    // import object's TARGETID.
    ProfileJobImporter(RepositoryImportExportManagerImpl* manager, Repository* repository,
                       ProfileRepositoryDataAccess* profile, RepositoryMetadataObject* importObject, int targetId);
    // folderId is where created dependent rules go. True without an import
    // object.
    bool importChildren(int folderId, KvbString& errorText) override;
    // The job was created by this operation, in its transaction, just
    // before: it has no child rows yet, so none are cleared or looked up.
    void setNewJob() { newJob = true; }

    bool importJobCharts(RepositoryMetadataObject* job, KvbString& errorText);
    bool importAlerts(RepositoryMetadataObject* job, KvbString& errorText);
    bool importAlertProperties(RepositoryMetadataObject* alert, int alertId, KvbString& errorText);
    bool importDSNs(RepositoryMetadataObject* job, KvbString& errorText);
    bool importTables(RepositoryMetadataObject* dsn, int dsnId, KvbString& errorText);
    bool importFields(RepositoryMetadataObject* table, int dsnId, int tableId, KvbString& errorText);
    // stored: the field was there before this import met it; a field
    // inserted just now has no metrics or properties to look up.
    bool importFieldMetrics(RepositoryMetadataObject* field, int dsnId, int tableId, int fieldId, bool stored,
                            KvbString& errorText);
    bool importFieldProperties(RepositoryMetadataObject* field, int dsnId, int tableId, int fieldId, bool stored,
                               KvbString& errorText);
    bool importFieldLinks(RepositoryMetadataObject* field, int fieldId, KvbString& errorText);
    bool importGlobalMetrics(RepositoryMetadataObject* job, KvbString& errorText);
    bool importKeyValues(RepositoryMetadataObject* job, KvbString& errorText);
    bool importRDACfgs(RepositoryMetadataObject* job, KvbString& errorText);
    bool importFieldCfgs(RepositoryMetadataObject* job, KvbString& errorText);

    bool importTableRules(RepositoryMetadataObject* table, int tableId, KvbString& errorText);
    // The rule a table rule depends on: the one resolved earlier in this
    // operation, else the stored rule of its UUID, else of its name, else a
    // new rule with its fields and custom metrics. ruleId and ruleName get
    // the rule used (ruleId untouched when none could be found or made,
    // which includes having no common data access object).
    bool importDependentRule(RepositoryMetadataObject* rule, int& ruleId, KvbString& ruleName,
                             KvbString& errorText);
    bool importTableRuleFields(RepositoryMetadataObject* tableRule, int tableId, int ruleId, int seqId,
                               KvbString& errorText);
    bool importTableMetrics(RepositoryMetadataObject* table, int tableId, KvbString& errorText);
    bool importTableMetricFieldMaps(RepositoryMetadataObject* metric, int tableId, int cmId, int seqId,
                                    KvbString& errorText);

  private:
    // Each child of one collection of parent in turn while step answers
    // true (null children passed over); an absent collection logs
    // missingText, when given, and is true.
    bool eachChild(RepositoryMetadataObject* parent, const char* collection, const char* missingText, int line,
                   const std::function<bool(RepositoryMetadataObject*)>& step);
    // failure with the profile data access object's text: to the listener
    // at error level and into errorText; false.
    bool fail(const char* failure, KvbString& errorText);
    // A name/value child (field metrics and properties, global metrics,
    // key/values): skipped when a row of lookup or an earlier child has the
    // same name, else inserted. lookup is read once, at the first child; an
    // empty lookup stands for a parent with nothing stored.
    struct PairStep;
    bool importPairs(RepositoryMetadataObject* parent, const PairStep& step,
                     const std::function<ReposDataAccessCursor*()>& lookup,
                     const std::function<bool(const KvbString& name, const KvbString& value)>& insert,
                     KvbString& errorText);

    ProfileRepositoryDataAccess* profile = nullptr;  // not owned
    // The batches of the profile object's rows while importChildren runs
    // (null before): a failure may be a batch's, written later than its row.
    const BaseRDAImpl::RowBatchScope* batches = nullptr;
    int folderId = 0;
    bool newJob = false;
    // The tables this operation has written fields into: in a new job only
    // they can hold fields already. Likewise the table rules (by sequence)
    // given rule fields, and the tables given table metrics and metric field
    // maps: in a new job nothing else has any to look up.
    std::unordered_set<int> tablesFilled;
    std::unordered_set<int> ruleFieldsWritten;
    std::unordered_set<int> metricsWritten;
    std::unordered_set<int> metricMapsWritten;
    // The name each rule object of this operation was stored under, which
    // a rule found by UUID may have changed.
    std::map<RepositoryMetadataObject*, KvbString> ruleNames;
};
