// The per-id result tables of a repository (FRQDST<n>, HSM<n>, HCM<n>): XML
// backups by id or date range, the restore of one backup file, and the
// drops and copies the repository copy runs on its target.
//
// A backup file ("kvTable"):
//   repos_name     the connection (passwords masked) the table came from
//   repos_version  that repository's main version
//   table_name     the table as asked for, e.g. HSM12
//   fields         field name= type= len=, in column order
//   data           row -> value is_null=, one value per field
//   indexes        index name= field=
// Names are read with letter case ignored.
//
// Invariants:
//  1. A backup file is written whole or not at all (a temporary renamed over
//     it); with drop, a table is dropped only after its file was renamed into
//     place.
//  2. restoreTable reads and checks the whole file before it touches the
//     database, then replaces the table in one transaction: a failure leaves
//     the table as it was.
//  3. Names that reach SQL text come from this library (the per-id table
//     names) or are checked plain identifiers (catalogue and file names).
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "access/repos_batch_insert.h"
#include "access/dac/rda_dac.h"
#include "access/rda_impl.h"
#include "access/repos_owners.h"
#include "access/repos_transaction.h"
#include "admin/repadmimpl.h"
#include "admin/repositoryimpl.h"
#include "admin/repplace.h"
#include "dac/dac.h"
#include "kvbase/kvb_message.h"
#include "kvdom/kvdom.h"
#include "kvfile/kvfile.h"
#include "kvlog/kvlog.h"

namespace {

// Passed with __LINE__ to kvb_get_message, so a numbered message carries the place it was raised.
constexpr const char* kSource = "repositoryimpl_backup";
constexpr std::size_t kPathBufferSize = 1024;

using CursorPtr = ReposCursorPtr;
using StatementPtr = ReposStatementPtr;

// The texts of a failed bind or execute: the statement's own and the SQL.
KvbString statementText(ReposDataAccessStatement* statement, const KvbString& sql) {
    // In these formats %S takes a KvbString and %s a plain C string; mixing them up hands the
    // formatter the wrong kind of argument.
    return kvbStringFormat("%S [%S]", statement->getErrorMessage(), sql);
}

// SELECT and INSERT texts are both built from this list, so value i of a row read belongs to
// placeholder i of the insert. Two columns a and b give "a,b"; no columns give an empty text.
KvbString joinNames(const std::vector<ColumnInfo>& columns) {
    KvbString out("");
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) out.append(',');
        out.append(std::string_view(columns[i].name));
    }
    return out;
}

// One question mark per column: 3 gives "?,?,?" and 0 gives an empty text.
KvbString placeholders(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += i > 0 ? ",?" : "?";
    return KvbString(std::move(out));
}

// "INSERT INTO name (a,b) " + " VALUES (?,?) ", as every per-id insert reads.
KvbString insertText(const KvbString& name, const std::vector<ColumnInfo>& columns) {
    return kvbStringFormat("INSERT INTO %S (", name) + joinNames(columns) + ") " + " VALUES (" +
           placeholders(columns.size()) + ") ";
}

// Column names reported by a catalogue reach SQL text; anything but a plain
// identifier is refused rather than quoted.
const ColumnInfo* firstOddColumn(const std::vector<ColumnInfo>& columns) {
    // The pointer returned points into columns, so it holds only while that vector is neither
    // changed nor destroyed. The callers use it at once, for the error message.
    for (const ColumnInfo& c : columns)
        if (!rdaIsPlainIdentifier(c.name, false)) return &c;
    return nullptr;
}

// Calls visit for each id from first to last whose table is listed in a or
// b, or for every id of the range where a catalogue could not be listed,
// until visit returns false; false then. The range is walked in 64 bits: a
// last id of INT_MAX must end the walk.
template <class Visit>
bool forEachPerId(int first, long long last, const std::optional<std::set<int>>& a,
                  const std::optional<std::set<int>>& b, Visit visit) {
    // With first 3, last 5, a = {1,4} and b = {4,5,9}, the visits are 4 and 5: the union keeps an
    // id found in both lists to one visit, in rising order, and the range test drops 1 and 9.
    if (a && b) {
        std::set<int> both(a->begin(), a->end());
        both.insert(b->begin(), b->end());
        for (int id : both)
            if (id >= first && id <= last && !visit(id)) return false;
        return true;
    }
    // An int counter would overflow when stepping past a last id of 2147483647; the 64-bit one
    // reaches 2147483648 and the loop ends. The cast back to int fits because id never exceeds
    // last inside the loop.
    for (long long id = first; id <= last; ++id)
        if (!visit(static_cast<int>(id))) return false;
    return true;
}

// ---------------------------------------------------------------- restore document

// Everything a restore needs, read and checked before the database is
// touched.
struct RestorePlan {
    // Trimmed, and held as the file gives it. restoreTable derives the names used in SQL text from
    // it through getTableName.
    KvbString tableName;
    std::vector<ColumnInfo> columns;
    // A node of the loaded document, not a copy of the rows, so the KvDom it came from must live
    // as long as the plan is used.
    KvDomNode data;  // null: no rows; every row checked to convert
    std::size_t rows = 0;
    struct Index {
        KvbString name;  // null: the backend names it
        KvbString field;
    };
    // Filled after columns, because each indexed field is checked against them.
    std::vector<Index> indexes;
};

