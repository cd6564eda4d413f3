// Span pieces of the polygon rasteriser: filling a piece from two edges, walking it pixel by
// pixel with its texture position, cutting its edges to the current pixel and turning the cut
// edges into a 32 x 32 sub-pixel coverage mask. Per pixel; no allocation.
#include <algorithm>
#include <cstdint>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/raster.h"

namespace {

// Turns one horizontal piece of a polygon, between a left and a right edge, into per-pixel texture
// positions and coverage masks. Positions are Q14, with 16384 to a pixel. SetCurVal must run
// first, because the stepping and clipping read the corner values it stores. PreStep then places a
// SCANLINESTEP on the first pixel, and Step moves it right until it returns 0. Both finish by
// classifying the pixel they reach, which leaves up to four clipped segments in it, or -1 for a
// fully covered one. GetSubPixelCoverage combines those segments into a mask, whose bits CountBits
// adds up.
constexpr LONG kOne = 16384;

// x of an edge at y, Q14.
LONG EdgeX(const tSCANEDGE* e, float y) {
    const auto d = static_cast<float>(y - e->top.y);
    // nSlope is x per unit of y in Q14: slope 8192, top.x 3 and d 2 give (2 x 0.5 + 3) x 16384 =
    // 65536.
    return kwimaging::SafeTrunc((d * (static_cast<double>(e->nSlope) / kOne) + e->top.x) * kOne);
}

}  // namespace

// Linear interpolation that also extends the line when x lies outside xa to xb. From (0, 0) to
// (32768, 16384), x = 16384 gives 16384 x 16384 / 32768 = 8192.
LONG ABuf_YAtX(LONG xa, LONG ya, LONG xb, LONG yb, LONG x) {
    // A vertical edge has no single y at x, and den would be 0.
    if (xa == xb) return ya;
    const long long dy = static_cast<long long>(yb) - ya, dx = static_cast<long long>(x) - xa;
    const long long den = static_cast<long long>(xb) - xa;
    // |dy x dx| < 2^64 / 2 as both are below 2^32.
    return ABuf_Sat(ya + static_cast<long long>((static_cast<__int128>(dy) * dx) / den));
}

void CScanlineIntersect::SetCurVal(const tSCANEDGE* left, const tSCANEDGE* right, KW3DRENDERSTATE mode, float ya,
                                   float yb) {
    // Corners are numbered 0 left top, 1 left bottom, 2 right top, 3 right bottom; PreStep and the
    // clipping rely on this order.
    x0 = EdgeX(left, ya);
    x1 = EdgeX(left, yb);
    x2 = EdgeX(right, ya);
    x3 = EdgeX(right, yb);
    y0 = y2 = kwimaging::SafeTrunc(static_cast<double>(ya) * kOne);
    y1 = y3 = kwimaging::SafeTrunc(static_cast<double>(yb) * kOne);
    key = std::min(x0, x1);
    if (mode == KW3DRS_AFFINE) {
        auto at = [](LONG grad, float dy, LONG top) {
            return kwimaging::SafeTrunc(static_cast<double>(grad) * static_cast<double>(dy) + top);
        };
        a.uLeftTop = at(left->a.dudy, ya - left->top.y, left->a.u);
        a.uRightTop = at(right->a.dudy, ya - right->top.y, right->a.u);
        a.vLeftTop = at(left->a.dvdy, ya - left->top.y, left->a.v);
        a.vRightTop = at(right->a.dvdy, ya - right->top.y, right->a.v);
        a.uLeftBottom = at(left->a.dudy, yb - left->top.y, left->a.u);
        a.vLeftBottom = at(left->a.dvdy, yb - left->top.y, left->a.v);
        return;
    }
    const float dla = ya - left->top.y, dlb = yb - left->top.y, dra = ya - right->top.y;
    p.uwLeftTop = dla * left->p.duw + left->p.uw;
    p.vwLeftTop = dla * left->p.dvw + left->p.vw;
    p.wLeftTop = dla * left->p.dw + left->p.w;
    p.uwLeftBottom = dlb * left->p.duw + left->p.uw;
    p.vwLeftBottom = dlb * left->p.dvw + left->p.vw;
    p.wLeftBottom = dlb * left->p.dw + left->p.w;
    const float uwr = dra * right->p.duw + right->p.uw;
    const float vwr = dra * right->p.dvw + right->p.vw;
    const float wr = dra * right->p.dw + right->p.w;
    // Width of the piece at ya: each edge's nX plus its slope times the distance below its own
    // top, right minus left.
    const LONG wq = ABuf_Sat(static_cast<long long>(kwimaging::SafeTrunc(static_cast<float>(right->nSlope) * dra)) -
                             kwimaging::SafeTrunc(static_cast<float>(left->nSlope) * dla) - left->nX + right->nX);
    const float wf = static_cast<float>(wq) / kOne;
    // wq counts steps of 1/16384, about 0.00006 each, so only a width of exactly 0 passes this
    // test; zero gradients then replace a division by zero.
    if (wf < 0.00001f && wf > -0.00001f) {
        p.duwdx = p.dvwdx = p.dwdx = 0;
    } else {
        const float r = 1.0f / wf;
        p.duwdx = (uwr - p.uwLeftTop) * r;
        p.dvwdx = (vwr - p.vwLeftTop) * r;
        p.dwdx = (wr - p.wLeftTop) * r;
    }
}

