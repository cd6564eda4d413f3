// The track area's way to the keyframe strips of its lanes (see tvkeyframes.h).
#include "app/trackview/tvkeyframes.h"

#include "app/trackview/trackview.h"
#include "kernel/foundation/installcheck.h"

namespace {
// Forwards the track area's keyframe questions to an installed table of functions. The table is
// held by pointer and not copied, so it must live as long as it is installed. Each slot is tested
// before its call, so a missing table or slot answers 0.
const TrackViewKeyframeHooks* g_hooks = nullptr;
}  // namespace

void TrackView_InstallKeyframeHooks(const TrackViewKeyframeHooks* hooks) {
    g_hooks = hooks;
}
KW_INSTALL_TABLE("track view keyframes", g_hooks);

LONG TvEdit_KeyframeHitTest(TrackViewWnd* view, tKWTRACK* track, int x, int y) {
    return g_hooks && g_hooks->hitTest ? g_hooks->hitTest(view, track, x, y) : 0;
}

int TvEdit_KeyframeTipText(TrackViewWnd* view, tKWTRACK* track, int x, int y, int kind, char* text, int size) {
    if (g_hooks && g_hooks->tipText) return g_hooks->tipText(view, track, x, y, kind, text, size);
    // Without a hook the caller still gets a terminated text, provided the buffer has room for one
    // byte.
    if (text && size > 0) text[0] = 0;
    return 0;
}

int TvEdit_KeyframeCursor(TrackViewWnd*, PanLaneOwner*, LONG kind) {
    if (kind == 1) return 4;
    if (kind == 2 && (GetKeyState(VK_SHIFT) & 0x8000)) return 5;
    return 0x7F00;
}

int TvEdit_KeyframeStripMouse(TrackViewWnd* view, tKWTRACK* track, UINT msg, WPARAM wParam, LPARAM lParam) {
    return g_hooks && g_hooks->stripMouse ? g_hooks->stripMouse(view, track, msg, wParam, lParam) : 0;
}
