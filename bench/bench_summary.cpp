// The ratio table printed after the module's benchmarks.
#include "bench_summary.h"

#include <algorithm>
#include <cstdio>

namespace q7bench {
namespace {

// Every reported time is turned into nanoseconds on arrival and filed by benchmark name, so that
// results registered in different units can be divided by one another. ReportRuns fills the four
// maps while the benchmarks run; the two lookups read them afterwards and give -1 where there is
// no usable time. PrintComparisons and WriteComparisons use just these lookups, so they belong
// after the run, and both apply the same test to decide whether a pair has a ratio.
double ToNanoseconds(double value, benchmark::TimeUnit unit) {
    switch (unit) {
    case benchmark::kNanosecond: return value;
    case benchmark::kMicrosecond: return value * 1e3;
    case benchmark::kMillisecond: return value * 1e6;
    case benchmark::kSecond: return value * 1e9;
    }
    // Reached only by a unit outside the four cases; the value then passes unscaled.
    return value;
}

// The unit is chosen before rounding: 1500 gives "1.50 us", while 999.96 is still below 1e3 and
// gives "1000.0 ns". Whole seconds stay in ms.
std::string Pretty(double ns) {
    char text[32];
    if (ns < 1e3)
        std::snprintf(text, sizeof text, "%.1f ns", ns);
    else if (ns < 1e6)
        std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
    else
        std::snprintf(text, sizeof text, "%.3f ms", ns / 1e6);
    return text;
}

}  // namespace

void RecordingReporter::ReportRuns(const std::vector<Run> &runs) {
    for (const Run &run : runs) {
        // run_name leaves out the aggregate's suffix, so a benchmark's repetitions, median and
        // minimum share one key, the one a Comparison names.
        std::string name = run.run_name.str();
        if (run.error_occurred) {
            // One failed repetition marks the whole name: the lookups test failed_ first, whatever
            // times the other repetitions left.
            failed_[name] = true;
            continue;
        }
        double ns = ToNanoseconds(run.GetAdjustedRealTime(), run.time_unit);
        if (run.run_type == Run::RT_Aggregate) {
            if (run.aggregate_name == "median") median_[name] = ns;
            if (run.aggregate_name == "min") min_[name] = ns;
        } else {
            // Each repetition overwrites the last, so this is the full answer only for a benchmark
            // run once; hence Nanoseconds asks median_ first.
            single_[name] = ns;
        }
    }
    // The base class does the console output, failed runs included.
    benchmark::ConsoleReporter::ReportRuns(runs);
}

double RecordingReporter::Nanoseconds(const std::string &name) const {
    if (failed_.count(name)) return -1;
    if (auto it = median_.find(name); it != median_.end()) return it->second;
    if (auto it = single_.find(name); it != single_.end()) return it->second;
    return -1;
}

double RecordingReporter::MinNanoseconds(const std::string &name) const {
    if (failed_.count(name)) return -1;
    if (auto it = min_.find(name); it != min_.end()) return it->second;
    // Without repetitions the library computes no statistics, so the one run is also the fastest.
    return Nanoseconds(name);
}

void AddMinimum(benchmark::internal::Benchmark *b) {
    // The name must match the "min" that ReportRuns looks for.
    b->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); });
}

bool PrintComparisons(const RecordingReporter &reporter, const std::vector<Comparison> &comparisons,
                      std::ostream &out) {
    bool complete = true;
    char line[256];
    std::snprintf(line, sizeof line, "%-44s %12s %12s %9s %12s %12s %9s\n", "path against its floor", "path",
                  "floor", "ratio", "fastest", "floor's", "ratio");
    out << line;
    for (const Comparison &c : comparisons) {
        double path = reporter.Nanoseconds(c.path);
        double floor = reporter.Nanoseconds(c.floor);
        // A path of 0 may pass, but a floor of 0 may not, since it is the divisor.
        if (path < 0 || floor <= 0) {
            std::snprintf(line, sizeof line, "%-44s %s or %s did not run\n", c.label.c_str(), c.path.c_str(),
                          c.floor.c_str());
            complete = false;
        } else {
            // Each side's fastest repetition is taken on its own; the two need not be the same
            // repetition.
            double fast = reporter.MinNanoseconds(c.path), fastFloor = reporter.MinNanoseconds(c.floor);
            std::snprintf(line, sizeof line, "%-44s %12s %12s %8.1fx %12s %12s %8.1fx\n", c.label.c_str(),
                          Pretty(path).c_str(), Pretty(floor).c_str(), path / floor, Pretty(fast).c_str(),
                          Pretty(fastFloor).c_str(), fast / fastFloor);
        }
        out << line;
    }
    return complete;
}

void WriteComparisons(const RecordingReporter &reporter, const std::vector<Comparison> &comparisons,
                      std::ostream &out) {
    out << "label\tpath\tfloor\tpath_ns\tfloor_ns\tpath_min_ns\tfloor_min_ns\n";
    for (const Comparison &c : comparisons) {
        double path = reporter.Nanoseconds(c.path);
        double floor = reporter.Nanoseconds(c.floor);
        if (path < 0 || floor <= 0) continue;
        // Drops the indent that groups rows in the printed table. The label needs a character
        // other than a space, or substr throws.
        size_t start = c.label.find_first_not_of(' ');
        out << c.label.substr(start) << '\t' << c.path << '\t' << c.floor << '\t' << path << '\t' << floor << '\t'
            << reporter.MinNanoseconds(c.path) << '\t' << reporter.MinNanoseconds(c.floor) << '\n';
    }
}

}  // namespace q7bench
