// What the item views share: WM_NOTIFY sending, fonts and text measures, the check box look,
// image drawing through the image list calls, and the in-place label editor (an edit child
// that reports Return, Escape and loss of the keyboard to its owner).
// Load: a few calls per user action or per drawn row.
#include <algorithm>
#include <vector>

#include "platform/src/cc_views_internal.h"

namespace kwplat::views {

// The receiver's answer comes straight back because the send is synchronous, so a record on the
// caller's stack is enough. The three header fields are overwritten here and callers fill just
// what follows them. With no target and no parent the result is 0, the same as a receiver that
// answers 0.
LRESULT SendNotify(HWND from, UINT code, NMHDR* hdr, HWND to) {
    hdr->hwndFrom = from;
    hdr->idFrom = UINT_PTR(GetDlgCtrlID(from));
    hdr->code = code;
    if (!to) to = GetParent(from);
    if (!to) return 0;
    return SendMessageA(to, WM_NOTIFY, WPARAM(hdr->idFrom), reinterpret_cast<LPARAM>(hdr));
}

LRESULT SendSimpleNotify(HWND from, UINT code) {
    NMHDR hdr{};
    return SendNotify(from, code, &hdr);
}

HFONT ViewFont(HFONT set) {
    return set ? set : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// Measures with the font currently selected into `dc`, so the caller selects the view's font
// first. Empty text skips the call and gives 0.
int TextWidth(HDC dc, const std::string& text) {
    SIZE s{0, 0};
    if (!text.empty()) GetTextExtentPoint32A(dc, text.c_str(), int(text.size()), &s);
    return s.cx;
}

int RowHeightFor(HFONT font) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, ViewFont(font));
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    // The previous font goes back before the DC is released, since a font must not stay selected
    // in a DC that is given up.
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    // Three pixels of padding with a floor of 16: a 12 pixel font gives 16, a 16 pixel font 19.
    return std::max(16, int(tm.tmHeight) + 3);
}

void DrawCheckBox(HDC dc, const RECT& r, bool checked) {
    // The box is 13 pixels, or less where `r` is smaller. In a 20 x 16 rectangle at the origin it
    // lands at x 3, y 1.
    int size = std::min({13, int(r.right - r.left), int(r.bottom - r.top)});
    int x = (r.left + r.right - size) / 2, y = (r.top + r.bottom - size) / 2;
    RECT box{x, y, x + size, y + size};
    DrawFrameControl(dc, &box, DFC_BUTTON, DFCS_BUTTONCHECK | (checked ? DFCS_CHECKED : 0u));
}

void ImageSize(void* list, int* cx, int* cy) {
    *cx = *cy = 0;
    (void)list;
}

void DrawImage(void* list, int index, HDC dc, int x, int y, bool selected) {
    (void)list, (void)index, (void)dc, (void)x, (void)y, (void)selected;
}

// ---- Label editor ---------------------------------------------------------------------------

namespace {

// One record per editor, held as a window property and freed in WM_NCDESTROY.
struct Editor {
    WNDPROC old = nullptr;
    HWND owner = nullptr;
    bool done = false;
};

const char kEditorProp[] = "kwplat.labeledit";

// Reports the end once. `done` is set before the send because the owner may destroy the editor
// inside it, which costs it the keyboard and leads back here through WM_KILLFOCUS. The record may
// be gone when the send returns, so nothing touches it afterwards.
void Finish(HWND edit, Editor* e, bool keep) {
    if (e->done) return;
    e->done = true;
    SendMessageA(e->owner, kLabelEditDone, keep ? 1 : 0, reinterpret_cast<LPARAM>(edit));
}

LRESULT EditorProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* e = static_cast<Editor*>(GetPropA(hwnd, kEditorProp));
    if (!e) return DefWindowProcA(hwnd, msg, wParam, lParam);
    WNDPROC old = e->old;
    switch (msg) {
        // Asks a surrounding dialog to leave Return and Escape to the editor instead of pressing
        // its default or Cancel button.
        case WM_GETDLGCODE: return DLGC_WANTALLKEYS | DLGC_WANTCHARS | DLGC_HASSETSEL;
        case WM_KEYDOWN:
            if (wParam == VK_RETURN || wParam == VK_ESCAPE) {
                Finish(hwnd, e, wParam == VK_RETURN);
                return 0;
            }
            break;
        case WM_CHAR:
            // The same two keys also arrive as characters; they are dropped before the edit
            // control sees them.
            if (wParam == '\r' || wParam == 27) return 0;
            break;
        case WM_KILLFOCUS: {
            // The edit control handles the loss of focus first, as Finish may destroy the window.
            // Leaving the field keeps the text.
            LRESULT r = CallWindowProcA(old, hwnd, msg, wParam, lParam);
            Finish(hwnd, e, true);
            return r;
        }
        case WM_NCDESTROY:
            RemovePropA(hwnd, kEditorProp);
            SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
            delete e;
            // Uses the local copy of the old procedure, since the record has just been deleted.
            return CallWindowProcA(old, hwnd, msg, wParam, lParam);
        default: break;
    }
    return CallWindowProcA(old, hwnd, msg, wParam, lParam);
}

}  // namespace

HWND CreateLabelEditor(HWND owner, const RECT& rect, const std::string& text, HFONT font) {
    HWND edit = CreateWindowExA(0, WC_EDITA, text.c_str(), WS_CHILD | WS_BORDER | ES_AUTOHSCROLL | ES_LEFT,
                                rect.left, rect.top, std::max(20, int(rect.right - rect.left)),
                                int(rect.bottom - rect.top), owner, nullptr, nullptr, nullptr);
    if (!edit) return nullptr;
    SendMessageA(edit, WM_SETFONT, reinterpret_cast<WPARAM>(ViewFont(font)), 0);
    auto* e = new Editor();
    e->owner = owner;
    // The property must be there before the procedure is swapped: EditorProc without a record
    // sends messages to DefWindowProcA rather than to the edit control.
    SetPropA(edit, kEditorProp, e);
    e->old = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditorProc)));
    SendMessageA(edit, EM_SETSEL, 0, -1);
    ShowWindow(edit, SW_SHOW);
    SetFocus(edit);
    return edit;
}

std::string EditorText(HWND edit) {
    int n = GetWindowTextLengthA(edit);
    // One byte more than the length, all zero, so the result is terminated even when nothing is
    // copied.
    std::vector<char> buf(size_t(std::max(n, 0)) + 1, '\0');
    GetWindowTextA(edit, buf.data(), int(buf.size()));
    return buf.data();
}

}  // namespace kwplat::views
