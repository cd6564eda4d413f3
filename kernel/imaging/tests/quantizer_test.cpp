// The colour quantizer (inverse colour map of a palette), palette optimisation, and the copies
// into palettised images that use them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/kwxchg.h"
#include "kernel/imaging/tests/expected_table.h"
#include "kernel/imaging/tests/testdib.h"

namespace {

using kwimagingtest::Dib;
using kwimagingtest::Expected;

// Packs three 5-bit channels into a map index with red on top, so Cell(1, 1, 1) is 1024 + 32 + 1 =
// 1057. Nothing is masked: an argument above 31 would spill into the next channel.
int Cell(int r5, int g5, int b5) {
    return (r5 << 10) | (g5 << 5) | b5;
}

struct Map {
    // Starts null because an ASSERT can leave a test before a map exists, and the destructor runs
    // on that path too. The struct owns the block, so a copy of it would free the block twice.
    tKWCOLORQUANTIZER* p = nullptr;
    ~Map() { kwimaging::FreeBlock(p); }
};

TEST(ColourQuantizer, BlackAndWhiteSplitByDistance) {
    const RGBQUAD bw[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    Dib pal(KWPT_PAL8, 1, 1, bw, 2);
    Map m;
    ASSERT_EQ(KwDibCreateColorQuantizer(&m.p, pal.h), S_OK);
    // With equal channel weights, the squared distance to black minus that to white is linear in r
    // + g + b. One threshold on the sum therefore describes the whole cube.
    const int split = int(Expected().at("quantizer_black_white_split")[0]);
    for (int r = 0; r < 32; ++r)
        for (int g = 0; g < 32; ++g)
            for (int b = 0; b < 32; ++b) ASSERT_EQ(m.p[Cell(r, g, b)], r + g + b >= split ? 1 : 0) << r << g << b;
}

TEST(ColourQuantizer, FirstEntryOfACellWinsAndEmptyPalettesAreRefused) {
    const RGBQUAD two[2] = {{8, 8, 8, 0}, {9, 10, 11, 0}};  // one 5-bit cell (1, 1, 1)
    Dib pal(KWPT_PAL8, 1, 1, two, 2);
    Map m;
    ASSERT_EQ(KwDibCreateColorQuantizer(&m.p, pal.h), S_OK);
    // Entry 1 falls into the cell entry 0 already holds (9, 10 and 11 all give 1 when shifted
    // right by 3), so index 1 may not appear in any cell.
    for (int c = 0; c < KWXCHG_INVERSEMAPSIZE; ++c) ASSERT_EQ(m.p[c], 0) << c;

    Dib none(KWPT_PAL8, 1, 1);
    none.h->biClrUsed = 0;
    // A non-null marker that is only compared, never dereferenced: a refused palette must leave
    // the caller's pointer as it was, whereas running out of memory sets it to null.
    tKWCOLORQUANTIZER* untouched = reinterpret_cast<tKWCOLORQUANTIZER*>(&m);
    EXPECT_EQ(KwDibCreateColorQuantizer(&untouched, none.h), E_INVALIDARG);
    EXPECT_EQ(untouched, reinterpret_cast<tKWCOLORQUANTIZER*>(&m));
}

// Index 255 is a palette entry like any other: it keeps the cells nearest to it instead of
// being taken for "not yet assigned" and overrun by its neighbours.
TEST(ColourQuantizer, EntryTwoFiftyFiveKeepsItsCells) {
    // Entries 0 to 254 are all black and share one cell, so the dark side must hold index 0 and
    // only entry 255 can claim the light side.
    RGBQUAD table[256] = {};
    table[255] = {255, 255, 255, 0};
    Dib pal(KWPT_PAL8, 1, 1, table, 256);
    Map m;
    ASSERT_EQ(KwDibCreateColorQuantizer(&m.p, pal.h), S_OK);
    const int split = int(Expected().at("quantizer_black_white_split")[0]);
    int wrong = 0;
    for (int c = 0; c < KWXCHG_INVERSEMAPSIZE; ++c) {
        // Undoes the packing in Cell: red from the top bits, then green, then blue.
        const int sum = (c >> 10) + ((c >> 5) & 31) + (c & 31);
        wrong += m.p[c] != (sum >= split ? 255 : 0);
    }
    EXPECT_EQ(wrong, 0);
}

TEST(ColourQuantizer, OutOfMemoryLeavesNothingAllocated) {
    const RGBQUAD one[1] = {{1, 2, 3, 0}};
    Dib pal(KWPT_PAL8, 1, 1, one, 1);
    // Both values must make the call fail, so the first and the second allocation are each tried
    // as the one that fails.
    for (int failing : {0, 1}) {
        tKWCOLORQUANTIZER* q = reinterpret_cast<tKWCOLORQUANTIZER*>(&failing);
        kwimaging::FailBlockAllocAfter(failing);
        EXPECT_EQ(KwDibCreateColorQuantizer(&q, pal.h), E_OUTOFMEMORY);
        // Switched off before the next check. The check above is an EXPECT because an early return
        // would leave the failure setting on for later tests.
        kwimaging::FailBlockAllocAfter(-1);
        EXPECT_EQ(q, nullptr);
    }
}

TEST(PaletteOptimisation, OneEntryPerBoxFromTheFirstCell) {
    // Three colours far apart: the smallest boxes hold one cell each.
    Dib src(KWPT_RGB24, 3, 1);
    // Every channel is a multiple of 8, so reducing it to five bits loses nothing and the palette
    // can be compared exactly.
    const BYTE colours[3][3] = {{200, 16, 8}, {0, 0, 160}, {40, 248, 96}};  // blue, green, red
    std::memcpy(src.Bits(), colours, sizeof colours);
    RGBQUAD old[16];
    // The 7 in rgbReserved is a marker: an entry that gets written has 0 there, an entry left
    // alone still has 7.
    for (int i = 0; i < 16; ++i) old[i] = {BYTE(i), BYTE(i), BYTE(i), 7};
    Dib pal(KWPT_PAL8, 1, 1, old, 16);
    ASSERT_EQ(KwDibQuantizePalette(pal.h, src.h, nullptr, nullptr, 0, 0), S_OK);
    // Entries in increasing cell number (red counts most): red 8, then 96, then 160.
    const RGBQUAD want[3] = {{200, 16, 8, 0}, {40, 248, 96, 0}, {0, 0, 160, 0}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pal.Colours()[i].rgbBlue, want[i].rgbBlue);
        EXPECT_EQ(pal.Colours()[i].rgbGreen, want[i].rgbGreen);
        EXPECT_EQ(pal.Colours()[i].rgbRed, want[i].rgbRed);
        EXPECT_EQ(pal.Colours()[i].rgbReserved, 0);
    }
    for (int i = 3; i < 16; ++i) EXPECT_EQ(pal.Colours()[i].rgbReserved, 7) << i;
    EXPECT_EQ(pal.h->biClrUsed, 16u);
}

TEST(PaletteOptimisation, RefusalsAndAPaletteTooSmallForAnyBoxSize) {
    Dib src(KWPT_RGB24, 2, 1);
    Dib rgb(KWPT_RGB24, 1, 1);
    EXPECT_EQ(KwDibQuantizePalette(rgb.h, src.h, nullptr, nullptr, 0, 0), E_NOTIMPL);
    Dib none(KWPT_PAL8, 1, 1);
    none.h->biClrUsed = 0;
    EXPECT_EQ(KwDibQuantizePalette(none.h, src.h, nullptr, nullptr, 0, 0), E_INVALIDARG);
    const RECT outside = {5, 5, 9, 9};
    // The same empty palette was refused just above. Here the rectangle misses the 2 x 1 source
    // altogether, and having no pixels to read counts as success before the palette matters.
    EXPECT_EQ(KwDibQuantizePalette(none.h, src.h, nullptr, &outside, 0, 0), S_OK);
    // Pure red and pure blue: no box starting at one reaches the other, so no size ever gives a
    // single box. The search ends and the one entry takes the first box.
    const BYTE redBlue[6] = {0, 0, 255, 255, 0, 0};
    std::memcpy(src.Bits(), redBlue, 6);
    const RGBQUAD grey = {1, 1, 1, 0};
    Dib one(KWPT_PAL8, 1, 1, &grey, 1);
    ASSERT_EQ(KwDibQuantizePalette(one.h, src.h, nullptr, nullptr, 0, 0), S_OK);
    // Blue is cell 31 and red is cell 31 << 10, so blue's box comes first. Its 255 returns as 31
    // << 3 = 248.
    EXPECT_EQ(one.Colours()[0].rgbBlue, 248);
    EXPECT_EQ(one.Colours()[0].rgbRed, 0);
    kwimaging::FailBlockAllocAfter(0);
    EXPECT_EQ(KwDibQuantizePalette(one.h, src.h, nullptr, nullptr, 0, 0), E_OUTOFMEMORY);
    kwimaging::FailBlockAllocAfter(-1);
}

// --- copies into palettised images ------------------------------------------------------------

struct FourColours {
    // RGBQUAD starts with blue, so index 1 is blue, 2 is green and 3 is red.
    RGBQUAD table[4] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}};
};

