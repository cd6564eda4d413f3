// The surround panner pane in the real frame, headless, over a surround project with a track
// (pan automation added where a case needs it) and a sub bus routed to the master: what the pan
// control's gestures write, LFE only, the rows, the trackbars, the move modes, a stored law
// outside the table, the bus edits' undo steps, re-docking, and a picture of the field.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/console/panner/pannerdraw.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/projmixer.h"
#include "app/chrome/dock.h"
#include "app/pannerwnd/pannerwnd.h"
#include "app/shell/tests/shellrig.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/busrows/panlane.h"
#include "app/trackview/trackview.h"
#include "kernel/controls/pan.h"
#include "kernel/controls/trackbar.h"
#include "kernel/engine/bus.h"
#include "platform/commctrl.h"
#include "platform/gdi.h"
#include "platform/menu.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

// The target's edits, recorded and passed on to the real operations.
std::vector<std::string> g_calls;
PannerTargetOps g_real{};
LONG RecPosition(PannerTarget* t, float x, float y) {
    g_calls.push_back("position");
    return g_real.setPosition ? g_real.setPosition(t, x, y) : 0;
}
LONG RecCentre(PannerTarget* t, float c) {
    g_calls.push_back("centre");
    return g_real.setCenter ? g_real.setCenter(t, c) : 0;
}
LONG RecSmoothness(PannerTarget* t, float s) {
    g_calls.push_back("smoothness");
    return g_real.setSmoothness ? g_real.setSmoothness(t, s) : 0;
}
LONG RecMask(PannerTarget* t, DWORD mask) {
    char text[32];
    std::snprintf(text, sizeof text, "mask %#lx", static_cast<unsigned long>(mask));
    g_calls.push_back(text);
    return g_real.setSpeakerMask ? g_real.setSpeakerMask(t, mask) : 0;
}

EnvelopePoint Point(LONGLONG ticks, float value) {
    EnvelopePoint p{};
    p.time = ticks;
    p.value = value;
    p.curve = 1;  // linear
    p.flags = 1;
    return p;
}

