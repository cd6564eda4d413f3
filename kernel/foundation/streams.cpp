// The three stream objects. Positions are 64-bit and every position, size and window end is
// computed with overflow checks: a block stream never reads or writes outside its block, a
// handle stream never moves below 0, and a protected view never leaves its window.
#include "kernel/foundation/streams.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/files.h"
#include "platform/memory.h"

const IID IID_IKwProtectedStream = {0xFA000DBA, 0xCEDB, 0x4D01, {0xB9, 0x23, 0xBB, 0x72, 0x2D, 0x68, 0x7E, 0xF2}};

namespace {

constexpr ULONGLONG kMax = ~0ull;

// Tests before adding, so the sum cannot wrap: kMax - 1 plus 5 gives kMax. A wrapped sum would
// look like a small position and pass the limit checks.
ULONGLONG AddSat(ULONGLONG a, ULONGLONG b) { return a > kMax - b ? kMax : a + b; }

// Objects live in zero-filled global memory and free it with their last reference.
template <class T, class... A>
T* Make(A&&... args) {
    // Placement new builds the object in this block, which is why Release ends with a destructor
    // call and GlobalFree instead of delete. The new object starts with one reference, which
    // belongs to the caller; null means no memory.
    void* mem = GlobalAlloc(GPTR, sizeof(T));
    if (!mem) return nullptr;
    return new (mem) T(static_cast<A&&>(args)...);
}

// Shared reference counting and interface lookup for the three streams. Clone, Read, Write and
// Seek are left abstract, so a concrete stream must supply them.
template <class Interface>
class Object : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        // Extra lets a derived class answer for one more interface id. The pointer handed out
        // carries its own reference, which the caller must release.
        if (riid == IID_IUnknown || riid == IID_IStream || riid == IID_ISequentialStream || Extra(riid)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the object's memory is gone by the time it is
        // returned.
        const ULONG r = --refs_;
        if (r == 0) {
            // The destructor is virtual, so this runs the derived one too, and a protected view
            // lets go of its inner stream before the memory is freed.
            this->~Object();
            GlobalFree(this);
        }
        return r;
    }
    // Resizing, copying, transactions and locking are refused for all three streams; of this group
    // only Stat is overridden, by ProtectedStream, which passes it on.
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }

protected:
    virtual ~Object() = default;
    virtual bool Extra(REFIID) { return false; }

private:
    ULONG refs_ = 1;
};

void Report(ULARGE_INTEGER* out, ULONGLONG pos) {
    if (out) out->QuadPart = pos;
}

// Applies a seek to pos within [0, limit]; 'endBase' is where origin 2 counts from. False
// for a refused move (the position stays).
bool Target(ULONGLONG pos, LONGLONG move, DWORD origin, ULONGLONG endBase, ULONGLONG limit, ULONGLONG* target) {
    // Each origin computes an unsigned target, and the common test at the end compares it with the
    // limit. A target equal to the limit is accepted.
    switch (origin) {
        case STREAM_SEEK_SET:
            if (move < 0) return false;
            *target = static_cast<ULONGLONG>(move);
            break;
        case STREAM_SEEK_CUR:
            if (move < 0) {
                // Negating in unsigned arithmetic gives the right distance even for the lowest
                // LONGLONG, where -move would overflow. From position 10, a move of -4 gives back
                // 4 and target 6, while -11 is refused.
                const ULONGLONG back = 0ull - static_cast<ULONGLONG>(move);
                if (back > pos) return false;
                *target = pos - back;
            } else {
                *target = AddSat(pos, static_cast<ULONGLONG>(move));
            }
            break;
        case STREAM_SEEK_END: {
            // Only the end itself or places before it can be reached from the end: with endBase
            // 50, a move of -20 gives 30 and a move of 1 is refused.
            if (move > 0) return false;
            const ULONGLONG back = 0ull - static_cast<ULONGLONG>(move);
            if (back > endBase) return false;  // would leave the position below 0
            *target = endBase - back;
            break;
        }
        // An unknown origin counts as a successful move to the present position.
        default: *target = pos; return true;
    }
    return *target <= limit;
}

// An unreadable or empty file gives 0, so seeks from the end then count from 0.
ULONGLONG FileSize(HANDLE file) {
    LARGE_INTEGER size;
    return GetFileSizeEx(file, &size) && size.QuadPart > 0 ? static_cast<ULONGLONG>(size.QuadPart) : 0;
}

