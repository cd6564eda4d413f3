// COM creation from a library file, audio media types, format checks and guarded plug-in
// calls. Called while chains are built and, for media types, on the streaming thread.
#include "kernel/plugins/comhelpers.h"

#include <cfenv>
#include <cstring>
#include <new>

#include "kernel/foundation/kwstring.h"
#include "platform/guard.h"
#include "platform/module.h"

HRESULT KwDllCreateInstance(HMODULE library, REFCLSID clsid, IUnknown* outer, REFIID iid, void** out) {
    if (out) *out = nullptr;
    auto get = library ? ProcAddressAs<LPFNGETCLASSOBJECT>(GetProcAddress(library, "DllGetClassObject")) : nullptr;
    if (!get) return E_FAIL;
    IClassFactory* factory = nullptr;
    HRESULT hr = get(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    if (!factory) return E_FAIL;
    hr = factory->CreateInstance(outer, iid, out);
    factory->Release();
    return hr;
}

namespace {
struct LoadJob {
    OLECHAR* path;
    HINSTANCE library;
};
}  // namespace

HRESULT KwDllCreateInstanceFromFile(const char* path, REFCLSID clsid, IUnknown* outer, REFIID iid, void** out) {
    if (out) *out = nullptr;
    // Only a full path: a bare name would be looked up in the search folders, where a planted
    // library of that name would run instead.
    if (!path || path[0] != '/') return E_INVALIDARG;
    WCHAR wide[MAX_PATH];
    if (!KwMultiByteToWide(wide, path, MAX_PATH)) return E_INVALIDARG;
    const HRESULT init = CoInitialize(nullptr);
    if (FAILED(init)) return init;
    // The library finds the libraries beside it through its own run path, so the current
    // folder (which other threads rely on) stays as it is. A fault in the library's start-up
    // code counts as a broken plug-in.
    LoadJob job{wide, nullptr};
    HRESULT hr = S_OK;
    if (!KwPlugIn_GuardedCall([](void* c) {
            auto* j = static_cast<LoadJob*>(c);
            j->library = CoLoadLibrary(j->path, TRUE);
        }, &job))
        hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) {
        hr = KwDllCreateInstance(job.library, clsid, outer, iid, out);
        if (FAILED(hr) && job.library) CoFreeLibrary(job.library);
    }
    if (init == S_OK) CoUninitialize();
    return hr;
}

namespace {
WAVEFORMATEX g_audioFormat;
AM_MEDIA_TYPE g_audioType;
}  // namespace

AM_MEDIA_TYPE* KwMediaType_MakeAudio(WAVEFORMATEX* format) {
    g_audioType = AM_MEDIA_TYPE{};
    g_audioType.majortype = MEDIATYPE_Audio;
    g_audioType.subtype = GUID_NULL;
    g_audioType.bFixedSizeSamples = TRUE;
    g_audioType.formattype = FORMAT_WaveFormatEx;
    g_audioType.cbFormat = KW_WAVEFORMATEX_SIZE;
    g_audioType.pbFormat = reinterpret_cast<BYTE*>(format ? format : &g_audioFormat);
    return &g_audioType;
}

namespace {
// Format blocks are at least a whole WAVEFORMATEX so that a short block copied from outside
// can still be read as one (the bytes it lacked are zero).
BYTE* NewFormatBlock(ULONG size) {
    const size_t bytes = size < sizeof(WAVEFORMATEX) ? sizeof(WAVEFORMATEX) : size;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(bytes));
    if (block) std::memset(block, 0, bytes);
    return block;
}
}  // namespace

AM_MEDIA_TYPE* KwMediaType_Create(const AM_MEDIA_TYPE* source) {
    if (!source) return nullptr;
    auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!type) return nullptr;
    *type = *source;
    type->pUnk = nullptr;
    if (source->cbFormat && source->pbFormat) {
        type->pbFormat = NewFormatBlock(source->cbFormat);
        if (!type->pbFormat) {
            CoTaskMemFree(type);
            return nullptr;
        }
        std::memcpy(type->pbFormat, source->pbFormat, source->cbFormat);
    } else {
        type->cbFormat = 0;
        type->pbFormat = nullptr;
    }
    return type;
}

