#pragma once

// A helper program of the tests run as a process of its own, with a pipe to
// its standard input and one from its standard output: the writers,
// workers and lock holders that other processes meet. Ended with SIGKILL
// if it still runs when the object goes.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace repostest {

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess() {
        kill();
        closePipes();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program with args; false when it could not be started.
    bool start(const std::string& program, const std::vector<std::string>& args) {
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0) return false;
        if (::pipe(fromChild) != 0) {
            ::close(toChild[0]);
            ::close(toChild[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        for (const int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
            posix_spawn_file_actions_addclose(&actions, fd);
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, all[0].c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        in_ = toChild[1];
        out_ = fromChild[0];
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }

    // The next line it writes, without its end; false at its end, or when
    // no line came within timeoutMs (negative: no limit).
    bool line(std::string* text, int timeoutMs = -1) {
        std::size_t end;
        while ((end = said_.find('\n')) == std::string::npos)
            if (!readMore(timeoutMs)) return false;
        *text = said_.substr(0, end);
        said_.erase(0, end + 1);
        return true;
    }
    // The next line, or an empty text at its end.
    std::string line() {
        std::string text;
        return line(&text) ? text : std::string();
    }
    // All it writes up to its end, after the lines already read.
    std::string rest() {
        while (readMore(-1)) {
        }
        return std::exchange(said_, std::string());
    }

    void send(char byte) { (void)::write(in_, &byte, 1); }

    bool running() {
        if (pid_ <= 0) return false;
        if (::waitpid(pid_, &status_, WNOHANG) == 0) return true;
        pid_ = -1;  // ended and reaped: its number may be another's now
        return false;
    }

    // Waits for its end; its exit code, or -1 when a signal ended it.
    int finish() {
        if (pid_ > 0 && ::waitpid(pid_, &status_, 0) == pid_) pid_ = -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    // The wait status of its end, as finish left it.
    int status() const { return status_; }

    // Ends it now if it still runs, and waits for it.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        pid_ = -1;
    }

  private:
    bool readMore(int timeoutMs) {
        if (timeoutMs >= 0) {
            pollfd wait{out_, POLLIN, 0};
            if (::poll(&wait, 1, timeoutMs) <= 0) return false;
        }
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) return false;
        said_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    void closePipes() {
        if (in_ >= 0) ::close(in_);
        if (out_ >= 0) ::close(out_);
        in_ = out_ = -1;
    }

    pid_t pid_ = -1;
    int status_ = 0;
    int in_ = -1;
    int out_ = -1;
    std::string said_;
};

}  // namespace repostest
