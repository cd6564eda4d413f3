// The track view's entries of the model's view-services table (see trackview.h). UI thread.
#include "app/project/model/view_services.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvmarkers.h"

void TrackView_InstallServices() {
    tKWVIEWSERVICES services = {};
    services.ceilToGrid = Snap_CeilToGridOfProject;
    services.getPlaybackOrigin = TrackView_PlaybackOriginOf;
    services.findNearestMarker = MarkerBar_NearestMarkerOfProject;
    ViewServices_Install(&services);
}
