// Opening a file repository while another process holds the file locked, on
// both file roads: a short hold is waited out, a long one fails with a text
// that says the file is locked.
#include <string>

#include "kvlog/kvlog.h"
#include "open_support.h"
#include "sqlite_lock_holder.h"

namespace opentest {
namespace {

class OpenBusyFileTest : public RoadTest {};

TEST_P(OpenBusyFileTest, AShortLockIsWaitedOutALongOneIsNamed) {
    exec("CREATE TABLE HELD (A INTEGER)");
    struct Case {
        const char* label;
        int holdMs;
        bool opens;
    } cases[] = {{"held for a second", 1000, true}, {"held past the wait", 30000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        repostest::SqliteLockHolder holder;
        std::string why;
        ASSERT_TRUE(holder.start(file_, c.holdMs, &why)) << why;
        KvlogCaptureScope capture;
        RepoPtr repository(open());
        if (c.opens) {
            EXPECT_NE(repository, nullptr) << admin_->getErrorMessage().str();
            EXPECT_TRUE(holder.finish());
        } else {
            EXPECT_EQ(repository, nullptr);
            // The backend's reason, as the log keeps it.
            std::string reasons;
            for (const auto& r : capture.sink().records("KV.Repos.ReposAdmin.RDA", KVLOG_ERROR))
                reasons += r.text + "\n";
            EXPECT_NE(reasons.find("locked"), std::string::npos) << reasons;
            EXPECT_EQ(reasons.find("cannot be opened as a SQLite database"), std::string::npos) << reasons;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, OpenBusyFileTest, ::testing::ValuesIn(kFileRoads), roadName);

}  // namespace
}  // namespace opentest
