// Parametric equaliser: the response of shelves and peaks against the analytic response of the
// bilinear-transformed analog bands, clamping written back, inactive bands, the crossfade after
// a reset (also when a band changes type), and the formats and arguments it refuses.
#include "kernel/audio/eq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <complex>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "kernel/audio/eq_kernels.h"
#include "kernel/foundation/cpuinfo.h"

namespace {

using cplx = std::complex<double>;

WAVEFORMATEX FloatFormat(WORD bits, WORD channels, DWORD rate) {
    WAVEFORMATEX w{};
    w.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    w.nChannels = channels;
    w.nSamplesPerSec = rate;
    w.wBitsPerSample = bits;
    w.nBlockAlign = WORD(channels * bits / 8);
    return w;
}

tKWEQBAND Band(int type, double freq, double gainDb, double octaves = 1.0) {
    return tKWEQBAND{gainDb, octaves, freq, type, 1};
}

// The analog band (first-order low- or high-pass, or the band-pass made from the first-order
// prototype) under the bilinear transform s = 2 j tan(w / 2), normalised where the design
// normalises it, as 1 + (g - 1) x part.
cplx Analytic(const tKWEQBAND& b, double rate, double hz) {
    const double g = b.gainDb <= -100 ? 0.0 : std::pow(10.0, b.gainDb / 20.0);
    const cplx s(0.0, 2.0 * std::tan(M_PI * hz / rate));
    const double f = b.frequency / rate;
    cplx part;
    if (b.type == KWEQ_PEAK) {
        const double k = std::sqrt(std::pow(2.0, b.bandwidth));
        const double f1 = f / k, f2 = std::min(f * k, 0.49);
        const double w1 = 2 * std::tan(M_PI * f1), w2 = 2 * std::tan(M_PI * f2), bw = w2 - w1;
        auto bp = [&](cplx x) { return bw * x / (x * x + bw * x + w1 * w2); };
        const cplx centre(0.0, 2.0 * std::tan(M_PI * (f1 + f2) / 2.0));
        part = bp(s) / std::abs(bp(centre));
    } else {
        const double wc = 2.0 * std::tan(M_PI * f);
        part = b.type == KWEQ_LOWSHELF ? 1.0 / (1.0 + s / wc) : (s / wc) / (1.0 + s / wc);
    }
    return 1.0 + (g - 1.0) * part;
}

// Response of a mono instance at hz from its impulse response (long enough to have died out).
template <typename T>
double MeasuredDb(tKWEQINSTANCE* eq, double rate, const std::vector<double>& freqs, std::vector<double>* out) {
    const int n = 1 << 16;
    std::vector<T> h(n, T(0));
    h[0] = T(1);
    if constexpr (sizeof(T) == 4)
        KwEq_ProcessFloat(eq, h.data(), h.data(), n);
    else
        KwEq_ProcessDouble(eq, h.data(), h.data(), n);
    out->clear();
    for (double hz : freqs) {
        cplx acc = 0;
        const double w = 2 * M_PI * hz / rate;
        for (int i = 0; i < n; ++i) acc += double(h[i]) * std::polar(1.0, -w * i);
        out->push_back(20 * std::log10(std::abs(acc)));
    }
    return 0;
}

std::vector<double> TwentyFrequencies() {
    std::vector<double> f;
    for (int i = 0; i < 20; ++i) f.push_back(20.0 * std::pow(1000.0, i / 19.0));  // 20 Hz .. 20 kHz
    return f;
}

TEST(Eq, ResponseMatchesTheAnalyticBands) {
    struct Case {
        const char* name;
        std::vector<tKWEQBAND> bands;
        DWORD rate;
    };
    const Case cases[] = {
        {"low shelf +6", {Band(KWEQ_LOWSHELF, 200, 6)}, 48000},
        {"high shelf -9", {Band(KWEQ_HIGHSHELF, 5000, -9)}, 44100},
        {"peak +6 1 oct", {Band(KWEQ_PEAK, 1000, 6, 1.0)}, 48000},
        {"peak -12 0.3 oct", {Band(KWEQ_PEAK, 3000, -12, 0.3)}, 96000},
        {"peak near the top", {Band(KWEQ_PEAK, 18000, 8, 2.0)}, 44100},
        {"full cut shelf", {Band(KWEQ_LOWSHELF, 300, -150)}, 48000},
        {"three in series",
         {Band(KWEQ_LOWSHELF, 120, 4), Band(KWEQ_PEAK, 2500, -5, 1.5), Band(KWEQ_HIGHSHELF, 9000, 3)},
         48000},
    };
    const std::vector<double> freqs = TwentyFrequencies();
    for (const Case& c : cases) {
        for (WORD bits : {WORD(32), WORD(64)}) {
            const WAVEFORMATEX fmt = FloatFormat(bits, 1, c.rate);
            tKWEQINSTANCE* eq = nullptr;
            ASSERT_EQ(KwEq_Init(&eq, &fmt, c.bands.data(), int32_t(c.bands.size()), FALSE), S_OK);
            std::vector<double> got;
            if (bits == 32)
                MeasuredDb<float>(eq, c.rate, freqs, &got);
            else
                MeasuredDb<double>(eq, c.rate, freqs, &got);
            for (size_t i = 0; i < freqs.size(); ++i) {
                if (freqs[i] >= c.rate / 2.0) continue;
                cplx want = 1.0;
                for (tKWEQBAND b : c.bands) {
                    if (b.gainDb < -100) b.gainDb = -100;
                    want *= Analytic(b, c.rate, freqs[i]);
                }
                const double wantDb = 20 * std::log10(std::abs(want));
                if (wantDb < -60) continue;  // a full cut: compare only where there is signal
                EXPECT_NEAR(got[i], wantDb, 0.01) << c.name << " bits " << bits << " at " << freqs[i] << " Hz";
            }
            KwEq_Close(eq);
        }
    }
}

// How the runner's source and destination lie: one buffer, two apart, or the destination a few
// frames into the source (further than any runner's bands lag behind one another, so only a
// copy first can serve it).
enum class Layout { InPlace, Apart, Overlapping };

// The band runner that interleaves bands and channels against the reference that runs one band
// over one channel at a time: two instances with the same settings, the same blocks (odd
// lengths, lengths around the vector runners' start-up, shorter than the band count, empty), a
// quiet tail that makes the delay lines negligible, inactive bands between active ones, and
// more lanes than the runner keeps. Samples and delay lines must agree bit for bit.
template <typename T>
void ExpectRunnerEqualsReference(int channels, const std::vector<tKWEQBAND>& bands,
                                 kwaudio::EqVector widest = kwaudio::EqVector::Avx512, Layout layout = Layout::InPlace,
                                 DWORD rate = 48000) {
    const WAVEFORMATEX f = FloatFormat(sizeof(T) * 8, WORD(channels), rate);
    tKWEQINSTANCE *a = nullptr, *b = nullptr;
    ASSERT_EQ(KwEq_Init(&a, &f, bands.data(), int32_t(bands.size()), FALSE), S_OK);
    ASSERT_EQ(KwEq_Init(&b, &f, bands.data(), int32_t(bands.size()), FALSE), S_OK);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int lengths[] = {0, 1, 2, 3, 5, 11, 14, 15, 16, 64, 513, 0, 2, 1000, 7};
    int block = 0;
    for (int frames : lengths) {
        const size_t n = size_t(frames) * channels;
        std::vector<T> x(n);
        for (auto& v : x) v = T(block + 2 < int(std::size(lengths)) ? u(rng) : u(rng) * 1e-12);  // a quiet end
        const size_t shift = size_t(16) * channels;
        std::vector<T> want = x, buf(n + shift, T(7)), src = x;
        kwaudio::EqRunBandsReference(b, want.data(), frames);
        T* got = nullptr;
        switch (layout) {
            case Layout::InPlace:
                kwaudio::EqRunBands(a, x.data(), x.data(), frames, widest);
                got = x.data();
                break;
            case Layout::Apart:
                kwaudio::EqRunBands(a, buf.data(), x.data(), frames, widest);
                ASSERT_TRUE(x == src) << "the source was written, block " << block;
                got = buf.data();
                break;
            case Layout::Overlapping:
                std::copy(x.begin(), x.end(), buf.begin());
                kwaudio::EqRunBands(a, buf.data() + shift, buf.data(), frames, widest);
                got = buf.data() + shift;
                break;
        }
        if (n > 0) {
            ASSERT_EQ(0, std::memcmp(got, want.data(), n * sizeof(T))) << "block " << block;
        }
        for (int c = 0; c < channels; ++c)
            for (size_t k = 0; k < bands.size(); ++k)
                ASSERT_EQ(0, std::memcmp(a->filters[c][k].delay, b->filters[c][k].delay, 2 * sizeof(double)))
                    << "channel " << c << " band " << k << " after block " << block;
        ++block;
    }
    KwEq_Close(a);
    KwEq_Close(b);
}

TEST(Eq, InterleavedBandRunnerEqualsTheReference) {
    using kwaudio::EqVector;
    const std::vector<tKWEQBAND> mixed = {Band(KWEQ_LOWSHELF, 120, 5),  Band(KWEQ_PEAK, 700, -8, 0.5),
                                          Band(KWEQ_PEAK, 900, 0),       Band(KWEQ_HIGHSHELF, 6000, -4),
                                          Band(KWEQ_PEAK, 3000, 12, 2)};
    // Stereo with one to four active bands of every type runs in vector lanes where the
    // processor has them (the widest it has, then each narrower runner down to the portable
    // interleaved one); the same blocks also go through the reference.
    const std::vector<std::vector<tKWEQBAND>> stereo = {
        mixed,
        {Band(KWEQ_PEAK, 440, 6)},
        {Band(KWEQ_HIGHSHELF, 5000, 9), Band(KWEQ_LOWSHELF, 80, -12)},
        {Band(KWEQ_PEAK, 250, -3, 3), Band(KWEQ_HIGHSHELF, 8000, 4), Band(KWEQ_PEAK, 2000, 7, 0.2)},
        {Band(KWEQ_PEAK, 100, 4), Band(KWEQ_PEAK, 500, -6), Band(KWEQ_PEAK, 2000, 3), Band(KWEQ_PEAK, 8000, -2)},
    };
    for (EqVector widest : {EqVector::Avx512, EqVector::Avx2, EqVector::None}) {
        for (const auto& bands : stereo) {
            ExpectRunnerEqualsReference<float>(2, bands, widest);
            ExpectRunnerEqualsReference<double>(2, bands, widest);
        }
    }
    // A source apart from the destination, and one the destination overlaps.
    for (Layout layout : {Layout::Apart, Layout::Overlapping}) {
        for (EqVector widest : {EqVector::Avx512, EqVector::None}) {
            ExpectRunnerEqualsReference<float>(2, stereo[4], widest, layout);
            ExpectRunnerEqualsReference<double>(2, stereo[0], widest, layout);
            ExpectRunnerEqualsReference<float>(1, mixed, widest, layout);
        }
    }
    // The feature word's cap below AVX2 keeps the vector runners out.
    KwCpu_SetTestLimit(6, FALSE);
    ExpectRunnerEqualsReference<float>(2, stereo[4]);
    KwCpu_SetTestLimit(-1, TRUE);
    ExpectRunnerEqualsReference<float>(1, mixed);
    ExpectRunnerEqualsReference<double>(3, {Band(KWEQ_PEAK, 440, 6)});
    std::vector<tKWEQBAND> many;
    for (int i = 0; i < 9; ++i) many.push_back(Band(i % 3, 100.0 * (i + 1), i % 2 ? 3 : -3));
    ExpectRunnerEqualsReference<float>(4, many);  // 36 lanes: more than the runner keeps side by side
}

// The designs at the ends of the equaliser's range through every stereo runner: the narrowest
// and widest peaks, bands at 1 Hz and a few hertz at 96 kHz (poles against the unit circle),
// full cuts, the top of the band, and the loudest boosts.
TEST(Eq, RunnersEqualTheReferenceAcrossTheDesignRange) {
    using kwaudio::EqVector;
    struct Case {
        const char* name;
        DWORD rate;
        std::vector<tKWEQBAND> bands;
    };
    const Case cases[] = {
        {"narrow and wide peaks at 96 kHz",
         96000,
         {Band(KWEQ_PEAK, 20, 25, 0.1), Band(KWEQ_PEAK, 40, -100, 0.1), Band(KWEQ_PEAK, 1000, 12, 5),
          Band(KWEQ_PEAK, 47000, -30, 0.1)}},
        {"shelves at the ends", 96000,
         {Band(KWEQ_LOWSHELF, 1, 25), Band(KWEQ_HIGHSHELF, 47999, -100), Band(KWEQ_LOWSHELF, 5, -100)}},
        {"a 1 Hz peak and a top shelf", 44100, {Band(KWEQ_PEAK, 1, -24, 0.1), Band(KWEQ_HIGHSHELF, 22049, 25)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (EqVector widest : {EqVector::Avx512, EqVector::Avx2}) {
            ExpectRunnerEqualsReference<float>(2, c.bands, widest, Layout::InPlace, c.rate);
            ExpectRunnerEqualsReference<double>(2, c.bands, widest, Layout::Apart, c.rate);
        }
    }
}

TEST(Eq, DocumentedLevels) {
    const WAVEFORMATEX fmt = FloatFormat(64, 1, 48000);
    const tKWEQBAND peak = Band(KWEQ_PEAK, 1000, 6, 1.0);
    tKWEQINSTANCE* eq = nullptr;
    ASSERT_EQ(KwEq_Init(&eq, &fmt, &peak, 1, FALSE), S_OK);
    std::vector<double> db;
    MeasuredDb<double>(eq, 48000, {1000, 707, 1414, 100, 8000}, &db);
    EXPECT_NEAR(db[0], 6.0, 0.1);
    EXPECT_NEAR(db[1], 4.0, 0.5);
    EXPECT_NEAR(db[2], 4.0, 0.5);
    EXPECT_LT(std::fabs(db[3]), 0.1);
    EXPECT_LT(std::fabs(db[4]), 0.1);
    KwEq_Close(eq);

    // A +6 dB low shelf doubles DC and leaves Nyquist alone.
    const tKWEQBAND shelf = Band(KWEQ_LOWSHELF, 500, 6);
    ASSERT_EQ(KwEq_Init(&eq, &fmt, &shelf, 1, FALSE), S_OK);
    std::vector<double> dc(4096, 1.0), ny(4096);
    for (size_t i = 0; i < ny.size(); ++i) ny[i] = (i & 1) ? -1.0 : 1.0;
    KwEq_ProcessDouble(eq, dc.data(), dc.data(), int32_t(dc.size()));
    EXPECT_NEAR(dc.back(), std::pow(10.0, 0.3), 1e-9);
    KwEq_Reset(eq, eq->bands, TRUE);
    KwEq_ProcessDouble(eq, ny.data(), ny.data(), int32_t(ny.size()));
    EXPECT_NEAR(std::fabs(ny.back()), 1.0, 1e-9);
    KwEq_Close(eq);
}

TEST(Eq, ClampsSettingsIntoTheCallersArray) {
    const WAVEFORMATEX fmt = FloatFormat(32, 2, 44100);
    tKWEQINSTANCE* eq = nullptr;
    tKWEQBAND none = Band(KWEQ_PEAK, 1000, 0);
    ASSERT_EQ(KwEq_Init(&eq, &fmt, &none, 1, FALSE), S_OK);
    struct Case {
        tKWEQBAND in, want;
    };
    const Case cases[] = {
        {{3, 1, 0, 1, 1}, {3, 1, 1, 1, 1}},
        {{3, 1, 30000, 1, 1}, {3, 1, 22049, 1, 1}},
        {{-150, 0.05, 500, 7, 1}, {-100, double(0.1f), 500, 2, 1}},
        {{40, 9, 500, -1, 1}, {25, 5, 500, 0, 1}},
    };
    for (const Case& c : cases) {
        tKWEQBAND b = c.in;
        KwEq_Reset(eq, &b, FALSE);
        EXPECT_EQ(b.gainDb, c.want.gainDb);
        EXPECT_EQ(b.bandwidth, c.want.bandwidth);
        EXPECT_EQ(b.frequency, c.want.frequency);
        EXPECT_EQ(b.type, c.want.type);
        EXPECT_EQ(eq->bands[0].frequency, c.want.frequency);
    }
    KwEq_Close(eq);
}

TEST(Eq, InactiveBandsLeaveTheSignalAlone) {
    const WAVEFORMATEX fmt = FloatFormat(32, 2, 48000);
    tKWEQBAND bands[2] = {Band(KWEQ_PEAK, 1000, 0), Band(KWEQ_LOWSHELF, 100, 12)};
    bands[1].enabled = 0;
    tKWEQINSTANCE* eq = nullptr;
    ASSERT_EQ(KwEq_Init(&eq, &fmt, bands, 2, FALSE), S_OK);
    std::vector<float> src(512), dst(512);
    for (size_t i = 0; i < src.size(); ++i) src[i] = float(std::sin(0.01 * double(i)));
    KwEq_ProcessFloat(eq, dst.data(), src.data(), 256);
    EXPECT_EQ(dst, src);
    // An instance of the other width is left alone by the float call's double sibling.
    std::vector<double> d(4, 0.5);
    KwEq_ProcessDouble(eq, d.data(), d.data(), 2);
    EXPECT_EQ(d[0], 0.5);
    KwEq_Close(eq);
}

TEST(Eq, CrossfadesFromTheOldSettingsAfterAReset) {
    const WAVEFORMATEX fmt = FloatFormat(32, 2, 48000);
    const tKWEQBAND before = Band(KWEQ_PEAK, 800, 9, 1.0);
    tKWEQBAND after = Band(KWEQ_HIGHSHELF, 3000, -8);
    std::vector<float> history(2 * 200), block(2 * 64);
    for (size_t i = 0; i < history.size(); ++i) history[i] = float(std::sin(0.07 * double(i)));
    for (size_t i = 0; i < block.size(); ++i) block[i] = float(std::cos(0.05 * double(i)));

    for (int frames : {64, 16}) {
        // References without crossfade: the old settings running on, and the new settings taken
        // over with the old delay lines.
        tKWEQINSTANCE *xf = nullptr, *oldRef = nullptr, *newRef = nullptr;
        ASSERT_EQ(KwEq_Init(&xf, &fmt, &before, 1, TRUE), S_OK);
        ASSERT_EQ(KwEq_Init(&oldRef, &fmt, &before, 1, FALSE), S_OK);
        ASSERT_EQ(KwEq_Init(&newRef, &fmt, &before, 1, FALSE), S_OK);
        std::vector<float> scratch(history.size());
        for (tKWEQINSTANCE* e : {xf, oldRef, newRef}) KwEq_ProcessFloat(e, scratch.data(), history.data(), 200);
        tKWEQBAND a1 = after, a2 = after;
        KwEq_Reset(xf, &a1, FALSE);
        KwEq_Reset(newRef, &a2, FALSE);
        EXPECT_EQ(xf->pending, 1);
        std::vector<float> got(block.size()), oldOut(block.size()), newOut(block.size());
        KwEq_ProcessFloat(xf, got.data(), block.data(), frames);
        KwEq_ProcessFloat(oldRef, oldOut.data(), block.data(), frames);
        KwEq_ProcessFloat(newRef, newOut.data(), block.data(), frames);
        EXPECT_EQ(xf->pending, 0);
        for (int i = 0; i < frames; ++i) {
            for (int c = 0; c < 2; ++c) {
                const size_t k = size_t(2 * i + c);
                float want = newOut[k];
                if (frames >= 32 && i < 32) {
                    const float t = float(i) * 0.03125f;
                    want = (1.0f - t) * oldOut[k] + t * newOut[k];
                }
                EXPECT_FLOAT_EQ(got[k], want) << "frames " << frames << " frame " << i << " channel " << c;
            }
        }
        if (frames == 64) {
            EXPECT_NE(got[2 * 40], oldOut[2 * 40]);  // the settings did change
        }
        for (tKWEQINSTANCE* e : {xf, oldRef, newRef}) KwEq_Close(e);
    }
}

TEST(Eq, RefusesFormatsAndArgumentsItCannotServe) {
    const tKWEQBAND b = Band(KWEQ_PEAK, 1000, 3);
    tKWEQINSTANCE* sentinel = reinterpret_cast<tKWEQINSTANCE*>(uintptr_t(0x1234));
    tKWEQINSTANCE* eq = sentinel;
    WAVEFORMATEX pcm = FloatFormat(16, 2, 48000);
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    EXPECT_EQ(KwEq_Init(&eq, &pcm, &b, 1, FALSE), E_NOTIMPL);
    EXPECT_EQ(eq, sentinel);
    const WAVEFORMATEX f24 = FloatFormat(24, 2, 48000);
    EXPECT_EQ(KwEq_Init(&eq, &f24, &b, 1, FALSE), E_NOTIMPL);
    const WAVEFORMATEX ok = FloatFormat(32, 2, 48000), slow = FloatFormat(32, 2, 2);
    EXPECT_EQ(KwEq_Init(&eq, &ok, &b, -1, FALSE), E_INVALIDARG);
    EXPECT_EQ(eq, nullptr);
    EXPECT_EQ(KwEq_Init(&eq, &ok, nullptr, 1, FALSE), E_INVALIDARG);
    EXPECT_EQ(KwEq_Init(&eq, &slow, &b, 1, FALSE), E_INVALIDARG);
    // No bands at all is a valid, transparent equaliser.
    ASSERT_EQ(KwEq_Init(&eq, &ok, nullptr, 0, TRUE), S_OK);
    float x[64];
    for (int i = 0; i < 64; ++i) x[i] = float(i);
    KwEq_Reset(eq, nullptr, FALSE);
    KwEq_ProcessFloat(eq, x, x, 32);
    EXPECT_EQ(x[63], 63.0f);
    KwEq_Close(eq);
    KwEq_Close(nullptr);
}

}  // namespace
