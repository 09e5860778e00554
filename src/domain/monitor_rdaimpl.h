#pragma once

// The monitoring data access object: tasks, task rules and rule events;
// sources, custom metrics and execution properties; report groups,
// dimensions and their links; thresholds.

#include <vector>

#include "domain/base_rdaimpl_frame.h"
#include "reposadmin/monitor_repository_data_access.h"
#include "reposadmin/repos_data_access_statement.h"
#include "reposadmin/statement_param.h"

class MonitorRDAImpl final : public BaseRDAImpl, public MonitorRepositoryDataAccess {
  public:
    explicit MonitorRDAImpl(ReposDataAccess* backend);
    ~MonitorRDAImpl() override;

    bool beginTransaction(bool immediate, bool* outBusy) override;
    bool endTransaction(bool commit) override;
    KvbString getErrorMessage(KvbString& text) override;
    void setDDLCallback(ReposDDLCallback* callback) override;
    void release() override;

    bool createTask(const KvbString& description, const KvbString& code, const KvbString& user,
                    int folderId, const KvbString& comment, const KvbString& display,
                    int* outId) override;
    bool createSource(const KvbString& name, const KvbString& uuid, const KvbString& user,
                      int folderId, int* outId) override;
    bool addRuleEvent(int jobId, int ruleId, int sequence, const KvbString& eventCode,
                      const KvbString& eventData) override;
    bool addRuleToTask(int jobId, int ruleId) override;
    bool createCustomMetric(const KvbString& description, const KvbString& preExpression,
                            const KvbString& expression, const KvbString& postExpression,
                            int* outId) override;
    bool addExecutionPropertyType(const KvbString& name, const KvbString& value) override;
    bool createReportGroup(const KvbString& name, const KvbString& description, int intervalCount,
                           int intervalLength, int thresholdId, const KvbDate& endDate,
                           const KvbString& user, const KvbString& uuid, int folderId,
                           int* outId) override;
    bool createDimension(const KvbString& name, const KvbString& description, const KvbString& user,
                         const KvbString& uuid, int folderId, int* outId) override;
    bool addDimensionToGroup(int groupId, int dimensionId, int thresholdId,
                             const KvbReal& weight) override;
    bool createThreshold(const KvbString& name, const KvbString& description, const KvbString& user,
                         const KvbString& uuid, int folderId, int count, const KvbString* names,
                         const double* starts, const double* ends, const int* colors,
                         int* outId) override;
    bool addTaskRule(int jobId, int ruleId, int dimensionId, int thresholdId,
                     const KvbReal& weight) override;
    ReposDataAccessCursor* getTaskRules(int jobId) override;
    ReposDataAccessCursor* getTasks() override;
    ReposDataAccessCursor* getTask(int jobId) override;
    ReposDataAccessCursor* findTask(int jobId, const KvbString& description,
                                    const KvbString& code) override;
    ReposDataAccessCursor* getRuleEvents(int jobId) override;
    ReposDataAccessCursor* getCustomMetricByName(const KvbString& description) override;
    ReposDataAccessCursor* getSources() override;
    ReposDataAccessCursor* getSource(int sourceId) override;
    ReposDataAccessCursor* findSource(int sourceId, const KvbString& name,
                                      const KvbString& uuid) override;
    ReposDataAccessCursor* getExecutionPropertyTypes() override;
    ReposDataAccessCursor* getExecutionProperties(int executionId, int ruleId) override;
    ReposDataAccessCursor* getReportGroups(int groupId, const KvbString& name) override;
    ReposDataAccessCursor* getReportGroupsByThreshold(int thresholdId) override;
    ReposDataAccessCursor* getReportGroupResults(int groupId, const KvbDate& from,
                                                 const KvbDate& to) override;
    ReposDataAccessCursor* getDimensions(int dimensionId, const KvbString& name) override;
    ReposDataAccessCursor* getDimensionGroups(int dimensionId, int groupId) override;
    ReposDataAccessCursor* getThresholds(int thresholdId, const KvbString& name) override;
    ReposDataAccessCursor* findThreshold(int thresholdId, const KvbString& name,
                                         const KvbString& uuid) override;
    ReposDataAccessCursor* findDimension(int dimensionId, const KvbString& name,
                                         const KvbString& uuid) override;
    bool deleteTaskRules(int jobId) override;
    bool deleteTask(int jobId) override;
    bool updateTask(int jobId, const KvbString& description, const KvbString& code,
                    const KvbString& createdUser, double createdDate, const KvbString& editedUser,
                    double editedDate, int folderId, const KvbString& comment,
                    const KvbString& display) override;
    bool deleteSource(int sourceId) override;
    bool placeholder40(int unused) override;
    bool updateSource(int sourceId, const KvbString& name, const KvbString& user,
                      int folderId) override;
    bool setExecutionProperty(int executionId, int ruleId, const KvbString& name,
                              const KvbString& value, bool skipTypeCheck) override;
    bool deleteExecutionProperty(int executionId, int ruleId, const KvbString& name) override;
    bool deleteExecutionPropertyType(const KvbString& name, const KvbString& value) override;
    bool updateReportGroup(int groupId, const KvbString& name, const KvbString& description,
                           int intervalCount, int intervalLength, int thresholdId,
                           const KvbDate& endDate, const KvbString& user, int folderId) override;
    bool deleteReportGroup(int groupId) override;
    bool updateDimension(int dimensionId, const KvbString& name, const KvbString& description,
                         const KvbString& user, int folderId) override;
    bool deleteDimension(int dimensionId) override;
    bool updateDimensionGroup(int dimensionId, int groupId, int thresholdId,
                              const KvbReal& weight) override;
    bool deleteDimensionGroups(int groupId, int dimensionId) override;
    bool updateThreshold(int thresholdId, const KvbString& name, const KvbString& description,
                         const KvbString& user, int folderId, int count, const KvbString* names,
                         const double* starts, const double* ends, const int* colors) override;
    bool deleteThreshold(int thresholdId) override;
    bool updateTaskRule(int jobId, int ruleId, int dimensionId, int thresholdId,
                        const KvbReal& weight) override;

