// The project file writer: every model object in its own chunk of a Wave64-style file,
// grouped in lists that mirror the model, and the safe save around it (temporary file,
// `.trd-bak` of the previous file, replace only after a complete write). Runs on the
// save job's worker thread; the caller owns the project.
#pragma once

#include "app/project/files/filestream.h"
#include "app/project/files/projformat.h"
#include "app/project/model/modeltypes.h"

HRESULT ProjFile_Write(HANDLE file, CKwFileStream* stream, tKWPROJECT* project, LONG saveKind, BackgroundJob* job);
// Writes the project to path: into "<path>.tmp" first, the old file kept as "<path minus
// extension>.trd-bak", then the new file moved into place. On any failure the file at path is
// the one that was there before and the temporary file is removed.
HRESULT ProjFile_SaveToPath(tKWPROJECT* project, const char* path, LONG saveKind, BackgroundJob* job);
