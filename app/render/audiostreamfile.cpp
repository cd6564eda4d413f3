// Audio streams of uncompressed media files: header probing through the chunk readers, then
// positioned reads of whole frames from the data chunk with every size checked against the
// file. Hostile headers give errors, never reads outside the data chunk.
#include "app/render/audiostreamfile.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "kernel/media/chunks/wavsetup.h"
#include "platform/files.h"
#include "platform/handle.h"

namespace {

// Serves one open media file as whole frames, through two handles on the same file: `file_` for
// the blocking reads of ReadFrames, `overlapped_` lent out through OverlappedFile(). Format,
// length and data offset are fixed at construction, so the getters take no lock; `lock_` guards
// the file position of `file_`.
class FileAudioStream final : public IKwReadAudioStream, public IKwAudioStreamFileAccess {
public:
    FileAudioStream(HANDLE file, HANDLE overlapped, const WAVEFORMATEX& wfx, LONGLONG frames, ULONGLONG dataOffset,
                    const char* path)
        : file_(file), overlapped_(overlapped), wfx_(wfx), frames_(frames), dataOffset_(dataOffset), path_(path) {
        InitializeCriticalSection(&lock_);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // The file-access side has no interface id here, so it is reached by dynamic_cast and not
        // through this call.
        if (!(iid == IID_IUnknown) && !(iid == IID_IKwReadAudioStream)) return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IKwReadAudioStream*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        // `n` is a local copy because the object, `refs_` included, is gone after the delete.
        return ULONG(n);
    }
    HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* format) override {
        if (!format) return E_POINTER;
        *format = wfx_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLength(ULONGLONG* frames) override {
        if (!frames) return E_POINTER;
        *frames = static_cast<ULONGLONG>(frames_);
        return S_OK;
    }

    HANDLE OverlappedFile() const override { return overlapped_; }
    ULONGLONG DataOffset() const override { return dataOffset_; }
    ULONGLONG DataBytes() const override { return ULONGLONG(frames_) * wfx_.nBlockAlign; }
    const char* FileName() const override { return path_.c_str(); }

    // A read that crosses the end is shortened: with 1000 frames, 300 asked for at 900 give 100,
    // and a read at 1000 gives S_OK with 0 frames.
    HRESULT STDMETHODCALLTYPE ReadFrames(ULONGLONG first, DWORD frames, void* dst, DWORD bufferSize,
                                         DWORD* framesRead) override {
        if (framesRead) *framesRead = 0;
        // The bound is 2^47 - 1; times a 16-bit block align, the byte position still fits a signed
        // 64-bit value.
        if (!dst || first > 0x7FFFFFFFFFFFull) return E_INVALIDARG;
        const LONGLONG position = static_cast<LONGLONG>(first);
        if (position >= frames_ || frames == 0) return S_OK;
        const LONGLONG avail = frames_ - position;
        if (frames > avail) frames = static_cast<DWORD>(avail);
        const ULONGLONG bytes = ULONGLONG(frames) * wfx_.nBlockAlign;
        // Checked after the shortening, so the buffer has to hold just the frames that remain: 100
        // frames of 4 bytes need 400, however many were asked for.
        if (bytes > 0x7FFFFFFFull || bytes > bufferSize) return E_INVALIDARG;
        // Seek and read share the handle's one file position; without the lock another thread's
        // seek could slip between them and this read would return the wrong frames.
        EnterCriticalSection(&lock_);
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(dataOffset_ + ULONGLONG(position) * wfx_.nBlockAlign);
        DWORD got = 0;
        const BOOL ok = SetFilePointerEx(file_, at, nullptr, FILE_BEGIN) &&
                        ReadFile(file_, dst, static_cast<DWORD>(bytes), &got, nullptr);
        LeaveCriticalSection(&lock_);
        // A file shorter than its header says: the missing frames are a failed read.
        if (!ok || got < bytes) return KW_E_READFAILED;
        // Set on success alone; after a failed read the count stays 0, although part of `dst` may
        // have been written.
        if (framesRead) *framesRead = frames;
        return S_OK;
    }

private:
    // Private, so the object ends through Release. This also closes the handle lent out by
    // OverlappedFile(), so its user needs a reference for as long as it uses the handle.
    ~FileAudioStream() {
        CloseHandle(file_);
        if (overlapped_ != INVALID_HANDLE_VALUE) CloseHandle(overlapped_);
        DeleteCriticalSection(&lock_);
    }
    LONG refs_ = 1;
    HANDLE file_;
    HANDLE overlapped_;
    WAVEFORMATEX wfx_;
    LONGLONG frames_;
    ULONGLONG dataOffset_;
    std::string path_;
    CRITICAL_SECTION lock_;
};

}  // namespace

// On success the caller owns the single reference the object starts with; on every failure after
// the pointer check `*out` is null.
HRESULT KwAudioStream_OpenFile(LPCSTR path, IKwReadAudioStream** out) {
    if (!out || !path) return E_POINTER;
    *out = nullptr;
    ULONGLONG frames = 0, offset = 0;
    WAVEFORMATEX* wfx = KwGetFileWfx(path, &frames, &offset);
    if (!wfx) return E_FAIL;
    WAVEFORMATEX format = *wfx;
    // Extensible records name their sample layout in the sub-format; the stages want the tag.
    if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= WAVEFORMATEXTENSIBLE_EXTRA_BYTES)
        format.wFormatTag = static_cast<WORD>(reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wfx)->SubFormat.Data1);
    // Freed after the sub-format is read, since `format` copied just the base record and not the
    // extension behind it.
    free(wfx);
    if (format.nChannels == 0 || format.nBlockAlign == 0 || format.nSamplesPerSec == 0 ||
        frames > 0x7FFFFFFFFFFFull)
        return E_FAIL;
    // The extension bytes were not copied, so the kept format must not announce any.
    format.cbSize = 0;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return E_FAIL;
    // A second handle for the reader's overlapped reads; without it the reader uses its worker.
    HANDLE overlapped = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                                    nullptr);
    *out = new (std::nothrow) FileAudioStream(file, overlapped, format, static_cast<LONGLONG>(frames), offset, path);
    if (!*out) {
        // No object took over the handles, so they are closed here.
        CloseHandle(file);
        if (overlapped != INVALID_HANDLE_VALUE) CloseHandle(overlapped);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Drops one reference; the file stays open while others hold the stream.
void KwAudioStream_Close(IKwReadAudioStream* stream) {
    if (stream) stream->Release();
}
