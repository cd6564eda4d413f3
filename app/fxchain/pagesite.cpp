// The FX chain window's page area (see pagesite.h).
#include "app/fxchain/pagesite.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "kernel/controls/kwcontrols.h"
#include "kernel/controls/tabctl.h"
#include "kernel/foundation/comobject.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/pagesite.h"
#include "kernel/foundation/uilook.h"
#include "kernel/plugins/comhelpers.h"
#include "platform/dialog.h"
#include "platform/registry.h"
#include "platform/text.h"

// The site a page talks to. It answers for the area while the area lives; a page that still
// holds it after teardown reaches a site without owner, never freed memory.
class PropPageSite final : public KwPageSiteAnswers<IPropertyPageSite> {
public:
    // The area's own hold is not counted: a non-null owner_ stands for it, and count_ holds the
    // pages' references alone. The site is freed once both are gone, in whichever order that
    // happens.
    explicit PropPageSite(FxPageArea* owner) : owner_(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid != IID_IUnknown && iid != IID_IPropertyPageSite) return E_NOINTERFACE;
        *out = static_cast<IPropertyPageSite*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++count_); }
    // A page releasing more than it took leaves the count at 0; the area's own hold keeps the
    // site until teardown.
    ULONG STDMETHODCALLTYPE Release() override {
        if (count_ > 0) --count_;
        // Copied first because the member can't be read once the object has deleted itself.
        const LONG left = count_;
        if (left == 0 && !owner_) delete this;
        return ULONG(left);
    }
    HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD) override { return S_OK; }

    // The area lets go: freed now unless a page still counts on it.
    void Detach() {
        // Cleared before the count is tested, so that a page's later Release can free the site.
        // With count 2 here, the second Release from then on deletes it.
        owner_ = nullptr;
        if (count_ == 0) delete this;
    }

private:
    // Private, so that the site can only be destroyed by its own Release or Detach.
    ~PropPageSite() = default;
    FxPageArea* owner_;
    LONG count_ = 0;
};

namespace {

FxPageCrashReporter g_crashReporter = nullptr;
constexpr const char* kHostClass = "KW.PropPageSite";

// Null before WM_CREATE has stored the area and again after FxPage_DestroyArea has cleared it, so
// callers must test the result.
FxPageArea* AreaOf(HWND host) {
    return reinterpret_cast<FxPageArea*>(GetWindowLongPtrA(host, GWLP_USERDATA));
}

void SetVisible(HWND window, bool show) {
    if (window) ShowWindow(window, show ? SW_SHOWNA : SW_HIDE);
}

// Carries the arguments and results of the guarded GetPages call, so the lambda needs to capture
// just one reference. hr starts as a failure in case the call doesn't finish.
struct ListCall {
    IKWFilterWrapper* wrapper;
    tKWPROPPAGEENTRY* table;
    LONG count;
    HRESULT hr;
};

}  // namespace

HWND FxPage_CreateHostWindow(const char* className, WNDPROC proc, HWND parent, UINT id, void* param) {
    WNDCLASSA wc{};
    // The class is registered on first use only. A later call with the same name gets the window
    // procedure of the first one, whatever proc it passes.
    if (!GetClassInfoA(nullptr, className, &wc)) {
        wc.lpfnWndProc = proc;
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = className;
        if (!RegisterClassA(&wc)) return nullptr;
    }
    // Created hidden and with no size; FxPage_LayoutArea places and shows the area's host.
    // WS_EX_CONTROLPARENT lets Tab key navigation reach the controls of the page inside.
    return CreateWindowExA(WS_EX_CONTROLPARENT | WS_EX_WINDOWEDGE, className, "",
                           WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(UINT_PTR(id)), nullptr, param);
}

void FxPage_SetCrashReporter(FxPageCrashReporter reporter) {
    g_crashReporter = reporter;
}

