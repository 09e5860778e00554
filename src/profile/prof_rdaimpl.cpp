// The profile data access object.
#include "profile/prof_rdaimpl.h"

ProfileRDAImpl::ProfileRDAImpl(ReposDataAccess* backend) : BaseRDAImpl(backend) {}

ProfileRDAImpl::~ProfileRDAImpl() {
    // A load left open by the caller must not leave its statements (and the
    // backend resources behind them) alive.
    for (ReposDataAccessStatement* s :
         {frequencyStatement, patternStatement, matchCodeStatement, ruleLogStatement})
        if (s != nullptr) s->release();
}

bool ProfileRDAImpl::beginTransaction(bool immediate, bool* outBusy) {
    return BaseRDAImpl::beginTransaction(immediate, outBusy);
}

bool ProfileRDAImpl::endTransaction(bool commit) { return BaseRDAImpl::endTransaction(commit); }

KvbString ProfileRDAImpl::getErrorMessage(KvbString& text) {
    return BaseRDAImpl::getErrorMessage(text);
}

void ProfileRDAImpl::setDDLCallback(ReposDDLCallback* callback) {
    BaseRDAImpl::setDDLCallback(callback);
}

void ProfileRDAImpl::release() { BaseRDAImpl::release(); }
