// The in-memory cursors and the cached copy of a backend cursor.
#include <gtest/gtest.h>

#include "access/rda_impl.h"
#include "access/repos_memory_cursor.h"
#include "rda_test_support.h"
#include "reposadmin/backend_kind.h"

using namespace rdatest;

namespace {

// A source that gives rows until failAt, then an error.
class ScriptedCursor final : public ReposDataAccessCursor {
public:
    // failAt counts calls of next from 1. A failAt of 0 never matches, since row_ is already 1
    // when the first call compares it.
    ScriptedCursor(int columns, int rows, int failAt) : columns_(columns), rows_(rows), failAt_(failAt) {}
    int next() override {
        // The position moves before the checks, also on the failing call, so the source goes on
        // after its error: 5 rows with failAt 3 give row, row, error, row, row, end.
        ++row_;
        if (row_ == failAt_) return FETCH_ERROR;
        return row_ <= rows_ ? FETCH_ROW : FETCH_END;
    }
    int getNumCols() override { return columns_; }
    KvbString getColName(int c) override { return KvbString("C" + std::to_string(c)); }
    KvbString getString(int c) override { return getValue(c).asString(); }
    int getInt(int c) override { return getValue(c).asInt(); }
    double getDouble(int c) override { return getValue(c).asDouble(); }
    bool isNull(int c) override { return getValue(c).isNull(); }
    // The value tells the cell's place: row 2, column 1 gives 21. A copy that mixed up rows or
    // columns would show a wrong number; this works for up to ten columns.
    KvbDatavar getValue(int c) override { return KvbDatavar(row_ * 10 + c); }
    // Nothing is deleted here, because the tests keep their sources on the stack and read released
    // after the copy was made.
    void release() override { released = true; }
    bool cacheAll() override { return false; }

    bool released = false;
    int row_ = 0;

private:
    int columns_, rows_, failAt_;
};

}  // namespace

TEST(ReposCacheCursor, CopyKeepsNamesOrderAndValues) {
    ScriptedCursor source(3, 2, 0);
    ReposDataAccessCursor* copy = reposCacheCursor(&source, nullptr);
    ASSERT_NE(copy, &source);
    // The copy takes over its source: it is released before reposCacheCursor returns, so the
    // caller has only the copy left to release.
    EXPECT_TRUE(source.released);
    EXPECT_EQ(copy->getNumCols(), 3);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(copy->getColName(c).str(), "C" + std::to_string(c));
    EXPECT_TRUE(copy->getColName(3).isNull());
    for (int pass = 0; pass < 2; ++pass) {  // after the end, next starts again at the first row
        SCOPED_TRACE(pass);
        for (int r = 1; r <= 2; ++r) {
            ASSERT_EQ(copy->next(), FETCH_ROW);
            for (int c = 0; c < 3; ++c) EXPECT_EQ(copy->getInt(c), r * 10 + c);
        }
        EXPECT_EQ(copy->next(), FETCH_END);
        // Past the end the copy stands on no row, and a cell then reads as null although the
        // source gave a number for it in both rows.
        EXPECT_TRUE(copy->isNull(0));
    }
    EXPECT_TRUE(copy->cacheAll());
    copy->release();
}

TEST(ReposCacheCursor, ASourceThatFailsPartWayGivesItsRowsThenTheError) {
    // The source would go on after its error; what it gave before must not
    // be lost, nor the error turned into an end.
    ScriptedCursor failing(2, 5, 3);  // the third next fails
    ReposDataAccessCursor* copy = reposCacheCursor(&failing, nullptr);
    ASSERT_NE(copy, &failing);
    EXPECT_TRUE(failing.released);
    for (int r = 1; r <= 2; ++r) {
        ASSERT_EQ(copy->next(), FETCH_ROW);
        EXPECT_EQ(copy->getInt(1), r * 10 + 1);
    }
    EXPECT_EQ(copy->next(), FETCH_ERROR);
    copy->release();

    ScriptedCursor noColumns(0, 3, 0);
    // With no columns there is nothing to copy: the caller gets its own source back, so comparing
    // the returned pointer with the source tells whether a copy was made.
    EXPECT_EQ(reposCacheCursor(&noColumns, nullptr), &noColumns);
    EXPECT_EQ(noColumns.row_, 0) << "a source without columns is not read";

    KvlogCaptureScope capture;
    LevelScope level(kRdaLogger, KVLOG_ERROR);
    // A null source gives null back, and the logger passed in receives exactly one error record,
    // holding message 1161. The level scope and the capture must be in place before the call for
    // that record to be seen.
    EXPECT_EQ(reposCacheCursor(nullptr, kvlogGetLogger(kRdaLogger)), nullptr);
    const auto records = capture.sink().records(kRdaLogger, KVLOG_ERROR);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, message(1161));
}

