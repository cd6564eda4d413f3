// The mixer callback's answers to messages that carry no audio of the project, the start-up
// objects and the scratch block, the pump's first blocks, and a held bus; and a media stream
// closed while the reader still had reads of it queued.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "app/render/engine/tests/playrig.h"
#include "app/render/engine/trackrender.h"

namespace {

using namespace playrig;

_tmixercb RecordFor(KwMixer* mixer, IKWMixerIn* bus) {
    _tmixercb r{};
    r.size = sizeof r;
    r.mixer = mixer;
    r.mixerType = MIXERTYPE_STEREO;
    r.bus = bus;
    r.busKind = bus ? bus->GetKind() : 0;
    r.rate = 1.0;
    r.format = TestFloatFormat(2, kRate);
    return r;
}

TEST(EngineCallback, MessagesWithoutProjectAudio) {
    PlayRig rig;
    _tmixercb r = RecordFor(rig.mixer, rig.mixer->MasterBuses()[0]);
    void* context = Engine_GetClientContext();
    float block[512] = {};
    struct Case {
        LONG message;
        LONG result;
    };
    // Hardware and the message after it render nothing; unknown and ignored codes answer 0;
    // a bus render before any prepare is silence; the metronome is not this side's; the preview
    // bus renders nothing while no audio stream is previewed.
    for (const Case& c : {Case{MIXCB_RENDERHARDWARE, -2}, Case{21, -2}, Case{5, 0}, Case{38, 0}, Case{41, 0},
                          Case{MIXCB_RENDERBUS, -2}, Case{MIXCB_RENDERPREVIEW, -2}, Case{MIXCB_METRONOME, -2},
                          Case{MIXCB_BUSDONE, 256}})
        EXPECT_EQ(Engine_MixerCallback(&r, c.message, context, 0, block, 256, 0), c.result) << c.message;
    // Message 40 marks the current project's mixer as changed.
    *rig.project->changeFlags = 0;
    EXPECT_EQ(Engine_MixerCallback(&r, 40, context, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(*rig.project->changeFlags & 0x1000u, 0x1000u);
}

TEST(EngineCallback, BusOutputAppliesTheBusGainsAndSilencesAMutedBus) {
    PlayRig rig;
    IKWMixerIn* master = rig.mixer->MasterBuses()[0];
    _tmixercb r = RecordFor(rig.mixer, master);
    float block[8] = {1, -1, 0.5f, 0.25f, 1, 1, 1, 1};
    const double gains[2] = {0.5, 2.0};
    ASSERT_EQ(master->SetChannelGains(gains, 0x3), S_OK);
    EXPECT_EQ(Engine_MixerCallback(&r, MIXCB_BUSOUTPUT, Engine_GetClientContext(), 0, block, 2, 0), -4);
    EXPECT_EQ(block[0], 0.5f);
    EXPECT_EQ(block[1], -2.0f);
    EXPECT_EQ(block[2], 0.25f);
    EXPECT_EQ(block[3], 0.5f);
    EXPECT_EQ(block[4], 1.0f);  // beyond the block: untouched
    ASSERT_EQ(master->SetMute(TRUE), S_OK);
    EXPECT_EQ(Engine_MixerCallback(&r, MIXCB_BUSOUTPUT, Engine_GetClientContext(), 0, block, 2, 0), -2);
    EXPECT_EQ(block[0], 0.0f);
    EXPECT_EQ(block[3], 0.0f);
}

// The engine mixes the master into its output through the bus mix callback, at the master's
// gains applied once (by its output message), with or without the track view's record.
TEST(EngineCallback, TheMasterIsMixedThroughTheBusMixAtItsGainsOnce) {
    for (const bool withRecord : {true, false}) {
        SCOPED_TRACE(withRecord ? "with the track view's record" : "without it");
        PlayRig rig;
        std::unique_ptr<MasterRecord> record;
        if (withRecord) record = std::make_unique<MasterRecord>();
        IKWMixerIn* master = rig.mixer->MasterBuses()[0];
        const double gains[2] = {0.8, 0.6};
        ASSERT_EQ(master->SetChannelGains(gains, 0x3), S_OK);
        rig.Event(rig.Track(rig.Media(Signal(30000, 441.0)), 0.5f), 0, 1);
        rig.Play();
        const std::vector<float> out = rig.Pull(4096);
        for (LONGLONG f = 0; f < 4096; ++f)
            for (int c = 0; c < 2; ++c)
                ASSERT_NEAR(out[size_t(f) * 2 + c], gains[c] * 0.5 * rig.streams[0]->At(f, c), 1e-6) << f;
    }
}

// The preview bus's block: rendered only for an audio preview, after the mixer was asked for
// its clock, which the record then carries (the play position of its output).
TEST(EngineCallback, ThePreviewRendersAfterAskingForTheClock) {
    PlayRig rig;
    rig.Event(rig.Track(rig.Media(Signal(30000, 441.0))), 0, 1);
    rig.Play();
    rig.Pull(4 * rig.blockFrames);
    _tmixercb r = RecordFor(rig.mixer, rig.mixer->MasterBuses()[0]);
    r.clockPosition = -1;
    std::vector<float> block(512, 1.0f);
    tKWMIXERCLIENT* client = Engine_GetClientContext();
    // Nothing previewed (a MIDI preview plays elsewhere): nothing rendered, nothing asked.
    EXPECT_EQ(Engine_MixerCallback(&r, MIXCB_RENDERPREVIEW, client, 0, block.data(), 256, 0), -2);
    EXPECT_EQ(r.clockPosition, -1);
    client->previewStream = rig.streams[0];
    EXPECT_EQ(Engine_MixerCallback(&r, MIXCB_RENDERPREVIEW, client, 0, block.data(), 256, 0), 256);
    client->previewStream = nullptr;
    LONGLONG played = -1;
    ASSERT_EQ(rig.mixer->HardwareBuses()[0]->GetOutputPositionTime(&played), S_OK);
    EXPECT_GT(played, 0);
    EXPECT_EQ(r.clockPosition, played);
}

// A change of the reader preferences makes the reader again with them, but not under a
// prepared playback, whose chains hold blocks of the reader in use.
TEST(EngineStartup, TheReaderIsMadeAgainWithNewPreferencesWhileNothingPlays) {
    PlayRig rig;
    rig.Event(rig.Track(rig.Media(Signal(30000, 441.0))), 0, 1);
    rig.Play();
    rig.Pull(rig.blockFrames);
    tKWASYNCREADER* before = g_pAsyncReader;
    Engine_Prefs().reader.maxOutstanding = 5;
    EXPECT_EQ(AsyncRead_Restart(), KWE_NOCHANGE);
    EXPECT_EQ(g_pAsyncReader, before);
    EXPECT_NE(AsyncRead_GetSettings(g_pAsyncReader)->maxOutstanding, 5u);
    ASSERT_EQ(rig.mixer->StopPlay(), S_OK);
    ASSERT_EQ(rig.mixer->ClosePlay(), S_OK);
    EXPECT_EQ(AsyncRead_Restart(), S_OK);
    ASSERT_NE(g_pAsyncReader, nullptr);
    EXPECT_EQ(AsyncRead_GetSettings(g_pAsyncReader)->maxOutstanding, 5u);
    // Playback goes on with the new reader.
    rig.Play();
    const std::vector<float> out = rig.Pull(rig.blockFrames);
    EXPECT_EQ(out[2], rig.streams[0]->At(1, 0));
}

TEST(EngineCallback, PumpLeavesTheFirstTwoBlocksAloneAndAHeldBusRendersNoTrack) {
    PlayRig rig;
    tKWMEDIA* m = rig.Media(Signal(30000, 441.0));
    tKWTRACK* t = rig.Track(m);
    rig.Event(t, 0, 1);
    IKWMixerIn* master = rig.mixer->MasterBuses()[0];
    _tmixercb r = RecordFor(rig.mixer, master);
    void* context = Engine_GetClientContext();
    EXPECT_EQ(Engine_MixerCallback(&r, MIXCB_START, context, 0, nullptr, 0, 0), 0);
    RenderContext* c = Engine_GetRenderContext();
    ASSERT_EQ(c->prepared, 1);
    ASSERT_EQ(c->busCount, 1);
    std::vector<float> block(512);
    r.flags = KWMIX_SILENT_PASS;  // the bus is held
    EXPECT_EQ(Engine_MixerCallback(&r, MIXCB_RENDERBUS, context, 0, block.data(), 256, 0), -2);
    EXPECT_EQ(Track_GetRenderState(t)->buffer.EndPosition(), 0);  // no track was rendered
    EXPECT_EQ(c->buses[0].framesDone, 256u);  // but the bus moved on
    EXPECT_EQ(c->buses[0].hadData, 1);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Engine_MixerCallback(&r, MIXCB_POSITION, context, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(c->buses[0].blocksWithData, 0);
    EXPECT_EQ(c->buses[0].hadData, 1);
    EXPECT_EQ(Engine_MixerCallback(&r, MIXCB_POSITION, context, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(c->buses[0].blocksWithData, 1);
    EXPECT_EQ(c->buses[0].hadData, 0);
    r.flags = 0;
    EXPECT_EQ(Engine_MixerCallback(&r, MIXCB_RENDERBUS, context, 0, block.data(), 256, 256), 256);
    EXPECT_EQ(block[2], rig.streams[0]->At(257, 0));
    EXPECT_EQ(Engine_MixerCallback(&r, MIXCB_STOP, context, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(c->prepared, 0);
    EXPECT_EQ(c->buses, nullptr);
}

TEST(EngineStartup, ScratchReferenceAndShutdownOfWhatExists) {
    ASSERT_EQ(Engine_Startup(), S_OK);
    EXPECT_NE(Engine_GetScratch(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Engine_GetScratch()) % 16, 0u);
    EXPECT_EQ(Engine_AcquireScratch(), E_UNEXPECTED);  // the program holds one reference only
    Engine_ReleaseScratch();
    EXPECT_EQ(Engine_GetScratch(), nullptr);
    Engine_ReleaseScratch();  // nothing held: nothing happens
    EXPECT_EQ(Engine_AcquireScratch(), S_OK);
    Engine_Shutdown();
    EXPECT_EQ(Engine_GetScratch(), nullptr);
    EXPECT_EQ(Engine_GetRenderContext(), nullptr);
    EXPECT_EQ(g_pAsyncReader, nullptr);
    Engine_Shutdown();  // twice: every step tolerates what is gone
}

// A stream whose first read takes a while; reads are counted outside the object, which
// must be gone before any later read could reach it.
std::atomic<int> g_reads{0};
class SlowStream : public KwComObject<IKwReadAudioStream> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwReadAudioStream);
    }
    HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* f) override {
        *f = TestFloatFormat(2, kRate);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLength(ULONGLONG* n) override {
        *n = 1000000;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReadFrames(ULONGLONG, DWORD count, void* buffer, DWORD size, DWORD* read) override {
        if (g_reads.fetch_add(1) == 0) Sleep(100);
        const DWORD n = std::min<DWORD>(count, size / 8);
        std::memset(buffer, 0, size_t(n) * 8);
        *read = n;
        return S_OK;
    }
};

TEST(EngineMedia, AClosedStreamIsNeverReadAgain) {
    PlayRig rig;
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(Media_Create(nullptr, &m), S_OK);
    tKWMEDIASTREAM* s = nullptr;
    ASSERT_EQ(Media_AddStream(m, KWSTREAM_AUDIO, &s), S_OK);
    auto* stream = new SlowStream;
    stream->AddRef();
    s->iface = stream;
    g_reads = 0;
    // Blocks queued on the reader's worker; the first is being read when the media goes.
    const DWORD blockFrames = AsyncRead_GetSettings(g_pAsyncReader)->blockBytes / 8;
    for (int i = 0; i < 6; ++i) {
        HRESULT hr = S_OK;
        tKWREADBLOCK* b =
            AsyncRead_Request(KWREAD_PLAYBACK, g_pAsyncReader, stream, KWREAD_IO_WORKER, LONGLONG(i) * blockFrames, &hr);
        ASSERT_NE(b, nullptr);
        AsyncRead_Release(b);
    }
    while (g_reads.load() == 0) Sleep(1);
    ASSERT_EQ(Media_Destroy(m), S_OK);
    AsyncRead_WaitIdle(g_pAsyncReader, 10000);
    EXPECT_EQ(g_reads.load(), 1);
}

}  // namespace
