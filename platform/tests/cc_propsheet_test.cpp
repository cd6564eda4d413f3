// Property sheets on the headless back end: pages from resource and in-memory templates made
// when first shown, switching by the tab strip with PSN_KILLACTIVE refusals, Apply enabled by
// PSM_CHANGED, PSN_APPLY on Apply and OK (and a page refusing it), Cancel with
// PSN_QUERYCANCEL and PSN_RESET, the modeless form closed through its messages, and a wizard
// moved by Back/Next/Finish with the pages' answers. Modal sheets are driven by a timer script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/prsht.h"
#include "platform/tests/cdlg_test_util.h"

using namespace ctltest;
using namespace cdtest;

namespace {

// Small enough not to meet a PSN_ code, which are negative numbers seen as unsigned, so both kinds
// can share the code field.
constexpr UINT kInit = 1;  // logged for WM_INITDIALOG

// One logged call of PageProc. The page field is the number given in the page record's lParam, not
// its position in the sheet, so it survives pages being removed. For PSN_APPLY and PSN_RESET,
// lParam tells whether the sheet is closing.
struct Event {
    int page;
    UINT code;
    LPARAM lParam;
    bool operator==(const Event& o) const { return page == o.page && code == o.code && lParam == o.lParam; }
};
std::vector<Event> g_log;
// Answers by page number, 0 to 3. The fourth place is for the page that the modeless test adds.
LRESULT g_kill[4], g_apply[4], g_setActive[4], g_wizNext[4], g_wizBack[4];
DWORD g_wizButtons[4];
LRESULT g_queryCancel = 0;
bool g_wizard = false;

// Sets every answer back to 0, which lets the sheet proceed, and clears the log. Since this also
// turns g_wizard off, a test that resets halfway has to set it again.
void ResetAnswers() {
    g_log.clear();
    for (int i = 0; i < 4; ++i) g_kill[i] = g_apply[i] = g_setActive[i] = g_wizNext[i] = g_wizBack[i] = 0, g_wizButtons[i] = 0;
    g_queryCancel = 0;
    g_wizard = false;
}

std::vector<Event> Only(UINT code) {
    std::vector<Event> out;
    for (const Event& e : g_log)
        if (e.code == code) out.push_back(e);
    return out;
}

// Dialog procedure shared by all pages. It learns its number at WM_INITDIALOG, logs each
// notification under that number, and then answers from the arrays above, so a test steers a page
// by changing a global between script steps.
INT_PTR PageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: {
            // For a property page, lParam points to its page record. The number is kept in
            // DWLP_USER because later messages do not carry the record.
            auto* psp = reinterpret_cast<PROPSHEETPAGEA*>(lParam);
            SetWindowLongPtrA(page, DWLP_USER, psp->lParam);
            g_log.push_back({static_cast<int>(psp->lParam), kInit, 0});
            return TRUE;
        }
        case WM_COMMAND:
            // An edit reports its change here, and PSM_CHANGED is what makes the sheet enable
            // Apply.
            if (HIWORD(wParam) == EN_CHANGE) SendMessageA(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
            return TRUE;
        case WM_NOTIFY: {
            auto* n = reinterpret_cast<PSHNOTIFY*>(lParam);
            int me = static_cast<int>(GetWindowLongPtrA(page, DWLP_USER));
            // Logged before the answer is chosen, so refused notifications are counted too.
            g_log.push_back({me, n->hdr.code, n->lParam});
            EXPECT_EQ(n->hdr.hwndFrom, GetParent(page));
            LRESULT r = 0;
            switch (n->hdr.code) {
                case PSN_KILLACTIVE: r = g_kill[me]; break;
                case PSN_APPLY: r = g_apply[me]; break;
                case PSN_QUERYCANCEL: r = g_queryCancel; break;
                case PSN_WIZNEXT: r = g_wizNext[me]; break;
                case PSN_WIZBACK: r = g_wizBack[me]; break;
                case PSN_SETACTIVE:
                    r = g_setActive[me];
                    // Posted and not sent, so the buttons are set after the sheet has finished the
                    // page change it is in the middle of.
                    if (g_wizard) PostMessageA(GetParent(page), PSM_SETWIZBUTTONS, 0, g_wizButtons[me]);
                    break;
                default: break;
            }
            // A dialog procedure's return value only says that the message was handled. The real
            // answer goes through DWLP_MSGRESULT; without it the sheet would not see a refusal.
            SetWindowLongPtrA(page, DWLP_MSGRESULT, r);
            return TRUE;
        }
        default: return FALSE;
    }
}

