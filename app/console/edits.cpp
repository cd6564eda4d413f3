// Strip edits (fader gestures with grouped moves and merged undo steps, pan, mute and solo, bus
// removal), the selection and focus queries, and the meters' updates (see console.h).
#include <algorithm>
#include <cstring>
#include <vector>

#include "app/console/console.h"
#include "app/console/panner/panner.h"
#include "app/tracklist/strips/strips.h"
#include "app/project/model/project.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undomerge.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/projmixer.h"
#include "kernel/engine/bus.h"
#include "kernel/engine/transport/engineapi.h"
#include "platform/controls.h"
#include "platform/memory.h"

namespace {

// Carries fader, pan, mute and delete actions on mixer strips to the project's mixer, and feeds
// the strips' meters. A fader notification first opens a gesture, which saves the touched buses
// for undo and, for a selected strip, records start levels; the dragged strip's gain is set next,
// and the other selected strips follow from their own start levels. That state stays in the
// console and its strips between notifications, so the gesture must open before the first gain
// change. Selection itself is a flag bit on each strip; c->selection is a temporary list of the
// flagged strips, built for a gesture or a toggle.
constexpr LONG kActLevel = 272, kActFxLevel = 439, kActFxInput = 471, kActSynthLevel = 665;
constexpr LONG kSaveSettings = 24;
double g_metronomeLevel = 1.0;

// The gesture's undo bracket: open while the gesture's buses are saved, then closed.
struct EdUndo {
    tKWPROJECT* project = nullptr;
    LONG action = 0;
    bool open = false;
    // Bus pairs of the newest undo record when Undo_GetTopRecordChanges hands them over, otherwise
    // null with count 0. The gesture owns this memory and frees it with GlobalFree.
    UndoIdPairSeen* list = nullptr;
    LONG count = 0;
    bool sameAction = false;
};

// The number of the bus is added to a base per kind, so each bus has its own action and only
// repeated moves of the same fader can merge. FX bus 3 gives 442 for its level and 474 for its
// input; with fewer than 32 FX buses the two ranges do not meet. 0 means the move gets no undo
// step.
LONG EdAction(const MixerStrip* s, LONG input) {
    const LONG number = s->base.bus ? s->base.bus->GetNumber() : 0;
    switch (s->busKind) {
        case KWBUS_MASTER:
        case KWBUS_SUB: return input ? 0 : kActLevel + number;
        case KWBUS_FX: return (input ? kActFxInput : kActFxLevel) + number;
        case KWBUS_SYNTH: return input ? 0 : kActSynthLevel + number;
        default: return 0;
    }
}

// Does nothing unless the bracket is open, because the save belongs to the step begun by
// Undo_Begin. Marking the pair as seen is what later lets the gesture find out whether the
// previous step covered the same buses.
void EdSaveBus(EdUndo& u, MixerStrip* s) {
    if (!u.open || !s->base.bus || s->busKind == KWBUS_PREVIEW) return;
    Undo_SaveBus(u.project, s->busKind, s->base.bus->GetNumber(), kSaveSettings);
    Undo_MarkIdPairSeen(u.count, u.list, s->base.bus->GetNumber(), s->busKind);
}

// Reads the level a strip has before the gesture, in the same tenths the faders send. A strip
// without a bus counts as gain 1.0, and a mono strip repeats its left value on the right so that
// both sides start equal.
void EdStartValues(const MixerStrip* s, LONG input, LONG* left, LONG* right) {
    double g[2] = {1.0, 1.0};
    IKWMixerIn* bus = s->base.bus;
    if (bus) {
        if (input)
            bus->GetGains(g);
        else
            bus->GetChannelGains(g, 3);
    }
    *left = Panner_GainToDbTenths(g[0], KWCON_FLOOR);
    const bool mono = input ? (s->stateFlags & KWSTRIP_MONOINPUT) != 0 : (s->stateFlags & KWSTRIP_MONOFADER) != 0;
    *right = mono ? *left : Panner_GainToDbTenths(g[1], KWCON_FLOOR);
}

double EdGain(LONG tenths) {
    // Anything below -719 is silence; 0 exactly unity.
    return tenths < KWCON_FLOOR + 1 ? 0.0 : Panner_DbTenthsToGain(tenths, KWCON_FLOOR);
}

// The group whose fader this is on a surround master, or -1 (the output fader).
LONG EdGroupOf(const MixerStrip* s, const void* fader) {
    if (s->busKind != KWBUS_MASTER || s->mixerType != KWMIXER_SURROUND) return -1;
    // An empty group slot has a null fader, and the first test keeps a null argument from matching
    // such a slot.
    for (LONG g = 0; g < s->groupCount; ++g)
        if (s->groups[g].fader && s->groups[g].fader == fader) return g;
    return -1;
}

// Common path of both fader callbacks. A strip index that no longer resolves, or missing values,
// ends it before any state is touched.
LRESULT EdFaderCallback(void* fader, bool input, UINT id, LPARAM context, int code, int* values, UINT mask) {
    auto* c = reinterpret_cast<MixerConsole*>(context);
    MixerStrip* s = MixerWnd_StripAt(c, LONG(id));
    if (!s || !values) return 0;
    const LONG group = input ? -1 : EdGroupOf(s, fader);
    // A key's step (line, page, top, bottom) is a whole gesture of its own, like a click.
    const bool step = code == SB_LINEUP || code == SB_LINEDOWN || code == SB_PAGEUP || code == SB_PAGEDOWN ||
                      code == SB_TOP || code == SB_BOTTOM;
    if (step) code = SB_THUMBPOSITION;
    // Code 9 only opens a gesture, 8 only closes one, and 4 does both around a single change. The
    // opening has to come before the gain calls below, since it saves the old levels for undo. A
    // grouped gesture already running is not opened again, which would replace its start levels
    // with moved ones.
    if (code == 9 || code == 4) {
        if (!c->grouped) MixerWnd_BeginFaderGesture(c, input ? 1 : 0, s, mask);
    }
    if (input) {
        MixerWnd_SetInputGain(c, LONG(id), values[0], values[1]);
    } else {
        MixerWnd_SetOutputGain(c, LONG(id), values[0], values[1], group);
    }
    // The dragged strip is set above by its own path, so the group move leaves it out and handles
    // just the other selected strips.
    if (c->grouped) MixerWnd_MoveSelectedFaders(c, input ? 1 : 0, s, values);
    if (code == 8 || code == 4) {
        MixerWnd_FreeSelection(c);
        c->grouped = 0;
    }
    return 0;
}

// Empty slots are skipped. A return inside fn only ends the work on that one strip, it does not
// stop the walk; callers that want the first match therefore keep a found variable and test it.
template <class Fn>
void EdForEachStrip(MixerConsole* c, Fn fn) {
    for (LONG i = 0; i < MixerWnd_StripCount(c); ++i)
        if (MixerStrip* s = MixerWnd_StripAt(c, i)) fn(s, i);
}

}  // namespace