// Tells whether a name from a backup file may be replaced by a restore at all. "HSM12" and
// "frqdst7" pass; "HSM", "HSM12a" and "FLD" do not. This check keeps a file from naming one of the
// repository's own tables, such as HGMETA, and having it dropped.
bool isPerIdTableName(const KvbString& name) {
    for (const char* prefix : {"FRQDST", "HSM", "HCM"}) {
        if (!name.startsWith(KvbString(prefix), false)) continue;
        const std::string_view digits = name.view().substr(std::strlen(prefix));
        // Nine digits at most keep the number within an int: 999999999 fits, while ten digits
        // could exceed 2147483647.
        if (digits.empty() || digits.size() > 9) return false;
        return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    return false;
}

// Each name of a comma list, blanks around it removed.
std::vector<std::string> splitList(std::string_view list) {
    // "a, b" gives "a" and "b". An empty list gives one empty name, and a trailing comma gives an
    // empty last name; readIndexes therefore checks the list with rdaIsIdentifierList before it
    // splits it.
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = list.find(',', start);
        std::string_view item = list.substr(start, comma == std::string_view::npos ? list.npos : comma - start);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        out.emplace_back(item);
        if (comma == std::string_view::npos) return out;
        start = comma + 1;
    }
}

// The value of a "value" element for a column of type; false when its text
// does not read as that type. A date is bound as its day number, the real a
// repository keeps.
bool restoreValue(const KvDomNode& element, int type, KvbDatavar* out) {
    // Made once and shared by all calls, since this runs for each value of each row, twice per
    // restore.
    static const KvbString nullName("is_null");
    // The exact name first: it is what every backup writes.
    KvbString isNull = element.getAttributeValue(nullName);
    if (isNull.isNull()) isNull = element.getAttributeValue(nullName, false);
    bool numeric = false;
    // A value without the attribute counts as not null, so its text is read, even when that text
    // is empty.
    const int nullFlag = isNull.isNull() ? 0 : isNull.asInt(&numeric);
    // A null date is typed as a real as well, so that a date column is bound with one type whether
    // or not the value is null.
    const auto bound = static_cast<kvbType>(type == KVB_DATE ? KVB_REAL : type);
    if (numeric && nullFlag != 0) {
        out->setNull(bound);
        return true;
    }
    *out = KvbDatavar(element.getValue());
    // Converts the text in place. After a false return, out holds no usable value.
    if (!out->setType(static_cast<kvbType>(type))) return false;
    // The conversion to a date comes first because the text is a date, not a number; only then can
    // the day number be taken from it.
    if (type == KVB_DATE) *out = KvbDatavar(out->asDouble());
    return true;
}

// Turns a loaded backup document into a RestorePlan without touching the database. Every check
// that fails sets error_ and returns false, and the plan may then be half filled, so it must not
// be used. The columns are read before rows and indexes, since both are checked against them.
class RestoreReader {
  public:
    explicit RestoreReader(const KvbString& file) : file_(file) {}

    // Fills plan from the loaded document; false with error set.
    bool read(const KvDomNode& root, RestorePlan* plan) {
        if (!root.nameIs("kvTable", false))
            return unexpected(root.getName());
        // The children are collected first and read afterwards, so their order in the file does
        // not matter. A node that is still null means the element has not been seen, which is also
        // how a second one is noticed.
        KvDomNode tableName, fields, data, indexes;
        for (KvDomNode child = root.getFirstChild(); !child.isNull(); child = child.getNextSibling()) {
            KvDomNode* slot = child.nameIs("table_name", false) ? &tableName
                              : child.nameIs("fields", false)   ? &fields
                              : child.nameIs("data", false)     ? &data
                              : child.nameIs("indexes", false)  ? &indexes
                                                                : nullptr;
            // Skipping unknown children lets a file carry extra elements without being refused.
            if (slot == nullptr) continue;  // repos_name, repos_version and unknown children
            if (!slot->isNull()) return refuse(kvbStringFormat("it holds a second \"%S\" element", child.getName()));
            *slot = child;
        }
        // table_name and fields are required. A file without data restores an empty table, and one
        // without indexes restores a table with none.
        if (tableName.isNull()) return missing("table_name");
        plan->tableName = tableName.getValue().trim();
        if (!isPerIdTableName(plan->tableName))
            return refuse(kvbStringFormat(
                "\"%S\" is not a result table name (FRQDST, HSM or HCM followed by digits)", plan->tableName));
        if (fields.isNull()) return missing("fields");
        // Must stay ahead of readRows and readIndexes: both use plan->columns, and with no columns
        // every value would count as one too many.
        if (!readFields(fields, &plan->columns)) return false;
        if (!data.isNull() && !readRows(data, plan)) return false;
        if (!indexes.isNull() && !readIndexes(indexes, plan)) return false;
        return true;
    }

    const KvbString& error() const { return error_; }

