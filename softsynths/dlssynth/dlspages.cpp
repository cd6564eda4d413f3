// The library's two property pages. The synth's "Voices" page: the manager's voice sets in a
// drop-down list (the synth's own selected; choosing another makes it the synth's set), a
// toolbar button that opens a DLS file as a voice set, and the instruments of the synth's set,
// one row each with its type ("Voice" or "Drum Kit"), name, program and bank. The class's
// "DLS Soft Synth" page: a label, an empty drop-down list and a load button, which it leaves
// alone.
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
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/msgbox.h"
#include "softsynths/dlssynth/dlssynth.h"

namespace dls {

namespace {

constexpr WORD kVoicesDialog = 1388;
constexpr WORD kClassDialog = 1387;
constexpr int kIdSets = 1564;
constexpr int kIdInstruments = 1236;
constexpr int kIdLabel = 1628;
constexpr int kIdToolbarPlace = 1282;
constexpr int kIdToolbar = 1283;
// One number has three uses that must agree: WM_COMMAND opens a set on it, the tooltip request is
// matched by it, and the help map lists it.
constexpr int kCmdOpenSet = 200;
// The toolbar's and the instrument list's pictures: 18 x 17 pixels on magenta, one row each for
// the normal, hot and disabled looks.
constexpr WORD kImagesBitmap = 1;
constexpr int kImageWidth = 18, kImageHeight = 17;
// Column numbers within one row of pictures, counted from 0. FillInstruments hands them to the
// list view, so a row must hold at least 24 pictures for the last of them to show.
constexpr int kImageDrumKit = 21, kImageName = 22, kImageVoice = 23;
constexpr DWORD kHelpMap[] = {kIdSets, 30000, kIdLabel, 30000, kCmdOpenSet, 30100, kIdInstruments, 30200,
                              DWORD(-1), 30200, 0, 0};

// Asks for the module that contains this very function, so dialogs and bitmaps come from the
// library and not from the program that loaded it. The reference count is left unchanged, so
// callers have no handle to free.
HMODULE Module() {
    HMODULE m = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&Module), &m);
    return m;
}

// Declared ahead because DlsPage creates its dialogs with these procedures, while VoicesProc calls
// DlsPage's methods and so has to follow the class.
INT_PTR CALLBACK VoicesProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK ClassPageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The three looks of the pictures, cut row by row from the library's bitmap; null where it
// cannot be read.
struct ImageRows {
    // Index 0 is the normal row, 1 the hot one and 2 the disabled one. A row stays null when the
    // bitmap has fewer rows or its own bitmap or list cannot be made.
    HIMAGELIST rows[3] = {};
    ImageRows() {
        // The strip loads as one list of whole columns (18 pixels wide, all rows high); each
        // row is drawn from it onto magenta and masked again.
        HIMAGELIST columns = ImageList_LoadImageA(Module(), MAKEINTRESOURCEA(kImagesBitmap), kImageWidth, 0,
                                                  RGB(255, 0, 255), IMAGE_BITMAP, 0);
        if (!columns) return;
        int width = 0, height = 0;
        ImageList_GetIconSize(columns, &width, &height);
        const int count = ImageList_GetImageCount(columns);
        // Rounds to the nearest whole row: a height of 51 gives (51 + 8) / 17 = 3, and 50 still
        // gives 3. The cap of 3 keeps r inside the array.
        const int rowCount = std::min(3, (height + kImageHeight / 2) / kImageHeight);
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
        for (int r = 0; r < rowCount; ++r) {
            // Made to match the screen and not dc: a new memory context holds a one-pixel
            // monochrome bitmap, and a bitmap made to match that would lose the colours.
            HBITMAP row = CreateCompatibleBitmap(screen, count * kImageWidth, kImageHeight);
            if (!row) continue;
            HGDIOBJ old = SelectObject(dc, row);
            const RECT all{0, 0, count * kImageWidth, kImageHeight};
            FillRect(dc, &all, magenta);
            for (int i = 0; i < count; ++i) ImageList_Draw(columns, i, dc, i * kImageWidth, -r * kImageHeight, ILD_NORMAL);
            // The bitmap has to leave the device context before the image list reads it and before
            // DeleteObject, which fails on a selected bitmap.
            SelectObject(dc, old);
            rows[r] = ImageList_Create(kImageWidth, kImageHeight, ILC_COLOR24 | ILC_MASK, count, 4);
            // The bitmap is count times 18 pixels wide, so this adds count pictures, and a
            // picture's index in the row equals its column in the strip.
            if (rows[r]) ImageList_AddMasked(rows[r], row, RGB(255, 0, 255));
            DeleteObject(row);
        }
        DeleteObject(magenta);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
        ImageList_Destroy(columns);
    }
    ~ImageRows() {
        for (HIMAGELIST list : rows)
            if (list) ImageList_Destroy(list);
    }
};

