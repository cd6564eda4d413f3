// Exported operations of the imaging library on packed DIBs and raw pixel buffers. DIB
// operations take per image (destination first) header, bits (NULL = the image's own), rectangle
// (NULL = whole image) and stride (0 = computed); raw-buffer operations take bits, bounds,
// stride and rectangle per buffer and the bytes per pixel last. All return HRESULTs.
#pragma once

#include "kernel/imaging/kwimaging.h"

// --- colour quantizer: the inverse colour map of a palette, and a palette chosen from an image ---

// The caller frees the map by unlocking and freeing its global handle (GlobalHandle of the pointer).
KWAPI HRESULT KwDibCreateColorQuantizer(tKWCOLORQUANTIZER** quantizer, const BITMAPINFOHEADER* palettised);
// Rewrites the first entries of the palettised image's colour table from the source's colours.
KWAPI HRESULT KwDibQuantizePalette(BITMAPINFOHEADER* palettised, const BITMAPINFOHEADER* src, const void* srcBits,
                                   const RECT* srcRect, LONG srcStride, DWORD flags);

// --- copy with conversion ---

// Flags of KwDibCopy: sampling mode in the low bits (1, 2 nearest; 3 bilinear; 4 bilinear at 16
// bits), feathered edges, Q14 rectangles and the direct scaling path's options.
constexpr DWORD KWDIBCOPY_SAMPLEMASK = 0x0F;
constexpr DWORD KWDIBCOPY_FADE_END_ROWS = 0x1000;
constexpr DWORD KWDIBCOPY_FADE_START_ROWS = 0x2000;
constexpr DWORD KWDIBCOPY_FADE_LEFT = 0x4000;
constexpr DWORD KWDIBCOPY_FADE_RIGHT = 0x8000;
constexpr DWORD KWDIBCOPY_FADE_WIDTHMASK = 0xFF0000;
constexpr DWORD KWDIBCOPY_SUBPIXEL = 0x1000000;
constexpr DWORD KWDIBCOPY_AREA = 0x2000000;
constexpr DWORD KWDIBCOPY_BICUBIC = 0x4000000;
constexpr DWORD KWDIBCOPY_EDGEWHOLE = 0x8000000;

// A rectangle of one image into a rectangle of another, converting between any two pixel types
// and scaling when the rectangles differ; palettised destinations through a colour quantizer.
KWAPI HRESULT KwDibCopy(BITMAPINFOHEADER* dst, void* dstBits, const RECT* dstRect, LONG dstStride,
                        const BITMAPINFOHEADER* src, const void* srcBits, const RECT* srcRect, LONG srcStride,
                        DWORD flags);
// --- interlaced frames ---

// Keeps one field of the source rectangle (field 1 the even picture rows, 0 the odd ones; any
// other value none) and rebuilds the other rows as the floor average of their neighbours inside
// the rectangle, converting pixel types. Rectangles of equal size (Q14 with KWDIB_SUBPIXELRECTS);
// parts outside either image are cut from both. Source and destination may be the same pixels.
KWAPI HRESULT KwDibCopyInterlace(const BITMAPINFOHEADER* dst, BYTE* dstBits, const RECT* dstRect, int dstStride,
                                 const BITMAPINFOHEADER* src, const BYTE* srcBits, const RECT* srcRect, int srcStride,
                                 int field, DWORD flags);
// Copies every second row of the source (field 1 the even picture rows, 0 the odd ones) into the
// same rows of a destination of the same size and bits per pixel, byte for byte.
KWAPI HRESULT KwDibMergeFields(const BITMAPINFOHEADER* dst, BYTE* dstBits, int dstStride, const BITMAPINFOHEADER* src,
                               const BYTE* srcBits, int srcStride, int field, DWORD flags);

// --- fills, flip, single pixels and fades ---

struct tKWXCHGPIXEL;
// Flags: KWDIB_SUBPIXELRECTS for a Q14 rectangle (truncated to whole pixels); the rest go to the
// exchange engine (0x10 fills at 16 bits a channel).
KWAPI HRESULT KwDibSet(BITMAPINFOHEADER* dib, void* bits, const RECT* rect, LONG stride, float red, float green,
                       float blue, float alpha, DWORD flags);
