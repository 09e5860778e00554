/*
 * Merges repositories registered in this process with those of a configuration file, and keeps the
 * event manager, call record and test switches that the whole process shares.
 * getRepositoryConfigurationManager copies the registry under its lock, appends the file's
 * sections and hands both to a ManagerImpl, which keeps the first of each name, so a registered
 * repository wins over one in the file. Managers and entries are snapshots that later
 * registrations do not change. The rest makes resource managers and repository URIs and records
 * calls. Objects from the factories are ended with release().
 */
#include "kvres/kvres.h"
#include "kvres_internal.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "kvbase/kvb_config.h"
#include "kvlog/kvlog.h"

namespace {

constexpr const char* kLoggerName = "KV.Repos.Resources";
constexpr const char* kConfigFileKey = "REPOS/CONFIG_FILE";

// One repository, registered or read from the file. A section that names no type counts as a
// database, with empty connection and prefix.
struct Definition {
    KvbString name;
    bool isDatabase = true;
    KvbString connection{""};
    KvbString prefix{""};
};

// Holds its own Definition, so an entry stays usable after its manager is released. The private
// destructor leaves release() as the way to end it and prevents stack objects, which delete this
// could not handle.
class EntryImpl final : public RepositoryConfigurationEntry {
  public:
    explicit EntryImpl(Definition d) : d_(std::move(d)) {}
    KvbString getName() override { return d_.name; }
    bool isDatabase() override { return d_.isDatabase; }
    KvbString getConnectionString() override { return d_.connection; }
    KvbString getTablePrefix() override { return d_.prefix; }
    void release() override { delete this; }

  private:
    ~EntryImpl() = default;
    Definition d_;
};

// Guards gRegistry. It is held just to copy or change the list, not while the configuration file
// is read, so a slow disk does not block registration.
std::mutex gRegistryMutex;
std::vector<Definition> gRegistry;

std::atomic<RepositoryEventManager*> gEventManager{nullptr};

// Counts equality tests and hash computations together, so a lookup adds at least one. Relaxed
// order is enough because no other data depends on the number.
std::atomic<std::uint64_t> gNameComparisons{0};

bool sameName(const KvbString& a, const KvbString& b) {
    gNameComparisons.fetch_add(1, std::memory_order_relaxed);
    return a.compare(b, false) == 0;
}

// Names are matched through a hash of their ASCII-folded bytes: a file of
// many sections was read in time quadratic in their number when each new
// name was compared with every earlier one.
struct NameHash {
    std::size_t operator()(const KvbString& name) const {
        gNameComparisons.fetch_add(1, std::memory_order_relaxed);
        std::uint64_t h = 1469598103934665603ull;
        // Names that sameName takes as equal must hash alike, or the map would search the wrong
        // bucket. Folding A to Z first makes "Main" and "MAIN" feed the same bytes into the hash.
        for (const char ch : name.view()) {
            const auto c = static_cast<unsigned char>(ch);
            h = (h ^ static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c)) * 1099511628211ull;
        }
        return static_cast<std::size_t>(h);
    }
};
struct NameEqual {
    bool operator()(const KvbString& a, const KvbString& b) const { return sameName(a, b); }
};
using NameIndex = std::unordered_map<KvbString, std::size_t, NameHash, NameEqual>;

