// The multipurpose fader of the track headers: the mode all audio headers share and the one
// all MIDI headers share, the fader's range and position from the track, its value texts, and
// drags with undo (repeated drags of the same faders merge into one step; a drag on a selected
// track moves the other selected tracks of its kind by the same amount). UI thread.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/base/prefs.h"
#include "app/console/panner/panner.h"
#include "app/midi/miditracksettings.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undomerge.h"
#include "app/render/mixer/projmixer.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/pane/tlprivate.h"
#include "app/trackview/trackview.h"
#include "kernel/foundation/kwbase.h"
#include "kernel/foundation/uilook.h"
#include "platform/memory.h"

// The kernel's labelled number text (its header's position format clashes with the model's).
KWAPI const char* KwGetLabeledStringFixed(int value, int decimals, int limit, const char* label);

namespace {

// Maps one fader per track header onto many values, with a mode number choosing among volume, pan,
// sends and MIDI channels. Reading turns the stored gain or pan into a whole fader position, and
// writing clamps the position, converts it back and reports whether anything changed. A scroll
// opens an undo step first, then moves the fader, stores the value and passes the same offset to
// the other selected tracks. The mode is held in the list's state per track kind and copied to
// each header, and a fader's range must be set again whenever that copy changes.
constexpr LONG kLevelMin = -600;
// Levels are in tenths of a decibel, so the range is -60.0 to +12.0 dB. The floor is one step
// below the bottom and serves as the lower clamp limit when a level is written.
constexpr LONG kLevelFloor = -601;
constexpr LONG kLevelMax = 120;
constexpr LONG kSaveTrackKind = 13;
// 4 and 8 are the Windows scroll codes SB_THUMBPOSITION and SB_ENDSCROLL; 9 lies beyond the
// standard codes.
constexpr int kScrollThumbRelease = 4;
constexpr int kScrollEnd = 8;
constexpr int kScrollDragStart = 9;

// 512 to 639 spans the bus and FX send pans. The MIDI channel pans, 448 to 463, are not covered,
// so callers that care about them test for them separately.
bool IsPanMode(LONG mode) {
    return mode == KWFADERMODE_PAN || (mode >= 512 && mode < 640);
}

// A send's pan is a float kept in the bytes of its first reserved field. It is copied out
// bytewise, as a plain conversion would change the value; SetSendPan must use the same place.
float SendPan(const tKWTRACKSEND& s) {
    float f = 0;
    std::memcpy(&f, &s.reserved[0], sizeof f);
    return f;
}

void SetSendPan(tKWTRACKSEND& s, float pan) {
    std::memcpy(&s.reserved[0], &pan, sizeof pan);
}

LONG LevelOf(double gain) {
    return static_cast<LONG>(Panner_GainToDbTenths(gain, kLevelMin));
}

// The undo action of a mode (0: none).
LONG UndoActionOf(DWORD kind, LONG mode) {
    // Volume and pan have the same action for both track kinds. Beyond them the kind matters,
    // because a mode such as 384 has an action on a MIDI track and none on an audio track.
    if (mode == KWFADERMODE_VOLUME) return 89;
    if (mode == KWFADERMODE_PAN) return 90;
    if (kind == KWTRACK_AUDIO) {
        // Each send has an action of its own, so drags of different sends stay apart in the undo
        // list. Mode 258, bus C, gives 130, and its pan mode 514 gives 188.
        if (mode >= 256 && mode < 282) return 128 + (mode - 256);
        if (mode >= 320 && mode < 352) return 96 + (mode - 320);
        if (mode >= 512 && mode < 538) return 186 + (mode - 512);
        if (mode >= 576 && mode < 608) return 154 + (mode - 576);
        return 0;
    }
    if (mode >= 384 && mode < 400) return 96 + (mode - 384);
    if (mode >= 448 && mode < 464) return 128 + (mode - 448);
    // MIDI send levels take the send's own action, so a drag leaves a step like any other.
    if (mode >= 256 && mode < 282) return 128 + (mode - 256);
    if (mode >= 320 && mode < 352) return 96 + (mode - 320);
    return 0;
}

// Saves one track into the open transaction; clears `same` when it breaks the merge (the
// records know a track by its place in the list). A MIDI track's volume, pan and channel
// values live in its MIDI object, which only the whole track's record carries.
void SaveForUndo(tKWPROJECT* p, tKWTRACK* t, LONG index, UndoIdSeen* ids, LONG count, bool* same) {
    Undo_SaveTrack(p, t, t->kind == KWTRACK_MIDI ? KWUNDO_TRACK : kSaveTrackKind, FALSE);
    // The track is saved in any case; only the merge test depends on `same`. Once one track has
    // failed the test, the rest are no longer marked.
    if (*same && !Undo_MarkIdSeen(count, ids, index)) *same = false;
}


constexpr LONG kMidiMax = 127;

// The MIDI object's channel a MIDI mode names: -1 the whole track, 0..15 a channel, -2 none.
LONG MidiChannelOf(LONG mode, bool* pan) {
    *pan = mode == KWFADERMODE_PAN || (mode >= 448 && mode < 464);
    // -1 stands for the whole track, so it must not be mistaken for failure, which is -2. Mode 450
    // gives channel 2 with `pan` set.
    if (mode == KWFADERMODE_VOLUME || mode == KWFADERMODE_PAN) return -1;
    if (mode >= 384 && mode < 400) return mode - 384;
    if (mode >= 448 && mode < 464) return mode - 448;
    return -2;
}

// The engine's host behind a MIDI track (null without one); the caller releases `object`.
MidiTrackHost* HostOf(tKWTRACK* t, tKWMIDIOBJECT** object) {
    *object = Track_GetMidiObject(t);
    // The object can be there without a host. Callers therefore release `object` on its own null
    // test and not on the returned host.
    return *object ? MidiTrackHost_FromObject(*object) : nullptr;
}

// Covers send levels only. A send pan mode on a MIDI track fails this test and then names no
// channel, so it reads as 0 and cannot be set.
bool IsMidiSendMode(LONG mode) {
    return (mode >= 256 && mode < 282) || (mode >= 320 && mode < 352);
}

}  // namespace

