// Frame sets of the project video stream entries: their slots, the frame list of a window, and
// the weighted blend of the held frames by the window's shape (box, triangle or Gaussian,
// centred or trailing), with the field weights of interlaced sets.
#include "app/project/media/videoframeset.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/imaging/kwdibops.h"

namespace {

// Keeps a window of video frames in parallel slot arrays and mixes them into one picture. For an
// output time, VideoComp_BlurFrameList drops stale frames and lists the missing ones,
// VideoComp_StoreBlurFrame copies each into an empty slot, and VideoComp_BlendFrameSet sorts,
// weighs and sums what is held. Slots are made beforehand by the init or resize call, so that
// storing and blending need no new DIBs. SlotCount rounds up and adds 2 for frames cut by the
// window's ends: 0.04 s at 60 frames gives ceil(2.4) + 2 = 5.
LONG SlotCount(double length, double rate) {
    if (length == 0) return 0;
    const double want = std::ceil(length * rate) + 2;
    if (!(want > 0)) return 0;
    return want > kVideoFrameSetSlots ? kVideoFrameSetSlots : static_cast<LONG>(want);
}

// Walks the whole array instead of stopping at count, so a DIB beyond the counted slots is freed
// as well. Keys and count are left for the caller to reset.
void FreeSlots(VideoFrameSet* set) {
    for (BITMAPINFOHEADER*& f : set->frames) {
        if (f) KwDibFree(f, 0);
        f = nullptr;
    }
}

// Frees whatever non-null frame pointers the set holds, so a set must be zeroed memory or already
// initialised before it first comes here. The keys are refilled after the memset because 0 is a
// real frame number.
void Clear(VideoFrameSet* set) {
    FreeSlots(set);
    std::memset(set, 0, sizeof(*set));
    for (LONGLONG& k : set->keys) k = kVideoFrameSetEmpty;
}

// Slots from `from` up to `to` get an empty key and a DIB of the allocated size.
HRESULT MakeSlots(VideoFrameSet* set, LONG from, LONG to) {
    for (LONG i = from; i < to; ++i) {
        set->keys[i] = kVideoFrameSetEmpty;
        const HRESULT hr = KwDibAlloc(&set->frames[i], static_cast<KWPIXELTYPE>(set->pixelType), set->allocWidth,
                                      set->allocHeight, nullptr, 0, KWDIBALLOC_ZEROINIT);
        if (FAILED(hr)) return hr;
        // Raised after each success, so every slot below count has a DIB even when a later
        // allocation fails.
        set->count = i + 1;
    }
    return S_OK;
}

bool Centred(LONG shape) {
    return shape < VFS_GAUSSIAN_TRAILING;
}

// The shape's integral over [d, e] of a window of width w.
double ShapeArea(LONG shape, double w, double d, double e) {
    if (!(w > 0)) return 0;
    // Trailing shapes are the centred ones plus 3, so the remainder gives the common kind: 5 % 3 =
    // 2, the box.
    const LONG kind = shape % 3;
    if (kind == VFS_BOX) return std::max(0.0, std::min(w, e) - std::max(0.0, d));
    if (kind == VFS_TRIANGLE) {
        const double h = w / 2;
        auto area = [&](double x) {
            x = std::clamp(x, 0.0, w);
            // Running integral of a triangle of height 1 with its peak at h. For w = 2 it gives
            // 0.5 at x = 1 and 1 at x = 2.
            return x <= h ? x * x / (2 * h) : h - (w - x) * (w - x) / (2 * h);
        };
        return std::max(0.0, area(e) - area(d));
    }
    // Maps the window [0, w] onto [-2, 2], where the curve falls from 1 in the middle to 2^-8 at
    // the ends. The area comes out in mapped units, not seconds; dividing by the sum of weights
    // later removes that scale.
    const double x0 = (std::max(d, 0.0) / w - 0.5) * 4, x1 = (std::min(w, e) / w - 0.5) * 4;
    if (!(x1 > x0)) return 0;
    auto f = [](double x) { return std::exp2(-2 * x * x); };
    const double step = (x1 - x0) / 36;
    double sum = (f(x0) + f(x1)) / 2;
    // Trapezoid rule over 36 steps, with the two end points already counted at half weight.
    for (int i = 1; i < 36; ++i) sum += f(x0 + i * step);
    return sum * step;
}

// Insertion sort over at most 16 slots, moving DIB pointers and not pixels. The empty key is the
// largest LONGLONG, so free slots end up last and the held frames fill the front.
void SortSlots(VideoFrameSet* set) {
    const LONG n = set->count;
    for (LONG i = 1; i < n; ++i)
        for (LONG j = i; j > 0 && set->keys[j] < set->keys[j - 1]; --j) {
            std::swap(set->keys[j], set->keys[j - 1]);
            std::swap(set->frames[j], set->frames[j - 1]);
            std::swap(set->weights[j], set->weights[j - 1]);
            std::swap(set->ownLineWeights[j], set->ownLineWeights[j - 1]);
            std::swap(set->neighbourLineWeights[j], set->neighbourLineWeights[j - 1]);
        }
}

// The own-line weight of a frame that lies g frames outside the window.
double OwnLineWeight(double g, bool upperFirst) {
    if (g < 0) {
        // The share of the frame's duration that lies inside the window. For g = -0.75 it is 0.25,
        // and upper first gives (0.5 - 0.25) / 0.75 = 1/3. The divisor stays above 0.5 in this
        // branch.
        const double in = g + 1;
        if (in < 0.5) return ((upperFirst ? 0.5 : 1.0) - in) / (1 - in);
        return upperFirst ? 0 : 1;
    }
    if (g < 0.5) return upperFirst ? 1 : 0;
    // Here g is the share beyond the window's end, at least 0.5, so the division is sound: g =
    // 0.75 gives 2/3 for upper first and 1/3 otherwise.
    return (upperFirst ? 0.5 : g - 0.5) / g;
}

inline const BYTE* TopRow(const BITMAPINFOHEADER* dib, const BYTE* bits, LONG stride, LONG y) {
    // Counts down from the DIB's own height, which can exceed the set's height once the set has
    // been resized to something smaller.
    return bits + static_cast<ptrdiff_t>(dib->biHeight - 1 - y) * stride;
}

}  // namespace

