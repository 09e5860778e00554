#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "kvbase/kvb_string.h"
#include "reposadmin/repository_event_manager.h"

// The repository resources layer: where named repository definitions come
// from, and where repository events go.

// ---------------------------------------------------------------- named repositories

// One named repository definition. The caller ends it with release().
class RepositoryConfigurationEntry {
  public:
    virtual KvbString getName() = 0;
    // False for a SQLite file repository.
    virtual bool isDatabase() = 0;
    // The connection string, or the file's path; empty when none was given.
    virtual KvbString getConnectionString() = 0;
    // Empty when none was given.
    virtual KvbString getTablePrefix() = 0;
    virtual void release() = 0;

  protected:
    ~RepositoryConfigurationEntry() = default;
};

// The definitions known to the installation: those a program registered
// (kvresRegisterRepository) come first, then those of the file named by the
// configuration key "REPOS/CONFIG_FILE". The file is read when the manager is
// made. The caller ends the manager with release(); entries it handed out
// stay valid after that.
//
// File format (text, LF or CR LF):
//
//     ; a comment (also #), blank lines are ignored
//     [name]
//     type=file            ; or database (the default)
//     connection=/data/repos.db
//     prefix=
//
// Section names and keys are compared ignoring ASCII letter case; blanks
// around names, keys and values are dropped. A line that cannot be read (no
// "=", a key outside a section, an unknown key or type, an empty name) is
// logged at level 4 on "KV.Repos.Resources" and skipped. When a name is
// defined twice, the first definition wins.
class RepositoryConfigurationManager {
  public:
    // The definition of name (letter case ignored), or null.
    virtual RepositoryConfigurationEntry* findRepository(const KvbString& name) = 0;
    virtual int getRepositoryCount() = 0;
    // The definition at index (registered ones first); null outside the range.
    virtual RepositoryConfigurationEntry* getRepository(int index) = 0;
    virtual void release() = 0;

  protected:
    ~RepositoryConfigurationManager() = default;
};

// Null when nothing is configured: no registered definition and no
// "REPOS/CONFIG_FILE" key (or no configuration options at all). A key naming
// a file that cannot be read gives a manager with the registered definitions
// only, and a level-4 record.
RepositoryConfigurationManager* getRepositoryConfigurationManager();

// Programmatic definitions, for embedding programs and tests. Registering a
// name again (letter case ignored) replaces its definition.
void kvresRegisterRepository(const KvbString& name, bool isDatabase, const KvbString& connection,
                             const KvbString& tablePrefix);
void kvresClearRepositories();

// ---------------------------------------------------------------- repository events

// RepositoryEventManager and the hook that installs one,
// kvresSetRepositoryEventManager, are public: programs outside the library
// implement and install managers through "reposadmin/repository_event_manager.h".

// The installed manager, or null: then no events are sent.
RepositoryEventManager* getRepositoryEventManager();

// ---------------------------------------------------------------- serialization

// A new context that turns repository objects into documents and back
// (kvres/kvres_serialization.h); null only when it cannot be made.
class RepositoryMetadataSerializationContext;
RepositoryMetadataSerializationContext* createRepositoryMetadataSerializationContext();

// The text of a change code, as the repository event log stores it:
// 0 "created", 1 "deleted", 2 "modified", 3 "locked", 4 "unlocked"; any other
// code gives "unknown".
KvbString getRepositoryEventChangeTypeString(int changeType);

// ---------------------------------------------------------------- identities and URIs

// Builds the identity by which a repository object is known to lineage and
// to event receivers. The form is fixed:
//
//     <objectType>|<objectId>|<objectUUID>                 (empty repository identity)
//     <repositoryIdentity>|<objectType>|<objectId>|<objectUUID>
//
// Parts are copied as given (a null part reads as empty). The caller ends the
// manager with release().
class KvResourceManager {
  public:
    // Always true in this installation; identity receives the text above.
    virtual bool getObjectIdentity(const KvbString& repositoryIdentity, const KvbString& objectType,
                                   const KvbString& objectId, const KvbString& objectUUID,
                                   KvbString& identity) = 0;
    virtual void release() = 0;
    // Identities of databases, tables and files and the names of data
    // sources: see "kvres/kvres_identity.h" for their forms and rules.
    virtual bool getDatabaseIdentity(const KvbString& connection, const KvbString& type, KvbString& identity) = 0;
    virtual bool getTableIdentity(const KvbString& connection, const KvbString& type, const KvbString& catalog,
                                  const KvbString& schema, const KvbString& table, KvbString& identity) = 0;
    virtual bool getFileIdentity(const KvbString& path, const KvbString& fileName, KvbString& identity) = 0;
    virtual bool parseFileIdentity(const KvbString& identity, KvbString& fileName) = 0;
    virtual bool getDataSourceName(const KvbString& connection, KvbString& name) = 0;
    virtual void getDataSourceType(const KvbString& connection, KvbString& type) = 0;
    virtual bool parseTableIdentity(const KvbString& identity, KvbString& connection, KvbString& type,
                                    KvbString& catalog, KvbString& schema, KvbString& table) = 0;
    virtual bool parseDatabaseIdentity(const KvbString& identity, KvbString& name, KvbString& connection,
                                       KvbString& type) = 0;

