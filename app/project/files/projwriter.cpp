// Writing the project file list by list, and the save that never destroys the previous file.
#include "app/project/files/projwriter.h"

#include <cstring>
#include <string>

#include "app/project/files/mediaref.h"
#include "app/project/files/mixerlink.h"
#include "app/project/files/projrecords.h"
#include "app/project/files/trackrecords.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/event.h"
#include "app/project/model/markers.h"
#include "app/project/model/midi_services.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/trackfx.h"
#include "kernel/media/chunks/riff64.h"
#include "platform/files.h"
#include "platform/handle.h"

HRESULT ProjFile_SetProgress(BackgroundJob* job, LONG percent) {
    if (!job) return S_OK;
    BgOps_SetProgress(job, percent);
    return BgOps_IsCancelled(job) ? KWERR_CANCELLED : S_OK;
}

namespace {

template <typename Fn>
HRESULT WriteList(HANDLE f, const GUID& type, Fn&& body) {
    ULONGLONG at = 0;
    HRESULT hr = riff64_PrepareList(f, type, &at);
    if (FAILED(hr)) return hr;
    hr = body();
    if (FAILED(hr)) return hr;
    return riff64_CompleteChunk(f, at);
}

// A list whose one chunk holds the object's record.
HRESULT WriteListOfOne(HANDLE f, IStream* s, const GUID& type, const GUID& chunk, void* object) {
    return WriteList(f, type, [&] { return ProjFile_WriteObjectChunk(f, s, chunk, object); });
}

// A list of `count` parts, each written by `part`(index); left out when there is none.
template <typename Fn>
HRESULT WriteListOf(HANDLE f, const GUID& type, LONG count, Fn&& part) {
    if (count <= 0) return S_OK;
    return WriteList(f, type, [&] {
        for (LONG i = 0; i < count; ++i) {
            HRESULT hr = part(i);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    });
}

// A list with one chunk per item of a model list.
template <typename Item>
HRESULT WriteListOfEach(HANDLE f, IStream* s, const GUID& type, const GUID& chunk, tKWLIST* items) {
    return WriteListOf(f, type, items ? items->nItems : 0, [&](LONG i) {
        return ProjFile_WriteObjectChunk(f, s, chunk, static_cast<Item*>(KwList_ItemPtr(items, i)));
    });
}

}  // namespace

HRESULT ProjFile_PersistChunkObject(IStream* st, const GUID& id, void* object) {
    if (!st || !object) return E_INVALIDARG;
    if (id == KWPF_HEADER) return Project_PersistHeader(static_cast<tKWPROJECT*>(object), st, FALSE);
    if (id == KWPF_MARKER) return Marker_Persist(static_cast<const _kwtrelmarker*>(object), st, FALSE);
    if (id == KWPF_SUMMARY) return static_cast<_summarylisttag*>(object)->Persist(st, FALSE);
    if (id == KWPF_TRACK) return Track_Persist(static_cast<tKWTRACK*>(object), st, FALSE, FALSE);
    if (id == KWPF_MIX) return Track_PersistFxChain(static_cast<tKWTRACK*>(object), st, FALSE);
    if (id == KWPF_FX) return FxItem_Persist(static_cast<const tKWTRACKFX*>(object), st);
    if (id == KWPF_LOOPINFO) return LoopInfo_Persist(static_cast<const tKWLOOPINFO*>(object), st, FALSE);
    if (id == KWPF_STRETCHBLOCK)
        return StretchMarkers_Persist(static_cast<const tKWSTRETCHMARKERS*>(object), st, FALSE);
    if (id == KWPF_STRETCHMARKER) return StretchMarker_Persist(static_cast<const StretchMarker*>(object), st);
    if (id == KWPF_STRETCHMARKER2) return StretchMarker2_Persist(static_cast<const BeatPoint*>(object), st);
    if (id == KWPF_EVENT) return Event_Persist(static_cast<const tKWEVENT*>(object), st, FALSE);
    if (id == KWPF_ENVSET) return Track_PersistEnvelope(static_cast<const EnvelopeSet*>(object), st, FALSE);
    if (id == KWPF_ENVELOPE) return Envelope_Persist(static_cast<const Envelope*>(object), st);
    if (id == KWPF_VIDEO) return ProjectVideo_Persist(static_cast<const tKWPROJECTVIDEO*>(object), st);
    if (id == KWPF_TEMPOMAP) return TempoMap_Persist(static_cast<const KwTrel_TempoMap*>(object), st);
    if (id == KWPF_TEMPOCHANGES) return TempoEvent_Persist(static_cast<const KwTrel_TempoEvent*>(object), st);
    if (id == KWPF_MIDIDATA) {
        auto* o = static_cast<tKWMIDIOBJECT*>(object);
        return o->ops->persist(o, st, FALSE);
    }
    return E_UNEXPECTED;  // the media list writes its references itself
}

HRESULT ProjFile_WriteObjectChunk(HANDLE f, IStream* s, const GUID& id, void* object) {
    ULONGLONG at = 0;
    HRESULT hr = riff64_PrepareChunk(f, id, &at);
    if (FAILED(hr)) return hr;
    hr = ProjFile_PersistChunkObject(s, id, object);
    if (FAILED(hr)) return hr;
    return riff64_CompleteChunk(f, at);
}

HRESULT ProjFile_WriteMediaList(HANDLE f, IStream* s, tKWPROJECT* p) {
    if (MediaPool_GetCount(&p->mediaPool) == 0) return S_OK;
    return WriteList(f, KWPF_MEDIALIST, [&] {
        for (MediaPoolNode* n = MediaPool_FirstNode(&p->mediaPool); !MediaPool_IsEnd(n); n = MediaPool_NextNode(n)) {
            ULONGLONG at = 0;
            HRESULT hr = riff64_PrepareChunk(f, KWPF_MEDIA, &at);
            if (SUCCEEDED(hr)) hr = Media_Persist(n->media, p, s);
            if (SUCCEEDED(hr)) hr = riff64_CompleteChunk(f, at);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    });
}

HRESULT ProjFile_WriteMarkerList(HANDLE f, IStream* s, const GUID& type, tKWLIST* markers) {
    return WriteListOf(f, type, markers ? markers->nItems : 0, [&](LONG i) {
        return ProjFile_WriteObjectChunk(f, s, KWPF_MARKER, const_cast<_kwtrelmarker*>(Marker_Get(markers, i)));
    });
}

HRESULT ProjFile_WriteSummary(HANDLE f, IStream* s, _summarylisttag* summary) {
    if (!summary->items || summary->count == 0) return S_OK;
    return WriteListOfOne(f, s, KWPF_SUMMARYLIST, KWPF_SUMMARY, summary);
}

HRESULT ProjFile_WriteVideo(HANDLE f, IStream* s, tKWPROJECT* p) {
    return WriteListOfOne(f, s, KWPF_VIDEO, KWPF_VIDEO, &p->projectVideo);
}

HRESULT ProjFile_WriteTempoMap(HANDLE f, IStream* s, KwTrel_TempoMap* map) {
    return WriteListOfOne(f, s, KWPF_TEMPOMAP, KWPF_TEMPOMAP, map);
}

HRESULT ProjFile_WriteTempoChanges(HANDLE f, IStream* s, KwTrel_TempoMap* map) {
    return WriteListOfEach<KwTrel_TempoEvent>(f, s, KWPF_TEMPOCHANGES, KWPF_TEMPOCHANGES, map->changes);
}

// ---- one track ----

HRESULT ProjFile_WriteMixBlockList(HANDLE f, IStream* s, tKWTRACK* t) {
    return WriteListOfOne(f, s, KWPF_MIXLIST, KWPF_MIX, t);
}

HRESULT ProjFile_WriteFxList(HANDLE f, IStream* s, tKWTRACK* t) {
    return WriteListOf(f, KWPF_FXLIST, Track_GetFxCount(t),
                       [&](LONG i) { return ProjFile_WriteObjectChunk(f, s, KWPF_FX, Track_GetFxEntry(t, i)); });
}

HRESULT ProjFile_WriteLoopInfoList(HANDLE f, IStream* s, tKWTRACK* t) {
    return WriteListOfOne(f, s, KWPF_LOOPINFO, KWPF_LOOPINFO, &t->loopInfo);
}

// The stretch marker block, then its markers and, only when there are markers, its beat points.
HRESULT ProjFile_WriteStretchLists(HANDLE f, IStream* s, tKWSTRETCHMARKERS* b) {
    HRESULT hr = WriteListOfOne(f, s, KWPF_STRETCHBLOCK, KWPF_STRETCHBLOCK, b);
    if (FAILED(hr) || !b->markers || b->markers->nItems == 0) return hr;
    hr = WriteListOfEach<StretchMarker>(f, s, KWPF_STRETCHMARKERS, KWPF_STRETCHMARKER, b->markers);
    if (FAILED(hr)) return hr;
    return WriteListOfEach<BeatPoint>(f, s, KWPF_STRETCHMARKERS2, KWPF_STRETCHMARKER2, b->beatPoints);
}

// A MIDI record that fails half-way is cut off again, so the file stays well-formed.
HRESULT ProjFile_WriteMidiTrackData(HANDLE f, IStream* s, tKWTRACK* t) {
    tKWMIDIOBJECT* o = Track_GetMidiObject(t);
    if (!o) return S_OK;
    LARGE_INTEGER zero{}, at{};
    HRESULT hr = SetFilePointerEx(f, zero, &at, FILE_CURRENT) ? S_OK : KWERR_WRITEFAILED;
    if (SUCCEEDED(hr)) {
        hr = WriteListOfOne(f, s, KWPF_MIDIDATALIST, KWPF_MIDIDATA, o);
        if (FAILED(hr) && SetFilePointerEx(f, at, nullptr, FILE_BEGIN)) SetEndOfFile(f);
    }
    o->ops->release(o);
    return hr;
}

HRESULT ProjFile_WriteEventList(HANDLE f, IStream* s, tKWEVENT* e) {
    return WriteListOfOne(f, s, KWPF_EVENTLIST, KWPF_EVENT, e);
}

HRESULT ProjFile_WriteEvents(HANDLE f, IStream* s, tKWTRACK* t) {
    return WriteListOf(f, KWPF_TRACK, Track_GetEventCount(t),
                       [&](LONG i) { return ProjFile_WriteEventList(f, s, Track_GetEvent(t, i)); });
}

HRESULT ProjFile_WriteEnvelopes(HANDLE f, IStream* s, EnvelopeSet* set) {
    if (!set->envelopes) return S_OK;
    return WriteList(f, KWPF_ENVELOPES, [&] {
        HRESULT hr = ProjFile_WriteObjectChunk(f, s, KWPF_ENVSET, set);
        for (LONG i = 0; i < Envelope_GetCount(set) && SUCCEEDED(hr); ++i)
            hr = ProjFile_WriteObjectChunk(f, s, KWPF_ENVELOPE, Envelope_GetAt(set, i));
        return hr;
    });
}

HRESULT ProjFile_WriteTrack(HANDLE f, IStream* s, tKWTRACK* t) {
    return WriteList(f, KWPF_TRACKLIST, [&] {
        HRESULT hr = ProjFile_WriteObjectChunk(f, s, KWPF_TRACK, t);
        if (FAILED(hr)) return hr;
        // The kind-specific lists do not stop the track: its events matter more.
        if (t->kind == KWTRACK_AUDIO) {
            ProjFile_WriteMixBlockList(f, s, t);
            ProjFile_WriteFxList(f, s, t);
            ProjFile_WriteLoopInfoList(f, s, t);
            if (t->trackType == KWTRACKTYPE_LOOP) ProjFile_WriteStretchLists(f, s, &t->loopInfo.markers);
        }
        // The MIDI part lists belong to the MIDI plug-in chain, which keeps no parts here.
        if (t->kind == KWTRACK_MIDI) ProjFile_WriteMidiTrackData(f, s, t);
        hr = ProjFile_WriteEvents(f, s, t);
        if (SUCCEEDED(hr)) hr = ProjFile_WriteEnvelopes(f, s, &t->envelopes);
        if (SUCCEEDED(hr)) hr = ProjFile_WriteMarkerList(f, s, KWPF_TRACKMARKERS, t->markers);
        return hr;
    });
}

HRESULT ProjFile_WriteTracks(HANDLE f, IStream* s, tKWPROJECT* p) {
    return WriteListOf(f, KWPF_TRACKS, Project_GetTrackCount(p),
                       [&](LONG i) { return ProjFile_WriteTrack(f, s, Project_GetTrack(p, i)); });
}

HRESULT ProjFile_Write(HANDLE f, CKwFileStream* s, tKWPROJECT* p, LONG saveKind, BackgroundJob* job) {
    if (!f || f == INVALID_HANDLE_VALUE || !s || !p) return E_INVALIDARG;
    HRESULT hr = ProjFile_SetProgress(job, 0);
    if (FAILED(hr)) return hr;
    if (saveKind < 0 || saveKind > 2) return E_INVALIDARG;
    hr = riff64_WriteFileID(f, KWPF_FORM, 0);
    if (SUCCEEDED(hr)) hr = ProjFile_WriteObjectChunk(f, s, KWPF_HEADER, p);
    if (SUCCEEDED(hr)) hr = ProjFile_SetProgress(job, 12);
    if (SUCCEEDED(hr)) hr = ProjFile_WriteMediaList(f, s, p);
    if (SUCCEEDED(hr)) hr = ProjFile_SetProgress(job, 25);
    if (SUCCEEDED(hr)) hr = ProjFile_SetProgress(job, 37);
    if (SUCCEEDED(hr)) {
        const tKWFILEMIXERSERVICES* mixer = ProjFile_GetMixerServices();
        hr = mixer ? mixer->writeMixerList(f, s, p) : WriteList(f, KWPF_MIXERLIST, [] { return S_OK; });
    }
    if (SUCCEEDED(hr)) hr = ProjFile_SetProgress(job, 50);
    if (SUCCEEDED(hr)) hr = ProjFile_WriteTracks(f, s, p);
    if (SUCCEEDED(hr)) hr = ProjFile_SetProgress(job, 62);
    if (SUCCEEDED(hr)) hr = ProjFile_WriteSummary(f, s, &p->summary);
    if (SUCCEEDED(hr)) hr = ProjFile_SetProgress(job, 75);
    if (SUCCEEDED(hr)) hr = ProjFile_WriteMarkerList(f, s, KWPF_MARKERS, p->markers);
    if (SUCCEEDED(hr)) hr = ProjFile_WriteMarkerList(f, s, KWPF_TIMEMARKERS, p->timeMarkers);
    if (SUCCEEDED(hr)) hr = ProjFile_WriteMarkerList(f, s, KWPF_CMDMARKERS, p->commandMarkers);
    if (SUCCEEDED(hr)) hr = ProjFile_WriteVideo(f, s, p);
    if (SUCCEEDED(hr)) hr = ProjFile_WriteTempoMap(f, s, &p->tempoMap);
    if (SUCCEEDED(hr)) hr = ProjFile_WriteTempoChanges(f, s, &p->tempoMap);
    if (SUCCEEDED(hr)) hr = ProjFile_SetProgress(job, 87);
    if (SUCCEEDED(hr)) hr = riff64_CompleteChunk(f, 0);
    if (SUCCEEDED(hr)) hr = ProjFile_SetProgress(job, 100);
    return hr;
}

HRESULT ProjFile_SaveToPath(tKWPROJECT* p, const char* path, LONG saveKind, BackgroundJob* job) {
    if (!p || !path || !path[0] || std::strlen(path) + 8 >= KW_NAME_MAX) return E_INVALIDARG;
    const std::string target = path;
    const std::string temp = target + ".tmp";
    std::string backup = target;
    const size_t dot = backup.find_last_of('.');
    const size_t slash = backup.find_last_of('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) backup.resize(dot);
    backup += ".trd-bak";

    HANDLE f = CreateFileA(temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return static_cast<HRESULT>(0x8004E006u);
    CKwFileStream stream(f);
    HRESULT hr = ProjFile_Write(f, &stream, p, saveKind, job);
    if (SUCCEEDED(hr) && !FlushFileBuffers(f)) hr = KWERR_WRITEFAILED;
    ProjFile_FileStreamDestroy(&stream);
    CloseHandle(f);
    if (FAILED(hr)) {
        DeleteFileA(temp.c_str());
        return hr;
    }
    // The previous file becomes the backup (a copy, so the target is never missing), then the
    // complete new file replaces the target in one rename.
    if (GetFileAttributesA(target.c_str()) != INVALID_FILE_ATTRIBUTES &&
        !CopyFileA(target.c_str(), backup.c_str(), FALSE)) {
        DeleteFileA(temp.c_str());
        return KWERR_WRITEFAILED;
    }
    if (!MoveFileExA(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileA(temp.c_str());
        return KWERR_WRITEFAILED;
    }
    return S_OK;
}
