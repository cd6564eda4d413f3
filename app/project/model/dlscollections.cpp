// The way to the DLS synth's collection manager (see dlscollections.h).
#include "app/project/model/dlscollections.h"
#include "kernel/foundation/installcheck.h"

namespace {
DlsSynthSourceFn g_dlsSource = nullptr;
}  // namespace

void DlsServices_Install(DlsSynthSourceFn source) {
    g_dlsSource = source;
}
KW_INSTALL_SLOTS("DLS synth source", g_dlsSource);

HRESULT DlsServices_GetSynth(void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return g_dlsSource ? g_dlsSource(out) : E_FAIL;
}
