// Reads one text value of a given size through Repository::paramSelect, in
// a process whose address space is limited, for the reads tests:
//
//   huge_value_reader <road> <connection> <prefix> <list file> <bytes> <limit MB>
//
// The limit (0: none) is set before the repository is opened. It prints one
// line and exits 0 whatever the read answered:
//   read <bytes>                  the value came whole
//   failed <call> <records> <reason>
//                                 paramSelect, next or getValue failed with
//                                 that reason, making that many level-5
//                                 records
//   wrong <what>                  a value came that is not the one asked for
// A repository that cannot be opened exits 2; a process that ends any other
// way (an abort, a signal) is the fault the tests look for.
#include <sys/resource.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>

#include "admin/repositoryimpl.h"
#include "kvbase/kvb_config.h"
#include "kvlog/kvlog.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/fetch_status.h"
#include "reposadmin/repos_data_access_cursor.h"
#include "reposadmin/repository.h"
#include "reposadmin/repository_admin.h"

namespace {

// A value of bytes, as each database makes it at once: letters "x" on the
// server, zero bytes on SQLite (whose printf answers NULL when its own
// buffer, grown by doubling, does not fit).
std::string query(const std::string& road, long long bytes) {
    if (road == "Postgres") return "SELECT repeat('x', " + std::to_string(bytes) + ") AS V";
    return "SELECT zeroblob(" + std::to_string(bytes) + ") AS V";
}

int report(const char* call, std::uint64_t recordsBefore, const KvbString& reason) {
    std::cout << "failed " << call << " " << (kvlogErrorRecordCount() - recordsBefore) << " "
              << reason.str() << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::cerr << "usage: huge_value_reader <road> <connection> <prefix> <list file> <bytes> <limit MB>\n";
        return 1;
    }
    const std::string road = argv[1];
    const long long bytes = std::stoll(argv[5]);
    const long long limitMb = std::stoll(argv[6]);
    if (limitMb > 0) {
        const rlimit limit{static_cast<rlim_t>(limitMb) << 20, static_cast<rlim_t>(limitMb) << 20};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) {
            std::cerr << "setrlimit failed\n";
            return 1;
        }
    }
    if (road == "DirectFile")
        kvbGetConfigOptions()->setValue(KvbString("REPOS/FORCE_FILE_BASED"), KvbDatavar(KvbString("true")));
    RepositoryAdmin* admin = createRepositoryAdmin(0, argv[4]);
    if (admin == nullptr) {
        std::cerr << "no administration object\n";
        return 2;
    }
    Repository* repo = road == "Postgres" ? admin->openRepository(KvbString(argv[2]), KvbString(argv[3]), true)
                                          : admin->openFileRepository(KvbString(argv[2]), true);
    if (repo == nullptr) {
        std::cerr << "cannot open the repository: " << admin->getErrorMessage().str() << "\n";
        return 2;
    }
    ReposDataAccess* backend = dynamic_cast<RepositoryImpl*>(repo)->getBackend();
    int status = 0;
    {
        std::uint64_t records = kvlogErrorRecordCount();
        KvbString error;
        ReposDataAccessCursor* cursor = repo->paramSelect(KvbString(query(road, bytes)), &error, 0);
        if (cursor == nullptr) {
            status = report("paramSelect", records, error);
        } else {
            records = kvlogErrorRecordCount();
            if (cursor->next() != FETCH_ROW) {
                status = report("next", records, backend->getLastError());
            } else {
                records = kvlogErrorRecordCount();
                const KvbDatavar value = cursor->getValue(0);
                const KvbString* text = value.stringValue();
                if (value.isNull() && kvlogErrorRecordCount() != records) {
                    status = report("getValue", records, backend->getLastError());
                } else if (text == nullptr || static_cast<long long>(text->length()) != bytes) {
                    std::cout << "wrong length " << (text != nullptr ? text->length() : 0) << std::endl;
                } else if (text->view().find_first_not_of(road == "Postgres" ? 'x' : '\0') != std::string_view::npos) {
                    std::cout << "wrong content" << std::endl;
                } else {
                    std::cout << "read " << text->length() << std::endl;
                }
            }
            cursor->release();
        }
    }
    repo->release();
    admin->release();
    return status;
}
