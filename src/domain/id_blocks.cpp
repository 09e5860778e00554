// Ids drawn ahead of a unit of work.
#include "domain/id_blocks.h"

#include "access/rda_impl.h"
#include "access/repos_failure.h"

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
