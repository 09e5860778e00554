// Ids as callers meet them, on every road: what a rolled-back level drew is
// not handed out again, writers in processes of their own drawing with
// nested and whole rollbacks never get one id twice, and on a server a
// caller's level that drew an id holds no other writer back.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "../concurrency/concurrency_work.h"
#include "../concurrency/worker_process.h"
#include "admin/repositoryimpl.h"
#include "domain_fixture.h"
#include "reposadmin/common_repository_data_access.h"


namespace domaintest {
namespace {

using conctest::Tally;

// An ids_worker process.
class Worker : public conctest::WorkerProcess {
  public:
    Worker() : WorkerProcess(REPOS_IDS_WORKER) {}
};

class Ids : public DomainTest {
  protected:
    int next(const char* key) {
        KvbDatavar id;
        EXPECT_TRUE(backend()->getNextId(KvbString(key), &id)) << backend()->getLastError().str();
        return id.asInt();
    }
    std::vector<int> nextN(const char* key, int n) {
        std::vector<int> out;
        for (int i = 0; i < n; ++i) out.push_back(next(key));
        return out;
    }
};

// Outside a level, in a caller's level, in a level nested in it that rolls
// back, then in the caller's level again: the ids after the rollback come
// above every id handed out before it, in that transaction and after its
// commit. Once for a key drawn before, once for a key whose first draw is
// inside the nested level.
TEST_P(Ids, WhatARolledBackLevelDrewIsNotHandedOutAgain) {
    for (const char* key : {"IDSEQ_OLD", "IDSEQ_NEW"}) {
        SCOPED_TRACE(key);
        const bool drawnBefore = std::string(key) == "IDSEQ_OLD";
        std::vector<int> before;
        if (drawnBefore) before.push_back(next(key));
        ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
        if (drawnBefore) before.push_back(next(key));
        ASSERT_TRUE(backend()->beginTransaction(false, nullptr));
        for (const int id : nextN(key, 2)) before.push_back(id);
        KvbDatavar first;
        ASSERT_TRUE(backend()->getNextIds(KvbString(key), 5, &first, nullptr));
        for (int id = first.asInt(); id < first.asInt() + 5; ++id) before.push_back(id);
        ASSERT_TRUE(backend()->endTransaction(false));
        const int highest = *std::max_element(before.begin(), before.end());

        const std::vector<int> after = nextN(key, 3);
        for (const int id : after) EXPECT_GT(id, highest) << "drawn in the caller's level after the rollback";
        EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
        ASSERT_TRUE(backend()->endTransaction(true)) << backend()->getLastError().str();
        EXPECT_GT(next(key), highest) << "drawn after the commit";
    }
}

// Four processes, each 200 rounds of draws of two keys outside a level, in a
// caller's level and in a level nested in it, with nested and whole
// rollbacks: no call fails (no deadlock, no wait past the busy time-out), no
// id comes twice within a transaction, and no id that must stay handed out
// (every id on a server; on a file, every id of a transaction that
// committed) comes twice across the writers.
TEST_P(Ids, WritersDrawingWithRollbacksNeverGetOneIdTwice) {
    constexpr int kWorkers = 4, kRounds = 200;
    const std::filesystem::path dir = repostest::freshDir("ids");
    std::filesystem::create_directories(dir / "table_sets");
    KvbString connectionInfo, prefixInfo;
    repo()->getConnectionInfo(connectionInfo, prefixInfo);
    std::string connection = connectionInfo.str();
    const std::size_t file = connection.find("FILE=");
    if (!isPostgres() && file != std::string::npos)
        connection = connection.substr(file + 5, connection.find(';', file) - file - 5);
    // The keys exist before the writers start, so that most rounds draw from
    // rows other writers hold too.
    next("IDRACE");
    next("IDRACE_B");

    std::vector<std::unique_ptr<Worker>> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.push_back(std::make_unique<Worker>());
        ASSERT_TRUE(workers.back()->start({GetParam().name, connection, prefixInfo.isNull() ? "" : prefixInfo.str(),
                                           (dir / ("worker" + std::to_string(w) + ".lst")).string(), "IDRACE",
                                           std::to_string(kRounds), std::to_string(w + 1)}));
    }
    for (auto& worker : workers) ASSERT_TRUE(worker->ready());
    for (auto& worker : workers) worker->go();
    Tally all;
    for (auto& worker : workers) all.add(worker->finish());

    EXPECT_EQ(all.failed, 0) << all.reasonText();
    EXPECT_EQ(all.wrong, 0) << all.reasonText();
    EXPECT_GT(all.ok, 0);
    std::map<int, int> seen;
    for (const int id : all.values) ++seen[id];
    for (const auto& [id, times] : seen) EXPECT_EQ(times, 1) << "id " << id << " handed out " << times << " times";
}

INSTANTIATE_TEST_SUITE_P(Roads, Ids, ::testing::ValuesIn(kRoads), roadName);

class ServerIds : public Ids {};

// Writer A's level drew an id of the rules' key (a key drawn before, then a
// key new to the repository) and stays open; writer B adds rules, which
// draws the same key: B does not wait for A, so its calls succeed. A's ids
// and B's never meet.
TEST_P(ServerIds, ACallersLevelThatDrewAnIdHoldsNoOtherWriterBack) {
    std::unique_ptr<Repository, void (*)(Repository*)> other(openAnother(), [](Repository* r) {
        if (r != nullptr) r->release();
    });
    ASSERT_NE(other, nullptr);
    Owned<CommonRepositoryDataAccess> b(other->createCommonDataAccess());
    ReposDataAccess* bBackend = dynamic_cast<RepositoryImpl*>(other.get())->getBackend();
    ASSERT_GT(b->addRule("Before", "T", "x", "", "", "me", "UUID-BEFORE", 0, "", ""), 0);

    ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
    const int mine = next("RULE");
    const int fresh = next("IDS_FRESH_KEY");
    const int added = b->addRule("Beside", "T", "y", "", "", "me", "UUID-BESIDE", 0, "", "");
    EXPECT_GT(added, 0) << bBackend->getLastError().str();
    EXPECT_NE(added, mine);
    KvbDatavar theirs;
    EXPECT_TRUE(bBackend->getNextId(KvbString("IDS_FRESH_KEY"), &theirs)) << bBackend->getLastError().str();
    EXPECT_NE(theirs.asInt(), fresh);
    EXPECT_TRUE(backend()->endTransaction(false));
    EXPECT_EQ(count("RULE", "RU_DESC='Beside'"), 1);
}

INSTANTIATE_TEST_SUITE_P(Server, ServerIds, ::testing::Values(kRoads[2]), roadName);

}  // namespace
}  // namespace domaintest
