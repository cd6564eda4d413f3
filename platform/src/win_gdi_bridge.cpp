// Stand-ins for the surface functions of GDI's contract (gdi_surface.h), declared weak so that
// GDI's own definitions replace them in the same library when its units are built in. They
// keep windows paintable without GDI: plain colour fills, system-colour brushes, clipping.
// Load: window backgrounds and frames only.
#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/src/gdi_surface.h"

#define KW_WEAK __attribute__((weak))

namespace kwplat {
namespace {

// The surface is only pointed to, not owned: deleting the DC drops this record and leaves the
// pixels alone. The clip list is the record's own copy.
struct BridgeDc {
    Surface* surface;
    POINT origin;
    std::vector<RECT> clip;
    HWND window = nullptr;
};

std::mutex& BridgeLock() {
    // The mutex and the map below are allocated once and never freed, so they remain usable by
    // code that runs during static destruction.
    static auto* m = new std::mutex();
    return *m;
}
std::map<HDC, BridgeDc>& BridgeDcs() {
    static auto* dcs = new std::map<HDC, BridgeDc>();
    return *dcs;
}

// COLORREF keeps red in its low byte, the surface keeps blue there, so the outer bytes swap:
// 0xA56E3A becomes 0x3A6EA5.
uint32_t Pixel(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

COLORREF BridgeSysColor(int index) {
    static const COLORREF table[] = {0xC8C8C8, 0xA56E3A, 0x6A240A, 0x808080, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000,
                                     0x000000, 0xFFFFFF, 0xC8D0D4, 0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xC8D0D4,
                                     0x808080, 0x808080, 0x000000, 0xC8D0D4, 0xFFFFFF, 0x404040, 0xC8D0D4, 0x000000,
                                     0xE1FFFF, 0xB5B5B5, 0x800000, 0xF0CAA6, 0xC0C0C0, 0x6A240A, 0xC8D0D4};
    // The table has 31 entries, for indexes 0 to 30; anything else gives black.
    return index >= 0 && index < 31 ? table[index] : 0;
}

// r is cut to the surface first and each clip is then cut to r, so clips may reach past the
// surface without a write out of bounds. On a surface 40 wide, r from 0 to 50 and a clip from 30
// to 60 fill columns 30 to 39. The stride counts pixels, not bytes.
void FillClipped(Surface* s, RECT r, uint32_t px, const RECT* clips, int n) {
    r.left = std::max<LONG>(r.left, 0);
    r.top = std::max<LONG>(r.top, 0);
    r.right = std::min<LONG>(r.right, s->width);
    r.bottom = std::min<LONG>(r.bottom, s->height);
    auto fill = [&](RECT a) {
        a.left = std::max(a.left, r.left);
        a.top = std::max(a.top, r.top);
        a.right = std::min(a.right, r.right);
        a.bottom = std::min(a.bottom, r.bottom);
        for (LONG y = a.top; y < a.bottom; ++y)
            for (LONG x = a.left; x < a.right; ++x) s->pixels[static_cast<size_t>(y) * s->stride + x] = px;
    };
    // An empty clip list means unclipped, not "draw nothing".
    if (!clips || n == 0) {
        fill(r);
        return;
    }
    for (int i = 0; i < n; ++i) fill(clips[i]);
}

}  // namespace

KW_WEAK HDC GdiCreateSurfaceDC(Surface* surface, POINT origin, const RECT* clipRects, int clipCount) {
    // Handles are counter values and not pointers, the first being 0x51004; they mean something
    // only as keys of the map. BridgeLock guards the counter too.
    static UINT_PTR next = 0x51000;
    std::lock_guard<std::mutex> lock(BridgeLock());
    HDC dc = reinterpret_cast<HDC>(next += 4);
    // A count of 0 or less gives an empty list, so clipRects may then be null.
    BridgeDcs()[dc] = BridgeDc{surface, origin, std::vector<RECT>(clipRects, clipRects + std::max(clipCount, 0))};
    return dc;
}

KW_WEAK void GdiDeleteSurfaceDC(HDC dc) {
    std::lock_guard<std::mutex> lock(BridgeLock());
    BridgeDcs().erase(dc);
}

KW_WEAK BOOL GdiSetSurfaceDCArea(HDC dc, Surface* surface, POINT origin, const RECT* clipRects, int clipCount) {
    std::lock_guard<std::mutex> lock(BridgeLock());
    auto it = BridgeDcs().find(dc);
    if (it == BridgeDcs().end()) return FALSE;
    // A null surface keeps the present one, while origin and clips are replaced in either case.
    if (surface) it->second.surface = surface;
    it->second.origin = origin;
    it->second.clip.assign(clipRects, clipRects + std::max(clipCount, 0));
    return TRUE;
}

KW_WEAK void GdiSetDCWindow(HDC dc, HWND window) {
    std::lock_guard<std::mutex> lock(BridgeLock());
    auto it = BridgeDcs().find(dc);
    if (it != BridgeDcs().end()) it->second.window = window;
}

KW_WEAK HWND GdiGetDCWindow(HDC dc) {
    std::lock_guard<std::mutex> lock(BridgeLock());
    auto it = BridgeDcs().find(dc);
    // Null covers both an unknown DC and one that was never given a window.
    return it == BridgeDcs().end() ? nullptr : it->second.window;
}

KW_WEAK void GdiFillRectSurface(Surface* surface, const RECT& rect, COLORREF color, const RECT* clipRects,
                                int clipCount) {
    if (!surface || !surface->pixels) return;
    FillClipped(surface, rect, Pixel(color), clipRects, clipCount);
}

KW_WEAK BOOL GdiFillRectSurfaceBrush(Surface* surface, const RECT& rect, HBRUSH brush, POINT, const RECT* clipRects,
                                     int clipCount) {
    UINT_PTR v = reinterpret_cast<UINT_PTR>(brush);
    // A system colour brush is the colour index plus one: COLOR_WINDOW, 5, arrives as 6 and fills
    // with white.
    if (!surface || v < 1 || v > 31) return FALSE;  // only system colour brushes without GDI
    FillClipped(surface, rect, Pixel(BridgeSysColor(static_cast<int>(v - 1))), clipRects, clipCount);
    return TRUE;
}

KW_WEAK void GdiCopySurfaceRect(Surface* dst, int dstX, int dstY, const Surface* src, const RECT& srcRect,
                                const RECT* clipRects, int clipCount) {
    if (!dst || !src) return;
    // The pixels pass through a temporary buffer, so source and destination may overlap, as when a
    // surface is scrolled within itself.
    std::vector<uint32_t> copy;
    int w = srcRect.right - srcRect.left, h = srcRect.bottom - srcRect.top;
    if (w <= 0 || h <= 0) return;
    // Source pixels outside src stay 0 and are written to the destination as 0.
    copy.assign(static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sx = srcRect.left + x, sy = srcRect.top + y;
            if (sx >= 0 && sy >= 0 && sx < src->width && sy < src->height)
                copy[static_cast<size_t>(y) * w + x] = src->pixels[static_cast<size_t>(sy) * src->stride + sx];
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            LONG dx = dstX + x, dy = dstY + y;
            if (dx < 0 || dy < 0 || dx >= dst->width || dy >= dst->height) continue;
            bool inside = !clipRects || clipCount == 0;
            for (int i = 0; !inside && i < clipCount; ++i)
                inside = dx >= clipRects[i].left && dx < clipRects[i].right && dy >= clipRects[i].top &&
                         dy < clipRects[i].bottom;
            if (inside) dst->pixels[static_cast<size_t>(dy) * dst->stride + dx] = copy[static_cast<size_t>(y) * w + x];
        }
}

// -1 keeps this answer apart from a count of 0 rectangles.
KW_WEAK int GdiGetRegionRects(HRGN, RECT*, int) { return -1; }
KW_WEAK HRGN GdiCreateRegionFromRects(const RECT*, int) { return nullptr; }
KW_WEAK BOOL GdiGetBitmapSurface(HBITMAP, Surface*) { return FALSE; }

}  // namespace kwplat
