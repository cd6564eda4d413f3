// The preview's objects live under one lock: the engine's callbacks open, close and render the
// preview on their threads, and the UI reaches them only through the engine.
#include "app/render/engine/previewplayer.h"

#include <algorithm>
#include <cstring>

#include "app/render/engine/enginecb.h"
#include "kernel/audio/convert.h"
#include "platform/sync.h"

namespace {

CRITICAL_SECTION g_lock;
bool g_lockMade = false;
AudioChain* g_chain = nullptr;
IKwReadAudioStream* g_stream = nullptr;
tKWPREVIEWPARAMS g_params{};
LONG g_builds = 0;

// Holds the preview lock for a scope (nothing to hold before start-up).
class PreviewGuard {
public:
    PreviewGuard() {
        if (g_lockMade) EnterCriticalSection(&g_lock);
    }
    ~PreviewGuard() {
        if (g_lockMade) LeaveCriticalSection(&g_lock);
    }
    PreviewGuard(const PreviewGuard&) = delete;
    PreviewGuard& operator=(const PreviewGuard&) = delete;
};

void ClearLocked() {
    if (g_chain) {
        AudioChain_Destruct(g_chain);
        delete g_chain;
        g_chain = nullptr;
    }
    if (g_stream) {
        if (g_pAsyncReader) AsyncRead_CancelOwnerRequests(g_pAsyncReader, g_stream);
        g_stream->Release();
        g_stream = nullptr;
    }
    std::memset(&g_params, 0, sizeof(g_params));
}

HRESULT RebuildLocked() {
    AudioChain_Reset(g_chain);
    ++g_builds;
    const tKWPREVIEWPARAMS& p = g_params;
    return AudioChain_Build(g_chain, p.key, p.stream, p.loopInfo, int(p.ioMode), p.startTime, p.offsetTime, p.rate,
                            p.stretchValue, int(p.preset), BOOL(p.wrap), &p.format, p.requestClass);
}

// The source frame a read at `position` needs next, rounded up to whole frames of the stream.
LONGLONG SourceFrame(const tKWPREVIEWPARAMS& p, LONGLONG position) {
    double scale = p.rate;
    if (p.stretchValue > 0.0) scale *= p.stretchValue;
    const double at = double(position) * scale;
    const LONGLONG whole = LONGLONG(at);
    return double(whole) < at ? whole + 1 : whole;
}

}  // namespace

void Preview_Startup() {
    if (g_lockMade) return;
    InitializeCriticalSection(&g_lock);
    g_lockMade = true;
}

void Preview_Shutdown() {
    if (!g_lockMade) return;
    {
        PreviewGuard hold;
        ClearLocked();
    }
    DeleteCriticalSection(&g_lock);
    g_lockMade = false;
}

LONG Preview_Start(tKWPROJECT* project, IKwReadAudioStream* stream, const WAVEFORMATEX* format, LONGLONG) {
    PreviewGuard hold;
    ClearLocked();
    if (!stream || !format) return 0;
    stream->AddRef();
    g_stream = stream;
    if (RenderContext* c = Engine_GetRenderContext(); c && !c->format) {
        c->project = project;
        c->mixFormat = *format;
        c->mixFormat.cbSize = 0;
        c->format = &c->mixFormat;
    }
    g_chain = new AudioChain;
    AudioChain_Construct(g_chain);
    g_builds = 0;
    return 0;
}

LONG Preview_Stop() {
    PreviewGuard hold;
    ClearLocked();
    return 0;
}

HRESULT Engine_ComputePreviewRate(tKWPROJECT*, IKwReadAudioStream* stream, const WAVEFORMATEX* format, LONGLONG,
                                  LONGLONG, LONG frames, tKWMIXERCLIENT*, tKWPREVIEWPARAMS* out, LONG* framesOut) {
    if (!stream || !format || !out || !framesOut) return E_POINTER;
    std::memset(out, 0, sizeof(*out));
    out->valid = 1;
    out->stream = stream;
    out->rate = 1.0;
    out->preset = 3;
    out->wrap = 1;  // previews loop
    out->format.wFormatTag = format->wFormatTag;
    out->format.nChannels = format->nChannels;
    out->format.nSamplesPerSec = format->nSamplesPerSec;
    out->format.nAvgBytesPerSec = format->nAvgBytesPerSec;
    out->format.nBlockAlign = format->nBlockAlign;
    out->format.wBitsPerSample = format->wBitsPerSample;
    out->requestClass = KWREAD_PREVIEW;
    *framesOut = frames;
    return S_OK;
}

LONG Preview_Render(const WAVEFORMATEX* format, void* buffer, LONG frames, LONGLONG position) {
    if (!format || !format->nBlockAlign || !buffer || frames <= 0) return 0;
    PreviewGuard hold;
    if (!g_chain) {
        KwAudio_FillSilence(format, buffer, DWORD(frames));
        return frames;
    }
    const WORD align = format->nBlockAlign;
    LONG written = 0;
    while (written < frames) {
        tKWPREVIEWPARAMS next;
        LONG allowed = 0;
        RenderContext* c = Engine_GetRenderContext();
        if (FAILED(Engine_ComputePreviewRate(c ? c->project : nullptr, g_stream, format, position + written, position + written,
                                             frames - written, Engine_GetClientContext(), &next, &allowed)) ||
            allowed <= 0)
            break;
        allowed = std::min(allowed, frames - written);
        if (std::memcmp(&next, &g_params, sizeof(next)) != 0) {
            g_params = next;
            if (FAILED(RebuildLocked())) break;
        }
        if (!g_params.loopInfo && g_pAsyncReader) {
            // Ask for the block after this one so that the reader caches ahead of the preview.
            HRESULT hr = S_OK;
            const LONGLONG ahead = SourceFrame(g_params, position + frames);
            const LONGLONG length = KwAudioStream_Length(g_stream);
            if (tKWREADBLOCK* b = AsyncRead_Request(KWREAD_PREVIEW, g_pAsyncReader, g_stream, KWREAD_IO_ASYNC,
                                                    length > 0 ? ahead % length : ahead, &hr))
                AsyncRead_Release(b);
        }
        BYTE* data = nullptr;
        if (FAILED(AudioChain_Read(g_chain, position + written, allowed, &data)) || !data) break;
        if (FAILED(KwAudio_Copy(format, static_cast<BYTE*>(buffer) + size_t(written) * align, &g_chain->outFormat,
                                data, DWORD(allowed), 1.0f)))
            break;
        written += allowed;
    }
    return written;
}

BOOL Preview_IsOpen() {
    PreviewGuard hold;
    return g_chain != nullptr;
}

LONG Preview_BuildCount() {
    PreviewGuard hold;
    return g_builds;
}
