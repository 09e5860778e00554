#pragma once

#include "access/repos_failure.h"

// The open repository: its one backend, its table definitions, its version
// records, the forwarders to the backend and the factories of the data
// access objects and services.
//
// Invariants:
//  1. backend is null only before init made it, or after init failed; every
//     operation that needs it then fails with a text and touches nothing.
//  2. The version fields are valid once init ran readVersions, and change
//     only through readVersions (and writeVersionInfo for ncoaVersion).
//  3. Destruction releases the backend first (closing its connection or
//     file), then the table definitions.
//  4. The object is shared (domain/repos_share.h): the caller's release()
//     gives up the caller's share, and every object handed out (data access
//     objects, services, field-mapping objects, live cursors) holds one of
//     its own. The last share given up destroys the object. So an object
//     used after its repository was released works on the still open
//     connection, and the connection closes when the last of them goes.

#include <atomic>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "domain/repmappingimpl.h"
#include "domain/repos_share.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/backend_kind.h"
#include "reposadmin/default_status_callback.h"
#include "reposadmin/repos_data_access.h"
#include "reposadmin/repository.h"
#include "reposadmin/repository_status_callback.h"
#include "schema/repos_tables_xml.h"

class Logger;
class RepositoryAdminImpl;
class ReposTransaction;

// The current schema: a unified repository of version 5.13 with NCOA tables
// of version 1.
inline constexpr int NCOA_VERSION = 1;

// The INFO types under which versions are recorded, and the description of
// the main row.
inline constexpr const char* kTypeUnified = "KVREPOSITORY";
inline constexpr const char* kTypeNCOA = "NCOA";
inline constexpr const char* kTypeProfile = "PROFILE_RESULTSET";
inline constexpr const char* kTypeMonitor = "MONITOR";
inline constexpr const char* kUnifiedDescription = "Korvanta Repository";

// Values of the backend selector of RepositoryImpl::init.
inline constexpr int REPOS_SELECT_SQLITE_FILE = 0;   // a SQLite file opened directly
inline constexpr int REPOS_SELECT_CONNECTIVITY = 1;  // a connection string

// Whether a backend's failure text says that the table or column it named
// is not there (SQLite's words, the SQLSTATEs of PostgreSQL and ODBC): the
// answer a probe of what exists expects, unlike a busy or broken database.
bool reposIsMissingObjectText(const KvbString& text);

class RepositoryImpl final : public Repository, public ReposBackendOwner, public ReposShareable {
  public:
    RepositoryImpl();
    ~RepositoryImpl() override;

    RepositoryImpl(const RepositoryImpl&) = delete;
    RepositoryImpl& operator=(const RepositoryImpl&) = delete;

    // Makes the backend (bit 0 of createFlags: create a new SQLite file on
    // the direct road), lists the table-definition folder and reads the
    // versions. A database without INFO reads as type None and succeeds.
    // False with outError set; the object is then released by the caller.
    bool init(int createFlags, RepositoryAdminImpl* admin, int backendSelector,
              const KvbString& connection, const KvbString& tablePrefix,
              RepositoryStatusCallback* callback, KvbString* outError);

    // Rereads every version field from INFO. A database without INFO (or
    // with an older layout of it) reads as what it holds. False, with the
    // error text set (message 1770) and the versions those of no repository,
    // when the rows could not be read: another writer held the database past
    // the busy time-out, the connection broke. Nothing is logged here.
    bool readVersions();
    // Writes the version rows after an upgrade; versions are never lowered.
    bool writeVersionInfo(bool ncoaOnly);
    // Script mode of the backend. While a callback is set every change goes
    // to it and nothing is read back: the creation code then takes the
    // branches of an empty database.
    void setDDLCallback(ReposDDLCallback* callback);
    bool inScriptMode() const { return ddlCallback != nullptr; }

