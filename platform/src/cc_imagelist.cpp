// Image lists: equal-sized images with optional masks, filled from bitmaps, icons and bitmap
// resources, drawn with the ILD_* styles (transparent, background colour, blended, mask only,
// raster operations). Not here: the drag image (cc_imagelist_drag.cpp).
// Load: toolbars and views draw a few hundred images per paint; the images are kept as
// 32-bit pixels and mirrored into DIB sections once per change so drawing is two blits.
#include <algorithm>
#include <mutex>
#include <set>

#include "platform/src/cc_internal.h"
#include "platform/src/dlg_internal.h"
#include "platform/src/resource_objects.h"

// A list holds its pixels twice: in two vectors that the editing calls change, and in two DIB
// sections that drawing reads. Edits set dirty, and Sync rebuilds both sections before the next
// draw or image query. Bitmaps and icons are first read into plain pixel arrays and then cut into
// cells by AppendCells, which also settles transparency. Handles are the list pointers themselves,
// checked against a set of live lists before use. Image and mask vectors must both hold count
// cells of cx * cy pixels, and the mask vector exists even without ILC_MASK.
struct IMAGELIST {
    int cx = 0, cy = 0;
    UINT flags = 0;
    int grow = 4;
    COLORREF bk = CLR_NONE;
    int count = 0;
    std::vector<uint32_t> image;  // images one below the other, cx wide
    std::vector<uint32_t> mask;   // 0xFFFFFF where transparent, 0 where opaque
    HBITMAP dibImage = nullptr, dibMask = nullptr;
    // Starts true so that the first draw builds the bitmaps; whatever changes image, mask, count
    // or cell size must set it again.
    bool dirty = true;
};

