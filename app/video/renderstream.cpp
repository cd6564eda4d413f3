// The render video stream object: an IStream that only moves the frame position, and the media
// video stream interface over the render pipeline. Its count is a plain integer: one thread at a
// time uses it (see the header).
#include "app/video/renderstream.h"

#include <cmath>
#include <cstring>
#include <new>

#include "app/project/media/videolist.h"
#include "app/video/videopreview.h"
#include "app/video/videorender.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/kwimaging.h"
#include "platform/memory.h"

namespace {

constexpr DWORD kBitFields = 3;  // BI_BITFIELDS

}  // namespace

// Bytes of a header together with what follows it: three DWORD colour masks for a bit-fields
// image, otherwise biClrUsed palette entries of 4 bytes. With biSize 40 that is 40 + 12 = 52 for
// bit fields, and 40 + 4 * 256 = 1064 for a 256-colour palette. Init and GetFrameFormat both copy
// this many bytes, so the masks or palette travel with the header.
DWORD VideoStream_HeaderSize(const BITMAPINFOHEADER* header) {
    if (!header) return 0;
    if (header->biCompression == kBitFields) return header->biSize + 12;
    return header->biSize + 4 * header->biClrUsed;
}

// One object behind two interfaces with one shared count. Init gives it private copies of the
// header and format; ReadRenderedFrame borrows frames from the pipeline, and ReadFrame and
// ReadFrameBits are built on it, copying into the caller's memory. At most one borrowed frame may
// be outstanding, because the object remembers only the last one's header and record.
struct RenderVideoStream final : IStream, IKwRenderVideoStream {
    // --- IUnknown (both interfaces) ---
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // IUnknown is answered through the IStream base whichever interface is asked, so that
        // comparing IUnknown pointers identifies the object, as COM requires.
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IStream)) {
            *out = static_cast<IStream*>(this);
        } else if (IsEqualGUID(iid, IID_IKwReadVideoStream) || IsEqualGUID(iid, IID_IKwRenderVideoStream)) {
            *out = static_cast<IKwRenderVideoStream*>(this);
        } else {
            return E_NOINTERFACE;
        }
        ++refs;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
    // The object lives in GlobalAlloc memory by placement new, so the last release runs the
    // destructor by hand and then frees the block; a plain delete would not match that allocation.
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG n = --refs;
        if (n > 0) return ULONG(n);
        void* memory = this;
        this->~RenderVideoStream();
        GlobalFree(memory);
        return 0;
    }

    // --- IStream: the frame position in bytes of biSizeImage ---
    HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG* read) override {
        // No bytes are ever delivered. At or past the end this reads as an ordinary end of stream
        // (S_OK, 0 bytes); while frames remain it is refused.
        if (read) *read = 0;
        return position < frameCount ? E_NOTIMPL : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    // A frame header without an image size gives no frame size; an unknown origin and a
    // position before the first frame are refused. A refused seek leaves the position.
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        const LONGLONG frameBytes = header ? LONGLONG(header->biSizeImage) : 0;
        if (frameBytes <= 0 || origin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
        // The byte offset becomes whole frames, truncated towards zero: with 8294400-byte frames a
        // move of 20000000 is 2 frames, and a move of -1 is none. A target beyond the last frame
        // is accepted.
        const LONGLONG frames = move.QuadPart / frameBytes;
        const LONGLONG base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? position : frameCount;
        if (base + frames < 0) return STG_E_INVALIDFUNCTION;
        position = base + frames;
        if (newPosition) newPosition->QuadPart = ULONGLONG(frameBytes * position);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

    // --- the media video stream interface ---
    HRESULT STDMETHODCALLTYPE GetFormat(BITMAPINFOHEADER* out) override {
        if (!out) return E_POINTER;
        if (!header) return E_FAIL;
        *out = *header;
        // Only the fixed part of the header is copied out, so its size field must not count more
        // than that, whatever the stored header said.
        out->biSize = sizeof(BITMAPINFOHEADER);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLength(ULONGLONG* frames) override {
        if (frames) *frames = ULONGLONG(frameCount);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFrameRate(double* rate, double* aspect) override {
        if (!format || !rate) return E_FAIL;
        *rate = format->frameRate;
        // A pixel aspect that is zero or negative counts as unset and is reported as square
        // pixels.
        if (aspect) *aspect = format->pixelAspect > 0 ? format->pixelAspect : 1.0;
        return S_OK;
    }
    // A copy of the rendered frame: 32-bit rows from the top, width * 4 bytes apart.
    HRESULT STDMETHODCALLTYPE ReadFrame(ULONGLONG index, void* buffer, DWORD size) override {
        if (!header || !buffer) return E_POINTER;
        const LONG w = header->biWidth, h = header->biHeight < 0 ? -header->biHeight : header->biHeight;
        // Computed in 64 bits so that the product cannot wrap. A 1920 x 1080 frame needs 1920 * 4
        // * 1080 = 8294400 bytes.
        if (ULONGLONG(size) < ULONGLONG(w) * 4 * ULONGLONG(h)) return E_INVALIDARG;
        BITMAPINFOHEADER target{};
        target.biSize = sizeof target;
        target.biWidth = w;
        target.biHeight = h;
        target.biPlanes = 1;
        target.biBitCount = 32;
        target.biSizeImage = DWORD(w * 4 * h);
        // The buffer's first row is the top one: a bottom-up image from its last row, upwards.
        BYTE* lastRow = static_cast<BYTE*>(buffer) + LONGLONG(h - 1) * w * 4;
        // The positive height in the target header means bottom-up, so the copy starts at the
        // buffer's last row and steps back. For 1920 x 1080 that is byte 1079 * 7680 = 8286720
        // with a stride of -7680.
        return ReadFrameBits(index, &target, lastRow, -w * 4);
    }
    HRESULT STDMETHODCALLTYPE ReadFrameBits(ULONGLONG index, const BITMAPINFOHEADER* target, void* bits,
                                            LONG stride) override {
        if (!target || !bits) return E_POINTER;
        // Such an index would turn negative in the signed conversion below; it is answered like
        // any frame past the end.
        if (index > ULONGLONG(INT64_MAX)) return S_FALSE;
        BYTE* frameBits = nullptr;
        LONG frameStride = 0;
        HRESULT hr = ReadRenderedFrame(LONGLONG(index), &frameBits, &frameStride, nullptr, 0, nullptr);
        // S_FALSE, meaning no such frame, goes to the caller unchanged, and nothing has been
        // borrowed that would need releasing.
        if (hr != S_OK) return hr;
        BITMAPINFOHEADER to = *target;
        hr = KwDibCopy(&to, bits, nullptr, stride ? stride : KwDibGetStride(target, 0), lastHeader, frameBits, nullptr,
                       frameStride, 0);
        // Given back whether or not the copy succeeded, and only after it, since the copy reads
        // the pipeline's own bits.
        ReleaseRenderedFrame(frameBits);
        return FAILED(hr) ? hr : S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* duration) override {
        // Length in 100 ns units, rounded to the nearest: 300 frames at 30 per second give
        // 100000000, which is 10 seconds.
        if (!duration || !format || !(format->frameRate > 0)) return E_FAIL;
        *duration = std::llround(double(frameCount) * 1e7 / format->frameRate);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStartTime(LONGLONG* start) override {
        if (start) *start = startTime;
        return S_OK;
    }
    // Callers can pass null buffers to learn both sizes first, then call again. A header buffer
    // that is too small does not end the call: the format part is still handled and the error is
    // returned at the end.
    HRESULT STDMETHODCALLTYPE GetFrameFormat(BYTE* headerBuffer, LONG headerSize, LONG* headerNeeded,
                                             BYTE* formatBuffer, LONG formatSize, LONG* formatNeeded) override {
        if (!header) return E_FAIL;
        const LONG n = LONG(VideoStream_HeaderSize(header));
        if (headerNeeded) *headerNeeded = n;
        HRESULT result = S_OK;
        if (headerBuffer) {
            if (headerSize >= n) {
                std::memcpy(headerBuffer, header, size_t(n));
            } else {
                result = E_OUTOFMEMORY;
            }
        }
        if (formatNeeded) *formatNeeded = LONG(sizeof(VideoFormatInfo));
        if (formatBuffer && format) {
            if (formatSize < LONG(sizeof(VideoFormatInfo))) return E_OUTOFMEMORY;
            std::memcpy(formatBuffer, format, sizeof(VideoFormatInfo));
        }
        return result;
    }
    HRESULT STDMETHODCALLTYPE ReadRenderedFrame(LONGLONG frame, BYTE** bits, LONG* stride, LONGLONG* frameRead,
                                                LONG flags, void* target) override {
        if (frameRead) *frameRead = 0;
        if (frame < 0) return STG_E_INVALIDFUNCTION;
        // S_FALSE marks the end of the stream, and also a stream without a project video, which
        // therefore reads as having no frames.
        if (frame >= frameCount || !video || !format) return S_FALSE;
        // Forgets the previous frame's record and header, so that frame must have been released
        // before this call.
        record = nullptr;
        lastHeader = nullptr;
        BYTE* got = nullptr;
        LONG gotStride = 0;
        float placement[4] = {};
        // The pipeline gets both the project frame and the frame within this stream: with
        // startFrame 100, frame 5 is asked for as 105 and 5.
        const LONG result = VideoRender_RenderFrameAt(startFrame + frame, frame, streamIndex, &lastHeader, format, &got,
                                                      &gotStride, &extra, &record, placement, flags, target);
        if (result != 0) return HRESULT(result);
        if (bits) *bits = got;
        // The pipeline's 0 is the header's own stride: the reader is told it.
        if (stride) *stride = gotStride ? gotStride : (lastHeader ? KwDibGetStride(lastHeader, 0) : 0);
        VideoPreview_OfferRenderedFrame(frame, frame == frameCount - 1);
        if (frameRead) *frameRead = frame;
        // The argument chooses the frame, not the position; a successful read still moves the
        // position on by one.
        ++position;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReleaseRenderedFrame(BYTE* bits) override {
        // Uses the header and record left by the last read, so the bits must be those of that same
        // frame.
        if (bits) VideoRender_ReleaseFrame(streamIndex, lastHeader, bits, record);
        record = nullptr;
        return S_OK;
    }

    ~RenderVideoStream() { FreeCopies(); }
    void FreeCopies() {
        if (header) GlobalFree(header);
        if (format) GlobalFree(format);
        header = nullptr;
        format = nullptr;
    }

    // Starts at 1 for the creator, who gives that reference up in VideoStream_Create.
    LONG refs = 1;
    BITMAPINFOHEADER* header = nullptr;
    VideoFormatInfo* format = nullptr;
    tKWPROJECT* project = nullptr;
    LONG streamIndex = 0;
    // All three count frames, not bytes; startFrame is the project frame at which this stream's
    // frame 0 lies.
    LONGLONG startFrame = 0, frameCount = 0, position = 0;
    LONG extra = -1;
    VideoFrameBuffer* record = nullptr;
    BITMAPINFOHEADER* lastHeader = nullptr;  // the pipeline's, of the frame last read
    LONGLONG startTime = 0;
    tKWPROJECTVIDEO* video = nullptr;
};

SIZE_T VideoStream_Size() {
    return sizeof(RenderVideoStream);
}

// The memory must come from GlobalAlloc, because the last Release hands it to GlobalFree.
RenderVideoStream* VideoStream_Construct(void* memory) {
    return memory ? new (memory) RenderVideoStream() : nullptr;
}

HRESULT VideoStream_Init(RenderVideoStream* s, tKWPROJECT* project, LONG streamIndex, const BITMAPINFOHEADER* header,
                         const VideoFormatInfo* format, LONGLONG startFrame, LONGLONG frameCount, DWORD,
                         LONGLONG startTime) {
    if (!s || !header || !format) return E_POINTER;
    s->startTime = startTime;
    // Lets a stream be initialised again without leaking its earlier copies; header and format
    // must therefore not point at those copies.
    s->FreeCopies();
    const DWORD n = VideoStream_HeaderSize(header);
    // At least a full BITMAPINFOHEADER is allocated even when the source declares less, because
    // GetFormat copies the whole structure.
    s->header = static_cast<BITMAPINFOHEADER*>(GlobalAlloc(GMEM_FIXED, n < sizeof(BITMAPINFOHEADER) ? sizeof(BITMAPINFOHEADER) : n));
    if (!s->header) return E_OUTOFMEMORY;
    std::memcpy(s->header, header, n);
    s->format = static_cast<VideoFormatInfo*>(GlobalAlloc(GMEM_FIXED, sizeof(VideoFormatInfo)));
    if (!s->format) {
        s->FreeCopies();
        return E_OUTOFMEMORY;
    }
    std::memcpy(s->format, format, sizeof(VideoFormatInfo));
    s->startFrame = startFrame;
    s->frameCount = frameCount;
    s->position = 0;
    s->streamIndex = streamIndex;
    s->project = project;
    s->video = nullptr;
    // Without a project the video stays null and each read inside the range returns S_FALSE.
    if (project) Project_GetVideoInfo(project, &s->video);
    return S_OK;
}

HRESULT VideoStream_Create(tKWPROJECT* project, LONG streamIndex, const BITMAPINFOHEADER* header,
                           const VideoFormatInfo* format, LONGLONG startFrame, LONGLONG frameCount, LONGLONG startTime,
                           IKwRenderVideoStream** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    void* memory = GlobalAlloc(GPTR, VideoStream_Size());
    if (!memory) return E_OUTOFMEMORY;
    RenderVideoStream* s = VideoStream_Construct(memory);
    HRESULT hr = VideoStream_Init(s, project, streamIndex, header, format, startFrame, frameCount, 0, startTime);
    if (SUCCEEDED(hr)) hr = s->QueryInterface(IID_IKwRenderVideoStream, reinterpret_cast<void**>(out));
    // Drops the creator's reference. On success the count goes 1, 2, 1 and the caller owns the one
    // left; after a failed Init it goes from 1 to 0, which destroys the object and frees its
    // memory, while the caller's pointer stays null.
    static_cast<IStream*>(s)->Release();
    return hr;
}
