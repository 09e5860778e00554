/*
 * Reads the catalogue of a SQLite file or a PostgreSQL schema in one query and folds the rows into
 * one record per relation. The caller first has the backend classified, then hands that answer to
 * the listing, which assembles the SQL from the fragments below and binds the stem and, on a
 * server, the schema. Each form of the query yields name, kind number and column name, so a single
 * loop reads them all; the kind numbers written in the SQL must stay equal to the constants the
 * loop switches on. Ids of per-id tables are parsed from names separately, without touching the
 * database.
 */
#include "admin/repplace.h"

#include <algorithm>
#include <limits>
#include <map>

#include "access/rda_impl.h"
#include "access/repos_failure.h"
#include "access/repos_owners.h"
#include "dac/dac.h"
#include "kvbase/kvb_datavar.h"
#include "reposadmin/fetch_status.h"

PlaceCatalogue reposPlaceCatalogue(ReposDataAccess* backend) {
    // The direct road is a SQLite file of its own.
    if (!backend->isDAC()) return PlaceCatalogue::SQLite;
    auto* connection = static_cast<DacConnection*>(backend->getNativeConnection());
    if (connection == nullptr) return PlaceCatalogue::Unknown;
    const int type = connection->getDbmsType();
    KvbDatavar name;
    // Type and name are both fetched before the reference is given back. A failed name query
    // matters only when the type is not PostgreSQL: the answer is then Unknown.
    const bool named = connection->getInfo(DAC_INFO_DBMS_NAME, &name);
    connection->close();  // the reference getNativeConnection added
    if (type == DAC_DBMS_POSTGRESQL) return PlaceCatalogue::PostgreSQL;
    if (named && name.asString().equals(KvbString("SQLite"), false)) return PlaceCatalogue::SQLite;
    return PlaceCatalogue::Unknown;
}

KvbString reposPlaceSchema(ReposDataAccess* backend) {
    auto* rda = dynamic_cast<RDA_BaseImpl*>(backend);
    return rda == nullptr ? KvbString("") : rda->repositorySchema();
}

namespace {

// Kinds as the queries below give them.
constexpr int kTable = 0, kOtherTable = 1, kView = 2, kMaterializedView = 3, kOther = 4;

// Server: every name of the schema a table would clash with (relations of
// every kind, and stand-alone types; a relation's own row type and array
// types are not names of their own), with each relation's kind. The stem
// is compared in lower case; the caller decides what a name spelled in
// capitals is.
constexpr const char* kServerKinds =
    "SELECT c.relname, CASE WHEN c.relkind = 'r' AND NOT c.relispartition AND NOT EXISTS (SELECT 1 FROM "
    "pg_catalog.pg_inherits i WHERE i.inhrelid = c.oid) THEN 0 WHEN c.relkind IN ('r', 'p', 'f') THEN 1 "
    "WHEN c.relkind = 'v' THEN 2 WHEN c.relkind = 'm' THEN 3 ELSE 4 END, ";
constexpr const char* kServerFrom =
    "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace ";
// The conditions stand in the join, not in WHERE, so that a relation without columns, such as a
// sequence, still yields one row with a null column name. System columns have numbers below 1, and
// dropped ones linger in the catalogue.
constexpr const char* kServerColumns =
    "LEFT JOIN pg_catalog.pg_attribute a ON c.relkind IN ('r', 'p', 'v', 'm', 'f') AND a.attrelid = c.oid AND "
    "a.attnum > 0 AND NOT a.attisdropped ";
// starts_with takes the "_" of a stem literally, where LIKE would match any character. A null stem
// becomes the empty one and matches every name. The placeholders run schema, stem, schema, stem.
constexpr const char* kServerWhere =
    "WHERE n.nspname = ? AND starts_with(lower(c.relname), COALESCE(?, '')) UNION ALL SELECT t.typname, 4, NULL "
    "FROM pg_catalog.pg_type t JOIN pg_catalog.pg_namespace n ON n.oid = t.typnamespace WHERE n.nspname = ? AND "
    "t.typrelid = 0 AND t.typcategory <> 'A' AND starts_with(lower(t.typname), COALESCE(?, '')) ORDER BY 1";

// SQLite: the tables and views of the main database, SQLite's own apart.
constexpr const char* kFileKinds =
    "SELECT m.name, CASE WHEN m.type = 'view' THEN 2 WHEN upper(m.sql) LIKE 'CREATE VIRTUAL%' THEN 1 ELSE 0 END, "
    "NULL FROM sqlite_master m WHERE m.type IN ('table', 'view') AND m.name NOT LIKE 'sqlite!_%' ESCAPE '!' AND "
    "substr(lower(m.name), 1, length(COALESCE(?, ''))) = COALESCE(?, '')";
// Comes on top of the rows of kFileKinds: a plain table gives one row with a null column and then
// one per column, while views and virtual tables have only the former.
constexpr const char* kFileColumns =
    " UNION ALL SELECT m.name, 0, p.name FROM sqlite_master m, pragma_table_info(m.name, 'main') p WHERE "
    "m.type = 'table' AND upper(m.sql) NOT LIKE 'CREATE VIRTUAL%' AND m.name NOT LIKE 'sqlite!_%' ESCAPE '!' AND "
    "substr(lower(m.name), 1, length(COALESCE(?, ''))) = COALESCE(?, '')";

}  // namespace

