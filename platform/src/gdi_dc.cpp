// Device contexts: surface DCs for the window manager, memory DCs, SaveDC/RestoreDC,
// attributes (colours, modes, origins), SelectObject, the clip region calls and the device
// queries (GetDeviceCaps, GetSystemMetrics). Not drawing (the other gdi_*.cpp units).
// Load: one DC per paint or GetDC; clip recomputation on each clip change only.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/src/gdi_internal.h"
#include "platform/src/gdi_region.h"

namespace kwplat::win {
// Keeps the state of device contexts and derives from it the clip list that limits drawing. NewDC
// builds a context, Publish turns it into a handle, and the calls below find it again with GetDC
// and read or change its state. Three coordinate systems meet here: logical points become device
// points through the viewport and window origins, and device points become surface points by
// adding the DC's origin. The application's clip is stored in device coordinates and the effective
// clip in surface coordinates, so RecomputeClip must follow a change of surface, origin, visible
// list or application clip.
SIZE BackendScreenSize();  // win_backend.cpp
}

namespace kwplat::gdi {
namespace {

// Guards the link between a bitmap and the memory DC it is selected in. It is taken while the DC's
// own lock is already held, so keep that order and do not call GetDC under it. It is not
// recursive: ResetState and ReleaseDC lock it themselves.
std::mutex& SelectionMutex() {
    static std::mutex m;
    return m;
}
// A size set by GdiSetScreenSize wins; otherwise the screen is the window system's back end's.
std::atomic<int> gScreenW{0}, gScreenH{0};

std::pair<int, int> ScreenDims() {
    int w = gScreenW, h = gScreenH;
    if (w > 0 && h > 0) return {w, h};
    SIZE s = kwplat::win::BackendScreenSize();
    return {s.cx, s.cy};
}

// The 1 x 1 placeholder that a new memory DC starts with. Being marked stock, it is left out of
// the selectedIn bookkeeping and can therefore sit in many DCs at once. Its surface points into
// its own store, which must not be resized.
std::shared_ptr<Bitmap> DefaultBitmap() {
    static std::shared_ptr<Bitmap> bm = [] {
        auto b = std::make_shared<Bitmap>();
        b->stock = true;
        b->width = b->height = 1;
        b->bpp = 1;
        b->store.assign(1, 0u);
        b->surface = Surface{b->store.data(), 1, 1, 1};
        Publish(b);
        return b;
    }();
    return bm;
}

// Attaches a bitmap to a memory DC (the selection lock is held by the caller).
void AttachBitmap(DC& dc, const std::shared_ptr<Bitmap>& bm) {
    // The old link is cleared before the new one is set, so reselecting the same bitmap still ends
    // with selectedIn pointing at this DC.
    if (dc.st.bitmap && !dc.st.bitmap->stock) dc.st.bitmap->selectedIn = nullptr;
    dc.st.bitmap = bm;
    if (!bm->stock) bm->selectedIn = &dc;
    // The DC takes its own copy of the surface description; the clip still fits the old one until
    // the caller runs RecomputeClip.
    dc.surface = bm->surface;
}

// The area a DC could draw on without an application clip, in surface coordinates. A memory DC
// owns its whole bitmap; a surface DC has its visible rectangles, cut to the surface. An empty
// visible list therefore means that nothing can be drawn.
std::vector<RECT> BaseArea(const DC& dc) {
    std::vector<RECT> base;
    RECT bounds{0, 0, dc.surface.width, dc.surface.height};
    if (dc.memory) {
        base.push_back(bounds);
        return base;
    }
    for (const RECT& r : dc.visible) {
        RECT i;
        if (Intersect(r, bounds, &i)) base.push_back(i);
    }
    return CombineRects(base, {}, RGN_OR);
}

std::vector<RECT> Offset(std::vector<RECT> rects, int dx, int dy) {
    for (RECT& r : rects) {
        r.left += dx;
        r.right += dx;
        r.top += dy;
        r.bottom += dy;
    }
    return rects;
}

// The device-coordinate rectangle of logical (l, t, r, b).
RECT DeviceRect(const DC& dc, int l, int t, int r, int b) {
    int dx = dc.st.viewportOrg.x - dc.st.windowOrg.x, dy = dc.st.viewportOrg.y - dc.st.windowOrg.y;
    return Normalized(RECT{l + dx, t + dy, r + dx, b + dy});
}

int ApplyClip(DC& dc, const std::vector<RECT>& rgn, int mode) {
    // Without an application clip the start is the drawable area, moved back to device
    // coordinates. With origin x = 100 and an area from 100 to 300, current is 0 to 200; excluding
    // 0 to 20 stores 20 to 200, which RecomputeClip turns into 120 to 300 on the surface.
    std::vector<RECT> current = dc.st.hasClip ? dc.st.clip : Offset(BaseArea(dc), -dc.origin.x, -dc.origin.y);
    switch (mode) {
        case RGN_COPY:
            dc.st.clip = CombineRects(rgn, {}, RGN_OR);
            break;
        case RGN_AND:
        case RGN_OR:
        case RGN_XOR:
        case RGN_DIFF:
            dc.st.clip = CombineRects(current, rgn, mode);
            break;
        default:
            return ERROR;
    }
    dc.st.hasClip = true;
    RecomputeClip(dc);
    return RegionComplexity(dc.clip);
}

// The memory flag has to be set before ResetState, which attaches the placeholder bitmap only to
// memory DCs. The clip is not computed here, so callers run RecomputeClip before publishing the
// DC.
std::shared_ptr<DC> NewDC(bool memory) {
    auto dc = std::make_shared<DC>();
    dc->memory = memory;
    ResetState(*dc);
    return dc;
}

// Frees the bitmap for selection elsewhere and drops the object references of the current and the
// saved states. Callers do this before Unpublish, while they still hold the DC.
void ReleaseDC(DC& dc) {
    std::lock_guard<std::mutex> lock(SelectionMutex());
    if (dc.st.bitmap && !dc.st.bitmap->stock && dc.st.bitmap->selectedIn == &dc) dc.st.bitmap->selectedIn = nullptr;
    dc.st = DCState{};
    dc.saved.clear();
}

}  // namespace

void ResetState(DC& dc) {
    dc.st = DCState{};
    dc.st.pen = std::static_pointer_cast<Pen>(Stock(BLACK_PEN));
    dc.st.brush = std::static_pointer_cast<Brush>(Stock(WHITE_BRUSH));
    dc.st.font = std::static_pointer_cast<Font>(Stock(SYSTEM_FONT));
    dc.st.palette = std::static_pointer_cast<Palette>(Stock(DEFAULT_PALETTE));
    if (dc.memory) {
        std::lock_guard<std::mutex> lock(SelectionMutex());
        AttachBitmap(dc, DefaultBitmap());
    }
}

// Intersects the drawable area with the application clip, after moving that clip by the DC's
// origin. The clip and its bounding box are replaced together, since GetClipBox reads the box
// while the visibility tests walk the list.
void RecomputeClip(DC& dc) {
    std::vector<RECT> base = BaseArea(dc);
    if (dc.st.hasClip) base = CombineRects(base, Offset(dc.st.clip, dc.origin.x, dc.origin.y), RGN_AND);
    dc.clip = std::move(base);
    dc.clipBox = RegionBox(dc.clip);
}

}  // namespace kwplat::gdi

