#pragma once

// The object managers: the kind-specific part of deleting, exporting and
// importing one repository object, one class per type name of the
// import/export manager's table. Each operation takes the data access object
// of its kind from the repository and releases it before it returns.
//
// The steps every kind repeats are written once here (the protected
// operations of RepositoryObjectManagerImpl): the delete with its Deleted
// event, the export frame, the object path of a newly imported object, and
// the name and UUID decision of an update on import.

#include <functional>

#include "domain/id_blocks.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/repository.h"
#include "services/impexp/repmetacommon.h"

class MetadataExporter;
class ReposDataAccessCursor;
class Repository;
class RepositoryImportExportManagerImpl;
class RepositoryMetadataObject;
class RepositoryMetadataSerializationContext;

class RepositoryObjectManagerImpl {
  public:
    explicit RepositoryObjectManagerImpl(RepositoryImportExportManagerImpl* manager) : manager(manager) {}
    RepositoryObjectManagerImpl(const RepositoryObjectManagerImpl&) = delete;
    RepositoryObjectManagerImpl& operator=(const RepositoryObjectManagerImpl&) = delete;

    // Deletes the manager; every kind shares it.
    virtual void release();
    virtual bool deleteObject(int objectId, const KvbString& objectUUID, KvbString& errorText) = 0;
    virtual bool exportObject(int objectId, const KvbString& objectUUID, KvbString& document,
                              KvbString& errorText) = 0;
    // Imports root as a new object in folderId; a non-empty newName replaces
    // the document's name.
    virtual bool importObject(RepositoryMetadataObject* root, int folderId, const KvbString& newName,
                              KvbString& errorText) = 0;
    // Writes root over the object targetId, whose stored UUID and name are
    // targetUUID and targetName.
    virtual bool updateObjectOnImport(RepositoryMetadataObject* root, int targetId, const KvbString& targetUUID,
                                      int folderId, const KvbString& targetName, KvbString& errorText) = 0;
    // The ids of each counter key an import of root as a new object draws,
    // as far as the document tells (more is drawn as it goes, ids not used
    // stay unused); none where the kind draws too few to matter.
    virtual IdCounts idsNeeded(RepositoryMetadataObject* /*root*/) { return {}; }

  protected:
    virtual ~RepositoryObjectManagerImpl() = default;

    Repository* repository() const;
    RepositoryMetadataSerializationContext* context() const;

    // The delete step. runDelete calls the kind's delete with the id and, on
    // failure, puts its data access object's text into accessError. A
    // failure copies that text into errorText when copyErrorText (else
    // errorText is left as it was); a success posts a Deleted change of
    // typeName through the installed repository event manager when
    // postsDeletedEvent. Without a repository: false with a reason.
    bool deleteWithEvent(const char* typeName, bool postsDeletedEvent, bool copyErrorText, int objectId,
                         const KvbString& objectUUID, KvbString& errorText,
                         const std::function<bool(KvbString& accessError)>& runDelete);

    // The delete of a kind whose row one data access object deletes: the
    // object from open (none: false with the repository's text), then
    // deleteWithEvent around remove, whose failure gives the object's own
    // text or, when it has none, fallback.
    template <class Access>
    bool deleteThrough(const char* typeName, bool postsDeletedEvent, int objectId, const KvbString& objectUUID,
                       KvbString& errorText, Access* (Repository::*open)(), bool (Access::*remove)(int),
                       const KvbString& fallback) {
        Repository* repos = repository();
        AccessPtr<Access> access(repos != nullptr ? (repos->*open)() : nullptr);
        if (repos != nullptr && access == nullptr) {
            errorText = textOr(repos->getErrorMessage());
            return false;
        }
        return deleteWithEvent(typeName, postsDeletedEvent, true, objectId, objectUUID, errorText,
                               [&](KvbString& accessError) {
                                   if ((access.get()->*remove)(objectId)) return true;
                                   accessError = reasonOr(accessText(access.get()), fallback);
                                   return false;
                               });
    }

    // The export frame: a root object of typeName from the context (none:
    // noObjectText), the kind's record from buildRecord (null: noRecordText),
    // its exportTo, then the manager's serializeObject. The record is freed
    // before returning. Without a repository: false with a reason.
    bool exportWithRecord(const char* typeName, const KvbString& objectUUID, KvbString& document,
                          KvbString& errorText, const char* noObjectText, const char* noRecordText,
                          const std::function<MetadataExporter*()>& buildRecord);

