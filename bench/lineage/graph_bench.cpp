// The lineage of a whole repository recorded from nothing: the 250 objects
// of a graph of 2,000 rules (200 profile jobs whose tables carry 15 rules,
// 50 tasks of 40 rules, each rule with a "tablewrite" event document) each
// analysed once through the impact analysis service, on a SQLite file in the
// temporary folder (an ordinary disk) and on PostgreSQL. No raw program: the
// pair is the file against the server, the same library calls on both, so
// the ratio shows what the file road costs beyond the server's. Each
// iteration starts from empty lineage tables (emptied with the clock
// stopped); an analysis stores the resources it meets for the first time
// and writes the object's dependencies.
// PostgreSQL: the server with fsync on (REPOS_BENCH_PG_FSYNC_DSN), as the
// file commits to its disk, and the test server (fsync off) on a second line;
// both from tools/run_tests.sh --bench.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_durable_pg.h"
#include "bench_goals.h"
#include "bench_odbc.h"
#include "bench_owned.h"
#include "bench_sqlite.h"
#include "bench_support.h"
#include "dac_test_support.h"
#include "kvbase/kvb_config.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/monitor_repository_data_access.h"
#include "reposadmin/profile_repository_data_access.h"
#include "reposadmin/repository.h"
#include "reposadmin/repository_admin.h"
#include "reposadmin/repository_impact_analysis.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRules = 2000;
constexpr int kJobs = 200;
constexpr int kJobRules = 15;
constexpr int kJobTables = 3;
constexpr int kTasks = 50;
constexpr int kTaskRules = 40;
constexpr const char* kRepositoryIdentity = "BENCH";
// A pass takes seconds to a minute: one iteration a repetition, three.
constexpr int kRepetitions = 3;

using benchsupport::Owned;

std::string tableWrite(int i) {
    return "<tablewrite><connect>DSN=sales;UID=loader</connect><catalog>shop</catalog><schema>dbo</schema>"
           "<table>t" +
           std::to_string(i % 500) + "</table></tablewrite>";
}

struct Graph {
    std::unique_ptr<dactest::DacPgTestDatabase> pg;  // before what lives in it
    std::unique_ptr<benchsupport::DurablePgDatabase> durable;
    KvbString pgConnection;
    std::string file;
    Owned<RepositoryAdmin> admin;
    Owned<Repository> repository;
    std::vector<int> jobs, tasks;
};

// The rules, jobs and tasks, in one transaction; false when a step failed.
bool fill(Graph* g) {
    Owned<CommonRepositoryDataAccess> common(g->repository->createCommonDataAccess());
    Owned<MonitorRepositoryDataAccess> monitor(g->repository->createMonitorDataAccess());
    Owned<ProfileRepositoryDataAccess> profile(g->repository->createProfileDataAccess());
    if (!common || !monitor || !profile || !common->beginTransaction(false, nullptr)) return false;
    std::vector<int> rules;
    for (int i = 0; i < kRules; ++i) {
        rules.push_back(common->addRule(KvbString("rule " + std::to_string(i)), "T", "x > 0", "", "", "bench",
                                        KvbString("UUID-" + std::to_string(i)), 0, "", ""));
        if (rules.back() <= 0) return false;
    }
    for (int t = 0; t < kTasks; ++t) {
        int task = -1;
        if (!monitor->createTask(KvbString("task " + std::to_string(t)), KvbString("TASK-" + std::to_string(t)),
                                 "bench", 0, "", "", &task))
            return false;
        for (int r = 0; r < kTaskRules; ++r) {
            const int i = t * kTaskRules + r;
            if (!monitor->addRuleToTask(task, rules[static_cast<std::size_t>(i)]) ||
                !monitor->addRuleEvent(task, rules[static_cast<std::size_t>(i)], 1, "EV", KvbString(tableWrite(i))))
                return false;
        }
        g->tasks.push_back(task);
    }
    for (int j = 0; j < kJobs; ++j) {
        const int job = profile->addProfileJob(KvbString("job " + std::to_string(j)), "", KvbString("JOB-" + std::to_string(j)),
                                               46000, 46000, "bench", "bench", 0);
        const int dsn = job > 0 ? profile->addProfileJobDSN(job, "sales", "DSN=sales", "") : -1;
        if (dsn <= 0) return false;
        for (int t = 0; t < kJobTables; ++t) {
            const int table = profile->addProfileJobTable(job, dsn, "shop", "dbo", KvbString("t" + std::to_string((j * kJobTables + t) % 500)),
                                                          "", "", "", 0, "", "", "", 0, 0, 0, "N", 0, 0, "N");
            if (table <= 0) return false;
            for (int r = 0; r < kJobRules / kJobTables; ++r) {
                const int i = (j * kJobRules + t * (kJobRules / kJobTables) + r) % kRules;
                if (profile->addProfileJobTableRule(job, table, rules[static_cast<std::size_t>(i)],
                                                    KvbString("rule " + std::to_string(i)), 1, 0, "") <= 0)
                    return false;
            }
        }
        g->jobs.push_back(job);
    }
    return common->endTransaction(true);
}

