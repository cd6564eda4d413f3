// First resampler's sinc kernels: the vector variant against the portable reference over the
// rates the resampler meets (a whole-number cycle of phases, one too long for a phase table, a
// ratio retargeted mid-stream), 1 to 3 channels, float and double, odd and changing block
// lengths, and direct kernel calls that leave outputs before their frame or flush silence.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/audio/resample.h"
#include "kernel/audio/resample_kernels.h"
#include "kernel/foundation/cpuinfo.h"

namespace {

struct Instance {
    tKWRESAMPLEINSTANCE* p = nullptr;
    ~Instance() { KwAudio_ResampleClose(p); }
    tKWRESAMPLEINSTANCE* operator->() { return p; }
};

// The portable kernels for the life of the object, or the best the processor runs.
struct Portable {
    explicit Portable(bool on) { Set(on); }
    ~Portable() { Set(false); }
    static void Set(bool on) { KwCpu_SetTestLimit(on ? 0 : -1, on ? FALSE : TRUE); }
};

enum class Kernel { kPortable, kVector, kAlternating };

template <typename T>
std::vector<T> Signal(size_t frames, int ch) {
    std::vector<T> v(frames * ch);
    uint32_t noise = 12345;
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < ch; ++c) {
            noise = noise * 1664525u + 1013904223u;
            const double n = (double(noise >> 8) / double(1 << 24) - 0.5) * 0.1;
            v[i * ch + c] = static_cast<T>(0.45 * std::sin(0.031 * double(i) + c) + 0.3 * std::sin(1.9 * double(i)) + n);
        }
    return v;
}

// What a test does to the instance between blocks.
struct Run {
    int srcRate, dstRate;  // open by rates, or by the ratio dstRate / srcRate when byRatio
    bool byRatio;
    double retarget;  // non-zero: this ratio from the third block on, without a full reset
};

// Source-driven blocks through one instance, block lengths cycling through `blocks`.
template <typename T>
std::vector<T> Stream(const Run& run, int ch, const std::vector<T>& src, const std::vector<int>& blocks, Kernel kernel) {
    Portable cap(kernel == Kernel::kPortable);
    Instance inst;
    const KWSAMPLETYPE type = sizeof(T) == 4 ? KWST_FLOAT32 : KWST_FLOAT64;
    const HRESULT hr = run.byRatio
                           ? KwAudio_ResampleOpenEx(&inst.p, type, ch, double(run.dstRate) / run.srcRate, 3)
                           : KwAudio_ResampleOpen(&inst.p, type, run.srcRate, run.dstRate, ch, 3);
    EXPECT_EQ(hr, S_OK);
    if (hr != S_OK) return {};
    std::vector<T> out;
    const size_t frames = src.size() / ch;
    size_t at = 0;
    for (int b = 0; at < frames; ++b) {
        if (b == 2 && run.retarget > 0) {
            EXPECT_EQ(KwAudio_ResampleResetEx(inst.p, KWST_NONE, run.retarget, 0, 0), S_OK);
        }
        // Taking turns: each kernel must leave the rings as the other one reads them.
        if (kernel == Kernel::kAlternating) Portable::Set(b % 2 == 1);
        const int n = static_cast<int>(std::min<size_t>(blocks[b % blocks.size()], frames - at));
        std::vector<T> in(src.begin() + at * ch, src.begin() + (at + n) * ch);
        std::vector<T> dst((KwAudio_ResampleGetDstFromSrc(inst.p, n) + 2) * ch);
        const int got = KwAudio_ResampleEx(inst.p, dst.data(), in.data(), n);
        EXPECT_LE(size_t(got) * ch, dst.size());
        out.insert(out.end(), dst.begin(), dst.begin() + size_t(got) * ch);
        at += n;
    }
    return out;
}

// The vector sums run in another order: a float sample within a few units in its last place.
// On a phase table the clock counts whole phases where the reference adds doubles, so where an
// output falls exactly on a frame the reference may keep the old window (at a distance of
// 0.99999... frames) while the table takes the frame in (at 0): the two windows differ in one
// end tap, whose weight the table interpolation leaves near 1e-9, not 0. Below a float
// sample's resolution; double samples see it.
template <typename T>
constexpr double kTolerance = sizeof(T) == 4 ? 4e-7 : 1e-8;

template <typename T>
void ExpectSameStream(const std::vector<T>& want, const std::vector<T>& got, int ch, const std::string& what) {
    // At those same places a block may end an output sooner or later than the reference's
    // (the next block makes it); the stream is the same, and a flush may give one frame less.
    ASSERT_NEAR(double(got.size() / ch), double(want.size() / ch), 1.0) << what;
    const size_t common = std::min(want.size(), got.size());
    ASSERT_GT(common, 100u) << what;
    double worst = 0;
    size_t where = 0;
    for (size_t i = 0; i < common; ++i) {
        const double d = std::fabs(double(want[i]) - double(got[i]));
        if (!(d <= worst)) worst = d, where = i;
    }
    EXPECT_LE(worst, kTolerance<T>) << what << ": frame " << where / ch << " channel " << where % ch;
}

