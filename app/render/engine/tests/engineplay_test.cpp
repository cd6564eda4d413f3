// Projects played end to end: the engine on the test driver pulls its master bus, the
// program's callbacks render the tracks' events through their stage chains into the track
// buffers and mix them; the captured output is checked against the mix worked out from the
// source frames.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/render/engine/tests/playrig.h"

namespace {

using namespace playrig;

// What the track mix computes for one track: a float of the double product (the first track
// written, later ones added the same way).
float Mixed(float so_far, float source, float gain) { return float(double(so_far) + double(source) * double(gain)); }

TEST(EnginePlay, TwoTracksPlayTheirMixSampleExactly) {
    PlayRig rig;
    tKWMEDIA* a = rig.Media(Signal(30000, 441.0));
    tKWMEDIA* b = rig.Media(Signal(30000, 97.0, 0.25f));
    tKWTRACK* ta = rig.Track(a, 0.5f);
    tKWTRACK* tb = rig.Track(b, 0.8f);
    rig.Event(ta, 0, 1);  // 22,050 frames of the 30,000
    rig.Event(tb, 1, 2);  // a quarter note later, to the end of its media
    rig.Play();
    const LONGLONG n = 60000;
    const std::vector<float> out = rig.Pull(n);
    ASSERT_EQ(out.size(), size_t(n) * 2);
    LONGLONG nonzero = 0;
    for (LONGLONG f = 0; f < n; ++f)
        for (int c = 0; c < 2; ++c) {
            const float first = f < kQuarterFrames ? rig.streams[0]->At(f, c) : 0.0f;
            const float want = Mixed(Mixed(0.0f, first, 0.5f), rig.streams[1]->At(f - kQuarterFrames, c), 0.8f);
            ASSERT_EQ(out[size_t(f) * 2 + c], want) << "frame " << f << " channel " << c;
            if (want != 0.0f) ++nonzero;
        }
    EXPECT_GT(nonzero, 90000);
    EXPECT_EQ(Engine_GetMixState()->mediaShortage, 0);
    EXPECT_EQ(Engine_GetMixState()->resyncs, 0);
}

}  // namespace

namespace {

// Every frame within tolerance of the layout's mix, relative to the sizes of what the tracks
// bring to it (a sum of float roundings can be no closer).
void ExpectMix(const std::vector<float>& out, const Layout& layout, LONGLONG from, LONGLONG to, double relative) {
    for (LONGLONG f = from; f < to; ++f)
        for (int c = 0; c < 2; ++c) {
            const double want = layout.At(f, c);
            // One track is one rounding of the double product: exact then.
            ASSERT_NEAR(out[size_t(f) * 2 + c], float(want), relative * layout.At(f, c, true))
                << "frame " << f << " channel " << c;
        }
}

TEST(EnginePlay, ThirtyTwoTracksSumTheirGainsAtEveryBlockSize) {
    std::vector<std::vector<float>> runs;
    for (int block : {256, 512, 1024, 512}) {
        PlayRig rig(block);
        tKWMEDIA* m = rig.Media(Signal(50000, 220.5));
        Layout layout;
        for (int i = 0; i < 32; ++i) {
            const float volume = 0.05f + 0.03f * float(i);
            const float pan = -1.0f + 2.0f * float(i) / 31.0f;
            tKWTRACK* t = rig.Track(m, volume, pan);
            rig.Event(t, i % 2, 2);
            layout.parts.push_back({rig.streams[0], (i % 2) * kQuarterFrames, std::min<LONGLONG>(2 * kQuarterFrames, 50000),
                                    volume, pan});
        }
        rig.Play();
        runs.push_back(rig.Pull(70000));
        ExpectMix(runs.back(), layout, 0, 70000, 2e-6);
    }
    // The blocks the device asks for change nothing, nor does playing the project again.
    for (size_t r = 1; r < runs.size(); ++r) EXPECT_EQ(runs[r], runs[0]) << "run " << r;
}

TEST(EnginePlay, EmptyMutedAndSilentTracksLeaveTheMixOfTheOthers) {
    PlayRig rig;
    tKWMEDIA* m = rig.Media(Signal(30000, 441.0));
    tKWTRACK* sound = rig.Track(m, 0.75f);
    rig.Event(sound, 0, 1);
    rig.Track(m, 1.0f);  // no events at all
    tKWTRACK* muted = rig.Track(m, 1.0f);
    rig.Event(muted, 0, 1);
    muted->flags |= KWTRACK_FLAG_MUTED;
    tKWTRACK* late = rig.Track(m, 1.0f);
    rig.Event(late, 4, 1);  // plays only after the span checked below
    tKWTRACK* offline = rig.Track(nullptr, 1.0f);  // an event whose media is gone
    rig.Event(offline, 0, 1);
    rig.Play();
    const std::vector<float> out = rig.Pull(40000);
    Layout layout;
    layout.parts.push_back({rig.streams[0], 0, kQuarterFrames, 0.75f, 0.0f});
    ExpectMix(out, layout, 0, 40000, 0.0);
}

}  // namespace

