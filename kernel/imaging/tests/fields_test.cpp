// Interlaced frames: which rows KwDibCopyInterlace keeps and which it rebuilds (and from which
// neighbours) for whole images, sub-rectangles, Q14 rectangles, rectangles reaching outside the
// images and in place; the floor average on both channel widths; which rows KwDibMergeFields
// weaves; and the refusals of both.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/tests/testdib.h"

namespace {

using kwimagingtest::Dib;

constexpr LONG kW = 5;  // four pixels and one more: both the fours and the single-pixel path
// The source bytes run from 0 to 126, so 0xEE (238) can't be mistaken for a copied or an averaged
// value.
constexpr BYTE kUntouched = 0xEE;

// For the seven rows and five columns used here the largest value is 20 * 6 + 4 + 2 = 126, so
// nothing wraps in a BYTE. Rows are 20 apart while x + c adds at most 6, so no two rows share a
// value.
BYTE SourceByte(LONG y, LONG x, int c) {
    return BYTE(20 * y + x + c);
}

void FillSource(const Dib& s) {
    for (LONG y = 0; y < s.h->biHeight; ++y)
        for (LONG x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c) s.Row(y)[x * 3 + c] = SourceByte(y, x, c);
}

// What a destination row must hold: a copy of source row a (a == b), the average of rows a and
// b, or nothing written (a < 0).
struct RowFrom {
    LONG a, b;
};
// Naming the same row twice lets one formula serve copies too: (v + v) / 2 gives v back exactly.
constexpr RowFrom kKeep0{0, 0}, kKeep1{1, 1}, kKeep2{2, 2}, kKeep3{3, 3}, kKeep4{4, 4}, kKeep5{5, 5}, kKeep6{6, 6},
    kNone{-1, -1};

struct InterlaceCase {
    const char* name;
    int field;
    // When false, both images get a null rectangle, which means the whole image, and rect is
    // ignored.
    bool useRect;
    RECT rect;  // both images
    DWORD flags;
    std::vector<RowFrom> rows;  // seven picture rows
};

// An ASSERT in a helper ends only the helper, so the caller goes on to its next case; the name in
// the message tells which case failed.
void CheckRows(const Dib& d, const std::vector<RowFrom>& rows, const char* name) {
    for (LONG y = 0; y < LONG(rows.size()); ++y)
        for (LONG x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c) {
                const RowFrom r = rows[size_t(y)];
                // The sum is an int, so two bytes can't overflow, and the division rounds down.
                // For rows 1 and 3 at x = 4, c = 2 this is (26 + 66) / 2 = 46.
                const int want = r.a < 0 ? kUntouched : (SourceByte(r.a, x, c) + SourceByte(r.b, x, c)) / 2;
                ASSERT_EQ(d.Row(y)[x * 3 + c], want) << name << " row " << y << " x " << x << " c " << c;
            }
}

TEST(CopyInterlace, KeepsOneFieldAndRebuildsTheOtherFromNeighboursInsideTheRectangle) {
    // Scaling by one whole pixel makes the Q14 rectangle below equal to {0, 1, 5, 6}, so it must
    // give the same rows as the plain rectangle before it.
    const LONG q = KWQ14_ONE;
    // Which rows are kept goes by the row number in the image, not in the rectangle. With a
    // rectangle over rows 1 to 5 and field 1, rows 2 and 4 are kept; row 1 then has only row 2 to
    // copy, because row 0 lies outside, and row 5 has only row 4.
    const InterlaceCase cases[] = {
        {"field 1 keeps the even rows", 1, false, {}, 3, {kKeep0, {0, 2}, kKeep2, {2, 4}, kKeep4, {4, 6}, kKeep6}},
        {"field 0 keeps the odd rows; the edges copy their one neighbour",
         0,
         false,
         {},
         3,
         {kKeep1, kKeep1, {1, 3}, kKeep3, {3, 5}, kKeep5, kKeep5}},
        {"rows outside the rectangle are neither read nor written",
         1,
         true,
         {0, 1, kW, 6},
         3,
         {kNone, kKeep2, kKeep2, {2, 4}, kKeep4, kKeep4, kNone}},
        {"Q14 rectangles at whole pixels",
         1,
         true,
         {0, q, kW * q, 6 * q},
         3 | KWDIB_SUBPIXELRECTS,
         {kNone, kKeep2, kKeep2, {2, 4}, kKeep4, kKeep4, kNone}},
        {"another field value rebuilds every row",
         2,
         false,
         {},
         3,
         {kKeep1, {0, 2}, {1, 3}, {2, 4}, {3, 5}, {4, 6}, kKeep5}},
        {"a one-row rectangle rebuilds from itself",
         1,
         true,
         {0, 3, kW, 4},
         3,
         {kNone, kNone, kNone, kKeep3, kNone, kNone, kNone}},
        {"a rectangle reaching outside is cut to the images",
         1,
         true,
         {-2, -3, kW + 4, 5},
         3,
         {kKeep0, {0, 2}, kKeep2, {2, 4}, kKeep4, kNone, kNone}},
        {"the generic path averages the same way",
         0,
         false,
         {},
         3 | KWXCHG_GENERIC,
         {kKeep1, kKeep1, {1, 3}, kKeep3, {3, 5}, kKeep5, kKeep5}},
    };
    for (const auto& k : cases) {
        Dib s(KWPT_RGB24, kW, 7), d(KWPT_RGB24, kW, 7);
        FillSource(s);
        std::memset(d.Bits(), kUntouched, d.h->biSizeImage);
        const RECT* r = k.useRect ? &k.rect : nullptr;
        ASSERT_EQ(KwDibCopyInterlace(d.h, nullptr, r, 0, s.h, nullptr, r, 0, k.field, k.flags), S_OK) << k.name;
        CheckRows(d, k.rows, k.name);
        // In place with field 0 or 1 the rebuilt rows read only kept rows: the same picture.
        if (k.field == 0 || k.field == 1) {
            Dib p(KWPT_RGB24, kW, 7);
            FillSource(p);
            // Rows the case must not touch get the marker beforehand, since in place there is no
            // separate destination to hold it. Reading one would show as well: mixing marker row 0
            // into row 1 would give (238 + 40) / 2 = 139 instead of 40.
            for (LONG y = 0; y < 7; ++y)
                if (k.rows[size_t(y)].a < 0) std::memset(p.Row(y), kUntouched, size_t(kW) * 3);
            ASSERT_EQ(KwDibCopyInterlace(p.h, nullptr, r, 0, p.h, nullptr, r, 0, k.field, k.flags), S_OK) << k.name;
            CheckRows(p, k.rows, k.name);
        }
    }
}

TEST(CopyInterlace, AveragesRoundDownOnByteAndWordChannels) {
    Dib s(KWPT_RGB24, 3, 3);
    std::memset(s.Row(0), 190, 9);
    std::memset(s.Row(2), 126, 9);
    s.Row(0)[1] = 191;  // 191 and 126: 158.5 rounds down
    Dib d24(KWPT_RGB24, 3, 3), d64(KWPT_RGBA64, 3, 3);
    ASSERT_EQ(KwDibCopyInterlace(d24.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, 1, 3), S_OK);
    ASSERT_EQ(KwDibCopyInterlace(d64.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, 1, 3), S_OK);
    for (int x = 0; x < 3; ++x) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(d24.Row(1)[x * 3 + c], 158) << x << c;
            WORD w;
            std::memcpy(&w, d64.Row(1) + x * 8 + c * 2, 2);
            // Channels are widened by 257 before averaging: 317 * 257 / 2 gives 40734, while
            // averaging the bytes first would give 158 * 257 = 40606.
            EXPECT_EQ(w, x == 0 && c == 1 ? (191 * 257 + 126 * 257) / 2 : 158 * 257) << x << c;
        }
        EXPECT_EQ(d24.Row(0)[x * 3], 190);
        EXPECT_EQ(d24.Row(2)[x * 3], 126);
    }
}

