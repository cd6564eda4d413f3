// Surround pan keyframes in the track area and the bus area: the strip under a lane's events
// shows a track's or bus's keyframes; this is their hit test, tip and cursor, and the mouse:
// selecting, dragging (with Ctrl a duplicate), adding, deleting, the segment's curve from the
// context menu, and the panner on a double click. Every change goes through the owner's keyframe
// lane, which keeps the pan group in step and takes the project lock. UI thread.
#include "app/trackview/busarea/keyframes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/render/mixer/busclient.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/busrows/panconvert.h"
#include "app/trackview/busrows/panlane.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvkeyframes.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvsnap.h"
#include "platform/menu.h"

namespace {

// Turns mouse input on a keyframe strip into edits of a pan lane, each inside an undo transaction.
// Tracks come in through the installed hooks and buses through TvEdit_DragBusEnvelopePoint; both
// find a lane owner and pass it to TvEdit_KeyframeMouse. The hit test must have run first, because
// the mouse code takes the keyframe from the view's hit.eventIndex and the zone from the low bits
// of hitCode: 1 a keyframe, 2 the strip. Between press and release the state lives in dragKind,
// and a drag's transaction opens when the pointer passes the threshold, not at the press.
constexpr LONG kActionAdd = 876, kActionDelete = 877, kActionCurve = 878, kActionMove = 879, kActionDuplicate = 880;
constexpr UINT kCmdDeleteKeyframe = 51015, kCmdAddKeyframe = 51016, kCmdFirstCurve = 8804;
constexpr UINT kKeyframeMenu = 126;
constexpr int kMenuOnKeyframe = 5, kMenuOnStrip = 6;
constexpr int kDragPending = 1, kDragKeyframe = 13, kDragStripClick = 16;
constexpr int kEnvelopeTool = KWTV_TOOL_ENVELOPE;

bool StripKeyHeld(int vk) {
    // The high bit of GetKeyState says the key is down; the low bit is the toggle state and is
    // masked off.
    return (GetKeyState(vk) & 0x8000) != 0;
}

// A view without a window (the tests') holds the capture whenever a drag runs.
bool HoldsCapture(const TrackViewWnd* view) {
    return view->hwnd ? GetCapture() == view->hwnd : view->dragKind != 0;
}

void Capture(TrackViewWnd* view) {
    if (view->hwnd) SetCapture(view->hwnd);
}

void Release(TrackViewWnd* view) {
    // Releases the capture only when this view's window holds it, so that another window's capture
    // isn't ended.
    if (view->hwnd && GetCapture() == view->hwnd) ReleaseCapture();
}

LONGLONG TimeOf(TrackViewWnd* view, int x) {
    return TrackView_XToTime(view, x);
}

LONGLONG PointTime(PanLaneOwner* lane, LONG n) {
    LONGLONG t = 0;
    Envelope_LaneGetPanPoint(lane, n, nullptr, &t, nullptr, nullptr, nullptr);
    return t;
}

// The saved time is where the keyframe stood at the press. Dragging measures from it, and a cancel
// puts the pressed keyframe back to it.
LONGLONG SavedTime(PanLaneOwner* lane, LONG n) {
    LONGLONG saved = 0;
    Envelope_LaneGetPanPoint(lane, n, nullptr, nullptr, nullptr, nullptr, &saved);
    return saved;
}

void SetTime(PanLaneOwner* lane, LONG n, LONGLONG t) {
    Envelope_LaneSetPanPoint(lane, n, nullptr, &t, nullptr, nullptr);
}

void SetSaved(PanLaneOwner* lane, LONG n, LONGLONG t) {
    Envelope_LaneSetPanPoint(lane, n, nullptr, nullptr, nullptr, &t);
}

// The selected flags of the lane's keyframes (bit 1 of a pan point's flags).
std::vector<bool> SelectedPoints(PanLaneOwner* lane) {
    std::vector<bool> selected;
    EnvelopeSet* set = lane && lane->ops && lane->ops->getSet ? lane->ops->getSet(lane) : nullptr;
    tKWPROJECT* p = lane && lane->ops && lane->ops->getProject ? lane->ops->getProject(lane) : nullptr;
    if (!set) return selected;
    // The points are read directly, so the lock is held while their flags are copied out, and it
    // is released only when it was obtained. The result is indexed like the points and is empty
    // without a pan envelope.
    const LONG held = p ? Project_Lock(p, 0) : 0;
    if (const Envelope* pan = Envelope_Find(set, KWENV_ID_PAN)) {
        const EnvelopePoint* points = Envelope_GetPoints(pan);
        for (LONG i = 0, n = Envelope_GetPointCount(pan); i < n; ++i) selected.push_back((points[i].flags & 0x2) != 0);
    }
    if (held) Project_Unlock(p, 0);
    return selected;
}

bool IsSelected(PanLaneOwner* lane, LONG n) {
    const std::vector<bool> s = SelectedPoints(lane);
    // The bounds check covers an index of -1 and a list that came back empty.
    return n >= 0 && n < static_cast<LONG>(s.size()) && s[static_cast<size_t>(n)];
}

void RepaintLane(TrackViewWnd* view, const TrackViewLane* layout) {
    // Without a window or a layout there are no rectangles to invalidate, so the view as a whole
    // is asked to repaint.
    if (!view->hwnd || !layout) {
        TrackView_Invalidate(view, 0);
        return;
    }
    InvalidateRect(view->hwnd, &layout->lane, FALSE);
    InvalidateRect(view->hwnd, &layout->strip, FALSE);
}

// Holding Shift gives the exact time under the pointer.
LONGLONG SnapUnlessShift(TrackViewWnd* view, LONGLONG t, bool shift) {
    return shift ? t : Snap_SnapTimeDefault(view, t);
}

// One keyframe inserted at a time, in its own transaction.
void AddKeyframe(TrackViewWnd* view, PanLaneOwner* lane, LONGLONG t) {
    Envelope_LaneBeginUndo(lane, kActionAdd);
    // The undo state is taken before the change. The menu's edits follow the same order: begin,
    // state, change, end.
    Envelope_LaneAddUndoState(lane);
    Envelope_LaneInsertPanPoint(lane, t);
    TrackView_Invalidate(view, 0);
    Envelope_LaneEndUndo(lane, 0);
}

// The keyframe menu, from the resource when it has the variant, else built the same way.
HMENU LoadKeyframeMenu(int variant) {
    const TrackViewMenuServices* menus = TrackView_GetMenuServices();
    if (menus && menus->loadPopup)
        if (HMENU menu = menus->loadPopup(kKeyframeMenu, variant)) return menu;
    HMENU menu = CreatePopupMenu();
    if (!menu) return nullptr;
    if (variant == kMenuOnKeyframe)
        AppendMenuA(menu, MF_STRING, kCmdDeleteKeyframe, "&Delete Keyframe");
    else
        AppendMenuA(menu, MF_STRING, kCmdAddKeyframe, "&Add Keyframe");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    // A command's distance from kCmdFirstCurve is the curve's index, not its place in the menu:
    // Hold is listed first but is index 1, and Linear is 0.
    AppendMenuA(menu, MF_STRING, kCmdFirstCurve + 1, "&Hold");
    AppendMenuA(menu, MF_STRING, kCmdFirstCurve + 0, "&Linear");
    AppendMenuA(menu, MF_STRING, kCmdFirstCurve + 2, "&Fast");
    AppendMenuA(menu, MF_STRING, kCmdFirstCurve + 3, "&Slow");
    AppendMenuA(menu, MF_STRING, kCmdFirstCurve + 4, "S&mooth");
    return menu;
}

// Returns 1 even when the menu is dismissed or can't be made, so the click counts as handled. On
// the bare strip there is no hit keyframe, and Add is the default item.
LRESULT ContextMenu(TrackViewWnd* view, PanLaneOwner* lane, LONG kind, int x, int y, bool shift) {
    const LONG hit = kind == 1 ? view->hit.eventIndex : -1;
    HMENU menu = LoadKeyframeMenu(kind == 1 ? kMenuOnKeyframe : kMenuOnStrip);
    if (!menu) return 1;
    if (kind != 1) SetMenuDefaultItem(menu, kCmdAddKeyframe, FALSE);
    LONG curve = -1;
    if (hit >= 0) Envelope_LaneGetPanPoint(lane, hit, &curve, nullptr, nullptr, nullptr, nullptr);
    // The curve items need a keyframe under the pointer. The menu offers curves 0 to 4, so a
    // keyframe with any other curve shows no mark.
    for (LONG i = 0; i < 5; ++i) {
        const UINT id = kCmdFirstCurve + static_cast<UINT>(i);
        EnableMenuItem(menu, id, MF_BYCOMMAND | (hit >= 0 ? MF_ENABLED : MF_GRAYED));
        if (hit >= 0 && i == curve) CheckMenuRadioItem(menu, id, id, id, MF_BYCOMMAND);
    }
    const LONG count = Envelope_LaneGetPanPointCount(lane);
    // The last remaining keyframe can't be deleted; the command is tested against the count again
    // below.
    EnableMenuItem(menu, kCmdDeleteKeyframe, MF_BYCOMMAND | (count > 1 ? MF_ENABLED : MF_GRAYED));
    POINT at{x, y + 4};
    if (view->hwnd) ClientToScreen(view->hwnd, &at);
    const TrackViewMenuServices* menus = TrackView_GetMenuServices();
    // TPM_RETURNCMD makes the choice come back as the result. Without a tracking service the
    // command is 0, which matches none of the branches.
    const UINT command = menus && menus->track ? menus->track(view->hwnd, menu, &at, TPM_RETURNCMD) : 0;
    if (!menus || !menus->track) DestroyMenu(menu);
    bool changed = false;
    if (command == kCmdDeleteKeyframe && count >= 2 && hit >= 0) {
        Envelope_LaneBeginUndo(lane, kActionDelete);
        Envelope_LaneAddUndoState(lane);
        Envelope_LaneDeletePanPoint(lane, hit);
        changed = true;
    } else if (command == kCmdAddKeyframe) {
        Envelope_LaneBeginUndo(lane, kActionAdd);
        Envelope_LaneAddUndoState(lane);
        Envelope_LaneInsertPanPoint(lane, SnapUnlessShift(view, TimeOf(view, x), shift));
        changed = true;
    } else if (command >= kCmdFirstCurve && command < kCmdFirstCurve + 5 && hit >= 0) {
        Envelope_LaneBeginUndo(lane, kActionCurve);
        Envelope_LaneAddUndoState(lane);
        // For example, command 8806 is index 2, Fast.
        const LONG index = static_cast<LONG>(command - kCmdFirstCurve);
        Envelope_LaneSetPanPoint(lane, hit, &index, nullptr, nullptr, nullptr);
        changed = true;
    }
    // Each branch that sets the flag has opened a transaction, so the end is paired with exactly
    // one begin.
    if (changed) {
        TrackView_Invalidate(view, 0);
        Envelope_LaneEndUndo(lane, 0);
    }
    return 1;
}

// The drag's step: the pressed keyframe to the pointer (kept within 0 and the visible range's
// end), the other selected keyframes by the same distance from where they were at the press.
void DragStep(TrackViewWnd* view, PanLaneOwner* lane, const TrackViewLane* layout, int x, bool shift) {
    const LONG n = view->hit.eventIndex;
    const LONG count = Envelope_LaneGetPanPointCount(lane);
    // Index 0 is refused because the first keyframe stays in place.
    if (n <= 0 || n >= count) return;
    const LONGLONG right = view->scrollStart + view->visibleSpan;
    // The grab offset keeps the keyframe from jumping to the pointer: pressed at 1040 on a
    // keyframe at 1000, a pointer at 1540 gives 1500.
    LONGLONG t = std::clamp<LONGLONG>(TimeOf(view, x) - view->dragGrabOffset, 0, std::max<LONGLONG>(0, right));
    t = SnapUnlessShift(view, t, shift);
    // Clamped again because snapping can carry the time out of the range.
    t = std::clamp<LONGLONG>(t, 0, std::max<LONGLONG>(0, right));
    // Without a change of time there is no undo state, sort or repaint, which keeps small pointer
    // moves cheap.
    if (t == PointTime(lane, n)) return;
    Envelope_LaneAddUndoState(lane);
    const LONGLONG saved = SavedTime(lane, n);
    // Measured from the time at the press, not from the last step, so rounding and snapping don't
    // add up. From 1000 to 1500 the distance is 500, and a selected keyframe pressed at 2000 goes
    // to 2500.
    const LONGLONG delta = t - saved;
    const std::vector<bool> selected = SelectedPoints(lane);
    // The rest of the selection follows only with the envelope tool and only if the pressed
    // keyframe is part of it.
    const bool group = TrackView_GetEditTool(view) == kEnvelopeTool && IsSelected(lane, n);
    SetTime(lane, n, t);
    if (group) {
        // The first keyframe stays where it is: the others keep clear of 0 and of it.
        for (LONG i = 1; i < count; ++i)
            if (i != n && i < static_cast<LONG>(selected.size()) && selected[static_cast<size_t>(i)])
                SetTime(lane, i, std::max<LONGLONG>(0, SavedTime(lane, i) + delta));
    }
    // A moved keyframe may have passed its neighbours, so the points are put in time order again
    // and the old index can't be trusted after this.
    Envelope_LaneSortPanPoints(lane);
    // The pressed keyframe's place after the sort: at the new time with the press's saved time.
    LONG found = -1;
    // Two keyframes can share the new time, so the saved time is compared as well to tell the
    // dragged one apart.
    for (LONG i = 0, m = Envelope_LaneGetPanPointCount(lane); i < m && found < 0; ++i)
        if (PointTime(lane, i) == t && SavedTime(lane, i) == saved && (!group || IsSelected(lane, i))) found = i;
    // The next step reads its keyframe from here; a stale index would make the drag take hold of a
    // neighbour.
    if (found >= 0) view->hit.eventIndex = found;
    RepaintLane(view, layout);
}

}  // namespace