namespace {

enum class Edit { AddTrack, MoveEvent, ChangeTempo };

// Plays a while, makes the edit, plays on: every frame the engine rendered before the edit
// is the old mix, every one after it the new mix, with no frame lost or doubled.
TEST(EnginePlay, EditsWhilePlayingAreHeardFromTheNextBlock) {
    for (Edit edit : {Edit::AddTrack, Edit::MoveEvent, Edit::ChangeTempo}) {
        SCOPED_TRACE(int(edit));
        PlayRig rig;
        tKWMEDIA* m = rig.Media(Signal(60000, 441.0));
        tKWTRACK* a = rig.Track(m, 0.5f);
        rig.Event(a, 0, 2);
        tKWTRACK* b = rig.Track(m, 0.25f, 0.5f);
        tKWEVENT* moving = rig.Event(b, 8, 1);
        Layout before;
        before.parts.push_back({rig.streams[0], 0, 2 * kQuarterFrames, 0.5f, 0.0f});
        before.parts.push_back({rig.streams[0], 8 * kQuarterFrames, kQuarterFrames, 0.25f, 0.5f});
        Layout after = before;
        rig.Play();
        std::vector<float> out = rig.Pull(8192);
        const LONGLONG at = LONGLONG(Engine_GetRenderContext()->buses[0].framesDone);
        switch (edit) {
        case Edit::AddTrack: {
            tKWTRACK* c = rig.Track(m, 0.125f, -0.25f);
            rig.Event(c, 0, 4);
            after.parts.push_back({rig.streams[0], 0, 4 * kQuarterFrames, 0.125f, -0.25f});
            break;
        }
        case Edit::MoveEvent:
            ASSERT_EQ(Event_Move(rig.project, moving, 3 * kQuarterTicks, nullptr), S_OK);
            ASSERT_EQ(Track_RebuildTimeline(b), S_OK);
            after.parts[1].start = 3 * kQuarterFrames;
            break;
        case Edit::ChangeTempo:
            // 60 BPM from the second quarter note: the event at the eighth moves from 4 s to 7 s.
            ASSERT_EQ(TempoMap_InsertChange(&rig.project->tempoMap, 2 * kQuarterTicks, 1000000, 0, 0), S_OK);
            ASSERT_EQ(Track_RebuildTimeline(a), S_OK);
            ASSERT_EQ(Track_RebuildTimeline(b), S_OK);
            after.parts[1].start = 2 * kQuarterFrames + 6 * 2 * kQuarterFrames;
            break;
        }
        const std::vector<float> more = rig.Pull(400000);
        out.insert(out.end(), more.begin(), more.end());
        ASSERT_GE(at, 8192);
        ASSERT_LT(at, 300000);
        ExpectMix(out, before, 0, at, 2e-7);
        ExpectMix(out, after, at, LONGLONG(out.size() / 2), 2e-7);
        EXPECT_EQ(Engine_GetMixState()->resyncs, 0);
    }
}

// An edit made on another thread while a block renders: the mixing thread waits for it (the
// wait bounded by a preference, set long here so that no machine's speed decides) and the
// block plays the mix in full; nothing is skipped.
TEST(EnginePlay, TheMixingThreadWaitsOutAnEditInsteadOfSkippingTheBlock) {
    PlayRig rig;
    Engine_Prefs().blockLockWaitMs = 60000;
    tKWMEDIA* m = rig.Media(Signal(600000, 441.0));
    tKWTRACK* a = rig.Track(m, 0.5f);
    rig.Event(a, 0, 24);
    Layout layout;
    layout.parts.push_back({rig.streams[0], 0, 24 * kQuarterFrames, 0.5f, 0.0f});
    rig.Play();
    std::vector<float> out = rig.Pull(8192);
    for (int edit = 0; edit < 3; ++edit) {
        // The edit takes the lock, and lets it go once the mixing thread has come to wait.
        std::atomic<bool> held{false};
        // The mixing thread counts its waits with interlocked increments: read atomically.
        const auto waits = [] { return __atomic_load_n(&Engine_GetMixState()->lockWaits, __ATOMIC_ACQUIRE); };
        const LONG waitsBefore = waits();
        std::thread editor([&] {
            Project_Lock(rig.project, 1);
            held.store(true);
            while (waits() == waitsBefore) std::this_thread::yield();
            Project_Unlock(rig.project, 1);
        });
        while (!held.load()) std::this_thread::yield();
        const std::vector<float> more = rig.Pull(4096);
        editor.join();
        out.insert(out.end(), more.begin(), more.end());
        EXPECT_GT(waits(), waitsBefore);
    }
    EXPECT_EQ(Engine_GetMixState()->resyncs, 0);
    ExpectMix(out, layout, 0, LONGLONG(out.size() / 2), 0.0);
}

// An edit that holds the project's write lock longer than the mixing thread waits for it: the
// blocks rendered meanwhile are counted, the first plays the last block heard back from its
// end and fades it out (no step where it begins), the rest are silence; once the lock is free
// the tracks play on in step with the bus, faded in over 5 ms.
TEST(EnginePlay, AnEditHoldingTheLockTooLongCostsACountedFadeNotACut) {
    PlayRig rig;
    tKWMEDIA* m = rig.Media(Signal(600000, 441.0));
    tKWTRACK* a = rig.Track(m, 0.5f);
    rig.Event(a, 0, 24);
    Layout layout;
    layout.parts.push_back({rig.streams[0], 0, 24 * kQuarterFrames, 0.5f, 0.0f});
    rig.Play();
    std::vector<float> out = rig.Pull(8192);
    Project_Lock(rig.project, 1);
    const LONGLONG from = LONGLONG(Engine_GetRenderContext()->buses[0].framesDone);
    std::vector<float> held = rig.Pull(4096);
    const LONGLONG to = LONGLONG(Engine_GetRenderContext()->buses[0].framesDone);
    Project_Unlock(rig.project, 1);
    EXPECT_GT(Engine_GetMixState()->resyncs, 0);
    ASSERT_GT(to, from + rig.blockFrames);
    out.insert(out.end(), held.begin(), held.end());
    const std::vector<float> more = rig.Pull(200000);
    out.insert(out.end(), more.begin(), more.end());
    ExpectMix(out, layout, 0, from, 0.0);
    // The signal's own largest step (441 Hz at 0.25 on the left, 661.5 Hz on the right).
    const double own = 0.25 * 2.0 * 3.141592653589793 * 661.5 / kRate;
    auto step = [&](LONGLONG f) {
        return std::max(std::fabs(out[size_t(f) * 2] - out[size_t(f - 1) * 2]),
                        std::fabs(out[size_t(f) * 2 + 1] - out[size_t(f - 1) * 2 + 1]));
    };
    const LONGLONG block = rig.blockFrames;
    for (LONGLONG f = from; f < from + block; ++f) {
        // Backwards over the last block heard, fading out.
        const LONGLONG back = from - 1 - (f - from);
        const float g = float(block - 1 - (f - from)) / float(block);
        ASSERT_NEAR(out[size_t(f) * 2], out[size_t(back) * 2] * g, 1e-6) << f;
        ASSERT_LE(step(f), own + 0.5 / block + 1e-6) << f;
    }
    for (LONGLONG f = from + block; f < to; ++f) ASSERT_EQ(out[size_t(f) * 2], 0.0f) << f;
    // In again over 5 ms, then exactly the mix.
    const LONGLONG ramp = kRate / 200;
    for (LONGLONG f = to; f < to + ramp; ++f) ASSERT_LE(std::fabs(out[size_t(f) * 2]), 0.25 * double(f - to + 1) / ramp + 1e-6) << f;
    ExpectMix(out, layout, to + ramp, LONGLONG(out.size() / 2), 0.0);
}

}  // namespace

