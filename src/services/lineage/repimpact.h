#pragma once

// Impact analysis over lineage resources (IMPRCS, IMPDEP).
//
// The service works through three things: the metadata data access object
// for the resource and dependency rows, the repository's backend for the
// statements that object does not offer (rename, counting uses, the removal
// sweeps) and for the transaction levels that hold a multi-statement write
// together, and the resources layer's KvResourceManager, which builds and
// parses identity texts (one manager per piece of work).
//
// Invariants:
//  1. Every resource and list handed out is the caller's; every resource,
//     list, cursor and manager obtained inside an operation is released
//     before it returns, on every path (owners below).
//  2. A write of more than one statement runs in one transaction level of
//     the backend: it is all or nothing, and an early return rolls back.
//  3. A failure sets lastError (logged at level 5 when not empty) and gives
//     false, null or an empty list; listings give null only when the list
//     itself cannot be allocated.
//  4. Resources built from rows pass through setResourceLocation, so the
//     caller's locator decides the name, location and resolved flag of every
//     resource handed out; nothing it says reaches a row.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access/repos_failure.h"
#include "access/repos_transaction.h"
#include "domain/repos_share.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/repository_impact_analysis.h"

class KvResourceImpl;
class KvResourceListImpl;
class Logger;
class MetadataRepositoryDataAccess;
class ReposDataAccess;
class ReposDataAccessCursor;
class Repository;

// Owners of what the resources layer hands out (resources, lists, the
// resource manager), each given back with release().
struct LineageRelease {
    template <class T>
    void operator()(T* object) const {
        object->release();
    }
};
template <class T>
using LineageOwned = std::unique_ptr<T, LineageRelease>;

// Resource types are compared ignoring letter case.
inline bool isLineageType(const KvbString& type, const char* name) {
    return type.compare(KvbString(name), true) == 0;
}

class RepositoryImpactAnalysisImpl final : public RepositoryImpactAnalysis {
  public:
    // repository may be null (an analysis without a repository); otherwise a
    // metadata data access object is taken from it, which may be null too.
    explicit RepositoryImpactAnalysisImpl(Repository* repository);
    ~RepositoryImpactAnalysisImpl() override;

    RepositoryImpactAnalysisImpl(const RepositoryImpactAnalysisImpl&) = delete;
    RepositoryImpactAnalysisImpl& operator=(const RepositoryImpactAnalysisImpl&) = delete;

    // KvImpactAnalysis
    void release() override;
    KvResourceList* getUsedByResources(KvResource* resource, int reserved) override;
    KvResourceList* getDependentResources(KvResource* resource, int reserved) override;
    KvResourceList* getDependentResourcesByType(KvResource* resource, const KvbString& type) override;
    KvResourceList* getResourcesByType(const KvbString& type) override;
    bool notImplemented() override { return false; }
    bool removeUnusedResources() override;
    bool removeAllResources() override;
    KvResource* findResource(const KvbString& type, const KvbString& identity) override;
    bool setDependencies(KvResource* user, KvResourceList* used) override;
    KvResourceList* createResourceList() override;
    KvResource* createResource(const KvbString& name, const KvbString& type, const KvbString& identity) override;
    bool removeResource(KvResource* resource) override;
    bool setAccessDate(KvResource* resource, const KvbDate& date) override;

    // RepositoryImpactAnalysis
    KvbString getErrorMessage() override { return reposOneLine(lastError); }
    KvResource* getObjectResource(const KvbString& repositoryIdentity, const KvbString& objectType,
                                  const KvbString& name, const KvbString& objectId,
                                  const KvbString& objectUUID) override;
    bool analyzeObject(KvResource* objectResource, const KvbString& repositoryIdentity,
                       const KvbString& objectType, const KvbString& objectId,
                       const KvbString& objectUUID) override;
    void setResourceLocator(KvResourceLocator* locator) override;
    bool removeDependentResources(KvResource* resource) override;
    KvResource* getDataResource(DataSourceDescription* description) override;
    bool renameResource(const KvbString& type, const KvbString& identity, const KvbString& newName) override;
    bool removeResourceIfNotUsed(KvResource* resource) override;

