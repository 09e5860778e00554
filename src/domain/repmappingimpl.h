#pragma once

// The field mapping objects: FieldMappingAdminImpl creates, lists and loads
// mappings; FieldMappingImpl is one loaded mapping, which can write a value
// back into the mapped row of an outside table through the connection cache.
// Each object works through a common data access object of its own over the
// repository's backend, which holds a share of the repository: the
// repository stays open while any of them lives.

#include <map>
#include <vector>

#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/field_mapping_admin_object.h"
#include "reposadmin/field_mapping_object.h"

class CommonRDAImpl;
class ConnCacheSingleton;
class Logger;
class Repository;
class ReposDataAccess;

// What the repository object of this library offers beyond the public
// interface, so that an object handed only a Repository can reach the
// backend beneath it without knowing the layer that implements it.
class ReposBackendOwner {
  public:
    virtual ReposDataAccess* getBackend() const = 0;

  protected:
    ~ReposBackendOwner() = default;
};

// The backend of a repository made by this library; null for any other.
ReposDataAccess* repmappingBackendOf(Repository* repository);

class FieldMappingAdminImpl final : public FieldMappingAdminObject {
  public:
    FieldMappingAdminImpl() = default;

    // Once only: an object that has a repository or a common object answers
    // true unchanged. A null repository leaves the object without a common
    // object (every operation then fails with message 3) and answers true.
    // backend is the repository's (repmappingBackendOf when null).
    bool init(KvbString* error, Repository* repository, ReposDataAccess* backend = nullptr);

    void release() override;
    bool addMapping(KvbString* error, const KvbString& name, const KvbString& description, const KvbString& user,
                    int folderId, int* id) override;
    ReposDataAccessCursor* getMappings(KvbString* error) override;
    FieldMappingObject* getMapping(KvbString* error, int mapId) override;

  private:
    ~FieldMappingAdminImpl() = default;
    bool fail(KvbString* error, const KvbString& text, int line);
    // A failure of the common data access object, which logged it already:
    // its reason into *error, and no second level-5 record.
    bool failCommon(KvbString* error, const KvbString& reason, int line);

    Logger* logger = nullptr;
    Repository* repository = nullptr;
    ReposDataAccess* backend = nullptr;
    CommonRDAImpl* common = nullptr;
};

class FieldMappingImpl final : public FieldMappingObject {
  public:
    // One mapped column as loaded; value is what a write-back binds.
    struct MappedColumn {
        KvbString column;
        KvbDatavar value;
        bool isKey = false;
    };
    // One mapped table of a data source.
    struct MappedTable {
        KvbString catalog;
        KvbString schema;
        KvbString table;
        std::vector<MappedColumn> columns;
    };
    // The tables reached through one data source and connection type, by
    // makeTableKey.
    struct FieldMappingTable {
        KvbString dsn;
        int connectionType = 0;
        std::map<KvbString, MappedTable> tables;
    };

    FieldMappingImpl() = default;

    // Once only (an object with a common object answers true). Attaches the
    // object's connection-cache holder.
    bool init(KvbString* error, Repository* repository, ReposDataAccess* backend, int id, const KvbString& name,
              const KvbString& description, int folderId, const KvbString& createdUser, const KvbDate& created,
              const KvbString& modifiedUser, const KvbDate& modified, const KvbString& uuid);

    int getId() override { return id; }
    KvbString getName() override { return name; }
    KvbString getDescription() override { return description; }
    KvbString getCreatedUser() override { return createdUser; }
    KvbDate getCreatedDate() override { return created; }
    KvbString getModifiedUser() override { return modifiedUser; }
    KvbDate getModifiedDate() override { return modified; }
    int getFolderId() override { return folderId; }
    KvbString getUUID() override { return uuid; }
    void release() override;
    bool addColumn(KvbString* error, const KvbString& dsn, const KvbString& catalog, const KvbString& schema,
                   const KvbString& table, const KvbString& column, bool isKey, int connectionType) override;
    ReposDataAccessCursor* getTables(KvbString* error) override;
    ReposDataAccessCursor* getKeyColumns(KvbString* error, const KvbString& dsn, const KvbString& catalog,
                                         const KvbString& schema, const KvbString& table,
                                         int connectionType) override;
    ReposDataAccessCursor* getColumns(KvbString* error) override;
    bool setName(KvbString* error, const KvbString& name, const KvbString& user) override;
    bool setDescription(KvbString* error, const KvbString& description, const KvbString& user) override;
    bool setFolderId(KvbString* error, int folderId, const KvbString& user) override;
    bool updateColumnValue(KvbString* error, const KvbDatavar& value, const KvbString& dsn,
                           const KvbString& catalog, const KvbString& schema, const KvbString& table,
                           int connectionType, int keyCount, const FieldMappingKey* keys) override;

    // Rebuilds tables from the mapping's MAPCON rows.
    bool loadTables(KvbString* error);
    // "dsn.catalog.schema.table"; a null part reads as empty.
    static KvbString makeTableKey(const KvbString& dsn, const KvbString& catalog, const KvbString& schema,
                                  const KvbString& table);
    const std::vector<FieldMappingTable>& loadedTables() const { return tables; }

  private:
    ~FieldMappingImpl();
    bool fail(KvbString* error, const KvbString& text, int line);
    bool failNoCommon(KvbString* error, int line);
    // A failure of the common data access object, which logged it already:
    // its reason into *error, and no second level-5 record.
    bool failCommon(KvbString* error, int line);
    // Message 678 with the reason.
    bool refuse(KvbString* error, const KvbString& reason, int line);

    int id = 0;
    int folderId = 0;
    KvbString name{""};
    KvbString description{""};
    KvbString createdUser{""};
    KvbString modifiedUser{""};
    KvbString uuid{""};
    KvbDate created;
    KvbDate modified;
    Logger* logger = nullptr;
    std::vector<FieldMappingTable> tables;
    ConnCacheSingleton* connectionCache = nullptr;
    CommonRDAImpl* common = nullptr;
};
