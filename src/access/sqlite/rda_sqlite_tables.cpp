// The direct SQLite backend's tables and indexes: creating and upgrading
// tables from column records, single tables from column lists, the index
// sets of the per-id result tables, and the catalogue's tables, columns and
// indexes.
#include <cctype>

#include "access/rda_table_walker.h"
#include "access/repos_compound_indexes.h"
#include "access/repos_memory_cursor.h"
#include "access/sqlite/rda_sqlite.h"
#include "kvbase/kvb_message.h"
#include "schema/repos_tables.h"

namespace {

// Builds SQLite DDL as text from column records or column lists, runs it, and reads tables,
// columns and indexes back from the catalogue. Creation writes a table whole and then its indexes;
// an upgrade first reads what the database holds and adds what is absent, comparing names in lower
// case. Statements run through runReported, runDirectDdl or runCreateIndex, and the last two ask
// the write gate first. Names handed in by a caller are checked before they are put into DDL text,
// because SQLite can bind values but not identifiers.
constexpr const char* kModule = KVB_MODULE_REPOSITORY;

// SQLite matches table and column names without regard to case, so both sides of a name lookup
// pass through here. The cast to unsigned char is needed because tolower is undefined for a
// negative char, which a byte above 127 can be.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// " INTEGER" and the like for a kvbType; null for a type outside 1..5.
const char* typeWord(int type) {
    // Each word starts with a space so that it can be appended straight to a column name. The
    // words also have to stay readable to columnTypeFromDeclaration, which maps them back: a
    // KVB_DATE column is declared FLOAT and reads back as KVB_REAL, and a KVB_BOOL column reads
    // back as KVB_STRING.
    switch (type) {
        case KVB_BOOL: return " VARCHAR";
        case KVB_INT: return " INTEGER";
        case KVB_REAL: return " FLOAT";
        case KVB_STRING: return " VARCHAR";
        case KVB_DATE: return " FLOAT";
        default: return nullptr;
    }
}

// The columns run from MET_0 to MET_23. Creation and upgrade both count by this value, so raising
// it makes the next upgrade add the extra columns to tables that already exist.
constexpr int kMetricColumnCount = 24;

// The table's DDL parts as both create and update build them.
struct TableDdl {
    // Assigned at the very end of buildTable, so it stays unset when badType is true.
    KvbString create;                  // the whole CREATE TABLE
    // Run only after the table itself exists.
    std::vector<KvbString> indexes;    // single-column indexes, in record order
    // Callers test this before running anything: the build stops at the first unknown type, and
    // indexes may by then hold entries for earlier columns.
    bool badType = false;
    int badTypeValue = 0;
};

// metricUpdateForm: the upgrade writes the metric columns "MET_n VARCHAR"
// joined by ", "; creation writes its own historical form.
TableDdl buildTable(const std::vector<const ColumnSpec*>& records, bool metricUpdateForm) {
    TableDdl ddl;
    // The records must not be empty, and all belong to one table: the first one names it for the
    // whole statement.
    const KvbString table(records.front()->tableName);
    KvbString sql = kvbStringFormat("CREATE TABLE main.\"%S\" (", table);
    // Key columns are gathered apart from the column list, because the PRIMARY KEY clause has to
    // follow the last column definition.
    KvbString keys;
    bool hasKeyRefId = false, hasSeqColumn = false, seqInKeys = false;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ColumnSpec* spec = records[i];
        if (i > 0) sql.append(", ");
        // One such record stands for the whole run of metric columns. Its own column name, type
        // and other flags are not read.
        if ((spec->flags & MetricColumns) != 0) {
            for (int m = 0; m < kMetricColumnCount; ++m) {
                if (metricUpdateForm) {
                    if (m > 0) sql.append(", ");
                    sql.append(kvbStringFormat("MET_%d VARCHAR", m));
                } else {
                    // The comma is part of the format here: "MET_0 VARCHAR ," and so on, up to
                    // "MET_23 VARCHAR " with none. The separator before the next record comes from
                    // the top of the loop.
                    sql.append(kvbStringFormat("MET_%d VARCHAR %s", m, m < kMetricColumnCount - 1 ? "," : ""));
                }
            }
            continue;
        }
        const char* word = typeWord(spec->type);
        if (word == nullptr) {
            ddl.badType = true;
            ddl.badTypeValue = spec->type;
            return ddl;
        }
        sql.append(std::string_view(spec->columnName ? spec->columnName : ""));
        sql.append(std::string_view(word));
        if ((spec->flags & NotNull) != 0) sql.append(" NOT NULL");
        const std::string_view column = spec->columnName ? spec->columnName : "";
        if ((spec->flags & PrimaryKey) != 0) {
            // Two key columns A and B leave " PRIMARY KEY (A, B" here; the closing parenthesis is
            // added once all records are read.
            keys.append(keys.isEmpty() ? " PRIMARY KEY (" : ", ");
            keys.append(column);
            if (column == "BS_REFID") hasKeyRefId = true;
            if (column == "BS_SEQ") seqInKeys = true;
        } else if ((spec->flags & Indexed) != 0) {
            // A key column gets no index of its own, since the key already has one. Index names
            // share one namespace per database in SQLite, so indexNumber must be unique across
            // tables, not just within this one.
            ddl.indexes.push_back(
                kvbStringFormat("CREATE INDEX main.idx%d ON %S(%s)", spec->indexNumber, table, spec->columnName));
        }
        if (column == "BS_SEQ") hasSeqColumn = true;
    }
    // Keyed on the reference alone, BIGSTR could hold one chunk per big
    // string: every text of more than one chunk would fail to store.
    if (table == KvbString("BIGSTR") && hasKeyRefId && hasSeqColumn && !seqInKeys) keys.append(", BS_SEQ");
    if (!keys.isEmpty()) {
        sql.append(", ");
        sql.append(keys);
        sql.append(")");
    }
    sql.append(")");
    ddl.create = sql;
    return ddl;
}