TEST(ReposCacheCursor, EmptyResultWithColumns) {
    ScriptedCursor source(2, 0, 0);
    ReposDataAccessCursor* copy = reposCacheCursor(&source, nullptr);
    ASSERT_NE(copy, &source);
    EXPECT_EQ(copy->getNumCols(), 2);
    EXPECT_EQ(copy->next(), FETCH_END);
    // With no current row the getters give defaults, a null text, 0 and 0.0, and a further next
    // stays at the end.
    EXPECT_TRUE(copy->getString(0).isNull());
    EXPECT_EQ(copy->getInt(0), 0);
    EXPECT_EQ(copy->getDouble(1), 0.0);
    EXPECT_TRUE(copy->isNull(1));
    EXPECT_EQ(copy->next(), FETCH_END);
    copy->release();
}

TEST(ReposDataCursor, BuilderSequenceAndBounds) {
    auto* cursor = new ReposDataCursor;
    // Columns come before rows: until setColumnCount succeeds, next reports an error and not an
    // end, setValue does nothing and addRow gives 0. A count of 0 is refused, so it leaves the
    // cursor in this state.
    EXPECT_EQ(cursor->next(), FETCH_ERROR) << "no columns yet";
    cursor->setValue(0, KvbDatavar(1));  // no row yet: ignored
    EXPECT_FALSE(cursor->setColumnCount(0));
    EXPECT_EQ(cursor->addRow(), 0);
    ASSERT_TRUE(cursor->setColumnCount(2));
    cursor->setColumnName(0, "name");
    cursor->setColumnName(1, "field");
    cursor->setColumnName(2, "ignored");
    cursor->setColumnName(-1, "ignored");
    for (int r = 1; r <= 3; ++r) {
        EXPECT_EQ(cursor->addRow(), r);
        cursor->setValue(0, KvbDatavar(KvbString("n" + std::to_string(r))));
        cursor->setValue(1, KvbDatavar(r));
        cursor->setValue(2, KvbDatavar(99));  // outside: ignored
        cursor->setValue(-1, KvbDatavar(99));
    }
    cursor->rewind();
    EXPECT_EQ(cursor->getNumCols(), 2);
    EXPECT_EQ(cursor->getColName(1).str(), "field");
    EXPECT_TRUE(cursor->getColName(2).isNull());
    std::vector<int> statuses;
    // Three rows take four calls, the last giving the end. On a row, i + 1 is the row number, as i
    // starts at 0; columns outside 0 to 1 read as null, just as writes to them were dropped.
    for (int i = 0; i < 4; ++i) {
        statuses.push_back(cursor->next());
        if (statuses.back() == FETCH_ROW) {
            EXPECT_EQ(cursor->getString(0).str(), "n" + std::to_string(i + 1));
            EXPECT_EQ(cursor->getInt(1), i + 1);
            EXPECT_TRUE(cursor->getValue(2).isNull());
            EXPECT_TRUE(cursor->isNull(-1));
        }
    }
    EXPECT_EQ(statuses, (std::vector<int>{FETCH_ROW, FETCH_ROW, FETCH_ROW, FETCH_END}));
    cursor->clear();
    EXPECT_EQ(cursor->getNumCols(), 0);
    cursor->release();
}

TEST(ReposCacheCursor, CopyOfABackendCursorOutlivesTheBackend) {
    ScratchDir dir;
    KvbString error;
    ReposDataAccess* rda = createReposDataAccess(BACKEND_SQLITE_CREATE, KvbString(dir.file("c.db")), "", nullptr, &error);
    ASSERT_NE(rda, nullptr) << error.str();
    ASSERT_TRUE(rda->paramExec("CREATE TABLE T (A INTEGER, B VARCHAR)", nullptr, 0));
    ASSERT_TRUE(rda->paramExec("INSERT INTO T VALUES (1, 'x'), (2, NULL)", nullptr, 0));
    ReposDataAccessCursor* copy =
        reposCacheCursor(rda->paramSelect("SELECT A, B FROM T ORDER BY A", 0), kvlogGetLogger(kRdaLogger));
    ASSERT_NE(copy, nullptr);
    // The backend goes before the copy is read, so whatever the copy gives from here on has to be
    // in its own memory. The backend cursor went straight into reposCacheCursor, which left only
    // the copy to release.
    rda->release();
    ASSERT_EQ(copy->next(), FETCH_ROW);
    EXPECT_EQ(copy->getInt(0), 1);
    EXPECT_EQ(copy->getString(1).str(), "x");
    ASSERT_EQ(copy->next(), FETCH_ROW);
    EXPECT_TRUE(copy->isNull(1));
    EXPECT_EQ(copy->next(), FETCH_END);
    copy->release();
}