int g_created = 0, g_released = 0;
// Counts the making and the release of the in-memory page separately, as a page never shown is
// released without having been made. The 1 returned for PSPCB_CREATE allows the page to be made.
UINT PageCallback(HWND, UINT msg, PROPSHEETPAGEA*) {
    if (msg == PSPCB_CREATE) ++g_created;
    if (msg == PSPCB_RELEASE) ++g_released;
    return 1;
}

// Fixture with three pages numbered by lParam: 0 and 1 from resource templates, 2 from a template
// in memory with a title, a callback and a reference count. The template, the records and refs are
// members, so they outlive any sheet made from them.
struct PropSheetTest : ::testing::Test {
    Template memoryPage{WS_CHILD | WS_CAPTION, 150, 60, "Ignored caption"};
    PROPSHEETPAGEA pages[3]{};
    PROPSHEETHEADERA header{};
    HWND owner = nullptr;
    UINT refs = 0;

    void SetUp() override {
        ResetAnswers();
        g_created = g_released = 0;
        g_gaveUp = false;
        owner = MakeParent();
        // Control id 100 is the one the tests focus on page 2 when they need the keyboard inside
        // the page.
        memoryPage.Item(0x81, "", 100, WS_TABSTOP | WS_BORDER, 5, 5, 80, 12);
        HINSTANCE self = reinterpret_cast<HINSTANCE>(GetModuleHandleA(nullptr));
        for (int i = 0; i < 3; ++i) {
            pages[i].dwSize = sizeof pages[i];
            pages[i].hInstance = self;
            pages[i].pfnDlgProc = PageProc;
            pages[i].lParam = i;
        }
        pages[0].pszTemplate = MAKEINTRESOURCEA(200);
        pages[1].pszTemplate = MAKEINTRESOURCEA(201);
        // This page differs from the others on purpose: PSP_USETITLE makes "Memory" the tab's text
        // in place of the template's caption, and PSP_USEREFPARENT makes refs count the page while
        // it exists.
        pages[2].dwFlags = PSP_DLGINDIRECT | PSP_USETITLE | PSP_USECALLBACK | PSP_USEREFPARENT;
        pages[2].pResource = memoryPage.Get();
        pages[2].pszTitle = "Memory";
        pages[2].pfnCallback = PageCallback;
        pages[2].pcRefParent = &refs;
        header.dwSize = sizeof header;
        header.dwFlags = PSH_PROPSHEETPAGE;
        header.hwndParent = owner;
        header.pszCaption = "Settings";
        header.nPages = 3;
        header.ppsp = pages;
    }
    // The script is stopped before the check and before the owner goes away, so no step can run
    // against destroyed windows.
    void TearDown() override {
        StopScript();
        EXPECT_FALSE(g_gaveUp) << "the sheet had to be cancelled by the script";
        DestroyWindow(owner);
    }
};

// Relies on the sheet being the active window, which holds while a script step runs inside its
// modal loop.
HWND Sheet() { return GetActiveWindow(); }
HWND CurrentPage(HWND sheet) { return reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)); }
// Gives -1 for no page, so a missing page cannot be mistaken for page 0.
int PageNumber(HWND page) { return page ? static_cast<int>(GetWindowLongPtrA(page, DWLP_USER)) : -1; }

// Clicks the middle of a tab through injected input. Nothing is pumped here, so the sheet handles
// the click after the step returns, and the result is checked in the following step.
void ClickTab(HWND sheet, int index) {
    HWND tab = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETTABCONTROL, 0, 0));
    RECT r{};
    SendMessageA(tab, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(tab, &p);
    kwplat::WinInjectMouseMove(p.x, p.y, g_time += 700);
    kwplat::WinInjectMouseButton(0, true, p.x, p.y, g_time += 700);
    kwplat::WinInjectMouseButton(0, false, p.x, p.y, g_time += 10);
}