// With number 3, table T and columns A and B this gives "CREATE INDEX main.idx_cpd3 ON T(A, B)"; a
// null column2 gives "T(A)". The schema goes on the index name, as SQLite accepts none after ON.
KvbString compoundIndexSql(const CompoundIndexSpec* spec) {
    KvbString sql = kvbStringFormat("CREATE INDEX main.idx_cpd%d ON %s(", spec->number, spec->tableName);
    sql.append(std::string_view(spec->column1 ? spec->column1 : ""));
    if (spec->column2 != nullptr) {
        sql.append(", ");
        sql.append(std::string_view(spec->column2));
    }
    sql.append(")");
    return sql;
}

// The first name of a caller's table that is not a plain identifier; null
// when all are.
KvbString invalidName(const std::vector<const ColumnSpec*>& records) {
    for (const ColumnSpec* spec : records) {
        if (!rdaIsPlainIdentifier(spec->tableName, false)) return KvbString(spec->tableName);
        const char* column = spec->columnName ? spec->columnName : "";
        // The name on a metric record never reaches the SQL, so it is not checked. A null column
        // name is tested as an empty one.
        if ((spec->flags & MetricColumns) == 0 && !rdaIsPlainIdentifier(column, false)) return KvbString(column);
    }
    return KvbString();
}

}  // namespace

bool RDA_Sqlite::createTables_INT(const TableCreateOptions& options) {
    TableWalker walker(options);
    std::vector<const ColumnSpec*> records;
    while (walker.nextTable(&records)) {
        const KvbString table(records.front()->tableName);
        // Only tables described by the caller are checked; without options.columns the records
        // come from the walker's own source.
        if (options.columns != nullptr) {
            const KvbString invalid = invalidName(records);
            if (!invalid.isNull()) return rejectName(invalid);
        }
        // A false answer from the progress report ends the run before this table is touched.
        if (!status()->reportProgress(kvbStringFormat("Table %S", table))) return false;
        if (options.dropTables) {
            const KvbString drop = kvbStringFormat("DROP TABLE main.\"%S\"", table);
            // The outcome of the DROP itself is ignored, so a table that does not exist yet does
            // not stop the creation. Only a refusal by the write gate ends the run.
            if (!runDirectDdl(drop, nullptr)) return false;
        }
        // With createTables off the walk only drops.
        if (!options.createTables) continue;

        const TableDdl ddl = buildTable(records, false);
        if (ddl.badType) {
            fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1062, ddl.badTypeValue));
            return false;
        }
        if (!runReported(ddl.create)) return false;
        for (int i = 0; i < kCompoundIndexCount; ++i) {
            const CompoundIndexSpec* compound = getCompoundIndex(i);
            if (compound != nullptr && table == KvbString(compound->tableName) &&
                !runReported(compoundIndexSql(compound)))
                return false;
        }
        // Two failures are told apart here: a refusal by the gate returns at once, while a
        // statement that ran and failed has its SQLite message recorded and reported first.
        for (const KvbString& index : ddl.indexes) {
            bool ran = false;
            if (!runDirectDdl(index, &ran)) return false;
            if (!ran) {
                fail(RDA_HERE, database->getErrorMessage());
                report(lastError);
                return false;
            }
        }
    }
    return true;
}