TEST(CopyInterlace, RefusesWhatItCannotDoBeforeWriting) {
    Dib s(KWPT_RGB24, 4, 4), d(KWPT_RGB24, 4, 4);
    std::memset(d.Bits(), kUntouched, d.h->biSizeImage);
    // The widths differ, and the copy does not scale.
    const RECT wide{0, 0, 4, 2}, narrow{0, 0, 3, 2};
    EXPECT_EQ(KwDibCopyInterlace(d.h, nullptr, &narrow, 0, s.h, nullptr, &wide, 0, 1, 3), E_NOTIMPL);
    // Only the header is copied, so the pixels have to be passed separately.
    BITMAPINFOHEADER odd = *s.h;
    odd.biBitCount = 7;
    EXPECT_EQ(KwDibCopyInterlace(d.h, nullptr, nullptr, 0, &odd, s.Bits(), nullptr, 0, 1, 3), E_NOTIMPL);
    const RECT empty{1, 1, 1, 3};
    EXPECT_EQ(KwDibCopyInterlace(d.h, nullptr, &empty, 0, s.h, nullptr, &empty, 0, 1, 3), S_OK);
    const RECT outside{10, 10, 12, 12};
    EXPECT_EQ(KwDibCopyInterlace(d.h, nullptr, &outside, 0, s.h, nullptr, &outside, 0, 1, 3), S_OK);
    // One pass at the end covers the refusals and the empty rectangles alike, including the
    // padding bytes of each row.
    for (DWORD i = 0; i < d.h->biSizeImage; ++i) ASSERT_EQ(d.Bits()[i], kUntouched) << i;
}

