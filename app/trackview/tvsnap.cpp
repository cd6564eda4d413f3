// Grid lengths and snapping (see tvsnap.h).
#include "app/trackview/tvsnap.h"

#include <cmath>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/timeline.h"
#include "app/project/model/view_services.h"
#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvmarkers.h"

namespace {

// Moves a time to a nearby point of interest: the cursor, selection end, loop ends, event edges,
// markers, envelope points or a grid line. Snap_SnapTime gathers the candidates its flags allow
// and keeps the nearest. The wrappers after it take their flags from the preferences, call it, and
// in several cases let extra candidates compete with its answer. Grid lines come from the tempo
// map for the main view and from the view's own unit and origin otherwise. Candidates have no pull
// radius, so the nearest one wins however far away it is; kFar is only the starting distance that
// real candidates must beat.
constexpr LONGLONG kFar = 1LL << 61;

// Falls back to the current project when the view is null or has none, so the result can still be
// null and callers have to test it.
tKWPROJECT* SnapProject(TrackViewWnd* view) {
    return view && view->project ? view->project : Project_GetCurrent();
}

bool SnappingOn() {
    return Prefs_Get()->setting10103 != 0;
}

// The user's raw snap flags. Callers mask or extend them before passing them on, so the preference
// itself is not changed.
DWORD SettingFlags() {
    return Prefs_Get()->setting10044;
}

// The view follows playback and has not been detached from it.
bool FollowsAttached(const TrackViewWnd* view) {
    return (view->stateFlags & KWTV_FOLLOWING) && !(view->stateFlags & KWTV_DETACHED);
}

// Loop ends compete only while the loop is on and the selection is empty.
bool LoopCandidates(const TrackViewWnd* view) {
    return view->loopFollowsSelection < 2 && view->selLength == 0 && (view->stateFlags & KWTV_LOOPON);
}

LONGLONG Distance(LONGLONG a, LONGLONG b) {
    const LONGLONG d = a - b;
    return d < 0 ? -d : d;
}

// The running nearest candidate: strictly nearer replaces, so earlier candidates win ties.
struct Nearest {
    LONGLONG target;
    LONGLONG best;
    LONGLONG distance;
    void Offer(LONGLONG c) {
        const LONGLONG d = Distance(c, target);
        if (d < distance) {
            best = c;
            distance = d;
        }
    }
};

// Rounds with the unit and origin: k = (t - o) / u, then o + trunc(u * k').
LONGLONG RoundWith(double u, LONGLONG o, LONGLONG time, int type) {
    // A zero unit means there is no grid; returning the time unchanged also avoids the division
    // below.
    if (u == 0) return time;
    const double k = static_cast<double>(time - o) / u;
    double r;
    switch (type) {
    case 0:
        // Halves go to the later line. With unit 24576, origin 0 and time 30000, k is about 1.22:
        // nearest and floor both give 24576, ceil gives 49152.
        r = std::floor(k + 0.5);
        break;
    case 1:
        r = std::ceil(k);
        break;
    case 2:
        r = std::floor(k);
        break;
    default:
        return time;
    }
    // The cast truncates toward zero, so with a fractional unit a line after the origin lands on
    // the whole tick at or before its exact position.
    return o + static_cast<LONGLONG>(u * r);
}

LONGLONG RoundMeasures(tKWPROJECT* project, LONG index, LONGLONG time, int type) {
    if (!project) return time;
    LONGLONG origin = 0;
    const double m = TempoMap_GetTicksPerMeasure(&project->tempoMap, index, &origin, SnappingOn());
    // A null project or a zero measure length leaves the time as it was, so callers cannot tell
    // this from a time already on the grid.
    if (m == 0) return time;
    return RoundWith(m, origin, time, type);
}

bool Moving(const tKWEVENT* e) {
    return (e->flags & KWEVENT_FLAG_MOVING) != 0;
}

// The edges of the other events of E's track: ends walking back from the entry after E, then
// starts minus E's length walking forward from the entry before E (so that E's end touches).
void OfferEventEdges(Nearest& n, tKWEVENT* event, LONGLONG off) {
    tKWTRACK* track = event->track;
    const LONG count = Track_GetEventCount(track);
    if (count <= 0) return;
    LONG at = Event_GetIndex(event);
    // An event that is not in the track's list has no index; the place where it would be inserted
    // serves as the starting point instead.
    if (at < 0) at = Track_FindEventInsertIndex(track, event);
    const LONGLONG start = event->start;
    const LONGLONG length = Event_GetLengthTicks(event);
    for (LONG i = at + 1 < count ? at + 1 : count - 1; i >= 0; --i) {
        tKWEVENT* r = Track_GetEvent(track, i);
        if (!r || r == event || Moving(r)) continue;
        const LONGLONG end = Event_GetEndTicks(r);
        n.Offer(end - off);
        // The test comes after the offer, so the first end lying before the event's own start
        // still competes before the walk stops.
        if (end < start) break;
    }
    for (LONG i = at - 1 > 0 ? at - 1 : 0; i < count; ++i) {
        tKWEVENT* r = Track_GetEvent(track, i);
        if (!r || r == event || Moving(r)) continue;
        // The start time that puts this event's end on the neighbour's start: with length 1000 and
        // a neighbour at 5000, the candidate is 4000.
        const LONGLONG c = r->start - length;
        n.Offer(c - off);
        if (c > start) break;
    }
}

}  // namespace

