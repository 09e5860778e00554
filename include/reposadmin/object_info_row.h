#pragma once

// Registered repository objects: their type names, and the column layout of
// every object listing and object query.

// The eight registered object types. These exact texts (letter case
// included) are the type names accepted by the listing, moving, locking and
// path operations, the OBJTYPE column of listings, and the object types of
// repository events.
namespace ObjectTypeName {
inline constexpr const char* DataExploration = "DataExploration";
inline constexpr const char* ProfileJob = "ProfileJob";
inline constexpr const char* Rule = "Rule";
inline constexpr const char* Task = "Task";
inline constexpr const char* Source = "Source";
inline constexpr const char* Dimension = "Dimension";
inline constexpr const char* Dashboard = "Dashboard";
inline constexpr const char* Threshold = "Threshold";
}  // namespace ObjectTypeName

// Column positions of a row of an object listing (ReposDataAccessCursor,
// counted from 0). Read the columns by position: apart from OBJTYPE and
// FLDR_ID their names are those of each type's own table.
enum ObjectInfoRow : int {
    OBJINFO_TYPE = 0,           // the type name (OBJTYPE)
    OBJINFO_UUID = 1,           // text
    OBJINFO_ID = 2,             // int
    OBJINFO_NAME = 3,           // text
    OBJINFO_FOLDER_ID = 4,      // int (FLDR_ID); 0 is the root folder
    OBJINFO_CREATED_DATE = 5,   // real: days since 1899-12-30, local time
    OBJINFO_MODIFIED_DATE = 6,  // real, as above
    OBJINFO_CREATED_USER = 7,   // text
    OBJINFO_MODIFIED_USER = 8,  // text
    OBJINFO_DESCRIPTION = 9,    // text
    OBJINFO_COLUMN_COUNT = 10,
};