// Bus send n is entry n + 1 of the bus sends (entry n is the send to bus n).
tKWTRACKSEND* TlPane_SendOf(tKWTRACK* t, LONG mode) {
    LONG n;
    if (!t) return nullptr;
    // The level and pan modes of one send lead to the same entry: 258 and 514 both give bus entry
    // 3. The shift by one could pass the end of the array, hence the bound check. FX sends are not
    // shifted.
    if (mode >= 256 && mode < 282) {
        n = mode - 256 + 1;
        return n < KWTRACK_BUSSENDS ? &t->busSends[n] : nullptr;
    }
    if (mode >= 512 && mode < 538) {
        n = mode - 512 + 1;
        return n < KWTRACK_BUSSENDS ? &t->busSends[n] : nullptr;
    }
    if (mode >= 320 && mode < 352) return &t->fxSends[mode - 320];
    if (mode >= 576 && mode < 608) return &t->fxSends[mode - 576];
    return nullptr;
}

void TrackList_GetFaderRange(DWORD kind, LONG mode, LONG* minimum, LONG* maximum) {
    LONG lo = 0, hi = 0;
    // The MIDI case must come first, as volume and pan would otherwise get the audio ranges. MIDI
    // send levels fall through to the decibel range, and a mode that fits nowhere gets 0 to 0.
    if (kind == KWTRACK_MIDI && (mode == KWFADERMODE_VOLUME || mode == KWFADERMODE_PAN || (mode >= 384 && mode < 512)))
        lo = -127, hi = 127;
    else if (mode == KWFADERMODE_VOLUME || (mode >= 256 && mode < 384))
        lo = kLevelMin, hi = kLevelMax;
    else if (IsPanMode(mode))
        lo = -100, hi = 100;
    *minimum = lo;
    *maximum = hi;
}

