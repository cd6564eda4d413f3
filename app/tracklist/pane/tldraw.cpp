// The track list pane's painting: the frame, the top area, every header with its icon, buttons,
// name, fader label and fader, the pan controls, and the splitter. Painting only draws: the
// headers are laid out before it when the layout is stale. Clipped per area; stops at the first
// lane below the clip. UI thread.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/base/prefs.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/render/mixer/projmixer.h"
#include "app/tracklist/pane/tlbusheaders.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/pane/tlprivate.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvlanedraw.h"
#include "app/trackview/videolane.h"
#include "kernel/controls/pan.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/uilook.h"
#include "platform/gdi.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Paints the track list pane from the lanes and header rectangles that layout has left behind.
// TrackList_PaneDraw leads: it fills the frame, refreshes the state flags, lays the headers out
// again if they are stale, then draws the track headers, the video header, the splitter, the
// bottom area and the bus headers. TrackList_DrawHeaders walks the visible lanes and hands each
// header it reaches to TrackList_DrawHeader. The view's TrackListState is shared throughout and
// holds the rectangles, the fader mode counts and the icon bitmap, which is made on first use and
// kept until TrackList_FreeBitmaps.
constexpr LONG kMixerSurround = 2;
constexpr DWORD kMediaOffline = 0x20;
constexpr int kKindCellHeight = 27;
constexpr int kSmallIconHeight = 18;
// The icon bitmap stacks three blocks of five rows: five small rows of 18 end at 90, and five full
// rows of 27 from there end at 225. These offsets must move together with the cell heights and the
// number of kinds.
constexpr int kFullPitchedTop = 90;
constexpr int kFullUnpitchedTop = 225;

// The first colour of each track colour's pair: the number's and the stretch bar's background.
constexpr COLORREF kTrackColours[8][2] = {{0xA87359, 0xCD9B82}, {0x41347C, 0x6051A3}, {0xA89C59, 0xD2C888},
                                          {0x81415D, 0xC4799A}, {0x7C8933, 0xB9C671}, {0x34767C, 0x4EA3AA},
                                          {0x815E41, 0xB88256}, {0x69A859, 0x9FD791}};
constexpr COLORREF kBaseBackground = RGB(0x4A, 0x4D, 0x55);
constexpr COLORREF kNormalHeader = RGB(0xC8, 0xCB, 0xD2);
constexpr COLORREF kSelectedHeader = RGB(0xE8, 0xEC, 0xF4);

