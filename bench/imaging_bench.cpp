// Video frame scaling, blends and the recursive Gaussian blur of the imaging kernels beside pixman,
// libswscale and plain loops in the same run: ms per frame, medians of 7 interleaved repetitions,
// and the ratio anchor / ours.
//  - 1080p -> 720p bilinear, bicubic and area-average scaling, the PSNR of every output against
//    the analytic pattern it was sampled from printed (gate: ours on its own sample grid within
//    3 dB of what it measures there). Bicubic: ours is
//    Catmull-Rom (a = -0.5); its like-for-like anchors are swscale's bicubic set to B = 0,
//    C = 0.5 and a plain separable Catmull-Rom; pixman's cubic is Mitchell-Netravali (B = C =
//    1/3), timed beside for reference only. Area: the copy's area path (the bilinear scaler
//    averaging on reduction, which KwDibCopy's area flag reaches).
//  - Over and a 60/40 cross-fade at 720p (gate: ours equals the byte formula exactly).
//  - The Gaussian at radius 2, 10 and 50 at 720p beside a plain two-pass separable Gaussian of
//    the same sigma (gates, radius 0 included: a constant frame unchanged; close to the exact
//    Gaussian, measured against how far the input itself is from it, which a copy fails; the
//    SSE2 path within 1 LSB of the portable one over whole frames, the portable one computed in
//    a child process that starts without SSE2).
//  - Conversions between pixel types at 1080p through KwDibCopy beside memcpy of the destination
//    frame and libswscale's converter for the same pair (gate: ours equals the exchange engine's
//    per-pixel path); 5 x 5 median and convolution area processing at 720p beside a plain loop of
//    the same arithmetic (gate: identical pixels).
// A failed gate is an error: its rows print no ratio and the program exits non-zero.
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
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/harness.h"
#include "kernel/foundation/cpuinfo.h"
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
// 53 source pixels, well inside the 720p Nyquist limit), a different phase per colour channel;
// alpha a pattern of its own (periods 41 and 47), so that a scaler that loses it shows.
double Pattern(double x, double y, int c) {
    if (c == 3) return 127.5 + 100.0 * std::sin(2 * kPi * x / 41.0 + 2.0) * std::cos(2 * kPi * y / 47.0 + 1.0);
    return 127.5 + 100.0 * std::sin(2 * kPi * x / 37.0 + c) * std::cos(2 * kPi * y / 53.0 + 0.5 * c);
}

