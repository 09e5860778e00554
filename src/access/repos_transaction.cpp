/*
 * Opens one transaction level on a backend and ends it with commit or rollback, or abandons it in
 * the destructor if it is still open. Each step takes the first route that applies: the unlocked
 * implementation, then the transaction host, then the backend's public calls. The first two
 * identify the level by level_, so that an end meets this object's own level. A failed begin or
 * commit leaves its text in reason_.
 */
#include "access/repos_transaction.h"

#include "access/rda_impl.h"
#include "access/repos_failure.h"
#include "kvbase/kvb_message.h"

ReposTransactionHost* reposTransactionHost(ReposDataAccess* backend) {
    return dynamic_cast<ReposTransactionHost*>(backend);
}

unsigned long long reposInnermostLevel(ReposDataAccess* backend) {
    ReposTransactionHost* host = reposTransactionHost(backend);
    return host != nullptr ? host->innermostUnit() : 0;
}

void reposPostEvent(ReposDataAccess* backend, std::function<void()> send) {
    if (ReposTransactionHost* host = reposTransactionHost(backend)) {
        host->postEvent(std::move(send));
        return;
    }
    // Without a host there is nothing to hand the event to, so it is sent at once on the calling
    // thread.
    send();
}

ReposTransaction::ReposTransaction(ReposDataAccess* backend)
    : backend_(backend), host_(reposTransactionHost(backend)) {}

ReposTransaction::ReposTransaction(RDA_BaseImpl* backend, Unlocked) : backend_(backend), unlocked_(backend) {}

ReposTransaction::~ReposTransaction() {
    if (!open_) return;
    if (unlocked_ != nullptr) {
        unlocked_->abandonLevel_INT(level_);
    } else if (host_ != nullptr) {
        host_->abandonUnit(level_);
    } else {
        backend_->endTransaction(false);
    }
}

bool ReposTransaction::begin(bool immediate, bool* outBusy) { return open(immediate, false, outBusy); }

bool ReposTransaction::beginHeld(bool immediate, bool* outBusy) { return open(immediate, true, outBusy); }

bool ReposTransaction::open(bool immediate, bool held, bool* outBusy) {
    if (outBusy != nullptr) *outBusy = false;
    reason_ = KvbString("");
    // A second begin while open succeeds without opening another level, so a single commit or
    // rollback still ends it.
    if (open_) return true;
    if (backend_ == nullptr) {
        reason_ = kvb_get_message(__FILE_NAME__, __LINE__, KVB_MODULE_REPOSITORY, 1161);
        return false;
    }
    if (!held && !budget_) budget_.emplace();
    bool busy = false;
    bool begun = false;
    level_ = 0;
    if (unlocked_ != nullptr) {
        begun = unlocked_->beginLevel_INT(immediate, held ? RDA_BaseImpl::LevelOwner::Held : RDA_BaseImpl::LevelOwner::Unit,
                                          &busy, &level_);
    } else if (host_ != nullptr) {
        begun = host_->beginUnit(immediate, held, &busy, &level_);
    } else {
        begun = backend_->beginTransaction(immediate, &busy);
    }
    if (outBusy != nullptr) *outBusy = busy;
    open_ = begun;
    // Read right after the failed call, before another call on the backend can replace its last
    // error.
    if (!begun) reason_ = backendText();
    return begun;
}

// Opens a level only inside a transaction that is already running. Otherwise standalone_ is set,
// nothing is opened, and a later commit or rollback returns true without touching the backend.
bool ReposTransaction::beginWithin() {
    const bool nested = unlocked_ != nullptr ? unlocked_->inTransaction_INT()
                                             : backend_ != nullptr && backend_->inTransaction();
    standalone_ = !nested;
    return standalone_ || begin(false);
}

bool ReposTransaction::commit() { return end(true); }

bool ReposTransaction::rollback() { return end(false); }

bool ReposTransaction::isInnermost() const {
    if (!open_) return false;
    if (unlocked_ != nullptr) return unlocked_->isInnermostLevel_INT(level_);
    if (host_ != nullptr) return host_->isInnermostUnit(level_);
    // The public calls give no level identity to compare, so an open level is taken as the
    // innermost.
    return true;
}

bool ReposTransaction::end(bool commit) {
    if (standalone_) return true;
    if (!open_) return false;
    bool notInnermost = false;
    bool ended = false;
    if (unlocked_ != nullptr) ended = unlocked_->endOwnLevel_INT(level_, commit, &notInnermost);
    else if (host_ != nullptr) ended = host_->endUnit(level_, commit, &notInnermost);
    else ended = backend_->endTransaction(commit);
    // A level inside this one is still open: this one stays as it was.
    open_ = notInnermost;
    // A rollback that fails for another reason than an open inner level returns false but leaves
    // reason_ unchanged.
    if (!ended && (commit || notInnermost)) reason_ = backendText();
    return ended;
}

KvbString ReposTransaction::backendText() const {
    if (unlocked_ != nullptr) return unlocked_->getLastErrorUnlocked();
    return reposBackendReason(backend_);
}

bool reposMayFail(ReposDataAccess* backend, const std::function<bool()>& work) {
    ReposTransaction level(backend);
    // When work returns false, the destructor of level abandons what beginWithin opened; if it
    // opened nothing, nothing is undone here.
    if (!level.beginWithin() || !work()) return false;
    return level.commit();
}
