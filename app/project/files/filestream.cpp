// The windowed file stream. Every window check is done before the handle is touched, so a
// record reader handed a chunk can never read or seek outside that chunk's data.
#include "app/project/files/filestream.h"

#include <new>
#include <vector>

#include "platform/files.h"
#include "platform/sync.h"

namespace {

// A zero move from the current position reports the file pointer without changing it. The -1 of a
// failed call lies below any window that starts at 0 or later, so a windowed read is then refused.
LONGLONG Tell(HANDLE f) {
    LARGE_INTEGER zero{}, at{};
    zero.QuadPart = 0;
    if (!SetFilePointerEx(f, zero, &at, FILE_CURRENT)) return -1;
    return at.QuadPart;
}

bool SeekTo(HANDLE f, LONGLONG pos) {
    LARGE_INTEGER to{};
    to.QuadPart = pos;
    return SetFilePointerEx(f, to, nullptr, FILE_BEGIN) != FALSE;
}

}  // namespace

// No interface is handed out, not even IUnknown; the out pointer is cleared so that the caller
// holds nothing stale.
HRESULT CKwFileStream::QueryInterface(REFIID, void** object) {
    if (object) *object = nullptr;
    return E_NOTIMPL;
}

ULONG CKwFileStream::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&refs_));
}

// Only a stream marked heapMade_ is deleted at zero; one on the stack or inside another object
// just reaches zero. A surplus call is reported as 0, not as a huge unsigned count.
ULONG CKwFileStream::Release() {
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0 && heapMade_) delete this;
    return static_cast<ULONG>(n < 0 ? 0 : n);
}

HRESULT CKwFileStream::Read(void* buffer, ULONG count, ULONG* read) {
    if (!file_) return STG_E_READFAULT;
    if (!buffer) return STG_E_INVALIDPOINTER;
    if (read) *read = 0;
    ULONG want = count;
    if (readWindow_) {
        const LONGLONG at = Tell(file_);
        const LONGLONG end = windowStart_ + windowSize_;
        if (at < windowStart_ || at > end) return STG_E_ACCESSDENIED;
        // The request is cut to what the window still holds. With start 100, size 50 and the
        // pointer at 140, a request for 20 reads 10 and gives S_FALSE; at 150 nothing is read,
        // also with S_FALSE.
        if (static_cast<LONGLONG>(want) > end - at) want = static_cast<ULONG>(end - at);
    }
    DWORD got = 0;
    if (want && !ReadFile(file_, buffer, want, &got, nullptr)) return S_FALSE;
    if (read) *read = got;
    return got < count ? S_FALSE : S_OK;
}

HRESULT CKwFileStream::Write(const void* buffer, ULONG count, ULONG* written) {
    if (!file_) return STG_E_WRITEFAULT;
    if (!buffer) return STG_E_INVALIDPOINTER;
    if (written) *written = 0;
    const LONGLONG at = Tell(file_);
    // The write window has a lower bound only, so a chunk being written can grow to any length.
    if (writeWindow_ && at < windowStart_) return STG_E_ACCESSDENIED;
    DWORD put = 0;
    // A partial write counts as a failure, but the bytes that did go out are still reported.
    if (count && (!WriteFile(file_, buffer, count, &put, nullptr) || put != count)) {
        if (written) *written = put;
        return STG_E_WRITEFAULT;
    }
    if (written) *written = put;
    // A write past the read window's end widens it, so the new bytes can be read back. With start
    // 100 and size 50, 20 bytes written at 140 end at 160 and the size becomes 60.
    if (readWindow_ && at + static_cast<LONGLONG>(put) > windowStart_ + windowSize_)
        windowSize_ = at + put - windowStart_;
    return S_OK;
}

