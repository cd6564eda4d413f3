// Private links between the units of the COM runtime; not part of the layer's interface.
#pragma once

#include "platform/com.h"

struct DMUS_PORTCAPS;
struct DMUS_PORTPARAMS8;
struct IDirectMusicPort;

namespace platform_com {

// True when the calling thread may use COM objects: it initialised COM itself, or some
// thread of the process is in the multithreaded apartment (which uninitialised threads join).
bool ThreadIsInitialised();

// Class objects of libraries registered under HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32.
HRESULT InprocServerGetClassObject(REFCLSID clsid, REFIID riid, void** object);

// The class factory of a class built into the layer: a static object that never goes away,
// whose CreateInstance hands `riid` of a new (or the one) instance made by `make`.
class BuiltinFactory final : public IClassFactory {
public:
    using Make = HRESULT (*)(REFIID riid, void** object);
    explicit BuiltinFactory(Make make) : make_(make) {}
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return make_(riid, object);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    const Make make_;
};

// The class factory of the process-wide Global Interface Table.
HRESULT GitGetClassObject(REFIID riid, void** object);

// The class factory of the layer's DirectMusic object (dmusic.h).
HRESULT DirectMusicGetClassObject(REFIID riid, void** object);
HRESULT DirectMusicLoaderGetClassObject(REFIID riid, void** object);
// The class factory of the shell-link object (shelllink.h).
HRESULT ShellLinkGetClassObject(REFIID riid, void** object);
// The class factory of the component category manager (dxtrans.h).
HRESULT CategoryManagerGetClassObject(REFIID riid, void** object);
// The class factories of the filter graph and the system device enumerator (dshowgraph.h).
HRESULT FilterGraphGetClassObject(REFIID riid, void** object);
HRESULT DeviceEnumGetClassObject(REFIID riid, void** object);
// The class factory of the filter mapper (filtermapper.h).
HRESULT FilterMapperGetClassObject(REFIID riid, void** object);
// The software synthesizer port of dmusic_synth.cpp.
HRESULT DirectMusicEnumSynthPort(DWORD index, DMUS_PORTCAPS* caps);
HRESULT DirectMusicCreateSynthPort(REFCLSID id, DMUS_PORTPARAMS8* params, IDirectMusicPort** out);

}  // namespace platform_com
