// Edit messages and the selected events: overlaps resolved when a selection is given up (split,
// delete, one-shot tracks left alone, one undo step), the can-copy answers, undo and redo sent
// to the frame, and the drop record's entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/trackview.h"
#include "kernel/foundation/kwlist.h"
#include "platform/clipboard.h"
#include "platform/memory.h"

namespace {

// An event reduced to its place on the timeline. The defaulted equality lets whole vectors of
// spans be compared in one check, and the stream operator below lets a failed check print them as
// {start,length}.
struct Span {
    LONGLONG start, length;
    bool operator==(const Span&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Span& s) {
    return os << "{" << s.start << "," << s.length << "}";
}

// Each test gets a fresh current project with one audio track and a view that has no window. The
// setup creates the selected-events list itself, and the teardown destroys it and clears the
// current project before the project is destroyed.
struct EditMessages : ::testing::Test {
    TrackViewWnd view;
    tKWPROJECT* p = nullptr;
    tKWTRACK* t = nullptr;
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ProjectModel_SetCurrent(p);
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "loop"), S_OK);
        TrackView_InitObject(&view, nullptr);
        view.project = p;
        // The elements are pointer-sized: the list refers to events that the track holds.
        ASSERT_EQ(KwList_CreateExZ(&view.selectedEvents, sizeof(void*), 0, 16, 0, 0, 0, 0), S_OK);
    }
    void TearDown() override {
        KwList_Destroy(view.selectedEvents);
        ProjectModel_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
    }
    // Sets only the event's own flag and leaves view.selectedEvents alone, so a test calls
    // TvEdit_RebuildSelectedEvents after its last Add and before it commits or counts.
    tKWEVENT* Add(LONGLONG start, LONGLONG length, bool selected = false) {
        tKWEVENT* e = nullptr;
        EXPECT_EQ(Event_Create(&e, p, t, start, length, 0, FALSE), S_OK);
        if (selected) e->flags |= KWEVENT_FLAG_SELECTED;
        return e;
    }
    // Reads the events in track index order, which the expected lists below show to be by start
    // time and not by order of insertion.
    std::vector<Span> Spans() const {
        std::vector<Span> v;
        for (LONG i = 0; i < Track_GetEventCount(t); ++i) v.push_back({Track_GetEvent(t, i)->start, Track_GetEvent(t, i)->length});
        return v;
    }
};

// The selected event covers 10000 to 20000 of an event running from 0 to 40000. What is left is a
// head of length 10000 and a tail from 20000 to 40000, with the selected event unchanged between
// them.
TEST_F(EditMessages, ASelectedEventSplitsTheEventItLiesIn) {
    Add(0, 40000);
    Add(10000, 10000, true);
    TvEdit_RebuildSelectedEvents(&view);
    EXPECT_EQ(TvEdit_CommitSelectedOverlaps(&view), 1);
    EXPECT_EQ(Spans(), (std::vector<Span>{{0, 10000}, {10000, 10000}, {20000, 20000}}));
}

TEST_F(EditMessages, ASelectedEventDeletesWhatItCoversAndTrimsWhatItTouches) {
    Add(0, 15000);                               // its end lies inside: trimmed to the start
    tKWEVENT* inner = Add(12000, 2000, true);    // inside, selected too: gone from the list
    Add(18000, 10000);                           // its start lies inside: trimmed to the end
    Add(10000, 10000, true);
    TvEdit_RebuildSelectedEvents(&view);
    ASSERT_EQ(TvEdit_CountSelectedEvents(&view), 2);
    // Index 1 is the event added last: its start, 10000, sorts it after 0 and before 12000. It
    // ends at 20000, so the event from 18000 to 28000 keeps only its last 8000.
    TvEdit_CommitEventOverlaps(&view, Track_GetEvent(t, 1));
    EXPECT_EQ(Spans(), (std::vector<Span>{{0, 10000}, {10000, 10000}, {20000, 8000}}));
    EXPECT_EQ(TvEdit_CountSelectedEvents(&view), 1);
    // The commit has deleted this event, so the pointer is only compared and must not be
    // dereferenced.
    EXPECT_NE(KwList_Word(view.selectedEvents, 0), inner);
}

TEST_F(EditMessages, OneShotTracksKeepTheirOverlaps) {
    // The type is changed before any event is added. The layout is the same as in the split test,
    // so the track type alone accounts for the result of 0.
    t->trackType = KWTRACKTYPE_ONESHOT;
    Add(0, 40000);
    Add(10000, 10000, true);
    TvEdit_RebuildSelectedEvents(&view);
    const std::vector<Span> before = Spans();
    EXPECT_EQ(TvEdit_CommitSelectedOverlaps(&view), 0);
    EXPECT_EQ(Spans(), before);
}

TEST_F(EditMessages, OneUndoRestoresWhatTheCommitChanged) {
    ASSERT_NE(Project_GetUndoStore(p), nullptr);
    Add(0, 40000);
    Add(30000, 20000);
    // The selection runs from 10000 to 35000 and overlaps both other events, so one commit has to
    // change several events under a single undo record.
    Add(10000, 25000, true);
    TvEdit_RebuildSelectedEvents(&view);
    const std::vector<Span> before = Spans();
    const DWORD steps = Undo_GetRecordCount(&Project_GetUndoStore(p)->undo);
    TvEdit_CommitSelectedOverlaps(&view);
    // Without this check the comparison after the undo would also pass if the commit had done
    // nothing.
    ASSERT_NE(Spans(), before);
    EXPECT_EQ(Undo_GetRecordCount(&Project_GetUndoStore(p)->undo), steps + 1);
    DWORD mask = 0;
    ASSERT_EQ(Project_Undo(p, &mask), S_OK);
    EXPECT_EQ(Spans(), before);
}

