// The toolbar control ("ToolbarWindow32"): buttons with image-list pictures (normal, hot
// and disabled lists) and texts, check and check-group buttons, drop-down buttons,
// separators, flat and list styles, tooltips through a tooltip window, and Shift-drag
// rearranging of adjustable toolbars. OnMouse owns hover, press and capture; WM_PAINT only
// draws. Not here: the customise dialog and save/restore (cc_toolbar_custom.cpp).
// Load: a few toolbars per frame of up to ~90 buttons; repaint on state changes.
#include <algorithm>
#include <cstring>

#include "platform/resource.h"
#include "platform/src/cc_toolbar.h"
#include "platform/src/ctl_common.h"
#include "platform/src/resource_objects.h"

namespace kwplat::cc {
namespace {

// Width of the arrow part of a drop-down button. Layout, the mouse handling and the drawing share
// it, so the place that opens the menu matches the place where the arrow is drawn.
constexpr int kDropWidth = 14;
constexpr int kSepWidth = 8;

DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)); }
bool IsSep(const TbButton& b) { return (b.style & TBSTYLE_SEP) != 0; }
bool Hidden(const TbButton& b) { return (b.state & TBSTATE_HIDDEN) != 0; }
// Tells whether Layout reserves room for an arrow and DrawButton draws one. A drop-down button
// with neither style shows no arrow, and OnMouse then treats its whole face as the drop-down part.
bool HasArrow(const Toolbar* tb, const TbButton& b) {
    return (b.style & TBSTYLE_DROPDOWN) && ((tb->exStyle & TBSTYLE_EX_DRAWDDARROWS) || (b.style & BTNS_WHOLEDROPDOWN));
}
HFONT FontOf(const Toolbar* tb) { return tb->font ? tb->font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

// Returns the first match or -1, so with a repeated command the later buttons cannot be reached by
// it. Separators take part in the search too.
int IndexOfCommand(const Toolbar* tb, int command) {
    for (size_t i = 0; i < tb->buttons.size(); ++i)
        if (tb->buttons[i].command == command) return static_cast<int>(i);
    return -1;
}

// The owner's list wins over the one AddBitmap builds.
HIMAGELIST Images(const Toolbar* tb) { return tb->normal ? tb->normal : tb->own; }

SIZE TextSize(HWND hwnd, const Toolbar* tb, const std::string& text) {
    // A height of 0 lets Layout leave out the text line on a toolbar without texts.
    if (text.empty()) return SIZE{0, 0};
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, FontOf(tb));
    SIZE s{};
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &s);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return s;
}

