// Video frame scaling, blends and the recursive Gaussian blur of the imaging kernels beside pixman
// and libswscale in the same run: ms per frame, medians of 7 interleaved repetitions, and the
// ratio anchor / ours. 1080p -> 720p bilinear, bicubic and area-average scaling (the PSNR of every
// output against the analytic pattern it was sampled from is printed); Over and a 60/40
// cross-fade at 720p (ours must equal the byte formula exactly: INVALID otherwise); the Gaussian
// at radius 2, 10 and 50 at 720p (a constant image must come out unchanged). pixman's separable
// convolution runs the full two-dimensional kernel, so at the larger radii it is timed on a band
// of rows and scaled to a whole frame. Conversions between pixel types at 1080p through KwDibCopy
// beside memcpy of the destination frame and libswscale's converter for the same pair (ours must
// equal the exchange engine's per-pixel path); 5 x 5 median and convolution area processing at
// 720p beside a plain loop of the same arithmetic (identical pixels, INVALID otherwise).
#include <benchmark/benchmark.h>

#include <pixman.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/audio_bench_report.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/kwxchg.h"

namespace {

constexpr int kSrcW = 1920, kSrcH = 1080, kDstW = 1280, kDstH = 720;
constexpr double kPi = 3.14159265358979323846;

struct Frame {
    int w, h;
    std::vector<uint8_t> px;
    RECT bounds;
    Frame(int width, int height) : w(width), h(height), px(static_cast<size_t>(width) * height * 4), bounds{0, 0, width, height} {}
    LONG Stride() const { return w * 4; }
    SIZE Size() const { return {w, h}; }
};

// The analytic pattern sampled by the scaling rows: smooth in both directions (periods of 37 and
// 53 source pixels, well inside the 720p Nyquist limit), a different phase per colour channel.
double Pattern(double x, double y, int c) {
    return 127.5 + 100.0 * std::sin(2 * kPi * x / 37.0 + c) * std::cos(2 * kPi * y / 53.0 + 0.5 * c);
}

Frame PatternFrame() {
    Frame f(kSrcW, kSrcH);
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            uint8_t* p = &f.px[(static_cast<size_t>(y) * f.w + x) * 4];
            for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::lround(Pattern(x, y, c)));
            p[3] = 255;
        }
    return f;
}

// Deterministic busy 720p content; alpha over its whole range unless opaque.
Frame NoiseFrame(uint32_t seed, bool opaque) {
    Frame f(kDstW, kDstH);
    uint32_t s = seed;
    for (size_t i = 0; i < f.px.size(); ++i) {
        s = s * 1664525u + 1013904223u;
        f.px[i] = static_cast<uint8_t>(s >> 24);
        if (opaque && i % 4 == 3) f.px[i] = 255;
    }
    return f;
}

// PSNR of the colour channels against the pattern, at the better of the two usual sample-grid
// alignments (pixel centres, or top-left corners); the name of the alignment is returned too.
double ScalePsnr(const Frame& d, const char** alignment) {
    const double sx = double(kSrcW) / kDstW, sy = double(kSrcH) / kDstH;
    double best = 0;
    for (int centred = 0; centred < 2; ++centred) {
        double se = 0;
        for (int y = 0; y < d.h; ++y)
            for (int x = 0; x < d.w; ++x) {
                const double u = centred ? (x + 0.5) * sx - 0.5 : x * sx, v = centred ? (y + 0.5) * sy - 0.5 : y * sy;
                const uint8_t* p = &d.px[(static_cast<size_t>(y) * d.w + x) * 4];
                for (int c = 0; c < 3; ++c) {
                    const double e = p[c] - Pattern(u, v, c);
                    se += e * e;
                }
            }
        const double psnr = 10 * std::log10(255.0 * 255.0 / (se / (3.0 * d.w * d.h)));
        if (psnr > best) {
            best = psnr;
            *alignment = centred ? "centres" : "corners";
        }
    }
    return best;
}

// --- ours ---

enum Kind { kBilinear, kBicubic, kArea };
const char* const kKindName[] = {"bilinear", "bicubic", "area"};

