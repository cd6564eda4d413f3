// The page area of the FX chain window: the site object a plug-in's property page talks to,
// the "KW.PropPageSite" host window the page is activated in, the list of the current plug-in's
// pages (listed under a guard: a plug-in that faults is reported and counts as having none),
// the page tabs under the page, and the area's sizes. UI thread only.
//
// The site is counted like any COM object: the area holds it until teardown and a page may
// hold it longer (teardown detaches it from the area first, so a late call finds no owner).
#pragma once

#include "kernel/plugins/fxgraph.h"
#include "kernel/plugins/fxnode.h"
#include "platform/proppage.h"
#include "platform/window.h"

class PropPageSite;

// The tab list of the kernel tab strip: size 1332, count, flags, 33 entries.
constexpr int kFxTabListEntries = 33;
struct FxTabList {
    DWORD size;
    DWORD count;
    DWORD flags;
    struct Entry {
        char name[32];
        DWORD index;
        DWORD state;
    } entries[kFxTabListEntries];
};
static_assert(sizeof(FxTabList) == 1332, "tab list layout");

struct FxPageArea {
    tKWPROPPAGEENTRY* pages = nullptr;  // private copy of the plug-in's page list
    LONG count = 0;
    LONG largestWidth = 0;
    LONG largestHeight = 0;
    LONG current = 0;
    IPropertyPage* page = nullptr;  // the active page
    IUnknown* object = nullptr;     // what it edits (one reference)
    BOOL active = FALSE;
    HWND host = nullptr;  // "KW.PropPageSite", control id 200
    HWND tabs = nullptr;  // page tab strip, control id 201
    PropPageSite* site = nullptr;
    int tabHeight = 0;
    BOOL floating = FALSE;  // the window is not docked: the host takes the whole page
    BOOL muted = FALSE;     // the target's FX are muted: no page shown
    BOOL resetFpu = FALSE;  // reset the floating-point unit before activating
    RECT frame{};           // the page frame after the last layout
    // Makes a page object of a class; null: COM's in-process creation (tests give their own).
    HRESULT (*createPage)(REFCLSID clsid, IPropertyPage** page) = nullptr;
};

constexpr UINT kFxPageHostId = 200;
constexpr UINT kFxPageTabsId = 201;

// Reports a plug-in that faulted while listing its pages (the shell's crash box, context
// "FxView"); without one nothing is shown.
using FxPageCrashReporter = void (*)(const char* context);
void FxPage_SetCrashReporter(FxPageCrashReporter reporter);

// Makes the site, the host window and the page tabs under `parent`.
HRESULT FxPage_CreateArea(FxPageArea* area, HWND parent);
// Drops the page and the list, destroys the windows and lets the site go.
void FxPage_DestroyArea(FxPageArea* area);
IPropertyPageSite* FxPage_GetSite(const FxPageArea* area);

// The wrapper's pages into the area's list and the page tabs; the count.
LONG FxPage_ListPages(FxPageArea* area, IKWFilterWrapper* wrapper);
void FxPage_FreeList(FxPageArea* area);
void FxPage_Activate(FxPageArea* area, LONG n);
void FxPage_Release(FxPageArea* area);
// Places the host and the tabs at the top-left of `content`; the client size a floating
// window needs around them.
SIZE FxPage_LayoutArea(FxPageArea* area, const RECT& content);
void FxPage_ShowArea(FxPageArea* area, BOOL active);
// A floating window's new client size: at least what the page needs; smaller than now only
// when fitted (caption double-click) or with Shift held.
SIZE FxPage_FitClientSize(SIZE now, SIZE needed, BOOL fit);

// Help for the active page: its own Help with the plug-in's help folder first; else the page's
// help file (a bare name looked for in that folder) in the help viewer at its context, or a
// message that the plug-in has none.
void FxPage_ShowHelp(FxPageArea* area, HWND owner);
// The help folder of a plug-in class: its "HelpDir" key, else its server library's folder,
// else empty (at most 260 characters); its length.
int FxPage_GetHelpFolder(REFCLSID clsid, WCHAR* buffer, int size);

LRESULT CALLBACK FxPageHost_WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// A page host window: the class registered on first use with `proc`, the arrow cursor and the
// face colour; made hidden as child `id` of `parent` (a control parent, so Tab reaches into the
// page) with `param` as its creation parameter.
HWND FxPage_CreateHostWindow(const char* className, WNDPROC proc, HWND parent, UINT id, void* param);