  private:
    // Like missing and unexpected, returns false so that a check can set the text and leave in one
    // statement.
    bool refuse(const KvbString& reason) {
        error_ = kvbStringFormat("The backup file \"%S\" cannot be restored: %S", file_, reason);
        return false;
    }
    bool missing(const char* element) {
        error_ = kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1395, element);
        return false;
    }
    bool unexpected(const KvbString& element) {
        error_ = kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1396, element);
        return false;
    }

    bool readFields(const KvDomNode& fields, std::vector<ColumnInfo>* columns) {
        // Compares without letter case, as the index check does: "Id" and "ID" in one file are
        // refused as the same field.
        std::set<KvbString, KvbStringLessNoCase> seen;
        for (KvDomNode f = fields.getFirstChild(); !f.isNull(); f = f.getNextSibling()) {
            if (!f.nameIs("field", false)) return unexpected(f.getName());
            const KvbString name = f.getAttributeValue(KvbString("name"), false);
            // The name becomes part of the CREATE and INSERT statements of the restore, so it is
            // checked here, before it reaches any SQL text.
            if (name.isNull() || name.length() > 255 || !rdaIsPlainIdentifier(name.view(), false))
                return refuse(kvbStringFormat("the field name \"%S\" is not a plain identifier",
                                              name.isNull() ? KvbString("") : name));
            if (!seen.insert(name).second)
                return refuse(kvbStringFormat("the field \"%S\" occurs twice", name));
            const KvbString typeText = f.getAttributeValue(KvbString("type"), false);
            kvbType type = KVB_UNTYPED;
            // The range test relies on the order of the kvbType values, with the five accepted
            // types lying from KVB_BOOL to KVB_DATE. A type inserted between them would be
            // accepted here too.
            if (typeText.isNull() || !kvbTypeFromString(typeText.trim(), &type) || type < KVB_BOOL ||
                type > KVB_DATE)
                return refuse(kvbStringFormat("the field \"%S\" has the type \"%S\", not bool, int, real, string or date",
                                              name, typeText.isNull() ? KvbString("") : typeText));
            int length = 0;
            // Only a string column uses its len; for the other types the attribute is not read and
            // the length stays 0. A string field without len also gets 0, while "-1" or "abc" is
            // refused.
            if (type == KVB_STRING) {
                const KvbString lenText = f.getAttributeValue(KvbString("len"), false);
                bool ok = false;
                length = lenText.isNull() ? 0 : lenText.trim().asInt(&ok);
                if (!lenText.isNull() && (!ok || length < 0))
                    return refuse(kvbStringFormat("the field \"%S\" has the length \"%S\"", name, lenText));
            }
            ColumnInfo info;
            info.setName(name.c_str());
            info.type = type;
            info.length = length;
            columns->push_back(info);
        }
        // A table needs at least one column; from here on the plan's width is never 0.
        if (columns->empty()) return missing("field");
        return true;
    }

    // Checks the shape and the values of every row and keeps only the node and the count. The
    // converted values are thrown away, so a large file is not held in memory a second time;
    // restoreTable converts each one again as it binds it.
    bool readRows(const KvDomNode& data, RestorePlan* plan) {
        const std::size_t width = plan->columns.size();
        plan->data = data;
        KvbDatavar value;
        for (KvDomNode row = data.getFirstChild(); !row.isNull(); row = row.getNextSibling()) {
            // Counted before the row is checked, so that messages number rows from 1.
            ++plan->rows;
            std::size_t i = 0;
            for (KvDomNode v = row.getFirstChild(); !v.isNull(); v = v.getNextSibling(), ++i) {
                // Must come before columns[i] is read. With 3 fields, a fourth value arrives with
                // i = 3 and is refused here.
                if (i >= width)
                    return refuse(kvbStringFormat("row %d holds more values than the %d fields",
                                                  static_cast<long long>(plan->rows), static_cast<long long>(width)));
                const ColumnInfo& column = plan->columns[i];
                if (!restoreValue(v, column.type, &value))
                    return refuse(kvbStringFormat("row %d: \"%S\" is not a %s value for the field \"%s\"",
                                                  static_cast<long long>(plan->rows), v.getValue(),
                                                  kvbTypeToString(column.type), column.name));
            }
            // Catches the short rows: with 3 fields, a row of two values leaves the loop with i =
            // 2. A null must therefore be written as a value element of its own and cannot be left
            // out, because values are matched to fields by position.
            if (i != width)
                return refuse(kvbStringFormat("row %d holds %d values for %d fields",
                                              static_cast<long long>(plan->rows), static_cast<long long>(i),
                                              static_cast<long long>(width)));
        }
        return true;
    }

    // Every index needs a field list, but its name may be absent. Both texts go into SQL, so both
    // are checked for plain identifiers.
    bool readIndexes(const KvDomNode& indexes, RestorePlan* plan) {
        for (KvDomNode x = indexes.getFirstChild(); !x.isNull(); x = x.getNextSibling()) {
            if (!x.nameIs("index", false)) return unexpected(x.getName());
            const KvbString name = x.getAttributeValue(KvbString("name"), false);
            if (!name.isNull() && !rdaIsPlainIdentifier(name.view(), false))
                return refuse(kvbStringFormat("the index name \"%S\" is not a plain identifier", name));
            const KvbString field = x.getAttributeValue(KvbString("field"), false);
            if (field.isNull() || !rdaIsIdentifierList(field.view()))
                return refuse(kvbStringFormat("the index field \"%S\" is not a plain identifier or a list of them",
                                              field.isNull() ? KvbString("") : field));
            // Every indexed column must be one of the file's fields.
            for (const std::string& column : splitList(field.view())) {
                // Ignores letter case, so an index on "id" matches a field "ID". Catching an
                // unknown column here means the old table is not dropped for an index that could
                // not be built.
                const bool known = std::any_of(plan->columns.begin(), plan->columns.end(), [&](const ColumnInfo& c) {
                    return KvbString(c.name).equals(KvbString(column), false);
                });
                if (!known)
                    return refuse(kvbStringFormat("the index field \"%s\" is not a field of the table", column.c_str()));
            }
            // The field list is kept as written; the split names served only for the check.
            plan->indexes.push_back({name, field});
        }
        return true;
    }

    KvbString file_;
    KvbString error_;
};

}  // namespace

// ---------------------------------------------------------------- names and ids

bool RepositoryImpl::backendMissing(const char* operation) {
    // True means the caller must stop, and the failure is already reported under the operation's
    // name. Every use of backend below relies on such a guard having run first.
    if (backend) return false;
    failNoBackend(operation, nullptr);
    return true;
}

