// The services a track's MIDI plug-ins reach its data through: the answers of the service
// table, positions refused once an edit moved what they named, the event groups plug-ins see
// (NRPN, RPN, patches) read, written, moved and deleted whole, the byte-exact round trip of
// system exclusive data, the immediate send, edit brackets as undo steps and a bracket that
// its plug-in leaves open.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/midi/midiengine.h"
#include "app/midi/midiforms.h"
#include "app/midi/midihostsvc.h"
#include "app/midi/midihosttime.h"
#include "app/midi/midiplugchain.h"
#include "app/midi/midisched.h"
#include "app/midi/tests/midievents.h"
#include "app/midi/tests/midihost.h"
#include "app/midi/tests/midistreams.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "kernel/plugins/tests/plugins/miditranspose.h"
#include "platform/text.h"

namespace {

using miditest::Host;

KWMIDIEVENT Short(DWORD time, DWORD message, DWORD duration = 0) {
    KWMIDIEVENT e{};
    e.time = time;
    e.message = message;
    e.duration = duration;
    return e;
}
MPEVENT PlugInEvent(DWORD type, LONGLONG time, DWORD channel, BYTE d1, BYTE d2, BYTE d3 = 0, BYTE d4 = 0,
                    DWORD length = 0) {
    MPEVENT e{};
    e.type = type;
    e.time = time;
    e.channel = channel;
    e.data1 = d1;
    e.data2 = d2;
    e.data3 = d3;
    e.data4 = d4;
    e.length = length;
    return e;
}
DWORD Cc(BYTE ch, BYTE n, BYTE v) { return 0xB0u | ch | (DWORD{n} << 8) | (DWORD{v} << 16); }

// Every notice a host sends.
struct Notices {
    std::vector<MidiPlugInNotice> seen;
    static void Sink(MidiTrackHost*, const MidiPlugInNotice* n, void* user) {
        static_cast<Notices*>(user)->seen.push_back(*n);
    }
    LONG Count(const GUID& kind) const {
        LONG n = 0;
        for (const auto& x : seen) n += x.kind == kind;
        return n;
    }
    // Notices of added, removed or changed items (not the silenced flags' refresh).
    LONG Changes() const {
        LONG n = 0;
        for (const auto& x : seen) n += x.kind == KWMIDINOTICE_CHANGED && x.change != 0;
        return n;
    }
};

// A host with a sequence of the conductor and one track, and its notices.
struct SeqHost {
    Host host;
    MidiSeqData* seq = nullptr;
    Notices notices;
    SeqHost() {
        EXPECT_EQ(MidiSeq_Create(&seq), S_OK);
        EXPECT_EQ(MidiTrackHost_SetSequence(host.h, seq), S_OK);
        MidiTrackHost_SetNoticeSink(host.h, Notices::Sink, &notices);
    }
    ~SeqHost() { MidiSeq_Release(seq); }
    MidiTrackHost* h() const { return host.h; }
    MidiSeqTrack* Track(LONG i) {
        MidiSeqTrack* t = nullptr;
        MidiSeq_GetTrack(seq, i, &t);
        return t;
    }
    // Appended as given (the order the test writes is the order stored).
    void Add(LONG track, const KWMIDIEVENT& e) {
        LONG at = static_cast<LONG>(Track(track)->events->size());
        ASSERT_EQ(MidiSeq_InsertEvent(seq, &at, Track(track), &e), S_OK);
    }
    void AddLong(LONG track, LongMidiEvent e) {
        LONG at = -1;
        ASSERT_EQ(MidiSeq_InsertEvent(seq, &at, Track(track), &e.event()), S_OK);
    }
    MidiPlugInPos BlockOf(LONG track) { return miditest::BlockOf(h(), track); }
    // Every plug-in event of the track, in walking order.
    std::vector<MPEVENT> Walk(LONG track, DWORD mask = KWMIDIPLUG_KINDS_ALL) {
        std::vector<MPEVENT> out;
        MidiPlugInPos pos = BlockOf(track);
        ULONG_PTR cursor = 0;
        MPEVENT e{};
        HRESULT hr = MidiHost_GetFirst(h(), &pos, KWMIDIHOST_EVENT, &e, &cursor, mask);
        while (SUCCEEDED(hr) && pos.event) {
            out.push_back(e);
            if (!cursor) break;
            e = MPEVENT{};
            hr = MidiHost_GetNext(h(), &pos, KWMIDIHOST_EVENT, &e, &cursor, mask);
        }
        return out;
    }
    std::vector<DWORD> Messages(LONG track) {
        std::vector<DWORD> out;
        for (const MidiEventEntry* e : *Track(track)->events) out.push_back(e->event->message);
        return out;
    }
};

// ---- the service table's answers --------------------------------------------------------

TEST(MidiHostServices, AnswersOfTheServiceTable) {
    SeqHost s;
    MidiPlugInPos pos{};
    MidiPlugInTrackInfo ti{};
    ULONG_PTR cursor = 0;

    // Tracks are reported only with the request flag.
    EXPECT_EQ(MidiHost_GetFirst(s.h(), &pos, KWMIDIHOST_TRACK, &ti, &cursor, 0), S_OK);
    EXPECT_EQ(pos.track, 0u);
    EXPECT_EQ(cursor, 0u);

    // Unnamed tracks are named for their source track, and keep the name.
    struct {
        LONG source;
        const char* name;
    } names[] = {{0, "Conductor"}, {3, "Track 3"}};
    for (const auto& n : names) {
        MidiSeqTrack rec{};
        rec.sourceTrack = n.source;
        rec.channel = -1;
        LONG at = -1;
        ASSERT_EQ(MidiSeq_InsertTrack(s.seq, &at, &rec), S_OK);
        MidiPlugInPos p{};
        ULONG_PTR c = 0;
        ASSERT_EQ(MidiHost_GetFirst(s.h(), &p, KWMIDIHOST_TRACK, &ti, &c, KWMIDIHOST_REQ_OBJECTS), S_OK);
        while (SUCCEEDED(MidiHost_GetNext(s.h(), &p, KWMIDIHOST_TRACK, &ti, &c, KWMIDIHOST_REQ_OBJECTS | KWMIDIHOST_REQ_NAMES)) &&
               ti.number != at) {
            if (ti.name) CoTaskMemFree(ti.name);
            ti.name = nullptr;
        }
        ASSERT_NE(ti.name, nullptr) << n.name;
        char text[64] = {};
        WideCharToMultiByte(CP_ACP, 0, ti.name, -1, text, sizeof text, nullptr, nullptr);
        CoTaskMemFree(ti.name);
        EXPECT_STREQ(text, n.name);
        EXPECT_STREQ(s.Track(at)->name, n.name);
    }

    // The conductor track is never deleted.
    pos = {};
    cursor = 0;
    ASSERT_EQ(MidiHost_GetFirst(s.h(), &pos, KWMIDIHOST_TRACK, &ti, &cursor, KWMIDIHOST_REQ_OBJECTS), S_OK);
    EXPECT_EQ(MidiHost_Delete(s.h(), KWMIDIHOST_TRACK, &pos), KWMIDIHOST_E_NOOBJECT);
    EXPECT_EQ(MidiSeq_GetTrackCount(s.seq), 4);

    // Fields and channels it cannot take change nothing.
    MidiPlugInPos one = s.BlockOf(1);
    MidiPlugInTrackInfo change{};
    change.format = 2;
    change.channel = 16;
    const LONG channelBefore = s.Track(1)->channel;
    EXPECT_EQ(MidiHost_SetInfo(s.h(), &one, KWMIDIHOST_TRACK, &change, 0x40), 0x00041203);
    EXPECT_EQ(MidiHost_SetInfo(s.h(), &one, KWMIDIHOST_TRACK, &change, 0x20), 0x00041203);
    EXPECT_EQ(s.Track(1)->channel, channelBefore);

    EXPECT_EQ(MidiHost_EndEdit(s.h(), 1), E_FAIL);

    // Bars and beats in 4/4, time bases.
    LONG bar = 0, beat = 0, sub = 0;
    EXPECT_EQ(MidiHost_TicksToMbt(s.h(), 98304 * 4 + 24576 + 64, 2, 0, &bar, &beat, &sub), S_OK);
    EXPECT_EQ(bar, 5);
    EXPECT_EQ(beat, 2);
    EXPECT_EQ(sub, 2);
    LONGLONG t = 0;
    EXPECT_EQ(MidiHost_MbtToTime(s.h(), 0, 1, 0, &t, 2), static_cast<HRESULT>(0x80041103u));
    struct {
        DWORD format;
        HRESULT hr;
        LONG units;
    } bases[] = {{2, S_OK, 24576}, {4, S_OK, 44100}, {1, static_cast<HRESULT>(0x80041100u), -1}};
    for (const auto& b : bases) {
        LONG units = -1;
        EXPECT_EQ(MidiHost_GetTimeBase(s.h(), b.format, &units), b.hr) << b.format;
        EXPECT_EQ(units, b.units) << b.format;
    }

    // An empty loop switches the loop off and says so.
    s.notices.seen.clear();
    s.h()->loopOn = 1;
    const MidiPlugInLoop empty{24576, 24576, 2};
    EXPECT_EQ(MidiHost_SetLoop(s.h(), &empty), S_OK);
    EXPECT_EQ(s.h()->loopOn, 0u);
    EXPECT_EQ(s.notices.Count(KWMIDINOTICE_PLAYSTATE), 1);
    EXPECT_EQ(s.notices.Count(KWMIDINOTICE_RANGE), 1);

    // No ports: nothing to list.
    LONG count = 5;
    MidiPlugInPortInfo* list = nullptr;
    EXPECT_EQ(MidiTrackHost_GetPorts(s.h(), TRUE, &count, &list), E_POINTER);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list, nullptr);

