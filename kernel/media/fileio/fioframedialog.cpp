// The template frame's dialog: the template combo box and description, the page site window
// with the pages on kernel tabs, the Save and Delete Template buttons, OK storing changed
// settings as a user template and Cancel. Works only through the manager's template slots
// and the renderer's format record. UI thread only; runs inside the modal loop.
#include <cstddef>
#include <cstring>
#include <string>

#include "kernel/controls/tabctl.h"
#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/uilook.h"
#include "kernel/foundation/winutil.h"
#include "kernel/media/fileio/fioframe.h"
#include "platform/commctrl.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/resource.h"

namespace {

constexpr UINT_PTR kStdSmallColorBitmap = 0;  // the common controls' small standard pictures
// Positions in the common controls' standard strip, equal to STD_FILESAVE and, below, STD_DELETE.
constexpr int kSaveImage = 8;
constexpr int kDeleteImage = 5;

// Null until OnInit has stored the pointer, so the dialog procedure can ignore messages that come
// before WM_INITDIALOG.
tKWFRAME* FrameOf(HWND dialog) {
    return reinterpret_cast<tKWFRAME*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

RECT ChildRect(HWND dialog, HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    // A RECT is laid out as two points, so both corners are mapped from screen to dialog
    // coordinates in one call.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

void Narrow(char* out, int size, const WCHAR* wide) {
    out[0] = 0;
    KwWideToMultiByte(out, wide, size);
}

// An empty result also stands for a failed query. The narrow buffer of 780 bytes allows three
// bytes for each of the 260 wide characters.
std::string TemplateName(tKWFRAME* f, DWORD index) {
    WCHAR wide[260] = {};
    if (FAILED(f->manager->GetTemplateName(f->rendererIndex, index, wide, 260))) return {};
    wide[259] = 0;
    char name[780];
    Narrow(name, sizeof(name), wide);
    return name;
}

std::string TemplateDescription(tKWFRAME* f, DWORD index) {
    WCHAR wide[260] = {};
    if (FAILED(f->manager->GetTemplateDescription(f->rendererIndex, index, wide, 260))) return {};
    wide[259] = 0;
    char text[780];
    Narrow(text, sizeof(text), wide);
    return text;
}

std::string WindowText(HWND w) {
    const int n = GetWindowTextLengthA(w);
    std::string s(size_t(n > 0 ? n : 0) + 1, '\0');
    GetWindowTextA(w, s.data(), int(s.size()));
    // The reported length can be larger than the text, so the string is cut at the real
    // terminator; otherwise comparisons with template names would fail.
    s.resize(std::strlen(s.c_str()));
    return s;
}

DWORD BuiltinCount(tKWFRAME* f) {
    DWORD n = 0;
    if (FAILED(f->renderer->GetBuiltinTemplateCount(&n))) n = 0;
    return n;
}

// The index of the user template of that name, or -1.
LONG FindUserTemplate(tKWFRAME* f, const char* name) {
    DWORD count = 0;
    if (FAILED(f->manager->GetTemplateCount(f->rendererIndex, &count))) return -1;
    // Built-in templates come first in the index order, so the search starts behind them. The
    // comparison is case-sensitive and the first match wins.
    for (DWORD t = BuiltinCount(f); t < count; ++t)
        if (TemplateName(f, t) == name) return LONG(t);
    return -1;
}

// Null covers no pages, a page number out of range and a page without its object, so callers need
// just one test.
tKWFRAMEPAGE* CurrentPage(tKWFRAME* f) {
    if (!f->pages || f->currentPage >= f->pageCount || !f->pages[f->currentPage].page) return nullptr;
    return &f->pages[f->currentPage];
}

bool CurrentPageDirty(tKWFRAME* f) {
    tKWFRAMEPAGE* p = CurrentPage(f);
    return p && p->activated && p->page->IsPageDirty() == S_OK;
}

// Having no active page counts as success, so saving can go on without pages.
HRESULT ApplyCurrentPage(tKWFRAME* f) {
    tKWFRAMEPAGE* p = CurrentPage(f);
    return p && p->activated ? p->page->Apply() : S_OK;
}

void ReloadCurrentPage(tKWFRAME* f) {
    tKWFRAMEPAGE* p = CurrentPage(f);
    // Only pages marked as coming from the renderer may be cast to this interface; others are left
    // alone.
    if (p && p->fromRenderer) static_cast<IKwRenderPropertyPage*>(p->page)->ReloadSettings();
}

// --- Provider state ---

void SyncProvider(tKWFRAME* f) {
    if (!f->provider || !f->providerState) return;
    const std::string name = TemplateName(f, f->current);
    if (f->provider->GetState(name.c_str(), f->providerState, f->providerStateSize) != S_OK) {
        f->provider->GetDefaultState(f->providerState, f->providerStateSize);
        f->provider->StoreState(name.c_str(), f->providerState, f->providerStateSize);
    }
    f->provider->ApplyState(f->providerState, f->providerStateSize);
}

bool ProviderStateUnchanged(tKWFRAME* f, const char* name) {
    if (!f->provider || !f->providerState) return true;
    std::string stored(f->providerStateSize, '\0'), now(f->providerStateSize, '\0');
    // No stored state for the name counts as a change. The comparison below is bytewise over the
    // full state size.
    if (f->provider->GetState(name, stored.data(), f->providerStateSize) != S_OK) return false;
    DWORD size = f->providerStateSize;
    if (FAILED(f->provider->GetCurrentState(now.data(), &size))) return false;
    return stored == now;
}

void StoreProviderState(tKWFRAME* f, const char* name) {
    if (!f->provider || !f->providerState) return;
    DWORD size = f->providerStateSize;
    if (SUCCEEDED(f->provider->GetCurrentState(f->providerState, &size)))
        f->provider->StoreState(name, f->providerState, f->providerStateSize);
}

// --- Template list and description ---

void ShowDescription(tKWFRAME* f) {
    // Without a selection the field is emptied and disabled. Otherwise the text comes from
    // f->current, not from the selected item, so callers update f->current first.
    if (SendMessageA(f->combo, CB_GETCURSEL, 0, 0) == CB_ERR) {
        SetWindowTextA(f->description, "");
        EnableWindow(f->description, FALSE);
        return;
    }
    EnableWindow(f->description, TRUE);
    SetWindowTextA(f->description, TemplateDescription(f, f->current).c_str());
}

// Translates a template index into a combo box position through the item data, as the two differ
// once FillTemplateList has skipped a template.
LRESULT ItemOfTemplate(tKWFRAME* f, DWORD index) {
    const LRESULT items = SendMessageA(f->combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < items; ++i)
        if (DWORD(SendMessageA(f->combo, CB_GETITEMDATA, WPARAM(i), 0)) == index) return i;
    return CB_ERR;
}

// Rebuilds the list from the manager, then selects f->current and refreshes description and
// provider. Callers that change the templates must correct f->current before this call.
void FillTemplateList(tKWFRAME* f) {
    SendMessageA(f->combo, CB_RESETCONTENT, 0, 0);
    DWORD count = 0;
    if (FAILED(f->manager->GetTemplateCount(f->rendererIndex, &count)) || !count) {
        EnableWindow(f->combo, FALSE);
        ShowDescription(f);
        return;
    }
    EnableWindow(f->combo, TRUE);
    if (f->current == DWORD(-1)) f->current = 0;
    for (DWORD t = 0; t < count; ++t) {
        // With context5 set, templates whose property 8 comes back above 1 are not listed. If
        // template 1 of three is skipped, item 1 is template 2, which is why the index goes into
        // the item data.
        if (f->context5 && f->manager->GetTemplateProperty(f->rendererIndex, t, 8, nullptr, 0) > 1) continue;
        const LRESULT item =
            SendMessageA(f->combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TemplateName(f, t).c_str()));
        if (item >= 0) SendMessageA(f->combo, CB_SETITEMDATA, WPARAM(item), LPARAM(t));
    }
    // If the current template is not listed, CB_ERR goes to CB_SETCURSEL, which clears the
    // selection, and ShowDescription then disables the description.
    SendMessageA(f->combo, CB_SETCURSEL, WPARAM(ItemOfTemplate(f, f->current)), 0);
    ShowDescription(f);
    SyncProvider(f);
}

// --- Pages and layout ---

void Layout(tKWFRAME* f) {
    const SIZE* font = KwGetUIFontSize(104);
    // Tabs get height only from two pages on; one page needs no strip. Without a font size the
    // height is 13 + 5 = 18.
    f->tabHeight = f->pageCount >= 2 ? (font ? font->cy : 13) + 5 : 0;
    ShowWindow(f->tabs, f->tabHeight ? SW_SHOW : SW_HIDE);
    const int frameWidth = GetSystemMetrics(SM_CXDLGFRAME);
    // The widest page sets the width, but never below the dialog's original one: a page of 400
    // with a frame of 3 gives 400 + 28 + 6 = 434, while an initial width of 450 would stay.
    int width = f->largestPage.cx + 28 + 2 * frameWidth;
    if (width < f->initialSize.cx) width = f->initialSize.cx;
    const int height = f->initialSize.cy + f->tabHeight + f->largestPage.cy + 4;
    const int dx = width - f->currentSize.cx, dy = height - f->currentSize.cy;
    SetWindowPos(f->dialog, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    f->currentSize = SIZE{width, height};
    GetWindowRect(f->dialog, &f->dialogRect);

    const int siteX = 12 - frameWidth, siteY = f->descriptionRect.bottom + 12;
    SetRect(&f->siteRect, siteX, siteY, siteX + width - 24, siteY + f->largestPage.cy + 4);
    SetWindowPos(f->siteWindow, nullptr, siteX, siteY, width - 24, f->largestPage.cy + 4,
                 SWP_NOZORDER | SWP_NOACTIVATE);

    RECT bar{};
    GetWindowRect(f->toolbar, &bar);
    const int barW = bar.right - bar.left, barH = bar.bottom - bar.top;
    const int comboH = f->comboRect.bottom - f->comboRect.top;
    // The toolbar ends flush with the description's right edge and is centred on the combo box:
    // heights of 21 and 27 move it up by 3. The combo box takes the remaining width, less a gap of
    // 4.
    const int barX = f->descriptionRect.right - barW;
    SetWindowPos(f->toolbar, nullptr, barX, f->comboRect.top + (comboH - barH) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    const int comboW = barX - 4 - f->comboRect.left;
    if (comboW > 0) SetWindowPos(f->combo, nullptr, 0, 0, comboW, comboH, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The tabs hang below the site and overlap its bottom edge.
    SetWindowPos(f->tabs, nullptr, f->siteRect.left, f->siteRect.bottom - 2, f->siteRect.right - f->siteRect.left - 1,
                 f->tabHeight, SWP_NOZORDER | SWP_NOACTIVATE);

    KwDlgDeltaControlMove(f->dialog, IDOK, dx, dy);
    KwDlgDeltaControlMove(f->dialog, IDCANCEL, dx, dy);
}

// Leaves the old page before the new one becomes current. A changed page must accept Apply first;
// if it refuses, the tab selection returns to it and nothing else changes.
void ShowPage(tKWFRAME* f, DWORD n) {
    if (n >= f->pageCount) return;
    if (tKWFRAMEPAGE* old = CurrentPage(f)) {
        if (old->activated && old->page->IsPageDirty() == S_OK && FAILED(old->page->Apply())) {
            SendMessageA(f->tabs, KWTCM_SETCURSEL, f->currentPage, 0);
            return;
        }
        if (old->activated) old->page->Deactivate();
        // With the marks cleared, a page that was left is no longer asked to apply or deactivate.
        old->activated = old->shown = 0;
    }
    f->currentPage = n;
    // Must come before the client area is read, since it gives the site window its size.
    Layout(f);
    RECT area{};
    GetClientRect(f->siteWindow, &area);
    InflateRect(&area, -2, -2);
    tKWFRAMEPAGE& page = f->pages[n];
    // If activation fails, the page is current but not marked, so CurrentPageDirty and
    // ApplyCurrentPage pass over it.
    if (SUCCEEDED(page.page->Activate(f->siteWindow, &area, FALSE))) page.activated = page.shown = 1;
    SendMessageA(f->tabs, KWTCM_SETCURSEL, n, 0);
    SetFocus(f->tabs);
}

void FillTabs(tKWFRAME* f) {
    // Only the tabs are limited. pagesLoaded keeps the full number, so DetachPages still reaches
    // the pages that got no tab.
    if (f->pageCount > KWFIO_MAX_PAGES) f->pageCount = KWFIO_MAX_PAGES;
    // The items record (KWTABITEMS) with room for every page.
    struct {
        DWORD size, count, flags;
        KWTABENTRY entries[KWFIO_MAX_PAGES];
    } record{};
    // The local record is sent as a KWTABITEMS, so its entries must begin at the same offset.
    static_assert(offsetof(decltype(record), entries) == offsetof(KWTABITEMS, entries), "items record layout");
    record.size = DWORD(sizeof record);
    record.count = f->pageCount;
    for (DWORD i = 0; i < f->pageCount; ++i) {
        kwfio::TabTitle(f->pages[i].info.pszTitle, record.entries[i].text);
        record.entries[i].value = i;  // the page number comes back in the command's high word
    }
    SendMessageA(f->tabs, KWTCM_SETITEMS, 0, reinterpret_cast<LPARAM>(&record));
}

// The pages leave the site: deactivated and without their objects. Runs once, when the site
// goes or the dialog does, whichever the window system reports first.
void DetachPages(tKWFRAME* f) {
    if (!f || !f->pages) return;
    for (DWORD i = 0; i < f->pagesLoaded; ++i) {
        tKWFRAMEPAGE& p = f->pages[i];
        // The number -1 marks a page as detached, which makes the second call pass over it. The
        // page pointer stays, as ReleaseFramePages still has to release the object.
        if (!p.page || p.number < 0) continue;
        if (p.activated) p.page->Deactivate();
        p.activated = p.shown = 0;
        p.page->SetObjects(0, nullptr);
        p.number = -1;
    }
}

LRESULT SiteProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CREATE:
            // Keeps the frame passed to CreateWindowExA, so that WM_DESTROY can find its pages.
            SetWindowLongPtrA(hwnd, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
            return 0;
        // Takes 2 pixels off each side for the edge that WM_NCPAINT draws. Both forms of this
        // message begin with the window rectangle, so one cast serves them. A window too small for
        // the edge is clamped to an empty area instead of an inverted one.
        case WM_NCCALCSIZE: {
            auto* r = reinterpret_cast<RECT*>(lParam);
            InflateRect(r, -2, -2);
            if (r->right < r->left) r->right = r->left;
            if (r->bottom < r->top) r->bottom = r->top;
            return 0;
        }
        case WM_NCPAINT: {
            HDC dc = GetWindowDC(hwnd);
            RECT outer{};
            GetWindowRect(hwnd, &outer);
            // A window DC has its origin at the window's own corner, so the screen rectangle is
            // reduced to its size.
            RECT r{0, 0, outer.right - outer.left, outer.bottom - outer.top};
            DrawEdge(dc, &r, EDGE_ETCHED, BF_RECT);
            ReleaseDC(hwnd, dc);
            return 0;
        }
        case WM_DESTROY:
            DetachPages(reinterpret_cast<tKWFRAME*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA)));
            return 0;
        default:
            return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

bool CreateChildren(tKWFRAME* f) {
    // Runs once per process and keeps its result. A class of this name that already exists is
    // accepted as it is.
    static const bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = SiteProc;
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
        wc.lpszClassName = KWFIO_PAGE_SITE_CLASS;
        WNDCLASSA existing{};
        return GetClassInfoA(nullptr, KWFIO_PAGE_SITE_CLASS, &existing) || RegisterClassA(&wc) != 0;
    }();
        // The kernel's tab strip, registered at kernel attach (or here for a program that carries
    // the kernel code without its attach).
    WNDCLASSA tabClass{};
    if (!registered || (!GetClassInfoA(nullptr, KWTABCONTROL_CLASSNAME, &tabClass) &&
                        !TabControlInitialize(kwf::KernelModule(), KWTABCONTROL_CLASSNAME)))
        return false;
    // The extended style WS_EX_CONTROLPARENT lets the Tab key reach the controls of the page
    // inside. The frame goes along as the creation parameter for SiteProc.
    f->siteWindow = CreateWindowExA(WS_EX_CONTROLPARENT | WS_EX_WINDOWEDGE, KWFIO_PAGE_SITE_CLASS, "",
                                    WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 10, 10, f->dialog,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(KWFIO_ID_PAGE_SITE)), nullptr, f);

    f->toolbar = CreateWindowExA(
        0, TOOLBARCLASSNAMEA, "",
        WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_NODIVIDER | CCS_NOPARENTALIGN | CCS_NORESIZE, 0,
        0, 10, 10, f->dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(KWFIO_ID_TOOLBAR)), nullptr, nullptr);
    if (f->toolbar) {
        // The toolbar needs the structure size before buttons are added, as it uses it to tell the
        // control's version.
        SendMessageA(f->toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
        SendMessageA(f->toolbar, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_DRAWDDARROWS);
        TBADDBITMAP pictures{HINST_COMMCTRL, kStdSmallColorBitmap};
        SendMessageA(f->toolbar, TB_ADDBITMAP, 15, reinterpret_cast<LPARAM>(&pictures));
        TBBUTTON buttons[2] = {};
        buttons[0].iBitmap = kSaveImage;
        buttons[0].idCommand = KWFIO_ID_SAVE_TEMPLATE;
        buttons[1].iBitmap = kDeleteImage;
        buttons[1].idCommand = KWFIO_ID_DELETE_TEMPLATE;
        for (TBBUTTON& b : buttons) {
            b.fsState = TBSTATE_ENABLED;
            b.fsStyle = TBSTYLE_BUTTON;
            b.iString = -1;
        }
        SendMessageA(f->toolbar, TB_ADDBUTTONS, 2, reinterpret_cast<LPARAM>(buttons));
        SendMessageA(f->toolbar, TB_AUTOSIZE, 0, 0);
        // Sized to its two buttons, since it does not follow its parent.
        RECT last{};
        // The second button's right and bottom edges give the extent of the whole row, with 2
        // pixels added.
        SendMessageA(f->toolbar, TB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&last));
        if (last.right > 0)
            SetWindowPos(f->toolbar, nullptr, 0, 0, last.right + 2, last.bottom + 2, SWP_NOMOVE | SWP_NOZORDER);
        if (HWND tips = reinterpret_cast<HWND>(SendMessageA(f->toolbar, TB_GETTOOLTIPS, 0, 0)))
            SetWindowLongA(tips, GWL_STYLE, GetWindowLongA(tips, GWL_STYLE) | LONG(TTS_ALWAYSTIP));
    }

    f->tabs = CreateWindowExA(0, KWTABCONTROL_CLASSNAME, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 10, 10, f->dialog,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(KWFIO_ID_TABS)), nullptr, nullptr);
    if (f->tabs) SendMessageA(f->tabs, WM_SETFONT, SendMessageA(f->dialog, WM_GETFONT, 0, 0), 0);
    // All three are required. Those that were created stay after a failure and are destroyed in
    // OnDestroy.
    return f->siteWindow && f->toolbar && f->tabs;
}