    // Creation (versiondata.cpp). Everything of a new repository after its
    // tables and table sets exist: profile and monitor rows, counters, the
    // dashboard defaults and the INFO rows (one per typeVersions entry of a
    // table set). Every INFO row is attempted; any failure gives false.
    bool insertInitialData();
    // The root note category and report folder.
    bool insertInitialProfileData();
    // The event actions and execution properties (rewritten), then
    // ensureCounters and ensureDashboardDefaults.
    bool insertInitialMonitorData();
    // Creates or repairs report group 1, the six default dimensions and their
    // links to every report group, and threshold 1, in one transaction.
    bool ensureDashboardDefaults();
    // Raises every UCURID counter to the highest id of its dictionary table,
    // merging duplicate keys, in one transaction. Nothing is done in script
    // mode or on a connectivity backend that cannot re-seed ids.
    bool ensureCounters();
    // Forgets the versions read at open: the map holds its two initial
    // entries again, as for a database without INFO.
    void restartTypeVersions();

    // The data upgrade (repositoryimpl_dataupgrade.cpp), run by upgrade after
    // the schema was extended. Each step may run again on an upgraded
    // repository: it selects only what is still missing. A failure sets the
    // last error (also handed to the status callback) unless a step says
    // otherwise; a cancel through reportProgress leaves it as it was.
    // The steps in their fixed order; nothing but the progress report with
    // ncoaOnly.
    bool applyDataUpgrades(bool ncoaOnly);
    // CURID (profileCounters) or MCURID into UCURID; a key missing from the
    // old table is skipped.
    bool convertCounters(bool profileCounters);
    // Whether the table of tableKey has an index named indexName or one
    // over column; false when its indexes could not be listed.
    bool indexPresent(const char* tableKey, const KvbString& indexName, const char* column,
                      bool* present);
    // Copies columns of older names into their new ones (connectivity
    // backend only), in the tables that still have the old column; false
    // with the error text set when a copy failed.
    bool copyRenamedColumns();
    // Gives every identity definition a unique ID_UID and points its value
    // records at it, unless some definition has one already. Runs in a
    // transaction of its own through the temporary table tmpZa, which is
    // dropped unless a failed rollback left it holding the only copy of the
    // definitions.
    bool ensureIdentityDefinitionLinks();
    bool ensureTaskUUIDs();
    bool ensureRepositoryUUID();
    bool ensureRuleUUIDs();
    bool ensureRuleCreators();
    bool ensureCustomMetricUUIDs();
    bool ensureSourceUUIDs();
    bool ensureExplorationUUIDs();
    // Tasks without a creation date get now and the current user as their
    // creation and edit values.
    bool ensureTaskDates();
    // Files the objects that belong to no folder into the shared data folder.
    bool ensureObjectFolders();

    // The administration object that made this repository is gone: the file
    // road, which needs it, is refused from now on.
    void detachAdmin() { admin = nullptr; }
    // Rows the last file road copied from the old file.
    long long getRowsMoved() const { return rowsMoved; }

    // The XML table sets (repxmlapply.cpp). Modes (drop, create, upgrade,
    // countOnly): create (1,1,0,0), delete (1,0,0,0), count (0,0,1,1),
    // upgrade (0,0,1,0). count, when given, receives the number of sets that
    // need applying in count mode (0 otherwise). Every failure sets the last
    // error and logs it.
    bool applyXMLTableSets(bool drop, bool create, bool upgrade, bool countOnly, int* count);
    // Expands the table markers and the set's macros of a statement and runs
    // it with its parameters; a failure gives ignoreCustomErrors.
    bool executeXMLStatement(const XMLStatement& statement, bool ignoreCustomErrors,
                             const XMLMacroMap& macros);
    // Replaces D word D markers: tableMode gives table names (qualified: the
    // backend's name of word, quoted when flagB; else the schema and word
    // when flagB, word alone otherwise); otherwise only a word equal to key
    // (letter case ignored) is replaced by value. Bounded like every marker
    // expansion of the library.
    KvbString expandMarkers(const KvbString& text, const KvbString& delimiter,
                            const KvbString& key, const KvbString& value, bool tableMode,
                            bool flagB, bool qualified);
    // The seed rows of every table of the set; generated ids are written back
    // into the rows.
    bool insertXMLTableRows(XMLTableSet& set, int* count);

