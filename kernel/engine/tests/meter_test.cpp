// Metering queues: records written by the mix are read when their play position is due,
// combined, marked at discontinuities, and never grow the queue; and the bus meters of a
// playing mixer report the peaks the device heard.
#include <gtest/gtest.h>

#include <atomic>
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

TEST(MeterQueue, AReaderBesideAWriterThatTakesRecordsBackAndResetsSeesOnlyWholeRecords) {
    // Every record has the same peak on both channels: a record read while the writer took it
    // back and wrote it again would show two different ones.
    KwMeterQueue q;
    ASSERT_EQ(q.Alloc(16), S_OK);
    const WAVEFORMATEX f = TestFloatFormat();
    std::vector<std::vector<float>> blocks;
    for (int k = 0; k < 16; ++k) blocks.push_back(Block(256, 0.01f * float(k + 1), 0.01f * float(k + 1)));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 40000; ++i) {
            const LONGLONG position = LONGLONG(i % 64) * 256;
            q.Write(&f, blocks[size_t(i) % blocks.size()].data(), 256, position, 1.0, 64, false, i % 64 == 0, false);
            if (i % 5 == 0) q.Sync(position + 128);
            if (i % 97 == 0) q.Reset();
        }
        done.store(true);
    });
    float peaks[2];
    DWORD flags[2];
    LONG reads = 0;
    while (!done.load()) {
        if (q.Read(LONGLONG(1) << 40, false, 2, peaks, flags) == S_OK) ++reads;
        ASSERT_EQ(peaks[0], peaks[1]) << reads;
        if (q.Waiting() > 15) break;  // never more than the queue holds
    }
    writer.join();
    EXPECT_LE(q.Waiting(), 15);
}

TEST(MeterQueue, ARecordCoversRateTimesItsLengthAndAFullQueueStopsWriting) {
    KwMeterQueue q;
    ASSERT_EQ(q.Alloc(4), S_OK);
    const WAVEFORMATEX f = TestFloatFormat();
    const std::vector<float> b = Block(8192, 0.1f, 0.1f);
    q.Write(&f, b.data(), 2048, 0, 2.0, 512, false, false, false);
    EXPECT_EQ(q.Waiting(), 2);  // 1,024 frames a record at twice the speed
    q.Write(&f, b.data(), 8192, 2048, 1.0, 512, false, false, false);
    EXPECT_EQ(q.Waiting(), 3);  // full (one record stays the reader's): the rest is not metered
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

TEST(MeterQueue, ASyncTakesBackTheRecordsFromAPositionOn) {
    KwMeterQueue q;
    ASSERT_EQ(q.Alloc(16), S_OK);
    const WAVEFORMATEX f = TestFloatFormat();
    const std::vector<float> quiet = Block(1024, 0.1f, 0.1f);
    const std::vector<float> thrownAway = Block(1024, 0.9f, 0.9f);
    const std::vector<float> again = Block(512, 0.2f, 0.2f);
    q.Write(&f, quiet.data(), 1024, 0, 1.0, 512, false, false, false);        // ends 512, 1024
    q.Write(&f, thrownAway.data(), 1024, 1024, 1.0, 512, false, false, false);  // ends 1536, 2048
    q.Sync(1024);
    EXPECT_EQ(q.Waiting(), 4);  // the writer takes them back before its next block
    q.Write(&f, again.data(), 512, 512, 1.0, 512, false, false, false);
    EXPECT_EQ(q.Waiting(), 2);
    float peaks[2];
    DWORD flags[2];
    ASSERT_EQ(q.Read(2048, false, 2, peaks, flags), S_OK);
    EXPECT_EQ(peaks[0], 0.2f);
    EXPECT_EQ(q.Waiting(), 0);
    // Position 0 empties the queue.
    q.Write(&f, quiet.data(), 1024, 2048, 1.0, 512, false, false, false);
    q.Sync(0);
    q.Write(&f, nullptr, 0, 0, 1.0, 512, false, false, false);
    EXPECT_EQ(q.Waiting(), 0);
    EXPECT_EQ(q.Read(4096, false, 2, peaks, flags), E_NOTIMPL);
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
            // Now and then the writer takes back what it wrote while the reader takes records.
            if (p % (512 * 7) == 0) q.Sync(p);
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
    EXPECT_EQ(q.Waiting(), 0);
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

TEST(Meter, EachSpeakerPairHasAnInputQueueOfWhatTheClientRendered) {
    EngineRig rig(1, 256, 2, 1);
    const float weight = 1.0f / 131072.0f;
    rig.client.weights[rig.Sub(1)] = weight;
    rig.Play(0);
    rig.Pull(1024, 2);
    float peaks[2];
    DWORD flags[2];
    // The sub bus brought the signal in; the master's own client rendered nothing.
    ASSERT_EQ(rig.Sub(1)->GetInputPeaks(SamplesToTime(1024), peaks, flags, 0x3), S_OK);
    EXPECT_FLOAT_EQ(peaks[0], TestSignal(1023, 0, weight));
    EXPECT_FLOAT_EQ(peaks[1], TestSignal(1023, 1, weight));
    ASSERT_EQ(rig.Master()->GetInputPeaks(SamplesToTime(1024), peaks, flags, 0x3), S_OK);
    EXPECT_EQ(peaks[0], 0.0f);
    // A pair the bus is not routed through has no records.
    EXPECT_EQ(rig.Sub(1)->GetInputPeaks(SamplesToTime(1024), peaks, flags, 0xC), E_NOTIMPL);
    EXPECT_EQ(peaks[0], 0.0f);
    // Switched off, the meter shows nothing.
    ASSERT_EQ(rig.Sub(1)->EnableInputMetering(FALSE, 0x3), S_OK);
    EXPECT_EQ(rig.Sub(1)->EnableInputMetering(FALSE, 0x3), S_FALSE);
    EXPECT_EQ(rig.Sub(1)->GetInputPeaks(SamplesToTime(2048), peaks, flags, 0x3), S_FALSE);
    EXPECT_EQ(peaks[0], 0.0f);
}

TEST(Meter, ASeekTakesBackTheInputRecordsBeyondIt) {
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f / 131072.0f;
    rig.Play(0);
    rig.Pull(256, 2);  // the mix ran ahead of the port by the ring
    rig.Master()->Seek(SamplesToTime(300), -1, nullptr);
    rig.client.weights[rig.Master()] = 0.1f / 131072.0f;  // quieter than anything before
    rig.Master()->MixInto(nullptr, BUSTYPE_HARDWARE, 300, 256, 0, 0x3, 1.0, nullptr);
    float peaks[2];
    DWORD flags[2];
    ASSERT_EQ(rig.Master()->GetInputPeaks(SamplesToTime(556), peaks, flags, 0x3), S_OK);
    // The record that ended before 300 and the new one; none of those thrown away.
    EXPECT_FLOAT_EQ(peaks[0], TestSignal(255, 0, 1.0f / 131072.0f));
    ASSERT_EQ(rig.Master()->GetInputPeaks(SamplesToTime(556), peaks, flags, 0x3), E_NOTIMPL);
}

}  // namespace
