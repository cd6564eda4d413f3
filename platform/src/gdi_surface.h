// The contract between GDI and the window manager: how a window's (or the screen's) 32-bit
// surface becomes a device context, and the few surface-level helpers the window manager
// needs for painting (background erase, scrolling, regions as rectangle lists).
// Owns no window state: the window manager owns every Surface and decides what part of it a
// DC may touch. Load: one DC per WM_PAINT / GetDC, many fills per second; all calls are cheap.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/types.h"

// Note for the window manager: the rectangle helpers (SetRect, CopyRect, InflateRect,
// OffsetRect, IntersectRect, UnionRect, SubtractRect, EqualRect, IsRectEmpty, PtInRect,
// SetRectEmpty) are declared in platform/gdi.h and built in gdi_rect.cpp; the region
// functions (CreateRectRgn, CombineRgn, ...) also live in GDI, so invalid regions can be
// HRGNs.

namespace kwplat {

// A 32-bit pixel buffer: each pixel is 0x00RRGGBB in a uint32_t (bytes B, G, R, X in memory,
// as in a 32-bit DIB), rows top-down, `stride` counted in pixels (>= width).
// A window's surface keeps its pixels in a shared store with the lock that every drawer and
// reader of those pixels takes (a DC's drawing, the window manager's fills and scrolls, the
// back end's reads). A DC holds the store it draws into: a window resized gets a new store,
// and the old one stays valid for a DC on another thread until that DC's area is moved.
struct SurfaceStore {
    std::recursive_mutex lock;
    std::vector<uint32_t> pixels;
};
struct Surface {
    uint32_t* pixels;
    int width;
    int height;
    int stride;
    std::shared_ptr<SurfaceStore> store{};  // the pixels' owner and lock, when they are shared
};
// Holds the lock of a surface's store (nothing for a surface without one).
class SurfaceLock {
public:
    explicit SurfaceLock(const Surface* s) : store_(s ? s->store : nullptr) {
        if (store_) store_->lock.lock();
    }
    ~SurfaceLock() {
        if (store_) store_->lock.unlock();
    }
    SurfaceLock(const SurfaceLock&) = delete;
    SurfaceLock& operator=(const SurfaceLock&) = delete;

private:
    std::shared_ptr<SurfaceStore> store_;
};

// Ownership and threads: a Surface without a store (and its pixels) belongs to the caller and
// must outlive every DC made over it. A DC may be drawn through on one thread while the
// window manager moves its area on another: each DC has a lock that its drawing and the move
// take, then the lock of the store it draws into. GDI objects (pens, brushes, fonts, bitmaps,
// regions) may be made, selected and deleted from any thread. All functions are safe to call
// with stale or null handles (they fail).

// Makes a DC that draws into `surface`: device point (0, 0) lies at `origin` in surface
// coordinates (a window's client or window area), and nothing outside the union of
// `clipRects` (surface coordinates; clipped to the surface) is ever touched. clipCount 0
// means nothing is visible. The rectangles are copied. The DC starts with the default
// objects and attributes; DeleteDC refuses it (it is released through GdiDeleteSurfaceDC).
PLATFORM_API HDC GdiCreateSurfaceDC(Surface* surface, POINT origin, const RECT* clipRects, int clipCount);

// Frees a DC made by GdiCreateSurfaceDC (ReleaseDC / EndPaint). Null or foreign handles are
// ignored. Objects selected into it stay alive and owned by whoever created them.
PLATFORM_API void GdiDeleteSurfaceDC(HDC dc);

// The screen DC draws into a scratch surface that holds nothing of its own. Before a blit
// reads from a DC over `pixels`, `refresh` fills them with the screen as the windows compose
// it, so what is copied from the screen is what is shown (an eyedropper samples it).
PLATFORM_API void GdiSetScreenSource(const uint32_t* pixels, void (*refresh)());

// Moves a surface DC to a new origin and visible area (a window moved, was resized or was
// partly covered), keeping its selected objects, attributes and the application's clip
// region (which is re-intersected with the new area). `surface` may be a new buffer
// (the window's surface was reallocated); null keeps the current one. FALSE for a DC that
// is not a surface DC.
PLATFORM_API BOOL GdiSetSurfaceDCArea(HDC dc, Surface* surface, POINT origin, const RECT* clipRects, int clipCount);

// Associates a window with a DC (WindowFromDC answers it); the window manager sets it for
// the DCs of GetDC/GetWindowDC/BeginPaint.
PLATFORM_API void GdiSetDCWindow(HDC dc, HWND window);
PLATFORM_API HWND GdiGetDCWindow(HDC dc);

// Fills `rect` (surface coordinates) with a colour, restricted to the clip rectangles
// (clipCount 0 and clipRects null: the whole surface). For WM_ERASEBKGND-style fills and
// non-client parts drawn without a DC.
PLATFORM_API void GdiFillRectSurface(Surface* surface, const RECT& rect, COLORREF color, const RECT* clipRects,
                                     int clipCount);

// Fills `rect` (surface coordinates) with a brush (solid, hatched or pattern; system colour
// brushes included); the brush pattern is aligned to `brushOrigin` in surface coordinates.
// FALSE for an invalid brush.
PLATFORM_API BOOL GdiFillRectSurfaceBrush(Surface* surface, const RECT& rect, HBRUSH brush, POINT brushOrigin,
                                          const RECT* clipRects, int clipCount);

// Copies `srcRect` of `surface` so that its top-left lands at (dstX, dstY) within the same
// surface (overlap handled), restricted to the clip rectangles (clipCount 0 and clipRects
// null: the whole surface). For ScrollWindow-style moves and for composing child surfaces.
PLATFORM_API void GdiCopySurfaceRect(Surface* dst, int dstX, int dstY, const Surface* src, const RECT& srcRect,
                                     const RECT* clipRects, int clipCount);

// Regions as rectangle lists. GdiGetRegionRects copies up to `capacity` rectangles (sorted
// top to bottom, then left to right, non-overlapping) and returns how many the region has
// (-1 for an invalid handle), so a caller can size its buffer with capacity 0.
PLATFORM_API int GdiGetRegionRects(HRGN region, RECT* out, int capacity);
// Makes a region that is the union of the given rectangles (empty ones ignored).
PLATFORM_API HRGN GdiCreateRegionFromRects(const RECT* rects, int count);

// The surface behind a DIB section or device bitmap (for saving a bitmap as PNG and for
// tests). FALSE for an invalid handle. The pixels stay owned by the bitmap. Rows are
// addressed top-down as for every Surface, but the stride is negative for bottom-up DIBs.
PLATFORM_API BOOL GdiGetBitmapSurface(HBITMAP bitmap, Surface* out);

}  // namespace kwplat

namespace kwplat {
// The screen size that GetSystemMetrics and GetDeviceCaps report (the window manager sets it
// from its back end; 1024 x 768 until then).
PLATFORM_API void GdiSetScreenSize(int width, int height);
}  // namespace kwplat
