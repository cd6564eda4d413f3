// Shared declarations of the kernel foundation: the export marker and the kernel's own result
// codes that several units return. Owns no code. Every public header of the foundation
// includes it, so it stays tiny.
#pragma once

#include "platform/types.h"

// Functions the kernel library exports to the program and to plug-ins.
#define KWAPI __attribute__((visibility("default")))

// Kernel result codes (facility ITF) used by the foundation.
constexpr HRESULT KWERR_NOKEY = static_cast<HRESULT>(0x8004E00Au);          // settings key missing
constexpr HRESULT KWERR_BADFILENAME = static_cast<HRESULT>(0x8004E00Du);    // file name not valid
constexpr HRESULT KWERR_BUFFERTOOSMALL = static_cast<HRESULT>(0x8004E03Cu); // value larger than the buffer
