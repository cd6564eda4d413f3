// The anti-aliased polygon rasteriser: textured polygons are cut into span pieces per scanline
// (CScanlineIntersect), kept in per-scanline lists, and drawn at EndFrame pixel by pixel with a
// 32 x 32 sub-pixel coverage mask per piece, one of six texture samplers and the per-pixel
// compositor. One A_Buffer serves one thread at a time; all frame state lives in it.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/imaging/kwcomposite.h"
#include "kernel/imaging/kwxchg.h"

using KW3DRENDERSTATE = LONG;
constexpr KW3DRENDERSTATE KW3DRS_AFFINE = 2;
constexpr KW3DRENDERSTATE KW3DRS_PERSPECTIVE = 3;

// Sampling flags of the frame (the word the video renderer also gives the compositing calls).
constexpr DWORD KW3DFLAG_QUALITYMASK = 0x0F;
constexpr DWORD KW3DFLAG_AREA = 0x02000000;
constexpr DWORD KW3DFLAG_CUBIC = 0x04000000;

constexpr int KW3D_MAXVERTICES = 36;
constexpr int KW3D_MAXTEXTURES = 32;

struct tKWPIXEL32 {
    BYTE b, g, r, a;
};

// x, y in destination pixels; z unused; w the perspective divisor; u, v across the texture
// (0..1, v down from its top row); s unused (callers write 1.0).
struct KW3DVERTEX {
    float x, y, z, w, u, v, s;
};
struct KW3DPOLY {
    KW3DVERTEX v[KW3D_MAXVERTICES];
    LONG nTexture;
    LONG nVertices;  // 3..36
};
struct KW3DTRIANGLE {
    KW3DVERTEX v[3];
    LONG nTexture;
};

// The six values the rasteriser addresses an image by.
struct tA_BUFFER_SURFACE {
    BYTE* bits;
    LONG stride;
    LONG bytesPerPixel;
    LONG bitsPerPixel;
    LONG width;
    LONG height;
};

struct tA_BUFFER_PARAM {
    // in
    BITMAPINFOHEADER* pDst;
    void* pDstBits;
    const RECT* pDstRect;  // not read
    LONG nDstStride;
    BITMAPINFOHEADER* pTexture[KW3D_MAXTEXTURES];
    void* pTextureBits[KW3D_MAXTEXTURES];
    const RECT* pTextureRect[KW3D_MAXTEXTURES];  // not read
    LONG nTextureStride[KW3D_MAXTEXTURES];
    LONG nTextures;
    KW3DRENDERSTATE nRenderMode;
    DWORD dwFlags;
    tKWCOMPOSITEPARAMS Composite;
    // out (BeginFrame)
    tA_BUFFER_SURFACE DstSurface;
    tA_BUFFER_SURFACE TextureSurface[KW3D_MAXTEXTURES];
    tKWDIBXCHGPARAMS xchgTexture;      // texture type -> destination type: texels, and writes
    tKWDIBXCHGPARAMS xchgDestination;  // destination type -> itself: reads destination pixels
};

// One polygon edge of DrawPoly.
struct tSCANEDGE {
    KW3DVERTEX top;
    KW3DVERTEX bottom;
    LONG nFirst;  // floor(top y)
    LONG nEnd;    // ceil(bottom y), exclusive
    LONG nSlope;  // dx/dy, Q14
    LONG nX;      // x at the top, Q14
    union {
        struct {
            LONG dudy, u, dvdy, v;  // Q14
        } a;
        struct {
            float duw, uw, dvw, vw, w, dw;  // u/w, v/w and 1/w with their y gradients
        } p;
    };
};

struct SCANLINESTEP;
struct SUBPIXELMASK {
    DWORD row[32];  // row r: ly in [512 r, 512 r + 512); column c is bit 31 - c
};
struct tACTIVEREGIONLIST;
class A_Buffer;

using ABUF_SAMPLER = void (*)(const tACTIVEREGIONLIST* entry, tKWPIXEL32* out, tA_BUFFER_PARAM* param);

// A span piece: the part of a polygon between two edges within one scanline (or part of it).
class KWAPI CScanlineIntersect {
public:
    CScanlineIntersect() : link(nullptr) {}

    void SetCurVal(const tSCANEDGE* left, const tSCANEDGE* right, KW3DRENDERSTATE mode, float ya, float yb);
    void PreStep(SCANLINESTEP* step, long scanline, void* unused, KW3DRENDERSTATE mode);
    int Step(SCANLINESTEP* step, KW3DRENDERSTATE mode, long coverage);
    void ClipToPixelBoundries(SCANLINESTEP* step);

    LONG x0, y0, x1, y1, x2, y2, x3, y3;  // left edge top/bottom, right edge top/bottom (Q14)
    union {
        struct {
            LONG uLeftTop, uRightTop, vLeftTop, vRightTop, uLeftBottom, vLeftBottom;
        } a;
        struct {
            float uwLeftTop, duwdx, vwLeftTop, dvwdx, wLeftTop, dwdx, uwLeftBottom, vwLeftBottom, wLeftBottom;
        } p;
    };
    LONG key;  // min(x0, x1)
    CScanlineIntersect* link;
    LONG texture;
    ABUF_SAMPLER sampler;
    LONG sx, sy;  // Q14 texels per destination pixel

private:
    void Classify(SCANLINESTEP* step);
};

