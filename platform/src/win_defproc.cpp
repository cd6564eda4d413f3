// The default window procedure: what a window gets when its own procedure passes a message
// on (frame sizing and hit testing, erasing, painting, text, closing, activation and focus,
// cursor, mouse-activation and help questions passed up to parents, WM_SIZE/WM_MOVE from
// WM_WINDOWPOSCHANGED, WM_HELP from the F1 key). Load: most messages of every window end here.
#include <algorithm>
#include <cstring>

#include "platform/menu.h"
#include "platform/resource.h"
#include "platform/src/win_internal.h"

namespace kwplat::win {

// The application command of a media key, 0 for other keys.
static int AppCommandOfKey(UINT vk) {
    // 0 doubles as "not a media key", so WM_KEYDOWN can test the result directly and send nothing
    // for ordinary keys.
    switch (vk) {
        case VK_MEDIA_NEXT_TRACK: return APPCOMMAND_MEDIA_NEXTTRACK;
        case VK_MEDIA_PREV_TRACK: return APPCOMMAND_MEDIA_PREVIOUSTRACK;
        case VK_MEDIA_STOP: return APPCOMMAND_MEDIA_STOP;
        case VK_MEDIA_PLAY_PAUSE: return APPCOMMAND_MEDIA_PLAY_PAUSE;
        default: return 0;
    }
}

// The menu bar's hooks (menu_bar.cpp).
int MenuBarHeight(Window* w);
void MenuBarPaint(HWND hwnd);
bool MenuBarHit(HWND hwnd, POINT screen);
void MenuBarClick(HWND hwnd, POINT screen);
bool MenuBarKey(HWND hwnd, LPARAM ch);

// Tests run from the inside out and the first match wins: client, menu bar, scroll bars, sizing
// edges, caption, then plain border. WM_NCHITTEST calls this with WinLock held, so the fields of w
// stay consistent while they are read.
LRESULT DefaultHitTest(Window* w, POINT pt) {
    RECT r = ScreenRect(w);
    if (!RcContains(r, pt)) return HTNOWHERE;
    POINT co = ClientOrigin(w);
    // w->client is relative to the window, so only its width and height are taken from it;
    // ClientOrigin supplies the screen position that pt can be compared with.
    RECT client{co.x, co.y, co.x + (w->client.right - w->client.left), co.y + (w->client.bottom - w->client.top)};
    if (RcContains(client, pt)) return HTCLIENT;
    if (MenuBarHit(w->hwnd, pt)) return HTMENU;
    RECT in;
    NonClientInsets(w->style, w->exStyle, &in);
    // Scroll bars lie just outside the client area.
    if ((w->style & WS_VSCROLL) && pt.x >= client.right && pt.x < client.right + kScrollBarSize && pt.y >= client.top &&
        pt.y < client.bottom)
        return HTVSCROLL;
    // Each bar is limited to the client's span, so the corner square where both bars meet matches
    // neither and falls through to the tests below.
    if ((w->style & WS_HSCROLL) && pt.y >= client.bottom && pt.y < client.bottom + kScrollBarSize &&
        pt.x >= client.left && pt.x < client.right)
        return HTHSCROLL;
    // A maximized window has no sizing edges; its outermost pixels go on to the caption test or
    // end as HTBORDER.
    if ((w->style & WS_THICKFRAME) && !w->maximized) {
        bool left = pt.x < r.left + kFrame, right = pt.x >= r.right - kFrame;
        bool top = pt.y < r.top + kFrame, bottom = pt.y >= r.bottom - kFrame;
        // Corners reach further along an edge than the frame is thick, which makes them easier to
        // grab. If kFrame were 4 and kCaptionHeight 18, a point 2 below the top and 10 from the
        // left would give HTTOPLEFT, although it is outside the left edge's 4 pixels.
        bool nearLeft = pt.x < r.left + kCaptionHeight, nearRight = pt.x >= r.right - kCaptionHeight;
        bool nearTop = pt.y < r.top + kCaptionHeight, nearBottom = pt.y >= r.bottom - kCaptionHeight;
        if (top) return nearLeft ? HTTOPLEFT : nearRight ? HTTOPRIGHT : HTTOP;
        if (bottom) return nearLeft ? HTBOTTOMLEFT : nearRight ? HTBOTTOMRIGHT : HTBOTTOM;
        if (left) return nearTop ? HTTOPLEFT : nearBottom ? HTBOTTOMLEFT : HTLEFT;
        if (right) return nearTop ? HTTOPRIGHT : nearBottom ? HTBOTTOMRIGHT : HTRIGHT;
    }
    // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so the whole mask must match; a nonzero
    // test would also accept a window that has only a border.
    if ((w->style & WS_CAPTION) == WS_CAPTION) {
        // The caption is the lowest kCaptionHeight rows of the top inset. The menu bar is not part
        // of in.top: WM_NCCALCSIZE adds its height separately.
        LONG capTop = r.top + in.top - kCaptionHeight;
        if (pt.y >= capTop && pt.y < r.top + in.top) {
            // The right inset includes the vertical scroll bar, which does not reach up into the
            // caption, so its width is taken off again. With in.right 20, a 16 pixel bar, r.right
            // 300 and kCaptionHeight 18, the frame is 4 wide and the close box starts at 278.
            const int frameRight = in.right - ((w->style & WS_VSCROLL) ? kScrollBarSize : 0);
            if ((w->style & WS_SYSMENU) && pt.x >= r.right - frameRight - kCaptionHeight) return HTCLOSE;
            // CaptionPartRect answers relative to the window, hence the shift. Only x is compared,
            // because y is already known to lie in the caption's rows.
            const POINT at{pt.x - r.left, pt.y - r.top};
            RECT part;
            if (CaptionPartRect(w, CaptionPart::Maximize, &part) && at.x >= part.left && at.x < part.right) return HTMAXBUTTON;
            if (CaptionPartRect(w, CaptionPart::Minimize, &part) && at.x >= part.left && at.x < part.right) return HTMINBUTTON;
            if (CaptionPartRect(w, CaptionPart::SysMenu, &part) && at.x >= part.left && at.x < part.right) return HTSYSMENU;
            return HTCAPTION;
        }
    }
    return HTBORDER;
}

// The window's own menu (restore, move, size, minimise, maximise, close) under its caption's
// left end; the choice comes back as WM_SYSCOMMAND.
void RunSystemMenu(HWND hwnd) {
    DWORD style = 0;
    bool maximized = false, minimized = false;
    RECT anchor{};
    {
        // The state is copied out under the lock, because the menu below waits for the user and w
        // must not be used across that wait.
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        if (!w || !(w->style & WS_SYSMENU) || (w->style & WS_CAPTION) != WS_CAPTION) return;
        style = w->style;
        maximized = w->maximized;
        minimized = w->minimized;
        RECT part;
        const RECT r = ScreenRect(w);
        // Without a system menu box the anchor is a strip of no width at the caption's left end;
        // only its left and bottom are used to place the menu.
        if (CaptionPartRect(w, CaptionPart::SysMenu, &part))
            anchor = RECT{r.left + part.left, r.top + part.top, r.left + part.right, r.top + part.bottom};
        else
            anchor = RECT{r.left + kFrame, r.top + kFrame, r.left + kFrame, r.top + kFrame + kCaptionHeight};
    }
    const bool sizable = (style & WS_THICKFRAME) != 0;
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    // Greyed entries stay visible but cannot be chosen, so the state copied above decides which
    // commands can come back.
    auto add = [&](UINT id, const char* text, bool enabled) {
        AppendMenuA(menu, MF_STRING | (enabled ? 0u : static_cast<UINT>(MF_GRAYED)), id, text);
    };
    // For a maximized window with the sizing, minimise and maximise styles, Restore, Minimize and
    // Close are enabled while Move, Size and Maximize are grey.
    add(SC_RESTORE, "&Restore", maximized || minimized);
    add(SC_MOVE, "&Move", !maximized && !minimized);
    add(SC_SIZE, "&Size", sizable && !maximized && !minimized);
    add(SC_MINIMIZE, "Mi&nimize", (style & WS_MINIMIZEBOX) && !minimized);
    add(SC_MAXIMIZE, "Ma&ximize", (style & WS_MAXIMIZEBOX) && !maximized);
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    add(SC_CLOSE, "&Close\tAlt+F4", true);
    // FALSE means that SC_CLOSE is a command id and not a position in the menu.
    SetMenuDefaultItem(menu, SC_CLOSE, FALSE);
    // TPM_RETURNCMD makes the call return the chosen id instead of sending a WM_COMMAND; 0 means
    // that the menu was dismissed.
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RETURNCMD, anchor.left, anchor.bottom, 0, hwnd, nullptr));
    DestroyMenu(menu);
    // Move and size from the menu follow the cursor as from the keyboard.
    if (chosen) PostMessageA(hwnd, WM_SYSCOMMAND, chosen, 0);
}

}  // namespace kwplat::win

