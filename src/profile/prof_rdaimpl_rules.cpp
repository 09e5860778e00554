// The profile data access object: profile job table metrics, rules and global metrics.
#include "profile/prof_rdaimpl.h"

// profile job table metrics, rules and global metrics
int ProfileRDAImpl::addProfileJobTableMetric(int, int, int, const KvbString&, const KvbString&) {
    refuseUnbuilt("addProfileJobTableMetric", __LINE__);
    return -1;
}
bool ProfileRDAImpl::addProfileJobTableMetricFieldMap(int, int, int, int, const KvbString&,
                                                      const KvbString&, const KvbString&,
                                                      const KvbString&, const KvbString&) {
    refuseUnbuilt("addProfileJobTableMetricFieldMap", __LINE__);
    return false;
}
int ProfileRDAImpl::addProfileJobTableRule(int, int, int, const KvbString&, int, int,
                                           const KvbString&) {
    refuseUnbuilt("addProfileJobTableRule", __LINE__);
    return -1;
}
bool ProfileRDAImpl::addProfileJobTableRuleField(int, int, int, int, const KvbString&,
                                                 const KvbString&, const KvbString&) {
    refuseUnbuilt("addProfileJobTableRuleField", __LINE__);
    return false;
}
bool ProfileRDAImpl::addProfileJobGlobalMetric(int, const KvbString&, const KvbString&) {
    refuseUnbuilt("addProfileJobGlobalMetric", __LINE__);
    return false;
}
bool ProfileRDAImpl::addProfileJobTableMetricFieldMap2(int, int, int, int, const KvbString&,
                                                       const KvbString&, const KvbString&,
                                                       const KvbString&, const KvbString&) {
    refuseUnbuilt("addProfileJobTableMetricFieldMap2", __LINE__);
    return false;
}
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobTableMetricFieldMaps(int, int,
                                                                         const KvbString&) {
    refuseUnbuilt("getProfileJobTableMetricFieldMaps", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getAllProfileJobTableMetricFieldMaps(int, int) {
    refuseUnbuilt("getAllProfileJobTableMetricFieldMaps", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobTableMetricInputFields(const KvbString&) {
    refuseUnbuilt("getProfileJobTableMetricInputFields", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobTableMetrics(int) {
    refuseUnbuilt("getProfileJobTableMetrics", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobTableRules(int) {
    refuseUnbuilt("getProfileJobTableRules", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobTableRuleFields(int, int, int) {
    refuseUnbuilt("getProfileJobTableRuleFields", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobGlobalMetrics(int) {
    refuseUnbuilt("getProfileJobGlobalMetrics", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getAllProfileJobTableRules(int) {
    refuseUnbuilt("getAllProfileJobTableRules", __LINE__);
    return nullptr;
}
