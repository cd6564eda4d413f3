// The main view's transport slots against a recording front end: what play, stop, seek and a
// loop change hand the transport, in 100-ns time through a tempo map that halves its speed at
// the eighth quarter (120 BPM, then 60), so a conversion that ignores the change shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvtransport.h"

namespace {

// Ticks in a quarter note, the unit of cursor, selection and loop in the view.
constexpr LONGLONG q = 24576;
constexpr LONGLONG kSecond = 10000000;

// 120 BPM for eight quarters (half a second each), then 60 BPM (a second each).
constexpr LONGLONG TimeOfTicks(LONGLONG t) {
    // Both branches give 4 s at the eighth quarter. Beyond it each quarter adds a second: 10 * q
    // is 6 s and 16 * q is 12 s, while 6 * q before it is 3 s. Multiplying before dividing keeps
    // these values whole.
    return t <= 8 * q ? t * kSecond / 2 / q : 4 * kSecond + (t - 8 * q) * kSecond / q;
}

// The flags and the position are what the fakes below answer. The fakes only log and never change
// them, so a test that wants a playing transport sets the flag itself and it stays set after a
// stop.
struct Engine {
    bool playing = false, recording = false, previewing = false, running = false;
    LONGLONG position = 0;
    std::vector<std::string> calls;
} g_engine;

// The arguments are start, end, loop start and loop length; without a loop the last two are -1.
std::string Range(LONGLONG a, LONGLONG b, LONGLONG c, LONGLONG d, BOOL on) {
    return std::to_string(a) + " " + std::to_string(b) + " loop " + std::to_string(c) + " " + std::to_string(d) +
           (on ? " on" : " off");
}
HRESULT Play(tKWPROJECT*, LONGLONG s, LONGLONG e, LONGLONG ls, LONGLONG ll, BOOL on, double) {
    g_engine.calls.push_back("play " + Range(s, e, ls, ll, on));
    return S_OK;
}
HRESULT Stop(tKWPROJECT*, LONGLONG at) {
    g_engine.calls.push_back("stop " + std::to_string(at));
    return S_OK;
}
HRESULT Seek(tKWPROJECT*, LONGLONG s, LONGLONG e, LONGLONG ls, LONGLONG ll, BOOL on) {
    g_engine.calls.push_back("seek " + Range(s, e, ls, ll, on));
    return S_OK;
}
void SetCursorMusical(LONGLONG ticks) {
    g_engine.calls.push_back("cursor " + std::to_string(ticks));
}
// The three arguments are joined without separators, so 110 in an expectation means 1, 1, 0.
HRESULT StopRecord(tKWPROJECT*, int a, int b, int c) {
    g_engine.calls.push_back("stop record " + std::to_string(a) + std::to_string(b) + std::to_string(c));
    return S_OK;
}
HRESULT StopPreview(int restart) {
    g_engine.calls.push_back("stop preview " + std::to_string(restart));
    return S_OK;
}
void OpenRecordDialog() {
    g_engine.calls.push_back("record dialog");
}
BOOL IsPlaying() {
    return g_engine.playing;
}
BOOL IsRecording() {
    return g_engine.recording;
}
BOOL IsPreviewing() {
    return g_engine.previewing;
}
// In 100-ns time like the ranges, not in ticks.
LONGLONG Position() {
    return g_engine.position;
}
BOOL IsRunning() {
    return g_engine.running;
}

// Filled by position, so the order has to follow the struct. The BOOL queries share one signature,
// and swapping two of them would still compile.
const TrackViewFrontEnd kFrontEnd = {Play,      Stop,        Seek,         SetCursorMusical, StopRecord,
                                     StopPreview, OpenRecordDialog, IsPlaying, IsRecording,      IsPreviewing,
                                     Position,  IsRunning,   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

struct Transport : ::testing::Test {
    TrackViewWnd view;
    tKWPROJECT* p = nullptr;
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        g_engine = Engine{};
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ProjectModel_SetCurrent(p);
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        // 1000000 microseconds per quarter is 60 BPM, from the eighth quarter on.
        ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 8 * q, 1000000, KW_KEY_NONE, 0), S_OK);
        // Ties the hand-written TimeOfTicks to the real tempo map at a point past the change; the
        // expectations below rest on the two agreeing.
        ASSERT_EQ(TempoMap_TickToTime(&p->tempoMap, 10 * q), TimeOfTicks(10 * q));
        p->lengthTicks = 12 * q;
        p->lengthTime = TimeOfTicks(12 * q);
        TrackView_InitObject(&view, nullptr);
        view.project = p;
        // The project ends at 12 * q (8 s) and the extent at 16 * q (12 s), so an expected range
        // end shows which of them was used.
        view.extentEnd = 16 * q;
        TrackView_SetTimeExtent(&view, 32 * q);
        view.transport = TrackView_MainTransportOps();
        TrackView_InstallFrontEnd(&kFrontEnd);
    }
    // The front end and the current project are global, so both are cleared before the project
    // they could still reach is destroyed.
    void TearDown() override {
        TrackView_InstallFrontEnd(nullptr);
        ProjectModel_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
    }
    // A negative length puts the cursor at the selection's end: cursor 10 * q with length -4 * q
    // selects 6 * q to 10 * q.
    void Select(LONGLONG cursor, LONGLONG length) {
        view.cursor = cursor;
        view.selLength = length;
    }
    void Loop(bool on, LONGLONG start, LONGLONG length) {
        view.stateFlags = on ? view.stateFlags | KWTV_LOOPON : view.stateFlags & ~KWTV_LOOPON;
        view.loopStart = start;
        view.loopLength = length;
    }
    // Swapping empties the log, so each check sees just the calls made since the previous Take.
    std::vector<std::string> Take() {
        std::vector<std::string> c;
        c.swap(g_engine.calls);
        return c;
    }
};

