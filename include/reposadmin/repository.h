#pragma once

#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/repos_data_access_cursor.h"

class CommonRepositoryDataAccess;
class ProfileRepositoryDataAccess;
class ExplorerRepositoryDataAccess;
class MetadataRepositoryDataAccess;
class MonitorRepositoryDataAccess;
class NCOARepositoryDataAccess;
class RepositoryFolderManager;
class RepositoryImpactAnalysis;
class RepositoryImportExportManager;
class RepositoryEventQueueManager;
class FieldMappingAdminObject;

// Values of the type reported by Repository::getVersionInfo.
enum RepositoryType : int {
    REPOSITORY_TYPE_NONE = 0,
    REPOSITORY_TYPE_PROFILE = 1,
    REPOSITORY_TYPE_MONITOR = 2,
    REPOSITORY_TYPE_UNIFIED = 3,
    REPOSITORY_TYPE_PROFILE_MONITOR = 4,  // an older combined repository
};

// One open repository, obtained from a RepositoryAdmin open operation.
//
// Ownership: the caller owns the repository and ends it with release().
// Every data access object, service and cursor made from it belongs to the
// caller too and is ended with its own release(), before or after the
// repository: each keeps the repository alive, so it works on an open
// connection even after the repository was released. The connection (or
// file) closes when the repository and everything made from it have been
// released, whichever goes last.
//
// Versions are those read from the repository's INFO records when it was
// opened; they do not follow later changes by other programs.
//
// Failures are reported by the result; getErrorMessage() then has the text
// where an operation keeps one.
//
// Threads. The repository and every object made from it share one
// connection and one stack of transaction levels (the data access objects'
// beginTransaction and endTransaction, the levels the library's own calls
// open, and a load or batch held open across calls).
//  - Thread locking off (the default; configuration "BASE/QUELDARO" absent
//    or false): use the repository, and the objects made from it, from one
//    thread at a time. Nothing checks it, and two threads at once may
//    corrupt the transaction or crash.
//  - Thread locking on ("BASE/QUELDARO=1"): threads may share the
//    repository and its objects, and the levels belong to one thread at a
//    time: to the thread that began the outermost open level, until that
//    level ends. A call of another thread that begins or ends a level or
//    reaches the database meanwhile waits its turn (waiting threads are
//    served in the order they came), at most the busy time-out, and then
//    fails with 1741 (the busy words in it; a begin sets outBusy) having
//    done nothing. So no call reported ok is ever undone by another
//    thread's rollback or failure, and a thread's level holds only its own
//    work. A thread that keeps a level open (or a load unfinished) while it
//    waits for another thread's call makes that call fail after the busy
//    time-out: end the level first. A thread that ends with a level open
//    keeps no one waiting: the next call of another thread rolls that
//    level back with all the ended thread did in it (one level-5 record,
//    1746) and goes on at once. Each object's reason of the last failed
//    call is the calling thread's own; its other state (texts kept between
//    calls, an unfinished load or batch) is not guarded by the lock: give
//    each thread its own objects (they share the levels all the same) or
//    use one object from one thread at a time.
//
// The order of the virtual operations is part of the binary interface and
// must not change. The placeholder operations keep their places and do
// nothing.
class Repository {
  public:
    // Prefer release(); deleting frees the object and closes its backend at
    // once, so it is only for a repository nothing made from it outlives.
    virtual ~Repository() = default;

    // A copy of the text of the last failed operation; empty when none failed.
    virtual KvbString getErrorMessage() = 0;
    // Ends the caller's hold: the backend closes and the object goes now, or,
    // while objects made from it live, when the last of them is released.
    // A second call while such objects live does nothing (the caller's hold
    // is given up once); after the object went, no call may follow.
    virtual void release() = 0;
    // isDac: 1 when the repository is reached through the connectivity layer,
    // 0 when a SQLite file is opened directly; type: a RepositoryType;
    // version: the main version; secondVersion: the monitor version of an
    // older combined repository. Null pointers are skipped.
    virtual void getVersionInfo(int* isDac, int* type, int* version, int* secondVersion) = 0;
    // The connection string (or file connection string) and table prefix the
    // repository was opened with.
    virtual void getConnectionInfo(KvbString& connection, KvbString& tablePrefix) = 0;
    // A unified repository of version 5.
    virtual bool isCurrent() = 0;
    // A unified repository whose NCOA version is 1.
    virtual bool isNCOACurrent() = 0;
    // Minor version 13 or more (the type is not tested).
    virtual bool isMinorCurrent() = 0;
    virtual bool placeholder8(int) = 0;
    virtual bool placeholder9(int, int) = 0;
    virtual bool placeholder10() = 0;
    // Brings an older repository to the current schema. A repository that is
    // current already (every version and compound index in place) is left
    // as it is and the answer is false with getErrorMessage() giving message
    // 1314: an answer, not a failure, so it writes no level-5 record (a
    // level-1 line says it). Any other false has one level-5 record and
    // getErrorMessage() saying why: the repository could not be brought up
    // to date or is none this library upgrades.
    virtual bool upgrade() = 0;
    // Brings the NCOA tables to the current version.
    virtual bool upgradeNCOA() = 0;
    // The longest text stored inline; 0 without a backend.
    virtual int getMaxTextLength() = 0;
    virtual bool placeholder14(int, int, int, int, int) = 0;
    // Backups of per-field and per-metric result tables into XML files in
    // folder, by date range or by id range [firstId, endId); drop removes
    // each table once its file is written.
    virtual bool backupFrequencyTablesByDate(const KvbDate& from, const KvbDate& to,
                                             const KvbString& folder, bool drop) = 0;
    virtual bool backupFrequencyTablesById(int firstId, int endId, const KvbString& folder,
                                           bool drop) = 0;
    virtual bool backupStandardMetricTablesByDate(const KvbDate& from, const KvbDate& to,
                                                  const KvbString& folder, bool drop) = 0;
    virtual bool backupStandardMetricTablesById(int firstId, int endId, const KvbString& folder,
                                                bool drop) = 0;
    virtual bool backupCustomMetricTablesByDate(const KvbDate& from, const KvbDate& to,
                                                const KvbString& folder, bool drop) = 0;
    virtual bool backupCustomMetricTablesById(int firstId, int endId, const KvbString& folder,
                                              bool drop) = 0;
    // Restores one table from a backup file.
    virtual bool restoreTable(const KvbString& xmlFile) = 0;
    virtual bool placeholder22(int) = 0;

