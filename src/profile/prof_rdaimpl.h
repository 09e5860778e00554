#pragma once

// The profile data access object. Its operations live in one file per
// family (prof_rdaimpl_<family>.cpp); every record they log carries the
// source name prof_rdaimpl.

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "domain/base_rdaimpl_frame.h"
#include "kvbase/kvb_datavar.h"
#include "reposadmin/profile_repository_data_access.h"
#include "reposadmin/repos_data_access_statement.h"

class ProfileRDAImpl final : public BaseRDAImpl, public ProfileRepositoryDataAccess {
  public:
    // Runs nothing against the database; only the allocation can fail.
    explicit ProfileRDAImpl(ReposDataAccess* backend);
    ~ProfileRDAImpl() override;

    bool beginTransaction(bool immediate, bool* outBusy) override;
    bool endTransaction(bool commit) override;
    KvbString getErrorMessage(KvbString& text) override;
    void setDDLCallback(ReposDDLCallback* callback) override;
    void release() override;

    // profile job setups
    int addProfileJob(const KvbString& name, const KvbString& description, const KvbString& uuid,
                      double createdDate, double editedDate, const KvbString& createdUser,
                      const KvbString& editedUser, int folderId) override;
    ReposDataAccessCursor* getProfileJobs() override;
    ReposDataAccessCursor* getProfileJob(int suId) override;
    ReposDataAccessCursor* findProfileJob(int suId, const KvbString& name,
                                          const KvbString& uuid) override;
    bool clearProfileJob(int suId) override;
    bool deleteProfileJob(int suId) override;
    bool updateReportProfileJob2(int suId, int rptId) override;
    bool updateProfileJob(int suId, const KvbString& name, const KvbString& description,
                          double editedDate, const KvbString& editedUser, int folderId) override;
    bool profileJobExists(const KvbString& name, int folderId) override;

    // profile job sources, tables and fields
    bool addProfileJobKeyValue(int suId, const KvbString& key, const KvbString& value) override;
    int addProfileJobDSN(int suId, const KvbString& name, const KvbString& connection,
                         const KvbString& textFile) override;
    int addProfileJobTable(int suId, int dsnId, const KvbString& catalog, const KvbString& schema,
                           const KvbString& tableName, const KvbString& filterName,
                           const KvbString& filterExpression, const KvbString& filterSql,
                           int sampleInterval, const KvbString& fileName,
                           const KvbString& delimiter, const KvbString& textQualifier, int skipRows,
                           int recordWidth, int maxRows, const KvbString& truncate, int endOfLine,
                           int encoding, const KvbString& useByteOrderMark) override;
    int addProfileJobField(int suId, int dsnId, int tblId, const KvbString& fieldName,
                           const KvbString& metricOverride, int ordinalPosition) override;
    bool addProfileJobFieldMetric(int suId, int dsnId, int tblId, int fldId, const KvbString& name,
                                  const KvbString& value) override;
    bool addProfileJobFieldProperty(int suId, int dsnId, int tblId, int fldId,
                                    const KvbString& name, const KvbString& value) override;
    bool addProfileJobFieldLink(int suId, int fldId, const KvbString& source,
                                const KvbString& catalog, const KvbString& schema,
                                const KvbString& table, const KvbString& fieldName,
                                const KvbString& linkType, const KvbString& linkText) override;
    ReposDataAccessCursor* getProfileJobKeyValues(int suId) override;
    ReposDataAccessCursor* getProfileJobDSNs(int suId) override;
    ReposDataAccessCursor* getProfileJobTables(int dsnId) override;
    ReposDataAccessCursor* getProfileJobFields(int dsnId, int tblId) override;
    ReposDataAccessCursor* getProfileJobFieldMetrics(int dsnId, int tblId, int fldId) override;
    ReposDataAccessCursor* getProfileJobFieldProperties(int dsnId, int tblId, int fldId) override;
    ReposDataAccessCursor* getProfileJobFieldLinks(int fldId, const KvbString& linkType) override;
    ReposDataAccessCursor* getProfileJobDSNTables(int suId) override;
    bool getProfileJobDSNId(int suId, const KvbString& name, int* outDsnId) override;
    bool getProfileJobTableId(int suId, int dsnId, const KvbString& catalog,
                              const KvbString& schema, const KvbString& tableName,
                              const KvbString& filterName, const KvbString& filterExpression,
                              const KvbString& filterSql, const KvbString& fileName,
                              int* outTblId) override;