namespace {

// A track heard through its own bus, a send to a sub bus and a send to an FX bus, all of
// them feeding the master; and a track whose own bus is a sub bus that a send also names
// gets its volume there once.
TEST(EnginePlay, SendsFeedSubAndFxBusesAndTheOwnBusIsGainedOnce) {
    PlayRig rig(256, true, 2);
    IKWMixerIn* fx = nullptr;
    ASSERT_EQ(rig.mixer->AddFXBus(0, &fx), S_OK);
    fx->Release();
    tKWMEDIA* m = rig.Media(Signal(30000, 441.0));
    tKWTRACK* a = rig.Track(m, 0.5f);
    rig.Event(a, 0, 1);
    a->busSends[1] = {0, 0.25f, {}};  // sub bus 1, not following the volume
    a->fxSends[0] = {0, 0.125f, {}};
    tKWTRACK* b = rig.Track(m, 0.75f);
    rig.Event(b, 0, 1);
    b->outputBus = 2;
    b->busSends[2].level = 0.5f;  // names the track's own bus: the volume applies once
    b->busSends[2].flags = KWTRACKSEND_FOLLOWS_VOLUME;
    rig.Play();
    const std::vector<float> out = rig.Pull(30000);
    Layout layout;
    for (float g : {0.5f, 0.25f, 0.125f, 0.75f}) layout.parts.push_back({rig.streams[0], 0, kQuarterFrames, g, 0.0f});
    ExpectMix(out, layout, 0, 30000, 2e-7);
    RenderContext* c = Engine_GetRenderContext();
    ASSERT_EQ(c->busCount, 3);
    ASSERT_EQ(c->fxCount, 1);
    // Every bus moved on by the frames it rendered.
    for (LONG i = 0; i < c->busCount; ++i) EXPECT_GE(c->buses[i].framesDone, 30000u) << i;
    EXPECT_GE(c->fxBuses[0].framesDone, 30000u);
}

}  // namespace