void CScanlineIntersect::PreStep(SCANLINESTEP* s, long scanline, void*, KW3DRENDERSTATE mode) {
    s->leftMin = std::min(x0, x1);
    s->leftMax = std::max(x0, x1);
    s->rightMin = std::min(x2, x3);
    s->rightMax = std::max(x2, x3);
    s->x = s->leftMin;
    // The first pixel boundary strictly right of leftMin: 20000 gives 36384, masked to 32768. The
    // first step can thus be shorter than a pixel.
    s->next = (s->leftMin + kOne) & ~(kOne - 1);
    s->bottom = static_cast<LONG>((scanline + 1) * kOne);
    if (mode == KW3DRS_AFFINE) {
        s->uStart.i = a.uLeftTop;
        s->vStart.i = a.vLeftTop;
        s->u.i = a.uLeftBottom;
        s->v.i = a.vLeftBottom;
        // d is positive when the left edge runs down to the left. Over more than one pixel, u and
        // v then move along that edge from its bottom value towards its top value until Step
        // reaches x0.
        const long long d = static_cast<long long>(x0) - s->leftMin;
        if (d > kOne) {
            s->dudx.i = ABuf_Sat(((static_cast<long long>(a.uLeftTop) - a.uLeftBottom) * kOne) / d);
            s->dvdx.i = ABuf_Sat(((static_cast<long long>(a.vLeftTop) - a.vLeftBottom) * kOne) / d);
        } else {
            s->dudx.i = s->dvdx.i = 0;
        }
    } else {
        s->uStart.f = p.uwLeftTop;
        s->vStart.f = p.vwLeftTop;
        s->wStart = p.wLeftTop;
        s->u.f = p.uwLeftBottom;
        s->v.f = p.vwLeftBottom;
        s->w = p.wLeftBottom;
        s->dudx.f = p.duwdx;
        s->dvdx.f = p.dvwdx;
        s->dwdx = p.dwdx;
    }
    s->started = 0;
    s->finished = 0;
    Classify(s);
    // The piece ends inside this first pixel, so Step will return 0 without moving.
    if (s->next >= s->rightMax) s->finished = 1;
}

