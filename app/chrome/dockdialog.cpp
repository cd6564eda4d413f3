// Panes shown as modal dialogs: the pane record made as for a window pane, a dialog template
// built in memory around its title and placement, the frame and its panes disabled while the
// outermost such dialog runs, and the record freed when the dialog ends. UI thread; one dialog
// at a time per nesting level.
#include <algorithm>
#include <cstring>
#include <vector>

#include "app/chrome/chromeshell.h"
#include "app/chrome/dock.h"
#include "kernel/foundation/msgbox.h"
#include "platform/dialog.h"
#include "platform/text.h"

namespace {

constexpr DWORD kPaneDialogStyle = 0x80CC2081;  // popup, caption, system menu, help, modal frame
constexpr size_t kTemplateSize = 1024;

int g_paneDialogDepth = 0;

void PutWord(BYTE* at, WORD value) {
    at[0] = static_cast<BYTE>(value);
    at[1] = static_cast<BYTE>(value >> 8);
}
void PutDword(BYTE* at, DWORD value) {
    PutWord(at, static_cast<WORD>(value));
    PutWord(at + 2, static_cast<WORD>(value >> 16));
}

// The plain template: header, no menu, the default class, the title; no controls (the pane
// makes its own). The title is cut to what the block holds.
void BuildTemplate(BYTE* block, const RECT& r, const char* title) {
    std::memset(block, 0, kTemplateSize);
    PutDword(block, kPaneDialogStyle);
    PutDword(block + 4, 0);
    PutWord(block + 8, 0);
    PutWord(block + 10, static_cast<WORD>(r.left));
    PutWord(block + 12, static_cast<WORD>(r.top));
    PutWord(block + 14, static_cast<WORD>(std::max<LONG>(0, r.right - r.left)));
    PutWord(block + 16, static_cast<WORD>(std::max<LONG>(0, r.bottom - r.top)));
    // Menu and class words at 18 and 20 stay 0; the title's wide characters follow.
    constexpr size_t kTitleAt = 22;
    constexpr int kTitleChars = static_cast<int>((kTemplateSize - kTitleAt) / 2) - 1;
    const int n = title && *title ? MultiByteToWideChar(CP_ACP, 0, title, -1, nullptr, 0) : 0;
    if (n <= 1) return;
    std::vector<WCHAR> wide(static_cast<size_t>(n));
    MultiByteToWideChar(CP_ACP, 0, title, -1, wide.data(), n);
    const int count = std::min(n - 1, kTitleChars);
    for (int i = 0; i < count; ++i) PutWord(block + kTitleAt + 2 * i, static_cast<WORD>(wide[static_cast<size_t>(i)]));
}

LRESULT CallDialogProc(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam) {
    if (pane && pane->descriptor && pane->descriptor->proc) return pane->descriptor->proc(pane, message, wParam, lParam);
    return 0;
}

INT_PTR CALLBACK PaneDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* pane = reinterpret_cast<PaneRecord*>(lParam);
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        pane->window = dialog;
        KwSetEditCtrlFont(dialog, nullptr);
        if (pane->descriptor && pane->descriptor->attach) pane->descriptor->attach(pane, dialog);
        if (CallDialogProc(pane, 1, 0, 0) == -1) {
            EndDialog(dialog, -1);
            return TRUE;
        }
        const RECT& f = pane->floating;
        if (f.right > 0 && f.bottom > 0)
            SetWindowPos(dialog, nullptr, f.left, f.top, f.right, f.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
        Chrome_Shell().setActiveDialog(dialog);
        return TRUE;
    }
    auto* pane = reinterpret_cast<PaneRecord*>(GetWindowLongPtrA(dialog, DWLP_USER));
    if (!pane) return FALSE;
    if (message == WM_WINDOWPOSCHANGING && g_paneDialogDepth == 1 &&
        (reinterpret_cast<const WINDOWPOS*>(lParam)->flags & SWP_HIDEWINDOW)) {
        // The outermost dialog ending: the frame is enabled before the dialog hides, so that
        // the activation passes back to it. With no window to take it the program would hear
        // that the user left it, and let go of its media files and devices.
        Chrome_Shell().enablePanes(pane->context, TRUE);
    }
    if (message == WM_DESTROY) {
        CallDialogProc(pane, 2, wParam, lParam);
        Chrome_Shell().setActiveDialog(nullptr);
        return FALSE;
    }
    return static_cast<INT_PTR>(CallDialogProc(pane, message, wParam, lParam));
}

}  // namespace

INT_PTR Dock_RunPaneDialog(HWND owner, DWORD flags, LPARAM value, const PaneDescriptor* descriptor, const char* title,
                           const WINDOWPLACEMENT* defaultPlacement, int id, size_t extraSize, LPARAM parameter) {
    WINDOWPLACEMENT placement{};
    PaneRecord* pane =
        Dock_AllocPane(flags, value, descriptor, defaultPlacement, id, extraSize, parameter, &placement);
    if (!pane) return -1;
    // The dialog is the pane's window, shown where the pane floats.
    const RECT& n = placement.rcNormalPosition;
    pane->floating = RECT{n.left, n.top, n.right - n.left, n.bottom - n.top};
    std::vector<BYTE> block(kTemplateSize);
    BuildTemplate(block.data(), n, title);
    FrameContext* c = pane->context;
    const bool outermost = g_paneDialogDepth++ == 0;
    if (outermost) {
        Chrome_Shell().enablePanes(c, FALSE);
        Chrome_Shell().endModalPopup();
    }
    const INT_PTR result = DialogBoxIndirectParamA(Chrome_Instance(), reinterpret_cast<LPCDLGTEMPLATEA>(block.data()),
                                                   owner, PaneDialogProc, reinterpret_cast<LPARAM>(pane));
    if (--g_paneDialogDepth == 0) Chrome_Shell().enablePanes(c, TRUE);
    // The window is gone; the record goes with its owner's data.
    pane->window = nullptr;
    Dock_DestroyPane(pane);
    return result;
}