KWAPI HRESULT KwDibFillRect(BITMAPINFOHEADER* dib, void* bits, const RECT* rect, LONG stride, const KWDIBPIXEL* colour,
                            DWORD flags);
// Not implemented: always E_NOTIMPL.
KWAPI HRESULT KwDibFillRectChannel(BITMAPINFOHEADER* dib, void* bits, const RECT* rect, LONG stride,
                                   const KWDIBPIXEL* colour, DWORD channel, DWORD flags);
// Turns the rectangle's rows (the whole image when NULL) upside down when flipRows is set.
KWAPI HRESULT KwDibFlip(BITMAPINFOHEADER* dib, void* bits, const RECT* rect, LONG stride, DWORD reserved,
                        BOOL flipRows);
// One pixel at image coordinates (y = 0 at the top) as four 16-bit channels blue, green, red, alpha.
KWAPI HRESULT KwDibGetPixel(BITMAPINFOHEADER* dib, void* bits, LONG stride, int x, int y, tKWXCHGPIXEL* out);
KWAPI HRESULT KwDibSetPixel(BITMAPINFOHEADER* dib, void* bits, LONG stride, int x, int y, const tKWXCHGPIXEL* pixel);
// Moves a rectangle (Q14 with KWDIB_SUBPIXELRECTS) of a 32-bit or float image towards a colour by
// `amount` (0..1), partly covered edge pixels by their coverage.
KWAPI HRESULT KwDibFadeToColor(BITMAPINFOHEADER* dib, void* bits, const RECT* rect, LONG stride,
                               const KWDIBPIXEL* colour, float amount, DWORD reserved, DWORD flags);

// --- gamma tables and transfer functions ---

using KWTRANSFERFUNC = DWORD;
constexpr KWTRANSFERFUNC KWTRANSFER_GAMMA_045 = 0;
constexpr KWTRANSFERFUNC KWTRANSFER_GAMMA_28 = 1;
constexpr KWTRANSFERFUNC KWTRANSFER_BT709 = 2;
constexpr KWTRANSFERFUNC KWTRANSFER_SMPTE240M = 3;
constexpr KWTRANSFERFUNC KWTRANSFER_LINEAR = 4;
constexpr KWTRANSFERFUNC KWTRANSFER_POWER = 5;

// Byte (256) and word (65536) tables raising to gamma x 0.45; FALSE when a table is missing.
KWAPI BOOL KwBuildGammaTables(BYTE* byteTable, WORD* wordTable, double gamma);
// Colour channels of any pixel type through the tables (alpha kept); S_FALSE when nothing to do.
KWAPI HRESULT KwDibGammaCorrect(BITMAPINFOHEADER* dib, void* bits, const RECT* rect, LONG stride,
                                const BYTE* byteTable, const WORD* wordTable, DWORD flags);
// An 8:8:8:8 image into a float image of the same size in linear light (alpha through the curve).
KWAPI HRESULT KwDibLinearize_KWRGBAFLOAT_From_RGBA(BITMAPINFOHEADER* dst, void* dstBits, const RECT* dstRect,
                                                   LONG dstStride, BITMAPINFOHEADER* src, const void* srcBits,
                                                   const RECT* srcRect, LONG srcStride, KWTRANSFERFUNC id,
                                                   double gamma);
// Encodes a float image in place, through a 256-entry table or the exact curve.
KWAPI HRESULT KwDibApplyTransferFunc_KWRGBAFLOAT(BITMAPINFOHEADER* dib, void* bits, const RECT* rect, LONG stride,
                                                 KWTRANSFERFUNC id, double gamma, BOOL useTable);

// --- area processing ---

