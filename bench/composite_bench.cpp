// Compositing one image over another (B10's compositing rows): the row kernels (Over, Add) and an
// overlay compositor (Screen) 720p over 720p, and the sub-pixel path scaling 1080p to 720p and
// placing 720p at a quarter-pixel offset, each beside its anchor: memcpy of the frame, pixman's
// OVER and ADD, and pixman's bilinear transform composited OVER. ms per frame, medians of
// interleaved repetitions.
// Gates: every row's output equals a plain scalar reference written here from the formulas
// (bit-exact); pixman's largest difference from ours is printed beside it (pixman rounds where
// our kernels truncate, so it is not a gate).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "kernel/imaging/kwcomposite.h"
#include "kernel/imaging/kwdibops.h"

namespace {

// One pixel, and also full opacity, in 14-bit fixed point: rectangles, steps, coverages and
// weights below are all in 1/16384 units.
constexpr LONG kOne = 16384;

// Owns a 32-bit bitmap filled with a repeatable pattern. The destructor frees it, so an Image is
// passed by reference: a copy would free the same bitmap twice.
struct Image {
    BITMAPINFOHEADER* dib = nullptr;
    LONG w, h;
    Image(LONG width, LONG height, int seed) : w(width), h(height) {
        KwDibAlloc(&dib, KWPT_RGBA32, w, h, nullptr, 0, KWDIBALLOC_ZEROINIT);
        BYTE* b = KwDibGetBits(dib);
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x) {
                // Rows are stored bottom-up, so row y counted from the top lies at h - 1 - y;
                // 32-bit pixels leave no row padding.
                BYTE* p = b + (size_t(h - 1 - y) * size_t(w) + size_t(x)) * 4;
                const int a = (x * 7 + y * 3 + seed * 50) % 256;
                // Premultiplied: no colour above its alpha.
                p[0] = BYTE(((x + seed * 13) % 256) * a / 255);
                p[1] = BYTE(((y * 2 + seed) % 256) * a / 255);
                p[2] = BYTE((((x ^ y) + seed) % 256) * a / 255);
                p[3] = BYTE(a);
            }
    }
    ~Image() { KwDibFree(dib, 0); }
    // The top row is the last in memory. Together with the negative Step() it lets callers walk
    // the picture downwards from row 0.
    BYTE* Top() const { return KwDibGetBits(dib) + size_t(h - 1) * size_t(w) * 4; }
    LONG Step() const { return -w * 4; }
    // A snapshot in storage order, bottom row first. Whoever needs top-down rows must flip it, as
    // PixmanDifference does.
    std::vector<BYTE> Bytes() const {
        const BYTE* b = KwDibGetBits(dib);
        return std::vector<BYTE>(b, b + size_t(w) * size_t(h) * 4);
    }
    // Copies v.size() bytes unchecked, so v must be a snapshot of an image of the same size.
    void Set(const std::vector<BYTE>& v) { std::memcpy(KwDibGetBits(dib), v.data(), v.size()); }
};

// The frames that the gates and benchmarks share. dstStart is declared after dst720 because
// members are built in that order and it copies the finished pattern. Every composite writes into
// dst720, so a comparison must first put dstStart back.
struct Shared {
    Image dst720{1280, 720, 1}, src720{1280, 720, 2}, src1080{1920, 1080, 3};
    std::vector<BYTE> dstStart = dst720.Bytes();
};
Shared& Frames() {
    static Shared s;
    return s;
}

// --- the scalar reference, straight from the formulas ---