TEST(PalettisedCopy, ColoursBecomeTheirIndices) {
    const FourColours p;
    Dib src(KWPT_RGB24, 6, 1);
    const BYTE px[6][3] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {250, 10, 5}, {0, 5, 240}};
    std::memcpy(src.Bits(), px, sizeof px);
    for (KWPIXELTYPE t : {KWPT_PAL8, KWPT_PAL4}) {
        for (DWORD mode : {2u, 3u, 0x12u}) {
            SCOPED_TRACE(testing::Message() << t << " mode " << mode);
            Dib dst(t, 8, 1, p.table, 4);
            dst.Bits()[t == KWPT_PAL8 ? 7 : 3] = t == KWPT_PAL8 ? 9 : 0x09;  // pixel 7 stays
            // Columns 1 to 6 make the 4-bit copy begin and end in the middle of a byte. Pixel 6 is
            // the high nibble of byte 3, and writing it must keep the 9 in the low nibble.
            const RECT dr = {1, 0, 7, 1};
            ASSERT_EQ(KwDibCopy(dst.h, nullptr, &dr, 0, src.h, nullptr, nullptr, 0, mode), S_OK);
            const int want[8] = {0, 0, 1, 2, 3, 1, 3, 9};
            for (int i = 0; i < 8; ++i) {
                const int got = t == KWPT_PAL8 ? dst.Bits()[i] : (dst.Bits()[i / 2] >> (i % 2 ? 0 : 4)) & 15;
                EXPECT_EQ(got, want[i]) << i;
            }
        }
    }
}

