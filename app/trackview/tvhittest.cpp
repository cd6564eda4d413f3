// Track area hit testing: what lies under a point of the track area (envelopes, event edges,
// bodies, fade handles, the selection's edges), the cursor for each hit code, context help and
// the earlier event overlapping an event's start. The lanes come from the last lane layout.
// UI thread; one hit test per mouse message.
#include <cstring>
#include <utility>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/timeline.h"
#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvfades.h"
#include "app/trackview/tvkeyframes.h"
#include "app/trackview/tvpainttool.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/kwstring.h"

namespace {

// Reduces a point of the track area to a hit code and fills view->hit with the track and event
// found there. The tests run from envelope points and keyframes through event parts to the
// selection's edges, and the first specific match wins. Codes from 0x300 up carry a group in the
// high byte and a part in the low byte; small codes stand for empty ground, event body, edges and
// the snap mark. The cursor and help functions work from that code, and the body cursor also reads
// view->hit, so the hit test has to run before them. An event's handles are tested against a
// layout built here from its drawn rectangle.
tKWPROJECT* HitProject(TrackViewWnd* view) {
    return view->project ? view->project : Project_GetCurrent();
}

// A pixel distance as time, rounded to nearest.
LONGLONG PixelsAsTime(const TrackViewWnd* view, LONGLONG pixels) {
    // A view without a width counts as one pixel wide, which avoids a division by zero. With 8000
    // ticks over 1000 pixels, 4 pixels are 32 ticks.
    const double w = view->spanPixels > 0 ? view->spanPixels : 1;
    return static_cast<LONGLONG>(__builtin_floor(static_cast<double>(view->visibleSpan) * pixels / w + 0.5));
}

void SetTip(TrackViewWnd* view, const char* text) {
    KwStrCopyN(view->tipText, text, sizeof view->tipText);
    view->stateFlags |= (KWTV_TIPWANTED | KWTV_TIPCHANGED);
}

bool KeyDown(int key) {
    // The high bit is set while the key is down. GetKeyState reports the state as of the message
    // being handled, so it fits the mouse position under test.
    return (GetKeyState(key) & 0x8000) != 0;
}

// The event-part test of one track: snap marks, edges, fade handles, bodies.
DWORD EventPartHit(TrackViewWnd* view, tKWTRACK* track, const TrackViewLane* lane, int x, int y, LONGLONG t) {
    const AppPrefs* prefs = Prefs_Get();
    // Must come before the timeline is read: the entry count and entries below are taken after the
    // update.
    if (track->flags & KWTRACK_FLAG_REBUILD) Project_UpdateLength(HitProject(view), FALSE);
    // Half of eight pixels in ticks, the reach to either side of the pointer. With 9600 ticks over
    // 800 pixels that is 96 / 2 = 48.
    const LONGLONG r = static_cast<LONGLONG>(__builtin_floor(static_cast<double>(view->visibleSpan) * 8 /
                                                                 (view->spanPixels > 0 ? view->spanPixels : 1) +
                                                             0.5)) /
                       2;
    const LONG count = Track_GetTimelineCount(track);
    if (count < 2) return 2;
    // Binary search for the last entry starting at or before t. With starts 0, 100 and 250 and t =
    // 100, lo ends at 2 and the entry found is 1. It relies on entries sorted by start.
    LONG lo = 0, hi = count;
    while (lo < hi) {
        const LONG mid = (lo + hi) / 2;
        if (Track_GetTimelineEntry(track, mid)->startTick <= t)
            lo = mid + 1;
        else
            hi = mid;
    }
    const LONG found = lo > 0 ? lo - 1 : 0;
    // Count the neighbours whose starts lie within reach, so that a boundary just beside the
    // pointer is tested too.
    LONG back = 0, ahead = 0;
    while (found - back - 1 >= 0 && Track_GetTimelineEntry(track, found - back - 1)->startTick > t - r) ++back;
    while (found + ahead + 1 < count && Track_GetTimelineEntry(track, found + ahead + 1)->startTick <= t + r) ++ahead;
    DWORD result = 2;
    tKWEVENT* hitEvent = nullptr;
    bool tip = false;
    const int minHeight = prefs->minTrackHeightForEnvelopes;
    for (LONG step = 0; step <= 2 * (back > ahead ? back : ahead); ++step) {
        // 0, -1, +1, -2, +2, ...
        const LONG d = step == 0 ? 0 : (step % 2 ? -(step + 1) / 2 : step / 2);
        // The two sides can differ in number, so steps past the shorter side are skipped.
        if (d < -back || d > ahead) continue;
        tKWTIMELINEENTRY* entry = Track_GetTimelineEntry(track, found + d);
        tKWEVENT* e = entry ? entry->event : nullptr;
        // A gap starts where an event ended: that event's end edge is still within reach.
        if (!e && found + d > 0) e = Track_GetTimelineEntry(track, found + d - 1)->event;
        // The model's timeline has no entry at an event's end: an event out of reach is none.
        if (!e || Event_GetEndTicks(e) < t - r || e->start > t + r) continue;
        hitEvent = e;
        result = 4;
        const int h = TrackView_TimeToX(view, e->start);
        const int g = TrackView_TimeToXCeil(view, Event_GetEndTicks(e));
        const RECT rect = {h, lane->lane.top, g, lane->lane.bottom};
        const int width = rect.right - rect.left;
        const int height = rect.bottom - rect.top;
        // The snap mark is tested first and ends the search, so it wins over an edge or handle at
        // the same place. Events under 12 pixels wide do not offer it.
        if (prefs->showSnapMarks && width >= 12 && TvEdit_HitSnapMark(view, e, x, y)) {
            result = 7;
            break;
        }
        // How far an edge reaches into the event: half of a third of its width, with the third
        // capped at 8 pixels. A width of 12 gives 2, and 24 or more gives 4, so some body stays
        // free between the edges. Events of 2 pixels or less get -1, which leaves their edges to
        // the pixels outside.
        const int inner = g - h <= 2 ? -1 : ((g - h) / 3 < 8 ? (g - h) / 3 : 8) / 2;
        if (x >= h - 4 && x <= h + inner)
            result = 5;
        else if (x >= g - inner && x <= g + 4)
            result = 6;
        if (prefs->showASRs && width > 12 && height >= minHeight && track->trackType != KWTRACKTYPE_MIDIFILE) {
            tKWTIMELINEENTRY own{};
            own.event = e;  // the event reached from a gap keeps its own handles
            // The layout spans the whole event, not one timeline piece, so the handles are
            // measured from the event's own start and end.
            const TrackDrawLayout layout = {rect, e->start, Event_GetLengthTicks(e), 0};
            const int k = Fade_HitTestHandles(view, &own, &layout, y, t);
            if (k) {
                bool handle = false;
                if (result == 4) {
                    // In an event under 36 pixels wide, fade handles answer in the upper half
                    // alone, which leaves the lower half for grabbing the event. The gain line,
                    // kind 8, answers at any height.
                    if (k == 8 || width >= 36 || y < rect.top + height / 2)
                        handle = true;
                    else
                        break;  // the lower half of a narrow event is its body, with no tip
                } else if (k == 4 || k == 5) {
                    // On an edge, just the corner handles 4 and 5 take over; other kinds leave it
                    // as an edge for trimming.
                    handle = true;
                }
                if (handle) {
                    result = 0x300 + static_cast<DWORD>(k);
                    char text[256] = "";
                    if (Fade_GetHandleTip(view, e, x, y, text, sizeof text, k) && text[0]) {
                        SetTip(view, text);
                        tip = true;
                    }
                }
            }
        }
        // A plain body keeps the search going, because a neighbour's edge or handle within reach
        // is the better match.
        if (result != 4) break;
    }
    if (hitEvent) {
        view->hit.event = hitEvent;
        view->hit.eventIndex = Event_GetIndex(hitEvent);
        if ((result & 0xF00) == 0x300) {
            char text[256] = "";
            if (TvEdit_EventTooltipText(view, hitEvent, x, y, result, text, sizeof text) && text[0]) SetTip(view, text);
        }
    }
    (void)tip;
    return result;
}

}  // namespace

