// Shared by every benchmark program (bench-only code; nothing in the kernel includes it):
//  - the set-up that interleaves the repetitions of ours and its anchors and prints the
//    compiler flags;
//  - the gate record: a row whose gate failed is an error, prints no ratio, and makes the
//    program exit non-zero;
//  - the test-only fault switch (--kw-fault=NAME or KW_BENCH_FAULT=NAME) that makes one kernel
//    deliberately wrong, so that a run can show its gate failing; --kw-faults lists a program's
//    switches, --kw-gates-only checks the gates and times nothing;
//  - a plain interleaving loop for the programs that time whole renders themselves.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#ifndef KW_BENCH_FLAGS
#define KW_BENCH_FLAGS "(not recorded)"
#endif

namespace kwbench {

struct State {
    std::string fault;                                          // the switch in force, empty for none
    std::vector<std::pair<std::string, std::string>> faults;    // declared: name, what it breaks
    std::map<std::string, std::string> failed;                  // row -> why its gate failed
    std::set<std::string> passed;
    bool gatesOnly = false;
};

inline State& Global() {
    static State s;
    return s;
}

// The fault switch in force is `name`.
inline bool Fault(const char* name) {
    return Global().fault == name;
}

// Strips this harness's own arguments; returns false when the program should stop (a listing
// was asked for, or the fault named is not one of the program's).
inline bool ParseOwn(int* argc, char** argv, std::initializer_list<std::pair<const char*, const char*>> faults) {
    State& g = Global();
    for (const auto& [name, what] : faults) g.faults.emplace_back(name, what);
    if (const char* env = std::getenv("KW_BENCH_FAULT")) g.fault = env;
    bool list = false;
    int out = 1;
    for (int i = 1; i < *argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "--kw-fault=", 11) == 0)
            g.fault = a + 11;
        else if (std::strcmp(a, "--kw-faults") == 0)
            list = true;
        else if (std::strcmp(a, "--kw-gates-only") == 0)
            g.gatesOnly = true;
        else
            argv[out++] = argv[i];
    }
    *argc = out;
    if (list) {
        for (const auto& [name, what] : g.faults) std::printf("%s\t%s\n", name.c_str(), what.c_str());
        return false;
    }
    std::printf("compiler flags: %s\n", KW_BENCH_FLAGS);
    if (!g.fault.empty()) {
        bool known = false;
        for (const auto& f : g.faults) known |= f.first == g.fault;
        if (!known) {
            std::printf("ERROR: no fault switch \"%s\" in this program (--kw-faults lists them)\n", g.fault.c_str());
            return false;
        }
        std::printf("FAULT SWITCH: %s (a deliberately wrong kernel; its gate must fail)\n", g.fault.c_str());
    }
    return true;
}

inline bool GatesOnly() {
    return Global().gatesOnly;
}

// Records a gate: a failed one is printed as an error at once.
inline bool Gate(const std::string& row, bool ok, const std::string& why = "") {
    State& g = Global();
    if (ok) {
        g.passed.insert(row);
        return true;
    }
    std::printf("ERROR: %s: gate failed: %s\n", row.c_str(), why.c_str());
    g.failed.emplace(row, why);
    return false;
}

inline bool Failed(const std::string& row) {
    return Global().failed.count(row) != 0;
}

// Inside a benchmark: a row whose gate failed is skipped as an error (nothing is timed).
inline bool SkipIfFailed(benchmark::State& state, const std::string& row) {
    if (!Failed(row)) return false;
    state.SkipWithError("gate failed");
    return true;
}

// Google Benchmark's set-up with the repetitions of every case interleaved at random with
// those of the others (so that ours and its anchor share the machine's slow and fast spells),
// aggregates only, plain console. Returns false when the program should stop at once.
inline bool Initialize(int* argc, char** argv,
                       std::initializer_list<std::pair<const char*, const char*>> faults = {}) {
    if (!ParseOwn(argc, argv, faults)) return false;
    static std::string interleave = "--benchmark_enable_random_interleaving=true";
    static std::string aggregates = "--benchmark_report_aggregates_only=true";
    static std::string plain = "--benchmark_color=false";
    static std::string brief = "--benchmark_min_time=0.001";  // gates only: each run as short as it goes
    static std::vector<char*> args;
    args.assign(argv, argv + *argc);
    args.insert(args.begin() + (args.empty() ? 0 : 1), {interleave.data(), aggregates.data(), plain.data()});
    if (GatesOnly()) args.insert(args.begin() + 1, brief.data());
    args.push_back(nullptr);
    int n = int(args.size()) - 1;
    benchmark::Initialize(&n, args.data());
    *argc = n;
    return true;
}

