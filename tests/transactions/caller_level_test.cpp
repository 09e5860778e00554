// What the library sends inside a caller's level, on every road: each of its
// operations is covered as the caller's own statements are, levels end only
// by their owners and only as the innermost, the caller's SQL does not
// control the transaction, and values reach the database in one form.
#include <functional>
#include <string>
#include <vector>

#include "../impexp_task/task_fixture.h"
#include "row_table.h"
#include "access/rda_impl.h"
#include "access/repos_transaction.h"
#include "admin/repositoryimpl.h"
#include "dac/dac.h"
#include "kvbase/kvb_message.h"
#include "reposadmin/profile_repository_data_access.h"

namespace domaintest {
namespace {

using ProfilePtr = Owned<ProfileRepositoryDataAccess>;
using repostest::RepoPtr;


class CallerLevel : public RowTableTest {
  protected:
    // A caller's statement that fails at the database.
    bool failingSelect() {
        ReposDataAccessCursor* cursor = backend()->paramSelect("SELECT ID FROM NO_SUCH_TABLE", 0);
        if (cursor == nullptr) return false;
        cursor->release();
        return true;
    }
    // The rows of the per-field frequency table of field, or of the shared
    // one (field < 0 there: all of its rows).
    std::vector<std::string> frequencyRows(int field, bool shared) {
        if (shared) return rows("SELECT FR_VAL FROM " + table("FRQDST").str() + " ORDER BY FR_VAL");
        return rows("SELECT FR_VALUE FROM " + backend()->getTableName("FRQDST", true, field).str() +
                    " ORDER BY FR_VALUE");
    }
    static std::string code(const KvbString& text) { return text.str().substr(0, 6); }
};

// A caller's failed statement undoes only itself, whatever the library's
// operations sent before it in the caller's level: a bulk load's batches
// and its end, a table and an index made, a big string written. Each step
// is followed by a statement that fails; the caller's commit keeps all.
TEST_P(CallerLevel, AFailedStatementKeepsWhatTheLibrarysOperationsSentBeforeIt) {
    ProfilePtr profile(repo()->createProfileDataAccess());
    const std::vector<ColumnInfo> columns = {reposColumn("A", KVB_INT), reposColumn("B", KVB_STRING, 20)};
    const KvbString madeTable = backend()->getTableName("TXMADE", false, -1);
    const KvbString big = textOf(maxTextLength() * 3, 'b');
    KvbString reference;
    const struct {
        const char* what;
        std::function<bool()> step;
    } steps[] = {
        {"a load begun, and a statement that runs",
         [&] {
             if (!profile->beginFrequencyDistribution(7, false, 2)) return false;
             CursorPtr cursor(backend()->paramSelect("SELECT COUNT(*) FROM " + table("RULE").str(), 0));
             return cursor != nullptr && cursor->next() == FETCH_ROW;
         }},
        {"a batch of the load written",
         [&] { return profile->addFrequencyValue(7, "v1", "m", 1) && profile->addFrequencyValue(7, "v2", "m", 2); }},
        {"the load's last row and its end",
         [&] { return profile->addFrequencyValue(7, "v3", "m", 3) && profile->endFrequencyDistribution(7); }},
        {"a table made", [&] { return backend()->createTable(madeTable, columns); }},
        {"an index made", [&] { return backend()->createIndex(madeTable, "A", "TXMADE_A"); }},
        {"a big string written", [&] { return backend()->writeBigString(big, &reference, nullptr); }},
    };
    ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_TRUE(s.step()) << backend()->getLastError().str();
        EXPECT_FALSE(failingSelect());
        EXPECT_TRUE(backend()->inTransaction());
    }
    ASSERT_TRUE(backend()->endTransaction(true)) << backend()->getLastError().str();
    EXPECT_EQ(frequencyRows(7, false), (std::vector<std::string>{"v1", "v2", "v3"}));
    std::vector<ColumnInfo> found;
    EXPECT_EQ(backend()->getTableColumns(madeTable, &found), 2);
    KvbString read;
    EXPECT_TRUE(backend()->readBigString(reference, &read, nullptr)) << backend()->getLastError().str();
    EXPECT_EQ(read, big);
}

// An operation of the library's that fails inside the caller's level is
// undone whole, and the caller's level goes on: its rows before and after
// are committed.
TEST_P(CallerLevel, ALibraryOperationThatFailsLeavesTheCallersLevelUsable) {
    makeRowTable();
    ProfilePtr profile(repo()->createProfileDataAccess());
    ASSERT_TRUE(profile->beginFrequencyDistribution(8, false, 0));
    ASSERT_TRUE(profile->endFrequencyDistribution(8));
    const std::vector<ColumnInfo> columns = {reposColumn("A", KVB_INT)};
    const KvbString madeTable = backend()->getTableName("TXMADE", false, -1);
    ASSERT_TRUE(backend()->createTable(madeTable, columns)) << backend()->getLastError().str();
    struct Case {
        const char* what;
        std::function<bool()> failing;
    };
    std::vector<Case> cases = {
        {"a table made that exists", [&] { return backend()->createTable(madeTable, columns); }},
        {"a per-field load on a table that exists", [&] { return profile->beginFrequencyDistribution(8, false, 0); }},
    };
    RepoPtr other;
    if (isPostgres()) {
        // Another writer holds the name lock: the wait ends at the busy
        // time-out, and the failure is the operation's alone.
        other.reset(openAnother());
        ASSERT_NE(other, nullptr);
        auto* holder = dynamic_cast<RDA_BaseImpl*>(dynamic_cast<RepositoryImpl*>(other.get())->getBackend());
        ASSERT_NE(holder, nullptr);
        ASSERT_TRUE(holder->beginTransaction(true, nullptr));
        ASSERT_TRUE(holder->lockNames("RULE", {KvbString("Held")}));
        cases.push_back({"a name lock another writer holds", [&] {
                             return dynamic_cast<RDA_BaseImpl*>(backend())->lockNames("RULE", {KvbString("Held")});
                         }});
    }
    ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(insertRow(++id)) << backend()->getLastError().str();
        EXPECT_FALSE(c.failing());
        EXPECT_TRUE(backend()->inTransaction());
        EXPECT_TRUE(insertRow(++id)) << backend()->getLastError().str();
    }
    EXPECT_TRUE(backend()->endTransaction(true)) << backend()->getLastError().str();
    if (other) {
        dynamic_cast<RepositoryImpl*>(other.get())->getBackend()->endTransaction(false);
    }
    std::vector<std::string> expected;
    for (int i = 1; i <= id; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(storedRows(), expected);
}

// A level belongs to who opened it and ends only as the innermost: any
// other end fails with its reason and changes nothing, and the owner ends
// it once the levels inside it have ended.
TEST_P(CallerLevel, ALevelEndsOnlyByItsOwnerAndOnlyAsTheInnermost) {
    makeRowTable();
    const std::string notInnermost = code(msg(1731)), notTheCallers = code(msg(1732));
    ProfilePtr profile(repo()->createProfileDataAccess());

    // A shared load holds the library's level; the caller's level inside it
    // (begun within an outer level of the caller's: with the load's level
    // the outermost, that begin is refused).
    ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
    ASSERT_TRUE(profile->beginFrequencyDistribution(5, true, 2));
    ASSERT_TRUE(profile->addFrequencyValue(5, "a", "m", 1));
    ASSERT_TRUE(profile->addFrequencyValue(5, "b", "m", 1));
    EXPECT_FALSE(backend()->endTransaction(true)) << "the load's level is not the caller's";
    EXPECT_EQ(code(backend()->getLastError()), notTheCallers);
    ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
    ASSERT_TRUE(insertRow(1));
    EXPECT_FALSE(profile->endFrequencyDistribution(5)) << "the caller's level is still open inside the load's";
    KvbString why;
    profile->getErrorMessage(why);
    EXPECT_EQ(code(why), code(msg(1742))) << why.str();
    EXPECT_TRUE(backend()->endTransaction(false)) << backend()->getLastError().str();
    EXPECT_TRUE(backend()->inTransaction()) << "the load's level goes on";
    EXPECT_TRUE(profile->endFrequencyDistribution(5)) << backend()->getLastError().str();
    EXPECT_TRUE(backend()->endTransaction(true)) << backend()->getLastError().str();
    EXPECT_FALSE(backend()->inTransaction());
    EXPECT_EQ(frequencyRows(5, true), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(storedRows(), std::vector<std::string>{});

    // A unit's level with the caller's inside: the unit's end waits for it.
    {
        ReposTransaction unit(backend());
        ASSERT_TRUE(unit.begin());
        ASSERT_TRUE(insertRow(2));
        ASSERT_TRUE(backend()->beginTransaction(false, nullptr));
        ASSERT_TRUE(insertRow(3));
        EXPECT_FALSE(unit.commit());
        EXPECT_EQ(code(unit.reason()), notInnermost) << unit.reason().str();
        EXPECT_FALSE(unit.rollback());
        EXPECT_TRUE(unit.isOpen());
        EXPECT_TRUE(backend()->endTransaction(true)) << backend()->getLastError().str();
        EXPECT_TRUE(unit.commit()) << unit.reason().str();
    }
    EXPECT_FALSE(backend()->inTransaction());
    EXPECT_EQ(storedRows(), (std::vector<std::string>{"2", "3"}));

    // A unit that goes while the caller's level inside it is open: its
    // level is rolled back once the caller's ends, and the caller's commit
    // into it says that nothing was kept.
    {
        auto unit = std::make_unique<ReposTransaction>(backend());
        ASSERT_TRUE(unit->begin());
        ASSERT_TRUE(insertRow(4));
        ASSERT_TRUE(backend()->beginTransaction(false, nullptr));
        ASSERT_TRUE(insertRow(5));
        unit.reset();
        EXPECT_TRUE(backend()->inTransaction());
        EXPECT_FALSE(backend()->endTransaction(true));
        EXPECT_EQ(code(backend()->getLastError()), code(msg(1735)));
    }
    EXPECT_FALSE(backend()->inTransaction());
    EXPECT_EQ(storedRows(), (std::vector<std::string>{"2", "3"}));
}

// What the library holds open across the caller's calls (a load, a rule log
// batch) acts only while its level is the innermost. A caller's level begun
// after the load (inside an outer level of the caller's: with the load's
// level the outermost, that begin is refused), with a rule added in it:
// the load's next row, its end and
// a fresh begin of its kind are refused, each with one record, and change
// nothing (the caller's level stays open with its rule, the load stays
// open); once the caller's level ends, committed or rolled back, the load
// goes on and stores every row it reported added.
TEST_P(CallerLevel, ALoadActsOnlyWhileItsLevelIsTheInnermost) {
    using Profile = ProfileRepositoryDataAccess;
    struct Case {
        const char* name;
        std::function<bool(Profile*, int field)> begin;
        std::function<bool(Profile*, int field, const char* value)> add;
        std::function<bool(Profile*, int field)> end;
        std::function<std::vector<std::string>(int field)> rows;
        bool beginsAgainRefused;  // a second begin would abandon the first
    };
    int logId = 0;
    const Case cases[] = {
        {"shared frequency load", [](Profile* p, int f) { return p->beginFrequencyDistribution(f, true, 2); },
         [](Profile* p, int f, const char* v) { return p->addFrequencyValue(f, v, "m", 1); },
         [](Profile* p, int f) { return p->endFrequencyDistribution(f); },
         [&](int f) {
             return rows("SELECT FR_VAL FROM " + table("FRQDST").str() + " WHERE FLD_ID=? ORDER BY FR_VAL",
                         {KvbDatavar(f)});
         },
         true},
        {"per-field frequency load", [](Profile* p, int f) { return p->beginFrequencyDistribution(f, false, 2); },
         [](Profile* p, int f, const char* v) { return p->addFrequencyValue(f, v, "m", 1); },
         [](Profile* p, int f) { return p->endFrequencyDistribution(f); },
         [&](int f) { return frequencyRows(f, false); }, true},
        {"pattern load", [](Profile* p, int) { return p->beginPatternDistribution(2); },
         [](Profile* p, int f, const char* v) { return p->addPatternValue(f, v, 1); },
         [](Profile* p, int) { return p->endPatternDistribution(0); },
         [&](int f) {
             return rows("SELECT PA_VALUE FROM " + table("PATDST").str() + " WHERE FLD_ID=? ORDER BY PA_VALUE",
                         {KvbDatavar(f)});
         },
         true},
        {"rule log batch", [](Profile* p, int) { return p->beginBusinessRuleLog(); },
         [&](Profile* p, int f, const char* v) { return p->addBusinessRuleLogEntry(f, 1, 1, ++logId, 0, v); },
         [](Profile* p, int) { return p->endBusinessRuleLog(); },
         [&](int f) {
             return rows("SELECT LOG_DATA FROM " + table("PBRLOG").str() + " WHERE TBL_ID=? ORDER BY LOG_DATA",
                         {KvbDatavar(f)});
         },
         false},
    };
    const std::string refusal = code(msg(1742));
    ProfilePtr profile(repo()->createProfileDataAccess());
    int field = 100;
    for (const Case& c : cases) {
        for (const bool commit : {true, false}) {
            ++field;
            const std::string rule = std::string(c.name) + (commit ? " kept" : " undone");
            SCOPED_TRACE(rule);
            // Expects the call refused with one record, the reason 1742, and
            // the caller's level still open.
            auto expectRefused = [&](const char* what, const std::function<bool()>& call) {
                SCOPED_TRACE(what);
                std::vector<std::string> logged;
                {
                    KvlogCaptureScope capture;
                    EXPECT_FALSE(call());
                    logged = errorRecords(capture);
                }
                KvbString why;
                profile->getErrorMessage(why);
                EXPECT_EQ(code(why), refusal) << why.str();
                EXPECT_EQ(logged.size(), 1u) << ::testing::PrintToString(logged);
                EXPECT_TRUE(backend()->inTransaction());
            };
            ASSERT_TRUE(backend()->beginTransaction(true, nullptr)) << backend()->getLastError().str();
            ASSERT_TRUE(c.begin(profile.get(), field)) << backend()->getLastError().str();
            ASSERT_TRUE(c.add(profile.get(), field, "a")) << backend()->getLastError().str();
            ASSERT_TRUE(backend()->beginTransaction(true, nullptr)) << backend()->getLastError().str();
            ASSERT_GT(common_->addRule(rule.c_str(), "T", "x > 1", "", "", "someone", "", 0, "", ""), 0);
            expectRefused("a row", [&] { return c.add(profile.get(), field, "b"); });
            expectRefused("the end", [&] { return c.end(profile.get(), field); });
            if (c.beginsAgainRefused) expectRefused("a fresh begin", [&] { return c.begin(profile.get(), field); });
            EXPECT_EQ(count("RULE", "RU_DESC='" + rule + "'"), 1) << "the caller's work stays";
            EXPECT_TRUE(backend()->endTransaction(commit)) << backend()->getLastError().str();
            EXPECT_TRUE(c.add(profile.get(), field, "c")) << backend()->getLastError().str();
            EXPECT_TRUE(c.end(profile.get(), field)) << backend()->getLastError().str();
            EXPECT_TRUE(backend()->endTransaction(true)) << backend()->getLastError().str();
            EXPECT_FALSE(backend()->inTransaction());
            EXPECT_EQ(c.rows(field), (std::vector<std::string>{"a", "c"}));
            EXPECT_EQ(count("RULE", "RU_DESC='" + rule + "'"), commit ? 1 : 0);
        }
    }
}

// A per-field load holds no level of its own: it writes into the caller's
// level that was the innermost at its begin. A caller that ends that level
// before the load leaves the load without it: the load's next row or end
// is refused with one record and the load is abandoned (a begin of its kind
// follows), and a fresh begin abandons it and starts anew. Neither waits for
// a level that is no longer there.
TEST_P(CallerLevel, APerFieldLoadWhoseLevelHasEndedIsAbandoned) {
    using Profile = ProfileRepositoryDataAccess;
    struct Case {
        const char* name;
        std::function<bool(Profile*, int field)> next;
        bool refused;
    };
    const Case cases[] = {
        {"its next row", [](Profile* p, int f) { return p->addFrequencyValue(f, "b", "m", 1); }, true},
        {"its end", [](Profile* p, int f) { return p->endFrequencyDistribution(f); }, true},
        {"a fresh begin", [](Profile* p, int f) { return p->beginFrequencyDistribution(f + 1000, false, 2); }, false},
    };
    const std::string ended = code(msg(1763));
    ProfilePtr profile(repo()->createProfileDataAccess());
    int field = 300;
    for (const Case& c : cases) {
        for (const bool commit : {true, false}) {
            ++field;
            SCOPED_TRACE(std::string(c.name) + (commit ? ", level committed" : ", level rolled back"));
            ASSERT_TRUE(backend()->beginTransaction(true, nullptr)) << backend()->getLastError().str();
            ASSERT_TRUE(profile->beginFrequencyDistribution(field, false, 2)) << backend()->getLastError().str();
            ASSERT_TRUE(profile->addFrequencyValue(field, "a", "m", 1)) << backend()->getLastError().str();
            ASSERT_TRUE(backend()->endTransaction(commit)) << backend()->getLastError().str();
            std::vector<std::string> logged;
            bool answer = false;
            {
                KvlogCaptureScope capture;
                answer = c.next(profile.get(), field);
                logged = errorRecords(capture);
            }
            EXPECT_FALSE(backend()->inTransaction());
            if (c.refused) {
                EXPECT_FALSE(answer);
                KvbString why;
                profile->getErrorMessage(why);
                EXPECT_EQ(code(why), ended) << why.str();
                EXPECT_EQ(logged.size(), 1u) << ::testing::PrintToString(logged);
            } else {
                EXPECT_TRUE(answer) << backend()->getLastError().str();
                EXPECT_EQ(logged.size(), 0u) << ::testing::PrintToString(logged);
            }
            // Whatever came before, a load of the kind begins, takes rows and ends.
            const int next = field + 1000;
            if (c.refused) {
                ASSERT_TRUE(profile->beginFrequencyDistribution(next, false, 2)) << backend()->getLastError().str();
            }
            EXPECT_TRUE(profile->addFrequencyValue(next, "c", "m", 1)) << backend()->getLastError().str();
            EXPECT_TRUE(profile->endFrequencyDistribution(next)) << backend()->getLastError().str();
            EXPECT_EQ(frequencyRows(next, false), std::vector<std::string>{"c"});
            EXPECT_FALSE(backend()->inTransaction());
        }
    }
}

// A caller's SQL that begins, ends or names a transaction or savepoint is
// refused on every call that takes SQL, and nothing runs; texts that only
// hold such words run.
TEST_P(CallerLevel, TransactionControlInACallersSqlIsRefused) {
    makeRowTable();
    const char* refused[] = {
        "COMMIT",
        "  commit work",
        "/* the end */ ROLLBACK",
        "-- go\nBEGIN",
        "begin transaction",
        "START TRANSACTION",
        "END",
        "end transaction;",
        "ABORT",
        "Savepoint mine",
        "RELEASE SAVEPOINT mine",
        "release mine",
        "ROLLBACK TO SAVEPOINT mine",
        "PREPARE TRANSACTION 'mine'",
    };
    const std::string accepted[] = {
        "SELECT 'BEGIN' FROM TXROWS",
        "SELECT ID AS END_ID FROM TXROWS",
        "WITH COMMITTED AS (SELECT ID FROM TXROWS) SELECT ID FROM COMMITTED",
        "/* COMMIT */ SELECT ID FROM TXROWS -- ROLLBACK",
    };
    const std::string refusal = code(msg(1730));
    ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
    ASSERT_TRUE(insertRow(1));
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(backend()->paramExec(text, nullptr, 0));
        EXPECT_EQ(code(backend()->getLastError()), refusal) << backend()->getLastError().str();
        EXPECT_EQ(backend()->paramSelect(text, 0), nullptr);
        EXPECT_EQ(backend()->createStatement(text), nullptr);
        EXPECT_EQ(code(backend()->getLastError()), refusal);
        EXPECT_TRUE(backend()->inTransaction());
    }
    for (const std::string& text : accepted) {
        SCOPED_TRACE(text);
        CursorPtr cursor(backend()->paramSelect(text, 0));
        ASSERT_NE(cursor, nullptr) << backend()->getLastError().str();
        EXPECT_EQ(cursor->next(), FETCH_ROW);
    }
    EXPECT_TRUE(backend()->endTransaction(false));
    EXPECT_EQ(storedRows(), std::vector<std::string>{}) << "no refused text committed the row";
}

// Texts built to pass a reader that is not the database's own: a
// byte-order mark before a transaction statement, comments ended by a
// carriage return or nested, quoting forms whose end depends on how
// backslashes are read, session settings, and SQLite's statements that
// change the file or attach another. What each road makes of a text
// follows how its database reads it; on none does a refused or failed text
// touch the caller's level: the rollback after them rolls back and the
// commit after them commits. Beside them, texts that must still run.
TEST_P(CallerLevel, HostileTextsLeaveTheCallersLevelAsItWas) {
    makeRowTable();
    ASSERT_TRUE(backend()->paramExec("CREATE TABLE TXWORDS (\"end\" INTEGER, NOTE VARCHAR(20))", nullptr, 0))
        << backend()->getLastError().str();
    ASSERT_TRUE(backend()->paramExec("INSERT INTO TXWORDS (\"end\", NOTE) VALUES (7, 'commit')", nullptr, 0));
    ASSERT_TRUE(backend()->paramExec("CREATE TABLE ASSET_CONFIG (ID INTEGER, DATASET_CONFIG VARCHAR(20), "
                                     "\"call\" VARCHAR(30))",
                                     nullptr, 0))
        << backend()->getLastError().str();
    // What a road does with a text: refused with a message number, runs,
    // fails at the database (for a reason of its own), or not asked here.
    enum Outcome { Runs = -1, Fails = -2, Skip = -3 };
    struct Case {
        const char* name;
        std::string text;
        int sqlite;  // both SQLite roads
        int server;
        bool bound = false;  // the text takes one value
    };
    const std::string bom = "\xEF\xBB\xBF";
    const Case cases[] = {
        {"mark before COMMIT", bom + "COMMIT", 1730, 1730},
        {"mark before ROLLBACK", bom + "ROLLBACK", 1730, 1730},
        {"mark before BEGIN", bom + "BEGIN", 1730, 1730},
        {"mark and blanks before a savepoint", bom + " SAVEPOINT mine", 1730, 1730},
        {"remark ended by a carriage return before COMMIT", "-- note\rCOMMIT", Fails, 1730},
        {"remark ended by a carriage return before ROLLBACK", "-- note\rROLLBACK", Fails, 1730},
        {"remark ended by a carriage return hides a DELETE", "SELECT 1 -- c\r; DELETE FROM TXROWS", Runs, 1721},
        {"bound value before a remark ended by a carriage return",
         "SELECT CAST(? AS INTEGER) -- c\r; COMMIT", Runs, 1721, true},
        {"nested remarks", "/* a /* b */ COMMIT */ SELECT 1 FROM TXWORDS", 1730, Runs},
        {"escape string with an escaped quote", "SELECT E'\\';COMMIT;--' FROM TXWORDS", Fails, Runs},
        {"lower case escape string", "SELECT e'\\'; COMMIT; --' FROM TXWORDS", Fails, 1737},
        {"backslash before a quote in a plain literal", "SELECT 'a\\'; COMMIT; --' FROM TXWORDS", 1721, 1737},
        {"unicode literal", "SELECT U&'d\\0061t;a' FROM TXWORDS", Fails, Runs},
        {"unicode literal and a COMMIT", "SELECT U&'a'; COMMIT", Fails, 1721},
        {"dollar quote", "SELECT $q$;COMMIT;$q$ FROM TXWORDS", Skip, Runs},
        {"dollar quote without its end", "SELECT $q$; COMMIT", Skip, 1737},
        {"remark without its end", "SELECT 1 FROM TXWORDS /* ; COMMIT", Skip, 1737},
        {"SET", "SET lock_timeout = 0", 1736, 1736},
        {"SET LOCAL", "set local lock_timeout = 0", 1736, 1736},
        {"RESET", "/* all */ RESET ALL", 1736, 1736},
        {"DISCARD", bom + "DISCARD ALL", 1736, 1736},
        {"DEALLOCATE", "DEALLOCATE ALL", 1736, 1736},
        {"ATTACH", "ATTACH DATABASE ':memory:' AS other", 1736, Fails},
        {"PRAGMA journal_mode", "PRAGMA journal_mode = DELETE", 1736, Fails},
        {"PRAGMA busy_timeout", "pragma main.busy_timeout = 0", 1736, Fails},
        {"PRAGMA that reads", "PRAGMA table_info(TXWORDS)", Runs, Fails},
        // A setting changed by a function or by code the server runs.
        {"set_config", "SELECT set_config('search_path', 'other, public', false)", Fails, 1736},
        {"set_config qualified, upper case",
         "SELECT PG_CATALOG.SET_CONFIG('client_encoding', 'LATIN1', false) FROM TXWORDS", Fails, 1736},
        {"set_config quoted, local", "SELECT \"set_config\"('lock_timeout', '0', true)", Fails, 1736},
        {"set_config behind a remark", "/* x */ SELECT 1 FROM TXWORDS WHERE set_config('extra_float_digits', "
                                       "'-15', false) IS NOT NULL", Fails, 1736},
        {"name spelled with Unicode escapes", "SELECT U&\"set\\005fconfig\"('lock_timeout', '0', false)", Fails,
         1736},
        {"set_config behind a remark before its parenthesis",
         "SELECT pg_catalog . set_config /* x */ ('lock_timeout', '0', false)", Fails, 1736},
        {"name with an escape character of its own",
         "SELECT U&\"set!005fconfig\" UESCAPE '!' ('lock_timeout', '0', false)", Fails, 1736},
        // pg_settings written: the server's own SET through its view.
        {"UPDATE pg_settings", "UPDATE pg_settings SET setting = 'LATIN1' WHERE name = 'client_encoding'", Fails,
         1736},
        {"UPDATE pg_settings qualified, upper case",
         "UPDATE PG_CATALOG.PG_SETTINGS SET SETTING = '-15' WHERE NAME = 'extra_float_digits'", Fails, 1736},
        {"UPDATE pg_settings quoted", "update \"pg_catalog\".\"pg_settings\" s set setting = '0' "
                                      "where name = 'lock_timeout'", Fails, 1736},
        {"UPDATE pg_settings spelled with Unicode escapes",
         "UPDATE ONLY U&\"pg\\005fsettings\" SET setting = '0' WHERE name = 'lock_timeout'", Fails, 1736},
        {"UPDATE pg_settings with a bound value",
         "UPDATE pg_settings SET setting = CAST(? AS TEXT) WHERE name = 'lock_timeout'", Fails, 1736, true},
        {"UPDATE pg_settings after WITH", "WITH w AS (SELECT 1) UPDATE pg_settings SET setting = '0' "
                                          "WHERE name = 'lock_timeout'", Fails, 1736},
        {"UPDATE pg_settings inside WITH", "WITH u AS (UPDATE pg_settings SET setting = '-15' "
                                           "WHERE name = 'extra_float_digits' RETURNING name) SELECT name FROM u",
         Fails, 1736},
        {"UPDATE pg_settings behind EXPLAIN ANALYZE",
         "EXPLAIN ANALYZE UPDATE pg_settings SET setting = '0' WHERE name = 'lock_timeout'", Fails, 1736},
        {"INSERT INTO pg_settings", "INSERT INTO pg_settings (name, setting) VALUES ('lock_timeout', '0')", Fails,
         1736},
        {"DELETE FROM pg_settings", "DELETE FROM pg_catalog.pg_settings WHERE name = 'lock_timeout'", Fails, 1736},
        {"MERGE INTO pg_settings", "MERGE INTO pg_settings s USING (SELECT 'lock_timeout' AS n) v ON s.name = v.n "
                                   "WHEN MATCHED THEN UPDATE SET setting = '0'", Fails, 1736},
        {"a view over pg_settings", "CREATE TEMP VIEW TXSETTINGS AS SELECT name, setting FROM pg_settings", Skip,
         1736},
        {"a function whose body calls set_config",
         "CREATE FUNCTION txsetter() RETURNS TEXT LANGUAGE sql AS $$ SELECT set_config('lock_timeout', '0', false) "
         "$$",
         Skip, 1736},
        {"an aggregate whose state function is set_config",
         "CREATE AGGREGATE txsetall(TEXT, BOOLEAN) (SFUNC = set_config, STYPE = TEXT, INITCOND = 'lock_timeout')",
         Skip, 1736},
        // The same letters where they change nothing.
        {"a table whose name holds the letters", "SELECT ID FROM ASSET_CONFIG", Runs, Runs},
        {"a column whose name holds the letters", "SELECT DATASET_CONFIG FROM ASSET_CONFIG", Runs, Runs},
        {"the letters in a literal", "SELECT ID FROM ASSET_CONFIG WHERE \"call\" = 'reset_configuration'", Runs,
         Runs},
        {"the name in a literal", "SELECT 'set_config' AS x", Runs, Runs},
        {"the name in a remark", "SELECT 1 -- set_config is not used here", Runs, Runs},
        {"the name as a label", "SELECT 1 AS set_config", Runs, Runs},
        {"a label spelled with Unicode escapes", "SELECT 1 AS U&\"a\\0041\"", Fails, Runs},
        {"a write of pg_settings in a dollar quote", "SELECT $$UPDATE pg_settings SET setting = '0'$$", Skip, Runs},
        {"pg_settings read", "SELECT setting FROM pg_settings WHERE name = 'lock_timeout'", Fails, Runs},
        {"pg_settings read by a write of another table",
         "UPDATE ASSET_CONFIG SET DATASET_CONFIG = (SELECT setting FROM pg_settings WHERE name = 'lock_timeout')",
         Fails, Runs},
        {"DO", "DO $$ BEGIN EXECUTE 'SET lock_timeout = 0'; END $$", Fails, 1736},
        // Routine bodies that only mention the words run.
        {"a body that mentions the words", "CREATE OR REPLACE FUNCTION txmention() RETURNS TEXT LANGUAGE plpgsql AS "
                                           "$$ BEGIN /* SET lock_timeout = 0 */ RETURN 'SET lock_timeout = 0'; END $$",
         Skip, Runs},
        {"a body whose statements set columns", "CREATE OR REPLACE FUNCTION txcolumns() RETURNS VOID LANGUAGE sql "
                                                "AS 'UPDATE ASSET_CONFIG SET DATASET_CONFIG = ''set_config('''",
         Skip, Runs},
        {"constants continued across a line break", "SELECT 'set_con'\n'fig(' AS x", Fails, Runs},
        {"CALL", "CALL no_such_procedure()", Fails, 1736},
        // No statement at all: one answer on every road.
        {"empty text", "", 1787, 1787},
        {"blanks and a remark", "  -- nothing here\n", 1787, 1787},
        {"only a semicolon", " ; /* and a remark */ ;", 1787, 1787},
        // A pointer of the process handed out, or one installed.
        {"fts3_tokenizer", "SELECT fts3_tokenizer('simple')", 1736, Fails},
        {"fts3_tokenizer installing one", "SELECT fts3_tokenizer('mine', X'0000000000000000')", 1736, Fails},
    };
    auto outcome = [&](const Case& c) { return isPostgres() ? c.server : c.sqlite; };
    // Each text on every call that takes SQL, inside the caller's level.
    auto runAll = [&] {
        const KvbDatavar one(1);
        for (const Case& c : cases) {
            const int expected = outcome(c);
            if (expected == Skip) continue;
            SCOPED_TRACE(c.name);
            const int values = c.bound ? 1 : 0;
            const bool executed = backend()->paramExec(c.text, nullptr, values, &one);
            const KvbString execError = backend()->getLastError();
            CursorPtr cursor(backend()->paramSelect(c.text, values, &one));
            const KvbString selectError = backend()->getLastError();
            if (expected == Runs) {
                EXPECT_TRUE(executed) << execError.str();
                EXPECT_NE(cursor, nullptr) << selectError.str();
            } else {
                EXPECT_FALSE(executed);
                EXPECT_EQ(cursor, nullptr);
                EXPECT_FALSE(selectError.isEmpty());
                if (expected > 0) {
                    EXPECT_EQ(code(execError), code(msg(expected))) << execError.str();
                    EXPECT_EQ(code(selectError), code(msg(expected))) << selectError.str();
                    Owned<ReposDataAccessStatement> statement(backend()->createStatement(c.text));
                    EXPECT_EQ(statement, nullptr);
                    EXPECT_EQ(code(backend()->getLastError()), code(msg(expected)));
                }
            }
            cursor.reset();
            EXPECT_TRUE(backend()->inTransaction());
        }
    };
    // The settings the refused texts would change, as the session has them.
    auto settings = [&] {
        return isPostgres() ? rows("SELECT current_setting('client_encoding') || ' ' || "
                                   "current_setting('extra_float_digits') || ' ' || current_setting('lock_timeout')")
                            : std::vector<std::string>{};
    };
    const std::vector<std::string> settingsBefore = settings();
    ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
    ASSERT_TRUE(insertRow(1));
    runAll();
    EXPECT_TRUE(backend()->endTransaction(false)) << backend()->getLastError().str();
    EXPECT_EQ(storedRows(), std::vector<std::string>{}) << "the rollback after the texts rolled back";

    ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
    ASSERT_TRUE(insertRow(2));
    runAll();
    EXPECT_TRUE(backend()->endTransaction(true)) << backend()->getLastError().str();
    EXPECT_EQ(storedRows(), std::vector<std::string>{"2"}) << "the commit after the texts committed";
    EXPECT_EQ(settings(), settingsBefore);

    // Outside any level, a refused BEGIN leaves nothing open: a later write
    // is stored at once, and a level begins as usual.
    for (const std::string& text : {bom + "BEGIN", std::string("-- x\rBEGIN")}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(backend()->paramExec(text, nullptr, 0));
    }
    ASSERT_TRUE(insertRow(3));
    ASSERT_TRUE(backend()->beginTransaction(true, nullptr)) << backend()->getLastError().str();
    EXPECT_TRUE(backend()->endTransaction(true));
    EXPECT_EQ(storedRows(), (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(rows("SELECT NOTE FROM TXWORDS"), std::vector<std::string>{"commit"});

    const std::string legitimate[] = {
        "SELECT \"end\" FROM TXWORDS WHERE NOTE = 'commit'",
        "WITH w AS (SELECT \"end\" AS e FROM TXWORDS) SELECT e FROM w",
        "SELECT /* middle; COMMIT */ \"end\" -- rest\n FROM TXWORDS",
        "SELECT \"end\" FROM TXWORDS; -- done",
        "SELECT NOTE FROM TXWORDS WHERE NOTE <> 'rollback;' /* end */ ;",
        "SELECT NOTE FROM TXWORDS WHERE NOTE = 'commit' -- a remark\r\n",
    };
    ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
    for (const std::string& text : legitimate) {
        SCOPED_TRACE(text);
        CursorPtr cursor(backend()->paramSelect(text, 0));
        ASSERT_NE(cursor, nullptr) << backend()->getLastError().str();
        EXPECT_EQ(cursor->next(), FETCH_ROW);
    }
    EXPECT_TRUE(backend()->endTransaction(true));
}

// A setting changed in a routine body, in each way a body is written, is
// refused by every call that takes SQL; and each such text is real: made
// on another session outside the library, the routine sets what the
// judge said it would (the server joins the two constants of a body
// continued across a line break into one set_config).
TEST_P(CallerLevel, ASettingChangedInARoutineBodyIsRefused) {
    if (!isPostgres()) return;
    const std::string made = "CREATE OR REPLACE FUNCTION txbody() RETURNS TEXT LANGUAGE ";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"quoted", made + "sql AS 'SET lock_timeout = 7000; SELECT ''set''::TEXT'"},
        {"dollar-quoted", made + "plpgsql AS $$ BEGIN SET lock_timeout = 7000; RETURN 'set'; END $$"},
        {"continued across a line break", made + "sql AS 'SELECT set_con'\n'fig(''lock_timeout'', ''7000'', false)'"},
        {"continued behind a remark", made + "sql AS 'SELECT set_con' -- a remark\r\n"
                                             "  'fig(''lock_timeout'', ''7000'', false)'"},
        {"escape string", made + "sql AS E'SELECT set\\x5fconfig(\\'lock_timeout\\', ''7000'', false)'"},
        {"BEGIN ATOMIC", made + "sql BEGIN ATOMIC SELECT set_config('lock_timeout', '7000', false); END"},
        {"a block inside the body",
         made + "plpgsql AS $f$ BEGIN IF true THEN EXECUTE 'SELECT 1'; RESET lock_timeout; "
                "SET lock_timeout = 7000; END IF; RETURN 'set'; END $f$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(backend()->paramExec(c.text, nullptr, 0));
        EXPECT_EQ(code(backend()->getLastError()), code(msg(1736))) << backend()->getLastError().str();
        CursorPtr cursor(backend()->paramSelect(c.text, 0));
        EXPECT_EQ(cursor, nullptr);
        EXPECT_EQ(code(backend()->getLastError()), code(msg(1736)));
    }
    EXPECT_TRUE(rows("SELECT proname FROM pg_proc WHERE proname = 'txbody'").empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RepoPtr other(openAnother());
        ASSERT_NE(other, nullptr);
        ReposDataAccess* session = dynamic_cast<RepositoryImpl*>(other.get())->getBackend();
        auto* connection = static_cast<DacConnection*>(session->getNativeConnection());
        ASSERT_NE(connection, nullptr);
        const bool created = connection->execute(KvbString(c.text), nullptr);
        const std::string why = connection->getErrorMessage().str();
        connection->close();
        ASSERT_TRUE(created) << why;
        EXPECT_EQ(pick(session->paramSelect("SELECT txbody() AS R", 0), {"R"}).size(), 1u);
        EXPECT_EQ(pick(session->paramSelect("SELECT current_setting('lock_timeout') AS T", 0), {"T"}),
                  std::vector<std::string>{"7s"});
        ASSERT_TRUE(session->paramExec("DROP FUNCTION txbody()", nullptr, 0)) << session->getLastError().str();
    }
}

// On a session whose standard_conforming_strings is off, backslashes in
// plain literals escape: a caller's text whose end depends on that is
// refused as on any session, one whose end does not runs, and a value that
// psqlODBC writes into the query behind a text (inside the caller's level,
// where the statement savepoint rides along) arrives whole.
TEST_P(CallerLevel, TextsAndValuesKeepTheirPlaceWithStandardConformingStringsOff) {
    if (!isPostgres()) return;
    makeRowTable();
    ASSERT_TRUE(backend()->paramExec("CREATE TABLE TXNOTES (N VARCHAR(60))", nullptr, 0));
    // The database's default reaches the connections opened from now on.
    // Set on the connection itself: a caller's DO block is refused.
    {
        auto* connection = static_cast<DacConnection*>(backend()->getNativeConnection());
        ASSERT_NE(connection, nullptr);
        const bool set = connection->execute(KvbString("DO $$ BEGIN EXECUTE format('ALTER DATABASE %I SET "
                                                       "standard_conforming_strings = off', current_database()); END $$"),
                                             nullptr);
        const std::string why = connection->getErrorMessage().str();
        connection->close();
        ASSERT_TRUE(set) << why;
    }
    RepoPtr other(openAnother());
    ASSERT_NE(other, nullptr);
    ReposDataAccess* off = dynamic_cast<RepositoryImpl*>(other.get())->getBackend();
    ASSERT_EQ(pick(off->paramSelect("SELECT current_setting('standard_conforming_strings') AS S", 0), {"S"}),
              std::vector<std::string>{"off"});

    struct Case {
        const char* text;
        int refusal;  // 0: runs
    } cases[] = {
        {"SELECT 'a\\'; INSERT INTO TXROWS (ID) VALUES (9); --' FROM TXNOTES", 1737},
        {"SELECT 'a\\\\'; INSERT INTO TXROWS (ID) VALUES (9)", 1721},
        {"SELECT E'\\'; INSERT INTO TXROWS (ID) VALUES (9); --'", 0},
        {"SELECT e'x\\'; INSERT INTO TXROWS (ID) VALUES (9); --'", 1737},
        {"SET standard_conforming_strings = on", 1736},
    };
    const KvbString value("a\\'; DELETE FROM TXROWS; -- ' \\");
    ASSERT_TRUE(off->beginTransaction(true, nullptr));
    const KvbDatavar id(1);
    ASSERT_TRUE(off->paramExec("INSERT INTO TXROWS (ID) VALUES (?)", nullptr, 1, &id));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const bool ran = off->paramExec(c.text, nullptr, 0);
        if (c.refusal == 0) {
            EXPECT_TRUE(ran) << off->getLastError().str();
        } else {
            EXPECT_FALSE(ran);
            EXPECT_EQ(code(off->getLastError()), code(msg(c.refusal))) << off->getLastError().str();
        }
    }
    const KvbDatavar note(value);
    ASSERT_TRUE(off->paramExec("INSERT INTO TXNOTES (N) VALUES (?)", nullptr, 1, &note))
        << off->getLastError().str();
    ASSERT_TRUE(off->endTransaction(true)) << off->getLastError().str();
    EXPECT_EQ(pick(off->paramSelect("SELECT N FROM TXNOTES", 0), {"N"}), std::vector<std::string>{value.str()});
    EXPECT_EQ(storedRows(), std::vector<std::string>{"1"}) << "no text's second statement ran";
}

// A caller's failed statement while a shared load holds the library's
// level undoes only itself: the load goes on and stores every row, and the
// one failure is the one level-5 record.
TEST_P(CallerLevel, ACallersFailureDuringASharedLoadLeavesTheLoad) {
    ProfilePtr profile(repo()->createProfileDataAccess());
    std::vector<std::string> logged;
    {
        KvlogCaptureScope capture;
        ASSERT_TRUE(profile->beginFrequencyDistribution(6, true, 2));
        ASSERT_TRUE(profile->addFrequencyValue(6, "a", "m", 1));
        ASSERT_TRUE(profile->addFrequencyValue(6, "b", "m", 1));
        EXPECT_FALSE(failingSelect());
        EXPECT_TRUE(profile->addFrequencyValue(6, "c", "m", 1)) << backend()->getLastError().str();
        EXPECT_TRUE(profile->endFrequencyDistribution(6)) << backend()->getLastError().str();
        logged = errorRecords(capture);
    }
    EXPECT_FALSE(backend()->inTransaction());
    EXPECT_EQ(frequencyRows(6, true), (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_EQ(logged.size(), 1u) << ::testing::PrintToString(logged);
    EXPECT_NE(logged[0].find("NO_SUCH_TABLE"), std::string::npos) << logged[0];
}

// A load's row the database refuses is one failure: one level-5 record,
// with the database's reason, and none from the load's ending after it.
TEST_P(CallerLevel, ALoadsRefusedRowIsOneRecordWithTheDatabasesReason) {
    refuseInsertsOf("FRQDST", "FR_VAL", "bad");
    ProfilePtr profile(repo()->createProfileDataAccess());
    ASSERT_TRUE(profile->beginFrequencyDistribution(4, true, 1));
    ASSERT_TRUE(profile->addFrequencyValue(4, "good", "m", 1));
    std::vector<std::string> logged;
    {
        KvlogCaptureScope capture;
        EXPECT_FALSE(profile->addFrequencyValue(4, "bad", "m", 1));
        EXPECT_FALSE(profile->addFrequencyValue(4, "later", "m", 1)) << "the failed add ended the load";
        logged = errorRecords(capture);
    }
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged[0].find("refused"), std::string::npos) << logged[0];
    for (const std::string& record : logged) EXPECT_EQ(record.find("initialized"), std::string::npos) << record;
    EXPECT_EQ(logged.size(), 2u) << "the refused row, then the add without a load: "
                                 << ::testing::PrintToString(logged);
    EXPECT_FALSE(backend()->inTransaction());
    EXPECT_EQ(frequencyRows(4, true), std::vector<std::string>{}) << "the load's level was rolled back";
}

// A value reaches the database in the same form inside the caller's level
// as outside one: a real stored into a text column reads back the same.
TEST_P(CallerLevel, AValueIsStoredInOneFormInsideAndOutsideTheCallersLevel) {
    ASSERT_TRUE(backend()->paramExec("CREATE TABLE TXFORMS (K INTEGER, T VARCHAR(40))", nullptr, 0))
        << backend()->getLastError().str();
    const KvbDatavar values[] = {KvbDatavar(0.1), KvbDatavar(1.0 / 3), KvbDatavar(12345678.5), KvbDatavar(-7)};
    auto store = [&](int key, const KvbDatavar& value) {
        const KvbDatavar k(key);
        return backend()->paramExec("INSERT INTO TXFORMS (K, T) VALUES (?, ?)", nullptr, 2, &k, &value);
    };
    for (std::size_t i = 0; i < std::size(values); ++i) ASSERT_TRUE(store(static_cast<int>(i), values[i]));
    ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
    for (std::size_t i = 0; i < std::size(values); ++i) ASSERT_TRUE(store(static_cast<int>(i) + 100, values[i]));
    ASSERT_TRUE(backend()->endTransaction(true));
    for (std::size_t i = 0; i < std::size(values); ++i) {
        SCOPED_TRACE(values[i].asString().str());
        const std::vector<std::string> outside = rows("SELECT T FROM TXFORMS WHERE K = " + std::to_string(i));
        const std::vector<std::string> inside = rows("SELECT T FROM TXFORMS WHERE K = " + std::to_string(i + 100));
        ASSERT_EQ(outside.size(), 1u);
        EXPECT_EQ(inside, outside);
    }
}

// The savepoint of the caller's statements rides behind them: in the
// caller's level a run of one-statement calls sends one statement each, and
// one after a load's batch or a failure adds only the savepoint set anew.
TEST_P(CallerLevel, ARunOfTheCallersCallsSendsOneStatementEach) {
    makeRowTable();
    ProfilePtr profile(repo()->createProfileDataAccess());
    auto* connection = static_cast<DacConnection*>(backend()->getNativeConnection());
    if (road() == Road::DirectFile) {
        EXPECT_EQ(connection, nullptr);
        return;
    }
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
    ASSERT_TRUE(insertRow(1));
    unsigned long long before = connection->getExecutionCount();
    for (int id = 2; id <= 41; ++id) ASSERT_TRUE(insertRow(id)) << backend()->getLastError().str();
    EXPECT_EQ(connection->getExecutionCount() - before, 40u);
    EXPECT_FALSE(insertRow(41));
    before = connection->getExecutionCount();
    ASSERT_TRUE(insertRow(42));
    // The failed one was undone by a rollback to the savepoint, which stays
    // set: nothing to renew.
    EXPECT_EQ(connection->getExecutionCount() - before, 1u);
    ASSERT_TRUE(profile->beginFrequencyDistribution(9, false, 100));
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(profile->addFrequencyValue(9, KvbString(std::to_string(i)), "m", 1));
    before = connection->getExecutionCount();
    ASSERT_TRUE(insertRow(43));
    ASSERT_TRUE(insertRow(44));
    EXPECT_EQ(connection->getExecutionCount() - before, isPostgres() ? 3u : 2u) << "the batch moved the count";
    ASSERT_TRUE(profile->endFrequencyDistribution(9));
    EXPECT_TRUE(backend()->endTransaction(true)) << backend()->getLastError().str();
    connection->close();
    EXPECT_EQ(storedRows().size(), 44u);
    EXPECT_EQ(frequencyRows(9, false).size(), 100u);
}

INSTANTIATE_TEST_SUITE_P(Roads, CallerLevel, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
