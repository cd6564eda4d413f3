// The mesh warp: a rectangle of a source image distorted into a rectangle of a destination
// image by a grid of control points, in two separable passes (rows, then columns) that follow
// each mesh column and row as a Catmull-Rom curve. Any pixel types, through the pixel exchange.
// One object serves one thread at a time.
#pragma once

#include "kernel/foundation/kwlist.h"
#include "kernel/imaging/kwimaging.h"

constexpr LONG KWWARP_MAXNODES = 64;

// Node (i, j): where grid point row i, column j lands in the destination rectangle, as fractions
// of its width and height (x 0 the left edge, y 0 the bottom row, 1 the right edge and top row).
struct tWARP_NODE {
    float x, y;
};
struct tWARP_MESH {
    tWARP_NODE node[KWWARP_MAXNODES][KWWARP_MAXNODES];
    LONG nRows;  // 2..64
    LONG nCols;  // 2..64
    DWORD reserved[2];
};

struct tKWDIBGENERICPARAMS;

class KWAPI CMeshWarp {
public:
    CMeshWarp() : m_rows(0), m_cols(0), m_meshes(nullptr) {}
    ~CMeshWarp() { CleanUp(); }
    CMeshWarp(const CMeshWarp&) = delete;
    CMeshWarp& operator=(const CMeshWarp&) = delete;

    // E_INVALIDARG for counts outside 2..64; else the list creation's result.
    HRESULT Init(LONG rows, LONG cols);
    // Appends a copy; FALSE (nothing added) before Init, for NULL or for another row or column count.
    BOOL AddMesh(const tWARP_MESH* mesh);
    // Warps the source rectangle into the destination rectangle with the first mesh, or with the
    // first two blended at `position`. 1 when drawn; 0 without a mesh; the allocation's failure
    // when the intermediate image cannot be made; E_FAIL when either pass cannot be prepared.
    HRESULT Render(BITMAPINFOHEADER* dst, void* dstBits, const RECT* dstRect, BITMAPINFOHEADER* src,
                   const void* srcBits, const RECT* srcRect, DWORD flags, double position);
    void CleanUp();

    static BOOL InterpolateMesh(tWARP_MESH* out, const tWARP_MESH* a, const tWARP_MESH* b, double t);
    // Mesh line `index` (a column for direction 'x', a row for 'y') at t in 0..1, times scale,
    // rounded half to even. 0 for a line of fewer than two nodes.
    static LONG GetCurMeshPos(const tWARP_MESH* mesh, LONG index, double t, double scale, char direction);

    LONG m_rows;
    LONG m_cols;
    tKWLIST* m_meshes;

private:
    void HorizontalPass(const tWARP_MESH* mesh, const tKWDIBGENERICPARAMS* p, DWORD flags);
    void VerticalPass(const tWARP_MESH* mesh, const tKWDIBGENERICPARAMS* p, DWORD flags);
};
