#include "access/repos_transaction.h"

#include "access/rda_impl.h"
#include "access/repos_failure.h"
#include "kvbase/kvb_message.h"

ReposTransactionHost* reposTransactionHost(ReposDataAccess* backend) {
    return dynamic_cast<ReposTransactionHost*>(backend);
}

void reposPostEvent(ReposDataAccess* backend, std::function<void()> send) {
    if (ReposTransactionHost* host = reposTransactionHost(backend)) {
        host->postEvent(std::move(send));
        return;
    }
    send();
}

ReposTransaction::ReposTransaction(ReposDataAccess* backend) : backend_(backend) {}

ReposTransaction::ReposTransaction(RDA_BaseImpl* backend, Unlocked) : backend_(backend), unlocked_(backend) {}

ReposTransaction::~ReposTransaction() {
    if (open_) end(false);
}

bool ReposTransaction::begin(bool immediate, bool* outBusy) {
    if (outBusy != nullptr) *outBusy = false;
    reason_ = KvbString("");
    if (open_) return true;
    if (backend_ == nullptr) {
        reason_ = kvb_get_message(__FILE_NAME__, __LINE__, KVB_MODULE_REPOSITORY, 1161);
        return false;
    }
    bool busy = false;
    bool begun = false;
    if (unlocked_ != nullptr) {
        begun = unlocked_->beginLevel_INT(immediate, true, &busy);
    } else if (ReposTransactionHost* host = reposTransactionHost(backend_)) {
        begun = host->beginUnit(immediate, &busy);
    } else {
        begun = backend_->beginTransaction(immediate, &busy);
    }
    if (outBusy != nullptr) *outBusy = busy;
    open_ = begun;
    if (!begun) reason_ = backendText();
    return begun;
}

bool ReposTransaction::beginWithin() {
    const bool nested = unlocked_ != nullptr ? unlocked_->inTransaction_INT()
                                             : backend_ != nullptr && backend_->inTransaction();
    standalone_ = !nested;
    return standalone_ || begin(false);
}

bool ReposTransaction::commit() { return end(true); }

bool ReposTransaction::rollback() { return end(false); }

bool ReposTransaction::end(bool commit) {
    if (standalone_) return true;
    if (!open_) return false;
    open_ = false;
    const bool ended = unlocked_ != nullptr ? unlocked_->endLevel_INT(commit) : backend_->endTransaction(commit);
    if (!ended && commit) reason_ = backendText();
    return ended;
}

KvbString ReposTransaction::backendText() const {
    if (unlocked_ != nullptr) return unlocked_->getLastErrorUnlocked();
    return reposBackendReason(backend_);
}

bool reposMayFail(ReposDataAccess* backend, const std::function<bool()>& work) {
    ReposTransaction level(backend);
    if (!level.beginWithin() || !work()) return false;
    return level.commit();
}
