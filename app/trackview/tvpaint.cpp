// Painting of the track view: invalidation by pane bits, the paint pass pane by pane through a
// memory bitmap of the update rectangle (or a back buffer of the whole client while frozen),
// the play line as one inverted column, the hover and tracking tooltips and the hover
// highlight. UI thread; a paint per change, the play line many times a second.
#include <cstring>

#include "app/trackview/trackview.h"
#include "kernel/foundation/platforminfo.h"
#include "kernel/foundation/uilook.h"
#include "platform/commctrl.h"
#include "platform/gdi.h"
#include "platform/module.h"

namespace {

// Turns changes into invalid rectangles and later paints them. TrackView_Invalidate maps flag bits
// to panes; TrackView_Paint works out the selection's extent, then draws the track area before the
// other panes, into a temporary bitmap, the back buffer or the DC itself. While KWTV_FROZEN is set
// it copies the back buffer and adds just what TrackView_PaintTrackArea draws in that state. The
// tooltip control holds two tools: a hover tip switched by TrackView_UpdateTooltip and a tracking
// tip placed by TrackView_ShowTooltip. The hover highlight draws straight to the window and
// remembers how to undo itself.
constexpr DWORD kWhole = 0x7FFF;
constexpr DWORD kNow = 0x100000;
constexpr UINT_PTR kTipTimer = 3;
constexpr UINT kTipToolId = 1;
constexpr UINT kTrackToolId = 2;
constexpr int kTipChars = 79;

// TrackView_ShowTooltip copies up to kTipChars characters and writes the terminator after them, so
// the array must have exactly that room.
static_assert(sizeof(TrackViewWnd::trackingTip) == kTipChars + 1);

void InvalidateIndex(TrackViewWnd* view, int index) {
    TrackView_InvalidatePane(view, view->panes[index]);
}

// The control itself is the record of whether the tracking tip is up: showing adds the tool and
// cancelling deletes it.
bool TrackToolExists(TrackViewWnd* view) {
    TOOLINFOA ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = view->hwnd;
    ti.uId = kTrackToolId;
    return SendMessageA(view->tooltipWnd, TTM_GETTOOLINFOA, 0, reinterpret_cast<LPARAM>(&ti)) != 0;
}

}  // namespace

// The low 16 bits choose panes and kNow asks for the paint to happen before returning. The hover
// state is marked stale even when there is no window yet.
int TrackView_Invalidate(TrackViewWnd* view, DWORD flags) {
    if (!view) return 1;
    view->viewFlags |= KWTV_HOVERSTALE;
    if (!view->hwnd) return 1;
    if ((flags & 0xFFFF) == kWhole) {
        InvalidateRect(view->hwnd, nullptr, FALSE);
    } else {
        // The track area and bus area are included unless 0x8000 is set, so flags of 0 refresh
        // just these two.
        if (!(flags & 0x8000)) {
            InvalidateIndex(view, KWTV_PANE_TRACKAREA);
            InvalidateIndex(view, KWTV_PANE_BUSAREA);
        }
        if (flags & 0x1) {
            InvalidateIndex(view, 4);
            InvalidateIndex(view, 11);
            // Panes 12 and 13 may have no height, and then there is nothing to refresh.
            if (view->panes[12]->height > 0) InvalidateIndex(view, 12);
            if (view->panes[13]->height > 0) InvalidateIndex(view, 13);
        }
        if (flags & 0x2) InvalidateIndex(view, 5);
        if (flags & 0x4) {
            InvalidateIndex(view, 6);
            InvalidateIndex(view, 7);
        }
        if (flags & 0x8) InvalidateIndex(view, KWTV_PANE_BUSAREA);
        if (flags & 0x10) InvalidateIndex(view, KWTV_PANE_VIDEO);
        if (flags & 0x400) InvalidateIndex(view, KWTV_PANE_TIMEBOX);
        if (flags & 0x800) InvalidateIndex(view, 10);
        if (flags & 0x1000) InvalidateIndex(view, KWTV_PANE_TRACKLIST);
        if (flags & 0x2000) {
            InvalidateIndex(view, KWTV_PANE_VSCROLL);
            InvalidateIndex(view, KWTV_PANE_BUSVSCROLL);
        }
        if (flags & 0x4000) InvalidateIndex(view, KWTV_PANE_HSCROLL);
    }
    // UpdateWindow paints at once instead of waiting for the message queue, so the caller's state
    // must already be complete.
    if (flags & kNow) UpdateWindow(view->hwnd);
    return 1;
}