TEST(PalettisedCopy, ScaledCopiesWriteOnlyPaletteIndices) {
    const FourColours p;
    Dib src(KWPT_RGBA32, 2, 2);
    // Rows are stored bottom first: blue and red form the bottom row, seen in Row(4) of the
    // result, and green and black the top row, seen in Row(0).
    const BYTE px[4][4] = {{255, 0, 0, 255}, {0, 0, 255, 255}, {0, 255, 0, 255}, {0, 0, 0, 255}};
    std::memcpy(src.Bits(), px, sizeof px);
    Dib dst(KWPT_PAL8, 7, 5, p.table, 4);
    ASSERT_EQ(KwDibCopy(dst.h, nullptr, nullptr, 0, src.h, nullptr, nullptr, 0, 3), S_OK);
    for (LONG y = 0; y < 5; ++y)
        for (LONG x = 0; x < 7; ++x) ASSERT_LT(dst.Row(y)[x], 4) << x << "," << y;
    // The corners are the source's own colours.
    EXPECT_EQ(dst.Row(4)[0], 1);
    EXPECT_EQ(dst.Row(4)[6], 3);
    EXPECT_EQ(dst.Row(0)[0], 2);
    EXPECT_EQ(dst.Row(0)[6], 0);
}

TEST(PalettisedCopy, NoTableDrawsNothingAndNoMemoryIsReported) {
    Dib src(KWPT_RGB24, 2, 1);
    std::memset(src.Bits(), 255, 6);
    Dib bare(KWPT_PAL8, 2, 1);
    bare.h->biClrUsed = 0;
    BYTE bits[4] = {7, 7, 7, 7};
    EXPECT_EQ(KwDibCopy(bare.h, bits, nullptr, 4, src.h, nullptr, nullptr, 0, 2), S_OK);
    EXPECT_EQ(bits[0], 7);
    const FourColours p;
    Dib dst(KWPT_PAL8, 2, 1, p.table, 4);
    std::memset(dst.Bits(), 7, 2);
    // In units of 1/16384 pixel: x from 0.5 to 2 and y from 0 to 1, so the left edge cuts pixel 0
    // in half.
    const RECT q = {8192, 0, 32768, 16384};
    for (DWORD flags : {2u, 3u | KWDIBCOPY_SUBPIXEL}) {
        kwimaging::FailBlockAllocAfter(0);
        EXPECT_EQ(KwDibCopy(dst.h, nullptr, flags & KWDIBCOPY_SUBPIXEL ? &q : nullptr, 0, src.h, nullptr, nullptr, 0,
                            flags),
                  E_OUTOFMEMORY)
            << flags;
        kwimaging::FailBlockAllocAfter(-1);
        EXPECT_EQ(dst.Bits()[0], 7);
    }
}

}  // namespace
