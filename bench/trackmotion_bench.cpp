// Track motion's rasteriser: a 1280 x 720 picture scaled to 960 x 540 and turned 15 degrees,
// drawn anti-aliased and bilinear-textured over a 720p frame (A_Buffer: BeginFrame, DrawPoly,
// EndFrame), beside the anchor: pixman's trapezoids of the same quad rasterised into an a8 mask,
// then the transformed picture composited OVER through that mask (bilinear filter). ms per frame,
// medians of interleaved repetitions.
// Gate: the coverage the rasteriser gives each pixel (its sub-pixel counts, taken from its own
// span pieces the way EndFrame takes them) against the exact area of the quad inside that pixel,
// computed here by clipping the quad to the pixel: every pixel within one sub-sample row per
// pixel row (32/1024), the summed coverage of the frame within 1/1024 of a pixel per edge pixel,
// and the mean error of the edge pixels printed.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/raster.h"

namespace {

// One tilted quad drives both halves of the program, a coverage gate and a pair of timings. The
// gate draws it, reads the span pieces while the frame is still open, and compares their counts
// with areas found by clipping the quad against every pixel. main runs the gate before the
// benchmarks, because the rasteriser's benchmark asks the harness whether its gate failed before
// it times anything. Gate and benchmarks use the same statically held bitmaps, so each timed
// iteration clears its target first.
constexpr int kW = 1280, kH = 720;
constexpr double kPi = 3.14159265358979323846;

struct Pt {
    double x, y;
};

// The quad: the picture at 960 x 540, turned 15 degrees about the frame's centre; the fault
// switch moves it an eighth of a pixel for the rasteriser only.
std::vector<Pt> Quad(bool forRasteriser) {
    // y grows downwards here. The corner (-480, -270) lands at about (246.2, -25.0) and its
    // opposite at (1033.8, 745.0), so the quad overhangs the frame by some 25 rows at top and
    // bottom, and drawing it also exercises vertical clipping.
    const double a = 15 * kPi / 180, cx = kW / 2.0, cy = kH / 2.0;
    const double shift = forRasteriser && kwbench::Fault("coverage-shift") ? 0.125 : 0;
    const Pt corners[4] = {{-480, -270}, {480, -270}, {480, 270}, {-480, 270}};
    std::vector<Pt> q;
    for (const Pt& c : corners)
        q.push_back({cx + c.x * std::cos(a) - c.y * std::sin(a) + shift, cy + c.x * std::sin(a) + c.y * std::cos(a)});
    return q;
}

// Clips the polygon to the pixel's four sides in turn, then takes the shoelace area. The polygon
// is passed by value because each clip replaces it. A pixel wholly inside ends up as its own four
// integer corners, which gives exactly 1; a polygon clipped away to nothing skips the loops and
// gives 0.
double AreaInPixel(std::vector<Pt> poly, int px, int py) {
    auto clip = [&](auto inside, auto cross) {
        std::vector<Pt> out;
        for (size_t i = 0; i < poly.size(); ++i) {
            const Pt a = poly[i], b = poly[(i + 1) % poly.size()];
            if (inside(a)) out.push_back(a);
            // The crossing is computed just for edges whose ends lie on different sides, so the
            // divisors in atX and atY cannot be zero.
            if (inside(a) != inside(b)) out.push_back(cross(a, b));
        }
        poly.swap(out);
    };
    auto atX = [](Pt a, Pt b, double x) { return Pt{x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x)}; };
    auto atY = [](Pt a, Pt b, double y) { return Pt{a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), y}; };
    clip([&](Pt p) { return p.x >= px; }, [&](Pt a, Pt b) { return atX(a, b, px); });
    clip([&](Pt p) { return p.x <= px + 1; }, [&](Pt a, Pt b) { return atX(a, b, px + 1); });
    clip([&](Pt p) { return p.y >= py; }, [&](Pt a, Pt b) { return atY(a, b, py); });
    clip([&](Pt p) { return p.y <= py + 1; }, [&](Pt a, Pt b) { return atY(a, b, py + 1); });
    double s = 0;
    for (size_t i = 0; i < poly.size(); ++i) s += poly[i].x * poly[(i + 1) % poly.size()].y - poly[(i + 1) % poly.size()].x * poly[i].y;
    // The sign of the sum depends on the winding of the corners, hence the absolute value.
    return std::fabs(s) / 2;
}