LRESULT MixerWnd_OutputFaderCallback(void* fader, UINT id, LPARAM context, int code, int* values, UINT mask) {
    return EdFaderCallback(fader, false, id, context, code, values, mask);
}

LRESULT MixerWnd_InputFaderCallback(void* fader, UINT id, LPARAM context, int code, int* values, UINT mask) {
    return EdFaderCallback(fader, true, id, context, code, values, mask);
}

LRESULT MixerWnd_PanCallback(void*, UINT id, LPARAM context, int, int*, UINT) {
    auto* c = reinterpret_cast<MixerConsole*>(context);
    MixerStrip* s = MixerWnd_StripAt(c, LONG(id));
    // A bus that does not feed the master directly has no pan to set here, so the control's
    // movement is ignored.
    if (!s || !s->pan || !ProjMixer_IsBusRoutedToMaster(s->project, s->base.bus)) return 0;
    KWPANPOS pos{};
    PanInst_Message(s->pan, KWPNM_GETPOS, 0, reinterpret_cast<LPARAM>(&pos));
    float x = 0;
    LONG v[6] = {};
    // The current pan is read first because the setter takes all values at once: v[2] and v[3] go
    // back unchanged, while the position and the speaker mask come from the control.
    s->base.bus->GetPan(&x, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    const float y = float(pos.y);
    LONG yBits = 0;
    // The y argument travels in a LONG that holds the float's bit pattern. A cast would convert
    // the number instead and turn 0.5 into 0.
    std::memcpy(&yBits, &y, sizeof yBits);
    ProjMixer_SetBusPan(s->project, s->base.bus, float(pos.x), yBits, v[2], v[3],
                        LONG(Panner_RingBitsToSpeakerMask(pos.active)), KWBUSCLIENT_CONSOLE, 0);
    return 0;
}

// Called before the first gain change of a gesture. It brackets the bus saves in one undo step
// and, if the strip is selected, prepares the group move by setting c->grouped. An unselected
// strip gets its undo step but moves alone.
void MixerWnd_BeginFaderGesture(MixerConsole* c, LONG input, MixerStrip* s, DWORD mask) {
    if (!c || !s) return;
    EdUndo u;
    u.project = c->project;
    u.action = EdAction(s, input);
    if (u.action) {
        // Asked before Undo_Begin, while the previous gesture's record is still the newest one.
        Undo_GetTopRecordChanges(Project_GetUndoStore(c->project), u.action, &u.list, &u.count);
        u.sameAction = u.list != nullptr;
        Undo_Begin(c->project, u.action, nullptr);
        u.open = true;
        EdSaveBus(u, s);
    }
    // The preview strip never leads a group, even when it is selected.
    if ((s->stored.flags & KWSTRIP_SELECTED) && s->busKind != KWBUS_PREVIEW) {
        c->gestureMask = mask;
        MixerWnd_BuildSelection(c);
        EdForEachStrip(c, [&](MixerStrip* o, LONG) {
            if (!(o->stored.flags & KWSTRIP_SELECTED)) return;
            EdStartValues(o, input, &o->startLeft, &o->startRight);
            // The dragged strip was saved right after the bracket opened, so it is left out here
            // and saved once.
            if (o != s) EdSaveBus(u, o);
        });
        // The walk above included the dragged strip, so its start values are filled in. They are
        // the zero point from which MixerWnd_MoveSelectedFaders measures the drag.
        c->gestureLeft = s->startLeft;
        c->gestureRight = s->startRight;
        c->grouped = 1;
    }
    if (u.open) {
        // The newest step already holds exactly these buses from before the first move: merge.
        const bool merged = u.sameAction && !Undo_AnyIdPairUnseen(u.count, u.list);
        // Two drags of sub bus 2 in a row both have action 274. The second one marks the pair left
        // by the first, finds none unseen, and so skips Undo_SetChanged.
        if (!merged) Undo_SetChanged(c->project);
        Undo_End(c->project, FALSE);
    }
    if (u.list) GlobalFree(u.list);
}

// A group of -1 means the strip's main pair, channel mask 3; any other value indexes s->groups
// directly, so it has to come from EdGroupOf or be known to be valid. Returns S_FALSE without
// touching the mixer when the gains are already in place.
HRESULT MixerWnd_SetOutputGain(MixerConsole* c, LONG index, LONG left, LONG right, LONG group) {
    MixerStrip* s = MixerWnd_StripAt(c, index);
    if (!s || !s->base.bus) return E_INVALIDARG;
    IKWMixerIn* bus = s->base.bus;
    const bool single = group < 0 ? (s->stateFlags & KWSTRIP_MONOFADER) != 0 : s->groups[group].count == 1;
    const double gains[2] = {EdGain(left), single ? EdGain(left) : EdGain(right)};
    const DWORD mask = group < 0 ? 3 : s->groups[group].mask;
    // No gain from EdGain is negative, so if the bus leaves these values unfilled the comparison
    // fails and the gain is still set.
    double now[2] = {-1, -1};
    bus->GetChannelGains(now, mask);
    if (now[0] == gains[0] && now[1] == gains[1]) return S_FALSE;
    const HRESULT hr = ProjMixer_SetBusChannelGain(c->project, bus, gains, mask, KWBUSCLIENT_CONSOLE, FALSE);
    // The metronome follows the preview fader. The level kept for MixerWnd_GetMetronomeLevel is
    // the left one, and it changes only when the preview gain really changes, because the early
    // return above skips this part.
    if (s->busKind == KWBUS_PREVIEW) {
        double metronome[2] = {gains[0], gains[1]};
        Mixer_SetMetronomeGain(metronome);
        g_metronomeLevel = gains[0];
    }
    if ((s->stateFlags & KWSTRIP_DRAWN) && c->window) InvalidateRect(c->window, &s->valueLabelRect, FALSE);
    return hr;
}

HRESULT MixerWnd_SetInputGain(MixerConsole* c, LONG index, LONG left, LONG right) {
    MixerStrip* s = MixerWnd_StripAt(c, index);
    if (!s || !s->base.bus) return E_INVALIDARG;
    const bool two = !(s->stateFlags & KWSTRIP_MONOINPUT);
    const double gains[2] = {EdGain(left), two ? EdGain(right) : EdGain(left)};
    double now[2] = {-1, -1};
    s->base.bus->GetGains(now);
    if (now[0] == gains[0] && now[1] == gains[1]) return S_FALSE;
    const HRESULT hr = ProjMixer_SetBusGains(c->project, s->base.bus, gains, KWBUSCLIENT_CONSOLE, FALSE);
    if (c->window) InvalidateRect(c->window, &s->inputFaderRect, FALSE);
    return hr;
}

// Each position is worked out from the strip's start level, not from its last one, so repeated
// moves add no rounding and a strip that hit the limit finds its way back. With a floor of -720, a
// strip starting at -700 stops at -720 for a drag of -50 and returns to -700 when the drag goes
// back to 0.
void MixerWnd_MoveSelectedFaders(MixerConsole* c, LONG input, MixerStrip* dragged, const int* values) {
    if (!c || !values) return;
    const LONG dl = values[0] - c->gestureLeft, dr = values[1] - c->gestureRight;
    EdForEachStrip(c, [&](MixerStrip* s, LONG i) {
        if (!(s->stored.flags & KWSTRIP_SELECTED) || s == dragged || s->busKind == KWBUS_PREVIEW) return;
        LONG left, right;
        if (s->stored.flags & (input ? KWSTRIP_INUNLOCKED : KWSTRIP_UNLOCKED)) {
            left = s->startLeft + dl;
            right = s->startRight + dr;
        } else {
            // A locked strip keeps the distance between its sides, so both take the same step: the
            // average over the channels the gesture moves. With mask 3, a left move of -30 and a
            // right move of -10 give -20 for both; with mask 1 the left move of -30 counts alone.
            const LONG n = (c->gestureMask & 1 ? 1 : 0) + (c->gestureMask & 2 ? 1 : 0);
            // No channel in the gesture: a locked strip is left as it is.
            if (n == 0) return;
            const LONG avg = ((c->gestureMask & 1 ? dl : 0) + (c->gestureMask & 2 ? dr : 0)) / n;
            left = s->startLeft + avg;
            right = s->startRight + avg;
        }
        left = std::clamp(left, KWCON_FLOOR, KWCON_CEILING);
        right = std::clamp(right, KWCON_FLOOR, KWCON_CEILING);
        if (input)
            MixerWnd_SetInputGain(c, i, left, right);
        else
            MixerWnd_SetOutputGain(c, i, left, right, -1);
        MixerWnd_RefreshFaders(s);
    });
}

namespace {
// Applies the change to the clicked strip, then brings the rest of the selection to the same
// state. An exclusive toggle leaves the other strips to the TrackList call and skips the
// selection.
void EdToggle(MixerConsole* c, MixerStrip* s, BOOL exclusive, bool mute) {
    if (!c || !s || !s->base.bus) return;
    IKWMixerIn* bus = s->base.bus;
    if (mute)
        TrackList_ApplyMute(bus, exclusive);
    else
        TrackList_ApplySolo(bus, exclusive);
    const bool selected = (s->stored.flags & KWSTRIP_SELECTED) != 0;
    if (!exclusive) {
        // Read back after the change, so the others are set to the result and not toggled one by
        // one; a selection of mixed states ends up equal. The comparison with S_OK is needed
        // because S_FALSE is a success code too.
        const BOOL on = (mute ? bus->IsMuted() : bus->IsSolo()) == S_OK;
        if (selected) MixerWnd_BuildSelection(c);
        if (c->selection && s->busKind != KWBUS_NONE) {
            for (LONG i = 0; i < c->selection->nItems; ++i) {
                auto* o = static_cast<MixerStrip*>(KwList_Word(c->selection, i));
                if (o == s || o->busKind == KWBUS_PREVIEW) continue;
                if (mute) {
                    ProjMixer_SetBusMute(c->project, o->base.bus, on, KWBUSCLIENT_CONSOLE);
                    // Mute and solo exclude each other on these strips: switching one on switches
                    // the other off, while switching one off leaves the other alone.
                    if (on) ProjMixer_SetBusSolo(c->project, o->base.bus, FALSE, KWBUSCLIENT_CONSOLE);
                } else {
                    ProjMixer_SetBusSolo(c->project, o->base.bus, on, KWBUSCLIENT_CONSOLE);
                    if (on) ProjMixer_SetBusMute(c->project, o->base.bus, FALSE, KWBUSCLIENT_CONSOLE);
                }
            }
        }
    }
    MixerWnd_RefreshAllEnables(c);
    if (c->window) InvalidateRect(c->window, nullptr, FALSE);
    if (selected) MixerWnd_FreeSelection(c);
}
}  // namespace

void MixerWnd_ToggleMute(MixerConsole* c, MixerStrip* s, BOOL exclusive) {
    EdToggle(c, s, exclusive, true);
}

void MixerWnd_ToggleSolo(MixerConsole* c, MixerStrip* s, BOOL exclusive) {
    EdToggle(c, s, exclusive, false);
}

// Reorders the caller's array in place. Returns 1 when there is nothing to remove and 0 after the
// removals were requested; their individual results are not reported.
LONG MixerWnd_RemoveBuses(MixerConsole* c, MixerBusItem* items, LONG count) {
    if (!items || count <= 0) return 1;
    // FX buses go first, and within each part the highest number goes first: sub buses 1 and 3 are
    // removed as 3, then 1. A removal that renumbers the buses above it then cannot change a
    // number still waiting in the list.
    std::sort(items, items + count, [](const MixerBusItem& a, const MixerBusItem& b) {
        const int ra = a.kind == KWBUS_FX ? 0 : 1, rb = b.kind == KWBUS_FX ? 0 : 1;
        return ra != rb ? ra < rb : a.number > b.number;
    });
    for (LONG i = 0; i < count; ++i) ProjMixer_RemoveBus(c ? c->project : nullptr, items[i].number, items[i].kind, TRUE);
    MixerWnd_NoOp();
    return 0;
}

// Rebuilds the list from the selected flags, in strip order. It holds plain strip pointers, so it
// must not be used after the strips are gone. Once creation or an insertion fails, no further
// insertion is tried and the error is returned.
HRESULT MixerWnd_BuildSelection(MixerConsole* c) {
    if (!c) return E_POINTER;
    MixerWnd_FreeSelection(c);
    HRESULT hr = KwList_CreateExZ(&c->selection, sizeof(void*), 0, 0, KWLIST_ANYTHREAD, 0, 0, 0);
    EdForEachStrip(c, [&](MixerStrip* s, LONG) {
        void* word = s;
        if (SUCCEEDED(hr) && (s->stored.flags & KWSTRIP_SELECTED))
            hr = KwList_InsertList(c->selection, c->selection->nItems, &word, 1);
    });
    return hr;
}

void MixerWnd_FreeSelection(MixerConsole* c) {
    if (c && c->selection) {
        KwList_Destroy(c->selection);
        c->selection = nullptr;
    }
}

MixerStrip* MixerWnd_FocusStrip(MixerConsole* c) {
    MixerStrip* found = nullptr;
    EdForEachStrip(c, [&](MixerStrip* s, LONG) {
        if (!found && (s->stateFlags & KWSTRIP_FOCUS)) found = s;
    });
    return found;
}

MixerStrip* MixerWnd_AnchorStrip(MixerConsole* c) {
    MixerStrip* found = nullptr;
    EdForEachStrip(c, [&](MixerStrip* s, LONG) {
        if (!found && (s->stateFlags & KWSTRIP_ANCHOR)) found = s;
    });
    return found;
}

LONG MixerWnd_FocusStripIndex(MixerConsole* c) {
    MixerStrip* s = MixerWnd_FocusStrip(c);
    return s ? MixerWnd_StripIndex(c, s) : -1;
}

LONG MixerWnd_AnchorStripIndex(MixerConsole* c) {
    MixerStrip* s = MixerWnd_AnchorStrip(c);
    return s ? MixerWnd_StripIndex(c, s) : -1;
}

// Clears the old holder first, which keeps the anchor on one strip at a time. A null strip just
// removes the anchor.
void MixerWnd_SetAnchor(MixerConsole* c, MixerStrip* strip) {
    if (MixerStrip* old = MixerWnd_AnchorStrip(c)) old->stateFlags &= ~KWSTRIP_ANCHOR;
    if (strip) strip->stateFlags |= KWSTRIP_ANCHOR;
}

// Follows the same choice as MixerWnd_DeleteSelection: a focus strip outside the selection is the
// one judged, otherwise the whole selection is. One selected strip that is no user bus makes the
// answer 0, and so does an empty selection.
LONG MixerWnd_CanDeleteSelection(MixerConsole* c) {
    MixerStrip* focus = MixerWnd_FocusStrip(c);
    if (focus && !(focus->stored.flags & KWSTRIP_SELECTED)) return ProjMixer_IsUserBus(focus->base.bus) ? 1 : 0;
    LONG any = 0, all = 1;
    EdForEachStrip(c, [&](MixerStrip* s, LONG) {
        if (!(s->stored.flags & KWSTRIP_SELECTED)) return;
        any = 1;
        if (!ProjMixer_IsUserBus(s->base.bus)) all = 0;
    });
    return any && all;
}

HRESULT MixerWnd_ScrollStripIntoView(MixerConsole* c, LONG n) {
    if (!c || n < 0 || n >= MixerWnd_StripCount(c)) return E_INVALIDARG;
    LONG before = 0;
    // Adds up the left edge of strip n: a shown strip takes its width plus one pixel, a hidden one
    // nothing. Widths of 60, 0 and 60 put strip 2 at 61.
    for (LONG i = 0; i < n; ++i)
        if (MixerStrip* s = MixerWnd_StripAt(c, i)) before += s->stripWidth ? s->stripWidth + 1 : 0;
    const LONG w = MixerWnd_StripAt(c, n) ? MixerWnd_StripAt(c, n)->stripWidth : 0;
    // A strip cut off on the right is scrolled just far enough to show its right edge: at 305 with
    // width 60, in a view of 300 scrolled to 0, that is 65. One that starts left of the view is
    // aligned to the left edge.
    if (c->scroll < before && c->scroll + c->visible < before + w) {
        MixerPanel_ScrollBy(c, before + w - (c->scroll + c->visible));
    } else if (c->scroll > before) {
        MixerPanel_ScrollBy(c, before - c->scroll);
    } else {
        return S_FALSE;
    }
    if (c->window) UpdateWindow(c->window);
    return S_OK;
}

// Returns the bus with a reference added, which the caller has to release. Selected strips without
// a bus are passed over, and null means none was found.
IKWMixerIn* MixerWnd_GetFirstSelectedBus(MixerConsole* c) {
    IKWMixerIn* bus = nullptr;
    EdForEachStrip(c, [&](MixerStrip* s, LONG) {
        if (!bus && (s->stored.flags & KWSTRIP_SELECTED)) bus = s->base.bus;
    });
    if (bus) bus->AddRef();
    return bus;
}

namespace {

// The message takes the levels as LONG slots holding float bits, with the count in the high word
// of WPARAM. There is room for two, so count must be 1 or 2.
void EdSetLevels(tKWMETER* m, const float* levels, int count) {
    if (!m) return;
    LONG bits[2] = {};
    std::memcpy(bits, levels, sizeof(float) * size_t(count));
    MeterInst_Message(m, KWMTR_SETLEVELS, WPARAM(count) << 16, reinterpret_cast<LPARAM>(bits));
}

void EdDrawMeter(HDC dc, tKWMETER* m, const RECT& r) {
    if (!m || !dc || r.right <= r.left || r.bottom <= r.top) return;
    MeterInst_DrawChanges(m, dc, MixerWnd_DrawMeterBackground, nullptr);
}

// The meters' walk: levels from the bus (silence with `reset`), set, and what changed drawn at once.
void EdWalkMeters(MixerConsole* c, LONGLONG playTime, LONGLONG previewTime, bool reset) {
    HDC dc = c->window ? GetDC(c->window) : nullptr;
    EdForEachStrip(c, [&](MixerStrip* s, LONG) {
        auto* node = static_cast<KwBusNode*>(s->base.bus);
        if (!node) return;
        float peaks[KWMETER_MAX_CHANNELS] = {};
        DWORD flags[KWMETER_MAX_CHANNELS] = {};
        auto read = [&](LONGLONG time) {
            // Refilled before every read, so a channel the bus does not report shows as silent and
            // does not keep a peak from an earlier read.
            std::fill(peaks, peaks + KWMETER_MAX_CHANNELS, -1.0f);
            if (!reset) node->GetMeterPeaks(time, peaks, flags);
        };
        if (s->meter) {
            // The preview strip runs on a clock of its own, so its peaks are looked up at the
            // preview time.
            read(s->busKind == KWBUS_PREVIEW ? previewTime : playTime);
            EdSetLevels(s->meter, peaks, 2);
            EdDrawMeter(dc, s->meter, s->meterRect);
        }
        if (s->busKind == KWBUS_MASTER && s->mixerType == KWMIXER_SURROUND) {
            // The engine's channel order: front pair, centre and LFE, rear pair, rear centre.
            read(playTime);
            for (LONG g = 0; g < s->groupCount; ++g) {
                MixerStripGroup& grp = s->groups[g];
                if (!grp.meter) continue;
                // The index of a group's first channel is the lowest bit set in its mask: 0x30 has
                // bits 4 and 5, so its peaks are 4 and 5. Masks not named here read from index 6.
                int first = grp.mask == 0x30 ? 4 : grp.mask == 4 ? 2 : grp.mask == 8 ? 3 : 6;
                // The limit keeps the second read inside the array when a group starts at the last
                // channel. EdSetLevels ignores that second value unless the group has two
                // channels.
                float v[2] = {peaks[first], peaks[std::min(first + 1, KWMETER_MAX_CHANNELS - 1)]};
                EdSetLevels(grp.meter, v, grp.count == 2 ? 2 : 1);
                EdDrawMeter(dc, grp.meter, grp.meterRect);
            }
        }
        if (s->inputMeter) {
            std::fill(peaks, peaks + 2, -1.0f);
            if (!reset) node->GetInputPeaks(playTime, peaks, flags, 3);
            EdSetLevels(s->inputMeter, peaks, 2);
            EdDrawMeter(dc, s->inputMeter, s->inputMeterRect);
        }
    });
    if (dc) ReleaseDC(c->window, dc);
}

}  // namespace

void MixerWnd_UpdateLevels(MixerConsole* c, LONGLONG playTime, LONGLONG previewTime) {
    if (c) EdWalkMeters(c, playTime, previewTime, false);
}

void MixerWnd_ResetMeters(MixerConsole* c) {
    if (c) EdWalkMeters(c, 0, 0, true);
}

namespace {
DWORD g_meterDisplayOptions = 0;  // the display bits meters made from now on take
}  // namespace

DWORD MixerWnd_MeterOptions() {
    return g_meterDisplayOptions;
}

void MixerWnd_SetMeterOptions(MixerConsole* c, DWORD oldOptions, DWORD newOptions) {
    newOptions &= 0x700;
    g_meterDisplayOptions = newOptions;
    // Only the bits that differ are sent, so a meter's other style bits stay as they are. Going
    // from 0x100 to 0x200 sets 0x200 and clears 0x100.
    const DWORD set = newOptions & ~oldOptions, cleared = oldOptions & 0x700 & ~newOptions;
    EdForEachStrip(c, [&](MixerStrip* s, LONG) {
        auto apply = [&](tKWMETER* m) {
            if (!m) return;
            if (set) MeterInst_Message(m, KWMTR_SETSTYLEBITS, set, 1);
            if (cleared) MeterInst_Message(m, KWMTR_SETSTYLEBITS, cleared, 0);
        };
        apply(s->meter);
        apply(s->inputMeter);
        for (MixerStripGroup& g : s->groups) apply(g.meter);
    });
    if (c && c->window) InvalidateRect(c->window, nullptr, FALSE);
}

// c->meterRange is also what the mouse code compares with after a meter's own menu closes, so the
// range has to be changed through here for all meters to stay equal.
void MixerWnd_SetMeterRange(MixerConsole* c, LONG range) {
    if (!c) return;
    c->meterRange = range;
    EdForEachStrip(c, [&](MixerStrip* s, LONG) {
        for (tKWMETER* m : {s->meter, s->inputMeter, s->groups[0].meter, s->groups[1].meter, s->groups[2].meter,
                            s->groups[3].meter})
            if (m) MeterInst_Message(m, KWMTR_SETRANGE, 0, range);
    });
    if (c->window) InvalidateRect(c->window, nullptr, FALSE);
}

// The left gain last given to the preview fader, or 1.0 as long as it has not been moved.
double MixerWnd_GetMetronomeLevel() {
    return g_metronomeLevel;
}
