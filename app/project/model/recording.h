// What recording asks of the model besides takes: one region per whole measure of a recorded
// span (for writing measure markers into the recorded file) and numbered file names that do
// not exist yet. UI thread.
#pragma once

#include "app/project/model/modeltypes.h"

// Regions in time relative to baseTime, one per whole measure from the start (rounded up to
// the measure grid) up to the end tick.
HRESULT Track_BuildMeasureRegions(tKWPROJECT* project, LONGLONG baseTime, LONGLONG startTick, LONGLONG endTick,
                                  tKWLIST* list);
// Formats the pattern with a process-wide counter until folder + name names no file; writes
// the name without the folder.
HRESULT Project_MakeUniqueFileName(char* out, int size, const char* folder, const char* pattern);
