// The preview player behind the engine's preview messages: a media stream previewed through
// the engine on the test driver plays frame for frame, loops over the file, and falls silent
// when the preview closes; a loop or beat-mapped file and a track's event follow the
// project's tempo, key and play grid like a track does.
#include "app/render/engine/previewplayer.h"

#include <atomic>
#include <cmath>
#include <future>
#include <thread>

#include "app/project/model/tempomap.h"
#include "app/render/engine/tests/playrig.h"
#include "app/render/loopstretch.h"
#include "app/render/tests/loopfixture.h"
#include "testing/rtalloc.h"

namespace {

using namespace playrig;

struct PreviewFixture : ::testing::Test {
    PlayRig rig;
    MemStream* source = nullptr;

    void SetUp() override {
        rig.Media(Signal(3000, 441.0));
        source = rig.streams.back();
        Engine_GetClientContext()->previewStream = source;
        WAVEFORMATEX f = TestFloatFormat(2, kRate);
        ASSERT_EQ(rig.mixer->PreparePlay(&Engine_MixerCallback, &f, Engine_GetClientContext()), S_OK);
    }
    void TearDown() override {
        if (rig.mixer) rig.mixer->EndPreview();
        Engine_GetClientContext()->previewStream = nullptr;
    }
    void StartPreview(LONGLONG sample) {
        const LONGLONG t = KwLoop_SamplesToTime(sample, kRate);
        ASSERT_EQ(rig.mixer->OpenPreview(t), S_OK);
        ASSERT_EQ(rig.mixer->CuePreview(t), S_OK);
        ASSERT_EQ(rig.mixer->StartPreview(t), S_OK);
    }
    // What the preview plays from source frame `first` for `frames` frames, looping the file.
    std::vector<float> Expected(LONGLONG first, LONGLONG frames) const {
        std::vector<float> out;
        for (LONGLONG i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c) out.push_back(source->At((first + i) % source->Frames(), c));
        return out;
    }
};

TEST_F(PreviewFixture, AFilePlaysFrameForFrameFromItsStartAndLoopsOverItsEnd) {
    StartPreview(0);
    EXPECT_TRUE(Preview_IsOpen());
    // 7,680 frames: the 3,000-frame file twice over and more, wrapping inside a block.
    const std::vector<float> heard = rig.Pull(7680);
    EXPECT_EQ(heard, Expected(0, 7680));
    // Unchanged parameters keep the chain built for the first block.
    EXPECT_EQ(Preview_BuildCount(), 1);
}

TEST_F(PreviewFixture, APreviewStartedInsideTheFileBeginsThere) {
    StartPreview(1000);
    EXPECT_EQ(rig.Pull(2560), Expected(1000, 2560));
}

TEST_F(PreviewFixture, EndingThePreviewClosesItsChainAndLaterBlocksAreSilent) {
    StartPreview(0);
    rig.Pull(512);
    ASSERT_EQ(rig.mixer->EndPreview(), S_OK);
    EXPECT_FALSE(Preview_IsOpen());
    for (float v : rig.Pull(512)) ASSERT_EQ(v, 0.0f);
}

TEST(PreviewPlayer, RendersSilenceBeforeAnyStartAndWithoutAStream) {
    PlayRig rig(256, false);
    const WAVEFORMATEX f = TestFloatFormat(2, kRate);
    std::vector<float> block(512, 1.0f);
    EXPECT_EQ(Preview_Render(&f, block.data(), 256, 0), 256);
    for (float v : block) ASSERT_EQ(v, 0.0f);

    // A start without a stream leaves the preview silent and the lock free for the next call.
    EXPECT_EQ(Preview_Start(rig.project, nullptr, &f, 0), 0);
    EXPECT_FALSE(Preview_IsOpen());
    std::fill(block.begin(), block.end(), 1.0f);
    EXPECT_EQ(Preview_Render(&f, block.data(), 256, 0), 256);
    for (float v : block) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(Preview_Stop(), 0);
}

constexpr DWORD kTempo100 = 600000;  // microseconds per quarter note

// A 120 BPM loop of four beats previewed while the project runs at 100 BPM plays what the
// loop stretch engine renders for it, so one pass lasts the stretch engine's length.
TEST_F(PreviewFixture, ALoopFileFollowsTheProjectTempoThroughTheStretchEngine) {
    const std::vector<int16_t> samples = loopfx::SineWithClicks(88200, kRate, 440, {0, 22050, 44100, 66150});
    loopfx::Loop loop(samples.data(), 88200, 2, 16, kRate);
    loopfx::Loop reference(samples.data(), 88200, 2, 16, kRate);
    ASSERT_EQ(reference.Slice(), S_OK);
    ASSERT_EQ(Stretch_AddBeatPoint(&loop.info->markers, 0, 0.0f), S_OK);
    loop.info->markers.sensitivity = 10;
    loop.info->markers.gridResolution = 4;
    KwTrel_TempoMap& map = rig.project->tempoMap;
    ASSERT_EQ(TempoMap_Reset(&map, kTempo100, map.defaultKey, map.defaultTimeSig), S_OK);
    tKWPREVIEWSOURCE what{nullptr, loop.info, KWPREVIEW_MEDIA_LOOP};
    Engine_GetClientContext()->previewObject = &what;

    const int32_t pass = int32_t(Stretch_LoopOutputLength(reference.info, int32_t(kTempo100), kRate));
    EXPECT_EQ(pass, 105840);  // 88,200 frames at 120 BPM last 6/5 as long at 100 BPM
    StartPreview(0);
    const std::vector<float> heard = rig.Pull(2 * pass);
    Engine_GetClientContext()->previewObject = nullptr;

    std::vector<float> want(size_t(2 * pass) * 2);
    std::vector<float> scratch(KWSTRETCH_SCRATCH_SAMPLES);
    int32_t tempo[4] = {int32_t(kTempo100), 0, 0, 0};
    const WAVEFORMATEX out = TestFloatFormat(2, kRate);
    ASSERT_EQ(Stretch_RenderLoop(reference.info, 0, want.data(), 2 * pass, 0, 0, 2, 1.0f, 1.0f, 1.0, tempo,
                                 scratch.data(), nullptr, 0, KWSTRETCH_OVERWRITE, &out),
              S_OK);
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(heard[i], want[i]) << i / 2;
    EXPECT_EQ(Preview_BuildCount(), 1);
}

// The mixing thread makes no chain: the preview's first chain, and the one a tempo change
// calls for, are made by the chain builder and handed over, so it allocates nothing from the
// preview's first block on; the blocks after the change sound.
TEST_F(PreviewFixture, TheMixingThreadMakesNoChainFromThePreviewsFirstBlockOn) {
    const std::vector<int16_t> samples = loopfx::SineWithClicks(88200, kRate, 440, {0, 22050, 44100, 66150});
    loopfx::Loop loop(samples.data(), 88200, 2, 16, kRate);
    ASSERT_EQ(Stretch_AddBeatPoint(&loop.info->markers, 0, 0.0f), S_OK);
    loop.info->markers.sensitivity = 10;
    loop.info->markers.gridResolution = 4;
    KwTrel_TempoMap& map = rig.project->tempoMap;
    ASSERT_EQ(TempoMap_Reset(&map, kTempo100, map.defaultKey, map.defaultTimeSig), S_OK);
    tKWPREVIEWSOURCE what{nullptr, loop.info, KWPREVIEW_MEDIA_LOOP};
    Engine_GetClientContext()->previewObject = &what;
    StartPreview(0);
    const long long before = kwtest::RealTimeAllocations();
    rig.Pull(8192);
    EXPECT_EQ(Preview_BuildCount(), 1);
    ASSERT_EQ(TempoMap_Reset(&map, 500000, map.defaultKey, map.defaultTimeSig), S_OK);  // 120 BPM
    rig.Pull(8192);
    const std::vector<float> after = rig.Pull(8192);
    Engine_GetClientContext()->previewObject = nullptr;
    EXPECT_EQ(kwtest::RealTimeAllocations() - before, 0);
    EXPECT_EQ(Preview_BuildCount(), 2);
    double energy = 0.0;
    for (const float v : after) energy += double(v) * v;
    EXPECT_GT(energy, 1.0);
}

struct PreviewRateCase {
    const char* name;
    DWORD trackType;  // a track's type, or ~0u for a media file of `kind`
    LONG kind;
    DWORD loopFlags;
    float pitch;
    DWORD trackFlags;
    BOOL beatmappedKey;
    double rate;
    double stretch;  // -1: the project's BPM
    bool loopInfo;
    LONGLONG offset;
};

class PreviewRates : public ::testing::TestWithParam<PreviewRateCase> {};

// The project runs at 100 BPM in D; the loop is a 120 BPM loop rooted on C (two semitones
// below the key) with a beat-map offset of half a second.
TEST_P(PreviewRates, FollowTheProjectLikeATrack) {
    const PreviewRateCase& c = GetParam();
    PlayRig rig(256, false);
    KwTrel_TempoMap& map = rig.project->tempoMap;
    ASSERT_EQ(TempoMap_Reset(&map, kTempo100, 2, map.defaultTimeSig), S_OK);
    loopfx::Loop loop(std::vector<int16_t>(2000).data(), 1000, 2, 16, kRate);
    loop.info->chunk.flags = c.loopFlags;
    if (c.loopFlags & KWLOOP_BEATMAPOFFSET) loop.info->chunk.beats = 500000;
    tKWPREVIEWSOURCE what{nullptr, loop.info, c.kind};
    tKWTRACK* t = nullptr;
    if (c.trackType != ~0u) {
        t = rig.Track(rig.Media(std::vector<float>(2000)));
        t->trackType = c.trackType;
        t->pitch = c.pitch;
        t->flags |= c.trackFlags;
        t->loopInfo.chunk = loop.info->chunk;
        what = tKWPREVIEWSOURCE{t, nullptr, 0};
    }
    tKWMIXERCLIENT client{};
    client.project = rig.project;
    client.previewObject = &what;
    Preview_SetBeatmappedFollowsKey(c.beatmappedKey);
    MemStream* stream = rig.streams.empty() ? nullptr : rig.streams.back();
    std::unique_ptr<MemStream, void (*)(MemStream*)> own(nullptr, [](MemStream* m) { m->Release(); });
    if (!stream) {
        stream = new MemStream(std::vector<float>(2000));
        stream->AddRef();
        own.reset(stream);
    }
    const WAVEFORMATEX f = TestFloatFormat(2, kRate);
    tKWPREVIEWPARAMS p{};
    LONG frames = 0;
    ASSERT_EQ(Engine_ComputePreviewRate(rig.project, stream, &f, 0, 0, 512, &client, &p, &frames), S_OK);
    Preview_SetBeatmappedFollowsKey(FALSE);
    EXPECT_EQ(frames, 512);
    EXPECT_NEAR(p.rate, c.rate, 1e-12);
    EXPECT_NEAR(p.stretchValue, c.stretch < 0 ? 100.0 : c.stretch, 1e-12);
    EXPECT_EQ(p.loopInfo != nullptr, c.loopInfo);
    EXPECT_EQ(p.offsetTime, c.offset);
    EXPECT_EQ(p.startTime, 0);  // nothing plays: the preview starts at the file's start
    EXPECT_EQ(p.preset, 3u);
    EXPECT_EQ(p.wrap, 1u);
}

const double kTone = std::pow(2.0, 2.0 / 12.0);  // two semitones up
const DWORD kRooted = KWLOOP_ROOTNOTE;

INSTANTIATE_TEST_SUITE_P(
    Preview, PreviewRates,
    ::testing::Values(
        PreviewRateCase{"LoopFile", ~0u, KWPREVIEW_MEDIA_LOOP, kRooted, 0, 0, FALSE, kTone, -1, true, 0},
        PreviewRateCase{"LoopFileWithoutRoot", ~0u, KWPREVIEW_MEDIA_LOOP, 0, 0, 0, FALSE, 1.0, -1, true, 0},
        PreviewRateCase{"BeatmappedFile", ~0u, KWPREVIEW_MEDIA_BEATMAPPED, kRooted | KWLOOP_BEATMAPOFFSET, 0, 0,
                        FALSE, 100.0 / 120.0, 0, false, 6000000},
        PreviewRateCase{"BeatmappedFileInKey", ~0u, KWPREVIEW_MEDIA_BEATMAPPED, kRooted, 0, 0, TRUE, 1.0 / kTone,
                        1.2, false, 0},
        PreviewRateCase{"OtherFile", ~0u, 0, kRooted, 0, 0, FALSE, 1.0, 0, false, 0},
        PreviewRateCase{"LoopTrack", KWTRACKTYPE_LOOP, 0, kRooted, 1.0f, 0, FALSE, kTone * std::pow(2.0, 1.0 / 12.0),
                        -1, true, 0},
        PreviewRateCase{"OneShotTrack", KWTRACKTYPE_ONESHOT, 0, kRooted, -12.0f, 0, FALSE, 0.5, 0, false, 0},
        PreviewRateCase{"BeatmappedTrack", KWTRACKTYPE_BEATMAPPED, 0, kRooted, 0, 0, FALSE, 100.0 / 120.0, 0, false,
                        0},
        PreviewRateCase{"BeatmappedTrackKeepingPitch", KWTRACKTYPE_BEATMAPPED, 0, kRooted, 0,
                        KWTRACK_FLAG_PRESERVEPITCH, FALSE, kTone, kTone * 1.2, false, 0}),
    [](const ::testing::TestParamInfo<PreviewRateCase>& info) { return std::string(info.param.name); });

// While the transport plays, a beat-mapped file keeps its place on the play grid: its start
// is the time since the measure it anchored to, converted to the file's tempo; the anchor
// moves back when the position falls before it, and a block at the same tempo keeps it.
TEST(PreviewPlayer, ABeatmappedFileFollowsThePlayGridWhileTheTransportPlays) {
    PlayRig rig;
    KwTrel_TempoMap& map = rig.project->tempoMap;
    ASSERT_EQ(TempoMap_Reset(&map, kTempo100, map.defaultKey, map.defaultTimeSig), S_OK);
    loopfx::Loop loop(std::vector<int16_t>(2000).data(), 1000, 2, 16, kRate);
    tKWPREVIEWSOURCE what{nullptr, loop.info, KWPREVIEW_MEDIA_BEATMAPPED};
    tKWMIXERCLIENT client{};
    client.project = rig.project;
    client.previewObject = &what;
    rig.Media(std::vector<float>(2000));
    MemStream* stream = rig.streams.back();
    const WAVEFORMATEX f = TestFloatFormat(2, kRate);
    ASSERT_EQ(Preview_Start(rig.project, stream, &f, 0), 0);
    rig.Play();
    constexpr LONGLONG kQuarter = 26460;  // frames of a quarter note at 100 BPM
    struct Step {
        LONGLONG quarter;
        LONGLONG start;
    };
    // Quarter 5 is one quarter (0.6 s) into the second measure: 0.5 s of the 120 BPM file.
    for (const Step& s : {Step{5, 5000000}, Step{2, 10000000}, Step{3, 10000000}}) {
        tKWPREVIEWPARAMS p{};
        LONG frames = 0;
        ASSERT_EQ(Engine_ComputePreviewRate(rig.project, stream, &f, s.quarter * kQuarter, 0, 256, &client, &p, &frames),
                  S_OK);
        EXPECT_EQ(p.startTime, s.start) << s.quarter;
        EXPECT_NEAR(p.rate, 100.0 / 120.0, 1e-12);
    }
    Preview_Stop();
}

}  // namespace

