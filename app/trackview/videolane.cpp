#include "app/trackview/videolane.h"

#include <algorithm>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/trackview/trackview.h"
#include "kernel/foundation/uilook.h"

namespace {

constexpr int kLaneFont = 110;
constexpr LONG kFontMargin = 13;
constexpr LONG kFloorMargin = 10;
constexpr LONG kShortRoomMargin = 6;

// The height the lane returns to from its minimised or maximised state.
LONG g_remembered = 0;


LONG FontHeight() {
    const SIZE* font = KwGetUIFontSize(kLaneFont);
    return font ? font->cy : 0;
}

LONG Minimum() { return FontHeight() + kFontMargin; }

// The lane as laid out last.
LONG Current(const TrackViewWnd* view) {
    const TrackViewPane* lane = view->panes[KWTV_PANE_VIDEO];
    return lane ? lane->height : 0;
}

// The lane may grow until one default track is left beside the list.
LONG Maximum(const TrackViewWnd* view, LONG current) {
    return current + view->trackArea.pane.height - Prefs_Get()->trackHeight;
}

// The lane sits at the top of what is left, as high as the setting when it fits.
int LayoutLane(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining) {
    AppPrefs* prefs = Prefs_Get();
    const LONG floor = FontHeight() + kFloorMargin;
    if (prefs->videoRulerHeight < floor) prefs->videoRulerHeight = floor;
    LONG height = prefs->videoRulerHeight;
    const LONG available = remaining->bottom - remaining->top;
    if (available < height + 1) {
        height = available - kShortRoomMargin;
        if (height < floor) height = 0;
    }
    const tKWPROJECT* project = view->project ? view->project : Project_GetCurrent();
    if (!project || !project->projectVideo.media || !prefs->videoRulerVisible) height = 0;
    pane->rect.left = remaining->left;
    pane->rect.top = remaining->top;
    pane->width = std::max<LONG>(1, remaining->right - remaining->left);
    pane->height = height;
    remaining->top += height;
    return remaining->top;
}

LRESULT LaneMouse(TrackViewWnd* view, TrackViewPane*, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(view->hwnd, msg, wParam, lParam);
}

void LaneDraw(TrackViewWnd*, TrackViewPane*, HDC, RECT*) {}

const TrackViewPaneOps kLaneOps = {nullptr, LayoutLane, nullptr, LaneMouse, LaneDraw, nullptr, nullptr, nullptr, nullptr};

void Remember(LONG current, LONG minimum, LONG maximum) {
    if (current > minimum && current < maximum) g_remembered = current;
}

}  // namespace

void VideoTrack_SetLaneHeight(TrackViewWnd* view, LONG height, BOOL maximised) {
    if (!view) return;
    if (maximised)
        view->stateFlags |= KWTV_TRACKMAXIMISED;
    else
        view->stateFlags &= ~KWTV_TRACKMAXIMISED;
    AppPrefs* prefs = Prefs_Get();
    const LONG minimum = Minimum();
    const LONG current = Current(view);
    if (height != current) {
        const LONG maximum = Maximum(view, current);
        prefs->videoRulerHeight = std::max(std::min(height, maximum), minimum);
        TrackView_Relayout(view);
        TrackView_Invalidate(view, 0x7FFF);
    } else if (!maximised) {
        TrackView_Invalidate(view, 0x7FFF);
    }
    if (!maximised) {
        const LONG now = Current(view);
        Remember(now, minimum, Maximum(view, now));
    }
    if (g_remembered == 0) g_remembered = prefs->trackHeight;
}

void VideoTrack_GetLaneLayout(TrackViewWnd* view, BOOL* atMinimum, BOOL* atMaximum, LONG* minimum,
                              LONG* remembered, LONG* maximum) {
    if (!view) return;
    const LONG current = Current(view);
    const LONG low = Minimum();
    const LONG high = Maximum(view, current);
    const bool atLow = current <= low;
    const bool atHigh = current >= high;
    if (!atLow && !atHigh && !(view->stateFlags & KWTV_TRACKMAXIMISED)) g_remembered = current;
    if (atMinimum) *atMinimum = atLow ? TRUE : FALSE;
    if (atMaximum) *atMaximum = atHigh ? TRUE : FALSE;
    if (minimum) *minimum = low;
    if (remembered) *remembered = g_remembered;
    if (maximum) *maximum = high;
}

const TrackViewPaneOps* VideoTrack_PaneOps() { return &kLaneOps; }