    // Size-0 buffers are refused before anything is written.
    char buffer[4] = "xyz";
    EXPECT_EQ(MidiTrackHost_GetTrackName(s.h(), buffer, 0), E_POINTER);
    EXPECT_EQ(MidiTrackHost_GetTrackLabel(s.h(), buffer, 0), E_POINTER);
    EXPECT_EQ(MidiTrackHost_GetHostName(s.h(), buffer, 0, nullptr), E_POINTER);
    EXPECT_EQ(MidiTrackHost_GetMediaName(s.h(), buffer, 0), E_POINTER);
    EXPECT_STREQ(buffer, "xyz");
}

// The host the preview plays: its play state says so, a stop keeps its loop bit and
// forgets it, the transport's end of the preview tells its plug-ins once.
TEST(MidiHostServices, ThePreviewedHost) {
    SeqHost s;
    MidiTrackHost* h = s.h();
    MidiEngine* e = h->engine;
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(MidiTrackHost_SetPort(h, 0), S_OK);
    EXPECT_EQ(MidiEngine_NotifyPreviewStopped(e), S_FALSE);
    const MidiPlugInLoop loop{0, 98304, 2};
    ASSERT_EQ(MidiHost_SetLoop(h, &loop), S_OK);
    ASSERT_EQ(MidiHost_SetPlayState(h, KWMIDIHOST_LOOPON), S_OK);
    e->previewHost = h;  // what a started preview of the track leaves
    DWORD state = 0;
    ASSERT_EQ(MidiHost_GetPlayState(h, &state), S_OK);
    EXPECT_EQ(state, KWMIDIHOST_PLAYING | KWMIDIHOST_LOOPON);
    s.notices.seen.clear();
    EXPECT_EQ(MidiEngine_StopPreviewHost(e), S_OK);
    EXPECT_EQ(e->previewHost, nullptr);
    ASSERT_EQ(s.notices.Count(KWMIDINOTICE_PLAYSTATE), 1);
    EXPECT_EQ(s.notices.seen.back().word, KWMIDIHOST_LOOPON);
    ASSERT_EQ(MidiHost_GetPlayState(h, &state), S_OK);
    EXPECT_EQ(state, KWMIDIHOST_LOOPON);

    e->previewHost = h;
    s.notices.seen.clear();
    EXPECT_EQ(MidiEngine_NotifyPreviewStopped(e), S_OK);
    EXPECT_EQ(MidiEngine_NotifyPreviewStopped(e), S_FALSE);
    EXPECT_EQ(s.notices.Count(KWMIDINOTICE_PLAYSTATE), 1);
    EXPECT_EQ(MidiHost_SetPlayState(h, KWMIDIHOST_PLAYING), E_FAIL) << "no front end to start it";
    EXPECT_EQ(e->previewHost, nullptr);
}

// A plug-in plays the track's data through the front end: a start from the now position to
// the data's end with the loop, a start while it plays moves it to the loop, a loop change
// moves it, an empty loop or a stop ends it; a start the front end refuses leaves nothing
// previewed.
struct PreviewFrontEnd {
    static std::vector<std::string> calls;
    static HRESULT startResult;
    static HRESULT Seek(LONGLONG position, LONGLONG length, LONGLONG loopStart, LONGLONG loopLength, DWORD loop) {
        calls.push_back("seek " + std::to_string(position) + " " + std::to_string(length) + " " +
                        std::to_string(loopStart) + " " + std::to_string(loopLength) + " " + std::to_string(loop));
        return S_OK;
    }
    static HRESULT Start(tKWTRACK*, LONGLONG start, LONGLONG length, LONGLONG loopStart, LONGLONG loopLength, BOOL loop,
                         void*) {
        calls.push_back("start " + std::to_string(start) + " " + std::to_string(length) + " " +
                        std::to_string(loopStart) + " " + std::to_string(loopLength) + " " + std::to_string(loop));
        return startResult;
    }
    static HRESULT Stop() {
        calls.push_back("stop");
        return S_OK;
    }
};
std::vector<std::string> PreviewFrontEnd::calls;
HRESULT PreviewFrontEnd::startResult = S_OK;

