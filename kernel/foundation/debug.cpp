// Debug output. The file target opens the profile's "LogToFilePath" once and appends to it, so
// that a new run never leaves old lines mixed into its own. The serial default "COM1" is the
// first serial device here. The caller's text is never extended in place: line ends are
// written separately; texts for a device control code end in a bare line feed. The screen
// target draws a box of lines straight onto the desktop at the bottom of the screen, without
// a window of its own.
#include "kernel/foundation/debug.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/gdi.h"
#include "platform/handle.h"
#include "platform/profile.h"
#include "platform/window.h"

namespace {

char g_path[MAX_PATH] = "";
HANDLE g_file = INVALID_HANDLE_VALUE;
DWORD g_ioctl = 0;

HANDLE OpenTarget(const char* path) {
    return CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void OpenOnce() {
    if (g_path[0]) return;
    GetProfileStringA("Debug", "LogToFilePath", "COM1", g_path, sizeof g_path);
    if (!g_path[0]) std::strcpy(g_path, "COM1");
    if (std::strcmp(g_path, "COM1") == 0 || std::strcmp(g_path, "AUX") == 0) {
        // Serial port names of the profile map to the system's first serial device; a plain
        // file of that name is never created in the current folder.
        g_file = OpenTarget("/dev/ttyS0");
    } else {
        g_file = OpenTarget(g_path);
        if (g_file != INVALID_HANDLE_VALUE) {
            LARGE_INTEGER zero{};
            SetFilePointerEx(g_file, zero, nullptr, FILE_END);
        }
    }
    char code[32];
    GetProfileStringA("Debug", "DeviceIoctl", "0", code, sizeof code);
    g_ioctl = static_cast<DWORD>(std::strtoul(code, nullptr, 10));
}

// The screen box (all 0 until first drawn) and the text cursor inside it.
RECT g_box{};
POINT g_cursor{};

// The box along the bottom of the screen: grey, framed in black just outside, and its
// inside one pixel smaller than what was filled.
void OpenBox(HDC dc, int line) {
    RECT clip{};
    GetClipBox(dc, &clip);
    g_box = clip;
    g_box.left = 1;
    g_box.right = clip.right - 20;
    const int lines = static_cast<int>(GetProfileIntA("Debug", "LogToScreenLines", 5));
    if (lines > 0) g_box.top = std::max(clip.top, static_cast<LONG>(g_box.bottom - lines * line));
    const int width = g_box.right - g_box.left, height = g_box.bottom - g_box.top;
    PatBlt(dc, g_box.left, g_box.top, width, height, PATCOPY);
    PatBlt(dc, g_box.left - 1, g_box.top - 1, width + 2, 1, BLACKNESS);
    PatBlt(dc, g_box.left - 1, g_box.bottom, width + 2, 1, BLACKNESS);
    PatBlt(dc, g_box.left - 1, g_box.top, 1, height, BLACKNESS);
    PatBlt(dc, g_box.right, g_box.top, 1, height, BLACKNESS);
    g_box.left += 1;
    g_box.top += 1;
    g_box.right -= 1;
    g_box.bottom -= 1;
    g_cursor = POINT{g_box.left, g_box.top};
}

void ScreenWrite(const char* text, BOOL newLine) {
    HDC dc = GetDC(nullptr);
    if (!dc) return;
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(ANSI_FIXED_FONT));
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(LTGRAY_BRUSH));
    SIZE digit{};
    GetTextExtentPoint32A(dc, "0", 1, &digit);
    const int line = std::max(1, static_cast<int>(digit.cy));
    if (g_box.left == g_box.right) OpenBox(dc, line);
    const int n = static_cast<int>(std::strlen(text));
    SIZE extent{};
    GetTextExtentPoint32A(dc, text, n, &extent);
    PatBlt(dc, g_cursor.x, g_cursor.y, extent.cx + 2, line, WHITENESS);
    TextOutA(dc, g_cursor.x, g_cursor.y, text, n);
    if (newLine) {
        g_cursor.x = g_box.left;
        g_cursor.y += line;
    } else {
        g_cursor.x += extent.cx;
    }
    if (g_cursor.x >= g_box.right || g_cursor.y + line > g_box.bottom) g_cursor = POINT{g_box.left, g_box.top};
    // In a box of several lines the grey rest of the line shows where the next text goes.
    if (g_box.bottom - g_box.top > 2 * line)
        PatBlt(dc, g_cursor.x, g_cursor.y, g_box.right - g_cursor.x, line, PATCOPY);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldFont);
    ReleaseDC(nullptr, dc);
}

void Write(const char* data, DWORD n) {
    DWORD put = 0;
    if (n) WriteFile(g_file, data, n, &put, nullptr);
}

}  // namespace

void KwDebugString(char* text, BOOL newLine, int target) {
    if (!text) return;
    if (target != KWDEBUG_TOFILE) {
        ScreenWrite(text, newLine);
        return;
    }
    OpenOnce();
    if (g_file == INVALID_HANDLE_VALUE) return;
    if (g_ioctl) {
        // A debug device takes each text with a bare line feed through its control code. No
        // device here knows such codes: the same bytes then go to the target as written text,
        // so that the lines are not lost.
        std::string line(text);
        if (newLine) line += '\n';
        DWORD got = 0;
        if (!DeviceIoControl(g_file, g_ioctl, line.data(), static_cast<DWORD>(line.size()), nullptr, 0, &got,
                             nullptr) &&
            GetLastError() == ERROR_NOT_SUPPORTED)
            Write(line.data(), static_cast<DWORD>(line.size()));
        return;
    }
    Write(text, static_cast<DWORD>(std::strlen(text)));
    if (newLine) Write("\r\n", 2);
}

void KwDebug_Reset() {
    if (g_file != INVALID_HANDLE_VALUE) CloseHandle(g_file);
    g_file = INVALID_HANDLE_VALUE;
    g_path[0] = 0;
    g_ioctl = 0;
    g_box = RECT{};
    g_cursor = POINT{};
}
