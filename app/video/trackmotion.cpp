// Track motion through the polygon rasteriser, and drop shadows and glows under a track.
#include "app/video/trackmotion.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#include "kernel/foundation/vec3.h"
#include "kernel/imaging/kwdibops.h"

namespace {

// Draws a track picture as a turned quad on an output frame and multiplies the frame's colours by
// the blurred shape of its shadows and glows. VideoComp_DrawMotionTrack sets the order: clear the
// frame, apply the decorations, then draw the picture through its own quad. Each decoration is
// first drawn by VideoComp_DrawQuad into a cleared scratch buffer, whose alpha
// VideoComp_RenderDecoration turns into tint strength. Drawing goes through a rasteriser kept in
// the caller's slot, with BeginFrame, DrawPoly and EndFrame in that order. Motion data comes from
// one installable callback, the only state shared here.
std::atomic<VideoMotionSource> g_motionSource{nullptr};

using Vertex = KW3DVERTEX;

// Moves the texture coordinates along with the position, so a corner cut at the frame edge still
// shows the right point of the picture: halfway between u = 0 and u = 1 the new vertex gets u =
// 0.5.
Vertex Lerp(const Vertex& a, const Vertex& b, float t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t,
            a.u + (b.u - a.u) * t, a.v + (b.v - a.v) * t, a.s + (b.s - a.s) * t};
}

// Clips the polygon against the frame rectangle's four planes; the vertices left.
int ClipToFrame(KW3DPOLY* poly, LONG width, LONG height) {
    // The corners go round the frame in one direction, so that with the same second vector every
    // edge's normal points into the frame. Reversing the order would keep the outside instead.
    const KWVECTOR3D corners[4] = {{0, 0, 0},
                                   {static_cast<float>(width), 0, 0},
                                   {static_cast<float>(width), static_cast<float>(height), 0},
                                   {0, static_cast<float>(height), 0}};
    const KWVECTOR3D down{0, 0, -1};
    Vertex in[KW3D_MAXVERTICES], out[KW3D_MAXVERTICES];
    // The count must not exceed KW3D_MAXVERTICES, the size of both work arrays.
    int n = poly->nVertices;
    std::copy(poly->v, poly->v + n, in);
    for (int i = 0; i < 4 && n > 0; ++i) {
        KWVECTOR3D edge{corners[(i + 1) % 4].x - corners[i].x, corners[(i + 1) % 4].y - corners[i].y, 0};
        KWVECTOR3D normal;
        KwVector3DUnitNormal(&edge, &down, &normal);
        const float distance = KwVector3DDot(&corners[i], &normal);
        auto dot = [&](const Vertex& v) {
            const KWVECTOR3D p{v.x, v.y, 0};
            return KwVector3DDot(&p, &normal);
        };
        int m = 0;
        // One vertex can add two to the output, itself and a crossing point. Stopping at
        // KW3D_MAXVERTICES - 1 leaves room for both, so out is never overrun.
        for (int k = 0; k < n && m < KW3D_MAXVERTICES - 1; ++k) {
            const Vertex& a = in[k];
            const Vertex& b = in[(k + 1) % n];
            const float da = dot(a), db = dot(b);
            const bool keepA = da >= distance, keepB = db >= distance;
            if (keepA) out[m++] = a;
            // The two ends lie on different sides, so db - da cannot be zero. At the right edge of
            // a frame 100 wide, x = 50 and x = 150 give da = -50, db = -150 and distance = -100,
            // hence t = 0.5 and a new vertex at x = 100.
            if (keepA != keepB) out[m++] = Lerp(a, b, (distance - da) / (db - da));
        }
        n = m;
        std::copy(out, out + n, in);
    }
    std::copy(in, in + n, poly->v);
    poly->nVertices = n;
    return n;
}

// Makes the rasteriser on first use and leaves it in the caller's slot for later frames; nothing
// here deletes it. When allocation fails the slot stays null, so the next call tries again.
A_Buffer* RasteriserOf(A_Buffer** slot) {
    if (!*slot) {
        A_Buffer* made = new (std::nothrow) A_Buffer();
        if (!made) return nullptr;
        made->Init();
        *slot = made;
    }
    return *slot;
}

