// The track view's entries of the model's view-services table (see trackview.h) and what the
// bus rows below it read of a view. UI thread.
#include "app/project/model/view_services.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvtypes.h"

namespace {

const BusRowsViewAccess kBusRowsViewAccess = {
    [](const TrackViewWnd* view) { return view->project; },
    [](const TrackViewWnd* view) { return view->cursor; },
    [](const TrackViewWnd* view) { return view->hwnd; },
};

}  // namespace

void TrackView_InstallServices() {
    tKWVIEWSERVICES services = {};
    services.ceilToGrid = Snap_CeilToGridOfProject;
    services.getPlaybackOrigin = TrackView_PlaybackOriginOf;
    services.findNearestMarker = MarkerBar_NearestMarkerOfProject;
    ViewServices_Install(&services);
    BusRows_InstallViewAccess(&kBusRowsViewAccess);
}
