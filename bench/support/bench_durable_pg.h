#pragma once

// A fresh database on the PostgreSQL server that keeps fsync on (its DSN in
// REPOS_BENCH_PG_FSYNC_DSN, started by tools/run_tests.sh --bench), for the
// write pairs whose cost is mostly commits: the test server runs with fsync
// off, where a commit costs nothing and a per-statement commit hides.

#include "dac_test_support.h"

namespace benchsupport {

class DurablePgDatabase : public dactest::DacPgTestDatabase {
public:
    DurablePgDatabase() : DacPgTestDatabase(OnAnotherServer{}) {
        create(dactest::pgConnectionStringFrom(
                   "REPOS_BENCH_PG_FSYNC_DSN",
                   "REPOS_BENCH_PG_FSYNC_DSN is not set: run through tools/run_tests.sh --bench", &error_),
               "repos_b_");
    }
};

}  // namespace benchsupport
