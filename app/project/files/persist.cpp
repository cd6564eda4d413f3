// Routing of type codes to the records' Persist and Create operations. Owners are checked by
// their leading type code before use; a missing or wrong owner is E_INVALIDARG.
#include "app/project/files/persist.h"

#include "app/project/files/looprecords.h"
#include "app/midi/midieventdata.h"
#include "app/project/files/mixerlink.h"
#include "app/project/files/projrecords.h"
#include "app/project/files/streamio.h"
#include "app/project/files/trackrecords.h"
#include "app/project/model/markers.h"
#include "app/project/model/midi_services.h"
#include "app/project/model/modeltypes.h"

namespace {

// Reads just the leading type code, so a null pointer or a record of another type gives false. The
// pointer must still lead to a readable record that starts with such a code.
bool IsTrack(const void* p) {
    return p && static_cast<const tKWTRACK*>(p)->typeCode == KWTYPE_TRACK;
}
bool IsEvent(const void* p) {
    return p && static_cast<const tKWEVENT*>(p)->typeCode == KWTYPE_EVENT;
}

// Both dispatchers treat a negative result as a position that could not be read.
constexpr auto& Position = KwStream_Tell;

// The code alone decides how the object is cast; apart from the summary's null test and the MIDI
// event's type test, nothing here checks it. A code that does not match the object would make a
// writer read foreign memory as its record.
HRESULT PersistOne(void* o, DWORD code, void* owner, IStream* s, BOOL deep) {
    switch (code) {
        case KWPERSIST_HEADER:
            return Project_PersistHeader(static_cast<tKWPROJECT*>(o), s, deep);
        // Refused in both directions, but with different results: E_UNEXPECTED here, E_NOTIMPL in
        // CreateOne.
        case KWPERSIST_REFUSED:
            return E_UNEXPECTED;
        case KWPERSIST_MARKER:
            return Marker_Persist(static_cast<const _kwtrelmarker*>(o), s, deep);
        case KWPERSIST_TRACK:
            // The one deep flag sets both of the track writer's last two arguments, so a caller
            // cannot choose them apart.
            return Track_Persist(static_cast<tKWTRACK*>(o), s, deep, deep);
        case KWPERSIST_MIXBLOCK:
            // The chain is reached through its track; the object argument is ignored for this
            // code.
            if (!IsTrack(owner)) return E_INVALIDARG;
            return Track_PersistFxChain(static_cast<tKWTRACK*>(owner), s, deep);
        case KWPERSIST_EVENT:
            return Event_Persist(static_cast<const tKWEVENT*>(o), s, deep);
        // These succeed without touching the stream, so the caller sees S_OK with a count of 0.
        case KWPERSIST_EVENTAUDIO:
        case KWPERSIST_NOTHING:
            return S_OK;
        case KWPERSIST_FX:
            return FxItem_Persist(static_cast<const tKWTRACKFX*>(o), s);
        case KWPERSIST_VIDEO:
            return ProjectVideo_Persist(static_cast<const tKWPROJECTVIDEO*>(o), s);
        case KWPERSIST_ENVELOPESET:
            return Track_PersistEnvelope(static_cast<const EnvelopeSet*>(o), s, deep);
        case KWPERSIST_ENVELOPE:
            return Envelope_Persist(static_cast<const Envelope*>(o), s);
        case KWPERSIST_TEMPOMAP:
            return TempoMap_Persist(static_cast<const KwTrel_TempoMap*>(o), s);
        case KWPERSIST_TEMPOEVENT:
            return TempoEvent_Persist(static_cast<const KwTrel_TempoEvent*>(o), s);
        case KWPERSIST_LOOPINFO:
            return LoopInfo_Persist(static_cast<const tKWLOOPINFO*>(o), s, deep);
        case KWPERSIST_STRETCHBLOCK:
            return StretchMarkers_Persist(static_cast<const tKWSTRETCHMARKERS*>(o), s, deep);
        case KWPERSIST_STRETCHMARKER:
            return StretchMarker_Persist(static_cast<const StretchMarker*>(o), s);
        case KWPERSIST_STRETCHMARKER2:
            return StretchMarker2_Persist(static_cast<const BeatPoint*>(o), s);
        case KWPERSIST_SUMMARY:
            // The null test has to come first because Persist is called as a member of the object.
            return o ? static_cast<_summarylisttag*>(o)->Persist(s, deep) : E_INVALIDARG;
        case KWPERSIST_MIDITRACK: {
            // The track's MIDI object writes its own record.
            if (!IsTrack(owner)) return E_INVALIDARG;
            // The object comes with a reference. The result is held in a local so that the release
            // below runs whether persist succeeded or failed.
            tKWMIDIOBJECT* m = Track_GetMidiObject(static_cast<tKWTRACK*>(owner));
            if (!m) return E_INVALIDARG;
            HRESULT hr = m->ops->persist(m, s, deep);
            m->ops->release(m);
            return hr;
        }
        case KWPERSIST_EVENTMIDI:
            // Here the event is the object itself; on creation the same event is passed as the
            // owner.
            if (!IsEvent(o)) return E_INVALIDARG;
            return MidiEventData_Persist(static_cast<const tKWEVENT*>(o), s);
        case KWPERSIST_MIXERPROPS:
        case KWPERSIST_BUSSTATE5:
        case KWPERSIST_BUSSTATE6:
        case KWPERSIST_BUSSTATE7:
            // The table is null in a program that installed no mixer, and the four codes then end
            // in E_NOTIMPL. Otherwise the mixer tells them apart by the code.
            if (const tKWFILEMIXERSERVICES* mixer = ProjFile_GetMixerServices())
                return mixer->persistState(o, code, s, deep);
            return E_NOTIMPL;
        default:
            return E_INVALIDARG;
    }
}

// The project is not null here, as Project_CreateObject has tested it. What owner points to
// changes with the code, so each case checks it before the cast where it can.
HRESULT CreateOne(DWORD code, tKWPROJECT* p, void* owner, LONG index, IStream* s, BOOL deep) {
    switch (code) {
        case KWPERSIST_HEADER:
            return Project_CreateHeader(s, deep, p, nullptr);
        case KWPERSIST_REFUSED:
            return E_NOTIMPL;
        case KWPERSIST_MARKER: {
            // The owner is the address of a list pointer, so both levels are tested before the
            // list is used.
            auto** list = static_cast<tKWLIST**>(owner);
            if (!list || !*list) return E_INVALIDARG;
            return Marker_Create(s, deep, *list, index);
        }
        case KWPERSIST_TRACK: {
            // The index counts only when rebuilding: a null owner or a FALSE flag with index 3
            // passes -1, a TRUE flag passes 3.
            const BOOL rebuild = owner ? *static_cast<BOOL*>(owner) : FALSE;
            return Track_Create(s, deep, p, nullptr, rebuild ? index : -1, rebuild, deep);
        }
        case KWPERSIST_MIXBLOCK:
            if (!IsTrack(owner)) return E_INVALIDARG;
            return Track_CreateFxChain(s, deep, static_cast<tKWTRACK*>(owner));
        case KWPERSIST_EVENT:
            if (!IsTrack(owner)) return E_INVALIDARG;
            return Event_CreateFromStream(s, deep, p, static_cast<tKWTRACK*>(owner), index, nullptr);
        case KWPERSIST_EVENTAUDIO:
            return IsEvent(owner) ? S_OK : E_INVALIDARG;
        case KWPERSIST_NOTHING:
            return S_OK;
        case KWPERSIST_FX:
            if (!IsTrack(owner)) return E_INVALIDARG;
            return FxItem_Create(s, static_cast<tKWTRACK*>(owner));
        case KWPERSIST_VIDEO:
            // The index serves as a flag here: 0 passes false, any other value true.
            return ProjectVideo_Create(s, p, index != 0);
        case KWPERSIST_ENVELOPESET:
            // An event owner is accepted with nothing read. This test must precede the track test,
            // which would turn the event away with E_INVALIDARG.
            if (IsEvent(owner)) return S_OK;
            if (!IsTrack(owner)) return E_INVALIDARG;
            return Track_CreateEnvelope(s, deep, p, &static_cast<tKWTRACK*>(owner)->envelopes, owner);
        case KWPERSIST_ENVELOPE:
            // An envelope set is recognised by its kind field, not by a leading type code as
            // tracks and events are.
            if (!owner || static_cast<EnvelopeSet*>(owner)->kind != KWENV_TYPE_SET) return E_INVALIDARG;
            return Envelope_CreateFromStream(s, deep, p, static_cast<EnvelopeSet*>(owner));
        case KWPERSIST_TEMPOMAP:
            return TempoMap_Create(s, p);
        case KWPERSIST_TEMPOEVENT: {
            auto** list = static_cast<tKWLIST**>(owner);
            if (!list || !*list) return E_INVALIDARG;
            return TempoEvent_Create(s, *list, index);
        }
        case KWPERSIST_LOOPINFO:
            if (!IsTrack(owner)) return E_INVALIDARG;
            return LoopInfo_CreateFromStream(s, &static_cast<tKWTRACK*>(owner)->loopInfo, deep);
        case KWPERSIST_STRETCHBLOCK:
            // This and the two marker codes below all fill the marker block inside the track's
            // loop info.
            if (!IsTrack(owner)) return E_INVALIDARG;
            return StretchMarkers_Create(s, &static_cast<tKWTRACK*>(owner)->loopInfo.markers, deep);
        case KWPERSIST_STRETCHMARKER:
            if (!IsTrack(owner)) return E_INVALIDARG;
            return StretchMarker_Create(s, &static_cast<tKWTRACK*>(owner)->loopInfo.markers);
        case KWPERSIST_STRETCHMARKER2:
            if (!IsTrack(owner)) return E_INVALIDARG;
            return StretchMarker2_Create(s, &static_cast<tKWTRACK*>(owner)->loopInfo.markers);
        case KWPERSIST_SUMMARY:
            // The old summary is released before the new one is read, so a failed read does not
            // leave it in place.
            KwSummary_Free(&p->summary);
            return _summarylisttag::Create(s, deep, &p->summary);
        case KWPERSIST_MIDITRACK: {
            if (!IsTrack(owner)) return E_INVALIDARG;
            auto* t = static_cast<tKWTRACK*>(owner);
            HRESULT hr = MidiTrackData_Create(t, s);
            // A shallow call only reads the record. A deep one also has the MIDI object apply it,
            // which must follow a successful read.
            if (FAILED(hr) || !deep) return hr;
            tKWMIDIOBJECT* m = Track_GetMidiObject(t);
            if (!m) return E_UNEXPECTED;
            hr = m->ops->apply(m, deep);
            m->ops->release(m);
            return hr;
        }
        case KWPERSIST_EVENTMIDI:
            if (!IsEvent(owner)) return E_INVALIDARG;
            return MidiEventData_Create(s, static_cast<tKWEVENT*>(owner));
        case KWPERSIST_MIXERPROPS:
        case KWPERSIST_BUSSTATE5:
        case KWPERSIST_BUSSTATE6:
        case KWPERSIST_BUSSTATE7:
            if (const tKWFILEMIXERSERVICES* mixer = ProjFile_GetMixerServices())
                return mixer->createState(code, p, owner, s, deep);
            return E_NOTIMPL;
        default:
            return E_INVALIDARG;
    }
}

}  // namespace

