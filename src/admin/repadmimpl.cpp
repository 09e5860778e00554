// The administration object and the library's entry points.
#include "admin/repadmimpl.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "access/rda_impl.h"
#include "access/repos_failure.h"
#include "admin/repositoryimpl.h"
#include "dac/dac.h"
#include "dac/dac_support.h"
#include "kvbase/kvb_busy.h"
#include "kvbase/kvb_config.h"
#include "kvbase/kvb_message.h"
#include "kvbase/kvb_util.h"
#include "kvfile/kvfile.h"
#include "kvlog/kvlog.h"
#include "kvres/kvres.h"
#include "nplex/nplex.h"
#include "reposadmin/default_status_callback.h"
#include "reposadmin/entry_points.h"
#include "schema/version.h"

namespace {

constexpr const char* kSource = "repadmimpl";
constexpr const char* kLoggerName = "KV.Repos.ReposAdmin.RepositoryAdminImpl";

// The reason of the last failed createRepositoryAdmin. Process-wide and, like
// the function that fills it, unguarded.
constexpr std::size_t kAdminErrorSize = 256;
char g_adminError[kAdminErrorSize];

// Copies at most 255 bytes of text, zero-terminated, cutting at a whole UTF-8
// character so that a reader never gets half a character at the end.
void setAdminError(std::string_view text) {
    const std::size_t n = kvbUtf8CutPoint(text, kAdminErrorSize - 1);
    std::memcpy(g_adminError, text.data(), n);
    g_adminError[n] = '\0';
}

// The allocation-failure text needs no allocation itself.
void setOutOfMemoryError() {
    const char* text = kvbMessageFormat(KVB_MODULE_REPOSITORY, 530);
    setAdminError(text != nullptr ? text : "Memory could not be allocated.");
}

// What is wrong with a table prefix that is not a plain identifier with an
// optional schema part: a part missing around its "." (each character may
// be allowed), else a character that is not.
KvbString unplainPrefixFault(const KvbString& prefix) {
    const std::string_view text = prefix.view();
    if (text.find('.') == std::string_view::npos)
        return kvbStringFormat("The table prefix \"%S\" may contain only letters, digits, \"_\", \"$\" and \".\"",
                               prefix);
    std::string joined(text);
    for (char& c : joined)
        if (c == '.') c = '_';
    if (!rdaIsPlainIdentifier(joined, false))
        return kvbStringFormat("The table prefix \"%S\" may contain only letters, digits, \"_\", \"$\" and \".\"",
                               prefix);
    if (text.back() == '.' && text.find('.') == text.size() - 1)
        return kvbStringFormat("The table prefix \"%S\" names the schema \"%s\" and no table part after the "
                               "\".\": the tables of a repository in a schema are named by the schema, a \".\" and "
                               "the beginning of their names (\"%sR_\", say)",
                               prefix, std::string(text.substr(0, text.size() - 1)).c_str(),
                               std::string(text).c_str());
    return kvbStringFormat("The table prefix \"%S\" has an empty part before or after a \".\": it is a schema, "
                           "one \".\" and the beginning of the table names, or the beginning of the table names "
                           "alone",
                           prefix);
}

}  // namespace

RepositoryAdminImpl::RepositoryAdminImpl(int flags, const KvbString& listFile)
    : errorText_(""), listFilePath_("") {
    log_ = kvlogGetLogger(kLoggerName);
    if ((flags & REPOSADMIN_NO_LIST_FILE) != 0) return;

    listFilePath_ = listFile.isNull() ? KvbString("") : listFile;
    // A missing list file is an empty list that the first write creates;
    // anything else that keeps us from the path is an error now rather than
    // at the first list operation.
    const int code = kvfStat(listFilePath_);
    if (code != KVF_OK && code != KVF_MISSING) {
        errorText_ = kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1294, listFilePath_);
    }
}

RepositoryStatusCallback* reposDoNothingCallback() {
    static DefaultStatusCallback callback;
    return &callback;
}

RepositoryAdminImpl::~RepositoryAdminImpl() {
    // The caller may release this object before the repositories it opened;
    // they must not reach back into it afterwards.
    for (RepositoryImpl* repository : repositories_) repository->detachAdmin();
}

void RepositoryAdminImpl::attachRepository(RepositoryImpl* repository) {
    if (std::find(repositories_.begin(), repositories_.end(), repository) == repositories_.end())
        repositories_.push_back(repository);
}

