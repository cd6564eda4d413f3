// The track properties pages' values and edits (tppages.h).
#include "app/tracklist/props/tppages.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/trackbeatmap.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/render/stretchmarkers.h"
#include "app/tracklist/props/eventedits.h"

namespace {

// Stays null until hooks are installed, so the two setters that use it test both this pointer and
// the single hook before calling.
const TrackPropsClipHooks* g_clip = nullptr;
// In thousandths of a semitone: 24000 is 24 semitones either way.
constexpr LONG kPitchRange = 24000;
// Streams up to this length (100-ns units) cannot be beat-mapped.
constexpr LONGLONG kShortestBeatmap = 7999999;

// A track without media does not count as offline. It reads `t` unchecked, so callers rule out
// null first.
bool TpOffline(const tKWTRACK* t) {
    return t->media && (t->media->flags & KWMEDIA_OFFLINE);
}

bool TpEditable(const tKWTRACK* t) {
    return t && !EventProps_EditGuard;
}

// `top` stays -1 when there is no project or no undo store, which matches no real action and sends
// the edit down the recording path.
bool TpTopIsAction(tKWPROJECT* p, LONG action) {
    LONG top = -1;
    if (tKWUNDOSTORE* store = p ? Project_GetUndoStore(p) : nullptr) Undo_GetTopActionId(store, &top);
    return top == action;
}

// Runs `apply` as the step `action` (saving the track's part `kind` first), or inside the
// newest step when it is of the same action: then nothing new is recorded.
template <typename Fn>
HRESULT TpInStep(tKWTRACK* t, LONG action, LONG kind, bool merges, Fn&& apply) {
    tKWPROJECT* p = t->project;
    if (merges && TpTopIsAction(p, action)) {
        // Nothing is saved on this path, so undo returns to what the first change of the run
        // saved: after pitches 24000, 0 and 2500 in a row, one undo gives the pitch from before
        // 24000.
        if (p) Undo_Suspend(p, TRUE);
        const HRESULT hr = apply();
        if (p) Undo_Suspend(p, FALSE);
        return hr;
    }
    UndoEdit edit(p, action);
    // Must come before `apply`, which overwrites the values this keeps.
    if (p) Undo_SaveTrack(p, t, kind, FALSE);
    return edit.Finish(apply());
}

// The setters here call this while holding the project write lock, after their fields are changed.
void TpMarkRebuild(tKWTRACK* t, DWORD more) {
    Track_FlagRebuild(t);
    if (t->project) Project_SetChanged(t->project, KWCHG_TIMELINE | more);
}

// Rounds to nearest, so 1.0006 becomes 1001. Setters compare these whole numbers rather than
// floats, so a float's rounding error does not pass for an edit.
LONGLONG TpThousandths(double v) {
    return std::llround(v * 1000.0);
}

}  // namespace

// Keeps the pointer, not a copy: the table must outlive its use here. Null switches the hooks off.
void TrackProps_InstallClipHooks(const TrackPropsClipHooks* hooks) {
    g_clip = hooks;
}

TrackPropsRange TrackProps_PitchValue(const tKWTRACK* t) {
    return {t ? TpThousandths(t->pitch) : 0, -kPitchRange, kPitchRange};
}

BOOL TrackProps_ParsePitchText(const char* text, LONGLONG* out) {
    if (!text || !out) return FALSE;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // strtod also accepts "inf" and "nan", and turns an overflowing number into infinity; all of
    // these are refused here. `*out` is written only on success.
    if (end == text || !std::isfinite(v)) return FALSE;
    while (*end == ' ') ++end;
    if (*end) return FALSE;
    // llround(-0.4) is 0, never a negative zero.
    *out = std::clamp<LONGLONG>(TpThousandths(std::clamp(v, -24.0, 24.0)), -kPitchRange, kPitchRange);
    return TRUE;
}

TrackPropsRange TrackProps_BeatsValue(const tKWTRACK* t) {
    if (!t) return {0, 1, 1};
    // Length is in 100-ns units, 600,000,000 to a minute. For 8 s that is 0.1333 minutes: low is
    // 5.33 - 1, cut to 4, and high is 40 + 1 = 41.
    const double minutes = double(std::max<LONGLONG>(t->mediaLength, 0)) / 600000000.0;
    const LONGLONG low = std::max<LONGLONG>(1, LONGLONG(minutes * 40.0 - 1.0));
    // Never below `low`, because the setter's clamp needs an ordered pair. A length of 0 gives 1
    // to 1.
    const LONGLONG high = std::max<LONGLONG>(low, LONGLONG(minutes * 300.0 + 1.0));
    return {LONGLONG(t->loopInfo.chunk.beats), low, high};
}