// Holds the same picture twice, once as a DIB for the rasteriser and once as a plain array for
// pixman, so that both sides sample identical pixels. The DIBs are owned here and freed with the
// object.
struct Frames {
    BITMAPINFOHEADER* texture = nullptr;
    BITMAPINFOHEADER* dst = nullptr;
    std::vector<uint32_t> pixTexture, pixDst, pixMask;
    Frames() {
        KwDibAlloc(&texture, KWPT_RGBA32, kW, kH, nullptr, 0, KWDIBALLOC_ZEROINIT);
        KwDibAlloc(&dst, KWPT_RGBA32, kW, kH, nullptr, 0, KWDIBALLOC_ZEROINIT);
        BYTE* t = KwDibGetBits(texture);
        pixTexture.resize(size_t(kW) * kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const BYTE b = BYTE(x * 255 / kW), g = BYTE(y * 255 / kH), r = BYTE(((x / 40) + (y / 40)) % 2 ? 200 : 40);
                // The DIB stores its bottom row first while pixTexture starts at the top: picture
                // row 0 goes to DIB row 719. Both loops must keep this flip, or the two sides
                // would draw different pictures.
                BYTE* q = t + (size_t(kH - 1 - y) * kW + x) * 4;
                q[0] = b, q[1] = g, q[2] = r, q[3] = 255;
                pixTexture[size_t(y) * kW + x] = 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
            }
        pixDst.resize(size_t(kW) * kH);
        // The mask takes one byte a pixel but is held in 32-bit words, hence the division by 4:
        // 921600 bytes are 230400 words. A row of 1280 bytes is a whole number of words, as
        // pixman's strides require.
        pixMask.resize(size_t(kW) * kH / 4);
    }
    ~Frames() {
        KwDibFree(texture, 0);
        KwDibFree(dst, 0);
    }
};

Frames& Shared() {
    static Frames f;
    return f;
}

KW3DPOLY PolyOf(const std::vector<Pt>& q) {
    KW3DPOLY p{};
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Texture corners are paired with vertices by index, so this table must follow the corner
    // order in Quad: top left, top right, bottom right, bottom left.
    for (int i = 0; i < 4; ++i) p.v[i] = {float(q[i].x), float(q[i].y), 1, 1, uv[i][0], uv[i][1], 1};
    p.nVertices = 4;
    return p;
}

tA_BUFFER_PARAM ParamsOf(Frames& f) {
    tA_BUFFER_PARAM p{};
    p.pDst = f.dst;
    p.pTexture[0] = f.texture;
    p.nTextures = 1;
    p.nRenderMode = KW3DRS_AFFINE;
    p.dwFlags = 3;
    p.Composite = {16, KWCOMPOSITE_OVER, 1.0f, nullptr};
    return p;
}

// The coverage counts of every pixel, as EndFrame forms them from the span pieces.
std::vector<int> Coverage(A_Buffer& ab) {
    std::vector<int> cover(size_t(kW) * kH, 0);
    std::vector<tACTIVEREGIONLIST> active;
    for (int y = 0; y < kH; ++y) {
        std::vector<CScanlineIntersect*> waiting;
        for (CScanlineIntersect* r = ab.m_heads[size_t(y)]; r; r = r->link) waiting.push_back(r);
        if (waiting.empty()) continue;
        // Sized once for the row, before any pointer is taken: live points into this vector, and
        // growing it later would leave those pointers dangling. Each piece uses one entry, so
        // waiting.size() is enough.
        active.assign(waiting.size(), {});
        size_t next = 0, used = 0;
        std::vector<tACTIVEREGIONLIST*> live;
        // Keys are x positions in 1/16384 of a pixel: key 40960 is x = 2.5, so it starts at pixel
        // 2, whose right boundary is 49152. Just the next waiting piece is tested against the
        // boundary, which relies on the row's list being sorted by key.
        for (int px = waiting[0]->key >> 14; px < kW && (next < waiting.size() || !live.empty()); ++px) {
            const LONG boundary = (px + 1) * 16384;
            while (next < waiting.size() && waiting[next]->key < boundary) {
                tACTIVEREGIONLIST* e = &active[used++];
                e->piece = waiting[next++];
                e->piece->PreStep(&e->step, y, nullptr, KW3DRS_AFFINE);
                live.push_back(e);
            }
            // Sub-pixels already taken at this pixel by pieces earlier in live. Later pieces have
            // them masked out, so an overlap is counted once.
            SUBPIXELMASK claimed{};
            int c = 0;
            for (size_t i = 0; i < live.size();) {
                tACTIVEREGIONLIST* e = live[i];
                int n = 1024;
                // With segments at -1 the piece counts as the full 1024 (32 rows of 32) and no
                // mask is built. Such a piece does not mark claimed either, so a neighbour can
                // push the sum over 1024; the cap below the loop handles that.
                if (e->step.segments != -1) {
                    std::memset(&e->mask, 0, sizeof e->mask);
                    A_Buffer::GetSubPixelCoverage(&e->step, &e->mask);
                    for (int r = 0; r < 32; ++r) {
                        e->mask.row[r] &= ~claimed.row[r];
                        claimed.row[r] |= e->mask.row[r];
                    }
                    n = ab.CountBits(&e->mask);
                }
                c += n;
                // Step moves the piece on to the next pixel, so it runs once per pixel for every
                // live piece. A finished piece is erased in place, which keeps the order that
                // decides who claims sub-pixels first; i stays put because the next piece slides
                // into its slot.
                if (!e->piece->Step(&e->step, KW3DRS_AFFINE, n) || e->step.finished) live.erase(live.begin() + long(i));
                else ++i;
            }
            cover[size_t(y) * kW + px] = std::min(c, 1024);
        }
    }
    return cover;
}

