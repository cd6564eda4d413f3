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

// --- overlay compositors ---

constexpr int KWOVERLAY_COUNT = 10;
// 10: Cut, Screen, Overlay, Hard Light, Dodge, Burn, Darken, Lighten, Difference, Difference Squared.
KWAPI int KwOverlay_GetCompositorCount();
// The compositor at 0..9, or NULL.
KWAPI const tKWOVERLAY* KwOverlay_GetCompositor(int index);
// The compositor whose GUID equals `guid`, or NULL.
KWAPI const tKWOVERLAY* KwOverlay_GetCompositor(GUID* guid);
// 1 with the GUID of the compositor at `index`; 0 (GUID untouched) for any other index.
KWAPI int KwOverlay_GetCompositorGUID(int index, GUID* guid);
// The index of the compositor with that GUID, or -1.
KWAPI int KwOverlay_GetCompositorIndex(GUID* guid);

// --- compositing one 32-bit image over another ---

// The source rectangle of `src` into the destination rectangle of `dst` (written in place) by
// the mode record. Bottom-up DIBs of types 28 and 29 in any pairing; float pairs (32) answer
// E_NOTIMPL. Bits NULL: the DIB's own; stride 0: computed; rectangle NULL: the whole image;
// flag KWDIB_SUBPIXELRECTS: rectangles in Q14. Equal whole-pixel sizes take the unscaled path,
// anything else the sub-pixel one. Opacities outside 0..1 are clamped. On failure the
// destination is untouched.
KWAPI HRESULT KwDibComposite(const BITMAPINFOHEADER* dst, BYTE* dstBits, const RECT* dstRect, int dstStride,
                             const BITMAPINFOHEADER* src, const BYTE* srcBits, const RECT* srcRect, int srcStride,
                             const tKWCOMPOSITEPARAMS* params, DWORD flags);
// Equal whole-pixel rectangles of raw buffers (top-row pointers, signed row steps, bounds
// {0, 0, w, h}), clipped by KwDibPrepareCopy; 4 bytes per pixel only.
KWAPI HRESULT KwDibCompositeUnscaled(BYTE* dstTop, const RECT* dstBounds, int dstRowStep, const RECT* dstRect,
                                     const BYTE* srcTop, const RECT* srcBounds, int srcRowStep, const RECT* srcRect,
                                     int bytesPerPixel, const tKWCOMPOSITEPARAMS* params, DWORD flags);
// Q14 rectangles of any sizes: bilinear resampling, border pixels weighted by their covered
// part. 4 bytes per pixel only (E_NOTIMPL otherwise); S_OK with nothing drawn when a clipped
// rectangle is under one pixel.
KWAPI HRESULT KwDibCompositeSP(BYTE* dstTop, const RECT* dstBounds, int dstRowStep, const RECT* dstRect,
                               const BYTE* srcTop, const RECT* srcBounds, int srcRowStep, const RECT* srcRect,
                               int bytesPerPixel, const tKWCOMPOSITEPARAMS* params, DWORD flags);

// The per-pixel rules of the built-in modes, for callers that blend pixel by pixel (the
// sub-pixel path, tests): the general form at Q14 opacity q (clamped to 0..16384) and the
// full-opacity form. Modes 0..11; others leave the pixel.
KWAPI void KwComposite_BlendPixel(LONG mode, BYTE* dst, const BYTE* src, LONG q);
KWAPI void KwComposite_BlendPixelFull(LONG mode, BYTE* dst, const BYTE* src);