void RepositoryAdminImpl::detachRepository(RepositoryImpl* repository) {
    repositories_.erase(std::remove(repositories_.begin(), repositories_.end(), repository),
                        repositories_.end());
}

KvbString RepositoryAdminImpl::getErrorMessage() { return errorText_; }

void RepositoryAdminImpl::release() { delete this; }

void RepositoryAdminImpl::setStatusCallback(RepositoryStatusCallback* cb) {
    // Repositories call the callback without checking it; a null one would
    // crash them later, far from the call that caused it.
    statusCallback_ = cb != nullptr ? cb : reposDoNothingCallback();
}

int RepositoryAdminImpl::getSchemaVersion() { return REPOS_MAJOR_VERSION; }

KvbString RepositoryAdminImpl::getConfigFilePath() { return listFilePath_; }

bool RepositoryAdminImpl::notAvailable(const char* operation) {
    errorText_ = kvbStringFormat("%s: not available yet", operation);
    return false;
}

bool RepositoryAdminImpl::setError(const KvbString& text) {
    errorText_ = text;
    return false;
}

bool RepositoryAdminImpl::recordFailure(int line, const KvbString& reason) {
    reposRecordFailure(log_, kSource, line, errorText_, !reason.isEmpty() && reposCallRecorded());
    return false;
}

bool RepositoryAdminImpl::failedCall(int line) {
    if (!reposCallRecorded()) recordFailure(line, KvbString());
    return false;
}

// ---------------------------------------------------------------- the list file

namespace {

constexpr const char* kDefaultKeyword = "$defaultrepos";
constexpr const char* kFileMark = "F";
constexpr const char* kDatabaseMark = "C";

void appendQuoted(std::string& out, const KvbString& value) {
    out += '\'';
    out += escapeQuotes(value).str();
    out += '\'';
}

bool holdsLineBreak(const KvbString& text) {
    return text.find('\n') != KvbString::npos || text.find('\r') != KvbString::npos;
}

// The texts of a probed entry by repository type.
void describeProbe(RepositoryListEntry& e, int type, int version, int secondVersion) {
    e.type = type;
    e.version = version;
    e.kindText = KvbString("Korvanta repository");
    switch (type) {
        case REPOSITORY_TYPE_PROFILE:
            e.versionText = kvbStringFormat("Profile v.%d", version);
            break;
        case REPOSITORY_TYPE_MONITOR:
            e.versionText = kvbStringFormat("Monitor v.%d", version);
            break;
        case REPOSITORY_TYPE_UNIFIED:
            e.versionText = kvbStringFormat("Unified v.%d", version);
            break;
        case REPOSITORY_TYPE_PROFILE_MONITOR:
            e.versionText = kvbStringFormat("Profile v.%d/Monitor v.%d", version, secondVersion);
            break;
        default:
            e.kindText = KvbString("No repository");
            e.versionText = KvbString("n/a");
            break;
    }
}

}  // namespace

KvbString escapeQuotes(const KvbString& text) {
    if (text.isNull()) return KvbString("");
    std::string out;
    const std::string_view in = text.view();
    out.reserve(in.size() + 2);
    // Whole characters at a time, so a byte of a multi-byte character is
    // never mistaken for a quote.
    for (std::size_t pos = 0; pos < in.size();) {
        const std::size_t n = std::max<std::size_t>(1, kvbUtf8CharLength(in, pos));
        const std::string_view ch = in.substr(pos, n);
        out.append(ch);
        if (ch == "'") out += '\'';
        pos += n;
    }
    return KvbString(std::move(out));
}

KvbString reposPathFault(const KvbString& path, const char* what) {
    if (path.isNull()) return kvbStringFormat("No %s path was given", what);
    const std::size_t nul = path.find('\0');
    if (nul != KvbString::npos)
        return kvbStringFormat("The %s path holds a NUL character after \"%S\": no file can be "
                               "named by it",
                               what, path.substring(0, nul));
    return KvbString("");
}

KvbString reposFileConnection(const KvbString& path) {
    KvbString joined = dacJoinConnectionString({{KvbString("FILE"), path},
                                                {KvbString("CREATE"), KvbString("TRUE")},
                                                {KvbString("KVXTYPE"), KvbString("SQLITE")}});
    // The join ends every pair with ";"; the connection a repository reports
    // has always ended without one.
    if (joined.endsWith(KvbString(";"))) joined = joined.substring(0, joined.length() - 1);
    return joined;
}

