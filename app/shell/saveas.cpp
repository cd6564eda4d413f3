// The Save As dialog's hook page (see saveas.h).
#include "app/shell/saveas.h"

#include "app/project/document/current.h"
#include "app/project/model/currentproject.h"
#include "app/shell/openlist.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"

HRESULT Save_OnSaveTypeChanged(HWND hookPage, SaveAsOptions* options) {
    if (!hookPage || !options) return E_POINTER;
    HWND combo = GetDlgItem(GetParent(hookPage), kSaveAsTypeCombo);
    const LRESULT selected = combo ? SendMessageA(combo, CB_GETCURSEL, 0, 0) : CB_ERR;
    if (selected == CB_ERR || selected < 0) return E_UNEXPECTED;
    // Entries past the codes the options hold have no code: the kind stays.
    const DWORD code = selected < 2 ? options->typeCodes[selected] : 0xFFFFFFFFu;
    if (code == 0) options->saveKind = 16;
    if (code == 1) options->saveKind = 32;
    return E_NOINTERFACE;
}

void Save_UpdateCopyMediaOption(HWND hookPage, const SaveAsOptions* options) {
    if (!hookPage || !options) return;
    HWND box = GetDlgItem(hookPage, kSaveAsCopyMedia);
    BOOL check = FALSE, enable = FALSE;
    if (options->saveKind & 0x10) {
        enable = TRUE;
        tKWPROJECT* p = Project_GetCurrent();
        check = OpenList_EmbeddedMedia || (p && Project_HasSaveName(p)) || options->copyAllMedia ? TRUE : FALSE;
    } else if (options->saveKind & 0x20) {
        check = TRUE;
    }
    EnableWindow(box, enable);
    CheckDlgButton(hookPage, kSaveAsCopyMedia, check ? BST_CHECKED : BST_UNCHECKED);
}
