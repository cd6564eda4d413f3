// Second resampler, windowed sinc on float work: the vector path (phase table, AVX2/FMA inner
// products) against the reference kernel (per-tap table reading in double), over ratios changed
// every block (through exactly 1), fixed +-1 semitone, an exact fraction, odd block lengths,
// calls cut short by the source, flushes, a fraction outside the phase table, and the two paths
// taking turns on one stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kernel/audio/resample2.h"
#include "kernel/foundation/cpuinfo.h"

namespace {

struct Inst {
    tKWRESAMPLE2INSTANCE* p = nullptr;
    ~Inst() { KwAudio_Resample2Close(p); }
};

// Caps the processor variant for its lifetime (level 0: the reference kernel).
struct LevelCap {
    LevelCap(int level, bool avx2) { KwCpu_SetTestLimit(level, avx2 ? TRUE : FALSE); }
    ~LevelCap() { KwCpu_SetTestLimit(-1, TRUE); }
};

enum class Path { Reference, Vector, Alternate };

struct Case {
    const char* name;
    int channels;
    double (*ratioOfBlock)(int block);  // null: a fixed ratio given by rates or `ratio`
    double ratio;
    int32_t srcRate, dstRate;  // non-zero: opened with the rate pair (an exact fraction)
    bool behind = false;       // once, the position set half a frame behind the newest frame
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

double Varying(int b) { return b % 9 == 0 ? 1.0 : 1.0 + 0.06 * std::sin(2 * M_PI * b / 17.0); }
double Jumps(int b) { return 1.0 + 0.05 * ((b % 3) - 1) + 0.001 * b; }

struct Call {
    uint32_t produced, consumed;
};

struct Stream {
    std::vector<float> out;
    std::vector<Call> calls;
    int32_t need = 0, ringIndex = 0, exact = 0;
    double pos = 0, histPos = 0;
    int64_t fracPos = 0;
    std::vector<double> history;
};

// Destination sizes of odd lengths (1 and the window's edges among them); every fourth call
// gets only half the source it asks for, so that the intake stops short of an output.
constexpr uint32_t kSizes[] = {333, 1, 24, 25, 26, 7, 511, 13, 2, 127};
constexpr int kCalls = 60;

Stream Drive(const Case& c, Path path, const std::vector<float>& src) {
    Stream r;
    Inst in;
    const HRESULT opened =
        c.srcRate ? KwAudio_Resample2Open(&in.p, KWST_FLOAT32, c.channels, c.srcRate, c.dstRate, KWRS2_SINC)
                  : KwAudio_Resample2OpenEx(&in.p, KWST_FLOAT32, c.channels, c.ratio, KWRS2_SINC);
    EXPECT_EQ(opened, S_OK);
    if (!in.p) return r;
    const int ch = c.channels;
    std::vector<float> dst(size_t(ch) * 1024);
    size_t at = 0;
    for (int b = 0; b <= kCalls; ++b) {
        const bool reference = path == Path::Reference || (path == Path::Alternate && b % 2 == 1);
        LevelCap cap(reference ? 0 : -1, !reference);
        if (c.ratioOfBlock) {
            EXPECT_EQ(KwAudio_Resample2ResetEx(in.p, KWST_NONE, 0, c.ratioOfBlock(b), KWRS2_SINC, 0), S_OK);
        }
        // A fraction outside the phase table (below 0) takes the per-tap weights for an output.
        if (c.behind && b == kCalls / 2) in.p->pos = in.p->histPos + in.p->need - 0.5;
        const uint32_t want = kSizes[b % std::size(kSizes)];
        uint32_t need = b == kCalls ? 0 : KwAudio_Resample2GetSrcFromDst(in.p, want);  // the last call flushes
        if (b % 4 == 3) need /= 2;
        if (at + need > src.size() / ch) {
            ADD_FAILURE() << "source too short";
            break;
        }
        uint32_t produced = 0, consumed = 0;
        EXPECT_EQ(KwAudio_Resample2Process(in.p, dst.data(), b == kCalls ? 64 : want, &produced,
                                           need ? src.data() + at * ch : nullptr, need, &consumed),
                  S_OK);
        at += consumed;
        r.calls.push_back({produced, consumed});
        r.out.insert(r.out.end(), dst.begin(), dst.begin() + size_t(produced) * ch);
    }
    r.need = in.p->need;
    r.ringIndex = in.p->ringIndex;
    r.exact = in.p->exact;
    r.pos = in.p->pos;
    r.histPos = in.p->histPos;
    r.fracPos = in.p->fracPos;
    for (int k = 0; k < ch; ++k) r.history.insert(r.history.end(), in.p->history[k], in.p->history[k] + 25);
    return r;
}

class Resample2SincPaths : public ::testing::TestWithParam<Case> {};

// The vector path reads its weights from a table of 512 phases between two source frames,
// interpolated linearly, where the reference reads each tap from the kernel table: over the 25
// taps the two sets of weights differ by at most 6.3e-6 in sum (the table's curvature between
// phases), and float products and sums add under 1e-6. On white noise of peak 1 every output
// stays within 1e-5 of the reference; positions, counts and the history are the reference's.
TEST_P(Resample2SincPaths, VectorPathFollowsTheReference) {
    if (!KwCpu_HasAvx2()) GTEST_SKIP() << "no AVX2: only the reference runs here";
    const Case c = GetParam();
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> src(size_t(c.channels) * 40000);
    for (float& v : src) v = u(rng);

    const Stream ref = Drive(c, Path::Reference, src);
    for (Path path : {Path::Vector, Path::Alternate}) {
        SCOPED_TRACE(path == Path::Vector ? "vector" : "taking turns");
        const Stream got = Drive(c, path, src);
        ASSERT_EQ(got.calls.size(), ref.calls.size());
        for (size_t i = 0; i < ref.calls.size(); ++i) {
            EXPECT_EQ(got.calls[i].produced, ref.calls[i].produced) << "call " << i;
            EXPECT_EQ(got.calls[i].consumed, ref.calls[i].consumed) << "call " << i;
        }
        ASSERT_EQ(got.out.size(), ref.out.size());
        ASSERT_GT(ref.out.size(), size_t(c.channels) * 3000);
        double worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < ref.out.size(); ++i) {
            const double e = std::fabs(double(got.out[i]) - ref.out[i]);
            if (!(e <= worst)) worst = e, at = i;
        }
        EXPECT_LE(worst, 1e-5) << "at sample " << at;
        EXPECT_EQ(got.need, ref.need);
        EXPECT_EQ(got.ringIndex, ref.ringIndex);
        EXPECT_EQ(got.exact, ref.exact);
        EXPECT_EQ(got.pos, ref.pos);
        EXPECT_EQ(got.histPos, ref.histPos);
        EXPECT_EQ(got.fracPos, ref.fracPos);
        EXPECT_EQ(got.history, ref.history);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ratios, Resample2SincPaths,
    ::testing::Values(Case{"stereo_varying", 2, Varying, 1.0, 0, 0}, Case{"mono_varying", 1, Varying, 1.0, 0, 0},
                      Case{"stereo_jumps", 2, Jumps, 1.0, 0, 0},
                      Case{"stereo_up_semitone", 2, nullptr, 1.0594630943592953, 0, 0},
                      Case{"stereo_up_semitone_behind", 2, nullptr, 1.0594630943592953, 0, 0, true},
                      Case{"mono_up_semitone_behind", 1, nullptr, 1.0594630943592953, 0, 0, true},
                      Case{"mono_down_semitone", 1, nullptr, 1.0 / 1.0594630943592953, 0, 0},
                      Case{"stereo_exact_44k1_to_48k", 2, nullptr, 0, 44100, 48000},
                      Case{"mono_exact_48k_to_44k1", 1, nullptr, 0, 48000, 44100}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
