// Reading a project file. Every chunk's size is checked against what remains of its list
// before it is used; record readers run inside a read window of their chunk, so a damaged
// record can never consume bytes of its neighbours.
#include "app/project/files/projreader.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "app/base/prefs.h"
#include "app/midi/midiengine.h"
#include "app/midi/miditrackhost.h"
#include "app/project/files/mediaref.h"
#include "app/project/files/mixerlink.h"
#include "app/project/files/projrecords.h"
#include "app/project/files/trackrecords.h"
#include "app/project/model/dlscollections.h"
#include "app/project/model/fxblocks.h"
#include "app/project/model/markers.h"
#include "app/project/model/media_services.h"
#include "app/project/model/midi_services.h"
#include "app/project/model/plugin_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/model/trackbeatmap.h"
#include "app/project/model/trackfx.h"
#include "app/project/model/undo_services.h"
#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/paths.h"
#include "kernel/media/chunks/riff64.h"
#include "platform/files.h"
#include "platform/handle.h"

namespace {

constexpr ULONGLONG Up8(ULONGLONG v) {
    return (v + 7) & ~ULONGLONG(7);
}

bool SeekTo(HANDLE f, ULONGLONG pos) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(pos);
    return pos <= 0x7FFFFFFFFFFFFFFFull && SetFilePointerEx(f, to, nullptr, FILE_BEGIN);
}

bool Cancelled(const tKWLOADJOB* job) {
    return job && (job->flags & 1);
}

struct Chunk {
    GUID id;
    ULONGLONG data;  // offset of the chunk's data
    ULONGLONG size;  // data size as stored (a list's includes its 16-byte type)
    bool isList;
    GUID listType;
};

// Walks the chunks in [start, start + length). The last chunk may lack its final padding.
HRESULT Walk(HANDLE f, ULONGLONG start, ULONGLONG length, const std::function<HRESULT(const Chunk&)>& visit) {
    ULONGLONG pos = start, remaining = length;
    HRESULT last = S_OK;
    while (remaining >= 24) {
        if (!SeekTo(f, pos)) return KWERR_READFAILED;
        Chunk c{};
        HRESULT hr = riff64_ReadChunkHeader(f, &c.id, &c.size);
        if (FAILED(hr)) return hr;
        const ULONGLONG padded = Up8(c.size);
        if (c.size > remaining - 24) {
            // Only the padding of the file's last chunk may be missing (up to 7 bytes).
            if (c.size > 0xFFFFFFFFFFFFFF00ull || 24 + padded != (remaining & ~ULONGLONG(7)) + 8) return E_FAIL;
            c.size = remaining - 24;
        }
        c.data = pos + 24;
        c.isList = c.id == KWGUID_W64_LIST;
        if (c.isList) {
            if (c.size < 16) return KWERR_READFAILED;
            BYTE t[16];
            DWORD got = 0;
            if (!ReadFile(f, t, 16, &got, nullptr) || got != 16) return KWERR_READFAILED;
            c.listType = kwbytes::GuidFromBytes(t);
        }
        hr = visit(c);
        if (FAILED(hr)) return hr;
        last = hr;
        const ULONGLONG step = 24 + padded;
        if (step > remaining) {
            remaining = 0;  // only the final padding was cut off
        } else {
            remaining -= step;
            pos += step;
        }
    }
    return last;
}

ULONGLONG ListBody(const Chunk& c) {
    return c.data + 16;
}
ULONGLONG ListLength(const Chunk& c) {
    return c.size - 16;
}

ULONGLONG Tell(HANDLE f) {
    LARGE_INTEGER zero{}, at{};
    return SetFilePointerEx(f, zero, &at, FILE_CURRENT) ? static_cast<ULONGLONG>(at.QuadPart) : ~0ull;
}

// Walks the chunks of the list whose body the file stands at.
HRESULT WalkHere(HANDLE f, ULONGLONG listSize, const std::function<HRESULT(const Chunk&)>& visit) {
    const ULONGLONG start = Tell(f);
    if (start == ~0ull) return KWERR_READFAILED;
    return Walk(f, start, listSize, visit);
}

// Runs a record reader with the stream confined to [data, data + size): it cannot run past its
// chunk, and the caller skips the chunk whole afterwards.
HRESULT InWindow(CKwFileStream* s, ULONGLONG data, ULONGLONG size, const std::function<HRESULT()>& read) {
    ProjFile_FileStreamSetWindow(s, FALSE, FALSE, 0, 0);
    HRESULT hr = ProjFile_FileStreamSetWindow(s, TRUE, TRUE, static_cast<LONGLONG>(data), static_cast<LONGLONG>(size));
    if (SUCCEEDED(hr)) hr = read();
    ProjFile_FileStreamSetWindow(s, FALSE, FALSE, 0, 0);
    return hr;
}

