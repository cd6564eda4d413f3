// The track list's bus headers: one header per bus row of the main view's bus track area, beside
// it in the track list pane, with their layout, drawing, hit codes, mouse and keys, and the
// layout records the bus area keeps on every row. UI thread.
#pragma once

#include "app/trackview/busarea/busarea.h"

// Hit codes of a bus header (low 16 bits; the list's pane bits are ORed in).
constexpr DWORD KWTL_BUSHIT_TOPEDGE = 36;
constexpr DWORD KWTL_BUSHIT_ROW = 80;
constexpr DWORD KWTL_BUSHIT_BOTTOMEDGE = 82;
constexpr DWORD KWTL_BUSHIT_NAME = 86;

HRESULT TrackList_AllocBusHeader(void* unused1, void* unused2, TrackViewBusLane** record);
void TrackList_FreeBusHeader(TrackViewBusLane* record);
void TrackList_DrawBusHeaders(TrackViewWnd* view, HDC dc, const RECT* clip);
void TrackList_LayoutBusHeader(TrackViewWnd* view, LONG row);
void TrackList_DrawBusHeader(TrackViewWnd* view, LONG row, HDC dc, const RECT* clip);
struct BusHeaderRow {
    TrackViewWnd* view;
    LONG row;
};
void TrackList_UpdateBusSurroundPan(const BusHeaderRow* row);
void TrackList_RefreshBusPanControl(TrackViewWnd* view, IKWMixerIn* bus);
void TrackList_RefreshBusPanControls(TrackViewWnd* view);
DWORD TrackList_BusHeaderHitTest(TrackViewWnd* view, TrackViewPane* pane, int x, int y, const void* strings);
LRESULT TrackList_BusHeaderMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM keys, LPARAM position);
int TrackList_BusHeaderKeys(void* unused, TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM key, LPARAM flags);
// The list's mouse belongs to the bus headers: the last hit test was on them, or a drag they
// started runs.
BOOL TrackList_BusHeadersOwnMouse(TrackViewWnd* view);
// The list's own hit test found something else.
void TrackList_ForgetBusHeaderHit();
// A point of the list pane beside the bus area (its top edge included).
BOOL TrackList_InBusHeaders(TrackViewWnd* view, TrackViewPane* pane, int x, int y);
// Installs the headers into the bus area (the list's installation calls it).
void TrackList_InstallBusHeaders();