bool RDA_Sqlite::updateTables_INT(const TableCreateOptions& options) {
    // Read once before the walk, so that each table needs only a lookup in the set.
    std::set<std::string> tables;
    if (!readTableNames(&tables)) return false;
    TableWalker walker(options);
    std::vector<const ColumnSpec*> records;
    while (walker.nextTable(&records)) {
        const KvbString table(records.front()->tableName);
        if (options.columns != nullptr) {
            const KvbString invalid = invalidName(records);
            if (!invalid.isNull()) return rejectName(invalid);
        }
        if (!status()->reportProgress(kvbStringFormat("Checking table %S", table))) return false;

        std::vector<KvbString> indexes;
        // Both sides are lowered: a stored "Bigstr" matches a record for "BIGSTR" and is upgraded,
        // where an exact comparison would try to create it again and fail.
        if (tables.count(lowered(table.view())) == 0) {
            const TableDdl ddl = buildTable(records, true);
            if (ddl.badType) {
                fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1062, ddl.badTypeValue));
                return false;
            }
            if (!runReported(ddl.create)) return false;
            indexes = ddl.indexes;
        } else {
            std::set<std::string> columns;
            if (!readColumnNames(table, &columns)) return false;
            // Collected first and run after the loop, so an unknown type ends the upgrade before
            // this table has been altered at all.
            std::vector<KvbString> added;
            for (const ColumnSpec* spec : records) {
                if ((spec->flags & MetricColumns) != 0) {
                    for (int m = 0; m < kMetricColumnCount; ++m) {
                        const KvbString name = kvbStringFormat("MET_%d", m);
                        // Each metric column is looked up separately: a table that holds MET_0 to
                        // MET_19 gains just MET_20 to MET_23.
                        if (columns.count(lowered(name.view())) == 0) added.push_back(kvbStringFormat("%S VARCHAR", name));
                    }
                    continue;
                }
                const std::string_view name = spec->columnName ? spec->columnName : "";
                if (columns.count(lowered(name)) != 0) continue;
                const char* word = typeWord(spec->type);
                if (word == nullptr) {
                    fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1062, spec->type));
                    return false;
                }
                KvbString definition(name);
                definition.append(std::string_view(word));
                if ((spec->flags & NotNull) != 0) definition.append(" NOT NULL");
                added.push_back(definition);
                // Reached only for a column that is being added; one already present was skipped
                // above, so its single-column index is not looked at.
                if ((spec->flags & Indexed) != 0 && (spec->flags & PrimaryKey) == 0)
                    indexes.push_back(
                        kvbStringFormat("CREATE INDEX main.idx%d ON %S(%s)", spec->indexNumber, table, spec->columnName));
            }
            // SQLite's ALTER TABLE adds one column per statement, hence one run for each.
            for (const KvbString& column : added)
                if (!runReported(kvbStringFormat("ALTER TABLE main.\"%S\" ADD COLUMN %S", table, column))) return false;
        }
        // These wait until the columns are in place, because an index can't name a column that
        // does not exist yet.
        for (const KvbString& index : indexes)
            if (!runReported(index)) return false;
        // Done for new and existing tables alike; on a new one no index is found over the columns
        // and the compound index is created.
        for (int i = 0; i < kCompoundIndexCount; ++i) {
            const CompoundIndexSpec* compound = getCompoundIndex(i);
            if (compound == nullptr || table != KvbString(compound->tableName)) continue;
            if (!upgradeCompoundIndex(table, *compound)) return false;
        }
    }
    return true;
}

