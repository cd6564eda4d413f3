// What the console tests share: a project on the test driver's engine mixer (stereo or
// surround, sub and FX buses), the console over it in a headless host window whose procedure
// is the console's, and small readers of buses and strips.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>

#include "app/console/console.h"
#include "app/console/panner/panner.h"
#include "app/project/document/current.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/tests/mixerrig.h"
#include "kernel/foundation/uilook.h"
#include "kernel/foundation/winutil.h"
#include "platform/gdi.h"
#include "testing/wintest.h"

namespace contest {

// Gives each console test a fresh project and mixer, and a console it can drive without the
// application's frame. ConsoleFixture's SetUp resets the preferences and the hook log; a test then
// calls OpenMixer and after it OpenConsole, and TearDown closes the console before it destroys the
// project. HostProc passes a message on only when the current console owns that window, so
// messages that come while the window is still being created get default handling. The callbacks
// in kTestHooks stand in for menus and the header bar.
inline LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (MixerConsole* c = MixerWnd_GetConsole(); c && c->window == hwnd)
        return MixerWnd_ConsoleWndProc(c, hwnd, msg, wParam, lParam);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Tests fill this by position, as in {KWMIXER_SURROUND, 6, 1, 1}, so the field order matters;
// fields left off at the end keep these defaults.
struct MixSetup {
    LONG type = KWMIXER_STEREO;
    LONG channels = 2;
    LONG buses = 2;
    LONG fxBuses = 0;
};

// What the console's hooks saw: the menus it tracked answer `choose` (a callback may look at
// the menu first), and the keys it passed on.
struct HookLog {
    // With no callback the tracked menu answers 0, as if nothing was chosen. The menu is destroyed
    // right after the callback returns, so its handle must not be kept.
    UINT (*choose)(HMENU menu) = nullptr;
    int menus = 0;
    UINT lastKey = 0, lastKeyMessage = 0;
    IKWMixerIn* synthProps = nullptr;
    int synthPropsCalls = 0;
};
inline HookLog g_hookLog;
// SetUp clears g_hookLog but not this handle, so a test that sets it also has to put it back to
// null.
inline HWND g_keyProbe = nullptr;

inline LRESULT CALLBACK KeyProbeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_KEYDOWN || msg == WM_KEYUP) {
        g_hookLog.lastKeyMessage = msg;
        g_hookLog.lastKey = UINT(wParam);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The insert bar's header as the frame's dock draws it, in small: a 26-pixel bar, the label
// from the left to the toolbar, the toolbar at the right as wide as its buttons.
inline int TestMeasureHeader(HWND, const char* caption, const char* value) {
    SIZE size{};
    const std::string text = std::string(caption) + ": " + value;
    KwGetTextExtent(KwGetUIFont(146), text.c_str(), int(text.size()), &size);
    return int(size.cx);
}
inline void TestLayoutHeader(HWND window, HWND toolbar, RECT* bar, RECT* label, RECT* toolbarRect) {
    RECT client{};
    GetClientRect(window, &client);
    SIZE tb{};
    if (toolbar) KwGetToolbarSize(toolbar, &tb);
    // Keeps 4 pixels free at the left. In a 200-pixel client a 300-pixel toolbar is cut to 196 and
    // starts at 4; the label's right edge would be 0 and is raised to 4, so the label is empty,
    // not inverted. Without a toolbar the label runs to 196.
    tb.cx = std::min<LONG>(tb.cx, std::max<LONG>(0, client.right - 4));
    *bar = RECT{client.left, client.top, client.right, client.top + 26};
    *toolbarRect = RECT{client.right - tb.cx, 2, client.right, 2 + tb.cy};
    *label = RECT{4, 3, std::max<LONG>(4, toolbarRect->left - 4), 23};
}
inline void TestDrawHeader(HWND, HDC dc, const RECT* label, const char* caption, const char* value, const char*) {
    const std::string text = std::string(caption) + ": " + value;
    RECT r = *label;
    HGDIOBJ old = SelectObject(dc, KwGetUIFont(146));
    SetBkMode(dc, TRANSPARENT);
    DrawTextA(dc, text.c_str(), -1, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    SelectObject(dc, old);
}
inline HWND TestCreateToolbar(HWND parent, int id, const TBBUTTON* buttons, int count) {
    // CCS_NORESIZE and CCS_NOPARENTALIGN keep the control from moving or sizing itself, so the
    // rectangle worked out by TestLayoutHeader can hold.
    HWND tb = KwCreateToolbarEmpty(nullptr, parent,
                                   WS_CHILD | WS_VISIBLE | TBSTYLE_LIST | TBSTYLE_FLAT | CCS_NODIVIDER |
                                       CCS_NOPARENTALIGN | CCS_NORESIZE,
                                   UINT(id));
    if (tb) SendMessageA(tb, TB_ADDBUTTONSA, WPARAM(count), reinterpret_cast<LPARAM>(buttons));
    return tb;
}

// The lambdas capture nothing, which lets them convert to plain function pointers; that is why
// they report through globals. Hooks not set here stay null.
inline tKWCONSOLEHOOKS MakeTestHooks() {
    tKWCONSOLEHOOKS h{};
    h.trackPopupMenu = [](HWND, HMENU menu, const POINT*, UINT) -> UINT {
        ++g_hookLog.menus;
        const UINT chosen = g_hookLog.choose ? g_hookLog.choose(menu) : 0;
        DestroyMenu(menu);
        return chosen;
    };
    h.keyTarget = [] { return g_keyProbe; };
    h.showSynthProps = [](IKWMixerIn* bus) {
        g_hookLog.synthProps = bus;
        ++g_hookLog.synthPropsCalls;
    };
    h.measureHeaderText = TestMeasureHeader;
    h.layoutHeaderBar = TestLayoutHeader;
    h.drawHeaderText = TestDrawHeader;
    h.createToolbar = TestCreateToolbar;
    h.destroyToolbar = [](HWND tb) { DestroyWindow(tb); };
    h.setToolbarParent = [](HWND tb, HWND parent) { SetParent(tb, parent); };
    return h;
}
inline const tKWCONSOLEHOOKS kTestHooks = MakeTestHooks();

struct ConsoleFixture : ::testing::Test {
    explicit ConsoleFixture(int outputs = 6) : engine(outputs) {}
    MixerRig engine;
    tKWPROJECT* p = nullptr;
    MixerConsole* c = nullptr;
    HWND window = nullptr;

    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        MixerPrefs_SetDefaults(MixerPrefs_Get());
        MixerWnd_Install();
        g_hookLog = HookLog{};
        MixerWnd_InstallHooks(&kTestHooks);
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        Project_SetCurrent(p);
    }
    void TearDown() override {
        // The console works on the project, so it goes first. The current project is cleared
        // before the destroy so that it never points at a freed one.
        CloseConsole();
        MixerWnd_InstallHooks(nullptr);
        Project_SetCurrent(nullptr);
        if (p) Project_Destroy(p, FALSE);
    }
    // Sub buses come from the properties set before the mixer opens; FX buses are added
    // afterwards, one at a time. A failed ASSERT_ leaves only this helper, and the calling test
    // goes on.
    void OpenMixer(const MixSetup& s) {
        _tmixerprops& m = p->mixerProps;
        m.mixerType = s.type;
        m.channelCount = DWORD(s.channels);
        m.busCount = s.buses;
        for (LONG i = 0; i < s.buses; ++i) m.busRouting[i] = KWMIXER_TO_MASTER;
        ASSERT_EQ(MixerRig::Open(p), S_OK);
        for (LONG i = 0; i < s.fxBuses; ++i) ASSERT_EQ(ProjMixer_AddBus(p, KWBUS_FX, nullptr, nullptr, FALSE), S_OK);
    }
    // The console in a host window of the given client size.
    void OpenConsole(int width = 1280, int height = 600) {
        c = MixerWnd_CreateConsole(p);
        ASSERT_NE(c, nullptr);
        // A console takes over the preview switch of the one before; the tests start without.
        c->showPreview = 0;
        MixerWnd_LayoutStrips(c);
        WNDCLASSA wc{};
        if (!GetClassInfoA(nullptr, "ConsoleTestHost", &wc)) {
            wc.lpfnWndProc = HostProc;
            wc.lpszClassName = "ConsoleTestHost";
            RegisterClassA(&wc);
        }
        // A bare WS_POPUP has no frame, so the window size is also the client size.
        window = CreateWindowExA(0, "ConsoleTestHost", "", WS_POPUP, 0, 0, width, height, nullptr, nullptr, nullptr,
                                 nullptr);
        ASSERT_NE(window, nullptr);
        MixerPanel_AttachWindow(c, window);
        // The real WM_CREATE came during CreateWindowExA, before the console was attached, and
        // went to the default procedure. It is sent again here, without a CREATESTRUCT, and the
        // size follows.
        SendMessageA(window, WM_CREATE, 0, 0);
        SendMessageA(window, WM_SIZE, 0, MAKELPARAM(width, height));
        ShowWindow(window, SW_SHOWNOACTIVATE);
        Paint();
    }
    // Both pointers are cleared, so a test may close the console itself and TearDown can still
    // call this again.
    void CloseConsole() {
        if (c) MixerWnd_DestroyConsole(c);
        c = nullptr;
        if (window) DestroyWindow(window);
        window = nullptr;
        kwtest::PumpMessages();
    }
    void Paint() {
        // Needs an open window, since a null handle would invalidate all windows. UpdateWindow
        // then sends WM_PAINT directly, without waiting for the queue.
        InvalidateRect(window, nullptr, FALSE);
        UpdateWindow(window);
        kwtest::PumpMessages();
    }
    MixerStrip* Strip(LONG kind, LONG number) { return MixerWnd_StripOf(Bus(kind, number)); }
    IKWMixerIn* Bus(LONG kind, LONG number) {
        return kind == KWBUS_PREVIEW ? ProjMixer_GetPreviewBus(p) : ProjMixer_FindBusByKind(p, kind, number);
    }
    LONG Index(LONG kind, LONG number) { return MixerWnd_StripIndex(c, Strip(kind, number)); }
    void SetTenths(IKWMixerIn* bus, LONG left, LONG right) {
        const double g[2] = {Panner_DbTenthsToGain(left, KWCON_FLOOR), Panner_DbTenthsToGain(right, KWCON_FLOOR)};
        ASSERT_EQ(bus->SetChannelGains(g, 3), S_OK);
    }
    static std::pair<LONG, LONG> Tenths(IKWMixerIn* bus, DWORD mask = 3) {
        double g[2] = {};
        bus->GetChannelGains(g, mask);
        return {Panner_GainToDbTenths(g[0], KWCON_FLOOR), Panner_GainToDbTenths(g[1], KWCON_FLOOR)};
    }
    DWORD Steps() { return Undo_GetRecordCount(&Project_GetUndoStore(p)->undo); }
};

inline bool Empty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

}  // namespace contest