namespace {

// All colour bits set, so that ANDing the mask onto the target leaves transparent pixels
// unchanged.
constexpr uint32_t kClear = 0xFFFFFF;
constexpr int kMaxSide = 4096;
constexpr int kMaxImages = 1 << 16;

// Guards the set in Live. Callers hold it only for the lookup or update of the set, not while
// pixels are read or written.
std::mutex& Lock() {
    static std::mutex m;
    return m;
}
std::set<HIMAGELIST>& Live() {
    // Never deleted, so the set still exists when destructors of static objects use lists at
    // program exit.
    static auto* live = new std::set<HIMAGELIST>();
    return *live;
}
// Searches for the pointer value without following it, so a handle that was already destroyed is
// refused without touching its memory.
bool Valid(HIMAGELIST list) {
    std::lock_guard<std::mutex> g(Lock());
    return list && Live().count(list);
}

bool HasMask(const IMAGELIST* l) { return (l->flags & ILC_MASK) != 0; }
size_t CellPixels(const IMAGELIST* l) { return size_t(l->cx) * size_t(l->cy); }

// Colour pixels under a transparent mask pixel are kept black so SRCPAINT leaves the target.
void Normalise(IMAGELIST* l, size_t from) {
    // Runs from the given pixel to the end. Going over cells already normalised changes nothing,
    // so a replacement in the middle can use it too.
    for (size_t i = from; i < l->image.size(); ++i)
        if (l->mask[i] == kClear) l->image[i] = 0;
}

// Appends the images a picture holds (its width / cx of them); mask pixels come from
// `maskPx` (non-zero = transparent), or from `alpha`, or none.
int AppendCells(IMAGELIST* l, int w, int h, const std::vector<uint32_t>& px, const std::vector<uint32_t>* maskPx,
                const std::vector<uint8_t>* alpha, int replaceAt = -1) {
    // Appending takes whole cells only: a picture 50 wide gives three images of 16, and the last 2
    // columns are dropped. Replacing uses the leftmost cell alone.
    int n = replaceAt >= 0 ? 1 : w / l->cx;
    if (n <= 0 || l->count + n > kMaxImages) return -1;
    int first = replaceAt >= 0 ? replaceAt : l->count;
    if (replaceAt < 0) {
        l->count += n;
        l->image.resize(CellPixels(l) * size_t(l->count), 0);
        l->mask.resize(CellPixels(l) * size_t(l->count), kClear);
    }
    for (int k = 0; k < n; ++k) {
        size_t base = CellPixels(l) * size_t(first + k);
        for (int y = 0; y < l->cy; ++y)
            for (int x = 0; x < l->cx; ++x) {
                // Cells are stacked in the vector but lie side by side in the picture, so the
                // target index runs down the strip while the source column is offset by k * cx.
                size_t d = base + size_t(y) * size_t(l->cx) + size_t(x);
                int sx = k * l->cx + x;
                // A picture smaller than the cell leaves transparent black around it; rows below
                // the cell height are ignored.
                if (y >= h || sx >= w) {
                    l->image[d] = 0;
                    l->mask[d] = kClear;
                    continue;
                }
                size_t s = size_t(y) * size_t(w) + size_t(sx);
                l->image[d] = px[s];
                bool clear = false;
                if (maskPx) clear = ((*maskPx)[s] & 0xFFFFFF) != 0;
                else if (alpha && !alpha->empty()) clear = (*alpha)[s] < 0x80;
                l->mask[d] = clear ? kClear : 0;
            }
    }
    // Skipped without ILC_MASK, since such images are drawn as plain copies and their colours must
    // stay.
    if (HasMask(l)) Normalise(l, CellPixels(l) * size_t(first));
    l->dirty = true;
    return first;
}

// Creates new bitmaps each time instead of updating the old ones, so bitmap handles taken earlier
// die at the first rebuild after a change.
void Sync(IMAGELIST* l) {
    if (!l->dirty) return;
    if (l->dibImage) DeleteObject(l->dibImage);
    if (l->dibMask) DeleteObject(l->dibMask);
    l->dibImage = l->dibMask = nullptr;
    // An empty list still gets one blank cell, because a bitmap cannot have zero height.
    int rows = l->cy * std::max(l->count, 1);
    std::vector<uint32_t> blank;
    if (l->count == 0) blank.assign(size_t(l->cx) * size_t(rows), 0);
    l->dibImage = kwplat::cc::MakeDib(l->cx, rows, l->count ? l->image.data() : blank.data());
    l->dibMask = kwplat::cc::MakeDib(l->cx, rows, l->count ? l->mask.data() : blank.data());
    l->dirty = false;
}

// Its own inverse, so it serves both directions: 0x112233 becomes 0x332211. The top byte is
// dropped, so special values such as CLR_NONE must be tested before the call.
COLORREF Swap(uint32_t px) {  // 0x00RRGGBB <-> COLORREF 0x00BBGGRR
    return ((px & 0xFF) << 16) | (px & 0xFF00) | ((px >> 16) & 0xFF);
}

bool DrawCore(IMAGELIST* l, int index, HDC dc, int x, int y, int cx, int cy, int xBitmap, int yBitmap, COLORREF bk,
              COLORREF fg, UINT style, DWORD rop) {
    if (!dc || index < 0 || index >= l->count) return false;
    Sync(l);
    // A size of 0 or less means the whole cell, and a larger one is cut to it; images are never
    // stretched.
    int w = cx > 0 ? std::min(cx, l->cx) : l->cx;
    int h = cy > 0 ? std::min(cy, l->cy) : l->cy;
    // The cell's place in the strip plus the offset inside it: image 3 of height 16 with yBitmap 2
    // starts at row 50. The height is then limited to 14, without which the next image would show
    // below.
    int sx = std::clamp(xBitmap, 0, l->cx), sy = index * l->cy + std::clamp(yBitmap, 0, l->cy);
    w = std::min(w, l->cx - (sx));
    h = std::min(h, l->cy - (sy - index * l->cy));
    // An offset past the cell leaves nothing to draw, which counts as success.
    if (w <= 0 || h <= 0) return true;
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, (style & ILD_MASK) ? l->dibMask : l->dibImage);
    // ILD_IMAGE asks for the colours alone, so the mask is ignored even when the list has one.
    bool masked = HasMask(l) && !(style & ILD_IMAGE);
    if (style & ILD_ROP) {
        BitBlt(dc, x, y, w, h, mem, sx, sy, rop);
    } else if (style & ILD_MASK) {
        BitBlt(dc, x, y, w, h, mem, sx, sy, SRCCOPY);
    } else {
        HBITMAP blended = nullptr;
        if (style & (ILD_BLEND25 | ILD_BLEND50)) {
            // Selected or focused look: the opaque pixels mixed with the highlight colour.
            COLORREF tint = fg == CLR_DEFAULT || fg == CLR_NONE ? GetSysColor(COLOR_HIGHLIGHT) : fg;
            uint32_t t = Swap(tint);
            // The tint's share out of 256. At 64, a channel of 200 mixed with 40 gives (200 * 192
            // + 40 * 64) >> 8 = 160.
            int part = (style & ILD_BLEND50) ? 128 : 64;
            std::vector<uint32_t> px(size_t(w) * size_t(h));
            for (int yy = 0; yy < h; ++yy)
                for (int xx = 0; xx < w; ++xx) {
                    size_t s = size_t(sy + yy) * size_t(l->cx) + size_t(sx + xx);
                    uint32_t p = l->image[s];
                    if (masked && l->mask[s] == kClear) {
                        // Transparent pixels stay black, not tinted, or the SRCPAINT below would
                        // add the highlight colour to the background.
                        px[size_t(yy) * size_t(w) + size_t(xx)] = 0;
                        continue;
                    }
                    uint32_t out = 0;
                    for (int sh = 0; sh <= 16; sh += 8) {
                        uint32_t a = (p >> sh) & 0xFF, b = (t >> sh) & 0xFF;
                        out |= ((a * uint32_t(256 - part) + b * uint32_t(part)) >> 8) << sh;
                    }
                    px[size_t(yy) * size_t(w) + size_t(xx)] = out;
                }
            blended = kwplat::cc::MakeDib(w, h, px.data());
        }
        COLORREF back = bk == CLR_DEFAULT ? l->bk : bk;
        // Transparency needs a mask; CLR_NONE as background asks for it even without
        // ILD_TRANSPARENT.
        bool transparent = masked && ((style & ILD_TRANSPARENT) || back == CLR_NONE);
        HDC src = mem;
        int ox = sx, oy = sy;
        HDC bmem = nullptr;
        HGDIOBJ bold = nullptr;
        if (blended) {
            bmem = CreateCompatibleDC(dc);
            bold = SelectObject(bmem, blended);
            // The blended bitmap holds only the visible part, so it is read from its own corner
            // and not from the strip's offset.
            src = bmem, ox = 0, oy = 0;
        }
        if (!masked) {
            BitBlt(dc, x, y, w, h, src, ox, oy, SRCCOPY);
        } else {
            // The background goes down first; the mask step then keeps it in the transparent
            // places.
            if (!transparent) {
                HBRUSH b = CreateSolidBrush(back);
                RECT r{x, y, x + w, y + h};
                FillRect(dc, &r, b);
                DeleteObject(b);
            }
            HDC mmem = CreateCompatibleDC(dc);
            HGDIOBJ mold = SelectObject(mmem, l->dibMask);
            // ANDing the mask blackens the target under opaque pixels and keeps the rest. ORing
            // the image afterwards fills the black and adds nothing elsewhere. The two steps work
            // only in this order and with normalised pixels.
            BitBlt(dc, x, y, w, h, mmem, sx, sy, SRCAND);
            SelectObject(mmem, mold);
            DeleteDC(mmem);
            BitBlt(dc, x, y, w, h, src, ox, oy, SRCPAINT);
        }
        if (bmem) {
            // A bitmap must be deselected before it can be deleted, so the old object goes back
            // first.
            SelectObject(bmem, bold);
            DeleteDC(bmem);
            DeleteObject(blended);
        }
    }
    SelectObject(mem, old);
    DeleteDC(mem);
    return true;
}

}  // namespace