// Reads the definitions of the file at path into list after those already
// there. Faults are logged and skipped: one bad line does not hide the rest.
void readConfigFile(const KvbString& path, std::vector<Definition>& list) {
    Logger* log = kvlogGetLogger(kLoggerName);
    std::ifstream in(path.str(), std::ios::binary);
    if (!in) {
        reposLog(log, KVLOG_WARNING, "kvres", __LINE__,
                 "Repository configuration file \"%S\" cannot be read", path);
        return;
    }
    std::vector<Definition> read;
    // Points into read, whose push_back may move the elements, so it is taken afresh after each
    // push_back. Null means that no usable section is open.
    Definition* current = nullptr;
    std::string raw;
    int lineNumber = 0;
    auto warn = [&](const char* what) {
        reposLog(log, KVLOG_WARNING, "kvres", __LINE__, "%S, line %d: %s; the line is ignored",
                 path, lineNumber, what);
    };
    while (std::getline(in, raw)) {
        ++lineNumber;
        const KvbString line = KvbString(raw).trim();
        // Comment marks count only at the start of a line: in "connection=DSN=a;UID=b" the ";"
        // belongs to the value.
        if (line.isEmpty() || line.c_str()[0] == ';' || line.c_str()[0] == '#') continue;
        if (line.c_str()[0] == '[') {
            if (!line.endsWith("]")) {
                warn("a section name without its closing \"]\"");
                // Closes the section, so that settings below a broken header are reported as
                // outside a section and do not overwrite the previous repository's.
                current = nullptr;
                continue;
            }
            const KvbString name = line.substring(1, line.length() - 2).trim();
            if (name.isEmpty()) {
                warn("an empty repository name");
                current = nullptr;
                continue;
            }
            read.push_back(Definition{name, true, KvbString(""), KvbString("")});
            current = &read.back();
            continue;
        }
        // Splits at the first "=", so "connection=DSN=a;UID=b" gives the key "connection" and the
        // value "DSN=a;UID=b".
        const std::size_t eq = line.find('=');
        if (eq == KvbString::npos) {
            warn("no \"=\"");
            continue;
        }
        if (current == nullptr) {
            warn("a setting outside a [name] section");
            continue;
        }
        const KvbString key = line.substring(0, eq).trim();
        const KvbString value = line.substring(eq + 1).trim();
        // A key given twice in a section takes the last accepted value. An unknown type leaves the
        // earlier setting, which is database at first.
        if (key.equals("type", false)) {
            if (value.equals("file", false))
                current->isDatabase = false;
            else if (value.equals("database", false))
                current->isDatabase = true;
            else
                warn("type must be file or database");
        } else if (key.equals("connection", false)) {
            current->connection = value;
        } else if (key.equals("prefix", false)) {
            current->prefix = value;
        } else {
            warn("an unknown key");
        }
    }
    // getline ends the loop alike at the end of the file and on a read error, so the error is told
    // apart here. Definitions read before it are still added below.
    if (in.bad())
        reposLog(log, KVLOG_WARNING, "kvres", __LINE__,
                 "Repository configuration file \"%S\" cannot be read", path);
    list.insert(list.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
}

// list_ keeps the definitions in order for access by index, and index_ maps a name to its position
// there. Both change in the constructor alone, so lookups take no lock.
class ManagerImpl final : public RepositoryConfigurationManager {
  public:
    // Of definitions with the same name the first is kept.
    explicit ManagerImpl(std::vector<Definition> list) {
        list_.reserve(list.size());
        index_.reserve(list.size());
        // emplace succeeds only for a new name and stores the size before the push_back, which is
        // the position the definition then gets. "Main", "Test", "MAIN" give Main at 0 and Test at
        // 1; the third is dropped and leaves no gap.
        for (Definition& d : list)
            if (index_.emplace(d.name, list_.size()).second) list_.push_back(std::move(d));
    }
    RepositoryConfigurationEntry* findRepository(const KvbString& name) override {
        const auto found = index_.find(name);
        // Null means an unknown name or no memory for the entry.
        return found == index_.end() ? nullptr : new (std::nothrow) EntryImpl(list_[found->second]);
    }
    int getRepositoryCount() override { return static_cast<int>(list_.size()); }
    RepositoryConfigurationEntry* getRepository(int index) override {
        if (index < 0 || index >= getRepositoryCount()) return nullptr;
        return new (std::nothrow) EntryImpl(list_[static_cast<std::size_t>(index)]);
    }
    void release() override { delete this; }

  private:
    ~ManagerImpl() = default;
    std::vector<Definition> list_;
    NameIndex index_;
};

}  // namespace

