// The chain properties dialog: one tab per plug-in with its property pages (a second tab row
// when a plug-in has several), the plug-in's presets and bypass, the chain's presets and
// bypass-all; modal or modeless (the chain's owner hears when a modeless one closes), and the
// small chain presets list. One page object is alive at a time: leaving a tab lets it go.
// UI thread.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/langres.h"
#include "kernel/plugins/chaindlg.h"
#include "platform/commctrl.h"
#include "platform/windows.h"

namespace {

constexpr UINT kCloseText = 48294;
constexpr WPARAM kScreenSave = 0xF140;  // SC_SCREENSAVE

// Shared state of one open dialog, kept in its DWLP_USER slot. A modeless dialog's record is freed
// by WM_DESTROY, a modal one's by KwChainDlg_ShowChainDialog once the dialog has returned.
struct tKWCHAINPROPSDLG {
    LONG mode;  // 1 modeless, 0 modal
    // Borrowed: no reference is taken here, so the graph has to outlive the dialog.
    IKwChainDlgGraph* graph;
    // Set on the first TearDown, because closing with OK or Cancel and WM_DESTROY can both get
    // there.
    BOOL tornDown;
};

// One record per plug-in tab, stored as the tab item's lParam. Layout allocates it zeroed and
// TearDown frees it.
struct tKWCHAINTAB {
    tKWPROPPAGEENTRY* pages;
    LONG pageCount;
    // Index into pages of the page being shown; TearDown and the preset command use it to find the
    // live page object.
    LONG current;
    IKwChainDlgEntry* entry;  // a reference held
};

tKWCHAINPROPSDLG* PropsContext(HWND dialog) {
    return reinterpret_cast<tKWCHAINPROPSDLG*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

tKWCHAINTAB* TabRecord(HWND dialog, int control, LRESULT index) {
    // TCM_GETCURSEL answers -1 when no tab is selected, so that result can be passed straight in
    // and comes back as null.
    if (index < 0) return nullptr;
    TCITEMA item{};
    item.mask = TCIF_PARAM;
    if (!KwChainDlg_Item(dialog, control, TCM_GETITEMA, WPARAM(index), reinterpret_cast<LPARAM>(&item))) return nullptr;
    return reinterpret_cast<tKWCHAINTAB*>(item.lParam);
}

tKWCHAINTAB* CurrentTab(HWND dialog) {
    return TabRecord(dialog, KWIDC_PLUGINTABS, KwChainDlg_Item(dialog, KWIDC_PLUGINTABS, TCM_GETCURSEL));
}

// Lets a page go. A page that was never made (no page at all, or one that failed) has nothing
// to deactivate or release.
void DropPage(tKWPROPPAGEENTRY* page) {
    if (!page || !page->page) return;
    if (page->active) page->page->Deactivate();
    // The entry itself stays usable: its class id, object and size are kept, so CreatePage can
    // make the page again when the tab is chosen later.
    page->active = FALSE;
    KwReleaseAndClear(page->page);
    KwReleaseAndClear(page->site);
}

// Makes the page object, then gives it its site and then the plug-in to edit. Each failure path
// releases what was made so far, which leaves the entry in the state DropPage treats as never
// made.
bool CreatePage(tKWPROPPAGEENTRY* page) {
    if (!page) return false;
    if (FAILED(CoCreateInstance(page->clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IPropertyPage,
                                reinterpret_cast<void**>(&page->page))) ||
        !page->page) {
        page->page = nullptr;
        return false;
    }
    page->site = new CKwPropPageSite(nullptr);
    // This reference belongs to the entry; DropPage or one of the failure paths below gives it
    // back.
    page->site->AddRef();
    if (FAILED(page->page->SetPageSite(page->site))) {
        KwReleaseAndClear(page->page);
        KwReleaseAndClear(page->site);
        return false;
    }
    // SetObjects takes an array of interface pointers, so the address of this local serves as an
    // array of one.
    IUnknown* object = page->object;
    if (FAILED(page->page->SetObjects(1, &object))) {
        // The page already holds the site at this point, so it is told to let go before both are
        // released.
        page->page->SetPageSite(nullptr);
        KwReleaseAndClear(page->page);
        KwReleaseAndClear(page->site);
        return false;
    }
    return true;
}

void ShowPageAt(HWND dialog, tKWPROPPAGEENTRY* page, POINT topLeft) {
    if (!CreatePage(page)) return;  // the tab stays selected and empty
    // The page keeps its own size and only its corner is given: a 300 by 200 page at (10, 40) gets
    // the rectangle 10, 40, 310, 240.
    const RECT r{topLeft.x, topLeft.y, topLeft.x + page->info.size.cx, topLeft.y + page->info.size.cy};
    page->page->Activate(dialog, &r, TRUE);
    // DropPage calls Deactivate only when this is set.
    page->active = TRUE;
    page->page->Show(SW_SHOW);
}

// Screen corner of a control in the dialog's client coordinates, the system in which both child
// windows and activated pages are placed.
POINT ClientTopLeft(HWND dialog, HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    POINT p{r.left, r.top};
    ScreenToClient(dialog, &p);
    return p;
}

// Corner of the area below the page tab row. TCM_ADJUSTRECT with FALSE turns the control's window
// rectangle into its display rectangle; the result is in dialog coordinates because the page
// becomes a child of the dialog, not of the tab control.
POINT PageTabsTopLeft(HWND dialog) {
    HWND tabs = GetDlgItem(dialog, KWIDC_PAGETABS);
    // GetDlgItem looks only at direct children. Once Layout has moved the page tabs into the
    // plug-in tabs, they have to be looked up there.
    if (!tabs) tabs = GetDlgItem(GetDlgItem(dialog, KWIDC_PLUGINTABS), KWIDC_PAGETABS);
    RECT r{};
    GetWindowRect(tabs, &r);
    SendMessageA(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
    POINT p{r.left, r.top};
    ScreenToClient(dialog, &p);
    return p;
}

HWND PageTabs(HWND dialog) {
    HWND tabs = GetDlgItem(dialog, KWIDC_PAGETABS);
    return tabs ? tabs : GetDlgItem(GetDlgItem(dialog, KWIDC_PLUGINTABS), KWIDC_PAGETABS);
}

void SetBypassBox(HWND dialog) {
    tKWCHAINTAB* tab = CurrentTab(dialog);
    CheckDlgButton(dialog, KWIDC_BYPASS, tab && tab->entry->GetBypass() ? BST_CHECKED : BST_UNCHECKED);
}

void SetBypassAllBox(HWND dialog, IKwChainDlgGraph* graph) {
    CheckDlgButton(dialog, KWIDC_BYPASSALL, graph->GetBypassAll() ? BST_CHECKED : BST_UNCHECKED);
}

// Shows the page of the selected page tab and records it as current. The previous page must
// already have been dropped, by PageTabLeaving or PlugInTabLeaving.
void PageTabChosen(HWND dialog) {
    HWND tabs = PageTabs(dialog);
    const LRESULT s = SendMessageA(tabs, TCM_GETCURSEL, 0, 0);
    tKWCHAINTAB* tab = CurrentTab(dialog);
    if (!tab || s < 0 || s >= tab->pageCount) return;
    tab->current = LONG(s);
    ShowPageAt(dialog, &tab->pages[s], PageTabsTopLeft(dialog));
}

// Runs on TCN_SELCHANGING, when the control still reports the old selection, so TCM_GETCURSEL
// names the page being left.
void PageTabLeaving(HWND dialog) {
    const LRESULT s = SendMessageA(PageTabs(dialog), TCM_GETCURSEL, 0, 0);
    tKWCHAINTAB* tab = CurrentTab(dialog);
    if (tab && s >= 0 && s < tab->pageCount) DropPage(&tab->pages[s]);
}

// Fills the dialog for the selected plug-in. A single page sits directly on the page frame; with
// two or more, the page tab row is built and its first page opened, so coming back to a plug-in
// starts at page 0 again.
void PlugInTabChosen(HWND dialog) {
    tKWCHAINTAB* tab = CurrentTab(dialog);
    const int controls[] = {KWIDC_PRESETLIST, KWIDC_PLUGINPRESETS, 1076, 61, KWIDC_BYPASS};
    if (!tab) {
        for (int id : controls) ShowWindow(GetDlgItem(dialog, id), SW_HIDE);
        return;
    }
    if (tab->pageCount < 2) {
        if (tab->pageCount == 1)
            ShowPageAt(dialog, &tab->pages[tab->current], ClientTopLeft(dialog, GetDlgItem(dialog, KWIDC_PAGEFRAME)));
    } else {
        HWND tabs = PageTabs(dialog);
        for (LONG i = 0; i < tab->pageCount; ++i) {
            char title[KWCHAINDLG_NAMECHARS] = {};
            KwChainDlg_ToAnsi(tab->pages[i].info.pszTitle, title, sizeof title);
            TCITEMA item{};
            item.mask = TCIF_TEXT | TCIF_PARAM;
            item.pszText = title;
            item.lParam = reinterpret_cast<LPARAM>(tab);
            SendMessageA(tabs, TCM_INSERTITEMA, WPARAM(i), reinterpret_cast<LPARAM>(&item));
        }
        ShowWindow(tabs, SW_SHOW);
        // TCM_SETCURSEL sends no TCN_SELCHANGE, so PageTabChosen is called by hand.
        SendMessageA(tabs, TCM_SETCURSEL, 0, 0);
        PageTabChosen(dialog);
    }
    for (int id : controls) ShowWindow(GetDlgItem(dialog, id), SW_SHOW);
    KwChainDlg_FillPresets(GetDlgItem(dialog, KWIDC_PLUGINPRESETS), tab->entry);
    SetBypassBox(dialog);
}

// Undoes PlugInTabChosen. The page goes first, because PageTabLeaving finds it through the page
// tabs' selection, which is lost when the items are deleted; the row must be empty before the next
// plug-in inserts its own titles.
void PlugInTabLeaving(HWND dialog) {
    tKWCHAINTAB* tab = CurrentTab(dialog);
    if (!tab) return;
    if (tab->pageCount > 1) {
        PageTabLeaving(dialog);
        HWND tabs = PageTabs(dialog);
        SendMessageA(tabs, TCM_DELETEALLITEMS, 0, 0);
        ShowWindow(tabs, SW_HIDE);
    } else if (tab->pageCount == 1) {
        DropPage(&tab->pages[0]);
    }
}

// Fills the chain preset box and makes the graph's selection agree with it. With no presets, or
// when the count can't be had, the box is disabled and the graph is left alone.
void FillChainPresets(HWND dialog, IKwChainDlgGraph* graph) {
    KwChainDlg_Item(dialog, KWIDC_CHAINPRESETS, CB_RESETCONTENT);
    LONG count = 0;
    if (FAILED(graph->GetPresetCount(&count))) {
        EnableWindow(GetDlgItem(dialog, KWIDC_CHAINPRESETS), FALSE);
        return;
    }
    const LONG current = graph->GetCurrentPreset();
    HWND combo = GetDlgItem(dialog, KWIDC_CHAINPRESETS);
    KwChainDlg_AddPresetNames(combo, graph, count);
    if (count <= 0) {
        EnableWindow(combo, FALSE);
        return;
    }
    // -1 means no current preset: the first one is then shown and also selected in the graph, so
    // opening the dialog can change the chain's selection. A current preset of 3 stays 3.
    const LONG show = current == -1 ? 0 : current;
    graph->SelectPreset(show);
    // Chosen by item data, not by position: the data holds the preset index, which Command reads
    // back with CB_GETITEMDATA.
    KwChainDlg_SelectByData(combo, show);
    EnableWindow(GetDlgItem(dialog, KWIDC_CHAINPRESETS), TRUE);
    SetBypassAllBox(dialog, graph);
    SetBypassBox(dialog);
}

constexpr const char* kTabsProcProp = "KwChainProps.TabsProc";

// The page tabs live inside the plug-in tabs but report to the dialog, as when they were made.
LRESULT CALLBACK PlugInTabsProc(HWND tabs, UINT message, WPARAM wParam, LPARAM lParam) {
    // Read before the WM_NCDESTROY branch removes the property, so that last message still reaches
    // the old procedure.
    auto old = reinterpret_cast<WNDPROC>(GetPropA(tabs, kTabsProcProp));
    // A control sends WM_NOTIFY to its parent, which after Layout is the plug-in tab control;
    // without this forwarding the dialog would not hear that a page tab changed.
    if (message == WM_NOTIFY && wParam == WPARAM(KWIDC_PAGETABS)) return SendMessageA(GetParent(tabs), message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrA(tabs, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
        RemovePropA(tabs, kTabsProcProp);
    }
    return old ? CallWindowProcA(old, tabs, message, wParam, lParam) : DefWindowProcA(tabs, message, wParam, lParam);
}

void MoveRight(HWND dialog, int id, int dx) {
    HWND control = GetDlgItem(dialog, id);
    if (!control || !dx) return;
    const POINT p = ClientTopLeft(dialog, control);
    SetWindowPos(control, nullptr, p.x + dx, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void Resize(HWND window, int cx, int cy) {
    SetWindowPos(window, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER);
}

// One tab per plug-in; the page area, the tab control and the dialog follow the largest page.
void Layout(HWND dialog, IKwChainDlgGraph* graph) {
    HWND pluginTabs = GetDlgItem(dialog, KWIDC_PLUGINTABS);
    LONG w = 0, h = 0, most = 0;
    const LONG n = graph->GetEntryCount();
    for (LONG i = 0; i < n; ++i) {
        IKwChainDlgEntry* entry = graph->GetEntry(i);
        if (!entry) continue;
        // Zeroed memory makes current 0, the right index for a plug-in with a single page.
        auto* tab = static_cast<tKWCHAINTAB*>(std::calloc(1, sizeof(tKWCHAINTAB)));
        if (!tab) {
            entry->Release();
            continue;
        }
        // The tab takes over the reference from GetEntry and TearDown releases it; the failure
        // path above has to release it itself.
        tab->entry = entry;
        tab->pageCount = entry->GetPages(&tab->pages);
        if (!tab->pages) tab->pageCount = 0;
        WCHAR wide[KWCHAINDLG_NAMECHARS] = {};
        char name[KWCHAINDLG_NAMECHARS] = {};
        entry->GetFilterName(wide, KWCHAINDLG_NAMECHARS);
        KwChainDlg_ToAnsi(wide, name, sizeof name);
        TCITEMA item{};
        item.mask = TCIF_TEXT | TCIF_PARAM;
        item.pszText = name;
        item.lParam = reinterpret_cast<LPARAM>(tab);
        SendMessageA(pluginTabs, TCM_INSERTITEMA, WPARAM(i), reinterpret_cast<LPARAM>(&item));
        for (LONG p = 0; p < tab->pageCount; ++p) {
            // Width and height are taken separately: pages of 300 by 200 and 250 by 260 need an
            // area of 300 by 260.
            w = std::max(w, LONG(tab->pages[p].info.size.cx));
            h = std::max(h, LONG(tab->pages[p].info.size.cy));
        }
        most = std::max(most, tab->pageCount);
    }
    if (most > 1) {
        HWND pageTabs = GetDlgItem(dialog, KWIDC_PAGETABS);
        RECT r{0, 0, w, h};
        // With TRUE the message goes the other way, from the display area wanted to the window
        // size needed, tab row and borders included. That outer size then replaces w and h for the
        // frame.
        SendMessageA(pageTabs, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&r));
        Resize(pageTabs, r.right - r.left, r.bottom - r.top);
        w = r.right - r.left;
        h = r.bottom - r.top;
        // A child of the plug-in tabs at the same place on the screen.
        RECT screen{};
        // Taken before SetParent, since the control's position is relative to its parent and must
        // be worked out again for the new one.
        GetWindowRect(pageTabs, &screen);
        SetParent(pageTabs, pluginTabs);
        // The inner call installs PlugInTabsProc and returns the previous procedure, which the
        // property keeps for PlugInTabsProc to call.
        SetPropA(pluginTabs, kTabsProcProp,
                 reinterpret_cast<HANDLE>(SetWindowLongPtrA(pluginTabs, GWLP_WNDPROC,
                                                            reinterpret_cast<LONG_PTR>(PlugInTabsProc))));
        POINT p{screen.left, screen.top};
        ScreenToClient(pluginTabs, &p);
        SetWindowPos(pageTabs, HWND_TOP, p.x, p.y, 0, 0, SWP_NOSIZE);
    }
    HWND frame = GetDlgItem(dialog, KWIDC_PAGEFRAME);
    RECT fr{};
    GetWindowRect(frame, &fr);
    // Growth of the frame; negative when the largest page is smaller than the frame in the
    // template, and then everything shrinks.
    const int dw = int(w) - (fr.right - fr.left), dh = int(h) - (fr.bottom - fr.top);
    Resize(frame, w, h);
    // Halving and doubling matches the tab control below, which grows by dw / 2 on each side: a dw
    // of 51 gives 25 per side, so these controls move 50.
    MoveRight(dialog, 61, 2 * (dw / 2));
    MoveRight(dialog, KWIDC_BYPASS, 2 * (dw / 2));

    RECT tr{}, client{};
    GetWindowRect(pluginTabs, &tr);
    GetClientRect(pluginTabs, &client);
    client.left -= dw / 2;
    client.right += dw / 2;
    client.top -= dh / 2;
    client.bottom += dh / 2;
    // The enlarged client rectangle is treated as the display area, so the tab control's own row
    // and borders are added around it.
    SendMessageA(pluginTabs, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&client));
    const int dw2 = (client.right - client.left) - (tr.right - tr.left);
    const int dh2 = (client.bottom - client.top) - (tr.bottom - tr.top);
    Resize(pluginTabs, client.right - client.left, client.bottom - client.top);
    RECT dr{};
    GetWindowRect(dialog, &dr);
    Resize(dialog, dr.right - dr.left + 2 * (dw2 / 2), dr.bottom - dr.top + 2 * (dh2 / 2));
    // These controls move by the same even amount as the dialog widens, keeping their distance
    // from its right edge.
    for (int id : {IDOK, IDCANCEL, 9, 4, KWIDC_CHAINPRESETSBTN, KWIDC_BYPASSALL}) MoveRight(dialog, id, 2 * (dw2 / 2));
}

// Lets the live page go, releases the plug-ins and tells the graph the dialog is closed. It needs
// the tab controls to exist still, as the records are reached through them.
void TearDown(HWND dialog, tKWCHAINPROPSDLG* c) {
    if (c->tornDown) return;
    c->tornDown = TRUE;
    HWND tabs = GetDlgItem(dialog, KWIDC_PLUGINTABS);
    const LRESULT n = SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        tKWCHAINTAB* tab = TabRecord(dialog, KWIDC_PLUGINTABS, i);
        if (!tab) continue;
        // Only the current page can be alive, because leaving a tab drops its page.
        if (tab->current >= 0 && tab->current < tab->pageCount) DropPage(&tab->pages[tab->current]);
        tab->entry->Release();
        std::free(tab);
        // Clears the item's pointer to the freed record; a later lookup through TabRecord then
        // gets null.
        TCITEMA item{};
        item.mask = TCIF_PARAM;
        SendMessageA(tabs, TCM_SETITEMA, WPARAM(i), reinterpret_cast<LPARAM>(&item));
    }
    if (c->mode == 1) c->graph->NotifyDialogClosed();
    c->graph->SetDialogOpen(FALSE);
}

void Command(HWND dialog, tKWCHAINPROPSDLG* c, int id, int code) {
    IKwChainDlgGraph* graph = c->graph;
    switch (id) {
        case KWIDC_PLUGINPRESETS: {
            tKWCHAINTAB* tab = CurrentTab(dialog);
            const LRESULT p = KwChainDlg_Item(dialog, KWIDC_PLUGINPRESETS, CB_GETCURSEL);
            if (code != CBN_SELCHANGE || !tab || p < 0) break;
            tab->entry->SelectPreset(LONG(KwChainDlg_Item(dialog, KWIDC_PLUGINPRESETS, CB_GETITEMDATA, WPARAM(p))));
            // The shown page reads the plug-in's new settings.
            if (tab->current >= 0 && tab->current < tab->pageCount && tab->pages[tab->current].page) {
                tKWPROPPAGEENTRY& page = tab->pages[tab->current];
                IUnknown* object = page.object;
                // A page that refuses the object while it still holds the old one is first emptied
                // with a count of 0, then given it again.
                if (FAILED(page.page->SetObjects(1, &object))) {
                    page.page->SetObjects(0, &object);
                    page.page->SetObjects(1, &object);
                }
            }
            break;
        }
        case KWIDC_BYPASS:
            if (tKWCHAINTAB* tab = CurrentTab(dialog)) {
                // Toggles the plug-in's own flag instead of reading the check box; both boxes are
                // then set from what the plug-in and the graph report.
                tab->entry->SetBypass(!tab->entry->GetBypass());
                SetBypassAllBox(dialog, graph);
                SetBypassBox(dialog);
            }
            break;
        case KWIDC_BYPASSALL: {
            const LONG value = !graph->GetBypassAll();
            graph->SetBypassAll(value);
            CheckDlgButton(dialog, KWIDC_BYPASSALL, value ? BST_CHECKED : BST_UNCHECKED);
            SetBypassBox(dialog);
            break;
        }
        case KWIDC_CHAINPRESETS: {
            const LRESULT p = KwChainDlg_Item(dialog, KWIDC_CHAINPRESETS, CB_GETCURSEL);
            if (code == CBN_SELCHANGE && p >= 0)
                graph->SelectPreset(LONG(KwChainDlg_Item(dialog, KWIDC_CHAINPRESETS, CB_GETITEMDATA, WPARAM(p))));
            break;
        }
        case KWIDC_CHAINPRESETSBTN: {
            // Arguments for ChainPresets_DlgProc: slot 0 left at zero asks it to list the graph's
            // presets, slot 1 is the graph. The block is freed only after the modal list has
            // closed.
            auto* values = static_cast<ULONG_PTR*>(std::calloc(3, sizeof(ULONG_PTR)));
            if (!values) break;
            values[1] = reinterpret_cast<ULONG_PTR>(graph);
            KwDialogBoxParam(kwf::KernelLang(), MAKEINTRESOURCEA(KWDLG_CHAINPRESETS), dialog, ChainPresets_DlgProc,
                             reinterpret_cast<LPARAM>(values));
            std::free(values);
            break;
        }
        case IDOK:
        case IDCANCEL:
            TearDown(dialog, c);
            if (c->mode == 1) {
                // DestroyWindow sends WM_DESTROY before it returns, and that handler frees c, so c
                // must not be touched afterwards.
                DestroyWindow(dialog);
            } else {
                // With the slot cleared, the WM_DESTROY that follows finds no context; the record
                // is left to KwChainDlg_ShowChainDialog.
                SetWindowLongPtrA(dialog, DWLP_USER, 0);
                EndDialog(dialog, id);
            }
            break;
        default:
            break;
    }
}

}  // namespace

INT_PTR CALLBACK ChainProps_DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            auto* c = reinterpret_cast<tKWCHAINPROPSDLG*>(lParam);
            // Messages that arrive before this find no context and are ignored by the handlers
            // below.
            SetWindowLongPtrA(dialog, DWLP_USER, lParam);
            if (!c) return 1;
            Layout(dialog, c->graph);
            if (c->mode == 1) {
                SetDlgItemTextA(dialog, IDOK, kwf::KernelString(kCloseText));
                ShowWindow(GetDlgItem(dialog, IDCANCEL), SW_HIDE);
            }
            SetBypassAllBox(dialog, c->graph);
            WCHAR wide[KWCHAINDLG_NAMECHARS] = {};
            char name[KWCHAINDLG_NAMECHARS] = {};
            c->graph->GetName(wide, KWCHAINDLG_NAMECHARS);
            KwChainDlg_ToAnsi(wide, name, sizeof name);
            SetWindowTextA(dialog, name);
            FillChainPresets(dialog, c->graph);
            // Selecting a tab by message raises no notification, so the first plug-in is opened by
            // the direct call that follows.
            KwChainDlg_Item(dialog, KWIDC_PLUGINTABS, TCM_SETCURSEL, 0);
            PlugInTabChosen(dialog);
            return 1;
        }
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (!header || !PropsContext(dialog)) return 0;
            if (header->idFrom == UINT_PTR(KWIDC_PLUGINTABS)) {
                // The control sends SELCHANGING before the switch and SELCHANGE after it, so the
                // old page is gone before the new one is made. Returning 0 lets the switch happen.
                if (header->code == TCN_SELCHANGING) PlugInTabLeaving(dialog);
                else if (header->code == TCN_SELCHANGE) PlugInTabChosen(dialog);
            } else if (header->idFrom == UINT_PTR(KWIDC_PAGETABS)) {
                if (header->code == TCN_SELCHANGING) PageTabLeaving(dialog);
                else if (header->code == TCN_SELCHANGE) PageTabChosen(dialog);
            }
            return 0;
        }
        case WM_COMMAND:
            if (tKWCHAINPROPSDLG* c = PropsContext(dialog)) Command(dialog, c, LOWORD(wParam), HIWORD(wParam));
            return 0;
        // A window gets WM_DESTROY before its children are destroyed, so TearDown can still read
        // the tab items here.
        case WM_DESTROY:
            if (tKWCHAINPROPSDLG* c = PropsContext(dialog)) {
                TearDown(dialog, c);  // a modeless dialog destroyed without OK or Cancel
                if (c->mode == 1) std::free(c);
                SetWindowLongPtrA(dialog, DWLP_USER, 0);
            }
            return 0;
        case WM_SYSCOMMAND:
            // The system uses the low four bits of wParam itself, so they are masked off: 0xF142
            // still counts as 0xF140. Returning 1 keeps the screen saver from starting while the
            // dialog is active.
            return (wParam & 0xFFF0) == kScreenSave ? 1 : 0;
        default:
            return 0;
    }
}

