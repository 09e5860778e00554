// Connection strings, resolving and the ways a connect fails.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "dac/dac.h"
#include "dac/dac_support.h"
#include "dac_test_support.h"
#include "sqlite_lock_holder.h"

namespace {

// Reads the file as raw bytes, so two snapshots are equal only if nothing in the file changed. A
// file that cannot be opened reads as an empty string.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A data source is given back through release(), not delete, so the smart pointer needs its own
// deleter. unique_ptr skips the deleter for a null pointer, so a failed create needs no special
// handling.
struct SourceReleaser {
    void operator()(DacDataSource* s) const { s->release(); }
};
using SourcePtr = std::unique_ptr<DacDataSource, SourceReleaser>;

TEST(DacConnectionString, SplitsPairsWithBracesAndBlanks) {
    std::vector<DacConnAttr> attrs;
    KvbString reason;
    // One text packs the edge cases together: blanks around keys and unbraced values, a semicolon
    // inside braces, "}}" standing for one "}", and empty segments that give no pair. So {a;b}}c}
    // is read as a;b}c, and three pairs come out.
    ASSERT_TRUE(dacParseConnectionString(KvbString(" DSN = main ; PWD={a;b}}c} ;;Driver={x}; "), &attrs, &reason))
        << reason.str();
    ASSERT_EQ(attrs.size(), 3u);
    EXPECT_EQ(attrs[0].key, KvbString("DSN"));
    EXPECT_EQ(attrs[0].value, KvbString("main"));
    EXPECT_EQ(attrs[1].value, KvbString("a;b}c"));
    // Lookup ignores the case of the key, and an absent key gives a null string.
    EXPECT_EQ(dacFindAttr(attrs, "driver"), KvbString("x"));
    EXPECT_TRUE(dacFindAttr(attrs, "UID").isNull());
    // Joining braces what needs it, so the text parses back to the same pairs.
    std::vector<DacConnAttr> again;
    // The value a;b}c only survives if it is written back in braces with its "}" doubled. Written
    // bare, its semicolon would end the value after "a".
    ASSERT_TRUE(dacParseConnectionString(dacJoinConnectionString(attrs), &again, nullptr));
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[1].value, KvbString("a;b}c"));
}

TEST(DacConnectionString, ResolvesOrRefusesWithAClearText) {
    struct Case {
        const char* label;
        const char* text;
        bool ok;
        // Read according to ok: the resolved connection string when the case succeeds, the
        // source's error text when it is refused.
        KvbString resolvedOrError;
    };
    // Resolving also normalises. ODBC loses the KVX keys and any braces it does not need. SQLite
    // always comes out as KVXTYPE, FILE, CREATE in that order, with upper case keywords and
    // CREATE=FALSE when the flag is absent. The path /tmp/a;b.db keeps its braces because of the
    // semicolon.
    const Case cases[] = {
        {"ODBC by default, KVX keys removed", "DSN=x;KVXOPT=1;UID=u", true, KvbString("DSN=x;UID=u;")},
        {"ODBC named, any case", "kvxtype=odbc;Driver={PostgreSQL};Server=h", true,
         KvbString("Driver=PostgreSQL;Server=h;")},
        {"SQLite", "FILE={/tmp/a;b.db};CREATE=true;KVXTYPE=SQLite", true,
         KvbString("KVXTYPE=SQLITE;FILE={/tmp/a;b.db};CREATE=TRUE;")},
        {"SQLite, CREATE absent", "KVXTYPE=SQLITE;FILE=/tmp/x.db", true,
         KvbString("KVXTYPE=SQLITE;FILE=/tmp/x.db;CREATE=FALSE;")},
        {"unknown type", "KVXTYPE=ORACLE;DSN=x", false, dacMessage(2, KvbString("ORACLE"))},
        {"SQLite without FILE", "KVXTYPE=SQLITE;CREATE=TRUE", false, dacMessage(3)},
        {"bad CREATE", "KVXTYPE=SQLITE;FILE=a.db;CREATE=maybe", false, dacMessage(4, KvbString("maybe"))},
        {"no data source", "UID=u;PWD=p", false, dacMessage(5)},
        {"segment without =", "DSN=x;garbage", false, dacMessage(1, KvbString("\"garbage\" has no \"=\""))},
        {"unclosed brace", "DSN={x", false, dacMessage(1, KvbString("the value of \"DSN\" has no closing \"}\""))},
        {"empty key", "=x", false, dacMessage(1, KvbString("a value has no key"))},
    };
    // One source serves all the cases, so a refusal must not spoil the next resolve, and each
    // refusal must replace the error text of the one before.
    SourcePtr source(dacCreateDataSource(0));
    ASSERT_NE(source, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        KvbString resolved;
        EXPECT_EQ(source->resolveConnection(KvbString(c.text), &resolved, 0, 0), c.ok);
        if (c.ok)
            EXPECT_EQ(resolved, c.resolvedOrError);
        else
            EXPECT_EQ(source->getErrorMessage(), c.resolvedOrError);
    }
}

