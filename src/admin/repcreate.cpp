// Creating and deleting repositories, and writing their creation as a DDL
// script.
//
// A creation runs in this order, and the order matters:
//  1. the prefix is checked before anything is opened;
//  2. the target is opened through the connectivity layer; without a script
//     a target that holds a repository is refused;
//  3. with a script, the DDL sink is installed: from here on nothing changes
//     the target, and nothing is read from it;
//  4. without a script, one backend transaction opens: every statement of
//     steps 5 and 6 joins it, so the database syncs once instead of once
//     per statement, and a failure rolls the whole creation back;
//  5. both dictionaries are created (INFO among them, empty), and the version
//     map forgets what the open read, so neither a script nor stale rows
//     depend on the target;
//  6. the table sets, then the initial data and INFO rows, then the commit;
//  7. the repository is released (closing the backend writes the script's
//     counters) and only then is the script renamed into place.
// A failure at any step ends the creation and leaves no table behind, except
// on a DBMS that commits after every DDL statement: there the tables made so
// far stay, without INFO rows (those come after the last DDL), so the target
// reads as empty and a new creation may run over it.
#include "admin/repcreate.h"

#include <clocale>
#include <cwctype>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <locale.h>

#include "access/dac/rda_dac.h"
#include "access/repos_owners.h"
#include "access/repos_transaction.h"
#include "admin/repadmimpl.h"
#include "admin/repositoryimpl.h"
#include "dac/dac_support.h"
#include "kvbase/kvb_config.h"
#include "kvbase/kvb_message.h"
#include "kvbase/kvb_util.h"
#include "kvfile/kvfile.h"
#include "kvlog/kvlog.h"
#include "reposadmin/fetch_status.h"
#include "schema/repos_tables.h"

namespace {

constexpr const char* kSource = "repcreate";

struct RepositoryRelease {
    void operator()(RepositoryImpl* r) const { r->release(); }
};
using RepositoryHold = std::unique_ptr<RepositoryImpl, RepositoryRelease>;

// The caller's status callback for one creation, noting the step at which
// it asked the creation to stop: the step that stops then has no reason of
// its own to give, and the general text would blame the database.
class CancelNotingCallback final : public RepositoryStatusCallback {
  public:
    explicit CancelNotingCallback(RepositoryStatusCallback* inner) : inner_(inner) {}
    bool reportProgress(const KvbString& text) override {
        if (inner_->reportProgress(text)) return true;
        if (step_.isNull()) step_ = text;
        return false;
    }
    void reportMessage(const KvbString& text) override { inner_->reportMessage(text); }
    bool cancelled() const { return !step_.isNull(); }
    const KvbString& step() const { return step_; }

  private:
    RepositoryStatusCallback* inner_;
    KvbString step_;
};

// Hands a creation's callback to what the creation opens, and the caller's
// back when the creation ends.
class CallbackSwap {
  public:
    CallbackSwap(RepositoryStatusCallback*& slot, RepositoryStatusCallback* during)
        : slot_(slot), before_(slot) {
        slot_ = during;
    }
    ~CallbackSwap() { slot_ = before_; }
    CallbackSwap(const CallbackSwap&) = delete;
    CallbackSwap& operator=(const CallbackSwap&) = delete;

