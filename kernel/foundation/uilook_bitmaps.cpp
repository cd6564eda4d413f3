// Bitmap helpers of the UI look: recolouring the background of a bitmap, loading a 16-colour
// resource bitmap with six of its standard colours replaced, transparency masks, and the
// marker flags drawn on time rulers. Resource data is checked for size before it is read.
// Load: bitmaps are recoloured when a view is made, markers drawn on every ruler paint.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/uilook.h"
#include "platform/memory.h"

using namespace kwbytes;

BOOL KwBitmapColorTranslate(HDC dc, const BITMAP* bitmap, COLORREF color) {
    if (!dc || !bitmap) return FALSE;
    if (bitmap->bmPlanes * bitmap->bmBitsPixel == 1) return TRUE;
    const COLORREF from = GetPixel(dc, 0, 0);
    if (from == color) return TRUE;
    const int w = bitmap->bmWidth, h = bitmap->bmHeight;
    HBITMAP mask = CreateBitmap(w, h, 1, 1, nullptr);
    if (!mask) return FALSE;
    HDC maskDC = CreateCompatibleDC(dc);
    if (!maskDC) {
        DeleteObject(mask);
        return FALSE;
    }
    HGDIOBJ oldMask = SelectObject(maskDC, mask);
    // The mask is set where the bitmap has the colour of its first pixel.
    COLORREF oldBk = SetBkColor(dc, from);
    BitBlt(maskDC, 0, 0, w, h, dc, 0, 0, SRCCOPY);
    // Where the mask is set the brush replaces the pixel; elsewhere the pixel stays.
    HBRUSH brush = CreateSolidBrush(color);
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    SetBkColor(dc, RGB(255, 255, 255));
    COLORREF oldText = SetTextColor(dc, RGB(0, 0, 0));
    BitBlt(dc, 0, 0, w, h, maskDC, 0, 0, 0xE20746);
    SetTextColor(dc, oldText);
    SetBkColor(dc, oldBk);
    SelectObject(dc, oldBrush);
    DeleteObject(brush);
    SelectObject(maskDC, oldMask);
    DeleteDC(maskDC);
    DeleteObject(mask);
    return TRUE;
}

HBITMAP KwLoadUIBitmapEx(HKWLANG lang, LPCSTR name, COLORREF black, COLORREF lightGrey, COLORREF darkGrey,
                         COLORREF white, COLORREF yellow, COLORREF green) {
    DWORD size = 0;
    HGLOBAL res = KwLoadResourceCustom(lang, name, RT_BITMAP, &size);
    const auto* data = static_cast<const BYTE*>(res);
    if (!data || size < 40 + 16 * 4 || GetLE32(data) != 40) return nullptr;
    // The pixels follow a table of 16 colours: they must be there in full.
    const auto width = static_cast<int32_t>(GetLE32(data + 4));
    const auto height = static_cast<int32_t>(GetLE32(data + 8));
    const uint32_t bits = GetLE16(data + 14);
    // Only 16-colour pictures have the table that the six colours are written into.
    if (width <= 0 || width > 32768 || height == 0 || height < -32768 || height > 32768 || bits != 4) return nullptr;
    const uint64_t stride = ((uint64_t(width) * bits + 31) / 32) * 4;
    const uint64_t rows = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
    if (40 + 64 + stride * rows > size) return nullptr;
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!copy) return nullptr;
    auto* p = static_cast<BYTE*>(GlobalLock(copy));
    if (!p) {
        GlobalFree(copy);
        return nullptr;
    }
    std::memcpy(p, data, size);
    p[32] = 16, p[33] = p[34] = p[35] = 0;  // colours used: the 16 of the table
    const struct {
        int entry;
        COLORREF color;
    } replace[] = {{0, black}, {7, lightGrey}, {8, darkGrey}, {15, white}, {11, yellow}, {10, green}};
    for (const auto& r : replace) {
        BYTE* q = p + 40 + r.entry * 4;  // RGBQUAD: blue, green, red, reserved
        q[0] = GetBValue(r.color);
        q[1] = GetGValue(r.color);
        q[2] = GetRValue(r.color);
        q[3] = 0;
    }
    HDC screen = GetDC(nullptr);
    HBITMAP bm = CreateDIBitmap(screen, reinterpret_cast<const BITMAPINFOHEADER*>(p), CBM_INIT, p + 40 + 64,
                                reinterpret_cast<const BITMAPINFO*>(p), DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    GlobalUnlock(copy);
    GlobalFree(copy);
    return bm;
}

