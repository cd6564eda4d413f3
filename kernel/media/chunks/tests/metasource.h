// Test helpers of the metadata tests: memory streams, UTF-16 text, object stream builders, a
// metadata source that hands out list streams and object streams from fixed bytes, and a
// small WAV file to write into.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/media/chunks/chunkio.h"
#include "kernel/media/chunks/fmmeta.h"
#include "kernel/media/chunks/tests/chunkfiles.h"
#include "kernel/media/chunks/wavsetup.h"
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

inline WAVEFORMATEX Pcm16() {
    WAVEFORMATEX w{};
    w.wFormatTag = WAVE_FORMAT_PCM;
    w.nChannels = 2;
    w.wBitsPerSample = 16;
    w.nSamplesPerSec = 44100;
    w.nBlockAlign = 4;
    w.nAvgBytesPerSec = 176400;
    return w;
}

// A WAV file of 441 silent 16-bit stereo frames at 44.1 kHz.
inline std::string MakeWav(const std::string& path) {
    WAVEFORMATEX w = Pcm16();
    EXPECT_EQ(KwInitializeWav(path.c_str(), &w, CREATE_ALWAYS), S_OK);
    File f(path);
    f.Seek(46);
    Bytes samples(441 * 4, 0);
    DWORD put;
    WriteFile(f.get(), samples.data(), DWORD(samples.size()), &put, nullptr);
    EXPECT_EQ(KwInsertWavHeader(f.get(), &w, DWORD(samples.size()), 46), S_OK);
    return path;
}

}  // namespace chunktest