// --- Commands ---

bool RefuseName(tKWFRAME* f, UINT message, const char* name) {
    // Message 0 means the name is acceptable. True means the user was told, and the caller must
    // stop.
    if (!message) return false;
    KwMsgBox(f->dialog, MB_OK | MB_ICONEXCLAMATION, kwfio::FrameText(message, "%s"), name);
    return true;
}

// The settings, name and description still those of the current template.
bool Unchanged(tKWFRAME* f, const char* name, const std::string& description) {
    if (CurrentPageDirty(f)) return false;
    if (f->manager->ForwardToRenderer(f->renderer) != 1) return false;
    if (description != TemplateDescription(f, f->current)) return false;
    if (TemplateName(f, f->current) != name) return false;
    return ProviderStateUnchanged(f, name);
}

// Writes name and description into the renderer's format and saves it as a user template;
// the index of the saved template, or -1.
LONG StoreTemplate(tKWFRAME* f, const char* name, const char* description) {
    tKWFIOFORMAT* format = nullptr;
    if (FAILED(f->renderer->GetFormat(&format)) || !format) return -1;
    // Cleared in full because WriteFormatRecord stores the whole arrays; remains of a longer old
    // name would otherwise follow the new one.
    std::memset(format->name, 0, sizeof(format->name));
    std::memset(format->description, 0, sizeof(format->description));
    KwMultiByteToWide(format->name, name, KWFIO_TEMPLATE_TEXT);
    KwMultiByteToWide(format->description, description, KWFIO_TEMPLATE_TEXT);
    // The renderer must hold the new name before SaveTemplate, which is given the renderer and not
    // this record. The record is freed right after, whatever the save returns.
    f->renderer->SetFormat(format);
    f->renderer->FreeFormat(format);
    if (FAILED(f->manager->SaveTemplate(f->renderer, nullptr, 0))) return -1;
    StoreProviderState(f, name);
    return FindUserTemplate(f, name);
}

