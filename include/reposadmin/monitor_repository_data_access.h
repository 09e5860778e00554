#pragma once

#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/repos_data_access_cursor.h"
#include "reposadmin/repos_ddl_callback.h"
#include "reposadmin/statement_param.h"

// The monitoring data access object: tasks with their rules and rule events,
// execution sources, custom metrics, execution property types and values,
// dashboards (report groups) with their dimensions, and thresholds.
// Made by Repository::createMonitorDataAccess; the caller ends it with
// release(). It shares the repository's connection (and its transactions)
// and keeps the repository open while it lives, even after the repository
// was released.
//
// Results: false, null or an unchanged out-parameter on failure; nothing is
// thrown. Failures are logged at level 5 on "KV.Repos.ReposAdmin.BaseRDA"
// with the source name monitor_rdaimpl; getErrorMessage says why the call
// failed.
//
// Parent ids: an add that takes the id of the row it belongs to (a task and
// its rule, a report group and its dimension) refuses 0 or less, the answer
// of a failed add, with one level-5 record naming the argument (message
// 1761), and writes nothing. The value alone decides: whether a positive id
// has a row is not checked.
//
// Cursors are copies held in memory; whole-row queries give the table's
// columns in dictionary order. The caller ends each cursor with release().
//
// Operations that write several statements run them in one transaction
// level: inside a caller's transaction they add a nested level, so one that
// fails is undone alone, and the caller's outcome decides the rest. A write reports success only after its commit
// succeeded; ids reach out-parameters and events go out only then.
//
// Events (to the installed RepositoryEventManager, when there is one): tasks
// and sources send created (0), modified (2) and deleted; report groups,
// dimensions and thresholds send none.
//
// Defaults: dimension 1, threshold 1 and report group 1 come with every new
// repository. They cannot be deleted, and they take over the references of
// deleted dimensions, thresholds and report groups.
//
// In the filters and partial updates below, -1 for an id and a null string
// mean "not given"; 0 is a real id.
//
// Threshold ranges: a threshold has seven ranges; a call passes them as four
// parallel arrays (names, starts, ends, colors) and a count. Range i < count
// takes element i of each array; every other range is stored as nulls, and
// elements beyond the seventh are never read. A null array stores nulls for
// its part of every range.
//
// Every domain data access interface begins with the same six operations.
// The order of the operations is fixed.
class MonitorRepositoryDataAccess {
  public:
    virtual ~MonitorRepositoryDataAccess() = default;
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
    virtual void setDDLCallback(ReposDDLCallback* callback) = 0;
    // Deletes the object; the repository stays open.
    virtual void release() = 0;

    // A new task (MJOB) with created and edited dates of now and user in both
    // user columns. The code must be unique in the repository: a taken code
    // gives false (message 1085 of "Monitor Repository"), writes nothing and
    // sends no event, although the id drawn for it is used up. REQUIRES:
    // outId not null; it receives the new JB_ID. Sends created with the code
    // as the object's UUID.
    virtual bool createTask(const KvbString& description, const KvbString& code,
                            const KvbString& user, int folderId, const KvbString& comment,
                            const KvbString& display, int* outId) = 0;
    // A new execution source (EXSRC) known by its uuid, which must be unique
    // (message 1085 otherwise). ES_DESC stays null. REQUIRES: outId not null.
    // Sends created with the uuid.
    virtual bool createSource(const KvbString& name, const KvbString& uuid, const KvbString& user,
                              int folderId, int* outId) = 0;
    // Stores an event of a rule within a task; the data is stored unchanged
    // (long texts included).
    virtual bool addRuleEvent(int jobId, int ruleId, int sequence, const KvbString& eventCode,
                              const KvbString& eventData) = 0;
    // addTaskRule with the default dimension and threshold and weight 1.0.
    virtual bool addRuleToTask(int jobId, int ruleId) = 0;
    // A custom metric (CUSTM) without UUID; names need not be unique.
    virtual bool createCustomMetric(const KvbString& description, const KvbString& preExpression,
                                    const KvbString& expression, const KvbString& postExpression,
                                    int* outId) = 0;
    // A valid property (name, value) pair; a pair listed already is kept as
    // it is (a warning, message 1211) and the call succeeds.
    virtual bool addExecutionPropertyType(const KvbString& name, const KvbString& value) = 0;
    // A new report group. The name must be unique (message 1211 otherwise,
    // checked before an id is drawn). An unset endDate stores 0.
    virtual bool createReportGroup(const KvbString& name, const KvbString& description,
                                   int intervalCount, int intervalLength, int thresholdId,
                                   const KvbDate& endDate, const KvbString& user,
                                   const KvbString& uuid, int folderId, int* outId) = 0;
    // A new dimension, in no report group yet. The name must be unique
    // (message 1211 otherwise, checked before an id is drawn).
    virtual bool createDimension(const KvbString& name, const KvbString& description,
                                 const KvbString& user, const KvbString& uuid, int folderId,
                                 int* outId) = 0;
    // Links a dimension to a report group; an existing link is kept as it is
    // (a warning, message 1211) and the call succeeds.
    virtual bool addDimensionToGroup(int groupId, int dimensionId, int thresholdId,
                                     const KvbReal& weight) = 0;
    // A new threshold; the name must be unique (message 1211 otherwise,
    // checked before an id is drawn). See "Threshold ranges" above.
    virtual bool createThreshold(const KvbString& name, const KvbString& description,
                                 const KvbString& user, const KvbString& uuid, int folderId,
                                 int count, const KvbString* names, const double* starts,
                                 const double* ends, const int* colors, int* outId) = 0;
    // A rule of a task. A dimension or threshold id of 1 or below stores the
    // default 1. A rule may be added twice.
    virtual bool addTaskRule(int jobId, int ruleId, int dimensionId, int thresholdId,
                             const KvbReal& weight) = 0;

