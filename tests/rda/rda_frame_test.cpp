// Start-up, configuration, the object lock and its trace.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>
#include <thread>

#include "access/rda_impl.h"
#include "access/sqlite/rda_sqlite.h"
#include "rda_test_support.h"
#include "reposadmin/backend_kind.h"

using namespace rdatest;

namespace {

constexpr const char* kDisabled = "Thread locking is disabled";

// EXPECT and not ASSERT, because GoogleTest's fatal checks may only stand in functions that return
// void. A failed creation therefore still returns null, and each caller asserts on the pointer
// itself.
ReposDataAccess* createFile(const ScratchDir& dir, RepositoryStatusCallback* callback = nullptr) {
    KvbString error;
    ReposDataAccess* rda =
        createReposDataAccess(BACKEND_SQLITE_CREATE, KvbString(dir.file("f.db")), "", callback, &error);
    EXPECT_NE(rda, nullptr) << error.str();
    return rda;
}

// Counts the records with exactly this text and checks the level and source place of each on the
// way; a count of 0 is a valid answer and fails nothing here.
int disabledRecords(KvlogCaptureSink& sink) {
    int n = 0;
    for (const KvlogRecord& r : sink.records(kRdaLogger))
        if (r.text == kDisabled) {
            EXPECT_EQ(r.level, KVLOG_INFO);
            EXPECT_FALSE(r.sourceFile.empty());
            EXPECT_GT(r.line, 0);
            ++n;
        }
    return n;
}

// Holds the backend's lock from inside createTables until opened.
class GateCallback final : public RepositoryStatusCallback {
public:
    // Runs on the thread that called createTables. Both promises can be used once only, since a
    // second set_value or get_future throws, so this callback can take one progress report and
    // kOneTable holds one table.
    bool reportProgress(const KvbString&) override {
        entered.set_value();
        gate.get_future().wait();
        return true;
    }
    void reportMessage(const KvbString&) override {}
    std::promise<void> entered;
    std::promise<void> gate;
};

const ColumnSpec kOneTable[] = {
    {"GATE", "G_ID", 2, 0, 0, 0, 5, 0, ""},
    {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
};

}  // namespace

// An absent or empty value, false, 0 and No turn locking off, and a start with locking off writes
// one notice. Another word, such as maybe, leaves it on. ConfigScope and the log capture have to
// come before createFile, as the switch is read and the notice written while the backend is
// created.
TEST(RdaStartup, LockingSwitchFromConfiguration) {
    struct Case {
        const char* value;  // null: absent
        bool disabled;
    } cases[] = {{nullptr, true}, {"", true},     {"false", true}, {"0", true},
                 {"No", true},    {"true", false}, {"1", false},    {"maybe", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        ScratchDir dir;
        ConfigScope config;
        if (c.value != nullptr) config.set("BASE/QUELDARO", c.value);
        LevelScope level(kRdaLogger, KVLOG_INFO);
        KvlogCaptureScope capture;
        ReposDataAccess* rda = createFile(dir);
        ASSERT_NE(rda, nullptr);
        EXPECT_EQ(disabledRecords(capture.sink()), c.disabled ? 1 : 0);
        rda->release();
    }
}

TEST(RdaStartup, FailuresGiveTheGeneralText) {
    ScratchDir dir;
    LevelScope level(kRdaLogger, KVLOG_ERROR);
    struct Case {
        int kind;
        std::string path;
        int number;
    } cases[] = {
        {BACKEND_SQLITE_OPEN, dir.file("missing.db"), 1285},
        {BACKEND_SQLITE_CREATE, dir.file("no/such/folder/x.db"), 1284},
    };
    // The caller's text starts with the general message and then the number in brackets, while the
    // log record starts with the number itself; both have to name the path.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        KvlogCaptureScope capture;
        KvbString error;
        EXPECT_EQ(createReposDataAccess(c.kind, KvbString(c.path), "", nullptr, &error), nullptr);
        EXPECT_TRUE(startsWith(error.str(), message(1584) + " [" + std::to_string(c.number) + "]")) << error.str();
        EXPECT_TRUE(contains(error.str(), c.path)) << error.str();
        bool found = false;
        for (const KvlogRecord& r : capture.sink().records(kRdaLogger, KVLOG_ERROR))
            found = found || (startsWith(r.text, "[" + std::to_string(c.number) + "]") && contains(r.text, c.path));
        EXPECT_TRUE(found) << "no level-5 record with the message and the path";
    }

    // For kind 3 the call gives null and leaves error as it was, so null alone tells of a failure;
    // an unchanged text does not mean success.
    KvbString untouched("before");
    EXPECT_EQ(createReposDataAccess(3, KvbString(dir.file("x.db")), "", nullptr, &untouched), nullptr);
    EXPECT_EQ(untouched.str(), "before");
    // A connection that cannot be made gives null and a text.
    KvbString connectivity;
    EXPECT_EQ(createReposDataAccess(BACKEND_CONNECTIVITY, "DSN=no_such_source_here", "", nullptr, &connectivity),
              nullptr);
    EXPECT_FALSE(connectivity.isEmpty());
}

TEST(RdaStartup, UnreadableConfigurationFailsWith292) {
    ScratchDir dir;
    const char* previous = std::getenv("KV_CONFIG_FILE");
    // The value is copied, because setenv may make the pointer from getenv invalid.
    const std::string saved = previous ? previous : "";
    ::setenv("KV_CONFIG_FILE", dir.file("no-such-config").c_str(), 1);
    LevelScope level(kRdaLogger, KVLOG_ERROR);
    KvlogCaptureScope capture;
    KvbString error;
    ReposDataAccess* rda = createReposDataAccess(BACKEND_SQLITE_CREATE, KvbString(dir.file("c.db")), "", nullptr, &error);
    // The variable goes back before the first check, so a failing check cannot leave later tests
    // with the missing file.
    if (previous) ::setenv("KV_CONFIG_FILE", saved.c_str(), 1);
    else ::unsetenv("KV_CONFIG_FILE");
    EXPECT_EQ(rda, nullptr);
    EXPECT_TRUE(startsWith(error.str(), message(1584) + " [292]")) << error.str();
    bool found = false;
    for (const KvlogRecord& r : capture.sink().records(kRdaLogger, KVLOG_ERROR)) found = found || startsWith(r.text, "[292]");
    EXPECT_TRUE(found);
}

TEST(RdaStartup, StartsOnce) {
    ScratchDir dir;
    KvbString error;
    RDA_Sqlite* rda = createSqliteDataAccess(KvbString(dir.file("a.db")), nullptr, &error);
    ASSERT_NE(rda, nullptr);
    EXPECT_FALSE(rda->init(KvbString(dir.file("b.db")), "", true, nullptr));
    EXPECT_TRUE(rda->paramExec("CREATE TABLE T (A INTEGER)", nullptr, 0)) << "the object still works";
    rda->release();
}

TEST(RdaStartup, SqliteNamesAndConstants) {
    ScratchDir dir;
    ReposDataAccess* rda = createFile(dir);
    ASSERT_NE(rda, nullptr);
    // The number is appended inside the quotes, giving FRQDST12; with false and -1 the bare name
    // comes back.
    EXPECT_EQ(rda->getTableName("FRQDST", true, 12).str(), "main.\"FRQDST12\"");
    EXPECT_EQ(rda->getTableName("FRQDST", false, -1).str(), "FRQDST");
    EXPECT_EQ(rda->getIndexName(7, "JOB").str(), "idxJOB7");
    // prefix starts as x, so an empty text afterwards proves that the call wrote it.
    KvbString prefix("x");
    EXPECT_TRUE(rda->getTablePrefix(true, &prefix, nullptr));
    EXPECT_EQ(prefix.str(), "");
    EXPECT_EQ(rda->getSchemaName().str(), "");
    EXPECT_EQ(rda->getQuoteChar().str(), "");
    EXPECT_EQ(rda->getMaxTextLength(), 65536);
    EXPECT_FALSE(rda->isDAC());
    EXPECT_FALSE(rda->needsJoinParentheses());
    EXPECT_TRUE(rda->checkDbmsSupported());
    EXPECT_FALSE(rda->isBulkLoadAvailable());
    EXPECT_TRUE(rda->supportsIdReseed());
    EXPECT_EQ(rda->getNativeConnection(), nullptr);
    const KvbDatavar v(1);
    // SQLite says it has no bulk load, yet the begin, row and end calls answer true, and so do the
    // index drops for tables this test never made.
    EXPECT_TRUE(rda->beginBulkLoad(10, "T", nullptr));
    EXPECT_TRUE(rda->addBulkLoadRow(1, &v));
    EXPECT_TRUE(rda->endBulkLoad(true));
    EXPECT_TRUE(rda->dropHSMIndexes("HSM1", 1));
    EXPECT_TRUE(rda->dropHCMIndexes("HCM1", 1));
    EXPECT_TRUE(rda->dropFrequencyIndexes("FRQDST1", 1));
    EXPECT_TRUE(rda->dropTableIndexes("T"));
    rda->setDDLCallback(nullptr);
    EXPECT_EQ(rda->getErrorMessage().str(), message(1584));
    rda->release();
}

TEST(RdaLock, TraceNamesTheWaiterAndTheHolder) {
    ScratchDir dir;
    ConfigScope config;
    config.set("BASE/QUELDARO", "true");
    GateCallback gate;
    ReposDataAccess* rda = createFile(dir, &gate);
    ASSERT_NE(rda, nullptr);
    // The cursor exists before the holder starts, so that next, and not the select, is the call
    // that meets the taken lock.
    ReposDataAccessCursor* cursor = rda->paramSelect("SELECT 1", 0);
    ASSERT_NE(cursor, nullptr);
    const int repo = static_cast<RDA_BaseImpl*>(rda)->getObjectNumber();
    const int curs = dynamic_cast<RDA_BaseCursorImpl*>(cursor)->number();

    // Trace and capture start only now, so locks taken by the start-up and the select leave
    // nothing in the records counted below.
    LevelScope trace(kLockTraceLogger, KVLOG_TRACE);
    KvlogCaptureScope capture;
    TableCreateOptions options;
    options.columns = kOneTable;
    options.createTables = true;
    std::future<bool> holder = std::async(std::launch::async, [&] { return rda->createTables(options); });
    gate.entered.get_future().wait();  // the holder is inside, with the lock

    std::future<int> waiter = std::async(std::launch::async, [&] { return cursor->next(); });
    // The waiter logs its request before it blocks.
    for (int i = 0; i < 2000 && capture.sink().records(kLockTraceLogger).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above gives up after about 10 seconds, 2000 turns of 5 ms. At this point there must
    // be one record only: the waiter has asked for the lock and cannot have it until the gate
    // opens.
    ASSERT_EQ(capture.sink().records(kLockTraceLogger).size(), 1u);
    gate.gate.set_value();
    EXPECT_TRUE(holder.get());
    EXPECT_EQ(waiter.get(), FETCH_ROW);

    const auto records = capture.sink().records(kLockTraceLogger);
    ASSERT_EQ(records.size(), 2u);
    std::smatch m;
    // The four groups are the cursor's number, the line where it asked, the backend's number and
    // the line where the lock was taken. Line numbers change with the sources, so they are
    // captured and not written out.
    const std::regex requested(
        R"(lock requested by \[CURS(\d+)\] at \[rda_statements\.cpp:(\d+)\] potential deadlock with \[REPO(\d+)\] at \[rda_impl\.cpp:(\d+)\])");
    ASSERT_TRUE(std::regex_match(records[0].text, m, requested)) << records[0].text;
    EXPECT_EQ(std::stoi(m[1]), curs);
    EXPECT_EQ(std::stoi(m[2]), records[0].line);
    EXPECT_EQ(records[0].sourceFile, "rda_statements.cpp");
    EXPECT_EQ(std::stoi(m[3]), repo);
    const std::string holderPlace = "[REPO" + std::to_string(repo) + "] at [rda_impl.cpp:" + m[4].str() + "]";
    EXPECT_EQ(records[0].level, KVLOG_TRACE);
    EXPECT_EQ(records[1].text, "no deadlock, freed by " + holderPlace);
    EXPECT_NE(m[2].str(), m[4].str()) << "the two operations have their own places";
    cursor->release();
    rda->release();
}

TEST(RdaLock, LockingOffLetsOthersThrough) {
    ScratchDir dir;
    ConfigScope config;
    config.set("BASE/QUELDARO", "false");
    GateCallback gate;
    ReposDataAccess* rda = createFile(dir, &gate);
    ASSERT_NE(rda, nullptr);
    TableCreateOptions options;
    options.columns = kOneTable;
    std::future<bool> holder = std::async(std::launch::async, [&] { return rda->createTables(options); });
    gate.entered.get_future().wait();
    // With the gate closed this only returns when nothing is locked.
    std::future<int> other = std::async(std::launch::async, [&] { return rda->getMaxTextLength(); });
    // EXPECT, so that the gate is opened even after a timeout. Leaving the test with it shut would
    // block for ever, as the destructor of a future from std::async waits for its thread.
    EXPECT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    gate.gate.set_value();
    EXPECT_TRUE(holder.get());
    EXPECT_EQ(other.get(), 65536);
    rda->release();
}

// What is kept per thread goes with the thread: a key is never given to a
// second thread, and the entries of ended threads are dropped as new ones
// come, so many short threads that each failed once leave a bounded map and
// none of their entries to a thread that never wrote one.
TEST(ThreadKeys, EndedThreadsLeaveNoEntryAndNoKeyIsGivenTwice) {
    constexpr int kThreads = 200;
    ReposPerThread<int> kept;
    std::set<std::uint64_t> keys;
    for (int t = 0; t < kThreads; ++t) {
        std::thread([&] {
            keys.insert(reposThreadKey());
            kept.get() = t + 1;
            EXPECT_EQ(*kept.find(), t + 1);
        }).join();
        // 200 threads write an entry, so a bound of 32 holds only if old entries are dropped along
        // the way.
        EXPECT_LE(kept.size(), 32u) << "after thread " << t;
    }
    EXPECT_EQ(keys.size(), static_cast<std::size_t>(kThreads));
    EXPECT_EQ(keys.count(reposThreadKey()), 0u);
    // find does not make an entry as get does: a thread that wrote nothing sees null, not
    // another's value.
    std::thread([&] { EXPECT_EQ(kept.find(), nullptr); }).join();
    // A living thread's entry stays through the sweeps.
    kept.get() = -1;
    // These threads write 0 to 199, so a -1 found afterwards can only be this thread's own entry.
    for (int t = 0; t < kThreads; ++t) std::thread([&] { kept.get() = t; }).join();
    ASSERT_NE(kept.find(), nullptr);
    EXPECT_EQ(*kept.find(), -1);
}
