// The publishing provider refresh dialog: drives ProviderRefresh with the session's completion messages.
#include <string>
#include <utility>

#include "kernel/foundation/msgbox.h"
#include "kwpublish/publish.h"
#include "netshared/kwinternet.h"
#include "platform/commctrl.h"
#include "platform/dialog.h"

namespace {

constexpr int kStatus = 100;
constexpr int kProgress = 101;

struct PublishRefreshState {
    const char* listUrl;
    bool force;
    HKWMETRIC settings;
    ProviderRefresh::ReloadFn reload;
    CKwInet* session = nullptr;
    ProviderRefresh* refresh = nullptr;
};

void ShowRefreshState(HWND dlg, PublishRefreshState* s) {
    const ProviderRefresh& r = *s->refresh;
    std::string text = Publish_Text(r.StatusId() - 13);
    if (r.StatusId() == ProviderRefresh::kDownloading) {
        char buf[256];
        snprintf(buf, sizeof buf, text.c_str(), r.Current(), r.Count());
        text = buf;
    }
    SetDlgItemTextA(dlg, kStatus, text.c_str());
    SendDlgItemMessageA(dlg, kProgress, PBM_SETPOS, static_cast<WPARAM>(r.Progress()), 0);
    if (r.GetState() == ProviderRefresh::State::Failed)
        SetDlgItemTextA(dlg, IDCANCEL, Publish_Text(ProviderRefresh::kContinue - 13).c_str());
}

INT_PTR CALLBACK PublishRefreshProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = reinterpret_cast<PublishRefreshState*>(GetWindowLongPtrA(dlg, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG: {
            s = reinterpret_cast<PublishRefreshState*>(lp);
            SetWindowLongPtrA(dlg, DWLP_USER, lp);
            RECT r;
            GetClientRect(dlg, &r);
            HWND bar = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, 10, 30, r.right - 20, 14, dlg,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(kProgress)), nullptr, nullptr);
            SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
            s->session = new CKwInet();
            s->session->Open("kwpublish");
            s->session->SetNotifyWindow(dlg);
            s->refresh = new ProviderRefresh(s->session, PublishProviderList_Folder, s->reload, s->force);
            s->refresh->Start(s->listUrl);
            ShowRefreshState(dlg, s);
            return TRUE;
        }
        case WM_KWINET_COMPLETE:
            if (s && s->refresh && !s->refresh->Finished()) {
                s->refresh->OnComplete();
                ShowRefreshState(dlg, s);
                if (s->refresh->GetState() == ProviderRefresh::State::Complete) {
                    if (s->refresh->ReloadFailed())
                        KwMessageBox(dlg, Publish_Text(ProviderRefresh::kReloadFailed - 13).c_str(), nullptr, MB_OK | MB_ICONERROR);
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

INT_PTR PublishRefreshDlg_Run(HWND parent, const char* listUrl, bool force, HKWMETRIC settings,
                               ProviderRefresh::ReloadFn reload) {
    PublishRefreshState s{listUrl, force, settings, std::move(reload)};
    return DialogBoxParamA(Publish_Module(), MAKEINTRESOURCEA(204), parent, PublishRefreshProc, reinterpret_cast<LPARAM>(&s));
}
