// The program's engine side under the transport: whether playback is active follows the
// transport's own play and stop; a stop leaves the reader holding where play started (never
// the top of the project) for the next play; a restart at another position while playing
// (what a tempo change does) finds its media already read and plays on sample-exactly; a stop
// while a render is stuck in its block waits for it and frees nothing it reads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/project/model/engine_services.h"
#include "app/render/engine/tests/playrig.h"

namespace {

using namespace playrig;

// A track over a long signal, one event from the top that lasts the whole media.
tKWTRACK* LongTrack(PlayRig& rig, LONGLONG frames) {
    tKWTRACK* t = rig.Track(rig.Media(Signal(frames, 211.0)), 0.5f);
    rig.Event(t, 0, frames / kQuarterFrames);
    return t;
}

// Whether the reader holds the stream's block at a frame, read and complete, without reading
// it now.
bool Cached(IKwReadAudioStream* stream, LONGLONG frame) {
    // Reads play asked for meanwhile are let finish first, so that only this request's own
    // read would count.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (AsyncRead_WaitIdle(g_pAsyncReader, 50) && std::chrono::steady_clock::now() < until) {
    }
    tKWREADERSTATS before{}, after{};
    AsyncRead_GetStats(g_pAsyncReader, &before);
    HRESULT hr = S_OK;
    tKWREADBLOCK* b = AsyncRead_Request(KWREAD_PLAYBACK, g_pAsyncReader, stream, KWREAD_IO_SYNC, frame, &hr);
    if (!b) return false;
    const bool complete = AsyncRead_IsComplete(b) != FALSE;
    AsyncRead_Release(b);
    AsyncRead_GetStats(g_pAsyncReader, &after);
    return complete && after.reads == before.reads;
}

TEST(EngineTransport, PlaybackIsActiveWhileTheTransportPlays) {
    PlayRig rig;
    LongTrack(rig, 4 * kQuarterFrames);
    RigTransport transport(rig);
    EXPECT_FALSE(Engine_IsPlaybackActive());
    EXPECT_EQ(TransportUI_StopAll(1), 1);  // nothing ran
    ASSERT_EQ(transport.Play(0), S_OK);
    EXPECT_TRUE(Engine_IsPlaybackActive());
    rig.Pull(4 * rig.blockFrames);
    EXPECT_EQ(transport.Stop(), S_OK);
    EXPECT_FALSE(Engine_IsPlaybackActive());
    EXPECT_EQ(Engine_GetRenderContext()->prepared, 0);
    // The front end's stop of everything stops play too.
    ASSERT_EQ(transport.Play(1000), S_OK);
    EXPECT_TRUE(Engine_IsPlaybackActive());
    EXPECT_EQ(TransportUI_StopAll(1), S_OK);
    EXPECT_FALSE(Engine_IsPlaybackActive());
}

TEST(EngineTransport, AStopReadsWherePlayStartedNotTheTopOfTheProject) {
    PlayRig rig;
    LongTrack(rig, 16 * kQuarterFrames);
    IKwReadAudioStream* stream = rig.streams[0];
    RigTransport transport(rig);
    const LONGLONG from = 10 * kQuarterFrames;
    ASSERT_EQ(transport.Play(from), S_OK);
    EXPECT_TRUE(Cached(stream, from));
    rig.Pull(64 * rig.blockFrames);
    // The stop only schedules the reads; once the reader has done them, where play started is
    // held for the next play, and the top of the project was never asked for.
    EXPECT_EQ(transport.Stop(), S_OK);
    AsyncRead_WaitIdle(g_pAsyncReader, 60000);
    EXPECT_TRUE(Cached(stream, from));
    EXPECT_FALSE(Cached(stream, 0));
    // The next play from there plays at once.
    ASSERT_EQ(transport.Play(from), S_OK);
    const std::vector<float> out = rig.Pull(4 * rig.blockFrames);
    for (LONGLONG f = 0; f < 4 * rig.blockFrames; ++f)
        ASSERT_EQ(out[size_t(f) * 2], 0.5f * rig.streams[0]->At(from + f, 0)) << f;
    EXPECT_EQ(Engine_GetMixState()->mediaShortage, 0);
}