  private:
    RepositoryStatusCallback*& slot_;
    RepositoryStatusCallback* before_;
};

// DBMS type 14 commits after each DDL statement run inside a transaction: its
// tables outlive a rollback.
constexpr int kDbmsCommitsDdl = 14;

bool commitsDdl(ReposDataAccess* backend) {
    auto* connection = static_cast<DacConnection*>(backend->getNativeConnection());
    if (connection == nullptr) return false;
    const bool commits = connection->getDbmsType() == kDbmsCommitsDdl;
    connection->close();
    return commits;
}

// The file a connection string reaches through the layer's SQLite driver;
// null for any other connection.
KvbString sqliteFileOf(const KvbString& connection) {
    std::vector<DacConnAttr> attrs;
    KvbString ignored;
    if (!dacParseConnectionString(connection, &attrs, &ignored)) return KvbString();
    if (!dacFindAttr(attrs, "KVXTYPE").equals(KvbString("SQLITE"), false)) return KvbString();
    const KvbString file = dacFindAttr(attrs, "FILE");
    return file.isEmpty() ? KvbString() : file;
}

// The folder that should hold file when it is missing, else empty: SQLite
// says only that it cannot open the file.
KvbString missingFolderOf(const KvbString& file) {
    if (kvfStat(file) != KVF_MISSING) return KvbString("");
    const std::filesystem::path folder = std::filesystem::path(file.str()).parent_path();
    if (folder.empty()) return KvbString("");
    const KvbString name(folder.string());
    return kvfStat(name) == KVF_MISSING ? name : KvbString("");
}

// The tables of a SQLite file that no repository made, as a list for a
// text, or empty when the file is empty or holds a repository's tables (a
// repository at any table prefix, finished or not: two or more tables of the
// dictionary under one prefix). Null with *reason set when the file's
// catalogue could not be read.
KvbString foreignTablesOf(ReposDataAccess* backend, KvbString* reason) {
    ReposCursorPtr cursor(
        backend->paramSelect(KvbString("SELECT name FROM sqlite_master WHERE type IN "
                                       "('table','view') AND name NOT LIKE 'sqlite!_%' "
                                       "ESCAPE '!' ORDER BY name"),
                             0));
    if (!cursor) {
        *reason = reposBackendFailure(backend);
        return KvbString();
    }
    std::set<std::string> dictionary;
    for (int i = 0; i < kReposTableColumnCount; ++i) {
        const ColumnSpec* spec = getColumnSpec(i);
        if (!isEndRecord(spec) && spec->tableName != nullptr)
            dictionary.insert(KvbString(spec->tableName).lower().str());
    }
    std::vector<std::string> names;
    std::map<std::string, int> dictionaryTablesByPrefix;
    int status = 0;
    while ((status = cursor->next()) == FETCH_ROW) {
        const std::string name = cursor->getString(0).str();
        names.push_back(name);
        const std::string lower = KvbString(name).lower().str();
        for (const std::string& table : dictionary)
            if (lower.size() >= table.size() &&
                lower.compare(lower.size() - table.size(), table.size(), table) == 0)
                ++dictionaryTablesByPrefix[lower.substr(0, lower.size() - table.size())];
    }
    if (status != FETCH_END) {
        *reason = reposBackendFailure(backend);
        return KvbString();
    }
    for (const auto& [prefix, count] : dictionaryTablesByPrefix)
        if (count >= 2) return KvbString("");
    // A few names say whose file it is; all of them would flood the text.
    constexpr std::size_t kShown = 5;
    std::string list;
    for (std::size_t i = 0; i < names.size() && i < kShown; ++i)
        list += (i > 0 ? ", " : "") + names[i];
    if (names.size() > kShown)
        list += kvbStringFormat(" and %d more", static_cast<int>(names.size() - kShown)).str();
    return KvbString(std::move(list));
}

}  // namespace

// ---------------------------------------------------------------- the script sink

bool reposStartsWithLetter(const KvbString& text) {
    if (text.isEmpty()) return false;
    const char32_t c = kvbUtf8Decode(text.view(), 0);
    if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    // Letter classes beyond ASCII come from the C library's UTF-8 tables,
    // whatever locale the host program has set.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 != static_cast<locale_t>(0)) return iswalpha_l(static_cast<wint_t>(c), utf8) != 0;
    return c >= 0xC0 && c != 0xD7 && c != 0xF7;
}

bool DDLCB::open(const KvbString& path, KvbString* error) {
    const int code = path.isNull() ? KVF_MISSING : file_.open(path, path + KvbString(".t"));
    if (code != KVF_OK) {
        if (error != nullptr) *error = kvfErrdesc(code);
        return false;
    }
    KvbConfigOptions* options = kvbGetConfigOptions();
    if (options == nullptr) return true;
    KvbDatavar value;
    if (options->getValue("BASE/REPOS_DDL_LINE_PREFIX", value)) {
        const KvbString text = value.asString();
        if (!text.isEmpty())
            decodeLineBreaks(text.c_str(), static_cast<int>(text.cStrSize()), &prefix_);
    }
    if (options->getValue("BASE/REPOS_DDL_LINE_SUFFIX", value)) {
        const KvbString text = value.asString();
        if (!text.isEmpty())
            decodeLineBreaks(text.c_str(), static_cast<int>(text.cStrSize()), &suffix_);
    }
    return true;
}

void DDLCB::decodeLineBreaks(const char* text, int size, KvbString* out) {
    if (out == nullptr) return;
    std::string decoded;
    const int length = text == nullptr || size <= 1 ? 0 : size - 1;
    for (int i = 0; i < length; ++i) {
        if (text[i] == '^' && i + 1 < length && text[i + 1] == 'p') {
            decoded += '\n';
            ++i;
        } else {
            decoded += text[i];
        }
    }
    *out = KvbString(std::move(decoded));
}

