// The DDL text of each dialect, checked without a server.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dac/dac_support.h"

namespace {

// Definitions are also given back through release(), so a DefPtr can be dropped at any point,
// including when an assertion leaves the test early.
struct DefReleaser {
    void operator()(DacTableDefinition* d) const { d->release(); }
};
using DefPtr = std::unique_ptr<DacTableDefinition, DefReleaser>;

// SCH.T with ID (int, key), NAME (string 40, indexed, not null), AMOUNT (real,
// compound), SEEN (date, compound, indexed), OK (bool, size 0).
DefPtr sample(DacDialect dialect, const char* quote = "") {
    DefPtr def(dacNewTableDefinition(dialect, KvbString(quote)));
    def->setName(KvbString("T"));
    def->setSchema(KvbString("SCH"));
    DacColumnDefinition* id = def->addColumn(KvbString("ID"), KVB_INT, 0);
    id->primaryKey = id->notNull = true;
    DacColumnDefinition* name = def->addColumn(KvbString("NAME"), KVB_STRING, 40);
    // Indexes are numbered over the indexed columns alone. NAME is index 0 and SEEN is index 1,
    // although SEEN is the fourth column.
    name->indexed = name->notNull = true;
    def->addColumn(KvbString("AMOUNT"), KVB_REAL, 0)->compound = true;
    DacColumnDefinition* seen = def->addColumn(KvbString("SEEN"), KVB_DATE, 0);
    seen->compound = seen->indexed = true;
    // Size 0 on a text-like column brings out the default length: VARCHAR(255) where the dialect
    // writes lengths, plain VARCHAR for SQLite.
    def->addColumn(KvbString("OK"), KVB_BOOL, 0);
    return def;
}

// One dialect with the exact text expected for each statement that sample() can produce. The quote
// is handed to the definition, but the dialect decides whether to use it.
struct DialectCase {
    const char* label;
    DacDialect dialect;
    const char* quote;
    const char* create;
    const char* createIndex1;  // second indexed column, index name with a schema part
    const char* dropIndex1;
    // Asked for with the bare name P_TC, so any schema on the index in this text was taken from
    // the table.
    const char* compound;
    const char* drop;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DialectCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const DialectCase& c, std::ostream* os) { *os << c.label; }

// The index name is passed in as SCH.P_T1. PostgreSQL, generic ODBC and recording leave the schema
// out when creating the index, but keep it when dropping one. Only PostgreSQL and SQLite write IF
// EXISTS. Recording ignores the quote it is given and writes no PRIMARY KEY clause, although ID is
// a key.
const DialectCase kCases[] = {
    {"PostgreSQL", DacDialect::PostgreSQL, "",
     "CREATE TABLE SCH.T (ID INTEGER NOT NULL, NAME VARCHAR(40) NOT NULL, AMOUNT DOUBLE PRECISION, "
     "SEEN DOUBLE PRECISION, OK VARCHAR(255), PRIMARY KEY (ID))",
     "CREATE INDEX P_T1 ON SCH.T (SEEN)", "DROP INDEX IF EXISTS SCH.P_T1", "CREATE INDEX P_TC ON SCH.T (AMOUNT, SEEN)",
     "DROP TABLE IF EXISTS SCH.T"},
    {"SQLite", DacDialect::SQLite, "",
     "CREATE TABLE SCH.T (ID INTEGER NOT NULL, NAME VARCHAR NOT NULL, AMOUNT FLOAT, SEEN FLOAT, OK VARCHAR, "
     "PRIMARY KEY (ID))",
     // SQLite names the schema on the index, never on the table it indexes.
     "CREATE INDEX SCH.P_T1 ON T (SEEN)", "DROP INDEX IF EXISTS SCH.P_T1", "CREATE INDEX SCH.P_TC ON T (AMOUNT, SEEN)",
     "DROP TABLE IF EXISTS SCH.T"},
    {"generic ODBC", DacDialect::GenericOdbc, "\"",
     "CREATE TABLE \"SCH\".\"T\" (\"ID\" INTEGER NOT NULL, \"NAME\" VARCHAR(40) NOT NULL, \"AMOUNT\" DOUBLE "
     "PRECISION, \"SEEN\" DOUBLE PRECISION, \"OK\" VARCHAR(255), PRIMARY KEY (\"ID\"))",
     "CREATE INDEX \"P_T1\" ON \"SCH\".\"T\" (\"SEEN\")", "DROP INDEX \"SCH\".\"P_T1\"",
     "CREATE INDEX \"P_TC\" ON \"SCH\".\"T\" (\"AMOUNT\", \"SEEN\")", "DROP TABLE SCH.T"},
    {"recording (type 14 forms)", DacDialect::Recording, "\"",
     "CREATE TABLE SCH.T (ID INTEGER NOT NULL, NAME VARCHAR(40) NOT NULL, AMOUNT DOUBLE PRECISION, "
     "SEEN DOUBLE PRECISION, OK VARCHAR(255))",
     "CREATE INDEX P_T1 ON SCH.T (SEEN)", "DROP INDEX SCH.P_T1", "CREATE INDEX P_TC ON SCH.T (AMOUNT, SEEN)",
     "DROP TABLE SCH.T"},
};

// Holds no state of its own; it only carries the parameter, and each test builds a fresh
// definition from it.
class DacDialectText : public ::testing::TestWithParam<DialectCase> {};

TEST_P(DacDialectText, WritesItsOwnWords) {
    const DialectCase& c = GetParam();
    DefPtr def = sample(c.dialect, c.quote);
    EXPECT_EQ(def->getCreateTableSql(), KvbString(c.create));
    ASSERT_EQ(def->getIndexCount(), 2);
    EXPECT_EQ(def->getCreateIndexSql(1, KvbString("SCH.P_T1")), KvbString(c.createIndex1));
    EXPECT_EQ(def->getDropIndexSql(1, KvbString("SCH.P_T1")), KvbString(c.dropIndex1));
    EXPECT_EQ(def->getCreateCompoundIndexSql(KvbString("P_TC")), KvbString(c.compound));
    EXPECT_EQ(def->getDropTableSql(), KvbString(c.drop));
    // In a definition built from nothing, every column belongs to CREATE TABLE, so there is
    // nothing left to add by ALTER.
    EXPECT_EQ(def->getAlterCount(), 0);
    // Asking past the indexed columns is refused with a text.
    EXPECT_TRUE(def->getCreateIndexSql(2, KvbString("X")).isNull());
    // Valid index numbers here are 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(def->getErrorMessage(), dacMessage(16, 2, 2));
}

INSTANTIATE_TEST_SUITE_P(Dialects, DacDialectText, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DialectCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so everything else is dropped: "recording (type 14
                             // forms)" becomes recordingtype14forms. Labels must still differ
                             // after this, because duplicate names are rejected.
                             std::string name;
                             // The cast matters because std::isalnum is undefined for negative
                             // values, which a plain char may hold.
                             for (char ch : std::string(info.param.label))
                                 if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                             return name;
                         });

