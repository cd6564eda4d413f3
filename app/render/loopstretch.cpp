// Loop stretch engine: slice positions, the choice of stretch method and its segments, the
// segment walk that folds every source read back into the loop data, the pitch path through
// the scratch buffer, the one-shot path and the source range query.
// Real-time: the only allocation is a segment list (re)build; no locks besides the caller's.
// A crossfade's shape is measured once per pair of partners and kept with its slice.
#include "app/render/loopstretch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/render/segment_dispatch.h"

namespace {

constexpr int kGatherFrames = 16;  // frames copied aside where an interpolation reaches past the data

bool TempoUsable(const int32_t* tempo) { return tempo && *tempo > 0; }

int64_t Fold(int64_t f, int64_t n) {
    f %= n;
    return f < 0 ? f + n : f;
}

// Where a record's sample data lives for one walk.
struct LoopSource {
    const uint8_t* data = nullptr;
    int64_t frames = 0;
    const uint8_t* tail = nullptr;
    int64_t tailFrames = 0;
    uint32_t frameBytes = 0;
    MixDspSourceFormat fmt{};

    static LoopSource Of(const StretchSlice* slice) {
        const tKWLOOPINFO* info = slice->owner;
        LoopSource s;
        s.data = info->data ? static_cast<const uint8_t*>(*info->data) : nullptr;
        s.frameBytes = info->format.nBlockAlign;
        s.frames = s.data ? LoopInfo_Frames(info) : 0;
        s.tail = static_cast<const uint8_t*>(slice->tail);
        s.tailFrames = s.tail ? std::max(0, slice->tailLength) : 0;
        s.fmt.channels = info->format.nChannels;
        s.fmt.bitsPerSample = info->format.wBitsPerSample;
        return s;
    }
    // Only 16-bit and float samples of one or two channels reach the kernels.
    bool Usable() const {
        const uint32_t ch = fmt.channels == 1 ? 1 : 2;
        const uint32_t bytes = fmt.bitsPerSample == 16 ? 2 : 4;
        return data && frames > 0 && frameBytes == ch * bytes && fmt.channels >= 1 && fmt.channels <= 2 &&
               (fmt.bitsPerSample == 16 || fmt.bitsPerSample == 32);
    }
};

// Renders segment pieces through the kernels.
struct RenderSink {
    float* out;
    int channels;
    GainRamp gain;
    int overwrite;
    const MixDspSourceFormat* fmt;

    void Silence(uint32_t count, uint32_t outOff) {
        if (!overwrite) return;
        const size_t fl = channels == 2 ? 2 : 1;
        std::memset(out + outOff * fl, 0, count * fl * sizeof(float));
    }
    void Copy(const uint8_t* src, uint32_t count, uint32_t outOff) {
        MixDsp_MixCopySegment(src, 0, count, 0, count, fmt, out, outOff, channels, 0, &gain, nullptr, overwrite);
    }
    void Crossfade(const uint8_t* a, const uint8_t* b, uint32_t count, uint32_t rampPos, uint32_t total,
                   uint32_t outOff, float shape) {
        MixDsp_MixShapedCrossfadeSegment(a, b, 0, count, rampPos, total, fmt, out, outOff, channels, &gain, nullptr,
                                         overwrite, shape);
    }
    // `frame0` stands for the slice's frame 0 (it may point outside any buffer; only the
    // frames the kernel reads are real).
    void Resample(uintptr_t frame0, uint32_t count, uint32_t spanPos, uint32_t spanLen, uint32_t srcLen,
                  uint32_t outOff) {
        if (channels != 2) {
            Silence(count, outOff);  // the resampling kernels draw the stereo layout only
            return;
        }
        MixDsp_MixResampledSegment(reinterpret_cast<const void*>(frame0), 0, count, spanPos, spanLen, srcLen, fmt, out,
                                   outOff, channels, 0, &gain, nullptr, overwrite);
    }
    void Touch(const uint8_t*, size_t) {}
};

// Records the bytes a render would read.
struct RangeSink {
    const uint8_t* lo = nullptr;
    const uint8_t* hi = nullptr;
    void Touch(const uint8_t* p, size_t bytes) {
        if (!bytes) return;
        if (!lo || p < lo) lo = p;
        if (!hi || p + bytes > hi) hi = p + bytes;
    }
    void Silence(uint32_t, uint32_t) {}
    void Copy(const uint8_t*, uint32_t, uint32_t) {}
    void Crossfade(const uint8_t*, const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, float) {}
    void Resample(uintptr_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
};

// How alike a crossfade's partners are: the sums of their products and squares over the
// frames the crossfade reads, both channels pooled.
struct LikenessSink {
    const MixDspSourceFormat* fmt;
    double ab = 0.0, aa = 0.0, bb = 0.0;

