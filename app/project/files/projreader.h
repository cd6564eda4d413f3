// The project file reader: walks the chunks of a project file with every size checked against
// what its container holds, hands each known chunk to its record's Create inside a stream
// window of that chunk, and skips what it does not know. Runs on the load job's worker with
// the new project not yet current; a failed read leaves the project for the caller to discard.
#pragma once

#include "app/project/files/filestream.h"
#include "app/project/files/projformat.h"
#include "app/project/model/modeltypes.h"

// 1 when the file is a project file (form size out, may be null), else 0.
LONG ProjFile_CheckFileType(HANDLE file, ULONGLONG* formSize);
HRESULT ProjFile_Read(HANDLE file, CKwFileStream* stream, tKWPROJECT* project, tKWLOADJOB* job);
// Opens path read-only and reads it into project (job may be null).
HRESULT ProjFile_ReadFromPath(tKWPROJECT* project, const char* path, tKWLOADJOB* job);
// Binds the track's effect-parameter envelopes to its FX as read: by index and class id, then
// by the plug-in's other class ids, then by searching the chain; envelopes of missing FX go.
void ProjFile_RelinkFxEnvelopes(tKWTRACK* track);
