#pragma once

#include <cstdint>

#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/repos_data_access_cursor.h"
#include "reposadmin/repos_ddl_callback.h"

// The profile data access object: profile job setups (the JSETUP row of a
// job and its J* child tables), reports and report jobs, the profiled
// sources, tables and fields with their results, alerts, charts, redundancy
// analysis, custom metric and business rule outputs, distributions, match
// code definitions and text-file formats.
// Made by Repository::createProfileDataAccess; the caller ends it with
// release(). It shares the repository's connection (and its transactions)
// and keeps the repository open while it lives, even after the repository
// was released. One thread at a time uses one
// object.
//
// Results: -1, false or null on failure, and an out-parameter written only
// on success; nothing is thrown. Failures are logged at level 5 on
// "KV.Repos.ReposAdmin.BaseRDA" with the source name prof_rdaimpl;
// getErrorMessage says why the call failed.
//
// Texts: a null text argument is bound as '' (so a null and an empty
// argument find each other's rows); optional filters treat null as empty.
// Names, keys and UUIDs that a later lookup compares by equality must fit the
// repository's maximum text length (255 bytes on a database unless the
// repository says otherwise): a longer one is refused and nothing is
// written. Free texts (descriptions, expressions, rules, connection strings)
// have no such limit.
//
// Cursors are copies held in memory; whole-row queries give the table's
// columns in dictionary order, unsorted unless said otherwise. The caller
// ends each cursor with release().
//
// Find-or-insert: several adds first look for a row with the same key values
// (SQL equality, so letter case follows the database) and give back its id
// without writing anything or drawing an id. A look-up that cannot be read
// fails the add with its reason; it is never taken for "not found".
//
// Parent ids: an add that takes the id of the row it belongs to (its job,
// source, table, field, run, report, alert, chart or configuration) refuses
// 0 or less, the answer of a failed add, with one level-5 record naming the
// argument (message 1761), and writes nothing. The value alone decides:
// whether a positive id has a row is not checked. addReport takes -1 for a
// report of no job, and addProfileJobTable's source 0 or less matches a
// table of any source (but stores none under it).
//
// Operations that write several statements run them in one transaction
// level: inside a caller's transaction they add a nested level, so one that
// fails is undone alone, and the caller's outcome decides the rest.
//
// Events (to the installed RepositoryEventManager, when there is one), only
// for profile jobs ("ProfileJob"): created after addProfileJob and modified
// or renamed after updateProfileJob; deleted after deleteProfileJob removed
// a job that had a report. Inside a caller's transaction they go out with
// its outermost commit, and none goes out for work rolled back.
//
// Every domain data access interface begins with the same six operations.
// The order of the operations is fixed.
class ProfileRepositoryDataAccess {
  public:
    virtual ~ProfileRepositoryDataAccess() = default;
    // Opens a transaction level on the repository's connection, as
    // ReposDataAccess::beginTransaction does: the outermost level begins the
    // database transaction, a nested one is a savepoint of it. immediate
    // asks for a SQLite file's write lock at once (on either SQLite road),
    // waited for at most 5 seconds; outBusy (when not null) then reports a
    // busy file. On PostgreSQL no lock is taken at a begin: a name or key
    // checked before its insert is locked at the check, until the outermost
    // transaction ends. A refused begin opens no level.
    virtual bool beginTransaction(bool immediate, bool* outBusy) = 0;
    // Closes the innermost level. The outermost commits (true) or rolls back
    // (false) the database transaction; a nested level keeps its work for
    // the level around it (true) or undoes exactly its own work (false), and
    // the level around it goes on. A level belongs to who opened it: while
    // a level the library holds across calls (an open load) is the
    // innermost, the end fails and changes nothing. Events of the object's
    // changes made inside a level go out with the outermost commit, and are
    // dropped with the rollback of the level they were made in.
    virtual bool endTransaction(bool commit) = 0;
    // text receives why this object's last failed call failed, and the same
    // text is returned: the object's own refusal, or the database's reason
    // for a statement that failed (passwords masked). It stays until this
    // object fails again, whatever the repository's other objects do on the
    // shared connection since; a later success does not change it. Empty
    // while the object has never failed.
    virtual KvbString getErrorMessage(KvbString& text) = 0;
    // Script mode: statements go to callback instead of the database.
    virtual void setDDLCallback(ReposDDLCallback* callback) = 0;
    // Deletes the object; the repository stays open.
    virtual void release() = 0;

    // ------------------------------------------------------------ adds

