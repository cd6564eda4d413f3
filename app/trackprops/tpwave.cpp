// The track properties pane's waveform view and stretch marker bar (tpwave.h).
#include "app/trackprops/tpwave.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/base/appbase.h"
#include "app/beatmap/clipview.h"
#include "app/chrome/palette.h"
#include "app/output/transportui.h"
#include "app/project/document/current.h"
#include "app/project/media/mediapeaks.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/markers.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/render/loopinfo.h"
#include "app/tracklist/props/exteditmenu.h"
#include "app/tracklist/props/tppages.h"
#include "app/tracklist/props/tpstretch.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvlanedraw.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvruler.h"
#include "app/trackview/tvscrollbar.h"
#include "app/trackview/tvsnap.h"
#include "app/trackview/tvtimebox.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/uilook.h"
#include "platform/gdi.h"
#include "platform/mmreg.h"

namespace {

// The view and what the pane keeps beside it. The view is the first member: its tables get
// the view, and the record is found from it.
struct TpWave {
    // It must stay first, because WaveOf identifies the record by comparing a view's address with
    // the address of this member.
    TrackViewWnd view;
    HWND owner = nullptr;  // the view's owner info: its first member is the owner window
    ClipViewData clip{};   // the clip view's record (a beat-mapped track's Stretch page)
    int kind = kTpWaveNone;
    // The track is borrowed: TrackPropsWave_Destroy frees the record and leaves the track alone.
    // Preview, marker and menu calls all read it, so it has to outlive the view.
    tKWTRACK* track = nullptr;
    WAVEFORMATEX format{};
    LONGLONG lengthSamples = 0;
    // Length in units of 100 ns, from the audio stream or, without one, from the track. It is the
    // upper limit wherever a cursor, a dragged marker or a stop position is clamped.
    LONGLONG mediaLength = 0;
    BOOL hasAudio = FALSE;
    BOOL showStretch = FALSE;
    // Beats per minute for the measure grid. At 0, as for a one-shot track, AreaDraw leaves the
    // grid out.
    double gridTempo = 0;
    // The track area: a click pressed inside the selection, the edge a press hit.
    bool insideClick = false;
    // Holds the low 16 bits of the hit code, so the button release can still tell which edge was
    // pressed after the pointer has drifted away from it.
    DWORD pressHit = 0;
    // The stretch marker bar: each marker's glyph as last drawn, the hovered marker, and a
    // press on a marker (its index, the press offset from its time, whether it moved).
    std::vector<RECT> glyphs;
    LONG hover = -1;
    LONG pressed = -1;
    // Time from the marker to the pressed point, taken off each later pointer time so the marker
    // doesn't jump to the pointer when a drag begins.
    LONGLONG pressOffset = 0;
    int pressX = 0;
    bool moving = false;
    bool rightDown = false;
};

// The single record, owned here: TrackPropsWave_Create allocates it and TrackPropsWave_Destroy
// frees it. Null means that no view is open, and the view callbacks then fall through WaveOf's
// null result.
TpWave* g_wave = nullptr;
BOOL g_loopSwitch = FALSE;  // the view's loop switch, kept between tracks
TrackViewWnd* g_previewView = nullptr;  // the view whose preview runs

// The transport front end's media preview, in output time.
LONGLONG Scaled(LONGLONG time, double scale) {
    // Media time becomes output time, rounded to the nearest unit. At a scale of 0.8, 10,000,000
    // (one second of media) becomes 8,000,000.
    return std::llround(double(time) * scale);
}
HRESULT EngineStart(tKWTRACK* t, const TrackPropsPreviewRange* r, double scale, int kind) {
    // Kind 5 previews the MIDI stream and other kinds the audio stream. A track without the wanted
    // stream fails here, before the engine is asked for anything.
    tKWMEDIASTREAM* s = Track_FindMediaStream(t, kind == 5 ? KWSTREAM_MIDI : KWSTREAM_AUDIO);
    if (!s) return E_UNEXPECTED;
    return TransportUI_StartPreview(s, g_previewView, Scaled(r->start, scale), Scaled(r->length, scale),
                                    Scaled(r->loopStart, scale), Scaled(r->loopLength, scale), r->loop, 0, 1.0, kind);
}
HRESULT EngineStop() {
    return TransportUI_StopPreview(0);
}
HRESULT EngineSeek(const TrackPropsPreviewRange* r, double scale) {
    // The second value is the end of the range, not its length as in EngineStart. A start of
    // 10,000,000 and a length of 5,000,000 at scale 1 are passed as 10,000,000 and 15,000,000.
    return TransportUI_SeekPreview(Scaled(r->start, scale), Scaled(r->start + r->length, scale),
                                   Scaled(r->loopStart, scale), Scaled(r->loopLength, scale), r->loop);
}
LONGLONG EnginePosition() {
    // Gives 0 once the engine has stopped or no preview is playing, so a caller that wants the
    // stop position has to read it before stopping.
    return TransportUI_IsEngineRunning() && Transport_IsPreviewPlaying() ? Transport_GetPreviewPos() : 0;
}
const TrackPropsPreviewHooks kEnginePreview = {EngineStart, EngineStop, EngineSeek, EnginePosition};
// The table in use is reached through this pointer, so another front end can take over the preview
// without a change to the play, stop and seek code.
const TrackPropsPreviewHooks* g_preview = &kEnginePreview;

TpWave* WaveOf(TrackViewWnd* view) {
    // Only addresses are compared and the view is never read, so this can be asked about a view
    // that may already be gone. A view set up without this record also gets null, and callers then
    // do nothing or use a plain default.
    return g_wave && view == &g_wave->view ? g_wave : nullptr;
}

bool MediaUsable(const tKWTRACK* t) {
    return t && t->media && !(t->media->flags & KWMEDIA_OFFLINE);
}

double SampleRate(const TpWave* w) {
    // The fallback keeps the divisions by the rate away from zero while no format has been filled
    // in.
    return w->format.nSamplesPerSec ? double(w->format.nSamplesPerSec) : 44100.0;
}

LONGLONG SamplesToTime(const TpWave* w, int64_t position) {
    // Times count 100 ns units, 10,000,000 to the second. At 44,100 Hz sample 22,050 lies at
    // 5,000,000, and TimeToSamples turns that back into 22,050.
    return std::llround(double(position) / SampleRate(w) * 1e7);
}

int64_t TimeToSamples(const TpWave* w, LONGLONG time) {
    return std::llround(double(time) * 1e-7 * SampleRate(w));
}

void InvalidateAll(TrackViewWnd* view) {
    TrackView_Invalidate(view, 0x7FFF);
}

// ---- The stretch marker bar ------------------------------------------------------------------

TEXTMETRICA BarFont() {
    return TrackView_UIFontMetrics(100);
}

int StretchBarCreate(TrackViewWnd* view, TrackViewPane*, int destroy) {
    if (TpWave* w = WaveOf(view)) {
        // Creation and destruction both clear this state, since glyph and marker indexes from one
        // list mean nothing to the next.
        w->glyphs.clear();
        w->hover = w->pressed = -1;
        (void)destroy;
    }
    return 1;
}

int StretchBarLayout(TrackViewWnd*, TrackViewPane* pane, RECT* remaining) {
    const int font = BarFont().tmHeight;
    // The bar yields its space when the pane is too low for it and the waveform together. With a
    // font 13 pixels high it needs 35 pixels: at 34 its height is 0, at 35 it is 17.
    const int height = remaining->bottom - remaining->top < 2 * font + 9 ? 0 : font + 4;
    TrackView_PlaceBar(pane, remaining, height, false);
    return 0;
}

// The marker whose glyph holds the point, -1 none.
LONG StretchMarkerAt(TpWave* w, int x, int y) {
    const POINT pt{x, y};
    // The rectangles come from the last draw, one for each list index. Markers that were not drawn
    // have empty ones, which PtInRect never matches. Where glyphs overlap, the lower index wins.
    for (size_t i = 0; i < w->glyphs.size(); ++i)
        if (PtInRect(&w->glyphs[i], pt)) return LONG(i);
    return -1;
}

DWORD StretchBarHitTest(TrackViewWnd* view, TrackViewPane* pane, int x, int y) {
    TpWave* w = WaveOf(view);
    if (!w) return 0x40000;
    const LONG at = StretchMarkerAt(w, x, y);
    // The marker's index, or -1, is left in the pane beside the returned hit code, because the
    // code alone says only that some marker was hit.
    pane->paneWord = at;
    return at >= 0 ? kTpHitStretchMarker : 0x40000;
}

int StretchBarCursor(TrackViewWnd*, TrackViewPane*, DWORD hit) {
    const DWORD code = hit & 0xFFFF;
    return code >= 252 && code <= 255 ? 4 : 0x7F00;
}

// The glyph of a state: a flag in the state's colour (states the strip does not know take the
// disabled automatic marker's).
void DrawGlyph(HDC dc, const RECT& r, uint32_t state) {
    // Palette indexes in the order of TrackProps_StretchGlyphIndex. A change to that order or to
    // the number of glyphs has to be made here too.
    static const int kColours[KWSTRETCH_GLYPHS] = {154, 157, 130, 131, 16};
    KwMarker_Create(dc, &r, 0, KwGetUIColor(kColours[TrackProps_StretchGlyphIndex(state)]), COLORREF(-1), COLORREF(-1));
}

void StretchBarDraw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip) {
    RECT inner{};
    MarkerBar_DrawBarFace(view, pane, dc, clip, &inner);
    TpWave* w = WaveOf(view);
    tKWLIST* list = TrackProps_GetStretchMarkers();
    if (!w) return;
    // One empty rectangle is set up for each marker before anything is drawn, so an index into
    // glyphs is also an index into the marker list. Hidden or skipped markers stay empty and can't
    // be hit.
    w->glyphs.assign(list ? size_t(list->nItems) : 0, RECT{});
    if (!list || !w->showStretch) return;
    const TEXTMETRICA tm = BarFont();
    const int gw = tm.tmAveCharWidth + 3, gh = tm.tmHeight + 2;
    const LONGLONG first = TrackView_XToTime(view, pane->rect.left);
    const LONGLONG last = TrackView_XToTime(view, pane->rect.right) + TrackView_PixelsToTime(view, gw);
    for (LONG i = 0; i < list->nItems; ++i) {
        const auto* m = LoopList_At<StretchMarker>(list, i);
        const LONGLONG time = SamplesToTime(w, m->position);
        if (time < first || time > last) continue;
        const int x = TrackView_TimeToX(view, time);
        const RECT r{x, inner.bottom - 2 - gh, x + gw, inner.bottom - 2};
        DrawGlyph(dc, r, m->kind);
        w->glyphs[size_t(i)] = r;
    }
}