HBITMAP KwCreateBitmapMask(HDC dc, HBITMAP bitmap, COLORREF transparent) {
    BITMAP bm{};
    if (!bitmap || !GetObjectA(bitmap, sizeof bm, &bm)) return nullptr;
    HDC screen = dc ? nullptr : GetDC(nullptr);
    HDC ref = dc ? dc : screen;
    HBITMAP mask = CreateBitmap(bm.bmWidth, bm.bmHeight, 1, 1, nullptr);
    HDC src = CreateCompatibleDC(ref), dst = CreateCompatibleDC(ref);
    if (mask && src && dst) {
        HGDIOBJ oldSrc = SelectObject(src, bitmap), oldDst = SelectObject(dst, mask);
        SetBkColor(src, transparent);
        BitBlt(dst, 0, 0, bm.bmWidth, bm.bmHeight, src, 0, 0, SRCCOPY);
        // The transparent pixels become black in the bitmap (D and not S).
        SetBkColor(src, RGB(255, 255, 255));
        SetTextColor(src, RGB(0, 0, 0));
        BitBlt(src, 0, 0, bm.bmWidth, bm.bmHeight, dst, 0, 0, 0x220326);
        SelectObject(src, oldSrc);
        SelectObject(dst, oldDst);
    } else if (mask) {
        DeleteObject(mask);
        mask = nullptr;
    }
    if (src) DeleteDC(src);
    if (dst) DeleteDC(dst);
    if (screen) ReleaseDC(nullptr, screen);
    return mask;
}

int KwMarker_Create(HDC dc, const RECT* rect, int kind, COLORREF color, COLORREF light, COLORREF dark) {
    if (!dc || !rect) return 0;
    const int L = rect->left, T = rect->top, B = rect->bottom - 1;
    const int w = rect->right - rect->left, h = rect->bottom - rect->top;
    const int X = L + std::min(w, h - 1) - 1;
    auto scale = [](COLORREF c, bool lighter) {
        auto ch = [&](int v) { return lighter ? (2 * v + 255) / 3 : 2 * v / 3; };
        return RGB(ch(GetRValue(c)), ch(GetGValue(c)), ch(GetBValue(c)));
    };
    COLORREF darkC = dark == static_cast<COLORREF>(-1) ? scale(color, false) : dark;
    COLORREF lightC = light == static_cast<COLORREF>(-1) ? scale(color, true) : light;
    POINT pts[5];
    switch (kind) {
        case 1:
            pts[0] = {L, T + h - w}, pts[1] = {L, T}, pts[2] = {X, T}, pts[3] = {X, B};
            break;
        case 2:
            pts[0] = {L, B}, pts[1] = {L, T}, pts[2] = {X, T + w - 1}, pts[3] = {X, B};
            break;
        case 3:
            pts[0] = {L, B}, pts[1] = {L, T + w - 1}, pts[2] = {X, T}, pts[3] = {X, B};
            break;
        default:
            pts[0] = {L, B}, pts[1] = {L, T}, pts[2] = {X, T}, pts[3] = {X, T + h - w};
            break;
    }
    pts[4] = pts[0];
    HBRUSH brush = CreateSolidBrush(color);
    HPEN darkPen = CreatePen(PS_SOLID, 1, darkC), lightPen = CreatePen(PS_SOLID, 1, lightC);
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    HGDIOBJ oldPen = SelectObject(dc, darkPen);
    Polygon(dc, pts, 5);
    SelectObject(dc, lightPen);
    MoveToEx(dc, pts[2].x, pts[2].y, nullptr);
    LineTo(dc, pts[1].x, pts[1].y);
    LineTo(dc, pts[0].x, pts[0].y);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(brush);
    DeleteObject(darkPen);
    DeleteObject(lightPen);
    return 0;
}