    // A match code definition (MATCH), or the MC_ID of an identical one.
    // sensitivity must be exactly a decimal integer with an optional sign
    // ("85"; not "8x", "" or " 85"), else false and nothing written. outId
    // (may be null) gets MC_ID.
    virtual bool addMatchCodeDefinition(const KvbString& name, const KvbString& sensitivity,
                                        const KvbString& locale, int* outId) = 0;
    // The format of a text file table (TFINF); the flags are stored "Y"/"N".
    virtual bool addTextFileInfo(const KvbString& tableName, const KvbString& fileName,
                                 const KvbString& delimiter, const KvbString& textQualifier,
                                 int skippedRows, int recordWidth, int maxRows, bool truncate,
                                 int endOfLine, int encoding, bool byteOrderMark) = 0;
    // One field of a text file table (TFFINF).
    virtual bool addTextFileFieldInfo(const KvbString& tableName, const KvbString& fieldName,
                                      const KvbString& fieldType, int length, int startPosition,
                                      int order) = 0;
    // A new profile job (JSETUP); the new SU_ID, or -1. A job of that name
    // already in the folder is refused ("Profile job [<name>] already
    // exists"). Dates are day numbers. Sends created with uuid when no
    // transaction was open.
    virtual int addProfileJob(const KvbString& name, const KvbString& description,
                              const KvbString& uuid, double createdDate, double editedDate,
                              const KvbString& createdUser, const KvbString& editedUser,
                              int folderId) = 0;
    // One key/value setting of a job (JKEYVL); the same pair may repeat.
    virtual bool addProfileJobKeyValue(int suId, const KvbString& key, const KvbString& value) = 0;
    // A redundancy configuration of a job (JRCFGS): the CFG_ID of the one
    // with the same name, match definition, sensitivity and locale (the
    // description is not compared), else a new one; -1 on failure.
    virtual int addProfileJobRDAConfig(int suId, const KvbString& name, const KvbString& description,
                                       const KvbString& matchDefinition,
                                       const KvbString& sensitivity, const KvbString& locale) = 0;
    // A data source of a job (JDSN): the DSN_ID of the job's source of that
    // name (its stored connection and text are kept), else a new one; -1 on
    // failure.
    virtual int addProfileJobDSN(int suId, const KvbString& name, const KvbString& connection,
                                 const KvbString& textFile) = 0;
    // A table of a job (JTABLE): the TBL_ID found by getProfileJobTableId
    // with the same arguments (empty ones match anything; the format
    // arguments are not compared), else a new one; -1 on failure.
    virtual int addProfileJobTable(int suId, int dsnId, const KvbString& catalog,
                                   const KvbString& schema, const KvbString& tableName,
                                   const KvbString& filterName, const KvbString& filterExpression,
                                   const KvbString& filterSql, int sampleInterval,
                                   const KvbString& fileName, const KvbString& delimiter,
                                   const KvbString& textQualifier, int skipRows, int recordWidth,
                                   int maxRows, const KvbString& truncate, int endOfLine,
                                   int encoding, const KvbString& useByteOrderMark) = 0;
    // A new field of a job table (JFLD), always a new FLD_ID; -1 on failure.
    virtual int addProfileJobField(int suId, int dsnId, int tblId, const KvbString& fieldName,
                                   const KvbString& metricOverride, int ordinalPosition) = 0;
    // A field of a redundancy configuration (JFRDA); a row with the same
    // eight values is kept and the call succeeds without writing.
    virtual bool addProfileJobRDAConfigField(int suId, int cfgId, const KvbString& source,
                                             const KvbString& catalog, const KvbString& schema,
                                             const KvbString& table, const KvbString& fieldName,
                                             const KvbString& sourceType) = 0;
    // One metric setting of a job field (JFLDME); always inserts.
    virtual bool addProfileJobFieldMetric(int suId, int dsnId, int tblId, int fldId,
                                          const KvbString& name, const KvbString& value) = 0;
    // One property of a job field (JFLDPR); always inserts.
    virtual bool addProfileJobFieldProperty(int suId, int dsnId, int tblId, int fldId,
                                            const KvbString& name, const KvbString& value) = 0;
    // A link of a job field to a field elsewhere (JLNKFL); always inserts.
    virtual bool addProfileJobFieldLink(int suId, int fldId, const KvbString& source,
                                        const KvbString& catalog, const KvbString& schema,
                                        const KvbString& table, const KvbString& fieldName,
                                        const KvbString& linkType, const KvbString& linkText) = 0;
    // A custom metric on a job table (JTBLME), always a new SEQ_ID; -1 on
    // failure.
    virtual int addProfileJobTableMetric(int suId, int tblId, int cmId, const KvbString& metricName,
                                         const KvbString& cmUid) = 0;
    // One field mapping of a table metric (JCMDMA); always inserts.
    virtual bool addProfileJobTableMetricFieldMap(int suId, int seqId, int tblId, int cmId,
                                                  const KvbString& metricName,
                                                  const KvbString& inputField,
                                                  const KvbString& outputField,
                                                  const KvbString& metricField,
                                                  const KvbString& mappingType) = 0;
    // A business rule on a job table (JTBLRU): the SEQ_ID of the job's row
    // for that table and rule (its other columns kept), else a new one; -1
    // on failure.
    virtual int addProfileJobTableRule(int suId, int tblId, int brId, const KvbString& ruleName,
                                       int logFlag, int logThreshold, const KvbString& brUid) = 0;
    // One field mapping of a table rule (JTBLMA); always inserts.
    virtual bool addProfileJobTableRuleField(int suId, int seqId, int tblId, int brId,
                                             const KvbString& ruleName, const KvbString& fieldName,
                                             const KvbString& ruleInput) = 0;
    // One job-wide metric setting (JGMET); always inserts.
    virtual bool addProfileJobGlobalMetric(int suId, const KvbString& name,
                                           const KvbString& value) = 0;
    // An alert of a job (JALERT): the AL_ID of the job's alert with the same
    // source, catalog, schema, table, field, rule, unique id and type (filter,
    // description and text file not compared), else a new one; -1 on
    // failure.
    virtual int addProfileJobAlert(int suId, const KvbString& source, const KvbString& catalog,
                                   const KvbString& schema, const KvbString& table,
                                   const KvbString& field, const KvbString& filter,
                                   const KvbString& description, const KvbString& rule,
                                   const KvbString& textFile, const KvbString& alertType,
                                   const KvbString& uniqueId) = 0;
    // Sets one named property of an alert (JALPRP): the stored value of that
    // name is replaced (its SU_ID kept), else a row is added.
    virtual bool setProfileJobAlertProperty(int suId, int alId, const KvbString& name,
                                            const KvbString& value) = 0;
    // A chart of a job (JCHART): the CH_ID of the job's chart with all the
    // same values, else a new one; -1 on failure.
    virtual int addProfileJobChart(int suId, const KvbString& source, const KvbString& catalog,
                                   const KvbString& schema, const KvbString& table,
                                   const KvbString& field, const KvbString& filter,
                                   const KvbString& description, const KvbString& textFile) = 0;
    // One sequenced property of a chart (JCHPRP); always inserts.
    virtual bool addProfileJobChartProperty(int suId, int chId, const KvbString& name, int sequence,
                                            const KvbString& value) = 0;
    // Links a report to a profile job (REPORT.SU_ID).
    virtual bool updateReportProfileJob(int suId, int rptId) = 0;
    // addProfileJobTableMetricFieldMap with SEQ_ID fourth: the same row.
    virtual bool addProfileJobTableMetricFieldMap2(int suId, int tblId, int cmId, int seqId,
                                                   const KvbString& metricName,
                                                   const KvbString& inputField,
                                                   const KvbString& outputField,
                                                   const KvbString& metricField,
                                                   const KvbString& mappingType) = 0;
    // A new report (REPORT); outRptId (may be null) gets its id.
    virtual bool addReport(int suId, int folderId, const KvbString& name, double date,
                           const KvbString& user, int* outRptId) = 0;
    // A new run of a report (JOB); outJobId (may be null) gets its id.
    virtual bool addReportJob(const KvbString& description, double runDate, int rptId,
                              int* outJobId) = 0;
    // One execution log entry (EXELOG) of a table of a run.
    virtual bool addExecutionLogEntry(int dsnId, int tblId, const KvbString& task,
                                      const KvbString& status, int seconds,
                                      const KvbString& message) = 0;
    // One configuration value of a run (JOBCFG).
    virtual bool addReportJobConfig(int jobId, const KvbString& key, const KvbString& value) = 0;
    // A profiled data source of a run (DSN); outDsnId (may be null) gets its id.
    virtual bool addDSN(int jobId, const KvbString& name, const KvbString& connection,
                        const KvbString& dsnType, int* outDsnId) = 0;
    // A profiled table (TBL); outTblId (may be null) gets its id.
    virtual bool addTable(int dsnId, const KvbString& catalog, const KvbString& schema,
                          const KvbString& tableName, const KvbString& filterName,
                          const KvbString& filterExpression, const KvbString& filterSql,
                          int sampleInterval, int* outTblId) = 0;
    // A note of a table; outTnId (may be null) gets its id.
    virtual bool addTableNote(int tblId, char type, const KvbString& user, const KvbString& note,
                              int ncatId, int* outTnId) = 0;
    // A profiled field (FLD); outFldId (may be null) gets its id.
    virtual bool addField(int dsnId, int tblId, const KvbString& fieldName,
                          const KvbString& fieldType, int* outFldId) = 0;
    // A note of a field; outFnId (may be null) gets its id.
    virtual bool addFieldNote(int fldId, const KvbString& user, const KvbString& note, int ncatId,
                              int* outFnId) = 0;
    // One percentile of a field.
    virtual bool addPercentile(int fldId, const KvbReal& interval, const KvbReal& value) = 0;
    // One low or high outlier of a field.
    virtual bool addOutlier(int fldId, bool low, int ordinal, const KvbString& value) = 0;
    // One named property of a profiled field.
    virtual bool addFieldProperty(int dsnId, int tblId, int fldId, const KvbString& name,
                                  const KvbString& value) = 0;
    // Assigns a global category to a field.
    virtual bool addFieldCategory(int fldId, int gcId) = 0;
    // One primary/foreign key result of a field pair.
    virtual bool addPKFKResult(int fldId, int pfFldId, double percentage) = 0;
    // An alert of a run (ALERT); outAlId (may be null) gets its id.
    virtual bool addAlert(int jobId, const KvbString& source, const KvbString& catalog,
                          const KvbString& schema, const KvbString& table, const KvbString& field,
                          const KvbString& filter, const KvbString& description,
                          const KvbString& rule, const KvbString& error,
                          const KvbString& textFileFlag, const KvbString& alertType,
                          const KvbString& sourceUid, int* outAlId) = 0;
    // One property of a run's alert.
    virtual bool addAlertProperty(int alId, const KvbString& name, const KvbString& value) = 0;
    // A chart of a report (CHT); outChId (may be null) gets its id.
    virtual bool addChart(int rptId, int jobId, const KvbString& name, const KvbString& chartType,
                          int* outChId) = 0;
    // The table a chart shows.
    virtual bool addChartTable(int chId, const KvbString& source, const KvbString& catalog,
                               const KvbString& schema, const KvbString& table,
                               const KvbString& filter, const KvbString& sourceType) = 0;
    // The category a chart shows.
    virtual bool addChartCategory(int chId, int domId) = 0;
    // One sequenced data value of a chart.
    virtual bool addChartData(int chId, const KvbString& parameterName, int sequence,
                              const KvbString& value) = 0;
    // A redundancy analysis configuration of a run (RDACFG); mcId -1 for
    // none, else a stored match code definition. outId (may be null).
    virtual bool addRDAConfig(int jobId, const KvbString& name, const KvbString& description,
                              int mcId, int* outId) = 0;
    // A field of a run's configuration (FLDRDA); a stored pair succeeds
    // without writing.
    virtual bool addRDAConfigField(int jobId, int fieldId, int rdaCfgId) = 0;
    // The result of one compared field pair (RDARES).
    virtual bool addRDAResult(int jobId, int rdaCfgId, int leftFieldId, int rightFieldId,
                              int leftCount, int leftSum, int rightCount, int rightSum,
                              int distinctMatches, int distinctLeftSum, int distinctRightSum) = 0;
    // One output of a custom metric on a table (PCMOUT).
    virtual bool addCustomMetricOutput(int tblId, int cmId, int seq, const KvbString& outputField,
                                       const KvbString& outputName, const KvbString& outputValue,
                                       const KvbString& trailName, int rowCount) = 0;
    // The output of one business rule instance on a table (PBROUT).
    virtual bool addBusinessRuleOutput(int tblId, int ruleId, int seq, int failCount,
                                       const KvbString& trailName,
                                       const KvbString& fieldDescription, int rowCount) = 0;

