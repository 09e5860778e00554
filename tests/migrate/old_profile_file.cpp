/*
 * Builds a fixture database in one pass over kLayouts: each old table gets the column list that
 * fits the requested version, a CREATE TABLE made from that text and, apart from info, numbered
 * rows from fill(). The same column text drives the SQL and the generated values, so the two stay
 * in step. The frequency tables follow, because their number depends on the options. RawDb owns
 * the connection and closes it on every return. The tables are written in one transaction, and
 * kOldTables is separate data for the checks, not read while writing.
 */
#include "old_profile_file.h"

#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

namespace oldprofile {

RawDb::RawDb(const std::string& path) {
    // A failed open can still hand back a handle that holds the message, so the text is copied
    // before the close. Clearing db_ makes ok() false and keeps the destructor from closing the
    // handle again.
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
        error_ = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
    }
}

// Closing a null handle does nothing, so a failed open needs no test here. Statements prepared on
// handle() must be finalized first, or sqlite3_close refuses to close.
RawDb::~RawDb() { sqlite3_close(db_); }

bool RawDb::exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    // SQLite allocates the message, so it is copied and then released with sqlite3_free, which
    // accepts null. Success does not clear error_, so read it only after a false result.
    error_ = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return false;
}

// Failures come back in the result and leave error_ alone. The markers start with '<', which
// count() relies on to tell them from a number.
std::string RawDb::text(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        return "<error: " + std::string(sqlite3_errmsg(db_)) + ">";
    std::string out = "<none>";
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        // The pointer belongs to the statement, so the text must be copied into out before the
        // finalize.
        const unsigned char* t = sqlite3_column_text(stmt, 0);
        out = t ? reinterpret_cast<const char*>(t) : "<null>";
    } else if (rc != SQLITE_DONE) {
        out = "<error: " + std::string(sqlite3_errmsg(db_)) + ">";
    }
    sqlite3_finalize(stmt);
    return out;
}

// Gives -1 when the query fails, for example on a missing table, while an empty table gives 0. The
// name goes into the SQL unquoted.
long long RawDb::count(const std::string& table) {
    const std::string n = text("SELECT count(*) FROM " + table);
    return n.empty() || n[0] == '<' ? -1 : std::stoll(n);
}

