// Previews on the test driver: a preview plays beside play on the hardware bus that carries
// the preview bus, without starting the port again; it ends at its end and play goes on
// without a gap; alone it starts and stops the port itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "kernel/engine/transport/tests/transportrig.h"
#include "kernel/foundation/timers.h"
#include "platform/sync.h"

namespace {

// Right channel minus left: the preview's own signal (0 where no preview played).
std::vector<float> PreviewPart(const std::vector<float>& heard) {
    std::vector<float> out;
    for (size_t i = 0; i + 1 < heard.size(); i += 2) out.push_back(heard[i + 1] - heard[i]);
    return out;
}

TEST(Preview, PlaysBesidePlayOnOnePortAndEndsWithoutAGapInPlay) {
    TransportRig rig;
    ASSERT_EQ(rig.Play(0), S_OK);
    std::vector<float> heard = rig.Pull(480, 5);  // play alone up to frame 2,400
    EXPECT_EQ(rig.Port()->Starts(), 1);
    rig.notes.clear();
    ASSERT_EQ(rig.T()->SetPreviewLength(Nano(1000)), S_OK);
    ASSERT_EQ(rig.T()->StartPreview(0xA0000000u, 0), S_OK);
    EXPECT_EQ(rig.Codes(), (std::vector<UINT>{TN_PREVIEW_START, TN_PREVIEW_STARTED}));
    DWORD status = 0;
    rig.T()->GetStatus(&status);
    EXPECT_EQ(status & (TS_PLAYING | TS_AUDIO_PREVIEW), TS_PLAYING | TS_AUDIO_PREVIEW);
    const std::vector<float> during = rig.Pull(480, 5);
    EXPECT_EQ(rig.Port()->Starts(), 1);  // the preview did not start the port a second time
    heard.insert(heard.end(), during.begin(), during.end());
    // The preview ran to its end: frames 0 to 999 of it over play's 2,400 to 3,399.
    const std::vector<float> part = PreviewPart(during);
    for (size_t j = 0; j < part.size(); ++j) {
        const float want = j < 1000 ? kPreviewBase + float(j) * kFrameUnit : 0.0f;
        ASSERT_EQ(part[j], want) << j;
    }
    LONGLONG previewAt = -1;
    rig.T()->GetPos(&previewAt, 16);
    EXPECT_EQ(previewAt, Nano(1000));
    // The monitor ends the preview at its end; play goes on.
    rig.T()->MonitorPass();
    EXPECT_EQ(rig.Codes(), (std::vector<UINT>{TN_PREVIEW_START, TN_PREVIEW_STARTED, TN_PREVIEW_STOPPING,
                                              TN_PREVIEW_STOPPED}));
    rig.T()->GetStatus(&status);
    EXPECT_EQ(status & (TS_PLAYING | TS_AUDIO_PREVIEW), TS_PLAYING);
    EXPECT_TRUE(rig.Port()->IsOpen());
    EXPECT_TRUE(rig.Port()->IsStarted());
    const std::vector<float> after = rig.Pull(480, 5);
    heard.insert(heard.end(), after.begin(), after.end());
    // Play is sample-continuous across the preview's start and stop.
    const std::vector<LONGLONG> frames = Frames(heard);
    ASSERT_EQ(frames.size(), 480u * 15);
    for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i], LONGLONG(i)) << i;
    for (float p : PreviewPart(after)) ASSERT_EQ(p, 0.0f);
}

TEST(Preview, AloneItStartsAndStopsThePortItself) {
    TransportRig rig;
    ASSERT_EQ(rig.T()->SetPreviewLength(Nano(2000)), S_OK);
    ASSERT_EQ(rig.T()->StartPreview(0xA0000000u, Nano(500)), S_OK);
    EXPECT_EQ(rig.Port()->Starts(), 1);
    const std::vector<float> heard = rig.Pull(480, 4);
    const std::vector<float> part = PreviewPart(heard);
    for (size_t j = 0; j < part.size(); ++j) {
        // Play is silent; the preview plays its frames 500 to 1,999.
        ASSERT_EQ(heard[2 * j], 0.0f) << j;
        const float want = j < 1500 ? kPreviewBase + float(500 + j) * kFrameUnit : 0.0f;
        ASSERT_EQ(part[j], want) << j;
    }
    rig.T()->MonitorPass();
    DWORD status = 0;
    rig.T()->GetStatus(&status);
    EXPECT_EQ(status & TS_AUDIO_PREVIEW, 0u);
    EXPECT_FALSE(rig.Port()->IsStarted());
    EXPECT_FALSE(rig.Port()->IsOpen());
}

