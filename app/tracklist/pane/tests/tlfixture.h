// The track list pane's test fixture: the main view in a window of its own, headless, with five
// tracks of 48 pixels (an audio loop, a one-shot, a MIDI track and two audio tracks) on a page
// of 200 pixels.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "app/base/prefs.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/trackview/tests/mainpanehost.h"
#include "app/trackview/trackview.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace tltest {

// Builds a live track view for each test and takes it down afterwards. SetUp goes from preferences
// and window class to a frame, a project with its tracks, the hosted view and then the list's
// state, each step using what the one before made. Tests change the tracks or the view, call
// Layout to bring the headers up to date, and compare what the helpers return.
inline LRESULT CALLBACK FrameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

class TrackListPane : public ::testing::Test {
protected:
    static constexpr LONG kPage = 200;

    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        TrackListPane_Install();
        HINSTANCE instance = GetModuleHandleA(nullptr);
        ASSERT_NE(TrackView_RegisterClass(instance), 0);
        WNDCLASSA wc{};
        wc.lpfnWndProc = FrameProc;
        wc.lpszClassName = "TrackListTestFrame";
        // The result goes unchecked because the class outlives a test: a later SetUp in the same
        // process finds the name taken, and the class already there serves.
        RegisterClassA(&wc);
        frame = CreateWindowExA(0, "TrackListTestFrame", "frame", WS_POPUP | WS_VISIBLE, 0, 0, 1280, 800, nullptr,
                                nullptr, instance, nullptr);
        ASSERT_NE(frame, nullptr);
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        const struct {
            DWORD kind, type;
            const char* name;
        } made[] = {{KWTRACK_AUDIO, KWTRACKTYPE_LOOP, "Loop"},
                    {KWTRACK_AUDIO, KWTRACKTYPE_ONESHOT, "One-shot"},
                    {KWTRACK_MIDI, KWTRACKTYPE_MIDIFILE, "MIDI"},
                    {KWTRACK_AUDIO, KWTRACKTYPE_LOOP, "Audio 4"},
                    {KWTRACK_AUDIO, KWTRACKTYPE_LOOP, "Audio 5"}};
        for (const auto& m : made) {
            tKWTRACK* t = nullptr;
            // A failed ASSERT only leaves SetUp, so a derived SetUp has to check HasFatalFailure
            // before it uses view or state.
            ASSERT_EQ(Project_CreateTrack(&t, p, m.kind, -1, m.name), S_OK);
            t->trackType = m.type;
            t->height = 48;
            tracks.push_back(t);
        }
        Project_RenumberTracks(p);
        ASSERT_EQ(host.Open(frame, 1000, 600), 0);
        view = host.View();
        TrackView_SetProject(view, p);
        // A window whose track area is one page high.
        const int extra = kPage - view->trackArea.pane.height;
        // A pane that came out 460 high gives an extra of -260 and so a window 340 high; the
        // assertion below confirms the pane followed.
        SetWindowPos(host.window, nullptr, 0, 0, 1000, 600 + extra, SWP_NOZORDER | SWP_NOACTIVATE);
        kwtest::PumpMessages();
        ASSERT_EQ(view->trackArea.pane.height, kPage);
        TrackView_OwnerScrollTo(view, 0, kPage, 4);
        state = TrackList_State(view);
        ASSERT_NE(state, nullptr);
    }
    void TearDown() override {
        // The view closes before the project it shows is destroyed. The null checks cover a SetUp
        // that stopped early.
        host.Close();
        if (p) Project_Destroy(p, FALSE);
        if (frame) DestroyWindow(frame);
        kwtest::PumpMessages();
        TrackView_InstallTrackList(nullptr);
        TrackList_InstallViewHooks(nullptr);
    }
    // Lays the headers out again (the lanes first) and answers one.
    TrackHeader* Layout(LONG index) {
        TrackList_LayoutHeaders(view);
        return TrackList_GetHeader(view, index);
    }
    static bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
    // Halves round toward zero: edges 10 and 15 give 12.
    static POINT Centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
    std::vector<LONG> Heights() {
        std::vector<LONG> h;
        for (LONG i = 0; i < 5; ++i) h.push_back(TrackList_GetLaneHeight(view, i));
        return h;
    }
    // One entry per track in creation order, so {0, 0, 0, 1, 0} means only "Audio 4" is selected.
    std::vector<int> Selected() {
        std::vector<int> s;
        for (tKWTRACK* t : tracks) s.push_back((t->flags & KWTRACK_FLAG_SELECTED) ? 1 : 0);
        return s;
    }

    HWND frame = nullptr;
    kwtest::MainPaneHost host;
    TrackViewWnd* view = nullptr;
    TrackListState* state = nullptr;
    tKWPROJECT* p = nullptr;
    std::vector<tKWTRACK*> tracks;
};

}  // namespace tltest
