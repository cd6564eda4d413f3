// Test helper: a memory DC drawing into a 32-bit top-down DIB section whose pixels the test
// reads directly (0x00RRGGBB per pixel).
#pragma once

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