    // ------------------------------------------------------------ queries

    // Whole MATCH rows of one MC_ID.
    virtual ReposDataAccessCursor* getMatchCodeDefinition(int mcId) = 0;
    // Whole MATCH rows of that definition; null when sensitivity is not an
    // integer.
    virtual ReposDataAccessCursor* getMatchCodeDefinitionByName(const KvbString& name,
                                                                const KvbString& sensitivity,
                                                                const KvbString& locale) = 0;
    // Every stored text-file format (whole TFINF rows).
    virtual ReposDataAccessCursor* getTextFileInfos() = 0;
    // TFF_FN, TFF_TYPE, TFF_LEN, TFF_SPOS of a table's fields in file order.
    virtual ReposDataAccessCursor* getTextFileFieldInfos(const KvbString& tableName) = 0;
    // Every profile job: whole JSETUP rows (SU_ID, SU_NAME, SU_DESC, SU_UUID,
    // SU_CRDAT, SU_EDDAT, SU_CRUSR, SU_EDUSR, FLDR_ID).
    virtual ReposDataAccessCursor* getProfileJobs() = 0;
    virtual ReposDataAccessCursor* getProfileJob(int suId) = 0;
    // JSETUP rows by the first key given: suId above 0, else a non-empty
    // uuid, else a non-empty name; null (nothing logged) when none is given.
    // A query that fails is answered with its reason (null); the name is
    // not tried instead.
    virtual ReposDataAccessCursor* findProfileJob(int suId, const KvbString& name,
                                                  const KvbString& uuid) = 0;
    // Whole JKEYVL rows of a job: SU_KEY, SU_VAL, SU_ID.
    virtual ReposDataAccessCursor* getProfileJobKeyValues(int suId) = 0;
    // Whole JDSN rows of a job: DSN_ID, DSN_NAME, DSN_CONN, DSN_TEXT, SU_ID.
    virtual ReposDataAccessCursor* getProfileJobDSNs(int suId) = 0;
    // Whole JTABLE rows of a source.
    virtual ReposDataAccessCursor* getProfileJobTables(int dsnId) = 0;
    // Whole JFLD rows of a table.
    virtual ReposDataAccessCursor* getProfileJobFields(int dsnId, int tblId) = 0;
    // Whole JFLDME rows of a field.
    virtual ReposDataAccessCursor* getProfileJobFieldMetrics(int dsnId, int tblId, int fldId) = 0;
    // Whole JCMDMA rows of one table metric of a table.
    virtual ReposDataAccessCursor* getProfileJobTableMetricFieldMaps(int tblId, int seqId,
                                                                     const KvbString& metricName) = 0;
    // Whole JCMDMA rows of a job table.
    virtual ReposDataAccessCursor* getAllProfileJobTableMetricFieldMaps(int suId, int tblId) = 0;
    // CM_IN of every input mapping ("I") of the table metrics with that CM_UID.
    virtual ReposDataAccessCursor* getProfileJobTableMetricInputFields(const KvbString& cmUid) = 0;
    // Whole JFLDPR rows of a field.
    virtual ReposDataAccessCursor* getProfileJobFieldProperties(int dsnId, int tblId, int fldId) = 0;
    // Whole JLNKFL rows of a field, of one link type when it is not empty.
    virtual ReposDataAccessCursor* getProfileJobFieldLinks(int fldId, const KvbString& linkType) = 0;
    // Whole JTBLME rows of a table.
    virtual ReposDataAccessCursor* getProfileJobTableMetrics(int tblId) = 0;
    // Whole JTBLRU rows of a table.
    virtual ReposDataAccessCursor* getProfileJobTableRules(int tblId) = 0;
    // Whole JTBLMA rows of one rule instance of a table.
    virtual ReposDataAccessCursor* getProfileJobTableRuleFields(int tblId, int brId, int seqId) = 0;
    // Whole JRCFGS rows of a job.
    virtual ReposDataAccessCursor* getProfileJobRDAConfigs(int suId) = 0;
    // Whole JRCFGS rows of a job with that name and match settings.
    virtual ReposDataAccessCursor* getProfileJobRDAConfigByName(int suId, const KvbString& name,
                                                                const KvbString& matchDefinition,
                                                                const KvbString& sensitivity,
                                                                const KvbString& locale) = 0;
    // Whole JFRDA rows of a job's configuration (cfgId -1: of every one).
    virtual ReposDataAccessCursor* getProfileJobRDAConfigFields(int suId, int cfgId) = 0;
    // Whole JGMET rows of a job.
    virtual ReposDataAccessCursor* getProfileJobGlobalMetrics(int suId) = 0;
    // Whole JALERT rows of a job.
    virtual ReposDataAccessCursor* getProfileJobAlerts(int suId) = 0;
    // Whole JALPRP rows of an alert.
    virtual ReposDataAccessCursor* getProfileJobAlertProperties(int alId) = 0;
    // Whole JCHART rows of a job.
    virtual ReposDataAccessCursor* getProfileJobCharts(int suId) = 0;
    // Whole JCHPRP rows of a chart.
    virtual ReposDataAccessCursor* getProfileJobChartProperties(int chId) = 0;
    // The reports of a profile job.
    virtual ReposDataAccessCursor* getReportsOfProfileJob(int suId) = 0;
    // Whole JTBLRU rows of a job.
    virtual ReposDataAccessCursor* getAllProfileJobTableRules(int suId) = 0;
    // One row per distinct table of a job's sources: DSN_NAME, DSN_CONN,
    // TBL_CAT, TBL_SCH, TBL_NAME, FNAME, DSN_TEXT, TBL_ID.
    virtual ReposDataAccessCursor* getProfileJobDSNTables(int suId) = 0;
    // The reports linked to no profile job.
    virtual ReposDataAccessCursor* getReportsWithoutProfileJob() = 0;
    // The number of runs of a report; -1 on failure.
    virtual int countReportJobs(int rptId) = 0;
    // Runs of a report (-1: any) and of a profile job (-1: any).
    virtual ReposDataAccessCursor* getReportJobs(int rptId, int suId) = 0;
    virtual ReposDataAccessCursor* getExecutionLog(int jobId) = 0;
    virtual ReposDataAccessCursor* getReportJobConfigValue(int jobId, const KvbString& key) = 0;
    // Runs that profiled a table.
    virtual ReposDataAccessCursor* getReportJobsOfTable(const KvbString& source,
                                                        const KvbString& catalog,
                                                        const KvbString& schema,
                                                        const KvbString& table) = 0;
    virtual ReposDataAccessCursor* getReport(int rptId) = 0;
    // Runs by table; a null pointer is no filter.
    virtual ReposDataAccessCursor* findReportJobs(const KvbString* source, const KvbString* catalog,
                                                  const KvbString* schema,
                                                  const KvbString* table) = 0;
    virtual ReposDataAccessCursor* getReportsInFolder(int folderId) = 0;
    virtual ReposDataAccessCursor* getDSNs(int jobId) = 0;
    virtual ReposDataAccessCursor* getDSN(int dsnId) = 0;
    // Tables of a run, of one source (-1: any).
    virtual ReposDataAccessCursor* getTables(int jobId, int dsnId) = 0;
    virtual ReposDataAccessCursor* getTable(int tblId) = 0;
    virtual ReposDataAccessCursor* getFieldCategoriesOfTable(int tblId) = 0;
    // Fields (-1: any run, source or table) with the first metricCount metrics.
    virtual ReposDataAccessCursor* getFields(int jobId, int dsnId, int tblId, int metricCount) = 0;
    virtual ReposDataAccessCursor* findField(int jobId, const KvbString& source,
                                             const KvbString& catalog, const KvbString& schema,
                                             const KvbString& tableOrFilter,
                                             const KvbString& fieldName, char dsnType) = 0;
    virtual ReposDataAccessCursor* getFieldLocation(int fldId) = 0;
    // One field's metrics over the runs firstJobId..lastJobId.
    virtual ReposDataAccessCursor* getFieldMetricHistory(int firstJobId, int lastJobId,
                                                         const KvbString& source,
                                                         const KvbString& catalog,
                                                         const KvbString& schema,
                                                         const KvbString& tableOrFilter,
                                                         const KvbString& fieldName, char dsnType,
                                                         int metricCount) = 0;
    virtual ReposDataAccessCursor* getPercentiles(int fldId) = 0;
    virtual ReposDataAccessCursor* getOutliers(int fldId) = 0;
    virtual ReposDataAccessCursor* getFieldPropertyValue(int fldId, const KvbString& name) = 0;
    // One metric of a field (0..23; another index is refused by the
    // database: null). The backend's own cursor, not a cached copy: it keeps
    // the repository open until it is released.
    virtual ReposDataAccessCursor* getFieldMetric(int fldId, int metricIndex) = 0;
    // Categories assigned in a run (-1: any) to a field (-1: any).
    virtual ReposDataAccessCursor* getAssignedCategories(int jobId, int fldId) = 0;
    virtual ReposDataAccessCursor* getFieldsOfCategory(int gcId, int jobId, int metricCount) = 0;
    virtual ReposDataAccessCursor* getFieldSummariesOfCategory(int gcId, int metricCount,
                                                               int jobId) = 0;
    virtual ReposDataAccessCursor* getPKFKResults(int fldId) = 0;
    // Values of the second field's frequency distribution the first lacks.
    virtual ReposDataAccessCursor* getUnmatchedFrequencyValues(int first, int second,
                                                               bool shared) = 0;
    // Notes of a table (-1: any) of one type (0: any); order 1 newest first.
    virtual ReposDataAccessCursor* getTableNotes(int tblId, char type, int order) = 0;
    virtual ReposDataAccessCursor* getFieldNotes(int fldId, int order) = 0;
    // One field's distribution, largest count first (mcId -1: any).
    virtual ReposDataAccessCursor* getDistribution(int fieldId, bool shared, bool matchCode,
                                                   int mcId) = 0;
    virtual ReposDataAccessCursor* getMatchedDistributionValues(int first, int second, bool shared,
                                                                bool matchCode, int mcId) = 0;
    virtual ReposDataAccessCursor* getUnmatchedDistributionValues(int first, int second,
                                                                  bool shared, bool matchCode,
                                                                  int mcId) = 0;
    virtual ReposDataAccessCursor* getPatternDistribution(int fieldId) = 0;
    virtual ReposDataAccessCursor* getAlerts(int jobId) = 0;
    virtual ReposDataAccessCursor* getAlertProperties(int alId) = 0;
    virtual ReposDataAccessCursor* getCategoryCharts(const KvbString& name, int chId, int rptId,
                                                     int unused, int gcId) = 0;
    virtual ReposDataAccessCursor* getTableCharts(const KvbString& name, int chId, int rptId,
                                                  int jobId, const KvbString& source,
                                                  const KvbString& catalog,
                                                  const KvbString& schema, const KvbString& table,
                                                  const KvbString& filter, char sourceType) = 0;
    virtual ReposDataAccessCursor* getChartData(int chId) = 0;
    virtual ReposDataAccessCursor* getRDAConfigs(int jobId) = 0;
    virtual ReposDataAccessCursor* getRDAConfigByName(const KvbString& name, int jobId) = 0;
    virtual ReposDataAccessCursor* getRDAConfig(int rdaCfgId) = 0;
    virtual ReposDataAccessCursor* getRDAConfigsOfField(int fieldId) = 0;
    virtual ReposDataAccessCursor* getRDAConfigFields(int rdaCfgId) = 0;
    virtual ReposDataAccessCursor* findRDAConfigFields(int firstFilter, int fieldId) = 0;
    // Results of a configuration, of one field pair in either order when
    // both are given; swap puts the right side first.
    virtual ReposDataAccessCursor* getRDAResults(int rdaCfgId, int fieldA, int fieldB,
                                                 bool swap) = 0;
    virtual ReposDataAccessCursor* getCustomMetricOutputs(int tblId) = 0;
    virtual ReposDataAccessCursor* getCustomMetricOutputTrail(int rptId,
                                                              const KvbString& trailName) = 0;
    virtual ReposDataAccessCursor* findCustomMetricOutputs(int jobId, const KvbString& source,
                                                           const KvbString& catalog,
                                                           const KvbString& schema,
                                                           const KvbString& tableName,
                                                           const KvbString& trailName) = 0;
    // Outputs of a run (-1: any) and table (-1: any).
    virtual ReposDataAccessCursor* getBusinessRuleOutputs(int jobId, int tblId) = 0;
    virtual ReposDataAccessCursor* getBusinessRuleLog(int tblId, int seq, bool firstEntryOnly) = 0;
    virtual ReposDataAccessCursor* getBusinessRuleOutputTrail(int rptId,
                                                              const KvbString& trailName) = 0;
    virtual ReposDataAccessCursor* findBusinessRuleOutputs(int jobId, const KvbString& source,
                                                           const KvbString& catalog,
                                                           const KvbString& schema,
                                                           const KvbString& tableName,
                                                           const KvbString& trailName) = 0;
    // One row per field of a table: id, name, type, its PK/FK result rows
    // (PKFK) and redundancy configuration rows (REDUN), each counted on its
    // own, and the first metricCount metrics.
    virtual ReposDataAccessCursor* getFieldSummariesOfTable(int tblId, int metricCount) = 0;
    virtual ReposDataAccessCursor* getTableTasks(int jobId) = 0;