    // ---- the service's own operations, for the object analysis built on it

    // Makes list the dependency set of user (removeMissing) or adds it to the
    // set (not removeMissing); all or nothing, and no transaction when
    // nothing changes. The list is reset before it is walked. With
    // entriesStored the entries are resources this service has just found or
    // stored, and their ids are taken as they are instead of being looked up
    // again (an entry without an id is still looked up).
    bool writeDependencies(KvResource* user, KvResourceList* list, bool removeMissing, bool entriesStored = false);
    // Links a "Table" whose access date is unset to its stored "Database"
    // and sets the date (also when no database is stored). True for any
    // other resource and for a table linked before. *unread becomes true
    // when it failed on a look-up (lastError set), which no nested level
    // holds: on a server the enclosing transaction is then aborted.
    bool linkTableToDatabase(KvResource* resource, bool* unread);
    // The resource of the macro-resolved identity (found, else stored), or
    // null when the identity holds no macro that resolves. The caller
    // releases it.
    KvResource* getMacroResolvedResource(const KvbString& type, const KvbString& identity);
    // Replaces every "%%KEY%%" by the key's configured value (an empty value
    // removes the macro). False when there is no macro, a key has no value,
    // or more than kMaxMacroReplacements replacements would be needed (a
    // value leading back to its own key; logged at level 4 with the key).
    bool resolveMacros(const KvbString& text, KvbString& out);
    // One replacement of the first macro. False when text holds none;
    // otherwise unresolved tells whether its key has no value (the macro is
    // then dropped from out), and key (when not null) receives the key.
    bool replaceMacro(const KvbString& text, KvbString& out, bool& unresolved, KvbString* key = nullptr);
    // A resource built from the current row of a cursor in ImpactResourceRow
    // order, passed through the locator and flagged for macros; null when it
    // cannot be allocated. The caller owns it.
    KvResourceImpl* resourceFromRow(ReposDataAccessCursor* cursor);
    // The same into a resource the caller has made.
    void fillFromRow(KvResourceImpl* resource, ReposDataAccessCursor* cursor);
    // The locator's say on a resource (see setResourceLocator).
    void setResourceLocation(KvResourceImpl* resource);
    // Appends a copy of resource to list (appendEmpty, setLast).
    static bool appendCopy(KvResourceList* list, KvResource* resource);

    // Sets lastError and logs it at level 5 (when not empty) for line; at
    // level 2 when recorded, a failure the backend recorded already.
    void setError(const KvbString& text, int line, bool recorded = false);
    // lastError from the backend's failure detail / the metadata object's
    // error text.
    // words (when given) say what failed; the reason follows them.
    void takeBackendError(int line, const char* words = nullptr);
    void takeMetadataError(int line, const char* words = nullptr);

    MetadataRepositoryDataAccess* metadataAccess() const { return metadata; }
    Repository* getRepository() const { return repository; }
    // The repository's backend; null without a repository.
    ReposDataAccess* getBackend() const { return backend; }
    // Arms or drops the metadata object's blocks of resource ids for the
    // next store, by whether the backend is inside a transaction.
    void drawResourceIdsInBlocks();
    KvResourceLocator* getResourceLocator() const { return locator; }
    Logger* getLogger() const { return logger; }
    KvbString tableName(const char* key) const;

    // How many macro replacements one identity may need.
    static constexpr int kMaxMacroReplacements = 64;

