// GDI objects: the handle table that validates every GDI handle, the stock objects, pens,
// brushes, palettes (accepted and ignored on 32-bit surfaces), system colours and their
// brushes, GetObjectA/GetObjectType/DeleteObject. Not the DC side of selection (gdi_dc.cpp).
// Load: a lookup per drawing call; creation and deletion at UI rates.
#include <cstring>
#include <unordered_map>

#include "platform/src/gdi_internal.h"
#include "platform/src/resource_objects.h"

namespace kwplat::gdi {
namespace {

// A function-local static is built on first use, so the table also works for calls made while
// other static objects are still being constructed. The mutex is not recursive: code that holds it
// must not call Publish, Lookup or Unpublish, nor Stocks(), whose first call publishes.
std::mutex& TableMutex() {
    static std::mutex m;
    return m;
}
// The map is allocated once and not destroyed at exit, so static destructors that still look up or
// delete handles find a live table. Callers hold TableMutex() while they use the returned
// reference.
std::unordered_map<const void*, Ref>& Table() {
    static auto* t = new std::unordered_map<const void*, Ref>();
    return *t;
}

// The classic light-grey scheme of the dialogs and controls.
const COLORREF kSysColors[31] = {RGB(192, 192, 192), RGB(0, 128, 128),   RGB(0, 0, 128),     RGB(128, 128, 128),
                                 RGB(192, 192, 192), RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),
                                 RGB(0, 0, 0),       RGB(255, 255, 255), RGB(192, 192, 192), RGB(192, 192, 192),
                                 RGB(128, 128, 128), RGB(0, 0, 128),     RGB(255, 255, 255), RGB(192, 192, 192),
                                 RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(192, 192, 192),
                                 RGB(255, 255, 255), RGB(0, 0, 0),       RGB(223, 223, 223), RGB(0, 0, 0),
                                 RGB(255, 255, 225), RGB(180, 180, 180), RGB(0, 0, 255),     RGB(16, 132, 208),
                                 RGB(181, 181, 181), RGB(0, 0, 128),     RGB(192, 192, 192)};

template <class T>
std::shared_ptr<T> MakeStock() {
    // The stock flag is what makes DeleteObject report success and leave the object in the table,
    // so a shared handle survives a program that deletes it.
    auto o = std::make_shared<T>();
    o->stock = true;
    return o;
}

// Built once by Stocks(). Both arrays are indexed directly by the public constants, objects by the
// stock index and sysBrushes by the system colour index. Slot 9 of objects has no stock constant
// and stays null.
struct StockSet {
    Ref objects[20];
    Ref sysBrushes[31];
    StockSet() {
        auto brush = [](COLORREF c, int style) {
            auto b = MakeStock<Brush>();
            b->color = c;
            b->style = style;
            return b;
        };
        auto pen = [](COLORREF c, int style) {
            auto p = MakeStock<Pen>();
            p->color = c;
            p->style = style;
            return p;
        };
        // Negative heights ask for a character height rather than a cell height, as in any
        // LOGFONT. The face names used below are shorter than LF_FACESIZE - 1, so strncpy pads
        // with zeros and the name ends properly.
        auto font = [](int height, const char* face, int pitch) {
            auto f = MakeStock<Font>();
            f->lf.lfHeight = height;
            f->lf.lfWeight = FW_NORMAL;
            f->lf.lfPitchAndFamily = static_cast<BYTE>(pitch);
            std::strncpy(f->lf.lfFaceName, face, LF_FACESIZE - 1);
            return f;
        };
        objects[WHITE_BRUSH] = brush(RGB(255, 255, 255), BS_SOLID);
        objects[LTGRAY_BRUSH] = brush(RGB(192, 192, 192), BS_SOLID);
        objects[GRAY_BRUSH] = brush(RGB(128, 128, 128), BS_SOLID);
        objects[DKGRAY_BRUSH] = brush(RGB(64, 64, 64), BS_SOLID);
        objects[BLACK_BRUSH] = brush(RGB(0, 0, 0), BS_SOLID);
        objects[NULL_BRUSH] = brush(0, BS_NULL);
        objects[WHITE_PEN] = pen(RGB(255, 255, 255), PS_SOLID);
        objects[BLACK_PEN] = pen(RGB(0, 0, 0), PS_SOLID);
        objects[NULL_PEN] = pen(0, PS_NULL);
        objects[OEM_FIXED_FONT] = font(-12, "Courier New", FIXED_PITCH | FF_MODERN);
        objects[ANSI_FIXED_FONT] = font(-12, "Courier New", FIXED_PITCH | FF_MODERN);
        objects[ANSI_VAR_FONT] = font(-11, "MS Sans Serif", VARIABLE_PITCH | FF_SWISS);
        objects[SYSTEM_FONT] = font(-11, "MS Sans Serif", VARIABLE_PITCH | FF_SWISS);
        objects[DEVICE_DEFAULT_FONT] = font(-11, "MS Sans Serif", VARIABLE_PITCH | FF_SWISS);
        objects[DEFAULT_PALETTE] = MakeStock<Palette>();
        objects[SYSTEM_FIXED_FONT] = font(-12, "Courier New", FIXED_PITCH | FF_MODERN);
        objects[DEFAULT_GUI_FONT] = font(-11, "MS Sans Serif", VARIABLE_PITCH | FF_SWISS);
        // This white applies where no DC is at hand. With a DC, RealizeBrush sees the dcBrush flag
        // and takes the colour from the DC state, so one shared object serves DCs with different
        // colours.
        auto dcBrush = brush(RGB(255, 255, 255), BS_SOLID);
        dcBrush->dcBrush = true;
        objects[DC_BRUSH] = dcBrush;
        auto dcPen = pen(0, PS_SOLID);
        dcPen->dcPen = true;
        objects[DC_PEN] = dcPen;
        for (int i = 0; i < 31; ++i) {
            auto b = brush(kSysColors[i], BS_SOLID);
            // The index is stored beside the colour because RealizeBrush and FillLogBrush go
            // through SysColor() when sysColor is not negative; b->color is then not consulted.
            b->sysColor = i;
            sysBrushes[i] = b;
        }
    }
};

// The first call builds the set and publishes it; the language makes concurrent first calls wait
// for that to finish. Publish takes the table lock, so this must not be called with that lock
// held. The set keeps its own references, so stock objects stay alive independently of the table.
StockSet& Stocks() {
    static StockSet* s = [] {
        auto* set = new StockSet();
        // The null test skips the unused slot 9; publishing it would enter a null key in the
        // table.
        for (auto& o : set->objects)
            if (o) Publish(o);
        for (auto& o : set->sysBrushes) Publish(o);
        return set;
    }();
    return *s;
}

// System colour brushes report their current table colour. A pattern brush reports 0 in lbHatch,
// because the brush holds copied pixels and no bitmap handle that could be given back.
void FillLogBrush(const Brush& b, LOGBRUSH* out) {
    out->lbStyle = static_cast<UINT>(b.style);
    out->lbColor = b.sysColor >= 0 ? SysColor(b.sysColor) : b.color;
    out->lbHatch = b.style == BS_HATCHED ? static_cast<ULONG_PTR>(b.hatch) : 0;
}

}  // namespace

