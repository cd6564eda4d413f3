// The project video's effects window. The effects live in the project video's filter cache
// list; every change of the list is made under the project's writer lock, since the video
// renderer reads the list under the reader lock while it lays out a frame.
#include "app/shell/videofxwnd.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/project/model/project.h"
#include "app/project/model/currentproject.h"
#include "app/project/undo/undostore.h"
#include "app/video/videopreview.h"
#include "kernel/foundation/uilook.h"
#include "kernel/imaging/vfx/kwvideoplugin.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/winsys.h"

namespace {

// Runs a small tool window that edits the chain of video filters on the current project. The state
// in g_fx ties the two lists to the project and remembers whose property page is open. Clicks and
// selections reach OnCommand, which goes through the same add, remove and lookup functions that
// outside callers use and then refills the applied list. A page is closed before another opens and
// before its effect goes away. Plug-in objects are made and torn down outside the project lock;
// just the list itself changes inside it.
constexpr char kClass[] = "TREL.VideoEffects";
constexpr DWORD kChgTimeline = 0x20000;
constexpr int kWidth = 560, kHeight = 320;
// The left column spans x 10 to 260 and the page 280 to 540, which leaves 20 of the 560 outer
// width for the right margin and the window frame.
constexpr int kListW = 250, kPageX = 280, kPageW = 260, kPageH = 200;

// A row of the installed list. The list box is unsorted, so a row number is also the index into
// this vector.
struct Installed {
    CLSID clsid;
    DWORD kind;
};

// The pointers here are borrowed. The effects list owns the viewed entry, so the pointer can
// outlive it and must be checked by ClosePage before use.
struct WindowState {
    HWND window = nullptr;
    tKWPROJECT* project = nullptr;  // the project the window edits
    std::vector<Installed> installed;
    tKWVIDEOFILTERCACHE* viewed = nullptr;  // the effect whose page is shown
} g_fx;

// Null also for a project that has no effect yet, since the list is made with the first one.
tKWLIST* Effects(tKWPROJECT* p) {
    return p ? p->projectVideo.effects : nullptr;
}

// The preview renders the frame again with the effects as they are now.
void EffectsChanged(tKWPROJECT* p) {
    // Callers have released the project lock before they come here.
    Undo_SetModified(p, 1);
    Project_SetChanged(p, kChgTimeline);
    VideoPreview_NotifyProjectVideoChanged(p);
}

// An effect that is no longer on the current project's video went with its list, which tore
// its page down: only the pointer is dropped.
void ClosePage() {
    // Cleared before the teardown, so a call that comes back in here meanwhile finds nothing to
    // close.
    tKWVIDEOFILTERCACHE* e = g_fx.viewed;
    g_fx.viewed = nullptr;
    tKWPROJECT* p = Project_GetCurrent();
    // The pointer may be stale, so it is just compared with the list's entries. With another
    // project current the list is null and the loop does not run.
    tKWLIST* list = p == g_fx.project ? Effects(p) : nullptr;
    for (LONG i = 0; e && list && i < list->nItems; ++i)
        if (KwList_Word(list, i) == e) KwVideoFilterCache_UnInitView(e);
}

void ShowPage(tKWVIDEOFILTERCACHE* e) {
    ClosePage();
    HWND host = GetDlgItem(g_fx.window, kVfxPageHost);
    if (!e || !host) return;
    // An effect can have no page of its own. The host then stays empty and nothing is recorded as
    // viewed.
    if (FAILED(KwVideoFilterCache_InitView(e, 0, host, 0)) || !e->view.page) return;
    g_fx.viewed = e;
    KwVfxView_ShowPropPage(&e->view);
}

void FillApplied(LONG select) {
    HWND list = GetDlgItem(g_fx.window, kVfxAppliedList);
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    tKWPROJECT* p = Project_GetCurrent();
    tKWLIST* effects = Effects(p);
    tKWLIST* plugins = nullptr;
    KwVideoPlugin_EnumeratePlugins(&plugins, TRUE);
    for (LONG i = 0; effects && i < effects->nItems; ++i) {
        const auto* e = static_cast<const tKWVIDEOFILTERCACHE*>(KwList_Word(effects, i));
        // An effect whose class is not enumerated still gets a row, because row numbers must equal
        // effect indices for removal and selection.
        const char* name = "(unknown effect)";
        for (LONG k = 0; plugins && k < plugins->nItems; ++k) {
            const auto* r = static_cast<const tKWVIDEOPLUGININFO*>(KwList_ItemPtr(plugins, k));
            if (IsEqualGUID(r->clsid, e->clsid)) name = r->name;
        }
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    }
    // The names may point into this list's records, so it goes after the list box has copied them.
    if (plugins) KwList_Destroy(plugins);
    const LONG n = effects ? effects->nItems : 0;
    // After row 2 of three is removed, n is 2 and row 1 is selected. With no effects left the
    // result is -1, which clears the selection, greys Remove and closes the page.
    if (select >= n) select = n - 1;
    SendMessageA(list, LB_SETCURSEL, WPARAM(select), 0);
    EnableWindow(GetDlgItem(g_fx.window, kVfxRemove), select >= 0);
    // LB_SETCURSEL sends no LBN_SELCHANGE, so the page has to be shown from here.
    ShowPage(select >= 0 ? VideoFx_GetEffect(p, select) : nullptr);
}

void FillInstalled() {
    HWND list = GetDlgItem(g_fx.window, kVfxInstalledList);
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    g_fx.installed.clear();
    tKWLIST* plugins = nullptr;
    KwVideoPlugin_EnumeratePlugins(&plugins, FALSE);
    for (LONG k = 0; plugins && k < plugins->nItems; ++k) {
        const auto* r = static_cast<const tKWVIDEOPLUGININFO*>(KwList_ItemPtr(plugins, k));
        // A skipped record enters neither the vector nor the list box, which keeps the two in
        // step.
        if (r->kind != 1 && r->kind != 2) continue;  // effects only: no transitions or surfaces
        g_fx.installed.push_back(Installed{r->clsid, r->kind});
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(r->name));
    }
    if (plugins) KwList_Destroy(plugins);
    if (!g_fx.installed.empty()) SendMessageA(list, LB_SETCURSEL, 0, 0);
    EnableWindow(GetDlgItem(g_fx.window, kVfxAdd), !g_fx.installed.empty());
}

