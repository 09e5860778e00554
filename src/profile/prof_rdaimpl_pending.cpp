// Operations whose families are not built yet. Each fails with its failure
// result and one level-5 record, and runs no SQL; a family's block goes when
// its own file lands.
#include "profile/prof_rdaimpl.h"

// ----------------------------------------------------------------

// distribution storage and loading
bool ProfileRDAImpl::deleteMatchCodeDistribution(int) {
    refuseUnbuilt("deleteMatchCodeDistribution", __LINE__);
    return false;
}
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
bool ProfileRDAImpl::rdaConfigFieldExists(int, int) {
    refuseUnbuilt("rdaConfigFieldExists", __LINE__);
    return false;
}
bool ProfileRDAImpl::deleteRDAResult(int, int) {
    refuseUnbuilt("deleteRDAResult", __LINE__);
    return false;
}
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
ReposDataAccessCursor* ProfileRDAImpl::findBusinessRuleOutputs(int, const KvbString&,
                                                               const KvbString&, const KvbString&,
                                                               const KvbString&, const KvbString&) {
    refuseUnbuilt("findBusinessRuleOutputs", __LINE__);
    return nullptr;
}
bool ProfileRDAImpl::beginBusinessRuleLog() {
    refuseUnbuilt("beginBusinessRuleLog", __LINE__);
    return false;
}
bool ProfileRDAImpl::addBusinessRuleLogEntry(int, int, int, int, int, const KvbString&) {
    refuseUnbuilt("addBusinessRuleLogEntry", __LINE__);
    return false;
}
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
ReposDataAccessCursor* ProfileRDAImpl::getUnmatchedDistributionValues(int, int, bool, bool, int) {
    refuseUnbuilt("getUnmatchedDistributionValues", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getPatternDistribution(int) {
    refuseUnbuilt("getPatternDistribution", __LINE__);
    return nullptr;
}
bool ProfileRDAImpl::countUnmatchedFrequencyValues(int, int, int*, int*) {
    refuseUnbuilt("countUnmatchedFrequencyValues", __LINE__);
    return false;
}
bool ProfileRDAImpl::countFrequencyOverlap(int, int, int*, int*, int*, int*, int*) {
    refuseUnbuilt("countFrequencyOverlap", __LINE__);
    return false;
}
bool ProfileRDAImpl::getDistributionOverlap(int, int, bool, int, bool, int*, int*, int*, int*, int*,
                                            int*, int*) {
    refuseUnbuilt("getDistributionOverlap", __LINE__);
    return false;
}