bool RepositoryAdminImpl::lexerError(int code, int statement) {
    switch (code) {
        case NP_LEX_NOMEM:
            return setError(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1298));
        case NP_LEX_SYNTAX:
            return setError(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1300,
                                            listFilePath_, statement));
        case NP_LEX_OPEN:
            return setError(
                kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1301, listFilePath_));
        case NP_LEX_READ:
            return setError(
                kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1302, listFilePath_));
        default:
            return setError(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1299));
    }
}

bool RepositoryAdminImpl::readRepositoryList() {
    entries_.clear();
    if (listFilePath_.isEmpty())
        return setError(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1295));
    if (kvfStat(listFilePath_) == KVF_MISSING) return true;  // the first write creates it

    NpLexState lexer;  // closes the file on every way out
    int rc = np_lex_init(&lexer, listFilePath_.c_str());
    if (rc != NP_LEX_OK) return lexerError(rc, 1);

    KvbString defaultName;
    int statement = 1;  // counts statements; blank lines are not counted
    // Entries read before a failure stay in the list.
    while ((rc = np_lex_line(&lexer, 0)) != NP_LEX_EOF) {
        if (rc != NP_LEX_OK) return lexerError(rc, statement);
        int names = 0, values = 0;
        if (np_lex_split(lexer.tokens, lexer.tokenCount, &names, &values) != NP_LEX_OK)
            return lexerError(0, statement);
        if (values > 3)
            return setError(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1296,
                                            listFilePath_, statement));
        if (values == 0)
            return setError(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1297,
                                            listFilePath_, statement));

        std::string name;
        for (int t = 0; t < names; ++t) {
            if (t > 0) name += ' ';
            name += lexer.tokens[t].text;
        }
        const NpLexToken* value = lexer.tokens + names + 1;
        if (KvbString(name).equals(kDefaultKeyword, false)) {
            defaultName = KvbString(value[0].text);
        } else {
            RepositoryListEntry e;
            e.name = KvbString(std::move(name));
            e.tablePrefix = KvbString(values > 1 ? value[1].text : "");
            const KvbString mark(values > 2 ? value[2].text : "");
            e.kindText = KvbString("");
            e.versionText = KvbString("");
            if (mark.equals(kFileMark, false)) {
                e.fileBased = true;
                e.connection = KvbString(value[0].text);
            } else if (mark.equals(kDatabaseMark, false)) {
                e.connection = KvbString(value[0].text);
            } else {
                // Lists of an older generation named an ODBC data source only.
                e.connection = kvbStringFormat("DSN=%s;KVXTYPE=ODBC;", value[0].text);
            }
            entries_.push_back(std::move(e));
        }
        ++statement;
    }
    np_lex_clean(&lexer);
    for (RepositoryListEntry& e : entries_)
        e.isDefault = !defaultName.isNull() && e.name.equals(defaultName, false);
    return true;
}

bool RepositoryAdminImpl::writeRepositoryList() {
    if (listFilePath_.isEmpty())
        return setError(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1295));

    std::string text;
    if (!entries_.empty()) {
        // The last marked entry wins; an unmarked list defaults to its first.
        KvbString defaultName = entries_.front().name;
        for (const RepositoryListEntry& e : entries_)
            if (e.isDefault) defaultName = e.name;
        text += kDefaultKeyword;
        text += '=';
        appendQuoted(text, defaultName);
        text += "\r\n";
    }
    for (const RepositoryListEntry& e : entries_) {
        appendQuoted(text, e.name);
        text += '=';
        appendQuoted(text, e.connection);
        text += ' ';
        appendQuoted(text, e.tablePrefix);
        text += e.fileBased ? " 'F'" : " 'C'";
        text += "\r\n";
    }

    // The list is replaced in one checked rename of "<list>.t" over it: any
    // failure on the way leaves the old list as it was.
    // A new list file is readable by its owner alone: its connection strings
    // hold passwords. The writer gives an existing file's mode to its
    // replacement.
    const bool created = kvfStat(listFilePath_) == KVF_MISSING;
    KvfTextWriter writer;
    int code = writer.open(listFilePath_, listFilePath_ + KvbString(".t"));
    if (code != KVF_OK) return setError(kvfErrdesc(code));
    if (created && ::chmod(writer.temporaryPath().c_str(), S_IRUSR | S_IWUSR) != 0) {
        code = errno;
        writer.discard();
        return setError(kvfErrdesc(code));
    }
    code = writer.puts(std::string_view(text));
    if (code != KVF_OK) {
        writer.discard();
        return setError(
            kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1044, kvfErrdesc(code)));
    }
    code = writer.close();
    if (code != KVF_OK) return setError(kvfErrdesc(code));
    return true;
}

