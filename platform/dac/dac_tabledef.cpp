// Table definitions and the DDL text of each dialect.
#include <memory>
#include <set>
#include <string>

#include "dac/dac_support.h"

namespace {

// Builds CREATE, DROP and ALTER statements for a table definition and decides which names may go
// into them. Names are stored unchecked; each SQL method checks the ones it uses, splitting them
// at dots and accepting parts that are plain or properly quoted, and only then assembles the text.
// The helpers that add quotes escape nothing, so that order matters. A definition either starts
// empty or is loaded with the columns of an existing table, and only a loaded one offers ALTER
// statements. Free functions below share the same name rules and choose column types.
bool isIdentChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c >= 0x80;
}

bool isPlainPart(std::string_view part) {
    if (part.empty()) return false;
    // Bytes from 0x80 up pass, so UTF-8 names count as plain without being decoded. A leading
    // digit passes too.
    for (unsigned char c : part)
        if (!isIdentChar(c)) return false;
    return true;
}

// Splits at "." outside quotes.
std::vector<std::string_view> splitParts(std::string_view name, std::string_view quote) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    bool inQuote = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (!quote.empty() && name.compare(i, quote.size(), quote) == 0) {
            // A doubled quote flips the state twice and so stays inside the name. With the quote
            // ", the text "a.b".c splits into "a.b" and c.
            inQuote = !inQuote;
            // The loop adds the remaining one, so a quote of several characters is stepped over
            // whole.
            i += quote.size() - 1;
            continue;
        }
        if (name[i] == '.' && !inQuote) {
            parts.push_back(name.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last part is pushed even when empty, so the result has at least one element and
    // withoutSchema may call back() on it. The empty part of "a." is turned down later by the name
    // check.
    parts.push_back(name.substr(start));
    return parts;
}

// Between quotes anything but a NUL is a name, as long as each quote inside
// is doubled: the text then ends where the name does.
bool isQuotedPart(std::string_view part, std::string_view quote) {
    // Two quotes and at least one byte between them; an empty quoted name is refused.
    if (quote.empty() || part.size() < 2 * quote.size() + 1) return false;
    if (part.substr(0, quote.size()) != quote || part.substr(part.size() - quote.size()) != quote)
        return false;
    std::string_view inner = part.substr(quote.size(), part.size() - 2 * quote.size());
    if (inner.find('\0') != std::string_view::npos) return false;
    while (!inner.empty()) {
        const std::size_t at = inner.find(quote);
        if (at == std::string_view::npos) return true;
        // For "a""b" the inner text is a""b: the quote at 1 is followed by another, three bytes
        // are dropped and b remains, which passes. A lone quote at the very end compares against
        // nothing and fails.
        if (inner.compare(at + quote.size(), quote.size(), quote) != 0) return false;
        inner.remove_prefix(at + 2 * quote.size());
    }
    return true;
}

// The SQL methods return a null KvbString on failure and leave the reason in getErrorMessage(); a
// success clears it. release() deletes the object, and with it the columns handed out by getColumn
// and addColumn.
class TableDefinitionImpl : public DacTableDefinition {
public:
    TableDefinitionImpl(DacDialect dialect, KvbString quote)
        : dialect_(dialect), quote_(dialect == DacDialect::GenericOdbc ? quote : KvbString("")) {
        if (quote_.isNull()) quote_ = KvbString("");
        // PostgreSQL's names stay unquoted so that the server folds them, but
        // a name that folding would change (a schema "Sales") comes quoted
        // and is written as it comes.
        acceptedQuote_ = dialect == DacDialect::PostgreSQL ? KvbString("\"") : quote_;
    }

    // Meant for a fresh object, since columns are appended. The count taken after the loop
    // separates the columns the table already has from those added later, which getAlterSql turns
    // into statements.
    void load(const KvbString& name, const KvbString& schema,
              const std::vector<DacColumnDefinition>& columns) {
        name_ = name;
        schema_ = schema;
        for (const DacColumnDefinition& c : columns)
            columns_.push_back(std::make_unique<DacColumnDefinition>(c));
        readColumns_ = columns_.size();
        read_ = true;
    }

    void setName(const KvbString& name) override { name_ = name; }
    KvbString getName() override { return name_; }
    void setSchema(const KvbString& schema) override { schema_ = schema; }
    KvbString getSchema() override { return schema_; }
    int getColumnCount() override { return static_cast<int>(columns_.size()); }

    DacColumnDefinition* getColumn(int position) override {
        if (position < 0 || position >= getColumnCount()) return nullptr;
        return columns_[static_cast<std::size_t>(position)].get();
    }

    KvbString getColumnTypeText(int position) override {
        DacColumnDefinition* c = getColumn(position);
        return c ? c->sqlType : KvbString();
    }

    // The returned column belongs to this definition. Its type text is worked out here once, so
    // changing type or size through the pointer later does not alter the SQL; sqlType has to be
    // changed for that. The name is not checked until a statement is built.
    DacColumnDefinition* addColumn(const KvbString& name, int type, int size) override {
        auto column = std::make_unique<DacColumnDefinition>();
        column->name = name;
        column->type = type;
        column->size = size;
        column->sqlType = dacTypeText(dialect_, type, size);
        columns_.push_back(std::move(column));
        return columns_.back().get();
    }

    KvbString getCreateTableSql() override {
        if (!checkTable()) return KvbString();
        if (columns_.empty()) return fail(dacMessage(29));
        std::string sql = "CREATE TABLE " + qualifiedTable() + " (";
        // Key columns gather in table order into one clause after the columns, which also covers a
        // key of several columns. With the ODBC quote ", table t and a non-null integer key id
        // give CREATE TABLE "t" ("id" INTEGER NOT NULL, PRIMARY KEY ("id")).
        std::string keys;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            const DacColumnDefinition& c = *columns_[i];
            if (!checkName(c.name, false)) return KvbString();
            if (i > 0) sql += ", ";
            sql += columnText(c);
            if (c.notNull) sql += " NOT NULL";
            if (c.primaryKey) {
                if (!keys.empty()) keys += ", ";
                keys += quoted(c.name.str());
            }
        }
        // The recording dialect stands for a DBMS that declares its primary
        // index after the statement; the caller appends it.
        if (!keys.empty() && dialect_ != DacDialect::Recording) sql += ", PRIMARY KEY (" + keys + ")";
        sql += ")";
        return ok(std::move(sql));
    }

    KvbString getDropTableSql() override {
        // Callers pass the physical name as their backend writes it, quotes
        // included, so nothing is added to it.
        if (name_.isEmpty()) return fail(dacMessage(15));
        if (!checkName(name_, true)) return KvbString();
        std::string sql = "DROP TABLE " + ifExists();
        // A name that holds a dot is taken as already qualified, so the schema is not put before
        // it. The other statements follow the same rule through qualifiedTable.
        if (!schema_.isEmpty() && name_.find('.') == KvbString::npos) {
            if (!checkName(schema_, false)) return KvbString();
            sql += schema_.str() + ".";
        }
        sql += name_.str();
        return ok(std::move(sql));
    }

    // PostgreSQL and SQLite drop what may not be there without an error, so
    // a script that drops before it creates runs on an empty database under
    // psql's ON_ERROR_STOP and sqlite3's -bail.
    std::string ifExists() const {
        return dialect_ == DacDialect::PostgreSQL || dialect_ == DacDialect::SQLite ? "IF EXISTS " : "";
    }

    int getIndexCount() override {
        int n = 0;
        for (const auto& c : columns_)
            if (c->indexed) ++n;
        return n;
    }

    // position counts the columns marked as indexed, not all columns of the table, and runs from 0
    // to getIndexCount() - 1.
    KvbString getCreateIndexSql(int position, const KvbString& indexName) override {
        if (!checkTable()) return KvbString();
        const DacColumnDefinition* c = indexedColumn(position);
        if (c == nullptr) return fail(dacMessage(16, position, getIndexCount()));
        if (!checkName(indexName, true) || !checkName(c->name, false)) return KvbString();
        return ok("CREATE INDEX " + indexOn(indexName) + " (" + quoted(c->name.str()) + ")");
    }

    KvbString getDropIndexSql(int position, const KvbString& indexName) override {
        // A position of -1 skips the column check, so an index can be dropped by name alone.
        if (position != -1 && indexedColumn(position) == nullptr)
            return fail(dacMessage(16, position, getIndexCount()));
        if (!checkName(indexName, true)) return KvbString();
        // The index name keeps its qualifier here, unlike in CREATE INDEX, where indexOn strips
        // it.
        return ok("DROP INDEX " + ifExists() + quotedDotted(indexName.str()));
    }

    // Builds one index over all columns marked compound, in table order. Having none is an error,
    // as the column list would be empty.
    KvbString getCreateCompoundIndexSql(const KvbString& indexName) override {
        if (!checkTable()) return KvbString();
        if (!checkName(indexName, true)) return KvbString();
        std::string list;
        for (const auto& c : columns_) {
            if (!c->compound) continue;
            if (!checkName(c->name, false)) return KvbString();
            if (!list.empty()) list += ", ";
            list += quoted(c->name.str());
        }
        if (list.empty()) return fail(dacMessage(17));
        return ok("CREATE INDEX " + indexOn(indexName) + " (" + list + ")");
    }

    // Only a table read from the database has columns to add; a new one is created whole.
    int getAlterCount() override { return read_ ? static_cast<int>(columns_.size() - readColumns_) : 0; }

    KvbString getAlterSql(int i) override {
        if (i < 0 || i >= getAlterCount()) return fail(dacMessage(18, i));
        if (!checkTable()) return KvbString();
        // i counts from the first added column: with three columns read and one added, i = 0 picks
        // columns_[3].
        const DacColumnDefinition& c = *columns_[readColumns_ + static_cast<std::size_t>(i)];
        if (!checkName(c.name, false)) return KvbString();
        // No NOT NULL here: existing rows would hold nulls in the new column,
        // and SQLite refuses such a column outright.
        return ok("ALTER TABLE " + qualifiedTable() + " ADD " + columnText(c));
    }

    KvbString getErrorMessage() override { return error_; }
    void release() override { delete this; }

private:
    KvbString ok(std::string sql) {
        error_ = KvbString("");
        return KvbString(std::move(sql));
    }
    // Returns null so that callers can write "return fail(...)" from any SQL method.
    KvbString fail(const KvbString& text) {
        error_ = text;
        return KvbString();
    }

    // Every name has to pass here before it is put into a statement. On failure error_ is set, so
    // callers just return a null string.
    bool checkName(const KvbString& name, bool allowDots) {
        if (dacIsPlainIdentifier(name, allowDots, acceptedQuote_)) return true;
        error_ = dacMessage(14, name.isNull() ? KvbString("(null)") : name);
        return false;
    }

    bool checkTable() {
        if (name_.isEmpty()) {
            error_ = dacMessage(15);
            return false;
        }
        if (!checkName(name_, true)) return false;
        // An empty schema is fine; a given one must be a single part without a separating dot.
        return schema_.isEmpty() || checkName(schema_, false);
    }

    const DacColumnDefinition* indexedColumn(int position) const {
        if (position < 0) return nullptr;
        int n = 0;
        for (const auto& c : columns_)
            if (c->indexed && n++ == position) return c.get();
        return nullptr;
    }

    // Adds the driver's quote unless the part already carries it, which would otherwise be quoted
    // twice. With an empty quote_ the part comes back unchanged. Nothing is escaped, so the part
    // must have passed checkName.
    std::string quoted(std::string_view part) const {
        if (quote_.isEmpty() || isQuotedPart(part, quote_.view())) return std::string(part);
        return quote_.str() + std::string(part) + quote_.str();
    }

    // Quotes each part on its own: with the quote ", s.t becomes "s"."t". Quoting the whole text
    // would make it a single name with a dot in it.
    std::string quotedDotted(const std::string& name) const {
        std::string out;
        for (std::string_view part : splitParts(name, acceptedQuote_.view())) {
            if (!out.empty()) out += '.';
            out += quoted(part);
        }
        return out;
    }

    std::string withoutSchema(const KvbString& indexName) const {
        const std::vector<std::string_view> parts = splitParts(indexName.view(), acceptedQuote_.view());
        return std::string(parts.back());
    }

    // "<index> ON <table>": a server finds the index's schema by its table;
    // SQLite names the schema on the index and the table without one.
    std::string indexOn(const KvbString& indexName) const {
        // With schema main, table t and index i, SQLite gets "main.i ON t" and PostgreSQL "i ON
        // main.t". Any qualifier on the index name is dropped in both.
        const std::string index = quoted(withoutSchema(indexName));
        if (dialect_ == DacDialect::SQLite && !schema_.isEmpty() && name_.find('.') == KvbString::npos)
            return quoted(schema_.view()) + "." + index + " ON " + quotedDotted(name_.str());
        return index + " ON " + qualifiedTable();
    }

    std::string qualifiedTable() const {
        std::string out;
        if (!schema_.isEmpty() && name_.find('.') == KvbString::npos) out = quoted(schema_.view()) + ".";
        return out + quotedDotted(name_.str());
    }

    std::string columnText(const DacColumnDefinition& c) const {
        std::string type = c.sqlType.str();
        // SQLite's type words carry their own leading blank.
        if (type.empty() || type.front() != ' ') type = " " + type;
        return quoted(c.name.view()) + type;
    }

    DacDialect dialect_;
    // The quote this object adds to names; empty for every dialect but GenericOdbc.
    KvbString quote_;
    // The quote a name may come in: the driver's, or on PostgreSQL the
    // standard one, which this object never adds itself.
    KvbString acceptedQuote_;
    KvbString name_{""};
    KvbString schema_{""};
    // Held by pointer so that a column handed out earlier stays valid when the vector grows.
    std::vector<std::unique_ptr<DacColumnDefinition>> columns_;
    // How many leading entries of columns_ came from the database; entries from here on are
    // additions.
    std::size_t readColumns_ = 0;
    bool read_ = false;
    KvbString error_{""};
};

}  // namespace

