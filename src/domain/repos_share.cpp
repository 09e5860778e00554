// Shares of an open repository and the cursors that hold one.
#include "domain/repos_share.h"

#include <new>

#include "access/repos_failure.h"
#include "reposadmin/fetch_status.h"
#include "reposadmin/repository.h"

ReposShare ReposShare::of(Repository* repository) {
    return ReposShare(dynamic_cast<ReposShareable*>(repository));
}

namespace {

class KeptCursor final : public ReposDataAccessCursor {
  public:
    KeptCursor(ReposDataAccessCursor* inner, ReposShare share, std::shared_ptr<ReposThreadReason> maker,
               ReposDataAccess* backend)
        : inner_(inner), share_(std::move(share)), maker_(std::move(maker)), backend_(backend) {}

    int next() override {
        const int status = inner_->next();
        if (status == FETCH_ERROR) failed();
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
        if (inner_->getNumCols() > 0) failed();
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

    // The backend recorded the failure already: its reason becomes the
    // repository's and the maker's, without a second record.
    void failed() {
        share_.cursorFailed();
        if (maker_ && backend_ != nullptr) maker_->set(reposBackendReason(backend_), true);
    }

    ReposDataAccessCursor* inner_;
    ReposShare share_;
    std::shared_ptr<ReposThreadReason> maker_;
    ReposDataAccess* backend_;
};

}  // namespace

ReposDataAccessCursor* reposKeepCursor(ReposDataAccessCursor* cursor, const ReposShare& share,
                                       std::shared_ptr<ReposThreadReason> maker, ReposDataAccess* backend) {
    if (cursor == nullptr || (!share && !maker)) return cursor;
    auto* kept = new (std::nothrow) KeptCursor(cursor, share, std::move(maker), backend);
    if (kept == nullptr) cursor->release();
    return kept;
}