namespace {

// One layout of one old table, valid from `from` up to (not including)
// `until`.
struct Layout {
    const char* table;
    double from;
    double until;
    // Null for fld, whose long list comes from fldColumns().
    const char* columns;
};

// Keep the rows of one table in ascending order, since the first is the fallback, and their ranges
// adjoining. Version 1.4 takes the second dsn row: 1.4 is outside [0, 1.4) and inside [1.4, 1.6).
const Layout kLayouts[] = {
    {"info", 0, 99, "i_type TEXT, i_version REAL"},
    {"job", 0, 99, "job_id INTEGER, job_date REAL, job_desc TEXT"},
    {"key_values", 0, 99, "v_key TEXT, v_value TEXT"},
    {"jobcfg", 0, 99, "JOB_ID INTEGER, JC_KEY TEXT, JC_VALUE TEXT"},
    {"dsn", 0, 1.4, "dsn_id INTEGER, dsn_name TEXT, dsn_conn TEXT"},
    {"dsn", 1.4, 1.6, "dsn_id INTEGER, job_id INTEGER, dsn_name TEXT, dsn_conn TEXT"},
    {"dsn", 1.6, 99,
     "dsn_id INTEGER, job_id INTEGER, dsn_name TEXT, dsn_conn TEXT, dsn_textfile TEXT"},
    {"tbl", 0, 1.1,
     "dsn_id INTEGER, tbl_id INTEGER, tbl_schema TEXT, tbl_name TEXT, tbl_filter TEXT, "
     "tbl_filter_expr TEXT, "
     "tbl_tot_rows INTEGER, tbl_tot_filtered INTEGER"},
    {"tbl", 1.1, 1.8,
     "dsn_id INTEGER, tbl_id INTEGER, tbl_schema TEXT, tbl_name TEXT, tbl_filter TEXT, "
     "tbl_filter_expr TEXT, "
     "tbl_tot_rows INTEGER, tbl_tot_filtered INTEGER, tbl_sample_int INTEGER"},
    {"tbl", 1.8, 99,
     "dsn_id INTEGER, tbl_id INTEGER, tbl_schema TEXT, tbl_name TEXT, tbl_filter TEXT, "
     "tbl_filter_expr TEXT, "
     "tbl_filter_sql TEXT, tbl_tot_rows INTEGER, tbl_tot_filtered INTEGER, tbl_sample_int INTEGER"},
    {"fld", 0, 1.4, nullptr},   // built below: met_0 to met_22
    {"fld", 1.4, 99, nullptr},  // met_0 to met_23
    {"patdist", 0, 99, "fld_id INTEGER, pa_value TEXT, pa_count INTEGER"},
    {"ptile", 0, 99, "fld_id INTEGER, pt_interval REAL, pt_value REAL"},
    {"outlier", 0, 99, "fld_id INTEGER, ou_type TEXT, ou_ordinal INTEGER, ou_value TEXT"},
    {"pkfk", 0, 99, "fld_id INTEGER, pf_fld_id INTEGER, pf_percent REAL"},
    {"mcdist", 0, 99,
     "FLD_ID INTEGER, MC_VALUE TEXT, MC_COUNT INTEGER, MC_ID INTEGER, FR_VAL TEXT"},
    {"fld_prop", 0, 99,
     "dsn_id INTEGER, tbl_id INTEGER, fld_id INTEGER, pr_name TEXT, pr_value TEXT"},
    {"exec_log", 0, 99,
     "el_id INTEGER, dsn_id INTEGER, tbl_id INTEGER, el_task TEXT, el_status TEXT, el_seconds "
     "INTEGER, "
     "el_message TEXT"},
    {"tbl_notes", 0, 1.8,
     "tn_id INTEGER, tbl_id INTEGER, tn_type TEXT, tn_note TEXT, tn_user TEXT, tn_date REAL"},
    {"tbl_notes", 1.8, 99,
     "tn_id INTEGER, tbl_id INTEGER, tn_type TEXT, tn_note TEXT, tn_user TEXT, tn_date REAL, "
     "ncat_id INTEGER"},
    {"fld_notes", 0, 1.8,
     "fn_id INTEGER, fld_id INTEGER, fn_note TEXT, fn_user TEXT, fn_date REAL"},
    {"fld_notes", 1.8, 99,
     "fn_id INTEGER, fld_id INTEGER, fn_note TEXT, fn_user TEXT, fn_date REAL, ncat_id INTEGER"},
    {"alert", 0, 1.6,
     "al_id INTEGER, job_id INTEGER, al_dsn TEXT, al_schema TEXT, al_tbl TEXT, al_fld TEXT, "
     "al_filt TEXT, "
     "al_desc TEXT, al_rule TEXT, al_error TEXT"},
    {"alert", 1.6, 99,
     "al_id INTEGER, job_id INTEGER, al_dsn TEXT, al_schema TEXT, al_tbl TEXT, al_fld TEXT, "
     "al_filt TEXT, "
     "al_desc TEXT, al_rule TEXT, al_error TEXT, al_textfile TEXT"},
    {"alprop", 0, 99, "AL_ID INTEGER, AP_NAME TEXT, AP_VALUE TEXT"},
    {"tf_info", 0, 1.7,
     "tbl_name TEXT, tf_filename TEXT, tf_delimiter TEXT, tf_textqual TEXT, tf_skiprows INTEGER, "
     "tf_recwidth INTEGER"},
    {"tf_info", 1.7, 99,
     "tbl_name TEXT, tf_filename TEXT, tf_delimiter TEXT, tf_textqual TEXT, tf_skiprows INTEGER, "
     "tf_recwidth INTEGER, tf_maxrows INTEGER, tf_truncate TEXT"},
    {"tff_info", 0, 99,
     "tbl_name TEXT, tff_fieldname TEXT, tff_type TEXT, tff_length INTEGER, tff_startpos INTEGER, "
     "tff_ordinal INTEGER"},
    {"note_cat", 0, 99, "ncat_id INTEGER, ncat_desc TEXT"},
    {"redun", 0, 99,
     "fld_id INTEGER, r_fld_id INTEGER, r_left INTEGER, r_common INTEGER, r_right INTEGER"},
    {"redun2", 0, 99,
     "fld_id INTEGER, r_fld_id INTEGER, r_left INTEGER, r_cmn_left INTEGER, r_right INTEGER, "
     "r_cmn_right INTEGER"},
};

// Five fixed columns plus the met_ columns: 28 in total without met_23, 29 with it.
std::string fldColumns(bool met23) {
    std::string columns =
        "dsn_id INTEGER, tbl_id INTEGER, fld_id INTEGER, fld_type TEXT, fld_name TEXT";
    for (int m = 0; m < (met23 ? 24 : 23); ++m) columns += ", met_" + std::to_string(m) + " REAL";
    return columns;
}

struct Column {
    std::string name;
    std::string type;
};

// Splits at commas and then at the first blank, so "i_type TEXT, i_version REAL" gives {i_type,
// TEXT} and {i_version, REAL}. A type containing a comma, such as one with precision and scale,
// would be cut in two.
std::vector<Column> parseColumns(const std::string& text) {
    std::vector<Column> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(start, end - start);
        while (!item.empty() && item.front() == ' ') item.erase(0, 1);
        const std::size_t blank = item.find(' ');
        out.push_back({item.substr(0, blank), item.substr(blank + 1)});
        start = end + 1;
    }
    return out;
}