bool open(Graph* g, const KvbString& connection) {
    g->admin.reset(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
    if (!g->admin) return false;
    if (connection.isEmpty()) {
        static const fs::path dir = benchsupport::makeWorkDir("graph_bench");
        g->file = (dir / "graph.db").string();
        if (!g->admin->createFileRepository(KvbString(g->file))) return false;
        g->repository.reset(g->admin->openFileRepository(KvbString(g->file), true));
    } else {
        const KvbString c = connection + KvbString("KVXTYPE=ODBC;");
        if (!g->admin->createRepository(c, "")) return false;
        g->repository.reset(g->admin->openRepository(c, "", true));
    }
    if (!g->repository || !fill(g)) {
        std::fprintf(stderr, "graph set-up failed\n");
        return false;
    }
    return true;
}

Graph* fileGraph() {
    static std::unique_ptr<Graph> g = []() -> std::unique_ptr<Graph> {
        auto out = std::make_unique<Graph>();
        return open(out.get(), KvbString("")) ? std::move(out) : nullptr;
    }();
    return g.get();
}

Graph* pgGraph(bool durable) {
    static std::unique_ptr<Graph> graphs[2];
    static bool tried[2] = {false, false};
    if (!tried[durable]) {
        tried[durable] = true;
        auto out = std::make_unique<Graph>();
        if (durable) {
            out->durable = std::make_unique<benchsupport::DurablePgDatabase>();
            if (!out->durable->ok()) {
                std::fprintf(stderr, "%s\n", out->durable->error().c_str());
                return nullptr;
            }
            out->pgConnection = out->durable->connectionString();
        } else {
            out->pg = std::make_unique<dactest::DacPgTestDatabase>();
            if (!out->pg->ok()) return nullptr;
            out->pgConnection = out->pg->connectionString();
        }
        if (open(out.get(), out->pgConnection)) graphs[durable] = std::move(out);
    }
    return graphs[durable].get();
}

const char* const kEmptyLineage[] = {"DELETE FROM IMPPRP", "DELETE FROM IMPDEP", "DELETE FROM IMPRCS"};

// The lineage tables emptied beside the library, through the raw library.
bool emptyLineage(Graph* g) {
    if (!g->file.empty()) {
        sqlite3* db = benchsupport::openRawSqlite(g->file);
        bool ok = db != nullptr;
        for (const char* sql : kEmptyLineage) ok = ok && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok;
    }
    benchsupport::RawOdbc odbc(g->pgConnection);
    bool ok = odbc.ok;
    for (const char* sql : kEmptyLineage) {
        benchsupport::PreparedOdbc s(odbc.dbc, sql);
        // A delete that meets no row answers SQL_NO_DATA.
        const SQLRETURN rc = s.ok ? SQLExecute(s.handle) : SQL_ERROR;
        ok = ok && (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA);
    }
    return ok;
}

// Every object analysed once, each through its own resource.
bool analyseAll(Graph* g) {
    Owned<RepositoryImpactAnalysis> service(g->repository->createImpactAnalysis());
    if (!service) return false;
    auto analyse = [&](const char* type, const std::string& name, int id) {
        const KvbString key(std::to_string(id));
        Owned<KvResource> object(service->getObjectResource(kRepositoryIdentity, type, KvbString(name), key, ""));
        return object && service->analyzeObject(object.get(), kRepositoryIdentity, type, key, "");
    };
    for (std::size_t j = 0; j < g->jobs.size(); ++j)
        if (!analyse("ProfileJob", "job " + std::to_string(j), g->jobs[j])) return false;
    for (std::size_t t = 0; t < g->tasks.size(); ++t)
        if (!analyse("Task", "task " + std::to_string(t), g->tasks[t])) return false;
    return true;
}

void run(benchmark::State& state, Graph* g) {
    if (g == nullptr) return state.SkipWithError("no repository (run through tools/run_tests.sh --bench)");
    benchsupport::Fastest fastest;
    for (auto _ : state) {
        state.PauseTiming();
        if (!emptyLineage(g)) return state.SkipWithError("emptying the lineage tables failed");
        state.ResumeTiming();
        fastest.start();
        if (!analyseAll(g)) return state.SkipWithError("analysis failed");
        fastest.stop();
    }
    fastest.report(state);
    state.SetItemsProcessed(state.iterations() * (kJobs + kTasks));
}

void BM_Sqlite_AnalyseGraph(benchmark::State& state) { run(state, fileGraph()); }
void BM_PgFsync_AnalyseGraph(benchmark::State& state) { run(state, pgGraph(true)); }
void BM_Pg_AnalyseGraph(benchmark::State& state) { run(state, pgGraph(false)); }

BENCHMARK(BM_Sqlite_AnalyseGraph)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PgFsync_AnalyseGraph)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Pg_AnalyseGraph)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::runAndPrintRatios(
        &argc, argv, "Ratios, lineage of a 2,000-rule graph, SQLite file over PostgreSQL in this run:",
        {{"BM_Sqlite_AnalyseGraph", "BM_PgFsync_AnalyseGraph", benchsupport::goal::kLineageSqliteOverPostgres,
          "the same library calls on both"},
         {"BM_Sqlite_AnalyseGraph", "BM_Pg_AnalyseGraph", benchsupport::goal::kLineageSqliteOverPostgres,
          "against the test server, fsync off"}},
        {24, 24}, kRepetitions);
    return 0;
}