void OursScale(Kind k, const Frame& s, Frame& d) {
    const SIZE ss = s.Size(), ds = d.Size();
    if (k == kBilinear)
        KwDibScale_Bilinear(d.px.data(), &ds, d.Stride(), nullptr, s.px.data(), &ss, s.Stride(), nullptr, 4, FALSE, FALSE);
    else if (k == kBicubic)
        KwDibScale_BiCubic(d.px.data(), &ds, d.Stride(), nullptr, s.px.data(), &ss, s.Stride(), nullptr, 4, FALSE, FALSE);
    else
        KwDownSample(d.px.data(), &d.bounds, d.Stride(), nullptr, s.px.data(), &s.bounds, s.Stride(), nullptr, 4);
}

// --- pixman: bilinear filter; Catmull-Rom cubic (the same a = -0.5 as ours) and a box of the
// scale's width (area average) as separable convolutions; always the SRC operator ---

pixman_image_t* Wrap(Frame& f, int rows = -1) {
    return pixman_image_create_bits(PIXMAN_a8r8g8b8, f.w, rows < 0 ? f.h : rows, reinterpret_cast<uint32_t*>(f.px.data()),
                                    f.Stride());
}

struct PixmanScaler {
    pixman_image_t* src;
    pixman_image_t* dst;
    PixmanScaler(Kind k, Frame& s, Frame& d) : src(Wrap(s)), dst(Wrap(d)) {
        const double scale = double(s.w) / d.w;
        pixman_transform_t t;
        pixman_transform_init_scale(&t, pixman_double_to_fixed(scale), pixman_double_to_fixed(scale));
        pixman_image_set_transform(src, &t);
        if (k == kBilinear) {
            pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        } else {
            int n = 0;
            const pixman_fixed_t fs = pixman_double_to_fixed(scale);
            pixman_fixed_t* params =
                k == kBicubic ? pixman_filter_create_separable_convolution(&n, fs, fs, PIXMAN_KERNEL_CUBIC,
                                                                            PIXMAN_KERNEL_CUBIC, PIXMAN_KERNEL_IMPULSE,
                                                                            PIXMAN_KERNEL_IMPULSE, 4, 4)
                              : pixman_filter_create_separable_convolution(&n, fs, fs, PIXMAN_KERNEL_IMPULSE,
                                                                            PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_BOX,
                                                                            PIXMAN_KERNEL_BOX, 4, 4);
            pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
            free(params);
        }
        pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    }
    ~PixmanScaler() {
        pixman_image_unref(src);
        pixman_image_unref(dst);
    }
    void Run(int w, int h) { pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h); }
};

// --- libswscale: the same three filters, BGRA in and out ---

