#pragma once

#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/repos_data_access_cursor.h"
#include "reposadmin/repos_ddl_callback.h"

// The common data access object: the data the profiling and monitoring tools
// share. Global categories (GCATS) with their engine definitions (GCDEF),
// mapped physical fields (GCFLD) and rules (GCRUL); business rules (RULE)
// with their field list (MFLD) and ordered field links (RUFIME); custom
// metrics (CUSTM) with their fields (CMFLD), rule links (RUCMME) and field
// maps (CMFMAP); note categories (NOTCAT); and the rows behind field mapping
// objects (FLDMAP, MAPCON).
//
// Made by Repository::createCommonDataAccess; the caller ends it with
// release(). It shares the repository's connection (and its transactions)
// and keeps the repository open while it lives, even after the repository
// was released.
//
// Results: -1 (an id), false or null on failure; addRule answers -1 without
// a connection and 0 on every other failure. Nothing is thrown.
// Out-parameters are written only on success. Failures are logged at level 5
// on "KV.Repos.ReposAdmin.BaseRDA"; getErrorMessage says why the call failed.
//
// Parent ids: an add that takes the id of the row it belongs to (a
// collection, custom metric, rule or field mapping) refuses 0 or less, the
// answer of a failed add, with one level-5 record naming the argument
// (message 1761), and writes nothing. The value alone decides: whether a
// positive id has a row is not checked. A find-or-add whose look-up cannot
// be read fails with its reason; it is never taken for "not found".
//
// Cursors are copies held in memory with the columns named at each
// operation ("all columns" means the table's columns in dictionary order);
// the caller ends each with release().
//
// Strings: a filter "is given" when it is neither null nor empty.
//
// Events: adding a rule sends "created" (0) for "Rule", updating one
// "modified" (2), deleting one objectDeleted with the rule's folder path;
// updating a custom metric sends "modified" for "CustomMetric". Events go to
// the program's RepositoryEventManager after the change succeeded (after the
// commit where there is a transaction), and only when one is installed.
//
// Transactions: deleteGlobalCategory, deleteRule, addRuleField,
// clearRuleMembers and deleteFieldMapping change several tables as one unit
// (inside a caller's open transaction they are one nested level of it: one
// that fails is undone alone and the caller's transaction goes on).
// Every other operation runs its statements as they come.
//
// Every domain data access interface begins with the same six operations.
// The order of the operations is fixed.
class CommonRepositoryDataAccess {
  public:
    virtual ~CommonRepositoryDataAccess() = default;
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

    // ---------------------------------------------------------------- adds

    // The GC_ID of the category called name: the existing one (nothing
    // written), else a new row. -1 on failure.
    virtual int addGlobalCategory(const KvbString& name, const KvbString& description) = 0;
    // The DEF_ID of (gcId, defLocale, plId, tokenId): the existing one
    // whatever its names, else a new row. -1 on failure.
    virtual int addGlobalCategoryDefinition(int gcId, const KvbString& defLocale, int plId,
                                            const KvbString& plName, int tokenId, const KvbString& tokenName,
                                            const KvbString& tokenDescription) = 0;
    // Maps a physical field to the category. True without writing when the
    // same mapping with the same include flag exists; the other flag makes a
    // second row.
    virtual bool addGlobalCategoryField(int gcId, const KvbString& dsn, const KvbString& catalog,
                                        const KvbString& schema, const KvbString& table, const KvbString& field,
                                        bool include, const KvbString& fieldType, int length, int position) = 0;
    // Links a rule to the category; true without writing when linked already,
    // false (nothing written) when the link could not be looked up.
    virtual bool addGlobalCategoryRule(int gcId, int ruleId) = 0;
    // A new rule (RU_CRDAT = RU_EDDAT = now, user in RU_USER and RU_CRUSR):
    // its RU_ID, 0 when a rule with that name exists (nothing written) or on
    // failure, -1 without a connection.
    virtual int addRule(const KvbString& description, const KvbString& type, const KvbString& expression,
                        const KvbString& group, const KvbString& meta, const KvbString& user,
                        const KvbString& uuid, int folderId, const KvbString& comment,
                        const KvbString& display) = 0;
    // A field of the field list; false when the name exists.
    virtual bool addField(const KvbString& name, const KvbString& description) = 0;
    // A new custom metric with a new UUID: its CM_ID; -1 when the name exists
    // or on failure.
    virtual int addCustomMetric(const KvbString& description, const KvbString& preExpression,
                                const KvbString& expression, const KvbString& postExpression) = 0;
    // An input (type "I") or output ("O") field; false when (cmId, name,
    // type) exists.
    virtual bool addCustomMetricField(int cmId, const KvbString& fieldName, const KvbString& type) = 0;
    // Binds a metric field to a rule field. Equal rows may be added twice.
    virtual bool addCustomMetricFieldMap(int ruleId, int cmId, int sequence, const KvbString& fieldName,
                                         const KvbString& metricFieldName, const KvbString& type) = 0;
    // Links a metric to a rule at sequence; false when (rule, metric) is
    // linked already, whatever its sequence.
    virtual bool addRuleCustomMetric(int ruleId, int cmId, int sequence) = 0;
    virtual bool addNoteCategory(const KvbString& description, int* outId) = 0;
    // A field mapping row; dates are stored as day numbers. *outId (when not
    // null) receives its MAP_ID.
    virtual bool addFieldMapping(const KvbString& name, const KvbString& description, const KvbString& uuid,
                                 const KvbDate& created, const KvbDate& modified, const KvbString& createdUser,
                                 const KvbString& modifiedUser, int folderId, int* outId) = 0;
    // One mapped column (MAP_PK 1 for a key column). No check for an equal
    // row: the field mapping objects look first.
    virtual bool addFieldMappingColumn(int mapId, const KvbString& dsn, const KvbString& catalog,
                                       const KvbString& schema, const KvbString& table, const KvbString& field,
                                       int connectionType, bool isKey) = 0;
    // Removes the rule's custom-metric field maps, field links and
    // custom-metric links, as one unit.
    virtual bool clearRuleMembers(int ruleId) = 0;
    // Changes nothing and answers true (false without a connection).
    virtual bool clearCustomMetric(int cmId) = 0;