using Calls = std::vector<std::string>;

TEST_F(Transport, PlayStartsWhereTheRangeSaysInTimeOfTheTempoMap) {
    const LONGLONG end = TimeOfTicks(16 * q);  // the extent's end: "Play past end" is 1
    // A loop length must be the difference of its converted ends: 6 * q to 10 * q is 3 s to 6 s,
    // so 3 s, while converting four quarters on their own would give 2 s. A loop region of length
    // 0 gives up its start as well and runs from 0 to the playback end.
    struct Case {
        const char* what;
        LONGLONG cursor, selLength;
        bool loop;
        LONGLONG loopStart, loopLength;
        int mode;
        std::string expected;
    } cases[] = {
        {"cursor inside the selection", 3 * q, 2 * q, false, 0, 0, 0,
         "play " + Range(TimeOfTicks(3 * q), TimeOfTicks(5 * q), -1, -1, FALSE)},
        {"cursor at the selection's end starts at its start", 10 * q, -4 * q, false, 0, 0, 0,
         "play " + Range(TimeOfTicks(6 * q), TimeOfTicks(10 * q), -1, -1, FALSE)},
        {"no selection, cursor past the end still starts there", 20 * q, 0, false, 0, 0, 0,
         "play " + Range(TimeOfTicks(20 * q), end, -1, -1, FALSE)},
        {"mode 1 starts at 0", 5 * q, 0, false, 0, 0, 1, "play " + Range(0, end, -1, -1, FALSE)},
        {"an empty loop region loops up to the end", 0, 0, true, 4 * q, 0, 0, "play " + Range(0, end, 0, end, TRUE)},
        {"a loop across the tempo change", 2 * q, 0, true, 6 * q, 4 * q, 0,
         "play " + Range(TimeOfTicks(2 * q), end, TimeOfTicks(6 * q), TimeOfTicks(10 * q) - TimeOfTicks(6 * q), TRUE)},
    };
    for (const Case& c : cases) {
        Select(c.cursor, c.selLength);
        Loop(c.loop, c.loopStart, c.loopLength);
        TrackView_TransportPlay(&view, c.mode);
        // Comparing the whole list also fails on an extra call, not only on a wrong range.
        EXPECT_EQ(Take(), Calls{c.expected}) << c.what;
    }
}

TEST_F(Transport, PlayPastTheEndOfTheProjectFollowsItsSetting) {
    struct Case {
        // 1 plays to the extent's end (12 s) and 0 to the project's end (8 s); a larger value is a
        // time added to the project's end, so 3 s gives 11 s.
        LONGLONG setting, end;
    } cases[] = {{1, TimeOfTicks(16 * q)}, {0, TimeOfTicks(12 * q)}, {3 * kSecond, TimeOfTicks(12 * q) + 3 * kSecond}};
    for (const Case& c : cases) {
        // The preferences are global; SetUp puts the defaults back before the next test of this
        // fixture.
        Prefs_Get()->playPastEndOfProject1AUTO = c.setting;
        EXPECT_EQ(TrackView_GetPlaybackEnd(&view), c.end) << c.setting;
        Select(q, 0);
        TrackView_TransportPlay(&view, 0);
        EXPECT_EQ(Take(), Calls{"play " + Range(TimeOfTicks(q), c.end, -1, -1, FALSE)}) << c.setting;
    }
}

