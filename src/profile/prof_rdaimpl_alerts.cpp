// The profile data access object: profile job alerts and charts.
#include "profile/prof_rdaimpl.h"

// profile job alerts and charts
int ProfileRDAImpl::addProfileJobAlert(int, const KvbString&, const KvbString&, const KvbString&,
                                       const KvbString&, const KvbString&, const KvbString&,
                                       const KvbString&, const KvbString&, const KvbString&,
                                       const KvbString&, const KvbString&) {
    refuseUnbuilt("addProfileJobAlert", __LINE__);
    return -1;
}
bool ProfileRDAImpl::setProfileJobAlertProperty(int, int, const KvbString&, const KvbString&) {
    refuseUnbuilt("setProfileJobAlertProperty", __LINE__);
    return false;
}
int ProfileRDAImpl::addProfileJobChart(int, const KvbString&, const KvbString&, const KvbString&,
                                       const KvbString&, const KvbString&, const KvbString&,
                                       const KvbString&, const KvbString&) {
    refuseUnbuilt("addProfileJobChart", __LINE__);
    return -1;
}
bool ProfileRDAImpl::addProfileJobChartProperty(int, int, const KvbString&, int, const KvbString&) {
    refuseUnbuilt("addProfileJobChartProperty", __LINE__);
    return false;
}
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobAlerts(int) {
    refuseUnbuilt("getProfileJobAlerts", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobAlertProperties(int) {
    refuseUnbuilt("getProfileJobAlertProperties", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobCharts(int) {
    refuseUnbuilt("getProfileJobCharts", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobChartProperties(int) {
    refuseUnbuilt("getProfileJobChartProperties", __LINE__);
    return nullptr;
}