    // Whole JBRUME rows of a task: JB_ID, RU_ID, DIM_ID, THR_ID, WGHT.
    virtual ReposDataAccessCursor* getTaskRules(int jobId) = 0;
    // Whole MJOB rows: JB_ID, JB_DESC, JB_CODE, JB_CRDAT, JB_EDDAT, JB_CRUSR,
    // JB_EDUSR, FLDR_ID, JB_COMM, JB_DISP.
    virtual ReposDataAccessCursor* getTasks() = 0;
    virtual ReposDataAccessCursor* getTask(int jobId) = 0;
    // One task by the first key given: jobId above 0, else a non-empty code,
    // else a non-empty description; null, with the reason, when none is
    // given. A query that fails is answered with its reason (null); the
    // description is not tried instead.
    virtual ReposDataAccessCursor* findTask(int jobId, const KvbString& description,
                                            const KvbString& code) = 0;
    // Whole RULEVT rows of a task: JB_ID, RU_ID, EV_SEQ, EV_CODE, EV_DATA.
    virtual ReposDataAccessCursor* getRuleEvents(int jobId) = 0;
    // Whole CUSTM rows whose CM_DESC is description.
    virtual ReposDataAccessCursor* getCustomMetricByName(const KvbString& description) = 0;
    // Whole EXSRC rows.
    virtual ReposDataAccessCursor* getSources() = 0;
    virtual ReposDataAccessCursor* getSource(int sourceId) = 0;
    // As findTask: sourceId above 0, else uuid, else name.
    virtual ReposDataAccessCursor* findSource(int sourceId, const KvbString& name,
                                              const KvbString& uuid) = 0;
    // Whole EXPRTP rows: PR_NAME, PR_VALUE.
    virtual ReposDataAccessCursor* getExecutionPropertyTypes() = 0;
    // Whole EXPROP rows of one execution and rule: EX_ID, PR_NAME, PR_VALUE, RU_ID.
    virtual ReposDataAccessCursor* getExecutionProperties(int executionId, int ruleId) = 0;
    // Whole RPTGRP rows, filtered by id and (a non-empty) name.
    virtual ReposDataAccessCursor* getReportGroups(int groupId, const KvbString& name) = 0;
    virtual ReposDataAccessCursor* getReportGroupsByThreshold(int thresholdId) = 0;
    // One row per execution of the group strictly between from and to (both
    // ends left out) and per rule of the executed task, newest first;
    // executions with EX_NROWS -1 are left out. Columns: EX_NROWS, TR_CNT,
    // DIM_ID, WGHT, THR_ID (of the task rule), RU_ID, RU_DESC, RU_COMM,
    // RU_DISP, JB_ID, JB_DESC, JB_COMM, JB_DISP, JB_CODE, GRP_ID, EX_DATE.
    // A task without rules gives one row with nulls for the rule columns.
    virtual ReposDataAccessCursor* getReportGroupResults(int groupId, const KvbDate& from,
                                                         const KvbDate& to) = 0;
    // Whole DIMENS rows, filtered by id and (a non-empty) name.
    virtual ReposDataAccessCursor* getDimensions(int dimensionId, const KvbString& name) = 0;
    // Whole DIMGRP rows (DIM_ID, GRP_ID, THR_ID, WGHT), filtered by ids.
    virtual ReposDataAccessCursor* getDimensionGroups(int dimensionId, int groupId) = 0;
    // Whole THRHLD rows, filtered by id and (a non-empty) name.
    virtual ReposDataAccessCursor* getThresholds(int thresholdId, const KvbString& name) = 0;
    // As findTask: thresholdId above 0, else uuid, else name.
    virtual ReposDataAccessCursor* findThreshold(int thresholdId, const KvbString& name,
                                                 const KvbString& uuid) = 0;
    // As findTask: dimensionId above 0, else uuid, else name.
    virtual ReposDataAccessCursor* findDimension(int dimensionId, const KvbString& name,
                                                 const KvbString& uuid) = 0;

