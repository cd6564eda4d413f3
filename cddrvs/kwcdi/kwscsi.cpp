// The SCSI pass-through library (kwscsi.h): ports that carry the transfer size.
#include "cddrvs/kwcdi/kwscsi.h"

#include <cstdlib>

struct tKWSCSIPORT {
    LONG host;
    LONG target;
};

namespace {
constexpr DWORD kIOBufferSize = 65536;
}

// The size is written only once the port exists, so a null return leaves the caller's variable as
// it was. Each port returned is heap memory that KwScsi_Close must free.
HKWSCSIPORT KwScsi_Open(LONG host, LONG target, DWORD* size) {
    auto* port = static_cast<tKWSCSIPORT*>(std::calloc(1, sizeof(tKWSCSIPORT)));
    if (!port) return nullptr;
    port->host = host;
    port->target = target;
    if (size) *size = kIOBufferSize;
    return port;
}

void KwScsi_Close(HKWSCSIPORT port) { std::free(port); }

DWORD KwScsi_GetIOBufferSize(HKWSCSIPORT) { return kIOBufferSize; }