int RefClamp(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}
// Divides the premultiplied colour by the coverage k, then blends towards it by k / 256. With s =
// 50, k = 100, d = 200: 50 * 255 / 100 = 127, then 200 + (127 - 200) * 100 / 256 = 172.
void RefCoverage(BYTE* d, const BYTE* s, int k) {
    // Zero coverage leaves the colours alone and avoids the division by zero below.
    if (!k) return;
    for (int c = 0; c < 3; ++c) d[c] = BYTE(d[c] + (std::min(s[c] * 255 / k, 255) - d[c]) * k / 256);
}
// General form of modes 0 and 1 at opacity q, and their full-opacity forms.
void RefPixel(int mode, BYTE* d, const BYTE* s, int q, bool full) {
    // The full-opacity form is not the general form at q = kOne: s = 50, s[3] = 100, d = 200 gives
    // 50 + ((155 * 200 + 127) >> 8) = 171 here and 172 through RefCoverage. A bit-exact check
    // therefore has to pick the right one for each pixel.
    if (mode == 0 && full) {
        for (int c = 0; c < 3; ++c) d[c] = BYTE(std::min(s[c] + (((255 - s[3]) * d[c] + 127) >> 8), 255));
        d[3] = s[3];
    } else if (mode == 0) {
        // Opacity is first cut to 0..255, then scales the source alpha: q = 4096 gives 63, and an
        // alpha of 200 gives k = 49.
        const int k = s[3] * (q * 255 / kOne) / 255;
        RefCoverage(d, s, k);
        // Alpha is replaced, not blended, and becomes 0 even where RefCoverage left the colours
        // untouched.
        d[3] = BYTE(k);
    } else {
        // Add treats alpha like the colours and saturates all four at 255.
        for (int c = 0; c < 4; ++c) d[c] = BYTE(RefClamp(d[c] + s[c] * q / kOne));
    }
}
// Screen is s + (255 - s) * d / 255, mixed with the old value by o; at o = 255 the mix drops out
// exactly. s = d = 100 gives 100 + 60 = 160. Alpha is the saturated sum.
void RefScreen(BYTE* d, const BYTE* s, int o) {
    const int a = std::min(d[3] + s[3], 255);
    for (int c = 0; c < 3; ++c) d[c] = BYTE(((s[c] + (255 - s[c]) * d[c] / 255) * o + d[c] * (255 - o)) / 255);
    d[3] = BYTE(a);
}

// The sub-pixel path for a destination rectangle {L, T, R, B} and a source area with its steps,
// as the kernels derive them (the preparation is the kernel's own KwPrepareSubpixelParam).
void RefSubPixel(const Image& dst, const Image& src, const RECT& d, const RECT& s, int mode) {
    tKWSUBPIXELPARAMS p;
    const SIZE ds{dst.w, dst.h}, ss{src.w, src.h};
    if (!KwPrepareSubpixelParam(&p, dst.Top(), &ds, dst.Step(), &d, src.Top(), &ss, src.Step(), &s)) return;
    const RECT c = p.rcDstClip, a = p.rcSrc;
    // Whole pixels touched by the clipped rectangle: the near edges round down, the far ones up.
    const LONG x0 = c.left >> 14, x1 = (c.right + kOne - 1) >> 14, y0 = c.top >> 14, y1 = (c.bottom + kOne - 1) >> 14;
    const LONG nc = x1 - x0, nr = y1 - y0;
    // Covered part of the first and last column. A left edge at 4096 gives x0 = 0 and covL =
    // 12288, three quarters of a pixel. A single column takes the rectangle's own width, since
    // both edges fall in it.
    const LONG covL = nc == 1 ? c.right - c.left : (x0 + 1) * kOne - c.left, covR = c.right - (x1 - 1) * kOne;
    const LONG covT = nr == 1 ? c.bottom - c.top : (y0 + 1) * kOne - c.top, covB = c.bottom - (y1 - 1) * kOne;
    const LONG lastCol = ((a.right + kOne - 1) >> 14) - 1, lastRow = ((a.bottom + kOne - 1) >> 14) - 1;
    const LONG firstCol = a.left >> 14, firstRow = a.top >> 14;
    auto px = [&](LONG x, LONG y) { return src.Top() + ptrdiff_t(y) * src.Step() + 4 * x; };
    for (LONG r = 0; r < nr; ++r) {
        // A lone row counts as top only, so its coverage is applied once.
        const bool top = r == 0, bottom = r == nr - 1 && nr > 1;
        // The first row advances the source only by its covered share of yStep, later rows by
        // whole steps. With yStep = 16384 and covT = 12288, row 1 samples at a.top + 12288 and row
        // 2 at a.top + 28672.
        const LONG sy = top ? a.top : bottom ? a.bottom : a.top + LONG((long long)p.yStep * covT >> 14) + (r - 1) * p.yStep;
        const LONG rw = top ? LONG((long long)kOne * covT >> 14) : bottom ? LONG((long long)kOne * covB >> 14) : kOne;
        LONG sx = a.left;
        for (LONG k = 0; k < nc; ++k) {
            const bool first = k == 0, last = k == nc - 1 && !first;
            // The last column is pinned to the last source column whatever sx has reached; the
            // bottom row is pinned likewise, with no vertical fraction.
            LONG ix = std::clamp(last ? lastCol : std::max(sx, a.left) >> 14, firstCol, lastCol);
            LONG iy = bottom ? lastRow : std::clamp(std::max(sy, a.top) >> 14, firstRow, lastRow);
            const LONG fx = std::max(sx, a.left) & (kOne - 1), fy = bottom ? 0 : std::max(sy, a.top) & (kOne - 1);
            // At the last source column or row the neighbour is the pixel itself, so no read goes
            // past the source area.
            const LONG ixr = (last || nc == 1 || ix >= lastCol) ? ix : ix + 1, iyb = iy >= lastRow ? iy : iy + 1;
            // Each weight truncates, so they may sum to less than kOne: fx = fy = 1 gives 16382,
            // 0, 0, 0, and a flat 255 samples as 254. Normalising them would change the
            // reference's results.
            const int w00 = (kOne - fx) * (kOne - fy) / kOne, w01 = fx * (kOne - fy) / kOne,
                      w10 = (kOne - fx) * fy / kOne, w11 = fx * fy / kOne;
            BYTE smp[4];
            for (int ch = 0; ch < 4; ++ch)
                smp[ch] = BYTE((px(ix, iy)[ch] * w00 + px(ixr, iy)[ch] * w01 + px(ix, iyb)[ch] * w10 +
                                px(ixr, iyb)[ch] * w11) / kOne);
            BYTE* out = dst.Top() + ptrdiff_t(y0 + r) * dst.Step() + 4 * (x0 + k);
            const bool border = first || last || top || bottom;
            // A corner multiplies both coverages: 12288 * 12288 >> 14 = 9216, nine sixteenths of a
            // pixel.
            const LONG w = first ? LONG((long long)rw * covL >> 14) : last ? LONG((long long)rw * covR >> 14) : rw;
            // Edge pixels take the general form even when their weight is kOne; only interior
            // pixels take the full-opacity form.
            RefPixel(mode, out, smp, border ? w : kOne, !border);
            sx += first ? LONG((long long)p.xStep * covL >> 14) : p.xStep;
        }
    }
}

