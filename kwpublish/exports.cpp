// The component library's exports: the class object, the unload query, and registration,
// which this library leaves to no one (the host creates the object from the library itself).
#include "kwpublish/publish.h"

#include "kernel/foundation/helpfiles.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// At load: the library's help files of both kinds lie beside it under its own name.
[[gnu::constructor]] void SetHelpFiles() {
    for (int kind : {KWHELP_WINHELP, KWHELP_HTMLHELP}) {
        char path[MAX_PATH] = "";
        KwHelp_CreateHelpFilePathEX(kind, Publish_Module(), path, sizeof path);
        KwHelp_SetHelpFilePath(kind, path);
    }
}

}  // namespace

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
