// The main road's in-process rig: the program's own start-up on the headless screen (the
// running shell), restarted as a user starts it again, and eight bars played with Space
// through the virtual sound card while the test drives the card's clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/fxchain/chooser.h"
#include "app/fxchain/plugintree.h"
#include "app/project/media/medialoop.h"
#include "app/project/media/mediapool.h"
#include "app/render/loopinfo.h"
#include "app/shell/tests/roadrig.h"
#include "app/shell/tests/shellrig.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "kernel/controls/fader.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/plugins/tests/plugins/testfx.h"
#include "platform/mmvirtual.h"
#include "platform/registry.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace roadtest {

constexpr LONGLONG kBeat = 24576;  // ticks of a quarter note
constexpr int kBars = 8;
constexpr size_t BarFrames(int bars) { return size_t(bars * 4 * 60.0 / kProjectBpm * kRate); }
constexpr size_t kPlayFrames = BarFrames(kBars);

// The capture from byte `from` on as a WAV record (16-bit stereo, as configured).
inline Wav CaptureFrom(size_t from) {
    Wav w;
    WAVEFORMATEX f{};
    if (!VirtualAudio_CaptureFormat(&f)) return w;
    w.rate = int(f.nSamplesPerSec);
    w.channels = f.nChannels;
    const size_t bytes = VirtualAudio_ReadCapture(0, nullptr, 0);
    if (bytes <= from) return w;
    std::vector<int16_t> s((bytes - from) / 2);
    VirtualAudio_ReadCapture(from, s.data(), s.size() * 2);
    for (int16_t v : s) w.samples.push_back(v / 32768.0f);
    return w;
}

// Gives a loop file the loop information a loop library's files carry (two bars of 4/4 at
// 120 BPM): sox writes none, and a file without it opens as a one-shot.
inline bool WriteLoopInfo(const std::string& path) {
    tKWMEDIA* m = nullptr;
    if (MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr) != S_OK) return false;
    tKWLOOPCHUNK head{KWLOOP_ROOTNOTE, 60, 0x8000, 0.0f, 8, 4, 4, float(kLoopBpm)};
    const HRESULT hr = Media_SaveLoopInfo(m, &head, nullptr);
    MediaPool_Release(MediaPool_GetGlobal(), m, TRUE);
    return hr == S_OK;
}

// Installs the test gain effect (a gain of one half) as a plug-in's installer does: its library
// copied into a folder of the user's and its class registered from there as an audio effect
// filter (its name, its server, an audio input and an audio output pin) with its property page.
inline bool InstallGainEffect(const std::string& folder) {
    const std::string library = folder + "/testfx_gain.so";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::copy_file(TESTFX_DIR "/testfx_gain.so", library,
                                    std::filesystem::copy_options::overwrite_existing, error))
        return false;
    auto text = [](REFCLSID clsid) {
        char t[40] = {};
        PlatformGuidToStringA(clsid, t, CHARS_IN_GUID);
        return std::string(t);
    };
    auto set = [](const std::string& path, const char* name, const std::string* value, DWORD number) {
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return false;
        const LONG r = value ? RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                                              DWORD(value->size() + 1))
                             : RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
        RegCloseKey(key);
        return r == ERROR_SUCCESS;
    };
    const std::string effect = text(TestFx_ClassId(kFxGain)), page = text(TestFx_PageClassId(1));
    const std::string name = "Road Gain", audio = "Types\\{73647561-0000-0010-8000-00AA00389B71}\\{00000000-0000-0000-0000-000000000000}";
    bool ok = set("Filter\\" + effect, nullptr, &name, 0) &&
              set("CLSID\\" + effect + "\\InprocServer32", nullptr, &library, 0) &&
              set("CLSID\\" + page + "\\InprocServer32", nullptr, &library, 0);
    for (const auto& [pin, direction] : {std::pair{"In", 0u}, std::pair{"Out", 1u}}) {
        const std::string base = "CLSID\\" + effect + "\\Pins\\" + pin;
        ok = ok && set(base, "Direction", nullptr, direction) && set(base + "\\" + audio, "Major", nullptr, 1);
    }
    return ok;
}

