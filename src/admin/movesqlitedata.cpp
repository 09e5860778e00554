// Moving an old single-file profile repository into a new file repository.
//
// The migration runs in two phases over two files opened directly through the
// SQLite layer, the old one only read:
//  1. every dictionary table (monitor tables excepted) in dictionary order:
//     an INSERT of all its columns is prepared on the new file, and the
//     table's reader, chosen by name and old version, feeds it rows inside one
//     transaction of the new file;
//  2. the per-field frequency tables: the old file keeps them either in one
//     table frqdist (below 1.9) or as frqdist<field id> tables; each becomes
//     FRQDST<field id> with its two indexes.
// Invariants:
//  - a table of the new file is either copied whole or left with its initial
//    rows: its transaction commits only after its last row;
//  - names read from the old file reach SQL text only as "frqdist" followed
//    by a field number;
//  - every way out closes both files (RAII) and leaves no transaction open.
#include "admin/movesqlitedata.h"

#include <climits>
#include <string>
#include <string_view>

#include "access/rda_impl.h"
#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_format.h"
#include "kvbase/kvb_message.h"
#include "kvsqlite/kvsqlite.h"
#include "reposadmin/table_columns.h"
#include "reposadmin/repository_status_callback.h"
#include "schema/repos_tables.h"

namespace {

// Handed to kvb_get_message together with __LINE__ as the place a message comes from.
constexpr const char* kSource = "movesqlitedata";

double now() { return KvbDate::currentDate().asDouble(); }

// Names from the old file cannot be bound as parameters where SQL expects a table name, so the
// readers put them through this check before placing them in SELECT text.
bool isPlainName(const KvbString& name) { return rdaIsPlainIdentifier(name.view(), false); }

// The field id of an old frequency table "frqdist<digits>" (letter case
// ignored); false for any other name and for a number beyond an int.
bool oldFrequencyFieldId(const KvbString& name, int* fieldId) {
    constexpr std::string_view kPrefix = "frqdist";
    // At least one digit and at most ten may follow the prefix. The upper bound also keeps the sum
    // below from overflowing: ten digits reach 9999999999 at most, which fits a long long.
    if (name.isNull() || name.length() <= kPrefix.size() || name.length() > kPrefix.size() + 10)
        return false;
    if (!name.startsWith(KvbString(kPrefix), false)) return false;
    long long value = 0;
    for (char c : name.view().substr(kPrefix.size())) {
        // A sign, a blank or a letter rejects the whole name, so "frqdist12a" and "frqdist-1" are
        // not field tables.
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    // Ten digits can still exceed an int: "frqdist2147483647" passes, "frqdist2147483648" does
    // not. On every false return *fieldId keeps its former value.
    if (value > INT_MAX) return false;
    *fieldId = static_cast<int>(value);
    return true;
}

// ---------------------------------------------------------------- readers

// Readers of version-dependent SELECTs; the rows are bound by the base
// bindRow.
class TR_FRQDST final : public TableRead {
  protected:
    // Expects tableName_ to be the old name, such as "frqdist12", although the reader itself is
    // picked by the new name "FRQDST12". Both branches give two columns in the order of the
    // insert's two parameters.
    bool buildSelect() override {
        if (version_ >= 1.9) {
            if (!isPlainName(tableName_)) return false;
            selectText_ = kvbStringFormat("select fr_value, fr_count from %S", tableName_);
            return true;
        }
        // One table held every field's values: "frqdist" and the field id.
        const KvbString table = tableName_.substring(0, 7);
        // Only the first seven characters reach the SQL text as a name; what follows them is
        // turned into a number first.
        if (!isPlainName(table)) return false;
        bool ok = false;
        // With version 1.8 and the name "frqdist12" this gives 12, and the SELECT becomes "select
        // fr_value, fr_count from frqdist where fld_id = 12".
        int fieldId = tableName_.substring(7).asInt(&ok);
        if (!ok) fieldId = 0;
        selectText_ =
            kvbStringFormat("select fr_value, fr_count from %S where fld_id = %d", table, fieldId);
        return true;
    }
};

// Makes its one row itself; a file of any version had one implicit report.
class TR_REPORT final : public TableRead {
  protected:
    // An empty select text makes open() succeed without a cursor, so copyNextRow goes straight to
    // bindRow for each row.
    bool buildSelect() override {
        selectText_ = "";
        rows_ = 0;
        return true;
    }
    bool bindRow(bool*) override {
        // The second call ends the copy. Without this check copyNextRow would go on inserting,
        // because there is no cursor to run out of rows.
        if (rows_ > 0) return false;
        // Read once, so that both date parameters get the same value.
        const double date = now();
        // Parameters are numbered from 0 in the dictionary's column order, so a change of that
        // order must be followed here. Any parameter beyond 5 stays null from copyNextRow. The id
        // 1 is the one TR_JOB uses as its rpt_id.
        insert_->bindInt(0, 1);
        insert_->bindInt(1, 0);
        insert_->bindText(2, KvbString("Default"));
        insert_->bindDouble(3, date);
        insert_->bindDouble(4, date);
        insert_->bindText(5, KvbString("UPGRADE"));
        ++rows_;
        return true;
    }

  private:
    int rows_ = 0;
};

// Files below 1.4 had one implicit job.
class TR_JOB final : public TableRead {
  protected:
    // Below 1.4 the empty text selects the self-made row in bindRow; from 1.4 on the old jobs are
    // read and all put under report 1, the row TR_REPORT makes.
    bool buildSelect() override {
        rows_ = 0;
        selectText_ = version_ < 1.4
                          ? KvbString("")
                          : KvbString("select job_id, 1 as rpt_id, job_date, job_desc from job");
        return true;
    }
    bool bindRow(bool* error) override {
        // Must test the same version limit as buildSelect: from 1.4 on there is a cursor, and the
        // base method copies its current row.
        if (version_ >= 1.4) return TableRead::bindRow(error);
        if (rows_ > 0) return false;
        // Job 1 of report 1. TR_DSN and TR_JOBCFG write the same job_id 1 for files below 1.4, so
        // their rows belong to this job.
        insert_->bindInt(0, 1);
        insert_->bindInt(1, 1);
        insert_->bindDouble(2, now());
        insert_->bindText(3, KvbString("Default"));
        ++rows_;
        return true;
    }

  private:
    int rows_ = 0;
};

class TR_DSN final : public TableRead {
  protected:
    bool buildSelect() override {
        selectText_ =
            version_ < 1.4
                ? "select dsn_id, 1 as job_id, dsn_name, dsn_conn, 'N' as dsn_tf from dsn"
            : version_ < 1.6
                ? "select dsn_id, job_id, dsn_name, dsn_conn, 'N' as dsn_tf from dsn"
                : "select dsn_id, job_id, dsn_name, dsn_conn, dsn_textfile as dsn_tf from dsn";
        return true;
    }
};

// Used only below 1.4, through the below14 entry of kReaderChoices. The old key_values table has
// no job column, so each pair is assigned to job 1, the one TR_JOB makes.
class TR_JOBCFG final : public TableRead {
  protected:
    bool buildSelect() override {
        selectText_ = "select 1 as job_id, v_key, v_value from key_values";
        return true;
    }
};

class TR_TBL final : public TableRead {
  protected:
    // Each text yields ten columns in the same order, which bindRow relies on: 3 is the table
    // name, 5 the filter expression and 6 the filter SQL. Below 1.8 column 6 is an empty text, and
    // below 1.1 the sample interval is 1.
    bool buildSelect() override {
        selectText_ =
            version_ < 1.1
                ? "select dsn_id, tbl_id, tbl_schema, tbl_name, tbl_filter, tbl_filter_expr, '' as "
                  "tbl_fsql, tbl_tot_rows, tbl_tot_filtered, 1 as tbl_sint from tbl"
            : version_ < 1.8
                ? "select dsn_id, tbl_id, tbl_schema, tbl_name, tbl_filter, tbl_filter_expr, '' as "
                  "tbl_fsql, tbl_tot_rows, tbl_tot_filtered, tbl_sample_int from tbl"
                : "select dsn_id, tbl_id, tbl_schema, tbl_name, tbl_filter, tbl_filter_expr, "
                  "tbl_filter_sql, tbl_tot_rows, tbl_tot_filtered, tbl_sample_int from tbl";
        return true;
    }
    bool bindRow(bool* error) override {
        // The base method binds all columns straight across first; the lines below then bind two
        // of them again, and the later binding counts.
        if (!TableRead::bindRow(error)) return false;
        // Before 1.8 a source without a table name kept its SQL in the filter
        // expression; it belongs in the filter SQL now. A NULL name is no
        // name either.
        if (version_ < 1.8 && cursor() != nullptr && cursor()->getText(3).isEmpty()) {
            // The two calls swap the columns: parameter 6 gets the old filter expression and
            // parameter 5 the empty text selected as tbl_fsql. Both read from the cursor, not from
            // the insert, so the first call does not disturb the second.
            copyColumn(6, 5);
            copyColumn(5, 6);
        }
        return true;
    }
};

class TR_FLD final : public TableRead {
  protected:
    // Five key and name columns are followed by met_0 to met_23, the same 24 metric columns that
    // readTargetTable expands for the insert. Below 1.4 the last one is a constant 0, which keeps
    // the count at 29.
    bool buildSelect() override {
        selectText_ = kvbStringFormat(
            "select dsn_id, tbl_id, fld_id, fld_type, fld_name, met_0, met_1, met_2, met_3,met_4, "
            "met_5, met_6, met_7, met_8, met_9, met_10, met_11, met_12, met_13, met_14, "
            "met_15,met_16, met_17, met_18, met_19, met_20, met_21, met_22, %s from fld",
            version_ < 1.4 ? "0 as met_23" : "met_23");
        return true;
    }
};

// A reader whose SELECT does not depend on the version.
template <const char* kSelect>
class FixedSelectReader : public TableRead {
  protected:
    bool buildSelect() override {
        selectText_ = kSelect;
        return true;
    }
};

// These texts are named arrays because a string literal cannot be a template argument. Their
// column order must follow the dictionary's, since rows are copied by position; the "as" names
// only show the new column a renamed one goes to.
constexpr char kPatdstSelect[] = "select fld_id, pa_value, pa_count from patdist";
constexpr char kPtileSelect[] = "select fld_id, pt_interval as pt_intvl, pt_value from ptile";
constexpr char kOutlrSelect[] =
    "select fld_id, ou_type, ou_ordinal as ou_ordnl, ou_value from outlier";
constexpr char kPkfkSelect[] = "select fld_id, pf_fld_id, pf_percent from pkfk";
constexpr char kFldprpSelect[] = "select dsn_id, tbl_id, fld_id, pr_name, pr_value from fld_prop";
constexpr char kExelogSelect[] =
    "select el_id, dsn_id, tbl_id, el_task, el_status, el_seconds, el_message from exec_log";
constexpr char kTffinfSelect[] =
    "select tbl_name, tff_fieldname, tff_type, tff_length, tff_startpos, tff_ordinal from tff_info";
constexpr char kNotcatSelect[] = "select ncat_id, ncat_desc from note_cat";

class TR_PATDST final : public FixedSelectReader<kPatdstSelect> {};
class TR_PTILE final : public FixedSelectReader<kPtileSelect> {};
class TR_OUTLR final : public FixedSelectReader<kOutlrSelect> {};
class TR_PKFK final : public FixedSelectReader<kPkfkSelect> {};
class TR_FLDPRP final : public FixedSelectReader<kFldprpSelect> {};
class TR_EXELOG final : public FixedSelectReader<kExelogSelect> {};
class TR_TFFINF final : public FixedSelectReader<kTffinfSelect> {};
class TR_NOTCAT final : public FixedSelectReader<kNotcatSelect> {};

// Notes gained a category in 1.8.
class TR_TBLNOT final : public TableRead {
  protected:
    // Of the version limits, the table of choices lets this reader start at 1.4, so the first text
    // serves versions from 1.4 up to but not including 1.8 and gives their notes category 0.
    bool buildSelect() override {
        selectText_ = version_ < 1.8 ? "select tn_id, tbl_id, tn_type, tn_note, tn_user, tn_date, "
                                       "0 as ncat_id from tbl_notes"
                                     : "select tn_id, tbl_id, tn_type, tn_note, tn_user, tn_date, "
                                       "ncat_id from tbl_notes";
        return true;
    }
};

class TR_FLDNOT final : public TableRead {
  protected:
    // Follows the same limits as TR_TBLNOT: notes from files of 1.4 to below 1.8 get category 0.
    bool buildSelect() override {
        selectText_ =
            version_ < 1.8
                ? "select fn_id, fld_id, fn_note, fn_user, fn_date, 0 as ncat_id from fld_notes"
                : "select fn_id, fld_id, fn_note, fn_user, fn_date, ncat_id from fld_notes";
        return true;
    }
};

// Text files as sources came with 1.6.
class TR_ALERT final : public TableRead {
  protected:
    // Chosen from 1.5 on, so the first text only serves versions from 1.5 to below 1.6, whose
    // alerts are all marked 'N'.
    bool buildSelect() override {
        selectText_ =
            version_ < 1.6
                ? "select al_id, job_id, al_dsn, al_schema, al_tbl, al_fld, al_filt, al_desc, "
                  "al_rule, al_error, 'N' as al_textfile from alert"
                : "select al_id, job_id, al_dsn, al_schema, al_tbl, al_fld, al_filt, al_desc, "
                  "al_rule, al_error, al_textfile from alert";
        return true;
    }
};

// Has the same version range and the same 'N' filler as TR_ALERT.
class TR_CHART final : public TableRead {
  protected:
    bool buildSelect() override {
        selectText_ =
            version_ < 1.6
                ? "select ch_id, ch_dsn, ch_schema, ch_tbl, ch_fld, ch_filt, ch_desc, 'N' as "
                  "ch_textfile from chart"
                : "select ch_id, ch_dsn, ch_schema, ch_tbl, ch_fld, ch_filt, ch_desc, "
                  "ch_textfile from chart";
        return true;
    }
};

// Chosen from 1.6 on; a file below 1.7 gets 0 for the row limit and 'N' for truncation, in the
// last two positions.
class TR_TFINF final : public TableRead {
  protected:
    bool buildSelect() override {
        selectText_ = version_ < 1.7
                          ? "select tbl_name, tf_filename, tf_delimiter, tf_textqual, tf_skiprows, "
                            "tf_recwidth, 0 as tf_maxrows, 'N' as tf_truncate from tf_info"
                          : "select tbl_name, tf_filename, tf_delimiter, tf_textqual, tf_skiprows, "
                            "tf_recwidth, tf_maxrows, tf_truncate from tf_info";
        return true;
    }
};

// Below 2.0 the rows come from a table of another name, redun, which has a single common count.
// That count goes to the left side (position 3), and the right side (position 5) is set to 0.
class TR_REDUN2 final : public TableRead {
  protected:
    bool buildSelect() override {
        selectText_ =
            version_ < 2.0
                ? "select fld_id, r_fld_id, r_left, r_common as r_cmnlft, r_right, 0 as "
                  "r_cmnrgt from redun"
                : "select fld_id, r_fld_id, r_left, r_cmn_left, r_right, r_cmn_right from redun2";
        return true;
    }
};

// Gives each reader class a plain function of one type, so that kReaderChoices can hold them as
// pointers. The new object must be given to a TableReadHold, as only close() frees it.
template <class Reader>
TableRead* make() {
    return new Reader();
}

// The selection table: the first row whose name matches decides; its
// version condition not met means the table is not copied. minVersion 0
// accepts any version.
struct ReaderChoice {
    const char* name;
    bool prefix;  // name is a prefix (of six letters)
    double minVersion;
    TableRead* (*below14)();  // the reader below 1.4 where it differs, else null
    TableRead* (*reader)();   // null: no reader at all
};

// Names are compared whole except where prefix is set, so "job" does not catch "jobcfg". The
// entries with no reader are needed: a table missing from this list is not left out but gets the
// base reader at the end of createTableReader.
const ReaderChoice kReaderChoices[] = {
    {"info", false, 0, nullptr, nullptr},
    {"ucurid", false, 0, nullptr, nullptr},
    {"folder", false, 0, nullptr, nullptr},
    {"frqdst", true, 0, nullptr, make<TR_FRQDST>},
    {"report", false, 0, nullptr, make<TR_REPORT>},
    {"job", false, 0, nullptr, make<TR_JOB>},
    {"dsn", false, 0, nullptr, make<TR_DSN>},
    {"jobcfg", false, 0, make<TR_JOBCFG>, make<TableRead>},
    {"tbl", false, 0, nullptr, make<TR_TBL>},
    {"fld", false, 0, nullptr, make<TR_FLD>},
    {"patdst", false, 0, nullptr, make<TR_PATDST>},
    {"ptile", false, 0, nullptr, make<TR_PTILE>},
    {"outlr", false, 0, nullptr, make<TR_OUTLR>},
    {"pkfk", false, 1.1, nullptr, make<TR_PKFK>},
    {"mcdist", false, 1.1, nullptr, make<TableRead>},
    {"fldprp", false, 1.1, nullptr, make<TR_FLDPRP>},
    {"exelog", false, 1.2, nullptr, make<TR_EXELOG>},
    {"tblnot", false, 1.4, nullptr, make<TR_TBLNOT>},
    {"fldnot", false, 1.4, nullptr, make<TR_FLDNOT>},
    {"alert", false, 1.5, nullptr, make<TR_ALERT>},
    {"alprop", false, 1.5, nullptr, make<TableRead>},
    {"chart", false, 1.5, nullptr, make<TR_CHART>},
    {"chprop", false, 1.5, nullptr, make<TableRead>},
    {"tfinf", false, 1.6, nullptr, make<TR_TFINF>},
    {"tffinf", false, 1.6, nullptr, make<TR_TFFINF>},
    {"notcat", false, 1.8, nullptr, make<TR_NOTCAT>},
    {"redun2", false, 1.1, nullptr, make<TR_REDUN2>},
};

}  // namespace

// ---------------------------------------------------------------- TableRead

TableRead::~TableRead() = default;

// Examples: "jobcfg" at 1.3 gives TR_JOBCFG and at 1.4 the base reader; "pkfk" at 1.0 gives null,
// at 1.1 TR_PKFK; "FRQDST12" matches the prefix entry at any version.
TableReadHold createTableReader(const KvbString& tableName, double sourceVersion) {
    for (const ReaderChoice& choice : kReaderChoices) {
        const bool match = choice.prefix ? tableName.startsWith(KvbString(choice.name), false)
                                         : tableName.equals(KvbString(choice.name), false);
        if (!match) continue;
        // Returns at once instead of looking further, so a matched table that is too new for the
        // old file does not fall through to the base reader.
        if (choice.reader == nullptr || sourceVersion < choice.minVersion) return TableReadHold();
        if (choice.below14 != nullptr && sourceVersion < 1.4)
            return TableReadHold(choice.below14());
        return TableReadHold(choice.reader());
    }
    return TableReadHold(new TableRead());
}

// The arguments are stored before buildSelect runs, because the overrides read version_ and
// tableName_ and the base method also reads columns_.
bool TableRead::open(double sourceVersion, SqliteDatabase* source, SqliteStatement* insert,
                     const std::vector<KvbString>& columns, const KvbString& tableName,
                     RepositoryStatusCallback* callback) {
    version_ = sourceVersion;
    source_ = source;
    insert_ = insert;
    columns_ = &columns;
    tableName_ = tableName;
    callback_ = callback;
    // The cursor comes from the select statement, so it goes first, here as in close().
    cursor_.reset();
    select_.reset();
    insertFailed_ = false;

    if (!buildSelect()) return false;
    // No statement is prepared for a reader that makes its own rows; cursor_ stays null, which is
    // how copyNextRow and copyColumn recognise this case.
    if (selectText_.isEmpty()) return true;
    callback_->reportMessage(selectText_);
    select_ = source_->prepare(selectText_);
    if (!select_) {
        callback_->reportMessage(source_->getErrorMessage());
        return false;
    }
    cursor_ = select_->query();
    return cursor_ != nullptr;
}

// False has three causes, told apart afterwards: insertFailed() for a refused row, *error for a
// failed read, and neither for a normal end. Callers must therefore check both before they commit.
bool TableRead::copyNextRow(bool* error) {
    *error = false;
    if (cursor_) {
        const int status = cursor_->step();
        // The step gives 1 for a row and 0 after the last one; any other status is a read error.
        if (status == 0) return false;
        if (status != 1) {
            *error = true;
            return false;
        }
    }
    // Every parameter starts as null, so one that bindRow does not set is inserted as NULL. This
    // is what lets TR_REPORT and TR_JOB bind only the columns they know.
    for (std::size_t i = 0; i < columns_->size(); ++i) insert_->bindNull(static_cast<int>(i));
    if (!bindRow(error)) return false;
    if (insert_->execute()) return true;
    insertFailed_ = true;
    return false;
}

void TableRead::copyColumn(int target, int source) {
    // The null test comes before the type switch, since a null would otherwise end up in the
    // default branch and be bound as text.
    if (!cursor_ || cursor_->isNull(source)) {
        insert_->bindNull(target);
        return;
    }
    // The type is asked for each value, not once per column, because SQLite lets the rows of one
    // column hold different types.
    switch (cursor_->getColumnType(source)) {
        // 64 bits: row counts of large tables do not fit an int.
        case KVSQLITE_INTEGER:
            insert_->bindInt(target, cursor_->getInt64(source));
            break;
        case KVSQLITE_FLOAT:
            insert_->bindDouble(target, cursor_->getDouble(source));
            break;
        default:
            insert_->bindText(target, cursor_->getText(source));
            break;
    }
}

// The deleter of TableReadHold calls this, so a held reader must not be closed by hand as well.
// finish() runs while the cursor and statement still exist, and nothing may touch the object after
// the delete.
void TableRead::close() {
    finish();
    cursor_.reset();
    select_.reset();
    delete this;
}

bool TableRead::buildSelect() {
    selectText_ = baseSelect();
    // An empty text means failure here, whereas an override that returns true with an empty text
    // announces self-made rows.
    return !selectText_.isEmpty();
}

bool TableRead::bindRow(bool*) {
    // Source and target share one index, so a SELECT must list its columns in the order of the
    // insert list.
    for (std::size_t i = 0; i < columns_->size(); ++i)
        copyColumn(static_cast<int>(i), static_cast<int>(i));
    return true;
}

KvbString TableRead::baseSelect() const {
    // Only the table name is checked; the column names come from the caller's list, which the
    // migration fills from its own dictionary. The empty result makes buildSelect, and with it
    // open(), return false.
    if (!isPlainName(tableName_)) return KvbString("");
    std::string text = "SELECT ";
    for (std::size_t i = 0; i < columns_->size(); ++i) {
        if (i > 0) text += ',';
        text += (*columns_)[i].str();
    }
    text += " FROM ";
    text += tableName_.str();
    return KvbString(std::move(text));
}

// ---------------------------------------------------------------- the migration

namespace {

// One transaction of the new file; rolled back unless committed.
class NewFileTransaction {
  public:
    explicit NewFileTransaction(SqliteDatabase* db) : db_(db) {}
    ~NewFileTransaction() {
        // Runs on each exit between begin() and a successful commit(), including a "continue" in
        // the table loop. If begin() failed, open_ is false and nothing is rolled back.
        if (open_) db_->execute("ROLLBACK TRANSACTION");
    }
    NewFileTransaction(const NewFileTransaction&) = delete;
    NewFileTransaction& operator=(const NewFileTransaction&) = delete;

