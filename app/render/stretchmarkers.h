// Stretch markers and transient detection: the marker set's operations, the onset detector
// (detection filter, 25 ms window scan, onset state machine), the placement of automatic
// markers on beat points and a rhythmic grid, and the division of a loop into slices.
// Not the rendering of slices (loopstretch.h). Runs on the loader or background worker
// thread, never under a renderer of the same record; detection reports to a job.
#pragma once

#include <cstdint>

#include "app/render/bgjob.h"
#include "app/render/eqdesign.h"
#include "app/render/loopinfo.h"

constexpr HRESULT KWE_CANCELLED = static_cast<HRESULT>(0x8004E00Cu);

HRESULT Stretch_BuildMarkerSegments(tKWLOOPINFO* info, int rebuild, BackgroundJob* job);
HRESULT Stretch_TrimMarkersToLength(tKWSTRETCHMARKERS* set, int64_t length);
HRESULT Stretch_AddBeatPoint(tKWSTRETCHMARKERS* set, int32_t position, float strength);
HRESULT Stretch_AddAutoMarker(tKWLOOPINFO* info, int64_t position);
void Stretch_DesignDetectFilter(tKWIIR_SHELF_COEFFS* filter, tKWIIR_SHELF_COEFFS* second, uint32_t sampleRate);
int32_t Stretch_SensitivityScale(int32_t v);
// Beat threshold for a sensitivity (100000 means beat points are not used).
double Stretch_BeatThreshold(uint32_t sensitivity);
// Appends the onsets of frames [start, start + count) to the beat point list (creating it).
HRESULT Stretch_DetectOnsets(tKWLOOPINFO* info, int64_t start, int64_t count, BackgroundJob* job);
// Places automatic markers with threshold `threshold` and grid request `gridRequest`.
HRESULT Stretch_PlaceMarkers(tKWLOOPINFO* info, double threshold, int64_t gridRequest);
// Builds the slice list from the sorted markers (E_FAIL when markers are out of order).
HRESULT Stretch_BuildSlices(tKWLOOPINFO* info);