int RepositoryImpl::maxIdOf(const char* column, const char* table) {
    if (backendMissing("getMaxId")) return -1;
    // column and table are placed in the SQL text unchecked, so they must be names fixed in the
    // code, as the two callers below pass.
    CursorPtr cursor(backend->paramSelect(
        kvbStringFormat("SELECT MAX(%s) FROM %S", column, backend->getTableName(table, true, -1)), 0));
    if (!cursor) {
        errorText = reposBackendText(backend.get());
        return -1;
    }
    // An empty table has no highest id: nothing to walk.
    if (cursor->next() != FETCH_ROW || cursor->isNull(0)) return -1;
    return cursor->getInt(0);
}

int RepositoryImpl::getMaxHistoricalMetricId() { return maxIdOf("HGM_ID", "HGMETA"); }

int RepositoryImpl::getMaxFieldId() { return maxIdOf("FLD_ID", "FLD"); }

std::optional<std::set<int>> RepositoryImpl::listPerIdTables(const char* prefix) {
    // No value and an empty set mean different things to the callers: no value says the tables are
    // unknown and each id must be tried, an empty set says there are none to visit.
    if (!backend) return std::nullopt;
    const PlaceCatalogue catalogue = reposPlaceCatalogue(backend.get());
    if (catalogue == PlaceCatalogue::Unknown) return std::nullopt;  // every id is tried
    KvbString tablePrefixText("");
    backend->getTablePrefix(true, &tablePrefixText, nullptr);
    // The stem is the repository's table prefix followed by the kind, in lower case: a prefix
    // "KV_" and "HSM" give "kv_hsm". Relation names are lowered as well before they are compared,
    // since catalogues differ in the case they report.
    const std::string stem = reposLowered((tablePrefixText + KvbString(prefix)).str());
    std::vector<PlaceRelation> relations;
    KvbString reason;
    // A listing that failed must not come back as an empty set, or a backup would skip every table
    // and still report success.
    if (!reposListPlace(backend.get(), catalogue, stem, false, &relations, &reason)) return std::nullopt;
    std::set<int> ids;
    for (const PlaceRelation& relation : relations) {
        // Tables and views, of any kind: what a backup reads or a copy drops.
        if (relation.kind == RelationKind::MaterializedView || relation.kind == RelationKind::Other) continue;
        if (const auto id = reposPerIdOf(reposLowered(relation.name), stem)) ids.insert(*id);
    }
    return ids;
}

bool RepositoryImpl::dropTable(const KvbString& tableName, bool dropIndexesFirst) {
    if (backendMissing("dropTable")) return false;
    // The order counts: if the indexes cannot be dropped, the || stops there and the table itself
    // is kept.
    if ((dropIndexesFirst && !backend->dropTableIndexes(tableName)) || !backend->dropTable(tableName)) {
        fail(__LINE__, reposBackendText(backend.get()));
        return false;
    }
    return true;
}

bool RepositoryImpl::dropHistoricalMetricTables(int id) {
    if (backendMissing("dropHistoricalMetricTables")) return false;
    // A failed drop of HSM does not stop the one of HCM; both are tried and the result is true
    // only when both went. The index drops are not looked at.
    bool dropped = true;
    for (const char* prefix : {"HSM", "HCM"}) {
        const KvbString name = backend->getTableName(kvbStringFormat("%s%d", prefix, id).c_str(), false, -1);
        // The second letter tells the two prefixes apart: S in "HSM", C in "HCM".
        if (prefix[1] == 'S')
            backend->dropHSMIndexes(name, id);
        else
            backend->dropHCMIndexes(name, id);
        if (!backend->dropTable(name)) dropped = false;
    }
    return dropped;
}

bool RepositoryImpl::dropFrequencyTable(int id) {
    if (backendMissing("dropFrequencyTable")) return false;
    const KvbString name = backend->getTableName("FRQDST", true, id);
    backend->dropFrequencyIndexes(name, id);
    return backend->dropTable(name);
}

// ---------------------------------------------------------------- per-id copies

