// Writing the project file list by list, and the save that never destroys the previous file.
#include "app/project/files/projwriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/project/files/mediaref.h"
#include "app/project/files/mixerlink.h"
#include "app/project/files/projrecords.h"
#include "app/project/files/trackrecords.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/dlscollections.h"
#include "app/project/model/event.h"
#include "app/project/model/fxblocks.h"
#include "app/project/model/plugin_services.h"
#include "app/project/model/markers.h"
#include "app/project/model/midi_services.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/trackfx.h"
#include "kernel/foundation/errors.h"
#include "kernel/media/chunks/riff64.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/sync.h"

// Turns a project in memory into a file of nested chunks and swaps that file into place of the old
// one. ProjFile_SaveToPath creates a temporary file and a stream on the same handle,
// ProjFile_Write puts the lists into it in a fixed order, and the result replaces the target. The
// list writers share two steps: WriteList brackets a body between prepare and complete, and
// ProjFile_WriteObjectChunk does the same for one record, which ProjFile_PersistChunkObject picks
// by chunk id. Chunk framing goes through the handle and records through the stream, so prepare,
// persist and complete must stay in that order. Failures travel up as HRESULTs, except that a
// failed kind-specific track list is cut off and reported.
HRESULT ProjFile_SetProgress(BackgroundJob* job, LONG percent) {
    if (!job) return S_OK;
    BgOps_SetProgress(job, percent);
    return BgOps_IsCancelled(job) ? KWERR_CANCELLED : S_OK;
}

namespace {

// Reported by ProjFile_SaveToPath in place of a general write failure, and counted as a file fault
// by IsFileFault.
constexpr HRESULT kDiskFull = static_cast<HRESULT>(0x8004E002u);

// Brackets whatever `body` writes between prepare and complete, with `at` telling
// riff64_CompleteChunk which list to finish. When the body fails, the list stays uncompleted in
// the file, so the caller must either cut it off, as WriteOptionalList does, or give up the whole
// file. An empty body still gives a valid empty list; leaving a list out is the caller's decision.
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
    // Returning before the list is prepared is what keeps an empty list out of the file
    // altogether.
    if (count <= 0) return S_OK;
    return WriteList(f, type, [&] {
        for (LONG i = 0; i < count; ++i) {
            HRESULT hr = part(i);
            // The first failing part ends the list; the parts after it are not tried.
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    });
}

// The file itself failed (or the user stopped the save): nothing after this can be trusted,
// so the whole save stops.
bool IsFileFault(HRESULT hr) {
    // Separates faults of the file, or a stop of the whole job, from trouble with a single object.
    // WriteOptionalList tolerates whatever is not named here, so a new code that means the file
    // can't be written on has to be added, or the save would carry on after it.
    return hr == KWERR_WRITEFAILED || hr == STG_E_WRITEFAULT || hr == STG_E_MEDIUMFULL || hr == STG_E_SEEKERROR ||
           hr == kDiskFull || hr == KWERR_CANCELLED || hr == E_OUTOFMEMORY;
}

bool Tell(HANDLE f, LARGE_INTEGER* at) {
    // Moving by zero bytes from the current position reports the position without changing it.
    LARGE_INTEGER zero{};
    return SetFilePointerEx(f, zero, at, FILE_CURRENT) != FALSE;
}

// A kind-specific list of a track whose object failed: what it wrote is cut off again, so
// the file stays well-formed, and the loss is reported; the track goes on. A failure of the
// file itself, or a cut that does not work, stops the save.
template <typename Fn>
HRESULT WriteOptionalList(HANDLE f, tKWTRACK* t, const char* what, Fn&& body) {
    // The position is taken before the body runs, because it is the length the file goes back to.
    // One call may cover several lists: when the last of them fails, the earlier ones written by
    // the same body go too.
    LARGE_INTEGER at{};
    if (!Tell(f, &at)) return KWERR_WRITEFAILED;
    const HRESULT hr = body();
    if (SUCCEEDED(hr)) return hr;
    // No cut is tried here: the error climbs to ProjFile_SaveToPath, which deletes the temporary
    // file anyway.
    if (IsFileFault(hr)) return hr;
    // SetEndOfFile truncates at the current pointer, so the seek must come first. A list begun at
    // byte 5000 that fails at byte 5300 leaves a file of 5000 bytes, and the next list starts at
    // 5000.
    if (!SetFilePointerEx(f, at, nullptr, FILE_BEGIN) || !SetEndOfFile(f)) return KWERR_WRITEFAILED;
    // Track indexes start at 0 and the message counts from 1, so index 0 is reported as track #1.
    KwErrorHandler_DetailsAddString(hr, "The %s of track #%d could not be saved and were left out.", what,
                                    static_cast<int>(t->index + 1));
    // Success is returned although data was left out; the error details are the only trace of the
    // loss.
    return S_OK;
}

// A list with one chunk per item of a model list.
template <typename Item>
HRESULT WriteListOfEach(HANDLE f, IStream* s, const GUID& type, const GUID& chunk, tKWLIST* items) {
    // A missing list counts as empty. A null item inside the list is not skipped:
    // ProjFile_PersistChunkObject answers it with E_INVALIDARG and the list fails.
    return WriteListOf(f, type, items ? items->nItems : 0, [&](LONG i) {
        return ProjFile_WriteObjectChunk(f, s, chunk, static_cast<Item*>(KwList_ItemPtr(items, i)));
    });
}

}  // namespace