// Negative codes name note lengths as fractions of a whole note of four q. With q at 24576, code
// -16 gives 98304 / 16 = 6144. Codes -5, -9, -17, -33 and -65 are two thirds of the code one above
// them, so -17 gives 4096. A null format means the view's own, and the view itself must not be
// null.
double TrackView_GridCodeToLength(TrackViewWnd* view, LONGLONG code, const AppPosFormat* format) {
    const AppPosFormat* f = format ? format : &view->posFormat;
    double q = 24576.0;
    // In this mode the beat length depends on the format's tempo; a tempo of zero makes the note
    // lengths zero, which RoundWith treats as no grid.
    if (view->mediaTimeBase) q = f->tempo > 0 ? 6e8 / f->tempo : 0;
    const double whole = 4 * q;
    switch (code) {
    case -65:
        return whole / 96;
    case -64:
        return whole / 64;
    case -33:
        return whole / 48;
    case -32:
        return whole / 32;
    case -17:
        return whole / 24;
    case -16:
        return whole / 16;
    case -9:
        return whole / 12;
    case -8:
        return whole / 8;
    case -5:
        return whole / 6;
    case -4:
        return whole / 4;
    case -3:
        return whole / 2;
    case -2:
        // A measure; a format without a meter counts four beats.
        return ((f->timeSig & 0xFFFF) ? (f->timeSig & 0xFFFF) : 4) * q;
    default:
        return 1.0;
    }
}

// Zero selects the view's default unit, raised to at least 1; a positive code is itself the
// length; negative codes go through the table in TrackView_GridCodeToLength.
double TrackView_EffectiveGridUnit(TrackViewWnd* view, LONGLONG code, const AppPosFormat* format) {
    if (code == 0) return view->defaultGridUnit > 1.0 ? view->defaultGridUnit : 1.0;
    if (code > 0) return static_cast<double>(code);
    return TrackView_GridCodeToLength(view, code, format);
}

// The main view asks the tempo map, so unit and origin may depend on the time given. Other views,
// or a main view with no project at all, use their fixed unit and origin. The origin pointer may
// be null.
double TrackView_GetGridAt(TrackViewWnd* view, LONGLONG time, LONGLONG* origin) {
    tKWPROJECT* p = TrackView_IsMainView(view) ? SnapProject(view) : nullptr;
    if (p) return TempoMap_GetMeasureOffsetAt(&p->tempoMap, time, origin);
    if (origin) *origin = view->gridOrigin;
    return view->gridUnit;
}