bool CoverageGate(std::string& why) {
    Frames& f = Shared();
    A_Buffer ab;
    ab.Init();
    const tA_BUFFER_PARAM p = ParamsOf(f);
    if (ab.BeginFrame(&p) != 1) {
        why = "BeginFrame refused the frame";
        return false;
    }
    KW3DPOLY poly = PolyOf(Quad(true));
    ab.DrawPoly(&poly, 1280.0 / 960, 720.0 / 540);
    // Has to come after DrawPoly and before EndFrame, as it walks the piece lists of the open
    // frame.
    const std::vector<int> cover = Coverage(ab);
    ab.EndFrame();
    // The exact areas come from the unshifted quad, so the fault switch shows up as error. Moved
    // 1/8 pixel, a steep edge crossing a pixel from top to bottom is off by 128/1024, four times
    // the limit, while the frame sum hardly moves because the left edge loses what the right one
    // gains.
    const std::vector<Pt> quad = Quad(false);
    double worst = 0, sumErr = 0, sumAbs = 0;
    long edgePixels = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int c = cover[size_t(y) * kW + x];
            const double a = AreaInPixel(quad, x, y);
            // Signed: positive means too much coverage. The sum lets errors cancel and so finds a
            // bias, while worst uses the absolute value and finds a single bad pixel.
            const double err = c / 1024.0 - a;
            if (a > 0 && a < 1) {
                ++edgePixels;
                sumAbs += std::fabs(err);
            }
            sumErr += err;
            worst = std::max(worst, std::fabs(err));
        }
    std::printf("Coverage against the exact area: worst pixel %.1f/1024, mean over %ld edge pixels %.2f/1024, "
                "frame sum %+.2f pixels\n",
                worst * 1024, edgePixels, edgePixels ? sumAbs / edgePixels * 1024 : 0.0, sumErr);
    char text[160];
    std::snprintf(text, sizeof text, "worst pixel %.1f/1024, frame sum off by %.2f pixels", worst * 1024, sumErr);
    // Filled in on success too; the returned flag alone tells whether the gate holds.
    why = text;
    // The frame limit grows with the length of the outline: 2048 edge pixels allow the sum to be
    // off by 2 pixels.
    return worst <= 32.0 / 1024 && std::fabs(sumErr) <= edgePixels / 1024.0;
}

void BM_QuadOurs(benchmark::State& state) {
    if (kwbench::SkipIfFailed(state, "BM_QuadOurs")) return;
    Frames& f = Shared();
    A_Buffer ab;
    ab.Init();
    const tA_BUFFER_PARAM p = ParamsOf(f);
    const std::vector<Pt> quad = Quad(true);
    for (auto _ : state) {
        // The clear is inside the timed loop, as it is in the pixman benchmark, so both figures
        // carry that cost.
        std::memset(KwDibGetBits(f.dst), 0, size_t(kW) * kH * 4);
        ab.BeginFrame(&p);
        // DrawPoly takes a non-const pointer, so each iteration hands it a freshly built polygon.
        KW3DPOLY poly = PolyOf(quad);
        ab.DrawPoly(&poly, 1280.0 / 960, 720.0 / 540);
        ab.EndFrame();
        benchmark::ClobberMemory();
    }
}

pixman_fixed_t Fx(double v) {
    // Converts to pixman's 16.16 fixed point: 0.5 becomes 32768.
    return pixman_double_to_fixed(v);
}