  private:
    // findResource; failed tells a look-up that failed (lastError set) from
    // a resource that is not stored.
    KvResource* lookUp(const KvbString& type, const KvbString& identity, bool& failed);
    // setDependencies; entriesStored as for writeDependencies.
    bool rewriteDependencies(KvResource* user, KvResourceList* used, bool entriesStored);
    // The level of the public call running now that must be whole
    // (setDependencies), opened by its first write; null outside such a
    // call. Inside one, an entry that can be neither found nor stored fails
    // the call instead of being left out.
    struct CallLevel {
        explicit CallLevel(ReposDataAccess* backendIn) : backend(backendIn) {}
        ReposDataAccess* backend;
        // Opened at the first write: a call that changes nothing opens
        // none (the same set again costs no transaction).
        std::optional<ReposTransaction> level;
        // Whether a caller's level was open when the call began: only then
        // do the call's resource ids come in blocks, as every store of a
        // caller's transaction does.
        bool callers = backend->inTransaction();
    };
    CallLevel* callLevel = nullptr;
    // Opens callLevel's level before the first write of such a call; true
    // outside one. False with lastError set when it cannot begin.
    bool beginCallWrites(int line);
    // The list the listing operations fill from a metadata cursor; a null
    // cursor sets the error (backend's when backendText, else metadata's).
    KvResourceList* listFromCursor(ReposDataAccessCursor* cursor, bool backendText, int line);
    // The stored id of resource as an int; false with a clear error when it
    // has none.
    bool storedId(KvResource* resource, int* id, const char* operation, int line);
    // The sweep of removeUnusedResources; inside a caller's level or its own.
    bool deleteUnused();

    // ---- object lineage analysis (repimpact_analysis.cpp). Each gathers
    // into list and gives false with lastError set when a read fails; the
    // object's rows are then left as they were. Ids arrive checked as ints;
    // key sets hold distinct texts in the order they were met. A null
    // manager (none could be made) adds no resource that needs one.
    // Gathered: the list an analysis hands to setDependencies, with the
    // identities it holds.
    struct Gathered;
    bool analyzeTask(KvResource* objectResource, const KvbString& repositoryIdentity, int taskId);
    bool analyzeRule(KvResource* objectResource, const KvbString& repositoryIdentity, int ruleId);
    bool analyzeDataExploration(KvResource* objectResource, int projectId);
    bool analyzeProfileJob(KvResource* objectResource, const KvbString& repositoryIdentity, int jobId);
    bool addDependentRules(class KvResourceManager* manager, const KvbString& repositoryIdentity,
                           const char* keyColumn, const std::vector<std::string>& keys, Gathered& list);
    bool addDependentEventResources(class KvResourceManager* manager, int taskId,
                                    const std::vector<std::string>& ruleIds, Gathered& list);
    bool addProfileJobTables(class ProfileRepositoryDataAccess* profile, class KvResourceManager* manager,
                             const KvbString& repositoryIdentity, int jobId, Gathered& list);
    bool addCustomMetricResource(class CommonRepositoryDataAccess* common, class KvResourceManager* manager,
                                 const KvbString& repositoryIdentity, const KvbString& customMetricId,
                                 Gathered& list);
    bool addFieldResource(class KvResourceManager* manager, const KvbString& repositoryIdentity,
                          const KvbString& fieldName, Gathered& list);
    // The "Database" of connection (when it is not empty) and the "Table".
    bool addDatabaseAndTable(class KvResourceManager* manager, const KvbString& connection, const KvbString& catalog,
                             const KvbString& schema, const KvbString& table, Gathered& list);
    // Finds or stores the resource and appends it unless the list holds its
    // identity; nothing for an empty identity. False when it can be neither
    // found nor stored.
    bool addResourceToList(Gathered& list, const KvbString& name, const KvbString& type,
                           const KvbString& identity);
    bool makeLogFileResource(class KvResourceManager* manager, const KvbString& directory, const KvbString& fileName,
                             KvbString& outName, KvbString& outType, KvbString& outIdentity);
    // False when the document cannot be read; *storeFailed tells a resource
    // that could be neither found nor stored.
    bool addResourcesFromEvent(class KvResourceManager* manager, Gathered& list, const KvbString& document,
                               bool* storeFailed);
    bool keepOtherDependencies(KvResource* resource, const std::vector<std::string>& replacedTypes,
                               Gathered& list);

    // Keeps the repository, and its backend, open while the service lives.
    ReposShare share;
    Repository* repository = nullptr;              // not owned
    ReposDataAccess* backend = nullptr;            // the repository's; not owned
    MetadataRepositoryDataAccess* metadata = nullptr;  // owned
    KvbString lastError{""};
    KvResourceLocator* locator = nullptr;  // the caller's; not owned
    Logger* logger = nullptr;
};
