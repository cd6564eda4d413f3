// The Save As dialog's hook page: the file type chosen in the file dialog's list decides the
// save kind, and the kind decides the "copy all media with the project" check box. UI thread.
#pragma once

#include "platform/window.h"

// The dialog's save options: the file-type code of each entry of the type list (0 plain
// project, 1 project with embedded media), the copy-all-media choice, the save kind.
struct SaveAsOptions {
    DWORD typeCodes[2];
    DWORD copyAllMedia;
    DWORD saveKind;  // 16 plain project, 32 project archive
};

constexpr int kSaveAsTypeCombo = 1136;  // the file dialog's type list
constexpr int kSaveAsCopyMedia = 1644;  // the hook page's check box

// The type list's selection to the save kind: E_UNEXPECTED (nothing changed) without a
// selection, else E_NOINTERFACE, which callers ignore.
HRESULT Save_OnSaveTypeChanged(HWND hookPage, SaveAsOptions* options);
// The check box after the kind: a plain project may copy (checked when the project holds
// embedded media or has a save name of its own, else as the options say); an archive always
// holds its media (checked, disabled); anything else cannot (cleared, disabled).
void Save_UpdateCopyMediaOption(HWND hookPage, const SaveAsOptions* options);
