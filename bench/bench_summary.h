// Keeps each benchmark's time as Google Benchmark reports it, and prints after
// the run each module path against its floor, as a ratio from the same run.
#pragma once
#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace q7bench {

// A path and the floor it is held against: both benchmark names.
struct Comparison {
    std::string label;
    std::string path;
    std::string floor;
};

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    RecordingReporter() : benchmark::ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override;

    // Wall time per iteration in nanoseconds: the median when the benchmark
    // was repeated, its one run otherwise; -1 when it did not run or failed.
    double Nanoseconds(const std::string &name) const;
    // The fastest repetition (the one run when not repeated): on a shared
    // machine the least disturbed.
    double MinNanoseconds(const std::string &name) const;
    bool AnyFailed() const { return !failed_.empty(); }

private:
    std::map<std::string, double> single_;
    std::map<std::string, double> median_;
    std::map<std::string, double> min_;
    std::map<std::string, bool> failed_;
};

// Adds the "min" statistic to a benchmark's repetitions.
void AddMinimum(benchmark::internal::Benchmark *b);

// One line per comparison: path time, floor time, path / floor, for the
// medians and for the fastest repetitions. Returns false
// when a benchmark of a comparison is missing or failed.
bool PrintComparisons(const RecordingReporter &reporter, const std::vector<Comparison> &comparisons,
                      std::ostream &out);

// The same comparisons as tab-separated lines: label, path, floor, path ns,
// floor ns (medians), path and floor ns (fastest); those that did not run are
// left out.
void WriteComparisons(const RecordingReporter &reporter, const std::vector<Comparison> &comparisons,
                      std::ostream &out);

}  // namespace q7bench
