// The mixer-state branch of the persistence dispatcher: the type codes of the mixer records
// (2 mixer properties with or without bus states, 5 one bus state, 6 an FX graph, 7 one FX
// object) as undo snapshots and the clipboard use them, and the FX graph and FX object records
// themselves. Reading a mixer or bus record applies it to the project's mixer. UI thread.
#pragma once

#include "app/render/mixer/projmixer.h"
#include "platform/com.h"

struct IKWGraphBuilder;
struct IKWFilterWrapper;

// Type 6 writes `object` (an IKWGraphBuilder, or null for none) and reads into `owner` (an
// IKWGraphBuilder** that receives the new graph or null); type 7 writes and reads the FX object
// `object` / `owner` (an IKWFilterWrapper), `deep` adding its class id and saved state.
HRESULT ProjMixer_PersistState(void* object, DWORD typeCode, IStream* stream, BOOL deep);
HRESULT ProjMixer_CreateState(DWORD typeCode, tKWPROJECT* project, void* owner, IStream* stream, BOOL deep);
// The engine bus (IKWMixerIn) of a kind and index of the project's bus list (sub buses 0-based), or
// null while the project has not opened the engine mixer.
void* ProjMixer_FindBusState(tKWPROJECT* project, LONG kind, LONG index);
// The plug-in at place `fx` of the effect chain of that bus (one reference), or null when the
// bus, its chain or the plug-in is not there (app/render/mixer/busfxobject.cpp).
IKWFilterWrapper* ProjMixer_FindBusFx(tKWPROJECT* project, LONG kind, LONG index, LONG fx);

// FX object record: {bypass word, level word}; with data the plug-in's class id and what its
// IPersistStream saves. Reading sets the bypass, and with data refuses another class
// (0x8004E008) before the plug-in loads. A short read is 0x8004E008. The plug-in is called
// guarded: a fault is 0x8004E017.
HRESULT ProjMixer_PersistFxObject(IStream* stream, BOOL withData, IKWFilterWrapper* plugin);
HRESULT ProjMixer_CreateFxObject(IStream* stream, BOOL withData, IKWFilterWrapper* plugin);
// FX graph record: a presence word, then with a graph its saved form (KwGraph_SaveToStream).
// Loading gives a new graph, or null for a record without one. E_INVALIDARG without a stream.
HRESULT ProjMixer_SaveGraphToStream(IStream* stream, IKWGraphBuilder* graph);
HRESULT ProjMixer_LoadGraphFromStream(IStream* stream, IKWGraphBuilder** graph);
