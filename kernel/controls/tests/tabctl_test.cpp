// The tab strip: ten tabs that scroll with the arrows, a hidden current tab brought into view
// (also once a control without size gets one), dragging a tab with its report and Escape putting
// it back, clicks, keys, check boxes, texts cut to 31 characters, hostile create parameters,
// indexes and capacities, the parent painting the background through a moved viewport, the
// insert mark, the transition pictures, and a picture ($KW_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/controls/kwcontrols.h"
#include "kernel/controls/tabctl.h"
#include "kernel/controls/tests/ctlhost.h"
#include "platform/module.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

// An items record of `texts` with room for `count` (the create parameter's capacity ask).
std::vector<DWORD> Items(const std::vector<std::string>& texts, DWORD flags = 0, DWORD count = 0) {
    const size_t n = texts.size();
    std::vector<DWORD> block((12 + 40 * (n ? n : 1)) / 4 + 1, 0);
    auto* items = reinterpret_cast<KWTABITEMS*>(block.data());
    items->size = DWORD(12 + 40 * n);
    items->count = count ? count : DWORD(n);
    items->flags = flags;
    for (size_t i = 0; i < n; ++i) {
        std::strncpy(items->entries[i].text, texts[i].c_str(), 31);
        items->entries[i].value = DWORD(100 + i);
        items->entries[i].check = DWORD(i % 2);
    }
    return block;
}

std::vector<std::string> Names(int n) {
    std::vector<std::string> names;
    for (int i = 1; i <= n; ++i) names.push_back("Tab " + std::to_string(i));
    return names;
}

int StripHeight(bool bottomStyle = false) {
    SIZE one{};
    HIMAGELIST l = TabControl_GenerateTransitions(bottomStyle, &one);
    ImageList_Destroy(l);
    return one.cy;
}

struct Strip {
    ctltest::Host host{460, 200};
    HWND tabs = nullptr;
    POINT at{10, 20};  // the control's place in the host
    std::vector<std::pair<UINT, std::vector<int>>> notes;  // code and payload
    std::vector<WPARAM> commands;
    bool parentPaints = false;

    Strip(const std::vector<DWORD>* items, int width, DWORD style = 0, int height = 0) {
        EXPECT_EQ(KwControls_Initialize(GetModuleHandleA(nullptr)), 1);
        host.forward = [this](UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
            if (msg == WM_COMMAND) commands.push_back(wParam);
            if (msg != WM_NOTIFY) return false;
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (hdr->code == KWTCN_MOVED) {
                const auto* n = reinterpret_cast<const KWTCNMOVED*>(lParam);
                notes.push_back({hdr->code, {n->from, n->to}});
            } else if (hdr->code == KWTCN_CHECK) {
                const auto* n = reinterpret_cast<const KWTCNCHECK*>(lParam);
                notes.push_back({hdr->code, {n->index, int(n->check)}});
            } else if (hdr->code == KWTCN_RCLICK) {
                notes.push_back({hdr->code, {reinterpret_cast<const KWTCNTAB*>(lParam)->index}});
            } else if (hdr->code == KWTCN_ERASE && parentPaints) {
                // The whole of the parent's client area, in the parent's coordinates.
                const auto* e = reinterpret_cast<const KWTCNERASE*>(lParam);
                RECT all{};
                GetClientRect(host.hwnd, &all);
                HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
                FillRect(e->dc, &all, red);
                DeleteObject(red);
                result = 1;
                return true;
            }
            return false;
        };
        tabs = CreateWindowExA(0, KWTABCONTROL_CLASSNAME, "", WS_CHILD | WS_VISIBLE | style, at.x, at.y, width,
                               height ? height : StripHeight((style & KWTCS_BOTTOMSTYLE) != 0), host.hwnd,
                               HMENU(UINT_PTR(7)), nullptr,
                               items ? const_cast<DWORD*>(items->data()) : nullptr);
        kwtest::PumpMessages();
    }
    ~Strip() {
        DestroyWindow(tabs);
        host.forward = nullptr;
    }
    LRESULT Send(UINT msg, WPARAM w = 0, LPARAM l = 0) { return SendMessageA(tabs, msg, w, l); }
    // The tab under a point of the control's client area.
    int Hit(int x, int y) {
        POINT p{x, y};
        ClientToScreen(tabs, &p);
        return int(Send(KWTCM_HITTEST, 0, MAKELPARAM(WORD(SHORT(p.x)), WORD(SHORT(p.y)))));
    }
    // The client x range of tab i as hit testing finds it (-1, -1 when not shown).
    std::pair<int, int> Span(int i) {
        RECT rc{};
        GetClientRect(tabs, &rc);
        int lo = -1, hi = -1;
        for (int x = 0; x < rc.right; ++x)
            if (Hit(x, rc.bottom / 2) == i) {
                if (lo < 0) lo = x;
                hi = x;
            }
        return {lo, hi};
    }
    // The first tab not cut off at the left edge (a scrolled-out tab still shows its end there).
    int FirstWhole() {
        for (int i = 0; i < int(Send(KWTCM_GETITEMCOUNT)); ++i)
            if (Span(i).first > 0) return i;
        return -1;
    }
    void Click(int x, int y) {
        host.Press(at.x + x, at.y + y, 0);
        host.Release(at.x + x, at.y + y, 0);
    }
    std::string Text(int i) {
        char buf[32] = {};
        Send(KWTCM_GETITEMTEXT, WPARAM(i), LPARAM(buf));
        return buf;
    }
};

