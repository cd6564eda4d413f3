// Sample format conversion: one kernel per (destination type, source type) pair that
// converts a run of samples with a linear gain, and the one-call companion over formats.
// Kernels run on audio threads and on every file read/write: no allocation, no locks, one
// pass. Callers resolve a pair once and keep the kernel for a stream's lifetime.
#pragma once

#include "kernel/audio/sampletype.h"

// (destination, source, samples, gain): converts count samples (frames x channels).
// Destination and source may be the same buffer, or overlap in any other way: the kernel
// walks in an order that reads every source sample before it is overwritten.
using KWAUDIOCOPYFUNC = void (*)(void* dst, const void* src, int count, float gain);

// The kernel of a pair (destination first), or null for a pair without one. Picks the
// processor-specific variant by the processor level on every call.
KWAUDIOCOPYFUNC KwAudio_GetCopyFunction2(KWSAMPLETYPE dst, KWSAMPLETYPE src);
KWAUDIOCOPYFUNC KwAudio_GetCopyFunction(const WAVEFORMATEX* dst, const WAVEFORMATEX* src);

// Converts the source format's nChannels x frames samples. 0 frames: S_OK without looking at
// the formats; no kernel: E_NOTIMPL; more samples than a kernel can take: E_INVALIDARG.
HRESULT KwAudio_Copy(const WAVEFORMATEX* dstFormat, void* dst, const WAVEFORMATEX* srcFormat, const void* src,
                     DWORD frames, float gain);
