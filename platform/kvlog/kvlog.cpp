#include "kvlog/kvlog.h"

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <string>

#include "kvbase/kvb_config.h"
#include "kvbase/kvb_message.h"

namespace {

// Level-5 records made on this thread (see kvlogErrorRecordCount).
thread_local std::uint64_t t_errorRecords = 0;

class StderrSink : public KvlogSink {
public:
    void write(const KvlogRecord& r) override {
        static std::mutex m;
        std::lock_guard<std::mutex> guard(m);
        std::fprintf(stderr, "[%s] %d %s:%d %s\n", r.logger.c_str(), r.level, r.sourceFile.c_str(), r.line,
                     r.text.c_str());
    }
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<Logger>> loggers;
    std::shared_ptr<KvlogSink> sink = std::make_shared<StderrSink>();
};

Registry& registry() {
    // Never destroyed: loggers are handed out as plain pointers and may be used
    // by objects that outlive static destruction.
    static Registry* r = new Registry;
    return *r;
}

// A library is silent unless something fails or it is asked to talk: with
// no level configured only failures are written.
constexpr int kDefaultLevel = KVLOG_ERROR;

// Above every level a record can have: nothing is written.
constexpr int kLevelOff = KVLOG_ERROR + 1;

std::shared_ptr<KvlogSink> currentSink();

// A level value nobody can read is said once per key and value, however
// many loggers read it: a program that sets "LOG_LEVEL=loud" learns why
// it hears only failures, and is not told again by every logger made.
void refuseLevel(const std::string& key, const std::string& value) {
    // Never destroyed, as the registry: loggers may be made during exit.
    struct Refused {
        std::mutex mutex;
        std::set<std::pair<std::string, std::string>> said;
    };
    static Refused* refused = new Refused;
    {
        std::lock_guard<std::mutex> guard(refused->mutex);
        if (!refused->said.emplace(key, value).second) return;
    }
    std::shared_ptr<KvlogSink> sink = currentSink();
    if (!sink) return;
    KvlogRecord record;
    record.logger = "KV.Log";
    record.level = KVLOG_ERROR;
    record.sourceFile = "kvlog";
    record.line = __LINE__;
    record.text = kvb_get_message("kvlog", __LINE__, KVB_MODULE_REPOSITORY, 1780, key, value).str();
    sink->write(record);
}

// The level of a configured value: a number, or "off" (letter case
// ignored); false for anything else.
bool levelOf(const KvbString& text, int* level) {
    const KvbString trimmed = text.trim();
    if (trimmed.equals("off", false)) {
        *level = kLevelOff;
        return true;
    }
    bool ok = false;
    *level = trimmed.asInt(&ok);
    return ok;
}

int configuredLevel(const std::string& name) {
    KvbConfigOptions* options = kvbGetConfigOptions();
    if (options == nullptr) return kDefaultLevel;
    KvbDatavar value;
    for (const std::string& key : {"LOG/LEVEL/" + name, std::string("LOG/LEVEL")}) {
        if (options->getValue(KvbString(key), value)) {
            // An empty value sets nothing, as an absent one.
            if (value.asString().trim().isEmpty()) continue;
            int level = kDefaultLevel;
            if (levelOf(value.asString(), &level)) return level;
            // Refused: the general key (or the default) holds instead.
            refuseLevel(key, value.asString().str());
        }
    }
    return kDefaultLevel;
}

std::shared_ptr<KvlogSink> currentSink() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return r.sink;
}

}  // namespace

void KvlogCaptureSink::write(const KvlogRecord& record) {
    std::lock_guard<std::mutex> guard(mutex_);
    records_.push_back(record);
}

std::vector<KvlogRecord> KvlogCaptureSink::records() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return records_;
}

std::vector<KvlogRecord> KvlogCaptureSink::records(const std::string& logger, int minLevel) const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<KvlogRecord> out;
    for (const KvlogRecord& r : records_)
        if (r.logger == logger && r.level >= minLevel) out.push_back(r);
    return out;
}

void KvlogCaptureSink::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    records_.clear();
}

Logger::Logger(std::string name) : name_(std::move(name)), level_(configuredLevel(name_)) {}

int Logger::logv(int level, const char* sourceFile, int line, const char* format,
                 std::span<const KvbFormatArg> args) {
    if (!enabled(level)) return 0;
    return logText(level, sourceFile, line, kvbStringFormatArgs(format, args));
}

int Logger::logText(int level, const char* sourceFile, int line, const KvbString& text) {
    if (!enabled(level)) return 0;
    if (level >= KVLOG_ERROR) ++t_errorRecords;
    std::shared_ptr<KvlogSink> sink = currentSink();
    if (!sink) return -1;
    KvlogRecord record;
    record.logger = name_;
    record.level = level;
    record.sourceFile = kvlogBaseName(sourceFile);
    record.line = line;
    record.text = kvlogOneLine(text.view());
    sink->write(record);
    return 0;
}

std::uint64_t kvlogErrorRecordCount() { return t_errorRecords; }

std::string kvlogBaseName(const char* sourceFile) {
    if (sourceFile == nullptr) return std::string();
    const std::string_view path(sourceFile);
    const std::size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string kvlogOneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c != '\n' && c != '\r') {
            out += c;
            ++at;
            continue;
        }
        // A break and the indentation of the line after it (a driver's
        // "\n\tHINT ...") become one separator; the blanks before the
        // break go with it.
        while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
        while (at < text.size() && (text[at] == '\n' || text[at] == '\r' || text[at] == ' ' || text[at] == '\t'))
            ++at;
        if (!out.empty() && at < text.size()) out += kKvlogLineSeparator;
    }
    return out;
}

Logger* kvlogGetLogger(const char* name) {
    Registry& r = registry();
    const std::string key = name ? name : "";
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        auto it = r.loggers.find(key);
        if (it != r.loggers.end()) return it->second.get();
    }
    // Reading the level consults the configuration; do it outside the lock.
    auto logger = std::make_unique<Logger>(key);
    std::lock_guard<std::mutex> guard(r.mutex);
    auto [it, inserted] = r.loggers.emplace(key, std::move(logger));
    return it->second.get();
}

void kvlogReloadLevels() {
    Registry& r = registry();
    std::vector<Logger*> all;
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        for (auto& [name, logger] : r.loggers) all.push_back(logger.get());
    }
    for (Logger* logger : all) logger->setLevel(configuredLevel(logger->getName()));
}

std::shared_ptr<KvlogSink> kvlogSetSink(std::shared_ptr<KvlogSink> sink) {
    Registry& r = registry();
    if (!sink) sink = std::make_shared<StderrSink>();
    std::lock_guard<std::mutex> guard(r.mutex);
    std::swap(r.sink, sink);
    return sink;
}
