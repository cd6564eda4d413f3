// The kernel's two peak readers (a WAV/Wave64/AIFF file read straight from disk, and a block
// of samples in memory) and the per-thread buffer list. A build reads the whole stream once
// in 96 KiB pieces; views read a few pieces per redraw.
#include "kernel/media/peaks/peakreader.h"

#include <cstdlib>
#include <cstring>

#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/startup.h"
#include "kernel/media/chunks/riff64.h"
#include "kernel/media/chunks/wavsetup.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/memory.h"
#include "platform/sync.h"

namespace {

// The format record as the readers keep it: 16 bytes for PCM and float, 18 otherwise, with
// no extra bytes.
void CopyFormat(WAVEFORMATEX* dst, const WAVEFORMATEX* src) {
    std::memset(dst, 0, sizeof *dst);
    if (!src) return;
    std::memcpy(dst, src, (src->wFormatTag == 1 || src->wFormatTag == 3) ? 16 : 18);
    dst->cbSize = 0;
    // An extensible record of plain PCM or float (what tools write for 24-bit and multichannel
    // files) is that plain format: without its extra bytes it would read as no format at all.
    if (src->wFormatTag == 0xFFFE && src->cbSize >= WAVEFORMATEXTENSIBLE_EXTRA_BYTES) {
        const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(src);
        if (x->SubFormat == KSDATAFORMAT_SUBTYPE_PCM) dst->wFormatTag = 1;
        else if (x->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) dst->wFormatTag = 3;
    }
}

class StreamReader final : public CKwAudioPeakReader {
public:
    explicit StreamReader(const char* path) {
        std::strncpy(path_, path ? path : "", MAX_PATH - 1);
        ULONGLONG frames = 0, offset = 0;
        if (WAVEFORMATEX* wfx = path ? KwGetFileWfx(path, &frames, &offset) : nullptr) {
            CopyFormat(&format_, wfx);
            std::free(wfx);
            length_ = LONGLONG(frames);
            dataOffset_ = LONGLONG(offset);
            // A record that cannot describe frames is no usable format.
            if (format_.nBlockAlign == 0 || format_.nChannels == 0) format_.wFormatTag = 0;
        }
    }
    ~StreamReader() override { Close(); }

    HRESULT Open() override {
        position_ = 0;
        if (format_.wFormatTag == 0) return KWERR_PEAK_NOFORMAT;
        if (file_ != INVALID_HANDLE_VALUE) {
            position_ = -1;  // wherever the handle is, the next read seeks
            return S_OK;
        }
        file_ = CreateFileA(path_, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                            nullptr);
        if (file_ == INVALID_HANDLE_VALUE) return KWERR_PEAK_NOFORMAT;
        // Position 0 is the first frame, not the first byte of the file: a read from frame 0
        // right after opening must not hand out the header as samples.
        if (KwSetFilePointer64(file_, dataOffset_, FILE_BEGIN) != dataOffset_) position_ = -1;
        return S_OK;
    }

    HRESULT Read(LONGLONG start, LONGLONG, void* buffer, LONG frames, LONG* read) override {
        if (read) *read = 0;
        if (file_ == INVALID_HANDLE_VALUE) return KWERR_PEAK_NOFORMAT;
        if (start < 0) return KWERR_PEAK_BADSEEK;
        if (start >= length_ || frames <= 0) return S_OK;
        const LONGLONG align = format_.nBlockAlign;
        if (start != position_) {
            const LONGLONG want = dataOffset_ + start * align;
            if (KwSetFilePointer64(file_, want, FILE_BEGIN) != want) return KWERR_PEAK_BADSEEK;
            position_ = start;
        }
        LONGLONG n = length_ - start < frames ? length_ - start : frames;
        // One read of at most 2 GiB: callers read in pieces far below that.
        if (n * align > 0x7FFFFFFFLL) n = 0x7FFFFFFFLL / align;
        DWORD got = 0;
        if (!ReadFile(file_, buffer, DWORD(n * align), &got, nullptr)) {
            position_ = -1;
            return KWERR_PEAK_BADSEEK;
        }
        const LONG f = LONG(got / align);
        position_ += f;
        // A partial frame at the end of the file is not handed out; the next read seeks again.
        if (LONGLONG(got) != LONGLONG(f) * align) position_ = -1;
        if (read) *read = f;
        return S_OK;
    }

