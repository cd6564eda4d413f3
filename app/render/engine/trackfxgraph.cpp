// A track's audio graph and its FX graph (see trackfxgraph.h).
#include "app/render/engine/trackfxgraph.h"

#include "app/project/model/modeltypes.h"
#include "app/render/engine/enginecb.h"
#include "kernel/plugins/comhelpers.h"
#include "kernel/plugins/trackgraph.h"

namespace {

// Hands out the track's own pointer without adding a reference, so callers must not release it.
IKwTrkGraph* AudioGraph(const tKWTRACK* track) {
    return track ? static_cast<IKwTrkGraph*>(track->trackGraph) : nullptr;
}

// The FX graph of the track's audio graph (one reference), or null.
IKWGraphBuilder* FxGraph(const tKWTRACK* track) {
    IKwTrkGraph* audio = AudioGraph(track);
    IKWGraphBuilder* graph = nullptr;
    if (!audio || FAILED(audio->GetGraph(&graph))) return nullptr;
    return graph;
}

}  // namespace

// The reference from the creation stays with the track until ProjMixer_SetTrackFxGraph is called
// with null. A null return with S_OK in `result` can simply mean that the track has no graph and
// none was asked for.
IKwTrkGraph* TrackGraph_Get(tKWTRACK* track, BOOL create, HRESULT* result) {
    HRESULT hr = S_OK;
    IKwTrkGraph* audio = AudioGraph(track);
    if (!audio && track && create) {
        // Plug-ins may be created with the graph: they start from a clean floating-point state.
        Engine_ResetFpu();
        hr = KwAudio_CreateTrackGraph(&audio);
        if (SUCCEEDED(hr) && audio)
            track->trackGraph = audio;
        else
            audio = nullptr;
    }
    if (result) *result = hr;
    return audio;
}

HRESULT ProjMixer_SetTrackFxGraph(tKWTRACK* track, IKWGraphBuilder* graph) {
    if (!track) return E_POINTER;
    IKwTrkGraph* audio = AudioGraph(track);
    if (!graph) {
        if (!audio) return S_OK;
        audio->Stop();  // E_UNEXPECTED when it never streamed: nothing to stop
        // The chain is detached while the track's reference still keeps the audio graph alive. The
        // track's pointer is cleared before that reference is dropped, so it never names a
        // released graph.
        audio->SetGraph(nullptr);
        track->trackGraph = nullptr;
        audio->Release();
        return S_OK;
    }
    HRESULT hr = S_OK;
    audio = TrackGraph_Get(track, TRUE, &hr);
    // When no graph could be made, the creation's own result is passed on.
    return audio ? audio->SetGraph(graph) : hr;
}

LONG ProjMixer_CountTrackFx(tKWTRACK* track) {
    Engine_ResetFpu();
    IKWGraphBuilder* graph = FxGraph(track);
    if (!graph) return 0;
    LONG count = 0;
    IKwEnumFilterWrappers* e = nullptr;
    if (SUCCEEDED(graph->EnumFilters(&e)) && e) {
        IKWFilterWrapper* w = nullptr;
        // Each wrapper comes with a reference that must be dropped even though it is only counted.
        while (e->Next(1, &w, nullptr) == S_OK && w) {
            ++count;
            w->Release();
        }
        e->Release();
    }
    graph->Release();
    return count;
}

HRESULT ProjMixer_GetTrackFxPlugIn(tKWTRACK* track, LONG index, IKWFilterWrapper** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    Engine_ResetFpu();
    if (!AudioGraph(track)) return E_NOINTERFACE;
    IKWGraphBuilder* graph = FxGraph(track);
    if (!graph) return E_FAIL;
    const HRESULT hr = ProjMixer_GetGraphPlugIn(graph, index, out);
    graph->Release();
    return hr;
}

HRESULT ProjMixer_GetGraphPlugIn(IKWGraphBuilder* graph, LONG index, IKWFilterWrapper** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    IKwEnumFilterWrappers* e = nullptr;
    HRESULT hr = graph ? graph->EnumFilters(&e) : E_FAIL;
    // A missing graph, a failed listing and a null enumerator all give E_FAIL, which leaves
    // E_NOINTERFACE to mean that no plug-in has this index.
    if (FAILED(hr) || !e) return E_FAIL;
    hr = E_NOINTERFACE;
    // Index 2 skips two wrappers and takes the third; index 0 needs no skip. A negative index is
    // turned away before the cast could make it a huge count.
    if (index >= 0 && (index == 0 || e->Skip(ULONG(index)) == S_OK)) {
        IKWFilterWrapper* w = nullptr;
        // The reference from Next passes to the caller through `out`, so it is not released here.
        if (e->Next(1, &w, nullptr) == S_OK && w) {
            *out = w;
            hr = S_OK;
        }
    }
    e->Release();
    return hr;
}

void ProjMixer_SetGraphFxBypass(tKWTRACK* track, LONG index, BOOL bypass) {
    IKWFilterWrapper* w = nullptr;
    // Success leaves a reference in `w`, which is released after the switch; an index without a
    // plug-in changes nothing.
    if (ProjMixer_GetTrackFxPlugIn(track, index, &w) != S_OK) return;
    w->SetBypass(bypass);
    w->Release();
}

LONG ProjMixer_IsGraphFxBypassed(tKWTRACK* track, LONG index) {
    IKWFilterWrapper* w = nullptr;
    if (ProjMixer_GetTrackFxPlugIn(track, index, &w) != S_OK) return 0;
    // The bypass state is read from the result code: S_OK means bypassed, and any other answer, a
    // failure included, counts as running.
    const LONG bypassed = w->GetBypass() == S_OK ? 1 : 0;
    w->Release();
    return bypassed;
}
