// A render to a file through the bus render stream: it waits for the media reader however
// slow the media is, so the file holds every frame that play would have had in time, where
// play itself takes silence for the late blocks and counts them, and its preparation does not
// wait without end for a medium that never answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/render/engine/tests/playrig.h"
#include "kernel/engine/renderstream.h"

namespace {

using namespace playrig;

// Media that takes its time over every read, and whose reads do not come back at all while a
// test holds them.
std::atomic<bool> g_held{false};
class SlowStream : public MemStream {
public:
    using MemStream::MemStream;
    HRESULT STDMETHODCALLTYPE ReadFrames(ULONGLONG first, DWORD count, void* buffer, DWORD size, DWORD* read) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        while (g_held) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return MemStream::ReadFrames(first, count, buffer, size, read);
    }
};

// Holds the slow media's reads while it lives. Made after the rig, it lets them go before the
// rig shuts the reader down, whatever fails first.
struct HoldReads {
    HoldReads() { g_held = true; }
    ~HoldReads() { g_held = false; }
};

constexpr LONGLONG kFrames = 200000;

// The rig with a slow medium on one track, the audio threads waiting as in play (a block
// late by more than a few milliseconds is silence).
struct SlowRig : PlayRig {
    SlowRig() : PlayRig(512) {
        Engine_Shutdown();
        Engine_Prefs().reader.lateWaitMs = 2;
        EXPECT_EQ(Engine_Startup(), S_OK);
        tKWMEDIA* m = Media(Signal(kFrames, 150.0));
        tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
        auto* slow = new SlowStream(Signal(kFrames, 150.0));
        slow->AddRef();
        static_cast<IUnknown*>(s->iface)->Release();
        s->iface = slow;
        streams.back() = slow;
        tKWTRACK* t = Track(m);
        Event(t, 0, 10);  // 220,500 frames: the whole medium
    }
};

TEST(EngineFile, ASlowReaderStillGivesTheWholeRenderedFile) {
    SlowRig rig;
    WAVEFORMATEX f = TestFloatFormat(2, kRate);
    ASSERT_EQ(rig.mixer->PrepareRendering(&Engine_MixerCallback, &f, Engine_GetClientContext(), 0xFFFFFFFF), S_OK);
    ASSERT_EQ(rig.mixer->OpenPlay(0), S_OK);
    IKwReadAudioStream* file = nullptr;
    const WAVEFORMATEX out = TestFloatFormat(2, kRate);
    ASSERT_EQ(rig.mixer->CreateBusRenderStream(&file, 0, KWRENDERSTREAM_SEEK, 0, KwLoop_SamplesToTime(kFrames, kRate),
                                               &out, 0),
              S_OK);
    std::vector<float> rendered;
    for (ULONGLONG at = 0;;) {
        std::vector<float> piece(4096 * 2);
        DWORD got = 0;
        if (file->ReadFrames(at, 4096, piece.data(), DWORD(piece.size() * sizeof(float)), &got) != S_OK || !got) break;
        rendered.insert(rendered.end(), piece.begin(), piece.begin() + got * 2);
        at += got;
    }
    file->Release();
    EXPECT_TRUE(Engine_GetRenderContext()->renderToFile);
    rig.mixer->UnprepareRendering();
    ASSERT_EQ(rendered.size(), size_t(kFrames) * 2);
    for (LONGLONG f = 0; f < kFrames; ++f)
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(rendered[size_t(f) * 2 + c], rig.streams[0]->At(f, c)) << "frame " << f << " channel " << c;
    EXPECT_EQ(Engine_GetMixState()->mediaShortage, 0);
    EXPECT_FALSE(AsyncRead_IsRenderToFile());
}

TEST(EngineFile, PlayOfTheSameSlowMediaTakesSilenceAndCountsIt) {
    SlowRig rig;
    rig.Play();
    // Past what play read ahead before it started, the medium answers only after the pull: play
    // outruns it however slowly this machine mixes (a merely slow read can keep up with a
    // mix slowed down by a loaded machine, and nothing would be late).
    HoldReads hold;
    rig.Pull(kFrames);
    EXPECT_FALSE(Engine_GetRenderContext()->renderToFile);
    EXPECT_GT(Engine_GetMixState()->mediaShortage, 0);
}

TEST(EngineFile, PlayStartsWhileAMediumNeverAnswersAndTakesSilenceForIt) {
    {
        PlayRig rig(512);
        HoldReads hold;
        Engine_Shutdown();
        Engine_Prefs().reader.lateWaitMs = 2;
        Engine_Prefs().prepareWaitMs = 100;
        EXPECT_EQ(Engine_Startup(), S_OK);
        tKWMEDIA* m = rig.Media(Signal(kFrames, 150.0));
        tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
        auto* stuck = new SlowStream(Signal(kFrames, 150.0));
        stuck->AddRef();
        static_cast<IUnknown*>(s->iface)->Release();
        s->iface = stuck;
        rig.streams.back() = stuck;
        rig.Event(rig.Track(m), 0, 10);
        rig.Play();  // returns although the first reads never finished
        rig.Pull(4096);
        EXPECT_GT(Engine_GetMixState()->mediaShortage, 0);
    }
    Engine_Prefs().prepareWaitMs = tKWENGINEPREFS{}.prepareWaitMs;
}

