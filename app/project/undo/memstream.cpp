// The undo store's memory stream. Positions and sizes are 32-bit: no undo state comes near.
#include "app/project/undo/memstream.h"

#include <cstdlib>
#include <cstring>

namespace {
// One growth step is 2^15 bytes, matching the shift by 15 in Grow; the two must change together.
constexpr DWORD kStep = 32768;
}

// A null block or a capacity below size leaves the fields at their defaults, so the stream then
// allocates its own block when first written.
CKwMemStream::CKwMemStream(BYTE* block, DWORD capacity, DWORD size) {
    if (block && capacity >= size) {
        block_ = block;
        capacity_ = capacity;
        size_ = size;
        lent_ = true;
    }
}

CKwMemStream::~CKwMemStream() {
    if (!lent_) std::free(block_);
}

bool CKwMemStream::Grow(DWORD request) {
    // Rounds up to whole steps and past an exact multiple: 0 gives 32768, 32768 gives 65536. The
    // 64-bit product lets a request of 0xFFFF8000 or more reach 2^32 and be refused instead of
    // wrapping to 0.
    const ULONGLONG want = (ULONGLONG(request >> 15) + 1) * kStep;
    if (want > 0xFFFFFFFFull) return false;
    void* p = std::realloc(block_, static_cast<size_t>(want));
    if (!p) return false;  // the old block stays
    const bool fresh = block_ == nullptr;
    block_ = static_cast<BYTE*>(p);
    capacity_ = static_cast<DWORD>(want);
    if (fresh) size_ = position_ = 0;
    return true;
}

// Hands out no interface, not even IStream, and adds no reference.
HRESULT CKwMemStream::QueryInterface(REFIID, void** object) {
    if (object) *object = nullptr;
    return E_NOTIMPL;
}

ULONG CKwMemStream::AddRef() {
    return static_cast<ULONG>(++refs_);
}

ULONG CKwMemStream::Release() {
    const LONG n = --refs_;
    // The count starts at 1 and the last release deletes, so a stream that was not made with new
    // must not be released to 0.
    if (n == 0) delete this;
    return static_cast<ULONG>(n < 0 ? 0 : n);
}

HRESULT CKwMemStream::Read(void* buffer, ULONG n, ULONG* read) {
    if (read) *read = 0;
    if (!buffer) return STG_E_INVALIDPOINTER;
    if (size_ < position_) return E_FAIL;
    const DWORD avail = size_ - position_;
    const DWORD copy = n < avail ? n : avail;
    if (copy) std::memcpy(buffer, block_ + position_, copy);
    position_ += copy;
    if (read) *read = copy;
    // A short read succeeds: with size 8 and position 6, asking for 4 copies 2. The next such call
    // copies nothing and returns E_FAIL, which is how a reading loop learns of the end.
    return (n == 0 || copy) ? S_OK : E_FAIL;
}

HRESULT CKwMemStream::Write(const void* buffer, ULONG n, ULONG* written) {
    if (written) *written = 0;
    if (!buffer) return STG_E_INVALIDPOINTER;
    if (!block_) {
        // Even a write of 0 bytes allocates the first step here.
        if (lent_ || !Grow(n)) return E_OUTOFMEMORY;
    } else if (!lent_ && ULONGLONG(position_) + n > capacity_) {
        if (ULONGLONG(position_) + n <= 0xFFFFFFFFull) Grow(position_ + n);  // failure keeps the old block
    }
    // Only what fits is copied, whether or not growth worked. A partial write still returns S_OK,
    // so the caller must compare written with n.
    const DWORD room = capacity_ > position_ ? capacity_ - position_ : 0;
    const DWORD copy = n < room ? n : room;
    if (copy) std::memcpy(block_ + position_, buffer, copy);
    position_ += copy;
    if (size_ < position_) size_ = position_;
    if (written) *written = copy;
    return (n == 0 || copy) ? S_OK : E_FAIL;
}

