// Track motion and track decorations: a track picture texture-mapped onto a quadrilateral of
// the output frame by the stream entry's polygon rasteriser (clipped to the frame first), an
// event placed through its polygon, and drop shadows and glows made from the track's own
// picture. Runs on the thread that renders the frame, inside the stream entry's lock.
#pragma once

#include "app/video/videorender.h"
#include "kernel/imaging/kwcomposite.h"
#include "kernel/imaging/raster.h"

struct VideoMotionCorner {
    float x, y;  // output pixels, y down
    float z, w;  // not read
};
// Corners top-left, top-right, bottom-right, bottom-left; the centre and the rotation angle
// (radians) say how the quad was turned, for the decorations' extent.
struct VideoMotionQuad {
    VideoMotionCorner corner[4];
    float centre[2];
    DWORD reserved[4];
    float angle;
};
static_assert(sizeof(VideoMotionQuad) == 92);

constexpr LONG VDECO_SHADOW = 0;
constexpr LONG VDECO_GLOW = 1;
constexpr LONG VDECO_INTENSITYMODE = 0x1;  // intensity moves the black point, not the white one
constexpr LONG VDECO_INVERTALPHA = 0x2;    // strength from the picture's transparency
constexpr LONG VDECO_PICTUREONLY = 0x4;    // blur only the picture (the frame under it is never blurred here)

struct VideoDecorationRecord {
    float glowColour[4];  // blue, green, red 0..1; alpha last, 0 = no glow
    float glowBlur;       // radius as a fraction of the quad's extent
    float glowIntensity;
    LONG glowFlags;
    float shadowColour[4];
    float shadowBlur;
    float shadowIntensity;
    LONG shadowFlags;
    LONG kind;  // VDECO_SHADOW or VDECO_GLOW
};
struct VideoDecoration {
    VideoMotionQuad quad;
    LONG offsetX, offsetY;  // pixels, y down
    LONG word;
    VideoDecorationRecord record;
};

// The motion of one track entry. Bit 0 of flags: drawn through the quad.
struct VideoTrackMotion {
    LONG flags;
    VideoMotionQuad quad;
    const VideoDecoration* decorations;
    LONG decorationCount;
    SIZE decorationSize;  // the scratch picture each decoration is drawn into
};
constexpr LONG VMOTION_QUAD = 0x1;

// Draws `picture` through the quad onto the destination, clipped to its four sides. S_OK when
// drawn; S_FALSE when nothing is (an edge shorter than 10^-6, nothing inside the frame, a
// frame the rasteriser refuses); E_OUTOFMEMORY when the rasteriser cannot be made.
HRESULT VideoComp_DrawQuad(A_Buffer** rasteriser, BITMAPINFOHEADER* dst, void* dstBits, LONG dstStride,
                           BITMAPINFOHEADER* picture, void* pictureBits, LONG pictureStride,
                           const VideoMotionQuad* quad, const tKWCOMPOSITEPARAMS* composite, DWORD quality);
// Places an event through its polygon into `dst`, which is first cleared to transparent black.
HRESULT VideoComp_PlacePolygon(A_Buffer** rasteriser, BITMAPINFOHEADER* dst, void* dstBits, LONG dstStride,
                               BITMAPINFOHEADER* picture, void* pictureBits, LONG pictureStride, KW3DPOLY* polygon,
                               double scaleX, double scaleY, DWORD flags);
// The blur radius of a decoration: its quad's extent (turned back by its angle) times the blur
// factor of its kind, rounded half away from zero.
LONG VideoComp_DecorationRadius(const VideoDecoration* decoration);
// Tints `dst` by the decoration drawn in `scratch` (its picture of 8-bit channels), the scratch
// read at `srcArea` (the decoration's offset taken back). S_FALSE when its colour is clear.
HRESULT VideoComp_RenderDecoration(BITMAPINFOHEADER* dst, void* dstBits, LONG dstStride, BITMAPINFOHEADER* scratch,
                                   void* scratchBits, const RECT* srcArea, const VideoDecoration* decoration);
// The track's decorations (shadows, glows) drawn onto `frame` from its picture.
HRESULT VideoComp_DrawDecorations(tKWVIDEOSTREAM* entry, VideoFrameBuffer* frame, BITMAPINFOHEADER* picture,
                                  void* pictureBits, LONG pictureStride, const VideoTrackEntry* track,
                                  const VideoTrackMotion* motion, DWORD quality);
// The whole track alone: the frame cleared, its decorations, then the picture through its quad.
HRESULT VideoComp_DrawMotionTrack(tKWVIDEOSTREAM* entry, VideoFrameBuffer* frame, BITMAPINFOHEADER* picture,
                                  void* pictureBits, LONG pictureStride, const VideoTrackEntry* track,
                                  const VideoTrackMotion* motion, DWORD quality);

// Where a track entry's motion comes from. This system's layer builder gives none; a source may
// be installed (tests drive the paths through it). Null: no motion.
using VideoMotionSource = const VideoTrackMotion* (*)(const VideoLayer* layer, LONG entryIndex);
void VideoComp_SetMotionSource(VideoMotionSource source);
const VideoTrackMotion* VideoComp_MotionOf(const VideoLayer* layer, LONG entryIndex);