// --- the rows ---

struct Row {
    // Also the suffix of the benchmark names, by which gates, timings and ratios are matched.
    const char* name;
    int mode;  // 0 Over, 1 Add, -1 Screen
    bool scaled, quarter;
};
const Row kRows[] = {{"over", 0, false, false},
                     {"add", 1, false, false},
                     {"screen", -1, false, false},
                     {"scale1080", 0, true, false},
                     {"quarter", 0, false, true}};

RECT DstRect(const Row& r) {
    // Same size as the frame, so nothing is scaled; it reaches a quarter pixel past the right and
    // bottom edges.
    if (r.quarter) return RECT{kOne / 4, kOne / 4, 1280 * kOne + kOne / 4, 720 * kOne + kOne / 4};
    return RECT{0, 0, 1280 * kOne, 720 * kOne};
}

// Composites into the shared dst720 in place and does not restore it, so a second call works on
// the first one's result.
HRESULT Ours(const Row& r) {
    Shared& f = Frames();
    const Image& src = r.scaled ? f.src1080 : f.src720;
    const float opacity = kwbench::Fault("opacity-off") ? 0.999f : 1.0f;
    const tKWCOMPOSITEPARAMS params{16, r.mode, opacity, r.mode == -1 ? KwOverlay_GetCompositor(1) : nullptr};
    const RECT d = DstRect(r);
    return KwDibComposite(f.dst720.dib, nullptr, &d, 0, src.dib, nullptr, nullptr, 0, &params, KWDIB_SUBPIXELRECTS);
}

