#pragma once

#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/repos_data_access_cursor.h"
#include "reposadmin/repos_ddl_callback.h"

// The data exploration object: exploration projects (MPRJ, object type
// "DataExploration") and the metadata an exploration found: connections,
// tables and fields (shared between projects, which link to them), keys,
// indexes, stored procedures, identification definitions and their values,
// samples, match definitions and match codes.
// Made by Repository::createExplorerDataAccess; the caller ends it with
// release(). It shares the repository's connection (and its transactions)
// and keeps the repository open while it lives, even after the repository
// was released.
//
// Results: false, null or an unchanged out-parameter on failure; nothing is
// thrown. A failed call writes one level-5 record (project operations on
// "KV.Repos.ReposAdmin.BaseRDA" with the source name explorer_rdaimpl), a
// successful one none. getErrorMessage says why the call failed.
//
// Parent ids: an add that takes the id of the row it belongs to (a project,
// connection, table, field or stored procedure) refuses 0 or less, the
// answer of a failed add, with one level-5 record naming the argument
// (message 1761), and writes nothing. The value alone decides: whether a
// positive id has a row is not checked.
//
// Project changes go to the installed RepositoryEventManager (when there is
// one): created, modified or renamed, deleted. The metadata adds send none.
//
// Cursors are copies held in memory; the caller ends each with release().
// Whole MPRJ rows: PRJ_ID, PRJ_NM, PRJ_DATE, PRJ_COMM, PMDATE, PADATE, PMUSER,
// PCUSER, PRJ_UUID, FLDR_ID, LRDATE, LRDUR, LRST (dates as day numbers).
//
// Sample type flags: the identification definition operations store and find
// SMPTYP 0 for a true flag (column name sampling) and 1 for false (data
// sampling); addDefinitionValue and addProjectFieldSample store 1 for true
// and 0 for false.
//
// Every domain data access interface begins with the same six operations.
// The order of the operations is fixed.
class ExplorerRepositoryDataAccess {
  public:
    virtual ~ExplorerRepositoryDataAccess() = default;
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
    virtual void release() = 0;

    // A new project in folderId (0, the root, when folderId is 0 or below).
    // The name must be unique within the folder (false and a level-5 record
    // otherwise). It has never run: LRDATE 0, LRDUR 0, LRST -1. reserved is
    // not read. *outId (when not null) receives the new PRJ_ID.
    virtual bool createProject(const KvbString& name, const KvbString& comment,
                               const KvbString& user, int reserved, int folderId, int* outId) = 0;

