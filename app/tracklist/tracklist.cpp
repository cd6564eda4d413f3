// The calls the layers below the track view make into the track list (see tracklist.h): the
// model's part is done here, the view's through the hooks the pane installs.
#include "app/tracklist/tracklist.h"

#include "app/project/model/project.h"
#include "kernel/foundation/installcheck.h"

namespace {

const TrackListViewHooks* g_hooks = nullptr;

// Project change bit of the track layout (lane heights).
constexpr DWORD kChangeTrackLayout = 0x2000000;

}  // namespace

LONG TrackList_ColourIndex(const tKWTRACK* track) {
    if (!track) return 0;
    return track->colourIndex < DWORD(KWTL_TRACK_COLOURS) ? LONG(track->colourIndex) : KWTL_TRACK_COLOURS - 1;
}

void TrackList_InstallViewHooks(const TrackListViewHooks* hooks) {
    g_hooks = hooks;
}
KW_INSTALL_TABLE("track list's view hooks", g_hooks);

void TrackList_ResetFaderMode(TrackViewWnd* view) {
    if (g_hooks && g_hooks->resetFaderModes) g_hooks->resetFaderModes(view, TRUE);
}

void TrackList_ResetFaderModesToVolume(TrackViewWnd* view) {
    if (g_hooks && g_hooks->resetFaderModes) g_hooks->resetFaderModes(view, FALSE);
}

void TrackList_SetTrackHeight(TrackViewWnd* view, tKWTRACK* track, LONG height) {
    if (!track) return;
    track->height = Track_ClampHeight(height);
    Project_SetChanged(track->project, kChangeTrackLayout);
    if (g_hooks && g_hooks->trackHeightChanged) g_hooks->trackHeightChanged(view, track);
}

void TrackList_SetFaderModeToEnvelope(TrackViewWnd* view, tKWTRACK* track, LONG id) {
    if (track && g_hooks && g_hooks->setFaderModeToEnvelope) g_hooks->setFaderModeToEnvelope(view, track, id);
}

void TrackList_RefreshTempoKeyTimeSig(TrackViewWnd* view) {
    if (g_hooks && g_hooks->refreshTempoKeyTimeSig) g_hooks->refreshTempoKeyTimeSig(view);
}
