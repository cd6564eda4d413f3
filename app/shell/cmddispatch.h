// Command dispatch and menu state of the frame: every menu item, accelerator and programmatic
// command arrives as WM_COMMAND and is dispatched by Frame_OnCommand, which reports a failure
// once, after the command; before a menu opens Frame_OnInitMenuPopup enables and checks its
// items from the current state. A command of the program whose subsystem is not built yet is
// greyed in every menu and reports "not implemented" when it still arrives. UI thread.
#pragma once

#include "app/shell/frame.h"

// Operation ids of the error box.
constexpr UINT kOpCurrent = 0;
constexpr UINT kOpNewProject = 16;
constexpr UINT kOpOpenFiles = 22;
constexpr UINT kOpSaveFiles = 23;
constexpr UINT kOpToolbar = 24;

int Frame_IdentifyMenu(HMENU menu);
void Frame_OnInitMenuPopup(FrameContext* context, HMENU menu, int index, BOOL systemMenu);
void Cmd_InitEditMenu(FrameContext* context, HMENU menu, tKWPROJECT* project);
// The envelope visibility menu: the pan item's text for the mixer's kind, the volume and pan
// checks (setting 10095), and one item per bus (41550 + n, checked by bit 4 + n of 10095) and per
// FX bus (41475 + n, checked by bit n of 10096), each group starting a column of its own.
void Cmd_InitBusMenu(FrameContext* context, HMENU menu, tKWPROJECT* project);
// The insert/remove envelope menu of the focused bus row or focus track.
void Cmd_InitEnvelopeMenu(FrameContext* context, HMENU menu);
// TRUE when the frame carries the command out (FALSE also for ids that are no commands).
BOOL Cmd_IsSupported(UINT command);
HRESULT Cmd_OpenFiles(FrameContext* context);
HRESULT Cmd_SaveProject(FrameContext* context);
HRESULT Cmd_SaveProjectAs(FrameContext* context);
// The main view's focus track; null when it has none.
tKWTRACK* Cmd_GetFocusTrack();
