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

// The dialog's panel (template 1408 of the language module) under the file dialog.
constexpr int kSaveAsPanelTemplate = 1408;

// The type list of the dialog: "TREL Project File" (*.trd) and "TREL Project With Embedded
// Media" (*.trd-zip) as the FileIO manager's type list orders them, in a "label\0pattern\0...\0"
// block from the global heap (GlobalFree); `codes` (two words) gets each entry's file-type code
// (0 plain, 1 embedded media). The entry count, 0 (and no block) when it could not be built.
int Save_BuildTypeFilter(char** filter, DWORD* codes);
UINT_PTR Save_HookProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);

// File > Save As: the project's name, kind and copy-media choice. `name` (size characters)
// proposes a file (its folder the start folder; none: "Untitled" in the last save folder or the
// documents folder) and gets the chosen path; `*type` the save kind (16, 32); `*copy` the
// copy-all-media choice, which starts as it comes in (set for a project from an archive). 0 when
// chosen, 0x8004E00C when cancelled. The project file's lock is let go while the dialog is up
// and taken again when it closes.
HRESULT Save_RunProjectSaveAsDlg(char* name, int size, LONG* type, LONG* copy);