    HRESULT ReadAs(LONGLONG, LONGLONG, void*, LONG, LONG* read, const WAVEFORMATEX*) override {
        if (read) *read = 0;
        return E_NOTIMPL;
    }
    HRESULT Close() override {
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);  // the next Open seeks afresh
        file_ = INVALID_HANDLE_VALUE;
        position_ = 0;
        return S_OK;
    }
    const WAVEFORMATEX* GetFormat() override { return &format_; }
    LONG GetStreamIndex() override { return -1; }
    LONGLONG GetLength() override { return length_; }
    HRESULT GetFileName(char* buffer, int size) override {
        if (!buffer || size < 1) return E_POINTER;
        std::strncpy(buffer, path_, size_t(size) - 1);
        buffer[size - 1] = 0;
        return S_OK;
    }

private:
    char path_[MAX_PATH] = {};
    WAVEFORMATEX format_{};
    LONGLONG length_ = 0;
    LONGLONG dataOffset_ = 0;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    LONGLONG position_ = 0;
};

class MemoryReader final : public CKwAudioPeakReader {
public:
    MemoryReader(const WAVEFORMATEX* format, const void* samples, LONGLONG frames)
        : samples_(static_cast<const BYTE*>(samples)), length_(frames < 0 ? 0 : frames) {
        CopyFormat(&format_, format);
    }
    HRESULT Open() override {
        return (format_.wFormatTag == 0 || !samples_ || format_.nBlockAlign == 0) ? KWERR_PEAK_NOFORMAT : S_OK;
    }
    HRESULT Read(LONGLONG start, LONGLONG, void* buffer, LONG frames, LONG* read) override {
        if (read) *read = 0;
        if (!samples_ || format_.nBlockAlign == 0) return KWERR_PEAK_NOFORMAT;
        if (start < 0) return KWERR_PEAK_BADSEEK;
        if (start >= length_ || frames <= 0) return S_OK;
        const LONGLONG n = length_ - start < frames ? length_ - start : frames;
        std::memcpy(buffer, samples_ + start * format_.nBlockAlign, size_t(n) * format_.nBlockAlign);
        if (read) *read = LONG(n);
        return S_OK;
    }
    HRESULT ReadAs(LONGLONG, LONGLONG, void*, LONG, LONG* read, const WAVEFORMATEX*) override {
        if (read) *read = 0;
        return E_NOTIMPL;
    }
    HRESULT Close() override { return S_OK; }
    const WAVEFORMATEX* GetFormat() override { return &format_; }
    LONG GetStreamIndex() override { return -1; }
    LONGLONG GetLength() override { return length_; }
    HRESULT GetFileName(char* buffer, int size) override {
        if (!buffer || size < 1) return E_POINTER;
        std::strncpy(buffer, "::(Memory)::", size_t(size) - 1);
        buffer[size - 1] = 0;
        return S_FALSE;
    }

private:
    WAVEFORMATEX format_{};
    const BYTE* samples_;
    LONGLONG length_;
};

// The per-thread buffers: {thread id, size, buffer} items of a locked array list.
struct ThreadBufItem {
    DWORD threadId;
    DWORD size;
    void* buffer;
};

tKWLIST* g_threadBufs = nullptr;
CRITICAL_SECTION g_createLock;
bool g_createLockReady = [] {
    InitializeCriticalSection(&g_createLock);
    return true;
}();

// Frees the thread's buffer when the thread ends, as a thread detach would.
struct ThreadBufOwner {
    bool holds = false;
    ~ThreadBufOwner() {
        if (holds) KwThreadBuf_FreeCurrent();
    }
};
thread_local ThreadBufOwner t_owner;

}  // namespace