void Fill(HDC dc, const RECT& r, COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

// Layout marks a part that has no room with an empty rectangle; the drawing helpers test for it
// and leave the part out.
bool Empty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

// A button with its text glyph: pushed while down or checked.
void DrawButton(HDC dc, const RECT& r, const char* glyph, bool down, bool hot) {
    if (Empty(r)) return;
    RECT b = r;
    DrawFrameControl(dc, &b, DFC_BUTTON, DFCS_BUTTONPUSH | (down ? DFCS_PUSHED : 0) | (hot && !down ? DFCS_HOT : 0));
    RECT t = r;
    // The glyph moves one pixel down and right with the pushed frame, on a copy, so the stored
    // rectangle stays put.
    if (down) OffsetRect(&t, 1, 1);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    DrawTextA(dc, glyph, -1, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

// While the tempo slider is dragged, in place of the buttons: a groove from the fader label to
// the solo button with a tick at its middle, a bar from the middle towards how much faster (right)
// or slower (left) the track's loop will play (shown up to twice and down to half), and the
// change as a percentage at the right.
void DrawStretchIndicator(TrackViewWnd* view, HDC dc, tKWTRACK* track, const TrackHeader* h) {
    double r = 0;
    // Without a ratio, as for an offline track or one with no tempo, nothing is drawn, and this
    // return comes before a font is selected that would need restoring.
    if (!TrackList_GetStretchRatio(view, track, &r)) return;
    HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(110));
    SIZE sample{};
    // Measures a wide sample so that the text column keeps its width while the percentage changes
    // during the drag, and the groove does not jump.
    GetTextExtentPoint32A(dc, "+9999.0 %", 9, &sample);
    LONG tw = sample.cx;
    const LONG left = h->faderLabel.left;
    LONG w = h->solo.right - left - 6 - tw;
    // Too narrow for both: the percentage is given up, and the groove takes the full width, down
    // to zero.
    if (w < 0) {
        tw = 0;
        w = std::max<LONG>(0, h->solo.right - left - 6);
    }
    const LONG y = (h->faderLabel.top + h->faderLabel.bottom) / 2 - 2;
    const LONG x0 = left + 1;
    Fill(dc, RECT{x0, y + 3, x0 + w, y + 4}, GetSysColor(COLOR_BTNSHADOW));
    Fill(dc, RECT{x0, y + 2, x0 + w, y + 3}, GetSysColor(COLOR_BTNHIGHLIGHT));
    // Only the bar is limited; the percentage below is formatted from the unclamped ratio.
    const double shown = std::clamp(r, 0.5, 2.0);
    // Half tempo and double tempo both reach an end of the groove, although the ratios lie 0.5 and
    // 1.0 away from 1. With w = 200, a ratio of 0.75 starts the bar at x0 + 50 and 1.5 ends it at
    // c + 50, each a quarter of the groove from the middle.
    const LONG c = x0 + w / 2;
    LONG from = c, to = c;
    if (shown < 1)
        from = x0 + static_cast<LONG>((shown - 0.5) * w);
    else if (shown > 1)
        to = c + static_cast<LONG>((shown - 1) * w / 2);
    // At a ratio of 1, or when the change rounds to no pixels, both ends meet and only the middle
    // tick shows.
    if (to > from) {
        const COLORREF colour = kTrackColours[TrackList_ColourIndex(track)][0];
        const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT);
        const COLORREF mixed = RGB((GetRValue(light) + GetRValue(colour)) / 2, (GetGValue(light) + GetGValue(colour)) / 2,
                                   (GetBValue(light) + GetBValue(colour)) / 2);
        Fill(dc, RECT{from, y + 3, to, y + 4}, colour);
        Fill(dc, RECT{from, y + 1, to, y + 3}, mixed);
    }
    // Drawn after the bar, which starts or ends at this column and would otherwise cover part of
    // the tick.
    Fill(dc, RECT{c, y + 1, c + 1, y + 5}, GetSysColor(COLOR_WINDOWTEXT));
    if (tw > 0) {
        char text[32];
        TrackList_FormatStretch(r, text, sizeof text);
        RECT t = {h->solo.right - 3 - tw, h->faderLabel.top, h->solo.right - 3, h->faderLabel.bottom};
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        DrawTextA(dc, text, -1, &t, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    }
    SelectObject(dc, oldFont);
}

void DrawCaptionButton(HDC dc, const RECT& r, UINT kind, bool down) {
    if (Empty(r)) return;
    RECT b = r;
    DrawFrameControl(dc, &b, DFC_CAPTION, kind | (down ? DFCS_PUSHED : 0));
}

// The kind icons made once: per colour a column, rows by kind in the small (18) and the full
// (27) sizes, with and without a pitch shift.
HBITMAP MakeKindIcons(SIZE* cell) {
    const int w = 24;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Eight colour columns of 24 make 192 pixels across; the height is 225 + 5 * 27 = 360. It is
    // made from the screen's context because a fresh memory context holds a monochrome bitmap and
    // would give a monochrome one back.
    HBITMAP bmp = CreateCompatibleBitmap(screen, 8 * w, kFullUnpitchedTop + 5 * kKindCellHeight);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bmp);
    HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(110));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    const char* kinds[5] = {"L", "1", "B", "M", "V"};
    for (int c = 0; c < 8; ++c) {
        for (int k = 0; k < 5; ++k) {
            // The three variants of a kind: small, full with a pitch shift, full without. For kind
            // 2 the tops are 36, 144 and 279. TrackList_DrawTrackIcon and the video header compute
            // the same offsets when they copy.
            const int tops[3] = {k * kSmallIconHeight, kFullPitchedTop + k * kKindCellHeight,
                                 kFullUnpitchedTop + k * kKindCellHeight};
            const int heights[3] = {kSmallIconHeight, kKindCellHeight, kKindCellHeight};
            for (int v = 0; v < 3; ++v) {
                RECT r = {c * w, tops[v], c * w + w, tops[v] + heights[v]};
                // Only the pitched variant takes the second colour of the pair, so a shifted track
                // can be told apart by its icon's background too.
                Fill(dc, r, kTrackColours[c][v == 1 ? 1 : 0]);
                FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
                RECT t = r;
                DrawTextA(dc, kinds[k], 1, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            }
        }
    }
    SelectObject(dc, oldFont);
    // The bitmap must be out of the context before it is returned, since it cannot be selected
    // into another one while it is still held here. The caller owns it.
    SelectObject(dc, old);
    DeleteDC(dc);
    cell->cx = w;
    cell->cy = kKindCellHeight;
    return bmp;
}

void DrawFocusLine(HDC dc, const RECT& icon) {
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, icon.left + 2, icon.bottom - 2, nullptr);
    LineTo(dc, icon.right - 2, icon.bottom - 2);
    SelectObject(dc, old);
    DeleteObject(pen);
}

