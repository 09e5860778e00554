// One writer drawing ids of a shared repository in a process of its own, for
// the ids tests:
//
//   ids_worker <road> <connection> <prefix> <list file> <key> <rounds> <seed>
//
// Prints "ready" once the repository is open and starts when a byte arrives
// on standard input. Each round draws ids of key (and of a second key, so
// that two counter rows are in play) outside any level, in a caller's
// level, in a level nested in it that rolls back or commits, and after it,
// and ends the caller's level with a commit or a rollback, as the seed has
// it. It prints a tally (concurrency_work.h): a failed call is a failure,
// except that on a SQLite file a call refused with the busy text gives the
// round up (its transaction rolls back, as a caller would before trying
// again): a file has one writer at a time, and under a loaded machine a
// writer may lose the lock for the whole busy time-out;
// an id handed out twice within one transaction is a wrong result; the
// values are every id of key handed out that must never come again (on a
// SQLite file, those of transactions that committed and those drawn
// outside one; on a server, all of them).
#include <unistd.h>

#include <iostream>
#include <random>
#include <set>

#include "../concurrency/concurrency_work.h"
#include "admin/repositoryimpl.h"
#include "kvbase/kvb_busy.h"
#include "reposadmin/repos_data_access.h"

namespace {

conctest::Tally drawRounds(ReposDataAccess* backend, const KvbString& key, const KvbString& other, int rounds,
                           unsigned seed, bool everyIdStays) {
    conctest::Tally t;
    std::mt19937 random(seed);
    auto coin = [&] { return (random() & 1) != 0; };
    auto refused = [&](const char* what) {
        const KvbString reason = backend->getLastError();
        if (!everyIdStays && kvbIsBusyText(reason)) {
            ++t.busy;
            return;
        }
        t.fail(std::string(what) + ": " + reason.str());
    };
    for (int round = 0; round < rounds; ++round) {
        // A pause as a caller's own work would make: on a SQLite file a
        // writer waiting for the lock sleeps in steps, and writers that
        // take the lock back at once could keep it from one for the whole
        // busy time-out.
        ::usleep(static_cast<useconds_t>(500 + random() % 1500));
        std::vector<int> drawn;  // of key, in this round's transaction
        std::set<int> inTransaction;
        auto single = [&](const KvbString& which) {
            KvbDatavar id;
            if (!backend->getNextId(which, &id)) {
                refused("getNextId");
                return false;
            }
            if (which != key) return true;
            if (!inTransaction.insert(id.asInt()).second)
                t.wrongResult("id " + std::to_string(id.asInt()) + " twice in one transaction");
            drawn.push_back(id.asInt());
            return true;
        };
        auto range = [&](int count) {
            KvbDatavar first;
            if (!backend->getNextIds(key, count, &first, nullptr)) {
                refused("getNextIds");
                return false;
            }
            for (int id = first.asInt(); id < first.asInt() + count; ++id) {
                if (!inTransaction.insert(id).second)
                    t.wrongResult("id " + std::to_string(id) + " twice in one transaction");
                drawn.push_back(id);
            }
            return true;
        };

        // Outside any level: committed as drawn.
        if (!single(key)) continue;
        t.values.insert(t.values.end(), drawn.begin(), drawn.end());
        drawn.clear();
        inTransaction.clear();

        if (!backend->beginTransaction(true, nullptr)) {
            refused("begin");
            continue;
        }
        bool ok = single(key) && single(other);
        if (ok && backend->beginTransaction(false, nullptr)) {
            ok = single(other) && single(key) && single(key) && range(3);
            const bool keepNested = coin();
            if (!backend->endTransaction(ok && keepNested)) {
                if (ok && keepNested) refused("nested commit");
                ok = ok && !keepNested;
            }
        } else if (ok) {
            refused("nested begin");
            ok = false;
        }
        ok = ok && single(key) && single(other) && single(key);
        const bool commit = ok && coin();
        if (!backend->endTransaction(commit)) {
            refused(commit ? "commit" : "rollback");
            continue;
        }
        if (!ok) continue;
        ++t.ok;
        if (commit || everyIdStays) t.values.insert(t.values.end(), drawn.begin(), drawn.end());
    }
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::cerr << "usage: ids_worker <road> <connection> <prefix> <list file> <key> <rounds> <seed>\n";
        return 1;
    }
    const std::string road = argv[1];
    const std::string listFile = argv[4];
    const std::string sets = listFile.substr(0, listFile.find_last_of('/') + 1) + "table_sets";
    kvbGetConfigOptions()->setValue(KvbString("REPOS/TABLE_LIST_PATH"), KvbDatavar(KvbString(sets)));
    if (road == "DirectFile")
        kvbGetConfigOptions()->setValue(KvbString("REPOS/FORCE_FILE_BASED"), KvbDatavar(KvbString("true")));
    conctest::OpenedRepository opened(road, argv[2], argv[3], argv[4]);
    if (opened.repo() == nullptr) {
        std::cerr << "cannot open the repository: " << opened.error() << "\n";
        return 2;
    }
    ReposDataAccess* backend = dynamic_cast<RepositoryImpl*>(opened.repo())->getBackend();
    std::cout << "ready" << std::endl;
    char byte;
    (void)::read(STDIN_FILENO, &byte, 1);
    const KvbString key(argv[5]);
    const KvbString other = key + "_B";
    const conctest::Tally t = drawRounds(backend, key, other, std::stoi(argv[6]),
                                         static_cast<unsigned>(std::stoul(argv[7])), road == "Postgres");
    std::cout << t.text() << std::flush;
    return 0;
}
