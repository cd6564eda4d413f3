// Recorders reached through libburn: the optical drives the system has (their device nodes)
// and the files VANTOREL_BURN_DRIVES names as "stdio:" pseudo-drives (";"-separated; a
// regular file written as a random-access DVD, which is how the data and DVD paths are checked
// without a drive). A drive is grabbed while its handle is open and released at close. Writes
// go through the same three commands as the image drive: the burn worker hands its frames to
// a socket whose other end libburn's writer reads; a failed or cancelled pass cancels the
// drive. Callers: the burn worker, the close and erase threads, and the dialogs' UI thread.
#pragma once

#include "cddrvs/kwcdi/kwcdi.h"

namespace kwcdi {

constexpr LONG kBurnId = 0x4B570003;  // the libburn drives' first id; the third is the index

// Adds a record per drive libburn can grab; `append` takes each (false stops the scan).
void Burn_AddDevices(bool (*append)(void* context, tKWCDDEVICE* device), void* context);
bool Burn_Matches(const tPARAMETERS_DEVDES* des);
HRESULT Burn_Open(HKWCD device);
void Burn_Close(HKWCD device);
HRESULT Burn_GetMediaInfo(HKWCD device, _mediainfo* info);
HRESULT Burn_CloseSession(HKWCD device, tCDRPARAMS_CLOSESESSION* params);
HRESULT Burn_Erase(HKWCD device, tCDRPARAMS_ERASE* params);
// Shuts libburn down when no drive is grabbed.
void Burn_Terminate();

}  // namespace kwcdi