using namespace kwplat::gdi;
using kwplat::Surface;

namespace kwplat {

// Copies the surface description but not the pixels, so the pixel memory stays the caller's and
// must outlive the DC or be replaced through GdiSetSurfaceDCArea. The clip rectangles are in
// surface coordinates; passing none gives a valid DC that draws nothing.
HDC GdiCreateSurfaceDC(Surface* surface, POINT origin, const RECT* clipRects, int clipCount) {
    if (!surface || !surface->pixels || surface->width < 0 || surface->height < 0) return nullptr;
    auto dc = NewDC(false);
    dc->surface = *surface;
    dc->origin = origin;
    if (clipRects && clipCount > 0) dc->visible.assign(clipRects, clipRects + clipCount);
    RecomputeClip(*dc);
    return static_cast<HDC>(Publish(dc));
}

void GdiDeleteSurfaceDC(HDC hdc) {
    auto dc = GetDC(hdc);
    if (!dc || dc->memory) return;
    ReleaseDC(*dc);
    Unpublish(hdc);
}

// Re-aims a live surface DC after its window has moved or been covered. Pens, colours and the
// application clip survive, and the clip follows the new origin because it is kept in device
// coordinates. A null surface keeps the present one.
BOOL GdiSetSurfaceDCArea(HDC hdc, Surface* surface, POINT origin, const RECT* clipRects, int clipCount) {
    auto dc = GetDC(hdc);
    if (!dc || dc->memory) return FALSE;
    // Under the DC's lock (held by `dc`): a thread drawing through it finishes first, and the
    // new area and clip list are swapped in whole.
    if (surface && surface->pixels) dc->surface = *surface;
    dc->origin = origin;
    std::vector<RECT> visible;
    if (clipRects && clipCount > 0) visible.assign(clipRects, clipRects + clipCount);
    dc->visible.swap(visible);
    RecomputeClip(*dc);
    return TRUE;
}

void GdiSetDCWindow(HDC hdc, HWND window) {
    if (auto dc = GetDC(hdc)) dc->window = window;
}

HWND GdiGetDCWindow(HDC hdc) {
    auto dc = GetDC(hdc);
    return dc ? dc->window : nullptr;
}

// Values of zero or less are ignored, and ScreenDims needs both sizes: setting only a width of 800
// still yields the back end's size.
void GdiSetScreenSize(int width, int height) {
    if (width > 0) gScreenW = width;
    if (height > 0) gScreenH = height;
}

}  // namespace kwplat

