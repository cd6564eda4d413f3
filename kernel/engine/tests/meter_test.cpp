// Metering queues: records written by the mix are read when their play position is due,
// combined, marked at discontinuities, and never grow the queue; and the bus meters of a
// playing mixer report the peaks the device heard.
#include <gtest/gtest.h>

#include <thread>

#include "kernel/engine/meterqueue.h"
#include "kernel/engine/tests/enginerig.h"

namespace {

std::vector<float> Block(LONG frames, float left, float right) {
    std::vector<float> b;
    for (LONG i = 0; i < frames; ++i) {
        b.push_back(left);
        b.push_back(right);
    }
    return b;
}

TEST(MeterQueue, RecordsAreReadWhenTheirPositionIsDue) {
    KwMeterQueue q;
    ASSERT_EQ(q.Alloc(8), S_OK);
    const WAVEFORMATEX f = TestFloatFormat();
    const std::vector<float> loud = Block(1024, 0.5f, -0.25f);
    q.Write(&f, loud.data(), 1024, 0, 1.0, 512, false, false, false);
    EXPECT_EQ(q.Waiting(), 2);
    float peaks[2];
    DWORD flags[2];
    // Nothing due yet: the last values (none) again.
    EXPECT_EQ(q.Read(100, false, 2, peaks, flags), E_NOTIMPL);
    EXPECT_EQ(peaks[0], 0.0f);
    EXPECT_EQ(q.Read(600, false, 2, peaks, flags), S_OK);
    EXPECT_EQ(peaks[0], 0.5f);
    EXPECT_EQ(peaks[1], 0.25f);
    EXPECT_EQ(q.Waiting(), 1);
    EXPECT_EQ(q.Read(700, false, 2, peaks, flags), E_NOTIMPL);
    EXPECT_EQ(peaks[0], 0.5f);  // shown again
    // A silent block queues zero peaks so the meters fall on time.
    const std::vector<float> quiet = Block(512, 0, 0);
    q.Write(&f, quiet.data(), 512, 1024, 1.0, 512, false, false, true);
    EXPECT_EQ(q.Read(2000, false, 2, peaks, flags), S_OK);
    EXPECT_EQ(peaks[0], 0.5f);  // the record up to 1024 and the silent one combine
    EXPECT_EQ(q.Read(5000, false, 2, peaks, flags), E_NOTIMPL);
}

TEST(MeterQueue, ARecordCoversRateTimesItsLengthAndAFullQueueStopsWriting) {
    KwMeterQueue q;
    ASSERT_EQ(q.Alloc(4), S_OK);
    const WAVEFORMATEX f = TestFloatFormat();
    const std::vector<float> b = Block(8192, 0.1f, 0.1f);
    q.Write(&f, b.data(), 2048, 0, 2.0, 512, false, false, false);
    EXPECT_EQ(q.Waiting(), 2);  // 1,024 frames a record at twice the speed
    q.Write(&f, b.data(), 8192, 2048, 1.0, 512, false, false, false);
    EXPECT_EQ(q.Waiting(), 4);  // full: the rest is not metered
}

TEST(MeterQueue, AMarkDropsTheRecordsBeforeADiscontinuity) {
    KwMeterQueue q;
    ASSERT_EQ(q.Alloc(16), S_OK);
    const WAVEFORMATEX f = TestFloatFormat();
    const std::vector<float> old = Block(1024, 0.9f, 0.9f);
    const std::vector<float> fresh = Block(512, 0.2f, 0.2f);
    q.Write(&f, old.data(), 1024, 10000, 1.0, 512, false, false, false);
    q.Write(&f, fresh.data(), 512, 0, 1.0, 512, false, true, false);  // after a seek to 0
    float peaks[2];
    DWORD flags[2];
    EXPECT_EQ(q.Read(600, false, 2, peaks, flags), S_OK);
    EXPECT_EQ(peaks[0], 0.2f);
}

TEST(MeterQueue, OneWriterAndOneReaderShareItWithoutALock) {
    KwMeterQueue q;
    ASSERT_EQ(q.Alloc(64), S_OK);
    const WAVEFORMATEX f = TestFloatFormat();
    const std::vector<float> b = Block(512, 0.5f, 0.5f);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (LONGLONG p = 0; p < 512 * 2000; p += 512) {
            while (q.Waiting() >= 64) std::this_thread::yield();
            q.Write(&f, b.data(), 512, p, 1.0, 512, false, false, false);
        }
        done = true;
    });
    int seen = 0;
    float peaks[2];
    DWORD flags[2];
    while (!done || q.Waiting() > 0) {
        if (q.Read(LONGLONG(1) << 40, false, 2, peaks, flags) == S_OK) {
            ++seen;
            ASSERT_EQ(peaks[0], 0.5f);
        }
    }
    writer.join();
    EXPECT_GT(seen, 0);
}

TEST(Meter, TheMastersMeterShowsWhatWasMixed) {
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f / 131072.0f;
    rig.Play(0);
    // Preparing for device play switches metering on.
    EXPECT_EQ(rig.Master()->EnableMeter(TRUE), S_FALSE);
    ASSERT_EQ(rig.Master()->EnableMeter(FALSE), S_OK);
    ASSERT_EQ(rig.Master()->EnableMeter(TRUE), S_OK);
    rig.Pull(1024, 2);
    float peaks[2];
    DWORD flags[2];
    ASSERT_EQ(rig.Master()->GetMeterPeaks(SamplesToTime(1024), peaks, flags), S_OK);
    EXPECT_FLOAT_EQ(peaks[0], TestSignal(1023, 0, 1.0f / 131072.0f));
    EXPECT_FLOAT_EQ(peaks[1], TestSignal(1023, 1, 1.0f / 131072.0f));
    // The channel gains of the bus scale what its meter shows.
    const double half[] = {0.5, 0.5};
    rig.Master()->SetChannelGains(half, 3);
    ASSERT_EQ(rig.Master()->GetMeterPeaks(SamplesToTime(2048), peaks, flags), S_OK);
    EXPECT_FLOAT_EQ(peaks[0], TestSignal(2047, 0, 1.0f / 131072.0f) * 0.5f);
}

}  // namespace