bool RDA_Sqlite::upgradeCompoundIndex(const KvbString& table, const CompoundIndexSpec& compound) {
    // Found by its columns: a file made through the connectivity layer names
    // the index otherwise, and an upgrade that went by the name alone gave it
    // a second copy. Such copies go, one index stays.
    std::vector<std::string> over;
    {
        ReposDataAccessCursor* rows = getTableIndexes_INT(table);
        if (rows == nullptr) return false;
        const bool read = reposIndexesOver(rows, compound, &over);
        // Released before the result is tested, so the cursor is given back whether or not the
        // read succeeded. The names found live on in the strings of over.
        rows->release();
        if (!read) {
            fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 233));
            return false;
        }
    }
    if (over.empty()) return runReported(compoundIndexSql(&compound));
    // The list returned leaves out the index that is to stay, so a single match normally means
    // nothing to drop.
    for (const std::string& copy : reposSurplusCompoundIndexes(over, compound))
        if (!runReported(kvbStringFormat("DROP INDEX main.\"%s\"", copy.c_str()))) return false;
    return true;
}

bool RDA_Sqlite::dropTable_INT(const KvbString& table) {
    // Three spellings arrive here: T, "T" and main."T". For main."HSM7" the prefix goes, the
    // quotes are seen, HSM7 is checked as the plain name, and the statement gets main."HSM7" back.
    std::string_view view = table.view();
    // The library's own names come qualified with the main database.
    if (view.substr(0, 5) == "main.") view.remove_prefix(5);
    // The length test keeps a lone quote from counting as both the opening and the closing one,
    // which would make the length below wrap around.
    const bool quoted = view.size() >= 2 && view.front() == '"' && view.back() == '"';
    const std::string_view inner = quoted ? view.substr(1, view.size() - 2) : view;
    if (!rdaIsPlainIdentifier(inner, false)) return rejectName(table);
    const KvbString name = quoted ? KvbString("main.") + KvbString(view) : getTableName_INT(KvbString(inner).c_str(), true, -1);
    return runReported(kvbStringFormat("DROP TABLE %S", name));
}

int RDA_Sqlite::columnTypeFromDeclaration(const KvbString& declared) {
    const KvbString upper = declared.upper().trim();
    if (upper == KvbString("INTEGER")) return KVB_INT;
    if (upper == KvbString("FLOAT")) return KVB_REAL;
    // STRING needs this exact match: it contains none of the fragments tested below and would
    // otherwise end as KVB_INT.
    if (upper == KvbString("STRING") || upper == KvbString("VARCHAR")) return KVB_STRING;
    // Any other declaration reads by SQLite's own affinity rules, so a TEXT
    // column of a file made elsewhere keeps its texts through backup and copy.
    const auto has = [&](const char* word) { return upper.find(KvbString(word)) != KvbString::npos; };
    // The order matters, as in SQLite: INT is tested first, so "FLOATING POINT" is an integer type
    // because of "POINT", while "VARCHAR(20)" passes on to CHAR and reads as text.
    if (has("INT")) return KVB_INT;
    if (has("CHAR") || has("CLOB") || has("TEXT")) return KVB_STRING;
    if (has("REAL") || has("FLOA") || has("DOUB")) return KVB_REAL;
    // Whatever matches nothing, such as NUMERIC or an empty declaration, lands here.
    return KVB_INT;
}