INT_PTR CALLBACK ChainPresets_DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* values = reinterpret_cast<ULONG_PTR*>(lParam);
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        auto* graph = values ? reinterpret_cast<IKwChainDlgGraph*>(values[1]) : nullptr;
        if (values && values[0] == 0 && graph) {
            KwChainDlg_Item(dialog, KWIDC_PRESETLIST, CB_RESETCONTENT);
            LONG count = 0;
            if (SUCCEEDED(graph->GetPresetCount(&count))) {
                KwChainDlg_AddPresetNames(GetDlgItem(dialog, KWIDC_PRESETLIST), graph, count);
                // Counted before the extra row is inserted below, so a chain without presets
                // leaves the list disabled even though it has one row.
                EnableWindow(GetDlgItem(dialog, KWIDC_PRESETLIST), KwChainDlg_Item(dialog, KWIDC_PRESETLIST, CB_GETCOUNT) > 0);
            }
        }
        // CB_INSERTSTRING puts the row at position 0 even in a sorted box. The presets move down
        // by one, and the data of -1 keeps this row apart from preset indexes, which start at 0.
        KwChainDlg_Item(dialog, KWIDC_PRESETLIST, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(""));
        KwChainDlg_Item(dialog, KWIDC_PRESETLIST, CB_SETITEMDATA, 0, LPARAM(-1));
        KwChainDlg_Item(dialog, KWIDC_PRESETLIST, CB_SETCURSEL, 0);
        return 1;
    }
    if (message == WM_COMMAND) {
        const int id = LOWORD(wParam);
        if (id == IDOK || id == IDCANCEL) {
            // The caller frees the values block once the dialog returns, so the pointer is dropped
            // first.
            SetWindowLongPtrA(dialog, DWLP_USER, 0);
            EndDialog(dialog, id);
        }
        return 1;
    }
    return 0;
}

