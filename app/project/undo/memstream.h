// CKwMemStream: the IStream over one memory block through which every undo capture and
// restore passes. Grows its own block in 32 KB steps; a lent block belongs to the caller and
// is never grown or freed. No lock: one store, one thread (the UI thread).
#pragma once

#include "platform/com.h"
#include "platform/types.h"

class CKwMemStream : public IStream {
public:
    CKwMemStream() = default;
    // Starts on a lent block; left without a block when capacity < size.
    CKwMemStream(BYTE* block, DWORD capacity, DWORD size);
    virtual ~CKwMemStream();
    CKwMemStream(const CKwMemStream&) = delete;
    CKwMemStream& operator=(const CKwMemStream&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override;
    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) override;
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* destination, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                                     ULARGE_INTEGER* written) override;
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

    // Lends a caller's block to a stream that has none.
    HRESULT SetBuffer(BYTE* block, DWORD capacity, DWORD size);
    HRESULT GetBuffer(BYTE** block, DWORD* size);

    DWORD Size() const { return size_; }
    DWORD Position() const { return position_; }

private:
    bool Grow(DWORD request);  // own block to at least request + 1 bytes (32 KB steps)

    LONG refs_ = 1;
    BYTE* block_ = nullptr;
    DWORD size_ = 0;
    DWORD capacity_ = 0;
    DWORD position_ = 0;
    bool lent_ = false;
};

HRESULT ProjFile_MemStreamSetBuffer(CKwMemStream* stream, BYTE* block, DWORD capacity, DWORD size);
HRESULT ProjFile_MemStreamGetBuffer(CKwMemStream* stream, BYTE** block, DWORD* size);
