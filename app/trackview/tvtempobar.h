// The main view's tempo, key and time signature bar: its pane table, the in-place editor's
// text rules, the bar's commands, realigning time signature changes to whole measures and
// fitting the tempo so that a position falls at a time. UI thread.
#pragma once

#include <string>
#include <vector>

#include "app/project/model/modeltypes.h"
#include "app/trackview/trackview.h"

constexpr int KWTV_PANE_TEMPOBAR = 5;
constexpr int kTempoTipMax = 256;

// What a change sets (0 each for nothing).
struct TempoBarEdit {
    DWORD tempo;  // microseconds a quarter note
    LONG key;
    DWORD timeSig;
};
// The tempo range the editor and the fit allow, in BPM (the minimum and maximum tempo
// settings).
void TempoBar_TempoRange(double* low, double* high);
// Reads the editor's text over the old values: a signature "n/d" (n 1 to 99, d a power of two
// 2 to 64), the first other number as the tempo (0 takes it off, clamped to the range), the
// text after its leading digits as the key (none found takes it off). 1 when anything changed.
int TempoBar_ParseEditText(const char* text, const TempoBarEdit& old, TempoBarEdit* out);
// Applies an editor's text to change `index` (one undo step with recordUndo); 1 when changed.
int TempoBar_ApplyText(TrackViewWnd* view, LONG index, const char* text, int recordUndo);
// Writes tempo, key and signature into change `index` (one undo step with recordUndo): the
// transport told around it, later changes realigned when the signature changed; 0 when it
// already held them.
int TempoBar_ApplyEdit(TrackViewWnd* view, LONG index, const TempoBarEdit& now, int recordUndo);
int TempoBar_EditChange(TrackViewWnd* view, TrackViewPane* pane, LONG index, int recordUndo, int dialog);
int Ruler_OnTempoBarCommand(TrackViewWnd* view, TrackViewPane* pane, UINT command, const POINT* point, LONG index,
                            int dialog);
// Moves every time signature change from `first` on to whole measures of the signature before it.
void Ruler_RealignTempoEvents(TrackViewWnd* view, KwTrel_TempoMap* map, LONG first);
int TempoBar_FormatTooltip(const KwTrel_TempoEvent* change, char* out, TrackViewWnd* view);
int TempoBar_CreateDestroy(TrackViewWnd* view, TrackViewPane* pane, int destroy);
int TempoBar_Layout(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining);
void TempoBar_Draw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip);
DWORD TempoBar_HitTest(TrackViewWnd* view, TrackViewPane* pane, int x, int y);
int TempoBar_GetCursor(TrackViewWnd* view, TrackViewPane* pane, DWORD hitCode);
LRESULT TempoBar_OnMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
const TrackViewPaneOps* TempoBar_Ops();
void TempoBar_Help(TrackViewWnd* view, TrackViewPane* pane, int x, int y);
// The bar's menu (built in code): over a change (index) its toggles and commands, elsewhere the
// inserts; the chosen command runs through Ruler_OnTempoBarCommand with the dialog.
HMENU TempoBar_BuildMenu(TrackViewWnd* view, LONG index);
void TempoBar_ContextMenu(TrackViewWnd* view, TrackViewPane* pane, LPARAM screenPoint);

// Changes the tempo of the last tempo change before `tick` so that the tick falls at `target`
// (100 ns). Out of the tempo range: with `check` message 2197 and E_INVALIDARG, else clamped.
// A fraction (0 to 1, negative for none) blends from the old tempo, kept in *oldBpm.
HRESULT MarkerBar_FitTempo(tKWPROJECT* project, TrackViewWnd* view, LONGLONG tick, LONGLONG target, int check,
                           int recordUndo, int moveCursor, double fraction, double* oldBpm);
// The same over 600 ms of the view's clock while stopped, then once more without checking.
HRESULT MarkerBar_FitTempoAnimated(tKWPROJECT* project, TrackViewWnd* view, LONGLONG tick, LONGLONG target,
                                   int moveCursor);

// --- What the bar calls above the track view (installed by the shell; tests install their own) ---
// The in-place editor: 0 when the text was accepted (changed in `text`).
using TrackViewEditTextProc = int (*)(HWND parent, UINT id, const RECT* rect, int font, char* text, int size);
void TrackView_SetEditTextProc(TrackViewEditTextProc proc);
int TrackView_EditTextInPlace(TrackViewWnd* view, UINT id, const RECT* rect, int font, char* text, int size);
// The milliseconds the tempo fit's animation counts (GetTickCount unless a test sets its own).
using TrackViewClockProc = DWORD (*)();
void TrackView_SetClock(TrackViewClockProc clock);
DWORD TrackView_Clock();

// The tempo brackets through the installed transport front end (tvtransport.h); without one
// each call is recorded in TvFrontEnd_Trace.
std::vector<std::string>& TvFrontEnd_Trace();
void TransportUI_BeginTempoChange(LONGLONG tick);
void TransportUI_EndTempoChange();
void TransportUI_PositionsToBeats();
void TransportUI_PositionsFromBeats();
// The tempo, key and time signature dialog of change `index` (tvdialogs.cpp): 0 when accepted.
int TvEdit_TempoChangeDlg(TrackViewWnd* view, LONG index, int recordUndo);
