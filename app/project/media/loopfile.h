// The loop chunks of a media file: the 24-byte head as stored and the stretch marker set read,
// and the head written back. Owns only this file access, not the loop record (the renderer's)
// nor its meaning. Any thread; one file at a time.
#pragma once

#include "app/render/loopinfo.h"
#include "platform/types.h"

constexpr DWORD KWLOOPFILE_HEAD_SIZE = 24;

// S_OK with what was found; an error when the file cannot be read as a loop file. The set's
// lists must be empty; they stay empty when the marker chunk is missing or damaged.
HRESULT MediaLoopFile_Read(const char* path, BYTE head[KWLOOPFILE_HEAD_SIZE], BOOL* headFound, tKWSTRETCHMARKERS* set,
                           BOOL* setFound);
// Stores the head: rewritten in place, or appended with the old chunk retired only afterwards.
HRESULT MediaLoopFile_WriteHead(const char* path, const BYTE head[KWLOOPFILE_HEAD_SIZE]);
