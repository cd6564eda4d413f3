// The console's input: click selection with Shift and Ctrl, the keys (Tab wrapping, Ctrl+Tab
// passed on, arrows with repeat counts, Z and Delete), buttons that act only when released over
// the part they were pressed on, a double click on a title, the two context menus (greyed
// inserts at the limits, the synth's default item), the surround master's output menu and
// routing, and an untitled project made current showing its master strip.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "app/console/tests/consoletest.h"
#include "app/project/document/current.h"
#include "app/render/mixer/mixersetup.h"
#include "app/render/mixer/tests/testsynth.h"
#include "platform/winsys.h"
#include "testing/testenv.h"

namespace {

using namespace contest;

POINT Inside(const RECT& r) {
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// A 5.1 project with a seventh (rear centre) channel on a card of four output ports: three
// buses, two FX buses and a soft synth, every strip shown.
struct InputFixture : ConsoleFixture {
    InputFixture() : ConsoleFixture(4) {}
    void SetUp() override {
        ConsoleFixture::SetUp();
        OpenMixer({KWMIXER_SURROUND, 7, 3, 2});
        auto* synth = new TestSynth(0, TestSynthOffer{"", "Built-in GM Synth", "Example Synths", 1, 1});
        synth->AddRef();
        ASSERT_EQ(ProjMixer_AddBus(p, KWBUS_SYNTH, nullptr, static_cast<IKWSoftSynth*>(synth), FALSE), S_OK);
        synth->Release();
        // Any driver model but the two mappers offers the output menu.
        Prefs_Get()->mixerDriverModel = 1;
        OpenConsole(1280, 600);
        MixerWnd_ToggleFx(c);
        MixerWnd_LayoutStrips(c);
        Paint();
        WNDCLASSA wc{};
        if (!GetClassInfoA(nullptr, "ConsoleKeyProbe", &wc)) {
            wc.lpfnWndProc = KeyProbeProc;
            wc.lpszClassName = "ConsoleKeyProbe";
            RegisterClassA(&wc);
        }
        g_keyProbe = CreateWindowExA(0, "ConsoleKeyProbe", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                     nullptr);
    }
    void TearDown() override {
        Hold(VK_SHIFT, false);
        Hold(VK_CONTROL, false);
        if (g_keyProbe) DestroyWindow(g_keyProbe);
        g_keyProbe = nullptr;
        ConsoleFixture::TearDown();
    }
    // The thread's key state follows key messages as they are taken from the queue.
    void Hold(int vk, bool down) {
        if (GetFocus() != window) SetFocus(window);
        kwplat::WinInjectKey(UINT(vk), down, 0);
        kwtest::PumpMessages();
    }
    void Key(WPARAM vk, WORD repeat = 1) { SendMessageA(window, WM_KEYDOWN, vk, repeat); }
    void Mouse(UINT message, POINT pt, WPARAM keys) { SendMessageA(window, message, keys, MAKELPARAM(pt.x, pt.y)); }
    void Click(MixerStrip* s, WPARAM keys) {
        const POINT pt = Inside(s->nameRect);
        Mouse(WM_LBUTTONDOWN, pt, MK_LBUTTON | keys);
        Mouse(WM_LBUTTONUP, pt, keys);
    }
    std::set<LONG> Selected() {
        std::set<LONG> out;
        for (LONG i = 0; i < MixerWnd_StripCount(c); ++i)
            if (MixerStrip* s = MixerWnd_StripAt(c, i); s && (s->stored.flags & KWSTRIP_SELECTED)) out.insert(i);
        return out;
    }
    LONG At(MixerStrip* s) { return MixerWnd_StripIndex(c, s); }
    MixerStrip* SynthStrip() { return MixerWnd_StripOf(ProjMixer_GetSynthBus(p, 0)); }
    LONG Depth() { return Project_GetUndoStore(p)->depth; }
};

TEST_F(InputFixture, ClicksSelectWithShiftAndCtrl) {
    MixerStrip* m = Strip(KWBUS_MASTER, 0);
    MixerStrip* b1 = Strip(KWBUS_SUB, 1);
    MixerStrip* b2 = Strip(KWBUS_SUB, 2);
    MixerStrip* b3 = Strip(KWBUS_SUB, 3);
    MixerStrip* f1 = Strip(KWBUS_FX, 1);
    ASSERT_TRUE(m && b1 && b2 && b3 && f1);
    ASSERT_FALSE(Empty(f1->nameRect));
    // The strip the list holds between the third bus and the first FX bus joins their range.
    ASSERT_EQ(At(f1), At(b3) + 2);
    MixerStrip* between = MixerWnd_StripAt(c, At(b3) + 1);
    struct Step {
        const char* what;
        MixerStrip* clicked;
        WPARAM keys;
        std::set<MixerStrip*> selected;
        MixerStrip* anchor;
    };
    const Step steps[] = {
        {"plain click", b1, 0, {b1}, b1},
        {"Shift: anchor to clicked", b3, MK_SHIFT, {b1, b2, b3}, b1},
        {"Ctrl on a selected strip unselects it and takes anchor and focus", b2, MK_CONTROL, {b1, b3}, b2},
        {"Shift then selects from it, exactly", m, MK_SHIFT, {m, b1, b2}, b2},
        {"Ctrl on an unselected strip adds it", f1, MK_CONTROL, {m, b1, b2, f1}, f1},
        {"Shift+Ctrl adds the range and keeps the anchor", b3, MK_SHIFT | MK_CONTROL, {m, b1, b2, b3, between, f1},
         f1},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        Click(st.clicked, st.keys);
        std::set<LONG> want;
        for (MixerStrip* s : st.selected) want.insert(At(s));
        EXPECT_EQ(Selected(), want);
        EXPECT_EQ(MixerWnd_AnchorStrip(c), st.anchor);
        EXPECT_EQ(MixerWnd_FocusStrip(c), st.clicked);
    }
    // The marks stay single.
    LONG anchors = 0, focuses = 0;
    for (LONG i = 0; i < MixerWnd_StripCount(c); ++i) {
        anchors += (MixerWnd_StripAt(c, i)->stateFlags & KWSTRIP_ANCHOR) ? 1 : 0;
        focuses += (MixerWnd_StripAt(c, i)->stateFlags & KWSTRIP_FOCUS) ? 1 : 0;
    }
    EXPECT_EQ(anchors, 1);
    EXPECT_EQ(focuses, 1);
}

TEST_F(InputFixture, FocusAndAnchorIndexesFollowTheirStrips) {
    MixerStrip* a = MixerWnd_StripAt(c, 1);
    MixerStrip* b = MixerWnd_StripAt(c, 3);
    ASSERT_TRUE(a && b);
    for (LONG i = 0; i < MixerWnd_StripCount(c); ++i)
        MixerWnd_StripAt(c, i)->stateFlags &= ~(KWSTRIP_FOCUS | KWSTRIP_ANCHOR);
    EXPECT_EQ(MixerWnd_FocusStripIndex(c), -1);
    EXPECT_EQ(MixerWnd_AnchorStripIndex(c), -1);
    MixerWnd_SetFocusStrip(c, b);
    MixerWnd_SetAnchor(c, a);
    EXPECT_EQ(MixerWnd_FocusStripIndex(c), 3);
    EXPECT_EQ(MixerWnd_AnchorStripIndex(c), 1);
    // A new anchor takes the mark from the old one.
    MixerWnd_SetAnchor(c, b);
    EXPECT_EQ(MixerWnd_AnchorStripIndex(c), 3);
    EXPECT_EQ(a->stateFlags & KWSTRIP_ANCHOR, 0u);
    EXPECT_EQ(MixerWnd_FocusStripIndex(nullptr), -1);
}

TEST_F(InputFixture, KeysMoveTheFocusAndEdit) {
    // Strips the keys reach: the shown ones, in order.
    std::vector<MixerStrip*> shown;
    for (LONG i = 0; i < MixerWnd_StripCount(c); ++i)
        if (MixerWnd_StripAt(c, i)->stripWidth > 0) shown.push_back(MixerWnd_StripAt(c, i));
    ASSERT_GE(shown.size(), 6u);
    MixerStrip* first = shown.front();
    MixerStrip* last = shown.back();
    SendMessageA(window, WM_SETFOCUS, 0, 0);
    EXPECT_EQ(MixerWnd_FocusStrip(c), first);  // nothing selected: the first strip
    Click(last, 0);
    struct Case {
        const char* what;
        int held;  // 0, VK_SHIFT or VK_CONTROL
        WPARAM key;
        WORD repeat;
        MixerStrip* focus;
        std::set<MixerStrip*> selected;
    };
    const Case cases[] = {
        {"Tab on the last wraps to the first", 0, VK_TAB, 1, first, {first}},
        {"Shift+Tab on the first wraps to the last", VK_SHIFT, VK_TAB, 1, last, {last}},
        {"Home", 0, VK_HOME, 1, first, {first}},
        {"Right with a repeat count of 2", 0, VK_RIGHT, 2, shown[2], {shown[2]}},
        {"Shift+Left selects from the anchor", VK_SHIFT, VK_LEFT, 1, shown[1], {shown[1], shown[2]}},
        {"Ctrl+Right only moves the focus", VK_CONTROL, VK_RIGHT, 3, shown[4], {shown[1], shown[2]}},
        {"Left past the first stops there", 0, VK_LEFT, 40, first, {first}},
        {"End", 0, VK_END, 1, last, {last}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (k.held) Hold(k.held, true);
        Key(k.key, k.repeat);
        if (k.held) Hold(k.held, false);
        EXPECT_EQ(MixerWnd_FocusStrip(c), k.focus);
        std::set<LONG> want;
        for (MixerStrip* s : k.selected) want.insert(At(s));
        EXPECT_EQ(Selected(), want);
    }
    // Ctrl+Tab goes to the frame's keyboard target, as does every key up.
    g_hookLog.lastKey = 0;
    Hold(VK_CONTROL, true);
    Key(VK_TAB);
    EXPECT_EQ(g_hookLog.lastKey, UINT(VK_TAB));
    EXPECT_EQ(g_hookLog.lastKeyMessage, UINT(WM_KEYDOWN));
    Hold(VK_CONTROL, false);
    EXPECT_EQ(MixerWnd_FocusStrip(c), last);
    // Z mutes the focus strip; Shift+Z is passed on.
    MixerStrip* b2 = Strip(KWBUS_SUB, 2);
    Click(b2, 0);
    Key('Z');
    EXPECT_EQ(b2->base.bus->IsMuted(), S_OK);
    Hold(VK_SHIFT, true);
    g_hookLog.lastKey = 0;
    Key('Z');
    const UINT passed = g_hookLog.lastKey;
    Hold(VK_SHIFT, false);
    EXPECT_EQ(b2->base.bus->IsMuted(), S_OK);
    EXPECT_EQ(passed, UINT('Z'));
    // Up steps the focus strip's fader under one undo step.
    const DWORD steps = Steps();
    const LONG before = Tenths(b2->base.bus).first;
    Key(VK_UP);
    EXPECT_GT(Tenths(b2->base.bus).first, before);
    EXPECT_EQ(Steps(), steps + 1);
    EXPECT_EQ(Depth(), 0);
    // Delete removes the focus strip's bus.
    const LONG buses = ProjMixer_GetNumBuses(p);
    Key(VK_DELETE);
    EXPECT_EQ(ProjMixer_GetNumBuses(p), buses - 1);
    EXPECT_EQ(Depth(), 0);
}

TEST_F(InputFixture, AButtonActsOnlyWhenReleasedOverItsPart) {
    MixerStrip* b1 = Strip(KWBUS_SUB, 1);
    const POINT on = Inside(b1->muteRect), off{b1->muteRect.left - 30, b1->muteRect.top - 40};
    struct Case {
        const char* what;
        std::vector<POINT> moves;
        bool runs;
    };
    const Case cases[] = {
        {"pressed and released", {}, true},
        {"pressed, left and released", {off}, false},
        {"pressed, left and re-entered", {off, on}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ProjMixer_SetBusMute(p, b1->base.bus, FALSE, 0);
        MixerPanel_UpdateHover(c, on.x, on.y);
        Mouse(WM_LBUTTONDOWN, on, MK_LBUTTON);
        EXPECT_EQ(c->pressState, 3);
        EXPECT_EQ(c->pressedCode, KWHIT_MUTE);
        POINT at = on;
        for (const POINT& pt : k.moves) {
            Mouse(WM_MOUSEMOVE, pt, MK_LBUTTON);
            at = pt;
        }
        Mouse(WM_LBUTTONUP, at, 0);
        EXPECT_EQ(b1->base.bus->IsMuted() == S_OK, k.runs);
        EXPECT_EQ(c->pressState, 0);
        EXPECT_EQ(c->pressedCode, 0);
        EXPECT_NE(GetCapture(), window);
    }
}

TEST_F(InputFixture, DoubleClickOnATitleOpensOnlyASynthsProperties) {
    MixerStrip* synth = SynthStrip();
    MixerStrip* b1 = Strip(KWBUS_SUB, 1);
    ASSERT_TRUE(synth && b1);
    for (MixerStrip* s : {b1, synth}) {
        const POINT icon{s->titleRect.left + 3, (s->titleRect.top + s->titleRect.bottom) / 2};
        MixerPanel_UpdateHover(c, icon.x, icon.y);
        ASSERT_EQ(c->hotCode & 0xF0, KWHIT_TITLE);
        Mouse(WM_LBUTTONDOWN, icon, MK_LBUTTON);
        Mouse(WM_LBUTTONUP, icon, 0);
        Mouse(WM_LBUTTONDBLCLK, icon, MK_LBUTTON);
        Mouse(WM_LBUTTONUP, icon, 0);
    }
    EXPECT_EQ(g_hookLog.synthPropsCalls, 1);
    EXPECT_EQ(g_hookLog.synthProps, synth->base.bus);
}

TEST_F(InputFixture, MenusGreyTheInsertsAtTheLimitsAndRunWhatIsChosen) {
    auto grey = [](HMENU menu, UINT id) { return (GetMenuState(menu, id, MF_BYCOMMAND) & MF_GRAYED) != 0; };
    HMENU menu = MixerWnd_BuildBackgroundMenu(c);
    EXPECT_FALSE(grey(menu, 42912));
    EXPECT_FALSE(grey(menu, 42913));
    EXPECT_TRUE(grey(menu, 40598));  // nothing selected
    EXPECT_EQ(GetMenuState(menu, 42921, MF_BYCOMMAND), UINT(-1));  // Show FX Faders is not offered
    DestroyMenu(menu);
    // Chosen from the background's menu: Insert Bus, as one undo step with nothing left open.
    const LONG buses = ProjMixer_GetNumBuses(p);
    const DWORD steps = Steps();
    g_hookLog.choose = [](HMENU) { return 42912u; };
    const POINT empty{MixerWnd_GetTotalWidth(c) + 20, 100};
    Mouse(WM_RBUTTONDOWN, empty, MK_RBUTTON);
    Mouse(WM_RBUTTONUP, empty, 0);
    EXPECT_EQ(g_hookLog.menus, 1);
    EXPECT_EQ(ProjMixer_GetNumBuses(p), buses + 1);
    EXPECT_EQ(Steps(), steps + 1);
    EXPECT_EQ(Depth(), 0);
    g_hookLog.choose = nullptr;
    while (ProjMixer_GetNumBuses(p) < 26) ASSERT_EQ(ProjMixer_AddBus(p, KWBUS_SUB, nullptr, nullptr, FALSE), S_OK);
    while (ProjMixer_GetNumFxBuses(p) < 32) ASSERT_EQ(ProjMixer_AddBus(p, KWBUS_FX, nullptr, nullptr, FALSE), S_OK);
    menu = MixerWnd_BuildBackgroundMenu(c);
    EXPECT_TRUE(grey(menu, 42912));
    EXPECT_TRUE(grey(menu, 42913));
    EXPECT_FALSE(grey(menu, 50880));
    DestroyMenu(menu);
    // A synth strip's menu has its properties as the default item; the preview's a checked
    // Show Preview Fader and nothing to rename or delete.
    MixerWnd_LayoutStrips(c);
    menu = MixerWnd_BuildStripMenu(c, SynthStrip());
    EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, 0), 51019u);
    DestroyMenu(menu);
    c->showPreview = 1;
    menu = MixerWnd_BuildStripMenu(c, Strip(KWBUS_PREVIEW, 0));
    EXPECT_TRUE(GetMenuState(menu, 42920, MF_BYCOMMAND) & MF_CHECKED);
    EXPECT_EQ(GetMenuState(menu, 51039, MF_BYCOMMAND), UINT(-1));
    DestroyMenu(menu);
}

TEST_F(InputFixture, LockCommandsToggleTheStoredAndGroupLocks) {
    MixerStrip* m = Strip(KWBUS_MASTER, 0);
    ASSERT_EQ(m->groupCount, 4);
    EXPECT_EQ(m->groups[0].count, 2);
    MixerWnd_OnCommand(c, KWHIT_GROUPLOCK, m);
    EXPECT_EQ(m->groups[0].channelsUnlocked, 1);
    MixerWnd_OnCommand(c, KWHIT_LOCK, m);
    EXPECT_EQ(m->stored.flags & KWSTRIP_UNLOCKED, KWSTRIP_UNLOCKED);
    MixerWnd_OnCommand(c, KWHIT_LOCK, m);
    EXPECT_EQ(m->stored.flags & KWSTRIP_UNLOCKED, 0u);
    // A strip no longer on a bus of the project takes no command.
    MixerStrip stray{};
    stray.stored.flags = 0;
    MixerWnd_OnCommand(c, KWHIT_LOCK, &stray);
    EXPECT_EQ(stray.stored.flags, 0u);
}

// The output button of the surround master: four submenus of the four ports; a port chosen in
// the LFE submenu routes the LFE channel.
TEST_F(InputFixture, OutputMenuRoutesAChannelGroup) {
    MixerStrip* m = Strip(KWBUS_MASTER, 0);
    ASSERT_FALSE(Empty(m->outputRect));
    static std::vector<std::string> titles;
    static int ports;
    titles.clear();
    ports = 0;
    g_hookLog.choose = [](HMENU menu) -> UINT {
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
            char text[64] = {};
            GetMenuStringA(menu, UINT(i), text, sizeof text, MF_BYPOSITION);
            titles.push_back(text);
        }
        HMENU lfe = GetSubMenu(menu, GetMenuItemCount(menu) - 1);
        ports = GetMenuItemCount(lfe);
        return lfe ? GetMenuItemID(lfe, 2) : 0;
    };
    // The second port cannot play the device's format: greyed in every submenu.
    engine.system->Device("")->Port(1)->RefuseBits(16);
    static int greyed;
    greyed = 0;
    const auto countGreyed = [](HMENU menu) {
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
            HMENU sub = GetSubMenu(menu, i);
            for (int k = 0; k < GetMenuItemCount(sub); ++k)
                if (GetMenuState(sub, UINT(k), MF_BYPOSITION) & MF_GRAYED) greyed += k == 1 ? 1 : 100;
        }
    };
    static void (*count)(HMENU);
    count = countGreyed;
    g_hookLog.choose = [](HMENU menu) -> UINT {
        count(menu);
        return 0;
    };
    // Held while its menu is up, the button shows released once the menu is gone.
    c->pressedCode = KWHIT_OUTPUT;
    MixerWnd_OnCommand(c, KWHIT_OUTPUT, m);
    EXPECT_EQ(greyed, 4);
    EXPECT_EQ(c->pressedCode, 0);
    engine.system->Device("")->Port(1)->RefuseBits(0);
    g_hookLog.choose = [](HMENU menu) -> UINT {
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
            char text[64] = {};
            GetMenuStringA(menu, UINT(i), text, sizeof text, MF_BYPOSITION);
            titles.push_back(text);
        }
        HMENU lfe = GetSubMenu(menu, GetMenuItemCount(menu) - 1);
        ports = GetMenuItemCount(lfe);
        return lfe ? GetMenuItemID(lfe, 2) : 0;
    };
    const POINT on = Inside(m->outputRect);
    MixerPanel_UpdateHover(c, on.x, on.y);
    ASSERT_EQ(c->hotCode, KWHIT_OUTPUT);
    Mouse(WM_LBUTTONDOWN, on, MK_LBUTTON);
    Mouse(WM_LBUTTONUP, on, 0);
    const std::vector<std::string> want = {"Front Surround", "Rear Surround", "Center && Rear Center", "LFE Channel"};
    EXPECT_EQ(titles, want);
    EXPECT_EQ(ports, 4);
    EXPECT_EQ(ProjMixer_GetMasterOutputForChannels(p, 8), 2);
    EXPECT_EQ(Depth(), 0);
    // The shared submenu routes the centre and the rear centre together, as one undo step, and
    // shows the port they now play on checked.
    const DWORD steps = Steps();
    g_hookLog.choose = [](HMENU menu) -> UINT { return GetMenuItemID(GetSubMenu(menu, 2), 3); };
    MixerWnd_OnCommand(c, KWHIT_OUTPUT, m);
    EXPECT_EQ(ProjMixer_GetMasterOutputForChannels(p, 0x10004), 3);
    EXPECT_EQ(ProjMixer_GetMasterOutputForChannels(p, 4), 3);
    EXPECT_EQ(ProjMixer_GetMasterOutputForChannels(p, 0x10000), 3);
    EXPECT_EQ(Steps(), steps + 1);
    EXPECT_EQ(Depth(), 0);
    static UINT checked;
    checked = 0;
    g_hookLog.choose = [](HMENU menu) -> UINT {
        HMENU shared = GetSubMenu(menu, 2);
        for (int i = 0; i < GetMenuItemCount(shared); ++i)
            if (GetMenuState(shared, UINT(i), MF_BYPOSITION) & MF_CHECKED) checked = UINT(i) + 1;
        return 0;
    };
    MixerWnd_OnCommand(c, KWHIT_OUTPUT, m);
    EXPECT_EQ(checked, 4u);
}