// Describes a frame with a single texture. The structure is zeroed first, so whatever is not set
// here reaches the rasteriser as zero rather than as stack contents.
void FillParams(tA_BUFFER_PARAM* p, BITMAPINFOHEADER* dst, void* dstBits, LONG dstStride, BITMAPINFOHEADER* picture,
                void* pictureBits, LONG pictureStride, const tKWCOMPOSITEPARAMS& composite, DWORD flags) {
    *p = {};
    p->pDst = dst;
    p->pDstBits = dstBits;
    p->nDstStride = dstStride;
    p->pTexture[0] = picture;
    p->pTextureBits[0] = pictureBits;
    p->nTextureStride[0] = pictureStride;
    p->nTextures = 1;
    p->nRenderMode = KW3DRS_AFFINE;
    p->dwFlags = flags;
    p->Composite = composite;
}

// Clamps to 0..1 and then cuts off the fraction, so 0.5 becomes 127 and only a full 1.0 gives 255.
BYTE ToByte(float v) {
    const float c = v < 0 ? 0 : v > 1 ? 1 : v;
    return static_cast<BYTE>(c * 255.0f);
}

}  // namespace

void VideoComp_SetMotionSource(VideoMotionSource source) {
    g_motionSource.store(source);
}

const VideoTrackMotion* VideoComp_MotionOf(const VideoLayer* layer, LONG entryIndex) {
    // The pointer is loaded once, so the null test and the call see the same source even if
    // another one is installed in between.
    const VideoMotionSource source = g_motionSource.load();
    return source ? source(layer, entryIndex) : nullptr;
}

HRESULT VideoComp_DrawQuad(A_Buffer** rasteriser, BITMAPINFOHEADER* dst, void* dstBits, LONG dstStride,
                           BITMAPINFOHEADER* picture, void* pictureBits, LONG pictureStride,
                           const VideoMotionQuad* quad, const tKWCOMPOSITEPARAMS* composite, DWORD quality) {
    if (!rasteriser || !dst || !picture || !quad || !composite) return E_POINTER;
    A_Buffer* ab = RasteriserOf(rasteriser);
    if (!ab) return E_OUTOFMEMORY;
    const VideoMotionCorner* c = quad->corner;
    // Lengths of the top and left edges, taken from the whole quad before clipping so that the
    // texture scale does not change when part of it leaves the frame.
    const double m = std::hypot(double(c[1].x) - c[0].x, double(c[1].y) - c[0].y);
    const double l = std::hypot(double(c[3].x) - c[0].x, double(c[3].y) - c[0].y);
    // Written as negated comparisons so that NaN corners are refused too; the lengths are divisors
    // further down.
    if (!(m >= 1e-6) || !(l >= 1e-6)) return S_FALSE;
    KW3DPOLY poly{};
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) poly.v[i] = {c[i].x, c[i].y, 1, 1, uv[i][0], uv[i][1], 1};
    poly.nVertices = 4;
    // Two or fewer vertices enclose no area, so there is nothing to draw.
    if (ClipToFrame(&poly, dst->biWidth, dst->biHeight) <= 2) return S_FALSE;
    tA_BUFFER_PARAM p;
    FillParams(&p, dst, dstBits, dstStride, picture, pictureBits, pictureStride, *composite, quality);
    if (ab->BeginFrame(&p) != 1) return S_FALSE;
    // Picture pixels per output pixel along each edge: a picture 1920 wide on a top edge of 480
    // pixels gives 4.
    ab->DrawPoly(&poly, picture->biWidth / m, picture->biHeight / l);
    ab->EndFrame();
    return S_OK;
}