constexpr int KWAREA_CONVOLVE = 0;
constexpr int KWAREA_MINIMUM = 1;
constexpr int KWAREA_MEDIAN = 2;
constexpr int KWAREA_MAXIMUM = 3;
// A kw x kh window (kernel weights in picture order, top row first) around every destination
// pixel: a convolution (sum / divisor + bias, the bias a fraction of full scale) or the pixel of
// least, median or greatest brightness among the non-zero weights. Any pixel types; differing
// rectangle sizes resize in the same pass (bilinear under sampling modes 3 and 4).
KWAPI HRESULT KwDibAreaProcess(BITMAPINFOHEADER* dst, void* dstBits, const RECT* dstRect, LONG dstStride,
                               BITMAPINFOHEADER* src, const void* srcBits, const RECT* srcRect, LONG srcStride, int kw,
                               int kh, const float* kernel, float bias, float divisor, int op, DWORD flags);

// --- general blends through the exchange engine's modes ---

struct tKWDIBBLENDPARAMS {
    LONG nMode;  // exchange blend mode 0 to 19
    float fRed, fGreen, fBlue, fAlpha;
    float fParam1, fParam2, fParam3;  // tolerance, opacity, level: fractions of full scale
    LONG bMatte;
    double dKeyRed, dKeyGreen, dKeyBlue;
    double dBackRed, dBackGreen, dBackBlue;
    double dUnused1;
    double dKeyParam3;
    double dKeyParam1;
    double dSoften;
    double dUnused2;
    LONG nKeyType;
    LONG bMixByMatte;
    LONG bMatteOut;
    const BYTE* pbKeyTable8;
    const WORD* pwKeyTable16;
};
// Blends the source rectangle into the destination rectangle (any pixel types, scaled when their
// sizes differ) by the record's mode; flags as KwDibCopy's, the feather bits giving feathered
// edges (with the colour-key modes 4 and 5: a smoothed key mask, width 255 showing the mask).
// bMatte 1 keys the source into a softened matte and shows it or mixes by it. Modes without
// operators: E_NOTIMPL; a key type above 3: E_INVALIDARG.
KWAPI HRESULT KwDibBlend(BITMAPINFOHEADER* dst, void* dstBits, const RECT* dstRect, LONG dstStride,
                         BITMAPINFOHEADER* src, const void* srcBits, const RECT* srcRect, LONG srcStride,
                         const tKWDIBBLENDPARAMS* params, DWORD flags);

// --- rotation and perspective rotation ---

struct tKWROTATEPARAMS {
    POINT ptDstPivot;  // in pixels of the destination rectangle (memory rows: y up in a bottom-up DIB)
    POINT ptSrcPivot;  // in pixels of the source rectangle; lands on the destination pivot
    float fAngle;      // radians
    float fScaleX;     // horizontal scale fScaleX / fScaleXDiv
    float fScaleY;
    float fScaleXDiv;
    float fPixelAspect;
    float afBackColor[4];  // red, green, blue, alpha
    LONG bOverlay;         // non-zero: pixels outside the source stay; edges may be feathered
};
struct tKWPERSPROTATEPARAMS {
    POINT ptDstPivot;
    POINT ptSrcPivot;
    POINT ptCenter;  // centre of perspective in source pixels
    float fAngle;
    float fTiltRows;  // radians about the horizontal axis
    float fTiltCols;  // radians about the vertical axis
    float fScaleX;
    float fScaleY;
    float fScaleXMul;  // horizontal scale fScaleXMul x fScaleX
    float afBackColor[4];
    LONG bOverlay;
};
// Flags: the exchange flags in the low bits (sampling mode), the feather width in bits 16 to 23
// and the source edges to feather: 0x4000 left, 0x8000 right, 0x2000 row 0, 0x1000 last row.
KWAPI HRESULT KwDibRotate(BITMAPINFOHEADER* dst, void* dstBits, const RECT* dstRect, LONG dstStride,
                          BITMAPINFOHEADER* src, const void* srcBits, const RECT* srcRect, LONG srcStride,
                          const tKWROTATEPARAMS* params, DWORD flags);
KWAPI HRESULT KwDibPerspRotate(BITMAPINFOHEADER* dst, void* dstBits, const RECT* dstRect, LONG dstStride,
                               BITMAPINFOHEADER* src, const void* srcBits, const RECT* srcRect, LONG srcStride,
                               const tKWPERSPROTATEPARAMS* params, DWORD flags);

// --- drop shadow ---

