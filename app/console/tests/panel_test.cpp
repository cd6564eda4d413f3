// The console window: the hit test's parts and tooltip texts (group parts ending the test, the
// lock of a pair against a single group), the tooltip hidden by a click, the keyboard context
// menu's place, half-visible and hidden strips, faders without room, the LFE-only label, the
// floating pane's fitted size, and pictures of a 5.1 console ($KW_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/console/tests/consoletest.h"
#include "app/render/mixer/softsynth.h"
#include "app/render/mixer/tests/testsynth.h"
#include "platform/clock.h"
#include "testing/testenv.h"

namespace {

using namespace contest;

POINT Inside(const RECT& r) {
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

struct SurroundFixture : ConsoleFixture {
    void SetUp() override {
        ConsoleFixture::SetUp();
        OpenMixer({KWMIXER_SURROUND, 6, 2, 1});
        OpenConsole(1280, 600);
    }
};

TEST_F(SurroundFixture, HitTestNamesEveryPartWithItsTip) {
    MixerStrip* m = Strip(KWBUS_MASTER, 0);
    MixerStrip* a = Strip(KWBUS_SUB, 1);
    ASSERT_TRUE(m && a);
    ASSERT_EQ(m->groupCount, 3);
    m->stored.flags |= KWSTRIP_UNLOCKED;
    EXPECT_TRUE(Empty(a->lockRect));  // a one-channel fader has no lock
    struct Case {
        const char* what;
        RECT rect;
        LONG code;
        const char* tip;
    };
    const Case cases[] = {
        {"output fader", m->faderRect, KWHIT_FADER, "Output Fader"},
        {"master meter", m->meterRect, KWHIT_METER, "Output Meter"},
        {"rear fader", m->groups[0].faderRect, KWHIT_GROUPFADER, "Rear Output Fader"},
        {"LFE meter", m->groups[2].meterRect, KWHIT_GROUPMETER + 2, "LFE Output Meter"},
        {"rear pair's lock", m->groups[0].lockRect, KWHIT_GROUPLOCK, "Unlock Rear Fader Channels"},
        {"mute", a->muteRect, KWHIT_MUTE, "Mute (Z)"},
        {"solo", a->soloRect, KWHIT_SOLO, "Solo (X)"},
        {"bus FX", a->fxRect, KWHIT_FX, "Bus FX..."},
        {"bus pan", a->panRect, KWHIT_PAN, "Surround Pan"},
        {"unlocked front lock", m->lockRect, KWHIT_LOCK, "Lock Fader Channels"},
        {"name", a->nameRect, KWHIT_NAME, a->name},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_FALSE(Empty(k.rect));
        const POINT pt = Inside(k.rect);
        c->tipText[0] = 0;
        EXPECT_EQ(MixerWnd_HitTest(c, pt.x, pt.y), k.code);
        EXPECT_STREQ(c->tipText, k.tip);
    }
    // A single group has no lock: where a pair's lock would be, the strip answers.
    EXPECT_TRUE(Empty(m->groups[1].lockRect));
    const POINT under{(m->groups[1].faderRect.left + m->groups[1].faderRect.right) / 2, m->groups[0].lockRect.top + 2};
    const LONG code = MixerWnd_HitTest(c, under.x, under.y);
    EXPECT_TRUE(code < KWHIT_GROUPLOCK || code > KWHIT_GROUPLOCK + 4) << std::hex << code;
    EXPECT_EQ(c->tipStripIndex, Index(KWBUS_MASTER, 0));
    // Right of every strip: nothing.
    EXPECT_EQ(MixerWnd_HitTest(c, MixerWnd_GetTotalWidth(c) + 10, 100), 0);
    EXPECT_EQ(c->tipStripIndex, -1);
}

TEST_F(SurroundFixture, TooltipFollowsTheHoverAndAClickHidesIt) {
    MixerStrip* a = Strip(KWBUS_SUB, 1);
    const POINT mute = Inside(a->muteRect);
    MixerPanel_UpdateHover(c, mute.x, mute.y);
    EXPECT_TRUE(c->tipActive);
    EXPECT_EQ(c->hotCode, KWHIT_MUTE);
    SendMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(mute.x, mute.y));
    EXPECT_FALSE(c->tipActive);
    // Until the pointer moves to a part with text again.
    const POINT solo = Inside(a->soloRect);
    MixerPanel_UpdateHover(c, solo.x, solo.y);
    EXPECT_TRUE(c->tipActive);
    EXPECT_STREQ(c->tipText, "Solo (X)");
}

TEST_F(SurroundFixture, KeyboardContextMenuOpensSixteenPixelsIntoTheContent) {
    SendMessageA(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window), -1);
    MixerPanel_RequestContextMenu(c, 900, 700, FALSE);
    POINT expected{c->content.left + 16, c->content.top + 16};  // below the insert bar
    ClientToScreen(window, &expected);
    EXPECT_EQ(c->menuPoint.x, expected.x);
    EXPECT_EQ(c->menuPoint.y, expected.y);
    EXPECT_EQ(c->menuCode, 0);
    // From the mouse: the message's point and the hot code.
    const POINT mute = Inside(Strip(KWBUS_SUB, 1)->muteRect);
    MixerPanel_UpdateHover(c, mute.x, mute.y);
    MixerPanel_RequestContextMenu(c, 900, 700, TRUE);
    EXPECT_EQ(c->menuPoint.x, 900);
    EXPECT_EQ(c->menuCode, KWHIT_MUTE);
}