    // profile job table metrics, rules and global metrics
    int addProfileJobTableMetric(int suId, int tblId, int cmId, const KvbString& metricName,
                                 const KvbString& cmUid) override;
    bool addProfileJobTableMetricFieldMap(int suId, int seqId, int tblId, int cmId,
                                          const KvbString& metricName, const KvbString& inputField,
                                          const KvbString& outputField,
                                          const KvbString& metricField,
                                          const KvbString& mappingType) override;
    int addProfileJobTableRule(int suId, int tblId, int brId, const KvbString& ruleName,
                               int logFlag, int logThreshold, const KvbString& brUid) override;
    bool addProfileJobTableRuleField(int suId, int seqId, int tblId, int brId,
                                     const KvbString& ruleName, const KvbString& fieldName,
                                     const KvbString& ruleInput) override;
    bool addProfileJobGlobalMetric(int suId, const KvbString& name,
                                   const KvbString& value) override;
    bool addProfileJobTableMetricFieldMap2(int suId, int tblId, int cmId, int seqId,
                                           const KvbString& metricName, const KvbString& inputField,
                                           const KvbString& outputField,
                                           const KvbString& metricField,
                                           const KvbString& mappingType) override;
    ReposDataAccessCursor* getProfileJobTableMetricFieldMaps(int tblId, int seqId,
                                                             const KvbString& metricName) override;
    ReposDataAccessCursor* getAllProfileJobTableMetricFieldMaps(int suId, int tblId) override;
    ReposDataAccessCursor* getProfileJobTableMetricInputFields(const KvbString& cmUid) override;
    ReposDataAccessCursor* getProfileJobTableMetrics(int tblId) override;
    ReposDataAccessCursor* getProfileJobTableRules(int tblId) override;
    ReposDataAccessCursor* getProfileJobTableRuleFields(int tblId, int brId, int seqId) override;
    ReposDataAccessCursor* getProfileJobGlobalMetrics(int suId) override;
    ReposDataAccessCursor* getAllProfileJobTableRules(int suId) override;

    // profile job alerts and charts
    int addProfileJobAlert(int suId, const KvbString& source, const KvbString& catalog,
                           const KvbString& schema, const KvbString& table, const KvbString& field,
                           const KvbString& filter, const KvbString& description,
                           const KvbString& rule, const KvbString& textFile,
                           const KvbString& alertType, const KvbString& uniqueId) override;
    bool setProfileJobAlertProperty(int suId, int alId, const KvbString& name,
                                    const KvbString& value) override;
    int addProfileJobChart(int suId, const KvbString& source, const KvbString& catalog,
                           const KvbString& schema, const KvbString& table, const KvbString& field,
                           const KvbString& filter, const KvbString& description,
                           const KvbString& textFile) override;
    bool addProfileJobChartProperty(int suId, int chId, const KvbString& name, int sequence,
                                    const KvbString& value) override;
    ReposDataAccessCursor* getProfileJobAlerts(int suId) override;
    ReposDataAccessCursor* getProfileJobAlertProperties(int alId) override;
    ReposDataAccessCursor* getProfileJobCharts(int suId) override;
    ReposDataAccessCursor* getProfileJobChartProperties(int chId) override;

    // profile job redundancy configurations
    int addProfileJobRDAConfig(int suId, const KvbString& name, const KvbString& description,
                               const KvbString& matchDefinition, const KvbString& sensitivity,
                               const KvbString& locale) override;
    bool addProfileJobRDAConfigField(int suId, int cfgId, const KvbString& source,
                                     const KvbString& catalog, const KvbString& schema,
                                     const KvbString& table, const KvbString& fieldName,
                                     const KvbString& sourceType) override;
    ReposDataAccessCursor* getProfileJobRDAConfigs(int suId) override;
    ReposDataAccessCursor* getProfileJobRDAConfigByName(int suId, const KvbString& name,
                                                        const KvbString& matchDefinition,
                                                        const KvbString& sensitivity,
                                                        const KvbString& locale) override;
    ReposDataAccessCursor* getProfileJobRDAConfigFields(int suId, int cfgId) override;
    bool profileJobRDAConfigFieldExists(int suId, const KvbString& source, const KvbString& catalog,
                                        const KvbString& schema, const KvbString& table,
                                        const KvbString& fieldName) override;

