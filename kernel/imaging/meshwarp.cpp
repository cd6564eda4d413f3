// The mesh warp's curves and its two passes. Positions are Q14; the curves are evaluated four
// times per mesh cell per scanline; pixels move one at a time through the exchange engine.
#include "kernel/imaging/meshwarp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwxchg.h"

namespace {

// Warps a source rectangle into a destination rectangle by way of an intermediate image. Init
// makes the mesh list and AddMesh fills it; Render then uses the first mesh or a blend of the
// first two. HorizontalPass resamples the source along rows into the intermediate, and
// VerticalPass resamples that down columns into the destination. Both ask GetCurMeshPos where a
// cell's two sides fall and spread the cell's share of the source over the pixels between them.
constexpr LONG kQ = 16384;

LONG RoundEven(double v) {
    const double r = std::nearbyint(v);
    if (!(r == r)) return 0;
    return r < INT32_MIN ? INT32_MIN : r > INT32_MAX ? INT32_MAX : static_cast<LONG>(r);
}

// Whole pixels of a Q14 value, rounded up.
LONG CeilPixels(LONG v) {
    return static_cast<LONG>(std::ceil(static_cast<double>(v) / kQ));
}

}  // namespace

// The counts are checked before CleanUp, so a refused call leaves the meshes already held in
// place, while an accepted one drops them. If the list cannot be made, m_meshes is null, which
// AddMesh and Render test for.
HRESULT CMeshWarp::Init(LONG rows, LONG cols) {
    if (rows < 2 || rows > KWWARP_MAXNODES || cols < 2 || cols > KWWARP_MAXNODES) return E_INVALIDARG;
    CleanUp();
    const HRESULT hr = KwList_CreateExZ(&m_meshes, sizeof(tWARP_MESH), 2, 4, KWLIST_ARRAY | KWLIST_ANYTHREAD, 0, 0, 0);
    if (FAILED(hr)) m_meshes = nullptr;
    m_rows = rows;
    m_cols = cols;
    return hr;
}

// Appending keeps call order, and Render depends on it: item 0 is the start mesh, item 1 the blend
// target. The size test lets both be walked with one pair of counts.
BOOL CMeshWarp::AddMesh(const tWARP_MESH* mesh) {
    if (!m_meshes || !mesh || mesh->nRows != m_rows || mesh->nCols != m_cols) return FALSE;
    return SUCCEEDED(KwList_InsertList(m_meshes, m_meshes->nItems, mesh, 1));
}

void CMeshWarp::CleanUp() {
    if (m_meshes) KwList_Destroy(m_meshes);
    m_meshes = nullptr;
}

// Moves nodes linearly from a to b: 0.2 and 0.6 at t 0.25 give 0.3. The loop bounds come from out,
// so the caller sets its nRows and nCols first. t is not clamped; values outside 0..1 extrapolate.
BOOL CMeshWarp::InterpolateMesh(tWARP_MESH* out, const tWARP_MESH* a, const tWARP_MESH* b, double t) {
    if (!out || !a || !b) return FALSE;
    const auto f = static_cast<float>(t);
    for (LONG i = 0; i < out->nRows && i < KWWARP_MAXNODES; ++i)
        for (LONG j = 0; j < out->nCols && j < KWWARP_MAXNODES; ++j) {
            out->node[i][j].x = a->node[i][j].x + (b->node[i][j].x - a->node[i][j].x) * f;
            out->node[i][j].y = a->node[i][j].y + (b->node[i][j].y - a->node[i][j].y) * f;
        }
    return TRUE;
}