// The object arrives as a void pointer and is cast by the chunk id alone, so the caller must pass
// exactly the type that the id's branch names; a wrong pair is not detected. Some ids share an
// object: a track serves both KWPF_TRACK and KWPF_MIX, and the project video serves both
// KWPF_VIDEO and KWPF_VIDEOFX.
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
    if (id == KWPF_VIDEOFX) return ProjectVideo_PersistEffects(static_cast<const tKWPROJECTVIDEO*>(object), st);
    if (id == KWPF_TEMPOMAP) return TempoMap_Persist(static_cast<const KwTrel_TempoMap*>(object), st);
    if (id == KWPF_TEMPOCHANGES) return TempoEvent_Persist(static_cast<const KwTrel_TempoEvent*>(object), st);
    if (id == KWPF_MIDIDATA) {
        // MIDI objects are reached through their own table of functions, so the record's content
        // is up to the object.
        auto* o = static_cast<tKWMIDIOBJECT*>(object);
        return o->ops->persist(o, st, FALSE);
    }
    if (id == KWPF_MIDIPART) {
        const auto* part = static_cast<const tKWMIDIPART*>(object);
        // The outer null check covers only the tKWMIDIPART itself; its object is needed for the
        // call through `ops` below.
        if (!part->object) return E_INVALIDARG;
        return part->object->ops->writePart(part->object, st, part->part);
    }
    return E_UNEXPECTED;  // the media list writes its references itself
}

// A failure between prepare and complete leaves an unfinished chunk behind, which makes everything
// after it unreadable, so callers stop or cut the file back. The success code of the persist call
// is replaced by that of riff64_CompleteChunk; a writer that needs it, such as
// ProjFile_WriteFxList, has to do the three steps itself.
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
            // Media_Persist needs the project as well as the media, which the dispatcher's single
            // object pointer can't carry, so the three chunk steps are done here.
            if (SUCCEEDED(hr)) hr = Media_Persist(n->media, p, s);
            if (SUCCEEDED(hr)) hr = riff64_CompleteChunk(f, at);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    });
}