LONG TrackList_GetFaderValue(LONG mode, tKWTRACK* t) {
    if (!t) return 0;
    if (t->kind == KWTRACK_MIDI) return TrackList_GetMidiFaderValue(t, mode);
    if (mode == KWFADERMODE_VOLUME) return LevelOf(Track_GetVolume(t));
    // Pan is shown in whole percent with the fraction cut off toward zero, so -0.255 gives -25.
    if (mode == KWFADERMODE_PAN) return static_cast<LONG>(std::trunc(t->mixFloat2 * 100));
    tKWTRACKSEND* s = TlPane_SendOf(t, mode);
    if (!s) return 0;
    if (IsPanMode(mode)) return static_cast<LONG>(std::trunc(SendPan(*s) * 100));
    return LevelOf(s->level);
}

LONG TrackList_GetMidiFaderValue(tKWTRACK* t, LONG mode) {
    if (!t) return 0;
    if (IsMidiSendMode(mode)) {
        // The MIDI object keeps no sends of its own: a MIDI track's sends are its send entries.
        tKWTRACKSEND* s = TlPane_SendOf(t, mode);
        return s ? LevelOf(s->level) : 0;
    }
    bool pan = false;
    const LONG channel = MidiChannelOf(mode, &pan);
    if (channel == -2) return 0;
    tKWMIDIOBJECT* object = nullptr;
    MidiTrackHost* host = HostOf(t, &object);
    const float v = !host ? 0.0f : pan ? MidiTrackHost_GetPan(host, channel) : MidiTrackHost_GetVolume(host, channel);
    // The value is read before the object is let go, since the host was obtained from that object.
    // Without a host the value is 0.
    if (object) object->ops->release(object);
    // Rounds to the nearest step with halves going up: 0.5 becomes 63.5 and then 64.
    return static_cast<LONG>(std::floor(v * kMidiMax + 0.5f));
}

// Takes the project's write lock itself and holds it until it returns. Unlike
// TrackList_SetFaderValue it does not flush the audio rendered ahead, so a direct caller gets only
// the stored change.
BOOL TrackList_SetMidiFaderValue(tKWTRACK* t, LONG mode, LONG position) {
    if (!t) return FALSE;
    ProjectWriteLock lock(t->project);
    if (IsMidiSendMode(mode)) {
        tKWTRACKSEND* s = TlPane_SendOf(t, mode);
        const float gain =
            static_cast<float>(Panner_DbTenthsToGain(std::clamp(position, kLevelFloor, kLevelMax), kLevelMin));
        // An equal gain counts as no change, which keeps the project from being marked for a fader
        // that did not move.
        if (!s || s->level == gain) return FALSE;
        s->level = gain;
        Project_SetChanged(t->project, 0x8000);
        return TRUE;
    }
    bool pan = false;
    const LONG channel = MidiChannelOf(mode, &pan);
    if (channel == -2) return FALSE;
    tKWMIDIOBJECT* object = nullptr;
    MidiTrackHost* host = HostOf(t, &object);
    BOOL changed = FALSE;
    if (host) {
        // The position is scaled to -1 to 1, the inverse of the getter: 127 gives 1.0 and 64 gives
        // about 0.504.
        const float v = static_cast<float>(std::clamp(position, -kMidiMax, kMidiMax)) / kMidiMax;
        const float old = pan ? MidiTrackHost_GetPan(host, channel) : MidiTrackHost_GetVolume(host, channel);
        if (old != v) {
            if (pan)
                MidiTrackHost_SetPan(host, v, channel);
            else
                MidiTrackHost_SetVolume(host, v, channel);
            changed = TRUE;
        }
    }
    if (object) object->ops->release(object);
    if (changed) Project_SetChanged(t->project, 0x8000);
    return changed;
}

