// A track's render buffer: a ring of rendered frames of the mix format indexed by stream
// position (frames since the playback was prepared), so that every bus reading the track at
// its own position gets the same audio for the same position. Owned by the track's render
// state; used by the thread that renders the track (the mixing thread or a render worker) and,
// between blocks, the mixing thread. Grows by doubling (the one allocation of the render
// path); each render trims it first to what the slowest bus still needs.
#pragma once

#include <cstddef>

#include "platform/types.h"

class TrackRenderBuffer {
public:
    TrackRenderBuffer() = default;
    ~TrackRenderBuffer();
    TrackRenderBuffer(const TrackRenderBuffer&) = delete;
    TrackRenderBuffer& operator=(const TrackRenderBuffer&) = delete;

    // E_INVALIDARG for a zero frame size or capacity; E_OUTOFMEMORY.
    HRESULT Init(DWORD frameSize, LONG capacityFrames);
    bool IsInit() const { return data_ != nullptr; }
    // Drops the frames before the position; a position beyond the end empties the buffer there.
    void DiscardBefore(LONGLONG position);
    // Empty, the oldest position set to position.
    void Reset(LONGLONG position);
    void SetGrowQuantum(LONG frames) { quantum_ = frames > 0 ? frames : 1; }
    LONGLONG FramesHeld() const { return held_; }
    LONG Capacity() const { return capacity_; }
    LONGLONG StartPosition() const { return start_; }
    LONGLONG EndPosition() const { return start_ + held_; }
    LONGLONG LastGrowPosition() const { return lastGrow_; }
    DWORD FrameSize() const { return frameSize_; }
    // The contiguous frames from the position up to the ring's wrap or the end; E_INVALIDARG
    // outside [start, end).
    HRESULT GetReadPointer(LONGLONG position, BYTE** pointer, LONG* frames) const;
    // Reserves up to `frames` contiguous frames at the end (the ring grows when full).
    HRESULT GetWritePointer(LONG frames, BYTE** pointer, LONG* framesOut);
    // Reserves frames at the end without writing them.
    HRESULT Skip(LONG frames);
    HRESULT Write(const void* source, LONG frames);
    // E_INVALIDARG unless [position, position + frames) is held.
    HRESULT Read(void* destination, LONGLONG position, LONG frames) const;

private:
    HRESULT Grow(LONGLONG needed);
    BYTE* At(LONGLONG index) const { return data_ + static_cast<size_t>(index) * frameSize_; }

    BYTE* block_ = nullptr;
    BYTE* data_ = nullptr;  // block_ rounded up to 16 bytes
    DWORD frameSize_ = 0;
    LONG capacity_ = 0;
    LONG first_ = 0;  // ring index of the oldest frame
    LONGLONG held_ = 0;
    LONGLONG start_ = 0;
    LONGLONG lastGrow_ = 0;
    LONG quantum_ = 1;
};
