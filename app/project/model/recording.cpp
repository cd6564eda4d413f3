// Measure regions and unique file names for recording. Measure regions follow the time
// signature in force: where a signature changes the position starts again at the change, so
// a measure cut short by the change is left out, as is one that would end after the span.
#include "app/project/model/recording.h"

#include <cstdio>
#include <cstring>

#include "app/project/model/markers.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/tempomap.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/printf.h"

namespace {

// Shared by all callers and patterns, and advanced on every try, so a number handed out once isn't
// offered again in this process even if its file was never created.
LONG g_fileCounter = 1;

// The tick of the first time-signature change after a position; -1 when none.
double NextSigChange(const KwTrel_TempoMap* map, double after, LONG* index) {
    // Only changes that carry a signature count, and one exactly at the position is already in
    // force, so it is passed over.
    for (LONG i = 0; i < TempoMap_GetChangeCount(map); ++i) {
        const KwTrel_TempoEvent* c = TempoMap_GetChange(map, i);
        if (c->timeSig && static_cast<double>(c->tick) > after) {
            *index = i;
            return static_cast<double>(c->tick);
        }
    }
    return -1;
}

LONGLONG TimeAt(const KwTrel_TempoMap* map, double tick) {
    LONGLONG t = 0;
    TempoMap_DoubleTicksToTime(map, tick, &t);
    return t;
}

}  // namespace

// Example in 4/4 from tick 0 with 3/4 starting at 147456: the first region covers 0 to 98304, the
// next would end at 196608, past the change, so it is dropped and counting goes on from the
// change.
HRESULT Track_BuildMeasureRegions(tKWPROJECT* p, LONGLONG baseTime, LONGLONG startTick, LONGLONG endTick,
                                  tKWLIST* list) {
    if (!p || !list) return E_INVALIDARG;
    const KwTrel_TempoMap* map = &p->tempoMap;
    LONG section = -1;
    TempoMap_GetTimeSigAt(map, startTick, &section);
    double pos = static_cast<double>(Snap_CeilToGrid(p, section, startTick));
    DWORD number = 0;
    while (pos < static_cast<double>(endTick)) {
        const DWORD sig = TempoMap_GetTimeSigAt(map, static_cast<LONGLONG>(pos), &section);
        const double measure = TimeSig_TicksPerMeasure(sig);
        // A zero length would leave the position where it is and the loop would never end.
        if (measure <= 0) return E_INVALIDARG;
        const double end = pos + measure;
        LONG next = -1;
        const double change = NextSigChange(map, pos, &next);
        // A change exactly at the measure's end doesn't cut it. The number isn't advanced here, so
        // names stay consecutive.
        if (change >= 0 && change < end) {
            pos = static_cast<double>(Snap_CeilToGrid(p, next, static_cast<LONGLONG>(change)));
            continue;
        }
        if (end > static_cast<double>(endTick)) break;
        const LONGLONG t0 = TimeAt(map, pos);
        char name[64];
        std::snprintf(name, sizeof(name), "Record Measure %u", number + 1);
        HRESULT hr = Marker_Insert(list, -1, t0 - baseTime, TimeAt(map, end) - t0, number, KWMARKER_REGION, name,
                                   nullptr, nullptr);
        // Regions inserted before the failure stay in the list.
        if (FAILED(hr)) return hr;
        ++number;
        pos = end;
    }
    return S_OK;
}

// The folder serves only to test for existence. A pattern that prints no number yields the same
// name on every try, so if that file exists the result is E_FAIL.
HRESULT Project_MakeUniqueFileName(char* out, int size, const char* folder, const char* pattern) {
    if (!out || size <= 0 || !folder || !pattern) return E_INVALIDARG;
    out[0] = 0;
    char path[KW_NAME_MAX];
    char name[KW_NAME_MAX];
    for (int tries = 0; tries < 100000; ++tries) {
        KwPrintFN(name, sizeof(name), pattern, static_cast<int>(g_fileCounter++));
        KwStrCopyN(path, folder, sizeof(path));
        if (path[0] && !KwAddSlashToPathName(path, sizeof(path))) return E_FAIL;
        const size_t used = std::strlen(path);
        // The 1 is for the terminating zero; a path that doesn't fit fails here rather than
        // testing a shortened name.
        if (used + std::strlen(name) + 1 > sizeof(path)) return E_FAIL;
        KwStrCopyN(path + used, name, static_cast<int>(sizeof(path) - used));
        if (!KwDoesFileExist(path)) {
            KwStrCopyN(out, name, size);
            return S_OK;
        }
    }
    return E_FAIL;
}
