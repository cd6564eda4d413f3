// Running one video effect, transition or generator plug-in on one output frame. The frame
// compositor calls only the "Cooked" entry points: it works out the keyframe automation itself
// and hands over the two parameter blocks and the blend factor. Any thread that owns the frames.
#pragma once

#include "kernel/foundation/smpte.h"
#include "kernel/imaging/kwimaging.h"

struct IUnknown;
struct IKwVideoParamBlend;

// One frame as the entry points take it: a packed DIB (bits null when they follow the header and
// colour table), an optional rectangle, a row stride (0 for the DIB's own), the caller's 64-byte
// frame format record (only its frame rate and pixel aspect are read) and the frame's time.
struct tKWVIDEOIMAGESLOT {
    const BITMAPINFOHEADER* header;
    void* bits;
    const RECT* rect;
    LONG stride;
    const void* frameFormat;
    KWNANOTIME time;
};

// A filter or generator: `input` null or with a null header means there is no input.
// `surfaceFactorySource` gives IDXSurfaceFactory (normally the kernel's host factory);
// `transform` is the plug-in's transform object; `paramBlend` may be null.
HRESULT KwVideoPlugin_ApplyFilterAutoCooked(const tKWVIDEOIMAGESLOT* output, const tKWVIDEOIMAGESLOT* input,
                                            IUnknown* surfaceFactorySource, IUnknown* transform,
                                            IKwVideoParamBlend* paramBlend, ULONG cbParamsA, const void* paramsA,
                                            ULONG cbParamsB, const void* paramsB, double blendFactor,
                                            double progress, BOOL subpixel, DWORD qualityFlags);

// A transition from `inputA` to `inputB`; rectangles are used as given.
HRESULT KwVideoPlugin_ApplyTransitionCooked(const tKWVIDEOIMAGESLOT* output, const tKWVIDEOIMAGESLOT* inputA,
                                            const tKWVIDEOIMAGESLOT* inputB, IUnknown* surfaceFactorySource,
                                            IUnknown* transform, IKwVideoParamBlend* paramBlend, ULONG cbParamsA,
                                            const void* paramsA, ULONG cbParamsB, const void* paramsB,
                                            double blendFactor, double progress, DWORD qualityFlags);