extern "C" {

// The given DC is only checked for validity; none of its attributes carry over. The result holds
// the 1 x 1 placeholder until the caller selects a real bitmap.
HDC CreateCompatibleDC(HDC hdc) {
    if (hdc && !GetDC(hdc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto dc = NewDC(true);
    RecomputeClip(*dc);
    return static_cast<HDC>(Publish(dc));
}

BOOL DeleteDC(HDC hdc) {
    auto dc = GetDC(hdc);
    if (!dc || !dc->memory) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ReleaseDC(*dc);
    Unpublish(hdc);
    return TRUE;
}

HWND WindowFromDC(HDC hdc) {
    return kwplat::GdiGetDCWindow(hdc);
}

int SaveDC(HDC hdc) {
    auto dc = GetDC(hdc);
    if (!dc) return 0;
    dc->saved.push_back(dc->st);
    return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int level) {
    auto dc = GetDC(hdc);
    if (!dc) return FALSE;
    int n = static_cast<int>(dc->saved.size());
    // Negative levels count back from the newest: with three saved states, -1 becomes 3 and -3
    // becomes 1. Restoring level 1 also discards levels 2 and 3. Level 0 gives target 0 and is
    // refused.
    int target = level < 0 ? n + level + 1 : level;  // the level to restore, 1-based
    if (target < 1 || target > n) return FALSE;
    DCState st = dc->saved[static_cast<size_t>(target - 1)];
    dc->saved.resize(static_cast<size_t>(target - 1));
    std::shared_ptr<Bitmap> bm = st.bitmap;
    {
        std::lock_guard<std::mutex> lock(SelectionMutex());
        if (dc->memory && bm && bm != dc->st.bitmap) {
            // The saved bitmap may have gone into another DC meanwhile; keep ours then.
            if (bm->stock || !bm->selectedIn) AttachBitmap(*dc, bm);
        }
        // Takes whichever bitmap is attached now, restored or kept, so that the state replaced
        // below agrees with the DC's surface and with the bitmap's selectedIn link.
        st.bitmap = dc->st.bitmap;
    }
    dc->st = std::move(st);
    RecomputeClip(*dc);
    return TRUE;
}

// Returns the object that was selected before, so callers can put it back. The DC shares ownership
// of what is selected, and replacing an object gives up the DC's share in the old one.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
    auto dc = GetDC(hdc);
    Ref r = Lookup(object);
    if (!dc || !r) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    switch (r->kind) {
        case Kind::Pen: {
            HGDIOBJ old = dc->st.pen.get();
            dc->st.pen = std::static_pointer_cast<Pen>(r);
            return old;
        }
        case Kind::Brush: {
            HGDIOBJ old = dc->st.brush.get();
            dc->st.brush = std::static_pointer_cast<Brush>(r);
            return old;
        }
        case Kind::Font: {
            HGDIOBJ old = dc->st.font.get();
            dc->st.font = std::static_pointer_cast<Font>(r);
            return old;
        }
        case Kind::Bitmap: {
            if (!dc->memory) return nullptr;
            auto bm = std::static_pointer_cast<Bitmap>(r);
            std::lock_guard<std::mutex> lock(SelectionMutex());
            // A bitmap belongs to one memory DC at a time, though selecting it again into the same
            // DC is allowed. Test and attachment share one lock, so two threads cannot both claim
            // it.
            if (!bm->stock && bm->selectedIn && bm->selectedIn != dc.get()) return nullptr;
            HGDIOBJ old = dc->st.bitmap.get();
            AttachBitmap(*dc, bm);
            // A new bitmap resets the clip to its bounds (the application clip stays).
            RecomputeClip(*dc);
            return old;
        }
        case Kind::Region: {
            auto rg = std::static_pointer_cast<Region>(r);
            // A region is not held as an object: its rectangles become the clip, and the result is
            // the complexity code cast to a handle, not a previous object.
            return reinterpret_cast<HGDIOBJ>(static_cast<LONG_PTR>(ApplyClip(*dc, rg->rects, RGN_COPY)));
        }
        default:
            return nullptr;
    }
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
    auto dc = GetDC(hdc);
    if (!dc) return nullptr;
    switch (type) {
        case OBJ_PEN:
            return dc->st.pen.get();
        case OBJ_BRUSH:
            return dc->st.brush.get();
        case OBJ_FONT:
            return dc->st.font.get();
        case OBJ_BITMAP:
            return dc->st.bitmap.get();
        case OBJ_PAL:
            return dc->st.palette.get();
        default:
            return nullptr;
    }
}

HPALETTE SelectPalette(HDC hdc, HPALETTE palette, BOOL) {
    auto dc = GetDC(hdc);
    auto p = LookupAs<Palette>(palette, Kind::Palette);
    if (!dc || !p) return nullptr;
    HPALETTE old = static_cast<HPALETTE>(static_cast<void*>(dc->st.palette.get()));
    dc->st.palette = p;
    return old;
}

UINT RealizePalette(HDC hdc) {
    return GetDC(hdc) ? 0 : GDI_ERROR;
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
    auto dc = GetDC(hdc);
    if (!dc) return CLR_INVALID;
    COLORREF old = dc->st.textColor;
    // Dropping the top byte keeps a stored colour distinct from CLR_INVALID, which has all bits
    // set, so a returned old colour cannot be mistaken for failure.
    dc->st.textColor = color & 0xFFFFFF;
    return old;
}
COLORREF GetTextColor(HDC hdc) {
    auto dc = GetDC(hdc);
    return dc ? dc->st.textColor : CLR_INVALID;
}
COLORREF SetBkColor(HDC hdc, COLORREF color) {
    auto dc = GetDC(hdc);
    if (!dc) return CLR_INVALID;
    COLORREF old = dc->st.bkColor;
    dc->st.bkColor = color & 0xFFFFFF;
    return old;
}
COLORREF GetBkColor(HDC hdc) {
    auto dc = GetDC(hdc);
    return dc ? dc->st.bkColor : CLR_INVALID;
}
COLORREF SetDCBrushColor(HDC hdc, COLORREF color) {
    auto dc = GetDC(hdc);
    if (!dc) return CLR_INVALID;
    COLORREF old = dc->st.dcBrushColor;
    dc->st.dcBrushColor = color & 0xFFFFFF;
    return old;
}
COLORREF SetDCPenColor(HDC hdc, COLORREF color) {
    auto dc = GetDC(hdc);
    if (!dc) return CLR_INVALID;
    COLORREF old = dc->st.dcPenColor;
    dc->st.dcPenColor = color & 0xFFFFFF;
    return old;
}

int SetBkMode(HDC hdc, int mode) {
    auto dc = GetDC(hdc);
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    int old = dc->st.bkMode;
    dc->st.bkMode = mode;
    return old;
}
int GetBkMode(HDC hdc) {
    auto dc = GetDC(hdc);
    return dc ? dc->st.bkMode : 0;
}
UINT SetTextAlign(HDC hdc, UINT align) {
    auto dc = GetDC(hdc);
    // Zero is a valid alignment (left, top), so failure needs GDI_ERROR here, unlike the mode
    // setters that return 0.
    if (!dc) return GDI_ERROR;
    UINT old = dc->st.textAlign;
    dc->st.textAlign = align;
    return old;
}
UINT GetTextAlign(HDC hdc) {
    auto dc = GetDC(hdc);
    return dc ? dc->st.textAlign : GDI_ERROR;
}
int SetROP2(HDC hdc, int rop2) {
    auto dc = GetDC(hdc);
    if (!dc || rop2 < R2_BLACK || rop2 > R2_WHITE) return 0;
    int old = dc->st.rop2;
    dc->st.rop2 = rop2;
    return old;
}
int GetROP2(HDC hdc) {
    auto dc = GetDC(hdc);
    return dc ? dc->st.rop2 : 0;
}
int SetStretchBltMode(HDC hdc, int mode) {
    auto dc = GetDC(hdc);
    if (!dc || mode < BLACKONWHITE || mode > HALFTONE) return 0;
    int old = dc->st.stretchMode;
    dc->st.stretchMode = mode;
    return old;
}
int GetStretchBltMode(HDC hdc) {
    auto dc = GetDC(hdc);
    return dc ? dc->st.stretchMode : 0;
}
int SetMapMode(HDC hdc, int mode) {
    // Only the text mapping mode exists on our surfaces; others are refused.
    if (!GetDC(hdc) || mode != MM_TEXT) return 0;
    return MM_TEXT;
}
int GetMapMode(HDC hdc) {
    return GetDC(hdc) ? MM_TEXT : 0;
}

// Shared by the brush, viewport and window origins, with the field picked by member pointer. The
// old value is handed out before the change. No RecomputeClip is needed: the clip is stored in
// device coordinates, which these origins do not affect.
static BOOL SetPoint(HDC hdc, POINT DCState::*field, int x, int y, bool offset, LPPOINT old) {
    auto dc = GetDC(hdc);
    if (!dc) return FALSE;
    POINT& p = dc->st.*field;
    if (old) *old = p;
    if (offset) {
        p.x += x;
        p.y += y;
    } else {
        p = POINT{x, y};
    }
    return TRUE;
}
static BOOL GetPoint(HDC hdc, POINT DCState::*field, LPPOINT out) {
    auto dc = GetDC(hdc);
    if (!dc || !out) return FALSE;
    *out = dc->st.*field;
    return TRUE;
}

BOOL SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT old) {
    return SetPoint(hdc, &DCState::brushOrg, x, y, false, old);
}
BOOL GetBrushOrgEx(HDC hdc, LPPOINT out) {
    return GetPoint(hdc, &DCState::brushOrg, out);
}
BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old) {
    return SetPoint(hdc, &DCState::viewportOrg, x, y, false, old);
}
BOOL GetViewportOrgEx(HDC hdc, LPPOINT out) {
    return GetPoint(hdc, &DCState::viewportOrg, out);
}
BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, LPPOINT old) {
    return SetPoint(hdc, &DCState::viewportOrg, dx, dy, true, old);
}
BOOL SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT old) {
    return SetPoint(hdc, &DCState::windowOrg, x, y, false, old);
}
BOOL GetWindowOrgEx(HDC hdc, LPPOINT out) {
    return GetPoint(hdc, &DCState::windowOrg, out);
}
BOOL OffsetWindowOrgEx(HDC hdc, int dx, int dy, LPPOINT old) {
    return SetPoint(hdc, &DCState::windowOrg, dx, dy, true, old);
}