int RDA_Sqlite::getTableColumns_INT(const KvbString& table, std::vector<ColumnInfo>* out) {
    if (!rdaIsPlainIdentifier(table.view(), false)) {
        rejectName(table);
        return 0;
    }
    std::unique_ptr<SqliteResultSet> result = database->query(kvbStringFormat("PRAGMA main.table_info(%S)", table));
    if (!result) {
        fail(RDA_HERE, database->getErrorMessage());
        return 0;
    }
    // Filled apart from the caller's list, so that a read failing halfway leaves *out unchanged.
    std::vector<ColumnInfo> found;
    int status;
    while ((status = result->step()) == 1) {
        ColumnInfo info;
        // In a table_info row, field 0 is the column's position, 1 its name and 2 its declared
        // type.
        info.setName(result->getText(1).c_str());
        info.type = columnTypeFromDeclaration(result->getText(2));
        // A fixed value: a length given in the declaration is not read.
        info.length = 255;
        info.primaryIndex = false;
        found.push_back(info);
    }
    if (status != 0) {
        fail(RDA_HERE, result->getErrorMessage());
        return 0;
    }
    if (found.empty() || out == nullptr) return 0;
    out->insert(out->end(), found.begin(), found.end());
    // The count is the size of the whole list, including entries the caller already had in it.
    return static_cast<int>(out->size());
}

bool RDA_Sqlite::createTable_INT(const KvbString& table, const std::vector<ColumnInfo>& columns) {
    if (!rdaIsPlainIdentifier(table.view(), false)) return rejectName(table);
    KvbString sql = kvbStringFormat("CREATE TABLE main.%S (", table);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const ColumnInfo& column = columns[i];
        // Checked while the text is being built, so a bad name in any position returns before
        // anything runs.
        if (!rdaIsPlainIdentifier(column.name, false)) return rejectName(KvbString(column.name));
        const char* word = typeWord(column.type);
        if (word == nullptr) {
            fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1062, column.type));
            return false;
        }
        if (i > 0) sql.append(", ");
        sql.append(std::string_view(column.name));
        sql.append(std::string_view(word));
    }
    sql.append(")");
    return runReported(sql);
}

// Checks no names itself: createIndex_INT does so beforehand, and the other callers build theirs
// from numbers and fixed words. Column text goes between the parentheses as given, so it may be a
// list.
bool RDA_Sqlite::runCreateIndex(const KvbString& table, const KvbString& column, const KvbString& indexName) {
    KvbString sql("CREATE INDEX main.");
    // Without a name, table HSM7 and column FIELDIDX give HSM7_FIELDIDX_idx.
    sql.append(indexName.isNull() ? kvbStringFormat("%S_%S_idx", table, column) : indexName);
    sql.append(" ON ");
    sql.append(table);
    sql.append("(");
    sql.append(column);
    sql.append(")");
    if (!passWriteGate_INT()) return false;
    if (database->execute(sql)) return true;
    fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1063, table, database->getErrorMessage()));
    return false;
}

// The return value tells only whether the gate let the statement through; whether it succeeded is
// in *outRan, which is not written when the gate refuses. A caller that passes null gives up
// knowing of a failure.
bool RDA_Sqlite::runDirectDdl(const KvbString& sql, bool* outRan) {
    if (!passWriteGate_INT()) return false;
    report(sql);
    const bool ran = database->execute(sql);
    if (outRan != nullptr) *outRan = ran;
    return true;
}

bool RDA_Sqlite::createIndex_INT(const KvbString& table, const KvbString& column, const KvbString& indexName) {
    if (!rdaIsPlainIdentifier(table.view(), false)) return rejectName(table);
    if (!rdaIsIdentifierList(column.view())) return rejectName(column);
    if (!indexName.isNull() && !rdaIsPlainIdentifier(indexName.view(), false)) return rejectName(indexName);
    return runCreateIndex(table, column, indexName);
}

// Group columns count from 1: id 7 with two group fields indexes FIELDIDX, GRPFLD1 and GRPFLD2 of
// HSM7. A count of 0 leaves just FIELDIDX.
bool RDA_Sqlite::createHSMIndexes_INT(int historicalMetricId, int groupFieldCount) {
    const KvbString table = kvbStringFormat("HSM%d", historicalMetricId);
    if (!runCreateIndex(table, "FIELDIDX", KvbString())) return false;
    for (int i = 1; i <= groupFieldCount; ++i)
        if (!runCreateIndex(table, kvbStringFormat("GRPFLD%d", i), KvbString())) return false;
    return true;
}

