// Opening a project file of the older format: read by the legacy reader on a worker thread into
// a new project that becomes current on the calling (UI) thread. Not the reader itself
// (app/project/files/legacy.h) nor the current format's load job (current.h).
#pragma once

#include "app/project/model/modeltypes.h"

// Asks to save the current project first (unless a restore runs; a refusal gives 0x8004E00C),
// reads the file and makes the project current; on failure the current project stays.
HRESULT Project_OpenLegacyProjectFile(const char* path, LONG value);