// Returns TRUE only if the stored value changed; FaderScroll relies on this to decide about
// repainting and moving the group. A mode without a matching send leaves the track untouched.
BOOL TrackList_SetFaderValue(tKWTRACK* t, LONG mode, LONG position) {
    if (!t) return FALSE;
    BOOL changed = FALSE;
    if (t->kind == KWTRACK_MIDI) {
        // No lock is taken on this path because the MIDI setter takes its own.
        changed = TrackList_SetMidiFaderValue(t, mode, position);
    } else {
        // The fader's own undo step holds the change (see TrackList_BeginFaderUndo): the model's
        // setter would record a step for every move of a drag.
        ProjectWriteLock lock(t->project);
        if (IsPanMode(mode)) {
            const float pan = static_cast<float>(std::clamp<LONG>(position, -100, 100)) / 100;
            if (mode == KWFADERMODE_PAN) {
                if (t->mixFloat2 != pan) t->mixFloat2 = pan, changed = TRUE;
            } else if (tKWTRACKSEND* s = TlPane_SendOf(t, mode); s && SendPan(*s) != pan) {
                SetSendPan(*s, pan);
                changed = TRUE;
            }
        } else {
            // Positions outside the range are expected here, since a group drag adds its offset
            // without checking limits. A result of 300 is held at 120.
            const LONG level = std::clamp(position, kLevelFloor, kLevelMax);
            const float gain = static_cast<float>(Panner_DbTenthsToGain(level, kLevelMin));
            if (mode == KWFADERMODE_VOLUME) {
                if (Track_GetVolume(t) != gain) t->volume = gain, changed = TRUE;
            } else if (tKWTRACKSEND* s = TlPane_SendOf(t, mode); s && s->level != gain) {
                s->level = gain;
                changed = TRUE;
            }
        }
        if (changed) Project_SetChanged(t->project, 0x8000);
    }
    // Heard at once, not after the audio already rendered ahead.
    if (changed) TransportUI_FlushBus(t);
    return changed;
}

static void SetRangeFromMode(TrackViewWnd* view, tKWTRACK* t) {
    // A track without a header or a fader window is skipped, so callers can run this over the
    // whole list.
    TrackHeader* h = TrackList_GetHeader(view, TlPane_IndexOf(view, t));
    if (!h || !h->faderBar) return;
    LONG lo = 0, hi = 0;
    TrackList_GetFaderRange(t->kind, h->faderMode, &lo, &hi);
    const bool centred = IsPanMode(h->faderMode) || (t->kind == KWTRACK_MIDI && h->faderMode >= 448 && h->faderMode < 464);
    TrackbarInst_Message(h->faderBar, KWTBM_SETFILLFROMDEF, centred ? 1 : 0, 0);
    TrackbarInst_Message(h->faderBar, KWCM_SETRANGEMIN, 0, lo);
    TrackbarInst_Message(h->faderBar, KWCM_SETRANGEMAX, 0, hi);
    // The position goes last, when the range for the new mode is already in force.
    TrackbarInst_Message(h->faderBar, KWCM_SETPOS, 1, TrackList_GetFaderValue(h->faderMode, t));
}

void TrackList_SetFaderRange(TrackViewWnd* view, tKWTRACK* t) {
    SetRangeFromMode(view, t);
}

void TrackList_RefreshMultipurposeFaders(TrackViewWnd* view) {
    const LONG count = TlPane_TrackCount(view);
    for (LONG i = 0; i < count; ++i) SetRangeFromMode(view, TlPane_Track(view, i));
    TrackView_Invalidate(view, 0x1000);
}

