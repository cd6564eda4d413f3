// The track properties pane (pane id 6): the single selected track of the main view with its
// General and Stretch pages (app/tracklist/props/tppages.h holds their values and edits), its
// placeholder without a track, the Save, Save As and Reload commands, and its hook in the
// frame's change broadcast. UI thread; one pane per frame.
#pragma once

#include "platform/window.h"

struct FrameContext;
struct PaneRecord;

constexpr int kTrackPropsPaneId = 6;
// Control ids of the pages.
constexpr int kTpTypeCombo = 1583;
constexpr int kTpTransposeEdit = 1587;
constexpr int kTpPreservePitch = 1135;
constexpr int kTpRootCombo = 1077;
constexpr int kTpBeatsEdit = 1080;
constexpr int kTpMethodCombo = 1662;
constexpr int kTpDivisionCombo = 1078;
constexpr int kTpTransientEdit = 1083;
constexpr int kTpTempoEdit = 1585;
constexpr int kTpOffsetEdit = 1589;
constexpr int kTpWizardButton = 1084;
constexpr int kTpFieldTempo = 1582;
constexpr int kTpFieldSize = 1579;
constexpr int kTpFieldFile = 1580;
constexpr int kTpFieldLocation = 1092;
constexpr int kTpFieldAttributes = 1578;
// Pane commands.
constexpr UINT kTpCmdSave = 50740;
constexpr UINT kTpCmdSaveAs = 50746;
constexpr UINT kTpCmdReload = 50745;
constexpr UINT kTpCmdReplace = 50747;
constexpr UINT kTpCmdMidiEditors = 50744;
constexpr UINT kTpCmdRealTimeMidi = 50770;
// Private message: change the track type (wParam the new type).
constexpr UINT kTpMsgSetType = 1586;
// Private message: give a floating pane its default size (a second time: the wider one).
constexpr UINT kTpMsgDefaultSize = 1565;

// Shows the pane: destroys it when it exists and `destroy` is set, else activates or creates
// it. The pane afterwards, or null.
PaneRecord* TrackProps_ShowPane(FrameContext* context, BOOL destroy);
// The pane's window procedure (its dock descriptor's).
LRESULT TrackProps_WndProc(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam);
// The waveform view beside the page (app/trackprops/tpwave.h kinds; 0 none) over the shown track,
// replacing the old one; its window, or null.
HWND TrackProps_CreateWaveView(PaneRecord* pane, int kind);
// Replace asks for the new file through the program's Open dialog, which the program installs
// (tests replace it): TRUE with the chosen path in `path`. Without one, Replace does nothing.
extern BOOL (*TrackProps_ChooseReplaceFile)(HWND owner, struct tKWTRACK* track, char* path, DWORD size);
// The frame's change broadcast (UI word, project word): follows the selection and refreshes.
void TrackProps_OnUiChange(DWORD a, DWORD b);
// After a skin or display change: the toolbar again, with the program's current images.
void TrackProps_OnDisplaySettingsChange(LONG skin);
// The current project changed: the shown track is kept only when it is still in its list.
void TrackProps_CheckTargetTrack(struct tKWPROJECT* project);

// What the pane shows, for tests: mode 0 no track, 1 audio, 2 MIDI; the tab (0 General,
// 1 Stretch); the number of tabs; the page window and the placeholder text (empty with a track).
struct TrackPropsState {
    int mode;
    int tab;  // a MIDI track: the current plug-in page
    BOOL pageActive;  // a MIDI track: its current plug-in page is activated and shown
    int tabCount;
    struct tKWTRACK* track;
    HWND page;
    HWND tabs;
    const char* placeholder;
    HWND toolbar;  // the toolbar control
    HWND wave;     // the waveform view beside an audio page
};
BOOL TrackProps_GetState(TrackPropsState* out);
// Selects a tab as a click on it does.
void TrackProps_SelectTab(int tab);

// A MIDI track's tabs are the property pages of its MIDI plug-ins (the view plug-ins' kind),
// as the track's kernel plug-in host hands them out. The page host lives while the pane shows
// a MIDI track; the pages from one show to the next release.
HRESULT TrackProps_CreatePageHost(PaneRecord* pane);
void TrackProps_DestroyPageHost(PaneRecord* pane);
// The pages of a MIDI track: 0, 1 when its media is missing or offline (no pages), or the
// failure (everything released). The host already shown keeps its pages as they are.
HRESULT TrackProps_ShowPropertyPages(struct tKWTRACK* track);
// After the track's plug-in chain changed: the pages of the shown track again, from the first.
HRESULT TrackProps_ReloadPropertyPages(struct tKWTRACK* track);
void TrackProps_RefreshPropertyPagesFor(struct tKWTRACK* track);
// Releases the pages and empties the tabs (before a MIDI track's media is replaced).
void TrackProps_ClearPropertyPages();
// Activates the current page when none is active.
void TrackProps_ActivatePage(PaneRecord* pane);
// The tab selection changed: the page of the selected tab replaces the active one.
void TrackProps_OnPageTabChange(PaneRecord* pane);
// The active page to the tab control's display rectangle.
void TrackProps_MovePage(PaneRecord* pane);
