/*
 * Converts between measure length and tempo, builds and frees the state shared by the wizard and
 * the analysis jobs, and writes a finished state into its track. The analysis context inside the
 * state points back at the state's own fields, so estimates land there directly and the state must
 * not be copied or moved. Applying a result changes track and tempo map inside one undo edit and
 * saves to the file only after that edit is finished.
 */
#include "app/beatmap/beatmapper.h"

#include <cmath>
#include <new>

#include "app/beatmap/beatdetect.h"
#include "app/project/media/bgops.h"
#include "app/project/media/medialoop.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/render/loopinfo.h"
#include "kernel/engine/transport/engineapi.h"

namespace {
constexpr DWORD kPreservePitchFlag = 1u << 22;
HWND g_wizardWindow = nullptr;
}  // namespace

HWND BeatMapper_GetWizardWindow() {
    return g_wizardWindow;
}

void BeatMapper_SetWizardWindow(HWND window) {
    g_wizardWindow = window;
}

double BeatMapper_TempoFromMeasure(LONGLONG measureLength) {
    // The constant is four beats times 60 seconds in 100-ns units: a measure of 20,000,000 (2 s)
    // gives 120 bpm.
    return measureLength > 0 ? 2400000000.0 / double(measureLength) : 0.0;
}

LONGLONG BeatMapper_MeasureFromTempo(double bpm) {
    return bpm > 0 ? LONGLONG(std::llround(2400000000.0 / bpm)) : 0;
}

BeatMapperState* BeatMapper_CreateState(tKWTRACK* track, BOOL fromCommand) {
    auto* s = new (std::nothrow) BeatMapperState{};
    if (!s) return nullptr;
    s->track = track;
    s->media = track ? track->media : nullptr;
    if (tKWMEDIASTREAM* st = s->media ? Media_GetFirstStreamOfType(s->media, KWSTREAM_AUDIO) : nullptr)
        s->mediaLength = st->length;
    s->downbeatOffset = track ? Track_GetBeatmapOffset(track) : 0;
    s->measureLength = track ? BeatMapper_MeasureFromTempo(Track_GetOriginalTempo(track)) : 0;
    s->analysis.media = s->media;
    s->analysis.snapOffset = s->analysis.offset = &s->downbeatOffset;
    s->analysis.measureLength = &s->measureLength;
    s->fromCommand = fromCommand;
    return s;
}

void BeatMapper_FreeState(BeatMapperState* s) {
    if (!s) return;
    // A detection or extrapolation job writes into the state until its completion. Only the
    // wizard's own jobs are cancelled: a render or a save queued beside them goes on.
    if (BeatDetect_CancelJobs()) BgOps_WaitUntilIdle();
    // The list and the state may go only after the wait above, since a running job still holds
    // pointers to both.
    BeatDetect_DestroyList(&s->analysis);
    delete s;
}

HRESULT BeatMapper_ApplyResult(BeatMapperState* s, LONGLONG tempoTick) {
    if (!s || !s->track) return E_POINTER;
    // Checked before the undo edit opens, so a refused length leaves neither a change nor an undo
    // step.
    if (s->measureLength < KWBEATMAP_MIN_MEASURE || s->measureLength > KWBEATMAP_MAX_MEASURE) return E_INVALIDARG;
    tKWTRACK* t = s->track;
    tKWPROJECT* p = t->project;
    const float tempo = float(BeatMapper_TempoFromMeasure(s->measureLength));
    HRESULT hr = S_OK;
    {
        UndoEdit edit(p, KWACT_BEATMAP_TEMPO);
        if (p) Undo_SaveTrack(p, t, KWUNDO_TRACK, TRUE);
        LONG index = -1;
        if (p && s->changeProjectTempo) {
            TempoMap_FindChangeIndex(&p->tempoMap, tempoTick, &index);
            Undo_SaveTempoMap(p, index, 0x2A | (index < 0 ? 1 : 0));
        }
        // A track that is already beat-mapped skips the conversion; hr stays S_OK and the new
        // tempo, offset and flag are still written below.
        if (t->trackType != KWTRACKTYPE_BEATMAPPED) hr = Track_ChangeType(t, t->trackType, KWTRACKTYPE_BEATMAPPED);
        if (SUCCEEDED(hr)) {
            {
                ProjectWriteLock lock(p);
                t->trackType = KWTRACKTYPE_BEATMAPPED;
            }
            LoopInfo_SetBeatmapped(&t->loopInfo.chunk);
            Track_SetOriginalTempo(t, tempo);
            Track_SetBeatmapOffset(t, s->downbeatOffset, FALSE);
            Track_SetFlags(t, s->preservePitch ? kPreservePitchFlag : 0, kPreservePitchFlag);
        }
        if (SUCCEEDED(hr) && p && s->changeProjectTempo) {
            ProjectWriteLock lock(p);
            // Microseconds per beat: 120 bpm gives 500,000.
            const LONG micros = LONG(std::lround(60000000.0 / tempo));
            // Tries to alter a tempo change already at this tick and inserts a new one only when
            // that fails.
            hr = TempoMap_SetChangeFields(&p->tempoMap, tempoTick, micros, 0, 0);
            if (FAILED(hr)) hr = TempoMap_InsertChange(&p->tempoMap, tempoTick, DWORD(micros), 0, 0);
            Project_SetChanged(p, 0x800 | 0x200000);
        }
        hr = edit.Finish(hr);
    }
    // A failed save changes the returned code only; the track and tempo changes of the finished
    // edit stay.
    if (SUCCEEDED(hr) && s->saveWithFile && s->media) {
        // The save closes the media's streams and opens them again: play must not read them
        // meanwhile.
        Transport_Suspend();
        hr = Media_SaveLoopInfo(s->media, &t->loopInfo.chunk, nullptr);
        Transport_Resume(0);
    }
    if (p) Project_SetChanged(p, 0x4000000);
    return hr;
}