extern "C" {

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow) {
    (void)initial;  // storage grows as images arrive
    if (cx <= 0 || cy <= 0 || cx > kMaxSide || cy > kMaxSide) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* l = new IMAGELIST();
    l->cx = cx;
    l->cy = cy;
    l->flags = flags;
    l->grow = std::max(grow, 1);
    std::lock_guard<std::mutex> g(Lock());
    // From here on the handle passes Valid. The caller owns the list and ends it with
    // ImageList_Destroy.
    Live().insert(l);
    return l;
}

BOOL ImageList_Destroy(HIMAGELIST list) {
    {
        std::lock_guard<std::mutex> g(Lock());
        // Taking the handle out of the set decides who frees the list: a second call with the same
        // handle finds nothing and returns FALSE.
        if (!list || !Live().erase(list)) return FALSE;
    }
    if (list->dibImage) DeleteObject(list->dibImage);
    if (list->dibMask) DeleteObject(list->dibMask);
    delete list;
    return TRUE;
}

HIMAGELIST ImageList_Duplicate(HIMAGELIST list) {
    if (!Valid(list)) return nullptr;
    // The bitmaps are not copied. The new list starts dirty and builds its own, so each list
    // deletes only what it owns.
    HIMAGELIST copy = ImageList_Create(list->cx, list->cy, list->flags, list->count, list->grow);
    if (!copy) return nullptr;
    copy->bk = list->bk;
    copy->count = list->count;
    copy->image = list->image;
    copy->mask = list->mask;
    return copy;
}