// The template saved last becomes current: found by its name, since the store need not list
// a new value last.
void MakeSavedCurrent(tKWFRAME* f, LONG saved) {
    DWORD count = 0;
    if (saved >= 0)
        f->current = DWORD(saved);
    else if (SUCCEEDED(f->manager->GetTemplateCount(f->rendererIndex, &count)) && count)
        f->current = count - 1;
}

// Saves under the name in the combo box. The page's edits are applied before the renderer's format
// is read, and f->current is set before the list is rebuilt, because FillTemplateList selects by
// it.
void OnSave(tKWFRAME* f) {
    const std::string name = kwfio::TemplateNameOf(WindowText(f->combo).c_str());
    if (RefuseName(f, kwfio::CheckSaveName(f->renderer, name.c_str()), name.c_str())) return;
    const std::string description = WindowText(f->description);
    if (Unchanged(f, name.c_str(), description)) return;
    if (FindUserTemplate(f, name.c_str()) >= 0) {
        if (KwMsgBox(f->dialog, MB_OKCANCEL | MB_ICONQUESTION, kwfio::FrameText(KWFIO_MSG_OVERWRITE, "%s"),
                     name.c_str()) != IDOK)
            return;
        f->manager->DeleteTemplate(f->renderer, name.c_str());
    }
    if (FAILED(ApplyCurrentPage(f))) return;
    const LONG saved = StoreTemplate(f, name.c_str(), description.c_str());
    ReloadCurrentPage(f);
    MakeSavedCurrent(f, saved);
    FillTemplateList(f);
}