// Evaluates the curve through the line's n nodes, with an extra point at either end so that the
// end segments also have four control points. t is spread evenly over the n - 1 segments, whatever
// the spacing of the nodes.
LONG CMeshWarp::GetCurMeshPos(const tWARP_MESH* mesh, LONG index, double t, double scale, char direction) {
    const bool column = direction == 'x';
    const LONG n = column ? mesh->nRows : mesh->nCols;
    const LONG m = n - 1;
    if (m < 1) return 0;
    auto value = [&](LONG k) {  // point k of p, a[0], ..., a[n - 1], p
        if (k <= 0 || k > n) return static_cast<float>(index) / static_cast<float>(m);
        return column ? mesh->node[k - 1][index].x : mesh->node[index][k - 1].y;
    };
    float tf = static_cast<float>(t);
    tf = tf < 0 ? 0 : tf > 1 ? 1 : tf;
    const float u = tf * static_cast<float>(m);
    LONG k = static_cast<LONG>(u);
    // At t 1 the index would pass the last segment. With n 4, u is 3 and k drops from 3 to 2,
    // leaving f at 1, which lands on the last node.
    if (k > n - 2) k = n - 2;
    const float f = u - static_cast<float>(k);
    const float p0 = value(k), p1 = value(k + 1), p2 = value(k + 2), p3 = value(k + 3);
    // Catmull-Rom in powers of f: f 0 gives p1 and f 1 gives p2, so the curve passes through the
    // nodes.
    const float v = p1 + f * (0.5f * (p2 - p0)) + f * f * (p0 - 2.5f * p1 + 2 * p2 - 0.5f * p3) +
                    f * f * f * (-0.5f * p0 + 1.5f * p1 - 1.5f * p2 + 0.5f * p3);
    return RoundEven(static_cast<double>(v) * scale);
}

HRESULT CMeshWarp::Render(BITMAPINFOHEADER* dst, void* dstBits, const RECT* dstRect, BITMAPINFOHEADER* src,
                          const void* srcBits, const RECT* srcRect, DWORD flags, double position) {
    if (!m_meshes || m_meshes->nItems < 1) return 0;
    const auto* first = static_cast<const tWARP_MESH*>(KwList_ItemPtr(m_meshes, 0));
    std::unique_ptr<tWARP_MESH> blended;
    const tWARP_MESH* mesh = first;
    if (m_meshes->nItems >= 2) {
        blended = std::make_unique<tWARP_MESH>();
        blended->nRows = m_rows;
        blended->nCols = m_cols;
        InterpolateMesh(blended.get(), first, static_cast<const tWARP_MESH*>(KwList_ItemPtr(m_meshes, 1)), position);
        mesh = blended.get();
    }
    if (!kwimaging::HeaderUsable(dst)) return E_FAIL;
    BITMAPINFOHEADER* middle = nullptr;
    const RGBQUAD* colours = kwimaging::ColourTableOf(dst);
    // The intermediate takes the destination's type, size and colour table, so dstRect addresses
    // the same pixels in both and palette indexes keep their meaning. It starts zeroed because a
    // row whose cells end early leaves pixels unwritten.
    HRESULT hr = KwDibAlloc(&middle, KwGetPixelType(dst), dst->biWidth, dst->biHeight, colours,
                            colours ? static_cast<int>(dst->biClrUsed) : 0, KWDIBALLOC_ZEROINIT);
    if (FAILED(hr) || !middle) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    tKWDIBGENERICPARAMS p;
    // From here a failed preparation falls through to KwDibFree with E_FAIL still set, so the
    // intermediate is released on either path.
    hr = E_FAIL;
    if (KwDibPrepareGenericParams(&p, middle, nullptr, dstRect, 0, src, srcBits, srcRect, 0, flags)) {
        HorizontalPass(mesh, &p, flags);
        KwDibFreeGenericParams(&p);
        if (KwDibPrepareGenericParams(&p, dst, dstBits, dstRect, 0, middle, nullptr, dstRect, 0, flags)) {
            VerticalPass(mesh, &p, flags);
            KwDibFreeGenericParams(&p);
            hr = 1;
        }
    }
    KwDibFree(middle, 0);
    return hr;
}