// Returns the length from snprintf. Mode 258 gives "Bus C:" and 321 gives "FX 2:"; an unknown mode
// leaves an empty text and returns 0.
int TrackList_FormatFaderModeName(LONG mode, char* text, int size) {
    if (mode == KWFADERMODE_VOLUME) return std::snprintf(text, size, "Vol:");
    if (mode == KWFADERMODE_PAN) return std::snprintf(text, size, "Pan:");
    if (mode >= 256 && mode < 282) return std::snprintf(text, size, "Bus %c:", static_cast<char>('A' + mode - 256));
    if (mode >= 320 && mode < 352) return std::snprintf(text, size, "FX %d:", static_cast<int>(mode - 320 + 1));
    if (mode >= 384 && mode < 400) return std::snprintf(text, size, "Chan %d Vol", static_cast<int>(mode - 384 + 1));
    if (mode >= 448 && mode < 464) return std::snprintf(text, size, "Chan %d Pan", static_cast<int>(mode - 448 + 1));
    if (mode >= 512 && mode < 538) return std::snprintf(text, size, "Bus %c Pan:", static_cast<char>('A' + mode - 512));
    if (mode >= 576 && mode < 608) return std::snprintf(text, size, "FX %d Pan:", static_cast<int>(mode - 576 + 1));
    if (size > 0) text[0] = 0;
    return 0;
}

int TrackList_FormatFaderValue(tKWTRACK* t, LONG mode, char* text, int size) {
    if (t && t->kind == KWTRACK_MIDI && !IsMidiSendMode(mode)) {
        const LONG v = TrackList_GetMidiFaderValue(t, mode);
        // Only the whole-track pan gets a side or "Center"; channel volumes and channel pans show
        // as plain numbers.
        if (mode != KWFADERMODE_PAN) return std::snprintf(text, size, "%d", static_cast<int>(v));
        if (v > 0) return std::snprintf(text, size, "%d R", static_cast<int>(v));
        if (v < 0) return std::snprintf(text, size, "%d L", static_cast<int>(v));
        return std::snprintf(text, size, "Center");
    }
    if (IsPanMode(mode)) {
        const LONG p = t ? TrackList_GetFaderValue(mode, t) : 0;
        if (p >= 1) return std::snprintf(text, size, "%d %% R", static_cast<int>(p));
        if (p <= -1) return std::snprintf(text, size, "%d %% L", static_cast<int>(-p));
        return std::snprintf(text, size, "Center");
    }
    // Without a track, -599 serves as a sample level. TrackList_GetFaderLabelWidth uses this to
    // measure a long value text.
    const LONG level = t ? TrackList_GetFaderValue(mode, t) : -599;
    return std::snprintf(text, size, "%s", KwGetLabeledStringFixed(level, 1, kLevelMin, " dB"));
}

// Measures two sample labels in the UI font on the screen's device context and takes the wider
// one, plus three character widths when there are at least two audio modes to switch between.
LONG TrackList_GetFaderLabelWidth(TrackViewWnd* view) {
    TrackListState* s = TrackList_State(view);
    if (!s) return 0;
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, KwGetUIFont(100));
    char level[64];
    char text[96];
    TrackList_FormatFaderValue(nullptr, KWFADERMODE_VOLUME, level, sizeof level);
    std::snprintf(text, sizeof text, "Bus %c: %s", static_cast<char>(128), level);
    SIZE a{}, b{};
    GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &a);
    GetTextExtentPoint32A(dc, "Pan: Center", 11, &b);
    // The old font is selected back before the device context is released, as GDI requires.
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    const SIZE* font = KwGetUIFontSize(100);
    const LONG wide = s->audioFaderModeCount >= 2 && font ? 3 * font->cx : 0;
    return std::max(a.cx, b.cx) + wide + 4;
}

LONG TrackList_CountFaderModes(TrackViewWnd* view, DWORD kind) {
    if (kind == KWTRACK_MIDI) return 33;
    tKWPROJECT* p = TlPane_Project(view);
    if (!p) return 1;
    const bool stereo = ProjMixer_GetMixerType(p) != 2;
    // The limits of 26 and 32 match the mode ranges 256 to 281 and 320 to 351. With 2 buses, 3 FX
    // buses and a mixer type other than 2, the count is 1 + 1 + 2 + 3 = 7. Send pans are not
    // counted.
    return 1 + (stereo ? 1 : 0) + std::min<LONG>(ProjMixer_GetNumBuses(p), 26) + std::min<LONG>(ProjMixer_GetNumFxBuses(p), 32);
}

