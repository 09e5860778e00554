// Catalogue reads of a SQLite file: table definitions from PRAGMA table_info,
// index rows synthesised from PRAGMA index_list / index_info.
#include <string>

#include "sqlite_connection.h"
#include "sqlite_resultset.h"

namespace dacsqlite {
namespace {

// The kvbType of a declared column type. The four words the repository
// writes keep their meaning; any other declaration (a file made by another
// tool, "TEXT" say) reads by SQLite's affinity rules, as the direct SQLite
// backend reads it, so its values back up and copy with the same type on
// both roads.
int typeOfDeclared(const KvbString& declared) {
    // The exact words come first because STRING holds none of the fragments tested below and would
    // otherwise end as an integer. VARCHAR(20) is no exact match and reaches text through CHAR.
    const KvbString t = declared.upper().trim();
    if (t == KvbString("INTEGER")) return KVB_INT;
    if (t == KvbString("FLOAT")) return KVB_REAL;
    if (t == KvbString("STRING") || t == KvbString("VARCHAR")) return KVB_STRING;
    auto has = [&](const char* word) { return t.find(KvbString(word)) != KvbString::npos; };
    // INT has to be tested before the others, as in SQLite's affinity rules: FLOATING POINT holds
    // both INT and FLOA and reads as an integer.
    if (has("INT")) return KVB_INT;
    if (has("CHAR") || has("CLOB") || has("TEXT")) return KVB_STRING;
    if (has("REAL") || has("FLOA") || has("DOUB")) return KVB_REAL;
    // A declaration that matched nothing lands here, such as BLOB, NUMERIC or a column without a
    // type.
    return KVB_INT;
}

// Reads the number between the first parentheses, so VARCHAR(40) gives 40. Without a closed pair,
// or when asInt rejects the text between them, the size is 0.
int sizeOfDeclared(const KvbString& declared) {
    const std::string& t = declared.str();
    const std::size_t open = t.find('(');
    if (open == std::string::npos) return 0;
    const std::size_t close = t.find(')', open);
    if (close == std::string::npos) return 0;
    bool ok = false;
    const int n = KvbString(t.substr(open + 1, close - open - 1)).asInt(&ok);
    return ok ? n : 0;
}

KvbString schemaOrMain(const KvbString& schema) { return schema.isEmpty() ? KvbString("main") : schema; }

// Runs a query with text parameters and hands every row to onRow.
template <class OnRow>
bool eachRow(sqlite3* db, const std::string& sql, const std::vector<KvbString>& params, KvbString* error,
             OnRow onRow) {
    // A false return can come after onRow has already taken rows, so callers must drop what they
    // gathered.
    int rc = SQLITE_OK;
    StmtHandle stmt = prepare(db, sql, nullptr, &rc);
    if (!check(rc, db, error)) return false;
    // SQLite numbers markers from 1, so params[0] fills ?1. SQLITE_TRANSIENT makes SQLite keep its
    // own copy of the bytes.
    for (std::size_t i = 0; i < params.size(); ++i)
        sqlite3_bind_text(stmt.get(), static_cast<int>(i + 1), params[i].c_str(),
                          static_cast<int>(params[i].length()), SQLITE_TRANSIENT);
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) onRow(stmt.get());
    // The loop ends with SQLITE_DONE, which check accepts; another code here is a failed step.
    return check(rc, db, error);
}

KvbString columnText(sqlite3_stmt* s, int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    // SQL NULL stays a null string, distinct from an empty one.
    if (t == nullptr) return KvbString();
    // The length is asked for after the text, because fetching the text may convert the value and
    // change its byte count.
    return KvbString(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
}

}  // namespace

KvbString Connection::storedTableName(const KvbString& table, const KvbString& schema) {
    clearError();
    if (!dacIsPlainIdentifier(table, false, KvbString(""))) {
        setError(dacMessage(14, table));
        return KvbString();
    }
    // An empty schema passes unchecked because schemaOrMain replaces it with main.
    if (!schema.isEmpty() && !dacIsPlainIdentifier(schema, false, KvbString(""))) {
        setError(dacMessage(14, schema));
        return KvbString();
    }
    // The schema is a checked identifier; SQLite's names ignore ASCII case.
    const std::string sql = "SELECT name FROM \"" + schemaOrMain(schema).str() +
                            "\".sqlite_master WHERE type IN ('table','view') AND name = ?1 COLLATE NOCASE";
    // Stays null when no row arrives, which is how callers recognise an absent table.
    KvbString found, error;
    if (!eachRow(db(), sql, {table}, &error, [&](sqlite3_stmt* s) { found = columnText(s, 0); })) {
        setError(error);
        return KvbString();
    }
    return found;
}

DacTableDefinition* Connection::getTableDefinition(const KvbString& table, const KvbString& schema,
                                                   const KvbString& catalog) {
    clearError();
    // With no name at all the caller gets a blank definition to fill, and the file is not read.
    if (table.isEmpty() && schema.isEmpty() && catalog.isEmpty())
        return dacNewTableDefinition(DacDialect::SQLite, KvbString(""));
    const KvbString name = storedTableName(table, schema);
    // Covers both an absent table and a failed lookup; only the error text tells them apart.
    if (name.isNull()) return nullptr;
    std::vector<DacColumnDefinition> columns;
    KvbString error;
    const bool ok = eachRow(db(), "SELECT name, type, \"notnull\", pk FROM pragma_table_info(?1, ?2) ORDER BY cid",
                            {name, schemaOrMain(schema)}, &error, [&](sqlite3_stmt* s) {
                                DacColumnDefinition c;
                                c.name = columnText(s, 0);
                                const KvbString declared = columnText(s, 1);
                                c.type = typeOfDeclared(declared);
                                // Sizes are kept for text only: DECIMAL(10) reads as an integer
                                // type with size 0.
                                c.size = c.type == KVB_STRING ? sizeOfDeclared(declared) : 0;
                                // A declared type is kept as written behind one space, so
                                // varchar(40) becomes " varchar(40)"; a column without one gets
                                // the dialect's text for the type chosen above.
                                c.sqlType = declared.trim().isEmpty() ? dacTypeText(DacDialect::SQLite, c.type, c.size)
                                                                      : KvbString(" ") + declared.trim();
                                c.notNull = sqlite3_column_int(s, 2) != 0;
                                // pk is the column's position within the key, counted from 1, and
                                // 0 outside it. For PRIMARY KEY (a, b) both columns are flagged,
                                // but their key order is not kept.
                                c.primaryKey = sqlite3_column_int(s, 3) != 0;
                                columns.push_back(std::move(c));
                            });
    if (!ok) {
        setError(error);
        return nullptr;
    }
    return dacNewReadTableDefinition(DacDialect::SQLite, KvbString(""), name, schema.isNull() ? KvbString("") : schema,
                                     columns);
}

DacResultSet* Connection::getIndexInfo(int indexKind, int, const KvbString& table, const KvbString& schema,
                                       const KvbString& catalog) {
    clearError();
    // Both failure paths below must close this result set, as the caller then receives null and
    // has nothing to close.
    auto* rs = new DacMemoryResultSet(dacIndexInfoColumnNames());
    const KvbString name = storedTableName(table, schema);
    if (name.isNull()) {
        if (getErrorMessage().isEmpty()) return rs;  // no such table: no rows
        rs->close();
        return nullptr;
    }
    const KvbString noText;
    const KvbDatavar nullInt(KVB_INT);
    const KvbString schemaValue = schemaOrMain(schema);
    // This row describes the table itself and comes before the index rows, so a table without
    // indexes yields one row while an absent table yields none.
    rs->addRow({KvbDatavar(catalog.isEmpty() ? noText : catalog), KvbDatavar(schemaValue), KvbDatavar(name), nullInt,
                KvbDatavar(noText), KvbDatavar(noText), KvbDatavar(0), nullInt, KvbDatavar(noText), KvbDatavar(noText),
                nullInt, nullInt, KvbDatavar(noText)});
    // Only indexes made by CREATE INDEX (origin "c"): the ones this layer's
    // definitions create and drop by name.
    KvbString error;
    // One row comes back per index column. Sorting on 1 - unique puts unique indexes (0) before
    // the others (1), then the name and seqno keep each index's columns together and in order.
    const bool ok = eachRow(
        db(),
        "SELECT il.name, il.\"unique\", ii.seqno, ii.name FROM pragma_index_list(?1, ?2) AS il, "
        "pragma_index_info(il.name, ?2) AS ii WHERE il.origin = 'c' ORDER BY 1 - il.\"unique\", il.name, ii.seqno",
        {name, schemaValue}, &error, [&](sqlite3_stmt* s) {
            const bool unique = sqlite3_column_int(s, 1) != 0;
            // Kind 0 asks for unique indexes only; other kinds get them all.
            if (indexKind == 0 && !unique) return;
            // The fourth value is the inverse of unique, and seqno counts from 0, so an index's
            // first column is reported as 1. The column name is null where the index holds an
            // expression.
            rs->addRow({KvbDatavar(catalog.isEmpty() ? noText : catalog), KvbDatavar(schemaValue), KvbDatavar(name),
                        KvbDatavar(unique ? 0 : 1), KvbDatavar(noText), KvbDatavar(columnText(s, 0)), KvbDatavar(3),
                        KvbDatavar(sqlite3_column_int(s, 2) + 1), KvbDatavar(columnText(s, 3)),
                        KvbDatavar(KvbString("A")), nullInt, nullInt, KvbDatavar(noText)});
        });
    if (!ok) {
        setError(error);
        rs->close();
        return nullptr;
    }
    return rs;
}

}  // namespace dacsqlite
