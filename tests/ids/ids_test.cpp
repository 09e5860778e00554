// Ids as callers meet them, on every road: what a rolled-back level drew is
// not handed out again (a big string's reference included), writers in
// processes of their own drawing with nested and whole rollbacks never get
// one id twice, and a key the counters cannot hold is refused by name. On a
// server a caller's level that drew an id or stored a long text holds no
// other writer back, nor does a rule added during a load, and a lost ids
// connection is opened again.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "../concurrency/concurrency_work.h"
#include "../concurrency/worker_process.h"
#include "admin/repositoryimpl.h"
#include "domain_fixture.h"
#include "dac/dac.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/profile_repository_data_access.h"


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

// A big string's reference is an id like any other: one written in a level
// nested in the caller's that rolls back is not handed out again, so the
// reference the caller kept from the rolled-back level never reads the
// text written after it, in the transaction or after its commit.
TEST_P(Ids, ARolledBackLevelsBigStringReferenceIsNotHandedOutAgain) {
    const KvbString first = textOf(maxTextLength() * 2, 'f');
    const KvbString second = textOf(maxTextLength() * 2 + 7, 's');
    ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
    ASSERT_TRUE(backend()->beginTransaction(false, nullptr));
    KvbString kept, later;
    ASSERT_TRUE(backend()->writeBigString(first, &kept, nullptr)) << backend()->getLastError().str();
    ASSERT_TRUE(backend()->endTransaction(false));
    ASSERT_TRUE(backend()->writeBigString(second, &later, nullptr)) << backend()->getLastError().str();
    EXPECT_NE(kept.str(), later.str());
    auto read = [&](const KvbString& reference) {
        KvbString text;
        backend()->readBigString(reference, &text, nullptr);
        return text.isNull() ? std::string("<null>") : text.str();
    };
    EXPECT_NE(read(kept), second.str()) << "in the caller's transaction";
    EXPECT_EQ(read(later), second.str());
    ASSERT_TRUE(backend()->endTransaction(true)) << backend()->getLastError().str();
    EXPECT_NE(read(kept), second.str()) << "after the commit";
    EXPECT_EQ(read(later), second.str());
}

// A key the counter table cannot hold is refused with a text that names the
// key and the limit, to the caller of the repository as of its backend, in
// one record.
TEST_P(Ids, AnIdKeyTooLongIsRefusedNamingTheKeyAndTheLimit) {
    const std::string key(33, 'K');
    const std::string expected =
        kvb_get_message("test", 0, KVB_MODULE_REPOSITORY, 1745, key.c_str(), 32).str();
    std::vector<std::string> logged;
    {
        KvlogCaptureScope capture;
        int first = -7;
        KvbString error;
        EXPECT_FALSE(repo()->getNextIds(KvbString(key), 1, &first, &error));
        EXPECT_EQ(error.str(), expected);
        EXPECT_EQ(repo()->getErrorMessage().str(), expected);
        EXPECT_EQ(first, -7);
        logged = errorRecords(capture);
    }
    ASSERT_EQ(logged.size(), 1u) << ::testing::PrintToString(logged);
    EXPECT_NE(logged[0].find(expected), std::string::npos) << logged[0];
}

INSTANTIATE_TEST_SUITE_P(Roads, Ids, ::testing::ValuesIn(kRoads), roadName);

class ServerIds : public Ids {
  protected:
    using RepoPtr = std::unique_ptr<Repository, void (*)(Repository*)>;
    RepoPtr another() {
        return RepoPtr(openAnother(), [](Repository* r) {
            if (r != nullptr) r->release();
        });
    }
    // A connection of the test's own to the repository's database.
    std::unique_ptr<DacConnection, void (*)(DacConnection*)> rawConnection() {
        KvbString connection, prefix;
        repo()->getConnectionInfo(connection, prefix);
        std::string why;
        DacConnection* made = dactest::dacTestConnect(connection, &why);
        EXPECT_NE(made, nullptr) << why;
        return {made, [](DacConnection* c) {
                    if (c != nullptr) c->close();
                }};
    }
    // The first column of every row of sql on connection.
    static std::vector<std::string> column(DacConnection* connection, const std::string& sql) {
        std::vector<std::string> out;
        DacResultSet* result = connection->query(KvbString(sql));
        EXPECT_NE(result, nullptr) << connection->getErrorMessage().str();
        if (result == nullptr) return out;
        while (result->fetch() == DAC_FETCH_ROW) out.push_back(result->getValue(0).asString().str());
        result->close();
        return out;
    }
};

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

// Writer A's level stored a long text and stays open; writer B stores long
// texts too, each way a caller does: B does not wait for A's reference, so
// its calls succeed (a wait would fail with the busy text after the
// time-out).
TEST_P(ServerIds, ACallersLevelThatStoredALongTextHoldsNoOtherLongTextWriterBack) {
    RepoPtr other = another();
    ASSERT_NE(other, nullptr);
    Owned<CommonRepositoryDataAccess> b(other->createCommonDataAccess());
    ReposDataAccess* bBackend = dynamic_cast<RepositoryImpl*>(other.get())->getBackend();
    const KvbString longText = textOf(maxTextLength() * 2, 'a');
    const struct {
        const char* writer;
        std::function<bool()> write;
    } writers[] = {
        {"writeBigString",
         [&] {
             KvbString reference;
             return bBackend->writeBigString(textOf(maxTextLength() * 3, 'b'), &reference, nullptr);
         }},
        {"addRule with a long expression",
         [&] {
             return b->addRule("Long", "T", textOf(400, 'x'), "", "", "me", "UUID-LONG", 0, "", "") > 0;
         }},
    };
    ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
    KvbString mine;
    ASSERT_TRUE(backend()->writeBigString(longText, &mine, nullptr)) << backend()->getLastError().str();
    for (const auto& w : writers) {
        SCOPED_TRACE(w.writer);
        EXPECT_TRUE(w.write()) << bBackend->getLastError().str();
    }
    ASSERT_TRUE(backend()->endTransaction(true)) << backend()->getLastError().str();
    KvbString text;
    ASSERT_TRUE(backend()->readBigString(mine, &text, nullptr));
    EXPECT_EQ(text.str(), longText.str());
}