void DDLCB::writeDDL(const KvbString& sql) {
    // The writer keeps the first failure; close() reports it.
    if (!prefix_.isEmpty()) file_.puts(prefix_);
    file_.puts(sql);
    if (!suffix_.isEmpty()) file_.puts(suffix_);
    file_.puts("\n");
}

int DDLCB::close() { return file_.close(); }

void DDLCB::discard() { file_.discard(); }

// ---------------------------------------------------------------- creating

bool RepositoryAdminImpl::createRepository(const KvbString& connection,
                                           const KvbString& tablePrefix) {
    const ReposPublicCall publicCall;
    return createRepositoryTables(connection, tablePrefix, nullptr) || failedCall(__LINE__);
}

bool RepositoryAdminImpl::createFileRepository(const KvbString& path) {
    const ReposPublicCall publicCall;
    const KvbString fault = reposPathFault(path, "repository file");
    if (!fault.isEmpty()) return setError(fault) || failedCall(__LINE__);
    return createRepositoryTables(reposFileConnection(path), "", nullptr) || failedCall(__LINE__);
}

bool RepositoryAdminImpl::createRepositoryScript(const KvbString& connection,
                                                 const KvbString& tablePrefix,
                                                 const KvbString& ddlFile) {
    const ReposPublicCall publicCall;
    const KvbString file = ddlFile.isNull() ? KvbString("") : ddlFile;
    const KvbString fault = reposPathFault(file, "script file");
    if (!fault.isEmpty()) return setError(fault) || failedCall(__LINE__);
    return createRepositoryTables(connection, tablePrefix, &file) || failedCall(__LINE__);
}

bool RepositoryAdminImpl::createRepositoryTables(const KvbString& connection,
                                                 const KvbString& tablePrefix,
                                                 const KvbString* ddlFile) {
    DDLCB ddl;
    // A refusal before anything is written has its one record here.
    auto refused = [&](int line, const KvbString& text) {
        setError(text);
        return recordFailure(line, KvbString());
    };
    if (!tablePrefix.isEmpty() && !reposStartsWithLetter(tablePrefix))
        return refused(__LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1303));
    const bool script = ddlFile != nullptr;
    const KvbString file = script ? KvbString() : sqliteFileOf(connection);
    if (!file.isNull()) {
        const KvbString folder = missingFolderOf(file);
        if (!folder.isEmpty())
            return refused(__LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1772,
                                                     folder, file));
    }

    // Declared before the repository, which keeps it until it is released.
    CancelNotingCallback cancel(statusCallback_);
    const CallbackSwap swap(statusCallback_, &cancel);
    RepositoryHold repository(openDacRepository(connection, tablePrefix, false, true));
    if (!repository) return false;
    if (!script) {
        int type = 0;
        repository->getVersionInfo(nullptr, &type, nullptr, nullptr);
        if (type != REPOSITORY_TYPE_NONE)
            return refused(__LINE__,
                           kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1304));
    }
    // A SQLite file is one program's database: tables that no repository
    // made belong to another program, and a repository's 136 tables among
    // them would be written into its file. A server's database is shared by
    // design; the table prefix keeps a repository apart there.
    if (!file.isNull()) {
        KvbString reason;
        const KvbString foreign = foreignTablesOf(repository->getBackend(), &reason);
        if (!reason.isEmpty()) {
            setError(reason);
            return recordFailure(__LINE__, errorText_);
        }
        if (!foreign.isEmpty())
            return refused(__LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1771,
                                                     file, foreign));
    }
    if (script) {
        if (!ddl.open(*ddlFile, &errorText_)) return false;
        repository->setDDLCallback(&ddl);
    }
    ReposDataAccess* backend = repository->getBackend();

    reposLog(log_, KVLOG_TRACE, kSource, __LINE__, "Validating table metadata descriptions");
    if (!validateTableMetadata())
        reposLog(log_, KVLOG_ERROR, kSource, __LINE__, "Table Metadata did not validate.");

    // The caller gets the backend's general text with its reason, as the record does.
    // One record a failure: the backend's or the table set's when they
    // recorded it already, else this one.
    // A step stopped by the status callback leaves no reason of its own.
    auto cancelled = [&](int line) {
        setError(kvb_get_message(kSource, line, KVB_MODULE_REPOSITORY, 1783, cancel.step()));
        return recordFailure(line, KvbString());
    };
    auto backendFailed = [&](int line) {
        if (cancel.cancelled()) return cancelled(line);
        errorText_ = reposBackendFailure(backend);
        return recordFailure(line, errorText_);
    };
    auto repositoryFailed = [&](int line) {
        if (cancel.cancelled()) return cancelled(line);
        errorText_ = repository->getErrorMessage();
        if (errorText_.isEmpty()) errorText_ = reposBackendFailure(backend);
        return recordFailure(line, errorText_);
    };

    // The inner levels (counters, dashboard defaults) join this one; a
    // script has no transaction to open.
    ReposTransaction transaction(backend);
    bool ok = script || transaction.begin() || backendFailed(__LINE__);

    TableCreateOptions options;
    options.dropTables = true;
    options.createTables = true;
    ok = ok && (backend->createTables(options) || backendFailed(__LINE__));
    if (ok) {
        options.useNCOADictionary = true;
        ok = backend->createTables(options) || backendFailed(__LINE__);
    }
    if (ok) {
        repository->restartTypeVersions();
        ok = repository->applyXMLTableSets(true, true, false, false, nullptr) ||
             repositoryFailed(__LINE__);
    }
    if (ok) ok = repository->insertInitialData() || repositoryFailed(__LINE__);

    bool commitFailed = false;
    if (ok && !script) {
        ok = transaction.commit() || backendFailed(__LINE__);
        commitFailed = !ok;
    }
    if (!ok && !script) {
        // A commit that fails is rolled back by the backend itself.
        const bool rolledBack = commitFailed || transaction.rollback();
        // What is left beside the failure, which has its record already.
        if (rolledBack && !commitsDdl(backend))
            reposLog(log_, KVLOG_INFO, kSource, __LINE__,
                     "The creation of the repository at %S (table prefix \"%S\") failed and was "
                     "rolled back: no table of it is left",
                     rdaMaskCredentials(connection), tablePrefix);
        else
            reposLog(log_, KVLOG_WARNING, kSource, __LINE__,
                     "The repository at %S (table prefix \"%S\") is incomplete: the tables made so "
                     "far may be left in place without version rows",
                     rdaMaskCredentials(connection), tablePrefix);
    }

    // Closing the backend writes the script's counters, so the script is
    // complete only after the release.
    repository.reset();
    if (!script) return ok;
    if (!ok) {
        ddl.discard();
        return false;
    }
    const int code = ddl.close();
    if (code != KVF_OK) return setError(kvfErrdesc(code));
    return true;
}