struct tKWDROPSHADOWPARAMS {
    double dOffsetX;
    double dOffsetY;
    float afColor[3];  // channels 0, 1, 2 in memory order (blue, green, red)
    double dBlur;      // Gaussian radius of the shadow's alpha; 0 or less: none
};
// The source's alpha, placed in the destination rectangle (Q14; NULL = whole image) moved by the
// offset, tints the destination (4 bytes or, with bytesPerPixel 16, four floats a pixel).
// `scratch` must be NULL: the function makes its own. Other pixel layouts: E_NOTIMPL.
KWAPI HRESULT KwDropShadow_Pixel(BITMAPINFOHEADER* dst, void* dstBits, DWORD unused1, const RECT* dstRect,
                                 BITMAPINFOHEADER* src, const void* srcBits, DWORD unused2, DWORD unused3,
                                 void* scratch, int bytesPerPixel, const tKWDROPSHADOWPARAMS* params);
// The same with the destination's own pixel size.
KWAPI HRESULT KwDropShadow(BITMAPINFOHEADER* dst, void* dstBits, DWORD unused1, const RECT* dstRect,
                           BITMAPINFOHEADER* src, const void* srcBits, DWORD unused2, DWORD unused3, DWORD unused4,
                           DWORD unused5, DWORD unused6, DWORD unused7, const tKWDROPSHADOWPARAMS* params);

// --- channel isolation ---

// Channel 0 to 3 of a rectangle, in place: mode 0 keeps it alone (the others 0), mode 1 copies it
// into all four; alpha (3) becomes the grey of the colour channels in both. Returns S_OK always.
KWAPI HRESULT KwDibIsolateChannel(BITMAPINFOHEADER* dib, void* bits, const RECT* rect, LONG stride, int channel,
                                  int mode, DWORD flags);

// The sub-pixel copy between pixel types: the mapping record of two Q14 rectangles with the
// images' headers, colour tables, the quantizer of a palettised destination (owned by the record)
// and the copy flags; 1 when there is work. Every prepare is followed by a cleanup.
struct tKWSUBPIXELPARAMS;
KWAPI int DibPrepareSubpixelParam(tKWSUBPIXELPARAMS* p, BITMAPINFOHEADER* dst, void* dstBits, const RECT* dstRect,
                                  LONG dstStride, BITMAPINFOHEADER* src, const void* srcBits, const RECT* srcRect,
                                  LONG srcStride, DWORD flags);
KWAPI void DibCleanupSubpixelParam(tKWSUBPIXELPARAMS* p);
// Exchanges red and blue of 24- and 32-bit images.
KWAPI HRESULT KwDibSwapRB(BITMAPINFOHEADER* dib, void* bits, const RECT* rect, LONG stride);

// --- sub-pixel fetch: one pixel at a Q14 position, bilinear between the four around it ---

KWAPI void KwGetSubPixel32Fast(BYTE* out, const BYTE* topLeft, int stride, int fx, int fy);
KWAPI void KwGetSubPixel128Fast(BYTE* out, const BYTE* topLeft, int stride, int fx, int fy);
KWAPI int KwGetSubPixel32Safe(BYTE* out, const BYTE* bits, int width, int height, int stride, int x, int y);
KWAPI int KwGetSubPixel128Safe(BYTE* out, const BYTE* bits, int width, int height, int stride, int x, int y);

// --- scaling between images of the same layout (4 = four 8-bit channels, 16 = four floats) ---

struct tKWSUBPIXELPARAMS {
    BITMAPINFOHEADER* pbiDst;
    void* pvDstBits;
    LONG lDstStride;
    RGBQUAD* prgbDst;
    RECT rcDstClip;
    RECT rcDst;
    BITMAPINFOHEADER* pbiSrc;
    const void* pvSrcBits;
    LONG lSrcStride;
    RGBQUAD* prgbSrc;
    RECT rcSrc;
    RECT rcSrcClip;
    LONG xStepFit;
    LONG yStepFit;
    LONG xStep;
    LONG yStep;
    void* pQuantizer;
    DWORD dwFlags;
};

KWAPI int KwPrepareSubpixelParam(tKWSUBPIXELPARAMS* p, void* dstBits, const SIZE* dstSize, LONG dstStride,
                                 const RECT* dstRect, const void* srcBits, const SIZE* srcSize, LONG srcStride,
                                 const RECT* srcRect);