// One list reader, run with the file at the list's body.
HRESULT AtList(HANDLE f, const Chunk& list, const std::function<HRESULT(ULONGLONG)>& read) {
    return SeekTo(f, ListBody(list)) ? read(ListLength(list)) : KWERR_READFAILED;
}

// One chunk of a walked list through the chunk table.
HRESULT ReadChunk(HANDLE f, CKwFileStream* s, const Chunk& c, void* target, void* owner = nullptr) {
    if (!SeekTo(f, c.data)) return KWERR_READFAILED;
    ULONGLONG size = c.size;
    return ProjFile_ReadObjectChunk(f, s, &size, c.id, target, owner);
}

// Every chunk of one kind in the list the file stands at, through the chunk table.
HRESULT ReadEach(HANDLE f, CKwFileStream* s, ULONGLONG listSize, const GUID& id, void* target, void* owner = nullptr) {
    return WalkHere(f, listSize, [&](const Chunk& c) -> HRESULT {
        if (c.isList || c.id != id) return S_OK;
        return ReadChunk(f, s, c, target, owner);
    });
}

// Whether the FX at the envelope's index is its plug-in under one of the plug-in's other class
// ids; if so the envelope takes that id.
bool AdoptFamilyClassId(Envelope* e, REFCLSID present) {
    HRESULT (*const maps[3])
    (CLSID*) = {KwGraph_SetFxGUIDVariantBits, KwGraph_MapFxGUID_OriginalToMeridVideo,
                KwGraph_MapFxGUID_MeridVideoToOriginal};
    for (auto map : maps) {
        CLSID id = e->classId;
        map(&id);
        if (IsEqualGUID(id, present)) {
            e->classId = present;
            return true;
        }
    }
    return false;
}

// An older MIDI track state: of it only the output port counts, named by its kind and name
// (or a soft-synth index). No output ports or soft synths are set up for tracks here, so
// the state is checked and read over and the track stays on its first port.
HRESULT ReadOldMidiState(IStream* st) {
    KwRecord<12> head;
    HRESULT hr = head.Read(st);
    if (FAILED(hr)) return KWERR_READFAILED;
    if (head.S32(8) == 3) {
        KwRecord<4> synth;
        return SUCCEEDED(synth.Read(st)) ? S_OK : KWERR_READFAILED;
    }
    char name[KW_NAME_MAX];
    return SUCCEEDED(ProjFile_ReadWideString(st, name, KW_NAME_MAX, 522)) ? S_OK : KWERR_READFAILED;
}

void Relocate(tKWPROJECT* p, const char* opened) {
    p->movedFromBase[0] = p->movedToBase[0] = 0;
    if (!opened || !opened[0] || strcasecmp(opened, p->fileName) == 0) return;
    char a[KW_NAME_MAX], b[KW_NAME_MAX];
    Media_FolderOf(p->fileName, a, sizeof a);
    Media_FolderOf(opened, b, sizeof b);
    if (a[0] && b[0]) {
        KwGetBasePathRelative(a, b, p->movedToBase, KW_NAME_MAX);
        KwGetBasePathRelative(b, a, p->movedFromBase, KW_NAME_MAX);
    }
    std::strncpy(p->fileName, opened, KW_NAME_MAX - 1);
    p->fileName[KW_NAME_MAX - 1] = 0;
}

}  // namespace

// ---- chunks ----

