// Opening a file repository while another process holds the file locked, on
// both file roads: a short hold is waited out, a long one fails with a text
// that says the file is locked; opens beside a writer never take a busy file
// for an absent or older repository.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "kvbase/kvb_busy.h"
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
            EXPECT_EQ(errorRecordTexts(capture).size(), 1u) << reasons;
        }
    }
}

// Opens that meet a writer tell a busy repository from an absent or older
// one: each succeeds or fails with the busy text, with one record, and none
// answers that there is no repository, a newer one or an older one; none
// waits longer than the busy time-out and a margin in all.
TEST_P(OpenBusyFileTest, OpensBesideAWriterSucceedOrSayBusyNeverAbsentOrOld) {
    ASSERT_TRUE(admin_->createFileRepository(KvbString(file_))) << admin_->getErrorMessage().str();
    setup_.reset();
    // A writer adding rules one call at a time: each add is a transaction of
    // its own, so the file is held again and again while the opens read the
    // version rows.
    repostest::ChildProcess writer;
    ASSERT_TRUE(writer.start(REPOS_OPEN_WRITER, {road() == Road::Direct ? "Direct" : "Layer", file_, "1000"}));
    ASSERT_EQ(writer.line(), "ready");

    int opened = 0, busy = 0, besideTheWriter = 0;
    for (int n = 0; n < 20; ++n) {
        SCOPED_TRACE("open " + std::to_string(n));
        besideTheWriter += writer.running() ? 1 : 0;
        KvlogCaptureScope capture;
        const auto start = std::chrono::steady_clock::now();
        RepoPtr repository(open(true));
        // Every read of the open waits out of one budget: never the time-out
        // once per read (the bound has a wide margin; no open is timed).
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::milliseconds(kKvbBusyTimeoutMs * 8 / 5))
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        if (repository) {
            ++opened;
            EXPECT_TRUE(repository->isCurrent());
            EXPECT_EQ(errorRecordTexts(capture), std::vector<std::string>{});
            continue;
        }
        ++busy;
        const KvbString error = admin_->getErrorMessage();
        EXPECT_TRUE(kvbIsBusyText(error)) << error.str();
        for (const char* verdict : {"[1727]", "[1728]", "[1729]"})
            EXPECT_EQ(error.find(KvbString(verdict)), KvbString::npos) << error.str();
        EXPECT_EQ(errorRecordTexts(capture).size(), 1u)
            << ::testing::PrintToString(errorRecordTexts(capture));
    }
    const std::string tally = writer.line();
    EXPECT_EQ(writer.finish(), 0) << tally;
    EXPECT_EQ(opened + busy, 20);
    EXPECT_GT(besideTheWriter, 0) << "the writer ended before the opens began: " << tally;
    EXPECT_TRUE(startsWith(tally, "added ")) << tally;
}

// A connection of another program to the file, in this process.
class RawFile {
  public:
    explicit RawFile(const std::string& file) {
        sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(db_, 2000);
    }
    ~RawFile() { sqlite3_close_v2(db_); }
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;
    bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

  private:
    sqlite3* db_ = nullptr;
};

// Runs onVersionRead, on the opening thread, the first time a statement that
// reads the version rows is about to run (its trace record), so that a
// second writer can take the file just before that read.
class VersionReadSink : public KvlogSink {
  public:
    explicit VersionReadSink(std::function<void()> onVersionRead) : onVersionRead_(std::move(onVersionRead)) {}
    void write(const KvlogRecord& record) override {
        if (record.level == KVLOG_TRACE && record.text.find("I_TYPE") != std::string::npos && !fired.exchange(true))
            onVersionRead_();
    }
    std::atomic<bool> fired{false};

  private:
    std::function<void()> onVersionRead_;
};

// An open waits for a writer that held the file when it began and then
// for another that takes the file just before it reads the version rows:
// both waits come out of one budget, so it answers (opened or busy) within
// the busy time-out and a margin, never after two of them.
TEST_P(OpenBusyFileTest, AnOpenThatMeetsTwoWritersWaitsTheTimeOutOnce) {
    ASSERT_TRUE(admin_->createFileRepository(KvbString(file_))) << admin_->getErrorMessage().str();
    setup_.reset();
    const std::chrono::milliseconds firstHold(kKvbBusyTimeoutMs * 9 / 10);
    RawFile first(file_), second(file_);
    ASSERT_TRUE(first.exec("BEGIN EXCLUSIVE"));
    std::atomic<bool> done{false}, secondWanted{false}, secondHeld{false};
    std::thread writers([&] {
        std::this_thread::sleep_for(firstHold);
        first.exec("ROLLBACK");
        while (!secondWanted.load() && !done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (done.load() || !second.exec("BEGIN EXCLUSIVE")) return;
        secondHeld = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * kKvbBusyTimeoutMs);
        while (!done.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        second.exec("ROLLBACK");
    });
    auto sink = std::make_shared<VersionReadSink>([&] {
        secondWanted = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!secondHeld.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // The statements' trace records tell when the version rows are read.
    Logger* loggers[] = {kvlogGetLogger("KV.Repos.ReposAdmin.RDA"), kvlogGetLogger("KV.DAC")};
    std::vector<int> levels;
    for (Logger* logger : loggers) {
        levels.push_back(logger->getLevel());
        logger->setLevel(KVLOG_TRACE);
    }
    const std::shared_ptr<KvlogSink> previous = kvlogSetSink(sink);
    const auto start = std::chrono::steady_clock::now();
    RepoPtr repository(open(true));
    const auto took = std::chrono::steady_clock::now() - start;
    kvlogSetSink(previous);
    for (std::size_t i = 0; i < std::size(loggers); ++i) loggers[i]->setLevel(levels[i]);
    done = true;
    writers.join();
    EXPECT_TRUE(sink->fired.load()) << "the version rows were never read";
    EXPECT_TRUE(secondHeld.load()) << "the second writer never took the file";
    EXPECT_LT(took, std::chrono::milliseconds(kKvbBusyTimeoutMs * 8 / 5))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    if (!repository) {
        EXPECT_TRUE(kvbIsBusyText(admin_->getErrorMessage())) << admin_->getErrorMessage().str();
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, OpenBusyFileTest, ::testing::ValuesIn(kFileRoads), roadName);

}  // namespace
}  // namespace opentest
