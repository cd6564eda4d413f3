// Multimedia results as the system's result codes, and the detail line of a playback device
// that would not open.
#include <algorithm>
#include <cstring>

#include "kernel/engine/drivers/audio/wavedrv.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kernelstrings.h"

HRESULT WaveMme_MmResultToHResult(MMRESULT result) {
    switch (result) {
    case MMSYSERR_NOERROR: return S_OK;
    case MMSYSERR_ERROR:
    case MMSYSERR_ALLOCATED: return KWDRV_E_INUSE;
    case MMSYSERR_BADDEVICEID: return KWDRV_E_BADDEVICE;
    case MMSYSERR_NODRIVER: return KWDRV_E_NODEVICE;
    case MMSYSERR_NOMEM: return E_OUTOFMEMORY;
    case MMSYSERR_NOTSUPPORTED:
    case WAVERR_BADFORMAT: return KWDRV_E_BADFORMAT;
    default: return E_UNEXPECTED;
    }
}

HRESULT WaveDrv_CopyName(const std::string& name, char* buffer, size_t size) {
    if (!buffer || !size) return E_POINTER;
    const size_t n = std::min(name.size(), size - 1);
    std::memcpy(buffer, name.data(), n);
    buffer[n] = 0;
    return S_OK;
}

HRESULT WaveMme_AddErrorDetails(MMRESULT result, const char* deviceName) {
    UINT id = 48184;  // could not be opened
    switch (result) {
    case MMSYSERR_ERROR:
    case MMSYSERR_ALLOCATED: id = 48183; break;
    case MMSYSERR_NODRIVER: id = 48185; break;
    case MMSYSERR_NOMEM: id = 48186; break;
    case WAVERR_BADFORMAT: id = 48182; break;
    default: break;
    }
    // The name goes in as an argument, never as part of the format.
    return KwErrorHandler_DetailsAddString(WaveMme_MmResultToHResult(result), kwf::KernelString(id),
                                           deviceName ? deviceName : "");
}