  protected:
    ~KvResourceManager() = default;
};

// A new resource manager; null only when allocation fails (or a test asked
// for null with kvresTestSetFactoriesFail).
KvResourceManager* createKvResourceManager();

// The address of a repository object:
//
//     repos://<server>/<path>?type=<objectType>
//
// The server and the path keep letters, digits, "-", ".", "_", "~" and (in the
// path) "/"; every other byte is written as "%XX" with upper-case hex digits.
// A leading "/" of the path is dropped, so "A/B" and "/A/B" give the same URI.
// The caller ends the URI with release().
class KvReposURI {
  public:
    virtual KvbString toString() = 0;
    virtual void release() = 0;

  protected:
    ~KvReposURI() = default;
};

// Null only when allocation fails (or a test asked for null).
KvReposURI* getReposURIFromComponents(const KvbString& server, const KvbString& path,
                                      const KvbString& objectType);

// ---------------------------------------------------------------- test seams

// A RepositoryEventManager that keeps every call, for tests. Install it with
// kvresSetRepositoryEventManager and remove it before it is destroyed.
class KvresRecordingEventManager final : public RepositoryEventManager {
  public:
    struct Call {
        // "objectChanged", "objectRenamed" or "objectDeleted".
        KvbString kind;
        KvbString reposUUID;
        int changeType = -1;  // objectChanged only
        KvbString objectType;
        int objectId = 0;
        KvbString objectUUID;
        KvbString oldName;  // objectRenamed only
        KvbString newName;  // objectRenamed only
        KvbString uri;      // objectDeleted only
        int flags = 0;      // objectDeleted only
        KvbString resourceIdentity;  // objectDeleted only
    };

    KvresRecordingEventManager() = default;
    ~KvresRecordingEventManager() = default;

    void objectChanged(const KvbString& reposUUID, int changeType, const KvbString& objectType,
                       int objectId, const KvbString& objectUUID) override;
    void objectRenamed(const KvbString& reposUUID, const KvbString& objectType, int objectId,
                       const KvbString& objectUUID, const KvbString& oldName,
                       const KvbString& newName) override;
    void objectDeleted(const KvbString& reposUUID, const KvbString& uri, int flags,
                       const KvbString& resourceIdentity) override;

    std::vector<Call> calls() const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// Installs a manager for the life of the scope and puts the previous one back.
class KvresEventManagerScope {
  public:
    explicit KvresEventManagerScope(RepositoryEventManager* manager)
        : previous_(kvresSetRepositoryEventManager(manager)) {}
    ~KvresEventManagerScope() { kvresSetRepositoryEventManager(previous_); }
    KvresEventManagerScope(const KvresEventManagerScope&) = delete;
    KvresEventManagerScope& operator=(const KvresEventManagerScope&) = delete;

  private:
    RepositoryEventManager* previous_;
};

// Every call of createKvResourceManager, KvResourceManager::getObjectIdentity
// and getReposURIFromComponents, with its arguments, in order; for tests.
// Calls are recorded from the first kvresTestClearRecordedCalls on (a process
// that never asks records nothing), and only the newest 4,096 are kept.
struct KvresRecordedCall {
    KvbString function;
    std::vector<KvbString> arguments;
};
std::vector<KvresRecordedCall> kvresTestRecordedCalls();
void kvresTestClearRecordedCalls();
// How many times two repository names were compared, or one was hashed for
// a look-up, in this process so far: tests compare it between runs of
// different sizes to see how the work grows.
std::uint64_t kvresTestNameComparisons();
// While set, createKvResourceManager (resourceManager) or
// getReposURIFromComponents (uri) returns null.
void kvresTestSetFactoriesFail(bool resourceManager, bool uri);

#include "kvres/kvres_identity.h"