TEST(DacDialect, TypeWordsPerKindAndSize) {
    // The SQLite words start with a blank and the others do not, yet the CREATE texts above show
    // one blank between name and type in every dialect. Code that joins name and type has to allow
    // for both forms.
    EXPECT_EQ(dacTypeText(DacDialect::SQLite, KVB_INT, 0), KvbString(" INTEGER"));
    EXPECT_EQ(dacTypeText(DacDialect::SQLite, KVB_DATE, 0), KvbString(" FLOAT"));
    EXPECT_EQ(dacTypeText(DacDialect::SQLite, KVB_STRING, 80), KvbString(" VARCHAR"));
    EXPECT_EQ(dacTypeText(DacDialect::PostgreSQL, KVB_STRING, 0), KvbString("VARCHAR(255)"));
    // A negative size is treated like 0 and gives the default 255, so no invalid length reaches
    // the SQL.
    EXPECT_EQ(dacTypeText(DacDialect::PostgreSQL, KVB_STRING, -3), KvbString("VARCHAR(255)"));
    // There is no boolean type here: a bool is stored as text, and its size is honoured when it is
    // above 0.
    EXPECT_EQ(dacTypeText(DacDialect::PostgreSQL, KVB_BOOL, 1), KvbString("VARCHAR(1)"));
    EXPECT_EQ(dacTypeText(DacDialect::GenericOdbc, KVB_REAL, 0), KvbString("DOUBLE PRECISION"));
}

