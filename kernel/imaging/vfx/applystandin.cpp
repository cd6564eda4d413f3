// Until the transform host exists no plug-in can run: every call says so.
#include "kernel/imaging/vfx/kwvideoplugin.h"

// Both entry points ignore their arguments and return E_NOTIMPL, a failure code, so a caller
// testing with FAILED takes its error path; no image slot is read and no interface passed in is
// called or released.
HRESULT KwVideoPlugin_ApplyFilterAutoCooked(const tKWVIDEOIMAGESLOT*, const tKWVIDEOIMAGESLOT*, IUnknown*, IUnknown*,
                                            IKwVideoParamBlend*, ULONG, const void*, ULONG, const void*, double,
                                            double, BOOL, DWORD) {
    return E_NOTIMPL;
}

HRESULT KwVideoPlugin_ApplyTransitionCooked(const tKWVIDEOIMAGESLOT*, const tKWVIDEOIMAGESLOT*,
                                            const tKWVIDEOIMAGESLOT*, IUnknown*, IUnknown*, IKwVideoParamBlend*,
                                            ULONG, const void*, ULONG, const void*, double, double, DWORD) {
    return E_NOTIMPL;
}
