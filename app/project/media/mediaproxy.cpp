// Audio proxies: the names beside the media or in the proxy folder, the check of the private
// chunk against the media's time and the stream's format, the render job on the worker that
// writes the Wave64 file and appends the chunk, and the switch of a stream to its proxy.
// A stale, foreign or damaged proxy is never played: it is rendered again.
#include "app/project/media/mediaproxy.h"

#include <cstring>
#include <new>
#include <vector>

#include "app/project/media/bgops.h"
#include "app/project/media/mediapool.h"
#include "app/base/prefs.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "kernel/audio/convert.h"
#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/printf.h"
#include "kernel/media/chunks/riff64.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/text.h"

namespace {

// Change bit that Media_SwitchStreamToProxy hands to Project_SetChanged, and only when the switch
// succeeded.
constexpr DWORD kChgProxy = 0x400;
// Frames moved per pass of the render loop. Cancellation is tested and progress reported once per
// piece, so at 48000 Hz a cancel waits for about 0.17 s of audio at most, plus the time to write
// it.
constexpr DWORD kFramesPerPiece = 8192;

// The chunk is kept as raw bytes, not as a struct with fields, so compiler padding can't change
// the file layout. The fields end at byte 20, so KWPROXY_CHUNK_SIZE must not be smaller than that.
struct ProxyChunk {
    BYTE bytes[KWPROXY_CHUNK_SIZE];
};

// Byte-wise little-endian access is needed because the sample rate sits at offset 14, which is not
// aligned for a 32-bit value.
constexpr auto& Put16 = kwbytes::PutLE16;
constexpr auto& Put32 = kwbytes::PutLE32;
constexpr auto& Get16 = kwbytes::GetLE16;
constexpr auto& Get32 = kwbytes::GetLE32;

const WAVEFORMATEX* StreamFormat(const tKWMEDIASTREAM* s) {
    return reinterpret_cast<const WAVEFORMATEX*>(s->format);
}

// Layout: 0 the constant 1, 4 and 8 the media's file time, 12 channels, 14 sample rate, 18 bits
// per sample. A 16-bit stereo stream at 48000 Hz stores 2, 48000 and 16. Bytes after the fields
// stay zero. ReadChunk, RewriteChunkTime and Media_CheckProxy use the same offsets, so a change
// here must be made in all of them.
ProxyChunk MakeChunk(const tKWMEDIA* m, const tKWMEDIASTREAM* s) {
    ProxyChunk c{};
    const WAVEFORMATEX* wfx = StreamFormat(s);
    Put32(c.bytes, 1);
    Put32(c.bytes + 4, m->fileTime.dwLowDateTime);
    Put32(c.bytes + 8, m->fileTime.dwHighDateTime);
    Put16(c.bytes + 12, wfx->nChannels);
    Put32(c.bytes + 14, wfx->nSamplesPerSec);
    Put16(c.bytes + 18, wfx->wBitsPerSample);
    return c;
}

// Gives the number used in proxy file names: the position among audio streams, not among all
// streams. With video at 0 and audio at 1 and 2, the last stream gets 1. The loops below count the
// same way, and a difference would pair a stream with another stream's file.
LONG AudioIndexOf(const tKWMEDIASTREAM* s) {
    LONG n = 0;
    for (LONG i = 0; i < Media_GetStreamCount(s->media); ++i) {
        const tKWMEDIASTREAM* o = Media_GetStream(s->media, i);
        if (o == s) return n;
        if (o->type == KWSTREAM_AUDIO) ++n;
    }
    return -1;
}

// Sharing only for reading makes the open fail while another handle has write access, so a proxy
// still being written is not picked up.
HANDLE OpenForRead(const char* name) {
    return CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Reads and checks the private chunk of an open proxy file.
HRESULT ReadChunk(HANDLE f, ProxyChunk* out) {
    GUID form{};
    if (FAILED(riff64_ReadFileID(f, nullptr, &form)) || !(form == KWGUID_W64_WAVE)) return KWPROXY_E_NOTPROXY;
    ULONGLONG size = 0;
    // A failed search returns its own error, while a wrong form, short chunk or wrong first field
    // becomes KWPROXY_E_NOTPROXY. A chunk longer than expected is accepted, and only its first
    // KWPROXY_CHUNK_SIZE bytes are read.
    HRESULT hr = riff64_FindChunkHeaderInRIFF(f, KWGUID_PROXY_CHUNK, &size, nullptr);
    if (FAILED(hr)) return hr;
    if (size < KWPROXY_CHUNK_SIZE) return KWPROXY_E_NOTPROXY;
    if (FAILED(riff64_ReadData(f, out->bytes, KWPROXY_CHUNK_SIZE))) return KWPROXY_E_NOTPROXY;
    if (Get32(out->bytes) != 1) return KWPROXY_E_NOTPROXY;
    return S_OK;
}

// Appends the private chunk after the last one and sets the Wave64 size to the new end.
HRESULT AppendChunk(const char* name, const ProxyChunk& c) {
    // Opened with no sharing, so the renderer's own handle must be gone first. RenderProxy closes
    // and releases its output before it calls this.
    HANDLE f = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return static_cast<HRESULT>(0x8004E006);
    HRESULT hr = S_OK;
    LONGLONG end = KwSetFilePointer64(f, 0, FILE_END);
    if (end < 0) hr = E_FAIL;
    // Chunks in a Wave64 file start on 8-byte boundaries. An end at 1001 gives 1001 & 7 = 1, so 7
    // zero bytes bring it to 1008.
    if (SUCCEEDED(hr) && (end & 7)) {
        const BYTE zeros[8] = {};
        DWORD put = 0;
        if (!WriteFile(f, zeros, DWORD(8 - (end & 7)), &put, nullptr)) hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) hr = riff64_WriteChunkToFile(f, KWGUID_PROXY_CHUNK, c.bytes, KWPROXY_CHUNK_SIZE);
    if (SUCCEEDED(hr)) {
        // The end is measured again because the padding and the new chunk moved it. The 24 bytes
        // taken off are the leading 16-byte GUID and its 8-byte size field, so a file of 1048
        // bytes passes 1024.
        end = KwSetFilePointer64(f, 0, FILE_END);
        hr = end > 24 ? riff64_SetRIFFSize(f, ULONGLONG(end) - 24) : E_FAIL;
    }
    CloseHandle(f);
    return hr;
}

// Rewrites the stored media time of an existing proxy chunk in place.
HRESULT RewriteChunkTime(const char* name, const FILETIME& t) {
    HANDLE f = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return static_cast<HRESULT>(0x8004E00A);
    ProxyChunk c{};
    // The full check runs before anything is written, so a file that is not a proxy is left
    // untouched.
    HRESULT hr = ReadChunk(f, &c);
    ULONGLONG size = 0;
    LONGLONG at = -1;
    // Found again to know where its data starts (reading may have moved past the padding).
    if (SUCCEEDED(hr)) hr = riff64_FindChunkHeaderInRIFF(f, KWGUID_PROXY_CHUNK, &size, nullptr);
    // Skips the chunk's first field, leaving the file pointer at the stored time, where the 8-byte
    // write below lands. The format fields from offset 12 on keep their values.
    if (SUCCEEDED(hr)) at = KwSetFilePointer64(f, 4, FILE_CURRENT);
    if (SUCCEEDED(hr)) {
        BYTE b[8];
        Put32(b, t.dwLowDateTime);
        Put32(b + 4, t.dwHighDateTime);
        DWORD put = 0;
        if (at < 0 || !WriteFile(f, b, 8, &put, nullptr) || put != 8) hr = E_FAIL;
    }
    CloseHandle(f);
    return hr;
}

// Makes an empty file to prove that the place is writable, first beside the media and then in the
// proxy folder. The renderer later writes to the chosen name. CREATE_ALWAYS empties a proxy
// already there, so this may run only once a new render is decided.
HRESULT CreateProxyFile(const tKWMEDIA* m, LONG n, char* name) {
    if (Media_ProxyNameBeside(m, n, name)) {
        HANDLE f = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (f != INVALID_HANDLE_VALUE) {
            CloseHandle(f);
            return S_OK;
        }
    }
    DWORD err = GetLastError();
    if (Media_ProxyNameInFolder(m, n, name)) {
        HANDLE f = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (f != INVALID_HANDLE_VALUE) {
            CloseHandle(f);
            return S_OK;
        }
        err = GetLastError();
    }
    // An empty name tells the caller that there is no file to delete.
    name[0] = 0;
    return err ? HRESULT_FROM_WIN32(err) : static_cast<HRESULT>(0x8004E006);
}

// Free space of the proxy's drive against the stream's PCM size (KB), with 1 KB to spare.
HRESULT CheckSpace(const tKWMEDIASTREAM* s, const char* name) {
    char folder[KW_NAME_MAX];
    KwStrCopyN(folder, name, sizeof(folder));
    // Cuts the name after its last separator, leaving the folder. A bare file name leaves nothing,
    // and the current directory is asked instead.
    folder[Media_BaseName(name) - name] = 0;
    ULARGE_INTEGER avail{};
    // When the free space can't be read the render goes ahead, and a full disk then shows up as a
    // write error.
    if (!GetDiskFreeSpaceExA(folder[0] ? folder : ".", &avail, nullptr, nullptr)) return S_OK;
    const WAVEFORMATEX* wfx = StreamFormat(s);
    const ULONGLONG byteRate = ULONGLONG(wfx->nSamplesPerSec) * wfx->nChannels * (wfx->wBitsPerSample / 8);
    // Whole seconds and the remainder are multiplied separately to keep the products small. For
    // 2.5 s of 16-bit stereo at 44100 Hz the byte rate is 176400: 2 s give 344 KB, the other half
    // second 86 KB, together 430. With the spare KB, less than 431 KB free is refused. A negative
    // length counts as zero.
    const ULONGLONG neededKB = ULONGLONG(s->length > 0 ? s->length : 0) / 10000000ull * byteRate / 1024 +
                               ULONGLONG(s->length > 0 ? s->length : 0) % 10000000ull * byteRate / 10000000ull / 1024;
    return avail.QuadPart / 1024 < neededKB + 1 ? KWPROXY_E_DISKSPACE : S_OK;
}

// Everything one render needs. The format, properties and chunk are copies taken when the job is
// queued, so the chunk carries the media time of that moment; if the media's time changes during
// the render, Media_CheckProxy finds the proxy stale. The job holds one renderer reference and one
// use count in the process-wide pool, both given back in ProxyComplete.
struct ProxyJob : BackgroundJob {
    tKWPROJECT* project;
    tKWMEDIA* media;
    tKWMEDIASTREAM* stream;
    IKwRenderFileClass* renderer;
    LONG index;
    ProxyChunk chunk;
    WAVEFORMATEX source;
    BYTE props[32];
};

// Runs as phase 0 of the job: sets the renderer to PCM, copies the media's audio piece by piece,
// and appends the private chunk last. A file left behind by an interrupted render therefore has no
// chunk, and ReadChunk rejects it.
HRESULT RenderProxy(ProxyJob* job) {
    BackgroundJob* base = job;
    WAVEFORMATEX pcm{};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    pcm.nChannels = job->source.nChannels;
    pcm.nSamplesPerSec = job->source.nSamplesPerSec;
    pcm.wBitsPerSample = job->source.wBitsPerSample;
    // Channels, rate and bit depth follow the source, and only the tag becomes PCM. 16-bit stereo
    // gives 4 bytes per frame, and 192000 bytes per second at 48000 Hz. Under 8 bits per sample
    // the frame size comes out as 0 and is refused below.
    pcm.nBlockAlign = WORD(pcm.wBitsPerSample / 8 * pcm.nChannels);
    pcm.nAvgBytesPerSec = pcm.nBlockAlign * pcm.nSamplesPerSec;
    if (!pcm.nBlockAlign || !pcm.nSamplesPerSec) return KWFIO_E_MEDIATYPE;

    tKWFIOFORMAT* record = nullptr;
    HRESULT hr = job->renderer->GetFormat(&record);
    if (FAILED(hr)) return hr;
    if (!record->audio) {
        job->renderer->FreeFormat(record);
        return E_UNEXPECTED;
    }
    record->audio->wfx = pcm;
    std::memcpy(record->audio->settings, job->props, sizeof(job->props));
    hr = job->renderer->SetFormat(record);
    job->renderer->FreeFormat(record);
    if (FAILED(hr)) return hr;

    WCHAR wide[KW_NAME_MAX];
    if (!MultiByteToWideChar(CP_ACP, 0, base->path, -1, wide, KW_NAME_MAX)) return E_INVALIDARG;
    IKwReadAudioStream* in = nullptr;
    hr = Media_GetAudioStreamInterface(job->stream, &in);
    if (FAILED(hr)) return hr;
    // From here on errors are carried in hr instead of returned, so that the reader and the output
    // are released at the end. Space is checked before the renderer starts writing.
    hr = CheckSpace(job->stream, base->path);
    IKwRenderFile* out = nullptr;
    if (SUCCEEDED(hr)) hr = job->renderer->CreateRenderFile(wide, &out);
    ULONGLONG total = 0;
    if (SUCCEEDED(hr)) hr = in->GetLength(&total);
    const WAVEFORMATEX src = job->source;
    std::vector<BYTE> a(size_t(kFramesPerPiece) * (src.nBlockAlign ? src.nBlockAlign : 1));
    std::vector<BYTE> b(size_t(kFramesPerPiece) * pcm.nBlockAlign);
    // Source frames that are already PCM of the same size are written straight from the read
    // buffer. 32-bit float has the same frame size but another tag, so it still goes through the
    // conversion.
    const bool same = src.wFormatTag == WAVE_FORMAT_PCM && src.nBlockAlign == pcm.nBlockAlign;
    for (ULONGLONG at = 0; SUCCEEDED(hr) && at < total;) {
        if (BgOps_IsCancelled(base)) {
            hr = KWBGJOB_E_CANCELLED;
            break;
        }
        // The last piece is cut to what is left: 20000 frames are asked for as 8192, 8192 and
        // 3616.
        const DWORD want = DWORD(total - at < kFramesPerPiece ? total - at : kFramesPerPiece);
        DWORD got = 0;
        hr = in->ReadFrames(at, want, a.data(), DWORD(a.size()), &got);
        // A read that succeeds with no frames before the end would keep the loop from advancing,
        // so it counts as an error.
        if (SUCCEEDED(hr) && got == 0) hr = static_cast<HRESULT>(0x8004E008);
        if (SUCCEEDED(hr) && !same) hr = KwAudio_Copy(&pcm, b.data(), &src, a.data(), got, 1.0f);
        if (SUCCEEDED(hr)) hr = out->WriteFrames(same ? a.data() : b.data(), got);
        // Advances by the frames actually read, so a short read is continued from where it
        // stopped.
        at += got;
        BgOps_SetProgress(base, LONG(at * 100 / total));
    }
    in->Release();
    // The output is closed even after an error or a cancel, so that the file can be deleted. A
    // close error is reported only if nothing failed earlier.
    if (out) {
        const HRESULT closed = out->Close();
        if (SUCCEEDED(hr)) hr = closed;
        out->Release();
    }
    if (SUCCEEDED(hr)) hr = AppendChunk(base->path, job->chunk);
    return hr;
}

// Ends the job on both outcomes. The switch to the proxy can itself fail, and hr then takes the
// failure path although the render succeeded.
void ProxyComplete(ProxyJob* job, HRESULT hr) {
    BackgroundJob* base = job;
    tKWMEDIASTREAM* s = job->stream;
    tKWPROJECT* p = job->project;
    if (SUCCEEDED(hr)) {
        hr = Media_SwitchStreamToProxy(p, s, base->path, FALSE);
        if (p) {
            Project_Lock(p, 1);
            Project_MarkTracksWithEvents(p, job->media);
            Project_UpdateLength(p, FALSE);
            Project_Unlock(p, 1);
        }
    }
    // This bit keeps later automatic builds from trying the stream again; Media_BuildAudioProxy
    // passes over it unless rebuildFailed is set.
    if (FAILED(hr))
        s->flags |= KWSTREAM_PROXYFAILED;
    else
        s->flags &= ~KWSTREAM_PROXYFAILED;
    s->flags &= ~KWSTREAM_PROXYBUILD;
    job->renderer->Release();
    if (FAILED(hr)) {
        // A partial or foreign file must never be taken for a proxy.
        DeleteFileA(base->path);
        // A stream that was only advised to use a proxy, and can be opened, goes back to playing
        // from the media. One that needs a proxy, or can't be opened, stays unusable.
        if (!(s->flags & KWSTREAM_ADVISEPROXY) || (s->flags & KWSTREAM_CANNOTOPEN)) {
            s->flags |= KWSTREAM_UNUSABLE;
        } else {
            if (p) Project_Lock(p, 1);
            s->flags &= ~(KWSTREAM_UNUSABLE | KWSTREAM_CANNOTOPEN | KWSTREAM_ONPROXY);
            if (p) {
                Project_MarkTracksWithEvents(p, job->media);
                Project_Unlock(p, 1);
            }
        }
        UiDirty_Or(kUiDirtyMedia);
    }
    // Gives back the use count taken when the job was set up. It comes last because the code above
    // still uses the media and its stream.
    if (tKWMEDIAPOOL* global = MediaPool_GetGlobal()) MediaPool_Release(global, job->media, FALSE, nullptr);
}

// Phase 0 renders, and any other phase finishes the job with base->result. The cast holds because
// this function is set only on jobs allocated as ProxyJob.
HRESULT ProxyJobWork(BackgroundJob* base, LONG phase) {
    auto* job = static_cast<ProxyJob*>(base);
    if (phase == 0) return RenderProxy(job);
    ProxyComplete(job, base->result);
    return base->result;
}

void ProxyJobText(BackgroundJob* base, char* buffer, int size) {
    KwPrintFN(buffer, size, "Building audio proxy for %s", Media_BaseName(base->path));
}

}  // namespace

// The media's extension stays in the name, so take.wav and take.aif get take.wav.kwap0 and
// take.aif.kwap0. A name that fills the buffer is treated as cut off and refused, since it could
// point to another file.
bool Media_ProxyNameBeside(const tKWMEDIA* m, LONG n, char* name) {
    const int len = KwPrintFN(name, KW_NAME_MAX, "%s.kwap%d", m->fileName, int(n));
    if (len < 0 || len >= KW_NAME_MAX - 1) {
        name[0] = 0;
        return false;
    }
    return true;
}

// The folder and base name are joined without a separator, so the preference must end with one. An
// empty preference means no proxy folder, and the name comes back empty.
bool Media_ProxyNameInFolder(const tKWMEDIA* m, LONG n, char* name) {
    const char* folder = Prefs_Get()->proxyFolder;
    name[0] = 0;
    if (!folder[0]) return false;
    const int len = KwPrintFN(name, KW_NAME_MAX, "%s%s.kwap%d", folder, Media_BaseName(m->fileName), int(n));
    if (len < 0 || len >= KW_NAME_MAX - 1) {
        name[0] = 0;
        return false;
    }
    return true;
}

// Returns 0 for a current proxy, 1 for one whose time or format differs, and a failure code when
// no file opens or the chunk is bad. Because 1 also passes SUCCEEDED, callers must compare with 0.
// The folder is tried only when the file beside the media can't be opened, so a stale file there
// hides a good one in the folder.
HRESULT Media_CheckProxy(tKWMEDIASTREAM* s, LONG n, tKWMEDIA* m, char* name) {
    if (!s || !m || !name) return E_POINTER;
    HANDLE f = INVALID_HANDLE_VALUE;
    if (Media_ProxyNameBeside(m, n, name)) f = OpenForRead(name);
    if (f == INVALID_HANDLE_VALUE && Media_ProxyNameInFolder(m, n, name)) f = OpenForRead(name);
    if (f == INVALID_HANDLE_VALUE) {
        name[0] = 0;
        return static_cast<HRESULT>(0x8004E00A);
    }
    ProxyChunk c{};
    const HRESULT hr = ReadChunk(f, &c);
    CloseHandle(f);
    if (FAILED(hr)) return hr;
    const WAVEFORMATEX* wfx = StreamFormat(s);
    const bool same = Get32(c.bytes + 4) == m->fileTime.dwLowDateTime &&
                      Get32(c.bytes + 8) == m->fileTime.dwHighDateTime && Get16(c.bytes + 12) == wfx->nChannels &&
                      Get32(c.bytes + 14) == wfx->nSamplesPerSec && Get16(c.bytes + 18) == wfx->wBitsPerSample;
    return same ? 0 : 1;
}

// The name is worked out again from the media's name and the stream's audio number, in the same
// order as in Media_CheckProxy.
HRESULT Media_GetProxyName(tKWMEDIASTREAM* s, char* buffer, DWORD size) {
    if (size < 1) return E_INVALIDARG;
    if (!buffer) return E_POINTER;
    buffer[0] = 0;
    if (!s || !(s->flags & KWSTREAM_ONPROXY) || !s->proxyReader) return E_FAIL;
    char name[KW_NAME_MAX];
    const LONG n = AudioIndexOf(s);
    HANDLE f = INVALID_HANDLE_VALUE;
    if (Media_ProxyNameBeside(s->media, n, name)) f = OpenForRead(name);
    if (f == INVALID_HANDLE_VALUE && Media_ProxyNameInFolder(s->media, n, name)) f = OpenForRead(name);
    if (f == INVALID_HANDLE_VALUE) return E_FAIL;
    CloseHandle(f);
    // The size must leave room for the terminator: a name of 20 characters needs 21. On failure
    // the buffer stays an empty string.
    if (std::strlen(name) >= size) return E_INVALIDARG;
    KwStrCopyN(buffer, name, int(size));
    return S_OK;
}

// Returns 1 when the proxies in use are all current, or none is in use, and 0 at the first that is
// stale, damaged or gone.
HRESULT Media_CheckAudioProxies(tKWMEDIA* m) {
    if (!m) return E_POINTER;
    HRESULT last = 1;
    LONG n = 0;
    for (LONG i = 0; i < Media_GetStreamCount(m); ++i) {
        tKWMEDIASTREAM* s = Media_GetStream(m, i);
        if (s->type != KWSTREAM_AUDIO) continue;
        // Counted before the proxy test, because streams without a proxy also take up a number.
        const LONG index = n++;
        if (!(s->flags & KWSTREAM_ONPROXY)) continue;
        char name[KW_NAME_MAX];
        last = Media_CheckProxy(s, index, m, name) == 0 ? 1 : 0;
        if (!last) return 0;
    }
    return last;
}

// Keeps the proxies in use after the media's file time has changed: it refreshes the time held by
// the media and stamps that into each chunk, without rendering or comparing audio.
HRESULT Media_RefreshAudioStreams(tKWMEDIA* m) {
    if (!m) return E_POINTER;
    HRESULT hr = Media_CheckFileTime(m);
    if (FAILED(hr)) return hr;
    LONG n = 0;
    for (LONG i = 0; i < Media_GetStreamCount(m); ++i) {
        tKWMEDIASTREAM* s = Media_GetStream(m, i);
        if (s->type != KWSTREAM_AUDIO) continue;
        const LONG index = n++;
        if (!(s->flags & KWSTREAM_ONPROXY)) continue;
        // The reader is let go first, because RewriteChunkTime opens the file without sharing and
        // fails while another handle is open.
        Media_CloseStream(s);
        if (s->proxyReader) s->proxyReader->Release();
        s->proxyReader = nullptr;
        char name[KW_NAME_MAX];
        HANDLE f = INVALID_HANDLE_VALUE;
        if (Media_ProxyNameBeside(m, index, name)) f = OpenForRead(name);
        if (f == INVALID_HANDLE_VALUE && Media_ProxyNameInFolder(m, index, name)) f = OpenForRead(name);
        if (f == INVALID_HANDLE_VALUE) continue;
        CloseHandle(f);
        hr = RewriteChunkTime(name, m->fileTime);
        if (FAILED(hr)) return hr;
        // The proxy stays in use: opened again from its (now current) file.
        IKwFileIOManager* manager = Media_GetFileIOManager();
        WCHAR wide[KW_NAME_MAX];
        if (manager && MultiByteToWideChar(CP_ACP, 0, name, -1, wide, KW_NAME_MAX))
            manager->OpenFile(wide, &s->proxyReader);
    }
    return S_OK;
}

// Swaps the stream's source under the project lock: closes the old reader, opens the proxy, checks
// that its stream 0 is audio and sets the stream up again. On failure the proxy bit is taken back
// and the stream marked as one that can't be opened, which also keeps Media_BuildAudioProxy from
// queuing it.
HRESULT Media_SwitchStreamToProxy(tKWPROJECT* p, tKWMEDIASTREAM* s, const char* proxy, BOOL) {
    if (!s || !proxy) return E_POINTER;
    tKWMEDIA* m = s->media;
    IKwFileIOManager* manager = Media_GetFileIOManager();
    if (p) Project_Lock(p, 1);
    Media_CloseStream(s);
    if (s->proxyReader) s->proxyReader->Release();
    s->proxyReader = nullptr;
    s->flags |= KWSTREAM_ONPROXY;
    WCHAR wide[KW_NAME_MAX];
    HRESULT hr = manager ? S_OK : E_FAIL;
    if (SUCCEEDED(hr) && !MultiByteToWideChar(CP_ACP, 0, proxy, -1, wide, KW_NAME_MAX)) hr = E_INVALIDARG;
    if (SUCCEEDED(hr)) hr = manager->OpenFile(wide, &s->proxyReader);
    DWORD type = 0;
    WAVEFORMATEX wfx{};
    if (SUCCEEDED(hr)) hr = s->proxyReader->GetStreamInfo(0, &type, &wfx);
    if (SUCCEEDED(hr) && type != KWFIO_STREAM_AUDIO) hr = E_FAIL;
    if (SUCCEEDED(hr)) hr = Media_SetUpAudioStream(m, s);
    m->flags |= KWMEDIA_USED | KWMEDIA_CHANGED;
    if (FAILED(hr)) {
        if (s->proxyReader) s->proxyReader->Release();
        s->proxyReader = nullptr;
        s->flags = (s->flags & ~KWSTREAM_ONPROXY) | KWSTREAM_CANNOTOPEN;
    } else if (p) {
        Project_SetChanged(p, kChgProxy);
    }
    // Done on both outcomes, since a failed switch also changes what the tracks can play.
    if (p) {
        Project_MarkTracksWithEvents(p, m);
        Project_UpdateLength(p, FALSE);
        Project_Unlock(p, 1);
    }
    UiDirty_Or((kUiDirtyMediaPool | kUiDirtyMedia));
    return hr;
}

// For each audio stream that needs or is advised a proxy, switches to a current one or queues a
// render. It returns S_OK without doing anything when proxies are turned off or the media is
// offline. Renders finish later in ProxyComplete, so S_OK does not mean that the proxies exist.
HRESULT Media_BuildAudioProxy(tKWPROJECT* p, tKWMEDIA* m, BOOL rebuildFailed) {
    if (!m) return E_POINTER;
    if (!Prefs_Get()->createAudioProxyFiles || (m->flags & KWMEDIA_OFFLINE)) return S_OK;
    IKwFileIOManager* manager = Media_GetFileIOManager();
    HRESULT hr = S_OK;
    bool madeJob = false;
    LONG n = -1;
    for (LONG i = 0; i < Media_GetStreamCount(m) && SUCCEEDED(hr); ++i) {
        tKWMEDIASTREAM* s = Media_GetStream(m, i);
        if (s->type != KWSTREAM_AUDIO) continue;
        // Counted before the tests below, so a skipped stream still uses up its number in the file
        // names.
        ++n;
        if (s->flags & (KWSTREAM_CANNOTOPEN | KWSTREAM_PROXYBUILD)) continue;
        if (!(s->flags & (KWSTREAM_NEEDSPROXY | KWSTREAM_ADVISEPROXY))) continue;
        if ((s->flags & KWSTREAM_PROXYFAILED) && !rebuildFailed) continue;
        if (m->memHeld) continue;
        if (p) Project_Lock(p, 1);
        // The stream stays unusable until a switch or ProxyComplete settles its state.
        s->flags |= KWSTREAM_UNUSABLE;
        if (p) Project_Unlock(p, 1);
        char name[KW_NAME_MAX];
        if (Media_CheckProxy(s, n, m, name) == 0) {
            Media_SwitchStreamToProxy(p, s, name, TRUE);
            continue;
        }
        // Reads from the media itself while the proxy is rendered from it.
        if (s->flags & KWSTREAM_ONPROXY) {
            Media_CloseStream(s);
            if (s->proxyReader) s->proxyReader->Release();
            s->proxyReader = nullptr;
            s->flags &= ~KWSTREAM_ONPROXY;
        }
        auto* job = BgOps_AllocJobOf<ProxyJob>();
        if (!job) {
            hr = E_OUTOFMEMORY;
            break;
        }
        if (p) Project_Lock(p, 1);
        // Set before the job is queued, so that another call passes over this stream instead of
        // starting a second render to the same file.
        s->flags |= KWSTREAM_PROXYBUILD;
        if (p) Project_Unlock(p, 1);
        job->project = p;
        job->media = m;
        job->stream = s;
        job->index = n;
        job->chunk = MakeChunk(m, s);
        // 18 bytes are the plain WAVEFORMATEX up to and including cbSize. Any extra format bytes
        // are not copied, so cbSize is set to 0 to match.
        std::memcpy(&job->source, s->format, 18);
        job->source.cbSize = 0;
        std::memcpy(job->props, s->props, sizeof(job->props));
        job->work = ProxyJobWork;
        job->text = ProxyJobText;
        job->flags = KWBGJOB_SYNC | KWBGJOB_PATH;
        job->error_op = 34;
        tKWMEDIAPOOL* global = MediaPool_GetGlobal();
        // The job keeps bare pointers to the media and its stream, and this use count stands for
        // them until the job ends.
        if (global) MediaPool_AddRef(global, m);
        hr = CreateProxyFile(m, n, job->path);
        if (SUCCEEDED(hr)) hr = manager ? manager->FindRendererByExtension(&job->renderer, u"W64") : E_FAIL;
        if (SUCCEEDED(hr) && !job->renderer) hr = E_FAIL;
        if (SUCCEEDED(hr)) hr = BgOps_QueueJob(job);
        // ProxyComplete won't run for a job that was not queued, so everything taken so far is
        // undone here. The job is freed last because its renderer and path are still read. The
        // renderer test relies on a new job starting with a null pointer, as CreateProxyFile may
        // fail before one is found.
        if (FAILED(hr)) {
            s->flags = (s->flags & ~KWSTREAM_PROXYBUILD) | KWSTREAM_UNUSABLE;
            if (job->renderer) job->renderer->Release();
            if (job->path[0]) DeleteFileA(job->path);
            if (global) MediaPool_Release(global, m, FALSE, nullptr);
            BgOps_FreeJob(job);
            break;
        }
        madeJob = true;
    }
    if (madeJob && p) {
        Project_Lock(p, 1);
        Project_MarkTracksWithEvents(p, nullptr);
        Project_Unlock(p, 1);
    }
    if (m->flags & KWMEDIA_PROXYREQ) {
        m->flags &= ~KWMEDIA_PROXYREQ;
        UiDirty_Or(kUiDirtyMedia);
    }
    return hr;
}

HRESULT Project_BuildAudioProxies(tKWPROJECT* p) {
    if (!p) return E_POINTER;
    tKWMEDIAPOOL* pool = &p->mediaPool;
    HRESULT hr = S_OK;
    for (MediaPoolNode* n = MediaPool_FirstNode(pool); !MediaPool_IsEnd(n) && SUCCEEDED(hr);
         n = MediaPool_NextNode(n)) {
        // The use count pins the node while the lock is released, so that it can still be used to
        // find the next one. The lock is not held across Media_BuildAudioProxy, which takes it
        // itself. The first failure ends the walk.
        Project_Lock(p, 1);
        MediaPool_AddRefNode(pool, n);
        Project_Unlock(p, 1);
        hr = Media_BuildAudioProxy(p, n->media, FALSE);
        Project_Lock(p, 1);
        MediaPool_ReleaseNode(pool, n, FALSE, nullptr);
        Project_Unlock(p, 1);
    }
    return hr;
}

// Looks in the process-wide pool and passes TRUE, so a stream whose proxy failed before is tried
// again.
HRESULT Media_BuildAudioProxyById(tKWPROJECT* p, LONG mediaId) {
    tKWMEDIA* m = nullptr;
    HRESULT hr = MediaPool_FindMediaById(MediaPool_GetGlobal(), mediaId, &m);
    if (FAILED(hr)) return hr;
    return Media_BuildAudioProxy(p, m, TRUE);
}

// Type 0 loads whatever the media, even a null one; type 1 loads only a usable audio stream within
// the limit; other types never load.
BOOL Media_ShouldLoadIntoMemory(LONG trackType, const tKWMEDIA* m) {
    if (trackType == 0) return TRUE;
    if (trackType != 1 || !m) return FALSE;
    const tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    if (!s || (m->flags & KWMEDIA_OFFLINE) || (s->flags & (KWSTREAM_UNUSABLE | KWSTREAM_CANNOTOPEN))) return FALSE;
    // Both sides are in 100-ns units, whatever the preference's name says. With a limit of
    // 100000000, a stream of exactly 10 s still loads.
    return s->length <= Prefs_Get()->ramOneShotThresholdNanos ? TRUE : FALSE;
}
