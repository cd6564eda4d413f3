// The tooltip control ("tooltips_class32"): tools (window rectangles or whole windows) with
// fixed, resource or callback texts; hover tips shown from relayed mouse messages after the
// initial delay and hidden after the automatic pop delay; tracking tips placed by the owner.
// Input (relayed events, timers) decides what shows; WM_PAINT only draws the current text.
// Load: one relayed message per mouse move over the owner; a handful of tools per window.
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/resource.h"
#include "platform/src/cc_internal.h"
#include "platform/src/ctl_common.h"
#include "platform/src/win_internal.h"

namespace kwplat::cc {
namespace {

// Three timers drive a tip. Relay starts kShowTimer when the mouse enters a tool, and its tick
// leads to Show; kPopTimer then limits how long a hover tip stays. Both are stopped on their first
// tick. kWatchTimer keeps ticking while a tip is on screen, until Hide stops it.
constexpr UINT_PTR kShowTimer = 1;
constexpr UINT_PTR kPopTimer = 2;
constexpr UINT_PTR kWatchTimer = 3;
constexpr UINT kWatchMs = 200;
// Measure adds this margin on both sides and Paint takes it off again, so the two must agree. A
// text of 50 by 13 pixels gives a window of 58 by 19.
constexpr int kPad = 3;
// Callers written for the oldest record give its size; the record itself is always ours.
constexpr UINT kOldToolInfoSize = 44;

// A tool is identified by the pair hwnd and id. With TTF_IDISHWND, id is itself the handle of the
// window the tool covers, and rect is not used for hit tests.
struct Tool {
    UINT flags = 0;
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    RECT rect{};
    HINSTANCE hinst = nullptr;
    LPSTR textRef = nullptr;  // LPSTR_TEXTCALLBACKA or a string id; else `text` holds it
    std::string text;
    LPARAM lParam = 0;
};

// State of one tooltip window, allocated in WM_NCCREATE and freed in WM_NCDESTROY. hover,
// shownTool and trackTool are positions in tools, with -1 for none, so erasing from tools must go
// through RemoveTool, which renumbers them.
struct Tip {
    std::vector<Tool> tools;
    bool active = true;
    // Delays in milliseconds. reshow replaces initial when the mouse goes to another tool while a
    // tip is still on screen.
    int initial = 500, autopop = 5000, reshow = 100;
    int hover = -1;      // the tool under the mouse (from relayed messages)
    int shownTool = -1;  // the tool whose tip is on screen
    // While this is set, Relay ignores mouse messages, so a tracking tip and hover tips do not
    // compete for the one window.
    bool tracking = false;
    int trackTool = -1;
    POINT trackAt{};
    HFONT font = nullptr;
    COLORREF bk = CLR_DEFAULT, fg = CLR_DEFAULT;
    // A positive value turns on word wrapping at that width in both Measure and Paint; other
    // values leave lines unbroken.
    int maxWidth = -1;
    // The text as it was when the tip was last shown. Paint draws it without asking the owner, and
    // the watch timer compares the owner's current answer with it.
    std::string shownText;
};

// Tips on screen now, whose tools are watched (UI thread of each tip).
std::vector<HWND>& ShownTips() {
    // One list for the process. Show adds a window at most once; Hide and WM_NCDESTROY take it
    // out.
    static std::vector<HWND> shown;
    return shown;
}

Tip* TipOf(HWND hwnd) {
    return kwplat::dlg::StateOf<Tip>(hwnd);
}

bool SameTool(const Tool& t, HWND hwnd, UINT_PTR id) {
    return t.hwnd == hwnd && t.id == id;
}

// A null record gives -1, so a caller that got an index of 0 or more may read ti without a further
// check.
int FindTool(Tip* s, const TOOLINFOA* ti) {
    if (!ti) return -1;
    for (size_t i = 0; i < s->tools.size(); ++i)
        if (SameTool(s->tools[i], ti->hwnd, ti->uId)) return static_cast<int>(i);
    return -1;
}

// Sorts the caller's pointer into its three forms. The callback marker and string ids are kept as
// they are in textRef; a real string is copied, so the caller's buffer need not outlive the call.
// Null becomes an empty text, for which Show displays nothing.
void SetText(Tool& t, LPSTR text, HINSTANCE hinst) {
    t.hinst = hinst;
    if (text == LPSTR_TEXTCALLBACKA || (text && IS_INTRESOURCE(text))) {
        t.textRef = text;
        t.text.clear();
    } else {
        t.textRef = nullptr;
        t.text = text ? text : "";
    }
}

void Assign(Tool& t, const TOOLINFOA* ti) {
    t.flags = ti->uFlags;
    t.hwnd = ti->hwnd;
    t.id = ti->uId;
    t.rect = ti->rect;
    t.lParam = ti->lParam;
    SetText(t, ti->lpszText, ti->hinst);
}

// The buffer starts zeroed, so a string that cannot be loaded comes back empty. Longer strings are
// cut to 511 characters plus the terminator.
std::string LoadText(HINSTANCE inst, LPCSTR ref) {
    char buf[512] = {};
    LoadStringA(inst, static_cast<UINT>(reinterpret_cast<UINT_PTR>(ref)), buf, sizeof buf);
    return buf;
}

// The tool's text now: its own, a string resource, or asked of the owner.
std::string TextOf(HWND tip, Tool& t) {
    if (!t.textRef) return t.text;
    if (t.textRef != LPSTR_TEXTCALLBACKA) return LoadText(t.hinst, t.textRef);
    NMTTDISPINFOA di{};
    di.hinst = nullptr;
    di.uFlags = t.flags;
    di.lParam = t.lParam;
    di.hdr.hwndFrom = tip;
    di.hdr.idFrom = t.id;
    di.hdr.code = TTN_GETDISPINFOA;
    // SendMessageA returns after the owner has handled the notification, so its answer can be read
    // from di straight away.
    SendMessageA(t.hwnd, WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(&di));
    std::string text;
    // The owner may answer with a string id instead of a pointer. Without a module to load it
    // from, the text stays empty.
    if (di.lpszText && IS_INTRESOURCE(di.lpszText)) {
        if (di.hinst) text = LoadText(di.hinst, di.lpszText);
    } else if (di.lpszText && di.lpszText != LPSTR_TEXTCALLBACKA) {
        text = di.lpszText;
    } else {
        // The owner may have filled szText to its last byte, so the length is bounded by the array
        // and does not depend on a terminator.
        text.assign(di.szText, strnlen(di.szText, sizeof di.szText));
    }
    // With TTF_DI_SETITEM the answer replaces the callback marker, and later calls return the
    // stored text without asking the owner.
    if (di.uFlags & TTF_DI_SETITEM) SetText(t, text.data(), nullptr);
    return text;
}

HFONT FontOf(Tip* s) {
    return s->font ? s->font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// Returns the window size for a text. With DT_CALCRECT nothing is drawn: DrawTextA only adjusts r.
// An empty text is measured as one space so that it still has a line height.
SIZE Measure(HWND hwnd, Tip* s, const std::string& text) {
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, FontOf(s));
    RECT r{0, 0, s->maxWidth > 0 ? s->maxWidth : 4096, 0};
    UINT fmt = DT_CALCRECT | DT_NOPREFIX | (s->maxWidth > 0 ? DT_WORDBREAK : 0);
    DrawTextA(dc, text.empty() ? " " : text.c_str(), -1, &r, fmt);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return SIZE{r.right - r.left + 2 * kPad + 2, r.bottom - r.top + 2 * kPad};
}

// Takes the tip off screen and tells the owner with TTN_POP. It leaves hover alone, so further
// moves over the same tool do not bring the tip back, and it leaves kShowTimer to callers that
// also want a pending tip cancelled.
void Hide(HWND hwnd, Tip* s) {
    KillTimer(hwnd, kPopTimer);
    KillTimer(hwnd, kWatchTimer);
    if (s->shownTool < 0) return;
    Tool& t = s->tools[size_t(s->shownTool)];
    // Cleared before the window is hidden and the owner is told, so a nested Hide returns at the
    // check above and TTN_POP is not sent twice.
    s->shownTool = -1;
    auto& shown = ShownTips();
    shown.erase(std::remove(shown.begin(), shown.end(), hwnd), shown.end());
    ShowWindow(hwnd, SW_HIDE);
    NMHDR h{hwnd, t.id, TTN_POP};
    SendMessageA(t.hwnd, WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(&h));
}

bool ToolWindowShows(const Tool& t) {
    HWND w = (t.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.id) : t.hwnd;
    if (!IsWindow(w) || !IsWindowVisible(w) || !IsWindowEnabled(w)) return false;
    // IsWindowEnabled looks at a window's own state. A child of a disabled top-level window still
    // counts as enabled, so the root is tested separately.
    HWND root = GetAncestor(w, GA_ROOT);
    return !root || IsWindowEnabled(root);
}

// Shows tool `index`'s tip at `at` (screen); an empty text, or a tool whose window does not
// show or is disabled, shows nothing.
void Show(HWND hwnd, Tip* s, int index, POINT at) {
    Tool& t = s->tools[size_t(index)];
    if (!ToolWindowShows(t)) {
        Hide(hwnd, s);
        return;
    }
    std::string text = TextOf(hwnd, t);
    if (text.empty()) {
        Hide(hwnd, s);
        return;
    }
    // Stored before the window is sized and painted, since Paint takes its text from here.
    s->shownText = text;
    SetWindowTextA(hwnd, text.c_str());
    SIZE sz = Measure(hwnd, s, text);
    // The default place is set before TTN_SHOW goes out, so a move made by the owner in its
    // handler is not overwritten.
    SetWindowPos(hwnd, HWND_TOPMOST, at.x, at.y, sz.cx, sz.cy, SWP_NOACTIVATE);
    // Set before TTN_SHOW so that an owner asking for the current tool in its handler gets this
    // one.
    s->shownTool = index;
    // The owner may place the tip itself (a non-zero answer keeps its placement).
    NMHDR h{hwnd, t.id, TTN_SHOW};
    SendMessageA(t.hwnd, WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(&h));
    ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    InvalidateRect(hwnd, nullptr, TRUE);
    // Show also runs for a tip already on screen when its text changes, so the list is searched
    // first to keep the window from being entered twice.
    if (std::find(ShownTips().begin(), ShownTips().end(), hwnd) == ShownTips().end()) ShownTips().push_back(hwnd);
    SetTimer(hwnd, kWatchTimer, kWatchMs, nullptr);
}

// Whether the shown tool still stands where its tip points: its window exists, shows, is
// enabled and is not under a modal window (which disables the tool's top-level window); with
// `text`, also that a text asked of the owner is still the one shown.
bool ToolStillShows(HWND hwnd, Tip* s, bool text) {
    if (s->shownTool < 0 || s->shownTool >= int(s->tools.size())) return false;
    Tool& t = s->tools[size_t(s->shownTool)];
    if (!ToolWindowShows(t)) return false;
    // For a callback text this sends TTN_GETDISPINFO again, about five times a second from the
    // watch timer. CheckShownTips passes false to avoid asking the owner while windows change
    // state.
    return !text || t.textRef != LPSTR_TEXTCALLBACKA || TextOf(hwnd, t) == s->shownText;
}

// A tip whose tool went is taken down for good: a hover tip until the mouse enters a tool
// again, a tracking tip until the owner activates tracking again.
void Withdraw(HWND hwnd, Tip* s) {
    KillTimer(hwnd, kShowTimer);
    // With hover back at -1, the next relayed move over any tool counts as entering it and starts
    // the delay afresh.
    s->hover = -1;
    s->tracking = false;
    s->trackTool = -1;
    Hide(hwnd, s);
}

// A window was hidden or disabled: tips of this thread whose tool went are taken down.
void CheckShownTips() {
    // Hiding a tip changes the state of a window too, which can lead back here; the flag makes
    // such a nested call return at once.
    static bool busy = false;
    if (busy) return;
    busy = true;
    // Walks a copy because Withdraw calls Hide, which erases from the shared list.
    const std::vector<HWND> shown = ShownTips();
    for (HWND tip : shown) {
        // A tip in the copy may have been destroyed by an earlier step of the loop, and tips of
        // other threads are left to those threads.
        if (!IsWindow(tip) || GetWindowThreadProcessId(tip, nullptr) != GetCurrentThreadId()) continue;
        if (Tip* s = TipOf(tip); s && !ToolStillShows(tip, s, false)) Withdraw(tip, s);
    }
    busy = false;
}

// The tool under a point of `window`'s client area, or -1.
int HitTool(Tip* s, HWND window, POINT pt) {
    // Tools are tried in the order they were added, so the first one wins where rectangles
    // overlap. PtInRect leaves out the right and bottom edges: a rectangle from 0 to 10 contains 9
    // but not 10.
    for (size_t i = 0; i < s->tools.size(); ++i) {
        const Tool& t = s->tools[i];
        if (t.flags & TTF_TRACK) continue;
        if (t.flags & TTF_IDISHWND) {
            if (reinterpret_cast<HWND>(t.id) == window) return static_cast<int>(i);
        } else if (t.hwnd == window && PtInRect(&t.rect, pt)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void Relay(HWND hwnd, Tip* s, const MSG* m) {
    if (!m || s->tracking) return;
    switch (m->message) {
        case WM_MOUSEMOVE: {
            // The coordinates are signed 16-bit values. Under mouse capture they can be negative,
            // for example 0xFFFB is -5.
            POINT pt{static_cast<short>(LOWORD(m->lParam)), static_cast<short>(HIWORD(m->lParam))};
            int hit = s->active ? HitTool(s, m->hwnd, pt) : -1;
            // Moves within the same tool change nothing, so the delay counts from entering the
            // tool and not from the last move.
            if (hit == s->hover) return;
            // Must be read before Hide, which resets shownTool. It selects the short reshow delay,
            // 100 ms by default instead of 500.
            bool wasShown = s->shownTool >= 0;
            Hide(hwnd, s);
            s->hover = hit;
            KillTimer(hwnd, kShowTimer);
            if (hit >= 0) SetTimer(hwnd, kShowTimer, static_cast<UINT>(wasShown ? s->reshow : s->initial), nullptr);
            return;
        }
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_MBUTTONUP:
            // A click ends the tip; it comes back only after the mouse enters another tool.
            KillTimer(hwnd, kShowTimer);
            Hide(hwnd, s);
            return;
        default:
            return;
    }
}

void OnTimer(HWND hwnd, Tip* s, UINT_PTR id) {
    // Handled before the KillTimer below because the watch has to go on ticking.
    if (id == kWatchTimer) {
        if (!ToolStillShows(hwnd, s, true)) Withdraw(hwnd, s);
        return;
    }
    KillTimer(hwnd, id);
    if (id == kPopTimer) {
        Hide(hwnd, s);
        return;
    }
    // The tip may have been deactivated, or its tool removed, between starting the timer and this
    // tick.
    if (id != kShowTimer || !s->active || s->hover < 0 || s->hover >= int(s->tools.size())) return;
    POINT at;
    GetCursorPos(&at);
    // Places the tip below the pointer: with a cursor height of 32 it goes 16 + 4 = 20 pixels
    // under the hot spot.
    at.y += GetSystemMetrics(SM_CYCURSOR) / 2 + 4;
    Show(hwnd, s, s->hover, at);
    // Show may have displayed nothing, in which case there is nothing to time out. An autopop of 0
    // sets no limit.
    if (s->shownTool >= 0 && s->autopop > 0) SetTimer(hwnd, kPopTimer, static_cast<UINT>(s->autopop), nullptr);
}

void Track(HWND hwnd, Tip* s) {
    if (!s->tracking || s->trackTool < 0 || !s->active) return;
    const Tool& t = s->tools[size_t(s->trackTool)];
    POINT at = s->trackAt;
    if (!(t.flags & TTF_ABSOLUTE)) at.y += 16;  // beside the point, not over it
    // A tip already on screen is just moved. Going through Show for each new position would send
    // TTN_SHOW and ask for callback text every time.
    if (s->shownTool == s->trackTool) {
        SetWindowPos(hwnd, HWND_TOPMOST, at.x, at.y, 0, 0, SWP_NOACTIVATE | SWP_NOSIZE);
    } else {
        Show(hwnd, s, s->trackTool, at);
    }
}

void RemoveTool(HWND hwnd, Tip* s, int index) {
    // Must come before the erase, since Hide reads the tool's window and id for TTN_POP.
    if (index == s->shownTool) Hide(hwnd, s);
    if (index == s->hover) KillTimer(hwnd, kShowTimer);
    s->tools.erase(s->tools.begin() + index);
    // Keeps a stored index on the same tool after the erase. When tool 1 goes, an index of 2
    // becomes 1, 1 becomes -1 and 0 stays.
    auto fix = [index](int& v) {
        if (v == index)
            v = -1;
        else if (v > index)
            --v;
    };
    fix(s->hover);
    fix(s->shownTool);
    fix(s->trackTool);
    if (s->trackTool < 0) s->tracking = false;
}

void Paint(HWND hwnd, Tip* s, HDC dc) {
    RECT r;
    GetClientRect(hwnd, &r);
    HBRUSH back = CreateSolidBrush(s->bk == CLR_DEFAULT ? GetSysColor(COLOR_INFOBK) : s->bk);
    FillRect(dc, &r, back);
    DeleteObject(back);
    // The brush from GetSysColorBrush belongs to the system and is not deleted, unlike the
    // background brush created above.
    FrameRect(dc, &r, GetSysColorBrush(COLOR_INFOTEXT));
    HGDIOBJ old = SelectObject(dc, FontOf(s));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, s->fg == CLR_DEFAULT ? GetSysColor(COLOR_INFOTEXT) : s->fg);
    InflateRect(&r, -kPad, -kPad);
    // Matches the extra 2 pixels of width that Measure adds beyond the padding.
    r.left += 1;
    UINT fmt = DT_NOPREFIX | (s->maxWidth > 0 ? DT_WORDBREAK : 0);
    DrawTextA(dc, s->shownText.c_str(), -1, &r, fmt);
    SelectObject(dc, old);
}

LRESULT CALLBACK TipProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Tip* s = TipOf(hwnd);
    // Messages can arrive before WM_NCCREATE has stored the state and after WM_NCDESTROY has
    // cleared it.
    if (!s && msg != WM_NCCREATE) return DefWindowProcA(hwnd, msg, wParam, lParam);
    auto* ti = reinterpret_cast<TOOLINFOA*>(lParam);
    switch (msg) {
        case WM_NCCREATE:
            SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(new Tip()));
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        case WM_NCDESTROY: {
            auto& shown = ShownTips();
            shown.erase(std::remove(shown.begin(), shown.end(), hwnd), shown.end());
            delete s;
            SetWindowLongPtrA(hwnd, 0, 0);
            return 0;
        }
        case WM_NCHITTEST:
            // Lets mouse input fall through to the window of the same thread beneath, so the tip
            // does not cover the tool it describes.
            return HTTRANSPARENT;
        case WM_MOUSEMOVE:
            Hide(hwnd, s);
            return 0;
        case WM_SETFONT:
            s->font = reinterpret_cast<HFONT>(wParam);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(s->font);
        case WM_ERASEBKGND:
            // Paint fills the whole client area, so erasing first would just add flicker.
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            Paint(hwnd, s, dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_TIMER:
            OnTimer(hwnd, s, wParam);
            return 0;
        case TTM_ACTIVATE:
            s->active = wParam != 0;
            if (!s->active) {
                KillTimer(hwnd, kShowTimer);
                Hide(hwnd, s);
                // Forgetting the hovered tool lets the first move after reactivation count as
                // entering it.
                s->hover = -1;
            } else {
                Track(hwnd, s);
            }
            return 0;
        case TTM_SETDELAYTIME: {
            int v = static_cast<short>(LOWORD(lParam));
            switch (wParam) {
                case TTDT_AUTOMATIC:
                    // A negative value restores the defaults. Otherwise the other two follow from
                    // the initial delay: 400 gives 4000 for autopop and 80 for reshow.
                    s->initial = v < 0 ? 500 : v, s->autopop = v < 0 ? 5000 : v * 10, s->reshow = v < 0 ? 100 : v / 5;
                    break;
                case TTDT_INITIAL:
                    s->initial = v < 0 ? 500 : v;
                    break;
                case TTDT_AUTOPOP:
                    s->autopop = v < 0 ? 5000 : v;
                    break;
                case TTDT_RESHOW:
                    s->reshow = v < 0 ? 100 : v;
                    break;
                default:
                    break;
            }
            return 0;
        }
        case TTM_GETDELAYTIME:
            return wParam == TTDT_AUTOPOP ? s->autopop : wParam == TTDT_RESHOW ? s->reshow : s->initial;
        case TTM_ADDTOOLA: {
            if (!ti || ti->cbSize < kOldToolInfoSize) return FALSE;
            int at = FindTool(s, ti);
            // The pair of window and id must be unique, as FindTool would not reach a second entry
            // with the same pair.
            if (at >= 0) return FALSE;
            Tool t;
            Assign(t, ti);
            s->tools.push_back(std::move(t));
            return TRUE;
        }
        case TTM_DELTOOLA: {
            int at = FindTool(s, ti);
            if (at >= 0) RemoveTool(hwnd, s, at);
            return 0;
        }
        case TTM_SETTOOLINFOA: {
            int at = FindTool(s, ti);
            if (at < 0) return 0;
            Assign(s->tools[size_t(at)], ti);
            if (at == s->shownTool) {  // the tip on screen takes the new text where it is
                RECT w;
                GetWindowRect(hwnd, &w);
                // Reusing the window's present corner keeps a tip the owner has placed from
                // jumping.
                Show(hwnd, s, at, POINT{w.left, w.top});
            }
            return 0;
        }
        case TTM_GETTOOLINFOA: {
            int at = FindTool(s, ti);
            if (at < 0) return FALSE;
            const Tool& t = s->tools[size_t(at)];
            ti->uFlags = t.flags;
            ti->rect = t.rect;
            ti->hinst = t.hinst;
            ti->lParam = t.lParam;
            // The text is not copied: the caller's buffer size is unknown (TTM_GETTEXTA has one).
            if (t.textRef) ti->lpszText = t.textRef;
            return TRUE;
        }
        case TTM_GETTEXTA: {
            int at = FindTool(s, ti);
            if (at < 0 || !ti->lpszText || wParam == 0) return 0;
            // Callback texts and string ids are reported as an empty string here; the owner is not
            // asked.
            std::string text = s->tools[size_t(at)].textRef ? std::string() : s->tools[size_t(at)].text;
            // wParam counts the terminator, and 0 was turned away above so the subtraction cannot
            // wrap. With wParam 5, "Hello" is copied as "Hell" and 4 is returned.
            size_t n = std::min(text.size(), size_t(wParam) - 1);
            std::memcpy(ti->lpszText, text.data(), n);
            ti->lpszText[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case TTM_NEWTOOLRECTA: {
            int at = FindTool(s, ti);
            if (at >= 0) s->tools[size_t(at)].rect = ti->rect;
            return 0;
        }
        case TTM_UPDATETIPTEXTA: {
            int at = FindTool(s, ti);
            if (at < 0) return 0;
            SetText(s->tools[size_t(at)], ti->lpszText, ti->hinst);
            if (at == s->shownTool) {
                RECT w;
                GetWindowRect(hwnd, &w);
                Show(hwnd, s, at, POINT{w.left, w.top});
            }
            return 0;
        }
        case TTM_GETTOOLCOUNT:
            return static_cast<LRESULT>(s->tools.size());
        case TTM_ENUMTOOLSA: {
            if (!ti || wParam >= s->tools.size()) return FALSE;
            const Tool& t = s->tools[wParam];
            ti->uFlags = t.flags, ti->hwnd = t.hwnd, ti->uId = t.id, ti->rect = t.rect, ti->hinst = t.hinst,
            ti->lParam = t.lParam;
            return TRUE;
        }
        case TTM_RELAYEVENT:
            Relay(hwnd, s, reinterpret_cast<const MSG*>(lParam));
            return 0;
        case TTM_TRACKACTIVATE: {
            if (wParam) {
                int at = FindTool(s, ti);
                if (at < 0) return 0;
                s->tracking = true;
                s->trackTool = at;
                Track(hwnd, s);
            } else {
                s->tracking = false;
                s->trackTool = -1;
                Hide(hwnd, s);
            }
            return 0;
        }
        case TTM_TRACKPOSITION:
            // Kept even when no tip is tracked, so the owner may send the position before it
            // activates tracking. The halves are signed because screens left of or above the
            // primary one have negative coordinates.
            s->trackAt = POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            Track(hwnd, s);
            return 0;
        case TTM_POP:
            // Tracking stays on, so the next TTM_TRACKPOSITION shows the tip again.
            Hide(hwnd, s);
            return 0;
        case TTM_SETTIPBKCOLOR:
            s->bk = static_cast<COLORREF>(wParam);
            return 0;
        case TTM_SETTIPTEXTCOLOR:
            s->fg = static_cast<COLORREF>(wParam);
            return 0;
        case TTM_GETTIPBKCOLOR:
            return s->bk == CLR_DEFAULT ? GetSysColor(COLOR_INFOBK) : s->bk;
        case TTM_GETTIPTEXTCOLOR:
            return s->fg == CLR_DEFAULT ? GetSysColor(COLOR_INFOTEXT) : s->fg;
        case TTM_SETMAXTIPWIDTH: {
            int old = s->maxWidth;
            s->maxWidth = static_cast<int>(lParam);
            return old;
        }
        case TTM_GETMAXTIPWIDTH:
            return s->maxWidth;
        case TTM_GETCURRENTTOOLA: {
            int cur = s->shownTool;
            if (cur < 0) return FALSE;
            // A null record is allowed and just asks whether a tip is on screen.
            if (ti) {
                const Tool& t = s->tools[size_t(cur)];
                ti->uFlags = t.flags, ti->hwnd = t.hwnd, ti->uId = t.id, ti->rect = t.rect, ti->hinst = t.hinst,
                ti->lParam = t.lParam;
            }
            return TRUE;
        }
        default:
            return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

void RegisterTooltipClass() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_SAVEBITS;
    wc.lpfnWndProc = TipProc;
    // Room for the Tip pointer that WM_NCCREATE stores at offset 0.
    wc.cbWndExtra = sizeof(void*);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = TOOLTIPS_CLASSA;
    RegisterClassExA(&wc);
    // Lets a change of window state take a tip down at once instead of at the next watch tick, up
    // to 200 ms later.
    kwplat::win::AddWindowStateListener(CheckShownTips);
}

}  // namespace kwplat::cc
