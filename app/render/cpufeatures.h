// Instruction sets of the render kernel tables and the question whether this processor may
// run each one. Owns only that mapping: the answer is the kernel's processor feature word
// (so a test cap on it reaches the render kernels too), never a detection of its own.
// Cheap: the kernel detects once, then a load.
#pragma once

#include <cstdint>

// Instruction sets a render kernel table can be built for.
enum MixDspIsa : int {
    MIXDSP_ISA_SCALAR = 0,  // the portable reference, always present
    MIXDSP_ISA_SSE2 = 1,
    MIXDSP_ISA_AVX2 = 2,
    MIXDSP_ISA_COUNT = 3,
};

// True when this processor can run kernels built for `isa`.
bool RenderCpu_Supports(MixDspIsa isa);

// The best instruction set the processor offers (what the kernel tables install).
MixDspIsa RenderCpu_Best();