int ImageList_GetImageCount(HIMAGELIST list) { return Valid(list) ? list->count : 0; }

BOOL ImageList_SetImageCount(HIMAGELIST list, UINT count) {
    if (!Valid(list) || count > UINT(kMaxImages)) return FALSE;
    list->count = static_cast<int>(count);
    // Growing adds transparent black cells at the end to be filled by ImageList_Replace; shrinking
    // drops the last images.
    list->image.resize(CellPixels(list) * count, 0);
    list->mask.resize(CellPixels(list) * count, kClear);
    list->dirty = true;
    return TRUE;
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
    if (!Valid(list) || !cx || !cy) return FALSE;
    *cx = list->cx;
    *cy = list->cy;
    return TRUE;
}

BOOL ImageList_SetIconSize(HIMAGELIST list, int cx, int cy) {
    if (!Valid(list) || cx <= 0 || cy <= 0 || cx > kMaxSide || cy > kMaxSide) return FALSE;
    // As the system does: a new size empties the list.
    list->cx = cx;
    list->cy = cy;
    list->count = 0;
    list->image.clear();
    list->mask.clear();
    list->dirty = true;
    return TRUE;
}

// CLR_NONE is both the failure result and a new list's colour, so the return value alone does not
// show an error.
COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF color) {
    if (!Valid(list)) return CLR_NONE;
    COLORREF old = list->bk;
    list->bk = color;
    return old;
}

COLORREF ImageList_GetBkColor(HIMAGELIST list) { return Valid(list) ? list->bk : CLR_NONE; }

int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask) {
    if (!Valid(list)) return -1;
    int w, h, mw, mh;
    std::vector<uint32_t> px, mpx;
    std::vector<uint8_t> alpha;
    if (!kwplat::cc::ReadBitmapPixels(image, w, h, px, &alpha)) return -1;
    // A mask that cannot be read or does not cover the image is ignored, not treated as an error;
    // transparency then comes from alpha if there is any, else the image is opaque.
    bool useMask = mask && HasMask(list) && kwplat::cc::ReadBitmapPixels(mask, mw, mh, mpx) && mw >= w && mh >= h;
    // AppendCells indexes the mask with the image's width, so a wider mask would be read skewed.
    // Extra rows at the bottom do no harm.
    if (useMask && mw != w) {  // re-pitch a wider mask to the image's width
        std::vector<uint32_t> cut(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) cut[size_t(y) * size_t(w) + size_t(x)] = mpx[size_t(y) * size_t(mw) + size_t(x)];
        mpx.swap(cut);
    }
    return AppendCells(list, w, h, px, useMask ? &mpx : nullptr, HasMask(list) ? &alpha : nullptr);
}

int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF maskColor) {
    if (!Valid(list)) return -1;
    int w, h;
    std::vector<uint32_t> px;
    if (!kwplat::cc::ReadBitmapPixels(image, w, h, px)) return -1;
    std::vector<uint32_t> mpx(px.size(), 0);
    // The key arrives as a COLORREF and the pixels are 0x00RRGGBB, so one side must be swapped
    // before comparing.
    uint32_t key = Swap(maskColor) & 0xFFFFFF;
    // Otherwise the mask stays all zero and every pixel is opaque.
    if (HasMask(list) && maskColor != CLR_NONE)
        for (size_t i = 0; i < px.size(); ++i) mpx[i] = (px[i] & 0xFFFFFF) == key ? kClear : 0;
    return AppendCells(list, w, h, px, &mpx, nullptr);
}

