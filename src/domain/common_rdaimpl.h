#pragma once

// The common data access object: global categories, rules and their fields,
// custom metrics, note categories and the rows behind field mappings. The
// SQL lives here; the field mapping objects (repmappingimpl) and the
// import/export services work through it.

#include <initializer_list>
#include <vector>

#include "domain/base_rdaimpl_frame.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/statement_param.h"

class CommonRDAImpl final : public BaseRDAImpl, public CommonRepositoryDataAccess {
  public:
    explicit CommonRDAImpl(ReposDataAccess* backend);
    ~CommonRDAImpl() override;

    bool beginTransaction(bool immediate, bool* outBusy) override;
    bool endTransaction(bool commit) override;
    KvbString getErrorMessage(KvbString& text) override;
    void setDDLCallback(ReposDDLCallback* callback) override;
    void release() override;

    int addGlobalCategory(const KvbString& name, const KvbString& description) override;
    int addGlobalCategoryDefinition(int gcId, const KvbString& defLocale, int plId, const KvbString& plName,
                                    int tokenId, const KvbString& tokenName,
                                    const KvbString& tokenDescription) override;
    bool addGlobalCategoryField(int gcId, const KvbString& dsn, const KvbString& catalog, const KvbString& schema,
                                const KvbString& table, const KvbString& field, bool include,
                                const KvbString& fieldType, int length, int position) override;
    bool addGlobalCategoryRule(int gcId, int ruleId) override;
    int addRule(const KvbString& description, const KvbString& type, const KvbString& expression,
                const KvbString& group, const KvbString& meta, const KvbString& user, const KvbString& uuid,
                int folderId, const KvbString& comment, const KvbString& display) override;
    bool addField(const KvbString& name, const KvbString& description) override;
    int addCustomMetric(const KvbString& description, const KvbString& preExpression, const KvbString& expression,
                        const KvbString& postExpression) override;
    bool addCustomMetricField(int cmId, const KvbString& fieldName, const KvbString& type) override;
    bool addCustomMetricFieldMap(int ruleId, int cmId, int sequence, const KvbString& fieldName,
                                 const KvbString& metricFieldName, const KvbString& type) override;
    bool addRuleCustomMetric(int ruleId, int cmId, int sequence) override;
    bool addNoteCategory(const KvbString& description, int* outId) override;
    bool addFieldMapping(const KvbString& name, const KvbString& description, const KvbString& uuid,
                         const KvbDate& created, const KvbDate& modified, const KvbString& createdUser,
                         const KvbString& modifiedUser, int folderId, int* outId) override;
    bool addFieldMappingColumn(int mapId, const KvbString& dsn, const KvbString& catalog, const KvbString& schema,
                               const KvbString& table, const KvbString& field, int connectionType,
                               bool isKey) override;
    bool clearRuleMembers(int ruleId) override;
    bool clearCustomMetric(int cmId) override;

    ReposDataAccessCursor* getGlobalCategories() override;
    ReposDataAccessCursor* getAllGlobalCategoryDefinitions() override;
    ReposDataAccessCursor* getGlobalCategory(int gcId) override;
    ReposDataAccessCursor* findGlobalCategory(int gcId, const KvbString& name, const KvbString& uuid) override;
    ReposDataAccessCursor* getGlobalCategoryDefinitions(int gcId) override;
    ReposDataAccessCursor* getGlobalCategoryFields(int gcId, const KvbString& dsn, const KvbString& catalog,
                                                   const KvbString& schema, const KvbString& table) override;
    ReposDataAccessCursor* getGlobalCategoryRules(int unused) override;
    ReposDataAccessCursor* findRule(int ruleId, const KvbString& description, const KvbString& uuid) override;
    ReposDataAccessCursor* getRules() override;
    ReposDataAccessCursor* getField(const KvbString& name) override;
    ReposDataAccessCursor* getRuleFields(int ruleId) override;
    ReposDataAccessCursor* getRuleCustomMetrics(int ruleId) override;
    ReposDataAccessCursor* getCustomMetricFields(int cmId) override;
    ReposDataAccessCursor* getCustomMetricFieldMaps(int ruleId, int cmId) override;
    ReposDataAccessCursor* getCustomMetrics(const KvbString& description) override;
    ReposDataAccessCursor* findCustomMetric(int cmId, const KvbString& description, const KvbString& uuid) override;
    ReposDataAccessCursor* getNoteCategories() override;
    ReposDataAccessCursor* getFieldMappings(int mapId) override;
    ReposDataAccessCursor* getFieldMappingColumns(int mapId, const KvbString& dsn, const KvbString& catalog,
                                                  const KvbString& schema, const KvbString& table,
                                                  int connectionType, bool keysOnly) override;
    ReposDataAccessCursor* getFieldMappingTables(int mapId) override;