// The plug-in chooser, once it is up: the entry of a class selected in its folder tree, added
// to the chain and the chooser closed with OK (Cancel when the entry is not listed).
struct ChooserPick {
    CLSID clsid{};
    bool listed = false;
    size_t chain = 0;  // plug-ins in the chain when OK was pressed
    std::string shot;  // where a picture of the chooser goes (none when empty)
    int ticks = 0;
};
inline ChooserPick* g_chooserPick = nullptr;

inline void CALLBACK PickInChooser(HWND, UINT, UINT_PTR id, DWORD) {
    if (!g_chooserPick) return;
    ChooserPick& pick = *g_chooserPick;
    HWND active = GetActiveWindow();
    PlugInChooser* chooser = active ? PlugInChooser_FromWindow(active) : nullptr;
    if (!chooser) {
        if (++pick.ticks > 500) KillTimer(nullptr, id);
        return;
    }
    KillTimer(nullptr, id);
    PlugInTreeNode* node = chooser->tree ? PlugInTree_FindByClassId(chooser->tree, pick.clsid) : nullptr;
    pick.listed = node != nullptr;
    if (node) {
        PlugInChooser_SelectEntry(chooser, node);
        PlugInChooser_Add(chooser, {node}, FALSE);
        pick.chain = chooser->chain.entries.size();
        if (!pick.shot.empty()) {
            UpdateWindow(active);
            kwtest::SaveScreenPng(pick.shot);
        }
    }
    PostMessageA(active, WM_COMMAND, node ? IDOK : IDCANCEL, 0);
}

// Where a pointer takes both thumbs of a stereo fader (the inner half of the first thumb),
// or its one thumb, in the fader's host's client coordinates.
inline POINT GangGrip(const tKWFADER* fader) {
    const RECT& t = fader->thumbs[0].rect;
    const int y = (t.top + t.bottom) / 2;
    if (fader->thumbCount < 2) return POINT{(t.left + t.right) / 2, y};
    const int split = std::clamp(fader->thumbs[0].split, int(t.left), int(t.right) - 1);
    return POINT{std::min(int(t.right) - 1, (split + int(t.right)) / 2 + 1), y};
}

class RoadShell : public shelltest::RunningShell {
protected:
    // The program again, as a user starts it after an exit: same settings store.
    void Restart() {
        Exit();
        App_SetArguments({"trel40", "/NOLOGO"});
        frame_ = App_Init(GetModuleHandleA(nullptr), SW_SHOWNORMAL);
        ASSERT_NE(frame_, nullptr);
        ASSERT_TRUE(shelltest::PumpUntil([] { return (g_app.flags & kAppFrameStarted) != 0; }));
        context_ = g_app.context;
    }

    void Tap(UINT vk) {
        kwplat::WinInjectKey(vk, true, time_ += 5);
        kwplat::WinInjectKey(vk, false, time_ += 5);
        kwtest::PumpMessages();
    }

