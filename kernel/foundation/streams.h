// The kernel's stream objects: an IStream over an open file handle, one over a fixed memory
// block, and a protected view that shows only a window of another stream (handed to plug-ins
// that load their saved state). None owns the file or block it reads. One thread at a time
// per stream; reference counts are plain.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "platform/com.h"

// {FA000DBA-CEDB-4D01-B923-BB722D687EF2}
extern const IID IID_IKwProtectedStream;

struct IKwProtectedStream : IStream {
    virtual HRESULT STDMETHODCALLTYPE SetWindow(BOOL readWindow, BOOL writeGuard, ULARGE_INTEGER start,
                                                ULARGE_INTEGER length) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMode(DWORD mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE Attach(IStream* inner) = 0;
};

// The block stream's own operation behind the IStream ones.
struct IKwBlockStream : IStream {
    virtual HRESULT STDMETHODCALLTYPE SetBuffer(void* block, ULARGE_INTEGER capacity, ULARGE_INTEGER dataEnd) = 0;
};

// Read modes of the protected stream: cut reads at the window end, or read on and blank what
// lies beyond it.
constexpr DWORD KWPROTECTED_CUT = 1;
constexpr DWORD KWPROTECTED_BLANK = 2;

KWAPI HRESULT KwCreateStreamFromFile(void* file, IStream** out);
KWAPI HRESULT KwCreateStreamFromMemory(void* block, DWORD capacity, DWORD size, IStream** out);
KWAPI HRESULT KwCreateStreamFromMemory(void* block, ULARGE_INTEGER capacity, ULARGE_INTEGER size, IStream** out);
KWAPI HRESULT KwProtectedStream_CreateFromStream(IStream* inner, IKwProtectedStream** out);
KWAPI HRESULT KwProtectedStream_CreateFromFile(void* file, IKwProtectedStream** out);
KWAPI HRESULT KwProtectedStream_CreateFromMemory(void* block, DWORD capacity, DWORD size, IKwProtectedStream** out);
KWAPI HRESULT KwProtectedStream_CreateFromMemory(void* block, ULARGE_INTEGER capacity, ULARGE_INTEGER size,
                                                 IKwProtectedStream** out);