void CMeshWarp::HorizontalPass(const tWARP_MESH* mesh, const tKWDIBGENERICPARAMS* p, DWORD flags) {
    tKWDIBXCHGPARAMS x;
    if (FAILED(KwXCHGGetFunctionPointers(static_cast<int>(KwGetPixelType(p->pbiDst)),
                                         static_cast<int>(KwGetPixelType(p->pbiSrc)), flags, &x, nullptr)))
        return;
    x.pSrcColors = p->prgbSrc;
    x.pDstColors = p->prgbDst;
    x.pInverseMap = p->pQuantizer;
    const LONG srcBpp = p->pbiSrc->biBitCount;
    const LONG W = p->cxDst, H = p->cyDst;
    const LONG G = mesh->nCols - 1;
    // Source distance covered by one mesh column, Q14. With W 100, a step of 16384 and G 4 it is
    // 409600, or 25 source pixels.
    const double S = static_cast<double>(p->xStepFit) * W / G;
    const LONG lastX = (p->cxSrc - 1) * kQ;
    for (LONG r = 0; r < H; ++r) {
        const auto y = static_cast<uint32_t>(p->yStart + r * p->yStepFit);
        const LONG row = static_cast<LONG>(y >> 14);
        const BYTE* srcRow = p->pbSrcFirst + static_cast<ptrdiff_t>(row) * p->lSrcStride;
        x.nFracY = static_cast<LONG>(y & 0x3FFF);
        // On the last source row the step is 0, so a blend with the next row reads the same row
        // again instead of running past the image.
        x.nSrcRowStep = row >= p->cySrc - 1 ? 0 : p->lSrcStride;
        x.pDst = p->pbDstFirst + static_cast<ptrdiff_t>(r) * p->lDstStride;
        x.nDstBit = p->nDstBitOffset;
        // Curve parameters at this scanline and one step on; a cell side is placed at the mean of
        // the two positions. With y at 25 pixels, a step of 16384 and H 100 they are 0.25 and
        // 0.26.
        const double t1 = (static_cast<double>(y) / kQ) / H;
        const double t2 = ((static_cast<double>(y) + p->yStepFit) / kQ) / H;
        const double scale = static_cast<double>(W) * kQ;
        long long w = 0;
        for (LONG j = 0; j < G; ++j) {
            const LONG xl = static_cast<LONG>(
                (static_cast<long long>(GetCurMeshPos(mesh, j, t1, scale, 'x')) + GetCurMeshPos(mesh, j, t2, scale, 'x')) /
                2);
            const LONG xr = static_cast<LONG>((static_cast<long long>(GetCurMeshPos(mesh, j + 1, t1, scale, 'x')) +
                                               GetCurMeshPos(mesh, j + 1, t2, scale, 'x')) /
                                              2);
            // Counts the whole pixel positions from xl up to but not including xr. The next cell
            // starts at this xr, so neighbours neither overlap nor leave a gap: 10.25 to 12.0
            // gives 12 - 11 = 1, pixel 11.
            LONG n = CeilPixels(xr) - CeilPixels(xl);
            // The writer only moves forward: a row ends at the rectangle's right edge, counted in
            // pixels written (a crossed cell writes none and gives none back).
            if (n > W - w) n = static_cast<LONG>(W - w);
            if (n > 0) {
                // n above 0 implies that xr is greater than xl, so the divisor is positive. A
                // column of 409600 stretched over 50 pixels steps 409600 * 16384 / 819200 = 8192,
                // half a source pixel.
                const LONG step = RoundEven(S * kQ / (static_cast<double>(xr) - xl));
                // Starts at the column's own source position plus the part of a step skipped by
                // rounding xl up. With xl at 10.25 pixels and a step of 8192 that adds 0.75 * 8192
                // = 6144.
                long long sx = static_cast<long long>(RoundEven(j * S)) +
                               RoundEven((CeilPixels(xl) - static_cast<double>(xl) / kQ) * static_cast<double>(step));
                for (LONG i = 0; i < n; ++i, sx += step) {
                    const LONG at = sx < 0 ? 0 : sx > lastX ? lastX : static_cast<LONG>(sx);
                    const long long bit = static_cast<long long>(at / kQ) * srcBpp + p->nSrcBitOffset;
                    x.pSrc = srcRow + bit / 8;
                    x.nSrcBit = static_cast<LONG>(bit & 7);
                    x.nFracX = at % kQ;
                    // The last column has no right neighbour to blend with.
                    if (at >= lastX) x.pfnReadPixelVertical(&x);
                    else x.pfnReadPixelBilinear(&x);
                    x.pfnWritePixel(&x);
                }
            }
            if (n > 0) w += n;
        }
    }
}