// Device points are relative to the DC's origin, not to the surface. With a viewport origin of 10
// and a window origin of 4, logical x = 1 becomes 7, and DPtoLP takes it back to 1.
BOOL LPtoDP(HDC hdc, LPPOINT points, int count) {
    auto dc = GetDC(hdc);
    if (!dc || (!points && count > 0)) return FALSE;
    for (int i = 0; i < count; ++i) {
        points[i].x += dc->st.viewportOrg.x - dc->st.windowOrg.x;
        points[i].y += dc->st.viewportOrg.y - dc->st.windowOrg.y;
    }
    return TRUE;
}

BOOL DPtoLP(HDC hdc, LPPOINT points, int count) {
    auto dc = GetDC(hdc);
    if (!dc || (!points && count > 0)) return FALSE;
    for (int i = 0; i < count; ++i) {
        points[i].x -= dc->st.viewportOrg.x - dc->st.windowOrg.x;
        points[i].y -= dc->st.viewportOrg.y - dc->st.windowOrg.y;
    }
    return TRUE;
}

// ---- Clipping -----------------------------------------------------------------------------

int SelectClipRgn(HDC hdc, HRGN region) {
    return ExtSelectClipRgn(hdc, region, RGN_COPY);
}

int ExtSelectClipRgn(HDC hdc, HRGN region, int mode) {
    auto dc = GetDC(hdc);
    if (!dc) return ERROR;
    // A null region is accepted only with RGN_COPY and removes the application clip, leaving the
    // whole drawable area. This differs from an empty region, which clips everything away.
    if (!region) {
        if (mode != RGN_COPY) return ERROR;
        dc->st.hasClip = false;
        dc->st.clip.clear();
        RecomputeClip(*dc);
        return RegionComplexity(dc->clip);
    }
    auto rg = LookupAs<Region>(region, Kind::Region);
    if (!rg) return ERROR;
    return ApplyClip(*dc, rg->rects, mode);
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
    auto dc = GetDC(hdc);
    if (!dc) return ERROR;
    // The rectangle arrives in logical coordinates and is converted first, whereas the rectangles
    // of a region in ExtSelectClipRgn are used as device coordinates unchanged.
    return ApplyClip(*dc, {DeviceRect(*dc, left, top, right, bottom)}, RGN_AND);
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
    auto dc = GetDC(hdc);
    if (!dc) return ERROR;
    return ApplyClip(*dc, {DeviceRect(*dc, left, top, right, bottom)}, RGN_DIFF);
}