int CScanlineIntersect::Step(SCANLINESTEP* s, KW3DRENDERSTATE mode, long) {
    if (s->finished) return 0;
    if (mode == KW3DRS_AFFINE) {
        bool whole = true;
        if (x0 < s->next) {
            // The top left corner lies in the current pixel, so the texture walk restarts from it
            // and takes its gradient from the top side. A width of at least 1 avoids a zero
            // divisor.
            if (!s->started) {
                s->u.i = s->uStart.i;
                s->v.i = s->vStart.i;
                const LONG width = ABuf_Sat(std::max(static_cast<long long>(x2) - x0, 1LL));
                s->dudx.i = KwFixedDivQ14(ABuf_Sat(static_cast<long long>(a.uRightTop) - a.uLeftTop), width);
                s->dvdx.i = KwFixedDivQ14(ABuf_Sat(static_cast<long long>(a.vRightTop) - a.vLeftTop), width);
                s->started = 1;
            }
            if (s->x <= x0) {
                // Only the part of the pixel right of x0 counts: x0 = 20000 and next = 32768 give
                // 12768, about 0.78 of a step. Later pixels start right of x0 and take whole
                // steps.
                const long long part = static_cast<long long>(s->next) - x0;
                s->u.i = ABuf_Sat(s->u.i + ((static_cast<long long>(s->dudx.i) * part) >> 14));
                s->v.i = ABuf_Sat(s->v.i + ((static_cast<long long>(s->dvdx.i) * part) >> 14));
                whole = false;
            }
        }
        if (whole) {
            s->u.i = ABuf_Sat(static_cast<long long>(s->u.i) + s->dudx.i);
            s->v.i = ABuf_Sat(static_cast<long long>(s->v.i) + s->dvdx.i);
        }
    } else {
        bool whole = true;
        if (x0 < s->next) {
            // The same restart as in the affine branch, but the gradients stay, since SetCurVal
            // already worked them out per pixel of x.
            if (!s->started) {
                s->w = s->wStart;
                s->u.f = s->uStart.f;
                s->v.f = s->vStart.f;
                s->started = 1;
            }
            if (s->x <= x0) {
                const float f = static_cast<float>(s->next - x0) / kOne;
                s->w += s->dwdx * f;
                s->u.f += s->dudx.f * f;
                s->v.f += s->dvdx.f * f;
                whole = false;
            }
        }
        if (whole) {
            s->w += s->dwdx;
            s->u.f += s->dudx.f;
            s->v.f += s->dvdx.f;
        }
    }
    s->x = s->next;
    s->next += kOne;
    Classify(s);
    if (s->x >= s->rightMax) s->finished = 1;
    return 1;
}

void CScanlineIntersect::Classify(SCANLINESTEP* s) {
    if (s->x > s->leftMax && s->next < s->rightMin) {
        // With -1 no segments are stored and GetSubPixelCoverage leaves the mask untouched, so
        // full coverage has to be read from segments itself.
        if (y0 % kOne == 0 && y1 - y0 == kOne) {
            s->segments = -1;
            return;
        }
        // Relative to the scanline's top, s->bottom - kOne: a piece from 0.25 to 0.75 gives 4096
        // and 12288.
        const LONG top = ABuf_Sat(static_cast<long long>(y0) - s->bottom + kOne);
        const LONG bottom = ABuf_Sat(static_cast<long long>(y1) - s->bottom + kOne);
        s->segments = 2;
        s->segStart[0] = {0, top};
        s->segEnd[0] = {0, bottom};
        s->segStart[1] = {kOne, top};
        s->segEnd[1] = {kOne, bottom};
        return;
    }
    ClipToPixelBoundries(s);
}

