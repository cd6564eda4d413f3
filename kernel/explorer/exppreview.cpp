// Stand-ins for the explorer's preview, summary line and region list until hearing files in the
// explorer comes: a preview is the parent's notification 10 with the file's path, after the
// preview delay when asked; the summary line and the region list have no windows yet.
// UI thread.
#include "kernel/explorer/explorerwnd.h"

void ExpPreview_Start(ExplorerWnd* w, BOOL delayed) {
    if (!w->previewPath[0]) return;
    if (delayed) {
        w->previewPending = TRUE;
        SetTimer(w->hwnd, EXPPART_LIST, w->previewDelay, nullptr);
        return;
    }
    ExpPreview_StartNow(w);
}

void ExpPreview_StartNow(ExplorerWnd* w) {
    KillTimer(w->hwnd, EXPPART_LIST);
    w->previewPending = TRUE;
    ExplorerNotify n{};
    n.data = reinterpret_cast<ULONG_PTR>(w->previewPath);
    ExpWnd_Notify(w, w->hwnd, EXPN_PREVIEWSTART, &n);
}

void ExpPreview_Stop(ExplorerWnd* w, BOOL notify) {
    KillTimer(w->hwnd, EXPPART_LIST);
    const BOOL was = w->previewPending;
    w->previewPending = FALSE;
    if (notify || was) {
        ExplorerNotify n{};
        ExpWnd_Notify(w, w->hwnd, EXPN_PREVIEWSTOP, &n);
    }
}

// Stand-in until hearing files in the explorer: no selection preview (files in turn) to start.
void ExpPreview_StartSelection(ExplorerWnd*, BOOL, BOOL) {}
// Stand-in until hearing files in the explorer: there is no sequence to stop; nothing was pending.
LRESULT ExpPreview_StopSelection(ExplorerWnd*, BOOL) { return 0; }
// Stand-in until hearing files in the explorer: no sequence to move on.
void ExpPreview_Advance(ExplorerWnd*, BOOL) {}
// Stand-in until hearing files in the explorer: the parent's end of a file moves nothing on.
void ExpPreview_Next(ExplorerWnd*) {}

void ExpRegions_Update(ExplorerWnd*) {}

LRESULT ExpSummary_Part(ExplorerWnd* w, HWND, UINT message, WPARAM, LPARAM) {
    if (message == EXPPART_CREATE) w->summaryHeight = 0;
    return 0;
}

LRESULT ExpRegions_Part(ExplorerWnd*, HWND, UINT, WPARAM, LPARAM) { return 0; }
