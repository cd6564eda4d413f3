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
#include "kernel/engine/transport/engineapi.h"

LONG TransportUI_FlushBus(tKWTRACK*) {
    if (const BOOL slow = Prefs_Get()->slowEditUpdates) return slow;
    Mixer_FlushBus(0xFFFFFFFFu, 0, -1);
    return 0;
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
    TvStandIns_Trace().push_back("begin tempo change " + std::to_string(tick));
}
void TransportUI_EndTempoChange() {
    TvStandIns_Trace().push_back("end tempo change");
}
void TransportUI_PositionsToBeats() {
    TvStandIns_Trace().push_back("positions to beats");
}
void TransportUI_PositionsFromBeats() {
    TvStandIns_Trace().push_back("positions from beats");
}

