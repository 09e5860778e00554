/*
 * Exercises the logging layer through its public calls, mostly with a capture scope as the sink so
 * that records can be compared field by field. Loggers, their levels and the installed sink are
 * shared by the whole process and outlive a test. Tests therefore fetch loggers under names of
 * their own, and undo sink changes by ending a scope. A logger reads the configuration when it is
 * made and again on reload, so a configured value has to be in place before either.
 */
#include "kvlog/kvlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kvbase/kvb_config.h"
#include "kvbase/kvb_message.h"

namespace {

// An argument that counts how often its value is taken for a record. The
// logging layer packs arguments only for records it will format, so a record
// below the level leaves the count alone.
struct CountedText {
    // Static, so that one count covers whichever copy is converted and the const conversion can
    // still raise it.
    static inline std::atomic<int> taken{0};
    std::string text;
    // The view points into text, so the object must live until the record is formatted.
    operator std::string_view() const {
        ++taken;
        return text;
    }
};

// Program-set configuration values for the life of the object.
class ConfigValues {
public:
    // Clears the keys instead of putting earlier values back. Loggers made meanwhile keep the
    // level they read until a reload or setLevel.
    ~ConfigValues() {
        if (KvbConfigOptions* o = kvbGetConfigOptions())
            for (const auto& k : keys_) o->clearValue(KvbString(k));
    }
    void set(const std::string& key, const KvbDatavar& value) {
        KvbConfigOptions* o = kvbGetConfigOptions();
        // A failed ASSERT leaves only this function, which must return void for it; the calling
        // test runs on.
        ASSERT_NE(o, nullptr);
        o->setValue(KvbString(key), value);
        keys_.push_back(key);
    }

private:
    std::vector<std::string> keys_;
};

TEST(Kvlog, LoggersAreNamedAndShared) {
    Logger* a = kvlogGetLogger("KV.Test.Shared");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, kvlogGetLogger("KV.Test.Shared"));
    EXPECT_NE(a, kvlogGetLogger("KV.Test.Other"));
    EXPECT_EQ(a->getName(), "KV.Test.Shared");
    // A null name is looked up as the empty name, so it yields a logger too.
    EXPECT_NE(kvlogGetLogger(nullptr), nullptr);
}

