// The event properties pane (pane id 401, "Event Properties"): a docked or floating pane that
// edits the one selected event of the main track view through its page (dialog 1398): start
// offset, transpose, rate of one-shots and the quick fades at the edges. It follows the
// selection through the frame's change broadcast and, with "Auto Hide Event Properties" on,
// closes itself when nothing is selected. The values and edits are the track list's
// (app/tracklist/props/eventedits.h). UI thread.
#pragma once

#include "platform/window.h"

struct PaneRecord;
struct tKWEVENT;
struct tKWTRACK;

constexpr int kEventPropsPaneId = 401;
constexpr LONG kEventPropsPlacement = 4001;
constexpr UINT kEventPropsPage = 1398;

// The pane's record, behind its pane record; null event unless exactly one is selected.
struct EventPropsPane {
    PaneRecord* pane;
    HWND window;
    HWND page;
    RECT pageRect;  // the page's client rectangle
    tKWEVENT* event;
    tKWTRACK* track;
    BOOL multiple;
};

// Destroys the pane when it exists and `destroy` is set, activates it when it exists, else
// makes it and activates it; TRUE when the pane exists afterwards. The first argument is not used.
BOOL EventProps_ShowPane(void* ignored, BOOL destroy);
// The pane's hook in the change broadcast: UI change word, project change word.
void EventProps_OnUiChange(DWORD a, DWORD b);
// Reads the selection again and fills the page: every control with `full`, else only the
// values that changed. Without a selected event, unless `full`, auto hide closes the pane.
void EventProps_Refresh(BOOL full);
LRESULT EventProps_WndProc(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam);
// The open pane's record, or null.
EventPropsPane* EventProps_GetPane();