    // ---- metadata adds: each inserts one row; an out-parameter (when not
    // null) receives the new id only when the insert succeeded.
    virtual bool addConnection(const KvbString& databaseName, const KvbString& connectString,
                               const KvbString& type, int* outDbId) = 0;
    virtual bool addTable(int dbId, const KvbString& name, const KvbString& schema,
                          const KvbString& type, const KvbString& catalog, int* outTableId) = 0;
    virtual bool addField(int tableId, int dbId, const KvbString& name, const KvbString& type,
                          int length, int position, int* outFieldId) = 0;
    virtual bool addProjectDatabase(int projectId, int dbId, int version) = 0;
    virtual bool addProjectTable(int projectId, int tableId) = 0;
    virtual bool addProjectField(int projectId, int fieldId) = 0;
    // Index ids and stored procedure ids come from one counter.
    virtual bool addIndex(int projectId, int dbId, const KvbString& name,
                          const KvbString& expression, int* outIndexId) = 0;
    virtual bool addPrimaryKey(int projectId, int dbId, int tableId, const KvbString& name) = 0;
    virtual bool addPrimaryKeyField(int projectId, int dbId, int tableId, const KvbString& keyName,
                                    int fieldId) = 0;
    virtual bool addForeignKey(int projectId, int dbId, int tableId, const KvbString& name) = 0;
    // FKISPTBL is always 1; reserved is not read.
    virtual bool addForeignKeyField(int projectId, const KvbString& keyName, int dbId,
                                    int fkTableId, int fkFieldId, int reserved, int pkTableId,
                                    int pkFieldId) = 0;
    // type is the procedure's type code as text; a whole decimal number is
    // stored as that number.
    virtual bool addStoredProcedure(int projectId, int dbId, const KvbString& name,
                                    const KvbString& remarks, const KvbString& type,
                                    int* outId) = 0;
    // type as for addStoredProcedure.
    virtual bool addStoredProcedureField(int projectId, int dbId, int procedureId,
                                         const KvbString& name, const KvbString& type) = 0;
    virtual bool addIdentificationDefinition(int projectId, int identId, const KvbString& name,
                                             bool flag, const KvbString& locale, int* outUid) = 0;
    virtual bool addDefinitionValue(int projectId, int identId, int valueId, const KvbString& value,
                                    const KvbString& description, bool flag, int* outValueRid) = 0;
    virtual bool addSample(int projectId, int fieldId, int valueRid, int sampleType, int n,
                           int size, int matches, int* outSampleId) = 0;
    virtual bool addProjectFieldSample(int projectId, int fieldId, int valueRid, bool sampleType,
                                       int sampleId) = 0;
    virtual bool addMatchDefinition(int projectId, int userMatch, int definitionId,
                                    const KvbString& definitionName, const KvbString& locale,
                                    int sensitivity, int* outAssignmentId) = 0;
    // A project field row with match codes FLD_CL1..FLD_CL6 and assignment
    // ids MASN_ID1..MASN_ID5; MASN_ID6 stays null.
    virtual bool addProjectFieldMatchCodes(int projectId, int fieldId, const KvbString& code1,
                                           int assignment1, const KvbString& code2, int assignment2,
                                           const KvbString& code3, int assignment3,
                                           const KvbString& code4, int assignment4,
                                           const KvbString& code5, int assignment5,
                                           const KvbString& code6) = 0;

    // Whole MPRJ rows.
    virtual ReposDataAccessCursor* getProjects() = 0;
    virtual ReposDataAccessCursor* getProject(int projectId) = 0;

    // ---- metadata queries
    // PRJ_ID, TBL_NM, TBL_SCH, CON_CNSTR, TBL_CAT of the project's tables;
    // missing table or connection rows give nulls.
    virtual ReposDataAccessCursor* getProjectTables(int projectId) = 0;
    // Whole MIDDEF rows.
    virtual ReposDataAccessCursor* getIdentificationDefinition(int projectId, const KvbString& name,
                                                               const KvbString& locale, int identId,
                                                               bool flag) = 0;
    virtual ReposDataAccessCursor* getIdentificationDefinitions(int projectId, bool flag) = 0;
    // Whole MDEFVL rows.
    virtual ReposDataAccessCursor* getDefinitionValues(int projectId, int identId) = 0;
    // FLD_ID, FLD_NM, DB_ID, TBL_ID, FLD_TYP, FLD_LEN, CON_DBNM, TBL_NM,
    // TBL_SCH, FLD_TYP, FLD_LEN, SMP_SIZE, SMP_MATCH of the fields sampled
    // for valueRid, ordered by field name.
    virtual ReposDataAccessCursor* getSampleFields(int projectId, int valueRid) = 0;
    // Whole MMDEFS rows.
    virtual ReposDataAccessCursor* getMatchDefinitions(int projectId) = 0;

    // False also when the query fails.
    virtual bool projectNameExists(const KvbString& name, int folderId) = 0;
    virtual bool projectExists(int projectId) = 0;
    // Deletes the project's metadata rows (not the shared connections, tables
    // and fields, nor the project row) in one transaction.
    virtual bool deleteProjectData(int projectId) = 0;
    // Deletes the metadata and the project row together; on any failure
    // nothing is deleted and no event is sent.
    virtual bool deleteProject(int projectId) = 0;
    // Sets name and comment. Sends renamed when the name changed (letter
    // case counts), else modified (also when no row has projectId).
    virtual bool updateProject(int projectId, const KvbString& name, const KvbString& comment) = 0;
    // Records the last run; no event.
    virtual bool setProjectLastRun(int projectId, double runDate, int duration, int status) = 0;
};