// Opens the dialog for a chain, modeless when bit 0 of flags is set, otherwise modal and returning
// only after it closes. The window handle is handed out only in the modeless case.
HRESULT KwChainDlg_ShowChainDialog(IKwChainDlgGraph* graph, DWORD flags, HWND parent, HWND* out) {
    if (out) *out = nullptr;
    if (!graph) return E_POINTER;
    // An empty chain shows nothing and returns 1, which SUCCEEDED accepts; callers have to compare
    // with S_OK to know that a dialog was shown.
    if (graph->GetEntryCount() <= 0) return 1;
    auto* c = static_cast<tKWCHAINPROPSDLG*>(std::calloc(1, sizeof(tKWCHAINPROPSDLG)));
    if (!c) return E_OUTOFMEMORY;
    c->graph = graph;
    if (flags & 1) {
        c->mode = 1;
        HWND window = KwCreateDialogParam(kwf::KernelLang(), MAKEINTRESOURCEA(KWDLG_CHAINPROPS), parent,
                                          ChainProps_DlgProc, reinterpret_cast<LPARAM>(c));
        if (!window) {
            std::free(c);
            return 1;
        }
        if (out) *out = window;
        ShowWindow(window, SW_SHOWNORMAL);
        graph->SetDialogOpen(TRUE);
        return S_OK;
    }
    // Must come before the modal call: TearDown sets the flag back to FALSE inside it, and setting
    // TRUE afterwards would leave the chain marked as open.
    graph->SetDialogOpen(TRUE);
    KwDialogBoxParam(kwf::KernelLang(), MAKEINTRESOURCEA(KWDLG_CHAINPROPS), parent, ChainProps_DlgProc,
                     reinterpret_cast<LPARAM>(c));
    std::free(c);
    return S_OK;
}
