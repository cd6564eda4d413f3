// The host's surfaces over packed DIBs and the lock pointers that reach their pixels. A surface
// either wraps the caller's frame (32-bit or float frames, written in place) or owns a copy
// converted to the presented type. Lock pointers take a reference on their surface and keep
// every access inside the locked area: a move, unpack or pack that would leave it is cut to it.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/vfx/vfx_internal.h"

namespace {

// Private id: hands out the implementation behind an IDXSurface of ours.
DEFINE_GUID(IID_KwDibSurfaceImpl, 0x2C4F0A61, 0x5B7D, 0x4E2A, 0x9F, 0x31, 0x6A, 0x0E, 0x44, 0x12, 0xB7, 0x09);

constexpr float kByteToFloat = 1.0f / 255.0f;

// Truncates and does not round: 0.5 gives 127.5 and so 127. Values outside 0 to 1 are held at 0 or
// 255 before the cast, since converting an out-of-range float to BYTE is undefined.
BYTE FloatToByte(float f) {
    const float v = f * 255.0f;
    if (!(v > 0.0f)) return 0;  // NaN too
    if (v >= 255.0f) return 255;
    return BYTE(v);
}

}  // namespace

class CKwDibSurface;

// The frame-information face of a surface.
class CKwVideoFrameInfoFace final : public IKwVideoFrameInfo {
public:
    // Lives inside its surface as a member and has no count of its own: the IUnknown calls go to
    // the owner, so a reference on this face keeps the whole surface alive.
    explicit CKwVideoFrameInfoFace(CKwDibSurface* owner) : owner_(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetFrameInfo(void* buffer, ULONG size) override;
    HRESULT STDMETHODCALLTYPE SetFrameInfo(const void* buffer, ULONG size) override;

private:
    CKwDibSurface* owner_;
};

// Holds a DIB, the type it presents and its bounds. It is built in steps after the constructor:
// the creator makes the first AddRef, then calls SetPresented and Wrap and sets the bounds.
// LockPtr and the functions below read its fields directly, so a change to a field's meaning has
// to reach them too.
class CKwDibSurface final : public IDXSurface {
public:
    CKwDibSurface() : face_(this) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // The private id gives the same IDXSurface pointer as the public ones; Impl relies on that
        // when it casts the result back to this class.
        if (riid == IID_IUnknown || riid == IID_IDXSurface || riid == IID_IDXBaseObject || riid == IID_KwDibSurfaceImpl)
            *out = static_cast<IDXSurface*>(this);
        else if (riid == IID_IKwVideoFrameInfo)
            *out = static_cast<IKwVideoFrameInfo*>(&face_);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long n = --refs_;
        if (n == 0) delete this;
        return ULONG(n);
    }
    HRESULT STDMETHODCALLTYPE GetGenerationId(ULONG*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IncrementGenerationId(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetObjectSize(ULONG*) override { return S_OK; }
    // Reports the type the surface presents, not that of the DIB behind it: a wrapped KWPT_DEEP32
    // frame answers as DDPF_PMARGB32.
    HRESULT STDMETHODCALLTYPE GetPixelFormat(GUID* format, DXSAMPLEFORMATENUM* sample) override {
        if (presented_ == KWPT_RGBAFLOAT) {
            if (format) *format = KWDXFMT_RGBAFLOAT;
            if (sample) *sample = 0;
        } else if (presented_ == KWPT_RGBA32) {
            if (format) *format = DDPF_PMARGB32;
            if (sample) *sample = DXPF_PMARGB32 | DXPF_TRANSPARENCY | DXPF_TRANSLUCENCY;
        } else {
            return E_NOTIMPL;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBounds(DXBNDS* bounds) override {
        if (!bounds || !dib_) return E_POINTER;
        *bounds = bounds_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStatusFlags(DWORD*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetStatusFlags(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockSurface(const DXBNDS* bounds, ULONG, DWORD, REFIID riid, void** out,
                                          ULONG*) override;
    HRESULT STDMETHODCALLTYPE GetDirectDrawSurface(REFIID, void** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetColorKey(DXSAMPLE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetColorKey(DXSAMPLE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockSurfaceDC(const DXBNDS*, ULONG, DWORD, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAppData(DWORD_PTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAppData(DWORD_PTR*) override { return E_NOTIMPL; }

    // Set-up.
    void SetPresented(KWPIXELTYPE type) {
        presented_ = type;
        sampleFormat_ = type == KWPT_RGBA32 ? (DXPF_PMARGB32 | DXPF_TRANSPARENCY | DXPF_TRANSLUCENCY) : 0;
    }
    // Null bits mean the pixels lie in the DIB itself, and a stride of 0 means rows padded to 32
    // bits, as LockPtr::Init works out. With owns set the destructor frees dib. Nothing already
    // held is freed here, so call it once per surface.
    void Wrap(BITMAPINFOHEADER* dib, void* bits, LONG stride, bool owns) {
        dib_ = dib;
        bits_ = bits;
        stride_ = stride;
        owns_ = owns;
    }
    void SetBounds(LONG left, LONG top, LONG right, LONG bottom) {
        bounds_ = DXBNDS{};
        bounds_.eType = DXBT_DISCRETE;
        bounds_.u.D[0] = {left, right};
        bounds_.u.D[1] = {top, bottom};
        bounds_.u.D[2] = {0, 1};
        bounds_.u.D[3] = {0, 1};
    }

    BITMAPINFOHEADER* dib_ = nullptr;
    void* bits_ = nullptr;
    LONG stride_ = 0;
    DXBNDS bounds_{};
    DXSAMPLEFORMATENUM sampleFormat_ = 0;
    std::atomic<long> refs_{0};
    bool owns_ = true;
    tKWVIDEOFRAMEINFO frame_{1.0, 0.0, 0};
    KWPIXELTYPE presented_ = 0;

private:
    ~CKwDibSurface() {
        if (owns_ && dib_) KwDibFree(dib_, 0);
    }
    CKwVideoFrameInfoFace face_;
};

HRESULT CKwVideoFrameInfoFace::QueryInterface(REFIID riid, void** out) {
    return owner_->QueryInterface(riid, out);
}
ULONG CKwVideoFrameInfoFace::AddRef() {
    return owner_->AddRef();
}
ULONG CKwVideoFrameInfoFace::Release() {
    return owner_->Release();
}
HRESULT CKwVideoFrameInfoFace::GetFrameInfo(void* buffer, ULONG size) {
    if (!buffer) return E_POINTER;
    // A buffer of exactly 112 bytes is zeroed and gets the frame values from byte 8 on. With any
    // other size the values start at byte 0 and are cut to the size given, so a short buffer is
    // not overrun.
    if (size == 112) {
        std::memset(buffer, 0, 112);
        std::memcpy(static_cast<BYTE*>(buffer) + 8, &owner_->frame_, sizeof owner_->frame_);
    } else {
        std::memcpy(buffer, &owner_->frame_, std::min<ULONG>(size, sizeof owner_->frame_));
    }
    return S_OK;
}
HRESULT CKwVideoFrameInfoFace::SetFrameInfo(const void* buffer, ULONG size) {
    if (!buffer) {
        owner_->frame_ = tKWVIDEOFRAMEINFO{1.0, 0.0, 0};
        return S_OK;
    }
    std::memcpy(&owner_->frame_, buffer, std::min<ULONG>(size, sizeof owner_->frame_));
    return S_OK;
}

namespace {

// One lock pointer over a surface's locked area. `Sample` is the pointer's sample (4 bytes or
// four floats); the image may hold 4- or 16-byte pixels. Positions never leave the area.
template <class Iface, class Sample, class RectDesc, class ReadIface>
class LockPtr final : public Iface {
public:
    // The reference is taken here and not in Init, so that the Release in the destructor is
    // matched even when Init fails.
    LockPtr(CKwDibSurface* surface, const IID& iid) : iid_(iid), surface_(surface) { surface_->AddRef(); }

    // Sets the pointer up on the area (null: the whole image); E_INVALIDARG when the area is not
    // inside the image.
    HRESULT Init(const DXBNDS* bounds) {
        const BITMAPINFOHEADER* dib = surface_->dib_;
        // origin_ stays null and the area 0 by 0, so moves, packs and unpacks into a buffer do
        // nothing.
        if (!dib) return S_OK;  // an empty pointer
        BYTE channelBits[4];
        bpp_ = KwGetPixelBitsPerChannel(KwGetPixelType(dib), channelBits) / 8;
        // The stored pixel size is independent of Sample: ReadPixel and WritePixel convert between
        // 4 and 16 bytes, and no other size has a conversion.
        if (bpp_ != 4 && bpp_ != 16) return E_INVALIDARG;
        const LONG imageWidth = dib->biWidth, imageHeight = dib->biHeight < 0 ? -dib->biHeight : dib->biHeight;
        LONG x0 = 0, y0 = 0, x1 = imageWidth, y1 = imageHeight;
        if (bounds) {
            x0 = bounds->u.D[0].Min;
            x1 = bounds->u.D[0].Max;
            y0 = bounds->u.D[1].Min;
            y1 = bounds->u.D[1].Max;
            // The area counts from the image's top left corner and is checked against the image,
            // not against the surface's bounds_. An empty area, with x0 equal to x1, passes.
            if (x0 < 0 || y0 < 0 || x1 > imageWidth || y1 > imageHeight || x0 > x1 || y0 > y1) return E_INVALIDARG;
        }
        BYTE* bits = static_cast<BYTE*>(surface_->bits_ ? surface_->bits_ : KwDibGetBits(dib));
        // Without a stride, rows are rounded up to 32 bits: 5 pixels of 32 bits give (160 + 31) &
        // ~31 = 160 bits, so 20 bytes. The 64-bit product keeps a wide image from overflowing.
        const LONG rowSize =
            surface_->stride_ ? surface_->stride_ : LONG(((LONGLONG(dib->biBitCount) * imageWidth + 31) & ~31) / 8);
        // A negative biHeight means the top row is stored first. Otherwise the bottom row comes
        // first, so the origin goes to the last stored row and steps run backwards: with 4 rows of
        // 20 bytes, row 0 is at byte 60 and rowStep_ is -20.
        if (dib->biHeight < 0) {
            origin_ = bits;
            rowStep_ = rowSize;
        } else {
            origin_ = bits + LONGLONG(imageHeight - 1) * rowSize;
            rowStep_ = -rowSize;
        }
        // Shifts the origin to the area's corner, so later positions count from there. In the
        // bottom-up example, x0 = 2 and y0 = 1 with 4-byte pixels give 60 - 20 + 8 = 48.
        origin_ += LONGLONG(y0) * rowStep_ + LONGLONG(x0) * bpp_;
        current_ = origin_;
        width_ = x1 - x0;
        height_ = y1 - y0;
        // ARGB callers get one run per pixel, each with a length of 1 above the two type bits and
        // marked translucent, so no pixel is claimed to be opaque or clear. If the array can't be
        // allocated the lock still succeeds, with a run count of 0.
        if constexpr (sizeof(Sample) == 4) {
            runs_ = new (std::nothrow) DXRUNINFO[size_t(width_ > 0 ? width_ : 1)];
            if (runs_) {
                std::fill(runs_, runs_ + width_, DXRUNINFO((1u << 2) | DXRUNTYPE_TRANS));
                runCount_ = ULONG(width_);
            }
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid != IID_IUnknown && riid != iid_) return E_NOINTERFACE;
        *out = static_cast<Iface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long n = --refs_;
        if (n == 0) delete this;
        return ULONG(n);
    }
    HRESULT STDMETHODCALLTYPE GetSurface(REFIID riid, void** out) override {
        return surface_->QueryInterface(riid, out);
    }
    DXSAMPLEFORMATENUM STDMETHODCALLTYPE GetNativeType(DXNATIVETYPEINFO* info) override {
        if (info) *info = DXNATIVETYPEINFO{current_, origin_, rowStep_, 0};
        return surface_->dib_ ? surface_->sampleFormat_ : 0;
    }
    void STDMETHODCALLTYPE Move(LONG n) override {
        const LONGLONG x = LONGLONG(x_) + n;
        // A move that would leave the row is dropped whole: with width_ 10 and x_ 8, Move(2)
        // reaches 10 and Move(3) does nothing. x_ equal to width_ is allowed and means the row is
        // used up, where Fit gives 0. Moves do not wrap to the next row.
        if (x < 0 || x > width_) return;
        current_ += LONGLONG(n) * bpp_;
        x_ = LONG(x);
    }
    void STDMETHODCALLTYPE MoveToRow(ULONG y) override {
        if (y >= ULONG(height_)) return;
        current_ = origin_ + LONGLONG(y) * rowStep_;
        x_ = 0;
        y_ = LONG(y);
    }
    void STDMETHODCALLTYPE MoveToXY(ULONG x, ULONG y) override {
        if (x > ULONG(width_) || y >= ULONG(height_)) return;
        current_ = origin_ + LONGLONG(x) * bpp_ + LONGLONG(y) * rowStep_;
        x_ = LONG(x);
        y_ = LONG(y);
    }
    ULONG STDMETHODCALLTYPE MoveAndGetRunInfo(ULONG row, const DXRUNINFO** info) override {
        if constexpr (sizeof(Sample) == 4) {
            // The runs are the same for each row. The array belongs to this pointer, so the caller
            // must not use it after the last Release.
            MoveToRow(row);
            if (!info) return 0;
            *info = runs_;
            return runCount_;
        } else {
            if (!info) return ULONG(E_POINTER);
            single_ = (1u << 2) | DXRUNTYPE_UNKNOWN;
            *info = &single_;
            Move(1);
            return 0;
        }
    }
    Sample* STDMETHODCALLTYPE Unpack(Sample* samples, ULONG n, BOOL move) override {
        // Without a buffer the caller gets the address of the stored pixels themselves, with no
        // conversion and no move, and must keep to the row itself. The type fits only when the
        // image's pixels have the size of Sample.
        if (!samples) return reinterpret_cast<Sample*>(current_);
        const ULONG count = Fit(n);
        for (ULONG i = 0; i < count; ++i) ReadPixel(current_ + size_t(i) * bpp_, samples[i], false);
        if (move) Move(LONG(count));
        return samples;
    }
    Sample* STDMETHODCALLTYPE UnpackPremult(Sample* samples, ULONG n, BOOL move) override {
        return Unpack(samples, n, move);
    }
    void STDMETHODCALLTYPE UnpackRect(const RectDesc* desc) override {
        if (!desc || !desc->pSamples || !origin_) return;
        RECT r = desc->rect;
        // The rect counts from the locked area's corner, and the current position is neither used
        // nor changed.
        if (!Clip(r)) return;
        const LONG w = r.right - r.left;
        // ARGB output rows are (width + padding) apart; float rows follow each other.
        const LONGLONG pitch = sizeof(Sample) == 4 ? LONGLONG(w) + desc->lRowPadding : w;
        Sample* out = desc->pSamples;
        for (LONG row = r.top; row < r.bottom; ++row, out += pitch) {
            const BYTE* src = origin_ + LONGLONG(row) * rowStep_ + LONGLONG(r.left) * bpp_;
            for (LONG i = 0; i < w; ++i) ReadPixel(src + size_t(i) * bpp_, out[i], true);
        }
    }
    void STDMETHODCALLTYPE PackAndMove(const Sample* samples, ULONG n) override {
        const ULONG count = Fit(n);
        // Null samples write nothing but still move on, which skips pixels.
        if (samples)
            for (ULONG i = 0; i < count; ++i) WritePixel(current_ + size_t(i) * bpp_, samples[i]);
        Move(LONG(count));
    }
    void STDMETHODCALLTYPE PackPremultAndMove(const Sample* samples, ULONG n) override { PackAndMove(samples, n); }
    void STDMETHODCALLTYPE PackRect(const RectDesc* desc) override {
        if constexpr (sizeof(Sample) != 4) return;
        if (!desc || !desc->pSamples || !origin_) return;
        RECT r = desc->rect;
        if (!Clip(r)) return;
        const LONG w = r.right - r.left;
        const LONGLONG pitch = LONGLONG(w) + desc->lRowPadding;
        const Sample* in = desc->pSamples;
        for (LONG row = r.top; row < r.bottom; ++row, in += pitch) {
            BYTE* dst = origin_ + LONGLONG(row) * rowStep_ + LONGLONG(r.left) * bpp_;
            for (LONG i = 0; i < w; ++i) WritePixel(dst + size_t(i) * bpp_, in[i]);
        }
    }
    void STDMETHODCALLTYPE CopyAndMoveBoth(Sample*, ReadIface* source, ULONG n, BOOL) override {
        if constexpr (sizeof(Sample) != 4) return;
        if (!source || !origin_) return;
        const ULONG count = Fit(n);
        // Each Unpack asks the source to move one sample along, while our own position moves once
        // at the end. n was first cut to our row, so no more is read than can be stored.
        for (ULONG i = 0; i < count; ++i) {
            Sample s{};
            source->Unpack(&s, 1, TRUE);
            WritePixel(current_ + size_t(i) * bpp_, s);
        }
        Move(LONG(count));
    }
    void STDMETHODCALLTYPE CopyRect(Sample*, const RECT* destination, ReadIface* source, const POINT* sourceOrigin,
                                    BOOL) override {
        if constexpr (sizeof(Sample) != 4) return;
        // The source writes its samples straight into our rows below, so the stored pixels must be
        // of Sample's size, 4 bytes.
        if (!source || !origin_ || bpp_ != 4) return;
        RECT dst = destination ? *destination : RECT{0, 0, width_, height_};
        if (!Clip(dst)) return;
        IDXSurface* srcSurface = nullptr;
        if (FAILED(source->GetSurface(IID_IDXSurface, reinterpret_cast<void**>(&srcSurface))) || !srcSurface) return;
        DXBNDS b{};
        if (SUCCEEDED(srcSurface->GetBounds(&b))) {
            const LONG w = std::min(b.u.D[0].Max - b.u.D[0].Min, dst.right - dst.left);
            const LONG h = std::min(b.u.D[1].Max - b.u.D[1].Min, dst.bottom - dst.top);
            const LONG sx = sourceOrigin ? sourceOrigin->x : b.u.D[0].Min;
            const LONG sy = sourceOrigin ? sourceOrigin->y : b.u.D[1].Min;
            // Row by row into our own rows: the source cuts each request to its own area.
            for (LONG i = 0; i < h; ++i) {
                RectDesc d{};
                d.pSamples = reinterpret_cast<Sample*>(origin_ + LONGLONG(dst.top + i) * rowStep_ +
                                                       LONGLONG(dst.left) * bpp_);
                d.bPremult = TRUE;
                // One row per request means the source never has to step to a next output row; our
                // own row step, which may be negative, is applied when the output address is
                // worked out.
                d.rect = RECT{sx, sy + i, sx + w, sy + i + 1};
                source->UnpackRect(&d);
            }
        }
        srcSurface->Release();
    }
    void STDMETHODCALLTYPE FillAndMove(Sample*, Sample, ULONG, BOOL) override {}
    void STDMETHODCALLTYPE FillRect(const RECT* rect, Sample sample, BOOL) override {
        if (!surface_->dib_) return;
        float r, g, b, a;
        if constexpr (sizeof(Sample) == 4) {
            r = sample.Red / 255.0f;
            g = sample.Green / 255.0f;
            b = sample.Blue / 255.0f;
            a = sample.Alpha / 255.0f;
        } else {
            r = sample.red;
            g = sample.green;
            b = sample.blue;
            a = sample.alpha;
        }
        KwDibSet(surface_->dib_, surface_->bits_, rect, surface_->stride_, r, g, b, a, 3);
    }
    void STDMETHODCALLTYPE OverSample(const DXOVERSAMPLEDESC*) override {}
    void STDMETHODCALLTYPE OverArrayAndMove(Sample*, const Sample* samples, ULONG n) override {
        if constexpr (sizeof(Sample) == 4) {
            if (!samples) return;
            const ULONG count = Fit(n);
            if (bpp_ == 4) {
                for (ULONG i = 0; i < count; ++i) {
                    BYTE* d = current_ + size_t(i) * 4;
                    const Sample& s = samples[i];
                    const BYTE src[3] = {s.Blue, s.Green, s.Red};
                    // Moves each colour towards the sample by Alpha/256: from 100 to 200 at Alpha
                    // 128 gives 100 + 12800 / 256 = 150. The arithmetic is in int because the
                    // difference can be negative. The loop covers three channels, so the stored
                    // alpha byte is kept.
                    for (int c = 0; c < 3; ++c)
                        d[c] = BYTE(d[c] + ((int(src[c]) - int(d[c])) * int(s.Alpha)) / 256);
                }
            }
            Move(LONG(count));
        } else {
            (void)samples;
            (void)n;
        }
    }

private:
    ~LockPtr() {
        delete[] runs_;
        surface_->Release();
    }
    // How many of n samples fit from the current position to the area's right edge.
    ULONG Fit(ULONG n) const {
        if (!origin_) return 0;
        const LONG left = width_ - x_;
        return left <= 0 ? 0 : std::min<ULONG>(n, ULONG(left));
    }
    // Cuts the rect in place: {-2, 0, 5, 3} on a 4 by 4 area becomes {0, 0, 4, 3}. False means
    // nothing is left, which also covers an inverted rect.
    bool Clip(RECT& r) const {
        r.left = std::max<LONG>(r.left, 0);
        r.top = std::max<LONG>(r.top, 0);
        r.right = std::min<LONG>(r.right, width_);
        r.bottom = std::min<LONG>(r.bottom, height_);
        return r.left < r.right && r.top < r.bottom;
    }
    void ReadPixel(const BYTE* p, Sample& out, bool clamp) const {
        (void)clamp;
        // Pixels of the sample's own size are copied as they are; others are converted channel by
        // channel in stored order. memcpy makes no demand on the alignment of a caller's stride or
        // bits.
        if constexpr (sizeof(Sample) == 4) {
            if (bpp_ == 4) {
                std::memcpy(&out, p, 4);
            } else {
                float f[4];
                std::memcpy(f, p, 16);
                out = Sample{FloatToByte(f[0]), FloatToByte(f[1]), FloatToByte(f[2]), FloatToByte(f[3])};
            }
        } else {
            if (bpp_ == 16) {
                std::memcpy(&out, p, 16);
            } else {
                out = Sample{p[0] * kByteToFloat, p[1] * kByteToFloat, p[2] * kByteToFloat, p[3] * kByteToFloat};
            }
        }
    }
    void WritePixel(BYTE* p, const Sample& s) const {
        if constexpr (sizeof(Sample) == 4) {
            if (bpp_ == 4) {
                std::memcpy(p, &s, 4);
            } else {
                const float f[4] = {s.Blue * kByteToFloat, s.Green * kByteToFloat, s.Red * kByteToFloat,
                                    s.Alpha * kByteToFloat};
                std::memcpy(p, f, 16);
            }
        } else {
            if (bpp_ == 16) {
                std::memcpy(p, &s, 16);
            } else {
                p[0] = FloatToByte(s.blue);
                p[1] = FloatToByte(s.green);
                p[2] = FloatToByte(s.red);
                p[3] = FloatToByte(s.alpha);
            }
        }
    }

    const IID iid_;
    CKwDibSurface* surface_;
    BYTE* origin_ = nullptr;
    // Kept equal to origin_ + y_ * rowStep_ + x_ * bpp_; code that moves it must change x_ and y_
    // with it.
    BYTE* current_ = nullptr;
    LONG rowStep_ = 0;
    LONG x_ = 0;
    LONG y_ = 0;
    LONG width_ = 0;
    LONG height_ = 0;
    DXRUNINFO* runs_ = nullptr;
    ULONG runCount_ = 0;
    DXRUNINFO single_ = 0;
    std::atomic<long> refs_{0};
    int bpp_ = 4;
};

using ArgbPtr = LockPtr<IDXARGBReadWritePtr, DXSAMPLE, DXPACKEDRECTDESC, IDXARGBReadPtr>;
using FloatPtr = LockPtr<IKwDXFloatReadWritePtr, KWDXFLOATSAMPLE, KWDXFLOATRECTDESC, IKwDXFloatReadPtr>;

template <class Ptr>
HRESULT MakePtr(CKwDibSurface* surface, const DXBNDS* bounds, const IID& iid, void** out) {
    auto* p = new (std::nothrow) Ptr(surface, iid);
    if (!p) return E_NOINTERFACE;
    p->AddRef();
    const HRESULT hr = p->Init(bounds);
    if (FAILED(hr)) {
        p->Release();
        return hr;
    }
    *out = p;
    return S_OK;
}

// Returns null for a null surface and for one of another implementation, which does not know the
// private id. The void pointer must go through IDXSurface* first, the type QueryInterface stored
// in it. The result is borrowed.
CKwDibSurface* Impl(IDXSurface* surface) {
    if (!surface) return nullptr;
    void* p = nullptr;
    if (FAILED(surface->QueryInterface(IID_KwDibSurfaceImpl, &p)) || !p) return nullptr;
    auto* impl = static_cast<CKwDibSurface*>(static_cast<IDXSurface*>(p));
    impl->Release();  // the caller holds the surface
    return impl;
}

}  // namespace

HRESULT CKwDibSurface::LockSurface(const DXBNDS* bounds, ULONG, DWORD, REFIID riid, void** out, ULONG*) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The id picks the sample type, whatever the surface presents, so a float lock on a 32-bit
    // image works by conversion. Read and read/write ids make the same class.
    if (riid == IID_IDXARGBReadWritePtr || riid == IID_IDXARGBReadPtr)
        return MakePtr<ArgbPtr>(this, bounds, riid, out);
    if (riid == IID_IKwDXFloatReadWritePtr || riid == IID_IKwDXFloatReadPtr)
        return MakePtr<FloatPtr>(this, bounds, riid, out);
    return E_NOINTERFACE;
}

namespace kwvfx {

// A new surface with one reference, the presented type set by format id; E_NOTIMPL (and no
// surface) for a format we do not present.
HRESULT NewSurface(const GUID& format, const DXBNDS& bounds, IDXSurface** out) {
    *out = nullptr;
    KWPIXELTYPE type = 0;
    // Both ARGB ids end up as the same type, so a surface asked for as DDPF_ARGB32 later reports
    // DDPF_PMARGB32.
    if (format == DDPF_PMARGB32 || format == DDPF_ARGB32) type = KWPT_RGBA32;
    else if (format == KWDXFMT_RGBAFLOAT) type = KWPT_RGBAFLOAT;
    else return E_NOTIMPL;
    const LONG w = bounds.u.D[0].Max - bounds.u.D[0].Min, h = bounds.u.D[1].Max - bounds.u.D[1].Min;
    if (w <= 0 || h <= 0) return E_INVALIDARG;
    auto* s = new (std::nothrow) CKwDibSurface();
    if (!s) return E_OUTOFMEMORY;
    s->AddRef();
    s->SetPresented(type);
    BITMAPINFOHEADER* dib = nullptr;
    const HRESULT hr = KwDibAlloc(&dib, type, w, h, nullptr, 0, KWDIBALLOC_ZEROINIT);
    if (FAILED(hr)) {
        s->Release();
        return hr;
    }
    s->Wrap(dib, nullptr, 0, true);
    // The bounds are kept as given, while the DIB starts at 0: bounds of 10 to 30 in x make a DIB
    // 20 wide, and lock areas run from 0 to 20.
    s->bounds_ = bounds;
    *out = s;
    return S_OK;
}

}  // namespace kwvfx

HRESULT KwDXSurface_CreateFromDib(BITMAPINFOHEADER* dib, void* bits, const RECT* rect, LONG stride, int floatFlag,
                                  IDXSurface** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!dib) return E_POINTER;
    auto* s = new (std::nothrow) CKwDibSurface();
    if (!s) return E_OUTOFMEMORY;
    s->AddRef();
    const KWPIXELTYPE presented = floatFlag == 1 ? KWPT_RGBAFLOAT : KWPT_RGBA32;
    s->SetPresented(presented);
    const KWPIXELTYPE type = KwGetPixelType(dib);
    const bool direct = floatFlag == 1 ? type == KWPT_RGBAFLOAT : (type == KWPT_RGBA32 || type == KWPT_DEEP32);
    const LONG height = dib->biHeight < 0 ? -dib->biHeight : dib->biHeight;
    if (direct) {
        // The rect sets just the reported bounds. The whole frame is wrapped, and lock areas still
        // count from its corner.
        if (rect) s->SetBounds(rect->left, rect->top, rect->right, rect->bottom);
        else s->SetBounds(0, 0, dib->biWidth, height);
        // Lock pointers then write into the caller's frame, so dib and bits must outlive the
        // surface and its locks.
        s->Wrap(dib, bits, stride, false);
        *out = s;
        return S_OK;
    }
    // A copy of the presented type, the rect's size; its bounds start at 0.
    const LONG w = rect ? rect->right - rect->left : dib->biWidth;
    const LONG h = rect ? rect->bottom - rect->top : height;
    BITMAPINFOHEADER* copy = nullptr;
    HRESULT hr = w > 0 && h > 0 ? KwDibAlloc(&copy, presented, w, h, nullptr, 0, 0) : E_INVALIDARG;
    if (SUCCEEDED(hr)) {
        // Given to the surface before the copy, so that if KwDibCopy fails the Release below frees
        // the new DIB as well.
        s->Wrap(copy, nullptr, 0, true);
        s->SetBounds(0, 0, w, h);
        // Pixels travel only this way: writes to the copy do not come back to the caller's frame.
        hr = KwDibCopy(copy, nullptr, nullptr, 0, dib, bits, rect, stride, 3);
    }
    if (FAILED(hr)) {
        s->Release();
        return hr;
    }
    *out = s;
    return S_OK;
}

// The pointer is borrowed: an owned DIB goes with its surface. A surface of another implementation
// gives null.
BITMAPINFOHEADER* KwDXSurface_GetDib(IDXSurface* surface) {
    CKwDibSurface* s = Impl(surface);
    return s ? s->dib_ : nullptr;
}

// TRUE means the surface has pixels of its own, so a caller who wants them in its frame has to
// copy them back. FALSE also covers a null or foreign surface, not just a wrapped one.
BOOL KwDXSurface_OwnsDib(IDXSurface* surface) {
    CKwDibSurface* s = Impl(surface);
    return s && s->owns_ ? TRUE : FALSE;
}
