// Creating repositories, and writing their creation as a DDL script.
//
// A creation runs in this order, and the order matters:
//  1. the prefix is checked before anything is opened;
//  2. the target is opened through the connectivity layer; without a script
//     a target that holds a repository is refused, and so is one that holds
//     tables the creation would drop but no repository made, or a SQLite
//     file of another program: nothing is written to either;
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
// far stay, without INFO rows (those come after the last DDL): a new
// creation takes them over only when every dictionary table is there.
#include "admin/repcreate.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <clocale>
#include <cwctype>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <locale.h>

#include "access/dac/rda_dac.h"
#include "access/repos_owners.h"
#include "access/repos_transaction.h"
#include "admin/repadmimpl.h"
#include "admin/repositoryimpl.h"
#include "admin/repplace.h"
#include "admin/versiondata.h"
#include "dac/dac.h"
#include "dac/dac_support.h"
#include "kvbase/kvb_config.h"
#include "kvbase/kvb_message.h"
#include "kvbase/kvb_util.h"
#include "kvfile/kvfile.h"
#include "kvlog/kvlog.h"
#include "reposadmin/fetch_status.h"
#include "schema/repos_metric_columns.h"
#include "schema/repos_tables.h"
#include "schema/repos_tables_xml.h"

using namespace reposcreate;

namespace {

constexpr const char* kSource = "repcreate";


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

// The server's refusal of the creation's tables for the place itself, with
// what to do about it before the server's reason: the schema is missing
// (3F000), or the user may not create or replace tables there (42501).
// Empty for any other failure.
KvbString placeRefusal(ReposDataAccess* backend, RepositoryImpl* repository) {
    const KvbString reason = reposBackendReason(backend);
    const std::string_view text = reason.view();
    const int number = text.find("[3F000]") != std::string_view::npos   ? 1767
                       : text.find("[42501]") != std::string_view::npos ? 1768
                                                                         : 0;
    if (number == 0) return KvbString("");
    return reposJoinReason(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, number, repository->placeText()),
                           reason);
}

}  // namespace

namespace reposcreate {

void RepositoryRelease::operator()(RepositoryImpl* r) const { r->release(); }

bool commitsDdl(ReposDataAccess* backend) {
    auto* connection = static_cast<DacConnection*>(backend->getNativeConnection());
    if (connection == nullptr) return false;
    const bool commits = connection->getDbmsType() == kDbmsCommitsDdl;
    connection->close();
    return commits;
}

// ---------------------------------------------------------------- what the target holds
//
// A creation drops and makes every table of both dictionaries and of the
// table sets under its prefix. It may do so only where those tables are a
// repository's: the version rows (read at open, refused with 1304 when
// present) or, for what a creation that stopped half-way before version rows
// existed may have left, every dictionary table with the dictionary's
// columns. A name alone never makes a table a repository's.

template <class At>
void walkDictionary(At at, std::vector<DictionaryTable>* out) {
    bool open = false;
    for (int i = 0;; ++i) {
        const ColumnSpec* spec = at(i);
        if (isEndRecord(spec)) {
            if (!open) break;  // a second end record closes the dictionary
            open = false;
            continue;
        }
        if (!open) out->push_back({spec->tableName, {}});
        open = true;
        if ((spec->flags & MetricColumns) != 0) {
            for (int m = 0; m < kReposMetricColumnCount; ++m)
                out->back().columns.push_back("met_" + std::to_string(m));
        } else {
            out->back().columns.push_back(reposLowered(spec->columnName));
        }
    }
}

std::vector<DictionaryTable> dictionaryTables() {
    std::vector<DictionaryTable> tables;
    walkDictionary([](int i) { return getColumnSpec(i); }, &tables);
    walkDictionary([](int i) { return getNCOAColumnSpec(i, false); }, &tables);
    return tables;
}

// The name a table of key has in the catalogue's listing, in lower case.
std::string physicalName(ReposDataAccess* backend, const char* key) {
    const std::string name = reposLowered(backend->getTableName(key, false, -1).str());
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

// Whether every table of the dictionaries is there with the dictionary's
// columns: what only a creation of this library leaves.
bool holdsWholeDictionary(ReposDataAccess* backend, const std::vector<DictionaryTable>& tables) {
    for (const DictionaryTable& table : tables) {
        std::vector<ColumnInfo> columns;
        if (backend->getTableColumns(KvbString(table.key), &columns) <= 0) return false;
        std::vector<std::string> names;
        for (const ColumnInfo& c : columns) names.push_back(reposLowered(c.name));
        std::vector<std::string> expected = table.columns;
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        if (names != expected) return false;
    }
    return true;
}

namespace {

// The prefixes (lower case) under which a SQLite file holds a repository: an
// INFO table with I_TYPE and a repository's version row. A probe that cannot
// be read counts as none; nothing here fails on purpose.
bool repositoryPrefixes(ReposDataAccess* backend, const std::vector<std::string>& names,
                        std::vector<std::string>* out, KvbString* reason) {
    for (const std::string& name : names) {
        const std::string lower = reposLowered(name);
        if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, "info") != 0) continue;
        // The name comes from the file: it reaches SQL text only when plain.
        if (!reposIsTableIdentifier(KvbString(name))) continue;
        const KvbDatavar table{KvbString(name)};
        int columns = 0;
        if (!backend->paramSingleton(KvbString("SELECT COUNT(*) FROM pragma_table_info(?) WHERE "
                                               "lower(name) = 'i_type'"),
                                     &columns, 1, &table)) {
            *reason = reposBackendFailure(backend);
            return false;
        }
        if (columns == 0) continue;
        int rows = 0;
        if (!backend->paramSingleton(
                kvbStringFormat("SELECT COUNT(*) FROM \"%s\" WHERE I_TYPE IN ('%s','%s','%s','%s')",
                                name.c_str(), kTypeUnified, kTypeNCOA, kTypeProfile, kTypeMonitor),
                &rows, 0)) {
            *reason = reposBackendFailure(backend);
            return false;
        }
        if (rows > 0) out->push_back(lower.substr(0, lower.size() - 4));
    }
    return true;
}

}  // namespace