// Mirrors HorizontalPass with the axes swapped: mesh rows supply the cell sides, and one
// destination column is finished before the next begins. Its source is the intermediate image, so
// the source rectangle equals the destination rectangle.
void CMeshWarp::VerticalPass(const tWARP_MESH* mesh, const tKWDIBGENERICPARAMS* p, DWORD flags) {
    tKWDIBXCHGPARAMS x;
    if (FAILED(KwXCHGGetFunctionPointers(static_cast<int>(KwGetPixelType(p->pbiDst)),
                                         static_cast<int>(KwGetPixelType(p->pbiSrc)), flags, &x, nullptr)))
        return;
    x.pSrcColors = p->prgbSrc;
    x.pDstColors = p->prgbDst;
    x.pInverseMap = p->pQuantizer;
    const LONG srcBpp = p->pbiSrc->biBitCount, dstBpp = p->pbiDst->biBitCount;
    const LONG W = p->cxDst, H = p->cyDst;
    const LONG R = mesh->nRows - 1;
    const double S = static_cast<double>(p->yStepFit) * H / R;
    const LONG lastY = (p->cySrc - 1) * kQ;
    for (LONG c = 0; c < W; ++c) {
        const LONG xq = p->xStart + c * p->xStepFit;
        const long long srcBit = static_cast<long long>(xq >> 14) * srcBpp + p->nSrcBitOffset;
        const long long dstBit = static_cast<long long>(c) * dstBpp + p->nDstBitOffset;
        // At 4 bits per pixel with no bit offset, column 3 is bit 12: byte 1, bit 4.
        BYTE* dstPixel = p->pbDstFirst + dstBit / 8;
        x.nDstBit = static_cast<LONG>(dstBit % 8);
        x.pDst = dstPixel;
        x.nFracX = xq & 0x3FFF;
        const double t1 = (static_cast<double>(xq) / kQ) / W;
        const double t2 = ((static_cast<double>(xq) + p->xStepFit) / kQ) / W;
        const double scale = static_cast<double>(H) * kQ;
        long long w = 0;
        for (LONG i = 0; i < R; ++i) {
            const LONG yl = static_cast<LONG>(
                (static_cast<long long>(GetCurMeshPos(mesh, i, t1, scale, 'y')) + GetCurMeshPos(mesh, i, t2, scale, 'y')) /
                2);
            const LONG yr = static_cast<LONG>((static_cast<long long>(GetCurMeshPos(mesh, i + 1, t1, scale, 'y')) +
                                               GetCurMeshPos(mesh, i + 1, t2, scale, 'y')) /
                                              2);
            LONG n = CeilPixels(yr) - CeilPixels(yl);
            if (n > H - w) n = static_cast<LONG>(H - w);
            if (n > 0) {
                const LONG step = RoundEven(S * kQ / (static_cast<double>(yr) - yl));
                long long sy = static_cast<long long>(RoundEven(i * S)) +
                               RoundEven((CeilPixels(yl) - static_cast<double>(yl) / kQ) * static_cast<double>(step));
                for (LONG k = 0; k < n; ++k, sy += step) {
                    const LONG at = sy < 0 ? 0 : sy > lastY ? lastY : static_cast<LONG>(sy);
                    x.pSrc = p->pbSrcFirst + static_cast<ptrdiff_t>(at / kQ) * p->lSrcStride + srcBit / 8;
                    x.nSrcBit = static_cast<LONG>(srcBit & 7);
                    x.nFracY = at % kQ;
                    x.nSrcRowStep = at >= lastY ? 0 : p->lSrcStride;
                    // Down a column: the horizontal neighbour of the bilinear read is never wanted.
                    x.pfnReadPixelVertical(&x);
                    BYTE* before = x.pDst;
                    const LONG beforeBit = x.nDstBit;
                    x.pfnWritePixel(&x);
                    // The writer moves on along the row, so the saved position is put back and
                    // taken one stride further to stay in this column.
                    x.pDst = before + p->lDstStride;
                    x.nDstBit = beforeBit;
                }
            }
            if (n > 0) w += n;
        }
    }
}
