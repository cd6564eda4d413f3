// IStream over a global-memory block (CreateStreamOnHGlobal): the memory stream that project
// code, undo snapshots, plug-in state captures and the clipboard write into and read back.
// Clones share the block and its size but keep their own position. The block grows
// geometrically while writes pass its end and is trimmed to the stream's size whenever its
// handle is handed out, so GlobalSize then equals the data written.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/com.h"
#include "platform/memory.h"

namespace {

// Answers QueryInterface only on our own streams, so GetHGlobalFromStream can recognise them.
const IID kIidHGlobalStream = {0x5A1C7E10, 0x3B2D, 0x4F0E, {0x9A, 0x61, 0x2C, 0x7D, 0x18, 0xE4, 0x55, 0x03}};

constexpr UINT kGlobalInvalidHandle = 0x8000u;
constexpr SIZE_T kMinCapacity = 256;
constexpr ULONG kCopyChunk = 64 * 1024;

// The block and its logical size, shared by a stream and its clones.
struct SharedBlock {
    std::mutex lock;
    HGLOBAL mem = nullptr;
    SIZE_T size = 0;      // bytes of stream data
    SIZE_T capacity = 0;  // GlobalSize(mem)
    bool deleteOnRelease = false;
    std::atomic<ULONG> users{1};

    // Reallocates to exactly `bytes`; the handle of a fixed block may change.
    bool Resize(SIZE_T bytes, UINT flags) {
        HGLOBAL moved = GlobalReAlloc(mem, bytes, flags);
        if (!moved) return false;
        mem = moved;
        capacity = bytes;
        return true;
    }

    // Makes the stream `newSize` bytes long; new bytes are zero. Lock held.
    HRESULT SetSizeLocked(SIZE_T newSize, bool exact) {
        if (newSize > capacity) {
            SIZE_T want = newSize;
            if (!exact) {
                const SIZE_T doubled = capacity > SIZE_MAX / 2 ? SIZE_MAX : capacity * 2;
                want = std::max({newSize, doubled, kMinCapacity});
            }
            if (!Resize(want, GMEM_MOVEABLE) && (want == newSize || !Resize(newSize, GMEM_MOVEABLE)))
                return STG_E_MEDIUMFULL;
        }
        if (newSize > size) {
            BYTE* data = static_cast<BYTE*>(GlobalLock(mem));
            if (!data) return STG_E_MEDIUMFULL;
            std::memset(data + size, 0, newSize - size);
            GlobalUnlock(mem);
        }
        size = newSize;
        if (exact && capacity > size) TrimLocked();
        return S_OK;
    }

    // Shrinks the block to the data; shrinking keeps the handle (flags 0 never move a block).
    void TrimLocked() {
        if (capacity > size) Resize(size, 0);
    }

