// The compositing mode record that the video renderer hands to the compositing calls and to the
// polygon rasteriser, and the overlay compositor it may name. Plain data; any thread.
#pragma once

#include "kernel/imaging/kwimaging.h"

// One overlay compositor: 4-byte pixels blue, green, red, alpha; opacity 0..255 (low 8 bits).
struct tKWOVERLAY {
    void (*pfnBlendPixel)(BYTE* dst, const BYTE* src, BYTE opacity);
    void (*pfnBlendRow)(BYTE* dst, const BYTE* src, BYTE opacity, int count);
    HRESULT (*pfnGetInfo)(char* name, UINT cchName, GUID* guid);
};

using KWCOMPOSITEMODE = LONG;
constexpr KWCOMPOSITEMODE KWCOMPOSITE_OVERLAY = -1;
constexpr KWCOMPOSITEMODE KWCOMPOSITE_OVER = 0;
constexpr KWCOMPOSITEMODE KWCOMPOSITE_ADD = 1;
constexpr KWCOMPOSITEMODE KWCOMPOSITE_SUBTRACT = 2;
constexpr KWCOMPOSITEMODE KWCOMPOSITE_MULTIPLY = 3;
constexpr KWCOMPOSITEMODE KWCOMPOSITE_OVERADD = 4;
constexpr KWCOMPOSITEMODE KWCOMPOSITE_INVSRCALPHA = 5;
constexpr KWCOMPOSITEMODE KWCOMPOSITE_DSTALPHA = 6;
constexpr KWCOMPOSITEMODE KWCOMPOSITE_INVDSTALPHA = 7;
constexpr KWCOMPOSITEMODE KWCOMPOSITE_ALPHAPRODUCT = 8;
constexpr KWCOMPOSITEMODE KWCOMPOSITE_INVALPHAPRODUCT = 9;
constexpr KWCOMPOSITEMODE KWCOMPOSITE_MAXALPHA = 10;
constexpr KWCOMPOSITEMODE KWCOMPOSITE_MINALPHA = 11;

struct tKWCOMPOSITEPARAMS {
    LONG cbSize;  // 16 on the 32-bit layout; callers write 16
    KWCOMPOSITEMODE mode;
    float opacity;  // 0.0 transparent .. 1.0 opaque
    const tKWOVERLAY* overlay;  // mode -1 only
};
