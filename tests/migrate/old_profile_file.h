#pragma once

// Writes old single-file profile repositories with raw sqlite3, in the layout
// each old version had. Shared by the migration tests and benchmark.

#include <string>

struct sqlite3;

namespace oldprofile {

// A raw sqlite3 connection (creating the file), for fixtures and checks.
class RawDb {
  public:
    explicit RawDb(const std::string& path);
    ~RawDb();
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    bool ok() const { return db_ != nullptr; }
    // Runs statements; false with the text in error().
    bool exec(const std::string& sql);
    // The first column of the first row as text ("<null>" for NULL, "<none>"
    // without a row, "<error: ...>" on failure).
    std::string text(const std::string& sql);
    long long count(const std::string& table);
    const std::string& error() const { return error_; }
    sqlite3* handle() const { return db_; }

  private:
    sqlite3* db_ = nullptr;
    std::string error_;
};

struct OldFileOptions {
    double version = 1.9;
    // Rows of every table (ids 1..rows).
    int rows = 2;
    // Frequency data: fields 1..frequencyFields in the single table frqdist,
    // and the tables frqdist<7..> (as many) that files from 1.9 keep; both
    // are written whatever the version, so that the wrong list shows.
    int frequencyFields = 2;
    int frequencyRows = 3;
};

// Every old table, in the layout of the version where the version has it and
// otherwise in its earliest layout (so a reader that ignored the version
// would find rows to copy), with generic values: an INTEGER column holds the
// row number, a REAL column the row number plus 0.25, a TEXT column
// "<column>_<row>".
bool writeOldProfileFile(const std::string& path, const OldFileOptions& options,
                         std::string* error);

// The old tables a file of that version holds, as (old table, dictionary
// table, first version) triples, for the checks.
struct OldTable {
    const char* oldName;
    const char* dictionaryName;
    double since;  // the first version the migration copies it from
};
extern const OldTable kOldTables[];
extern const int kOldTableCount;

}  // namespace oldprofile
