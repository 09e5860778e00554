#pragma once

// What the benchmark programs share: the one way a ratio is taken, a
// reporter that keeps every run's repetitions by name, the ratio lines
// printed at the end of a program and a scratch folder of the program's own.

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

// How every program takes a ratio: each side is run in repetitions (five
// unless the command line or the program asks otherwise), each repetition
// gives the mean time of its iterations, and the ratio is the median of the
// library's repetitions over the median of the raw side's. The same statistic
// on both sides, and the median, so that a repetition that met other work on
// the shared machine moves neither side's figure.
inline constexpr int kRepetitions = 5;

// The fastest iteration of a run, shown beside the run as the counter
// fastest_ms; it is informative only, no ratio is taken from it.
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

// The median of values (the mean of the two middle ones for an even count);
// 0 for none.
inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Every run that finished without error, by its name: the mean real time of
// an iteration of each repetition, and the median the library computed when
// only the aggregates reached the console (--benchmark_display_aggregates_only).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Times {
        std::vector<double> repetitions;
        double aggregateMedian = 0;
        // The median of the repetitions, in seconds; 0 when not measured.
        double median() const { return repetitions.empty() ? aggregateMedian : benchsupport::median(repetitions); }
    };
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations <= 0) continue;
            if (run.run_type == Run::RT_Iteration) {
                times[run.benchmark_name()].repetitions.push_back(run.real_accumulated_time /
                                                                 static_cast<double>(run.iterations));
            } else if (run.aggregate_name == "median") {
                // Aggregates are named after the run with the statistic appended.
                std::string name = run.benchmark_name();
                const std::string suffix = "_median";
                if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                    name.resize(name.size() - suffix.size());
                times[name].aggregateMedian = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The run named name, or the first whose name is name followed by "/"
    // (a fixed iteration or repetition count is added to the name); null
    // when not measured.
    const Times* find(const std::string& name) const {
        auto it = times.find(name);
        if (it == times.end()) {
            it = times.lower_bound(name + "/");
            if (it != times.end() && it->first.rfind(name + "/", 0) != 0) it = times.end();
        }
        return it == times.end() || it->second.median() <= 0 ? nullptr : &it->second;
    }
    std::map<std::string, Times> times;
};

// Widths of the two names on a ratio line, so that a program's lines align.
struct RatioColumns {
    int library = 30;
    int raw = 26;
};

// A line shown for comparison only: no goal holds it.
inline constexpr double kNoTarget = 0;

// "library / raw = 1.23x (target 2.0x or less)", from the medians of the
// repetitions, with their count ("(no target; ...)" for kNoTarget). note,
// when given, follows the line: what the library must do that the raw side
// does not.
inline void printRatio(const RatioReporter& r, const std::string& library, const std::string& raw, double target,
                       RatioColumns columns = {}, const char* note = nullptr) {
    const RatioReporter::Times* a = r.find(library);
    const RatioReporter::Times* b = r.find(raw);
    if (a == nullptr || b == nullptr) {
        std::printf("%-*s / %-*s : not measured\n", columns.library, library.c_str(), columns.raw, raw.c_str());
        return;
    }
    const double ratio = a->median() / b->median();
    const std::size_t n = std::min(a->repetitions.size(), b->repetitions.size());
    char goal[48] = "no target";
    if (target > 0) std::snprintf(goal, sizeof goal, "target %.1fx or less", target);
    std::printf("%-*s / %-*s = %5.2fx (%s; median of %zu)%s%s%s\n", columns.library, library.c_str(), columns.raw,
                raw.c_str(), ratio, goal, n, target <= 0 || ratio <= target ? "" : "  ABOVE TARGET",
                note != nullptr ? "; " : "", note != nullptr ? note : "");
}

// One ratio line: the library's run, the raw run it is held against, the
// ratio it should stay within (a goal of bench_goals.h) and, optionally, what
// the library must do beyond the raw side.
struct RatioLine {
    const char* library;
    const char* raw;
    double target;
    const char* note = nullptr;
};

// Older call sites still name which times to compare; there is one statistic
// now (see kRepetitions), whichever they name.
enum class RatioOf { Means, FastestIterations };

// How the sides of a program take turns. Run one after the other, the side
// run last met whatever the earlier ones left behind (deleted rows, a grown
// file, a busier disk cache) and the load of other work on the machine in
// another minute; interleaved, the repetitions of every side are run in a
// shuffled order, so each side meets both alike.
enum class Sides { InTurn, Interleaved };

// benchmark::Initialize with every benchmark run in repetitions: the command
// line's --benchmark_repetitions, else the program's count.
inline void initialize(int* argc, char** argv, int repetitions = kRepetitions, Sides sides = Sides::InTurn) {
    std::vector<char*> args(argv, argv + *argc);
    bool given = false;
    for (char* arg : args) given = given || std::string(arg).rfind("--benchmark_repetitions", 0) == 0;
    std::string flag = "--benchmark_repetitions=" + std::to_string(repetitions);
    if (!given) args.push_back(flag.data());
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    if (sides == Sides::Interleaved) args.push_back(interleave.data());
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
}

// The body of a benchmark program's main: runs the benchmarks chosen on the
// command line in repetitions (initialize), then prints the heading and one
// ratio per line.
inline void runAndPrintRatios(int* argc, char** argv, const char* heading, std::initializer_list<RatioLine> lines,
                              RatioColumns columns = {}, int repetitions = kRepetitions,
                              Sides sides = Sides::InTurn) {
    initialize(argc, argv, repetitions, sides);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%s\n", heading);
    for (const RatioLine& line : lines) printRatio(reporter, line.library, line.raw, line.target, columns, line.note);
    benchmark::Shutdown();
}

inline void runAndPrintRatios(int* argc, char** argv, const char* heading, std::initializer_list<RatioLine> lines,
                              RatioOf, RatioColumns columns = {}) {
    runAndPrintRatios(argc, argv, heading, lines, columns);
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