TEST(MidiHostServices, APlugInStartsMovesAndStopsTheTracksPreview) {
    static const tKWMIDIPREVIEWCALLS kCalls = {PreviewFrontEnd::Seek, PreviewFrontEnd::Start, PreviewFrontEnd::Stop};
    MidiHost_InstallPreviewCalls(&kCalls);
    SeqHost s;
    MidiTrackHost* h = s.h();
    MidiEngine* e = h->engine;
    tKWTRACK track{};
    h->head.track = &track;
    ASSERT_EQ(MidiTrackHost_SetPort(h, 0), S_OK);
    const LONGLONG bar = 98304, barTime = 20000000;  // at 120 BPM without a project
    // One bar of data: a note in the first bar makes the sequence one bar long.
    s.Add(1, Short(0, 0x403C90, 100));
    const MidiPlugInLoop loop{0, bar / 2, 2};
    ASSERT_EQ(MidiHost_SetLoop(h, &loop), S_OK);
    const MidiPlugInNow now{bar / 4, 2, 0};
    ASSERT_EQ(MidiHost_SetNow(h, &now), S_OK);
    auto& calls = PreviewFrontEnd::calls;
    calls.clear();

    PreviewFrontEnd::startResult = S_FALSE;
    EXPECT_EQ(MidiHost_SetPlayState(h, KWMIDIHOST_PLAYING), S_FALSE);
    EXPECT_EQ(e->previewHost, nullptr) << "a refused start previews nothing";
    PreviewFrontEnd::startResult = S_OK;
    calls.clear();
    s.notices.seen.clear();
    ASSERT_EQ(MidiHost_SetPlayState(h, KWMIDIHOST_PLAYING | KWMIDIHOST_LOOPON), S_OK);
    EXPECT_EQ(e->previewHost, h);
    const std::string start = "start " + std::to_string(barTime / 4) + " " + std::to_string(barTime - barTime / 4) +
                              " 0 " + std::to_string(barTime / 2) + " 1";
    EXPECT_EQ(calls, (std::vector<std::string>{start}));
    EXPECT_EQ(s.notices.Count(KWMIDINOTICE_PLAYSTATE), 1);

    calls.clear();
    ASSERT_EQ(MidiHost_SetPlayState(h, KWMIDIHOST_PLAYING | KWMIDIHOST_LOOPON), S_OK);
    EXPECT_EQ(calls, (std::vector<std::string>{"seek -1 " + std::to_string(barTime) + " 0 " +
                                               std::to_string(barTime / 2) + " 1"}));
    calls.clear();
    const MidiPlugInLoop later{bar / 2, bar, 2};
    ASSERT_EQ(MidiHost_SetLoop(h, &later), S_OK);
    EXPECT_EQ(calls, (std::vector<std::string>{"seek " + std::to_string(barTime / 2) + " " + std::to_string(barTime) +
                                               " " + std::to_string(barTime / 2) + " " + std::to_string(barTime / 2) +
                                               " 1"}));
    calls.clear();
    const MidiPlugInLoop empty{bar, bar, 2};
    ASSERT_EQ(MidiHost_SetLoop(h, &empty), S_OK);
    EXPECT_EQ(calls, (std::vector<std::string>{"stop"}));
    EXPECT_EQ(e->previewHost, nullptr);

    ASSERT_EQ(MidiHost_SetPlayState(h, KWMIDIHOST_PLAYING), S_OK);
    calls.clear();
    ASSERT_EQ(MidiHost_SetPlayState(h, 0), S_OK);
    EXPECT_EQ(calls, (std::vector<std::string>{"stop"}));
    EXPECT_EQ(e->previewHost, nullptr);
    calls.clear();
    ASSERT_EQ(MidiHost_SetPlayState(h, 0), S_OK);
    EXPECT_TRUE(calls.empty()) << "nothing to stop";
    h->head.track = nullptr;
    MidiHost_InstallPreviewCalls(nullptr);
}

// The plug-ins' one selection entry, by type: its refusals, what each selects, and a notice
// only when a flag changed.
TEST(MidiHostServices, SelectByType) {
    SeqHost s;
    MidiTrackHost* h = s.h();
    s.Add(1, Short(100, 0x403C90, 10));
    s.Add(1, Short(300, Cc(0, 7, 1)));
    s.Add(1, Short(500, 0x403E90, 10));
    MidiPlugInPos block = s.BlockOf(1);
    MidiPlugInPos* const none = nullptr;  // no position
    const DWORD sel = KWMIDIPLUG_SELECTED_ONLY;
    // Refusals: a track mode, block mode 2, block mode 1 without a position or with a stale
    // one, a reserved word for events, an unknown type.
    MidiPlugInPos stale = block;
    stale.block = 0;
    EXPECT_EQ(MidiHost_Select(h, KWMIDIHOST_TRACK, 1u, DWORD(-1), &block, 0LL, 0LL), KWMIDIHOST_E_REQUEST);
    EXPECT_EQ(MidiHost_Select(h, KWMIDIHOST_BLOCK, 2u, sel, &block, 0LL, 0LL), KWMIDIHOST_E_REQUEST);
    EXPECT_EQ(MidiHost_Select(h, KWMIDIHOST_BLOCK, 1u, sel, none, 0LL, 0LL), KWMIDIHOST_E_REQUEST);
    EXPECT_EQ(MidiHost_Select(h, KWMIDIHOST_BLOCK, 1u, sel, &stale, 0LL, 0LL), KWMIDIHOST_E_NOOBJECT);
    EXPECT_EQ(MidiHost_Select(h, KWMIDIHOST_EVENT, 1u, sel, none), KWMIDIHOST_E_REQUEST);
    EXPECT_EQ(MidiHost_Select(h, 4u), KWMIDIHOST_E_REQUEST);
    EXPECT_TRUE(s.notices.seen.empty());

    // Mode 1: the block's notes, a selection notice over their times at level 2; again, none.
    ASSERT_EQ(MidiHost_Select(h, KWMIDIHOST_BLOCK, 1u, sel | MPEVENT_NOTE, &block, 0LL, 0LL), S_OK);
    std::vector<DWORD> flags;
    for (const MidiEventEntry* e : *s.Track(1)->events) flags.push_back(e->event->flags & KWMIDIEV_SELECTED);
    EXPECT_EQ(flags, (std::vector<DWORD>{KWMIDIEV_SELECTED, 0, KWMIDIEV_SELECTED}));
    ASSERT_EQ(s.notices.seen.size(), 1u);
    EXPECT_EQ(s.notices.seen[0].kind, KWMIDINOTICE_SELECTION);
    EXPECT_EQ(s.notices.seen[0].level, 2u);
    EXPECT_EQ(s.notices.seen[0].start, 100);
    EXPECT_EQ(s.notices.seen[0].end, 500);
    ASSERT_EQ(MidiHost_Select(h, KWMIDIHOST_BLOCK, 1u, sel | MPEVENT_NOTE, &block, 0LL, 0LL), S_OK);
    EXPECT_EQ(s.notices.seen.size(), 1u);

    // Another mode: the block itself, a change notice naming track and block.
    s.notices.seen.clear();
    ASSERT_EQ(MidiHost_Select(h, KWMIDIHOST_BLOCK, 0u, sel, &block, 0LL, 0LL), S_OK);
    EXPECT_TRUE(s.Track(1)->flags & KWMIDITRK_BLOCKSELECTED);
    ASSERT_EQ(s.notices.seen.size(), 1u);
    EXPECT_EQ(s.notices.seen[0].kind, KWMIDINOTICE_CHANGED);
    EXPECT_EQ(s.notices.seen[0].oldPos.block, block.block);
    // Every block deselected: one selection notice with the given range.
    s.notices.seen.clear();
    ASSERT_EQ(MidiHost_Select(h, KWMIDIHOST_BLOCK, 0u, 0u, none, 7LL, 9LL), S_OK);
    EXPECT_FALSE(s.Track(1)->flags & KWMIDITRK_BLOCKSELECTED);
    ASSERT_EQ(s.notices.seen.size(), 1u);
    EXPECT_EQ(s.notices.seen[0].start, 7);

    // Tracks and events through the same entry.
    ASSERT_EQ(MidiHost_Select(h, KWMIDIHOST_TRACK, 0u, DWORD(-1), none, 0LL, 0LL), S_OK);
    EXPECT_TRUE(s.Track(1)->flags & KWMIDITRK_SELECTED);
    ASSERT_EQ(MidiHost_Select(h, KWMIDIHOST_EVENT, 0u, MPEVENT_NOTE, none), S_OK);
    EXPECT_FALSE(s.Track(1)->events->at(0)->event->flags & KWMIDIEV_SELECTED);
}

