// The tab page container dialog that the kernel's plug-in chain code embeds as a child
// window: the caller's page list fills the tab control, and changing tabs hides the old
// page and shows the new one in the tab control's display area. UI thread only.
#include "kernel/media/fileio/fiopropframe.h"
#include "platform/commctrl.h"
#include "platform/dialog.h"

namespace {

constexpr WPARAM kScreenSave = 0xF140;  // SC_SCREENSAVE

tKWCONTAINERPAGE* PageOfTab(HWND tabs, int index) {
    if (index < 0) return nullptr;
    TCITEMA item{};
    item.mask = TCIF_PARAM;
    if (!SendMessageA(tabs, TCM_GETITEMA, WPARAM(index), reinterpret_cast<LPARAM>(&item))) return nullptr;
    return reinterpret_cast<tKWCONTAINERPAGE*>(item.lParam);
}

void ShowTab(HWND dialog, BOOL show) {
    auto* list = reinterpret_cast<tKWCONTAINERPAGELIST*>(GetWindowLongPtrA(dialog, DWLP_USER));
    HWND tabs = GetDlgItem(dialog, KWFIO_ID_CONTAINER_TABS);
    if (!list || !tabs || !list->ShowPage) return;
    tKWCONTAINERPAGE* page = PageOfTab(tabs, int(SendMessageA(tabs, TCM_GETCURSEL, 0, 0)));
    if (!page) return;
    RECT area{};
    GetWindowRect(tabs, &area);
    SendMessageA(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&area), 2);
    page->shown = show ? 1 : 0;
    list->ShowPage(list->context, page, dialog, &area, show);
}

}  // namespace

INT_PTR KwPageContainer_DlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: {
            auto* list = reinterpret_cast<tKWCONTAINERPAGELIST*>(lParam);
            SetWindowLongPtrA(dialog, DWLP_USER, lParam);
            HWND tabs = GetDlgItem(dialog, KWFIO_ID_CONTAINER_TABS);
            if (list && tabs && list->FillTabs && SUCCEEDED(list->FillTabs(list->context, tabs))) {
                SendMessageA(tabs, TCM_SETCURSEL, 0, 0);
                ShowTab(dialog, TRUE);
            }
            return TRUE;
        }
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (!header || header->idFrom != UINT_PTR(KWFIO_ID_CONTAINER_TABS)) return FALSE;
            if (header->code == TCN_SELCHANGING) {
                ShowTab(dialog, FALSE);
                SetWindowLongPtrA(dialog, DWLP_MSGRESULT, FALSE);  // the change may go ahead
                return TRUE;
            }
            if (header->code == TCN_SELCHANGE) {
                ShowTab(dialog, TRUE);
                return TRUE;
            }
            return FALSE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                SetWindowLongPtrA(dialog, DWLP_USER, 0);
                EndDialog(dialog, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        case WM_SYSCOMMAND:
            // No screen saver while the container is up.
            if ((wParam & 0xFFF0) == kScreenSave) {
                SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}
