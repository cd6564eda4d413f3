// The MIDI preview on the preview port: a file previewed in step with the project's bar or
// at the reference tempo, its first block's volume and pan, a track's edit cut and chased at
// the next block, a looped preview chased again each pass, and what a start or a block fill
// refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "app/midi/midiengine.h"
#include "app/midi/midihostsvc.h"
#include "app/midi/midiplugchain.h"
#include "app/midi/midisched.h"
#include "app/midi/miditracksettings.h"
#include "app/midi/miditrackhost.h"
#include "app/midi/tests/midihost.h"
#include "app/midi/tests/midirecording.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "kernel/plugins/tests/plugins/miditranspose.h"
#include "testing/rtalloc.h"

namespace {

using miditest::At;
using miditest::RecordingStream;
using miditest::Sent;

constexpr LONGLONG kQuarter = 24576;        // ticks
constexpr LONGLONG kQuarterTime = 5000000;  // 100-ns at 120 BPM
constexpr LONGLONG kBlock = 100000;         // 10 ms
constexpr LONG kPreviewPort = 1;            // the project has one output port

LONG OnePort(tKWPROJECT*) {
    return 1;
}
HRESULT Ignore(tKWPROJECT*, LONG, DWORD) {
    return S_OK;
}
const tKWMIDIPORTSERVICES kPorts = {OnePort, Ignore, nullptr, nullptr, nullptr, nullptr};

KWMIDIEVENT Short(DWORD time, DWORD message, DWORD duration = 0) {
    KWMIDIEVENT e{};
    e.time = time;
    e.message = message;
    e.duration = duration;
    return e;
}

std::vector<BYTE> Cc(BYTE channel, BYTE controller, BYTE value) {
    return {BYTE(0xB0 | channel), controller, value};
}
std::vector<BYTE> On(BYTE key) {
    return {0x90, key, 0x64};
}
std::vector<BYTE> Off(BYTE key) {
    return {0x80, key, 0x00};
}

// The messages of a file preview's first block start: volume 127 and pan 64 per channel.
std::vector<Sent> InitialMix() {
    std::vector<Sent> mix;
    for (BYTE c = 0; c < 16; ++c) {
        mix.push_back(At(0, Cc(c, 7, 127)));
        mix.push_back(At(0, Cc(c, 10, 64)));
    }
    return mix;
}

// The previewed data, on channel 0: note 60 at 0, CC7 = 90 at half a beat, note 60 at beat 1
// and note 62 at beat 2 (each half a beat long), CC7 = 30 at beat 1.5.
class MidiPreviewTest : public ::testing::Test {
protected:
    tKWPROJECT* project = nullptr;
    MidiEngine* engine = nullptr;
    MidiSeqData* seq = nullptr;
    tKWLIST* streams = nullptr;
    tKWMEDIASTREAM mediaStream{};
    tKWMEDIA media{};
    tKWMIDICONTEXT context{};
    RecordingStream stream;