TEST(TabControl, TenTabsScrollOneTabAtATimeWithTheArrows) {
    const auto items = Items(Names(10));
    Strip s(&items, 260);
    ASSERT_EQ(s.Send(KWTCM_GETITEMCOUNT), 10);
    RECT rc{};
    GetClientRect(s.tabs, &rc);
    const int h = rc.bottom;
    const POINT right{rc.right - (h - 4) / 2, h / 2};
    // The arrows take the strip's right end: an insertion there goes to the end.
    POINT screen = right;
    ClientToScreen(s.tabs, &screen);
    EXPECT_EQ(s.Send(KWTCM_INSERTHITTEST, 0, MAKELPARAM(screen.x, screen.y)), 10);
    EXPECT_EQ(s.Span(9).first, -1);  // the last tab is hidden
    std::vector<int> firsts;
    for (int click = 0; click < 12; ++click) {
        s.Click(right.x, right.y);
        firsts.push_back(s.FirstWhole());
        if (click == 2) kwtest::SaveWindowPng(s.host.hwnd, ctltest::ShotPath("tabs_scrolled.png"));
    }
    // One tab per click until the last tab shows, then the arrow does nothing.
    for (size_t i = 1; i < firsts.size(); ++i) EXPECT_LE(firsts[i] - firsts[i - 1], 1) << i;
    EXPECT_EQ(firsts[0], 1);
    EXPECT_GE(s.Span(9).first, 0);
    EXPECT_LT(s.Span(9).second, rc.right - 2 * (h - 4));
    EXPECT_EQ(firsts.back(), firsts[firsts.size() - 2]);
    // The left arrow scrolls back: the strip moves right.
    const int whole = s.FirstWhole();
    const int before = s.Span(whole).first;
    s.Click(right.x - (h - 4), right.y);
    EXPECT_GT(s.Span(whole).first, before);
}

TEST(TabControl, AHiddenCurrentTabIsBroughtIntoViewAlsoOnceTheControlHasASize) {
    const auto items = Items(Names(10));
    {
        Strip s(&items, 260);
        EXPECT_EQ(s.Send(KWTCM_SETCURSEL, 8), -1);
        EXPECT_EQ(s.Send(KWTCM_GETCURSEL), 8);
        EXPECT_GE(s.Span(8).first, 0);
        char title[40] = {};
        GetWindowTextA(s.tabs, title, sizeof title);
        EXPECT_STREQ(title, "Tab 9");
    }
    Strip s(&items, 0);
    s.Send(KWTCM_SETCURSEL, 8);
    MoveWindow(s.tabs, s.at.x, s.at.y, 260, StripHeight(), TRUE);
    EXPECT_GE(s.Span(8).first, 0);
}