struct SwsScaler {
    SwsContext* ctx;
    SwsScaler(Kind k, const Frame& s, const Frame& d) {
        const int flags = k == kBilinear ? SWS_BILINEAR : k == kBicubic ? SWS_BICUBIC : SWS_AREA;
        ctx = sws_getContext(s.w, s.h, AV_PIX_FMT_BGRA, d.w, d.h, AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
    }
    ~SwsScaler() { sws_freeContext(ctx); }
    void Run(const Frame& s, Frame& d) {
        const uint8_t* in[4] = {s.px.data(), nullptr, nullptr, nullptr};
        uint8_t* out[4] = {d.px.data(), nullptr, nullptr, nullptr};
        const int inStride[4] = {static_cast<int>(s.Stride()), 0, 0, 0}, outStride[4] = {static_cast<int>(d.Stride()), 0, 0, 0};
        sws_scale(ctx, in, inStride, 0, s.h, out, outStride);
    }
};

const Frame& Source() {
    static const Frame f = PatternFrame();
    return f;
}

void SetFrames(benchmark::State& state, double framesPerIteration = 1.0) {
    state.counters["ms_per_frame"] =
        benchmark::Counter(double(state.iterations()) * framesPerIteration, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ScaleOurs(benchmark::State& state) {
    const Kind k = static_cast<Kind>(state.range(0));
    Frame d(kDstW, kDstH);
    for (auto _ : state) {
        OursScale(k, Source(), d);
        benchmark::ClobberMemory();
    }
    SetFrames(state);
}

void BM_ScalePixman(benchmark::State& state) {
    const Kind k = static_cast<Kind>(state.range(0));
    Frame s = Source(), d(kDstW, kDstH);
    PixmanScaler p(k, s, d);
    for (auto _ : state) {
        p.Run(d.w, d.h);
        benchmark::ClobberMemory();
    }
    SetFrames(state);
}

void BM_ScaleSwscale(benchmark::State& state) {
    const Kind k = static_cast<Kind>(state.range(0));
    Frame d(kDstW, kDstH);
    SwsScaler z(k, Source(), d);
    for (auto _ : state) {
        z.Run(Source(), d);
        benchmark::ClobberMemory();
    }
    SetFrames(state);
}

// --- blends at 720p: Over of a translucent frame, and a 60/40 cross-fade of two opaque ones.
// pixman's nearest tiers: OVER of the (premultiplied) source, and OVER of an opaque source
// through a solid 40% mask, which is the cross-fade d * 0.6 + s * 0.4. swscale does not blend. ---

constexpr double kFadeDst = 0.6, kFadeSrc = 0.4;

void OursOver(Frame& d, const Frame& s) {
    KwDibOver(d.px.data(), &d.bounds, d.Stride(), nullptr, s.px.data(), &s.bounds, s.Stride(), nullptr, 4, nullptr);
}

void OursFade(Frame& d, const Frame& s) {
    KwDibWeightedCrossFade(d.px.data(), &d.bounds, d.Stride(), nullptr, kFadeDst, s.px.data(), &s.bounds, s.Stride(),
                           nullptr, kFadeSrc, 4);
}

void BM_BlendOurs(benchmark::State& state) {
    const bool fade = state.range(0) != 0;
    Frame d = NoiseFrame(1, true);
    const Frame s = NoiseFrame(2, fade);
    for (auto _ : state) {
        fade ? OursFade(d, s) : OursOver(d, s);
        benchmark::ClobberMemory();
    }
    SetFrames(state);
}

void BM_BlendPixman(benchmark::State& state) {
    const bool fade = state.range(0) != 0;
    Frame d = NoiseFrame(1, true), s = NoiseFrame(2, fade);
    pixman_image_t* dst = Wrap(d);
    pixman_image_t* src = Wrap(s);
    const pixman_color_t grey = {0, 0, 0, static_cast<uint16_t>(kFadeSrc * 65535)};
    pixman_image_t* mask = fade ? pixman_image_create_solid_fill(&grey) : nullptr;
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst, 0, 0, 0, 0, 0, 0, d.w, d.h);
        benchmark::ClobberMemory();
    }
    if (mask) pixman_image_unref(mask);
    pixman_image_unref(src);
    pixman_image_unref(dst);
    SetFrames(state);
}

// --- the Gaussian at 720p. pixman's Gaussian kernel has sigma sqrt(2) / 2 times the filter
// scale; ours reaches 1/255 of its peak at radius + 1.5, i.e. sigma = (radius + 1.5) /
// sqrt(2 ln 255). pixman is timed on a band of rows (all of them at radius 2). ---

double OurSigma(double radius) { return (radius + 1.5) / std::sqrt(2 * std::log(255.0)); }

int PixmanBandRows(int radius) { return radius <= 2 ? kDstH : radius <= 10 ? 48 : 8; }

void BM_GaussOurs(benchmark::State& state) {
    const double r = double(state.range(0));
    const Frame s = NoiseFrame(3, false);
    Frame d(kDstW, kDstH);
    for (auto _ : state) {
        KwDibGaussianBlur(d.px.data(), &d.bounds, d.Stride(), nullptr, s.px.data(), &s.bounds, s.Stride(), nullptr, r, r, 4);
        benchmark::ClobberMemory();
    }
    SetFrames(state);
}

pixman_image_t* PixmanGaussSource(Frame& s, int radius) {
    pixman_image_t* src = Wrap(s);
    const pixman_fixed_t fs = pixman_double_to_fixed(OurSigma(radius) * std::sqrt(2.0));
    int n = 0;
    pixman_fixed_t* params = pixman_filter_create_separable_convolution(
        &n, fs, fs, PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_GAUSSIAN, PIXMAN_KERNEL_GAUSSIAN, 0, 0);
    pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
    free(params);
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    return src;
}

void BM_GaussPixman(benchmark::State& state) {
    const int r = static_cast<int>(state.range(0)), rows = PixmanBandRows(r);
    Frame s = NoiseFrame(3, false), d(kDstW, kDstH);
    pixman_image_t* src = PixmanGaussSource(s, r);
    pixman_image_t* dst = Wrap(d, rows);
    for (auto _ : state) {
        // The band comes from the middle of the frame, so that it pays for the full kernel height.
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, (kDstH - rows) / 2, 0, 0, 0, 0, d.w, rows);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    SetFrames(state, double(rows) / kDstH);
}

// --- conversions between pixel types at 1080p: KwDibCopy (same size, so the whole-row paths and
// the engine's four-pixel functions), memcpy of the destination frame, libswscale's unscaled
// converter where it has the pair ---

struct Conversion {
    const char* name;
    KWPIXELTYPE src, dst;
    AVPixelFormat swsSrc, swsDst;  // AV_PIX_FMT_NONE: no swscale counterpart
};
const Conversion kConversions[] = {
    {"32->32", KWPT_DEEP32, KWPT_DEEP32, AV_PIX_FMT_BGRA, AV_PIX_FMT_BGRA},
    {"24->32", KWPT_RGB24, KWPT_DEEP32, AV_PIX_FMT_BGR24, AV_PIX_FMT_BGRA},
    {"32->24", KWPT_DEEP32, KWPT_RGB24, AV_PIX_FMT_BGRA, AV_PIX_FMT_BGR24},
    {"32->565", KWPT_DEEP32, KWPT_RGB565, AV_PIX_FMT_BGRA, AV_PIX_FMT_RGB565LE},
    {"grey8->32", KWPT_GRAY8, KWPT_DEEP32, AV_PIX_FMT_GRAY8, AV_PIX_FMT_BGRA},
    {"float->32", KWPT_RGBAFLOAT, KWPT_DEEP32, AV_PIX_FMT_NONE, AV_PIX_FMT_NONE},
};

struct Dib {
    BITMAPINFOHEADER* h = nullptr;
    Dib(KWPIXELTYPE t, int w, int hgt) { KwDibAlloc(&h, t, w, hgt, nullptr, 0, KWDIBALLOC_ZEROINIT); }
    Dib(const Dib&) = delete;
    Dib& operator=(const Dib&) = delete;
    ~Dib() { KwDibFree(h, 0); }
    BYTE* Bits() const { return KwDibGetBits(h); }
    LONG Stride() const { return KwDibGetStride(h, 0); }
};

// A 1080p source of the pair's type: the pattern frame, or floats in 0..1 from it.
const Dib& ConversionSource(KWPIXELTYPE t) {
    static std::map<KWPIXELTYPE, Dib*> made;
    Dib*& d = made[t];
    if (!d) {
        d = new Dib(t, kSrcW, kSrcH);
        Dib deep(KWPT_DEEP32, kSrcW, kSrcH);
        std::memcpy(deep.Bits(), Source().px.data(), Source().px.size());
        KwDibCopy(d->h, nullptr, nullptr, 0, deep.h, nullptr, nullptr, 0, 0);
    }
    return *d;
}

void OursConvert(const Conversion& c, const Dib& dst) {
    KwDibCopy(dst.h, nullptr, nullptr, 0, ConversionSource(c.src).h, nullptr, nullptr, 0, 0);
}

void BM_ConvertOurs(benchmark::State& state) {
    const Conversion& c = kConversions[state.range(0)];
    Dib d(c.dst, kSrcW, kSrcH);
    ConversionSource(c.src);
    for (auto _ : state) {
        OursConvert(c, d);
        benchmark::ClobberMemory();
    }
    SetFrames(state);
}

void BM_ConvertMemcpy(benchmark::State& state) {
    const Conversion& c = kConversions[state.range(0)];
    Dib d(c.dst, kSrcW, kSrcH), s(c.dst, kSrcW, kSrcH);
    for (auto _ : state) {
        std::memcpy(d.Bits(), s.Bits(), d.h->biSizeImage);
        benchmark::ClobberMemory();
    }
    SetFrames(state);
}

struct SwsConverter {
    SwsContext* ctx;
    explicit SwsConverter(const Conversion& c)
        : ctx(sws_getContext(kSrcW, kSrcH, c.swsSrc, kSrcW, kSrcH, c.swsDst, SWS_POINT, nullptr, nullptr, nullptr)) {}
    ~SwsConverter() { sws_freeContext(ctx); }
    void Run(const Dib& s, const Dib& d) {
        const uint8_t* in[4] = {s.Bits(), nullptr, nullptr, nullptr};
        uint8_t* out[4] = {d.Bits(), nullptr, nullptr, nullptr};
        const int inStride[4] = {static_cast<int>(s.Stride()), 0, 0, 0}, outStride[4] = {static_cast<int>(d.Stride()), 0, 0, 0};
        sws_scale(ctx, in, inStride, 0, kSrcH, out, outStride);
    }
};

void BM_ConvertSwscale(benchmark::State& state) {
    const Conversion& c = kConversions[state.range(0)];
    if (c.swsSrc == AV_PIX_FMT_NONE) {
        state.SkipWithError("no swscale counterpart");
        return;
    }
    const Dib& s = ConversionSource(c.src);
    Dib d(c.dst, kSrcW, kSrcH);
    SwsConverter z(c);
    for (auto _ : state) {
        z.Run(s, d);
        benchmark::ClobberMemory();
    }
    SetFrames(state);
}

// The exchange engine one pixel at a time: what the whole-row paths must reproduce. The float
// row path converts by the library's float-to-byte rule (times 255, truncated), which the
// engine's 16-bit route rounds differently: it is checked against that rule instead.
bool ConversionExact(const Conversion& c) {
    const Dib& s = ConversionSource(c.src);
    Dib ours(c.dst, kSrcW, kSrcH), ref(c.dst, kSrcW, kSrcH);
    OursConvert(c, ours);
    tKWDIBXCHGPARAMS x;
    KwXCHGGetFunctionPointers(int(c.dst), int(c.src), 0, &x, nullptr);
    for (int y = 0; y < kSrcH; ++y) {
        x.pSrc = s.Bits() + static_cast<size_t>(y) * s.Stride();
        x.pDst = ref.Bits() + static_cast<size_t>(y) * ref.Stride();
        x.nSrcBit = x.nDstBit = 0;
        for (int i = 0; i < kSrcW; ++i) {
            if (c.src == KWPT_RGBAFLOAT) {
                for (int k = 0; k < 4; ++k) {
                    float f;
                    std::memcpy(&f, x.pSrc + 4 * k, 4);
                    const double v = f * 255.0;
                    x.pDst[k] = static_cast<uint8_t>(!(v > 0) ? 0 : v >= 255 ? 255 : v);
                }
                x.pSrc += 16;
                x.pDst += 4;
                continue;
            }
            x.pfnReadPixel(&x);
            x.pfnWritePixel(&x);
        }
    }
    return std::memcmp(ours.Bits(), ref.Bits(), ours.h->biSizeImage) == 0;
}

bool SwscaleMatches(const Conversion& c) {
    if (c.swsSrc == AV_PIX_FMT_NONE) return false;
    Dib ours(c.dst, kSrcW, kSrcH), sws(c.dst, kSrcW, kSrcH);
    OursConvert(c, ours);
    SwsConverter z(c);
    z.Run(ConversionSource(c.src), sws);
    return std::memcmp(ours.Bits(), sws.Bits(), ours.h->biSizeImage) == 0;
}

// --- area processing at 720p: 5 x 5 median (all weights 1) and a 5 x 5 smoothing convolution
// beside a plain loop of the same arithmetic: 16-bit channels (bytes shifted left 8), borders
// repeated, double sums over the divisor, the median of the distinct brightness keys ---

constexpr int kWin = 5;
const float kSmooth[25] = {1, 2, 3, 2, 1, 2, 7, 11, 7, 2, 3, 11, 17, 11, 3, 2, 7, 11, 7, 2, 1, 2, 3, 2, 1};
const float kOnes[25] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

const Dib& AreaSource() {
    static Dib* d = [] {
        auto* dib = new Dib(KWPT_DEEP32, kDstW, kDstH);
        const Frame f = NoiseFrame(5, true);
        std::memcpy(dib->Bits(), f.px.data(), f.px.size());
        return dib;
    }();
    return *d;
}

void OursArea(bool median, const Dib& d) {
    KwDibAreaProcess(d.h, nullptr, nullptr, 0, AreaSource().h, nullptr, nullptr, 0, kWin, kWin,
                     median ? kOnes : kSmooth, 0, median ? 1.0f : 121.0f, median ? KWAREA_MEDIAN : KWAREA_CONVOLVE, 0);
}

// Rows in memory order, as the window runs; the kernel is symmetric, so its row order is moot.
void PlainArea(bool median, const Dib& d) {
    const BYTE* s = AreaSource().Bits();
    const LONG stride = AreaSource().Stride();
    int keys[25];
    unsigned px[25][4];
    for (int y = 0; y < kDstH; ++y)
        for (int x = 0; x < kDstW; ++x) {
            for (int i = 0; i < kWin; ++i)
                for (int j = 0; j < kWin; ++j) {
                    const int yy = std::clamp(y + i - kWin / 2, 0, kDstH - 1), xx = std::clamp(x + j - kWin / 2, 0, kDstW - 1);
                    const BYTE* p = s + static_cast<size_t>(yy) * stride + xx * 4;
                    for (int c = 0; c < 4; ++c) px[i * kWin + j][c] = unsigned(p[c]) << 8;
                    keys[i * kWin + j] = int(px[i * kWin + j][0] + px[i * kWin + j][1] + px[i * kWin + j][2]);
                }
            BYTE* out = d.Bits() + static_cast<size_t>(y) * d.Stride() + x * 4;
            if (median) {
                int sorted[25], n = 0;
                for (int k = 0; k < 25; ++k)
                    if (keys[k] > 0 && keys[k] < 196605) sorted[n++] = keys[k];
                std::sort(sorted, sorted + n);
                n = int(std::unique(sorted, sorted + n) - sorted);
                int at = 24;
                if (n > 0)
                    for (int k = 0; k < 25; ++k)
                        if (keys[k] == sorted[n / 2]) {
                            at = k;
                            break;
                        }
                for (int c = 0; c < 4; ++c) out[c] = static_cast<BYTE>(px[at][c] >> 8);
            } else {
                for (int c = 0; c < 4; ++c) {
                    double sum = 0;
                    for (int k = 0; k < 25; ++k) sum += double(kSmooth[k]) * px[k][c];
                    const float v = static_cast<float>(sum * (1.0 / 121.0));
                    out[c] = static_cast<BYTE>(static_cast<unsigned>(v <= 0 ? 0 : v >= 65535 ? 65535 : v) >> 8);
                }
            }
        }
}

void BM_AreaOurs(benchmark::State& state) {
    Dib d(KWPT_DEEP32, kDstW, kDstH);
    AreaSource();
    for (auto _ : state) {
        OursArea(state.range(0) != 0, d);
        benchmark::ClobberMemory();
    }
    SetFrames(state);
}

void BM_AreaPlain(benchmark::State& state) {
    Dib d(KWPT_DEEP32, kDstW, kDstH);
    AreaSource();
    for (auto _ : state) {
        PlainArea(state.range(0) != 0, d);
        benchmark::ClobberMemory();
    }
    SetFrames(state);
}

// --- quality gates, printed before the timings ---

bool SameBytes(const Frame& a, const Frame& b) { return a.px == b.px; }

bool Gates() {
    bool ok = true;
    std::printf("Scaling 1080p -> 720p, PSNR of the colour channels against the analytic pattern:\n");
    for (int k = kBilinear; k <= kArea; ++k) {
        Frame ours(kDstW, kDstH), pix(kDstW, kDstH), sws(kDstW, kDstH);
        Frame src = Source();
        OursScale(static_cast<Kind>(k), src, ours);
        {
            PixmanScaler p(static_cast<Kind>(k), src, pix);
            p.Run(pix.w, pix.h);
        }
        {
            SwsScaler z(static_cast<Kind>(k), src, sws);
            z.Run(src, sws);
        }
        const char *ao = "", *ap = "", *as = "";
        const double po = ScalePsnr(ours, &ao), pp = ScalePsnr(pix, &ap), ps = ScalePsnr(sws, &as);
        std::printf("  %-8s ours %6.2f dB (%s)  pixman %6.2f dB (%s)  swscale %6.2f dB (%s)\n", kKindName[k], po, ao, pp,
                    ap, ps, as);
        if (!(po > 30.0)) {
            std::printf("  INVALID: %s scaling does not reproduce the pattern\n", kKindName[k]);
            ok = false;
        }
    }

    // Over: d + (s - d) * a / 256 per channel, alpha included, rounded toward zero.
    {
        Frame d = NoiseFrame(1, true), want = d;
        const Frame s = NoiseFrame(2, false);
        for (size_t i = 0; i < want.px.size(); i += 4)
            for (int c = 0; c < 4; ++c)
                want.px[i + c] = static_cast<uint8_t>(want.px[i + c] + (s.px[i + c] - want.px[i + c]) * s.px[i + 3] / 256);
        OursOver(d, s);
        const bool exact = SameBytes(d, want);
        std::printf("Over 720p: %s the byte formula\n", exact ? "exactly" : "INVALID: differs from");
        ok = ok && exact;
    }
    // Cross-fade: (s * trunc(16384 ws) + d * trunc(16384 wd)) / 16384.
    {
        Frame d = NoiseFrame(1, true), want = d;
        const Frame s = NoiseFrame(2, true);
        const int ws = static_cast<int>(16384 * kFadeSrc), wd = static_cast<int>(16384 * kFadeDst);
        for (size_t i = 0; i < want.px.size(); ++i)
            want.px[i] = static_cast<uint8_t>((s.px[i] * ws + want.px[i] * wd) / 16384);
        OursFade(d, s);
        const bool exact = SameBytes(d, want);
        std::printf("Cross-fade 60/40 720p: %s the byte formula\n", exact ? "exactly" : "INVALID: differs from");
        ok = ok && exact;
    }
    // Gaussian: a constant frame stays constant at every radius, ours and pixman's.
    for (int r : {2, 10, 50}) {
        Frame flat(kDstW, kDstH), out(kDstW, kDstH);
        for (size_t i = 0; i < flat.px.size(); ++i) flat.px[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : 90 + 40 * (i % 4));
        KwDibGaussianBlur(out.px.data(), &out.bounds, out.Stride(), nullptr, flat.px.data(), &flat.bounds,
                          flat.Stride(), nullptr, r, r, 4);
        const bool same = SameBytes(flat, out);
        std::printf("Gaussian radius %2d (sigma %.2f): constant frame %s\n", r, OurSigma(r),
                    same ? "unchanged" : "INVALID: changed");
        ok = ok && same;
    }
    for (const Conversion& c : kConversions) {
        const bool exact = ConversionExact(c);
        std::printf("Conversion %-9s 1080p: %s the per-pixel engine path; swscale %s\n", c.name,
                    exact ? "equal to" : "INVALID: differs from",
                    c.swsSrc == AV_PIX_FMT_NONE ? "has no such pair" : SwscaleMatches(c) ? "gives the same bytes" : "rounds differently");
        ok = ok && exact;
    }
    for (bool median : {false, true}) {
        Dib ours(KWPT_DEEP32, kDstW, kDstH), plain(KWPT_DEEP32, kDstW, kDstH);
        OursArea(median, ours);
        PlainArea(median, plain);
        const bool same = std::memcmp(ours.Bits(), plain.Bits(), ours.h->biSizeImage) == 0;
        std::printf("Area 5x5 %s 720p: %s the plain loop\n", median ? "median" : "convolution",
                    same ? "identical to" : "INVALID: differs from");
        ok = ok && same;
    }
    return ok;
}

// "function/argument", the key of a benchmark's median (built without string concatenation,
// which GCC 12 warns about falsely at -O2).
std::string Key(const char* function, int arg) {
    char key[64];
    std::snprintf(key, sizeof key, "%s/%d", function, arg);
    return key;
}

class FrameReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.aggregate_name != "median" || r.error_occurred) continue;
            const auto it = r.counters.find("ms_per_frame");
            if (it != r.counters.end()) ms[Key(r.run_name.function_name.c_str(), std::stoi(r.run_name.args))] = it->second.value * 1e3;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Get(const std::string& key) const {
        const auto it = ms.find(key);
        return it == ms.end() ? -1 : it->second;
    }
    void Row(const char* label, const std::string& ours, std::vector<std::pair<const char*, std::string>> anchors) const {
        std::printf("  %-22s ours %8.3f ms", label, Get(ours));
        for (const auto& [name, key] : anchors) {
            const double a = Get(key), o = Get(ours);
            std::printf("   %s %8.3f ms (x%.2f)", name, a, o > 0 && a > 0 ? a / o : 0.0);
        }
        std::printf("\n");
    }
};