// Both pages paint the button face, answer the erase as done and take the font the kernel's way.
bool CommonPageMessage(HWND dialog, UINT message, WPARAM wParam) {
    // Both messages are handled from the window alone, because WM_SETFONT arrives before
    // WM_INITDIALOG has stored a page and the hidden measuring dialog has no page at all.
    if (message == WM_ERASEBKGND) {
        RECT rc;
        GetClientRect(dialog, &rc);
        // The brush belongs to the system and must not be deleted here.
        FillRect(reinterpret_cast<HDC>(wParam), &rc, GetSysColorBrush(COLOR_BTNFACE));
        return true;
    }
    if (message == WM_SETFONT) {
        KwSetDlgFont(dialog, reinterpret_cast<HFONT>(wParam));
        return true;
    }
    return false;
}

// One page of the library; `voices` tells the synth's "Voices" page from the class's page.
class DlsPage final : public KwComObject<IPropertyPage> {
public:
    // The flag is fixed for the page's life. It picks the dialog and its procedure, the title, and
    // the interface that SetObjects asks for.
    explicit DlsPage(bool voices) : voices_(voices) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IPropertyPage);
    }
    // The new site is referenced before the old one is released, so setting the same site again
    // cannot drop its last reference in between. A null site just lets go of the old one.
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override {
        if (site) site->AddRef();
        if (site_) site_->Release();
        site_ = site;
        if (site && !measured_.cx) {
            // The page's size, once, from its dialog made hidden over the desktop.
            HWND probe = CreateDialogParamA(Module(), MAKEINTRESOURCEA(DialogId()), GetDesktopWindow(),
                                            voices_ ? &VoicesProc : &ClassPageProc, 0);
            // When the dialog cannot be made, measured_ stays zero: GetPageInfo then answers its
            // fixed size, and the next call with a site tries again.
            if (probe) {
                RECT rc{};
                GetWindowRect(probe, &rc);
                measured_ = SIZE{rc.right - rc.left, rc.bottom - rc.top};
                DestroyWindow(probe);
            }
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL) override {
        if (!rect) return E_POINTER;
        InitCommonControls();
        // The page travels as lParam to WM_INITDIALOG, which fills the lists before this call
        // returns. window_ is not yet set at that time, so the methods used there take the dialog
        // as an argument. SetObjects must have run before, since it does not refill an open
        // dialog.
        window_ = CreateDialogParamA(Module(), MAKEINTRESOURCEA(DialogId()), parent,
                                     voices_ ? &VoicesProc : &ClassPageProc, LPARAM(this));
        if (!window_) return E_UNEXPECTED;
        ShowWindow(window_, SW_SHOW);
        MoveWindow(window_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
        return S_OK;
    }
    // The controls and their contents go with the window; the next Activate builds them again from
    // the synth. The null keeps Show, Move and the destructor off the dead handle.
    HRESULT STDMETHODCALLTYPE Deactivate() override {
        if (window_) DestroyWindow(window_);
        window_ = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override {
        if (!info) return E_POINTER;
        // The caller may know a shorter structure. A full one is filled locally and its first cb
        // bytes are copied, so memory past the caller's size is not touched.
        const ULONG cb = std::min<ULONG>(info->cb, sizeof(PROPPAGEINFO));
        PROPPAGEINFO filled{};
        filled.cb = cb;
        char title[64];
        LoadText(voices_ ? 1033 : 1032, title, sizeof title);
        // With a length of -1 the count includes the closing zero, so the allocation below needs
        // no extra unit. The title is passed to the caller, who frees it with CoTaskMemFree.
        const int n = MultiByteToWideChar(CP_ACP, 0, title, -1, nullptr, 0);
        filled.pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(size_t(n) * sizeof(WCHAR)));
        if (filled.pszTitle) MultiByteToWideChar(CP_ACP, 0, title, -1, filled.pszTitle, n);
        filled.size = measured_.cx ? measured_ : SIZE{420, 300};
        std::memcpy(info, &filled, cb);
        // If the caller's structure ends before the title pointer does, the caller never receives
        // the pointer and the text must be freed here. In a 64-bit build the pointer ends at byte
        // 16, so a cb of 8 takes this path.
        if (cb < offsetof(PROPPAGEINFO, pszTitle) + sizeof(LPOLESTR)) CoTaskMemFree(filled.pszTitle);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override {
        // Tested before Drop, so a call with too many objects leaves the page's present objects in
        // place. A count of zero is the way to make the page let go of them.
        if (count > 1) return E_UNEXPECTED;
        Drop();
        if (count == 0) return S_OK;
        if (!objects || !objects[0]) return E_POINTER;
        if (!voices_) return objects[0]->QueryInterface(IID_IKWSoftSynthClass, reinterpret_cast<void**>(&class_));
        HRESULT hr = objects[0]->QueryInterface(IID_IKWMIDIOutPort2, reinterpret_cast<void**>(&second_));
        if (SUCCEEDED(hr)) hr = second_->QueryCollectionManager(reinterpret_cast<void**>(&manager_));
        // Dropping after a half success keeps a rule the other methods lean on: the Voices page
        // holds both the port and its manager, or neither.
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
    // Choose and OpenSet change the synth at once, so there is no pending state to report here or
    // to carry out in Apply.
    HRESULT STDMETHODCALLTYPE IsPageDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Apply() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

    // The toolbar over the placeholder: one button that opens a voice set, with tips that
    // always show.
    void MakeToolbar(HWND dialog) {
        HWND place = GetDlgItem(dialog, kIdToolbarPlace);
        HWND sets = GetDlgItem(dialog, kIdSets);
        if (!place) return;
        RECT at{}, list{};
        GetWindowRect(place, &at);
        // The rectangle is passed as two points, which turns both of its corners from screen to
        // dialog coordinates in one call.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&at), 2);
        if (sets) {
            GetWindowRect(sets, &list);
            MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&list), 2);
        }
        ShowWindow(place, SW_HIDE);
        // The CCS styles stop the toolbar from docking itself to the top edge of the dialog and
        // from resizing itself. The 10 x 10 size is provisional until the button has been measured
        // below.
        HWND bar = CreateWindowExA(0, TOOLBARCLASSNAMEA, "",
                                   WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_NODIVIDER |
                                       CCS_NOPARENTALIGN | CCS_NORESIZE,
                                   at.left, at.top, 10, 10, dialog, reinterpret_cast<HMENU>(INT_PTR(kIdToolbar)),
                                   nullptr, nullptr);
        if (!bar) return;
        // The control needs the structure size before it can read any TBBUTTON, so this comes
        // before TB_ADDBUTTONSA.
        SendMessageA(bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
        SendMessageA(bar, TB_SETIMAGELIST, 0, LPARAM(images_.rows[0]));
        SendMessageA(bar, TB_SETHOTIMAGELIST, 0, LPARAM(images_.rows[1]));
        SendMessageA(bar, TB_SETDISABLEDIMAGELIST, 0, LPARAM(images_.rows[2]));
        TBBUTTON open{};
        open.iBitmap = 0;
        open.idCommand = kCmdOpenSet;
        open.fsState = TBSTATE_ENABLED;
        open.fsStyle = BTNS_AUTOSIZE;
        open.iString = -1;
        SendMessageA(bar, TB_ADDBUTTONSA, 1, LPARAM(&open));
        SendMessageA(bar, TB_AUTOSIZE, 0, 0);
        RECT button{};
        SendMessageA(bar, TB_GETITEMRECT, 0, LPARAM(&button));
        const int height = button.bottom - button.top + 2;
        // Centres the bar on the drop-down list. With the list from 10 to 31 and a height of 24,
        // the top is (41 - 24) / 2 = 8. Without the list the placeholder's own top is used.
        const int top = sets ? (list.top + list.bottom - height) / 2 : at.top;
        SetWindowPos(bar, nullptr, at.left, top, button.right + 2, height, SWP_NOZORDER | SWP_NOACTIVATE);
        if (HWND tips = reinterpret_cast<HWND>(SendMessageA(bar, TB_GETTOOLTIPS, 0, 0)))
            SetWindowLongA(tips, GWL_STYLE, GetWindowLongA(tips, GWL_STYLE) | LONG(TTS_ALWAYSTIP));
    }
    void SetUpInstrumentList(HWND list) {
        if (HFONT ui = reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT))) SendMessageA(list, WM_SETFONT, WPARAM(ui), FALSE);
        // A mask of 0 makes the given styles replace the whole extended style. Pictures in
        // sub-items must be on because the name column carries one.
        SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_SUBITEMIMAGES);
        SendMessageA(list, LVM_SETIMAGELIST, LVSIL_SMALL, LPARAM(images_.rows[1]));
        // The header texts in column order: type, name, program and the two bank bytes.
        // FillInstruments fills its texts array in the same order, so the two change together.
        const UINT ids[5] = {1042, 1038, 1039, 1040, 1041};
        for (int c = 0; c < 5; ++c) {
            char text[32];
            LoadText(ids[c], text, sizeof text);
            LVCOLUMNA column{};
            column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
            column.cx = 60;
            column.pszText = text;
            column.iSubItem = c;
            SendMessageA(list, LVM_INSERTCOLUMNA, WPARAM(c), LPARAM(&column));
        }
    }
    // Runs after the first fill. The last column, given this width, stretches over the space that
    // is left in the list.
    static void SizeColumnsToHeaders(HWND list) {
        for (int c = 0; c < 5; ++c) SendMessageA(list, LVM_SETCOLUMNWIDTH, WPARAM(c), LVSCW_AUTOSIZE_USEHEADER);
    }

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
        // The manager is asked for index after index until it answers something other than S_OK;
        // no count is fetched beforehand.
        for (LONG i = 0;; ++i) {
            DlsCollectionRecord r{};
            r.size = sizeof r;
            if (manager_->GetCollection(i, &r) != S_OK) break;
            r.name[sizeof r.name - 1] = 0;
            const LRESULT at = SendMessageA(sets, CB_ADDSTRING, 0, LPARAM(r.name[0] ? r.name : r.path));
            // The row in the drop-down need not equal the manager's index, for instance when the
            // control sorts its texts. The index is therefore kept as item data, where Choose
            // reads it back.
            SendMessageA(sets, CB_SETITEMDATA, WPARAM(at), LPARAM(i));
            // Selecting by message sends no CBN_SELCHANGE, so filling the list does not set the
            // synth's voice set again.
            if (i == selected) SendMessageA(sets, CB_SETCURSEL, WPARAM(at), 0);
        }
        // If the synth's set was not found, the index is still -1 and this just empties the
        // instrument list.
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
            // The patch packs everything in one number. 0x00080105 gives program 5, bank bytes 8
            // and 1, and type "Voice"; with the top bit also set, 0x80080105, it is a drum kit.
            // The largest value, 255, fits the small buffers.
            std::snprintf(program, sizeof program, "%u", info.patch & 0x7F);
            std::snprintf(msb, sizeof msb, "%u", (info.patch >> 16) & 0xFF);
            std::snprintf(lsb, sizeof lsb, "%u", (info.patch >> 8) & 0xFF);
            const bool kit = (info.patch & 0x80000000u) != 0;
            const char* texts[5] = {kit ? drum : voice, info.name, program, msb, lsb};
            LVITEMA item{};
            item.mask = LVIF_TEXT | LVIF_IMAGE;
            item.iItem = int(i);
            item.iImage = kit ? kImageDrumKit : kImageVoice;
            item.pszText = const_cast<char*>(texts[0]);
            // An insert can set the first column alone, so the other four follow through
            // LVM_SETITEMA, addressed by the row the control reports.
            const int row = int(SendMessageA(list, LVM_INSERTITEMA, 0, LPARAM(&item)));
            for (int c = 1; c < 5; ++c) {
                LVITEMA sub{};
                sub.mask = LVIF_TEXT | LVIF_IMAGE;
                sub.iItem = row;
                sub.iSubItem = c;
                sub.iImage = c == 1 ? kImageName : I_IMAGENONE;
                sub.pszText = const_cast<char*>(texts[c]);
                SendMessageA(list, LVM_SETITEMA, 0, LPARAM(&sub));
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
        // The instruments are shown after the synth has accepted the set, so the list is not
        // refilled when the change is refused.
        if (manager_->GetCollection(index, &r) == S_OK && SUCCEEDED(second_->SetVoiceSet(&r))) FillInstruments(dialog, index);
    }
    // "Open DLS Voice Set": a set other than the default that the file gave becomes the synth's.
    void OpenSet(HWND dialog) {
        if (!manager_ || !second_) return;
        // The cast relies on the manager being this library's own class, which is what
        // DlsOutPort2::QueryCollectionManager hands out.
        const LONG index = static_cast<DlsCollectionManager*>(manager_)->OpenVoiceSet(dialog);
        if (index <= 0) return;
        DlsCollectionRecord r{};
        r.size = sizeof r;
        // Both lists are filled again, unlike in Choose, because the opened set may be new to the
        // drop-down list.
        if (manager_->GetCollection(index, &r) == S_OK && SUCCEEDED(second_->SetVoiceSet(&r))) FillSets(dialog);
    }
    void OnHelp(HWND dialog, HELPINFO* info) {
        if (!info) return;
        // The hit test comes first because the next call reads the control id from the same
        // structure.
        KwHelp_HitTestToolbar(GetDlgItem(dialog, kIdToolbar), info);
        KwHelp_ContextPopupHelp(0, dialog, 0, info->iCtrlId, kHelpMap, nullptr);
    }