// A shared load begun outside any level of the caller's holds a level of
// the library's across the caller's calls; a rule the caller adds while it
// is open draws its id as in a level of the caller's own, so another
// writer adding rules meanwhile does not wait for the load to end.
TEST_P(ServerIds, ARuleAddedDuringALoadHoldsNoCounterRow) {
    RepoPtr other = another();
    ASSERT_NE(other, nullptr);
    Owned<CommonRepositoryDataAccess> a(repo()->createCommonDataAccess());
    Owned<CommonRepositoryDataAccess> b(other->createCommonDataAccess());
    Owned<ProfileRepositoryDataAccess> profile(repo()->createProfileDataAccess());
    ReposDataAccess* bBackend = dynamic_cast<RepositoryImpl*>(other.get())->getBackend();
    ASSERT_GT(b->addRule("Before", "T", "x", "", "", "me", "UUID-BEFORE", 0, "", ""), 0);

    // A write during a load belongs to a level of the caller's around it
    // (alone, it would be refused: the load's end could undo it).
    ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
    ASSERT_TRUE(profile->beginFrequencyDistribution(5, true, 2));
    ASSERT_TRUE(profile->addFrequencyValue(5, "v1", "m", 1));
    const int mine = a->addRule("During", "T", "y", "", "", "me", "UUID-DURING", 0, "", "");
    ASSERT_GT(mine, 0) << backend()->getLastError().str();
    const int theirs = b->addRule("Beside", "T", "z", "", "", "me", "UUID-BESIDE", 0, "", "");
    EXPECT_GT(theirs, 0) << bBackend->getLastError().str();
    EXPECT_NE(theirs, mine);
    ASSERT_TRUE(profile->addFrequencyValue(5, "v2", "m", 1));
    ASSERT_TRUE(profile->endFrequencyDistribution(5)) << backend()->getLastError().str();
    ASSERT_TRUE(backend()->endTransaction(true)) << backend()->getLastError().str();
    EXPECT_EQ(count("RULE", "RU_DESC='During'"), 1);
    EXPECT_EQ(count("RULE", "RU_DESC='Beside'"), 1);
}

// The ids' connection sits idle between draws and a server may end it (an
// administrator here; idle_session_timeout and restarts alike): the next
// draw in the caller's level opens it again and succeeds, the caller's
// work before and after stays, and nothing is recorded as a failure.
TEST_P(ServerIds, ALostIdsConnectionIsOpenedAgainAtTheNextDraw) {
    Owned<CommonRepositoryDataAccess> a(repo()->createCommonDataAccess());
    auto admin = rawConnection();
    ASSERT_NE(admin, nullptr);
    std::vector<std::string> logged;
    {
        KvlogCaptureScope capture;
        ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
        const int kept = a->addRule("Kept", "T", "x", "", "", "me", "UUID-KEPT", 0, "", "");
        ASSERT_GT(kept, 0) << backend()->getLastError().str();
        // The ids' connection is the one of this database, other than the
        // test's own, that is idle outside a transaction (the repository's
        // own connection is in the caller's) after its last draw.
        const std::vector<std::string> pids =
            column(admin.get(),
                   "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND "
                   "pid <> pg_backend_pid() AND state = 'idle' AND query LIKE '%NI_VAL%'");
        ASSERT_EQ(pids.size(), 1u) << ::testing::PrintToString(pids);
        EXPECT_EQ(column(admin.get(), "SELECT pg_terminate_backend(" + pids[0] + ")"),
                  std::vector<std::string>{"1"});
        // Gone once the server no longer lists it (a bounded wait, no time
        // asserted).
        for (int i = 0; i < 200; ++i) {
            if (column(admin.get(), "SELECT COUNT(*) FROM pg_stat_activity WHERE pid = " + pids[0]) ==
                std::vector<std::string>{"0"})
                break;
            ::usleep(50 * 1000);
        }
        KvbDatavar first;
        EXPECT_TRUE(backend()->getNextIds(KvbString("RULE"), 5, &first, nullptr)) << backend()->getLastError().str();
        EXPECT_GT(first.asInt(), kept);
        const int after = a->addRule("After", "T", "y", "", "", "me", "UUID-AFTER", 0, "", "");
        EXPECT_GT(after, first.asInt() + 4) << backend()->getLastError().str();
        ASSERT_TRUE(backend()->endTransaction(true)) << backend()->getLastError().str();
        logged = errorRecords(capture);
    }
    EXPECT_TRUE(logged.empty()) << ::testing::PrintToString(logged);
    EXPECT_EQ(count("RULE", "RU_DESC IN ('Kept', 'After')"), 2);
}

INSTANTIATE_TEST_SUITE_P(Server, ServerIds, ::testing::Values(kRoads[2]), roadName);

}  // namespace
}  // namespace domaintest