// The masker has to cope with text the parser refuses. A value runs to the next semicolon outside
// braces or, failing that, to the end of the text, so "s3] failed" disappears as a whole. Keys
// match in any case but only as whole words, which is why XPWD and PWDX keep their values.
TEST(DacConnectionString, MasksPasswordValues) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"DSN=x;UID=u;PWD=secret;", "DSN=x;UID=u;PWD=****;"},
        {"password={se;cret};DSN=x", "password=****;DSN=x"},
        {"Pwd = s3 ;", "Pwd = ****;"},
        {"DSN=x;PWD={unclosed;more", "DSN=x;PWD=****"},
        {"connect [DSN=x;PWD=s3] failed", "connect [DSN=x;PWD=****"},
        {"XPWD=x;PWDX=y;MYPASSWORD=z", "XPWD=x;PWDX=y;MYPASSWORD=z"},
        {"DSN=x", "DSN=x"},
    };
    for (const auto& c : cases) EXPECT_EQ(dacMaskPasswords(KvbString(c.in)), KvbString(c.out)) << c.in;
}

TEST(DacSqliteConnect, CreateFlagDecidesWhatHappensToTheFile) {
    dactest::DacTempDir dir;
    const std::string path = dir.file("made.db");
    std::string why;

    // CREATE=FALSE on a missing file fails and makes nothing.
    EXPECT_EQ(dactest::dacTestConnect(KvbString("KVXTYPE=SQLITE;FILE=" + path + ";CREATE=FALSE"), &why), nullptr);
    // The error names the path, so a user can see which file was missing.
    EXPECT_EQ(KvbString(why), dacMessage(6, KvbString(path)));
    EXPECT_FALSE(std::filesystem::exists(path));

    // CREATE=TRUE makes it.
    DacConnection* conn = dactest::dacTestConnect(KvbString("KVXTYPE=SQLITE;FILE=" + path + ";CREATE=TRUE"), &why);
    ASSERT_NE(conn, nullptr) << why;
    // Both statements go through a single execute call, so the text may hold more than one,
    // separated by semicolons.
    ASSERT_TRUE(conn->execute(KvbString("CREATE TABLE T (A INTEGER); INSERT INTO T VALUES (7)"), nullptr));
    conn->close();
    EXPECT_TRUE(std::filesystem::exists(path));
    // The snapshot is taken after close, when the connection can no longer write to the file.
    const std::string before = fileText(path);

    // Opening an existing file with either flag leaves its content alone.
    for (const char* create : {"TRUE", "FALSE"}) {
        // CREATE=TRUE means "make it if missing", never "start afresh". The row 7 shows the data
        // is still there, and the byte comparison after close also catches a rewrite that leaves
        // the row intact.
        conn = dactest::dacTestConnect(KvbString("KVXTYPE=SQLITE;FILE=" + path + ";CREATE=" + create), &why);
        ASSERT_NE(conn, nullptr) << why;
        DacResultSet* rs = conn->query(KvbString("SELECT A FROM T"));
        ASSERT_NE(rs, nullptr);
        ASSERT_EQ(rs->fetch(), DAC_FETCH_ROW);
        EXPECT_EQ(rs->getValue(0).asInt(), 7);
        rs->close();
        conn->close();
        EXPECT_EQ(fileText(path), before);
    }

    // A file that is not a database fails at connect and is not touched.
    const std::string text = dir.file("notes.txt");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read back.
    std::ofstream(text) << "this is not a database, just some words that fill more than a header would";
    const std::string original = fileText(text);
    for (const char* create : {"TRUE", "FALSE"}) {
        EXPECT_EQ(dactest::dacTestConnect(KvbString("KVXTYPE=SQLITE;FILE=" + text + ";CREATE=" + create), &why),
                  nullptr);
        EXPECT_NE(why.find("notes.txt"), std::string::npos) << why;
        // Code 26 is SQLITE_NOTADB. SQLite reports it when it first reads a file, not when it
        // opens one, so seeing it here shows that connect itself reads from the file.
        EXPECT_NE(why.find("SQLite code 26"), std::string::npos) << why;
    }
    EXPECT_EQ(fileText(text), original);
}

