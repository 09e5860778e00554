// Importers side by side on a PostgreSQL server with fsync on
// (REPOS_BENCH_PG_FSYNC_DSN, from tools/run_tests.sh --bench): 1, 2, 4 and 8
// processes, each importing profile jobs of 1,000 fields under names of its
// own, into ONE repository and into SEPARATE repositories (other table
// prefixes) of the same database. Jobs a second over the wall time from the
// moment every process has its repository open to the last import's end.
//
// The separate repositories are the raw side: the same imports with nothing
// shared but the server, so the ratio shows what one repository's writers
// cost each other. The goals, with 8 processes: one repository at least 0.8x
// the separate ones, and at least 3x one process.
//
//   many_writers_bench                            the whole measurement
//   many_writers_bench worker <connection> <prefix> <document> <tag> <jobs>
//                                                 one importer (run by the above)
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench_durable_pg.h"
#include "bench_owned.h"
#include "dac_test_support.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/profile_repository_data_access.h"
#include "reposadmin/repository.h"
#include "reposadmin/repository_admin.h"
#include "reposadmin/repository_import_export_manager.h"

namespace {

namespace fs = std::filesystem;
using benchsupport::Owned;

constexpr int kTables = 25;
constexpr int kFields = 40;
constexpr int kRules = 20;
constexpr int kCustomMetrics = 10;
constexpr int kProcessCounts[] = {1, 2, 4, 8};
constexpr int kMaxProcesses = 8;
// Jobs each process imports per measurement, and measurements per figure
// (the best is printed: on a shared machine the others are slowed by what
// else runs).
constexpr int kJobsPerProcess = 6;
constexpr int kRepetitions = 2;
constexpr double kGoalAgainstSeparate = 0.8;
constexpr double kGoalAgainstOne = 3.0;

[[noreturn]] void fail(const std::string& what, const std::string& why) {
    std::fprintf(stderr, "many_writers_bench: %s: %s\n", what.c_str(), why.c_str());
    std::exit(1);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The rules and custom metrics a job refers to (every repository has them,
// by the same UUIDs), and with withJob a job of 25 tables x 40 fields whose
// document the importers read.
void seed(Repository* repo, bool withJob) {
    Owned<CommonRepositoryDataAccess> common(repo->createCommonDataAccess());
    Owned<ProfileRepositoryDataAccess> profile(repo->createProfileDataAccess());
    if (!common || !profile) fail("objects", repo->getErrorMessage().str());
    std::vector<int> rules, metrics;
    for (int r = 0; r < kRules; ++r) {
        const std::string name = "Rule " + std::to_string(r), uuid = "RULE-UUID-" + std::to_string(r);
        rules.push_back(common->addRule(KvbString(name), "T", "x > 0", "g", "m", "u", KvbString(uuid), 0, "", ""));
        if (rules.back() <= 0 || !common->addRuleField(rules.back(), "RF", "rule field"))
            fail("rule", repo->getErrorMessage().str());
    }
    for (int m = 0; m < kCustomMetrics; ++m) {
        metrics.push_back(common->addCustomMetric(KvbString("Metric " + std::to_string(m)), "", "e", ""));
        if (metrics.back() <= 0 || !common->addCustomMetricField(metrics.back(), "in", "I"))
            fail("metric", repo->getErrorMessage().str());
    }
    if (!withJob) return;
    ProfileRepositoryDataAccess* p = profile.get();
    if (!p->beginTransaction(true, nullptr)) fail("begin", repo->getErrorMessage().str());
    const int job = p->addProfileJob("Seed Job", "the job", "SEED-JOB", 46000.25, 46000.5, "u", "u", 0);
    const int dsn = p->addProfileJobDSN(job, "crm", "FILE=crm.db", "");
    for (int t = 0; t < kTables; ++t) {
        const KvbString tableName("T" + std::to_string(100 + t));
        const int table = p->addProfileJobTable(job, dsn, "", "main", tableName, "", "", "", 0, "", "", "", 0, 0, 0,
                                                "N", 0, 0, "N");
        for (int f = 0; f < kFields; ++f) {
            const int field = p->addProfileJobField(job, dsn, table, KvbString("F" + std::to_string(10 + f)), "N", f);
            if (field <= 0 || !p->addProfileJobFieldMetric(job, dsn, table, field, "PATTERN", "Y") ||
                !p->addProfileJobFieldMetric(job, dsn, table, field, "NULLS", "N") ||
                !p->addProfileJobFieldProperty(job, dsn, table, field, "mask", "x"))
                fail("field", repo->getErrorMessage().str());
        }
        const int r = t % kRules, m = t % kCustomMetrics;
        const KvbString ruleName("Rule " + std::to_string(r)), metricName("Metric " + std::to_string(m));
        const int seq = p->addProfileJobTableRule(job, table, rules[r], ruleName, 1, 0, "");
        const int metric =
            p->addProfileJobTableMetric(job, table, metrics[m], metricName, KvbString("TM-" + std::to_string(t)));
        if (seq <= 0 || metric <= 0 ||
            !p->addProfileJobTableRuleField(job, seq, table, rules[r], ruleName, "F10", "RF") ||
            !p->addProfileJobTableMetricFieldMap2(job, table, metrics[m], metric, metricName, "F11", "", "in", "I"))
            fail("table rule or metric", repo->getErrorMessage().str());
    }
    if (!p->endTransaction(true)) fail("commit", repo->getErrorMessage().str());
}

// One importer: opens the repository, says "ready", waits for a byte on
// standard input, imports jobs documents as <tag>-<n> and prints "ok" or
// why it failed.
int worker(char** argv) {
    const std::string connection = argv[2], prefix = argv[3], tag = argv[5];
    const KvbString document(readFile(argv[4]));
    const int jobs = std::atoi(argv[6]);
    Owned<RepositoryAdmin> admin(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
    Repository* repo = admin ? admin->openRepository(KvbString(connection), KvbString(prefix), true) : nullptr;
    if (repo == nullptr) {
        std::printf("failed to open: %s\n", admin ? admin->getErrorMessage().c_str() : "no admin");
        return 2;
    }
    Owned<RepositoryImportExportManager> manager(repo->createImportExportManager());
    std::printf("ready\n");
    std::fflush(stdout);
    char byte;
    (void)::read(STDIN_FILENO, &byte, 1);
    int status = 0;
    for (int n = 0; n < jobs && status == 0; ++n) {
        KvbString error;
        if (!manager->importObjectToPath(KvbString(tag + "-" + std::to_string(n)), document, error)) {
            std::printf("failed: %s\n", error.c_str());
            status = 1;
        }
    }
    if (status == 0) std::printf("ok\n");
    manager.reset();
    repo->release();
    return status;
}

// A worker process with a pipe to its standard input and one from its
// standard output.
struct Child {
    pid_t pid = -1;
    int toChild = -1;
    FILE* fromChild = nullptr;

    void start(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) fail("pipe", "");
        pid = ::fork();
        if (pid < 0) fail("fork", "");
        if (pid == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv("/proc/self/exe", argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        toChild = in[1];
        fromChild = ::fdopen(out[0], "r");
    }
    std::string line() {
        char buffer[4096];
        if (std::fgets(buffer, sizeof buffer, fromChild) == nullptr) return "(no answer)";
        std::string text(buffer);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    void go() { (void)::write(toChild, "g", 1); }
    void finish() {
        if (toChild >= 0) ::close(toChild);
        if (fromChild != nullptr) std::fclose(fromChild);
        int status = 0;
        if (pid > 0) ::waitpid(pid, &status, 0);
        toChild = -1, fromChild = nullptr, pid = -1;
    }
    ~Child() { finish(); }
};

// Jobs a second of processes importers, process w into the repository of
// prefixes[w] (the same for every process, or one each).
double measure(const std::string& connection, const std::vector<std::string>& prefixes, const std::string& document,
               int processes, const std::string& tag) {
    std::vector<Child> children(processes);
    for (int w = 0; w < processes; ++w)
        children[w].start({"many_writers_bench", "worker", connection, prefixes[w], document,
                           tag + "-" + std::to_string(w), std::to_string(kJobsPerProcess)});
    for (Child& c : children) {
        const std::string said = c.line();
        if (said != "ready") fail("worker", said);
    }
    const auto begin = std::chrono::steady_clock::now();
    for (Child& c : children) c.go();
    for (Child& c : children) {
        const std::string said = c.line();
        if (said != "ok") fail("import", said);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    for (Child& c : children) c.finish();
    return processes * kJobsPerProcess / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string(argv[1]) == "worker") return worker(argv);
    if (std::getenv("REPOS_BENCH_PG_FSYNC_DSN") == nullptr) {
        std::printf("many_writers_bench: no server with fsync on (REPOS_BENCH_PG_FSYNC_DSN); left out\n");
        return 0;
    }
    benchsupport::DurablePgDatabase database;
    if (!database.ok()) fail("database", database.error());
    const std::string connection = database.connectionString().str() + "KVXTYPE=ODBC;";

    // The shared repository (prefix "") and one more per process.
    std::vector<std::string> separate;
    for (int w = 0; w < kMaxProcesses; ++w) separate.push_back("w" + std::to_string(w) + "_");
    Owned<RepositoryAdmin> admin(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
    if (!admin) fail("admin", getRepositoryAdminError());
    const fs::path dir = fs::temp_directory_path() / ("many_writers_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string documentFile = (dir / "job.xml").string();
    {
        std::vector<std::string> prefixes{""};
        prefixes.insert(prefixes.end(), separate.begin(), separate.end());
        for (const std::string& prefix : prefixes) {
            if (!admin->createRepository(KvbString(connection), KvbString(prefix)))
                fail("create " + prefix, admin->getErrorMessage().str());
            Repository* repo = admin->openRepository(KvbString(connection), KvbString(prefix), true);
            if (repo == nullptr) fail("open " + prefix, admin->getErrorMessage().str());
            seed(repo, prefix.empty());
            if (prefix.empty()) {
                Owned<RepositoryImportExportManager> manager(repo->createImportExportManager());
                KvbString text, error;
                if (!manager->exportObjectByPath("Seed Job", "ProfileJob", text, error)) fail("export", error.str());
                std::ofstream(documentFile, std::ios::binary) << text.str();
            }
            repo->release();
        }
    }

    std::printf("profile job imports of 1,000 fields, %d a process, PostgreSQL with fsync on (jobs a second, "
                "best of %d)\n",
                kJobsPerProcess, kRepetitions);
    std::printf("%-10s %16s %22s %8s\n", "processes", "one repository", "separate repositories", "ratio");
    double oneAt1 = 0, oneAt8 = 0, separateAt8 = 0;
    for (const int processes : kProcessCounts) {
        const std::string n = std::to_string(processes);
        double one = 0, apart = 0;
        for (int r = 0; r < kRepetitions; ++r) {
            const std::string run = n + "-" + std::to_string(r);
            one = std::max(one, measure(connection, std::vector<std::string>(processes, ""), documentFile, processes,
                                        "one" + run));
            apart = std::max(apart, measure(connection, separate, documentFile, processes, "apart" + run));
        }
        std::printf("%-10d %16.1f %22.1f %7.2fx\n", processes, one, apart, one / apart);
        if (processes == 1) oneAt1 = one;
        if (processes == kMaxProcesses) oneAt8 = one, separateAt8 = apart;
    }
    const double againstSeparate = oneAt8 / separateAt8, againstOne = oneAt8 / oneAt1;
    std::printf("8 importers, one repository / separate repositories : %.3fx (goal >= %.1fx)%s\n", againstSeparate,
                kGoalAgainstSeparate, againstSeparate < kGoalAgainstSeparate ? "  BELOW TARGET" : "");
    std::printf("8 importers, one repository / one importer           : %.3fx (goal >= %.1fx)%s\n", againstOne,
                kGoalAgainstOne, againstOne < kGoalAgainstOne ? "  BELOW TARGET" : "");
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