// Returns 1 when there is a text to show. The buffer is emptied first, so a hit without a tip does
// not leave old text behind.
int TvEdit_EventTooltipText(TrackViewWnd* view, tKWEVENT* event, int x, int y, DWORD hitCode, char* text, int size) {
    if (!text || size <= 0) return 0;
    text[0] = 0;
    if (!view || !event) return 0;
    // A fade or gain handle: the handle's own tip.
    if ((hitCode & 0x300) == 0x300)
        return Fade_GetHandleTip(view, event, x, y, text, size, static_cast<int>(hitCode & 0xFF)) ? 1 : 0;
    // The snap offset mark: its time.
    constexpr DWORD kHitSnapOffset = 7;
    if (hitCode == kHitSnapOffset) {
        TrackView_FormatTimeLabel(text, size, event->snapOffset);
        return 1;
    }
    return 0;
}

// Runs the event test for a track the caller already knows. It can set the event in view->hit but
// leaves the track fields alone, and gives 2 when the track or its lane is absent.
DWORD TvEdit_EventPartHitTest(TrackViewWnd* view, tKWTRACK* track, LONG index, int x, int y) {
    const TrackViewLane* lane = TrackView_GetLane(view, index);
    if (!track || !lane) return 2;
    return EventPartHit(view, track, lane, x, y, TrackView_XToTime(view, x));
}