// Runs the registered benchmarks unless only the gates were asked for (a program whose gates
// are checked inside its timed runs runs them anyway).
inline void Run(benchmark::BenchmarkReporter* rep, bool gatesInRuns = false) {
    if (!GatesOnly() || gatesInRuns) benchmark::RunSpecifiedBenchmarks(rep);
}

// The program's exit status: non-zero when any gate failed (or the fault switch was unknown).
inline int Finish() {
    const State& g = Global();
    std::printf("\n");
    if (g.failed.empty()) {
        std::printf("all gates passed (%zu)\n", g.passed.size());
        return 0;
    }
    std::printf("ERROR: %zu gate(s) failed:\n", g.failed.size());
    for (const auto& [row, why] : g.failed) std::printf("  %s: %s\n", row.c_str(), why.c_str());
    return 1;
}

class MedianReporter : public benchmark::ConsoleReporter {
public:
    MedianReporter() : ConsoleReporter(OO_Tabular) {}

    // Keyed by "function/args" (the name without the repetition and time suffixes).
    std::map<std::string, double> median;
    std::map<std::string, double> cpuMedian;

    static std::string KeyOf(const Run& r) {
        std::string key = r.run_name.function_name;
        if (!r.run_name.args.empty()) key += "/" + r.run_name.args;
        return key;
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // A run skipped with an error is a failed gate (or an anchor that would not run).
            if (r.error_occurred) {
                if (!Failed(KeyOf(r))) Gate(KeyOf(r), false, r.error_message);
                continue;
            }
            if (r.aggregate_name != "median") continue;
            median[KeyOf(r)] = r.GetAdjustedRealTime();
            cpuMedian[KeyOf(r)] = r.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double Get(const std::string& key) const {
        const auto it = median.find(key);
        return it == median.end() ? -1 : it->second;
    }

    // Prints anchor time / our time (above 1: ours is faster), from the real-time medians and,
    // in brackets, from the processor-time medians (other work on a shared machine stretches
    // real time, not processor time); no ratio for a row whose gate failed (an error) or that
    // did not run.
    void PrintRatio(const std::string& ours, const std::string& anchor, const char* label = "x",
                    const std::string& gateRow = "") const {
        if (Failed(ours) || Failed(anchor) || (!gateRow.empty() && Failed(gateRow))) {
            std::printf("  %-34s vs %-34s  ERROR: gate failed, no ratio\n", ours.c_str(), anchor.c_str());
            return;
        }
        const auto a = median.find(ours), b = median.find(anchor);
        if (a == median.end() || b == median.end() || a->second <= 0) {
            std::printf("  %-34s vs %-34s  not run\n", ours.c_str(), anchor.c_str());
            return;
        }
        const auto ca = cpuMedian.find(ours), cb = cpuMedian.find(anchor);
        const double cpu = ca != cpuMedian.end() && cb != cpuMedian.end() && ca->second > 0 ? cb->second / ca->second : 0;
        std::printf("  %-34s vs %-34s  %7.2f (cpu %5.2f) %s\n", ours.c_str(), anchor.c_str(), b->second / a->second, cpu,
                    label);
    }
};

// For the programs that time whole runs themselves: every repetition runs each entry once, in
// an order rotated from repetition to repetition, so that ours and its anchors share the
// machine's slow and fast spells. Returns the seconds of each entry, one per repetition.
inline std::vector<std::vector<double>> Interleave(int reps, const std::vector<std::function<double()>>& entries) {
    std::vector<std::vector<double>> out(entries.size());
    for (int r = 0; r < reps; ++r)
        for (size_t k = 0; k < entries.size(); ++k) {
            const size_t e = (k + size_t(r)) % entries.size();
            out[e].push_back(entries[e]());
        }
    return out;
}

// The load average over the last minute, as /proc/loadavg gives it (-1 when unreadable):
// printed beside figures, since other work on the machine takes cores from the threads.
inline double LoadAverage() {
    double load = -1.0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1.0;
        std::fclose(f);
    }
    return load;
}

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Writes interleaved stereo 16-bit samples as a plain PCM WAV (44-byte header).
inline bool WriteStereo16Wav(const std::string& path, uint32_t rate, const std::vector<int16_t>& s) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    auto put32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto put16 = [f](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    const uint32_t data = uint32_t(s.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    put32(36 + data);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(16);
    put16(1);
    put16(2);
    put32(rate);
    put32(rate * 4);
    put16(4);
    put16(16);
    std::fwrite("data", 1, 4, f);
    put32(data);
    const bool wrote = std::fwrite(s.data(), 2, s.size(), f) == s.size();
    return (std::fclose(f) == 0) && wrote;
}

}  // namespace kwbench