    // ---------------------------------------------------------------- queries

    // All columns of GCATS (GC_ID, GCNAME, GCDESC).
    virtual ReposDataAccessCursor* getGlobalCategories() = 0;
    // Distinct DEF_ID, GC_ID, DEF_LOC, PL_ID, PL_NM, TKN_NM of GCDEF.
    virtual ReposDataAccessCursor* getAllGlobalCategoryDefinitions() = 0;
    virtual ReposDataAccessCursor* getGlobalCategory(int gcId) = 0;
    // By gcId when above 0, else by name when given; GCATS holds no UUID, so
    // uuid never selects a row. Null, with the reason and without a query,
    // when neither is given (a UUID alone: message 1762, which says so).
    // A query that fails is answered with its reason (null); the name is
    // not tried instead.
    virtual ReposDataAccessCursor* findGlobalCategory(int gcId, const KvbString& name, const KvbString& uuid) = 0;
    // All columns of GCDEF for the category.
    virtual ReposDataAccessCursor* getGlobalCategoryDefinitions(int gcId) = 0;
    // All columns of GCFLD: of the category (every category for gcId -1),
    // narrowed by each filter given.
    virtual ReposDataAccessCursor* getGlobalCategoryFields(int gcId, const KvbString& dsn, const KvbString& catalog,
                                                           const KvbString& schema, const KvbString& table) = 0;
    // Every GCRUL row (GC_ID, RU_ID); the argument is not used.
    virtual ReposDataAccessCursor* getGlobalCategoryRules(int unused) = 0;
    // All columns of RULE: by ruleId when above 0, else by uuid, else by
    // description; null, with the reason, without a criterion. A query
    // that fails is answered with its reason (null); the description is not
    // tried instead.
    virtual ReposDataAccessCursor* findRule(int ruleId, const KvbString& description, const KvbString& uuid) = 0;
    virtual ReposDataAccessCursor* getRules() = 0;
    // All columns of MFLD (FI_NAME, FI_DESC) for one field.
    virtual ReposDataAccessCursor* getField(const KvbString& name) = 0;
    // FI_NAME, FI_DESC, RF_SEQ of the rule's fields, in no set order.
    virtual ReposDataAccessCursor* getRuleFields(int ruleId) = 0;
    // CM_ID, CM_DESC, CM_PREXP, CM_EXP, CM_POSTXP, RM_SEQ of the rule's
    // metrics by name.
    virtual ReposDataAccessCursor* getRuleCustomMetrics(int ruleId) = 0;
    // CM_FLDNM, CM_TYPE by name; null, with the reason, for a negative cmId.
    virtual ReposDataAccessCursor* getCustomMetricFields(int cmId) = 0;
    // All columns of CMFMAP for (rule, metric) by CM_FLDNM; null, with the
    // reason, for a negative cmId.
    virtual ReposDataAccessCursor* getCustomMetricFieldMaps(int ruleId, int cmId) = 0;
    // All columns of CUSTM: the metric called description, or every metric
    // when it is empty.
    virtual ReposDataAccessCursor* getCustomMetrics(const KvbString& description) = 0;
    // As findRule, on CUSTM.
    virtual ReposDataAccessCursor* findCustomMetric(int cmId, const KvbString& description,
                                                    const KvbString& uuid) = 0;
    // NCAT_ID, NCAT_DSC.
    virtual ReposDataAccessCursor* getNoteCategories() = 0;
    // All columns of FLDMAP: one mapping, or every one for mapId -1.
    virtual ReposDataAccessCursor* getFieldMappings(int mapId) = 0;
    // All columns of MAPCON for the mapping, narrowed by each filter given
    // (connectionType -1: any), keys only when keysOnly; ordered by MAP_TYPE,
    // MAP_DSN, MAP_CAT, MAP_SCH, MAP_TBL.
    virtual ReposDataAccessCursor* getFieldMappingColumns(int mapId, const KvbString& dsn, const KvbString& catalog,
                                                          const KvbString& schema, const KvbString& table,
                                                          int connectionType, bool keysOnly) = 0;
    // Distinct MAP_ID, MAP_DSN, MAP_CAT, MAP_SCH, MAP_TBL, MAP_TYPE: one row
    // per source table of the mapping.
    virtual ReposDataAccessCursor* getFieldMappingTables(int mapId) = 0;