    // ------------------------------------------------------------ changes and lookups

    virtual bool deleteRDAConfig(int rdaCfgId) = 0;
    virtual bool updateRDAConfig(int rdaCfgId, const KvbString& name,
                                 const KvbString& description, int mcId) = 0;
    virtual bool deleteRDAConfigField(int rdaCfgId, int fieldId) = 0;
    virtual bool deleteRDAConfigFields(int rdaCfgId) = 0;
    virtual bool rdaConfigFieldExists(int rdaCfgId, int fieldId) = 0;
    // The DSN_ID of the job's source of that name into *outDsnId; false
    // (out untouched) when there is none.
    virtual bool getProfileJobDSNId(int suId, const KvbString& name, int* outDsnId) = 0;
    // The TBL_ID of the first of the job's tables that matches into
    // *outTblId; false (out untouched) when none does. dsnId 0 or below and
    // empty texts match anything.
    virtual bool getProfileJobTableId(int suId, int dsnId, const KvbString& catalog,
                                      const KvbString& schema, const KvbString& tableName,
                                      const KvbString& filterName,
                                      const KvbString& filterExpression,
                                      const KvbString& filterSql, const KvbString& fileName,
                                      int* outTblId) = 0;
    virtual bool deleteRDAResult(int leftFieldId, int rightFieldId) = 0;
    virtual bool countUnmatchedFrequencyValues(int first, int second, int* count, int* sum) = 0;
    virtual bool countFrequencyOverlap(int first, int second, int* rows, int* rowSum, int* matched,
                                       int* matchedSumFirst, int* matchedSumSecond) = 0;
    // Removes a text-file format with its fields, as one unit.
    virtual bool deleteTextFileInfo(const KvbString& tableName) = 0;
    // Whether any redundancy configuration of the job covers that field.
    virtual bool profileJobRDAConfigFieldExists(int suId, const KvbString& source,
                                                const KvbString& catalog, const KvbString& schema,
                                                const KvbString& table,
                                                const KvbString& fieldName) = 0;
    // Removes every child row of a job (its 18 J* tables) as one unit and
    // keeps the JSETUP row.
    virtual bool clearProfileJob(int suId) = 0;
    // Removes a job with its child rows, and its report with everything
    // hanging on it, as one unit. An id without a row succeeds. Sends
    // deleted only when a report went with it.
    virtual bool deleteProfileJob(int suId) = 0;
    // updateReportProfileJob under a second name.
    virtual bool updateReportProfileJob2(int suId, int rptId) = 0;
    // Sets name, description, edit date and user and folder (UUID, creation
    // date and user stay). Sends modified, or renamed when the stored name
    // differs (letter case counts), when no transaction was open.
    virtual bool updateProfileJob(int suId, const KvbString& name, const KvbString& description,
                                  double editedDate, const KvbString& editedUser,
                                  int folderId) = 0;
    // Whether a job of that name is in the folder.
    virtual bool profileJobExists(const KvbString& name, int folderId) = 0;
    // Deletes the runs firstJobId..lastJobId (-1: open bound) of a report
    // with everything they own, the report's charts and the REPORT row;
    // commitOuter also ends one level its caller opened.
    virtual bool deleteReportJobs(int firstJobId, int lastJobId, int rptId, bool commitOuter) = 0;
    virtual bool deleteTableNote(int tnId) = 0;
    // folderId and suId -1 keep the stored values.
    virtual bool updateReport(int rptId, int folderId, const KvbString& name,
                              const KvbString& user, int suId) = 0;
    virtual bool updateTableRowCounts(int tblId, int totalRows, int filteredRows) = 0;
    virtual bool updateFieldMetric(int fldId, int metricIndex, const KvbDatavar& value) = 0;
    virtual bool deleteFieldNote(int fnId) = 0;
    virtual bool deleteFieldProperty(int fldId, const KvbString& name) = 0;
    // gcId -1: every category of the field.
    virtual bool deleteFieldCategories(int fldId, int gcId) = 0;
    virtual bool deletePKFKResult(int fldId, int pfFldId) = 0;
    virtual bool updateChartName(int chId, const KvbString& name) = 0;
    // The category and the name of a category chart, as one unit.
    virtual bool updateCategoryChart(int chId, const KvbString& name, int domId) = 0;
    virtual bool updateChartTable(int chId, const KvbString& source, const KvbString& catalog,
                                  const KvbString& schema, const KvbString& table,
                                  const KvbString& filter, const KvbString& sourceType) = 0;
    // id is a report job (JOB_ID): every chart of that run's report goes,
    // all or none; with none it succeeds.
    virtual bool deleteReportJobCharts(int id) = 0;
    // A chart with its data, table and category rows, as one unit.
    virtual bool deleteChart(int chId) = 0;
    virtual bool deleteChartData(int chId) = 0;
    virtual bool updateRDAConfig2(int rdaCfgId, const KvbString& name,
                                  const KvbString& description, int mcId) = 0;
    virtual bool deleteRDAConfig2(int rdaCfgId) = 0;
    // fieldId -1: every field of the configuration.
    virtual bool deleteRDAConfigFields2(int rdaCfgId, int fieldId) = 0;
    virtual bool deleteMatchCodeDistribution(int fieldId) = 0;
    // Results of a configuration, of a left (-1: any) and right (-1: any) field.
    virtual bool deleteRDAResults(int rdaCfgId, int leftFieldId, int rightFieldId) = 0;
    // Distinct values and sums of each field and of their common values;
    // null out-pointers are skipped, nothing is written on failure.
    virtual bool getDistributionOverlap(int first, int second, bool matchCode, int unused,
                                        bool shared, int* firstValues, int* firstSum,
                                        int* secondValues, int* secondSum, int* commonValues,
                                        int* commonSumFirst, int* commonSumSecond) = 0;