TEST(DacDialect, AlterAddsOnlyColumnsAppendedAfterTheRead) {
    DacColumnDefinition existing;
    existing.name = KvbString("A");
    existing.type = KVB_INT;
    existing.sqlType = KvbString("INTEGER");
    // The columns passed in here count as already present in the table. Only those added
    // afterwards become ALTER statements, hence the count of 0 that follows.
    DefPtr def(dacNewReadTableDefinition(DacDialect::PostgreSQL, KvbString(""), KvbString("t"), KvbString(""),
                                         {existing}));
    EXPECT_EQ(def->getAlterCount(), 0);
    DacColumnDefinition* b = def->addColumn(KvbString("B"), KVB_STRING, 12);
    b->notNull = true;  // not part of an added column: old rows have no value
    def->addColumn(KvbString("C"), KVB_DATE, 0);
    ASSERT_EQ(def->getAlterCount(), 2);
    // ALTER statements are numbered from the first added column, so statement 0 is for B, which is
    // column 1 of the definition.
    EXPECT_EQ(def->getAlterSql(0), KvbString("ALTER TABLE t ADD B VARCHAR(12)"));
    EXPECT_EQ(def->getAlterSql(1), KvbString("ALTER TABLE t ADD C DOUBLE PRECISION"));
    EXPECT_TRUE(def->getAlterSql(2).isNull());
    // A replaced type text is what the statement uses.
    def->getColumn(2)->sqlType = KvbString("TIMESTAMP");
    EXPECT_EQ(def->getAlterSql(1), KvbString("ALTER TABLE t ADD C TIMESTAMP"));
}

