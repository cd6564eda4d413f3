// Track media changes: the type a media suggests (a beat-mapped media without loop
// information plays as a one-shot), event lengths turned between ticks and time whenever a
// track leaves or becomes a one-shot, and the loop memory question. The media itself is
// replaced by the media library through the service table.
#include "app/project/model/trackmedia.h"

#include "app/project/model/event.h"
#include "app/project/model/media_services.h"
#include "app/project/model/midi_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/printf.h"
#include "platform/dialog.h"
#include "platform/mmreg.h"

namespace {

DWORD StreamTypeOfKind(DWORD kind) {
    return kind == KWTRACK_MIDI ? KWSTREAM_MIDI : KWSTREAM_AUDIO;
}

// The type a media gives a track: its loop information's, with a beat-mapped media that has
// none taken as a one-shot.
HRESULT TypeFromMedia(const tKWMEDIA* media, LONG* type, BOOL* noLoopInfo) {
    BOOL none = FALSE;
    HRESULT hr = MediaServices_GetDefaultTrackType(media, type, &none);
    if (FAILED(hr)) return hr;
    if (*type == KWTRACKTYPE_BEATMAPPED && none) *type = KWTRACKTYPE_ONESHOT;
    if (noLoopInfo) *noLoopInfo = none;
    return hr;
}

// Replaces the media and keeps event lengths in the unit of the new type.
HRESULT ReplaceKeepingLengths(tKWTRACK* t, tKWMEDIA* media, DWORD type) {
    const DWORD old = t->trackType;
    if (old == KWTRACKTYPE_ONESHOT && type != KWTRACKTYPE_ONESHOT) Track_EventLengthsToTicks(t);
    HRESULT hr = MediaServices_ReplaceTrackMedia(t, media, type);
    if (FAILED(hr)) {
        if (old == KWTRACKTYPE_ONESHOT && type != KWTRACKTYPE_ONESHOT) Track_EventLengthsToTime(t);
        return hr;
    }
    if (old != KWTRACKTYPE_ONESHOT && type == KWTRACKTYPE_ONESHOT) Track_EventLengthsToTime(t);
    Track_FlagRebuild(t);
    return hr;
}

}  // namespace

LONGLONG Track_GetAudioBytes(const tKWTRACK* t) {
    const tKWMEDIASTREAM* s = t && t->media ? Media_GetFirstStreamOfType(t->media, KWSTREAM_AUDIO) : nullptr;
    if (!s || Media_IsStreamOffline(s)) return 0;
    DWORD rate = s->sampleRate, align = s->blockAlign;
    if ((!rate || !align) && s->format) {
        const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(s->format);
        rate = wfx->nSamplesPerSec;
        align = wfx->nBlockAlign;
    }
    if (!rate || !align || s->length <= 0) return 0;
    const LONGLONG frames = static_cast<LONGLONG>(static_cast<double>(s->length) * rate / 10000000.0 + 0.5);
    return frames * align;
}

HRESULT Track_AssignMedia(tKWTRACK* t, tKWMEDIA* media, LONG_PTR value1, LONG_PTR value2, BOOL load) {
    if (!t || !media) return E_POINTER;
    if (!Media_GetFirstStreamOfType(media, StreamTypeOfKind(t->kind))) return KWERR_NOMEDIASTREAM;
    // The global pool keeps the media alive while it is prepared for the track.
    tKWMEDIAPOOL* global = MediaServices_GetGlobalPool();
    if (global) MediaPool_AddRef(global, media);
    LONG type = static_cast<LONG>(t->trackType);
    HRESULT hr = S_OK;
    if (!load || value1) hr = TypeFromMedia(media, &type, nullptr);
    if (SUCCEEDED(hr)) {
        ProjectWriteLock lock(t->project);
        const DWORD old = t->trackType;
        if (old == KWTRACKTYPE_ONESHOT && type != KWTRACKTYPE_ONESHOT) Track_EventLengthsToTicks(t);
        hr = Cmd_ReplaceTrackMedia(t, media, static_cast<DWORD>(type), nullptr, value1 != 0, value2 != 0);
        if (SUCCEEDED(hr) && old != KWTRACKTYPE_ONESHOT && type == KWTRACKTYPE_ONESHOT) Track_EventLengthsToTime(t);
        if (FAILED(hr) && old == KWTRACKTYPE_ONESHOT && type != KWTRACKTYPE_ONESHOT) Track_EventLengthsToTime(t);
    }
    if (SUCCEEDED(hr) && load) hr = MediaServices_QueueMediaLoad(t, TRUE);
    if (global) MediaPool_Release(global, media);
    return hr;
}

HRESULT Track_ConvertToLoop(tKWTRACK* t) {
    if (!t || t->kind != KWTRACK_AUDIO) return E_INVALIDARG;
    ProjectWriteLock lock(t->project);
    if (t->trackType == KWTRACKTYPE_BEATMAPPED) Track_AddBeatmapOffsetToEvents(t);
    return ReplaceKeepingLengths(t, t->media, KWTRACKTYPE_LOOP);
}

HRESULT Track_ConvertToOneShot(tKWTRACK* t) {
    if (!t || t->kind != KWTRACK_AUDIO) return E_INVALIDARG;
    if (t->trackType != KWTRACKTYPE_LOOP && t->trackType != KWTRACKTYPE_BEATMAPPED) return E_INVALIDARG;
    ProjectWriteLock lock(t->project);
    if (t->trackType == KWTRACKTYPE_BEATMAPPED) Track_AddBeatmapOffsetToEvents(t);
    return ReplaceKeepingLengths(t, t->media, KWTRACKTYPE_ONESHOT);
}

