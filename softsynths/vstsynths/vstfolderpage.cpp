// The class's "VSTi Soft Synth" page: the default search folder, the two alternate folders with
// their Browse buttons, and the list of instruments with a check box each that offers the
// instrument to the application; Refresh probes every folder again. Changing a folder scans it
// at once. An instrument that has an instance cannot be switched off. UI thread.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "kernel/explorer/filedlgs.h"
#include "platform/commctrl.h"
#include "platform/commctrl_views.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/module.h"
#include "platform/proppage.h"
#include "platform/prsht.h"
#include "platform/text.h"
#include "platform/window.h"
#include "softsynths/vstsynths/vstsynth.h"

namespace vsti {

namespace {

constexpr WORD kPageDialog = 1387;
// Lies in the WM_APP range (0x8000 and up), so no system message uses the number. PageProc takes
// lParam as the entry to name in the status line.
constexpr UINT kProbeMessage = 0x8001;

// Finds the module that contains this very function, so resources load from this library and not
// from the program that hosts it. The reference count is left alone, so nobody has to free the
// handle.
HMODULE Module() {
    HMODULE m = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&Module), &m);
    return m;
}

// The string resource wins; the built-in text is used only when the resource is absent, and an
// identifier without either gives an empty string. `size` must be at least 1.
void LoadText(UINT id, char* buffer, int size) {
    buffer[0] = 0;
    if (LoadStringA(Module(), id, buffer, size) > 0) return;
    const char* text = "";
    switch (id) {
    case 1005: text = "VSTi Soft Synth"; break;
    case 1008: text = " "; break;
    case 1009: text = "Name"; break;
    case 1010: text = "Vendor"; break;
    case 1011: text = "Location"; break;
    case 1014: text = "Browse for VSTi Folder"; break;
    // Probed uses this text as a printf format, so a resource in its place must carry the same
    // single %s.
    case 1020: text = "Adding %s instrument"; break;
    case 1023:
        text = "This command will rescan all folders selected for VST Instruments.\n\nAre you sure you want to proceed?";
        break;
    default: break;
    }
    std::strncpy(buffer, text, size_t(size) - 1);
    // strncpy leaves no terminator when the text fills the buffer, so the last byte is set by
    // hand.
    buffer[size - 1] = 0;
}

