// The in-memory copy of a media's first audio stream (loop tracks and short one-shots): read
// in pieces on the worker with progress and cancel, normalised to 16-bit PCM or 32-bit float.
// Owns the copy's block on the media; not the readers. Worker and UI thread, under the
// project writer lock for the model's fields.
#pragma once

#include "app/project/media/bgops.h"
#include "app/project/media/media.h"

struct tKWMEDIAMEMORY {
    WAVEFORMATEX format;
    HGLOBAL block;  // moveable; the media owns it
    DWORD size;     // bytes of sample data
};

HRESULT Media_LoadIntoMemory(tKWMEDIA* media, BackgroundJob* job);
// Loads on demand (reopening an offline media first) and describes the copy.
HRESULT Media_GetMemoryData(tKWMEDIA* media, tKWMEDIAMEMORY* out, BackgroundJob* job);
// The bytes of the copy the media holds, 0 without one; safe beside a worker publishing a copy.
DWORD Media_HeldMemoryBytes(tKWMEDIA* media);
