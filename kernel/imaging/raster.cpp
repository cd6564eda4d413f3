// The A-buffer rasteriser: frame set-up over the pixel exchange, scan conversion of polygons into
// span pieces per scanline, clipping of pieces at the destination's sides, and drawing each
// scanline with sub-pixel coverage. Memory grows only when a frame needs more than any earlier
// one (taller destination, more pieces); drawing itself allocates nothing.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/raster.h"

namespace {

// Queues polygons as span pieces and draws them when the frame ends. Init comes first, then
// BeginFrame, the polygons and EndFrame; BeginFrame checks the images and picks the exchange
// functions. DrawComplexPoly cuts a polygon into pieces per scanline, and InsertIntersect clips
// them and files them in that row's list, sorted by left edge. DrawScanLine walks a row's list
// pixel by pixel, sharing coverage between the pieces that meet there. Pieces come from a pool
// that the next BeginFrame reuses, so the lists hold for one frame.
constexpr LONG kOne = 16384;

bool FastType(KWPIXELTYPE t) {
    return t == KWPT_PAL8 || t == KWPT_RGB24 || t == KWPT_RGBA32 || t == KWPT_DEEP32;
}

// The table sits right behind the header, biSize bytes in; a biClrUsed of 0 counts as no table.
const RGBQUAD* TableOf(const BITMAPINFOHEADER* h) {
    return h->biClrUsed ? reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(h) + h->biSize) : nullptr;
}

tA_BUFFER_SURFACE SurfaceFor(BITMAPINFOHEADER* h, void* bits, LONG stride, KWPIXELTYPE type) {
    tA_BUFFER_SURFACE s{};
    s.bits = bits ? static_cast<BYTE*>(bits) : KwDibGetBits(h);
    s.stride = stride ? stride : KwDibGetStride(h, 0);
    s.bitsPerPixel = kwimaging::BitsPerPixel(type);
    s.bytesPerPixel = s.bitsPerPixel / 8;
    s.width = h->biWidth;
    s.height = h->biHeight;
    return s;
}

// x of an edge at y (float pixels), Q14, for sorting.
LONG XAt(const tSCANEDGE& e, float y) {
    // nSlope is Q14 per row and nX the Q14 x at the top. Top (10, 2), slope 8192 and y 4 give
    // 16384 + 163840, or 11 pixels. For a y before the top the line is extended backwards.
    return kwimaging::SafeTrunc(static_cast<float>(y - e.top.y) * static_cast<float>(e.nSlope)) + e.nX;
}

// Sorts edge pointers by their x at y, equal x by the smaller slope first.
void SortByX(const tSCANEDGE** edges, int n, float y) {
    // Edges leaving a shared vertex have equal x there; the one with the smaller slope lies to the
    // left as y grows.
    std::stable_sort(edges, edges + n, [y](const tSCANEDGE* a, const tSCANEDGE* b) {
        const LONG xa = XAt(*a, y), xb = XAt(*b, y);
        return xa != xb ? xa < xb : a->nSlope < b->nSlope;
    });
}

}  // namespace

A_Buffer::A_Buffer() : m_param{}, m_bitCount{}, m_poolCapacity(0), m_poolIndex(0), m_opacity(0), m_alpha{},
                       m_frameOpen(false) {}

A_Buffer::~A_Buffer() {
    Cleanup();
}

// Needed before the first BeginFrame, which refuses to start on an empty pool. A repeat call keeps
// the pool but empties the row lists.
void A_Buffer::Init() {
    BuildSubPixelMaskTable();
    if (m_pool.empty()) PreAllocateListItems();
    std::fill(m_heads.begin(), m_heads.end(), nullptr);
}