using namespace kwplat::win;
using kwplat::WaitLock;
using namespace kwplat;

// Written on each WM_SYSKEYDOWN that gets here and read when Alt is released. It is per thread,
// like the keyboard messages it follows.
static thread_local bool g_altAlone = false;

extern "C" {

// Window state is read under WinLock, but messages are sent only after the lock's scope has
// closed: a receiver may run any code, even destroy hwnd. Keep to this when adding cases, and
// carry handles and copied values out of the scope, not Window pointers.
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        // FALSE here would make the window's creation fail.
        case WM_NCCREATE: return TRUE;
        case WM_NCCALCSIZE: {
            RECT* r = reinterpret_cast<RECT*>(lParam);  // rgrc[0] leads NCCALCSIZE_PARAMS too
            if (!r) return 0;
            Lock lock(WinLock());
            Window* w = FromHandle(hwnd);
            if (!w) return 0;
            RECT in;
            NonClientInsets(w->style, w->exStyle, &in);
            // The rectangle comes in as the window's and leaves as the client's. With insets of 4,
            // 23, 4, 4 and a 20 pixel menu bar, (0, 0, 200, 100) becomes (4, 43, 196, 96).
            r->left += in.left;
            r->top += in.top;
            r->right -= in.right;
            r->bottom -= in.bottom;
            r->top += MenuBarHeight(w);
            // A window smaller than its frame gets an empty client area instead of a negative one:
            // at width 6 with insets of 4 and 4, left is 4 and right would be 2, so right becomes
            // 4.
            if (r->right < r->left) r->right = r->left;
            if (r->bottom < r->top) r->bottom = r->top;
            return 0;
        }
        case WM_NCHITTEST: {
            Lock lock(WinLock());
            Window* w = FromHandle(hwnd);
            // The GET_*_LPARAM macros keep the sign, which matters for screen points left of or
            // above the origin.
            return w ? DefaultHitTest(w, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}) : HTNOWHERE;
        }
        case WM_NCPAINT: {
            {
                Lock lock(WinLock());
                Window* w = FromHandle(hwnd);
                // GetActiveWindow takes WinLock again, so this relies on the lock being re-entrant
                // for its thread. Comparing with the root makes a child's frame follow the state
                // of its top-level window.
                if (w) PaintNonClient(w, GetActiveWindow() == Root(w)->hwnd);
            }
            MenuBarPaint(hwnd);
            return 0;
        }
        case WM_NCACTIVATE: {
            {
                Lock lock(WinLock());
                Window* w = FromHandle(hwnd);
                // wParam decides the look, not the currently active window, so the sender can ask
                // for either state.
                if (w) PaintNonClient(w, wParam != 0);
            }
            MenuBarPaint(hwnd);
            // TRUE accepts the change; ActivateWindow does not look at the answer.
            return TRUE;
        }
        case WM_ERASEBKGND: {
            Lock lock(WinLock());
            Window* w = FromHandle(hwnd);
            // 0 reports the background as not erased, which leaves it to the window's own
            // painting; a class without a background brush ends here.
            if (!w || !w->cls->background) return 0;
            FillBackground(w, reinterpret_cast<HDC>(wParam),
                           RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top});
            return 1;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            // The pair validates the update region. Without it the region would stay dirty and
            // WM_PAINT would keep coming.
            if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_SETTEXT: {
            bool painted = false;
            {
                Lock lock(WinLock());
                Window* w = FromHandle(hwnd);
                if (!w) return FALSE;
                const char* text = reinterpret_cast<const char*>(lParam);
                // A null pointer clears the title instead of being dereferenced.
                w->text = text ? text : "";
                if (!w->parent) TheBackend().TopLevelChanged(w);
                if ((w->style & WS_CAPTION) == WS_CAPTION && ReallyVisible(w)) {
                    PaintNonClient(w, GetActiveWindow() == Root(w)->hwnd);
                    painted = true;
                }
            }
            // The non-client paint covers the bar's strip as well: the bar is drawn again on it.
            if (painted) MenuBarPaint(hwnd);
            return TRUE;
        }
        case WM_GETTEXT: {
            char* buf = reinterpret_cast<char*>(lParam);
            // A size of 0 leaves no room even for the terminator, and wParam - 1 below would wrap
            // round to a huge count.
            if (!buf || wParam == 0) return 0;
            Lock lock(WinLock());
            Window* w = FromHandle(hwnd);
            if (!w) {
                buf[0] = 0;
                return 0;
            }
            // wParam counts the terminator, the result does not: "Window" read with wParam 4
            // stores "Win" and returns 3.
            size_t n = std::min<size_t>(w->text.size(), wParam - 1);
            memcpy(buf, w->text.data(), n);
            buf[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH: {
            Lock lock(WinLock());
            Window* w = FromHandle(hwnd);
            // The terminator is not counted, so a buffer for WM_GETTEXT needs one byte more than
            // this.
            return w ? static_cast<LRESULT>(w->text.size()) : 0;
        }
        case WM_CLOSE: DestroyWindow(hwnd); return 0;
        case WM_SYSCOMMAND:
            // The low four bits carry a hit or edge code and are masked off to find the command:
            // SC_SIZE | WMSZ_RIGHT is 0xF002 and still selects SC_SIZE, 0xF000.
            switch (wParam & 0xFFF0) {
                // Closing goes through WM_CLOSE so that the window's own procedure can ask the
                // user or refuse.
                case SC_CLOSE: SendMessageA(hwnd, WM_CLOSE, 0, 0); break;
                case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
                case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); break;
                case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
                // F10 and Alt alone arrive with lParam 0 and so take the MenuBarKey branch too.
                case SC_KEYMENU:
                    // Alt+Space opens the window's own menu; other keys go to the menu bar.
                    if (lParam == ' ')
                        RunSystemMenu(hwnd);
                    else
                        MenuBarKey(hwnd, lParam);
                    break;
                case SC_MOUSEMENU: RunSystemMenu(hwnd); break;
                case SC_MOVE:
                case SC_SIZE: {
                    // A press on the frame names where it began; from the keyboard the cursor counts.
                    POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                    // Low bits of 0 mean that the command came without a hit code, as from
                    // RunSystemMenu, where lParam is 0 and names no point.
                    if ((wParam & 0x0F) == 0) GetCursorPos(&at);
                    // wParam is passed whole, since its low bits say which edge is being dragged.
                    RunSizeMoveLoop(hwnd, static_cast<UINT>(wParam), at);
                    break;
                }
                default: break;
            }
            return 0;
        case WM_NCLBUTTONDOWN:
        case WM_NCLBUTTONDBLCLK: {
            // This may destroy the window, which is why its state is looked up only afterwards: a
            // failed lookup ends the case. If the window refuses to close, HTCLOSE matches none of
            // the tests below.
            if (wParam == HTCLOSE && msg == WM_NCLBUTTONDOWN) SendMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, lParam);
            DWORD style = 0;
            bool maximized = false;
            {
                Lock lock(WinLock());
                Window* w = FromHandle(hwnd);
                if (!w) return 0;
                style = w->style;
                maximized = w->maximized;
            }
            // The caption's boxes, and a double click on the caption: maximise or restore.
            if ((wParam == HTMAXBUTTON && msg == WM_NCLBUTTONDOWN && (style & WS_MAXIMIZEBOX)) ||
                (wParam == HTCAPTION && msg == WM_NCLBUTTONDBLCLK && (style & WS_MAXIMIZEBOX)))
                SendMessageA(hwnd, WM_SYSCOMMAND, maximized ? SC_RESTORE : SC_MAXIMIZE, lParam);
            if (wParam == HTMINBUTTON && msg == WM_NCLBUTTONDOWN && (style & WS_MINIMIZEBOX))
                SendMessageA(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, lParam);
            // The | binds before the ?:, so only SC_MOUSEMENU gets the hit code. A press opens the
            // menu and a double click closes the window.
            if (wParam == HTSYSMENU)
                SendMessageA(hwnd, WM_SYSCOMMAND, msg == WM_NCLBUTTONDBLCLK ? SC_CLOSE : SC_MOUSEMENU | HTSYSMENU, lParam);
            // The caption moves the window, the sizing borders size it (a double click does neither).
            if (wParam == HTCAPTION && msg == WM_NCLBUTTONDOWN)
                SendMessageA(hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lParam);
            // The hit codes from HTLEFT to HTBOTTOMRIGHT run in the same order as the WMSZ edges,
            // so a shift converts them: HTRIGHT, 11, becomes 11 - 10 + 1 = 2, WMSZ_RIGHT.
            if (wParam >= HTLEFT && wParam <= HTBOTTOMRIGHT && msg == WM_NCLBUTTONDOWN)
                SendMessageA(hwnd, WM_SYSCOMMAND, SC_SIZE | (wParam - HTLEFT + WMSZ_LEFT), lParam);
            // The message is not tested here, so the second press of a quick pair, which arrives
            // as a double click, scrolls as well.
            if (wParam == HTVSCROLL || wParam == HTHSCROLL)
                TrackWindowScrollBar(hwnd, static_cast<int>(wParam), POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            if (wParam == HTMENU && msg == WM_NCLBUTTONDOWN)
                MenuBarClick(hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return 0;
        }
        case WM_KEYDOWN: {
            // The media keys become application commands of the focused window (its parents
            // hear them when it leaves them to DefWindowProc).
            const int command = AppCommandOfKey(static_cast<UINT>(wParam));
            // The command rides in the high word: APPCOMMAND_MEDIA_PLAY_PAUSE, 14, gives lParam
            // 0x000E0000. wParam keeps naming the window where the key arrived while the message
            // climbs.
            if (command) SendMessageA(hwnd, WM_APPCOMMAND, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(0, command));
            return 0;
        }
        // Bit 30 of lParam is set when the key was already down, so an auto-repeat of Alt clears
        // g_altAlone, as does a press of another system key.
        case WM_SYSKEYDOWN: {
            // Alt pressed and released alone, or F10, activates the menu bar.
            g_altAlone = wParam == VK_MENU && !(lParam & (1 << 30));
            // Bit 29 says that Alt is held. The command goes to the root, so Alt+F4 in a child
            // closes its top-level window.
            if (wParam == VK_F4 && (lParam & (1 << 29)))
                SendMessageA(GetAncestor(hwnd, GA_ROOT), WM_SYSCOMMAND, SC_CLOSE, 0);
            if (wParam == VK_F10) SendMessageA(hwnd, WM_SYSCOMMAND, SC_KEYMENU, 0);
            return 0;
        }
        case WM_SYSKEYUP:
            // Shift or Ctrl still held means that Alt was part of a combination, so the menu bar
            // is left alone, as it is when the root has no menu.
            if (wParam == VK_MENU && g_altAlone && GetMenu(GetAncestor(hwnd, GA_ROOT)) && !(GetKeyState(VK_SHIFT) & 0x8000) &&
                !(GetKeyState(VK_CONTROL) & 0x8000))
                SendMessageA(hwnd, WM_SYSCOMMAND, SC_KEYMENU, 0);
            return 0;
        // wParam is a character here, but VK_SPACE and ' ' are both 0x20, so this test and the one
        // under SC_KEYMENU agree.
        case WM_SYSCHAR:
            // Alt+Space belongs to the top-level window's own menu.
            SendMessageA(wParam == VK_SPACE ? GetAncestor(hwnd, GA_ROOT) : hwnd, WM_SYSCOMMAND, SC_KEYMENU,
                         static_cast<LPARAM>(wParam));
            return 0;
        // The question climbs to the parents first, with wParam still naming the window under the
        // cursor. A parent that leaves it to this default returns FALSE for a child, and the child
        // then applies its own cursor.
        case WM_SETCURSOR: {
            HWND parent = nullptr;
            HCURSOR cursor = nullptr;
            {
                Lock lock(WinLock());
                Window* w = FromHandle(hwnd);
                if (!w) return FALSE;
                if ((w->style & WS_CHILD) && w->parent) parent = w->parent->hwnd;
                cursor = w->cls->cursor;
            }
            // The parent may set the cursor for all of its children.
            if (parent && SendMessageA(parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
            // Asked on behalf of a child: only an override above counts, so that the child's
            // own class cursor is not covered by its parent's.
            if (reinterpret_cast<HWND>(wParam) != hwnd) return FALSE;
            // The cast restores the sign: HTERROR is -2 but would read as 65534 from LOWORD.
            SHORT hit = static_cast<SHORT>(LOWORD(lParam));
            if (hit == HTCLIENT) {
                // A class without a cursor leaves the shape as it is, for the window to set
                // itself.
                if (!cursor) return FALSE;
                SetCursor(cursor);
                return TRUE;
            }
            // Outside the client area: the sizing edges show which way they size, the rest the arrow.
            LPCSTR shape = IDC_ARROW;
            if (hit == HTLEFT || hit == HTRIGHT) shape = IDC_SIZEWE;
            if (hit == HTTOP || hit == HTBOTTOM) shape = IDC_SIZENS;
            if (hit == HTTOPLEFT || hit == HTBOTTOMRIGHT) shape = IDC_SIZENWSE;
            if (hit == HTTOPRIGHT || hit == HTBOTTOMLEFT) shape = IDC_SIZENESW;
            if (hit != HTERROR) SetCursor(LoadCursorA(nullptr, shape));
            return FALSE;
        }
        case WM_MOUSEACTIVATE: {
            HWND parent = nullptr;
            {
                Lock lock(WinLock());
                Window* w = FromHandle(hwnd);
                if (w && (w->style & WS_CHILD) && w->parent) parent = w->parent->hwnd;
            }
            if (parent) {
                LRESULT r = SendMessageA(parent, WM_MOUSEACTIVATE, wParam, lParam);
                // Any nonzero answer from above wins, MA_NOACTIVATE included; only a parent that
                // returns 0 leaves the child with the default.
                if (r) return r;
            }
            return MA_ACTIVATE;
        }
        case WM_ACTIVATE:
            // A nonzero high word means minimized, and such a window does not take the focus.
            // ActivateWindow sets the active window before it sends this message, so SetFocus
            // finds the root already active and does not activate it again.
            if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam)) SetFocus(hwnd);
            return 0;
        case WM_WINDOWPOSCHANGING: {
            auto* wp = reinterpret_cast<WINDOWPOS*>(lParam);
            bool frame;
            {
                Lock lock(WinLock());
                Window* w = FromHandle(hwnd);
                // Only top-level windows with a frame or caption are held to the tracking limits;
                // children, bare popups and maximized windows keep the size asked for.
                frame = w && !w->parent && ((w->style & WS_THICKFRAME) || (w->style & WS_CAPTION) == WS_CAPTION) &&
                        !w->maximized;
            }
            if (wp && frame && !(wp->flags & SWP_NOSIZE)) {
                MINMAXINFO mmi = TrackLimits(hwnd);
                // std::clamp needs its low bound not above its high one, so the inner max lets the
                // minimum win: limits of 120 and 100 give the range 120 to 120. The result is
                // written back into the caller's WINDOWPOS.
                wp->cx = std::clamp<int>(wp->cx, mmi.ptMinTrackSize.x, std::max(mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x));
                wp->cy = std::clamp<int>(wp->cy, mmi.ptMinTrackSize.y, std::max(mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y));
            }
            return 0;
        }
        case WM_WINDOWPOSCHANGED: {
            auto* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
            if (!wp) return 0;
            RECT client{};
            POINT pos{};
            int kind = SIZE_RESTORED;
            {
                Lock lock(WinLock());
                Window* w = FromHandle(hwnd);
                if (!w) return 0;
                client = w->client;
                // w->client is relative to the window's rectangle, so the sum gives the client's
                // corner, which is what WM_MOVE reports.
                pos = POINT{w->rect.left + w->client.left, w->rect.top + w->client.top};
                kind = w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
                // A minimized window gets neither WM_SIZE nor WM_MOVE from here.
                if (w->minimized) return 0;
            }
            // SWP_FRAMECHANGED counts as a change even with SWP_NOSIZE, since a new frame can
            // alter the client area while the outer rectangle stays the same.
            if (!(wp->flags & SWP_NOSIZE) || (wp->flags & SWP_FRAMECHANGED))
                SendMessageA(hwnd, WM_SIZE, kind, MAKELPARAM(client.right - client.left, client.bottom - client.top));
            // Each coordinate is packed into 16 bits: -5 travels as 0xFFFB, and GET_X_LPARAM turns
            // it back into -5.
            if (!(wp->flags & SWP_NOMOVE) || (wp->flags & SWP_FRAMECHANGED))
                SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(pos.x, pos.y));
            return 0;
        }
        case WM_CANCELMODE:
            // Only the window's own capture is released; another window's drag goes on.
            // EnableWindow sends this message before it disables a window.
            if (CaptureWindow() == hwnd) ReleaseCapture();
            return 0;
        // Each parent's procedure gets its chance on the way up, and the climb ends with 0 at a
        // window that is no child. Owners are not asked, unlike for WM_HELP.
        case WM_MOUSEWHEEL:
        case WM_APPCOMMAND:
        case WM_CONTEXTMENU: {
            // Children pass these to their parent.
            HWND parent = nullptr;
            {
                Lock lock(WinLock());
                Window* w = FromHandle(hwnd);
                if (w && (w->style & WS_CHILD) && w->parent) parent = w->parent->hwnd;
            }
            return parent ? SendMessageA(parent, msg, wParam, lParam) : 0;
        }
        case WM_KEYF1: {
            // F1 reached the window that has the focus: it asks for its own help.
            HELPINFO info{};
            info.cbSize = sizeof info;
            info.iContextType = HELPINFO_WINDOW;
            info.iCtrlId = GetDlgCtrlID(hwnd);
            info.hItemHandle = hwnd;
            GetCursorPos(&info.MousePos);
            // info lives on this stack frame, which is enough because SendMessageA returns only
            // when the message has been handled. WM_HELP passes the same pointer upwards, so an
            // ancestor still sees which control asked.
            SendMessageA(hwnd, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
            return 0;
        }
        case WM_HELP: {
            // Unanswered help goes up: a child's to its parent, a top-level window's to its owner.
            HWND up = nullptr;
            {
                Lock lock(WinLock());
                Window* w = FromHandle(hwnd);
                if (w && (w->style & WS_CHILD) && w->parent) up = w->parent->hwnd;
                else if (w && !(w->style & WS_CHILD) && w->owner) up = w->owner->hwnd;
            }
            return up ? SendMessageA(up, WM_HELP, wParam, lParam) : 0;
        }
        // WM_CONTEXTMENU carries screen coordinates, so the client point is converted first: (10,
        // 20) in a client area at (100, 200) is sent as (110, 220).
        case WM_RBUTTONUP: {
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ClientToScreen(hwnd, &pt);
            SendMessageA(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(pt.x, pt.y));
            return 0;
        }
        default: return 0;
    }
}

}  // extern "C"