// Works like ClickTab and also leaves the handling to the sheet's own loop. The 700 steps keep two
// clicks on the same button from becoming a double click.
void ClickButton(HWND sheet, int id) {
    RECT r;
    GetWindowRect(GetDlgItem(sheet, id), &r);
    int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    kwplat::WinInjectMouseMove(x, y, g_time += 700);
    kwplat::WinInjectMouseButton(0, true, x, y, g_time += 700);
    kwplat::WinInjectMouseButton(0, false, x, y, g_time += 10);
}

TEST_F(PropSheetTest, TabsSwitchPagesApplyFollowsChangesAndOkAppliesEveryPage) {
    std::vector<std::string> titles;
    int firstPage = -1, stayed = -1, moved = -1, tabSel = -1;
    bool applyOffAtFirst = false, applyOnAfterEdit = false, applyOffAfterApply = false, okDefault = false;
    std::vector<Event> applies;
    // The steps have to be set before PropertySheetA, which does not return until the sheet
    // closes. They write to locals by reference, which stay alive during that call.
    Script({
        [&] {
            HWND s = Sheet();
            HWND tab = reinterpret_cast<HWND>(SendMessageA(s, PSM_GETTABCONTROL, 0, 0));
            for (int i = 0; i < 3; ++i) {
                char text[64] = {};
                TCITEMA item{};
                item.mask = TCIF_TEXT;
                item.pszText = text;
                item.cchTextMax = sizeof text;
                SendMessageA(tab, TCM_GETITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
                titles.push_back(text);
            }
            firstPage = PageNumber(CurrentPage(s));
            applyOffAtFirst = !IsWindowEnabled(GetDlgItem(s, ID_APPLY_NOW));
            g_kill[0] = TRUE;  // the first page will not be left
            ClickTab(s, 1);
        },
        [&] {
            HWND s = Sheet();
            stayed = PageNumber(CurrentPage(s));
            // The strip is checked apart from the page, because a refused switch could leave the
            // selected tab and the shown page different.
            tabSel = static_cast<int>(SendMessageA(reinterpret_cast<HWND>(SendMessageA(s, PSM_GETTABCONTROL, 0, 0)),
                                                   TCM_GETCURSEL, 0, 0));
            g_kill[0] = FALSE;
            ClickTab(s, 1);
        },
        [&] {
            HWND s = Sheet();
            moved = PageNumber(CurrentPage(s));
            // Typing into the page marks it changed.
            SetFocus(GetDlgItem(CurrentPage(s), 100));
            TypeKeys("x");
            applyOnAfterEdit = IsWindowEnabled(GetDlgItem(s, ID_APPLY_NOW));
            ClickButton(s, ID_APPLY_NOW);
        },
        [&] {
            HWND s = Sheet();
            applyOffAfterApply = !IsWindowEnabled(GetDlgItem(s, ID_APPLY_NOW));
            applies = Only(PSN_APPLY);
            // Cleared after the Apply results are copied, so the log at the end holds just what OK
            // caused.
            g_log.clear();
            SetFocus(GetDlgItem(CurrentPage(s), 100));
            TypeKeys("y");
            Keys({VK_RETURN});  // the default button: OK
            okDefault = true;
        },
    });
    INT_PTR r = PropertySheetA(&header);
    // A positive result means that changes were applied; the cancel test gets 0.
    EXPECT_EQ(r, 1);
    EXPECT_EQ(titles, (std::vector<std::string>{"General", "Advanced", "Memory"}));
    EXPECT_EQ(firstPage, 0);
    EXPECT_TRUE(applyOffAtFirst);
    EXPECT_EQ(stayed, 0);
    EXPECT_EQ(tabSel, 0);  // the strip went back to the page that refused
    EXPECT_EQ(moved, 1);
    EXPECT_TRUE(applyOnAfterEdit);
    EXPECT_TRUE(applyOffAfterApply);
    EXPECT_TRUE(okDefault);
    // Apply: only the pages made so far (the third was never shown), not closing.
    EXPECT_EQ(applies, (std::vector<Event>{{0, PSN_APPLY, FALSE}, {1, PSN_APPLY, FALSE}}));
    // OK: the shown page is asked to be left, then every page applies, closing.
    EXPECT_EQ(g_log, (std::vector<Event>{{1, PSN_KILLACTIVE, 0}, {0, PSN_APPLY, TRUE}, {1, PSN_APPLY, TRUE}}));
    EXPECT_EQ(g_created, 0);  // the in-memory page was never made
    // The page was never made but its record still has to be released, exactly once, which also
    // brings refs back to 0.
    EXPECT_EQ(g_released, 1);
    EXPECT_EQ(refs, 0u);
    // A modal sheet disables its owner while it runs and must enable it again.
    EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(PropSheetTest, CancelAsksTheShownPageAndResetsEveryPage) {
    header.nStartPage = 2;
    int start = -1;
    bool stillOpen = false;
    Script({
        [&] {
            start = PageNumber(CurrentPage(Sheet()));
            // A non-zero answer to PSN_QUERYCANCEL refuses the cancel, so the first Escape leaves
            // the sheet open.
            g_queryCancel = TRUE;
            Keys({VK_ESCAPE});
        },
        [&] {
            stillOpen = CurrentPage(Sheet()) != nullptr;
            g_queryCancel = FALSE;
            g_log.clear();
            Keys({VK_ESCAPE});
        },
    });
    EXPECT_EQ(PropertySheetA(&header), 0);  // nothing applied
    EXPECT_EQ(start, 2);
    EXPECT_TRUE(stillOpen);
    // PSN_RESET goes to page 2 alone, because starting there means pages 0 and 1 were never made.
    EXPECT_EQ(g_log, (std::vector<Event>{{2, PSN_QUERYCANCEL, 0}, {2, PSN_RESET, TRUE}}));
    EXPECT_EQ(g_created, 1);
}

TEST_F(PropSheetTest, PageRefusingApplyKeepsTheSheetOpenOnThatPage) {
    int shown = -1;
    Script({
        [&] { ClickTab(Sheet(), 1); },
        [&] {
            // Page 0 refuses while page 1 is the one shown, so the sheet has to switch to the page
            // that needs correcting.
            g_apply[0] = PSNRET_INVALID;  // the first page's data is wrong
            ClickButton(Sheet(), IDOK);
        },
        [&] {
            shown = PageNumber(CurrentPage(Sheet()));
            g_apply[0] = PSNRET_NOERROR;
            g_log.clear();
            ClickButton(Sheet(), IDOK);
        },
    });
    EXPECT_EQ(PropertySheetA(&header), 1);
    EXPECT_EQ(shown, 0);
    // Counted since the log was cleared: one for each of the two pages made, from the second,
    // successful OK.
    EXPECT_EQ(Only(PSN_APPLY).size(), 2u);
}

TEST_F(PropSheetTest, ModelessSheetAnswersItsMessagesAndClosesThroughThem) {
    header.dwFlags |= PSH_MODELESS | PSH_NOAPPLYNOW;
    // With PSH_MODELESS the call returns the sheet's window at once instead of a result, so the
    // test drives it directly without a script.
    HWND sheet = reinterpret_cast<HWND>(PropertySheetA(&header));
    ASSERT_TRUE(IsWindow(sheet));
    EXPECT_TRUE(IsWindowVisible(sheet));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(sheet, ID_APPLY_NOW)));
    EXPECT_EQ(PageNumber(CurrentPage(sheet)), 0);
    // By handle and by template id.
    EXPECT_TRUE(SendMessageA(sheet, PSM_SETCURSELID, 0, 201));
    EXPECT_EQ(PageNumber(CurrentPage(sheet)), 1);
    EXPECT_TRUE(SendMessageA(sheet, PSM_SETCURSEL, 2, 0));
    EXPECT_EQ(PageNumber(CurrentPage(sheet)), 2);
    EXPECT_EQ(g_created, 1);
    // One page record refers to refs while the sheet is open; it drops to 0 when the page is
    // removed below.
    EXPECT_EQ(refs, 1u);
    SendMessageA(sheet, PSM_SETTITLEA, PSH_PROPTITLE, reinterpret_cast<LPARAM>("Track"));
    char caption[64] = {};
    GetWindowTextA(sheet, caption, sizeof caption);
    EXPECT_STREQ(caption, "Track Properties");
    // Pages come and go.
    PROPSHEETPAGEA extra = pages[0];
    // Number 3 keeps its events apart from those of page 0, whose template it shares, and is the
    // last valid index of the answer arrays.
    extra.lParam = 3;
    HPROPSHEETPAGE added = CreatePropertySheetPageA(&extra);
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(SendMessageA(sheet, PSM_ADDPAGE, 0, reinterpret_cast<LPARAM>(added)));
    HWND tab = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETTABCONTROL, 0, 0));
    EXPECT_EQ(SendMessageA(tab, TCM_GETITEMCOUNT, 0, 0), 4);
    // The handle in lParam decides which page is shown, not the index 0 in wParam.
    EXPECT_TRUE(SendMessageA(sheet, PSM_SETCURSEL, 0, reinterpret_cast<LPARAM>(added)));
    EXPECT_EQ(PageNumber(CurrentPage(sheet)), 3);
    SendMessageA(sheet, PSM_REMOVEPAGE, 2, 0);  // the in-memory page: released at once
    EXPECT_EQ(SendMessageA(tab, TCM_GETITEMCOUNT, 0, 0), 3);
    EXPECT_EQ(g_released, 1);
    EXPECT_EQ(refs, 0u);
    // Removing index 2 moved the added page from position 3 to 2, but its own number stays 3 and
    // it remains the shown page.
    EXPECT_EQ(PageNumber(CurrentPage(sheet)), 3);
    // A pressed button is queued; the caller's loop runs it through PSM_ISDIALOGMESSAGE.
    g_log.clear();
    SendMessageA(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
    MSG msg;
    // Ends when the sheet no longer names a current page, which is how a modeless sheet tells its
    // owner to destroy it. The guard and the break on an empty queue keep a failure from hanging
    // the test.
    for (int guard = 0; guard < 1000 && CurrentPage(sheet); ++guard) {
        if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) break;
        // A true result means the sheet has already handled the message; dispatching it as well
        // would process it twice.
        if (!SendMessageA(sheet, PSM_ISDIALOGMESSAGE, 0, reinterpret_cast<LPARAM>(&msg))) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    EXPECT_EQ(CurrentPage(sheet), nullptr);
    // The result is read while the window still exists, so this comes before DestroyWindow.
    EXPECT_EQ(SendMessageA(sheet, PSM_GETRESULT, 0, 0), 1);
    EXPECT_EQ(Only(PSN_APPLY).size(), 3u);  // pages 0, 1 and the added one
    EXPECT_TRUE(IsWindow(sheet));  // the caller destroys it
    DestroyWindow(sheet);
}