// Type is 0 for nearest, 1 for up and 2 for down; other values return the time unchanged. The
// snapping preference is not consulted here.
LONGLONG TrackView_RoundTimeToGridUnit(TrackViewWnd* view, LONGLONG time, int type) {
    LONGLONG origin = 0;
    const double u = TrackView_GetGridAt(view, time, &origin);
    return RoundWith(u, origin, time, type);
}

LONGLONG TrackView_FloorTimeToGridUnit(TrackViewWnd* view, LONGLONG time) {
    return TrackView_RoundTimeToGridUnit(view, time, 2);
}

LONGLONG Snap_RoundToGrid(TrackViewWnd* view, LONG index, LONGLONG time, int type) {
    return RoundMeasures(SnapProject(view), index, time, type);
}

LONGLONG Snap_CeilToGrid(TrackViewWnd* view, LONG index, LONGLONG time) {
    return Snap_RoundToGrid(view, index, time, 1);
}

LONGLONG Snap_NearestGrid(TrackViewWnd* view, LONG index, LONGLONG time) {
    return Snap_RoundToGrid(view, index, time, 0);
}

// Installed in the view-services table, so it takes a project instead of a view and has no
// fallback to the current one: a null project returns the time unchanged.
LONGLONG Snap_CeilToGridOfProject(tKWPROJECT* project, LONG index, LONGLONG time) {
    return RoundMeasures(project, index, time, 1);
}

LONGLONG Snap_SnapTime(TrackViewWnd* view, tKWEVENT* event, LONGLONG time, DWORD flags) {
    if (!SnappingOn()) return time;
    // With a snap offset, the point to align is time + off, while the result is still the event's
    // start. For time 1000, offset 100 and a marker at 1120, the marker search runs around 1100
    // and the candidate is 1020.
    const LONGLONG off = (flags & KWSNAP_SNAPOFFSET) && event ? event->snapOffset : 0;
    // Starting with best equal to the time makes it the result when no candidate turns up. Ties go
    // to the earlier offer, so the order below is a priority: cursor first, grid last.
    Nearest n{time, time, kFar};
    // While the view follows playback the cursor is left out, unless it is negative.
    if ((flags & KWSNAP_CURSOR) && (!FollowsAttached(view) || view->cursor < 0)) {
        // A cursor as far away as the start distance is no candidate.
        if (Distance(view->cursor - off, time) < kFar) n.Offer(view->cursor - off);
    }
    // Only the end is offered here; the selection starts at the cursor, which has its own flag.
    if ((flags & KWSNAP_SELEND) && view->selLength != 0) n.Offer(view->cursor + view->selLength - off);
    if ((flags & KWSNAP_LOOP) && LoopCandidates(view)) {
        n.Offer(view->loopStart - off);
        n.Offer(view->loopStart + view->loopLength - off);
    }
    if ((flags & KWSNAP_EVENTS) && event && event->track) OfferEventEdges(n, event, off);
    if (flags & KWSNAP_MARKERS) {
        LONG index = -1;
        const LONGLONG m = MarkerBar_FindNearestMarker(view, time + off, &index);
        if (index >= 0) n.Offer(m - off);
    }
    // If no adaptive step can be worked out, the function returns its input, which becomes a
    // candidate at distance zero and keeps the time where it is.
    if (flags & KWSNAP_ADAPTIVE) n.Offer(Snap_AdaptiveGrid(view, time + off) - off);
    if (flags & KWSNAP_GRID) n.Offer(TrackView_RoundTimeToGridUnit(view, time + off, 0) - off);
    return n.best;
}