HRESULT ProjFile_CreateChunkObject(IStream* st, const GUID& id, void* target, void* owner) {
    if (!st || !target) return E_INVALIDARG;
    auto* p = static_cast<tKWPROJECT*>(target);
    auto* t = static_cast<tKWTRACK*>(target);
    if (id == KWPF_HEADER) return Project_CreateHeader(st, FALSE, p, static_cast<BOOL*>(owner));
    if (id == KWPF_MARKER) return Marker_Create(st, FALSE, static_cast<tKWLIST*>(target), -1);
    if (id == KWPF_SUMMARY) return _summarylisttag::Create(st, FALSE, static_cast<_summarylisttag*>(target));
    if (id == KWPF_VIDEO) return ProjectVideo_Create(st, p, TRUE);
    if (id == KWPF_VIDEOFX) return ProjectVideo_CreateEffects(st, p);
    if (id == KWPF_TEMPOMAP) return TempoMap_Create(st, p);
    if (id == KWPF_TEMPOCHANGES) return TempoEvent_Create(st, static_cast<tKWLIST*>(target), -1);
    if (id == KWPF_TRACK) {
        auto** out = static_cast<tKWTRACK**>(owner);
        tKWTRACK* made = nullptr;
        HRESULT hr = Track_Create(st, FALSE, p, &made, -1, FALSE, FALSE);
        if (SUCCEEDED(hr) && made) Track_AssignNewId(p, made);
        if (out) *out = made;
        return hr;
    }
    // The track's own records: the target is the track.
    if (id == KWPF_MIX) return Track_CreateFxChain(st, FALSE, t);
    if (id == KWPF_FX) return FxItem_Create(st, t, static_cast<char*>(owner), owner ? KW_NAME_MAX : 0);
    if (id == KWPF_LOOPINFO) return LoopInfo_CreateFromStream(st, &t->loopInfo, FALSE);
    if (id == KWPF_STRETCHBLOCK) return StretchMarkers_Create(st, &t->loopInfo.markers, FALSE);
    if (id == KWPF_STRETCHMARKER) return StretchMarker_Create(st, &t->loopInfo.markers);
    if (id == KWPF_STRETCHMARKER2) return StretchMarker2_Create(st, &t->loopInfo.markers);
    if (id == KWPF_EVENT) return Event_CreateFromStream(st, FALSE, t->project, t, -1, nullptr);
    if (id == KWPF_ENVSET) return Track_CreateEnvelope(st, FALSE, t->project, &t->envelopes, t);
    if (id == KWPF_ENVELOPE) return Envelope_CreateFromStream(st, FALSE, t->project, &t->envelopes);
    if (id == KWPF_MIDIDATA) return MidiTrackData_Create(t, st);
    if (id == KWPF_MIDIPART) {
        if (!owner) return E_INVALIDARG;
        tKWMIDIOBJECT* o = Track_GetMidiObject(t);
        if (!o) return S_OK;  // no MIDI object to take it
        const HRESULT hr = o->ops->readPart(o, st, *static_cast<const LONG*>(owner));
        o->ops->release(o);
        return hr;
    }
    if (id == KWPF_MIDIDATA_OLD) return ReadOldMidiState(st);
    return E_UNEXPECTED;  // the media list reads its references itself; other chunks hold no record
}

HRESULT ProjFile_ReadObjectChunk(HANDLE f, CKwFileStream* s, ULONGLONG* size, const GUID& id, void* target,
                                 void* owner) {
    if (!f || !s || !size) return E_INVALIDARG;
    const ULONGLONG data = Tell(f);
    if (data == ~0ull) return KWERR_READFAILED;
    const HRESULT hr = InWindow(s, data, *size, [&] { return ProjFile_CreateChunkObject(s, id, target, owner); });
    *size = Up8(*size);
    return hr;
}

// ---- project-level lists ----

HRESULT ProjFile_ReadSummary(HANDLE f, CKwFileStream* s, _summarylisttag* summary, ULONGLONG listSize) {
    if (!summary) return S_OK;
    return WalkHere(f, listSize, [&](const Chunk& c) -> HRESULT {
        if (c.isList || c.id != KWPF_SUMMARY) return S_OK;
        KwSummary_Free(summary);
        return ReadChunk(f, s, c, summary);
    });
}

HRESULT ProjFile_ReadMarkerList(HANDLE f, CKwFileStream* s, tKWLIST* markers, ULONGLONG listSize) {
    if (!markers) return S_OK;
    return ReadEach(f, s, listSize, KWPF_MARKER, markers);
}

HRESULT ProjFile_ReadVideo(HANDLE f, CKwFileStream* s, tKWPROJECT* p, ULONGLONG listSize) {
    return WalkHere(f, listSize, [&](const Chunk& c) -> HRESULT {
        if (c.isList || (c.id != KWPF_VIDEO && c.id != KWPF_VIDEOFX)) return S_OK;
        const HRESULT hr = ReadChunk(f, s, c, p);
        // An effect whose plug-in is not installed is left out, and the user is told; the
        // video record's S_FALSE is a project without video.
        if (hr == S_FALSE && c.id == KWPF_VIDEOFX)
            KwErrorHandler_DetailsAddString(KWERR_FXLOAD,
                                            "A video effect of the project's video could not be loaded: its plug-in "
                                            "is not installed.");
        return hr == S_FALSE ? S_OK : hr;
    });
}

HRESULT ProjFile_ReadTempoMap(HANDLE f, CKwFileStream* s, tKWPROJECT* p, ULONGLONG listSize) {
    return ReadEach(f, s, listSize, KWPF_TEMPOMAP, p);
}