void BM_QuadPixman(benchmark::State& state) {
    Frames& f = Shared();
    const std::vector<Pt> q = Quad(false);
    // Trapezoids of the quad between its vertices' y values.
    std::vector<double> ys;
    for (const Pt& p : q) ys.push_back(p.y);
    std::sort(ys.begin(), ys.end());
    std::vector<pixman_trapezoid_t> traps;
    // The sorted corner heights, about -25.0, 223.4, 496.6 and 745.0, cut the quad into three
    // bands, each bounded by one left and one right edge. Bands of no height are skipped.
    for (size_t k = 0; k + 1 < ys.size(); ++k) {
        const double ya = ys[k], yb = ys[k + 1];
        if (yb - ya < 1e-9) continue;
        const double ym = (ya + yb) / 2;
        std::vector<std::pair<double, pixman_line_fixed_t>> edges;
        for (size_t i = 0; i < 4; ++i) {
            const Pt a = q[i], b = q[(i + 1) % 4];
            // Tested at the band's middle, which no vertex touches, so an edge either crosses the
            // whole band or misses it. Horizontal edges drop out here too, which keeps the
            // division below from being by zero.
            if ((a.y <= ym) == (b.y <= ym)) continue;
            const double x = a.x + (b.x - a.x) * (ym - a.y) / (b.y - a.y);
            // The line keeps the edge's full end points; the trapezoid's top and bottom cut it to
            // the band. The x at mid-height serves just to sort left before right, the order
            // pixman's trapezoid expects.
            edges.push_back({x, {{Fx(a.x), Fx(a.y)}, {Fx(b.x), Fx(b.y)}}});
        }
        std::sort(edges.begin(), edges.end(), [](auto& l, auto& r) { return l.first < r.first; });
        if (edges.size() == 2) traps.push_back({Fx(ya), Fx(yb), edges[0].second, edges[1].second});
    }
    pixman_image_t* tex = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, f.pixTexture.data(), kW * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, f.pixDst.data(), kW * 4);
    pixman_image_t* mask = pixman_image_create_bits(PIXMAN_a8, kW, kH, f.pixMask.data(), kW);
    // Destination to texture: turn back by 15 degrees about the centre, then scale 960 -> 1280.
    const double a = -15 * kPi / 180, s = 1280.0 / 960;
    // pixman maps destination points back to the source, and each call here applies after the ones
    // before it. The quad's corner (246.2, -25.0) becomes (-393.8, -385.0) about the centre,
    // (-480, -270) turned back, (-640, -360) scaled, and finally (0, 0), the texture's top left.
    pixman_transform_t t;
    pixman_transform_init_identity(&t);
    pixman_transform_translate(&t, nullptr, Fx(-kW / 2.0), Fx(-kH / 2.0));
    pixman_transform_rotate(&t, nullptr, Fx(std::cos(a)), Fx(std::sin(a)));
    pixman_transform_scale(&t, nullptr, Fx(s), Fx(s));
    pixman_transform_translate(&t, nullptr, Fx(kW / 2.0), Fx(kH / 2.0));
    pixman_image_set_transform(tex, &t);
    pixman_image_set_filter(tex, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    for (auto _ : state) {
        std::memset(f.pixDst.data(), 0, f.pixDst.size() * 4);
        // pixman_add_trapezoids adds to what the mask holds, so without this clear the edge pixels
        // would grow towards full coverage from one iteration to the next.
        std::memset(f.pixMask.data(), 0, f.pixMask.size() * 4);
        pixman_add_trapezoids(mask, 0, 0, int(traps.size()), traps.data());
        pixman_image_composite32(PIXMAN_OP_OVER, tex, mask, dst, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    // Releases the image headers; the pixels belong to the shared Frames and stay valid.
    pixman_image_unref(mask);
    pixman_image_unref(dst);
    pixman_image_unref(tex);
}

#define KW_REPS ->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_QuadOurs) KW_REPS;
BENCHMARK(BM_QuadPixman) KW_REPS;

}  // namespace

int main(int argc, char** argv) {
    // The fault's name must match the string Quad tests for.
    if (!kwbench::Initialize(&argc, argv, {{"coverage-shift", "the rasteriser's quad sits 1/8 pixel to the right"}}))
        return 2;
    std::string why;
    // Must come before Run, since BM_QuadOurs looks up this gate by the same name.
    kwbench::Gate("BM_QuadOurs", CoverageGate(why), why);
    kwbench::MedianReporter rep;
    kwbench::Run(&rep);
    if (kwbench::GatesOnly()) return kwbench::Finish();
    std::printf("\nTrack motion, ms per frame (medians):\n");
    rep.PrintRatio("BM_QuadOurs", "BM_QuadPixman", "x pixman trapezoids + a8 mask + OVER");
    benchmark::Shutdown();
    return kwbench::Finish();
}