// The name lock that a creation and a delete of one place take inside their
// transaction; on a SQLite file the transaction's write lock holds the file.
bool holdTarget(ReposDataAccess* backend) {
    auto* rda = dynamic_cast<RDA_BaseImpl*>(backend);
    return rda == nullptr || rda->lockNames(KvbString("INFO"), {KvbString("creation or delete")});
}

// The tables of the table sets that load, by the names their definitions
// give (those that are plain table identifiers).
std::vector<KvbString> setTableNames(RepositoryImpl* repository) {
    std::vector<KvbString> names;
    XMLTableDefinitions* sets = repository->getTableDefinitions();
    int count = 0;
    if (sets == nullptr || !sets->loadAll(&count)) return names;
    for (int i = 0; i < count; ++i) {
        XMLTableSet* set = nullptr;
        if (!sets->getTableSet(i, &set) || set == nullptr) continue;
        for (const XMLTableDef& def : set->tableDefs)
            if (reposIsTableIdentifier(def.name)) names.push_back(def.name);
    }
    return names;
}

// A few names say whose tables they are; all of them would flood the text.
KvbString nameList(const std::vector<std::string>& names) {
    constexpr std::size_t kShown = 5;
    std::string list;
    for (std::size_t i = 0; i < names.size() && i < kShown; ++i)
        list += (i > 0 ? ", " : "") + names[i];
    if (names.size() > kShown)
        list += kvbStringFormat(" and %d more", static_cast<int>(names.size() - kShown)).str();
    return KvbString(std::move(list));
}

