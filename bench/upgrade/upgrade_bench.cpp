// The fill steps of the upgrade on PostgreSQL against the careful raw program
// doing the same work in the same run, with the ratio printed at the end:
// 25,000 tasks without JB_CODE and 25,000 rules without RU_UUID each get a
// new UUID.
//   library: ensureTaskUUIDs and ensureRuleUUIDs inside one transaction, as
//   the upgrade runs them;
//   raw libpq (the goal): in one transaction, per table the ids read, the
//   (UUID, id) pairs sent by COPY into a temporary table and one UPDATE
//   joined to it, with the library's session settings;
//   raw ODBC (no goal): the ids read, then one prepared UPDATE per row, in
//   one transaction.
// All draw their UUIDs from kvbGetUUID. Sides interleave, and the tables are
// vacuumed after every reset, so no side meets the dead rows of another. The
// server is the one of REPOS_TEST_PG_DSN (tools/run_tests.sh --bench sets
// it). The ratio is taken as bench_support.h says.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "access/rda_impl.h"
#include "admin/repositoryimpl.h"
#include "bench_libpq.h"
#include "bench_odbc.h"
#include "bench_goals.h"
#include "bench_support.h"
#include "dac/dac.h"
#include "dac_test_support.h"
#include "kvbase/kvb_config.h"
#include "kvbase/kvb_util.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/repository_admin.h"

namespace {

using benchsupport::Fastest;
using benchsupport::RawOdbc;

constexpr int kRows = 25000;  // per table

struct Target {
    std::unique_ptr<dactest::DacPgTestDatabase> pg;
    KvbString connection;
    bool ready = false;
};
Target& target() {
    static Target t;
    return t;
}

bool run(DacConnection* c, const std::string& sql) { return c->execute(KvbString(sql), nullptr); }

// A created repository holding the tasks and rules.
bool ready() {
    Target& t = target();
    if (t.pg) return t.ready;
    t.pg = std::make_unique<dactest::DacPgTestDatabase>();
    if (!t.pg->ok()) return false;
    t.connection = t.pg->connectionString() + KvbString("KVXTYPE=ODBC;");
    RepositoryAdmin* admin = createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr);
    const bool created = admin != nullptr && admin->createRepository(t.connection, KvbString(""));
    if (admin != nullptr) admin->release();
    if (!created) return false;
    DacConnection* c = dactest::dacTestConnect(t.pg->connectionString(), nullptr);
    if (c == nullptr) return false;
    const std::string n = std::to_string(kRows);
    t.ready = run(c, "INSERT INTO MJOB (JB_ID, JB_DESC) SELECT g, 'task ' || g FROM generate_series(1, " +
                         n + ") g") &&
              run(c, "INSERT INTO RULE (RU_ID, RU_DESC) SELECT g, 'rule ' || g FROM generate_series(1, " +
                         n + ") g");
    c->close();
    return t.ready;
}

// Every row loses its UUID again and the dead rows are vacuumed away; not
// timed.
bool reset() {
    benchsupport::RawPq pq(target().pg->connectionString());
    return pq.ok() && pq.exec("UPDATE MJOB SET JB_CODE = NULL") && pq.exec("UPDATE RULE SET RU_UUID = NULL") &&
           pq.exec("VACUUM ANALYZE MJOB") && pq.exec("VACUUM ANALYZE RULE");
}

void BM_Pg_FillUUIDs_Library(benchmark::State& state) {
    if (!ready()) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    RepositoryAdmin* admin = createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr);
    auto* repo = dynamic_cast<RepositoryImpl*>(admin->openRepository(target().connection, KvbString(""), false));
    if (repo == nullptr) {
        admin->release();
        return state.SkipWithError("the repository did not open");
    }
    Fastest fastest;
    for (auto _ : state) {
        state.PauseTiming();
        if (!reset()) state.SkipWithError("reset failed");
        state.ResumeTiming();
        fastest.start();
        ReposDataAccess* b = repo->getBackend();
        b->beginTransaction(false, nullptr);
        const bool ok = repo->ensureTaskUUIDs() && repo->ensureRuleUUIDs();
        b->endTransaction(ok);
        fastest.stop();
        if (!ok) state.SkipWithError(repo->getErrorMessage().c_str());
    }
    fastest.report(state);
    state.SetItemsProcessed(state.iterations() * 2 * kRows);
    repo->release();
    admin->release();
}