TEST(TabControl, DraggingATabExchangesItLiveAndEscapePutsItBack) {
    for (bool cancel : {false, true}) {
        const auto items = Items({"One", "Two", "Three", "Four"}, 1);
        Strip s(&items, 400);
        s.Send(KWTCM_SETCURSEL, 1);
        const auto two = s.Span(1), three = s.Span(2);
        const int y = StripHeight() / 2;
        const int grabX = (two.first + two.second) / 2;
        const int grab = grabX - two.first;  // pointer minus the tab's left
        s.host.Press(s.at.x + grabX, s.at.y + y, 0);
        s.host.Move(s.at.x + grabX + 6, s.at.y + y, 0);  // starts the drag
        EXPECT_EQ(s.Send(KWTCM_ISDRAGGING), 1);
        // Past the third tab's right edge by the grab offset from the right.
        const int past = three.second + 1 + (grabX - two.second - 1) + 2;
        s.host.Move(s.at.x + past, s.at.y + y, 0);
        EXPECT_EQ(s.Text(1), "Three");
        EXPECT_EQ(s.Text(2), "Two");
        EXPECT_EQ(s.Send(KWTCM_GETCURSEL), 2);
        (void)grab;
        if (cancel) {
            s.host.Key(VK_ESCAPE, true, 0);
            s.host.Key(VK_ESCAPE, false, 0);
            s.host.Release(s.at.x + past, s.at.y + y, 0);
            EXPECT_EQ(s.Text(1), "Two");
            EXPECT_EQ(s.Text(2), "Three");
            EXPECT_EQ(s.Send(KWTCM_GETCURSEL), 1);
            EXPECT_TRUE(s.notes.empty());
        } else {
            s.host.Release(s.at.x + past, s.at.y + y, 0);
            ASSERT_EQ(s.notes.size(), 1u);
            EXPECT_EQ(s.notes[0].first, KWTCN_MOVED);
            EXPECT_EQ(s.notes[0].second, (std::vector<int>{1, 2}));
        }
        EXPECT_EQ(s.Send(KWTCM_ISDRAGGING), 0);
        EXPECT_NE(GetCapture(), s.tabs);
    }
}

TEST(TabControl, APressOnAnotherTabSelectsItAndNeverDrags) {
    const auto items = Items({"One", "Two", "Three"}, 1);
    Strip s(&items, 400);
    s.Send(KWTCM_SETCURSEL, 0);
    const auto two = s.Span(1);
    const int y = StripHeight() / 2;
    s.host.Press(s.at.x + two.first + 3, s.at.y + y, 0);
    s.host.Move(s.at.x + two.first + 200, s.at.y + y, 0);
    s.host.Release(s.at.x + two.first + 200, s.at.y + y, 0);
    EXPECT_EQ(s.Send(KWTCM_GETCURSEL), 1);
    EXPECT_EQ(s.Text(1), "Two");
    ASSERT_FALSE(s.commands.empty());
    EXPECT_EQ(s.commands.back(), MAKEWPARAM(7, 101));  // the control id and the tab's value
    EXPECT_TRUE(s.notes.empty());
    // The right button reports the tab under it.
    const auto three = s.Span(2);
    kwplat::WinInjectMouseButton(1, true, s.host.origin.x + s.at.x + three.first + 2, s.host.origin.y + s.at.y + y, 0);
    kwplat::WinInjectMouseButton(1, false, s.host.origin.x + s.at.x + three.first + 2, s.host.origin.y + s.at.y + y, 0);
    kwtest::PumpMessages();
    ASSERT_EQ(s.notes.size(), 1u);
    EXPECT_EQ(s.notes[0].first, KWTCN_RCLICK);
    EXPECT_EQ(s.notes[0].second, std::vector<int>{2});
}

TEST(TabControl, Keys) {
    const struct {
        const char* what;
        int tabs;
        int from;
        UINT key;
        int to;
    } cases[] = {
        {"Home", 4, 2, VK_HOME, 0},        {"End", 4, 0, VK_END, 3},          {"End, no tabs", 0, -1, VK_END, -1},
        {"Left wraps", 4, 0, VK_LEFT, 3},  {"Right wraps", 4, 3, VK_RIGHT, 0}, {"Page Down", 4, 1, VK_NEXT, 2},
        {"digit 3", 4, 0, '3', 2},         {"numpad 2", 4, 0, VK_NUMPAD0 + 2, 1},
        {"digit 0: no tab", 4, 1, '0', -1}, {"digit beyond the tabs", 4, 1, '9', -1},
        {"Left with none current", 4, -1, VK_LEFT, 2},
    };
    for (const auto& c : cases) {
        const auto items = Items(Names(c.tabs));
        Strip s(&items, 400);
        s.Send(KWTCM_SETCURSEL, WPARAM(c.from));
        s.commands.clear();
        SetFocus(s.tabs);
        s.host.Key(c.key, true, 0);
        s.host.Key(c.key, false, 0);
        EXPECT_EQ(s.Send(KWTCM_GETCURSEL), c.to) << c.what;
        EXPECT_EQ(s.commands.size(), c.to == (c.from < c.tabs ? c.from : -1) ? 0u : 1u) << c.what;
    }
}