// After an edit of the previewed data the loop stays inside it and the preview is moved
// along; a host the preview does not play is left alone.
struct PreviewSeeks {
    static std::vector<std::vector<LONGLONG>> calls;
    static HRESULT Seek(LONGLONG position, LONGLONG length, LONGLONG loopStart, LONGLONG loopLength, DWORD loop) {
        calls.push_back({position, length, loopStart, loopLength, LONGLONG(loop)});
        return S_OK;
    }
};
std::vector<std::vector<LONGLONG>> PreviewSeeks::calls;

TEST(MidiHostServices, AnEditKeepsThePreviewLoopInsideTheData) {
    static const tKWMIDIPREVIEWCALLS kCalls = {PreviewSeeks::Seek, nullptr, nullptr};
    MidiHost_InstallPreviewCalls(&kCalls);
    SeqHost s;
    MidiTrackHost* h = s.h();
    ASSERT_EQ(MidiTrackHost_SetPort(h, 0), S_OK);
    const LONGLONG bar = 98304, barTime = 20000000;  // at 120 BPM without a project
    struct Case {
        LONGLONG start, end;
        bool previewed;
        std::vector<std::vector<LONGLONG>> calls;
        LONGLONG wantStart, wantLength;
    };
    const Case cases[] = {
        {bar / 2, 3 * bar / 4, true, {{-1, barTime, barTime / 2, barTime / 4, 1}}, bar / 2, bar / 4},
        {2 * bar, 3 * bar, true, {{0, barTime, 0, barTime, 1}}, 0, bar},
        {bar / 2, 2 * bar, true, {{barTime / 2, barTime, barTime / 2, barTime / 2, 1}}, bar / 2, bar / 2},
        {2 * bar, 3 * bar, false, {}, 2 * bar, bar},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        PreviewSeeks::calls.clear();
        const MidiPlugInLoop loop{c.start, c.end, 2};
        h->engine->previewHost = nullptr;
        ASSERT_EQ(MidiHost_SetLoop(h, &loop), S_OK);
        ASSERT_EQ(MidiHost_SetPlayState(h, KWMIDIHOST_LOOPON), S_OK);
        h->engine->previewHost = c.previewed ? h : nullptr;
        s.notices.seen.clear();
        EXPECT_EQ(MidiTrackHost_UpdatePreview(h), c.previewed ? S_OK : S_FALSE);
        EXPECT_EQ(PreviewSeeks::calls, c.calls);
        EXPECT_EQ(h->loopStart, c.wantStart);
        EXPECT_EQ(h->loopLength, c.wantLength);
        EXPECT_EQ(s.notices.Count(KWMIDINOTICE_RANGE), c.wantStart != c.start || c.wantLength != c.end - c.start ? 1 : 0);
    }
    h->engine->previewHost = nullptr;
    MidiHost_InstallPreviewCalls(nullptr);
}

// A position names its event by index and the generation of the track's list: after an
// insertion moved the indexes, the old position and cursor are refused, never followed.
TEST(MidiHostServices, PositionsHeldAcrossAnEditAreRefused) {
    SeqHost s;
    s.Add(1, Short(0, 0x403C90, 100));
    s.Add(1, Short(100, 0x403E90, 100));
    MidiPlugInPos pos = s.BlockOf(1);
    ULONG_PTR cursor = 0;
    MPEVENT e{};
    ASSERT_EQ(MidiHost_GetFirst(s.h(), &pos, KWMIDIHOST_EVENT, &e, &cursor, KWMIDIPLUG_KINDS_ALL), S_OK);
    const MidiPlugInPos held = pos;
    const ULONG_PTR heldCursor = cursor;

    MPEVENT note = PlugInEvent(MPEVENT_NOTE, 0, 0, 0x30, 0x40);
    MidiPlugInPos ins = pos;
    ASSERT_EQ(MidiHost_Insert(s.h(), &ins, KWMIDIHOST_EVENT, &note), S_OK);

    MidiPlugInPos stale = held;
    ULONG_PTR staleCursor = heldCursor;
    EXPECT_EQ(MidiHost_GetInfo(s.h(), &stale, KWMIDIHOST_EVENT, &e, 0), KWMIDIHOST_E_NOOBJECT);
    EXPECT_EQ(MidiHost_Delete(s.h(), KWMIDIHOST_EVENT, &stale), KWMIDIHOST_E_NOOBJECT);
    EXPECT_EQ(MidiHost_GetNext(s.h(), &stale, KWMIDIHOST_EVENT, &e, &staleCursor, KWMIDIPLUG_KINDS_ALL),
              KWMIDIHOST_E_NOOBJECT);
    EXPECT_EQ(s.Messages(1).size(), 3u);

    // A track position after a track was inserted, and every position after the data went.
    MidiPlugInTrackInfo ti{};
    ti.format = 2;
    ti.channel = -1;
    MidiPlugInPos added{};
    ASSERT_EQ(MidiHost_Insert(s.h(), &added, KWMIDIHOST_TRACK, &ti), S_OK);
    EXPECT_EQ(MidiHost_GetInfo(s.h(), &ins, KWMIDIHOST_TRACK, &ti, 0), KWMIDIHOST_E_NOOBJECT);
    EXPECT_EQ(MidiHost_GetInfo(s.h(), &added, KWMIDIHOST_TRACK, &ti, 0), S_OK);
    MidiTrackHost_SetSequence(s.h(), nullptr);
    EXPECT_EQ(MidiHost_GetInfo(s.h(), &added, KWMIDIHOST_TRACK, &ti, 0), KWMIDIHOST_E_NOOBJECT);
    MidiTrackHost_SetSequence(s.h(), s.seq);
}