// Null until the display is installed; TrackList_DrawTimeDisplay then draws nothing.
void (*g_drawTimeDisplay)(HDC, const RECT*) = nullptr;

// The video cell's row and column in the icon bitmap; the row has to match the place of "V" in the
// kinds of MakeKindIcons.
constexpr int kVideoRow = 4;
constexpr int kVideoColour = 3;
constexpr int kVideoButton = 15;

}  // namespace

void TrackList_InstallTimeDisplay(void (*drawInRect)(HDC dc, const RECT* rect)) {
    g_drawTimeDisplay = drawInRect;
}
KW_INSTALL_SLOTS("track list's time display", g_drawTimeDisplay);

namespace {
void (*g_timeDisplayMenu)(TrackViewWnd*, int, int) = nullptr;
}  // namespace

void TrackList_InstallTimeDisplayMenu(void (*showMenu)(TrackViewWnd* view, int screenX, int screenY)) {
    g_timeDisplayMenu = showMenu;
}
KW_INSTALL_SLOTS("track list's time display menu", g_timeDisplayMenu);

// FALSE tells the caller that no menu is installed and none was shown.
BOOL TrackList_ShowTimeDisplayMenu(TrackViewWnd* view, int screenX, int screenY) {
    if (!g_timeDisplayMenu) return FALSE;
    g_timeDisplayMenu(view, screenX, screenY);
    return TRUE;
}

// Can be called outside a paint as well: with a null dc it borrows the window's own and releases
// it again. It depends on the rectangle that the last TrackList_PaneDraw stored and does nothing
// while that has no width.
void TrackList_DrawTimeDisplay(TrackViewWnd* view, HDC dc) {
    TrackListState* s = TrackList_State(view);
    if (!s || !g_drawTimeDisplay || s->timeDisplay.right <= s->timeDisplay.left) return;
    HDC own = dc ? nullptr : GetDC(view->hwnd);
    g_drawTimeDisplay(dc ? dc : own, &s->timeDisplay);
    if (own) ReleaseDC(view->hwnd, own);
}

// Gives the rectangles of the two stacked buttons, for drawing and for whoever else needs to know
// where they lie. FALSE means there is no video row or that it is too narrow, and the rectangles
// are then left unwritten. TRUE does not promise a visible button: in a row 25 high the first ends
// at 17 and stays, the second would end at 32 and comes back empty.
BOOL TrackList_VideoButtons(TrackViewWnd* view, TrackViewPane* pane, RECT* minimise, RECT* maximise) {
    const tKWPROJECT* p = TlPane_Project(view);
    const TrackViewPane* video = view->panes[KWTV_PANE_VIDEO];
    if (!p || !p->projectVideo.media || !video || video->height <= 0) return FALSE;
    const RECT row = {pane->rect.left, video->rect.top, pane->rect.right - KWTL_PANE_SPLITTER, video->rect.bottom};
    // The buttons need the column to reach past them; each is left out (empty) where the row
    // ends above its bottom.
    if (row.right < row.left + 23) return FALSE;
    *minimise = {row.left + 4, row.top + 2, row.left + 4 + kVideoButton, row.top + 2 + kVideoButton};
    *maximise = *minimise;
    OffsetRect(maximise, 0, kVideoButton);
    if (minimise->bottom > row.bottom) *minimise = RECT{};
    if (maximise->bottom > row.bottom) *maximise = RECT{};
    return TRUE;
}