BENCHMARK(BM_ScaleOurs)->DenseRange(kBilinear, kArea)->Repetitions(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalePixman)->DenseRange(kBilinear, kArea)->Repetitions(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleSwscale)->DenseRange(kBilinear, kArea)->Repetitions(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendOurs)->Arg(0)->Arg(1)->Repetitions(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendPixman)->Arg(0)->Arg(1)->Repetitions(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GaussOurs)->Arg(2)->Arg(10)->Arg(50)->Repetitions(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GaussPixman)->Arg(2)->Arg(10)->Arg(50)->Repetitions(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertOurs)->DenseRange(0, 5)->Repetitions(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertMemcpy)->DenseRange(0, 5)->Repetitions(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertSwscale)->DenseRange(0, 4)->Repetitions(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AreaOurs)->Arg(0)->Arg(1)->Repetitions(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AreaPlain)->Arg(0)->Arg(1)->Repetitions(7)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    kwbench::Initialize(&argc, argv);
    const bool valid = Gates();
    FrameReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::printf("B10 / B17, ms per frame (medians), anchor / ours in brackets%s:\n", valid ? "" : " INVALID");
    char label[32];
    for (int k = kBilinear; k <= kArea; ++k) {
        std::snprintf(label, sizeof label, "scale %s", kKindName[k]);
        rep.Row(label, Key("BM_ScaleOurs", k), {{"pixman", Key("BM_ScalePixman", k)}, {"swscale", Key("BM_ScaleSwscale", k)}});
    }
    rep.Row("over 720p", "BM_BlendOurs/0", {{"pixman", "BM_BlendPixman/0"}});
    rep.Row("cross-fade 720p", "BM_BlendOurs/1", {{"pixman", "BM_BlendPixman/1"}});
    for (int r : {2, 10, 50}) {
        std::snprintf(label, sizeof label, "gaussian radius %d", r);
        rep.Row(label, Key("BM_GaussOurs", r), {{"pixman", Key("BM_GaussPixman", r)}});
    }
    for (int k = 0; k < 6; ++k) {
        std::snprintf(label, sizeof label, "convert %s 1080p", kConversions[k].name);
        std::vector<std::pair<const char*, std::string>> anchors = {{"memcpy", Key("BM_ConvertMemcpy", k)}};
        if (kConversions[k].swsSrc != AV_PIX_FMT_NONE) anchors.push_back({"swscale", Key("BM_ConvertSwscale", k)});
        rep.Row(label, Key("BM_ConvertOurs", k), anchors);
    }
    rep.Row("area 5x5 convolve 720p", "BM_AreaOurs/0", {{"plain loop", "BM_AreaPlain/0"}});
    rep.Row("area 5x5 median 720p", "BM_AreaOurs/1", {{"plain loop", "BM_AreaPlain/1"}});
    const double r2 = rep.Get("BM_GaussOurs/2"), r50 = rep.Get("BM_GaussOurs/50");
    if (r2 > 0 && r50 > 0) std::printf("  gaussian time radius 50 / radius 2: %.2f (flat is 1)\n", r50 / r2);
    if (!valid) std::printf("INVALID: quality gate failed\n");
    benchmark::Shutdown();
    return 0;
}