void TrackList_SetAudioFaderMode(TrackViewWnd* view, tKWTRACK* track, LONG mode) {
    TrackListState* s = TrackList_State(view);
    if (!s) return;
    // A MIDI track changes only the MIDI mode, an audio track only the audio mode, and a null
    // track both.
    if (!track || track->kind == KWTRACK_MIDI) {
        TrackList_SetMidiFaderMode(view, track, mode);
        if (track) return;
    }
    if (mode == s->audioFaderMode) return;
    s->audioFaderMode = mode;
    const LONG count = TlPane_TrackCount(view);
    for (LONG i = 0; i < count; ++i) {
        tKWTRACK* t = TlPane_Track(view, i);
        TrackHeader* h = TrackList_GetHeader(view, i);
        if (!h || t->kind != KWTRACK_AUDIO) continue;
        // The header's mode must be set first, because the range and position are worked out from
        // it.
        h->faderMode = mode;
        TrackList_SetFaderRange(view, t);
    }
    TrackView_Invalidate(view, 0x1000);
}

void TrackList_SetMidiFaderMode(TrackViewWnd* view, tKWTRACK* track, LONG mode) {
    TrackListState* s = TrackList_State(view);
    if (!s) return;
    if (track) {
        TrackHeader* h = TrackList_GetHeader(view, TlPane_IndexOf(view, track));
        // The early return applies only when a track is given; a null track makes all MIDI headers
        // take the mode again.
        if (h && h->faderMode == mode) return;
    }
    s->midiFaderMode = mode;
    const LONG count = TlPane_TrackCount(view);
    for (LONG i = 0; i < count; ++i) {
        tKWTRACK* t = TlPane_Track(view, i);
        TrackHeader* h = TrackList_GetHeader(view, i);
        if (!h || t->kind != KWTRACK_MIDI) continue;
        h->faderMode = mode;
        TrackList_SetFaderRange(view, t);
    }
    TrackView_Invalidate(view, 0x1000);
}

// Must run before the value changes, as it saves the tracks as they are now. `track` must not be
// null. A mode without an undo action records nothing and leaves the group flag as it was.
void TrackList_BeginFaderUndo(TrackViewWnd* view, tKWTRACK* track, LONG mode) {
    TrackListState* s = TrackList_State(view);
    tKWPROJECT* p = TlPane_Project(view);
    const LONG action = UndoActionOf(track->kind, mode);
    if (!s || !p || action == 0) return;
    UndoIdSeen* ids = nullptr;
    LONG count = 0;
    // The ids of the top record are fetched before the new step is opened, so they describe the
    // step before it. The array is ours to free with GlobalFree.
    Undo_GetTopRecordIds(Project_GetUndoStore(p), action, &ids, &count);
    bool same = count > 0;
    Undo_Begin(p, action, nullptr);
    SaveForUndo(p, track, TlPane_IndexOf(view, track), ids, count, &same);
    s->flags &= ~KWTL_GROUPFADERDRAG;
    if (track->flags & KWTRACK_FLAG_SELECTED) {
        TrackHeader* dragged = TrackList_GetHeader(view, TlPane_IndexOf(view, track));
        s->groupDragStart = dragged && dragged->faderBar ? dragged->faderBar->position : 0;
        LONG group = 0;
        const LONG tracks = TlPane_TrackCount(view);
        for (LONG i = 0; i < tracks; ++i) {
            tKWTRACK* t = TlPane_Track(view, i);
            TrackHeader* h = TrackList_GetHeader(view, i);
            if (!(t->flags & KWTRACK_FLAG_SELECTED) || t->kind != track->kind || !h) continue;
            ++group;
            // Each selected track of the kind remembers its own starting value;
            // TrackList_ApplyGroupDelta adds the offset to these.
            h->groupDragStart = TrackList_GetFaderValue(mode, t);
            if (t != track) SaveForUndo(p, t, i, ids, count, &same);
        }
        // The dragged track is counted too, so two is the smallest real group.
        if (group >= 2) s->flags |= KWTL_GROUPFADERDRAG;
    }
    // The merge needs exactly the same set of tracks. If the last step held tracks 2 and 5, adding
    // track 7 clears `same`, while dragging only track 2 leaves 5 unseen; either way the step
    // stands on its own.
    if (!same || Undo_AnyIdUnseen(count, ids)) Undo_SetChanged(p);
    Undo_End(p, FALSE);
    if (ids) GlobalFree(ids);
}