// Rectangles in whole pixels (KwDibScale_Bilinear, KwDibScale_BiCubic) or Q14 (the SubPixel
// forms); rows addressed from row 0 with a signed stride. Always return 0.
KWAPI int KwDibScale_Bilinear(void* dstBits, const SIZE* dstSize, LONG dstStride, const RECT* dstRect,
                              const void* srcBits, const SIZE* srcSize, LONG srcStride, const RECT* srcRect,
                              int bytesPerPixel, BOOL bAverageOnReduce, BOOL bHardEdges);
KWAPI int KwDibScale_BilinearSubPixel(void* dstBits, const SIZE* dstSize, LONG dstStride, const RECT* dstRect,
                                      const void* srcBits, const SIZE* srcSize, LONG srcStride,
                                      const RECT* srcRect, int bytesPerPixel, BOOL bAverageOnReduce,
                                      BOOL bHardEdges);
KWAPI int KwDibScale_BiCubic(void* dstBits, const SIZE* dstSize, LONG dstStride, const RECT* dstRect,
                             const void* srcBits, const SIZE* srcSize, LONG srcStride, const RECT* srcRect,
                             int bytesPerPixel, BOOL bAverageOnReduce, BOOL bHardEdges);
KWAPI int KwDibScale_BiCubicSubPixel(void* dstBits, const SIZE* dstSize, LONG dstStride, const RECT* dstRect,
                                     const void* srcBits, const SIZE* srcSize, LONG srcStride, const RECT* srcRect,
                                     int bytesPerPixel, BOOL bAverageOnReduce, BOOL bHardEdges);

// Cubic-convolution weights (a = -0.5) for 4096 phases, four taps each; built once, on first use.
KWAPI void KwBuildBiCubicTables();
KWAPI const float* KwBiCubicFloatTable();
KWAPI const LONG* KwBiCubicQ14Table();
// The same for all 16384 Q14 phases, for the bicubic copy.
KWAPI void KwBuildFineBiCubicTables();

// Whole-pixel resampling of raw buffers clipped by KwDibPrepareSet (4 = 8-bit channels, any
// other size = four floats): bicubic from the fine tables, and area-average reduction.
KWAPI HRESULT KwDibCopyBiCubic(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                               const void* srcBits, const RECT* srcBounds, LONG srcStride, const RECT* srcRect,
                               int bytesPerPixel);
KWAPI HRESULT KwDownSample(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                           const void* srcBits, const RECT* srcBounds, LONG srcStride, const RECT* srcRect,
                           int bytesPerPixel);

// --- raw-buffer blends, fills and alpha preparation (4 = bytes blue, green, red, alpha;
// 16 = four floats in that order; other pixel sizes are refused with E_NOTIMPL) ---

KWAPI HRESULT KwDibCopyUnscaled(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                                const void* srcBits, const RECT* srcBounds, LONG srcStride, const RECT* srcRect,
                                int bytesPerPixel);
KWAPI HRESULT KwDibOver(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect, const void* srcBits,
                        const RECT* srcBounds, LONG srcStride, const RECT* srcRect, int pixelSize,
                        const double* matte);
KWAPI HRESULT KwDibUnder(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                         const void* srcBits, const RECT* srcBounds, LONG srcStride, const RECT* srcRect,
                         int pixelSize);
KWAPI HRESULT KwDibAbsoluteAlphaValueBlend(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                                           const void* srcBits, const RECT* srcBounds, LONG srcStride,
                                           const RECT* srcRect, int pixelSize, double alpha);
KWAPI HRESULT KwDibRelativeAlphaValueBlend(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                                           const void* srcBits, const RECT* srcBounds, LONG srcStride,
                                           const RECT* srcRect, int pixelSize, double alpha);
KWAPI HRESULT KwDibWeightedCrossFade(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                                     double dstWeight, const void* srcBits, const RECT* srcBounds, LONG srcStride,
                                     const RECT* srcRect, double srcWeight, int pixelSize);