    // DELETE FROM <table of tableKey> WHERE JB_ID=?; false (logged) when it
    // fails. Deleting no row succeeds.
    bool deleteTaskRows(int jobId, const char* tableKey);

    // ---- statements whose text depends on the arguments given
    //
    // The text and its parameter records grow together: every marker is
    // appended with its record, so record i belongs to the (i+1)-th "?".
    // Whether a WHERE or a SET was appended is remembered, never looked up
    // in the text: a table prefix may hold either word.
    class PreparedText {
      public:
        explicit PreparedText(KvbString start) : sql_(std::move(start)) {}
        void append(const char* piece) { sql_.append(piece); }
        // piece holds exactly one marker.
        void add(const char* piece, KvbDatavar value, int type, int maxLength);
        // " WHERE" for the first condition, " AND" after it, then piece.
        void addCondition(const char* piece, KvbDatavar value, int type, int maxLength);
        // " SET" for the first assignment, "," after it, then piece.
        void addAssignment(const char* piece, KvbDatavar value, int type, int maxLength);
        const KvbString& sql() const { return sql_; }
        const std::vector<StatementParam>& params() const { return params_; }

      private:
        KvbString sql_;
        std::vector<StatementParam> params_;
        bool whereAppended_ = false;
        bool setAppended_ = false;
    };

    // The seven threshold ranges as one array of arguments.
    struct ThresholdRanges {
        int count = 0;
        const KvbString* names = nullptr;
        const double* starts = nullptr;
        const double* ends = nullptr;
        const int* colors = nullptr;
    };
    static constexpr int kRangeCount = 7;

