// Memory copies: pieces of 8192 frames read into a moveable block with room for 256 frames
// beyond the end; 16-bit PCM is kept, wider PCM becomes 32-bit float and anything else 16-bit
// PCM, so the renderer sees only two sample types.
#include "app/project/media/mediamemory.h"

#include <cstring>
#include <cstdint>
#include <mutex>

#include "kernel/audio/convert.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/memory.h"

namespace {

constexpr DWORD kPiece = 8192;

WAVEFORMATEX Target(const WAVEFORMATEX& src) {
    WAVEFORMATEX t{};
    const bool pcm = src.wFormatTag == WAVE_FORMAT_PCM;
    if (pcm && src.wBitsPerSample == 16) return src;
    t.wFormatTag = pcm && src.wBitsPerSample > 16 ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    t.wBitsPerSample = t.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? 32 : 16;
    t.nChannels = src.nChannels;
    t.nSamplesPerSec = src.nSamplesPerSec;
    t.nBlockAlign = WORD(t.wBitsPerSample / 8 * t.nChannels);
    t.nAvgBytesPerSec = t.nBlockAlign * t.nSamplesPerSec;
    return t;
}

// Guards the publishing of a media's memory copy: the background job that loads it and the
// UI thread that asks for it may meet on one media. Held only to set or read the fields,
// never across a read of the file.
std::mutex g_publish;

// A moveable zero-filled block of frames plus 256 frames of room.
HGLOBAL AllocFrames(ULONGLONG frames, WORD align) {
    const ULONGLONG bytes = (frames + 256) * align;
    if (!align || bytes > 0x7FFFFFFFull) return nullptr;
    return GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(bytes));
}

}  // namespace

namespace {

// Reads the media's audio into a new memory copy and publishes it: in place of the one held
// (a reload), or, with `keepHeld`, only while none is held (a copy another loader published
// meanwhile stays, and this one is dropped).
HRESULT LoadIntoMemory(tKWMEDIA* m, BackgroundJob* job, bool keepHeld) {
    if (!m) return E_POINTER;
    tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    if (!s) return E_FAIL;
    IKwReadAudioStream* as = nullptr;
    HRESULT hr = Media_GetAudioStreamInterface(s, &as);
    if (FAILED(hr)) return hr;
    WAVEFORMATEX src{};
    ULONGLONG frames = 0;
    hr = as->GetFormat(&src);
    if (SUCCEEDED(hr)) hr = as->GetLength(&frames);
    src.cbSize = 0;
    HGLOBAL block = SUCCEEDED(hr) ? AllocFrames(frames, src.nBlockAlign) : nullptr;
    if (SUCCEEDED(hr) && !block) hr = src.nBlockAlign ? E_OUTOFMEMORY : E_FAIL;
    BYTE* data = block ? static_cast<BYTE*>(GlobalLock(block)) : nullptr;
    for (ULONGLONG at = 0; SUCCEEDED(hr) && at < frames;) {
        if (job && BgOps_IsCancelled(job)) {
            hr = KWBGJOB_E_CANCELLED;
            break;
        }
        const DWORD want = DWORD(frames - at < kPiece ? frames - at : kPiece);
        DWORD got = 0;
        hr = as->ReadFrames(at, want, data + at * src.nBlockAlign, want * src.nBlockAlign, &got);
        if (SUCCEEDED(hr) && got == 0) hr = static_cast<HRESULT>(0x8004E008);
        at += got;
        if (job) BgOps_SetProgress(job, int32_t(at * 100 / frames));
    }
    as->Release();
    const WAVEFORMATEX dst = Target(src);
    if (SUCCEEDED(hr) && (dst.wFormatTag != src.wFormatTag || dst.wBitsPerSample != src.wBitsPerSample)) {
        HGLOBAL converted = AllocFrames(frames, dst.nBlockAlign);
        BYTE* out = converted ? static_cast<BYTE*>(GlobalLock(converted)) : nullptr;
        hr = out ? S_OK : E_OUTOFMEMORY;
        for (ULONGLONG at = 0; SUCCEEDED(hr) && at < frames; at += kPiece) {
            const DWORD n = DWORD(frames - at < kPiece ? frames - at : kPiece);
            hr = KwAudio_Copy(&dst, out + at * dst.nBlockAlign, &src, data + at * src.nBlockAlign, n, 1.0f);
        }
        if (out) GlobalUnlock(converted);
        GlobalUnlock(block);
        GlobalFree(block);
        if (FAILED(hr) && converted) GlobalFree(converted);
        block = FAILED(hr) ? nullptr : converted;
        data = nullptr;
    }
    if (data) GlobalUnlock(block);
    if (FAILED(hr)) {
        if (block) GlobalFree(block);
        return hr;
    }
    std::lock_guard<std::mutex> hold(g_publish);
    if (keepHeld && __atomic_load_n(&m->memHeld, __ATOMIC_ACQUIRE)) {
        GlobalFree(block);
        return S_OK;
    }
    Media_FreeMemoryData(m);
    m->memData = block;
    m->memAddress = GlobalLock(block);
    m->memSize = DWORD(frames * dst.nBlockAlign);
    m->memFormat = dst;
    m->memWanted = TRUE;
    // Last, with release: a thread that sees the copy held sees its fields.
    __atomic_store_n(&m->memHeld, TRUE, __ATOMIC_RELEASE);
    return S_OK;
}

}  // namespace

namespace {

// One load of a media's copy at a time: two readers of one media file at once would share its
// stream (a stripe of locks keyed by the media, so that different media load side by side).
std::mutex& LoadLockOf(const tKWMEDIA* m) {
    static std::mutex stripes[16];
    return stripes[(reinterpret_cast<uintptr_t>(m) >> 4) % 16];
}

}  // namespace

HRESULT Media_LoadIntoMemory(tKWMEDIA* m, BackgroundJob* job) {
    std::lock_guard<std::mutex> loading(LoadLockOf(m));
    return LoadIntoMemory(m, job, false);
}

HRESULT Media_GetMemoryData(tKWMEDIA* m, tKWMEDIAMEMORY* out, BackgroundJob* job) {
    if (!m || !out) return E_POINTER;
    std::memset(out, 0, sizeof(*out));
    if (!__atomic_load_n(&m->memHeld, __ATOMIC_ACQUIRE)) {
        std::lock_guard<std::mutex> loading(LoadLockOf(m));
        if (!__atomic_load_n(&m->memHeld, __ATOMIC_ACQUIRE)) {
            if (m->flags & KWMEDIA_OFFLINE) {
                HRESULT hr = Media_Open(m);
                if (FAILED(hr)) return hr;
            }
            HRESULT hr = LoadIntoMemory(m, job, true);
            if (FAILED(hr)) return hr;
        }
    }
    std::lock_guard<std::mutex> hold(g_publish);
    out->format = m->memFormat;
    out->block = m->memData;
    out->size = m->memSize;
    return S_OK;
}

DWORD Media_HeldMemoryBytes(tKWMEDIA* m) {
    if (!m) return 0;
    // The size is written with the copy it describes, under the lock that publishes both.
    std::lock_guard<std::mutex> hold(g_publish);
    return __atomic_load_n(&m->memHeld, __ATOMIC_ACQUIRE) ? m->memSize : 0;
}