TEST(EngineTransport, ATempoChangeWhilePlayingRestartsTheReadAheadWithoutAStall) {
    PlayRig rig;
    LongTrack(rig, 16 * kQuarterFrames);
    RigTransport transport(rig);
    ASSERT_EQ(transport.Play(0), S_OK);
    rig.Pull(8 * rig.blockFrames);
    tKWREADERSTATS before{};
    AsyncRead_GetStats(g_pAsyncReader, &before);
    // What the front end does around a tempo change while playing: the transport stops where
    // it is, the tempo changes (the event starts at the top, so its audio stays in place), the
    // engine's hook runs and play goes on from the converted position.
    const LONGLONG at = 9 * kQuarterFrames;
    EXPECT_EQ(transport.Stop(at), S_OK);
    ASSERT_EQ(TempoMap_InsertChange(&rig.project->tempoMap, 4 * kQuarterTicks, 400000, 0, 0), S_OK);
    EXPECT_EQ(Engine_OnTempoChangeHook(), 0);
    ASSERT_EQ(transport.Play(at), S_OK);
    EXPECT_TRUE(Cached(rig.streams[0], at));
    EXPECT_TRUE(Engine_IsPlaybackActive());
    const LONGLONG frames = 16 * rig.blockFrames;
    const std::vector<float> out = rig.Pull(frames);
    for (LONGLONG f = 0; f < frames; ++f)
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(out[size_t(f) * 2 + c], 0.5f * rig.streams[0]->At(at + f, c)) << "frame " << f;
    tKWREADERSTATS after{};
    AsyncRead_GetStats(g_pAsyncReader, &after);
    EXPECT_EQ(after.lateBlocks, before.lateBlocks);
    EXPECT_EQ(Engine_GetMixState()->mediaShortage, 0);
    EXPECT_EQ(transport.Stop(), S_OK);
}

// The master's envelope source, asked in each block of the render with the project's read
// lock held: while the gate is shut it holds the render there, as a plug-in stuck in its
// block would.
struct RenderGate {
    static inline std::atomic<bool> shut{false};
    static inline std::atomic<bool> inside{false};
    EnvelopeSet set{};
    RenderGate() {
        Envelope_InitSet(&set, nullptr);
        current = &set;
        Engine_InstallBusEnvelopeSource(&Source);
    }
    ~RenderGate() {
        shut = false;
        Engine_InstallBusEnvelopeSource(nullptr);
        current = nullptr;
        Envelope_FreeAll(&set);
    }
    RenderGate(const RenderGate&) = delete;
    RenderGate& operator=(const RenderGate&) = delete;
    static const EnvelopeSet* Source(tKWPROJECT*, IKWMixerIn* bus) {
        if (!bus || bus->GetKind() != BUSTYPE_MASTER) return nullptr;
        if (shut) {
            inside = true;
            while (shut) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            inside = false;
        }
        return current;
    }
    static inline const EnvelopeSet* current = nullptr;
};

template <typename Condition>
bool WaitUntil(Condition done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A render held in its block for longer than any give-up bound (2 s was one) while the user
// stops: the stop waits for the block to return and only then frees what it reads (the
// sanitizer sees the render's last reads), no lock the render holds is needed to stop, and
// play stops cleanly once the block is done.
TEST(EngineTransport, AStopWaitsForARenderStuckInItsBlock) {
    PlayRig rig;
    LongTrack(rig, 16 * kQuarterFrames);
    RenderGate gate;
    RigTransport transport(rig);
    ASSERT_EQ(transport.Play(0), S_OK);
    rig.Pull(4 * rig.blockFrames);

    RenderGate::shut = true;
    std::atomic<bool> rendered{false};
    std::thread device([&] {
        rig.device->Port(0)->Advance(DWORD(rig.blockFrames));
        rendered = true;
    });
    ASSERT_TRUE(WaitUntil([] { return RenderGate::inside.load(); }));
    std::atomic<bool> stopped{false};
    HRESULT stop = E_PENDING;
    std::thread user([&] {
        stop = transport.Stop();
        stopped = true;
    });
    const auto heldUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    while (std::chrono::steady_clock::now() < heldUntil) {
        EXPECT_FALSE(stopped.load()) << "the stop went on while the render was still in its block";
        if (stopped) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(rendered.load());
    RenderGate::shut = false;
    EXPECT_TRUE(WaitUntil([&] { return stopped.load(); })) << "the stop never came back";
    device.join();
    user.join();
    EXPECT_TRUE(rendered.load());
    EXPECT_EQ(stop, S_OK);
    EXPECT_FALSE(Engine_IsPlaybackActive());
    EXPECT_EQ(Engine_GetRenderContext()->prepared, 0);
    // Play starts again from there as from any stop.
    ASSERT_EQ(transport.Play(0), S_OK);
    const std::vector<float> out = rig.Pull(4 * rig.blockFrames);
    for (LONGLONG f = 0; f < 4 * rig.blockFrames; ++f) ASSERT_EQ(out[size_t(f) * 2], 0.5f * rig.streams[0]->At(f, 0)) << f;
    EXPECT_EQ(transport.Stop(), S_OK);
}

}  // namespace