    // reports and report jobs
    bool updateReportProfileJob(int suId, int rptId) override;
    bool addReport(int suId, int folderId, const KvbString& name, double date,
                   const KvbString& user, int* outRptId) override;
    bool addReportJob(const KvbString& description, double runDate, int rptId,
                      int* outJobId) override;
    bool addExecutionLogEntry(int dsnId, int tblId, const KvbString& task, const KvbString& status,
                              int seconds, const KvbString& message) override;
    bool addReportJobConfig(int jobId, const KvbString& key, const KvbString& value) override;
    ReposDataAccessCursor* getReportsOfProfileJob(int suId) override;
    ReposDataAccessCursor* getReportsWithoutProfileJob() override;
    int countReportJobs(int rptId) override;
    ReposDataAccessCursor* getReportJobs(int rptId, int suId) override;
    ReposDataAccessCursor* getExecutionLog(int jobId) override;
    ReposDataAccessCursor* getReportJobConfigValue(int jobId, const KvbString& key) override;
    ReposDataAccessCursor* getReportJobsOfTable(const KvbString& source, const KvbString& catalog,
                                                const KvbString& schema,
                                                const KvbString& table) override;
    ReposDataAccessCursor* getReport(int rptId) override;
    ReposDataAccessCursor* findReportJobs(const KvbString* source, const KvbString* catalog,
                                          const KvbString* schema, const KvbString* table) override;
    ReposDataAccessCursor* getReportsInFolder(int folderId) override;
    bool updateReport(int rptId, int folderId, const KvbString& name, const KvbString& user,
                      int suId) override;

    // profiled sources, tables and fields
    bool addDSN(int jobId, const KvbString& name, const KvbString& connection,
                const KvbString& dsnType, int* outDsnId) override;
    bool addTable(int dsnId, const KvbString& catalog, const KvbString& schema,
                  const KvbString& tableName, const KvbString& filterName,
                  const KvbString& filterExpression, const KvbString& filterSql, int sampleInterval,
                  int* outTblId) override;
    bool addField(int dsnId, int tblId, const KvbString& fieldName, const KvbString& fieldType,
                  int* outFldId) override;
    ReposDataAccessCursor* getDSNs(int jobId) override;
    ReposDataAccessCursor* getDSN(int dsnId) override;
    ReposDataAccessCursor* getTables(int jobId, int dsnId) override;
    ReposDataAccessCursor* getTable(int tblId) override;
    ReposDataAccessCursor* getFields(int jobId, int dsnId, int tblId, int metricCount) override;
    ReposDataAccessCursor* findField(int jobId, const KvbString& source, const KvbString& catalog,
                                     const KvbString& schema, const KvbString& tableOrFilter,
                                     const KvbString& fieldName, char dsnType) override;
    ReposDataAccessCursor* getFieldLocation(int fldId) override;
    ReposDataAccessCursor* getFieldMetricHistory(int firstJobId, int lastJobId,
                                                 const KvbString& source, const KvbString& catalog,
                                                 const KvbString& schema,
                                                 const KvbString& tableOrFilter,
                                                 const KvbString& fieldName, char dsnType,
                                                 int metricCount) override;
    ReposDataAccessCursor* getFieldMetric(int fldId, int metricIndex) override;
    ReposDataAccessCursor* getFieldSummariesOfTable(int tblId, int metricCount) override;
    bool updateTableRowCounts(int tblId, int totalRows, int filteredRows) override;
    bool updateFieldMetric(int fldId, int metricIndex, const KvbDatavar& value) override;