// Identifiers cannot be bound as parameters in DDL; they go into the statement text as they are.
// The check therefore has to refuse anything that could end the name and start more SQL.
TEST(DacDialect, RefusesNamesThatAreNotPlainIdentifiers) {
    struct Case {
        const char* label;
        const char* table;
        const char* column;
        const char* index;
        const char* culprit;
    };
    const Case cases[] = {
        {"table with a blank", "T X", "A", "I", "T X"},
        {"table with a quote", "T\"; DROP TABLE U; --", "A", "I", "T\"; DROP TABLE U; --"},
        {"column with a paren", "T", "A)", "I", "A)"},
        {"column with a dot", "T", "S.A", "I", "S.A"},
        {"index with a semicolon", "T", "A", "I;", "I;"},
        {"empty dot part", "S..T", "A", "I", "S..T"},
        {"quoted with a quote not doubled", "\"T\"; DROP TABLE U; --\"", "A", "I", "\"T\"; DROP TABLE U; --\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DefPtr def(dacNewTableDefinition(DacDialect::PostgreSQL, KvbString("")));
        def->setName(KvbString(c.table));
        // Marked as indexed so that index 0 exists and the column name is used by both statements.
        def->addColumn(KvbString(c.column), KVB_INT, 0)->indexed = true;
        const KvbString create = def->getCreateTableSql();
        const KvbString index = def->getCreateIndexSql(0, KvbString(c.index));
        // Which call refuses depends on where the bad name is. With index name "I;" the table and
        // column are fine, so only the index text is null. Each case has just one bad name, so the
        // message must quote that one whichever call refused.
        EXPECT_TRUE(create.isNull() || index.isNull());
        EXPECT_EQ(def->getErrorMessage(), dacMessage(14, KvbString(c.culprit)));
    }
    // Plain names pass, with "$", digits, a schema part, or between the dialect's quotes.
    EXPECT_TRUE(dacIsPlainIdentifier(KvbString("P_T$1"), false, KvbString("")));
    // The second argument says whether dotted parts are allowed; the same name passes with true
    // and fails with false on the next line.
    EXPECT_TRUE(dacIsPlainIdentifier(KvbString("SCH.P_T"), true, KvbString("")));
    EXPECT_FALSE(dacIsPlainIdentifier(KvbString("SCH.P_T"), false, KvbString("")));
    EXPECT_TRUE(dacIsPlainIdentifier(KvbString("\"SCH\".\"P_T\""), true, KvbString("\"")));
    // Between quotes any name is one, a quote inside it doubled.
    EXPECT_TRUE(dacIsPlainIdentifier(KvbString("\"my space\".\"a\"\"b\""), true, KvbString("\"")));
    // The quote after "a" is not doubled, so it ends the name there and leaves b" over. An empty
    // name between quotes, tested next, is refused too.
    EXPECT_FALSE(dacIsPlainIdentifier(KvbString("\"a\"b\""), true, KvbString("\"")));
    EXPECT_FALSE(dacIsPlainIdentifier(KvbString("\"\""), true, KvbString("\"")));
    EXPECT_FALSE(dacIsPlainIdentifier(KvbString(""), true, KvbString("")));
    // A definition without a name or columns says so.
    DefPtr empty(dacNewTableDefinition(DacDialect::SQLite, KvbString("")));
    EXPECT_TRUE(empty->getCreateTableSql().isNull());
    EXPECT_EQ(empty->getErrorMessage(), dacMessage(15));
    // The name is checked before the columns. Setting it moves the refusal on from message 15 to
    // message 29.
    empty->setName(KvbString("T"));
    EXPECT_TRUE(empty->getCreateTableSql().isNull());
    EXPECT_EQ(empty->getErrorMessage(), dacMessage(29));
    EXPECT_TRUE(empty->getCreateCompoundIndexSql(KvbString("C")).isNull());
    EXPECT_EQ(empty->getErrorMessage(), dacMessage(17));
}

// A schema's name as PostgreSQL's SQL text writes it, and back: bare only
// where the server's folding gives the same name back; a PostgreSQL
// definition writes the quoted form as it comes.
TEST(DacDialect, ServerNamesAreQuotedOnlyWhereFoldingWouldChangeThem) {
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"public", "public"},
        {"app_9$", "app_9$"},
        {"Sales", "\"Sales\""},
        {"my space", "\"my space\""},
        {"a\"b", "\"a\"\"b\""},
        {"9lives", "\"9lives\""},
        {"user", "\"user\""},
        {"my.schema", "\"my.schema\""},
    };
    // PostgreSQL folds unquoted names to lower case, so Sales would come back as sales. The other
    // quoted names could not stand bare at all: a leading digit, a blank, a quote, a reserved word
    // such as user, or a dot that would split one name into two.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dacQuoteName(KvbString(c.name)), KvbString(c.text));
        EXPECT_EQ(dacUnquoteName(KvbString(c.text)), KvbString(c.name));
        DefPtr def(dacNewTableDefinition(DacDialect::PostgreSQL, KvbString("")));
        def->setName(KvbString("T"));
        // The definition is created with an empty quote, yet it must accept a quoted schema and
        // write it unchanged, including "my.schema" as a single part.
        def->setSchema(KvbString(c.text));
        def->addColumn(KvbString("A"), KVB_INT, 0);
        EXPECT_EQ(def->getCreateTableSql(), KvbString("CREATE TABLE " + std::string(c.text) + ".T (A INTEGER)"))
            << def->getErrorMessage().str();
    }
    // A bare name is folded as the server would fold it, so unquoting is more than stripping
    // quotes.
    EXPECT_EQ(dacUnquoteName(KvbString("APP9")), KvbString("app9"));
}

}  // namespace