void CScanlineIntersect::ClipToPixelBoundries(SCANLINESTEP* s) {
    // Taken from next, not x, because x can start partway through the first pixel.
    const LONG ox = s->next - kOne, oy = s->bottom - kOne;  // pixel-local origin
    int n = 0;
    auto add = [&](LONG ax, LONG ay, LONG bx, LONG by) {
        if (n >= 4) return;
        s->segStart[n] = {ax, ay};
        s->segEnd[n] = {bx, by};
        ++n;
    };
    auto edge = [&](LONG px, LONG py, LONG qx, LONG qy, bool left) {
        // A has the smaller x; on equal x the second point.
        LONG ax = qx, ay = qy, bx = px, by = py;
        if (px < qx) {
            ax = px;
            ay = py;
            bx = qx;
            by = qy;
        }
        // One code per end for left of, inside or right of the pixel, so that each pair has its
        // own case. A never has the larger x, so 4 pairs only with 32.
        const int ca = ax < s->x ? 1 : ax < s->next ? 2 : 4;
        const int cb = bx < s->x ? 8 : bx < s->next ? 16 : 32;
        auto local = [](LONG v, LONG origin) { return ABuf_Sat(static_cast<long long>(v) - origin); };
        const LONG lax = local(ax, ox), lay = local(ay, oy), lbx = local(bx, ox), lby = local(by, oy);
        auto yl = [&] { return local(ABuf_YAtX(ax, ay, bx, by, s->x), oy); };
        auto yr = [&] { return local(ABuf_YAtX(ax, ay, bx, by, s->next), oy); };
        switch (ca | cb) {
            case 1 | 8:
                if (left) add(0, lay, 0, lby);
                break;
            case 1 | 16:
                if (left) {
                    // The part left of the pixel is flattened onto x = 0, so its rows still count
                    // as filled from the first column; the rest runs from the crossing to B.
                    add(0, yl(), 0, lay);
                    add(0, yl(), lbx, lby);
                } else {
                    add(0, yl(), lbx, lby);
                    add(0, yl(), 0, lay);
                }
                break;
            case 1 | 32:
                if (left) {
                    add(0, yl(), 0, lay);
                    add(0, yl(), kOne, yr());
                } else {
                    add(0, yl(), kOne, yr());
                    add(0, yl(), 0, lay);
                }
                break;
            case 2 | 16:
                add(lax, lay, lbx, lby);
                break;
            case 2 | 32:
                // Right of the pixel the edge would fill no columns, so that part is dropped.
                add(lax, lay, kOne, yr());
                break;
            default:  // wholly right of the pixel
                break;
        }
    };
    // The left edge goes first because segment 0 initialises the mask and later segments are XORed
    // into it.
    edge(x0, y0, x1, y1, true);
    edge(x2, y2, x3, y3, false);
    s->segments = n;
}

void A_Buffer::GetSubPixelCoverage(const SCANLINESTEP* s, SUBPIXELMASK* mask) {
    if (s->segments < 1) return;
    for (int i = 0; i < s->segments && i < 4; ++i) {
        auto clamp = [](LONG v) { return v < 0 ? 0 : v > kOne ? kOne : v; };
        POINT a{clamp(s->segStart[i].x), clamp(s->segStart[i].y)};
        POINT b{clamp(s->segEnd[i].x), clamp(s->segEnd[i].y)};
        // The end with the larger y is the bottom; on equal y the start.
        const POINT& top = a.y < b.y ? a : b;
        const POINT& bottom = a.y < b.y ? b : a;
        // 16384 / 32 = 512, hence the shift by 9; r1 is exclusive.
        const LONG r0 = top.y >> 9, r1 = std::min<LONG>(bottom.y >> 9, 32), n = r1 - r0;
        if (i == 0) {
            for (LONG r = 0; r < 32; ++r)
                if (r < r0 || r >= r1) mask->row[r] = 0;
        }
        // The n rows have n - 1 gaps: 0 to 16384 over 32 rows steps by 528 and ends at 16368,
        // column 31.
        const LONG step = n - 1 > 0 ? (bottom.x - top.x) / (n - 1) : 0;
        LONG x = top.x;
        for (LONG r = r0; r < r1; ++r) {
            const LONG c = x >> 9;
            // Fills from column c to the right, the highest bit being leftmost. XOR keeps what
            // lies between two edges: columns 8 and 24 give 0x00FFFFFF ^ 0x000000FF = 0x00FFFF00.
            // A shift by 32 would be undefined, so c >= 32 is handled apart.
            const DWORD bits = c >= 32 ? 0u : c <= 0 ? 0xFFFFFFFFu : (0xFFFFFFFFu >> c);
            if (i == 0) mask->row[r] = bits;
            else mask->row[r] ^= bits;
            x += step;
        }
    }
}

int A_Buffer::CountBits(const SUBPIXELMASK* mask) const {
    int n = 0;
    // Each row is looked up in two halves, so the table needs an entry for each 16-bit value.
    for (DWORD row : mask->row) n += m_bitCount[row & 0xFFFF] + m_bitCount[row >> 16];
    return n;
}
