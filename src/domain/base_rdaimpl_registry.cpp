// The object-type registry.
#include "domain/base_rdaimpl_registry.h"

#include <array>
#include <string>

#include "reposadmin/object_info_row.h"
#include "reposadmin/repos_data_access.h"

namespace {

// A rule's name is its RU_DESC and its description RU_COMM; a task's UUID
// is its JB_CODE and its name JB_DESC.
constexpr std::array<ObjectTypeDescriptor, 8> kTypes{{
    {ObjectTypeName::DataExploration, "MPRJ", "PRJ_UUID", "PRJ_ID", "PRJ_NM", "FLDR_ID", "PRJ_COMM",
     "PADATE", "PCUSER", "PMDATE", "PMUSER"},
    {ObjectTypeName::ProfileJob, "JSETUP", "SU_UUID", "SU_ID", "SU_NAME", "FLDR_ID", "SU_DESC",
     "SU_CRDAT", "SU_CRUSR", "SU_EDDAT", "SU_EDUSR"},
    {ObjectTypeName::Rule, "RULE", "RU_UUID", "RU_ID", "RU_DESC", "FLDR_ID", "RU_COMM", "RU_CRDAT",
     "RU_CRUSR", "RU_EDDAT", "RU_USER"},
    {ObjectTypeName::Task, "MJOB", "JB_CODE", "JB_ID", "JB_DESC", "FLDR_ID", "JB_COMM", "JB_CRDAT",
     "JB_CRUSR", "JB_EDDAT", "JB_EDUSR"},
    {ObjectTypeName::Source, "EXSRC", "ES_UUID", "ES_ID", "ES_NAME", "FLDR_ID", "ES_DESC", "ES_CRDAT",
     "ES_CRUSR", "ES_EDDAT", "ES_EDUSR"},
    {ObjectTypeName::Dimension, "DIMENS", "UUID", "DIM_ID", "DIM_NAME", "FLDR_ID", "DIM_DESC", "CRDAT",
     "CRUSR", "EDDAT", "EDUSR"},
    {ObjectTypeName::Dashboard, "RPTGRP", "UUID", "GRP_ID", "GRP_NAME", "FLDR_ID", "GRP_DESC", "CRDAT",
     "CRUSR", "EDDAT", "EDUSR"},
    {ObjectTypeName::Threshold, "THRHLD", "UUID", "THR_ID", "THR_NAME", "FLDR_ID", "THR_DESC", "CRDAT",
     "CRUSR", "EDDAT", "EDUSR"},
}};

// These pointers pick rows of kTypes by index, so the first four rows there must stay
// DataExploration, ProfileJob, Rule and Task in that order. A row inserted above them would
// silently change which types folder listings cover.
constexpr std::array<const ObjectTypeDescriptor*, 4> kFolderListed{&kTypes[0], &kTypes[1], &kTypes[2],
                                                                   &kTypes[3]};

}  // namespace

// A linear scan that compares text, so a name in other letter case finds nothing. The pointer
// returned leads into kTypes: callers may keep it and must not free it.
const ObjectTypeDescriptor* ObjectTypeRegistry::findType(const KvbString& typeName) {
    if (typeName.isEmpty()) return nullptr;
    for (const ObjectTypeDescriptor& type : kTypes)
        if (typeName.view() == type.typeName) return &type;
    return nullptr;
}

std::span<const ObjectTypeDescriptor> ObjectTypeRegistry::types() { return kTypes; }

std::span<const ObjectTypeDescriptor* const> ObjectTypeRegistry::folderListedTypes() { return kFolderListed; }

// The type's name goes between quotes as it stands, so type should be a row of the registry.
// Nothing is put between table and tail: tail must bring its own leading space, or be empty for a
// select of the whole table.
KvbString objectSelectSql(ReposDataAccess* backend, const ObjectTypeDescriptor& type, const char* tail) {
    const KvbString table = backend->getTableName(type.tableKey, true, -1);
    std::string sql;
    sql.reserve(256);
    sql += "SELECT '";
    sql += type.typeName;
    sql += "' AS OBJTYPE";
    // This order differs from the descriptor's fields: both dates come before both users, and the
    // description is last. For RULE it gives RU_UUID, RU_ID, RU_DESC, FLDR_ID, RU_CRDAT, RU_EDDAT,
    // RU_CRUSR, RU_USER, RU_COMM. With OBJTYPE in front the UUID is column 1 and the description
    // column 9, counted from 0.
    for (const char* column : {type.uuidColumn, type.idColumn, type.nameColumn, type.folderIdColumn,
                               type.createdDateColumn, type.modifiedDateColumn, type.createdUserColumn,
                               type.modifiedUserColumn, type.descriptionColumn}) {
        sql += ", ";
        sql += column;
    }
    sql += " FROM ";
    sql += table.str();
    sql += tail;
    return KvbString(std::move(sql));
}