struct OnePortFixture : ConsoleFixture {
    OnePortFixture() : ConsoleFixture(1) {}
};

TEST_F(OnePortFixture, OutputMenuNeedsMoreThanOnePort) {
    OpenMixer({KWMIXER_SURROUND, 6, 1, 0});
    Prefs_Get()->mixerDriverModel = 1;
    OpenConsole();
    MixerStrip* m = Strip(KWBUS_MASTER, 0);
    MixerWnd_OnCommand(c, KWHIT_OUTPUT, m);
    EXPECT_EQ(g_hookLog.menus, 0);
}

// A project made current takes over the engine: the console of a new untitled project shows
// at least its master strip.
TEST_F(ConsoleFixture, ANewProjectMadeCurrentHasItsMasterStrip) {
    Project_SetTakeOverEngineHook(ProjMixer_TakeOverEngine);
    tKWPROJECT* fresh = Project_Create();
    ASSERT_NE(fresh, nullptr);
    Project_SetCurrent(fresh);
    c = MixerWnd_CreateConsole(fresh);
    ASSERT_NE(c, nullptr);
    EXPECT_GE(MixerWnd_StripCount(c), 1);
    MixerStrip* master = MixerWnd_StripOf(ProjMixer_FindBusByKind(fresh, KWBUS_MASTER, 0));
    ASSERT_NE(master, nullptr);
    EXPECT_GT(master->stripWidth, 0);
    CloseConsole();
    Project_SetTakeOverEngineHook(nullptr);
    Project_SetCurrent(p);
    Project_Destroy(fresh, FALSE);
}

}  // namespace

