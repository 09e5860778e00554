// The profile data access object: profile job setups.
#include "profile/prof_rdaimpl.h"

// profile job setups
int ProfileRDAImpl::addProfileJob(const KvbString&, const KvbString&, const KvbString&, double,
                                  double, const KvbString&, const KvbString&, int) {
    refuseUnbuilt("addProfileJob", __LINE__);
    return -1;
}
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobs() {
    refuseUnbuilt("getProfileJobs", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getProfileJob(int) {
    refuseUnbuilt("getProfileJob", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::findProfileJob(int, const KvbString&, const KvbString&) {
    refuseUnbuilt("findProfileJob", __LINE__);
    return nullptr;
}
bool ProfileRDAImpl::clearProfileJob(int) {
    refuseUnbuilt("clearProfileJob", __LINE__);
    return false;
}
bool ProfileRDAImpl::deleteProfileJob(int) {
    refuseUnbuilt("deleteProfileJob", __LINE__);
    return false;
}
bool ProfileRDAImpl::updateReportProfileJob2(int, int) {
    refuseUnbuilt("updateReportProfileJob2", __LINE__);
    return false;
}
bool ProfileRDAImpl::updateProfileJob(int, const KvbString&, const KvbString&, double,
                                      const KvbString&, int) {
    refuseUnbuilt("updateProfileJob", __LINE__);
    return false;
}
bool ProfileRDAImpl::profileJobExists(const KvbString&, int) {
    refuseUnbuilt("profileJobExists", __LINE__);
    return false;
}

const std::vector<const char*>& ProfileRDAImpl::profileJobChildTables() {
    // Children before the rows they hang on, as the import that refills a
    // cleared job expects nothing of the order but a clean slate.
    static const std::vector<const char*> tables = {
        "JFRDA",  "JRCFGS", "JFLD",   "JTBLMA", "JTBLRU", "JLNKFL", "JFLDME", "JTABLE", "JDSN",
        "JGMET",  "JKEYVL", "JCMDMA", "JTBLME", "JCHPRP", "JCHART", "JALPRP", "JALERT", "JFLDPR"};
    return tables;
}
