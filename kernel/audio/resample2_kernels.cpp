// The second resampler's kernels: linear (every work type it serves), uniform cubic B-spline
// and 25-tap Blackman-Harris windowed sinc (float and double). The B-spline and sinc kernels
// take source frames into their own history as the output position needs them, so a call
// without source frames drains the tail. The float sinc has a fast path for processors with
// AVX2 and FMA: a phase table in place of the per-tap table reading, and windows read where
// they lie in the source (Sinc below stays the reference, and serves every other processor).
// Audio-thread code: no allocation, no locks.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "kernel/audio/convert_internal.h"
#include "kernel/audio/cpuvariant.h"
#include "kernel/audio/resample2_kernels.h"
#include "kernel/audio/sinccoef.h"
#include "platform/memory.h"

namespace {

using kwaudio::Resample2Kernel;

// The position of the next output, exact (fracPos over num) or floating.
struct Position {
    tKWRESAMPLE2INSTANCE* in;
    int64_t Num() const { return in->ratioNum; }
    bool Exact() const { return in->exact && in->ratioNum > 0; }
    // Whole source frames below the position (floor) and the fraction within the frame.
    int64_t Index() const {
        if (Exact()) {
            const int64_t n = Num(), f = in->fracPos;
            return f >= 0 ? f / n : -((-f + n - 1) / n);
        }
        return static_cast<int64_t>(std::floor(in->pos));
    }
    double Frac() const {
        if (Exact()) return static_cast<double>(in->fracPos - Index() * Num()) / static_cast<double>(Num());
        return in->pos - std::floor(in->pos);
    }
    void Advance() {
        if (Exact()) in->fracPos += in->ratioDen;
        else in->pos += in->step;
    }
    void Rebase(int64_t frames) {
        if (Exact()) in->fracPos -= frames * Num();
        else in->pos -= static_cast<double>(frames);
    }
};

template <typename T>
double Load(const void* src, size_t i) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(src) + i * sizeof(T), sizeof(T));
    return static_cast<double>(v);
}

template <typename T>
void Store(void* dst, size_t i, double v) {
    T out;
    if constexpr (std::is_floating_point_v<T>) {
        out = static_cast<T>(v);
    } else {
        // Integer work types store truncated toward zero, clamped to the type's range.
        constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
        constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
        out = v <= lo ? std::numeric_limits<T>::min() : v >= hi ? std::numeric_limits<T>::max() : static_cast<T>(v);
    }
    std::memcpy(static_cast<uint8_t*>(dst) + i * sizeof(T), &out, sizeof(T));
}

// Linear: the position starts a call at or after the history frame (-1), which holds the
// previous call's last consumed frame; frames no longer needed are reported as consumed.
template <typename T>
HRESULT Linear(tKWRESAMPLE2INSTANCE* in, void* dst, uint32_t D, uint32_t* produced, const void* src, uint32_t n,
               uint32_t* consumed) {
    const int ch = in->channels;
    Position p{in};
    uint32_t out = 0;
    while (out < D) {
        const int64_t i = p.Index();
        const double t = p.Frac();
        double v[2];
        if (i < 0) {
            if (i < -1) break;  // cannot happen after a sound block; never read before the history
            for (int c = 0; c < ch; ++c) {
                const double first = n ? Load<T>(src, c) : 0.0, prev = in->ring[c][0];
                v[c] = prev + (first - prev) * t;
            }
        } else if (t == 0.0 && i < int64_t(n)) {
            for (int c = 0; c < ch; ++c) v[c] = Load<T>(src, size_t(i) * ch + c);
        } else if (i + 1 < int64_t(n)) {
            for (int c = 0; c < ch; ++c) {
                const double a = Load<T>(src, size_t(i) * ch + c), b = Load<T>(src, size_t(i + 1) * ch + c);
                v[c] = a + (b - a) * t;
            }
        } else {
            break;
        }
        for (int c = 0; c < ch; ++c) Store<T>(dst, size_t(out) * ch + c, v[c]);
        ++out;
        p.Advance();
    }
    int64_t used = p.Index() + 1;
    if (used > int64_t(n)) used = n;
    if (used < 0) used = 0;
    if (n == 0) {
        // A flush: the lead-in has ramped toward silence; later flushes start from silence.
        for (int c = 0; c < ch; ++c) in->ring[c][0] = 0.0;
        if (p.Index() >= 0) p.Rebase(p.Index() + 1);
    } else if (used > 0) {
        for (int c = 0; c < ch; ++c) in->ring[c][0] = Load<T>(src, size_t(used - 1) * ch + c);
        p.Rebase(used);
    }
    *produced = out;
    *consumed = static_cast<uint32_t>(used);
    return S_OK;
}

