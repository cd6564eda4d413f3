// The loop chunk of a media file as bytes: the 24-byte head and the five stretch values read,
// and the head written back. Owns only this file access, not the loop record (the renderer's)
// nor its meaning. Any thread; one file at a time.
#pragma once

#include "platform/types.h"

constexpr DWORD KWLOOPFILE_HEAD_SIZE = 24;

// S_OK with what was found; an error when the file cannot be read as a loop file.
HRESULT MediaLoopFile_Read(const char* path, BYTE head[KWLOOPFILE_HEAD_SIZE], BOOL* headFound, DWORD stretch[5],
                           BOOL* stretchFound);
// Stores the head: rewritten in place, or appended with the old chunk retired only afterwards.
HRESULT MediaLoopFile_WriteHead(const char* path, const BYTE head[KWLOOPFILE_HEAD_SIZE]);