// Puts the object in the table and returns its address as the handle. The table's reference keeps
// the object alive until Unpublish, so a creator may drop its own pointer at once.
HGDIOBJ Publish(Ref object) {
    // The key is read before the move below, which leaves object empty.
    const void* key = object.get();
    std::lock_guard<std::mutex> lock(TableMutex());
    Table()[key] = std::move(object);
    return const_cast<void*>(key);
}

// The handle is just a key here and is not dereferenced, so a stale or foreign value gives null
// instead of a bad read. The returned reference is taken under the lock and keeps the object alive
// even if another thread deletes the handle meanwhile.
Ref Lookup(const void* handle) {
    if (!handle) return nullptr;
    std::lock_guard<std::mutex> lock(TableMutex());
    auto it = Table().find(handle);
    return it == Table().end() ? nullptr : it->second;
}

// Removes the handle and drops the table's reference; false means it was not there, so of two
// threads deleting one handle a single one succeeds. Locals are destroyed in reverse order, which
// is why doomed must stay declared above the lock: the mutex is released first, and a destructor
// that comes back to the table does not deadlock.
bool Unpublish(const void* handle) {
    Ref doomed;  // released outside the lock: a DC going away releases its objects
    std::lock_guard<std::mutex> lock(TableMutex());
    auto it = Table().find(handle);
    if (it == Table().end()) return false;
    doomed = std::move(it->second);
    Table().erase(it);
    return true;
}

Ref Stock(int index) {
    // An index outside 0 to 19 gives null, and so does the empty slot 9; callers have to test the
    // result.
    if (index < 0 || index >= 20) return nullptr;
    return Stocks().objects[index];
}

COLORREF SysColor(int index) {
    // An index outside 0 to 30 gives 0, which is black and cannot be told apart from a real black
    // entry.
    return index >= 0 && index < 31 ? kSysColors[index] : 0;
}

}  // namespace kwplat::gdi

using namespace kwplat::gdi;
using kwplat::Surface;