// Runs the kernel and then the scalar reference from the same starting frame in the same bitmap,
// and counts differing bytes, alpha included. `why` is filled on success too.
bool GateOf(const Row& r, std::string& why) {
    Shared& f = Frames();
    f.dst720.Set(f.dstStart);
    if (FAILED(Ours(r))) {
        why = "the composite failed";
        return false;
    }
    const std::vector<BYTE> ours = f.dst720.Bytes();
    f.dst720.Set(f.dstStart);
    const Image& src = r.scaled ? f.src1080 : f.src720;
    // The 1:1 rows are checked with the full-opacity form at every pixel, edges included; only the
    // scaled and offset rows go through the coverage path.
    if (r.scaled || r.quarter) {
        const RECT whole{0, 0, src.w * kOne, src.h * kOne};
        RefSubPixel(f.dst720, src, DstRect(r), whole, r.mode);
    } else {
        for (LONG y = 0; y < 720; ++y)
            for (LONG x = 0; x < 1280; ++x) {
                BYTE* d = f.dst720.Top() + ptrdiff_t(y) * f.dst720.Step() + 4 * x;
                const BYTE* s = src.Top() + ptrdiff_t(y) * src.Step() + 4 * x;
                if (r.mode == -1)
                    RefScreen(d, s, 255);
                else
                    RefPixel(r.mode, d, s, kOne, true);
            }
    }
    const std::vector<BYTE> ref = f.dst720.Bytes();
    size_t diff = 0;
    for (size_t i = 0; i < ref.size(); ++i) diff += ours[i] != ref[i];
    // Leaves the frame as it was found, for the next row.
    f.dst720.Set(f.dstStart);
    char text[96];
    std::snprintf(text, sizeof text, "%zu bytes differ from the scalar reference", diff);
    why = text;
    return diff == 0;
}

// pixman's result for the same row, for its largest difference from ours (printed, not a gate).
int PixmanDifference(const Row& r) {
    // Screen is not compared with pixman; the caller prints nothing for a negative result.
    if (r.mode == -1) return -1;
    Shared& f = Frames();
    const Image& src = r.scaled ? f.src1080 : f.src720;
    std::vector<uint32_t> d(size_t(1280) * 720), s(size_t(src.w) * size_t(src.h));
    // pixman gets top-down rows here, so the bottom-up snapshot is flipped while copying.
    for (LONG y = 0; y < 720; ++y) std::memcpy(&d[size_t(y) * 1280], f.dstStart.data() + size_t(719 - y) * 1280 * 4, 1280 * 4);
    const std::vector<BYTE> sb = src.Bytes();
    for (LONG y = 0; y < src.h; ++y)
        std::memcpy(&s[size_t(y) * size_t(src.w)], sb.data() + size_t(src.h - 1 - y) * size_t(src.w) * 4, size_t(src.w) * 4);
    pixman_image_t* pd = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1280, 720, d.data(), 1280 * 4);
    pixman_image_t* ps = pixman_image_create_bits(PIXMAN_a8r8g8b8, src.w, src.h, s.data(), src.w * 4);
    if (r.scaled || r.quarter) {
        pixman_transform_t t;
        pixman_transform_init_identity(&t);
        // pixman's transform maps destination to source: 1920 / 1280 = 1080 / 720 = 1.5, and a
        // shift right by a quarter pixel is -0.25.
        if (r.scaled) pixman_transform_scale(&t, nullptr, pixman_double_to_fixed(1.5), pixman_double_to_fixed(1.5));
        if (r.quarter) pixman_transform_translate(&t, nullptr, pixman_double_to_fixed(-0.25), pixman_double_to_fixed(-0.25));
        pixman_image_set_transform(ps, &t);
        pixman_image_set_filter(ps, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    }
    pixman_image_composite32(r.mode == 1 ? PIXMAN_OP_ADD : PIXMAN_OP_OVER, ps, nullptr, pd, 0, 0, 0, 0, 0, 0, 1280, 720);
    pixman_image_unref(ps);
    pixman_image_unref(pd);
    f.dst720.Set(f.dstStart);
    Ours(r);
    const std::vector<BYTE> ours = f.dst720.Bytes();
    f.dst720.Set(f.dstStart);
    int worst = 0;
    // The outermost pixels are left out: ours weights them by coverage, while pixman treats
    // everything outside the source as transparent.
    for (LONG y = 1; y < 719; ++y)
        for (LONG x = 1; x < 1279; ++x)
            for (int c = 0; c < 3; ++c) {  // colour: our Over keeps the source's alpha
                const int a = ours[(size_t(719 - y) * 1280 + size_t(x)) * 4 + size_t(c)];
                // Byte c of our pixels is bits 8c and up of pixman's little-endian a8r8g8b8 word.
                const int b = int((d[size_t(y) * 1280 + size_t(x)] >> (8 * c)) & 0xFF);
                worst = std::max(worst, std::abs(a - b));
            }
    return worst;
}