// A seek while playing comes from the user's thread: it returns while the medium still holds
// its reads, however long a start of play would wait for them, and the reads go on without it;
// once they are in, play sounds from the new place.
TEST(EngineFile, ASeekWhilePlayingReturnsWhileItsReadsGoOnWithoutIt) {
    SlowRig rig;
    rig.Play();
    rig.Pull(4096);
    constexpr LONGLONG kSeekTo = 100000;
    Engine_Prefs().prepareWaitMs = 30000;
    {
        HoldReads hold;
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_EQ(rig.mixer->SeekPlay(KwLoop_SamplesToTime(kSeekTo, kRate), -1, nullptr), S_OK);
        // Waiting for the reads would take the whole 30 s; a loaded machine still returns
        // long before that.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
        EXPECT_TRUE(AsyncRead_WaitIdle(g_pAsyncReader, 0));  // its reads are still out
    }
    Engine_Prefs().prepareWaitMs = tKWENGINEPREFS{}.prepareWaitMs;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (AsyncRead_WaitIdle(g_pAsyncReader, 100) && std::chrono::steady_clock::now() < until) {
    }
    const std::vector<float> played = rig.Pull(8192);
    LONGLONG heard = 0;
    for (LONGLONG i = 0; i < 8192; ++i)
        if (played[size_t(i) * 2] != 0.0f) {
            ++heard;
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ(played[size_t(i) * 2 + c], rig.streams[0]->At(kSeekTo + i, c)) << "frame " << i;
        }
    EXPECT_GT(heard, 4096);
}

// A project whose tracks mix in two stages (a volume envelope beside an off-centre pan, a
// pan envelope, a send envelope to a sub bus): the file, rendered in the render stream's long
// steps, holds what real-time play gives in its short blocks, sample for sample.
struct EnvelopeRig : PlayRig {
    explicit EnvelopeRig(int block) : PlayRig(block, true, 1) {
        const EnvelopePoint pan[] = {Point(0, 0.5f, KWENV_CURVE_LINEAR),
                                     Point(kQuarterTicks * 3, -0.75f, KWENV_CURVE_FAST)};
        const EnvelopePoint send[] = {Point(kQuarterTicks, 1.0f, KWENV_CURVE_LINEAR),
                                      Point(kQuarterTicks * 4, 0.25f, KWENV_CURVE_SLOW)};
        tKWMEDIA* m = Media(Signal(kFrames, 441.0));
        // Volume envelope with a static pan off centre, and a send following it.
        tKWTRACK* a = Track(m, 0.8f, 0.4f);
        Event(a, 0, 8);
        EXPECT_EQ(Envelope_AddNew(&a->envelopes, 0, KWENV_SPAN_ALL, 0.0f, 2.0f, 1.0f, KWENV_ID_VOLUME, 4, kVolume),
                  S_OK);
        a->busSends[1].level = 0.5f;
        a->busSends[1].flags = KWTRACKSEND_FOLLOWS_VOLUME;
        EXPECT_EQ(Envelope_AddNew(&a->envelopes, 0, KWENV_SPAN_ALL, 0.0f, 2.0f, 1.0f, KWENV_ID_BUSSEND, 2,
                                  send),
                  S_OK);
        // Volume and pan envelopes on the other.
        tKWTRACK* b = Track(m, 0.6f);
        Event(b, 1, 7);
        EXPECT_EQ(Envelope_AddNew(&b->envelopes, 0, KWENV_SPAN_ALL, 0.0f, 2.0f, 1.0f, KWENV_ID_VOLUME, 4, kVolume),
                  S_OK);
        EXPECT_EQ(Envelope_AddNew(&b->envelopes, 0, KWENV_SPAN_ALL, -1.0f, 1.0f, 0.0f, KWENV_ID_PAN, 2, pan), S_OK);
    }
};

TEST(EngineFile, ARenderWithEnvelopesEqualsPlaySampleForSample) {
    constexpr LONGLONG n = 8 * kQuarterFrames;
    std::vector<float> played;
    {
        EnvelopeRig rig(256);
        rig.Play();
        played = rig.Pull(n);
    }
    EnvelopeRig rig(256);
    WAVEFORMATEX f = TestFloatFormat(2, kRate);
    ASSERT_EQ(rig.mixer->PrepareRendering(&Engine_MixerCallback, &f, Engine_GetClientContext(), 0xFFFFFFFF), S_OK);
    ASSERT_EQ(rig.mixer->OpenPlay(0), S_OK);
    IKwReadAudioStream* file = nullptr;
    ASSERT_EQ(rig.mixer->CreateBusRenderStream(&file, 0, KWRENDERSTREAM_SEEK, 0, KwLoop_SamplesToTime(n, kRate), &f, 0),
              S_OK);
    std::vector<float> rendered(size_t(n) * 2);
    ULONGLONG at = 0;
    while (at < ULONGLONG(n)) {
        DWORD got = 0;
        const DWORD want = DWORD(std::min<ULONGLONG>(30000, ULONGLONG(n) - at));
        if (file->ReadFrames(at, want, rendered.data() + at * 2, want * 8, &got) != S_OK || !got) break;
        at += got;
    }
    file->Release();
    rig.mixer->UnprepareRendering();
    ASSERT_EQ(at, ULONGLONG(n));
    bool heard = false;
    for (LONGLONG i = 0; i < n; ++i)
        for (int c = 0; c < 2; ++c) {
            ASSERT_EQ(rendered[size_t(i) * 2 + c], played[size_t(i) * 2 + c]) << "frame " << i << " channel " << c;
            heard = heard || played[size_t(i) * 2 + c] != 0.0f;
        }
    EXPECT_TRUE(heard);
}

}  // namespace
