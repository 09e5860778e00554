#pragma once

// The data exploration object: projects and the metadata their explorations
// found.

#include "domain/base_rdaimpl_frame.h"
#include "reposadmin/explorer_repository_data_access.h"

class ExplorerRDAImpl final : public BaseRDAImpl, public ExplorerRepositoryDataAccess {
  public:
    explicit ExplorerRDAImpl(ReposDataAccess* backend);
    ~ExplorerRDAImpl() override;

    bool beginTransaction(bool immediate, bool* outBusy) override;
    bool endTransaction(bool commit) override;
    KvbString getErrorMessage(KvbString& text) override;
    void setDDLCallback(ReposDDLCallback* callback) override;
    void release() override;

    bool createProject(const KvbString& name, const KvbString& comment, const KvbString& user,
                       int reserved, int folderId, int* outId) override;

    bool addConnection(const KvbString& databaseName, const KvbString& connectString,
                       const KvbString& type, int* outDbId) override;
    bool addTable(int dbId, const KvbString& name, const KvbString& schema, const KvbString& type,
                  const KvbString& catalog, int* outTableId) override;
    bool addField(int tableId, int dbId, const KvbString& name, const KvbString& type, int length,
                  int position, int* outFieldId) override;
    bool addProjectDatabase(int projectId, int dbId, int version) override;
    bool addProjectTable(int projectId, int tableId) override;
    bool addProjectField(int projectId, int fieldId) override;
    bool addIndex(int projectId, int dbId, const KvbString& name, const KvbString& expression,
                  int* outIndexId) override;
    bool addPrimaryKey(int projectId, int dbId, int tableId, const KvbString& name) override;
    bool addPrimaryKeyField(int projectId, int dbId, int tableId, const KvbString& keyName,
                            int fieldId) override;
    bool addForeignKey(int projectId, int dbId, int tableId, const KvbString& name) override;
    bool addForeignKeyField(int projectId, const KvbString& keyName, int dbId, int fkTableId,
                            int fkFieldId, int reserved, int pkTableId, int pkFieldId) override;
    bool addStoredProcedure(int projectId, int dbId, const KvbString& name,
                            const KvbString& remarks, const KvbString& type, int* outId) override;
    bool addStoredProcedureField(int projectId, int dbId, int procedureId, const KvbString& name,
                                 const KvbString& type) override;
    bool addIdentificationDefinition(int projectId, int identId, const KvbString& name, bool flag,
                                     const KvbString& locale, int* outUid) override;
    bool addDefinitionValue(int projectId, int identId, int valueId, const KvbString& value,
                            const KvbString& description, bool flag, int* outValueRid) override;
    bool addSample(int projectId, int fieldId, int valueRid, int sampleType, int n, int size,
                   int matches, int* outSampleId) override;
    bool addProjectFieldSample(int projectId, int fieldId, int valueRid, bool sampleType,
                               int sampleId) override;
    bool addMatchDefinition(int projectId, int userMatch, int definitionId,
                            const KvbString& definitionName, const KvbString& locale,
                            int sensitivity, int* outAssignmentId) override;
    bool addProjectFieldMatchCodes(int projectId, int fieldId, const KvbString& code1,
                                   int assignment1, const KvbString& code2, int assignment2,
                                   const KvbString& code3, int assignment3, const KvbString& code4,
                                   int assignment4, const KvbString& code5, int assignment5,
                                   const KvbString& code6) override;

    ReposDataAccessCursor* getProjects() override;
    ReposDataAccessCursor* getProject(int projectId) override;

    ReposDataAccessCursor* getProjectTables(int projectId) override;
    ReposDataAccessCursor* getIdentificationDefinition(int projectId, const KvbString& name,
                                                       const KvbString& locale, int identId,
                                                       bool flag) override;
    ReposDataAccessCursor* getIdentificationDefinitions(int projectId, bool flag) override;
    ReposDataAccessCursor* getDefinitionValues(int projectId, int identId) override;
    ReposDataAccessCursor* getSampleFields(int projectId, int valueRid) override;
    ReposDataAccessCursor* getMatchDefinitions(int projectId) override;

    bool projectNameExists(const KvbString& name, int folderId) override;
    bool projectExists(int projectId) override;
    bool deleteProjectData(int projectId) override;
    bool deleteProject(int projectId) override;
    bool updateProject(int projectId, const KvbString& name, const KvbString& comment) override;
    bool setProjectLastRun(int projectId, double runDate, int duration, int status) override;

    // DELETE FROM <table of tableKey> WHERE PRJ_ID=?; the id is bound as
    // text for MMATC5, whose PRJ_ID is a text column.
    bool deleteProjectRows(int projectId, const KvbString& tableKey);

    // The tables of a project's metadata, in the order deleteProjectData
    // empties them.
    static const char* const kProjectDataTables[];
    static const int kProjectDataTableCount;

  private:
    // A failed add is one level-5 record: the backend's, or this object's
    // when the backend recorded none. format holds one %S, for the name of tableKey's table.
    template <class... V>
    bool insertRow(const char* tableKey, const char* format, const V&... values);
    bool drawId(const char* key, int* id);
    // Draws an id of idKey and hands it to insert; the id reaches *outId
    // (when not null) only after insert succeeded.
    template <class Insert>
    bool insertWithId(const char* idKey, int* outId, Insert insert);
    // The first whole MPRJ row that tail selects: FETCH_ROW, FETCH_END, or
    // FETCH_ERROR with the failure recorded for line (lookUpRow).
    template <class... V>
    int projectRow(int line, const char* tail, const V&... values);
};