    ReposDataAccess* getBackend() const override { return backend.get(); }
    // For tests that provoke backend failures: every domain data access
    // object created from now on works over backend (not owned; null goes
    // back to the repository's own) instead of the repository's own.
    void interposeBackend(ReposDataAccess* other) { interposed = other; }
    XMLTableDefinitions* getTableDefinitions() const { return tableDefinitions.get(); }
    RepositoryAdminImpl* getAdmin() const { return admin; }
    RepositoryStatusCallback* getStatusCallback() const { return statusCallback; }
    Logger* getLogger() const { return logger; }
    int getNCOAVersion() const { return ncoaVersion; }
    const std::map<KvbString, int>& getTypeVersions() const { return typeVersions; }

    // The per-id result tables FRQDST<n>, HSM<n>, HCM<n>
    // (repositoryimpl_backup.cpp). Failures set the last error.
    // One table to "<folder>/<physical name>.xml"; a missing table is true
    // with no file. With drop the table goes once its file is in place.
    bool backupTableToXML(const KvbString& tableName, const KvbString& folder, bool drop);
    // Drops the table (physical name), its indexes first when asked.
    bool dropTable(const KvbString& tableName, bool dropIndexesFirst);
    // The highest HGMETA.HGM_ID / FLD.FLD_ID; -1 for an empty table or a
    // failed query.
    int getMaxHistoricalMetricId();
    int getMaxFieldId();
    // The ids n of the tables <prefix>n this database holds, from its
    // catalogue; nullopt where the catalogue cannot be listed (then every
    // id must be tried).
    std::optional<std::set<int>> listPerIdTables(const char* prefix);
    // HSM<id> and HCM<id>: true only when both were dropped.
    bool dropHistoricalMetricTables(int id);
    bool dropFrequencyTable(int id);
    // Run on the target: recreates <prefix><id> (or FRQDST<id>) from the
    // source's table with its rows and indexes; true when the source has
    // no such table. A fetch, bind or execute failure is false.
    bool copyMetricTable(RepositoryImpl* source, const char* prefix, int id);
    bool copyFrequencyTable(RepositoryImpl* source, int id);
    // Cursors over the field ids whose job date, or the metric group ids
    // whose execution date, lies in [from, to]; null on failure.
    ReposDataAccessCursor* selectFieldIdsByJobDate(const KvbDate& from, const KvbDate& to);
    ReposDataAccessCursor* selectHistoricalMetricIdsByExecDate(const KvbDate& from, const KvbDate& to);

    // Why the repository cannot be opened as a current one (message 1052 with
    // its case: none here, newer, older); empty when it is current.
    KvbString notCurrentReason();
    // The schema on a server (its name, exactly), else empty.
    KvbString repositorySchema();
    // Where the repository's tables are looked for, as a text says it: the
    // schema on a server ("the schema \"Sales\""), else "the database".
    KvbString placeText();

    // ReposShareable. The object starts with the one share of its caller.
    void addShare() override;
    void dropShare() override;
    void cursorFailed() override;