DWORD TrackView_TrackAreaHitTest(TrackViewWnd* view, TrackViewPane*, int x, int y) {
    const AppPrefs* prefs = Prefs_Get();
    const LONGLONG t = TrackView_XToTime(view, x);
    const LONG index = TrackView_TrackIndexAtY(view, y);
    // The record is cleared first, so a miss does not leave the event of an earlier mouse position
    // behind.
    view->hit = {-1, nullptr, -1, nullptr, -1};
    view->viewFlags &= ~KWTV_NEARCURSOR;
    DWORD result = 1;
    const TrackViewLane* lane = TrackView_GetLane(view, index);
    tKWPROJECT* p = HitProject(view);
    tKWTRACK* track = lane && p ? Project_GetTrack(p, index) : nullptr;
    if (track) {
        view->hit.trackIndex = index;
        view->hit.track = track;
        result = 2;
        if (prefs->showTrackEnvelopes) {
            EnvelopeSet* set = &track->envelopes;
            if (set->envelopes && set->envelopes->nItems > 0 &&
                lane->lane.bottom - lane->lane.top >= prefs->minTrackHeightForEnvelopes) {
                // Envelope points come before everything else in the lane. A hit returns at once,
                // so view->hit holds the track but no event.
                const LONG k = Envelope_HitTest(set, x, y, -1);
                if (k) {
                    result = 0x400 + static_cast<DWORD>(k);
                    if (Envelope_ReportHoverPoint(result, set, x, y, k, view->tipText, sizeof view->tipText))
                        view->stateFlags |= (KWTV_TIPWANTED | KWTV_TIPCHANGED);
                    return result;
                }
            }
            POINT pt = {x, y};
            if (!IsRectEmpty(&lane->strip) && PtInRect(&lane->strip, pt)) {
                const LONG k = TvEdit_KeyframeHitTest(view, track, x, y);
                if (k) {
                    char tip[64] = "";
                    // The index is put back after the tip text is made, so the caller sees what
                    // the keyframe hit test left there.
                    const LONG index = view->hit.eventIndex;
                    if (k == 1 && TvEdit_KeyframeTipText(view, track, x, y, 0, tip, sizeof tip)) {
                        SetTip(view, tip);
                        view->stateFlags |= KWTV_TIPWANTED | KWTV_TIPCHANGED;
                    }
                    view->hit.eventIndex = index;
                    return 0x500 + static_cast<DWORD>(k);
                }
            }
        }
        if (track->kind == KWTRACK_AUDIO || track->kind == KWTRACK_MIDI) {
            result = EventPartHit(view, track, lane, x, y, t);
            // Edges, handles and the snap mark are final. Empty ground and event bodies go on,
            // because a selection edge may lie over them.
            if (result != 1 && result != 2 && result != 4) return result;
        }
    }
    const LONGLONG w = PixelsAsTime(view, 4);
    if (view->selLength != 0) {
        LONGLONG lo = view->cursor, hi = view->cursor + view->selLength;
        // A selection made backwards has a negative length; the limits are put in order before the
        // comparisons.
        if (lo > hi) std::swap(lo, hi);
        if (t >= lo - w && t < hi + w) {
            // Each edge reaches inwards by at most a third of the selection. With 30 ticks
            // selected and w at 48, z is 10, so the middle 10 ticks belong to neither edge.
            // Outwards the reach stays w.
            const LONGLONG z = w < (hi - lo) / 3 ? w : (hi - lo) / 3;
            if (t < (lo + z < hi ? lo + z : hi)) return 253;
            if (t >= hi - z) return 254;
        }
    } else if ((result == 1 || result == 2) && t >= view->cursor - w && t < view->cursor + w) {
        // Without a selection the cursor line is merely flagged; the hit code still tells what
        // lies under the point.
        view->viewFlags |= KWTV_NEARCURSOR;
    }
    return result;
}