// Creates the table and inserts rows numbered from 1; with rows at 0 the table stays empty. The
// type must be spelled exactly INTEGER or REAL, as any other is filled with text.
bool fill(RawDb& db, const std::string& table, const std::string& columnText, int rows,
          std::string* error) {
    const std::vector<Column> columns = parseColumns(columnText);
    if (!db.exec("CREATE TABLE " + table + " (" + columnText + ")")) {
        *error = table + ": " + db.error();
        return false;
    }
    std::string sql = "INSERT INTO " + table + " VALUES (";
    // One placeholder per column: three columns give VALUES (?,?,?).
    for (std::size_t i = 0; i < columns.size(); ++i) sql += i ? ",?" : "?";
    sql += ")";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        *error = sqlite3_errmsg(db.handle());
        return false;
    }
    for (int row = 1; row <= rows; ++row) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            // SQLite numbers parameters from 1, the vector from 0.
            const int p = static_cast<int>(i) + 1;
            const Column& c = columns[i];
            if (c.type == "INTEGER") {
                sqlite3_bind_int64(stmt, p, row);
            } else if (c.type == "REAL") {
                sqlite3_bind_double(stmt, p, row + 0.25);
            } else {
                const std::string text = c.name + "_" + std::to_string(row);
                // The string dies at the end of this block, before the step runs, so
                // SQLITE_TRANSIENT makes SQLite take its own copy.
                sqlite3_bind_text(stmt, p, text.c_str(), static_cast<int>(text.size()),
                                  SQLITE_TRANSIENT);
            }
        }
        if (sqlite3_step(stmt) != SQLITE_DONE) {
            *error = sqlite3_errmsg(db.handle());
            sqlite3_finalize(stmt);
            return false;
        }
        // A stepped statement must be reset before it can be bound again for the next row.
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    return true;
}

}  // namespace