// The level of a new logger: "LOG/LEVEL/<name>", else "LOG/LEVEL", else 5:
// with nothing configured only failures are written.
TEST(Kvlog, LevelFromConfiguration) {
    // The test run asks every program for warnings; this test needs none set.
    ::unsetenv("LOG_LEVEL");
    struct Case {
        const char* name;
        // No value means the key is not set at all, which is a different case from a key set to
        // empty text.
        std::optional<KvbDatavar> own, general;
        int expected;
    };
    // Blanks are trimmed before a value is read: " 2 " gives 2, and " Off" matches "off" and gives
    // 6, one above the highest record level. In that last case the own key answers first, so the
    // general "1" is never read.
    const Case cases[] = {
        {"nothing set", {}, {}, KVLOG_ERROR},
        {"general only", {}, KvbDatavar("2"), KVLOG_INFO},
        {"own over general", KvbDatavar("1"), KvbDatavar("5"), KVLOG_TRACE},
        {"own only", KvbDatavar(5), {}, KVLOG_ERROR},
        {"unreadable own falls back to general", KvbDatavar("loud"), KvbDatavar(" 2 "), KVLOG_INFO},
        {"empty own falls back to general", KvbDatavar(""), KvbDatavar("5"), KVLOG_ERROR},
        {"unreadable general falls back to 5", {}, KvbDatavar("x"), KVLOG_ERROR},
        {"off silences", {}, KvbDatavar("off"), KVLOG_ERROR + 1},
        {"off in any letter case, own over general", KvbDatavar(" Off"), KvbDatavar("1"), KVLOG_ERROR + 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case needs a fresh name: the registry keeps its loggers, so a repeated name would
        // return the earlier case's logger with its old level.
        const std::string name = "KV.Test.Level" + std::to_string(n++);
        // Made inside the loop so that one case's keys are cleared before the next case reads its
        // level.
        ConfigValues config;
        if (c.own) config.set("LOG/LEVEL/" + name, *c.own);
        if (c.general) config.set("LOG/LEVEL", *c.general);
        EXPECT_EQ(kvlogGetLogger(name.c_str())->getLevel(), c.expected) << c.name;
    }

    // Environment form of the key ("/" as "_"); a logger made earlier takes a
    // changed configuration on reload.
    Logger* early = kvlogGetLogger("KV.Test.Reload");
    EXPECT_EQ(early->getLevel(), KVLOG_ERROR);
    ::setenv("LOG_LEVEL", "2", 1);
    // Changing the environment does not touch a logger that exists; only the reload makes it read
    // the keys again. The reload covers every registered logger and overwrites levels given by
    // setLevel.
    kvlogReloadLevels();
    EXPECT_EQ(early->getLevel(), KVLOG_INFO);
    ::unsetenv("LOG_LEVEL");
    kvlogReloadLevels();
    EXPECT_EQ(early->getLevel(), KVLOG_ERROR);
}

// "off" writes nothing, failures included. A value that is no level is
// refused with one record that names the key and the value, however many
// loggers read it, and the level falls back as for an absent key.
TEST(Kvlog, OffSilencesAndAnUnknownLevelIsSaidOnce) {
    ::unsetenv("LOG_LEVEL");
    {
        ConfigValues config;
        config.set("LOG/LEVEL", KvbDatavar("OFF"));
        KvlogCaptureScope capture;
        Logger* quiet = kvlogGetLogger("KV.Test.Off");
        // The logger's level is 6 here, so even a level-5 record stops at the enabled check.
        reposLog(quiet, KVLOG_ERROR, "here", 1, "a failure");
        EXPECT_TRUE(capture.sink().records().empty());
    }
    ConfigValues config;
    // A refused pair of key and value is remembered for the life of the process, so these values
    // must differ from those refused in earlier tests, such as "loud" and "x".
    config.set("LOG/LEVEL", KvbDatavar("loudest"));
    config.set("LOG/LEVEL/KV.Test.Unknown2", KvbDatavar("chatty"));
    // Installed before the loggers are made, because the refusal is written to the current sink
    // while a logger reads its level.
    KvlogCaptureScope capture;
    EXPECT_EQ(kvlogGetLogger("KV.Test.Unknown1")->getLevel(), KVLOG_ERROR);
    EXPECT_EQ(kvlogGetLogger("KV.Test.Unknown2")->getLevel(), KVLOG_ERROR);
    kvlogReloadLevels();
    const std::vector<KvlogRecord> records = capture.sink().records();
    // Unknown1 reports "loudest". Unknown2 reports "chatty" from its own key, then meets "loudest"
    // again and stays quiet, as does the reload: two records.
    ASSERT_EQ(records.size(), 2u);
    const std::pair<const char*, const char*> said[] = {{"LOG/LEVEL", "loudest"},
                                                        {"LOG/LEVEL/KV.Test.Unknown2", "chatty"}};
    for (const auto& [key, value] : said) {
        const auto named = std::find_if(records.begin(), records.end(), [&](const KvlogRecord& r) {
            // The "=" and the quotes keep the general key from matching the record of
            // "LOG/LEVEL/KV.Test.Unknown2".
            return r.text.find(std::string(key) + "=\"" + value + "\"") != std::string::npos;
        });
        ASSERT_NE(named, records.end()) << key;
        EXPECT_EQ(named->level, KVLOG_ERROR);
        EXPECT_EQ(named->text, kvb_get_message("t", 0, KVB_MODULE_REPOSITORY, 1780, key, value).str());
    }
}

TEST(Kvlog, BadConfigurationFileLeavesTheDefaultLevel) {
    ::unsetenv("LOG_LEVEL");
    ::setenv("KV_CONFIG_FILE", "/nonexistent/folder/kv.conf", 1);
    ConfigValues config;
    // The level is 5 both when there are no configuration options and when neither level key has a
    // value.
    EXPECT_EQ(kvlogGetLogger("KV.Test.BadFile")->getLevel(), KVLOG_ERROR);
    ::unsetenv("KV_CONFIG_FILE");
}

TEST(Kvlog, RecordsCarryWhereTheyCameFrom) {
    KvlogCaptureScope capture;
    Logger* log = kvlogGetLogger("KV.Test.Record");
    log->setLevel(KVLOG_WARNING);
    const KvbString path("/x/y");
    EXPECT_EQ(reposLog(log, KVLOG_ERROR, "repos_component", 42, "cannot open %S (%d)", path, 7), 0);
    const auto records = capture.sink().records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].logger, "KV.Test.Record");
    EXPECT_EQ(records[0].level, KVLOG_ERROR);
    EXPECT_EQ(records[0].sourceFile, "repos_component");
    EXPECT_EQ(records[0].line, 42);
    EXPECT_EQ(records[0].text, "cannot open /x/y (7)");

    // -1 marks a null logger; 0 is returned for a written record and for one below the level
    // alike.
    EXPECT_EQ(reposLog(nullptr, KVLOG_ERROR, "c", 1, "lost"), -1);
    EXPECT_EQ(log->logText(KVLOG_ERROR, nullptr, 3, KvbString("no file")), 0);
    EXPECT_EQ(capture.sink().records().back().sourceFile, "");
}