HRESULT CKwMemStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* out) {
    // Only the low 32 bits of move count: signed for CUR and END, so -100 moves back, but unsigned
    // for SET.
    const LONGLONG offset = static_cast<LONG>(static_cast<DWORD>(move.QuadPart));
    LONGLONG target;
    switch (origin) {
        case STREAM_SEEK_SET:
            target = static_cast<DWORD>(move.QuadPart);
            break;
        case STREAM_SEEK_CUR:
            target = LONGLONG(position_) + offset;
            break;
        case STREAM_SEEK_END:
            target = LONGLONG(size_) + offset;
            break;
        default:
            return STG_E_INVALIDFUNCTION;
    }
    if (target < 0 || target > 0xFFFFFFFFll) return STG_E_INVALIDFUNCTION;
    // Makes room at once but leaves size_ alone; until a Write extends it, a Read from beyond
    // size_ returns E_FAIL.
    if (target > LONGLONG(capacity_)) {
        if (lent_) return STG_E_INVALIDFUNCTION;
        if (!Grow(static_cast<DWORD>(target))) return E_OUTOFMEMORY;
    }
    position_ = static_cast<DWORD>(target);
    if (out) out->QuadPart = position_;
    return S_OK;
}

HRESULT CKwMemStream::SetSize(ULARGE_INTEGER size) {
    if (size.QuadPart > 0xFFFFFFFFull) return STG_E_MEDIUMFULL;
    const DWORD n = static_cast<DWORD>(size.QuadPart);
    if (n > capacity_) {
        if (lent_) return STG_E_MEDIUMFULL;
        const bool fresh = block_ == nullptr;
        if (!Grow(n)) return STG_E_MEDIUMFULL;
        if (fresh) position_ = 0;
    }
    // Shrinking does not pull position_ back, so a Read may need a Seek first.
    size_ = n;
    return S_OK;
}

HRESULT CKwMemStream::CopyTo(IStream* dest, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) {
    if (read) read->QuadPart = 0;
    if (written) written->QuadPart = 0;
    if (!dest) return STG_E_INVALIDPOINTER;
    if (count.QuadPart == 0x7FFFFFFFFFFFFFFFull) return E_UNEXPECTED;
    const DWORD avail = size_ > position_ ? size_ - position_ : 0;
    const DWORD n = count.QuadPart < avail ? static_cast<DWORD>(count.QuadPart) : avail;
    // At least one byte is requested because calloc(0) may return null, which would look like a
    // failure.
    BYTE* temp = static_cast<BYTE*>(std::calloc(n ? n : 1, 1));
    if (!temp) return E_OUTOFMEMORY;
    ULONG got = 0, put = 0;
    HRESULT hr = Read(temp, n, &got);
    // position_ has already advanced by got, even if dest takes fewer bytes or fails.
    if (SUCCEEDED(hr) && got) hr = dest->Write(temp, got, &put);
    std::free(temp);
    if (read) read->QuadPart = got;
    if (written) written->QuadPart = put;
    return hr;
}

HRESULT CKwMemStream::SetBuffer(BYTE* block, DWORD capacity, DWORD size) {
    if (block_) return E_FAIL;
    if (capacity < size) return E_INVALIDARG;
    block_ = block;
    capacity_ = capacity;
    size_ = size;
    position_ = 0;
    lent_ = true;
    return S_OK;
}

HRESULT CKwMemStream::GetBuffer(BYTE** block, DWORD* size) {
    // The pointer is borrowed: the stream's next growth may move the block, and its destructor
    // frees one it owns.
    if (block) *block = block_;
    if (size) *size = size_;
    return S_OK;
}

HRESULT ProjFile_MemStreamSetBuffer(CKwMemStream* s, BYTE* block, DWORD capacity, DWORD size) {
    return s ? s->SetBuffer(block, capacity, size) : E_POINTER;
}

HRESULT ProjFile_MemStreamGetBuffer(CKwMemStream* s, BYTE** block, DWORD* size) {
    return s ? s->GetBuffer(block, size) : E_POINTER;
}