TEST(TabControl, CheckBoxesReportTheirTabAndLeaveTheSelection) {
    const auto items = Items({"One", "Two", "Three"}, 2);
    Strip s(&items, 400);
    s.Send(KWTCM_SETCURSEL, 0);
    const auto two = s.Span(1);
    s.Click(two.first + 2, StripHeight() / 2);
    ASSERT_EQ(s.notes.size(), 1u);
    EXPECT_EQ(s.notes[0].first, KWTCN_CHECK);
    EXPECT_EQ(s.notes[0].second, (std::vector<int>{1, 1}));
    EXPECT_EQ(s.Send(KWTCM_GETCURSEL), 0);
    // Space asks for the current tab.
    SetFocus(s.tabs);
    s.host.Key(VK_SPACE, true, 0);
    s.host.Key(VK_SPACE, false, 0);
    ASSERT_EQ(s.notes.size(), 2u);
    EXPECT_EQ(s.notes[1].second, (std::vector<int>{0, 0}));
}

TEST(TabControl, ItemMessagesAndTheirLimits) {
    const auto items = Items(Names(3));
    Strip s(&items, 400);
    const std::string forty(40, 'x');
    EXPECT_EQ(s.Send(KWTCM_SETITEMTEXT, 1, LPARAM(forty.c_str())), 31);
    EXPECT_EQ(s.Text(1), std::string(31, 'x'));
    EXPECT_EQ(s.Send(KWTCM_SETITEMTEXT, 3, LPARAM("bad")), -1);
    EXPECT_EQ(s.Send(KWTCM_GETITEMDATA, 2), 102);
    EXPECT_EQ(s.Send(KWTCM_SETITEMDATA, 2, 55), 0);
    EXPECT_EQ(s.Send(KWTCM_GETITEMDATA, 2), 55);
    EXPECT_EQ(s.Send(KWTCM_GETITEMDATA, 7), -1);
    // Reading the items: a record below 52 bytes is refused; a short one gets what fits.
    std::vector<DWORD> small((12 + 40) / 4 + 1, 0);
    auto* r = reinterpret_cast<KWTABITEMS*>(small.data());
    r->size = 51;
    EXPECT_EQ(s.Send(KWTCM_GETITEMS, 0, LPARAM(r)), -1);
    r->size = 52;
    EXPECT_EQ(s.Send(KWTCM_GETITEMS, 0, LPARAM(r)), 3);
    EXPECT_EQ(r->count, 1u);
    EXPECT_STREQ(r->entries[0].text, "Tab 1");
    EXPECT_EQ(s.Send(KWTCM_GETITEMS, 0, 0), 3);
    // Setting: null or below 8 bytes is refused.
    EXPECT_EQ(s.Send(KWTCM_SETITEMS, 0, 0), -1);
    r->size = 7;
    EXPECT_EQ(s.Send(KWTCM_SETITEMS, 0, LPARAM(r)), -1);
}

TEST(TabControl, HostileCreateParametersIndexesAndCapacities) {
    {
        Strip s(nullptr, 300);  // no items record at all
        ASSERT_TRUE(IsWindow(s.tabs));
        EXPECT_EQ(s.Send(KWTCM_GETITEMCOUNT), 0);
        const auto twenty = Items(Names(20));
        EXPECT_EQ(s.Send(KWTCM_SETITEMS, 0, LPARAM(twenty.data())), 8);  // the capacity of 8
        for (WPARAM bad : {WPARAM(-5), WPARAM(8), WPARAM(-1), WPARAM(0x80000000u)}) {
            s.Send(KWTCM_SETCURSEL, bad);
            EXPECT_EQ(s.Send(KWTCM_GETCURSEL), -1) << int(bad);
            UpdateWindow(s.tabs);
            s.host.Key(VK_RIGHT, true, 0);
        }
    }
    {
        // A count of 100 with a size for one entry: room for 100 tabs, filled later.
        auto items = Items({"Only"}, 0, 100);
        Strip s(&items, 300);
        EXPECT_EQ(s.Send(KWTCM_GETITEMCOUNT), 1);
        const auto fifty = Items(Names(50));
        EXPECT_EQ(s.Send(KWTCM_SETITEMS, 0, LPARAM(fifty.data())), 50);
    }
    {
        // An absurd count does not make an absurd record.
        auto items = Items({"Only"}, 0, 0x7FFFFFFF);
        Strip s(&items, 300);
        ASSERT_TRUE(IsWindow(s.tabs));
        EXPECT_EQ(s.Send(KWTCM_GETITEMCOUNT), 1);
    }
}

