// Activation: CoGetClassObject and CoCreateInstance. Classes built into the layer are
// answered first; everything else is an in-process server found through the registry.
#include "com_internal.h"
#include "platform/dmusic.h"
#include "platform/dxtrans.h"
#include "platform/dshowgraph.h"
#include "platform/filtermapper.h"
#include "platform/shelllink.h"

extern "C" {

// The output is cleared before the other checks, so a refused call leaves null. A request for
// neither in-process context, such as a local server alone, is answered as an unregistered class.
// Each built-in class is tested before the registry is asked, so a registry entry with the same id
// does not replace it.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, LPVOID, REFIID riid, LPVOID* object) {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (!platform_com::ThreadIsInitialised()) return CO_E_NOTINITIALIZED;
    if (!(clsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
    if (clsid == CLSID_StdGlobalInterfaceTable) return platform_com::GitGetClassObject(riid, object);
    if (clsid == CLSID_DirectMusic) return platform_com::DirectMusicGetClassObject(riid, object);
    if (clsid == CLSID_DirectMusicLoader) return platform_com::DirectMusicLoaderGetClassObject(riid, object);
    if (clsid == CLSID_ShellLink) return platform_com::ShellLinkGetClassObject(riid, object);
    if (clsid == CLSID_StdComponentCategoriesMgr) return platform_com::CategoryManagerGetClassObject(riid, object);
    if (clsid == CLSID_FilterGraph) return platform_com::FilterGraphGetClassObject(riid, object);
    if (clsid == CLSID_SystemDeviceEnum) return platform_com::DeviceEnumGetClassObject(riid, object);
    if (clsid == CLSID_FilterMapper) return platform_com::FilterMapperGetClassObject(riid, object);
    return platform_com::InprocServerGetClassObject(clsid, riid, object);
}

// Gets the class factory first, then lets it make the object; a failure of either step is returned
// unchanged.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, clsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    // Guards against a server that reports success without giving a factory.
    if (!factory) return E_UNEXPECTED;
    hr = factory->CreateInstance(outer, riid, object);
    factory->Release();
    // A factory may fail and still have written to the output; the caller gets null in that case.
    if (FAILED(hr)) *object = nullptr;
    return hr;
}
}