// Reads and writes a file handle at a position of its own. The handle is borrowed: nothing here
// closes it, so it must stay open as long as the stream and its clones are used.
class HandleStream final : public Object<IStream> {
public:
    HandleStream(HANDLE file, ULONGLONG pos) : file_(file), pos_(pos), size_(FileSize(file)) {}

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override {
        DWORD got = 0;
        // The file pointer is set before the transfer because clones share the handle and may have
        // moved it. If that fails, ReadFile is skipped and got stays 0.
        const BOOL ok = Position() && ReadFile(file_, buffer, count, &got, nullptr);
        if (read) *read = got;
        if (!ok) return HRESULT_FROM_WIN32(GetLastError());
        // The position moves by what was really transferred. A short read still returns S_OK, so
        // callers must look at the count to notice the end of the file.
        pos_ += got;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) override {
        DWORD put = 0;
        const BOOL ok = Position() && WriteFile(file_, buffer, count, &put, nullptr);
        if (written) *written = put;
        if (!ok) return HRESULT_FROM_WIN32(GetLastError());
        pos_ += put;
        // Keeps seeks from the end in step with this stream's own writes, since the size is
        // measured only at construction.
        if (pos_ > size_) size_ = pos_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* out) override {
        ULONGLONG target = pos_;
        // The limit is INT64_MAX because Position passes the offset as a signed number. Seeking
        // past the end of the file is therefore accepted; only pos_ changes here, and the file
        // pointer follows at the next read or write.
        const bool ok = Target(pos_, move.QuadPart, origin, size_, static_cast<ULONGLONG>(INT64_MAX), &target);
        if (ok) pos_ = target;
        Report(out, pos_);
        return ok ? S_OK : STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream** clone) override {
        if (!clone) return E_POINTER;
        *clone = Make<HandleStream>(file_, pos_);
        return *clone ? S_OK : E_OUTOFMEMORY;
    }

private:
    BOOL Position() {
        LARGE_INTEGER to;
        to.QuadPart = static_cast<LONGLONG>(pos_);
        return SetFilePointerEx(file_, to, nullptr, FILE_BEGIN);
    }
    HANDLE file_;
    ULONGLONG pos_;
    ULONGLONG size_;
};

// Reads and writes a caller's memory block, which it neither copies nor frees. The rule throughout
// is end_ <= cap_: end_ closes the valid data and cap_ the writable space. pos_ may lie between
// them after a seek.
class BlockStream final : public Object<IKwBlockStream> {
public:
    BlockStream(void* block, ULONGLONG capacity, ULONGLONG dataEnd, ULONGLONG pos) : pos_(pos) {
        // The braces fill the low and high halves of ULARGE_INTEGER: 0x100000002 is passed as low
        // 2, high 1.
        SetBuffer(block, {{static_cast<DWORD>(capacity), static_cast<DWORD>(capacity >> 32)}},
                  {{static_cast<DWORD>(dataEnd), static_cast<DWORD>(dataEnd >> 32)}});
    }

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override {
        if (read) *read = 0;
        // This test must come before the subtraction, which would wrap for a position past the
        // data. At the end the answer is S_FALSE with 0 bytes; a shorter read before it is S_OK.
        if (pos_ >= end_) return S_FALSE;
        const ULONGLONG n = std::min<ULONGLONG>(count, end_ - pos_);
        if (n && !buffer) return STG_E_INVALIDPOINTER;
        std::memcpy(buffer, block_ + pos_, static_cast<size_t>(n));
        pos_ += n;
        if (read) *read = static_cast<ULONG>(n);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) override {
        if (written) *written = 0;
        if (pos_ >= cap_) return S_FALSE;
        // The write is cut at the capacity: at position 15 of a 20-byte block, a count of 8 gives
        // stop 20, and 5 bytes are written with S_OK.
        const ULONGLONG stop = std::min(AddSat(pos_, count), cap_);
        // Checked before the block is touched, so a refused call leaves both data and end_ as they
        // were.
        if (stop > pos_ && !buffer) return STG_E_INVALIDPOINTER;
        // A seek may have left a gap after the data. It is zeroed so that old block contents do
        // not become readable: with end_ 10 and pos_ 15, bytes 10 to 14 are cleared.
        if (pos_ > end_) {
            std::memset(block_ + end_, 0, static_cast<size_t>(pos_ - end_));
            end_ = pos_;
        }
        if (stop > end_) end_ = stop;
        std::memcpy(block_ + pos_, buffer, static_cast<size_t>(stop - pos_));
        if (written) *written = static_cast<ULONG>(stop - pos_);
        pos_ = stop;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* out) override {
        ULONGLONG target = pos_;
        // Origin 2 counts from the end of the data, but the limit is the capacity, so a caller can
        // move beyond the data and write there.
        const bool ok = Target(pos_, move.QuadPart, origin, end_, cap_, &target);
        if (ok) pos_ = target;
        Report(out, pos_);
        return ok ? S_OK : STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream** clone) override {
        if (!clone) return E_POINTER;
        *clone = Make<BlockStream>(block_, cap_, end_, pos_);
        return *clone ? S_OK : E_OUTOFMEMORY;
    }
    // Swaps the block without moving pos_, so a caller that wants to start at the beginning must
    // seek. A null block gets capacity 0, and reads and writes then stop with S_FALSE before using
    // the pointer.
    HRESULT STDMETHODCALLTYPE SetBuffer(void* block, ULARGE_INTEGER capacity, ULARGE_INTEGER dataEnd) override {
        block_ = static_cast<BYTE*>(block);
        cap_ = block ? capacity.QuadPart : 0;
        // Data claimed beyond the block would be read from outside it: keep it inside.
        end_ = std::min(dataEnd.QuadPart, cap_);
        return S_OK;
    }

private:
    BYTE* block_ = nullptr;
    ULONGLONG pos_;
    ULONGLONG cap_ = 0;
    ULONGLONG end_ = 0;
};

