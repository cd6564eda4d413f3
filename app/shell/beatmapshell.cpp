#include "app/shell/beatmapshell.h"

#include "app/beatmap/clipview.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/record/metronome.h"
#include "app/shell/shell.h"
#include "app/shell/standins.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "kernel/engine/transport/engineapi.h"

namespace {

BOOL PreviewPlaying() {
    return TransportUI_IsEngineRunning() && Transport_IsPreviewPlaying();
}

LONGLONG PreviewPosition() {
    return TransportUI_IsEngineRunning() ? Transport_GetPreviewPos() : 0;
}

// The project tempo at the main view's current position (play position while playing).
double ProjectTempoAtCursor() {
    tKWPROJECT* p = Project_GetCurrent();
    TrackViewWnd* view = TrackView_GetMainView();
    if (!p) return 0;
    const DWORD micros = TempoMap_GetTempoAt(&p->tempoMap, view ? TrackView_GetCurrentPos(view) : 0);
    return micros ? 60000000.0 / double(micros) : 0;
}

HWND Frame() {
    return g_app.frame;
}

void RedrawMainView() {
    if (TrackViewWnd* view = TrackView_GetMainView()) TrackView_Invalidate(view, 0x7FFF);
}

const ClipViewHooks kClipViewHooks = {TransportUI_StartPreview, TransportUI_SeekPreview, TransportUI_StopPreview,
                                      PreviewPlaying,           PreviewPosition,         Metronome_SetClickTempo,
                                      ProjectTempoAtCursor,     Frame,                   RedrawMainView};

}  // namespace

void BeatMapperShell_Install() {
    ClipView_InstallHooks(&kClipViewHooks);
}
