// An instance's page in the soft synth pane: a row with the program box and a toolbar (open and
// save program and bank files, events on or off), a line, and below it the host window of the
// plug-in's own editor. The editor is opened only where the window system gives the host a
// native window to hand to the plug-in; elsewhere the page is the row alone, as for a plug-in
// without an editor. The page, its dialog and the editor live on the UI thread; other threads
// reach them only through the requests the instance posts (idle, size).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kernel/explorer/filedlgs.h"
#include "platform/commctrl.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/module.h"
#include "platform/nativechild.h"
#include "platform/proppage.h"
#include "platform/text.h"
#include "platform/window.h"
#include "softsynths/vstsynths/vstprograms.h"
#include "softsynths/vstsynths/vstsynth.h"

namespace vsti {

namespace {

constexpr char kHostClass[] = "KW.VSTiUIPageSite";
constexpr UINT_PTR kIdleTimer = 1;
// The size of one toolbar picture and their number. MakeImages draws them side by side in one
// strip of 90 by 17 pixels.
constexpr int kImageWidth = 18, kImageHeight = 17, kImages = 5;

// Finds the library that holds this function, since the texts and the window class belong to it
// and not to the program. The reference count is left alone, so the handle must not be freed.
HMODULE Module() {
    HMODULE m = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&Module), &m);
    return m;
}

// The page's texts: the library's string table, else the built-in English.
std::string Text(UINT id) {
    char buffer[256] = "";
    if (LoadStringA(Module(), id, buffer, sizeof buffer) > 0) return buffer;
    switch (id) {
        case 1005:
            return "VSTi Soft Synth";
        case 1015:
            return "Open Effect Preset...";
        case 1016:
            return "Save Effect Preset As...";
        case 1017:
            return "Open Effect Bank...";
        case 1018:
            return "Save Effect Bank As...";
        case 1019:
            return "Enable";
        case 1022:
            return "Unknown";
        case 1024:
            return "Preset:";
        case 1036:
            return "Preset %d";
        case 1040:
            return "Save VSTi Effect Preset - %s";
        case 1041:
            return "Open VSTi Effect Preset - %s";
        case 1042:
            return "Save VSTi Effect Bank - %s";
        case 1043:
            return "Open VSTi Effect Bank - %s";
        case 1044:
            // The tabs stand where a file dialog's filter needs zero characters, which would end a
            // string here. FileCommand replaces them.
            return "Effect Preset (*.fxp)\t*.fxp\t";
        case 1045:
            return "Effect Bank (*.fxb)\t*.fxb\t";
        case 1046:
            return "Error saving preset for %s - %s";
        case 1047:
            return "Error opening preset for %s - %s";
        case 1048:
            return "Error saving bank for %s - %s";
        case 1049:
            return "Error opening bank for %s - %s";
        case 1050:
            return "This file %s is not for this VSTi.";
        case 1051:
            return "Unknown error loading %s.";
        default:
            return "";
    }
}

std::string Format(UINT id, const char* a, const char* b = "") {
    char out[1024];
    // The text itself is the format, so a translated string has to keep its %s places, at most two
    // and in this order. Longer results are cut at 1023 characters.
    std::snprintf(out, sizeof out, Text(id).c_str(), a, b);
    return out;
}

// The dialog's template: an empty child dialog of 399 x 184 units in 8-point "MS Sans Serif";
// the controls are made when it starts.
std::vector<WORD> PageTemplate() {
    std::vector<WORD> t(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
    DLGTEMPLATE head{};
    // DS_SETFONT means that a point size and a font name follow the title. WS_EX_CONTROLPARENT
    // lets the Tab key move from the surrounding window into the page's controls.
    head.style = WS_CHILD | DS_SETFONT | DS_CONTROL;
    head.dwExtendedStyle = WS_EX_CONTROLPARENT;
    head.cx = 399;
    head.cy = 184;
    std::memcpy(t.data(), &head, sizeof head);
    t.push_back(0);  // no menu
    t.push_back(0);  // the dialog class
    t.push_back(0);  // no title
    // The point size, which is expected here because of DS_SETFONT; the font name follows, one
    // word per character and ended by a zero.
    t.push_back(8);
    for (const char* c = "MS Sans Serif"; *c; ++c) t.push_back(WORD(*c));
    t.push_back(0);
    return t;
}

// The toolbar's pictures: open and save a preset (one sheet), open and save a bank (stacked
// sheets), and the enable light; `dim` draws them for disabled buttons.
HIMAGELIST MakeImages(bool dim) {
    // One strip for all pictures, filled with the grey background. Picture 2, x = 3, y = 1 is the
    // element 1 * 90 + 2 * 18 + 3 = 129.
    std::vector<DWORD> px(size_t(kImageWidth * kImages) * kImageHeight, 0x00C0C0C0u);
    // The right and lower bounds are exclusive, and nothing is clipped: a rectangle wider than its
    // 18 pixel cell would run into the next picture.
    auto fill = [&](int image, int x0, int y0, int x1, int y1, DWORD colour) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                px[size_t(y) * kImageWidth * kImages + size_t(image * kImageWidth + x)] = colour;
    };
    const DWORD open = dim ? 0x909090u : 0xE0B030u, save = dim ? 0x808080u : 0x3050C0u,
                edge = dim ? 0x707070u : 0x202020u;
    for (int image = 0; image < 4; ++image) {
        const DWORD colour = (image % 2 == 0) ? open : save;
        const int sheets = image < 2 ? 1 : 2;
        // Counts down so that the rear sheet, moved 3 pixels right and up, is drawn first and the
        // front one covers part of it.
        for (int s = sheets - 1; s >= 0; --s) {
            const int dx = s * 3, dy = -s * 3;
            fill(image, 3 + dx, 5 + dy, 14 + dx, 16 + dy, edge);
            fill(image, 4 + dx, 6 + dy, 13 + dx, 15 + dy, colour);
        }
        if (image % 2 == 1) fill(image, 6, 8, 11, 10, 0xF0F0F0u);  // a label on the disk
    }
    fill(4, 5, 4, 13, 13, edge);
    fill(4, 6, 5, 12, 12, dim ? 0xA0A0A0u : 0x20C040u);
    HBITMAP bitmap = CreateBitmap(kImageWidth * kImages, kImageHeight, 1, 32, px.data());
    HIMAGELIST list = ImageList_Create(kImageWidth, kImageHeight, ILC_COLOR32, kImages, 0);
    if (list && bitmap) ImageList_Add(list, bitmap, nullptr);
    // The image list keeps its own copy of the pixels, so the bitmap can go. The list itself
    // belongs to the caller.
    if (bitmap) DeleteObject(bitmap);
    return list;
}

