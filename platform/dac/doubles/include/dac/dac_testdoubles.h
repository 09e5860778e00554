#pragma once

// Test doubles of the connectivity layer, for traits no driver here produces
// (DBMS types 1, 9, 14, 16, the names "SAP" and "BASE", information 12 = 1)
// and for failures at a chosen call. Each scope installs its factory through
// dacSetDataSourceFactory and restores the previous one when it ends; scopes
// must not overlap in time from different threads.

#include <memory>
#include <optional>
#include <vector>

#include "dac/dac.h"

// What the trait-override decorator reports and which call it fails.
struct DacTraitConfig {
    int dbmsType = DAC_DBMS_GENERIC;
    KvbString dbmsName{"SQLite"};
    int connectionMode = DAC_MODE_ID_RESEED;
    KvbString quote{""};
    // Information 5, 6 and 12; unset ones are unknown (getInfo false).
    std::optional<int> maxIdentifier;
    std::optional<int> maxText;
    std::optional<int> separateConnection;
    // The n-th call (counted from 1 over every connection of the scope) fails
    // with failText; 0 fails none. Executes count connection and statement
    // executes alike; commits count endTransaction(true).
    int failConnect = 0;
    int failExecute = 0;
    int failPrepare = 0;
    int failCommit = 0;
    // Also counted from 1 over the scope: beginTransaction calls, statement
    // setParameter calls, and fetches of every result set the scope hands out.
    int failBegin = 0;
    int failBind = 0;
    int failFetch = 0;
    // dacCreateDataSource gives null while the scope lives.
    bool noDataSource = false;
    KvbString failText{"injected failure"};
};

// While it lives, dacCreateDataSource hands out a data source whose
// connections are real ones of the default drivers (normally native SQLite,
// "KVXTYPE=SQLITE;FILE=...") wrapped to report the configured traits.
class DacTraitOverrideScope {
public:
    explicit DacTraitOverrideScope(DacTraitConfig config);
    ~DacTraitOverrideScope();
    DacTraitOverrideScope(const DacTraitOverrideScope&) = delete;
    DacTraitOverrideScope& operator=(const DacTraitOverrideScope&) = delete;

    // Decorated connections not yet freed.
    int openConnections() const;
    // Calls seen so far, failed ones included.
    int connects() const;
    int executes() const;
    int prepares() const;
    // Queries run on a connection without a prepared statement.
    int queries() const;
    int commits() const;
    int begins() const;
    int binds() const;
    int fetches() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    DacDataSourceFactory previous_;
};

// While it lives, dacCreateDataSource hands out a data source whose
// connections (any connection string) keep every SQL text they are given and
// touch no database: executes succeed, queries give empty results, an empty
// table definition comes in the recording dialect (the forms of DBMS type 14:
// generic type words, names unquoted, no PRIMARY KEY clause), and a named
// lookup finds no table.
class DacRecordingScope {
public:
    struct Config {
        int dbmsType = 14;
        KvbString dbmsName{"RECORDER"};
        int connectionMode = DAC_MODE_BULK_LOAD;
        std::optional<int> maxIdentifier;
        std::optional<int> maxText;
        std::optional<int> separateConnection;
    };
    DacRecordingScope();
    explicit DacRecordingScope(Config config);
    ~DacRecordingScope();
    DacRecordingScope(const DacRecordingScope&) = delete;
    DacRecordingScope& operator=(const DacRecordingScope&) = delete;

    // Every SQL text run (execute, query, and each execution of a prepared
    // statement), over all connections, in order.
    std::vector<KvbString> statements() const;
    // The same in order with the transaction calls between them, as the
    // markers "<begin>", "<commit>" and "<rollback>".
    std::vector<KvbString> calls() const;
    void clear();
    int openConnections() const;
    int transactionsBegun() const;
    int transactionsCommitted() const;
    int transactionsRolledBack() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    DacDataSourceFactory previous_;
};
