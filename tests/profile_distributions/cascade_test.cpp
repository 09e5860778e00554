// Deleting report jobs with every row they own, and a profile job with its
// report, on every road; the statements of an empty walk and a failed final
// commit on the fake backend.
#include <set>

#include "dist_test_support.h"
#include "kvres/kvres.h"

namespace domaintest {
namespace {

// Deletes report jobs, reports and profile jobs together with the rows they own, and checks what
// is left by counting rows per table. The tests seed one row per job in each table of
// ProfileRDAImpl::reportCascadeSteps, run the delete and compare counts() with uniform(), so a
// table added to the walk is seeded and checked as well. Deletes go through prof(), or through
// faulty() once a failure has been armed on fault(). The CascadeFake tests at the end need no
// database: they queue results in the order the object asks for them and inspect the SQL and
// transaction calls it made.
class CascadeTest : public ProfileDistTest {
  protected:
    // One row in every table of the walk for job j of report rpt, keyed as
    // the walk expects: alert 100+j, source 200+j, table 300+j, field 400+j,
    // custom metric 500+j, chart 600+j. SAME_FREQ_TABLE is written when
    // sameFreq is not null.
    void insertWalkRows(int rpt, int j, const char* sameFreq) {
        // Each kind of key has its own range, so a step that used the wrong key column would miss
        // its row: job 4 gets alert 104, source 204, table 304 and field 404. RDACFGID follows the
        // same pattern with 700+j.
        const std::map<std::string, KvbDatavar> keys = {
            {"JOB_ID", j},       {"RPT_ID", rpt},     {"AL_ID", 100 + j}, {"DSN_ID", 200 + j},
            {"TBL_ID", 300 + j}, {"FLD_ID", 400 + j}, {"CM_ID", 500 + j}, {"CH_ID", 600 + j},
            {"RDACFGID", 700 + j}};
        for (const char* tableKey : walkTables()) {
            std::map<std::string, KvbDatavar> values = keys;
            // Without sameFreq the row is still written, under the key OTHER. The table then keeps
            // one row per job, as uniform() expects, while the job has no SAME_FREQ_TABLE setting.
            if (std::string(tableKey) == "JOBCFG") {
                values["JC_KEY"] = KvbDatavar(sameFreq != nullptr ? "SAME_FREQ_TABLE" : "OTHER");
                values["JC_VALUE"] = KvbDatavar(sameFreq != nullptr ? sameFreq : "1");
            }
            insertRow(tableKey, values);
        }
    }
    // The tables of the walk, each once, from the one table the object walks.
    static std::vector<const char*> walkTables() {
        std::vector<const char*> out;
        std::set<std::string> seen;
        // An entry with a null table ends the list. A table can be named by more than one step;
        // without the set it would be seeded once for each of them and the counts would be off.
        for (const auto* step = ProfileRDAImpl::reportCascadeSteps; step->table != nullptr; ++step)
            if (seen.insert(step->table).second) out.push_back(step->table);
        return out;
    }
    // Rows per table of the walk, and of REPORT.
    std::map<std::string, int> counts() {
        std::map<std::string, int> out;
        for (const char* t : walkTables()) out[t] = count(t);
        out["REPORT"] = count("REPORT");
        return out;
    }
    static std::map<std::string, int> uniform(int jobRows, int chartRows, int reports) {
        std::map<std::string, int> out;
        // Tables whose name begins with CHT get their own number, because chart rows belong to the
        // report and stay until the report itself goes, whereas the other rows go with their job.
        for (const char* t : walkTables()) out[t] = std::string(t).rfind("CHT", 0) == 0 ? chartRows : jobRows;
        out["REPORT"] = reports;
        return out;
    }
    bool perFieldTableExists(int field) {
        std::vector<ColumnInfo> columns;
        // The per-field frequency table carries the field id in its name, such as FRQDST404, and
        // counts as present when it has columns.
        return backend()->getTableColumns(kvbStringFormat("FRQDST%d", field), &columns) > 0;
    }
    // Goes through the regular begin, add and end calls, so the table is made the way the object
    // itself makes it.
    void makePerFieldTable(int field) {
        ASSERT_TRUE(prof()->beginFrequencyDistribution(field, false, 0));
        ASSERT_TRUE(prof()->addFrequencyValue(field, "v", "", 1));
        ASSERT_TRUE(prof()->endFrequencyDistribution(field));
    }
};

TEST_P(CascadeTest, JobRangesTakeTheirRowsAndTheReportGoesWithItsLastJob) {
    insertReport(1);
    insertReport(2);
    insertWalkRows(1, 4, nullptr);
    insertWalkRows(1, 5, "1");
    insertWalkRows(1, 6, "0");
    insertWalkRows(2, 7, nullptr);
    for (int field : {404, 405, 406, 407}) makePerFieldTable(field);
    // Jobs 4, 5 and 6 of report 1 and job 7 of report 2 make four rows in each table, and two
    // reports.
    ASSERT_EQ(counts(), uniform(4, 4, 2));

    // An upper bound of -1 leaves the range open, so 5 to -1 selects jobs 5 and 6. Jobs 4 and 7
    // remain, which gives two rows per job table and still four per chart table.
    ASSERT_TRUE(prof()->deleteReportJobs(5, -1, 1, false));
    EXPECT_EQ(counts(), uniform(2, 4, 2))
        << "jobs 5 and 6 go with their rows; the report keeps its charts while job 4 remains";
    EXPECT_EQ(count("JOB", "RPT_ID = 1"), 1);
    EXPECT_TRUE(perFieldTableExists(405)) << "job 5 kept its frequencies in the shared table";
    EXPECT_FALSE(perFieldTableExists(406)) << "dropped after the commit";
    EXPECT_TRUE(perFieldTableExists(404));

    // Nothing goes here because job 4 still belongs to the report; an empty selection alone does
    // not keep a report, as the case of report 3 below shows.
    ASSERT_TRUE(prof()->deleteReportJobs(100, 200, 1, false)) << "a range that selects no job";
    EXPECT_EQ(counts(), uniform(2, 4, 2));

    // With both bounds at -1 the remaining job 4 is taken. It is the last of report 1, so the
    // report and its three chart rows per table follow.
    ASSERT_TRUE(prof()->deleteReportJobs(-1, -1, 1, false));
    EXPECT_EQ(counts(), uniform(1, 1, 1)) << "report 2 and its job are untouched";
    EXPECT_FALSE(perFieldTableExists(404)) << "no SAME_FREQ_TABLE: per-field";
    EXPECT_TRUE(perFieldTableExists(407));
    expectTransactionsCommit();

    insertReport(3);
    insertRow("CHT", {{"CH_ID", 900}, {"RPT_ID", 3}});
    ASSERT_TRUE(prof()->deleteReportJobs(1, 2, 3, false)) << "a report without jobs goes whatever the range";
    EXPECT_EQ(count("REPORT", "RPT_ID = 3"), 0);
    EXPECT_EQ(count("CHT", "RPT_ID = 3"), 0);
}

// A negative report id and a reversed range return false, while an unknown report returns true;
// none of them changes a row.
TEST_P(CascadeTest, BadInputIsRefused) {
    insertReport(1);
    insertWalkRows(1, 4, "1");
    const auto before = counts();
    EXPECT_FALSE(prof()->deleteReportJobs(-1, -1, -1, false));
    EXPECT_FALSE(prof()->deleteReportJobs(6, 5, 1, false)) << "an empty range";
    EXPECT_EQ(counts(), before);
    EXPECT_TRUE(prof()->deleteReportJobs(-1, -1, 99, false)) << "an unknown report has nothing to delete";
    EXPECT_EQ(counts(), before);
    expectTransactionsCommit();
}

TEST_P(CascadeTest, KeyListsLongerThanSQLiteNestsAreDeletedInChunks) {
    // With field 404 of the job this makes 1235 keys. SQLite limits the depth of an expression to
    // 1000 by default, and a chain of ORs nests one level per term, so a single statement with all
    // the keys would be refused.
    const int fields = 1234;
    insertReport(1);
    insertWalkRows(1, 4, "1");
    // One transaction around the 2468 inserts saves a commit for each of them.
    ASSERT_TRUE(backend()->beginTransaction(false, nullptr));
    for (int i = 0; i < fields; ++i) {
        // The fields hang on table 304 and source 204, the keys of job 4, so the walk finds them.
        // The FLDNOT rows are given nothing but the field id.
        insertRow("FLD", {{"FLD_ID", 10000 + i}, {"TBL_ID", 304}, {"DSN_ID", 204}});
        insertRow("FLDNOT", {{"FLD_ID", 10000 + i}});
    }
    ASSERT_TRUE(backend()->endTransaction(true));
    ASSERT_TRUE(prof()->deleteReportJobs(-1, -1, 1, false));
    EXPECT_EQ(count("FLD"), 0);
    EXPECT_EQ(count("FLDNOT"), 0);
    EXPECT_EQ(counts(), uniform(0, 0, 0));
}

TEST_P(CascadeTest, AFailedDeleteOrKeySelectRollsBothLevelsBack) {
    insertReport(1);
    insertWalkRows(1, 4, "1");
    const auto before = counts();
    // The ordinals count calls from the moment the fault is armed and follow the order of the
    // walk. A step added before one of them shifts it, and the case would then hit another
    // statement than its text says.
    struct Case {
        const char* what;
        FaultOp op;
        int nth;
    } cases[] = {
        {"the first DELETE", FaultOp::ParamExec, 1},
        {"the REPORT delete", FaultOp::ParamExec, 31},
        {"the first key SELECT", FaultOp::ParamSelect, 1},
        {"the chart key SELECT", FaultOp::ParamSelect, 6},
        {"a fetch of a key SELECT", FaultOp::CursorNext, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fault().failCall(c.op, c.nth);
        KvlogCaptureScope capture;
        EXPECT_FALSE(faulty()->deleteReportJobs(-1, -1, 1, false));
        EXPECT_TRUE(fault().allFired()) << "the failure was reached";
        EXPECT_FALSE(errorTexts(capture).empty());
        // Unchanged counts also keep the cases independent: the next one starts from the same
        // rows, so its ordinal means the same call.
        EXPECT_EQ(counts(), before);
        expectTransactionsCommit();
    }
    // With no failure armed, the same object finishes the delete, so the failed runs left nothing
    // behind that blocks it.
    ASSERT_TRUE(faulty()->deleteReportJobs(-1, -1, 1, false));
    EXPECT_EQ(counts(), uniform(0, 0, 0));
}

TEST_P(CascadeTest, CommitOuterClosesTheCallersLevel) {
    insertReport(1);
    insertWalkRows(1, 4, "1");
    ASSERT_TRUE(backend()->beginTransaction(false, nullptr));
    // The last argument asks the delete to end the caller's transaction too, so the caller must
    // not end it again.
    ASSERT_TRUE(prof()->deleteReportJobs(-1, -1, 1, true));
    EXPECT_FALSE(backend()->inTransaction()) << "the depth is back where it was before the caller's level";
    // An empty transaction that is rolled back: had the delete still been pending, this rollback
    // would bring the rows back.
    ASSERT_TRUE(backend()->beginTransaction(false, nullptr));
    ASSERT_TRUE(backend()->endTransaction(false));
    EXPECT_EQ(counts(), uniform(0, 0, 0)) << "committed";
}

// Report jobs and profile jobs are numbered separately: profile job 5 owns report 1 with its jobs
// 4 and 5, and profile job 6 owns report 2 with job 7.
TEST_P(CascadeTest, DeletingAProfileJobTakesItsReportAndAnnouncesIt) {
    KvresRecordingEventManager recorder;
    KvresEventManagerScope scope(&recorder);
    insertObject("ProfileJob", 5, "job five", KvbDatavar(0), "PJ-5");
    insertObject("ProfileJob", 6, "job six", KvbDatavar(0), "PJ-6");
    insertRow("REPORT", {{"RPT_ID", 1}, {"SU_ID", 5}});
    insertRow("REPORT", {{"RPT_ID", 2}, {"SU_ID", 6}});
    insertWalkRows(1, 4, nullptr);
    insertWalkRows(1, 5, "1");
    insertWalkRows(2, 7, "1");
    makePerFieldTable(404);

    ASSERT_TRUE(prof()->deleteProfileJob(5));
    EXPECT_EQ(count("JSETUP", "SU_ID = 5"), 0);
    // What is left is report 2 with job 7, one row in each table.
    EXPECT_EQ(counts(), uniform(1, 1, 1)) << "the report of job 5 with its jobs and their rows";
    EXPECT_FALSE(perFieldTableExists(404));
    EXPECT_FALSE(backend()->inTransaction());
    auto calls = recorder.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind.str(), "objectDeleted");
    EXPECT_EQ(calls[0].reposUUID, repositoryUUID());
    // The path in the address is percent-encoded, so the blank in "job five" becomes %20; the
    // identity below joins type, id and uuid with bars.
    EXPECT_EQ(calls[0].uri.str(), "repos:///job%20five?type=ProfileJob");
    EXPECT_EQ(calls[0].flags, 1);
    EXPECT_EQ(calls[0].resourceIdentity.str(), "ProfileJob|5|PJ-5");

    // No event after a failure: the report delete fails, nothing goes.
    const auto before = counts();
    fault().failCall(FaultOp::ParamExec, 25);
    EXPECT_FALSE(faulty()->deleteProfileJob(6));
    EXPECT_TRUE(fault().allFired());
    EXPECT_EQ(count("JSETUP", "SU_ID = 6"), 1);
    EXPECT_EQ(counts(), before);
    expectTransactionsCommit();
    // Nor without a path: a report whose job row is gone.
    exec("DELETE FROM " + table("JSETUP").str() + " WHERE SU_ID = 6");
    // The report still names profile job 6 through its SU_ID, so the delete finds and removes it
    // although the job row is gone. No path can be built then, and the recorder stays at its one
    // event.
    ASSERT_TRUE(prof()->deleteProfileJob(6));
    EXPECT_EQ(counts(), uniform(0, 0, 0));
    EXPECT_EQ(recorder.calls().size(), 1u);
}

// Applies to CascadeTest alone; the CascadeFake tests are plain TESTs and run once.
INSTANTIATE_TEST_SUITE_P(Roads, CascadeTest, ::testing::ValuesIn(kRoads), roadName);

// ---------------------------------------------------------------- on the fake

TEST(CascadeFake, EmptyKeyListsRunNoStatement) {
    FakeReposDataAccess fake;
    ProfileRDAImpl object(&fake);
    fake.queueResult({{"JOB_ID"}, {}});    // the range selects no job
    fake.queueResult({{"N"}, {{KvbDatavar(0)}}});  // no job of the report is left
    fake.queueResult({{"CH_ID"}, {}});     // it has no charts
    ASSERT_TRUE(object.deleteReportJobs(8, 9, 3, false));
    std::vector<std::string> run;
    // Calls without SQL and the mere creation of a statement are left out, so that the list holds
    // the statements that were run.
    for (const FakeCall& c : fake.calls())
        if (!c.sql.isNull() && c.op != "createStatement") run.push_back(c.sql.str());
    // No job id came back, so no DELETE by job appears, and no chart id, so none by CH_ID. The
    // count of 0 still sends the report and its charts away by RPT_ID.
    EXPECT_EQ(run,
              (std::vector<std::string>{"SELECT JOB_ID FROM P_JOB WHERE RPT_ID=? AND JOB_ID>=? AND JOB_ID<=?",
                                        "SELECT COUNT(*) FROM P_JOB WHERE RPT_ID=?",
                                        "SELECT CH_ID FROM P_CHT WHERE RPT_ID=3", "DELETE FROM P_CHT WHERE RPT_ID=3",
                                        "DELETE FROM P_REPORT WHERE RPT_ID=3"}));
    EXPECT_EQ(fake.transactionLog(), (std::vector<std::string>{"BEGIN", "COMMIT"}));
}

TEST(CascadeFake, KeyListsAreCutIntoChunks) {
    std::vector<int> ids;
    // 1001 is two full chunks of 500 and one id over, so the last chunk holds a single key.
    for (int i = 1; i <= 1001; ++i) ids.push_back(i);
    KvbString sql;
    // The flag chooses between DELETE and SELECT; the column argument is used by the SELECT form,
    // and a DELETE is given a null string for it.
    ProfileRDAImpl::buildKeyListStatement(sql, false, "T", KvbString(), "K", {5, 6});
    EXPECT_EQ(sql.str(), "DELETE FROM T WHERE K=5 OR K=6");
    ProfileRDAImpl::buildKeyListStatement(sql, true, "T", "C", "K", {7});
    EXPECT_EQ(sql.str(), "SELECT C FROM T WHERE K=7");

    FakeReposDataAccess fake;
    ProfileRDAImpl object(&fake);
    for (int i = 0; i < 6; ++i) fake.queueResult({{"K"}, {}});  // the alert and source keys, three chunks each
    // A count of 1 means that the report stays, so no statement may touch P_CHT, which the last
    // loop checks.
    fake.queueResult({{"N"}, {{KvbDatavar(1)}}});                 // a job of the report is left
    ASSERT_TRUE(object.cascadeDeleteReportJobs(3, ids));
    std::vector<std::size_t> terms;
    // The blank after P_JOB keeps out tables whose longer names start the same way.
    for (const FakeCall& c : fake.calls())
        if (c.sql.str().rfind("DELETE FROM P_JOB ", 0) == 0) {
            const std::string s = c.sql.str();
            std::size_t n = 1;
            // A statement has one term more than it has ORs, hence the start at 1: K=5 OR K=6
            // gives 2.
            for (std::size_t at = s.find(" OR "); at != std::string::npos; at = s.find(" OR ", at + 1)) ++n;
            terms.push_back(n);
        }
    EXPECT_EQ(terms, (std::vector<std::size_t>{500, 500, 1}));
    for (const std::string& s : fake.statements()) EXPECT_EQ(s.find("P_CHT"), std::string::npos) << s;
}

// A commit that fails at the outermost level has closed every level; the
// profile job delete must not end its own once more.
TEST(CascadeFake, AFailedFinalCommitEndsNoLevelTwice) {
    FakeReposDataAccess fake;
    ProfileRDAImpl object(&fake);
    // The fake hands results out in queue order, so these lines mirror the order in which the
    // delete asks; a new or moved SELECT in the object needs the same change here.
    fake.queueResult({{"ID"}, {}});                       // the job's path: no row
    fake.queueResult({{"RPT_ID"}, {{KvbDatavar(9)}}});    // its report
    fake.queueResult({{"JOB_ID"}, {{KvbDatavar(3)}}});    // the report's job
    fake.queueResult({{"V"}, {{KvbDatavar(1)}}});         // SAME_FREQ_TABLE 1
    fake.queueResult({{"AL_ID"}, {}});
    fake.queueResult({{"DSN_ID"}, {}});
    fake.queueResult({{"N"}, {{KvbDatavar(0)}}});         // no job left
    fake.queueResult({{"CH_ID"}, {}});
    // The work before it succeeds, so the failure strikes when the transaction is to be committed.
    fake.failCall("endTransaction");
    EXPECT_FALSE(object.deleteProfileJob(5));
    EXPECT_EQ(fake.depth(), 0);
    EXPECT_EQ(fake.transactionLog(), (std::vector<std::string>{"BEGIN", "ROLLBACK"}));
    const std::vector<FakeCall>& calls = fake.calls();
    ASSERT_FALSE(calls.empty());
    // The failed call must be the last one made: the depth is already 0, and a further
    // endTransaction would close a level that does not exist. The flag checked next shows that it
    // was a commit, not a rollback.
    EXPECT_EQ(calls.back().op, "endTransaction") << "nothing ends after the failed commit";
    EXPECT_TRUE(calls.back().flag);
}

}  // namespace
}  // namespace domaintest