// ---- event conversion -------------------------------------------------------------------

TEST(MidiPlugInEvents, GroupsReadWrittenAndDeletedWhole) {
    // Reading: an NRPN and a patch are one event each; what follows them stands alone.
    {
        SeqHost s;
        for (BYTE n : {99, 98, 6, 38}) s.Add(1, Short(0, Cc(0, n, n == 99 ? 1 : n == 98 ? 2 : n == 6 ? 3 : 4)));
        s.Add(1, Short(0, Cc(0, 7, 90)));
        s.Add(1, Short(10, Cc(1, 0, 1)));
        s.Add(1, Short(10, Cc(1, 32, 2)));
        s.Add(1, Short(10, 0x05C1));
        const auto events = s.Walk(1);
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[0].type, MPEVENT_NRPN);
        EXPECT_EQ(std::vector<BYTE>({events[0].data1, events[0].data2, events[0].data3, events[0].data4}),
                  std::vector<BYTE>({1, 2, 3, 4}));
        EXPECT_EQ(events[1].type, MPEVENT_CONTROLLER);
        EXPECT_EQ(events[1].data1, 7);
        EXPECT_EQ(events[1].data2, 90);
        EXPECT_EQ(events[2].type, MPEVENT_BANKPROGRAM);
        EXPECT_EQ(events[2].channel, 1u);
        EXPECT_EQ(std::vector<BYTE>({events[2].data1, events[2].data2, events[2].data3}), std::vector<BYTE>({1, 2, 5}));

        // Deleting the NRPN leaves none of its controllers behind.
        MidiPlugInPos pos = s.BlockOf(1);
        ULONG_PTR cursor = 0;
        MPEVENT e{};
        ASSERT_EQ(MidiHost_GetFirst(s.h(), &pos, KWMIDIHOST_EVENT, &e, &cursor, MPEVENT_NRPN), S_OK);
        ASSERT_EQ(MidiHost_Delete(s.h(), KWMIDIHOST_EVENT, &pos), S_OK);
        EXPECT_EQ(s.Messages(1), std::vector<DWORD>({Cc(0, 7, 90), Cc(1, 0, 1), Cc(1, 32, 2), 0x05C1}));
        // And deleting the patch takes its bank selects.
        pos = s.BlockOf(1);
        // The patch is the last event: the walk says so.
        ASSERT_EQ(MidiHost_GetFirst(s.h(), &pos, KWMIDIHOST_EVENT, &e, &cursor, MPEVENT_BANKPROGRAM), S_FALSE);
        ASSERT_EQ(MidiHost_Delete(s.h(), KWMIDIHOST_EVENT, &pos), S_OK);
        EXPECT_EQ(s.Messages(1), std::vector<DWORD>({Cc(0, 7, 90)}));
    }
    // Writing: a patch at tick 0 stores its bank selects in front of the program, at 0 and in
    // time order; an NRPN's four controllers follow each other.
    {
        SeqHost s;
        s.Add(1, Short(0, 0x403C90, 10));
        MidiPlugInPos pos = s.BlockOf(1);
        MPEVENT patch = PlugInEvent(MPEVENT_BANKPROGRAM, 0, 2, 1, 2, 5);
        ASSERT_EQ(MidiHost_Insert(s.h(), &pos, KWMIDIHOST_EVENT, &patch), S_OK);
        MPEVENT nrpn = PlugInEvent(MPEVENT_NRPN, 50, 0, 1, 2, 3, 4);
        ASSERT_EQ(MidiHost_Insert(s.h(), &pos, KWMIDIHOST_EVENT, &nrpn), S_OK);
        EXPECT_EQ(s.Messages(1), std::vector<DWORD>({0x403C90, Cc(2, 0, 1), Cc(2, 32, 2), 0x05C2, Cc(0, 99, 1),
                                                    Cc(0, 98, 2), Cc(0, 6, 3), Cc(0, 38, 4)}));
        DWORD last = 0;
        for (const MidiEventEntry* e : *s.Track(1)->events) {
            EXPECT_GE(e->event->time, last);
            last = e->event->time;
        }
        // Moving the NRPN moves all four.
        MPEVENT moved = nrpn;
        moved.time = 5;
        ASSERT_EQ(MidiHost_SetInfo(s.h(), &pos, KWMIDIHOST_EVENT, &moved, 0x10), S_OK);
        for (const MidiEventEntry* e : *s.Track(1)->events) {
            if ((e->event->message & 0xFF) == 0xB0 && ((e->event->message >> 8) & 0xFF) > 32) {
                EXPECT_EQ(e->event->time, 5u);
            }
        }
        const auto events = s.Walk(1);
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[2].type, MPEVENT_NRPN);
        EXPECT_EQ(events[2].time, 5);
    }
}

TEST(MidiPlugInEvents, SystemExclusiveRoundTripsByteForByte) {
    SeqHost s;
    const BYTE sysex[] = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
    s.AddLong(1, LongMidiEvent(0, sysex));
    const auto events = s.Walk(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, MPEVENT_SYSEX);
    ASSERT_EQ(events[0].length, 7u);
    EXPECT_EQ(std::memcmp(events[0].data, sysex + 1, 7), 0);

    // Written back (a change of its data, then a copy inserted), the stored bytes are the same.
    MidiPlugInPos pos = s.BlockOf(1);
    ULONG_PTR cursor = 0;
    MPEVENT e{};
    ASSERT_EQ(MidiHost_GetFirst(s.h(), &pos, KWMIDIHOST_EVENT, &e, &cursor, KWMIDIPLUG_KINDS_ALL), S_FALSE);
    ASSERT_EQ(MidiHost_SetInfo(s.h(), &pos, KWMIDIHOST_EVENT, &e, 0x1), S_OK);
    MPEVENT copy = e;
    copy.time = 100;
    ASSERT_EQ(MidiHost_Insert(s.h(), &pos, KWMIDIHOST_EVENT, &copy), S_OK);
    CoTaskMemFree(e.data);
    CoTaskMemFree(events[0].data);
    ASSERT_EQ(s.Track(1)->events->size(), 2u);
    for (const MidiEventEntry* x : *s.Track(1)->events) {
        ASSERT_EQ(KwMidiEvent_ByteCount(*x->event), sizeof sysex);
        EXPECT_EQ(std::memcmp(KwMidiEvent_Bytes(x->event), sysex, sizeof sysex), 0);
    }
}