// Shared intake of the B-spline and sinc kernels: the next source frame, or a zero frame when a
// flush may still feed one. Returns false when the call must end.
template <typename T>
bool TakeFrame(tKWRESAMPLE2INSTANCE* in, const void* src, uint32_t n, uint32_t& cursor, double* frame, bool& zero) {
    const int ch = in->channels;
    if (cursor < n) {
        for (int c = 0; c < ch; ++c) frame[c] = Load<T>(src, size_t(cursor) * ch + c);
        ++cursor;
        zero = false;
        return true;
    }
    if (n > 0 || in->drain <= 0) return false;
    for (int c = 0; c < ch; ++c) frame[c] = 0.0;
    in->drain -= 1;
    zero = true;
    return true;
}

template <typename T>
HRESULT BSpline(tKWRESAMPLE2INSTANCE* in, void* dst, uint32_t D, uint32_t* produced, const void* src, uint32_t n,
                uint32_t* consumed) {
    const int ch = in->channels;
    if (in->first) {
        in->need = 3;
        in->ringIndex = 0;
        in->pos = 0.0;
        in->fracPos = 0;
        in->drain = 3;
        in->first = 0;
    }
    Position p{in};
    uint32_t out = 0, cursor = 0;
    bool done = false;
    while (out < D && !done) {
        bool zeroIn = false;
        while (in->need > 0) {
            double frame[2];
            bool zero = false;
            if (!TakeFrame<T>(in, src, n, cursor, frame, zero)) {
                done = true;
                break;
            }
            zeroIn = zeroIn || zero;
            in->ringIndex = (in->ringIndex + 1) & 3;
            for (int c = 0; c < ch; ++c) in->ring[c][in->ringIndex] = frame[c];
            in->need -= 1;
        }
        if (done || (zeroIn && in->drain <= 0)) break;
        const double t = p.Frac();
        const int r = in->ringIndex;
        for (int c = 0; c < ch; ++c) {
            const double* g = in->ring[c];
            const double p0 = g[(r + 1) & 3], p1 = g[(r + 2) & 3], p2 = g[(r + 3) & 3], p3 = g[r];
            double v;
            if (t == 0.0) {
                v = p1;
            } else {
                const double t2 = t * t, t3 = t2 * t;
                v = (p0 * (1 - 3 * t + 3 * t2 - t3) + p1 * (4 - 6 * t2 + 3 * t3) + p2 * (1 + 3 * t + 3 * t2 - 3 * t3) +
                     p3 * t3) *
                    0.16666666666667;
            }
            Store<T>(dst, size_t(out) * ch + c, v);
        }
        ++out;
        if (p.Exact()) {
            const int64_t num = in->ratioNum;
            in->need = static_cast<int32_t>(((in->fracPos % num) + in->ratioDen) / num);
        } else {
            in->need = static_cast<int32_t>(std::trunc(t + in->step));
        }
        p.Advance();
    }
    if (p.Exact()) in->fracPos %= in->ratioNum;
    else in->pos -= std::trunc(in->pos);
    *produced = out;
    *consumed = cursor;
    return S_OK;
}

