// A track's audio graph (the plug-in host's track graph, IKwTrkGraph, hung on the track) and
// the FX graph attached to it: attaching and detaching the FX graph, and the count, plug-ins
// and bypass switches of that graph. The engine runs a playing track's effects through this
// one graph; the model asks through the engine's table once a track has it. UI thread (or the
// engine's prepare); the graph is never attached or detached while it streams.
#pragma once

#include "platform/windows.h"

struct tKWTRACK;
struct IKWGraphBuilder;
struct IKWFilterWrapper;
struct IKwTrkGraph;

// The track's audio graph (no reference), made and hung on the track first when it has none
// and `create` is set; null without one or when it cannot be made.
IKwTrkGraph* TrackGraph_Get(tKWTRACK* track, BOOL create, HRESULT* result);

// With a graph: the track's audio graph is made on first use and the graph attached to it.
// With null: the audio graph is stopped, its FX graph detached and the audio graph released.
HRESULT ProjMixer_SetTrackFxGraph(tKWTRACK* track, IKWGraphBuilder* graph);
// Plug-ins of the track's FX graph; 0 without one.
LONG ProjMixer_CountTrackFx(tKWTRACK* track);
// The plug-in at an index (one reference): E_NOINTERFACE without an FX graph or past its end,
// E_FAIL when the graph cannot be reached.
HRESULT ProjMixer_GetTrackFxPlugIn(tKWTRACK* track, LONG index, IKWFilterWrapper** out);
// The plug-in at an index of an FX graph (one reference): E_NOINTERFACE past its end, E_FAIL
// when its plug-ins cannot be listed. Shared by the track and the bus chains.
HRESULT ProjMixer_GetGraphPlugIn(IKWGraphBuilder* graph, LONG index, IKWFilterWrapper** out);
// Sets or clears the bypass of the plug-in at an index (nothing without one).
void ProjMixer_SetGraphFxBypass(tKWTRACK* track, LONG index, BOOL bypass);
// 1 when the plug-in at the index is bypassed, 0 when it runs or cannot be reached.
LONG ProjMixer_IsGraphFxBypassed(tKWTRACK* track, LONG index);
