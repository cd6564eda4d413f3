// Shared pieces of the control and dialog tests: a parent window that records the
// notifications its controls send, synthetic input at a control's client coordinates, and
// a dialog template writer.
#pragma once

#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace ctltest {

// Drives windows with injected mouse and key events and collects what their controls report back.
// The input helpers advance the shared clock g_time and pump messages, during which ParentProc
// appends command and scroll notifications to g_notes for a test to compare. MakeParent empties
// that list, so it is called before the input of interest. Separately, Template assembles an
// in-memory dialog template, header first and then item by item.
struct Note {
    UINT msg;
    int id;    // control id (WM_COMMAND) or 0
    int code;  // notification or scroll code
    int pos;   // scroll position (WM_xSCROLL)
    bool operator==(const Note& o) const { return msg == o.msg && id == o.id && code == o.code && pos == o.pos; }
};

inline std::vector<Note> g_notes;

inline LRESULT ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_COMMAND: g_notes.push_back({msg, LOWORD(wParam), HIWORD(wParam), 0}); return 0;
        case WM_HSCROLL:
        case WM_VSCROLL:
            // A null lParam means the window's own scroll bar, recorded as id 0. The cast to short
            // keeps the position's sign: 0xFFFF is recorded as -1.
            g_notes.push_back({msg, lParam ? GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) : 0, LOWORD(wParam),
                               static_cast<short>(HIWORD(wParam))});
            return 0;
        default: return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

inline HWND MakeParent(int w = 400, int h = 300) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ParentProc;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<UINT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = "CtlTestParent";
    // On later calls this fails because the class exists already, which is harmless: the window is
    // created by class name.
    RegisterClassExA(&wc);
    HWND p = CreateWindowExA(0, "CtlTestParent", "", WS_POPUP | WS_VISIBLE, 0, 0, w, h, nullptr, nullptr, nullptr,
                             nullptr);
    SetActiveWindow(p);
    kwtest::PumpMessages();
    g_notes.clear();
    return p;
}

inline DWORD g_time = 1000;

inline POINT ScreenOf(HWND hwnd, int x, int y) {
    POINT p{x, y};
    ClientToScreen(hwnd, &p);
    return p;
}
inline void Press(HWND hwnd, int x, int y) {
    POINT p = ScreenOf(hwnd, x, y);
    // With Release's 10 ms step, successive clicks go down 1410 ms apart, beyond the default 500
    // ms double-click time, so they stay single clicks.
    kwplat::WinInjectMouseMove(p.x, p.y, g_time += 700);
    kwplat::WinInjectMouseButton(0, true, p.x, p.y, g_time += 700);
    kwtest::PumpMessages();
}
inline void MoveTo(HWND hwnd, int x, int y) {
    POINT p = ScreenOf(hwnd, x, y);
    kwplat::WinInjectMouseMove(p.x, p.y, g_time += 10);
    kwtest::PumpMessages();
}
inline void Release(HWND hwnd, int x, int y) {
    POINT p = ScreenOf(hwnd, x, y);
    kwplat::WinInjectMouseButton(0, false, p.x, p.y, g_time += 10);
    kwtest::PumpMessages();
}
inline void Click(HWND hwnd, int x, int y) {
    Press(hwnd, x, y);
    Release(hwnd, x, y);
}
inline void Key(UINT vk, bool pump = true) {
    kwplat::WinInjectKey(vk, true, g_time += 10);
    kwplat::WinInjectKey(vk, false, g_time += 10);
    if (pump) kwtest::PumpMessages();
}
inline void KeyWith(UINT modifier, UINT vk) {
    kwplat::WinInjectKey(modifier, true, g_time += 10);
    // Not pumped yet, so the whole chord, modifier release included, is queued in order before any
    // of it is handled.
    Key(vk, false);
    kwplat::WinInjectKey(modifier, false, g_time += 10);
    kwtest::PumpMessages();
}
inline void Type(HWND hwnd, const std::string& text) {
    // Sent straight to the window, bypassing queue and focus. Unsigned char keeps bytes from 0x80
    // up from being sign-extended.
    for (unsigned char c : text) SendMessageA(hwnd, WM_CHAR, c, 1);
}
inline std::string TextOf(HWND hwnd) {
    char buf[512];
    GetWindowTextA(hwnd, buf, sizeof buf);
    return buf;
}

