// The project video's effects window: the installed video effects (filters and in-place
// effects of the plug-in list), the effects on the video in the order they run, and the
// property page of the one chosen, shown inside the window. The Video pane's context menu
// opens it ("Video Effects..."), greyed while the project has no video. UI thread.
#pragma once

#include "app/project/model/modeltypes.h"

constexpr UINT kVpCmdVideoEffects = 1581;

// Controls of the window.
constexpr int kVfxInstalledList = 1101;
constexpr int kVfxAdd = 1102;
constexpr int kVfxAppliedList = 1103;
constexpr int kVfxRemove = 1104;
constexpr int kVfxPageHost = 1105;

// Opens the window (or brings the open one forward) for the current project; null when the
// project has no video.
HWND VideoFx_Open(HWND owner);
// The open window, or null.
HWND VideoFx_Window();
void VideoFx_Close();
// The pane's word that the project or its video changed: the window closes unless it still
// edits the current project's video.
void VideoFx_OnProjectVideoChanged(tKWPROJECT* project);

// Puts an installed video effect at the end of the project video's effects; its index.
// Only classes of the enumerated plug-in list are made (REGDB_E_CLASSNOTREG otherwise);
// E_UNEXPECTED without a project video. The preview shows the change.
HRESULT VideoFx_AddEffect(tKWPROJECT* project, REFCLSID clsid, DWORD kind, LONG* index);
// Takes the effect at `index` off the video. S_FALSE when there is none.
HRESULT VideoFx_RemoveEffect(tKWPROJECT* project, LONG index);
// The effect at `index` of the project video, or null.
struct tKWVIDEOFILTERCACHE;
tKWVIDEOFILTERCACHE* VideoFx_GetEffect(tKWPROJECT* project, LONG index);
