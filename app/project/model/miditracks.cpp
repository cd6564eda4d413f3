// MIDI tracks made from MIDI files: the track, its name, colour and MIDI object, and the new
// empty MIDI file behind a new MIDI track. The file itself is the MIDI library's; the track
// view makes the track of a new file as if the file had been dropped on it.
#include "app/project/model/miditracks.h"

#include <algorithm>
#include <string>

#include "app/project/model/engine_services.h"
#include "app/project/model/media_services.h"
#include "app/project/model/midi_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "platform/files.h"

namespace {

// The file name without its folder and extension.
std::string TrackNameOf(const char* path) {
    std::string name = path ? path : "";
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

}  // namespace

HRESULT Project_InsertMidiFileTrack(tKWPROJECT* p, tKWMEDIA* media, LONG position, tKWTRACK** out) {
    if (out) *out = nullptr;
    if (!p || !media) return E_INVALIDARG;
    if (!ProjMixer_HasMidiOutput(p)) ProjMixer_AddSynthBus(p);
    const LONG count = Project_GetTrackCount(p);
    const LONG index = position < 0 ? count : std::min(position, count);
    tKWTRACK* t = nullptr;
    HRESULT hr = Track_Insert(&t, p, KWTRACK_MIDI, p->tracks, index, TrackNameOf(media->fileName).c_str());
    if (FAILED(hr)) return hr;
    {
        ProjectWriteLock lock(p);
        t->colourIndex = static_cast<DWORD>(Project_GetTrackCount(p) % 8);
        Project_SetChanged(p, KWCHG_TIMELINE);
    }
    // The MIDI object is made for the track first, so it takes the data of the media put in.
    hr = Track_AttachMidiObject(t);
    if (SUCCEEDED(hr)) hr = MediaServices_ReplaceTrackMedia(t, media, KWTRACKTYPE_MIDIFILE);
    if (FAILED(hr)) return hr;
    if (out) *out = t;
    if (media->flags & KWMEDIA_OFFLINE) return static_cast<HRESULT>(0x8004E007u);
    if (tKWMIDIOBJECT* o = Track_GetMidiObject(t)) {
        if (tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(media, KWSTREAM_MIDI)) hr = o->ops->setData(o, s);
        o->ops->release(o);
    }
    Track_SetVolume(t, Prefs_Get()->defaultTrackVolume);
    return hr;
}

HRESULT Project_InsertNewMidiTrack(tKWPROJECT* p) {
    if (!p) return E_INVALIDARG;
    if (!p->recordFolder[0]) return 1;
    char path[KW_NAME_MAX] = {};
    HRESULT hr = RenderAs_MakeUniqueFileName(p->recordFolder, KWTEXT_NEWMIDITRACK, "mid", TRUE, path, sizeof(path));
    if (FAILED(hr)) return hr;
    hr = MidiFile_CreateEmpty(path);
    if (FAILED(hr)) {
        DeleteFileA(path);
        return hr;
    }
    hr = TrkDropFile_MakeNewTrackFromFile(p, path, nullptr);
    // A track that was not made leaves no empty file behind.
    if (FAILED(hr)) DeleteFileA(path);
    return hr;
}