// A record is one line whatever its text holds, and names its source file
// by its base name, on the sink a program installs and on standard error.
TEST(Kvlog, ARecordIsOneLineNamedByItsFilesBaseName) {
    // In "first  \n\n   second\nthird" the two blanks already copied are removed at the first
    // break, then both breaks and the three blanks are skipped as one run, giving a single
    // separator. A run at the start finds no output yet, and one at the end finds no text left, so
    // neither adds a separator.
    const struct {
        const char* what;
        const char* text;
        const char* written;
    } cases[] = {
        {"a driver's indented second line", "connection refused\n\tIs the server running?",
         "connection refused | Is the server running?"},
        {"a Windows break", "first\r\nsecond", "first | second"},
        {"blanks around a break, breaks in a row", "first  \n\n   second\nthird", "first | second | third"},
        {"a break at either end", "\n\tonly one line\n", "only one line"},
        {"nothing but breaks", "\n\r\n", ""},
        {"one line already", "one line | with a bar", "one line | with a bar"},
    };
    Logger* log = kvlogGetLogger("KV.Test.OneLine");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kvlogOneLine(c.text), c.written);
        // A new scope for each case, so the sink holds just this case's record.
        KvlogCaptureScope capture;
        log->logText(KVLOG_ERROR, "/home/build/tree/platform/dac/dac_datasource.cpp", 9, KvbString(c.text));
        const auto records = capture.sink().records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].text, c.written);
        EXPECT_EQ(records[0].sourceFile, "dac_datasource.cpp");
    }
    EXPECT_EQ(kvlogBaseName("plain_component"), "plain_component");
    EXPECT_EQ(kvlogBaseName("/a/b/"), "");
    EXPECT_EQ(kvlogBaseName(nullptr), "");

    // The loop's capture scopes have ended, so the default sink is back. The break arrives in an
    // argument, which shows that lines are joined after formatting.
    testing::internal::CaptureStderr();
    reposLog(log, KVLOG_ERROR, "/abs/src/stderr_two_lines.cpp", 5, "refused: %s", "no\n\tserver");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[KV.Test.OneLine] 5 stderr_two_lines.cpp:5 refused: no | server\n");
}

// The count of level-5 records a thread asked for: records below the level
// and other threads' records leave it.
TEST(Kvlog, TheThreadsErrorRecordsAreCounted) {
    KvlogCaptureScope capture;
    Logger* log = kvlogGetLogger("KV.Test.Counted");
    log->setLevel(KVLOG_ERROR);
    // The count runs on from earlier tests on this thread, so only differences from this value
    // mean anything.
    const std::uint64_t before = kvlogErrorRecordCount();
    reposLog(log, KVLOG_INFO, "c", 1, "information");
    log->logText(KVLOG_WARNING, "c", 2, KvbString("warning"));
    EXPECT_EQ(kvlogErrorRecordCount(), before);
    // Joined before the comparison, so the other thread's record has certainly been counted, on
    // that thread's own counter.
    std::thread([&] { reposLog(log, KVLOG_ERROR, "c", 3, "another thread's"); }).join();
    EXPECT_EQ(kvlogErrorRecordCount(), before);
    reposLog(log, KVLOG_ERROR, "c", 4, "failed %d", 1);
    log->logText(KVLOG_ERROR, "c", 5, KvbString("failed 2"));
    // reposLog reaches logText through logv, and only logText counts, so each of the two calls
    // adds one.
    EXPECT_EQ(kvlogErrorRecordCount(), before + 2);
}