bool RepositoryImpl::copyPerIdRows(RepositoryImpl* source, const KvbString& table, int id, bool metric) {
    // Copies one per-id table from source into this repository: read its columns, create the
    // target table, clear it, insert the rows, then build the indexes. Any failure up to the last
    // row returns false; once the rows are in, the index steps no longer change the result.
    ReposDataAccess* from = source->getBackend();
    if (from == nullptr) {
        fail(__LINE__, kvbStringFormat("copy of %S: the source repository has no open database connection", table));
        return false;
    }
    // The same table has two full names, since each backend adds its own prefix; the select uses
    // the first, the delete and the insert the second.
    const KvbString sourceName = from->getTableName(table.c_str(), true, -1);
    const KvbString targetName = backend->getTableName(table.c_str(), true, -1);

    std::vector<ColumnInfo> columns;
    if (from->getTableColumns(table, &columns) < 1) return true;  // nothing to copy
    if (const ColumnInfo* odd = firstOddColumn(columns)) {
        fail(__LINE__, kvbStringFormat("The column name \"%s\" of %S is not a plain identifier", odd->name, sourceName));
        return false;
    }
    if (!backend->createTable(table, columns)) {
        fail(__LINE__, reposBackendText(backend.get()));
        return false;
    }
    const KvbString select = KvbString("SELECT ") + joinNames(columns) + kvbStringFormat(" FROM %S", sourceName);
    const KvbString insert = insertText(targetName, columns);
    const KvbString remove = kvbStringFormat("DELETE FROM %S", targetName);
    // Reported before they run, so the statements can be seen even when one of them fails.
    statusCallback->reportMessage(select);
    statusCallback->reportMessage(remove);
    statusCallback->reportMessage(insert);

    // The source read is opened before the target is cleared: if the source cannot be read, the
    // target still has its rows.
    CursorPtr rows(from->paramSelect(select, 0));
    if (!rows) {
        fail(__LINE__, reposBackendText(from));
        return false;
    }
    // Clears rows the target may already hold, which would otherwise be mixed with the copied
    // ones.
    if (!backend->paramExec(remove, nullptr, 0)) {
        fail(__LINE__, reposBackendText(backend.get()));
        return false;
    }
    // On a server the rows go in batches, not a round trip each (a
    // frequency table of a copy holds thousands).
    std::vector<std::string> names;
    for (const ColumnInfo& c : columns) names.emplace_back(c.name);
    ReposBatchInserter batches(backend.get(), targetName, std::move(names));
    const int width = static_cast<int>(columns.size());
    // The types and lengths are declared before the first row is added, taken from the source's
    // columns, so that a null also has a known type.
    for (int i = 0; i < width; ++i) batches.declareColumn(i, columns[i].type, columns[i].length);
    // One buffer serves all rows; its size is that of the select list, so value i always lands in
    // column i.
    std::vector<KvbDatavar> row(columns.size());
    int count = 0;
    int status;
    while ((status = rows->next()) == FETCH_ROW) {
        for (int i = 0; i < width; ++i) row[static_cast<std::size_t>(i)] = rows->getValue(i);
        if (!batches.add(row.data(), row.size())) {
            fail(__LINE__, kvbStringFormat("%S [%S]", batches.reason(), insert));
            return false;
        }
        ++count;
    }
    if (status != FETCH_END) {
        // Rows would be missing from the copy: it must not pass for whole.
        fail(__LINE__, reposBackendText(from));
        return false;
    }
    // The last batch is usually not full and is still held by the inserter; without this its rows
    // would be missing from the copy. Only after it succeeds is the count reported.
    if (!batches.flush()) {
        fail(__LINE__, kvbStringFormat("%S [%S]", batches.reason(), insert));
        return false;
    }
    statusCallback->reportMessage(kvbStringFormat("Inserted: %d rows", count));
    // Ends the read of the source table before the index work and the next query on the same
    // source connection.
    rows.reset();

    // Index creation is as it always was: its results are not looked at.
    if (!metric) {
        backend->createFrequencyIndexes(id);
        return true;
    }
    // The indexes of a metric table depend on how many grouping columns the metric has, which the
    // source's HGMETA row tells. If that row cannot be read or is missing, the table stays without
    // indexes and the copy still counts as done.
    const KvbDatavar idValue(id);
    CursorPtr groups(from->paramSelect(
        kvbStringFormat("SELECT A.HGM_ID, A.GRP1, A.GRP2, A.GRP3, A.GRP4, A.GRP5 FROM %S A WHERE A.HGM_ID=?",
                        from->getTableName("HGMETA", true, -1)),
        1, &idValue));
    if (!groups) {
        errorText = reposBackendText(from);
        statusCallback->reportMessage(errorText);
        return true;
    }
    if (groups->next() != FETCH_ROW) return true;
    // Column 0 is HGM_ID, so GRP1 to GRP5 are columns 1 to 5. The count stops at the first null:
    // GRP1 and GRP2 set and GRP3 null gives 2, whatever GRP4 holds. The limit of 5 keeps the null
    // test from asking for column 6.
    int groupColumns = 0;
    while (groupColumns < 5 && !groups->isNull(groupColumns + 1)) ++groupColumns;
    if (table.startsWith(KvbString("HSM")))
        backend->createHSMIndexes(id, groupColumns);
    else
        backend->createHCMIndexes(id, groupColumns);
    return true;
}

bool RepositoryImpl::copyMetricTable(RepositoryImpl* source, const char* prefix, int id) {
    if (backendMissing("copyMetricTable")) return false;
    // The id is needed twice: in the table name, and on its own to look up the grouping columns
    // and create the indexes.
    return copyPerIdRows(source, kvbStringFormat("%s%d", prefix, id), id, true);
}

bool RepositoryImpl::copyFrequencyTable(RepositoryImpl* source, int id) {
    if (backendMissing("copyFrequencyTable")) return false;
    return copyPerIdRows(source, kvbStringFormat("%s%d", "FRQDST", id), id, false);
}

// ---------------------------------------------------------------- selections by date

ReposDataAccessCursor* RepositoryImpl::selectByDate(const KvbString& sql, const KvbDate& from, const KvbDate& to) {
    // The bounds are bound as day numbers, in the order of the two placeholders: from first, then
    // to. The caller owns the cursor returned; null means fail was already called.
    const KvbDatavar fromValue(from.asDouble()), toValue(to.asDouble());
    ReposDataAccessCursor* cursor = backend->paramSelect(sql, 2, &fromValue, &toValue);
    if (cursor == nullptr) fail(__LINE__, reposBackendText(backend.get()));
    return cursor;
}

// Both sides of a bound are rounded alike, so a date stored exactly on a
// bound is inside the range. PostgreSQL rounds to places only on NUMERIC.
KvbString RepositoryImpl::roundedDate(const char* column) {
    // The native connection may be treated as a DacConnection only when isDac is set; otherwise
    // the plain form of ROUND is used.
    auto* connection = isDac != 0 ? static_cast<DacConnection*>(backend->getNativeConnection()) : nullptr;
    bool postgres = false;
    if (connection != nullptr) {
        postgres = connection->getDbmsType() == DAC_DBMS_POSTGRESQL;
        connection->close();
    }
    // Ten places of a day are about 8.6 microseconds (86400 seconds times 1e-10), so only the
    // noise of floating-point storage is rounded away and not a visible part of a time.
    return postgres ? kvbStringFormat("ROUND(CAST(%s AS NUMERIC), 10)", column)
                    : kvbStringFormat("ROUND(%s, 10)", column);
}