    // per-field results
    bool addTableNote(int tblId, char type, const KvbString& user, const KvbString& note,
                      int ncatId, int* outTnId) override;
    bool addFieldNote(int fldId, const KvbString& user, const KvbString& note, int ncatId,
                      int* outFnId) override;
    bool addPercentile(int fldId, const KvbReal& interval, const KvbReal& value) override;
    bool addOutlier(int fldId, bool low, int ordinal, const KvbString& value) override;
    bool addFieldProperty(int dsnId, int tblId, int fldId, const KvbString& name,
                          const KvbString& value) override;
    bool addFieldCategory(int fldId, int gcId) override;
    bool addPKFKResult(int fldId, int pfFldId, double percentage) override;
    ReposDataAccessCursor* getFieldCategoriesOfTable(int tblId) override;
    ReposDataAccessCursor* getPercentiles(int fldId) override;
    ReposDataAccessCursor* getOutliers(int fldId) override;
    ReposDataAccessCursor* getFieldPropertyValue(int fldId, const KvbString& name) override;
    ReposDataAccessCursor* getAssignedCategories(int jobId, int fldId) override;
    ReposDataAccessCursor* getFieldsOfCategory(int gcId, int jobId, int metricCount) override;
    ReposDataAccessCursor* getFieldSummariesOfCategory(int gcId, int metricCount,
                                                       int jobId) override;
    ReposDataAccessCursor* getPKFKResults(int fldId) override;
    ReposDataAccessCursor* getTableNotes(int tblId, char type, int order) override;
    ReposDataAccessCursor* getFieldNotes(int fldId, int order) override;
    ReposDataAccessCursor* getTableTasks(int jobId) override;
    bool deleteTableNote(int tnId) override;
    bool deleteFieldNote(int fnId) override;
    bool deleteFieldProperty(int fldId, const KvbString& name) override;
    bool deleteFieldCategories(int fldId, int gcId) override;
    bool deletePKFKResult(int fldId, int pfFldId) override;

    // report alerts and charts
    bool addAlert(int jobId, const KvbString& source, const KvbString& catalog,
                  const KvbString& schema, const KvbString& table, const KvbString& field,
                  const KvbString& filter, const KvbString& description, const KvbString& rule,
                  const KvbString& error, const KvbString& textFileFlag, const KvbString& alertType,
                  const KvbString& sourceUid, int* outAlId) override;
    bool addAlertProperty(int alId, const KvbString& name, const KvbString& value) override;
    bool addChart(int rptId, int jobId, const KvbString& name, const KvbString& chartType,
                  int* outChId) override;
    bool addChartTable(int chId, const KvbString& source, const KvbString& catalog,
                       const KvbString& schema, const KvbString& table, const KvbString& filter,
                       const KvbString& sourceType) override;
    bool addChartCategory(int chId, int domId) override;
    bool addChartData(int chId, const KvbString& parameterName, int sequence,
                      const KvbString& value) override;
    ReposDataAccessCursor* getAlerts(int jobId) override;
    ReposDataAccessCursor* getAlertProperties(int alId) override;
    ReposDataAccessCursor* getCategoryCharts(const KvbString& name, int chId, int rptId, int unused,
                                             int gcId) override;
    ReposDataAccessCursor* getTableCharts(const KvbString& name, int chId, int rptId, int jobId,
                                          const KvbString& source, const KvbString& catalog,
                                          const KvbString& schema, const KvbString& table,
                                          const KvbString& filter, char sourceType) override;
    ReposDataAccessCursor* getChartData(int chId) override;
    bool updateChartName(int chId, const KvbString& name) override;
    bool updateCategoryChart(int chId, const KvbString& name, int domId) override;
    bool updateChartTable(int chId, const KvbString& source, const KvbString& catalog,
                          const KvbString& schema, const KvbString& table, const KvbString& filter,
                          const KvbString& sourceType) override;
    bool deleteReportJobCharts(int id) override;
    bool deleteChart(int chId) override;
    bool deleteChartData(int chId) override;

    // match code definitions and text-file formats
    bool addMatchCodeDefinition(const KvbString& name, const KvbString& sensitivity,
                                const KvbString& locale, int* outId) override;
    bool addTextFileInfo(const KvbString& tableName, const KvbString& fileName,
                         const KvbString& delimiter, const KvbString& textQualifier,
                         int skippedRows, int recordWidth, int maxRows, bool truncate,
                         int endOfLine, int encoding, bool byteOrderMark) override;
    bool addTextFileFieldInfo(const KvbString& tableName, const KvbString& fieldName,
                              const KvbString& fieldType, int length, int startPosition,
                              int order) override;
    ReposDataAccessCursor* getMatchCodeDefinition(int mcId) override;
    ReposDataAccessCursor* getMatchCodeDefinitionByName(const KvbString& name,
                                                        const KvbString& sensitivity,
                                                        const KvbString& locale) override;
    ReposDataAccessCursor* getTextFileInfos() override;
    ReposDataAccessCursor* getTextFileFieldInfos(const KvbString& tableName) override;
    bool deleteTextFileInfo(const KvbString& tableName) override;

