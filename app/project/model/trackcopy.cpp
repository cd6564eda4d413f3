// Duplicating a track: a new track at an index with the source's settings, loop information,
// mix block, markers, events and FX (re-created by class id, bypass kept), a fresh id and the
// name "Copy of " and the source's name. Copies field by field in memory; the copy through
// the track record's stream form belongs with the track record persistence. UI thread.
#include <cstring>
#include <string>

#include "app/project/model/event.h"
#include "app/project/model/markers.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "app/project/model/trackfx.h"
#include "app/project/model/undo_services.h"

namespace {

HRESULT CopySettings(tKWTRACK* d, const tKWTRACK* s) {
    d->trackType = s->trackType;
    d->flags = (s->flags & ~(KWTRACK_FLAG_REMOVED | KWTRACK_FLAG_SELECTED)) | KWTRACK_FLAG_REBUILD;
    d->pitch = s->pitch;
    d->volume = s->volume;
    d->mixFloat2 = s->mixFloat2;
    std::memcpy(d->mixPrefs, s->mixPrefs, sizeof(d->mixPrefs));
    std::memcpy(d->fxSends, s->fxSends, sizeof(d->fxSends));
    std::memcpy(d->busSends, s->busSends, sizeof(d->busSends));
    std::memcpy(d->mixPrefs2, s->mixPrefs2, sizeof(d->mixPrefs2));
    d->colourIndex = s->colourIndex;
    d->height = s->height;
    const DWORD id = d->loopInfo.id;
    d->loopInfo = s->loopInfo;
    d->loopInfo.id = id;
    // The copy gets marker lists of its own; its slices are built again when its media loads.
    // Sharing either with the source would free them twice.
    d->loopInfo.slices = nullptr;
    d->loopInfo.markers.beatPoints = nullptr;
    d->loopInfo.markers.markers = nullptr;
    const HRESULT hr = Stretch_CopyMarkerSet(&d->loopInfo.markers, &s->loopInfo.markers);
    d->mediaLength = s->mediaLength;
    if (s->media) {
        d->media = s->media;
        if (d->project) MediaPool_AddRef(&d->project->mediaPool, d->media);
    }
    return hr;
}

HRESULT CopyEvents(tKWPROJECT* p, tKWTRACK* d, const tKWTRACK* s) {
    for (LONG i = 0; i < Track_GetEventCount(s); ++i) {
        const tKWEVENT* e = Track_GetEvent(s, i);
        tKWEVENT* c = nullptr;
        HRESULT hr = Event_Create(&c, p, d, e->start, 0, e->mediaOffset, FALSE);
        if (FAILED(hr)) return hr;
        c->length = e->length;  // as stored: a time span on one-shot tracks
        c->flags = e->flags;
        c->pitch = e->pitch;
        c->rate = e->rate;
        c->snapOffset = e->snapOffset;
        c->fades = e->fades;
    }
    return Track_SortEvents(d);
}

HRESULT CopyMarkers(tKWTRACK* d, tKWTRACK* s) {
    for (LONG i = 0; s->markers && i < s->markers->nItems; ++i) {
        const _kwtrelmarker* m = Marker_Get(s->markers, i);
        HRESULT hr = Marker_Insert(d->markers, -1, m->position, m->length, m->number, m->flags, m->name,
                                   m->comment ? Marker_GetComment(m) : nullptr, nullptr);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

void CopyFx(tKWPROJECT* p, tKWTRACK* d, const tKWTRACK* s) {
    for (LONG i = 0; i < Track_GetFxCount(s); ++i) {
        const tKWTRACKFX* e = Track_GetFxEntry(s, i);
        if (!e || FAILED(Track_AddFxByClsid(p, d, e->clsid))) continue;
        if (e->flags & KWFX_BYPASSED) Track_SetFxBypass(d, Track_GetFxCount(d) - 1, TRUE);
    }
}

}  // namespace

HRESULT Project_DuplicateTrack(tKWPROJECT* p, tKWTRACK* s, tKWTRACK** out, LONG index) {
    if (out) *out = nullptr;
    if (!p || !s) return E_INVALIDARG;
    std::string name;
    if (s->name) {
        name = std::string(App_GetString(1457)) + s->name;
    }
    UndoEdit edit(p, KWACT_DUPLICATE_TRACK);
    ProjectWriteLock lock(p);
    tKWTRACK* d = nullptr;
    HRESULT hr = Track_Insert(&d, p, s->kind, p->tracks, index, s->name ? name.c_str() : nullptr);
    if (FAILED(hr)) return edit.Finish(hr);
    if (s->name && !d->name) hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = Track_Attach(p, d, FALSE);
    if (SUCCEEDED(hr)) {
        hr = CopySettings(d, s);
        if (SUCCEEDED(hr)) hr = CopyEvents(p, d, s);
    }
    if (SUCCEEDED(hr)) hr = CopyMarkers(d, s);
    if (FAILED(hr)) return edit.Finish(hr);  // rolled back: the new track goes again
    CopyFx(p, d, s);
    Track_FlagRebuild(d);
    MediaServices_QueueMediaLoad(d, FALSE);
    if (out) *out = d;
    return S_OK;
}
