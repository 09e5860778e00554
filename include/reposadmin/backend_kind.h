#pragma once

// The first argument of createReposDataAccess: which backend to build.
enum BackendKind : int {
    // A database reached through the connectivity layer (connection string
    // and table prefix).
    BACKEND_CONNECTIVITY = 0,
    // A new SQLite database file (an existing file is opened, never emptied).
    BACKEND_SQLITE_CREATE = 1,
    // An existing SQLite database file.
    BACKEND_SQLITE_OPEN = 2,
};