HRESULT VideoComp_PlacePolygon(A_Buffer** rasteriser, BITMAPINFOHEADER* dst, void* dstBits, LONG dstStride,
                               BITMAPINFOHEADER* picture, void* pictureBits, LONG pictureStride, KW3DPOLY* polygon,
                               double scaleX, double scaleY, DWORD flags) {
    if (!rasteriser || !dst || !picture || !polygon) return E_POINTER;
    A_Buffer* ab = RasteriserOf(rasteriser);
    if (!ab) return E_OUTOFMEMORY;
    // Unlike VideoComp_DrawQuad, this neither clips the polygon nor works out the scale; both are
    // the caller's. Clearing comes before BeginFrame, so a refused frame is left transparent and
    // not with old pixels.
    KwDibSet(dst, dstBits, nullptr, dstStride, 0, 0, 0, 0, 0);
    tA_BUFFER_PARAM p;
    FillParams(&p, dst, dstBits, dstStride, picture, pictureBits, pictureStride, {16, KWCOMPOSITE_OVER, 1.0f, nullptr},
               flags);
    if (ab->BeginFrame(&p) != 1) return S_FALSE;
    const BOOL drawn = ab->DrawPoly(polygon, scaleX, scaleY);
    // BeginFrame succeeded, so the frame is closed even when the polygon was not drawn.
    ab->EndFrame();
    return drawn ? S_OK : S_FALSE;
}