void OnDelete(tKWFRAME* f) {
    const std::string name = kwfio::TemplateNameOf(WindowText(f->combo).c_str());
    if (RefuseName(f, kwfio::CheckDeleteName(f->renderer, name.c_str()), name.c_str())) return;
    // Indexes after the deleted template move down by one.
    const LONG deleted = FindUserTemplate(f, name.c_str());
    f->manager->DeleteTemplate(f->renderer, name.c_str());
    if (f->provider) f->provider->DropName(f->renderer, name.c_str());
    if (deleted >= 0) {
        // Keeps the remembered initial template pointing at the same entry. With initial 5,
        // deleting template 3 gives 4, deleting 5 gives 0 and deleting 7 changes nothing; -1 is
        // kept as it is.
        if (f->initial == DWORD(deleted))
            f->initial = 0;
        else if (f->initial > DWORD(deleted) && f->initial != DWORD(-1))
            --f->initial;
    }
    // Template 0 takes over after a deletion. It is selected before provider and page are
    // refreshed, as both are meant to show the new current template.
    f->current = 0;
    f->manager->SelectTemplate(f->rendererIndex, 0);
    SendMessageA(f->combo, CB_SETCURSEL, 0, 0);
    SyncProvider(f);
    ReloadCurrentPage(f);
    FillTemplateList(f);
}