    // distribution storage and loading
    bool deleteMatchCodeDistribution(int fieldId) override;
    bool beginFrequencyDistribution(int fieldId, bool shared, int batchRows) override;
    bool beginPatternDistribution(int batchRows) override;
    bool beginMatchCodeDistribution(int batchRows) override;
    bool addFrequencyValue(int fieldId, const KvbString& value, const KvbString& matchCodeValue,
                           std::int64_t count) override;
    bool addPatternValue(int fieldId, const KvbString& pattern, std::int64_t count) override;
    bool addMatchCodeValue(int fieldId, const KvbString& frequencyValue,
                           const KvbString& matchCodeValue, std::int64_t count, int mcId) override;
    bool endFrequencyDistribution(int fieldId) override;
    bool endPatternDistribution(int unused) override;
    bool endMatchCodeDistribution(int unused) override;

    // cascade delete of report jobs
    bool deleteReportJobs(int firstJobId, int lastJobId, int rptId, bool commitOuter) override;

    // redundancy analysis configurations and results
    bool addRDAConfig(int jobId, const KvbString& name, const KvbString& description, int mcId,
                      int* outId) override;
    bool addRDAConfigField(int jobId, int fieldId, int rdaCfgId) override;
    bool addRDAResult(int jobId, int rdaCfgId, int leftFieldId, int rightFieldId, int leftCount,
                      int leftSum, int rightCount, int rightSum, int distinctMatches,
                      int distinctLeftSum, int distinctRightSum) override;
    ReposDataAccessCursor* getRDAConfigs(int jobId) override;
    ReposDataAccessCursor* getRDAConfigByName(const KvbString& name, int jobId) override;
    ReposDataAccessCursor* getRDAConfig(int rdaCfgId) override;
    ReposDataAccessCursor* getRDAConfigsOfField(int fieldId) override;
    ReposDataAccessCursor* getRDAConfigFields(int rdaCfgId) override;
    ReposDataAccessCursor* findRDAConfigFields(int firstFilter, int fieldId) override;
    ReposDataAccessCursor* getRDAResults(int rdaCfgId, int fieldA, int fieldB, bool swap) override;
    bool deleteRDAConfig(int rdaCfgId) override;
    bool updateRDAConfig(int rdaCfgId, const KvbString& name, const KvbString& description,
                         int mcId) override;
    bool deleteRDAConfigField(int rdaCfgId, int fieldId) override;
    bool deleteRDAConfigFields(int rdaCfgId) override;
    bool rdaConfigFieldExists(int rdaCfgId, int fieldId) override;
    bool deleteRDAResult(int leftFieldId, int rightFieldId) override;
    bool updateRDAConfig2(int rdaCfgId, const KvbString& name, const KvbString& description,
                          int mcId) override;
    bool deleteRDAConfig2(int rdaCfgId) override;
    bool deleteRDAConfigFields2(int rdaCfgId, int fieldId) override;
    bool deleteRDAResults(int rdaCfgId, int leftFieldId, int rightFieldId) override;

