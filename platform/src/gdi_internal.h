// GDI internals shared by the gdi_*.cpp units: the object records behind every GDI handle,
// the handle table that validates them, the device context state and the clipping and
// pixel helpers the drawing units build on. Not for use outside the GDI units.
// Load: every drawing call looks up its DC and objects here, so lookups stay O(1).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gdi.h"
#include "platform/src/gdi_surface.h"

namespace kwplat::gdi {

enum class Kind { Pen, Brush, Font, Bitmap, Region, Palette, DC };

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Kind kind;
    bool stock = false;
};
using Ref = std::shared_ptr<Object>;

// A region: non-overlapping rectangles in y-x bands (sorted by top, then left; rectangles of
// one band share top and bottom; bands that touch with equal spans are merged), so equal
// regions have equal lists.
struct Region : Object {
    Region() : Object(Kind::Region) {}
    std::vector<RECT> rects;
};

struct Pen : Object {
    Pen() : Object(Kind::Pen) {}
    int style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
    bool dcPen = false;  // DC_PEN: the colour comes from the DC
};

struct Brush : Object {
    Brush() : Object(Kind::Brush) {}
    int style = BS_SOLID;
    COLORREF color = 0;
    int hatch = 0;
    int sysColor = -1;     // a GetSysColorBrush brush follows its colour
    bool dcBrush = false;  // DC_BRUSH: the colour comes from the DC
    // Pattern brushes: a copy of the bitmap's pixels (monochrome ones use text/bk colours).
    std::vector<uint32_t> pattern;
    int patW = 0, patH = 0;
    bool patMono = false;
};

struct Bitmap : Object {
    Bitmap() : Object(Kind::Bitmap) {}
    int width = 0, height = 0;
    int bpp = 32;           // 1 for monochrome bitmaps (stored as 0 / 0xFFFFFF pixels)
    bool dib = false;       // a DIB section: the application sees `pixels` directly
    bool bottomUp = false;  // DIB rows stored bottom first
    std::vector<uint32_t> store;
    Surface surface{};     // top-down view; stride negative for bottom-up DIBs
    void* bits = nullptr;  // first byte of the stored rows (DIB sections)
    BITMAPINFOHEADER header{};
    void* selectedIn = nullptr;  // the memory DC holding it, if any
    SIZE dimension{};            // what SetBitmapDimensionEx recorded (0.1 mm units by convention)
};

struct FontInstance;  // glyph source, built by the text unit
struct Font : Object {
    Font() : Object(Kind::Font) {}
    LOGFONTA lf{};
    std::shared_ptr<FontInstance> inst;  // resolved on first use
};

struct Palette : Object {
    Palette() : Object(Kind::Palette) {}
};

// What SaveDC saves.
struct DCState {
    std::shared_ptr<Pen> pen;
    std::shared_ptr<Brush> brush;
    std::shared_ptr<Font> font;
    std::shared_ptr<Bitmap> bitmap;
    std::shared_ptr<Palette> palette;
    COLORREF textColor = 0;
    COLORREF bkColor = 0xFFFFFF;
    COLORREF dcBrushColor = 0xFFFFFF;
    COLORREF dcPenColor = 0;
    int bkMode = OPAQUE;
    UINT textAlign = 0;
    int rop2 = R2_COPYPEN;
    int stretchMode = BLACKONWHITE;
    POINT viewportOrg{0, 0};
    POINT windowOrg{0, 0};
    POINT brushOrg{0, 0};
    POINT curPos{0, 0};
    bool hasClip = false;
    std::vector<RECT> clip;  // application clip region, device coordinates
};

struct DC : Object {
    DC() : Object(Kind::DC) {}
    // Taken by every call that reads or changes the DC (DCRef below), and by the window manager
    // when it moves the DC's area; the surface store's lock is taken after it.
    std::recursive_mutex lock;
    bool memory = false;
    Surface surface{};          // what is drawn into (the selected bitmap for memory DCs)
    POINT origin{0, 0};         // device (0, 0) in surface coordinates
    std::vector<RECT> visible;  // surface coordinates (surface DCs)
    DCState st;
    std::vector<DCState> saved;
    HWND window = nullptr;
    int dashPhase = 0;  // position in the pen's dash pattern, carried across LineTo
    // Derived: the effective clip in surface coordinates (visible area, surface bounds and
    // application clip intersected), kept as banded rectangles, and its bounding box.
    std::vector<RECT> clip;
    RECT clipBox{0, 0, 0, 0};
    bool monochrome() const { return st.bitmap && st.bitmap->bpp == 1; }
};

