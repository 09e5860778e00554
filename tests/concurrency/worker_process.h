#pragma once

// A worker program of the concurrency and ids suites run as a process of its
// own, with a pipe to its standard input and one from its standard output:
// started, told to go, and its tally read at its end.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "concurrency_work.h"

extern char** environ;

namespace conctest {

class WorkerProcess {
  public:
    explicit WorkerProcess(std::string program) : program_(std::move(program)) {}
    ~WorkerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (in_ >= 0) ::close(in_);
        if (out_ >= 0) ::close(out_);
    }
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    bool start(const std::vector<std::string>& args) {
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        for (const int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
            posix_spawn_file_actions_addclose(&actions, fd);
        std::vector<std::string> all{program_};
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
    // Reads up to the line "ready"; false when the worker ended first.
    bool ready() {
        while (said_.find("ready\n") == std::string::npos)
            if (!readMore()) return false;
        said_.erase(0, said_.find("ready\n") + 6);
        return true;
    }
    void go() {
        const char byte = 'g';
        (void)::write(in_, &byte, 1);
    }
    // Waits for the end and gives the tally it printed; a worker that did
    // not end with 0 gives a failure with what it said.
    Tally finish() {
        while (readMore()) {
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            Tally t;
            t.fail("the worker ended with status " + std::to_string(status) + ": " + said_);
            return t;
        }
        return Tally::parse(said_);
    }

  private:
    bool readMore() {
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) return false;
        said_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    std::string program_;
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string said_;
};

}  // namespace conctest
