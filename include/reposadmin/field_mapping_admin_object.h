#pragma once

#include "kvbase/kvb_string.h"
#include "reposadmin/field_mapping_object.h"
#include "reposadmin/repos_data_access_cursor.h"

// Creates, lists and loads field mappings (see field_mapping_object.h).
//
// Made by Repository::createFieldMappingAdmin. The caller ends it with
// release() (there is no public destructor); mapping objects it handed out
// live on until their own release(). Each keeps the repository open while
// it lives, even after the repository was released.
//
// Every operation's error out-parameter may be null; a failure writes its
// text there and logs it at level 5 on "KV.Repos.ReposAdmin". Not
// thread-safe.
//
// The order of the operations is fixed.
class FieldMappingAdminObject {
  public:
    virtual void release() = 0;
    // A new mapping with a new UUID, created and modified now by user; *id
    // (when not null) receives its id.
    virtual bool addMapping(KvbString* error, const KvbString& name, const KvbString& description,
                            const KvbString& user, int folderId, int* id) = 0;
    // Every FLDMAP row (MAP_ID, MAP_NAME, MAP_DESC, MAP_UUID, MAP_CRDT,
    // MAP_EDDT, MAP_CRUS, MAP_EDUS, FLDR_ID); the caller releases it.
    virtual ReposDataAccessCursor* getMappings(KvbString* error) = 0;
    // The mapping mapId, or null (message 1532 when there is no such
    // mapping). The caller releases it.
    virtual FieldMappingObject* getMapping(KvbString* error, int mapId) = 0;

  protected:
    ~FieldMappingAdminObject() = default;
};