void TrackList_ApplyGroupDelta(TrackViewWnd* view, tKWTRACK* dragged, LONG mode, LONG position) {
    TrackListState* s = TrackList_State(view);
    if (!s) return;
    const LONG count = TlPane_TrackCount(view);
    for (LONG i = 0; i < count; ++i) {
        tKWTRACK* t = TlPane_Track(view, i);
        TrackHeader* h = TrackList_GetHeader(view, i);
        if (t == dragged || !h || !(t->flags & KWTRACK_FLAG_SELECTED) || t->kind != dragged->kind) continue;
        // The offset is taken from the start of the drag and not from the last move. If the
        // dragged fader goes from -100 to -60, one that began at -200 goes to -160. A fader that
        // ran into its limit thus regains its distance when the drag comes back.
        TrackList_SetFaderValue(t, mode, h->groupDragStart + position - s->groupDragStart);
        TrackList_SetFaderRange(view, t);
    }
    TrackView_Invalidate(view, 0x1000);
}

static LRESULT FaderScroll(TrackViewWnd* view, UINT id, int code) {
    TrackListState* s = TrackList_State(view);
    tKWTRACK* t = TlPane_Track(view, static_cast<LONG>(id));
    TrackHeader* h = TrackList_GetHeader(view, static_cast<LONG>(id));
    if (!s || !t || !h || !h->faderBar) return 0;
    const LONG mode = h->faderMode;
    // During a group drag the step opened at its start stays in force. Opening another at the
    // release would replace the starting values before the last offset is applied.
    if ((code == kScrollDragStart || code == kScrollThumbRelease) && !(s->flags & KWTL_GROUPFADERDRAG))
        TrackList_BeginFaderUndo(view, t, mode);
    const int position = TrackbarInst_DefScrollProc(h->faderBar, code, 0, 1, 10);
    if (TrackList_SetFaderValue(t, mode, position)) {
        if (view->hwnd) InvalidateRect(view->hwnd, &h->faderLabel, FALSE);
        if (s->flags & KWTL_GROUPFADERDRAG) TrackList_ApplyGroupDelta(view, t, mode, position);
    }
    // The flag is cleared only after the group has been moved, so the final position still reaches
    // the other tracks.
    if (code == kScrollEnd || code == kScrollThumbRelease) s->flags &= ~KWTL_GROUPFADERDRAG;
    return 0;
}

// `id` is the track's index in the list, and the view's pointer comes in through the LPARAM.
LRESULT TrackList_OnFaderScroll(void*, UINT id, LPARAM view, int code, int) {
    return FaderScroll(reinterpret_cast<TrackViewWnd*>(view), id, code);
}

LRESULT TrackList_OnMidiFaderScroll(void*, UINT id, LPARAM view, int code, int) {
    return FaderScroll(reinterpret_cast<TrackViewWnd*>(view), id, code);
}

// Every header takes its kind's shared mode again, with its fader's range; the list repaints.
static void ApplySharedModes(TrackViewWnd* view, TrackListState* s) {
    const LONG count = TlPane_TrackCount(view);
    for (LONG i = 0; i < count; ++i) {
        tKWTRACK* t = TlPane_Track(view, i);
        TrackHeader* h = TrackList_GetHeader(view, i);
        if (!h) continue;
        // The shared mode is written to the header before its range is set, since SetRangeFromMode
        // reads it from there.
        h->faderMode = t->kind == KWTRACK_MIDI ? s->midiFaderMode : s->audioFaderMode;
        SetRangeFromMode(view, t);
    }
    TrackView_Invalidate(view, 0x1000);
}

