#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kvbase/kvb_format.h"
#include "kvbase/kvb_string.h"

// Levels: 1 trace and progress, 2 information, 4 warning, 5 error. A record is
// written when its level is at or above its logger's level.
enum KvlogLevel : int {
    KVLOG_TRACE = 1,
    KVLOG_INFO = 2,
    KVLOG_WARNING = 4,
    KVLOG_ERROR = 5,
};

// A record is one line: line breaks inside its text are written as
// kKvlogLineSeparator (see kvlogOneLine), and its source file is the base
// name of the file that wrote it, never a path of the build tree.
struct KvlogRecord {
    std::string logger;
    int level = 0;
    std::string sourceFile;
    int line = 0;
    std::string text;
};

// What stands for a line break inside a record's text.
inline constexpr const char* kKvlogLineSeparator = " | ";

// text on one line: every line break, with the blanks around it (a
// driver's "\n\tHINT: ..."), becomes kKvlogLineSeparator; breaks at the
// start or the end are dropped.
std::string kvlogOneLine(std::string_view text);

// The part of sourceFile after its last "/" ("" for null).
std::string kvlogBaseName(const char* sourceFile);

// Where records go. The default sink writes records of every logger to
// standard error; a program or test may install another.
class KvlogSink {
public:
    virtual ~KvlogSink() = default;
    virtual void write(const KvlogRecord& record) = 0;
};

// Keeps every record it receives; for tests.
class KvlogCaptureSink : public KvlogSink {
public:
    void write(const KvlogRecord& record) override;
    std::vector<KvlogRecord> records() const;
    // Records of one logger at or above a level.
    std::vector<KvlogRecord> records(const std::string& logger, int minLevel = 0) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<KvlogRecord> records_;
};

class Logger {
public:
    explicit Logger(std::string name);
    const std::string& getName() const { return name_; }
    int getLevel() const { return level_.load(std::memory_order_relaxed); }
    void setLevel(int level) { level_.store(level, std::memory_order_relaxed); }
    bool enabled(int level) const { return level >= getLevel(); }

    // Formats and writes one record when level is enabled; returns 0, or -1
    // when nothing could be written. Below the level nothing is formatted.
    int logv(int level, const char* sourceFile, int line, const char* format,
             std::span<const KvbFormatArg> args);
    // Writes an already formatted text.
    int logText(int level, const char* sourceFile, int line, const KvbString& text);

private:
    std::string name_;
    std::atomic<int> level_;
};

// The logger of that name, made on first use; never null, owned by the
// logging layer. Its level comes from the configuration key
// "LOG/LEVEL/<name>", else "LOG/LEVEL", else 5 (failures only).
Logger* kvlogGetLogger(const char* name);

// How many level-5 records were asked for on the calling thread since it
// began (records of a logger set above level 5 are not asked for). A
// public call compares it across its work to know whether a failure it
// meets has its record already.
std::uint64_t kvlogErrorRecordCount();

// Reads every existing logger's level from the configuration again (after a
// program changed it).
void kvlogReloadLevels();

// Installs a sink for all loggers; null restores standard error. Returns the previous one.
std::shared_ptr<KvlogSink> kvlogSetSink(std::shared_ptr<KvlogSink> sink);

// The one logging call of the library. Returns the logger's result, -1 for a null logger.
template <class... Args>
int reposLog(Logger* logger, int level, const char* sourceFile, int line, const char* format,
             const Args&... args) {
    if (logger == nullptr) return -1;
    if (!logger->enabled(level)) return 0;
    const std::array<KvbFormatArg, sizeof...(Args)> packed{KvbFormatArg(args)...};
    return logger->logv(level, sourceFile, line, format, packed);
}

// Installs a capture sink for the life of the scope and restores the previous one.
class KvlogCaptureScope {
public:
    KvlogCaptureScope() : sink_(std::make_shared<KvlogCaptureSink>()), previous_(kvlogSetSink(sink_)) {}
    ~KvlogCaptureScope() { kvlogSetSink(previous_); }
    KvlogCaptureScope(const KvlogCaptureScope&) = delete;
    KvlogCaptureScope& operator=(const KvlogCaptureScope&) = delete;
    KvlogCaptureSink& sink() { return *sink_; }

private:
    std::shared_ptr<KvlogCaptureSink> sink_;
    std::shared_ptr<KvlogSink> previous_;
};