void A_Buffer::BuildSubPixelMaskTable() {
    for (int v = 0; v < 65536; ++v) m_bitCount[v] = static_cast<BYTE>(__builtin_popcount(static_cast<unsigned>(v)));
    // Square root curve from coverage to alpha, both in 1024ths: 256, a quarter covered, gives
    // 512. Full coverage is set apart in entry 1024.
    for (int c = 0; c < 1024; ++c) m_alpha[c] = static_cast<LONG>(std::pow(c * (1.0 / 1024), 0.5) * 1024);
    m_alpha[1024] = 1024;
}

void A_Buffer::PreAllocateListItems() {
    void* block = kwimaging::AllocBlock(sizeof(CScanlineIntersect) * kPoolBlock);
    if (!block) return;
    auto* records = static_cast<CScanlineIntersect*>(block);
    for (LONG i = 0; i < kPoolBlock; ++i) new (records + i) CScanlineIntersect();
    m_pool.push_back(records);
    m_poolCapacity = static_cast<LONG>(m_pool.size()) * kPoolBlock;
}

// Blocks are freed without running destructors, so a record must hold nothing that needs one. The
// heads are cleared because they point into these blocks.
void A_Buffer::FreeListItems() {
    for (CScanlineIntersect* block : m_pool) kwimaging::FreeBlock(block);
    m_pool.clear();
    m_poolCapacity = 0;
    m_poolIndex = 0;
    std::fill(m_heads.begin(), m_heads.end(), nullptr);
}

void A_Buffer::Cleanup() {
    FreeListItems();
}

CScanlineIntersect* A_Buffer::GetIntersectStructure() {
    if (m_poolIndex >= m_poolCapacity) {
        // Every record is still linked: another block rather than reusing one in a list.
        PreAllocateListItems();
        if (m_poolIndex >= m_poolCapacity) return nullptr;
    }
    // Blocks stay where they are when the pool grows, so linked records remain valid. Apart from
    // link, a recycled record holds old values until the caller fills it.
    CScanlineIntersect* r = m_pool[static_cast<size_t>(m_poolIndex / kPoolBlock)] + m_poolIndex % kPoolBlock;
    r->link = nullptr;
    ++m_poolIndex;
    return r;
}