// ---------------------------------------------------------------- deleting

bool RepositoryAdminImpl::deleteRepository(const KvbString& connection,
                                           const KvbString& tablePrefix) {
    const ReposPublicCall publicCall;
    RepositoryHold repository(openDacRepository(connection, tablePrefix, false, true));
    if (!repository) return false;
    ReposDataAccess* backend = repository->getBackend();

    // Every step runs, so that one table that cannot go does not keep the
    // others; the first failure is the answer, recorded once.
    bool ok = true;
    auto failed = [&](int line, const KvbString& text, bool recorded = false) {
        if (!ok) return;
        ok = false;
        errorText_ = text;
        if (!recorded) recordFailure(line, errorText_);
    };
    if (!repository->dropPerIdTables()) failed(__LINE__, repository->getErrorMessage());

    TableCreateOptions options;
    options.dropTables = true;
    if (!backend->createTables(options)) failed(__LINE__, reposBackendFailure(backend));
    options.useNCOADictionary = true;
    if (!backend->createTables(options)) failed(__LINE__, reposBackendFailure(backend));

    // A set's failure has its record from the set already.
    if (!repository->applyXMLTableSets(true, false, false, false, nullptr))
        failed(__LINE__, repository->getErrorMessage(), true);

    // Tables of older layouts.
    for (const char* table : {"FRQDST", "CURID", "KEYVAL", "REDUN"})
        if (!backend->dropTable(backend->getTableName(table, false, -1)))
            failed(__LINE__, reposBackendFailure(backend));
    return ok;
}

bool RepositoryAdminImpl::deleteFileRepository(const KvbString& path) {
    const ReposPublicCall publicCall;
    const KvbString fault = reposPathFault(path, "repository file");
    if (!fault.isEmpty()) return setError(fault) || failedCall(__LINE__);
    statusCallback_->reportMessage(kvbStringFormat("Delete file %S", path));
    const int code = kvfUnlink(path);
    if (code == KVF_OK || code == KVF_MISSING) return true;
    return setError(kvfErrdesc(code)) || failedCall(__LINE__);
}
