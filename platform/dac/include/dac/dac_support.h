#pragma once

// Building blocks shared by the layer's drivers and its test doubles. Callers
// of the layer need only dac.h.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "dac/dac.h"
#include "kvbase/kvb_message.h"

// ---- connection strings ----------------------------------------------------

struct DacConnAttr {
    KvbString key;    // as written, blanks around it removed
    KvbString value;  // braces removed, "}}" read as "}"
};

// Splits "KEY=VALUE;KEY={VALUE;WITH;SEMICOLONS};" into its pairs, in order.
// Empty segments are skipped. False with a reason for a segment without "=",
// an empty key or an unclosed brace.
bool dacParseConnectionString(const KvbString& text, std::vector<DacConnAttr>* attrs,
                              KvbString* reason);
// The value of the last pair whose key equals key ignoring case; null when absent.
KvbString dacFindAttr(const std::vector<DacConnAttr>& attrs, const char* key);
// Joins pairs back into a string; values that need it are braced.
KvbString dacJoinConnectionString(const std::vector<DacConnAttr>& attrs);

// ---- values ----------------------------------------------------------------

// The text SQLite stores for a real under text affinity ("%!.15g": 1.0, 0.1, 1.0e+20).
KvbString dacRealToText(double value);

// A parameter value as a driver sends it, after the binding rules: a declared
// type wins (a declared string turns ints, reals, bools and dates into text);
// otherwise bools are ints 0/1, dates reals, ints 64-bit.
struct DacBindValue {
    enum Kind { Null, Int, Real, Text } kind = Null;
    int type = KVB_STRING;  // the kvbType a null is declared as
    std::int64_t i = 0;
    double d = 0;
    std::string text;
};
// False with a text for an untyped value that is not null.
bool dacBindValue(const KvbDatavar& value, bool declared, int declaredType, DacBindValue* out,
                  KvbString* error);

// Message 35 for column (from 0) whose value of bytes could not be held.
KvbString dacValueTooLarge(int column, std::size_t bytes, const std::exception& failure);
// A copy of a held value for the caller; *failed set, with message 35 in
// *error, when the copy could not be allocated: the value is then never
// handed out as a null. A long text's copy shares it and cannot fail.
KvbDatavar dacCopyHeldValue(const KvbDatavar& value, int column, bool* failed, KvbString* error);

// A catalogue text of the layer's module.
template <class... Args>
KvbString dacMessage(int number, const Args&... args) {
    return kvb_get_message(__FILE__, __LINE__, DAC_MESSAGE_MODULE, number, args...);
}

// ---- DDL dialects ----------------------------------------------------------

enum class DacDialect {
    PostgreSQL,   // INTEGER, DOUBLE PRECISION, VARCHAR(n); names unquoted
    SQLite,       // " INTEGER", " FLOAT", " VARCHAR"; names unquoted
    GenericOdbc,  // INTEGER, DOUBLE PRECISION, VARCHAR(n); names in the driver's quotes
    Recording,    // generic words, unquoted, no PRIMARY KEY clause (DBMS type 14 forms)
};

// An empty definition in a dialect. quote is used by GenericOdbc only.
DacTableDefinition* dacNewTableDefinition(DacDialect dialect, const KvbString& quote);
// The definition of a table read from a database: columns after the first
// readColumns are the ones getAlterSql adds.
DacTableDefinition* dacNewReadTableDefinition(DacDialect dialect, const KvbString& quote,
                                              const KvbString& name, const KvbString& schema,
                                              const std::vector<DacColumnDefinition>& columns);
// The dialect's SQL type text for a kvbType and size.
KvbString dacTypeText(DacDialect dialect, int type, int size);

// True for letters, digits, "_", "$" (and UTF-8 bytes); with allowDots, parts
// of those joined by single "."; a part between quote (when not empty) is
// accepted too, holding anything but a NUL, a quote inside it doubled.
bool dacIsPlainIdentifier(const KvbString& name, bool allowDots, const KvbString& quote);
// A name (a schema's, exactly as the server stores it) as PostgreSQL's SQL
// text writes it: bare when the server's folding of an unquoted name gives
// it back (lower-case letters, digits, "_", "$", not begun with a digit or
// "$"), otherwise between double quotes with inner ones doubled. Empty for
// an empty name.
KvbString dacQuoteName(const KvbString& name);
// The name that SQL text names, written plain (PostgreSQL folds it to lower
// case) or between double quotes (taken as it is, doubled quotes undone).
KvbString dacUnquoteName(const KvbString& text);

// ---- result sets -----------------------------------------------------------

// Rows held in memory: synthesised catalogues and the doubles' empty results.
class DacMemoryResultSet : public DacResultSet {
public:
    explicit DacMemoryResultSet(std::vector<KvbString> columnNames);
    void addRow(std::vector<KvbDatavar> row);

    int fetch() override;
    int getColumnCount() override;
    KvbString getColumnName(int column) override;
    KvbDatavar getValue(int column) override;
    KvbString getErrorMessage() override;
    bool valueFailed() override { return valueFailed_; }
    bool valueTooLarge() override { return valueFailed_ && tooLarge_; }
    void close() override;

private:
    std::vector<KvbString> names_;
    bool valueFailed_ = false;
    bool tooLarge_ = false;
    std::vector<std::vector<KvbDatavar>> rows_;
    std::size_t next_ = 0;
    bool onRow_ = false;
    KvbString error_;
};

// The column names of ODBC's statistics call, in order.
std::vector<KvbString> dacIndexInfoColumnNames();

// ---- connections -----------------------------------------------------------

// What every connection shares: the reference count, the error text and the
// bulk loader, which works through the connection's own prepare.
class DacConnectionBase : public DacConnection {
public:
    DacConnectionBase() = default;
    DacConnectionBase(const DacConnectionBase&) = delete;
    DacConnectionBase& operator=(const DacConnectionBase&) = delete;

    void close() override;
    void addReference() override;
    KvbString getErrorMessage() override { return error_; }
    DacBulkLoader* createBulkLoader(const KvbString& select, int batchRows) override;

    // Most bound values one statement may carry.
    virtual int parameterLimit() = 0;

protected:
    ~DacConnectionBase() override = default;
    void setError(const KvbString& text) { error_ = text; }
    void clearError() { error_ = KvbString(""); }

private:
    std::atomic<int> references_{1};
    KvbString error_{""};
};

// A bulk loader over conn (which it holds a reference to until released).
// select must read "SELECT columns FROM table" with plain identifiers.
// Null with *error set when the select is refused or the table cannot be read.
DacBulkLoader* dacCreateBulkLoader(DacConnection* conn, const KvbString& select, int batchRows,
                                   int parameterLimit, KvbString* error);

inline constexpr int DAC_DEFAULT_BATCH_ROWS = 100;