// Which records pass at each logger level, and that those below it are
// neither written nor formatted.
TEST(Kvlog, LevelsFilterAndNothingBelowIsFormatted) {
    KvlogCaptureScope capture;
    Logger* log = kvlogGetLogger("KV.Test.Filter");
    Logger* other = kvlogGetLogger("KV.Test.Filter.Other");
    // Left at trace so that its record passes in every round, whatever level the other logger has.
    other->setLevel(KVLOG_TRACE);
    const int levels[] = {KVLOG_TRACE, KVLOG_INFO, KVLOG_WARNING, KVLOG_ERROR};
    for (int loggerLevel : levels) {
        log->setLevel(loggerLevel);
        for (int level : levels) {
            capture.sink().clear();
            CountedText arg{"value"};
            CountedText::taken = 0;
            // The result is 0 whether or not the record is written, so the argument count and the
            // captured records have to tell the difference. At logger level 4, a level-2 record
            // takes the argument 0 times and a level-5 record once.
            EXPECT_EQ(reposLog(log, level, "f", 1, "v=%s", arg), 0);
            EXPECT_EQ(reposLog(other, KVLOG_INFO, "f", 2, "other"), 0);
            const bool shown = level >= loggerLevel;
            EXPECT_EQ(CountedText::taken.load(), shown ? 1 : 0)
                << "record " << level << " at logger level " << loggerLevel;
            const auto mine = capture.sink().records("KV.Test.Filter");
            ASSERT_EQ(mine.size(), shown ? 1u : 0u) << "record " << level << " at logger level " << loggerLevel;
            if (shown) {
                EXPECT_EQ(mine[0].text, "v=value");
            }
            EXPECT_EQ(capture.sink().records("KV.Test.Filter.Other").size(), 1u);
            EXPECT_EQ(log->enabled(level), shown);
        }
    }
    // The typed entry point below the level writes nothing either.
    log->setLevel(KVLOG_ERROR);
    // The last round wrote a record from each logger; they would spoil the check for emptiness
    // below.
    capture.sink().clear();
    const KvbFormatArg args[] = {KvbFormatArg(1)};
    // Calling logv directly skips the check in reposLog, so this relies on logv's own.
    EXPECT_EQ(log->logv(KVLOG_INFO, "f", 1, "%d", args), 0);
    EXPECT_EQ(log->logText(KVLOG_WARNING, "f", 1, KvbString("t")), 0);
    EXPECT_TRUE(capture.sink().records().empty());
    EXPECT_EQ(capture.sink().records("KV.Test.Filter", KVLOG_ERROR).size(), 0u);
    log->setLevel(KVLOG_WARNING);
}

TEST(Kvlog, CaptureScopesNestAndRestore) {
    Logger* log = kvlogGetLogger("KV.Test.Nest");
    log->setLevel(KVLOG_TRACE);
    KvlogCaptureScope outer;
    reposLog(log, KVLOG_INFO, "f", 1, "one");
    {
        // Its constructor swaps the outer sink out and its destructor puts it back, so nested
        // scopes must end in reverse order. "three" therefore lands in the outer sink again.
        KvlogCaptureScope inner;
        reposLog(log, KVLOG_INFO, "f", 2, "two");
        ASSERT_EQ(inner.sink().records().size(), 1u);
        EXPECT_EQ(inner.sink().records()[0].text, "two");
    }
    reposLog(log, KVLOG_INFO, "f", 3, "three");
    const auto records = outer.sink().records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, "one");
    EXPECT_EQ(records[1].text, "three");
}

