// The provider refresh dialog both network components show.
#include "netshared/refreshdlg.h"

#include <cstdio>

#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/winutil.h"
#include "netshared/kwinternet.h"
#include "netshared/progressanim.h"
#include "platform/commctrl.h"
#include "platform/dialog.h"

namespace {

constexpr int kStatus = 100;
constexpr int kProgress = 101;
constexpr int kAnimation = 102;
constexpr int kEndPicture = 103;

struct RefreshDialogState {
    const char* listUrl;
    const ProviderRefreshDialog* how;
    CKwInet* session = nullptr;
    ProviderRefresh* refresh = nullptr;
};

void ShowRefreshStatus(HWND dlg, RefreshDialogState* s) {
    const ProviderRefresh& r = *s->refresh;
    std::string text = s->how->text(r.StatusId());
    if (r.StatusId() == ProviderRefresh::kDownloading) {
        char buf[256];
        std::snprintf(buf, sizeof buf, text.c_str(), r.Current(), r.Count());
        text = buf;
    }
    SetDlgItemTextA(dlg, kStatus, text.c_str());
    SendDlgItemMessageA(dlg, kProgress, PBM_SETPOS, static_cast<WPARAM>(r.Progress()), 0);
    if (r.GetState() == ProviderRefresh::State::Failed) {
        NetAnim_ShowEnd(dlg, kAnimation, kEndPicture, s->how->module, s->how->endPicture);
        SetDlgItemTextA(dlg, IDCANCEL, s->how->text(ProviderRefresh::kContinue).c_str());
    } else if (r.GetState() == ProviderRefresh::State::Complete) {
        NetAnim_ShowEnd(dlg, kAnimation, kEndPicture, s->how->module, s->how->endPicture);
    }
}

INT_PTR CALLBACK RefreshDialogProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = reinterpret_cast<RefreshDialogState*>(GetWindowLongPtrA(dlg, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG: {
            s = reinterpret_cast<RefreshDialogState*>(lp);
            SetWindowLongPtrA(dlg, DWLP_USER, lp);
            KwWndCenter(dlg, GetParent(dlg), POINT{0, 0}, 0x8001);
            NetAnim_MakeBar(dlg, kProgress, 7, 48, 226, 9);
            NetAnim_Start(dlg, kAnimation, s->how->module, s->how->animation);
            s->session = new CKwInet();
            s->session->Open(s->how->component);
            s->session->SetNotifyWindow(dlg);
            s->refresh = s->how->make(s->session);
            s->refresh->Start(s->listUrl);
            ShowRefreshStatus(dlg, s);
            return TRUE;
        }
        case WM_KWINET_COMPLETE:
            if (s && s->refresh && !s->refresh->Finished()) {
                s->refresh->OnComplete();
                ShowRefreshStatus(dlg, s);
                if (s->refresh->GetState() == ProviderRefresh::State::Complete) {
                    if (s->refresh->ReloadFailed())
                        KwMessageBox(dlg, s->how->text(ProviderRefresh::kReloadFailed).c_str(),
                                     s->how->errorCaption.empty() ? nullptr : s->how->errorCaption.c_str(),
                                     MB_OK | MB_ICONERROR);
                    EndDialog(dlg, IDOK);
                }
            }
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wp) == IDCANCEL && s) {
                if (s->refresh->Finished()) {
                    EndDialog(dlg, IDOK);
                } else {
                    s->session->CancelRequest();
                    EndDialog(dlg, IDCANCEL);
                }
            }
            return TRUE;
        case WM_DESTROY:
            NetAnim_Release(dlg, kEndPicture);
            if (s) {
                if (s->session) {
                    s->session->SetNotifyWindow(nullptr);
                    s->session->Release();
                }
                delete s->refresh;
                s->session = nullptr;
                s->refresh = nullptr;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

INT_PTR ProviderRefreshDlg_Show(HWND parent, const char* listUrl, const ProviderRefreshDialog& how) {
    RefreshDialogState s{listUrl, &how};
    return DialogBoxParamA(how.module, MAKEINTRESOURCEA(204), parent, RefreshDialogProc, reinterpret_cast<LPARAM>(&s));
}
