// Shared by the audio benchmarks: a console reporter that keeps the median real time of every
// benchmark, so that each program prints its ratios to the anchors of the same run itself.
// Bench-only code; nothing in the kernel includes it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kwbench {

class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by "function/args" (the name without the repetition and time suffixes).
    std::map<std::string, double> median;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.aggregate_name != "median" || r.error_occurred) continue;
            std::string key = r.run_name.function_name;
            if (!r.run_name.args.empty()) key += "/" + r.run_name.args;
            median[key] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints anchor time / our time (above 1: ours is faster), or "missing" when either run
    // failed its gate or did not run.
    void PrintRatio(const std::string& ours, const std::string& anchor, const char* label = "x") const {
        const auto a = median.find(ours), b = median.find(anchor);
        if (a == median.end() || b == median.end() || a->second <= 0) {
            std::printf("  %-34s vs %-34s  missing (INVALID or not run)\n", ours.c_str(), anchor.c_str());
            return;
        }
        std::printf("  %-34s vs %-34s  %7.2f %s\n", ours.c_str(), anchor.c_str(), b->second / a->second, label);
    }
};

}  // namespace kwbench