// Returns 1 with the frame open, or 0 with it closed, in which case DrawPoly refuses. A frame
// still open is dropped undrawn, and its inverse map is freed before m_param is overwritten.
int A_Buffer::BeginFrame(const tA_BUFFER_PARAM* param) {
    if (m_frameOpen) EndFrameMapOnly();
    m_frameOpen = false;
    if (!param || m_pool.empty()) return 0;
    // A shallow copy: the headers and pixels it points to must stay alive until EndFrame.
    m_param = *param;
    m_poolIndex = 0;
    tA_BUFFER_PARAM& p = m_param;
    if (!p.pTexture[0] || !p.pDst) return 0;
    if (p.nTextures < 1 || p.nTextures > KW3D_MAXTEXTURES) return 0;
    const KWPIXELTYPE textureType = KwGetPixelType(p.pTexture[0]);
    const KWPIXELTYPE dstType = KwGetPixelType(p.pDst);
    for (LONG i = 1; i < p.nTextures; ++i)
        if (!p.pTexture[i] || KwGetPixelType(p.pTexture[i]) != textureType) return 0;
    // The samplers and the compositor work on four 8-bit channels: the exchange's fast path.
    if (!FastType(textureType) || !FastType(dstType)) return 0;

    tKWDIBXCHGOPTIONS options{};
    options.nMode = 1;
    const float opacity = p.Composite.opacity;
    options.nOpacity16 = static_cast<WORD>(65535 - kwimaging::ClampTrunc(opacity * 65535.0, 0, 65535));
    // The exchange options take the complement. Opacity 0.25 gives 255 - 63 = 192 here, while
    // m_opacity keeps the direct value, 4096.
    options.nOpacity8 = static_cast<BYTE>(255 - kwimaging::ClampTrunc(opacity * 255.0, 0, 255));
    m_opacity = kwimaging::ClampTrunc(opacity * 16384.0, 0, 16384);
    KwXCHGGetFunctionPointers(static_cast<int>(dstType), static_cast<int>(textureType), 0x23, &p.xchgTexture,
                              &options);
    KwXCHGGetFunctionPointers(static_cast<int>(dstType), static_cast<int>(dstType), 0x23, &p.xchgDestination,
                              &options);
    if (!p.xchgTexture.pfnReadPixel || !p.xchgTexture.pfnWritePixel || !p.xchgDestination.pfnReadPixel) return 0;
    p.xchgTexture.pInverseMap = nullptr;
    p.xchgDestination.pInverseMap = nullptr;
    if (dstType == KWPT_PAL4 || dstType == KWPT_PAL8) {
        tKWCOLORQUANTIZER* map = nullptr;
        if (KwDibCreateColorQuantizer(&map, p.pDst) != S_OK || !map) return 0;
        // The map belongs to the frame from here on; EndFrameMapOnly frees it.
        p.xchgTexture.pInverseMap = map;
    }
    p.xchgTexture.pSrcColors = TableOf(p.pTexture[0]);
    p.xchgTexture.pDstColors = TableOf(p.pDst);
    p.xchgDestination.pSrcColors = p.xchgDestination.pDstColors = TableOf(p.pDst);

    p.DstSurface = SurfaceFor(p.pDst, p.pDstBits, p.nDstStride, dstType);
    for (LONG i = 0; i < p.nTextures; ++i)
        p.TextureSurface[i] = SurfaceFor(p.pTexture[i], p.pTextureBits[i], p.nTextureStride[i], textureType);

    // One list head per destination row (none for a top-down destination).
    const size_t rows = p.DstSurface.height > 0 ? static_cast<size_t>(p.DstSurface.height) : 0;
    // The vector is not shrunk, so it can be longer than this frame's height. The heads are
    // cleared along its whole length, as they may refer to records just recycled.
    if (m_heads.size() < rows) m_heads.resize(rows);
    std::fill(m_heads.begin(), m_heads.end(), nullptr);
    m_frameOpen = true;
    return 1;
}

// Queues the polygon; pixels appear at EndFrame. DrawComplexPoly scales u and v inside poly, so
// drawing the same polygon again requires fresh texture coordinates.
BOOL A_Buffer::DrawPoly(KW3DPOLY* poly, double sx, double sy) {
    if (!m_frameOpen || !poly) return FALSE;
    if (poly->nVertices < 3 || poly->nVertices > KW3D_MAXVERTICES) return FALSE;
    if (poly->nTexture < 0 || poly->nTexture >= m_param.nTextures) return FALSE;
    DrawComplexPoly(poly, sx, sy);
    return TRUE;
}

// Works on a local copy, so the caller's triangle keeps its coordinates.
BOOL A_Buffer::DrawTriangle(const KW3DTRIANGLE* triangle) {
    if (!triangle) return FALSE;
    KW3DPOLY poly{};
    std::memcpy(poly.v, triangle->v, sizeof triangle->v);
    poly.nTexture = triangle->nTexture;
    poly.nVertices = 3;
    return DrawPoly(&poly, 1.0, 1.0);
}

