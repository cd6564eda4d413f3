// The track view's entries of the model's view-services table (see trackview.h). UI thread.
#include "app/project/model/view_services.h"
#include "app/trackview/trackview.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/tvmarkers.h"

namespace {

BOOL MainLoopRegion(LONGLONG* start, LONGLONG* length) {
    TrackViewWnd* view = TrackView_GetMainView();
    if (!view) return FALSE;
    TrackView_GetLoopRegion(view, start, length);
    return TRUE;
}

void ShowProject(tKWPROJECT*) {
    // The main view always shows the current project.
    if (TrackViewWnd* view = TrackView_GetMainView()) TrackView_SetProject(view, nullptr);
}

}  // namespace

void TrackView_InstallServices() {
    tKWVIEWSERVICES services = {};
    services.ceilToGrid = Snap_CeilToGridOfProject;
    services.getPlaybackOrigin = TrackView_PlaybackOriginOf;
    services.findNearestMarker = MarkerBar_NearestMarkerOfProject;
    services.getMainLoopRegion = MainLoopRegion;
    services.showProject = ShowProject;
    ViewServices_Install(&services);
}