HRESULT ProjFile_ReadTempoChanges(HANDLE f, CKwFileStream* s, tKWPROJECT* p, ULONGLONG listSize) {
    tKWLIST* list = Project_GetTempoChanges(p);
    if (!list) return E_OUTOFMEMORY;
    return WalkHere(f, listSize, [&](const Chunk& c) -> HRESULT {
        if (c.isList || c.id != KWPF_TEMPOCHANGES) return S_OK;
        const HRESULT hr = ReadChunk(f, s, c, list);
        // The file holds the changes in tick order, as the map keeps them; one before the
        // change it follows is damage, which the map is not left holding.
        const LONG n = TempoMap_GetChangeCount(&p->tempoMap);
        if (SUCCEEDED(hr) && n > 1 &&
            TempoMap_GetChange(&p->tempoMap, n - 1)->tick < TempoMap_GetChange(&p->tempoMap, n - 2)->tick) {
            KwList_DeleteList(list, n - 1, 1, FALSE);
            return KWERR_READFAILED;
        }
        return hr;
    });
}

HRESULT ProjFile_ReadMediaList(HANDLE f, CKwFileStream* s, tKWPROJECT* p, ULONGLONG listSize, tKWLOADJOB* job) {
    bool missing = false;
    HRESULT hr = WalkHere(f, listSize, [&](const Chunk& c) -> HRESULT {
        if (Cancelled(job)) return KWERR_CANCELLED;
        if (c.isList || c.id != KWPF_MEDIA) return S_OK;
        if (!SeekTo(f, c.data)) return KWERR_READFAILED;
        // References are read here with the project's paths, not through the chunk table.
        const HRESULT m = InWindow(s, c.data, c.size, [&] {
            return Media_CreateFromStream(s, &p->mediaPool, nullptr, p->fileName, p->movedFromBase, p->movedToBase,
                                          TRUE, FALSE);
        });
        if (m == KWS_MEDIANOTFOUND) missing = true;
        return m;
    });
    return SUCCEEDED(hr) && missing ? KWS_MEDIAMISSING : hr;
}

// ---- DLS sets ----

namespace {

constexpr HRESULT kDlsFileMissing = static_cast<HRESULT>(0x88781182u);

// Keeps a record whose file could not be opened in the job's list (made on first use).
void KeepMissingDls(tKWLOADJOB* job, const tKWDLSCOLLECTION& r) {
    if (!job) return;
    job->resolveMedia = TRUE;
    if (!job->missingDls &&
        FAILED(KwList_CreateExZ(&job->missingDls, sizeof r, 16, 16, KWLIST_ARRAY | KWLIST_ANYTHREAD, 0, 0, 0)))
        return;
    KwList_InsertList(job->missingDls, -1, &r, 1);
}

}  // namespace

namespace {

// Hands one set to the synth with its path completed and resolved (against the moved bases
// given): a file that cannot be opened is kept for the completion phase, any other failure is
// a details line and E_UNEXPECTED.
HRESULT LoadDlsSet(IKwDlsCollections* synth, tKWLOADJOB* job, const tKWPROJECT* p, tKWDLSCOLLECTION& r,
                   const char* fromBase, const char* toBase) {
    r.size = sizeof r;
    r.streamWord = r.collectionWord = 0;
    r.name[sizeof r.name - 1] = 0;
    r.path[sizeof r.path - 1] = 0;
    if (!r.path[0]) return S_OK;
    char path[KW_NAME_MAX] = {}, source[KW_NAME_MAX] = {};
    std::memset(path, 0, sizeof path - 1);  // a bounded copy, padded as strncpy pads
    std::memcpy(path, r.path, ::strnlen(r.path, sizeof path - 1));
    Media_ResolveAndCompleteWith(p, fromBase, toBase, path, source);
    std::memset(r.path, 0, sizeof r.path);
    std::memset(r.path, 0, sizeof r.path - 1);  // a bounded copy, padded as strncpy pads
    std::memcpy(r.path, path, ::strnlen(path, sizeof r.path - 1));
    const HRESULT loaded = synth->AddCollection(&r);
    if (loaded == kDlsFileMissing) {
        KeepMissingDls(job, r);
        return S_OK;
    }
    if (FAILED(loaded)) {
        KwErrorHandler_DetailsAddString(E_UNEXPECTED, App_GetString(2147), Media_FileNamePart(r.path));
        return E_UNEXPECTED;
    }
    return S_OK;
}

// Every chunk of one kind in the list the file stands at, read raw into a zeroed record of
// `bytes` (a longer chunk gives its first bytes, a shorter one leaves the rest zero) and handed
// on; nothing without the DLS synth.
template <typename Fn>
HRESULT ForEachDlsRecord(HANDLE f, tKWLOADJOB* job, ULONGLONG listSize, const GUID& id, size_t bytes, Fn&& use) {
    IKwDlsCollections* synth = nullptr;
    if (FAILED(DlsServices_GetSynth(reinterpret_cast<void**>(&synth))) || !synth) return S_OK;
    const HRESULT hr = WalkHere(f, listSize, [&](const Chunk& c) -> HRESULT {
        if (Cancelled(job)) return KWERR_CANCELLED;
        if (c.isList || c.id != id) return S_OK;
        BYTE raw[sizeof(tKWDLSCOLLECTION)] = {};
        if (!SeekTo(f, c.data) || FAILED(riff64_ReadData(f, raw, std::min<ULONGLONG>(c.size, bytes))))
            return KWERR_READFAILED;
        return use(synth, raw);
    });
    synth->Release();
    return hr;
}

constexpr size_t kOldDlsRecordBytes = 548;

}  // namespace

