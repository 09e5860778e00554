// Re-analysing the lineage of a task whose lineage is recorded and unchanged:
// a task of 200 rules, each with a "tablewrite" event document naming a table
// of one data source, on a SQLite file repository opened directly. The
// library's side is analyzeObject through the impact analysis service. The
// raw side does the same reads with sqlite3 statements prepared once: the
// task's rules, each rule's row and events, the parse of each document
// (pugixml), one lookup in IMPRCS for each resource found (rule, database,
// table; a database many tables name is looked up once) and the read of the
// task's IMPDEP rows that shows nothing changed.
// Neither side opens a transaction, as nothing is written.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <pugixml.hpp>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench_goals.h"
#include "bench_sqlite.h"
#include "bench_support.h"
#include "kvbase/kvb_config.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/monitor_repository_data_access.h"
#include "reposadmin/repository.h"
#include "reposadmin/repository_admin.h"
#include "reposadmin/repository_impact_analysis.h"

namespace {

namespace fs = std::filesystem;
using benchsupport::Fastest;

constexpr int kRules = 200;
constexpr const char* kRepositoryIdentity = "BENCH";

struct Release {
    template <class T>
    void operator()(T* object) const {
        object->release();
    }
};
template <class T>
using Owned = std::unique_ptr<T, Release>;

const fs::path& workDir() {
    static const fs::path dir = benchsupport::makeWorkDir("analysis_bench");
    return dir;
}

struct Setup {
    Owned<RepositoryAdmin> admin;
    Owned<Repository> repository;
    Owned<RepositoryImpactAnalysis> service;
    Owned<KvResource> task;
    int taskId = -1;
    std::string file;
};

std::string tableWrite(int i) {
    return "<tablewrite><connect>DSN=sales;UID=loader</connect><catalog>shop</catalog><schema>dbo</schema>"
           "<table>t" +
           std::to_string(i) + "</table></tablewrite>";
}

// The repository, the task with its rules and events, and its lineage
// recorded once; null (the reason on stderr) when any step failed.
Setup* setup() {
    static std::unique_ptr<Setup> s = []() -> std::unique_ptr<Setup> {
        auto out = std::make_unique<Setup>();
        out->file = (workDir() / "lineage.db").string();
        out->admin.reset(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
        if (!out->admin || !out->admin->createFileRepository(KvbString(out->file))) return nullptr;
        out->repository.reset(out->admin->openFileRepository(KvbString(out->file), true));
        if (!out->repository) return nullptr;
        Owned<CommonRepositoryDataAccess> common(out->repository->createCommonDataAccess());
        Owned<MonitorRepositoryDataAccess> monitor(out->repository->createMonitorDataAccess());
        // One transaction for the set-up, so that it does not wait on a
        // sync of the file for every row.
        if (!common || !monitor || !common->beginTransaction(false, nullptr) ||
            !monitor->createTask("nightly", "NIGHTLY", "bench", 0, "", "", &out->taskId))
            return nullptr;
        for (int i = 0; i < kRules; ++i) {
            const std::string name = "rule " + std::to_string(i);
            const int rule = common->addRule(KvbString(name), "T", "x > 0", "", "", "bench",
                                             KvbString("UUID-" + std::to_string(i)), 0, "", "");
            if (rule <= 0 || !monitor->addRuleToTask(out->taskId, rule) ||
                !monitor->addRuleEvent(out->taskId, rule, 1, "EV", KvbString(tableWrite(i))))
                return nullptr;
        }
        out->service.reset(out->repository->createImpactAnalysis());
        if (!out->service) return nullptr;
        const KvbString id(std::to_string(out->taskId));
        out->task.reset(out->service->getObjectResource(kRepositoryIdentity, "Task", "nightly", id, ""));
        if (!out->task || !out->service->analyzeObject(out->task.get(), kRepositoryIdentity, "Task", id, "") ||
            !common->endTransaction(true))
            return nullptr;
        return out;
    }();
    return s.get();
}

void BM_Reanalyze_Library(benchmark::State& state) {
    Setup* s = setup();
    if (s == nullptr) return state.SkipWithError("set-up failed");
    const KvbString id(std::to_string(s->taskId));
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        if (!s->service->analyzeObject(s->task.get(), kRepositoryIdentity, "Task", id, ""))
            return state.SkipWithError("analysis failed");
        fastest.stop();
    }
    fastest.report(state);
    state.SetItemsProcessed(state.iterations() * kRules);
}

struct Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

std::string columnText(sqlite3_stmt* stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text == nullptr ? std::string() : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// The stored id of (type, identity), looked up once per identity; -1 when
// there is none.
long long lookup(sqlite3_stmt* find, std::map<std::string, long long>& seen, const std::string& type,
                 const std::string& identity) {
    if (const auto known = seen.find(identity); known != seen.end()) return known->second;
    sqlite3_bind_text(find, 1, identity.c_str(), static_cast<int>(identity.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(find, 2, type.c_str(), static_cast<int>(type.size()), SQLITE_TRANSIENT);
    long long id = -1;
    if (sqlite3_step(find) == SQLITE_ROW) {
        id = sqlite3_column_int64(find, 0);
        benchsupport::readRawRow(find, 5);
    }
    sqlite3_reset(find);
    seen.emplace(identity, id);
    return id;
}

void BM_Reanalyze_Raw(benchmark::State& state) {
    Setup* s = setup();
    if (s == nullptr) return state.SkipWithError("set-up failed");
    sqlite3* db = benchsupport::openRawSqlite(s->file);
    if (db == nullptr) return state.SkipWithError("raw open failed");
    Statement rules, rule, events, find, current;
    const bool prepared =
        sqlite3_prepare_v2(db, "SELECT JB_ID, RU_ID, DIM_ID, THR_ID, WGHT FROM JBRUME WHERE JB_ID=?", -1,
                           &rules.stmt, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT RU_UUID,RU_ID,RU_DESC FROM RULE WHERE RU_ID=?", -1, &rule.stmt, nullptr) ==
            SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT EV_CODE, EV_DATA FROM RULEVT WHERE JB_ID=? AND RU_ID=?", -1, &events.stmt,
                           nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db,
                           "SELECT RCS_ID, RCS_NM, RCS_IDTY, RCS_TYPE, RCS_ADAT FROM IMPRCS WHERE RCS_IDTY=? AND "
                           "RCS_TYPE=?",
                           -1, &find.stmt, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT RCS_ID FROM IMPDEP WHERE RCS_USED=?", -1, &current.stmt, nullptr) ==
            SQLITE_OK;
    if (!prepared) {
        sqlite3_close(db);
        return state.SkipWithError("raw prepare failed");
    }
    const long long taskResource = std::stoll(s->task->getId().str());
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        std::vector<long long> ruleIds;
        sqlite3_bind_int(rules.stmt, 1, s->taskId);
        while (sqlite3_step(rules.stmt) == SQLITE_ROW) {
            benchsupport::readRawRow(rules.stmt, 5);
            ruleIds.push_back(sqlite3_column_int64(rules.stmt, 1));
        }
        sqlite3_reset(rules.stmt);
        std::set<long long> found;
        std::map<std::string, long long> seen;
        for (long long ruleId : ruleIds) {
            sqlite3_bind_int64(rule.stmt, 1, ruleId);
            while (sqlite3_step(rule.stmt) == SQLITE_ROW) {
                const std::string identity = std::string(kRepositoryIdentity) + "|Rule|" +
                                             columnText(rule.stmt, 1) + "|" + columnText(rule.stmt, 0);
                benchmark::DoNotOptimize(columnText(rule.stmt, 2));
                found.insert(lookup(find.stmt, seen, "Rule", identity));
            }
            sqlite3_reset(rule.stmt);
        }
        for (long long ruleId : ruleIds) {
            sqlite3_bind_int(events.stmt, 1, s->taskId);
            sqlite3_bind_int64(events.stmt, 2, ruleId);
            while (sqlite3_step(events.stmt) == SQLITE_ROW) {
                const std::string document = columnText(events.stmt, 1);
                pugi::xml_document dom;
                if (!dom.load_buffer(document.data(), document.size())) continue;
                const pugi::xml_node root = dom.document_element();
                const std::string connect = root.child_value("connect");
                found.insert(lookup(find.stmt, seen, "Database", "database|ODBC|" + connect));
                found.insert(lookup(find.stmt, seen, "Table",
                                    "table|ODBC|" + connect + "|" + root.child_value("catalog") + "|" +
                                        root.child_value("schema") + "|" + root.child_value("table")));
            }
            sqlite3_reset(events.stmt);
        }
        std::set<long long> recorded;
        sqlite3_bind_int64(current.stmt, 1, taskResource);
        while (sqlite3_step(current.stmt) == SQLITE_ROW) recorded.insert(sqlite3_column_int64(current.stmt, 0));
        sqlite3_reset(current.stmt);
        if (recorded != found) {
            state.SkipWithError("the raw side does not find the recorded set");
            break;
        }
        fastest.stop();
    }
    fastest.report(state);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRules);
}

BENCHMARK(BM_Reanalyze_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reanalyze_Raw)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    kvbGetConfigOptions()->setValue("REPOS/FORCE_FILE_BASED", KvbDatavar("true"));
    kvbGetConfigOptions()->setValue("REPOS/TABLE_LIST_PATH", KvbDatavar(KvbString((workDir() / "sets").string())));
    kvbGetConfigOptions()->setValue("LOG/LEVEL", KvbDatavar("6"));
    benchsupport::runAndPrintRatios(&argc, argv,
                                    "Ratios, re-analysing an unchanged task of 200 rules, library against raw sqlite3:",
                                    {{"BM_Reanalyze_Library", "BM_Reanalyze_Raw", benchsupport::goal::kReanalyzeTask}},
                                    {22, 18});
    std::error_code ignored;
    fs::remove_all(workDir(), ignored);
    return 0;
}
