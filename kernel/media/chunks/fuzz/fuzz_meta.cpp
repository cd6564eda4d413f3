// Fuzz target: metadata sources. The input is split into a marker list stream and a summary
// list stream and written into a small WAV file and a Wave64 file.
#include <cstring>

#include "kernel/media/chunks/fmmeta.h"
#include "kernel/media/chunks/fuzz/fuzzfile.h"
#include "kernel/media/chunks/wavsetup.h"
#include "platform/memory.h"

namespace {

// Splits the input into two byte ranges and serves them through a source object as in-memory
// marker and summary streams. A WAV and a Wave64 file are created first, then the writers add to
// them. The WAV gets a write and then an update, the Wave64 file a write.
IStream* Mem(const uint8_t* d, size_t n) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, n ? n : 1);
    if (n) std::memcpy(GlobalLock(h), d, n), GlobalUnlock(h);
    IStream* s = nullptr;
    CreateStreamOnHGlobal(h, TRUE, &s);
    ULARGE_INTEGER sz;
    sz.QuadPart = n;
    // Sets the exact length, because the stream otherwise takes its size from the memory block,
    // which may be larger than asked and is 1 byte for an empty range.
    s->SetSize(sz);
    return s;
}

// Borrows the input bytes and lives on the caller's stack, so the reference counts are constant
// and Release frees nothing.
struct Src : IKwReadMeta {
    const uint8_t* a;
    size_t an;
    const uint8_t* b;
    size_t bn;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** o) override {
        *o = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetMarkerStream(IStream** o) override { return (*o = Mem(a, an)) ? S_OK : E_FAIL; }
    HRESULT STDMETHODCALLTYPE GetCommandMarkerStream(IStream** o) override {
        *o = nullptr;
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetExtraStream(IStream** o) override {
        *o = nullptr;
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetSummaryText(FOURCC, WCHAR*, DWORD) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE GetSummaryStream(IStream** o) override { return (*o = Mem(b, bn)) ? S_OK : E_FAIL; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // With 10 bytes and a first byte of 13, split is 3: markers get bytes 1 and 2, the summary
    // bytes 3 to 9. A split of 0 leaves markers empty and gives the summary the whole input.
    const size_t split = size ? data[0] % (size) : 0;
    Src src;
    src.a = data + (size ? 1 : 0);
    src.an = split > 0 ? split - 1 : 0;
    src.b = data + split;
    src.bn = size - split;
    WAVEFORMATEX w{};
    w.wFormatTag = 1;
    w.nChannels = 1;
    w.wBitsPerSample = 16;
    w.nSamplesPerSec = 8000;
    w.nBlockAlign = 2;
    w.nAvgBytesPerSec = 16000;
    const std::string wav = FuzzPath("meta") + ".wav", w64 = FuzzPath("meta") + ".w64";
    KwInitializeWav(wav.c_str(), &w, CREATE_ALWAYS);
    KwInitializeWav64(w64.c_str(), &w, CREATE_ALWAYS);
    KwFMMeta_openAndWriteMetaStreamEx(wav.c_str(), FALSE, 8000, &src, 0x5, 0);
    KwFMMeta_UpdateMetaStream2(wav.c_str(), 8000, &src, 0x5, 0x5);
    KwFMMeta64_openAndWriteMetaStream(w64.c_str(), FALSE, 8000, &src, 0x5, 0);
    return 0;
}