BOOL ImageList_Replace(HIMAGELIST list, int index, HBITMAP image, HBITMAP mask) {
    if (!Valid(list) || index < 0 || index >= list->count) return FALSE;
    int w, h, mw, mh;
    std::vector<uint32_t> px, mpx;
    std::vector<uint8_t> alpha;
    if (!kwplat::cc::ReadBitmapPixels(image, w, h, px, &alpha)) return FALSE;
    // Here the mask must match the image's size exactly, unlike in ImageList_Add, as there is no
    // re-pitching.
    bool useMask = mask && HasMask(list) && kwplat::cc::ReadBitmapPixels(mask, mw, mh, mpx) && mw == w && mh == h;
    return AppendCells(list, w, h, px, useMask ? &mpx : nullptr, HasMask(list) ? &alpha : nullptr, index) >= 0;
}

int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon) {
    // An index of -1 adds a new image; AppendCells takes the same value as its request to append.
    if (!Valid(list) || index < -1 || index >= list->count) return -1;
    const kwplat::res::ImageRecord* rec = kwplat::res::ImageOf(icon);
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    std::vector<uint8_t> alpha;
    if (rec && !rec->dib.empty()) {
        if (!kwplat::cc::DecodePackedDib(rec->dib.data(), rec->dib.size(), w, h, px, &alpha)) return -1;
    } else if (rec) {
        // A system icon without pixels: drawn by the window system's stock painter.
        HBITMAP tmp = kwplat::cc::MakeDib(list->cx, list->cy, nullptr);
        HDC mem = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(mem, tmp);
        RECT r{0, 0, list->cx, list->cy};
        FillRect(mem, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        kwplat::dlg::DrawStockIcon(mem, 0, 0, std::min(list->cx, list->cy), rec->stockId);
        // Deselected before ReadBitmapPixels, which reads through GetDIBits.
        SelectObject(mem, old);
        DeleteDC(mem);
        bool ok = kwplat::cc::ReadBitmapPixels(tmp, w, h, px);
        DeleteObject(tmp);
        if (!ok) return -1;
    } else {
        return -1;
    }
    // An icon of another size is fitted to the cell by nearest pixel.
    std::vector<uint32_t> fit(CellPixels(list));
    // Left empty when the icon gives no opacity, which AppendCells takes as fully opaque.
    std::vector<uint8_t> fitAlpha(alpha.empty() ? 0 : fit.size());
    for (int y = 0; y < list->cy; ++y)
        for (int x = 0; x < list->cx; ++x) {
            // Integer division picks the source pixel: for a 48-wide icon in a 32-wide cell,
            // column 5 reads 5 * 48 / 32 = 7.
            size_t s = size_t(y * h / list->cy) * size_t(w) + size_t(x * w / list->cx);
            size_t d = size_t(y) * size_t(list->cx) + size_t(x);
            fit[d] = px[s];
            if (!alpha.empty()) fitAlpha[d] = alpha[s];
        }
    return AppendCells(list, list->cx, list->cy, fit, nullptr, &fitAlpha, index);
}

BOOL ImageList_Remove(HIMAGELIST list, int index) {
    if (!Valid(list) || index < -1 || index >= list->count) return FALSE;
    if (index == -1) {
        list->count = 0;
        list->image.clear();
        list->mask.clear();
    } else {
        // Cuts the same range out of both vectors, so later images move down and their indices
        // drop by one.
        auto from = static_cast<ptrdiff_t>(CellPixels(list) * size_t(index));
        auto n = static_cast<ptrdiff_t>(CellPixels(list));
        list->image.erase(list->image.begin() + from, list->image.begin() + from + n);
        list->mask.erase(list->mask.begin() + from, list->mask.begin() + from + n);
        --list->count;
    }
    list->dirty = true;
    return TRUE;
}

BOOL ImageList_Copy(HIMAGELIST dst, int iDst, HIMAGELIST src, int iSrc, UINT flags) {
    (void)flags;  // copy only: the source image stays
    // Cells are copied as raw blocks, so both lists need the same cell size, and the target index
    // must already exist.
    if (!Valid(dst) || !Valid(src) || dst->cx != src->cx || dst->cy != src->cy || iSrc < 0 || iSrc >= src->count ||
        iDst < 0 || iDst >= dst->count)
        return FALSE;
    std::copy_n(src->image.begin() + static_cast<ptrdiff_t>(CellPixels(src) * size_t(iSrc)), CellPixels(src),
                dst->image.begin() + static_cast<ptrdiff_t>(CellPixels(dst) * size_t(iDst)));
    std::copy_n(src->mask.begin() + static_cast<ptrdiff_t>(CellPixels(src) * size_t(iSrc)), CellPixels(src),
                dst->mask.begin() + static_cast<ptrdiff_t>(CellPixels(dst) * size_t(iDst)));
    dst->dirty = true;
    return TRUE;
}

BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style) {
    if (!Valid(list)) return FALSE;
    // Zeros stand for the whole image from its corner; CLR_DEFAULT picks the list's own background
    // and the system highlight as tint.
    return DrawCore(list, index, dc, x, y, 0, 0, 0, 0, CLR_DEFAULT, CLR_DEFAULT, style, SRCCOPY);
}