bool RepositoryAdminImpl::loadRepositoryList(bool probe, bool currentOnly) {
    const ReposPublicCall publicCall;
    currentOnly_ = currentOnly;
    enumIndex_ = 0;
    if (!readRepositoryList()) return failedCall(__LINE__);
    for (RepositoryListEntry& e : entries_) {
        if (!probe) {
            e.kindText = KvbString("unknown");
            e.versionText = KvbString("unknown");
            e.type = 0;
            e.version = -1;
            continue;
        }
        // An entry that cannot be opened is described, not a failure of the call.
        const ReposExpectedFailures probing;
        Repository* repository = e.fileBased
                                     ? openFileRepositoryAt(e.connection, false, false)
                                     : openDacRepository(e.connection, e.tablePrefix, false, false);
        if (repository == nullptr) {
            // The error text keeps the reason; the other entries are still probed.
            e.kindText = KvbString("Failed to connect");
            e.versionText = KvbString("n/a");
            e.type = 0;
            e.version = -1;
            continue;
        }
        int isDac = 0, type = 0, version = 0, secondVersion = 0;
        repository->getVersionInfo(&isDac, &type, &version, &secondVersion);
        repository->release();
        describeProbe(e, type, version, secondVersion);
    }
    return true;
}

bool RepositoryAdminImpl::getNextRepository(KvbString& name, bool& isDefault, KvbString& connection,
                                            KvbString& tablePrefix, KvbString& kindText,
                                            KvbString& versionText, bool& fileBased) {
    if (enumIndex_ < 0 || static_cast<std::size_t>(enumIndex_) >= entries_.size()) return false;
    if (currentOnly_) {
        while (static_cast<std::size_t>(enumIndex_) < entries_.size()) {
            const RepositoryListEntry& e = entries_[static_cast<std::size_t>(enumIndex_)];
            if (e.version == REPOS_MAJOR_VERSION && e.type == REPOSITORY_TYPE_UNIFIED) break;
            ++enumIndex_;
        }
        if (static_cast<std::size_t>(enumIndex_) >= entries_.size()) return false;
    }
    const RepositoryListEntry& e = entries_[static_cast<std::size_t>(enumIndex_++)];
    name = e.name;
    isDefault = e.isDefault;
    connection = e.connection;
    tablePrefix = e.tablePrefix;
    kindText = e.kindText;
    versionText = e.versionText;
    fileBased = e.fileBased;
    return true;
}

bool RepositoryAdminImpl::addRepository(const KvbString& connection, const KvbString& tablePrefix,
                                        const KvbString& name, bool fileBased) {
    const ReposPublicCall publicCall;
    return addListEntry(connection, tablePrefix, name, fileBased) || failedCall(__LINE__);
}

bool RepositoryAdminImpl::addListEntry(const KvbString& connection, const KvbString& tablePrefix,
                                       const KvbString& name, bool fileBased) {
    // One entry is one line of the list file.
    if (holdsLineBreak(name) || holdsLineBreak(connection) || holdsLineBreak(tablePrefix))
        return setError(
            "A repository name, connection or table prefix in the list must not contain a line "
            "break");
    // Read back, the text would end at the NUL: another entry than the one given.
    if (name.find('\0') != KvbString::npos || connection.find('\0') != KvbString::npos ||
        tablePrefix.find('\0') != KvbString::npos)
        return setError(
            "A repository name, connection or table prefix in the list must not contain a NUL "
            "character");
    if (fileBased) {
        const KvbString fault = reposPathFault(connection, "repository file");
        if (!fault.isEmpty()) return setError(fault);
    }
    // The list names its default under this keyword; an entry of that name
    // would be read back as the default's setting and be lost.
    if (name.equals(KvbString(kDefaultKeyword), false))
        return setError(kvbStringFormat(
            "\"%S\" cannot name a repository: the list file keeps its default under that name",
            name));
    if (!readRepositoryList()) return false;
    for (const RepositoryListEntry& e : entries_)
        if (e.name.equals(name, false))
            return setError(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1305, name));

    if (!fileBased) {
        RepositoryImpl* repository = openDacRepository(connection, tablePrefix, false, true);
        if (repository == nullptr) return false;
        ReposDataAccess* backend = repository->getBackend();
        const bool supported = backend->checkDbmsSupported();
        if (!supported) errorText_ = reposBackendFailure(backend);
        repository->release();
        if (!supported) return false;
    }

    RepositoryListEntry e;
    e.name = name.isNull() ? KvbString("") : name;
    e.connection = connection.isNull() ? KvbString("") : connection;
    e.tablePrefix = tablePrefix.isNull() ? KvbString("") : tablePrefix;
    e.kindText = KvbString("");
    e.versionText = KvbString("");
    e.fileBased = fileBased;
    entries_.push_back(std::move(e));
    return writeRepositoryList();
}

