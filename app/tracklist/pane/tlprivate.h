// What the track list pane's files share: the project and tracks the main view shows, and the
// re-layout after a change of the lanes. Not for use outside the pane.
#pragma once

#include "app/tracklist/pane/tlpane.h"

tKWPROJECT* TlPane_Project(TrackViewWnd* view);
// The video row's minimise and maximise buttons; FALSE without video or without room for them.
BOOL TrackList_VideoButtons(TrackViewWnd* view, TrackViewPane* pane, RECT* minimise, RECT* maximise);
LONG TlPane_TrackCount(TrackViewWnd* view);
// The page height of the track area (its own height until a page is stored).
LONG TlPane_PageHeight(TrackViewWnd* view);
// Null outside the list.
tKWTRACK* TlPane_Track(TrackViewWnd* view, LONG index);
// The track's place in the list, -1 when it is not there.
LONG TlPane_IndexOf(TrackViewWnd* view, const tKWTRACK* track);
// The content height is measured again, the lanes laid out, the view repainted.
void TlPane_Relayout(TrackViewWnd* view);
// Through the shell's command table: a tempo map entry at a position (0 leaves a field) and
// the UI change word; E_NOTIMPL and nothing without the table.
HRESULT TlPane_WriteTempoEntry(TrackViewWnd* view, LONGLONG position, DWORD tempo, LONG key, DWORD timeSig,
                               BOOL withUndo);
void TlPane_SetUiChanged(DWORD bits);
// Through the same table: menus, mute and solo, the FX chain window, the panner.
UINT TlPane_TrackMenu(TrackViewWnd* view, HMENU menu, POINT screen);
void TlPane_ShowFxChain(TrackViewWnd* view, tKWTRACK* track, const RECT* screen, BOOL chooser);
void TlPane_OpenPanner(TrackViewWnd* view, tKWTRACK* track, const RECT* rect);
void TlPane_SnapshotFxForUndo();
HRESULT TlPane_EditMidiChain(HWND owner, TrackListMidiChainEdit* edit);
void TlPane_RefreshPropertyPages(tKWTRACK* track);
// The FX automation chooser over the track (its frame window as owner); S_OK after OK.
HRESULT TlPane_ChooseFxParams(TrackViewWnd* view, tKWTRACK* track);
void TlPane_ShowTrackProperties();
HRESULT TlPane_SetTrackMute(TrackViewWnd* view, tKWTRACK* track, BOOL on);
HRESULT TlPane_ToggleTrackSolo(TrackViewWnd* view, tKWTRACK* track);
// The send entry a send level or send pan mode names (null for other modes).
tKWTRACKSEND* TlPane_SendOf(tKWTRACK* track, LONG mode);
// The FX automation menu of an envelope set as the submenu of 51017 in menu; 51017 greyed
// when its owner has no automatable FX.
void TlPane_AttachFxEnvelopeMenu(TrackViewWnd* view, EnvelopeSet* set, bool automatable, HMENU menu);
// The mouse on a header's fader or its label; FALSE when the message is not the fader's.
bool TlPane_FaderMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
// The bottom row's hit codes: the tempo slider, the key field and the time signature field.
constexpr DWORD kTlTempoSlider = 34;
constexpr DWORD kTlKeyField = 225;
constexpr DWORD kTlTimeSigField = 228;
bool TlPane_TempoSliderMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
// The key or time signature menu of a press on that field (code kTlKeyField or kTlTimeSigField).
void TlPane_BottomFieldMenu(TrackViewWnd* view, TrackViewPane* pane, DWORD code);

// Header layout steps the track and bus headers share. The minimise and maximise buttons at
// the left edge L (the second only where both fit above each other; none unless `fits`): the
// left edge after them.
LONG TlPane_LayoutMinMax(TrackHeader* h, LONG L, LONG T, LONG B, bool fits);
// Solo, then mute, leftwards from R, each only where it still fits right of X: the right edge
// for what follows, and in *size the button size left for it (0 once they no longer fit).
LONG TlPane_LayoutSoloMute(TrackHeader* h, LONG R, LONG X, LONG S, LONG T, LONG* size);
// The output button left of E when `shown` and there is room right of X: the right edge after it.
LONG TlPane_LayoutOutput(TrackHeader* h, bool shown, LONG E, LONG X, LONG size, LONG T);