    // custom metric and business rule outputs and the business rule log
    bool addCustomMetricOutput(int tblId, int cmId, int seq, const KvbString& outputField,
                               const KvbString& outputName, const KvbString& outputValue,
                               const KvbString& trailName, int rowCount) override;
    bool addBusinessRuleOutput(int tblId, int ruleId, int seq, int failCount,
                               const KvbString& trailName, const KvbString& fieldDescription,
                               int rowCount) override;
    ReposDataAccessCursor* getCustomMetricOutputs(int tblId) override;
    ReposDataAccessCursor* getCustomMetricOutputTrail(int rptId,
                                                      const KvbString& trailName) override;
    ReposDataAccessCursor* findCustomMetricOutputs(int jobId, const KvbString& source,
                                                   const KvbString& catalog,
                                                   const KvbString& schema,
                                                   const KvbString& tableName,
                                                   const KvbString& trailName) override;
    ReposDataAccessCursor* getBusinessRuleOutputs(int jobId, int tblId) override;
    ReposDataAccessCursor* getBusinessRuleLog(int tblId, int seq, bool firstEntryOnly) override;
    ReposDataAccessCursor* getBusinessRuleOutputTrail(int rptId,
                                                      const KvbString& trailName) override;
    ReposDataAccessCursor* findBusinessRuleOutputs(int jobId, const KvbString& source,
                                                   const KvbString& catalog,
                                                   const KvbString& schema,
                                                   const KvbString& tableName,
                                                   const KvbString& trailName) override;
    bool beginBusinessRuleLog() override;
    bool addBusinessRuleLogEntry(int tblId, int ruleId, int seq, int logId, int logSeq,
                                 const KvbString& data) override;
    bool endBusinessRuleLog() override;

    // distribution queries and overlap statistics
    ReposDataAccessCursor* getUnmatchedFrequencyValues(int first, int second, bool shared) override;
    ReposDataAccessCursor* getDistribution(int fieldId, bool shared, bool matchCode,
                                           int mcId) override;
    ReposDataAccessCursor* getMatchedDistributionValues(int first, int second, bool shared,
                                                        bool matchCode, int mcId) override;
    ReposDataAccessCursor* getUnmatchedDistributionValues(int first, int second, bool shared,
                                                          bool matchCode, int mcId) override;
    ReposDataAccessCursor* getPatternDistribution(int fieldId) override;
    bool countUnmatchedFrequencyValues(int first, int second, int* count, int* sum) override;
    bool countFrequencyOverlap(int first, int second, int* rows, int* rowSum, int* matched,
                               int* matchedSumFirst, int* matchedSumSecond) override;
    bool getDistributionOverlap(int first, int second, bool matchCode, int unused, bool shared,
                                int* firstValues, int* firstSum, int* secondValues, int* secondSum,
                                int* commonValues, int* commonSumFirst,
                                int* commonSumSecond) override;

    bool usesSharedFrequencyTable() const { return sharedFrequencyTable; }
    int businessRuleLogDepth() const { return ruleLogDepth; }

    // The child tables of a job in the order clearProfileJob empties them.
    static const std::vector<const char*>& profileJobChildTables();

    // The source name every record of this object carries.
    static constexpr const char* kSource = "prof_rdaimpl";

    // A text argument as it is bound: a null text goes in as '', so that a
    // lookup with a null argument finds the rows written with an empty one
    // (and the reverse) and a find-or-insert never duplicates over it. A
    // value meant to be null is bound as a null on purpose, not through here.
    static KvbDatavar text(const KvbString& value) {
        return value.isNull() ? KvbDatavar(KvbString("")) : KvbDatavar(value);
    }

    // What the first row of a lookup gave.
    struct LookupRow {
        // The status of the first next() (FETCH_ROW, FETCH_END,
        // FETCH_ERROR); FETCH_ERROR for a query that failed.
        int status = 0;
        // Whether a row was current and held the wanted column.
        bool found = false;
        // That column's getInt value when found.
        int value = 0;
        // Whether the query itself failed (recorded where it failed), not
        // the read of its first row.
        bool queryFailed = false;
    };
    // Reads the first row of an uncached backend cursor and releases the
    // cursor on every path. The wanted column is found by name with letter
    // case ignored (PostgreSQL hands names back in its own case), or is
    // column 0 when column is null. A null cursor (the query failed; its
    // caller logged it) gives FETCH_ERROR, and so does a read that answered
    // anything but FETCH_ROW or FETCH_END.
    static LookupRow firstRow(ReposDataAccessCursor* cursor, const char* column);
    // Whether the lookup row came from failed: the query's failure was
    // recorded where it failed, a read's is recorded here for line. A call
    // that goes on by what a lookup found (a find-or-add, an update-or-
    // insert) stops on true, with the lookup's reason as its own: taken for
    // "not found", the failure would be followed by a write that fails
    // for its sake (a server's aborted transaction) or stores a duplicate.
    // The lookups behind addProfileJobDSN, addProfileJobTable and
    // addRDAConfigField (and their public getters).
    LookupRow profileJobDSNRow(int suId, const KvbString& name);
    LookupRow profileJobTableRow(int suId, int dsnId, const KvbString& catalog, const KvbString& schema,
                                 const KvbString& table, const KvbString& filterName,
                                 const KvbString& filterExpression, const KvbString& filterSql,
                                 const KvbString& fileName);
    int rdaConfigFieldRow(int fieldId, int rdaCfgId, int line);
    LookupRow profileJobRow(const KvbString& name, int folderId);
    bool lookupFailed(const LookupRow& row, int line) {
        if (row.status != FETCH_ERROR) return false;
        if (!row.queryFailed) logBackendError(kSource, line);
        return true;
    }

