// Resource lookup and small shared pieces of the JPEG and PNG code: the language library
// first, then the module. One call per picture load.
#include <cstring>

#include "kernel/foundation/langres.h"
#include "kernel/media/images/kwimage.h"
#include "platform/resource.h"

namespace kwimg {

const void* LoadResource(HKWLANG lang, const char* name, const char* type, DWORD* size) {
    *size = 0;
    HGLOBAL loaded = KwLoadResourceCustom(lang, name, type, size);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data || *size == 0) {
        *size = 0;
        return nullptr;
    }
    return data;
}

}  // namespace kwimg

void KwBitAttribs_Init(void* record, LONG a, LONG b, LONG c, double factor) {
    BYTE* p = static_cast<BYTE*>(record);
    std::memset(p, 0, 64);
    const LONG head[6] = {64, -1, 0, c, a, b};
    std::memcpy(p, head, sizeof head);
    const double f = factor > 0 ? factor : 1.0;
    std::memcpy(p + 24, &f, sizeof f);
}
