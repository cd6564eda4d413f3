// A packed DIB owned by a test, zero-filled, with its rows addressed from the top.
#pragma once

#include <gtest/gtest.h>

#include "kernel/imaging/kwimaging.h"

namespace kwimagingtest {

struct Dib {
    BITMAPINFOHEADER* h = nullptr;
    Dib(KWPIXELTYPE t, LONG w, LONG hgt, const RGBQUAD* table = nullptr, int n = 0) {
        EXPECT_EQ(KwDibAlloc(&h, t, w, hgt, table, n, KWDIBALLOC_ZEROINIT), S_OK);
    }
    Dib(const Dib&) = delete;
    Dib& operator=(const Dib&) = delete;
    ~Dib() { KwDibFree(h, 0); }
    BYTE* Bits() const { return KwDibGetBits(h); }
    LONG Stride() const { return KwDibGetStride(h, 0); }
    // Image row y counted from the top.
    BYTE* Row(LONG y) const { return Bits() + static_cast<ptrdiff_t>(h->biHeight - 1 - y) * Stride(); }
    RGBQUAD* Colours() const { return reinterpret_cast<RGBQUAD*>(reinterpret_cast<BYTE*>(h) + h->biSize); }
};

}  // namespace kwimagingtest
