// Creating and deleting repositories, and writing their creation as a DDL
// script.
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

// ---------------------------------------------------------------- what the target holds
//
// A creation drops and makes every table of both dictionaries and of the
// table sets under its prefix. It may do so only where those tables are a
// repository's: the version rows (read at open, refused with 1304 when
// present) or, for what a creation that stopped half-way before version rows
// existed may have left, every dictionary table with the dictionary's
// columns. A name alone never makes a table a repository's.

enum class Catalogue { SQLite, PostgreSQL, Unknown };

Catalogue catalogueOf(ReposDataAccess* backend) {
    auto* connection = static_cast<DacConnection*>(backend->getNativeConnection());
    if (connection == nullptr) return Catalogue::Unknown;
    const int type = connection->getDbmsType();
    KvbDatavar name;
    const bool named = connection->getInfo(DAC_INFO_DBMS_NAME, &name);
    connection->close();  // the reference getNativeConnection added
    if (type == DAC_DBMS_POSTGRESQL) return Catalogue::PostgreSQL;
    if (named && name.asString().equals(KvbString("SQLite"), false)) return Catalogue::SQLite;
    return Catalogue::Unknown;
}

// The name of the schema the backend resolved for the repository's tables
// (PostgreSQL), exactly as the server stores it; empty elsewhere.
KvbString schemaOf(ReposDataAccess* backend) {
    auto* rda = dynamic_cast<RDA_BaseImpl*>(backend);
    return rda == nullptr ? KvbString("") : rda->repositorySchema();
}

// The tables and views of the whole file (SQLite) or of the repository's
// schema (PostgreSQL), as the catalogue spells them. False with *reason set
// when the catalogue could not be read.
bool listTables(ReposDataAccess* backend, Catalogue catalogue, std::vector<std::string>* out,
                KvbString* reason) {
    ReposCursorPtr cursor;
    if (catalogue == Catalogue::SQLite) {
        cursor.reset(backend->paramSelect(KvbString("SELECT name FROM sqlite_master WHERE type IN "
                                                    "('table','view') AND name NOT LIKE 'sqlite!_%' "
                                                    "ESCAPE '!' ORDER BY name"),
                                          0));
    } else {
        // The schema the backend's statements name, never the current one
        // again: the search path may have changed since, and a name that
        // needs quoting is compared as it is stored.
        const KvbDatavar schema(schemaOf(backend));
        // Every name a table of the creation would clash with: tables and
        // views, and sequences, indexes, materialized views and types too.
        cursor.reset(backend->paramSelect(
            KvbString("SELECT c.relname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
                      "ON n.oid = c.relnamespace WHERE n.nspname = ? "
                      "UNION SELECT t.typname FROM pg_catalog.pg_type t JOIN pg_catalog.pg_namespace n "
                      "ON n.oid = t.typnamespace WHERE n.nspname = ? "
                      "AND t.typrelid = 0 AND t.typcategory <> 'A' ORDER BY 1"),
            2, &schema, &schema));
    }
    if (!cursor) {
        *reason = reposBackendFailure(backend);
        return false;
    }
    int status = 0;
    while ((status = cursor->next()) == FETCH_ROW) out->push_back(cursor->getString(0).str());
    if (status != FETCH_END) {
        *reason = reposBackendFailure(backend);
        return false;
    }
    return true;
}

std::string lowered(const std::string& text) { return KvbString(text).lower().str(); }

// A table of the dictionaries with its columns (the metric placeholder as
// its columns MET_0 ...), all in lower case.
struct DictionaryTable {
    const char* key;
    std::vector<std::string> columns;
};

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
            out->back().columns.push_back(lowered(spec->columnName));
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
    const std::string name = lowered(backend->getTableName(key, false, -1).str());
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
        for (const ColumnInfo& c : columns) names.push_back(lowered(c.name));
        std::vector<std::string> expected = table.columns;
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        if (names != expected) return false;
    }
    return true;
}