// A fresh history (after open or a clearing reset): `half` frames to take in, the first
// output on the first of them.
void SincStart(tKWRESAMPLE2INSTANCE* in, int half) {
    if (!in->first) return;
    in->need = in->ringIndex = in->drain = half;
    in->pos = 0.0;
    in->histPos = -half;
    in->fracPos = 0;
    in->first = 0;
}

// The sinc's position between calls keeps only its fraction.
void SincKeepFraction(tKWRESAMPLE2INSTANCE* in) {
    if (in->exact && in->ratioNum > 0) {
        in->fracPos %= in->ratioNum;
        // Kept as a floating position would keep it, so that a ratio without an exact fraction
        // can take over: the newest sample `need` frames short of the output's window.
        in->histPos = -double(in->need);
    } else {
        const double whole = std::trunc(in->pos);
        in->histPos -= whole;
        in->pos -= whole;
    }
}

template <typename T>
HRESULT Sinc(tKWRESAMPLE2INSTANCE* in, void* dst, uint32_t D, uint32_t* produced, const void* src, uint32_t n,
             uint32_t* consumed) {
    const int ch = in->channels;
    // The history holds KWRESAMPLE2_TAPS samples: no other tap count can be read from it.
    const int taps = in->taps > 0 && in->taps <= KWRESAMPLE2_TAPS ? in->taps : KWRESAMPLE2_TAPS;
    const int half = taps / 2 + 1;
    if (!in->sincTable || !in->history[0] || (ch > 1 && !in->history[1])) {
        *produced = *consumed = 0;
        return E_OUTOFMEMORY;
    }
    SincStart(in, half);
    Position p{in};
    const double* table = in->sincTable;
    const double scale = in->sincScale;
    double coef[KWRESAMPLE2_TAPS];
    uint32_t out = 0, cursor = 0;
    bool done = false;
    while (out < D && !done) {
        bool zeroIn = false;
        while (in->need > 0) {
            double frame[2];
            bool zero = false;
            if (!TakeFrame<T>(in, src, n, cursor, frame, zero)) {
                done = true;
                break;
            }
            zeroIn = zeroIn || zero;
            in->ringIndex = in->ringIndex == 0 ? taps - 1 : in->ringIndex - 1;
            for (int c = 0; c < ch; ++c) in->history[c][in->ringIndex] = frame[c];
            in->histPos += 1.0;
            in->need -= 1;
        }
        if (done || (zeroIn && in->drain <= 0)) break;
        const double d = p.Exact() ? p.Frac() : in->pos - in->histPos;
        double acc[2] = {0.0, 0.0};
        kwaudio::SincWeights(table, (taps - 1) / 2 - d, scale, kwaudio::kRs2SincEntries, taps, coef);
        int idx = in->ringIndex;
        for (int k = 0; k < taps; ++k) {
            for (int c = 0; c < ch; ++c) acc[c] += coef[k] * in->history[c][idx];
            if (++idx == taps) idx = 0;
        }
        for (int c = 0; c < ch; ++c) Store<T>(dst, size_t(out) * ch + c, acc[c]);
        ++out;
        if (p.Exact()) {
            const int64_t num = in->ratioNum;
            in->need = static_cast<int32_t>(((in->fracPos % num) + in->ratioDen) / num);
            p.Advance();
        } else {
            in->pos += in->step;
            in->need = static_cast<int32_t>(std::trunc(in->pos - in->histPos));
        }
    }
    SincKeepFraction(in);
    *produced = out;
    *consumed = cursor;
    return S_OK;
}

// Whether the float sinc takes its fast path on this processor (the audio kernels' processor
// variant, which tests may cap, and FMA, which the variant's word does not cover).
bool SincFastPath() {
#if KW_AUDIO_X86
    static const bool fma = __builtin_cpu_supports("fma");
    return fma && KwAudio_BestIsa() >= KWAUDIO_ISA_AVX2;
#else
    return false;
#endif
}