namespace {

// Two events of a DC file on two tracks, one fading out while the other fades in over one
// quarter note: linear fades keep the level constant across the crossfade; a fast fade-out
// with a slow fade-in follows the curves' squares.
TEST(EnginePlay, FadesFollowTheirCurvesAcrossACrossfade) {
    for (const CrossfadeCase& c : kCrossfades) {
        SCOPED_TRACE(c.out);
        PlayRig rig;
        tKWMEDIA* m = rig.Media(std::vector<float>(200000, 0.5f));
        tKWTRACK* a = rig.Track(m);
        tKWTRACK* b = rig.Track(m);
        tKWEVENT* ea = rig.Event(a, 0, 4);
        tKWEVENT* eb = rig.Event(b, 3, 2);
        const tKWFADEBLOCK fadeOut{1.0f, 0, 0, c.out, 0, kQuarterTicks};
        const tKWFADEBLOCK fadeIn{1.0f, 0, c.in, 0, kQuarterTicks, 0};
        ASSERT_EQ(Event_SetFades(ea, &fadeOut), S_OK);
        ASSERT_EQ(Event_SetFades(eb, &fadeIn), S_OK);
        ASSERT_EQ(Track_RebuildTimeline(a), S_OK);
        ASSERT_EQ(Track_RebuildTimeline(b), S_OK);
        rig.Play();
        ExpectCrossfade(rig.Pull(5 * kQuarterFrames), c);
    }
}

}  // namespace

namespace {

// Media claiming a rate no audio file has: silence that is reported once, however long the
// event plays, beside a track that plays on.
class ClaimedRateStream : public MemStream {
public:
    ClaimedRateStream(std::vector<float> frames, DWORD rate) : MemStream(std::move(frames)), rate_(rate) {}
    HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* f) override {
        if (!f) return E_POINTER;
        *f = TestFloatFormat(2, kRate);
        f->nSamplesPerSec = rate_;
        return S_OK;
    }

private:
    DWORD rate_;
};

TEST(EnginePlay, MediaOfAnImpossibleRateIsSilentAndReported) {
    for (const DWORD rate : {1u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(rate);
        PlayRig rig;
        tKWMEDIA* good = rig.Media(Signal(30000, 441.0));
        tKWMEDIA* bad = rig.Media(Signal(30000, 441.0));
        tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(bad, KWSTREAM_AUDIO);
        auto* claim = new ClaimedRateStream(Signal(30000, 441.0), rate);
        claim->AddRef();
        static_cast<IUnknown*>(s->iface)->Release();
        s->iface = claim;
        rig.streams.back() = claim;
        rig.Event(rig.Track(good, 0.5f), 0, 1);
        rig.Event(rig.Track(bad, 1.0f), 0, 1);
        rig.Play();
        const std::vector<float> out = rig.Pull(30000);
        Layout layout;
        layout.parts.push_back({rig.streams[0], 0, kQuarterFrames, 0.5f, 0.0f});
        ExpectMix(out, layout, 0, 30000, 0.0);
        EXPECT_EQ(Engine_GetMixState()->unplayable, 1);
    }
}

}  // namespace