    // Repository
    KvbString getErrorMessage() override;
    // Gives up the caller's share, once: a second call does nothing, so that
    // it cannot give up a share that an object handed out still holds.
    void release() override;
    void getVersionInfo(int* isDac, int* type, int* version, int* secondVersion) override;
    void getConnectionInfo(KvbString& connection, KvbString& tablePrefix) override;
    bool isCurrent() override;
    bool isNCOACurrent() override;
    bool isMinorCurrent() override;
    bool placeholder8(int) override { return true; }
    bool placeholder9(int, int) override { return true; }
    bool placeholder10() override { return true; }
    bool upgrade() override;
    bool upgradeNCOA() override;
    int getMaxTextLength() override;
    bool placeholder14(int, int, int, int, int) override { return true; }
    bool backupFrequencyTablesByDate(const KvbDate& from, const KvbDate& to,
                                     const KvbString& folder, bool drop) override;
    bool backupFrequencyTablesById(int firstId, int endId, const KvbString& folder,
                                   bool drop) override;
    bool backupStandardMetricTablesByDate(const KvbDate& from, const KvbDate& to,
                                          const KvbString& folder, bool drop) override;
    bool backupStandardMetricTablesById(int firstId, int endId, const KvbString& folder,
                                        bool drop) override;
    bool backupCustomMetricTablesByDate(const KvbDate& from, const KvbDate& to,
                                        const KvbString& folder, bool drop) override;
    bool backupCustomMetricTablesById(int firstId, int endId, const KvbString& folder,
                                      bool drop) override;
    bool restoreTable(const KvbString& xmlFile) override;
    bool placeholder22(int) override { return true; }
    CommonRepositoryDataAccess* createCommonDataAccess() override;
    ProfileRepositoryDataAccess* createProfileDataAccess() override;
    ExplorerRepositoryDataAccess* createExplorerDataAccess() override;
    MetadataRepositoryDataAccess* createMetadataDataAccess() override;
    MonitorRepositoryDataAccess* createMonitorDataAccess() override;
    RepositoryFolderManager* createFolderManager() override;
    RepositoryImpactAnalysis* createImpactAnalysis() override;
    KvbString getRepositoryUUID() override;
    RepositoryImportExportManager* createImportExportManager() override;
    bool placeholder32(int, int) override { return false; }
    bool placeholder33(int, int) override { return false; }
    void* placeholder34() override { return nullptr; }
    RepositoryEventQueueManager* createEventQueueManager() override;
    NCOARepositoryDataAccess* createNCOADataAccess() override;
    FieldMappingAdminObject* createFieldMappingAdmin() override;
    int getMinorVersion() override;
    bool getTypeVersion(const KvbString& typeName, int* version, KvbString* unused) override;
    bool getNextId(const KvbString& key, int* id, KvbString* error) override;
    bool getNextIds(const KvbString& key, int count, int* firstId, KvbString* error) override;
    void* getNativeConnection() override;
    bool getQualifiedTableName(const KvbString& name, bool quoted, KvbString* out,
                               KvbString* error) override;
    bool getSchemaName(KvbString* out, KvbString* error) override;
    bool getTablePrefix(bool withoutSchema, KvbString* prefix, KvbString* error) override;
    bool readBigString(const KvbString& stored, KvbString* outText, KvbString* outError) override;
    bool writeBigString(const KvbString& text, KvbString* outReference,
                        KvbString* outError) override;
    ReposDataAccessCursor* paramSelect(const KvbString& sql, KvbString* error, int count,
                                       ...) override;

  private:
    struct BackendRelease {
        void operator()(ReposDataAccess* b) const { b->release(); }
    };
    struct DefinitionsDestroy {
        void operator()(XMLTableDefinitions* d) const;
    };