void TrackList_FaderModeToEnvelope(TrackViewWnd* view, tKWTRACK* track, LONG envelopeId) {
    if (!track) return;
    LONG mode;
    // Envelope ids 4 to 29 become bus modes 256 to 281, and 65 to 96 become FX modes 320 to 351.
    // Any other id leaves the fader alone.
    if (envelopeId >= 4 && envelopeId <= 29)
        mode = 252 + envelopeId;
    else if (envelopeId >= 65 && envelopeId <= 96)
        mode = 255 + envelopeId;
    else
        return;
    // A send at silence would show an envelope the fader cannot be heard through.
    if (tKWTRACKSEND* send = TlPane_SendOf(track, mode); send && send->level == 0) {
        ProjectWriteLock lock(track->project);
        send->level = Prefs_Get()->setting10136;
    }
    // For a MIDI track this call passes the mode on to the MIDI headers, so both kinds are served
    // here.
    TrackList_SetAudioFaderMode(view, track, mode);
    TransportUI_FlushBus(track);
}

void TrackList_FixFaderModeAfterBusChange(TrackViewWnd* view, LONG k) {
    TrackListState* s = TrackList_State(view);
    if (!s) return;
    s->midiFaderMode = KWFADERMODE_VOLUME;
    const LONG mode = s->audioFaderMode;
    // With k = 3, mode 260 falls back to 258 while 257 stays. With k = 1 any bus level mode
    // returns to volume. The MIDI mode goes to volume in any case and follows the audio mode only
    // when that one was replaced.
    if (mode >= 256 && mode < 320 && mode >= 255 + k) {
        s->audioFaderMode = k == 1 ? KWFADERMODE_VOLUME : 255 + k;
        s->midiFaderMode = s->audioFaderMode;
    }
    ApplySharedModes(view, s);
}

void TrackList_FixFaderModeAfterFxChange(TrackViewWnd* view, LONG fxCount) {
    TrackListState* s = TrackList_State(view);
    if (!s) return;
    s->midiFaderMode = KWFADERMODE_VOLUME;
    const LONG mode = s->audioFaderMode;
    // With two FX buses left, mode 324 becomes 321, the last one there is; with none left the
    // fader returns to volume.
    if (mode >= 320 && mode < 384 && mode - 320 >= fxCount) {
        s->audioFaderMode = fxCount <= 0 ? KWFADERMODE_VOLUME : 319 + fxCount;
        s->midiFaderMode = s->audioFaderMode;
    }
    ApplySharedModes(view, s);
}

void TrackList_KeyFader(TrackViewWnd* view, tKWTRACK* track, UINT message, WPARAM key, LPARAM flags) {
    TrackListState* s = TrackList_State(view);
    const LONG index = TlPane_IndexOf(view, track);
    TrackHeader* h = TrackList_GetHeader(view, index);
    if (!s || !h || !h->faderBar) return;
    // One undo step for the key, over the track or its whole selection; each fader's own
    // scroll handler then applies the key, so no group delta is wanted on top.
    TrackList_BeginFaderUndo(view, track, h->faderMode);
    // TrackList_BeginFaderUndo sets this flag for a selection of two or more, so it has to be
    // cleared after that call and before the first key is sent.
    s->flags &= ~KWTL_GROUPFADERDRAG;
    const bool group = (track->flags & KWTRACK_FLAG_SELECTED) != 0;
    const LONG count = TlPane_TrackCount(view);
    for (LONG i = 0; i < count; ++i) {
        tKWTRACK* t = TlPane_Track(view, i);
        TrackHeader* th = TrackList_GetHeader(view, i);
        if (!th || !th->faderBar || t->kind != track->kind) continue;
        // The given track gets the key in any case. Others get it only if both they and the given
        // track are selected, so a key on an unselected track leaves the selection alone.
        if (t != track && !(group && (t->flags & KWTRACK_FLAG_SELECTED))) continue;
        TrackbarInst_Message(th->faderBar, message, key, flags);
    }
    TrackView_Invalidate(view, 0x1000);
}
