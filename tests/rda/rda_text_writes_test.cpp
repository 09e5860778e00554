// Whether a server text writes, read from its words: a keyword counts only
// as a word of the text, never inside a literal, a quoted name, a dollar
// quote, a comment or a longer name; and whatever the reading is unsure of
// writes.
#include <gtest/gtest.h>

#include <string>

#include "access/rda_sql_text.h"

namespace {

TEST(ServerTextWrites, ReadsTheWordsOfTheWholeText) {
    struct Case {
        const char* sql;
        bool writes;
    };
    const Case cases[] = {
        // Reads.
        {"SELECT 1", false},
        {"  /* lead */ -- line\n select a FROM t WHERE b = ?", false},
        {"(SELECT 1) UNION (SELECT 2)", false},
        {"VALUES (1), (2)", false},
        {"TABLE t", false},
        {"SHOW search_path", false},
        {"WITH x AS (SELECT 1) SELECT * FROM x", false},
        {"EXPLAIN INSERT INTO t VALUES (1)", false},
        {"SELECT 'INSERT INTO t' AS x", false},
        {"SELECT E'it\\'s UPDATE' AS x", false},
        {"SELECT U&'d\\0061ta DELETE' AS x", false},
        {"SELECT \"insert\", \"Update\" FROM t", false},
        {"SELECT $$DELETE FROM t$$, $q$INTO$q$", false},
        {"SELECT update_time, inserted, into_x FROM t", false},
        {"SELECT 1 -- then UPDATE t\n", false},
        {"SELECT 1 /* DELETE /* nested */ FROM t */", false},
        {"SELECT $1, a$b FROM t", false},
        {"SELECT * FROM t FOR SHARE", false},
        {"SELECT 'a'\n'b' AS x", false},
        {"SELECT 'INSERT' -- x\n'INTO' AS x", false},
        // Writes.
        {"INSERT INTO t VALUES (1)", true},
        {"update t SET a = 1", true},
        {"DELETE FROM t", true},
        {"CREATE TABLE t (a INT)", true},
        {"DROP TABLE t", true},
        {"TRUNCATE t", true},
        {"COPY t FROM STDIN", true},
        {"LOCK TABLE t", true},
        {"MERGE INTO t USING s ON true WHEN MATCHED THEN DELETE", true},
        {"WITH x AS (DELETE FROM t RETURNING *) SELECT * FROM x", true},
        {"WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x", true},
        {"SELECT * INTO t2 FROM t", true},
        {"SELECT * FROM t FOR UPDATE", true},
        {"EXPLAIN ANALYZE DELETE FROM t", true},
        {"EXPLAIN (ANALYSE) SELECT 1", true},
        {"(INSERT INTO t VALUES (1))", true},
        {"", true},
        {"VACUUM", true},
        // Each statement is judged, and a text read two ways writes.
        {"SELECT 1; DROP TABLE t", true},
        {"SELECT 'a\\'; SELECT 1; --'", true},
    };
    for (const Case& c : cases) EXPECT_EQ(rdaServerTextWrites(c.sql), c.writes) << c.sql;
}

}  // namespace
