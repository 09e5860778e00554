// Operations whose families are not built yet. Each fails with its failure
// result and one level-5 record, and runs no SQL; a family's block goes when
// its own file lands.
#include "profile/prof_rdaimpl.h"

// reports and report jobs
bool ProfileRDAImpl::updateReportProfileJob(int, int) {
    // The name goes in as a literal and __LINE__ expands at this call, so the record points at the
    // operation that was asked for and not at the shared helper. A copied block needs its string
    // changed by hand, since the compiler cannot compare it with the method's name.
    refuseUnbuilt("updateReportProfileJob", __LINE__);
    // The result is set here and not taken from refuseUnbuilt, which lets each block return the
    // failure value that fits its own return type.
    return false;
}
// The last parameter is an output pointer. It is unnamed and never written, so after a false
// return the caller's variable still holds what it held before; test the result before using it.
bool ProfileRDAImpl::addReport(int, int, const KvbString&, double, const KvbString&, int*) {
    refuseUnbuilt("addReport", __LINE__);
    return false;
}
bool ProfileRDAImpl::addReportJob(const KvbString&, double, int, int*) {
    refuseUnbuilt("addReportJob", __LINE__);
    return false;
}
// The texts are neither read nor kept, so the caller may release them right after the call. The
// entry is not queued for later either: a caller that still needs it must hold on to it.
bool ProfileRDAImpl::addExecutionLogEntry(int, int, const KvbString&, const KvbString&, int,
                                          const KvbString&) {
    refuseUnbuilt("addExecutionLogEntry", __LINE__);
    return false;
}
bool ProfileRDAImpl::addReportJobConfig(int, const KvbString&, const KvbString&) {
    refuseUnbuilt("addReportJobConfig", __LINE__);
    return false;
}
// A null cursor is different from a cursor without rows: it says nothing about whether the job has
// reports. Test the pointer before the first fetch.
ReposDataAccessCursor* ProfileRDAImpl::getReportsOfProfileJob(int) {
    refuseUnbuilt("getReportsOfProfileJob", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getReportsWithoutProfileJob() {
    refuseUnbuilt("getReportsWithoutProfileJob", __LINE__);
    return nullptr;
}
// The one operation here that returns a number. -1 lies outside the range of a real count, while 0
// would read as "no report jobs". Test for a negative value before adding it up: a running total
// of 5 would otherwise become 4.
int ProfileRDAImpl::countReportJobs(int) {
    refuseUnbuilt("countReportJobs", __LINE__);
    return -1;
}
ReposDataAccessCursor* ProfileRDAImpl::getReportJobs(int, int) {
    refuseUnbuilt("getReportJobs", __LINE__);
    return nullptr;
}
// No cursor is created, so the caller has nothing to release, and an owner such as ReposCursorPtr
// built on this null tests as empty.
ReposDataAccessCursor* ProfileRDAImpl::getExecutionLog(int) {
    refuseUnbuilt("getExecutionLog", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getReportJobConfigValue(int, const KvbString&) {
    refuseUnbuilt("getReportJobConfigValue", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getReportJobsOfTable(const KvbString&, const KvbString&,
                                                            const KvbString&, const KvbString&) {
    refuseUnbuilt("getReportJobsOfTable", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getReport(int) {
    refuseUnbuilt("getReport", __LINE__);
    return nullptr;
}
// The filters are pointers, unlike the references of getReportJobsOfTable, so a caller can pass
// null for one. None is dereferenced, which makes null, empty and filled filters end alike.
ReposDataAccessCursor* ProfileRDAImpl::findReportJobs(const KvbString*, const KvbString*,
                                                      const KvbString*, const KvbString*) {
    refuseUnbuilt("findReportJobs", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getReportsInFolder(int) {
    refuseUnbuilt("getReportsInFolder", __LINE__);
    return nullptr;
}
// After false the stored report is as it was before the call. A caller that has already changed
// its own copy has to reload or undo it.
bool ProfileRDAImpl::updateReport(int, int, const KvbString&, const KvbString&, int) {
    refuseUnbuilt("updateReport", __LINE__);
    return false;
}

// profiled sources, tables and fields
bool ProfileRDAImpl::addDSN(int, const KvbString&, const KvbString&, const KvbString&, int*) {
    // When adding a source with its tables and fields, stop at the first false: nothing comes back
    // through the pointer that a following addTable could use.
    refuseUnbuilt("addDSN", __LINE__);
    return false;
}
bool ProfileRDAImpl::addTable(int, const KvbString&, const KvbString&, const KvbString&,
                              const KvbString&, const KvbString&, const KvbString&, int, int*) {
    refuseUnbuilt("addTable", __LINE__);
    return false;
}
bool ProfileRDAImpl::addField(int, int, const KvbString&, const KvbString&, int*) {
    refuseUnbuilt("addField", __LINE__);
    return false;
}
ReposDataAccessCursor* ProfileRDAImpl::getDSNs(int) {
    refuseUnbuilt("getDSNs", __LINE__);
    return nullptr;
}
// This name and getDSNs differ by one letter, as do getTable and getTables below. The literal has
// to match exactly, or the record sends its reader to the other lookup.
ReposDataAccessCursor* ProfileRDAImpl::getDSN(int) {
    refuseUnbuilt("getDSN", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getTables(int, int) {
    refuseUnbuilt("getTables", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getTable(int) {
    refuseUnbuilt("getTable", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getFields(int, int, int, int) {
    refuseUnbuilt("getFields", __LINE__);
    return nullptr;
}
// Null must not be taken as "no such field". A caller that adds a field whenever the search finds
// none needs to keep the two outcomes apart.
ReposDataAccessCursor* ProfileRDAImpl::findField(int, const KvbString&, const KvbString&,
                                                 const KvbString&, const KvbString&,
                                                 const KvbString&, char) {
    refuseUnbuilt("findField", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getFieldLocation(int) {
    refuseUnbuilt("getFieldLocation", __LINE__);
    return nullptr;
}
// A member defined outside its class has to repeat the declared parameter types exactly. Changing
// one of them here without the header stops the build, even though the body uses none.
ReposDataAccessCursor* ProfileRDAImpl::getFieldMetricHistory(int, int, const KvbString&,
                                                             const KvbString&, const KvbString&,
                                                             const KvbString&, const KvbString&,
                                                             char, int) {
    refuseUnbuilt("getFieldMetricHistory", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getFieldMetric(int, int) {
    refuseUnbuilt("getFieldMetric", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getFieldSummariesOfTable(int, int) {
    refuseUnbuilt("getFieldSummariesOfTable", __LINE__);
    return nullptr;
}
// The refusal keeps no memory of earlier calls, so a retry cannot succeed: it returns false again
// and adds one more record.
bool ProfileRDAImpl::updateTableRowCounts(int, int, int) {
    refuseUnbuilt("updateTableRowCounts", __LINE__);
    return false;
}
// The KvbDatavar is not inspected. False therefore says nothing about whether the value's type or
// range would suit the metric.
bool ProfileRDAImpl::updateFieldMetric(int, int, const KvbDatavar&) {
    refuseUnbuilt("updateFieldMetric", __LINE__);
    return false;
}

// per-field results
bool ProfileRDAImpl::addTableNote(int, char, const KvbString&, const KvbString&, int, int*) {
    // The char is not checked, so a supported and an unsupported value fail alike; do not use this
    // result to probe for valid ones.
    refuseUnbuilt("addTableNote", __LINE__);
    return false;
}
bool ProfileRDAImpl::addFieldNote(int, const KvbString&, const KvbString&, int, int*) {
    refuseUnbuilt("addFieldNote", __LINE__);
    return false;
}
// There is no output pointer here, so the return value is the caller's only direct sign that the
// percentile was not stored.
bool ProfileRDAImpl::addPercentile(int, const KvbReal&, const KvbReal&) {
    refuseUnbuilt("addPercentile", __LINE__);
    return false;
}
bool ProfileRDAImpl::addOutlier(int, bool, int, const KvbString&) {
    refuseUnbuilt("addOutlier", __LINE__);
    return false;
}
bool ProfileRDAImpl::addFieldProperty(int, int, int, const KvbString&, const KvbString&) {
    refuseUnbuilt("addFieldProperty", __LINE__);
    return false;
}
bool ProfileRDAImpl::addFieldCategory(int, int) {
    refuseUnbuilt("addFieldCategory", __LINE__);
    return false;
}
bool ProfileRDAImpl::addPKFKResult(int, int, double) {
    refuseUnbuilt("addPKFKResult", __LINE__);
    return false;
}
ReposDataAccessCursor* ProfileRDAImpl::getFieldCategoriesOfTable(int) {
    refuseUnbuilt("getFieldCategoriesOfTable", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getPercentiles(int) {
    refuseUnbuilt("getPercentiles", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getOutliers(int) {
    refuseUnbuilt("getOutliers", __LINE__);
    return nullptr;
}
// The result is a cursor and not the value itself. A caller with a default for unset properties
// should apply it after an empty fetch, not on null, which means the question was never asked.
ReposDataAccessCursor* ProfileRDAImpl::getFieldPropertyValue(int, const KvbString&) {
    refuseUnbuilt("getFieldPropertyValue", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getAssignedCategories(int, int) {
    refuseUnbuilt("getAssignedCategories", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getFieldsOfCategory(int, int, int) {
    refuseUnbuilt("getFieldsOfCategory", __LINE__);
    return nullptr;
}
// The parameter list equals that of getFieldsOfCategory, so a call to the wrong one of the two
// still compiles; the name in the record is what tells them apart.
ReposDataAccessCursor* ProfileRDAImpl::getFieldSummariesOfCategory(int, int, int) {
    refuseUnbuilt("getFieldSummariesOfCategory", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getPKFKResults(int) {
    refuseUnbuilt("getPKFKResults", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getTableNotes(int, char, int) {
    refuseUnbuilt("getTableNotes", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getFieldNotes(int, int) {
    refuseUnbuilt("getFieldNotes", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getTableTasks(int) {
    refuseUnbuilt("getTableTasks", __LINE__);
    return nullptr;
}
// A refused delete is not a delete that found no row. If the note exists it is still stored, so a
// caller should not drop it from its own list on false.
bool ProfileRDAImpl::deleteTableNote(int) {
    refuseUnbuilt("deleteTableNote", __LINE__);
    return false;
}
bool ProfileRDAImpl::deleteFieldNote(int) {
    refuseUnbuilt("deleteFieldNote", __LINE__);
    return false;
}
// Replacing a property by deleting and then adding gets false from both steps, and the stored
// property stays in place.
bool ProfileRDAImpl::deleteFieldProperty(int, const KvbString&) {
    refuseUnbuilt("deleteFieldProperty", __LINE__);
    return false;
}
bool ProfileRDAImpl::deleteFieldCategories(int, int) {
    refuseUnbuilt("deleteFieldCategories", __LINE__);
    return false;
}
bool ProfileRDAImpl::deletePKFKResult(int, int) {
    refuseUnbuilt("deletePKFKResult", __LINE__);
    return false;
}

// report alerts and charts
bool ProfileRDAImpl::addAlert(int, const KvbString&, const KvbString&, const KvbString&,
                              const KvbString&, const KvbString&, const KvbString&,
                              const KvbString&, const KvbString&, const KvbString&,
                              const KvbString&, const KvbString&, const KvbString&, int*) {
    // Twelve neighbouring texts share one type, so the compiler cannot catch two that are
    // exchanged. A refusal hides such a mix-up as well; check the order at the call sites against
    // the header before relying on a real body.
    refuseUnbuilt("addAlert", __LINE__);
    return false;
}
// After a refused addAlert there is no new alert to attach anything to. Sending its properties
// anyway yields one further record for each.
bool ProfileRDAImpl::addAlertProperty(int, const KvbString&, const KvbString&) {
    refuseUnbuilt("addAlertProperty", __LINE__);
    return false;
}
bool ProfileRDAImpl::addChart(int, int, const KvbString&, const KvbString&, int*) {
    refuseUnbuilt("addChart", __LINE__);
    return false;
}
bool ProfileRDAImpl::addChartTable(int, const KvbString&, const KvbString&, const KvbString&,
                                   const KvbString&, const KvbString&, const KvbString&) {
    refuseUnbuilt("addChartTable", __LINE__);
    return false;
}
bool ProfileRDAImpl::addChartCategory(int, int) {
    refuseUnbuilt("addChartCategory", __LINE__);
    return false;
}
// A caller that sends its values in a loop should leave at the first false. Ten values sent
// regardless leave ten records and no stored data.
bool ProfileRDAImpl::addChartData(int, const KvbString&, int, const KvbString&) {
    refuseUnbuilt("addChartData", __LINE__);
    return false;
}
ReposDataAccessCursor* ProfileRDAImpl::getAlerts(int) {
    refuseUnbuilt("getAlerts", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getAlertProperties(int) {
    refuseUnbuilt("getAlertProperties", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getCategoryCharts(const KvbString&, int, int, int, int) {
    refuseUnbuilt("getCategoryCharts", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getTableCharts(const KvbString&, int, int, int,
                                                      const KvbString&, const KvbString&,
                                                      const KvbString&, const KvbString&,
                                                      const KvbString&, char) {
    refuseUnbuilt("getTableCharts", __LINE__);
    return nullptr;
}
// Null differs from a chart that has no data: drawing an empty chart on null would hide the
// refusal from the user.
ReposDataAccessCursor* ProfileRDAImpl::getChartData(int) {
    refuseUnbuilt("getChartData", __LINE__);
    return nullptr;
}
bool ProfileRDAImpl::updateChartName(int, const KvbString&) {
    refuseUnbuilt("updateChartName", __LINE__);
    return false;
}
bool ProfileRDAImpl::updateCategoryChart(int, const KvbString&, int) {
    refuseUnbuilt("updateCategoryChart", __LINE__);
    return false;
}
// Takes the same parameter types as addChartTable, so here too only the name distinguishes an
// update from an insert at the call.
bool ProfileRDAImpl::updateChartTable(int, const KvbString&, const KvbString&, const KvbString&,
                                      const KvbString&, const KvbString&, const KvbString&) {
    refuseUnbuilt("updateChartTable", __LINE__);
    return false;
}
// Does not go through deleteChart or deleteChartData, so one call leaves one record, and no chart
// is removed halfway.
bool ProfileRDAImpl::deleteReportJobCharts(int) {
    refuseUnbuilt("deleteReportJobCharts", __LINE__);
    return false;
}
bool ProfileRDAImpl::deleteChart(int) {
    refuseUnbuilt("deleteChart", __LINE__);
    return false;
}
bool ProfileRDAImpl::deleteChartData(int) {
    refuseUnbuilt("deleteChartData", __LINE__);
    return false;
}

// match code definitions and text-file formats
bool ProfileRDAImpl::addMatchCodeDefinition(const KvbString&, const KvbString&, const KvbString&,
                                            int*) {
    // The output pointer stays untouched. A caller that presets its variable to -1 and ignores
    // false could pass that on to addRDAConfig, which takes -1 as "no definition" and would store
    // the configuration without one.
    refuseUnbuilt("addMatchCodeDefinition", __LINE__);
    return false;
}
bool ProfileRDAImpl::addTextFileInfo(const KvbString&, const KvbString&, const KvbString&,
                                     const KvbString&, int, int, int, bool, int, int, bool) {
    // int and bool convert into each other silently, so exchanged numbers and flags in this list
    // compile without an error. Keep the order of the header when calling it.
    refuseUnbuilt("addTextFileInfo", __LINE__);
    return false;
}
bool ProfileRDAImpl::addTextFileFieldInfo(const KvbString&, const KvbString&, const KvbString&, int,
                                          int, int) {
    // Refuses on its own and does not look at whether addTextFileInfo was called first, so success
    // of the parent entry cannot be inferred from this result.
    refuseUnbuilt("addTextFileFieldInfo", __LINE__);
    return false;
}
// addRDAConfig calls this for a definition id other than -1. The null returned here becomes
// FETCH_ERROR there, so that call ends with false before its insert and logs no second reason of
// its own.
ReposDataAccessCursor* ProfileRDAImpl::getMatchCodeDefinition(int) {
    refuseUnbuilt("getMatchCodeDefinition", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getMatchCodeDefinitionByName(const KvbString&,
                                                                    const KvbString&,
                                                                    const KvbString&) {
    refuseUnbuilt("getMatchCodeDefinitionByName", __LINE__);
    return nullptr;
}
// Null is not an empty list: a caller that offers to create a first format when none exist should
// do so only on a cursor without rows.
ReposDataAccessCursor* ProfileRDAImpl::getTextFileInfos() {
    refuseUnbuilt("getTextFileInfos", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getTextFileFieldInfos(const KvbString&) {
    refuseUnbuilt("getTextFileFieldInfos", __LINE__);
    return nullptr;
}
bool ProfileRDAImpl::deleteTextFileInfo(const KvbString&) {
    refuseUnbuilt("deleteTextFileInfo", __LINE__);
    return false;
}

// ----------------------------------------------------------------

// distribution storage and loading
bool ProfileRDAImpl::deleteMatchCodeDistribution(int) {
    refuseUnbuilt("deleteMatchCodeDistribution", __LINE__);
    return false;
}
// The begin, add and end calls of the distributions share no state here. Each refuses by itself,
// so a false from begin is the point to stop; going on gives one more record for each value and
// another for the end call.
bool ProfileRDAImpl::beginFrequencyDistribution(int, bool, int) {
    refuseUnbuilt("beginFrequencyDistribution", __LINE__);
    return false;
}
bool ProfileRDAImpl::beginPatternDistribution(int) {
    refuseUnbuilt("beginPatternDistribution", __LINE__);
    return false;
}
bool ProfileRDAImpl::beginMatchCodeDistribution(int) {
    refuseUnbuilt("beginMatchCodeDistribution", __LINE__);
    return false;
}
// The last argument is 64 bits wide. Keep it so on both sides of the call, because an int would
// not hold anything above 2147483647.
bool ProfileRDAImpl::addFrequencyValue(int, const KvbString&, const KvbString&, std::int64_t) {
    refuseUnbuilt("addFrequencyValue", __LINE__);
    return false;
}
bool ProfileRDAImpl::addPatternValue(int, const KvbString&, std::int64_t) {
    refuseUnbuilt("addPatternValue", __LINE__);
    return false;
}
bool ProfileRDAImpl::addMatchCodeValue(int, const KvbString&, const KvbString&, std::int64_t, int) {
    refuseUnbuilt("addMatchCodeValue", __LINE__);
    return false;
}
// Nothing was buffered by the add calls, so false here means that no value reached storage, not
// that only the last part is missing.
bool ProfileRDAImpl::endFrequencyDistribution(int) {
    refuseUnbuilt("endFrequencyDistribution", __LINE__);
    return false;
}
bool ProfileRDAImpl::endPatternDistribution(int) {
    refuseUnbuilt("endPatternDistribution", __LINE__);
    return false;
}
bool ProfileRDAImpl::endMatchCodeDistribution(int) {
    refuseUnbuilt("endMatchCodeDistribution", __LINE__);
    return false;
}

// cascade delete of report jobs
bool ProfileRDAImpl::deleteReportJobs(int, int, int, bool) {
    // The refusal comes before any step, so no job loses part of its dependent rows. The bool
    // makes no difference to that.
    refuseUnbuilt("deleteReportJobs", __LINE__);
    return false;
}

// redundancy analysis configurations and results
bool ProfileRDAImpl::addRDAConfig(int, const KvbString&, const KvbString&, int, int*) {
    refuseUnbuilt("addRDAConfig", __LINE__);
    return false;
}
bool ProfileRDAImpl::addRDAConfigField(int, int, int) {
    refuseUnbuilt("addRDAConfigField", __LINE__);
    return false;
}
bool ProfileRDAImpl::addRDAResult(int, int, int, int, int, int, int, int, int, int, int) {
    refuseUnbuilt("addRDAResult", __LINE__);
    return false;
}
ReposDataAccessCursor* ProfileRDAImpl::getRDAConfigs(int) {
    refuseUnbuilt("getRDAConfigs", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getRDAConfigByName(const KvbString&, int) {
    refuseUnbuilt("getRDAConfigByName", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getRDAConfig(int) {
    refuseUnbuilt("getRDAConfig", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getRDAConfigsOfField(int) {
    refuseUnbuilt("getRDAConfigsOfField", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getRDAConfigFields(int) {
    refuseUnbuilt("getRDAConfigFields", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::findRDAConfigFields(int, int) {
    refuseUnbuilt("findRDAConfigFields", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getRDAResults(int, int, int, bool) {
    refuseUnbuilt("getRDAResults", __LINE__);
    return nullptr;
}
bool ProfileRDAImpl::deleteRDAConfig(int) {
    refuseUnbuilt("deleteRDAConfig", __LINE__);
    return false;
}
bool ProfileRDAImpl::updateRDAConfig(int, const KvbString&, const KvbString&, int) {
    refuseUnbuilt("updateRDAConfig", __LINE__);
    return false;
}
bool ProfileRDAImpl::deleteRDAConfigField(int, int) {
    refuseUnbuilt("deleteRDAConfigField", __LINE__);
    return false;
}
bool ProfileRDAImpl::deleteRDAConfigFields(int) {
    refuseUnbuilt("deleteRDAConfigFields", __LINE__);
    return false;
}
// False has two readings for a yes-or-no question: the field is absent, or the question was not
// answered. Here it is the second, and only the record shows it.
bool ProfileRDAImpl::rdaConfigFieldExists(int, int) {
    refuseUnbuilt("rdaConfigFieldExists", __LINE__);
    return false;
}
bool ProfileRDAImpl::deleteRDAResult(int, int) {
    refuseUnbuilt("deleteRDAResult", __LINE__);
    return false;
}
// Refuses under its own name and does not forward to updateRDAConfig, so the log shows which of
// the two entry points was used, and shows it once.
bool ProfileRDAImpl::updateRDAConfig2(int, const KvbString&, const KvbString&, int) {
    refuseUnbuilt("updateRDAConfig2", __LINE__);
    return false;
}
bool ProfileRDAImpl::deleteRDAConfig2(int) {
    refuseUnbuilt("deleteRDAConfig2", __LINE__);
    return false;
}
bool ProfileRDAImpl::deleteRDAConfigFields2(int, int) {
    refuseUnbuilt("deleteRDAConfigFields2", __LINE__);
    return false;
}
bool ProfileRDAImpl::deleteRDAResults(int, int, int) {
    refuseUnbuilt("deleteRDAResults", __LINE__);
    return false;
}

// custom metric and business rule outputs and the business rule log
bool ProfileRDAImpl::addCustomMetricOutput(int, int, int, const KvbString&, const KvbString&,
                                           const KvbString&, const KvbString&, int) {
    refuseUnbuilt("addCustomMetricOutput", __LINE__);
    return false;
}
bool ProfileRDAImpl::addBusinessRuleOutput(int, int, int, int, const KvbString&, const KvbString&,
                                           int) {
    // Rule outputs and the rule log are separate operations: this refusal neither opens nor needs
    // beginBusinessRuleLog.
    refuseUnbuilt("addBusinessRuleOutput", __LINE__);
    return false;
}
ReposDataAccessCursor* ProfileRDAImpl::getCustomMetricOutputs(int) {
    refuseUnbuilt("getCustomMetricOutputs", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getCustomMetricOutputTrail(int, const KvbString&) {
    refuseUnbuilt("getCustomMetricOutputTrail", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::findCustomMetricOutputs(int, const KvbString&,
                                                               const KvbString&, const KvbString&,
                                                               const KvbString&, const KvbString&) {
    refuseUnbuilt("findCustomMetricOutputs", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getBusinessRuleOutputs(int, int) {
    refuseUnbuilt("getBusinessRuleOutputs", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getBusinessRuleLog(int, int, bool) {
    refuseUnbuilt("getBusinessRuleLog", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getBusinessRuleOutputTrail(int, const KvbString&) {
    refuseUnbuilt("getBusinessRuleOutputTrail", __LINE__);
    return nullptr;
}
// Has the same parameter types as findCustomMetricOutputs, so a call meant for the metric search
// compiles here as well.
ReposDataAccessCursor* ProfileRDAImpl::findBusinessRuleOutputs(int, const KvbString&,
                                                               const KvbString&, const KvbString&,
                                                               const KvbString&, const KvbString&) {
    refuseUnbuilt("findBusinessRuleOutputs", __LINE__);
    return nullptr;
}
// Takes no arguments, so nothing the caller changes can make it succeed. Treat false as "no log is
// open" and skip the entries and the end call.
bool ProfileRDAImpl::beginBusinessRuleLog() {
    refuseUnbuilt("beginBusinessRuleLog", __LINE__);
    return false;
}
bool ProfileRDAImpl::addBusinessRuleLogEntry(int, int, int, int, int, const KvbString&) {
    refuseUnbuilt("addBusinessRuleLogEntry", __LINE__);
    return false;
}
// Returns false whether or not a begin call came before it; it cannot be used to find out if a log
// was open.
bool ProfileRDAImpl::endBusinessRuleLog() {
    refuseUnbuilt("endBusinessRuleLog", __LINE__);
    return false;
}

// distribution queries and overlap statistics
ReposDataAccessCursor* ProfileRDAImpl::getUnmatchedFrequencyValues(int, int, bool) {
    refuseUnbuilt("getUnmatchedFrequencyValues", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getDistribution(int, bool, bool, int) {
    refuseUnbuilt("getDistribution", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getMatchedDistributionValues(int, int, bool, bool, int) {
    refuseUnbuilt("getMatchedDistributionValues", __LINE__);
    return nullptr;
}
// Takes the same parameter types as getMatchedDistributionValues although it asks the opposite
// question, so an exchanged call shows up only through the logged name.
ReposDataAccessCursor* ProfileRDAImpl::getUnmatchedDistributionValues(int, int, bool, bool, int) {
    refuseUnbuilt("getUnmatchedDistributionValues", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getPatternDistribution(int) {
    refuseUnbuilt("getPatternDistribution", __LINE__);
    return nullptr;
}
// Neither output is set, not even to zero. Initialise both variables or leave them alone after
// false; a zero found there is the caller's own.
bool ProfileRDAImpl::countUnmatchedFrequencyValues(int, int, int*, int*) {
    refuseUnbuilt("countUnmatchedFrequencyValues", __LINE__);
    return false;
}
bool ProfileRDAImpl::countFrequencyOverlap(int, int, int*, int*, int*, int*, int*) {
    refuseUnbuilt("countFrequencyOverlap", __LINE__);
    return false;
}
// Seven outputs stay unwritten. Ratios must not be formed from them after false, since a divisor
// the caller had set to 0 would still be 0.
bool ProfileRDAImpl::getDistributionOverlap(int, int, bool, int, bool, int*, int*, int*, int*, int*,
                                            int*, int*) {
    refuseUnbuilt("getDistributionOverlap", __LINE__);
    return false;
}
