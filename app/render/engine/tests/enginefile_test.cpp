// A render to a file through the bus render stream: it waits for the media reader however
// slow the media is, so the file holds every frame that play would have had in time, where
// play itself takes silence for the late blocks and counts them, and its preparation does not
// wait without end for a medium that never answers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/render/engine/tests/playrig.h"
#include "kernel/engine/renderstream.h"

namespace {

using namespace playrig;

// While set, reads past the first second of the slow medium do not come back: play then
// outruns the medium however fast or loaded the machine is.
std::atomic<bool> g_holdLaterReads{false};

// Media that takes its time over every read.
class SlowStream : public MemStream {
public:
    using MemStream::MemStream;
    HRESULT STDMETHODCALLTYPE ReadFrames(ULONGLONG first, DWORD count, void* buffer, DWORD size, DWORD* read) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        while (g_holdLaterReads && first >= ULONGLONG(kRate)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return MemStream::ReadFrames(first, count, buffer, size, read);
    }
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
    g_holdLaterReads = true;
    {
        SlowRig rig;
        // The held reads are let go before the rig shuts the reader down.
        struct LetGo {
            ~LetGo() { g_holdLaterReads = false; }
        } letGo;
        Engine_Prefs().prepareWaitMs = 100;
        rig.Play();
        rig.Pull(kFrames);
        EXPECT_FALSE(Engine_GetRenderContext()->renderToFile);
        EXPECT_GT(Engine_GetMixState()->mediaShortage, 0);
    }
    Engine_Prefs().prepareWaitMs = tKWENGINEPREFS{}.prepareWaitMs;
}

// Media whose reads do not come back until the test lets them.
std::atomic<bool> g_released{false};
class StuckStream : public MemStream {
public:
    using MemStream::MemStream;
    HRESULT STDMETHODCALLTYPE ReadFrames(ULONGLONG first, DWORD count, void* buffer, DWORD size, DWORD* read) override {
        while (!g_released) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return MemStream::ReadFrames(first, count, buffer, size, read);
    }
};

TEST(EngineFile, PlayStartsWhileAMediumNeverAnswersAndTakesSilenceForIt) {
    g_released = false;
    {
        PlayRig rig(512);
        // The reads are let go before the rig shuts the reader down, whatever fails first.
        struct LetGo {
            ~LetGo() { g_released = true; }
        } letGo;
        Engine_Shutdown();
        Engine_Prefs().reader.lateWaitMs = 2;
        Engine_Prefs().prepareWaitMs = 100;
        EXPECT_EQ(Engine_Startup(), S_OK);
        tKWMEDIA* m = rig.Media(Signal(kFrames, 150.0));
        tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
        auto* stuck = new StuckStream(Signal(kFrames, 150.0));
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

}  // namespace