TEST(MidiPlugInEvents, KindMaskAndSelection) {
    SeqHost s;
    s.Add(1, Short(0, 0x403C90, 10));
    s.Add(1, Short(1, Cc(0, 7, 1)));
    s.Add(1, Short(2, 0x2000E0));
    s.Track(1)->events->at(1)->event->flags |= KWMIDIEV_SELECTED;
    s.Track(1)->events->at(2)->event->flags |= KWMIDIEV_SELECTED;
    struct {
        DWORD mask;
        size_t count;
    } cases[] = {{MPEVENT_NOTE, 1}, {MPEVENT_CONTROLLER | MPEVENT_PITCHWHEEL, 2}, {0, 0},
                 {KWMIDIPLUG_SELECTED_ONLY, 2}, {KWMIDIPLUG_SELECTED_ONLY | MPEVENT_NOTE, 2}};
    for (const auto& c : cases) EXPECT_EQ(s.Walk(1, c.mask).size(), c.count) << std::hex << c.mask;
}

// What a plug-in sends at once goes out on the track's port in the group's order; a note's
// duration goes with it as time, unless it is the "no duration" value.
struct SentLog {
    std::vector<DWORD> messages;
    std::vector<LONGLONG> durations;
};
SentLog g_sent;
LONG OnePort(tKWPROJECT*) { return 1; }
HRESULT LogSend(tKWPROJECT*, LONG, DWORD m) {
    g_sent.messages.push_back(m);
    g_sent.durations.push_back(-1);
    return S_OK;
}
HRESULT LogNote(tKWPROJECT*, LONG, DWORD m, LONGLONG d) {
    g_sent.messages.push_back(m);
    g_sent.durations.push_back(d);
    return S_OK;
}
const tKWMIDIPORTSERVICES kLogPorts = {OnePort, LogSend, LogNote, nullptr, nullptr, nullptr};

TEST(MidiPlugInEvents, SentAtOnceInGroupOrder) {
    Midi_InstallPortServices(&kLogPorts);
    Host h;
    MidiTrackHost_SetPort(h.h, 0);
    struct {
        DWORD type;
        BYTE d[4];
        DWORD length;
        std::vector<DWORD> messages;
        std::vector<LONGLONG> durations;
    } cases[] = {
        {MPEVENT_NRPN, {1, 2, 3, 4}, 0, {Cc(0, 99, 1), Cc(0, 98, 2), Cc(0, 6, 3), Cc(0, 38, 4)}, {-1, -1, -1, -1}},
        {MPEVENT_BANKPROGRAM, {1, 2, 5, 0}, 0, {Cc(0, 0, 1), Cc(0, 32, 2), 0x05C0}, {-1, -1, -1}},
        {MPEVENT_NOTE, {60, 100, 0, 0}, 0x7FFFFFFF, {0x643C90}, {-1}},
        {MPEVENT_NOTE, {60, 100, 0, 0}, 24576, {0x643C90}, {5000000}},  // a quarter at 120 BPM
    };
    for (const auto& c : cases) {
        g_sent = {};
        MPEVENT e = PlugInEvent(c.type, 0, 0, c.d[0], c.d[1], c.d[2], c.d[3], c.length);
        EXPECT_EQ(MidiTrackHost_SendPlugInEvent(h.h, &e, 0), S_OK);
        EXPECT_EQ(g_sent.messages, c.messages) << std::hex << c.type;
        EXPECT_EQ(g_sent.durations, c.durations) << std::hex << c.type;
    }
    Midi_InstallPortServices(nullptr);
}

// ---- edit brackets ----------------------------------------------------------------------

// A MIDI track of a project with a sequence of its own.
struct ProjectTrack {
    tKWPROJECT* p = nullptr;
    tKWTRACK* t = nullptr;
    MidiSeqData* seq = nullptr;
    ProjectTrack() {
        p = Project_Create();
        EXPECT_NE(p, nullptr);
        EXPECT_EQ(Project_CreateTrack(&t, p, KWTRACK_MIDI, -1, "keys"), S_OK);
        EXPECT_EQ(MidiSeq_Create(&seq), S_OK);
        EXPECT_EQ(MidiTrackHost_SetSequence(Host(), seq), S_OK);
    }
    ~ProjectTrack() {
        MidiSeq_Release(seq);
        Project_Destroy(p, FALSE);
    }
    MidiTrackHost* Host() const {
        return MidiTrackHost_FromObject(static_cast<tKWMIDIOBJECT*>(Project_GetTrack(p, 0)->midiObject));
    }
    DWORD Steps() const { return Undo_GetRecordCount(&Project_GetUndoStore(p)->undo); }
    std::vector<BYTE> Saved() {
        miditest::Stream s;
        MidiTrackHost* h = Host();
        EXPECT_EQ(MidiSeq_Save(h->sequence, s, nullptr), S_OK);
        return s.Bytes();
    }
};


