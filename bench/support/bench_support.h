#pragma once

// What the benchmark programs share: the fastest iteration of a run, a
// reporter that keeps every run's times by name, the ratio lines printed at
// the end of a program and a scratch folder of the program's own.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace benchsupport {

// The fastest iteration of a run. Other work on a shared machine only ever
// adds time, so the fastest iteration is the nearest to the work itself; the
// ratios of the programs that time with it are taken from it.
class Fastest {
public:
    void start() { begin_ = Clock::now(); }
    void stop() { best_ = std::min(best_, std::chrono::duration<double>(Clock::now() - begin_).count()); }
    void report(benchmark::State& state) const {
        if (best_ < std::numeric_limits<double>::infinity()) state.counters["fastest_ms"] = best_ * 1e3;
    }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point begin_;
    double best_ = std::numeric_limits<double>::infinity();
};

// Every run that finished without error, by its name: the mean real time of
// an iteration, and the fastest iteration where the run reported one.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Times {
        double mean = 0;
        double fastest = 0;
    };
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations <= 0 || run.error_occurred) continue;
            Times& t = times[run.benchmark_name()];
            t.mean = run.real_accumulated_time / static_cast<double>(run.iterations);
            const auto fastest = run.counters.find("fastest_ms");
            if (fastest != run.counters.end()) t.fastest = fastest->second.value / 1e3;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The run named name, or the first whose name is name followed by "/"
    // (a fixed iteration count is added to the name); null when not measured.
    const Times* find(const std::string& name) const {
        auto it = times.find(name);
        if (it == times.end()) {
            it = times.lower_bound(name + "/");
            if (it != times.end() && it->first.rfind(name + "/", 0) != 0) it = times.end();
        }
        return it == times.end() || it->second.mean <= 0 ? nullptr : &it->second;
    }
    std::map<std::string, Times> times;
};

// Widths of the two names on a ratio line, so that a program's lines align.
struct RatioColumns {
    int library = 30;
    int raw = 26;
};

// "library / raw = 1.23x (target 2.0x or less)" from the mean times.
inline void printRatio(const RatioReporter& r, const std::string& library, const std::string& raw, double target,
                       RatioColumns columns = {}) {
    const RatioReporter::Times* a = r.find(library);
    const RatioReporter::Times* b = r.find(raw);
    if (a == nullptr || b == nullptr) {
        std::printf("%-*s / %-*s : not measured\n", columns.library, library.c_str(), columns.raw, raw.c_str());
        return;
    }
    const double ratio = a->mean / b->mean;
    std::printf("%-*s / %-*s = %5.2fx (target %.1fx or less)%s\n", columns.library, library.c_str(), columns.raw,
                raw.c_str(), ratio, target, ratio <= target ? "" : "  ABOVE TARGET");
}

// The same from the fastest iterations (Fastest), with the ratio of the
// means beside it.
inline void printFastestRatio(const RatioReporter& r, const std::string& library, const std::string& raw,
                              double target, RatioColumns columns = {}) {
    const RatioReporter::Times* a = r.find(library);
    const RatioReporter::Times* b = r.find(raw);
    if (a == nullptr || b == nullptr || a->fastest <= 0 || b->fastest <= 0) {
        std::printf("%-*s / %-*s : not measured\n", columns.library, library.c_str(), columns.raw, raw.c_str());
        return;
    }
    const double ratio = a->fastest / b->fastest;
    std::printf("%-*s / %-*s = %5.2fx (target %.1fx or less)%s; of the means %5.2fx\n", columns.library,
                library.c_str(), columns.raw, raw.c_str(), ratio, target, ratio <= target ? "" : "  ABOVE TARGET",
                a->mean / b->mean);
}

// One ratio line: the library's run, the raw run it is held against, and the
// ratio it should stay within.
struct RatioLine {
    const char* library;
    const char* raw;
    double target;
};

// Which times a program's ratios compare: the means, or the fastest
// iterations of runs timed with Fastest.
enum class RatioOf { Means, FastestIterations };

// The body of a benchmark program's main: runs the benchmarks chosen on the
// command line, then prints the heading and one ratio per line.
inline void runAndPrintRatios(int* argc, char** argv, const char* heading, std::initializer_list<RatioLine> lines,
                              RatioOf of = RatioOf::Means, RatioColumns columns = {}) {
    benchmark::Initialize(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%s\n", heading);
    for (const RatioLine& line : lines) {
        if (of == RatioOf::FastestIterations)
            printFastestRatio(reporter, line.library, line.raw, line.target, columns);
        else
            printRatio(reporter, line.library, line.raw, line.target, columns);
    }
    benchmark::Shutdown();
}

// A fresh folder under the temporary one, named for the program and the
// process so that runs side by side do not meet, with an empty "sets" folder
// for the table-definition path; the program removes it at its end.
inline std::filesystem::path makeWorkDir(const std::string& program) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / (program + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "sets");
    return dir;
}

}  // namespace benchsupport
