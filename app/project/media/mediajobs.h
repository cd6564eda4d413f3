// Background media jobs ("Opening %s"): loading a track's media into memory, opening a media
// with its loop information prepared, the same for a track's new type or new media, reloading
// a track's media, warming the memory copies of loop tracks, and giving a track another
// media. Owns the job records and their completions; not the worker (bgops.h) nor the copies
// (mediamemory.h). Queued on the UI thread; the model changes only in completions, on the UI
// thread under the writer lock, and every job keeps its media alive with a use in the
// process-wide pool.
#pragma once

#include "app/project/media/mediamemory.h"

struct tKWLOOPINFO;

// Queues the load of the track's media when the track holds it in memory; the completion
// gives the track the loop information prepared for it. With wait, waits for the worker and
// gives 0x8004E007 when the media's first audio stream is then offline or unusable.
HRESULT Track_QueueMediaLoad(tKWTRACK* track, BOOL wait);
// Queues "Caching Loop Data": every page of every loop track's memory copy is touched.
HRESULT Project_QueueLoopCaching(tKWPROJECT* project);
// Gives the track another media (a use of it in the project pool; the old one's use goes).
HRESULT Track_ReplaceMedia(tKWTRACK* track, tKWMEDIA* media, DWORD trackType);

// Loads the media into memory and prepares the segments of `loopInfo` (the caller's record,
// which must live until the job has completed); the completion moves the prepared record into
// it and refreshes the media memory figure and the status bar. Does not wait.
HRESULT Media_QueueOpen(tKWMEDIA* media, tKWLOOPINFO* loopInfo);
// The same for a track's media with the loop information of the track's new type (its kind
// bits say which: one-shot, beat-mapped, else loop); waits, and on success the track takes
// that type and the prepared record (Cmd_SetTrackType). Returns the job's outcome.
HRESULT Media_QueueOpenForTrack(tKWTRACK* track, const tKWLOOPINFO* loopInfo);
// Prepares the loop information of `media` for the track (for the media's own type with
// useMediaLoopInfo, a beat-mapped media without loop information taken as a one-shot; else for
// the track's type); the completion gives the track the media with it (Cmd_ReplaceTrackMedia,
// the follow-up flag passed on as its first value). Does not wait.
HRESULT Media_QueueTrackTypeChange(tKWTRACK* track, tKWMEDIA* media, BOOL useMediaLoopInfo, BOOL followUp);
// Reads a track's media again: a loop track's memory copy is loaded anew (waiting for it);
// then the first audio stream is usable again, its peaks and the track's drawings go and the
// track's timeline is rebuilt.
HRESULT Track_ReloadMedia(tKWTRACK* track);
