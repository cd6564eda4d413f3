// The extended combo box ("ComboBoxEx32"): a combo box child (platform/src/ctl_combo.cpp) whose
// items carry an image, a selected image, an indent and data, drawn by this control as the
// combo's owner. Owns the item records, the CBEM_* messages, CB_* passed on to the combo, the
// combo's WM_COMMAND notifications re-addressed to the parent, and the edit field's
// CBEN_BEGINEDIT / CBEN_ENDEDIT (Return, Escape, loss of focus, drop-down).
// Load: lists of tens to hundreds of entries; a message per user action.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/src/cc_views_internal.h"
#include "platform/text.h"

namespace kwplat::views {
namespace {

// Wraps a real combo box in a host window and keeps a parallel list of records, where entries[i]
// describes the combo's string i. Messages to the host go through ComboExProc, which edits the
// records and the combo together in InsertEntry, DeleteEntry and SetEntry, or passes the message
// on. The combo and its edit field are subclassed, and a window property leads their procedures
// back to the same ComboEx record. Create must run before the parts are used, and the record is
// freed in the host's WM_NCDESTROY, after the children have let go of it.
constexpr int kIndentStep = 10;  // pixels per indent level in the dropped list
constexpr int kTextMax = CBEMAXSTRLEN;

struct Entry {
    std::string text;
    // When set, the parent supplies the text on demand through CBEN_GETDISPINFO and the combo
    // holds an empty string for this entry.
    bool callback = false;
    // An image of -1 means none; a selImage of -1 makes the selected row fall back to image.
    int image = -1, selImage = -1, overlay = -1, indent = 0;
    LPARAM lParam = 0;
};

struct ComboEx {
    HWND hwnd = nullptr;
    HWND combo = nullptr;
    // Null for a drop-down list, which has no edit field, and again once the edit is destroyed.
    HWND edit = nullptr;
    // The procedures that were in place before subclassing. Unhandled messages go on to them, and
    // they are put back when the part is destroyed.
    WNDPROC comboProc = nullptr;
    WNDPROC editProc = nullptr;
    DWORD style = 0;
    std::vector<Entry> entries;
    HIMAGELIST images = nullptr;
    HFONT font = nullptr;
    bool editing = false;      // CBEN_BEGINEDIT sent, CBEN_ENDEDIT not yet
    bool editChanged = false;  // the field's text was typed since the last selection
    int fieldImage = -1;       // image shown beside the field when nothing is selected
};

const char kProp[] = "kwplat.comboex";

ComboEx* Get(HWND hwnd) {
    return reinterpret_cast<ComboEx*>(GetWindowLongPtrA(hwnd, 0));
}
// Returns null once the property is removed, and the part procedures then use the default
// handling.
ComboEx* FromPart(HWND part) {
    return static_cast<ComboEx*>(GetPropA(part, kProp));
}

LRESULT C(ComboEx& c, UINT msg, WPARAM w = 0, LPARAM l = 0) {
    return SendMessageA(c.combo, msg, w, l);
}
bool Valid(const ComboEx& c, INT_PTR i) {
    return i >= 0 && i < INT_PTR(c.entries.size());
}

int ImageWidth(ComboEx& c) {
    int cx, cy;
    ImageSize(c.images, &cx, &cy);
    return cx;
}

// Returns a copy, because the notification lets the parent change the entries and a reference into
// the vector might not survive that. The index must be valid on entry.
std::string EntryText(ComboEx& c, int i) {
    Entry& e = c.entries[size_t(i)];
    if (!e.callback) return e.text;
    char buf[kTextMax + 1] = {};
    NMCOMBOBOXEXA nm{};
    nm.ceItem.mask = CBEIF_TEXT;
    nm.ceItem.iItem = i;
    nm.ceItem.pszText = buf;
    nm.ceItem.cchTextMax = kTextMax;
    nm.ceItem.lParam = e.lParam;
    SendNotify(c.hwnd, CBEN_GETDISPINFOA, &nm.hdr);
    // The parent may fill buf or point pszText at its own string. A null pointer, or the callback
    // marker left in place, counts as empty text.
    const char* s = nm.ceItem.pszText && nm.ceItem.pszText != LPSTR_TEXTCALLBACKA ? nm.ceItem.pszText : "";
    std::string text(s, strnlen(s, kTextMax));
    // The parent can ask for its answer to be kept, which turns this into an ordinary text entry.
    // The index is checked again because the handler may have deleted items.
    if ((nm.ceItem.mask & CBEIF_DI_SETITEM) && Valid(c, i))
        c.entries[size_t(i)].text = text, c.entries[size_t(i)].callback = false;
    return text;
}

// Moves the edit right of the image, after the combo box has placed it.
void PlaceEdit(ComboEx& c) {
    if (!c.edit) return;
    int w = ImageWidth(c);
    // With no image width the edit stays where the combo box put it.
    if (!w) return;
    RECT er;
    GetWindowRect(c.edit, &er);
    POINT p{er.left, er.top};
    ScreenToClient(c.combo, &p);
    RECT cr;
    GetClientRect(c.combo, &cr);
    // The image starts at x = 3, where DrawFieldImage draws it, and 4 pixels of gap follow. A
    // 16-pixel image puts the edit at 23, while its right edge stays where it was.
    int left = 3 + w + 4;
    int right = p.x + (er.right - er.left);
    MoveWindow(c.edit, left, p.y, std::max(0, right - left), er.bottom - er.top, TRUE);
}

int FieldHeight(ComboEx& c) {
    int cx, cy;
    ImageSize(c.images, &cx, &cy);
    // The taller of text and image wins: a row height of 16 and an image 16 high give max(14, 18)
    // = 18.
    return std::max(RowHeightFor(c.font) - 2, cy + 2);
}

// Gives the host the combo's height and keeps its own width. The comparison avoids a needless
// resize, which would come back as WM_SIZE and size the combo again.
void FitToCombo(ComboEx& c) {
    RECT cr, mine;
    GetWindowRect(c.combo, &cr);
    GetWindowRect(c.hwnd, &mine);
    if (cr.bottom - cr.top != mine.bottom - mine.top)
        SetWindowPos(c.hwnd, nullptr, 0, 0, mine.right - mine.left, cr.bottom - cr.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Sends the entry's data but not its text. An index outside the list is still reported, with the
// other fields left at zero.
void NotifyItem(ComboEx& c, UINT code, int i) {
    NMCOMBOBOXEXA nm{};
    nm.ceItem.mask = CBEIF_LPARAM | CBEIF_IMAGE | CBEIF_SELECTEDIMAGE | CBEIF_INDENT;
    nm.ceItem.iItem = i;
    if (Valid(c, i)) {
        const Entry& e = c.entries[size_t(i)];
        nm.ceItem.lParam = e.lParam;
        nm.ceItem.iImage = e.image;
        nm.ceItem.iSelectedImage = e.selImage;
        nm.ceItem.iIndent = e.indent;
    }
    SendNotify(c.hwnd, code, &nm.hdr);
}

// Ends an edit session with CBEN_ENDEDIT; `why` is a CBENF_* reason.
void EndEdit(ComboEx& c, int why) {
    if (!c.editing) return;
    // Cleared before the parent is notified, so a focus change or drop-down caused by its handler
    // cannot end the same session twice.
    c.editing = false;
    NMCBEENDEDITA nm{};
    nm.fChanged = c.editChanged;
    char text[CBEMAXSTRLEN] = {};
    if (c.edit) GetWindowTextA(c.edit, text, sizeof text);
    memcpy(nm.szText, text, sizeof text);
    int sel = int(C(c, CB_GETCURSEL));
    // Typed text is looked up among the combo's strings, giving the matching index or CB_ERR when
    // none is equal. Untouched text reports the current selection.
    nm.iNewSelection = c.editChanged ? int(C(c, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(text))) : sel;
    nm.iWhy = why;
    SendNotify(c.hwnd, CBEN_ENDEDITA, &nm.hdr);
}

// Does nothing while a session is open, so the focus paths that lead here from the edit and from
// the combo's WM_COMMAND produce one notification.
void BeginEdit(ComboEx& c) {
    if (c.editing) return;
    c.editing = true;
    SendSimpleNotify(c.hwnd, CBEN_BEGINEDIT);
}

LRESULT EditPartProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    ComboEx* c = FromPart(hwnd);
    if (!c) return DefWindowProcA(hwnd, msg, wParam, lParam);
    // Read before the message is handled, so the call at the end does not depend on the record
    // still being there.
    WNDPROC old = c->editProc;
    switch (msg) {
        case WM_SETFOCUS: {
            LRESULT r = CallWindowProcA(old, hwnd, msg, wParam, lParam);
            BeginEdit(*c);
            return r;
        }
        case WM_KILLFOCUS: {
            LRESULT r = CallWindowProcA(old, hwnd, msg, wParam, lParam);
            // Focus moving to the combo box or its list is still the same edit.
            HWND to = reinterpret_cast<HWND>(wParam);
            if (to != c->combo && to != c->hwnd) EndEdit(*c, CBENF_KILLFOCUS);
            return r;
        }
        case WM_KEYDOWN:
            if (wParam == VK_RETURN) {
                EndEdit(*c, CBENF_RETURN);
                // Reset after the notification, because EndEdit reports the flag and uses it to
                // choose the new selection.
                c->editChanged = false;
                BeginEdit(*c);  // the field keeps the keyboard: a new session starts
                return 0;
            }
            // While the list is dropped, Escape goes on to the edit's previous procedure and the
            // session stays open.
            if (wParam == VK_ESCAPE && !C(*c, CB_GETDROPPEDSTATE)) {
                EndEdit(*c, CBENF_ESCAPE);
                c->editChanged = false;
                BeginEdit(*c);
                return 0;
            }
            break;
        case WM_CHAR:
            // Return and Escape (27) act on key-down; the characters that follow are dropped so
            // the edit never sees them as typing.
            if (wParam == '\r' || wParam == 27) return 0;
            break;
        case WM_NCDESTROY:
            RemovePropA(hwnd, kProp);
            SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
            // The other methods test this pointer, so clearing it keeps them from using a
            // destroyed window.
            c->edit = nullptr;
            return CallWindowProcA(old, hwnd, msg, wParam, lParam);
        default:
            break;
    }
    return CallWindowProcA(old, hwnd, msg, wParam, lParam);
}

// The image of the selected entry beside the combo box's edit field.
void DrawFieldImage(ComboEx& c) {
    if (!c.edit || !c.images) return;
    int sel = int(C(c, CB_GETCURSEL));
    // With nothing selected, the image set through CBEM_SETITEM on item -1 is used instead.
    int image = Valid(c, sel) ? c.entries[size_t(sel)].image : c.fieldImage;
    if (image < 0) return;
    int cx, cy;
    ImageSize(c.images, &cx, &cy);
    RECT cr;
    GetClientRect(c.combo, &cr);
    RECT er;
    GetWindowRect(c.edit, &er);
    int fieldH = er.bottom - er.top + 6;
    HDC dc = GetDC(c.combo);
    // An edit 15 high gives a field of 21, so an image 16 high is drawn at y = max(2, 5 / 2) = 2.
    DrawImage(c.images, image, dc, 3, std::max(2, (fieldH - cy) / 2), false);
    ReleaseDC(c.combo, dc);
}

LRESULT ComboPartProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    ComboEx* c = FromPart(hwnd);
    if (!c) return DefWindowProcA(hwnd, msg, wParam, lParam);
    WNDPROC old = c->comboProc;
    switch (msg) {
        case WM_PAINT: {
            // The combo paints first; drawing the image before it would let the combo paint over
            // it.
            LRESULT r = CallWindowProcA(old, hwnd, msg, wParam, lParam);
            DrawFieldImage(*c);
            return r;
        }
        case WM_SIZE:
        case WM_SETFONT: {
            LRESULT r = CallWindowProcA(old, hwnd, msg, wParam, lParam);
            // The combo's own layout has just placed the edit again, so the room for the image
            // must be made anew after each of these messages.
            PlaceEdit(*c);
            return r;
        }
        case WM_NCDESTROY:
            RemovePropA(hwnd, kProp);
            SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
            c->combo = nullptr;
            return CallWindowProcA(old, hwnd, msg, wParam, lParam);
        default:
            return CallWindowProcA(old, hwnd, msg, wParam, lParam);
    }
}

void DrawEntry(ComboEx& c, const DRAWITEMSTRUCT& di) {
    HDC dc = di.hDC;
    RECT r = di.rcItem;
    bool selected = di.itemState & ODS_SELECTED;
    bool inField = di.itemState & ODS_COMBOBOXEDIT;
    int i = int(di.itemID);
    int x = r.left + 2;
    // The indent applies to the dropped list and not to the field. With indent 2 and a 16-pixel
    // image, x goes from left + 2 to left + 22 and then, past the image, to left + 42.
    if (Valid(c, i) && !inField) x += c.entries[size_t(i)].indent * kIndentStep;
    int cx, cy;
    ImageSize(c.images, &cx, &cy);
    // Asking for callback text can run the parent's handler, so the index is tested again below
    // before the entry is read.
    std::string text = Valid(c, i) ? EntryText(c, i) : std::string();
    if (Valid(c, i) && c.images) {
        const Entry& e = c.entries[size_t(i)];
        int image = selected && e.selImage >= 0 ? e.selImage : e.image;
        DrawImage(c.images, image, dc, x, r.top + (r.bottom - r.top - cy) / 2, false);
    }
    if (cx) x += cx + 4;
    HGDIOBJ oldFont = SelectObject(dc, ViewFont(c.font));
    SIZE ts{0, 0};
    GetTextExtentPoint32A(dc, text.c_str(), int(text.size()), &ts);
    // The highlight hugs the label rather than filling the row: it runs from one pixel before x to
    // 3 past the text width, cut at the row's right edge.
    RECT tr{x - 1, r.top, std::min(int(r.right), x + int(ts.cx) + 3), r.bottom};
    FillRect(dc, &tr, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT textRect{x + 1, r.top, r.right, r.bottom};
    DrawTextA(dc, text.c_str(), int(text.size()), &textRect, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    if ((di.itemState & ODS_FOCUS) && Valid(c, i)) DrawFocusRect(dc, &tr);
    SelectObject(dc, oldFont);
}

// Returns the index used, or -1 on failure. An index that is negative or past the end appends:
// with 3 entries both -1 and 7 become 3. Fields missing from the mask keep the defaults of Entry.
int InsertEntry(ComboEx& c, const COMBOBOXEXITEMA* it) {
    if (!it || !c.combo) return -1;
    INT_PTR at = it->iItem;
    if (at < 0 || at > INT_PTR(c.entries.size())) at = INT_PTR(c.entries.size());
    Entry e;
    if (it->mask & CBEIF_TEXT) {
        e.callback = it->pszText == LPSTR_TEXTCALLBACKA;
        if (!e.callback && it->pszText) e.text.assign(it->pszText, strnlen(it->pszText, kTextMax));
    }
    if (it->mask & CBEIF_IMAGE) e.image = it->iImage;
    if (it->mask & CBEIF_SELECTEDIMAGE) e.selImage = it->iSelectedImage;
    if (it->mask & CBEIF_OVERLAY) e.overlay = it->iOverlay;
    // The limit of 64 levels keeps the shift in the list to at most 64 * 10 = 640 pixels.
    if (it->mask & CBEIF_INDENT) e.indent = std::clamp(it->iIndent, 0, 64);
    if (it->mask & CBEIF_LPARAM) e.lParam = it->lParam;
    // Copied now because e is moved into the vector on the next line.
    std::string text = e.text;
    // The record goes in before the combo's string, so a draw request sent during the insertion
    // finds its entry. If the combo refuses the string, the record is taken out again.
    c.entries.insert(c.entries.begin() + at, std::move(e));
    LRESULT r = C(c, CB_INSERTSTRING, WPARAM(at), reinterpret_cast<LPARAM>(text.c_str()));
    if (r < 0) {
        c.entries.erase(c.entries.begin() + at);
        return -1;
    }
    NotifyItem(c, CBEN_INSERTITEM, int(at));
    return int(at);
}

bool DeleteEntry(ComboEx& c, INT_PTR i) {
    if (!Valid(c, i)) return false;
    NotifyItem(c, CBEN_DELETEITEM, int(i));
    // The parent is told while the entry still exists and may change the list in its handler, so
    // the index is checked again before erasing.
    if (!Valid(c, i)) return false;
    c.entries.erase(c.entries.begin() + i);
    C(c, CB_DELETESTRING, WPARAM(i));
    return true;
}

// Fills the fields named in the mask. Item -1 means the field: its text comes from the edit, or
// from the selected entry when there is no edit.
bool GetEntry(ComboEx& c, COMBOBOXEXITEMA* it) {
    if (!it) return false;
    if (it->iItem == -1) {  // the field
        if ((it->mask & CBEIF_TEXT) && it->pszText && it->cchTextMax > 0) {
            it->pszText[0] = '\0';
            if (c.edit)
                GetWindowTextA(c.edit, it->pszText, it->cchTextMax);
            else {
                int sel = int(C(c, CB_GETCURSEL));
                if (Valid(c, sel)) {
                    std::string t = EntryText(c, sel);
                    // One byte is kept for the terminator: with cchTextMax 5, "Folder" is returned
                    // as "Fold".
                    size_t n = std::min(t.size(), size_t(it->cchTextMax - 1));
                    memcpy(it->pszText, t.data(), n);
                    it->pszText[n] = '\0';
                }
            }
        }
        if (it->mask & CBEIF_IMAGE) it->iImage = c.fieldImage;
        return true;
    }
    if (!Valid(c, it->iItem)) return false;
    int i = int(it->iItem);
    if ((it->mask & CBEIF_TEXT) && it->pszText && it->cchTextMax > 0) {
        std::string t = EntryText(c, i);
        size_t n = std::min(t.size(), size_t(it->cchTextMax - 1));
        memcpy(it->pszText, t.data(), n);
        it->pszText[n] = '\0';
    }
    // EntryText may have called the parent, which can shorten the list.
    if (!Valid(c, i)) return false;
    const Entry& e = c.entries[size_t(i)];
    if (it->mask & CBEIF_IMAGE) it->iImage = e.image;
    if (it->mask & CBEIF_SELECTEDIMAGE) it->iSelectedImage = e.selImage;
    if (it->mask & CBEIF_OVERLAY) it->iOverlay = e.overlay;
    if (it->mask & CBEIF_INDENT) it->iIndent = e.indent;
    if (it->mask & CBEIF_LPARAM) it->lParam = e.lParam;
    return true;
}

// Changes the fields named in the mask and leaves the rest alone. For item -1 the text goes to the
// combo window and the image into fieldImage, without touching an entry.
bool SetEntry(ComboEx& c, const COMBOBOXEXITEMA* it) {
    if (!it) return false;
    if (it->iItem == -1) {  // the field
        if ((it->mask & CBEIF_TEXT) && it->pszText && it->pszText != LPSTR_TEXTCALLBACKA)
            SendMessageA(c.combo, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(it->pszText));
        if (it->mask & CBEIF_IMAGE) c.fieldImage = it->iImage;
        InvalidateRect(c.combo, nullptr, TRUE);
        return true;
    }
    if (!Valid(c, it->iItem)) return false;
    int i = int(it->iItem);
    Entry& e = c.entries[size_t(i)];
    if (it->mask & CBEIF_IMAGE) e.image = it->iImage;
    if (it->mask & CBEIF_SELECTEDIMAGE) e.selImage = it->iSelectedImage;
    if (it->mask & CBEIF_OVERLAY) e.overlay = it->iOverlay;
    if (it->mask & CBEIF_INDENT) e.indent = std::clamp(it->iIndent, 0, 64);
    if (it->mask & CBEIF_LPARAM) e.lParam = it->lParam;
    if (it->mask & CBEIF_TEXT) {
        e.callback = it->pszText == LPSTR_TEXTCALLBACKA;
        // A callback entry stores no text, and other text is cut at kTextMax bytes.
        e.text = e.callback || !it->pszText ? std::string() : std::string(it->pszText, strnlen(it->pszText, kTextMax));
        // The combo box keeps the text too (for its searches): replace its string in place.
        int sel = int(C(c, CB_GETCURSEL));
        std::string text = e.text;
        C(c, CB_DELETESTRING, WPARAM(i));
        C(c, CB_INSERTSTRING, WPARAM(i), reinterpret_cast<LPARAM>(text.c_str()));
        // Deleting the string dropped the selection if it was this entry, so it is selected again.
        if (sel == i) C(c, CB_SETCURSEL, WPARAM(i));
    }
    InvalidateRect(c.combo, nullptr, TRUE);
    return true;
}

// Deletes from the end so that the parent gets CBEN_DELETEITEM for the entries and the indexes of
// those remaining do not shift.
void Reset(ComboEx& c) {
    while (!c.entries.empty()) DeleteEntry(c, INT_PTR(c.entries.size()) - 1);
    C(c, CB_RESETCONTENT);
}

bool Create(ComboEx& c, const CREATESTRUCTA& cs) {
    // The low two bits hold the combo kind; a host created without one gets a drop-down with an
    // edit field.
    DWORD kind = c.style & 3u;
    if (kind == 0) kind = CBS_DROPDOWN;
    DWORD style =
        WS_CHILD | WS_VISIBLE | WS_VSCROLL | kind | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS |
        (c.style & (CBS_AUTOHSCROLL | CBS_NOINTEGRALHEIGHT | CBS_DISABLENOSCROLL | CBS_UPPERCASE | CBS_LOWERCASE));
    c.combo =
        CreateWindowExA(0, "ComboBox", "", style, 0, 0, cs.cx, std::max(cs.cy, 1), c.hwnd,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(GetDlgCtrlID(c.hwnd))), cs.hInstance, nullptr);
    if (!c.combo) return false;
    // Set before the procedure is replaced, since ComboPartProc would otherwise find no record and
    // bypass the combo's own procedure.
    SetPropA(c.combo, kProp, &c);
    c.comboProc =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrA(c.combo, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ComboPartProc)));
    // The edit is found by class name among the combo's children; if there is none, c.edit stays
    // null and the edit is not subclassed.
    for (HWND child = GetWindow(c.combo, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char cls[16] = {};
        GetClassNameA(child, cls, sizeof cls);
        if (lstrcmpiA(cls, WC_EDITA) == 0) c.edit = child;
    }
    if (c.edit) {
        SetPropA(c.edit, kProp, &c);
        c.editProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(c.edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditPartProc)));
    }
    return true;
}

