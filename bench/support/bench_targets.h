#pragma once

// The two repositories a domain object's benchmark runs on, each made once
// per program: a SQLite file in a folder of its own, and a PostgreSQL
// database of its own when the server of tools/run_tests.sh --bench is
// there. A Target holds the backend (RdaPtr backend) and the objects that
// prepare(target, postgres) makes on it.

#include <cstdio>
#include <memory>
#include <string>

#include "access/rda_impl.h"
#include "dac_test_support.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/backend_kind.h"
#include "reposadmin/repos_data_access.h"

namespace benchsupport {

struct RdaRelease {
    void operator()(ReposDataAccess* r) const { r->release(); }
};
using RdaPtr = std::unique_ptr<ReposDataAccess, RdaRelease>;

template <class Target>
struct BenchTargets {
    dactest::DacTempDir dir;
    std::string file;
    std::unique_ptr<Target> sqlite;
    std::unique_ptr<dactest::DacPgTestDatabase> pgDatabase;
    KvbString pgConnection;
    std::unique_ptr<Target> pg;

    // The SQLite target, set up on the first call; null (the reason on
    // stderr) when it could not be.
    template <class Prepare>
    Target* sqliteTarget(const char* fileName, Prepare prepare) {
        if (!sqliteTried_) {
            sqliteTried_ = true;
            file = dir.file(fileName);
            sqlite = std::make_unique<Target>();
            KvbString error;
            sqlite->backend.reset(createReposDataAccess(BACKEND_SQLITE_CREATE, KvbString(file), "", nullptr, &error));
            if (!sqlite->backend || !prepare(*sqlite, false)) {
                std::fprintf(stderr, "SQLite set-up failed: %s\n",
                             sqlite->backend ? sqlite->backend->getLastError().c_str() : error.c_str());
                sqlite.reset();
            }
        }
        return sqlite.get();
    }

    // The PostgreSQL target, likewise; null without a server.
    template <class Prepare>
    Target* pgTarget(Prepare prepare) {
        if (!pgDatabase) {
            pgDatabase = std::make_unique<dactest::DacPgTestDatabase>();
            if (!pgDatabase->ok()) return nullptr;
            pgConnection = pgDatabase->connectionString();
            pg = std::make_unique<Target>();
            KvbString error;
            pg->backend.reset(createReposDataAccess(BACKEND_CONNECTIVITY, pgConnection + KvbString("KVXTYPE=ODBC;"),
                                                    "", nullptr, &error));
            if (!pg->backend || !prepare(*pg, true)) {
                std::fprintf(stderr, "PostgreSQL set-up failed: %s\n",
                             pg->backend ? pg->backend->getLastError().c_str() : error.c_str());
                pg.reset();
            }
        }
        return pg.get();
    }

    // The targets before the database they live in.
    void release() {
        sqlite.reset();
        pg.reset();
        pgDatabase.reset();
    }

private:
    bool sqliteTried_ = false;
};

}  // namespace benchsupport