BOOL KwMediaType_Copy(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
    if (!target || !source) return FALSE;
    if (target == source) return TRUE;
    BYTE* block = target->pbFormat;
    const ULONG capacity = block ? target->cbFormat : 0;
    IUnknown* unk = target->pUnk;
    if (!source->cbFormat || !source->pbFormat) {
        CoTaskMemFree(block);
        block = nullptr;
    } else if (!block || capacity < source->cbFormat) {
        BYTE* bigger = NewFormatBlock(source->cbFormat);
        if (!bigger) return FALSE;
        CoTaskMemFree(block);
        block = bigger;
    }
    *target = *source;
    target->pUnk = unk;
    target->pbFormat = block;
    if (block) std::memcpy(block, source->pbFormat, source->cbFormat);
    else target->cbFormat = 0;
    return TRUE;
}

void KwMediaType_Delete(AM_MEDIA_TYPE* type) {
    if (!type) return;
    CoTaskMemFree(type->pbFormat);
    if (type->pUnk) type->pUnk->Release();
    CoTaskMemFree(type);
}

BOOL KwAudio_IsValidFormat(const WAVEFORMATEX* f) {
    if (!f || f->nChannels < 1 || f->nChannels > 32) return FALSE;
    if (f->nSamplesPerSec < 1 || f->nSamplesPerSec > 768000) return FALSE;
    const WORD bits = f->wBitsPerSample;
    switch (f->wFormatTag) {
    case WAVE_FORMAT_PCM:
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return FALSE;
        break;
    case WAVE_FORMAT_IEEE_FLOAT:
        if (bits != 32 && bits != 64) return FALSE;
        break;
    case 0xFE00:
    case 0xFE01:
    case 0xFE02:
        if (bits != 32 && bits != 64 && bits != 16 && bits != 24 && bits != 8) return FALSE;
        break;
    default:
        return FALSE;
    }
    return f->nBlockAlign == (bits / 8) * f->nChannels;
}

const WAVEFORMATEX* KwMediaType_GetAudioFormat(const AM_MEDIA_TYPE* type) {
    if (!type || !(type->majortype == MEDIATYPE_Audio) || !(type->formattype == FORMAT_WaveFormatEx)) return nullptr;
    if (!type->pbFormat || type->cbFormat < KW_WAVEFORMATEX_SIZE) return nullptr;
    const auto* f = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
    return KwAudio_IsValidFormat(f) ? f : nullptr;
}

void KwAudio_InitWaveFormat(WAVEFORMATEX* f, WORD tag, DWORD rate, WORD bits, WORD channels) {
    if (!f) return;
    f->wFormatTag = tag;
    f->nChannels = channels;
    f->nSamplesPerSec = rate;
    f->wBitsPerSample = bits;
    f->nBlockAlign = WORD((bits / 8) * channels);
    f->nAvgBytesPerSec = f->nBlockAlign * rate;
    f->cbSize = 0;
}

HRESULT KwList_InsertPendingItem(tKWLIST* list, LONG index) {
    return KwList_InsertList(list, index, nullptr, -1);
}

namespace {
// The floating-point state a plug-in may leave changed: rounding, precision and exception masks.
// On x86 these are the SSE control word and the x87 control word, read and written in a few
// cycles; saving the whole environment (fegetenv/fesetenv) costs more than a small plug-in's
// work on every buffer. Sticky exception flags are not carried back.
#if defined(__x86_64__) || defined(__i386__)
struct FpuControl {
    unsigned mxcsr;
    unsigned short x87;
    void Read() {
        mxcsr = __builtin_ia32_stmxcsr();
        __asm__ volatile("fnstcw %0" : "=m"(x87));
    }
    void Write() {
        __builtin_ia32_ldmxcsr(mxcsr);
        __asm__ volatile("fldcw %0" : : "m"(x87));
    }
    bool SameControls(const FpuControl& o) const { return (mxcsr & ~0x3Fu) == (o.mxcsr & ~0x3Fu) && x87 == o.x87; }
};
#else
struct FpuControl {
    std::fenv_t env;
    void Read() { std::fegetenv(&env); }
    void Write() { std::fesetenv(&env); }
    bool SameControls(const FpuControl&) const { return false; }  // always restored
};
#endif
}  // namespace

BOOL KwPlugIn_GuardedCall(void (*fn)(void* context), void* context) {
    FpuControl saved;
    saved.Read();
    PlatformFaultInfo info{};
    const BOOL clean = PlatformGuardedCall(fn, context, &info);
    FpuControl now;
    now.Read();
    if (!clean || !now.SameControls(saved)) saved.Write();
    return clean;
}

void KwPlugIn_ResetFpu() {
    std::fesetenv(FE_DFL_ENV);
}