HRESULT ProjFile_WriteSynthRefs(HANDLE f, IStream*, tKWPROJECT* p) {
    IKwDlsCollections* synth = nullptr;
    // Without a synth there is nothing to refer to, which is no error: the save goes on without
    // this list.
    if (FAILED(DlsServices_GetSynth(reinterpret_cast<void**>(&synth))) || !synth) return S_OK;
    const HRESULT hr = WriteList(f, KWPF_SYNTHREFS, [&]() -> HRESULT {
        for (LONG i = 0;; ++i) {
            tKWDLSCOLLECTION r{};
            r.size = sizeof r;
            const HRESULT got = synth->GetCollection(i, &r);
            // The number of collections isn't asked for; the index runs until the synth answers
            // with something other than S_OK. A success code such as S_FALSE is the normal end,
            // while a failure code fails the list.
            if (got != S_OK) return FAILED(got) ? got : S_OK;
            // Both texts are cut at their last byte, so the string functions below can't run past
            // the arrays whatever the synth filled in.
            r.name[sizeof r.name - 1] = 0;
            r.path[sizeof r.path - 1] = 0;
            // A collection without a file, or one that nothing uses, gets no record; the loop
            // still goes on to the next index.
            if (!r.path[0] || r.useCount == 0) continue;
            if (ProjFile_StoresBareNames(p)) {
                const std::string bare = Media_FileNamePart(r.path);
                // The whole array is cleared before the shorter name goes in, so no rest of the
                // old folder path reaches the file. "/sets/gm.dls" becomes "gm.dls" followed by
                // zeros, and the copy stops one byte short of the array's end to keep the
                // terminator.
                std::memset(r.path, 0, sizeof r.path);
                std::memcpy(r.path, bare.c_str(), std::min(bare.size(), sizeof r.path - 1));
            }
            // The pointer words mean nothing outside the synth's process.
            r.size = sizeof r;
            r.streamWord = r.collectionWord = 0;
            // The structure is written as it lies in memory, so its layout is part of the file
            // format: changing a field of tKWDLSCOLLECTION changes the file.
            const HRESULT wrote = riff64_WriteChunkToFile(f, KWPF_SYNTHREF, &r, sizeof r);
            if (FAILED(wrote)) return wrote;
        }
    });
    synth->Release();
    return hr;
}

// Serves the project's three marker lists and the markers of a track; only the list type tells
// them apart in the file, as the chunks inside have the same id. The const_cast is there for the
// dispatcher's void pointer, and the marker is cast back to const before it is written.
HRESULT ProjFile_WriteMarkerList(HANDLE f, IStream* s, const GUID& type, tKWLIST* markers) {
    return WriteListOf(f, type, markers ? markers->nItems : 0, [&](LONG i) {
        return ProjFile_WriteObjectChunk(f, s, KWPF_MARKER, const_cast<_kwtrelmarker*>(Marker_Get(markers, i)));
    });
}

HRESULT ProjFile_WriteSummary(HANDLE f, IStream* s, _summarylisttag* summary) {
    if (!summary->items || summary->count == 0) return S_OK;
    return WriteListOfOne(f, s, KWPF_SUMMARYLIST, KWPF_SUMMARY, summary);
}

