// The track view's window object: its initialisation, the default pane table, the small
// accessors other subsystems call and the transport forwarders. The panes' own tables are
// their modules'. UI thread.
#include <cstring>

#include "app/trackview/trackview.h"
#include "platform/winsys.h"

namespace {

TrackViewSettings g_settings = {
    TRUE,   // media keys
    TRUE,   // scroll during playback
    TRUE,   // use ScrollWindowEx
    12,     // snap width in pixels
    12,     // default horizontal zoom index
    FALSE,  // snap the cursor to the grid
    FALSE,  // always show the time selection boxes
    FALSE,  // expand a hidden track list on focus
    FALSE,  // paint directly
    48,     // bus track ruler height
    64,     // default track height
};

int DefaultLayout(TrackViewWnd*, TrackViewPane* pane, RECT*) {
    pane->height = 0;
    return 0;
}

LRESULT DefaultMouse(TrackViewWnd* view, TrackViewPane*, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(view->hwnd, msg, wParam, lParam);
}

void DefaultDraw(TrackViewWnd*, TrackViewPane*, HDC, RECT*) {}

const TrackViewPaneOps kDefaultOps = {nullptr, DefaultLayout, nullptr, DefaultMouse, DefaultDraw,
                                      nullptr, nullptr,       nullptr, nullptr};

// Record of each pane index inside the view.
TrackViewPane* PaneRecord(TrackViewWnd* view, int index) {
    // Panes 4 to 13 lie in the order 4, 5, 6, 7, 11, 9, 10, 8, 12, 13.
    static const int kBarSlot[16] = {-1, -1, -1, -1, 0, 1, 2, 3, 7, 5, 6, 4, 8, 9, -1, -1};
    switch (index) {
    case 0:
        return &view->trackArea.pane;
    case 1:
        return &view->trackListPane;
    case 2:
        return &view->hscrollPane.pane;
    case 3:
        return &view->vscrollPane.pane;
    case 14:
        return &view->busVScrollPane.pane;
    case 15:
        return &view->busAreaPane.pane;
    default:
        return &view->barPanes[kBarSlot[index]];
    }
}

}  // namespace

TrackViewSettings* TrackView_GetSettings() {
    return &g_settings;
}

const TrackViewPaneOps* TrackView_DefaultPaneOps() {
    return &kDefaultOps;
}

void TrackView_InitObject(TrackViewWnd* view, void* ownerInfo) {
    std::memset(static_cast<void*>(view), 0, sizeof *view);
    view->ownerInfo = ownerInfo;
    view->spanPixels = 1;
    view->vPixels = 1;
    view->dragThreshold = (GetSystemMetrics(SM_CXDRAG) + 1) / 2;
    view->dragThresholdY = (GetSystemMetrics(SM_CYDRAG) + 1) / 2;
    view->playPos = 0;
    view->playPosValid = 0;
    view->playX = -0x8000;
    view->mediaBackColour = 0xFFFFFF;
    for (int i = 0; i < KWTV_PANES; ++i) {
        TrackViewPane* p = PaneRecord(view, i);
        view->panes[i] = p;
        p->indexWord = static_cast<DWORD>(i) << 16;
        p->ops = &kDefaultOps;
    }
    // The owners install the panes' tables; the bars' flags now.
    view->panes[KWTV_PANE_HSCROLL]->paneFlags = 2;
    view->panes[KWTV_PANE_VSCROLL]->paneFlags = 0x80;
    view->panes[KWTV_PANE_BUSVSCROLL]->paneFlags = 0x80 | 0x400;
    view->viewFlags |= KWTV_ALTZOOM;
    view->posFormat = TrackView_CurrentPosFormat();
    view->gridUnit = 1.0;
    view->busHoverRow = -1;
    view->busAreaPane.dragRow = -1;
}

AppPosFormat& TrackView_CurrentPosFormat() {
    static AppPosFormat current{};
    return current;
}

LONGLONG TrackView_GetCursor(TrackViewWnd* view) {
    return view->cursor;
}

void TrackView_GetSelectionRaw(TrackViewWnd* view, LONGLONG* start, LONGLONG* length) {
    if (start) *start = view->cursor;
    if (length) *length = view->selLength;
}

void TrackView_GetSelection(TrackViewWnd* view, LONGLONG* start, LONGLONG* length) {
    LONGLONG s = view->cursor;
    LONGLONG n = view->selLength;
    if (n < 0) {
        s = view->cursor + n;
        n = -n;
    }
    if (s < 0) {
        n += s;
        s = 0;
    }
    if (n < 0) n = 0;
    if (start) *start = s;
    if (length) *length = n;
}

int TrackView_GetEditTool(TrackViewWnd* view) {
    return view->trackArea.editTool;
}

BOOL TrackView_IsTimeRangeTool(int tool) {
    return tool == KWTV_TOOL_ENVELOPE || tool == KWTV_TOOL_TIMESELECT;
}

int TrackView_IsPlaying(TrackViewWnd* view) {
    return (view->stateFlags & KWTV_FOLLOWING) ? 1 : 0;
}

int TrackView_IsLoopOn(TrackViewWnd* view) {
    return (view->stateFlags & KWTV_LOOPON) ? 1 : 0;
}

int TrackView_IsBusAreaFocused(TrackViewWnd* view) {
    return view->busAreaFocus;
}

void* TrackView_GetDropTargetInfo(TrackViewWnd* view) {
    return &view->dropTarget;
}

void TrackView_MarkDirty(TrackViewWnd* view) {
    view->viewFlags |= KWTV_HOVERSTALE;
}

void TrackView_TransportPlay(TrackViewWnd* view, int mode) {
    if (view && view->transport && view->transport->play) view->transport->play(view, mode);
}

int TrackView_TransportStop(TrackViewWnd* view, int moveCursor) {
    if (!view || !view->transport || !view->transport->stop) return 0;
    return view->transport->stop(view, moveCursor);
}

void TrackView_TogglePlay(TrackViewWnd* view, int mode) {
    if (!TrackView_TransportStop(view, 0)) TrackView_TransportPlay(view, mode);
}

void TrackView_TogglePlayMoveCursor(TrackViewWnd* view) {
    if (!TrackView_TransportStop(view, 1)) TrackView_TransportPlay(view, 0);
}

void TrackView_TransportRecord(TrackViewWnd* view, int arg) {
    if (view && view->transport && view->transport->record) view->transport->record(view, arg);
}

void TimeBox_Refresh(TrackViewWnd* view) {
    TimeBox_Draw(view, nullptr);
}