using KWDIBCUSTOMBLENDPROC = void (*)(BYTE* dstPixel, const BYTE* srcPixel, DWORD user);
KWAPI HRESULT KwDibCustomBlend(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                               const void* srcBits, const RECT* srcBounds, LONG srcStride, const RECT* srcRect,
                               int pixelSize, KWDIBCUSTOMBLENDPROC callback, DWORD user);
KWAPI HRESULT KwDibBlendWithColor(void* bits, const RECT* bounds, LONG stride, const RECT* rect, int pixelSize,
                                  const double* colour);

KWAPI HRESULT KwDibSetUnscaled(void* bits, const RECT* bounds, LONG stride, const RECT* rect, int pixelSize,
                               double red, double green, double blue, double alpha);
KWAPI HRESULT KwDibPremultiply(void* bits, const RECT* bounds, LONG stride, const RECT* rect, int pixelSize);
KWAPI HRESULT KwDibPatchPreMultiplied(void* bits, const RECT* bounds, LONG stride, const RECT* rect, int pixelSize);
KWAPI HRESULT KwDibPrepAlphaImage(void* bits, const RECT* bounds, LONG stride, const RECT* rect, BOOL flag,
                                  const float* matte, int pixelSize);
KWAPI HRESULT KwDibPrepAlpha(void* bits, int width, int height, LONG stride, const RECT* rect, int mode,
                             const float* matte, int pixelSize);

// --- accumulation and vertical field filters ---

KWAPI HRESULT KwDibAccumulate(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                              const void* srcBits, const RECT* srcBounds, LONG srcStride, const RECT* srcRect,
                              int mode, double weight, double xOffset, double yOffset, int pixelSize);
KWAPI HRESULT KwDibFieldBlend(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                              const void* srcBits, const RECT* srcBounds, LONG srcStride, const RECT* srcRect,
                              int pixelSize);
KWAPI HRESULT KwDibInterlaceFilter(void* bits, int width, int height, LONG stride, const RECT* rect, BOOL field,
                                   int pixelSize);

// --- channel operations ---

using KWDIBCHANNEL = DWORD;
constexpr KWDIBCHANNEL KWDIBCHANNEL_BLUE = 0;
constexpr KWDIBCHANNEL KWDIBCHANNEL_GREEN = 1;
constexpr KWDIBCHANNEL KWDIBCHANNEL_RED = 2;
constexpr KWDIBCHANNEL KWDIBCHANNEL_ALPHA = 3;
using KWDIBCHANNELPROC = void (*)(BYTE* channel, DWORD user);
using KWDIBCHANNELPAIRPROC = void (*)(BYTE* dstChannel, const BYTE* srcChannel, DWORD user);

KWAPI int GetByteOffsetFromChannelEnum(KWDIBCHANNEL channel, int bytesPerPixel);
KWAPI HRESULT KwDibChannelInPlaceOp(void* bits, const RECT* bounds, LONG stride, const RECT* rect, int pixelSize,
                                    KWDIBCHANNEL channel, KWDIBCHANNELPROC callback, DWORD user);
KWAPI HRESULT KwDibChannelSet(void* bits, const RECT* bounds, LONG stride, const RECT* rect, int pixelSize,
                              KWDIBCHANNEL channel, double value);
KWAPI HRESULT KwDibChannelOp(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                             KWDIBCHANNEL dstChannel, const void* srcBits, const RECT* srcBounds, LONG srcStride,
                             const RECT* srcRect, KWDIBCHANNEL srcChannel, int pixelSize,
                             KWDIBCHANNELPAIRPROC callback, DWORD user);
KWAPI HRESULT KwDibChannelCopyUnscaled(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                                       KWDIBCHANNEL dstChannel, const void* srcBits, const RECT* srcBounds,
                                       LONG srcStride, const RECT* srcRect, KWDIBCHANNEL srcChannel, int pixelSize);

// --- broadcast-legal colour checks: TRUE when the colour's luma plus chroma exceeds the
// signal limit; the Return forms then pull the chroma back in place ---

