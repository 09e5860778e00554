#pragma once

// Another process holding a SQLite file locked: starts sqlite_lock_holder
// (tests/support/sqlite_lock_holder.cpp) and returns once the lock is held.
// A test target that uses it defines REPOS_SQLITE_LOCK_HOLDER as the
// program's path (the CMake function repos_use_sqlite_lock_holder does).

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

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
        int out[2];
        if (::pipe(out) != 0) return fail("pipe failed", why);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        const std::string time = std::to_string(milliseconds);
        const std::string program = REPOS_SQLITE_LOCK_HOLDER;
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(file.c_str()),
                        const_cast<char*>(time.c_str()), nullptr};
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            pid_ = -1;
            return fail("cannot start " + program, why);
        }
        std::string said;
        pollfd wait{out[0], POLLIN, 0};
        char buffer[16];
        while (said.find('\n') == std::string::npos && ::poll(&wait, 1, 10000) > 0) {
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            said.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        if (said != "held\n") return fail("the lock holder did not take the lock on " + file, why);
        return true;
    }

    // Ends the holder now if it still runs, and waits for it.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Waits for the holder to let go by itself; true when it committed.
    bool finish() {
        if (pid_ <= 0) return false;
        int status = 0;
        const bool ok = ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        pid_ = -1;
        return ok;
    }

private:
    bool fail(const std::string& text, std::string* why) {
        stop();
        if (why) *why = text;
        return false;
    }
    pid_t pid_ = -1;
};

}  // namespace repostest
