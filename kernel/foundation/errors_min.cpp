// System error numbers to result codes: the numbers with a kernel meaning map to their code,
// every other number (listed or not) to E_FAIL, so that a failure never reads as success
// unless the number itself says success (0).
#include "kernel/foundation/errors_min.h"

HRESULT KwErrorHandler_TranslateWin32Error(DWORD error) {
    switch (error) {
        case 0:
            return S_OK;
        case 1:
            return E_INVALIDARG;
        case 2:
        case 3:
        case 126:
        case 127:
            return static_cast<HRESULT>(0x8004E00Au);  // item not found
        case 4:
            return static_cast<HRESULT>(0x8004E026u);  // too many files open
        case 6:
            return static_cast<HRESULT>(0x80070006u);  // invalid handle
        case 14:
        case 84:
            return E_OUTOFMEMORY;
        case 15:
            return static_cast<HRESULT>(0x800404B0u);  // invalid device
        case 32:
            return static_cast<HRESULT>(0x8004E05Au);  // file open in another application
        case 39:
        case 112:
            return static_cast<HRESULT>(0x8004E002u);  // disk full
        case 80:
            return static_cast<HRESULT>(0x8004E032u);  // file exists
        case 110:
            return static_cast<HRESULT>(0x8004E007u);  // file cannot be opened
        case 120:
            return E_NOTIMPL;
        case 123:
            return KWERR_BADFILENAME;
        case 170:
            return static_cast<HRESULT>(0x8004E005u);  // system busy
        default:
            return E_FAIL;
    }
}