bool RepositoryAdminImpl::removeRepository(const KvbString& name) {
    const ReposPublicCall publicCall;
    if (!readRepositoryList()) return failedCall(__LINE__);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->name.equals(name, false)) {
            entries_.erase(it);  // only the first of several with that name
            break;
        }
    }
    return writeRepositoryList() || failedCall(__LINE__);
}

bool RepositoryAdminImpl::setDefaultRepository(const KvbString& name) {
    const ReposPublicCall publicCall;
    if (!readRepositoryList()) return failedCall(__LINE__);
    for (RepositoryListEntry& e : entries_) e.isDefault = e.name.equals(name, false);
    return writeRepositoryList() || failedCall(__LINE__);
}

// ---------------------------------------------------------------- opening

KvbString reposQuotedPrefixFault(const KvbString& prefix) {
    if (prefix.isNull() || prefix.view().find_first_of("\"'`") == std::string_view::npos) return KvbString("");
    return kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1765, prefix);
}

KvbString reposPrefixFault(const KvbString& prefix) {
    if (prefix.isEmpty()) return KvbString("");
    const KvbString quoted = reposQuotedPrefixFault(prefix);
    if (!quoted.isEmpty()) return quoted;
    // The server reads a second "." as a database's name before the schema.
    const std::string_view text = prefix.view();
    if (std::count(text.begin(), text.end(), '.') > 1)
        return kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1766, prefix);
    return rdaIsPlainIdentifier(text, true) ? KvbString("") : unplainPrefixFault(prefix);
}

RepositoryImpl* RepositoryAdminImpl::openDacRepository(const KvbString& connection,
                                                       const KvbString& tablePrefix,
                                                       bool requireCurrent, bool logFailure) {
    // A record an earlier call made is not this call's.
    const ReposPublicCall publicCall;
    // Prefixes come from list files and the configuration and end up in SQL
    // text as part of every table name.
    const KvbString fault = reposPrefixFault(tablePrefix);
    if (!fault.isEmpty()) {
        setError(fault);
        if (logFailure) recordFailure(__LINE__, KvbString());
        return nullptr;
    }
    return startRepository(REPOS_SELECT_CONNECTIVITY, connection, tablePrefix, requireCurrent,
                           logFailure);
}

RepositoryImpl* RepositoryAdminImpl::startRepository(int backendSelect, const KvbString& target,
                                                     const KvbString& tablePrefix, bool requireCurrent,
                                                     bool logFailure) {
    // Every read of an open (the schema, the version rows) that meets a
    // writer waits out of one budget: an open beside a busy writer fails
    // after the busy time-out in all, not after it once per read.
    const KvbCallBudget budget;
    // One record for a failed start: the backend's, when it recorded this
    // very failure, else this object's.
    auto failed = [&](int line, const KvbString& text) -> RepositoryImpl* {
        setError(text);
        if (logFailure) recordFailure(line, errorText_);
        return nullptr;
    };
    RepositoryImpl* repository = nullptr;
    try {
        repository = new RepositoryImpl();
    } catch (const std::bad_alloc&) {
        return failed(__LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 530));
    }
    KvbString error;
    if (!repository->init(0, this, backendSelect, target, tablePrefix, statusCallback_, &error)) {
        repository->release();
        return failed(__LINE__, error);
    }
    if (requireCurrent) {
        const KvbString reason = repository->notCurrentReason();
        if (!reason.isEmpty()) {
            repository->release();
            return failed(__LINE__, reason);
        }
    }
    return repository;
}