// The kernel table's values: entries 0 to 4000 as the reference kernel reads them.
void FillSincTable(double* t) {
    using kwaudio::kRs2SincEntries;
    t[0] = 1.0;
    for (int j = 1; j < kRs2SincEntries; ++j) {
        const double x = double(kwaudio::kRs2SincHalf) * j / kRs2SincEntries;
        const double th = M_PI + M_PI * j / kRs2SincEntries;
        const double w = 0.35875 - 0.48829 * std::cos(th) + 0.14128 * std::cos(2 * th) - 0.01168 * std::cos(3 * th);
        t[j] = w * std::sin(M_PI * x) / (M_PI * x);
    }
    t[kRs2SincEntries] = t[kRs2SincEntries - 1];
}

template <int Stride>
struct PhaseRows {
    alignas(32) float v[(kwaudio::kRs2Phases + 1) * Stride];
};

// Row j holds the weights at fraction j / kRs2Phases, read from the kernel table exactly as the
// reference reads them (the same routine), oldest tap first; lane c of a tap is channel c.
template <int Stride>
const PhaseRows<Stride>* BuildPhaseRows() {
    constexpr int lanes = Stride == kwaudio::kRs2StereoRow ? 2 : 1;
    static PhaseRows<Stride> rows;
    std::vector<double> table(kwaudio::kRs2SincEntries + 3);
    FillSincTable(table.data());
    double w[KWRESAMPLE2_TAPS];
    for (int j = 0; j <= kwaudio::kRs2Phases; ++j) {
        const double d = double(j) / kwaudio::kRs2Phases;
        kwaudio::SincWeights(table.data(), (KWRESAMPLE2_TAPS - 1) / 2 - d,
                             double(kwaudio::kRs2SincEntries) / kwaudio::kRs2SincHalf, kwaudio::kRs2SincEntries,
                             KWRESAMPLE2_TAPS, w);
        float* row = rows.v + size_t(j) * Stride;
        std::fill(row, row + Stride, 0.0f);
        for (int m = 0; m < KWRESAMPLE2_TAPS; ++m)
            for (int c = 0; c < lanes; ++c) row[m * lanes + c] = float(w[KWRESAMPLE2_TAPS - 1 - m]);
    }
    return &rows;
}

#if KW_AUDIO_X86
// The reference sum for one output of the fast path whose fraction lies outside the phase table
// (a position carried across an unusual ratio change): the per-tap weights of the table.
void SincOutputPerTap(const tKWRESAMPLE2INSTANCE* in, const float* window, double d, float* dst) {
    const int ch = in->channels;
    double coef[KWRESAMPLE2_TAPS];
    kwaudio::SincWeights(in->sincTable, (KWRESAMPLE2_TAPS - 1) / 2 - d, in->sincScale, kwaudio::kRs2SincEntries,
                         KWRESAMPLE2_TAPS, coef);
    for (int c = 0; c < ch; ++c) {
        double acc = 0.0;
        for (int k = 0; k < KWRESAMPLE2_TAPS; ++k) acc += coef[k] * window[(KWRESAMPLE2_TAPS - 1 - k) * ch + c];
        dst[c] = float(acc);
    }
}
#endif

