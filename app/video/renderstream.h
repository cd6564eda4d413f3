// The render video stream: what a file writer reads during a render to file. One object per
// render serves the rendered frames of the project video through the media video stream
// interface (IKwReadVideoStream, and its render form below), each produced on demand by the
// render pipeline and offered to the Video pane; its IStream moves and reports the frame
// position only. Made on one thread and then used from the render-to-file thread alone.
#pragma once

#include "app/project/media/videoservices.h"
#include "app/project/model/modeltypes.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/com.h"
#include "platform/gdi.h"

// The render form of the media video stream interface: the frames as the pipeline renders them,
// owned by it until given back.
DEFINE_GUID(IID_IKwRenderVideoStream, 0x60FD1C41, 0x7825, 0x11D3, 0xA4, 0x83, 0x00, 0x10, 0x5A, 0x24, 0xAA, 0x37);

struct IKwRenderVideoStream : IKwReadVideoStream {
    // round(frames * 10^7 / rate), 100-ns units. E_FAIL without a rate.
    virtual HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* duration) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStartTime(LONGLONG* start) = 0;
    // The frame header (with its masks or colours) and the 64-byte format, each into a buffer
    // when one is given: E_OUTOFMEMORY for a buffer too small (nothing copied), E_FAIL without a
    // header. The sizes are reported whenever asked for.
    virtual HRESULT STDMETHODCALLTYPE GetFrameFormat(BYTE* header, LONG headerSize, LONG* headerNeeded, BYTE* format,
                                                     LONG formatSize, LONG* formatNeeded) = 0;
    // Renders frame `frame` of the range: S_OK with the pipeline's bits (held until
    // ReleaseRenderedFrame), S_FALSE past the end or without video, STG_E_INVALIDFUNCTION for a
    // negative frame, or the pipeline's answer. The position moves on by one after a frame.
    virtual HRESULT STDMETHODCALLTYPE ReadRenderedFrame(LONGLONG frame, BYTE** bits, LONG* stride,
                                                        LONGLONG* frameRead, LONG flags, void* target) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReleaseRenderedFrame(BYTE* bits) = 0;
};

struct RenderVideoStream;

// The bytes a render video stream needs (a zero-filled global block of this size).
SIZE_T VideoStream_Size();
// Builds the object in the block: one reference, no header or format, position 0. The last
// Release frees the block.
RenderVideoStream* VideoStream_Construct(void* memory);
// Keeps copies of the header (its size plus masks or colours) and of the format, the range
// (start frame and count of project frames), the stream entry and the project, and the start
// time reported as it is. E_OUTOFMEMORY (holding neither copy) when a copy cannot be had.
HRESULT VideoStream_Init(RenderVideoStream* stream, tKWPROJECT* project, LONG streamIndex,
                         const BITMAPINFOHEADER* header, const VideoFormatInfo* format, LONGLONG startFrame,
                         LONGLONG frameCount, DWORD reserved, LONGLONG startTime);
// What the render to file does: block, construction, initialisation, the render interface
// (one reference), the creator's reference dropped.
HRESULT VideoStream_Create(tKWPROJECT* project, LONG streamIndex, const BITMAPINFOHEADER* header,
                           const VideoFormatInfo* format, LONGLONG startFrame, LONGLONG frameCount, LONGLONG startTime,
                           IKwRenderVideoStream** out);
// The frame header's size: biSize, plus 12 bytes of masks for BI_BITFIELDS, else 4 bytes for
// each of biClrUsed colours.
DWORD VideoStream_HeaderSize(const BITMAPINFOHEADER* header);