TEST_F(PropSheetTest, WizardMovesByThePagesAnswers) {
    g_wizard = true;
    // Replaces the flags from SetUp instead of adding to them. PSH_PROPSHEETPAGE is repeated
    // because the pages are still given as records, not handles.
    header.dwFlags = PSH_PROPSHEETPAGE | PSH_WIZARD;
    g_wizButtons[0] = PSWIZB_NEXT;
    g_wizButtons[1] = PSWIZB_BACK | PSWIZB_NEXT;
    g_wizButtons[2] = PSWIZB_BACK | PSWIZB_FINISH;
    // For PSN_WIZNEXT, -1 means stay on this page, while 0 goes on to the next.
    g_wizNext[1] = -1;  // the second page keeps the user once
    bool backOffFirst = false, finishHiddenFirst = false, heldOnSecond = false, nextHiddenLast = false;
    int afterBack = -1;
    Script({
        [&] {
            HWND s = Sheet();
            backOffFirst = !IsWindowEnabled(GetDlgItem(s, ID_WIZBACK));
            finishHiddenFirst = !IsWindowVisible(GetDlgItem(s, ID_WIZFINISH));
            Keys({VK_RETURN});  // Next is the default button
        },
        [&] { ClickButton(Sheet(), ID_WIZNEXT); },  // refused
        [&] {
            heldOnSecond = PageNumber(CurrentPage(Sheet())) == 1;
            g_wizNext[1] = 0;
            ClickButton(Sheet(), ID_WIZNEXT);
        },
        [&] {
            HWND s = Sheet();
            nextHiddenLast = !IsWindowVisible(GetDlgItem(s, ID_WIZNEXT)) && IsWindowVisible(GetDlgItem(s, ID_WIZFINISH));
            ClickButton(s, ID_WIZBACK);
        },
        [&] {
            afterBack = PageNumber(CurrentPage(Sheet()));
            // Jumps by message, so no PSN_WIZNEXT is sent and the count below stays at three.
            SendMessageA(Sheet(), PSM_SETCURSEL, 2, 0);
        },
        [&] {
            SetFocus(GetDlgItem(CurrentPage(Sheet()), 100));
            Keys({VK_RETURN});  // Finish is now the default
        },
    });
    EXPECT_EQ(PropertySheetA(&header), 1);
    EXPECT_TRUE(backOffFirst);
    EXPECT_TRUE(finishHiddenFirst);
    EXPECT_TRUE(heldOnSecond);
    EXPECT_TRUE(nextHiddenLast);
    EXPECT_EQ(afterBack, 1);
    // Page 0 once, then page 1 twice: first refused, then accepted.
    EXPECT_EQ(Only(PSN_WIZNEXT).size(), 3u);
    EXPECT_EQ(Only(PSN_WIZBACK).size(), 1u);
    ASSERT_EQ(Only(PSN_WIZFINISH).size(), 1u);
    EXPECT_EQ(Only(PSN_WIZFINISH)[0].page, 2);
    // Finish takes the place of Apply in a wizard, so no page sees PSN_APPLY.
    EXPECT_TRUE(Only(PSN_APPLY).empty());

    // Cancel in a wizard: 0.
    ResetAnswers();
    // ResetAnswers switched this off, and without it the pages would no longer set their buttons.
    g_wizard = true;
    g_wizButtons[0] = PSWIZB_NEXT;
    Script({[&] { Keys({VK_ESCAPE}); }});
    EXPECT_EQ(PropertySheetA(&header), 0);
}