ReposDataAccessCursor* RepositoryImpl::selectFieldIdsByJobDate(const KvbDate& from, const KvbDate& to) {
    if (backendMissing("selectFieldIdsByJobDate")) return nullptr;
    // Some backends accept several joins only when nested. The text then reads "FROM ((FLD A INNER
    // JOIN TBL B ON ...) INNER JOIN DSN C ON ...) INNER JOIN JOB D ON ...". The two opening
    // brackets and the two closing ones below must stay in step.
    const bool nest = backend->needsJoinParentheses();
    KvbString sql("SELECT A.FLD_ID ");
    sql += "FROM ";
    if (nest) sql += "((";
    sql += backend->getTableName("FLD", true, -1) + " A INNER JOIN " + backend->getTableName("TBL", true, -1) +
           " B ON A.TBL_ID = B.TBL_ID AND A.DSN_ID = B.DSN_ID ";
    if (nest) sql += ")";
    sql += KvbString(" INNER JOIN ") + backend->getTableName("DSN", true, -1) + " C ON B.DSN_ID = C.DSN_ID ";
    if (nest) sql += ")";
    sql += KvbString(" INNER JOIN ") + backend->getTableName("JOB", true, -1) + " D ON C.JOB_ID = D.JOB_ID ";
    const KvbString date = roundedDate("D.JOB_DATE");
    // Wraps the placeholder itself, so the statement has exactly two parameters, one for each
    // bound: ROUND(date, 10) >= ROUND(?, 10) AND ROUND(date, 10) <= ROUND(?, 10).
    const KvbString bound = roundedDate("?");
    sql += kvbStringFormat(" WHERE %S >= %S AND %S <= %S ORDER BY A.FLD_ID", date, bound, date, bound);
    return selectByDate(sql, from, to);
}

ReposDataAccessCursor* RepositoryImpl::selectHistoricalMetricIdsByExecDate(const KvbDate& from, const KvbDate& to) {
    if (backendMissing("selectHistoricalMetricIdsByExecDate")) return nullptr;
    // A single join needs no nesting, so needsJoinParentheses is not asked here.
    KvbString sql("SELECT A.HGM_ID ");
    sql += KvbString("FROM ") + backend->getTableName("HGMETA", true, -1) + " A INNER JOIN " +
           backend->getTableName("EXEC", true, -1) + " B ON A.EX_ID = B.EX_ID ";
    const KvbString date = roundedDate("B.EX_DATE");
    const KvbString bound = roundedDate("?");
    sql += kvbStringFormat(" WHERE %S >= %S AND %S <= %S ORDER BY A.HGM_ID", date, bound, date, bound);
    return selectByDate(sql, from, to);
}

// ---------------------------------------------------------------- backups