// The lines of the active markers over the waveform: solid for user markers, dashed else.
void DrawStretchLines(TpWave* w, HDC dc, const RECT& area) {
    tKWLIST* list = TrackProps_GetStretchMarkers();
    if (!list || !w->showStretch) return;
    HPEN solid = CreatePen(PS_SOLID, 1, KwGetUIColor(130));
    HPEN dashed = CreatePen(PS_DOT, 1, KwGetUIColor(130));
    HGDIOBJ old = SelectObject(dc, solid);
    for (LONG i = 0; i < list->nItems; ++i) {
        const auto* m = LoopList_At<StretchMarker>(list, i);
        if (m->kind == KWSTRETCH_DISABLED) continue;
        const int x = TrackView_TimeToX(&w->view, SamplesToTime(w, m->position));
        if (x < area.left || x >= area.right) continue;
        SelectObject(dc, m->kind == KWSTRETCH_USER ? solid : dashed);
        MoveToEx(dc, x, area.top, nullptr);
        LineTo(dc, x, area.bottom);
    }
    // The original pen goes back first, because GDI does not delete a pen that is still selected
    // into a device context.
    SelectObject(dc, old);
    DeleteObject(solid);
    DeleteObject(dashed);
}

void InvalidateBarAndWave(TrackViewWnd* view) {
    TrackView_Invalidate(view, 0x1 | 0x8000);
}

const StretchMarker* MarkerAt(LONG index) {
    return g_wave ? TrackProps_StretchMarkerAt(g_wave->track, index) : nullptr;
}

// The sub-menu of a marker: 0 none, 1 enabled auto, 2 enabled user, 3 disabled auto,
// 4 disabled user; and its default command.
int StretchSubMenu(const StretchMarker* m) {
    if (!m) return 0;
    const bool disabled = m->kind == KWSTRETCH_DISABLED;
    const bool autoMarker = TrackProps_IsAutoMarker(m);
    return disabled ? (autoMarker ? 3 : 4) : (autoMarker ? 1 : 2);
}

void StretchBarMenu(TpWave* w, LONG index, POINT screen) {
    HMENU menu = TrackProps_BuildStretchMenu(MarkerAt(index));
    const UINT command = TrackView_TrackBarMenu(&w->view, menu, &screen);
    // With command 0 there is nothing to run. The view is checked again because it may go away
    // while the menu is up, and the check reads nothing from the record.
    if (!command || !WaveOf(&w->view)) return;
    POINT client = screen;
    if (w->view.hwnd) ScreenToClient(w->view.hwnd, &client);
    // The menu's point also gives the time, so an insert lands where the menu was opened and not
    // at the cursor. The commands that act on a marker go by the index.
    TrackProps_StretchBarCommand(&w->view, command, index, TrackView_XToTime(&w->view, client.x));
}

void EndStretchDrag(TpWave* w, bool cancelled) {
    // The last argument is TRUE for a cancelled drag and also for a press that never passed the
    // drag threshold. Only a release after real movement passes FALSE.
    if (w->pressed >= 0) TrackProps_EndMarkerMove(w->track, cancelled ? TRUE : !w->moving);
    // The press is cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once. Anything
    // handled during that call then finds no drag to end a second time.
    w->pressed = -1;
    w->moving = false;
    if (w->view.hwnd && GetCapture() == w->view.hwnd) ReleaseCapture();
    InvalidateBarAndWave(&w->view);
}

