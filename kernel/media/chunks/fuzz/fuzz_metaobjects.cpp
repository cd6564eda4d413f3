// Fuzz target: object streams of a metadata source. The input is cut into streams by 16-bit
// length prefixes; each stream's first byte picks its kind, the harness puts the kind GUID into
// the 28-byte header and the rest is the items. Written into a WAV, an AIFF and a Wave64 file.
#include <cstring>
#include <vector>

#include "kernel/media/chunks/chunkio.h"
#include "kernel/media/chunks/fmmeta.h"
#include "kernel/media/chunks/fuzz/fuzzfile.h"
#include "kernel/media/chunks/wavsetup.h"
#include "platform/memory.h"

namespace {

// Turns the input into up to eight object streams and offers them through a source that answers
// both the metadata interface and the stream enumerator. The plain getters all fail, so the
// streams can be reached only through QueryInterface, Reset and Next. The same source object is
// then handed to the writers for a WAV, an AIFF and a Wave64 file, which are removed at the end.
const GUID* const kKinds[] = {&KWGUID_META_SUMMARY,  &KWGUID_META_MARKERS,   &KWGUID_META_SCOT,
                              &KWGUID_META_PLAYLIST, &KWGUID_META_TRACKLIST, &KWGUID_META_DISPLAY,
                              &KWGUID_META_SAMPLER,  &KWGUID_META_FURTHER,   &KWGUID_META_COMMANDS};

IStream* Mem(const std::vector<uint8_t>& b) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, b.size() ? b.size() : 1);
    if (!b.empty()) std::memcpy(GlobalLock(h), b.data(), b.size()), GlobalUnlock(h);
    IStream* s = nullptr;
    CreateStreamOnHGlobal(h, TRUE, &s);
    ULARGE_INTEGER sz;
    sz.QuadPart = b.size();
    // Trims the stream to the vector's length, as the memory block behind it can be larger.
    s->SetSize(sz);
    return s;
}

struct Src : IKwReadMeta, IKwReadMetaObjects {
    std::vector<std::vector<uint8_t>> streams;
    size_t next = 0;
    // The cast matters: each base has its own vtable, so the caller must get the address of the
    // enumerator base and not that of the whole object.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** o) override {
        *o = id == IID_IKwReadMetaObjects ? static_cast<IKwReadMetaObjects*>(this) : nullptr;
        return *o ? S_OK : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetMarkerStream(IStream** o) override { return *o = nullptr, E_FAIL; }
    HRESULT STDMETHODCALLTYPE GetCommandMarkerStream(IStream** o) override { return *o = nullptr, E_FAIL; }
    HRESULT STDMETHODCALLTYPE GetExtraStream(IStream** o) override { return *o = nullptr, E_FAIL; }
    HRESULT STDMETHODCALLTYPE GetSummaryText(FOURCC, WCHAR*, DWORD) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE GetSummaryStream(IStream** o) override { return *o = nullptr, E_FAIL; }
    // Rewinding the index lets one source serve several writers in turn.
    HRESULT STDMETHODCALLTYPE Reset() override { return next = 0, S_OK; }
    HRESULT STDMETHODCALLTYPE Next(IStream** o) override {
        *o = nullptr;
        // The end is a success code with a null stream, so a caller has to look at more than
        // FAILED.
        if (next >= streams.size()) return S_FALSE;
        *o = Mem(streams[next++]);
        return S_OK;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Src src;
    size_t at = 0;
    while (at + 3 <= size && src.streams.size() < 8) {
        // A length prefix beyond the input is cut to what is left: with 10 bytes, at 0 and a
        // prefix of 0xFFFF, len becomes 8. The loop condition guarantees at least one byte after
        // the prefix.
        const size_t len = std::min<size_t>(size_t(data[at] | data[at + 1] << 8), size - at - 2);
        const uint8_t* p = data + at + 2;
        if (len == 0) break;
        // These 12 bytes and the 16 of the GUID make up the 28-byte header. Only the low byte of
        // the count is set, so a stream claims at most 255 items, whether or not it holds them.
        std::vector<uint8_t> s(12, 0);
        s[8] = len > 1 ? p[1] : 1;  // item count
        BYTE g[16];
        // The divisor must match the number of entries in kKinds.
        kwchunks::GuidToBytes(*kKinds[p[0] % 9], g);
        s.insert(s.end(), g, g + 16);
        if (len > 2) s.insert(s.end(), p + 2, p + len);
        src.streams.push_back(std::move(s));
        at += 2 + len;
    }
    WAVEFORMATEX w{};
    w.wFormatTag = 1;
    w.nChannels = 1;
    w.wBitsPerSample = 16;
    w.nSamplesPerSec = 8000;
    w.nBlockAlign = 2;
    w.nAvgBytesPerSec = 16000;
    const std::string wav = FuzzPath("metaobj") + ".wav", w64 = FuzzPath("metaobj") + ".w64";
    const std::string aif = FuzzPath("metaobj") + ".aif";
    KwInitializeWav(wav.c_str(), &w, CREATE_ALWAYS);
    KwInitializeWav64(w64.c_str(), &w, CREATE_ALWAYS);
    static const uint8_t kAiff[] = {'F',  'O',  'R', 'M', 0,  0, 0, 46, 'A', 'I', 'F', 'F', 'C', 'O',  'M',
                                    'M',  0,    0,   0,   18, 0, 1, 0,  0,   0,   2,   0,   16,  0x40, 0x0B,
                                    0xAC, 0x44, 0,   0,   0,  0, 0, 0,  'S', 'S', 'N', 'D', 0,   0,    0,
                                    12,   0,    0,   0,   0,  0, 0, 0,  0,   0,   0,   0,   0};
    if (FILE* f = std::fopen(aif.c_str(), "wb")) {
        std::fwrite(kAiff, 1, sizeof kAiff, f);
        std::fclose(f);
    }
    // 0x7F5 asks for every kind except commands; the Wave64 mask 0x1F5 also leaves out the AIFF
    // instrument and further chunks.
    KwFMMeta_openAndWriteMetaStreamEx(wav.c_str(), FALSE, 8000, &src, 0x7F5, 0);
    KwFMMeta_openAndWriteMetaStreamEx(aif.c_str(), FALSE, 8000, &src, KWFIO_META_AIFFINST, 0);
    KwFMMeta64_openAndWriteMetaStream(w64.c_str(), FALSE, 8000, &src, 0x1F5, 0);
    std::remove(wav.c_str());
    std::remove(w64.c_str());
    std::remove(aif.c_str());
    return 0;
}