class SincVector : public ::testing::Test {
protected:
    void SetUp() override {
        if (!KwCpu_HasAvx2()) GTEST_SKIP() << "no vector variant on this processor";
    }
};

template <typename T>
void CompareRuns() {
    const Run runs[] = {
        {44100, 48000, false, 0},    // 160 phases
        {48000, 44100, false, 0},    // 147 phases
        {96000, 44100, false, 0},    // 147 phases, more than two source frames an output
        {44100, 44110, false, 0},    // 4411 phases: weights computed per output
        {10, 13, true, 0},           // opened by a ratio whose rates say it exactly
        {44100, 48000, false, 1.37}, // retargeted mid-stream: the clock leaves the phase grid
    };
    const std::vector<std::vector<int>> blockSets = {{512}, {97}, {1, 13, 5, 700, 2, 64}};
    for (const Run& run : runs)
        for (int ch : {1, 2, 3})
            for (const auto& blocks : blockSets) {
                const auto src = Signal<T>(6000, ch);
                const auto want = Stream(run, ch, src, blocks, Kernel::kPortable);
                const std::string what = std::to_string(run.srcRate) + "->" + std::to_string(run.dstRate) + " ch " +
                                         std::to_string(ch) + " first block " + std::to_string(blocks[0]) +
                                         (run.retarget > 0 ? " retargeted" : "");
                ExpectSameStream(want, Stream(run, ch, src, blocks, Kernel::kVector), ch, what);
                ExpectSameStream(want, Stream(run, ch, src, blocks, Kernel::kAlternating), ch, what + " taking turns");
            }
}

TEST_F(SincVector, FloatStreamsMatchThePortableKernel) { CompareRuns<float>(); }
TEST_F(SincVector, DoubleStreamsMatchThePortableKernel) { CompareRuns<double>(); }

// The kernel called directly with room for fewer outputs than the source allows (the clock
// then stands past the newest frames, so outputs lie before their frame), blocks without room,
// and silent flushes (no source) that draw the primed frames down.
TEST_F(SincVector, DirectCallsMatchThePortableKernel) {
    struct Call { int D, S; } calls[] = {{5, 40}, {200, 3}, {0, 10}, {300, 120}, {7, 200}, {400, 0}, {400, 0}, {50, 0}};
    for (const double ratio : {48000.0 / 44100.0, 44100.0 / 48000.0, 1.0 / 2.2, 0.77}) {
        std::vector<float> outs[2];
        std::vector<int> counts[2];
        for (int variant = 0; variant < 2; ++variant) {
            Portable cap(variant == 0);
            Instance inst;
            ASSERT_EQ(KwAudio_ResampleOpenEx(&inst.p, KWST_FLOAT32, 2, ratio, 3), S_OK);
            const auto src = Signal<float>(200, 2);
            for (const Call& c : calls) {
                std::vector<float> dst(size_t(c.D) * 2 + 2, 9.0f), in(src.begin(), src.begin() + 2 * c.S);
                const int got = KwAudio_Resample_Sinc(KWST_FLOAT32, 2, dst.data(), c.D, in.data(), c.S, inst.p);
                counts[variant].push_back(got);
                EXPECT_EQ(dst[size_t(c.D) * 2], 9.0f) << "written past the room given";
                outs[variant].insert(outs[variant].end(), dst.begin(), dst.begin() + 2 * got);
            }
        }
        for (size_t i = 0; i < counts[0].size(); ++i) EXPECT_NEAR(counts[0][i], counts[1][i], 1) << ratio << " call " << i;
        ExpectSameStream(outs[0], outs[1], 2, "ratio " + std::to_string(ratio));
    }
}

// Rates whose cycle of phases is short get a phase table; others compute their weights.
TEST(SincPhases, TableOnlyForShortWholeNumberCycles) {
    struct Case { int src, dst; int32_t phases; } cases[] = {
        {44100, 48000, 160}, {48000, 44100, 147}, {96000, 44100, 147}, {44100, 44110, 0}};
    for (const Case& c : cases) {
        Instance inst;
        ASSERT_EQ(KwAudio_ResampleOpen(&inst.p, KWST_FLOAT32, c.src, c.dst, 2, 3), S_OK);
        EXPECT_EQ(inst->sincPhaseCount, c.phases) << c.src << "->" << c.dst;
        EXPECT_EQ(inst->sincPhaseWeights != nullptr, c.phases > 0);
    }
    Instance inst;
    ASSERT_EQ(KwAudio_ResampleOpenEx(&inst.p, KWST_FLOAT32, 2, 1.25, 3), S_OK);
    EXPECT_EQ(inst->sincPhaseCount, 5);
    // A ratio the rates only come near keeps no table: its clock would drift from them.
    ASSERT_EQ(KwAudio_ResampleResetEx(inst.p, KWST_NONE, std::pow(2.0, 1.0 / 12.0), 0, 1), S_OK);
    EXPECT_EQ(inst->sincPhaseWeights, nullptr);
    ASSERT_EQ(KwAudio_ResampleReset(inst.p, KWST_NONE, 48000, 44100, 0, 1), S_OK);
    EXPECT_EQ(inst->sincPhaseCount, 147);
}

}  // namespace