LRESULT StretchBarMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM keys, LPARAM lParam) {
    TpWave* w = WaveOf(view);
    if (!w) return 0;
    // The halves are read as signed values, because a captured mouse reports positions left of or
    // above the window as negative ones. 0xFFFB has to be -5, not 65,531.
    const int x = short(LOWORD(lParam)), y = short(HIWORD(lParam));
    switch (msg) {
        case WM_LBUTTONDOWN: {
            const LONG at = StretchMarkerAt(w, x, y);
            w->pressX = x;
            w->moving = false;
            if (at < 0 || !TrackProps_GetStretchMarkers()) return 0;
            if (view->hwnd) SetCapture(view->hwnd);
            w->pressed = at;
            // For a marker at 1,000,000 pressed at 1,030,000 the offset is 30,000. When the
            // pointer reaches 2,030,000 the marker is put at 2,000,000.
            w->pressOffset = TrackView_XToTime(view, x) - SamplesToTime(w, MarkerAt(at)->position);
            if (FAILED(TrackProps_BeginMarkerMove(w->track, at))) w->pressed = -1;
            return 0;
        }
        case WM_MOUSEMOVE:
        case KWTV_MSG_AUTOSCROLL: {
            if (w->pressed < 0) return 0;
            // An autoscroll tick takes the last pointer position seen by a mouse move, so the
            // marker keeps travelling while the pointer rests in the scroll zone.
            const int px = msg == KWTV_MSG_AUTOSCROLL ? view->lastMouseX : x;
            // The threshold counts only until the drag starts. If SM_CXDRAG is 4, a shift of 4
            // pixels is still a click and 5 begins the drag; after that, coming back to the start
            // keeps moving the marker.
            if (!w->moving && std::abs(px - w->pressX) <= GetSystemMetrics(SM_CXDRAG)) return 0;
            w->moving = true;
            view->lastMouseX = px;
            // The inner max keeps the upper bound from falling below the lower one in a pane of no
            // width, where std::clamp would be undefined.
            const int cx = std::clamp<int>(px, pane->rect.left, std::max<int>(pane->rect.left, pane->rect.right - 1));
            // The offset comes off before the clamp, so it is the marker and not the pointer that
            // is held between 0 and the end of the media.
            const LONGLONG time = std::clamp<LONGLONG>(TrackView_XToTime(view, cx) - w->pressOffset, 0, w->mediaLength);
            TrackProps_MoveMarkerTo(w->track, TimeToSamples(w, time));
            const RECT zone{5, 0, 5, 0};
            // Only real mouse moves set the scroll zone. An autoscroll tick comes from a zone
            // already set, and its lParam is not used as a position.
            if (msg == WM_MOUSEMOVE) TrackView_SetDragScrollZone(view, px, y, &pane->rect, &zone, 9);
            InvalidateBarAndWave(view);
            return 0;
        }
        case WM_LBUTTONUP:
            if (w->pressed >= 0) {
                const LONG index = w->pressed;
                const bool moved = w->moving;
                // A press and release without a drag moves the cursor to the marker. It is done
                // before EndStretchDrag, while the marker move is still open, and a real drag
                // leaves the cursor where it was.
                if (!moved && MarkerAt(index))
                    TrackView_SetCursorSnapped(view, SamplesToTime(w, MarkerAt(index)->position), 1);
                EndStretchDrag(w, false);
            }
            return 0;
        case WM_CANCELMODE:
            if (w->pressed >= 0) EndStretchDrag(w, true);
            return 0;
        case WM_LBUTTONDBLCLK: {
            const LONG at = StretchMarkerAt(w, x, y);
            if (at < 0) {
                // A double click on an empty part of the bar inserts at the pointer. There is no
                // marker to name, so the index is -1.
                TrackProps_StretchBarCommand(view, kTpCmdInsertMarker, -1, TrackView_XToTime(view, x));
            } else {
                const StretchMarker* m = MarkerAt(at);
                // The double click steps a marker through its states. An automatic marker switches
                // between disabled and enabled; a user marker is disabled by the first double
                // click and deleted by the next.
                const int sub = StretchSubMenu(m);
                TrackProps_StretchBarCommand(view,
                                             sub == 1 || sub == 2 ? kTpCmdDisableMarker
                                             : sub == 3           ? kTpCmdEnableMarker
                                                                  : kTpCmdDeleteMarker,
                                             at, -1);
            }
            return 0;
        }
        case WM_RBUTTONDOWN:
            // While the left button is down the capture belongs to a marker drag, so a right press
            // leaves it as it is.
            if (!(keys & MK_LBUTTON) && view->hwnd) SetCapture(view->hwnd);
            w->rightDown = true;
            return 0;
        case WM_RBUTTONUP:
            if (view->hwnd && GetCapture() == view->hwnd) ReleaseCapture();
            // The menu opens only if the right button also went down in this bar. A release that
            // ends a press made elsewhere is ignored.
            if (w->rightDown) TrackView_PaneContextMenu(view, x, y, pane->indexWord | kTpHitStretchMarker, 1);
            w->rightDown = false;
            return 0;
        case WM_CONTEXTMENU: {
            // The stored menu point is in screen coordinates. A copy is converted to find the
            // marker, and the unconverted point goes on to place the menu.
            POINT client = view->menuPoint;
            if (view->hwnd) ScreenToClient(view->hwnd, &client);
            StretchBarMenu(w, StretchMarkerAt(w, client.x, client.y), view->menuPoint);
            return 0;
        }
        default:
            return 0;
    }
}

void StretchBarHelp(TrackViewWnd*, TrackViewPane*, int, int) {}

const TrackViewPaneOps kStretchBar = {StretchBarCreate, StretchBarLayout, StretchBarHitTest,
                                      StretchBarMouse,  StretchBarDraw,   StretchBarCursor,
                                      nullptr,          nullptr,          StretchBarHelp};
const TrackViewPaneOps kMarkerBar = {
    MarkerBar_CreateDestroy, MarkerBar_LayoutMarkerBar, MarkerBar_HitTest, MarkerBar_OnMouse,
    MarkerBar_Draw,          MarkerBar_GetCursor,       nullptr,           nullptr,
    MarkerBar_HelpMarkers};

// ---- The track area --------------------------------------------------------------------------

int AreaCreate(TrackViewWnd* view, TrackViewPane*, int destroy) {
    if (!destroy) {
        if (!view->font) view->font = KwGetUIFont(100);
        // The loop flag alone is replaced and the other state bits stay. The value was saved when
        // the previous view was destroyed or its loop switch last changed, so the setting survives
        // a change of track.
        view->stateFlags = (view->stateFlags & ~KWTV_LOOPON) | (g_loopSwitch ? KWTV_LOOPON : 0);
    } else {
        g_loopSwitch = TrackView_IsLoopOn(view);
    }
    return 1;
}

int AreaLayout(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining) {
    TrackView_TrackAreaLayout(view, pane, remaining);
    return 0;
}

// The drawing order matters: the waveform first, then the grid, the fill past the media's end, the
// marker lines and last the cursor. Each step paints over the ones before it.
void AreaDraw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip) {
    TpWave* w = WaveOf(view);
    const RECT area = pane->rect;
    if (!w || area.right <= area.left) return;
    // Without audio the page gets a plain face and no waveform, grid or cursor. The markers page
    // goes on, since its markers have a meaning without audio.
    if (w->kind != kTpWaveMarkers && !w->hasAudio) {
        FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
        return;
    }
    const int covered = TrackDraw_DrawMediaForView(view, w->track, pane, dc, &area);
    if (w->gridTempo > 0) Ruler_DrawMeasureGrid(view, dc, &area, 0);
    // The part to the right of the drawn media. In an area from 0 to 600 with 450 pixels covered,
    // 450 to 600 is filled, which also wipes the grid lines there.
    const RECT past{std::max<LONG>(area.left, area.left + covered), area.top, area.right, area.bottom};
    if (past.right > past.left) FillRect(dc, &past, KwGetUIBrush(10014));
    // The stretch page shows its own markers and the other kinds the view's marker list, never
    // both at once.
    if (w->showStretch && w->kind == kTpWaveStretch) {
        DrawStretchLines(w, dc, area);
    } else if (tKWLIST* markers = MarkerBar_ViewMarkerList(view)) {
        for (LONG i = 0; i < markers->nItems; ++i) {
            const _kwtrelmarker* m = Marker_Get(markers, i);
            const int x = TrackView_TimeToX(view, m->position);
            if (x < area.left || x >= area.right) continue;
            // A one-pixel rectangle filled by ExtTextOutA with ETO_OPAQUE and no text makes the
            // line in the background colour, so no pen or brush has to be created.
            const RECT r{x, area.top, x + 1, area.bottom};
            SetBkColor(dc, KwGetUIColor(130));
            ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
        }
    }
    const int cx = TrackView_TimeToX(view, view->cursor);
    // The cursor inverts the pixels beneath it and so stays visible on any colour. It has to come
    // last, as a later fill would cover it.
    if (cx >= area.left && cx < area.right) PatBlt(dc, cx, area.top, 1, area.bottom - area.top, DSTINVERT);
    (void)clip;
}