    bool deleteGlobalCategory(int gcId) override;
    bool deleteGlobalCategoryDefinition(int defId) override;
    bool deleteGlobalCategoryFields(int gcId, const KvbString& dsn, const KvbString& catalog,
                                    const KvbString& schema, const KvbString& table, const KvbString& field,
                                    bool include) override;
    bool deleteGlobalCategoryRule(int gcId, int ruleId) override;
    bool deleteRule(int ruleId) override;
    bool deleteNoteCategory(int ncatId) override;
    bool deleteCustomMetric(int cmId) override;
    bool setGlobalCategoryFieldsIncluded(int gcId, const KvbString& dsn, const KvbString& catalog,
                                         const KvbString& schema, const KvbString& table, const KvbString& field,
                                         bool include) override;
    bool updateGlobalCategory(int gcId, const KvbString& name, const KvbString& description) override;
    bool addRuleField(int ruleId, const KvbString& fieldName, const KvbString& fieldDescription) override;
    bool updateRule(int ruleId, const KvbString& description, const KvbString& type, const KvbString& expression,
                    const KvbString& group, const KvbString& meta, const KvbString& user, double createdDate,
                    double modifiedDate, const KvbString& createdUser, const KvbString& uuid, int folderId,
                    const KvbString& comment, const KvbString& display) override;
    bool updateNoteCategory(int ncatId, const KvbString& description) override;
    bool updateCustomMetric(int cmId, const KvbString& description, const KvbString& preExpression,
                            const KvbString& expression, const KvbString& postExpression,
                            const KvbString& uuid) override;
    bool updateFieldMapping(int mapId, const KvbString& name, const KvbString& description,
                            const KvbString& modifiedUser, int folderId) override;
    bool deleteFieldMapping(int mapId) override;
    bool deleteFieldMappingColumn(int mapId, const KvbString& dsn, const KvbString& catalog,
                                  const KvbString& schema, const KvbString& table, const KvbString& field,
                                  int connectionType) override;

    bool getGlobalCategoryId(const KvbString& name, int* outGcId) override;
    bool getGlobalCategoryDefinitionId(int gcId, const KvbString& defLocale, int plId, int tokenId,
                                       int* outDefId) override;
    bool globalCategoryFieldExists(int gcId, const KvbString& dsn, const KvbString& catalog,
                                   const KvbString& schema, const KvbString& table, const KvbString& field,
                                   bool include) override;
    bool globalCategoryRuleExists(int gcId, int ruleId) override;

    // The rows of a global category created in the caller's open
    // transaction, written as the adds above write them (the same text
    // checks, DEF_ID drawn through the id counter) but without their look-up
    // first: no stored row can name a category whose id was just drawn, so
    // the caller, which knows what it has written itself, decides what is
    // already there. The definition's new DEF_ID, -1 on failure; the field's
    // false on failure.
    int insertGlobalCategoryDefinition(int gcId, const KvbString& defLocale, int plId, const KvbString& plName,
                                       int tokenId, const KvbString& tokenName, const KvbString& tokenDescription);
    bool insertGlobalCategoryField(int gcId, const KvbString& dsn, const KvbString& catalog,
                                   const KvbString& schema, const KvbString& table, const KvbString& field,
                                   bool include, const KvbString& fieldType, int length, int position);

    // For an import resolving the rules a document names: the RU_ID that
    // findRule(-1, description, uuid) finds first (by UUID when one is given,
    // the description again when that query fails; by description without
    // a UUID), read without copying the row; -1 when there is none or
    // nothing names one. False when it could not be read (the backend's
    // reason logged and left as its last error).
    bool findRuleId(const KvbString& description, const KvbString& uuid, int* id);
    // addRule for a caller that has just looked for a rule of description in
    // its open transaction and found none: the same checks, id and event,
    // without the name's look-up a second time.
    int insertRule(const KvbString& description, const KvbString& type, const KvbString& expression,
                   const KvbString& group, const KvbString& meta, const KvbString& user, const KvbString& uuid,
                   int folderId, const KvbString& comment, const KvbString& display);