int GetClipBox(HDC hdc, LPRECT box) {
    auto dc = GetDC(hdc);
    if (!dc || !box) return ERROR;
    RECT b = dc->clipBox;
    // The box is in surface coordinates and the caller expects logical ones, so all three origins
    // are undone. With a DC origin of 100 and a viewport origin of 10, surface x = 120 comes back
    // as 10.
    int dx = dc->origin.x + dc->st.viewportOrg.x - dc->st.windowOrg.x;
    int dy = dc->origin.y + dc->st.viewportOrg.y - dc->st.windowOrg.y;
    if (dc->clip.empty()) {
        *box = RECT{0, 0, 0, 0};
        return NULLREGION;
    }
    *box = RECT{b.left - dx, b.top - dy, b.right - dx, b.bottom - dy};
    return RegionComplexity(dc->clip);
}

// Reports the application's own clip in device coordinates, not the effective one. It returns 1
// with the region filled, 0 with the region untouched when no clip is set, and -1 for a bad
// handle.
int GetClipRgn(HDC hdc, HRGN region) {
    auto dc = GetDC(hdc);
    auto rg = LookupAs<Region>(region, Kind::Region);
    if (!dc || !rg) return -1;
    if (!dc->st.hasClip) return 0;
    rg->rects = dc->st.clip;
    return 1;
}