// The selection's edges within 4 pixels: 253 the start, 254 the end, 255 inside.
DWORD AreaHitTest(TrackViewWnd* view, TrackViewPane* pane, int x, int) {
    LONGLONG s = 0, n = 0;
    TrackView_GetSelection(view, &s, &n);
    if (n <= 0) return pane->indexWord;
    const LONGLONG tol = TrackView_PixelsToTime(view, 4);
    const LONGLONG t = TrackView_XToTime(view, x);
    if (t < s - tol || t > s + n + tol) return pane->indexWord;
    // Inside the selection an edge zone takes at most a third of the length, so a short selection
    // can still be hit in its middle. With a tolerance of 40,000 and a selection 60,000 long, the
    // first and last 20,000 are edges and the 20,000 between them is the inside. Outside, the full
    // tolerance applies.
    const LONGLONG zone = std::min<LONGLONG>(tol, n / 3);
    if (t < s + zone) return pane->indexWord | KWHIT_SELSTART;
    if (t >= s + n - zone) return pane->indexWord | KWHIT_SELEND;
    return pane->indexWord | 255;
}

int AreaCursor(TrackViewWnd*, TrackViewPane*, DWORD hit) {
    const DWORD code = hit & 0xFFFF;
    return code == KWHIT_SELSTART || code == KWHIT_SELEND ? 13 : 0x7F00;
}

void WaveMenu(TpWave* w, POINT screen) {
    HMENU menu = TrackProps_BuildWaveMenu(&w->view);
    const UINT command = TrackView_TrackBarMenu(&w->view, menu, &screen);
    // The choice goes through the owner table, so the menu and the other sources of the same
    // command ids share OwnerCommand.
    if (command && w->view.owner && w->view.owner->onCommand) w->view.owner->onCommand(&w->view, command, 0);
}

LRESULT AreaMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM keys, LPARAM lParam) {
    TpWave* w = WaveOf(view);
    if (!w) return 0;
    const int x = short(LOWORD(lParam)), y = short(HIWORD(lParam));
    switch (msg) {
        case WM_LBUTTONDOWN:
            w->pressHit = AreaHitTest(view, pane, x, y) & 0xFFFF;
            // A press inside the selection is held back until the release, so the selection isn't
            // lost at once. A triple click is left to the ruler's selection code.
            w->insideClick = w->pressHit == 255 && !(view->stateFlags & KWTV_TRIPLECLICK);
            if (w->insideClick) {
                view->pressX = x;
                if (view->hwnd) SetCapture(view->hwnd);
                view->dragKind = KWDRAG_CAPTURED;
                return 0;
            }
            return Ruler_SelectDragMouse(view, pane, msg, keys, lParam);
        case WM_LBUTTONUP:
            // Both cases are clicks that never became a selection drag. The release then places
            // the cursor, while a finished drag goes on to Ruler_SelectDragMouse.
            if (w->insideClick || view->dragKind == KWDRAG_TIMESELPENDING) {
                LONGLONG s = 0, n = 0;
                TrackView_GetSelection(view, &s, &n);
                // A click on an edge lands exactly on that edge, even if the pointer was a few
                // pixels off. For a selection at 10,000,000 with length 5,000,000, a click on its
                // end gives 15,000,000 before the clamp and the snap.
                LONGLONG t = w->pressHit == KWHIT_SELSTART ? s
                             : w->pressHit == KWHIT_SELEND ? s + n
                                                           : TrackView_XToTime(view, x);
                t = Snap_SnapCursorTime(view, nullptr, std::clamp<LONGLONG>(t, 0, w->mediaLength));
                // Shift extends the selection only for a press outside it or on an edge. Inside,
                // the click always collapses it to the cursor.
                const bool extend = (keys & MK_SHIFT) && !w->insideClick;
                TrackView_SetSelection(view, t, 0, KWSEL_SEEK | (extend ? KWSEL_KEEPEND : 0));
                // Both drag states are cleared before the capture is released, so a message sent
                // during ReleaseCapture doesn't find a click still pending.
                w->insideClick = false;
                view->dragKind = 0;
                if (view->hwnd && GetCapture() == view->hwnd) ReleaseCapture();
                InvalidateAll(view);
                return 0;
            }
            return Ruler_SelectDragMouse(view, pane, msg, keys, lParam);
        case WM_MOUSEMOVE:
            // Moves are swallowed during an inside press, since the ruler code never saw that
            // press and has no drag to continue.
            if (w->insideClick) return 0;
            return Ruler_SelectDragMouse(view, pane, msg, keys, lParam);
        case WM_RBUTTONDOWN:
            if (view->hwnd) SetCapture(view->hwnd);
            return 0;
        case WM_RBUTTONUP:
            if (view->hwnd && GetCapture() == view->hwnd) ReleaseCapture();
            TrackView_PaneContextMenu(view, x, y, pane->indexWord, 1);
            return 0;
        case WM_CONTEXTMENU:
            WaveMenu(w, view->menuPoint);
            return 0;
        case WM_CANCELMODE:
            w->insideClick = false;
            return Ruler_SelectDragMouse(view, pane, msg, keys, lParam);
        default:
            return Ruler_SelectDragMouse(view, pane, msg, keys, lParam);
    }
}

// A marker command to the bar that takes it: the marker bar over a marker list, else the
// stretch marker bar while it shows.
void MarkerCommand(TpWave* w, UINT command) {
    TrackViewWnd* view = &w->view;
    // A command with no bar to take it is dropped. The stretch bar gets -1 for both index and
    // time, which makes an insert use the cursor, or the playing position while the preview runs.
    if (w->kind == kTpWaveMarkers && MarkerBar_ViewMarkerList(view))
        MarkerBar_OnCommand(view, view->panes[KWTV_PANE_MARKERBAR], command, nullptr, nullptr);
    else if (w->showStretch && w->kind == kTpWaveStretch)
        TrackProps_StretchBarCommand(view, command, -1, -1);
}