// Finds the next candidate on one side of t, chosen by KWSNAP_BACKWARD, instead of the nearest on
// either side. It does not check the snapping preference; the callers below have done so.
LONGLONG Snap_FindAdjacentSnapPoint(TrackViewWnd* view, tKWEVENT* event, LONGLONG t, DWORD flags) {
    const bool back = (flags & KWSNAP_BACKWARD) != 0;
    const LONGLONG off = (flags & KWSNAP_SNAPOFFSET) && event ? event->snapOffset : 0;
    // These limits are also what is returned when no candidate qualifies.
    LONGLONG result = back ? -(1LL << 62) : kFar;
    // A candidate counts when it lies strictly beyond t and nearer than the result so far.
    auto offer = [&](LONGLONG c) {
        c -= off;
        // Strict on both sides: going back from 1000, a candidate at 1000 is refused, 900 is
        // taken, and 800 then loses to 900.
        if (back ? (c < t && c > result) : (c > t && c < result)) result = c;
    };
    if ((flags & KWSNAP_CURSOR) && (!FollowsAttached(view) || view->cursor < 0)) offer(view->cursor);
    if ((flags & KWSNAP_SELEND) && view->selLength != 0) offer(view->cursor + view->selLength);
    if ((flags & KWSNAP_LOOP) && LoopCandidates(view)) {
        offer(view->loopStart);
        offer(view->loopStart + view->loopLength);
    }
    if ((flags & KWSNAP_EVENTS) && event && event->track) {
        tKWTRACK* track = event->track;
        const LONG count = Track_GetEventCount(track);
        // An index of -1 makes the backward loop empty and lets the forward loop cover the whole
        // track.
        const LONG at = Event_GetIndex(event);
        const LONGLONG length = Event_GetLengthTicks(event);
        if (back) {
            for (LONG i = 0; i < at && i < count; ++i) {
                tKWEVENT* r = Track_GetEvent(track, i);
                if (r && !Moving(r)) offer(Event_GetEndTicks(r));
            }
        } else {
            for (LONG i = at + 1; i < count; ++i) {
                tKWEVENT* r = Track_GetEvent(track, i);
                if (r && !Moving(r)) offer(r->start - length);
            }
        }
    }
    const LONGLONG tt = t + off;
    if (flags & KWSNAP_MARKERS) {
        LONG index = -1;
        const LONGLONG m = MarkerBar_StepMarkerTime(view, tt, back ? -1 : 1, &index);
        if (index >= 0) offer(m);
    }
    if (flags & KWSNAP_GRID) {
        // Half a unit, used when the nearest line is not on the wanted side. With unit 24576 and
        // origin 0, going back from 24576 finds that line itself, so 24576 - 12288 is floored to
        // 0.
        const LONGLONG h = static_cast<LONGLONG>(view->gridUnit + 0.5) / 2;
        const LONGLONG nearest = TrackView_RoundTimeToGridUnit(view, tt, 0);
        if (back)
            offer(nearest < tt ? nearest : TrackView_RoundTimeToGridUnit(view, tt - h, 2));
        else
            offer(nearest > tt ? nearest : TrackView_RoundTimeToGridUnit(view, tt + h, 1));
    }
    return result;
}

// Snaps to a grid whose density follows the zoom. The step is chosen for the visible span,
// rounding is done in time rather than ticks, and the result is converted back. Where a step or
// conversion cannot be had, t comes back unchanged.
LONGLONG Snap_AdaptiveGrid(TrackViewWnd* view, LONGLONG t) {
    tKWPROJECT* p = SnapProject(view);
    if (!p || view->visibleSpan <= 0 || view->spanPixels <= 0) return t;
    const double pixelsPerTick = static_cast<double>(view->spanPixels) / static_cast<double>(view->visibleSpan);
    const double minStep = static_cast<double>(view->visibleSpan) / view->spanPixels * view->adaptiveGridScale * 1.6;
    const DWORD tempo = TempoMap_GetTempoAt(&p->tempoMap, t);
    if (!tempo) return t;
    const double b = std::trunc(6e7 / tempo * 1000 + 0.5);
    const double w = 6e8 / (b * 24.576);
    int n = 1;
    const double step = Ruler_GetTickStep(&view->posFormat, w * minStep, nullptr, &n);
    // Keeps n usable as a divisor. The loops below then double n while the scaled step exceeds 60
    // and halve it while it is under 9 and n is even: a value of 200 with n = 1 ends at n = 4,
    // giving 50.
    if (n < 2) n = 1;
    if (step <= 0) return t;
    while (step / w * pixelsPerTick / n > 60) n *= 2;
    while (step / w * pixelsPerTick / n < 9 && n % 2 == 0) n /= 2;
    const double f = step / n;
    LONGLONG time = 0;
    if (FAILED(TempoMap_TicksToTime(&p->tempoMap, t, &time))) return t;
    const LONGLONG offset = 0;  // the program's position format carries no display offset
    // Nearest multiple of f: with f = 250 and time 1130, 4.52 rounds to 5 and gives 1250.
    const LONGLONG snapped = offset + static_cast<LONGLONG>(std::floor((time - offset) / f + 0.5) * f);
    LONGLONG tick = t;
    if (FAILED(TempoMap_TimeToTicks(&p->tempoMap, snapped, &tick))) return t;
    return tick;
}

