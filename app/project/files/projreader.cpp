// Reading a project file. Every chunk's size is checked against what remains of its list
// before it is used; record readers run inside a read window of their chunk, so a damaged
// record can never consume bytes of its neighbours.
#include "app/project/files/projreader.h"

#include <strings.h>

#include <cstring>
#include <functional>

#include "app/midi/midiengine.h"
#include "app/midi/miditrackhost.h"
#include "app/project/files/mediaref.h"
#include "app/project/files/mixerlink.h"
#include "app/project/files/projrecords.h"
#include "app/project/files/trackrecords.h"
#include "app/project/model/fxblocks.h"
#include "app/project/model/markers.h"
#include "app/project/model/media_services.h"
#include "app/project/model/plugin_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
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

bool Cancelled(const tKWFILEJOB* job) {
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

// Reads one chunk's record with Create confined to the chunk's data.
HRESULT ReadObject(HANDLE f, CKwFileStream* s, const Chunk& c, const std::function<HRESULT(IStream*)>& create) {
    if (!SeekTo(f, c.data)) return KWERR_READFAILED;
    ProjFile_FileStreamSetWindow(s, FALSE, FALSE, 0, 0);
    HRESULT hr =
        ProjFile_FileStreamSetWindow(s, TRUE, TRUE, static_cast<LONGLONG>(c.data), static_cast<LONGLONG>(c.size));
    if (SUCCEEDED(hr)) hr = create(s);
    ProjFile_FileStreamSetWindow(s, FALSE, FALSE, 0, 0);
    return hr;
}

ULONGLONG ListBody(const Chunk& c) {
    return c.data + 16;
}
ULONGLONG ListLength(const Chunk& c) {
    return c.size - 16;
}

HRESULT ReadMarkers(HANDLE f, CKwFileStream* s, const Chunk& list, tKWLIST* markers) {
    if (!markers) return S_OK;
    return Walk(f, ListBody(list), ListLength(list), [&](const Chunk& c) -> HRESULT {
        if (c.isList || c.id != KWPF_MARKER) return S_OK;
        return ReadObject(f, s, c, [&](IStream* st) { return Marker_Create(st, FALSE, markers, -1); });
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

}  // namespace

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

namespace {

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

// The MIDI track data list: the MIDI object reads its record (applied once the whole file is
// read); a list of another kind of chunk is the older form.
HRESULT ReadMidiTrackData(HANDLE f, CKwFileStream* s, tKWTRACK* t, const Chunk& list) {
    bool older = false;
    HRESULT hr = Walk(f, ListBody(list), ListLength(list), [&](const Chunk& k) -> HRESULT {
        if (k.isList || k.id != KWPF_MIDIDATA) older = true;
        return S_OK;
    });
    if (FAILED(hr)) return hr;
    return Walk(f, ListBody(list), ListLength(list), [&](const Chunk& k) -> HRESULT {
        if (k.isList) return S_OK;
        if (older) {
            if (k.id != KWPF_MIDIDATA_OLD) return S_OK;
            return ReadObject(f, s, k, [&](IStream* st) { return ReadOldMidiState(st); });
        }
        return ReadObject(f, s, k, [&](IStream* st) {
            HRESULT h = MidiTrackData_Create(t, st);
            return h == KWERR_MIDIRECORDVERSION ? S_OK : h;  // a record of another version is skipped
        });
    });
}

HRESULT ReadTrack(HANDLE f, CKwFileStream* s, tKWPROJECT* p, const Chunk& list) {
    tKWTRACK* t = nullptr;
    HRESULT hr = Walk(f, ListBody(list), ListLength(list), [&](const Chunk& c) -> HRESULT {
        if (t || c.isList || c.id != KWPF_TRACK) return S_OK;
        HRESULT h = ReadObject(f, s, c, [&](IStream* st) { return Track_Create(st, FALSE, p, &t, -1, FALSE, FALSE); });
        if (SUCCEEDED(h) && t) Track_AssignNewId(p, t);
        return h;
    });
    if (FAILED(hr)) return hr;
    if (!t) return KWERR_READFAILED;
    hr = Walk(f, ListBody(list), ListLength(list), [&](const Chunk& c) -> HRESULT {
        if (!c.isList) return S_OK;
        auto each = [&](const GUID& id, const std::function<HRESULT(IStream*)>& create) {
            return Walk(f, ListBody(c), ListLength(c), [&](const Chunk& k) -> HRESULT {
                if (k.isList || k.id != id) return S_OK;
                return ReadObject(f, s, k, create);
            });
        };
        if (c.listType == KWPF_MIXLIST && t->kind == KWTRACK_AUDIO)
            return each(KWPF_MIX, [&](IStream* st) { return Track_CreateFxChain(st, FALSE, t); });
        if (c.listType == KWPF_LOOPINFO && t->kind == KWTRACK_AUDIO)
            return each(KWPF_LOOPINFO, [&](IStream* st) { return LoopInfo_CreateFromStream(st, &t->loopInfo, FALSE); });
        // Stretch markers belong to loop tracks only; other tracks never carry them.
        if (t->kind == KWTRACK_AUDIO && t->trackType == KWTRACKTYPE_LOOP) {
            tKWSTRETCHMARKERS* b = &t->loopInfo.markers;
            if (c.listType == KWPF_STRETCHBLOCK)
                return each(KWPF_STRETCHBLOCK, [&](IStream* st) { return StretchMarkers_Create(st, b, FALSE); });
            if (c.listType == KWPF_STRETCHMARKERS)
                return each(KWPF_STRETCHMARKER, [&](IStream* st) { return StretchMarker_Create(st, b); });
            if (c.listType == KWPF_STRETCHMARKERS2)
                return each(KWPF_STRETCHMARKER2, [&](IStream* st) { return StretchMarker2_Create(st, b); });
        }
        if (c.listType == KWPF_FXLIST && t->kind == KWTRACK_AUDIO) {
            return each(KWPF_FX, [&](IStream* st) {
                char name[KW_NAME_MAX] = {};
                const HRESULT h = FxItem_Create(st, t, name, sizeof(name));
                const int number = static_cast<int>(Project_GetTrackCount(p));
                if (h == KWFX_S_PRESETNOTLOADED) KwErrorHandler_DetailsAddString(h, App_GetString(1886), name, number);
                if (h != KWERR_FXLOAD) return h;
                // A plug-in that is not installed is left out; the load goes on without it.
                KwErrorHandler_DetailsAddString(h, App_GetString(1884), name, number);
                return S_OK;
            });
        }
        if (c.listType == KWPF_ENVELOPES) {
            // The set chunk resets the set; each envelope chunk adds one envelope to it.
            return Walk(f, ListBody(c), ListLength(c), [&](const Chunk& k) -> HRESULT {
                if (k.isList) return S_OK;
                if (k.id == KWPF_ENVSET)
                    return ReadObject(
                        f, s, k, [&](IStream* st) { return Track_CreateEnvelope(st, FALSE, p, &t->envelopes, t); });
                if (k.id == KWPF_ENVELOPE) {
                    return ReadObject(f, s, k, [&](IStream* st) {
                        const HRESULT h = Envelope_CreateFromStream(st, FALSE, p, &t->envelopes);
                        return h == S_FALSE ? S_OK : h;  // a second envelope of one id is dropped
                    });
                }
                return S_OK;
            });
        }
        if (c.listType == KWPF_TRACKMARKERS) return ReadMarkers(f, s, c, t->markers);
        if (c.listType == KWPF_MIDIDATALIST && t->kind == KWTRACK_MIDI) return ReadMidiTrackData(f, s, t, c);
        if (c.listType == KWPF_TRACK) {
            return Walk(f, ListBody(c), ListLength(c), [&](const Chunk& ev) -> HRESULT {
                if (!ev.isList || ev.listType != KWPF_EVENTLIST) return S_OK;
                return Walk(f, ListBody(ev), ListLength(ev), [&](const Chunk& k) -> HRESULT {
                    if (k.isList || k.id != KWPF_EVENT) return S_OK;
                    return ReadObject(
                        f, s, k, [&](IStream* st) { return Event_CreateFromStream(st, FALSE, p, t, -1, nullptr); });
                });
            });
        }
        return S_OK;
    });
    ProjFile_RelinkFxEnvelopes(t);
    return hr;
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

LONG ProjFile_CheckFileType(HANDLE f, ULONGLONG* formSize) {
    if (formSize) *formSize = 0;
    if (!SeekTo(f, 0)) return 0;
    ULONGLONG size = 0;
    GUID form{};
    if (FAILED(riff64_ReadFileID(f, &size, &form)) || form != KWPF_FORM) return 0;
    if (formSize) *formSize = size;
    return 1;
}

HRESULT ProjFile_Read(HANDLE f, CKwFileStream* s, tKWPROJECT* p, tKWFILEJOB* job) {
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
        return ReadObject(f, s, c, [&](IStream* st) { return Project_CreateHeader(st, FALSE, p, &older); });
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
            if (type == KWPF_MARKERS) {
                h = ReadMarkers(f, s, c, p->markers);
            } else if (type == KWPF_TIMEMARKERS) {
                h = ReadMarkers(f, s, c, p->timeMarkers);
            } else if (type == KWPF_CMDMARKERS) {
                h = ReadMarkers(f, s, c, p->commandMarkers);
            } else if (type == KWPF_SUMMARYLIST) {
                h = Walk(f, ListBody(c), ListLength(c), [&](const Chunk& k) -> HRESULT {
                    if (k.isList || k.id != KWPF_SUMMARY) return S_OK;
                    KwSummary_Free(&p->summary);
                    return ReadObject(f, s, k,
                                      [&](IStream* st) { return _summarylisttag::Create(st, FALSE, &p->summary); });
                });
            } else if (type == KWPF_VIDEO || type == KWPF_TEMPOMAP || type == KWPF_TEMPOCHANGES) {
                h = Walk(f, ListBody(c), ListLength(c), [&](const Chunk& k) -> HRESULT {
                    if (k.isList || k.id != type) return S_OK;
                    return ReadObject(f, s, k, [&](IStream* st) -> HRESULT {
                        if (type == KWPF_VIDEO) {
                            HRESULT v = ProjectVideo_Create(st, p, TRUE);
                            return v == S_FALSE ? S_OK : v;
                        }
                        if (type == KWPF_TEMPOMAP) return TempoMap_Create(st, p);
                        tKWLIST* list = Project_GetTempoChanges(p);
                        if (!list) return E_OUTOFMEMORY;
                        return TempoEvent_Create(st, list, -1);
                    });
                });
            } else if (type == KWPF_MEDIALIST) {
                Relocate(p, job ? job->path : nullptr);
                bool missing = false;
                h = Walk(f, ListBody(c), ListLength(c), [&](const Chunk& k) -> HRESULT {
                    if (Cancelled(job)) return KWERR_CANCELLED;
                    if (k.isList || k.id != KWPF_MEDIA) return S_OK;
                    return ReadObject(f, s, k, [&](IStream* st) {
                        HRESULT m = Media_CreateFromStream(st, &p->mediaPool, nullptr, p->fileName, p->movedFromBase,
                                                           p->movedToBase, TRUE, FALSE);
                        if (m == KWS_MEDIANOTFOUND) missing = true;
                        return m;
                    });
                });
                if (SUCCEEDED(h) && missing) {
                    if (job) job->resolveMedia = TRUE;
                    h = S_OK;
                }
            } else if (type == KWPF_MIXERLIST) {
                // Files of earlier builds of this program hold an empty list: defaults stay.
                const tKWFILEMIXERSERVICES* mixer = ProjFile_GetMixerServices();
                if (mixer && ListLength(c) > 0) {
                    h = SeekTo(f, ListBody(c))
                            ? mixer->readMixerList(f, job, s, p, static_cast<LONGLONG>(ListLength(c)))
                            : KWERR_READFAILED;
                }
            } else if (type == KWPF_TRACKS) {
                h = Walk(f, ListBody(c), ListLength(c), [&](const Chunk& k) -> HRESULT {
                    if (!k.isList || k.listType != KWPF_TRACKLIST) return S_OK;
                    return ReadTrack(f, s, p, k);
                });
            }
        }
        if (FAILED(h)) return h;
        if (Cancelled(job)) return KWERR_CANCELLED;
        done += 24 + Up8(c.size);
        if (job && total) BgOps_SetProgress(job, static_cast<LONG>((done > total ? total : done) * 100 / total));
        return h;
    });
    if (FAILED(hr)) return hr;
    // The MIDI records read with the tracks are applied now that every track has its media.
    const HRESULT midi = Midi_FinishTrackLoading(nullptr);
    if (FAILED(midi)) return midi;
    TempoMap_RecomputeTimes(&p->tempoMap);
    BgOps_SetProgress(job, 100);
    return hr;
}

HRESULT ProjFile_ReadFromPath(tKWPROJECT* p, const char* path, tKWFILEJOB* job) {
    if (!p || !path) return E_INVALIDARG;
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return KWERR_CANTOPEN;
    tKWFILEJOB local{};
    if (!job) job = &local;
    if (!job->path[0]) std::strncpy(job->path, path, sizeof job->path - 1);
    CKwFileStream stream(f);
    HRESULT hr = ProjFile_Read(f, &stream, p, job);
    ProjFile_FileStreamDestroy(&stream);
    CloseHandle(f);
    return hr;
}
