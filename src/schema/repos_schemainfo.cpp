// The schema description file: every table of the main dictionary with its
// category, its description and one line per column, then the compound
// indexes with the reason for each.
#include "schema/repos_schemainfo.h"

#include <cerrno>

#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_format.h"
#include "kvfile/kvfile.h"
#include "reposadmin/entry_points.h"
#include "schema/repos_tables.h"
#include "schema/version.h"

namespace {

// Table text is cut into lines of 80 characters, column entries (with their
// CR LF) into lines of 78, preferring the first blank at this index or later.
constexpr std::size_t kTableTextWidth = 80;
constexpr std::size_t kEntryWidth = 78;
constexpr std::size_t kFirstBreak = 60;

// The length of the next piece of a text that is too long: up to and
// including the first blank from kFirstBreak on, else width characters.
std::size_t pieceLength(std::string_view text, std::size_t width) {
    const std::size_t blank = text.find(' ', kFirstBreak);
    return blank == std::string_view::npos ? width : blank + 1;
}

const char* categoryWord(int category) {
    switch (static_cast<TableCategory>(category)) {
        case TableCategory::Profile: return "Profile";
        case TableCategory::Monitor: return "Monitor";
        case TableCategory::ProfileMonitor: return "Profile/Monitor";
        case TableCategory::Explorer: return "Explorer";
        case TableCategory::Repository: return "Repository";
        default: return "";
    }
}

// A first column's description is the table's text, a TAB, and the column's
// own text; a later TAB belongs to the column's text.
std::string_view tableText(std::string_view description) {
    return description.substr(0, description.find('\t'));
}

std::string_view firstColumnText(std::string_view description) {
    const std::size_t tab = description.find('\t');
    return tab == std::string_view::npos ? std::string_view() : description.substr(tab + 1);
}

std::string columnEntry(const ColumnSpec& column, bool firstColumn) {
    const std::string_view description = column.description != nullptr ? column.description : "";
    const char* name = (column.flags & MetricColumns) != 0 ? "MET_<number>"
                       : column.columnName != nullptr    ? column.columnName
                                                         : "(null)";
    KvbString size("");
    if (column.type == KVB_STRING)
        size = (column.flags & UnlimitedText) != 0 ? KvbString(" (unlimited)")
                                                   : kvbStringFormat(" (%d)", column.size);
    std::string marks;
    if ((column.flags & Indexed) != 0) marks += " indexed";
    if ((column.flags & PrimaryKey) != 0) marks += " primary key";
    return kvbStringFormat("%s %s%s%s - %s\r\n", name, kvbTypeToString(column.type), size, marks,
                           firstColumn ? firstColumnText(description) : description)
        .str();
}

int putTableText(std::string_view text, const SchemaTextSink& put) {
    while (text.size() > kTableTextWidth) {
        const std::size_t n = pieceLength(text, kTableTextWidth);
        if (int rc = put(std::string(text.substr(0, n)) + "\r\n")) return rc;
        text.remove_prefix(n);
    }
    return put(std::string(text) + "\r\n");
}

int putEntry(std::string_view entry, const SchemaTextSink& put) {
    while (entry.size() > kEntryWidth) {
        std::size_t n = pieceLength(entry, kEntryWidth);
        // A cut between the entry's CR and LF would leave a lone CR and a
        // lone LF in the file; cut before the pair instead.
        if (n == entry.size() - 1) --n;
        if (int rc = put("  " + std::string(entry.substr(0, n)) + "\r\n")) return rc;
        entry.remove_prefix(n);
    }
    if (entry.empty()) return 0;
    return put("  " + std::string(entry));
}

}  // namespace

int describeSchema(const ColumnSpecSource& next, const SchemaTextSink& put) {
    if (int rc = put(kvbStringFormat("KORVANTA REPOSITORY SCHEMA - VERSION %d\r\n\r\n",
                                     REPOS_MAJOR_VERSION)
                         .view()))
        return rc;

    bool inTable = false;
    bool previousWasEnd = false;
    for (;;) {
        const ColumnSpec* column = next();
        if (isEndRecord(column)) {
            if (previousWasEnd) break;
            previousWasEnd = true;
            if (inTable) {
                if (int rc = put("\r\n")) return rc;
                inTable = false;
            }
            continue;
        }
        previousWasEnd = false;
        const bool firstColumn = !inTable;
        if (firstColumn) {
            inTable = true;
            const std::string_view description = column->description != nullptr ? column->description : "";
            if (int rc = put(kvbStringFormat("TABLE: %s (%s)\r\n", column->tableName,
                                             categoryWord(column->category))
                                 .view()))
                return rc;
            if (int rc = putTableText(tableText(description), put)) return rc;
        }
        if (int rc = putEntry(columnEntry(*column, firstColumn), put)) return rc;
    }
    return 0;
}

int describeCompoundIndexes(const SchemaTextSink& put) {
    if (int rc = put("INDEXES\r\n")) return rc;
    for (int i = 0; i < kCompoundIndexCount; ++i) {
        const CompoundIndexSpec* spec = getCompoundIndex(i);
        if (spec == nullptr) continue;
        std::string columns = spec->column1 != nullptr ? spec->column1 : "";
        if (spec->column2 != nullptr) columns += std::string(", ") + spec->column2;
        const char* reason = getCompoundIndexReason(i);
        const std::string entry = kvbStringFormat("idx_cpd%d %s (%s) - %s\r\n", spec->number, spec->tableName,
                                                  columns.c_str(), reason != nullptr ? reason : "")
                                      .str();
        if (int rc = putEntry(entry, put)) return rc;
    }
    return put("\r\n");
}

std::string describeSchemaText(const ColumnSpec* columns) {
    std::string text;
    const ColumnSpec* at = columns;
    describeSchema([&at] { return at++; },
                   [&text](std::string_view piece) {
                       text += piece;
                       return 0;
                   });
    return text;
}

extern "C" REPOSADMIN_API int writeRepositorySchemaInfo(const char* path) {
    try {
        KvfTextWriter writer;
        if (int rc = writer.open(KvbString(path))) return rc;
        resetColumnSpecs();
        // The writer keeps the temporary until close() succeeds, so a failure
        // here leaves an earlier file at path whole and removes the temporary.
        const SchemaTextSink put = [&writer](std::string_view piece) { return writer.puts(piece); };
        if (int rc = describeSchema(nextColumnSpec, put)) return rc;
        if (int rc = describeCompoundIndexes(put)) return rc;
        return writer.close();
    } catch (...) {
        // Nothing may throw across the library boundary; only allocation can.
        return ENOMEM;
    }
}
