#pragma once

#include <cstdint>

// One column of one repository table, as the compiled schema dictionary holds
// it. Arrays of these records are closed per table by an end record (every
// field zero, tableName null); a second end record directly after the first
// closes the whole array. Callers that build their own arrays (for example
// from XML table definitions) pass them in TableCreateOptions with the same
// closing.
struct ColumnSpec {
    // The table's dictionary name; null only in an end record.
    const char* tableName;
    // Null in end records and in the metric placeholder (MetricColumns).
    const char* columnName;
    // A kvbType: 2 integer, 3 real (dates too), 4 string; 0 for the placeholder.
    std::int32_t type;
    // Maximum length of a string column in characters; 0 means none given.
    std::int32_t size;
    // Bits of ColumnFlag.
    std::int32_t flags;
    // Carried as data; nothing in the library reads it.
    std::int32_t generation;
    // A TableCategory; a table's category is that of its first column.
    std::int32_t category;
    // Number of the column's single-column index; 0 when it has none.
    std::int32_t indexNumber;
    // For a table's first column: the table's description, one TAB, then the
    // column's description. Later columns: the column's description.
    const char* description;
};

// Bits of ColumnSpec::flags.
enum ColumnFlag : std::int32_t {
    // String without a length limit.
    UnlimitedText = 0x01,
    // Stands for the 24 metric columns MET_0 to MET_23 of table FLD; has no
    // column name of its own.
    MetricColumns = 0x02,
    // Gets a single-column index numbered indexNumber.
    Indexed = 0x04,
    // Carried as data; nothing in the library tests it.
    Flag08 = 0x08,
    // Belongs to the table's primary key.
    PrimaryKey = 0x10,
    // Declared NOT NULL; only set in arrays built from XML table definitions.
    NotNull = 0x20,
};

// Values of ColumnSpec::category. Scoped, because "Repository" is also the
// name of the repository interface.
enum class TableCategory : std::int32_t {
    Profile = 1,
    Monitor = 2,
    ProfileMonitor = 3,
    Explorer = 4,
    Repository = 5,
    NCOA = 6,
};

// One two-column index of the dictionary: "KVCPD<number>" in a new SQLite
// file, "<prefix>CPD<number>" on a server ("idx_cpd<number>" where an upgrade
// adds it to a file opened directly).
struct CompoundIndexSpec {
    std::int32_t number;
    const char* tableName;
    const char* column1;
    // Null when the index has a single column.
    const char* column2;
};
