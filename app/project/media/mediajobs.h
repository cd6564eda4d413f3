// Background media jobs for tracks: loading a track's media into memory ("Opening %s"),
// warming the memory copies of loop tracks, and giving a track another media. Owns the job
// records and their completions; not the worker (bgops.h) nor the copies (mediamemory.h).
// Queued on the UI thread; the model changes only in completions, under the writer lock.
#pragma once

#include "app/project/media/mediamemory.h"

// Queues the load of the track's media when the track holds it in memory. With wait, waits
// for the worker and gives 0x8004E007 when the media's first audio stream is then unusable.
HRESULT Track_QueueMediaLoad(tKWTRACK* track, BOOL wait);
// Queues "Caching Loop Data": every page of every loop track's memory copy is touched.
HRESULT Project_QueueLoopCaching(tKWPROJECT* project);
// Gives the track another media (a use of it in the project pool; the old one's use goes).
HRESULT Track_ReplaceMedia(tKWTRACK* track, tKWMEDIA* media, DWORD trackType);