struct SCANLINESTEP {
    LONG x;     // start of the current pixel part
    LONG next;  // right border of the current pixel
    LONG leftMin, leftMax, rightMin, rightMax;
    LONG bottom;  // (scanline + 1) x 16384
    POINT segStart[4];
    POINT segEnd[4];
    LONG segments;  // 0..4, -1: the pixel lies wholly inside the piece
    union {
        LONG i;
        float f;
    } u, v, uStart, vStart, dudx, dvdx;
    LONG started;
    float w;
    float wStart;
    float dwdx;
    LONG finished;
};

struct tACTIVEREGIONLIST {
    CScanlineIntersect* piece;
    SCANLINESTEP step;
    SUBPIXELMASK mask;
    tACTIVEREGIONLIST* next;
};

// A 64-bit intermediate held to the 32-bit range: positions and texture values far outside the
// frame saturate instead of wrapping.
inline LONG ABuf_Sat(long long v) {
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<LONG>(v);
}

// y of the line through (xa, ya) and (xb, yb) at x; xa != xb.
KWAPI LONG ABuf_YAtX(LONG xa, LONG ya, LONG xb, LONG yb, LONG x);

// The samplers: the texture colour of the entry's current pixel.
KWAPI void ABuf_SampleNearest(const tACTIVEREGIONLIST* entry, tKWPIXEL32* out, tA_BUFFER_PARAM* param);
KWAPI void ABuf_SampleBilinear(const tACTIVEREGIONLIST* entry, tKWPIXEL32* out, tA_BUFFER_PARAM* param);
KWAPI void ABuf_SamplePerspective(const tACTIVEREGIONLIST* entry, tKWPIXEL32* out, tA_BUFFER_PARAM* param);
KWAPI void ABuf_SampleBicubic(const tACTIVEREGIONLIST* entry, tKWPIXEL32* out, tA_BUFFER_PARAM* param);
KWAPI void ABuf_SampleBox(const tACTIVEREGIONLIST* entry, tKWPIXEL32* out, tA_BUFFER_PARAM* param);
KWAPI void ABuf_SampleMixed(const tACTIVEREGIONLIST* entry, tKWPIXEL32* out, tA_BUFFER_PARAM* param);

// Writes one destination pixel at T's write position from the coverage-weighted colour sums.
KWAPI void ABuf_CompositePixel(const tKWCOMPOSITEPARAMS* composite, LONG opacity, tKWDIBXCHGPARAMS* texture,
                               tKWDIBXCHGPARAMS* destination, LONG alpha, LONG r, LONG g, LONG b, LONG a);

class KWAPI A_Buffer {
public:
    A_Buffer();
    ~A_Buffer();
    A_Buffer(const A_Buffer&) = delete;
    A_Buffer& operator=(const A_Buffer&) = delete;

    // Tables and the first block of span pieces; once per object.
    void Init();
    // 1 when the frame may be drawn; 0 (nothing drawn) for a missing record, pool or texture,
    // textures of differing types, a type pair without the exchange's 8-bit path, or a palette
    // destination whose colour map cannot be made.
    int BeginFrame(const tA_BUFFER_PARAM* param);
    // Adds one polygon (u and v scaled to texels in the caller's record). FALSE, nothing added,
    // for a vertex count outside 3..36 or a texture index outside the frame's textures.
    BOOL DrawPoly(KW3DPOLY* poly, double sx, double sy);
    BOOL DrawTriangle(const KW3DTRIANGLE* triangle);
    void EndFrame();
    void Cleanup();
    void FreeListItems();

    void BuildSubPixelMaskTable();
    void PreAllocateListItems();
    CScanlineIntersect* GetIntersectStructure();
    void InsertIntersect(CScanlineIntersect* piece, int y, ABUF_SAMPLER sampler, LONG sx, LONG sy);
    int ClipIntersect(CScanlineIntersect* piece);
    void DrawComplexPoly(KW3DPOLY* poly, double sx, double sy);
    void DrawScanLine(int y);
    void DrawScanLineFast(int) {}
    void GetSubPixelMaskVal(int, int, int, int, SUBPIXELMASK*) {}
    static void GetSubPixelCoverage(const SCANLINESTEP* step, SUBPIXELMASK* mask);
    int CountBits(const SUBPIXELMASK* mask) const;

    // Scanline heads, one per destination row of the frame.
    std::vector<CScanlineIntersect*> m_heads;
    tA_BUFFER_PARAM m_param;
    BYTE m_bitCount[65536];
    // Span pieces come from blocks of kPoolBlock records; further blocks are added as a frame
    // needs them and kept for later frames.
    static constexpr LONG kPoolBlock = 4000;
    std::vector<CScanlineIntersect*> m_pool;
    LONG m_poolCapacity;  // records in all blocks
    LONG m_poolIndex;     // next record, across the blocks
    LONG m_opacity;       // Q14
    LONG m_alpha[1025];
    // The active entries of one scanline, as many as its list holds.
    std::vector<tACTIVEREGIONLIST> m_active;
    bool m_frameOpen;

private:
    // Frees the palette destination's colour map of the frame, if any.
    void EndFrameMapOnly();
};