TEST_F(Transport, PlayWhilePlayingSeeksAndAPreviewStopsFirst) {
    Select(2 * q, 0);
    g_engine.playing = true;
    TrackView_TransportPlay(&view, 0);
    EXPECT_EQ(Take(), Calls{"seek " + Range(TimeOfTicks(2 * q), TimeOfTicks(16 * q), -1, -1, FALSE)});
    // Playing has to be cleared, or the call would seek again instead of starting. The list then
    // checks that the preview stops before play begins.
    g_engine.playing = false;
    g_engine.previewing = true;
    TrackView_TransportPlay(&view, 0);
    EXPECT_EQ(Take(), (Calls{"stop preview 1", "play " + Range(TimeOfTicks(2 * q), TimeOfTicks(16 * q), -1, -1, FALSE)}));
}

TEST_F(Transport, StopMovesTheCursorOnlyWhenAskedAndOnlyWhilePlaying) {
    Select(2 * q, 0);
    // Stopped: nothing to stop, the cursor stays.
    EXPECT_EQ(TrackView_TransportStop(&view, 1), 0);
    EXPECT_EQ(Take(), Calls{});
    EXPECT_EQ(view.cursor, 2 * q);
    // Playing at 5 s (the ninth quarter, past the tempo change).
    g_engine.playing = true;
    g_engine.position = 5 * kSecond;
    // Asked not to move, stop hands over the time of the cursor, 1 s for 2 * q, rather than the
    // playing position.
    EXPECT_EQ(TrackView_TransportStop(&view, 0), 1);
    EXPECT_EQ(Take(), Calls{"stop " + std::to_string(TimeOfTicks(2 * q))});
    EXPECT_EQ(view.cursor, 2 * q);
    EXPECT_EQ(TrackView_TransportStop(&view, 1), 1);
    EXPECT_EQ(Take(), Calls{"stop " + std::to_string(5 * kSecond)});
    // 5 s is one second past the change at 4 s, hence one quarter past the eighth. At 120 BPM
    // throughout it would have been 10 * q.
    EXPECT_EQ(view.cursor, 9 * q);
    // Recording stops the recording, whatever plays beside it.
    g_engine.recording = true;
    EXPECT_EQ(TrackView_TransportStop(&view, 0), 1);
    EXPECT_EQ(Take(), Calls{"stop record 110"});
}

TEST_F(Transport, SeekWhileStoppedMovesTheTransportCursorUnlessNegative) {
    // A negative position is dropped while stopped; a valid one goes to the cursor slot in ticks,
    // without conversion to time.
    view.transport->seek(&view, -5);
    EXPECT_EQ(Take(), Calls{});
    view.transport->seek(&view, 7 * q);
    EXPECT_EQ(Take(), Calls{"cursor " + std::to_string(7 * q)});
    // A selection drag holds seeks back.
    view.stateFlags |= KWTV_SELDRAG;
    view.transport->seek(&view, 7 * q);
    EXPECT_EQ(Take(), Calls{});
}

TEST_F(Transport, SeekToTheEndWhilePlayingPlaysItsLastTwoSecondsNotBeforeTheSelection) {
    g_engine.playing = true;
    struct Case {
        // In the second case two seconds before the end is 4 s, ahead of the selection's start at
        // 5 s, so play starts at 5 s. In the last one the target lies inside the selection and is
        // used as it is.
        LONGLONG selStart, selLength, seekTo, start;
    } cases[] = {
        // The end at the tenth quarter is 6 s; two seconds before it is the eighth quarter.
        {6 * q, 4 * q, 10 * q, TimeOfTicks(8 * q)},
        {9 * q, q, 10 * q, TimeOfTicks(9 * q)},
        // Before the tempo change two seconds are four quarters.
        {0, 6 * q, 6 * q, TimeOfTicks(2 * q)},
        {2 * q, 2 * q, 3 * q, TimeOfTicks(3 * q)},
    };
    for (const Case& c : cases) {
        Select(c.selStart, c.selLength);
        view.transport->seek(&view, c.seekTo);
        EXPECT_EQ(Take(),
                  Calls{"seek " + Range(c.start, TimeOfTicks(c.selStart + c.selLength), -1, -1, FALSE)})
            << c.selStart << "+" << c.selLength;
    }
    // A negative target reaches the seek as a start of -1. The end still comes from the selection
    // the last case left, 2 * q to 4 * q.
    view.transport->seek(&view, -1);
    EXPECT_EQ(Take(), Calls{"seek " + Range(-1, TimeOfTicks(3 * q + q), -1, -1, FALSE)});
}

