// Shares of an open repository and the cursors that hold one.
#include "domain/repos_share.h"

#include <new>

#include "reposadmin/fetch_status.h"
#include "reposadmin/repository.h"

ReposShare ReposShare::of(Repository* repository) {
    return ReposShare(dynamic_cast<ReposShareable*>(repository));
}

namespace {

class KeptCursor final : public ReposDataAccessCursor {
  public:
    KeptCursor(ReposDataAccessCursor* inner, ReposShare share) : inner_(inner), share_(std::move(share)) {}

    int next() override {
        const int status = inner_->next();
        if (status == FETCH_ERROR) share_.cursorFailed();
        return status;
    }
    int getNumCols() override { return inner_->getNumCols(); }
    KvbString getColName(int column) override { return inner_->getColName(column); }
    KvbString getString(int column) override { return inner_->getString(column); }
    int getInt(int column) override { return inner_->getInt(column); }
    double getDouble(int column) override { return inner_->getDouble(column); }
    bool isNull(int column) override { return inner_->isNull(column); }
    KvbDatavar getValue(int column) override { return inner_->getValue(column); }
    bool cacheAll() override {
        if (inner_->cacheAll()) return true;
        // Without columns there was no result left to read, and no failure.
        if (inner_->getNumCols() > 0) share_.cursorFailed();
        return false;
    }
    // The cursor goes before the share: its statement must be finalised
    // while the backend it belongs to is still open.
    void release() override {
        inner_->release();
        inner_ = nullptr;
        delete this;
    }

  private:
    ~KeptCursor() override = default;

    ReposDataAccessCursor* inner_;
    ReposShare share_;
};

}  // namespace

ReposDataAccessCursor* reposKeepCursor(ReposDataAccessCursor* cursor, const ReposShare& share) {
    if (cursor == nullptr || !share) return cursor;
    auto* kept = new (std::nothrow) KeptCursor(cursor, share);
    if (kept == nullptr) cursor->release();
    return kept;
}
