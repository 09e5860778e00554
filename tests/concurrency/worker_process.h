#pragma once

// A worker program of the concurrency and ids suites run as a process of its
// own, with a pipe to its standard input and one from its standard output:
// started, told to go, and its tally read at its end.

#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "concurrency_work.h"

namespace conctest {

class WorkerProcess {
  public:
    explicit WorkerProcess(std::string program) : program_(std::move(program)) {}

    bool start(const std::vector<std::string>& args) { return process_.start(program_, args); }
    // Reads up to the line "ready"; false when the worker ended first.
    bool ready() {
        std::string line;
        while (process_.line(&line))
            if (line == "ready") return true;
        return false;
    }
    void go() { process_.send('g'); }
    // Waits for the end and gives the tally it printed; a worker that did
    // not end with 0 gives a failure with what it said.
    Tally finish() {
        const std::string said = process_.rest();
        if (process_.finish() != 0) {
            Tally t;
            t.fail("the worker ended with status " + std::to_string(process_.status()) + ": " + said);
            return t;
        }
        return Tally::parse(said);
    }

  private:
    std::string program_;
    repostest::ChildProcess process_;
};

}  // namespace conctest