    bool begin() { return open_ = db_->execute("BEGIN TRANSACTION"); }
    bool commit() {
        // After a failed commit open_ stays true, so the destructor still rolls the transaction
        // back.
        if (!db_->execute("COMMIT TRANSACTION")) return false;
        open_ = false;
        return true;
    }

  private:
    SqliteDatabase* db_;
    bool open_ = false;
};

// One dictionary table: its name, category and insert column list.
struct TargetTable {
    const char* name = nullptr;
    int category = 0;
    std::vector<KvbString> columns;
    KvbString insertSql;
};

// Reads the table starting at spec (not an end record) and leaves spec on
// the end record closing it.
TargetTable readTargetTable(const ColumnSpec*& spec) {
    // Name and category are taken from the first record, before the loop moves spec on; they stand
    // for the whole table.
    TargetTable table;
    table.name = spec->tableName;
    table.category = spec->category;
    std::string names, markers;
    for (; !isEndRecord(spec); ++spec) {
        if (!names.empty()) {
            names += ", ";
            markers += ", ";
        }
        // One such record stands for 24 columns, MET_0 to MET_23. Names, markers and table.columns
        // grow together, so parameter i always belongs to columns[i], which is what the readers'
        // binding by position depends on.
        if ((spec->flags & MetricColumns) != 0) {
            for (int m = 0; m < 24; ++m) {
                const KvbString column = kvbStringFormat("MET_%d", m);
                if (m > 0) {
                    names += ',';
                    markers += ',';
                }
                names += column.str();
                markers += '?';
                table.columns.push_back(column);
            }
            continue;
        }
        names += spec->columnName;
        markers += '?';
        table.columns.emplace_back(spec->columnName);
    }
    // For a table T with columns A and B the text is: INSERT INTO "T" (A, B) VALUES (?, ?).
    table.insertSql =
        kvbStringFormat("INSERT INTO \"%s\" (%s) VALUES (%s)", table.name, names, markers);
    return table;
}

class Migration {
  public:
    Migration(RepositoryStatusCallback* callback, KvbString* error, MoveSqliteOutcome* outcome)
        : callback_(callback), error_(error), outcome_(outcome) {}

