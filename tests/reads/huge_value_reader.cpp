// Reads one text value of a given size through Repository::paramSelect, in
// a process whose address space is limited, for the reads tests:
//
//   huge_value_reader <road> <connection> <prefix> <list file> <bytes> <limit MB> <way>
//
// The limit (0: none) is set before the repository is opened. The way the
// row is read: "live" (next on the repository's cursor), "cached" (cacheAll,
// then next) or "copy" (the rows copied into a memory cursor, as the domain
// objects hand them out, then next on the copy). It prints one line and
// exits 0 whatever the read answered:
//   read <bytes>                  the value came whole, and again at each of
//                                 the value calls that followed
//   failed <call> <records> <reason>
//                                 paramSelect, cacheAll or next failed with
//                                 that reason, as Repository::getErrorMessage
//                                 gives it, making that many level-5 records
//   wrong <what>                  a value call handed out something that is
//                                 not the value asked for (a null, a short
//                                 text, other bytes)
// A repository that cannot be opened exits 2; a process that ends any other
// way (an abort, a signal) is the fault the tests look for.
#include <sys/resource.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>

#include "access/repos_memory_cursor.h"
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

// What is wrong with a value a call handed out; empty when it is the value.
std::string wrongValue(const char* call, const KvbString* text, const std::string& road, long long bytes) {
    if (text == nullptr || text->isNull()) return std::string(call) + " null";
    if (static_cast<long long>(text->length()) != bytes)
        return std::string(call) + " length " + std::to_string(text->length());
    if (text->view().find_first_not_of(road == "Postgres" ? 'x' : '\0') != std::string_view::npos)
        return std::string(call) + " content";
    return {};
}

// Every value call on the row in hand, twice: each hands out the whole value.
std::string readRow(ReposDataAccessCursor* cursor, const std::string& road, long long bytes) {
    for (int round = 0; round < 2; ++round) {
        if (cursor->isNull(0)) return "isNull true";
        const KvbString text = cursor->getString(0);
        if (std::string wrong = wrongValue("getString", &text, road, bytes); !wrong.empty()) return wrong;
        const KvbDatavar value = cursor->getValue(0);
        if (value.isNull()) return "getValue null";
        if (std::string wrong = wrongValue("getValue", value.stringValue(), road, bytes); !wrong.empty())
            return wrong;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::cerr << "usage: huge_value_reader <road> <connection> <prefix> <list file> <bytes> <limit MB> <way>\n";
        return 1;
    }
    const std::string road = argv[1];
    const long long bytes = std::stoll(argv[5]);
    const std::string way = argv[7];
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
    int status = 0;
    {
        std::uint64_t records = kvlogErrorRecordCount();
        KvbString error;
        ReposDataAccessCursor* cursor = repo->paramSelect(KvbString(query(road, bytes)), &error, 0);
        if (cursor == nullptr) {
            status = report("paramSelect", records, repo->getErrorMessage());
        } else {
            records = kvlogErrorRecordCount();
            if (way == "cached" && !cursor->cacheAll()) {
                status = report("cacheAll", records, repo->getErrorMessage());
            } else {
                if (way == "copy") cursor = reposCacheCursor(cursor, nullptr);
                if (cursor->next() != FETCH_ROW) {
                    status = report("next", records, repo->getErrorMessage());
                } else if (const std::string wrong = readRow(cursor, road, bytes); !wrong.empty()) {
                    std::cout << "wrong " << wrong << std::endl;
                } else {
                    std::cout << "read " << bytes << std::endl;
                }
            }
            cursor->release();
        }
    }
    repo->release();
    admin->release();
    return status;
}
