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
// TRUE when the frame carries the command out (FALSE also for ids that are no commands).
BOOL Cmd_IsSupported(UINT command);
HRESULT Cmd_OpenFiles(FrameContext* context);
HRESULT Cmd_SaveProject(FrameContext* context);
HRESULT Cmd_SaveProjectAs(FrameContext* context);
tKWTRACK* Cmd_GetFocusTrack();