// A result of 1 means that the key was used, 0 that it was not. The tests run from the specific to
// the general: Ctrl with an arrow, the digits, Ctrl+Z, then a return for other Ctrl keys, so the
// letters below are reached only without Ctrl.
int AreaKeys(TrackViewWnd* view, TrackViewPane*, UINT msg, WPARAM vk, LPARAM) {
    TpWave* w = WaveOf(view);
    if (!w || msg != WM_KEYDOWN) return 0;
    const bool ctrl = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0;
    if (ctrl && (vk == VK_LEFT || vk == VK_RIGHT)) {
        // The step starts from the cursor and goes to the left or right. Shift keeps the far end
        // of the selection, so repeated steps stretch it from marker to marker.
        const LONGLONG t = MarkerBar_StepMarkerTime(view, view->cursor, vk == VK_LEFT ? -1 : 1, nullptr);
        TrackView_SetSelection(view, t, 0, KWSEL_SEEK | (shift ? KWSEL_KEEPEND : 0));
        TrackView_ScrollToCursor(view, 15);
        return 1;
    }
    // Digits count as used on each page but act only on the markers page. Keys 1 to 9 give 41310
    // to 41318, and 0 follows them as 41319.
    if (vk == '0' || (vk >= '1' && vk <= '9')) {
        if (w->kind == kTpWaveMarkers)
            MarkerBar_OnCommand(view, view->panes[KWTV_PANE_MARKERBAR], vk == '0' ? 41319 : UINT(41310 + (vk - '1')),
                                nullptr, nullptr);
        return 1;
    }
    if (ctrl && vk == 'Z') {
        // Undo belongs to the project and not to this pane, so the frame window gets the command:
        // 40201 with Shift, 40200 without.
        if (HWND frame = Project_GetFrameWindow()) SendMessageA(frame, WM_COMMAND, shift ? 40201 : 40200, 0);
        return 1;
    }
    if (ctrl) return 0;
    switch (vk) {
        case 'I':
        // On a US keyboard VK_OEM_4 and VK_OEM_6 are the bracket keys, second keys for the loop's
        // start and end.
        case VK_OEM_4:
            MarkerBar_SetLoopStartAtCursor(view);
            return 1;
        case 'O':
        case VK_OEM_6:
            MarkerBar_SetLoopEndAtCursor(view);
            return 1;
        case 'L':
        case 'Q':
            if (shift) return 0;
            TrackView_ToggleLoop(view);
            return 1;
        case 'M':
            if (shift) return 0;
            MarkerCommand(w, kTpCmdInsertMarker);
            return 1;
        case 'R':
            if (shift || w->kind != kTpWaveMarkers) return 0;
            MarkerCommand(w, kTpCmdInsertRegion);
            return 1;
        default:
            return 0;
    }
}

void AreaHelp(TrackViewWnd*, TrackViewPane*, int, int) {}

const TrackViewPaneOps kArea = {AreaCreate, AreaLayout, AreaHitTest, AreaMouse, AreaDraw,
                                AreaCursor, nullptr,    AreaKeys,    AreaHelp};

// ---- The owner -------------------------------------------------------------------------------

LRESULT OwnerCommand(TrackViewWnd* view, WPARAM wParam, LPARAM) {
    TpWave* w = WaveOf(view);
    if (!w) return 0;
    const UINT id = LOWORD(wParam), code = HIWORD(wParam);
    switch (id) {
        case 5221:
            TrackView_SetSelectionRange(view, 0, w->mediaLength);
            break;
        case 41302:
            TrackView_SetSelectionRange(view, view->scrollStart, view->visibleSpan);
            break;
        case kTpCmdInsertMarker:
        case kTpCmdInsertRegion:
            MarkerCommand(w, id);
            break;
        case 40301:
            TrackView_TransportPlay(view, 0);
            break;
        case 40308:
            TrackView_TransportPlay(view, 1);
            break;
        case 40302:
            TrackView_TransportStop(view, 0);
            break;
        case 40303:
            TrackView_TransportStop(view, 1);
            break;
        case 40309:
            // The loop is only ever switched on here, never off, and a preview already running in
            // this view is not started again.
            if (!TrackView_IsLoopOn(view)) TrackView_ToggleLoop(view);
            if (g_previewView != view) TrackView_TransportPlay(view, 0);
            break;
        case 40304:
        case 40307:
            // The two step buttons act only on codes 2 and 42, so their other notifications move
            // nothing. 40304 steps by -50 and 40307 by 50.
            if (code == 2 || code == 42) TrackView_StepCursor(view, id == 40304 ? -50 : 50, 0, 1);
            break;
        case 40305:
            TrackView_SetCursorSnapped(view, 0, KWSEL_SEEK);
            TrackView_ScrollToCursor(view, 15);
            break;
        case 40306:
            TrackView_SetCursorSnapped(view, w->mediaLength, KWSEL_SEEK);
            TrackView_ScrollToCursor(view, 15);
            break;
        case 40314:
            TrackView_ToggleLoop(view);
            break;
        case 40404:
            TrackView_ZoomToSelectionOrLoop(view, 1);
            break;
        // An id with no case of its own goes to the parent window with the whole wParam, so a
        // notification code in the high word is kept.
        default:
            // Save, Save As and the external editors are the pane's.
            if (HWND pane = GetParent(view->hwnd)) SendMessageA(pane, WM_COMMAND, wParam, 0);
            break;
    }
    return 0;
}

LRESULT OwnerEdit(TrackViewWnd* view, UINT msg, WPARAM wParam, LPARAM) {
    // A nonzero wParam chooses 40201, the command that Ctrl+Shift+Z sends from AreaKeys, so both
    // ways reach the same project command.
    if (msg == WM_UNDO) {
        if (HWND frame = Project_GetFrameWindow()) SendMessageA(frame, WM_COMMAND, wParam ? 40201 : 40200, 0);
        return 1;
    }
    if (msg == TVM_SELECTALL) return OwnerCommand(view, 5221, 0);
    return 0;
}

void OwnerPalette(TrackViewWnd* view, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (view->hwnd) App_HandlePaletteMessage(view->hwnd, msg, wParam, lParam);
}

void OwnerCursorMoved(TrackViewWnd* view, DWORD) {
    TrackView_Invalidate(view, 0x400);
}

void OwnerLoopChanged(TrackViewWnd* view, int) {
    g_loopSwitch = TrackView_IsLoopOn(view);
    // A position of -1 names no place to go. A running preview has its range worked out again from
    // the cursor and the new loop state; without one this does nothing.
    TrackProps_PreviewSeek(view, -1);
}

void OwnerTimeText(TrackViewWnd* view, LONGLONG time, char* out1, char* out2) {
    if (out1) RulerText_Time(out1, &view->posFormat, time, 0);
    // The second text is emptied and not left alone, so the caller never shows what its buffer
    // held before.
    if (out2) out2[0] = 0;
}

// One pixel covering more than one sample: the scroll step becomes one sample per pixel.
void OwnerHScroll(TrackViewWnd* view, LONGLONG*, LONGLONG* span) {
    TpWave* w = WaveOf(view);
    if (!w || !span || view->spanPixels <= 0) return;
    // The span at which one pixel covers one sample: 800 pixels at 44,100 Hz give 181,406 units. A
    // smaller span is raised to this and a larger one stays as it is, which limits how far the
    // view zooms in.
    const LONGLONG samplePixels = std::llround(1e7 / SampleRate(w) * view->spanPixels);
    if (*span < samplePixels) *span = std::max<LONGLONG>(*span, samplePixels);
}

const TrackViewOwnerOps kOwner = {
    nullptr,          OwnerCommand,  nullptr,      OwnerEdit, nullptr, OwnerPalette, nullptr, OwnerCursorMoved,
    OwnerLoopChanged, OwnerTimeText, OwnerHScroll, nullptr,   nullptr, nullptr,      nullptr, nullptr};

void TransportPlay(TrackViewWnd* view, int mode) {
    TrackProps_PreviewPlay(view, mode == 1);
}
int TransportStop(TrackViewWnd* view, int moveCursor) {
    return TrackProps_PreviewStop(view, moveCursor);
}
void TransportSeek(TrackViewWnd* view, LONGLONG time) {
    TrackProps_PreviewSeek(view, time);
}
void TransportState(TrackViewWnd*, int) {}
LONGLONG TransportPosition(TrackViewWnd* view) {
    return g_previewView == view && g_preview && g_preview->position ? g_preview->position() : 0;
}
const TrackViewTransportOps kTransport = {TransportPlay, TransportStop,  TransportSeek,     nullptr,
                                          nullptr,       TransportState, TransportPosition, nullptr};

// ---- Media -----------------------------------------------------------------------------------