TrackPropsRange TrackProps_TempoValue(const tKWTRACK* t) {
    double low = 0, high = 0;
    Beatmap_TempoRange(t, &low, &high);
    // The low end rounds up so that a value clamped to it is not under the real limit. The 1e-6
    // absorbs floating-point noise, keeping 40 BPM at 40000 instead of 40001.
    return {t ? TpThousandths(Track_GetOriginalTempo(t)) : 0, LONGLONG(std::ceil(low * 1000.0 - 1e-6)),
            TpThousandths(high)};
}

TrackPropsRange TrackProps_OffsetValue(const tKWTRACK* t) {
    LONGLONG low = 0, high = 0;
    Beatmap_OffsetRange(t, &low, &high);
    // From 100-ns units to samples: 5,000,000 is half a second, or 22050 samples at 44100 Hz.
    const LONGLONG value = t ? std::llround(double(Track_GetBeatmapOffset(t)) * 1e-7 * Beatmap_SampleRate(t)) : 0;
    return {value, low, high};
}

LONG TrackProps_RootNoteIndex(const tKWTRACK* t) {
    if (!t || !(t->loopInfo.chunk.flags & KWLOOP_ROOTNOTE)) return 0;
    // The octave is dropped: stored notes 48 and 60 both give index 1.
    return LONG(t->loopInfo.chunk.rootNote % 12) + 1;
}

BOOL TrackProps_CanBeBeatmapped(const tKWTRACK* t) {
    if (!t || !t->media) return TRUE;
    if (TpOffline(t)) return FALSE;
    const tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(t->media, KWSTREAM_AUDIO);
    // The shortest stream that passes is 8,000,000 units, 0.8 s.
    if (!s || s->length <= kShortestBeatmap) return FALSE;
    // A stream marked unusable counts only while its proxy is being built.
    return !(s->flags & KWSTREAM_UNUSABLE) || (s->flags & KWSTREAM_PROXYBUILD);
}

LONG TrackProps_GetPeakStep(tKWTRACK* t) {
    if (!t) return 0;
    // Capped before the cast, since a frame count above 31 bits would not fit a LONG.
    return LONG(std::min<int64_t>(LoopInfo_Frames(&t->loopInfo), 0x7FFFFFFF));
}

HRESULT TrackProps_SetTrackPitch(tKWTRACK* t, LONGLONG thousandths) {
    if (!TpEditable(t)) return S_FALSE;
    thousandths = std::clamp<LONGLONG>(thousandths, -kPitchRange, kPitchRange);
    if (thousandths == TpThousandths(t->pitch)) return S_FALSE;
    return TpInStep(t, KWACT_TRACK_PITCH, KWUNDO_TRACKHEADER, true, [&] {
        Track_SetPitch(t, float(double(thousandths) / 1000.0));
        return S_OK;
    });
}

HRESULT TrackProps_SetPreservePitch(tKWTRACK* t, BOOL on) {
    if (!TpEditable(t)) return S_FALSE;
    const bool now = (t->flags & KWTRACK_FLAG_PRESERVEPITCH) != 0;
    // `on` may be any nonzero value, so it is reduced to a bool before the comparison.
    if (now == (on != FALSE)) return S_FALSE;
    return TpInStep(t, KWACT_TP_PRESERVEPITCH, KWUNDO_TRACKHEADER, false, [&] {
        ProjectWriteLock lock(t->project);
        if (on)
            t->flags |= KWTRACK_FLAG_PRESERVEPITCH;
        else
            t->flags &= ~KWTRACK_FLAG_PRESERVEPITCH;
        TpMarkRebuild(t, 0);
        return S_OK;
    });
}

HRESULT TrackProps_SetRootNote(tKWTRACK* t, LONG index) {
    // Index 0 means no transposing, 1 to 12 are the notes.
    if (!TpEditable(t) || TpOffline(t) || index < 0 || index > 12) return S_FALSE;
    if (index == TrackProps_RootNoteIndex(t)) return S_FALSE;
    return TpInStep(t, KWACT_TP_ROOTNOTE, KWUNDO_TRACKLOOPINFO, false, [&] {
        ProjectWriteLock lock(t->project);
        tKWLOOPCHUNK& c = t->loopInfo.chunk;
        if (index == 0) {
            c.flags &= ~KWLOOP_ROOTNOTE;
        } else {
            // Index 1 stores 48 and index 12 stores 59, which TrackProps_RootNoteIndex maps back
            // to the same index.
            c.rootNote = uint16_t(47 + index);
            c.flags |= KWLOOP_ROOTNOTE;
        }
        LoopInfo_AssignId(&t->loopInfo);
        TpMarkRebuild(t, 0);
        return S_OK;
    });
}