    void SetUp() override {
        stream.sent.clear();
        context = tKWMIDICONTEXT{};
        Midi_InstallPortServices(&kPorts);
        project = Project_Create();
        ASSERT_NE(project, nullptr);
        ASSERT_EQ(TempoMap_Reset(Project_GetTempoMap(project), 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        // The process's engine: it made the tracks' hosts a track preview plays.
        engine = Midi_GetEngine();
        ASSERT_NE(engine, nullptr);
        engine->playing = 0;
        ASSERT_EQ(MidiSeq_Create(&seq), S_OK);
        for (const KWMIDIEVENT& e : {Short(0, 0x643C90, 12288), Short(12288, 0x5A07B0), Short(24576, 0x643C90, 12288),
                                     Short(36864, 0x1E07B0), Short(49152, 0x643E90, 12288)})
            Add(seq, e);
        // The media the file preview plays: one MIDI stream answering the sequence.
        ASSERT_EQ(KwList_CreateExZ(&streams, sizeof(void*), 1, 4, KWLIST_ARRAY | KWLIST_ANYTHREAD, 0, 0, 0), S_OK);
        ASSERT_EQ(KwList_ArrayForceItemCount(streams, 1, FALSE), S_OK);
        mediaStream.typeCode = KWTYPE_MEDIASTREAM;
        mediaStream.type = KWSTREAM_MIDI;
        mediaStream.media = &media;
        mediaStream.iface = static_cast<IKwMidiSequence*>(seq);
        tKWMEDIASTREAM* item = &mediaStream;
        std::memcpy(KwList_ItemPtr(streams, 0), &item, sizeof item);
        media.typeCode = KWTYPE_MEDIA;
        media.streams = streams;
        context.project = project;
        context.engine = engine;
        context.previewKind = KWMIDIPREVIEW_MIDI;
        context.previewMedia = &media;
        ASSERT_EQ(Midi_OnMixerMessage(engine, project, 0, -1, nullptr, nullptr, 0, 0, 0), S_OK);
        ASSERT_EQ(Midi_OnMixerMessage(engine, project, 14, -1, nullptr, nullptr, 0, 0, 0), S_OK);
    }
    void TearDown() override {
        Preview(19);
        Midi_OnMixerMessage(engine, project, 15, -1, nullptr, nullptr, 0, 0, 0);
        Midi_OnMixerMessage(engine, project, 1, -1, nullptr, nullptr, 0, 0, 0);
        engine->playing = 0;
        if (seq) MidiSeq_Release(seq);
        if (streams) KwList_Destroy(streams);
        if (project) Project_Destroy(project, FALSE);
        Midi_InstallPortServices(nullptr);
    }
    static void Add(MidiSeqData* s, const KWMIDIEVENT& e) {
        MidiSeqTrack* t = nullptr;
        ASSERT_EQ(MidiSeq_GetTrack(s, 1, &t), S_OK);
        LONG at = -1;
        ASSERT_EQ(MidiSeq_InsertEvent(s, &at, t, &e), S_OK);
    }
    HRESULT Preview(DWORD code, LONGLONG time = 0, LONGLONG mixerPosition = -1, LONG port = kPreviewPort) {
        return Midi_OnPreviewMessage(engine, project, &context, code, port, &stream, mixerPosition, time, kBlock);
    }
    void Play(LONGLONG from, LONGLONG until) {
        for (LONGLONG t = from; t < until; t += kBlock) {
            const HRESULT hr = Preview(27, t);
            ASSERT_TRUE(hr == S_OK || hr == KWMIDIENG_S_NOTHING || hr == KWMIDIENG_S_MORE) << std::hex << hr;
        }
    }
    // What went out after the file preview's initial mix (which must lead).
    std::vector<Sent> AfterMix() {
        const std::vector<Sent> mix = InitialMix();
        EXPECT_GE(stream.sent.size(), mix.size());
        if (stream.sent.size() < mix.size()) return {};
        EXPECT_EQ(std::vector<Sent>(stream.sent.begin(), stream.sent.begin() + LONG(mix.size())), mix);
        return std::vector<Sent>(stream.sent.begin() + LONG(mix.size()), stream.sent.end());
    }
};

// Stopped, the file plays at the tempo in force at the reference tick, however the project's
// tempo changes later: 120 BPM from tick 0, 60 BPM from beat 1.
TEST_F(MidiPreviewTest, StoppedAFilePlaysAtTheReferenceTempo) {
    struct Case {
        LONGLONG referenceTick;
        LONGLONG beat;  // 100-ns a beat at the reference tempo
    };
    for (const Case& c : {Case{0, kQuarterTime}, Case{2 * kQuarter, 2 * kQuarterTime}}) {
        SCOPED_TRACE(c.referenceTick);
        TearDown();
        SetUp();
        ASSERT_EQ(TempoMap_InsertChange(Project_GetTempoMap(project), kQuarter, 1000000, 0, 0), S_OK);
        context.previewTempoTick = c.referenceTick;
        ASSERT_EQ(Preview(16, 0), S_OK);
        Play(0, 5 * c.beat / 2 - kBlock);
        const LONGLONG b = c.beat;
        EXPECT_EQ(AfterMix(), (std::vector<Sent>{At(0, On(60)), At(b / 2, Off(60)), At(b / 2, Cc(0, 7, 90)),
                                                 At(b, On(60)), At(3 * b / 2, Off(60)), At(3 * b / 2, Cc(0, 7, 30)),
                                                 At(2 * b, On(62))}));
        ASSERT_EQ(Preview(19), S_OK);
    }
}

// Stopped in the middle of a note: nothing more of the file goes out, and the note ends with
// the next block.
TEST_F(MidiPreviewTest, StoppingThePreviewEndsItsNotes) {
    ASSERT_EQ(Preview(16, 0), S_OK);
    Play(0, kQuarterTime);  // the second note has just started
    ASSERT_EQ(AfterMix().back(), At(kQuarterTime, On(60)));
    const size_t before = stream.sent.size();
    ASSERT_EQ(Preview(19), S_OK);
    Play(kQuarterTime + kBlock, 4 * kQuarterTime);
    EXPECT_EQ(std::vector<Sent>(stream.sent.begin() + LONG(before), stream.sent.end()),
              (std::vector<Sent>{At(kQuarterTime + kBlock, Off(60))}));
}

// While the project plays, the file's bar lines fall on the project's: started some way into
// a bar, the file is read from the same place in its own bar, its controllers there chased at
// the start.
TEST_F(MidiPreviewTest, PlayingAFileKeepsItsPlaceInTheBar) {
    struct Case {
        LONGLONG mixerPosition;
        std::vector<Sent> want;
    };
    const Case cases[] = {
        {20000000, {At(0, On(60)), At(2500000, Off(60)), At(2500000, Cc(0, 7, 90))}},        // bar 2, beat 0
        {26250000, {At(0, Cc(0, 7, 90)), At(1250000, Cc(0, 7, 30)), At(3750000, On(62))}},  // beat 1.25
        {30000000, {At(0, Cc(0, 7, 30)), At(0, On(62)), At(2500000, Off(62))}},             // beat 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mixerPosition);
        TearDown();
        SetUp();
        engine->playing = 1;
        ASSERT_EQ(Preview(16, 0, c.mixerPosition), S_OK);
        Play(0, 9 * kQuarterTime / 10);
        EXPECT_EQ(AfterMix(), c.want);
        ASSERT_EQ(Preview(19), S_OK);
    }
}

// A track's preview starts with the track's own volume and pan on its channels; a file's with
// volume 127 and pan 64 on all sixteen, once.
TEST_F(MidiPreviewTest, AFileStartsAtFullVolumeAndCentreATrackWithItsOwn) {
    ASSERT_EQ(Preview(16, 0), S_OK);
    Play(0, 3 * kBlock);
    const std::vector<Sent> file = AfterMix();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.front(), At(0, On(60)));
    TearDown();
    SetUp();

    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, project, KWTRACK_MIDI, -1, "keys"), S_OK);
    MidiTrackHost* h = MidiTrackHost_FromObject(static_cast<tKWMIDIOBJECT*>(t->midiObject));
    ASSERT_EQ(MidiTrackHost_SetSequence(h, seq), S_OK);
    ASSERT_EQ(MidiTrackHost_SetVolume(h, -0.5f, -1), S_OK);
    ASSERT_EQ(MidiTrackHost_SetPan(h, 0.25f, -1), S_OK);
    context.previewTrack = t;
    ASSERT_EQ(Preview(16, 0), S_OK);
    Play(0, 3 * kBlock);
    ASSERT_GE(stream.sent.size(), 3u);
    EXPECT_EQ(std::vector<Sent>(stream.sent.begin(), stream.sent.begin() + 3),
              (std::vector<Sent>{At(0, Cc(0, 7, 64)), At(0, Cc(0, 10, 95)), At(0, On(60))}));
}