HRESULT ProjFile_ReadSynthRefs(HANDLE f, tKWLOADJOB* job, tKWPROJECT* p, ULONGLONG listSize) {
    return ForEachDlsRecord(f, job, listSize, KWPF_SYNTHREF, sizeof(tKWDLSCOLLECTION),
                            [&](IKwDlsCollections* synth, const BYTE* raw) {
                                tKWDLSCOLLECTION r{};
                                std::memcpy(&r, raw, sizeof r);
                                return LoadDlsSet(synth, job, p, r, p->movedFromBase, p->movedToBase);
                            });
}

HRESULT ProjFile_ReadOldSynthRefs(HANDLE f, tKWLOADJOB* job, tKWPROJECT* p, ULONGLONG listSize) {
    return ForEachDlsRecord(f, job, listSize, KWPF_SYNTHREF_OLD, kOldDlsRecordBytes,
                            [&](IKwDlsCollections* synth, const BYTE* raw) {
                                // The older record: name at 8, four words at 264, path at 280.
                                tKWDLSCOLLECTION r{};
                                std::memcpy(r.name, raw + 8, sizeof r.name);
                                std::memcpy(&r.objectId, raw + 264, sizeof r.objectId);
                                std::memcpy(r.path, raw + 280, sizeof r.path);
                                return LoadDlsSet(synth, job, p, r, "", "");
                            });
}

void ProjFile_ReportMissingDls(tKWLOADJOB* job) {
    if (!job || !job->missingDls) return;
    for (LONG i = 0; i < job->missingDls->nItems; ++i) {
        const auto* r = static_cast<const tKWDLSCOLLECTION*>(KwList_ItemPtr(job->missingDls, i));
        KwErrorHandler_DetailsAddString(kDlsFileMissing, App_GetString(2147), Media_FileNamePart(r->path));
    }
}

void ProjFile_FreeLoadJobLists(tKWLOADJOB* job) {
    if (!job || !job->missingDls) return;
    KwList_Destroy(job->missingDls);
    job->missingDls = nullptr;
}

// ---- tracks ----

HRESULT ProjFile_ReadMixBlockList(HANDLE f, CKwFileStream* s, tKWTRACK* t, ULONGLONG listSize) {
    return t ? ReadEach(f, s, listSize, KWPF_MIX, t) : S_OK;
}

HRESULT ProjFile_ReadLoopInfoList(HANDLE f, CKwFileStream* s, tKWTRACK* t, ULONGLONG listSize) {
    return t ? ReadEach(f, s, listSize, KWPF_LOOPINFO, t) : S_OK;
}

HRESULT ProjFile_ReadStretchBlockList(HANDLE f, CKwFileStream* s, tKWTRACK* t, ULONGLONG listSize) {
    return t ? ReadEach(f, s, listSize, KWPF_STRETCHBLOCK, t) : S_OK;
}

HRESULT ProjFile_ReadStretchMarkerList(HANDLE f, CKwFileStream* s, tKWTRACK* t, ULONGLONG listSize) {
    return t ? ReadEach(f, s, listSize, KWPF_STRETCHMARKER, t) : S_OK;
}

HRESULT ProjFile_ReadStretchMarker2List(HANDLE f, CKwFileStream* s, tKWTRACK* t, ULONGLONG listSize) {
    return t ? ReadEach(f, s, listSize, KWPF_STRETCHMARKER2, t) : S_OK;
}

HRESULT ProjFile_ReadFxList(HANDLE f, CKwFileStream* s, tKWTRACK* t, tKWPROJECT* p, ULONGLONG listSize) {
    if (!t) return S_OK;
    return WalkHere(f, listSize, [&](const Chunk& c) -> HRESULT {
        if (c.isList || c.id != KWPF_FX) return S_OK;
        char name[KW_NAME_MAX] = {};
        const HRESULT h = ReadChunk(f, s, c, t, name);
        const int number = static_cast<int>(Project_GetTrackCount(p));
        if (h == KWFX_S_PRESETNOTLOADED) KwErrorHandler_DetailsAddString(h, App_GetString(1886), name, number);
        if (h != KWERR_FXLOAD) return h;
        // A plug-in that is not installed is left out; the load goes on without it.
        KwErrorHandler_DetailsAddString(h, App_GetString(1884), name, number);
        return S_OK;
    });
}