  private:
    // DELETE FROM <tableKey> WHERE SU_ID=?; false (logged) on failure.
    bool deleteProfileJobRows(int suId, const char* tableKey);

    // Members of the report, result, chart and match code families.

    // A chart's source texts are matched by equality, so both the insert
    // and the update of its CHTTAB row refuse one that cannot be stored whole.
    bool chartTableTextsFit(int line, const KvbString& source, const KvbString& catalog,
                            const KvbString& schema, const KvbString& table,
                            const KvbString& filter, const KvbString& sourceType);

    // A type or flag character bound as a one-character text, so that a
    // quote or any other byte compares as data, never as SQL.
    static KvbDatavar charText(char c) { return KvbDatavar(KvbString(&c, 1)); }
    // A text filter or value of a prepared statement: bound as text() does,
    // declared with the backend's maximum text length.
    StatementParam textArg(const KvbString& value) {
        return textParam(text(value), backend->getMaxTextLength());
    }
    // ", <prefix><i>" (or ", MAX(<prefix><i>) AS MET_<i>" when aggregated)
    // for i in 0..count-1: the first count metric columns in index order.
    // A count above 24 names a column the table lacks, and the database
    // refuses the statement.
    static void appendMetricColumns(KvbString& sql, const char* prefix, int count, bool aggregated);
    // Runs steps in one transaction level of the backend: a refused begin is
    // logged and gives false with the level closed again, a false step rolls
    // the level back, a failed commit is logged and gives false.
    template <class Steps>
    bool inLevel(int line, Steps&& steps) {
        ReposTransaction level(backend);
        if (!level.begin()) {
            logBeginFailure(kSource, line, level);
            return false;
        }
        if (!steps()) return false;
        if (level.commit()) return true;
        logBackendError(kSource, line);
        return false;
    }

    // Members of the distribution, redundancy, output and cascade families.

    // Prepared while a distribution or the business-rule log is being
    // loaded; null otherwise. Owned: released with the object.
    ReposDataAccessStatement* frequencyStatement = nullptr;
    ReposDataAccessStatement* patternStatement = nullptr;
    ReposDataAccessStatement* matchCodeStatement = nullptr;
    ReposDataAccessStatement* ruleLogStatement = nullptr;
    bool sharedFrequencyTable = true;
    int ruleLogDepth = 0;

    // ---- distributions, redundancy analysis, outputs, the rule log and the
    // cascade delete of report jobs
  public:
    // One row of the cascade: the rows of table whose parentKey is in the
    // parent key's list go; before they do, their childKey values (when
    // there is one) are collected into the child key's list.
    struct ReportCascadeStep {
        const char* table;
        const char* childKey;  // null: the step collects nothing
        const char* parentKey;
    };
    // The walk, closed by a row whose table is null.
    static const ReportCascadeStep reportCascadeSteps[];
    // How many ids one key-list statement names at most: SQLite refuses
    // expressions nested deeper than 1000, and an OR chain nests one level a
    // term.
    static constexpr std::size_t kKeyListChunk = 500;