// Rebuilds the tooltip's tools from the buttons. It copies their rectangles, so it has to run
// after Layout.
void SyncTooltips(HWND hwnd, Toolbar* tb) {
    if (!tb->tooltip) return;
    while (SendMessageA(tb->tooltip, TTM_GETTOOLCOUNT, 0, 0) > 0) {
        TOOLINFOA ti{};
        ti.cbSize = sizeof ti;
        // Asks for tool 0 each time because the deletion moves the rest down. The break ends a
        // loop whose count would otherwise never fall.
        if (!SendMessageA(tb->tooltip, TTM_ENUMTOOLSA, 0, reinterpret_cast<LPARAM>(&ti))) break;
        SendMessageA(tb->tooltip, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
    }
    for (const TbButton& b : tb->buttons) {
        if (IsSep(b) || Hidden(b)) continue;
        TOOLINFOA ti{};
        ti.cbSize = sizeof ti;
        ti.hwnd = hwnd;
        // The command identifies the tool. The step through UINT keeps a negative command from
        // being sign-extended to 64 bits.
        ti.uId = static_cast<UINT_PTR>(static_cast<UINT>(b.command));
        ti.rect = b.rect;
        // The tooltip asks for the text when it needs it, with a notification to this window that
        // ToolbarProc passes on to the owner.
        ti.lpszText = LPSTR_TEXTCALLBACKA;
        SendMessageA(tb->tooltip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
    }
}

// Positions every button in one row; returns the row height.
int Layout(HWND hwnd, Toolbar* tb) {
    bool list = (StyleOf(hwnd) & TBSTYLE_LIST) != 0;
    int textH = 0, maxText = 0;
    for (const TbButton& b : tb->buttons) {
        // Hidden buttons are measured here too, so hiding one does not change the row height or
        // the common width.
        if (IsSep(b)) continue;
        SIZE s = TextSize(hwnd, tb, ToolbarText(tb, b));
        textH = std::max(textH, static_cast<int>(s.cy));
        maxText = std::max(maxText, static_cast<int>(s.cx));
    }
    // With 16-pixel pictures and a 13-pixel text, a list toolbar gets 16 + 7 = 23, and one with
    // texts below the pictures 16 + 7 + 14 = 37. Without texts both come to 23.
    int h = list ? std::max(tb->bitmapCy, textH) + 7 : tb->bitmapCy + 7 + (textH ? textH + 1 : 0);
    if (tb->buttonCy > h) h = tb->buttonCy;
    // The common width outside list style: pictures of 16 and a widest text of 40 give max(24, 46)
    // = 46. The sizes set by TB_SETBUTTONSIZE act as minimums.
    int uniform = std::max(tb->bitmapCx + 8, list ? 0 : maxText + 6);
    if (tb->buttonCx > uniform) uniform = tb->buttonCx;
    // Leaves two pixels at the top for the divider line that Paint draws.
    int top = (StyleOf(hwnd) & CCS_NODIVIDER) ? 0 : 2;
    int x = tb->indent;
    for (TbButton& b : tb->buttons) {
        if (Hidden(b)) {
            // An empty rectangle at the current position; x does not move on, so the next button
            // closes the gap.
            b.rect = RECT{x, top, x, top};
            continue;
        }
        int w;
        if (IsSep(b)) {
            // For a separator the bitmap field holds its width, not a picture index.
            w = b.bitmap > 0 ? b.bitmap : kSepWidth;
        } else if (b.cx > 0) {
            // A width set through TB_SETBUTTONINFO is taken as it is, with no arrow width added.
            w = b.cx;
        } else {
            SIZE s = TextSize(hwnd, tb, ToolbarText(tb, b));
            // In list style each button fits its own text: 16 + 8 + 40 + 4 = 68, and 82 with an
            // arrow.
            if (list) w = tb->bitmapCx + 8 + (s.cx ? s.cx + 4 : 0);
            else w = (b.style & TBSTYLE_AUTOSIZE) ? std::max(tb->bitmapCx + 8, static_cast<int>(s.cx) + 6) : uniform;
            if (HasArrow(tb, b)) w += kDropWidth;
        }
        b.rect = RECT{x, top, x + w, top + h};
        x += w;
    }
    return h + top;
}

// Returns separators too, so callers that need a real button test for them.
int HitTest(const Toolbar* tb, POINT pt) {
    for (size_t i = 0; i < tb->buttons.size(); ++i)
        if (!Hidden(tb->buttons[i]) && PtInRect(&tb->buttons[i].rect, pt)) return static_cast<int>(i);
    return -1;
}

// Lays the buttons out first in any case, because CCS_NORESIZE keeps only the window's size and
// not the old button positions.
void AutoSize(HWND hwnd, Toolbar* tb) {
    int h = Layout(hwnd, tb);
    DWORD style = StyleOf(hwnd);
    if (style & CCS_NORESIZE) return;
    HWND parent = GetParent(hwnd);
    RECT pr{};
    if (parent) GetClientRect(parent, &pr);
    RECT wr;
    GetWindowRect(hwnd, &wr);
    if (style & CCS_NOPARENTALIGN) {
        // Without parent alignment the position and the width stay and just the height follows the
        // layout.
        SetWindowPos(hwnd, nullptr, 0, 0, wr.right - wr.left, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    } else {
        // CCS_BOTTOM is made of two bits that also occur singly in other styles, so the full value
        // is compared. In a parent 300 high, a toolbar of 25 goes to y = 275.
        int y = (style & CCS_BOTTOM) == CCS_BOTTOM ? pr.bottom - h : 0;
        SetWindowPos(hwnd, nullptr, 0, y, pr.right - pr.left, h, SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void Redraw(HWND hwnd) { InvalidateRect(hwnd, nullptr, TRUE); }

// Checks a check-group button and clears the others of its group (the run of group buttons
// around it, ended by separators or other buttons).
void CheckInGroup(Toolbar* tb, int index) {
    auto inGroup = [&](int i) {
        const TbButton& b = tb->buttons[size_t(i)];
        // The group style combines two bits, one of which is the plain check style. Testing for
        // any bit would take ordinary check buttons into the group.
        return (b.style & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP;
    };
    // In a row of separator, A, B, C, separator with B at index 2, the range grows to 1..3.
    int lo = index, hi = index;
    while (lo > 0 && inGroup(lo - 1)) --lo;
    while (hi + 1 < int(tb->buttons.size()) && inGroup(hi + 1)) ++hi;
    // Clears the whole run, including the chosen button, and then sets that one, so exactly one
    // stays checked. Clicking a checked group button therefore leaves it checked.
    for (int i = lo; i <= hi; ++i) tb->buttons[size_t(i)].state &= static_cast<BYTE>(~TBSTATE_CHECKED);
    tb->buttons[size_t(index)].state |= TBSTATE_CHECKED;
}

// Takes an index instead of a button because the owner may have changed the row since the hit
// test. A point on no button is reported with item -1 and data 0.
void SendMouseNote(HWND hwnd, UINT code, int index, POINT pt) {
    Toolbar* tb = ToolbarOf(hwnd);
    if (!tb) return;
    bool valid = index >= 0 && index < int(tb->buttons.size());  // the owner may have removed it meanwhile
    NMMOUSE nm{};
    nm.dwItemSpec = valid ? static_cast<DWORD_PTR>(tb->buttons[size_t(index)].command) : static_cast<DWORD_PTR>(-1);
    nm.dwItemData = valid ? tb->buttons[size_t(index)].data : 0;
    nm.pt = pt;
    ToolbarNotify(hwnd, code, &nm.hdr);
}

// The tooltip has no view of the mouse over this window, so the messages are handed to it. OnMouse
// does this before any of its early returns.
void RelayToTip(HWND hwnd, Toolbar* tb, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!tb->tooltip) return;
    MSG m{};
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    SendMessageA(tb->tooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
}

// The one place that changes hover, press and capture.
void OnMouse(HWND hwnd, Toolbar* tb, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Read as signed values, since with the mouse captured the pointer can be left of or above the
    // window.
    POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    RelayToTip(hwnd, tb, msg, wParam, lParam);
    // WM_MOUSELEAVE carries no position, and its zero lParam would otherwise be taken as the point
    // 0,0.
    int hit = msg == WM_MOUSELEAVE ? -1 : HitTest(tb, pt);
    switch (msg) {
        case WM_MOUSEMOVE:
        case WM_MOUSELEAVE: {
            // Separators and disabled buttons never become hot.
            int hot = hit >= 0 && !IsSep(tb->buttons[size_t(hit)]) &&
                              (tb->buttons[size_t(hit)].state & TBSTATE_ENABLED)
                          ? hit
                          : -1;
            // While a button is held it looks pressed just as long as the pointer is over it. The
            // state changes on crossing its edge, which keeps plain movement from repainting. A
            // Shift-drag leaves the pressed look out.
            if (tb->pressed >= 0 && !tb->moving) {
                bool inside = hit == tb->pressed;
                TbButton& b = tb->buttons[size_t(tb->pressed)];
                if (inside != tb->pressedInside) {
                    tb->pressedInside = inside;
                    if (inside) b.state |= TBSTATE_PRESSED;
                    else b.state &= static_cast<BYTE>(~TBSTATE_PRESSED);
                    Redraw(hwnd);
                }
            }
            if (hot != tb->hotItem) {
                tb->hotItem = hot;
                if (hot >= 0) {
                    // A leave request is used up once it fires, so it is made again each time
                    // another button becomes hot. Without it the last button would stay hot after
                    // the pointer left.
                    TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, hwnd, 0};
                    TrackMouseEvent(&t);
                }
                Redraw(hwnd);
            }
            return;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            // On an adjustable toolbar a double click beside the buttons or on a separator opens
            // the customise dialog. On a button it goes on as an ordinary press.
            if (msg == WM_LBUTTONDBLCLK && (StyleOf(hwnd) & CCS_ADJUSTABLE) && (hit < 0 || IsSep(tb->buttons[size_t(hit)]))) {
                ToolbarCustomize(hwnd);
                return;
            }
            if (hit < 0) return;
            TbButton& b = tb->buttons[size_t(hit)];
            // Tested before the separator and enabled checks below, so those can be dragged as
            // well.
            if ((wParam & MK_SHIFT) && (StyleOf(hwnd) & CCS_ADJUSTABLE)) {
                tb->pressed = hit;
                tb->moving = true;
                SetCapture(hwnd);
                return;
            }
            if (IsSep(b) || !(b.state & TBSTATE_ENABLED)) return;
            // Without drawn arrows, or with the whole-drop-down style, the full face opens the
            // menu. Otherwise just the last 14 pixels do: on a button whose right edge is 100,
            // from x = 86.
            bool onArrow = (b.style & TBSTYLE_DROPDOWN) &&
                           (!(tb->exStyle & TBSTYLE_EX_DRAWDDARROWS) || (b.style & BTNS_WHOLEDROPDOWN) ||
                            pt.x >= b.rect.right - kDropWidth);
            if (onArrow) {
                // Makes DrawButton sink the arrow part together with the face.
                tb->dropPressed = true;
                b.state |= TBSTATE_PRESSED;
                Redraw(hwnd);
                // Paints at once, because the owner may run a menu inside the notification and the
                // pressed look has to be visible before that.
                UpdateWindow(hwnd);
                int index = hit;
                LRESULT r = ToolbarNotifyButton(hwnd, TBN_DROPDOWN, b.command, &b);
                // The owner's handler may have destroyed the toolbar or removed buttons, so the
                // state is fetched again and the index checked.
                tb = ToolbarOf(hwnd);
                if (!tb || index >= int(tb->buttons.size())) return;
                tb->dropPressed = false;
                // Only "handled, but treat it as pressed" goes on to a normal click.
                if (r != TBDDRET_TREATPRESSED) {
                    tb->buttons[size_t(index)].state &= static_cast<BYTE>(~TBSTATE_PRESSED);
                    Redraw(hwnd);
                    return;
                }
            }
            // The owner may have changed the buttons while it handled a drop-down.
            TbButton& held = tb->buttons[size_t(hit)];
            tb->pressed = hit;
            tb->pressedInside = true;
            held.state |= TBSTATE_PRESSED;
            // With the capture the button-up arrives here even when the pointer has left the
            // toolbar.
            SetCapture(hwnd);
            Redraw(hwnd);
            // A copy, because the notification may carry a pointer into the button's text, which
            // has to stay valid while the owner changes the buttons.
            TbButton copy = held;
            ToolbarNotifyButton(hwnd, TBN_BEGINDRAG, copy.command, &copy);
            return;
        }
        case WM_LBUTTONUP: {
            // No press is open: it ended in a drop-down, was cancelled by a lost capture or began
            // somewhere else.
            if (tb->pressed < 0) return;
            int index = tb->pressed;
            bool inside = hit == index;
            bool moving = tb->moving;
            // Cleared before the capture is released, because ReleaseCapture sends
            // WM_CAPTURECHANGED at once and that handler treats an open press as cancelled.
            tb->pressed = -1;
            tb->moving = false;
            ReleaseCapture();
            if (moving) {
                TbButton moved = tb->buttons[size_t(index)];
                RECT client;
                GetClientRect(hwnd, &client);
                if (!PtInRect(&client, pt)) {  // dragged off the toolbar: removed
                    // The owner must answer nonzero or the button stays. The item sent is the
                    // index here, not the command.
                    if (ToolbarNotifyButton(hwnd, TBN_QUERYDELETE, index, &moved)) {
                        tb->buttons.erase(tb->buttons.begin() + index);
                        ToolbarRelayout(hwnd);
                        NMHDR h{};
                        ToolbarNotify(hwnd, TBN_TOOLBARCHANGE, &h);
                    }
                } else if (hit >= 0 && hit != index && ToolbarNotifyButton(hwnd, TBN_QUERYINSERT, hit, &moved)) {
                    // After the erase the button is inserted at the index it was dropped on, and
                    // that is where it ends up: A, B, C, D with 0 dropped on 2 becomes B, C, A, D,
                    // and with 3 dropped on 1 becomes A, D, B, C. A drop on empty space or on
                    // itself changes nothing.
                    tb->buttons.erase(tb->buttons.begin() + index);
                    tb->buttons.insert(tb->buttons.begin() + hit, moved);
                    ToolbarRelayout(hwnd);
                    NMHDR h{};
                    ToolbarNotify(hwnd, TBN_TOOLBARCHANGE, &h);
                }
                return;
            }
            TbButton& b = tb->buttons[size_t(index)];
            b.state &= static_cast<BYTE>(~TBSTATE_PRESSED);
            int command = b.command;
            // Releasing outside the button cancels: no check change, no click and no command,
            // though TBN_ENDDRAG still goes out.
            if (inside) {
                // The check state changes before anything is sent, so an owner that asks for it
                // while handling WM_COMMAND sees the new value.
                if ((b.style & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP) CheckInGroup(tb, index);
                else if (b.style & TBSTYLE_CHECK) b.state ^= TBSTATE_CHECKED;
            }
            Redraw(hwnd);
            TbButton copy = b;
            ToolbarNotifyButton(hwnd, TBN_ENDDRAG, command, &copy);
            if (inside) {
                SendMouseNote(hwnd, NM_CLICK, index, pt);
                // Fetched again because the notifications before may have destroyed the toolbar.
                // The command was saved earlier for the same reason.
                HWND to = ToolbarOf(hwnd) ? ToolbarOf(hwnd)->notify : nullptr;
                if (to) SendMessageA(to, WM_COMMAND, MAKEWPARAM(command, BN_CLICKED), reinterpret_cast<LPARAM>(hwnd));
            }
            return;
        }
        case WM_RBUTTONUP: SendMouseNote(hwnd, NM_RCLICK, hit, pt); return;
        default: return;
    }
}

// Draws a small triangle pointing down. LineTo leaves out its end point, so the three rows are 5,
// 3 and 1 pixels wide.
void DrawArrow(HDC dc, int cx, int cy, bool enabled) {
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    HGDIOBJ old = SelectObject(dc, pen);
    for (int i = 0; i < 3; ++i) {
        MoveToEx(dc, cx - 2 + i, cy + i, nullptr);
        LineTo(dc, cx + 3 - i, cy + i);
    }
    // The pen must be out of the device context before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(pen);
}

// Draws one button from its state: face, edge, picture, text, arrow. The rectangle comes from
// Layout, and hot means the button is the hot item and enabled.
void DrawButton(HWND hwnd, Toolbar* tb, HDC dc, int index) {
    TbButton& b = tb->buttons[size_t(index)];
    if (Hidden(b)) return;
    DWORD style = StyleOf(hwnd);
    bool flat = (style & TBSTYLE_FLAT) != 0, list = (style & TBSTYLE_LIST) != 0;
    RECT r = b.rect;
    if (IsSep(b)) {
        // On a toolbar that is not flat a separator is just a gap.
        if (flat) {
            RECT line{(r.left + r.right) / 2 - 1, r.top + 2, (r.left + r.right) / 2 + 1, r.bottom - 2};
            DrawEdge(dc, &line, EDGE_ETCHED, BF_LEFT);
        }
        return;
    }
    bool enabled = (b.state & TBSTATE_ENABLED) != 0;
    bool pressed = (b.state & TBSTATE_PRESSED) != 0, checked = (b.state & TBSTATE_CHECKED) != 0;
    bool hot = index == tb->hotItem && enabled;
    RECT body = r;
    // True when the arrow has its own part at the right. A whole-drop-down button has an arrow
    // too, but inside its single face.
    bool arrow = HasArrow(tb, b) && !(b.style & BTNS_WHOLEDROPDOWN);
    if (arrow) body.right -= kDropWidth;
    if (checked && !pressed) {
        // Checked and not held: a face lighter than the bar's, halfway to the highlight.
        COLORREF a = GetSysColor(COLOR_BTNFACE), h = GetSysColor(COLOR_BTNHIGHLIGHT);
        // With a face value of 212 and a highlight of 255 a channel becomes 467 / 2 = 233.
        HBRUSH light = CreateSolidBrush(RGB((GetRValue(a) + GetRValue(h)) / 2, (GetGValue(a) + GetGValue(h)) / 2,
                                            (GetBValue(a) + GetBValue(h)) / 2));
        RECT in = r;
        InflateRect(&in, -1, -1);
        FillRect(dc, &in, light);
        DeleteObject(light);
    }
    if (pressed || checked) {
        // An ordinary press sinks the face without the arrow part; an open drop-down sinks both.
        RECT e = tb->dropPressed ? r : body;
        DrawEdge(dc, &e, flat ? BDR_SUNKENOUTER : EDGE_SUNKEN, BF_RECT);
    } else if (!flat || hot) {
        // Flat buttons get a raised edge just while hot, others whenever they are neither pressed
        // nor checked.
        RECT e = r;
        DrawEdge(dc, &e, flat ? BDR_RAISEDINNER : EDGE_RAISED, BF_RECT);
        if (arrow) {
            RECT a{body.right, r.top, r.right, r.bottom};
            DrawEdge(dc, &a, flat ? BDR_RAISEDINNER : EDGE_RAISED, BF_RECT);
        }
    }
    // Picture and text move one pixel down and right to go with the sunken edge.
    int shift = pressed || checked ? 1 : 0;
    std::string text = ToolbarText(tb, b);
    // In list style the picture sits at the left and is centred vertically. Otherwise it is
    // centred across the face: in a body from 0 to 24, a 16-pixel picture starts at 4.
    int ix = list ? body.left + 4 : (body.left + body.right - tb->bitmapCx) / 2;
    int iy = list ? (body.top + body.bottom - tb->bitmapCy) / 2 : body.top + 3;
    HIMAGELIST imgs = Images(tb);
    if (b.bitmap >= 0 && imgs) {
        if (!enabled && tb->disabled) {
            ImageList_Draw(tb->disabled, b.bitmap, dc, ix + shift, iy + shift, ILD_TRANSPARENT);
        } else if (!enabled) {
            // Embossed: the mask in the highlight colour one pixel down-right, then in shadow.
            IMAGELISTDRAWPARAMS p{};
            p.cbSize = sizeof p;
            p.himl = imgs;
            p.i = b.bitmap;
            p.hdcDst = dc;
            p.fStyle = ILD_MASK | ILD_ROP;
            p.dwRop = 0x00B8074Au;
            COLORREF oldText = SetTextColor(dc, 0), oldBk = SetBkColor(dc, RGB(255, 255, 255));
            HGDIOBJ oldBrush = SelectObject(dc, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
            p.x = ix + 1, p.y = iy + 1;
            ImageList_DrawIndirect(&p);
            SelectObject(dc, GetSysColorBrush(COLOR_BTNSHADOW));
            p.x = ix, p.y = iy;
            ImageList_DrawIndirect(&p);
            // The device context goes on to the next button, so the brush and both colours are put
            // back. The system brushes are not deleted.
            SelectObject(dc, oldBrush);
            SetTextColor(dc, oldText), SetBkColor(dc, oldBk);
        } else {
            // The hot list is optional; without one the normal picture stays. The same picture
            // index is used in each list, so their pictures must be in the same order.
            HIMAGELIST use = hot && tb->hot ? tb->hot : imgs;
            ImageList_Draw(use, b.bitmap, dc, ix + shift, iy + shift, ILD_TRANSPARENT);
        }
    }
    if (!text.empty()) {
        HGDIOBJ old = SelectObject(dc, FontOf(tb));
        SetBkMode(dc, TRANSPARENT);
        // Right of the picture in list style, below it otherwise. A text too long for a fixed
        // width ends in an ellipsis.
        RECT tr = list ? RECT{ix + tb->bitmapCx + 4, body.top, body.right - 2, body.bottom}
                       : RECT{body.left + 2, iy + tb->bitmapCy + 1, body.right - 2, body.bottom - 2};
        OffsetRect(&tr, shift, shift);
        UINT fmt = DT_SINGLELINE | DT_END_ELLIPSIS | (list ? DT_VCENTER | DT_LEFT : DT_CENTER | DT_TOP) |
                   ((b.style & TBSTYLE_NOPREFIX) ? DT_NOPREFIX : 0);
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        kwplat::dlg::DrawLabel(dc, text, tr, fmt, enabled);
        SelectObject(dc, old);
    }
    // For a button ending at 100, the separate part spans 86 to 100 and its centre is 93. The
    // other formula gives (200 - 14) / 2 = 93, so both kinds show the arrow in the same place.
    if (HasArrow(tb, b)) DrawArrow(dc, (arrow ? body.right + r.right : body.right * 2 - kDropWidth) / 2,
                                   (r.top + r.bottom) / 2 - 1, enabled);
}

// Draws the background and the divider, then offers the owner custom drawing before the buttons. A
// skip answer at this first stage leaves the background and the divider as the whole picture.
void Paint(HWND hwnd, Toolbar* tb, HDC dc) {
    RECT client;
    GetClientRect(hwnd, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    if (!(StyleOf(hwnd) & CCS_NODIVIDER)) {
        RECT top = client;
        DrawEdge(dc, &top, EDGE_ETCHED, BF_TOP);
    }
    NMCUSTOMDRAW cd{};
    cd.dwDrawStage = CDDS_PREPAINT;
    cd.hdc = dc;
    cd.rc = client;
    LRESULT want = ToolbarNotify(hwnd, NM_CUSTOMDRAW, &cd.hdr);
    if (want & CDRF_SKIPDEFAULT) return;
    // The owner has just run its own code, so the state is fetched again before the buttons are
    // read.
    tb = ToolbarOf(hwnd);
    if (!tb) return;
    for (size_t i = 0; i < tb->buttons.size(); ++i) {
        // Notifications for single buttons are sent just when the owner asked for them in its
        // first answer.
        if (want & CDRF_NOTIFYITEMDRAW) {
            NMCUSTOMDRAW item{};
            item.dwDrawStage = CDDS_ITEMPREPAINT;
            item.hdc = dc;
            item.rc = tb->buttons[i].rect;
            item.dwItemSpec = static_cast<DWORD_PTR>(tb->buttons[i].command);
            item.uItemState = ((tb->buttons[i].state & TBSTATE_CHECKED) ? CDIS_CHECKED : 0) |
                              ((tb->buttons[i].state & TBSTATE_PRESSED) ? CDIS_SELECTED : 0) |
                              ((tb->buttons[i].state & TBSTATE_ENABLED) ? 0 : CDIS_DISABLED) |
                              (int(i) == tb->hotItem ? CDIS_HOT : 0);
            item.lItemlParam = static_cast<LPARAM>(tb->buttons[i].data);
            if (ToolbarNotify(hwnd, NM_CUSTOMDRAW, &item.hdr) & CDRF_SKIPDEFAULT) continue;
            if (!(tb = ToolbarOf(hwnd))) return;
        }
        DrawButton(hwnd, tb, dc, static_cast<int>(i));
    }
}

// Sets or clears one state bit of the button with the given command and returns false if there is
// none. An unchanged state still returns true.
bool SetStateBit(HWND hwnd, Toolbar* tb, int command, BYTE bit, bool on) {
    int i = IndexOfCommand(tb, command);
    if (i < 0) return false;
    BYTE& st = tb->buttons[size_t(i)].state;
    BYTE before = st;
    st = on ? static_cast<BYTE>(st | bit) : static_cast<BYTE>(st & ~bit);
    // Checking a group button has to clear its neighbours, as a click does.
    if (bit == TBSTATE_CHECKED && on && (tb->buttons[size_t(i)].style & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP)
        CheckInGroup(tb, i);
    // Hiding or showing moves the buttons after it and needs a new layout. The other bits change
    // just the look.
    if (bit == TBSTATE_HIDDEN && before != st) ToolbarRelayout(hwnd);
    else if (before != st) Redraw(hwnd);
    return true;
}

// Replaces one of the three lists through the reference and hands the old one back. None of them
// is destroyed here, so they remain the owner's.
HIMAGELIST SwapList(HWND hwnd, HIMAGELIST& slot, LPARAM lParam) {
    HIMAGELIST old = slot;
    slot = reinterpret_cast<HIMAGELIST>(lParam);
    // The pictures set the size that Layout works with. Removing a list keeps the last size.
    if (slot) ImageList_GetIconSize(slot, &ToolbarOf(hwnd)->bitmapCx, &ToolbarOf(hwnd)->bitmapCy);
    ToolbarRelayout(hwnd);
    return old;
}

int AddBitmap(HWND, Toolbar* tb, int count, const TBADDBITMAP* ab) {
    if (!ab) return -1;
    HBITMAP bm;
    bool loaded = false;
    // Without a module nID is the bitmap handle itself, otherwise a resource number.
    if (!ab->hInst) {
        bm = reinterpret_cast<HBITMAP>(ab->nID);
    } else if (ab->hInst == HINST_COMMCTRL) {
        return -1;  // no built-in button pictures
    } else {
        bm = LoadBitmapA(ab->hInst, MAKEINTRESOURCEA(ab->nID));
        loaded = true;
    }
    if (!bm) return -1;
    // Created on the first bitmap at the picture size valid then. TB_SETBITMAPSIZE therefore has
    // to come before it, as a later call does not change this list.
    if (!tb->own) tb->own = ImageList_Create(tb->bitmapCx, tb->bitmapCy, ILC_COLOR32 | ILC_MASK, 16, 16);
    // Classic button bitmaps use light grey as their background.
    int first = ImageList_GetImageCount(tb->own);
    // One call cuts a strip into pictures of the list's width: 64 pixels at a width of 16 add
    // four. The number thus comes from the bitmap and not from the caller's count.
    int at = ImageList_AddMasked(tb->own, bm, RGB(192, 192, 192));
    // Just the bitmap loaded here is destroyed; one passed by handle still belongs to the caller.
    if (loaded) kwplat::res::DestroyImage(bm);
    if (at < 0) return -1;
    (void)count;
    return first;
}

// Reads or writes the fields named in the mask. Reading returns the button's index, writing TRUE,
// and both return -1 for an unknown button or a structure that is too small.
LRESULT ButtonInfo(HWND hwnd, Toolbar* tb, bool set, WPARAM wParam, TBBUTTONINFOA* bi) {
    if (!bi || bi->cbSize < sizeof(TBBUTTONINFOA)) return -1;
    int i = (bi->dwMask & TBIF_BYINDEX) ? static_cast<int>(wParam) : IndexOfCommand(tb, static_cast<int>(wParam));
    if (i < 0 || i >= int(tb->buttons.size())) return -1;
    TbButton& b = tb->buttons[size_t(i)];
    if (!set) {
        if (bi->dwMask & TBIF_COMMAND) bi->idCommand = b.command;
        if (bi->dwMask & TBIF_IMAGE) bi->iImage = b.bitmap;
        if (bi->dwMask & TBIF_STATE) bi->fsState = b.state;
        if (bi->dwMask & TBIF_STYLE) bi->fsStyle = b.style;
        if (bi->dwMask & TBIF_LPARAM) bi->lParam = b.data;
        // Reports the width as laid out, arrow included, while writing sets the fixed width.
        // Writing 0 gives the button back its computed width.
        if (bi->dwMask & TBIF_SIZE) bi->cx = static_cast<WORD>(b.rect.right - b.rect.left);
        if ((bi->dwMask & TBIF_TEXT) && bi->pszText && bi->cchText > 0) {
            std::string t = ToolbarText(tb, b);
            size_t n = std::min(t.size(), size_t(bi->cchText) - 1);
            std::memcpy(bi->pszText, t.data(), n);
            bi->pszText[n] = 0;
        }
        return i;
    }
    if (bi->dwMask & TBIF_COMMAND) b.command = bi->idCommand;
    if (bi->dwMask & TBIF_IMAGE) b.bitmap = bi->iImage;
    if (bi->dwMask & TBIF_STATE) b.state = bi->fsState;
    if (bi->dwMask & TBIF_STYLE) b.style = bi->fsStyle;
    if (bi->dwMask & TBIF_LPARAM) b.data = bi->lParam;
    if (bi->dwMask & TBIF_SIZE) b.cx = bi->cx;
    if (bi->dwMask & TBIF_TEXT) {
        b.text = bi->pszText && bi->pszText != LPSTR_TEXTCALLBACKA ? bi->pszText : "";
        // ToolbarText prefers a pool index, so it must be cleared for the new text to show.
        b.string = -1;
    }
    ToolbarRelayout(hwnd);
    return TRUE;
}

LRESULT CALLBACK ToolbarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Toolbar* tb = ToolbarOf(hwnd);
    if (!tb && msg != WM_NCCREATE) return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
        case WM_NCCREATE: {
            auto* t = new Toolbar();
            // Notifications go to the parent until TB_SETPARENT names another window.
            t->notify = reinterpret_cast<CREATESTRUCTA*>(lParam)->hwndParent;
            SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(t));
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        }
        case WM_CREATE:
            if (StyleOf(hwnd) & TBSTYLE_TOOLTIPS) {
                tb->tooltip = CreateWindowExA(WS_EX_TOOLWINDOW, TOOLTIPS_CLASSA, "", WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0,
                                              0, hwnd, nullptr, nullptr, nullptr);
                NMTOOLTIPSCREATED nm{};
                nm.hwndToolTips = tb->tooltip;
                ToolbarNotify(hwnd, NM_TOOLTIPSCREATED, &nm.hdr);
            }
            AutoSize(hwnd, ToolbarOf(hwnd));
            return 0;
        case WM_NCDESTROY:
            // The tooltip is a popup owned by the toolbar, and the system may have destroyed it
            // already by this time.
            if (tb->tooltip && IsWindow(tb->tooltip)) DestroyWindow(tb->tooltip);
            // Just the list built by AddBitmap belongs to the toolbar.
            if (tb->own) ImageList_Destroy(tb->own);
            delete tb;
            SetWindowLongPtrA(hwnd, 0, 0);
            return 0;
        case WM_SETFONT:
            tb->font = reinterpret_cast<HFONT>(wParam);
            ToolbarRelayout(hwnd);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(tb->font);
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            Paint(hwnd, tb, dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_MOUSEMOVE:
        case WM_MOUSELEAVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP: OnMouse(hwnd, tb, msg, wParam, lParam); return 0;
        case WM_CAPTURECHANGED:
            // Another window took the capture, so the press or drag ends without a click. When
            // OnMouse releases the capture itself, the press is already cleared and nothing
            // happens here.
            if (tb->pressed >= 0 && reinterpret_cast<HWND>(lParam) != hwnd) {
                // The held button may have been deleted in the meantime.
                if (tb->pressed < int(tb->buttons.size()))
                    tb->buttons[size_t(tb->pressed)].state &= static_cast<BYTE>(~TBSTATE_PRESSED);
                tb->pressed = -1;
                tb->moving = false;
                Redraw(hwnd);
            }
            return 0;
        case WM_NOTIFY: {
            // The tooltip asks for button texts; the owner answers.
            auto* h = reinterpret_cast<NMHDR*>(lParam);
            // The structure is passed on as it is, so the owner fills in the text where the
            // tooltip will read it.
            if (h && h->hwndFrom == tb->tooltip && tb->notify) return SendMessageA(tb->notify, WM_NOTIFY, wParam, lParam);
            return 0;
        }
        case TB_BUTTONSTRUCTSIZE: return 0;  // the array stride is always our TBBUTTON's size
        case TB_ADDBUTTONSA:
        case TB_INSERTBUTTONA: {
            auto* arr = reinterpret_cast<const TBBUTTON*>(lParam);
            if (!arr) return FALSE;
            size_t n = msg == TB_ADDBUTTONSA ? size_t(wParam) : 1;
            // A negative index, or one past the end, inserts at the end.
            size_t at = msg == TB_ADDBUTTONSA ? tb->buttons.size()
                                             : std::min(size_t(static_cast<int>(wParam) < 0 ? tb->buttons.size() : wParam),
                                                        tb->buttons.size());
            // Each button goes one place after the one before, which keeps the array's order. The
            // layout follows once, after the last.
            for (size_t k = 0; k < n; ++k)
                tb->buttons.insert(tb->buttons.begin() + static_cast<ptrdiff_t>(at + k), ToolbarButtonFrom(tb, arr[k]));
            ToolbarRelayout(hwnd);
            return TRUE;
        }
        case TB_DELETEBUTTON:
            if (wParam >= tb->buttons.size()) return FALSE;
            tb->buttons.erase(tb->buttons.begin() + static_cast<ptrdiff_t>(wParam));
            // After the erase the old index could name another button.
            tb->hotItem = -1;
            ToolbarRelayout(hwnd);
            return TRUE;
        case TB_GETBUTTON:
            if (wParam >= tb->buttons.size() || !lParam) return FALSE;
            ToolbarToTBBUTTON(tb->buttons[wParam], reinterpret_cast<TBBUTTON*>(lParam));
            return TRUE;
        case TB_BUTTONCOUNT: return static_cast<LRESULT>(tb->buttons.size());
        case TB_COMMANDTOINDEX: return IndexOfCommand(tb, static_cast<int>(wParam));
        case TB_SETSTATE: {
            int i = IndexOfCommand(tb, static_cast<int>(wParam));
            if (i < 0) return FALSE;
            BYTE before = tb->buttons[size_t(i)].state;
            // Replaces the whole state byte, so bits missing from lParam are cleared; SetStateBit
            // changes a single one.
            tb->buttons[size_t(i)].state = static_cast<BYTE>(LOWORD(lParam));
            if ((before ^ tb->buttons[size_t(i)].state) & TBSTATE_HIDDEN) ToolbarRelayout(hwnd);
            else Redraw(hwnd);
            return TRUE;
        }
        case TB_GETSTATE: {
            int i = IndexOfCommand(tb, static_cast<int>(wParam));
            // The -1 tells an unknown command from a button whose state is 0.
            return i < 0 ? -1 : tb->buttons[size_t(i)].state;
        }
        case TB_ENABLEBUTTON: return SetStateBit(hwnd, tb, static_cast<int>(wParam), TBSTATE_ENABLED, LOWORD(lParam));
        case TB_CHECKBUTTON: return SetStateBit(hwnd, tb, static_cast<int>(wParam), TBSTATE_CHECKED, LOWORD(lParam));
        case TB_PRESSBUTTON: return SetStateBit(hwnd, tb, static_cast<int>(wParam), TBSTATE_PRESSED, LOWORD(lParam));
        case TB_HIDEBUTTON: return SetStateBit(hwnd, tb, static_cast<int>(wParam), TBSTATE_HIDDEN, LOWORD(lParam));
        case TB_INDETERMINATE:
            return SetStateBit(hwnd, tb, static_cast<int>(wParam), TBSTATE_INDETERMINATE, LOWORD(lParam));
        case TB_ISBUTTONENABLED:
        case TB_ISBUTTONCHECKED:
        case TB_ISBUTTONPRESSED:
        case TB_ISBUTTONHIDDEN: {
            int i = IndexOfCommand(tb, static_cast<int>(wParam));
            if (i < 0) return -1;
            BYTE bit = msg == TB_ISBUTTONENABLED   ? TBSTATE_ENABLED
                       : msg == TB_ISBUTTONCHECKED ? TBSTATE_CHECKED
                       : msg == TB_ISBUTTONPRESSED ? TBSTATE_PRESSED
                                                   : TBSTATE_HIDDEN;
            return (tb->buttons[size_t(i)].state & bit) ? TRUE : FALSE;
        }
        case TB_GETITEMRECT:
        case TB_GETRECT: {
            // TB_GETRECT names the button by command, TB_GETITEMRECT by index.
            int i = msg == TB_GETRECT ? IndexOfCommand(tb, static_cast<int>(wParam)) : static_cast<int>(wParam);
            if (i < 0 || i >= int(tb->buttons.size()) || !lParam) return FALSE;
            *reinterpret_cast<RECT*>(lParam) = tb->buttons[size_t(i)].rect;
            return TRUE;
        }
        case TB_HITTEST: {
            if (!lParam) return -1;
            int i = HitTest(tb, *reinterpret_cast<POINT*>(lParam));
            // With five buttons, empty space gives -6, a separator at index 2 gives -3 and a
            // button there 2. Results below 0 therefore mean no clickable button.
            if (i < 0) return -1 - static_cast<LRESULT>(tb->buttons.size());
            return IsSep(tb->buttons[size_t(i)]) ? -1 - i : i;
        }
        case TB_SETIMAGELIST: return reinterpret_cast<LRESULT>(SwapList(hwnd, tb->normal, lParam));
        case TB_GETIMAGELIST: return reinterpret_cast<LRESULT>(tb->normal);
        case TB_SETHOTIMAGELIST: return reinterpret_cast<LRESULT>(SwapList(hwnd, tb->hot, lParam));
        case TB_GETHOTIMAGELIST: return reinterpret_cast<LRESULT>(tb->hot);
        case TB_SETDISABLEDIMAGELIST: return reinterpret_cast<LRESULT>(SwapList(hwnd, tb->disabled, lParam));
        case TB_GETDISABLEDIMAGELIST: return reinterpret_cast<LRESULT>(tb->disabled);
        case TB_ADDBITMAP: {
            int r = AddBitmap(hwnd, tb, static_cast<int>(wParam), reinterpret_cast<const TBADDBITMAP*>(lParam));
            ToolbarRelayout(hwnd);
            return r;
        }
        case TB_SETBITMAPSIZE:
            // A zero size is refused before it can reach the layout or the creation of the image
            // list.
            if (LOWORD(lParam) == 0 || HIWORD(lParam) == 0) return FALSE;
            tb->bitmapCx = LOWORD(lParam), tb->bitmapCy = HIWORD(lParam);
            ToolbarRelayout(hwnd);
            return TRUE;
        case TB_SETBUTTONSIZE:
            tb->buttonCx = LOWORD(lParam), tb->buttonCy = HIWORD(lParam);
            ToolbarRelayout(hwnd);
            return TRUE;
        case TB_GETBUTTONSIZE: {
            for (const TbButton& b : tb->buttons)
                if (!IsSep(b) && !Hidden(b)) return MAKELONG(b.rect.right - b.rect.left, b.rect.bottom - b.rect.top);
            // Without a visible button the answer is the size of one without text: pictures of 16
            // by 16 give 24 by 23.
            return MAKELONG(tb->bitmapCx + 8, tb->bitmapCy + 7);
        }
        case TB_SETINDENT: tb->indent = static_cast<int>(wParam); ToolbarRelayout(hwnd); return TRUE;
        case TB_AUTOSIZE: AutoSize(hwnd, tb); return 0;
        case TB_GETROWS: return 1;
        case TB_GETIDEALSIZE: {
            if (!lParam) return FALSE;
            auto* sz = reinterpret_cast<SIZE*>(lParam);
            int right = 0, bottom = 0;
            for (const TbButton& b : tb->buttons) right = std::max(right, static_cast<int>(b.rect.right)),
                                                  bottom = std::max(bottom, static_cast<int>(b.rect.bottom));
            // Writes one dimension and leaves the other as the caller set it: the height for a
            // nonzero wParam, otherwise the width.
            if (wParam) sz->cy = bottom;
            else sz->cx = right;
            return TRUE;
        }
        case TB_GETTOOLTIPS: return reinterpret_cast<LRESULT>(tb->tooltip);
        // The new tooltip window does not know the buttons yet, so they are registered at once.
        case TB_SETTOOLTIPS: tb->tooltip = reinterpret_cast<HWND>(wParam); SyncTooltips(hwnd, tb); return 0;
        case TB_SETPARENT: {
            HWND old = tb->notify;
            // Changes where notifications and commands go. AutoSize still aligns the toolbar to
            // the window's real parent.
            tb->notify = reinterpret_cast<HWND>(wParam);
            return reinterpret_cast<LRESULT>(old);
        }
        case TB_CHANGEBITMAP: {
            int i = IndexOfCommand(tb, static_cast<int>(wParam));
            if (i < 0) return FALSE;
            // The cast to short turns 0xFFFF into -1, which DrawButton takes as no picture.
            tb->buttons[size_t(i)].bitmap = static_cast<short>(LOWORD(lParam));
            Redraw(hwnd);
            return TRUE;
        }
        case TB_GETBITMAP: {
            int i = IndexOfCommand(tb, static_cast<int>(wParam));
            return i < 0 ? -1 : tb->buttons[size_t(i)].bitmap;
        }
        case TB_SETCMDID:
            if (wParam >= tb->buttons.size()) return FALSE;
            tb->buttons[wParam].command = static_cast<int>(lParam);
            // The tools carry the command as their id, so the old one would ask for the wrong
            // text.
            SyncTooltips(hwnd, tb);
            return TRUE;
        case TB_ADDSTRINGA: {
            // The pool index of the first text added, which the caller uses as iString for its
            // buttons.
            int first = static_cast<int>(tb->strings.size());
            if (wParam) {
                char buf[512] = {};
                if (!LoadStringA(reinterpret_cast<HINSTANCE>(wParam), static_cast<UINT>(lParam), buf, sizeof buf))
                    return -1;
                // A resource string holds several texts split by its first character.
                char sep = buf[0];
                std::string all(buf + 1);
                size_t at = 0;
                while (at <= all.size()) {
                    size_t end = all.find(sep, at);
                    if (end == std::string::npos) end = all.size();
                    // With the first character split off, "Cut|Copy|" gives Cut and Copy; the
                    // empty rest after the last separator is dropped. An empty text in the middle,
                    // as in "Cut||Copy", is kept so that the indexes after it stay right.
                    if (end > at || end < all.size()) tb->strings.push_back(all.substr(at, end - at));
                    at = end + 1;
                }
            } else if (lParam) {
                // Texts one after another, each ended by a zero, the list by an empty one.
                const char* p = reinterpret_cast<const char*>(lParam);
                while (*p) {
                    tb->strings.emplace_back(p);
                    // Moves past the text and its closing zero to the next one.
                    p += std::strlen(p) + 1;
                }
            }
            return first;
        }
        case TB_GETBUTTONTEXTA: {
            int i = IndexOfCommand(tb, static_cast<int>(wParam));
            if (i < 0) return -1;
            std::string t = ToolbarText(tb, tb->buttons[size_t(i)]);
            // The message carries no buffer size, so the caller must provide the length plus one.
            // It can learn the length from a first call with a null lParam.
            if (lParam) std::memcpy(reinterpret_cast<char*>(lParam), t.c_str(), t.size() + 1);
            return static_cast<LRESULT>(t.size());
        }
        case TB_GETBUTTONINFOA:
        case TB_SETBUTTONINFOA:
            return ButtonInfo(hwnd, tb, msg == TB_SETBUTTONINFOA, wParam, reinterpret_cast<TBBUTTONINFOA*>(lParam));
        case TB_SETEXTENDEDSTYLE: {
            DWORD old = tb->exStyle;
            tb->exStyle = static_cast<DWORD>(lParam);
            // The extended style decides whether arrows are drawn, and with that the width of
            // drop-down buttons.
            ToolbarRelayout(hwnd);
            return old;
        }
        case TB_GETEXTENDEDSTYLE: return tb->exStyle;
        case TB_SETSTYLE:
            SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(lParam));
            ToolbarRelayout(hwnd);
            return 0;
        case TB_GETSTYLE: return StyleOf(hwnd);
        case TB_GETHOTITEM: return tb->hotItem;
        case TB_SETHOTITEM: {
            int old = tb->hotItem;
            // An index past the last button means no hot item.
            tb->hotItem = static_cast<int>(wParam) < int(tb->buttons.size()) ? static_cast<int>(wParam) : -1;
            Redraw(hwnd);
            return old;
        }
        case TB_SAVERESTOREA:
            return ToolbarSaveRestore(hwnd, wParam != 0, reinterpret_cast<const TBSAVEPARAMSA*>(lParam));
        case TB_CUSTOMIZE: ToolbarCustomize(hwnd); return 0;
        default: return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

// Code that has sent a notification calls this again and tests for null, because the owner may
// have destroyed the toolbar while handling it.
Toolbar* ToolbarOf(HWND hwnd) { return kwplat::dlg::StateOf<Toolbar>(hwnd); }

// Brings everything that depends on the buttons up to date after a change. The order matters:
// AutoSize computes the rectangles, SyncTooltips copies them and the repaint then shows them.
void ToolbarRelayout(HWND hwnd) {
    Toolbar* tb = ToolbarOf(hwnd);
    if (!tb) return;
    if (tb->hotItem >= int(tb->buttons.size())) tb->hotItem = -1;
    AutoSize(hwnd, tb);
    SyncTooltips(hwnd, tb);
    Redraw(hwnd);
}

// A valid pool index wins over the button's own text. The result is a copy, so it stays valid when
// the pool or the button changes.
std::string ToolbarText(const Toolbar* tb, const TbButton& b) {
    if (b.string >= 0 && size_t(b.string) < tb->strings.size()) return tb->strings[size_t(b.string)];
    return b.text;
}

TbButton ToolbarButtonFrom(Toolbar* tb, const TBBUTTON& b) {
    TbButton out;
    out.bitmap = b.iBitmap;
    out.command = b.idCommand;
    out.state = b.fsState;
    out.style = b.fsStyle;
    out.data = b.dwData;
    // iString is an index into the string pool or a pointer to a text of the caller's.
    if (b.iString >= 0 && b.iString < 0x10000) {
        // An index past the pool gives -1 and so no text: with three strings, 5 is refused. Texts
        // must therefore be added before the buttons that use them.
        out.string = b.iString < INT_PTR(tb->strings.size()) ? b.iString : -1;
    } else if (b.iString != -1 && b.iString != 0) {
        // Copied, so the caller may free its text afterwards.
        out.text = reinterpret_cast<const char*>(b.iString);
    }
    return out;
}

void ToolbarToTBBUTTON(const TbButton& b, TBBUTTON* out) {
    *out = TBBUTTON{};
    out->iBitmap = b.bitmap;
    out->idCommand = b.command;
    out->fsState = b.state;
    out->fsStyle = b.style;
    out->dwData = b.data;
    // A text of the button's own is returned as a pointer into it, which holds only while that
    // button exists and its text is unchanged.
    out->iString = b.string >= 0 ? b.string : (b.text.empty() ? -1 : reinterpret_cast<INT_PTR>(b.text.c_str()));
}

// Looks the target up at the time of sending, so a TB_SETPARENT takes effect with the next
// notification.
LRESULT ToolbarNotify(HWND hwnd, UINT code, NMHDR* hdr) {
    Toolbar* tb = ToolbarOf(hwnd);
    return SendNotify(hwnd, code, hdr, tb ? tb->notify : nullptr);
}

// Fills the structure from a button before sending. The item is a command for press, drag and
// drop-down codes and an index for the insert and delete queries.
LRESULT ToolbarNotifyButton(HWND hwnd, UINT code, int item, const TbButton* b) {
    NMTOOLBARA nm{};
    nm.iItem = item;
    if (b) {
        ToolbarToTBBUTTON(*b, &nm.tbButton);
        nm.rcButton = b->rect;
    }
    return ToolbarNotify(hwnd, code, &nm.hdr);
}

void RegisterToolbarClass() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    // Needed for WM_LBUTTONDBLCLK, which OnMouse uses to open the customise dialog.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = ToolbarProc;
    // Holds the pointer to the Toolbar at offset 0.
    wc.cbWndExtra = sizeof(void*);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = TOOLBARCLASSNAMEA;
    RegisterClassExA(&wc);
}

}  // namespace kwplat::cc
