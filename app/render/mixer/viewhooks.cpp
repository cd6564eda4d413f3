// The track view's hooks of the mixer model (see viewhooks.h).
#include "app/render/mixer/viewhooks.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Passes two mixer calls on to an installed table of functions; only the pointer is kept, so the
// table must outlive its use here.
const tKWMIXERVIEWHOOKS* g_viewHooks = nullptr;

}  // namespace

void ProjMixer_InstallViewHooks(const tKWMIXERVIEWHOOKS* hooks) {
    g_viewHooks = hooks;
}
KW_INSTALL_TABLE("mixer's view hooks", g_viewHooks);

// Without a table or this entry the result is S_FALSE, which still passes SUCCEEDED, so callers
// must compare with S_OK to know a hook ran.
HRESULT ProjMixer_ConvertPanForMixerType(tKWPROJECT* project) {
    return g_viewHooks && g_viewHooks->convertPanForMixerType ? g_viewHooks->convertPanForMixerType(project)
                                                              : S_FALSE;
}

HRESULT ProjMixer_AttachViewClient(IKWMixerIn* bus) {
    return g_viewHooks && g_viewHooks->attachViewClient ? g_viewHooks->attachViewClient(bus) : S_FALSE;
}