INT_PTR CALLBACK PageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCCREATE:
            SetWindowLongPtrA(window, GWLP_USERDATA,
                              LONG_PTR(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
            return DefWindowProcA(window, message, wParam, lParam);
        case WM_ERASEBKGND:
            return TRUE;  // the editor paints all of it
        case WM_DESTROY:
        case WM_SIZE:
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

void RegisterHostClass() {
    // The window class is registered once for all pages. The flag records success alone, so a
    // failed attempt is repeated when the next page is made.
    static bool done = false;
    if (done) return;
    WNDCLASSA c{};
    c.lpfnWndProc = &HostProc;
    c.hInstance = Module();
    c.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    c.lpszClassName = kHostClass;
    done = RegisterClassA(&c) != 0;
}

// A reference-counted property page for one instrument. SetPageSite measures the page, SetObjects
// binds the instance, Activate makes the dialog and Deactivate destroys it. The program box is
// filled and the editor opened while the dialog is being made, so SetObjects has to come before
// Activate. The dialog holds a plain pointer to the page, which therefore has to be deactivated
// before its last reference goes.
class VstEditorPage final : public KwComObject<IPropertyPage> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IPropertyPage);
    }
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override {
        // The new site is held before the old one is released, so passing the same site again does
        // not destroy it in between.
        if (site) site->AddRef();
        if (site_) site_->Release();
        site_ = site;
        if (!window_ && !measured_) {
            // The template's size in pixels: made once, without an instance, and destroyed.
            const std::vector<WORD> t = PageTemplate();
            // The last argument is 0, so PageProc has no page to call: no controls are made and no
            // messages are passed on.
            HWND probe = CreateDialogIndirectParamA(Module(), reinterpret_cast<const DLGTEMPLATE*>(t.data()),
                                                    GetDesktopWindow(), &PageProc, 0);
            if (probe) {
                RECT r{};
                GetWindowRect(probe, &r);
                width_ = r.right - r.left;
                height_ = r.bottom - r.top;
                DestroyWindow(probe);
                measured_ = true;
            }
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL) override {
        if (!rect) return E_POINTER;
        // Needed before the dialog is made, because Create builds a toolbar from the common
        // controls.
        InitCommonControls();
        const std::vector<WORD> t = PageTemplate();
        // The page travels as the start-up parameter. PageProc stores it and runs Create before
        // this call returns, so the controls and the editor already exist on the next line.
        HWND dialog = CreateDialogIndirectParamA(Module(), reinterpret_cast<const DLGTEMPLATE*>(t.data()), parent,
                                                 &PageProc, LPARAM(this));
        if (!dialog) return E_UNEXPECTED;
        window_ = dialog;
        // Comes after creation, so the container's rectangle replaces the size OpenEditor may have
        // given the dialog. The WM_SIZE it causes lays the page out again.
        SetWindowPos(dialog, nullptr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Deactivate() override {
        // WM_DESTROY is handled within this call, so the editor is closed while the instance is
        // still held.
        if (window_) DestroyWindow(window_);
        window_ = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override {
        if (!info) return E_POINTER;
        // The caller states how much of the structure it has room for, and no more than that is
        // written.
        const ULONG cb = std::min<ULONG>(info->cb, 28);
        PROPPAGEINFO filled{};
        filled.cb = cb;
        const std::string title = Text(1005);
        const int n = MultiByteToWideChar(CP_ACP, 0, title.c_str(), -1, nullptr, 0);
        // Belongs to the caller, who frees it with CoTaskMemFree. n already includes the
        // terminator.
        filled.pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(size_t(n) * sizeof(WCHAR)));
        if (filled.pszTitle) MultiByteToWideChar(CP_ACP, 0, title.c_str(), -1, filled.pszTitle, n);
        filled.size = SIZE{width_, height_};
        std::memcpy(info, &filled, std::min<size_t>(cb, sizeof filled));
        // If the caller's structure is too short to hold the title pointer, nobody else could free
        // the text.
        if (cb < offsetof(PROPPAGEINFO, pszTitle) + sizeof(LPOLESTR)) CoTaskMemFree(filled.pszTitle);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override {
        if (count > 1) return E_UNEXPECTED;
        // Done before the new object is looked at, so the old instance is let go even when the new
        // one is refused.
        Detach();
        if (count == 0) return S_OK;
        if (!objects || !objects[0]) return E_POINTER;
        // The page holds this instance until Detach releases it.
        synth_ = VstSynth_FromObject(objects[0]);
        if (!synth_) return E_NOINTERFACE;
        if (window_) plug()->SetPageWindow(window_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Show(UINT command) override {
        if (window_) ShowWindow(window_, int(command));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) override {
        if (!rect) return E_POINTER;
        if (window_)
            SetWindowPos(window_, nullptr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsPageDirty() override { return S_FALSE; }
    // Program changes, names and files go to the plug-in as they are made, which leaves nothing to
    // apply here.
    HRESULT STDMETHODCALLTYPE Apply() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

    // --- the dialog ----------------------------------------------------------------------------

    INT_PTR OnMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    void Create(HWND dialog);

private:
    ~VstEditorPage() override {
        Detach();
        for (HIMAGELIST& list : images_)
            if (list) ImageList_Destroy(list);
        if (site_) site_->Release();
    }
    // Callers check synth_ first, directly or through effect(), which is null without an instance.
    VstPlug* plug() const { return VstSynth_Plug(synth_); }
    const AEffect* effect() const { return synth_ ? plug()->Effect() : nullptr; }
    bool HasPrograms() const { return effect() && effect()->numPrograms > 0; }
    // Tells whether the editor is open now, not whether the plug-in has one. Without a native
    // window it stays false.
    bool HasEditor() const { return editorOpen_; }
    void Detach() {
        if (!synth_) return;
        // The editor has to close before the instance is released, since closing calls the
        // plug-in. Without a dialog, WM_DESTROY has already seen to both steps.
        if (window_) {
            CloseEditor();
            plug()->SetPageWindow(nullptr);
        }
        VstSynth_Release(synth_);
        synth_ = nullptr;
    }
    void Dirty() {
        if (site_) site_->OnStatusChange(PROPPAGESTATUS_DIRTY);
    }
    int Current() { return int(plug()->Call(effGetProgram, 0, 0, nullptr, 0.0f)); }
    // The current program's name: plug-ins take at most 23 characters.
    void GiveName(const char* name) {
        char given[24] = {};
        std::memcpy(given, name, std::min(std::strlen(name), sizeof given - 1));
        plug()->Call(effSetProgramName, 0, 0, given, 0.0f);
    }

    void FillPrograms();
    void RefreshSelected();
    void UpdateButtons();
    void OpenEditor();
    void CloseEditor();
    void Layout();
    void OnCommand(int id, int code);
    void FileCommand(int id);

    IPropertyPageSite* site_ = nullptr;
    VstSynth* synth_ = nullptr;
    HWND window_ = nullptr;
    HWND combo_ = nullptr, toolbar_ = nullptr, label_ = nullptr, line_ = nullptr, host_ = nullptr;
    // Normal, hot and disabled pictures. They are kept from one activation to the next and
    // destroyed with the page, because the toolbar does not own them.
    HIMAGELIST images_[3] = {};
    // The page's size in pixels as GetPageInfo reports it: first measured from the template, then
    // taken from the opened editor, then from each WM_SIZE while the editor is open.
    LONG width_ = 0, height_ = 0;
    // The size of the top row, worked out in OpenEditor; Layout centres the controls on its
    // height.
    SIZE row_{};
    // The editor's own size with its corner at 0, 0, so right and bottom are width and height.
    RECT editorRect_{};
    bool measured_ = false;
    bool editorOpen_ = false;
    NativeChild* native_ = nullptr;
};

// --- dialog creation -------------------------------------------------------------------------

HWND MakeControl(HWND dialog, const char* cls, const char* text, DWORD style, DWORD exStyle, RECT units, int id) {
    // The rectangle comes in dialog units and is turned into pixels by the dialog's font, so the
    // controls scale with that font.
    MapDialogRect(dialog, &units);
    HWND control = CreateWindowExA(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, units.left, units.top,
                                   units.right - units.left, units.bottom - units.top, dialog,
                                   reinterpret_cast<HMENU>(INT_PTR(id)), Module(), nullptr);
    // A control made with CreateWindowEx starts with the system font, so it is given the dialog's.
    if (control) SendMessageA(control, WM_SETFONT, WPARAM(SendMessageA(dialog, WM_GETFONT, 0, 0)), 0);
    return control;
}

void VstEditorPage::Create(HWND dialog) {
    // Set here as well because Activate gets the handle only after this method has returned, and
    // OpenEditor already resizes window_.
    window_ = dialog;
    label_ = MakeControl(dialog, "STATIC", Text(1024).c_str(), SS_LEFT, 0, RECT{5, 7, 33, 15}, kEditLabel);
    // For a drop-down box the height, here 5 to 125 units, covers the opened list; the control
    // sets the height of the closed box itself.
    combo_ = MakeControl(dialog, "COMBOBOX", "", CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP, 0, RECT{36, 5, 166, 125},
                         kEditPrograms);
    line_ = MakeControl(dialog, "STATIC", "", SS_ETCHEDHORZ, 0, RECT{5, 22, 394, 24}, kEditLine);
    // The toolbar, placed after the program box.
    RECT bar{170, 3, 290, 19};
    MapDialogRect(dialog, &bar);
    toolbar_ = CreateWindowExA(0, TOOLBARCLASSNAMEA, "",
                               WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | TBSTYLE_FLAT | TBSTYLE_LIST |
                                   TBSTYLE_TOOLTIPS | CCS_NODIVIDER | CCS_NOPARENTALIGN | CCS_NORESIZE,
                               bar.left, bar.top, bar.right - bar.left, bar.bottom - bar.top, dialog,
                               reinterpret_cast<HMENU>(INT_PTR(kEditToolbar)), Module(), nullptr);
    if (toolbar_) {
        // The toolbar has to know the structure's size before any button is added.
        SendMessageA(toolbar_, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
        SendMessageA(toolbar_, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_DRAWDDARROWS);
        for (int i = 0; i < 3; ++i)
            if (!images_[i]) images_[i] = MakeImages(i == 2);
        SendMessageA(toolbar_, TB_SETIMAGELIST, 0, LPARAM(images_[0]));
        SendMessageA(toolbar_, TB_SETHOTIMAGELIST, 0, LPARAM(images_[1]));
        SendMessageA(toolbar_, TB_SETDISABLEDIMAGELIST, 0, LPARAM(images_[2]));
        // The four file commands, a separator and the enable button. The number in front is the
        // picture in the strip MakeImages draws.
        const struct {
            int image, command;
            BYTE style;
        } buttons[] = {{0, kEditCmdOpenPreset, BTNS_AUTOSIZE},
                       {1, kEditCmdSavePreset, BTNS_AUTOSIZE},
                       {2, kEditCmdOpenBank, BTNS_AUTOSIZE},
                       {3, kEditCmdSaveBank, BTNS_AUTOSIZE},
                       {0, 0, BYTE(TBSTYLE_SEP)},
                       {4, kEditCmdEnable, BYTE(BTNS_AUTOSIZE | BTNS_CHECK)}};
        TBBUTTON add[6] = {};
        for (int i = 0; i < 6; ++i) {
            add[i].iBitmap = buttons[i].image;
            add[i].idCommand = buttons[i].command;
            add[i].fsState = TBSTATE_ENABLED;
            add[i].fsStyle = buttons[i].style;
            // No text on the buttons. Their descriptions appear as tooltips, which OnMessage
            // supplies.
            add[i].iString = -1;
        }
        SendMessageA(toolbar_, TB_ADDBUTTONS, 6, LPARAM(add));
        if (HWND tips = HWND(SendMessageA(toolbar_, TB_GETTOOLTIPS, 0, 0)))
            SetWindowLongPtrA(tips, GWL_STYLE, GetWindowLongPtrA(tips, GWL_STYLE) | TTS_ALWAYSTIP);
    }
    RECT host{5, 26, 394, 179};
    MapDialogRect(dialog, &host);
    RegisterHostClass();
    // Made without WS_VISIBLE, so a page without an editor shows no empty frame; OpenEditor shows
    // it.
    host_ =
        CreateWindowExA(WS_EX_CONTROLPARENT | WS_EX_WINDOWEDGE, kHostClass, "",
                        WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, host.left, host.top, host.right - host.left,
                        host.bottom - host.top, dialog, reinterpret_cast<HMENU>(INT_PTR(kEditHost)), Module(), this);
    // Without an instance the controls stay empty and no timer runs.
    if (!synth_) return;
    plug()->SetPageWindow(dialog);
    FillPrograms();
    UpdateButtons();
    OpenEditor();
    // Every 50 ms the timer picks up requests left by other threads and gives an open editor its
    // idle time.
    SetTimer(dialog, kIdleTimer, 50, nullptr);
}

void VstEditorPage::FillPrograms() {
    SendMessageA(combo_, CB_LIMITTEXT, 25, 0);
    SendMessageA(combo_, CB_RESETCONTENT, 0, 0);
    if (!HasPrograms()) {
        EnableWindow(combo_, FALSE);
        return;
    }
    EnableWindow(combo_, TRUE);
    // Kept because naming a program below switches the plug-in to it; the last line of this method
    // switches back.
    const int current = Current();
    const int count = effect()->numPrograms;
    for (int i = 0; i < count; ++i) {
        char name[32] = {};
        const VstIntPtr got = plug()->Call(effGetProgramNameIndexed, i, -1, name, 0.0f);
        // A plug-in may fill the whole buffer without a terminator.
        name[31] = 0;
        if (got <= 0 || !name[0]) {
            // A program without a name gets one, and the plug-in keeps it.
            std::snprintf(name, sizeof name, Text(1036).c_str(), i + 1);
            // effSetProgramName acts on the current program, so the plug-in has to be switched
            // first. Program 4 gets the name "Preset 5", as the names count from 1.
            plug()->Call(effSetProgram, 0, i, nullptr, 0.0f);
            GiveName(name);
        }
        const LRESULT at = SendMessageA(combo_, CB_ADDSTRING, 0, LPARAM(name));
        // The program's number is stored with the item, and selection and lookup go by it and not
        // by the item's position.
        if (at >= 0) SendMessageA(combo_, CB_SETITEMDATA, WPARAM(at), LPARAM(i));
    }
    for (int at = 0; at < count; ++at)
        if (SendMessageA(combo_, CB_GETITEMDATA, WPARAM(at), 0) == current)
            SendMessageA(combo_, CB_SETCURSEL, WPARAM(at), 0);
    plug()->Call(effSetProgram, 0, current, nullptr, 0.0f);
}

void VstEditorPage::RefreshSelected() {
    if (!HasPrograms()) return;
    // Larger than the names shown, as room for a plug-in that writes more than it should; the name
    // is then cut to 31 characters.
    char name[128] = {};
    plug()->Call(effGetProgramName, 0, 0, name, 0.0f);
    name[31] = 0;
    const LRESULT at = SendMessageA(combo_, CB_GETCURSEL, 0, 0);
    if (at >= 0) {
        const LRESULT data = SendMessageA(combo_, CB_GETITEMDATA, WPARAM(at), 0);
        // A combo box cannot rename an item, so it is deleted and put back in the same place with
        // the same program number.
        SendMessageA(combo_, CB_DELETESTRING, WPARAM(at), 0);
        SendMessageA(combo_, CB_INSERTSTRING, WPARAM(at), LPARAM(name));
        SendMessageA(combo_, CB_SETITEMDATA, WPARAM(at), data);
    }
    // Deleting the item cleared the selection, so the current program is looked up by its number
    // and selected again.
    const int current = Current();
    const LRESULT count = SendMessageA(combo_, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i)
        if (SendMessageA(combo_, CB_GETITEMDATA, WPARAM(i), 0) == current)
            SendMessageA(combo_, CB_SETCURSEL, WPARAM(i), 0);
}

void VstEditorPage::UpdateButtons() {
    if (!toolbar_) return;
    SendMessageA(toolbar_, TB_CHECKBUTTON, kEditCmdEnable, synth_ && plug()->EventsOn() ? TRUE : FALSE);
    // All four file commands work on programs, so a plug-in without any has them greyed.
    const BOOL files = HasPrograms() ? TRUE : FALSE;
    for (int id : {kEditCmdSavePreset, kEditCmdOpenPreset, kEditCmdSaveBank, kEditCmdOpenBank})
        SendMessageA(toolbar_, TB_ENABLEBUTTON, WPARAM(id), files);
}

// The editor opens in a native window that covers the host window, where the window system
// has one; the page then takes the editor's size.
void VstEditorPage::OpenEditor() {
    if (!effect() || !(effect()->flags & effFlagsHasEditor) || !host_) return;
    // Null where the window system has no native window to give. The page then stays the row alone
    // and HasEditor stays false.
    native_ = NativeChild_Create(host_);
    if (!native_) return;
    plug()->Call(effEditOpen, 0, 0, NativeChild_Handle(native_), 0.0f);
    // Set before the page is resized at the end, because the WM_SIZE sent there reaches Layout
    // only while HasEditor is true.
    editorOpen_ = true;
    ShowWindow(host_, SW_SHOW);
    // The plug-in interface describes the editor's size with four 16-bit values in this order.
    struct ERect {
        short top, left, bottom, right;
    };
    ERect* r = nullptr;
    plug()->Call(effEditGetRect, 0, 0, &r, 0.0f);
    // The rectangle belongs to the plug-in and is only read here. If the plug-in gave none, the
    // editor counts as having no size.
    editorRect_ = r ? RECT{0, 0, r->right - r->left, r->bottom - r->top} : RECT{0, 0, 0, 0};
    // The row: the label, the program box and the toolbar side by side.
    RECT label{}, combo{};
    GetWindowRect(label_, &label);
    GetWindowRect(combo_, &combo);
    SIZE bar{};
    if (toolbar_) {
        RECT tb{};
        GetWindowRect(toolbar_, &tb);
        bar = SIZE{tb.right - tb.left, tb.bottom - tb.top};
    }
    row_.cy = std::max<LONG>(bar.cy, combo.bottom - combo.top);
    // The 8 pixels are the two gaps of 4 between label, program box and toolbar that Layout
    // leaves.
    row_.cx = (label.right - label.left) + (combo.right - combo.left) + bar.cx + 8;
    RECT line{};
    GetWindowRect(line_, &line);
    // The wider of editor and row, plus a margin of 5 on each side: an editor of 600 with a row of
    // 400 gives 610.
    width_ = std::max<LONG>(editorRect_.right, row_.cx) + 10;
    height_ = editorRect_.bottom + (line.bottom - line.top) + row_.cy + 14;
    SetWindowPos(window_, nullptr, 0, 0, width_, height_, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void VstEditorPage::CloseEditor() {
    // The plug-in closes its editor first, while the native window it lives in still exists. Both
    // steps check their state, so a second call, as from WM_DESTROY and then Detach, does nothing.
    if (editorOpen_ && synth_) plug()->Call(effEditClose, 0, 0, nullptr, 0.0f);
    editorOpen_ = false;
    if (native_) NativeChild_Destroy(native_);
    native_ = nullptr;
}

void VstEditorPage::Layout() {
    // Without an editor the controls stay where Create put them, and row_ has not been worked out.
    if (!HasEditor()) return;
    RECT client{};
    GetClientRect(window_, &client);
    const LONG innerW = client.right - 10, innerH = client.bottom - 10;
    RECT label{}, combo{}, tb{}, line{};
    GetWindowRect(label_, &label);
    GetWindowRect(combo_, &combo);
    // Without a toolbar the rectangle stays zero, so it adds no width below.
    if (toolbar_) GetWindowRect(toolbar_, &tb);
    GetWindowRect(line_, &line);
    const LONG lw = label.right - label.left, lh = label.bottom - label.top;
    const LONG cw = combo.right - combo.left, ch = combo.bottom - combo.top;
    const LONG tw = tb.right - tb.left, th = tb.bottom - tb.top;
    // A margin of 5 and gaps of 4: with a label 60 wide and a box 200 wide, the box starts at 69
    // and the toolbar at 273.
    const LONG comboX = lw + 9, barX = comboX + cw + 4;
    // As wide as the editor where the page allows it, but reaching at least to the toolbar's right
    // end. The line starts at 5, hence the subtraction.
    const LONG lineY = row_.cy + 9, lineW = std::max<LONG>(std::min<LONG>(innerW, editorRect_.right), barX + tw - 5);
    const LONG lineH = line.bottom - line.top;
    const LONG hostY = lineY + lineH + 1;
    // The windows move together in one step, so no half-finished arrangement is drawn. The number
    // is just the expected count.
    HDWP d = BeginDeferWindowPos(5);
    // Centres the control on the row, 5 pixels below the top edge: a row of 24 and a label of 14
    // give (24 - 14 + 10) / 2 = 10.
    d = DeferWindowPos(d, label_, nullptr, 5, (row_.cy - lh + 10) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    d = DeferWindowPos(d, combo_, nullptr, comboX, (row_.cy - ch + 10) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    if (toolbar_)
        d = DeferWindowPos(d, toolbar_, nullptr, barX, (row_.cy - th + 10) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    d = DeferWindowPos(d, line_, nullptr, 5, lineY, lineW, lineH, SWP_NOZORDER);
    // The host is cut to the room left in the page, never below a height of 0, so a small page
    // shows part of the editor.
    d = DeferWindowPos(d, host_, nullptr, 5, hostY, std::min<LONG>(editorRect_.right, lineW),
                       std::min<LONG>(editorRect_.bottom, std::max<LONG>(innerH - hostY + 5, 0)),
                       SWP_NOZORDER | SWP_NOREDRAW);
    EndDeferWindowPos(d);
    // The native window does not follow the host by itself and has to be told after each move.
    if (native_) NativeChild_Update(native_);
}

// --- commands --------------------------------------------------------------------------------

void VstEditorPage::OnCommand(int id, int code) {
    if (!synth_) return;
    switch (id) {
        case kEditCmdSavePreset:
        case kEditCmdOpenPreset:
        case kEditCmdSaveBank:
        case kEditCmdOpenBank:
            FileCommand(id);
            return;
        case kEditCmdEnable:
            // Switches from the instance's own state and then sets the button by it, so the two
            // cannot drift apart.
            plug()->SetEvents(!plug()->EventsOn());
            UpdateButtons();
            return;
        case kEditPrograms:
            if (code == CBN_SELCHANGE && HasPrograms()) {
                const LRESULT at = SendMessageA(combo_, CB_GETCURSEL, 0, 0);
                // No selection gives -1, which the range test below turns away along with numbers
                // the plug-in does not have.
                const LRESULT index = at >= 0 ? SendMessageA(combo_, CB_GETITEMDATA, WPARAM(at), 0) : -1;
                if (index >= 0 && index < effect()->numPrograms) {
                    plug()->Call(effSetProgram, 0, index, nullptr, 0.0f);
                    plug()->IdleNow();
                    Dirty();
                }
            } else if (code == CBN_KILLFOCUS && HasPrograms()) {
                // Leaving the box renames the current program with the text in it. An emptied box
                // gives the numbered default name, and GiveName cuts the rest to 23 characters.
                char name[32] = {};
                GetWindowTextA(combo_, name, sizeof name);
                if (!name[0]) std::snprintf(name, sizeof name, Text(1036).c_str(), Current() + 1);
                GiveName(name);
                Dirty();
                // Reads the names back, so the list shows what the plug-in has kept of the typed
                // one.
                FillPrograms();
            }
            return;
        default:
            return;
    }
}

void VstEditorPage::FileCommand(int id) {
    const bool save = id == kEditCmdSavePreset || id == kEditCmdSaveBank;
    const bool bank = id == kEditCmdSaveBank || id == kEditCmdOpenBank;
    const char* effectName = plug()->EffectName();
    const std::string title = Format(bank ? (save ? 1042 : 1043) : (save ? 1040 : 1041), effectName);
    std::string filter = Text(bank ? 1045 : 1044);
    // A filter is a row of texts ended by zeros, with an empty text at the end. The text already
    // ends in a tab, so the extra zero after it closes the row.
    std::replace(filter.begin(), filter.end(), '\t', '\0');
    filter.push_back('\0');
    char path[MAX_PATH] = {};
    // The last folder of the four commands, else the plug-in library's.
    std::string folder = plug()->LastFolder();
    if (folder.empty()) {
        folder = plug()->LibraryPath();
        const size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
    }
    // The closing slash makes this a folder with no file name chosen yet.
    if (!folder.empty()) std::snprintf(path, sizeof path, "%s/", folder.c_str());
    DWORD filterIndex = 1;
    const HRESULT chosen = save ? KwGetFileNameForWriteDlg(window_, title.c_str(), path, sizeof path, filter.c_str(),
                                                           &filterIndex, nullptr, 0, 0, nullptr, TRUE)
                                : KwSelectFileDlg(window_, title.c_str(), path, sizeof path, filter.c_str(),
                                                  &filterIndex, nullptr, 0, 0, nullptr, TRUE);
    if (chosen != S_OK || !path[0]) return;
    std::string file = path;
    const char* extension = bank ? ".fxb" : ".fxp";
    if (save) {
        // A saved file gets the extension of its kind. "/x/song.v2" becomes "/x/song.fxp", while
        // in "/a.b/song" the dot belongs to the folder and ".fxp" is added at the end.
        const size_t slash = file.rfind('/');
        const size_t dot = file.rfind('.');
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
            file += extension;
        else
            file = file.substr(0, dot) + extension;
    }
    const size_t slash = file.rfind('/');
    if (slash != std::string::npos) {
        std::strncpy(plug()->LastFolder(), file.substr(0, slash).c_str(), 259);
        // strncpy leaves out the terminator when the folder fills all 259 characters.
        plug()->LastFolder()[259] = 0;
    }
    const std::string shortName = slash == std::string::npos ? file : file.substr(slash + 1);
    // Noted before the file is handled: after either bank command the plug-in is set back to this
    // program.
    const int current = Current();
    HRESULT hr;
    if (id == kEditCmdSavePreset)
        hr = VstSynth_SaveProgramFile(synth_, file.c_str());
    else if (id == kEditCmdOpenPreset)
        hr = VstSynth_LoadProgramFile(synth_, file.c_str());
    else if (id == kEditCmdSaveBank)
        hr = VstSynth_SaveBankFile(synth_, file.c_str());
    else
        hr = VstSynth_LoadBankFile(synth_, file.c_str());
    if (bank) plug()->Call(effSetProgram, 0, current, nullptr, 0.0f);
    if (hr != S_OK) {
        std::string reason = Text(1022);
        // When saving, the reason stays the general text. When loading, a file made for another
        // plug-in is told apart from other errors.
        if (!save) reason = hr == kVstNotForThis ? Format(1050, shortName.c_str()) : Format(1051, shortName.c_str());
        const std::string text = Format(bank ? (save ? 1048 : 1049) : (save ? 1046 : 1047), effectName, reason.c_str());
        MessageBoxA(window_, text.c_str(), effectName, MB_OK | MB_ICONHAND);
        return;
    }
    // A preset changes one program, so one item is refreshed; a bank may change all the names and
    // the list is filled again. Saving changes nothing in the instance and does not mark the page.
    if (id == kEditCmdOpenPreset) {
        RefreshSelected();
        Dirty();
    } else if (id == kEditCmdOpenBank) {
        FillPrograms();
        Dirty();
    }
}

INT_PTR VstEditorPage::OnMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            // Answers the toolbar's own tooltip window and leaves other notifications to the
            // default handling.
            if (header->code != TTN_GETDISPINFOA || !toolbar_ ||
                header->hwndFrom != HWND(SendMessageA(toolbar_, TB_GETTOOLTIPS, 0, 0)))
                return FALSE;
            auto* tip = reinterpret_cast<NMTTDISPINFOA*>(lParam);
            UINT text = 0;
            // For a toolbar's tooltips idFrom is the command of the button under the pointer.
            switch (header->idFrom) {
                case kEditCmdOpenPreset:
                    text = 1015;
                    break;
                case kEditCmdSavePreset:
                    text = 1016;
                    break;
                case kEditCmdOpenBank:
                    text = 1017;
                    break;
                case kEditCmdSaveBank:
                    text = 1018;
                    break;
                case kEditCmdEnable:
                    text = 1019;
                    break;
                default:
                    return FALSE;
            }
            // Copied into the tooltip's own buffer because the string from Text is gone when this
            // statement ends.
            std::strncpy(tip->szText, Text(text).c_str(), sizeof tip->szText - 1);
            tip->szText[sizeof tip->szText - 1] = 0;
            tip->lpszText = tip->szText;
            return TRUE;
        }
        case WM_TIMER:
            // The requests left by other threads; an open editor idles on every tick as well, since
            // nothing else asks for it while the transport stands.
            if (wParam != kIdleTimer || !synth_) return TRUE;
            // Taking the request here, on the dialog's thread, means the plug-in's windows are
            // resized there and not on the thread that asked.
            if (LONG w = 0, h = 0; plug()->TakeSizeRequest(&w, &h))
                SendMessageA(dialog, kVstSizeMessage, WPARAM(w), LPARAM(h));
            // The request is taken first so that it is cleared even while an open editor would
            // idle anyway.
            if (plug()->TakeIdleRequest() || HasEditor()) SendMessageA(dialog, kVstIdleMessage, 0, 0);
            // The pane's own moves, scrolls and docking reach the page's window only in part.
            if (native_) NativeChild_Update(native_);
            return TRUE;
        case kVstIdleMessage:
            if (synth_) {
                plug()->IdleNow();
                if (HasEditor()) plug()->Call(effEditIdle, 0, 0, nullptr, 0.0f);
            }
            return TRUE;
        case kVstSizeMessage:
            if (synth_ && HasEditor()) {
                RefreshSelected();
                // With a width or height of 0 nothing is resized, but the name and the editor are
                // still brought up to date.
                if (wParam && lParam) {
                    // The new size is remembered, or the next Layout would cut the host back to
                    // the old one.
                    editorRect_.right = LONG(wParam);
                    editorRect_.bottom = LONG(lParam);
                    SetWindowPos(host_, nullptr, 0, 0, LONG(wParam), LONG(lParam),
                                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
                    if (native_) NativeChild_Update(native_);
                }
                plug()->IdleNow();
                plug()->Call(effEditIdle, 0, 0, nullptr, 0.0f);
            }
            return TRUE;
        case WM_SIZE:
            if (HasEditor()) {
                RECT r{};
                GetWindowRect(dialog, &r);
                width_ = r.right - r.left;
                height_ = r.bottom - r.top;
                Layout();
            }
            return FALSE;
        case WM_MOVE:
        case WM_SHOWWINDOW:
        case WM_WINDOWPOSCHANGED:
            // Moving or hiding the page does not resize the host, so the native window is brought
            // into line here.
            if (native_) NativeChild_Update(native_);
            return FALSE;
        case WM_DESTROY:
            // The dialog gets this message while its child windows still exist, so the editor can
            // close in the host it was opened in. Clearing window_ afterwards tells Detach that
            // the dialog part is done.
            KillTimer(dialog, kIdleTimer);
            CloseEditor();
            if (synth_) plug()->SetPageWindow(nullptr);
            window_ = nullptr;
            return FALSE;
        default:
            return FALSE;
    }
}

INT_PTR CALLBACK PageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // The dialog takes no reference on the page. The pointer is null for the dialog
        // SetPageSite makes to measure the template.
        SetWindowLongPtrA(dialog, GWLP_USERDATA, LONG_PTR(lParam));
        if (auto* page = reinterpret_cast<VstEditorPage*>(lParam)) page->Create(dialog);
        return TRUE;
    }
    // Messages sent before WM_INITDIALOG find no pointer yet and get the default handling.
    auto* page = reinterpret_cast<VstEditorPage*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
    return page ? page->OnMessage(dialog, message, wParam, lParam) : FALSE;
}

}  // namespace

HRESULT VstEditorPage_Create(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* page = new (std::nothrow) VstEditorPage;
    if (!page) return E_OUTOFMEMORY;
    // A temporary reference for the query. If the interface is refused, the Release below destroys
    // the page; otherwise the caller's reference keeps it.
    page->AddRef();
    const HRESULT hr = page->QueryInterface(iid, out);
    page->Release();
    return hr;
}

}  // namespace vsti