// Steps to a marker in the direction of count, then lets a nearer loop end on that side replace
// it. A count of zero looks forward for loop ends. When found is 0, the value is whatever the
// marker search returned.
LONGLONG Snap_StepMarkerOrLoop(TrackViewWnd* view, LONGLONG t, int count, int* found) {
    LONG index = -1;
    const LONGLONG m = MarkerBar_StepMarkerTime(view, t, count, &index);
    LONGLONG result = m;
    bool hit = index >= 0;
    if (view->loopFollowsSelection < 2 && (view->stateFlags & KWTV_LOOPON)) {
        const LONGLONG ends[2] = {view->loopStart, view->loopStart + view->loopLength};
        bool have = hit;
        for (LONGLONG e : ends) {
            // A loop end exactly at t qualifies, unlike in Snap_FindAdjacentSnapPoint.
            const bool side = count >= 0 ? e >= t : e <= t;
            if (!side) continue;
            // Without a marker hit, the first loop end on the right side is accepted whatever its
            // distance, since result holds no real candidate yet.
            if (!have || Distance(e, t) < Distance(result, t)) {
                result = e;
                have = true;
                hit = true;
            }
        }
    }
    if (found) *found = hit ? 1 : 0;
    return result;
}

LONGLONG Snap_SnapTimeDefault(TrackViewWnd* view, LONGLONG t) {
    if (!SnappingOn()) return t;
    // With a null event, the event-edge and snap-offset flags have no effect even if the mask lets
    // them through.
    return Snap_SnapTime(view, nullptr, t, SettingFlags() & 0x6D);
}

LONGLONG Snap_SnapFadeHandle(TrackViewWnd* view, LONGLONG t, tKWEVENT* event) {
    if (!SnappingOn()) return t;
    Nearest n{t, Snap_SnapTime(view, event, t, SettingFlags()), 0};
    // The real distance has to replace the 0 above, or no later offer could be strictly nearer.
    // With t = 1000 and a snapped time of 1040, an event start at 980 then wins by 20 to 40.
    n.distance = Distance(n.best, t);
    if (event) {
        // The event's own edges are added here because OfferEventEdges skips the event itself.
        n.Offer(event->start);
        n.Offer(Event_GetEndTicks(event));
    }
    return n.best;
}

LONGLONG Snap_SnapCursorTime(TrackViewWnd* view, const EnvelopeTarget* target, LONGLONG t) {
    if (!SnappingOn()) return t;
    // The cursor's present position is removed from the candidates, so a new cursor time is not
    // drawn back to it.
    Nearest n{t, Snap_SnapTime(view, nullptr, t, SettingFlags() & ~KWSNAP_CURSOR), 0};
    n.distance = Distance(n.best, t);
    LONGLONG point = 0;
    if (target && TrackView_GetEditTool(view) == KWTV_TOOL_ENVELOPE && Snap_EnvelopePointNear(target, view, t, &point))
        n.Offer(point);
    return n.best;
}

LONGLONG Snap_SnapTimeForMarker(TrackViewWnd* view, LONGLONG t, int noGrid) {
    if (!SnappingOn()) return t;
    const DWORD s = SettingFlags();
    // With noGrid the adaptive grid takes the place of the fixed one; the mask applies to both
    // choices.
    const DWORD flags = (noGrid ? (s & ~KWSNAP_GRID) | KWSNAP_ADAPTIVE : s) & 0x1006D;
    return Snap_SnapTime(view, nullptr, t, flags);
}