// Converts the label's pixel size to time at the current zoom and halves it: 10 pixels with a
// visible span of 48000 over 800 pixels is 600, so the half is 300. A view without width returns 0
// and avoids the division.
LONGLONG TvEdit_EnvelopeLabelHalfSpan(TrackViewWnd* view, LONG flag) {
    if (!view || view->spanPixels <= 0) return 0;
    const LONG pixels = Envelope_InsetLaneEdge(Envelope_GetLabelHeight(flag), flag);
    const double span = static_cast<double>(view->visibleSpan) * pixels / view->spanPixels;
    return static_cast<LONGLONG>(__builtin_floor(span + 0.5)) / 2;
}

// Returns 1 with the keyframe's index in the view, or 2 with the index at -1. Each keyframe covers
// its time less and plus the half span, the end excluded. An exact time wins at once; otherwise
// the later of two overlapping ones does: with half span 300 and keyframes at 1000 and 1400, time
// 1200 hits the second.
LONG TvEdit_KeyframeHitTestLane(TrackViewWnd* view, PanLaneOwner* lane, int x, int) {
    view->hit.laneEnvelope = 0;
    view->hit.eventIndex = -1;
    if (!lane) return 2;
    const LONGLONG t = TimeOf(view, x);
    const LONGLONG h = TvEdit_EnvelopeLabelHalfSpan(view, 1);
    LONG hit = -1;
    for (LONG i = 0, n = Envelope_LaneGetPanPointCount(lane); i < n; ++i) {
        const LONGLONG time = PointTime(lane, i);
        // Relies on the points being in time order: once a zone starts after the pointer, the
        // later ones do too.
        if (time - h > t) break;
        if (time == t) {
            hit = i;
            break;
        }
        if (t >= time - h && t < time + h) hit = i;
    }
    if (hit < 0) return 2;
    view->hit.eventIndex = hit;
    return 1;
}


