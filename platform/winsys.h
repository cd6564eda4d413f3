// Access to the window system's back end: which one runs, synthetic input (what a mouse and a
// keyboard would do, for tests and automation) and read-back of what windows show. The
// messages that result are the same as for real input. Not for drawing: use GDI.
// Load: tests and tools; input calls route at once when nothing else is in flight.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window.h"

namespace kwplat {

// "headless" or "sdl". The back end is chosen on first use: VANTOREL_BACKEND names it;
// otherwise sdl when a display is present (DISPLAY or WAYLAND_DISPLAY), else headless. The
// headless screen size comes from VANTOREL_SCREEN_SIZE ("1280x800" when unset).
PLATFORM_API const char* WinBackendName();

// Synthetic input at screen coordinates. `time` is the event's message time (milliseconds on the
// GetTickCount clock; double clicks compare these). button: 0 left, 1 right, 2 middle.
PLATFORM_API void WinInjectMouseMove(int x, int y, DWORD time);
PLATFORM_API void WinInjectMouseButton(int button, bool down, int x, int y, DWORD time);
PLATFORM_API void WinInjectMouseWheel(int delta, int x, int y, DWORD time);
// `extended` marks a key of the extended set that shares its key code with another (numpad Enter
// is VK_RETURN): its key messages carry bit 24 of the key data as the real key's do.
PLATFORM_API void WinInjectKey(UINT virtualKey, bool down, DWORD time, bool extended = false);
// Makes the headless screen refuse SetCursorPos as a Wayland session does (the SDL back end
// there cannot move the pointer), for tests of drags that pull the pointer along.
PLATFORM_API void WinRefuseCursorWarpsForTest(bool refuse);

// The program losing the user's attention and getting it back, as when the user switches to
// another program and returns: with false the active window is deactivated (WM_ACTIVATE, then
// WM_ACTIVATEAPP FALSE to every top-level window of its thread; the focus goes); with true the
// window that was active is activated again (WM_ACTIVATEAPP TRUE, WM_ACTIVATE). Nothing happens
// for false when no window is active, or for true without an earlier false. UI thread.
PLATFORM_API void WinInjectAppActivation(bool active);

// Files dragged in from outside the program, one phase at a time at screen coordinates with
// the mouse keys (MK_LBUTTON, MK_RBUTTON). Enter starts a drag carrying `files` (ignored in the
// other phases). The window under the point, or its nearest ancestor, with a drop target
// (RegisterDragDrop) gets DragEnter when the drag reaches it, DragLeave when it moves off,
// DragOver and Drop; a drop on a window that only accepts files (WS_EX_ACCEPTFILES) is posted
// to it as WM_DROPFILES. The answer is the drop effect (DROPEFFECT_NONE when nothing takes
// them). SDL reports only the drop itself: its back end plays enter, over and drop at the
// cursor. UI thread.
constexpr int kFileDragEnter = 0;
constexpr int kFileDragOver = 1;
constexpr int kFileDragLeave = 2;
constexpr int kFileDragDrop = 3;
PLATFORM_API DWORD WinInjectFileDrag(int phase, const std::vector<std::string>& files, int x, int y, DWORD keys);

// Pixels as 0x00RRGGBB, rows top-down. A window's whole rectangle as its top-level window's
// backing surface holds it (children included); the screen as the top-level windows compose
// it over the desktop colour. False for an invalid window.
PLATFORM_API bool WinReadWindowPixels(HWND hwnd, std::vector<uint32_t>& pixels, int& width, int& height);
PLATFORM_API void WinReadScreenPixels(std::vector<uint32_t>& pixels, int& width, int& height);

// The visible windows, one a line, top-level windows in z-order (topmost first), each followed
// by its children indented by two spaces:
//   hwnd=<h> parent=<h> owner=<h> class="<name>" text="<text>" rect=l,t,r,b client=l,t,r,b id=<n> enabled=0|1
// rectangles in screen coordinates (client: the client area), handles in hex (0 for none),
// texts quoted with \ \" \n \xNN escapes; the first line is "active=<h> focus=<h>".
// With VANTOREL_WINDOW_REPORT=<file> the UI thread writes this text to the file whenever it
// changed (at most every 100 ms, while waiting for messages), replacing the file whole.
PLATFORM_API std::string WinWindowReport();

}  // namespace kwplat
