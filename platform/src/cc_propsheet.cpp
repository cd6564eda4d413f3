// The property sheet window: a dialog of our own holding the tab control (or, for a wizard,
// nothing but the page) and the button row; pages made on first activation and switched with
// PSN_KILLACTIVE / PSN_SETACTIVE; Apply enabled by PSM_CHANGED; OK applying every page made,
// Cancel asking PSN_QUERYCANCEL and resetting; wizard Back/Next/Finish with the pages' answers;
// modal (own loop) or modeless (the caller's loop, closed when PSM_GETCURRENTPAGEHWND answers
// 0). Load: one or two sheets at a time; a notification per page per button press.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/src/cc_propsheet_internal.h"
#include "platform/src/cdlg_internal.h"
#include "platform/src/dlg_internal.h"

namespace kwplat::psheet {
namespace {

// PropertySheetA turns the caller's header into a Sheet record, builds a dialog template and
// creates the window, whose WM_INITDIALOG runs InitSheet to attach the record, lay out the
// controls and show the first page. After that SheetProc drives everything: buttons go through
// Command, tab clicks and PSM_ messages go to SetCurrent, Apply and their neighbours, and pages
// are consulted through NotifyPage. Close records the result. The pages are released at
// WM_NCDESTROY, which also frees a modeless record, while a modal record is freed by
// PropertySheetA after its loop.
constexpr char kProp[] = "PlatformPropertySheet";
constexpr int kMargin = 7, kButtonW = 50, kButtonH = 14, kGap = 4;  // dialog units

struct Sheet {
    DWORD flags = 0;
    HWND owner = nullptr;
    PFNPROPSHEETCALLBACK callback = nullptr;
    std::string caption;
    std::vector<HPROPSHEETPAGE> pages;
    // The page asked for by the caller, not yet checked; InitSheet clamps it.
    int start = 0;
    // Index into pages, -1 until a page has accepted PSN_SETACTIVE. PropertySheetA treats a value
    // still negative after creation as failure.
    int current = -1;
    HWND hwnd = nullptr, tab = nullptr;
    RECT pageRect{};  // where pages go, in the sheet's client pixels
    bool closed = false;
    // Set by the first Apply that goes through and not cleared again, so that a later Cancel still
    // reports a change.
    bool applied = false;
    // Bits gathered from PSM_RESTARTWINDOWS and PSM_REBOOTSYSTEM; Close returns them in place of a
    // positive result.
    INT_PTR restart = 0;
    INT_PTR result = 0;
    DWORD wizButtons = PSWIZB_BACK | PSWIZB_NEXT;
    bool finishText = false;
    bool Wizard() const { return (flags & (PSH_WIZARD | PSH_WIZARD97)) != 0; }
};

Sheet* SheetOf(HWND hwnd) { return static_cast<Sheet*>(GetPropA(hwnd, kProp)); }

// Null while no page is current; NotifyPage accepts that, so callers can pass the result straight
// on.
HPROPSHEETPAGE Current(const Sheet& s) {
    return s.current >= 0 && s.current < static_cast<int>(s.pages.size()) ? s.pages[static_cast<size_t>(s.current)]
                                                                           : nullptr;
}

// Sends synchronously and returns the page's answer. A page whose window was not made yet counts
// as answering 0, which means consent for the codes sent here; this is how Apply and Cancel pass
// over pages the user has not opened.
LRESULT NotifyPage(Sheet& s, HPROPSHEETPAGE page, UINT code, LPARAM lParam = 0) {
    if (!page || !page->hwnd || !IsWindow(page->hwnd)) return 0;
    PSHNOTIFY n{{s.hwnd, 0, code}, lParam};
    return SendMessageA(page->hwnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

// Pages without a window are skipped, so a null handle finds nothing instead of matching the first
// page not yet made.
int IndexOfWindow(const Sheet& s, HWND page) {
    for (size_t i = 0; i < s.pages.size(); ++i)
        if (s.pages[i]->hwnd && s.pages[i]->hwnd == page) return static_cast<int>(i);
    return -1;
}
int IndexOfPage(const Sheet& s, HPROPSHEETPAGE page) {
    auto it = std::find(s.pages.begin(), s.pages.end(), page);
    return it == s.pages.end() ? -1 : static_cast<int>(it - s.pages.begin());
}
// An id that matches no page gives -1, which SetCurrent rejects.
int IndexOfId(const Sheet& s, LRESULT id) {
    for (size_t i = 0; i < s.pages.size(); ++i)
        if (PageTemplateId(s.pages[i]) == id) return static_cast<int>(i);
    return -1;
}

void Show(HWND sheet, int id, bool show) { ShowWindow(GetDlgItem(sheet, id), show ? SW_SHOWNA : SW_HIDE); }
void Enable(HWND sheet, int id, bool on) { EnableWindow(GetDlgItem(sheet, id), on); }

// A button that loses its use while it has the keyboard hands it to the page (or OK).
void RescueFocus(Sheet& s) {
    HWND f = GetFocus();
    // Nothing to do when the focus is outside the sheet or its control can still be used.
    if (!f || !IsChild(s.hwnd, f) || (IsWindowEnabled(f) && IsWindowVisible(f))) return;
    HPROPSHEETPAGE cur = Current(s);
    HWND to = cur && cur->hwnd ? GetNextDlgTabItem(cur->hwnd, nullptr, FALSE) : nullptr;
    // Without a usable control in the page, the next tab stop after the lost control takes over.
    if (!to) to = GetNextDlgTabItem(s.hwnd, f, FALSE);
    if (to && to != f) kwplat::dlg::FocusControl(s.hwnd, to);
}

void UpdateButtonStates(Sheet& s);

// The states must be settled first, because RescueFocus looks at whether the focused button is
// still enabled and visible.
void UpdateButtons(Sheet& s) {
    UpdateButtonStates(s);
    RescueFocus(s);
}

void UpdateButtonStates(Sheet& s) {
    HPROPSHEETPAGE cur = Current(s);
    // Help follows the shown page, so it can be present on the sheet and yet disabled for pages
    // without PSP_HASHELP.
    bool help = cur && (cur->Psp()->dwFlags & PSP_HASHELP);
    Enable(s.hwnd, IDHELP, help);
    if (!s.Wizard()) {
        // Counts hidden pages too: a change made on one tab keeps Apply enabled after switching to
        // another.
        bool changed = std::any_of(s.pages.begin(), s.pages.end(), [](HPROPSHEETPAGE p) { return p->changed; });
        Enable(s.hwnd, ID_APPLY_NOW, changed);
        return;
    }
    DWORD b = s.wizButtons;
    // Finish takes the place of Next when the buttons name it or a finish text was set. With
    // PSWIZB_BACK | PSWIZB_FINISH, for example, Back stays enabled, Next is hidden and Finish is
    // shown, enabled and made the default. PSH_WIZARDHASFINISH keeps Next and Finish side by side,
    // until a finish text hides Back and Next.
    bool finish = (b & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) || s.finishText;
    bool both = (s.flags & PSH_WIZARDHASFINISH) != 0;
    Enable(s.hwnd, ID_WIZBACK, (b & PSWIZB_BACK) && !s.finishText);
    Show(s.hwnd, ID_WIZBACK, !s.finishText);
    Show(s.hwnd, ID_WIZNEXT, (!finish || both) && !s.finishText);
    Enable(s.hwnd, ID_WIZNEXT, (b & PSWIZB_NEXT) != 0);
    Show(s.hwnd, ID_WIZFINISH, finish || both);
    Enable(s.hwnd, ID_WIZFINISH, !(b & PSWIZB_DISABLEDFINISH) && (finish || s.finishText || both));
    int def = finish && !(b & PSWIZB_DISABLEDFINISH) ? ID_WIZFINISH : ID_WIZNEXT;
    SendMessageA(s.hwnd, DM_SETDEFID, static_cast<WPARAM>(def), 0);
}

// Makes `index` the current page: the old page may refuse to be left (askOld), the new one may
// refuse to be shown (PSN_SETACTIVE: -1 goes on in `dir`, another answer names a template id).
bool SetCurrent(Sheet& s, int index, bool askOld, int dir) {
    int n = static_cast<int>(s.pages.size());
    // Catches moves past either end as well as the -1 of a failed lookup.
    if (index < 0 || index >= n) return false;
    HPROPSHEETPAGE old = Current(s);
    // TCN_SELCHANGING and Apply have already sent PSN_KILLACTIVE when they lead here, so those
    // paths pass askOld as false and the page is not asked twice.
    if (askOld && old && old != s.pages[static_cast<size_t>(index)] && NotifyPage(s, old, PSN_KILLACTIVE)) return false;
    // Taken before the switch, since UpdateButtons and the pages' own handlers can move the focus.
    HWND focus = GetFocus();
    bool focusInPage = old && old->hwnd && (focus == old->hwnd || IsChild(old->hwnd, focus));
    // Bounds the search, because pages can send each other round in circles. With two pages that
    // each name the other, three tries are made and the switch is given up.
    for (int guard = 0; guard <= n; ++guard) {
        HPROPSHEETPAGE page = s.pages[static_cast<size_t>(index)];
        // A page whose window cannot be made counts as having answered -1, so the search goes on
        // in `dir`.
        LRESULT answer = -1;
        if (CreatePageWindow(page, s.hwnd)) {
            // Placed before PSN_SETACTIVE, so the page already has its final size when asked, and
            // put on top of its sibling, the tab control.
            SetWindowPos(page->hwnd, HWND_TOP, s.pageRect.left, s.pageRect.top, s.pageRect.right - s.pageRect.left,
                         s.pageRect.bottom - s.pageRect.top, SWP_NOACTIVATE);
            answer = NotifyPage(s, page, PSN_SETACTIVE);
        }
        if (answer == 0) {
            // The old page is hidden only once the new one has accepted; a refusal therefore
            // leaves the old page on screen and current.
            if (old && old != page && old->hwnd) ShowWindow(old->hwnd, SW_HIDE);
            s.current = index;
            ShowWindow(page->hwnd, SW_SHOWNA);
            if (s.tab) SendMessageA(s.tab, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
            // A page may send PSM_SETWIZBUTTONS while answering PSN_SETACTIVE, when s.current
            // still names the old page. This pass works out the buttons again for the new one.
            UpdateButtons(s);
            // The keyboard moves into the page unless it is on the tab strip or a button.
            bool keepFocus = focus && IsChild(s.hwnd, focus) && !focusInPage;
            if (!keepFocus) {
                HWND first = GetNextDlgTabItem(page->hwnd, nullptr, FALSE);
                if (first) kwplat::dlg::FocusControl(s.hwnd, first);
            }
            InvalidateRect(s.hwnd, nullptr, TRUE);
            return true;
        }
        // From index 1 with dir 1, an answer of -1 tries index 2, while an answer of 105 tries the
        // page whose template id is 105. An unknown id, the end of the list or the same page again
        // ends the search.
        int next = answer == -1 ? index + dir : IndexOfId(s, answer);
        if (next < 0 || next >= n || next == index) break;
        index = next;
    }
    // A click has already moved the strip's selection by now; this puts it back on the page still
    // shown.
    if (s.tab && s.current >= 0) SendMessageA(s.tab, TCM_SETCURSEL, static_cast<WPARAM>(s.current), 0);
    return false;
}

void Close(Sheet& s, INT_PTR result) {
    // Only a positive result is replaced, so a cancel without an earlier Apply still returns 0
    // even if a page asked for a restart.
    if (result > 0 && s.restart) result = s.restart;
    s.result = result;
    s.closed = true;
    // A modeless sheet is merely marked closed: its window stays until the caller's loop sees
    // PSM_GETCURRENTPAGEHWND answer 0 and destroys it.
    if (!(s.flags & PSH_MODELESS)) EndDialog(s.hwnd, result);
}

// Apply: the shown page may refuse to be left; then every page made is asked to apply.
bool Apply(Sheet& s, bool closing) {
    if (NotifyPage(s, Current(s), PSN_KILLACTIVE)) return false;
    for (size_t i = 0; i < s.pages.size(); ++i) {
        // `closing` travels as lParam, telling the page whether OK or Apply was pressed.
        LRESULT r = NotifyPage(s, s.pages[i], PSN_APPLY, closing);
        if (r == PSNRET_INVALID) {
            // Brings the refusing page forward so the user can correct it. The shown page has
            // already agreed to be left, so it is not asked again.
            SetCurrent(s, static_cast<int>(i), false, 1);
            return false;
        }
        if (r == PSNRET_INVALID_NOCHANGEPAGE) return false;
    }
    // Reached only when no page refused. After a refusal the marks stay, Apply remains enabled,
    // and pages that had already applied are asked again next time.
    for (HPROPSHEETPAGE p : s.pages) p->changed = false;
    s.applied = true;
    UpdateButtons(s);
    return true;
}

void Cancel(Sheet& s) {
    if (NotifyPage(s, Current(s), PSN_QUERYCANCEL)) return;
    // Resets the hidden pages too, as long as their windows were made.
    for (HPROPSHEETPAGE p : s.pages) NotifyPage(s, p, PSN_RESET, TRUE);
    // An Apply earlier in the session cannot be undone by Cancel, so the caller is told 1, or the
    // restart bits through Close.
    Close(s, s.applied ? 1 : 0);
}

void WizardMove(Sheet& s, UINT code, int dir) {
    LRESULT r = NotifyPage(s, Current(s), code);
    if (r == -1) return;
    // An answer of 0 moves by one, so Next on page 2 leads to page 3; other answers except -1 name
    // a template id. Back on the first page gives -1, which SetCurrent turns down.
    int target = r == 0 ? s.current + dir : IndexOfId(s, r);
    // Passing `dir` on makes a page that declines to be shown be skipped in the direction of
    // travel.
    SetCurrent(s, target, false, dir);
}

void Command(Sheet& s, int id) {
    switch (id) {
        case IDOK:
            if (Apply(s, true)) Close(s, 1);
            break;
        case IDCANCEL: Cancel(s); break;
        case ID_APPLY_NOW: Apply(s, false); break;
        case IDHELP: NotifyPage(s, Current(s), PSN_HELP); break;
        case ID_WIZBACK: WizardMove(s, PSN_WIZBACK, -1); break;
        case ID_WIZNEXT: WizardMove(s, PSN_WIZNEXT, 1); break;
        case ID_WIZFINISH:
            // A nonzero answer keeps the wizard open. Finish sends no PSN_APPLY; the pages do
            // their work in PSN_WIZFINISH.
            if (!NotifyPage(s, Current(s), PSN_WIZFINISH)) Close(s, 1);
            break;
        default: break;
    }
}

// Tab indexes equal indexes into s.pages, and the code passes one for the other without
// converting. Inserting or removing on one side has to be matched on the other.
void AddTab(Sheet& s, int index) {
    if (!s.tab) return;
    std::string title = PageTitle(s.pages[static_cast<size_t>(index)]);
    TCITEMA item{};
    item.mask = TCIF_TEXT;
    item.pszText = title.data();
    SendMessageA(s.tab, TCM_INSERTITEMA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
}

// Places the tab strip (or the wizard's page area) around the largest page and the buttons
// below it, and sizes the sheet to hold them.
void Layout(Sheet& s) {
    HWND d = s.hwnd;
    // The smallest page area in dialog units, which also serves when templates cannot be read and
    // PageSize gives 0 x 0.
    LONG cx = 100, cy = 50;
    for (HPROPSHEETPAGE p : s.pages) {
        SIZE size = PageSize(p);
        cx = std::max(cx, size.cx), cy = std::max(cy, size.cy);
    }
    RECT page{0, 0, cx, cy}, unit{0, 0, kMargin, kMargin}, button{0, 0, kButtonW, kButtonH}, gap{0, 0, kGap, kGap};
    // Converts dialog units to pixels using the sheet's own font, so the sheet window has to exist
    // before Layout runs.
    MapDialogRect(d, &page), MapDialogRect(d, &unit), MapDialogRect(d, &button), MapDialogRect(d, &gap);
    int m = unit.right, bw = button.right, bh = button.bottom, g = gap.right;
    int contentRight, contentBottom;
    if (s.tab) {
        RECT outer = page;
        // Two conversions: TRUE grows the page size to the strip size needed around it, and FALSE,
        // once the strip has its place, gives the area inside where pages go.
        SendMessageA(s.tab, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&outer));
        int tw = outer.right - outer.left, th = outer.bottom - outer.top;
        MoveWindow(s.tab, m, m, tw, th, FALSE);
        RECT display{m, m, m + tw, m + th};
        SendMessageA(s.tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
        s.pageRect = display;
        contentRight = m + tw, contentBottom = m + th;
    } else {
        s.pageRect = RECT{m, m, m + page.right, m + page.bottom};
        contentRight = s.pageRect.right, contentBottom = s.pageRect.bottom;
    }
    // The button row, right-aligned; a wizard shows Next and Finish in one place unless it
    // asks for both.
    auto visible = [&](int id) {
        HWND b = GetDlgItem(d, id);
        // Reads the style bit instead of IsWindowVisible, which would say no for each button while
        // the sheet itself is still hidden.
        return b && (GetWindowLongA(b, GWL_STYLE) & WS_VISIBLE);
    };
    // Ids in one slot share a position. A wizard without PSH_WIZARDHASFINISH gets Back, then Next
    // and Finish together, then Cancel, and UpdateButtonStates decides which of the pair is seen.
    std::vector<std::vector<int>> slots;
    if (s.Wizard()) {
        slots.push_back({ID_WIZBACK});
        if (s.flags & PSH_WIZARDHASFINISH) slots.push_back({ID_WIZNEXT}), slots.push_back({ID_WIZFINISH});
        else
            slots.push_back({ID_WIZNEXT, ID_WIZFINISH});
        slots.push_back({IDCANCEL});
    } else {
        slots.push_back({IDOK});
        slots.push_back({IDCANCEL});
        if (visible(ID_APPLY_NOW)) slots.push_back({ID_APPLY_NOW});
    }
    if (visible(IDHELP)) slots.push_back({IDHELP});
    int count = static_cast<int>(slots.size());
    // Four buttons of 75 pixels with gaps of 6 need 4 * 75 + 3 * 6 = 318 pixels; if that plus the
    // margins is wider than the pages, it sets the width.
    int rowWidth = count * bw + (count - 1) * g;
    int width = std::max(contentRight + m, rowWidth + 2 * m);
    int y = contentBottom + m;
    int x = width - m - rowWidth;
    for (const std::vector<int>& slot : slots) {
        for (int id : slot)
            if (HWND b = GetDlgItem(d, id)) MoveWindow(b, x, y, bw, bh, FALSE);
        x += bw + g;
    }
    int height = y + bh + m;
    RECT wr{0, 0, width, height};
    // Width and height so far describe the client area; this adds the caption and frame.
    AdjustWindowRectEx(&wr, static_cast<DWORD>(GetWindowLongA(d, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongA(d, GWL_EXSTYLE)));
    int ww = wr.right - wr.left, wh = wr.bottom - wr.top;
    RECT ref{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    // Centres over the owner's top-level window, or the screen when there is no visible owner.
    // Over a window 1000 wide at 200, a sheet 400 wide starts at 200 + 300 = 500.
    if (s.owner && IsWindowVisible(s.owner)) GetWindowRect(GetAncestor(s.owner, GA_ROOT), &ref);
    SetWindowPos(d, nullptr, ref.left + (ref.right - ref.left - ww) / 2, ref.top + (ref.bottom - ref.top - wh) / 2, ww, wh,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// Tells PropertySheetA whether the sheet's window took charge of the pages before creation failed.
// One per thread, so sheets opened on different threads do not disturb each other.
thread_local bool t_initRan = false;

void InitSheet(Sheet& s, HWND hwnd) {
    t_initRan = true;
    s.hwnd = hwnd;
    // Attached before tabs and pages are made, because SheetProc ignores messages for a window
    // without this property and pages may send PSM_ messages while being created.
    SetPropA(hwnd, kProp, reinterpret_cast<HANDLE>(&s));
    // A null tab is what the rest of the code tests to leave out the strip.
    s.tab = s.Wizard() ? nullptr : GetDlgItem(hwnd, IDD_PROPSHEET_TAB);
    for (size_t i = 0; i < s.pages.size(); ++i) AddTab(s, static_cast<int>(i));
    bool anyHelp = (s.flags & PSH_HASHELP) != 0;
    for (HPROPSHEETPAGE p : s.pages) anyHelp = anyHelp || (p->Psp()->dwFlags & PSP_HASHELP);
    // Help and Apply must be hidden before Layout, which gives a place only to those still
    // visible.
    if (!anyHelp) Show(hwnd, IDHELP, false);
    if (s.flags & PSH_NOAPPLYNOW) Show(hwnd, ID_APPLY_NOW, false);
    if (s.Wizard()) UpdateButtons(s);
    // Has to come before SetCurrent, which positions pages by the pageRect computed here.
    Layout(s);
    // With three pages, a start of 9 becomes 2 and a negative one becomes 0.
    int start = std::clamp(s.start, 0, std::max(0, static_cast<int>(s.pages.size()) - 1));
    if (!SetCurrent(s, start, false, 1)) {
        // The start page refused: the first page that accepts.
        for (int i = 0; i < static_cast<int>(s.pages.size()) && s.current < 0; ++i) SetCurrent(s, i, false, 1);
    }
    if (s.callback) s.callback(hwnd, PSCB_INITIALIZED, 0);
}

void RemovePage(Sheet& s, int index) {
    if (index < 0 || index >= static_cast<int>(s.pages.size())) return;
    HPROPSHEETPAGE page = s.pages[static_cast<size_t>(index)];
    if (index == s.current) {
        // The neighbour to the right takes over, or the left one when the last page goes.
        int other = index + 1 < static_cast<int>(s.pages.size()) ? index + 1 : index - 1;
        if (other >= 0) SetCurrent(s, other, false, 1);
    }
    s.pages.erase(s.pages.begin() + index);
    if (s.tab) SendMessageA(s.tab, TCM_DELETEITEM, static_cast<WPARAM>(index), 0);
    // Indexes after the removed page move down by one. Removing current page 1 of four first
    // activates page 2, which then becomes index 1. If no other page accepted, the current page is
    // gone and -1 says so.
    if (s.current > index) --s.current;
    else if (s.current == index)
        s.current = -1;
    if (s.tab && s.current >= 0) SendMessageA(s.tab, TCM_SETCURSEL, static_cast<WPARAM>(s.current), 0);
    // Destroyed after leaving s.pages, so notifications sent from here on cannot reach it.
    DestroyPropertySheetPage(page);
    UpdateButtons(s);
}

// `text` is either a string or a resource id disguised as a pointer; null gives an empty title.
// PSH_PROPTITLE turns "Display" into "Display Properties".
std::string TitleText(HINSTANCE instance, DWORD style, LPCSTR text) {
    std::string t;
    if (text && !IS_INTRESOURCE(text)) t = text;
    else if (text) {
        char buf[256] = {};
        LoadStringA(instance, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(text)), buf, sizeof buf);
        t = buf;
    }
    return (style & PSH_PROPTITLE) ? t + " Properties" : t;
}

INT_PTR SheetProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        InitSheet(*reinterpret_cast<Sheet*>(lParam), hwnd);
        // FALSE keeps the focus that SetCurrent has set; TRUE would let the dialog manager choose
        // its own control.
        return FALSE;
    }
    Sheet* sp = SheetOf(hwnd);
    if (!sp) return FALSE;
    Sheet& s = *sp;
    // A dialog procedure returns only whether it handled the message; the actual reply goes
    // through DWLP_MSGRESULT.
    auto answer = [&](LRESULT r) {
        SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, r);
        return TRUE;
    };
    switch (msg) {
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED) Command(s, LOWORD(wParam));
            return TRUE;
        case WM_NOTIFY: {
            auto* h = reinterpret_cast<NMHDR*>(lParam);
            if (!h || h->hwndFrom != s.tab || !s.tab) return FALSE;
            // A reply of TRUE makes the tab control stay on its present tab.
            if (h->code == TCN_SELCHANGING) return answer(NotifyPage(s, Current(s), PSN_KILLACTIVE) ? TRUE : FALSE);
            if (h->code == TCN_SELCHANGE) {
                int index = static_cast<int>(SendMessageA(s.tab, TCM_GETCURSEL, 0, 0));
                if (!SetCurrent(s, index, false, 1) && s.current >= 0)
                    SendMessageA(s.tab, TCM_SETCURSEL, static_cast<WPARAM>(s.current), 0);
            }
            return answer(0);
        }
        case PSM_SETCURSEL: {
            int index = lParam ? IndexOfPage(s, reinterpret_cast<HPROPSHEETPAGE>(lParam)) : static_cast<int>(wParam);
            // The direction points away from the present page: going from page 3 to page 1, a
            // refusal of -1 by page 1 leads on to page 0.
            return answer(SetCurrent(s, index, true, index >= s.current ? 1 : -1));
        }
        case PSM_SETCURSELID: return answer(SetCurrent(s, IndexOfId(s, lParam), true, 1));
        case PSM_ADDPAGE: {
            auto* page = reinterpret_cast<HPROPSHEETPAGE>(lParam);
            // A page listed twice would be destroyed twice at WM_NCDESTROY.
            if (!page || IndexOfPage(s, page) >= 0) return answer(FALSE);
            s.pages.push_back(page);
            AddTab(s, static_cast<int>(s.pages.size()) - 1);
            return answer(TRUE);
        }
        case PSM_REMOVEPAGE: {
            int index = lParam ? IndexOfPage(s, reinterpret_cast<HPROPSHEETPAGE>(lParam)) : static_cast<int>(wParam);
            RemovePage(s, index);
            return answer(0);
        }
        case PSM_CHANGED:
        case PSM_UNCHANGED: {
            int index = IndexOfWindow(s, reinterpret_cast<HWND>(wParam));
            // An unknown window changes no flag, though the buttons are still refreshed.
            if (index >= 0) s.pages[static_cast<size_t>(index)]->changed = msg == PSM_CHANGED;
            UpdateButtons(s);
            return answer(0);
        }
        case PSM_APPLY: return answer(Apply(s, false));
        case PSM_RESTARTWINDOWS: s.restart |= ID_PSRESTARTWINDOWS; return answer(0);
        case PSM_REBOOTSYSTEM: s.restart |= ID_PSREBOOTSYSTEM; return answer(0);
        case PSM_CANCELTOCLOSE:
            Enable(hwnd, IDCANCEL, false);
            SetDlgItemTextA(hwnd, IDOK, "Close");
            return answer(0);
        case PSM_QUERYSIBLINGS:
            for (HPROPSHEETPAGE p : s.pages)
                if (p->hwnd)
                    if (LRESULT r = SendMessageA(p->hwnd, PSM_QUERYSIBLINGS, wParam, lParam)) return answer(r);
            return answer(0);
        case PSM_SETTITLEA:
            SetWindowTextA(hwnd, TitleText(nullptr, static_cast<DWORD>(wParam), reinterpret_cast<LPCSTR>(lParam)).c_str());
            return answer(0);
        case PSM_SETWIZBUTTONS:
            s.wizButtons = static_cast<DWORD>(lParam);
            UpdateButtons(s);
            return answer(0);
        case PSM_SETFINISHTEXTA:
            s.finishText = true;
            if (lParam) SetDlgItemTextA(hwnd, ID_WIZFINISH, reinterpret_cast<LPCSTR>(lParam));
            UpdateButtons(s);
            return answer(0);
        case PSM_PRESSBUTTON: {
            // The PSBTN_ values sent in wParam index this table, so its order is fixed.
            static const int ids[] = {ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH, IDOK, ID_APPLY_NOW, IDCANCEL, IDHELP};
            if (wParam < sizeof ids / sizeof ids[0]) {
                HWND b = GetDlgItem(hwnd, ids[wParam]);
                // Queued like a click, so that a page may press a button from its own handlers.
                if (b && IsWindowEnabled(b))
                    PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(ids[wParam], BN_CLICKED), reinterpret_cast<LPARAM>(b));
            }
            return answer(0);
        }
        case PSM_GETTABCONTROL: return answer(reinterpret_cast<LRESULT>(s.tab));
        case PSM_ISDIALOGMESSAGE: return answer(lParam ? IsDialogMessageA(hwnd, reinterpret_cast<MSG*>(lParam)) : FALSE);
        case PSM_GETCURRENTPAGEHWND: {
            HPROPSHEETPAGE cur = Current(s);
            return answer(s.closed || !cur ? 0 : reinterpret_cast<LRESULT>(cur->hwnd));
        }
        // -1 means still open, which keeps it apart from 0 for cancelled.
        case PSM_GETRESULT: return answer(s.closed ? s.result : -1);
        case WM_NCDESTROY: {
            // Removed first, so that messages sent while the pages are released no longer find the
            // record.
            RemovePropA(hwnd, kProp);
            for (HPROPSHEETPAGE p : s.pages) {
                p->hwnd = nullptr;  // gone with the sheet
                DestroyPropertySheetPage(p);
            }
            s.pages.clear();
            // Neither `s` nor `sp` may be used after this. A modal record is left alone because
            // PropertySheetA still reads its result.
            if (s.flags & PSH_MODELESS) delete sp;
            return FALSE;
        }
        default: return FALSE;
    }
}

// Sizes and positions here are provisional, since Layout moves each control and resizes the sheet.
// The order of items matters: it is the tab order.
kwplat::cdlg::TemplateBuilder MakeTemplate(const Sheet& s) {
    using namespace kwplat::cdlg;
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_3DLOOK | DS_CONTEXTHELP;
    if (s.flags & PSH_MODELESS) style |= WS_VISIBLE;
    TemplateBuilder t(style, 212, 188, s.caption);
    if (s.Wizard()) {
        t.Item(kButton, "< &Back", ID_WIZBACK, BS_PUSHBUTTON | WS_TABSTOP, 0, 0, kButtonW, kButtonH)
            .Item(kButton, "&Next >", ID_WIZNEXT, BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 0, kButtonW, kButtonH)
            .Item(kButton, "Finish", ID_WIZFINISH, BS_PUSHBUTTON | WS_TABSTOP, 0, 0, kButtonW, kButtonH)
            .Item(kButton, "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 0, 0, kButtonW, kButtonH)
            .Item(kButton, "&Help", IDHELP, BS_PUSHBUTTON | WS_TABSTOP, 0, 0, kButtonW, kButtonH);
    } else {
        // WS_CLIPSIBLINGS keeps the strip from painting over the page, which is a sibling lying on
        // top of it.
        t.Item(WC_TABCONTROLA, "", IDD_PROPSHEET_TAB, WS_TABSTOP | WS_CLIPSIBLINGS, 0, 0, 100, 100)
            .Item(kButton, "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 0, kButtonW, kButtonH)
            .Item(kButton, "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 0, 0, kButtonW, kButtonH)
            .Item(kButton, "&Apply", ID_APPLY_NOW, BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, 0, 0, kButtonW, kButtonH)
            .Item(kButton, "&Help", IDHELP, BS_PUSHBUTTON | WS_TABSTOP, 0, 0, kButtonW, kButtonH);
    }
    return t;
}

}  // namespace
}  // namespace kwplat::psheet

extern "C" {

INT_PTR PropertySheetA(LPCPROPSHEETHEADERA h) {
    using namespace kwplat::psheet;
    if (!h || h->dwSize < PROPSHEETHEADERA_V1_SIZE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    auto* s = new Sheet();
    s->flags = h->dwFlags;
    s->owner = h->hwndParent;
    if (h->dwFlags & PSH_USECALLBACK) s->callback = h->pfnCallback;
    s->caption = TitleText(h->hInstance, h->dwFlags, h->pszCaption);
    if (h->dwFlags & PSH_PROPSHEETPAGE) {
        // Records follow each other, each as long as its own dwSize says.
        const auto* at = reinterpret_cast<const unsigned char*>(h->ppsp);
        for (UINT i = 0; at && i < h->nPages; ++i) {
            auto* psp = reinterpret_cast<LPCPROPSHEETPAGEA>(at);
            // A record too short to be valid ends the walk, since its dwSize cannot be relied on
            // to find the next one.
            if (psp->dwSize < PROPSHEETPAGEA_V1_SIZE) break;
            if (HPROPSHEETPAGE page = CreatePropertySheetPageA(psp)) s->pages.push_back(page);
            at += psp->dwSize;
        }
    } else {
        // The sheet takes over these handles: they are released with its window, or by `fail` if
        // no window comes to own them.
        for (UINT i = 0; h->phpage && i < h->nPages; ++i)
            if (h->phpage[i]) s->pages.push_back(h->phpage[i]);
    }
    if (h->dwFlags & PSH_USEPSTARTPAGE) {
        for (size_t i = 0; i < s->pages.size() && h->pStartPage; ++i) {
            bool byId = IS_INTRESOURCE(h->pStartPage);
            // pStartPage holds either a template id, compared as a number, or a title, compared
            // with the page's tab text. Without a match the sheet starts at page 0.
            if ((byId && PageTemplateId(s->pages[i]) == static_cast<int>(reinterpret_cast<ULONG_PTR>(h->pStartPage))) ||
                (!byId && PageTitle(s->pages[i]) == h->pStartPage)) {
                s->start = static_cast<int>(i);
                break;
            }
        }
    } else {
        s->start = static_cast<int>(h->nStartPage);
    }
    bool modeless = (h->dwFlags & PSH_MODELESS) != 0;
    // Valid only while InitSheet has not run; after that WM_NCDESTROY releases the pages, and
    // doing it here as well would free them twice.
    auto fail = [&]() -> INT_PTR {
        for (HPROPSHEETPAGE p : s->pages) DestroyPropertySheetPage(p);
        delete s;
        return -1;
    };
    if (s->pages.empty()) return fail();
    kwplat::cdlg::TemplateBuilder t = MakeTemplate(*s);
    if (s->callback) s->callback(nullptr, PSCB_PRECREATE, reinterpret_cast<LPARAM>(t.Data()));
    // Reset right before creation, as an earlier sheet on this thread leaves it true.
    t_initRan = false;
    HWND sheet = kwplat::dlg::CreateIndirect(h->hInstance, t.Data(), t.Size(), h->hwndParent, SheetProc,
                                             reinterpret_cast<LPARAM>(s), !modeless);
    if (!sheet) {
        // Once the sheet procedure ran, its window's end released the pages (and a modeless
        // sheet's record).
        if (!t_initRan) return fail();
        if (!modeless) delete s;
        return -1;
    }
    // The window exists but no page agreed to be shown. DestroyWindow releases the pages through
    // WM_NCDESTROY, together with a modeless record, so only a modal one is left to delete.
    if (s->current < 0) {
        DestroyWindow(sheet);
        if (!modeless) delete s;
        return -1;
    }
    if (modeless) return reinterpret_cast<INT_PTR>(sheet);
    INT_PTR r = kwplat::dlg::RunModal(sheet, h->hwndParent);
    // Close's result counts when it ran; otherwise the loop ended some other way, giving -1 for a
    // failure and 0 as for a cancel.
    INT_PTR result = s->closed ? s->result : (r < 0 ? -1 : 0);
    delete s;
    return result;
}

}  // extern "C"
