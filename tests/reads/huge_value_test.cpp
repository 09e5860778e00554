// A value is whole, or its fetch fails: a caller's query returning one text
// of hundreds of megabytes, read in a process whose address space is
// limited, either comes whole at every value call, as often as it is asked
// for, or its fetch fails with a reason the repository gives and one record,
// on every road and every way of reading it; the process lives to say so,
// and no value call hands out a null in the value's place.
// The reads run in a process of their own (huge_value_reader) with the
// limit, one at a time on the machine, so no run takes more than the limit.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "domain_fixture.h"
#include "repos_test_support.h"

namespace domaintest {
namespace {

// AddressSanitizer reserves more address space than any limit leaves, and
// dies rather than throw when memory runs out: under it the value is one
// that fits, and it must come whole.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Holds a lock on a file shared by every test process of the build while it
// lives, so that only one reader of a huge value runs at a time.
class MachineTurn {
  public:
    explicit MachineTurn(const std::filesystem::path& file)
        : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~MachineTurn() {
        if (fd_ >= 0) ::close(fd_);
    }
    MachineTurn(const MachineTurn&) = delete;
    MachineTurn& operator=(const MachineTurn&) = delete;

  private:
    int fd_;
};

class HugeValueTest : public DomainTest {
  protected:
    void SetUp() override {
        DomainTest::SetUp();
        if (HasFatalFailure()) return;
        dir_ = repostest::freshDir("huge_value");
        KvbString connection, prefix;
        repo()->getConnectionInfo(connection, prefix);
        connection_ = connection.str();
        prefix_ = prefix.isNull() ? "" : prefix.str();
        // A file through the connectivity layer reports its connection
        // string; the file is opened by its path.
        const std::size_t file = connection_.find("FILE=");
        if (!isPostgres() && file != std::string::npos)
            connection_ = connection_.substr(file + 5, connection_.find(';', file) - file - 5);
    }

    // What the reader said and how it ended.
    struct Outcome {
        std::string said;
        int status = -1;
        bool exited = false;
    };
    Outcome read(long long bytes, long long limitMb, const std::string& way) {
        const MachineTurn turn(dir_.parent_path() / "huge_value.lock");
        repostest::ChildProcess reader;
        Outcome outcome;
        if (!reader.start(REPOS_HUGE_VALUE_READER,
                          {GetParam().name, connection_, prefix_, (dir_ / "reader.lst").string(),
                           std::to_string(bytes), std::to_string(limitMb), way})) {
            ADD_FAILURE() << "the reader could not be started";
            return outcome;
        }
        outcome.said = reader.rest();
        outcome.status = reader.finish();
        outcome.exited = outcome.status != -1;
        return outcome;
    }

    std::filesystem::path dir_;
    std::string connection_, prefix_;
};

enum class Expect { Whole, Fails };

// Each case: a value of bytes in an address space of limit MB, read one way
// (huge_value_reader: "live", "cached" through cacheAll, or "copy" into a
// memory cursor). The database, the driver and the library may each hold a
// copy of the value, but the library only one, made by the fetch: every
// value call after it shares that copy.
// - Whole: room for one copy of the library's but not for another. On the
//   server the driver holds two of 300 MB before the library's; on SQLite,
//   SQLite holds one of a gigabyte.
// - Fails: the database's copies and the library's do not fit (on the
//   server the driver's two of a gigabyte leave no room for a third). Which
//   call fails (the select, where the server's driver takes the rows in,
//   cacheAll or the fetch) is the road's; that it fails with a reason the
//   repository gives, one record, and 1797 once the rows are the
//   library's, is every road's.
struct Case {
    const char* way;
    long long bytes;
    long long limitMb;
    Expect expect;
};

std::vector<Case> casesOf(bool postgres) {
    // AddressSanitizer reserves more address space than any limit leaves,
    // and dies rather than throw when memory runs out: under it the value
    // is one that fits, and it must come whole.
    if (kSanitized)
        return {{"live", 50'000'000, 0, Expect::Whole},
                {"cached", 50'000'000, 0, Expect::Whole},
                {"copy", 50'000'000, 0, Expect::Whole}};
    if (postgres)
        return {{"live", 300'000'000, 1900, Expect::Whole},
                {"cached", 300'000'000, 1900, Expect::Whole},
                {"copy", 300'000'000, 1900, Expect::Whole},
                {"live", 1'000'000'000, 3072, Expect::Fails}};
    return {{"live", 999'000'000, 3072, Expect::Whole},
            {"cached", 999'000'000, 3072, Expect::Whole},
            {"copy", 999'000'000, 3072, Expect::Whole},
            {"live", 1'000'000'000, 1536, Expect::Fails},
            {"cached", 1'000'000'000, 1536, Expect::Fails},
            {"copy", 1'000'000'000, 1536, Expect::Fails}};
}

TEST_P(HugeValueTest, AValueIsWholeAtEveryCallOrItsFetchFailsWithTheRepositorysReason) {
    for (const Case& c : casesOf(isPostgres())) {
        SCOPED_TRACE(std::string(c.way) + ": " + std::to_string(c.bytes) + " bytes in " + std::to_string(c.limitMb) +
                     " MB");
        const Outcome outcome = read(c.bytes, c.limitMb, c.way);
        ASSERT_TRUE(outcome.exited) << "a signal ended the reader: " << outcome.said;
        ASSERT_EQ(outcome.status, 0) << outcome.said;
        if (outcome.said.rfind("read ", 0) == 0) {
            EXPECT_EQ(c.expect, Expect::Whole) << outcome.said;
            EXPECT_EQ(outcome.said, "read " + std::to_string(c.bytes) + "\n");
            continue;
        }
        // "failed <call> <records> <reason>"
        ASSERT_EQ(outcome.said.rfind("failed ", 0), 0u) << outcome.said;
        EXPECT_EQ(c.expect, Expect::Fails) << outcome.said;
        const std::size_t call = outcome.said.find(' ', 7);
        const std::size_t records = outcome.said.find(' ', call + 1);
        ASSERT_NE(records, std::string::npos) << outcome.said;
        EXPECT_EQ(outcome.said.substr(call + 1, records - call - 1), "1") << outcome.said;
        const std::string reason = outcome.said.substr(records + 1);
        EXPECT_GT(reason.size(), 1u) << "a failure with no reason: " << outcome.said;
        // A fetch that failed for want of memory says so.
        if (outcome.said.substr(7, call - 7) != "paramSelect") {
            EXPECT_NE(reason.find("[1797]"), std::string::npos) << outcome.said;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, HugeValueTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
