// The shared pieces of the wave output ports (see portshared.h).
#include "kernel/engine/drivers/audio/portshared.h"

#include <algorithm>
#include <new>

#include "kernel/foundation/timers.h"
#include "kernel/foundation/timetext.h"

// Turns raw device positions into steady ones, keeps a port's event sinks and sizes its buffers.
// The position code carries state from call to call: the last raw value and when it changed drive
// the extrapolation, and the last reported value is a floor, so a stream restarting at zero needs
// Reset first. The sink list owns one reference per entry until Unadvise or destruction. The
// buffer planner keeps no state and picks its mode by whether a latency is given.
LONGLONG KwWavePosition::Correct(LONGLONG raw, bool extrapolate, const WAVEFORMATEX& format, LONGLONG biasBytes,
                                 LONGLONG written) {
    LONGLONG at = raw;
    if (extrapolate) {
        const DWORD now = KwGetMillisec();
        if (lastRaw >= 0 && at == lastRaw) {
            // Dividing before multiplying by the block size keeps the step on whole frames: 10 ms
            // at 44100 Hz and 4 bytes a frame adds 441 frames, 1764 bytes.
            at += LONGLONG(now - lastChange) * format.nSamplesPerSec / 1000 * format.nBlockAlign;
        } else {
            lastRaw = at;
            lastChange = now;
        }
    }
    at += biasBytes;
    at = std::clamp<LONGLONG>(at, 0, written);
    if (at < lastReported)
        at = lastReported;
    else
        lastReported = at;
    return at;
}

KwPortSinks::~KwPortSinks() {
    for (Node& n : nodes_) n.sink->Release();
}

HRESULT KwPortSinks::Advise(IKWAudioPortSink* sink, DWORD data, DWORD* cookie) {
    if (!sink || !cookie) return E_POINTER;
    const DWORD next = nodes_.empty() ? 0 : nodes_.back().cookie + 1;
    try {
        nodes_.push_back({sink, next, data});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // The reference is taken only once the node is stored, so running out of memory leaves the
    // sink's count unchanged.
    sink->AddRef();
    *cookie = next;
    return S_OK;
}

HRESULT KwPortSinks::Unadvise(DWORD cookie) {
    auto it = std::find_if(nodes_.begin(), nodes_.end(), [&](const Node& n) { return n.cookie == cookie; });
    if (it != nodes_.end()) {
        it->sink->Release();
        nodes_.erase(it);
    }
    return S_OK;
}

HRESULT WavePort_PlanBuffers(const WAVEFORMATEX& format, DWORD bufferSetting, double minRatio, void** buffers,
                             const DWORD* frames, const DWORD* count, const KWNANOTIME* latency,
                             KwPortBufferPlan* plan) {
    constexpr DWORD kLeastFramesPerBuffer = 8192;
    *plan = {};
    if (!format.nBlockAlign || !format.nSamplesPerSec) return E_INVALIDARG;
    if (!latency) {
        if (!buffers || !frames || !count || *count < 2 || !*frames) return E_INVALIDARG;
        plan->count = *count;
        plan->capacityFrames = *frames;
        plan->minRequest = (*frames / 2) / *count;
        return S_OK;
    }
    // Pull mode still accepts frames, which raises the capacity below.
    if (buffers || count) return E_INVALIDARG;
    DWORD n = std::max<DWORD>(bufferSetting, 2);
    const LONGLONG target = KwNanoTimeToSamples(*latency, format.nSamplesPerSec);
    // Under one frame per buffer the worker would be asked to wake without pause.
    if (target < LONGLONG(n) || target > 0x7FFFFFF) return E_INVALIDARG;
    // A target of 22050 frames over 4 buffers gives 5512 each, raised to 8192; a target of 32771
    // rounds down to 8192, so the loop adds a fifth buffer.
    const DWORD framesPerBuffer = std::max<DWORD>(DWORD(target / n), kLeastFramesPerBuffer);
    while (LONGLONG(n) * framesPerBuffer < target) ++n;
    plan->count = n;
    plan->minRequest = (framesPerBuffer / 2) / n;
    // A minimum ratio of 0.5 doubles the room, 8192 frames becoming 16384.
    plan->capacityFrames = DWORD(framesPerBuffer / minRatio);
    if (frames && framesPerBuffer + *frames / n > plan->capacityFrames)
        plan->capacityFrames = framesPerBuffer + *frames / n;
    plan->target = target;
    plan->framesPerFill = target / n;
    return S_OK;
}