namespace {

struct StoredValue {
    const char* label;
    KvbDatavar value;
};

// Type and null state are compared before the conversions, since values of different types can
// convert to the same text. Whether the text is null is checked apart from the text itself, so a
// null and an empty text cannot pass for each other.
void expectSameValue(const KvbDatavar& got, const KvbDatavar& want) {
    EXPECT_EQ(got.getType(), want.getType());
    EXPECT_EQ(got.isNull(), want.isNull());
    EXPECT_EQ(got.asString(), want.asString());
    EXPECT_EQ(got.asString().isNull(), want.asString().isNull());
    EXPECT_EQ(got.asInt64(), want.asInt64());
    EXPECT_EQ(got.asDouble(), want.asDouble());
}

}  // namespace

// Rows kept in memory give back each value as it went in: type, null state
// (a null keeps its type, empty is not null) and value, also for texts longer
// than a storage block and across many blocks, and after a value is replaced.
TEST(ReposDataCursor, ValuesComeBackAsStored) {
    const std::string longText(20000, 'L'), mediumText(300, 'm');
    // The positions matter: index 2 is the int and index 6 the text that get replaced further
    // down. The int64 is 2^53 + 1, which a double cannot hold, so a trip through a double would
    // show. The text with a zero byte is built with its length, 3, as a plain C string would end
    // after the a.
    const std::vector<StoredValue> values = {
        {"bool true", KvbDatavar(true)},
        {"bool false", KvbDatavar(false)},
        {"int", KvbDatavar(-42)},
        {"int64", KvbDatavar(static_cast<std::int64_t>(9007199254740993LL))},
        {"real", KvbDatavar(0.1)},
        {"date", KvbDatavar(KvbDate(45000.75))},
        {"text", KvbDatavar("name \xC3\xA9")},
        {"empty text", KvbDatavar("")},
        {"text with zero byte", KvbDatavar(KvbString(std::string("a\0b", 3)))},
        {"medium text", KvbDatavar(KvbString(mediumText))},
        {"long text", KvbDatavar(KvbString(longText))},
        {"null untyped", KvbDatavar()},
        {"null bool", KvbDatavar(KVB_BOOL)},
        {"null int", KvbDatavar(KVB_INT)},
        {"null real", KvbDatavar(KVB_REAL)},
        {"null string", KvbDatavar(KvbString())},
        {"null date", KvbDatavar(KvbDate())},
    };
    const int columns = static_cast<int>(values.size());
    constexpr int kRows = 300;  // enough cells and text bytes to fill more than one block
    auto* cursor = new ReposDataCursor;
    // The extra column holds a text of its own for each row. The other 17 columns are filled alike
    // in each row, so only this one shows a row given back in the wrong order or twice.
    ASSERT_TRUE(cursor->setColumnCount(columns + 1));
    for (int r = 0; r < kRows; ++r) {
        cursor->addRow();
        for (int c = 0; c < columns; ++c) cursor->setValue(c, values[static_cast<std::size_t>(c)].value);
        cursor->setValue(columns, KvbDatavar(KvbString("row " + std::to_string(r))));
    }
    // Replacing values of the last row: a text by an int, an int by a text.
    cursor->setValue(6, KvbDatavar(7));
    cursor->setValue(2, KvbDatavar("was an int"));

    cursor->rewind();
    for (int r = 0; r < kRows; ++r) {
        ASSERT_EQ(cursor->next(), FETCH_ROW);
        // Only the last row had cells replaced; the same columns of the 299 rows before it must
        // still hold the first values.
        const bool last = r == kRows - 1;
        for (int c = 0; c < columns; ++c) {
            SCOPED_TRACE(std::string(values[static_cast<std::size_t>(c)].label) + " row " + std::to_string(r));
            KvbDatavar want = values[static_cast<std::size_t>(c)].value;
            if (last && c == 6) want = KvbDatavar(7);
            if (last && c == 2) want = KvbDatavar("was an int");
            expectSameValue(cursor->getValue(c), want);
            EXPECT_EQ(cursor->isNull(c), want.isNull());
            EXPECT_EQ(cursor->getString(c), want.asString());
            EXPECT_EQ(cursor->getInt(c), want.asInt());
            EXPECT_EQ(cursor->getDouble(c), want.asDouble());
            if (HasFailure()) break;
        }
        ASSERT_EQ(cursor->getString(columns).str(), "row " + std::to_string(r));
        if (HasFailure()) break;
    }
    EXPECT_EQ(cursor->next(), FETCH_END);
    cursor->release();
}