    // After the row of an imported object was written: its TARGETID, its
    // path as the source of later messages (the bracketed stand-in when the
    // folder manager cannot place it) and createdText to the listener at
    // information level.
    void recordImported(RepositoryMetadataObject* root, const char* typeName, int newId,
                        const KvbString& documentUUID, const char* createdText);

    // The name and UUID an update on import writes. findIdByUUID gives the
    // id of an object of the kind holding a UUID (-1 when none); null means
    // the kind has no such look-up, and a differing target UUID is then
    // always kept. Each decision sends its text to the listener at
    // information level.
    struct UpdateIdentity {
        KvbString name;
        KvbString uuid;
        // The holder of the document's UUID could not be read (kRowsNotRead):
        // nothing was decided, and the update must fail (identityNotRead).
        bool holderUnread = false;
    };
    UpdateIdentity decideUpdateIdentity(const char* typeName, int targetId, const KvbString& documentName,
                                        const KvbString& documentUUID, const KvbString& targetName,
                                        const KvbString& targetUUID,
                                        const std::function<int(const KvbString& uuid)>& findIdByUUID);
    // Fails an update whose UpdateIdentity has holderUnread, with reason.
    bool identityNotRead(const char* typeName, const KvbString& reason, KvbString& errorText);

    // The id column of the first row, and of the last one (every row read);
    // -1 when there is no row or no such column, kRowsNotRead when the query
    // failed or a row could not be read (never "not found": an import would
    // make the object again). Column names are matched ignoring letter case.
    // The cursor is released.
    // searched: whether the find named anything (searches()); a null cursor
    // of a find that named nothing is "none".
    static int firstRowId(bool searched, ReposDataAccessCursor* cursor, const char* idColumn,
                          KvbString* uuidOut = nullptr, const char* uuidColumn = nullptr);
    static int lastRowId(bool searched, ReposDataAccessCursor* cursor, const char* idColumn);

    RepositoryImportExportManagerImpl* manager;  // not owned
};

// Releases an object manager; nothing for null.
void releaseObjectManager(RepositoryObjectManagerImpl* objectManager);

// The kinds, in the order the import/export manager registers their types
// ("Task", "Rule", "CustomMetric", "DataExploration", "ProfileJob",
// "Collection", "Source", "Threshold", "Dimension"). Each overrides the same
// four operations, and any more given after its name.
#define REPOS_OBJECT_MANAGER(Name, ...)                                                                           \
    class Name final : public RepositoryObjectManagerImpl {                                                        \
      public:                                                                                                      \
        using RepositoryObjectManagerImpl::RepositoryObjectManagerImpl;                                            \
        bool deleteObject(int objectId, const KvbString& objectUUID, KvbString& errorText) override;               \
        bool exportObject(int objectId, const KvbString& objectUUID, KvbString& document,                          \
                          KvbString& errorText) override;                                                          \
        bool importObject(RepositoryMetadataObject* root, int folderId, const KvbString& newName,                  \
                          KvbString& errorText) override;                                                          \
        bool updateObjectOnImport(RepositoryMetadataObject* root, int targetId, const KvbString& targetUUID,       \
                                  int folderId, const KvbString& targetName, KvbString& errorText) override;       \
        __VA_ARGS__                                                                                                \
    }

REPOS_OBJECT_MANAGER(ProfileJobManagerImpl, IdCounts idsNeeded(RepositoryMetadataObject* root) override;);
REPOS_OBJECT_MANAGER(RuleManagerImpl);
REPOS_OBJECT_MANAGER(TaskManagerImpl);
REPOS_OBJECT_MANAGER(DataExplorationManagerImpl);
REPOS_OBJECT_MANAGER(CustomMetricManagerImpl);
REPOS_OBJECT_MANAGER(CollectionManagerImpl);
REPOS_OBJECT_MANAGER(SourceManagerImpl);
REPOS_OBJECT_MANAGER(DimensionManagerImpl);
REPOS_OBJECT_MANAGER(ThresholdManagerImpl);

#undef REPOS_OBJECT_MANAGER
