// The SCSI pass-through library: a port per open write pass and the size of the largest
// transfer. On Linux the recorders' commands go through libburn, which owns its own transport,
// so a port here only carries the transfer size the burn engine sizes its buffers by.
#pragma once

#include "kernel/foundation/kwbase.h"

#if defined(KWCDI_BUILD)
#define KWSCSI_API extern "C" __attribute__((visibility("default")))
#else
#define KWSCSI_API extern "C"
#endif

struct tKWSCSIPORT;
using HKWSCSIPORT = tKWSCSIPORT*;

KWSCSI_API HKWSCSIPORT KwScsi_Open(LONG host, LONG target, DWORD* size);
KWSCSI_API void KwScsi_Close(HKWSCSIPORT port);
// 65,536 for every port (and for none).
KWSCSI_API DWORD KwScsi_GetIOBufferSize(HKWSCSIPORT port);