TEST(TabControl, TheParentPaintsTheBackgroundThroughTheMovedViewport) {
    const auto items = Items(Names(2));
    // Taller than its strip: the rows below show the parent's background.
    Strip s(&items, 200, 0, 60);
    s.parentPaints = true;
    InvalidateRect(s.host.hwnd, nullptr, TRUE);
    InvalidateRect(s.tabs, nullptr, TRUE);
    UpdateWindow(s.host.hwnd);
    UpdateWindow(s.tabs);
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(kwplat::WinReadWindowPixels(s.host.hwnd, px, w, h));
    auto at = [&](int x, int y) { return px[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF; };
    const uint32_t red = 0xFF0000;
    // All of the control below the strip is the parent's red, corner to corner...
    EXPECT_EQ(at(s.at.x, s.at.y + 59), red);
    EXPECT_EQ(at(s.at.x + 199, s.at.y + 59), red);
    EXPECT_EQ(at(s.at.x + 100, s.at.y + 40), red);
    // ...and nothing outside it: the parent's fill was clipped to the control.
    EXPECT_NE(at(s.at.x - 1, s.at.y + 40), red);
    EXPECT_NE(at(s.at.x + 200, s.at.y + 40), red);
    EXPECT_NE(at(s.at.x + 100, s.at.y + 60), red);
    EXPECT_NE(at(5, 5), red);
}

TEST(TabControl, TheInsertMarkAndInsertionHits) {
    const auto items = Items(Names(3));
    Strip s(&items, 400);
    EXPECT_EQ(s.Send(KWTCM_SETINSERTMARK, 2), -1);
    EXPECT_EQ(s.Send(KWTCM_SETINSERTMARK, 0), 2);
    EXPECT_EQ(s.Send(KWTCM_REMOVEINSERTMARK), 0);
    EXPECT_EQ(s.Send(KWTCM_REMOVEINSERTMARK), -1);
    const auto one = s.Span(0), two = s.Span(1);
    auto insertAt = [&](int x) {
        POINT p{x, 5};
        ClientToScreen(s.tabs, &p);
        return int(s.Send(KWTCM_INSERTHITTEST, 0, MAKELPARAM(p.x, p.y)));
    };
    EXPECT_EQ(insertAt(one.first + 1), 0);
    EXPECT_EQ(insertAt(one.second - 1), 1);
    EXPECT_EQ(insertAt((two.first + two.second) / 2 - 2), 1);
    EXPECT_EQ(insertAt(395), 3);
}

TEST(TabControl, TransitionPicturesForBothShapes) {
    SIZE normal{}, bottom{};
    HIMAGELIST a = TabControl_GenerateTransitions(FALSE, &normal);
    HIMAGELIST b = TabControl_GenerateTransitions(TRUE, &bottom);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(ImageList_GetImageCount(a), 11);
    EXPECT_EQ(normal.cy % 2, 0);
    EXPECT_EQ(normal.cx, normal.cy / 2 + 3);
    EXPECT_EQ(bottom.cy, normal.cy + 2);
    ImageList_Destroy(a);
    ImageList_Destroy(b);
}

TEST(TabControl, APictureOfTenTabsWithArrowsAndABottomStyleStrip) {
    const auto ten = Items(Names(10));
    Strip s(&ten, 300, KWTCS_FOCUSRECT);
    s.Send(KWTCM_SETCURSEL, 2);
    const auto checks = Items({"Reverb", "Chorus", "EQ"}, 2);
    HWND second = CreateWindowExA(0, KWTABCONTROL_CLASSNAME, "", WS_CHILD | WS_VISIBLE | KWTCS_BOTTOMSTYLE | KWTCS_NORMALFONT,
                                  10, 80, 300, StripHeight(true), s.host.hwnd, HMENU(UINT_PTR(8)), nullptr,
                                  const_cast<DWORD*>(checks.data()));
    SendMessageA(second, KWTCM_SETCURSEL, 1, 0);
    SetFocus(s.tabs);
    UpdateWindow(s.host.hwnd);
    kwtest::PumpMessages();
    EXPECT_TRUE(kwtest::SaveWindowPng(s.host.hwnd, ctltest::ShotPath("tabs.png")));
    DestroyWindow(second);
}

}  // namespace
