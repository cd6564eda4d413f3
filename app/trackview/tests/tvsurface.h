// A 32-bit top-down drawing surface for the track view's picture tests: drawn into through its
// DC, read back per pixel, saved as a screenshot.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace tvtest {

// Selects a DIB section into a memory DC, so GDI output lands in memory that bits points to; the
// object owns both handles, and copying is deleted because a copy would free them twice.
struct Surface {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    DWORD* bits = nullptr;
    int width, height;
    Surface(int w, int h) : width(w), height(h) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = w;
        // A negative height puts row 0 at the top, which the y * width index in At relies on.
        bi.bmiHeader.biHeight = -h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* p = nullptr;
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<DWORD*>(p);
        old = SelectObject(dc, bitmap);
    }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    ~Surface() {
        // The bitmap has to leave the DC first, since GDI does not delete one that is still
        // selected.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    COLORREF At(int x, int y) const {
        const DWORD v = bits[y * width + x];
        // Pixels hold red in the high byte, COLORREF in the low one: 0x112233 becomes 0x332211.
        return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }
    void Save(const char* name) const {
        std::vector<uint32_t> px(bits, bits + width * height);
        kwtest::SavePng(kwtest::ScreenshotDir("trackview") + "/" + name, px, width, height);
    }
};

}  // namespace tvtest