// ---- Handle table -------------------------------------------------------------------------
HGDIOBJ Publish(Ref object);
Ref Lookup(const void* handle);
template <class T>
std::shared_ptr<T> LookupAs(const void* handle, Kind kind) {
    Ref r = Lookup(handle);
    if (!r || r->kind != kind) return nullptr;
    return std::static_pointer_cast<T>(r);
}
// A DC in use: its lock and its surface store's lock are held for as long as this lives, so
// that its area, clip list and pixels stay as they are while a call draws or reads. Locks are
// taken in one order: DC locks first (two of them by address), then store locks (by address).
class DCRef {
public:
    DCRef() = default;
    DCRef(std::nullptr_t) {}
    explicit DCRef(std::shared_ptr<DC> dc) : dc_(std::move(dc)) {}
    DC* operator->() const { return dc_.get(); }
    DC& operator*() const { return *dc_; }
    DC* get() const { return dc_.get(); }
    explicit operator bool() const { return dc_ != nullptr; }
    void LockDC() {
        if (dc_) dcLock_ = std::unique_lock<std::recursive_mutex>(dc_->lock);
    }
    // After LockDC: the store the DC draws into now.
    void LockStore() {
        if (!dc_) return;
        store_ = dc_->surface.store;
        if (store_) storeLock_ = std::unique_lock<std::recursive_mutex>(store_->lock);
    }
    SurfaceStore* Store() const { return dc_ ? dc_->surface.store.get() : nullptr; }

private:
    std::shared_ptr<DC> dc_;
    std::unique_lock<std::recursive_mutex> dcLock_;
    std::shared_ptr<SurfaceStore> store_;
    std::unique_lock<std::recursive_mutex> storeLock_;
};
inline DCRef GetDC(HDC h) {
    DCRef ref(LookupAs<DC>(h, Kind::DC));
    ref.LockDC();
    ref.LockStore();
    return ref;
}
// The two DCs of a blit, locked in the one order whatever their roles, so that two threads
// blitting between the same DCs in opposite directions never wait for each other.
inline void LockPair(DCRef& a, DCRef& b) {
    const bool aFirst = std::less<const DC*>()(a.get(), b.get());
    DCRef& first = aFirst ? a : b;
    DCRef& second = aFirst ? b : a;
    first.LockDC();
    second.LockDC();
    const bool aStoreFirst = std::less<const SurfaceStore*>()(a.Store(), b.Store());
    DCRef& firstStore = aStoreFirst ? a : b;
    DCRef& secondStore = aStoreFirst ? b : a;
    firstStore.LockStore();
    secondStore.LockStore();
}
bool Unpublish(const void* handle);
Ref Stock(int index);

// ---- DC helpers ---------------------------------------------------------------------------
void RecomputeClip(DC& dc);
void ResetState(DC& dc);
inline POINT ToSurface(const DC& dc, int x, int y) {
    return POINT{x - dc.st.windowOrg.x + dc.st.viewportOrg.x + dc.origin.x,
                 y - dc.st.windowOrg.y + dc.st.viewportOrg.y + dc.origin.y};
}
inline RECT ToSurface(const DC& dc, const RECT& r) {
    POINT a = ToSurface(dc, r.left, r.top);
    POINT b = ToSurface(dc, r.right, r.bottom);
    return RECT{a.x, a.y, b.x, b.y};
}
inline RECT Normalized(RECT r) {
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    return r;
}
inline bool Intersect(const RECT& a, const RECT& b, RECT* out) {
    out->left = a.left > b.left ? a.left : b.left;
    out->top = a.top > b.top ? a.top : b.top;
    out->right = a.right < b.right ? a.right : b.right;
    out->bottom = a.bottom < b.bottom ? a.bottom : b.bottom;
    return out->left < out->right && out->top < out->bottom;
}
// Calls fn(rect) for each piece of `r` (surface coordinates) inside the DC's clip.
template <class Fn>
void ForEachClipped(const DC& dc, const RECT& r, Fn&& fn) {
    RECT c;
    if (!Intersect(r, dc.clipBox, &c)) return;
    for (const RECT& cr : dc.clip) {
        if (cr.top >= r.bottom) break;
        RECT piece;
        if (Intersect(c, cr, &piece)) fn(piece);
    }
}