bool reposListPlace(ReposDataAccess* backend, PlaceCatalogue catalogue, const std::string& stem, bool withColumns,
                    std::vector<PlaceRelation>* out, KvbString* reason) {
    // Must come before the choice of query, whose else branches would run the SQLite text.
    if (catalogue == PlaceCatalogue::Unknown) return true;
    const KvbDatavar start{KvbString(stem)};
    ReposCursorPtr cursor;
    if (catalogue == PlaceCatalogue::PostgreSQL) {
        const KvbDatavar schema(reposPlaceSchema(backend));
        // Both choices hang on withColumns together: a.attname is valid only with the join that
        // defines a.
        const KvbString sql = KvbString(kServerKinds) + (withColumns ? "a.attname " : "NULL ") + kServerFrom +
                              (withColumns ? kServerColumns : "") + kServerWhere;
        cursor.reset(backend->paramSelect(sql, 4, &schema, &start, &schema, &start));
    } else if (withColumns) {
        cursor.reset(backend->paramSelect(KvbString(kFileKinds) + kFileColumns + " ORDER BY 1", 4, &start, &start,
                                          &start, &start));
    } else {
        cursor.reset(backend->paramSelect(KvbString(kFileKinds) + " ORDER BY 1", 2, &start, &start));
    }
    if (!cursor) {
        *reason = reposBackendFailure(backend);
        return false;
    }
    // A relation comes once for each of its columns, its rows side by side
    // in the order of the names.
    std::map<std::string, std::size_t> at;
    int status = 0;
    while ((status = cursor->next()) == FETCH_ROW) {
        const std::string name = cursor->getString(0).str();
        // Maps a name to its index in *out, which stays right when push_back reallocates. With two
        // entries there already, the first new name gets index 2, and its later rows find 2 again.
        const auto [found, added] = at.emplace(name, out->size());
        if (added) {
            PlaceRelation relation;
            relation.name = name;
            switch (cursor->getInt(1)) {
                case kTable: relation.kind = RelationKind::Table; break;
                case kOtherTable: relation.kind = RelationKind::OtherTable; break;
                case kView: relation.kind = RelationKind::View; break;
                case kMaterializedView: relation.kind = RelationKind::MaterializedView; break;
                default: relation.kind = RelationKind::Other; break;
            }
            out->push_back(std::move(relation));
        }
        if (!cursor->isNull(2)) (*out)[found->second].columns.insert(reposLowered(cursor->getString(2).str()));
    }
    // The loop also ends on a failed fetch. Relations read up to then stay in *out, so the list is
    // complete only when true is returned.
    if (status != FETCH_END) {
        *reason = reposBackendFailure(backend);
        return false;
    }
    return true;
}

std::optional<int> reposPerIdOf(const std::string& name, const std::string& familyStem) {
    if (name.size() <= familyStem.size() || name.compare(0, familyStem.size(), familyStem) != 0) return std::nullopt;
    const std::string digits = name.substr(familyStem.size());
    // INT_MAX has ten digits, so longer texts cannot be ids, and stoll cannot overflow on what
    // passes.
    if (digits.size() > 10 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const long long id = std::stoll(digits);
    // "2147483648" passes the length check but exceeds INT_MAX; "007" reads as 7, which prints as
    // "7" and so differs. A lone "0" is accepted as id 0.
    if (id > std::numeric_limits<int>::max() || std::to_string(id) != digits) return std::nullopt;
    return static_cast<int>(id);
}

std::string reposLowered(const std::string& text) { return KvbString(text).lower().str(); }
