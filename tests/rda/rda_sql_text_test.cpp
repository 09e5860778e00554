// Where a caller's SQL text ends, as each database would read it: the cases
// where a quote or comment rule could hide a second statement, and those a
// server's reader cannot classify with certainty; and the verbs of the
// library a text may not begin with.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "access/rda_sql_text.h"

namespace {

struct ScanCase {
    const char* name;
    RdaSqlDialect dialect;
    // A std::string and not a C string, because the NUL case has a zero byte in the middle and
    // needs its length, 23, given.
    std::string sql;
    RdaSqlScan::Verdict verdict;
    std::size_t at;  // Several: where the second statement begins; One: the statement's length
};

// Without this GoogleTest would print the bytes of the struct; the name keeps lists and failure
// messages readable.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class SqlTextScan : public ::testing::TestWithParam<ScanCase> {};

// rdaScanSql gets the text with the rules of one database and has to find the end of the first
// statement. The same text can differ between the two: in SELECT [a;b] FROM T the brackets quote a
// name for SQLite, so the statement is whole at 19 bytes, while a server sees the semicolon at 9
// and a second statement at 10.
TEST_P(SqlTextScan, FindsTheEndOfTheOneStatement) {
    const ScanCase& c = GetParam();
    const RdaSqlScan scan = rdaScanSql(c.sql, c.dialect);
    EXPECT_EQ(scan.verdict, c.verdict) << c.sql;
    // For One the answer is in length; otherwise at gives the place: where the second statement
    // begins, where the part that cannot be judged begins, or where the NUL stands.
    EXPECT_EQ(scan.verdict == RdaSqlScan::One ? scan.length : scan.at, c.at) << c.sql;
    EXPECT_EQ(scan.unclear != nullptr, scan.verdict == RdaSqlScan::Unclear) << c.sql;
}

constexpr auto kLite = RdaSqlDialect::Sqlite;
// The Server cases follow PostgreSQL: E strings with backslash escapes, dollar quotes, U& names,
// and block remarks that nest. In the nested remark case a reader that ended at the first closing
// mark would take the quote at 18 for the start of a literal, and the DROP at 25 would vanish
// inside it.
constexpr auto kServer = RdaSqlDialect::Server;
constexpr auto kOne = RdaSqlScan::One;
constexpr auto kSeveral = RdaSqlScan::Several;
// Unclear is for texts whose end depends on what the scan cannot know. In SELECT 'a\'; DROP TABLE
// T; --' the backslash is either a plain character, and the literal ends before the semicolon, or
// it escapes the quote, and the literal runs on. The case expects 7, the opening quote. In
// 'C:\dir\x' both readings end at the same quote, so the verdict is One.
constexpr auto kUnclear = RdaSqlScan::Unclear;

// Offsets count bytes from 0. In SELECT 1; DROP TABLE T the semicolon is at 8 and a blank at 9, so
// the second statement begins at 10. The length of a single statement leaves out its closing
// semicolons and what follows them, but keeps a blank before them: SELECT 1 ;; gives 9. In SELECT
// 'a'';'; DROP TABLE T the doubled quote does not end the literal, so its semicolon counts for
// nothing and the DROP begins at 15. Semicolons within a SQLite trigger body do not end the
// statement; the one after its END does.
const ScanCase kCases[] = {
    {"plain", kLite, "SELECT 1", kOne, 8},
    {"closing semicolon", kServer, "SELECT 1;", kOne, 8},
    {"closing semicolon and remarks", kLite, "SELECT 1 ;; -- end\n /* x */ ", kOne, 9},
    {"second statement", kServer, "SELECT 1; DROP TABLE T", kSeveral, 10},
    {"semicolon in a literal", kServer, "SELECT ';' FROM T", kOne, 17},
    {"doubled quote", kLite, "SELECT 'a'';'; DROP TABLE T", kSeveral, 15},
    {"quoted name", kServer, "SELECT \"a;b\" FROM T", kOne, 19},
    {"line remark hides nothing after its line", kLite, "SELECT 1 -- ;\n; DROP TABLE T", kSeveral, 16},
    {"SQLite brackets", kLite, "SELECT [a;b] FROM T", kOne, 19},
    {"brackets are no quotes on a server", kServer, "SELECT [a;b] FROM T", kSeveral, 10},
    {"SQLite trigger body", kLite, "CREATE TRIGGER t AFTER INSERT ON T BEGIN DELETE FROM U; END;", kOne, 59},
    {"temporary trigger body", kLite, "create temp trigger t after insert on T begin select 1; select 2; end", kOne, 69},
    {"statement after a trigger", kLite, "CREATE TRIGGER t AFTER INSERT ON T BEGIN SELECT 1; END; DROP TABLE T", kSeveral, 56},
    {"no trigger on a server", kServer, "CREATE TRIGGER t BEGIN SELECT 1; END", kSeveral, 33},
    {"dollar quotes", kServer, "SELECT $$;$$, $q$;'$q$ FROM T", kOne, 29},
    {"dollar quote hides a literal's start", kServer, "SELECT $$'$$; DROP TABLE T; --'", kSeveral, 14},
    {"parameter marker is no dollar quote", kServer, "SELECT $1; DROP TABLE T; SELECT $1", kSeveral, 11},
    {"escape string", kServer, "SELECT E'\\';'; DROP TABLE T", kSeveral, 15},
    {"nested remark", kServer, "SELECT 1 /* /* */ ' */ ; DROP TABLE T; -- '", kSeveral, 25},
    {"backslash that decides a literal's end", kServer, "SELECT 'a\\'; DROP TABLE T; --'", kUnclear, 7},
    {"backslash that decides nothing", kServer, "SELECT 'C:\\dir\\x' FROM T;", kOne, 24},
    {"line remark ends at a carriage return", kServer, "SELECT 1 -- c\r; DELETE FROM T", kSeveral, 16},
    {"carriage return and line feed", kServer, "SELECT 1 -- c\r\n FROM T; -- done\r", kOne, 22},
    {"remark ends at a carriage return before COMMIT", kServer, "-- note\rCOMMIT", kOne, 14},
    {"nested remarks end at the outer end", kServer, "SELECT 1 /* a /* b */ ; */ ; DELETE FROM T", kSeveral, 29},
    {"remark without its end", kServer, "SELECT 1 /* a /* b */", kUnclear, 9},
    {"upper case escape string with an escaped quote", kServer, "SELECT E'it\\'s;' FROM T", kOne, 23},
    {"lower case escape string the driver reads otherwise", kServer, "SELECT e'\\' ? ' FROM T", kUnclear, 7},
    {"escape string hides nothing", kServer, "SELECT E'\\\\'; DELETE FROM T", kSeveral, 14},
    {"escape string after a name is a plain literal", kServer, "SELECT ae'\\'; DELETE FROM T; --'", kUnclear, 9},
    {"unicode literal", kServer, "SELECT U&'d\\0061t;a' FROM T", kOne, 27},
    {"unicode literal hides nothing", kServer, "SELECT U&'a'; DELETE FROM T", kSeveral, 14},
    {"unicode name", kServer, "SELECT U&\"d;a\" FROM T", kOne, 21},
    {"literal without its end", kServer, "SELECT 'a;", kUnclear, 7},
    {"quoted name without its end", kServer, "SELECT \"a;", kUnclear, 7},
    {"dollar quote without its end", kServer, "SELECT $x$ a; DELETE FROM T", kUnclear, 7},
    {"dollar quote with a tag", kServer, "SELECT $fn$ a $$; $f$ b $fn$ FROM T", kOne, 35},
    {"dollar signs inside a name", kServer, "SELECT a$b$ FROM T; DELETE FROM T; SELECT $b$", kSeveral, 20},
    {"dollar sign glued to a number", kServer, "SELECT 1$a$ '$a$; COMMIT; --'", kUnclear, 8},
    {"dollar sign after a parameter", kServer, "SELECT $1$a$ '$a$; COMMIT; --'", kUnclear, 9},
    {"closing semicolon and a remark ended by a carriage return", kServer, "SELECT 1; -- x\r", kOne, 8},
    {"constant continued across a line break", kServer, "SELECT 'a' -- x\n\t';' FROM T", kOne, 27},
    {"continued part whose end depends on standard_conforming_strings", kServer,
     "SELECT 'a'\n'b\\'; DELETE FROM T; --'", kUnclear, 11},
    {"escape string continued by a part the driver reads plainly", kServer,
     "SELECT E'a'\n'\\'; DELETE FROM T; --'", kUnclear, 12},
    {"constants apart on one line are not continued", kServer, "SELECT 'a' 'b'; DELETE FROM T", kSeveral, 16},
    {"NUL", kLite, std::string("SELECT 1\0; DROP TABLE T", 23), RdaSqlScan::Nul, 8},
};

INSTANTIATE_TEST_SUITE_P(Cases, SqlTextScan, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    // A test name may hold only letters, digits and underscores, so other characters become
    // underscores. Names that differ only in punctuation would then clash, and GoogleTest refuses
    // duplicates. The cast is needed because isalnum is undefined for a negative char.
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

struct VerbCase {
    const char* text;
    RdaSqlDialect dialect;
    RdaLeadingVerb::Kind kind;
    // The verb as the text spells it, letter case kept; empty when kind is None.
    const char* word;
};

TEST(SqlTextVerb, NamesTheLibrarysVerbsAfterBlanksRemarksAndAByteOrderMark) {
    // The byte order mark stands in a literal of its own before COMMIT, because C is a hex digit
    // and would be read into the last \x escape. A line remark ends at a carriage return on a
    // server but not in SQLite, so -- note\rBEGIN begins with BEGIN in one and is all remark in
    // the other. SETTLE and the quoted name COMMIT show that the verb must be a whole, unquoted
    // word; start transaction is given back as two words.
    const VerbCase cases[] = {
        {"\xEF\xBB\xBF" "COMMIT", kLite, RdaLeadingVerb::Transaction, "COMMIT"},
        {"\xEF\xBB\xBF  rollback", kServer, RdaLeadingVerb::Transaction, "rollback"},
        {"-- note\rBEGIN", kServer, RdaLeadingVerb::Transaction, "BEGIN"},
        {"-- note\rBEGIN", kLite, RdaLeadingVerb::None, ""},
        {"/* a /* b */ c */ start transaction", kServer, RdaLeadingVerb::Transaction, "start transaction"},
        {"SET lock_timeout = 0", kServer, RdaLeadingVerb::Setting, "SET"},
        {"  set local lock_timeout = 0", kServer, RdaLeadingVerb::Setting, "set"},
        {"/* x */ RESET ALL", kServer, RdaLeadingVerb::Setting, "RESET"},
        {"-- all\nDiscard ALL", kServer, RdaLeadingVerb::Setting, "Discard"},
        {"SELECT 'SET' FROM T", kServer, RdaLeadingVerb::None, ""},
        {"SETTLE", kServer, RdaLeadingVerb::None, ""},
        {"WITH a AS (SELECT 1) SELECT * FROM a", kServer, RdaLeadingVerb::None, ""},
        {"\xEF\xBB\xBF/* x */Commit", kServer, RdaLeadingVerb::Transaction, "Commit"},
        {"\"COMMIT\"", kServer, RdaLeadingVerb::None, ""},
    };
    for (const VerbCase& c : cases) {
        SCOPED_TRACE(c.text);
        const RdaLeadingVerb verb = rdaLeadingVerb(c.text, c.dialect);
        EXPECT_EQ(verb.kind, c.kind);
        EXPECT_EQ(std::string(verb.word), c.word);
    }
}

// What of a server text would change a session setting: read from its
// tokens, so that only a name (in any spelling) counts, and only in a call
// or as the target of a write; the same letters in a longer name, a
// literal, a comment or a read run.
TEST(SqlTextSetting, FindsSetConfigCallsAndWritesOfPgSettingsInAnySpelling) {
    // The server texts are judged after names are folded and escapes resolved. An unquoted name
    // goes to lower case, so SET_CONFIG counts, while the quoted "SET_CONFIG" keeps its capitals
    // and is another name. In U&"set\005fconfig" the escape \005f is an underscore, so the name is
    // set_config; with UESCAPE '!' the same is written !005f. Where a name or body cannot be read
    // with certainty, the answer is not empty: it is the text of the name itself or a reason, such
    // as a routine body inside three others.
    const struct {
        // The position decides. set_config counts before a parenthesis or as an aggregate's SFUNC;
        // pg_settings counts as the target of a write or inside a view, not where it is only read,
        // so UPDATE t SET a = 1 FROM pg_settings gives an empty answer. In these cases SET, RESET
        // and DISCARD stand inside a routine's body; at the start of a text they are
        // rdaLeadingVerb's to name.
        const char* text;
        // For a function call the plain name, for a write the verb with pg_settings, whatever the
        // spelling in the text; for a session verb inside a routine body, such as reset, the word
        // as written there.
        const char* found;  // "" when the text changes no setting
    } cases[] = {
        // Calls of set_config.
        {"SELECT set_config('lock_timeout', '0', false)", "set_config"},
        {"SELECT PG_CATALOG.SET_CONFIG('a', 'b', true)", "set_config"},
        {"SELECT \"pg_catalog\".\"set_config\"('a', 'b', true)", "set_config"},
        {"SELECT pg_catalog . set_config /* why */ ('a', 'b', true)", "set_config"},
        {"SELECT * FROM set_config -- a remark\n('a', 'b', false)", "set_config"},
        {"SELECT U&\"set\\005fconfig\"('a', 'b', false)", "set_config"},
        {"SELECT u&\"set_con\\+000066ig\"('a', 'b', false)", "set_config"},
        {"SELECT U&\"set!005fconfig\" UESCAPE '!' ('a', 'b', false)", "set_config"},
        {"SELECT U&\"set!005fconfig\" /* x */ uescape\n'!'('a', 'b', false)", "set_config"},
        {"SELECT 1; SELECT set_config('a', 'b', false)", "set_config"},
        // A U& name whose escape character is no plain one-character
        // literal is not read, and is no call the library lets through.
        {"SELECT U&\"set!005fconfig\" UESCAPE E'!' ('a', 'b', false)",
         "U&\"set!005fconfig\" UESCAPE E'!'"},
        {"SELECT U&\"a\\00\"(1)", "U&\"a\\00\""},
        // Writes of pg_settings.
        {"UPDATE pg_settings SET setting = 'LATIN1' WHERE name = 'client_encoding'", "UPDATE pg_settings"},
        {"update PG_CATALOG.PG_SETTINGS set setting = '0' where name = 'lock_timeout'", "UPDATE pg_settings"},
        {"UPDATE \"pg_catalog\".\"pg_settings\" AS s SET setting = '0'", "UPDATE pg_settings"},
        {"UPDATE ONLY pg_settings SET setting = '0'", "UPDATE pg_settings"},
        {"UPDATE U&\"pg\\005fsettings\" SET setting = '0'", "UPDATE pg_settings"},
        {"UPDATE U&\"pg!005fsettings\" UESCAPE E'!' SET setting = '0'", "UPDATE U&\"pg!005fsettings\" UESCAPE E'!'"},
        {"WITH u AS (UPDATE pg_settings SET setting = '0' RETURNING name) SELECT name FROM u", "UPDATE pg_settings"},
        {"WITH a AS (SELECT 1) UPDATE pg_settings SET setting = '0'", "UPDATE pg_settings"},
        {"EXPLAIN ANALYZE UPDATE pg_settings SET setting = '0'", "UPDATE pg_settings"},
        {"INSERT INTO pg_catalog.pg_settings (name, setting) VALUES ('a', 'b')", "INSERT pg_settings"},
        {"DELETE FROM ONLY (pg_settings)", "DELETE pg_settings"},
        {"MERGE INTO pg_settings s USING t ON true WHEN MATCHED THEN DO NOTHING", "MERGE pg_settings"},
        // A view over pg_settings writes it when the view is written.
        {"CREATE TEMP VIEW v AS SELECT name, setting FROM pg_catalog.pg_settings", "a view of pg_settings"},
        {"create or replace recursive view v (n) AS SELECT 1 FROM \"pg_settings\"", "a view of pg_settings"},
        {"CREATE SCHEMA s CREATE TABLE t (a INT) CREATE VIEW v AS SELECT * FROM pg_settings", "a view of pg_settings"},
        // A function's body runs later: read as code where it is written.
        {"CREATE FUNCTION f() RETURNS text LANGUAGE sql AS 'SELECT set_config(''a'', ''b'', false)'", "set_config"},
        {"CREATE OR REPLACE PROCEDURE p() LANGUAGE plpgsql AS $b$ BEGIN UPDATE pg_settings SET setting = '0'; "
         "END $b$",
         "UPDATE pg_settings"},
        {"CREATE FUNCTION f() RETURNS text RETURN pg_catalog.set_config('a', 'b', false)", "set_config"},
        {"CREATE FUNCTION f() RETURNS text LANGUAGE sql AS E'SELECT set\\x5fconfig(\\'a\\', ''b'', false)'",
         "set_config"},
        {"CREATE FUNCTION f() RETURNS text LANGUAGE sql AS U&'SELECT set\\005fconfig(''a'', ''b'', false)'",
         "set_config"},
        {"CREATE FUNCTION f() RETURNS text LANGUAGE sql AS U&'SELECT 1' UESCAPE '!'",
         "a body written with escapes of its own"},
        {"CREATE FUNCTION f() RETURNS text LANGUAGE sql AS E'SELECT ''set_config(\\\\'''", ""},
        // Every statement of a body, in each form a body is written, as the
        // server reads it: constants continued across a line break are one,
        // backslashes escape or not as the session's setting says.
        {"CREATE FUNCTION f() RETURNS void LANGUAGE sql AS 'SET lock_timeout = 0'", "SET"},
        {"CREATE FUNCTION f() RETURNS void LANGUAGE sql AS 'SELECT 1; reset ALL'", "reset"},
        {"CREATE PROCEDURE p() LANGUAGE plpgsql AS $$ BEGIN SET LOCAL lock_timeout = 0; END $$", "SET"},
        {"CREATE FUNCTION f() RETURNS void LANGUAGE plpgsql AS $$ BEGIN IF true THEN DISCARD PLANS; END IF; END $$",
         "DISCARD"},
        {"CREATE FUNCTION f() RETURNS void LANGUAGE plpgsql AS $$ DECLARE n int; BEGIN FOR n IN 1..2 LOOP "
         "deallocate all; END LOOP; END $$",
         "deallocate"},
        {"CREATE FUNCTION f() RETURNS text LANGUAGE sql AS 'SELECT set_con'\n'fig(''a'', ''b'', false)'",
         "set_config"},
        {"CREATE FUNCTION f() RETURNS text LANGUAGE sql AS 'SELECT set_con' -- split\r\n  'fig(''a'', ''b'', false)'",
         "set_config"},
        {"CREATE FUNCTION f() RETURNS text LANGUAGE sql AS E'SELECT set\\x5fcon'\n'fig(''a'', ''b'', false)'",
         "set_config"},
        {"CREATE FUNCTION f() RETURNS void LANGUAGE sql AS E'SET\\tlock_timeout = 0'", "SET"},
        {"CREATE FUNCTION f() RETURNS text LANGUAGE sql AS 'SELECT set\\x5fconfig(''a'', ''b'', false)'",
         "set_config"},
        {"CREATE FUNCTION f() RETURNS text LANGUAGE sql AS $f$ SELECT 'x\\'; SELECT set_config('a', 'b', false); --' "
         "$f$",
         "set_config"},
        {"CREATE PROCEDURE p() LANGUAGE sql BEGIN ATOMIC SELECT 1; SET lock_timeout = 0; END", "SET"},
        {"CREATE FUNCTION f() RETURNS void LANGUAGE plpgsql AS $f$ BEGIN DO $d$ BEGIN RESET ALL; END $d$; END $f$",
         "RESET"},
        {"CREATE FUNCTION f() RETURNS void LANGUAGE sql AS $a$ CREATE FUNCTION g() RETURNS void LANGUAGE sql AS "
         "$b$ CREATE FUNCTION h() RETURNS void LANGUAGE sql AS $c$ CREATE FUNCTION i() RETURNS void LANGUAGE sql "
         "AS 'SELECT 1' $c$ $b$ $a$",
         "a routine body inside three others"},
        {"CREATE FUNCTION f() RETURNS void LANGUAGE sql AS 'SELECT 1$a$ $a$; SELECT set_config(1)'",
         "a body that servers of different versions read otherwise"},
        // Bodies that only mention the words, and settings a routine keeps
        // to itself.
        {"CREATE FUNCTION f() RETURNS text LANGUAGE sql AS $$ SELECT 'SET lock_timeout = 0' $$", ""},
        {"CREATE FUNCTION f() RETURNS text LANGUAGE sql AS 'SELECT ''set_con''\n''fig('' -- set_config(\n'", ""},
        {"CREATE FUNCTION f() RETURNS int LANGUAGE sql AS $$ SELECT 1 /* SET a = 1 */ -- RESET ALL\n $$", ""},
        {"CREATE FUNCTION f() RETURNS void LANGUAGE sql AS $$ UPDATE t SET a = 1; INSERT INTO t VALUES (1) "
         "ON CONFLICT (a) DO UPDATE SET a = 2 $$",
         ""},
        {"CREATE FUNCTION f(v int) RETURNS int LANGUAGE plpgsql AS $$ DECLARE set int; BEGIN set := v; RETURN set; "
         "END $$",
         ""},
        {"CREATE FUNCTION f() RETURNS int LANGUAGE sql SET search_path = pg_catalog AS 'SELECT 1'", ""},
        {"CREATE FUNCTION f(a text DEFAULT 'reset all') RETURNS text LANGUAGE sql AS 'SELECT a'", ""},
        {"CREATE PROCEDURE p() LANGUAGE sql BEGIN ATOMIC UPDATE t SET a = 1; END", ""},
        {"CREATE FUNCTION f() RETURNS int LANGUAGE plpgsql AS $$ BEGIN RETURN CASE WHEN true THEN set ELSE reset "
         "END FROM t; END $$",
         ""},
        {"SELECT 'set_con'\n'fig(' AS x", ""},
        // An aggregate calls its state function by name.
        {"CREATE AGGREGATE a(text, boolean) (SFUNC = pg_catalog.set_config, STYPE = text)", "set_config"},
        {"create or replace aggregate a(text, boolean) (sfunc = \"set_config\", stype = text)", "set_config"},
        {"CREATE AGGREGATE a(int) (SFUNC = int4pl, STYPE = int, INITCOND = 'set_config')", ""},
        {"CREATE FUNCTION f() RETURNS text LANGUAGE sql AS $$ SELECT 'set_config(' $$", ""},
        {"CREATE TABLE t (view TEXT); SELECT * FROM pg_settings", ""},
        {"CREATE TABLE t (a TEXT DEFAULT 'set_config(1)')", ""},
        // Only the letters: these run.
        {"SELECT id FROM asset_config", ""},
        {"SELECT dataset_config(1) FROM t", ""},
        {"SELECT 1 FROM t WHERE \"call\" = 'reset_configuration'", ""},
        {"SELECT 'set_config' AS x", ""},
        {"SELECT E'set_config(', $$set_config($$, U&'set_config(' FROM t", ""},
        {"SELECT 1 -- set_config is not used here", ""},
        {"SELECT 1 /* set_config( /* nested */ pg_settings */", ""},
        {"SELECT 1 AS U&\"a\\0041\"", ""},
        {"SELECT 1 AS set_config", ""},
        {"SELECT \"SET_CONFIG\"(1)", ""},
        {"SELECT \"set_config\"\"\"(1)", ""},
        {"SELECT setting FROM pg_settings WHERE name = 'lock_timeout'", ""},
        {"SELECT * FROM pg_settings FOR UPDATE", ""},
        {"UPDATE my_settings SET setting = 'pg_settings'", ""},
        {"INSERT INTO t SELECT name FROM pg_settings", ""},
        {"UPDATE t SET a = 1 FROM pg_settings", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A plain literal with a backslash may be read two ways by a server, so a body with
        // set\x5fconfig in it has to be found too: with escapes on, \x5f is an underscore.
        EXPECT_EQ(rdaSettingChange(c.text, kServer), c.found);
        // The same text under SQLite's rules must give an empty answer, also where the server
        // answer names a change.
        EXPECT_EQ(rdaSettingChange(c.text, kLite), "");
    }
}

// The tokens a server text is judged by: the lexer's reading of quotes,
// comments and escapes, kept where the statement scan keeps it.
TEST(SqlTextTokens, ReadsNamesAsTheServerDoes) {
    using Kind = RdaSqlToken::Kind;
    // Unquoted words are folded to lower case; quoted names keep theirs, and a doubled quote
    // inside becomes one, so "A""b" is A"b. The two escapes \D83D\DE00 are a surrogate pair and
    // give one character of four UTF-8 bytes; half a pair or an escape cut short gives an empty
    // name. A UESCAPE clause belongs to the name or literal before it and makes no token. A
    // literal without its end, as 'd in the last case, makes none either.
    const struct {
        const char* text;
        // For literals, parameters and numbers the text is left empty here, as the loop compares
        // only their kind.
        std::vector<std::pair<Kind, std::string>> tokens;
    } cases[] = {
        {"SeLeCt \"A\"\"b\" , x$1", {{Kind::Word, "select"}, {Kind::Name, "A\"b"}, {Kind::Symbol, ","},
                                     {Kind::Word, "x$1"}}},
        {"U&\"\\D83D\\DE00 \\\\\"", {{Kind::Name, "\xF0\x9F\x98\x80 \\"}}},
        {"U&\"!0041\\\" UESCAPE '!' U&'!' UESCAPE '!'", {{Kind::Name, "A\\"}, {Kind::Literal, ""}}},
        {"U&\"\\D83D\" U&\"\\+00004\"", {{Kind::Name, ""}, {Kind::Name, ""}}},
        {"u & \"x\"", {{Kind::Word, "u"}, {Kind::Symbol, "&"}, {Kind::Name, "x"}}},
        {"SELECT E'\\';' /* a /* b */ ; */ $1 $q$ ; $q$; 2.5e3",
         {{Kind::Word, "select"}, {Kind::Literal, ""}, {Kind::Parameter, ""}, {Kind::Literal, ""},
          {Kind::Symbol, ";"}, {Kind::Number, ""}}},
        {"SELECT a -- b\r, 'c' 'd", {{Kind::Word, "select"}, {Kind::Word, "a"}, {Kind::Symbol, ","}, {Kind::Literal, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<RdaSqlToken> tokens = rdaServerTokens(c.text);
        ASSERT_EQ(tokens.size(), c.tokens.size());
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            EXPECT_EQ(tokens[i].kind, c.tokens[i].first) << i;
            if (tokens[i].kind == Kind::Word || tokens[i].kind == Kind::Name || tokens[i].kind == Kind::Symbol) {
                EXPECT_EQ(tokens[i].name, c.tokens[i].second) << i;
            }
        }
    }
}

// String constants that only blanks with a line break (and "--" comments)
// separate are one constant to the server, read in the first one's way;
// a block comment, a line without a break or a dollar quote ends one.
TEST(SqlTextTokens, JoinsContinuedConstantsAsTheServerDoes) {
    // A line break between two constants joins them: 'a' and 'b' on two lines give one literal ab,
    // but on one line they stay two. The first constant's form rules the rest, so after E'a\n' the
    // plain '\t' on the next line is read with escapes as well, and the value ends in a tab.
    const struct {
        const char* text;
        std::size_t literals;
        const char* value;         // of the first
        // Differs from value in one case: 'a\nb' keeps the backslash and the n as two characters
        // in value, and has a line break in their place here.
        const char* escapedValue;  // of the first, where backslashes escape in plain literals
    } cases[] = {
        {"'a'\n'b'", 1, "ab", "ab"},
        {"'a' -- c\r\n\t'b' \n 'c'", 1, "abc", "abc"},
        {"E'a\\n'\n'\\t'", 1, "a\n\t", "a\n\t"},
        {"U&'\\0061'\n'\\0062'", 1, "ab", "ab"},
        {"'a\\nb'\n'c'", 1, "a\\nbc", "a\nbc"},
        {"'a' 'b'", 2, "a", "a"},
        {"'a'\n/* c */'b'", 2, "a", "a"},
        {"'a' -- c", 1, "a", "a"},
        {"$$a$$\n'b'", 2, "a", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<RdaSqlToken> tokens = rdaServerTokens(c.text);
        ASSERT_EQ(tokens.size(), c.literals);
        for (const RdaSqlToken& token : tokens) EXPECT_EQ(token.kind, RdaSqlToken::Literal);
        EXPECT_EQ(tokens[0].value, c.value);
        // escapedValue counts only when backslashes is set; otherwise value is compared for both
        // readings.
        EXPECT_EQ(tokens[0].backslashes ? tokens[0].escapedValue : tokens[0].value, c.escapedValue);
    }
}

}  // namespace
