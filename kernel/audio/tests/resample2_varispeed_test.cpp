// Second resampler under varispeed: ratio curves that cross 1 and land on exactly 1 in every
// mode, through both reset calls. The output of a low sine must stay smooth (no click where the
// plain copy at ratio 1 hands over to interpolation or back), every sized read must give a full
// block, and the next output must sit exactly where the sum of the steps puts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kernel/audio/resample2.h"

namespace {

struct Inst {
    tKWRESAMPLE2INSTANCE* p = nullptr;
    ~Inst() { KwAudio_Resample2Close(p); }
};

// Starts at exactly 1 (the copy), crosses 1 landing on it every 10 blocks, holds 1 after
// interpolating, sweeps below, then jumps 0.97 / 1 / 1.03 block by block.
double Curve(int b) {
    if (b < 10) return 1.0;
    if (b < 50) return (b - 10) % 10 == 0 ? 1.0 : 1.0 + 0.06 * std::sin(2 * M_PI * (b - 10) / 20.0);
    if (b < 60) return 1.0;
    if (b < 100) return 1.0 - 0.05 * std::sin(M_PI * (b - 60) / 40.0);
    return 1.0 + 0.03 * ((b % 3) - 1);
}
constexpr int kBlocks = 130;
constexpr double kMinRatio = 0.94;

// Source position of the next output, from the frames consumed and the kernel's own state.
double NextOutputAt(const tKWRESAMPLE2INSTANCE* in, int64_t consumed) {
    const double frac = (in->exact && in->ratioNum > 0) ? double(in->fracPos) / in->ratioNum : in->pos;
    switch (in->mode) {
        case 2:
            return in->first ? double(consumed) : double(consumed + in->need - 3) + frac;
        case 3:
            return in->first ? double(consumed) : double(consumed + in->need - 13) + frac;
        default:
            return double(consumed) + frac;  // linear: relative to the next block's frame 0
    }
}

struct Stream {
    std::vector<float> out;
    double worstStep = 0;
};

// Pulls 256-frame blocks of a 220 Hz sine at 44.1 kHz (stereo, channels equal) through the
// curve; `rates` drives it through the rate-pair reset, otherwise through the ratio reset.
Stream Drive(uint32_t flags, bool rates, const std::vector<float>& src) {
    Stream r;
    Inst in;
    EXPECT_EQ(KwAudio_Resample2OpenEx(&in.p, KWST_FLOAT32, 2, 1.0, flags), S_OK);
    if (!in.p) return r;
    std::vector<float> dst(2 * 256);
    int64_t at = 0, made = 0;
    double expectAt = 0.0;
    for (int b = 0; b < kBlocks; ++b) {
        const double ratio = Curve(b);
        if (rates)
            EXPECT_EQ(KwAudio_Resample2Reset(in.p, KWST_NONE, 0, 48000, int32_t(std::lround(48000 * ratio)), flags, 0),
                      S_OK);
        else
            EXPECT_EQ(KwAudio_Resample2ResetEx(in.p, KWST_NONE, 0, ratio, flags, 0), S_OK);
        const double step = in.p->step;
        const uint32_t need = KwAudio_Resample2GetSrcFromDst(in.p, 256);
        if (at + need > int64_t(src.size() / 2)) {
            ADD_FAILURE() << "source too short";
            break;
        }
        uint32_t produced = 0, used = 0;
        EXPECT_EQ(KwAudio_Resample2Process(in.p, dst.data(), 256, &produced, src.data() + 2 * at, need, &used), S_OK);
        EXPECT_EQ(produced, 256u) << "block " << b << ": the sized read must give a full block";
        EXPECT_LE(used, need);
        at += used;
        made += produced;
        expectAt += produced * step;
        EXPECT_EQ(KwAudio_Resample2GetSrcPos(in.p), at);
        EXPECT_EQ(KwAudio_Resample2GetDstPos(in.p), made);
        EXPECT_NEAR(NextOutputAt(in.p, at), expectAt, 1e-6) << "block " << b << " ratio " << ratio;
        r.out.insert(r.out.end(), dst.begin(), dst.begin() + 2 * produced);
    }
    for (size_t i = 2 * 64; i + 2 < r.out.size(); i += 2) {
        EXPECT_EQ(r.out[i], r.out[i + 1]);
        r.worstStep = std::max(r.worstStep, double(std::fabs(r.out[i + 2] - r.out[i])));
    }
    return r;
}

std::vector<float> Sine(double f, double amp, size_t frames) {
    std::vector<float> v(2 * frames);
    for (size_t i = 0; i < frames; ++i) v[2 * i] = v[2 * i + 1] = float(amp * std::sin(2 * M_PI * f * double(i)));
    return v;
}

TEST(Resample2Varispeed, CurvesThroughUnityStaySmoothAndExact) {
    const double f = 220.0 / 44100, amp = 0.8;
    const std::vector<float> src = Sine(f, amp, 44100);
    // The steepest step a sine of this level has at the fastest playback; 1.15 allows for the
    // filters' 1 dB pass-band ripple.
    const double bound = 2 * M_PI * f * amp / kMinRatio * 1.15;
    for (uint32_t flags : {0x01u, 0x02u, 0x03u, 0x11u, 0x12u, 0x13u, 0x21u, 0x23u}) {
        for (bool rates : {false, true}) {
            SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags << (rates ? " rates" : " ratio"));
            const Stream r = Drive(flags, rates, src);
            ASSERT_GE(r.out.size(), size_t(2 * 256 * kBlocks));
            // At exactly 1 from the start the stream is a plain copy, byte for byte.
            EXPECT_EQ(std::memcmp(r.out.data(), src.data(), sizeof(float) * 2 * 256 * 10), 0);
            EXPECT_LT(r.worstStep, bound);
        }
    }
}