// Uses no fixture, as these calls fail before any sheet is shown and need neither an owner nor a
// script.
TEST(PropSheetRecords, BadRecordsAreRefused) {
    PROPSHEETPAGEA page{};
    // Smaller than any valid page record, so the record is refused by its size before other fields
    // matter.
    page.dwSize = 8;
    EXPECT_EQ(CreatePropertySheetPageA(&page), nullptr);
    EXPECT_EQ(CreatePropertySheetPageA(nullptr), nullptr);
    PROPSHEETHEADERA h{};
    h.dwSize = 4;
    EXPECT_EQ(PropertySheetA(&h), -1);
    h.dwSize = sizeof h;
    h.nPages = 0;
    EXPECT_EQ(PropertySheetA(&h), -1);  // no pages
    // A page whose template cannot be found is never shown; a sheet of only such pages fails.
    page.dwSize = sizeof page;
    page.hInstance = reinterpret_cast<HINSTANCE>(GetModuleHandleA(nullptr));
    page.pszTemplate = MAKEINTRESOURCEA(999);
    page.pfnDlgProc = PageProc;
    HPROPSHEETPAGE missing = CreatePropertySheetPageA(&page);
    // Making the handle succeeds, because the template is looked up only when the page is needed.
    ASSERT_NE(missing, nullptr);
    // The flags are 0, so PSH_PROPSHEETPAGE is not set and the sheet reads an array of handles;
    // here it has one element.
    h.phpage = &missing;
    h.nPages = 1;
    EXPECT_EQ(PropertySheetA(&h), -1);
}

}  // namespace
