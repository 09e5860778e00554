// Ids drawn in blocks and ahead of a unit of work.
#include "domain/id_blocks.h"

#include "access/rda_impl.h"
#include "access/repos_failure.h"
#include "kvbase/kvb_datavar.h"

IdsAheadScope::IdsAheadScope(ReposDataAccess* backend, const IdCounts& counts) {
    auto* rda = dynamic_cast<RDA_BaseImpl*>(backend);
    if (rda == nullptr || counts.empty()) return;
    bool reserved = false;
    ok_ = rda->reserveIdsAhead(counts, &reserved);
    if (!ok_) reason_ = reposBackendReason(backend);
    // Depends on reserved, not on ok_: whatever was set aside is given back by the destructor even
    // when the draw failed.
    if (reserved) backend_ = backend;
}

IdsAheadScope::~IdsAheadScope() {
    // The cast holds because backend_ is set only after the constructor's dynamic_cast succeeded.
    if (backend_ != nullptr) static_cast<RDA_BaseImpl*>(backend_)->releaseIdsAhead();
}

bool IdBlocks::reserve(ReposDataAccess* backend, const char* key, int count) {
    release();
    // A null key or a count below 2 still succeeds on a real backend; with no key_ set, take then
    // answers NotHere.
    if (backend == nullptr || key == nullptr || count < 2) return backend != nullptr;
    KvbDatavar first;
    if (!backend->getNextIds(KvbString(key), count, &first, nullptr) || first.isNull()) return false;
    key_ = key;
    block_.fill(first.asInt(), count, epochOf(backend));
    return true;
}

void IdBlocks::refill(const char* key, int count) {
    release();
    if (key == nullptr || count < 2) return;
    key_ = key;
    refill_ = count;
}

void IdBlocks::release() {
    key_.clear();
    block_ = RdaIdBlock{};
    refill_ = 0;
}

unsigned long long IdBlocks::epochOf(ReposDataAccess* backend) {
    // A backend that cannot tell its transactions apart keeps blocks as
    // drawn: the caller's scope is then what bounds them.
    auto* rda = dynamic_cast<RDA_BaseImpl*>(backend);
    return rda != nullptr ? rda->idEpoch() : 0;
}

IdBlocks::Take IdBlocks::take(ReposDataAccess* backend, const char* key, int* id) {
    if (key_.empty() || key_ != key) return Take::NotHere;
    if (block_.take(1, epochOf(backend), id)) return Take::Served;
    // Reached when the block is used up or its epoch has passed. With refill_ 50, the first take
    // draws 50 ids and serves one, leaving 49.
    if (refill_ > 0 && backend != nullptr) {
        KvbDatavar first;
        if (!backend->getNextIds(KvbString(key), refill_, &first, nullptr) || first.isNull()) return Take::Failed;
        block_.fill(first.asInt(), refill_, epochOf(backend));
        if (block_.take(1, block_.epoch, id)) return Take::Served;
    }
    // A reserved block ends here once spent, since reserve leaves refill_ at 0 through release.
    return Take::NotHere;
}
