// What a project read from damaged or hostile bytes must still be, whether the read failed or
// not: a whole model the caller can use or destroy. Shared by the project file tests and the
// fuzz targets of the readers (no test framework here). Test programs only.
#pragma once

#include <cmath>
#include <string>

#include "app/project/media/mediapool.h"
#include "app/project/model/event.h"
#include "app/project/model/midi_services.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/model/trackfx.h"

namespace kwtest {

// The codes a project read (current or older format) fails with: the file's own (a short
// read, an impossible size, a chunk not found, a file or count of the wrong kind, a newer or
// unsupported version, a corrupt stream, a mixer or MIDI record of an unknown version) and
// the general ones.
inline bool IsProjectReadFailure(HRESULT hr) {
    switch (static_cast<DWORD>(hr)) {
        case 0x8004E008u:  // short read
        case 0x8004E083u:  // impossible size
        case 0x8004E00Au:  // not found
        case 0x8004E00Bu:  // wrong kind of file, or a bad count in an older one
        case 0x8004E089u:  // newer version
        case 0x8004E016u:  // unsupported format
        case 0x8004E035u:  // corrupt stream
        case 0x8004E01Cu:  // a mixer or MIDI record of a version this build can't read
        case 0x80004005u:  // E_FAIL: a chunk past the end of the file
        case 0x8007000Eu:  // E_OUTOFMEMORY
        case 0x80070057u:  // E_INVALIDARG
        case 0x8000FFFFu:  // E_UNEXPECTED
            return true;
        default:
            return false;
    }
}

// The first thing found wrong with the project, empty when there is none: every track in the
// list belongs to it, is of a kind the model knows and has that kind's parts; every event
// belongs to its track, in start order, with a length that is not negative and pitch, rate
// and gain within their setters' ranges; every track's media is in the project's pool; the
// tempo map can convert and its changes are in tick order.
inline std::string ProjectProblem(tKWPROJECT* p) {
    if (!p) return "no project";
    const LONG tracks = Project_GetTrackCount(p);
    for (LONG i = 0; i < tracks; ++i) {
        const std::string at = "track " + std::to_string(i) + ": ";
        tKWTRACK* t = Project_GetTrack(p, i);
        if (!t) return at + "missing";
        if (t->typeCode != KWTYPE_TRACK || t->project != p) return at + "not this project's track";
        if (t->kind == KWTRACK_AUDIO) {
            if (t->mixTypeCode != KWTYPE_MIXBLOCK) return at + "no mix block";
            if (Track_GetFxCount(t) > KWTRACK_MAXFX) return at + "too many FX";
            if (!(t->volume >= 0.0f && std::isfinite(t->volume))) return at + "volume";
        } else if (t->kind == KWTRACK_MIDI) {
            if (!t->midiObject) return at + "no MIDI object";
        } else {
            return at + "kind " + std::to_string(t->kind);
        }
        if (!(t->pitch >= -24.0f && t->pitch <= 24.0f)) return at + "pitch";
        if (t->media) {
            tKWMEDIA* pooled = nullptr;
            if (FAILED(MediaPool_FindMedia(&p->mediaPool, t->media->fileName, &pooled)) || pooled != t->media)
                return at + "media not in the project's pool";
        }
        LONGLONG previous = 0;
        for (LONG k = 0; k < Track_GetEventCount(t); ++k) {
            const std::string ev = at + "event " + std::to_string(k) + ": ";
            const tKWEVENT* e = Track_GetEvent(t, k);
            if (!e) return ev + "missing";
            if (e->typeCode != KWTYPE_EVENT || e->track != t) return ev + "not this track's event";
            if (k > 0 && e->start < previous) return ev + "out of start order";
            if (e->length < 0) return ev + "negative length";
            if (!(e->pitch >= -24.0f && e->pitch <= 24.0f)) return ev + "pitch";
            if (!(e->rate >= 0.25f && e->rate <= 4.0f)) return ev + "rate";
            if (!(e->fades.gain >= 0.0f && e->fades.gain <= 1.0f)) return ev + "gain";
            previous = e->start;
        }
    }
    const KwTrel_TempoMap* map = &p->tempoMap;
    if (!map->ticksPerQuarter || !map->defaultTempo) return "tempo map cannot convert";
    for (LONG i = 1; i < TempoMap_GetChangeCount(map); ++i)
        if (TempoMap_GetChange(map, i)->tick < TempoMap_GetChange(map, i - 1)->tick)
            return "tempo change " + std::to_string(i) + " out of tick order";
    return {};
}

}  // namespace kwtest
