/*
 * Finds settings by key in four places, the first hit winning: values set by the program, the
 * environment variable of that name, the same name with "/" turned into "_", and the configuration
 * file. The file, named by KV_CONFIG_FILE, is read again on each kvbGetConfigOptions call and
 * replaces the old settings only once it has been read to its end. One mutex guards both maps; a
 * separate one guards the error text kept for kvbGetConfigError.
 */
#include "kvbase/kvb_config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <memory>
#include <system_error>
#include <string>

namespace {

std::mutex& errorMutex() {
    static std::mutex m;
    return m;
}

KvbString& lastError() {
    static KvbString error;
    return error;
}

std::string errorText(int err) { return std::generic_category().message(err); }

// One line without its LF; false at the end of the file or on a read error.
bool readLine(std::FILE* in, std::string& line) {
    line.clear();
    int c;
    while ((c = std::getc(in)) != EOF) {
        if (c == '\n') return true;
        line.push_back(static_cast<char>(c));
    }
    // A last line without LF still counts, but a piece cut short by a read error is dropped.
    return !line.empty() && !std::ferror(in);
}

}  // namespace

// When nothing is found, value is left untouched. A variable that is set but empty counts as found
// and hides the file's entry.
bool KvbConfigOptions::getValue(const KvbString& key, KvbDatavar& value) const {
    if (key.isEmpty()) return false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = program_.find(key);
        if (it != program_.end()) {
            value = it->second;
            return true;
        }
    }
    if (const char* env = std::getenv(key.c_str())) {
        value = KvbDatavar(KvbString(env));
        return true;
    }
    // Shells cannot assign names containing a slash, so "a/b" can be given as a_b.
    std::string underscored = key.str();
    for (char& c : underscored)
        if (c == '/') c = '_';
    if (const char* env = std::getenv(underscored.c_str())) {
        value = KvbDatavar(KvbString(env));
        return true;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = file_.find(key);
    if (it != file_.end()) {
        value = KvbDatavar(it->second);
        return true;
    }
    return false;
}

void KvbConfigOptions::setValue(const KvbString& key, const KvbDatavar& value) {
    std::lock_guard<std::mutex> guard(mutex_);
    program_[key] = value;
}

void KvbConfigOptions::clearValue(const KvbString& key) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The environment or the file shows through again for this key.
    program_.erase(key);
}

void KvbConfigOptions::clearAll() {
    std::lock_guard<std::mutex> guard(mutex_);
    program_.clear();
}

// The error pointer must not be null. With KV_CONFIG_FILE unset or empty this succeeds and leaves
// no file settings.
bool KvbConfigOptions::reloadFile(KvbString* error) {
    std::map<KvbString, KvbString> values;
    const char* path = std::getenv("KV_CONFIG_FILE");
    if (path != nullptr && *path != '\0') {
        const std::string where = "configuration file \"" + std::string(path) + "\"";
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path, "rb"), &std::fclose);
        if (!in) {
            *error = KvbString("cannot read " + where + ": " + errorText(errno));
            return false;
        }
        std::string line;
        int number = 0;
        // A folder opens but fails on the first read; every read error counts
        // as an unreadable file rather than a short one.
        while (readLine(in.get(), line)) {
            ++number;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const KvbString trimmed = KvbString(line).trim();
            if (trimmed.isEmpty() || trimmed.c_str()[0] == '#') continue;
            // Only the first "=" splits, so "a = b=c" gives key "a" and value "b=c". A repeated
            // key keeps its last value.
            const std::size_t eq = trimmed.find('=');
            if (eq == std::string::npos) {
                *error = KvbString(where + " line " + std::to_string(number) + " has no \"=\"");
                return false;
            }
            values[trimmed.substring(0, eq).trim()] = trimmed.substring(eq + 1).trim();
        }
        // readLine returns false both at the end and on an error; only this test tells them apart.
        if (std::ferror(in.get())) {
            *error = KvbString("cannot read " + where + ": " + errorText(errno));
            return false;
        }
    }
    std::lock_guard<std::mutex> guard(mutex_);
    // The old settings leave with the local map, which is destroyed after the lock is released.
    file_.swap(values);
    return true;
}

KvbConfigOptions* kvbGetConfigOptions() {
    static KvbConfigOptions options;
    KvbString error;
    // On failure the earlier file settings stay in place, though the caller gets null.
    if (!options.reloadFile(&error)) {
        std::lock_guard<std::mutex> guard(errorMutex());
        lastError() = error;
        return nullptr;
    }
    return &options;
}

KvbString kvbGetConfigError() {
    std::lock_guard<std::mutex> guard(errorMutex());
    return lastError();
}