int g_helpShown = 0;

// Help asked for a point of the console: the insert bar answers with its topic; a request of
// another window is not the console's. Edit messages reach the console, only Delete (WM_CLEAR)
// acts; settings and palette changes are taken without effect.
TEST_F(SurroundFixture, HelpEditSettingAndPaletteMessages) {
    tKWCONSOLEHOOKS hooks = kTestHooks;
    hooks.contextHelp = [](HWND, UINT) { ++g_helpShown; };
    MixerWnd_InstallHooks(&hooks);
    ASSERT_GT(c->insertBar.rect.bottom, c->insertBar.rect.top);
    struct HelpCase {
        const char* what;
        bool ownWindow;
        POINT at;  // client
        int shown;
    };
    const HelpCase helps[] = {
        {"over the insert bar", true, Inside(c->insertBar.rect), 1},
        {"over the strips", true, Inside(c->content), 0},
        {"for another window", false, Inside(c->insertBar.rect), 0},
    };
    for (const HelpCase& k : helps) {
        SCOPED_TRACE(k.what);
        g_helpShown = 0;
        HELPINFO info{};
        info.cbSize = sizeof info;
        info.iContextType = HELPINFO_WINDOW;
        // Another window: the insert bar's toolbar, asking as a window of no known id.
        info.hItemHandle = k.ownWindow ? window : c->insertBar.toolbar;
        info.MousePos = k.at;
        ClientToScreen(window, &info.MousePos);
        SendMessageA(window, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
        EXPECT_EQ(g_helpShown, k.shown);
    }
    MixerWnd_InstallHooks(&kTestHooks);

    const LONG buses = ProjMixer_GetNumBuses(p);
    MixerStrip* a = Strip(KWBUS_SUB, 2);
    ASSERT_TRUE(a);
    MixerWnd_SetSelected(c, a, TRUE, TRUE);
    MixerWnd_SetFocusStrip(c, a);
    for (UINT m : {UINT(WM_CUT), UINT(WM_COPY), UINT(WM_PASTE), UINT(WM_UNDO), 0x7F00u, 0x7F09u, UINT(WM_SYSCOLORCHANGE),
                   UINT(WM_WININICHANGE), UINT(WM_QUERYNEWPALETTE), UINT(WM_PALETTECHANGED)}) {
        EXPECT_EQ(SendMessageA(window, m, 0, 0), 0) << std::hex << m;
        EXPECT_EQ(ProjMixer_GetNumBuses(p), buses) << std::hex << m;
    }
    EXPECT_EQ(SendMessageA(window, WM_CLEAR, 0, 0), 0);
    EXPECT_EQ(ProjMixer_GetNumBuses(p), buses - 1);
}

TEST_F(SurroundFixture, FittingTheFloatingPaneComparesWidths) {
    // A client wider than the fitted height kept its width before; the strips decide it now.
    SendMessageA(window, WM_SIZE, 0, MAKELPARAM(2000, 100));
    const SIZE fit = MixerWnd_FitSize(c, 13, 20);
    EXPECT_EQ(fit.cx, MixerWnd_GetTotalWidth(c));
    EXPECT_EQ(fit.cy, 20 * 13 + 20);
}

TEST_F(ConsoleFixture, HalfVisibleStripsAreDrawnAndHiddenOnesLoseTheirMeters) {
    OpenMixer({KWMIXER_STEREO, 2, 3, 0});
    OpenConsole(200, 500);
    const LONG masterIndex = Index(KWBUS_MASTER, 0), first = Index(KWBUS_SUB, 1);
    ASSERT_LT(masterIndex, first);
    MixerStrip* master = Strip(KWBUS_MASTER, 0);
    const LONG w = master->stripWidth;
    ASSERT_GT(MixerWnd_GetTotalWidth(c), 200);
    struct Case {
        LONG scroll;
        bool masterDrawn;
    };
    for (const Case& k : {Case{0, true}, Case{w / 2, true}, Case{w + 5, false}}) {
        SCOPED_TRACE(k.scroll);
        MixerPanel_SetScroll(c, k.scroll, 200, 0);
        ASSERT_EQ(c->scroll, k.scroll);
        Paint();
        EXPECT_EQ((master->stateFlags & KWSTRIP_DRAWN) != 0, k.masterDrawn);
        EXPECT_EQ(!Empty(master->meterRect), k.masterDrawn);
        EXPECT_TRUE(Strip(KWBUS_SUB, 1)->stateFlags & KWSTRIP_DRAWN);
    }
}

TEST_F(ConsoleFixture, FadersNeedMoreThanTwentyNinePixelsOfTravel) {
    OpenMixer({KWMIXER_STEREO, 2, 1, 0});
    OpenConsole(400, 600);
    MixerStrip* a = Strip(KWBUS_SUB, 1);
    const LONG tall = a->faderRect.bottom - a->faderRect.top;
    ASSERT_GT(tall, 29);
    // The same strip in windows whose fader travel is 29, 30 and 31 pixels.
    for (LONG travel : {29L, 30L, 31L}) {
        SCOPED_TRACE(travel);
        SendMessageA(window, WM_SIZE, 0, MAKELPARAM(400, 600 - (tall - travel)));
        Paint();
        EXPECT_EQ(Empty(a->faderRect), travel <= 29);
        EXPECT_EQ(Empty(a->faderTrackRect), travel <= 29);
        EXPECT_EQ(Empty(a->lockRect), travel <= 29);
    }
}

TEST_F(ConsoleFixture, ABusOnTheLfeOnlyShowsTheLabelInsteadOfAPan) {
    OpenMixer({KWMIXER_SURROUND, 6, 2, 0});
    Bus(KWBUS_SUB, 2)->SetPan(0, 0, 0, 0, 0, 8, 0);
    OpenConsole();
    MixerStrip* a = Strip(KWBUS_SUB, 1);
    MixerStrip* lfe = Strip(KWBUS_SUB, 2);
    EXPECT_NE(a->pan, nullptr);
    EXPECT_EQ(lfe->pan, nullptr);
    EXPECT_FALSE(Empty(lfe->panRect));
    // A stereo project: no pan area at all.
    p->mixerProps.mixerType = KWMIXER_STEREO;
    for (MixerStrip* s : {a, lfe}) s->base.ops->changed(&s->base, 11);
    Paint();
    EXPECT_TRUE(Empty(a->panRect));
    EXPECT_TRUE(Empty(lfe->panRect));
}

// Pictures of a 5.1 console: master with its Rear, Center and LFE groups, two buses, an FX bus,
// a soft synth and the preview strip, the meters showing levels; then a pan control's tooltip.
TEST_F(ConsoleFixture, PicturesOfASurroundConsole) {
    // A soft synth strip plays the mixer tests' synth, offered by the engine's MIDI drivers.
    auto* pads = new TestSynthClass(3, {{"synths/pad.so", "Analog Pad", "Example Audio", 7, 1}});
    pads->AddRef();
    auto* drivers = new TestMidiDrivers({pads});
    drivers->AddRef();
    engine.system->SetMidiDrivers(drivers);
    drivers->Release();
    OpenMixer({KWMIXER_SURROUND, 6, 2, 1});
    std::vector<tKWSYNTHCHOICE> offers;
    ASSERT_EQ(ProjMixer_ListSoftSynths(&offers), S_OK);
    ASSERT_FALSE(offers.empty());
    IKWSoftSynth* synth = nullptr;
    ASSERT_EQ(ProjMixer_CreateSoftSynth(&offers[0], &synth), S_OK);
    for (tKWSYNTHCHOICE& o : offers) FxChain_FreePlugInInfoStrings(&o);
    ASSERT_EQ(ProjMixer_AddSynthBus(p, nullptr, synth, FALSE), S_OK);
    synth->Release();
    pads->Release();
    OpenConsole(1280, 800);
    MixerWnd_ToggleFx(c);
    MixerWnd_TogglePreview(c);
    Paint();
    float level = 0.2f;
    for (LONG i = 0; i < MixerWnd_StripCount(c); ++i) {
        MixerStrip* s = MixerWnd_StripAt(c, i);
        for (tKWMETER* m : {s->meter, s->inputMeter, s->groups[0].meter, s->groups[1].meter, s->groups[2].meter}) {
            if (!m) continue;
            const float v[2] = {level, level * 0.7f};
            level = level > 0.8f ? 0.15f : level * 1.6f;
            MeterInst_Message(m, KWMTR_SETLEVELS, 0x20000, reinterpret_cast<LPARAM>(v));
        }
    }
    Paint();
    const std::string dir = kwtest::ScreenshotDir("app_console");
    EXPECT_TRUE(kwtest::SaveWindowPng(window, dir + "/console_surround.png"));
    bool synthShown = false;
    for (LONG i = 0; i < MixerWnd_StripCount(c); ++i)
        synthShown = synthShown || MixerWnd_StripAt(c, i)->base.bus->GetKind() == KWBUS_SYNTH;
    EXPECT_TRUE(synthShown);
    MixerStrip* a = Strip(KWBUS_SUB, 1);
    ASSERT_FALSE(Empty(a->panRect));
    const POINT pt = Inside(a->panRect);
    POINT screen = pt;
    ClientToScreen(window, &screen);
    SetCursorPos(screen.x, screen.y);
    MixerPanel_UpdateHover(c, pt.x, pt.y);
    EXPECT_STREQ(c->tipText, "Surround Pan");
    // The tip shows after its initial delay once the pointer rests on the tool.
    SendMessageA(window, WM_MOUSEMOVE, 0, MAKELPARAM(pt.x, pt.y));
    kwplat::ClockAdvanceForTest(1000);
    kwtest::PumpMessages();
    EXPECT_TRUE(IsWindowVisible(c->tooltip));
    EXPECT_TRUE(kwtest::SaveScreenPng(dir + "/console_pan_tooltip.png"));
}

}  // namespace