void A_Buffer::DrawComplexPoly(KW3DPOLY* poly, double sx, double sy) {
    tA_BUFFER_PARAM& p = m_param;
    const KW3DRENDERSTATE mode = p.nRenderMode;
    const LONG sxQ = static_cast<LONG>(sx * 16384), syQ = static_cast<LONG>(sy * 16384);
    const DWORD q = p.dwFlags & KW3DFLAG_QUALITYMASK;
    const bool area = (p.dwFlags & KW3DFLAG_AREA) != 0, cubic = (p.dwFlags & KW3DFLAG_CUBIC) != 0;
    // Tested in order, first match wins; 20480 is a scale of 1.25. Outside perspective mode, with
    // area and cubic set and quality at least 3, sx 2 and sy 1 choose the box, sx 2 and sy 0.5 the
    // mixed sampler, and 0.5 both ways the bicubic.
    ABUF_SAMPLER sampler;
    if (mode == KW3DRS_PERSPECTIVE) sampler = ABuf_SamplePerspective;
    else if (q < 3) sampler = ABuf_SampleNearest;
    else if (area && (sxQ > 20480 || syQ > 20480) && sxQ >= kOne && syQ >= kOne) sampler = ABuf_SampleBox;
    else if (cubic && sxQ < 16383 && syQ < 16383) sampler = ABuf_SampleBicubic;
    else if (area && cubic && ((sxQ > kOne) != (syQ > kOne))) sampler = ABuf_SampleMixed;
    else sampler = ABuf_SampleBilinear;
    if (sampler == ABuf_SampleBicubic || sampler == ABuf_SampleMixed) KwBuildBiCubicTables();

    const int n = poly->nVertices;
    const BITMAPINFOHEADER* texture = p.pTexture[poly->nTexture];
    const bool bilinear = sampler == ABuf_SampleBilinear;
    // For the bilinear sampler u 1 maps to the last texel rather than one past it: for width 64,
    // to 63 instead of 64.
    const float tw = static_cast<float>(bilinear ? texture->biWidth - 1 : texture->biWidth);
    const float th = static_cast<float>(bilinear ? texture->biHeight - 1 : texture->biHeight);
    for (int i = 0; i < n; ++i) {
        poly->v[i].u *= tw;
        poly->v[i].v *= th;
    }

    tSCANEDGE edges[KW3D_MAXVERTICES];
    int edgeCount = 0;
    LONG yFirst = INT32_MAX, yEnd = INT32_MIN;
    for (int i = 0; i < n; ++i) {
        const KW3DVERTEX& a = poly->v[i];
        const KW3DVERTEX& b = poly->v[(i + 1) % n];
        const float dy = b.y - a.y;
        // Edges at most 1/64 pixel high are dropped, which also keeps the reciprocal below to
        // about 64 or less.
        if (!(std::fabs(dy) > 1.0f / 64)) continue;  // NaN too
        tSCANEDGE& e = edges[edgeCount++];
        e.top = dy < 0 ? b : a;
        e.bottom = dy < 0 ? a : b;
        // Half-open row range: 2.25 to 4.5 gives 2 and 5, so rows 2, 3 and 4.
        e.nFirst = kwimaging::SafeTrunc(std::floor(e.top.y));
        e.nEnd = kwimaging::SafeTrunc(std::ceil(e.bottom.y));
        const double r = 1.0 / (static_cast<double>(e.bottom.y) - e.top.y);
        const float dx = e.bottom.x - e.top.x;
        e.nSlope = kwimaging::SafeTrunc(dx * r * 16384);
        e.nX = kwimaging::SafeTrunc(static_cast<double>(e.top.x) * 16384);
        if (mode == KW3DRS_PERSPECTIVE) {
            // 1/w, u/w and v/w vary linearly across the screen where u and v do not, so these are
            // what is stepped per row; w must not be 0.
            const float wt = 1.0f / e.top.w, wb = 1.0f / e.bottom.w;
            e.p.w = wt;
            e.p.uw = e.top.u * wt;
            e.p.vw = e.top.v * wt;
            e.p.dw = static_cast<float>((wb - wt) * r);
            e.p.duw = static_cast<float>((e.bottom.u * wb - e.p.uw) * r);
            e.p.dvw = static_cast<float>((e.bottom.v * wb - e.p.vw) * r);
        } else {
            e.a.dudy = kwimaging::SafeTrunc((e.bottom.u - e.top.u) * r * 16384);
            e.a.u = kwimaging::SafeTrunc(static_cast<double>(e.top.u) * 16384);
            e.a.dvdy = kwimaging::SafeTrunc((e.bottom.v - e.top.v) * r * 16384);
            e.a.v = kwimaging::SafeTrunc(static_cast<double>(e.top.v) * 16384);
        }
        yFirst = std::min(yFirst, e.nFirst);
        yEnd = std::max(yEnd, e.nEnd);
    }
    if (!edgeCount) return;

    const LONG height = p.DstSurface.height;
    const LONG from = std::max<LONG>(yFirst, 0), to = std::min<LONG>(yEnd, height);
    const tSCANEDGE* active[KW3D_MAXVERTICES];
    const tSCANEDGE* at[KW3D_MAXVERTICES];
    for (LONG y = from; y < to; ++y) {
        const auto fy = static_cast<float>(y), fy1 = static_cast<float>(y + 1);
        int count = 0;
        for (int i = 0; i < edgeCount; ++i)
            if (edges[i].nFirst <= y && y < edges[i].nEnd) active[count++] = &edges[i];
        if (!count) continue;
        SortByX(active, count, fy);
        // Vertices inside the row, at most one per active edge, plus the row's two ends, which is
        // what the array is sized for.
        float splits[KW3D_MAXVERTICES + 2];
        int splitCount = 0;
        for (int i = 0; i < count; ++i) {
            const tSCANEDGE& e = *active[i];
            if (fy < e.top.y && e.top.y < fy1) splits[splitCount++] = e.top.y;
            else if (fy < e.bottom.y && e.bottom.y < fy1) splits[splitCount++] = e.bottom.y;
        }
        auto emit = [&](const tSCANEDGE* const* list, int m, float ya, float yb) {
            // Edges in x order are paired 0 with 1, 2 with 3, and the area between a pair is
            // filled; an unpaired last edge is ignored.
            for (int k = 0; k + 1 < m; k += 2) {
                CScanlineIntersect* piece = GetIntersectStructure();
                if (!piece) return;
                piece->SetCurVal(list[k], list[k + 1], mode, ya, yb);
                piece->texture = poly->nTexture;
                InsertIntersect(piece, static_cast<int>(y), sampler, sxQ, syQ);
            }
        };
        if (!splitCount) {
            emit(active, count, fy, fy1);
            continue;
        }
        splits[splitCount++] = fy;
        splits[splitCount++] = fy1;
        // The sorted heights cut the row into strips: a vertex at 5.25 in row 5 gives 5 to 5.25
        // and 5.25 to 6. Removing duplicates avoids strips of no height.
        std::sort(splits, splits + splitCount);
        splitCount = static_cast<int>(std::unique(splits, splits + splitCount) - splits);
        for (int s = 0; s + 1 < splitCount; ++s) {
            const float a = splits[s], b = splits[s + 1];
            int m = 0;
            for (int i = 0; i < count; ++i)
                if (active[i]->top.y <= a && a < active[i]->bottom.y) at[m++] = active[i];
            SortByX(at, m, a);
            emit(at, m, a, b);
        }
    }
}

