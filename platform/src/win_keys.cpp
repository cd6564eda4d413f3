// Keyboard: routing of key events to the focus window, the asynchronous and per-thread key
// state (GetKeyState follows the messages the thread has taken), TranslateMessage's characters
// for a US layout, MapVirtualKeyA and GetKeyNameTextA over the set-1 scan codes.
// Load: tens of key events per second at most.
#include <cctype>
#include <cstring>

#include "platform/src/win_internal.h"

namespace kwplat::win {
namespace {

// Indexed by virtual key: bit 7 is set while the key is down, bit 0 flips on each fresh press.
// KeyRawEvent writes it as raw events arrive, so it can be ahead of a queue's keyState, which
// UpdateThreadKeyState changes from messages.
BYTE g_async[256];  // guarded by WinLock

// Two rows may share a scan code and differ in extended: 0x47 is VK_HOME when extended and
// VK_NUMPAD0 + 7 when not. The lookups take the first matching row, so the order decides if a key
// or a scan code and flag pair is ever repeated.
struct KeyName {
    UINT vk;
    UINT scan;
    bool extended;
    const char* name;
};

// Scan codes and names of the keys that are not letters or digits.
const KeyName kKeys[] = {
    {VK_ESCAPE, 0x01, false, "Esc"},      {VK_BACK, 0x0E, false, "Backspace"},   {VK_TAB, 0x0F, false, "Tab"},
    {VK_RETURN, 0x1C, false, "Enter"},    {VK_CONTROL, 0x1D, false, "Ctrl"},     {VK_SHIFT, 0x2A, false, "Shift"},
    {VK_MENU, 0x38, false, "Alt"},        {VK_SPACE, 0x39, false, "Space"},      {VK_CAPITAL, 0x3A, false, "Caps Lock"},
    {VK_F1, 0x3B, false, "F1"},           {VK_F2, 0x3C, false, "F2"},            {VK_F3, 0x3D, false, "F3"},
    {VK_F4, 0x3E, false, "F4"},           {VK_F5, 0x3F, false, "F5"},            {VK_F6, 0x40, false, "F6"},
    {VK_F7, 0x41, false, "F7"},           {VK_F8, 0x42, false, "F8"},            {VK_F9, 0x43, false, "F9"},
    {VK_F10, 0x44, false, "F10"},         {VK_F11, 0x57, false, "F11"},          {VK_F12, 0x58, false, "F12"},
    {VK_NUMLOCK, 0x45, true, "Num Lock"}, {VK_SCROLL, 0x46, false, "Scroll Lock"},
    {VK_HOME, 0x47, true, "Home"},        {VK_UP, 0x48, true, "Up"},             {VK_PRIOR, 0x49, true, "Page Up"},
    {VK_LEFT, 0x4B, true, "Left"},        {VK_RIGHT, 0x4D, true, "Right"},       {VK_END, 0x4F, true, "End"},
    {VK_DOWN, 0x50, true, "Down"},        {VK_NEXT, 0x51, true, "Page Down"},    {VK_INSERT, 0x52, true, "Insert"},
    {VK_DELETE, 0x53, true, "Delete"},    {VK_DIVIDE, 0x35, true, "Num /"},      {VK_MULTIPLY, 0x37, false, "Num *"},
    {VK_SUBTRACT, 0x4A, false, "Num -"},  {VK_ADD, 0x4E, false, "Num +"},        {VK_DECIMAL, 0x53, false, "Num Del"},
    {VK_NUMPAD0 + 7, 0x47, false, "Num 7"}, {VK_NUMPAD0 + 8, 0x48, false, "Num 8"}, {VK_NUMPAD0 + 9, 0x49, false, "Num 9"},
    {VK_NUMPAD0 + 4, 0x4B, false, "Num 4"}, {VK_NUMPAD0 + 5, 0x4C, false, "Num 5"}, {VK_NUMPAD0 + 6, 0x4D, false, "Num 6"},
    {VK_NUMPAD0 + 1, 0x4F, false, "Num 1"}, {VK_NUMPAD0 + 2, 0x50, false, "Num 2"}, {VK_NUMPAD0 + 3, 0x51, false, "Num 3"},
    {VK_NUMPAD0, 0x52, false, "Num 0"},   {VK_OEM_MINUS, 0x0C, false, "-"},      {VK_OEM_PLUS, 0x0D, false, "="},
    {VK_OEM_4, 0x1A, false, "["},         {VK_OEM_6, 0x1B, false, "]"},          {VK_OEM_1, 0x27, false, ";"},
    {VK_OEM_7, 0x28, false, "'"},         {VK_OEM_3, 0x29, false, "`"},          {VK_OEM_5, 0x2B, false, "\\"},
    {VK_OEM_COMMA, 0x33, false, ","},     {VK_OEM_PERIOD, 0x34, false, "."},     {VK_OEM_2, 0x35, false, "/"},
    {VK_RCONTROL, 0x1D, true, "Right Ctrl"}, {VK_RMENU, 0x38, true, "Right Alt"}, {VK_RSHIFT, 0x36, false, "Right Shift"},
};

// The index is the scan code less 0x10, so the zero bytes must stay: they hold the places of the
// keys between the rows. A sits at index 14, hence 0x1E, and Z at index 28, hence 0x2C.
const char kLetterRows[] = "QWERTYUIOP\0\0\0\0ASDFGHJKL\0\0\0\0\0ZXCVBNM";  // from scan code 0x10

// Letters and digits are computed, left-hand modifiers get the code of their generic key, and the
// rest come from kKeys. Returns 0 for an unknown key; *extended is set on every path.
UINT VkToScan(UINT vk, bool* extended) {
    *extended = false;
    if (vk >= 'A' && vk <= 'Z')
        for (UINT i = 0; i < sizeof kLetterRows - 1; ++i)
            if (static_cast<UINT>(kLetterRows[i]) == vk) return 0x10 + i;
    if (vk >= '1' && vk <= '9') return 0x02 + (vk - '1');
    if (vk == '0') return 0x0B;
    if (vk == VK_LSHIFT) return 0x2A;
    if (vk == VK_LCONTROL) return 0x1D;
    if (vk == VK_LMENU) return 0x38;
    for (const KeyName& k : kKeys)
        if (k.vk == vk) {
            *extended = k.extended;
            return k.scan;
        }
    return 0;
}

// The inverse of VkToScan, with 0 for an unknown code. Letters and digits are matched without
// regard to extended.
UINT ScanToVk(UINT scan, bool extended) {
    if (scan >= 0x10 && scan < 0x10 + sizeof kLetterRows - 1 && kLetterRows[scan - 0x10]) return kLetterRows[scan - 0x10];
    if (scan >= 0x02 && scan <= 0x0A) return '1' + (scan - 0x02);
    if (scan == 0x0B) return '0';
    for (const KeyName& k : kKeys)
        if (k.scan == scan && k.extended == extended) return k.vk;
    // The second pass ignores the extended flag, so that an extended 0x1C (the numpad's Enter)
    // still gives VK_RETURN and a plain 0x45 gives VK_NUMLOCK. It must follow the exact pass, or
    // 0x53 would give VK_DELETE for the numpad key too.
    for (const KeyName& k : kKeys)
        if (k.scan == scan) return k.vk;
    return 0;
}

// Folds left and right modifiers into the key that messages and CharFor work with; other keys pass
// through unchanged.
UINT Generic(UINT vk) {
    if (vk == VK_LSHIFT || vk == VK_RSHIFT) return VK_SHIFT;
    if (vk == VK_LCONTROL || vk == VK_RCONTROL) return VK_CONTROL;
    if (vk == VK_LMENU || vk == VK_RMENU) return VK_MENU;
    return vk;
}

void SetDown(BYTE* state, UINT vk, bool down) {
    vk &= 0xFF;
    if (down) {
        // Testing bit 7 first keeps auto-repeat from flipping the toggle. For Caps Lock from 0x00:
        // press gives 0x81, a repeat leaves 0x81, release gives 0x01 (on), the next press 0x80 and
        // its release 0x00 (off).
        if (!(state[vk] & 0x80)) state[vk] ^= 1;  // the toggle flips on each press
        state[vk] |= 0x80;
    } else {
        state[vk] &= 0x7F;
    }
}

// The character a key makes with the given state (US layout), or 0.
UINT CharFor(UINT vk, const BYTE* state) {
    bool shift = state[VK_SHIFT] & 0x80;
    bool caps = state[VK_CAPITAL] & 1;
    bool ctrl = state[VK_CONTROL] & 0x80;
    if (vk >= 'A' && vk <= 'Z') {
        // Ctrl wins over Shift and Caps Lock: Ctrl+A gives 1, Ctrl+Z gives 26.
        if (ctrl) return vk - 'A' + 1;
        // Shift and Caps Lock cancel each other: either one alone gives the capital, both or
        // neither the small letter.
        return (shift != caps) ? vk : vk - 'A' + 'a';
    }
    if (ctrl) return 0;
    // The string is indexed by digit and starts at 0, so Shift+2 picks index 2, '@'.
    if (vk >= '0' && vk <= '9') return shift ? static_cast<UINT>(")!@#$%^&*("[vk - '0']) : vk;
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return '0' + (vk - VK_NUMPAD0);
    switch (vk) {
        case VK_SPACE: return ' ';
        case VK_RETURN: return '\r';
        case VK_BACK: return 8;
        case VK_TAB: return '\t';
        case VK_ESCAPE: return 0x1B;
        case VK_MULTIPLY: return '*';
        case VK_ADD: return '+';
        case VK_SUBTRACT: return '-';
        case VK_DECIMAL: return '.';
        case VK_DIVIDE: return '/';
        case VK_OEM_1: return shift ? ':' : ';';
        case VK_OEM_PLUS: return shift ? '+' : '=';
        case VK_OEM_COMMA: return shift ? '<' : ',';
        case VK_OEM_MINUS: return shift ? '_' : '-';
        case VK_OEM_PERIOD: return shift ? '>' : '.';
        case VK_OEM_2: return shift ? '?' : '/';
        case VK_OEM_3: return shift ? '~' : '`';
        case VK_OEM_4: return shift ? '{' : '[';
        case VK_OEM_5: return shift ? '|' : '\\';
        case VK_OEM_6: return shift ? '}' : ']';
        case VK_OEM_7: return shift ? '"' : '\'';
        default: return 0;
    }
}

}  // namespace

BYTE* AsyncKeys() { return g_async; }

// Turns one raw event into a key message and picks its window. It touches g_async without locking,
// so the caller must hold WinLock. The target can still be null afterwards, when there is neither
// a focus nor an active window.
void KeyRawEvent(const RawEvent& ev, MSG* msg, HWND* target) {
    bool down = ev.kind == RawKind::KeyDown;
    UINT vk = ev.vk & 0xFF;
    // Has to be read before SetDown changes the byte; it becomes bit 30 of lParam, which tells a
    // repeat from a first press.
    bool wasDown = (g_async[vk] & 0x80) != 0;
    SetDown(g_async, vk, down);
    // A sided key also moves its generic key, because the modifier tests below read VK_MENU and
    // VK_CONTROL.
    if (Generic(vk) != vk) SetDown(g_async, Generic(vk), down);
    bool alt = (g_async[VK_MENU] & 0x80) != 0;
    bool ctrl = (g_async[VK_CONTROL] & 0x80) != 0;
    HWND focus = FocusWindow();
    *target = FromHandle(focus) ? focus : nullptr;
    // Alt is read after the update, so the press of Alt itself is already a system key. Ctrl with
    // Alt stays an ordinary key; F10 is a system key even alone.
    bool sys = (alt && !ctrl) || vk == VK_F10;
    if (!*target) {
        *target = GetActiveWindow();  // no focus: the active window hears system keys
        sys = true;
    }
    bool extended;
    // An event without a scan code gets one from the table, along with its extended flag: VK_UP
    // gives 0x48, extended. The variable is unset until one of the two branches below has run.
    UINT scan = ev.scan ? ev.scan : VkToScan(vk, &extended);
    if (ev.scan) extended = ev.extended;
    else extended = extended || ev.extended;  // numpad Enter: VK_RETURN's scan code, extended
    msg->message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    msg->wParam = Generic(vk);
    // Repeat count 1, scan code in bits 16 to 23, then extended, Alt, previous state and release
    // flags. For A (0x1E) without Alt: first press 0x001E0001, repeat 0x401E0001, release
    // 0xC01E0001.
    msg->lParam = static_cast<LPARAM>(1u | ((scan & 0xFF) << 16) | (extended ? 1u << 24 : 0u) | (alt ? 1u << 29 : 0u) |
                                      (wasDown || !down ? 1u << 30 : 0u) | (down ? 0u : 1u << 31));
    msg->time = ev.time;
}

// Applies a message to the key state of its queue. Readers of keyState take WinLock, so the caller
// must hold it here. Character messages fall in the key range too but change nothing.
void UpdateThreadKeyState(Queue* q, const MSG& msg) {
    if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) {
        bool down = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
        if (msg.message == WM_KEYDOWN || msg.message == WM_KEYUP || msg.message == WM_SYSKEYDOWN ||
            msg.message == WM_SYSKEYUP) {
            SetDown(q->keyState, static_cast<UINT>(msg.wParam), down);
            // Bit 29 says whether Alt was down at the event, which corrects VK_MENU if Alt changed
            // while another queue got the keys. A message for Alt itself is not cleared here, as
            // SetDown has just handled it.
            bool alt = (msg.lParam >> 29) & 1;
            if (alt)
                q->keyState[VK_MENU] |= 0x80;
            else if (msg.wParam != VK_MENU)
                q->keyState[VK_MENU] &= 0x7F;
        }
        return;
    }
    if (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST && msg.message != WM_MOUSEWHEEL) {
        // The MK_ flags carry the state of all three buttons, so any mouse message but the wheel
        // also repairs a press or release this queue did not see.
        SetDown(q->keyState, VK_LBUTTON, msg.wParam & MK_LBUTTON);
        SetDown(q->keyState, VK_RBUTTON, msg.wParam & MK_RBUTTON);
        SetDown(q->keyState, VK_MBUTTON, msg.wParam & MK_MBUTTON);
    }
}

}  // namespace kwplat::win