    bool run(const KvbString& oldFile, const KvbString& newFile) {
        oldDb_ = openSqliteDatabase(oldFile, 0);
        if (!oldDb_) return fail(getSqliteErrorMessage());
        // The version steers every later choice of reader and SELECT, so it is read first. A file
        // without it is refused before the new file is even opened.
        if (!oldDb_->queryDouble("SELECT i_version FROM info WHERE i_type='PROFILE_RESULTSET'",
                                 &version_))
            return fail(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1289));
        newDb_ = openSqliteDatabase(newFile, 0);
        if (!newDb_) return fail(getSqliteErrorMessage());
        // The frequency tables are reached only when the dictionary phase returns true; skipped
        // tables do not prevent that, a cancel or a failure on the new file does.
        if (!copyDictionaryTables()) return false;
        return copyFrequencyTables();
    }

  private:
    bool fail(const KvbString& text) {
        *error_ = text;
        callback_->reportMessage(text);
        return false;
    }
    // A table that is reported and left out; the migration goes on.
    void skip(const KvbString& text) {
        *error_ = text;
        callback_->reportMessage(text);
        ++outcome_->tablesSkipped;
    }
    // Clears the text because a table skipped earlier may have left its message there.
    bool cancel() {
        *error_ = "";
        outcome_->cancelled = true;
        return false;
    }
    // A refused row ends the migration: a table copied in part would pass for
    // a whole one.
    bool insertFailed(const char* table, SqliteStatement& insert) {
        *error_ = insert.getErrorMessage();
        callback_->reportMessage(kvbStringFormat("Table %s: %S", table, *error_));
        return false;
    }
    // Called only after a commit, so rows that were rolled back never enter rowsCopied.
    void reportRows(std::int64_t rows) {
        outcome_->rowsCopied += rows;
        callback_->reportMessage(kvbStringFormat("%d rows inserted", rows));
    }

