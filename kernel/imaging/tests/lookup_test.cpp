// Look-up tables: the stock curves and their use counts, point-built tables, the raw-buffer
// lookups (premultiplied limiting, per channel, floats outside 0..1), and the per-channel
// lookup of packed pixel layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"
#include "platform/memory.h"

namespace {

// Frees a table made by KwDibCreatePointLUT, which belongs to the caller. The handle must be
// fetched before the unlock. Stock tables are shared and go back through KwDibReleaseStockLUT
// instead.
void FreeLocked(void* p) {
    const HGLOBAL mem = GlobalHandle(p);
    GlobalUnlock(mem);
    GlobalFree(mem);
}

TEST(ImageLut, StockTables) {
    void* a = KwDibGetStockLUT(KWSTOCKLUT_IDENTITY, 8);
    ASSERT_NE(a, nullptr);
    // This get counts as a second use of the same table, so two releases succeed and the third is
    // refused.
    EXPECT_EQ(KwDibGetStockLUT(KWSTOCKLUT_IDENTITY, 8), a);
    EXPECT_EQ(KwDibReleaseStockLUT(KWSTOCKLUT_IDENTITY, 8), S_OK);
    EXPECT_EQ(KwDibReleaseStockLUT(KWSTOCKLUT_IDENTITY, 8), S_OK);
    EXPECT_EQ(KwDibReleaseStockLUT(KWSTOCKLUT_IDENTITY, 8), E_INVALIDARG);

    const auto* t = static_cast<const BYTE*>(KwDibGetStockLUT(KWSTOCKLUT_THRESHOLD, 1));
    EXPECT_EQ(std::vector<int>({t[0], t[1]}), std::vector<int>({0, 1}));
    const auto* sq = static_cast<const BYTE*>(KwDibGetStockLUT(KWSTOCKLUT_SQUARE, 8));
    // 128 x 128 / 255 is 64.25, stored as 64.
    EXPECT_EQ(sq[128], 64);
    EXPECT_EQ(sq[255], 255);
    const auto* inv = static_cast<const BYTE*>(KwDibGetStockLUT(KWSTOCKLUT_INVSQUARE, 8));
    EXPECT_EQ(inv[128], 192);
    for (int i = 241; i < 256; ++i) EXPECT_EQ(inv[i], 255) << i;
    // Above 8 bits the entries are WORDs: a 12-bit table has 4096 of them, and reading it as bytes
    // would give halves of entries.
    const auto* w = static_cast<const WORD*>(KwDibGetStockLUT(KWSTOCKLUT_IDENTITY, 12));
    EXPECT_EQ(w[4095], 4095);
    EXPECT_EQ(KwDibGetStockLUT(9, 8), nullptr);
    EXPECT_EQ(KwDibGetStockLUT(1, 17), nullptr);
    // One release for each table fetched since the identity checks. The two refused requests took
    // no use and need none.
    for (auto [id, bits] : {std::pair{KWSTOCKLUT_THRESHOLD, 1}, {KWSTOCKLUT_SQUARE, 8}, {KWSTOCKLUT_INVSQUARE, 8},
                            {KWSTOCKLUT_IDENTITY, 12}})
        EXPECT_EQ(KwDibReleaseStockLUT(id, bits), S_OK);

    // Gets and releases from several threads at once keep the count right.
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) {
                // An ASSERT inside the lambda ends only this thread's function; the test itself
                // goes on to the join.
                ASSERT_NE(KwDibGetStockLUT(KWSTOCKLUT_INVERT, 10), nullptr);
                ASSERT_EQ(KwDibReleaseStockLUT(KWSTOCKLUT_INVERT, 10), S_OK);
            }
        });
    for (auto& th : threads) th.join();
    // After 800 matched pairs the count must be back at 0, so one more release is refused. A lost
    // update would leave a use behind and let it succeed.
    EXPECT_EQ(KwDibReleaseStockLUT(KWSTOCKLUT_INVERT, 10), E_INVALIDARG);
}

TEST(ImageLut, PointTables) {
    // Points are x, y pairs from 0 to 1, and the count is in pairs. The single point (1, 1) is
    // joined to an implied start at (0, 0).
    const float identity[2] = {1.0f, 1.0f};
    auto* t = static_cast<BYTE*>(KwDibCreatePointLUT(8, 1, identity));
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i);
    FreeLocked(t);
    // A point at x = 0 replaces that implied start, so the line can fall from 255 to 0.
    const float invert[4] = {0.0f, 1.0f, 1.0f, 0.0f};
    t = static_cast<BYTE*>(KwDibCreatePointLUT(8, 2, invert));
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], 255 - i) << i;
    FreeLocked(t);
    // The line bends at the middle and runs on to an implied (1, 1): slope 0.5 before, 1.5 after.
    // Entry 128 is 0.25 x 255 = 63.75 plus 0.5 for rounding, 64.25, cut to 64.
    const float bend[2] = {0.5f, 0.25f};
    t = static_cast<BYTE*>(KwDibCreatePointLUT(8, 1, bend));
    EXPECT_EQ(t[3], 2);     // 0.5 + 3 x 0.5
    EXPECT_EQ(t[128], 64);  // 64.25
    EXPECT_EQ(t[130], 67);  // 64.25 + 2 x 1.5
    FreeLocked(t);
    EXPECT_EQ(KwDibCreatePointLUT(0, 1, bend), nullptr);
    EXPECT_EQ(KwDibCreatePointLUT(8, 0, bend), nullptr);
}