TEST(Kvlog, DefaultSinkIsStandardError) {
    Logger* log = kvlogGetLogger("KV.Test.Stderr");
    testing::internal::CaptureStderr();
    reposLog(log, KVLOG_ERROR, "stderr_component", 77, "shown %d", 5);
    // The logger's level is not set here; information (2) stays hidden both at the default 5 and
    // at a configured 4.
    reposLog(log, KVLOG_INFO, "stderr_component", 78, "hidden");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("KV.Test.Stderr"), std::string::npos) << err;
    EXPECT_NE(err.find("stderr_component:77"), std::string::npos) << err;
    EXPECT_NE(err.find("shown 5"), std::string::npos) << err;
    EXPECT_EQ(err.find("hidden"), std::string::npos) << err;
}

// Threads fetching the same logger and logging at once, while another thread
// swaps sinks and re-reads levels: every record arrives whole, exactly once,
// and each thread's records keep their order within a sink.
TEST(Kvlog, ThreadsLogAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kRecords = 400;
    KvlogCaptureScope capture;
    kvlogGetLogger("KV.Test.Threads")->setLevel(KVLOG_WARNING);
    std::atomic<bool> go{false};
    std::vector<Logger*> seen(kThreads);
    // An empty owner with a plain pointer: this entry never deletes the sink, which the capture
    // scope owns.
    std::vector<std::shared_ptr<KvlogCaptureSink>> sinks{
        std::shared_ptr<KvlogCaptureSink>(std::shared_ptr<KvlogCaptureSink>{}, &capture.sink())};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            Logger* log = kvlogGetLogger("KV.Test.Threads");
            // Each thread writes its own element of a vector sized beforehand, so no lock is
            // needed.
            seen[t] = log;
            // i also serves as the line number and sets the padding length from 0 to 49, so
            // mixed-up fields or a cut text would show.
            for (int i = 0; i < kRecords; ++i)
                reposLog(log, KVLOG_ERROR, "threads", i, "thread %d record %d %S", t, i,
                         KvbString(std::string(i % 50, 'x')));
        });
    }
    std::thread swapper([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 50; ++i) {
            // Replaces the level set above with the configured one while others log. The records
            // are level 5, so they pass unless the configuration says "off".
            kvlogReloadLevels();
            auto brief = std::make_shared<KvlogCaptureSink>();
            // Kept for the count at the end. A thread may have fetched this sink just before it is
            // swapped out and write to it afterwards, so the sinks are read only once all threads
            // have joined.
            sinks.push_back(brief);
            auto previous = kvlogSetSink(brief);
            std::this_thread::yield();
            kvlogSetSink(previous);
        }
    });
    go = true;
    for (auto& th : threads) th.join();
    swapper.join();

    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
    std::vector<std::vector<int>> count(kThreads, std::vector<int>(kRecords, 0));
    for (const auto& sink : sinks) {
        // Started anew for each sink. If the first sink holds a thread's records 0-9 and 20-399
        // and a brief one holds 10-19, a shared map would wrongly call 10 out of order.
        std::map<int, int> next;  // thread -> lowest record number still allowed
        for (const KvlogRecord& r : sink->records("KV.Test.Threads")) {
            int t = -1, i = -1;
            ASSERT_EQ(std::sscanf(r.text.c_str(), "thread %d record %d", &t, &i), 2) << r.text;
            // Guards the indexing of count below.
            ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kRecords) << r.text;
            // Record 103 of thread 2, for example, must read "thread 2 record 103 xxx", as 103 %
            // 50 is 3.
            EXPECT_EQ(r.text, "thread " + std::to_string(t) + " record " + std::to_string(i) + " " +
                                  std::string(i % 50, 'x'));
            EXPECT_EQ(r.line, i);
            // Gaps are allowed, since the missing records may be in another sink; a repeat or a
            // step back is not.
            EXPECT_GE(i, next[t]) << "thread " << t << " out of order";
            next[t] = i + 1;
            ++count[t][i];
        }
    }
    // Over all sinks together, 0 would mean a lost record and 2 a doubled one.
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kRecords; ++i) ASSERT_EQ(count[t][i], 1) << "thread " << t << " record " << i;
}

}  // namespace
