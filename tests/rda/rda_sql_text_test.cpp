// Where a caller's SQL text ends, as each database would read it: the cases
// where a quote or comment rule could hide a second statement.
#include <gtest/gtest.h>

#include <string>

#include "access/rda_impl.h"

namespace {

struct ScanCase {
    const char* name;
    RdaSqlDialect dialect;
    std::string sql;
    RdaSqlScan::Verdict verdict;
    std::size_t at;  // Several: where the second statement begins; One: the statement's length
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class SqlTextScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(SqlTextScan, FindsTheEndOfTheOneStatement) {
    const ScanCase& c = GetParam();
    const RdaSqlScan scan = rdaScanSql(c.sql, c.dialect);
    EXPECT_EQ(scan.verdict, c.verdict) << c.sql;
    EXPECT_EQ(scan.verdict == RdaSqlScan::One ? scan.length : scan.at, c.at) << c.sql;
}

constexpr auto kLite = RdaSqlDialect::Sqlite;
constexpr auto kServer = RdaSqlDialect::Server;
constexpr auto kOne = RdaSqlScan::One;
constexpr auto kSeveral = RdaSqlScan::Several;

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
    {"backslash read either way", kServer, "SELECT 'a\\'; DROP TABLE T; --'", kSeveral, 13},
    {"NUL", kLite, std::string("SELECT 1\0; DROP TABLE T", 23), RdaSqlScan::Nul, 8},
};

INSTANTIATE_TEST_SUITE_P(Cases, SqlTextScan, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

}  // namespace