    // Drops the per-field frequency table (and its indexes) of each field;
    // failures (a field that has no such table) are noted at level 2 and
    // passed over. Always true.
    bool dropFieldFrequencyTables(std::vector<int> fieldIds);
    // Walks reportCascadeSteps for the report and the jobs in one level of
    // its own. The report's charts go only when no JOB row of the report is
    // left; *outReportKept (when not null) says whether one is.
    bool cascadeDeleteReportJobs(int rptId, std::vector<int> jobIds, bool* outReportKept = nullptr);
    // SELECT selectedColumn FROM table WHERE key=id OR ... (select), else
    // DELETE FROM table WHERE ...; the ids are written as decimal literals.
    static KvbString buildKeyListStatement(KvbString& sql, bool select, const KvbString& table,
                                           const KvbString& selectedColumn,
                                           const KvbString& keyColumn, std::vector<int> ids);
    // Whether the field is in the configuration; a failed query is logged
    // and answers false.
    bool isFieldInRDAConfig(int fieldId, int rdaCfgId);
    // Ends every unfinished load and rule-log batch: releases its statement,
    // closes its bulk load without a commit and rolls back the levels it
    // holds. Runs on release and destruction.
    void abandonUnfinishedWork();

  private:
    enum class LoadKind { Frequency, Pattern, MatchCode };
    // What a running load holds between its begin and its end.
    struct LoadState {
        bool loading = false;
        bool bulk = false;
        // The level of a shared, pattern or match-code load; null for a
        // per-field load.
        std::unique_ptr<ReposTransaction> level;
        // The field of a per-field frequency load (its indexes at the end).
        int fieldId = -1;
        // The innermost level when the load began (its own level, or the
        // one around a per-field load; 0 for none): the load's rows and its
        // end go there, and only while it is still the innermost.
        unsigned long long levelNumber = 0;
        // The thread that began it (reposThreadKey: never a later thread's,
        // as a thread id may be): levels are numbered per thread, and
        // another thread's call knows nothing of whether its level ended.
        std::uint64_t thread = 0;
        // Whether that thread still runs: one that ended with the load's
        // level open took the level along.
        ReposThreadLife life;
    };
    LoadState& loadState(LoadKind kind);
    ReposDataAccessStatement*& loadStatement(LoadKind kind);
    static const char* loadName(LoadKind kind);
    // False, with the refusal (1743) and its one record, while another load
    // or batch holds a level on the connection (the reasons at the place).
    bool loadMayBegin(const char* what, int line);
    // suffix >= 0: a per-field load, whose table tableKey<suffix> is made
    // first.
    bool beginLoad(LoadKind kind, const char* tableKey, int suffix,
                   const std::vector<ColumnInfo>& columns, bool holdsLevel, int batchRows);
    bool addLoadRow(LoadKind kind, const std::vector<KvbDatavar>& values, int line);
    bool endLoad(LoadKind kind, int line);
    // Ends the load after a failure or before a fresh begin.
    void abandonLoad(LoadKind kind);
    // False, with the refusal and its one record, while a level begun after
    // the load's begin is open: the load then changes nothing and goes on
    // once that level has ended.
    bool loadInFocus(LoadKind kind, int line);
    // Whether the level the load writes into (the caller's, around a
    // per-field load) has ended while the load is open. Such a load is
    // abandoned: its add and end are refused (1763), a fresh begin of its
    // kind abandons it with a warning and goes on.
    bool loadLevelEnded(LoadKind kind);
    // The same for the open business rule log batch.
    bool ruleLogInFocus(int line);
    // Whether the thread that began the open batch ended with it open: its
    // level went with that thread (rolled back), and the batch is dead.
    bool ruleLogThreadEnded() const {
        return ruleLogDepth > 0 && ruleLogThread != reposThreadKey() && !ruleLogLife.alive();
    }
    // Closes the open batch, every depth of it, rolling its level back.
    void abandonRuleLog();
    // True, with 1763 and its one record, when the open batch's thread ended
    // with it open: the batch is closed and the call refused.
    bool ruleLogAbandoned(int line);
    // False (a level-5 record naming the figure) when a 64-bit figure does
    // not fit the int the interface hands out.
    bool figureFits(const char* operation, const char* figure, std::int64_t value, int line);

    LoadState frequencyLoad;
    LoadState patternLoad;
    LoadState matchCodeLoad;
    // The level of the outermost open rule-log batch.
    std::unique_ptr<ReposTransaction> ruleLogLevel;
    // An entry of the open batch failed: its level is rolled back already.
    bool ruleLogFailed = false;
    // The thread that began the open batch, and whether it still runs (as a
    // load's).
    std::uint64_t ruleLogThread = 0;
    ReposThreadLife ruleLogLife;
};
