// CKwFileStream: an IStream over a file handle it does not own, with an optional read window
// (reads and seeks confined to one chunk's data) and write window (writes bounded below).
// The project file reader and writer hand it to the record operations; one thread uses a
// stream at a time. No buffering: each call goes to the handle's own file pointer.
#pragma once

#include "platform/com.h"
#include "platform/types.h"

class CKwFileStream : public IStream {
public:
    CKwFileStream() = default;
    explicit CKwFileStream(HANDLE file) : file_(file) {}
    virtual ~CKwFileStream() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override;
    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) override;
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* destination, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                                     ULARGE_INTEGER* written) override;
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

    HANDLE file_ = nullptr;
    LONGLONG windowStart_ = 0;
    LONGLONG windowSize_ = 0;
    BOOL readWindow_ = FALSE;
    BOOL writeWindow_ = FALSE;
    LONG refs_ = 1;
    BOOL heapMade_ = FALSE;  // made by ProjFile_FileStreamCreate: Release at 0 deletes it
};

// A stream made on the heap, ended by Release.
HRESULT ProjFile_FileStreamCreate(HANDLE file, CKwFileStream** out);
void ProjFile_FileStreamInit(CKwFileStream* stream);
void ProjFile_FileStreamInitWithHandle(CKwFileStream* stream, HANDLE file);
HRESULT ProjFile_FileStreamSetHandle(CKwFileStream* stream, HANDLE file);
HRESULT ProjFile_FileStreamSetWindow(CKwFileStream* stream, BOOL readWindow, BOOL writeWindow, LONGLONG start,
                                     LONGLONG size);
void ProjFile_FileStreamDestroy(CKwFileStream* stream);
