// A finished take becomes a track (recorddlg.h): the file joins the project's pool, an audio
// take gets its loop information and regions, and a track with one event plays it, all inside
// one outer undo step so that a single Undo takes track, event and pool entry away together.
// UI thread.
#include <algorithm>
#include <cstring>
#include <string>

#include "app/project/media/media.h"
#include "app/project/media/medialoop.h"
#include "app/project/media/mediajobs.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/event.h"
#include "app/project/model/media_services.h"
#include "app/project/model/midi_services.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/record/recorddlg.h"
#include "app/record/takemeta.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/paths.h"

namespace {

constexpr LONG kUndoAddNewlyRecorded = 883;  // "Add Files"
constexpr LONG kUndoAddTrack = 43;           // "Add Track"
constexpr LONG kUndoAddEvent = 49;           // "Add Event"
constexpr HRESULT kCannotAdd = static_cast<HRESULT>(0x8004E007u);
constexpr LONGLONG kQuarterNote = 0x6000;

std::string TrackNameOf(const char* path) {
    std::string name = KwGetFileNamePtrA(path);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

// A MIDI track's object plays the take's recorded data on the chosen thru port (its own port
// when none was chosen); the take lasts as long as that data.
HRESULT AttachMidiTake(tKWTRACK* t, tKWMEDIA* media, LONG thruPort, LONGLONG* length) {
    HRESULT hr = Track_GetMidiObject(t) ? S_OK : Track_AttachMidiObject(t);
    if (FAILED(hr)) return hr;
    tKWMIDIOBJECT* o = Track_GetMidiObject(t);
    if (!o) return E_FAIL;
    if (thruPort >= 0) o->ops->setOutputPort(o, thruPort);
    tKWMEDIASTREAM* data = Media_GetFirstStreamOfType(media, KWSTREAM_MIDI);
    hr = data ? o->ops->setData(o, data) : E_FAIL;
    if (SUCCEEDED(hr)) *length = data->length;
    o->ops->release(o);
    return hr;
}

HRESULT MakeTrack(tKWRECORDTAKE* take, tKWMEDIA* media) {
    tKWPROJECT* p = take->project;
    const KwTrel_TempoMap* map = &p->tempoMap;
    const LONGLONG startTicks = TempoMap_TimeToTick(map, take->start);
    const DWORD kind = Media_GetPrimaryKind(media);
    if (kind != KWTRACK_AUDIO && kind != KWTRACK_MIDI) return E_UNEXPECTED;
    const bool midi = kind == KWTRACK_MIDI;
    const DWORD trackType = midi                ? KWTRACKTYPE_MIDIFILE
                            : take->beatMapped ? KWTRACKTYPE_BEATMAPPED
                                               : KWTRACKTYPE_ONESHOT;
    HRESULT hr = S_OK;
    if (!midi) {
        hr = TakeRecord_WriteTakeMetadata(p, media, take->start, take->length, LONG(trackType), take->looping,
                                          take->loopStart, take->loopLength);
        if (FAILED(hr)) return hr;
    }

    const std::string name = TrackNameOf(take->path);
    tKWTRACK* t = nullptr;
    {
        ProjectWriteLock lock(p);
        hr = Project_CreateTrackInList(&t, p, kind, p->tracks, Project_GetTrackCount(p), name.c_str());
    }
    if (FAILED(hr) || !t) return FAILED(hr) ? hr : E_FAIL;
    hr = Track_ReplaceMedia(t, media, trackType);
    if (SUCCEEDED(hr) && !midi) {
        // The track plays the take at the tempo and key just written into its file, not at
        // a new track's defaults.
        ProjectWriteLock lock(p);
        hr = Media_GetLoopInfoForType(media, &t->loopInfo, LONG(trackType));
    }
    LONGLONG length = take->length;
    if (SUCCEEDED(hr) && midi) hr = AttachMidiTake(t, media, take->thruPort, &length);
    const LONGLONG endTicks = TempoMap_TimeToTick(map, take->start + length);

    Undo_Begin(p, kUndoAddTrack, "RecordMakeTrack");
    Undo_SaveTrack(p, t, KWUNDO_TRACKADDED, FALSE);
    Undo_SetChanged(p);
    Undo_End(p, FALSE);
    if (FAILED(hr)) return hr;

    Undo_Begin(p, kUndoAddEvent, nullptr);
    Undo_SaveTrack(p, t, KWUNDO_EVENTLIST, FALSE);
    tKWEVENT* e = nullptr;
    {
        ProjectWriteLock lock(p);
        hr = Event_Create(&e, p, t, startTicks, std::max(endTicks - startTicks, kQuarterNote), 0, FALSE);
    }
    Undo_SetChanged(p);
    Undo_End(p, FAILED(hr));
    take->track = t;
    return hr;
}

}  // namespace

HRESULT RecordDlg_MakeTracksFromTakes(tKWRECORDTAKE* take) {
    if (!take || !take->project || !take->path || !take->path[0]) return E_POINTER;
    take->track = nullptr;
    tKWPROJECT* p = take->project;
    HRESULT hr = Undo_Begin(p, kUndoAddNewlyRecorded, "Track_AddNewlyRecorded");
    if (FAILED(hr)) {
        Undo_End(p, TRUE);
        return hr;
    }
    Undo_SaveMedia(p, KWUNDO_MEDIAPOOL, nullptr);
    tKWMEDIA* media = nullptr;
    {
        ProjectWriteLock lock(p);
        BOOL inserted = FALSE;
        hr = MediaPool_OpenMedia(Project_GetMediaPool(p), take->path, &media, 0, &inserted);
    }
    if (FAILED(hr) || !media) {
        Undo_End(p, TRUE);
        return kCannotAdd;
    }
    hr = MakeTrack(take, media);
    Undo_SetChanged(p);
    Undo_End(p, FAILED(hr));
    if (SUCCEEDED(hr) && take->track) Track_QueueMediaLoad(take->track, TRUE);
    return hr;
}
