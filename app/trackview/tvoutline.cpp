// Stand-ins until the event lanes draw the drag outlines: an outline is a two-pixel inverted
// frame over its event's place (drawing it twice leaves no trace). UI thread.
#include <vector>

#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/undo_services.h"
#include "app/trackview/tvmouse.h"
#include "kernel/foundation/kwlist.h"

namespace {

// Holds the dragged events with one rectangle each and draws them by inverting pixels, so showing
// and hiding are the same operation. The `shown` flag tells which is due: TvPaint_DrawDragOutlines
// takes the frames down and TvPaint_RedrawDragOutlines puts them up. Rectangles must therefore
// change while the frames are hidden, or the next inversion misses the old pixels.
struct Outline {
    tKWEVENT* event;
    RECT rect;
};

struct OutlineSet {
    std::vector<Outline> outlines;
    bool shown = false;
};

void InvertFrame(HDC dc, const RECT& r) {
    if (r.right <= r.left || r.bottom <= r.top) return;
    const int w = r.right - r.left, h = r.bottom - r.top;
    PatBlt(dc, r.left, r.top, w, 2 < h ? 2 : h, DSTINVERT);
    // The sides fit between the bars, because a corner inverted twice would vanish.
    if (h > 4) {
        PatBlt(dc, r.left, r.bottom - 2, w, 2, DSTINVERT);
        PatBlt(dc, r.left, r.top + 2, 2 < w ? 2 : w, h - 4, DSTINVERT);
        if (w > 2) PatBlt(dc, r.right - 2, r.top + 2, 2, h - 4, DSTINVERT);
    }
}

// Without a DC the window's own is borrowed and given back.
void InvertAll(TrackViewWnd* view, OutlineSet* set, HDC dc) {
    HDC own = dc ? nullptr : (view->hwnd ? GetDC(view->hwnd) : nullptr);
    HDC target = dc ? dc : own;
    if (!target) return;
    const RECT& a = view->trackArea.pane.rect;
    const int saved = SaveDC(target);
    IntersectClipRect(target, a.left, a.top, a.right, a.bottom);
    for (const Outline& o : set->outlines) InvertFrame(target, o.rect);
    RestoreDC(target, saved);
    if (own) ReleaseDC(view->hwnd, own);
}

}  // namespace

// Indexes follow the list's order. Events are borrowed, and empty rectangles draw nothing until
// set.
void* TvPaint_BuildDragSet(TrackViewWnd*, tKWLIST* events) {
    if (!events || events->nItems == 0) return nullptr;
    auto* set = new OutlineSet;
    for (LONG i = 0; i < events->nItems; ++i)
        set->outlines.push_back({static_cast<tKWEVENT*>(KwList_Word(events, i)), RECT{0, 0, 0, 0}});
    return set;
}

// Frees memory without touching the screen, so hide the frames first.
void TvPaint_FreeDragSet(void* set) {
    delete static_cast<OutlineSet*>(set);
}

void TvPaint_DrawDragOutlines(TrackViewWnd* view, void* set, HDC dc) {
    auto* s = static_cast<OutlineSet*>(set);
    if (!s || !s->shown) return;
    InvertAll(view, s, dc);
    s->shown = false;
}

void TvPaint_RedrawDragOutlines(TrackViewWnd* view, void* set, HDC dc) {
    auto* s = static_cast<OutlineSet*>(set);
    if (!s || s->shown) return;
    InvertAll(view, s, dc);
    s->shown = true;
}

int TvPaint_DragSetCount(void* set) {
    return set ? static_cast<int>(static_cast<OutlineSet*>(set)->outlines.size()) : 0;
}

// The set must exist and the index be below TvPaint_DragSetCount; neither is checked.
tKWEVENT* TvPaint_DragSetEvent(void* set, int index) {
    return static_cast<OutlineSet*>(set)->outlines[static_cast<size_t>(index)].event;
}

void TvPaint_SetDragOutline(void* set, int index, const RECT* rect) {
    static_cast<OutlineSet*>(set)->outlines[static_cast<size_t>(index)].rect = *rect;
}

RECT TvPaint_DragOutline(void* set, int index) {
    return static_cast<OutlineSet*>(set)->outlines[static_cast<size_t>(index)].rect;
}

void TvPaint_RefreshDragFeedback(TrackViewWnd* view, HDC dc) {
    // A repaint drew the lanes over the outlines: shown ones go on top again.
    auto* s = static_cast<OutlineSet*>(view->dragSet);
    // `shown` stays set, as the repaint removed the pixels and not the state.
    if (s && s->shown) InvertAll(view, s, dc);
}