// The destination is not reset between iterations, so each composite lands on the previous result
// and no copy is timed.
void BM_Ours(benchmark::State& state, const Row* r) {
    // Must be the same name that main passes to Gate, or a failed gate would not stop this row.
    if (kwbench::SkipIfFailed(state, std::string("BM_Ours/") + r->name)) return;
    for (auto _ : state) {
        Ours(*r);
        benchmark::ClobberMemory();
    }
}

void BM_Pixman(benchmark::State& state, const Row* r) {
    Shared& f = Frames();
    const Image& src = r->scaled ? f.src1080 : f.src720;
    // A flat half-transparent source; its colours stay below its alpha, as premultiplied data
    // requires.
    std::vector<uint32_t> d(size_t(1280) * 720), s(size_t(src.w) * size_t(src.h), 0x80402010u);
    // pixman uses the vectors' memory directly, so d and s must outlive both images.
    pixman_image_t* pd = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1280, 720, d.data(), 1280 * 4);
    pixman_image_t* ps = pixman_image_create_bits(PIXMAN_a8r8g8b8, src.w, src.h, s.data(), src.w * 4);
    if (r->scaled || r->quarter) {
        pixman_transform_t t;
        pixman_transform_init_identity(&t);
        if (r->scaled) pixman_transform_scale(&t, nullptr, pixman_double_to_fixed(1.5), pixman_double_to_fixed(1.5));
        if (r->quarter) pixman_transform_translate(&t, nullptr, pixman_double_to_fixed(-0.25), pixman_double_to_fixed(-0.25));
        pixman_image_set_transform(ps, &t);
        pixman_image_set_filter(ps, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    }
    for (auto _ : state) {
        pixman_image_composite32(r->mode == 1 ? PIXMAN_OP_ADD : PIXMAN_OP_OVER, ps, nullptr, pd, 0, 0, 0, 0, 0, 0, 1280,
                                 720);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(ps);
    pixman_image_unref(pd);
}

// The anchor for Screen: one frame of 1280 * 720 * 4 = 3,686,400 bytes.
void BM_Memcpy(benchmark::State& state) {
    Shared& f = Frames();
    const size_t bytes = size_t(1280) * 720 * 4;
    for (auto _ : state) {
        std::memcpy(KwDibGetBits(f.dst720.dib), KwDibGetBits(f.src720.dib), bytes);
        benchmark::ClobberMemory();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!kwbench::Initialize(&argc, argv, {{"opacity-off", "our composites run at opacity 0.999 instead of 1"}}))
        return 2;
    // Gates come before any timing, because BM_Ours consults their outcome.
    for (const Row& r : kRows) {
        std::string why;
        const std::string name = std::string("BM_Ours/") + r.name;
        kwbench::Gate(name, GateOf(r, why), why);
        const int pd = PixmanDifference(r);
        if (pd >= 0) std::printf("%s: pixman's largest colour difference from ours %d\n", r.name, pd);
    }
#define KW_REPS ->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)
    for (const Row& r : kRows) {
        // &r points into the static kRows, so it is still valid when the benchmarks run after this
        // loop.
        benchmark::RegisterBenchmark((std::string("BM_Ours/") + r.name).c_str(), BM_Ours, &r) KW_REPS;
        if (r.mode != -1) benchmark::RegisterBenchmark((std::string("BM_Pixman/") + r.name).c_str(), BM_Pixman, &r) KW_REPS;
    }
    benchmark::RegisterBenchmark("BM_Memcpy", BM_Memcpy) KW_REPS;
    kwbench::MedianReporter rep;
    kwbench::Run(&rep);
    if (kwbench::GatesOnly()) return kwbench::Finish();
    std::printf("\nCompositing, ms per 720p frame (medians):\n");
    // Screen has no pixman benchmark registered, so its ratio is taken against the plain frame
    // copy.
    for (const Row& r : kRows) {
        const std::string ours = std::string("BM_Ours/") + r.name;
        if (r.mode != -1)
            rep.PrintRatio(ours.c_str(), (std::string("BM_Pixman/") + r.name).c_str(), "x pixman");
        else
            rep.PrintRatio(ours.c_str(), "BM_Memcpy", "x memcpy of the frame");
    }
    benchmark::Shutdown();
    return kwbench::Finish();
}
