#pragma once

// Export and import of repository objects. The manager knows no object
// kind: it resolves paths through the folder manager, drives the
// serialization context and hands each object to the object manager of its
// type name (repobjmgr.h).

#include <cstring>
#include <functional>
#include <map>

#include "domain/repos_share.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/repository_action_event.h"
#include "reposadmin/repository_import_export_manager.h"

class Logger;
class Repository;
class RepositoryFolderManager;
class ReposDataAccess;
class RepositoryMetadataObject;
class RepositoryMetadataSerializationContext;
class RepositoryObjectManagerImpl;

// Collects the messages of one import, one line each:
// "(<source>) <level prefix><message>", lines joined by "\n".
class RepositoryActionEventStringImpl final : public RepositoryActionEvent {
  public:
    bool handleEvent(ActionEventLevel level, const KvbString& source, const KvbString& message) override;
    KvbString getText() const { return text; }

  private:
    KvbString text{""};
};

// "Error: ", "Warn: ", "Info: ", "Debug: ", "Trace: "; "Unknown: " for any
// other level.
const char* actionEventLevelPrefix(int level);

class RepositoryImportExportManagerImpl final : public RepositoryImportExportManager {
  public:
    // repository may be null: every operation then fails or does nothing.
    explicit RepositoryImportExportManagerImpl(Repository* repository);

    RepositoryImportExportManagerImpl(const RepositoryImportExportManagerImpl&) = delete;
    RepositoryImportExportManagerImpl& operator=(const RepositoryImportExportManagerImpl&) = delete;

    void release() override;
    bool exportObject(int objectId, const KvbString& objectType, const KvbString& objectUUID, KvbString& document,
                      KvbString& errorText, RepositoryActionEvent* listener) override;
    bool exportObjectByPath(const KvbString& objectPath, const KvbString& objectType, KvbString& document,
                            KvbString& errorText) override;
    bool importObjectToPath(const KvbString& objectPath, const KvbString& document, KvbString& errorText) override;
    bool deleteObjectByPath(const KvbString& objectPath, const KvbString& objectType, KvbString& errorText) override;
    void setSerializeFlag(bool flag) override;
    bool importObject(const KvbString& document, int folderId, KvbString& errorText) override;
    bool updateObjectOnImport(int targetId, const KvbString& objectType, const KvbString& targetUUID,
                              const KvbString& document, int folderId, KvbString& errorText,
                              RepositoryActionEvent* listener) override;

    // For the object managers and records.
    Repository* getRepository() const { return repository; }
    RepositoryMetadataSerializationContext* serializationContext() const { return context; }
    Logger* getLogger() const { return logger; }
    bool serializeFlag() const { return serialize; }
    // Logs the start and end at information level and serializes root with
    // the serialize flag.
    bool serializeObject(RepositoryMetadataObject* root, KvbString& document, KvbString& errorText);
    // The folder manager's resolveObjectPath; both ids -1 and the texts
    // empty until it answers. True, with nothing resolved, when there is no
    // repository or no folder manager.
    bool resolveObjectPath(const KvbString& objectPath, const KvbString& objectType, int* folderId, int* objectId,
                           KvbString* itemName, KvbString* uuid, KvbString* errorText);
    // Gives the context the path of the object (id, type) as the source of
    // later messages; when the folder manager cannot place it, message 1591
    // is logged and "[UNKNOWN <type> Id=<id> UUID=<uuid>]" is used.
    void setCurrentObjectPath(int objectId, const KvbString& objectType, const KvbString& objectUUID);
    // The object manager registered for type (matched exactly), or null.
    RepositoryObjectManagerImpl* findObjectManager(const KvbString& type) const;

    // Test seam: puts objectManager in the place of the one registered for
    // type (a key of the table) and returns that one, which the caller then
    // owns; null, changing nothing, for a type that is not registered.
    RepositoryObjectManagerImpl* replaceObjectManager(const char* type, RepositoryObjectManagerImpl* objectManager);

  private:
    ~RepositoryImportExportManagerImpl();

    bool exportObjectUnguarded(int objectId, const KvbString& objectType, const KvbString& objectUUID,
                               KvbString& document, KvbString& errorText, RepositoryActionEvent* listener);
    bool importObjectToPathUnguarded(const KvbString& objectPath, const KvbString& document, KvbString& errorText);
    bool importAtFreePath(RepositoryFolderManager* folders, RepositoryMetadataObject* root,
                          const KvbString& objectPath, int folderId, const KvbString& itemName,
                          KvbString& errorText);
    bool deleteObjectByPathUnguarded(const KvbString& objectPath, const KvbString& objectType,
                                     KvbString& errorText);
    bool updateObjectUnguarded(int targetId, const KvbString& objectType, const KvbString& targetUUID,
                               RepositoryMetadataObject* root, int folderId, KvbString& errorText);
    // A failure of the manager's own: text is its one level-5 record and
    // the error text.
    void failWith(int line, const KvbString& text, KvbString& errorText);
    // A failure whose text ends with a reason from below: recorded once
    // (reposRecordFailure: at level 2 when this public call has made its
    // record) and made the error text.
    void failWithReason(int line, const KvbString& text, KvbString& errorText);
    // The end of an object manager's call that gave ok: a failure is
    // recorded once (reposRecordFailure of errorText, or otherwise when the
    // kind left no text). Returns ok.
    bool kindDone(int line, bool ok, const KvbString& otherwise, KvbString& errorText);
    // Message 1781: type is not one of the known types for operation
    // ("export", "import", ...), with the known ones named.
    KvbString unknownType(const KvbString& type, const char* operation) const;
    // Runs step as one transaction level on the repository's backend (the
    // caller's level joined when one is open): committed when step gives
    // true, rolled back otherwise, so a failed import leaves no row of it.
    // The repository events of its rows go out after the commit. With root,
    // the ids its kind says an import of root draws are drawn ahead, before
    // the level begins (IdsAheadScope). A level
    // that cannot begin or commit gives false with the backend's reason
    // after the error text.
    bool runAsOneUnit(KvbString& errorText, const std::function<bool()>& step,
                      RepositoryMetadataObject* root = nullptr);
    // The backend of the repository's data access objects; null without a
    // repository or when it is not one of the library's own.
    ReposDataAccess* repositoryBackend() const;
    // Whether an object of type may be filed under folderId (the check a
    // move to a folder makes): false with the reason in errorText, and to
    // the listener, for a folder without a row, before anything is written.
    bool folderAccepts(int folderId, const KvbString& type, KvbString& errorText);

    // Keys are the program's own constant type names. Byte-wise, over at
    // most 255 characters: a type differing only in letter case is unknown.
    struct TypeNameLess {
        bool operator()(const char* a, const char* b) const { return std::strncmp(a, b, 255) < 0; }
    };

    // Keeps the repository, and its backend, open while the service lives.
    ReposShare share;
    Repository* repository = nullptr;  // not owned
    // Null when it could not be made: export, import and update then fail.
    RepositoryMetadataSerializationContext* context = nullptr;  // owned
    bool serialize = true;
    Logger* logger = nullptr;
    std::map<const char*, RepositoryObjectManagerImpl*, TypeNameLess> objectManagers;  // owns the managers
};