void BindMedia(TpWave* w) {
    TrackViewWnd* view = &w->view;
    // The preview stops first, because the format and length it was started with are about to be
    // replaced.
    if (g_previewView == view) TrackProps_PreviewStop(view, 0);
    w->hasAudio = FALSE;
    tKWTRACK* t = w->track;
    // Only audio of a usable, non-MIDI track counts. MIDI tracks, offline media and a missing
    // stream all take the branch without audio below.
    tKWMEDIASTREAM* s =
        t && t->kind != KWTRACK_MIDI && MediaUsable(t) ? Track_FindMediaStream(t, KWSTREAM_AUDIO) : nullptr;
    if (s && Media_IsStreamOffline(s)) s = nullptr;
    if (!s) {
        WAVEFORMATEX device{};
        // Even without audio the view needs a sample rate for its conversions. It takes the output
        // device's format or, if that fails or has no rate, 44,100 Hz stereo.
        if (FAILED(Mixer_GetDeviceAudioFormat(&device, 1)) || !device.nSamplesPerSec) {
            device.wFormatTag = WAVE_FORMAT_PCM;
            device.nChannels = 2;
            device.nSamplesPerSec = 44100;
        }
        w->format = device;
        w->mediaLength = t ? t->mediaLength : 0;
    } else {
        // The stream's record may end before cbSize (a plain PCM format): its first 16 bytes.
        w->format = WAVEFORMATEX{};
        if (s->format) std::memcpy(&w->format, s->format, offsetof(WAVEFORMATEX, cbSize));
        // A missing or incomplete format record leaves the rate at 0, and the stream's own rate
        // then fills it in.
        if (!w->format.nSamplesPerSec) w->format.nSamplesPerSec = s->sampleRate;
        w->mediaLength = s->length;
        w->hasAudio = TRUE;
        // Peaks are built once. The failure flag keeps a stream whose peaks could not be built
        // from being tried again each time the view is opened.
        if (!s->peak && !s->peakFailed) Media_BuildPeaks(s);
    }
    // This has to follow the choice of format, because the conversion uses the rate just stored.
    w->lengthSamples = TimeToSamples(w, w->mediaLength);
    // At least one unit, so that empty media still gives the view an extent and a visible span
    // that are not zero.
    TrackView_SetTimeExtent(view, std::max<LONGLONG>(w->mediaLength, 1));
    TrackView_ClearSelection(view);
    TrackView_SetScrollPosition(view, 0, std::max<LONGLONG>(w->mediaLength, 1), 1);
    TrackView_Relayout(view);
    InvalidateAll(view);
}

// The clip view's record of a beat-mapped track: its downbeat and the measure at its original
// tempo (20,000,000 at tempo 0, which never divides).
void FillClipData(TpWave* w) {
    tKWTRACK* t = w->track;
    ClipViewData& c = w->clip;
    c = ClipViewData{};
    c.media = t->media;
    c.track = t;
    c.downbeatOffset = c.savedOffset = Track_GetBeatmapOffset(t);
    const double bpm = double(TrackProps_TempoValue(t).value) / 1000.0;
    // Four beats in 100 ns units: 120 BPM gives 20,000,000, or two seconds, and 90 BPM gives
    // 26,666,667. The value used at tempo 0 is therefore the measure at 120 BPM.
    c.measureLength = bpm > 0 ? std::llround(2.4e9 / bpm) : 20000000;
    const tKWMEDIASTREAM* s = Track_FindMediaStream(t, KWSTREAM_AUDIO);
    c.mediaLength = s ? s->length : t->mediaLength;
    // The calculation reads this record, so the offset, measure length and media length are filled
    // in before it.
    c.lastMeasure = ClipView_CalcLastMeasure(&c);
    c.viewKind = 2;
}

TrackViewWnd* ClipViewOf(tKWTRACK* t) {
    // A typed value reaches the view only while it shows this very track as a clip and has a
    // window. Otherwise the hooks do nothing.
    return g_wave && g_wave->kind == kTpWaveClip && g_wave->track == t && g_wave->view.hwnd ? &g_wave->view : nullptr;
}
void ClipSetTempo(tKWTRACK* t, double bpm, BOOL notify) {
    if (TrackViewWnd* v = ClipViewOf(t)) ClipView_SetTempo(v, bpm, notify);
}
void ClipSetOffset(tKWTRACK* t, LONGLONG time) {
    if (TrackViewWnd* v = ClipViewOf(t)) ClipView_SetOffset(v, time, FALSE);
}
const TrackPropsClipHooks kClipHooks = {ClipSetTempo, ClipSetOffset};

void TakeTrackLook(TpWave* w) {
    tKWTRACK* t = w->track;
    // A one-shot track has no tempo to follow, so its grid is switched off with 0.
    w->gridTempo = t && t->trackType != KWTRACKTYPE_ONESHOT ? TrackDraw_GetTrackTempo(t) : 0;
    // The time format still gets a usable tempo without a grid: 120 stands in when the track has
    // none.
    w->view.posFormat.tempo = w->gridTempo > 0 ? w->gridTempo : 120.0;
    w->view.gridOrigin = t ? Track_GetBeatmapOffset(t) : 0;
    w->view.mediaWaveColour = TrackDraw_DarkColor(int(TrackList_ColourIndex(t)));
    w->view.mediaBackColour = 0xFFFFFF;
}

}  // namespace

// ---- The stretch marker bar's commands and menus -----------------------------------------------

tKWLIST* TrackProps_GetStretchMarkers() {
    // This is the gate for the whole stretch bar: on any other page the list is null, so nothing
    // is drawn and no press or command changes a marker.
    if (!g_wave || g_wave->kind != kTpWaveStretch) return nullptr;
    return TrackProps_StretchMarkersOf(g_wave->track);
}

HMENU TrackProps_BuildStretchMenu(const StretchMarker* m) {
    static const BarMenuItem kGo{kTpCmdGoToMarker, "&Go To"}, kEnable{kTpCmdEnableMarker, "&Enable"},
        kDisable{kTpCmdDisableMarker, "&Disable"}, kDelete{kTpCmdDeleteMarker, "De&lete"}, kSep{0, nullptr},
        kReset{kTpCmdResetMarkers, "&Reset All"}, kInsert{kTpCmdInsertMarker, "Insert &Marker\tM"};
    std::vector<BarMenuItem> items;
    // The default item is the action a double click takes: insert on the empty bar, disable for an
    // enabled marker, enable for a disabled automatic one, delete for a disabled user one.
    UINT fallback = 0;
    switch (StretchSubMenu(m)) {
        case 0:
            items = {kInsert, kSep, kReset};
            fallback = kTpCmdInsertMarker;
            break;
        case 1:
            // An automatic marker can be disabled but not deleted, so Delete appears only in the
            // two menus for user markers.
            items = {kGo, kDisable, kSep, kReset};
            fallback = kTpCmdDisableMarker;
            break;
        case 2:
            items = {kGo, kDisable, kDelete, kSep, kReset};
            fallback = kTpCmdDisableMarker;
            break;
        case 3:
            items = {kGo, kEnable, kSep, kReset};
            fallback = kTpCmdEnableMarker;
            break;
        default:
            items = {kGo, kEnable, kDelete, kSep, kReset};
            fallback = kTpCmdDeleteMarker;
            break;
    }
    HMENU menu = TrackView_BuildBarMenu(items.data(), int(items.size()));
    if (menu) SetMenuDefaultItem(menu, fallback, FALSE);
    return menu;
}