namespace {

// A stream whose reads do not come back while a test holds them, and which tells when one
// has begun.
std::atomic<bool> g_readsHeld{false};
std::atomic<bool> g_readBegun{false};
class HeldStream : public MemStream {
public:
    using MemStream::MemStream;
    HRESULT STDMETHODCALLTYPE ReadFrames(ULONGLONG first, DWORD count, void* buffer, DWORD size, DWORD* read) override {
        g_readBegun = true;
        while (g_readsHeld) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return MemStream::ReadFrames(first, count, buffer, size, read);
    }
};

// A stop of the preview waits for the read it has in flight, but not under the preview's
// lock: the mixing thread's render meanwhile finds the preview gone and returns.
TEST(PreviewPlayer, AStopWaitingForAReadDoesNotHoldTheRenderUp) {
    PlayRig rig(256, false);
    Engine_Shutdown();
    Engine_Prefs().reader.lateWaitMs = 2;
    ASSERT_EQ(Engine_Startup(), S_OK);
    auto* stream = new HeldStream(Signal(200000, 441.0));
    stream->AddRef();
    const WAVEFORMATEX f = TestFloatFormat(2, kRate);
    g_readsHeld = true;
    g_readBegun = false;
    Preview_Start(rig.project, stream, &f, 0);
    std::vector<float> block(512);
    Preview_Render(&f, block.data(), 256, 0);
    while (!g_readBegun) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread stopper([] { Preview_Stop(); });
    auto render = std::async(std::launch::async, [&] {
        while (Preview_IsOpen()) std::this_thread::yield();
        return Preview_Render(&f, block.data(), 256, 256);
    });
    // A guard against a hang, not a measure of speed: the render needs no read at all.
    const bool returned = render.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    g_readsHeld = false;
    stopper.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(render.get(), 256);
    for (float v : block) ASSERT_EQ(v, 0.0f);
    stream->Release();
}

}  // namespace
