// The "Surround Panner" pane (pane id 7): the pan control over the speaker field drawing, the
// "Center" and "Smoothness" rows, the move-mode and LFE-only toolbar in the pane's header and the
// pan law menu, over the panner's target and state (app/console/panner). One pane per program;
// the dock creates, places and frees it. UI thread only.
#pragma once

#include "app/console/panner/panner.h"
#include "platform/window.h"

struct PaneRecord;

constexpr int kPannerPaneId = 7;
constexpr LONG kPannerPlacementSetting = 4003;

// Child windows of the pane.
constexpr UINT kPannerToolbarId = 1000;
constexpr UINT kPannerPanId = 2000;
constexpr UINT kPannerCentreLabelId = 2001;
constexpr UINT kPannerCentreBarId = 2002;
constexpr UINT kPannerCentreTextId = 2003;
constexpr UINT kPannerSmoothLabelId = 2004;
constexpr UINT kPannerSmoothBarId = 2005;
constexpr UINT kPannerSmoothTextId = 2006;

// Toolbar commands: the single visible move button (free, X, Y) and LFE only (checked, plain).
constexpr UINT kPannerCmdMoveFree = 51027;
constexpr UINT kPannerCmdMoveX = 51028;
constexpr UINT kPannerCmdMoveY = 51029;
constexpr UINT kPannerCmdLfeOn = 51030;
constexpr UINT kPannerCmdLfeOff = 51031;
// The pan law menu's items: law n is 50621 + n.
constexpr UINT kPannerCmdLawFirst = 50621;
constexpr UINT kPannerCmdLawLast = 50625;

// Without a create record: the active mixer's speakers, no target and the title "Panner". An
// open panner is closed (`close`) or brought forward; answers 1. Otherwise the pane is made and
// activated: 1 when made, 0 when not (or without a frame).
LONG Panner_ShowWindow(HWND owner, BOOL close, const PannerCreateRecord* record);
// The change broadcast: a re-layout on UI bit 0x20 or project bit 0x800000.
void Panner_OnUiChange(DWORD a, DWORD b);
// The toolbar takes the frame's current button images.
void Panner_OnDisplaySettingsChange(LONG skin);

// The pane type's routines.
LRESULT Panner_WndProc(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam);
HRESULT Panner_InitPane(PaneRecord* pane, WINDOWPLACEMENT* placement, const PannerCreateRecord* record);
void Panner_Reparent(PaneRecord* pane, HWND parent);

void Panner_RelayoutAndRedraw();
// The controls from the current state; `sender` 2000 (the pan control) is not sent it back.
void Panner_SyncControls(PaneRecord* pane, UINT sender);
void Panner_UpdateToolbar(PaneRecord* pane);

// The pan law menu: null without a surround project or a target; else the five laws with the
// current one checked, all grayed while LFE only is on. Applying an item sets the target's law.
HMENU Panner_BuildPanLawMenu();
void Panner_PanLawMenu(PaneRecord* pane, POINT screen);
void Panner_ApplyPanLawItem(UINT id);

// For tests: the toolbar inside its host (null without a pane), and the placeholder text the
// field area shows ("" while the field shows).
HWND Panner_GetToolbar();
const char* Panner_PlaceholderText();
