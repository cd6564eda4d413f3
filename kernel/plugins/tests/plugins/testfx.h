// What the tests know of the test effects: their class ids by behaviour and a test interface
// through which the tests set and read their state. Shared by the plug-in source and the tests.
#pragma once

#include "kernel/plugins/dshow.h"

enum TestFxMode {
    kFxGain = 1,
    kFxMono16 = 2,
    kFxRefuseAll = 3,
    kFxHoldBack = 4,
    kFxFaulting = 5,
    kFxOwnThread = 6,
    kFxHalfRate = 7,  // the gain, at 22,050 Hz only
    kFxMarker = 8,    // writes the file $TESTFX_MARKER when made (no effect: never listed)
    kFxDc = 9,        // every output sample a constant
    kFxTrim = 10,     // the gain, each buffer given back one byte short
    kFxDelay = 11,    // delays its input by one buffer (silence first)
    kFxLatency = 12,  // gives back kTestFxLatencyFrames frames fewer than it took, then keeps pace
    kFxSink = 13,     // takes every buffer and gives nothing back
    kFxSlowJoin = 14,  // the gain, whose joining a chain waits for the test (events below)
};

// The slow joiner: joining a chain sets kTestFxJoinEntered when the test made it, then waits
// for kTestFxJoinGate (at most 10 s; then it sets kTestFxJoinTimedOut).
constexpr const char* kTestFxJoinEntered = "TestFxJoinEntered";
constexpr const char* kTestFxJoinGate = "TestFxJoinGate";
constexpr const char* kTestFxJoinTimedOut = "TestFxJoinTimedOut";

// SetSaveExtra's value for a save that fails part-way.
constexpr long kTestFxSaveFails = -100;

// The look-ahead of the latency effect.
constexpr long kTestFxLatencyFrames = 300;

inline CLSID TestFx_ClassId(int mode) {
    return CLSID{0x7E57F000, 0, 0, {0, 0, 0, 0, 0, 0, 0, BYTE(mode)}};
}
// The gain effect's property page; the second page it names is never registered.
inline CLSID TestFx_PageClassId(int n) {
    return CLSID{0x7E57F100, 0, 0, {0, 0, 0, 0, 0, 0, 0, BYTE(n)}};
}

DEFINE_GUID(IID_ITestFx, 0x7E57F200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);

struct ITestFx : IUnknown {
    virtual void STDMETHODCALLTYPE SetGain(float gain) = 0;
    virtual float STDMETHODCALLTYPE Gain() = 0;
    // Bytes Save writes beyond what GetSizeMax announced (negative: fewer; kTestFxSaveFails:
    // Save writes two bytes and fails).
    virtual void STDMETHODCALLTYPE SetSaveExtra(LONG bytes) = 0;
    virtual LONG STDMETHODCALLTYPE Received() = 0;
    // The formats offered to the input pin's QueryAccept, in order.
    virtual LONG STDMETHODCALLTYPE Offers(WAVEFORMATEX* formats, LONG max) = 0;
    // The allocator the input pin was told to use (a reference added), or null.
    virtual IMemAllocator* STDMETHODCALLTYPE InputAllocator() = 0;
    // Delivers and lets go of everything held back, on the plug-in's own thread where it has one.
    virtual void STDMETHODCALLTYPE Drain() = 0;
    // What Receive answers from now on (the buffer is then neither processed nor delivered).
    virtual void STDMETHODCALLTYPE SetReceiveResult(HRESULT result) = 0;
    // The automation segments of the gain queued now (added and not flushed), in the order
    // added; up to `max` copied, the count returned.
    virtual LONG STDMETHODCALLTYPE QueuedSegments(MP_ENVELOPE_SEGMENT* out, LONG max) = 0;
    // The parameter-change callback the host registered (no reference added; null when none)
    // and how many registrations of a callback the gain has seen.
    virtual IMediaParamsUICallback* STDMETHODCALLTYPE UiCallback() = 0;
    virtual LONG STDMETHODCALLTYPE UiRegistrations() = 0;
    // Moves the gain as its own editor would, telling the registered callback on `threads`
    // threads at once: the first failing notification's result, S_FALSE without a callback.
    virtual HRESULT STDMETHODCALLTYPE EditGain(float gain, LONG threads) = 0;
};
