// A writer of a file repository in a process of its own, for the open tests:
//
//   open_writer <Direct|Layer> <file> <count>
//
// Opens the repository on that road, prints "ready", then adds count rules
// one call at a time (each its own transaction) and prints
// "added <n> failed <m>" before it exits 0; a repository that cannot be
// opened exits 2.
#include <iostream>
#include <string>

#include "kvbase/kvb_config.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/repository.h"
#include "reposadmin/repository_admin.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: open_writer <Direct|Layer> <file> <count>\n";
        return 1;
    }
    const std::string road = argv[1];
    kvbGetConfigOptions()->setValue(KvbString("REPOS/FORCE_FILE_BASED"),
                                    KvbDatavar(KvbString(road == "Direct" ? "true" : "false")));
    RepositoryAdmin* admin = createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr);
    if (admin == nullptr) return 2;
    Repository* repo = admin->openFileRepository(KvbString(argv[2]), true);
    CommonRepositoryDataAccess* common = repo != nullptr ? repo->createCommonDataAccess() : nullptr;
    if (common == nullptr) {
        std::cerr << admin->getErrorMessage().str() << "\n";
        return 2;
    }
    std::cout << "ready" << std::endl;
    const int count = std::stoi(argv[3]);
    int added = 0, failed = 0;
    const KvbString none("");
    for (int n = 0; n < count; ++n) {
        const KvbString name("rule " + std::to_string(n));
        if (common->addRule(name, "SET", "A > 1", none, none, "writer",
                            KvbString("W-" + std::to_string(n)), 0, none, none) > 0)
            ++added;
        else
            ++failed;
    }
    std::cout << "added " << added << " failed " << failed << std::endl;
    common->release();
    repo->release();
    admin->release();
    return 0;
}