LONGLONG Snap_SnapRulerTime(TrackViewWnd* view, const EnvelopeTarget* target, LONGLONG t) {
    if (!SnappingOn()) return t;
    Nearest n{t, Snap_SnapTime(view, nullptr, t, SettingFlags() & 0x9), 0};
    n.distance = Distance(n.best, t);
    LONGLONG point = 0;
    if (target && TrackView_GetEditTool(view) == KWTV_TOOL_ENVELOPE && Snap_EnvelopePointNear(target, view, t, &point))
        n.Offer(point);
    return n.best;
}

LONGLONG Snap_SnapTimeToCursorOrLoop(TrackViewWnd* view, LONGLONG t, int useLoop) {
    if (!SnappingOn()) return t;
    const DWORD s = SettingFlags();
    Nearest n{t, Snap_SnapTime(view, nullptr, t, s & 0xD), 0};
    n.distance = Distance(n.best, t);
    // The start that makes a loop of the present length end at the cursor: cursor 9000 and length
    // 4000 give 5000. A negative cursor does not lift the follow condition here.
    if (view->selLength == 0 && (s & KWSNAP_CURSOR) && useLoop && !FollowsAttached(view) && view->loopLength != 0)
        n.Offer(view->cursor - view->loopLength);
    return n.best;
}

LONGLONG Snap_SnapEventMove(TrackViewWnd* view, tKWEVENT* event, LONGLONG t) {
    if (!SnappingOn()) return t;
    // The snap offset is applied whatever the preference says, so its point on the event, not the
    // start, is what aligns.
    return Snap_SnapTime(view, event, t, SettingFlags() | KWSNAP_SNAPOFFSET);
}

LONGLONG Snap_SnapTrimStart(TrackViewWnd* view, tKWEVENT* event, LONGLONG t) {
    if (!SnappingOn()) return t;
    const DWORD s = SettingFlags();
    LONGLONG r = Snap_SnapTime(view, event, t, s);
    if (event) {
        const LONGLONG end = Event_GetEndTicks(event);
        // A start at or past the end would leave no length, so the search goes back from end - 1.
        // It is strict: for an end at 5000, a candidate it finds is at most 4998.
        if (r >= end) r = Snap_FindAdjacentSnapPoint(view, event, end - 1, s | KWSNAP_BACKWARD);
    }
    return r;
}

LONGLONG Snap_SnapTrimEnd(TrackViewWnd* view, tKWEVENT* event, LONGLONG t, LONGLONG alt) {
    if (!SnappingOn()) return t;
    const DWORD s = SettingFlags();
    LONGLONG r = Snap_SnapTime(view, event, t, s);
    // The caller's alternative end replaces the snapped one only when strictly nearer to t, and
    // not on loop tracks.
    if ((s & KWSNAP_EVENTS) && event && event->track && event->track->trackType != KWTRACKTYPE_LOOP &&
        Distance(alt, t) < Distance(r, t))
        r = alt;
    // Mirror of the start trim: an end at or before the start is replaced by a point beyond start
    // + 1, with the backward flag cleared to force the direction.
    if (event && r <= event->start) r = Snap_FindAdjacentSnapPoint(view, event, event->start + 1, s & ~KWSNAP_BACKWARD);
    return r;
}