INT_PTR CALLBACK PageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The page works with its objects and its window arriving in either order: SetObjects fills the
// list if the dialog exists, Init fills it when the dialog comes later, and Fill returns while
// either is missing. What the user changes goes straight into the class; nothing is held back for
// Apply.
class VstFolderPage final : public KwComObject<IPropertyPage> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IPropertyPage);
    }
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override {
        // The new site is referenced before the old one is released, so being given the same site
        // again cannot destroy it in between.
        if (site) site->AddRef();
        if (site_) site_->Release();
        site_ = site;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL) override {
        if (!rect) return E_POINTER;
        // The list view's window class has to be registered before a dialog template that uses it
        // is created.
        InitCommonControls();
        // WM_INITDIALOG is handled inside this call, so Init has already run, and filled the list
        // if a class is set, when it returns.
        window_ = CreateDialogParamA(Module(), MAKEINTRESOURCEA(kPageDialog), parent, &PageProc, LPARAM(this));
        if (!window_) return E_UNEXPECTED;
        ShowWindow(window_, SW_SHOW);
        MoveWindow(window_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
        return S_OK;
    }
    // The class is kept, so a later Activate shows the list again. With window_ null, Show, Move
    // and SetObjects leave the window alone.
    HRESULT STDMETHODCALLTYPE Deactivate() override {
        if (window_) DestroyWindow(window_);
        window_ = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override {
        if (!info) return E_POINTER;
        const ULONG cb = std::min<ULONG>(info->cb, 28);
        PROPPAGEINFO filled{};
        filled.cb = cb;
        char title[64];
        LoadText(1005, title, sizeof title);
        // A length of -1 makes the count include the terminator, so `n` is the full allocation in
        // characters.
        const int n = MultiByteToWideChar(CP_ACP, 0, title, -1, nullptr, 0);
        filled.pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(size_t(n) * sizeof(WCHAR)));
        if (filled.pszTitle) MultiByteToWideChar(CP_ACP, 0, title, -1, filled.pszTitle, n);
        filled.size = SIZE{3276, 3276};
        std::memcpy(info, &filled, std::min<size_t>(cb, sizeof filled));
        // The title belongs to the caller only if the caller's structure was large enough to
        // receive the pointer; otherwise nobody else could free it.
        if (cb < offsetof(PROPPAGEINFO, pszTitle) + sizeof(LPOLESTR)) CoTaskMemFree(filled.pszTitle);
        return S_OK;
    }
    // Takes exactly one object; a count of 0 detaches the page. The object is asked for its public
    // interface first, then through that for the class itself, so a foreign implementation of the
    // interface is turned away with E_NOINTERFACE.
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override {
        if (count > 1) return E_UNEXPECTED;
        Drop();
        if (count == 0) return S_OK;
        if (!objects || !objects[0]) return E_POINTER;
        HRESULT hr = objects[0]->QueryInterface(IID_IKWSoftSynthClass, reinterpret_cast<void**>(&iface_));
        if (FAILED(hr)) return hr;
        void* self = nullptr;
        if (FAILED(iface_->QueryDriverInterface(IID_VstSynthClassSelf, &self)) || !self) {
            Drop();
            return E_NOINTERFACE;
        }
        class_ = static_cast<VstSynthClass*>(self);
        class_->Release();  // the interface keeps the reference
        if (window_) Fill();
        return S_OK;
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
    HRESULT STDMETHODCALLTYPE IsPageDirty() override { return dirty_ ? S_OK : S_FALSE; }
    // Check boxes and folders have taken effect by now, so only the mark is cleared.
    HRESULT STDMETHODCALLTYPE Apply() override {
        dirty_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

    // --- the dialog ---

    void Init(HWND dialog) {
        // Set here as well as in Activate, because this runs before CreateDialogParamA has
        // returned the handle and Fill does nothing without it.
        window_ = dialog;
        HWND list = GetDlgItem(dialog, kPageList);
        // A mask of 0 in wParam applies all the styles given.
        SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                     LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
        if (HFONT ui = reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT))) SendMessageA(list, WM_SETFONT, WPARAM(ui), FALSE);
        for (int c = 0; c < 4; ++c) {
            char text[32];
            // Column c takes text 1008 + c: a blank heading over the check boxes, then Name,
            // Vendor and Location.
            LoadText(UINT(1008 + c), text, sizeof text);
            LVCOLUMNA column{};
            column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
            column.cx = c == 0 ? 24 : 100;
            column.pszText = text;
            column.iSubItem = c;
            SendMessageA(list, LVM_INSERTCOLUMNA, WPARAM(c), LPARAM(&column));
        }
        ShowWindow(GetDlgItem(dialog, kPageStatus), SW_HIDE);
        Fill();
    }

    // Rebuilds the folder fields and the rows from the class. filling_ stays set throughout,
    // because inserting rows and setting their check state raises the same notification as a
    // click, and OnItemChanged would take it for the user's choice.
    void Fill() {
        if (!window_ || !class_) return;
        filling_ = true;
        char folder[260];
        for (int i = 0; i < 3; ++i) {
            // Index 0 is the default folder, 1 and 2 are the alternates.
            class_->GetFolder(ULONG(i), folder, sizeof folder);
            SetDlgItemTextA(window_, i == 0 ? kPageDefaultFolder : i == 1 ? kPageFolder1 : kPageFolder2, folder);
        }
        HWND list = GetDlgItem(window_, kPageList);
        SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
        int row = 0;
        for (VstSynthEntry& e : class_->Entries()) {
            // Libraries that are no instruments are not shown; instruments without an editor are.
            if (e.flags & kEntryNotInstrument) continue;
            LVITEMA item{};
            item.mask = LVIF_TEXT | LVIF_PARAM;
            item.iItem = row;
            item.pszText = const_cast<char*>("");
            // The row points at the class's own entry, so rows must be gone before a rescan
            // changes the entries; Scan deletes them first.
            item.lParam = LPARAM(&e);
            // The index the list answers with is used for the columns and the check state, not the
            // one asked for. A row that could not be inserted is passed over.
            const int at = int(SendMessageA(list, LVM_INSERTITEMA, 0, LPARAM(&item)));
            if (at < 0) continue;
            const char* texts[3] = {e.name, e.vendor, e.path};
            for (int c = 0; c < 3; ++c) {
                LVITEMA sub{};
                sub.iSubItem = c + 1;
                sub.pszText = const_cast<char*>(texts[c]);
                SendMessageA(list, LVM_SETITEMTEXTA, WPARAM(at), LPARAM(&sub));
            }
            LVITEMA state{};
            state.stateMask = LVIS_STATEIMAGEMASK;
            // State image 1 is an empty box and 2 a ticked one. The macro shifts the index up by
            // 12 bits, so 2 becomes 0x2000; OnItemChanged shifts it back.
            state.state = INDEXTOSTATEIMAGEMASK((e.flags & kEntryEnabled) ? 2 : 1);
            SendMessageA(list, LVM_SETITEMSTATE, WPARAM(at), LPARAM(&state));
            ++row;
        }
        // Without rows there is no content to measure, so the columns are fitted to their
        // headings.
        for (int c = 0; c < 4; ++c)
            SendMessageA(list, LVM_SETCOLUMNWIDTH, WPARAM(c), row ? LVSCW_AUTOSIZE : LVSCW_AUTOSIZE_USEHEADER);
        filling_ = false;
        InvalidateRect(window_, nullptr, TRUE);
    }

    // A check box changed.
    void OnItemChanged(const NMLISTVIEW* change) {
        // Selection and focus changes arrive as state changes too. Only a difference in the state
        // image bits means that a box was ticked or cleared.
        if (filling_ || !(change->uChanged & LVIF_STATE) || !((change->uNewState ^ change->uOldState) & LVIS_STATEIMAGEMASK))
            return;
        auto* e = reinterpret_cast<VstSynthEntry*>(change->lParam);
        if (!e) return;
        HWND list = GetDlgItem(window_, kPageList);
        const bool on = ((change->uNewState & LVIS_STATEIMAGEMASK) >> 12) == 2;
        if (e->useCount != 0) {
            // In use: it cannot be switched.
            if (on != ((e->flags & kEntryEnabled) != 0)) {
                // Putting the tick back raises the notification once more; the flag keeps that
                // from being handled as a new click.
                filling_ = true;
                LVITEMA state{};
                state.stateMask = LVIS_STATEIMAGEMASK;
                state.state = INDEXTOSTATEIMAGEMASK((e->flags & kEntryEnabled) ? 2 : 1);
                SendMessageA(list, LVM_SETITEMSTATE, WPARAM(change->iItem), LPARAM(&state));
                filling_ = false;
            }
            return;
        }
        const DWORD was = e->flags;
        e->flags = on ? (e->flags | kEntryEnabled) : (e->flags & ~kEntryEnabled);
        // The site and the class hear of it only when the enabled bit really moved.
        if (e->flags != was) {
            dirty_ = true;
            if (site_) site_->OnStatusChange(PROPPAGESTATUS_DIRTY);
            class_->MarkChanged();
        }
    }

    // Rescans with the page locked: rows go first because they point at entries, then the input
    // controls are disabled so no second scan can be started from them. Fill brings the result
    // back at the end.
    void Scan() {
        if (!class_) return;
        HWND list = GetDlgItem(window_, kPageList);
        filling_ = true;
        SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
        filling_ = false;
        HWND status = GetDlgItem(window_, kPageStatus);
        ShowWindow(status, SW_SHOW);
        const int controls[] = {kPageDefaultFolder, kPageFolder1, kPageBrowse1, kPageFolder2, kPageBrowse2, kPageRefresh};
        // Disabling the control that has the focus would lose it, so it is remembered and given
        // back if that window still exists.
        HWND focus = GetFocus();
        for (int id : controls) EnableWindow(GetDlgItem(window_, id), FALSE);
        // Set only across the rescan. Should the dialog receive messages meanwhile, PageProc sees
        // the flag and refuses to let the page be left or cancelled.
        scanning_ = true;
        VstSynthClass_Rescan(class_, true, window_);
        scanning_ = false;
        for (int id : controls) EnableWindow(GetDlgItem(window_, id), TRUE);
        if (focus && IsWindow(focus)) SetFocus(focus);
        ShowWindow(status, SW_HIDE);
        Fill();
    }

    // Runs when an alternate folder field loses the focus. Text equal to the stored folder,
    // ignoring case, ends it here, so merely tabbing through the field starts no scan.
    void FolderEdited(int edit) {
        if (!class_) return;
        const ULONG index = edit == kPageFolder1 ? 1 : 2;
        char text[260] = {}, stored[260] = {};
        GetDlgItemTextA(window_, edit, text, sizeof text);
        class_->GetFolder(index, stored, sizeof stored);
        if (lstrcmpiA(text, stored) == 0) return;
        VstSynthClass_SetFolder(class_, index, text);
        Scan();
    }

    // Starts the chooser at the stored folder and scans only if the answer differs. Trailing
    // separators are cut before comparing, so "/synths/" equals a stored "/synths"; the root "/"
    // stays, as the loop stops at one character.
    void Browse(int button) {
        if (!class_) return;
        const ULONG index = button == kPageBrowse1 ? 1 : 2;
        char title[64], path[MAX_PATH] = {}, stored[MAX_PATH] = {};
        LoadText(1014, title, sizeof title);
        class_->GetFolder(index, stored, sizeof stored);
        std::memcpy(path, stored, sizeof path);
        if (KwSelectDirectoryDlgEx(window_, title, path, sizeof path, stored[0] ? 1 : 0, FALSE) != S_OK) return;
        // The chooser answers with a trailing separator.
        size_t n = std::strlen(path);
        while (n > 1 && path[n - 1] == '/') path[--n] = 0;
        if (lstrcmpiA(path, stored) == 0) return;
        VstSynthClass_SetFolder(class_, index, path);
        // Shown before the scan, since Fill would bring it in only afterwards.
        SetDlgItemTextA(window_, button == kPageBrowse1 ? kPageFolder1 : kPageFolder2, path);
        Scan();
    }

    void Refresh() {
        char question[256];
        LoadText(1023, question, sizeof question);
        char caption[64];
        LoadText(1005, caption, sizeof caption);
        // No is the default button, so a stray Enter does not start a full rescan.
        if (MessageBoxA(window_, question, caption, MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION) != IDYES) return;
        // Repaints what the message box covered before the scan occupies this thread.
        UpdateWindow(window_);
        Scan();
    }

    void Probed(const VstSynthEntry* e) {
        char format[64], text[160];
        LoadText(1020, format, sizeof format);
        std::snprintf(text, sizeof text, format, e ? e->name : "");
        SetDlgItemTextA(window_, kPageStatus, text);
        // Painted at once, because a scan in progress may leave no idle time for an ordinary
        // repaint.
        UpdateWindow(GetDlgItem(window_, kPageStatus));
    }

    // Left and top edges stay as they are; right edges follow the page, and Refresh also follows
    // the bottom. In a client area 400 wide with a 60 wide Browse button, the button starts at 400
    // - 7 - 60 = 333 and its field ends 4 before it, at 329. Minimum sizes keep the list and the
    // fields from collapsing in a tiny page.
    void Layout() {
        RECT rc;
        GetClientRect(window_, &rc);
        const int margin = 7;
        auto place = [&](int id) {
            RECT r;
            HWND w = GetDlgItem(window_, id);
            GetWindowRect(w, &r);
            // GetWindowRect answers in screen coordinates, while MoveWindow places a child in its
            // parent's; both corners are converted.
            MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&r), 2);
            return r;
        };
        for (int id : {kPageList, kPageStatus}) {
            RECT r = place(id);
            int bottom = r.bottom;
            if (id == kPageList) bottom = std::max<int>(r.top + 40, rc.bottom - margin - 20);
            MoveWindow(GetDlgItem(window_, id), r.left, r.top, std::max<int>(10, rc.right - margin - r.left),
                       id == kPageList ? bottom - r.top : r.bottom - r.top, TRUE);
        }
        const int edits[3][2] = {{kPageDefaultFolder, 0}, {kPageFolder1, kPageBrowse1}, {kPageFolder2, kPageBrowse2}};
        for (const auto& pair : edits) {
            RECT e = place(pair[0]);
            int right = rc.right - margin;
            if (pair[1]) {
                RECT b = place(pair[1]);
                const int w = b.right - b.left;
                MoveWindow(GetDlgItem(window_, pair[1]), rc.right - margin - w, b.top, w, b.bottom - b.top, TRUE);
                right = rc.right - margin - w - 4;
            } else {
                // The default folder has no button; it leaves the width of one free so that all
                // three fields end at the same edge.
                RECT b = place(kPageBrowse1);
                right = rc.right - margin - (b.right - b.left) - 4;
            }
            MoveWindow(GetDlgItem(window_, pair[0]), e.left, e.top, std::max<int>(10, right - e.left), e.bottom - e.top,
                       TRUE);
        }
        RECT refresh = place(kPageRefresh);
        const int w = refresh.right - refresh.left;
        MoveWindow(GetDlgItem(window_, kPageRefresh), rc.right - margin - w, rc.bottom - margin - (refresh.bottom - refresh.top),
                   w, refresh.bottom - refresh.top, TRUE);
    }

    bool Scanning() const { return scanning_; }