HRESULT ProjFile_ReadEventList(HANDLE f, CKwFileStream* s, tKWPROJECT*, tKWTRACK* t, ULONGLONG listSize) {
    return ReadEach(f, s, listSize, KWPF_EVENT, t);
}

HRESULT ProjFile_ReadEvents(HANDLE f, CKwFileStream* s, tKWPROJECT* p, tKWTRACK* t, ULONGLONG listSize) {
    return WalkHere(f, listSize, [&](const Chunk& c) -> HRESULT {
        if (!c.isList || c.listType != KWPF_EVENTLIST) return S_OK;
        return AtList(f, c, [&](ULONGLONG n) { return ProjFile_ReadEventList(f, s, p, t, n); });
    });
}

HRESULT ProjFile_ReadEnvelopes(HANDLE f, CKwFileStream* s, tKWTRACK* t, ULONGLONG listSize) {
    // The set chunk resets the set; each envelope chunk adds one envelope to it.
    const HRESULT hr = WalkHere(f, listSize, [&](const Chunk& c) -> HRESULT {
        if (c.isList || (c.id != KWPF_ENVSET && c.id != KWPF_ENVELOPE)) return S_OK;
        const HRESULT h = ReadChunk(f, s, c, t);
        return h == S_FALSE ? S_OK : h;  // a second envelope of one id is dropped
    });
    if (t) Envelope_RepairPanGroup(&t->envelopes);
    return hr;
}

HRESULT ProjFile_ReadOldMidiTrackData(HANDLE f, CKwFileStream* s, tKWTRACK* t, ULONGLONG listSize) {
    return ReadEach(f, s, listSize, KWPF_MIDIDATA_OLD, t);
}

HRESULT ProjFile_ReadMidiTrackData(HANDLE f, CKwFileStream* s, tKWTRACK* t, ULONGLONG listSize) {
    if (!t) return S_OK;
    // The MIDI object reads its record (applied once the whole file is read); a list of
    // another kind of chunk is the older form.
    const ULONGLONG start = Tell(f);
    bool older = false;
    HRESULT hr = WalkHere(f, listSize, [&](const Chunk& c) -> HRESULT {
        if (c.isList || c.id != KWPF_MIDIDATA) older = true;
        return S_OK;
    });
    if (FAILED(hr)) return hr;
    if (!SeekTo(f, start)) return KWERR_READFAILED;
    if (older) return ProjFile_ReadOldMidiTrackData(f, s, t, listSize);
    return WalkHere(f, listSize, [&](const Chunk& c) -> HRESULT {
        if (c.isList) return S_OK;
        const HRESULT h = ReadChunk(f, s, c, t);
        return h == KWERR_MIDIRECORDVERSION ? S_OK : h;  // a record of another version is skipped
    });
}

HRESULT ProjFile_ReadMidiPart(HANDLE f, CKwFileStream* s, tKWTRACK* t, LONG part, ULONGLONG listSize) {
    if (!t) return S_OK;
    return WalkHere(f, listSize, [&](const Chunk& c) -> HRESULT {
        if (c.isList || c.id != KWPF_MIDIPART) return S_OK;
        LONG number = part;
        const HRESULT h = ReadChunk(f, s, c, t, &number);
        if (SUCCEEDED(h) || h == E_OUTOFMEMORY) return h;
        // The chunk is confined to its window: the rest of the file is sound, and the track
        // loads without these plug-ins.
        KwErrorHandler_DetailsAddString(KWERR_FXLOAD, "The MIDI plug-ins of track #%d could not be loaded.",
                                        static_cast<int>(t->index + 1));
        return KWERR_FXLOAD;
    });
}