// The grouped codes hand their low byte to the module that owns the group; the small codes are
// decided here. For a body it reads view->hit.track, so the hit must be the latest one.
int TvEdit_GetCursorForHit(TrackViewWnd* view, TrackViewPane*, DWORD hit) {
    const DWORD kind = hit & 0xFF;
    switch (hit & 0xF00) {
    case 0x100:
    case 0x400:
        return Envelope_CursorForHit(static_cast<LONG>(kind));
    case 0x500:
        return TvEdit_KeyframeCursor(view, nullptr, static_cast<LONG>(kind));
    case 0x300:
        return Fade_CursorForHandle(static_cast<int>(kind));
    default:
        break;
    }
    const bool alt = KeyDown(VK_MENU);
    switch (hit) {
    case 4: {
        // Tested before Alt by itself, which would otherwise take this combination too.
        if (alt && KeyDown(VK_CONTROL)) return 123;
        tKWTRACK* track = view->hit.track;
        if (alt && track) {
            const DWORD type = track->kind == KWTRACK_MIDI ? KWSTREAM_MIDI : KWSTREAM_AUDIO;
            tKWMEDIASTREAM* stream = Track_FindMediaStream(track, type);
            // Alt over a body changes the cursor just when the track has a stream of its own type
            // and that stream is online.
            if (stream && !Media_IsStreamOffline(stream)) return 122;
        }
        return 0x7F00;
    }
    case 5:
        return alt ? 119 : 100;
    case 6:
        return alt ? 118 : 101;
    case 7:
        return 7;
    case 253:
    case 254:
        return 13;
    default:
        return 0x7F00;
    }
}

// Puts the tool's own cursor, 127, wherever the hit gives the default one, and keeps the special
// ones.
int TvEdit_TimeSelectionToolCursor(TrackViewWnd* view, TrackViewPane* pane, DWORD hit) {
    const int c = TvEdit_GetCursorForHit(view, pane, hit);
    return c == 0x7F00 ? 127 : c;
}

int TvEdit_ClassifyHitCode(DWORD flags) {
    if (flags == 1) return 1;
    if (flags == 2) return 2;
    if ((flags >= 4 && flags <= 7) || flags == 768) return 3;
    // Other codes are classed by their lowest set bit among the first four: 0x304 has bit 2 and
    // gives 3, 254 has bit 1 and gives 2, and 0x400 has none of them and gives 0.
    for (int bit = 0; bit < 4; ++bit)
        if (flags & (1u << bit)) return bit + 1;
    return 0;
}

void TrackView_TrackAreaHelp(TrackViewWnd* view, TrackViewPane* pane, int x, int y) {
    // This is a full hit test, so asking for help also rewrites view->hit and can set a new tip.
    const DWORD hit = TrackView_TrackAreaHitTest(view, pane, x, y);
    const DWORD code = (pane ? pane->indexWord : 0) | hit;
    DWORD topic = 0;
    switch (hit & 0xF00) {
    case 0x400:
        topic = 37200;
        break;
    case 0x300:
        topic = 37250;
        break;
    case 0x500:
        topic = (hit & 0xFF) == 1 ? 37320 : 37310;
        break;
    default:
        if (hit == 7) topic = 37300;
        break;
    }
    if (topic) {
        KwHelp_ContextHelp(0, view->hwnd, topic, 8, nullptr);
        return;
    }
    // Pairs of hit code and help topic, closed by a pair of zeros that must stay last.
    static const DWORD kTable[] = {2, 37050, 4, 37100, 5, 37100, 6, 37100, 8, 37100, 0, 0};
    KwHelp_ContextPopupHelp(0, view->hwnd, 37000, static_cast<int>(code & 0xFFFF), kTable, nullptr);
}

// Scans all events of the track, so its cost grows with their number. Fade_HitTestHandles and the
// fade menu use the result to recognise a cross-fade. Returns null when no earlier event reaches
// past this one's start.
tKWEVENT* TvEdit_FindPreviousEvent(tKWTRACK* track, tKWEVENT* event) {
    if (!track || !event || Track_GetTimelineCount(track) < 2) return nullptr;
    // The latest-starting earlier event that still covers the event's start.
    tKWEVENT* found = nullptr;
    const LONG n = Track_GetEventCount(track);
    for (LONG i = 0; i < n; ++i) {
        tKWEVENT* r = Track_GetEvent(track, i);
        if (!r || r == event || r->start > event->start) continue;
        // Of two events with the same start, the one with the lower index counts as earlier, so
        // they cannot both be the other's predecessor.
        if (r->start == event->start && Event_GetIndex(r) > Event_GetIndex(event)) continue;
        if (Event_GetEndTicks(r) > event->start && (!found || r->start >= found->start)) found = r;
    }
    return found;
}