// KWPF_VIDEO is used twice, as the type of the list and as the id of the first chunk in it. The
// list is written even for a project without video effects.
HRESULT ProjFile_WriteVideo(HANDLE f, IStream* s, tKWPROJECT* p) {
    return WriteList(f, KWPF_VIDEO, [&] {
        HRESULT hr = ProjFile_WriteObjectChunk(f, s, KWPF_VIDEO, &p->projectVideo);
        // The effects follow the record they belong to; a reader that does not know them skips them.
        if (SUCCEEDED(hr) && p->projectVideo.effects && p->projectVideo.effects->nItems > 0)
            hr = ProjFile_WriteObjectChunk(f, s, KWPF_VIDEOFX, &p->projectVideo);
        return hr;
    });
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

// A plug-in that could not save its settings is written without them and reported.
HRESULT ProjFile_WriteFxList(HANDLE f, IStream* s, tKWTRACK* t) {
    return WriteListOf(f, KWPF_FXLIST, Track_GetFxCount(t), [&](LONG i) {
        const tKWTRACKFX* fx = Track_GetFxEntry(t, i);
        ULONGLONG at = 0;
        HRESULT hr = riff64_PrepareChunk(f, KWPF_FX, &at);
        if (FAILED(hr)) return hr;
        // Persisted directly because the success code matters: KWFX_S_SETTINGSNOTSAVED passes the
        // FAILED test, and the chunk is completed like any other.
        const HRESULT persisted = FxItem_Persist(fx, s);
        if (FAILED(persisted)) return persisted;
        hr = riff64_CompleteChunk(f, at);
        // Reported only once the chunk is complete, so a write failure isn't hidden behind a
        // message about settings. The plug-in may be unknown to the list, in which case the name
        // stays empty.
        if (SUCCEEDED(hr) && persisted == KWFX_S_SETTINGSNOTSAVED) {
            const tKWPLUGIN_LIST_NODE* node = KwPlugIn_FindNode(PlugInList_Get(), fx->clsid);
            KwErrorHandler_DetailsAddString(persisted,
                                            "The settings of FX plug-in '%s' on track #%d could not be saved. "
                                            "It will open with its default settings.",
                                            node && node->name[0] ? node->name : "", static_cast<int>(t->index + 1));
        }
        return hr;
    });
}

HRESULT ProjFile_WriteLoopInfoList(HANDLE f, IStream* s, tKWTRACK* t) {
    return WriteListOfOne(f, s, KWPF_LOOPINFO, KWPF_LOOPINFO, &t->loopInfo);
}

// The stretch marker block, then its markers and, only when there are markers, its beat points.
HRESULT ProjFile_WriteStretchLists(HANDLE f, IStream* s, tKWSTRETCHMARKERS* b) {
    HRESULT hr = WriteListOfOne(f, s, KWPF_STRETCHBLOCK, KWPF_STRETCHBLOCK, b);
    // Beat points belong to the markers, so without markers both further lists are left out, even
    // if beat points exist.
    if (FAILED(hr) || !b->markers || b->markers->nItems == 0) return hr;
    hr = WriteListOfEach<StretchMarker>(f, s, KWPF_STRETCHMARKERS, KWPF_STRETCHMARKER, b->markers);
    if (FAILED(hr)) return hr;
    return WriteListOfEach<BeatPoint>(f, s, KWPF_STRETCHMARKERS2, KWPF_STRETCHMARKER2, b->beatPoints);
}

HRESULT ProjFile_WriteMidiTrackData(HANDLE f, IStream* s, tKWTRACK* t) {
    tKWMIDIOBJECT* o = Track_GetMidiObject(t);
    if (!o) return S_OK;
    // The object got from the track is given back after the write, whether that succeeded or not;
    // an early return between the two would leak it.
    const HRESULT hr = WriteListOfOne(f, s, KWPF_MIDIDATALIST, KWPF_MIDIDATA, o);
    o->ops->release(o);
    return hr;
}

HRESULT ProjFile_WriteMidiParts(HANDLE f, IStream* s, tKWTRACK* t) {
    tKWMIDIOBJECT* o = Track_GetMidiObject(t);
    if (!o) return S_OK;
    static constexpr struct {
        GUID list;
        LONG part;
    } kParts[] = {{KWPF_MIDIPART0, 0}, {KWPF_MIDIPART2, 2}, {KWPF_MIDIPART3, 3}};
    HRESULT hr = S_OK;
    for (const auto& k : kParts) {
        // The part only borrows the object pointer and lives on the stack for one pass, which is
        // enough because the record is written before the pass ends.
        tKWMIDIPART part{o, k.part};
        hr = WriteListOfOne(f, s, k.list, KWPF_MIDIPART, &part);
        // Leaves the loop instead of returning, so that the release below still runs. Under
        // WriteOptionalList a failure of part 3 also removes the lists of parts 0 and 2.
        if (FAILED(hr)) break;
    }
    o->ops->release(o);
    return hr;
}

HRESULT ProjFile_WriteEventList(HANDLE f, IStream* s, tKWEVENT* e) {
    return WriteListOfOne(f, s, KWPF_EVENTLIST, KWPF_EVENT, e);
}

// KWPF_TRACK is here the type of the outer list, while in ProjFile_WriteTrack it is the id of the
// track's record. Each event sits in a KWPF_EVENTLIST of its own inside it, so three events give
// one outer list with three inner lists.
HRESULT ProjFile_WriteEvents(HANDLE f, IStream* s, tKWTRACK* t) {
    return WriteListOf(f, KWPF_TRACK, Track_GetEventCount(t),
                       [&](LONG i) { return ProjFile_WriteEventList(f, s, Track_GetEvent(t, i)); });
}

HRESULT ProjFile_WriteEnvelopes(HANDLE f, IStream* s, EnvelopeSet* set) {
    // The test is on the list's existence, not its length: a set whose list is empty still gets
    // its KWPF_ENVSET record, without any envelope chunk after it.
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
        // The record comes first and must succeed. A null track ends here too, with E_INVALIDARG,
        // before its kind is read below.
        HRESULT hr = ProjFile_WriteObjectChunk(f, s, KWPF_TRACK, t);
        if (FAILED(hr)) return hr;
        // The kind-specific lists do not stop the track: its events matter more. One that
        // fails is left out whole and reported.
        if (t->kind == KWTRACK_AUDIO) {
            hr = WriteOptionalList(f, t, "mix settings", [&] { return ProjFile_WriteMixBlockList(f, s, t); });
            if (SUCCEEDED(hr)) hr = WriteOptionalList(f, t, "effects", [&] { return ProjFile_WriteFxList(f, s, t); });
            if (SUCCEEDED(hr))
                hr = WriteOptionalList(f, t, "loop settings", [&] { return ProjFile_WriteLoopInfoList(f, s, t); });
            if (SUCCEEDED(hr) && t->trackType == KWTRACKTYPE_LOOP)
                hr = WriteOptionalList(f, t, "stretch markers",
                                       [&] { return ProjFile_WriteStretchLists(f, s, &t->loopInfo.markers); });
        }
        // MIDI tracks: the object's data, then its parts (the plug-in chains).
        if (t->kind == KWTRACK_MIDI) {
            hr = WriteOptionalList(f, t, "MIDI data", [&] { return ProjFile_WriteMidiTrackData(f, s, t); });
            if (SUCCEEDED(hr))
                hr = WriteOptionalList(f, t, "MIDI plug-ins", [&] { return ProjFile_WriteMidiParts(f, s, t); });
        }
        // After the optional lists only a file fault, a cancel or a failed cut can still be an
        // error here, and those do stop the track.
        if (FAILED(hr)) return hr;
        // From here on failures are not tolerated: an event, envelope or marker that can't be
        // written fails the track and with it the whole save.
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

// Each step runs only while the ones before it succeeded, so the first error is the one returned.
// Progress moves in eighths of 100, rounded down (3/8 gives 37), and those calls are also the
// points where a cancel is noticed; within a list, a long run of tracks for instance, none is
// checked here.
HRESULT ProjFile_Write(HANDLE f, CKwFileStream* s, tKWPROJECT* p, LONG saveKind, BackgroundJob* job) {
    if (!f || f == INVALID_HANDLE_VALUE || !s || !p) return E_INVALIDARG;
    HRESULT hr = ProjFile_SetProgress(job, 0);
    if (FAILED(hr)) return hr;
    if (saveKind < 0 || saveKind > 2) return E_INVALIDARG;
    // Opens the outer form at the start of the file; it stays open around all the lists until the
    // last riff64_CompleteChunk.
    hr = riff64_WriteFileID(f, KWPF_FORM, 0);
    if (SUCCEEDED(hr)) hr = ProjFile_WriteObjectChunk(f, s, KWPF_HEADER, p);
    if (SUCCEEDED(hr)) hr = ProjFile_SetProgress(job, 12);
    if (SUCCEEDED(hr)) hr = ProjFile_WriteMediaList(f, s, p);
    if (SUCCEEDED(hr)) hr = ProjFile_SetProgress(job, 25);
    if (SUCCEEDED(hr)) hr = ProjFile_WriteSynthRefs(f, s, p);
    if (SUCCEEDED(hr)) hr = ProjFile_SetProgress(job, 37);
    if (SUCCEEDED(hr)) {
        const tKWFILEMIXERSERVICES* mixer = ProjFile_GetMixerServices();
        // Without mixer services an empty mixer list is written instead of none, using WriteList
        // because WriteListOf would leave it out.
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
    // Offset 0 is the outer form itself. It has to be completed last, when everything it encloses
    // has been written.
    if (SUCCEEDED(hr)) hr = riff64_CompleteChunk(f, 0);
    // A cancel seen at this last step still fails the write, so ProjFile_SaveToPath throws the
    // finished file away and keeps the old one.
    if (SUCCEEDED(hr)) hr = ProjFile_SetProgress(job, 100);
    return hr;
}

HRESULT ProjFile_SaveToPath(tKWPROJECT* p, const char* path, LONG saveKind, BackgroundJob* job, BOOL keepBackup) {
    if (!p || !path || !path[0] || std::strlen(path) + 8 >= KW_NAME_MAX) return E_INVALIDARG;
    const std::string target = path;
    const std::string backup = target + "-bak";

    // The new file is written beside the target under a name of its own: a file of the user's
    // that happens to carry a likely name is neither overwritten nor deleted.
    std::string temp;
    HANDLE f = INVALID_HANDLE_VALUE;
    const size_t slash = target.find_last_of('/');
    // The folder keeps its trailing slash; a path without one gives an empty folder, and the
    // temporary file then lands in the current directory like the target. Staying in the target's
    // folder lets the final step be a rename instead of a copy.
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = target.substr(folder.size());
    // CREATE_NEW refuses an existing name, and only that refusal moves on to the next number;
    // another error, such as a missing folder, would repeat, so it ends the search. For
    // "/a/song.trd" in process 0x1a2c the first try is "/a/~00001a2c.0.song.trd.tmp", the second
    // has ".1." in place of ".0.".
    for (DWORD n = 0; n < 1000 && f == INVALID_HANDLE_VALUE; ++n) {
        char unique[40];
        std::snprintf(unique, sizeof unique, "~%08lx.%lu.", static_cast<unsigned long>(GetCurrentProcessId()),
                      static_cast<unsigned long>(n));
        temp = folder + unique + name + ".tmp";
        f = CreateFileA(temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
        if (f == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    if (f == INVALID_HANDLE_VALUE) return static_cast<HRESULT>(0x8004E006u);
    CKwFileStream stream(f);
    HRESULT hr = ProjFile_Write(f, &stream, p, saveKind, job);
    // The contents are forced to disk before the rename, as otherwise a crash could leave the
    // target's name on a file whose data never arrived.
    if (SUCCEEDED(hr) && !FlushFileBuffers(f)) hr = KWERR_WRITEFAILED;
    // The user is told that the disk is full, not only that a write failed.
    if (IsFileFault(hr) && hr != KWERR_CANCELLED && GetLastError() == ERROR_DISK_FULL) hr = kDiskFull;
    // The stream was built on this handle, so it goes first. The handle must be closed before the
    // delete or rename below, since it was opened without sharing.
    ProjFile_FileStreamDestroy(&stream);
    CloseHandle(f);
    if (FAILED(hr)) {
        DeleteFileA(temp.c_str());
        return hr;
    }
    // The previous file becomes the backup (a copy, so the target is never missing), then the
    // complete new file replaces the target in one rename.
    if (keepBackup && GetFileAttributesA(target.c_str()) != INVALID_FILE_ATTRIBUTES &&
        !CopyFileA(target.c_str(), backup.c_str(), FALSE)) {
        // Reached only when a previous file exists and its copy failed. The new file is complete
        // at this point, but replacing the target would destroy the old contents without the
        // backup that was asked for.
        DeleteFileA(temp.c_str());
        return KWERR_WRITEFAILED;
    }
    // Write-through: the folder is flushed too, so the new name survives a crash.
    if (!MoveFileExA(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // The rename failed, so the target still holds the previous file; a backup made just
        // before stays in place.
        DeleteFileA(temp.c_str());
        return KWERR_WRITEFAILED;
    }
    return S_OK;
}