HRESULT FxPage_CreateArea(FxPageArea* area, HWND parent) {
    if (!area) return E_POINTER;
    area->site = new PropPageSite(area);
    area->host = FxPage_CreateHostWindow(kHostClass, FxPageHost_WndProc, parent, kFxPageHostId, area);
    // The page tabs: the tab strip's creation record (room for one entry, up to 32 tabs) with
    // neither drag nor check boxes.
    struct {
        DWORD size = 52;
        DWORD count = 32;
        DWORD flags = 0x4;
        KWTABENTRY entry{};
    } create;
    // The tab control receives this record as a bare pointer, so its layout must not drift: three
    // DWORDs take 12 bytes and the entry the other 40.
    static_assert(sizeof create == 52, "creation record");
    create.flags &= ~DWORD(0x3);
    area->tabs = CreateWindowExA(0, KWTABCONTROL_CLASSNAME, "", WS_CHILD | WS_GROUP | 0x180, 0, 0, 0, 0, parent,
                                 reinterpret_cast<HMENU>(UINT_PTR(kFxPageTabsId)), nullptr, &create);
    if (area->tabs) SendMessageA(area->tabs, WM_SETFONT, WPARAM(KwGetUIFont(100)), 0);
    const SIZE* bold = KwGetUIFontSize(104);
    // Font height plus 5; with no font size available that is 13 + 5 = 18.
    area->tabHeight = (bold ? int(bold->cy) : 13) + 5;
    // Only the host decides the result, and a missing tab strip is tolerated by the tests on
    // area->tabs elsewhere. After a failure the site, and perhaps the strip, still exist until
    // FxPage_DestroyArea.
    return area->host ? S_OK : E_FAIL;
}

void FxPage_DestroyArea(FxPageArea* area) {
    if (!area) return;
    // The page goes first, while its host window and site still exist for its Deactivate and
    // SetPageSite calls. A second call to this function finds only null members and changes
    // nothing.
    FxPage_Release(area);
    FxPage_FreeList(area);
    // A host inside a window tree already going gets its WM_DESTROY later: it forgets the area.
    if (area->host) SetWindowLongPtrA(area->host, GWLP_USERDATA, 0);
    if (area->host) DestroyWindow(area->host);
    if (area->tabs) DestroyWindow(area->tabs);
    area->host = area->tabs = nullptr;
    // Detached, not freed: a page may still hold the site.
    if (area->site) area->site->Detach();
    area->site = nullptr;
}

IPropertyPageSite* FxPage_GetSite(const FxPageArea* area) {
    // Returned without AddRef: the caller borrows it.
    return area ? area->site : nullptr;
}

// Count and table are reset together, so loops and range checks see an empty list. A page that is
// still live keeps working, since FxPage_Activate took its own reference on the object.
void FxPage_FreeList(FxPageArea* area) {
    std::free(area->pages);
    area->pages = nullptr;
    area->count = 0;
    area->current = 0;
}

LONG FxPage_ListPages(FxPageArea* area, IKWFilterWrapper* wrapper) {
    FxPage_FreeList(area);
    if (!wrapper) return 0;
    ListCall call{wrapper, nullptr, 0, E_FAIL};
    // The call runs plug-in code, so it is made under the guard, and its results come back through
    // the record instead of a return value.
    const BOOL ok = KwPlugIn_Guarded([&call] { call.hr = call.wrapper->GetPages(&call.table, &call.count); });
    if (!ok) {
        // The plug-in faulted inside: reported, and it has no pages.
        if (g_crashReporter) g_crashReporter("FxView");
        return 0;
    }
    if (FAILED(call.hr) || !call.table || call.count <= 0) return 0;
    area->pages = static_cast<tKWPROPPAGEENTRY*>(std::calloc(size_t(call.count), sizeof(tKWPROPPAGEENTRY)));
    if (!area->pages) return 0;
    // A shallow copy: titles, help file names and object pointers still point at the plug-in's
    // data, which must stay valid as long as this table is in use.
    std::memcpy(area->pages, call.table, size_t(call.count) * sizeof(tKWPROPPAGEENTRY));
    area->count = call.count;
    FxTabList list{};
    list.size = sizeof list;
    // The strip takes at most kFxTabListEntries names, but area->count keeps the full number and
    // pages beyond the limit can still be activated by index.
    for (LONG i = 0; i < area->count && i < kFxTabListEntries; ++i) {
        FxTabList::Entry& e = list.entries[list.count++];
        if (area->pages[i].info.pszTitle)
            WideCharToMultiByte(CP_ACP, 0, area->pages[i].info.pszTitle, -1, e.name, sizeof e.name, nullptr, nullptr);
        // A title too long for the entry may be left without a terminator. A null title leaves the
        // name empty, because the list was zeroed.
        e.name[sizeof e.name - 1] = '\0';
        e.index = DWORD(i);
    }
    if (area->tabs) SendMessageA(area->tabs, KWTCM_SETITEMS, 0, reinterpret_cast<LPARAM>(&list));
    return area->count;
}