HMENU TrackProps_BuildWaveMenu(TrackViewWnd* view) {
    TpWave* w = WaveOf(view);
    // Marker and zoom ids have cases in OwnerCommand. The save ids have none and pass from there
    // to the pane.
    static const BarMenuItem kItems[] = {{kTpCmdInsertMarker, "Insert &Marker\tM"},
                                         {kTpCmdInsertRegion, "Insert &Region\tR"},
                                         {0, nullptr},
                                         {40404, "&Zoom to Loop Region"},
                                         {0, nullptr},
                                         {50740, "&Save"},
                                         {50746, "Save &As..."}};
    HMENU menu = TrackView_BuildBarMenu(kItems, int(sizeof kItems / sizeof kItems[0]));
    if (!menu) return nullptr;
    // "Edit in" for each external editor the preferences name.
    ExtEditor_AddMenuItems(menu, w && w->track ? w->track->kind : 0);
    const bool media = w && MediaUsable(w->track);
    if (!media) {
        // Items are greyed by position, so the loop reaches each one whatever its id. It runs
        // after the editor items were added, so that it covers those too.
        for (int i = GetMenuItemCount(menu) - 1; i >= 0; --i) EnableMenuItem(menu, UINT(i), MF_BYPOSITION | MF_GRAYED);
        ExtEditor_EnableMenuItems(menu, MF_GRAYED);
        return menu;
    }
    LONGLONG s = 0, n = 0;
    TrackView_GetSelection(view, &s, &n);
    // The zoom needs a selection with some length, so it is greyed while there is only a cursor.
    if (n <= 0) EnableMenuItem(menu, 40404, MF_BYCOMMAND | MF_GRAYED);
    // Regions exist only on the markers page. The record can't be null here, since usable media
    // was found through it.
    if (w->showStretch && w->kind != kTpWaveMarkers) DeleteMenu(menu, kTpCmdInsertRegion, MF_BYCOMMAND);
    return menu;
}

void TrackProps_StretchBarCommand(TrackViewWnd* view, UINT command, LONG index, LONGLONG time) {
    TpWave* w = WaveOf(view);
    if (!w || !TrackProps_GetStretchMarkers()) return;
    tKWTRACK* t = w->track;
    const StretchMarker* m = MarkerAt(index);
    switch (command) {
        case kTpCmdGoToMarker:
            if (m) TrackView_SetCursorSnapped(view, SamplesToTime(w, m->position), 1);
            break;
        case kTpCmdInsertMarker: {
            // A negative time means no place was given. While this view previews, the insert uses
            // the current playing position, so a marker can be dropped by ear; otherwise it uses
            // the cursor.
            if (time < 0) time = g_previewView == view ? TrackView_GetCurrentPos(view) : view->cursor;
            TrackProps_InsertStretchMarker(t, TimeToSamples(w, time));
            break;
        }
        case kTpCmdDeleteMarker:
            TrackProps_DeleteStretchMarker(t, index);
            break;
        case kTpCmdEnableMarker:
            TrackProps_EnableStretchMarker(t, index);
            break;
        case kTpCmdDisableMarker:
            TrackProps_DisableStretchMarker(t, index);
            break;
        case kTpCmdResetMarkers:
            TrackProps_ResetStretchMarkers(t);
            break;
        default:
            // An unknown command returns without the repaint that follows each known one.
            return;
    }
    InvalidateBarAndWave(view);
}

// ---- Set-up ------------------------------------------------------------------------------------

int TrackProps_SetupWaveView(TrackViewWnd* view, int kind, const TrackViewPaneOps* area,
                             const TrackViewTransportOps* transport) {
    // A bad view or kind returns -1 before anything is changed. On success the view is only
    // prepared: its window is still to be created by the caller.
    if (!view || kind < kTpWaveMarkers || kind > kTpWaveClip) return -1;
    TpWave* w = WaveOf(view);
    // The object is initialised before the settings below, which build on it and on its panes. A
    // view outside the record has no owner info, and null is passed for it.
    TrackView_InitObject(view, w ? static_cast<void*>(&w->owner) : nullptr);
    view->mediaTimeBase = 1;
    view->keysToTrackAreaFirst = 1;
    TrackView_SetGridUnit(view, 0);
    const TrackViewPaneOps* areaOps = area ? area : &kArea;
    // Each tool gets the same table, so the area behaves the same whichever tool is chosen.
    for (int t = 0; t < KWTV_TOOLS; ++t) view->trackArea.toolTables[t] = areaOps;
    view->trackArea.pane.ops = areaOps;
    view->trackArea.editTool = KWTV_TOOL_TIMESELECT;  // the view selects time, never events
    view->transport = transport ? transport : &kTransport;
    view->owner = &kOwner;
    view->panes[KWTV_PANE_TIMERULER]->ops = Ruler_ViewRulerOps();
    view->panes[KWTV_PANE_TIMEBOX]->ops = TimeBox_PaneOps();
    view->panes[KWTV_PANE_HSCROLL]->ops = TrackView_HScrollBarOps();
    // The low three bits are replaced by 3 and the rest kept: 0x15 becomes 0x13.
    view->panes[KWTV_PANE_HSCROLL]->paneFlags = (view->panes[KWTV_PANE_HSCROLL]->paneFlags & ~0x7u) | 3;
    TrackViewPane* bar = view->panes[KWTV_PANE_MARKERBAR];
    bar->ops = kind == kTpWaveStretch ? &kStretchBar : &kMarkerBar;
    bar->paneFlags |= 0x50;
    view->cursor = 0;
    return 0;
}

HWND TrackPropsWave_Create(HWND parent, tKWTRACK* t, int kind) {
    // Only one record exists, so the old view goes before the new one is made. This runs even for
    // kind none, which makes such a call a plain way to close the view.
    TrackPropsWave_Destroy();
    if (kind == kTpWaveNone || !parent) return nullptr;
    // The global is set before any set-up, because set-up and the window's first callbacks already
    // look for the record through WaveOf.
    g_wave = new TpWave;
    TpWave* w = g_wave;
    w->kind = kind;
    w->track = t;
    w->owner = parent;
    TrackViewWnd* view = &w->view;
    int ok = -1;
    if (kind == kTpWaveClip) {
        if (t && t->media) {
            // A clip view is set up from zeroed memory and brings its own owner info and clip
            // record, both of which live in this record and so last as long as the view.
            std::memset(static_cast<void*>(view), 0, sizeof *view);
            view->ownerInfo = &w->owner;
            FillClipData(w);
            ok = ClipView_Setup(view, t->media, 2, &w->clip, FALSE);
        }
    } else {
        ok = TrackProps_SetupWaveView(view, kind, nullptr, nullptr);
    }
    w->showStretch = TRUE;
    // This follows the set-up, which initialises the view the colours and tempo are written to.
    // The clip view takes its tempo from the clip record instead.
    if (kind != kTpWaveClip) TakeTrackLook(w);
    HWND window =
        ok == 0 ? CreateWindowExA(0, kTrackViewClassName, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 10, 10, parent,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTpWaveControlId)), nullptr, view)
                : nullptr;
    // Reached after a failed set-up or window creation. The record is freed and the global
    // cleared, so that later calls see no open view.
    if (!window) {
        delete g_wave;
        g_wave = nullptr;
        return nullptr;
    }
    if (kind == kTpWaveMarkers && t) {
        if (t->markers) MarkerBar_SetMarkerList(view, t->markers, TRUE);
    }
    if (kind == kTpWaveClip) {
        // The clip page is complete here: FillClipData supplied its media and length, so it
        // returns before BindMedia could set another extent and scroll position.
        TrackProps_InstallClipHooks(&kClipHooks);  // the page's typed tempo and offset reach the view
        return window;
    }
    BindMedia(w);
    TrackView_SetCursorSnapped(view, 0, 0);
    return window;
}

