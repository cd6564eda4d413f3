// The component library's exports: the class object, the unload query, and registration,
// which this library leaves to no one (the host creates the object from the library itself).
#include "kwpublish/publish.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* out) {
    return Publish_GetClassObject(clsid, riid, out);
}

EXPORT HRESULT DllCanUnloadNow() {
    return Publish_CanUnloadNow();
}

EXPORT HRESULT DllRegisterServer() {
    return S_OK;
}

EXPORT HRESULT DllUnregisterServer() {
    return S_OK;
}
