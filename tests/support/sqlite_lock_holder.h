#pragma once

// Another process holding a SQLite file locked: starts sqlite_lock_holder
// (tests/support/sqlite_lock_holder.cpp) and returns once the lock is held.
// A test target that uses it defines REPOS_SQLITE_LOCK_HOLDER as the
// program's path (the CMake function repos_use_sqlite_lock_holder does).

#include <string>

#include "child_process.h"

namespace repostest {

class SqliteLockHolder {
public:
    SqliteLockHolder() = default;
    ~SqliteLockHolder() { stop(); }
    SqliteLockHolder(const SqliteLockHolder&) = delete;
    SqliteLockHolder& operator=(const SqliteLockHolder&) = delete;

    // Locks file exclusively in a process of its own for milliseconds. False,
    // with *why set, when the lock could not be taken within 10 seconds.
    bool start(const std::string& file, int milliseconds, std::string* why) {
        if (!process_.start(REPOS_SQLITE_LOCK_HOLDER, {file, std::to_string(milliseconds)}))
            return fail(std::string("cannot start ") + REPOS_SQLITE_LOCK_HOLDER, why);
        std::string said;
        if (!process_.line(&said, 10000) || said != "held")
            return fail("the lock holder did not take the lock on " + file, why);
        return true;
    }

    // Ends the holder now if it still runs, and waits for it.
    void stop() { process_.kill(); }

    // Waits for the holder to let go by itself; true when it committed.
    bool finish() { return process_.finish() == 0; }

private:
    bool fail(const std::string& text, std::string* why) {
        stop();
        if (why) *why = text;
        return false;
    }
    ChildProcess process_;
};

}  // namespace repostest
