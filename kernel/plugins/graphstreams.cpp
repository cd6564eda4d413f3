// An FX chain written as its class id and its own stream, and the length-prefixed record of a
// memory block or a file around it. The loaders copy the bytes into a memory stream of their
// own, after checking the length word against the block's size or the file's remaining bytes,
// so a damaged record never makes them read past its end or allocate what is not there.
// UI thread.
#include "kernel/plugins/graphstreams.h"

#include <cstring>
#include <vector>

#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/streampos.h"
#include "kernel/plugins/fxpersist.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/text.h"

namespace {

// A memory stream holding a copy of `size` bytes, at its start.
HRESULT StreamOver(const void* data, DWORD size, IStream** out) {
    *out = nullptr;
    IStream* s = nullptr;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &s);
    if (FAILED(hr)) return hr;
    if (size) hr = kwfxio::WriteAll(s, data, size);
    if (SUCCEEDED(hr)) hr = KwStream_SeekTo(s, 0);
    if (FAILED(hr)) {
        s->Release();
        return hr;
    }
    *out = s;
    return S_OK;
}

// The stream behind a memory block's length word, when the word fits the block.
HRESULT StreamOfBlock(const void* block, DWORD size, IStream** out) {
    *out = nullptr;
    if (!block) return E_POINTER;
    if (size < 4) return STG_E_READFAULT;
    const auto* b = static_cast<const BYTE*>(block);
    const DWORD length = kwbytes::GetLE32(b);
    if (length > size - 4) return STG_E_READFAULT;
    return StreamOver(b + 4, length, out);
}

// The length word and the chain's stream, in a memory stream.
HRESULT SaveRecord(IKWGraphBuilder* graph, IStream** out, ULONGLONG* total) {
    *out = nullptr;
    IStream* s = nullptr;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &s);
    if (FAILED(hr)) return hr;
    hr = kwfxio::WriteU32(s, 0);
    if (SUCCEEDED(hr)) hr = KwGraph_SaveToStream(graph, s);
    const LONGLONG end = SUCCEEDED(hr) ? KwStream_Tell(s) : -1;
    if (SUCCEEDED(hr) && (end < 4 || ULONGLONG(end) - 4 > 0xFFFFFFFFull)) hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = KwStream_SeekTo(s, 0);
    if (SUCCEEDED(hr)) hr = kwfxio::WriteU32(s, DWORD(end - 4));
    if (SUCCEEDED(hr)) hr = KwStream_SeekTo(s, 0);
    if (FAILED(hr)) {
        s->Release();
        return hr;
    }
    *out = s;
    *total = ULONGLONG(end);
    return S_OK;
}

}  // namespace

HRESULT KwGraph_SaveToStream(IKWGraphBuilder* graph, IStream* stream) {
    if (!graph || !stream) return E_POINTER;
    CLSID clsid{};
    HRESULT hr = graph->GetClassID(&clsid);
    if (FAILED(hr)) return hr;
    BYTE id[16];
    kwbytes::GuidToBytes(clsid, id);
    hr = kwfxio::WriteAll(stream, id, 16);
    if (FAILED(hr)) return hr;
    return graph->Save(stream, TRUE);
}

HRESULT KwGraph_CreateFromStream(IKWGraphBuilder** out, IStream* stream, BOOL reportErrors) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!stream) return E_POINTER;
    // The class id is passed over: only the kernel's own chain is ever made from a stream.
    BYTE id[16];
    HRESULT hr = kwfxio::ReadExact(stream, id, 16);
    if (FAILED(hr)) return hr;
    IKWGraphBuilder* graph = nullptr;
    hr = KwAudio_CreateGraphObject(&graph);
    if (FAILED(hr)) return hr;
    const BOOL before = graph->SetReportLoadErrors(reportErrors);
    hr = graph->Load(stream);
    graph->SetReportLoadErrors(before);
    if (FAILED(hr)) {
        graph->Release();
        return hr;
    }
    *out = graph;
    return hr;
}

HRESULT KwGraph_SaveToMem(IKWGraphBuilder* graph, void** block, DWORD* size) {
    if (!block || !size) return E_POINTER;
    *block = nullptr;
    *size = 0;
    IStream* s = nullptr;
    ULONGLONG total = 0;
    HRESULT hr = SaveRecord(graph, &s, &total);
    if (FAILED(hr)) return hr;
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, SIZE_T(total));
    void* p = handle ? GlobalLock(handle) : nullptr;
    if (!p) {
        if (handle) GlobalFree(handle);
        s->Release();
        return E_OUTOFMEMORY;
    }
    hr = kwfxio::ReadExact(s, p, ULONG(total));
    s->Release();
    if (FAILED(hr)) {
        GlobalUnlock(handle);
        GlobalFree(handle);
        return hr;
    }
    *block = p;
    *size = DWORD(total);
    return S_OK;
}

