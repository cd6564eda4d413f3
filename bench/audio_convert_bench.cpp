// Sample format conversion (every type to and from float32, gain 0.8), 2048 samples in cache
// and 8 Mi samples streaming, beside memcpy of the same source bytes and libsndfile's
// float <-> 16/24/32-bit conversions (through its virtual I/O, raw PCM) in the same run.
// Gate: every kernel's output equals the portable kernel's (level 0) over the whole block and
// over short blocks of every length up to 67 samples (each vector tail); a failed gate is an
// error for its row.
#include <benchmark/benchmark.h>

#include "bench/harness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel/audio/convert.h"
#include "kernel/foundation/cpuinfo.h"
#ifdef KW_BENCH_SNDFILE
#include <sndfile.h>
#endif

namespace {

// Each type here is paired with float32 in both directions, by Register for the timed rows and by
// main for the gates and the printed ratios. Those steps meet only through row names such as
// "ours/s16<-f32/2048", so a type added here also needs its own case in Name.
const KWSAMPLETYPE kTypes[] = {KWST_PCM8,    KWST_PCM8S,     KWST_PCM16, KWST_PCM16BE, KWST_PCM24,
                               KWST_PCM24BE, KWST_PCM24IN32, KWST_PCM32, KWST_PCM32BE, KWST_FLOAT64};
// The text becomes part of the row names, and "s16", "s24" and "s32" must stay equal to the
// spellings in the sndfile rows. Types without a case would all share "?" and so collide under one
// row name.
const char* Name(KWSAMPLETYPE t) {
    switch (t) {
        case KWST_PCM8:
            return "u8";
        case KWST_PCM8S:
            return "s8";
        case KWST_PCM16:
            return "s16";
        case KWST_PCM16BE:
            return "s16be";
        case KWST_PCM24:
            return "s24";
        case KWST_PCM24BE:
            return "s24be";
        case KWST_PCM24IN32:
            return "s24in32";
        case KWST_PCM32:
            return "s32";
        case KWST_PCM32BE:
            return "s32be";
        case KWST_FLOAT32:
            return "f32";
        case KWST_FLOAT64:
            return "f64";
        default:
            return "?";
    }
}

// The fixed seed makes every call with the same type and count return the same bytes, so the gate
// checks the very input that Convert later times.
std::vector<uint8_t> Input(KWSAMPLETYPE t, size_t n) {
    std::mt19937 rng(1);
    std::vector<uint8_t> b(n * KwAudio_BytesFromSampleType(t));
    if (t == KWST_FLOAT32) {
        std::uniform_real_distribution<float> u(-1.1f, 1.1f);
        for (size_t i = 0; i < n; ++i) {
            float f = u(rng);
            std::memcpy(&b[i * 4], &f, 4);
        }
    } else if (t == KWST_FLOAT64) {
        std::uniform_real_distribution<double> u(-1.1, 1.1);
        for (size_t i = 0; i < n; ++i) {
            double f = u(rng);
            std::memcpy(&b[i * 8], &f, 8);
        }
    } else {
        // Any bit pattern is a valid integer sample, so random bytes cover the whole range, both
        // extremes included.
        for (auto& x : b) x = uint8_t(rng());
    }
    return b;
}

// The kernel under test; the fault switch stands for a vector loop that drops its tail.
void Run(KWAUDIOCOPYFUNC fn, void* out, const void* in, int n) {
    // A block of 2048 becomes 2045, while blocks of 1 to 3 samples stay whole so that the count
    // never reaches zero.
    if (kwbench::Fault("convert-drop-tail") && n > 3) n -= 3;
    // The gain must equal the one in SameAsPortable's direct call to the reference, or every gate
    // would compare different conversions.
    fn(out, in, n, 0.8f);
}

// Gate: the selected kernel against the portable one on the whole input and on its first
// 1..67 samples.
bool SameAsPortable(KWSAMPLETYPE d, KWSAMPLETYPE s, const std::vector<uint8_t>& in, size_t n) {
    // The order matters: the fast kernel is looked up before the limit drops to level 0 and the
    // reference while it holds. The limit is then lifted, so that Convert's own lookup is not held
    // to the portable kernel.
    KWAUDIOCOPYFUNC fast = KwAudio_GetCopyFunction2(d, s);
    KwCpu_SetTestLimit(0, FALSE);
    KWAUDIOCOPYFUNC ref = KwAudio_GetCopyFunction2(d, s);
    KwCpu_SetTestLimit(-1, TRUE);
    // Steps through 1 to 67, then jumps to the full length and stops: for n = 2048 the values run
    // 66, 67, 2048, and 2049 ends the loop. With n at or below 67 it simply counts up to n.
    for (size_t m = 1; m <= n; m = m < 67 ? m + 1 : (m == n ? n + 1 : n)) {
        // Both buffers start with the same non-zero fill, so a sample that the fast kernel leaves
        // unwritten shows up as a difference from the reference.
        std::vector<uint8_t> a(m * KwAudio_BytesFromSampleType(d), 0x5A), b(a.size(), 0x5A);
        Run(fast, a.data(), in.data(), int(m));
        ref(b.data(), in.data(), int(m), 0.8f);
        if (a != b) return false;
    }
    return true;
}

// Must spell exactly what Register's name becomes once Google Benchmark appends the size argument,
// because the gate result is stored and looked up under this string. The destination comes first.
std::string Row(KWSAMPLETYPE d, KWSAMPLETYPE s, size_t n) {
    return std::string("ours/") + Name(d) + "<-" + Name(s) + "/" + std::to_string(n);
}

void Convert(benchmark::State& state, KWSAMPLETYPE d, KWSAMPLETYPE s) {
    const size_t n = size_t(state.range(0));
    if (kwbench::SkipIfFailed(state, Row(d, s, n))) return;
    const auto in = Input(s, n);
    std::vector<uint8_t> out(n * KwAudio_BytesFromSampleType(d));
    // Looked up before the loop, so the timing covers the conversion alone.
    KWAUDIOCOPYFUNC fn = KwAudio_GetCopyFunction2(d, s);
    for (auto _ : state) {
        Run(fn, out.data(), in.data(), int(n));
        // Makes the compiler assume the output is read, so it cannot drop the stores.
        benchmark::ClobberMemory();
    }
    // The count is multiplied by the iterations, divided by the processor time and inverted, which
    // gives seconds per sample: 2048 samples in 1.024 us are stored as 5e-10, that is 0.5 ns.
    state.counters["ns_per_sample"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The size argument counts samples, not bytes, so a row compares directly with a conversion of the
// same size: 2048 samples at 3 bytes copy 6144 bytes.
void Memcpy(benchmark::State& state, size_t bytesPerSample) {
    const size_t n = size_t(state.range(0));
    std::vector<uint8_t> in(n * bytesPerSample, 1), out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_sample"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

#ifdef KW_BENCH_SNDFILE
// A memory "file" for libsndfile's virtual I/O.
struct MemFile {
    // The five callbacks receive this object as their user pointer and share its byte position.
    // The open handle keeps its address, so it must stay in place until sf_close.
    std::vector<uint8_t> data;
    sf_count_t pos = 0;
};
sf_count_t VLen(void* u) {
    return sf_count_t(static_cast<MemFile*>(u)->data.size());
}
sf_count_t VSeek(sf_count_t off, int whence, void* u) {
    auto* m = static_cast<MemFile*>(u);
    // Anything other than SEEK_SET and SEEK_CUR counts from the end, so SEEK_END with offset 0
    // gives the file size.
    m->pos = whence == SEEK_SET ? off : (whence == SEEK_CUR ? m->pos + off : sf_count_t(m->data.size()) + off);
    return m->pos;
}
sf_count_t VRead(void* p, sf_count_t n, void* u) {
    auto* m = static_cast<MemFile*>(u);
    // Cuts the request to what is left: with 6144 bytes and the position at 6000, a request for
    // 1000 returns 144, and at the end it returns 0.
    n = std::min<sf_count_t>(n, sf_count_t(m->data.size()) - m->pos);
    if (n > 0) std::memcpy(p, m->data.data() + m->pos, size_t(n));
    m->pos += n;
    return n;
}
sf_count_t VWrite(const void* p, sf_count_t n, void* u) {
    auto* m = static_cast<MemFile*>(u);
    // Grows only when the write ends beyond the data, so rewriting a pre-sized file from the start
    // never reallocates.
    if (size_t(m->pos + n) > m->data.size()) m->data.resize(size_t(m->pos + n));
    std::memcpy(m->data.data() + m->pos, p, size_t(n));
    m->pos += n;
    return n;
}
sf_count_t VTell(void* u) {
    return static_cast<MemFile*>(u)->pos;
}

// libsndfile writing float32 samples as raw PCM (its float -> integer conversion).
void SndfileWrite(benchmark::State& state, int subtype, int bytes) {
    const size_t n = size_t(state.range(0));
    const auto in = Input(KWST_FLOAT32, n);
    SF_VIRTUAL_IO io = {VLen, VSeek, VRead, VWrite, VTell};
    // Pre-sized, so that no repetition pays for growing (and zeroing) the memory file.
    MemFile mem;
    // The bytes argument must match the subtype's sample size, since both this size and the check
    // after the loop rest on it.
    mem.data.resize(n * size_t(bytes));
    // Raw PCM has no header, so rate, channels and format have to be given here, and the file
    // holds exactly n times bytes.
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_RAW | subtype;
    SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &mem);
    if (!f) {
        state.SkipWithError("libsndfile open failed");
        return;
    }
    // Input reaches 1.1 in magnitude and no gain is applied here, so some samples exceed full
    // scale; clipping makes them saturate instead of wrapping round.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    bool whole = true;
    for (auto _ : state) {
        // Without the rewind each iteration would append another block, and the timing would
        // include growing the vector.
        sf_seek(f, 0, SEEK_SET);
        // The call stands left of the &&, so the write still runs after an earlier short one and
        // every iteration does the same work.
        whole = sf_write_float(f, reinterpret_cast<const float*>(in.data()), sf_count_t(n)) == sf_count_t(n) && whole;
    }
    sf_close(f);
    // Checked after closing, so that all libsndfile has written is counted; a file that grew fails
    // as well as a short count.
    if (!whole || mem.data.size() != n * size_t(bytes)) state.SkipWithError("libsndfile wrote a short block");
    state.counters["ns_per_sample"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// libsndfile reading raw PCM as float32 (its integer -> float conversion).
void SndfileRead(benchmark::State& state, int subtype, KWSAMPLETYPE t) {
    const size_t n = size_t(state.range(0));
    MemFile mem;
    // The sample type must have the layout that the subtype names, because a raw file carries
    // nothing to tell libsndfile otherwise.
    mem.data = Input(t, n);
    SF_VIRTUAL_IO io = {VLen, VSeek, VRead, VWrite, VTell};
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_RAW | subtype;
    SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &mem);
    if (!f) {
        state.SkipWithError("libsndfile open failed");
        return;
    }
    std::vector<float> out(n);
    bool whole = true;
    for (auto _ : state) {
        // Each iteration must start at the first frame again, or the second would find the end of
        // the file and read nothing.
        sf_seek(f, 0, SEEK_SET);
        whole = sf_read_float(f, out.data(), sf_count_t(n)) == sf_count_t(n) && whole;
        benchmark::ClobberMemory();
    }
    sf_close(f);
    if (!whole) state.SkipWithError("libsndfile read a short block");
    state.counters["ns_per_sample"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
#endif

// The two sizes are repeated in main, as numbers for the gates and as text for the ratios, and all
// three must agree. The repetitions supply the median that the reporter collects.
void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(2048)->Arg(8 << 20)->Repetitions(7)->ReportAggregatesOnly(true)->MinTime(0.05);
}

int Register() {
    for (int bytes : {1, 2, 3, 4, 8}) {
        // The lambda captures by value because it runs long after this loop has ended.
        Sizes(benchmark::RegisterBenchmark(("memcpy/" + std::to_string(bytes) + "B").c_str(),
                                           [bytes](benchmark::State& s) { Memcpy(s, size_t(bytes)); }));
    }
    for (KWSAMPLETYPE t : kTypes) {
        Sizes(benchmark::RegisterBenchmark((std::string("ours/") + Name(t) + "<-f32").c_str(),
                                           [t](benchmark::State& s) { Convert(s, t, KWST_FLOAT32); }));
        Sizes(benchmark::RegisterBenchmark((std::string("ours/f32<-") + Name(t)).c_str(),
                                           [t](benchmark::State& s) { Convert(s, KWST_FLOAT32, t); }));
    }
#ifdef KW_BENCH_SNDFILE
    Sizes(benchmark::RegisterBenchmark("sndfile/s16<-f32",
                                       [](benchmark::State& s) { SndfileWrite(s, SF_FORMAT_PCM_16, 2); }));
    Sizes(benchmark::RegisterBenchmark("sndfile/s24<-f32",
                                       [](benchmark::State& s) { SndfileWrite(s, SF_FORMAT_PCM_24, 3); }));
    Sizes(benchmark::RegisterBenchmark("sndfile/s32<-f32",
                                       [](benchmark::State& s) { SndfileWrite(s, SF_FORMAT_PCM_32, 4); }));
    Sizes(benchmark::RegisterBenchmark("sndfile/f32<-s16",
                                       [](benchmark::State& s) { SndfileRead(s, SF_FORMAT_PCM_16, KWST_PCM16); }));
    Sizes(benchmark::RegisterBenchmark("sndfile/f32<-s24",
                                       [](benchmark::State& s) { SndfileRead(s, SF_FORMAT_PCM_24, KWST_PCM24); }));
    Sizes(benchmark::RegisterBenchmark("sndfile/f32<-s32",
                                       [](benchmark::State& s) { SndfileRead(s, SF_FORMAT_PCM_32, KWST_PCM32); }));
#endif
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!kwbench::Initialize(&argc, argv, {{"convert-drop-tail", "every conversion leaves its last 3 samples out"}}))
        return 2;
    std::printf("processor level %u, AVX2 %s\n", KwGetCPUSupport(15), KwCpu_HasAvx2() ? "yes" : "no");
    Register();
    // Gates have to be recorded before the benchmarks run, since Convert asks for its row's result
    // when it starts. Two sizes, ten types and two directions make 40 checks.
    for (size_t n : {size_t(2048), size_t(8) << 20})
        for (KWSAMPLETYPE t : kTypes)
            for (const auto& [d, s] : {std::pair(t, KWST_FLOAT32), std::pair(KWST_FLOAT32, t)})
                kwbench::Gate(Row(d, s, n), SameAsPortable(d, s, Input(s, n), n), "differs from the portable kernel");
    std::printf("gates: every conversion equals the portable kernel: %s\n",
                kwbench::Global().failed.empty() ? "ok" : "FAILED");
    kwbench::MedianReporter rep;
    kwbench::Run(&rep);
    // Against memcpy of the wider side's bytes (the bandwidth limit; above 1 is faster than
    // that copy) and against libsndfile's conversion of the same pair.
    std::printf("\nB1 ratios (anchor median / ours median; above 1 = ours faster):\n");
    // These strings are the size arguments as they appear in the row names; 8388608 is 8 << 20.
    for (const char* size : {"2048", "8388608"}) {
        for (KWSAMPLETYPE t : kTypes) {
            // The float32 side takes 4 bytes, so narrower types are set against the 4-byte copy
            // and only float64 uses the 8-byte one.
            const unsigned wide = std::max(4u, unsigned(KwAudio_BytesFromSampleType(t)));
            const std::string mc = "memcpy/" + std::to_string(wide) + "B/" + size;
            rep.PrintRatio(std::string("ours/") + Name(t) + "<-f32/" + size, mc, "x memcpy");
            rep.PrintRatio(std::string("ours/f32<-") + Name(t) + "/" + size, mc, "x memcpy");
        }
#ifdef KW_BENCH_SNDFILE
        // Only these three types have libsndfile rows to compare with.
        for (const char* t : {"s16", "s24", "s32"}) {
            rep.PrintRatio(std::string("ours/") + t + "<-f32/" + size, std::string("sndfile/") + t + "<-f32/" + size,
                           "x libsndfile");
            rep.PrintRatio(std::string("ours/f32<-") + t + "/" + size, std::string("sndfile/f32<-") + t + "/" + size,
                           "x libsndfile");
        }
#endif
    }
    benchmark::Shutdown();
    return kwbench::Finish();
}
