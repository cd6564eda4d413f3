/*
 * Gives the clip views and the Beatmapper their callbacks into the transport, the metronome, the
 * main track view and the frame, as two tables of function pointers. Many entries are functions of
 * other modules passed on directly; the small functions here adapt the rest. They fetch the main
 * view, project or frame anew at each call, so nothing goes stale when one of these changes. Both
 * tables are constants with static storage, so the pointers handed over at install stay valid for
 * the whole run.
 */
#include "app/shell/beatmapshell.h"

#include <cstring>
#include <strings.h>

#include "app/base/prefs.h"
#include "app/beatmap/beatmapper.h"
#include "app/beatmap/clipview.h"
#include "app/project/model/media_services.h"
#include "app/project/model/shell_services.h"
#include "app/shell/openlist.h"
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

// The engine is asked first, so the preview state is not queried while no engine runs.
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
    // The map answers in microseconds per beat, so 500000 gives 60000000 / 500000 = 120 beats a
    // minute. 0 stands for no tempo and is kept out of the division.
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

LONG_PTR RunSheet(HWND sheet) {
    return App_RunModalLoop(sheet, FALSE, TRUE, nullptr, nullptr, nullptr);
}

// The global snap switch (command 40503): its previous state.
BOOL SetSnapping(BOOL on) {
    // The previous state is returned so that a caller can put it back. The view is given its grid
    // unit again only after the preference has changed.
    AppPrefs* prefs = Prefs_Get();
    const BOOL was = prefs->setting10103 ? TRUE : FALSE;
    prefs->setting10103 = on;
    if (TrackViewWnd* view = TrackView_GetMainView()) TrackView_SetGridUnit(view, prefs->setting10045);
    return was;
}

LONGLONG MainViewPosition() {
    TrackViewWnd* view = TrackView_GetMainView();
    return view ? TrackView_GetCurrentPos(view) : 0;
}

// Loop information goes into files whose format writes it (the WAV family).
BOOL CanSaveLoopInfo(tKWMEDIA* media) {
    if (!media || !media->writable) return FALSE;
    // Only the last extension counts, in either case: "loop.WAV" passes, "loop.wav.mp3" does not.
    const char* dot = std::strrchr(media->fileName, '.');
    return dot && (!strcasecmp(dot, ".wav") || !strcasecmp(dot, ".w64")) ? TRUE : FALSE;
}

// Entries are matched to the hook members by position, so a member added or moved there must move
// here too.
const BeatMapperHooks kBeatMapperHooks = {RunSheet,      OpenList_PendingOpens,      SetSnapping,
                                          MainViewPosition, Frame,                   RedrawMainView,
                                          App_FlushUiChangesNow, Metronome_SetClickTempo, CanSaveLoopInfo};

}  // namespace

void BeatMapperShell_Install() {
    ClipView_InstallHooks(&kClipViewHooks);
    BeatMapper_InstallHooks(&kBeatMapperHooks);
}