HRESULT ProjFile_ReadTrack(HANDLE f, CKwFileStream* s, tKWPROJECT* p, ULONGLONG listSize, tKWLOADJOB*) {
    const ULONGLONG start = Tell(f);
    tKWTRACK* t = nullptr;
    HRESULT hr = WalkHere(f, listSize, [&](const Chunk& c) -> HRESULT {
        if (t || c.isList || c.id != KWPF_TRACK) return S_OK;
        return ReadChunk(f, s, c, p, &t);
    });
    if (FAILED(hr)) return hr;
    if (!t) return KWERR_READFAILED;
    if (!SeekTo(f, start)) return KWERR_READFAILED;
    hr = WalkHere(f, listSize, [&](const Chunk& c) -> HRESULT {
        if (!c.isList) return S_OK;
        const GUID& type = c.listType;
        const bool audio = t->kind == KWTRACK_AUDIO;
        // Stretch markers belong to loop tracks only; other tracks never carry them.
        const bool loop = audio && t->trackType == KWTRACKTYPE_LOOP;
        return AtList(f, c, [&](ULONGLONG n) -> HRESULT {
            if (type == KWPF_MIXLIST && audio) return ProjFile_ReadMixBlockList(f, s, t, n);
            if (type == KWPF_LOOPINFO && audio) return ProjFile_ReadLoopInfoList(f, s, t, n);
            if (type == KWPF_STRETCHBLOCK && loop) return ProjFile_ReadStretchBlockList(f, s, t, n);
            if (type == KWPF_STRETCHMARKERS && loop) return ProjFile_ReadStretchMarkerList(f, s, t, n);
            if (type == KWPF_STRETCHMARKERS2 && loop) return ProjFile_ReadStretchMarker2List(f, s, t, n);
            if (type == KWPF_FXLIST && audio) return ProjFile_ReadFxList(f, s, t, p, n);
            if (type == KWPF_ENVELOPES) return ProjFile_ReadEnvelopes(f, s, t, n);
            if (type == KWPF_TRACKMARKERS) return ProjFile_ReadMarkerList(f, s, t->markers, n);
            if (type == KWPF_MIDIDATALIST && t->kind == KWTRACK_MIDI) return ProjFile_ReadMidiTrackData(f, s, t, n);
            const LONG part = type == KWPF_MIDIPART0 ? 0 : type == KWPF_MIDIPART2 ? 2 : type == KWPF_MIDIPART3 ? 3 : -1;
            if (part >= 0 && t->kind == KWTRACK_MIDI) {
                // A part that could not be loaded leaves the track without those plug-ins.
                const HRESULT h = ProjFile_ReadMidiPart(f, s, t, part, n);
                return h == KWERR_FXLOAD ? S_OK : h;
            }
            if (type == KWPF_TRACK) return ProjFile_ReadEvents(f, s, p, t, n);
            return S_OK;
        });
    });
    ProjFile_RelinkFxEnvelopes(t);
    return hr;
}

HRESULT ProjFile_ReadTracks(HANDLE f, CKwFileStream* s, tKWPROJECT* p, ULONGLONG listSize, tKWLOADJOB* job) {
    return WalkHere(f, listSize, [&](const Chunk& c) -> HRESULT {
        if (!c.isList || c.listType != KWPF_TRACKLIST) return S_OK;
        return AtList(f, c, [&](ULONGLONG n) { return ProjFile_ReadTrack(f, s, p, n, job); });
    });
}

void ProjFile_RelinkFxEnvelopes(tKWTRACK* t) {
    if (!t) return;
    EnvelopeSet* set = &t->envelopes;
    LONG search = 0;  // kept across envelopes: several parameters of one plug-in find the same FX
    for (LONG i = 0; i < Envelope_GetCount(set);) {
        Envelope* e = Envelope_GetAt(set, i);
        if (e->plugInIndex == -1) {
            ++i;
            continue;
        }
        CLSID present;
        if (SUCCEEDED(Track_GetFxClsid(t, e->plugInIndex, &present)) &&
            (IsEqualGUID(present, e->classId) || AdoptFamilyClassId(e, present))) {
            ++i;
            continue;
        }
        const LONG n = Track_GetFxCount(t);
        while (search < n && !(SUCCEEDED(Track_GetFxClsid(t, search, &present)) && IsEqualGUID(present, e->classId)))
            ++search;
        if (search < n) {
            e->plugInIndex = search;
            ++i;
        } else {
            Envelope_Remove(set, e->id);  // its plug-in is gone; the next envelope takes its place
        }
    }
}

LONG ProjFile_CheckFileType(HANDLE f, ULONGLONG* formSize) {
    if (formSize) *formSize = 0;
    if (!SeekTo(f, 0)) return 0;
    ULONGLONG size = 0;
    GUID form{};
    if (FAILED(riff64_ReadFileID(f, &size, &form)) || form != KWPF_FORM) return 0;
    if (formSize) *formSize = size;
    return 1;
}

