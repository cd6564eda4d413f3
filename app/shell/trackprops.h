// The track properties pane (pane id 6): the single selected track of the main view with its
// General and Stretch pages (app/tracklist/props/tppages.h holds their values and edits), its
// placeholder without a track, the Save, Save As and Reload commands, and its hook in the
// frame's change broadcast. UI thread; one pane per frame.
#pragma once

#include "app/shell/frame.h"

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
// Private message: change the track type (wParam the new type).
constexpr UINT kTpMsgSetType = 1586;

// Shows the pane: destroys it when it exists and `destroy` is set, else activates or creates
// it. The pane afterwards, or null.
PaneRecord* TrackProps_ShowPane(FrameContext* context, BOOL destroy);
// The frame's change broadcast (UI word, project word): follows the selection and refreshes.
void TrackProps_OnUiChange(DWORD a, DWORD b);
// The current project changed: the shown track is kept only when it is still in its list.
void TrackProps_CheckTargetTrack(struct tKWPROJECT* project);

// What the pane shows, for tests: mode 0 no track, 1 audio, 2 MIDI; the tab (0 General,
// 1 Stretch); the number of tabs; the page window and the placeholder text (empty with a track).
struct TrackPropsState {
    int mode;
    int tab;
    int tabCount;
    struct tKWTRACK* track;
    HWND page;
    HWND tabs;
    const char* placeholder;
};
BOOL TrackProps_GetState(TrackPropsState* out);
// Selects a tab as a click on it does.
void TrackProps_SelectTab(int tab);