void FxPage_Release(FxPageArea* area) {
    if (!area || !area->page) return;
    IPropertyPage* page = area->page;
    // Cleared before the page is called, so a WM_SIZE or WM_DESTROY that reaches the host
    // meanwhile finds no page and this function can't run twice for it.
    area->page = nullptr;
    page->Deactivate();
    page->SetObjects(0, nullptr);
    // The page lets go of the site before it goes itself.
    page->SetPageSite(nullptr);
    area->active = FALSE;
    page->Release();
    // Drops the reference taken in FxPage_Activate, after the page that used the object has let go
    // of it.
    if (area->object) area->object->Release();
    area->object = nullptr;
}

// Removes the old page, then creates and connects page n. An index out of range, such as 3 with
// three pages, creates nothing, so the area ends up hidden. A failure at any step also leaves it
// without a page.
void FxPage_Activate(FxPageArea* area, LONG n) {
    FxPage_Release(area);
    if (area->pages) {
        area->current = n;
        if (n >= 0 && n < area->count) {
            tKWPROPPAGEENTRY& entry = area->pages[n];
            IPropertyPage* page = nullptr;
            // The area's own factory, if set, replaces COM creation. Either way the page must
            // arrive with one reference, which FxPage_Release gives back.
            HRESULT hr = area->createPage
                             ? area->createPage(entry.clsid, &page)
                             : CoCreateInstance(entry.clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                                IID_IPropertyPage, reinterpret_cast<void**>(&page));
            if (SUCCEEDED(hr) && page) {
                // Stored before the page is set up, so that FxPage_Release can undo a setup that
                // fails halfway.
                area->page = page;
                area->object = entry.object;
                if (area->object) area->object->AddRef();
                // The page needs its site and object before Activate builds its window; each step
                // runs only if the one before succeeded.
                hr = page->SetPageSite(area->site);
                IUnknown* objects[1] = {area->object};
                if (SUCCEEDED(hr) && area->object) hr = page->SetObjects(1, objects);
                if (SUCCEEDED(hr)) {
                    if (area->resetFpu) KwPlugIn_ResetFpu();
                    // These sizes come from FxPage_LayoutArea, not from FxPage_ListPages, so a new
                    // list must be laid out before one of its pages is activated.
                    const RECT rc{0, 0, area->largestWidth, area->largestHeight};
                    hr = page->Activate(area->host, &rc, FALSE);
                }
                if (SUCCEEDED(hr)) {
                    area->active = TRUE;
                    if (area->tabs) SendMessageA(area->tabs, KWTCM_SETCURSEL, WPARAM(n), 0);
                } else {
                    FxPage_Release(area);
                }
            }
        }
    }
    FxPage_ShowArea(area, area->active);
}

