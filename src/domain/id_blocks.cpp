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
    if (reserved) backend_ = backend;
}

IdsAheadScope::~IdsAheadScope() {
    if (backend_ != nullptr) static_cast<RDA_BaseImpl*>(backend_)->releaseIdsAhead();
}

bool IdBlocks::reserve(ReposDataAccess* backend, const char* key, int count) {
    release();
    if (backend == nullptr || key == nullptr || count < 2) return backend != nullptr;
    KvbDatavar first;
    if (!backend->getNextIds(KvbString(key), count, &first, nullptr) || first.isNull()) return false;
    key_ = key;
    next_ = first.asInt();
    end_ = next_ + count;
    level_ = transactionOf(backend);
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
    next_ = end_ = refill_ = 0;
    level_ = 0;
}

unsigned long long IdBlocks::transactionOf(ReposDataAccess* backend) {
    // A backend that cannot tell its transactions apart keeps blocks as
    // drawn: the caller's scope is then what bounds them.
    auto* rda = dynamic_cast<RDA_BaseImpl*>(backend);
    return rda != nullptr ? rda->transactionLevel() : 0;
}

IdBlocks::Take IdBlocks::take(ReposDataAccess* backend, const char* key, int* id) {
    if (key_.empty() || key_ != key) return Take::NotHere;
    if (next_ < end_ && level_ != 0 && level_ != transactionOf(backend)) next_ = end_;
    if (next_ == end_ && refill_ > 0 && backend != nullptr) {
        KvbDatavar first;
        if (!backend->getNextIds(KvbString(key), refill_, &first, nullptr) || first.isNull()) return Take::Failed;
        next_ = first.asInt();
        end_ = next_ + refill_;
        level_ = transactionOf(backend);
    }
    if (next_ == end_) return Take::NotHere;
    *id = next_++;
    return Take::Served;
}