// Returns 0 for a piece wholly off one side, else 1 with the left corners x0 and x1 at 0 or more
// and the right corners x2 and x3 at w or less.
int A_Buffer::ClipIntersect(CScanlineIntersect* r) {
    const LONG w = ABuf_Sat(static_cast<long long>(m_param.DstSurface.width) * kOne);
    if ((r->x0 > w && r->x1 > w) || (r->x2 < 0 && r->x3 < 0)) return 0;
    if (r->x0 >= 0 && r->x1 >= 0 && r->x2 <= w && r->x3 <= w) return 1;
    const LONG span = ABuf_Sat(static_cast<long long>(std::max(r->x2, r->x3)) - std::min(r->x0, r->x1));
    long long clipL = 0, clipR = 0;
    for (LONG* x : {&r->x0, &r->x1})
        if (*x < 0) {
            clipL = std::max(clipL, -static_cast<long long>(*x));
            *x = 0;
        }
    for (LONG* x : {&r->x2, &r->x3})
        if (*x > w) {
            clipR = std::max(clipR, static_cast<long long>(*x) - w);
            *x = w;
        }
    if (!clipL && !clipR) return 1;
    if (m_param.nRenderMode == KW3DRS_AFFINE) {
        const LONG dudx = KwFixedDivQ14(ABuf_Sat(static_cast<long long>(r->a.uRightTop) - r->a.uLeftTop), span);
        const LONG dvdx = KwFixedDivQ14(ABuf_Sat(static_cast<long long>(r->a.vRightTop) - r->a.vLeftTop), span);
        // Texture coordinates follow the clipped distance. 8192, half a pixel, at a gradient of
        // 32768 moves u by 16384, one texel.
        const auto add = [](LONG& v, long long clip, LONG d) { v = ABuf_Sat(v + ((clip * d) >> 14)); };
        if (clipL) {
            add(r->a.uLeftTop, clipL, dudx);
            add(r->a.vLeftTop, clipL, dvdx);
            add(r->a.uLeftBottom, clipL, dudx);
            add(r->a.vLeftBottom, clipL, dvdx);
        }
        if (clipR) {
            add(r->a.uRightTop, -clipR, dudx);
            add(r->a.vRightTop, -clipR, dvdx);
        }
    } else if (clipL) {
        // A perspective piece carries its gradients, so moving the left values is enough and a
        // right clip changes nothing here.
        const float f = static_cast<float>(clipL) / kOne;
        r->p.uwLeftTop += f * r->p.duwdx;
        r->p.vwLeftTop += f * r->p.dvwdx;
        r->p.wLeftTop += f * r->p.dwdx;
        r->p.uwLeftBottom += f * r->p.duwdx;
        r->p.vwLeftBottom += f * r->p.dvwdx;
        r->p.wLeftBottom += f * r->p.dwdx;
    }
    // InsertIntersect sorts by key, so it has to follow the clipped corners.
    r->key = std::min(r->x0, r->x1);
    return 1;
}

