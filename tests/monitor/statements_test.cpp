// The statements of the monitoring object whose text depends on the
// arguments, and the failure paths of its transactions, on the recording fake
// backend: what the domain code built and bound, and what it did when a
// call failed.
#include <gtest/gtest.h>

#include <algorithm>

#include "domain/monitor_rdaimpl.h"
#include "fake_rda.h"
#include "kvlog/kvlog.h"
#include "kvres/kvres.h"
#include "monitor_test_support.h"

namespace domaintest {
namespace {

using Text = MonitorRDAImpl::PreparedText;

// Checks without a database what the monitoring implementation sends to its backend. The first
// tests call the static builders of MonitorRDAImpl, which return SQL together with the records to
// bind, and compare text, values and declared types; runStatement is then driven with a statement
// that logs what it is told. The later tests put MonitorRDAImpl over a fake backend that answers
// queued results, fails chosen calls and records those it gets, so that rollback, logging, events
// and out parameters can be checked after a failure. Binding goes by position, so the order of the
// records must match the order of the markers.
struct Declared {
    int type;
    int maxLength;
    bool operator==(const Declared&) const = default;
};

// Reduces the records to type and length, in binding order, so that a whole list can be compared
// with == in one check.
std::vector<Declared> declared(const Text& text) {
    std::vector<Declared> out;
    for (const StatementParam& p : text.params()) out.push_back({p.type, p.maxLength});
    return out;
}

// Null becomes "<null>" and so stays distinct from an empty text, which matters where an update
// binds "" as a real value.
std::vector<std::string> values(const Text& text) {
    std::vector<std::string> out;
    for (const StatementParam& p : text.params())
        out.push_back(p.value.isNull() ? "<null>" : p.value.asString().str());
    return out;
}

long markers(const KvbString& sql) { return std::count(sql.str().begin(), sql.str().end(), '?'); }

constexpr Declared I{2, 0};
constexpr Declared R{3, 0};
constexpr Declared N{4, 255};
constexpr Declared U{4, 32};

// Table names carry both words a text search would stumble over.
const KvbString kTable("ASSET_WHERE_T");
const KvbString kColumns("A, B");

// One row pairs a builder's result with what is expected of it. The builders run while the table
// is being filled, before the loop looks at the first case.
struct TextCase {
    const char* name;
    Text text;
    std::string sql;
    std::vector<std::string> values;
    std::vector<Declared> declared;
};

// In the queries and deletes -1 leaves an id filter out while 0 is an id like others, and a null
// or empty name is no filter. The updates differ in one point: a null text, -1 or an unset date
// leaves the column out, but an empty text is written, as "group update: empty name" shows.
TEST(MonitorStatementTexts, FiltersAndAssignmentsLineUpWithTheirRecords) {
    const KvbDate unset;
    // A date is bound as its number, so the full group update expects "45000.5" among its values.
    const KvbDate end(45000.5);
    // In the updates the new values come first and the key last, because the WHERE clause ends the
    // statement: dimension 2, group 1 and threshold 7 bind as 7, 2, 1. A link delete with both ids
    // at -1 has no WHERE clause and so covers the whole table.
    const std::vector<TextCase> cases = {
        {"groups: no filter",
         MonitorRDAImpl::reportGroupsQuery(kColumns, kTable, -1, KvbString("")),
         "SELECT A, B FROM ASSET_WHERE_T",
         {},
         {}},
        {"groups: null name",
         MonitorRDAImpl::reportGroupsQuery(kColumns, kTable, -1, KvbString()),
         "SELECT A, B FROM ASSET_WHERE_T",
         {},
         {}},
        {"groups: id 0 is an id",
         MonitorRDAImpl::reportGroupsQuery(kColumns, kTable, 0, KvbString("")),
         "SELECT A, B FROM ASSET_WHERE_T WHERE GRP_ID=?",
         {"0"},
         {I}},
        {"groups: name alone",
         MonitorRDAImpl::reportGroupsQuery(kColumns, kTable, -1, KvbString("g")),
         "SELECT A, B FROM ASSET_WHERE_T WHERE GRP_NAME=?",
         {"g"},
         {N}},
        {"groups: both",
         MonitorRDAImpl::reportGroupsQuery(kColumns, kTable, 4, KvbString("g")),
         "SELECT A, B FROM ASSET_WHERE_T WHERE GRP_ID=? AND GRP_NAME=?",
         {"4", "g"},
         {I, N}},
        {"dimensions: both",
         MonitorRDAImpl::dimensionsQuery(kColumns, kTable, 2, KvbString("d")),
         "SELECT A, B FROM ASSET_WHERE_T WHERE DIM_ID=? AND DIM_NAME=?",
         {"2", "d"},
         {I, N}},
        {"dimension groups: dimension 0",
         MonitorRDAImpl::dimensionGroupsQuery(kColumns, kTable, 0, -1),
         "SELECT A, B FROM ASSET_WHERE_T WHERE DIM_ID=?",
         {"0"},
         {I}},
        {"dimension groups: group alone",
         MonitorRDAImpl::dimensionGroupsQuery(kColumns, kTable, -1, 3),
         "SELECT A, B FROM ASSET_WHERE_T WHERE GRP_ID=?",
         {"3"},
         {I}},
        {"thresholds: name alone",
         MonitorRDAImpl::thresholdsQuery(kColumns, kTable, -1, KvbString("t")),
         "SELECT A, B FROM ASSET_WHERE_T WHERE THR_NAME=?",
         {"t"},
         {N}},
        {"thresholds: both",
         MonitorRDAImpl::thresholdsQuery(kColumns, kTable, 0, KvbString("t")),
         "SELECT A, B FROM ASSET_WHERE_T WHERE THR_ID=? AND THR_NAME=?",
         {"0", "t"},
         {I, N}},
        {"link delete: all",
         MonitorRDAImpl::dimensionGroupsDelete(kTable, -1, -1),
         "DELETE FROM ASSET_WHERE_T",
         {},
         {}},
        {"link delete: group",
         MonitorRDAImpl::dimensionGroupsDelete(kTable, 3, -1),
         "DELETE FROM ASSET_WHERE_T WHERE GRP_ID=?",
         {"3"},
         {I}},
        {"link delete: dimension",
         MonitorRDAImpl::dimensionGroupsDelete(kTable, -1, 2),
         "DELETE FROM ASSET_WHERE_T WHERE DIM_ID=?",
         {"2"},
         {I}},
        {"link delete: both",
         MonitorRDAImpl::dimensionGroupsDelete(kTable, 3, 2),
         "DELETE FROM ASSET_WHERE_T WHERE GRP_ID=? AND DIM_ID=?",
         {"3", "2"},
         {I, I}},
        {"link update: threshold",
         MonitorRDAImpl::dimensionGroupUpdate(kTable, 2, 1, 7, KvbReal()),
         "UPDATE ASSET_WHERE_T  SET THR_ID=? WHERE DIM_ID=? AND GRP_ID=?",
         {"7", "2", "1"},
         {I, I, I}},
        {"link update: weight",
         MonitorRDAImpl::dimensionGroupUpdate(kTable, 2, 1, -1, KvbReal(0.5)),
         "UPDATE ASSET_WHERE_T  SET WGHT=? WHERE DIM_ID=? AND GRP_ID=?",
         {"0.5", "2", "1"},
         {R, I, I}},
        {"link update: both",
         MonitorRDAImpl::dimensionGroupUpdate(kTable, 2, 1, 7, KvbReal(0.5)),
         "UPDATE ASSET_WHERE_T  SET THR_ID=?, WGHT=? WHERE DIM_ID=? AND GRP_ID=?",
         {"7", "0.5", "2", "1"},
         {I, R, I, I}},
        {"group update: empty name",
         MonitorRDAImpl::reportGroupUpdate(kTable, 100.0, 3, KvbString(""), KvbString(), -1, -1, -1,
                                           unset, KvbString(), -1),
         "UPDATE ASSET_WHERE_T SET EDDAT=?, GRP_NAME=? WHERE GRP_ID=?",
         {"100", "", "3"},
         {R, N, I}},
        {"group update: everything",
         MonitorRDAImpl::reportGroupUpdate(kTable, 100.0, 3, KvbString("n"), KvbString("d"), 5, 24,
                                           2, end, KvbString("u"), 7),
         "UPDATE ASSET_WHERE_T SET EDDAT=?, GRP_NAME=?, GRP_DESC=?, INTNUM=?, INTLEN=?, THR_ID=?, "
         "ENDDATE=?, "
         "EDUSR=?, FLDR_ID=? WHERE GRP_ID=?",
         {"100", "n", "d", "5", "24", "2", "45000.5", "u", "7", "3"},
         {R, N, N, I, I, I, R, U, I, I}},
        {"dimension update",
         MonitorRDAImpl::dimensionUpdate(kTable, 100.0, 4, KvbString(), KvbString("d"),
                                         KvbString("u"), 0),
         "UPDATE ASSET_WHERE_T SET EDDAT=?, DIM_DESC=?, EDUSR=?, FLDR_ID=? WHERE DIM_ID=?",
         {"100", "d", "u", "0", "4"},
         {R, N, U, I, I}},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text.sql().str(), c.sql);
        // A clause without its record, or a record without its clause, would shift the later
        // values to the wrong markers.
        EXPECT_EQ(markers(c.text.sql()), static_cast<long>(c.text.params().size()));
        EXPECT_EQ(values(c.text), c.values);
        EXPECT_EQ(declared(c.text), c.declared);
    }
}

// The threshold statements have a fixed shape: seven ranges of four columns (name, start, end,
// color), with unused ranges bound as null. The insert puts nine columns before them, so it has 9
// + 7 * 4 = 37 markers for whatever count is passed.
TEST(MonitorStatementTexts, ThresholdsBindSevenRangesWhateverTheCount) {
    // Nine entries are two more than the table has ranges for, so the case with count 9 can show
    // that reading stops after seven.
    const KvbString names[9] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8"};
    const double starts[9] = {0, 10, 20, 30, 40, 50, 60, 70, 80};
    const double ends[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    const int colors[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The field usedRanges is the count held between 0 and 7: -2 gives 0 and 9 gives 7. It is also
    // 0 when no arrays are given, whatever the count. Names are tracked apart, because bounds and
    // colors are still bound when only the name array is missing.
    struct Case {
        const char* name;
        MonitorRDAImpl::ThresholdRanges ranges;
        int usedRanges;
        bool namesGiven;
    } cases[] = {
        {"count 0", {0, names, starts, ends, colors}, 0, true},
        {"count -2", {-2, names, starts, ends, colors}, 0, true},
        {"count 3", {3, names, starts, ends, colors}, 3, true},
        {"count 9 reads seven", {9, names, starts, ends, colors}, 7, true},
        {"count 2 without names", {2, nullptr, starts, ends, colors}, 2, false},
        {"count 4 without any array", {4, nullptr, nullptr, nullptr, nullptr}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Text insert =
            MonitorRDAImpl::thresholdInsert(kTable, 9, "n", "d", "u", "UU", 100.0, 3, c.ranges);
        EXPECT_EQ(markers(insert.sql()), 37);
        // This has to be an ASSERT: the loop below indexes up to record 36, which a shorter list
        // would not have.
        ASSERT_EQ(insert.params().size(), 37u);
        const Text update = MonitorRDAImpl::thresholdUpdate(kTable, 100.0, 9, "n", KvbString(),
                                                            KvbString(), -1, c.ranges);
        EXPECT_EQ(markers(update.sql()), static_cast<long>(update.params().size()));
        // Two records come first, the edit date and the name, because description, user and folder
        // are left out by null, null and -1. The 28 range records and the id follow, 31 in all.
        ASSERT_EQ(update.params().size(), 2u + 28u + 1u);
        for (int i = 0; i < 7; ++i) {
            SCOPED_TRACE("range " + std::to_string(i));
            const bool used = i < c.usedRanges;
            // Each statement is paired with the index of its first range record, 9 in the insert
            // and 2 in the update, so that one set of checks serves both.
            for (const auto& [text, first] :
                 {std::pair<const Text*, int>{&insert, 9}, {&update, 2}}) {
                const auto& p = text->params();
                // For range 3 this is 9 + 12 = 21 in the insert and 2 + 12 = 14 in the update;
                // start, end and color are the next three records.
                const std::size_t at = static_cast<std::size_t>(first + 4 * i);
                // The types are checked for unused ranges too, since a null is still declared with
                // the type of its column.
                EXPECT_EQ((Declared{p[at].type, p[at].maxLength}), N);
                EXPECT_EQ((Declared{p[at + 1].type, p[at + 1].maxLength}), R);
                EXPECT_EQ((Declared{p[at + 2].type, p[at + 2].maxLength}), R);
                EXPECT_EQ((Declared{p[at + 3].type, p[at + 3].maxLength}), I);
                // A name is null for two reasons, an unused range or a missing name array; the
                // start just below depends on the first alone.
                EXPECT_EQ(p[at].value.isNull(), !(used && c.namesGiven));
                EXPECT_EQ(p[at + 1].value.isNull(), !used);
                // The expected values are looked up only for ranges in use. The bound records of
                // the others are null and have no number to compare.
                if (used) {
                    EXPECT_EQ(p[at + 1].value.asDouble(), starts[i]);
                    EXPECT_EQ(p[at + 2].value.asDouble(), ends[i]);
                    EXPECT_EQ(p[at + 3].value.asInt(), colors[i]);
                }
            }
        }
    }
    // With count 1 the text still lists the columns of all seven ranges, so the count changes the
    // bound values and not the SQL.
    const Text insert = MonitorRDAImpl::thresholdInsert(kTable, 9, "n", "d", "u", "UU", 100.0, 3,
                                                        {1, names, starts, ends, colors});
    EXPECT_EQ(insert.sql().str(),
              "INSERT INTO ASSET_WHERE_T (THR_ID, THR_NAME, THR_DESC, UUID, CRDAT, EDDAT, CRUSR, "
              "EDUSR, FLDR_ID, "
              "NAME_0, START_0, END_0, COLOR_0, NAME_1, START_1, END_1, COLOR_1, NAME_2, START_2, "
              "END_2, COLOR_2, "
              "NAME_3, START_3, END_3, COLOR_3, NAME_4, START_4, END_4, COLOR_4, NAME_5, START_5, "
              "END_5, COLOR_5, "
              "NAME_6, START_6, END_6, COLOR_6) VALUES "
              "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,"
              "?,?,?,?,?,?)");
    const std::vector<Declared> insertDeclared = declared(insert);
    ASSERT_EQ(insertDeclared.size(), 37u);
    EXPECT_EQ((std::vector<Declared>(insertDeclared.begin(), insertDeclared.begin() + 9)),
              (std::vector<Declared>{I, N, N, N, R, R, U, U, I}));
    // With no ranges given the update still assigns each range column, which sets the stored
    // ranges to null. A caller that wants to keep them has to pass them again.
    const Text update =
        MonitorRDAImpl::thresholdUpdate(kTable, 100.0, 9, KvbString(), KvbString("d"),
                                        KvbString("u"), 4, {0, nullptr, nullptr, nullptr, nullptr});
    // The first 70 characters end within the first range column. They show that a null name leaves
    // THR_NAME out and that the ranges follow directly after the folder.
    EXPECT_EQ(update.sql().str().substr(0, 70),
              "UPDATE ASSET_WHERE_T SET EDDAT=?, THR_DESC=?, EDUSR=?, FLDR_ID=?, NAME");
    EXPECT_NE(update.sql().str().find(", COLOR_6=? WHERE THR_ID=?"), std::string::npos);
}

// A statement that writes what was declared, bound and run into a log the
// test keeps, fails a chosen bind, and says whether it was released.
class RecordingStatement final : public ReposDataAccessStatement {
  public:
    // The log is only borrowed and must outlive the statement. Binds are counted from 0, so a
    // failAtBind of -1 matches none and lets them all succeed.
    RecordingStatement(int failAtBind, std::vector<std::string>* log)
        : failAt_(failAtBind), log_(log) {}
    void setParameterInfo(int index, int type, int maxLength) override {
        log_->push_back("info " + std::to_string(index) + " " + std::to_string(type) + "/" +
                        std::to_string(maxLength));
    }
    // The entry is written before the result is decided, so the failing bind itself appears in the
    // log.
    bool setParameter(int index, const KvbDatavar& value) override {
        log_->push_back("bind " + std::to_string(index) + " " +
                        (value.isNull() ? "<null>" : value.asString().str()));
        return index != failAt_;
    }
    bool execute() override {
        log_->push_back("execute");
        return true;
    }
    // Returning no cursor plays the part of a failed select for the last check of the test below.
    ReposDataAccessCursor* select() override { return nullptr; }
    KvbString getErrorMessage() override { return KvbString("recording"); }
    // The statement deletes itself, so it has to be made with new and must not be touched after
    // this call. The entry is logged first, because log_ is gone with the object.
    void release() override {
        log_->push_back("release");
        delete this;
    }

  private:
    int failAt_;
    std::vector<std::string>* log_;
};

// Each parameter is declared and then bound before the next one is touched. When bind 3 fails,
// neither parameter 4 nor the execute appears in the log, but the release does.
TEST(MonitorStatementTexts, BindingStopsAtTheFirstFailedBindAndReleasesTheStatement) {
    // The arguments passed as -1 or as an unset date drop out, which leaves six records: edit
    // date, name, description, the 5, the user and, last, the group id 3.
    const Text text = MonitorRDAImpl::reportGroupUpdate(
        kTable, 100.0, 3, KvbString("n"), KvbString("d"), 5, -1, -1, KvbDate(), KvbString("u"), -1);
    struct Case {
        int failAt;
        bool result;
        std::vector<std::string> log;
    } cases[] = {
        {-1,
         true,
         {"info 0 3/0", "bind 0 100", "info 1 4/255", "bind 1 n", "info 2 4/255", "bind 2 d",
          "info 3 2/0", "bind 3 5", "info 4 4/32", "bind 4 u", "info 5 2/0", "bind 5 3", "execute",
          "release"}},
        {3,
         false,
         {"info 0 3/0", "bind 0 100", "info 1 4/255", "bind 1 n", "info 2 4/255", "bind 2 d",
          "info 3 2/0", "bind 3 5", "release"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failAt);
        std::vector<std::string> log;
        // A null third argument makes runStatement execute; the address of a cursor, as in the
        // last check, makes it select. It releases the statement in both cases, so the test does
        // not delete it.
        EXPECT_EQ(MonitorRDAImpl::runStatement(new RecordingStatement(c.failAt, &log),
                                               text.params(), nullptr),
                  c.result);
        EXPECT_EQ(log, c.log);
    }
    // A select that fails releases the statement too.
    std::vector<std::string> log;
    ReposDataAccessCursor* cursor = nullptr;
    // There are no records to bind and this select logs nothing, so the release is the only entry
    // expected.
    EXPECT_FALSE(MonitorRDAImpl::runStatement(new RecordingStatement(-1, &log), {}, &cursor));
    EXPECT_EQ(log, (std::vector<std::string>{"release"}));
    EXPECT_EQ(cursor, nullptr);
}

// ---------------------------------------------------------------- over the fake backend

class MonitorFakeTest : public ::testing::Test {
  protected:
    // Installing the recorder here lets each test check which events were announced; TearDown
    // takes it out again while recorder_ still exists.
    void SetUp() override { events_ = std::make_unique<KvresEventManagerScope>(&recorder_); }
    void TearDown() override { events_.reset(); }

    // The order of these members matters: monitor_ is built on the address of fake_, so fake_ is
    // constructed before it and destroyed after it. The same holds for recorder_ and the scope
    // that points to it.
    FakeReposDataAccess fake_;
    MonitorPtr monitor_{new MonitorRDAImpl(&fake_)};
    KvresRecordingEventManager recorder_;
    std::unique_ptr<KvresEventManagerScope> events_;
};

TEST_F(MonitorFakeTest, PreparedQueriesBindTheirRecordsWithTheirTypes) {
    // The queued result holds the column names and one row, and it answers the select made by
    // getReportGroups below.
    fake_.queueResult({{"GRP_ID"}, {{KvbDatavar(4)}}});
    CursorPtr groups(monitor_->getReportGroups(4, "g"));
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(cursorRows(groups.get()), (std::vector<std::string>{"4"}));
    const auto selects = fake_.callsOf("statement.select");
    ASSERT_EQ(selects.size(), 1u);
    // Only the end of the text is compared, which leaves the column list free to change. P_ is the
    // table prefix under the fake backend.
    EXPECT_NE(selects[0].sql.str().find("FROM P_RPTGRP WHERE GRP_ID=? AND GRP_NAME=?"),
              std::string::npos);
    ASSERT_EQ(selects[0].values.size(), 2u);
    EXPECT_EQ(selects[0].values[0].asInt(), 4);
    EXPECT_EQ(selects[0].values[1].asString().str(), "g");
    EXPECT_EQ(selects[0].declaredTypes, (std::vector<int>{2, 4}));

    // Threshold -1 leaves the weight as the only assignment, so the declared types are one real
    // followed by the two ids of the key.
    ASSERT_TRUE(monitor_->updateDimensionGroup(2, 1, -1, KvbReal(0.5)));
    const auto executes = fake_.callsOf("statement.execute");
    ASSERT_EQ(executes.size(), 1u);
    EXPECT_EQ(executes[0].sql.str(), "UPDATE P_DIMGRP  SET WGHT=? WHERE DIM_ID=? AND GRP_ID=?");
    EXPECT_EQ(executes[0].declaredTypes, (std::vector<int>{3, 2, 2}));
    EXPECT_EQ(fake_.openCursors(), 0);
}

TEST_F(MonitorFakeTest, FailedPreparedStepsLogAndGiveNothing) {
    // The three names are the steps of a prepared select in order: create, bind, run. Whichever
    // one fails, the caller gets no cursor and the log gets a single error.
    for (const char* op : {"createStatement", "statement.setParameter", "statement.select"}) {
        SCOPED_TRACE(op);
        fake_.failCall(op);
        KvlogCaptureScope capture;
        // Both filters are given so that there is something to bind; without a parameter the
        // setParameter case would have no call to fail.
        EXPECT_EQ(monitor_->getDimensions(2, "x"), nullptr);
        EXPECT_EQ(domainRecords(capture, KVLOG_ERROR).size(), 1u);
    }
    fake_.failCall("statement.execute");
    EXPECT_FALSE(monitor_->deleteDimensionGroups(3, -1));
    EXPECT_EQ(fake_.openCursors(), 0);
}

TEST_F(MonitorFakeTest, NothingToDoCallsTouchNothing) {
    const KvbDate unset;
    EXPECT_TRUE(monitor_->updateReportGroup(-1, "n", "d", 1, 1, 1, KvbDate(4.0), "u", 1));
    // A threshold, a user and a folder are given here, yet nothing is sent: without a name, a
    // description, an interval value or an end date the update counts as having nothing to do.
    EXPECT_TRUE(monitor_->updateReportGroup(3, KvbString(), KvbString(), -1, -1, 2, unset, "u", 7));
    EXPECT_TRUE(monitor_->updateDimension(-1, "n", "d", "u", 1));
    // The same rule holds for dimensions, where a user and a folder alone do not start an update.
    EXPECT_TRUE(monitor_->updateDimension(3, KvbString(), KvbString(), "u", 7));
    EXPECT_TRUE(monitor_->updateDimensionGroup(-1, 1, 2, KvbReal(1.0)));
    EXPECT_TRUE(monitor_->updateDimensionGroup(2, -1, 2, KvbReal(1.0)));
    // The key is complete this time, but there is neither a threshold nor a weight to set.
    EXPECT_TRUE(monitor_->updateDimensionGroup(2, 1, -1, KvbReal()));
    EXPECT_TRUE(
        monitor_->updateThreshold(-1, "n", "d", "u", 1, 3, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(monitor_->updateThreshold(5, KvbString(), KvbString(), "u", -1, 0, nullptr, nullptr,
                                          nullptr, nullptr));
    // The ids 1 and -1 are both left alone: the deletes report success without a call to the
    // backend.
    for (int id : {1, -1}) {
        EXPECT_TRUE(monitor_->deleteReportGroup(id));
        EXPECT_TRUE(monitor_->deleteDimension(id));
        EXPECT_TRUE(monitor_->deleteThreshold(id));
    }
    EXPECT_TRUE(monitor_->placeholder40(12345));
    // The message after << is evaluated only if the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(fake_.calls().empty()) << fake_.calls().front().op;
}

// The id is used when it is above 0, then the code, then the description. Id -3 counts as no id,
// and null and empty codes both pass the choice on to the description.
TEST_F(MonitorFakeTest, FindTaskChoosesOneKeyAndAsksOnce) {
    struct Case {
        int id;
        KvbString description;
        KvbString code;
        std::string column;
        std::string value;
    } cases[] = {
        {5, "d", "c", "JB_ID", "5"},
        {0, "", "c", "JB_CODE", "c"},
        {-3, "d", KvbString(), "JB_DESC", "d"},
        {0, "d", "", "JB_DESC", "d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column + " " + c.value);
        // Clearing the record before each lookup makes the count of one select apply to this case
        // alone.
        fake_.clearCalls();
        CursorPtr found(monitor_->findTask(c.id, c.description, c.code));
        EXPECT_NE(found, nullptr);
        const auto selects = fake_.callsOf("paramSelect");
        ASSERT_EQ(selects.size(), 1u);
        EXPECT_NE(selects[0].sql.str().find(" FROM P_MJOB where " + c.column + "=?"),
                  std::string::npos)
            << selects[0].sql.str();
        // The value is compared as text, so id 5 is expected as "5" and one check serves the three
        // columns.
        EXPECT_EQ(selects[0].values.at(0).asString().str(), c.value);
    }
    fake_.clearCalls();
    EXPECT_EQ(monitor_->findTask(0, KvbString(), ""), nullptr);
    EXPECT_TRUE(fake_.calls().empty());

    // A failed lookup is the answer, with its one record: the description is
    // not asked instead, whether given or not.
    for (const KvbString& description : {KvbString("d"), KvbString("")}) {
        fake_.clearCalls();
        fake_.failCall("paramSelect");
        KvlogCaptureScope capture;
        EXPECT_EQ(monitor_->findTask(0, description, "c"), nullptr);
        EXPECT_EQ(domainRecords(capture, KVLOG_ERROR).size(), 1u);
        // One select in total proves that a failed lookup by code is not followed by a second one
        // by description.
        EXPECT_EQ(fake_.callsOf("paramSelect").size(), 1u);
    }
}

TEST_F(MonitorFakeTest, TaskWritesThatFailWriteNothingAndAnnounceNothing) {
    // The field transaction is the expected log. A begin that fails leaves it empty, since there
    // is nothing to roll back, while a failure in a later step, the commit included, ends in a
    // rollback.
    struct Case {
        const char* failing;
        int nth;
        std::vector<std::string> transaction;
    } cases[] = {
        {"beginTransaction", 1, {}},
        {"paramSingleton", 1, {"BEGIN", "ROLLBACK"}},
        {"paramExec", 1, {"BEGIN", "ROLLBACK"}},
        {"endTransaction", 1, {"BEGIN", "ROLLBACK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        // A new fake for each case keeps the transaction log and the armed failures of one case
        // out of the next. It is declared before the monitor that points to it and so outlives it.
        FakeReposDataAccess fake;
        MonitorPtr monitor(new MonitorRDAImpl(&fake));
        recorder_.clear();
        fake.failCall(c.failing, c.nth);
        int id = -7;
        KvlogCaptureScope capture;
        EXPECT_FALSE(monitor->createTask("d", "CODE", "u", 0, "c", "x", &id));
        EXPECT_EQ(id, -7) << "no id for a row that is not there";
        EXPECT_TRUE(recorder_.calls().empty());
        EXPECT_EQ(fake.depth(), 0) << "no level left open";
        EXPECT_EQ(fake.transactionLog(), c.transaction);
        EXPECT_GE(domainRecords(capture, KVLOG_ERROR).size(), 1u);

        // The same for the other writes whose commit used to go unchecked.
        FakeReposDataAccess other;
        MonitorPtr second(new MonitorRDAImpl(&other));
        // For the rule and event writes paramExec stands in for paramSingleton, so that the armed
        // failure is on a call they make. Comparing with a std::string compares the characters;
        // two plain pointers would be compared by address.
        other.failCall(c.failing == std::string("paramSingleton") ? "paramExec" : c.failing, c.nth);
        EXPECT_FALSE(second->addTaskRule(1, 2, 3, 4, KvbReal(1.0)));
        EXPECT_EQ(other.depth(), 0);
        // The failure is armed again before each write because the one before has used it up.
        other.failCall(c.failing == std::string("paramSingleton") ? "paramExec" : c.failing, c.nth);
        EXPECT_FALSE(second->updateTaskRule(1, 2, 3, 4, KvbReal(1.0)));
        other.failCall(c.failing == std::string("paramSingleton") ? "paramExec" : c.failing, c.nth);
        EXPECT_FALSE(second->addRuleEvent(1, 2, 3, "E", "<x/>"));
        // The case's own failing call is used again here, paramSingleton included, because
        // createSource draws a new id as createTask does.
        other.failCall(c.failing, c.nth);
        int sourceId = -7;
        EXPECT_FALSE(second->createSource("s", "UU", "u", 0, &sourceId));
        EXPECT_EQ(sourceId, -7);
        EXPECT_EQ(other.depth(), 0);
        EXPECT_TRUE(recorder_.calls().empty());
    }
}

// The new id has nowhere to go: the call is refused before an id is drawn.
TEST_F(MonitorFakeTest, CreatesWithoutAnOutParameterAreRefused) {
    KvlogCaptureScope capture;
    EXPECT_FALSE(monitor_->createTask("d", "CODE", "u", 0, "c", "x", nullptr));
    EXPECT_FALSE(monitor_->createSource("s", "UU", "u", 0, nullptr));
    EXPECT_TRUE(fake_.calls().empty());
    EXPECT_TRUE(recorder_.calls().empty());
    const auto records = domainRecords(capture, KVLOG_ERROR);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, kvb_get_message("t", 0, KVB_MODULE_REPOSITORY, 1161).str());
}

// Three attempts in a row: the delete fails, then the commit fails, then both succeed. The
// recorder is checked before the third, so an event announced ahead of the commit would be caught.
TEST_F(MonitorFakeTest, SourceDeletionIsAnnouncedOnlyAfterItHeld) {
    fake_.failCall("paramExec");
    EXPECT_FALSE(monitor_->deleteSource(4));
    fake_.failCall("endTransaction");
    EXPECT_FALSE(monitor_->deleteSource(4));
    EXPECT_TRUE(recorder_.calls().empty());
    EXPECT_TRUE(monitor_->deleteSource(4));
    EXPECT_EQ(eventTexts(recorder_), (std::vector<std::string>{"changed 1 Source 4 "}));
    // The record holds the calls of all three attempts, so the last one is taken. The id stands in
    // the text itself and is not bound.
    EXPECT_EQ(fake_.callsOf("paramExec").back().sql.str(), "DELETE FROM P_EXSRC WHERE ES_ID = 4");
}

TEST_F(MonitorFakeTest, ThresholdWritesRollBackAndKeepTheirId) {
    fake_.queueResult({{"C"}, {{KvbDatavar(0)}}});
    // The threshold insert runs as a prepared statement, so the failure is armed on
    // statement.execute and not on paramExec as in the task test.
    fake_.failCall("statement.execute");
    int id = -7;
    EXPECT_FALSE(monitor_->createThreshold("t", "d", "u", "UU", 0, 0, nullptr, nullptr, nullptr,
                                           nullptr, &id));
    EXPECT_EQ(id, -7);
    EXPECT_EQ(fake_.transactionLog(), (std::vector<std::string>{"BEGIN", "ROLLBACK"}));
    // This time the insert succeeds and the commit fails. The id has been drawn by then, but it
    // may reach the caller only after the commit has held.
    fake_.failCall("endTransaction");
    EXPECT_FALSE(monitor_->createThreshold("t", "d", "u", "UU", 0, 0, nullptr, nullptr, nullptr,
                                           nullptr, &id));
    EXPECT_EQ(id, -7) << "a commit that fails hands out no id";
    EXPECT_EQ(fake_.depth(), 0);
}

TEST_F(MonitorFakeTest, WithoutABackendEveryOperationFails) {
    MonitorPtr none(new MonitorRDAImpl(nullptr));
    KvlogCaptureScope capture;
    int id = -7;
    EXPECT_FALSE(none->createTask("d", "c", "u", 0, "c", "d", &id));
    EXPECT_EQ(none->getTasks(), nullptr);
    EXPECT_FALSE(none->deleteThreshold(4));
    EXPECT_EQ(none->getReportGroupResults(1, KvbDate(1.0), KvbDate(2.0)), nullptr);
    EXPECT_TRUE(none->placeholder40(0));
    EXPECT_EQ(id, -7);
    // Five calls leave four errors: placeholder40 needs no backend, so it succeeds and logs
    // nothing.
    const auto records = domainRecords(capture, KVLOG_ERROR);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].text, "Repository Data Access object is null");
    EXPECT_EQ(records[0].sourceFile, "monitor_rdaimpl");
}

}  // namespace
}  // namespace domaintest
