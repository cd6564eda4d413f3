// Processor test used by the render kernels to pick their vector variants.
// Owns only the question "which instruction sets may the kernels use"; the kernel's own
// processor feature word will answer it once that exists, so keep every caller on this one
// function. Cheap: detected once, then a load.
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