    template <typename T>
    void Add(const T* a, const T* b, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const double x = a[i], y = b[i];
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
    }
    void Touch(const uint8_t*, size_t) {}
    void Silence(uint32_t, uint32_t) {}
    void Copy(const uint8_t*, uint32_t, uint32_t) {}
    void Crossfade(const uint8_t* a, const uint8_t* b, uint32_t count, uint32_t, uint32_t, uint32_t, float) {
        const size_t n = static_cast<size_t>(count) * (fmt->channels == 1 ? 1 : 2);
        if (fmt->bitsPerSample == 16)
            Add(reinterpret_cast<const int16_t*>(a), reinterpret_cast<const int16_t*>(b), n);
        else
            Add(reinterpret_cast<const float*>(a), reinterpret_cast<const float*>(b), n);
    }
    void Resample(uintptr_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
};

// Copy or crossfade frames [m, m + c) of a segment, split wherever a source reaches an end
// of its buffer and continued from the other end (the loop's data repeats; so does a tail).
template <typename Sink>
void WalkLinear(Sink& sink, const LoopSource& ls, const StretchSegment& s, int64_t m, int64_t c, uint32_t outOff) {
    const uint8_t* bufA = s.aInTail ? ls.tail : ls.data;
    const int64_t nA = s.aInTail ? ls.tailFrames : ls.frames;
    const uint8_t* bufB = s.bInTail ? ls.tail : ls.data;
    const int64_t nB = s.bInTail ? ls.tailFrames : ls.frames;
    const bool xfade = s.kind == KWSEG_CROSSFADE;
    if (nA <= 0 || (xfade && nB <= 0)) {
        sink.Silence(static_cast<uint32_t>(c), outOff);
        return;
    }
    while (c > 0) {
        const int64_t fa = Fold(s.srcA + m, nA);
        int64_t run = std::min(c, nA - fa);
        int64_t fb = 0;
        if (xfade) {
            fb = Fold(s.srcB + m, nB);
            run = std::min(run, nB - fb);
        }
        const uint8_t* pa = bufA + fa * ls.frameBytes;
        sink.Touch(pa, static_cast<size_t>(run) * ls.frameBytes);
        if (xfade) {
            const uint8_t* pb = bufB + fb * ls.frameBytes;
            sink.Touch(pb, static_cast<size_t>(run) * ls.frameBytes);
            sink.Crossfade(pa, pb, static_cast<uint32_t>(run), static_cast<uint32_t>(s.rampPos + m),
                           static_cast<uint32_t>(s.rampTotal), outOff, s.shape);
        } else {
            sink.Copy(pa, static_cast<uint32_t>(run), outOff);
        }
        m += run;
        c -= run;
        outOff += static_cast<uint32_t>(run);
    }
}

// Source position the resampling kernel reads for span position p (its lower frame).
inline int64_t ResampleFrame(double spanPos, double step) {
    return static_cast<int64_t>(std::floor(spanPos * step));
}

// A kind-6 segment: frames [m, m + c) of the slice's d source frames played over a frames.
// The kernel reads frames k and k + 1 around every position; where those lie inside the
// data it reads them in place, else the few frames are folded into a small buffer first.
template <typename Sink>
void WalkResample(Sink& sink, const LoopSource& ls, const StretchSegment& s, int64_t m, int64_t c, uint32_t outOff,
                  int64_t sliceLen) {
    const int64_t a = s.rampTotal, d = sliceLen, S = ls.frames;
    if (a <= 0 || d <= 0 || S <= 0 || s.aInTail) {
        sink.Silence(static_cast<uint32_t>(c), outOff);
        return;
    }
    const double step = static_cast<double>(d) / static_cast<double>(a);
    const int64_t base = s.srcA;  // data frame of the slice's frame 0
    const uintptr_t fb = ls.frameBytes;
    const uintptr_t frame0 = reinterpret_cast<uintptr_t>(ls.data) + static_cast<uintptr_t>(base) * fb;
    const int64_t lastK = S - base - 3;  // highest lower frame whose reads (and a frame of margin) are inside
    while (c > 0) {
        const int64_t p0 = s.rampPos + m;
        const int64_t k0 = ResampleFrame(static_cast<double>(p0), step);
        int64_t n = 0;
        if (base + k0 - 1 >= 0 && k0 <= lastK)
            n = std::clamp<int64_t>(static_cast<int64_t>(std::floor(static_cast<double>(lastK + 1) / step)) - p0, 0, c);
        if (n > 0) {
            const int64_t k1 = ResampleFrame(static_cast<double>(p0 + n - 1), step) + 2;
            sink.Touch(ls.data + (base + k0) * fb, static_cast<size_t>(k1 - k0) * fb);
            sink.Resample(frame0, static_cast<uint32_t>(n), static_cast<uint32_t>(p0), static_cast<uint32_t>(a),
                          static_cast<uint32_t>(d), outOff);
        } else {
            // A short run whose frames are folded into a small buffer first.
            n = std::min<int64_t>(c, kGatherFrames / 2);
            int64_t g0 = 0, g1 = 0;
            for (;;) {
                g0 = ResampleFrame(static_cast<double>(p0), step) - 1;
                g1 = ResampleFrame(static_cast<double>(p0 + n - 1), step) + 2;
                if (g1 - g0 + 1 <= kGatherFrames || n == 1) break;
                n = std::max<int64_t>(1, n / 2);
            }
            alignas(16) uint8_t gather[kGatherFrames * 8];
            for (int64_t k = 0; k <= g1 - g0; ++k) {
                const uint8_t* src = ls.data + Fold(base + g0 + k, S) * fb;
                sink.Touch(src, fb);
                std::memcpy(gather + k * fb, src, fb);
            }
            // Frame k of the slice is read at gather[k - g0].
            sink.Resample(reinterpret_cast<uintptr_t>(gather) - static_cast<uintptr_t>(g0) * fb, static_cast<uint32_t>(n), static_cast<uint32_t>(p0), static_cast<uint32_t>(a),
                          static_cast<uint32_t>(d), outOff);
        }
        m += n;
        c -= n;
        outOff += static_cast<uint32_t>(n);
    }
}

// Frames [start, start + frames) of the slice fitted to its segment list; what lies past the
// last segment comes from the source frames that follow the slice.
template <typename Sink>
void WalkSlice(Sink& sink, const StretchSlice* slice, const tKWLIST* segs, int64_t start, int64_t frames,
               int64_t target, uint32_t outOff) {
    const LoopSource ls = LoopSource::Of(slice);
    if (!ls.Usable() || !segs || segs->nItems == 0) {
        sink.Silence(static_cast<uint32_t>(std::max<int64_t>(frames, 0)), outOff);
        return;
    }
    int64_t pos = start, left = frames;
    const auto* first = reinterpret_cast<const StretchSegment*>(segs->pItems);
    // Segments follow each other in output order: start at the one holding `start`.
    const int32_t from = static_cast<int32_t>(
        std::partition_point(first, first + segs->nItems,
                             [&](const StretchSegment& s) { return static_cast<int64_t>(s.outputOffset) + s.length <= pos; }) -
        first);
    for (int32_t i = from; i < segs->nItems && left > 0; ++i) {
        const StretchSegment& s = first[i];
        if (pos < s.outputOffset || pos >= static_cast<int64_t>(s.outputOffset) + s.length) continue;
        const int64_t m = pos - s.outputOffset;
        const int64_t c = std::min<int64_t>(s.length - m, left);
        if (s.kind == KWSEG_RESAMPLE)
            WalkResample(sink, ls, s, m, c, outOff, slice->length);
        else
            WalkLinear(sink, ls, s, m, c, outOff);
        pos += c;
        left -= c;
        outOff += static_cast<uint32_t>(c);
    }
    if (left > 0) {
        StretchSegment after{};
        after.kind = KWSEG_COPY;
        after.srcA = static_cast<int64_t>(slice->start) + slice->length + std::max<int64_t>(pos - target, 0);
        after.length = static_cast<int32_t>(left);
        after.rampTotal = static_cast<int32_t>(left);
        WalkLinear(sink, ls, after, 0, left, outOff);
    }
}

// Segment list building.
struct Builder {
    StretchSlice* slice;
    int32_t offset = 0;