BOOL PtVisible(HDC hdc, int x, int y) {
    auto dc = GetDC(hdc);
    if (!dc) return FALSE;
    POINT p = ToSurface(*dc, x, y);
    // The clip is in surface coordinates, hence the conversion above. Right and bottom edges are
    // exclusive: a rectangle from 0 to 10 contains x = 9 but not x = 10.
    for (const RECT& r : dc->clip)
        if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return TRUE;
    return FALSE;
}

BOOL RectVisible(HDC hdc, const RECT* rect) {
    auto dc = GetDC(hdc);
    if (!dc || !rect) return FALSE;
    RECT q = Normalized(ToSurface(*dc, *rect)), i;
    for (const RECT& r : dc->clip)
        if (Intersect(r, q, &i)) return TRUE;
    return FALSE;
}

// ---- Device queries -----------------------------------------------------------------------

int GetDeviceCaps(HDC hdc, int index) {
    auto dc = GetDC(hdc);
    if (!dc) return 0;
    auto [w, h] = ScreenDims();
    switch (index) {
        case DRIVERVERSION:
            return 0x4000;
        case TECHNOLOGY:
            return DT_RASDISPLAY;
        case HORZSIZE:
            // Millimetres at 96 pixels per inch, 25.4 mm to the inch. Multiplying first keeps the
            // precision in integers: 1024 * 254 / 960 gives 270.
            return w * 254 / 960;
        case VERTSIZE:
            return h * 254 / 960;
        case HORZRES:
            return w;
        case VERTRES:
            return h;
        case BITSPIXEL:
            return dc->monochrome() ? 1 : 32;
        case PLANES:
            return 1;
        case NUMBRUSHES:
        case NUMPENS:
        case NUMCOLORS:  // more than 256 colours: no palette
            return -1;
        case NUMFONTS:
            return 0;
        case RASTERCAPS:
            return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB;
        case ASPECTX:
        case ASPECTY:
            return 36;
        case ASPECTXY:
            // The diagonal of the 36 x 36 aspect above: the square root of 2592 is about 50.9.
            return 51;
        case LOGPIXELSX:
        case LOGPIXELSY:
            return 96;
        case SIZEPALETTE:
            return 0;
        case NUMRESERVED:
            return 20;
        case COLORRES:
            return 24;
        case VREFRESH:
            return 60;
        default:
            return 0;
    }
}

