// Fade and gain handles of events: the mapping inside one event, the handle hit test, the drag
// with its tip, the curve-shape commands and their menus. UI thread; one drag and one fade menu
// at a time.
#pragma once

#include "app/trackview/trackview.h"
#include "app/trackview/tvlanedraw.h"

// Handle kinds (the low byte of a 0x300 hit code).
enum FadeHandleKind : int {
    KWFADE_IN = 1,
    KWFADE_IN_XFADE = 2,
    KWFADE_OUT = 3,
    KWFADE_IN_GAIN = 4,
    KWFADE_OUT_GAIN = 5,
    KWFADE_GAIN = 8,
};

// The layout of an event in the view: its rectangle in the track area, start and length.
void Fade_GetLayout(TrackViewWnd* view, tKWEVENT* event, TrackDrawLayout* layout);
LONGLONG Fade_XToEventTime(const TrackDrawLayout* layout, int x, const tKWEVENT* event);
int Fade_EventTimeToX(const TrackDrawLayout* layout, const tKWEVENT* event, LONGLONG ticks);
float Fade_YToGain(const TrackDrawLayout* layout, int y);
// The handle under (y, position in ticks) of the entry's event as laid out; 0 none.
int Fade_HitTestHandles(TrackViewWnd* view, tKWTIMELINEENTRY* entry, const TrackDrawLayout* layout, int y,
                        LONGLONG position);
void Fade_OnFadeTypeCommand(tKWEVENT* event, UINT command, int kind);
HMENU Fade_BuildFadeMenu(TrackViewWnd* view, tKWEVENT* event, LONGLONG position, int kind, int* crossFade);
void Fade_ShowFadeMenu(HWND window, int x, int y, int kind, TrackViewWnd* view, tKWEVENT* event);
void Fade_FreeMenuBitmaps();
int Fade_FormatHandleTip(TrackViewWnd* view, char* text, int size, tKWEVENT* event, int kind);
void Fade_ShowDragTip(TrackViewWnd* view, tKWEVENT* event);
void Fade_DrawDragTip(TrackViewWnd* view, HDC dc);
void Fade_RedrawDragTip(TrackViewWnd* view);
void Fade_HideDragTip(TrackViewWnd* view);
// The rectangle of the drag tip last drawn (empty while none is shown).
RECT Fade_GetDragTipRect(const TrackViewWnd* view);
