// Test programs of the project's layers get the stand-ins of the views and commands the model
// calls, before the first test (the program installs the real subsystems' entries instead, in
// App_InstallServices; these programs link no view), and doubles of the shell's two track
// commands that the media jobs finish with: the model change alone, and the hand-over of the
// loop information record kept as the shell keeps it (the command destroys it in any case), so
// these programs catch a caller that frees it too; and the snap grid's ceiling and the nearest
// marker at their simplest (the track view, which owns them, is above them).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/base/appbase.h"
#include "app/project/model/media_services.h"
#include "app/project/model/miditracks.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/model/trackmedia.h"
#include "app/project/model/view_services.h"
#include "app/render/loopinfo.h"
#include "app/shell/standins/tests/support/viewtestservices.h"
#include "app/shell/standins/viewstandins.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/printf.h"
#include "platform/files.h"

namespace {

// The track takes the given record whole.
void TakeRecord(tKWTRACK* track, tKWLOOPINFO* loopInfo) {
    LoopInfo_Free(&track->loopInfo);
    if (SUCCEEDED(LoopInfo_Copy(&track->loopInfo, loopInfo))) Track_FlagRebuild(track);
}

HRESULT DoubleReplaceTrackMedia(tKWTRACK* track, tKWMEDIA* media, DWORD trackType, tKWLOOPINFO* loopInfo, BOOL,
                                BOOL) {
    HRESULT hr = E_POINTER;
    if (track) {
        ProjectWriteLock lock(track->project);
        hr = MediaServices_ReplaceTrackMedia(track, media, trackType);
        if (SUCCEEDED(hr) && loopInfo) TakeRecord(track, loopInfo);
    }
    LoopInfo_Destroy(loopInfo);
    return hr;
}

HRESULT DoubleSetTrackType(tKWTRACK* track, DWORD type, tKWLOOPINFO* loopInfo, BOOL) {
    HRESULT hr = E_POINTER;
    if (track) {
        ProjectWriteLock lock(track->project);
        hr = E_INVALIDARG;
        if (type == KWTRACKTYPE_LOOP)
            hr = Track_ConvertToLoop(track);
        else if (type == KWTRACKTYPE_ONESHOT)
            hr = Track_ConvertToOneShot(track);
        else if (type == KWTRACKTYPE_BEATMAPPED)
            hr = Track_ApplyMediaLoopInfo(track, nullptr);
        if (SUCCEEDED(hr) && loopInfo) TakeRecord(track, loopInfo);
    }
    LoopInfo_Destroy(loopInfo);
    return hr;
}

// The drop code's new track from a file, for MIDI files only (the programs of these layers
// open no audio tracks from files): the track made in the project.
HRESULT DoubleMakeNewTrackFromFile(tKWPROJECT* p, const char* path, tKWTRACK** out) {
    if (out) *out = nullptr;
    if (!p || !path || !path[0]) return E_INVALIDARG;
    tKWMEDIA* media = nullptr;
    HRESULT hr = MediaServices_OpenMedia(&p->mediaPool, path, &media);
    if (FAILED(hr)) return hr;
    if (!media || !Media_GetFirstStreamOfType(media, KWSTREAM_MIDI)) return E_NOTIMPL;
    return Project_InsertMidiFileTrack(p, media, -1, out);
}

// The render dialogs' numbered names (above these programs): the first free "text n" name.
HRESULT DoubleMakeUniqueFileName(const char* folder, UINT textId, const char* argument, BOOL fullPath, char* out,
                                 int size) {
    if (!folder || !out || size <= 0) return E_INVALIDARG;
    out[0] = 0;
    std::string base = folder;
    if (!base.empty() && base.back() != '/') base += '/';
    for (int n = 1; n < 100000; ++n) {
        char name[KW_NAME_MAX];
        KwPrintFN(name, sizeof(name), App_GetString(textId), n, argument ? argument : "");
        const std::string full = base + name;
        if (GetFileAttributesA(full.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
        const std::string result = fullPath ? full : std::string(name);
        if (result.size() >= static_cast<size_t>(size)) return E_INVALIDARG;
        KwStrCopyN(out, result.c_str(), size);
        return S_OK;
    }
    return E_FAIL;
}

// The view is its project and the grid is the section's measure.
LONGLONG DoubleCeilToGrid(tKWPROJECT* view, LONG change, LONGLONG tick) {
    if (!view) return tick;
    const KwTrel_TempoMap* map = &view->tempoMap;
    const KwTrel_TempoEvent* c = TempoMap_GetChange(map, change);
    const LONGLONG base = c ? c->tick : 0;
    const DWORD sig = c && c->timeSig ? c->timeSig : TempoMap_GetTimeSigAt(map, base, nullptr);
    const double grid = TimeSig_TicksPerMeasure(sig);
    if (grid <= 0 || tick <= base) return base;
    const double units = std::ceil(static_cast<double>(tick - base) / grid);
    return base + static_cast<LONGLONG>(units * grid);
}

// The project's markers and region starts only, the earlier on a tie.
LONGLONG DoubleNearestMarker(tKWPROJECT* project, LONGLONG position) {
    LONGLONG best = -1;
    for (LONG i = 0; project && project->markers && i < project->markers->nItems; ++i) {
        const auto* m = static_cast<const _kwtrelmarker*>(KwList_Word(project->markers, i));
        if (!m) continue;
        const LONGLONG d = m->position > position ? m->position - position : position - m->position;
        const LONGLONG bestD = best > position ? best - position : position - best;
        if (best < 0 || d < bestD || (d == bestD && m->position < best)) best = m->position;
    }
    return best;
}

class ViewStandInsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ViewTestServices_Install(); }
};

[[maybe_unused]] ::testing::Environment* const kViewStandInsEnvironment =
    ::testing::AddGlobalTestEnvironment(new ViewStandInsEnvironment);

}  // namespace

void ViewTestServices_Install() {
    ViewStandIns_Install();
    tKWVIEWSERVICES doubles = {};
    doubles.replaceTrackMedia = DoubleReplaceTrackMedia;
    doubles.setTrackType = DoubleSetTrackType;
    doubles.ceilToGrid = DoubleCeilToGrid;
    doubles.findNearestMarker = DoubleNearestMarker;
    doubles.makeNewTrackFromFile = DoubleMakeNewTrackFromFile;
    doubles.makeUniqueFileName = DoubleMakeUniqueFileName;
    ViewServices_Install(&doubles);
}