using namespace kwplat::win;
using kwplat::WaitLock;
using namespace kwplat;

extern "C" {

SHORT GetKeyState(int virtualKey) {
    Queue* q = CurrentQueue();
    Lock lock(WinLock());
    BYTE s = q->keyState[virtualKey & 0xFF];
    // Bit 7 moves to bit 15, making the result negative while the key is down; bit 0 is the
    // toggle. A state of 0x81 returns 0x8001.
    return static_cast<SHORT>(((s & 0x80) ? 0x8000 : 0) | (s & 1));
}

SHORT GetAsyncKeyState(int virtualKey) {
    Lock lock(WinLock());
    return static_cast<SHORT>((g_async[virtualKey & 0xFF] & 0x80) ? 0x8000 : 0);
}

// The caller's buffer must hold 256 bytes, one for each virtual key.
BOOL GetKeyboardState(BYTE* state) {
    if (!state) return FALSE;
    Queue* q = CurrentQueue();
    Lock lock(WinLock());
    memcpy(state, q->keyState, 256);
    return TRUE;
}

UINT MapVirtualKeyA(UINT code, UINT mapType) {
    bool extended;
    static const BYTE none[256] = {};
    switch (mapType) {
        // Folding first gives both sides of a modifier one code: VK_RSHIFT maps to 0x2A, not to
        // its own 0x36.
        case MAPVK_VK_TO_VSC: return VkToScan(Generic(code), &extended);
        case MAPVK_VSC_TO_VK: return Generic(ScanToVk(code & 0xFF, false));
        case MAPVK_VSC_TO_VK_EX: {
            if ((code & 0xFF) == 0x36) return VK_RSHIFT;
            // Needed because kKeys lists 0x2A as plain VK_SHIFT, while this mapping tells the
            // sides apart.
            if ((code & 0xFF) == 0x2A) return VK_LSHIFT;
            return ScanToVk(code & 0xFF, (code & 0xFF00) == 0xE000);
        }
        case MAPVK_VK_TO_CHAR: {
            // With no modifier down, letters come out small, so the next line raises them: 'A'
            // gives 'a', then 'A'. Keys without a character give 0.
            UINT c = CharFor(code, none);
            return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
        }
        default: return 0;
    }
}

// Reads the scan code and extended flag from an lParam as KeyRawEvent builds it. An unknown key
// leaves an empty string and returns 0.
int GetKeyNameTextA(LONG lParam, LPSTR buffer, int size) {
    if (!buffer || size <= 0) return 0;
    UINT scan = (static_cast<DWORD>(lParam) >> 16) & 0xFF;
    bool extended = (static_cast<DWORD>(lParam) >> 24) & 1;
    char one[2] = {0, 0};
    const char* name = nullptr;
    UINT vk = ScanToVk(scan, extended);
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) {
        one[0] = static_cast<char>(vk);
        name = one;
    } else {
        // Both scan code and flag must match here, since they decide the name: 0x53 is "Delete"
        // when extended and "Num Del" when not.
        for (const KeyName& k : kKeys)
            if (k.scan == scan && k.extended == extended) {
                name = k.name;
                break;
            }
    }
    if (!name) {
        buffer[0] = 0;
        return 0;
    }
    int n = static_cast<int>(strlen(name));
    // Leaves room for the terminator, which the result does not count: "Page Down" in a buffer of
    // 5 becomes "Page" and returns 4.
    if (n > size - 1) n = size - 1;
    memcpy(buffer, name, static_cast<size_t>(n));
    buffer[n] = 0;
    return n;
}

// Relies on UpdateThreadKeyState having applied this message and those before it, since the
// character depends on the queue's Shift, Ctrl and Caps Lock. Returns TRUE for any key message,
// even if no character is posted.
BOOL TranslateMessage(const MSG* msg) {
    if (!msg) return FALSE;
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) {
        return msg->message == WM_KEYUP || msg->message == WM_SYSKEYUP;
    }
    Queue* q = CurrentQueue();
    UINT c;
    {
        Lock lock(WinLock());
        c = CharFor(static_cast<UINT>(msg->wParam), q->keyState);
    }
    // The character message keeps the key's lParam and goes to the same window; a system key
    // yields WM_SYSCHAR.
    if (c) PostMessageA(msg->hwnd, msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, c, msg->lParam);
    return TRUE;
}

}  // extern "C"