TEST(MidiHostEditBracket, AGroupInsertedInNestedBracketsIsOneUndoStepRestoredByteForByte) {
    ProjectTrack pt;
    const std::vector<BYTE> before = pt.Saved();
    const DWORD steps = pt.Steps();
    MidiTrackHost* h = pt.Host();
    MidiPlugInPos pos = miditest::BlockOf(h, 1);
    ASSERT_EQ(MidiHost_BeginEdit(h, 1, nullptr), S_OK);
    ASSERT_EQ(MidiHost_BeginEdit(h, 1, nullptr), S_OK);  // a nested level makes no step of its own
    MPEVENT nrpn = PlugInEvent(MPEVENT_NRPN, 24576, 0, 1, 2, 3, 4);
    ASSERT_EQ(MidiHost_Insert(h, &pos, KWMIDIHOST_EVENT, &nrpn), S_OK);
    ASSERT_EQ(MidiHost_EndEdit(h, 1), S_OK);
    ASSERT_EQ(MidiHost_EndEdit(h, 1), S_OK);
    EXPECT_EQ(MidiHost_EndEdit(h, 1), E_FAIL);
    EXPECT_EQ(pt.Steps(), steps + 1);
    const std::vector<BYTE> after = pt.Saved();
    EXPECT_NE(after, before);

    ASSERT_EQ(Project_Undo(pt.p, nullptr), S_OK);
    EXPECT_EQ(pt.Saved(), before);
    ASSERT_EQ(Project_Redo(pt.p, nullptr), S_OK);
    EXPECT_EQ(pt.Saved(), after);

    // A kind-1 level inside a bracket of another kind closes only the step it opened.
    ASSERT_EQ(MidiHost_BeginEdit(h, 0, nullptr), S_OK);
    ASSERT_EQ(MidiHost_BeginEdit(h, 1, nullptr), S_OK);
    pos = miditest::BlockOf(h, 1);
    nrpn.time = 0;
    ASSERT_EQ(MidiHost_Insert(h, &pos, KWMIDIHOST_EVENT, &nrpn), S_OK);
    ASSERT_EQ(MidiHost_EndEdit(h, 1), S_OK);
    ASSERT_EQ(MidiHost_EndEdit(h, 1), S_OK);
    EXPECT_FALSE(Project_GetUndoStore(pt.p)->undo.recordOpen);
    EXPECT_EQ(pt.Steps(), steps + 2);
    ASSERT_EQ(Project_Undo(pt.p, nullptr), S_OK);
    EXPECT_EQ(pt.Saved(), after);

    // A bracket ended without commit takes its edits back and leaves no step.
    ASSERT_EQ(MidiHost_BeginEdit(h, 1, nullptr), S_OK);
    pos = miditest::BlockOf(h, 1);
    ASSERT_EQ(MidiHost_Insert(h, &pos, KWMIDIHOST_EVENT, &nrpn), S_OK);
    ASSERT_EQ(MidiHost_EndEdit(h, 0), S_OK);
    EXPECT_EQ(pt.Saved(), after);
    EXPECT_EQ(pt.Steps(), steps + 1);
}

// The plug-in that opened a bracket goes without closing it: the step it made is kept and
// nothing stays open.
TEST(MidiHostEditBracket, ABracketLeftOpenEndsWithItsPlugIn) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ASSERT_TRUE(MidiTranspose_Register(MIDI_TRANSPOSE_PLUGIN));
    ProjectTrack pt;
    MidiTrackHost* h = pt.Host();
    const DWORD steps = pt.Steps();
    tKWOMPS_PLUGIN_INFO info{};
    info.clsid = kMidiTransposeClsid;
    info.type = kMidiTransposeType;
    info.kind = KWMIDIPI_FX;
    info.order = -1;
    ASSERT_EQ(MidiTrackHost_AddPlugIn(h, &info), S_OK);
    ASSERT_EQ(MidiHost_BeginEdit(h, 1, nullptr), S_OK);
    MPEVENT note = PlugInEvent(MPEVENT_NOTE, 0, 0, 60, 100, 0, 0, 100);
    MidiPlugInPos pos = miditest::BlockOf(h, 1);
    ASSERT_EQ(MidiHost_Insert(h, &pos, KWMIDIHOST_EVENT, &note), S_OK);
    EXPECT_EQ(MidiTrackHost_RemovePlugIn(h, 0), S_OK);
    EXPECT_EQ(h->editNesting, 0);
    EXPECT_FALSE(Project_GetUndoStore(pt.p)->undo.recordOpen);
    EXPECT_EQ(pt.Steps(), steps + 1);
    EXPECT_EQ(MidiHost_EndEdit(h, 1), E_FAIL);
    CoUninitialize();
}

// ---- MIDI data in undo steps ------------------------------------------------------------

// A MIDI track of a project with events on its first sequence track.
struct UndoTrack : ProjectTrack {
    Notices notices;
    UndoTrack() { MidiTrackHost_SetNoticeSink(Host(), Notices::Sink, &notices); }
    MidiSeqTrack* SeqTrack(LONG i) {
        MidiSeqTrack* t = nullptr;
        MidiSeq_GetTrack(Host()->sequence->Root(), i, &t);
        return t;
    }
    std::vector<DWORD> Messages(LONG i) {
        std::vector<DWORD> out;
        for (const MidiEventEntry* e : *SeqTrack(i)->events) out.push_back(e->event->message);
        return out;
    }
    void Add(const KWMIDIEVENT& e) {
        LONG at = static_cast<LONG>(SeqTrack(1)->events->size());
        ASSERT_EQ(MidiSeq_InsertEvent(Host()->sequence->Root(), &at, SeqTrack(1), &e), S_OK);
    }
    // One edit in a bracket of its own.
    template <class F>
    void Step(F edit) {
        ASSERT_EQ(MidiHost_BeginEdit(Host(), 1, nullptr), S_OK);
        edit(Host());
        ASSERT_EQ(MidiHost_EndEdit(Host(), 1), S_OK);
    }
};

