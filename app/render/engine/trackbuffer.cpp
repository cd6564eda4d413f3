// The track render buffer's ring: the oldest frame's index, the count held and the stream
// position of the oldest frame; the write end is derived from them.
#include "app/render/engine/trackbuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Adds 15 and clears the low four bits: an address ending in 0x9 moves up 7 bytes to the next 0x10
// boundary, and an aligned one stays put. The shift is 15 bytes at most, which the 16 spare bytes
// of each allocation cover.
BYTE* AlignUp16(BYTE* p) {
    return reinterpret_cast<BYTE*>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t(15));
}

}  // namespace

TrackRenderBuffer::~TrackRenderBuffer() { std::free(block_); }

HRESULT TrackRenderBuffer::Init(DWORD frameSize, LONG capacityFrames) {
    if (frameSize == 0 || capacityFrames <= 0) return E_INVALIDARG;
    BYTE* b = static_cast<BYTE*>(std::malloc(size_t(frameSize) * size_t(capacityFrames) + 16));
    if (!b) return E_OUTOFMEMORY;
    // The old block goes only once the new one exists, so a failed Init leaves the ring as it was.
    std::free(block_);
    block_ = b;
    data_ = AlignUp16(b);
    frameSize_ = frameSize;
    capacity_ = capacityFrames;
    first_ = 0;
    held_ = 0;
    start_ = lastGrow_ = 0;
    return S_OK;
}

void TrackRenderBuffer::Reset(LONGLONG position) {
    first_ = 0;
    held_ = 0;
    start_ = position;
}

void TrackRenderBuffer::DiscardBefore(LONGLONG position) {
    if (position <= start_) return;
    if (position >= start_ + held_) {
        Reset(position);
        return;
    }
    const LONGLONG drop = position - start_;
    // held_ is above zero here, so capacity_ is too and the modulo is defined. With capacity 8,
    // first_ 6 and a drop of 3, the oldest frame moves to index 1.
    first_ = LONG((first_ + drop) % capacity_);
    held_ -= drop;
    start_ = position;
}

HRESULT TrackRenderBuffer::GetReadPointer(LONGLONG position, BYTE** pointer, LONG* frames) const {
    if (pointer) *pointer = nullptr;
    if (frames) *frames = 0;
    if (!data_ || position < start_ || position >= start_ + held_) return E_INVALIDARG;
    // With capacity 8, first_ 6, start_ 100 and 5 frames held, position 101 maps to index 7 and
    // gives one frame before the wrap; position 102 maps to index 0 and gives the remaining 3.
    const LONGLONG index = (first_ + (position - start_)) % capacity_;
    const LONGLONG toWrap = capacity_ - index;
    const LONGLONG toEnd = start_ + held_ - position;
    if (pointer) *pointer = At(index);
    if (frames) *frames = LONG(std::min(toWrap, toEnd));
    return S_OK;
}

HRESULT TrackRenderBuffer::Grow(LONGLONG needed) {
    // Twice the needed size, rounded up to the growth quantum; the held frames move over in
    // order, so the oldest sits at index 0 of the new block.
    LONGLONG size = 2 * needed;
    // With a quantum of 1024, 1500 needed frames double to 3000 and round up to 3072.
    size = (size + quantum_ - 1) / quantum_ * quantum_;
    // Keeps the block's bytes within 31 bits, so the capacity also fits a LONG. The ring is still
    // untouched at this point.
    if (size > 0x7FFFFFFF / LONGLONG(std::max<DWORD>(frameSize_, 1))) return E_OUTOFMEMORY;
    BYTE* b = static_cast<BYTE*>(std::malloc(size_t(size) * frameSize_ + 16));
    if (!b) return E_OUTOFMEMORY;
    BYTE* d = AlignUp16(b);
    LONGLONG copied = 0;
    // Takes two passes at most: up to the old ring's wrap, then the rest from index 0.
    while (copied < held_) {
        const LONGLONG index = (first_ + copied) % capacity_;
        const LONGLONG n = std::min<LONGLONG>(capacity_ - index, held_ - copied);
        std::memcpy(d + size_t(copied) * frameSize_, At(index), size_t(n) * frameSize_);
        copied += n;
    }
    std::free(block_);
    block_ = b;
    data_ = d;
    capacity_ = LONG(size);
    first_ = 0;
    // The end before the pending reservation is added. Beyond it the new block holds no earlier
    // audio, which RenderTimeline takes into account before it leaves silence unwritten.
    lastGrow_ = start_ + held_;
    return S_OK;
}

// The frames count as held as soon as they are reserved, before the caller fills them. A request
// that crosses the wrap is answered in part, so callers loop; a growth invalidates pointers handed
// out earlier.
HRESULT TrackRenderBuffer::GetWritePointer(LONG frames, BYTE** pointer, LONG* framesOut) {
    if (pointer) *pointer = nullptr;
    if (framesOut) *framesOut = 0;
    if (!data_) return E_UNEXPECTED;
    if (frames <= 0) return S_OK;
    if (held_ + frames > capacity_) {
        const HRESULT hr = Grow(held_ + frames);
        if (FAILED(hr)) return hr;
    }
    const LONGLONG index = (first_ + held_) % capacity_;
    const LONGLONG n = std::min<LONGLONG>(frames, capacity_ - index);
    held_ += n;
    if (pointer) *pointer = At(index);
    if (framesOut) *framesOut = LONG(n);
    return S_OK;
}

// The reserved frames keep whatever bytes the block had, so the caller must fill them through
// GetReadPointer. The first pass grows the ring for the whole request; later passes only cross the
// wrap.
HRESULT TrackRenderBuffer::Skip(LONG frames) {
    while (frames > 0) {
        LONG got = 0;
        const HRESULT hr = GetWritePointer(frames, nullptr, &got);
        if (FAILED(hr)) return hr;
        if (got <= 0) return E_UNEXPECTED;
        frames -= got;
    }
    return S_OK;
}

HRESULT TrackRenderBuffer::Write(const void* source, LONG frames) {
    const BYTE* s = static_cast<const BYTE*>(source);
    while (frames > 0) {
        BYTE* p = nullptr;
        LONG got = 0;
        const HRESULT hr = GetWritePointer(frames, &p, &got);
        if (FAILED(hr)) return hr;
        if (got <= 0) return E_UNEXPECTED;
        std::memcpy(p, s, size_t(got) * frameSize_);
        s += size_t(got) * frameSize_;
        frames -= got;
    }
    return S_OK;
}

HRESULT TrackRenderBuffer::Read(void* destination, LONGLONG position, LONG frames) const {
    // The whole range is checked before anything is copied, so a refused read leaves the
    // destination untouched.
    if (frames < 0 || position < start_ || position + frames > start_ + held_) return E_INVALIDARG;
    BYTE* d = static_cast<BYTE*>(destination);
    while (frames > 0) {
        BYTE* p = nullptr;
        LONG got = 0;
        const HRESULT hr = GetReadPointer(position, &p, &got);
        if (FAILED(hr)) return hr;
        got = std::min(got, frames);
        std::memcpy(d, p, size_t(got) * frameSize_);
        d += size_t(got) * frameSize_;
        position += got;
        frames -= got;
    }
    return S_OK;
}