// The float sinc's fast path. Intake, positions and the state left behind are the reference's
// (Sinc<float>): frames are counted in rather than copied one by one, each output's window of
// 25 frames is read where it lies (in the source, or in a stitch of the history and the
// source's first frames), and the history ring is refilled from the newest 25 frames at the
// end. Flushes, which feed zero frames, are left to the reference.
HRESULT SincFloatFast(tKWRESAMPLE2INSTANCE* in, void* dst, uint32_t D, uint32_t* produced, const void* src,
                      uint32_t n, uint32_t* consumed) {
#if KW_AUDIO_X86
    constexpr int taps = KWRESAMPLE2_TAPS, half = taps / 2 + 1;
    const int ch = in->channels;
    if (n == 0 || in->taps != taps || (ch != 1 && ch != 2) || !in->sincTable || !in->history[0] ||
        (ch > 1 && !in->history[1]))
        return Sinc<float>(in, dst, D, produced, src, n, consumed);
    SincStart(in, half);
    if (in->ringIndex < 0 || in->ringIndex >= taps) in->ringIndex = 0;
    const float* rows = kwaudio::Resample2SincRows(ch);
    const int stride = ch == 2 ? kwaudio::kRs2StereoRow : kwaudio::kRs2MonoRow;
    const float* source = static_cast<const float*>(src);
    float* out = static_cast<float*>(dst);

    // The history's 25 frames (oldest first) and then the source's first 24: the windows of
    // outputs that still reach back before the block.
    float stitch[(2 * taps - 1) * 2];
    for (int i = 0; i < taps; ++i)
        for (int c = 0; c < ch; ++c) stitch[i * ch + c] = float(in->history[c][(in->ringIndex + taps - 1 - i) % taps]);
    const uint32_t lead = std::min<uint32_t>(n, taps - 1);
    std::memcpy(stitch + taps * ch, source, sizeof(float) * lead * ch);

    constexpr int kBatch = 64;
    kwaudio::Rs2SincOut batch[kBatch];
    int queued = 0;
    uint32_t made = 0, cursor = 0;
    auto flushBatch = [&] {
        if (queued) kwaudio::Resample2SincRun_Avx2(batch, queued, ch, out + size_t(made - queued) * ch);
        queued = 0;
    };
    // The position in registers, stepped with the reference's operations. `target` is where
    // `histPos` stands once `need` frames are in (whole numbers: the sum is exact).
    const bool exact = in->exact && in->ratioNum > 0;
    const int64_t num = in->ratioNum, den = in->ratioDen;
    const double step = in->step;
    double pos = in->pos, hist = in->histPos;
    int64_t frac = in->fracPos;
    int32_t need = in->need;
    double target = hist + need;
    // Exact positions from 0 on step their remainder without dividing: den = q0 num + r0.
    const bool exactUp = exact && frac >= 0;
    const int64_t q0 = exact ? den / num : 0, r0 = exact ? den % num : 0;
    int64_t rem = exactUp ? frac % num : 0;
    while (made < D) {
        if (need > 0) {
            const uint32_t avail = n - cursor;
            if (uint32_t(need) > avail) {
                cursor = n;
                hist += avail;
                need -= int32_t(avail);
                break;
            }
            cursor += uint32_t(need);
            hist = target;
            need = 0;
        }
        double d;
        if (exactUp) {
            d = static_cast<double>(rem) / static_cast<double>(num);
        } else if (exact) {
            const int64_t index = frac >= 0 ? frac / num : -((-frac + num - 1) / num);
            d = static_cast<double>(frac - index * num) / static_cast<double>(num);
        } else {
            d = pos - hist;
        }
        const int64_t start = int64_t(cursor) - taps;  // the window's oldest frame in the block
        const float* window = start >= 0 ? source + start * ch : stitch + (start + taps) * ch;
        const double phase = d * kwaudio::kRs2Phases;
        if (phase >= 0.0 && phase <= double(kwaudio::kRs2Phases)) {
            const int j = std::min(static_cast<int>(phase), kwaudio::kRs2Phases - 1);
            batch[queued++] = {window, rows + size_t(j) * stride, float(phase - j)};
            ++made;
            if (queued == kBatch) flushBatch();
        } else {
            ++made;
            flushBatch();
            SincOutputPerTap(in, window, d, out + size_t(made - 1) * ch);
        }
        if (exactUp) {
            const bool carry = rem + r0 >= num;  // (rem + den) / num is q0 or q0 + 1
            need = static_cast<int32_t>(q0 + carry);
            rem += carry ? r0 - num : r0;
            frac += den;
            target = hist + need;
        } else if (exact) {
            need = static_cast<int32_t>(((frac % num) + den) / num);
            frac += den;
            target = hist + need;
        } else {
            pos += step;
            if (hist >= 0.0 && pos >= hist && pos < 9.0e15) {
                // A whole hist in [0, pos]: pos - hist is exact, so trunc(pos - hist) is
                // trunc(pos) - hist, which does not wait for this output's intake.
                target = static_cast<double>(static_cast<int64_t>(pos));
                need = static_cast<int32_t>(target - hist);
            } else {
                need = static_cast<int32_t>(std::trunc(pos - hist));
                target = hist + need;
            }
        }
    }
    in->pos = pos;
    in->histPos = hist;
    in->fracPos = frac;
    in->need = need;
    flushBatch();

    // The ring as the reference leaves it: the slot of the newest frame moved down once per
    // frame taken in, the newest 25 frames in it (k-th newest at ringIndex + k).
    in->ringIndex = int32_t((uint32_t(in->ringIndex) + taps - cursor % taps) % taps);
    const uint32_t keep = std::min<uint32_t>(cursor, taps);
    for (uint32_t k = 0; k < keep; ++k)
        for (int c = 0; c < ch; ++c)
            in->history[c][(in->ringIndex + k) % taps] = double(source[size_t(cursor - 1 - k) * ch + c]);

    SincKeepFraction(in);
    *produced = made;
    *consumed = cursor;
    return S_OK;
#else
    return Sinc<float>(in, dst, D, produced, src, n, consumed);
#endif
}