// Says whether a name can stand in SQL as it is. Every part must be plain or quoted, so "a..b"
// fails on its empty middle part.
bool dacIsPlainIdentifier(const KvbString& name, bool allowDots, const KvbString& quote) {
    if (name.isEmpty()) return false;
    const std::string_view q = quote.isNull() ? std::string_view() : quote.view();
    const std::vector<std::string_view> parts = splitParts(name.view(), q);
    // Only dots outside quotes split, so a quoted "a.b" is one part and passes even without
    // allowDots.
    if (!allowDots && parts.size() > 1) return false;
    for (std::string_view part : parts)
        if (!isPlainPart(part) && !isQuotedPart(part, q)) return false;
    return true;
}

// Writes a stored name so that the server reads back exactly that name: sales stays bare, while
// Sales, order and names starting with a digit get quotes. dacUnquoteName is the way back.
KvbString dacQuoteName(const KvbString& name) {
    if (name.isEmpty()) return KvbString("");
    // The server's reserved words (those it takes neither as a schema nor as
    // a column name) need quotes however they are spelled.
    static const std::set<std::string_view> kReserved = {
        "all", "analyse", "analyze", "and", "any", "array", "as", "asc", "asymmetric", "authorization", "binary",
        "both", "case", "cast", "check", "collate", "collation", "column", "concurrently", "constraint", "create",
        "cross", "current_catalog", "current_date", "current_role", "current_schema", "current_time",
        "current_timestamp", "current_user", "default", "deferrable", "desc", "distinct", "do", "else", "end",
        "except", "false", "fetch", "for", "foreign", "freeze", "from", "full", "grant", "group", "having", "ilike",
        "in", "initially", "inner", "intersect", "into", "is", "isnull", "join", "lateral", "leading", "left",
        "like", "limit", "localtime", "localtimestamp", "natural", "not", "notnull", "null", "offset", "on",
        "only", "or", "order", "outer", "overlaps", "placing", "primary", "references", "returning", "right",
        "select", "session_user", "similar", "some", "symmetric", "system_user", "table", "tablesample", "then",
        "to", "trailing", "true", "union", "unique", "user", "using", "variadic", "verbose", "when", "where",
        "window", "with"};
    const std::string_view text = name.view();
    bool bare = !(text.front() >= '0' && text.front() <= '9') && text.front() != '$';
    for (const char c : text)
        bare = bare && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$');
    // A bare name is all lower case by now, so an exact lookup in the lower-case set is enough.
    if (bare && kReserved.count(text) == 0) return name;
    std::string quoted = "\"";
    for (const char c : text) {
        // An inner quote is doubled: a"b becomes "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return KvbString(quoted + "\"");
}

// Reads a name as the server would: unquoted text is folded to lower case, so SALES gives sales,
// while "Sales" in quotes keeps its case and loses the quotes.
KvbString dacUnquoteName(const KvbString& text) {
    if (text.isEmpty()) return KvbString("");
    if (!isQuotedPart(text.view(), "\"")) return text.lower();
    std::string name;
    // isQuotedPart has ensured an outer quote at each end and doubled ones inside, so taking off
    // two characters and skipping every second inner quote cannot run out of step.
    const std::string_view inner = text.view().substr(1, text.length() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
        name += inner[i];
        if (inner[i] == '"') ++i;  // the second of a doubled quote
    }
    return KvbString(std::move(name));
}

// Dates share the floating-point type of reals, and types without a case of their own become
// VARCHAR. The size matters only for VARCHAR outside SQLite.
KvbString dacTypeText(DacDialect dialect, int type, int size) {
    if (dialect == DacDialect::SQLite) {
        // The words the direct SQLite backend writes, so a file made here reads
        // back the same through it.
        switch (type) {
            case KVB_INT: return KvbString(" INTEGER");
            case KVB_REAL:
            case KVB_DATE: return KvbString(" FLOAT");
            default: return KvbString(" VARCHAR");
        }
    }
    switch (type) {
        case KVB_INT: return KvbString("INTEGER");
        case KVB_REAL:
        case KVB_DATE: return KvbString("DOUBLE PRECISION");
        // A size below 1 means none was given usefully, so 255 is used: 0 gives VARCHAR(255), 40
        // gives VARCHAR(40).
        default: return KvbString("VARCHAR(" + std::to_string(size < 1 ? 255 : size) + ")");
    }
}

// The caller owns the result and ends it with release().
DacTableDefinition* dacNewTableDefinition(DacDialect dialect, const KvbString& quote) {
    return new TableDefinitionImpl(dialect, quote);
}

// Loading marks the columns as already present, so getAlterCount() starts at 0 and grows with each
// addColumn.
DacTableDefinition* dacNewReadTableDefinition(DacDialect dialect, const KvbString& quote,
                                              const KvbString& name, const KvbString& schema,
                                              const std::vector<DacColumnDefinition>& columns) {
    auto* def = new TableDefinitionImpl(dialect, quote);
    def->load(name, schema, columns);
    return def;
}
