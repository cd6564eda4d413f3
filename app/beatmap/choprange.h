// Saving a range of a track's media as a new media file: the proposed unique name, the source
// that reads the range converted to the chosen format (rate, channel count, sample format) on
// the fly, and the render through the FileIO writer into a file that appears only complete.
// UI thread.
#pragma once

#include "app/project/model/modeltypes.h"

struct IKwReadAudioStream;
struct IKwRenderFileClass;
struct tKWLOOPCHUNK;

// A read stream over [rangeStart, ...) source frames of `reader`, rangeLength frames long in
// `dst`'s format. Reads must come in order from frame 0 (a seek back starts the conversion
// again). One resampler serves the whole range.
HRESULT ChopSource_Create(IKwReadAudioStream* reader, const WAVEFORMATEX* dst, LONGLONG rangeStart,
                          LONGLONG rangeLength, IKwReadAudioStream** out);

// Renders a source into `path` with `renderer` (set to the source's format) and writes the loop
// information into it. The audio goes to a temporary file beside `path` that is renamed over
// it only when complete: a failed or cancelled write leaves no file and never harms an
// existing one.
HRESULT Chopper_RenderToFile(IKwReadAudioStream* source, IKwRenderFileClass* renderer, const char* path,
                             const tKWLOOPCHUNK* loop);

// The default name (no folder, no extension): the media's title with " - Chopped", for loops
// and beat-mapped tracks followed by the range in musical time.
HRESULT Chopper_MakeChoppedFileName(tKWTRACK* track, LONGLONG startTicks, LONGLONG endTicks, char* out, int size);
// Makes `folder` + `name` + " n" + `ext` for n = 1, 2, ... and creates the first that does not
// exist yet (exclusively: no other writer can take it meanwhile). The empty file stands for
// the name until the render replaces it.
HRESULT Chopper_ReserveUniqueName(const char* folder, const char* name, const char* ext, char* out, int size);

// The save dialog (the render format record's dialog): on entry `path` holds the proposed file
// (an empty placeholder the save made) and `format` the media's; FALSE when cancelled, else the
// chosen path, the output format and the chosen type's writer (held, released by the save;
// null: the writer of the path's extension). Installed by the shell; without it the proposed
// path and the media's own format are taken.
struct ChopperSaveHooks {
    BOOL (*chooseFile)(HWND owner, char* path, int size, WAVEFORMATEX* format, IKwRenderFileClass** renderer);
};
void Chopper_InstallSaveHooks(const ChopperSaveHooks* hooks);

// Saves [mediaOffset, + length) of an audio track's media (media time, without the beat-map
// offset) as a new file: 0 with the written path, 1 when the dialog was cancelled, or a
// failure code (E_FAIL without media or audio stream).
HRESULT Chopper_SaveRangeAsFile(HWND owner, tKWTRACK* track, LONGLONG mediaOffset, LONGLONG lengthTime,
                                LONGLONG lengthTicks, char* outPath, int size);