void A_Buffer::InsertIntersect(CScanlineIntersect* r, int y, ABUF_SAMPLER sampler, LONG sx, LONG sy) {
    if (y < 0 || static_cast<size_t>(y) >= m_heads.size()) return;
    if (!ClipIntersect(r)) return;
    r->sampler = sampler;
    r->sx = sx;
    r->sy = sy;
    // Keeps the list ascending by key, as DrawScanLine looks at its front alone to find starting
    // pieces. A piece with an equal key goes in front of those already there.
    CScanlineIntersect** at = &m_heads[static_cast<size_t>(y)];
    while (*at && (*at)->key < r->key) at = &(*at)->link;
    r->link = *at;
    *at = r;
}

void A_Buffer::EndFrame() {
    if (m_frameOpen) {
        const LONG height = m_param.DstSurface.height;
        for (LONG y = 0; y < height && static_cast<size_t>(y) < m_heads.size(); ++y)
            if (m_heads[static_cast<size_t>(y)]) DrawScanLine(static_cast<int>(y));
    }
    EndFrameMapOnly();
}

void A_Buffer::EndFrameMapOnly() {
    if (m_param.xchgTexture.pInverseMap) {
        kwimaging::FreeBlock(const_cast<BYTE*>(m_param.xchgTexture.pInverseMap));
        m_param.xchgTexture.pInverseMap = nullptr;
    }
    m_frameOpen = false;
}

