// Without a backend every operation of the report and result families fails
// with its failure result, leaves its out-value alone and writes one level-5
// record; the operations that change several tables open no level.
#include <gtest/gtest.h>

#include <functional>

#include "kvlog/kvlog.h"
#include "profile/prof_rdaimpl.h"
#include "profile_reports_support.h"

namespace domaintest {
namespace {

// Calls the operations of a data access object that has no backend and compares result, log and
// out-value with what a clean refusal leaves behind. Each entry wraps one call in a lambda that
// reduces its bool, cursor or count to an int, so that a single loop can check them all. The loop
// runs the entries against one shared object and opens a new log capture for each. The out-value
// is shared too and is checked once, after the loop. An operation added to these families needs
// its own entry here, because nothing in the loop discovers it.
struct NullCase {
    // Printed when a check fails; with one loop for all entries, it is what tells which operation
    // broke.
    const char* name;
    // The operation's result as -1 (an id or count), 0 (false or null) or 1.
    std::function<int(ProfileRDAImpl*)> run;
    // 0 for the calls that return a bool or a cursor, and -1 for countReportJobs, where 0 would be
    // a valid count and could not signal failure.
    int failure;
};

// Lets a bool result share the int return type of the cursor calls.
int b(bool v) { return v ? 1 : 0; }
// Turns a cursor into 0 or 1 and takes charge of it: a cursor that should not have been returned
// is released here, so a failing case does not also leak it. The pointer must not be used
// afterwards.
int c(ReposDataAccessCursor* v) {
    if (v == nullptr) return 0;
    v->release();
    return 1;
}

// A plain TEST and not a parameterised one: without a backend there are no roads to tell apart, so
// one pass is enough.
TEST(ProfileReportsFrame, WithoutABackendEveryOperationFailsWithOneRecord) {
    // 41 is an arbitrary marker that differs from the -1 and 0 used as failure results, so an
    // operation that writes either of them to its out-value is noticed.
    int out = 41;
    // A short text that is not empty stands in for the string arguments, so that neither a length
    // limit nor a check for empty text is the likely reason for a refusal.
    const KvbString t("x");
    using P = ProfileRDAImpl*;
    // Some arguments would be refused even with a backend: getFieldMetric gets index 24, one past
    // the last, and getFields gets no id at all. As the loop accepts only the record about the
    // null object, these entries also fix the order of the checks: the backend comes first, the
    // arguments second. The lambdas that use the text or the out-value capture them by reference,
    // so both must outlive the loop.
    const std::vector<NullCase> cases = {
        {"updateReportProfileJob", [](P p) { return b(p->updateReportProfileJob(1, 1)); }, 0},
        {"addReport", [&](P p) { return b(p->addReport(1, 0, t, 1.0, t, &out)); }, 0},
        {"addReportJob", [&](P p) { return b(p->addReportJob(t, 1.0, 1, &out)); }, 0},
        {"addExecutionLogEntry", [&](P p) { return b(p->addExecutionLogEntry(1, 1, t, t, 1, t)); },
         0},
        {"addReportJobConfig", [&](P p) { return b(p->addReportJobConfig(1, t, t)); }, 0},
        {"getReportsOfProfileJob", [](P p) { return c(p->getReportsOfProfileJob(1)); }, 0},
        {"getReportsWithoutProfileJob", [](P p) { return c(p->getReportsWithoutProfileJob()); }, 0},
        {"countReportJobs", [](P p) { return p->countReportJobs(1); }, -1},
        {"getReportJobs", [](P p) { return c(p->getReportJobs(-1, -1)); }, 0},
        {"getExecutionLog", [](P p) { return c(p->getExecutionLog(1)); }, 0},
        {"getReportJobConfigValue", [&](P p) { return c(p->getReportJobConfigValue(1, t)); }, 0},
        {"getReportJobsOfTable", [&](P p) { return c(p->getReportJobsOfTable(t, t, t, t)); }, 0},
        {"getReport", [](P p) { return c(p->getReport(1)); }, 0},
        {"findReportJobs", [&](P p) { return c(p->findReportJobs(&t, nullptr, nullptr, &t)); }, 0},
        {"getReportsInFolder", [](P p) { return c(p->getReportsInFolder(1)); }, 0},
        {"updateReport", [&](P p) { return b(p->updateReport(1, 1, t, t, 1)); }, 0},
        {"addDSN", [&](P p) { return b(p->addDSN(1, t, t, t, &out)); }, 0},
        {"addTable", [&](P p) { return b(p->addTable(1, t, t, t, t, t, t, 1, &out)); }, 0},
        {"addField", [&](P p) { return b(p->addField(1, 1, t, t, &out)); }, 0},
        {"getDSNs", [](P p) { return c(p->getDSNs(1)); }, 0},
        {"getDSN", [](P p) { return c(p->getDSN(1)); }, 0},
        {"getTables", [](P p) { return c(p->getTables(1, -1)); }, 0},
        {"getTable", [](P p) { return c(p->getTable(1)); }, 0},
        {"getFields", [](P p) { return c(p->getFields(-1, -1, -1, 3)); }, 0},
        {"findField", [&](P p) { return c(p->findField(1, t, t, t, t, t, 'N')); }, 0},
        {"getFieldLocation", [](P p) { return c(p->getFieldLocation(1)); }, 0},
        {"getFieldMetricHistory",
         [&](P p) { return c(p->getFieldMetricHistory(1, 2, t, t, t, t, t, 'N', 3)); }, 0},
        {"getFieldMetric", [](P p) { return c(p->getFieldMetric(1, 24)); }, 0},
        {"getFieldSummariesOfTable", [](P p) { return c(p->getFieldSummariesOfTable(1, 3)); }, 0},
        {"updateTableRowCounts", [](P p) { return b(p->updateTableRowCounts(1, 2, 3)); }, 0},
        {"updateFieldMetric", [](P p) { return b(p->updateFieldMetric(1, 0, KvbDatavar("v"))); },
         0},
        {"addTableNote", [&](P p) { return b(p->addTableNote(1, 'N', t, t, 1, &out)); }, 0},
        {"addFieldNote", [&](P p) { return b(p->addFieldNote(1, t, t, 1, &out)); }, 0},
        {"addPercentile", [](P p) { return b(p->addPercentile(1, KvbReal(0.5), KvbReal(2))); }, 0},
        {"addOutlier", [&](P p) { return b(p->addOutlier(1, true, 1, t)); }, 0},
        {"addFieldProperty", [&](P p) { return b(p->addFieldProperty(1, 1, 1, t, t)); }, 0},
        {"addFieldCategory", [](P p) { return b(p->addFieldCategory(1, 1)); }, 0},
        {"addPKFKResult", [](P p) { return b(p->addPKFKResult(1, 2, 50)); }, 0},
        {"getFieldCategoriesOfTable", [](P p) { return c(p->getFieldCategoriesOfTable(1)); }, 0},
        {"getPercentiles", [](P p) { return c(p->getPercentiles(1)); }, 0},
        {"getOutliers", [](P p) { return c(p->getOutliers(1)); }, 0},
        {"getFieldPropertyValue", [&](P p) { return c(p->getFieldPropertyValue(1, t)); }, 0},
        {"getAssignedCategories", [](P p) { return c(p->getAssignedCategories(1, 1)); }, 0},
        {"getFieldsOfCategory", [](P p) { return c(p->getFieldsOfCategory(1, 1, 3)); }, 0},
        {"getFieldSummariesOfCategory",
         [](P p) { return c(p->getFieldSummariesOfCategory(1, 3, 1)); }, 0},
        {"getPKFKResults", [](P p) { return c(p->getPKFKResults(1)); }, 0},
        {"getTableNotes", [](P p) { return c(p->getTableNotes(1, 'T', 1)); }, 0},
        {"getFieldNotes", [](P p) { return c(p->getFieldNotes(1, 1)); }, 0},
        {"getTableTasks", [](P p) { return c(p->getTableTasks(1)); }, 0},
        {"deleteTableNote", [](P p) { return b(p->deleteTableNote(1)); }, 0},
        {"deleteFieldNote", [](P p) { return b(p->deleteFieldNote(1)); }, 0},
        {"deleteFieldProperty", [&](P p) { return b(p->deleteFieldProperty(1, t)); }, 0},
        {"deleteFieldCategories", [](P p) { return b(p->deleteFieldCategories(1, -1)); }, 0},
        {"deletePKFKResult", [](P p) { return b(p->deletePKFKResult(1, 2)); }, 0},
        {"addAlert",
         [&](P p) { return b(p->addAlert(1, t, t, t, t, t, t, t, t, t, t, t, t, &out)); }, 0},
        {"addAlertProperty", [&](P p) { return b(p->addAlertProperty(1, t, t)); }, 0},
        {"addChart", [&](P p) { return b(p->addChart(1, 1, t, t, &out)); }, 0},
        {"addChartTable", [&](P p) { return b(p->addChartTable(1, t, t, t, t, t, t)); }, 0},
        {"addChartCategory", [](P p) { return b(p->addChartCategory(1, 1)); }, 0},
        {"addChartData", [&](P p) { return b(p->addChartData(1, t, 1, t)); }, 0},
        {"getAlerts", [](P p) { return c(p->getAlerts(1)); }, 0},
        {"getAlertProperties", [](P p) { return c(p->getAlertProperties(1)); }, 0},
        {"getCategoryCharts", [&](P p) { return c(p->getCategoryCharts(t, 1, 1, 1, 1)); }, 0},
        {"getTableCharts",
         [&](P p) { return c(p->getTableCharts(t, -1, -1, -1, t, t, t, t, t, 'T')); }, 0},
        {"getChartData", [](P p) { return c(p->getChartData(1)); }, 0},
        {"updateChartName", [&](P p) { return b(p->updateChartName(1, t)); }, 0},
        {"updateCategoryChart", [&](P p) { return b(p->updateCategoryChart(1, t, 1)); }, 0},
        {"updateChartTable", [&](P p) { return b(p->updateChartTable(1, t, t, t, t, t, t)); }, 0},
        {"deleteReportJobCharts", [](P p) { return b(p->deleteReportJobCharts(1)); }, 0},
        {"deleteChart", [](P p) { return b(p->deleteChart(1)); }, 0},
        {"deleteChartData", [](P p) { return b(p->deleteChartData(1)); }, 0},
        {"addMatchCodeDefinition",
         [&](P p) { return b(p->addMatchCodeDefinition(t, "1", t, &out)); }, 0},
        {"addTextFileInfo",
         [&](P p) { return b(p->addTextFileInfo(t, t, t, t, 1, 1, 1, true, 1, 1, true)); }, 0},
        {"addTextFileFieldInfo", [&](P p) { return b(p->addTextFileFieldInfo(t, t, t, 1, 1, 1)); },
         0},
        {"getMatchCodeDefinition", [](P p) { return c(p->getMatchCodeDefinition(1)); }, 0},
        {"getMatchCodeDefinitionByName",
         [&](P p) { return c(p->getMatchCodeDefinitionByName(t, "1", t)); }, 0},
        {"getTextFileInfos", [](P p) { return c(p->getTextFileInfos()); }, 0},
        {"getTextFileFieldInfos", [&](P p) { return c(p->getTextFileFieldInfos(t)); }, 0},
        {"deleteTextFileInfo", [&](P p) { return b(p->deleteTextFileInfo(t)); }, 0},
    };
    // Built directly from the implementation class, since the backend has to be null from the
    // start. The smart pointer owns the object for the whole test.
    ProfilePtr object(new ProfileRDAImpl(nullptr));
    // The cast down is valid because the object was created as exactly this class one line
    // earlier. The pointer does not own anything and is good only as long as the smart pointer
    // lives.
    auto* impl = static_cast<ProfileRDAImpl*>(object.get());
    // The object is not rebuilt between entries, so each call must also leave it fit to refuse the
    // next one in the same way.
    for (const NullCase& n : cases) {
        // Created inside the loop so that the records of earlier entries do not count towards this
        // one.
        KvlogCaptureScope capture;
        EXPECT_EQ(n.run(impl), n.failure) << n.name;
        // Compares the whole list, so a second record fails the test as well as a missing one. An
        // operation that logged the null backend and then went on to log a failed step would show
        // up here.
        EXPECT_EQ(errorTexts(capture),
                  std::vector<std::string>{"Repository Data Access object is null"})
            << n.name;
    }
    // One check is enough for all entries that pass the address: none of them sets the value back,
    // so a stray write by an earlier one would still be visible, unless it happened to be 41.
    EXPECT_EQ(out, 41);
}

}  // namespace
}  // namespace domaintest
