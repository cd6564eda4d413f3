// The second resampler's kernels: linear (every work type it serves), uniform cubic B-spline
// and 25-tap Blackman-Harris windowed sinc (float and double). The B-spline and sinc kernels
// take source frames into their own history as the output position needs them, so a call
// without source frames drains the tail. Audio-thread code: no allocation, no locks.
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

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
    if (in->first) {
        in->need = in->ringIndex = in->drain = half;
        in->pos = 0.0;
        in->histPos = -half;
        in->fracPos = 0;
        in->first = 0;
    }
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
    if (p.Exact()) {
        in->fracPos %= in->ratioNum;
        // Kept as a floating position would keep it, so that a ratio without an exact fraction
        // can take over: the newest sample `need` frames short of the output's window.
        in->histPos = -double(in->need);
    } else {
        const double whole = std::trunc(in->pos);
        in->histPos -= whole;
        in->pos -= whole;
    }
    *produced = out;
    *consumed = cursor;
    return S_OK;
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
    return t == KWST_FLOAT32 ? Sinc<float> : t == KWST_FLOAT64 ? Sinc<double> : nullptr;
}

bool Resample2BuildSincTable(tKWRESAMPLE2INSTANCE* in) {
    if (in->sincTable) GlobalFree(in->sincTable);
    in->sincTable = static_cast<double*>(GlobalAlloc(GPTR, sizeof(double) * (kRs2SincEntries + 3)));
    if (!in->sincTable) return false;
    double* t = in->sincTable;
    t[0] = 1.0;
    for (int j = 1; j < kRs2SincEntries; ++j) {
        const double x = double(kRs2SincHalf) * j / kRs2SincEntries;
        const double th = M_PI + M_PI * j / kRs2SincEntries;
        const double w = 0.35875 - 0.48829 * std::cos(th) + 0.14128 * std::cos(2 * th) - 0.01168 * std::cos(3 * th);
        t[j] = w * std::sin(M_PI * x) / (M_PI * x);
    }
    t[kRs2SincEntries] = t[kRs2SincEntries - 1];
    in->sincScale = double(kRs2SincEntries) / kRs2SincHalf;
    return true;
}

}  // namespace kwaudio
