#pragma once

// The project's speed goals: the ratio, library over the careful raw program
// doing the same work in the same run, that each benchmark line should stay
// within. A program prints its lines against these, and bench/README.md
// gives the same table with the last measured figures.

namespace benchsupport::goal {

// Creating a file repository, against the sqlite3 shell running the
// library's own DDL script in one transaction.
inline constexpr double kCreateFile = 2.0;
// Creating on PostgreSQL, against psql -1 on the same script.
inline constexpr double kCreatePostgres = 1.2;
// Ids and inserts in one transaction, direct SQLite road.
inline constexpr double kIdsAndInserts = 1.3;
// A 100k-row select read through a cached cursor, direct SQLite road.
inline constexpr double kCachedSelect = 1.5;
// Copying FLD rows file to file (1M rows), against raw sqlite3.
inline constexpr double kCopyFileToFile = 1.2;
// A 20 MB big string on the native SQLite road, against the direct road.
inline constexpr double kBigStringNativeSqlite = 2.0;
// Opening on PostgreSQL to the first query, against a raw ODBC connect and
// the same query.
inline constexpr double kOpenPostgres = 1.3;

// Goals of paths the list above does not name.
inline constexpr double kOpenFile = 10.0;
inline constexpr double kCopyFileToPostgres = 2.0;
inline constexpr double kBackupRestore = 2.0;
inline constexpr double kLayerStatement = 1.2;     // connectivity layer, PostgreSQL insert and select
inline constexpr double kLayerSqlite = 1.5;        // connectivity layer, native SQLite insert and select
inline constexpr double kDacIdsAndInserts = 1.3;   // connectivity backend
inline constexpr double kDacSelect = 1.5;          // connectivity backend
inline constexpr double kDacBulkLoad = 1.3;
inline constexpr double kDacCreateTables = 1.5;
inline constexpr double kCommonAddField = 2.5;
inline constexpr double kItemsInFolder = 2.0;
inline constexpr double kEvents = 1.5;
inline constexpr double kGroupResults = 1.5;
inline constexpr double kProjectFields = 2.0;
inline constexpr double kMigrate = 2.0;
inline constexpr double kFillUuids = 3.0;
// Re-analysing the lineage of an unchanged task of 200 rules, each with a
// "tablewrite" event, direct SQLite road.
inline constexpr double kReanalyzeTask = 3.0;
// A profile job import of 1,000 fields, against the careful program writing
// the same rows in one transaction: SQLite file on an ordinary disk; and
// PostgreSQL with fsync on against libpq sending each table's rows as COPY.
inline constexpr double kProfileImport = 2.0;
inline constexpr double kProfileImportPostgres = 3.0;
// A profile job built through the profile data access object's calls in
// one transaction, against the careful program writing the same rows.
inline constexpr double kProfileJobCalls = 2.0;
inline constexpr double kProfileJobCallsPostgres = 2.5;
// A task import of 1,000 members, likewise.
inline constexpr double kTaskImport = 2.5;
inline constexpr double kTaskImportPostgres = 2.5;
// Lineage analysis of every object of a 2,000-rule graph: the SQLite file's
// time over PostgreSQL's.
inline constexpr double kLineageSqliteOverPostgres = 3.0;

}  // namespace benchsupport::goal