LONG VideoComp_DecorationRadius(const VideoDecoration* d) {
    // The quad turned back by its angle: its upright width and height.
    const VideoMotionQuad& q = d->quad;
    // Rotating the corners by the negative angle about the centre makes the box around them the
    // quad's own size, not the larger box of its turned shape. An unturned quad of 200 by 100 with
    // a blur of 0.05 gives 200 * 0.05 = 10, and the same quad turned by 90 degrees gives 10 as
    // well.
    const double cs = std::cos(-double(q.angle)), sn = std::sin(-double(q.angle));
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    for (const VideoMotionCorner& c : q.corner) {
        const double dx = c.x - q.centre[0], dy = c.y - q.centre[1];
        const double x = dx * cs - dy * sn, y = dx * sn + dy * cs;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    const double w = std::clamp(x1 - x0, -1e10, 1e10), h = std::clamp(y1 - y0, -1e10, 1e10);
    const double e = std::max(w, h);
    const float blur = d->record.kind == VDECO_GLOW ? d->record.glowBlur : d->record.shadowBlur;
    const double r = std::round(e * blur);  // halves away from zero
    // The cap is applied before the cast, so a huge quad cannot overflow LONG; a zero or negative
    // product means no blur.
    return r > 0 ? static_cast<LONG>(std::min(r, 4096.0)) : 0;
}

HRESULT VideoComp_RenderDecoration(BITMAPINFOHEADER* dst, void* dstBits, LONG dstStride, BITMAPINFOHEADER* scratch,
                                   void* scratchBits, const RECT* srcArea, const VideoDecoration* d) {
    if (!dst || !scratch || !srcArea || !d) return E_POINTER;
    if (dst->biBitCount != 32 || scratch->biBitCount != 32) return E_NOTIMPL;  // 8-bit channels only
    const VideoDecorationRecord& r = d->record;
    const bool glow = r.kind == VDECO_GLOW;
    const float* colour = glow ? r.glowColour : r.shadowColour;
    const float intensity = glow ? r.glowIntensity : r.shadowIntensity;
    const LONG flags = glow ? r.glowFlags : r.shadowFlags;
    if (!(colour[3] > 0)) return S_FALSE;
    const LONG radius = VideoComp_DecorationRadius(d);

    // Both pictures addressed from their top rows, so that rectangles count rows downward.
    const LONG ds = KwDibGetStride(dst, dstStride), ss = KwDibGetStride(scratch, 0);
    // Both pictures must have a positive biHeight: the top row is the last one in memory, and
    // going down a row means subtracting the stride.
    BYTE* dTop = static_cast<BYTE*>(dstBits ? dstBits : KwDibGetBits(dst)) + ptrdiff_t(dst->biHeight - 1) * ds;
    BYTE* sTop = static_cast<BYTE*>(scratchBits ? scratchBits : KwDibGetBits(scratch)) +
                 ptrdiff_t(scratch->biHeight - 1) * ss;
    const RECT dBounds{0, 0, dst->biWidth, dst->biHeight}, sBounds{0, 0, scratch->biWidth, scratch->biHeight};
    // Destination pixel (x, y) takes the scratch at (x + area.left, y + area.top): the part of
    // the frame whose source lies inside the scratch and the area.
    const LONG ax = srcArea->left, ay = srcArea->top;
    // With offsetX = 10 and both pictures 640 wide, the area runs from -10 to 630. The destination
    // columns become 10 to 640 and the source columns 0 to 630, so the decoration lands 10 pixels
    // to the right.
    const RECT dRect{std::max<LONG>(0, -ax), std::max<LONG>(0, -ay),
                     std::min<LONG>({dst->biWidth, scratch->biWidth - ax, srcArea->right - ax}),
                     std::min<LONG>({dst->biHeight, scratch->biHeight - ay, srcArea->bottom - ay})};
    if (dRect.right <= dRect.left || dRect.bottom <= dRect.top) return S_FALSE;
    const RECT sRect{dRect.left + ax, dRect.top + ay, dRect.right + ax, dRect.bottom + ay};
    RECT srcClipped;
    int w = 0, h = 0;
    BYTE *sFirst = nullptr, *dFirst = nullptr;
    if (FAILED(KwDibPrepareTransform(&srcClipped, &w, &h, &sFirst, &dFirst, dTop, &dBounds, -ds, &dRect, sTop,
                                     &sBounds, -ss, &sRect, 4)))
        return E_FAIL;
    if (!w || !h) return S_FALSE;
    if (radius > 0) {
        // The picture's alpha blurred where it is, over the area and the radius around it.
        RECT area = srcClipped;
        // When clipping cut the area, it is widened by the radius within the scratch, so that
        // alpha just outside the visible part still bleeds into it.
        if (area.right - area.left < srcArea->right - srcArea->left ||
            area.bottom - area.top < srcArea->bottom - srcArea->top)
            area = {std::max<LONG>(0, area.left - radius), std::max<LONG>(0, area.top - radius),
                    std::min<LONG>(scratch->biWidth, area.right + radius),
                    std::min<LONG>(scratch->biHeight, area.bottom + radius)};
        // Source and destination are the same scratch pixels, so its alpha is altered for good.
        // The blur has to run before the loop below, which reads that alpha as the strength.
        const HRESULT hr = KwDibGaussianChannelBlur(sTop, &sBounds, -ss, &area, sTop, &sBounds, -ss, &area, radius,
                                                    radius, KWDIBCHANNEL_ALPHA, 4);
        if (FAILED(hr)) return hr;
    }
    // Levels of the alpha: a straight ramp between the black and white points.
    BYTE levels[256];
    const bool useLevels = intensity > 0;
    if (useLevels) {
        // With intensity 0.5 and no mode flag the ramp runs from 0 to 0.55, so alpha 64 rises to
        // 116. With the flag it runs from 0.45 to 1, so alpha 64 falls to 0 and 200 becomes 155.
        const double black = (flags & VDECO_INTENSITYMODE) ? intensity * 0.9 : 0.0;
        const double white = (flags & VDECO_INTENSITYMODE) ? 1.0 : 1.0 - intensity * 0.9;
        for (int i = 0; i < 256; ++i) {
            const double x = i / 255.0;
            double y = x <= black ? 0 : x >= white ? 1 : (white > black ? (x - black) / (white - black) : 1);
            levels[i] = static_cast<BYTE>(std::clamp(y, 0.0, 1.0) * 255.0 + 0.5);
        }
    }
    const int c[3] = {ToByte(colour[0]), ToByte(colour[1]), ToByte(colour[2])};
    const int colourAlpha = ToByte(colour[3]);
    for (int y = 0; y < h; ++y) {
        const BYTE* s = sFirst - ptrdiff_t(y) * ss;
        BYTE* q = dFirst - ptrdiff_t(y) * ds;
        for (int x = 0; x < w; ++x, s += 4, q += 4) {
            // The order matters: the alpha is inverted first, then sent through the levels, and
            // only then scaled by the colour's own alpha.
            int strength = (flags & VDECO_INVERTALPHA) ? 255 - s[3] : s[3];
            if (useLevels) strength = levels[strength];
            strength = strength * colourAlpha / 255;
            if (strength <= 0) continue;
            for (int k = 0; k < 3; ++k) {
                const int dv = q[k];
                if (strength >= 255) {
                    q[k] = static_cast<BYTE>(dv * c[k] / 255);
                } else {
                    // Multiplies the share of the channel given by the strength and leaves the
                    // rest. For dv = 200, strength 128 and colour 0, kk is 100 and the result 100;
                    // with colour 255 the channel stays 200.
                    const int kk = strength * dv / 255;
                    q[k] = static_cast<BYTE>(dv - kk + kk * c[k] / 255);
                }
            }
        }
    }
    return S_OK;
}

HRESULT VideoComp_DrawDecorations(tKWVIDEOSTREAM* entry, VideoFrameBuffer* frame, BITMAPINFOHEADER* picture,
                                  void* pictureBits, LONG pictureStride, const VideoTrackEntry* track,
                                  const VideoTrackMotion* motion, DWORD quality) {
    const tKWCOMPOSITEPARAMS composite{16, KWCOMPOSITE_OVER, 1.0f, nullptr};
    (void)track;
    for (LONG i = 0; i < motion->decorationCount; ++i) {
        const VideoDecoration& d = motion->decorations[i];
        VideoBufferHold scratch(VideoComp_AcquireBuffer(&entry->pools[VIDEOSTREAM_POOL_FRAME], TRUE, &entry->failure));
        // Cleared on every pass, since VideoComp_RenderDecoration reads the alpha of the whole
        // area and leftovers from an earlier use would count as shape.
        KwDibSet(scratch->dib, scratch->bits, nullptr, scratch->stride, 0, 0, 0, 0, 0);
        HRESULT hr = VideoComp_DrawQuad(&entry->rasteriser, scratch->dib, scratch->bits, scratch->stride, picture,
                                        pictureBits, pictureStride, &d.quad, &composite, quality);
        if (FAILED(hr)) return hr;
        // S_FALSE means this quad left nothing in the scratch; the remaining decorations still get
        // their turn.
        if (hr != S_OK) continue;
        const LONG bw = std::min(motion->decorationSize.cx, scratch->dib->biWidth);
        const LONG bh = std::min(motion->decorationSize.cy, scratch->dib->biHeight);
        // The offset is negated because the area says where the scratch is read, not where the
        // result goes.
        const RECT area{-d.offsetX, -d.offsetY, bw - d.offsetX, bh - d.offsetY};
        hr = VideoComp_RenderDecoration(frame->dib, frame->bits, frame->stride, scratch->dib, scratch->bits, &area, &d);
        // A picture that is not 32 bits deep goes without its decorations rather than failing the
        // whole track.
        if (FAILED(hr) && hr != E_NOTIMPL) return hr;
    }
    return S_OK;
}

HRESULT VideoComp_DrawMotionTrack(tKWVIDEOSTREAM* entry, VideoFrameBuffer* frame, BITMAPINFOHEADER* picture,
                                  void* pictureBits, LONG pictureStride, const VideoTrackEntry* track,
                                  const VideoTrackMotion* motion, DWORD quality) {
    GUID id = track->compositorId;
    // Mode and opacity apply to the track's own picture only; the decorations are drawn into their
    // scratch with a plain OVER at full opacity.
    const tKWCOMPOSITEPARAMS composite{16, track->compositeMode, track->opacity,
                                       track->compositeMode == KWCOMPOSITE_OVERLAY ? KwOverlay_GetCompositor(&id)
                                                                                   : nullptr};
    // The frame starts transparent black; the decorations go under the picture.
    KwDibSet(frame->dib, frame->bits, nullptr, frame->stride, 0, 0, 0, 0, 0);
    HRESULT hr = VideoComp_DrawDecorations(entry, frame, picture, pictureBits, pictureStride, track, motion, quality);
    if (FAILED(hr)) return hr;
    if (!(motion->flags & VMOTION_QUAD)) return S_OK;
    hr = VideoComp_DrawQuad(&entry->rasteriser, frame->dib, frame->bits, frame->stride, picture, pictureBits,
                            pictureStride, &motion->quad, &composite, quality);
    // S_FALSE, a quad with nothing inside the frame, counts as success: the frame is valid with
    // just its decorations.
    return FAILED(hr) ? hr : S_OK;
}