HRESULT VideoComp_InitFrameSet(VideoFrameSet* set, double length, LONG shape, double rate, LONG fieldOrder,
                               const SIZE* size, LONG pixelType) {
    if (!set || !size) return E_INVALIDARG;
    Clear(set);
    set->length = length;
    set->shape = shape;
    set->rate = rate;
    set->fieldOrder = fieldOrder < 0 ? 0 : fieldOrder;
    set->width = set->allocWidth = size->cx < 1 ? 1 : size->cx;
    set->height = set->allocHeight = size->cy < 1 ? 1 : size->cy;
    set->pixelType = pixelType;
    // MakeSlots reads the pixel type and allocated size from the set, so they must be in place by
    // now.
    const HRESULT hr = MakeSlots(set, 0, SlotCount(length, rate));
    if (FAILED(hr)) Clear(set);
    return hr;
}

HRESULT VideoComp_ResizeFrameSet(VideoFrameSet* set, double length, double rate, LONG fieldOrder, const SIZE* size) {
    if (!set || !size) return E_INVALIDARG;
    const LONG want = SlotCount(length, rate);
    const LONG w = size->cx < 1 ? 1 : size->cx, h = size->cy < 1 ? 1 : size->cy;
    // If either side is too small, all slots are remade at exactly the new size and their frames
    // are lost. Otherwise the DIBs, keys and pixels stay, still numbered at the old rate;
    // VideoComp_ClearFrameKeys empties them.
    if (set->allocWidth < w || set->allocHeight < h) {
        FreeSlots(set);
        set->count = 0;
        set->allocWidth = w;
        set->allocHeight = h;
    }
    if (!set->pixelType) set->pixelType = KWPT_RGBA32;
    // Slots are added but not taken away: a set with 5 slots that now wants 3 keeps 5.
    HRESULT hr = set->count < want ? MakeSlots(set, set->count, want) : S_OK;
    if (FAILED(hr)) {
        Clear(set);
        return hr;
    }
    set->rate = rate;
    set->length = length;
    set->width = w;
    set->height = h;
    set->fieldOrder = fieldOrder < 0 ? 0 : fieldOrder;
    return S_OK;
}

void VideoComp_FreeFrameSet(VideoFrameSet* set) {
    if (set) Clear(set);
}

void VideoComp_ClearFrameKeys(VideoFrameSet* set) {
    if (!set) return;
    for (LONGLONG& k : set->keys) k = kVideoFrameSetEmpty;
}

