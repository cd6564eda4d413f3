// Private links between the units of the COM runtime; not part of the layer's interface.
#pragma once

#include "platform/com.h"

namespace platform_com {

// True when the calling thread may use COM objects: it initialised COM itself, or some
// thread of the process is in the multithreaded apartment (which uninitialised threads join).
bool ThreadIsInitialised();

// Class objects of libraries registered under HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32.
HRESULT InprocServerGetClassObject(REFCLSID clsid, REFIID riid, void** object);

// The class factory of the process-wide Global Interface Table.
HRESULT GitGetClassObject(REFIID riid, void** object);

}  // namespace platform_com