bool RepositoryImpl::backupTableToXML(const KvbString& tableName, const KvbString& folder, bool drop) {
    if (backendMissing("backupTableToXML")) return false;
    if (const KvbString fault = reposPathFault(folder, "backup folder"); !fault.isEmpty()) {
        fail(__LINE__, fault);
        return false;
    }
    // The name becomes part of the SELECT and of the file name, so it is checked before either is
    // built.
    if (!rdaIsPlainIdentifier(tableName.view(), false)) {
        fail(__LINE__, kvbStringFormat("The table name \"%S\" is not a plain identifier", tableName));
        return false;
    }
    std::vector<ColumnInfo> columns;
    const int n = backend->getTableColumns(tableName, &columns);
    // The form made with false names the file and serves the messages, the index listing and the
    // drop; the SELECT below asks for the form made with true.
    const KvbString qualified = backend->getTableName(tableName.c_str(), false, -1);
    if (n == 0) return true;  // no such table: nothing to back up
    if (n < 0) {
        fail(__LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1054, qualified));
        return false;
    }
    if (const ColumnInfo* odd = firstOddColumn(columns)) {
        fail(__LINE__, kvbStringFormat("The column name \"%s\" of %S is not a plain identifier", odd->name, qualified));
        return false;
    }
    char path[kPathBufferSize];
    const int joined = kvfPathCat(folder, qualified + ".xml", path, sizeof path);
    if (joined != KVF_OK) {
        fail(__LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 482, joined, kvfErrdesc(joined), joined));
        return false;
    }

    KvDom dom;
    if (!dom.startNewDocument(KvbString("kvTable"))) {
        fail(__LINE__, dom.getErrorMessage());
        return false;
    }
    KvDomNode root = dom.getRoot();
    // The && chain stops at the first element that fails, and built carries the result to the
    // check below the fields, so the message reported there belongs to that failure.
    bool built = root.addChild(KvbString("repos_name")).setValue(rdaMaskCredentials(connection)) &&
                 root.addChild(KvbString("repos_version")).setValue(KvbString::fromInt(version)) &&
                 root.addChild(KvbString("table_name")).setValue(tableName);
    KvDomNode fields = root.addChild(KvbString("fields"));
    // Fields are written in the order of the SELECT list. The rows carry no field names, so a
    // restore depends on this order to match value i with field i.
    for (const ColumnInfo& c : columns) {
        if (!built) break;
        KvDomNode field = fields.addChild(KvbString("field"));
        built = field.setAttributeValue(KvbString("name"), KvbString(c.name)) &&
                field.setAttributeValue(KvbString("type"), KvbString(kvbTypeToString(c.type))) &&
                field.setAttributeValue(KvbString("len"), KvbString::fromInt(c.length));
    }
    KvDomNode data = root.addChild(KvbString("data"));
    if (!built || data.isNull()) {
        fail(__LINE__, dom.getErrorMessage());
        return false;
    }
    {
        // The block closes the cursor before the indexes are listed and before the table may be
        // dropped.
        CursorPtr rows(backend->paramSelect(KvbString("SELECT ") + joinNames(columns) +
                                                kvbStringFormat(" FROM %S", backend->getTableName(tableName.c_str(), true, -1)),
                                            0));
        if (!rows) {
            fail(__LINE__, reposBackendText(backend.get()));
            return false;
        }
        const KvbString one("1"), zero("0"), nullName("is_null"), rowName("row"), valueName("value");
        int status;
        while ((status = rows->next()) == FETCH_ROW) {
            KvDomNode row = data.addChild(rowName);
            for (int i = 0; i < n; ++i) {
                const KvbDatavar value = rows->getValue(i);
                KvDomNode element = row.addChild(valueName);
                // The flag is written for every value, since an element without text could
                // otherwise be a null or an empty string. A null gets the flag 1 and no text.
                const bool isNull = value.isNull();
                if (!element.setAttributeValue(nullName, isNull ? one : zero) ||
                    (!isNull && !element.setValue(value.asString()))) {
                    fail(__LINE__, dom.getErrorMessage());
                    return false;
                }
            }
        }
        if (status != FETCH_END) {
            // A file cut short would pass for the whole table, and with drop
            // the rest would be gone: nothing is written and nothing dropped.
            fail(__LINE__, reposBackendText(backend.get()));
            return false;
        }
    }
    {
        // Column 0 of the listing is the index name and column 1 its field list, the pair that
        // readIndexes takes back in.
        CursorPtr indexRows(backend->getTableIndexes(qualified));
        if (!indexRows) {
            fail(__LINE__, reposBackendText(backend.get()));
            return false;
        }
        KvDomNode indexes = root.addChild(KvbString("indexes"));
        int status;
        while ((status = indexRows->next()) == FETCH_ROW) {
            KvDomNode index = indexes.addChild(KvbString("index"));
            if (!index.setAttributeValue(KvbString("name"), indexRows->getString(0)) ||
                !index.setAttributeValue(KvbString("field"), indexRows->getString(1))) {
                fail(__LINE__, dom.getErrorMessage());
                return false;
            }
        }
        // As with the rows, a listing that broke off must not be written: the restored table would
        // lack indexes without anyone being told.
        if (status != FETCH_END) {
            fail(__LINE__, reposBackendText(backend.get()));
            return false;
        }
    }
    // The file is written only when rows and indexes were read to the end, so a failed read leaves
    // an earlier backup of the same name as it was.
    if (!dom.createFile(KvbString(path), true)) {
        fail(__LINE__, dom.getErrorMessage());
        return false;
    }
    statusCallback->reportMessage(kvbStringFormat("Table %S backed up to %s", qualified, path));
    if (!drop) return true;
    // Reached only after createFile succeeded. A failed drop returns false although the backup
    // file exists.
    return dropTable(qualified, true);
}

bool RepositoryImpl::backupById(const char* prefix, int firstId, int endId, const KvbString& folder, bool drop) {
    if (backendMissing("backup")) return false;
    // Checked here as well as for each table, so that a bad folder is reported even when the range
    // turns out to hold no table.
    if (const KvbString fault = reposPathFault(folder, "backup folder"); !fault.isEmpty()) {
        fail(__LINE__, fault);
        return false;
    }
    // A negative start or an empty range has no table to back up.
    if (firstId < 0 || endId <= firstId) return true;
    // Only the tables the catalogue lists are visited: asking for a missing
    // one is a failure to the backend, though here it only means nothing to
    // back up.
    const auto tables = listPerIdTables(prefix);
    // endId itself is not included: 3 and 6 back up the ids 3, 4 and 5. The walk stops at the
    // first table that fails; tables done before it keep their files and, with drop, are already
    // gone. The one list is passed for both because only one repository is involved.
    return forEachPerId(firstId, static_cast<long long>(endId) - 1, tables, tables, [&](int id) {
        return backupTableToXML(kvbStringFormat("%s%d", prefix, id), folder, drop);
    });
}

bool RepositoryImpl::backupByDate(const char* prefix, bool fields, const KvbDate& from, const KvbDate& to,
                                  const KvbString& folder, bool drop) {
    if (backendMissing("backup")) return false;
    if (const KvbString fault = reposPathFault(folder, "backup folder"); !fault.isEmpty()) {
        fail(__LINE__, fault);
        return false;
    }
    // Collected in full before any backup starts; a read that breaks off returns false with no
    // table touched.
    std::vector<int> ids;
    {
        // fields chooses the date that counts: the job date for ids of FLD, the execution date for
        // ids of HGMETA. CursorPtr takes over the cursor and frees it at the end of the block.
        CursorPtr cursor(fields ? selectFieldIdsByJobDate(from, to) : selectHistoricalMetricIdsByExecDate(from, to));
        if (!cursor) return false;
        // Every id is read before the first table goes: a table is not
        // dropped under an open read of the same database.
        int status;
        while ((status = cursor->next()) == FETCH_ROW) ids.push_back(cursor->getInt(0));
        if (status != FETCH_END) {
            fail(__LINE__, reposBackendText(backend.get()));
            return false;
        }
    }
    // An id of the range may have no table (never computed, or dropped by an
    // earlier backup): only those the catalogue lists are visited.
    const auto tables = listPerIdTables(prefix);
    // Without a catalogue list every id found is tried. The first failure ends the loop, and the
    // tables already backed up stay so.
    for (int id : ids) {
        if (tables && tables->count(id) == 0) continue;
        if (!backupTableToXML(kvbStringFormat("%s%d", prefix, id), folder, drop)) return false;
    }
    return true;
}

