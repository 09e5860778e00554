/*
 * Runs one set of behavioural tests against the database backend that the test parameter supplies.
 * SetUp makes a fresh backend and builds the tables of kSchema in it, the tests drive it through
 * rda_, and TearDown releases what was opened. Where a test must see only committed work or needs
 * a competing writer, second() opens another backend on the same directory. Differences between
 * backends are read from GetParam(), so that the test bodies stay common. An error text is
 * compared or copied soon after the failing call, because a later call on the same backend may
 * replace it.
 */
#include "rda_conformance.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <map>
#include <utility>
#include <thread>

#include "kvbase/kvb_busy.h"
#include "reposadmin/table_columns.h"

using namespace rdatest;

namespace {

// The tables the suite works on, in the layout of the dictionaries.
const ColumnSpec kSchema[] = {
    {"UCURID", "NI_KEY", 4, 32, Indexed, 1, 3, 900, "next ids"},
    {"UCURID", "NI_VAL", 2, 0, 0, 1, 3, 0, ""},
    {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
    {"BIGSTR", "BS_REFID", 2, 0, PrimaryKey | Indexed, 1, 2, 901, "big strings"},
    {"BIGSTR", "BS_SEQ", 2, 0, 0, 1, 2, 0, ""},
    {"BIGSTR", "BS_DATA", 4, 0, UnlimitedText, 1, 2, 0, ""},
    {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
    // The connectivity backend keeps its text-length setting here and
    // writes it at the end of createTables.
    {"KEYVAL", "V_KEY", 4, 32, 0, 1, 3, 0, "settings"},
    {"KEYVAL", "V_VALUE", 4, 255, 0, 1, 3, 0, ""},
    {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
    {"INFO", "I_TYPE", 4, 32, 0, 0, 3, 0, "versions"},
    {"INFO", "I_UUID", 4, 255, 0, 0, 3, 0, ""},
    {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
    {"RTEST", "RT_ID", 2, 0, PrimaryKey, 1, 5, 0, "rows"},
    {"RTEST", "RT_NAME", 4, 255, Indexed, 1, 5, 902, ""},
    {"RTEST", "RT_AMT", 3, 0, 0, 1, 5, 0, ""},
    {"RTEST", "RT_NOTE", 4, 0, UnlimitedText, 1, 5, 0, ""},
    {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
};

// Every row of a cursor, its columns joined by "|" (a null as "null"), then
// the cursor released; a failed read ends the list with "<fetch error>".
std::vector<std::string> drain(ReposDataAccessCursor* cursor) {
    std::vector<std::string> rows;
    int status;
    // The loop stops on the end of the rows and on a failed read alike; the status kept here tells
    // the two apart afterwards.
    while ((status = cursor->next()) == FETCH_ROW) {
        std::string row;
        // A row of 1, "one" and a null becomes "1|one|null", which is the form the expected lists
        // use.
        for (int i = 0; i < cursor->getNumCols(); ++i)
            row += (i > 0 ? "|" : "") + (cursor->isNull(i) ? std::string("null") : cursor->getString(i).str());
        rows.push_back(row);
    }
    if (status != FETCH_END) rows.push_back("<fetch error>");
    cursor->release();
    return rows;
}

// Gives the tests a way to reach the va_list entry point. The count n must equal the number of
// KvbDatavar pointers that follow, since nothing else marks the end of the list.
ReposDataAccessCursor* selectV(ReposDataAccess* rda, const KvbString& sql, int n, ...) {
    va_list ap;
    va_start(ap, n);
    ReposDataAccessCursor* cursor = rda->paramSelectV(sql, n, ap);
    // The list ends here while the cursor lives on, so paramSelectV has to take the pointers out
    // of it before it returns.
    va_end(ap);
    return cursor;
}

}  // namespace

void RdaConformance::SetUp() {
    config_.set("BASE/QUELDARO", "true");
    std::string why;
    rda_ = GetParam().makeFresh(dir_, &why);
    // A fatal failure in SetUp skips the test body but not TearDown, which is why TearDown checks
    // its pointers for null.
    ASSERT_NE(rda_, nullptr) << why;
    TableCreateOptions options;
    options.columns = kSchema;
    // Asking for the drop together with the create gives a test empty tables, and the exact row
    // counts compared below depend on that.
    options.dropTables = true;
    options.createTables = true;
    ASSERT_TRUE(rda_->createTables(options)) << rda_->getLastError().str();
}

// Either pointer can be null here: second_ when no test step asked for it, rda_ when SetUp failed
// to make a backend.
void RdaConformance::TearDown() {
    if (second_ != nullptr) second_->release();
    if (rda_ != nullptr) rda_->release();
}

// The other backend is opened on first use and kept, so repeated calls give the same one and tests
// that need only rda_ never open it. If opening fails, the failure is recorded, null is returned
// and the next call tries again.
ReposDataAccess* RdaConformance::second() {
    if (second_ == nullptr) {
        std::string why;
        second_ = GetParam().openSecond(dir_, &why);
        EXPECT_NE(second_, nullptr) << why;
    }
    return second_;
}

// Runs a query without parameters and returns its first column as text, in the order of the rows.
// The cursor is opened and released here, so the caller has nothing to free.
std::vector<std::string> RdaConformance::column(ReposDataAccess* backend, const char* sql) {
    std::vector<std::string> out;
    ReposDataAccessCursor* cursor = backend->paramSelect(sql, 0);
    EXPECT_NE(cursor, nullptr) << backend->getLastError().str();
    // EXPECT_NE records a null cursor but goes on, so this return keeps the loop from using it.
    if (cursor == nullptr) return out;
    while (cursor->next() == FETCH_ROW) out.push_back(cursor->getString(0).str());
    cursor->release();
    return out;
}

long long RdaConformance::count(ReposDataAccess* backend, const char* sql) {
    // COUNT(*) can never give -1, so a failed query cannot be mistaken for an empty table, even by
    // a test that expects 0.
    int value = -1;
    EXPECT_TRUE(backend->paramSingleton(sql, &value, 0)) << backend->getLastError().str();
    return value;
}

// A backend may word the refusal of a name in its own way, with the name in the text; it then
// supplies a function for it. Without one, the common message 1161 is expected.
std::string RdaConformance::rejectedNameError(const std::string& name) {
    return GetParam().rejectedNameError ? GetParam().rejectedNameError(name) : message(1161);
}

// Only the id and the name are set. RT_AMT and RT_NOTE stay null, which later tests use to prove
// that no update touched the row. The insert goes through rda_ and so belongs to whatever
// transaction level is open there.
bool RdaConformance::insertRow(int id, const char* name) {
    const KvbDatavar idValue(id), nameValue(name);
    return rda_->paramExec("INSERT INTO RTEST (RT_ID, RT_NAME) VALUES (?,?)", nullptr, 2, &idValue, &nameValue);
}

// ---------------------------------------------------------------- transactions

TEST_P(RdaConformance, NestedLevelsCommitOnceAtTheOutermostEnd) {
    ASSERT_TRUE(rda_->beginTransaction(false, nullptr));
    ASSERT_TRUE(rda_->beginTransaction(false, nullptr)) << "an inner level must not start a second transaction";
    EXPECT_TRUE(rda_->inTransaction());
    ASSERT_TRUE(insertRow(1, "one"));
    ASSERT_TRUE(rda_->endTransaction(true));
    EXPECT_TRUE(rda_->inTransaction());
    // The other backend sees committed rows only, so 0 here shows that the first end merely closed
    // the inner level, although it was given true.
    EXPECT_EQ(count(second(), "SELECT COUNT(*) FROM RTEST"), 0) << "the inner end must not commit";
    ASSERT_TRUE(rda_->endTransaction(true));
    EXPECT_FALSE(rda_->inTransaction());
    // The same query now finds the row, so the outermost end is the one that committed.
    EXPECT_EQ(count(second(), "SELECT COUNT(*) FROM RTEST"), 1);
}

TEST_P(RdaConformance, RollbackDiscardsTheWork) {
    ASSERT_TRUE(rda_->beginTransaction(true, nullptr));
    ASSERT_TRUE(insertRow(1, "one"));
    ASSERT_TRUE(rda_->endTransaction(false));
    // Counted on the backend that did the insert: after the rollback even the writer must no
    // longer see its own row.
    EXPECT_EQ(count(rda_, "SELECT COUNT(*) FROM RTEST"), 0);
}

TEST_P(RdaConformance, UnmatchedEndFailsAndLosesNoLaterTransaction) {
    // No level is open at this point. If the failed end still lowered the level count, the next
    // begin would not open a real transaction and the insert below would not be committed as
    // expected.
    EXPECT_FALSE(rda_->endTransaction(true));
    EXPECT_EQ(rda_->getLastError().str(), message(1065));
    EXPECT_FALSE(rda_->inTransaction());
    // The next transaction must really begin and commit.
    ASSERT_TRUE(rda_->beginTransaction(false, nullptr));
    EXPECT_TRUE(rda_->inTransaction());
    ASSERT_TRUE(insertRow(1, "one"));
    ASSERT_TRUE(rda_->endTransaction(true));
    // Counting through the other backend proves a real commit; rda_ would see its own row in
    // either case.
    EXPECT_EQ(count(second(), "SELECT COUNT(*) FROM RTEST"), 1);

    // After a failure the text carries the earlier error.
    EXPECT_FALSE(rda_->paramExec("INSERT INTO NOWHERE VALUES (1)", nullptr, 0));
    // Copied now because the unmatched end below sets a new error, which has to contain this one.
    const std::string previous = rda_->getLastError().str();
    EXPECT_FALSE(rda_->endTransaction(false));
    EXPECT_TRUE(contains(rda_->getLastError().str(), previous)) << rda_->getLastError().str();
}

// ---------------------------------------------------------------- parameters and values

TEST_P(RdaConformance, ThreeParameterRoadsBindInOrder) {
    ASSERT_TRUE(insertRow(1, "one"));
    ASSERT_TRUE(insertRow(2, "two"));
    ASSERT_TRUE(insertRow(3, "three"));
    // The range 2 to 3 returns "two" and "three". Bound in the wrong order it would ask for ids
    // from 3 up to 2 and return no row, so a swap cannot go unnoticed.
    const KvbDatavar low(2), high(3), nullName(KVB_STRING);
    const char* sql = "SELECT RT_NAME FROM RTEST WHERE RT_ID >= ? AND RT_ID <= ? ORDER BY RT_ID";

    // The three cursors are opened while the array is built, before any is read, so they are also
    // open side by side on one backend.
    struct Road {
        const char* name;
        ReposDataAccessCursor* cursor;
    } roads[] = {
        {"paramSelect", rda_->paramSelect(sql, 2, &low, &high)},
        {"paramSelectWTypes", rda_->paramSelectWTypes(sql, "II", 2, &low, &high)},
        {"paramSelectV", selectV(rda_, sql, 2, &low, &high)},
    };
    for (Road& road : roads) {
        SCOPED_TRACE(road.name);
        ASSERT_NE(road.cursor, nullptr) << rda_->getLastError().str();
        ASSERT_EQ(road.cursor->next(), FETCH_ROW);
        EXPECT_EQ(road.cursor->getString(0).str(), "two");
        ASSERT_EQ(road.cursor->next(), FETCH_ROW);
        EXPECT_EQ(road.cursor->getString(0).str(), "three");
        EXPECT_EQ(road.cursor->next(), FETCH_END);
        road.cursor->release();
    }

    int rows = -1;
    ASSERT_TRUE(rda_->paramExecWTypes("UPDATE RTEST SET RT_NAME = ? WHERE RT_ID >= ?", &rows, "SI", 2, &nullName, &low));
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(count(rda_, "SELECT COUNT(*) FROM RTEST WHERE RT_NAME IS NULL"), 2);
    int value = -1;
    ASSERT_TRUE(rda_->paramSingletonWTypes("SELECT COUNT(*) FROM RTEST WHERE RT_ID < ?", &value, "I", 1, &high));
    EXPECT_EQ(value, 2);
}

TEST_P(RdaConformance, SingletonWithoutARowFailsAndLeavesTheValue) {
    // 77 is not an id in the table, so finding it afterwards shows that the failed call wrote
    // nothing to the value.
    int value = 77;
    const KvbDatavar id(5);
    EXPECT_FALSE(rda_->paramSingleton("SELECT RT_ID FROM RTEST WHERE RT_ID = ?", &value, 1, &id));
    EXPECT_EQ(value, 77);
    EXPECT_EQ(rda_->getLastError().str(), message(1053));
    // With the row present the same query succeeds, so it was the missing row and not the
    // statement that made the first call fail.
    ASSERT_TRUE(insertRow(5, "five"));
    EXPECT_TRUE(rda_->paramSingleton("SELECT RT_ID FROM RTEST WHERE RT_ID = ?", &value, 1, &id));
    EXPECT_EQ(value, 5);
}

TEST_P(RdaConformance, NullParameterPointerFailsCleanly) {
    const KvbDatavar id(1);
    // The cast matters because the arguments are variadic: it passes the null as the pointer type
    // that the callee reads from the list.
    EXPECT_EQ(rda_->paramSelect("SELECT RT_ID FROM RTEST WHERE RT_ID = ? AND RT_NAME = ?", 2, &id,
                                static_cast<const KvbDatavar*>(nullptr)),
              nullptr);
    EXPECT_EQ(rda_->getLastError().str(), message(1161));
    EXPECT_FALSE(rda_->paramExec("INSERT INTO RTEST (RT_ID, RT_NAME) VALUES (?,?)", nullptr, 2, &id,
                                 static_cast<const KvbDatavar*>(nullptr)));
    EXPECT_EQ(rda_->getLastError().str(), message(1161));
    // The first parameter was valid, so this checks that a null in a later place stops the whole
    // statement before it writes.
    EXPECT_EQ(count(rda_, "SELECT COUNT(*) FROM RTEST"), 0);
}

TEST_P(RdaConformance, ValuesReadBackByType) {
    // The name is the text "5", which must come back as a string although it looks like a number.
    // 2.5 has an exact binary form, so it cannot be blurred by storage as a double.
    const KvbDatavar id(5), name("5"), amount(2.5), nullNote(KVB_STRING);
    ASSERT_TRUE(rda_->paramExec("INSERT INTO RTEST (RT_ID, RT_NAME, RT_AMT, RT_NOTE) VALUES (?,?,?,?)", nullptr, 4,
                                &id, &name, &amount, &nullNote));
    ReposDataAccessCursor* cursor = rda_->paramSelect("SELECT RT_ID, RT_NAME, RT_AMT, RT_NOTE FROM RTEST", 0);
    ASSERT_NE(cursor, nullptr);
    EXPECT_TRUE(cursor->getValue(0).isNull()) << "no row is current before the first next";
    ASSERT_EQ(cursor->next(), FETCH_ROW);
    const KvbDatavar v0 = cursor->getValue(0), v1 = cursor->getValue(1), v2 = cursor->getValue(2),
                     v3 = cursor->getValue(3);
    EXPECT_EQ(v0.getType(), KVB_INT);
    EXPECT_EQ(v0.asInt(), 5);
    EXPECT_EQ(v1.getType(), KVB_STRING);
    EXPECT_EQ(v1.asString().str(), "5");
    EXPECT_EQ(v2.getType(), KVB_REAL);
    EXPECT_DOUBLE_EQ(v2.asDouble(), 2.5);
    EXPECT_TRUE(v3.isNull());
    // getValue keeps the type of the column, while the typed getters convert: the text "5" reads
    // as the int 5.
    EXPECT_EQ(cursor->getInt(1), 5);
    EXPECT_DOUBLE_EQ(cursor->getDouble(2), 2.5);
    EXPECT_TRUE(cursor->isNull(3));
    EXPECT_FALSE(cursor->isNull(0));
    // The result has four columns, 0 to 3. An index past them reads as null instead of failing.
    EXPECT_TRUE(cursor->getValue(9).isNull());
    EXPECT_EQ(cursor->getNumCols(), 4);
    EXPECT_TRUE(cursor->getColName(1).equals("RT_NAME", false));
    cursor->release();
}

// ---------------------------------------------------------------- statements and cursors

TEST_P(RdaConformance, StatementRunsAgainWithNewValues) {
    ReposDataAccessStatement* insert = rda_->createStatement("INSERT INTO RTEST (RT_ID, RT_NAME) VALUES (?,?)");
    ASSERT_NE(insert, nullptr) << rda_->getLastError().str();
    for (int i = 1; i <= 3; ++i) {
        // The type is announced again for parameter 0 on each pass and never for parameter 1, so
        // both ways of binding are tried on a statement that is run repeatedly.
        insert->setParameterInfo(0, KVB_INT, 0);
        ASSERT_TRUE(insert->setParameter(0, KvbDatavar(i)));
        ASSERT_TRUE(insert->setParameter(1, KvbDatavar(KvbString("n" + std::to_string(i)))));
        ASSERT_TRUE(insert->execute());
    }
    // The statement has no error text of its own to compare; it must report the one held by the
    // backend that created it.
    EXPECT_EQ(insert->getErrorMessage(), rda_->getErrorMessage());
    insert->release();
    EXPECT_EQ(column(rda_, "SELECT RT_NAME FROM RTEST ORDER BY RT_ID"), (std::vector<std::string>{"n1", "n2", "n3"}));
    ReposDataAccessStatement* bad = rda_->createStatement("SELECT * FROM NOWHERE");
    // A backend that prepares lazily hands out a statement even for a missing table and fails only
    // at select. The others find the fault in createStatement and return null, so there is nothing
    // to release.
    if (GetParam().preparesLazily) {
        ASSERT_NE(bad, nullptr);
        EXPECT_EQ(bad->select(), nullptr);
        bad->release();
    } else {
        EXPECT_EQ(bad, nullptr);
    }
}

TEST_P(RdaConformance, StatementReleasedBeforeOrAfterItsCursor) {
    ASSERT_TRUE(insertRow(1, "one"));
    ASSERT_TRUE(insertRow(2, "two"));
    // Both orders of release are run on the same rows. The cursor must go on reading after its
    // statement was released, and the statement must survive the end of its cursor.
    for (bool statementFirst : {true, false}) {
        SCOPED_TRACE(statementFirst ? "statement first" : "cursor first");
        ReposDataAccessStatement* select = rda_->createStatement("SELECT RT_NAME FROM RTEST WHERE RT_ID >= ? ORDER BY RT_ID");
        ASSERT_NE(select, nullptr);
        ASSERT_TRUE(select->setParameter(0, KvbDatavar(1)));
        ReposDataAccessCursor* cursor = select->select();
        ASSERT_NE(cursor, nullptr);
        // Released before the first row is read, so whatever the cursor needs has to stay alive
        // through the cursor itself.
        if (statementFirst) select->release();
        std::vector<std::string> names;
        while (cursor->next() == FETCH_ROW) names.push_back(cursor->getString(0).str());
        EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
        cursor->release();
        if (!statementFirst) select->release();
    }
}

TEST_P(RdaConformance, CacheAllAfterPartialReadsKeepsTheRest) {
    for (int i = 1; i <= 4; ++i) ASSERT_TRUE(insertRow(i, ("n" + std::to_string(i)).c_str()));
    ReposDataAccessCursor* cursor = rda_->paramSelect("SELECT RT_ID, RT_NAME FROM RTEST ORDER BY RT_ID", 0);
    ASSERT_NE(cursor, nullptr);
    ASSERT_EQ(cursor->next(), FETCH_ROW);
    EXPECT_EQ(cursor->getInt(0), 1);
    // Row 1 has already been read, so only rows 2, 3 and 4 are left to cache. The second call must
    // succeed as well and must not lose or repeat any of them.
    ASSERT_TRUE(cursor->cacheAll());
    EXPECT_TRUE(cursor->cacheAll());
    EXPECT_EQ(cursor->getNumCols(), 2);
    EXPECT_TRUE(cursor->getColName(1).equals("RT_NAME", false));
    std::vector<int> ids;
    while (cursor->next() == FETCH_ROW) ids.push_back(cursor->getInt(0));
    EXPECT_EQ(ids, (std::vector<int>{2, 3, 4}));
    // The loop above ran to the end, so no row is current and the value reads as null until the
    // next call of next().
    EXPECT_TRUE(cursor->getValue(0).isNull());
    // Served from memory, the rows start over.
    ASSERT_EQ(cursor->next(), FETCH_ROW);
    // The restart goes to the first cached row, id 2; row 1 was read before the caching and does
    // not come back.
    EXPECT_EQ(cursor->getInt(0), 2);
    cursor->release();
}

// ---------------------------------------------------------------- next ids

TEST_P(RdaConformance, NextIdsCountFromTheStoredValue) {
    KvbDatavar first;
    // There is no row for JOB yet. The first request creates it and gives id 1, and the stored
    // value is the last id handed out, not the next one.
    ASSERT_TRUE(rda_->getNextId("JOB", &first)) << rda_->getLastError().str();
    EXPECT_EQ(first.asInt(), 1);
    EXPECT_EQ(column(rda_, "SELECT NI_VAL FROM UCURID WHERE NI_KEY = 'JOB'"), (std::vector<std::string>{"1"}));

    const KvbDatavar key("RULE"), start(41);
    ASSERT_TRUE(rda_->paramExec("INSERT INTO UCURID (NI_KEY, NI_VAL) VALUES (?,?)", nullptr, 2, &key, &start));
    // From a stored 41, ten ids run from 42 to 51: the call returns the first of them and leaves
    // the last in the table.
    ASSERT_TRUE(rda_->getNextIds("RULE", 10, &first, nullptr));
    EXPECT_EQ(first.asInt(), 42);
    EXPECT_EQ(column(rda_, "SELECT NI_VAL FROM UCURID WHERE NI_KEY = 'RULE'"), (std::vector<std::string>{"51"}));
    // Counts of 0 and -5 behave like 1: the stored value moves up by exactly one and that id is
    // returned.
    for (int count : {0, -5, 1}) {
        SCOPED_TRACE(count);
        // The value is read anew on each pass because the pass before has moved it.
        const int before = std::stoi(column(rda_, "SELECT NI_VAL FROM UCURID WHERE NI_KEY = 'RULE'").at(0));
        ASSERT_TRUE(rda_->getNextIds("RULE", count, &first, nullptr));
        EXPECT_EQ(first.asInt(), before + 1);
        EXPECT_EQ(column(rda_, "SELECT NI_VAL FROM UCURID WHERE NI_KEY = 'RULE'").at(0), std::to_string(before + 1));
    }
}

TEST_P(RdaConformance, NullStoredValueFails) {
    // The row exists but holds a typed null. This must fail and not be counted as 0, since
    // restarting at 1 could hand out ids that are already in use.
    const KvbDatavar key("NOTE"), nothing(KVB_INT);
    ASSERT_TRUE(rda_->paramExec("INSERT INTO UCURID (NI_KEY, NI_VAL) VALUES (?,?)", nullptr, 2, &key, &nothing));
    KvbDatavar first(99);
    KvbString error;
    EXPECT_FALSE(rda_->getNextIds("NOTE", 1, &first, &error));
    EXPECT_EQ(error.str(), message(1161));
    EXPECT_EQ(first.asInt(), 99);
}

TEST_P(RdaConformance, TwoBackendsNeverShareAnId) {
    // Opened here, before the threads start, because second() changes the fixture and must not run
    // in two threads at once.
    ReposDataAccess* other = second();
    ASSERT_NE(other, nullptr);
    using Range = std::pair<int, int>;  // first id, count
    std::vector<Range> a, b;
    auto draw = [](ReposDataAccess* backend, int base, std::vector<Range>* out) {
        for (int i = 0; i < 40; ++i) {
            // The counts vary so that ranges of unequal length meet: 1 to 3 ids from one backend
            // and 2 to 4 from the other.
            const int count = base + i % 3;
            KvbDatavar id;
            // A draw that fails adds no range. The test asks that ids handed out never overlap,
            // not that every request succeeds while both sides compete.
            if (backend->getNextIds("RACE", count, &id, nullptr)) out->emplace_back(id.asInt(), count);
        }
    };
    // Each thread has its own backend and its own vector, so no lock is needed; the vectors are
    // read only after both joins.
    std::thread t1(draw, rda_, 1, &a);
    std::thread t2(draw, other, 2, &b);
    t1.join();
    t2.join();
    std::vector<Range> all(a);
    all.insert(all.end(), b.begin(), b.end());
    ASSERT_FALSE(all.empty());
    // Once sorted by first id, comparing neighbours is enough. A range of three from 5 covers 5 to
    // 7, so the next one must start at 8 or later; gaps are allowed.
    std::sort(all.begin(), all.end());
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_GE(all[i].first, all[i - 1].first + all[i - 1].second)
            << "ids " << all[i].first << ".. overlap the range from " << all[i - 1].first;
}

// ---------------------------------------------------------------- big strings

TEST_P(RdaConformance, BigStringsRoundTrip) {
    const int limit = rda_->getMaxTextLength();
    ASSERT_GT(limit, 0);
    // Exactly as long as the limit allows, so it is the longest text that must come back unchanged
    // in place of a reference.
    const KvbString shortText(std::string(static_cast<std::size_t>(limit), 'a'));
    KvbString reference;
    ASSERT_TRUE(rda_->writeBigString(shortText, &reference, nullptr));
    EXPECT_EQ(reference, shortText) << "a text at the limit stays inline";

    // Multi-byte characters across every chunk boundary.
    std::string text;
    while (text.size() < static_cast<std::size_t>(limit) * 3 + 5) text += "x\xC3\xA9\xE2\x82\xAC";
    ASSERT_TRUE(rda_->writeBigString(KvbString(text), &reference, nullptr)) << rda_->getLastError().str();
    int id = -1;
    ASSERT_TRUE(rdatest::startsWith(reference.str(), "_~_korvantaRef_")) << reference.str();
    // The prefix "_~_korvantaRef_" is 15 characters long, and stoi stops at the underscore that
    // follows the digits.
    id = std::stoi(reference.str().substr(15));
    KvbString back;
    ASSERT_TRUE(rda_->readBigString(reference, &back, nullptr)) << rda_->getLastError().str();
    EXPECT_EQ(back.str(), text);
    const KvbDatavar idValue(id);
    ReposDataAccessCursor* chunks = rda_->paramSelect("SELECT BS_DATA FROM BIGSTR WHERE BS_REFID = ? ORDER BY BS_SEQ", 1, &idValue);
    ASSERT_NE(chunks, nullptr);
    int chunkCount = 0;
    while (chunks->next() == FETCH_ROW) {
        const std::string chunk = chunks->getString(0).str();
        ++chunkCount;
        ASSERT_FALSE(chunk.empty());
        // In UTF-8 a byte of the form 10xxxxxx continues a character. The mask 0xC0 keeps the top
        // two bits, so 0xA9 gives 0x80 and would mean that the cut fell inside a character.
        EXPECT_NE(static_cast<unsigned char>(chunk.front()) & 0xC0, 0x80) << "chunk " << chunkCount << " starts inside a character";
        // A chunk may pass the limit to finish its last character: three bytes that begin at
        // offset limit - 1 end at a size of limit + 2.
        EXPECT_LE(chunk.size(), static_cast<std::size_t>(limit) + 2);
    }
    chunks->release();
    // By the rule in the chunk table, a chunk grows to limit + 1 bytes at most when its characters
    // have up to three. Three chunks then hold 3 * limit + 3, less than the text's 3 * limit + 5,
    // so a fourth is needed.
    EXPECT_GE(chunkCount, 4);

    // A reference whose rows are gone is a failure naming it, never a null.
    EXPECT_FALSE(rda_->readBigString("_~_korvantaRef_123456_~_", &back, nullptr));
    // The expected text is built with a different file name and line from those in the backend, so
    // it matches only while neither becomes part of the text.
    EXPECT_EQ(rda_->getLastError(), kvb_get_message("test", 0, KVB_MODULE_REPOSITORY, 1779, "_~_korvantaRef_123456_~_"));
}

// The chunks join a transaction the caller has open: its rollback takes them.
TEST_P(RdaConformance, BigStringChunksJoinTheCallersTransaction) {
    // Three times the limit forces the text into chunks; a short one would stay inline and leave
    // no rows for the rollback to remove.
    const KvbString text(std::string(static_cast<std::size_t>(rda_->getMaxTextLength()) * 3, 'j'));
    ASSERT_TRUE(rda_->beginTransaction(false, nullptr));
    KvbString reference;
    ASSERT_TRUE(rda_->writeBigString(text, &reference, nullptr)) << rda_->getLastError().str();
    // writeBigString may use a level of its own, but it must close only that one and leave the
    // caller's open.
    ASSERT_TRUE(rda_->inTransaction()) << "the caller's level is still open";
    ASSERT_TRUE(rda_->endTransaction(false));
    ASSERT_TRUE(rdatest::startsWith(reference.str(), "_~_korvantaRef_")) << reference.str();
    // The reference is only a text in memory, so it outlives the rollback and still tells which id
    // to look for.
    const KvbDatavar idValue(std::stoi(reference.str().substr(15)));
    int chunks = -1;
    ASSERT_TRUE(rda_->paramSingleton("SELECT COUNT(*) FROM BIGSTR WHERE BS_REFID = ?", &chunks, 1, &idValue));
    EXPECT_EQ(chunks, 0);
}

// ---------------------------------------------------------------- tables and names

TEST_P(RdaConformance, TablesCreatedFromColumnListsReadBack) {
    std::vector<ColumnInfo> columns(4);
    const char* names[] = {"C_ID", "C_NAME", "C_AMT", "C_WHEN"};
    const int types[] = {KVB_INT, KVB_STRING, KVB_REAL, KVB_DATE};
    for (int i = 0; i < 4; ++i) {
        columns[static_cast<std::size_t>(i)].setName(names[i]);
        columns[static_cast<std::size_t>(i)].type = types[i];
    }
    ASSERT_TRUE(rda_->createTable("CTEST", columns)) << rda_->getLastError().str();
    // The list starts with one entry to show that getTableColumns appends: KEEP stays at index 0,
    // the four columns follow, and the result is the new size of the list, 5.
    std::vector<ColumnInfo> read(1);
    read[0].setName("KEEP");
    EXPECT_EQ(rda_->getTableColumns("CTEST", &read), 5);
    ASSERT_EQ(read.size(), 5u);
    const int expected[] = {KVB_INT, KVB_STRING, KVB_REAL, KVB_REAL};  // dates are stored as reals
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        // The offset of one skips the KEEP entry, so column i of the table is at i + 1.
        EXPECT_TRUE(KvbString(read[static_cast<std::size_t>(i + 1)].name).equals(names[i], false));
        EXPECT_EQ(read[static_cast<std::size_t>(i + 1)].type, expected[i]);
        EXPECT_FALSE(read[static_cast<std::size_t>(i + 1)].primaryIndex);
    }
    std::vector<ColumnInfo> none;
    // For a missing table the result is 0 even though the list holds five entries, and the list is
    // left as it was.
    EXPECT_EQ(rda_->getTableColumns("NOSUCHTABLE", &read), 0);
    EXPECT_EQ(read.size(), 5u);

    // A column type that createTable does not accept is refused, and the message carries the type
    // number.
    columns[0].type = 6;
    EXPECT_FALSE(rda_->createTable("CTEST2", columns));
    EXPECT_EQ(rda_->getLastError().str(), kvb_get_message(__FILE__, __LINE__, KVB_MODULE_REPOSITORY, 1062, 6).str());

    ASSERT_TRUE(rda_->dropTable("CTEST"));
    // The empty list and the 0 together show that the drop removed the table.
    EXPECT_EQ(rda_->getTableColumns("CTEST", &none), 0);
}

TEST_P(RdaConformance, IndexesListedByColumn) {
    // No column of INFO is marked Indexed, so the result is a cursor without rows that still names
    // its two columns; it is not null.
    ReposDataAccessCursor* indexes = rda_->getTableIndexes("INFO");
    ASSERT_NE(indexes, nullptr);
    EXPECT_EQ(indexes->getNumCols(), 2);
    EXPECT_EQ(indexes->getColName(0).str(), "name");
    EXPECT_EQ(indexes->getColName(1).str(), "field");
    EXPECT_EQ(indexes->next(), FETCH_END);
    indexes->release();

    // Without a given name, the index is named after its table and column: RTEST_RT_AMT_IDX.
    ASSERT_TRUE(rda_->createIndex("RTEST", "RT_AMT", KvbString())) << rda_->getLastError().str();
    // A column list (the field of a compound index on a file, as a restore
    // hands it back) makes one index over those columns.
    ASSERT_TRUE(rda_->createIndex("RTEST", "RT_NOTE, RT_AMT", "rtest_pair")) << rda_->getLastError().str();
    // Every column of a list must exist; nothing is made otherwise.
    EXPECT_FALSE(rda_->createIndex("RTEST", "RT_AMT, RT_NOPE", "rtest_bad"));
    indexes = rda_->getTableIndexes("RTEST");
    ASSERT_NE(indexes, nullptr);
    // Index name -> its columns in listed order. A file lists a compound
    // index as one row holding the list, the catalogue of a server as a row
    // per column; names are compared in upper case, as a server folds them.
    std::map<std::string, std::string> listed;
    auto upper = [](std::string text) {
        // toupper is undefined for negative values other than EOF, and a plain char can be
        // negative, so the byte goes through unsigned char first.
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    while (indexes->next() == FETCH_ROW) {
        // The first row of an index creates an empty entry and later rows add to it. Rows of
        // RT_NOTE and RT_AMT under one name become "RT_NOTE, RT_AMT", the same text as a single
        // row that holds the whole list.
        std::string& fields = listed[upper(indexes->getString(0).str())];
        fields += (fields.empty() ? "" : ", ") + upper(indexes->getString(1).str());
    }
    indexes->release();
    // The number 902 is the index number that kSchema gives RT_NAME. Some backends list the
    // columns of a compound index in table order, where RT_AMT comes before RT_NOTE.
    const std::map<std::string, std::string> expected = {
        {"RTEST_RT_AMT_IDX", "RT_AMT"},
        {upper(rda_->getIndexName(902, "").str()), "RT_NAME"},
        {"RTEST_PAIR", GetParam().compoundIndexInColumnOrder ? "RT_AMT, RT_NOTE" : "RT_NOTE, RT_AMT"},
    };
    // The maps must be equal as a whole, so an index left behind by the refused rtest_bad would
    // fail here as well.
    EXPECT_EQ(listed, expected);
}

TEST_P(RdaConformance, NamesFromOutsideMustBePlainIdentifiers) {
    rdatest::RecordingCallback unused;
    std::vector<ColumnInfo> columns(1);
    columns[0].setName("A");
    columns[0].type = KVB_INT;
    // One text per way of leaving the form of a plain name: a second statement, a comment mark,
    // nothing at all, a blank, and a quote that closes early.
    const char* bad[] = {"T; DROP TABLE RTEST", "RTEST--", "", "a b", "\"RTEST\"x"};
    for (const char* name : bad) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(rda_->createTable(name, columns));
        EXPECT_EQ(rda_->getLastError().str(), rejectedNameError(name));
        EXPECT_FALSE(rda_->dropTable(name));
        EXPECT_FALSE(rda_->createIndex(name, "RT_ID", KvbString()));
        std::vector<ColumnInfo> out;
        EXPECT_EQ(rda_->getTableColumns(name, &out), 0);
    }
    // The same rule holds for the column list and the index name, not only for the table name.
    EXPECT_FALSE(rda_->createIndex("RTEST", "RT_ID); DROP TABLE RTEST; --", KvbString()));
    EXPECT_FALSE(rda_->createIndex("RTEST", "RT_ID", "x y"));
    columns[0].setName("A B");
    // The table name is fine here, so the refusal must come from the column name.
    EXPECT_FALSE(rda_->createTable("GOOD", columns));
    std::vector<ColumnInfo> out;
    // RTEST still has its four columns, which shows that none of the DROP TABLE texts above took
    // effect.
    EXPECT_EQ(rda_->getTableColumns("RTEST", &out), 4) << "nothing may have run";
    EXPECT_EQ(rda_->getTableColumns("GOOD", &out), 0);
}

TEST_P(RdaConformance, RepositoryUuidFromInfo) {
    // INFO is empty at first, and a repository without the row gives an empty text.
    EXPECT_EQ(rda_->getRepositoryUUID().str(), "");
    const KvbDatavar type("KVREPOSITORY"), uuid("0A1B2C3D-0000-4000-8000-00000000ABCD");
    // The row is found by its I_TYPE, and its I_UUID comes back exactly as it was stored.
    ASSERT_TRUE(rda_->paramExec("INSERT INTO INFO (I_TYPE, I_UUID) VALUES (?,?)", nullptr, 2, &type, &uuid));
    EXPECT_EQ(rda_->getRepositoryUUID(), uuid.asString());
}

TEST_P(RdaConformance, ColumnListsFollowTheDictionary) {
    // The alias is put before each column; an empty one and a null both mean no prefix. A key
    // without a dictionary entry gives "*", which is still a valid select list.
    struct Case {
        const char* key;
        const char* alias;
        const char* expected;
    } cases[] = {
        {"GCATS", "", "GC_ID, GCNAME, GCDESC"},
        {"GCATS", "A", "A.GC_ID, A.GCNAME, A.GCDESC"},
        {"NOSUCH", "", "*"},
        {"NOSUCH", "A", "A.*"},
        {"UCURID", nullptr, "NI_KEY, NI_VAL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "/" + (c.alias ? c.alias : "null"));
        const std::string list = rda_->getColumnList(c.key, c.alias).str();
        // Only the start of the list is compared, so a dictionary entry may have more columns than
        // are named here.
        EXPECT_TRUE(startsWith(list, c.expected)) << list;
    }
    // The NCOA dictionary is the fallback.
    const std::string ncoa = rda_->getColumnList("NCOALO", "").str();
    // "*" is the answer for an unknown key, so anything else shows that the second dictionary was
    // searched too.
    EXPECT_NE(ncoa, "*");
    // The metric placeholder stands for its 24 columns in place.
    const std::string fld = rda_->getColumnList("FLD", "").str();
    // The expansion runs from MET_0 to MET_23 in its place in the list. An empty entry between two
    // commas would be a syntax error in a select.
    EXPECT_TRUE(contains(fld, "MET_0, MET_1, ")) << fld;
    EXPECT_TRUE(contains(fld, "MET_22, MET_23")) << fld;
    EXPECT_FALSE(contains(fld, ", , ")) << fld;
}

// ---------------------------------------------------------------- edges of input

namespace {

std::string catalogue(int number, int argument) {
    return kvb_get_message(__FILE__, __LINE__, KVB_MODULE_REPOSITORY, number, argument).str();
}

}  // namespace

TEST_P(RdaConformance, NextIdsStopAtTheLargestInt) {
    // The last id of a range must fit an int. From kMax - 10, ten ids end exactly at kMax and are
    // given; eleven would pass it by one and are refused. A count of -1 is taken as 1, so EDGE3
    // still gets the last id.
    constexpr int kMax = 2147483647;
    struct Case {
        const char* key;
        int stored;
        int count;
        int first;  // 0: refused
    } cases[] = {
        {"EDGE1", kMax - 10, 10, kMax - 9},
        {"EDGE2", kMax - 10, 11, 0},
        {"EDGE3", kMax - 1, -1, kMax},
        {"EDGE4", kMax, 0, 0},
        {"EDGE5", kMax - 5, kMax, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const KvbDatavar key(c.key), stored(c.stored);
        ASSERT_TRUE(rda_->paramExec("INSERT INTO UCURID (NI_KEY, NI_VAL) VALUES (?,?)", nullptr, 2, &key, &stored));
        // -7 can never be an id given here, so finding it after a refusal shows that the output
        // was not touched.
        KvbDatavar first(-7);
        KvbString error;
        const bool ok = rda_->getNextIds(c.key, c.count, &first, &error);
        // Taken before column() runs its own query on the same backend, which could replace the
        // error.
        const KvbString lastError = rda_->getLastError();
        const std::string row = column(rda_, ("SELECT NI_VAL FROM UCURID WHERE NI_KEY = '" + std::string(c.key) + "'").c_str()).at(0);
        if (c.first != 0) {
            ASSERT_TRUE(ok) << error.str();
            EXPECT_EQ(first.asInt(), c.first);
            // The accepted cases are chosen so that each uses up the range, hence the same stored
            // value for them.
            EXPECT_EQ(row, std::to_string(kMax));
            continue;
        }
        EXPECT_FALSE(ok) << "first id " << first.asInt();
        EXPECT_EQ(first.asInt(), -7);
        // The message shows the count as it was applied, so the 0 of EDGE4 appears as 1.
        EXPECT_EQ(error.str(), kvb_get_message(__FILE__, __LINE__, KVB_MODULE_REPOSITORY, 1720, c.key,
                                               c.count > 0 ? c.count : 1, c.stored)
                                   .str());
        EXPECT_EQ(lastError, error);
        EXPECT_EQ(row, std::to_string(c.stored)) << "a refused request changes nothing";
    }
}

TEST_P(RdaConformance, NextIdKeysTheTableCannotHoldAreRefusedBeforeAnySql) {
    // NI_KEY is 32 characters wide in kSchema, so this is the longest key that is allowed.
    const std::string longest(32, 'K');
    struct Case {
        const char* name;
        KvbString key;
    } cases[] = {
        {"null", KvbString()},
        {"empty", KvbString("")},
        {"33 characters", KvbString(longest + "K")},
        {"past the maximum text length", KvbString(std::string(300, 'L'))},
        {"NUL inside", KvbString(std::string("AB\0CD", 5))},
    };
    const long long rows = count(rda_, "SELECT COUNT(*) FROM UCURID");
    // Big strings are counted too, because a key past the text limit could otherwise be moved into
    // chunks before anyone looked at its length.
    const long long chunks = count(rda_, "SELECT COUNT(*) FROM BIGSTR");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Asked twice, so that a first refusal cannot leave a row behind that lets the second
        // request through.
        for (int call = 0; call < 2; ++call) {
            KvbDatavar first(-7);
            KvbString error;
            EXPECT_FALSE(rda_->getNextIds(c.key, 1, &first, &error));
            // The caller's text names the key and the limit (a NUL ends the
            // key as shown).
            const std::string shown = c.key.isNull() ? std::string() : c.key.str();
            EXPECT_EQ(error.str(), kvb_get_message(__FILE__, __LINE__, KVB_MODULE_REPOSITORY, 1745, shown.c_str(), 32)
                                       .str());
            EXPECT_EQ(rda_->getLastError(), error);
            EXPECT_EQ(first.asInt(), -7);
        }
        EXPECT_EQ(count(rda_, "SELECT COUNT(*) FROM UCURID"), rows) << "no stray row";
        EXPECT_EQ(count(rda_, "SELECT COUNT(*) FROM BIGSTR"), chunks) << "no stray chunk";
    }
    // 32 characters, some of them two bytes each, are what the column holds.
    const std::string wide = std::string(28, 'W') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    for (const std::string& key : {longest, wide}) {
        KvbDatavar first;
        ASSERT_TRUE(rda_->getNextIds(KvbString(key), 1, &first, nullptr)) << rda_->getLastError().str();
        EXPECT_EQ(first.asInt(), 1);
    }
}

// Each way the counter can fail leaves its reason: a driver's text, or the
// counter's own when the statements themselves succeeded.
TEST_P(RdaConformance, CounterFailuresKeepTheirReason) {
    // The statements come from the test parameter and change the database so that the counter's
    // own work is lost. They run before the LOSE row is inserted.
    for (const std::string& sql : GetParam().counterSabotage)
        ASSERT_TRUE(rda_->paramExec(KvbString(sql), nullptr, 0)) << sql << ": " << rda_->getLastError().str();
    const KvbDatavar key("LOSE"), start(5);
    ASSERT_TRUE(rda_->paramExec("INSERT INTO UCURID (NI_KEY, NI_VAL) VALUES (?,?)", nullptr, 2, &key, &start));
    // LOSE has a row and GONE has none, so the counter is tried both with a stored value and
    // without one, and each has its own message.
    struct Case {
        const char* key;
        std::string error;
    } cases[] = {
        {"LOSE", kvb_get_message(__FILE__, __LINE__, KVB_MODULE_REPOSITORY, 1724, "LOSE", 1000).str()},
        {"GONE", kvb_get_message(__FILE__, __LINE__, KVB_MODULE_REPOSITORY, 1725, "GONE").str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        KvbDatavar first(-7);
        KvbString error;
        EXPECT_FALSE(rda_->getNextIds(c.key, 1, &first, &error));
        EXPECT_EQ(error.str(), c.error);
        EXPECT_EQ(first.asInt(), -7);
    }
}

TEST_P(RdaConformance, OneStatementPerText) {
    ASSERT_TRUE(insertRow(1, "one"));
    ASSERT_TRUE(insertRow(2, "two"));
    enum Road { Select, Singleton, Exec, Statement };
    // The table mixes the four ways to run a text. Semicolons inside quotes or comments do not end
    // a statement, and blanks, comments or empty statements after the last one do not count as a
    // second.
    struct Case {
        Road road;
        std::string sql;
        // It is searched for in sql to get the position that the error must report. In the first
        // case DELETE begins at offset 28; comments before the second statement are skipped, not
        // counted as its start.
        const char* second;  // where the second statement begins; null: one statement
    } cases[] = {
        {Select, "SELECT COUNT(*) FROM RTEST; DELETE FROM RTEST", "DELETE"},
        {Singleton, "SELECT COUNT(*) FROM RTEST;DELETE FROM RTEST;", "DELETE"},
        {Exec, "UPDATE RTEST SET RT_AMT = 1; DROP TABLE RTEST", "DROP"},
        {Exec, "UPDATE RTEST SET RT_NAME = 'it''s;'; DELETE FROM RTEST", "DELETE"},
        {Exec, "UPDATE RTEST SET RT_AMT = 2 -- a remark\n; DELETE FROM RTEST", "DELETE"},
        {Exec, "UPDATE RTEST SET RT_AMT = 3 /* ; */ ; /* x */ DELETE FROM RTEST", "DELETE"},
        {Statement, "SELECT RT_NAME FROM RTEST WHERE RT_ID = ?; DELETE FROM RTEST", "DELETE"},
        // A first statement the database cannot prepare: the second is still
        // what is wrong with the text, not an empty one.
        {Exec, "UPDATE NO_SUCH_TABLE SET X = 1; DELETE FROM RTEST", "DELETE"},
        {Select, "SELEC COUNT(*) FROM RTEST; DELETE FROM RTEST", "DELETE"},
        {Select, "SELECT COUNT(*) FROM RTEST WHERE RT_NAME <> 'a;b'", nullptr},
        {Singleton, "SELECT COUNT(*) FROM RTEST /* x; y */", nullptr},
        {Singleton, "SELECT COUNT(*) FROM RTEST;  \n", nullptr},
        {Exec, "UPDATE RTEST SET RT_NOTE = 'x;y' WHERE RT_ID = 2; -- done", nullptr},
        {Statement, "SELECT RT_NAME FROM RTEST WHERE RT_ID = ?; ;", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        bool ran = false;
        switch (c.road) {
            case Select:
                if (ReposDataAccessCursor* cursor = rda_->paramSelect(KvbString(c.sql), 0)) {
                    // A cursor alone is not enough: the text counts as run only if it also
                    // delivers a row.
                    ran = cursor->next() == FETCH_ROW;
                    cursor->release();
                }
                break;
            case Singleton: {
                int value = -1;
                ran = rda_->paramSingleton(KvbString(c.sql), &value, 0);
                break;
            }
            case Exec: ran = rda_->paramExec(KvbString(c.sql), nullptr, 0); break;
            case Statement:
                if (ReposDataAccessStatement* statement = rda_->createStatement(KvbString(c.sql))) {
                    // Id 2 exists in the table, so the statement that is accepted must find a row.
                    if (statement->setParameter(0, KvbDatavar(2)))
                        if (ReposDataAccessCursor* cursor = statement->select()) {
                            ran = cursor->next() == FETCH_ROW;
                            cursor->release();
                        }
                    statement->release();
                }
                break;
        }
        if (c.second == nullptr) {
            EXPECT_TRUE(ran) << rda_->getLastError().str();
        } else {
            EXPECT_FALSE(ran);
            EXPECT_EQ(rda_->getLastError().str(), catalogue(1721, static_cast<int>(c.sql.find(c.second))));
        }
        EXPECT_EQ(count(rda_, "SELECT COUNT(*) FROM RTEST"), 2) << "no second statement ran";
        // Every text that sets RT_AMT is among the refused ones, so a value here would mean that
        // the first half of a refused text had run.
        EXPECT_EQ(count(rda_, "SELECT COUNT(*) FROM RTEST WHERE RT_AMT IS NOT NULL"), 0);
    }
    // The note with a semicolon inside its quotes was written whole, so the accepted update really
    // ran.
    EXPECT_EQ(column(rda_, "SELECT RT_NOTE FROM RTEST WHERE RT_ID = 2"), (std::vector<std::string>{"x;y"}));
}

TEST_P(RdaConformance, ParameterCountsMustMatchTheMarkers) {
    ASSERT_TRUE(insertRow(1, "one"));
    // The calls give too few values, too many, or none at all for a text with markers, across
    // exec, select and singleton. Each must fail and leave some error text; the wording is not
    // compared.
    const KvbDatavar id(5), name("five"), extra(6);
    EXPECT_FALSE(rda_->paramExec("INSERT INTO RTEST (RT_ID, RT_NAME) VALUES (?,?)", nullptr, 1, &id));
    EXPECT_FALSE(rda_->getLastError().isEmpty());
    EXPECT_FALSE(rda_->paramExec("INSERT INTO RTEST (RT_ID, RT_NAME) VALUES (?,?)", nullptr, 3, &id, &name, &extra));
    EXPECT_FALSE(rda_->getLastError().isEmpty());
    EXPECT_FALSE(rda_->paramExec("INSERT INTO RTEST (RT_ID, RT_NAME) VALUES (7, ?)", nullptr, 0));
    EXPECT_FALSE(rda_->getLastError().isEmpty());
    EXPECT_EQ(rda_->paramSelect("SELECT RT_ID FROM RTEST WHERE RT_ID = ? OR RT_NAME = ?", 1, &id), nullptr);
    EXPECT_FALSE(rda_->getLastError().isEmpty());
    EXPECT_EQ(rda_->paramSelect("SELECT RT_ID FROM RTEST WHERE RT_ID = ?", 0), nullptr);
    EXPECT_FALSE(rda_->getLastError().isEmpty());
    int value = -1;
    EXPECT_FALSE(rda_->paramSingleton("SELECT COUNT(*) FROM RTEST WHERE RT_ID > ?", &value, 2, &id, &extra));
    EXPECT_FALSE(rda_->getLastError().isEmpty());
    EXPECT_EQ(count(rda_, "SELECT COUNT(*) FROM RTEST"), 1) << "nothing was written";
}

TEST_P(RdaConformance, TableNamesOnlyFromPlainKeys) {
    const char* bad[] = {"A B", "X\"Y", "T;DROP TABLE RTEST", "", "SCH.T", "RT-1"};
    for (const char* name : bad) {
        SCOPED_TRACE(name);
        // Quoting must not rescue a bad key: the refusal is the same with and without it. SCH.T
        // shows that a name with a schema is not a plain key either.
        for (bool quoted : {false, true}) {
            EXPECT_TRUE(rda_->getTableName(name, quoted, -1).isNull());
            EXPECT_EQ(rda_->getLastError().str(), message(1161));
        }
    }
    EXPECT_TRUE(rda_->getTableName(nullptr, true, -1).isNull());
    EXPECT_EQ(rda_->getLastError().str(), message(1161));
    // A number from 0 up is added to the key, here giving FRQDST12, while the calls with -1 ask
    // for no number.
    EXPECT_TRUE(contains(rda_->getTableName("FRQDST", false, 12).str(), "FRQDST12"));
    // Using the quoted name in a real query proves it valid. A statement that failed would give
    // -1, not 0.
    EXPECT_EQ(count(rda_, ("SELECT COUNT(*) FROM " + rda_->getTableName("RTEST", true, -1).str()).c_str()), 0);
}

// Read back, such a text would be replaced by another big string's text (or
// by nothing): the storage keeps the form for itself.
TEST_P(RdaConformance, ReferenceLookAlikesAreRefusedOnEveryWrite) {
    const std::string refused = message(1723);
    // Trailing text does not make the third one harmless, since a reference is recognised by its
    // beginning alone.
    const char* lookAlikes[] = {"_~_korvantaRef_1_~_", "_~_korvantaRef__~_", "_~_korvantaRef_42_~_ and more"};
    const KvbDatavar id(1);
    for (const char* text : lookAlikes) {
        SCOPED_TRACE(text);
        const KvbDatavar value(text);
        EXPECT_FALSE(rda_->paramExec("INSERT INTO RTEST (RT_ID, RT_NAME) VALUES (?,?)", nullptr, 2, &id, &value));
        EXPECT_EQ(rda_->getLastError().str(), refused);
        EXPECT_FALSE(rda_->paramExecWTypes("INSERT INTO RTEST (RT_ID, RT_NAME) VALUES (?,?)", nullptr, "IS", 2, &id,
                                           &value));
        EXPECT_EQ(rda_->getLastError().str(), refused);
        ReposDataAccessStatement* insert = rda_->createStatement("INSERT INTO RTEST (RT_ID, RT_NAME) VALUES (?,?)");
        ASSERT_NE(insert, nullptr);
        EXPECT_TRUE(insert->setParameter(0, id));
        // With a prepared statement the refusal comes when the value is bound, before anything is
        // executed.
        EXPECT_FALSE(insert->setParameter(1, value));
        EXPECT_EQ(rda_->getLastError().str(), refused);
        insert->release();
        KvbString reference, error;
        EXPECT_FALSE(rda_->writeBigString(KvbString(text), &reference, &error));
        EXPECT_EQ(error.str(), refused);
        EXPECT_EQ(count(rda_, "SELECT COUNT(*) FROM RTEST"), 0);
    }
    // The reference writeBigString hands out is stored as it is; a text
    // built on it is not.
    const std::string big(static_cast<std::size_t>(rda_->getMaxTextLength()) + 10, 'g');
    KvbString issued;
    ASSERT_TRUE(rda_->writeBigString(KvbString(big), &issued, nullptr)) << rda_->getLastError().str();
    // The extra x turns an issued reference into a text that only begins like one, so it is
    // refused like the others.
    const KvbDatavar idNine(9), issuedValue(issued), extended(issued + KvbString("x"));
    EXPECT_FALSE(rda_->paramExec("INSERT INTO RTEST (RT_ID, RT_NOTE) VALUES (?,?)", nullptr, 2, &idNine, &extended));
    EXPECT_EQ(rda_->getLastError().str(), refused);
    ASSERT_TRUE(rda_->paramExec("INSERT INTO RTEST (RT_ID, RT_NOTE) VALUES (?,?)", nullptr, 2, &idNine, &issuedValue))
        << rda_->getLastError().str();
    // Reading the column returns the whole big text and not the reference, so cursors replace
    // references as they read.
    EXPECT_EQ(column(rda_, "SELECT RT_NOTE FROM RTEST WHERE RT_ID = 9"), (std::vector<std::string>{big}));
    ASSERT_TRUE(rda_->paramExec("DELETE FROM RTEST", nullptr, 0));
    // Near misses are ordinary texts and come back as given.
    const char* kept[] = {"_~_korvantaRef_x_~_", "a_~_korvantaRef_1_~_", "_~_korvantaRef_1"};
    int next = 1;
    for (const char* text : kept) {
        SCOPED_TRACE(text);
        const KvbDatavar rowId(next++), value(text);
        ASSERT_TRUE(rda_->paramExec("INSERT INTO RTEST (RT_ID, RT_NAME) VALUES (?,?)", nullptr, 2, &rowId, &value))
            << rda_->getLastError().str();
        ReposDataAccessCursor* cursor = rda_->paramSelect("SELECT RT_NAME FROM RTEST WHERE RT_ID = ?", 1, &rowId);
        ASSERT_NE(cursor, nullptr);
        ASSERT_EQ(cursor->next(), FETCH_ROW);
        EXPECT_EQ(cursor->getString(0).str(), text);
        cursor->release();
    }
}

TEST_P(RdaConformance, TextsWithANulAreKeptOrRefusedWhole) {
    // The length is given because a constructor that takes only a char pointer would stop at the
    // NUL.
    const std::string shortText("a\0b", 3);
    std::string longText(static_cast<std::size_t>(rda_->getMaxTextLength()) * 2 + 10, 'x');
    // The NUL lies near the end, past the first two chunks. A check made chunk by chunk would find
    // it only after rows had been written, and the counts below would show them.
    longText[longText.size() - 5] = '\0';
    // Braces are needed here: with parentheses, the compiler would read this as the declaration of
    // a function named value.
    const KvbDatavar id(1), value{KvbString(shortText)};
    const bool stored = rda_->paramExec("INSERT INTO RTEST (RT_ID, RT_NAME) VALUES (?,?)", nullptr, 2, &id, &value);
    ReposDataAccessStatement* insert = rda_->createStatement("INSERT INTO RTEST (RT_ID, RT_NOTE) VALUES (?,?)");
    ASSERT_NE(insert, nullptr);
    const bool bound = insert->setParameter(0, KvbDatavar(2)) && insert->setParameter(1, KvbDatavar(KvbString(longText)));
    // Executed only if both values were bound, so a backend that refuses the text never runs the
    // statement half filled.
    const bool executed = bound && insert->execute();
    insert->release();
    KvbString reference, error;
    const bool written = rda_->writeBigString(KvbString(longText), &reference, &error);
    // The same calls were made for both kinds of backend above; from here the results are judged
    // by whether the backend can hold a NUL.
    if (!GetParam().keepsNul) {
        EXPECT_FALSE(stored);
        EXPECT_FALSE(bound);
        EXPECT_FALSE(written);
        // The message gives the position of the NUL in the whole text, not in a chunk.
        EXPECT_EQ(error.str(), catalogue(1722, static_cast<int>(longText.size() - 5)));
        EXPECT_EQ(count(rda_, "SELECT COUNT(*) FROM RTEST"), 0) << "nothing written";
        EXPECT_EQ(count(rda_, "SELECT COUNT(*) FROM BIGSTR"), 0) << "no chunk written";
        const KvbDatavar probe{KvbString(shortText)};
        EXPECT_EQ(rda_->paramSelect("SELECT RT_ID FROM RTEST WHERE RT_NAME = ?", 1, &probe), nullptr)
            << "a lookup by a cut text would find another row";
        // In "a\0b" the NUL is at offset 1.
        EXPECT_EQ(rda_->getLastError().str(), catalogue(1722, 1));
        return;
    }
    ASSERT_TRUE(stored) << rda_->getLastError().str();
    ASSERT_TRUE(executed) << rda_->getLastError().str();
    ASSERT_TRUE(written) << error.str();
    ReposDataAccessCursor* cursor = rda_->paramSelect("SELECT RT_NAME, RT_NOTE FROM RTEST ORDER BY RT_ID", 0);
    ASSERT_NE(cursor, nullptr);
    ASSERT_EQ(cursor->next(), FETCH_ROW);
    EXPECT_EQ(cursor->getString(0).str(), shortText);
    ASSERT_EQ(cursor->next(), FETCH_ROW);
    EXPECT_EQ(cursor->getString(1).str(), longText);
    cursor->release();
    KvbString back;
    ASSERT_TRUE(rda_->readBigString(reference, &back, nullptr));
    // Comparing the full strings also covers the five bytes from the NUL onwards, which a cut text
    // would lack.
    EXPECT_EQ(back.str(), longText);
}

// ---------------------------------------------------------------- statements through paramSelect

// paramSelect runs its statement at the call on every road and takes the
// same value types everywhere: a change with RETURNING is done even when its
// cursor is released unread, one that matches no row is a cursor without
// rows, and a date or a flag is stored as its day number or as 0/1. Each case
// runs outside any level and inside a caller's level, whose own row must
// outlast the case and be committed with it.
TEST_P(RdaConformance, ParamSelectRunsItsStatementAtTheCall) {
    const KvbDatavar one(1), missing(99), thirty(30), name("thirty"), renamed("renamed"), flag(true),
        date(KvbDate(45000.5));
    const struct Case {
        const char* name;
        const char* sql;
        // Pointers to the constants above, which outlive the loop. Their number selects the
        // matching call in the switch below.
        std::vector<const KvbDatavar*> values;
        bool read;  // the rows are read; else the cursor is released unread
        std::vector<std::string> returned;
        // The flag goes into a text column and reads back as "1"; the date goes into RT_AMT as
        // 45000.5. An insert released unread still has to show its row here.
        std::vector<std::string> stored;  // RTEST's rows after the case, the caller's aside
    } cases[] = {
        {"an insert returning its id, released unread",
         "INSERT INTO RTEST (RT_ID, RT_NAME) VALUES (?,?) RETURNING RT_ID",
         {&thirty, &name},
         false,
         {},
         {"1|one|null", "30|thirty|null"}},
        {"an update returning what matches no row",
         "UPDATE RTEST SET RT_NAME = ? WHERE RT_ID = ? RETURNING RT_ID",
         {&renamed, &missing},
         true,
         {},
         {"1|one|null"}},
        {"a delete returning what matches no row",
         "DELETE FROM RTEST WHERE RT_ID = ? RETURNING RT_ID",
         {&missing},
         true,
         {},
         {"1|one|null"}},
        {"an update returning the row it matched",
         "UPDATE RTEST SET RT_NAME = ? WHERE RT_ID = ? RETURNING RT_ID",
         {&renamed, &one},
         true,
         {"1"},
         {"1|renamed|null"}},
        {"a flag and a date",
         "INSERT INTO RTEST (RT_ID, RT_NAME, RT_AMT) VALUES (?,?,?) RETURNING RT_NAME, RT_AMT",
         {&thirty, &flag, &date},
         true,
         {"1|45000.5"},
         {"1|one|null", "30|1|45000.5"}},
    };
    // Id 2 belongs to the caller's level and is left out, so one expected list serves both runs of
    // a case.
    const char* const everyRow = "SELECT RT_ID, RT_NAME, RT_AMT FROM RTEST WHERE RT_ID <> 2 ORDER BY RT_ID";
    for (const Case& c : cases) {
        for (const bool inCallersLevel : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (inCallersLevel ? ", inside the caller's level" : ", alone"));
            // A case runs twice and changes rows, so the table is emptied and row 1 inserted again
            // before each run.
            ASSERT_TRUE(rda_->paramExec("DELETE FROM RTEST", nullptr, 0)) << rda_->getLastError().str();
            ASSERT_TRUE(insertRow(1, "one"));
            if (inCallersLevel) {
                ASSERT_TRUE(rda_->beginTransaction(false, nullptr)) << rda_->getLastError().str();
                ASSERT_TRUE(insertRow(2, "the caller's"));
            }
            ReposDataAccessCursor* cursor = nullptr;
            // The number of variadic arguments is fixed when the call is compiled, so each count
            // needs its own call. The cases have one, two or three values, and the default branch
            // takes three.
            switch (c.values.size()) {
                case 1: cursor = rda_->paramSelect(c.sql, 1, c.values[0]); break;
                case 2: cursor = rda_->paramSelect(c.sql, 2, c.values[0], c.values[1]); break;
                default: cursor = rda_->paramSelect(c.sql, 3, c.values[0], c.values[1], c.values[2]); break;
            }
            // Not a fatal check, so that a failure still reaches the end of the caller's level
            // below and does not leave it open for the next case.
            EXPECT_NE(cursor, nullptr) << rda_->getLastError().str();
            if (cursor != nullptr && c.read) {
                EXPECT_EQ(drain(cursor), c.returned) << rda_->getLastError().str();
            } else if (cursor != nullptr) {
                // Released without a single next(), so the change must have been made by the call
                // to paramSelect alone.
                cursor->release();
            }
            if (inCallersLevel) {
                EXPECT_TRUE(rda_->endTransaction(true)) << rda_->getLastError().str();
                // Row 2 was inserted before the case in the same level; finding it shows that the
                // case neither rolled back nor ended that level.
                EXPECT_EQ(count(rda_, "SELECT COUNT(*) FROM RTEST WHERE RT_ID = 2"), 1) << "the caller's row";
            }
            EXPECT_EQ(drain(rda_->paramSelect(everyRow, 0)), c.stored);
        }
    }
}

// A statement kept from an earlier use that fails keeps the database's own
// reason and runs once: a repeated key stays a repeated key, and another
// writer's lock is waited for once (the busy time-out) and then reported with
// the busy text a caller may retry on, neither waited for a second time nor
// replaced by the text of a rerun in a transaction the failure aborted.
// Inside the caller's level the level goes on.
TEST_P(RdaConformance, AKeptStatementThatFailsKeepsItsReasonAndRunsOnce) {
    // A cursor that should not be there is released, so that a failure here
    // does not hold the file for the rest of the test.
    auto none = [](ReposDataAccessCursor* cursor) {
        if (cursor != nullptr) cursor->release();
        return cursor == nullptr;
    };
    // The unique index turns a repeated RT_ID into an error from the database, which the second
    // run of the insert needs.
    ASSERT_TRUE(rda_->paramExec("CREATE UNIQUE INDEX RTEST_ONE_ID ON RTEST (RT_ID)", nullptr, 0))
        << rda_->getLastError().str();
    ASSERT_TRUE(insertRow(1, "one"));
    const KvbDatavar one(1), two(2), name("two");
    const char* insert = "INSERT INTO RTEST (RT_ID, RT_NAME) VALUES (?,?) RETURNING RT_ID";
    ASSERT_TRUE(rda_->beginTransaction(false, nullptr)) << rda_->getLastError().str();
    ASSERT_TRUE(insertRow(3, "the caller's"));
    // The first run succeeds and leaves the statement to be kept. The second uses the same text
    // and values, so it can only fail on the repeated key.
    ReposDataAccessCursor* cursor = rda_->paramSelect(insert, 2, &two, &name);
    ASSERT_NE(cursor, nullptr) << rda_->getLastError().str();
    EXPECT_EQ(drain(cursor), std::vector<std::string>{"2"});
    EXPECT_TRUE(none(rda_->paramSelect(insert, 2, &two, &name))) << "the key is taken";
    // Copied before the level is ended, since that call may change the last error.
    const std::string repeated = rda_->getLastError().str();
    EXPECT_TRUE(contains(repeated, GetParam().duplicateKeyWords)) << repeated;
    EXPECT_TRUE(rda_->endTransaction(true)) << rda_->getLastError().str();
    // Row 3 from the caller and row 2 from the first run are both committed, so the failed insert
    // undid nothing but itself.
    EXPECT_EQ(column(rda_, "SELECT RT_ID FROM RTEST ORDER BY RT_ID"), (std::vector<std::string>{"1", "2", "3"}));

    // The update is kept by a level of its own first, so that the one that
    // meets the lock comes from the cache on every road.
    const char* update = "UPDATE RTEST SET RT_NAME = ? WHERE RT_ID = ? RETURNING RT_ID";
    ASSERT_TRUE(rda_->beginTransaction(false, nullptr));
    cursor = rda_->paramSelect(update, 2, &name, &two);
    ASSERT_NE(cursor, nullptr) << rda_->getLastError().str();
    EXPECT_EQ(drain(cursor), std::vector<std::string>{"2"});
    ASSERT_TRUE(rda_->endTransaction(true)) << rda_->getLastError().str();
    ReposDataAccess* other = second();
    ASSERT_NE(other, nullptr);
    // The other backend changes row 1 and holds its transaction open, so the update of that row
    // below meets a lock until the rollback.
    ASSERT_TRUE(other->beginTransaction(true, nullptr)) << other->getLastError().str();
    ASSERT_TRUE(other->paramExec("UPDATE RTEST SET RT_AMT = 1 WHERE RT_ID = 1", nullptr, 0))
        << other->getLastError().str();
    ASSERT_TRUE(rda_->beginTransaction(false, nullptr)) << rda_->getLastError().str();
    // The steady clock is not affected by changes to the system time, which could otherwise
    // distort the measured wait.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(none(rda_->paramSelect(update, 2, &name, &one))) << "the row is another writer's";
    const auto waited = std::chrono::steady_clock::now() - start;
    // Saved before any further call, because both the busy test and the messages below need the
    // reason for this one failure.
    const KvbString busy = rda_->getLastError();
    EXPECT_TRUE(kvbIsBusyText(busy)) << busy.str();
    // One wait of the busy time-out; a second would take twice as long.
    EXPECT_LT(waited, std::chrono::milliseconds(kKvbBusyTimeoutMs * 9 / 5)) << busy.str();
    EXPECT_TRUE(other->endTransaction(false)) << other->getLastError().str();
    // The level in which the update failed must still end normally, without an error left over
    // from the lock.
    EXPECT_TRUE(rda_->endTransaction(true)) << rda_->getLastError().str();
    // The other writer rolled back and the failed update must not have been applied late, so the
    // name is still the first one.
    EXPECT_EQ(column(rda_, "SELECT RT_NAME FROM RTEST WHERE RT_ID = 1"), std::vector<std::string>{"one"});
}
