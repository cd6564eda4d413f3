// In-process servers (pending: needs the registry store and module loading).
#include "com_internal.h"

namespace platform_com {

HRESULT InprocServerGetClassObject(REFCLSID, REFIID, void**) {
    return REGDB_E_CLASSNOTREG;
}

}  // namespace platform_com

extern "C" void CoFreeUnusedLibraries() {}