void TrackList_DrawVideoHeader(TrackViewWnd* view, TrackViewPane* pane, HDC dc, const RECT* update) {
    TrackListState* s = TrackList_State(view);
    tKWPROJECT* p = TlPane_Project(view);
    TrackViewPane* video = view->panes[KWTV_PANE_VIDEO];
    if (!s || !p || !p->projectVideo.media || !video || video->height <= 0) return;
    RECT row = {pane->rect.left, video->rect.top, pane->rect.right - KWTL_PANE_SPLITTER, video->rect.bottom};
    RECT clip = row;
    // With no update rectangle the whole row is painted; a row outside the update is skipped
    // before the context is saved.
    if (update && !IntersectRect(&clip, &clip, update)) return;
    // The saved state brings back the clip region at the end, which the bus headers drawn later
    // with the same context rely on.
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
    Fill(dc, row, kNormalHeader);
    RECT edge = {row.left, row.top, row.right - 1, row.bottom};
    DrawEdge(dc, &edge, EDGE_ETCHED, BF_RECT);
    RECT minimise{};
    RECT maximise{};
    const bool buttons = TrackList_VideoButtons(view, pane, &minimise, &maximise);
    if (buttons) {
        BOOL atMinimum = FALSE;
        BOOL atMaximum = FALSE;
        VideoTrack_GetLaneLayout(view, &atMinimum, &atMaximum, nullptr, nullptr, nullptr);
        // The pressed codes 21 and 22 are also the command numbers that minimise and maximise the
        // lane.
        DrawCaptionButton(dc, minimise, atMinimum ? DFCS_CAPTIONRESTORE : DFCS_CAPTIONMIN, s->pressedCode == 21);
        DrawCaptionButton(dc, maximise, atMaximum ? DFCS_CAPTIONRESTORE : DFCS_CAPTIONMAX, s->pressedCode == 22);
    }
    // Has to come before the icon rectangle below, which takes its width from kindCell.
    TrackList_EnsureBitmaps(s);
    RECT icon = {row.left + 21, row.top + 2, row.left + 21 + s->kindCell.cx, row.bottom - 3};
    // The icon is at most 27 high and is shrunk in a low row, though not below 20 while the row
    // has room. In a row 22 high it would span 2 to 19, only 17, and is stretched down to 22.
    icon.bottom = std::min<LONG>(icon.bottom, icon.top + kKindCellHeight);
    if (icon.bottom - icon.top < 20) icon.bottom = std::min<LONG>(row.bottom, icon.top + 20);
    // Without the buttons the icon moves from 21 to 4, the place where they would have begun.
    if (!buttons) OffsetRect(&icon, -17, 0);
    if (s->kindIcons) {
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, s->kindIcons);
        StretchBlt(dc, icon.left, icon.top, icon.right - icon.left, icon.bottom - icon.top, mem,
                   kVideoColour * s->kindCell.cx, kFullUnpitchedTop + kVideoRow * kKindCellHeight, s->kindCell.cx,
                   kKindCellHeight, SRCCOPY);
        SelectObject(mem, old);
        DeleteDC(mem);
    }
    // The file's name without folder and extension.
    const char* path = p->projectVideo.media->fileName;
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    // Whichever separator comes last wins, so paths that mix both kinds work; without one the
    // whole string is the name.
    const char* base = std::max(slash ? slash + 1 : path, back ? back + 1 : path);
    char name[KW_NAME_MAX];
    std::snprintf(name, sizeof name, "%s", base);
    // Cuts the copy at the last dot only: "take.1.avi" becomes "take.1". The media's own file name
    // is left alone.
    if (char* dot = std::strrchr(name, '.')) *dot = 0;
    HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(100));
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    const int mode = SetBkMode(dc, TRANSPARENT);
    RECT text = {icon.right + 6, row.top + 2, row.right - 2, row.bottom - 2};
    // DT_NOPREFIX keeps an ampersand in the file name as it is instead of turning it into an
    // underline.
    DrawTextA(dc, name, -1, &text, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    SetBkMode(dc, mode);
    SelectObject(dc, oldFont);
    RestoreDC(dc, saved);
}

// Leaves the text empty when there is no shift to show or the icon is not full size.
// TrackList_DrawTrackIcon also uses the empty text to choose the unpitched picture. The buffer
// must hold at least one character, since it is cleared before size is looked at.
void TrackList_FormatPitch(tKWTRACK* track, BOOL fullIcon, char* text, int size) {
    text[0] = 0;
    // A beat-mapped track that may not shift its pitch plays unpitched.
    if (track->trackType == KWTRACKTYPE_BEATMAPPED && !(track->flags & KWTRACK_FLAG_PRESERVEPITCH)) return;
    const float pitch = track->pitch;
    if (!fullIcon || pitch == 0) return;
    // Whole semitones are written without a decimal: 3 gives "+3" and -1.5 gives "-1.5". The plus
    // is part of the format, because the number brings only a minus.
    if (pitch != static_cast<float>(static_cast<int>(pitch)))
        std::snprintf(text, static_cast<size_t>(size), pitch < 0 ? "%.1f" : "+%.1f", pitch);
    else
        std::snprintf(text, static_cast<size_t>(size), pitch < 0 ? "%d" : "+%d", static_cast<int>(pitch));
}

// Cheap to call before each use, as the bitmap is made only once. The order matters: colourCell
// copies the width that MakeKindIcons has just written into kindCell.
void TrackList_EnsureBitmaps(TrackListState* s) {
    if (!s->kindIcons) s->kindIcons = MakeKindIcons(&s->kindCell);
    if (s->colourCell.cx == 0) s->colourCell = {s->kindCell.cx, kKindCellHeight};
}

// The handles are set to null so that a second call is harmless and the next
// TrackList_EnsureBitmaps makes the icons again.
void TrackList_FreeBitmaps(TrackListState* s) {
    if (s->kindIcons) DeleteObject(s->kindIcons);
    s->kindIcons = nullptr;
    if (s->colourStrip) DeleteObject(s->colourStrip);
    s->colourStrip = nullptr;
}

