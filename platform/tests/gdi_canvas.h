// Test helpers for pixels: a memory DC drawing into a 32-bit top-down DIB section whose pixels
// the test reads directly (0x00RRGGBB per pixel), and which way a drawn arrow points.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/gdi.h"

struct GdiCanvas {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    uint32_t* bits = nullptr;
    int w, h;
    GdiCanvas(int width, int height, uint32_t fill = 0xFFFFFF) : w(width), h(height) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = -h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* p = nullptr;
        bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint32_t*>(p);
        dc = CreateCompatibleDC(nullptr);
        old = SelectObject(dc, bitmap);
        Clear(fill);
    }
    ~GdiCanvas() {
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    void Clear(uint32_t v) {
        for (int i = 0; i < w * h; ++i) bits[i] = v;
    }
    uint32_t At(int x, int y) const { return bits[y * w + x] & 0xFFFFFF; }
    // Bounding box of pixels differing from `bg`; empty (0,0,0,0) when none.
    RECT Ink(uint32_t bg = 0xFFFFFF) const {
        RECT r{w, h, 0, 0};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (At(x, y) != bg) {
                    if (x < r.left) r.left = x;
                    if (y < r.top) r.top = y;
                    if (x + 1 > r.right) r.right = x + 1;
                    if (y + 1 > r.bottom) r.bottom = y + 1;
                }
        if (r.right == 0) return RECT{0, 0, 0, 0};
        return r;
    }
    int Count(uint32_t v) const {
        int n = 0;
        for (int i = 0; i < w * h; ++i) n += (bits[i] & 0xFFFFFF) == v;
        return n;
    }
};

// A system colour as the pixels hold it (0x00RRGGBB).
inline uint32_t SysColorPixel(int sysColor) {
    const COLORREF c = GetSysColor(sysColor);
    return uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c);
}

// Which way the triangle of `ink` pixels inside `area` of a pixel buffer points: 'U', 'D', 'L'
// or 'R' for the side of its one-pixel tip, each row (or column) two pixels wider than the one
// before; '-' when there is no ink, '?' when the ink is no such triangle.
inline char ArrowPointing(const uint32_t* px, int stride, RECT area, uint32_t ink) {
    auto on = [&](int x, int y) { return (px[size_t(y) * size_t(stride) + size_t(x)] & 0xFFFFFF) == ink; };
    RECT box{area.right, area.bottom, area.left, area.top};
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x)
            if (on(x, y)) {
                box.left = std::min<LONG>(box.left, x), box.top = std::min<LONG>(box.top, y);
                box.right = std::max<LONG>(box.right, x + 1), box.bottom = std::max<LONG>(box.bottom, y + 1);
            }
    if (box.right <= box.left) return '-';
    const int w = box.right - box.left, h = box.bottom - box.top;
    const bool vertical = w >= h;  // the base lies across the rows
    const int lines = vertical ? h : w;
    if ((vertical ? w : h) != 2 * lines - 1) return '?';
    auto count = [&](int line) {
        int n = 0;
        for (int k = 0; k < (vertical ? w : h); ++k)
            n += vertical ? on(box.left + k, box.top + line) : on(box.left + line, box.top + k);
        return n;
    };
    bool tipFirst = true, tipLast = true;
    for (int i = 0; i < lines; ++i) {
        tipFirst = tipFirst && count(i) == 2 * i + 1;
        tipLast = tipLast && count(lines - 1 - i) == 2 * i + 1;
    }
    if (tipFirst == tipLast) return '?';
    return vertical ? (tipFirst ? 'U' : 'D') : (tipFirst ? 'L' : 'R');
}