    // For an import writing a rule's field list whose old links it has just
    // cleared (or of a rule it has just made): links the field, which must
    // already be in the field list, at sequence, without reading or
    // renumbering the rule's other links as addRuleField does. Writing a list
    // of n fields through addRuleField rewrote n(n+1)/2 rows.
    bool insertRuleField(int ruleId, const KvbString& fieldName, int sequence);

    // The rows of tableKey whose RU_ID is ruleId.
    bool deleteRuleRows(int ruleId, const KvbString& tableKey);
    // RUCMME and CMFMAP rows of the rule.
    bool deleteRuleCustomMetrics(int ruleId);
    bool deleteRuleFieldMaps(int ruleId);

    // Why this object's last failed call failed (getErrorMessage); empty
    // without a backend. The field mapping objects hand it to their callers.
    KvbString lastErrorDetail();

  private:
    // The inserts behind the adds, after their checks; writeRule gives the
    // new RU_ID, 0 on failure, and posts no event.
    int writeRule(const KvbString& description, const KvbString& type, const KvbString& expression,
                  const KvbString& group, const KvbString& meta, const KvbString& user, const KvbString& uuid,
                  int folderId, const KvbString& comment, const KvbString& display);
    int writeGlobalCategoryDefinition(int gcId, const KvbString& defLocale, int plId, const KvbString& plName,
                                      int tokenId, const KvbString& tokenName, const KvbString& tokenDescription);
    bool writeGlobalCategoryField(int gcId, const KvbString& dsn, const KvbString& catalog, const KvbString& schema,
                                  const KvbString& table, const KvbString& field, bool include,
                                  const KvbString& fieldType, int length, int position);
    bool writeRuleField(int ruleId, const KvbString& fieldName, int sequence);
    bool mappedFieldFits(const KvbString& dsn, const KvbString& catalog, const KvbString& schema,
                         const KvbString& table, const KvbString& field);
    // The lookup shared by findGlobalCategory, findRule and findCustomMetric:
    // by id when above 0, else by uuid (when uuidColumn is not null), else by
    // name; the name again when the first query fails.
    ReposDataAccessCursor* findByKey(const char* tableKey, const char* whereWord, const char* idColumn, int id,
                                     const char* uuidColumn, const KvbString& uuid, const char* nameColumn,
                                     const KvbString& name, int line);
    // The five optional GCFLD filters as " AND col=?" conditions.
    void appendFieldFilters(KvbString& sql, std::vector<StatementParam>& params, const KvbString& dsn,
                            const KvbString& catalog, const KvbString& schema, const KvbString& table,
                            const KvbString& field);
    // DELETE FROM each table WHERE idColumn=id, in that order and in one
    // transaction; a refused begin (its own text) and a failed commit are
    // logged for line.
    bool deleteFromTables(std::initializer_list<const char*> tableKeys, const char* idColumn, int id, int line);
    // A name check and the insert it allows as one write level: begin logs
    // why it could not begin, end why the commit failed.
    bool beginNameStep(ReposTransaction& transaction, int line);
    bool endNameStep(ReposTransaction& transaction, int line);
    // The count of a guarded add: 0 when nothing matches, 1 when a row does
    // (the add is refused with messageNumber of "Monitor Admin" as its
    // reason), -1 when the query failed (the backend's detail logged).
    template <class... V>
    int guardCount(int messageNumber, const char* sourceFile, int line, const KvbString& sql, const V&... values) {
        int count = 0;
        if (!backend->paramSingleton(sql, &count, static_cast<int>(sizeof...(V)), &values...)) {
            logBackendError(sourceFile, line);
            return -1;
        }
        if (count <= 0) return 0;
        refuseMonitorAdminMessage(messageNumber, sourceFile, line);
        return 1;
    }
    void refuseMonitorAdminMessage(int number, const char* sourceFile, int line);
    // The lookups behind the find-or-adds: FETCH_ROW (the id written),
    // FETCH_END, or FETCH_ERROR with the failure recorded (lookUpRow).
    int globalCategoryIdRow(const KvbString& name, int* outGcId);
    int globalCategoryDefinitionIdRow(int gcId, const KvbString& defLocale, int plId, int tokenId, int* outDefId);
    int globalCategoryFieldRow(int gcId, const KvbString& dsn, const KvbString& catalog, const KvbString& schema,
                               const KvbString& table, const KvbString& field, bool include);
    // The first row of the pair's GCRUL lookup: FETCH_ROW, FETCH_END, or
    // FETCH_ERROR with the failure recorded for line.
    int globalCategoryRuleRow(int gcId, int ruleId, int line);
};