LRESULT ComboExProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    ComboEx* c = Get(hwnd);
    if (msg == WM_NCCREATE) {
        // The record is created here because later messages, such as WM_MEASUREITEM while Create
        // builds the combo, already need it.
        c = new ComboEx();
        c->hwnd = hwnd;
        c->style = DWORD(GetWindowLongPtrA(hwnd, GWL_STYLE));
        SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(c));
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    if (!c) return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
        case WM_CREATE:
            if (!Create(*c, *reinterpret_cast<CREATESTRUCTA*>(lParam))) return -1;
            FitToCombo(*c);
            PlaceEdit(*c);
            return 0;
        case WM_DESTROY:
            // Ends the session silently, so the loss of focus during destruction sends no
            // CBEN_ENDEDIT.
            c->editing = false;
            // The children still exist at this point, so the entries can be deleted from the combo
            // with their notifications.
            Reset(*c);
            return 0;
        case WM_NCDESTROY:
            SetWindowLongPtrA(hwnd, 0, 0);
            // The children are destroyed before the host gets this message, and their procedures
            // have already cleared the pointers they share.
            delete c;
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        case WM_SIZE: {
            // Sizes sent during creation can arrive before there is a combo.
            if (!c->combo) return 0;
            RECT cr;
            GetWindowRect(c->combo, &cr);
            // The combo follows the host's width but keeps its own height, which is the one
            // FitToCombo copies to the host.
            SetWindowPos(c->combo, nullptr, 0, 0, LOWORD(lParam), cr.bottom - cr.top,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            // The host draws nothing of its own; this pair just validates the area.
            PAINTSTRUCT ps;
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_SETFOCUS:
            SetFocus(c->edit ? c->edit : c->combo);
            return 0;
        case WM_ENABLE:
            EnableWindow(c->combo, BOOL(wParam));
            return 0;
        case WM_SETFONT:
            c->font = reinterpret_cast<HFONT>(wParam);
            C(*c, WM_SETFONT, wParam, lParam);
            // Index -1 sets the height of the field and 0 that of the list rows. Both come before
            // FitToCombo, which reads the resulting combo height.
            C(*c, CB_SETITEMHEIGHT, WPARAM(-1), FieldHeight(*c));
            C(*c, CB_SETITEMHEIGHT, 0, FieldHeight(*c));
            FitToCombo(*c);
            PlaceEdit(*c);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(c->font);
        case WM_SETTEXT:
        case WM_GETTEXT:
        case WM_GETTEXTLENGTH:
            return c->combo ? C(*c, msg, wParam, lParam) : DefWindowProcA(hwnd, msg, wParam, lParam);
        case WM_MEASUREITEM: {
            auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            mi->itemHeight = UINT(FieldHeight(*c));
            return TRUE;
        }
        case WM_DRAWITEM:
            DrawEntry(*c, *reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
            return TRUE;
        case WM_COMMAND: {
            // Notifications that arrive while the combo is being created stop here, because
            // c->combo is not set yet.
            if (reinterpret_cast<HWND>(lParam) != c->combo) return 0;
            UINT code = HIWORD(wParam);
            // The flag is updated before the parent hears of the change, so CBEM_HASEDITCHANGED
            // gives the new state inside its handler.
            if (code == CBN_EDITCHANGE) c->editChanged = true;
            if (code == CBN_SELCHANGE) c->editChanged = false;
            if (code == CBN_DROPDOWN) EndEdit(*c, CBENF_DROPDOWN);
            if (code == CBN_SETFOCUS && c->edit && GetFocus() == c->edit) BeginEdit(*c);
            HWND parent = GetParent(hwnd);
            // The parent sees the host's ID and handle in place of the combo's.
            return parent ? SendMessageA(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), code),
                                         reinterpret_cast<LPARAM>(hwnd))
                          : 0;
        }
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORSTATIC: {
            HWND parent = GetParent(hwnd);
            return parent ? SendMessageA(parent, msg, wParam, lParam) : 0;
        }

        case CBEM_INSERTITEMA:
            return InsertEntry(*c, reinterpret_cast<const COMBOBOXEXITEMA*>(lParam));
        case CBEM_DELETEITEM:
            // Success returns the number of entries left, so deleting one of 3 gives 2.
            return DeleteEntry(*c, INT_PTR(wParam)) ? LRESULT(c->entries.size()) : CB_ERR;
        case CBEM_GETITEMA:
            return GetEntry(*c, reinterpret_cast<COMBOBOXEXITEMA*>(lParam));
        case CBEM_SETITEMA:
            return SetEntry(*c, reinterpret_cast<const COMBOBOXEXITEMA*>(lParam));
        case CBEM_SETIMAGELIST: {
            HIMAGELIST old = c->images;
            c->images = reinterpret_cast<HIMAGELIST>(lParam);
            C(*c, CB_SETITEMHEIGHT, WPARAM(-1), FieldHeight(*c));
            C(*c, CB_SETITEMHEIGHT, 0, FieldHeight(*c));
            FitToCombo(*c);
            PlaceEdit(*c);
            InvalidateRect(c->combo, nullptr, TRUE);
            // The previous list goes back to the caller; this control does not destroy either
            // list.
            return reinterpret_cast<LRESULT>(old);
        }
        case CBEM_GETIMAGELIST:
            return reinterpret_cast<LRESULT>(c->images);
        case CBEM_GETCOMBOCONTROL:
            return reinterpret_cast<LRESULT>(c->combo);
        case CBEM_GETEDITCONTROL:
            return reinterpret_cast<LRESULT>(c->edit);
        case CBEM_HASEDITCHANGED:
            return c->editChanged;
        case CB_RESETCONTENT:
            Reset(*c);
            return CB_OKAY;
        case CB_GETITEMDATA:
            // Item data lives in the records, where CBEM_SETITEM also writes it, so this is not
            // passed to the combo.
            return Valid(*c, INT_PTR(wParam)) ? LRESULT(c->entries[wParam].lParam) : CB_ERR;
        case CB_SETITEMDATA:
            if (!Valid(*c, INT_PTR(wParam))) return CB_ERR;
            c->entries[wParam].lParam = lParam;
            return CB_OKAY;
        case CB_ADDSTRING:
        case CB_INSERTSTRING: {
            COMBOBOXEXITEMA it{};
            it.mask = CBEIF_TEXT;
            // An index of -1 appends. The cast to int turns a wParam of 0xFFFFFFFF into -1 as
            // well.
            it.iItem = msg == CB_ADDSTRING ? -1 : INT_PTR(int(wParam));
            it.pszText = reinterpret_cast<LPSTR>(lParam);
            return InsertEntry(*c, &it);
        }
        case CB_SETCURSEL: {
            LRESULT r = C(*c, msg, wParam, lParam);
            c->editChanged = false;
            // The image beside the field depends on the selection, so the combo must be painted
            // again.
            InvalidateRect(c->combo, nullptr, TRUE);
            return r;
        }
        default:
            if (msg >= CB_GETEDITSEL && msg <= CB_FINDSTRINGEXACT && c->combo) return C(*c, msg, wParam, lParam);
            return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

void RegisterComboBoxExClass() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    // A global class can be used by other modules of the process, not just the one that registers
    // it.
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = ComboExProc;
    // Room for the one pointer that Get reads at offset 0.
    wc.cbWndExtra = sizeof(void*);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = WC_COMBOBOXEXA;
    RegisterClassExA(&wc);
}

}  // namespace kwplat::views
