// The track graph: runs one track's audio through its FX chain for a caller that counts frames.
// It cuts the caller's block into the chain's buffers, queues what the chain gives back and
// copies it out in the same call; it copes with chains whose output lags (latency), with
// discontinuities, and measures how long a chain keeps sounding. Also the per-frame silence
// test. Processing runs on the track's streaming thread; a plug-in may deliver from a thread
// of its own, so the output queue is guarded by a lock.
#pragma once

#include "kernel/plugins/fxgraph.h"

DEFINE_GUID(IID_IKwTrkGraph, 0x2CFD7912, 0x2255, 0x11D3, 0x87, 0xAE, 0x00, 0xC0, 0x4F, 0x8E, 0xF3, 0x5F);

struct IKwProgress;

// Frames are 32-bit; frame positions are 64-bit, so a long session never wraps.
struct IKwTrkGraph : IUnknown {
    // The attached chain with a new reference, made and configured first when there is none.
    virtual HRESULT STDMETHODCALLTYPE GetGraph(IKWGraphBuilder** out) = 0;
    // Attaches a chain (null detaches it) and configures it with the current format.
    virtual HRESULT STDMETHODCALLTYPE SetGraph(IKWGraphBuilder* graph) = 0;
    virtual HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* format, LONGLONG bufferDuration, IReferenceClock* clock,
                                          BOOL passThroughWhenLate) = 0;
    // As Init, with the chain's own output format given back (and delivered in).
    virtual HRESULT STDMETHODCALLTYPE InitWithOutputFormat(const WAVEFORMATEX* format, WAVEFORMATEX* outputFormat,
                                                          LONGLONG bufferDuration, IReferenceClock* clock) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE Start(LONGLONG position) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    // Stops the chain (with the flag the end of stream travels through it); the queue stays
    // readable for what the plug-ins still give back.
    virtual HRESULT STDMETHODCALLTYPE StopChain(BOOL sendEndOfStream) = 0;
    // 1 when the chain gives back fewer frames than it is given, else 0.
    virtual HRESULT STDMETHODCALLTYPE HasLatency() = 0;
    // The frames the chain keeps sounding after its input ends (IEEE float formats only).
    virtual HRESULT STDMETHODCALLTYPE MeasureTail(GUID reserved, const WAVEFORMATEX* format, LONGLONG bufferDuration,
                                                 LONG* tail, IKwProgress* progress) = 0;
    // The processing entry: `frames` frames of the buffer through the chain, the processed
    // frames written back into it. Returns the frames written (fewer while a lagging chain
    // fills up; the rest is drained with GetAvailableFrames and Read).
    virtual HRESULT STDMETHODCALLTYPE ProcessInPlace(void* buffer, LONGLONG position, LONG frames,
                                                     BOOL discontinuity) = 0;
    virtual HRESULT STDMETHODCALLTYPE Process(void* output, LONG outputFrames, const void* input, LONGLONG position,
                                              LONG inputFrames, BOOL discontinuity) = 0;
    virtual HRESULT STDMETHODCALLTYPE Read(void* buffer, LONG frames) = 0;
    virtual LONG STDMETHODCALLTYPE GetAvailableFrames() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAutomationCallback(KWFXAUTOMATIONPROC callback, void* context) = 0;
};

KWAPI HRESULT KwMixer_CreateTrackGraph(IKwTrkGraph** out);
KWAPI HRESULT KwAudio_CreateTrackGraph(IKwTrkGraph** out);
// TRUE when any of the frames holds a non-silent sample, FALSE when all are silent, E_FAIL for
// an unknown format tag.
KWAPI HRESULT KwAudio_IsNonSilent(const WAVEFORMATEX* format, const void* data, DWORD frames);
