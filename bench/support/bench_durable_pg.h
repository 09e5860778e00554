#pragma once

// A fresh database on the PostgreSQL server that keeps fsync on (its DSN in
// REPOS_BENCH_PG_FSYNC_DSN, started by tools/run_tests.sh --bench), for the
// write pairs whose cost is mostly commits: the test server runs with fsync
// off, where a commit costs nothing and a per-statement commit hides.

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <string>

#include "dac_test_support.h"
#include "kvbase/kvb_string.h"

namespace benchsupport {

class DurablePgDatabase {
public:
    DurablePgDatabase() {
        const char* dsn = std::getenv("REPOS_BENCH_PG_FSYNC_DSN");
        if (dsn == nullptr || *dsn == '\0') {
            error_ = "REPOS_BENCH_PG_FSYNC_DSN is not set: run through tools/run_tests.sh --bench";
            return;
        }
        const std::string text(dsn);
        base_ = KvbString(text.find('=') != std::string::npos ? (text.back() == ';' ? text : text + ";")
                                                              : "DSN=" + text + ";");
        static std::atomic<int> counter{0};
        std::random_device random;
        name_ = "repos_b_" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + "_" +
                std::to_string(random() % 100000);
        DacConnection* admin = dactest::dacTestConnect(base_, &error_);
        if (admin == nullptr) return;
        ok_ = admin->execute(KvbString("CREATE DATABASE " + name_), nullptr);
        if (!ok_) error_ = "CREATE DATABASE failed on " + base_.str();
        admin->close();
    }
    ~DurablePgDatabase() {
        if (!ok_) return;
        DacConnection* admin = dactest::dacTestConnect(base_, nullptr);
        if (admin == nullptr) return;
        admin->execute(KvbString("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"), nullptr);
        admin->close();
    }
    DurablePgDatabase(const DurablePgDatabase&) = delete;
    DurablePgDatabase& operator=(const DurablePgDatabase&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    KvbString connectionString() const { return base_ + KvbString("Database=" + name_ + ";"); }

private:
    KvbString base_{""};
    std::string name_;
    std::string error_;
    bool ok_ = false;
};

}  // namespace benchsupport