// Switches to the chosen template. If the manager cannot select it, the former one is restored and
// the user may delete the one that failed.
void OnSelectTemplate(tKWFRAME* f) {
    const LRESULT item = SendMessageA(f->combo, CB_GETCURSEL, 0, 0);
    if (item == CB_ERR) return;
    const DWORD t = DWORD(SendMessageA(f->combo, CB_GETITEMDATA, WPARAM(item), 0));
    if (SUCCEEDED(f->manager->SelectTemplate(f->rendererIndex, t))) {
        f->current = t;
    } else {
        // Combo box and manager are set back before the message box opens, so they agree while it
        // waits, and Cancel needs no further work.
        SendMessageA(f->combo, CB_SETCURSEL, WPARAM(ItemOfTemplate(f, f->current)), 0);
        f->manager->SelectTemplate(f->rendererIndex, f->current);
        const std::string name = TemplateName(f, t);
        if (KwMsgBox(f->dialog, MB_OKCANCEL | MB_ICONEXCLAMATION, kwfio::FrameText(KWFIO_MSG_CANNOT_LOAD, "%s"),
                     name.c_str()) == IDOK) {
            f->manager->DeleteTemplate(f->renderer, name.c_str());
            if (f->provider) f->provider->DropName(f->renderer, name.c_str());
            // Deleting an entry in front of the current one moves it down: with 6 current and 4
            // deleted, it becomes 5.
            if (t < f->current) --f->current;
            if (f->initial != DWORD(-1) && t < f->initial) --f->initial;
            f->manager->SelectTemplate(f->rendererIndex, f->current);
            ReloadCurrentPage(f);
            FillTemplateList(f);
        }
    }
    // Runs after success and failure alike, since f->current names the template in force in both
    // cases.
    ShowDescription(f);
    SyncProvider(f);
    ReloadCurrentPage(f);
}