int GetSystemMetrics(int index) {
    auto [w, h] = ScreenDims();
    switch (index) {
        case SM_CXSCREEN:
        case SM_CXVIRTUALSCREEN:
        case SM_CXFULLSCREEN:
            return w;
        case SM_CYSCREEN:
        case SM_CYVIRTUALSCREEN:
            return h;
        case SM_CYFULLSCREEN:
            // The screen height less one caption, the same 18 that SM_CYCAPTION returns; a
            // 600-pixel screen gives 582.
            return h - 18;
        case SM_XVIRTUALSCREEN:
        case SM_YVIRTUALSCREEN:
        case SM_SWAPBUTTON:
            return 0;
        case SM_CXVSCROLL:
        case SM_CYHSCROLL:
        case SM_CYVTHUMB:
        case SM_CXHTHUMB:
        case SM_CYVSCROLL:
        case SM_CXHSCROLL:
        case SM_CXSMICON:
        case SM_CYSMICON:
            return 16;
        case SM_CYCAPTION:
        case SM_CXSIZE:
        case SM_CYSIZE:
        case SM_CXMENUSIZE:
        case SM_CYMENUSIZE:
            return 18;
        case SM_CXBORDER:
        case SM_CYBORDER:
        case SM_MOUSEPRESENT:
        case SM_CMONITORS:
        case SM_CXFOCUSBORDER:
        case SM_CYFOCUSBORDER:
        case SM_MOUSEWHEELPRESENT:
            return 1;
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME:
        case SM_CMOUSEBUTTONS:
            return 3;
        case SM_CXFRAME:
        case SM_CYFRAME:
        case SM_CXDOUBLECLK:
        case SM_CYDOUBLECLK:
        case SM_CXDRAG:
        case SM_CYDRAG:
            return 4;
        case SM_CXEDGE:
        case SM_CYEDGE:
            return 2;
        case SM_CXICON:
        case SM_CYICON:
        case SM_CXCURSOR:
        case SM_CYCURSOR:
            return 32;
        case SM_CYMENU:
            return 19;
        case SM_CXMIN:
        case SM_CXMINTRACK:
            return 112;
        case SM_CYMIN:
        case SM_CYMINTRACK:
            return 27;
        case SM_CXICONSPACING:
        case SM_CYICONSPACING:
            return 75;
        case SM_CYSMCAPTION:
        case SM_CXSMSIZE:
        case SM_CYSMSIZE:
            return 15;
        case SM_CXMAXTRACK:
            return w + 12;
        case SM_CYMAXTRACK:
            return h + 12;
        case SM_CXMAXIMIZED:
            return w + 8;
        case SM_CYMAXIMIZED:
            return h + 8;
        case SM_CXMENUCHECK:
        case SM_CYMENUCHECK:
            return 13;
        default:
            return 0;
    }
}

namespace {

LOGFONTA UiFont(LONG weight) {
    LOGFONTA lf{};
    // A negative height asks for the character height without internal leading. At 96 pixels per
    // inch, 8 points are 10.67 pixels, rounded to 11.
    lf.lfHeight = -11;
    lf.lfWeight = weight;
    lf.lfCharSet = ANSI_CHARSET;
    lf.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    // The structure starts zeroed and at most LF_FACESIZE - 1 characters are copied, so the name
    // always ends in a null.
    std::strncpy(lf.lfFaceName, "MS Sans Serif", LF_FACESIZE - 1);
    return lf;
}

}  // namespace

