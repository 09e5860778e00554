#pragma once

// Shared ownership of an open repository. The caller's release() of a
// repository gives up the caller's share only; every data access object,
// service and live cursor the repository handed out holds a share of its
// own, and the last share to go closes the connection (or file) and frees
// the repository. An object used after a careless release of its repository
// thus still works on an open connection instead of on freed memory.
//
// A share costs one counter step when it is taken or given up; nothing is
// locked. The counter is atomic, so shares may be given up from any thread.

#include <memory>

#include "reposadmin/repos_data_access_cursor.h"

class ReposDataAccess;
class ReposThreadReason;
class Repository;

// What a repository of this library offers to be shared.
class ReposShareable {
  public:
    virtual void addShare() = 0;
    // The last share given up ends the repository.
    virtual void dropShare() = 0;
    // A live cursor it handed out failed a fetch in the calling thread: the
    // backend's reason, recorded already, becomes the repository's, so that
    // a caller of the public headers reads it where it reads every other.
    virtual void cursorFailed() {}

  protected:
    ~ReposShareable() = default;
};

// One share, given up when the holder ends. An empty share keeps nothing
// alive: objects made over a backend that no repository of this library owns
// (tests, tools) hold an empty one.
class ReposShare {
  public:
    ReposShare() = default;
    explicit ReposShare(ReposShareable* owner) : owner_(owner) {
        if (owner_ != nullptr) owner_->addShare();
    }
    // A share of repository when it is one of this library's; empty else.
    static ReposShare of(Repository* repository);

    ReposShare(const ReposShare& other) : ReposShare(other.owner_) {}
    ReposShare(ReposShare&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    ReposShare& operator=(ReposShare other) noexcept {
        ReposShareable* held = owner_;
        owner_ = other.owner_;
        other.owner_ = held;
        return *this;
    }
    ~ReposShare() {
        if (owner_ != nullptr) owner_->dropShare();
    }

    explicit operator bool() const { return owner_ != nullptr; }
    void cursorFailed() const {
        if (owner_ != nullptr) owner_->cursorFailed();
    }

  private:
    ReposShareable* owner_ = nullptr;
};

// A live cursor of a backend handed to a caller: wrapped so that it holds
// share, which keeps the backend open until the cursor is released, and
// tells the share's repository of a fetch that failed. A cursor a data
// access object made also names that object's reason (maker, over
// backend): a failed fetch keeps the backend's reason there too, so the
// caller reads it from the object that made the cursor, which may be
// released before it (the reason is shared, not the object). An empty share
// without a maker, or a null cursor, gives the cursor back as it is. Null
// (the cursor released) when the wrapper cannot be allocated.
ReposDataAccessCursor* reposKeepCursor(ReposDataAccessCursor* cursor, const ReposShare& share,
                                       std::shared_ptr<ReposThreadReason> maker = {},
                                       ReposDataAccess* backend = nullptr);