// The same object is returned for each track, so a pointer kept from an earlier call refers to the
// newest track after the next one. Fetch it again for each use rather than holding two. If
// creating it fails, the next call tries again.
PanLaneOwner* TvEdit_TrackKeyframeLane(tKWTRACK* track) {
    // One owner serves every track in turn; a drag keeps to one track, so its transaction and the
    // lane it opened on stay the same object.
    static PanLaneOwner* owner = nullptr;
    if (!track) return nullptr;
    if (!owner) owner = Envelope_NewTrackLaneOwner(track);
    if (owner) owner->track = track;
    return owner;
}

namespace {

// Returns 0 when the track's lane isn't shown, so the strip takes no hits then.
LONG TrackHitTest(TrackViewWnd* view, tKWTRACK* track, int x, int y) {
    PanLaneOwner* lane = TvEdit_TrackKeyframeLane(track);
    return lane && Envelope_LaneIsShown(lane) ? TvEdit_KeyframeHitTestLane(view, lane, x, y) : 0;
}

// Names the curve of the keyframe under the pointer. The text is emptied first, so a return of 0
// leaves no old tip, and the hit test also updates the view's hit keyframe.
int TrackTipText(TrackViewWnd* view, tKWTRACK* track, int x, int y, int, char* text, int size) {
    static const char* const kNames[] = {"Linear Fade", "Hold Fade", "Fast Fade", "Slow Fade", "Smooth Fade", "Sharp Fade"};
    if (text && size > 0) text[0] = 0;
    PanLaneOwner* lane = TvEdit_TrackKeyframeLane(track);
    if (!view || !lane || TvEdit_KeyframeHitTestLane(view, lane, x, y) != 1) return 0;
    LONG curve = -1;
    Envelope_LaneGetPanPoint(lane, view->hit.eventIndex, &curve, nullptr, nullptr, nullptr, nullptr);
    // Guards the name table, which has six entries.
    if (curve < 0 || curve > 5) return 0;
    if (text && size > 0) std::snprintf(text, static_cast<size_t>(size), "%s", kNames[curve]);
    return 1;
}

int TrackStripMouse(TrackViewWnd* view, tKWTRACK* track, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!view || !track) return 0;
    // The layout is used for repainting; without a hit track it is null and the repaint falls back
    // to the whole view.
    const TrackViewLane* layout = view->hit.trackIndex >= 0 ? TrackView_GetLane(view, view->hit.trackIndex) : nullptr;
    return static_cast<int>(TvEdit_KeyframeMouse(view, TvEdit_TrackKeyframeLane(track), layout, msg, wParam, lParam));
}