    bool copyDictionaryTables() {
        // readTargetTable leaves spec on the end record of its table and ++spec steps over it. The
        // loop ends when an end record stands where the next table would begin.
        for (const ColumnSpec* spec = reposTableColumns; !isEndRecord(spec); ++spec) {
            const TargetTable table = readTargetTable(spec);
            if (table.category == static_cast<int>(TableCategory::Monitor)) continue;
            if (!callback_->reportProgress(kvbStringFormat("Table %s", table.name)))
                return cancel();

            callback_->reportMessage(table.insertSql);
            std::unique_ptr<SqliteStatement> insert = newDb_->prepare(table.insertSql);
            // Trouble with the new file ends the migration, while trouble reading the old one
            // below only skips the table.
            if (!insert) return fail(newDb_->getErrorMessage());
            TableReadHold reader = createTableReader(KvbString(table.name), version_);
            // A table with no reader for this version is passed over without a message and is not
            // counted in tablesSkipped.
            if (!reader) continue;
            if (!reader->open(version_, oldDb_.get(), insert.get(), table.columns,
                              KvbString(table.name), callback_)) {
                skip(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1290, table.name));
                continue;
            }
            // Declared inside the loop body, after the statement and the reader, so it ends with
            // each round and before those two.
            NewFileTransaction transaction(newDb_.get());
            if (!transaction.begin()) return fail(newDb_->getErrorMessage());
            std::int64_t rows = 0;
            bool readError = false;
            while (reader->copyNextRow(&readError)) ++rows;
            // Must come before the commit and apart from readError, which stays false when an
            // insert is refused. The statement's error text is fetched while the transaction is
            // still open, before the rollback.
            if (reader->insertFailed()) return insertFailed(table.name, *insert);
            if (readError) {
                // The transaction's end takes the rows copied so far back out.
                skip(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1291, table.name));
                continue;
            }
            if (!transaction.commit()) return fail(newDb_->getErrorMessage());
            reportRows(rows);
        }
        return true;
    }

    bool copyFrequencyTables() {
        // Both queries yield names of the form "frqdist12". Below 1.9 they are built from the
        // field ids of the one table, one name per id; from 1.9 on they are real table names, and
        // the bare name "frqdist" is left out.
        const char* listSql =
            version_ < 1.9 ? "SELECT 'frqdist' || fld_id from frqdist group by fld_id"
                           : "SELECT name FROM sqlite_master where type='table' and name like "
                             "'frqdist%' and name <> 'frqdist' and name <> 'FRQDIST'";
        std::vector<KvbString> oldNames;
        // A failed listing is not an error of the migration: it is reported, *error and
        // tablesSkipped stay as they are, and the call still returns true.
        if (!oldDb_->queryText(listSql, -1, &oldNames)) {
            callback_->reportMessage("Couldn't get list of freq dist tables");
            return true;
        }
        // Two columns for the two markers of the frequency insert. Their count sets how many
        // values the reader binds per row.
        const std::vector<KvbString> columns{KvbString("fr_value"), KvbString("fr_count")};
        for (const KvbString& oldName : oldNames) {
            int fieldId = 0;
            // Only the check matters here: the number itself is not used further, and
            // copyFrequencyTable takes the digits from the name again.
            if (!oldFrequencyFieldId(oldName, &fieldId)) {
                skip(
                    kvbStringFormat("Frequency table \"%S\" is skipped: its name is not frqdist "
                                    "followed by a field number.",
                                    oldName));
                continue;
            }
            if (!copyFrequencyTable(oldName, columns)) return false;
        }
        return true;
    }

    // For statements on the new file that run outside a transaction of this class; a failure is
    // reported and becomes the result.
    bool runNew(const KvbString& sql) {
        callback_->reportMessage(sql);
        return newDb_->execute(sql) || fail(newDb_->getErrorMessage());
    }

    bool copyFrequencyTable(const KvbString& oldName, const std::vector<KvbString>& columns) {
        // Drops the seven characters of "frqdist" and keeps the digits: "frqdist12" becomes
        // "FRQDST12". The name must have passed oldFrequencyFieldId, since it goes into the SQL
        // text unquoted.
        const KvbString newName = KvbString("FRQDST") + oldName.substring(7);
        if (!runNew(kvbStringFormat(
                "CREATE TABLE %S (fr_value TEXT, fr_count INTEGER, fr_mcval TEXT)", newName)))
            return false;
        // Begins after CREATE TABLE, so a rollback removes the copied rows but not the new table.
        NewFileTransaction transaction(newDb_.get());
        if (!transaction.begin()) return fail(newDb_->getErrorMessage());
        callback_->reportMessage("BEGIN TRANSACTION");
        // fr_mcval is not listed, so it is NULL in every copied row.
        const KvbString insertSql =
            kvbStringFormat("INSERT INTO %S (fr_value, fr_count) VALUES (?,?)", newName);
        callback_->reportMessage(insertSql);
        std::unique_ptr<SqliteStatement> insert = newDb_->prepare(insertSql);
        if (!insert) return fail(newDb_->getErrorMessage());

        // Two names are in play: the new one selects TR_FRQDST by its prefix, and the old one goes
        // to open() for the SELECT. The old name would match no entry and get the base reader,
        // which cannot split off a field id for files below 1.9.
        TableReadHold reader = createTableReader(newName, version_);
        if (!reader ||
            !reader->open(version_, oldDb_.get(), insert.get(), columns, oldName, callback_))
            return fail(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1292, newName));
        std::int64_t rows = 0;
        bool readError = false;
        while (reader->copyNextRow(&readError)) ++rows;
        if (reader->insertFailed()) return insertFailed(newName.c_str(), *insert);
        // Unlike a dictionary table, a frequency table that cannot be read ends the migration
        // instead of being skipped.
        if (readError)
            return fail(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1293, newName));
        if (!transaction.commit()) return fail(newDb_->getErrorMessage());
        callback_->reportMessage("COMMIT TRANSACTION");
        reportRows(rows);
        // The indexes are built once the rows are committed, so the inserts do not have to
        // maintain them. For FRQDST12 they are FRQDST12_fr_value and FRQDST12_fr_count; if the
        // first fails, the second is not tried.
        return runNew(
                   kvbStringFormat("CREATE INDEX %S_fr_value on %S(fr_value)", newName, newName)) &&
               runNew(
                   kvbStringFormat("CREATE INDEX %S_fr_count on %S(fr_count)", newName, newName));
    }

    RepositoryStatusCallback* callback_;
    KvbString* error_;
    MoveSqliteOutcome* outcome_;
    double version_ = 0.0;
    // Declared before the readers and statements of each table, which are
    // locals: those end first.
    std::unique_ptr<SqliteDatabase> oldDb_;
    std::unique_ptr<SqliteDatabase> newDb_;
};

}  // namespace

bool moveSqliteData(const KvbString& oldFile, const KvbString& newFile,
                    RepositoryStatusCallback* callback, KvbString* error,
                    MoveSqliteOutcome* outcome) {
    MoveSqliteOutcome local;
    // A local object stands in for a null outcome, so the migration can write its counts without
    // testing the pointer. A caller's object is reset before the argument check, so it holds no
    // counts from an earlier call even when that check fails.
    MoveSqliteOutcome* out = outcome != nullptr ? outcome : &local;
    *out = MoveSqliteOutcome();
    if (callback == nullptr || error == nullptr) {
        if (error != nullptr)
            *error = "The migration of an old profile file needs a status callback.";
        return false;
    }
    Migration migration(callback, error, out);
    return migration.run(oldFile, newFile);
}
