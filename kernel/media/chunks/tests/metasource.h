// Test helpers of the metadata tests: memory streams, UTF-16 text, object stream builders and a
// metadata source that hands out list streams and object streams from fixed bytes.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "kernel/media/chunks/chunkio.h"
#include "kernel/media/chunks/fmmeta.h"
#include "kernel/media/chunks/tests/chunkfiles.h"
#include "platform/memory.h"

namespace chunktest {

inline IStream* MemStream(const Bytes& b) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, b.size() ? b.size() : 1);
    if (!b.empty()) std::memcpy(GlobalLock(h), b.data(), b.size());
    GlobalUnlock(h);
    IStream* s = nullptr;
    CreateStreamOnHGlobal(h, TRUE, &s);
    ULARGE_INTEGER size;
    size.QuadPart = b.size();
    s->SetSize(size);
    return s;
}

inline void Utf16(Bytes& b, const std::string& ascii) {
    for (char c : ascii) AppendLE16(b, uint16_t(c));
    AppendLE16(b, 0);
}

// An object stream: 28-byte header (two unread words, count, kind GUID) and items, each a
// 28-byte item header {28, 100} followed by its record.
inline Bytes ObjectStream(const GUID& kind, const std::vector<Bytes>& records) {
    Bytes b;
    AppendLE32(b, 0);
    AppendLE32(b, 0);
    AppendLE32(b, uint32_t(records.size()));
    BYTE g[16];
    kwchunks::GuidToBytes(kind, g);
    b.insert(b.end(), g, g + 16);
    for (const Bytes& r : records) {
        AppendLE32(b, 28);
        AppendLE32(b, 100);
        b.insert(b.end(), 20, 0);
        b.insert(b.end(), r.begin(), r.end());
    }
    return b;
}

// A source with list streams (markers, summary) and any number of object streams.
class ObjectSource : public IKwReadMeta, public IKwReadMetaObjects {
public:
    Bytes markers, summary;
    std::vector<Bytes> objects;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        *out = nullptr;
        if (riid == IID_IUnknown || riid == IID_IKwReadMeta)
            *out = static_cast<IKwReadMeta*>(this);
        else if (riid == IID_IKwReadMetaObjects && !objects.empty())
            *out = static_cast<IKwReadMetaObjects*>(this);
        return *out ? S_OK : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetMarkerStream(IStream** out) override { return Give(markers, out); }
    HRESULT STDMETHODCALLTYPE GetCommandMarkerStream(IStream** out) override { return Give({}, out); }
    HRESULT STDMETHODCALLTYPE GetExtraStream(IStream** out) override { return Give({}, out); }
    HRESULT STDMETHODCALLTYPE GetSummaryText(FOURCC, WCHAR*, DWORD) override { return 0x8004E00A; }
    HRESULT STDMETHODCALLTYPE GetSummaryStream(IStream** out) override { return Give(summary, out); }
    HRESULT STDMETHODCALLTYPE Reset() override {
        next_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Next(IStream** out) override {
        *out = nullptr;
        if (next_ >= objects.size()) return S_FALSE;
        *out = MemStream(objects[next_++]);
        return S_OK;
    }

private:
    static HRESULT Give(const Bytes& b, IStream** out) {
        *out = b.empty() ? nullptr : MemStream(b);
        return b.empty() ? E_FAIL : S_OK;
    }
    size_t next_ = 0;
};

}  // namespace chunktest
