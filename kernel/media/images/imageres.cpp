// Resource lookup and small shared pieces of the JPEG and PNG code: the language library
// first, then the module. One call per picture load.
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