LONG VideoComp_BlurFrameList(VideoFrameSet* set, LONGLONG t, LONGLONG* list, LONG* count) {
    if (count) *count = 0;
    if (!set || !list || !count) return 0;
    const LONGLONG length = static_cast<LONGLONG>(set->length * 1e7);
    const LONGLONG s = Centred(set->shape) ? t - length / 2 : t - length;
    // The 30 units (3 microseconds) make up for times rounded down to 100 ns. Frame 1 at 30 frames
    // per second starts at 333333, which alone gives 0.99999 and truncates to 0; with the
    // allowance it gives 1.
    LONGLONG first = static_cast<LONGLONG>(static_cast<double>(s + 30) * 1e-7 * set->rate);
    if (first < 0) first = 0;
    // One frame past the window's end is included. For 0.04 s centred on 1 s at 50 frames per
    // second the range is 49 to 52, four frames, matching the slot count of ceil(2) + 2.
    const LONGLONG last = static_cast<LONGLONG>(set->rate * (static_cast<double>(s + length + 30) * 1e-7)) + 1;
    for (LONG i = 0; i < set->count; ++i)
        if (set->keys[i] != kVideoFrameSetEmpty && (set->keys[i] < first || set->keys[i] > last))
            set->keys[i] = kVideoFrameSetEmpty;
    for (LONGLONG n = first; n <= last && *count < kVideoFrameSetSlots; ++n) {
        bool held = false;
        for (LONG i = 0; i < set->count && !held; ++i) held = set->keys[i] == n;
        if (!held) list[(*count)++] = n;
    }
    return 0;
}

HRESULT VideoComp_StoreBlurFrame(VideoFrameSet* set, const BITMAPINFOHEADER* dib, const void* bits, LONG stride,
                                 LONGLONG frame) {
    if (!set || !dib) return E_INVALIDARG;
    for (LONG i = 0; i < set->count; ++i) {
        // The number is not compared with the other slots, so storing a held frame again would use
        // a second slot; the frame list leaves held frames out.
        if (set->keys[i] != kVideoFrameSetEmpty) continue;
        set->keys[i] = frame;
        const RECT r{0, 0, set->width, set->height};
        const HRESULT hr = KwDibCopy(set->frames[i], nullptr, &r, 0, dib, bits, &r, stride, 3);
        // Gives the slot back, so that partly copied pixels are not blended under a valid key.
        if (FAILED(hr)) set->keys[i] = kVideoFrameSetEmpty;
        return hr;
    }
    return E_UNEXPECTED;
}

void VideoComp_WeighFrameSet(VideoFrameSet* set, LONGLONG t) {
    if (!set) return;
    // Must come first: each frame's duration below is read from the key of the slot after it.
    SortSlots(set);
    LONG used = 0;
    for (LONG i = 0; i < set->count; ++i) {
        set->weights[i] = set->ownLineWeights[i] = set->neighbourLineWeights[i] = 0;
        if (set->keys[i] != kVideoFrameSetEmpty) ++used;
    }
    if (used == 0 || !(set->rate > 0)) return;
    const bool centred = Centred(set->shape);
    const double u = set->length;
    const double v = static_cast<double>(t) * 1e-7 - (centred ? u / 2 : u);
    // Trailing shapes are measured in a window twice as long, of which only the first half is
    // used, so their peak falls on t itself.
    const double w = centred ? u : 2 * u;
    const double B = 1 / set->rate;
    const bool upperFirst = set->fieldOrder == 1;
    double sum = 0;
    for (LONG j = 0; j < used; ++j) {
        const double E = B * static_cast<double>(set->keys[j]) - v;
        const double d = std::clamp(E, 0.0, u);
        const bool lastSlot = j == used - 1;
        const double nextE = lastSlot ? 0 : B * static_cast<double>(set->keys[j + 1]) - v;
        // A frame counts until the next held one starts, and the last until the window ends, so a
        // missing frame's time goes to the one before it. With frames 49 and 50 covering 0.02 s
        // each, a box weighs them equally.
        const double e = lastSlot ? u : std::clamp(nextE, 0.0, u);
        set->weights[j] = ShapeArea(set->shape, w, d, e);
        sum += set->weights[j];
        if (set->fieldOrder != 0) {
            double g = E < 0 ? std::clamp(set->rate * E, -1.0, 0.0) : 0;
            if (lastSlot)
                g = std::clamp(set->rate * (B + d - u), 0.0, 1.0);
            else if (nextE > u)
                g = std::clamp(set->rate * (nextE - u), 0.0, 1.0);
            // Frames cut by neither end keep both line weights at 0, which the blend reads as a
            // plain weighted copy.
            if (g != 0) {
                const double m = OwnLineWeight(g, upperFirst);
                set->ownLineWeights[j] = m;
                set->neighbourLineWeights[j] = 1 - m;
            }
        }
    }
    if (sum >= 1e-7) {
        for (LONG j = 0; j < used; ++j) set->weights[j] /= sum;
        return;
    }
    // Nothing inside the window carries weight: the frame at t alone (else the first held one).
    const LONGLONG at = static_cast<LONGLONG>(static_cast<double>(t + 30) * 1e-7 * set->rate);
    LONG pick = 0;
    for (LONG j = 0; j < used; ++j)
        if (set->keys[j] == at) pick = j;
    // The line weights are cleared too, so the single frame is taken over without mixing its rows.
    for (LONG j = 0; j < used; ++j) set->weights[j] = set->ownLineWeights[j] = set->neighbourLineWeights[j] = 0;
    set->weights[pick] = 1;
}