// The previewed track is edited through its plug-in services while note 60 sounds: at the
// next block the note ends, the new controller before the position is chased, and the
// preview reads on in the new data without repeating or losing anything.
TEST_F(MidiPreviewTest, AnEditCutsTheNotesAndChasesAtTheNextBlock) {
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, project, KWTRACK_MIDI, -1, "keys"), S_OK);
    MidiTrackHost* h = MidiTrackHost_FromObject(static_cast<tKWMIDIOBJECT*>(t->midiObject));
    ASSERT_EQ(MidiTrackHost_SetSequence(h, seq), S_OK);
    ASSERT_EQ(MidiTrackHost_SetPort(h, 0), S_OK);
    context.previewTrack = t;
    ASSERT_EQ(Preview(16, 0), S_OK);
    Play(0, 10 * kBlock);
    // Pan 20 at tick 0 (before the position); the block of 1,000,000 is the next.
    MidiPlugInPos pos = miditest::BlockOf(h, 1);
    MPEVENT pan{};
    pan.type = MPEVENT_CONTROLLER;
    pan.time = 0;
    pan.data1 = 10;
    pan.data2 = 20;
    ASSERT_EQ(MidiHost_BeginEdit(h, 0, nullptr), S_OK);
    ASSERT_EQ(MidiHost_Insert(h, &pos, KWMIDIHOST_EVENT, &pan), S_OK);
    ASSERT_EQ(MidiHost_EndEdit(h, 1), S_OK);
    const long long before = kwtest::RealTimeAllocations();
    Play(10 * kBlock, 6 * kQuarterTime / 5);
    EXPECT_EQ(kwtest::RealTimeAllocations() - before, 0);
    EXPECT_EQ(stream.sent, (std::vector<Sent>{At(0, Cc(0, 7, 127)), At(0, Cc(0, 10, 64)), At(0, On(60)),
                                              At(1000000, Off(60)), At(1000000, Cc(0, 10, 20)),
                                              At(2500000, Cc(0, 7, 90)), At(5000000, On(60))}));
}