// The prefixes (lower case) under which a SQLite file holds a repository: an
// INFO table with I_TYPE and a repository's version row. A probe that cannot
// be read counts as none; nothing here fails on purpose.
bool repositoryPrefixes(ReposDataAccess* backend, const std::vector<std::string>& names,
                        std::vector<std::string>* out, KvbString* reason) {
    for (const std::string& name : names) {
        const std::string lower = lowered(name);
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

// The name lock that a creation and a delete of one place take inside their
// transaction; on a SQLite file the transaction's write lock holds the file.
bool holdTarget(ReposDataAccess* backend) {
    auto* rda = dynamic_cast<RDA_BaseImpl*>(backend);
    return rda == nullptr || rda->lockNames(KvbString("INFO"), {KvbString("creation or delete")});
}

// ---------------------------------------------------------------- what a delete takes
//
// A delete reads the whole place before its first drop, in a few catalogue
// reads however many per-id tables there are: every relation under the
// prefix with its kind and columns, then what depends on the tables it is
// to drop. It decides from that alone, and refuses with nothing dropped
// where a drop would fail half-way (an object that depends on a table, which
// DROP TABLE without CASCADE stops at) or would leave a place no creation can
// take (a dictionary table with a column of another program's).

// The per-id tables of a repository and the columns each holds from the
// library (their users add more): a table of such a name without them is
// another program's.
struct PerIdFamily {
    const char* prefix;
    std::vector<const char*> columns;
};
const PerIdFamily kPerIdFamilies[] = {
    {"FRQDST", {"fr_value", "fr_count"}},
    {"HSM", {"fieldidx", "grpfld1", "grpfld2", "grpfld3", "grpfld4", "grpfld5"}},
    {"HCM", {"grpfld1", "grpfld2", "grpfld3", "grpfld4", "grpfld5"}},
};
// Per-id tables dropped in one transaction.
constexpr std::size_t kPerIdBatch = 200;

// Columns an older generation gave a dictionary table beside those
// kReposRenamedColumns lists: an upgrade adds the current columns and keeps
// these, so a repository of any generation holds only columns of some
// generation.
struct OlderColumn {
    const char* table;
    const char* column;
};
const OlderColumn kOlderColumns[] = {
    {"INFO", "I_VERSION"},
};

// The older layout's tables that an upgrade leaves beside the dictionary.
struct OlderTable {
    const char* key;
    std::vector<std::string> columns;  // lower case; REDUN's are REDUN2's
};

// A relation under the prefix as the catalogue lists it.
struct PlaceRelation {
    std::string name;  // as the catalogue spells it
    // A table of its own: not a view, a partitioned or foreign table, a
    // partition or a table inheriting another. Only such a table can be a
    // repository's: a drop of any other kind fails, or takes more with it.
    bool ordinary = false;
    std::set<std::string> columns;  // lower case
};
using Place = std::map<std::string, PlaceRelation>;  // by lower-case name

bool readFailed(ReposDataAccess* backend, KvbString* reason) {
    *reason = reposBackendFailure(backend);
    return false;
}

// Every relation whose name starts with stem (the prefix's table part, lower
// case) with its kind and columns: one catalogue read.
bool readPlace(ReposDataAccess* backend, Catalogue catalogue, const std::string& stem, Place* out,
               KvbString* reason) {
    const KvbDatavar schema(schemaOf(backend));
    const KvbDatavar start{KvbString(stem)};
    ReposCursorPtr cursor;
    if (catalogue == Catalogue::PostgreSQL) {
        cursor.reset(backend->paramSelect(
            KvbString("SELECT c.relname, CASE WHEN c.relkind = 'r' AND NOT c.relispartition AND NOT EXISTS "
                      "(SELECT 1 FROM pg_catalog.pg_inherits i WHERE i.inhrelid = c.oid) THEN 1 ELSE 0 END, "
                      "a.attname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                      "LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT "
                      "a.attisdropped WHERE n.nspname = ? AND c.relkind IN "
                      "('r', 'p', 'v', 'm', 'f') AND starts_with(c.relname, COALESCE(?, ''))"),
            2, &schema, &start));
    } else {
        // Columns are asked of tables alone: a view whose table is gone
        // cannot be described, and must not stop the delete.
        cursor.reset(backend->paramSelect(
            KvbString("SELECT m.name, CASE WHEN m.type = 'table' AND upper(m.sql) NOT LIKE 'CREATE VIRTUAL%' "
                      "THEN 1 ELSE 0 END, NULL FROM sqlite_master m WHERE m.type IN ('table', 'view') AND "
                      "m.name NOT LIKE 'sqlite!_%' ESCAPE '!' AND substr(lower(m.name), 1, length(COALESCE(?, ''))) = COALESCE(?, '') "
                      "UNION ALL SELECT m.name, 1, p.name FROM sqlite_master m, pragma_table_info(m.name, 'main') p "
                      "WHERE m.type = 'table' AND upper(m.sql) NOT LIKE 'CREATE VIRTUAL%' AND "
                      "substr(lower(m.name), 1, length(COALESCE(?, ''))) = COALESCE(?, '')"),
            4, &start, &start, &start, &start));
    }
    if (!cursor) return readFailed(backend, reason);
    int status = 0;
    while ((status = cursor->next()) == FETCH_ROW) {
        const std::string name = cursor->getString(0).str();
        // The server keeps the library's names in lower case: a name spelled
        // otherwise is another program's and never the one a drop reaches.
        if (catalogue == Catalogue::PostgreSQL && name != lowered(name)) continue;
        PlaceRelation& relation = (*out)[lowered(name)];
        relation.name = name;
        relation.ordinary = cursor->getInt(1) == 1;
        if (!cursor->isNull(2)) relation.columns.insert(lowered(cursor->getString(2).str()));
    }
    if (status != FETCH_END) return readFailed(backend, reason);
    return true;
}

// The identifiers of a SQLite statement's text in lower case: literals and
// comments skipped, quoted names unquoted.
std::set<std::string> identifiersOf(const std::string& sql) {
    std::set<std::string> out;
    std::size_t i = 0;
    const std::size_t n = sql.size();
    auto closedBy = [&](char close) {
        std::string name;
        for (++i; i < n; ++i) {
            if (sql[i] != close) {
                name.push_back(sql[i]);
            } else if (close != ']' && i + 1 < n && sql[i + 1] == close) {
                name.push_back(close);
                ++i;
            } else {
                break;
            }
        }
        ++i;
        return name;
    };
    auto word = [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; };
    while (i < n) {
        const char c = sql[i];
        if (c == '\'') {
            closedBy('\'');
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            while (i < n && sql[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const std::size_t end = sql.find("*/", i + 2);
            i = end == std::string::npos ? n : end + 2;
        } else if (c == '"' || c == '`') {
            out.insert(lowered(closedBy(c)));
        } else if (c == '[') {
            out.insert(lowered(closedBy(']')));
        } else if (word(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c))) {
            const std::size_t from = i;
            while (i < n && word(static_cast<unsigned char>(sql[i]))) ++i;
            out.insert(lowered(sql.substr(from, i - from)));
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            while (i < n && word(static_cast<unsigned char>(sql[i]))) ++i;
        } else {
            ++i;
        }
    }
    return out;
}

// What depends on the tables named in dropped (lower case, as the place
// lists them) and is not part of one of them, each said as "<object> on
// <table>". On PostgreSQL that is every object that DROP TABLE without
// CASCADE stops at: a view, a table inheriting it, another table's foreign
// key, a function or column of its row type, a policy; whatever is the
// table's own (indexes, constraints, triggers, its row type, sequences it
// owns) goes with it and counts as its part. On SQLite a view, or a trigger
// of another table, whose text names the table. One read for all tables.
bool readDependents(ReposDataAccess* backend, Catalogue catalogue, const std::string& stem,
                    const std::map<std::string, std::string>& dropped, std::vector<std::string>* out,
                    KvbString* reason) {
    ReposCursorPtr cursor;
    if (catalogue == Catalogue::PostgreSQL) {
        const KvbDatavar schema(schemaOf(backend));
        const KvbDatavar start{KvbString(stem)};
        // part: each table with what goes along with it (automatic and
        // internal dependents, followed down); a normal dependency on any of
        // it from outside is what the drop would stop at.
        cursor.reset(backend->paramSelect(
            KvbString("WITH RECURSIVE part(root, classid, objid) AS (SELECT c.oid, "
                      "'pg_catalog.pg_class'::regclass::oid, c.oid FROM pg_catalog.pg_class c JOIN "
                      "pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = "
                      "? AND c.relkind = 'r' AND starts_with(c.relname, COALESCE(?, '')) "
                      "UNION SELECT p.root, d.classid, d.objid FROM part p JOIN pg_catalog.pg_depend d ON "
                      "d.refclassid = p.classid AND d.refobjid = p.objid AND d.deptype IN ('a', 'i')) "
                      "SELECT DISTINCT r.relname, CASE WHEN w.oid IS NOT NULL THEN "
                      "pg_catalog.pg_describe_object('pg_catalog.pg_class'::regclass, w.ev_class, 0) ELSE "
                      "pg_catalog.pg_describe_object(d.classid, d.objid, d.objsubid) END FROM part p JOIN "
                      "pg_catalog.pg_depend d ON d.refclassid = p.classid AND d.refobjid = p.objid AND d.deptype = 'n' "
                      "JOIN pg_catalog.pg_class r ON r.oid = p.root LEFT JOIN pg_catalog.pg_rewrite w ON "
                      "d.classid = 'pg_catalog.pg_rewrite'::regclass AND w.oid = d.objid WHERE NOT EXISTS (SELECT 1 "
                      "FROM part x WHERE x.root = p.root AND x.classid = d.classid AND x.objid = d.objid) ORDER BY 1, 2"),
            2, &schema, &start));
        if (!cursor) return readFailed(backend, reason);
        int status = 0;
        while ((status = cursor->next()) == FETCH_ROW) {
            const std::string table = cursor->getString(0).str();
            const auto found = dropped.find(lowered(table));
            if (found != dropped.end()) out->push_back(cursor->getString(1).str() + " on " + found->second);
        }
        if (status != FETCH_END) return readFailed(backend, reason);
        return true;
    }
    cursor.reset(backend->paramSelect(KvbString("SELECT type, name, tbl_name, sql FROM sqlite_master WHERE type IN "
                                                "('view', 'trigger') AND sql IS NOT NULL ORDER BY name"),
                                      0));
    if (!cursor) return readFailed(backend, reason);
    int status = 0;
    while ((status = cursor->next()) == FETCH_ROW) {
        const std::string type = cursor->getString(0).str();
        // A trigger of a dropped table goes with it.
        if (type == "trigger" && dropped.count(lowered(cursor->getString(2).str())) != 0) continue;
        const std::set<std::string> names = identifiersOf(cursor->getString(3).str());
        for (const std::string& name : names) {
            const auto found = dropped.find(name);
            if (found == dropped.end()) continue;
            out->push_back(type + " " + cursor->getString(1).str() + " on " + found->second);
            break;
        }
    }
    if (status != FETCH_END) return readFailed(backend, reason);
    return true;
}

// What a delete drops, in its order, and what it leaves; or why it refuses.
struct DeletePlan {
    std::vector<KvbString> perId[std::size(kPerIdFamilies)];  // keys
    std::vector<KvbString> rest;                              // keys, INFO apart
    bool dropInfo = false;                                    // INFO goes after everything else
    std::vector<std::pair<std::string, bool>> kept;           // names; true: of another kind
    std::string widenedTable, widenedColumn;                  // a dictionary table of another program's column
    std::vector<std::string> dependents;
};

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

// Reads the place and decides. False with *reason set when the catalogue
// could not be read.
bool planDelete(RepositoryImpl* repository, DeletePlan* plan, KvbString* reason) {
    ReposDataAccess* backend = repository->getBackend();
    const Catalogue catalogue = catalogueOf(backend);
    // The prefix's table part: the start of every name the delete can drop.
    KvbString prefixText("");
    backend->getTablePrefix(true, &prefixText, nullptr);
    const std::string stem = lowered(prefixText.str());
    Place place;
    // A catalogue this library cannot list is asked each name the delete
    // could drop, as tables of their own; its dependents are not known.
    auto ask = [&](const char* key) {
        const std::string name = physicalName(backend, key);
        std::vector<ColumnInfo> columns;
        if (backend->getTableColumns(KvbString(key), &columns) <= 0)
            return !reposBackendRecorded(backend, backend->getLastError());
        PlaceRelation& relation = place[name];
        relation.name = name;
        relation.ordinary = true;
        for (const ColumnInfo& c : columns) relation.columns.insert(lowered(c.name));
        return true;
    };
    if (catalogue != Catalogue::Unknown && !readPlace(backend, catalogue, stem, &place, reason)) return false;

    std::map<std::string, std::string> dropped;  // lower case to the catalogue's spelling
    auto take = [&](const PlaceRelation& relation) { dropped[lowered(relation.name)] = relation.name; };

    // The per-id tables, by the canonical digits after a family's name:
    // "HSM012" is not the table of id 12, and no id passes INT_MAX.
    for (std::size_t f = 0; f < std::size(kPerIdFamilies); ++f) {
        const PerIdFamily& family = kPerIdFamilies[f];
        std::set<int> ids;
        if (catalogue == Catalogue::Unknown) {
            const int highest = std::string_view(family.prefix) == "FRQDST" ? repository->getMaxFieldId()
                                                                           : repository->getMaxHistoricalMetricId();
            for (long long id = 1; id <= highest; ++id) {
                if (!ask(kvbStringFormat("%s%d", family.prefix, static_cast<int>(id)).c_str()))
                    return readFailed(backend, reason);
                ids.insert(static_cast<int>(id));
            }
        } else {
            const std::string familyStem = stem + lowered(family.prefix);
            for (const auto& [name, relation] : place) {
                if (name.size() <= familyStem.size() || name.compare(0, familyStem.size(), familyStem) != 0) continue;
                const std::string digits = name.substr(familyStem.size());
                if (digits.size() > 10 || !std::all_of(digits.begin(), digits.end(), [](char c) {
                        return c >= '0' && c <= '9';
                    }))
                    continue;
                const long long id = std::stoll(digits);
                if (id >= 1 && id <= std::numeric_limits<int>::max() && std::to_string(id) == digits)
                    ids.insert(static_cast<int>(id));
            }
        }
        for (const int id : ids) {
            const KvbString key = kvbStringFormat("%s%d", family.prefix, id);
            const auto found = place.find(physicalName(backend, key.c_str()));
            if (found == place.end()) continue;
            const PlaceRelation& relation = found->second;
            const bool holds = std::all_of(family.columns.begin(), family.columns.end(),
                                           [&](const char* c) { return relation.columns.count(c) != 0; });
            if (relation.ordinary && holds) {
                plan->perId[f].push_back(key);
                take(relation);
            } else {
                plan->kept.emplace_back(relation.name, !relation.ordinary);
            }
        }
    }

    // The dictionaries, then the older layout's tables; INFO goes last, so
    // that a delete stopped on a database that commits each DDL statement
    // still leaves version rows.
    auto decide = [&](const char* key, const std::set<std::string>& allowed, bool dictionary) {
        if (catalogue == Catalogue::Unknown && !ask(key)) return false;
        const auto found = place.find(physicalName(backend, key));
        if (found == place.end()) return true;
        const PlaceRelation& relation = found->second;
        const auto foreign = std::find_if(relation.columns.begin(), relation.columns.end(),
                                          [&](const std::string& c) { return allowed.count(c) == 0; });
        if (!relation.ordinary) {
            plan->kept.emplace_back(relation.name, true);
        } else if (foreign == relation.columns.end()) {
            if (std::string_view(key) == "INFO")
                plan->dropInfo = true;
            else
                plan->rest.push_back(KvbString(key));
            take(relation);
        } else if (dictionary) {
            if (plan->widenedTable.empty()) {
                plan->widenedTable = relation.name;
                plan->widenedColumn = *foreign;
            }
        } else {
            plan->kept.emplace_back(relation.name, false);
        }
        return true;
    };
    std::set<std::string> redundancy;  // what the older layout's REDUN holds: REDUN2's columns
    for (const DictionaryTable& table : dictionaryTables()) {
        std::set<std::string> allowed(table.columns.begin(), table.columns.end());
        for (const ReposRenamedColumn& renamed : kReposRenamedColumns)
            if (std::string_view(renamed.table) == table.key) allowed.insert(lowered(renamed.oldColumn));
        for (const OlderColumn& older : kOlderColumns)
            if (std::string_view(older.table) == table.key) allowed.insert(lowered(older.column));
        if (std::string_view(table.key) == "REDUN2") redundancy = allowed;
        if (!decide(table.key, allowed, true)) return readFailed(backend, reason);
    }
    // The counters before the unified one (profile and monitor), and the
    // redundancy table before REDUN2.
    const OlderTable olderTables[] = {
        {"CURID", {"ni_key", "ni_val"}},
        {"MCURID", {"ni_key", "ni_val"}},
        {"REDUN", {redundancy.begin(), redundancy.end()}},
    };
    for (const OlderTable& table : olderTables)
        if (!decide(table.key, {table.columns.begin(), table.columns.end()}, false))
            return readFailed(backend, reason);
    if (!plan->widenedTable.empty() || catalogue == Catalogue::Unknown) return true;

    // The table sets' tables are dropped by their sets, after the rest: a
    // drop there must not fail either.
    for (const KvbString& name : setTableNames(repository)) {
        const auto found = place.find(physicalName(backend, name.c_str()));
        if (found != place.end() && found->second.ordinary) take(found->second);
    }
    return dropped.empty() || readDependents(backend, catalogue, stem, dropped, &plan->dependents, reason);
}

// A table a delete leaves in place, said at level 4.
void noteLeftInPlace(const std::string& name, bool otherKind) {
    if (otherKind) {
        reposLog(kvlogGetLogger("KV.Repos.ReposAdmin.RepositoryAdminImpl"), KVLOG_WARNING, kSource, __LINE__,
                 "%s was left in place: it bears the name of a repository's table but is not a table of its own "
                 "(it is a view, a partitioned or foreign table, a partition or a table inheriting another)",
                 name.c_str());
        return;
    }
    reposLog(kvlogGetLogger("KV.Repos.ReposAdmin.RepositoryAdminImpl"), KVLOG_WARNING, kSource, __LINE__,
             "The table %s was left in place with its rows: it bears the name of a repository's table but not "
             "its columns",
             name.c_str());
}

// Drops the table of key when it is still there (a delete running beside
// this one may have dropped it since the plan). False when the catalogue or
// the drop failed.
bool dropIfThere(ReposDataAccess* backend, const KvbString& key) {
    std::vector<ColumnInfo> columns;
    if (backend->getTableColumns(key, &columns) <= 0) return !reposBackendRecorded(backend, backend->getLastError());
    return backend->dropTable(backend->getTableName(key.c_str(), false, -1));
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

// The refusal of a creation at the target, empty when the creation may go
// on; empty with *reason set when the target could not be read. *outInTheWay
// (may be null) receives the tables of the target that a creation would drop.
KvbString refusalAt(RepositoryImpl* repository, const KvbString& file, const KvbString& prefix,
                    KvbString* reason, std::vector<std::string>* outInTheWay = nullptr) {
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

    const Catalogue catalogue = catalogueOf(backend);
    std::vector<std::string> all;
    if (catalogue == Catalogue::Unknown) {
        // A catalogue this library cannot list: each table the creation
        // writes is asked for by name.
        for (const char* key : keys) {
            std::vector<ColumnInfo> columns;
            if (backend->getTableColumns(KvbString(key), &columns) > 0)
                all.push_back(physicalName(backend, key));
        }
    } else if (!listTables(backend, catalogue, &all, reason)) {
        return KvbString();
    }
    std::vector<std::string> inTheWay;
    for (const std::string& name : all)
        if (written.count(lowered(name)) != 0) inTheWay.push_back(name);
    const bool leftOver = !inTheWay.empty() && holdsWholeDictionary(backend, dictionary);
    if (outInTheWay != nullptr) *outInTheWay = inTheWay;

    // A SQLite file is one program's database: one that holds tables and no
    // repository belongs to another program, whatever their names, and a
    // repository's tables would be written into its file.
    if (!file.isNull() && catalogue == Catalogue::SQLite) {
        std::vector<std::string> prefixes;
        if (!repositoryPrefixes(backend, all, &prefixes, reason)) return KvbString();
        const bool othersTables = all.size() > (leftOver ? inTheWay.size() : 0);
        if (prefixes.empty() && othersTables)
            return kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1771, file,
                                   nameList(all));
        // A version table with a repository's version row that the versions
        // could not be read from: its columns are not a repository's.
        const std::string own = prefix.isNull() ? std::string() : lowered(prefix.str());
        if (std::find(prefixes.begin(), prefixes.end(), own) != prefixes.end() && !leftOver)
            return kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1786,
                                   physicalName(backend, "INFO"));
    }
    if (!inTheWay.empty() && !leftOver)
        return kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1773, nameList(inTheWay),
                               prefix, repository->placeText());
    return KvbString("");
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

// ---------------------------------------------------------------- deleting

bool RepositoryAdminImpl::deleteRepository(const KvbString& connection,
                                           const KvbString& tablePrefix) {
    const ReposPublicCall publicCall;
    RepositoryHold repository(openDacRepository(connection, tablePrefix, false, true));
    if (!repository) return false;
    ReposDataAccess* backend = repository->getBackend();

    // Only a repository's tables go, recognised as a creation recognises
    // them: by the version rows, or by the whole dictionary a creation that
    // stopped half-way left. Tables of another program that merely bear a
    // repository's names stay, and so does everything under a prefix that
    // holds nothing of a repository.
    int type = REPOSITORY_TYPE_NONE;
    repository->getVersionInfo(nullptr, &type, nullptr, nullptr);
    if (type == REPOSITORY_TYPE_NONE) {
        KvbString reason;
        std::vector<std::string> inTheWay;
        const KvbString refusal = refusalAt(repository.get(), KvbString(), tablePrefix, &reason, &inTheWay);
        if (!reason.isEmpty()) {
            setError(reason);
            return recordFailure(__LINE__, errorText_);
        }
        if (!refusal.isEmpty()) {
            setError(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1775, tablePrefix,
                                     repository->placeText(), nameList(inTheWay)));
            return recordFailure(__LINE__, errorText_);
        }
        if (inTheWay.empty()) return true;
    }

    auto failed = [&](int line, const KvbString& text, bool recorded = false) {
        errorText_ = text;
        if (!recorded) recordFailure(line, errorText_);
        return false;
    };
    const bool transactional = !commitsDdl(backend);

    // Hold and read: the whole decision comes before the first drop, so a
    // refusal drops nothing.
    DeletePlan plan;
    {
        ReposTransaction hold(backend);
        if (transactional && (!hold.begin() || !holdTarget(backend)))
            return failed(__LINE__, reposBackendFailure(backend));
        KvbString reason;
        if (!planDelete(repository.get(), &plan, &reason)) return failed(__LINE__, reason);
    }
    if (!plan.widenedTable.empty())
        return failed(__LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1791, tablePrefix,
                                                KvbString(plan.widenedTable), KvbString(plan.widenedColumn)));
    if (!plan.dependents.empty())
        return failed(__LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1790, tablePrefix,
                                                nameList(plan.dependents)));
    for (const auto& [name, otherKind] : plan.kept) noteLeftInPlace(name, otherKind);

    // Per-id tables first, any number of them, in batches of their own
    // transactions: one transaction holding the lock of every table of a
    // large repository runs the server out of lock slots. The version rows
    // go last, so a delete stopped at any point after its first batch
    // leaves a recognised repository that a second delete removes.
    auto dropBatch = [&](const std::vector<KvbString>& keys, std::size_t from, std::size_t to) {
        ReposTransaction batch(backend);
        if (transactional && (!batch.begin() || !holdTarget(backend))) return false;
        for (std::size_t i = from; i < to; ++i)
            if (!dropIfThere(backend, keys[i])) return false;
        return !transactional || batch.commit();
    };
    for (const std::vector<KvbString>& keys : plan.perId)
        for (std::size_t from = 0; from < keys.size(); from += kPerIdBatch)
            if (!dropBatch(keys, from, std::min(keys.size(), from + kPerIdBatch)))
                return failed(__LINE__, reposBackendFailure(backend));

    // Then the rest in one transaction where the database keeps DDL in its
    // transactions: a delete that fails or is killed there leaves the
    // repository whole but for its per-id tables, version rows included.
    // The first failure stops the delete and is the answer, recorded once.
    ReposTransaction transaction(backend);
    if (transactional && (!transaction.begin() || !holdTarget(backend)))
        return failed(__LINE__, reposBackendFailure(backend));
    for (const KvbString& key : plan.rest)
        if (!dropIfThere(backend, key)) return failed(__LINE__, reposBackendFailure(backend));
    // A set's failure has its record from the set already.
    if (!repository->applyXMLTableSets(true, false, false, false, nullptr))
        return failed(__LINE__, repository->getErrorMessage(), true);
    if (plan.dropInfo && !dropIfThere(backend, KvbString("INFO")))
        return failed(__LINE__, reposBackendFailure(backend));
    if (transactional && !transaction.commit()) return failed(__LINE__, reposBackendFailure(backend));
    return true;
}