// The ids lacking a value, then one prepared UPDATE per id.
bool rawFill(SQLHDBC dbc, const char* select, const char* update) {
    std::vector<SQLBIGINT> ids;
    SQLHSTMT s = SQL_NULL_HANDLE;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
    bool ok = SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)select, SQL_NTS));
    while (ok && SQL_SUCCEEDED(SQLFetch(s))) {
        SQLBIGINT id = 0;
        SQLLEN ind = 0;
        SQLGetData(s, 1, SQL_C_SBIGINT, &id, sizeof id, &ind);
        ids.push_back(id);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLHSTMT u = SQL_NULL_HANDLE;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &u);
    ok = ok && SQL_SUCCEEDED(SQLPrepare(u, (SQLCHAR*)update, SQL_NTS));
    char uuid[64] = {};
    SQLLEN uuidLen = SQL_NTS, intLen = sizeof(SQLBIGINT);
    SQLBIGINT id = 0;
    SQLBindParameter(u, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, uuid, sizeof uuid, &uuidLen);
    SQLBindParameter(u, 2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &id, 0, &intLen);
    for (std::size_t i = 0; ok && i < ids.size(); ++i) {
        const KvbString text = kvbGetUUID();
        std::snprintf(uuid, sizeof uuid, "%s", text.c_str());
        id = ids[i];
        ok = SQL_SUCCEEDED(SQLExecute(u));
    }
    SQLFreeHandle(SQL_HANDLE_STMT, u);
    return ok;
}

// The ids lacking a value, their new values by COPY into a temporary table,
// one UPDATE joined to it.
bool rawPqFill(benchsupport::RawPq& pq, const std::string& table, const char* column, const char* key) {
    std::vector<std::vector<std::string>> ids;
    if (!pq.run("ids_" + table,
                "SELECT " + std::string(key) + " FROM " + table + " WHERE " + column + " IS NULL OR " + column +
                    " = ''",
                {}, &ids))
        return false;
    std::string rows;
    rows.reserve(ids.size() * 48);
    for (const auto& id : ids) {
        rows += kvbGetUUID().str();
        rows += '\t';
        rows += id[0];
        rows += '\n';
    }
    const std::string scratch = "fill_" + table;
    return pq.exec(("CREATE TEMPORARY TABLE " + scratch + " (V VARCHAR(255), K BIGINT) ON COMMIT DROP").c_str()) &&
           pq.copy(scratch, "V, K", rows) &&
           pq.exec(("UPDATE " + table + " AS t SET " + column + " = f.V FROM " + scratch + " f WHERE t." + key +
                    " = f.K")
                       .c_str());
}

void BM_Pg_FillUUIDs_RawPq(benchmark::State& state) {
    if (!ready()) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    benchsupport::RawPq pq(target().pg->connectionString());
    if (!pq.ok()) return state.SkipWithError(pq.error());
    Fastest fastest;
    for (auto _ : state) {
        state.PauseTiming();
        if (!reset()) state.SkipWithError("reset failed");
        state.ResumeTiming();
        fastest.start();
        bool ok = pq.exec("BEGIN") && rawPqFill(pq, "MJOB", "JB_CODE", "JB_ID") &&
                  rawPqFill(pq, "RULE", "RU_UUID", "RU_ID");
        ok = pq.exec(ok ? "COMMIT" : "ROLLBACK") && ok;
        fastest.stop();
        if (!ok) state.SkipWithError(pq.error());
    }
    fastest.report(state);
    state.SetItemsProcessed(state.iterations() * 2 * kRows);
}

void BM_Pg_FillUUIDs_RawOdbc(benchmark::State& state) {
    if (!ready()) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    RawOdbc raw(target().pg->connectionString());
    if (!raw.ok) return state.SkipWithError("raw connect failed");
    Fastest fastest;
    for (auto _ : state) {
        state.PauseTiming();
        if (!reset()) state.SkipWithError("reset failed");
        state.ResumeTiming();
        fastest.start();
        SQLSetConnectAttr(raw.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
        const bool ok =
            rawFill(raw.dbc, "SELECT JB_ID FROM MJOB WHERE JB_CODE IS NULL OR JB_CODE = ''",
                    "UPDATE MJOB SET JB_CODE = ? WHERE JB_ID = ?") &&
            rawFill(raw.dbc, "SELECT RU_ID FROM RULE WHERE RU_UUID IS NULL OR RU_UUID = ''",
                    "UPDATE RULE SET RU_UUID = ? WHERE RU_ID = ?");
        SQLEndTran(SQL_HANDLE_DBC, raw.dbc, ok ? SQL_COMMIT : SQL_ROLLBACK);
        SQLSetConnectAttr(raw.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        fastest.stop();
        if (!ok) state.SkipWithError("raw fill failed");
    }
    fastest.report(state);
    state.SetItemsProcessed(state.iterations() * 2 * kRows);
}

BENCHMARK(BM_Pg_FillUUIDs_Library)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Pg_FillUUIDs_RawPq)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Pg_FillUUIDs_RawOdbc)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::runAndPrintRatios(
        &argc, argv, "Ratio, the upgrade's fill steps against the raw programs in this run:",
        {{"BM_Pg_FillUUIDs_Library", "BM_Pg_FillUUIDs_RawPq", benchsupport::goal::kFillUuids},
         {"BM_Pg_FillUUIDs_Library", "BM_Pg_FillUUIDs_RawOdbc", benchsupport::kNoTarget,
          "one prepared UPDATE a row through the driver"}},
        {0, 0}, benchsupport::kRepetitions, benchsupport::Sides::Interleaved);
    target().pg.reset();
    return 0;
}
