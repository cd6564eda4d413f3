// The main track view in the real frame, headless: T0 and T1 loop tracks on two generated
// two-beat WAV files and T2 a MIDI track, at 120 BPM in 4/4 with snapping to the grid (a
// sixteenth), four measures across and lanes of 128 pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/media/bgops.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/model/view_services.h"
#include "app/chrome/dock.h"
#include "app/shell/tests/shellrig.h"
#include "app/shell/tvdrop.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "platform/commctrl.h"
#include "platform/gdi.h"
#include "platform/menu.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/tools.h"
#include "testing/wintest.h"

namespace mainviewtest {

// Ticks in one quarter note, which is one beat in 4/4. A measure is four of these, 98304 ticks.
constexpr LONGLONG kBeat = 24576;

// Brings up the running shell, fills its current project with three tracks and their events, and
// leaves the main view at a known size and scroll position, so that tests can compute positions in
// beats. Tests then change the model or the view through the members and compare window pixels or
// update rectangles. SetUp has to finish before the pointers are used, since it fills them as it
// goes.
class MainView : public shelltest::RunningShell {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        RunningShell::SetUp();
        // A fatal assertion in the base SetUp returns from that function only, so the failure has
        // to be checked here before the frame is used.
        if (HasFatalFailure()) return;
        SetWindowPos(frame_, nullptr, 0, 0, 1280, 800, SWP_NOZORDER | SWP_NOACTIVATE);
        Prefs_Get()->setting10044 = 1;
        Prefs_Get()->setting10103 = 1;
        p = Project_GetCurrent();
        ASSERT_NE(p, nullptr);
        // The tempo is in microseconds per quarter note: 500000 is half a second, so 120 BPM. The
        // signature packs a 4 into each 16-bit half.
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        // 6144 ticks is 24576 / 4, a sixteenth.
        ASSERT_EQ(TempoMap_SetGridUnitAt(&p->tempoMap, 0, 6144), S_OK);
        dir_ = kwtest::MakeTempDir("mainview");
        const char* names[3] = {"T0", "T1", "T2"};
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(Project_CreateTrack(&tracks[i], p, i < 2 ? KWTRACK_AUDIO : KWTRACK_MIDI, -1, names[i]), S_OK);
            // T2 gets no media here; only the two audio tracks need a WAV file.
            if (i == 2) continue;
            // Two beats at 120 BPM: one second.
            const std::string path = dir_ + "/" + names[i] + ".wav";
            ASSERT_TRUE(kwtest::SoxMake(path, "-n -r 44100 -c 2 -b 16", i ? "synth 1 square 110" : "synth 1 sine 220"));
            tKWMEDIA* media = nullptr;
            ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, path.c_str(), &media, 0, nullptr), S_OK);
            ASSERT_EQ(Cmd_ReplaceTrackMedia(tracks[i], media, KWTRACKTYPE_LOOP, nullptr, FALSE, FALSE), S_OK);
            BgOps_WaitUntilIdle();
            ASSERT_EQ(tracks[i]->media, media);
        }
        // Two-beat loops on T0 and T1, a phrase on T2.
        for (int k = 0; k < 4; ++k) Add(0, k * 4 * kBeat, 2 * kBeat);
        // T1's events start at beats 2, 6 and 10, in the gaps between T0's at 0, 4, 8 and 12.
        // Beats 4 to 6 and 8 to 10 of T1 stay empty.
        for (int k = 0; k < 3; ++k) Add(1, (2 + k * 4) * kBeat, 2 * kBeat);
        Add(2, 4 * kBeat, 8 * kBeat);
        Project_UpdateLength(p, TRUE);
        ASSERT_TRUE(shelltest::PumpUntil([] { return true; }));
        view = TrackView_GetMainView();
        ASSERT_NE(view, nullptr);
        hwnd = context_->trackViewWindow;
        ASSERT_EQ(view->hwnd, hwnd);
        TrackView_OnUiChange(view, 0, 0x1 | 0x40000);
        // Four measures across, lanes of 128 pixels.
        TrackList_SetPaneWidth(view, 155, FALSE);  // a track area of the width these cases were made for
        kwtest::PumpMessages();
        // Sixteen beats are 393216 ticks, shown from time 0.
        TrackView_SetScrollPosition(view, 0, 16 * kBeat, 1);
        for (tKWTRACK* t : tracks) TrackList_SetTrackHeight(view, t, 128);
        TrackView_ScrollTo(view, 0, view->trackArea.pane.height, 5);
        kwtest::PumpMessages();
    }
    void TearDown() override {
        RunningShell::TearDown();
        MediaPool_DestroyGlobal();
    }
    // A one-note Standard MIDI File made the track's media.
    void GiveMidiFile(tKWTRACK* t, const std::string& name) {
        const unsigned char smf[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 12,
                                     0, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0, 0, 0xFF, 0x2F, 0};
        const std::string path = dir_ + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        // A failed assertion leaves only this helper, so the calling test carries on unless it
        // checks for a fatal failure.
        ASSERT_NE(f, nullptr);
        std::fwrite(smf, 1, sizeof smf, f);
        std::fclose(f);
        tKWMEDIA* media = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, path.c_str(), &media, 0, nullptr), S_OK);
        ASSERT_EQ(TrkDropFile_SetTrackMedia(media, 0, t, 0), S_OK);
        ASSERT_EQ(t->media, media);
    }
    // Start and length are in ticks. The function returns a value, so it can't use a fatal
    // assertion; a failed creation is reported and the test goes on. The project length isn't
    // updated here: SetUp does that once, after its last event.
    tKWEVENT* Add(int track, LONGLONG start, LONGLONG length) {
        tKWEVENT* e = nullptr;
        EXPECT_EQ(Event_Create(&e, p, tracks[track], start, length, 0, FALSE), S_OK);
        return e;
    }
    // Reads the window as it stands without asking for a paint, so callers run UpdateWindow first
    // when changes are pending.
    std::vector<uint32_t> Pixels() {
        std::vector<uint32_t> px;
        int w = 0, h = 0;
        EXPECT_TRUE(kwplat::WinReadWindowPixels(hwnd, px, w, h));
        return px;
    }
    // Repaints the whole client area at once. Comparing the result with Pixels() taken just before
    // shows whether partial repaints left anything stale.
    std::vector<uint32_t> FullRepaint() {
        InvalidateRect(hwnd, nullptr, FALSE);
        UpdateWindow(hwnd);
        return Pixels();
    }
    // Clears the pending update region first, so the result comes from these flags alone. It is
    // the bounding box of what was invalidated, all zeros when nothing was.
    RECT UpdateAfter(DWORD flags) {
        ValidateRect(hwnd, nullptr);
        TrackView_Invalidate(view, flags);
        RECT r{};
        GetUpdateRect(hwnd, &r, FALSE);
        return r;
    }
    std::string dir_;
    HWND hwnd = nullptr;
    TrackViewWnd* view = nullptr;
    tKWPROJECT* p = nullptr;
    // Indexed as in the names: 0 and 1 are audio, 2 is MIDI.
    tKWTRACK* tracks[3] = {};
};

}  // namespace mainviewtest