TEST_F(EditMessages, CanCopyFollowsTheFocusAndTheTracks) {
    tKWEVENT* e = Add(0, 1000, true);
    TvEdit_RebuildSelectedEvents(&view);
    int kind = 0;
    EXPECT_EQ(TvEdit_CanCopy(&view, &kind), 1);
    // The kind depends on the focused area: 49 with the view's initial focus and 51 once focusArea
    // is 1, while the answer itself stays 1.
    EXPECT_EQ(kind, 49);
    EXPECT_EQ(TvEdit_OnEditMessage(&view, TVM_CANCOPY, 0, 0), 1);
    EXPECT_EQ(TvEdit_OnEditMessage(&view, TVM_HASSELECTION, 0, 0), 1);
    view.focusArea = 1;
    EXPECT_EQ(TvEdit_CanCopy(&view, &kind), 1);
    EXPECT_EQ(kind, 51);
    // The list focused and no tracks left: nothing to copy, whatever was selected before.
    (void)e;
    ASSERT_EQ(Project_RemoveTrack(p, t, FALSE), S_OK);
    // The track was removed from the project, so the fixture's pointer to it is dropped.
    t = nullptr;
    EXPECT_EQ(TvEdit_CanCopy(&view, &kind), 0);
}

// Select all and none take the events, and the tracks through the main view's track list.
TEST_F(EditMessages, SelectAllAndNone) {
    // Static because the hook is a plain function pointer, so its lambda cannot capture a local.
    // It is cleared first because its contents would outlive a repeated run of the test.
    static std::vector<int> listCalls;
    listCalls.clear();
    static const TrackViewTrackListHooks kList = {
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        [](TrackViewWnd*, int select) { listCalls.push_back(select); }, nullptr, nullptr};
    TrackView_InstallTrackList(&kList);
    TrackListState list{};
    view.trackListState = &list;  // the main view: the one with a track list
    Add(0, 1000);
    Add(5000, 1000);
    EXPECT_EQ(TvEdit_OnEditMessage(&view, TVM_SELECTALL, 0, 0), 0);
    EXPECT_EQ(TvEdit_CountSelectedEvents(&view), 2);
    EXPECT_EQ(TvEdit_HasMultipleSelectedEvents(&view), 1);
    // The message's wParam is the reverse of what the hook receives: 0 selects and passes 1, 1
    // deselects and passes 0. That is why the recorded calls are {1, 0}.
    TvEdit_OnEditMessage(&view, TVM_SELECTALL, 1, 0);
    EXPECT_EQ(TvEdit_CountSelectedEvents(&view), 0);
    EXPECT_FALSE(Track_GetEvent(t, 0)->flags & KWEVENT_FLAG_SELECTED);
    EXPECT_EQ(listCalls, (std::vector<int>{1, 0}));
    // The hook table is installed for the whole program and the list state is a local, so both are
    // detached before the test ends.
    TrackView_InstallTrackList(nullptr);
    view.trackListState = nullptr;
}

std::vector<WPARAM> g_commands;
// Notes the wParam of each WM_COMMAND in a global, since a window procedure has no other link to
// the test, and hands every message on to the default handling so that the window can be created
// and destroyed normally.
LRESULT CALLBACK FrameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND) g_commands.push_back(wParam);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(EditMessages, UndoAndRedoGoToTheFrame) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = FrameProc;
    wc.lpszClassName = "TvEditTestFrame";
    RegisterClassA(&wc);
    HWND frame = CreateWindowExA(0, "TvEditTestFrame", "", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(frame, nullptr);
    // The view gets the address of the handle, not the handle itself, so the local must stay alive
    // while messages are handled.
    view.ownerInfo = &frame;
    g_commands.clear();
    TvEdit_OnEditMessage(&view, WM_UNDO, 1, 0);
    TvEdit_OnEditMessage(&view, WM_UNDO, 0, 0);
    // No message loop runs before this check, so the commands must have been sent and not posted.
    // A wParam of 1 gives 40201 and 0 gives 40200.
    EXPECT_EQ(g_commands, (std::vector<WPARAM>{40201, 40200}));
    DestroyWindow(frame);
}

TEST(DropRecords, EntriesByIndex) {
    BYTE entries[3][8] = {{0x00}, {0x40}, {0x01}};
    // Three entries of 8 bytes each: entry 2 starts 16 bytes into the block. The first byte of an
    // entry decides the answer: 0x40 gives null, while 0x01 still gives the entry, so not every
    // nonzero value is refused.
    TvDropRecord drop{3, 8, &entries[0][0]};
    EXPECT_EQ(TvEdit_GetDroppedFileName(&drop, 0), &entries[0][0]);
    EXPECT_EQ(TvEdit_GetDroppedFileName(&drop, 1), nullptr);  // a folder
    EXPECT_EQ(TvEdit_GetDroppedFileName(&drop, 2), &entries[2][0]);
    // An index equal to the count is already out of range.
    EXPECT_EQ(TvEdit_GetDroppedFileName(&drop, 3), nullptr);
    EXPECT_EQ(TvEdit_GetDroppedFileName(nullptr, 0), nullptr);
}

}  // namespace