// Closes at once if nothing changed. Otherwise the settings are stored first: a new, unreserved
// name is used as typed, while a reserved or existing one is replaced.
void OnOk(tKWFRAME* f) {
    std::string name = kwfio::TemplateNameOf(WindowText(f->combo).c_str());
    std::string description = WindowText(f->description);
    const bool reserved = kwfio::IsReservedForOk(f->renderer, name.c_str());
    if (Unchanged(f, name.c_str(), description)) {
        EndDialog(f->dialog, IDOK);
        return;
    }
    if (reserved || FindUserTemplate(f, name.c_str()) >= 0) {
        // Changed settings never overwrite a named template silently: they go to "(Untitled)".
        name = kwfio::FrameText(KWFIO_STR_UNTITLED, "(Untitled)");
        description = kwfio::FrameText(KWFIO_STR_UNSAVED_DESCRIPTION, "Last used template that you didn't save...");
        // Removes the entry left from an earlier OK, so the new settings take its place.
        f->manager->DeleteTemplate(f->renderer, name.c_str());
    }
    // A page that refuses its values keeps the dialog open.
    if (FAILED(ApplyCurrentPage(f))) return;
    MakeSavedCurrent(f, StoreTemplate(f, name.c_str(), description.c_str()));
    EndDialog(f->dialog, IDOK);
}