void TrackPropsWave_Destroy() {
    if (!g_wave) return;
    TrackViewWnd* view = &g_wave->view;
    // The preview ends while the record is still alive. Afterwards g_previewView would point into
    // freed memory.
    if (g_previewView == view) TrackProps_PreviewStop(view, 0);
    if (HWND window = view->hwnd) {
        // The window may already be going with the frame (then DestroyWindow leaves it for
        // later): the view lets go of it first, so a late WM_DESTROY never reaches the record
        // freed below, which would corrupt the heap at Exit.
        TrackView_OnDestroy(view);
        if (IsWindow(window)) DestroyWindow(window);
    }
    delete g_wave;
    g_wave = nullptr;
}

TrackViewWnd* TrackPropsWave_View() {
    return g_wave && g_wave->view.hwnd ? &g_wave->view : nullptr;
}

int TrackPropsWave_Kind() {
    return g_wave ? g_wave->kind : kTpWaveNone;
}

void TrackPropsWave_Refresh(tKWTRACK* t) {
    // A change to another track is ignored, and so is the clip page, which never takes its look
    // from TakeTrackLook.
    if (!g_wave || t != g_wave->track || g_wave->kind == kTpWaveClip) return;
    TakeTrackLook(g_wave);
    InvalidateAll(&g_wave->view);
}

// ---- Preview -----------------------------------------------------------------------------------

TrackPropsPreviewRange TrackProps_PreviewRangeOf(TrackViewWnd* view, LONGLONG mediaLength, BOOL fromStart) {
    TrackPropsPreviewRange r{};
    LONGLONG s = 0, n = 0;
    TrackView_GetSelection(view, &s, &n);
    // An empty selection plays from its start to the end of the media, and never for a negative
    // length when the start lies past that end.
    if (n <= 0) n = std::max<LONGLONG>(0, mediaLength - s);
    r.start = s;
    r.length = n;
    // The reference place matters only with the loop on. Without it the selection alone decides
    // the range, and the function returns just below.
    const LONGLONG reference = fromStart ? 0 : view->cursor;
    if (!TrackView_IsLoopOn(view)) return r;
    LONGLONG ls = 0, ln = 0;
    TrackView_GetLoopRegion(view, &ls, &ln);
    // A loop shorter than 100,000 units, or 10 ms, is replaced by the whole media.
    if (ln < 100000) {
        ls = 0;
        ln = mediaLength;
    }
    r.loopStart = ls;
    r.loopLength = ln;
    r.loop = TRUE;
    // A cursor resting exactly on the loop's end would leave nothing to play, so the range starts
    // over. For a loop from 20,000,000 to 40,000,000 and the cursor at 40,000,000, it starts at
    // 20,000,000 with length 20,000,000.
    if (ls + ln == reference) {
        r.start = ls;
        r.length = ln;
    } else if (reference > ls + ln) {
        r.start = ls;
        r.length = std::max<LONGLONG>(0, mediaLength - ls);
        r.loop = FALSE;
    } else {
        // A cursor before the loop is moved up to its start, and one inside plays the rest first.
        // For a loop from 20,000,000 to 40,000,000 and the cursor at 30,000,000, the length is
        // 10,000,000.
        r.start = std::max(reference, ls);
        r.length = ls + ln - r.start;
    }
    return r;
}

void TrackProps_InstallPreviewHooks(const TrackPropsPreviewHooks* hooks) {
    // Null brings back the engine's own table. Only the pointer is kept, so an installed table has
    // to stay alive while it is in use.
    g_preview = hooks ? hooks : &kEnginePreview;
}

// Output time for each unit of media time, used by play, stop and seek alike. It is 1.0 when a
// ratio or tempo is missing, so callers get a positive factor.
double TrackProps_PreviewScale(tKWTRACK* t) {
    if (!t) return 1.0;
    if (t->kind != KWTRACK_MIDI && t->trackType == KWTRACKTYPE_ONESHOT) {
        const double ratio = Track_SemitonesToRatio(t->pitch);
        // A one-shot is resampled to change its pitch, so a higher pitch plays shorter: a ratio of
        // 2 gives 0.5.
        return ratio > 0 ? 1.0 / ratio : 1.0;
    }
    tKWPROJECT* p = t->project ? t->project : Project_GetCurrent();
    TrackViewWnd* main = TrackView_GetMainView();
    // The project tempo is taken at the main view's cursor. A track at 100 BPM in a project at 125
    // gives 0.8, so ten seconds of media last eight. The factor is worked out at each call and can
    // change when that cursor moves.
    const double project = p ? TempoMap_BpmOf(TempoMap_GetTempoAt(&p->tempoMap, main ? main->cursor : 0)) : 0;
    const double own = Track_GetTempo(t);
    return project > 0 && own > 0 ? own / project : 1.0;
}

void TrackProps_PreviewPlay(TrackViewWnd* view, int fromStart) {
    TpWave* w = WaveOf(view);
    if (!w || !MediaUsable(w->track) || !g_preview || !g_preview->start) return;
    // The old preview stops without moving the cursor, so the new range starts from where the user
    // left it.
    TrackProps_PreviewStop(view, 0);
    const TrackPropsPreviewRange range = TrackProps_PreviewRangeOf(view, w->mediaLength, fromStart);
    const int kind = w->track->kind == KWTRACK_MIDI ? 5 : 0;
    if (kind == 0 && !w->hasAudio) return;
    // The view is marked as previewing only after the start succeeds. A failed start leaves no
    // preview to stop or seek.
    if (SUCCEEDED(g_preview->start(w->track, &range, TrackProps_PreviewScale(w->track), kind))) {
        g_previewView = view;
        view->stateFlags |= KWTV_FOLLOWING;
    }
}

int TrackProps_PreviewStop(TrackViewWnd* view, int atPosition) {
    // Only the view that started the preview can stop it. The result is 1 if a preview was stopped
    // and 0 if there was none of this view's.
    if (!view || g_previewView != view) return 0;
    TpWave* w = WaveOf(view);
    if (atPosition && w && g_preview && g_preview->position) {
        const double scale = TrackProps_PreviewScale(w->track);
        // The position is read before the stop hook runs, since it drops to 0 afterwards, and is
        // turned back into media time: 8 seconds of output at scale 0.8 are 10 seconds of media.
        const LONGLONG media = std::llround(double(g_preview->position()) / (scale > 0 ? scale : 1.0));
        TrackView_SetCursorSnapped(view, std::clamp<LONGLONG>(media, 0, w->mediaLength), 0);
    }
    // The mark is cleared before the stop hook, so a second call made during the stop finds
    // nothing to do.
    g_previewView = nullptr;
    view->stateFlags &= ~KWTV_FOLLOWING;
    if (g_preview && g_preview->stop) g_preview->stop();
    return 1;
}

void TrackProps_PreviewSeek(TrackViewWnd* view, LONGLONG position) {
    TpWave* w = WaveOf(view);
    if (!w || g_previewView != view || !g_preview || !g_preview->seek) return;
    TrackPropsPreviewRange range = TrackProps_PreviewRangeOf(view, w->mediaLength, FALSE);
    // The end of the range stays and only the start moves. For a range from 20,000,000 to
    // 40,000,000, position 30,000,000 leaves a length of 10,000,000. A negative position, or one
    // at or past the end, keeps the range as worked out.
    if (position >= 0 && position < range.start + range.length) {
        range.length = range.start + range.length - position;
        range.start = position;
    }
    g_preview->seek(&range, TrackProps_PreviewScale(w->track));
}
