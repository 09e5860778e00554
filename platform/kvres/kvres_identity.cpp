// The identity texts of lineage resources and the names of data sources.
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kvres/kvres.h"
#include "kvres_internal.h"

namespace {

constexpr std::size_t kMaxIdentityBytes = 255;

// Guards gFailing. The set belongs to the whole process, so a name put into it affects all
// resource managers until it is removed.
std::mutex gFailMutex;
std::set<std::string> gFailing;

bool failing(const char* operation) {
    std::lock_guard<std::mutex> lock(gFailMutex);
    return gFailing.count(operation) != 0;
}

// Writes the separator before the part, so an empty part still leaves its "|" and the number of
// parts stays fixed. The part "a|b" is written as "|a\|b".
void appendPart(std::string& out, std::string_view part) {
    out += '|';
    for (const char c : part) {
        if (c == '|' || c == '\\') out += '\\';
        out += c;
    }
}

// Copies the parts into the result, so the views need to live only as long as the call. kind is
// written unescaped and must hold no "|" or "\".
std::string compose(const char* kind, std::initializer_list<std::string_view> parts) {
    std::string out = kind;
    for (std::string_view part : parts) appendPart(out, part);
    return out;
}

// The parts of an identity of kind with exactly count parts after it; false
// for any other text (another kind, a stray escape, a wrong count).
bool decompose(const KvbString& identity, std::string_view kind, std::size_t count, std::vector<std::string>& parts) {
    const std::string_view text = identity.view();
    // The size test comes first because text[kind.size()] must exist. Requiring "|" there keeps a
    // longer kind that merely starts with the same letters from matching.
    if (text.size() <= kind.size() || text.substr(0, kind.size()) != kind || text[kind.size()] != '|')
        return false;
    // The first part is open from the start and each unescaped "|" opens another, so "file|/d/a|a"
    // gives "/d/a" and "a", and "file|/d/a|" gives "/d/a" and an empty part. On false, parts may
    // be left partly filled, so callers use a local vector.
    parts.assign(1, std::string());
    for (std::size_t i = kind.size() + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            // Accepts the two escapes appendPart writes and nothing else, so a given list of parts
            // has one spelling and identities can be compared as plain text.
            if (i + 1 == text.size() || (text[i + 1] != '|' && text[i + 1] != '\\')) return false;
            parts.back() += text[++i];
        } else if (c == '|') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts.size() == count;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool sameKey(std::string_view a, std::string_view b) { return KvbString(a).equals(KvbString(b), false); }

// One entry of a connection. The members are views into the connection text, so that text must
// outlive the entry.
struct Entry {
    std::string_view key;    // trimmed, empty for an entry without "="
    std::string_view value;  // trimmed, braces kept
    std::string_view whole;  // trimmed
};

// The entries of a connection string, split at ";" outside braces.
std::vector<Entry> entriesOf(std::string_view connection) {
    std::vector<Entry> out;
    std::size_t start = 0;
    int depth = 0;
    // Runs one step past the end, where a made-up ";" closes the last entry. In
    // "DSN=a;DRIVER={x;y};UID=b" the ";" inside the braces is met at depth 1 and skipped, which
    // leaves three entries.
    for (std::size_t i = 0; i <= connection.size(); ++i) {
        const char c = i < connection.size() ? connection[i] : ';';
        if (c == '{') ++depth;
        if (c == '}' && depth > 0) --depth;
        if (c != ';' || depth > 0) continue;
        const std::string_view whole = trimmed(connection.substr(start, i - start));
        start = i + 1;
        if (whole.empty()) continue;
        const std::size_t eq = whole.find('=');
        // Without "=" the key stays empty, so no lookup or credential test matches the entry.
        // Otherwise the first "=" splits it and later ones stay in the value.
        Entry e{std::string_view(), whole, whole};
        if (eq != std::string_view::npos) e = Entry{trimmed(whole.substr(0, eq)), trimmed(whole.substr(eq + 1)), whole};
        out.push_back(e);
    }
    return out;
}

bool isCredential(const Entry& e) { return sameKey(e.key, "PWD") || sameKey(e.key, "PASSWORD"); }

// The connection without credentials, blanks or empty entries.
std::string cleanConnection(std::string_view connection) {
    // Entries are joined again as written, apart from the blanks around them. Cleaning a cleaned
    // text changes nothing, which is why a connection taken from an identity builds the same
    // identity again.
    std::string out;
    for (const Entry& e : entriesOf(connection)) {
        if (isCredential(e)) continue;
        if (!out.empty()) out += ';';
        out += e.whole;
    }
    return out;
}

// Gives the first value of key that is not empty once its outer braces and blanks are gone:
// "DSN={};DSN={ b }" gives "b". The result is a view into the connection text, not into entries,
// and is empty when nothing is found.
std::string_view valueOf(const std::vector<Entry>& entries, std::string_view key) {
    for (const Entry& e : entries)
        if (sameKey(e.key, key)) {
            std::string_view v = e.value;
            if (v.size() >= 2 && v.front() == '{' && v.back() == '}') v = trimmed(v.substr(1, v.size() - 2));
            if (!v.empty()) return v;
        }
    return std::string_view();
}

// Cuts at the last separator of either kind: "/data/a.xml" gives "/data" and "a.xml", while
// "a.xml" has an empty directory. For "dir/" it gives false but has already set both outputs, so
// callers pass locals.
bool splitPath(std::string_view path, std::string& directory, std::string& name) {
    if (path.empty()) return false;
    const std::size_t cut = path.find_last_of("/\\");
    if (cut == std::string_view::npos) {
        directory.clear();
        name = std::string(path);
    } else {
        directory = std::string(path.substr(0, cut));
        name = std::string(path.substr(cut + 1));
    }
    return !name.empty();
}

// The order of the tests is the order of preference. "SERVER=s;DATABASE=d;PWD=x" gives "s/d", and
// "PWD=x" alone ends at "data source".
std::string dataSourceName(std::string_view connection) {
    const std::vector<Entry> entries = entriesOf(connection);
    if (std::string_view dsn = valueOf(entries, "DSN"); !dsn.empty()) return std::string(dsn);
    const std::string_view server = valueOf(entries, "SERVER");
    const std::string_view database = valueOf(entries, "DATABASE");
    if (!server.empty() && !database.empty()) return std::string(server) + "/" + std::string(database);
    if (!server.empty()) return std::string(server);
    if (!database.empty()) return std::string(database);
    if (std::string_view file = valueOf(entries, "FILE"); !file.empty()) {
        std::string directory, name;
        // A FILE value that ends in a separator has no name part, so the whole value serves as the
        // name.
        return splitPath(file, directory, name) ? name : std::string(file);
    }
    std::string clean = cleanConnection(connection);
    return clean.empty() ? std::string("data source") : clean;
}

// Counts bytes of the finished text, with kind, separators and escapes; exactly 255 still fits.
bool fits(const std::string& identity) { return identity.size() <= kMaxIdentityBytes; }

// Keeps no state of its own. An operation that can fail works on locals and sets its outputs last,
// so false leaves them as they were. The recording call stands before the failure test, so that
// forced failures go through it too.
class ResourceManagerImpl final : public KvResourceManager {
  public:
    bool getObjectIdentity(const KvbString& repositoryIdentity, const KvbString& objectType,
                           const KvbString& objectId, const KvbString& objectUUID,
                           KvbString& identity) override {
        kvresRecordCall("getObjectIdentity", repositoryIdentity, objectType, objectId, objectUUID);
        if (failing("getObjectIdentity")) return false;
        std::string text;
        // An empty repository identity takes its separator with it: type "Rule", id "7" and UUID
        // "u" give "Rule|7|u".
        if (!repositoryIdentity.isEmpty()) text = repositoryIdentity.str() + "|";
        text += objectType.str() + "|" + objectId.str() + "|" + objectUUID.str();
        identity = KvbString(std::move(text));
        return true;
    }
    void release() override { delete this; }

    bool getDatabaseIdentity(const KvbString& connection, const KvbString& type, KvbString& identity) override {
        kvresRecordCall("getDatabaseIdentity", connection, type);
        if (failing("getDatabaseIdentity")) return false;
        const std::string clean = cleanConnection(connection.view());
        // Tested after the cleaning, because a connection such as "PWD=x;" is not empty but has
        // nothing left to identify a database.
        if (clean.empty()) return false;
        std::string text = compose("database", {type.view(), clean});
        if (!fits(text)) return false;
        identity = KvbString(std::move(text));
        return true;
    }

    bool getTableIdentity(const KvbString& connection, const KvbString& type, const KvbString& catalog,
                          const KvbString& schema, const KvbString& table, KvbString& identity) override {
        kvresRecordCall("getTableIdentity", connection, type, catalog, schema, table);
        if (failing("getTableIdentity") || table.isEmpty()) return false;
        // The temporary text from cleanConnection lives until the end of this statement, so the
        // view of it in the list is valid while compose runs.
        std::string text = compose("table", {type.view(), cleanConnection(connection.view()), catalog.view(),
                                             schema.view(), table.view()});
        if (!fits(text)) return false;
        identity = KvbString(std::move(text));
        return true;
    }

    bool getFileIdentity(const KvbString& path, const KvbString& fileName, KvbString& identity) override {
        kvresRecordCall("getFileIdentity", path, fileName);
        if (failing("getFileIdentity") || path.isEmpty()) return false;
        std::string name = fileName.str();
        std::string directory;
        // The path is split only when no name was given: "/d/a.csv" then gives
        // "file|/d/a.csv|a.csv", and "/d/" is refused. The directory is not used.
        if (name.empty() && !splitPath(path.view(), directory, name)) return false;
        std::string text = compose("file", {path.view(), name});
        if (!fits(text)) return false;
        identity = KvbString(std::move(text));
        return true;
    }

    bool parseFileIdentity(const KvbString& identity, KvbString& fileName) override {
        kvresRecordCall("parseFileIdentity", identity);
        std::vector<std::string> parts;
        if (failing("parseFileIdentity") || !decompose(identity, "file", 2, parts)) return false;
        fileName = KvbString(parts[1]);
        return true;
    }

    bool getDataSourceName(const KvbString& connection, KvbString& name) override {
        kvresRecordCall("getDataSourceName", connection);
        if (failing("getDataSourceName") || connection.isEmpty()) return false;
        name = KvbString(dataSourceName(connection.view()));
        return true;
    }

    void getDataSourceType(const KvbString& connection, KvbString& type) override {
        kvresRecordCall("getDataSourceType", connection, type);
        // The vector of entries is gone after this statement, but value points into the text of
        // connection and stays valid.
        const std::string_view value = valueOf(entriesOf(connection.view()), "KVXTYPE");
        if (!value.empty()) type = KvbString(value);
    }

    bool parseTableIdentity(const KvbString& identity, KvbString& connection, KvbString& type,
                            KvbString& catalog, KvbString& schema, KvbString& table) override {
        kvresRecordCall("parseTableIdentity", identity);
        std::vector<std::string> parts;
        // decompose gives true for exactly five parts, which the indexes below rely on.
        if (failing("parseTableIdentity") || !decompose(identity, "table", 5, parts)) return false;
        type = KvbString(parts[0]);
        connection = KvbString(parts[1]);
        catalog = KvbString(parts[2]);
        schema = KvbString(parts[3]);
        table = KvbString(parts[4]);
        return true;
    }

    bool parseDatabaseIdentity(const KvbString& identity, KvbString& name, KvbString& connection,
                               KvbString& type) override {
        kvresRecordCall("parseDatabaseIdentity", identity);
        std::vector<std::string> parts;
        // getDatabaseIdentity builds no identity with an empty connection, so such a text is
        // refused here as well.
        if (failing("parseDatabaseIdentity") || !decompose(identity, "database", 2, parts) || parts[1].empty())
            return false;
        type = KvbString(parts[0]);
        connection = KvbString(parts[1]);
        name = KvbString(dataSourceName(parts[1]));
        return true;
    }

  private:
    ~ResourceManagerImpl() = default;
};

}  // namespace

KvResourceManager* kvresNewResourceManager() { return new (std::nothrow) ResourceManagerImpl(); }

bool getComponentsFromFilesystemPath(const KvbString& path, KvbString& directory, KvbString& name) {
    kvresRecordCall("getComponentsFromFilesystemPath", path);
    if (failing("getComponentsFromFilesystemPath")) return false;
    // Locals take the parts because splitPath may change its outputs even when it gives false.
    std::string dir, file;
    if (!splitPath(path.view(), dir, file)) return false;
    directory = KvbString(std::move(dir));
    name = KvbString(std::move(file));
    return true;
}

bool generateURIReferenceFromFilename(const KvbString& file, KvbString& uri) {
    kvresRecordCall("generateURIReferenceFromFilename", file);
    if (failing("generateURIReferenceFromFilename") || file.isEmpty()) return false;
    std::string path = file.str();
    for (char& c : path)
        if (c == '\\') c = '/';
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    std::string out = path.front() == '/' ? "file://" : drive ? "file:///" : "file:";
    static const char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        // Keeps the ":" at index 1 of a drive path and encodes later ones: "C:/a:b" ends in
        // "C:/a%3Ab".
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/' || (drive && i == 1);
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    uri = KvbString(std::move(out));
    return true;
}

// Setting a name twice or clearing one that is not set has no further effect.
void kvresTestSetOperationFails(const char* operation, bool fail) {
    std::lock_guard<std::mutex> lock(gFailMutex);
    if (fail)
        gFailing.insert(operation);
    else
        gFailing.erase(operation);
}

void kvresTestClearOperationFailures() {
    std::lock_guard<std::mutex> lock(gFailMutex);
    gFailing.clear();
}