Repository* RepositoryAdminImpl::openRepository(const KvbString& connection,
                                                const KvbString& tablePrefix, bool requireCurrent) {
    return openDacRepository(connection, tablePrefix, requireCurrent, true);
}

Repository* RepositoryAdminImpl::openFileRepository(const KvbString& path, bool requireCurrent) {
    const ReposPublicCall publicCall;
    return openFileRepositoryAt(path, requireCurrent, true);
}

RepositoryImpl* RepositoryAdminImpl::openFileRepositoryAt(const KvbString& path,
                                                          bool requireCurrent, bool logFailure) {
    auto refused = [&](int line, const KvbString& text) -> RepositoryImpl* {
        setError(text);
        if (logFailure) recordFailure(line, KvbString());
        return nullptr;
    };
    KvbConfigOptions* options = kvbGetConfigOptions();
    if (options == nullptr)
        return refused(__LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 292,
                                                 kvbGetConfigError()));
    const KvbString fault = reposPathFault(path, "repository file");
    if (!fault.isEmpty()) return refused(__LINE__, fault);
    // Opening never creates a file: both roads would otherwise leave an empty
    // database behind for a mistyped path.
    const int code = kvfStat(path);
    if (code != KVF_OK)
        return refused(__LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1285,
                                                 kvfErrdesc(code), path));

    KvbDatavar force;
    bool notBool = false;
    const bool direct =
        options->getValue("REPOS/FORCE_FILE_BASED", force) && force.asBool(&notBool) && !notBool;
    return direct ? startRepository(REPOS_SELECT_SQLITE_FILE, path, "", requireCurrent, logFailure)
                  : startRepository(REPOS_SELECT_CONNECTIVITY, reposFileConnection(path), "",
                                    requireCurrent, logFailure);
}

Repository* RepositoryAdminImpl::openRepositoryByName(const KvbString& name, bool requireCurrent) {
    const ReposPublicCall publicCall;
    KvbString connection(""), tablePrefix("");
    bool fileBased = false;
    if (!lookupRepository(name, connection, tablePrefix, fileBased)) {
        failedCall(__LINE__);
        return nullptr;
    }
    return fileBased ? openFileRepository(connection, requireCurrent)
                     : openRepository(connection, tablePrefix, requireCurrent);
}

bool RepositoryAdminImpl::lookupRepository(const KvbString& name, KvbString& connection,
                                           KvbString& tablePrefix, bool& fileBased) {
    RepositoryConfigurationManager* manager = getRepositoryConfigurationManager();
    RepositoryConfigurationEntry* entry =
        manager != nullptr ? manager->findRepository(name) : nullptr;
    if (entry == nullptr) {
        if (manager != nullptr) manager->release();
        return setError(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1306, name));
    }
    fileBased = !entry->isDatabase();
    // An empty setting keeps what the caller passed in.
    const KvbString foundConnection = entry->getConnectionString();
    if (!foundConnection.isEmpty()) connection = foundConnection;
    const KvbString foundPrefix = entry->getTablePrefix();
    if (!foundPrefix.isEmpty()) tablePrefix = foundPrefix;
    entry->release();
    manager->release();
    return true;
}

// ---------------------------------------------------------------- later work

// copyRepository is in repadmimpl_copy.cpp.

extern "C" REPOSADMIN_API RepositoryAdmin* createRepositoryAdmin(int flags, const char* listFile) {
    if (listFile == nullptr && (flags & REPOSADMIN_NO_LIST_FILE) == 0) {
        // Only the start of the buffer is replaced, as callers have always seen it.
        static constexpr char kNoFile[] = "No repository config file specified";
        std::memcpy(g_adminError, kNoFile, sizeof kNoFile);
        return nullptr;
    }
    std::memset(g_adminError, 0, sizeof g_adminError);

    // Nothing may throw across the library boundary: an allocation failure
    // anywhere in the construction gives null and message 530.
    try {
        std::unique_ptr<RepositoryAdminImpl> admin(
            new RepositoryAdminImpl(flags, KvbString(listFile != nullptr ? listFile : "")));
        const KvbString error = admin->getErrorMessage();
        if (!error.isEmpty()) {
            setAdminError(error.view());
            return nullptr;
        }
        return admin.release();
    } catch (...) {
        // Allocation is the only thing the construction can fail at.
        setOutOfMemoryError();
    }
    return nullptr;
}

extern "C" REPOSADMIN_API const char* getRepositoryAdminError() { return g_adminError; }
