#pragma once

// The "ProfileJob" kind of the import/export document: a JSETUP row with
// everything that hangs off it (charts and alerts with their properties,
// sources with their tables, fields, table metrics and table rules,
// redundancy configurations with their fields, global metrics and
// key/values).
//
// Built by the profile job object manager per operation and freed with
// MetadataRecordDeleter. The exporter only reads.

#include <functional>

#include "services/repmetacommon.h"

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

  private:
    ProfileRepositoryDataAccess* profile = nullptr;  // not owned
};