// A track's preview goes through the track's MIDI plug-ins on the preview's own time base:
// the transposing test plug-in (+12) moves every note an octave up, its note-off with it.
TEST_F(MidiPreviewTest, ATrackPreviewPlaysThroughTheTracksPlugIns) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ASSERT_TRUE(MidiTranspose_Register(MIDI_TRANSPOSE_PLUGIN));
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, project, KWTRACK_MIDI, -1, "keys"), S_OK);
    MidiTrackHost* h = MidiTrackHost_FromObject(static_cast<tKWMIDIOBJECT*>(t->midiObject));
    ASSERT_EQ(MidiTrackHost_SetSequence(h, seq), S_OK);
    ASSERT_EQ(MidiTrackHost_SetPort(h, 0), S_OK);
    tKWOMPS_PLUGIN_INFO d{};
    d.clsid = kMidiTransposeClsid;
    d.type = kMidiTransposeType;
    d.kind = KWMIDIPI_FX;
    d.order = -1;
    ASSERT_EQ(MidiTrackHost_AddPlugIn(h, &d), S_OK);
    // Stopped, at the reference tempo of 240 BPM, twice the project's where the preview
    // plays: the plug-ins see each block in the preview's own ticks, so every note has been
    // through them when it is due.
    ASSERT_EQ(TempoMap_InsertChange(Project_GetTempoMap(project), 8 * kQuarter, 250000, 0, 0), S_OK);
    context.previewTempoTick = 8 * kQuarter;
    context.previewTrack = t;
    ASSERT_EQ(Preview(16, 0), S_OK);
    const long long before = kwtest::RealTimeAllocations();
    Play(0, 48 * kBlock);
    EXPECT_EQ(kwtest::RealTimeAllocations() - before, 0);
    EXPECT_EQ(stream.sent, (std::vector<Sent>{At(0, Cc(0, 7, 127)), At(0, Cc(0, 10, 64)), At(0, On(72)),
                                              At(1250000, Off(72)), At(1250000, Cc(0, 7, 90)), At(2500000, On(72)),
                                              At(3750000, Off(72)), At(3750000, Cc(0, 7, 30))}));
    ASSERT_EQ(Preview(19), S_OK);
    MidiTranspose_Unregister();
    CoUninitialize();
}

// A loop region on the file preview from beat 1 to beat 2: every pass starts with the state
// chased at the loop start (CC7 = 90 again after the pass's CC7 = 30), the stream time running
// on. The region is as long as its ticks: after the project's tempo halves at beat 1, one
// beat of the slower tempo is still one beat of the preview.
TEST_F(MidiPreviewTest, ALoopedPreviewSendsTheChasedStateEachPass) {
    struct Case {
        bool slower;
        LONGLONG loopLengthTime;
    };
    for (const Case& c : {Case{false, kQuarterTime}, Case{true, 2 * kQuarterTime}}) {
        SCOPED_TRACE(c.slower);
        TearDown();
        SetUp();
        if (c.slower) {
            ASSERT_EQ(TempoMap_InsertChange(Project_GetTempoMap(project), kQuarter, 1000000, 0, 0), S_OK);
        }
        _tag_looppoint L{};
        L.timeStart = kQuarterTime;
        L.timeLength = c.loopLengthTime;
        L.enabled = 1;
        ASSERT_EQ(Midi_OnMixerMessage(engine, project, 26, -1, nullptr, &L, sizeof L, 0, 0), S_OK);
        ASSERT_EQ(Preview(16, 0), S_OK);
        const long long before = kwtest::RealTimeAllocations();
        Play(0, 4 * kQuarterTime - kBlock);
        EXPECT_EQ(kwtest::RealTimeAllocations() - before, 0);
        std::vector<Sent> want = {At(0, On(60)), At(2500000, Off(60)), At(2500000, Cc(0, 7, 90)), At(5000000, On(60)),
                                  At(7500000, Off(60)), At(7500000, Cc(0, 7, 30))};
        for (LONGLONG pass : {10000000LL, 15000000LL})
            for (const Sent& s : {At(0, Cc(0, 7, 90)), At(0, On(60)), At(2500000, Off(60)), At(2500000, Cc(0, 7, 30))})
                want.push_back(At(pass + s.time, std::vector<BYTE>(s.bytes.begin(), s.bytes.begin() + LONG(s.count))));
        EXPECT_EQ(AfterMix(), want);
    }
}

