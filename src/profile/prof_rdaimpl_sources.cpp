// The profile data access object: profile job sources, tables and fields.
#include "profile/prof_rdaimpl.h"

// profile job sources, tables and fields
bool ProfileRDAImpl::addProfileJobKeyValue(int, const KvbString&, const KvbString&) {
    refuseUnbuilt("addProfileJobKeyValue", __LINE__);
    return false;
}
int ProfileRDAImpl::addProfileJobDSN(int, const KvbString&, const KvbString&, const KvbString&) {
    refuseUnbuilt("addProfileJobDSN", __LINE__);
    return -1;
}
int ProfileRDAImpl::addProfileJobTable(int, int, const KvbString&, const KvbString&,
                                       const KvbString&, const KvbString&, const KvbString&,
                                       const KvbString&, int, const KvbString&, const KvbString&,
                                       const KvbString&, int, int, int, const KvbString&, int, int,
                                       const KvbString&) {
    refuseUnbuilt("addProfileJobTable", __LINE__);
    return -1;
}
int ProfileRDAImpl::addProfileJobField(int, int, int, const KvbString&, const KvbString&, int) {
    refuseUnbuilt("addProfileJobField", __LINE__);
    return -1;
}
bool ProfileRDAImpl::addProfileJobFieldMetric(int, int, int, int, const KvbString&,
                                              const KvbString&) {
    refuseUnbuilt("addProfileJobFieldMetric", __LINE__);
    return false;
}
bool ProfileRDAImpl::addProfileJobFieldProperty(int, int, int, int, const KvbString&,
                                                const KvbString&) {
    refuseUnbuilt("addProfileJobFieldProperty", __LINE__);
    return false;
}
bool ProfileRDAImpl::addProfileJobFieldLink(int, int, const KvbString&, const KvbString&,
                                            const KvbString&, const KvbString&, const KvbString&,
                                            const KvbString&, const KvbString&) {
    refuseUnbuilt("addProfileJobFieldLink", __LINE__);
    return false;
}
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobKeyValues(int) {
    refuseUnbuilt("getProfileJobKeyValues", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobDSNs(int) {
    refuseUnbuilt("getProfileJobDSNs", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobTables(int) {
    refuseUnbuilt("getProfileJobTables", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobFields(int, int) {
    refuseUnbuilt("getProfileJobFields", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobFieldMetrics(int, int, int) {
    refuseUnbuilt("getProfileJobFieldMetrics", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobFieldProperties(int, int, int) {
    refuseUnbuilt("getProfileJobFieldProperties", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobFieldLinks(int, const KvbString&) {
    refuseUnbuilt("getProfileJobFieldLinks", __LINE__);
    return nullptr;
}
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobDSNTables(int) {
    refuseUnbuilt("getProfileJobDSNTables", __LINE__);
    return nullptr;
}
bool ProfileRDAImpl::getProfileJobDSNId(int, const KvbString&, int*) {
    refuseUnbuilt("getProfileJobDSNId", __LINE__);
    return false;
}
bool ProfileRDAImpl::getProfileJobTableId(int, int, const KvbString&, const KvbString&,
                                          const KvbString&, const KvbString&, const KvbString&,
                                          const KvbString&, const KvbString&, int*) {
    refuseUnbuilt("getProfileJobTableId", __LINE__);
    return false;
}