TEST_F(Transport, ALoopToggledReseeksAMovedOneOnlyWithoutASelection) {
    TrackViewOwnerOps owner{};
    TrackView_FillMainOwnerOps(&owner);
    // The start of -1 goes with a changed loop and names no new position. Loop start and length
    // are both 1 s here, and without a selection the range ends at the extent's end.
    const std::string looped = "seek " + Range(-1, TimeOfTicks(16 * q), TimeOfTicks(2 * q), TimeOfTicks(2 * q), TRUE);
    Loop(true, 2 * q, 2 * q);
    // Not following a transport: nothing.
    owner.onLoopChanged(&view, 1);
    EXPECT_EQ(Take(), Calls{});
    // The seek follows from this flag: the fake engine still answers that it is not playing.
    view.stateFlags |= KWTV_FOLLOWING;
    Select(q, 0);
    // The second argument is 0 for a moved loop and 1 for one switched on or off.
    owner.onLoopChanged(&view, 0);
    EXPECT_EQ(Take(), Calls{looped});
    Select(q, 0);
    // With this value a moved loop causes no seek even though nothing is selected.
    view.loopFollowsSelection = 2;
    owner.onLoopChanged(&view, 0);
    EXPECT_EQ(Take(), Calls{});
    view.loopFollowsSelection = 0;
    Select(2 * q, 2 * q);
    owner.onLoopChanged(&view, 0);
    EXPECT_EQ(Take(), Calls{});
    owner.onLoopChanged(&view, 1);
    // The toggle gets through despite the selection, and the range now ends at the selection's
    // end, 4 * q.
    EXPECT_EQ(Take(), Calls{"seek " + Range(-1, TimeOfTicks(4 * q), TimeOfTicks(2 * q), TimeOfTicks(2 * q), TRUE)});
}

TEST_F(Transport, RecordStopsARecordingOrStopsPlayAndOpensTheDialog) {
    Select(4 * q, 0);
    g_engine.recording = true;
    TrackView_TransportRecord(&view, 0);
    // While recording the command only ends the recording; the dialog stays closed.
    EXPECT_EQ(Take(), Calls{"stop record 110"});
    g_engine.recording = false;
    g_engine.playing = true;
    TrackView_TransportRecord(&view, 0);
    // The preview is stopped though none is running, and the dialog opens last, after both stops.
    EXPECT_EQ(Take(), (Calls{"stop " + std::to_string(TimeOfTicks(4 * q)), "stop preview 0", "record dialog"}));
    // Mode 1 stops at 0 instead of the cursor's time. Playing is still set from above, so the stop
    // is sent again.
    TrackView_TransportRecord(&view, 1);
    EXPECT_EQ(Take(), (Calls{"stop 0", "stop preview 0", "record dialog"}));
}

TEST_F(Transport, ACursorMoveSetsTheTransportOnlyWhileNothingRuns) {
    TrackViewOwnerOps owner{};
    TrackView_FillMainOwnerOps(&owner);
    view.cursor = 3 * q;
    owner.onCursorMoved(&view, 0);
    EXPECT_EQ(Take(), Calls{"cursor " + std::to_string(3 * q)});
    // The running flag alone holds the move back; the playing flag is still false.
    g_engine.running = true;
    owner.onCursorMoved(&view, 0);
    EXPECT_EQ(Take(), Calls{});
}

TEST_F(Transport, WithoutAFrontEndOrAProjectNothingPlays) {
    TrackView_InstallFrontEnd(nullptr);
    TrackView_TransportPlay(&view, 0);
    EXPECT_EQ(TrackView_TransportStop(&view, 1), 0);
    TrackView_InstallFrontEnd(&kFrontEnd);
    ProjectModel_SetCurrent(nullptr);
    // The view's own project and the current one are both cleared, so play finds neither. The
    // front end is installed again by now, so a call would show in the log.
    view.project = nullptr;
    TrackView_TransportPlay(&view, 0);
    EXPECT_EQ(Take(), Calls{});
    view.project = p;
}

}  // namespace