// Null means that nothing is registered and no file is configured, or that memory ran out. A
// configured file that cannot be read still gives a manager, possibly one with no repositories.
RepositoryConfigurationManager* getRepositoryConfigurationManager() {
    try {
        std::vector<Definition> list;
        {
            std::lock_guard<std::mutex> lock(gRegistryMutex);
            list = gRegistry;
        }
        KvbDatavar file;
        const KvbConfigOptions* options = kvbGetConfigOptions();
        const bool haveFile = options != nullptr && options->getValue(kConfigFileKey, file);
        if (list.empty() && !haveFile) return nullptr;
        if (haveFile) readConfigFile(file.asString(), list);
        return new ManagerImpl(std::move(list));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void kvresRegisterRepository(const KvbString& name, bool isDatabase, const KvbString& connection,
                             const KvbString& tablePrefix) {
    Definition d{name, isDatabase, connection.isNull() ? KvbString("") : connection,
                 tablePrefix.isNull() ? KvbString("") : tablePrefix};
    // Held from the search to the push_back, so two threads cannot both add the same name. A known
    // name is replaced in place and keeps its position; a new one goes to the end.
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    for (Definition& e : gRegistry) {
        if (sameName(e.name, name)) {
            e = std::move(d);
            return;
        }
    }
    gRegistry.push_back(std::move(d));
}

void kvresClearRepositories() {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    gRegistry.clear();
}

RepositoryEventManager* getRepositoryEventManager() { return gEventManager.load(); }

// Gives back the previous manager so that a caller can restore it. Neither one is freed here:
// whoever sets a manager keeps it alive while others may hold the pointer.
RepositoryEventManager* kvresSetRepositoryEventManager(RepositoryEventManager* manager) {
    return gEventManager.exchange(manager);
}

KvbString getRepositoryEventChangeTypeString(int changeType) {
    // The change type is the index, so the order of the texts matters: 0 gives "created", 4
    // "unlocked", and -1 or 5 "unknown".
    static const char* const kTexts[] = {"created", "deleted", "modified", "locked", "unlocked"};
    if (changeType < 0 || changeType >= static_cast<int>(std::size(kTexts))) return KvbString("unknown");
    return KvbString(kTexts[changeType]);
}

// ---------------------------------------------------------------- identities and URIs

namespace {

std::mutex gRecordMutex;
// The newest calls only: a long-running process that never looks at them
// must not keep every call it ever made.
constexpr std::size_t kMaxRecordedCalls = 4096;
std::deque<KvresRecordedCall> gRecorded;
std::atomic<bool> gFailResourceManager{false};
std::atomic<bool> gFailUri{false};

void record(const char* function, std::vector<KvbString> arguments) {
    std::lock_guard<std::mutex> lock(gRecordMutex);
    if (gRecorded.size() >= kMaxRecordedCalls) gRecorded.pop_front();
    gRecorded.push_back(KvresRecordedCall{KvbString(function), std::move(arguments)});
}

// Keeps the unreserved characters (and "/" where allowed); every other byte
// becomes %XX, so a name with blanks, "?" or "#" cannot change the URI's parts.
void appendEncoded(std::string& out, std::string_view text, bool keepSlash) {
    static const char kHex[] = "0123456789ABCDEF";
    for (const char ch : text) {
        // A byte of 0x80 or more may be negative as a char and would then index outside kHex. A
        // blank, 0x20, becomes "%20": the high half is 2, the low half 0.
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || (keepSlash && c == '/');
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
}

class ReposUriImpl final : public KvReposURI {
  public:
    explicit ReposUriImpl(std::string text) : text_(std::move(text)) {}
    KvbString toString() override { return KvbString(text_); }
    void release() override { delete this; }

  private:
    ~ReposUriImpl() = default;
    std::string text_;
};

}  // namespace

// Has external linkage so that other source files can use it. It starts false;
// kvresTestClearRecordedCalls sets it, and nothing here resets it.
std::atomic<bool> gRecordingCalls{false};

void kvresAppendRecordedCall(const char* function, std::vector<KvbString> arguments) {
    record(function, std::move(arguments));
}

KvResourceManager* createKvResourceManager() {
    kvresRecordCall("createKvResourceManager");
    if (gFailResourceManager.load()) return nullptr;
    return kvresNewResourceManager();
}

KvReposURI* getReposURIFromComponents(const KvbString& server, const KvbString& path,
                                      const KvbString& objectType) {
    kvresRecordCall("getReposURIFromComponents", server, path, objectType);
    if (gFailUri.load()) return nullptr;
    std::string text = "repos://";
    appendEncoded(text, server.view(), false);
    text += '/';
    std::string_view p = path.view();
    // The separating "/" is already written, so one leading slash is dropped: "/a" and "a" give
    // the same URI.
    if (!p.empty() && p.front() == '/') p.remove_prefix(1);
    appendEncoded(text, p, true);
    text += "?type=";
    appendEncoded(text, objectType.view(), false);
    return new (std::nothrow) ReposUriImpl(std::move(text));
}

// ---------------------------------------------------------------- test seams

void KvresRecordingEventManager::objectChanged(const KvbString& reposUUID, int changeType,
                                               const KvbString& objectType, int objectId,
                                               const KvbString& objectUUID) {
    // Filled before the lock is taken, which then covers the push_back alone. Members this kind of
    // event does not use keep their initial values.
    Call call;
    call.kind = KvbString("objectChanged");
    call.reposUUID = reposUUID;
    call.changeType = changeType;
    call.objectType = objectType;
    call.objectId = objectId;
    call.objectUUID = objectUUID;
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
}

void KvresRecordingEventManager::objectRenamed(const KvbString& reposUUID, const KvbString& objectType,
                                               int objectId, const KvbString& objectUUID,
                                               const KvbString& oldName, const KvbString& newName) {
    Call call;
    call.kind = KvbString("objectRenamed");
    call.reposUUID = reposUUID;
    call.objectType = objectType;
    call.objectId = objectId;
    call.objectUUID = objectUUID;
    call.oldName = oldName;
    call.newName = newName;
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
}

void KvresRecordingEventManager::objectDeleted(const KvbString& reposUUID, const KvbString& uri, int flags,
                                               const KvbString& resourceIdentity) {
    Call call;
    call.kind = KvbString("objectDeleted");
    call.reposUUID = reposUUID;
    call.uri = uri;
    call.flags = flags;
    call.resourceIdentity = resourceIdentity;
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
}

std::vector<KvresRecordingEventManager::Call> KvresRecordingEventManager::calls() const {
    // Returns a copy, so a test can read it while other threads go on recording.
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void KvresRecordingEventManager::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

std::vector<KvresRecordedCall> kvresTestRecordedCalls() {
    std::lock_guard<std::mutex> lock(gRecordMutex);
    return std::vector<KvresRecordedCall>(gRecorded.begin(), gRecorded.end());
}

void kvresTestClearRecordedCalls() {
    std::lock_guard<std::mutex> lock(gRecordMutex);
    gRecorded.clear();
    gRecordingCalls.store(true, std::memory_order_relaxed);
}

std::uint64_t kvresTestNameComparisons() { return gNameComparisons.load(std::memory_order_relaxed); }

// Sets both switches at once: passing false for one ends a failure set earlier.
void kvresTestSetFactoriesFail(bool resourceManager, bool uri) {
    gFailResourceManager.store(resourceManager);
    gFailUri.store(uri);
}
