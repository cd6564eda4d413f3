// A track's media as the model changes it: assigning a media, converting between loop and
// one-shot, taking the type and tempo the media's loop information gives, the memory question
// before a loop, and the project-wide passes over media changed on disk. The media objects
// and jobs are the media library's (reached through media_services.h). UI thread, under the
// project write lock.
#pragma once

#include "app/project/model/modeltypes.h"
#include "kernel/foundation/errors.h"  // KWERR_CANCELLED

constexpr HRESULT KWERR_NOMEDIASTREAM = static_cast<HRESULT>(0x8004E000u);
// A loop larger than this many bytes of audio asks before the track becomes a loop.
constexpr LONGLONG KWLOOP_ASK_BYTES = 4096000;

HRESULT Track_AssignMedia(tKWTRACK* track, tKWMEDIA* media, LONG_PTR value1, LONG_PTR value2, BOOL load);
HRESULT Track_ConvertToLoop(tKWTRACK* track);
HRESULT Track_ConvertToOneShot(tKWTRACK* track);
// Changes an audio track's type (0 loop, 1 one-shot, 2 beat-mapped): before it becomes a loop
// with `ask`, a media needing more than KWLOOP_ASK_BYTES in memory asks (No: KWERR_CANCELLED);
// then the media is opened for the new type on the background worker (waited for), whose
// completion gives the track the type. `out` is cleared.
HRESULT Track_ConfirmLoopMemory(tKWTRACK* track, DWORD newType, BOOL ask, LONG_PTR* out);
HRESULT Track_ApplyMediaLoopInfo(tKWTRACK* track, BOOL* oneShot);
// Queues the in-memory load of every track marked as still needing it (loop tracks read from a
// project file or an undo step) and clears the marks. UI thread.
HRESULT Project_LoadPendingMedia(tKWPROJECT* project);
// Bytes of the track's first audio stream (block align x frames); 0 without a usable stream.
LONGLONG Track_GetAudioBytes(const tKWTRACK* track);

bool Project_HasRenderableContent(tKWPROJECT* project);
void Project_InvalidateChangedMediaEvents(tKWPROJECT* project);
void Project_ReloadChangedMedia(tKWPROJECT* project);