// Places the host with the tab strip below it and returns the client size a floating window needs.
// The host gets the size of the largest page, so switching pages doesn't move the layout.
SIZE FxPage_LayoutArea(FxPageArea* area, const RECT& content) {
    area->largestWidth = area->largestHeight = 0;
    for (LONG i = 0; i < area->count; ++i) {
        area->largestWidth = std::max<LONG>(area->largestWidth, area->pages[i].info.size.cx);
        area->largestHeight = std::max<LONG>(area->largestHeight, area->pages[i].info.size.cy);
    }
    const int tabs = area->count < 2 ? 0 : area->tabHeight;
    LONG width = area->largestWidth, height = area->largestHeight;
    // A docked area is cut to the content. With 300 x 200 available, a largest page of 400 x 250
    // and tabs 18 high, the host becomes 300 x 182; floating, it stays 400 x 250.
    if (!area->floating) {
        width = std::min<LONG>(content.right - content.left, width);
        height = std::max<LONG>(0, std::min<LONG>(height, content.bottom - content.top - (tabs ? tabs : 2)));
    }
    if (area->host) {
        // Passing the strip as the insert-after window puts the host directly behind it in the
        // z-order.
        SetWindowPos(area->host, area->tabs, content.left, content.top, width, height, SWP_NOACTIVATE);
        SetVisible(area->host, !area->muted);
    }
    area->frame = RECT{content.left, content.top, content.left + width + 7, content.top + height + 2};
    if (area->tabs) {
        SetWindowPos(area->tabs, nullptr, content.left, content.top + height, std::max<LONG>(0, width - 2), tabs,
                     SWP_NOACTIVATE | SWP_NOZORDER);
        SetVisible(area->tabs, area->count >= 2 && !area->muted);
    }
    // What a floating window needs: the page with a margin right and the tabs (or 2) below.
    const SIZE* font = KwGetUIFontSize(100);
    const LONG cw = font ? font->cx : 7, ch = font ? font->cy : 13;
    // Uses the uncut page sizes. With content at 10, 20, a 400 x 250 page and tabs of 18 this
    // gives 419 x 288; the floor is ten by five font cells, 70 x 65 at 7 x 13.
    return SIZE{std::max<LONG>(10 * cw, content.left + area->largestWidth + 9),
                std::max<LONG>(5 * ch, content.top + area->largestHeight + (tabs ? tabs : 2))};
}

SIZE FxPage_FitClientSize(SIZE now, SIZE needed, BOOL fit) {
    // A negative key state means Shift is held down. Only then, or with fit set, can the window
    // shrink: 500 x 200 against a needed 419 x 288 becomes 419 x 288, otherwise 500 x 288.
    if (fit || GetAsyncKeyState(VK_SHIFT) < 0) return needed;
    return SIZE{std::max(now.cx, needed.cx), std::max(now.cy, needed.cy)};
}

void FxPage_ShowArea(FxPageArea* area, BOOL active) {
    // Hiding works without a page table, showing needs one. A muted area stays hidden even when
    // active.
    if (!active || area->pages) SetVisible(area->host, active && !area->muted);
    if (area->count >= 2) SetVisible(area->tabs, active && !area->muted);
}

LRESULT CALLBACK FxPageHost_WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE: {
            auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
            SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
            return 0;
        }
        case WM_SIZE:
            if (FxPageArea* area = AreaOf(window); area && area->page) {
                // Never larger than the largest page.
                const RECT rc{0, 0, std::min<LONG>(area->largestWidth, LOWORD(lParam)),
                              std::min<LONG>(area->largestHeight, HIWORD(lParam))};
                area->page->Move(&rc);
            }
            return 0;
        case WM_DESTROY:
            // Covers a host that is destroyed along with its parent. WM_DESTROY arrives before the
            // child windows go, so the page can still be deactivated properly.
            if (FxPageArea* area = AreaOf(window)) FxPage_Release(area);
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

namespace {

// The default value of `sub` under the class's key, or empty.
std::string ClassKeyValue(HKEY key, const char* sub) {
    char value[MAX_PATH] = {};
    LONG size = sizeof value;
    // The size is in bytes and goes in as the buffer's capacity; a longer value makes the query
    // fail and reads as empty.
    if (RegQueryValueA(key, sub, value, &size) != ERROR_SUCCESS) return {};
    value[sizeof value - 1] = 0;
    return value;
}

}  // namespace