    // ------------------------------------------------------------ loads

    // A distribution load runs begin, any number of adds, end; a failed add
    // ends the load. A load writes only into the transaction level that was
    // the innermost at its begin (the level it holds open across calls, or
    // the one around a per-field load): while a level begun after it is open
    // (the caller's, or another load's held level beside a per-field load),
    // an add, an end and a fresh begin of its kind fail at once (1742, one
    // record) and change nothing; nothing waits: the same call made again
    // once that level has ended, committed or rolled back, goes on. The same
    // holds for the business rule log's batch. A per-field load whose level
    // (the caller's) ends before the load does is abandoned at its next
    // call: an add or end is refused (1763, one record), a fresh begin of
    // its kind goes on. While a load's held level is the outermost open
    // level (no level of the caller's around it), a write of any other call
    // over the same repository would belong to the load and go with it if
    // the load fails or is released open: it is refused (1777, one record,
    // nothing written), whichever way it comes, since every statement the
    // library runs passes one write gate (a domain call, a writing text
    // through paramSelect, paramExec or a statement of createStatement,
    // table and index DDL, bulk-load rows, a big string and its chunks, an
    // id draw on SQLite, where ids are drawn in the open transaction), and
    // so is beginTransaction, whose level would sit inside the load's (its
    // text says a transaction cannot begin while a load holds the level).
    // A text that only reads runs; on PostgreSQL a SELECT of a function
    // that writes (the caller's own, the server's large-object and
    // notification functions) counts as reading, and its writes go with
    // the load's level. Begin a level of your own before the load to write
    // beside it. A failed row of a load that holds its level (the database's
    // refusal, or a value of the big-string reference form, 1723) ends the
    // load and rolls its rows back, and its text says so.
    // Loads of several objects over one repository, or of several
    // kinds of one object, may be open at once as far as each keeps its own
    // rows: a load or batch begun while another's level is open (a shared,
    // pattern or match-code load, a rule log batch) is refused (1743, one
    // record, nothing written, not even a per-field table), since its rows
    // would go with that level; a per-field load, which holds none, stays
    // open beside one begun after it: its calls fail at once (1742) while
    // that one is open, and go on once it has ended.
    virtual bool beginFrequencyDistribution(int fieldId, bool shared, int batchRows) = 0;
    virtual bool beginPatternDistribution(int batchRows) = 0;
    virtual bool beginMatchCodeDistribution(int batchRows) = 0;
    virtual bool addFrequencyValue(int fieldId, const KvbString& value,
                                   const KvbString& matchCodeValue, std::int64_t count) = 0;
    virtual bool addPatternValue(int fieldId, const KvbString& pattern, std::int64_t count) = 0;
    virtual bool addMatchCodeValue(int fieldId, const KvbString& frequencyValue,
                                   const KvbString& matchCodeValue, std::int64_t count,
                                   int mcId) = 0;
    virtual bool endFrequencyDistribution(int fieldId) = 0;
    virtual bool endPatternDistribution(int unused) = 0;
    virtual bool endMatchCodeDistribution(int unused) = 0;
    // The business rule log is written in nested batches; the outermost end
    // commits.
    virtual bool beginBusinessRuleLog() = 0;
    virtual bool addBusinessRuleLogEntry(int tblId, int ruleId, int seq, int logId, int logSeq,
                                         const KvbString& data) = 0;
    virtual bool endBusinessRuleLog() = 0;
};