namespace {

// A name of its own beside path, in the same folder, for the file a delete
// takes away from the path before it unlinks it.
KvbString privateNameBeside(const KvbString& path) {
    const std::string text = path.str();
    const std::size_t slash = text.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
    return KvbString(folder + ".deleting-" + kvbGetUUID().str());
}

}  // namespace

bool RepositoryAdminImpl::deleteFileRepository(const KvbString& path) {
    const ReposPublicCall publicCall;
    const KvbString fault = reposPathFault(path, "repository file");
    if (!fault.isEmpty()) return setError(fault) || failedCall(__LINE__);
    const KvbString deleting = kvbStringFormat("Delete file %S", path);
    if (kvfStat(path) == KVF_MISSING) {
        statusCallback_->reportMessage(deleting);
        return true;
    }

    // The file goes only when it is a repository's, decided under its write
    // lock: another program's database or any other file stays as it was,
    // and a repository that another connection is writing into is busy, not
    // gone under the writer. A file that SQLite cannot read (a text file)
    // fails the open with SQLite's reason.
    RepositoryHold repository(openFileRepositoryAt(path, false, true));
    if (!repository) return false;
    ReposDataAccess* backend = repository->getBackend();
    auto* rda = dynamic_cast<RDA_BaseImpl*>(backend);
    // In WAL mode a connection that merely has the file open holds no write
    // lock, yet goes on writing into the WAL of a file that is gone: the
    // file held alone is SQLite's own test that no other connection has it.
    if (rda != nullptr && !rda->holdFileAlone()) {
        setError(reposBackendFailure(backend));
        return recordFailure(__LINE__, errorText_);
    }
    ReposTransaction transaction(backend);
    if (!transaction.begin()) {
        setError(reposBackendFailure(backend));
        return recordFailure(__LINE__, errorText_);
    }
    if (!repository->readVersions()) {
        setError(repository->getErrorMessage());
        return recordFailure(__LINE__, errorText_);
    }
    int type = REPOSITORY_TYPE_NONE;
    repository->getVersionInfo(nullptr, &type, nullptr, nullptr);
    if (type == REPOSITORY_TYPE_NONE) {
        // What a creation that stopped half-way leaves (the whole dictionary,
        // or a database with no table at all) is a repository's; anything
        // else belongs to someone else.
        std::vector<std::string> tables;
        KvbString reason;
        if (!listTables(backend, Catalogue::SQLite, &tables, &reason)) {
            setError(reason);
            return recordFailure(__LINE__, errorText_);
        }
        if (!tables.empty() && !holdsWholeDictionary(backend, dictionaryTables())) {
            setError(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1776, path,
                                     nameList(tables)));
            return recordFailure(__LINE__, errorText_);
        }
    }

    statusCallback_->reportMessage(deleting);
    // What was checked is the file the lock is held on; the path may name
    // another file by now (a restore or an editor's save renames one there).
    // The path's file is taken away to a name of this call's own, where
    // nothing can replace it, and is unlinked only when it is the file the
    // lock is held on; otherwise it goes back to the path.
    KvfIdentity checked;
    const int descriptor = rda != nullptr ? rda->openFileDescriptor() : -1;
    int code = descriptor >= 0 ? kvfIdentityOfDescriptor(descriptor, &checked) : EBADF;
    if (code != KVF_OK) {
        setError(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1778, path, kvfErrdesc(code)));
        return recordFailure(__LINE__, errorText_);
    }
    const KvbString taken = privateNameBeside(path);
    code = kvfRenameNoReplace(path, taken);
    if (code != KVF_OK) {
        setError(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1778, path, kvfErrdesc(code)));
        return recordFailure(__LINE__, errorText_);
    }
    KvfIdentity found;
    bool isLink = false;
    code = kvfIdentityOf(taken, &found, &isLink);
    if (code != KVF_OK || !(found == checked)) {
        // A link left dangling, or another file: back to the path, unless a
        // newer file took the path meanwhile; that one is not replaced.
        const int back = kvfRenameNoReplace(taken, path);
        const KvbString where =
            back == KVF_OK ? KvbString("That file was left at the path as it was.")
                           : kvbStringFormat("That file is now at \"%S\", as the path could not be given back to it (%S).",
                                             taken, kvfErrdesc(back));
        setError(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1795, path, where));
        return recordFailure(__LINE__, errorText_);
    }
    // A symbolic link goes by itself: its target is a file of its own name,
    // which SQLite opened by that name, and stays with its journal.
    code = kvfUnlink(taken);
    if (code != KVF_OK) {
        kvfRenameNoReplace(taken, path);
        setError(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1778, path, kvfErrdesc(code)));
        return recordFailure(__LINE__, errorText_);
    }
    // The journal and WAL go with the file (a later creation at this path
    // must never meet a hot journal of the old one), after it: what is left
    // after a failure is then never a repository without its journal. The
    // write lock is held until the file is gone.
    if (!isLink)
        for (const char* suffix : {"-journal", "-wal", "-shm"}) kvfUnlink(path + KvbString(suffix));
    transaction.rollback();
    return true;
}
