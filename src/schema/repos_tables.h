#pragma once

#include "reposadmin/table_columns.h"

class Logger;

// The compiled schema dictionaries. Private to the library: callers reach the
// records only through TableCreateOptions and the operations that walk them.

// Record counts, end records included.
inline constexpr int kReposTableColumnCount = 983;     // 127 tables, 855 columns
inline constexpr int kNCOATableColumnCount = 148;      // 9 tables, 138 columns
inline constexpr int kNCOARunDetailColumnCount = 243;  // 241 statistics
inline constexpr int kCompoundIndexCount = 16;

extern const ColumnSpec reposTableColumns[kReposTableColumnCount];
extern const ColumnSpec ncoaTableColumns[kNCOATableColumnCount];
// The statistics of one NCOA run, stored as name/value rows; never turned
// into columns.
extern const ColumnSpec ncoaRunDetailColumns[kNCOARunDetailColumnCount];
extern const CompoundIndexSpec compoundIndexes[kCompoundIndexCount];

// True for an end record (and for null).
inline bool isEndRecord(const ColumnSpec* spec) {
    return spec == nullptr || spec->tableName == nullptr;
}

// Walking. Each thread has its own positions: a walk on one thread never
// disturbs a walk on another. Walk by calling the reset function and then the
// next function until it returns two end records in a row; one end record
// closes a table.
//
// None of these returns null: past the final end record, and for an index out
// of range, they return a shared all-zero end record.
void resetColumnSpecs();
const ColumnSpec* nextColumnSpec();
// Record at a 0-based position of reposTableColumns, end records counted.
const ColumnSpec* getColumnSpec(int index);

// One position serves both NCOA arrays, so a walk keeps one selector
// throughout: true walks ncoaRunDetailColumns, false ncoaTableColumns.
void resetNCOAColumnSpecs();
const ColumnSpec* nextNCOAColumnSpec(bool runDetails);
const ColumnSpec* getNCOAColumnSpec(int index, bool runDetails);

// Entry 0 to kCompoundIndexCount - 1 of compoundIndexes; null for any other
// index.
const CompoundIndexSpec* getCompoundIndex(int index);
// Why entry index of compoundIndexes is there; null for any other index.
const char* getCompoundIndexReason(int index);

// Checks the shipped main and NCOA dictionaries (not the run statistics) and
// logs every finding through the logger "KV.Repos.ReposAdmin.Tables". False
// when a table occurs again after another table, a column name repeats within
// a table, an index number is used twice, or an indexed column has index
// number 0; every other finding is a warning. Leaves the walking positions
// alone.
bool validateTableMetadata();

// The same checks over any pair of arrays, each closed by two end records
// (ncoa may be null: nothing more is checked). The current table carries over
// from main into ncoa, and index numbers must be unique across both.
bool validateColumnArrays(const ColumnSpec* main, const ColumnSpec* ncoa, Logger* log);
