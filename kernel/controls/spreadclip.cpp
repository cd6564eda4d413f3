// The spread's clipboard and undo commands: the control only passes the current range, the
// data source's formats, the handles it makes and the locked block of a paste; what the data
// means is the data source's. Called from the window procedure on the UI thread.
#include <algorithm>

#include "kernel/controls/spreadimpl.h"
#include "platform/clipboard.h"
#include "platform/controls.h"
#include "platform/memory.h"

namespace kwspr {
namespace {

// Posts instead of sending, so the owner hears of the command after the current message returns,
// with KWSPRN_CMDDONE queued ahead of KWSPRN_CHANGED.
void CommandDone(Spread* s) {
    PostMessageA(s->hwnd, KWSPRM_NOTIFY, KWSPRN_CMDDONE, 0);
    PostMessageA(s->hwnd, KWSPRM_NOTIFY, KWSPRN_CHANGED, 0);
}

}  // namespace

// Zero flags mean that nothing changed. Any other value repaints the whole control, whichever cell
// or row bits are set; KWSPU_ROWCOUNT also posts a refresh.
void RepaintBy(Spread* s, LONG_PTR flags) {
    if (!flags) return;
    if (flags & KWSPU_ROWCOUNT) PostRefresh(s);
    InvalidateAll(s);
}

void CopyOrCut(Spread* s, UINT command) {
    const tKWSPREADRANGE r = RangeForCommands(s);
    UINT formats[10]{};
    // The count bounds the loop over the ten-entry array, so a negative or larger answer from the
    // data source is cut to 0..10.
    const int n = std::clamp(s->data.GetClipFormats(&s->data, &r, formats, 10, command), 0, 10);
    if (!n || !OpenClipboard(s->hwnd)) return;
    bool emptied = false;
    for (int i = n - 1; i >= 0; --i) {
        auto h = reinterpret_cast<HANDLE>(s->data.ClipCommand(&s->data, &r, &formats[i], nullptr, command));
        if (!h) continue;
        // The clipboard is emptied only once a first handle exists, so a command that yields no
        // data leaves the earlier contents alone.
        if (!emptied) EmptyClipboard(), emptied = true;
        SetClipboardData(formats[i], h);
    }
    // The cells are cleared only if at least one format yielded a handle; a cut that produced
    // nothing must not lose data.
    if (command == WM_CUT && emptied) {
        RepaintBy(s, s->data.ClipCommand(&s->data, &r, formats, nullptr, WM_CLEAR));
        CommandDone(s);
    }
    CloseClipboard();
}

void Paste(Spread* s) {
    const tKWSPREADRANGE r = RangeForCommands(s);
    UINT formats[10]{};
    const int n = std::clamp(s->data.GetClipFormats(&s->data, &r, formats, 10, WM_PASTE), 0, 10);
    if (!n || !OpenClipboard(s->hwnd)) return;
    LONG_PTR flags = 0;
    // The data source's order is the preference: if only formats[1] is on the clipboard, index 0
    // is skipped, index 1 is pasted and the loop ends.
    for (int i = 0; i < n; ++i) {
        HANDLE h = GetClipboardData(formats[i]);
        if (!h) continue;
        // The block's own size bounds every read: the data may come from another program.
        const tKWSPREADPASTE paste{GlobalLock(h), GlobalSize(h)};
        if (paste.data) flags = s->data.ClipCommand(&s->data, &r, &formats[i], &paste, WM_PASTE);
        GlobalUnlock(h);
        PostMessageA(s->hwnd, KWSPRM_NOTIFY, KWSPRN_CMDDONE, 0);
        break;
    }
    CloseClipboard();
    RepaintBy(s, flags);
    CommandDone(s);
}

void SimpleCommand(Spread* s, UINT command) {
    const tKWSPREADRANGE r = RangeForCommands(s);
    const LONG_PTR flags = s->data.ClipCommand(&s->data, &r, nullptr, nullptr, command);
    RepaintBy(s, flags);
    if (flags && command != WM_DESTROYCLIPBOARD) CommandDone(s);
}

// The bits are 0x10 undo, 0x08 clear, 0x04 paste, 0x02 copy and 0x01 cut. While a cell is being
// edited the edit control answers, otherwise the data source does.
LRESULT EditCommands(Spread* s) {
    if (s->state == kEditing) {
        LRESULT out = 0;
        if (SendMessageA(s->edit, EM_CANUNDO, 0, 0)) out |= 0x10;
        DWORD a = 0, b = 0;
        SendMessageA(s->edit, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
        if (a != b) out |= 0x0A;
        if (IsClipboardFormatAvailable(CF_TEXT)) out |= 0x04;
        return out;
    }
    if (!HasData(s)) return 0;
    const tKWSPREADRANGE r = RangeForCommands(s);
    LRESULT out = 0;
    const struct {
        UINT command;
        LRESULT bit;
    } kBits[] = {{WM_UNDO, 0x10}, {WM_CLEAR, 0x08}, {WM_COPY, 0x02}, {WM_CUT, 0x01}};
    for (const auto& b : kBits) {
        UINT formats[10]{};
        if (s->data.GetClipFormats(&s->data, &r, formats, 10, b.command)) out |= b.bit;
    }
    UINT formats[10]{};
    const int n = std::clamp(s->data.GetClipFormats(&s->data, &r, formats, 10, WM_PASTE), 0, 10);
    // Paste needs both sides: a format the data source accepts and the clipboard holding it now.
    for (int i = 0; i < n; ++i)
        if (IsClipboardFormatAvailable(formats[i])) out |= 0x04;
    return out;
}

}  // namespace kwspr