BOOL ImageList_DrawEx(HIMAGELIST list, int index, HDC dc, int x, int y, int dx, int dy, COLORREF bk, COLORREF fg,
                      UINT style) {
    if (!Valid(list)) return FALSE;
    return DrawCore(list, index, dc, x, y, dx, dy, 0, 0, bk, fg, style, SRCCOPY);
}

BOOL ImageList_DrawIndirect(IMAGELISTDRAWPARAMS* p) {
    // A record that ends before fState is accepted, since the fields read below all lie ahead of
    // it. The size is tested before himl is read.
    if (!p || p->cbSize < offsetof(IMAGELISTDRAWPARAMS, fState) || !Valid(p->himl)) return FALSE;
    return DrawCore(p->himl, p->i, p->hdcDst, p->x, p->y, p->cx, p->cy, p->xBitmap, p->yBitmap, p->rgbBk, p->rgbFg,
                    p->fStyle, p->dwRop);
}

BOOL ImageList_GetImageInfo(HIMAGELIST list, int index, IMAGEINFO* info) {
    if (!Valid(list) || !info || index < 0 || index >= list->count) return FALSE;
    // Makes the bitmaps current before handing them out. The list keeps ownership: the caller must
    // not delete them, and they end with the next rebuild or with the list.
    Sync(list);
    info->hbmImage = list->dibImage;
    info->hbmMask = HasMask(list) ? list->dibMask : nullptr;
    info->Unused1 = info->Unused2 = 0;
    // Images lie in a vertical strip, so with height 16 image 2 covers rows 32 up to 48.
    info->rcImage = RECT{0, index * list->cy, list->cx, (index + 1) * list->cy};
    return TRUE;
}

HIMAGELIST ImageList_LoadImageA(HINSTANCE instance, LPCSTR name, int cx, int grow, COLORREF mask, UINT type,
                                UINT flags) {
    if (type != IMAGE_BITMAP || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    if (flags & LR_LOADFROMFILE) {
        if (!kwplat::cc::ReadBmpFile(name, w, h, px)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
    } else {
        HBITMAP bm = LoadBitmapA(instance, name);
        if (!bm) return nullptr;
        bool ok = kwplat::cc::ReadBitmapPixels(bm, w, h, px);
        // The loaded bitmap is needed only for reading, so it is released before the result is
        // checked.
        kwplat::res::DestroyImage(bm);
        if (!ok) {
            SetLastError(ERROR_INVALID_DATA);
            return nullptr;
        }
    }
    if (cx <= 0) cx = h;  // square images when no width is given
    // The picture is one row of images and its height becomes the cell height: 64 by 16 with no
    // width given makes four images of 16 by 16.
    HIMAGELIST list = ImageList_Create(cx, h, mask == CLR_NONE ? ILC_COLOR32 : (ILC_COLOR32 | ILC_MASK), w / cx, grow);
    if (!list) return nullptr;
    std::vector<uint32_t> mpx(px.size(), 0);
    if (mask != CLR_NONE) {
        // CLR_DEFAULT takes the top-left pixel's colour as the transparent one.
        uint32_t key = mask == CLR_DEFAULT ? px[0] & 0xFFFFFF : Swap(mask) & 0xFFFFFF;
        for (size_t i = 0; i < px.size(); ++i) mpx[i] = (px[i] & 0xFFFFFF) == key ? kClear : 0;
    }
    // A picture narrower than cx holds no whole image, and the list is then returned empty. Any
    // other failure to append destroys the list, as the caller never gets its handle.
    if (AppendCells(list, w, h, px, &mpx, nullptr) < 0 && w >= cx) {
        ImageList_Destroy(list);
        return nullptr;
    }
    return list;
}

}  // extern "C"