// The names in the first column must match tables in kLayouts. As the writer creates those tables
// at any version, since is what tells a check whether rows should be copied.
const OldTable kOldTables[] = {
    {"job", "JOB", 0},
    {"dsn", "DSN", 0},
    {"tbl", "TBL", 0},
    {"fld", "FLD", 0},
    {"patdist", "PATDST", 0},
    {"ptile", "PTILE", 0},
    {"outlier", "OUTLR", 0},
    {"pkfk", "PKFK", 1.1},
    {"mcdist", "MCDIST", 1.1},
    {"fld_prop", "FLDPRP", 1.1},
    {"exec_log", "EXELOG", 1.2},
    {"tbl_notes", "TBLNOT", 1.4},
    {"fld_notes", "FLDNOT", 1.4},
    {"alert", "ALERT", 1.5},
    {"alprop", "ALPROP", 1.5},
    {"tf_info", "TFINF", 1.6},
    {"tff_info", "TFFINF", 1.6},
    {"note_cat", "NOTCAT", 1.8},
    {"redun", "REDUN2", 1.1},     // redun2 from 2.0
    {"key_values", "JOBCFG", 0},  // jobcfg from 1.4
};
// The size is taken here because the header declares the array without a bound.
const int kOldTableCount = static_cast<int>(sizeof(kOldTables) / sizeof(kOldTables[0]));

bool writeOldProfileFile(const std::string& path, const OldFileOptions& options,
                         std::string* error) {
    // A file left by an earlier run would make CREATE TABLE fail. The result is ignored, as there
    // may be no such file.
    std::remove(path.c_str());
    RawDb db(path);
    if (!db.ok()) {
        *error = db.error();
        return false;
    }
    // One transaction saves a disk sync per insert. On an early return the destructor closes the
    // connection, which rolls the open transaction back.
    db.exec("BEGIN");
    std::vector<std::string> done;
    for (const Layout& layout : kLayouts) {
        bool already = false;
        // A table with several layouts is built when its first row comes up; the later rows are
        // skipped.
        for (const std::string& d : done) already = already || d == layout.table;
        if (already) continue;
        // The layout of the version, or else the table's earliest one.
        const Layout* chosen = nullptr;
        for (const Layout& l : kLayouts) {
            if (std::string(l.table) != layout.table) continue;
            // The first row stands until a matching range replaces it, so a version outside all
            // ranges, such as 99, gets the earliest layout.
            if (chosen == nullptr) chosen = &l;
            if (options.version >= l.from && options.version < l.until) chosen = &l;
        }
        done.emplace_back(layout.table);
        std::string columns = chosen->columns ? chosen->columns : fldColumns(chosen->from >= 1.4);
        // info carries the version itself, so it gets fixed rows whatever options.rows says. The
        // second row means a reader has to select by i_type.
        if (std::string(layout.table) == "info") {
            if (!db.exec("CREATE TABLE info (" + columns + ")") ||
                !db.exec("INSERT INTO info VALUES ('PROFILE_RESULTSET', " +
                         std::to_string(options.version) + "), ('OTHER', 7)")) {
                *error = db.error();
                return false;
            }
            continue;
        }
        if (!fill(db, layout.table, columns, options.rows, error)) return false;
    }
    // Created empty here, because the loop below fills it from the numbered tables.
    if (!fill(db, "frqdist", "fld_id INTEGER, fr_value TEXT, fr_count INTEGER", 0, error))
        return false;
    for (int f = 1; f <= options.frequencyFields; ++f) {
        // Field 1 goes to frqdist7 and field 2 to frqdist8, so the table number differs from the
        // field id. With the defaults, frqdist ends up with 2 x 3 = 6 rows.
        const std::string table = "frqdist" + std::to_string(f + 6);
        if (!fill(db, table, "fr_value TEXT, fr_count INTEGER", options.frequencyRows, error))
            return false;
        if (!db.exec("INSERT INTO frqdist SELECT " + std::to_string(f) +
                     ", fr_value, fr_count FROM " + table)) {
            *error = db.error();
            return false;
        }
    }
    if (!db.exec("COMMIT")) {
        *error = db.error();
        return false;
    }
    return true;
}

}  // namespace oldprofile
