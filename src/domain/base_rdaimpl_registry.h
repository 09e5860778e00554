#pragma once

// The object-type registry: for each of the eight registered object types,
// its table and the names of the columns one SQL form needs (UUID, id, name,
// folder, description and audit columns). The table is constant and lives
// for the whole program, so lookups cost no allocation.

#include <span>

#include "kvbase/kvb_string.h"

class ReposDataAccess;

struct ObjectTypeDescriptor {
    const char* typeName;
    const char* tableKey;  // the dictionary name of the table
    const char* uuidColumn;
    const char* idColumn;
    const char* nameColumn;
    const char* folderIdColumn;
    const char* descriptionColumn;
    const char* createdDateColumn;
    const char* createdUserColumn;
    const char* modifiedDateColumn;
    const char* modifiedUserColumn;
};

class ObjectTypeRegistry {
  public:
    // The descriptor of typeName, matched exactly; null for an unregistered
    // or empty name.
    static const ObjectTypeDescriptor* findType(const KvbString& typeName);
    // Every registered type, in registration order.
    static std::span<const ObjectTypeDescriptor> types();
    // The types that folder listings cover, in listing order:
    // DataExploration, ProfileJob, Rule, Task.
    static std::span<const ObjectTypeDescriptor* const> folderListedTypes();
};

// The object select of a type, with its ten columns in ObjectInfoRow order:
// "SELECT '<type>' AS OBJTYPE, <uuid>, <id>, <name>, <folder>, <created>,
// <modified>, <created user>, <modified user>, <description> FROM <table>"
// followed by tail (for example " WHERE FLDR_ID=? "). The table name comes
// from the backend (prefix and quoting).
KvbString objectSelectSql(ReposDataAccess* backend, const ObjectTypeDescriptor& type, const char* tail);
