// The frame of the profile object: no backend, the slots not built yet,
// failed id draws, adds inside a caller's transaction that rolls back, empty
// results, and release.
#include <functional>

#include "fake_rda.h"
#include "fault_rda.h"
#include "profile_test_support.h"

namespace domaintest {
namespace {

// Ends the object through release(), as its owner should, when the pointer below goes out of
// scope.
struct ObjectRelease {
    void operator()(ProfileRDAImpl* p) const { p->release(); }
};
using ObjectPtr = std::unique_ptr<ProfileRDAImpl, ObjectRelease>;

// The kind of value an operation returns. failureOf turns it into the number that stands for
// failure once the result is folded to an int.
enum class Result { Id, Bool, Cursor };

// One operation with fixed arguments. The object is passed in at the call and not captured, so the
// tables of cases can be built once and run against whatever object a test has made.
struct SlotCase {
    const char* name;
    Result result;
    std::function<int(ProfileRepositoryDataAccess*)> run;  // -1/0/1 as the failure shows
};

// Results folded to an int: an id as itself, false as 0 and true as 1, a
// cursor as 1 (released) or 0 when null.
int boolOf(bool b) { return b ? 1 : 0; }
// Takes over the cursor and releases it at once. An operation that unexpectedly succeeds is then
// reported as 1 without leaving its cursor open.
int cursorOf(ReposDataAccessCursor* c) {
    if (c == nullptr) return 0;
    c->release();
    return 1;
}

// The target of the out parameters in the tables below. It lives at namespace scope, so the
// lambdas reach it without a capture, and its start value of 41 lets the test see whether a
// failing call wrote to it.
int outValue = 41;

// Every operation built here and a sample of those that are not, each with
// the result that shows its failure.
const std::vector<SlotCase>& slotCases() {
    // The lambdas take this text by copy. It is a local that ends with the first call, while the
    // table lives on, so a capture by reference would dangle.
    const KvbString t("x");
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The generic lambdas get their pointer type from the std::function in SlotCase.
    static const std::vector<SlotCase> cases = {
        {"addProfileJob", Result::Id,
         [t](auto* p) { return p->addProfileJob(t, t, t, 1.0, 1.0, t, t, 0); }},
        {"getProfileJobs", Result::Cursor, [](auto* p) { return cursorOf(p->getProfileJobs()); }},
        {"getProfileJob", Result::Cursor, [](auto* p) { return cursorOf(p->getProfileJob(1)); }},
        {"findProfileJob", Result::Cursor,
         [t](auto* p) { return cursorOf(p->findProfileJob(1, t, t)); }},
        {"clearProfileJob", Result::Bool, [](auto* p) { return boolOf(p->clearProfileJob(1)); }},
        {"deleteProfileJob", Result::Bool, [](auto* p) { return boolOf(p->deleteProfileJob(1)); }},
        {"updateReportProfileJob2", Result::Bool,
         [](auto* p) { return boolOf(p->updateReportProfileJob2(1, 2)); }},
        {"updateProfileJob", Result::Bool,
         [t](auto* p) { return boolOf(p->updateProfileJob(1, t, t, 1.0, t, 0)); }},
        {"profileJobExists", Result::Bool,
         [t](auto* p) { return boolOf(p->profileJobExists(t, 0)); }},
        {"addProfileJobKeyValue", Result::Bool,
         [t](auto* p) { return boolOf(p->addProfileJobKeyValue(1, t, t)); }},
        {"addProfileJobDSN", Result::Id, [t](auto* p) { return p->addProfileJobDSN(1, t, t, t); }},
        {"addProfileJobTable", Result::Id,
         [t](auto* p) {
             return p->addProfileJobTable(1, 1, t, t, t, t, t, t, 0, t, t, t, 0, 0, 0, t, 0, 0, t);
         }},
        {"addProfileJobField", Result::Id,
         [t](auto* p) { return p->addProfileJobField(1, 1, 1, t, t, 1); }},
        {"addProfileJobFieldMetric", Result::Bool,
         [t](auto* p) { return boolOf(p->addProfileJobFieldMetric(1, 1, 1, 1, t, t)); }},
        {"addProfileJobFieldProperty", Result::Bool,
         [t](auto* p) { return boolOf(p->addProfileJobFieldProperty(1, 1, 1, 1, t, t)); }},
        {"addProfileJobFieldLink", Result::Bool,
         [t](auto* p) { return boolOf(p->addProfileJobFieldLink(1, 1, t, t, t, t, t, t, t)); }},
        {"getProfileJobKeyValues", Result::Cursor,
         [](auto* p) { return cursorOf(p->getProfileJobKeyValues(1)); }},
        {"getProfileJobDSNs", Result::Cursor,
         [](auto* p) { return cursorOf(p->getProfileJobDSNs(1)); }},
        {"getProfileJobTables", Result::Cursor,
         [](auto* p) { return cursorOf(p->getProfileJobTables(1)); }},
        {"getProfileJobFields", Result::Cursor,
         [](auto* p) { return cursorOf(p->getProfileJobFields(1, 1)); }},
        {"getProfileJobFieldMetrics", Result::Cursor,
         [](auto* p) { return cursorOf(p->getProfileJobFieldMetrics(1, 1, 1)); }},
        {"getProfileJobFieldProperties", Result::Cursor,
         [](auto* p) { return cursorOf(p->getProfileJobFieldProperties(1, 1, 1)); }},
        {"getProfileJobFieldLinks", Result::Cursor,
         [t](auto* p) { return cursorOf(p->getProfileJobFieldLinks(1, t)); }},
        {"getProfileJobDSNTables", Result::Cursor,
         [](auto* p) { return cursorOf(p->getProfileJobDSNTables(1)); }},
        {"getProfileJobDSNId", Result::Bool,
         [t](auto* p) { return boolOf(p->getProfileJobDSNId(1, t, &outValue)); }},
        {"getProfileJobTableId", Result::Bool,
         [t](auto* p) {
             // A failed lookup must report false and also leave outValue alone, which the test
             // checks after the loop.
             return boolOf(p->getProfileJobTableId(1, 1, t, t, t, t, t, t, t, &outValue));
         }},
        {"addProfileJobTableMetric", Result::Id,
         [t](auto* p) { return p->addProfileJobTableMetric(1, 1, 1, t, t); }},
        {"addProfileJobTableMetricFieldMap", Result::Bool,
         [t](auto* p) {
             return boolOf(p->addProfileJobTableMetricFieldMap(1, 1, 1, 1, t, t, t, t, t));
         }},
        {"addProfileJobTableRule", Result::Id,
         [t](auto* p) { return p->addProfileJobTableRule(1, 1, 1, t, 0, 0, t); }},
        {"addProfileJobTableRuleField", Result::Bool,
         [t](auto* p) { return boolOf(p->addProfileJobTableRuleField(1, 1, 1, 1, t, t, t)); }},
        {"addProfileJobGlobalMetric", Result::Bool,
         [t](auto* p) { return boolOf(p->addProfileJobGlobalMetric(1, t, t)); }},
        {"addProfileJobTableMetricFieldMap2", Result::Bool,
         [t](auto* p) {
             return boolOf(p->addProfileJobTableMetricFieldMap2(1, 1, 1, 1, t, t, t, t, t));
         }},
        {"getProfileJobTableMetricFieldMaps", Result::Cursor,
         [t](auto* p) { return cursorOf(p->getProfileJobTableMetricFieldMaps(1, 1, t)); }},
        {"getAllProfileJobTableMetricFieldMaps", Result::Cursor,
         [](auto* p) { return cursorOf(p->getAllProfileJobTableMetricFieldMaps(1, 1)); }},
        {"getProfileJobTableMetricInputFields", Result::Cursor,
         [t](auto* p) { return cursorOf(p->getProfileJobTableMetricInputFields(t)); }},
        {"getProfileJobTableMetrics", Result::Cursor,
         [](auto* p) { return cursorOf(p->getProfileJobTableMetrics(1)); }},
        {"getProfileJobTableRules", Result::Cursor,
         [](auto* p) { return cursorOf(p->getProfileJobTableRules(1)); }},
        {"getProfileJobTableRuleFields", Result::Cursor,
         [](auto* p) { return cursorOf(p->getProfileJobTableRuleFields(1, 1, 1)); }},
        {"getProfileJobGlobalMetrics", Result::Cursor,
         [](auto* p) { return cursorOf(p->getProfileJobGlobalMetrics(1)); }},
        {"getAllProfileJobTableRules", Result::Cursor,
         [](auto* p) { return cursorOf(p->getAllProfileJobTableRules(1)); }},
        {"addProfileJobAlert", Result::Id,
         [t](auto* p) { return p->addProfileJobAlert(1, t, t, t, t, t, t, t, t, t, t, t); }},
        {"setProfileJobAlertProperty", Result::Bool,
         [t](auto* p) { return boolOf(p->setProfileJobAlertProperty(1, 1, t, t)); }},
        {"addProfileJobChart", Result::Id,
         [t](auto* p) { return p->addProfileJobChart(1, t, t, t, t, t, t, t, t); }},
        {"addProfileJobChartProperty", Result::Bool,
         [t](auto* p) { return boolOf(p->addProfileJobChartProperty(1, 1, t, 1, t)); }},
        {"getProfileJobAlerts", Result::Cursor,
         [](auto* p) { return cursorOf(p->getProfileJobAlerts(1)); }},
        {"getProfileJobAlertProperties", Result::Cursor,
         [](auto* p) { return cursorOf(p->getProfileJobAlertProperties(1)); }},
        {"getProfileJobCharts", Result::Cursor,
         [](auto* p) { return cursorOf(p->getProfileJobCharts(1)); }},
        {"getProfileJobChartProperties", Result::Cursor,
         [](auto* p) { return cursorOf(p->getProfileJobChartProperties(1)); }},
        {"addProfileJobRDAConfig", Result::Id,
         [t](auto* p) { return p->addProfileJobRDAConfig(1, t, t, t, t, t); }},
        {"addProfileJobRDAConfigField", Result::Bool,
         [t](auto* p) { return boolOf(p->addProfileJobRDAConfigField(1, 1, t, t, t, t, t, t)); }},
        {"getProfileJobRDAConfigs", Result::Cursor,
         [](auto* p) { return cursorOf(p->getProfileJobRDAConfigs(1)); }},
        {"getProfileJobRDAConfigByName", Result::Cursor,
         [t](auto* p) { return cursorOf(p->getProfileJobRDAConfigByName(1, t, t, t, t)); }},
        {"getProfileJobRDAConfigFields", Result::Cursor,
         [](auto* p) { return cursorOf(p->getProfileJobRDAConfigFields(1, -1)); }},
        {"profileJobRDAConfigFieldExists", Result::Bool,
         [t](auto* p) { return boolOf(p->profileJobRDAConfigFieldExists(1, t, t, t, t, t)); }},
    };
    return cases;
}

// The families built after the job setups, the loads, the rule log and the
// redundancy deletes among them, which once skipped the check.
const std::vector<SlotCase>& laterFamilyCases() {
    // Copied into the lambdas here too, because the table outlives this local.
    const KvbString t("x");
    // Kept apart from the first table but run by the same loop, so a new operation needs just a
    // row with its result kind. The frequency count is 1 shifted left by 40, or 1,099,511,627,776,
    // which does not fit in 32 bits and so has to be passed as a 64-bit value.
    static const std::vector<SlotCase> cases = {
        {"deleteMatchCodeDistribution", Result::Bool,
         [](auto* p) { return boolOf(p->deleteMatchCodeDistribution(1)); }},
        {"beginFrequencyDistribution", Result::Bool,
         [](auto* p) { return boolOf(p->beginFrequencyDistribution(1, true, 10)); }},
        {"beginPatternDistribution", Result::Bool,
         [](auto* p) { return boolOf(p->beginPatternDistribution(10)); }},
        {"beginMatchCodeDistribution", Result::Bool,
         [](auto* p) { return boolOf(p->beginMatchCodeDistribution(10)); }},
        {"addFrequencyValue", Result::Bool,
         [t](auto* p) { return boolOf(p->addFrequencyValue(1, t, t, std::int64_t{1} << 40)); }},
        {"addPatternValue", Result::Bool, [t](auto* p) { return boolOf(p->addPatternValue(1, t, 1)); }},
        {"addMatchCodeValue", Result::Bool,
         [t](auto* p) { return boolOf(p->addMatchCodeValue(1, t, t, 1, 1)); }},
        {"endFrequencyDistribution", Result::Bool,
         [](auto* p) { return boolOf(p->endFrequencyDistribution(1)); }},
        {"endPatternDistribution", Result::Bool, [](auto* p) { return boolOf(p->endPatternDistribution(1)); }},
        {"endMatchCodeDistribution", Result::Bool,
         [](auto* p) { return boolOf(p->endMatchCodeDistribution(1)); }},
        {"deleteReportJobs", Result::Bool,
         [](auto* p) { return boolOf(p->deleteReportJobs(-1, -1, 1, false)); }},
        {"getRDAResults", Result::Cursor,
         [](auto* p) { return cursorOf(p->getRDAResults(1, 2, 3, true)); }},
        {"updateRDAConfig2", Result::Bool, [t](auto* p) { return boolOf(p->updateRDAConfig2(1, t, t, -1)); }},
        {"deleteRDAConfig2", Result::Bool, [](auto* p) { return boolOf(p->deleteRDAConfig2(1)); }},
        {"deleteRDAConfigFields2", Result::Bool,
         [](auto* p) { return boolOf(p->deleteRDAConfigFields2(1, -1)); }},
        {"deleteRDAResults", Result::Bool, [](auto* p) { return boolOf(p->deleteRDAResults(1, -1, -1)); }},
        {"beginBusinessRuleLog", Result::Bool, [](auto* p) { return boolOf(p->beginBusinessRuleLog()); }},
        {"addBusinessRuleLogEntry", Result::Bool,
         [t](auto* p) { return boolOf(p->addBusinessRuleLogEntry(1, 1, 1, 0, 0, t)); }},
        {"endBusinessRuleLog", Result::Bool,
         [](auto* p) { return boolOf(p->endBusinessRuleLog()); }},
        {"getDistributionOverlap", Result::Bool,
         [](auto* p) {
             // All seven out parameters point at the same variable, so a write through any one of
             // them that changes the value shows up in the single check at the end.
             return boolOf(p->getDistributionOverlap(1, 2, false, 0, true, &outValue, &outValue,
                                                     &outValue, &outValue, &outValue, &outValue,
                                                     &outValue));
         }},
    };
    return cases;
}

// An id fails as -1. A false flag and a null cursor are both folded to 0 by boolOf and cursorOf,
// so they share one failure value.
int failureOf(Result r) { return r == Result::Id ? -1 : 0; }

TEST(ProfileFrame, WithoutABackendEveryOperationFailsWithOneRecord) {
    // Building the object without a backend has to work; the failure belongs to the single
    // operations and not to the constructor.
    ObjectPtr object(new ProfileRDAImpl(nullptr));
    // A copy, because the shared table is const and the second one is appended to it.
    std::vector<SlotCase> all = slotCases();
    // Both calls return a reference to the same static vector, so begin and end belong together.
    // If laterFamilyCases returned by value, they would come from two different vectors.
    all.insert(all.end(), laterFamilyCases().begin(), laterFamilyCases().end());
    for (const SlotCase& c : all) {
        // Opened anew for each case, so the records compared below come from this one call and a
        // failure is reported under the right name.
        KvlogCaptureScope capture;
        EXPECT_EQ(c.run(object.get()), failureOf(c.result)) << c.name;
        // Exactly one record is expected. An operation that checks for the backend and then calls
        // another one that checks again would log the text twice and fail here.
        EXPECT_EQ(errorTexts(capture),
                  std::vector<std::string>{"Repository Data Access object is null"})
            << c.name;
    }
    // One check after the loop covers the operations with out parameters in both tables: on
    // failure none of them may have changed the caller's variable.
    EXPECT_EQ(outValue, 41);
}

// Each test of this suite runs once for each entry of kRoads, so it must hold on every backend
// listed there.
class ProfileFrameRoads : public ProfileTest {};

TEST_P(ProfileFrameRoads, AFailedIdDrawWritesNothing) {
    // Added before the faults are put in place, so the cases below have a real job to hang their
    // rows on.
    const int job = addJob("J");
    ASSERT_GT(job, 0);
    // Wraps the real backend, so calls for which no fault is set still reach the database.
    FaultingReposDataAccess faulting(backend());
    interposeBackend(&faulting);
    // The wrapper has to be in place before the new profile object is made, since that is the
    // object the cases below work with.
    remakeProfile();
    // Each add is paired with the table its row would go to, so the check for stray writes looks
    // at the right place.
    const struct {
        const char* what;
        const char* tableKey;
        std::function<int()> add;
    } cases[] = {
        {"job", "JSETUP", [&] { return addJob("K"); }},
        {"source", "JDSN", [&] { return p()->addProfileJobDSN(job, "d", "", ""); }},
        {"table", "JTABLE",
         [&] {
             return p()->addProfileJobTable(job, 1, "", "", "T", "", "", "", 0, "", "", "", 0, 0, 0,
                                            "", 0, 0, "");
         }},
        {"field", "JFLD", [&] { return p()->addProfileJobField(job, 1, 1, "F", "N", 1); }},
        {"table metric", "JTBLME",
         [&] { return p()->addProfileJobTableMetric(job, 1, 1, "m", "u"); }},
        {"table rule", "JTBLRU",
         [&] { return p()->addProfileJobTableRule(job, 1, 1, "r", 0, 0, "u"); }},
        {"alert", "JALERT",
         [&] {
             return p()->addProfileJobAlert(job, "d", "", "", "t", "f", "", "", "r", "", "A", "u");
         }},
        {"chart", "JCHART",
         [&] { return p()->addProfileJobChart(job, "d", "", "", "t", "f", "", "", ""); }},
        {"configuration", "JRCFGS",
         [&] { return p()->addProfileJobRDAConfig(job, "c", "", "", "", ""); }},
    };
    for (const auto& c : cases) {
        // Set again for each case: the next id draw fails, and a fault that has fired does not
        // serve the case after it.
        faulting.failCall(FaultOp::GetNextId, 1, "counter locked");
        // Taken just before the add and compared just after it, so rows left by the setup or by
        // earlier cases do not matter.
        const std::vector<std::string> before = writeTrace(c.tableKey);
        // Drops the events of earlier steps, such as the job added at the start, so the check
        // below sees those of this add alone.
        recorder_.clear();
        KvlogCaptureScope capture;
        // The adds that look for an existing row first must find none, or they would return its id
        // without drawing one and the fault would not fire.
        EXPECT_EQ(c.add(), -1) << c.what;
        // The backend's own text has to come through once, neither replaced by a general message
        // nor logged again on the way out.
        EXPECT_EQ(errorTexts(capture), std::vector<std::string>{"counter locked"}) << c.what;
        EXPECT_EQ(writeTrace(c.tableKey), before) << c.what;
        // Listeners must not be told of a row that was not written.
        EXPECT_TRUE(eventTexts(recorder_).empty()) << c.what;
    }
    // Shows that each case really got as far as drawing an id. Without it, an add that failed
    // earlier for some other reason could pass for one stopped by the fault.
    EXPECT_TRUE(faulting.allFired());
    // The wrapper is a local of this test, so it is taken out of the fixture before it goes out of
    // scope.
    interposeBackend(nullptr);
}

TEST_P(ProfileFrameRoads, AddsInACallersRolledBackTransactionLeaveNothing) {
    // Read before the transaction starts, so the comparison at the end covers each id drawn inside
    // it.
    const std::vector<std::string> ids = counters();
    ASSERT_TRUE(p()->beginTransaction(false, nullptr));
    const int job = addJob("J");
    // EXPECT and not ASSERT: an ASSERT that fails leaves the test at once, and the transaction
    // opened above would stay open.
    EXPECT_GT(job, 0);
    fillJob(job);
    // Passing false rolls back. The call itself must still return true, because the rollback the
    // caller asked for is a success.
    ASSERT_TRUE(p()->endTransaction(false));
    EXPECT_EQ(count("JSETUP"), 0);
    // Each entry reads as a name, an equals sign and a count. Cutting at the equals sign leaves
    // the count alone, so an empty table gives =0 whatever its name, and the whole entry is
    // printed when it differs.
    for (const std::string& c : childCounts(job)) EXPECT_EQ(c.substr(c.find('=')), "=0") << c;
    // On a file the counters roll back with the caller's transaction. A
    // server draws the caller's ids in short transactions of their own, so
    // they are gone for good there: a gap, never an id handed out twice.
    if (!isPostgres()) {
        EXPECT_EQ(counters(), ids) << "no id was drawn for good";
    }
    // The adds succeeded one by one, yet the caller took them back, so nothing may be announced
    // for them.
    EXPECT_TRUE(eventTexts(recorder_).empty());
}

TEST_P(ProfileFrameRoads, EmptyTablesGiveEmptyCursorsAndReleaseKeepsTheBackend) {
    CursorPtr jobs(p()->getProfileJobs());
    // An empty table is not a failure: the caller gets a cursor that ends at its first fetch,
    // while null is kept for errors. ASSERT is needed here because the next line uses the pointer.
    ASSERT_NE(jobs, nullptr);
    EXPECT_EQ(jobs->next(), FETCH_END);
    // Given up before the profile object it came from is released, so the cursor does not outlive
    // that object.
    jobs.reset();
    remakeProfile();  // releases the first object
    // The second object uses the same backend, so this add works only if releasing the first one
    // left the backend open.
    EXPECT_GT(addJob("after release"), 0);
    // Exactly one row, which shows that the add reached the same database and that nothing was
    // there before.
    EXPECT_EQ(count("JSETUP"), 1);
    KvbString text("x");
    EXPECT_EQ(p()->getErrorMessage(text).str(), "") << "an object that never failed has no reason to tell";
}

// Runs the suite over each road; roadName supplies the readable ending of the test names, so a
// failure tells which backend it happened on.
INSTANTIATE_TEST_SUITE_P(Roads, ProfileFrameRoads, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