void OnInit(tKWFRAME* f, HWND dialog) {
    // While this is set, WM_COMMAND is swallowed, so notifications from controls being filled do
    // not act on a half-built frame.
    f->starting = TRUE;
    f->dialog = dialog;
    SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(f));
    f->combo = GetDlgItem(dialog, KWFIO_ID_TEMPLATE_COMBO);
    f->description = GetDlgItem(dialog, KWFIO_ID_DESCRIPTION);
    GetWindowRect(dialog, &f->dialogRect);
    // The positions from the dialog template are recorded before anything moves, as Layout
    // computes from them.
    f->comboRect = ChildRect(dialog, f->combo);
    f->descriptionRect = ChildRect(dialog, f->description);
    f->initialSize = SIZE{f->dialogRect.right - f->dialogRect.left, f->dialogRect.bottom - f->dialogRect.top};
    f->currentSize = f->initialSize;
    // If no page loads or a control cannot be made, the tabs and the template list stay unfilled;
    // the checks below allow for windows that are missing.
    if (kwfio::LoadFramePages(f) && CreateChildren(f)) {
        FillTabs(f);
        FillTemplateList(f);
        ShowPage(f, 0);
    }
    // Centred after the first page is shown, because Layout changes the dialog's size.
    KwWndCenter(dialog, f->owner, POINT{}, 0);
    // The Tab key follows the window order, so the site is placed behind the description and the
    // tabs behind the site.
    if (f->siteWindow)
        SetWindowPos(f->siteWindow, f->description, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (f->tabs && f->siteWindow)
        SetWindowPos(f->tabs, f->siteWindow, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    f->starting = FALSE;
}

void OnDestroy(tKWFRAME* f) {
    // Pages are detached while their parent window still exists. Destroying the site then calls
    // DetachPages again, which finds them marked, and the page objects are released last.
    DetachPages(f);
    if (f->siteWindow) DestroyWindow(f->siteWindow);
    if (f->tabs) DestroyWindow(f->tabs);
    if (f->toolbar) DestroyWindow(f->toolbar);
    f->siteWindow = f->tabs = f->toolbar = nullptr;
    kwfio::ReleaseFramePages(f);
}

}  // namespace