    void Add(int32_t kind, int32_t len, int64_t kA, int64_t kB, int32_t total, int32_t rampPos, bool aTail = false,
             bool bTail = false) {
        if (len <= 0) return;
        StretchSegment s{};
        s.index = slice->segments->nItems;
        s.owner = slice->owner;
        s.slice = slice;
        s.kind = kind;
        s.length = len;
        s.outputOffset = offset;
        s.srcA = aTail ? kA : slice->start + kA;
        s.srcB = kind == KWSEG_CROSSFADE ? (bTail ? kB : slice->start + kB) : 0;
        s.aInTail = aTail;
        s.bInTail = bTail;
        s.rampTotal = total;
        s.rampPos = rampPos;
        s.shape = 1.0f;
        LoopList_Append(slice->segments, &s);
        offset += len;
    }
    void Copy(int32_t len, int64_t k) { Add(KWSEG_COPY, len, k, 0, len, 0); }
    void Xfade(int32_t len, int64_t kA, int64_t kB) { Add(KWSEG_CROSSFADE, len, kA, kB, len, 0); }
};

int ChooseMethod(uint32_t mode, int64_t a, int64_t d, bool hasTail) {
    const int64_t diff = a > d ? a - d : d - a;
    const bool longer135 = a >= d * 135 / 100;
    switch (mode) {
        case 1:
            if (a == d) return 11;
            if (diff < a / 200) return 12;
            if (a < d) return 6;
            return longer135 ? 3 : 8;
        case 2:
            return a < d ? 6 : 1;
        case 3:
            return a == d ? 11 : 12;
        case 4:
            if (a < d) return 7;
            if (!longer135) return 8;
            // Method 2 reads a tail buffer; without one the slice stretches as mode 1 would.
            return hasTail ? 2 : ChooseMethod(1, a, d, false);
        default:
            return 0;
    }
}

}  // namespace

int64_t Stretch_LoopOutputLength(const tKWLOOPINFO* info, int32_t tempo, uint32_t outputRate) {
    WAVEFORMATEX f{};
    f.nSamplesPerSec = outputRate;
    const int64_t F = LoopInfo_FramesPerFourBeats(tempo, &f);
    if (F <= 0) return 0;
    int64_t L = (static_cast<uint64_t>(F) * info->chunk.beats) >> 2;
    if (L < 500) L = F;
    return L;
}

void Stretch_SliceOutputSpan(const tKWLOOPINFO* info, int32_t index, int64_t L, int64_t* begin, int64_t* end) {
    *begin = *end = 0;
    const int64_t S = LoopInfo_Frames(info);
    if (!info->slices || index < 0 || index >= info->slices->nItems || S <= 0) return;
    const auto* s = LoopList_At<const StretchSlice>(info->slices, index);
    *begin = static_cast<int64_t>(s->start) * L / S;
    *end = (static_cast<int64_t>(s->start) + s->length) * L / S;
}

int32_t Stretch_FindSliceAtPosition(const tKWLOOPINFO* info, int32_t tempo, uint32_t outputRate, double x) {
    // The same pass length as the spans use, so that a loop of no beats has one too.
    const int64_t L = Stretch_LoopOutputLength(info, tempo, outputRate);
    if (L <= 0 || !info->slices || !std::isfinite(x)) return -1;
    const double p = x - static_cast<double>(L) * std::trunc(x / static_cast<double>(L));
    for (int32_t i = 0; i < info->slices->nItems; ++i) {
        int64_t b, e;
        Stretch_SliceOutputSpan(info, i, L, &b, &e);
        if (p >= static_cast<double>(b) && p < static_cast<double>(e)) return i;
    }
    return -1;
}

int64_t Stretch_SliceOffsetAt(const tKWLOOPINFO* info, int32_t index, int32_t tempo, uint32_t outputRate, double x) {
    const int64_t L = Stretch_LoopOutputLength(info, tempo, outputRate);
    const int64_t S = LoopInfo_Frames(info);
    if (L <= 0 || S <= 0 || !info->slices || index < 0 || index >= info->slices->nItems) return 0;
    const int64_t t = static_cast<int64_t>(std::trunc(x));
    const int64_t n = t + (index == 0 ? 200 : 0);
    const auto* s = LoopList_At<const StretchSlice>(info->slices, index);
    return t - L * (n / L) - static_cast<int64_t>(s->start) * L / S;
}

int32_t Stretch_StretchOverlapRatio(int32_t d, int32_t a) {
    if (d <= 0) return 0;
    const double dd = d;
    double e = 0.35 * dd;
    for (int64_t f = 2;; ++f) {
        const double g = (dd * static_cast<double>(f) - a) / static_cast<double>(f - 1);
        if (g >= 0.34 * dd && g <= 0.75 * dd) {
            if (g != 0.0) e = g;
            break;
        }
        if (g > 0.75 * dd) break;
    }
    return static_cast<int32_t>(dd - e + 0.5);
}

HRESULT Stretch_BuildSegments(StretchSlice* slice, int32_t target, int) {
    if (!slice->segments && FAILED(KwList_CreateExZ(&slice->segments, sizeof(StretchSegment), 0, 4,
                                                    KWLIST_ANYTHREAD | KWLIST_ARRAY, 0, 0, 0)))
        return E_OUTOFMEMORY;
    KwList_ArrayForceItemCount(slice->segments, 0, FALSE);
    const uint32_t mode = slice->owner->markers.stretchMode;
    slice->builtMode = mode;
    const int32_t a = target, d = slice->length;
    Builder b{slice};
    if (a <= 0) return mode >= 1 && mode <= 4 ? S_OK : E_INVALIDARG;
    const int method = ChooseMethod(mode, a, d, slice->tail != nullptr && slice->tailLength > 0);
    if (method == 0) return E_INVALIDARG;
    if (d <= 0) {
        b.Copy(a, 0);  // a slice of no frames has nothing to fit; play on from its start
        return S_OK;
    }
    switch (method) {
        case 11:
            b.Copy(a, 0);
            break;
        case 12:
            b.Add(KWSEG_RESAMPLE, a, 0, 0, a, 0);
            break;
        case 6: {
            const int32_t g = (a + a / 20 < d) ? 2 * a / 3 : a / 3;
            b.Copy(a - g, 0);
            b.Xfade(g, a - g, d - g);
            break;
        }
        case 7:
            b.Xfade(a, 0, d - a);
            break;
        case 8: {
            const int32_t x = a - d;
            int32_t l, g, h;
            if (x <= 512) {
                l = a / 2;
                g = (a - l) / 2;
                h = a - l - g;
            } else {
                l = a - 2 * x;
                g = x;
                h = x;
            }
            b.Copy(g, 0);
            b.Xfade(l, g, static_cast<int64_t>(d) - l - h);
            b.Copy(h, static_cast<int64_t>(d) - h);
            break;
        }
        case 3: {
            const int32_t h = Stretch_StretchOverlapRatio(d, a);
            const int32_t half = h / 2;
            b.Copy(d - h, 0);
            int64_t r = static_cast<int64_t>(a) - d;
            int64_t k = 0;
            while (r > 0) {
                const int64_t before = r;
                if (r > half) {
                    k = std::min<int64_t>(h - half, r - half);
                    b.Copy(static_cast<int32_t>(k), d - h);
                    r -= std::max<int64_t>(k, 0);
                }
                const int64_t c = std::min<int64_t>(half, r);
                if (c == 1)
                    b.Copy(1, static_cast<int64_t>(d) - h - 1);
                else if (c > 1)
                    b.Xfade(static_cast<int32_t>(c), d - h + k, d - h - c);
                r -= std::max<int64_t>(c, 0);
                if (r == before) {  // a seam of no frames cannot lengthen; repeat the end plainly
                    b.Copy(static_cast<int32_t>(r), d - h);
                    r = 0;
                }
            }
            b.Copy(h, static_cast<int64_t>(d) - h);
            break;
        }
        case 1:
            // B runs a - d frames behind A; reads before the data or past it continue from the
            // other end when the segment is walked.
            b.Xfade(a, 0, static_cast<int64_t>(d) - a);
            break;
        case 2: {
            const int32_t T = slice->crossfadePoint, c = std::min(T, 1024);
            const int64_t tl = slice->tailLength;
            if (T > c) b.Copy(T - c, 0);
            b.Add(KWSEG_CROSSFADE, c, T - c, tl - (a - T) - c, c, 0, false, true);
            b.Add(KWSEG_COPY, a - T, tl - (a - T), 0, a - T, 0, true, false);
            break;
        }
        default:
            break;
    }
    return S_OK;
}

namespace {

// Frames one measurement reads at most. A longer crossfade is sampled in short runs, one in
// each equal stretch of it at a place drawn from a fixed sequence (evenly spaced runs could
// all meet a steady tone at the same phase), so that a rebuild on the mixing thread costs
// little whatever the slice's length, and the same shape comes out on every run.
constexpr int64_t kLikenessRuns = 32, kLikenessRun = 64;

// The shape of one crossfade from the correlation r of its partners. The parabolic law lifts
// the middle of a crossfade by half again: right for partners that have nothing in common
// (their powers add), but partners in phase, as a steady tone's often are, add as amplitudes,
// and the tone swelled by 3.5 dB in the middle of every crossfade. The linear law plus
// (1 - r) / (1 + r) of the parabolic bulge keeps the level to first order: the linear law
// alone for partners in phase, the parabolic law for unrelated ones and (no law can make up
// for them) for partners out of phase.
double MeasureShape(const LoopSource& ls, const StretchSegment& s) {
    LikenessSink sink{&ls.fmt};
    const int64_t n = s.length;
    if (n <= kLikenessRuns * kLikenessRun) {
        WalkLinear(sink, ls, s, 0, n, 0);
    } else {
        uint32_t seed = 0x2545F491u;
        for (int64_t j = 0; j < kLikenessRuns; ++j) {
            const int64_t lo = n * j / kLikenessRuns, hi = n * (j + 1) / kLikenessRuns;
            seed = seed * 1664525u + 1013904223u;
            const int64_t room = hi - lo - kLikenessRun;  // at least 0: each stretch holds a run
            WalkLinear(sink, ls, s, lo + static_cast<int64_t>(seed >> 8) % (room + 1), kLikenessRun, 0);
        }
    }
    if (!(sink.aa > 0.0 && sink.bb > 0.0)) return 1.0;
    const double r = sink.ab / std::sqrt(sink.aa * sink.bb);
    return r > 0.0 ? std::clamp((1.0 - r) / (1.0 + r), 0.0, 1.0) : 1.0;
}

// Shapes each crossfade of the slice's fresh segment list, measuring only partners the slice
// has not met yet; a measurement takes the oldest memo's place. Nothing is allocated.
void ShapeCrossfades(StretchSlice* slice, const LoopSource& ls) {
    if (!ls.Usable() || !slice->segments) return;
    auto* segs = reinterpret_cast<StretchSegment*>(slice->segments->pItems);
    for (int32_t i = 0; i < slice->segments->nItems; ++i) {
        StretchSegment& s = segs[i];
        if (s.kind != KWSEG_CROSSFADE || s.length <= 0) continue;
        StretchShapeMemo* memo = nullptr;
        for (StretchShapeMemo& m : slice->shapeMemos) {
            if (m.length == s.length && m.srcA == s.srcA && m.srcB == s.srcB && m.aInTail == s.aInTail &&
                m.bInTail == s.bInTail) {
                memo = &m;
                break;
            }
        }
        if (!memo) {
            memo = &slice->shapeMemos[slice->shapeMemoNext++ % kStretchShapeMemos];
            *memo = StretchShapeMemo{};
            memo->srcA = s.srcA;
            memo->srcB = s.srcB;
            memo->length = s.length;
            memo->aInTail = s.aInTail;
            memo->bInTail = s.bInTail;
            memo->shape = static_cast<float>(MeasureShape(ls, s));
            ++slice->shapesMeasured;
        }
        s.shape = memo->shape;
    }
}

}  // namespace

HRESULT Stretch_MixSegments(float* out, StretchSlice* slice, int32_t start, int32_t frames, int32_t target,
                            int32_t outputOffset, int channels, float gain, uint32_t flags) {
    HRESULT hr = S_OK;
    const LoopSource ls = LoopSource::Of(slice);
    if (target != slice->builtTarget || !slice->segments || slice->segments->nItems == 0 ||
        slice->builtMode != slice->owner->markers.stretchMode) {
        slice->builtTarget = target;
        hr = Stretch_BuildSegments(slice, target, 0);
        ShapeCrossfades(slice, ls);
    }
    RenderSink sink{out, channels, GainRamp{}, (flags & KWSTRETCH_OVERWRITE) ? 1 : 0, &ls.fmt};
    sink.gain.startGain = gain;
    sink.gain.endGain = gain;
    WalkSlice(sink, slice, slice->segments, start, frames, target, static_cast<uint32_t>(std::max(outputOffset, 0)));
    return hr;
}

namespace {

template <bool Add>
void Interpolate(const float* s, uint32_t t, float* out, uint32_t n, int channels, double x, double step) {
    if (t == 0 || n == 0) return;
    if (step * n > t) step = static_cast<double>(t) / n;
    const int64_t last = static_cast<int64_t>(t) - 1;
    for (uint32_t j = 0; j < n; ++j, x += step) {
        int64_t i = static_cast<int64_t>(std::nearbyint(x - 0.5));
        i = std::clamp<int64_t>(i, 0, last);
        const int64_t i1 = std::min(i + 1, last);  // never past the frames rendered
        const double f = x - static_cast<double>(i);
        if (channels == 2) {
            for (int ch = 0; ch < 2; ++ch) {
                const double a = s[2 * i + ch], b = s[2 * i1 + ch];
                const float v = static_cast<float>(a + (b - a) * f);
                if (Add)
                    out[2 * j + ch] += v;
                else
                    out[2 * j + ch] = v;
            }
        } else {
            const double a = s[i], b = s[i1];
            const float v = static_cast<float>(a + (b - a) * f);
            if (Add)
                out[j] += v;
            else
                out[j] = v;
        }
    }
}

// The pitch path's grid. Every slice is fitted to the frames its source span covers on one
// continuous time line of the fitted loop (source frame s at s x c, c = rate x L / S), and
// output frame p of the pass reads that line at p x rate: the step is the rate itself and the
// place is the frame's own, so neither the pitch nor the phase depends on how long a slice
// came out or on where a render call began. (Fitting a slice to trunc(rate x T) frames and
// stepping K / T through it instead gave every slice a pitch of its own, heard as a
// modulation skirt on a steady tone.)
struct PitchGrid {
    int64_t kStart = 0;  // the slice's first fitted frame on the loop's line
    int64_t K = 1;       // its fitted length
};

PitchGrid PitchGridOf(const StretchSlice* slice, double rate, int64_t L, int64_t S) {
    const double c = rate * static_cast<double>(L) / static_cast<double>(S);
    PitchGrid g;
    g.kStart = std::llround(static_cast<double>(slice->start) * c);
    const int64_t kEnd = std::llround((static_cast<double>(slice->start) + slice->length) * c);
    g.K = std::max<int64_t>(1, kEnd - g.kStart);
    return g;
}

// The first scratch frame a run of output frames from pass frame p0 reads, relative to the
// slice's first fitted frame (never before it).
int64_t ScratchStart(int64_t p0, double rate, const PitchGrid& g) {
    return std::max<int64_t>(0, static_cast<int64_t>(std::floor(rate * static_cast<double>(p0))) - g.kStart);
}

// Output frame j of the run stands at pass frame p0 + j and reads the scratch (rendered from
// fitted frame `base` of the line on) at (p0 + j) x rate - base; the first frame or two of a
// slice may lie a fraction before its first fitted frame and are extrapolated from it.
void InterpolateAt(const float* s, uint32_t t, float* out, uint32_t n, int channels, int64_t p0, int64_t base,
                   double rate, bool add) {
    if (t == 0 || n == 0) return;
    const int64_t last = static_cast<int64_t>(t) - 1;
    const double b = static_cast<double>(base);
    const int lanes = channels == 2 ? 2 : 1;
    for (uint32_t j = 0; j < n; ++j) {
        const double x = rate * static_cast<double>(p0 + j) - b;
        int64_t i = static_cast<int64_t>(std::floor(x));
        i = std::clamp<int64_t>(i, 0, std::max<int64_t>(last - 1, 0));
        const int64_t i1 = std::min(i + 1, last);
        const double f = x - static_cast<double>(i);
        for (int ch = 0; ch < lanes; ++ch) {
            const double a = s[lanes * i + ch], v1 = s[lanes * i1 + ch];
            const float v = static_cast<float>(a + (v1 - a) * f);
            if (add)
                out[lanes * j + ch] += v;
            else
                out[lanes * j + ch] = v;
        }
    }
}

void SilenceFrames(float* out, int64_t frames, int channels) {
    if (frames > 0) std::memset(out, 0, static_cast<size_t>(frames) * (channels == 2 ? 2 : 1) * sizeof(float));
}

double UsableRate(double rate) { return std::isfinite(rate) && rate > 0.0 ? rate : 1.0; }

// Output frames one scratch pass may cover at step M: the pass renders trunc(M x n) + 16
// frames, which must fit the scratch buffer.
int64_t FramesPerScratchPass(double M, int channels) {
    const double cap = static_cast<double>(KWSTRETCH_SCRATCH_SAMPLES / (channels == 2 ? 2 : 1)) - 18.0;
    return std::max<int64_t>(1, static_cast<int64_t>(cap / M));
}

struct MaybeLock {
    CRITICAL_SECTION* m;
    explicit MaybeLock(CRITICAL_SECTION* mm) : m(mm) {
        if (m) EnterCriticalSection(m);
    }
    ~MaybeLock() {
        if (m) LeaveCriticalSection(m);
    }
};

}  // namespace

void Stretch_InterpolateTo(const float* src, uint32_t t, float* out, uint32_t n, int channels, double x, double step) {
    Interpolate<false>(src, t, out, n, channels, x, step);
}
void Stretch_InterpolateAdd(const float* src, uint32_t t, float* out, uint32_t n, int channels, double x,
                            double step) {
    Interpolate<true>(src, t, out, n, channels, x, step);
}

float* Stretch_AllocScratch() {
    return static_cast<float*>(std::aligned_alloc(16, KWSTRETCH_SCRATCH_SAMPLES * sizeof(float)));
}

void Stretch_FreeScratch(float* scratch) {
    std::free(scratch);
}

HRESULT Stretch_RenderLoop(tKWLOOPINFO* info, int32_t position, float* out, int32_t frames, int32_t origin,
                           int32_t sourceOffset, int channels, float gain, float gain2, double rate,
                           const int32_t* tempo, float* scratch, CRITICAL_SECTION* lock, uint32_t spare, uint32_t flags,
                           const WAVEFORMATEX* outputFormat) {
    if (!info || !out || !outputFormat || frames < 0) return E_POINTER;
    if (info->chunk.flags & KWLOOP_ONESHOT)
        return Stretch_RenderOneShot(info, position, out, frames, origin, sourceOffset, channels, gain, gain2, rate,
                                     tempo, scratch, lock, spare, flags, outputFormat);
    const int64_t S = LoopInfo_Frames(info);
    const uint32_t outRate = outputFormat->nSamplesPerSec;
    const int64_t L = TempoUsable(tempo) ? Stretch_LoopOutputLength(info, *tempo, outRate) : 0;
    const int32_t nSlices = info->slices ? info->slices->nItems : 0;
    if (nSlices == 0 || S <= 0 || L <= 0 || !info->data || !*info->data) {
        SilenceFrames(out, frames, channels);
        return E_FAIL;
    }
    rate = UsableRate(rate);
    const bool overwrite = flags & KWSTRETCH_OVERWRITE;
    const double A = std::round(info->chunk.beats * static_cast<double>(outRate) * (*tempo) * 1e-6 * sourceOffset /
                                static_cast<double>(S));
    const int64_t x0 = static_cast<int64_t>(position) - origin + static_cast<int64_t>(A);
    int32_t i = Stretch_FindSliceAtPosition(info, *tempo, outRate, static_cast<double>(x0));
    if (i < 0) i = 0;
    const int floatsPerFrame = channels == 2 ? 2 : 1;
    int64_t done = 0;
    int32_t idle = 0;
    while (done < frames) {
        auto* slice = LoopList_At<StretchSlice>(info->slices, i);
        int64_t o = std::max<int64_t>(0, Stretch_SliceOffsetAt(info, i, *tempo, outRate, static_cast<double>(x0 + done)));
        int64_t b, e;
        Stretch_SliceOutputSpan(info, i, L, &b, &e);
        const int64_t T = e - b;
        int64_t n = 0;
        if (T > 0) {
            if (o >= T) o = T - 1;
            n = std::max<int64_t>(0, std::min<int64_t>(frames - done, T - o));
        }
        if (n > 0) {
            if (rate == 1.0 || info->markers.stretchMode == 3) {
                Stretch_MixSegments(out, slice, static_cast<int32_t>(o), static_cast<int32_t>(n),
                                    static_cast<int32_t>(T), static_cast<int32_t>(done), channels, gain, flags);
            } else {
                // Pitch: the slice is stretched to the fitted frames of its source span and
                // read at the rate on the loop's fitted line (PitchGrid); long requests take
                // several scratch passes.
                MaybeLock guard(lock);
                const PitchGrid g = PitchGridOf(slice, rate, L, S);
                const int64_t pass = FramesPerScratchPass(rate, channels);
                for (int64_t oc = o, at = done, left = n; left > 0;) {
                    const int64_t nn = std::min(left, pass);
                    const int64_t p0 = b + oc;
                    const int64_t s0 = ScratchStart(p0, rate, g);
                    const int64_t t = static_cast<int64_t>(rate * static_cast<double>(nn)) + 16;
                    Stretch_MixSegments(scratch, slice, static_cast<int32_t>(s0), static_cast<int32_t>(t),
                                        static_cast<int32_t>(g.K), 0, channels, gain, KWSTRETCH_OVERWRITE);
                    float* dst = out + at * floatsPerFrame;
                    InterpolateAt(scratch, static_cast<uint32_t>(t), dst, static_cast<uint32_t>(nn), channels, p0,
                                  g.kStart + s0, rate, !overwrite);
                    oc += nn;
                    at += nn;
                    left -= nn;
                }
            }
            idle = 0;
        } else if (++idle >= nSlices) {
            // No slice has any output length at this tempo: nothing can ever be rendered.
            if (overwrite) SilenceFrames(out + done * floatsPerFrame, frames - done, channels);
            break;
        }
        done += n;
        i = LoopInfo_NextSliceIndex(info, i);
    }
    return S_OK;
}

HRESULT Stretch_RenderOneShot(tKWLOOPINFO* info, int32_t position, float* out, int32_t frames, int32_t, int32_t,
                              int channels, float gain, float, double rate, const int32_t*, float* scratch,
                              CRITICAL_SECTION* lock, uint32_t, uint32_t flags, const WAVEFORMATEX*) {
    if (!info || !out || frames < 0) return E_POINTER;
    rate = UsableRate(rate);
    const int64_t S = info->data && *info->data ? LoopInfo_Frames(info) : 0;
    const bool overwrite = flags & KWSTRETCH_OVERWRITE;
    const int floatsPerFrame = channels == 2 ? 2 : 1;
    const double p = static_cast<double>(position) * rate;
    const int64_t m = static_cast<int64_t>(std::floor(p));
    int64_t produced = 0;
    StretchSlice whole{};
    whole.owner = info;
    const LoopSource ls = LoopSource::Of(&whole);
    if (ls.Usable() && m >= 0 && m < S) {
        const int64_t n = std::min<int64_t>(frames, static_cast<int64_t>(static_cast<double>(S - m) / rate));
        GainRamp g{};
        g.startGain = g.endGain = gain;
        if (rate == 1.0) {
            MixDsp_MixCopySegment(ls.data + m * ls.frameBytes, 0, static_cast<uint32_t>(n), 0, static_cast<uint32_t>(n),
                                  &ls.fmt, out, 0, channels, 0, &g, nullptr, overwrite ? 1 : 0);
        } else if (scratch) {
            MaybeLock guard(lock);
            const int64_t pass = FramesPerScratchPass(rate, channels);
            for (int64_t done = 0; done < n;) {
                const int64_t nn = std::min(n - done, pass);
                const double pos = p + rate * static_cast<double>(done);
                const int64_t sm = static_cast<int64_t>(std::floor(pos));
                // Frames copied aside stop at the data's end; the interpolation holds the last.
                const int64_t t = std::min<int64_t>(static_cast<int64_t>(rate * static_cast<double>(nn)) + 16, S - sm);
                if (t <= 0) break;
                MixDsp_MixCopySegment(ls.data + sm * ls.frameBytes, 0, static_cast<uint32_t>(t), 0,
                                      static_cast<uint32_t>(t), &ls.fmt, scratch, 0, channels, 0, &g, nullptr, 1);
                float* dst = out + done * floatsPerFrame;
                if (overwrite)
                    Stretch_InterpolateTo(scratch, static_cast<uint32_t>(t), dst, static_cast<uint32_t>(nn), channels,
                                          pos - static_cast<double>(sm), rate);
                else
                    Stretch_InterpolateAdd(scratch, static_cast<uint32_t>(t), dst, static_cast<uint32_t>(nn), channels,
                                           pos - static_cast<double>(sm), rate);
                done += nn;
            }
        }
        produced = n;
    }
    if (produced < frames && overwrite) SilenceFrames(out + produced * floatsPerFrame, frames - produced, channels);
    return S_OK;
}

HRESULT Stretch_RenderSlice(const StretchSlice* slice, int32_t start, int32_t frames, int32_t target,
                            const uint8_t** lowest, const uint8_t** highest) {
    RangeSink sink;
    const bool fits = slice->segments && slice->segments->nItems > 0 && slice->builtTarget == target &&
                      slice->builtMode == slice->owner->markers.stretchMode;
    if (fits) {
        WalkSlice(sink, slice, slice->segments, start, frames, target, 0);
    } else {
        // A private build: the renderer may be reading the record's own list right now.
        StretchSlice copy = *slice;
        copy.segments = nullptr;
        Stretch_BuildSegments(&copy, target, 0);
        WalkSlice(sink, &copy, copy.segments, start, frames, target, 0);
        KwList_Destroy(copy.segments);
    }
    if (sink.lo && (!*lowest || sink.lo < *lowest)) *lowest = sink.lo;
    if (sink.hi && (!*highest || sink.hi > *highest)) *highest = sink.hi;
    return S_OK;
}

HRESULT Stretch_RenderEventLoop(const uint8_t** lowest, const uint8_t** highest, tKWLOOPINFO* info,
                                int32_t position, int32_t frames, int32_t origin, int32_t sourceOffset, double rate,
                                const int32_t* tempo, const WAVEFORMATEX* outputFormat) {
    if (!lowest || !highest || !info || !outputFormat) return E_POINTER;
    *lowest = *highest = nullptr;
    const uint32_t outRate = outputFormat->nSamplesPerSec;
    rate = UsableRate(rate);
    if (info->chunk.flags & KWLOOP_ONESHOT) {
        const int64_t S = info->data && *info->data ? LoopInfo_Frames(info) : 0;
        const int64_t m = static_cast<int64_t>(std::floor(static_cast<double>(position) * rate));
        if (S > 0 && m >= 0 && m < S && frames > 0) {
            const int64_t n = std::min<int64_t>(frames, static_cast<int64_t>(static_cast<double>(S - m) / rate));
            const int64_t t = rate == 1.0 ? n : std::min<int64_t>(static_cast<int64_t>(rate * n) + 16, S - m);
            const auto* d = static_cast<const uint8_t*>(*info->data);
            *lowest = d + m * info->format.nBlockAlign;
            *highest = d + (m + t) * info->format.nBlockAlign;
        }
        return S_OK;
    }
    const int64_t S = LoopInfo_Frames(info);
    const int64_t L = TempoUsable(tempo) ? Stretch_LoopOutputLength(info, *tempo, outRate) : 0;
    const int32_t nSlices = info->slices ? info->slices->nItems : 0;
    if (nSlices == 0 || S <= 0 || L <= 0 || !info->data || !*info->data) return E_FAIL;
    const double A = std::round(info->chunk.beats * static_cast<double>(outRate) * (*tempo) * 1e-6 * sourceOffset /
                                static_cast<double>(S));
    const int64_t x0 = static_cast<int64_t>(position) - origin + static_cast<int64_t>(A);
    int32_t i = Stretch_FindSliceAtPosition(info, *tempo, outRate, static_cast<double>(x0));
    if (i < 0) i = 0;
    int64_t done = 0;
    int32_t idle = 0;
    while (done < frames) {
        const auto* slice = LoopList_At<const StretchSlice>(info->slices, i);
        int64_t o = std::max<int64_t>(0, Stretch_SliceOffsetAt(info, i, *tempo, outRate, static_cast<double>(x0 + done)));
        int64_t b, e;
        Stretch_SliceOutputSpan(info, i, L, &b, &e);
        const int64_t T = e - b;
        int64_t n = 0;
        if (T > 0) {
            if (o >= T) o = T - 1;
            n = std::max<int64_t>(0, std::min<int64_t>(frames - done, T - o));
        }
        if (n > 0) {
            if (rate == 1.0 || info->markers.stretchMode == 3) {
                Stretch_RenderSlice(slice, static_cast<int32_t>(o), static_cast<int32_t>(n), static_cast<int32_t>(T),
                                    lowest, highest);
            } else {
                const PitchGrid g = PitchGridOf(slice, rate, L, S);
                const int32_t s0 = static_cast<int32_t>(ScratchStart(b + o, rate, g));
                const int32_t t = static_cast<int32_t>(rate * static_cast<double>(n)) + 16;
                Stretch_RenderSlice(slice, s0, t, static_cast<int32_t>(g.K), lowest, highest);
            }
            idle = 0;
        } else if (++idle >= nSlices) {
            break;
        }
        done += n;
        i = LoopInfo_NextSliceIndex(info, i);
    }
    return S_OK;
}