TEST(MergeFields, WeavesTheFieldsRowsAndRefusesOtherGeometry) {
    struct Case {
        LONG height;
        int field;
        std::vector<LONG> copied;  // picture rows
    };
    // Rows are stored bottom-up, so picture row 0 is memory row 3 at height 4 but memory row 4 at
    // height 5. Both heights are needed to show that fields 0 and 1 count picture rows. A single
    // row with field 0 has nothing to copy and still succeeds.
    const Case cases[] = {
        {4, 1, {0, 2}}, {5, 1, {0, 2, 4}}, {4, 0, {1, 3}}, {5, 0, {1, 3}},
        {1, 0, {}},     {1, 1, {0}},       {4, 7, {3, 1}},  // any other value: memory rows 0 and 2
    };
    for (const auto& k : cases) {
        Dib s(KWPT_RGBA32, 3, k.height), d(KWPT_DEEP32, 3, k.height);  // types 28 and 29 merge
        for (LONG y = 0; y < k.height; ++y) std::memset(s.Row(y), 10 + y, 12);
        std::memset(d.Bits(), kUntouched, d.h->biSizeImage);
        // Rows of the other field must keep what the destination held; that is what lets two calls
        // weave two fields into one frame.
        ASSERT_EQ(KwDibMergeFields(d.h, nullptr, 0, s.h, nullptr, 0, k.field, 3), S_OK);
        for (LONG y = 0; y < k.height; ++y) {
            bool copied = false;
            for (LONG c : k.copied) copied = copied || c == y;
            for (int i = 0; i < 12; ++i)
                ASSERT_EQ(d.Row(y)[i], copied ? 10 + y : kUntouched) << k.height << "/" << k.field << " row " << y;
        }
    }
    Dib a24(KWPT_RGB24, 3, 4), a32(KWPT_RGBA32, 3, 4), b32(KWPT_RGBA32, 3, 5);
    EXPECT_EQ(KwDibMergeFields(a32.h, nullptr, 0, a24.h, nullptr, 0, 1, 3), E_NOTIMPL);
    EXPECT_EQ(KwDibMergeFields(a32.h, nullptr, 0, b32.h, nullptr, 0, 1, 3), E_NOTIMPL);
}

}  // namespace
