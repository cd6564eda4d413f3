// The shell's side of saving loops for other programs and of the job progress box: the
// project's output format and the Export Loops dialog, the frame as the box's owner and the
// message loop's dialog slot.
#include <cstring>

#include "app/output/jobbox.h"
#include "app/output/loopexport.h"
#include "app/project/document/projsave.h"
#include "app/project/model/project.h"
#include "app/shell/renderas.h"
#include "app/shell/renderdlg.h"
#include "app/shell/shell.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/media/fileio/fileioifaces.h"

namespace {

constexpr const char* kLoopTempFolderText =
    "You cannot save to the temporary directory.  Please select a different location and try again.";

HRESULT ChooseLoopTarget(tKWPROJECT* p, LoopExportTarget* target) {
    RenderSetup setup{};
    const char* name = Project_GetFileName(p);
    KwStrCopyN(setup.path, name ? name : "", int(sizeof setup.path));
    HRESULT hr = Render_GetOutputFormat(p, &setup);
    // Nothing to render: the project is saved instead.
    if (hr == KWRENDER_S_NOTHING) return Save_SaveProject(p, name, FALSE, FALSE);
    if (FAILED(hr)) return hr;
    hr = RenderAs_ExportLoopsDlg(g_app.frame, &setup);
    if (hr != S_OK) {
        RenderSetup_Clear(&setup);
        return FAILED(hr) ? hr : KWRENDER_E_CANCELLED;
    }
    if (Save_IsProjectOrTempFolder(setup.path)) {
        KwMsgBox(g_app.frame, MB_OK | MB_ICONEXCLAMATION, "%s", kLoopTempFolderText);
        RenderSetup_Clear(&setup);
        return KWRENDER_E_CANCELLED;
    }
    KwStrCopyN(target->path, setup.path, int(sizeof target->path));
    target->renderer = setup.renderer;
    if (target->renderer) target->renderer->AddRef();
    target->templateIndex = setup.templateIndex;
    RenderSetup_Clear(&setup);
    return target->renderer ? S_OK : E_UNEXPECTED;
}

HWND Frame() {
    return g_app.frame;
}

const LoopExportShellHooks kLoopExportHooks = {ChooseLoopTarget, Frame};
const JobBoxShellHooks kJobBoxHooks = {Frame, App_SetActiveDialog};

}  // namespace

void LoopExportShell_Install() {
    LoopExport_InstallShellHooks(&kLoopExportHooks);
    JobBox_InstallShellHooks(&kJobBoxHooks);
}