// The settings live in function statics, shared by the whole process and back at their starting
// values on the next run. The last argument is ignored, so nothing is written to a profile or
// announced to windows.
BOOL SystemParametersInfoA(UINT action, UINT param, void* data, UINT) {
    // Lines a wheel notch scrolls (WHEEL_PAGESCROLL: a page); the user's setting, 3 at start.
    static UINT wheelLines = 3;
    // The keyboard's repeat: delay 0 (250 ms) to 3 (1 s), speed 0 (about 2.5 a second) to 31
    // (about 30); the usual desktop settings at start.
    static std::atomic<UINT> keyboardDelay{1}, keyboardSpeed{31};
    if (action == SPI_SETWHEELSCROLLLINES) {
        wheelLines = param;
        return TRUE;
    }
    if (action == SPI_SETKEYBOARDDELAY || action == SPI_SETKEYBOARDSPEED) {
        if (param > (action == SPI_SETKEYBOARDDELAY ? 3u : 31u)) return FALSE;
        (action == SPI_SETKEYBOARDDELAY ? keyboardDelay : keyboardSpeed) = param;
        return TRUE;
    }
    // The set actions above carry their value in param and may pass null data; from here on each
    // handled action writes through data.
    if (!data) return FALSE;
    switch (action) {
        case SPI_GETWHEELSCROLLLINES:
            *static_cast<UINT*>(data) = wheelLines;
            return TRUE;
        case SPI_GETKEYBOARDDELAY:
            *static_cast<UINT*>(data) = keyboardDelay;
            return TRUE;
        case SPI_GETKEYBOARDSPEED:
            *static_cast<UINT*>(data) = keyboardSpeed;
            return TRUE;
        case SPI_GETWORKAREA: {
            auto [w, h] = ScreenDims();
            *static_cast<RECT*>(data) = RECT{0, 0, w, h};
            return TRUE;
        }
        case SPI_GETNONCLIENTMETRICS: {
            auto* m = static_cast<NONCLIENTMETRICSA*>(data);
            // The caller states which structure size it allocated. A mismatch is refused before
            // anything is written, while a param of 0 is accepted and leaves the check to cbSize.
            if (m->cbSize != sizeof(NONCLIENTMETRICSA) || (param && param != sizeof(NONCLIENTMETRICSA))) return FALSE;
            m->iBorderWidth = 1;
            // Taking the sizes from GetSystemMetrics keeps both queries in agreement when a metric
            // changes.
            m->iScrollWidth = m->iScrollHeight = GetSystemMetrics(SM_CXVSCROLL);
            m->iCaptionWidth = m->iCaptionHeight = GetSystemMetrics(SM_CYCAPTION);
            m->lfCaptionFont = UiFont(FW_BOLD);
            m->iSmCaptionWidth = m->iSmCaptionHeight = GetSystemMetrics(SM_CYSMCAPTION);
            m->lfSmCaptionFont = UiFont(FW_BOLD);
            m->iMenuWidth = m->iMenuHeight = GetSystemMetrics(SM_CYMENU);
            m->lfMenuFont = UiFont(FW_NORMAL);
            m->lfStatusFont = UiFont(FW_NORMAL);
            m->lfMessageFont = UiFont(FW_NORMAL);
            return TRUE;
        }
        case SPI_GETICONTITLELOGFONT:
            if (param && param != sizeof(LOGFONTA)) return FALSE;
            *static_cast<LOGFONTA*>(data) = UiFont(FW_NORMAL);
            return TRUE;
        default:
            return FALSE;
    }
}

COLORREF GetNearestColor(HDC hdc, COLORREF color) {
    auto dc = GetDC(hdc);
    if (!dc) return CLR_INVALID;
    // On a monochrome surface the answer is pure black or white. The mask leaves the top byte out
    // of the test, so just the colour bits decide.
    if (dc->monochrome()) return (ToMono(ToPixel(color)) & 0xFFFFFF) ? RGB(255, 255, 255) : RGB(0, 0, 0);
    return color & 0xFFFFFF;
}

int GetTextCharset(HDC hdc) {
    auto dc = GetDC(hdc);
    if (!dc) return DEFAULT_CHARSET;
    return dc->st.font ? dc->st.font->lf.lfCharSet : ANSI_CHARSET;
}

}  // extern "C"
