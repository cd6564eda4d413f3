// The sync output service on the platform's virtual MIDI pair: quarter-frame sequences of
// every frame rate byte by byte (the position clock held and moved by hand, so the counts do
// not depend on the wall clock), full-frame messages, and handles that are restarted, given
// wild time code fields or freed without a close.
#include <gtest/gtest.h>

#include "kernel/engine/transport/syncout.h"
#include "kernel/engine/transport/tests/midisink.h"
#include "platform/sync.h"

namespace {

class SyncOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sink.Ok());
        ASSERT_NE(VirtualMidiSink::OutputId(), 0xFFFFFFFFu);
        handle = syncoutAllocHandle();
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(syncoutOpen(handle, VirtualMidiSink::OutputId()), MMSYSERR_NOERROR);
    }
    void TearDown() override {
        if (handle) {
            syncoutClose(handle);
            syncoutFreeHandle(handle);
        }
    }
    // Held position clock, 10 ms timer, the time code to start from.
    void SetUpHeld(DWORD rate, DWORD h, DWORD m, DWORD s, DWORD f) {
        const DWORD params[][2] = {{SYNCOUT_RATE, rate}, {SYNCOUT_FREERUN, 0},       {SYNCOUT_HOLD, 1},
                                   {SYNCOUT_PERIOD, 10}, {SYNCOUT_RESOLUTION, 2},    {SYNCOUT_LIMIT, 0x7FFFFFFF},
                                   {SYNCOUT_HOURS, h},   {SYNCOUT_MINUTES, m},       {SYNCOUT_SECONDS, s},
                                   {SYNCOUT_FRAMES, f},  {SYNCOUT_PIECE, 0}};
        for (const auto& p : params) syncoutSetParam(handle, p[0], p[1]);
    }
    // The data bytes of the quarter frames received (every one must be 0xF1).
    std::vector<BYTE> QuarterFrames() {
        std::vector<BYTE> data;
        for (const auto& m : sink.Messages()) {
            EXPECT_EQ(m.size(), 2u);
            EXPECT_EQ(m[0], 0xF1);
            if (m.size() == 2) data.push_back(m[1]);
        }
        return data;
    }

    VirtualMidiSink sink;
    HSYNCOUT handle = nullptr;
};

struct RateCase {
    DWORD rate;
    BOOL exact;
    DWORD frame;     // the start frame, two before the next second
    DWORD sixteenMs; // a position that comes to exactly 16 quarter frames at the rate
    BYTE expected[16];
};

TEST_F(SyncOutTest, QuarterFramesOfEveryRateByteByByte) {
    // From 10:00:59:(last frame - 1): two sequences, the second two frames later across the
    // minute; drop-frame code skips frames 0 and 1 there.
    const RateCase cases[] = {
        {1, TRUE, 28, 134, {0x0C, 0x11, 0x2B, 0x33, 0x40, 0x50, 0x6A, 0x76, 0x00, 0x10, 0x20, 0x30, 0x41, 0x50, 0x6A, 0x76}},
        {1, FALSE, 28, 134, {0x0C, 0x11, 0x2B, 0x33, 0x40, 0x50, 0x6A, 0x76, 0x00, 0x10, 0x20, 0x30, 0x41, 0x50, 0x6A, 0x76}},
        {2, TRUE, 28, 134, {0x0C, 0x11, 0x2B, 0x33, 0x40, 0x50, 0x6A, 0x74, 0x02, 0x10, 0x20, 0x30, 0x41, 0x50, 0x6A, 0x74}},
        {3, TRUE, 23, 160, {0x07, 0x11, 0x2B, 0x33, 0x40, 0x50, 0x6A, 0x72, 0x00, 0x10, 0x20, 0x30, 0x41, 0x50, 0x6A, 0x72}},
        {4, TRUE, 22, 167, {0x06, 0x11, 0x2B, 0x33, 0x40, 0x50, 0x6A, 0x70, 0x00, 0x10, 0x20, 0x30, 0x41, 0x50, 0x6A, 0x70}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " exact " << c.exact);
        sink.Clear();
        SetUpHeld(c.rate, 10, 0, 59, c.frame);
        ASSERT_EQ(syncoutStartSmpte(handle, 0, c.exact), 0);
        syncoutUpdatePosition(handle, LONGLONG(c.sixteenMs) * 10000, 0);
        ASSERT_TRUE(sink.WaitFor(16));
        Sleep(30);  // three more ticks: a held clock sends nothing more
        ASSERT_EQ(syncoutStopSmpte(handle), 0);
        EXPECT_EQ(QuarterFrames(), std::vector<BYTE>(c.expected, c.expected + 16));
    }
}