TEST(Resample2Varispeed, UnityAfterVarispeedInterpolatesInPlace) {
    // Back at exactly 1 with a fractional position the kernel runs; in place it must read a copy
    // of the source, giving what a separate destination gets.
    const std::vector<float> src = Sine(0.01, 0.5, 2000);
    std::vector<float> a, b;
    for (bool inPlace : {false, true}) {
        Inst in;
        ASSERT_EQ(KwAudio_Resample2OpenEx(&in.p, KWST_FLOAT32, 2, 1.3, KWRS2_LINEAR), S_OK);
        std::vector<float> buf(2 * 1000), out;
        uint32_t made = 0, used = 0;
        ASSERT_EQ(KwAudio_Resample2Process(in.p, buf.data(), 301, &made, src.data(), 300, &used), S_OK);
        out.assign(buf.begin(), buf.begin() + 2 * made);
        int64_t at = used;
        ASSERT_EQ(KwAudio_Resample2ResetEx(in.p, KWST_NONE, 0, 1.0, KWRS2_LINEAR, 0), S_OK);
        ASSERT_NE(in.p->exact ? in.p->fracPos : int64_t(in.p->pos * 1e6), 0) << "the position must stay fractional";
        const uint32_t need = KwAudio_Resample2GetSrcFromDst(in.p, 500);
        std::copy(src.begin() + 2 * at, src.begin() + 2 * (at + need), buf.begin());
        void* dst = inPlace ? buf.data() : nullptr;
        std::vector<float> sep(2 * 600);
        if (!inPlace) dst = sep.data();
        ASSERT_EQ(KwAudio_Resample2Process(in.p, dst, 500, &made, buf.data(), need, &used), S_OK);
        EXPECT_EQ(made, 500u);
        const float* o = static_cast<const float*>(dst);
        out.insert(out.end(), o, o + 2 * made);
        (inPlace ? b : a) = out;
    }
    EXPECT_EQ(a, b);
}

TEST(Resample2Varispeed, SourceSideFilterNeverAltersTheCallersSource) {
    // Opened above 1 (no source work buffer chosen), then a ratio-only reset below 1 moves the
    // anti-alias filter onto the source: it must filter a copy.
    for (bool processFirst : {false, true}) {
        Inst in;
        ASSERT_EQ(KwAudio_Resample2OpenEx(&in.p, KWST_FLOAT32, 1, 1.5, KWRS2_LINEAR | KWRS2_AA_ORDER8), S_OK);
        std::vector<float> src(400), dst(800);
        for (size_t i = 0; i < src.size(); ++i) src[i] = (i % 2) ? 0.5f : -0.5f;
        const std::vector<float> before = src;
        uint32_t made = 0, used = 0;
        if (processFirst) {
            ASSERT_EQ(KwAudio_Resample2Process(in.p, dst.data(), 300, &made, src.data(), 200, &used), S_OK);
        }
        ASSERT_EQ(KwAudio_Resample2ResetEx(in.p, KWST_NONE, 0, 0.7, KWRS2_LINEAR | KWRS2_AA_ORDER8, 0), S_OK);
        ASSERT_EQ(KwAudio_Resample2Process(in.p, dst.data(), 200, &made, src.data(), 400, &used), S_OK);
        EXPECT_GT(made, 0u);
        EXPECT_EQ(src, before);
    }
}

}  // namespace