private:
    ~DlsPage() override {
        // The window goes first: it keeps an uncounted pointer to this page, and its controls use
        // the pictures in images_, which are destroyed after this body.
        if (window_) DestroyWindow(window_);
        Drop();
        if (site_) site_->Release();
    }
    WORD DialogId() const { return voices_ ? kVoicesDialog : kClassDialog; }
    void Drop() {
        if (manager_) manager_->Release();
        if (second_) second_->Release();
        if (class_) class_->Release();
        manager_ = nullptr;
        second_ = nullptr;
        class_ = nullptr;
    }
    const bool voices_;
    HWND window_ = nullptr;
    // A zero width means not measured yet.
    SIZE measured_{};
    IPropertyPageSite* site_ = nullptr;
    IKWMIDIOutPort2* second_ = nullptr;
    IDlsCollectionManager* manager_ = nullptr;
    IKWSoftSynthClass* class_ = nullptr;
    ImageRows images_;
};

INT_PTR CALLBACK VoicesProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG has stored the page, and for the whole life of the measuring
    // dialog; hence the tests in the cases below.
    auto* page = reinterpret_cast<DlsPage*>(GetWindowLongPtrA(dialog, DWLP_USER));
    if (CommonPageMessage(dialog, message, wParam)) return TRUE;
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        page = reinterpret_cast<DlsPage*>(lParam);
        if (!page) return TRUE;  // measured only
        page->MakeToolbar(dialog);
        page->SetUpInstrumentList(GetDlgItem(dialog, kIdInstruments));
        page->FillSets(dialog);
        // Sized after FillSets, when the rows are already in place.
        DlsPage::SizeColumnsToHeaders(GetDlgItem(dialog, kIdInstruments));
        return TRUE;
    case WM_COMMAND:
        if (!page) return TRUE;
        if (LOWORD(wParam) == kIdSets && HIWORD(wParam) == CBN_SELCHANGE) page->Choose(dialog);
        if (LOWORD(wParam) == kCmdOpenSet) page->OpenSet(dialog);
        return TRUE;
    case WM_NOTIFY: {
        auto* tip = reinterpret_cast<NMTTDISPINFOA*>(lParam);
        // The notification code is tested before idFrom because other notifications arrive here
        // too, with other structures behind the common header.
        if (tip && tip->hdr.code == TTN_GETDISPINFOA && tip->hdr.idFrom == kCmdOpenSet) {
            // Four bytes are held back so that the three dots and the closing zero still fit after
            // the longest text LoadText may write.
            LoadText(1035, tip->szText, sizeof tip->szText - 4);
            std::strcat(tip->szText, "...");
            tip->lpszText = tip->szText;
            return TRUE;
        }
        return FALSE;
    }
    case WM_HELP:
        if (page) page->OnHelp(dialog, reinterpret_cast<HELPINFO*>(lParam));
        return TRUE;
    default: return FALSE;
    }
}

INT_PTR CALLBACK ClassPageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (CommonPageMessage(dialog, message, wParam)) return TRUE;
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        return TRUE;
    }
    return message == WM_COMMAND ? TRUE : FALSE;  // the page takes no action on its controls
}

HRESULT MakePage(bool voices, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* page = new (std::nothrow) DlsPage(voices);
    if (!page) return E_OUTOFMEMORY;
    // This reference keeps the page alive during the query. Afterwards Release leaves the caller's
    // reference alone, or destroys the page when the query failed.
    page->AddRef();
    const HRESULT hr = page->QueryInterface(iid, out);
    page->Release();
    return hr;
}

}  // namespace

HRESULT DlsPages_CreateVoicesPage(REFIID iid, void** out) { return MakePage(true, iid, out); }

HRESULT DlsPages_CreateClassPage(REFIID iid, void** out) {
    const HRESULT hr = MakePage(false, iid, out);
    // A failure of any kind, lack of memory included, reaches the caller as E_NOINTERFACE.
    return FAILED(hr) ? E_NOINTERFACE : hr;
}

}  // namespace dls