// Writes one object and reports how far the stream moved: from position 100 to 148 gives 48. The
// count is cleared before the stream is tested, so a rejected call also leaves 0.
HRESULT Project_PersistObject(void* object, DWORD code, void* owner, IStream* s, BOOL deep, DWORD* written) {
    if (written) *written = 0;
    if (!s) return E_INVALIDARG;
    const LONGLONG before = Position(s);
    HRESULT hr = PersistOne(object, code, owner, s, deep);
    // Taken even when the writer failed, so the count then covers what was written before the
    // failure.
    const LONGLONG after = Position(s);
    if (written && before >= 0 && after >= before) *written += static_cast<DWORD>(after - before);
    return hr;
}

HRESULT Project_CreateObject(DWORD code, tKWPROJECT* p, void* owner, LONG index, IStream* s, BOOL deep, DWORD* read) {
    if (read) *read = 0;
    // The project is required for every code, even those that ignore it, because CreateOne uses it
    // without a test.
    if (!p || !s) return E_INVALIDARG;
    const LONGLONG before = Position(s);
    HRESULT hr = CreateOne(code, p, owner, index, s, deep);
    const LONGLONG after = Position(s);
    // An unreadable position, or one that moved backwards, leaves the count at 0 without changing
    // the result. After a failed read the stream is not moved back here; the count tells the
    // caller how far it went.
    if (read && before >= 0 && after >= before) *read += static_cast<DWORD>(after - before);
    return hr;
}