void TrackView_Redraw(TrackViewWnd* view, int now) {
    TrackView_Invalidate(view, kWhole | (now ? kNow : 0));
}

int TrackView_InvalidatePane(TrackViewWnd* view, TrackViewPane* pane) {
    if (!view || !pane || !view->hwnd) return 0;
    return InvalidateRect(view->hwnd, &pane->rect, FALSE);
}

void TrackView_PaintPanes(TrackViewWnd* view, HDC dc, const RECT* clip) {
    // Starts at 1 because pane 0 is the track area, which TrackView_PaintTrackArea draws.
    for (int i = 1; i < KWTV_PANES; ++i) {
        TrackViewPane* p = view->panes[i];
        if (p->height <= 0) continue;
        RECT box;
        if (!IntersectRect(&box, clip, &p->rect)) continue;
        const int saved = SaveDC(dc);
        // The DC may already be clipped more tightly than `clip`. A pane with nothing visible is
        // skipped, and GetClipBox shrinks the box to what is left.
        if (IntersectClipRect(dc, box.left, box.top, box.right, box.bottom) != NULLREGION) {
            GetClipBox(dc, &box);
            p->ops->draw(view, p, dc, &box);
        }
        // Also drops whatever clip or objects the pane's draw function left in the DC.
        RestoreDC(dc, saved);
    }
}

void TrackView_PaintTrackArea(TrackViewWnd* view, HDC dc, const RECT* clip) {
    HGDIOBJ oldFont = SelectObject(dc, view->font ? static_cast<HGDIOBJ>(view->font) : KwGetUIFont(100));
    TrackViewPane& area = view->trackArea.pane;
    // While frozen the lanes are not drawn, since the copied back buffer already shows them; the
    // play line below is still handled.
    if (!(view->stateFlags & KWTV_FROZEN)) {
        RECT box = *clip;
        area.ops->draw(view, &area, dc, &box);
        // A rubber band shown over the lanes goes on top of them again.
        TvSelect_RedrawRubberBand(view, dc, 1);
    }
    // The line comes last because it inverts what lies beneath it. An x outside the area, such as
    // the starting value -0x8000, draws nothing.
    if ((view->stateFlags & KWTV_FOLLOWING) && view->playX >= area.rect.left && view->playX < area.rect.right)
        PatBlt(dc, view->playX, area.rect.top, 1, area.rect.bottom - area.rect.top, DSTINVERT);
    SelectObject(dc, oldFont);
}

void TrackView_DrawBeatGrid(TrackViewWnd* view, HDC dc, const RECT* rect, LONG_PTR arg) {
    if (view->spanPixels > 0) Ruler_DrawMeasureGrid(view, dc, rect, arg);
}

void TrackView_FreeBackBuffer(TrackViewWnd* view) {
    view->backBufferMode = 0;
    if (view->backBufferDC) {
        // The DC's first bitmap goes back in before ours is deleted, as a bitmap must not be
        // deleted while selected. Calling this without a buffer just resets the fields.
        HGDIOBJ bitmap = SelectObject(view->backBufferDC, view->backBufferOldBitmap);
        if (bitmap && bitmap != view->backBufferOldBitmap) DeleteObject(bitmap);
        DeleteDC(view->backBufferDC);
    }
    view->backBufferDC = nullptr;
    view->backBufferOldBitmap = nullptr;
    view->backBufferWidth = view->backBufferHeight = 0;
}