Frame PatternFrame() {
    Frame f(kSrcW, kSrcH);
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            uint8_t* p = &f.px[(static_cast<size_t>(y) * f.w + x) * 4];
            for (int c = 0; c < 4; ++c) p[c] = static_cast<uint8_t>(std::lround(Pattern(x, y, c)));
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

// PSNR of the four channels against the pattern, at the best of three sample-grid alignments
// (pixel centres; top-left corners; first and last pixels pinned to the source's, positions
// x (Ws - 1) / (Wd - 1)); the name of the alignment is returned too. `only` >= 0 measures that
// alignment alone; `worstColumn` then gets the PSNR of its worst column (a scaler that gets
// one column wrong hardly moves the frame's figure).
const char* const kAlignName[] = {"corners", "centres", "pinned"};
double ScalePsnr(const Frame& d, const char** alignment, int only = -1, double* worstColumn = nullptr) {
    const double sx = double(kSrcW) / kDstW, sy = double(kSrcH) / kDstH;
    const double px = double(kSrcW - 1) / (kDstW - 1), py = double(kSrcH - 1) / (kDstH - 1);
    double best = -1e9;
    for (int align = 0; align < 3; ++align) {
        if (only >= 0 && align != only) continue;
        double se = 0;
        std::vector<double> column(static_cast<size_t>(d.w), 0.0);
        for (int y = 0; y < d.h; ++y)
            for (int x = 0; x < d.w; ++x) {
                const double u = align == 1 ? (x + 0.5) * sx - 0.5 : align == 2 ? x * px : x * sx;
                const double v = align == 1 ? (y + 0.5) * sy - 0.5 : align == 2 ? y * py : y * sy;
                const uint8_t* p = &d.px[(static_cast<size_t>(y) * d.w + x) * 4];
                for (int c = 0; c < 4; ++c) {
                    const double e = p[c] - Pattern(u, v, c);
                    se += e * e;
                    column[static_cast<size_t>(x)] += e * e;
                }
            }
        const double psnr = 10 * std::log10(255.0 * 255.0 / (se / (4.0 * d.w * d.h)));
        if (only >= 0 && worstColumn) {
            const double worst = *std::max_element(column.begin(), column.end());
            *worstColumn = 10 * std::log10(255.0 * 255.0 / (std::max(worst, 1e-9) / (4.0 * d.h)));
        }
        if (psnr > best) {
            best = psnr;
            *alignment = kAlignName[align];
        }
    }
    return best;
}

// --- ours ---

enum Kind { kBilinear, kBicubic, kArea };
const char* const kKindName[] = {"bilinear", "bicubic", "area"};
// Each of our scalers' sample grid (an index into kAlignName: the bilinear one pins the first
// and last pixels, the others are centre-aligned) and the PSNR it must keep there, about 3 dB
// under what it measures (49.6, 54.9 and 47.7 dB).
const int kOwnAlign[] = {2, 1, 1};
const double kOwnFloor[] = {46.0, 52.0, 45.0};
const double kOwnColumnFloor[] = {41.0, 43.0, 43.0};  // about 3 dB under the worst column measured

// The area row is the scaler KwDibCopy's area flag reaches (bilinear, averaging on reduction).
// The fault switches stand for a scaler that reads its source three columns, or one column, to
// the right, that leaves every pixel opaque, or that repeats the next-to-last column in the last.
void ScaleFault(Frame& d) {
    if (kwbench::Fault("scale-alpha-lost"))
        for (size_t i = 3; i < d.px.size(); i += 4) d.px[i] = 255;
    if (kwbench::Fault("scale-last-column"))
        for (int y = 0; y < d.h; ++y) {
            uint8_t* row = &d.px[static_cast<size_t>(y) * d.w * 4];
            std::memcpy(row + (d.w - 1) * 4, row + (d.w - 2) * 4, 4);
        }
}

void OursScale(Kind k, const Frame& s, Frame& d) {
    const int shift = kwbench::Fault("scale-shifted") ? 3 : kwbench::Fault("scale-one-column") ? 1 : 0;
    const SIZE ss = {s.w - shift, s.h}, ds = d.Size();
    const uint8_t* sp = s.px.data() + 4 * shift;
    if (k == kBicubic)
        KwDibScale_BiCubic(d.px.data(), &ds, d.Stride(), nullptr, sp, &ss, s.Stride(), nullptr, 4, FALSE, FALSE);
    else
        KwDibScale_Bilinear(d.px.data(), &ds, d.Stride(), nullptr, sp, &ss, s.Stride(), nullptr, 4, k == kArea, FALSE);
    ScaleFault(d);
}

// --- pixman: bilinear filter; its cubic (Mitchell-Netravali, B = C = 1/3: not ours) and a box of
// the scale's width (area average) as separable convolutions; always the SRC operator ---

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

// --- libswscale: the same three filters, BGRA in and out; its bicubic set to Catmull-Rom
// (B = 0, C = 0.5) like ours ---

struct SwsScaler {
    SwsContext* ctx;
    SwsScaler(Kind k, const Frame& s, const Frame& d) {
        const int flags = k == kBilinear ? SWS_BILINEAR : k == kBicubic ? SWS_BICUBIC : SWS_AREA;
        const double catmullRom[2] = {0.0, 0.5};
        ctx = sws_getContext(s.w, s.h, AV_PIX_FMT_BGRA, d.w, d.h, AV_PIX_FMT_BGRA, flags, nullptr, nullptr,
                             k == kBicubic ? catmullRom : nullptr);
    }
    ~SwsScaler() { sws_freeContext(ctx); }
    void Run(const Frame& s, Frame& d) {
        const uint8_t* in[4] = {s.px.data(), nullptr, nullptr, nullptr};
        uint8_t* out[4] = {d.px.data(), nullptr, nullptr, nullptr};
        const int inStride[4] = {static_cast<int>(s.Stride()), 0, 0, 0}, outStride[4] = {static_cast<int>(d.Stride()), 0, 0, 0};
        sws_scale(ctx, in, inStride, 0, s.h, out, outStride);
    }
};

// --- a plain separable Catmull-Rom scaler (a = -0.5, centre-aligned, edges clamped): rows
// first into floats, then columns ---

double CatmullRom(double t) {
    t = std::fabs(t);
    return t < 1 ? 1.5 * t * t * t - 2.5 * t * t + 1 : t < 2 ? -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2 : 0;
}

struct PlainCubic {
    struct Tap {
        int first;
        float w[4];
    };
    std::vector<Tap> xs, ys;
    std::vector<float> mid;
    static std::vector<Tap> Taps(int from, int to) {
        std::vector<Tap> t(static_cast<size_t>(to));
        const double scale = double(from) / to;
        for (int i = 0; i < to; ++i) {
            const double c = (i + 0.5) * scale - 0.5;
            const int f = static_cast<int>(std::floor(c)) - 1;
            t[i].first = f;
            for (int k = 0; k < 4; ++k) t[i].w[k] = static_cast<float>(CatmullRom(c - (f + k)));
        }
        return t;
    }
    PlainCubic() : xs(Taps(kSrcW, kDstW)), ys(Taps(kSrcH, kDstH)), mid(static_cast<size_t>(kDstW) * kSrcH * 4) {}
    void Run(const Frame& s, Frame& d) {
        for (int y = 0; y < kSrcH; ++y) {
            const uint8_t* row = &s.px[static_cast<size_t>(y) * kSrcW * 4];
            float* m = &mid[static_cast<size_t>(y) * kDstW * 4];
            for (int x = 0; x < kDstW; ++x) {
                const Tap& t = xs[x];
                for (int c = 0; c < 4; ++c) {
                    float acc = 0;
                    for (int k = 0; k < 4; ++k) acc += t.w[k] * row[std::clamp(t.first + k, 0, kSrcW - 1) * 4 + c];
                    m[x * 4 + c] = acc;
                }
            }
        }
        for (int y = 0; y < kDstH; ++y) {
            const Tap& t = ys[y];
            const float* r[4];
            for (int k = 0; k < 4; ++k) r[k] = &mid[static_cast<size_t>(std::clamp(t.first + k, 0, kSrcH - 1)) * kDstW * 4];
            uint8_t* out = &d.px[static_cast<size_t>(y) * kDstW * 4];
            for (int i = 0; i < kDstW * 4; ++i) {
                const float v = t.w[0] * r[0][i] + t.w[1] * r[1][i] + t.w[2] * r[2][i] + t.w[3] * r[3][i];
                out[i] = static_cast<uint8_t>(v <= 0 ? 0 : v >= 255 ? 255 : v + 0.5f);
            }
        }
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

// The row of a benchmark and its gate: "function/argument".
std::string Key(const char* function, int arg) {
    char key[64];
    std::snprintf(key, sizeof key, "%s/%d", function, arg);
    return key;
}

void BM_ScaleOurs(benchmark::State& state) {
    const Kind k = static_cast<Kind>(state.range(0));
    if (kwbench::SkipIfFailed(state, Key("BM_ScaleOurs", k))) return;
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

void BM_ScalePlainCubic(benchmark::State& state) {
    Frame d(kDstW, kDstH);
    PlainCubic p;
    for (auto _ : state) {
        p.Run(Source(), d);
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

// The fault switch stands for a blend that rounds the last pixel of the frame up.
void BlendFault(Frame& d) {
    if (kwbench::Fault("blend-round")) d.px[d.px.size() - 2] = static_cast<uint8_t>(d.px[d.px.size() - 2] + 1);
}

void OursOver(Frame& d, const Frame& s) {
    KwDibOver(d.px.data(), &d.bounds, d.Stride(), nullptr, s.px.data(), &s.bounds, s.Stride(), nullptr, 4, nullptr);
    BlendFault(d);
}

void OursFade(Frame& d, const Frame& s) {
    KwDibWeightedCrossFade(d.px.data(), &d.bounds, d.Stride(), nullptr, kFadeDst, s.px.data(), &s.bounds, s.Stride(),
                           nullptr, kFadeSrc, 4);
    BlendFault(d);
}

void BM_BlendOurs(benchmark::State& state) {
    const bool fade = state.range(0) != 0;
    if (kwbench::SkipIfFailed(state, Key("BM_BlendOurs", fade))) return;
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

// --- the Gaussian at 720p. Ours reaches 1/255 of its peak at radius + 1.5, i.e. sigma =
// (radius + 1.5) / sqrt(2 ln 255). The anchor: a plain two-pass separable Gaussian of that sigma
// (taps to 3 sigma, normalised, edges clamped), rows then columns through a float frame. ---

double OurSigma(double radius) { return (radius + 1.5) / std::sqrt(2 * std::log(255.0)); }

struct SeparableGauss {
    std::vector<float> taps;  // taps[k] for offsets -n..n
    int n;
    std::vector<float> mid;
    explicit SeparableGauss(double radius) : mid(static_cast<size_t>(kDstW) * kDstH * 4) {
        const double sigma = OurSigma(radius);
        n = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
        double sum = 0;
        for (int k = -n; k <= n; ++k) sum += std::exp(-k * k / (2 * sigma * sigma));
        for (int k = -n; k <= n; ++k) taps.push_back(static_cast<float>(std::exp(-k * k / (2 * sigma * sigma)) / sum));
    }
    void Run(const Frame& s, Frame& d) {
        for (int y = 0; y < kDstH; ++y) {
            const uint8_t* row = &s.px[static_cast<size_t>(y) * kDstW * 4];
            float* m = &mid[static_cast<size_t>(y) * kDstW * 4];
            for (int x = 0; x < kDstW; ++x)
                for (int c = 0; c < 4; ++c) {
                    float acc = 0;
                    for (int k = -n; k <= n; ++k) acc += taps[k + n] * row[std::clamp(x + k, 0, kDstW - 1) * 4 + c];
                    m[x * 4 + c] = acc;
                }
        }
        std::vector<float> acc(static_cast<size_t>(kDstW) * 4);
        for (int y = 0; y < kDstH; ++y) {
            std::fill(acc.begin(), acc.end(), 0.0f);
            for (int k = -n; k <= n; ++k) {
                const float w = taps[k + n];
                const float* r = &mid[static_cast<size_t>(std::clamp(y + k, 0, kDstH - 1)) * kDstW * 4];
                for (int i = 0; i < kDstW * 4; ++i) acc[i] += w * r[i];
            }
            uint8_t* out = &d.px[static_cast<size_t>(y) * kDstW * 4];
            for (int i = 0; i < kDstW * 4; ++i) out[i] = static_cast<uint8_t>(acc[i] + 0.5f);
        }
    }
};

// Ours; the fault switches stand for a blur that is a plain copy, and for a vector path whose
// last pixel is two steps off the portable one.
void OursGauss(double r, const Frame& s, Frame& d) {
    if (kwbench::Fault("gauss-short-radius")) r *= 0.75;
    if (kwbench::Fault("gauss-radius-8pct")) r *= 0.92;
    if (kwbench::Fault("gauss-copy")) {
        d.px = s.px;
        return;
    }
    KwDibGaussianBlur(d.px.data(), &d.bounds, d.Stride(), nullptr, s.px.data(), &s.bounds, s.Stride(), nullptr, r, r, 4);
    if (kwbench::Fault("gauss-simd-off") && int(KwGetCPUSupport(0xFF) & KWCPU_LEVELMASK) >= KWCPU_LEVEL_SSE2)
        d.px[d.px.size() - 4] = static_cast<uint8_t>(d.px[d.px.size() - 4] ^ 2);
}

void BM_GaussOurs(benchmark::State& state) {
    const double r = double(state.range(0));
    if (kwbench::SkipIfFailed(state, Key("BM_GaussOurs", int(r)))) return;
    const Frame s = NoiseFrame(3, false);
    Frame d(kDstW, kDstH);
    for (auto _ : state) {
        OursGauss(r, s, d);
        benchmark::ClobberMemory();
    }
    SetFrames(state);
}

void BM_GaussSeparable(benchmark::State& state) {
    const Frame s = NoiseFrame(3, false);
    Frame d(kDstW, kDstH);
    SeparableGauss g(double(state.range(0)));
    for (auto _ : state) {
        g.Run(s, d);
        benchmark::ClobberMemory();
    }
    SetFrames(state);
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

// The fault switch stands for a conversion whose last pixel's low bit is wrong.
void OursConvert(const Conversion& c, const Dib& dst) {
    KwDibCopy(dst.h, nullptr, nullptr, 0, ConversionSource(c.src).h, nullptr, nullptr, 0, 0);
    if (kwbench::Fault("convert-lsb")) dst.Bits()[dst.h->biSizeImage - 1] ^= 1;
}

void BM_ConvertOurs(benchmark::State& state) {
    const Conversion& c = kConversions[state.range(0)];
    if (kwbench::SkipIfFailed(state, Key("BM_ConvertOurs", int(state.range(0))))) return;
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

// The fault switch stands for area processing that loses the first row's first pixel.
void OursArea(bool median, const Dib& d) {
    KwDibAreaProcess(d.h, nullptr, nullptr, 0, AreaSource().h, nullptr, nullptr, 0, kWin, kWin,
                     median ? kOnes : kSmooth, 0, median ? 1.0f : 121.0f, median ? KWAREA_MEDIAN : KWAREA_CONVOLVE, 0);
    if (kwbench::Fault("area-pixel")) d.Bits()[0] ^= 0x10;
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
    if (kwbench::SkipIfFailed(state, Key("BM_AreaOurs", int(state.range(0))))) return;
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

const int kGaussRadii[] = {0, 2, 10, 50};

// The child process of the SIMD gate: the portable blur of the noise frame at every radius,
// written to `path` (the process limited to the portable kernels before its first blur).
int WriteScalarGaussians(const char* path) {
    KwCpu_SetTestLimit(0, FALSE, FALSE);
    FILE* f = std::fopen(path, "wb");
    if (!f) return 1;
    const Frame s = NoiseFrame(3, false);
    for (int r : kGaussRadii) {
        Frame d(kDstW, kDstH);
        OursGauss(r, s, d);
        if (std::fwrite(d.px.data(), 1, d.px.size(), f) != d.px.size()) return 1;
    }
    return std::fclose(f) == 0 ? 0 : 1;
}

// The portable blurs from a child process, or empty when it could not run.
std::vector<Frame> ScalarGaussians() {
    char path[] = "/tmp/kwgaussXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    close(fd);
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::vector<Frame> out;
    if (n > 0) {
        exe[n] = 0;
        // A fault of the blur itself is the portable path's too.
        const std::string fault = kwbench::Fault("gauss-short-radius")   ? " --kw-fault=gauss-short-radius"
                                  : kwbench::Fault("gauss-radius-8pct") ? " --kw-fault=gauss-radius-8pct"
                                                                        : "";
        const std::string cmd = std::string("'") + exe + "' --kw-gauss-scalar=" + path + fault;
        if (std::system(cmd.c_str()) == 0) {
            if (FILE* f = std::fopen(path, "rb")) {
                for (size_t k = 0; k < std::size(kGaussRadii); ++k) {
                    Frame d(kDstW, kDstH);
                    if (std::fread(d.px.data(), 1, d.px.size(), f) != d.px.size()) break;
                    out.push_back(std::move(d));
                }
                std::fclose(f);
            }
        }
    }
    std::remove(path);
    return out;
}

// The spread of our blur measured on a step edge (dark before the middle, light after it,
// across columns or across rows): along the middle line, the distance between the crossings
// of 15.87 % and 84.13 % of the step is two sigma of the Gaussian applied. Independent of both
// of our paths and of the anchor's taps.
double EdgeSigma(double r, bool acrossColumns) {
    Frame s(kDstW, kDstH), d(kDstW, kDstH);
    for (int y = 0; y < kDstH; ++y)
        for (int x = 0; x < kDstW; ++x) {
            const uint8_t v = (acrossColumns ? x >= kDstW / 2 : y >= kDstH / 2) ? 255 : 0;
            uint8_t* p = &s.px[(static_cast<size_t>(y) * kDstW + x) * 4];
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    OursGauss(r, s, d);
    const int n = acrossColumns ? kDstW : kDstH;
    std::vector<double> line(n);
    for (int i = 0; i < n; ++i) {
        const int x = acrossColumns ? i : kDstW / 2, y = acrossColumns ? kDstH / 2 : i;
        line[i] = d.px[(static_cast<size_t>(y) * kDstW + x) * 4];
    }
    const auto crossing = [&](double level) {
        for (int i = 1; i < n; ++i)
            if (line[i] >= level && line[i - 1] < level) return i - 1 + (level - line[i - 1]) / (line[i] - line[i - 1]);
        return -1e9;
    };
    return (crossing(0.8413 * 255) - crossing(0.1587 * 255)) / 2;
}

double Rms(const Frame& a, const Frame& b) {
    double se = 0;
    for (size_t i = 0; i < a.px.size(); ++i) {
        const double e = double(a.px[i]) - b.px[i];
        se += e * e;
    }
    return std::sqrt(se / double(a.px.size()));
}

void Gates() {
    char why[200];
    std::printf("Scaling 1080p -> 720p, PSNR of the colour channels against the analytic pattern (best alignment):\n");
    for (int k = kBilinear; k <= kArea; ++k) {
        Frame ours(kDstW, kDstH), pix(kDstW, kDstH), sws(kDstW, kDstH), plain(kDstW, kDstH);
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
        const char *ao = "", *ap = "", *as = "", *al = "";
        const double po = ScalePsnr(ours, &ao), pp = ScalePsnr(pix, &ap), ps = ScalePsnr(sws, &as);
        std::printf("  %-8s ours %6.2f dB (%s)  pixman%s %6.2f dB (%s)  swscale%s %6.2f dB (%s)", kKindName[k], po, ao,
                    k == kBicubic ? " (Mitchell-Netravali)" : "", pp, ap, k == kBicubic ? " (Catmull-Rom)" : "", ps, as);
        if (k == kBicubic) {
            PlainCubic c;
            c.Run(src, plain);
            const double pc = ScalePsnr(plain, &al);
            std::printf("  plain Catmull-Rom %6.2f dB (%s)", pc, al);
        }
        std::printf("\n");
        if (k == kBilinear) {
            // Where ours loses to the anchors: each alignment measured alone.
            const char* unused = "";
            std::printf("           ours by alignment: centres %.2f dB, corners %.2f dB, pinned %.2f dB. Ours pins the\n"
                        "           first and last pixels to the source's (positions x (Ws - 1) / (Wd - 1)), so its\n"
                        "           samples sit up to half a source pixel off the centre-aligned grid the anchors use:\n"
                        "           the deficit is that geometry, not the Q14 weights.\n",
                        ScalePsnr(ours, &unused, 1), ScalePsnr(ours, &unused, 0), ScalePsnr(ours, &unused, 2));
        }
        // The gate measures ours on its own sample grid only, against its own floor: the best of
        // the three grids would take a source read a column off for another alignment.
        const char* own = "";
        double column = 0;
        const double po_own = ScalePsnr(ours, &own, kOwnAlign[k], &column);
        std::snprintf(why, sizeof why, "%s PSNR %.2f dB on its own grid (%s; floor %.0f dB), worst column %.2f dB (floor %.0f dB)",
                      kKindName[k], po_own, own, kOwnFloor[k], column, kOwnColumnFloor[k]);
        kwbench::Gate(Key("BM_ScaleOurs", k), po_own >= kOwnFloor[k] && column >= kOwnColumnFloor[k], why);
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
        std::printf("Over 720p: %s the byte formula\n", exact ? "exactly" : "differs from");
        kwbench::Gate("BM_BlendOurs/0", exact, "Over differs from the byte formula");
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
        std::printf("Cross-fade 60/40 720p: %s the byte formula\n", exact ? "exactly" : "differs from");
        kwbench::Gate("BM_BlendOurs/1", exact, "the cross-fade differs from the byte formula");
    }
    // Gaussian, radius 0 included: a constant frame stays constant; on noise, ours is close to
    // the exact Gaussian of its sigma, measured against how far the input is from it (a copy
    // scores 1); the vector path within one step of the portable one.
    const Frame noise = NoiseFrame(3, false);
    const std::vector<Frame> scalar = ScalarGaussians();
    if (scalar.size() != std::size(kGaussRadii)) kwbench::Gate("Gaussian portable run", false, "the child process failed");
    for (size_t i = 0; i < std::size(kGaussRadii); ++i) {
        const int r = kGaussRadii[i];
        const std::string row = Key("BM_GaussOurs", r);
        Frame flat(kDstW, kDstH), out(kDstW, kDstH);
        for (size_t j = 0; j < flat.px.size(); ++j) flat.px[j] = static_cast<uint8_t>(j % 4 == 3 ? 255 : 90 + 40 * (j % 4));
        OursGauss(r, flat, out);
        const bool same = SameBytes(flat, out);
        int moved = 0;
        for (size_t j = 0; j < flat.px.size(); ++j) moved = std::max(moved, std::abs(int(out.px[j]) - flat.px[j]));
        std::snprintf(why, sizeof why, "a constant frame changed by up to %d steps", moved);
        kwbench::Gate(row, same, why);
        Frame ours(kDstW, kDstH), exact(kDstW, kDstH);
        OursGauss(r, noise, ours);
        SeparableGauss(r).Run(noise, exact);
        const double closeness = Rms(ours, exact) / std::max(Rms(noise, exact), 1e-9);
        int worst = 0;
        if (i < scalar.size())
            for (size_t j = 0; j < ours.px.size(); ++j) worst = std::max(worst, std::abs(int(ours.px[j]) - scalar[i].px[j]));
        // Ours comes within 0.002-0.007 of the exact blur; a radius 8 % short is 0.02 off.
        const double limit = r == 0 ? 0.05 : 0.01;
        std::printf("Gaussian radius %2d (sigma %.2f): constant frame %s; rms off the exact Gaussian %.3f of the input's "
                    "(limit %.2f); vector vs portable at most %d step(s)\n",
                    r, OurSigma(r), same ? "unchanged" : "CHANGED", closeness, limit, worst);
        std::snprintf(why, sizeof why, "rms off the exact Gaussian %.3f of the input's (limit %.2f)", closeness, limit);
        kwbench::Gate(row, closeness <= limit, why);
        if (r >= 2) {
            const double sx = EdgeSigma(r, true), sy = EdgeSigma(r, false), want = OurSigma(r);
            std::printf("Gaussian radius %2d: sigma measured on an edge %.3f across columns, %.3f across rows (its own "
                        "%.3f)\n", r, sx, sy, want);
            // An edge a few pixels wide is measured coarsely (+8 % at radius 2); wider ones within 1 %.
            const double within = r < 10 ? 0.1 : 0.03;
            std::snprintf(why, sizeof why, "sigma on an edge %.3f / %.3f, not within %.0f %% of %.3f", sx, sy,
                          within * 100, want);
            kwbench::Gate(row, std::fabs(sx / want - 1) <= within && std::fabs(sy / want - 1) <= within, why);
        }
        std::snprintf(why, sizeof why, "vector path %d steps off the portable one", worst);
        kwbench::Gate(row, i < scalar.size() && worst <= 1, why);
    }
    for (size_t k = 0; k < std::size(kConversions); ++k) {
        const Conversion& c = kConversions[k];
        const bool exact = ConversionExact(c);
        std::printf("Conversion %-9s 1080p: %s the per-pixel engine path; swscale %s\n", c.name,
                    exact ? "equal to" : "differs from",
                    c.swsSrc == AV_PIX_FMT_NONE ? "has no such pair" : SwscaleMatches(c) ? "gives the same bytes" : "rounds differently");
        kwbench::Gate(Key("BM_ConvertOurs", int(k)), exact, "differs from the per-pixel engine path");
    }
    for (bool median : {false, true}) {
        Dib ours(KWPT_DEEP32, kDstW, kDstH), plain(KWPT_DEEP32, kDstW, kDstH);
        OursArea(median, ours);
        PlainArea(median, plain);
        const bool same = std::memcmp(ours.Bits(), plain.Bits(), ours.h->biSizeImage) == 0;
        std::printf("Area 5x5 %s 720p: %s the plain loop\n", median ? "median" : "convolution",
                    same ? "identical to" : "differs from");
        kwbench::Gate(Key("BM_AreaOurs", median), same, "differs from the plain loop");
    }
}

class FrameReporter : public kwbench::MedianReporter {
public:
    double Ms(const std::string& key) const {
        const auto it = median.find(key);
        return it == median.end() ? -1 : it->second;
    }
    void Row(const char* label, const std::string& ours, std::vector<std::pair<const char*, std::string>> anchors) const {
        if (kwbench::Failed(ours)) {
            std::printf("  %-22s ours ERROR: gate failed, no figures\n", label);
            return;
        }
        std::printf("  %-22s ours %8.3f ms", label, Ms(ours));
        for (const auto& [name, key] : anchors) {
            const double a = Ms(key), o = Ms(ours);
            std::printf("   %s %8.3f ms (x%.2f)", name, a, o > 0 && a > 0 ? a / o : 0.0);
        }
        std::printf("\n");
    }
};

#define KW_REPS ->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_ScaleOurs)->DenseRange(kBilinear, kArea) KW_REPS;
BENCHMARK(BM_ScalePixman)->DenseRange(kBilinear, kArea) KW_REPS;
BENCHMARK(BM_ScaleSwscale)->DenseRange(kBilinear, kArea) KW_REPS;
BENCHMARK(BM_ScalePlainCubic) KW_REPS;
BENCHMARK(BM_BlendOurs)->Arg(0)->Arg(1) KW_REPS;
BENCHMARK(BM_BlendPixman)->Arg(0)->Arg(1) KW_REPS;
BENCHMARK(BM_GaussOurs)->Arg(2)->Arg(10)->Arg(50) KW_REPS;
BENCHMARK(BM_GaussSeparable)->Arg(2)->Arg(10)->Arg(50) KW_REPS;
BENCHMARK(BM_ConvertOurs)->DenseRange(0, 5) KW_REPS;
BENCHMARK(BM_ConvertMemcpy)->DenseRange(0, 5) KW_REPS;
BENCHMARK(BM_ConvertSwscale)->DenseRange(0, 4) KW_REPS;
BENCHMARK(BM_AreaOurs)->Arg(0)->Arg(1) KW_REPS;
BENCHMARK(BM_AreaPlain)->Arg(0)->Arg(1) KW_REPS;

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--kw-gauss-scalar=", 18) == 0) {
            const std::string path = argv[i] + 18;
            if (!kwbench::ParseOwn(&argc, argv, {{"gauss-short-radius", ""}, {"gauss-radius-8pct", ""}})) return 2;
            return WriteScalarGaussians(path.c_str());
        }
    if (!kwbench::Initialize(&argc, argv,
                             {{"scale-shifted", "the scalers read their source three columns to the right"},
                              {"scale-alpha-lost", "the scalers leave every pixel opaque"},
                              {"scale-last-column", "the scalers repeat the next-to-last column in the last"},
                              {"scale-one-column", "the scalers read their source one column to the right"},
                              {"blend-round", "Over and the cross-fade round the frame's last pixel up"},
                              {"gauss-copy", "the Gaussian is a plain copy"},
                              {"gauss-simd-off", "the Gaussian's vector path is two steps off on one pixel"},
                              {"gauss-short-radius", "the Gaussian, both paths, at three quarters of its radius"},
                              {"gauss-radius-8pct", "the Gaussian, both paths, at its radius 8 % short"},
                              {"convert-lsb", "the pixel conversions get the last pixel's low bit wrong"},
                              {"area-pixel", "area processing gets the first pixel wrong"}}))
        return 2;
    Gates();
    FrameReporter rep;
    kwbench::Run(&rep);
    if (kwbench::GatesOnly()) return kwbench::Finish();
    std::printf("B10 / B17, ms per frame (medians), anchor / ours in brackets:\n");
    char label[32];
    for (int k = kBilinear; k <= kArea; ++k) {
        std::snprintf(label, sizeof label, "scale %s", kKindName[k]);
        std::vector<std::pair<const char*, std::string>> anchors = {
            {k == kBicubic ? "pixman (Mitchell-Netravali)" : "pixman", Key("BM_ScalePixman", k)},
            {k == kBicubic ? "swscale (Catmull-Rom)" : "swscale", Key("BM_ScaleSwscale", k)}};
        if (k == kBicubic) anchors.push_back({"plain Catmull-Rom", "BM_ScalePlainCubic"});
        rep.Row(label, Key("BM_ScaleOurs", k), anchors);
    }
    rep.Row("over 720p", "BM_BlendOurs/0", {{"pixman", "BM_BlendPixman/0"}});
    rep.Row("cross-fade 720p", "BM_BlendOurs/1", {{"pixman", "BM_BlendPixman/1"}});
    for (int r : {2, 10, 50}) {
        std::snprintf(label, sizeof label, "gaussian radius %d", r);
        rep.Row(label, Key("BM_GaussOurs", r), {{"two-pass separable", Key("BM_GaussSeparable", r)}});
    }
    for (int k = 0; k < 6; ++k) {
        std::snprintf(label, sizeof label, "convert %s 1080p", kConversions[k].name);
        std::vector<std::pair<const char*, std::string>> anchors = {{"memcpy", Key("BM_ConvertMemcpy", k)}};
        if (kConversions[k].swsSrc != AV_PIX_FMT_NONE) anchors.push_back({"swscale", Key("BM_ConvertSwscale", k)});
        rep.Row(label, Key("BM_ConvertOurs", k), anchors);
    }
    rep.Row("area 5x5 convolve 720p", "BM_AreaOurs/0", {{"plain loop", "BM_AreaPlain/0"}});
    rep.Row("area 5x5 median 720p", "BM_AreaOurs/1", {{"plain loop", "BM_AreaPlain/1"}});
    const double r2 = rep.Ms("BM_GaussOurs/2"), r50 = rep.Ms("BM_GaussOurs/50");
    if (r2 > 0 && r50 > 0) std::printf("  gaussian time radius 50 / radius 2: %.2f (flat is 1)\n", r50 / r2);
    benchmark::Shutdown();
    return kwbench::Finish();
}
