// What the wave output ports and devices share: the corrected play position, the list of a
// port's event sinks, and the buffer plan of a port that pulls from its client by latency or
// is given its buffers (the MME port and the null port).
#pragma once

#include <vector>

#include "kernel/engine/drivers/audiodriver.h"
#include "platform/mmwave.h"

// A queued header's flags are set by the platform's device thread: they are read and cleared
// atomically, the read acquiring what the device did with the buffer before it set them.
inline DWORD WaveHdr_Flags(const WAVEHDR& h) { return __atomic_load_n(&h.dwFlags, __ATOMIC_ACQUIRE); }
inline void WaveHdr_Clear(WAVEHDR& h, DWORD bits) { __atomic_fetch_and(&h.dwFlags, ~bits, __ATOMIC_ACQ_REL); }

// The corrected byte position of a wave device: extrapolated between the device's updates
// when asked, biased, within what was written and never going back. Its owner calls it under
// its position lock.
struct KwWavePosition {
    LONGLONG lastRaw = -1;
    DWORD lastChange = 0;
    LONGLONG lastReported = -1;

    void Reset() {
        lastRaw = -1;
        lastChange = 0;
        lastReported = -1;
    }
    LONGLONG Correct(LONGLONG raw, bool extrapolate, const WAVEFORMATEX& format, LONGLONG biasBytes,
                     LONGLONG written);
};

// A port's observers, each held with a reference; cookies count up from 0.
class KwPortSinks {
public:
    KwPortSinks() = default;
    KwPortSinks(const KwPortSinks&) = delete;
    KwPortSinks& operator=(const KwPortSinks&) = delete;
    ~KwPortSinks();
    HRESULT Advise(IKWAudioPortSink* sink, DWORD data, DWORD* cookie);
    // S_OK also when there is no such cookie.
    HRESULT Unadvise(DWORD cookie);
    template <class Call>
    void Notify(Call call) const {
        for (const Node& n : nodes_) call(n.sink, n.data);
    }

private:
    struct Node {
        IKWAudioPortSink* sink;
        DWORD cookie;
        DWORD data;
    };
    std::vector<Node> nodes_;
};

// How a port's buffers are laid out. Pull mode (a latency given): the target is the latency
// in frames, at least 8,192 frames a buffer and as many buffers as the target needs, each
// with room for the largest stretch the minimum ratio allows. Push mode: the caller's count
// and frames.
struct KwPortBufferPlan {
    DWORD count = 0;
    DWORD capacityFrames = 0;
    DWORD minRequest = 0;
    LONGLONG target = 0;
    LONGLONG framesPerFill = 0;  // pull mode only
};
// E_INVALIDARG for arguments that do not fit the mode, or a latency under one frame a buffer.
HRESULT WavePort_PlanBuffers(const WAVEFORMATEX& format, DWORD bufferSetting, double minRatio, void** buffers,
                             const DWORD* frames, const DWORD* count, const KWNANOTIME* latency,
                             KwPortBufferPlan* plan);