HRESULT ProjFile_Read(HANDLE f, CKwFileStream* s, tKWPROJECT* p, tKWLOADJOB* job) {
    if (!f || !s || !p) return E_INVALIDARG;
    // Building the model from a file is no edit: nothing of it goes into the undo history.
    struct NoUndo {
        tKWPROJECT* p;
        ~NoUndo() { Undo_Suspend(p, FALSE); }
    } noUndo{p};
    Undo_Suspend(p, TRUE);
    ULONGLONG total = 0;
    if (!ProjFile_CheckFileType(f, &total)) return KWERR_READFAILED;
    LARGE_INTEGER fileSize{};
    if (!GetFileSizeEx(f, &fileSize) || fileSize.QuadPart < 40) return KWERR_READFAILED;
    // The form may lack its final padding; anything beyond the file is damage.
    const ULONGLONG available = static_cast<ULONGLONG>(fileSize.QuadPart) - 40;
    if (total > available + 7) return E_FAIL;
    if (total > available) total = available;
    if (Cancelled(job)) return KWERR_CANCELLED;
    BgOps_SetProgress(job, 0);

    // The header first, wherever it lies.
    BOOL older = FALSE;
    bool haveHeader = false;
    HRESULT hr = Walk(f, 40, total, [&](const Chunk& c) -> HRESULT {
        if (haveHeader || c.isList || c.id != KWPF_HEADER) return S_OK;
        haveHeader = true;
        return ReadChunk(f, s, c, p, &older);
    });
    if (FAILED(hr)) return hr;
    if (!haveHeader) return KWERR_NOTFOUND;
    if (job) job->olderFormat = older;
    if (older) KwErrorHandler_DetailsAddString(KWS_OLDERFORMAT, "%s", App_GetString(2148));
    if (Cancelled(job)) return KWERR_CANCELLED;

    ULONGLONG done = 0;
    hr = Walk(f, 40, total, [&](const Chunk& c) -> HRESULT {
        HRESULT h = S_OK;
        if (c.isList) {
            const GUID& type = c.listType;
            h = AtList(f, c, [&](ULONGLONG n) -> HRESULT {
                if (type == KWPF_MARKERS) return ProjFile_ReadMarkerList(f, s, p->markers, n);
                if (type == KWPF_TIMEMARKERS) return ProjFile_ReadMarkerList(f, s, p->timeMarkers, n);
                if (type == KWPF_CMDMARKERS) return ProjFile_ReadMarkerList(f, s, p->commandMarkers, n);
                if (type == KWPF_SUMMARYLIST) return ProjFile_ReadSummary(f, s, &p->summary, n);
                if (type == KWPF_VIDEO) return ProjFile_ReadVideo(f, s, p, n);
                if (type == KWPF_TEMPOMAP) return ProjFile_ReadTempoMap(f, s, p, n);
                if (type == KWPF_TEMPOCHANGES) return ProjFile_ReadTempoChanges(f, s, p, n);
                if (type == KWPF_TRACKS) return ProjFile_ReadTracks(f, s, p, n, job);
                if (type == KWPF_SYNTHREFS) return ProjFile_ReadSynthRefs(f, job, p, n);
                if (type == KWPF_SYNTHREFS_OLD) return ProjFile_ReadOldSynthRefs(f, job, p, n);
                if (type == KWPF_MEDIALIST) {
                    Relocate(p, job ? job->path : nullptr);
                    const HRESULT m = ProjFile_ReadMediaList(f, s, p, n, job);
                    if (m != KWS_MEDIAMISSING) return m;
                    if (job) job->resolveMedia = TRUE;  // the completion phase looks for them
                    return S_OK;
                }
                // Files of earlier builds of this program hold an empty list: defaults stay.
                const tKWFILEMIXERSERVICES* mixer = ProjFile_GetMixerServices();
                if (type == KWPF_MIXERLIST && mixer && n > 0)
                    return mixer->readMixerList(f, job, s, p, static_cast<LONGLONG>(n));
                return S_OK;
            });
        }
        if (FAILED(h)) return h;
        if (Cancelled(job)) return KWERR_CANCELLED;
        done += 24 + Up8(c.size);
        if (job && total) BgOps_SetProgress(job, static_cast<LONG>((done > total ? total : done) * 100 / total));
        return h;
    });
    if (FAILED(hr)) return hr;
    // The MIDI records read with the tracks are applied now that every track has its media.
    const HRESULT midi = Midi_FinishTrackLoading(nullptr, p);
    if (FAILED(midi)) return midi;
    // Beat-mapped tracks stored with a tempo or downbeat outside what their media allows are
    // held to it now, so that showing their properties later changes nothing.
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i)
        Beatmap_CorrectStoredValues(Project_GetTrack(p, i), Prefs_Get()->defaultTempo);
    TempoMap_RecomputeTimes(&p->tempoMap);
    BgOps_SetProgress(job, 100);
    return hr;
}

HRESULT ProjFile_ReadFromPath(tKWPROJECT* p, const char* path, tKWLOADJOB* job) {
    if (!p || !path) return E_INVALIDARG;
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return KWERR_CANTOPEN;
    tKWLOADJOB local{};
    if (!job) job = &local;
    if (!job->path[0]) std::strncpy(job->path, path, sizeof job->path - 1);
    CKwFileStream stream(f);
    HRESULT hr = ProjFile_Read(f, &stream, p, job);
    ProjFile_FileStreamDestroy(&stream);
    CloseHandle(f);
    ProjFile_FreeLoadJobLists(&local);
    return hr;
}
