// The profile data access object: profile job redundancy configurations.
#include "profile/prof_rdaimpl.h"

// profile job redundancy configurations
int ProfileRDAImpl::addProfileJobRDAConfig(int, const KvbString&, const KvbString&,
                                           const KvbString&, const KvbString&, const KvbString&) {
    refuseUnbuilt("addProfileJobRDAConfig", __LINE__);
    return -1;
}
bool ProfileRDAImpl::addProfileJobRDAConfigField(int, int, const KvbString&, const KvbString&,
                                                 const KvbString&, const KvbString&,
                                                 const KvbString&, const KvbString&) {
    refuseUnbuilt("addProfileJobRDAConfigField", __LINE__);
    return false;
}
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobRDAConfigs(int) {
    refuseUnbuilt("getProfileJobRDAConfigs", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobRDAConfigByName(int, const KvbString&,
                                                                    const KvbString&,
                                                                    const KvbString&,
                                                                    const KvbString&) {
    refuseUnbuilt("getProfileJobRDAConfigByName", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobRDAConfigFields(int, int) {
    refuseUnbuilt("getProfileJobRDAConfigFields", __LINE__);
    return nullptr;
}
bool ProfileRDAImpl::profileJobRDAConfigFieldExists(int, const KvbString&, const KvbString&,
                                                    const KvbString&, const KvbString&,
                                                    const KvbString&) {
    refuseUnbuilt("profileJobRDAConfigFieldExists", __LINE__);
    return false;
}