    void Unuse() {
        if (--users != 0) return;
        if (deleteOnRelease)
            GlobalFree(mem);
        else
            TrimLocked();
        delete this;
    }
};

class HGlobalStream final : public IStream {
public:
    HGlobalStream(SharedBlock* block, ULONGLONG position) : block_(block), position_(position) {}

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream || riid == kIidHGlobalStream) {
            *object = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) {
            block_->Unuse();
            delete this;
        }
        return left;
    }

    HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
        if (read) *read = 0;
        if (count == 0) return S_OK;
        if (!buffer) return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> guard(block_->lock);
        if (position_ >= block_->size) return S_OK;  // at or past the end: nothing, no error
        const SIZE_T n = std::min<SIZE_T>(count, block_->size - position_);
        const BYTE* data = static_cast<const BYTE*>(GlobalLock(block_->mem));
        if (!data) return STG_E_READFAULT;
        std::memcpy(buffer, data + position_, n);
        GlobalUnlock(block_->mem);
        position_ += n;
        if (read) *read = static_cast<ULONG>(n);
        return S_OK;
    }

    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
        if (written) *written = 0;
        if (count == 0) return S_OK;
        if (!buffer) return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> guard(block_->lock);
        if (position_ > SIZE_MAX - count) return STG_E_MEDIUMFULL;
        const SIZE_T end = static_cast<SIZE_T>(position_) + count;
        if (end > block_->size) {
            // Growing zero-fills any gap left by a seek past the end.
            const HRESULT hr = block_->SetSizeLocked(end, false);
            if (FAILED(hr)) return hr;
        }
        BYTE* data = static_cast<BYTE*>(GlobalLock(block_->mem));
        if (!data) return STG_E_WRITEFAULT;
        std::memcpy(data + position_, buffer, count);
        GlobalUnlock(block_->mem);
        position_ = end;
        if (written) *written = count;
        return S_OK;
    }

    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        std::lock_guard<std::mutex> guard(block_->lock);
        ULONGLONG base = 0;
        switch (origin) {
            case STREAM_SEEK_SET:
                base = 0;
                break;
            case STREAM_SEEK_CUR:
                base = position_;
                break;
            case STREAM_SEEK_END:
                base = block_->size;
                break;
            default:
                return STG_E_INVALIDFUNCTION;
        }
        const LONGLONG delta = move.QuadPart;
        ULONGLONG target = 0;
        if (delta < 0) {
            const ULONGLONG back = 0 - static_cast<ULONGLONG>(delta);
            if (back > base) return STG_E_INVALIDFUNCTION;  // before the start
            target = base - back;
        } else {
            if (static_cast<ULONGLONG>(delta) > static_cast<ULONGLONG>(INT64_MAX) - base) return STG_E_INVALIDFUNCTION;
            target = base + static_cast<ULONGLONG>(delta);
        }
        position_ = target;
        if (newPosition) newPosition->QuadPart = target;
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER newSize) override {
        if (newSize.QuadPart > SIZE_MAX) return STG_E_MEDIUMFULL;
        std::lock_guard<std::mutex> guard(block_->lock);
        return block_->SetSizeLocked(static_cast<SIZE_T>(newSize.QuadPart), true);
    }

    HRESULT CopyTo(IStream* destination, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
        if (read) read->QuadPart = 0;
        if (written) written->QuadPart = 0;
        if (!destination) return STG_E_INVALIDPOINTER;
        std::vector<BYTE> chunk;
        ULONGLONG left = count.QuadPart, totalRead = 0, totalWritten = 0;
        HRESULT hr = S_OK;
        while (left > 0) {
            ULONG n = 0;
            {
                // The copy goes through a private buffer and the lock is dropped before the
                // destination is called: it may be this stream or one of its clones.
                std::lock_guard<std::mutex> guard(block_->lock);
                if (position_ >= block_->size) break;
                n = static_cast<ULONG>(std::min<ULONGLONG>({left, block_->size - position_, kCopyChunk}));
                const BYTE* data = static_cast<const BYTE*>(GlobalLock(block_->mem));
                if (!data) {
                    hr = STG_E_READFAULT;
                    break;
                }
                chunk.assign(data + position_, data + position_ + n);
                GlobalUnlock(block_->mem);
                position_ += n;
            }
            totalRead += n;
            left -= n;
            ULONG w = 0;
            hr = destination->Write(chunk.data(), n, &w);
            totalWritten += w;
            if (FAILED(hr) || w < n) break;
        }
        if (read) read->QuadPart = totalRead;
        if (written) written->QuadPart = totalWritten;
        return FAILED(hr) ? hr : S_OK;
    }

    // Memory streams are always direct: nothing to commit or revert.
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    HRESULT Stat(STATSTG* stat, DWORD flags) override {
        if (!stat) return STG_E_INVALIDPOINTER;
        if (flags & ~(STATFLAG_NONAME | STATFLAG_NOOPEN)) return STG_E_INVALIDFLAG;
        std::memset(stat, 0, sizeof *stat);
        stat->pwcsName = nullptr;  // a memory stream has no name
        stat->type = STGTY_STREAM;
        std::lock_guard<std::mutex> guard(block_->lock);
        stat->cbSize.QuadPart = block_->size;
        stat->grfMode = STGM_READWRITE;
        return S_OK;
    }

    HRESULT Clone(IStream** clone) override {
        if (!clone) return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> guard(block_->lock);
        auto* copy = new (std::nothrow) HGlobalStream(block_, position_);
        if (!copy) {
            *clone = nullptr;
            return E_OUTOFMEMORY;
        }
        ++block_->users;
        *clone = copy;
        return S_OK;
    }

    HGLOBAL HandOutBlock() {
        std::lock_guard<std::mutex> guard(block_->lock);
        block_->TrimLocked();
        return block_->mem;
    }

private:
    std::atomic<ULONG> refs_{1};
    SharedBlock* block_;
    ULONGLONG position_;
};

}  // namespace

extern "C" {

HRESULT CreateStreamOnHGlobal(HGLOBAL mem, BOOL deleteOnRelease, LPSTREAM* stream) {
    if (!stream) return E_INVALIDARG;
    *stream = nullptr;
    bool ownBlock = false;
    if (!mem) {
        mem = GlobalAlloc(GMEM_MOVEABLE, 0);
        if (!mem) return E_OUTOFMEMORY;
        ownBlock = true;
    } else if (GlobalFlags(mem) == kGlobalInvalidHandle) {
        return E_INVALIDARG;
    }
    auto* block = new (std::nothrow) SharedBlock;
    auto* s = block ? new (std::nothrow) HGlobalStream(block, 0) : nullptr;
    if (!s) {
        delete block;
        if (ownBlock) GlobalFree(mem);
        return E_OUTOFMEMORY;
    }
    block->mem = mem;
    block->size = block->capacity = GlobalSize(mem);
    block->deleteOnRelease = deleteOnRelease != FALSE;
    *stream = s;
    return S_OK;
}

HRESULT GetHGlobalFromStream(LPSTREAM stream, HGLOBAL* mem) {
    if (!mem) return E_INVALIDARG;
    *mem = nullptr;
    if (!stream) return E_INVALIDARG;
    IStream* ours = nullptr;
    if (FAILED(stream->QueryInterface(kIidHGlobalStream, reinterpret_cast<void**>(&ours))) || !ours)
        return E_INVALIDARG;
    *mem = static_cast<HGlobalStream*>(ours)->HandOutBlock();
    ours->Release();
    return S_OK;
}
}