HRESULT Track_ConfirmLoopMemory(tKWTRACK* t, DWORD newType, BOOL ask, LONG_PTR* out) {
    if (out) *out = 0;
    if (!t || t->trackType == newType) return S_OK;
    if (newType > KWTRACKTYPE_BEATMAPPED) return E_INVALIDARG;
    if (newType == KWTRACKTYPE_LOOP && ask) {
        const LONGLONG bytes = Track_GetAudioBytes(t);
        if (bytes > KWLOOP_ASK_BYTES) {
            // The size in tenths of a megabyte, shown with one decimal ("$.1z").
            const LONGLONG tenths = bytes / 102400 > 0x7FFFFFFF ? 0x7FFFFFFF : bytes / 102400;
            const int answer = KwMsgBox(nullptr, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, App_GetString(2151),
                                        Track_GetDisplayName(t), static_cast<int>(tenths));
            if (answer != IDYES) return KWERR_CANCELLED;
        }
    }
    // The media opened for the track with the new type: the job's completion gives the track
    // that type with the loop information it prepared.
    if (!t->media || t->kind != KWTRACK_AUDIO) return S_OK;
    tKWLOOPINFO head = t->loopInfo;  // read only: the job copies the head and the markers
    if (newType == KWTRACKTYPE_ONESHOT)
        LoopInfo_SetOneShot(&head.chunk);
    else if (newType == KWTRACKTYPE_BEATMAPPED)
        LoopInfo_SetBeatmapped(&head.chunk);
    else
        LoopInfo_SetLoop(&head.chunk);
    return MediaServices_QueueOpenForTrack(t, &head);
}

HRESULT Track_ApplyMediaLoopInfo(tKWTRACK* t, BOOL* oneShot) {
    if (!t || (t->trackType != KWTRACKTYPE_LOOP && t->trackType != KWTRACKTYPE_ONESHOT)) return E_INVALIDARG;
    LONG type = KWTRACKTYPE_ONESHOT;
    BOOL noLoopInfo = FALSE;
    HRESULT hr = MediaServices_GetDefaultTrackType(t->media, &type, &noLoopInfo);
    if (FAILED(hr)) return hr;
    ProjectWriteLock lock(t->project);
    // A beat-mapped media with its own loop information keeps its tempo; any other media takes
    // the tempo the track plays at now.
    const bool keepsOwnTempo = type == KWTRACKTYPE_BEATMAPPED && !noLoopInfo;
    double tempo = 0;
    if (!keepsOwnTempo) {
        tempo = t->trackType == KWTRACKTYPE_ONESHOT ? Project_GetStartBpm(t->project) : Track_GetTempo(t);
        if (type == KWTRACKTYPE_BEATMAPPED) type = KWTRACKTYPE_ONESHOT;
    }
    hr = ReplaceKeepingLengths(t, t->media, static_cast<DWORD>(type));
    if (Prefs_Get()->preservePitchBeatmapped)
        t->flags |= KWTRACK_FLAG_PRESERVEPITCH;
    else
        t->flags &= ~KWTRACK_FLAG_PRESERVEPITCH;
    if (!keepsOwnTempo) {
        Track_SetOriginalTempo(t, static_cast<float>(tempo));
        Track_SetBeatmapOffset(t, 0, FALSE);
        if (oneShot && type == KWTRACKTYPE_ONESHOT) *oneShot = TRUE;
    }
    Track_SubtractFromEventOffsets(t, t->trackType == KWTRACKTYPE_BEATMAPPED ? Track_GetBeatmapOffset(t) : 0);
    return hr;
}

bool Project_HasRenderableContent(tKWPROJECT* p) {
    if (!p) return false;
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i) {
        const tKWTRACK* t = Project_GetTrack(p, i);
        if (t->kind == KWTRACK_AUDIO && p->lengthTicks > 0) return true;
        const auto* o = static_cast<tKWMIDIOBJECT*>(t->kind == KWTRACK_MIDI ? t->midiObject : nullptr);
        if (o && o->ops->getPortState(const_cast<tKWMIDIOBJECT*>(o)) == 3) return true;
    }
    return false;
}

void Project_InvalidateChangedMediaEvents(tKWPROJECT* p) {
    if (!p) return;
    ProjectWriteLock lock(p);
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        if (t->kind != KWTRACK_AUDIO || !t->media || !(t->media->flags & KWMEDIA_CHANGED)) continue;
        // The render side keeps what it built for an event behind the event's render block;
        // its release routine drops it, and the rebuilt timeline makes it anew.
        for (LONG k = 0; k < Track_GetEventCount(t); ++k) {
            tKWEVENT* e = Track_GetEvent(t, k);
            if (e->renderBlock.release) e->renderBlock.release(e);
        }
        Track_FlagRebuild(t);
    }
}

void Project_ReloadChangedMedia(tKWPROJECT* p) {
    if (!p) return;
    ProjectWriteLock lock(p);
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        tKWMEDIA* m = t->media;
        if (!m || !(m->flags & KWMEDIA_CHANGED)) continue;
        if (m->flags & KWMEDIA_OFFLINE)
            MediaServices_ReplaceTrackMedia(t, nullptr, t->trackType);
        else if (t->trackType == KWTRACKTYPE_LOOP)
            Track_AssignMedia(t, m, 0, 0, FALSE);
    }
}

HRESULT Project_LoadPendingMedia(tKWPROJECT* p) {
    if (!p) return E_POINTER;
    HRESULT result = S_OK;
    const LONG n = Project_GetTrackCount(p);
    for (LONG i = 0; i < n; ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        if (!t || !t->mediaLoadPending) continue;
        t->mediaLoadPending = FALSE;
        const HRESULT hr = MediaServices_QueueMediaLoad(t, FALSE);
        if (FAILED(hr)) result = hr;
    }
    return result;
}