// Unlike the HSM tables these have no FIELDIDX index, so a count of 0 runs nothing and succeeds.
bool RDA_Sqlite::createHCMIndexes_INT(int historicalMetricId, int groupFieldCount) {
    const KvbString table = kvbStringFormat("HCM%d", historicalMetricId);
    for (int i = 1; i <= groupFieldCount; ++i)
        if (!runCreateIndex(table, kvbStringFormat("GRPFLD%d", i), KvbString())) return false;
    return true;
}

bool RDA_Sqlite::createFrequencyIndexes_INT(int fieldId) {
    const KvbString table = getTableName_INT("FRQDST", false, fieldId);
    // The field id is part of both names, which keeps the indexes of different fields' tables from
    // colliding. The second is not tried when the first fails.
    return runCreateIndex(table, "fr_value", kvbStringFormat("fk_frqdist_fr_val%d", fieldId)) &&
           runCreateIndex(table, "fr_count", kvbStringFormat("fk_frqdist_fr_count%d", fieldId));
}

// Copies the catalogue rows into an in-memory cursor with the columns "name" and "field", so no
// SQLite statement stays open once it returns. The caller must release the cursor; null means a
// failure.
ReposDataAccessCursor* RDA_Sqlite::getTableIndexes_INT(const KvbString& table) {
    const KvbString sql(
        "SELECT name, sql FROM sqlite_master "
        "WHERE type='index' AND tbl_name = ? "
        "ORDER BY name");
    const KvbDatavar name(table);
    const KvbDatavar* params[] = {&name};
    RDA_BaseCursorImpl* indexes = paramSelectUnlocked(sql, params);
    if (indexes == nullptr) return nullptr;  // already logged
    auto* out = new ReposDataCursor;
    out->setColumnCount(2);
    out->setColumnName(0, "name");
    out->setColumnName(1, "field");
    int status;
    while ((status = indexes->next_INT()) == FETCH_ROW) {
        const KvbString index = indexes->getString_INT(0);
        const KvbString text = indexes->getString_INT(1);
        const std::string_view view = text.view();
        // The last pair of parentheses is taken: text ending in "ON T(A, B)" gives the field value
        // "A, B", a whole list in one string.
        const std::size_t open = view.rfind('(');
        const std::size_t close = view.rfind(')');
        // SQLite's own indexes (keys, unique constraints) have no SQL text.
        if (open == std::string_view::npos || close == std::string_view::npos || close < open) continue;
        out->addRow();
        out->setValue(0, KvbDatavar(index));
        out->setValue(1, KvbDatavar(KvbString(view.substr(open + 1, close - open - 1))));
    }
    // Given back before the status is judged, so both outcomes free the statement. The status was
    // saved by the loop and doesn't depend on the cursor.
    indexes->disposeUnlocked();
    if (status != FETCH_END) {
        // The partly filled cursor is dropped, as a short list would look like a table with fewer
        // indexes.
        out->release();
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 233));
        return nullptr;
    }
    out->rewind();
    return out;
}

// Lists tables only, not views, with names in lower case. After a failure the set may hold part of
// the names, so callers must go by the return value.
bool RDA_Sqlite::readTableNames(std::set<std::string>* out) {
    out->clear();
    std::unique_ptr<SqliteResultSet> result = database->query("SELECT name FROM sqlite_master WHERE type='table'");
    if (!result) {
        fail(RDA_HERE, database->getErrorMessage());
        report(lastError);
        return false;
    }
    int status;
    while ((status = result->step()) == 1) out->insert(lowered(result->getText(0).view()));
    // A step gives 1 for a row and 0 at the end; any other value is an error, and without this
    // test a broken read would pass for a short list and existing tables would be created again.
    if (status != 0) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1287));
        report(lastError);
        return false;
    }
    return true;
}

bool RDA_Sqlite::readColumnNames(const KvbString& table, std::set<std::string>* out) {
    out->clear();
    const KvbString sql = kvbStringFormat("PRAGMA main.table_info(\"%S\")", table);
    std::unique_ptr<SqliteResultSet> result = database->query(sql);
    if (!result) {
        report(sql);
        fail(RDA_HERE, database->getErrorMessage());
        return false;
    }
    int status;
    while ((status = result->step()) == 1) out->insert(lowered(result->getText(1).view()));
    if (status != 0) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1286, table));
        return false;
    }
    return true;
}