private:
    ~VstFolderPage() override {
        Drop();
        if (site_) site_->Release();
    }
    // class_ holds no reference of its own, so it must be cleared together with the interface that
    // keeps the object alive.
    void Drop() {
        if (iface_) iface_->Release();
        iface_ = nullptr;
        class_ = nullptr;
    }

    IPropertyPageSite* site_ = nullptr;
    IKWSoftSynthClass* iface_ = nullptr;
    VstSynthClass* class_ = nullptr;
    HWND window_ = nullptr;
    bool dirty_ = false;
    // True while the page itself changes the list, so OnItemChanged ignores the notifications.
    bool filling_ = false;
    bool scanning_ = false;
};

// The page pointer is stored at WM_INITDIALOG; messages that come earlier find null, hence the
// checks. As in any dialog procedure, TRUE means handled, and a result for the sender goes through
// DWLP_MSGRESULT.
INT_PTR CALLBACK PageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* page = reinterpret_cast<VstFolderPage*>(GetWindowLongPtrA(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        page = reinterpret_cast<VstFolderPage*>(lParam);
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        if (page) page->Init(dialog);
        return TRUE;
    case WM_ERASEBKGND: {
        RECT rc;
        GetClientRect(dialog, &rc);
        FillRect(reinterpret_cast<HDC>(wParam), &rc, GetSysColorBrush(COLOR_BTNFACE));
        SetWindowLongPtrA(dialog, DWLP_MSGRESULT, TRUE);
        return TRUE;
    }
    case WM_SIZE:
        if (page) page->Layout();
        return TRUE;
    case WM_COMMAND:
        if (!page) return FALSE;
        switch (LOWORD(wParam)) {
        case kPageFolder1:
        case kPageFolder2:
            // Waits until the field is left, so a half-typed path is not scanned.
            if (HIWORD(wParam) == EN_KILLFOCUS) page->FolderEdited(LOWORD(wParam));
            return TRUE;
        case kPageBrowse1:
        case kPageBrowse2: page->Browse(LOWORD(wParam)); return TRUE;
        case kPageRefresh: page->Refresh(); return TRUE;
        default: return FALSE;
        }
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (!page || !header) return FALSE;
        if (header->idFrom == UINT_PTR(kPageList) && header->code == LVN_ITEMCHANGED)
            page->OnItemChanged(reinterpret_cast<const NMLISTVIEW*>(lParam));
        // TRUE as the message result keeps the page active, or the sheet open, until the scan is
        // over.
        if ((header->code == PSN_KILLACTIVE || header->code == PSN_QUERYCANCEL) && page->Scanning()) {
            SetWindowLongPtrA(dialog, DWLP_MSGRESULT, TRUE);
            return TRUE;
        }
        return FALSE;
    }
    default:
        if (message == kProbeMessage && page) {
            page->Probed(reinterpret_cast<const VstSynthEntry*>(lParam));
            return TRUE;
        }
        return FALSE;
    }
}

}  // namespace

HRESULT VstFolderPage_Create(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* page = new (std::nothrow) VstFolderPage;
    if (!page) return E_OUTOFMEMORY;
    // Holds the page across the query. The Release afterwards leaves the caller's reference, or
    // destroys the page if the interface was refused.
    page->AddRef();
    const HRESULT hr = page->QueryInterface(iid, out);
    page->Release();
    return hr;
}

}  // namespace vsti