TEST_F(SyncOutTest, FullFrameMessagesOnRequestAndAtClose) {
    SetUpHeld(3, 1, 2, 3, 4);
    syncoutSendFFrameMsg(handle);
    ASSERT_TRUE(sink.WaitFor(1));
    const std::vector<BYTE> fullFrame = {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x02, 0x03, 0x04, 0xF7};
    EXPECT_EQ(sink.Messages()[0], fullFrame);
    // Never started: the close still sends one.
    EXPECT_EQ(syncoutClose(handle), 0u);
    ASSERT_TRUE(sink.WaitFor(2));
    EXPECT_EQ(sink.Messages()[1], fullFrame);
    MMTIME t{};
    EXPECT_EQ(syncoutGetSmpteTime(handle, &t), 1);
    EXPECT_EQ(t.wType, TIME_SMPTE);
    EXPECT_EQ(t.u.smpte.hour, 1);
    EXPECT_EQ(t.u.smpte.frame, 4);
    EXPECT_EQ(t.u.smpte.fps, 25);
}

TEST_F(SyncOutTest, TimeCodeFieldsOutOfRangeAreNotTaken) {
    SetUpHeld(3, 1, 2, 3, 4);
    const DWORD wild[][2] = {{SYNCOUT_HOURS, 24}, {SYNCOUT_MINUTES, 60}, {SYNCOUT_SECONDS, 0x80},
                             {SYNCOUT_FRAMES, 25}, {SYNCOUT_PIECE, 8}};
    for (const auto& p : wild) syncoutSetParam(handle, p[0], p[1]);
    ASSERT_EQ(syncoutStartSmpte(handle, 0, TRUE), 0);
    syncoutUpdatePosition(handle, 80 * 10000, 0);
    ASSERT_TRUE(sink.WaitFor(8));
    ASSERT_EQ(syncoutStopSmpte(handle), 0);
    const std::vector<BYTE> expected = {0x04, 0x10, 0x23, 0x30, 0x42, 0x50, 0x61, 0x72};
    EXPECT_EQ(QuarterFrames(), expected);
}

TEST_F(SyncOutTest, RestartingAndFreeingWithoutCloseLeaveNoTimerBehind) {
    SetUpHeld(3, 0, 0, 0, 0);
    ASSERT_EQ(syncoutStartSmpte(handle, 0, TRUE), 0);
    ASSERT_EQ(syncoutStartSmpte(handle, 0, TRUE), 0);  // the first timer is stopped, not leaked
    syncoutUpdatePosition(handle, 80 * 10000, 0);
    ASSERT_TRUE(sink.WaitFor(8));
    // Freed while running and open: a timer still calling into the record would be a use
    // after free (the sanitizer's report) once it ticks.
    syncoutFreeHandle(handle);
    handle = nullptr;
    Sleep(40);
    EXPECT_EQ(QuarterFrames().size(), 8u);
}

TEST(SyncOut, NullHandlesAreNeutral) {
    EXPECT_EQ(syncoutStartSmpte(nullptr, 0, TRUE), -1);
    EXPECT_EQ(syncoutStopSmpte(nullptr), -1);
    EXPECT_EQ(syncoutClose(nullptr), 0u);
    MMTIME t{};
    EXPECT_EQ(syncoutGetSmpteTime(nullptr, &t), 0);
    syncoutSetParam(nullptr, SYNCOUT_HOURS, 1);
    syncoutUpdatePosition(nullptr, 0, 0);
    syncoutSendFFrameMsg(nullptr);
    syncoutFreeHandle(nullptr);
}

}  // namespace