TEST(Preview, StatesAnswerAsTheStateMachineSays) {
    TransportRig rig;
    EXPECT_EQ(rig.T()->StopPreview(0x20000000u), KWE_NOTRUNNING);
    EXPECT_EQ(rig.T()->SetPreviewLength(-1), E_INVALIDARG);
    ASSERT_EQ(rig.T()->StartPreview(0xA0000000u, 0), S_OK);
    rig.notes.clear();
    // A second start is a no-op; with the restart bit the preview stops and starts again.
    EXPECT_EQ(rig.T()->StartPreview(0xA0000000u, 0), S_OK);
    EXPECT_TRUE(rig.notes.empty());
    EXPECT_EQ(rig.T()->StartPreview(0xA0000000u | TF_RESTART, 0), S_OK);
    EXPECT_EQ(rig.Codes(), (std::vector<UINT>{TN_PREVIEW_STOPPING, TN_PREVIEW_STOPPED, TN_PREVIEW_START,
                                              TN_PREVIEW_STARTED}));
    // Neither the play side nor channel B: refused before anything is cued.
    rig.T()->StopPreview(0x20000000u);
    rig.notes.clear();
    EXPECT_EQ(rig.T()->StartPreview(0x40000000u, 0), E_FAIL);
    EXPECT_EQ(rig.Codes(), (std::vector<UINT>{TN_PREVIEW_START}));
}

TEST(Preview, SeekMovesThePreviewAndALoopFoldsIt) {
    TransportRig rig;
    ASSERT_EQ(rig.T()->StartPreview(0xA0000000u, 0), S_OK);
    rig.Pull(480, 1);
    _tag_looppoint loop = LoopOf(10000, 300);
    ASSERT_EQ(rig.T()->SeekPreview(Nano(10000), -1, &loop), S_OK);
    const std::vector<float> part = PreviewPart(rig.Pull(480, 2));
    for (size_t j = 0; j < part.size(); ++j)
        ASSERT_EQ(part[j], kPreviewBase + float(10000 + LONGLONG(j) % 300) * kFrameUnit) << j;
}

TEST(Preview, AMidiPreviewKeepsItsStatesAndMessages) {
    TransportRig rig;
    // A mixer without a preview synth has no preview port: its preview-synth step answers
    // S_FALSE and the preview runs on the transport's states alone.
    EXPECT_EQ(rig.T()->StartMIDIPreview(0x2C000000u, 0), S_OK);
    DWORD status = 0;
    rig.T()->GetStatus(&status);
    EXPECT_EQ(status & 0x600, 0x600u);
    EXPECT_EQ(rig.T()->StopMIDIPreview(0x2C000000u), S_OK);
    rig.T()->GetStatus(&status);
    EXPECT_EQ(status & 0x600, 0u);
    // A client that runs the preview synth itself: both preview bits, then the stop's messages.
    rig.failOn = TN_PREVIEW_START;
    rig.failCode = S_OK;
    rig.notes.clear();
    ASSERT_EQ(rig.T()->StartMIDIPreview(0x2C000000u, Nano(100)), S_OK);
    rig.T()->GetStatus(&status);
    EXPECT_EQ(status & 0x600, 0x600u);
    EXPECT_EQ(rig.T()->StartMIDIPreview(0x2C000000u, 0), S_OK);  // a second start changes nothing
    EXPECT_EQ(rig.T()->StopMIDIPreview(0x2C000000u), S_OK);
    EXPECT_EQ(rig.Codes(), (std::vector<UINT>{TN_PREVIEW_START, TN_PREVIEW_STARTED, TN_PREVIEW_STOPPING,
                                              TN_PREVIEW_STOPPED}));
    rig.T()->GetStatus(&status);
    EXPECT_EQ(status & 0x600, 0u);
    EXPECT_EQ(rig.T()->StopMIDIPreview(0x2C000000u), KWE_NOTRUNNING);
    // The audio stop reaches a MIDI preview too.
    ASSERT_EQ(rig.T()->StartMIDIPreview(0x2C000000u, 0), S_OK);
    EXPECT_EQ(rig.T()->StopPreview(0x2C000000u), S_OK);
    rig.T()->GetStatus(&status);
    EXPECT_EQ(status & 0x600, 0u);
}

TEST(Preview, AMidiPreviewPositionRunsAtThePlayRateAndStaysBackwards) {
    TransportRig rig;
    rig.failOn = TN_PREVIEW_START;  // a client that runs the preview synth itself
    rig.failCode = S_OK;
    LONGLONG p = -1;
    // Backwards the position does not move on.
    rig.T()->SetRate(-1.0, 0);
    ASSERT_EQ(rig.T()->StartMIDIPreview(0x2C000000u, Nano(100)), S_OK);
    Sleep(30);
    ASSERT_EQ(rig.T()->GetPos(&p, 16), S_OK);
    EXPECT_EQ(p, Nano(100));
    ASSERT_EQ(rig.T()->StopMIDIPreview(0x2C000000u), S_OK);
    // At twice the speed it moves twice the time at least (the wall clock bounds it below only).
    rig.T()->SetRate(2.0, 0);
    ASSERT_EQ(rig.T()->StartMIDIPreview(0x2C000000u, Nano(100)), S_OK);
    const DWORD started = KwGetMillisec();
    Sleep(40);
    const DWORD elapsed = KwGetMillisec() - started;
    ASSERT_EQ(rig.T()->GetPos(&p, 16), S_OK);
    EXPECT_GE(p - Nano(100), LONGLONG(elapsed) * 2 * 10000);
    ASSERT_EQ(rig.T()->StopMIDIPreview(0x2C000000u), S_OK);
}

