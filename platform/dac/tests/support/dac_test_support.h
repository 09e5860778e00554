#pragma once

// Helpers for tests that need a database of their own.
//
// PostgreSQL: tools/run_tests.sh starts a throwaway server and exports
// REPOS_TEST_PG_DSN (a DSN name, or a whole connection string when it holds
// "="). DacPgTestDatabase creates a fresh database on it for one test and drops
// it afterwards. Without the variable or the server, ok() is false and error()
// says why: tests ASSERT on it, so they fail rather than skip.
//
// SQLite: DacTempDir gives a fresh folder removed at the end of the test.

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "dac/dac.h"

namespace dactest {

// The connection string of a server named in the environment variable (a
// DSN name, or a whole connection string when it holds "="), or an empty
// text with *why set to unset when the variable is empty.
inline KvbString pgConnectionStringFrom(const char* variable, const char* unset, std::string* why) {
    const char* dsn = std::getenv(variable);
    if (dsn == nullptr || *dsn == '\0') {
        if (why) *why = unset;
        return KvbString("");
    }
    const std::string text(dsn);
    if (text.find('=') != std::string::npos) return KvbString(text.back() == ';' ? text : text + ";");
    return KvbString("DSN=" + text + ";");
}

// The connection string of the test server, or an empty text with *why set.
inline KvbString pgBaseConnectionString(std::string* why) {
    return pgConnectionStringFrom("REPOS_TEST_PG_DSN",
                                  "REPOS_TEST_PG_DSN is not set: run the tests through tools/run_tests.sh "
                                  "(make test), which starts a PostgreSQL server for them",
                                  why);
}

// Opens a connection through the real drivers (not through an installed factory).
inline DacConnection* dacTestConnect(const KvbString& connection, std::string* why) {
    DacDataSource* source = dacCreateDefaultDataSource(0);
    KvbString resolved;
    DacConnection* conn = nullptr;
    if (source->resolveConnection(connection, &resolved, 0, 0)) conn = source->connect(resolved, 0, 0);
    if (conn == nullptr && why) *why = source->getErrorMessage().str();
    source->release();
    return conn;
}

class DacPgTestDatabase {
public:
    DacPgTestDatabase() { create(pgBaseConnectionString(&error_), "repos_t_"); }
    ~DacPgTestDatabase() {
        if (!ok_) return;
        DacConnection* admin = dacTestConnect(base_, nullptr);
        if (admin == nullptr) return;
        admin->execute(KvbString("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"), nullptr);
        admin->close();
    }
    DacPgTestDatabase(const DacPgTestDatabase&) = delete;
    DacPgTestDatabase& operator=(const DacPgTestDatabase&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }
    // The server's connection string with this database.
    KvbString connectionString() const { return base_ + KvbString("Database=" + name_ + ";"); }

protected:
    // For a database on another server: the derived class calls create().
    struct OnAnotherServer {};
    explicit DacPgTestDatabase(OnAnotherServer) {}
    // A fresh database, its name begun with prefix, on the server of base;
    // none when base is empty (error_ then says why).
    void create(const KvbString& base, const char* prefix) {
        base_ = base;
        if (base_.isEmpty()) return;
        static std::atomic<int> counter{0};
        std::random_device random;
        name_ = prefix + std::to_string(::getpid()) + "_" + std::to_string(++counter) + "_" +
                std::to_string(random() % 100000);
        DacConnection* admin = dacTestConnect(base_, &error_);
        if (admin == nullptr) {
            error_ = "cannot reach the test server (" + base_.str() + "): " + error_;
            return;
        }
        if (!admin->execute(KvbString("CREATE DATABASE " + name_), nullptr))
            error_ = "CREATE DATABASE failed: " + admin->getErrorMessage().str();
        else
            ok_ = true;
        admin->close();
    }

    std::string error_;

private:
    KvbString base_{""};
    std::string name_;
    bool ok_ = false;
};

class DacTempDir {
public:
    DacTempDir() {
        const char* root = std::getenv("REPOS_TEST_TMP");
        std::filesystem::path base = root && *root ? root : std::filesystem::temp_directory_path();
        std::filesystem::create_directories(base);
        std::string pattern = (base / "dactest.XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~DacTempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    DacTempDir(const DacTempDir&) = delete;
    DacTempDir& operator=(const DacTempDir&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace dactest
