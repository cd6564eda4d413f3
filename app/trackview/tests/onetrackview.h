// A track view object without a window over a new current project holding one audio track, with
// the program's and the envelopes' default settings: the set-up of the tests of envelope points
// and keyframes on a track.
#pragma once

#include <gtest/gtest.h>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/trackview/envelopes/envelope_services.h"
#include "app/trackview/trackview.h"

namespace tvtest {

// A view object over `p` in `window`: 1,024 pixels of track area at `ticksPerPixel`, scrolled to
// the start, the draw tool over `event` of the first track `track`.
inline void ViewOverFirstEvent(TrackViewWnd& view, tKWPROJECT* p, HWND window, LONGLONG ticksPerPixel,
                               tKWTRACK* track, tKWEVENT* event) {
    TrackView_InitObject(&view, nullptr);
    view.project = p;
    view.hwnd = window;
    view.trackArea.pane.rect = {0, 0, 1024, 200};
    view.trackArea.pane.width = 1024;
    view.spanPixels = 1024;
    TrackView_SetTimeExtent(&view, 1 << 22);
    TrackView_SetScrollPosition(&view, 0, 1024 * ticksPerPixel, 1);
    view.trackArea.editTool = KWTV_TOOL_DRAW;
    view.hit.trackIndex = 0;
    view.hit.track = track;
    view.hit.event = event;
}

struct OneTrackView : ::testing::Test {
    TrackViewWnd view;
    tKWPROJECT* p = nullptr;
    tKWTRACK* t = nullptr;

    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        Envelope_SetDefaultPrefs(Envelope_GetPrefs());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ProjectModel_SetCurrent(p);
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "track"), S_OK);
        TrackView_InitObject(&view, nullptr);
        view.project = p;
    }
    void TearDown() override {
        ProjectModel_SetCurrent(nullptr);
        if (p) Project_Destroy(p, FALSE);
    }
};

}  // namespace tvtest
