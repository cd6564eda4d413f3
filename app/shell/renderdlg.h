// The save dialogs of rendered audio: the target file and its file type, chosen among the
// FileIO manager's renderer classes. Only the selection's dialog (the Chopper's "Chop to New
// Track") is built: the standard save dialog with the types as its filter, without the
// template combo box and option panel of the other render dialogs. UI thread.
#pragma once

#include "app/base/basetypes.h"
#include "app/project/model/modeltypes.h"
#include "platform/mmreg.h"

struct IKwRenderFileClass;

// What a render writes and how.
struct RenderSetup {
    char path[KW_NAME_MAX];        // in: the proposed file; out: the chosen one
    BOOL proposedReserved;         // the proposed file is the caller's placeholder: chosen, it is not asked about
    WAVEFORMATEX format;           // the output format (the writer's own when it cannot take this one)
    IKwRenderFileClass* renderer;  // out: the chosen type's writer, set to `format` (held; RenderSetup_Clear)
    DWORD rendererIndex;           // out: its renderer class index
    BOOL audio;                    // audio is written
};
void RenderSetup_Clear(RenderSetup* setup);

// The selection's save dialog. `contentFilter` 1 offers only types that write audio. 0 on OK
// (the set-up then holds path, writer and format), 1 when cancelled, or a failure code (no
// type to offer). A chosen file that exists (other than the reserved proposal) is replaced
// only when the user says so; one the project's media pool uses is refused.
HRESULT RenderAs_SaveSelectionDlg(tKWPROJECT* project, HWND owner, RenderSetup* setup, DWORD contentFilter);

// Installs the Chopper's save dialog (the selection saved as a new file).
void RenderAs_InstallChopperHooks();