HRESULT SincFloat(tKWRESAMPLE2INSTANCE* in, void* dst, uint32_t D, uint32_t* produced, const void* src, uint32_t n,
                  uint32_t* consumed) {
    return SincFastPath() ? SincFloatFast(in, dst, D, produced, src, n, consumed)
                          : Sinc<float>(in, dst, D, produced, src, n, consumed);
}

}  // namespace

namespace kwaudio {

Resample2Kernel Resample2LinearKernel(KWSAMPLETYPE t) {
    switch (t) {
        case KWST_PCM8: return Linear<uint8_t>;
        case KWST_PCM16: return Linear<int16_t>;
        case KWST_PCM32:
        case KWST_PCM24IN32: return Linear<int32_t>;
        case KWST_FLOAT32: return Linear<float>;
        case KWST_FLOAT64: return Linear<double>;
        default: return nullptr;
    }
}

Resample2Kernel Resample2BSplineKernel(KWSAMPLETYPE t) {
    return t == KWST_FLOAT32 ? BSpline<float> : t == KWST_FLOAT64 ? BSpline<double> : nullptr;
}

Resample2Kernel Resample2SincKernel(KWSAMPLETYPE t) {
    return t == KWST_FLOAT32 ? SincFloat : t == KWST_FLOAT64 ? Sinc<double> : nullptr;
}

const float* Resample2SincRows(int channels) {
    if (channels == 2) {
        static const PhaseRows<kRs2StereoRow>* stereo = BuildPhaseRows<kRs2StereoRow>();
        return stereo->v;
    }
    static const PhaseRows<kRs2MonoRow>* mono = BuildPhaseRows<kRs2MonoRow>();
    return mono->v;
}

void Resample2PrepareSinc(int channels) {
    if (SincFastPath()) Resample2SincRows(channels);
}

bool Resample2BuildSincTable(tKWRESAMPLE2INSTANCE* in) {
    if (in->sincTable) GlobalFree(in->sincTable);
    in->sincTable = static_cast<double*>(GlobalAlloc(GPTR, sizeof(double) * (kRs2SincEntries + 3)));
    if (!in->sincTable) return false;
    FillSincTable(in->sincTable);
    in->sincScale = double(kRs2SincEntries) / kRs2SincHalf;
    return true;
}

}  // namespace kwaudio