namespace {

std::string g_menuShot;
bool g_menuShotSaved = false;

void SaveMenuShot(HWND window, UINT, UINT_PTR id, DWORD) {
    KillTimer(window, id);
    // Every open menu level paints before the picture.
    EnumWindows(
        [](HWND popup, LPARAM) -> BOOL {
            char name[32] = {};
            GetClassNameA(popup, name, sizeof name);
            if (std::strcmp(name, "KwMenuPopup") == 0) UpdateWindow(popup);
            return TRUE;
        },
        0);
    g_menuShotSaved = kwtest::SaveScreenPng(g_menuShot);
    EndMenu();
}

void OpenLastSubmenu(HWND window, UINT, UINT_PTR id, DWORD) {
    KillTimer(window, id);
    // The pointer rests on the last item (LFE Channel), which opens its submenu.
    RECT item{};
    EnumWindows(
        [](HWND popup, LPARAM out) -> BOOL {
            char name[32] = {};
            GetClassNameA(popup, name, sizeof name);
            if (std::strcmp(name, "KwMenuPopup") == 0) GetWindowRect(popup, reinterpret_cast<RECT*>(out));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&item));
    kwplat::WinInjectMouseMove((item.left + item.right) / 2, item.bottom - 12, 0);
    SetTimer(window, 79, 700, SaveMenuShot);
}

// Picture of the surround master's output menu with its LFE submenu open.
TEST_F(InputFixture, PictureOfTheLfeOutputSubmenu) {
    MoveWindow(window, 0, 0, 1280, 800, TRUE);
    SendMessageA(window, WM_SIZE, 0, MAKELPARAM(1280, 800));
    Paint();
    g_menuShot = kwtest::ScreenshotDir("app_console") + "/console_output_menu_lfe.png";
    g_hookLog.choose = [](HMENU menu) -> UINT {
        POINT at{0, 0};
        MixerStrip* m = MixerWnd_StripOf(ProjMixer_FindBusByKind(MixerWnd_GetConsole()->project, KWBUS_MASTER, 0));
        at = POINT{m->outputRect.left + 16, m->outputRect.bottom};
        ClientToScreen(MixerWnd_GetConsole()->window, &at);
        SetTimer(MixerWnd_GetConsole()->window, 78, 1, OpenLastSubmenu);
        return UINT(TrackPopupMenuEx(menu, TPM_RETURNCMD, at.x, at.y, MixerWnd_GetConsole()->window, nullptr));
    };
    MixerWnd_OnCommand(c, KWHIT_OUTPUT, Strip(KWBUS_MASTER, 0));
    kwtest::PumpMessages();
    EXPECT_TRUE(g_menuShotSaved);
}

}  // namespace