    // The statements, given the quoted table name (and column list).
    static PreparedText reportGroupsQuery(const KvbString& columns, const KvbString& table,
                                          int groupId, const KvbString& name);
    static PreparedText dimensionsQuery(const KvbString& columns, const KvbString& table,
                                        int dimensionId, const KvbString& name);
    static PreparedText dimensionGroupsQuery(const KvbString& columns, const KvbString& table,
                                             int dimensionId, int groupId);
    static PreparedText thresholdsQuery(const KvbString& columns, const KvbString& table,
                                        int thresholdId, const KvbString& name);
    static PreparedText reportGroupUpdate(const KvbString& table, double now, int groupId,
                                          const KvbString& name, const KvbString& description,
                                          int intervalCount, int intervalLength, int thresholdId,
                                          const KvbDate& endDate, const KvbString& user,
                                          int folderId);
    static PreparedText dimensionUpdate(const KvbString& table, double now, int dimensionId,
                                        const KvbString& name, const KvbString& description,
                                        const KvbString& user, int folderId);
    static PreparedText dimensionGroupUpdate(const KvbString& table, int dimensionId, int groupId,
                                             int thresholdId, const KvbReal& weight);
    static PreparedText dimensionGroupsDelete(const KvbString& table, int groupId, int dimensionId);
    static PreparedText thresholdInsert(const KvbString& table, int id, const KvbString& name,
                                        const KvbString& description, const KvbString& user,
                                        const KvbString& uuid, double now, int folderId,
                                        const ThresholdRanges& ranges);
    static PreparedText thresholdUpdate(const KvbString& table, double now, int thresholdId,
                                        const KvbString& name, const KvbString& description,
                                        const KvbString& user, int folderId,
                                        const ThresholdRanges& ranges);

  private:
    // The lookup of findTask, findSource, findDimension and findThreshold.
    ReposDataAccessCursor* findObject(const char* tableKey, int id, const char* idColumn,
                                      const KvbString& key, const char* keyColumn,
                                      const KvbString& name, const char* nameColumn, int line);
    // The frame's prepared statements over text; failures logged.
    ReposDataAccessCursor* queryPrepared(const PreparedText& text, int line);
    bool executePrepared(const PreparedText& text, int line);
    // Deletes an object and points its references at the default (1), all
    // in one transaction; ids 1 and -1 do nothing.
    struct Step {
        const char* sql;
        const char* tableKey;
        bool repoint;  // UPDATE ... SET x=1 WHERE x=id, else DELETE ... WHERE x=id
    };
    bool deleteAndRepoint(int id, const std::vector<Step>& steps, int line);
    // SELECT COUNT(*) through paramSingleton; false (logged) on failure.
    template <class... V>
    bool countRows(int line, const KvbString& sql, int* outCount, const V&... values);
    // The count of a guarded write: 0 when nothing matches, 1 when a row
    // does (message number of "Monitor Repository" logged at level; at
    // level 5 the write is refused and the message is its reason), -1 when
    // the count failed (logged).
    template <class... V>
    int guardCount(int level, int number, int line, const KvbString& sql, const V&... values);
    // Runs body in one transaction level: committed when body succeeds,
    // rolled back when it fails (body logs its own failures). A failed
    // commit is logged for line; a refused begin only when begin is logged.
    enum class Begin { logged, quiet };
    template <class Body>
    bool inTransaction(int line, Begin begin, Body body);
    // The create of tasks and sources: refused (message 1161) without
    // outId, then a new id of tableKey and, in one transaction, message
    // 1085 when a row already has uniqueColumn = unique, else
    // insert(table, id, now). The id and the objectType event go out only
    // after the commit.
    template <class Insert>
    bool createUnique(const char* tableKey, const char* uniqueColumn, const KvbString& unique,
                      const char* objectType, int* outId, int line, Insert insert);
    void logMonitorMessage(int level, int line, int number);
    // Refuses with message number of "Monitor Repository"; always false.
    bool refuseMonitorMessage(int line, int number);
};
