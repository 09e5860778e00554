/*
 * Lists the objects outside a set of tables about to be dropped that refer to those tables, one
 * line of text for each finding. On PostgreSQL a single recursive query over the dependency
 * catalogue gives the answer. Otherwise the stored SQL of SQLite's views and triggers is cut into
 * identifiers, and these are looked up among the tables. Both ways match through the lower-case
 * keys of the map and print its values, and both end in the same helper when a read fails.
 */
#include "admin/repdependents.h"

#include <cctype>
#include <set>

#include "access/repos_failure.h"
#include "access/repos_owners.h"
#include "kvbase/kvb_datavar.h"
#include "reposadmin/fetch_status.h"

namespace {

// The result is false in every case, so a caller can set the reason and leave in one statement.
bool readFailed(ReposDataAccess* backend, KvbString* reason) {
    *reason = reposBackendFailure(backend);
    return false;
}

// The identifiers of a SQLite statement's text in lower case: literals and
// comments skipped, quoted names unquoted.
std::set<std::string> identifiersOf(const std::string& sql) {
    std::set<std::string> out;
    std::size_t i = 0;
    const std::size_t n = sql.size();
    // Entered with i on the opening quote, left with i just past the closing one. A doubled quote
    // stands for one character of the name, so "a""b" gives a"b; a ] cannot be doubled. Text that
    // never closes leaves i at n + 1, which the i < n tests of the loops still end on.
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
    // Bytes from 0x80 up count as letters, which keeps a UTF-8 name in one piece.
    auto word = [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; };
    while (i < n) {
        const char c = sql[i];
        if (c == '\'') {
            // Called only to move i past the literal; its text names no object.
            closedBy('\'');
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            while (i < n && sql[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const std::size_t end = sql.find("*/", i + 2);
            i = end == std::string::npos ? n : end + 2;
        } else if (c == '"' || c == '`') {
            out.insert(reposLowered(closedBy(c)));
        } else if (c == '[') {
            out.insert(reposLowered(closedBy(']')));
        } else if (word(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c))) {
            // A word beginning with a digit takes the next branch and is dropped whole, so 1e5
            // leaves no name e5 behind.
            const std::size_t from = i;
            while (i < n && word(static_cast<unsigned char>(sql[i]))) ++i;
            out.insert(reposLowered(sql.substr(from, i - from)));
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            while (i < n && word(static_cast<unsigned char>(sql[i]))) ++i;
        } else {
            ++i;
        }
    }
    return out;
}

}  // namespace

// Findings are appended to out, and those added before a failed fetch stay there, so the list is
// complete only when the result is true.
bool reposReadDependents(ReposDataAccess* backend, PlaceCatalogue catalogue, const std::string& stem,
                         const std::map<std::string, std::string>& dropped, std::vector<std::string>* out,
                         KvbString* reason) {
    if (catalogue == PlaceCatalogue::Unknown) return true;
    ReposCursorPtr cursor;
    if (catalogue == PlaceCatalogue::PostgreSQL) {
        // The UNION drops rows already found, which ends the recursion even where dependencies
        // form a circle. A view hangs on its tables through its rewrite rule, so the join to
        // pg_rewrite lets the view be described instead of the rule.
        const KvbDatavar schema(reposPlaceSchema(backend));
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
            // The query selects tables by prefix alone and may return some that are not being
            // dropped; these are passed over here.
            const auto found = dropped.find(reposLowered(table));
            if (found != dropped.end()) out->push_back(cursor->getString(1).str() + " on " + found->second);
        }
        // A failed fetch also ends the loop; without this test a partial list would pass for the
        // whole answer.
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
        if (type == "trigger" && dropped.count(reposLowered(cursor->getString(2).str())) != 0) continue;
        // Identifiers are compared whatever their role in the statement, so a column or alias
        // spelled like a dropped table counts too.
        const std::set<std::string> names = identifiersOf(cursor->getString(3).str());
        for (const std::string& name : names) {
            const auto found = dropped.find(name);
            if (found == dropped.end()) continue;
            out->push_back(type + " " + cursor->getString(1).str() + " on " + found->second);
            // One line per object is enough. The set is sorted, so a view v that reads b and a,
            // both dropped, is reported once, as "view v on a" when the catalogue spells it so.
            break;
        }
    }
    if (status != FETCH_END) return readFailed(backend, reason);
    return true;
}