// Wraps another stream and limits access to a window of it. start_, length_ and last_ are in the
// inner stream's positions, while callers see positions relative to start_ once a read window or
// write guard is set. Holds one reference on the inner stream.
class ProtectedStream final : public Object<IKwProtectedStream> {
public:
    ~ProtectedStream() override {
        if (inner_) inner_->Release();
    }

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override {
        if (!inner_) return STG_E_READFAULT;
        if (!buffer) return STG_E_INVALIDPOINTER;
        if (read) *read = 0;
        // Without a read window nothing is delivered: the call succeeds with a count of 0.
        if (!readWindow_) return S_OK;
        const ULONGLONG p = InnerPos();
        const ULONGLONG e = End();
        ULONG got = 0;
        if (mode_ == KWPROTECTED_CUT) {
            // Cut mode shortens the read at the window's end. With start 100, length 50 and the
            // inner stream at 140, a count of 20 reads at most 10 bytes and returns S_FALSE.
            // Standing exactly at the end is allowed and yields 0 bytes.
            if (p < start_ || p > e) return STG_E_ACCESSDENIED;
            inner_->Read(buffer, static_cast<ULONG>(std::min<ULONGLONG>(count, e - p)), &got);
        } else if (mode_ == KWPROTECTED_BLANK) {
            if (p < start_) return STG_E_ACCESSDENIED;
            inner_->Read(buffer, count, &got);
            // Blank mode reads the full count, then zeroes what lies past the window: in the same
            // example bytes 10 to 19 of the buffer are cleared, yet got still counts them. From
            // the window's end onward the whole buffer is cleared.
            if (AddSat(p, count) > e) {
                const ULONGLONG from = p >= e ? 0 : e - p;
                std::memset(static_cast<BYTE*>(buffer) + from, 0, static_cast<size_t>(count - from));
            }
        } else {
            return S_OK;
        }
        if (read) *read = got;
        return got < count ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) override {
        if (!inner_) return STG_E_WRITEFAULT;
        if (!buffer) return STG_E_INVALIDPOINTER;
        if (written) *written = 0;
        const ULONGLONG p = InnerPos();
        // Recorded before the guard test, so a later refused seek reports where the inner stream
        // stood even if this write is denied.
        last_ = p;
        // The guard protects only what lies before the window; writing past its end is allowed and
        // handled below.
        if (writeGuard_ && p < start_) return STG_E_ACCESSDENIED;
        ULONG put = 0;
        const HRESULT hr = inner_->Write(buffer, count, &put);
        last_ = AddSat(last_, put);
        if (FAILED(hr)) return hr;
        if (written) *written = put;
        // A write that runs past the window stretches it so the new data can be read back: start
        // 100, length 50, 20 bytes written at 140 end at 160, and length_ becomes 60.
        if (readWindow_ && AddSat(p, put) > End()) length_ = AddSat(p, put) - start_;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* out) override {
        if (!inner_) return STG_E_INVALIDFUNCTION;
        // Either flag makes offsets relative to start_. With neither, absolute and current-based
        // moves are in the inner stream's own positions.
        const bool relative = readWindow_ || writeGuard_;
        const ULONGLONG e = End();
        const LONGLONG m = move.QuadPart;
        ULONGLONG target = 0;
        bool ok = true;
        bool innerEnd = false;
        switch (origin) {
            case STREAM_SEEK_SET:
                if (m < 0) ok = false;  // before the window (or before the stream)
                else target = relative ? AddSat(start_, static_cast<ULONGLONG>(m)) : static_cast<ULONGLONG>(m);
                // Only cut mode refuses an absolute move past the window's end; blank mode allows
                // it, since reads there give zeros.
                if (ok && readWindow_ && mode_ == KWPROTECTED_CUT && target > e) ok = false;
                break;
            case STREAM_SEEK_CUR: {
                const ULONGLONG p = InnerPos();
                if (m < 0 && 0ull - static_cast<ULONGLONG>(m) > p) ok = false;
                else target = m < 0 ? p - (0ull - static_cast<ULONGLONG>(m)) : AddSat(p, static_cast<ULONGLONG>(m));
                // A relative move is worked out in inner positions first and then held to the
                // window: not before start_, and with a read window not past its end in either
                // mode.
                if (ok && relative && target < start_) ok = false;
                if (ok && readWindow_ && target > e) ok = false;
                break;
            }
            case STREAM_SEEK_END:
                if (readWindow_) {
                    // With a read window the end is the window's end, and the move back may not
                    // exceed the window's length: for 100 to 150, -50 reaches 100 and -51 is
                    // refused.
                    if (m > 0 || 0ull - static_cast<ULONGLONG>(m) > e - start_) ok = false;
                    else target = e - (0ull - static_cast<ULONGLONG>(m));
                } else {
                    innerEnd = true;
                }
                break;
            default: target = InnerPos(); break;
        }
        if (!ok) {
            // A refused seek does not move the inner stream and reports the last recorded
            // position.
            Report(out, Relative(last_));
            return STG_E_INVALIDFUNCTION;
        }
        ULARGE_INTEGER now{};
        if (innerEnd) {
            inner_->Seek(move, STREAM_SEEK_END, &now);
        } else if (origin <= STREAM_SEEK_END) {
            LARGE_INTEGER to;
            to.QuadPart = static_cast<LONGLONG>(target);
            inner_->Seek(to, STREAM_SEEK_SET, &now);
        } else {
            // An unknown origin moves nothing and only reports the present position.
            now.QuadPart = target;
        }
        last_ = now.QuadPart;
        Report(out, Relative(last_));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override {
        return inner_ ? inner_->Stat(stat, flags) : STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream** clone) override {
        if (!clone) return E_POINTER;
        *clone = nullptr;
        if (!inner_) return STG_E_INVALIDFUNCTION;
        IStream* innerClone = nullptr;
        HRESULT hr = inner_->Clone(&innerClone);
        if (FAILED(hr)) return hr;
        ProtectedStream* view = Make<ProtectedStream>();
        if (!view) {
            innerClone->Release();
            return E_OUTOFMEMORY;
        }
        hr = view->Attach(innerClone);
        // Attach has taken its own reference, so the local one is dropped whether it succeeded or
        // not. After a failed attach the view holds no inner stream, and releasing it frees only
        // the view.
        innerClone->Release();
        if (FAILED(hr)) {
            view->Release();
            return hr;
        }
        *clone = view;
        return S_OK;
    }
    // Stores the limits without checking them or moving the inner stream. If that stands before
    // start, reads are denied until a seek brings it inside.
    HRESULT STDMETHODCALLTYPE SetWindow(BOOL readWindow, BOOL writeGuard, ULARGE_INTEGER start,
                                        ULARGE_INTEGER length) override {
        readWindow_ = readWindow;
        writeGuard_ = writeGuard;
        start_ = start.QuadPart;
        length_ = length.QuadPart;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMode(DWORD mode) override {
        mode_ = mode;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Attach(IStream* inner) override {
        if (!inner) return E_INVALIDARG;
        // Taken before the old stream is released, so attaching the same stream again cannot
        // destroy it in between.
        inner->AddRef();
        if (inner_) inner_->Release();  // a second attach replaces the first without leaking it
        inner_ = inner;
        ULARGE_INTEGER now{};
        const HRESULT hr = inner_->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &now);
        // A stream that cannot tell its position is not kept. The view is then left with no inner
        // stream, not the previous one, and its reads, writes and seeks report errors.
        if (FAILED(hr)) {
            inner_->Release();
            inner_ = nullptr;
            last_ = 0;
            return hr;
        }
        last_ = now.QuadPart;
        return S_OK;
    }

protected:
    bool Extra(REFIID riid) override { return riid == IID_IKwProtectedStream; }

private:
    ULONGLONG End() const { return AddSat(start_, length_); }
    // Asked afresh each time because the inner stream is shared, and its other holders may have
    // moved it.
    ULONGLONG InnerPos() {
        ULARGE_INTEGER now{};
        inner_->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &now);
        return now.QuadPart;
    }
    ULONGLONG Relative(ULONGLONG pos) const {
        // With limits set, positions before the window are reported as 0 rather than wrapping:
        // with start 100, inner position 130 is 30 and 90 is 0.
        if (!(readWindow_ || writeGuard_)) return pos;
        return pos >= start_ ? pos - start_ : 0;
    }

    IStream* inner_ = nullptr;
    ULONGLONG last_ = 0;
    ULONGLONG start_ = 0;
    ULONGLONG length_ = 0;
    BOOL readWindow_ = FALSE;
    BOOL writeGuard_ = FALSE;
    DWORD mode_ = KWPROTECTED_CUT;
};

// Win32 calls report failure by either value, depending on the function.
bool BadHandle(void* file) { return !file || file == INVALID_HANDLE_VALUE; }

}  // namespace