extern "C" {

HGDIOBJ GetStockObject(int index) {
    Ref r = Stock(index);
    return r ? static_cast<HGDIOBJ>(r.get()) : nullptr;
}

DWORD GetSysColor(int index) {
    return SysColor(index);
}

// Returns the same shared handle for an index on each call. Callers need not delete it, and
// DeleteObject on it changes nothing.
HBRUSH GetSysColorBrush(int index) {
    if (index < 0 || index >= 31) return nullptr;
    return static_cast<HBRUSH>(static_cast<void*>(Stocks().sysBrushes[index].get()));
}

HPEN CreatePen(int style, int width, COLORREF color) {
    // Masking drops the end cap, join and type bits and leaves a value from 0 to 15. Styles above
    // PS_INSIDEFRAME, such as PS_USERSTYLE, are refused.
    int s = style & PS_STYLE_MASK;
    if (s > PS_INSIDEFRAME) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Stocks();
    auto p = std::make_shared<Pen>();
    p->style = s;
    // Zero and negative widths become one pixel, so drawing code can count on a width of at least
    // 1.
    p->width = width < 1 ? 1 : width;
    // A COLORREF can carry a flag in its top byte, as PALETTERGB does with 0x02; the mask keeps
    // the three colour bytes.
    p->color = color & 0xFFFFFF;
    return static_cast<HPEN>(Publish(p));
}

HPEN CreatePenIndirect(const LOGPEN* pen) {
    if (!pen) return nullptr;
    // Only the x part of lopnWidth is a width; y is ignored. Style checks and clamping are left to
    // CreatePen.
    return CreatePen(static_cast<int>(pen->lopnStyle), pen->lopnWidth.x, pen->lopnColor);
}

HBRUSH CreateSolidBrush(COLORREF color) {
    Stocks();
    auto b = std::make_shared<Brush>();
    b->color = color & 0xFFFFFF;
    return static_cast<HBRUSH>(Publish(b));
}

HBRUSH CreateHatchBrush(int hatch, COLORREF color) {
    // RealizeBrush uses the hatch number as a row index into a six-entry table without checking
    // it, so the range has to be enforced here.
    if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Stocks();
    auto b = std::make_shared<Brush>();
    b->style = BS_HATCHED;
    b->hatch = hatch;
    b->color = color & 0xFFFFFF;
    return static_cast<HBRUSH>(Publish(b));
}

// The pixels are copied into the brush, so the bitmap may be redrawn or deleted afterwards without
// changing the brush. The bitmap needs a positive width and height.
HBRUSH CreatePatternBrush(HBITMAP bitmap) {
    auto bm = LookupAs<Bitmap>(bitmap, Kind::Bitmap);
    if (!bm || bm->width <= 0 || bm->height <= 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto b = std::make_shared<Brush>();
    b->style = BS_PATTERN;
    b->patW = bm->width;
    b->patH = bm->height;
    // Remembered because a one-bit pattern has no colours of its own: RealizeBrush gives it the
    // text and background colours of the DC it is used on.
    b->patMono = bm->bpp == 1;
    b->pattern.resize(static_cast<size_t>(bm->width) * bm->height);
    for (int y = 0; y < bm->height; ++y) {
        // Surface rows lie stride pixels apart while the pattern is packed at width pixels per
        // row, so rows are copied one by one.
        const uint32_t* row = bm->surface.pixels + static_cast<ptrdiff_t>(y) * bm->surface.stride;
        std::memcpy(&b->pattern[static_cast<size_t>(y) * bm->width], row, sizeof(uint32_t) * bm->width);
    }
    return static_cast<HBRUSH>(Publish(b));
}

// Dispatches to the other creators, so their checks and error codes apply. BS_NULL yields the
// shared stock brush rather than a new object, and for BS_PATTERN the lbHatch field carries a
// bitmap handle.
HBRUSH CreateBrushIndirect(const LOGBRUSH* lb) {
    if (!lb) return nullptr;
    switch (lb->lbStyle) {
        case BS_SOLID:
            return CreateSolidBrush(lb->lbColor);
        case BS_NULL:
            return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
        case BS_HATCHED:
            return CreateHatchBrush(static_cast<int>(lb->lbHatch), lb->lbColor);
        case BS_PATTERN:
            return CreatePatternBrush(reinterpret_cast<HBITMAP>(lb->lbHatch));
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
}

// The entries are not read or kept. The result is a valid handle that can be selected and deleted,
// and GetObjectA reports it as having zero entries.
HPALETTE CreatePalette(const LOGPALETTE* palette) {
    if (!palette) return nullptr;
    return static_cast<HPALETTE>(Publish(std::make_shared<Palette>()));
}

HPALETTE CreateHalftonePalette(HDC) {
    return static_cast<HPALETTE>(Publish(std::make_shared<Palette>()));
}

BOOL DeleteObject(HGDIOBJ object) {
    Ref r = Lookup(object);
    // A bitmap loaded from a resource or a file that GDI has not adopted.
    if (!r && object && kwplat::res::DestroyImage(object)) return TRUE;
    // A DC handle is refused here and stays valid, so deleting one through this call does not pull
    // it from under its users.
    if (!r || r->kind == Kind::DC) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (r->stock) return TRUE;
    // A DC still holding the object keeps it alive until it is deselected; the handle
    // itself is gone at once.
    return Unpublish(object) ? TRUE : FALSE;
}

DWORD GetObjectType(HGDIOBJ object) {
    Ref r = Lookup(object);
    if (!r) return 0;
    switch (r->kind) {
        case Kind::Pen:
            return OBJ_PEN;
        case Kind::Brush:
            return OBJ_BRUSH;
        case Kind::Font:
            return OBJ_FONT;
        case Kind::Bitmap:
            return OBJ_BITMAP;
        case Kind::Region:
            return OBJ_REGION;
        case Kind::Palette:
            return OBJ_PAL;
        case Kind::DC:
            // Memory DCs and other DCs share one kind and are told apart by this flag.
            return static_cast<DC*>(r.get())->memory ? OBJ_MEMDC : OBJ_DC;
    }
    return 0;
}

// A null buffer asks for the size needed. With a buffer, the return value is the number of bytes
// written, and 0 means an unknown handle, a kind without a description or too small a buffer.
// Structures are built locally and copied with memcpy, so the caller's buffer needs no particular
// alignment there.
int GetObjectA(HGDIOBJ object, int size, LPVOID out) {
    Ref r = Lookup(object);
    if (!r) return 0;
    switch (r->kind) {
        case Kind::Pen: {
            if (!out) return sizeof(LOGPEN);
            if (size < static_cast<int>(sizeof(LOGPEN))) return 0;
            auto* p = static_cast<Pen*>(r.get());
            LOGPEN lp{static_cast<UINT>(p->style), POINT{p->width, 0}, p->color};
            std::memcpy(out, &lp, sizeof lp);
            return sizeof(LOGPEN);
        }
        case Kind::Brush: {
            if (!out) return sizeof(LOGBRUSH);
            if (size < static_cast<int>(sizeof(LOGBRUSH))) return 0;
            LOGBRUSH lb{};
            FillLogBrush(*static_cast<Brush*>(r.get()), &lb);
            std::memcpy(out, &lb, sizeof lb);
            return sizeof(LOGBRUSH);
        }
        case Kind::Font: {
            if (!out) return sizeof(LOGFONTA);
            // Fonts are the exception to the size rule: a short buffer receives the leading part
            // of the LOGFONTA, and the count says how much was written.
            int n = size < static_cast<int>(sizeof(LOGFONTA)) ? size : static_cast<int>(sizeof(LOGFONTA));
            if (n <= 0) return 0;
            std::memcpy(out, &static_cast<Font*>(r.get())->lf, static_cast<size_t>(n));
            return n;
        }
        case Kind::Bitmap: {
            auto* b = static_cast<Bitmap*>(r.get());
            BITMAP bm{};
            bm.bmWidth = b->width;
            bm.bmHeight = b->height;
            bm.bmPlanes = 1;
            bm.bmBitsPixel = static_cast<WORD>(b->bpp);
            // One-bit rows are reported as packed bits rounded up to 16-bit words: a width of 17
            // gives (17 + 15) / 16 = 2 words, so 4 bytes. Other depths are reported as four bytes
            // per pixel.
            bm.bmWidthBytes = b->bpp == 1 ? ((b->width + 15) / 16) * 2 : b->width * 4;
            bm.bmBits = b->dib ? b->bits : nullptr;
            // A DIB section fills the larger structure only when the buffer has room for it. With
            // a smaller buffer it is described as a plain BITMAP, and a null buffer also returns
            // the BITMAP size.
            if (b->dib && out && size >= static_cast<int>(sizeof(DIBSECTION))) {
                DIBSECTION ds{};
                ds.dsBm = bm;
                ds.dsBmih = b->header;
                std::memcpy(out, &ds, sizeof ds);
                return sizeof(DIBSECTION);
            }
            if (!out) return sizeof(BITMAP);
            if (size < static_cast<int>(sizeof(BITMAP))) return 0;
            std::memcpy(out, &bm, sizeof bm);
            return sizeof(BITMAP);
        }
        case Kind::Palette:
            if (!out) return sizeof(WORD);
            if (size < static_cast<int>(sizeof(WORD))) return 0;
            *static_cast<WORD*>(out) = 0;
            return sizeof(WORD);
        // Regions and DCs end here and have no description to give.
        default:
            return 0;
    }
}

}  // extern "C"
