// Beat-mapped tracks' tempo and offset ranges (trackbeatmap.h).
#include "app/project/model/trackbeatmap.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "app/project/model/media_services.h"
#include "app/project/model/track.h"

namespace {

// Gives the first audio stream only when both the media and that stream are online, so a null
// result covers every case in which the length can't be relied on.
const tKWMEDIASTREAM* BeatmapUsableAudio(const tKWTRACK* t) {
    if (!t || !t->media || (t->media->flags & KWMEDIA_OFFLINE)) return nullptr;
    const tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(t->media, KWSTREAM_AUDIO);
    return s && !Media_IsStreamOffline(s) ? s : nullptr;
}

}  // namespace

LONGLONG Beatmap_MeasureLength(double bpm) {
    // Written as a negated test so that NaN takes the fallback too.
    if (!(bpm > 0.0)) return 20000000;
    // Four beats of 60 s in 100-ns units make 2.4e9, so 100 BPM gives 24,000,000, or 2.4 s.
    return std::llround(2.4e9 / bpm);
}

double Beatmap_SampleRate(const tKWTRACK* t) {
    const tKWMEDIASTREAM* s = t && t->media ? Media_GetFirstStreamOfType(t->media, KWSTREAM_AUDIO) : nullptr;
    return s && s->sampleRate ? double(s->sampleRate) : 44100.0;
}

void Beatmap_TempoRange(const tKWTRACK* t, double* low, double* high) {
    double lo = KWBEATMAP_MIN_TEMPO;
    const LONGLONG after = t ? t->mediaLength - Track_GetBeatmapOffset(t) : 0;
    // Nothing after the offset leaves no measure to fit: only the lower bound applies.
    if (after > 0) lo = std::max(lo, 2.4e9 / double(after));
    // With 1 s left after the offset the low limit is 240 BPM; with 0.4 s it would be 600 and is
    // cut to 300.
    if (low) *low = std::min(lo, KWBEATMAP_MAX_TEMPO);
    if (high) *high = KWBEATMAP_MAX_TEMPO;
}

void Beatmap_OffsetRange(const tKWTRACK* t, LONGLONG* low, LONGLONG* high) {
    if (low) *low = 0;
    if (!high) return;
    *high = LLONG_MAX;
    if (!BeatmapUsableAudio(t)) return;
    // Media of 10 s at 120 BPM leaves 80,000,000 units, which is 352,800 samples at 44,100 Hz.
    const LONGLONG room = t->mediaLength - Beatmap_MeasureLength(Track_GetOriginalTempo(t));
    *high = room > 0 ? std::llround(double(room) * 1e-7 * Beatmap_SampleRate(t)) : 0;
}

BOOL Beatmap_CorrectStoredValues(tKWTRACK* t, double defaultTempo) {
    if (!t || t->kind != KWTRACK_AUDIO || t->trackType != KWTRACKTYPE_BEATMAPPED) return FALSE;
    BOOL changed = FALSE;
    double low = 0, high = 0;
    Beatmap_TempoRange(t, &low, &high);
    const double tempo = Track_GetOriginalTempo(t);
    // The negated form also catches a NaN tempo, which fails both comparisons.
    if (!(tempo >= low && tempo <= high)) {
        const double fallback = std::isfinite(defaultTempo) ? std::max(low, defaultTempo) : low;
        t->loopInfo.chunk.tempo = float(std::min(fallback, high));
        changed = TRUE;
    }
    LONGLONG lo = 0, hi = 0;
    // The offset's upper limit depends on the original tempo, so the tempo is put right first.
    Beatmap_OffsetRange(t, &lo, &hi);
    // Converted from 100-ns units to samples, the unit of the range.
    const LONGLONG offset = std::llround(double(Track_GetBeatmapOffset(t)) * 1e-7 * Beatmap_SampleRate(t));
    if (offset < lo || offset > hi) {
        t->loopInfo.chunk.beats = 0;
        changed = TRUE;
    }
    if (changed) Track_FlagRebuild(t);
    return changed;
}
