// Which processor variant a sample kernel family takes: one reading of the kernel's processor
// feature word for every family of the audio kernels and of the renderer, and the pick of a
// family's table by it. Owns no state of its own, so a test cap on the feature word reaches
// every family the same way. Cheap: the kernel detects once, then a load; any thread.
#pragma once

// Instruction sets a kernel table can be built for, in rising order.
enum KWAUDIOISA : int {
    KWAUDIO_ISA_SCALAR = 0,  // the portable reference, always present
    KWAUDIO_ISA_SSE2 = 1,    // the feature word's SSE2 level (x86 builds only)
    KWAUDIO_ISA_AVX2 = 2,    // that level, and the kernel says AVX2 registers are usable
    KWAUDIO_ISA_COUNT = 3,
};

// The best instruction set this processor runs kernels of.
KWAUDIOISA KwAudio_BestIsa();

// True when this processor runs kernels built for `isa`.
inline bool KwAudio_IsaSupported(int isa) { return isa >= KWAUDIO_ISA_SCALAR && isa <= KwAudio_BestIsa(); }

// A family's tables by instruction set (null where none is built): the one for `isa`, or null
// when the processor cannot run it.
template <typename Table>
const Table* KwAudio_TableFor(const Table* const (&byIsa)[KWAUDIO_ISA_COUNT], int isa) {
    return KwAudio_IsaSupported(isa) ? byIsa[isa] : nullptr;
}

// The table a family uses: the scalar reference, replaced by the best variant the processor runs.
template <typename Table>
Table KwAudio_ActiveTable(const Table* const (&byIsa)[KWAUDIO_ISA_COUNT]) {
    const Table* best = byIsa[KwAudio_BestIsa()];
    return best ? *best : *byIsa[KWAUDIO_ISA_SCALAR];
}