LONGLONG Snap_SnapEventEdge(TrackViewWnd* view, tKWEVENT* event, LONGLONG t, LONGLONG length) {
    if (!SnappingOn()) return t;
    const DWORD s = SettingFlags();
    Nearest n{t, Snap_SnapTime(view, event, t, s), 0};
    n.distance = Distance(n.best, t);
    if ((s & KWSNAP_EVENTS) && event && event->track) {
        tKWTRACK* track = event->track;
        const LONG count = Track_GetEventCount(track);
        const LONG at = Track_FindEventInsertIndex(track, event);
        for (LONG i = at + 1 < count ? at + 1 : count - 1; i >= 0; --i) {
            tKWEVENT* r = Track_GetEvent(track, i);
            // This walk has no early stop, since an earlier event may be long enough to end near
            // t.
            if (r && r != event && !Moving(r) && r->start <= t) n.Offer(Event_GetEndTicks(r));
        }
        for (LONG i = at - 1 > 0 ? at - 1 : 0; i < count; ++i) {
            tKWEVENT* r = Track_GetEvent(track, i);
            if (!r || r == event || Moving(r)) continue;
            // Only starts up to t + length are offered, so candidates here lie at or before t.
            // Stopping at the first later one relies on events being in start order.
            if (r->start > t + length) break;
            n.Offer(r->start - length);
        }
    }
    return n.best;
}

LONGLONG Snap_SnapEnvelopePoint(TrackViewWnd* view, tKWTRACK* track, LONGLONG t) {
    if (!SnappingOn()) return t;
    const DWORD s = SettingFlags();
    Nearest n{t, Snap_SnapTime(view, nullptr, t, s & 0x7D), 0};
    n.distance = Distance(n.best, t);
    LONGLONG edge = 0;
    if ((s & KWSNAP_ENVELOPES) && track && Snap_TrackEdgeNear(view, t, &edge, track)) n.Offer(edge);
    return n.best;
}

// Offers the edges of the timeline entry in force at t and of the next one. Returns 0 and leaves
// out untouched when there are fewer than two entries; the track must not be null.
int Snap_TrackEdgeNear(TrackViewWnd*, LONGLONG t, LONGLONG* out, tKWTRACK* track) {
    const LONG count = Track_GetTimelineCount(track);
    if (count < 2 || !out) return 0;
    // The entry in force at t: the last one that does not start after it.
    LONG lo = 0, hi = count;
    // Needs entries sorted by startTick. For starts 0, 1000, 3000 and t = 1000, lo ends at 2, so
    // entry 1 is chosen.
    while (lo < hi) {
        const LONG mid = (lo + hi) / 2;
        if (Track_GetTimelineEntry(track, mid)->startTick <= t)
            lo = mid + 1;
        else
            hi = mid;
    }
    const LONG at = lo > 0 ? lo - 1 : 0;
    Nearest n{t, 0, kFar};
    for (LONG i = at; i <= at + 1 && i < count; ++i) {
        const tKWTIMELINEENTRY* e = Track_GetTimelineEntry(track, i);
        // Entries starting before zero count as zero, so this offer is not negative.
        n.Offer(e->startTick < 0 ? 0 : e->startTick);
        if (e->event) {
            n.Offer(e->event->start);
            n.Offer(Event_GetEndTicks(e->event));
        }
    }
    *out = n.best;
    return 1;
}

// Gives the point nearest to t on the track's current envelope, at whatever distance. Hidden or
// empty envelopes and an out-of-range current index return 0 with out unchanged.
int Snap_EnvelopePointNear(const EnvelopeTarget* target, TrackViewWnd* view, LONGLONG t, LONGLONG* out) {
    if (!target || !target->valid || target->ownerKind != 32 || !out) return 0;
    tKWPROJECT* p = SnapProject(view);
    tKWTRACK* track = p ? Project_GetTrack(p, target->index) : nullptr;
    if (!track) return 0;
    const EnvelopeSet& set = track->envelopes;
    if (!set.envelopes || set.current < 0 || set.current >= set.envelopes->nItems) return 0;
    const auto* env = static_cast<const Envelope*>(KwList_Word(set.envelopes, set.current));
    if (!env || (env->flags & KWENV_FLAG_HIDDEN) || !env->points || env->points->nItems == 0) return 0;
    Nearest n{t, 0, kFar};
    // Point times are relative to spanStart, so it is added before comparing with t.
    for (LONG i = 0; i < env->points->nItems; ++i)
        n.Offer(set.spanStart + static_cast<const EnvelopePoint*>(KwList_ItemPtr(env->points, i))->time);
    *out = n.best;
    return 1;
}
