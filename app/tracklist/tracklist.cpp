// The main view's track list state (see tracklist.h). Stand-in for the unbuilt track list pane:
// the pane will own this state and repaint its headers and relayout its lanes on a change.
#include "app/tracklist/tracklist.h"

#include "app/project/model/project.h"

namespace {

TrackListState g_mainTrackList{};

// Project change bit of the track layout (lane heights).
constexpr DWORD kChangeTrackLayout = 0x2000000;

}  // namespace

TrackListState* TrackList_GetMainState() {
    return &g_mainTrackList;
}

void TrackList_ResetFaderMode(TrackListState* view) {
    TrackListState* s = view ? view : &g_mainTrackList;
    if (s->audioFaderMode != KWFADERMODE_PAN) return;
    s->audioFaderMode = KWFADERMODE_VOLUME;
    s->midiFaderMode = KWFADERMODE_VOLUME;
}

void TrackList_SetTrackHeight(TrackListState*, tKWTRACK* track, LONG height) {
    if (!track) return;
    track->height = height;
    Project_SetChanged(track->project, kChangeTrackLayout);
}

void TrackList_RefreshTempoKeyTimeSig(TrackListState*) {}