void OnCommand(int id, int code) {
    tKWPROJECT* p = Project_GetCurrent();
    if (id == kVfxAdd) {
        const LRESULT at = SendMessageA(GetDlgItem(g_fx.window, kVfxInstalledList), LB_GETCURSEL, 0, 0);
        // LB_ERR is -1 and must be caught before the cast to size_t would turn it into a huge
        // index.
        if (at < 0 || size_t(at) >= g_fx.installed.size()) return;
        LONG index = -1;
        ClosePage();
        if (SUCCEEDED(VideoFx_AddEffect(p, g_fx.installed[size_t(at)].clsid, g_fx.installed[size_t(at)].kind, &index)))
            FillApplied(index);
        else
            MessageBeep(0);
    } else if (id == kVfxRemove) {
        const LRESULT at = SendMessageA(GetDlgItem(g_fx.window, kVfxAppliedList), LB_GETCURSEL, 0, 0);
        if (at < 0) return;
        ClosePage();
        VideoFx_RemoveEffect(p, LONG(at));
        // The same row now holds the effect that followed the removed one.
        FillApplied(LONG(at));
    } else if (id == kVfxAppliedList && code == LBN_SELCHANGE) {
        const LRESULT at = SendMessageA(GetDlgItem(g_fx.window, kVfxAppliedList), LB_GETCURSEL, 0, 0);
        EnableWindow(GetDlgItem(g_fx.window, kVfxRemove), at >= 0);
        ShowPage(at >= 0 ? VideoFx_GetEffect(p, LONG(at)) : nullptr);
    }
}

// For a child window the menu parameter carries the control id. Labels pass -1, as nothing looks
// them up.
HWND Child(HWND parent, const char* cls, const char* text, DWORD style, int x, int y, int w, int h, int id) {
    HWND c = CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    if (c) SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(KwGetUIFont(100)), FALSE);
    return c;
}

LRESULT CALLBACK Proc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        // The lists are filled later, by VideoFx_Open: the fill functions find the controls
        // through g_fx.window, which is not set until CreateWindowExA returns.
        case WM_CREATE:
            Child(w, WC_STATICA, "Installed video effects:", 0, 10, 8, kListW, 16, -1);
            Child(w, "ListBox", "", LBS_NOTIFY | WS_VSCROLL | WS_BORDER, 10, 26, kListW, 110, kVfxInstalledList);
            Child(w, WC_BUTTONA, "&Add", BS_PUSHBUTTON, 10, 140, 80, 24, kVfxAdd);
            Child(w, WC_STATICA, "Effects on the video:", 0, 10, 172, kListW, 16, -1);
            Child(w, "ListBox", "", LBS_NOTIFY | WS_VSCROLL | WS_BORDER, 10, 190, kListW, 80, kVfxAppliedList);
            Child(w, WC_BUTTONA, "&Remove", BS_PUSHBUTTON, 10, 274, 80, 24, kVfxRemove);
            Child(w, WC_STATICA, "Properties:", 0, kPageX, 8, kPageW, 16, -1);
            Child(w, WC_STATICA, "", 0, kPageX, 26, kPageW, kPageH, kVfxPageHost);
            return 0;
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_CLOSE:
            DestroyWindow(w);
            return 0;
        case WM_DESTROY:
            // Must come before project is cleared, because ClosePage compares it with the current
            // project and would otherwise leave the page up. The page host still exists here,
            // since a parent gets WM_DESTROY before its children go.
            ClosePage();
            g_fx.window = nullptr;
            g_fx.project = nullptr;
            g_fx.installed.clear();
            return 0;
        default:
            return DefWindowProcA(w, message, wParam, lParam);
    }
}