// Mode 5 covers the whole client area and other modes the track area. An existing buffer is kept
// if its size matches, otherwise its bitmap is replaced in the same DC.
void TrackView_EnsureBackBuffer(TrackViewWnd* view, int mode) {
    const RECT& area = view->trackArea.pane.rect;
    const bool whole = mode == 5;
    const int width = whole ? view->clientWidth : area.right - area.left;
    const int height = whole ? view->clientHeight : area.bottom - area.top;
    const POINT origin = whole ? POINT{0, 0} : POINT{area.left, area.top};
    // The mode is recorded before anything can fail; TrackView_Paint reads a mode without a DC as
    // a buffer that could not be made.
    view->backBufferMode = mode;
    if (view->backBufferDC && view->backBufferWidth == width && view->backBufferHeight == height) return;
    if (width <= 0 || height <= 0) return;
    HDC windowDC = GetDC(view->hwnd);
    if (!view->backBufferDC) {
        view->backBufferDC = CreateCompatibleDC(windowDC);
        view->backBufferOldBitmap = nullptr;
    } else {
        HGDIOBJ old = SelectObject(view->backBufferDC, view->backBufferOldBitmap);
        if (old && old != view->backBufferOldBitmap) DeleteObject(old);
    }
    view->layoutChanged = 1;
    HBITMAP bitmap = view->backBufferDC ? CreateCompatibleBitmap(windowDC, width, height) : nullptr;
    ReleaseDC(view->hwnd, windowDC);
    if (!bitmap) {
        if (view->backBufferDC) DeleteDC(view->backBufferDC);
        view->backBufferDC = nullptr;
        view->backBufferWidth = view->backBufferHeight = 0;
        return;
    }
    HGDIOBJ first = SelectObject(view->backBufferDC, bitmap);
    // Kept from the first selection into a new DC alone, because later ones would return one of
    // our own bitmaps.
    if (!view->backBufferOldBitmap) view->backBufferOldBitmap = first;
    view->backBufferWidth = width;
    view->backBufferHeight = height;
    PatBlt(view->backBufferDC, 0, 0, width, height, BLACKNESS);
    if (view->font) SelectObject(view->backBufferDC, view->font);
    // Shifts the origin so that client coordinates can be used for drawing: the track area's top
    // left corner lands at 0, 0 of its buffer.
    SetViewportOrgEx(view->backBufferDC, -origin.x, -origin.y, nullptr);
}

void TrackView_BeginFrozenPaint(TrackViewWnd* view) {
    view->stateFlags |= KWTV_DETACHED;
    if (!(view->stateFlags & KWTV_FROZEN) && view->hwnd) {
        TrackView_EnsureBackBuffer(view, 5);
        // The order matters: this paint runs while KWTV_FROZEN is still clear, so TrackView_Paint
        // draws the panes into the buffer. With the flag set first it would copy a buffer not yet
        // filled.
        RedrawWindow(view->hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        view->stateFlags |= KWTV_FROZEN;
    }
}

void TrackView_EndFrozenPaint(TrackViewWnd* view) {
    if (view->stateFlags & KWTV_FROZEN) TrackView_FreeBackBuffer(view);
    view->stateFlags &= ~KWTV_FROZEN;
}

void TrackView_Paint(TrackViewWnd* view, HDC dc, RECT* rect, int doubleBuffer) {
    RECT r;
    // A missing or empty rectangle means the DC's current clip box.
    if (rect && !IsRectEmpty(rect))
        r = *rect;
    else
        GetClipBox(dc, &r);
    // The drawn extent of the selection.
    view->selWidth = 0;
    view->selX = TrackView_TimeToX(view, view->cursor);
    // The length may be negative when the selection lies left of the cursor: cursor 1000 and
    // length -300 give 700 to 1000.
    if (view->selLength != 0) {
        const LONGLONG lo = view->selLength < 0 ? view->cursor + view->selLength : view->cursor;
        const LONGLONG hi = view->selLength < 0 ? view->cursor : view->cursor + view->selLength;
        const RECT& a = view->trackArea.pane.rect;
        const int x = TrackView_TimeToX(view, lo);
        view->selX = x > a.left ? x : a.left;
        const int right = TrackView_TimeToXCeil(view, hi + 1);
        // Both ends are cut to the track area. A selection beyond its right edge gives a negative
        // width, which tvnotes::ViewSelection treats as none.
        view->selWidth = (right < a.right ? right : a.right) - view->selX;
    }
    const RECT& area = view->trackArea.pane.rect;
    const bool areaVisible = RectVisible(dc, &area) != 0;
    if (view->stateFlags & KWTV_FROZEN) {
        if (view->backBufferDC) {
            DrawEdge(dc, &r, 0, BF_MIDDLE);
            BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, view->backBufferDC, r.left, r.top, SRCCOPY);
            if (areaVisible) TrackView_PaintTrackArea(view, dc, &area);
            return;
        }
        // The buffer could not be made, so this paint ends here; otherwise a new attempt would
        // follow on each paint.
        if (view->backBufferMode) return;
        // The buffer was freed while frozen. The flag has to be cleared first, because
        // TrackView_BeginFrozenPaint builds a buffer only when it is not set.
        view->stateFlags &= ~KWTV_FROZEN;
        TrackView_BeginFrozenPaint(view);
    }
    if (view->backBufferDC && view->backBufferMode == 5) {
        HDC b = view->backBufferDC;
        // The whole client area is drawn here, so buffer and client coordinates must be the same.
        SetViewportOrgEx(b, 0, 0, nullptr);
        const int saved = SaveDC(b);
        IntersectClipRect(b, area.left, area.top, area.right, area.bottom);
        TrackView_PaintTrackArea(view, b, &area);
        RestoreDC(b, saved);
        RECT all = {0, 0, view->backBufferWidth, view->backBufferHeight};
        // All panes are drawn, not just those in the update rectangle, because later frozen paints
        // may copy any part of the buffer.
        TrackView_PaintPanes(view, b, &all);
        BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, b, r.left, r.top, SRCCOPY);
        HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
        // A window larger than the buffer gets plain button face in the strips the buffer does not
        // reach.
        if (r.right > view->backBufferWidth) {
            RECT beyond = {view->backBufferWidth, r.top, r.right, r.bottom};
            FillRect(dc, &beyond, face);
        }
        if (r.bottom > view->backBufferHeight) {
            RECT beyond = {r.left, view->backBufferHeight, r.right, r.bottom};
            FillRect(dc, &beyond, face);
        }
        return;
    }
    HDC target = dc;
    HDC memory = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ oldBitmap = nullptr;
    RECT painted = r;
    if (doubleBuffer) {
        // Moves the corner down to a multiple of 8, so left 13 becomes 8 and the bitmap grows by
        // up to 7 pixels on these sides.
        painted.left &= ~7;
        painted.top &= ~7;
        memory = CreateCompatibleDC(dc);
        if (memory) bitmap = CreateCompatibleBitmap(dc, painted.right - painted.left, painted.bottom - painted.top);
        if (bitmap) {
            oldBitmap = SelectObject(memory, bitmap);
            // Lets the panes draw in client coordinates although the bitmap starts at the painted
            // corner.
            SetWindowOrgEx(memory, painted.left, painted.top, nullptr);
            target = memory;
        } else if (memory) {
            // Without a bitmap the target stays the given DC and painting goes on unbuffered.
            DeleteDC(memory);
            memory = nullptr;
        }
    }
    if (areaVisible) {
        const int saved = SaveDC(target);
        IntersectClipRect(target, area.left, area.top, area.right, area.bottom);
        RECT box;
        IntersectRect(&box, &r, &area);
        TrackView_PaintTrackArea(view, target, &box);
        RestoreDC(target, saved);
    }
    TrackView_PaintPanes(view, target, &r);
    view->dragFeedbackRepaint = 0;
    if (memory) {
        // Copies `r` and not `painted`, since the margin added by the rounding was never drawn.
        BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, memory, r.left, r.top, SRCCOPY);
        SelectObject(memory, oldBitmap);
        DeleteObject(bitmap);
        DeleteDC(memory);
    }
    view->paintBitmapInfo = nullptr;
    view->paintRect = nullptr;
    view->paintBits = nullptr;
}