// Another process holding the file: the first read of a connect waits for a
// short hold, and a hold past the wait fails with a text that says the file
// is locked, not that it is no database.
TEST(DacSqliteConnect, AnotherProcessesLockIsWaitedForThenNamed) {
    dactest::DacTempDir dir;
    const std::string path = dir.file("held.db");
    const KvbString connection("KVXTYPE=SQLITE;FILE=" + path + ";CREATE=FALSE");
    std::string why;
    DacConnection* conn = dactest::dacTestConnect(KvbString("KVXTYPE=SQLITE;FILE=" + path + ";CREATE=TRUE"), &why);
    ASSERT_NE(conn, nullptr) << why;
    ASSERT_TRUE(conn->execute(KvbString("CREATE TABLE T (A INTEGER); INSERT INTO T VALUES (7)"), nullptr));
    conn->close();

    struct Case {
        const char* label;
        // How long the other process keeps its lock, in milliseconds. The two values bracket the
        // wait of a connect, which has to outlast 1000 and give up well before 30000.
        int holdMs;
        bool connects;
    } cases[] = {{"held for a second", 1000, true}, {"held past the wait", 30000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        repostest::SqliteLockHolder holder;
        // The lock must be in place before the connect starts, or the case would pass without ever
        // meeting it.
        ASSERT_TRUE(holder.start(path, c.holdMs, &why)) << why;
        // start() writes to the same string, so it is emptied to make sure the checks below read
        // only what the connect reported.
        why.clear();
        conn = dactest::dacTestConnect(connection, &why);
        if (c.connects) {
            ASSERT_NE(conn, nullptr) << why;
            DacResultSet* rs = conn->query(KvbString("SELECT A FROM T"));
            ASSERT_NE(rs, nullptr) << conn->getErrorMessage().str();
            ASSERT_EQ(rs->fetch(), DAC_FETCH_ROW);
            EXPECT_EQ(rs->getValue(0).asInt(), 7);
            rs->close();
            conn->close();
            EXPECT_TRUE(holder.finish());
        } else {
            EXPECT_EQ(conn, nullptr);
            EXPECT_NE(why.find("locked"), std::string::npos) << why;
            EXPECT_NE(why.find("busy"), std::string::npos) << why;
            EXPECT_NE(why.find("held.db"), std::string::npos) << why;
            EXPECT_EQ(why.find("cannot be opened as a SQLite database"), std::string::npos) << why;
        }
    }
}

TEST(DacOdbcConnect, UnknownDsnFailsWithTheDriverManagersText) {
    std::string why;
    // IM002 is the ODBC state for a data source name that is not found. The driver manager raises
    // it before any driver is loaded, so this test needs no database server.
    EXPECT_EQ(dactest::dacTestConnect(KvbString("DSN=repos_no_such_dsn;UID=u;PWD=p"), &why), nullptr);
    EXPECT_NE(why.find("[IM002]"), std::string::npos) << why;
}

}  // namespace