void TrackList_DrawTrackIcon(TrackViewWnd* view, tKWTRACK* track, HDC dc, const RECT* rect) {
    TrackListState* s = TrackList_State(view);
    if (!s || !rect || rect->right <= rect->left) return;
    TrackList_EnsureBitmaps(s);
    // MIDI is told by the track's kind and uses row 3; for the others the type picks the row, and
    // types above 2 share row 2.
    const int row = track->kind == KWTRACK_MIDI ? 3 : static_cast<int>(std::min<DWORD>(track->trackType, 2));
    char pitchText[32];
    TrackList_FormatPitch(track, TRUE, pitchText, sizeof pitchText);
    const int colour = static_cast<int>(TrackList_ColourIndex(track));
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, s->kindIcons);
    // The small picture is used when the icon column is narrower than a full cell or the rectangle
    // is lower than 27. It has no room for the pitch, which is left out below.
    const bool small = s->colourCell.cx < s->kindCell.cx || rect->bottom - rect->top < kKindCellHeight;
    if (small) {
        StretchBlt(dc, rect->left, rect->top, s->colourCell.cx, kSmallIconHeight, mem, colour * s->kindCell.cx,
                   row * kSmallIconHeight, s->kindCell.cx, kSmallIconHeight, SRCCOPY);
    } else {
        // A full-size MIDI icon, row 3, starts at 90 + 81 = 171 with a pitch shift and at 225 + 81
        // = 306 without one.
        const int top = (pitchText[0] ? kFullPitchedTop : kFullUnpitchedTop) + row * kKindCellHeight;
        StretchBlt(dc, rect->left, rect->top, s->colourCell.cx, kKindCellHeight, mem, colour * s->kindCell.cx, top,
                   s->kindCell.cx, kKindCellHeight, SRCCOPY);
    }
    SelectObject(mem, old);
    DeleteDC(mem);
    // A track that belongs to no project gets the bare picture, without number or pitch.
    if (!track->project) return;
    HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(110));
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkColor(dc, kTrackColours[colour][0]);
    char text[32];
    if (Prefs_Get()->drawTrackNumbersOnTrackHeaders) {
        std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(track->number));
        // Opaque, so that the number covers the letter and frame of the picture under it with the
        // track's colour.
        const int mode = SetBkMode(dc, OPAQUE);
        TextOutA(dc, rect->left + 2, rect->top + 2, text, static_cast<int>(std::strlen(text)));
        SetBkMode(dc, mode);
    }
    if (!small && pitchText[0]) {
        std::snprintf(text, sizeof text, "%s", pitchText);
        RECT r = {rect->left, rect->top, rect->left + s->colourCell.cx - 1, rect->top + kKindCellHeight - 1};
        DrawTextA(dc, text, -1, &r, DT_RIGHT | DT_BOTTOM | DT_SINGLELINE);
    }
    SelectObject(dc, oldFont);
}