// The copy of a backend cursor reads the rows as next and getValue give them
// (references replaced by their big strings, only the rows not read yet), and
// a backend failing at a row hands back the source where the copy stopped.
TEST(ReposCacheCursor, CopyOfABackendCursorReadsLikeTheCursor) {
    ScratchDir dir;
    KvbString error;
    ReposDataAccess* rda = createReposDataAccess(BACKEND_SQLITE_CREATE, KvbString(dir.file("c.db")), "", nullptr, &error);
    ASSERT_NE(rda, nullptr) << error.str();
    ASSERT_TRUE(rda->paramExec("CREATE TABLE BIGSTR (BS_REFID INTEGER, BS_SEQ INTEGER, BS_DATA VARCHAR)", nullptr, 0));
    ASSERT_TRUE(rda->paramExec("CREATE TABLE UCURID (NI_KEY VARCHAR, NI_VAL INTEGER)", nullptr, 0));
    ASSERT_TRUE(rda->paramExec("CREATE TABLE T (A INTEGER, B VARCHAR, C FLOAT)", nullptr, 0));
    // 70000 bytes is more than the 65536 a SQLite backend gives as its longest text.
    // writeBigString stores the text and hands out a reference; row 2 of T holds that reference,
    // and the copy has to give the big text in its place.
    const std::string big(70000, 'b');
    KvbString reference;
    ASSERT_TRUE(rda->writeBigString(KvbString(big), &reference, nullptr));
    const KvbDatavar stored(reference);
    ASSERT_TRUE(rda->paramExec("INSERT INTO T VALUES (1, 'skipped', 0.5), (2, ?, NULL), (3, '', 2.5), (4, NULL, -1)",
                               nullptr, 1, &stored));

    // Both passes run with locking on; only the lock trace level differs. The switch has to be set
    // before the second backend is made, because it is read when a backend is created.
    for (const bool traced : {false, true}) {
        SCOPED_TRACE(traced ? "lock trace written" : "lock trace off");
        ConfigScope config;
        config.set("BASE/QUELDARO", "true");
        LevelScope level(kLockTraceLogger, traced ? KVLOG_TRACE : KVLOG_ERROR);
        ReposDataAccess* locked =
            createReposDataAccess(BACKEND_SQLITE_OPEN, KvbString(dir.file("c.db")), "", nullptr, &error);
        ASSERT_NE(locked, nullptr) << error.str();
        ReposDataAccessCursor* source = locked->paramSelect("SELECT A, B, C FROM T ORDER BY A", 0);
        ASSERT_NE(source, nullptr);
        ASSERT_EQ(source->next(), FETCH_ROW);  // the copy takes the rows after this one
        ReposDataAccessCursor* copy = reposCacheCursor(source, nullptr);
        ASSERT_NE(copy, source);
        ASSERT_EQ(copy->next(), FETCH_ROW);
        EXPECT_EQ(copy->getInt(0), 2);
        EXPECT_EQ(copy->getString(1).str(), big);
        EXPECT_TRUE(copy->isNull(2));
        EXPECT_EQ(copy->getValue(2).getType(), KVB_STRING) << "a NULL reads as a null text";
        ASSERT_EQ(copy->next(), FETCH_ROW);
        EXPECT_FALSE(copy->getString(1).isNull());
        EXPECT_EQ(copy->getString(1).str(), "");
        EXPECT_EQ(copy->getValue(2).getType(), KVB_REAL);
        EXPECT_EQ(copy->getDouble(2), 2.5);
        ASSERT_EQ(copy->next(), FETCH_ROW);
        EXPECT_EQ(copy->getValue(0).getType(), KVB_INT);
        EXPECT_TRUE(copy->getString(1).isNull());
        EXPECT_EQ(copy->getInt(2), -1);
        EXPECT_EQ(copy->next(), FETCH_END);
        copy->release();

        // abs() of the smallest integer raises an error when its row is
        // stepped to: the query runs at the call, which gives the first row;
        // the copy meets the error at the second.
        source = locked->paramSelect(
            "SELECT CASE WHEN A = 2 THEN abs(-9223372036854775807 - 1) ELSE A END FROM T", 0);
        // Without an ORDER BY SQLite computes the rows one step at a time in the order they were
        // inserted; a sort would have read all of them, and met the error, before giving the
        // first.
        ASSERT_NE(source, nullptr) << locked->getLastError().str();
        copy = reposCacheCursor(source, nullptr);
        ASSERT_NE(copy, source);
        ASSERT_EQ(copy->next(), FETCH_ROW);
        EXPECT_EQ(copy->getInt(0), 1);
        EXPECT_EQ(copy->next(), FETCH_ERROR) << "the rows read, then the failure";
        copy->release();
        locked->release();
    }
    rda->release();
}