// A client that keeps a table for play from each start or seek and frees it when told of the
// stop, as the program does with its progress tables and scratch. Every play render reads
// the table slowly, so a stop that returned while a render was still inside would be a read
// of freed memory.
struct FreeingClient {
    std::atomic<std::vector<float>*> table{nullptr};
    std::atomic<LONG> playRenders{0};
    ~FreeingClient() { delete table.exchange(nullptr); }

    static LONG Render(_tmixercb* record, LONG message, void* context, ULONG_PTR, void* buffer, LONG frames,
                       LONGLONG position) {
        FreeingClient* self = static_cast<FreeingClient*>(context);
        const int channels = record->format.nChannels;
        float* s = static_cast<float*>(buffer);
        if (message == MIXCB_START || message == MIXCB_SEEK) {
            if (!self->table.load()) self->table.store(new std::vector<float>(4096, 0.0f));
            return 0;
        }
        if (message == MIXCB_STOP) {
            delete self->table.exchange(nullptr);
            return 0;
        }
        if (message == MIXCB_RENDERBUS && record->busKind == BUSTYPE_MASTER) {
            std::vector<float>* t = self->table.load();
            if (!t) return KWMIXCB_NOTHING;
            ++self->playRenders;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            for (LONG f = 0; f < frames; ++f)
                for (int c = 0; c < channels; ++c)
                    s[f * channels + c] = float(position + f) * kFrameUnit + (*t)[size_t(f) % t->size()];
            return frames;
        }
        if (message == MIXCB_RENDERPREVIEW) {
            for (LONG f = 0; f < frames; ++f) {
                s[f * channels] = 0.0f;
                s[f * channels + 1] = kPreviewBase + float(position + f) * kFrameUnit;
            }
            return frames;
        }
        return message == MIXCB_RENDERBUS || message == MIXCB_RENDERHARDWARE ? KWMIXCB_NOTHING : 0;
    }
};

TEST(Preview, StopSeekAndLoopChangesOfPlayBesideARunningPreviewWaitForTheRenderAndLeaveThePreviewWhole) {
    FreeingClient client;  // outlives the rig, whose mixer may still call it
    TransportRig rig(false);
    WAVEFORMATEX asked = KwEngine_FloatFormat(2, kRate);
    ASSERT_EQ(rig.Mixer()->PreparePlay(&FreeingClient::Render, &asked, &client), S_OK);
    ASSERT_EQ(rig.T()->SetPreviewLength(Nano(4000000)), S_OK);
    ASSERT_EQ(rig.T()->StartPreview(0xA0000000u, 0), S_OK);

    // The device's worker: pulls the port for as long as the test runs.
    std::atomic<bool> done{false};
    std::atomic<LONGLONG> pulls{0};
    std::thread worker([&] {
        while (!done.load()) {
            rig.Port()->Advance(480);
            ++pulls;
        }
    });
    struct Joiner {
        std::atomic<bool>& done;
        std::thread& worker;
        ~Joiner() {
            done.store(true);
            if (worker.joinable()) worker.join();
        }
    } joiner{done, worker};
    auto settle = [&] {
        const LONGLONG until = pulls.load() + 2;
        while (pulls.load() < until) std::this_thread::sleep_for(std::chrono::microseconds(100));
    };
    for (int i = 0; i < 200; ++i) {
        switch (i % 4) {
        case 0: ASSERT_EQ(rig.Play(LONGLONG(i) * 100), S_OK); break;
        case 1: {
            _tag_looppoint loop = LoopOf(LONGLONG(i) * 100, 300 + i);
            rig.T()->SetLoop(&loop);
            break;
        }
        case 2: ASSERT_EQ(rig.T()->Seek(TF_PLAY, Nano(LONGLONG(i) * 50), -1, nullptr), S_OK); break;
        default: ASSERT_EQ(rig.T()->Stop(TF_PLAY), S_OK); break;
        }
        settle();
    }
    done.store(true);
    worker.join();
    EXPECT_GT(client.playRenders.load(), 0);
    EXPECT_EQ(rig.Port()->Starts(), 1);  // the preview kept the port running throughout
    EXPECT_EQ(rig.Mixer()->HardwareBuses()[0]->Underruns(), 0);
    // The preview went on frame after frame through all of it.
    const std::vector<float> part = PreviewPart(rig.Port()->Captured());
    ASSERT_GT(part.size(), 480u * 400);
    for (size_t j = 0; j < part.size(); ++j)
        ASSERT_EQ(std::lround(double(part[j] - kPreviewBase) / double(kFrameUnit)), long(j)) << j;
    rig.T()->Stop(TF_PLAY);
    rig.T()->StopPreview(0x20000000u);
    rig.Mixer()->UnprepareAll();
}

}  // namespace
