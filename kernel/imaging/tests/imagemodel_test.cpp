// The image model and the operation frame: header layouts per pixel type (checked against
// values an independent script computed), pixel types read back from headers, hostile headers,
// the text helpers' buffer limits, rectangle clipping and the raw-buffer set-ups.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/tests/expected_table.h"
#include "platform/memory.h"

namespace {

using kwimagingtest::Expected;

// Owner of one bitmap block: KwDibAlloc fills h through its address and the destructor frees it,
// also when an ASSERT leaves the test early. A copy would hold the same pointer and free it twice,
// so a Dib stays where it was declared.
struct Dib {
    BITMAPINFOHEADER* h = nullptr;
    ~Dib() { KwDibFree(h, 0); }
};

// Distance from the start of the header to the first pixel byte. It takes in whatever lies between
// them, masks or colour table, so one number checks the whole layout.
ptrdiff_t BitsOffset(const BITMAPINFOHEADER* h) {
    return KwDibGetBits(h) - reinterpret_cast<const BYTE*>(h);
}

TEST(ImageModel, AllocLayoutsMatchTheIndependentTable) {
    Dib pal;
    ASSERT_EQ(KwDibAlloc(&pal.h, KWPT_PAL8, 3, 2, nullptr, 0, 0), S_OK);
    const auto& e = Expected().at("alloc_pal8_3x2");
    EXPECT_EQ(pal.h->biClrUsed, e[0]);
    // A stride argument of 0 asks for the one computed from the header.
    EXPECT_EQ(KwDibGetStride(pal.h, 0), e[1]);
    EXPECT_EQ(pal.h->biSizeImage, e[2]);
    EXPECT_EQ(BitsOffset(pal.h), e[3]);
    EXPECT_EQ(KwGetPixelType(pal.h), KWPT_PAL8);

    Dib m;
    // ZEROINIT is what the byte loop at the end relies on; the other allocations here ask for no
    // cleared pixels.
    ASSERT_EQ(KwDibAlloc(&m.h, KWPT_RGB565, 3, 2, nullptr, -1, KWDIBALLOC_ZEROINIT), S_OK);
    const auto& f = Expected().at("alloc_rgb565_masks");
    // The three masks start right behind the 40-byte header. They are not counted as colours, so
    // biClrUsed stays 0 although the pixels begin after them.
    const DWORD* masks = reinterpret_cast<const DWORD*>(m.h + 1);
    EXPECT_EQ(m.h->biCompression, static_cast<DWORD>(BI_BITFIELDS));
    EXPECT_EQ(masks[0], f[0]);
    EXPECT_EQ(masks[1], f[1]);
    EXPECT_EQ(masks[2], f[2]);
    EXPECT_EQ(BitsOffset(m.h), f[3]);
    EXPECT_EQ(m.h->biClrUsed, 0u);
    EXPECT_EQ(KwGetPixelType(m.h), KWPT_RGB565);
    for (DWORD i = 0; i < m.h->biSizeImage; ++i) ASSERT_EQ(KwDibGetBits(m.h)[i], 0) << i;
}

TEST(ImageModel, EveryTypeReadsBackFromItsHeader) {
    // The loop counts through the type values, so it needs them to run without a gap from
    // KWPT_MONO1 to KWPT_RGBAFLOAT. A new type inside that range is tested with no change here.
    for (KWPIXELTYPE t = KWPT_MONO1; t <= KWPT_RGBAFLOAT; ++t) {
        Dib d;
        ASSERT_EQ(KwDibAlloc(&d.h, t, 7, 3, nullptr, 0, 0), S_OK) << t;
        // A BI_RGB 32-bit header and a 1-bit mono one are the plain forms of their bits.
        EXPECT_EQ(KwGetPixelType(d.h), t) << t;
        EXPECT_FALSE(KwVideo_IsCompressed(d.h)) << t;
        BYTE ch[4];
        // The return value is the sum for a whole pixel, hence the comparison with biBitCount; the
        // single widths go to ch.
        EXPECT_EQ(KwGetPixelBitsPerChannel(t, ch), d.h->biBitCount) << t;
    }
}

TEST(ImageModel, HeaderReadingByCompression) {
    struct Case {
        DWORD compression;
        WORD bits;
        DWORD masks[3];
        // 0 stands for "no pixel type matches".
        KWPIXELTYPE type;
        // Kept apart from the type because the two can disagree: the FourCC row has a readable
        // type and still counts as compressed.
        BOOL compressed;
    };
    const Case cases[] = {
        {BI_BITFIELDS, 16, {0x1F, 0x3E0, 0x7C00}, KWPT_RGB555, FALSE},  // positions not checked
        {BI_BITFIELDS, 16, {0x1F, 0x7E0, 0x1F800}, 0, TRUE},             // 5, 6, 6
        {BI_BITFIELDS, 32, {0xFF0000, 0xFF00, 0xFF}, KWPT_RGBA32, FALSE},
        {BI_BITFIELDS, 32, {0x3FF00000, 0xFFC00, 0x3FF}, KWPT_RGB101010, FALSE},
        {KWDB, 32, {}, KWPT_DEEP32, FALSE},
        {KWDB, 24, {}, 0, TRUE},
        {KWGS, 2, {}, KWPT_GRAY2, FALSE},
        {KWGS, 24, {}, 0, TRUE},
        {0x32315659u, 16, {}, KWPT_RGB555, TRUE},  // a video FourCC: 16 bits read as 555
        {BI_RGB, 12, {}, 0, TRUE},
    };
    for (const Case& c : cases) {
        // 40 bytes of header and 12 of masks need 52 of the 64. The alignment lets the bytes be
        // read as a header and as DWORDs.
        alignas(4) BYTE block[64] = {};
        auto* h = reinterpret_cast<BITMAPINFOHEADER*>(block);
        h->biSize = 40;
        h->biWidth = h->biHeight = 1;
        h->biBitCount = c.bits;
        h->biCompression = c.compression;
        // Rows without masks copy three zeros here, so each case starts from a fully defined
        // block.
        std::memcpy(block + 40, c.masks, sizeof c.masks);
        EXPECT_EQ(KwGetPixelType(h), c.type) << std::hex << c.compression << " " << c.bits;
        EXPECT_EQ(KwVideo_IsCompressed(h), c.compressed) << std::hex << c.compression << " " << c.bits;
    }
}

TEST(ImageModel, ChannelWidthsAndAttributeRecord) {
    // The nines show that all four widths are written, zeros included: a grey type fills only the
    // last place, and an unknown type clears the lot.
    BYTE ch[4] = {9, 9, 9, 9};
    EXPECT_EQ(KwGetPixelBitsPerChannel(KWPT_GRAY16, ch), 16);
    EXPECT_EQ(std::vector<BYTE>(ch, ch + 4), (std::vector<BYTE>{0, 0, 0, 16}));
    EXPECT_EQ(KwGetPixelBitsPerChannel(33, ch), 0);
    EXPECT_EQ(std::vector<BYTE>(ch, ch + 4), (std::vector<BYTE>{0, 0, 0, 0}));

    BYTE rec[200];
    std::memset(rec, 0xAB, sizeof rec);
    // The record takes 64 bytes, so a length of 63 is one short: the call returns 0 and writes no
    // part of it.
    EXPECT_EQ(KwPixelTypeToBitAttribs(KWPT_RGB24, nullptr, rec, 63, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(rec[0], 0xAB);  // untouched
    // The masks start at 1 so that the zeros expected for a grey type must have been stored by the
    // call.
    DWORD comp = 0, r = 1, g = 1, b = 1;
    EXPECT_EQ(KwPixelTypeToBitAttribs(KWPT_GRAY8, &comp, rec, 200, &r, &g, &b), 8);
    EXPECT_EQ(comp, KWGS);
    EXPECT_EQ(r | g | b, 0u);
    LONG first, second;
    // Copied out rather than cast, because a BYTE array promises no alignment for a LONG.
    std::memcpy(&first, rec, 4);
    std::memcpy(&second, rec + 4, 4);
    EXPECT_EQ(first, 64);
    EXPECT_EQ(second, 4096);
    EXPECT_EQ(rec[64], 0xAB);  // exactly 64 bytes
    // The record is optional: with null and length 0 the call still reports the bit count, the
    // compression and the masks, here three fields of ten bits.
    EXPECT_EQ(KwPixelTypeToBitAttribs(KWPT_RGB101010, &comp, nullptr, 0, &r, &g, &b), 32);
    EXPECT_EQ(comp, static_cast<DWORD>(BI_BITFIELDS));
    EXPECT_EQ(r, 0x3FF00000u);
    EXPECT_EQ(g, 0x000FFC00u);
    EXPECT_EQ(b, 0x3FFu);
    // comp still holds BI_BITFIELDS from the call before, so the 0 checked next shows that an
    // unknown type resets it.
    EXPECT_EQ(KwPixelTypeToBitAttribs(15, &comp, nullptr, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(comp, 0u);
}

TEST(ImageModel, BitsFollowTheColourTableRules) {
    alignas(4) BYTE block[40] = {};
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(block);
    h->biSize = 40;
    h->biBitCount = 4;
    // Four bits can index 16 colours of 4 bytes each, which gives the 64.
    EXPECT_EQ(BitsOffset(h), 40 + 64);  // BI_RGB without a count: the full table
    h->biClrUsed = 3;
    EXPECT_EQ(BitsOffset(h), 40 + 12);
    h->biCompression = BI_BITFIELDS;
    h->biSize = 124;  // not consulted for masks
    // 40 + 12 again, although biSize says 124 and biClrUsed is still 3. Masks and a three-entry
    // table added together would give 64.
    EXPECT_EQ(BitsOffset(h), 52);
    EXPECT_EQ(KwDibGetBits(nullptr), nullptr);
    // A stride that is not 0 comes back as given, sign included; the header's own width plays no
    // part.
    EXPECT_EQ(KwDibGetStride(h, -12), -12);
}

TEST(ImageModel, HostileSizesAreRefused) {
    // A non-null start value, never followed, so that the null check after the first refusal
    // proves the call cleared it. The size asked for there is 70,000 x 16 = 1,120,000 bytes a row
    // and 78,400,000,000 in total, far beyond the 32-bit biSizeImage.
    BITMAPINFOHEADER* out = reinterpret_cast<BITMAPINFOHEADER*>(1);
    // 70,000 x 70,000 float pixels: the row arithmetic would wrap 32 bits.
    EXPECT_EQ(KwDibAlloc(&out, KWPT_RGBAFLOAT, 70000, 70000, nullptr, 0, 0), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
    RGBQUAD many[300] = {};
    // The count claims 5000 entries where the array has 300 and an 8-bit index reaches 256. It has
    // to be refused before the colours are copied.
    EXPECT_EQ(KwDibAlloc(&out, KWPT_PAL8, 4, 4, many, 5000, 0), E_INVALIDARG);
    // A negative height, the usual mark of a top-down bitmap, is not accepted for an allocation.
    EXPECT_EQ(KwDibAlloc(&out, KWPT_PAL8, 4, -4, nullptr, 0, 0), E_INVALIDARG);
    EXPECT_EQ(KwDibAlloc(&out, 33, 4, 4, nullptr, 0, 0), E_INVALIDARG);
    // A missing place for the result is E_POINTER, while KwVideo_InitBitmapInfo below answers a
    // null header with E_INVALIDARG. Callers that tell the codes apart must not expect them to
    // match.
    EXPECT_EQ(KwDibAlloc(nullptr, KWPT_RGB24, 4, 4, nullptr, 0, 0), E_POINTER);
    EXPECT_EQ(KwVideo_InitBitmapInfo(nullptr, KWPT_RGB24, 1, 1, nullptr, 0, nullptr), E_INVALIDARG);
    // The widest row a header may claim does not wrap the stride.
    alignas(4) BYTE block[40] = {};
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(block);
    h->biWidth = 0x7FFFFFFF;
    h->biBitCount = 128;
    // 2,147,483,647 pixels of 16 bytes make over 34 thousand million bytes. The answer is 0, so a
    // caller has to take 0 as "no usable stride".
    EXPECT_EQ(KwDibGetStride(h, 0), 0);
    // The Dib destructor depends on this: after a refused allocation its pointer is null.
    EXPECT_EQ(KwDibFree(nullptr, 0), 0);
    EXPECT_EQ(KwDibFree(nullptr, -1), 0);
}

TEST(ImageModel, ForeignHeadersAreCheckedBeforeTheirBits) {
    alignas(4) BYTE block[64] = {};
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(block);
    h->biSize = 40;
    h->biWidth = 4;
    h->biHeight = 4;
    h->biBitCount = 8;
    h->biClrUsed = 5000;  // a table far past the block
    // The check sees only the header and is not told how large the block is, so it must judge by
    // the fields: 5000 colours cannot belong to 8-bit pixels.
    EXPECT_FALSE(kwimaging::HeaderUsable(h));
    // Back to a valid count, so that the negative height alone causes the next refusal.
    h->biClrUsed = 0;
    h->biHeight = -4;
    EXPECT_FALSE(kwimaging::HeaderUsable(h));
    h->biHeight = 70000;
    h->biWidth = 70000;
    h->biBitCount = 128;
    // KWDB goes with the 128 bits, which leaves the size as the reason for this refusal.
    h->biCompression = KWDB;
    EXPECT_FALSE(kwimaging::HeaderUsable(h));
    // A copy from such a header draws nothing and touches no memory.
    Dib d;
    // Cleared first, so that a single pixel drawn from the bad header would show up in the loop
    // below.
    ASSERT_EQ(KwDibAlloc(&d.h, KWPT_DEEP32, 4, 4, nullptr, 0, KWDIBALLOC_ZEROINIT), S_OK);
    // The source bits are null, so the copy would have to find them through the bad header. It
    // still returns S_OK: the result code does not tell a caller that nothing was drawn.
    EXPECT_EQ(KwDibCopy(d.h, nullptr, nullptr, 0, h, nullptr, nullptr, 0, 3), S_OK);
    for (DWORD i = 0; i < d.h->biSizeImage; ++i) ASSERT_EQ(KwDibGetBits(d.h)[i], 0);
}

TEST(ImageModel, TextsHonourTheBuffer) {
    char text[16];
    // The length counts the terminator: "Gray" needs exactly these 5 bytes, and "RGB (bitfields)"
    // below exactly the 16 of the array.
    KwVideo_GetFormatText(KWGS, text, 5);
    EXPECT_STREQ(text, "Gray");
    KwVideo_GetFormatText(BI_BITFIELDS, text, sizeof text);
    EXPECT_STREQ(text, "RGB (bitfields)");
    // The code is read from its low byte up: 0x59, 0x56, 0x31, 0x32 are Y, V, 1, 2.
    KwVideo_GetFormatText(0x32315659u, text, sizeof text);
    EXPECT_STREQ(text, "YV12");
    // The fill makes a write past the given length visible: with 3 bytes, two letters and the
    // terminator take 0 to 2, and index 3 must keep its x.
    std::memset(text, 'x', sizeof text);
    KwVideo_GetFormatText(0x32315659u, text, 3);  // a short buffer is not overrun
    EXPECT_STREQ(text, "YV");
    EXPECT_EQ(text[3], 'x');
    EXPECT_EQ(KwVideo_GetFormatText(BI_RGB, nullptr, 4), 0);

    Dib d;
    ASSERT_EQ(KwDibAlloc(&d.h, KWPT_RGB24, 640, 480, nullptr, 0, 0), S_OK);
    KwVideo_GetAttribsText(d.h, text, sizeof text);
    EXPECT_STREQ(text, "640x480x24");
    std::memset(text, 'x', sizeof text);
    // Six bytes hold five characters and the terminator, so the text is cut in the middle of the
    // height.
    KwVideo_GetAttribsTextEx(d.h, 0, text, 6, 0);
    EXPECT_STREQ(text, "640x4");
    EXPECT_EQ(text[6], 'x');
}

TEST(ImageModel, PaletteEntriesAndBitHelpers) {
    // RGBQUAD lies in memory as blue, green, red, reserved. The first entry therefore turns into
    // 3, 2, 1, and its reserved 4 is dropped for a 0.
    const RGBQUAD in[2] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    BYTE rgba[8];
    KwVideo_PaletteRGBAFromEntry(rgba, in, 2);
    EXPECT_EQ(std::vector<BYTE>(rgba, rgba + 8), (std::vector<BYTE>{3, 2, 1, 0, 7, 6, 5, 0}));
    RGBQUAD back[2];
    KwVideo_PaletteEntryFromRGBA(back, rgba, 2);
    EXPECT_EQ(back[1].rgbBlue, 5);
    EXPECT_EQ(back[1].rgbRed, 7);
    EXPECT_EQ(back[1].rgbReserved, 0);
    EXPECT_EQ(KwCountBits(0xF0F0u), 8);
    // First the start bit, then the width: five ones moved up by 11 give 0xF800.
    EXPECT_EQ(KwCreateBitMask(11, 5), 0xF800u);
    EXPECT_EQ(KwCreateBitMask(3, 0), 0u);
    // A full width and a start beyond the word are the edge cases, since C++ does not define a
    // shift of a 32-bit value by 32 or more.
    EXPECT_EQ(KwCreateBitMask(0, 32), 0xFFFFFFFFu);
    EXPECT_EQ(KwCreateBitMask(40, 2), 0u);
}

// --- operation frame ---

struct RectsCase {
    RECT dstIn;
    // False passes a null source rectangle, which means the whole source image. It is then not
    // trimmed along with the destination: all 100 columns go into the 90 that remain.
    bool withSrc;
    RECT srcIn;
    // cut holds what each side of the source lost, in source pixels. In the doubled case 5
    // destination pixels off the left cost 10 source pixels, and the 10 columns beyond the
    // source's right edge cost the destination 5, leaving 45 of 55. If nothing is left, the full
    // width and height appear as right and bottom.
    RECT dstOut, srcOut, cut;
};

TEST(ImageFrame, PrepareRectsClipsProportionally) {
    Dib d, s;
    ASSERT_EQ(KwDibAlloc(&d.h, KWPT_RGB24, 100, 100, nullptr, 0, 0), S_OK);
    ASSERT_EQ(KwDibAlloc(&s.h, KWPT_RGB24, 100, 100, nullptr, 0, 0), S_OK);
    const RectsCase cases[] = {
        {{-10, 0, 90, 100}, true, {0, 0, 100, 100}, {0, 0, 90, 100}, {10, 0, 100, 100}, {10, 0, 0, 0}},
        {{-10, 0, 90, 100}, false, {}, {0, 0, 90, 100}, {0, 0, 100, 100}, {0, 0, 0, 0}},
        {{200, 0, 300, 100}, true, {0, 0, 100, 100}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 100, 100}},
        // a source twice the destination's size loses twice the destination's cut
        {{-5, -5, 50, 50}, true, {0, 0, 110, 110}, {0, 0, 45, 45}, {10, 10, 100, 100}, {10, 10, 10, 10}},
        // extents that overflow 32 bits clip to nothing instead of wrapping
        {{INT32_MIN, 0, INT32_MAX, 100}, true, {0, 0, 100, 100}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 100, 100}},
    };
    for (const RectsCase& c : cases) {
        RECT dOut, sOut, cut;
        KwDibPrepareRects(d.h, &dOut, &c.dstIn, s.h, &sOut, c.withSrc ? &c.srcIn : nullptr, &cut);
        // RECT has no equality operator, and a vector also prints its values when a check fails.
        const auto v = [](const RECT& r) { return std::vector<LONG>{r.left, r.top, r.right, r.bottom}; };
        EXPECT_EQ(v(dOut), v(c.dstOut)) << c.dstIn.left;
        EXPECT_EQ(v(sOut), v(c.srcOut)) << c.dstIn.left;
        EXPECT_EQ(v(cut), v(c.cut)) << c.dstIn.left;
    }
}

TEST(ImageFrame, GenericRecordStepsAndRefusals) {
    Dib d, s;
    ASSERT_EQ(KwDibAlloc(&d.h, KWPT_RGB24, 5, 1, nullptr, 0, 0), S_OK);
    ASSERT_EQ(KwDibAlloc(&s.h, KWPT_RGB24, 2, 1, nullptr, 0, 0), S_OK);
    tKWDIBGENERICPARAMS p;
    ASSERT_EQ(KwDibPrepareGenericParams(&p, d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, 7), 1);
    EXPECT_TRUE(p.fScaled);
    // Steps run from first pixel to last in units of 1/16384: (2 - 1) x 16384 / (5 - 1) = 4096.
    // With a single row there is nothing to step over, hence the 0 for y.
    EXPECT_EQ(p.xStepFit, 4096);
    EXPECT_EQ(p.yStepFit, 0);
    EXPECT_EQ(p.dwUser, 7u);
    EXPECT_EQ(p.pbDstFirst, KwDibGetBits(d.h));
    KwDibFreeGenericParams(&p);

    const RECT outside = {10, 0, 20, 1};
    // No overlap with a destination 5 pixels wide: the result is 0, and p is not handed to
    // KwDibFreeGenericParams.
    EXPECT_EQ(KwDibPrepareGenericParams(&p, d.h, nullptr, &outside, 0, s.h, nullptr, nullptr, 0, 0), 0);

    // A bottom rectangle's first byte is the lowest row in memory; the bit offset of 4-bit pixels.
    Dib g;
    ASSERT_EQ(KwDibAlloc(&g.h, KWPT_GRAY4, 8, 4, nullptr, 0, 0), S_OK);
    const RECT r = {3, 1, 5, 3};
    ASSERT_EQ(KwDibPrepareGenericParams(&p, g.h, nullptr, &r, 0, g.h, nullptr, &r, 0, 0), 1);
    // Rows are stored bottom up, 4 bytes each. The rectangle's last row is 2 from the top, which
    // is row 1 in memory; column 3 begins at bit 12, so one whole byte and 4 bits further.
    EXPECT_EQ(p.pbDstFirst - KwDibGetBits(g.h), 1 * 4 + 1);
    EXPECT_EQ(p.nDstBitOffset, 4);
    EXPECT_FALSE(p.fScaled);
    KwDibFreeGenericParams(&p);
}

TEST(ImageFrame, HugeScaledRectanglesAreRefusedNotWrapped) {
    // 140,000 source columns onto 2: (140000 x 16384) does not fit 32 bits.
    alignas(4) BYTE a[40] = {}, b[40] = {};
    auto* src = reinterpret_cast<BITMAPINFOHEADER*>(a);
    auto* dst = reinterpret_cast<BITMAPINFOHEADER*>(b);
    for (auto* h : {src, dst}) {
        h->biSize = 40;
        h->biHeight = 1;
        h->biBitCount = 8;
        h->biCompression = KWGS;
    }
    src->biWidth = 140000;
    dst->biWidth = 1;
    // The header blocks have no room for pixels, so both images get this buffer explicitly. It
    // covers the widest row, 140,000 bytes.
    BYTE pixels[140000 + 4] = {};
    tKWDIBGENERICPARAMS p;
    // 140000 x 16384 is 2,293,760,000, above the signed limit of 2,147,483,647, so the set-up
    // returns 0.
    EXPECT_EQ(KwDibPrepareGenericParams(&p, dst, pixels, nullptr, 0, src, pixels, nullptr, 0, 0), 0);
    src->biWidth = 100000;  // fits: 1,638,383,616
    EXPECT_EQ(KwDibPrepareGenericParams(&p, dst, pixels, nullptr, 0, src, pixels, nullptr, 0, 0), 1);
    // (100000 - 1) x 16384: with one destination column there is no interval to divide by, and the
    // step stays the whole span.
    EXPECT_EQ(p.xStepFit, 100000 * 16384 - 16384);
}

TEST(ImageFrame, RawBufferSetups) {
    BYTE dst[100 * 100] = {}, src[100 * 100] = {};
    const RECT bounds = {0, 0, 100, 100};
    // Values no successful call returns, so that the sizes checked below must have been written.
    int w = -1, h = -1;
    BYTE *sf = nullptr, *df = nullptr;
    const RECT d1 = {95, 95, 105, 105}, s1 = {0, 0, 10, 10};
    EXPECT_EQ(KwDibPrepareCopy(&w, &h, &sf, &df, dst, &bounds, 100, &d1, src, &bounds, 100, &s1, 1), S_OK);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 5);
    EXPECT_EQ(sf, src);
    // Rows count downwards in raw buffers: 95 rows of 100 bytes, then 95 pixels of one byte. Only
    // the right and bottom were cut, so the source still starts at its first byte.
    EXPECT_EQ(df, dst + 95 * 100 + 95);
    // The same two rectangles with their roles exchanged. Only the destination is clipped; a
    // source reaching outside its bounds is an error.
    EXPECT_EQ(KwDibPrepareCopy(&w, &h, &sf, &df, dst, &bounds, 100, &s1, src, &bounds, 100, &d1, 1), E_INVALIDARG);
    const RECT small = {0, 0, 5, 10};
    // A copy does not scale, so 5 columns cannot take 10.
    EXPECT_EQ(KwDibPrepareCopy(&w, &h, &sf, &df, dst, &bounds, 100, &small, src, &bounds, 100, &s1, 1),
              E_INVALIDARG);
    EXPECT_EQ(KwDibPrepareCopy(nullptr, &h, &sf, &df, dst, &bounds, 100, &s1, src, &bounds, 100, &s1, 1),
              E_POINTER);
    RECT clipped;
    const RECT d2 = {-5, 0, 5, 10};
    EXPECT_EQ(KwDibPrepareTransform(&clipped, &w, &h, &sf, &df, dst, &bounds, 100, &d2, src, &bounds, 100, &s1, 1),
              S_OK);
    // The clipped rectangle counts from the uncut one's left edge at -5: its columns 5 to 10
    // survive and land on the buffer's first byte.
    EXPECT_EQ(std::vector<LONG>({clipped.left, clipped.right, w}), std::vector<LONG>({5, 10, 5}));
    EXPECT_EQ(df, dst);
    EXPECT_EQ(KwDibPrepareTransform(nullptr, &w, &h, &sf, &df, dst, &bounds, 100, &d2, src, &bounds, 100, &s1, 1),
              E_POINTER);

    BYTE* first = dst;
    const RECT away = {200, 200, 210, 210};
    // Nothing visible is still S_OK. The sizes of 0 and the null pointer are the only sign, so a
    // caller must look at them before it writes.
    EXPECT_EQ(KwDibPrepareSet(&w, &h, &first, dst, &bounds, 100, &away, 4), S_OK);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(KwDibPrepareSet(&w, &h, &first, dst, nullptr, 100, &away, 4), E_POINTER);
}

// --- fixed point and DIB utilities ---

TEST(ImageFixedPoint, Q14Helpers) {
    EXPECT_EQ(KwFixedDivQ14(1, 3), 5461);
    // Division drops the fraction towards zero: 16384 / 3 is 5461.33 and gives 5461 with either
    // sign.
    EXPECT_EQ(KwFixedDivQ14(-1, 3), -5461);
    EXPECT_EQ(KwFixedDivQ14(16384, 16384), 16384);
    EXPECT_EQ(KwFixedDivQ14(5, 0), 0);  // refused, not a trap
    // A quotient too large for 32 bits stops at the largest value.
    EXPECT_EQ(KwFixedDivQ14(INT32_MAX, 1), INT32_MAX);
    // Multiplication rounds down instead: -1/16384 stays -1 and does not become 0.
    EXPECT_EQ(KwMulQ14(-1, 1), -1);
    EXPECT_EQ(KwMulQ14(32768, 8192), 16384);
    EXPECT_EQ(KwCeilQ14(-1), 0);
    EXPECT_EQ(KwCeilQ14(0), 0);
    EXPECT_EQ(KwCeilQ14(1), 16384);
    EXPECT_EQ(KwCeilQ14(16384), 16384);
    // One step below zero belongs to the whole number -1, which is -16384 here, while the ceiling
    // of the same value is 0.
    EXPECT_EQ(KwFloorQ14(-1), -16384);
    EXPECT_EQ(KwFloorQ14(16385), 16384);
    BYTE own[4];
    // Bits passed by the caller win, and the null header is not needed then.
    EXPECT_EQ(KwDibResolveBits(nullptr, own), own);
    auto* p = static_cast<BYTE*>(KwGlobalAllocLocked(64));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 0);
    // The handle is looked up while the block is still locked; unlocking and freeing both need it.
    const HGLOBAL mem = GlobalHandle(p);
    GlobalUnlock(mem);
    GlobalFree(mem);
}

TEST(ImageCopy, ConvertsAndSwaps) {
    Dib s, d;
    ASSERT_EQ(KwDibAlloc(&s.h, KWPT_RGB565, 2, 1, nullptr, 0, 0), S_OK);
    const WORD px[2] = {0xF800, 0x001F};  // red, blue
    std::memcpy(KwDibGetBits(s.h), px, sizeof px);
    ASSERT_EQ(KwDibAlloc(&d.h, KWPT_RGB24, 2, 1, nullptr, 0, KWDIBALLOC_ZEROINIT), S_OK);
    ASSERT_EQ(KwDibCopy(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, 3), S_OK);
    // The swap below works in place and the later copy writes to the same image, so b remains
    // valid for all three checks.
    const BYTE* b = KwDibGetBits(d.h);
    // Five-bit fields widen by a shift and narrow to their high bits: 31 becomes 0xF8.
    EXPECT_EQ(std::vector<BYTE>(b, b + 6), (std::vector<BYTE>{0, 0, 0xF8, 0xF8, 0, 0}));
    ASSERT_EQ(KwDibSwapRB(d.h, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(std::vector<BYTE>(b, b + 6), (std::vector<BYTE>{0xF8, 0, 0, 0, 0, 0xF8}));
    Dib w;
    ASSERT_EQ(KwDibAlloc(&w.h, KWPT_RGBA64, 2, 1, nullptr, 0, 0), S_OK);
    EXPECT_EQ(KwDibSwapRB(w.h, nullptr, nullptr, 0), E_NOTIMPL);

    // A palette index past the declared table reads as black, not past the header.
    Dib p;
    const RGBQUAD one = {10, 20, 30, 0};
    ASSERT_EQ(KwDibAlloc(&p.h, KWPT_PAL8, 2, 1, &one, 1, 0), S_OK);
    KwDibGetBits(p.h)[0] = 0;
    KwDibGetBits(p.h)[1] = 200;
    // d still holds the swapped pixels, whose last byte is 0xF8. The zeros expected for index 200
    // must therefore come from this copy.
    ASSERT_EQ(KwDibCopy(d.h, nullptr, nullptr, 0, p.h, nullptr, nullptr, 0, 3), S_OK);
    EXPECT_EQ(std::vector<BYTE>(b, b + 6), (std::vector<BYTE>{10, 20, 30, 0, 0, 0}));
}

// Leaves a pattern where the next call's frame will lie.
__attribute__((noinline)) void DirtyTheStack() {
    // volatile keeps the compiler from dropping stores that nothing reads.
    volatile BYTE junk[8192];
    for (size_t i = 0; i < sizeof junk; ++i) junk[i] = 0xA5;
}

// An allocation without a table gets a table of zeros, not what its stack held.
TEST(ImageModel, AllocWithoutColoursZeroesTheTable) {
    for (KWPIXELTYPE t : {KWPT_PAL8, KWPT_PAL4}) {
        DirtyTheStack();
        Dib d;
        ASSERT_EQ(KwDibAlloc(&d.h, t, 3, 2, nullptr, 0, 0), S_OK);
        // The colour table begins biSize bytes after the start of the header, with 4 bytes for
        // each entry.
        const auto* table = reinterpret_cast<const BYTE*>(d.h) + d.h->biSize;
        EXPECT_EQ(std::vector<BYTE>(table, table + 4 * d.h->biClrUsed), std::vector<BYTE>(4 * d.h->biClrUsed, 0)) << t;
    }
}

// Without both images or both outputs nothing is clipped: the outputs there are come back empty.
TEST(ImageFrame, PrepareRectsWithMissingArguments) {
    Dib a;
    ASSERT_EQ(KwDibAlloc(&a.h, KWPT_RGBA32, 10, 10, nullptr, 0, 0), S_OK);
    // A rectangle that is not empty, used to fill the outputs, so that an output the call skipped
    // would fail the comparison.
    const RECT some = {1, 2, 3, 4}, empty = {0, 0, 0, 0};
    // Comparing bytes works because a RECT is four LONGs with no padding.
    auto same = [](const RECT& x, const RECT& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    RECT d = some, s = some, cut = some;
    KwDibPrepareRects(nullptr, &d, nullptr, a.h, &s, nullptr, &cut);
    EXPECT_TRUE(same(d, empty) && same(s, empty) && same(cut, empty));
    d = s = cut = some;
    // Valid rectangles do not help when an image is missing: the outputs are emptied, not filled
    // from the inputs.
    KwDibPrepareRects(a.h, &d, &some, nullptr, &s, &some, &cut);
    EXPECT_TRUE(same(d, empty) && same(s, empty) && same(cut, empty));
    d = cut = some;
    KwDibPrepareRects(a.h, &d, nullptr, a.h, nullptr, nullptr, &cut);
    EXPECT_TRUE(same(d, empty) && same(cut, empty));
    s = some;
    // Every output may be null on its own account; the one that is given is still emptied.
    KwDibPrepareRects(a.h, nullptr, nullptr, a.h, &s, nullptr, nullptr);
    EXPECT_TRUE(same(s, empty));
}

}  // namespace