// What may be previewed: a MIDI preview without a track, or a MIDI track with a host.
TEST_F(MidiPreviewTest, StartsAndBlocksRefuseWhatCannotBePreviewed) {
    struct Case {
        const char* what;
        LONG kind;
        LONG port;
        HRESULT start;
        HRESULT block;
    };
    const Case cases[] = {
        {"file", KWMIDIPREVIEW_MIDI, kPreviewPort, S_OK, KWMIDIENG_S_MORE},
        {"audio preview", 2, kPreviewPort, S_FALSE, S_FALSE},
        {"negative port", KWMIDIPREVIEW_MIDI, -1, S_FALSE, KWMIDIENG_S_NOTHING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        context.previewKind = c.kind;
        EXPECT_EQ(Preview(16, 0, -1, c.port), c.start);
        EXPECT_EQ(Preview(27, 0, -1, c.port), c.block);
        EXPECT_EQ(Preview(19), S_OK);
    }
    // A track that is not a MIDI track, and no context at all.
    tKWTRACK audio{};
    audio.kind = 1;
    context.previewKind = KWMIDIPREVIEW_MIDI;
    context.previewTrack = &audio;
    EXPECT_EQ(Preview(16, 0), S_FALSE);
    EXPECT_EQ(Midi_OnPreviewMessage(engine, project, nullptr, 27, kPreviewPort, &stream, -1, 0, kBlock),
              KWMIDIENG_S_NOTHING);
    // Stopped, nothing is left to play.
    context.previewTrack = nullptr;
    ASSERT_EQ(Preview(16, 0), S_OK);
    ASSERT_EQ(Preview(19), S_OK);
    EXPECT_EQ(engine->preview.sequence, nullptr);
    stream.sent.clear();
    Play(0, kQuarterTime);
    EXPECT_TRUE(stream.sent.empty());
}

// The previewed track is edited over and over on this thread while the preview port's worker
// fills blocks: neither waits on the other for long, nothing is read after it was freed, and
// the preview plays on.
TEST_F(MidiPreviewTest, EditsWhileThePreviewPlaysNeitherStallNorTear) {
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, project, KWTRACK_MIDI, -1, "keys"), S_OK);
    MidiTrackHost* h = MidiTrackHost_FromObject(static_cast<tKWMIDIOBJECT*>(t->midiObject));
    ASSERT_EQ(MidiTrackHost_SetSequence(h, seq), S_OK);
    ASSERT_EQ(MidiTrackHost_SetPort(h, 0), S_OK);
    context.previewTrack = t;
    ASSERT_EQ(Preview(16, 0), S_OK);
    std::atomic<bool> done{false};
    std::atomic<LONG> blocks{0};
    RecordingStream worker;
    std::thread port([&] {
        for (LONGLONG time = 0; !done.load(); time += kBlock) {
            if (worker.sent.size() > 200) worker.sent.clear();
            const HRESULT hr =
                Midi_OnPreviewMessage(engine, project, &context, 27, kPreviewPort, &worker, -1, time, kBlock);
            EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
            ++blocks;
        }
    });
    for (int i = 0; i < 40; ++i) {
        MidiPlugInPos pos = miditest::BlockOf(h, 1);
        MPEVENT cc{};
        cc.type = MPEVENT_CONTROLLER;
        cc.time = 500 * i;
        cc.data1 = 1;
        cc.data2 = BYTE(i);
        ASSERT_EQ(MidiHost_BeginEdit(h, 0, nullptr), S_OK);
        ASSERT_EQ(MidiHost_Insert(h, &pos, KWMIDIHOST_EVENT, &cc), S_OK);
        ASSERT_EQ(MidiHost_EndEdit(h, 1), S_OK);
    }
    while (blocks.load() < 64) std::this_thread::yield();
    done = true;
    port.join();
    EXPECT_EQ(Preview(19), S_OK);
}

}  // namespace
