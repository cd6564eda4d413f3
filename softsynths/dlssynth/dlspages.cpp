// The synth's "Voices" page: the manager's voice sets in a drop-down list (the synth's own
// selected; choosing another makes it the synth's set) and the instruments of the synth's set,
// one row each with its type ("Voice" or "Drum Kit"), name, program and bank.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/commctrl.h"
#include "platform/commctrl_views.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/module.h"
#include "platform/proppage.h"
#include "platform/text.h"
#include "platform/window.h"
#include "softsynths/dlssynth/dlssynth.h"

namespace dls {

namespace {

constexpr WORD kVoicesDialog = 1388;
constexpr int kIdSets = 1564;
constexpr int kIdInstruments = 1236;

HMODULE Module() {
    HMODULE m = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&Module), &m);
    return m;
}

INT_PTR CALLBACK VoicesProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

class DlsVoicesPage final : public KwComObject<IPropertyPage> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IPropertyPage);
    }
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override {
        if (site) site->AddRef();
        if (site_) site_->Release();
        site_ = site;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL) override {
        if (!rect) return E_POINTER;
        InitCommonControls();
        window_ = CreateDialogParamA(Module(), MAKEINTRESOURCEA(kVoicesDialog), parent, &VoicesProc, LPARAM(this));
        if (!window_) return E_UNEXPECTED;
        ShowWindow(window_, SW_SHOW);
        MoveWindow(window_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Deactivate() override {
        if (window_) DestroyWindow(window_);
        window_ = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override {
        if (!info) return E_POINTER;
        const ULONG cb = std::min<ULONG>(info->cb, sizeof(PROPPAGEINFO));
        PROPPAGEINFO filled{};
        filled.cb = cb;
        char title[64];
        LoadText(1033, title, sizeof title);
        const int n = MultiByteToWideChar(CP_ACP, 0, title, -1, nullptr, 0);
        filled.pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(size_t(n) * sizeof(WCHAR)));
        if (filled.pszTitle) MultiByteToWideChar(CP_ACP, 0, title, -1, filled.pszTitle, n);
        filled.size = SIZE{420, 300};
        std::memcpy(info, &filled, cb);
        if (cb < offsetof(PROPPAGEINFO, pszTitle) + sizeof(LPOLESTR)) CoTaskMemFree(filled.pszTitle);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override {
        if (count > 1) return E_UNEXPECTED;
        Drop();
        if (count == 0) return S_OK;
        if (!objects || !objects[0]) return E_POINTER;
        HRESULT hr = objects[0]->QueryInterface(IID_IKWMIDIOutPort2, reinterpret_cast<void**>(&second_));
        if (SUCCEEDED(hr)) hr = second_->QueryCollectionManager(reinterpret_cast<void**>(&manager_));
        if (FAILED(hr)) Drop();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Show(UINT command) override {
        if (window_) ShowWindow(window_, int(command));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) override {
        if (!rect) return E_POINTER;
        if (window_) MoveWindow(window_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsPageDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Apply() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

    // The two lists from the manager and the synth's set.
    void FillSets(HWND dialog) {
        HWND sets = GetDlgItem(dialog, kIdSets);
        SendMessageA(sets, CB_RESETCONTENT, 0, 0);
        if (!manager_ || !second_) return;
        DlsCollectionRecord current{};
        current.size = sizeof current;
        second_->GetVoiceSet(&current);
        LONG selected = -1;
        manager_->FindCollection(&selected, &current);
        for (LONG i = 0;; ++i) {
            DlsCollectionRecord r{};
            r.size = sizeof r;
            if (manager_->GetCollection(i, &r) != S_OK) break;
            r.name[sizeof r.name - 1] = 0;
            const LRESULT at = SendMessageA(sets, CB_ADDSTRING, 0, LPARAM(r.name[0] ? r.name : r.path));
            SendMessageA(sets, CB_SETITEMDATA, WPARAM(at), LPARAM(i));
            if (i == selected) SendMessageA(sets, CB_SETCURSEL, WPARAM(at), 0);
        }
        FillInstruments(dialog, selected);
    }
    void FillInstruments(HWND dialog, LONG set) {
        HWND list = GetDlgItem(dialog, kIdInstruments);
        SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
        if (!manager_ || set < 0) return;
        char voice[32], drum[32];
        LoadText(1043, voice, sizeof voice);
        LoadText(1044, drum, sizeof drum);
        for (LONG i = 0;; ++i) {
            DlsInstrumentRecord info{};
            info.size = sizeof info;
            if (manager_->GetInstrumentInfo(i, set, &info) != S_OK) break;
            info.name[sizeof info.name - 1] = 0;
            char program[8], msb[8], lsb[8];
            std::snprintf(program, sizeof program, "%u", info.patch & 0x7F);
            std::snprintf(msb, sizeof msb, "%u", (info.patch >> 16) & 0xFF);
            std::snprintf(lsb, sizeof lsb, "%u", (info.patch >> 8) & 0xFF);
            const char* texts[5] = {(info.patch & 0x80000000u) ? drum : voice, info.name, program, msb, lsb};
            LVITEMA item{};
            item.mask = LVIF_TEXT;
            item.iItem = int(i);
            item.pszText = const_cast<char*>(texts[0]);
            const int row = int(SendMessageA(list, LVM_INSERTITEMA, 0, LPARAM(&item)));
            for (int c = 1; c < 5; ++c) {
                LVITEMA sub{};
                sub.iSubItem = c;
                sub.pszText = const_cast<char*>(texts[c]);
                SendMessageA(list, LVM_SETITEMTEXTA, WPARAM(row), LPARAM(&sub));
            }
        }
    }
    void Choose(HWND dialog) {
        HWND sets = GetDlgItem(dialog, kIdSets);
        const LRESULT at = SendMessageA(sets, CB_GETCURSEL, 0, 0);
        if (at < 0 || !manager_ || !second_) return;
        const LONG index = LONG(SendMessageA(sets, CB_GETITEMDATA, WPARAM(at), 0));
        DlsCollectionRecord r{};
        r.size = sizeof r;
        if (manager_->GetCollection(index, &r) == S_OK && SUCCEEDED(second_->SetVoiceSet(&r))) FillInstruments(dialog, index);
    }

private:
    ~DlsVoicesPage() override {
        if (window_) DestroyWindow(window_);
        Drop();
        if (site_) site_->Release();
    }
    void Drop() {
        if (manager_) manager_->Release();
        if (second_) second_->Release();
        manager_ = nullptr;
        second_ = nullptr;
    }
    HWND window_ = nullptr;
    IPropertyPageSite* site_ = nullptr;
    IKWMIDIOutPort2* second_ = nullptr;
    IDlsCollectionManager* manager_ = nullptr;
};

void AddColumns(HWND list) {
    SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT);
    const UINT ids[5] = {1042, 1038, 1039, 1040, 1041};
    const int widths[5] = {70, 150, 55, 65, 65};
    for (int c = 0; c < 5; ++c) {
        char text[32];
        LoadText(ids[c], text, sizeof text);
        LVCOLUMNA column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.cx = widths[c];
        column.pszText = text;
        column.iSubItem = c;
        SendMessageA(list, LVM_INSERTCOLUMNA, WPARAM(c), LPARAM(&column));
    }
}

INT_PTR CALLBACK VoicesProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* page = reinterpret_cast<DlsVoicesPage*>(GetWindowLongPtrA(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        AddColumns(GetDlgItem(dialog, kIdInstruments));
        reinterpret_cast<DlsVoicesPage*>(lParam)->FillSets(dialog);
        return TRUE;
    case WM_COMMAND:
        if (page && LOWORD(wParam) == kIdSets && HIWORD(wParam) == CBN_SELCHANGE) page->Choose(dialog);
        return TRUE;
    case WM_ERASEBKGND: {
        RECT rc;
        GetClientRect(dialog, &rc);
        FillRect(reinterpret_cast<HDC>(wParam), &rc, GetSysColorBrush(COLOR_BTNFACE));
        return TRUE;
    }
    default: return FALSE;
    }
}

}  // namespace

HRESULT DlsPages_CreateVoicesPage(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* page = new (std::nothrow) DlsVoicesPage();
    if (!page) return E_OUTOFMEMORY;
    page->AddRef();
    const HRESULT hr = page->QueryInterface(iid, out);
    page->Release();
    return hr;
}

}  // namespace dls