TEST(ImageLut, RawBufferLookups) {
    const auto* inv = static_cast<const BYTE*>(KwDibGetStockLUT(KWSTOCKLUT_INVERT, 8));
    BYTE px[4] = {200, 100, 50, 128};
    const RECT one = {0, 0, 1, 1};
    // A null source works in place. The inverted colours are 55, 155 and 205; the last two are
    // limited to the alpha of 128, which itself stays as it was.
    ASSERT_EQ(KwDibSingleLUT(px, &one, 4, nullptr, 4, inv, TRUE, FALSE, TRUE), S_OK);
    EXPECT_EQ(std::vector<int>(px, px + 4), std::vector<int>({55, 128, 128, 128}));
    BYTE q[4] = {1, 2, 3, 4};
    // Tables come in the order red, green, blue, alpha, but the bytes lie as blue, green, red,
    // alpha. So the first table changes the third byte, and null leaves a channel alone.
    KwDibPerChannelLUT(q, &one, 4, nullptr, 4, inv, nullptr, nullptr, inv, TRUE);
    EXPECT_EQ(std::vector<int>(q, q + 4), std::vector<int>({1, 2, 252, 251}));
    float f[4] = {1.5f, -2.0f, 0.5f, 1.0f};
    KwDibSingleLUT(f, &one, 16, nullptr, 16, inv, TRUE, FALSE, FALSE);
    EXPECT_FLOAT_EQ(f[0], 0.0f);  // beyond 1 reads the last entry
    EXPECT_FLOAT_EQ(f[1], 1.0f);  // below 0 the first
    EXPECT_EQ(KwDibSingleLUT(px, &one, 4, nullptr, 4, nullptr, TRUE, FALSE, TRUE), E_POINTER);
    // Pairs with the get at the top and comes after the last use of inv.
    KwDibReleaseStockLUT(KWSTOCKLUT_INVERT, 8);
}

TEST(ImageLut, ChannelLutOnPackedLayouts) {
    BITMAPINFOHEADER* h = nullptr;
    ASSERT_EQ(KwDibAlloc(&h, KWPT_RGB565, 2, 1, nullptr, 0, 0), S_OK);
    // One field each for red 20, green 40 and blue 9, so a table applied to the wrong channel
    // would show.
    const WORD px = (20 << 11) | (40 << 5) | 9;
    std::memcpy(KwDibGetBits(h), &px, 2);
    // Red has five bits here, so its table needs just 32 entries: 20 becomes 31 - 20 = 11.
    BYTE red[32];
    for (int i = 0; i < 32; ++i) red[i] = static_cast<BYTE>(31 - i);
    ASSERT_EQ(KwDibChannelLUT(h, nullptr, nullptr, red, nullptr, nullptr, nullptr), S_OK);
    WORD out;
    std::memcpy(&out, KwDibGetBits(h), 2);
    EXPECT_EQ(out, (11 << 11) | (40 << 5) | 9);
    KwDibFree(h, 0);

    ASSERT_EQ(KwDibAlloc(&h, KWPT_RGB555, 1, 1, nullptr, 0, 0), S_OK);
    // The top bit of a 555 pixel is treated as a one-bit alpha with a table of two entries.
    // Clearing it must leave the red 3 in place.
    const WORD opaque = 0x8000 | (3 << 10);
    std::memcpy(KwDibGetBits(h), &opaque, 2);
    const BYTE clearAlpha[2] = {0, 0};
    ASSERT_EQ(KwDibChannelLUT(h, nullptr, nullptr, nullptr, nullptr, nullptr, clearAlpha), S_OK);
    std::memcpy(&out, KwDibGetBits(h), 2);
    EXPECT_EQ(out, 3 << 10);
    KwDibFree(h, 0);

    for (KWPIXELTYPE t : {KWPT_PAL8, KWPT_RGBAFLOAT}) {
        ASSERT_EQ(KwDibAlloc(&h, t, 1, 1, nullptr, 0, 0), S_OK);
        EXPECT_EQ(KwDibChannelLUT(h, nullptr, nullptr, red, nullptr, nullptr, nullptr), E_NOTIMPL);
        KwDibFree(h, 0);
    }
}

}  // namespace