HRESULT TrackProps_SetBeats(tKWTRACK* t, LONGLONG beats) {
    // Loop tracks only: on a beat-mapped track with KWLOOP_BEATMAPOFFSET set, the same `beats`
    // field holds the offset, and a beat count would overwrite it.
    if (!TpEditable(t) || TpOffline(t) || t->trackType != KWTRACKTYPE_LOOP) return S_FALSE;
    const TrackPropsRange r = TrackProps_BeatsValue(t);
    beats = std::clamp(beats, r.low, r.high);
    if (beats == r.value) return S_FALSE;
    return TpInStep(t, KWACT_TP_BEATS, KWUNDO_TRACKLOOPINFO, true, [&] {
        ProjectWriteLock lock(t->project);
        t->loopInfo.chunk.beats = uint32_t(beats);
        const HRESULT hr = LoopInfo_Frames(&t->loopInfo) > 0 ? Stretch_BuildMarkerSegments(&t->loopInfo, 0, nullptr) : S_OK;
        TpMarkRebuild(t, KWCHG_TRACKPITCH);
        // Other success codes become S_OK, so the step is not finished with S_FALSE after the
        // beats have changed.
        return FAILED(hr) ? hr : S_OK;
    });
}

HRESULT TrackProps_SetStretchWord(tKWTRACK* t, int word, LONG value) {
    if (!TpEditable(t) || TpOffline(t)) return S_FALSE;
    tKWSTRETCHMARKERS& s = t->loopInfo.markers;
    uint32_t* field = word == 2 ? &s.stretchMode : word == 3 ? &s.sensitivity : word == 4 ? &s.gridResolution : nullptr;
    if (!field) return E_INVALIDARG;
    // Stretch mode runs 1 to 3, sensitivity 0 to 100, grid resolution 0 to 6.
    const LONG low = word == 2 ? 1 : 0, high = word == 2 ? 3 : word == 3 ? 100 : 6;
    // Clamped while still signed; a negative value cast to uint32_t first would turn huge. A
    // sensitivity of 250 becomes 100.
    value = std::clamp(value, low, high);
    if (*field == uint32_t(value)) return S_FALSE;
    // The three words share one action, so changing the mode right after the sensitivity joins the
    // same undo step.
    return TpInStep(t, KWACT_TP_STRETCHINFO, KWUNDO_TRACKSTRETCH, true, [&] {
        ProjectWriteLock lock(t->project);
        *field = uint32_t(value);
        const HRESULT hr = LoopInfo_Frames(&t->loopInfo) > 0 ? Stretch_BuildMarkerSegments(&t->loopInfo, 0, nullptr) : S_OK;
        TpMarkRebuild(t, 0);
        return FAILED(hr) ? hr : S_OK;
    });
}

HRESULT TrackProps_SetOriginalTempo(tKWTRACK* t, LONGLONG thousandths, BOOL notify) {
    if (!TpEditable(t) || TpOffline(t)) return S_FALSE;
    const TrackPropsRange r = TrackProps_TempoValue(t);
    thousandths = std::clamp(thousandths, r.low, r.high);
    HRESULT hr = S_FALSE;
    if (thousandths != r.value) {
        hr = TpInStep(t, KWACT_TP_TEMPO, KWUNDO_TRACKLOOPINFO, true, [&] {
            Track_SetOriginalTempo(t, float(double(thousandths) / 1000.0));
            if (t->project) Project_SetChanged(t->project, KWCHG_TRACKPITCH);
            return S_OK;
        });
    }
    // Runs even when the tempo did not change and S_FALSE is returned. It passes the tempo read
    // back from the track, not the one asked for.
    if (g_clip && g_clip->setTempo) g_clip->setTempo(t, Track_GetOriginalTempo(t), notify);
    return hr;
}

HRESULT TrackProps_SetDownbeatOffset(tKWTRACK* t, LONGLONG samples) {
    if (!TpEditable(t) || TpOffline(t)) return S_FALSE;
    const TrackPropsRange r = TrackProps_OffsetValue(t);
    samples = std::clamp(samples, r.low, r.high);
    // Computed from the clamped samples: 22050 at 44100 Hz gives 5,000,000 units.
    const LONGLONG time = std::llround(double(samples) / Beatmap_SampleRate(t) * 10000000.0);
    HRESULT hr = S_FALSE;
    // Compared in samples, so a stored time that falls between two samples is not rewritten when
    // its displayed value is entered again.
    if (samples != r.value) {
        hr = TpInStep(t, KWACT_TP_DOWNBEAT, KWUNDO_TRACKLOOPINFO, true, [&] {
            Track_SetBeatmapOffset(t, time, TRUE);
            if (t->project) Project_SetChanged(t->project, KWCHG_TRACKPITCH);
            return S_OK;
        });
    }
    if (g_clip && g_clip->setOffset) g_clip->setOffset(t, Track_GetBeatmapOffset(t));
    return hr;
}