const TrackViewKeyframeHooks kTrackKeyframes = {TrackHitTest, TrackTipText, TrackStripMouse};

}  // namespace

void BusArea_InstallKeyframes() {
    // The table is static, so its address stays valid for as long as the hooks are installed.
    TrackView_InstallKeyframeHooks(&kTrackKeyframes);
}

int TvEdit_DragBusEnvelopePoint(TrackViewWnd* view, IKWMixerIn* bus, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* client = bus ? reinterpret_cast<TrackViewBusClient*>(ProjMixer_FindBusClient(bus, 3)) : nullptr;
    // A bus without a track view client or a pan lane has no keyframes to drag, and the message is
    // left to the caller.
    if (!view || !client || !client->panLaneOwner) return 0;
    const auto* layout = static_cast<const TrackViewLane*>(client->rowLayout);
    return static_cast<int>(TvEdit_KeyframeMouse(view, client->panLaneOwner, layout, msg, wParam, lParam));
}

// Returns 1 when the message was used and 0 when it is left to the caller. A press on a keyframe
// goes to pending, then to a drag once the pointer passes the threshold, and back to 0 on release
// or cancel.
LRESULT TvEdit_KeyframeMouse(TrackViewWnd* view, PanLaneOwner* lane, const TrackViewLane* layout, UINT msg,
                             WPARAM wParam, LPARAM lParam) {
    if (!view || !lane) return 0;
    // The cast to short keeps the sign: while the mouse is captured, coordinates left of or above
    // the window are negative.
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    const bool shift = (wParam & MK_SHIFT) || StripKeyHeld(VK_SHIFT);
    const bool ctrl = (wParam & MK_CONTROL) || StripKeyHeld(VK_CONTROL);
    const LONG kind = static_cast<LONG>(view->hitCode & 0xF);
    const LONG n = view->hit.eventIndex;
    switch (msg) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            if (kind == 1 && n >= 0) {
                // The press alone changes no keyframe's time, since it may still turn out to be a
                // click, a double click or a drag.
                view->dragKind = kDragPending;
                Capture(view);
                const LONGLONG time = PointTime(lane, n);
                view->dragGrabOffset = TimeOf(view, x) - time;
                view->pressX = x;
                view->pressY = y;
                if (msg == WM_LBUTTONDBLCLK) {
                    POINT at{x, y};
                    if (view->hwnd) ClientToScreen(view->hwnd, &at);
                    const RECT r{at.x, at.y, at.x, at.y};
                    // The rectangle is empty and sits at the pointer in screen coordinates.
                    if (lane->ops && lane->ops->applyPan) lane->ops->applyPan(lane, &r);
                    return 1;
                }
                // Sets the origin that the drag's distance and a cancel refer to.
                SetSaved(lane, n, time);
                if (TrackView_GetEditTool(view) == kEnvelopeTool && IsSelected(lane, n)) {
                    const std::vector<bool> selected = SelectedPoints(lane);
                    // The other selected keyframes need their own origins, because a group drag
                    // moves each by the same distance from its saved time.
                    for (LONG i = 0; i < static_cast<LONG>(selected.size()); ++i)
                        if (selected[static_cast<size_t>(i)]) SetSaved(lane, i, PointTime(lane, i));
                }
                return 1;
            }
            if (kind == 2) {
                // Shift adds with a single click, and the same key turns snapping off; a double
                // click without Shift snaps.
                if (shift || msg == WM_LBUTTONDBLCLK) {
                    AddKeyframe(view, lane, SnapUnlessShift(view, TimeOf(view, x), shift));
                    return 1;
                }
                // A plain click on the strip takes no capture, and the later messages return 0 for
                // this kind, which leaves the rest of the click to the caller.
                view->dragKind = kDragStripClick;
                return 1;
            }
            return 0;
        }
        case WM_MOUSEMOVE: {
            if (!HoldsCapture(view)) return 0;
            if (view->dragKind == kDragPending) {
                // Only horizontal movement counts, so moving straight up or down doesn't start a
                // drag.
                if (std::abs(x - view->pressX) <= view->dragThreshold) return 1;
                bool duplicated = false;
                if (ctrl && n >= 0) {
                    Envelope_LaneBeginUndo(lane, kActionDuplicate);
                    Envelope_LaneAddUndoState(lane);
                    const LONGLONG saved = SavedTime(lane, n);
                    // Inserted one unit later so that it lands just behind the pressed keyframe,
                    // at n + 1, and then set back to the pressed time. The index n still means the
                    // pressed keyframe, so that one is dragged and the duplicate stays at the old
                    // place.
                    Envelope_LaneInsertPanPoint(lane, saved + 1);
                    SetTime(lane, n + 1, saved);
                    duplicated = true;
                }
                if (n <= 0) {
                    // The first keyframe never moves: a duplicate made of it is kept, and its
                    // transaction ends here instead of staying open.
                    if (duplicated) {
                        TrackView_Invalidate(view, 0);
                        Envelope_LaneEndUndo(lane, 0);
                    }
                    view->dragKind = 0;
                    Release(view);
                    return 1;
                }
                // The envelope tool keeps a selection the pressed keyframe belongs to: it moves
                // as one.
                if (!(TrackView_GetEditTool(view) == kEnvelopeTool && IsSelected(lane, n))) Envelope_LaneSelectPanPoint(lane, n);
                view->dragKind = kDragKeyframe;
                // A duplicate has already opened its transaction, so the drag runs in one
                // transaction either way, closed on release or cancel.
                if (!duplicated) Envelope_LaneBeginUndo(lane, kActionMove);
                return 1;
            }
            if (view->dragKind == kDragKeyframe && kind == 1) {
                DragStep(view, lane, layout, x, shift);
                return 1;
            }
            return 0;
        }
        case WM_CANCELMODE:
            // A pending press has no transaction yet, so it just drops its state and the capture;
            // a running drag must also end its transaction.
            if (view->dragKind == kDragKeyframe || view->dragKind == kDragPending) {
                const bool dragging = view->dragKind == kDragKeyframe;
                if (dragging && n >= 0) SetTime(lane, n, SavedTime(lane, n));
                // Cleared before the release, because ReleaseCapture notifies the window at once
                // and code running from there should find the drag over.
                view->dragKind = 0;
                Release(view);
                if (dragging) {
                    Envelope_LaneEndUndo(lane, 1);
                    RepaintLane(view, layout);
                }
                return 1;
            }
            return 0;
        case WM_LBUTTONUP:
            if (view->dragKind == kDragPending) {
                // Released without a drag, the press is a click: the pointer's time less the grab
                // offset is the keyframe's own time if the pointer hasn't moved, and the snapped
                // result becomes a selection of length 0.
                const LONGLONG t = Snap_SnapCursorTime(view, nullptr, TimeOf(view, x) - view->dragGrabOffset);
                TrackView_SetSelection(view, t, 0, shift ? 17 : 1);
                view->dragKind = 0;
                Release(view);
                return 1;
            }
            if (view->dragKind == kDragKeyframe) {
                // Closes the transaction opened when the drag passed the threshold, whether it
                // moved or duplicated.
                Envelope_LaneEndUndo(lane, 0);
                view->dragKind = 0;
                Release(view);
                return 1;
            }
            return 0;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK:
            // The menu is refused during a drag, since its commands would open a transaction
            // inside the drag's own.
            if (view->dragKind != 0 || (kind != 1 && kind != 2)) return 0;
            return ContextMenu(view, lane, kind, x, y, shift);
        default:
            return 0;
    }
}