bool RepositoryImpl::backupFrequencyTablesByDate(const KvbDate& from, const KvbDate& to, const KvbString& folder,
                                                 bool drop) {
    // A frequency table is numbered by field id, hence true here; the HSM and HCM tables are
    // numbered by HGM_ID and pass false.
    return backupByDate("FRQDST", true, from, to, folder, drop);
}

bool RepositoryImpl::backupFrequencyTablesById(int firstId, int endId, const KvbString& folder, bool drop) {
    return backupById("FRQDST", firstId, endId, folder, drop);
}

bool RepositoryImpl::backupStandardMetricTablesByDate(const KvbDate& from, const KvbDate& to,
                                                      const KvbString& folder, bool drop) {
    return backupByDate("HSM", false, from, to, folder, drop);
}

bool RepositoryImpl::backupStandardMetricTablesById(int firstId, int endId, const KvbString& folder, bool drop) {
    return backupById("HSM", firstId, endId, folder, drop);
}

bool RepositoryImpl::backupCustomMetricTablesByDate(const KvbDate& from, const KvbDate& to, const KvbString& folder,
                                                    bool drop) {
    return backupByDate("HCM", false, from, to, folder, drop);
}

bool RepositoryImpl::backupCustomMetricTablesById(int firstId, int endId, const KvbString& folder, bool drop) {
    return backupById("HCM", firstId, endId, folder, drop);
}

// ---------------------------------------------------------------- restore

bool RepositoryImpl::restoreTable(const KvbString& xmlFile) {
    // Works in three stages: read and check the file into a plan, replace the table inside a
    // transaction, and report after the commit. Nothing before transaction.begin() changes the
    // database.
    if (backendMissing("restoreTable")) return false;
    if (const KvbString fault = reposPathFault(xmlFile, "backup file"); !fault.isEmpty()) {
        fail(__LINE__, fault);
        return false;
    }
    RestorePlan plan;
    KvDom dom;  // the plan's rows stay in it until they are inserted
    if (!dom.loadFile(xmlFile)) {
        fail(__LINE__, dom.getErrorMessage());
        return false;
    }
    RestoreReader reader(xmlFile);
    if (!reader.read(dom.getRoot(), &plan)) {
        fail(__LINE__, reader.error());
        return false;
    }
    const KvbString& table = plan.tableName;
    // Drop and messages take this form of the name, the insert the one made with true, while
    // getTableColumns, createTable and createIndex get the name as it stands in the file.
    const KvbString qualified = backend->getTableName(table.c_str(), false, -1);
    const KvbString insert = insertText(backend->getTableName(table.c_str(), true, -1), plan.columns);

    // Declared after the plan is complete, so a bad file never opens a transaction. Every failure
    // below returns before commit, which is what keeps the old table in place.
    ReposTransaction transaction(backend.get());
    if (!transaction.begin()) {
        fail(__LINE__, reposBackendText(backend.get()));
        return false;
    }
    std::vector<ColumnInfo> existing;
    // The old table must go first, since its columns may differ from those in the file. Its column
    // list serves only to tell whether it exists. dropTable has already reported its own failure.
    if (backend->getTableColumns(table, &existing) > 0 && !dropTable(qualified, true)) return false;
    if (!backend->createTable(table, plan.columns)) {
        fail(__LINE__, reposBackendText(backend.get()));
        return false;
    }
    {
        // The block releases the statement before the indexes are created and the transaction is
        // committed.
        StatementPtr statement(backend->createStatement(insert));
        if (!statement) {
            fail(__LINE__, reposBackendText(backend.get()));
            return false;
        }
        const int width = static_cast<int>(plan.columns.size());
        // The types come from the file and are set before the first bind, so the same prepared
        // statement serves every row.
        for (int i = 0; i < width; ++i)
            statement->setParameterInfo(i, plan.columns[static_cast<std::size_t>(i)].type,
                                        plan.columns[static_cast<std::size_t>(i)].length);
        KvbDatavar value;
        // A file without data leaves plan.data null; the loop then runs no times and the table
        // stays empty.
        for (KvDomNode row = plan.data.getFirstChild(); !row.isNull(); row = row.getNextSibling()) {
            int i = 0;
            for (KvDomNode v = row.getFirstChild(); !v.isNull(); v = v.getNextSibling(), ++i) {
                // The result needs no test: readRows passed the same node and type through this
                // function before. It also made sure that each row has exactly width values, so i
                // stays within the columns and no parameter keeps a value from the row before.
                restoreValue(v, plan.columns[static_cast<std::size_t>(i)].type, &value);  // checked before
                if (!statement->setParameter(i, value)) {
                    fail(__LINE__, statementText(statement.get(), insert));
                    return false;
                }
            }
            if (!statement->execute()) {
                fail(__LINE__, statementText(statement.get(), insert));
                return false;
            }
        }
    }
    // Created after the rows are in, so the inserts need not maintain them. This is still inside
    // the transaction: an index that fails undoes the whole restore.
    for (const RestorePlan::Index& index : plan.indexes) {
        if (!backend->createIndex(table, index.field, index.name)) {
            fail(__LINE__, reposBackendText(backend.get()));
            return false;
        }
    }
    if (!transaction.commit()) {
        fail(__LINE__, reposBackendText(backend.get()));
        return false;
    }
    // Sent only after the commit, so the message never announces a restore that was undone.
    statusCallback->reportMessage(
        kvbStringFormat("Table %S restored from %S: %d rows", qualified, xmlFile, static_cast<long long>(plan.rows)));
    return true;
}
