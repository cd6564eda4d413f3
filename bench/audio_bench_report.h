// Shared by the audio benchmarks: a console reporter that keeps the median real time of every
// benchmark, so that each program prints its ratios to the anchors of the same run itself.
// Bench-only code; nothing in the kernel includes it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#ifndef KW_BENCH_FLAGS
#define KW_BENCH_FLAGS "(not recorded)"
#endif

namespace kwbench {

// Google Benchmark's set-up with the repetitions of every case interleaved at random with
// those of the others (so that ours and its anchor share the machine's slow and fast spells),
// aggregates only, plain console; prints the compiler flags the program was built with.
inline void Initialize(int* argc, char** argv) {
    static std::string interleave = "--benchmark_enable_random_interleaving=true";
    static std::string aggregates = "--benchmark_report_aggregates_only=true";
    static std::string plain = "--benchmark_color=false";
    static std::vector<char*> args;
    args.assign(argv, argv + *argc);
    args.insert(args.begin() + (args.empty() ? 0 : 1), {interleave.data(), aggregates.data(), plain.data()});
    args.push_back(nullptr);
    int n = int(args.size()) - 1;
    benchmark::Initialize(&n, args.data());
    *argc = n;
    std::printf("compiler flags: %s\n", KW_BENCH_FLAGS);
}

class MedianReporter : public benchmark::ConsoleReporter {
public:
    MedianReporter() : ConsoleReporter(OO_Tabular) {}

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