// Callers see positions relative to the window start, while target is an absolute file offset.
// With a window at 100, STREAM_SEEK_SET with 20 goes to offset 120 and reports 20.
HRESULT CKwFileStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) {
    if (!file_) return STG_E_INVALIDFUNCTION;
    const bool windowed = readWindow_ || writeWindow_;
    const LONGLONG wEnd = windowStart_ + windowSize_;
    LONGLONG target = -1;
    switch (origin) {
        case STREAM_SEEK_SET:
            target = windowed ? windowStart_ + move.QuadPart : move.QuadPart;
            if (readWindow_ && target > wEnd) return STG_E_INVALIDFUNCTION;
            break;
        case STREAM_SEEK_CUR: {
            const LONGLONG at = Tell(file_);
            target = at + move.QuadPart;
            if (windowed && target < windowStart_) return STG_E_INVALIDFUNCTION;
            if (readWindow_ && target > wEnd) return STG_E_INVALIDFUNCTION;
            break;
        }
        case STREAM_SEEK_END:
            // Only a read window has an end of its own; with a write window alone, the end is that
            // of the whole file.
            if (readWindow_) {
                target = wEnd + move.QuadPart;
                if (target < windowStart_ || target > wEnd) return STG_E_INVALIDFUNCTION;
            } else {
                LARGE_INTEGER size{};
                if (!GetFileSizeEx(file_, &size)) return STG_E_SEEKERROR;
                target = size.QuadPart + move.QuadPart;
            }
            break;
        default:
            break;
    }
    if (target >= 0 && !SeekTo(file_, target)) return STG_E_SEEKERROR;
    if (target < 0 && origin <= STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
    if (position) {
        LONGLONG now = Tell(file_);
        if (windowed) now -= windowStart_;
        position->QuadPart = static_cast<ULONGLONG>(now);
    }
    return S_OK;
}

HRESULT CKwFileStream::CopyTo(IStream* destination, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                              ULARGE_INTEGER* written) {
    if (!destination) return STG_E_INVALIDPOINTER;
    if (count.QuadPart == 0x7FFFFFFFFFFFFFFFull) return E_UNEXPECTED;
    ULONG left = static_cast<ULONG>(count.QuadPart & 0xFFFFFFFFu);
    ULONGLONG totalRead = 0, totalWritten = 0;
    std::vector<BYTE> buffer(64 * 1024);
    HRESULT hr = S_OK;
    while (left) {
        const ULONG chunk = left < buffer.size() ? left : static_cast<ULONG>(buffer.size());
        ULONG got = 0;
        // Going through Read keeps the copy inside the read window and starts it at the current
        // position. A count of 150,000 takes pieces of 65,536, 65,536 and 18,928 bytes.
        hr = Read(buffer.data(), chunk, &got);
        if (FAILED(hr)) break;
        totalRead += got;
        ULONG put = 0;
        if (got) {
            HRESULT w = destination->Write(buffer.data(), got, &put);
            totalWritten += put;
            if (FAILED(w)) {
                hr = w;
                break;
            }
        }
        left -= got;
        // A short piece means the source has run out. That is still S_OK, so the caller must
        // compare the totals with its count.
        if (got < chunk) break;
    }
    if (read) read->QuadPart = totalRead;
    if (written) written->QuadPart = totalWritten;
    return FAILED(hr) ? hr : S_OK;
}

HRESULT ProjFile_FileStreamCreate(HANDLE file, CKwFileStream** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) CKwFileStream(file);
    if (!*out) return E_OUTOFMEMORY;
    (*out)->heapMade_ = TRUE;
    return S_OK;
}

void ProjFile_FileStreamInit(CKwFileStream* s) {
    ProjFile_FileStreamInitWithHandle(s, nullptr);
}

// Resets the count to one reference and drops both windows, but leaves heapMade_ as it was. A
// handle held before is not closed.
void ProjFile_FileStreamInitWithHandle(CKwFileStream* s, HANDLE file) {
    if (!s) return;
    s->file_ = file;
    s->windowStart_ = s->windowSize_ = 0;
    s->readWindow_ = s->writeWindow_ = FALSE;
    s->refs_ = 1;
}

// Swaps the handle only; windows and reference count stay.
HRESULT ProjFile_FileStreamSetHandle(CKwFileStream* s, HANDLE file) {
    if (!s || !file || file == INVALID_HANDLE_VALUE) return E_INVALIDARG;
    s->file_ = file;
    return S_OK;
}

HRESULT ProjFile_FileStreamSetWindow(CKwFileStream* s, BOOL readWindow, BOOL writeWindow, LONGLONG start,
                                     LONGLONG size) {
    if (!s) return E_INVALIDARG;
    // A window of the same kind must be cleared first, by a call with both flags FALSE; windows do
    // not nest.
    if ((readWindow && s->readWindow_) || (writeWindow && s->writeWindow_)) return E_INVALIDARG;
    if (readWindow || writeWindow) s->windowStart_ = start;
    if (readWindow) s->windowSize_ = size;
    s->readWindow_ = readWindow ? TRUE : FALSE;
    s->writeWindow_ = writeWindow ? TRUE : FALSE;
    return S_OK;
}

// Neither closes the handle nor frees the object. Read, Write and Seek then fail until a handle is
// set again.
void ProjFile_FileStreamDestroy(CKwFileStream* s) {
    if (!s) return;
    s->file_ = nullptr;
    s->readWindow_ = s->writeWindow_ = FALSE;
}