void A_Buffer::DrawScanLine(int y) {
    tA_BUFFER_PARAM& p = m_param;
    const tA_BUFFER_SURFACE& d = p.DstSurface;
    CScanlineIntersect* waiting = m_heads[static_cast<size_t>(y)];
    if (!waiting) return;
    LONG px = waiting->key >> 14;
    if (px >= d.width - 1) return;
    // An active entry for every piece of the list, however many meet in this scanline.
    size_t pieces = 0;
    for (CScanlineIntersect* r = waiting; r; r = r->link) ++pieces;
    // Sized before any entry is linked: the active list holds pointers into this vector, which a
    // later resize could invalidate.
    if (m_active.size() < pieces) m_active.resize(pieces);
    size_t used = 0;

    const KW3DRENDERSTATE mode = p.nRenderMode;
    // Right edge of pixel px, Q14. A key of 40960, 2.5 pixels, starts at pixel 2 with boundary
    // 49152.
    LONG boundary = (waiting->key + kOne) & ~(kOne - 1);
    tKWDIBXCHGPARAMS* t = &p.xchgTexture;
    const long long bit = static_cast<long long>(px) * d.bitsPerPixel;
    t->pDst = d.bits + static_cast<ptrdiff_t>(d.height - 1 - y) * d.stride + bit / 8;
    t->nDstBit = static_cast<LONG>(bit % 8);
    tACTIVEREGIONLIST* head = nullptr;
    tACTIVEREGIONLIST** tail = &head;
    SUBPIXELMASK claimed;
    for (; (waiting || head) && px < d.width; ++px, boundary += kOne) {
        // Brings in pieces that begin before this pixel's right edge; the sorted list lets the
        // loop stop at the first that does not.
        while (waiting && waiting->key < boundary) {
            tACTIVEREGIONLIST* e = &m_active[used++];
            e->piece = waiting;
            e->next = nullptr;
            waiting->PreStep(&e->step, y, nullptr, mode);
            *tail = e;
            tail = &e->next;
            waiting = waiting->link;
        }
        if (!head) {
            // Over a gap the destination is moved on by hand; for drawn pixels the loop leaves
            // that to ABuf_CompositePixel.
            t->pDst += d.bitsPerPixel / 8;
            t->nDstBit += d.bitsPerPixel % 8;
            continue;
        }
        LONG sum[4] = {0, 0, 0, 0}, coverage = 0;
        bool maskCleared = false;
        for (tACTIVEREGIONLIST** link = &head; *link;) {
            tACTIVEREGIONLIST* e = *link;
            tKWPIXEL32 c;
            LONG cover;
            // -1 stands for a pixel the piece covers whole: it counts the full 1024 and needs no
            // mask.
            if (e->step.segments == -1) {
                e->piece->sampler(e, &c, &p);
                sum[0] = c.b;
                sum[1] = c.g;
                sum[2] = c.r;
                sum[3] = c.a;
                cover = 1024;
            } else {
                if (!maskCleared) {
                    std::memset(&claimed, 0, sizeof claimed);
                    maskCleared = true;
                }
                std::memset(&e->mask, 0, sizeof e->mask);
                GetSubPixelCoverage(&e->step, &e->mask);
                for (int r = 0; r < 32; ++r) {
                    // Sub-pixels claimed by an earlier piece are taken out, so shared area counts
                    // once. With 600 and 500 covered and 200 shared, the second piece counts 300.
                    e->mask.row[r] &= ~claimed.row[r];
                    claimed.row[r] |= e->mask.row[r];
                }
                cover = CountBits(&e->mask);
                e->piece->sampler(e, &c, &p);
                sum[0] += (c.b * cover) >> 10;
                sum[1] += (c.g * cover) >> 10;
                sum[2] += (c.r * cover) >> 10;
                sum[3] += (c.a * cover) >> 10;
            }
            coverage += cover;
            // Out once the pixel just drawn was its last.
            if (!e->piece->Step(&e->step, mode, cover) || e->step.finished) {
                *link = e->next;
                // When the last entry leaves, tail must step back to this link, or the next piece
                // would be appended to the removed entry and lost.
                if (!*link) tail = link;
            } else {
                link = &e->next;
            }
        }
        // Keeps the index within the filled part of m_alpha, which ends at 1024; a whole piece and
        // a partial one together exceed it.
        if (coverage > 1024) coverage = 1024;
        ABuf_CompositePixel(&p.Composite, m_opacity, t, &p.xchgDestination, m_alpha[coverage], sum[2], sum[1], sum[0],
                            sum[3]);
    }
}