HRESULT KwGraph_CreateFromMem(IKWGraphBuilder** out, const void* block, DWORD size, BOOL reportErrors) {
    if (!out) return E_POINTER;
    *out = nullptr;
    IStream* s = nullptr;
    HRESULT hr = StreamOfBlock(block, size, &s);
    if (FAILED(hr)) return hr;
    hr = KwGraph_CreateFromStream(out, s, reportErrors);
    s->Release();
    return hr;
}

HRESULT KwGraph_GetNameFromMem(const void* block, DWORD size, char* name, int nameSize) {
    if (!name || nameSize <= 0) return E_POINTER;
    name[0] = 0;
    IStream* s = nullptr;
    HRESULT hr = StreamOfBlock(block, size, &s);
    if (FAILED(hr)) return hr;
    IKWGraphBuilder* graph = nullptr;
    hr = KwAudio_CreateGraphObject(&graph);
    if (FAILED(hr)) {
        s->Release();
        return hr;
    }
    BYTE id[16];
    const bool loaded = kwfxio::ReadExact(s, id, 16) == S_OK && SUCCEEDED(graph->Load(s));
    s->Release();
    WCHAR text[KWGRAPH_NAME_SIZE] = {};
    if (loaded) graph->GetName(text);
    else graph->GetDescription(text);
    graph->Release();
    text[KWGRAPH_NAME_SIZE - 1] = 0;
    KwWideToMultiByte(name, text, nameSize);
    name[nameSize - 1] = 0;
    return S_OK;
}

// Every byte must reach the file: a full disk is reported, never a short record with S_OK.
HRESULT KwGraph_SaveToFile(IKWGraphBuilder* graph, HANDLE file, DWORD* written) {
    if (written) *written = 0;
    if (!file || file == INVALID_HANDLE_VALUE) return E_INVALIDARG;
    IStream* s = nullptr;
    ULONGLONG total = 0;
    HRESULT hr = SaveRecord(graph, &s, &total);
    if (FAILED(hr)) return hr;
    std::vector<BYTE> bytes;
    try {
        bytes.resize(size_t(total));
    } catch (...) {
        s->Release();
        return E_OUTOFMEMORY;
    }
    hr = kwfxio::ReadExact(s, bytes.data(), ULONG(total));
    s->Release();
    if (FAILED(hr)) return hr;
    DWORD done = 0;
    const BOOL ok = WriteFile(file, bytes.data(), DWORD(total), &done, nullptr);
    if (written) *written = done;
    if (!ok) return KwErrorHandler_TranslateWin32Error(GetLastError());
    return done == total ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT KwGraph_CreateFromFile(IKWGraphBuilder** out, HANDLE file) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!file || file == INVALID_HANDLE_VALUE) return E_INVALIDARG;
    BYTE word[4];
    DWORD got = 0;
    if (!ReadFile(file, word, 4, &got, nullptr) || got != 4) return S_FALSE;
    const DWORD length = kwbytes::GetLE32(word);
    // Never more than the file still holds: a damaged length must not size an allocation.
    LARGE_INTEGER zero{}, here{}, end{};
    if (!SetFilePointerEx(file, zero, &here, FILE_CURRENT) || !GetFileSizeEx(file, &end)) return S_FALSE;
    if (end.QuadPart < here.QuadPart || ULONGLONG(length) > ULONGLONG(end.QuadPart - here.QuadPart)) return S_FALSE;
    std::vector<BYTE> data;
    try {
        data.resize(length);
    } catch (...) {
        LARGE_INTEGER past{};
        past.QuadPart = length;
        SetFilePointerEx(file, past, nullptr, FILE_CURRENT);
        return E_OUTOFMEMORY;
    }
    if (length && (!ReadFile(file, data.data(), length, &got, nullptr) || got != length)) return S_FALSE;
    IStream* s = nullptr;
    HRESULT hr = StreamOver(data.data(), length, &s);
    if (FAILED(hr)) return hr;
    hr = KwGraph_CreateFromStream(out, s, FALSE);
    s->Release();
    return hr;
}