// A plain dialog template, written field by field.
class Template {
public:
    Template(DWORD style, int cx, int cy, const std::string& caption, int points = 8,
             const std::string& face = "MS Sans Serif") {
        U32(style | DS_SETFONT);
        U32(0);
        // The count sits at offset 8, after two 32-bit fields; Tail rewrites it for each item.
        countAt_ = bytes_.size();
        U16(0);
        U16(0), U16(0), U16(static_cast<unsigned>(cx)), U16(static_cast<unsigned>(cy));
        U16(0), U16(0);
        Text(caption);
        U16(static_cast<unsigned>(points));
        Text(face);
    }
    Template& Item(WORD cls, const std::string& text, int id, DWORD style, int x, int y, int cx, int cy) {
        Head(id, style, x, y, cx, cy);
        // 0xFFFF says that a predefined class ordinal follows instead of a class name.
        U16(0xFFFF), U16(cls);
        return Tail(text);
    }
    // An item of a class given by name (a control registered by a library).
    Template& Item(const std::string& className, const std::string& text, int id, DWORD style, int x, int y, int cx,
                   int cy) {
        Head(id, style, x, y, cx, cy);
        Text(className);
        return Tail(text);
    }
    // The dialog's own position (dialog units), after the style, extended style and count.
    Template& At(int x, int y) {
        // x occupies bytes 10 and 11, y 12 and 13, low byte first: -400 is 0xFE70, stored as 0x70,
        // 0xFE.
        for (int k = 0; k < 2; ++k) {
            const auto v = static_cast<uint16_t>(k ? y : x);
            bytes_[10 + 2 * size_t(k)] = uint8_t(v & 0xFF);
            bytes_[11 + 2 * size_t(k)] = uint8_t(v >> 8);
        }
        return *this;
    }
    // Points into bytes_, so it is valid only while this object lives and no item is added.
    LPCDLGTEMPLATEA Get() const { return reinterpret_cast<LPCDLGTEMPLATEA>(bytes_.data()); }
    std::vector<uint8_t> bytes_;

private:
    // Each item header must start on a 4-byte boundary, so padding comes before anything else.
    void Head(int id, DWORD style, int x, int y, int cx, int cy) {
        while (bytes_.size() % 4) bytes_.push_back(0);
        U32(style | WS_CHILD | WS_VISIBLE);
        U32(0);
        U16(static_cast<unsigned>(x)), U16(static_cast<unsigned>(y)), U16(static_cast<unsigned>(cx)),
            U16(static_cast<unsigned>(cy));
        U16(static_cast<unsigned>(id));
    }
    Template& Tail(const std::string& text) {
        Text(text);
        U16(0);
        ++count_;
        // Only the low byte is patched, which holds for up to 255 items.
        bytes_[countAt_] = static_cast<uint8_t>(count_);
        return *this;
    }
    void U16(unsigned v) {
        bytes_.push_back(static_cast<uint8_t>(v));
        bytes_.push_back(static_cast<uint8_t>(v >> 8));
    }
    void U32(DWORD v) { U16(v & 0xFFFF), U16(v >> 16); }
    // Template strings are UTF-16 even for the ANSI calls; widening each byte suits ASCII, and an
    // empty string becomes just the terminator.
    void Text(const std::string& s) {
        for (unsigned char c : s) U16(c);
        U16(0);
    }
    size_t countAt_ = 0;
    int count_ = 0;
};

}  // namespace ctltest
