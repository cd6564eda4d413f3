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

namespace {

// Reports a step of the save and tells whether the user cancelled it.
HRESULT SaveStep(BackgroundJob* job, LONG percent) {
    if (!job) return S_OK;
    BgOps_SetProgress(job, percent);
    return BgOps_IsCancelled(job) ? KWERR_CANCELLED : S_OK;
}

// Runs one record writer inside a chunk of the given id.
template <typename Fn>
HRESULT WriteChunk(HANDLE f, IStream* s, const GUID& id, Fn&& persist) {
    ULONGLONG at = 0;
    HRESULT hr = riff64_PrepareChunk(f, id, &at);
    if (FAILED(hr)) return hr;
    hr = persist(s);
    if (FAILED(hr)) return hr;
    return riff64_CompleteChunk(f, at);
}

template <typename Fn>
HRESULT WriteList(HANDLE f, const GUID& type, Fn&& body) {
    ULONGLONG at = 0;
    HRESULT hr = riff64_PrepareList(f, type, &at);
    if (FAILED(hr)) return hr;
    hr = body();
    if (FAILED(hr)) return hr;
    return riff64_CompleteChunk(f, at);
}

HRESULT WriteMarkerList(HANDLE f, IStream* s, const GUID& type, tKWLIST* list) {
    if (!list || list->nItems == 0) return S_OK;
    return WriteList(f, type, [&] {
        for (LONG i = 0; i < list->nItems; ++i) {
            HRESULT hr = WriteChunk(f, s, KWPF_MARKER,
                                    [&](IStream* st) { return Marker_Persist(Marker_Get(list, i), st, FALSE); });
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    });
}

// The stretch marker block, then its markers and, only when there are markers, its beat points.
HRESULT WriteStretchLists(HANDLE f, IStream* s, const tKWSTRETCHMARKERS* b) {
    HRESULT hr = WriteList(f, KWPF_STRETCHBLOCK, [&] {
        return WriteChunk(f, s, KWPF_STRETCHBLOCK, [&](IStream* st) { return StretchMarkers_Persist(b, st, FALSE); });
    });
    if (FAILED(hr) || !b->markers || b->markers->nItems == 0) return hr;
    hr = WriteList(f, KWPF_STRETCHMARKERS, [&] {
        for (LONG i = 0; i < b->markers->nItems; ++i) {
            HRESULT h = WriteChunk(f, s, KWPF_STRETCHMARKER, [&](IStream* st) {
                return StretchMarker_Persist(LoopList_At<StretchMarker>(b->markers, i), st);
            });
            if (FAILED(h)) return h;
        }
        return S_OK;
    });
    if (FAILED(hr) || !b->beatPoints || b->beatPoints->nItems == 0) return hr;
    return WriteList(f, KWPF_STRETCHMARKERS2, [&] {
        for (LONG i = 0; i < b->beatPoints->nItems; ++i) {
            HRESULT h = WriteChunk(f, s, KWPF_STRETCHMARKER2, [&](IStream* st) {
                return StretchMarker2_Persist(LoopList_At<BeatPoint>(b->beatPoints, i), st);
            });
            if (FAILED(h)) return h;
        }
        return S_OK;
    });
}

HRESULT WriteTrack(HANDLE f, IStream* s, tKWTRACK* t) {
    return WriteList(f, KWPF_TRACKLIST, [&] {
        HRESULT hr = WriteChunk(f, s, KWPF_TRACK, [&](IStream* st) { return Track_Persist(t, st, FALSE, FALSE); });
        if (FAILED(hr)) return hr;
        if (t->kind == KWTRACK_AUDIO) {
            // The kind-specific lists do not stop the track: its events matter more.
            WriteList(f, KWPF_MIXLIST, [&] {
                return WriteChunk(f, s, KWPF_MIX, [&](IStream* st) { return Track_PersistFxChain(t, st, FALSE); });
            });
            if (Track_GetFxCount(t) > 0) {
                WriteList(f, KWPF_FXLIST, [&] {
                    for (LONG i = 0; i < Track_GetFxCount(t); ++i) {
                        HRESULT h = WriteChunk(f, s, KWPF_FX,
                                               [&](IStream* st) { return FxItem_Persist(Track_GetFxEntry(t, i), st); });
                        if (FAILED(h)) return h;
                    }
                    return S_OK;
                });
            }
            WriteList(f, KWPF_LOOPINFO, [&] {
                return WriteChunk(f, s, KWPF_LOOPINFO,
                                  [&](IStream* st) { return LoopInfo_Persist(&t->loopInfo, st, FALSE); });
            });
            if (t->trackType == KWTRACKTYPE_LOOP) WriteStretchLists(f, s, &t->loopInfo.markers);
        }
        if (t->kind == KWTRACK_MIDI) {
            // Like the audio lists, a MIDI record that cannot be written does not stop the track.
            // The part lists belong to the MIDI plug-in chain, which keeps no parts here.
            // A list that failed half-way is cut off again so the file stays well-formed.
            if (tKWMIDIOBJECT* o = Track_GetMidiObject(t)) {
                LARGE_INTEGER zero{}, at{};
                if (SetFilePointerEx(f, zero, &at, FILE_CURRENT)) {
                    HRESULT m = WriteList(f, KWPF_MIDIDATALIST, [&] {
                        return WriteChunk(f, s, KWPF_MIDIDATA,
                                          [&](IStream* st) { return o->ops->persist(o, st, FALSE); });
                    });
                    if (FAILED(m) && SetFilePointerEx(f, at, nullptr, FILE_BEGIN)) SetEndOfFile(f);
                }
                o->ops->release(o);
            }
        }
        const LONG events = Track_GetEventCount(t);
        if (events > 0) {
            hr = WriteList(f, KWPF_TRACK, [&] {
                for (LONG i = 0; i < events; ++i) {
                    HRESULT h = WriteList(f, KWPF_EVENTLIST, [&] {
                        return WriteChunk(f, s, KWPF_EVENT,
                                          [&](IStream* st) { return Event_Persist(Track_GetEvent(t, i), st, FALSE); });
                    });
                    if (FAILED(h)) return h;
                }
                return S_OK;
            });
            if (FAILED(hr)) return hr;
        }
        if (t->envelopes.envelopes) {
            hr = WriteList(f, KWPF_ENVELOPES, [&] {
                HRESULT h = WriteChunk(f, s, KWPF_ENVSET,
                                       [&](IStream* st) { return Track_PersistEnvelope(&t->envelopes, st, FALSE); });
                for (LONG i = 0; i < Envelope_GetCount(&t->envelopes) && SUCCEEDED(h); ++i) {
                    const Envelope* e = Envelope_GetAt(&t->envelopes, i);
                    h = WriteChunk(f, s, KWPF_ENVELOPE, [&](IStream* st) { return Envelope_Persist(e, st); });
                }
                return h;
            });
            if (FAILED(hr)) return hr;
        }
        return WriteMarkerList(f, s, KWPF_TRACKMARKERS, t->markers);
    });
}

}  // namespace

HRESULT ProjFile_Write(HANDLE f, CKwFileStream* s, tKWPROJECT* p, LONG saveKind, BackgroundJob* job) {
    if (!f || f == INVALID_HANDLE_VALUE || !s || !p) return E_INVALIDARG;
    HRESULT hr = SaveStep(job, 0);
    if (FAILED(hr)) return hr;
    if (saveKind < 0 || saveKind > 2) return E_INVALIDARG;
    hr = riff64_WriteFileID(f, KWPF_FORM, 0);
    if (SUCCEEDED(hr))
        hr = WriteChunk(f, s, KWPF_HEADER, [&](IStream* st) { return Project_PersistHeader(p, st, FALSE); });
    if (SUCCEEDED(hr)) hr = SaveStep(job, 12);
    if (SUCCEEDED(hr) && MediaPool_GetCount(&p->mediaPool) > 0) {
        hr = WriteList(f, KWPF_MEDIALIST, [&] {
            for (MediaPoolNode* n = MediaPool_FirstNode(&p->mediaPool); !MediaPool_IsEnd(n);
                 n = MediaPool_NextNode(n)) {
                HRESULT h = WriteChunk(f, s, KWPF_MEDIA, [&](IStream* st) { return Media_Persist(n->media, p, st); });
                if (FAILED(h)) return h;
            }
            return S_OK;
        });
    }
    if (SUCCEEDED(hr)) hr = SaveStep(job, 25);
    if (SUCCEEDED(hr)) hr = SaveStep(job, 37);
    if (SUCCEEDED(hr)) {
        const tKWFILEMIXERSERVICES* mixer = ProjFile_GetMixerServices();
        hr = mixer ? mixer->writeMixerList(f, s, p) : WriteList(f, KWPF_MIXERLIST, [] { return S_OK; });
    }
    if (SUCCEEDED(hr)) hr = SaveStep(job, 50);
    const LONG tracks = Project_GetTrackCount(p);
    if (SUCCEEDED(hr) && tracks > 0) {
        hr = WriteList(f, KWPF_TRACKS, [&] {
            for (LONG i = 0; i < tracks; ++i) {
                HRESULT h = WriteTrack(f, s, Project_GetTrack(p, i));
                if (FAILED(h)) return h;
            }
            return S_OK;
        });
    }
    if (SUCCEEDED(hr)) hr = SaveStep(job, 62);
    if (SUCCEEDED(hr) && p->summary.items && p->summary.count > 0) {
        hr = WriteList(f, KWPF_SUMMARYLIST, [&] {
            return WriteChunk(f, s, KWPF_SUMMARY, [&](IStream* st) { return p->summary.Persist(st, FALSE); });
        });
    }
    if (SUCCEEDED(hr)) hr = SaveStep(job, 75);
    if (SUCCEEDED(hr)) hr = WriteMarkerList(f, s, KWPF_MARKERS, p->markers);
    if (SUCCEEDED(hr)) hr = WriteMarkerList(f, s, KWPF_TIMEMARKERS, p->timeMarkers);
    if (SUCCEEDED(hr)) hr = WriteMarkerList(f, s, KWPF_CMDMARKERS, p->commandMarkers);
    if (SUCCEEDED(hr)) {
        hr = WriteList(f, KWPF_VIDEO, [&] {
            return WriteChunk(f, s, KWPF_VIDEO,
                              [&](IStream* st) { return ProjectVideo_Persist(&p->projectVideo, st); });
        });
    }
    if (SUCCEEDED(hr)) {
        hr = WriteList(f, KWPF_TEMPOMAP, [&] {
            return WriteChunk(f, s, KWPF_TEMPOMAP, [&](IStream* st) { return TempoMap_Persist(&p->tempoMap, st); });
        });
    }
    const LONG changes = TempoMap_GetChangeCount(&p->tempoMap);
    if (SUCCEEDED(hr) && changes > 0) {
        hr = WriteList(f, KWPF_TEMPOCHANGES, [&] {
            for (LONG i = 0; i < changes; ++i) {
                HRESULT h = WriteChunk(f, s, KWPF_TEMPOCHANGES, [&](IStream* st) {
                    return TempoEvent_Persist(TempoMap_GetChange(&p->tempoMap, i), st);
                });
                if (FAILED(h)) return h;
            }
            return S_OK;
        });
    }
    if (SUCCEEDED(hr)) hr = SaveStep(job, 87);
    if (SUCCEEDED(hr)) hr = riff64_CompleteChunk(f, 0);
    if (SUCCEEDED(hr)) hr = SaveStep(job, 100);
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