    // ---------------------------------------------------------------- deletes and updates

    // The category with its definitions, fields and rule links, as one unit.
    virtual bool deleteGlobalCategory(int gcId) = 0;
    // False, with the reason, for -1.
    virtual bool deleteGlobalCategoryDefinition(int defId) = 0;
    // The category's field rows with this include flag, narrowed by each
    // filter given.
    virtual bool deleteGlobalCategoryFields(int gcId, const KvbString& dsn, const KvbString& catalog,
                                            const KvbString& schema, const KvbString& table,
                                            const KvbString& field, bool include) = 0;
    virtual bool deleteGlobalCategoryRule(int gcId, int ruleId) = 0;
    // The rule and its rows in RURSME, TRIG, ROWLOG, JBRUME, RULEVT, RUFIME,
    // RUCMME and CMFMAP, as one unit. Its lock (OBJLCK) and category links
    // (GCRUL) stay.
    virtual bool deleteRule(int ruleId) = 0;
    // Notes that refer to the category are not touched.
    virtual bool deleteNoteCategory(int ncatId) = 0;
    // Deletes nothing and answers false, with the reason.
    virtual bool deleteCustomMetric(int cmId) = 0;
    // Sets the include flag of the category's fields narrowed by each filter
    // given.
    virtual bool setGlobalCategoryFieldsIncluded(int gcId, const KvbString& dsn, const KvbString& catalog,
                                                 const KvbString& schema, const KvbString& table,
                                                 const KvbString& field, bool include) = 0;
    virtual bool updateGlobalCategory(int gcId, const KvbString& name, const KvbString& description) = 0;
    // Links a field to the rule as its last one (adding it to the field list
    // first when absent) and renumbers RF_SEQ 1..n in the stored order. True
    // without writing when the rule has the field; false, with the reason,
    // for an empty name.
    virtual bool addRuleField(int ruleId, const KvbString& fieldName, const KvbString& fieldDescription) = 0;
    // Rewrites every column of the rule; both dates are day numbers.
    virtual bool updateRule(int ruleId, const KvbString& description, const KvbString& type,
                            const KvbString& expression, const KvbString& group, const KvbString& meta,
                            const KvbString& user, double createdDate, double modifiedDate,
                            const KvbString& createdUser, const KvbString& uuid, int folderId,
                            const KvbString& comment, const KvbString& display) = 0;
    virtual bool updateNoteCategory(int ncatId, const KvbString& description) = 0;
    virtual bool updateCustomMetric(int cmId, const KvbString& description, const KvbString& preExpression,
                                    const KvbString& expression, const KvbString& postExpression,
                                    const KvbString& uuid) = 0;
    // Name, description, folder and modifying user; MAP_EDDT becomes now.
    // The creation columns stay.
    virtual bool updateFieldMapping(int mapId, const KvbString& name, const KvbString& description,
                                    const KvbString& modifiedUser, int folderId) = 0;
    // The mapping and its columns, as one unit.
    virtual bool deleteFieldMapping(int mapId) = 0;
    // Column rows matching mapId, dsn, table, field and connectionType (empty
    // texts match empty texts), and catalog and schema when given.
    virtual bool deleteFieldMappingColumn(int mapId, const KvbString& dsn, const KvbString& catalog,
                                          const KvbString& schema, const KvbString& table, const KvbString& field,
                                          int connectionType) = 0;

    // ---------------------------------------------------------------- lookups

    // True, with *outGcId (when not null), when a category is called name.
    virtual bool getGlobalCategoryId(const KvbString& name, int* outGcId) = 0;
    virtual bool getGlobalCategoryDefinitionId(int gcId, const KvbString& defLocale, int plId, int tokenId,
                                               int* outDefId) = 0;
    virtual bool globalCategoryFieldExists(int gcId, const KvbString& dsn, const KvbString& catalog,
                                           const KvbString& schema, const KvbString& table, const KvbString& field,
                                           bool include) = 0;
    // False for an absent pair, which is an answer and leaves no record; a
    // read that fails answers false too, with its one level-5 record.
    virtual bool globalCategoryRuleExists(int gcId, int ruleId) = 0;
};