namespace kwfio {

INT_PTR FrameDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        auto* frame = reinterpret_cast<tKWFRAME*>(lParam);
        OnInit(frame, dialog);
        return frame->pageCount ? FALSE : TRUE;  // a shown page put the focus on the tabs
    }
    tKWFRAME* f = FrameOf(dialog);
    if (!f) return FALSE;
    switch (msg) {
        case WM_COMMAND: {
            if (f->starting) return TRUE;
            // For the tabs the high word is the page number, not a notification code; for the
            // combo box it is the usual CBN code.
            const int id = LOWORD(wParam), code = HIWORD(wParam);
            switch (id) {
                case KWFIO_ID_TABS:
                    if (DWORD(code) != f->currentPage) ShowPage(f, DWORD(code));
                    return TRUE;
                case KWFIO_ID_TEMPLATE_COMBO:
                    if (code == CBN_SELCHANGE) OnSelectTemplate(f);
                    return TRUE;
                case KWFIO_ID_SAVE_TEMPLATE:
                    OnSave(f);
                    return TRUE;
                case KWFIO_ID_DELETE_TEMPLATE:
                    OnDelete(f);
                    return TRUE;
                case IDOK:
                    // OK and Cancel act only when this call returns zero; otherwise the command is
                    // used up and the dialog stays open.
                    if (!KwDlgUndropComboBox(0)) OnOk(f);
                    return TRUE;
                case IDCANCEL:
                    if (!KwDlgUndropComboBox(0)) EndDialog(dialog, IDCANCEL);
                    return TRUE;
                default:
                    return FALSE;
            }
        }
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            // For toolbar tips idFrom is the button's command id, which picks the text.
            if (header && header->code == TTN_GETDISPINFOA &&
                (header->idFrom == KWFIO_ID_SAVE_TEMPLATE || header->idFrom == KWFIO_ID_DELETE_TEMPLATE)) {
                auto* info = reinterpret_cast<NMTTDISPINFOA*>(lParam);
                const bool save = header->idFrom == KWFIO_ID_SAVE_TEMPLATE;
                KwStrCopyN(info->szText,
                           FrameText(save ? KWFIO_STR_SAVE_TEMPLATE : KWFIO_STR_DELETE_TEMPLATE,
                                     save ? "Save Template" : "Delete Template"),
                           80);
                // Points into the record itself, so the text lives as long as the tip control
                // needs it; the buffer there holds 80 characters.
                info->lpszText = info->szText;
                return TRUE;
            }
            return FALSE;
        }
        case WM_DESTROY:
            OnDestroy(f);
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace kwfio
