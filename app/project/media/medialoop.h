// Loop information of a media's first audio stream (the loop chunk head and stretch values
// read from the file) and the track type it decides or suggests. Owns the copies kept on the
// stream; not the loop chunk format (the renderer's loop chunk code). UI thread and worker,
// under the project writer lock.
#pragma once

#include "app/project/media/media.h"

constexpr LONG KWMEDIA_TYPE_LOOP = 0;
constexpr LONG KWMEDIA_TYPE_ONESHOT = 1;
constexpr LONG KWMEDIA_TYPE_BEATMAPPED = 2;
constexpr LONG KWMEDIA_TYPE_MIDI = 3;

// Reads the loop chunk head and stretch values into the first audio stream. S_OK when read,
// S_FALSE when the file has none (the valid flags clear), an error when the file is unreadable.
HRESULT Media_ReadLoopInfo(tKWMEDIA* media);
// The type the loop information gives (one-shot without it, and *noLoopInfo set).
HRESULT Media_GetDefaultTrackType(const tKWMEDIA* media, LONG* type, BOOL* noLoopInfo);
// The type suggested for media without loop information, from its length.
HRESULT Media_GetSuggestedTrackType(const tKWMEDIA* media, LONG* type);