HRESULT VideoComp_BlendFrameSet(VideoFrameSet* set, BITMAPINFOHEADER* dib, void* bits, LONG stride, LONGLONG t,
                                const SIZE* size) {
    if (!set || !dib) return E_INVALIDARG;
    const SIZE s = size ? *size : SIZE{dib->biWidth, dib->biHeight};
    if (s.cx != set->width || s.cy != set->height) return E_UNEXPECTED;
    if (dib->biBitCount != 32 || (set->count && set->frames[0]->biBitCount != 32)) return E_NOTIMPL;
    // Guards the case of a size passed in that fits the set but is larger than the output DIB,
    // which would write outside it.
    if (dib->biWidth < set->width || dib->biHeight < set->height) return E_UNEXPECTED;
    VideoComp_WeighFrameSet(set, t);
    struct Part {
        const BYTE* bits;
        const BITMAPINFOHEADER* dib;
        LONG stride;
        LONGLONG W, A, N;
    };
    Part parts[kVideoFrameSetSlots];
    LONG n = 0;
    for (LONG i = 0; i < set->count; ++i) {
        if (set->keys[i] == kVideoFrameSetEmpty || set->weights[i] == 0) continue;
        // Weights become 14-bit fixed point and are cut, not rounded: three frames of 1/3 give
        // 5461 each, 16383 in all. White still comes out as 255 because the final division rounds.
        parts[n++] = {KwDibGetBits(set->frames[i]), set->frames[i], KwDibGetStride(set->frames[i], 0),
                      static_cast<LONGLONG>(set->weights[i] * 16384), static_cast<LONGLONG>(set->ownLineWeights[i] * 16384),
                      static_cast<LONGLONG>(set->neighbourLineWeights[i] * 16384)};
    }
    BYTE* outBits = bits ? static_cast<BYTE*>(bits) : KwDibGetBits(dib);
    const LONG outStride = KwDibGetStride(dib, stride);
    const LONG width = set->width, height = set->height;
    for (LONG y = 0; y < height; ++y) {
        BYTE* out = const_cast<BYTE*>(TopRow(dib, outBits, outStride, y));
        // At the top and bottom edges the row itself stands in for the neighbour it lacks.
        const LONG yUp = y > 0 ? y - 1 : 0, yDown = y + 1 < height ? y + 1 : height - 1;
        for (LONG x = 0; x < 4 * width; ++x) {
            LONGLONG sum = 0;
            for (LONG k = 0; k < n; ++k) {
                const Part& p = parts[k];
                const LONGLONG pv = TopRow(p.dib, p.bits, p.stride, y)[x];
                if (p.A == 0 && p.N == 0) {
                    sum += p.W * pv;
                    continue;
                }
                const LONGLONG q = TopRow(p.dib, p.bits, p.stride, yUp)[x];
                const LONGLONG r = TopRow(p.dib, p.bits, p.stride, yDown)[x];
                // The weights are stored for even picture rows; odd rows belong to the other field
                // and use them swapped.
                const LONGLONG a = (y & 1) ? p.N : p.A, nb = (y & 1) ? p.A : p.N;
                // With both line weights at 8192, a pixel of 100 between two neighbours of 200
                // gives (400 x 8192 / 2 + 100 x 8192) / 16384 = 150.
                sum += p.W * (((q + r) * nb / 2 + a * pv) / 16384);
            }
            const LONGLONG value = (sum + 8192) / 16384;
            out[x] = static_cast<BYTE>(value > 255 ? 255 : value < 0 ? 0 : value);
        }
    }
    return S_OK;
}