    // Deletes a task's rules and rule events together; none is no failure.
    virtual bool deleteTaskRules(int jobId) = 0;
    // Deletes a task that has never run, with its rules and events, in one
    // transaction. A task with executions is refused (message 1088) and
    // nothing is deleted; executions are never deleted. Sends deleted after
    // the commit when the task existed.
    virtual bool deleteTask(int jobId) = 0;
    // Writes all nine columns as given (nothing is kept from the stored row)
    // and sends modified with the code, also when no row has jobId.
    virtual bool updateTask(int jobId, const KvbString& description, const KvbString& code,
                            const KvbString& createdUser, double createdDate,
                            const KvbString& editedUser, double editedDate, int folderId,
                            const KvbString& comment, const KvbString& display) = 0;
    // Deletes a source (its executions keep their ES_ID). Sends deleted (as a
    // change of type 1) after the commit, also for an id without a row.
    virtual bool deleteSource(int sourceId) = 0;
    // Keeps its place in the interface; returns true and does nothing.
    virtual bool placeholder40(int unused) = 0;
    // Renames a source and stamps the edit; a folderId of 0 or below keeps
    // the folder. Sends modified.
    virtual bool updateSource(int sourceId, const KvbString& name, const KvbString& user,
                              int folderId) = 0;
    // Sets one property of a rule within an execution: the stored row of
    // that exact name (letter case counts) is updated, else one is added.
    // Unless skipTypeCheck, the (name, value) pair must be a listed property
    // type (message 1663 with the value otherwise, nothing written).
    virtual bool setExecutionProperty(int executionId, int ruleId, const KvbString& name,
                                      const KvbString& value, bool skipTypeCheck) = 0;
    virtual bool deleteExecutionProperty(int executionId, int ruleId, const KvbString& name) = 0;
    // Properties that use the pair stay.
    virtual bool deleteExecutionPropertyType(const KvbString& name, const KvbString& value) = 0;
    // Writes the values given and stamps EDDAT. Nothing is written (and the
    // call succeeds) when name, description, intervalCount, intervalLength
    // and endDate are all not given: thresholdId, user and folderId alone do
    // not start an update.
    virtual bool updateReportGroup(int groupId, const KvbString& name, const KvbString& description,
                                   int intervalCount, int intervalLength, int thresholdId,
                                   const KvbDate& endDate, const KvbString& user, int folderId) = 0;
    // Deletes a report group; its executions move to group 1, its dimension
    // links stay. Ids 1 and -1 succeed without doing anything.
    virtual bool deleteReportGroup(int groupId) = 0;
    // As updateReportGroup: nothing is written unless name or description is
    // given; user and folderId alone do not start an update.
    virtual bool updateDimension(int dimensionId, const KvbString& name,
                                 const KvbString& description, const KvbString& user,
                                 int folderId) = 0;
    // Deletes a dimension and its group links; its task rules move to
    // dimension 1. Ids 1 and -1 succeed without doing anything.
    virtual bool deleteDimension(int dimensionId) = 0;
    // Sets the threshold, the weight (when not null) or both of one link.
    virtual bool updateDimensionGroup(int dimensionId, int groupId, int thresholdId,
                                      const KvbReal& weight) = 0;
    // Deletes the links of a group, of a dimension, of both, or (both -1) all.
    virtual bool deleteDimensionGroups(int groupId, int dimensionId) = 0;
    // Writes the values given, stamps EDDAT and rewrites all seven ranges (a
    // count of 0 clears them). Nothing is written when name, description,
    // folderId and count are all not given (count 0 or below).
    virtual bool updateThreshold(int thresholdId, const KvbString& name,
                                 const KvbString& description, const KvbString& user, int folderId,
                                 int count, const KvbString* names, const double* starts,
                                 const double* ends, const int* colors) = 0;
    // Deletes a threshold; task rules, dimension links and report groups that
    // named it name threshold 1. Ids 1 and -1 succeed without doing anything.
    virtual bool deleteThreshold(int thresholdId) = 0;
    // Writes the dimension, threshold and weight of a task rule as given (no
    // defaults substituted).
    virtual bool updateTaskRule(int jobId, int ruleId, int dimensionId, int thresholdId,
                                const KvbReal& weight) = 0;
};