TEST(MidiUndo, EditsUndoAndRedoExactly) {
    UndoTrack u;
    u.Add(Short(0, 0x403C90, 100));
    u.Add(Short(50, 0x403E90, 100));
    const std::vector<BYTE> start = u.Saved();
    struct Edit {
        const char* what;
        std::function<void(MidiTrackHost*)> run;
        LONG notices;  // of the undo
    };
    const Edit edits[] = {
        {"three notes inserted",
         [](MidiTrackHost* h) {
             for (BYTE k : {60, 62, 64}) {
                 MidiPlugInPos pos = miditest::BlockOf(h, 1);
                 MPEVENT n = PlugInEvent(MPEVENT_NOTE, 10, 0, k, 90, 0, 0, 10);
                 ASSERT_EQ(MidiHost_Insert(h, &pos, KWMIDIHOST_EVENT, &n), S_OK);
             }
         },
         3},
        {"a patch inserted",
         [](MidiTrackHost* h) {
             MidiPlugInPos pos = miditest::BlockOf(h, 1);
             MPEVENT n = PlugInEvent(MPEVENT_BANKPROGRAM, 20, 0, 1, 2, 3);
             ASSERT_EQ(MidiHost_Insert(h, &pos, KWMIDIHOST_EVENT, &n), S_OK);
         },
         1},
        {"an NRPN inserted",
         [](MidiTrackHost* h) {
             MidiPlugInPos pos = miditest::BlockOf(h, 1);
             MPEVENT n = PlugInEvent(MPEVENT_NRPN, 20, 0, 1, 2, 3, 4);
             ASSERT_EQ(MidiHost_Insert(h, &pos, KWMIDIHOST_EVENT, &n), S_OK);
         },
         1},
        {"an event moved",
         [](MidiTrackHost* h) {
             MidiPlugInPos pos = miditest::BlockOf(h, 1);
             ULONG_PTR cursor = 0;
             MPEVENT e{};
             ASSERT_EQ(MidiHost_GetFirst(h, &pos, KWMIDIHOST_EVENT, &e, &cursor, KWMIDIPLUG_KINDS_ALL), S_OK);
             e.time = 70;
             ASSERT_EQ(MidiHost_SetInfo(h, &pos, KWMIDIHOST_EVENT, &e, 0x10), S_OK);
         },
         2},
        {"an event deleted",
         [](MidiTrackHost* h) {
             MidiPlugInPos pos = miditest::BlockOf(h, 1);
             ULONG_PTR cursor = 0;
             MPEVENT e{};
             ASSERT_EQ(MidiHost_GetFirst(h, &pos, KWMIDIHOST_EVENT, &e, &cursor, KWMIDIPLUG_KINDS_ALL), S_OK);
             ASSERT_EQ(MidiHost_Delete(h, KWMIDIHOST_EVENT, &pos), S_OK);
         },
         1},
        {"a track renamed",
         [](MidiTrackHost* h) {
             MidiPlugInPos pos = miditest::BlockOf(h, 1);
             MidiPlugInTrackInfo ti{};
             ti.format = 2;
             ti.name = const_cast<LPOLESTR>(u"lead");
             ASSERT_EQ(MidiHost_SetInfo(h, &pos, KWMIDIHOST_TRACK, &ti, 0x200), S_OK);
         },
         1},
        {"a track inserted",
         [](MidiTrackHost* h) {
             MidiPlugInPos pos{};
             MidiPlugInTrackInfo ti{};
             ti.format = 2;
             ti.channel = 3;
             ASSERT_EQ(MidiHost_Insert(h, &pos, KWMIDIHOST_TRACK, &ti), S_OK);
         },
         2},
        {"a track with events deleted",
         [](MidiTrackHost* h) {
             MidiPlugInPos pos = miditest::BlockOf(h, 1);
             ASSERT_EQ(MidiHost_Delete(h, KWMIDIHOST_TRACK, &pos), S_OK);
         },
         2},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.what);
        const DWORD steps = u.Steps();
        u.Step(e.run);
        ASSERT_EQ(u.Steps(), steps + 1);
        const std::vector<BYTE> after = u.Saved();
        ASSERT_NE(after, start);
        u.notices.seen.clear();
        ASSERT_EQ(Project_Undo(u.p, nullptr), S_OK);
        EXPECT_EQ(u.Saved(), start);
        EXPECT_EQ(u.notices.Changes(), e.notices);
        ASSERT_EQ(Project_Redo(u.p, nullptr), S_OK);
        EXPECT_EQ(u.Saved(), after);
        ASSERT_EQ(Project_Undo(u.p, nullptr), S_OK);
        EXPECT_EQ(u.Saved(), start);
    }
}

// The records themselves: a track record of kind 0 restores the track's information and
// nothing else, a record of another sequence track is passed over, and a record cut short
// changes nothing.
// A track made empty (no media behind it) that is saved whole gets its data back with the
// rest of the track: undo restores the events it had, redo the ones added.
TEST(MidiUndo, WholeTrackStepOfATrackWithoutMediaRestoresItsData) {
    UndoTrack u;
    ASSERT_EQ(u.t->media, nullptr);
    u.Add(Short(0, 0x403C90, 100));
    const std::vector<BYTE> before = u.Saved();
    ASSERT_EQ(Undo_Begin(u.p, 0, "edit"), S_OK);
    ASSERT_EQ(Undo_SaveTrack(u.p, u.t, KWUNDO_TRACK, FALSE), S_OK);
    u.Add(Short(50, 0x403E90, 100));
    Undo_SetChanged(u.p);
    ASSERT_EQ(Undo_End(u.p, FALSE), S_OK);
    const std::vector<BYTE> after = u.Saved();
    ASSERT_NE(after, before);

    ASSERT_EQ(Project_Undo(u.p, nullptr), S_OK);
    EXPECT_EQ(u.Saved(), before);
    EXPECT_EQ(u.Messages(1), std::vector<DWORD>{0x403C90});
    ASSERT_EQ(Project_Redo(u.p, nullptr), S_OK);
    EXPECT_EQ(u.Saved(), after);
}

TEST(MidiUndo, RecordsApplyOnlyWhatTheyAreFor) {
    UndoTrack u;
    u.Add(Short(0, 0x403C90, 100));
    MidiSeqTrack* t = u.SeqTrack(1);
    std::snprintf(t->name, sizeof t->name, "before");
    t->flags = 0x1;
    t->highNote = 70;
    t->lowNote = 50;
    t->length = 98304;
    t->start = 24;
    t->channel = 4;
    miditest::Stream info;
    ASSERT_EQ(MidiSeq_WriteTrackState(info, u.p, 0, 1, 0, 0, 0, nullptr), S_OK);
    std::snprintf(t->name, sizeof t->name, "after");
    t->flags = 0x4;
    t->highNote = t->lowNote = 0;
    t->length = t->start = 0;
    t->channel = 9;
    const std::vector<DWORD> events = u.Messages(1);

    info.Rewind();
    ASSERT_EQ(MidiSeq_ReadTrackState(info, u.p, 0, 2, 0, 0, 0, nullptr), S_OK);  // another track's
    EXPECT_STREQ(t->name, "after");
    info.Rewind();
    ASSERT_EQ(MidiSeq_ReadTrackState(info, u.p, 0, 1, 0, 0, 0, nullptr), S_OK);
    EXPECT_STREQ(t->name, "before");
    EXPECT_EQ(t->flags, 0x1u);
    EXPECT_EQ(t->highNote, 70u);
    EXPECT_EQ(t->lowNote, 50u);
    EXPECT_EQ(t->length, 98304);
    EXPECT_EQ(t->start, 24);
    EXPECT_EQ(t->channel, 9);
    EXPECT_EQ(u.Messages(1), events);
    EXPECT_EQ(MidiSeq_ReadTrackState(info, u.p, 5, 1, 0, 0, 0, nullptr), E_UNEXPECTED);

    // Two events to insert back, the record cut in the second: nothing is inserted.
    u.Add(Short(10, 0x403E90, 100));
    miditest::Stream range;
    ASSERT_EQ(MidiSeq_WriteTrackRange(range, u.p, 0, 1, 0, 1, -1, -1, 2, 1, nullptr), S_OK);
    std::vector<BYTE> bytes = range.Bytes();
    bytes.resize(bytes.size() - 10);
    miditest::Stream cut(bytes);
    const std::vector<DWORD> now = u.Messages(1);
    EXPECT_TRUE(FAILED(MidiSeq_ReadTrackRange(cut, u.p, 0, 1, 0, 1, 2, 1, nullptr)));
    EXPECT_EQ(u.Messages(1), now);
    range.Rewind();
    ASSERT_EQ(MidiSeq_ReadTrackRange(range, u.p, 0, 1, 0, 1, 2, 1, nullptr), S_OK);
    EXPECT_EQ(u.Messages(1).size(), now.size() + 2);
}

}  // namespace