int FxPage_GetHelpFolder(REFCLSID clsid, WCHAR* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = 0;
    WCHAR wide[64] = {};
    char name[64] = {};
    StringFromGUID2(clsid, wide, 64);
    WideCharToMultiByte(CP_ACP, 0, wide, -1, name, sizeof name, nullptr, nullptr);
    // StringFromGUID2 writes the braces too, so the result has the form of the registry's class
    // keys.
    const std::string path = std::string("CLSID\\") + name;
    std::string folder;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        folder = ClassKeyValue(key, "HelpDir");
        if (folder.empty()) {
            // The server library's folder, up to its file name.
            folder = ClassKeyValue(key, "InprocServer32");
            const size_t cut = folder.find_last_of("\\/");
            // "C:\Fx\echo.dll" becomes "C:\Fx", without a trailing separator. A bare file name has
            // no folder to offer and gives an empty string.
            folder = cut == std::string::npos ? std::string() : folder.substr(0, cut);
        }
        RegCloseKey(key);
    }
    const int limit = std::min(size, MAX_PATH);
    // A folder that doesn't fit makes the conversion return 0 and gives an empty result, not a
    // shortened path.
    if (!MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, buffer, limit)) buffer[0] = 0;
    buffer[limit - 1] = 0;
    int length = 0;
    while (buffer[length]) ++length;
    return length;
}

// Tries the page's own Help first, then the help file named in its page info, and shows a message
// if there is none.
void FxPage_ShowHelp(FxPageArea* area, HWND owner) {
    if (!area || !area->page || area->current < 0 || area->current >= area->count) return;
    const PROPPAGEINFO& info = area->pages[area->current].info;
    WCHAR folder[MAX_PATH] = {};
    FxPage_GetHelpFolder(area->pages[area->current].clsid, folder, MAX_PATH);
    if (SUCCEEDED(area->page->Help(folder))) return;
    char title[MAX_PATH] = {};
    if (info.pszTitle) WideCharToMultiByte(CP_ACP, 0, info.pszTitle, -1, title, sizeof title, nullptr, nullptr);
    title[sizeof title - 1] = 0;
    if (!info.pszHelpFile || !info.pszHelpFile[0]) {
        // Large enough for the longest title: 47 fixed characters, 259 of title and the terminator
        // make 307 of 324.
        char text[MAX_PATH + 64];
        std::snprintf(text, sizeof text, "The %s plug-in does not include help information.", title);
        MessageBoxA(owner, text, title, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    char file[MAX_PATH] = {};
    WideCharToMultiByte(CP_ACP, 0, info.pszHelpFile, -1, file, sizeof file, nullptr, nullptr);
    file[sizeof file - 1] = 0;
    std::string path = file;
    // Only a bare file name is looked for in the plug-in's folder; "echo.hlp" with "C:\Fx" gives
    // "C:\Fx\echo.hlp". A name containing either separator is used as it stands.
    if (path.find_first_of("\\/") == std::string::npos) {
        char base[MAX_PATH] = {};
        WideCharToMultiByte(CP_ACP, 0, folder, -1, base, sizeof base, nullptr, nullptr);
        base[sizeof base - 1] = 0;
        path = std::string(base) + "\\" + path;
        if (path.size() >= MAX_PATH) path.resize(MAX_PATH - 1);
    }
    const size_t dot = path.find_last_of('.');
    // Compared without regard to case, from the last dot on. Names without a dot or with another
    // extension pass 0 as the kind.
    const bool html = dot != std::string::npos && strcasecmp(path.c_str() + dot, ".chm") == 0;
    KwHelp_ContextHelp(html ? 1 : 0, owner, info.dwHelpContext, 1, path.c_str());
}