KWAPI BOOL HotCheckNTSCYIQ(KWDIBPIXEL* colour);
KWAPI BOOL HotCheckNTSCYUV(KWDIBPIXEL* colour);
KWAPI BOOL HotCheckPALYUV(KWDIBPIXEL* colour);
KWAPI BOOL HotCheckNTSCYIQReturn(KWDIBPIXEL* colour);
KWAPI BOOL HotCheckNTSCYUVReturn(KWDIBPIXEL* colour);
KWAPI BOOL HotCheckPALYUVReturn(KWDIBPIXEL* colour);

// --- hue, saturation and lightness ---

struct KWRGBA {
    BYTE blue;
    BYTE green;
    BYTE red;
    BYTE alpha;
};
using KWRGBAFLOAT = KWDIBPIXEL;
struct KWHSL {
    double hue;  // 0.0 to 1.0, one turn from red
    double saturation;
    double lightness;
    double alpha;
};

KWAPI void KWRGBA_To_KWHSL(KWHSL* out, const KWRGBA* in);
KWAPI void KWRGBAFLOAT_To_KWHSL(KWHSL* out, const KWRGBAFLOAT* in);
KWAPI void KWDIBPIXEL_To_KWHSL(KWHSL* out, const KWDIBPIXEL* in);
KWAPI void KWHSL_To_KWRGBA(KWRGBA* out, const KWHSL* in);
KWAPI void KWHSL_To_KWRGBAFLOAT(KWRGBAFLOAT* out, const KWHSL* in);
KWAPI void KWHSL_To_KWDIBPIXEL(KWDIBPIXEL* out, const KWHSL* in);
KWAPI HRESULT KwDibDesaturate(void* bits, const RECT* bounds, LONG stride, const RECT* rect, int pixelSize,
                              BOOL throughHsl);

// --- neighbourhood filters, pixelation and blurs ---

KWAPI HRESULT KwDibBlur(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect, const void* srcBits,
                        const RECT* srcBounds, LONG srcStride, const RECT* srcRect, int pixelSize);
KWAPI HRESULT KwDib3x3Convolution(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                                  const void* srcBits, const RECT* srcBounds, LONG srcStride, const RECT* srcRect,
                                  int pixelSize, const LONG* kernel, LONG divisor);
KWAPI HRESULT KwPixelate(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect, const void* srcBits,
                         const RECT* srcBounds, LONG srcStride, const RECT* srcRect, int pixelSize);
KWAPI HRESULT KwDibChannelBlur(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                               KWDIBCHANNEL dstChannel, const void* srcBits, const RECT* srcBounds, LONG srcStride,
                               const RECT* srcRect, KWDIBCHANNEL srcChannel, int pixelSize, double amount);
KWAPI HRESULT KwDibGaussianBlur(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                                const void* srcBits, const RECT* srcBounds, LONG srcStride, const RECT* srcRect,
                                double radiusX, double radiusY, int pixelSize);
KWAPI HRESULT KwDibGaussianChannelBlur(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                                       const void* srcBits, const RECT* srcBounds, LONG srcStride,
                                       const RECT* srcRect, double radiusX, double radiusY, KWDIBCHANNEL channel,
                                       int pixelSize);
KWAPI HRESULT KwDibGaussianChannelToChannelBlur(void* dstBits, const RECT* dstBounds, LONG dstStride,
                                                const RECT* dstRect, KWDIBCHANNEL dstChannel, const void* srcBits,
                                                const RECT* srcBounds, LONG srcStride, const RECT* srcRect,
                                                KWDIBCHANNEL srcChannel, double radiusX, double radiusY,
                                                int pixelSize);

// --- look-up tables: 2^b entries for a b-bit channel, bytes up to 8 bits, words above ---

using KWSTOCKLUT = DWORD;
constexpr KWSTOCKLUT KWSTOCKLUT_ZERO = 1;
constexpr KWSTOCKLUT KWSTOCKLUT_IDENTITY = 2;
constexpr KWSTOCKLUT KWSTOCKLUT_FULL = 3;
constexpr KWSTOCKLUT KWSTOCKLUT_INVERT = 4;
constexpr KWSTOCKLUT KWSTOCKLUT_THRESHOLD = 5;
constexpr KWSTOCKLUT KWSTOCKLUT_INVTHRESHOLD = 6;
constexpr KWSTOCKLUT KWSTOCKLUT_SQUARE = 7;
constexpr KWSTOCKLUT KWSTOCKLUT_INVSQUARE = 8;

