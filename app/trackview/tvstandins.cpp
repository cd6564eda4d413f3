// Stand-ins of the track view's parts that are not built yet, under their real names, each
// doing the least its callers rely on (trackview.h says what each answers): the marker bars'
// marker steps, the ruler's label step and measure grid, the marker time list, the event tips,
// and the selection of all tracks. UI thread.
#include <algorithm>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "platform/clipboard.h"
#include "platform/gdi.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvcommands.h"
#include "app/trackview/tvlanedraw.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvpaintevent.h"
#include "app/trackview/tvtempobar.h"
#include "app/trackview/tvtransport.h"
#include "kernel/engine/transport/engineapi.h"

// The transport front end's answers to the view's edits (tvtransport.h). Without a front end
// (the view's own test programs) nothing plays: there is nothing to flush, and the tempo
// brackets are only traced.
LONG TransportUI_FlushBus(tKWTRACK* track) {
    const TrackViewFrontEnd* f = TrackView_GetFrontEnd();
    return f && f->flushBus ? f->flushBus(track) : 0;
}

int TvEdit_EventTooltipText(TrackViewWnd*, tKWEVENT*, int, int, DWORD, char* text, int size) {
    if (text && size > 0) text[0] = 0;
    return 0;
}

std::vector<std::string>& TvStandIns_Trace() {
    static std::vector<std::string> trace;
    return trace;
}

void TransportUI_BeginTempoChange(LONGLONG tick) {
    const TrackViewFrontEnd* f = TrackView_GetFrontEnd();
    if (f && f->beginTempoChange) f->beginTempoChange(tick);
    else TvStandIns_Trace().push_back("begin tempo change " + std::to_string(tick));
}
void TransportUI_EndTempoChange() {
    const TrackViewFrontEnd* f = TrackView_GetFrontEnd();
    if (f && f->endTempoChange) f->endTempoChange();
    else TvStandIns_Trace().push_back("end tempo change");
}
void TransportUI_PositionsToBeats() {
    const TrackViewFrontEnd* f = TrackView_GetFrontEnd();
    if (f && f->positionsToBeats) f->positionsToBeats();
    else TvStandIns_Trace().push_back("positions to beats");
}
void TransportUI_PositionsFromBeats() {
    const TrackViewFrontEnd* f = TrackView_GetFrontEnd();
    if (f && f->positionsFromBeats) f->positionsFromBeats();
    else TvStandIns_Trace().push_back("positions from beats");
}