// --- Tooltips ---

void TrackView_CreateTooltip(TrackViewWnd* view) {
    view->stateFlags &= ~KWTV_TIPSHOWN;
    view->tooltipWnd = CreateWindowExA(WS_EX_NOPARENTNOTIFY, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                                       CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, view->hwnd, nullptr,
                                       GetModuleHandleA(nullptr), nullptr);
    if (!view->tooltipWnd) return;
    std::memset(&view->toolInfo, 0, sizeof view->toolInfo);
    view->toolInfo.cbSize = 44;
    view->toolInfo.hwnd = view->hwnd;
    view->toolInfo.uId = kTipToolId;
    view->toolInfo.hinst = GetModuleHandleA(nullptr);
    // The tool points at the view's tipText, but a changed text shows only after
    // TTM_UPDATETIPTEXTA, which TrackView_UpdateTooltip sends.
    view->toolInfo.lpszText = view->tipText;
    SendMessageA(view->tooltipWnd, TTM_SETDELAYTIME, TTDT_AUTOPOP, 60000);
    // The control starts switched off, matching the cleared KWTV_TIPSHOWN; TrackView_UpdateTooltip
    // turns it on. The delay set before it is in milliseconds, one minute.
    SendMessageA(view->tooltipWnd, TTM_ACTIVATE, 0, 0);
    SendMessageA(view->tooltipWnd, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&view->toolInfo));
    SendMessageA(view->tooltipWnd, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
}

