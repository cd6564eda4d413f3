// A host window for the windowless controls' tests: a visible pop-up on the headless screen
// that paints its instances and forwards mouse, key, focus, timer and wheel messages to them,
// as the console and the track list do, and records every scroll report.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/window.h"

namespace ctltest {

struct Report {
    int code;
    int position;  // the first thumb's position (fader) or the position argument (trackbar)
};

struct Host {
    HWND hwnd = nullptr;
    POINT origin{200, 40};  // the client area's screen position
    // Set by each test: what WM_PAINT draws and where messages go (returns true when taken).
    std::function<void(HDC)> paint;
    std::function<bool(UINT, WPARAM, LPARAM, LRESULT&)> forward;
    std::vector<Report> reports;
    std::vector<std::pair<UINT, WPARAM>> commands;  // WM_COMMAND and WM_NOTIFY codes from the controls

    Host(int width, int height);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Synthetic input at client coordinates; `time` is the message time.
    void Press(int x, int y, DWORD time);
    void Move(int x, int y, DWORD time);
    void Release(int x, int y, DWORD time);
    void Key(UINT vk, bool down, DWORD time, bool extended = false);  // extended: numpad Enter
    void Wheel(int delta, int x, int y, DWORD time);
    std::vector<int> Codes() const;
    void Clear() { reports.clear(); }
};

// Where pictures go ($KW_SCREENSHOT_DIR when set).
std::string ShotPath(const std::string& name);

}  // namespace ctltest