bool RegisterOnce() {
    static bool done = false;
    if (done) return true;
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = kClass;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    // A failed registration leaves the flag false, so the next open tries again.
    done = RegisterClassA(&wc) != 0;
    return done;
}

}  // namespace

tKWVIDEOFILTERCACHE* VideoFx_GetEffect(tKWPROJECT* p, LONG index) {
    tKWLIST* list = Effects(p);
    if (!list || index < 0 || index >= list->nItems) return nullptr;
    // The entry stays the list's; the pointer is good until the effect is removed.
    return static_cast<tKWVIDEOFILTERCACHE*>(KwList_Word(list, index));
}

HRESULT VideoFx_AddEffect(tKWPROJECT* p, REFCLSID clsid, DWORD kind, LONG* index) {
    if (index) *index = -1;
    if (!p || !p->projectVideo.media) return E_UNEXPECTED;
    if (!KwVideoPlugin_IsKnownClass(clsid)) return REGDB_E_CLASSNOTREG;
    // Allocated with calloc because the failure path below and VideoFx_RemoveEffect give it back
    // with std::free.
    auto* e = static_cast<tKWVIDEOFILTERCACHE*>(std::calloc(1, sizeof(tKWVIDEOFILTERCACHE)));
    if (!e) return E_OUTOFMEMORY;
    HRESULT hr = KwVideoFilterCache_Init(e, clsid, kind, nullptr, 0, 1);
    // An entry without a transform could not process a frame, so it counts as a failure even
    // though Init succeeded.
    if (SUCCEEDED(hr) && !e->transform) hr = E_FAIL;
    tKWLIST* made = nullptr;
    // The first effect brings the list with it. It is made before the lock is taken and attached
    // to the project inside it.
    if (SUCCEEDED(hr) && !p->projectVideo.effects) hr = KwVideoPlugin_CreateCacheList(&made);
    LONG at = -1;
    if (SUCCEEDED(hr)) {
        Project_Lock(p, 1);
        if (made) p->projectVideo.effects = made;
        tKWLIST* list = p->projectVideo.effects;
        // The cookie is drawn from the list under the same lock as the insertion, so the list
        // cannot change between the two.
        e->cookie = KwVideoFilterCache_CreateNewCookie(list);
        // The list stores the pointer itself, hence the address of e. If the insertion fails, a
        // new list stays on the project, empty.
        hr = KwList_InsertList(list, list->nItems, &e, 1);
        if (SUCCEEDED(hr)) at = list->nItems - 1;
        Project_Unlock(p, 1);
    }
    if (FAILED(hr)) {
        KwVideoFilterCache_UnInit(e);
        std::free(e);
        return hr;
    }
    EffectsChanged(p);
    if (index) *index = at;
    return S_OK;
}

HRESULT VideoFx_RemoveEffect(tKWPROJECT* p, LONG index) {
    tKWVIDEOFILTERCACHE* e = VideoFx_GetEffect(p, index);
    if (!e) return S_FALSE;
    // Done while the effect is still in the list, where ClosePage has to find it to tear the page
    // down.
    if (e == g_fx.viewed) ClosePage();
    // Unlinked under the lock and destroyed after it: readers can no longer find the entry, and
    // they do not wait for the plug-in's teardown.
    Project_Lock(p, 1);
    KwList_DeleteList(p->projectVideo.effects, index, 1, TRUE);
    Project_Unlock(p, 1);
    // The renderer holds its own references on the plug-in while it uses it.
    KwVideoFilterCache_UnInitView(e);
    KwVideoFilterCache_UnInit(e);
    std::free(e);
    EffectsChanged(p);
    return S_OK;
}

HWND VideoFx_Window() {
    return g_fx.window;
}

HWND VideoFx_Open(HWND owner) {
    tKWPROJECT* p = Project_GetCurrent();
    if (!p || !p->projectVideo.media) return nullptr;
    if (g_fx.window) {
        SetForegroundWindow(g_fx.window);
        return g_fx.window;
    }
    if (!RegisterOnce()) return nullptr;
    // Created without WS_VISIBLE and shown once both lists are filled.
    g_fx.window = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_CONTROLPARENT, kClass, "Video Effects",
                                  WS_POPUP | WS_CAPTION | WS_SYSMENU, 120, 120, kWidth, kHeight, owner, nullptr,
                                  nullptr, nullptr);
    if (!g_fx.window) return nullptr;
    g_fx.project = p;
    FillInstalled();
    FillApplied(0);
    ShowWindow(g_fx.window, SW_SHOWNORMAL);
    return g_fx.window;
}

void VideoFx_Close() {
    if (g_fx.window) DestroyWindow(g_fx.window);
}

void VideoFx_OnProjectVideoChanged(tKWPROJECT* project) {
    // A change within the same project that leaves it with a video keeps the window open.
    if (g_fx.window && (project != g_fx.project || !project || !project->projectVideo.media)) VideoFx_Close();
}