    // The text of an operation that needs the backend when there is none;
    // copied into error (when not null) and kept as the last error.
    void failNoBackend(const char* operation, KvbString* error);
    // True, after failNoBackend without an error out-parameter, when there
    // is no backend: the guard of every operation that reports only through
    // the last error.
    bool backendMissing(const char* operation);
    // Operations that later work fills in.
    bool notAvailable(const char* operation);
    // Sets the last error (and error, when not null) and logs it at level 5.
    void fail(int line, const KvbString& text, KvbString* error = nullptr);
    // Hands sql to the status callback and runs it; on failure the backend's
    // text becomes the last error and goes to the callback as well.
    bool runVersionStatement(const KvbString& sql,
                             std::initializer_list<const KvbDatavar*> parameters = {});
    KvbString infoName();
    // Initial data: hands sql to the status callback and runs it; a failure
    // sets the last error to the backend's general text (reported, the detail
    // logged).
    bool runInitial(const KvbString& sql, std::initializer_list<const KvbDatavar*> parameters = {});
    // Inserts the main INFO row of a current repository, with a new UUID,
    // through runInitial (initial) or runVersionStatement.
    bool insertMainVersionRow(bool initial);
    bool failInitial(int line);
    // Runs a statement with a list of parameters (typeLetters name the types
    // of nulls for backends that declare them); false with the backend's
    // texts. Under the backend's lock, like every backend operation.
    bool execList(const KvbString& sql, const KvbString& typeLetters,
                  const std::vector<const KvbDatavar*>& parameters, int* outRowCount = nullptr);
    // Script mode: a counter row the script would insert itself raises the
    // backend's key map instead, so that UCURID is written once, at close.
    bool raiseScriptedCounter(const KvbString& key, int value);
    // The table-set work: the last error and a level-5 record.
    bool failXML(int line, const KvbString& text);
    bool applyTableSet(XMLTableSet& set, bool drop, bool create, bool upgrade, bool countOnly,
                       int* counted);
    bool runSetStatements(const std::vector<XMLStatement>& statements, const XMLTableSet& set);

    // Helpers of the upgrade (repositoryimpl_upgrade.cpp and
    // repositoryimpl_dataupgrade.cpp).
    bool upgradeSchema();
    // The dictionary's compound indexes a current repository lacks, alone.
    bool addDictionaryIndexes();
    bool upgradeFile();
    // The last error becomes the backend's text of its last failure; it is
    // reported and logged. False.
    bool failStep(const char* source, int line);
    // Sets the last error to text, reports and logs it. False.
    bool failWith(const char* source, int line, const KvbString& text);
    // Rolls back what an upgrade road did and rereads INFO; the reason stays
    // the last error, with a note when even the rollback failed. False.
    bool undoUpgrade(ReposTransaction& transaction, int line);
    bool fillMissing(int step);

    // Helpers of repositoryimpl_backup.cpp.
    int maxIdOf(const char* column, const char* table);
    bool copyPerIdRows(RepositoryImpl* source, const KvbString& table, int id, bool metric);
    ReposDataAccessCursor* selectByDate(const KvbString& sql, const KvbDate& from, const KvbDate& to);
    KvbString roundedDate(const char* column);
    bool backupById(const char* prefix, int firstId, int endId, const KvbString& folder, bool drop);
    bool backupByDate(const char* prefix, bool fields, const KvbDate& from, const KvbDate& to,
                      const KvbString& folder, bool drop);

    std::atomic<int> shares{1};
    std::atomic<bool> callerReleased{false};
    // Per thread: threads sharing the repository each see their own reason.
    ReposThreadReason errorText;
    RepositoryAdminImpl* admin = nullptr;
    int version = 0;
    int secondVersion = 0;
    int minorVersion = 0;
    int ncoaVersion = 0;
    int isDac = 0;
    int repositoryType = REPOSITORY_TYPE_NONE;
    RepositoryStatusCallback* statusCallback = nullptr;  // never null once init ran
    KvbString connection{""};
    KvbString tablePrefix{""};
    Logger* logger = nullptr;
    std::map<KvbString, int> typeVersions;
    std::unique_ptr<XMLTableDefinitions, DefinitionsDestroy> tableDefinitions;
    std::unique_ptr<ReposDataAccess, BackendRelease> backend;
    ReposDataAccess* interposed = nullptr;
    ReposDataAccess* domainBackend() const { return interposed != nullptr ? interposed : backend.get(); }
    ReposDDLCallback* ddlCallback = nullptr;  // script mode while set
    long long rowsMoved = 0;
};