HRESULT KwCreateStreamFromFile(void* file, IStream** out) {
    // Cleared before the arguments are tested, so a caller that gave a valid out finds null after
    // a failure.
    if (out) *out = nullptr;
    if (BadHandle(file) || !out) return E_INVALIDARG;
    *out = Make<HandleStream>(static_cast<HANDLE>(file), 0);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT KwCreateStreamFromMemory(void* block, ULARGE_INTEGER capacity, ULARGE_INTEGER size, IStream** out) {
    if (out) *out = nullptr;
    if (!block || !out || capacity.QuadPart == 0) return E_INVALIDARG;
    *out = Make<BlockStream>(block, capacity.QuadPart, size.QuadPart, 0);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT KwCreateStreamFromMemory(void* block, DWORD capacity, DWORD size, IStream** out) {
    ULARGE_INTEGER c, s;
    c.QuadPart = capacity;
    s.QuadPart = size;
    return KwCreateStreamFromMemory(block, c, s, out);
}

HRESULT KwProtectedStream_CreateFromStream(IStream* inner, IKwProtectedStream** out) {
    if (out) *out = nullptr;
    if (!inner || !out) return E_INVALIDARG;
    // The view's first reference passes to the caller on success. On failure releasing it destroys
    // it, and the inner stream is left with the references it had.
    ProtectedStream* view = Make<ProtectedStream>();
    if (!view) return E_OUTOFMEMORY;
    const HRESULT hr = view->Attach(inner);
    if (FAILED(hr)) {
        view->Release();
        return hr;
    }
    *out = view;
    return S_OK;
}

namespace {
// Turns a freshly made plain stream into a view and takes over the caller's reference to it.
HRESULT Wrap(HRESULT made, IStream* plain, IKwProtectedStream** out) {
    if (FAILED(made)) return made;
    if (!plain) return E_OUTOFMEMORY;
    const HRESULT hr = KwProtectedStream_CreateFromStream(plain, out);
    // The view holds its own reference, so the count falls from 2 to 1 and the plain stream lives
    // exactly as long as the view needs it. If no view was made, this frees the plain stream.
    plain->Release();
    return hr;
}
}  // namespace

HRESULT KwProtectedStream_CreateFromFile(void* file, IKwProtectedStream** out) {
    if (out) *out = nullptr;
    if (BadHandle(file) || !out) return E_INVALIDARG;
    IStream* plain = nullptr;
    const HRESULT made = KwCreateStreamFromFile(file, &plain);
    return Wrap(made, plain, out);
}

HRESULT KwProtectedStream_CreateFromMemory(void* block, ULARGE_INTEGER capacity, ULARGE_INTEGER size,
                                           IKwProtectedStream** out) {
    if (out) *out = nullptr;
    if (!block || !out || capacity.QuadPart == 0) return E_INVALIDARG;
    IStream* plain = nullptr;
    const HRESULT made = KwCreateStreamFromMemory(block, capacity, size, &plain);
    return Wrap(made, plain, out);
}

// Widens both sizes to 64 bits so that one overload does the checks.
HRESULT KwProtectedStream_CreateFromMemory(void* block, DWORD capacity, DWORD size, IKwProtectedStream** out) {
    ULARGE_INTEGER c, s;
    c.QuadPart = capacity;
    s.QuadPart = size;
    return KwProtectedStream_CreateFromMemory(block, c, s, out);
}