    // Factories. Each result belongs to the caller, who releases it; it
    // keeps the repository open until then. Null when the object cannot be
    // made (getErrorMessage says why).
    virtual CommonRepositoryDataAccess* createCommonDataAccess() = 0;
    virtual ProfileRepositoryDataAccess* createProfileDataAccess() = 0;
    virtual ExplorerRepositoryDataAccess* createExplorerDataAccess() = 0;
    virtual MetadataRepositoryDataAccess* createMetadataDataAccess() = 0;
    virtual MonitorRepositoryDataAccess* createMonitorDataAccess() = 0;
    virtual RepositoryFolderManager* createFolderManager() = 0;
    virtual RepositoryImpactAnalysis* createImpactAnalysis() = 0;
    // The UUID of the repository; null without a backend, empty when the
    // repository has none.
    virtual KvbString getRepositoryUUID() = 0;
    virtual RepositoryImportExportManager* createImportExportManager() = 0;
    virtual bool placeholder32(int, int) = 0;
    virtual bool placeholder33(int, int) = 0;
    virtual void* placeholder34() = 0;
    virtual RepositoryEventQueueManager* createEventQueueManager() = 0;
    virtual NCOARepositoryDataAccess* createNCOADataAccess() = 0;
    virtual FieldMappingAdminObject* createFieldMappingAdmin() = 0;

    virtual int getMinorVersion() = 0;
    // The version recorded for an INFO type name (exact letter case), 0 when
    // there is none. Always true; version may be null; unused is not read.
    virtual bool getTypeVersion(const KvbString& typeName, int* version, KvbString* unused) = 0;
    // One new id for key, from the repository's next-id table.
    virtual bool getNextId(const KvbString& key, int* id, KvbString* error) = 0;
    // count consecutive new ids for key (below 1 means one); firstId gets
    // the first. The ids are taken even when firstId is null. A key is 1 to
    // 32 characters; see ReposDataAccess::getNextIds.
    virtual bool getNextIds(const KvbString& key, int count, int* firstId, KvbString* error) = 0;
    // The connectivity layer's connection, its reference count raised; null
    // for a SQLite file opened directly.
    virtual void* getNativeConnection() = 0;
    // The physical name of a repository table (prefix included).
    virtual bool getQualifiedTableName(const KvbString& name, bool quoted, KvbString* out,
                                       KvbString* error) = 0;
    virtual bool getSchemaName(KvbString* out, KvbString* error) = 0;
    // The table prefix; withoutSchema gives the part after the schema.
    virtual bool getTablePrefix(bool withoutSchema, KvbString* prefix, KvbString* error) = 0;
    // Big strings: see ReposDataAccess.
    virtual bool readBigString(const KvbString& stored, KvbString* outText,
                               KvbString* outError) = 0;
    virtual bool writeBigString(const KvbString& text, KvbString* outReference,
                                KvbString* outError) = 0;
    // A cursor over a query with count parameters, each a const KvbDatavar*
    // bound to the "?" markers in order. Null on failure, with the detail in
    // error (when not null). The caller releases the cursor; until then it
    // keeps the repository open. The statement runs at the call on every
    // road (a write through it is done even when the cursor is released
    // unread), and a statement that returns no row gives a cursor with no
    // row. One statement per text; a text that begins, commits or rolls back
    // a transaction, or sets or releases a savepoint, is refused and nothing
    // runs (levels belong to the data access objects' beginTransaction and
    // endTransaction). A text that changes a session setting (1736), and a
    // writing one beside a load that holds the outermost level (1777), are
    // refused the same way (see ReposDataAccess::paramSelect). A fetch of
    // the cursor that fails (a value too large for the memory left: 1797)
    // has its reason in getErrorMessage().
    virtual ReposDataAccessCursor* paramSelect(const KvbString& sql, KvbString* error, int count,
                                               ...) = 0;
};
