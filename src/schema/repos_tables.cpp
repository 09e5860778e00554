#include "schema/repos_tables.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kvlog/kvlog.h"

// The column records themselves are generated into this file; they are
// read-only data, never built or changed at run time.
#include "schema/repos_tables_catalogue.inc"

const CompoundIndexSpec compoundIndexes[kCompoundIndexCount] = {
    {1, "TRIG", "EX_ID", "RU_ID"},
    {2, "EXPROP", "EX_ID", "RU_ID"},
    // Lineage resources are looked up by identity and type together. With
    // one index on each column SQLite, having no statistics, walked every
    // resource of the type instead of the few of the identity.
    {3, "IMPRCS", "RCS_IDTY", "RCS_TYPE"},
    // The rest serve look-ups that otherwise scan the whole table once per
    // item, so that an import, export or comparison grows with the square of
    // its size. Two values' distributions are compared by joining on the
    // value within each field.
    {4, "FRQDST", "FLD_ID", "FR_VAL"},
    // A dependency is removed by both its ends; SQLite, having only one index
    // per column, walked every dependency of the user for each removal.
    {5, "IMPDEP", "RCS_ID", "RCS_USED"},
    // Rules are found by their name when tasks and profile jobs are imported.
    {6, "RULE", "RU_DESC", nullptr},
    // A profile job's fields by their table, and each field's metrics,
    // properties and links by the field.
    {7, "JFLD", "TBL_ID", nullptr},
    {8, "JFLDME", "FLD_ID", nullptr},
    {9, "JFLDPR", "FLD_ID", nullptr},
    {10, "JLNKFL", "FLD_ID", nullptr},
    // A job's tables by their source, and each table's rules, rule fields,
    // custom metrics and metric field maps by the table, on export and import.
    {11, "JTABLE", "DSN_ID", nullptr},
    {12, "JTBLRU", "TBL_ID", nullptr},
    {13, "JTBLMA", "TBL_ID", nullptr},
    {14, "JTBLME", "TBL_ID", nullptr},
    {15, "JCMDMA", "TBL_ID", nullptr},
    // A global category's mapped field is looked up before each insert; with
    // only the single-column indexes on its naming texts, SQLite read every
    // stored field of the same name, one per table, for each one.
    {16, "GCFLD", "MAP_TBL", "MAP_FLD"},
};

// Why each compound index is there, in the order of compoundIndexes; the
// schema description file gives these texts.
const char* const compoundIndexReasons[kCompoundIndexCount] = {
    "Rule events of an execution are read by execution and rule.",
    "Execution properties are read by execution and rule.",
    "Lineage resources are looked up by identity and type together.",
    "Two fields' value distributions are compared by joining on the value within each field.",
    "A lineage dependency is removed by both its ends.",
    "Rules are found by their name when tasks and profile jobs are imported.",
    "A profile job's fields are read by their table on export and import.",
    "A profile job field's metrics are read by the field on export and import.",
    "A profile job field's properties are read by the field on export and import.",
    "A profile job field's links are read by the field on export.",
    "A profile job's tables are read by their source on export and import.",
    "A profile job table's rules are read by the table on export and import.",
    "A profile job table's rule fields are read by the table on export and import.",
    "A profile job table's custom metrics are read by the table on export and import.",
    "A profile job table's custom metric field maps are read by the table on export and import.",
    "A global category's mapped field is looked up by its table and name before it is stored.",
};

namespace {

constexpr const char* kSourceFile = "repos_tables";
constexpr const char* kLoggerName = "KV.Repos.ReposAdmin.Tables";

// Handed out for any position outside an array, so that a walker that runs
// past the final end record, or a bad index, reads an end record instead of
// memory beyond the array.
const ColumnSpec kEndRecord{};

// The walking positions are per thread: the dictionary is walked by
// independent callers (creation, copy, description file) that may run on
// different threads of the host.
thread_local int mainPosition = 0;
thread_local int ncoaPosition = 0;

const ColumnSpec* recordAt(const ColumnSpec* array, int count, int index) {
    if (index < 0 || index >= count) return &kEndRecord;
    return &array[index];
}

const ColumnSpec* ncoaArray(bool runDetails, int* count) {
    *count = runDetails ? kNCOARunDetailColumnCount : kNCOATableColumnCount;
    return runDetails ? ncoaRunDetailColumns : ncoaTableColumns;
}

// Advances a position without letting it run away past the end.
const ColumnSpec* nextAt(const ColumnSpec* array, int count, int& position) {
    const ColumnSpec* spec = recordAt(array, count, position);
    if (position < count) ++position;
    return spec;
}

// Column names compare exactly; the metric placeholder has none, and two of
// them in one table count as a repeat.
bool sameName(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return std::strcmp(a, b) == 0;
}

class Validator {
  public:
    explicit Validator(Logger* log) : log_(log) {}

    // Walks one array up to its second consecutive end record.
    void walk(const ColumnSpec* array) {
        if (array == nullptr) return;
        bool afterEnd = false;
        for (const ColumnSpec* spec = array;; ++spec) {
            if (isEndRecord(spec)) {
                if (afterEnd) return;
                afterEnd = true;
                continue;
            }
            afterEnd = false;
            check(*spec);
        }
    }

    bool result() const { return result_; }