// ---- Colours and pixels -------------------------------------------------------------------
inline uint32_t ToPixel(COLORREF c) {
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
inline COLORREF ToColor(uint32_t p) {
    return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16);
}
COLORREF SysColor(int index);
// Monochrome bitmaps keep black and white only: nearer to white becomes white.
inline uint32_t ToMono(uint32_t p) {
    unsigned sum = ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
    return sum >= 384 ? 0xFFFFFFu : 0u;
}

// The binary raster operation (SetROP2) on one pixel: code-1 is the truth table with bit
// index (pen ? 2 : 0) + (dest ? 1 : 0).
inline uint32_t Rop2(int rop2, uint32_t pen, uint32_t dst) {
    unsigned t = static_cast<unsigned>(rop2 - 1) & 15;
    uint32_t r = 0;
    if (t & 8) r |= pen & dst;
    if (t & 4) r |= pen & ~dst;
    if (t & 2) r |= ~pen & dst;
    if (t & 1) r |= ~pen & ~dst;
    return r & 0xFFFFFF;
}
// The ternary raster operation on one pixel: bit (p?4:0)+(s?2:0)+(d?1:0) of the code.
inline uint32_t Rop3(unsigned code, uint32_t p, uint32_t s, uint32_t d) {
    uint32_t r = 0;
    for (unsigned i = 0; i < 8; ++i) {
        if (!(code & (1u << i))) continue;
        r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    }
    return r & 0xFFFFFF;
}

// A brush made concrete for one DC: solid colour, or a tiled pattern anchored at the brush
// origin (surface coordinates); `mask` (same size) marks pattern pixels that are drawn
// (hatches on a transparent background leave the others alone). `none` for null brushes.
struct Pattern {
    bool none = false;
    bool solid = true;
    uint32_t color = 0;
    std::vector<uint32_t> pix;
    std::vector<uint8_t> mask;
    int w = 0, h = 0;
    int ox = 0, oy = 0;
    uint32_t At(int x, int y) const {
        int px = (x - ox) % w, py = (y - oy) % h;
        if (px < 0) px += w;
        if (py < 0) py += h;
        return pix[static_cast<size_t>(py) * w + px];
    }
    bool Drawn(int x, int y) const {
        if (mask.empty()) return true;
        int px = (x - ox) % w, py = (y - oy) % h;
        if (px < 0) px += w;
        if (py < 0) py += h;
        return mask[static_cast<size_t>(py) * w + px] != 0;
    }
};
inline Pattern SolidPattern(uint32_t color) {
    Pattern p;
    p.color = color;
    return p;
}
Pattern RealizeBrush(const DC* dc, const Brush& brush, POINT originSurface, bool mono);

// Applies a ternary raster operation with a pattern (no source) over `r` (surface
// coordinates, already clipped to the surface).
void PatRect(const Surface& s, const RECT& r, const Pattern& pat, unsigned rop3, bool mono);
// Applies the binary raster operation of a pen colour on a horizontal span [x0, x1) of row y.
void Rop2Span(const Surface& s, int y, int x0, int x1, uint32_t color, int rop2);
// Fills a rectangle of device coordinates with a brush (PATCOPY), clipped.
void FillDeviceRect(DC& dc, RECT device, const Brush& brush);

// Blits from a loose top-down surface (decoded DIBs) with a ternary raster operation.
bool BltFromSurface(DC& dst, int x, int y, int w, int h, const Surface& src, int sx, int sy, int sw, int sh, DWORD rop);

// Row span collections (for shapes): spans[y - top] = [x0, x1) in surface coordinates.
struct Span {
    int y, x0, x1;
};
void PaintSpansPen(DC& dc, const std::vector<Span>& spans, uint32_t color);
void PaintSpansBrush(DC& dc, const std::vector<Span>& spans, const Brush& brush);

// Text unit entry points used by DrawText.
struct TextRun {
    int width = 0;
};
int TextWidth(DC& dc, const char* text, int length);
void DrawTextRun(DC& dc, int x, int y, const char* text, int length, int underlineIndex);
bool FontMetrics(DC& dc, TEXTMETRICA* tm);

}  // namespace kwplat::gdi