    // Space from the start of the project, the card's clock moved on until `bars` bars were
    // heard, Space again: what the card heard from the first Space on.
    Wav PlayBars(int bars) {
        TrackViewWnd* view = TrackView_GetMainView();
        if (!view) return {};
        TrackView_SetSelection(view, 0, 0, 0);
        SetFocus(context_->trackViewWindow);
        for (int i = 0; i < 4; ++i) VirtualAudio_Advance(512);
        size_t from = VirtualAudio_ReadCapture(0, nullptr, 0);
        Tap(VK_SPACE);
        EXPECT_TRUE(shelltest::PumpUntil([] { return Transport_IsPlaying() != FALSE; })) << "Space did not play";
        // Play opens the card anew when it was closed: the capture starts again with it.
        if (VirtualAudio_ReadCapture(0, nullptr, 0) < from) from = 0;
        // The mixer refills on its own thread: the clock moves a little at a time.
        const size_t want = from + (BarFrames(bars) + 2 * kRate) * 4;  // the card starts late by up to a second
        playLine_ = -1;
        // Once the card has audio queued it is moved on only over audio the mixer has handed it:
        // on a loaded machine the mixer's thread can lag the test's clock, and a card moved past
        // it would play silence the project does not have. A wait that runs out (the range's
        // end) lets the clock run free until audio comes again.
        bool flowing = false;
        for (int guard = 0; VirtualAudio_ReadCapture(0, nullptr, 0) < want && guard < 20000; ++guard) {
            for (int i = 0; i < 2000; ++i) {
                if (VirtualAudio_QueuedFrames() >= 256) {
                    flowing = true;
                    break;
                }
                if (!flowing || i == 1999) {
                    flowing = false;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            VirtualAudio_Advance(256);
            kwtest::PumpMessages();
            // Now and then the main loop's idle step, where the play line follows the transport.
            if (guard % 64 == 63) {
                App_WaitForMessage();
                if (view->playPosValid) playLine_ = std::max(playLine_, view->playPos);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(1500));
        }
        Tap(VK_SPACE);
        EXPECT_TRUE(shelltest::PumpUntil([] {
            VirtualAudio_Advance(512);
            return !Transport_IsPlaying();
        })) << "Space did not stop";
        return CaptureFrom(from);
    }
    Wav PlayEightBars() { return PlayBars(kBars); }

    // The pointer at a point of a window's client area (screen coordinates to the platform).
    POINT Screen(HWND window, POINT client) {
        ClientToScreen(window, &client);
        return client;
    }
    void MoveTo(HWND window, POINT client) {
        const POINT at = Screen(window, client);
        kwplat::WinInjectMouseMove(at.x, at.y, time_ += 20);
        kwtest::PumpMessages();
    }
    void Click(HWND window, POINT client) {
        MoveTo(window, client);
        const POINT at = Screen(window, client);
        kwplat::WinInjectMouseButton(0, true, at.x, at.y, time_ += 20);
        kwtest::PumpMessages();
        kwplat::WinInjectMouseButton(0, false, at.x, at.y, time_ += 20);
        kwtest::PumpMessages();
        time_ += 1000;  // the next click is no double click
    }
    void DoubleClick(HWND window, POINT client) {
        MoveTo(window, client);
        const POINT at = Screen(window, client);
        for (int i = 0; i < 2; ++i) {
            kwplat::WinInjectMouseButton(0, true, at.x, at.y, time_ += 20);
            kwtest::PumpMessages();
            kwplat::WinInjectMouseButton(0, false, at.x, at.y, time_ += 20);
            kwtest::PumpMessages();
        }
        time_ += 1000;
    }
    // A press at `from`, the pointer moved to `to` in steps, the release there.
    void Drag(HWND window, POINT from, POINT to, int steps = 8) {
        MoveTo(window, from);
        POINT at = Screen(window, from);
        kwplat::WinInjectMouseButton(0, true, at.x, at.y, time_ += 20);
        kwtest::PumpMessages();
        for (int i = 1; i <= steps; ++i) {
            at = Screen(window, POINT{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
            kwplat::WinInjectMouseMove(at.x, at.y, time_ += 40);
            kwtest::PumpMessages();
        }
        kwplat::WinInjectMouseButton(0, false, at.x, at.y, time_ += 20);
        kwtest::PumpMessages();
        time_ += 1000;
    }

    // The whole screen as a PNG in the screenshots' folder (the build's, when the test is run
    // by ctest), after every window has painted.
    std::string ShotPath(const std::string& name) {
        if (screenShots_.empty()) screenShots_ = kwtest::ScreenshotDir("road");
        return screenShots_ + "/" + name + ".png";
    }
    void ScreenShot(const std::string& name) {
        for (int i = 0; i < 3; ++i) {
            App_FlushUiChanges();
            kwtest::PumpMessages();
        }
        EXPECT_TRUE(kwtest::SaveScreenPng(ShotPath(name))) << name;
    }

    DWORD time_ = 1000;
    LONGLONG playLine_ = -1;  // the furthest the play line went in the last play (-1: never shown)
    std::string screenShots_;
};

}  // namespace roadtest