void TrackView_RecreateTooltip(TrackViewWnd* view) {
    if (view->tooltipWnd) DestroyWindow(view->tooltipWnd);
    view->tooltipWnd = nullptr;
    TrackView_CreateTooltip(view);
}

// Takes down the tracking tip and leaves the hover tool in place. Deleting the tool makes the next
// TrackView_ShowTooltip add it afresh with a new position and stay rectangle.
void TrackView_CancelTooltip(TrackViewWnd* view) {
    if (view->tooltipWnd && TrackToolExists(view)) {
        TOOLINFOA ti{};
        ti.cbSize = sizeof ti;
        ti.hwnd = view->hwnd;
        ti.uId = kTrackToolId;
        SendMessageA(view->tooltipWnd, TTM_TRACKACTIVATE, 0, reinterpret_cast<LPARAM>(&ti));
        SendMessageA(view->tooltipWnd, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
    }
    if (view->hwnd) KillTimer(view->hwnd, kTipTimer);
}

// Brings the control in line with KWTV_TIPWANTED and sends messages when the wanted and shown
// states differ or the text has changed.
void TrackView_UpdateTooltip(TrackViewWnd* view) {
    if (view->tooltipWnd) {
        const bool shown = (view->stateFlags & KWTV_TIPSHOWN) != 0;
        const bool wanted = (view->stateFlags & KWTV_TIPWANTED) != 0;
        if (shown != wanted) {
            view->stateFlags = wanted ? view->stateFlags | KWTV_TIPSHOWN : view->stateFlags & ~KWTV_TIPSHOWN;
            SendMessageA(view->tooltipWnd, TTM_ACTIVATE, wanted, 0);
            if (wanted) {
                // Bits 16 to 19 of the hit code are the pane index, as in indexWord: 0x50003 means
                // pane 5. The tip is then bound to that pane's rectangle.
                TrackViewPane* p = view->panes[(view->hitCode >> 16) & 15];
                view->toolInfo.rect = p->rect;
                SendMessageA(view->tooltipWnd, TTM_NEWTOOLRECTA, 0, reinterpret_cast<LPARAM>(&view->toolInfo));
                SendMessageA(view->tooltipWnd, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&view->toolInfo));
            } else {
                // Switching off also removes a tracking tip, because showing one sets
                // KWTV_TIPSHOWN as well.
                TrackView_CancelTooltip(view);
            }
        } else if (view->stateFlags & KWTV_TIPCHANGED) {
            SendMessageA(view->tooltipWnd, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&view->toolInfo));
        }
    }
    view->stateFlags &= ~KWTV_TIPCHANGED;
}

void TrackView_RelayToTooltip(TrackViewWnd* view, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!view->tooltipWnd) return;
    MSG m{};
    m.hwnd = view->hwnd;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    // The hover tool is added without TTF_SUBCLASS, so the control learns of mouse messages
    // through this relay.
    SendMessageA(view->tooltipWnd, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
}

// Takes client coordinates. The first call adds and activates the tracking tool; further calls
// change its text and position and ignore `stayRect`. Null text becomes an empty string.
void TrackView_ShowTooltip(TrackViewWnd* view, int x, int y, const char* text, const RECT* stayRect) {
    if (!view->tooltipWnd) return;
    POINT pt = {x, y};
    ClientToScreen(view->hwnd, &pt);
    std::strncpy(view->trackingTip, text ? text : "", kTipChars);
    // strncpy writes no terminator when the text fills the limit.
    view->trackingTip[kTipChars] = 0;
    TOOLINFOA ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = view->hwnd;
    ti.uId = kTrackToolId;
    ti.hinst = GetModuleHandleA(nullptr);
    ti.lpszText = view->trackingTip;
    if (TrackToolExists(view)) {
        SendMessageA(view->tooltipWnd, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&ti));
    } else {
        ti.uFlags = TTF_TRACK | TTF_ABSOLUTE | TTF_TRANSPARENT;
        ti.rect = view->trackArea.pane.rect;
        SendMessageA(view->tooltipWnd, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
        // Without KWTV_TIPWANTED, the next TrackView_UpdateTooltip sees the states differ and
        // cancels this tip.
        view->stateFlags |= KWTV_TIPSHOWN;
        SendMessageA(view->tooltipWnd, TTM_TRACKPOSITION, 0, MAKELPARAM(pt.x, pt.y));
        SendMessageA(view->tooltipWnd, TTM_ACTIVATE, 1, 0);
        SendMessageA(view->tooltipWnd, TTM_TRACKACTIVATE, 1, reinterpret_cast<LPARAM>(&ti));
        if (stayRect) {
            // The rectangle is copied for TrackView_OnTipTimer, which checks the pointer against
            // it five times a second.
            view->tooltipHotRect = *stayRect;
            SetTimer(view->hwnd, kTipTimer, 200, nullptr);
        }
    }
    // Keep the tip on the virtual screen, never left of or above its origin.
    HDC dc = GetDC(view->hwnd);
    HGDIOBJ old = SelectObject(dc, KwGetUIFont(100));
    SIZE extent{};
    GetTextExtentPoint32A(dc, view->trackingTip, static_cast<int>(std::strlen(view->trackingTip)), &extent);
    SelectObject(dc, old);
    ReleaseDC(view->hwnd, dc);
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int right = left + GetSystemMetrics(SM_CXVIRTUALSCREEN), bottom = top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
    const int w = extent.cx + 16, h = extent.cy + 4;
    // With the screen ending at 1920 and a tip 200 wide, x 1800 becomes 1720. Left and top are
    // corrected last, so a tip larger than the screen keeps its beginning visible.
    if (pt.x + w > right) pt.x = right - w;
    if (pt.y + h > bottom) pt.y = bottom - h;
    if (pt.x < left) pt.x = left;
    if (pt.y < top) pt.y = top;
    // Sent again because the position may have been corrected, and because the update path above
    // has not sent one.
    SendMessageA(view->tooltipWnd, TTM_TRACKPOSITION, 0, MAKELPARAM(pt.x, pt.y));
}

