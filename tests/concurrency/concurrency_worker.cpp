// One writer of a shared repository in a process of its own, for the
// concurrency tests:
//
//   concurrency_worker <road> <connection> <prefix> <list file> <task> <args...>
//
//   jobs <document file> <tag> <rounds>  import and delete profile jobs
//   events <tag> <count>                 add events
//   read-events                          read every event until told to stop
//   rule <document file> <path> [level]  import a rule document once (with
//                                        level: inside a level of the
//                                        caller's, begun without immediate)
//   next-ids <key prefix> <count>        draw the first id of keys 0..count-1
//
// The tasks rule and next-ids print "ready" once the repository is open and
// start when a byte arrives on standard input, so that two workers start
// together; read-events reads until a byte arrives, then reads once more.
// Every task ends by printing its tally (concurrency_work.h) and exits 0; a
// repository that cannot be opened exits 2.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "concurrency_work.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void waitForStart() {
    std::cout << "ready" << std::endl;
    char byte;
    (void)::read(STDIN_FILENO, &byte, 1);
}

bool stopAsked() {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    return ::poll(&in, 1, 0) > 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::cerr << "usage: concurrency_worker <road> <connection> <prefix> <list file> <task> "
                     "<args...>\n";
        return 1;
    }
    const std::string road = argv[1], task = argv[5];
    // The table sets of the test: an empty folder beside the list file.
    const std::string listFile = argv[4];
    const std::string sets = listFile.substr(0, listFile.find_last_of('/') + 1) + "table_sets";
    kvbGetConfigOptions()->setValue(KvbString("REPOS/TABLE_LIST_PATH"),
                                    KvbDatavar(KvbString(sets)));
    if (road == "DirectFile")
        kvbGetConfigOptions()->setValue(KvbString("REPOS/FORCE_FILE_BASED"),
                                        KvbDatavar(KvbString("true")));
    conctest::OpenedRepository opened(road, argv[2], argv[3], argv[4]);
    if (opened.repo() == nullptr) {
        std::cerr << "cannot open the repository: " << opened.error() << "\n";
        return 2;
    }
    Repository* repo = opened.repo();
    conctest::Tally t;
    if (task == "jobs" && argc == 9) {
        t = conctest::importAndDeleteJobs(repo, KvbString(readFile(argv[6])), argv[7],
                                          std::stoi(argv[8]));
    } else if (task == "events" && argc == 8) {
        t = conctest::addEvents(repo, argv[6], std::stoi(argv[7]));
    } else if (task == "read-events" && argc == 6) {
        conctest::QueuePtr queue(repo->createEventQueueManager());
        std::cout << "ready" << std::endl;
        // Reads while the writers write; only the failures of these count.
        while (!stopAsked()) {
            conctest::Tally during = conctest::readEvents(queue.get());
            t.failed += during.failed;
            t.reasons.insert(t.reasons.end(), during.reasons.begin(), during.reasons.end());
        }
        t.add(conctest::readEvents(queue.get()));
    } else if (task == "rule" && (argc == 8 || (argc == 9 && std::string(argv[8]) == "level"))) {
        const KvbString document(readFile(argv[6]));
        conctest::ImportExportPtr manager(repo->createImportExportManager());
        std::unique_ptr<CommonRepositoryDataAccess, conctest::CommonRelease> caller;
        if (argc == 9) caller.reset(repo->createCommonDataAccess());
        waitForStart();
        KvbString error;
        if (caller && !caller->beginTransaction(false, nullptr)) {
            KvbString why;
            t.fail("the caller's level did not begin: " + caller->getErrorMessage(why).str());
        } else {
            const bool imported = manager->importObjectToPath(KvbString(argv[7]), document, error);
            KvbString why;
            if (caller && !caller->endTransaction(imported)) {
                t.fail("the caller's level did not end: " + caller->getErrorMessage(why).str());
            } else if (imported) {
                ++t.ok;
            } else {
                t.fail(error.str());
            }
        }
    } else if (task == "next-ids" && argc == 8) {
        const std::string prefix = argv[6];
        const int count = std::stoi(argv[7]);
        waitForStart();
        for (int n = 0; n < count; ++n) {
            int id = -1;
            KvbString error;
            if (repo->getNextId(KvbString(prefix + std::to_string(n)), &id, &error)) {
                ++t.ok;
                t.values.push_back(id);
            } else {
                t.fail(error.str());
            }
        }
    } else {
        std::cerr << "unknown task or wrong arguments: " << task << "\n";
        return 1;
    }
    std::cout << t.text() << std::flush;
    return 0;
}