  private:
    void check(const ColumnSpec& spec) {
        const char* table = spec.tableName;
        const char* column = spec.columnName;

        if (current_ == nullptr) {
            current_ = table;
            columns_.push_back(column);
        } else if (std::strcmp(current_, table) != 0) {
            primaryKey_ = nullptr;
            hasPrimaryKey_ = false;
            columns_.clear();
            columns_.push_back(column);
            processed_.push_back(current_);
            current_ = table;
            if (std::find(processed_.begin(), processed_.end(), std::string(table)) !=
                processed_.end()) {
                reposLog(log_, KVLOG_ERROR, kSourceFile, __LINE__,
                         "The table \"%s\" has already been processed.", table);
                result_ = false;
            }
        } else {
            for (const char* seen : columns_) {
                if (sameName(seen, column)) {
                    reposLog(log_, KVLOG_ERROR, kSourceFile, __LINE__,
                             "The table \"%s\" has duplicate columns named \"%s\".", table, column);
                    result_ = false;
                    break;
                }
            }
            columns_.push_back(column);
        }

        // Short names are the dictionary's own habit, which no database of
        // this library needs: the shipped dictionary has a longer column
        // (ALERT.AL_SRC_UID), so a longer name is a note for its authors,
        // not a warning on every creation and upgrade.
        if (std::strlen(table) > 6) {
            reposLog(log_, KVLOG_INFO, kSourceFile, __LINE__,
                     "Table name length is longer than 6 chars for table \"%s\"", table);
        }
        if (column != nullptr && std::strlen(column) > 9) {
            reposLog(log_, KVLOG_INFO, kSourceFile, __LINE__,
                     "The column \"%s\" on table \"%s\" has a name longer than 9 chars.", column,
                     table);
        }

        if (spec.indexNumber != 0) {
            const std::string number = std::to_string(spec.indexNumber);
            if ((spec.flags & Indexed) == 0) {
                reposLog(log_, KVLOG_WARNING, kSourceFile, __LINE__,
                         "Table \"%s\" has a index number of \"%s\" on column \"%s\" without index "
                         "creation flag set.  This will not be created.",
                         table, number, column);
            }
            const KvbString qualified = kvbStringFormat("%s.%s", table, column);
            const auto found = indexes_.find(number);
            if (found != indexes_.end()) {
                reposLog(log_, KVLOG_ERROR, kSourceFile, __LINE__,
                         "Index \"%s\" assigned to \"%s\" already in use: %s", number, qualified,
                         found->second);
                result_ = false;
            } else {
                indexes_.emplace(number, qualified);
            }
        } else if ((spec.flags & Indexed) != 0) {
            reposLog(log_, KVLOG_WARNING, kSourceFile, __LINE__,
                     "Table \"%s\" has index flag set on column \"%s\" with number of 0. This is "
                     "invalid.",
                     table, column);
            result_ = false;
        }

        if (spec.type == 4 && spec.size == 0 && (spec.flags & UnlimitedText) == 0) {
            reposLog(log_, KVLOG_WARNING, kSourceFile, __LINE__,
                     "Field \"%s\" on table \"%s\" does not appear to have text length setting "
                     "with flag "
                     "or value.",
                     column, table);
        }
        if (spec.description == nullptr || spec.description[0] == '\0') {
            reposLog(log_, KVLOG_WARNING, kSourceFile, __LINE__,
                     "Field \"%s\" on table \"%s\" does not appear to have a description set.",
                     column, table);
        }

        if ((spec.flags & PrimaryKey) != 0) {
            if (!hasPrimaryKey_) {
                primaryKey_ = column;
                hasPrimaryKey_ = true;
            } else {
                reposLog(
                    log_, KVLOG_WARNING, kSourceFile, __LINE__,
                    "A primary key is being assigned to field \"%s\", a primary key was also found "
                    "for field \"%s\" on table \"%s\".",
                    column, primaryKey_, table);
            }
        }
    }

    Logger* log_;
    bool result_ = true;
    const char* current_ = nullptr;
    std::vector<std::string> processed_;
    std::vector<const char*> columns_;
    std::map<std::string, KvbString> indexes_;
    const char* primaryKey_ = nullptr;  // may be null: the placeholder has no name
    bool hasPrimaryKey_ = false;
};

}  // namespace

void resetColumnSpecs() { mainPosition = 0; }

const ColumnSpec* nextColumnSpec() {
    return nextAt(reposTableColumns, kReposTableColumnCount, mainPosition);
}

const ColumnSpec* getColumnSpec(int index) {
    return recordAt(reposTableColumns, kReposTableColumnCount, index);
}

void resetNCOAColumnSpecs() { ncoaPosition = 0; }

const ColumnSpec* nextNCOAColumnSpec(bool runDetails) {
    int count = 0;
    const ColumnSpec* array = ncoaArray(runDetails, &count);
    return nextAt(array, count, ncoaPosition);
}

const ColumnSpec* getNCOAColumnSpec(int index, bool runDetails) {
    int count = 0;
    const ColumnSpec* array = ncoaArray(runDetails, &count);
    return recordAt(array, count, index);
}

const CompoundIndexSpec* getCompoundIndex(int index) {
    if (index < 0 || index >= kCompoundIndexCount) return nullptr;
    return &compoundIndexes[index];
}

const char* getCompoundIndexReason(int index) {
    if (index < 0 || index >= kCompoundIndexCount) return nullptr;
    return compoundIndexReasons[index];
}

bool validateColumnArrays(const ColumnSpec* main, const ColumnSpec* ncoa, Logger* log) {
    Validator validator(log);
    validator.walk(main);
    validator.walk(ncoa);
    return validator.result();
}

bool validateTableMetadata() {
    return validateColumnArrays(reposTableColumns, ncoaTableColumns, kvlogGetLogger(kLoggerName));
}