KvbString refusalAt(RepositoryImpl* repository, const KvbString& file, const KvbString& prefix,
                    KvbString* reason, std::vector<std::string>* outInTheWay) {
    ReposDataAccess* backend = repository->getBackend();
    const std::vector<DictionaryTable> dictionary = dictionaryTables();
    // What the creation drops and makes: both dictionaries and the sets.
    std::vector<const char*> keys;
    for (const DictionaryTable& table : dictionary) keys.push_back(table.key);
    // Sets that do not load fail the creation at their turn, before it commits.
    const std::vector<KvbString> setTables = setTableNames(repository);
    for (const KvbString& name : setTables) keys.push_back(name.c_str());
    std::set<std::string> written;
    for (const char* key : keys) written.insert(physicalName(backend, key));

    // The whole place: on SQLite every table and view of the file, on a
    // server every name of the schema a table of the creation would clash
    // with.
    const PlaceCatalogue catalogue = reposPlaceCatalogue(backend);
    std::vector<std::string> all;
    if (catalogue == PlaceCatalogue::Unknown) {
        // A catalogue this library cannot list: each table the creation
        // writes is asked for by name.
        for (const char* key : keys) {
            std::vector<ColumnInfo> columns;
            if (backend->getTableColumns(KvbString(key), &columns) > 0)
                all.push_back(physicalName(backend, key));
        }
    } else {
        std::vector<PlaceRelation> place;
        if (!reposListPlace(backend, catalogue, "", false, &place, reason)) return KvbString();
        for (const PlaceRelation& relation : place) all.push_back(relation.name);
    }
    std::vector<std::string> inTheWay;
    for (const std::string& name : all)
        if (written.count(reposLowered(name)) != 0) inTheWay.push_back(name);
    const bool leftOver = !inTheWay.empty() && holdsWholeDictionary(backend, dictionary);
    if (outInTheWay != nullptr) *outInTheWay = inTheWay;

    // A SQLite file is one program's database: one that holds tables and no
    // repository belongs to another program, whatever their names, and a
    // repository's tables would be written into its file.
    if (!file.isNull() && catalogue == PlaceCatalogue::SQLite) {
        std::vector<std::string> prefixes;
        if (!repositoryPrefixes(backend, all, &prefixes, reason)) return KvbString();
        const bool othersTables = all.size() > (leftOver ? inTheWay.size() : 0);
        if (prefixes.empty() && othersTables)
            return kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1771, file,
                                   nameList(all));
        // A version table with a repository's version row that the versions
        // could not be read from: its columns are not a repository's.
        const std::string own = prefix.isNull() ? std::string() : reposLowered(prefix.str());
        if (std::find(prefixes.begin(), prefixes.end(), own) != prefixes.end() && !leftOver)
            return kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1786,
                                   physicalName(backend, "INFO"));
    }
    if (!inTheWay.empty() && !leftOver)
        return kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1773, nameList(inTheWay),
                               prefix, repository->placeText());
    return KvbString("");
}

}  // namespace reposcreate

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
    // A schema written in quotes begins with one: the text says how such a
    // schema is reached instead.
    if (!tablePrefix.isEmpty() && !reposStartsWithLetter(tablePrefix))
        return refused(__LINE__, reposJoinReason(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1303),
                                                 reposQuotedPrefixFault(tablePrefix)));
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
    ReposDataAccess* backend = repository->getBackend();
    if (script) {
        KvbString why;
        if (!ddl.open(*ddlFile, &why)) return setError(why);
        repository->setDDLCallback(&ddl);
    }
    // The inner levels (counters, dashboard defaults) join this one; a
    // script has no transaction to open.
    ReposTransaction transaction(backend);
    if (!script) {
        // The checks and the creation decide inside one hold of the target:
        // the file's write lock from before the first check, or on a server
        // the creation's name lock, so that two creations of one place
        // never both find it free. The versions read at open are read
        // again under that hold.
        if (!transaction.begin() || !holdTarget(backend)) {
            setError(reposBackendFailure(backend));
            return recordFailure(__LINE__, errorText_);
        }
        if (!repository->readVersions()) {
            setError(repository->getErrorMessage());
            return recordFailure(__LINE__, errorText_);
        }
        int type = 0;
        repository->getVersionInfo(nullptr, &type, nullptr, nullptr);
        if (type != REPOSITORY_TYPE_NONE)
            return refused(__LINE__,
                           kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1304));
        // Nothing of the target is dropped unless it is a repository's.
        KvbString reason;
        const KvbString refusal = refusalAt(repository.get(), file, tablePrefix, &reason);
        if (!reason.isEmpty()) {
            setError(reason);
            return recordFailure(__LINE__, errorText_);
        }
        if (!refusal.isEmpty()) return refused(__LINE__, refusal);
    }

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
    // The dictionaries' tables are the first the creation makes: a server
    // that refuses them for the place itself (no such schema, no right to
    // create there) is told what to do before its reason.
    auto tablesFailed = [&](int line) {
        if (cancel.cancelled()) return cancelled(line);
        const KvbString refusal = placeRefusal(backend, repository.get());
        if (refusal.isEmpty()) return backendFailed(line);
        errorText_ = refusal;
        return recordFailure(line, errorText_);
    };
    auto repositoryFailed = [&](int line) {
        if (cancel.cancelled()) return cancelled(line);
        errorText_ = repository->getErrorMessage();
        if (errorText_.isEmpty()) errorText_ = reposBackendFailure(backend);
        return recordFailure(line, errorText_);
    };

    bool ok = true;

    TableCreateOptions options;
    options.dropTables = true;
    options.createTables = true;
    ok = ok && (backend->createTables(options) || tablesFailed(__LINE__));
    if (ok) {
        options.useNCOADictionary = true;
        ok = backend->createTables(options) || tablesFailed(__LINE__);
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