HRESULT KwAudio_CreateWaveFileStreamReader(CKwAudioPeakReader** reader, const char* path) {
    if (!reader) return E_POINTER;
    auto* r = new (std::nothrow) StreamReader(path);
    *reader = r;
    if (!r) return E_OUTOFMEMORY;
    return r->GetFormat()->wFormatTag ? S_OK : KWERR_PEAK_NOFORMAT;
}

HRESULT KwAudio_DestroyWaveFileStreamReader(CKwAudioPeakReader* reader) {
    delete reader;
    return S_OK;
}

CKwAudioPeakReader* KwAudio_CreateMemoryReader(const WAVEFORMATEX* format, const void* samples, LONGLONG frames) {
    return new (std::nothrow) MemoryReader(format, samples, frames);
}

HRESULT KwThreadBuf_CreateList() {
    EnterCriticalSection(&g_createLock);
    HRESULT hr = S_OK;
    if (!g_threadBufs) {
        hr = KwList_CreateExZ(&g_threadBufs, sizeof(ThreadBufItem), 8, 8, KWLIST_ARRAY | KWLIST_LOCKED | KWLIST_ANYTHREAD,
                              0, 0, 0);
        // The kernel's thread and process detach free what the list holds.
        if (SUCCEEDED(hr)) KwKernel_SetThreadBufferHooks(&KwThreadBuf_FreeCurrent, &KwThreadBuf_DestroyList);
    }
    LeaveCriticalSection(&g_createLock);
    return hr;
}

void* KwThreadBuf_Get(DWORD* size) {
    if (size) *size = 0;
    if (!g_threadBufs && FAILED(KwThreadBuf_CreateList())) return nullptr;
    tKWLIST* list = g_threadBufs;
    if (!list) return nullptr;
    const DWORD me = GetCurrentThreadId();
    EnterCriticalSection(&list->lock);
    void* found = nullptr;
    for (LONG i = 0; i < list->nItems; ++i) {
        auto* item = reinterpret_cast<ThreadBufItem*>(list->pItems + size_t(i) * list->cbItem);
        if (item->threadId == me) {
            found = item->buffer;
            if (size) *size = item->size;
            break;
        }
    }
    if (!found) {
        ThreadBufItem item{me, KWTHREADBUF_SIZE, GlobalAlloc(GPTR, KWTHREADBUF_SIZE)};
        if (item.buffer && SUCCEEDED(KwList_InsertList(list, -1, &item, 1))) {
            found = item.buffer;
            if (size) *size = item.size;
            t_owner.holds = true;
        } else if (item.buffer) {
            GlobalFree(item.buffer);
        }
    }
    LeaveCriticalSection(&list->lock);
    return found;
}

void KwThreadBuf_FreeCurrent() {
    tKWLIST* list = g_threadBufs;
    if (!list) return;
    const DWORD me = GetCurrentThreadId();
    EnterCriticalSection(&list->lock);
    for (LONG i = 0; i < list->nItems; ++i) {
        auto* item = reinterpret_cast<ThreadBufItem*>(list->pItems + size_t(i) * list->cbItem);
        if (item->threadId == me) {
            GlobalFree(item->buffer);
            KwList_DeleteList(list, i, 1, FALSE);
            break;
        }
    }
    LeaveCriticalSection(&list->lock);
    t_owner.holds = false;
}

void KwThreadBuf_DestroyList() {
    EnterCriticalSection(&g_createLock);
    if (tKWLIST* list = g_threadBufs) {
        for (LONG i = list->nItems - 1; i >= 0; --i) {
            auto* item = reinterpret_cast<ThreadBufItem*>(list->pItems + size_t(i) * list->cbItem);
            GlobalFree(item->buffer);
            KwList_DeleteList(list, i, 1, FALSE);
        }
        KwList_Destroy(list);
        g_threadBufs = nullptr;
    }
    LeaveCriticalSection(&g_createLock);
}