const char* TrackView_TrackingTipText(const TrackViewWnd* view) {
    return view->trackingTip;
}

void TrackView_OnTipTimer(TrackViewWnd* view) {
    POINT pt;
    GetCursorPos(&pt);
    ScreenToClient(view->hwnd, &pt);
    // Polling notices a pointer that has left for another window, where the view gets no mouse
    // messages.
    if (!PtInRect(&view->tooltipHotRect, pt)) TrackView_CancelTooltip(view);
}

// --- Hover highlight ---

void TrackView_SetHotItem(TrackViewWnd* view, const RECT* rect, int id, TrackViewHotDraw drawFn, const RECT* clip) {
    if (!rect) id = 0;
    // Id 0 stands for no highlight. The same id changes nothing even with a new rectangle, so an
    // item that moved must be cleared before it is set again.
    if (id == view->hotId || !view->hwnd) return;
    HDC dc = GetDC(view->hwnd);
    // The old highlight is undone first, with the rectangle, clip and draw function stored when it
    // was drawn; the caller's current values belong to the new item.
    if (view->hotId) {
        const int saved = SaveDC(dc);
        if (view->hotClipValid)
            IntersectClipRect(dc, view->hotClipRect.left, view->hotClipRect.top, view->hotClipRect.right,
                              view->hotClipRect.bottom);
        if (view->hotDrawFn) {
            // The last argument is 0 to remove the highlight and 1 to draw it.
            view->hotDrawFn(view, dc, &view->hotRect, view->hotId, 0);
        } else {
            HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
            const RECT& h = view->hotRect;
            // Top, bottom, left and right strips, two pixels thick, paint the default frame over
            // with button face and leave the item's inside untouched.
            const RECT rows[4] = {{h.left, h.top, h.right, h.top + 2},
                                  {h.left, h.bottom - 2, h.right, h.bottom},
                                  {h.left, h.top + 2, h.left + 2, h.bottom - 2},
                                  {h.right - 2, h.top + 2, h.right, h.bottom - 2}};
            for (const RECT& row : rows) FillRect(dc, &row, face);
        }
        RestoreDC(dc, saved);
        view->hotId = 0;
        view->hotDrawFn = nullptr;
        view->hotClipValid = 0;
    }
    if (id) {
        const int saved = SaveDC(dc);
        if (clip) {
            IntersectClipRect(dc, clip->left, clip->top, clip->right, clip->bottom);
            // Clip and rectangle are copied, so the caller's may go away before the highlight is
            // removed.
            view->hotClipRect = *clip;
            view->hotClipValid = 1;
        }
        view->hotRect = *rect;
        view->hotId = id;
        view->hotDrawFn = drawFn;
        if (drawFn) {
            drawFn(view, dc, &view->hotRect, id, 1);
        } else {
            RECT r = *rect;
            DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT);
        }
        RestoreDC(dc, saved);
    }
    ReleaseDC(view->hwnd, dc);
}
