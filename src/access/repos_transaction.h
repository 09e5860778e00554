#pragma once

// One transaction level on a backend for the life of a scope, for the
// administration's own operations (copy, restore, upgrade, version rows):
// rolled back unless committed, so every early return leaves nothing open.
//
// Every such level writes, so it takes the write lock as it begins: on a
// SQLite file a writer that read first could only be refused, not queued,
// while another writer holds the file.
//
// A failed begin() still counts as a level the scope ends once: both
// backends raise their depth before they try, and the caller reads the
// backend's error text before the scope closes that level; only a busy file
// gives the level back at once, and then the scope ends nothing. (The domain
// objects use BaseRDAImpl::TransactionScope, which closes such a level at
// once and keeps the text.)

#include "reposadmin/repos_data_access.h"

class ReposTransactionScope {
  public:
    explicit ReposTransactionScope(ReposDataAccess* backend) : backend_(backend) {}
    ~ReposTransactionScope() {
        if (open_) backend_->endTransaction(false);
    }
    ReposTransactionScope(const ReposTransactionScope&) = delete;
    ReposTransactionScope& operator=(const ReposTransactionScope&) = delete;

    bool begin() {
        bool busy = false;
        const bool ok = backend_->beginTransaction(true, &busy);
        open_ = ok || !busy;
        return ok;
    }
    bool commit() {
        open_ = false;
        return backend_->endTransaction(true);
    }
    // Ends the level with a rollback now; its result.
    bool rollback() {
        open_ = false;
        return backend_->endTransaction(false);
    }

  private:
    ReposDataAccess* backend_;
    bool open_ = false;
};
