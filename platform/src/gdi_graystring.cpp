// Grayed text: the text (or what a caller's routine draws) is drawn black on white into a
// scratch bitmap, and every other pixel of that ink is put on the target in the brush's
// colour, the checkered look of disabled labels. Plain text drawing is gdi_text.cpp's.
// Load: a few disabled labels per repaint; pixel loops over a label-sized picture.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/gdi.h"
#include "platform/window.h"

extern "C" {

BOOL GrayStringA(HDC dc, HBRUSH brush, GRAYSTRINGPROC output, LPARAM data, int length, int x, int y, int width,
                 int height) {
    if (!dc || (!output && !data)) return FALSE;
    const char* text = reinterpret_cast<const char*>(data);
    if (!output && length <= 0) length = static_cast<int>(strlen(text));
    HFONT font = static_cast<HFONT>(GetCurrentObject(dc, OBJ_FONT));
    if (width <= 0 || height <= 0) {
        if (output) return FALSE;  // nothing to measure a caller's drawing by
        SIZE extent{};
        HDC measure = CreateCompatibleDC(dc);
        if (font) SelectObject(measure, font);
        GetTextExtentPoint32A(measure, text, length, &extent);
        DeleteDC(measure);
        if (width <= 0) width = extent.cx;
        if (height <= 0) height = extent.cy;
    }
    if (width <= 0 || height <= 0) return TRUE;  // nothing to show

    HDC mem = CreateCompatibleDC(dc);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP picture = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!mem || !picture || !bits) {
        if (picture) DeleteObject(picture);
        if (mem) DeleteDC(mem);
        return FALSE;
    }
    HGDIOBJ oldBitmap = SelectObject(mem, picture);
    RECT all{0, 0, width, height};
    FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    if (font) SelectObject(mem, font);
    SetTextColor(mem, RGB(0, 0, 0));
    SetBkMode(mem, TRANSPARENT);
    BOOL drawn = output ? output(mem, data, length) : TextOutA(mem, 0, 0, text, length);

    COLORREF colour = GetSysColor(COLOR_WINDOWTEXT);
    LOGBRUSH lb{};
    if (brush && GetObjectA(brush, sizeof lb, &lb) == sizeof lb) colour = lb.lbColor;
    if (drawn) {
        const auto* px = static_cast<const uint32_t*>(bits);
        for (int row = 0; row < height; ++row)
            for (int col = 0; col < width; ++col) {
                // The checker is fixed to the target's coordinates so that neighbours line up.
                if (((x + col + y + row) & 1) != 0) continue;
                uint32_t p = px[size_t(row) * size_t(width) + size_t(col)];
                int darkest = std::min({int(p & 0xFF), int((p >> 8) & 0xFF), int((p >> 16) & 0xFF)});
                if (darkest < 128) SetPixel(dc, x + col, y + row, colour);
            }
    }
    SelectObject(mem, oldBitmap);
    DeleteObject(picture);
    DeleteDC(mem);
    return drawn;
}

}  // extern "C"