class PannerPane : public shelltest::RunningShell {
protected:
    void SetUp() override {
        RunningShell::SetUp();
        if (HasFatalFailure()) return;
        SetWindowPos(frame_, nullptr, 0, 0, 1280, 800, SWP_NOZORDER | SWP_NOACTIVATE);
        p = Project_GetCurrent();
        ASSERT_NE(p, nullptr);
        // A 5.1 project as far as the panner reads it.
        p->mixerProps.mixerType = KWMIXER_SURROUND;
        p->mixerProps.channelCount = 6;
        ASSERT_EQ(Project_CreateTrack(&track, p, KWTRACK_AUDIO, 0, "Panned"), S_OK);
        track->mixPrefs2[0] = 0x3F;
        const float centre = 1.0f;  // 0 dB
        std::memcpy(&track->mixPrefs[1], &centre, sizeof centre);
        ASSERT_EQ(ProjMixer_AddBus(p, KWBUS_SUB, nullptr, nullptr, FALSE), S_OK);
        bus = ProjMixer_GetBus(p, 0);
        ASSERT_NE(bus, nullptr);
        bus->SetPan(0, 0, 0, 0, 0x3F800000, 0x3F, 0);  // centre level 1.0
        g_calls.clear();
    }
    void TearDown() override {
        Panner_ShowWindow(frame_, TRUE, nullptr);
        RunningShell::TearDown();
    }
    // Opens the panner on the track or the bus as the views do, then points it again at the
    // same target with the 5.1 speakers and the recording edits.
    PaneRecord* Open(bool onBus) {
        if (onBus) Panner_OpenForBusAt(bus, nullptr);
        else Panner_OpenForTrack(track, nullptr, nullptr);
        PaneRecord* pane = Frame_FindPane(kPannerPaneId);
        if (!pane) return nullptr;
        SetWindowPos(pane->window, nullptr, 0, 0, 600, 700, SWP_NOZORDER | SWP_NOACTIVATE);
        PannerView* v = Panner_GetView();
        EXPECT_NE(v, nullptr);
        if (!v) return nullptr;
        g_real = v->target.ops;
        PannerTargetOps rec = g_real;
        rec.setPosition = RecPosition;
        rec.setCenter = RecCentre;
        rec.setSmoothness = RecSmoothness;
        rec.setSpeakerMask = RecMask;
        const PannerTarget t{v->target.kind, v->target.object, v->target.lfeOnly, {}};
        const std::string title = v->title;
        const PannerCreateRecord r{0x3F, &t, &rec, title.c_str()};
        Panner_Retarget(v, &r);
        Panner_RelayoutAndRedraw();
        kwtest::PumpMessages();
        g_calls.clear();
        return pane;
    }
    HWND Item(UINT id) { return GetDlgItem(Frame_FindPane(kPannerPaneId)->window, int(id)); }
    tKWPAN* Pan() { return reinterpret_cast<tKWPAN*>(GetWindowLongPtrA(Item(kPannerPanId), 0)); }
    bool Visible(UINT id) { return IsWindowVisible(Item(id)) != FALSE; }
    std::string Text(UINT id) {
        char text[64] = "";
        GetWindowTextA(Item(id), text, sizeof text);
        return text;
    }
    UINT ButtonState(UINT command) { return UINT(SendMessageA(Panner_GetToolbar(), TB_GETSTATE, command, 0)); }
    void Click(HWND w, POINT at) {
        SendMessageA(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
        SendMessageA(w, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
    }
    POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
    void Scroll(UINT bar, int position) {
        SendMessageA(Item(bar), KWCM_SETPOS, 1, position);
        SendMessageA(Frame_FindPane(kPannerPaneId)->window, WM_HSCROLL, SB_THUMBPOSITION,
                     reinterpret_cast<LPARAM>(Item(bar)));
    }
    void AddPanAutomation() {
        float lo = 0, hi = 0, def = 0;
        const LONG ids[3] = {KWENV_ID_PAN, KWENV_ID_FRONTREAR, KWENV_ID_SMOOTHNESS};
        const float values[3][4] = {{-0.8f, 0.6f, 0.7f, -0.4f}, {0.7f, 0.8f, -0.6f, -0.7f}, {0.2f, 0.2f, 0.2f, 0.2f}};
        for (int e = 0; e < 3; ++e) {
            ASSERT_TRUE(Envelope_GetStandardRange(ids[e], &lo, &hi, &def));
            std::vector<EnvelopePoint> points;
            for (int i = 0; i < 4; ++i) points.push_back(Point(LONGLONG(i) * 24576, values[e][i]));
            ASSERT_EQ(Envelope_AddNew(&track->envelopes, 0, KWENV_SPAN_ALL, lo, hi, def, ids[e], 4, points.data()), S_OK);
        }
    }
    LONG Steps() { return static_cast<LONG>(Project_GetUndoStore(p)->undo.recordCount); }
    LONG BusWord(int i) {
        float x = 0;
        LONG v[6] = {};
        bus->GetPan(&x, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        return v[i];
    }
    tKWPROJECT* p = nullptr;
    tKWTRACK* track = nullptr;
    IKWMixerIn* bus = nullptr;
};

// What the pan control's gestures write: a drag of the puck reports the position and then the
// mask on every report; a speaker clicked off and on again keeps the LFE bit and takes the
// centre row with it.
TEST_F(PannerPane, GesturesWritePositionThenMaskAndKeepTheLfeBit) {
    PaneRecord* pane = Open(false);
    ASSERT_NE(pane, nullptr);
    HWND pan = Item(kPannerPanId);
    ASSERT_TRUE(Visible(kPannerPanId));
    EXPECT_TRUE(Visible(kPannerCentreBarId));
    const POINT puck = Centre(Pan()->puck);
    SendMessageA(pan, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(puck.x, puck.y));
    for (int step = 1; step <= 3; ++step)
        SendMessageA(pan, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(puck.x + 20 * step, puck.y - 10 * step));
    SendMessageA(pan, WM_LBUTTONUP, 0, MAKELPARAM(puck.x + 60, puck.y - 30));
    ASSERT_GE(g_calls.size(), 4u);
    ASSERT_EQ(g_calls.size() % 2, 0u);
    for (size_t i = 0; i < g_calls.size(); i += 2) {
        EXPECT_EQ(g_calls[i], "position") << i;
        EXPECT_EQ(g_calls[i + 1], "mask 0x3f") << i;
    }
    const PannerView* v = Panner_GetView();
    EXPECT_GT(v->state.x, 0.0f);
    EXPECT_GT(v->state.y, 0.0f);
    EXPECT_FLOAT_EQ(track->mixFloat2, v->state.x);

    struct Case {
        const char* what;
        DWORD mask;
        bool centreRow;
    } cases[] = {{"centre off", 0x3B, false}, {"centre on", 0x3F, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_calls.clear();
        // Ring bit 1 is the centre speaker; its icon reaches over the control's top edge.
        RECT speaker{};
        IntersectRect(&speaker, &Pan()->cells[1].rect, &Pan()->drawing);
        ASSERT_FALSE(IsRectEmpty(&speaker));
        Click(pan, Centre(speaker));
        ASSERT_FALSE(g_calls.empty());
        EXPECT_EQ(g_calls.back(), std::string("mask ") + (c.mask == 0x3B ? "0x3b" : "0x3f"));
        EXPECT_EQ(v->state.speakerMask, c.mask);
        EXPECT_EQ(track->mixPrefs2[0], c.mask);
        EXPECT_EQ(Visible(kPannerCentreBarId), c.centreRow);
        EXPECT_EQ(Visible(kPannerCentreLabelId), c.centreRow);
    }
}

// LFE only: the field, both rows and the law items go, the field area says "LFE"; turning it
// off gives the default main speakers without LFE. Each switch is an undo step, for the track
// and for the bus; so is the bus's pan law.
TEST_F(PannerPane, LfeOnlyAndTheBusLawAreUndoSteps) {
    Prefs_Get()->setting10425 = 0x37;
    struct Case {
        const char* what;
        bool onBus;
        std::function<void(HWND)> change;
        std::function<LONG()> read;
        LONG before, after;
    } cases[] = {
        {"track LFE only", false, [](HWND w) { SendMessageA(w, WM_COMMAND, kPannerCmdLfeOff, 0); },
         [&] { return LONG(track->mixPrefs2[0]); }, 0x3F, 8},
        {"bus LFE only", true, [](HWND w) { SendMessageA(w, WM_COMMAND, kPannerCmdLfeOff, 0); },
         [&] { return BusWord(4); }, 0x3F, 8},
        {"bus law", true, [](HWND) { Panner_ApplyPanLawItem(kPannerCmdLawFirst + 2); }, [&] { return BusWord(5); },
         0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PaneRecord* pane = Open(c.onBus);
        ASSERT_NE(pane, nullptr);
        const LONG before = Steps();
        c.change(pane->window);
        EXPECT_EQ(c.read(), c.after);
        ASSERT_EQ(Steps(), before + 1);
        ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
        EXPECT_EQ(c.read(), c.before);
    }

    // On the track: what LFE only hides and shows, and what turning it off gives.
    PaneRecord* pane = Open(false);
    ASSERT_NE(pane, nullptr);
    AddPanAutomation();
    Panner_RelayoutAndRedraw();
    ASSERT_TRUE(Visible(kPannerSmoothBarId));
    SendMessageA(pane->window, WM_COMMAND, kPannerCmdLfeOff, 0);
    EXPECT_EQ(Panner_GetView()->target.lfeOnly, 1);
    EXPECT_FALSE(Visible(kPannerPanId));
    for (UINT id = kPannerCentreLabelId; id <= kPannerSmoothTextId; ++id) EXPECT_FALSE(Visible(id)) << id;
    EXPECT_STREQ(Panner_PlaceholderText(), "LFE");
    EXPECT_EQ(ButtonState(kPannerCmdLfeOn), UINT(TBSTATE_ENABLED | TBSTATE_CHECKED));
    EXPECT_EQ(ButtonState(kPannerCmdLfeOff), UINT(TBSTATE_ENABLED | TBSTATE_HIDDEN));
    HMENU menu = Panner_BuildPanLawMenu();
    ASSERT_NE(menu, nullptr);
    for (UINT id = kPannerCmdLawFirst; id <= kPannerCmdLawLast; ++id)
        EXPECT_TRUE(GetMenuState(menu, id, MF_BYCOMMAND) & MF_GRAYED) << id;
    DestroyMenu(menu);

    SendMessageA(pane->window, WM_COMMAND, kPannerCmdLfeOn, 0);
    EXPECT_EQ(Panner_GetView()->target.lfeOnly, 0);
    EXPECT_EQ(track->mixPrefs2[0], 0x37u);
    EXPECT_TRUE(Visible(kPannerPanId));
    EXPECT_TRUE(Visible(kPannerCentreBarId));
    EXPECT_TRUE(Visible(kPannerSmoothBarId));
    EXPECT_STREQ(Panner_PlaceholderText(), "");
    EXPECT_EQ(ButtonState(kPannerCmdLfeOff), UINT(TBSTATE_ENABLED));
    EXPECT_EQ(ButtonState(kPannerCmdLfeOn), UINT(TBSTATE_ENABLED | TBSTATE_HIDDEN));
}

// The rows: the smoothness row only with pan automation; the trackbars' ends and the
// smoothness that reads back as the step it was set to.
TEST_F(PannerPane, RowsAndTrackbars) {
    PaneRecord* pane = Open(false);
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(Visible(kPannerCentreBarId));
    EXPECT_FALSE(Visible(kPannerSmoothBarId));
    AddPanAutomation();
    Panner_RelayoutAndRedraw();
    EXPECT_TRUE(Visible(kPannerSmoothBarId));
    EXPECT_TRUE(Visible(kPannerSmoothLabelId));

    const PannerView* v = Panner_GetView();
    Scroll(kPannerCentreBarId, -600);
    EXPECT_EQ(v->state.centre, 0.0f);
    Scroll(kPannerCentreBarId, 0);
    EXPECT_EQ(v->state.centre, 1.0f);
    Scroll(kPannerCentreBarId, -60);
    EXPECT_NEAR(v->state.centre, 0.5, 0.01);
    EXPECT_EQ(Text(kPannerCentreTextId), "-6.0 dB");
    EXPECT_EQ(g_calls, (std::vector<std::string>{"centre", "centre", "centre"}));

    Scroll(kPannerSmoothBarId, 37);
    EXPECT_FLOAT_EQ(v->state.smoothness, 0.370005f);
    EXPECT_EQ(Text(kPannerSmoothTextId), "37 %");
    // Read back, it is step 37 again (0.37 alone would truncate to 36).
    Panner_SyncControls(pane, 0);
    EXPECT_EQ(SendMessageA(Item(kPannerSmoothBarId), KWCM_GETPOS, 0, 0), 37);
    EXPECT_EQ(Text(kPannerSmoothTextId), "37 %");
    EXPECT_EQ(g_calls.back(), "smoothness");
}

// Keys X and Y toggle their modes; the single visible move button cycles free, X, Y, free.
TEST_F(PannerPane, MoveModesFromKeysAndTheToolbar) {
    PaneRecord* pane = Open(false);
    ASSERT_NE(pane, nullptr);
    HWND pan = Item(kPannerPanId);
    const UINT buttons[3] = {kPannerCmdMoveFree, kPannerCmdMoveX, kPannerCmdMoveY};
    auto visibleButton = [&] {
        int shown = -1, count = 0;
        for (int m = 0; m < 3; ++m)
            if (!(ButtonState(buttons[m]) & TBSTATE_HIDDEN)) shown = m, ++count;
        return count == 1 ? shown : -1;
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        int mode;
    } steps[] = {
        {"X", [&] { SendMessageA(pane->window, WM_KEYUP, 'X', 0); }, 1},
        {"X again", [&] { SendMessageA(pane->window, WM_KEYUP, 'X', 0); }, 0},
        {"Y", [&] { SendMessageA(pane->window, WM_KEYUP, 'Y', 0); }, 2},
        {"X over Y", [&] { SendMessageA(pane->window, WM_KEYUP, 'X', 0); }, 1},
        {"Y over X", [&] { SendMessageA(pane->window, WM_KEYUP, 'Y', 0); }, 2},
        {"Y again", [&] { SendMessageA(pane->window, WM_KEYUP, 'Y', 0); }, 0},
        {"button free", [&] { SendMessageA(pane->window, WM_COMMAND, kPannerCmdMoveFree, 0); }, 1},
        {"button X", [&] { SendMessageA(pane->window, WM_COMMAND, kPannerCmdMoveX, 0); }, 2},
        {"button Y", [&] { SendMessageA(pane->window, WM_COMMAND, kPannerCmdMoveY, 0); }, 0},
    };
    EXPECT_EQ(visibleButton(), 0);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(SendMessageA(pan, KWPNM_GETLOCK, 0, 0), s.mode);
        EXPECT_EQ(visibleButton(), s.mode);
    }
    // Pointing the panner at a target again moves freely.
    SendMessageA(pane->window, WM_KEYUP, 'Y', 0);
    Panner_OpenForTrack(track, nullptr, nullptr);
    EXPECT_EQ(SendMessageA(pan, KWPNM_GETLOCK, 0, 0), 0);
    EXPECT_EQ(visibleButton(), 0);
}

std::vector<COLORREF> Pixels(HWND w) {
    InvalidateRect(w, nullptr, FALSE);
    UpdateWindow(w);
    RECT rc;
    GetClientRect(w, &rc);
    HDC dc = GetDC(w);
    std::vector<COLORREF> out;
    for (int y = 0; y < rc.bottom; y += 2)
        for (int x = 0; x < rc.right; x += 2) out.push_back(GetPixel(dc, x, y));
    ReleaseDC(w, dc);
    return out;
}

// A stored law of 7 is law 0 everywhere: the menu checks "Add Channels (0 dB Center)", the
// field draws as law 0 does, and the gains are law 0's (not silence).
TEST_F(PannerPane, AStoredLawOutsideTheTableIsLawZero) {
    track->mixPrefs2[1] = 7;
    PaneRecord* pane = Open(false);
    ASSERT_NE(pane, nullptr);
    HMENU menu = Panner_BuildPanLawMenu();
    ASSERT_NE(menu, nullptr);
    for (UINT id = kPannerCmdLawFirst; id <= kPannerCmdLawLast; ++id)
        EXPECT_EQ((GetMenuState(menu, id, MF_BYCOMMAND) & MF_CHECKED) != 0, id == kPannerCmdLawFirst) << id;
    DestroyMenu(menu);
    const std::vector<COLORREF> odd = Pixels(Item(kPannerPanId));
    double gains[KWPANSPK_COUNT] = {};
    Panner_ComputeSpeakerGains(&Panner_GetView()->state, Panner_GetTargetLaw(&Panner_GetView()->target), gains);
    for (double g : gains) EXPECT_GT(g, 0.0);
    track->mixPrefs2[1] = 0;
    EXPECT_EQ(Pixels(Item(kPannerPanId)), odd);
    track->mixPrefs2[1] = 3;
    EXPECT_NE(Pixels(Item(kPannerPanId)), odd);

    // Choosing a law from the menu is one step; the same law again is none.
    const LONG before = Steps();
    Panner_ApplyPanLawItem(kPannerCmdLawFirst + 1);
    EXPECT_EQ(track->mixPrefs2[1], 1u);
    EXPECT_EQ(Steps(), before + 1);
    Panner_ApplyPanLawItem(kPannerCmdLawFirst + 1);
    EXPECT_EQ(Steps(), before + 1);
}

// Without a target the pane shows only its placeholder; docking moves the controls to the new
// window and makes the toolbar anew there.
TEST_F(PannerPane, PlaceholderAndDocking) {
    ASSERT_EQ(Panner_ShowWindow(frame_, FALSE, nullptr), 1);
    PaneRecord* pane = Frame_FindPane(kPannerPaneId);
    ASSERT_NE(pane, nullptr);
    kwtest::PumpMessages();
    EXPECT_STREQ(Panner_PlaceholderText(), "No Panner Selected");
    EXPECT_FALSE(Visible(kPannerPanId));
    EXPECT_FALSE(IsWindowVisible(GetParent(Panner_GetToolbar())));
    // Floating and made empty, it sized itself.
    RECT rc;
    GetClientRect(pane->window, &rc);
    EXPECT_GE(rc.right, 20);
    EXPECT_GE(rc.bottom, 20);
    p->mixerProps.mixerType = 1;
    EXPECT_STREQ(Panner_PlaceholderText(), "No Surround Project");
    EXPECT_EQ(Panner_BuildPanLawMenu(), nullptr);
    p->mixerProps.mixerType = KWMIXER_SURROUND;

    pane = Open(false);
    ASSERT_NE(pane, nullptr);
    HWND before = pane->window;
    HWND pan = Item(kPannerPanId);
    ASSERT_EQ(Dock_ChangeDockState(pane, kPaneFloating ^ kPaneDocked, nullptr, FALSE), 1);
    kwtest::PumpMessages();
    ASSERT_NE(pane->window, before);
    EXPECT_EQ(GetParent(pan), pane->window);
    EXPECT_EQ(GetParent(GetParent(Panner_GetToolbar())), pane->window);
    EXPECT_EQ(ButtonState(kPannerCmdMoveFree), UINT(TBSTATE_ENABLED));

    // Closing lets the target go; the open hook makes the pane again.
    Panner_ShowWindow(frame_, TRUE, nullptr);
    EXPECT_EQ(Frame_FindPane(kPannerPaneId), nullptr);
    EXPECT_EQ(Panner_GetView(), nullptr);
    Panner_OpenForTrack(track, nullptr, nullptr);
    EXPECT_NE(Frame_FindPane(kPannerPaneId), nullptr);
}

// The speakers are the skin's pictures: after creation the control draws the panner's own
// list, a speaker clicked off shows its switched-off picture and on again its sounding one, and
// a skin reload hands the control a fresh list (the old one freed while nothing draws from it),
// and the last list goes with the pane.
TEST_F(PannerPane, SpeakersDrawTheSkinPictures) {
    PaneRecord* pane = Open(false);
    ASSERT_NE(pane, nullptr);
    HWND pan = Item(kPannerPanId);
    ASSERT_TRUE(Visible(kPannerPanId));
    ASSERT_NE(Pan()->images, nullptr);
    EXPECT_EQ(ImageList_GetImageCount(Pan()->images), 18);
    int cx = 0, cy = 0;
    ImageList_GetIconSize(Pan()->images, &cx, &cy);
    EXPECT_EQ(cx, 25);
    EXPECT_EQ(cy, 25);

    // How many of image `index`'s opaque pixels differ on the control at the speaker's cell
    // (opaque: the same over black and over white), and how many opaque pixels there are. The
    // focus goes first: the caret would invert a speaker.
    const auto mismatches = [&](int speaker, int index, int* opaque) {
        SetFocus(frame_);
        kwtest::PumpMessages();
        UpdateWindow(pan);
        std::vector<uint32_t> shown;
        int w = 0, h = 0;
        EXPECT_TRUE(kwplat::WinReadWindowPixels(pan, shown, w, h));
        HIMAGELIST icons = Pan()->images;
        int iw = 0, ih = 0;
        ImageList_GetIconSize(icons, &iw, &ih);
        HDC screen = GetDC(nullptr);
        HDC mem = CreateCompatibleDC(screen);
        HBITMAP over[2] = {CreateCompatibleBitmap(screen, iw, ih), CreateCompatibleBitmap(screen, iw, ih)};
        ReleaseDC(nullptr, screen);
        std::vector<COLORREF> px[2];
        for (int k = 0; k < 2; ++k) {
            HGDIOBJ old = SelectObject(mem, over[k]);
            PatBlt(mem, 0, 0, iw, ih, k ? WHITENESS : BLACKNESS);
            ImageList_Draw(icons, index, mem, 0, 0, ILD_TRANSPARENT);
            for (int y = 0; y < ih; ++y)
                for (int x = 0; x < iw; ++x) px[k].push_back(GetPixel(mem, x, y));
            SelectObject(mem, old);
            DeleteObject(over[k]);
        }
        DeleteDC(mem);
        const RECT& cell = Pan()->cells[speaker].rect;
        int differ = 0;
        *opaque = 0;
        for (int y = 0; y < ih; ++y)
            for (int x = 0; x < iw; ++x) {
                const COLORREF c = px[0][size_t(y * iw + x)];
                const int sx = cell.left + x, sy = cell.top + y;
                if (c != px[1][size_t(y * iw + x)] || sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
                ++*opaque;
                const uint32_t s = shown[size_t(sy * w + sx)];
                if (RGB((s >> 16) & 0xFF, (s >> 8) & 0xFF, s & 0xFF) != c) ++differ;
            }
        return differ;
    };
    struct Case {
        const char* what;
        int speaker;  // ring bit
        bool click;   // switch it over first
        bool sounding;
    } cases[] = {{"front left sounding", 0, false, true},
                 {"centre sounding", 1, false, true},
                 {"centre switched off", 1, true, false},
                 {"centre on again", 1, true, true},
                 {"rear right sounding", 4, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.click) {
            RECT cell{};
            IntersectRect(&cell, &Pan()->cells[c.speaker].rect, &Pan()->drawing);
            ASSERT_FALSE(IsRectEmpty(&cell));
            Click(pan, Centre(cell));
        }
        const int shownImage = 2 + 2 * c.speaker + (c.sounding ? 1 : 0);
        const int otherImage = 2 + 2 * c.speaker + (c.sounding ? 0 : 1);
        int opaque = 0, otherOpaque = 0;
        EXPECT_EQ(mismatches(c.speaker, shownImage, &opaque), 0);
        EXPECT_GT(opaque, 60);
        EXPECT_GT(mismatches(c.speaker, otherImage, &otherOpaque), otherOpaque / 4);
    }

    // A skin reload: a new list of the same pictures, and the old one is gone without the
    // control drawing from it again. (The lists stay reachable to the leak checker; a freed
    // list counts no images.)
    HIMAGELIST before = Pan()->images;
    Panner_OnDisplaySettingsChange(0);
    EXPECT_EQ(ImageList_GetImageCount(before), 0);
    Panner_RelayoutAndRedraw();
    kwtest::PumpMessages();
    HIMAGELIST after = Pan()->images;
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(ImageList_GetImageCount(after), 18);
    int opaque = 0;
    EXPECT_EQ(mismatches(1, 5, &opaque), 0);
    EXPECT_GT(opaque, 60);
    // Closing the pane frees the list the control drew from.
    Panner_ShowWindow(frame_, TRUE, nullptr);
    EXPECT_EQ(Frame_FindPane(kPannerPaneId), nullptr);
    EXPECT_EQ(ImageList_GetImageCount(after), 0);
}

// The picture: 5.1 speakers with their gain pies and levels, the balance law's grid and name,
// and the trail of the pan automation round the cursor.
TEST_F(PannerPane, PictureWithPiesGridAndTrail) {
    track->mixPrefs2[1] = 3;
    AddPanAutomation();
    PaneRecord* pane = Open(false);
    ASSERT_NE(pane, nullptr);
    TrackViewWnd* view = TrackView_GetMainView();
    ASSERT_NE(view, nullptr);
    TrackView_SetCursorAt(view, 24576 + 12000, 0);
    Panner_GetView()->target.ops.refresh(&Panner_GetView()->target);
    SetWindowPos(pane->window, nullptr, 0, 0, 1280, 800, SWP_NOZORDER | SWP_NOACTIVATE);
    Panner_RelayoutAndRedraw();
    kwtest::PumpMessages();
    UpdateWindow(pane->window);
    const std::string png = kwtest::ScreenshotDir("panner") + "/panner_pane.png";
    EXPECT_TRUE(kwtest::SaveWindowPng(pane->window, png)) << png;
    std::printf("panner picture: %s\n", png.c_str());
}

}  // namespace