KWAPI HRESULT KwDibSingleLUT(void* bits, const RECT* bounds, LONG stride, const RECT* rect, int pixelSize,
                             const void* table, BOOL byteTable, BOOL alsoAlpha, BOOL premultiplied);
KWAPI HRESULT KwDibPerChannelLUT(void* bits, const RECT* bounds, LONG stride, const RECT* rect, int pixelSize,
                                 const void* red, const void* green, const void* blue, const void* alpha,
                                 BOOL byteTables);
// Shared, use-counted tables; each get is matched by a release.
KWAPI void* KwDibGetStockLUT(KWSTOCKLUT id, int bits);
KWAPI HRESULT KwDibReleaseStockLUT(KWSTOCKLUT id, int bits);
// A piecewise-linear table through (x, y) pairs in 0..1; the caller frees its locked block.
KWAPI void* KwDibCreatePointLUT(int bits, int count, const float* points);
KWAPI HRESULT KwDibChannelLUT(BITMAPINFOHEADER* header, void* bits, const RECT* rect, const void* red,
                              const void* green, const void* blue, const void* alpha);

// --- histogram, statistics and equalization (pixel types 25 to 31) ---

KWAPI HRESULT KwDibHistogram(BITMAPINFOHEADER* header, void* bits, const RECT* rect, LONG stride, DWORD* red,
                             DWORD* green, DWORD* blue, DWORD* alpha, DWORD* colourSum, DWORD* luminance);
// Twelve floats: minimum, maximum and mean of red, green, blue and alpha, scaled to 0..1.
KWAPI HRESULT KwDibStats(BITMAPINFOHEADER* header, void* bits, const RECT* rect, LONG stride, float* stats);
KWAPI HRESULT KwDibEqualize(BITMAPINFOHEADER* header, void* bits, const RECT* rect, LONG stride);
KWAPI HRESULT KwDibLUT(BITMAPINFOHEADER* header, void* bits, const RECT* rect, LONG stride, const WORD* table,
                       DWORD flags);

// --- dithering, anti-aliased lines and the image plug-in parameter record ---

KWAPI HRESULT KwDibBiLevelDither(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                                 const void* srcBits, const RECT* srcBounds, LONG srcStride, const RECT* srcRect,
                                 int pixelSize);
// size: width, height; 4-byte pixels at bits + y x stride + 4 x.
KWAPI HRESULT KwAntiAliasedLine_Float(BYTE* bits, const int* size, int stride, int x0, int y0, int x1, int y1,
                                      float thickness, const BYTE* colour);
KWAPI HRESULT KwDibLine(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                        DWORD);
KWAPI HRESULT KwDibChannelLine(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                               DWORD, DWORD, DWORD);

struct tKWDIBPLUGINPARAMS {
    BITMAPINFOHEADER* pbiDst;
    void* pvDstBits;
    BYTE* pbDstFirst;
    LONG nDstBitOffset;
    RECT* prcDst;
    LONG cxDst;
    LONG cyDst;
    LONG lDstStride;
    BITMAPINFOHEADER* pbiSrc;
    void* pvSrcBits;
    BYTE* pbSrcFirst;
    LONG nSrcBitOffset;
    RECT* prcSrc;
    LONG cxSrc;
    LONG cySrc;
    LONG lSrcStride;
    RECT rcSrcCut;
    DWORD dwUser;
    DWORD dwReserved;
    // Where prcDst and prcSrc point: the record keeps its clipped rectangles itself.
    RECT rcDstClipped;
    RECT rcSrcClipped;
};
KWAPI HRESULT DibPreparePluginParam(tKWDIBPLUGINPARAMS* p, BITMAPINFOHEADER* dst, void* dstBits, const RECT* dstRect,
                                    LONG dstStride, BITMAPINFOHEADER* src, void* srcBits, const RECT* srcRect,
                                    LONG srcStride, DWORD user, BOOL* floatPixels, BOOL* nothingToDo);
