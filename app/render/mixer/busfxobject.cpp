// One plug-in of a bus's effect chain found for the undo records of a single bus FX: the bus
// by kind and index in the project's bus list, the plug-in by its place in the chain. A bus
// that runs no chain is only looked at, never given one. UI thread, under the project lock.
#include "app/project/model/modeltypes.h"
#include "app/render/mixer/projmixer.h"
#include "app/render/mixer/mixerstate.h"
#include "app/render/engine/trackfxgraph.h"
#include "kernel/engine/bus.h"
#include "kernel/plugins/fxgraph.h"

IKWFilterWrapper* ProjMixer_FindBusFx(tKWPROJECT* p, LONG kind, LONG index, LONG fx) {
    if (!p || fx < 0) return nullptr;
    auto* bus = static_cast<IKWMixerIn*>(ProjMixer_FindBusState(p, kind, index));
    if (!bus) return nullptr;
    auto* node = static_cast<KwBusNode*>(bus);
    // Asking for the chain of a bus without one would make an empty chain on it.
    if (node->GetCaptureInfo(nullptr) != S_OK) return nullptr;
    IKWGraphBuilder* graph = nullptr;
    if (FAILED(node->GetCaptureStream(reinterpret_cast<void**>(&graph))) || !graph) return nullptr;
    IKWFilterWrapper* plugIn = nullptr;
    ProjMixer_GetGraphPlugIn(graph, fx, &plugIn);
    graph->Release();
    return plugIn;
}