void TrackList_DrawFaderLabel(HDC dc, const RECT* rect, tKWTRACK* track, LONG mode, bool menu, bool pressed) {
    if (!rect || Empty(*rect)) return;
    RECT r = *rect;
    if (menu) {
        DrawEdge(dc, &r, pressed ? EDGE_SUNKEN : BDR_RAISEDINNER, BF_RECT);
        RECT arrow = {r.left + 2, r.top + 4, r.left + (r.bottom - r.top), r.bottom - 4};
        DrawTextA(dc, "v", 1, &arrow, DT_CENTER | DT_TOP | DT_SINGLELINE);
        // The arrow takes a square as wide as the label is high; the name and value share what is
        // left, one at each end.
        r.left += r.bottom - r.top;
    }
    char name[64];
    char value[64];
    TrackList_FormatFaderModeName(mode, name, sizeof name);
    TrackList_FormatFaderValue(track, mode, value, sizeof value);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    InflateRect(&r, -2, 0);
    DrawTextA(dc, name, -1, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    DrawTextA(dc, value, -1, &r, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
}

// Draws the parts of one header at the rectangles layout gave it and changes no layout. The lane's
// background must already be filled, because most parts draw on top of it. While the tempo slider
// is dragged, the stretch indicator replaces the buttons and the fader.
void TrackList_DrawHeader(TrackViewWnd* view, HDC dc, tKWTRACK* track, LONG index) {
    TrackListState* s = TrackList_State(view);
    TrackHeader* h = TrackList_GetHeader(view, index);
    if (!s || !h) return;
    // A stale hover no longer describes the mouse, so it lights nothing.
    const bool hotTrack = view->hit.trackIndex == index && !(view->viewFlags & KWTV_HOVERSTALE);
    // Bits 16 to 19 of the hit code name the pane and the low 16 bits the part. Any other pane or
    // track gives 0, which none of the buttons below compare with.
    const DWORD hot = hotTrack && ((view->hitCode >> 16) & 0xF) == KWTV_PANE_TRACKLIST ? (view->hitCode & 0xFFFF) : 0;
    TrackList_DrawTrackIcon(view, track, dc, &h->icon);
    // The line is left out while the bus area has the focus, so that only one place looks focused.
    if (index == view->focusTrack && !view->busAreaFocus) DrawFocusLine(dc, h->icon);
    const bool maximised = (view->stateFlags & KWTV_TRACKMAXIMISED) != 0;
    // In the maximised view the minimise button keeps its normal picture even for a minimised
    // track.
    DrawCaptionButton(dc, h->minimize,
                      (track->flags & KWTRACK_FLAG_MINIMIZED) && !maximised ? DFCS_CAPTIONRESTORE : DFCS_CAPTIONMIN, false);
    DrawCaptionButton(dc, h->maximize, maximised ? DFCS_CAPTIONRESTORE : DFCS_CAPTIONMAX, false);
    HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(100));
    if (!(s->flags & KWTL_TEMPODRAG)) {
        DrawButton(dc, h->mute, "M", (track->flags & KWTRACK_FLAG_MUTE) != 0, hot == 197);
        // The pan place is drawn only for audio tracks that go to the main output, bus 0; tracks
        // sent to a bus show none.
        if (track->kind == KWTRACK_AUDIO && track->outputBus == 0) {
            if (h->panControl)
                PanInst_Draw(h->panControl, dc);
            else if (track->mixPrefs2[0] == 8 && !Empty(h->pan)) {
                RECT r = h->pan;
                DrawTextA(dc, "LFE", 3, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            }
        }
        DrawButton(dc, h->solo, "S", (track->flags & KWTRACK_FLAG_SOLO) != 0, hot == 198);
        if (!Empty(h->output)) {
            // Bus 1 shows as "A", bus 2 as "B" and so on; bus 0 shows "M" for audio, and a MIDI
            // track shows "P".
            char out[8];
            if (track->kind == KWTRACK_AUDIO && track->outputBus > 0)
                std::snprintf(out, sizeof out, "%c", static_cast<char>('A' + track->outputBus - 1));
            else
                std::snprintf(out, sizeof out, track->kind == KWTRACK_MIDI ? "P" : "M");
            DrawButton(dc, h->output, out, (h->flags & KWTH_OUTPUTMENUOPEN) != 0, hot == 200 || hot == 224);
        }
        if (!Empty(h->fx))
            DrawButton(dc, h->fx, track->fxFilterCount > 0 ? "FX" : "fx",
                       (h->flags & (KWTH_FXBUTTONPRESSED | KWTH_FXAUTOMENUOPEN)) != 0, hot == 202);
    } else {
        DrawStretchIndicator(view, dc, track, h);
    }
    if (!Empty(h->name) && track->name) {
        char name[256];
        // Works on a copy because the ellipsis is written into the text; the track's own name must
        // not be shortened.
        std::snprintf(name, sizeof name, "%s", track->name);
        KwCalcStringEllipsis(dc, name, sizeof name, h->name.right - h->name.left);
        // The track under a drop shows its name with text and background colours swapped. A drop
        // between tracks is marked in TrackList_DrawHeaders instead.
        const bool reversed = s->dropOnTrack && s->dropIndex == index;
        SetTextColor(dc, GetSysColor(reversed ? COLOR_BTNFACE : COLOR_BTNTEXT));
        SetBkColor(dc, GetSysColor(reversed ? COLOR_BTNTEXT : COLOR_BTNFACE));
        const int mode = SetBkMode(dc, OPAQUE);
        RECT r = h->name;
        ExtTextOutA(dc, r.left + 2, r.top + 1, ETO_OPAQUE | ETO_CLIPPED, &r, name, static_cast<UINT>(std::strlen(name)),
                    nullptr);
        SetBkMode(dc, mode);
    }
    // The stretch indicator of a tempo drag takes the fader's row too.
    if (!(s->flags & KWTL_TEMPODRAG)) {
        // The menu arrow appears only when there is a choice of at least two modes. The counts
        // come from the start of TrackList_DrawHeaders.
        const LONG modes = track->kind == KWTRACK_MIDI ? s->midiFaderModeCount : s->audioFaderModeCount;
        TrackList_DrawFaderLabel(dc, &h->faderLabel, track, h->faderMode, modes >= 2,
                                 (h->flags & KWTH_FADERLABELPRESSED) != 0);
        // A fader of six pixels or less is not drawn.
        if (h->faderBar && h->fader.right - h->fader.left > 6) TrackbarInst_Draw(h->faderBar, dc);
    }
    SelectObject(dc, oldFont);
}

// The ratio is project tempo over the track's own: at 150 BPM a loop made at 100 gives 1.5, half
// as fast again. The project tempo is the one at the edit position, so the result can change when
// that moves. On FALSE the output is left unwritten.
BOOL TrackList_GetStretchRatio(TrackViewWnd* view, tKWTRACK* track, double* ratio) {
    tKWPROJECT* p = TlPane_Project(view);
    // Only a track whose media is there and online plays against its own tempo.
    if (!p || !track || !ratio || !track->media || (track->media->flags & kMediaOffline)) return FALSE;
    const double own = TrackDraw_GetTrackTempo(track);
    const double project = TempoMap_BpmOf(TempoMap_GetTempoAt(&p->tempoMap, TrackView_GetEditPosition(view)));
    // A track without a tempo of its own has nothing to compare with.
    if (!(own > 0) || !std::isfinite(own) || !(project > 0)) return FALSE;
    *ratio = project / own;
    return TRUE;
}

// 1.5 gives "+50.0 %", 0.75 gives "-25.0 %", and no change shows as "+0.0 %".
int TrackList_FormatStretch(double ratio, char* text, int size) {
    return std::snprintf(text, size_t(size), "%+.1f %%", ratio * 100.0 - 100.0);
}

// Expects a clip that is not null, already cut to the header column, and draws only lanes that
// meet it. The rest of the column below the last lane gets the background colour.
void TrackList_DrawHeaders(TrackViewWnd* view, HDC dc, const RECT* clip) {
    TrackListState* s = TrackList_State(view);
    if (!s) return;
    const int bk = SetBkMode(dc, TRANSPARENT);
    // A visible caret would leave marks when painted over. It is hidden only when this window has
    // the focus, and brought back at the end only if hiding it worked.
    const bool caret = GetFocus() == view->hwnd && TrackView_HideCaret(view) != 0;
    // Refreshed before the loop because TrackList_DrawHeader reads both counts to decide on the
    // menu arrow.
    s->audioFaderModeCount = TrackList_CountFaderModes(view, KWTRACK_AUDIO);
    s->midiFaderModeCount = 33;
    const RECT& col = s->headerColumn;
    const LONG count = TlPane_TrackCount(view);
    LONG lastBottom = col.top;
    for (LONG i = view->firstVisibleTrack; i < count; ++i) {
        const TrackViewLane* lane = TrackView_GetLane(view, i);
        if (!lane) break;
        if (lane->lane.top >= clip->bottom || lane->lane.top >= col.bottom) break;
        // Kept up to date even for lanes above the clip, which are skipped next, because the
        // background fill after the loop starts at this line.
        lastBottom = lane->lane.bottom;
        if (lane->lane.bottom <= clip->top) continue;
        tKWTRACK* t = TlPane_Track(view, i);
        RECT r = {col.left + 1, lane->lane.top, col.right - 2, lane->lane.bottom};
        // BF_ADJUST shrinks the rectangle to the inside of the edge, so the fill that follows does
        // not paint over it.
        DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT | BF_ADJUST);
        Fill(dc, r, (t->flags & KWTRACK_FLAG_SELECTED) ? kSelectedHeader : kNormalHeader);
        if (s->dropMarkShown && !s->dropOnTrack && s->dropIndex == i) {
            // Two pixels across the upper border of the lane, so the mark reaches one pixel into
            // the lane above.
            RECT mark = {col.left, lane->lane.top - 1, col.right, lane->lane.top + 1};
            Fill(dc, mark, GetSysColor(COLOR_BTNTEXT));
        }
        TrackList_DrawHeader(view, dc, t, i);
        // The bottom edge of a lane that runs past the column falls outside the clip, so one is
        // drawn at the column's end to close the header.
        if (lane->lane.bottom > col.bottom) {
            RECT e = {col.left + 1, col.bottom - 2, col.right - 2, col.bottom};
            DrawEdge(dc, &e, BDR_RAISEDINNER, BF_BOTTOM);
        }
    }
    // A drop after the last track has an index equal to the count, which no lane in the loop can
    // match.
    if (s->dropMarkShown && !s->dropOnTrack && s->dropIndex == count && count > 0) {
        RECT mark = {col.left, lastBottom - 2, col.right, lastBottom};
        Fill(dc, mark, GetSysColor(COLOR_BTNTEXT));
    }
    if (lastBottom < col.bottom) Fill(dc, RECT{col.left, lastBottom, col.right, col.bottom}, kBaseBackground);
    if (caret) TrackView_UpdateCaret(view);
    SetBkMode(dc, bk);
}

// The order of the steps carries state: the time display's rectangle is stored before it is drawn,
// the header column before the headers, and a stale layout is renewed before anything uses it.
// Later steps paint over earlier ones, so the splitter and the sunken edge come after the headers.
void TrackList_PaneDraw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip) {
    TrackListState* s = TrackList_State(view);
    if (!s || pane->width <= 0 || pane->height <= 0) return;
    const RECT& pr = pane->rect;
    const RECT& area = view->trackArea.pane.rect;
    // The frame: the right column and the top highlight.
    Fill(dc, RECT{pr.right - 1, pr.top, pr.right, pr.bottom}, GetSysColor(COLOR_BTNSHADOW));
    Fill(dc, RECT{pr.left, pr.top, pr.right - 1, pr.top + 1}, GetSysColor(COLOR_BTNHIGHLIGHT));
    // The top area above the lanes, where the project time display sits: above the video lane's
    // header when the lane shows, so that the header does not cover it.
    const TrackViewPane* videoLane = view->panes[KWTV_PANE_VIDEO];
    const LONG lanesTop = videoLane && videoLane->height > 0 ? std::min(videoLane->rect.top, area.top) : area.top;
    const RECT top = {pr.left, pr.top + 1, pr.right - 1, lanesTop};
    if (!Empty(top)) Fill(dc, top, kBaseBackground);
    s->timeDisplay = {pr.left, pr.top + 1, pr.right - 6, lanesTop - 1};
    TrackList_DrawTimeDisplay(view, dc);

    // The list's view of the project, kept current by every paint.
    tKWPROJECT* p = TlPane_Project(view);
    const LONG count = TlPane_TrackCount(view);
    // An empty project counts as "not all minimised" but as "all the same height". The loop looks
    // at every track, not just the visible ones.
    bool allMin = count > 0;
    bool same = true;
    for (LONG i = 0; i < count; ++i) {
        tKWTRACK* t = TlPane_Track(view, i);
        allMin = allMin && (t->flags & KWTRACK_FLAG_MINIMIZED);
        same = same && TrackList_GetLaneHeight(view, i) == TrackList_GetLaneHeight(view, 0);
    }
    auto set = [&](DWORD bit, bool on) { s->flags = on ? (s->flags | bit) : (s->flags & ~bit); };
    set(KWTL_ALLMINIMIZED, allMin);
    set(KWTL_ALLSAMEHEIGHT, same);
    set(KWTL_HASBUSES, p && ProjMixer_GetNumBuses(p) > 0);
    set(KWTL_STEREOOUTPUT, !p || ProjMixer_GetMixerType(p) != kMixerSurround);

    s->headerColumn = {pr.left, area.top, pr.right - KWTL_PANE_SPLITTER, area.bottom};
    Fill(dc, s->headerColumn, kBaseBackground);
    // Scrolling changes the first visible track without setting the flag, so that is compared as
    // well.
    if ((s->flags & KWTL_RELAYOUT) || s->topTrack != view->firstVisibleTrack) {
        s->topTrack = view->firstVisibleTrack;
        // Cleared before the layout runs, so that a request raised during it stays set for the
        // next paint.
        s->flags &= ~KWTL_RELAYOUT;
        TrackList_LayoutHeaders(view);
    }
    // Where the update misses the column, IntersectRect leaves an empty rectangle and no header is
    // painted.
    RECT headerClip = s->headerColumn;
    if (clip) IntersectRect(&headerClip, &headerClip, clip);
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, headerClip.left, headerClip.top, headerClip.right, headerClip.bottom);
    TrackList_DrawHeaders(view, dc, &headerClip);
    RestoreDC(dc, saved);
    TrackList_DrawVideoHeader(view, pane, dc, clip);
    // The splitter and the sunken edge round the header column.
    Fill(dc, RECT{pr.right - 6, pr.top + 1, pr.right - 1, pr.bottom}, GetSysColor(COLOR_BTNFACE));
    // One pixel taller than the column at both ends, so the top and bottom of the edge lie partly
    // outside the headers.
    RECT edge = {s->headerColumn.left, area.top - 1, s->headerColumn.right, area.bottom + 1};
    DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT);
    // Below the lanes, beside the scroll bar: the project's tempo, key and time signature.
    const RECT bottom = {pr.left, area.bottom + 1, pr.right - 6, pr.bottom};
    // Left out when there is no room under the lanes.
    if (!Empty(bottom)) {
        Fill(dc, bottom, GetSysColor(COLOR_BTNFACE));
        TrackList_DrawBottomArea(view, pane, dc);
    }
    // Comes last and gets the paint's own clip, not headerClip, because the bus rows lie outside
    // the track header column.
    TrackList_DrawBusHeaders(view, dc, clip);
}
