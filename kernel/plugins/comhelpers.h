// Helpers the plug-in hosting code and the program share: COM objects made from a library
// without the registry, the audio media types passed between the hosting objects, the checks
// every outside format passes before use, and guarded calls into plug-in code (a fault marks
// the plug-in failed instead of ending the process; the floating-point state is put back).
// UI or streaming thread; no locks.
#pragma once

#include <type_traits>

#include "kernel/foundation/kwbase.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/plugins/dshow.h"

KWAPI HRESULT KwDllCreateInstance(HMODULE library, REFCLSID clsid, IUnknown* outer, REFIID iid, void** out);
// Loads the library at an absolute path (in-process only; the current folder is left alone)
// and creates the class from it. A library that makes no object is given back at once; one
// that did stays until it says it can be unloaded (CoFreeUnusedLibraries).
KWAPI HRESULT KwDllCreateInstanceFromFile(const char* path, REFCLSID clsid, IUnknown* outer, REFIID iid, void** out);

// One shared record, overwritten by the next call: only a source for KwMediaType_Create.
KWAPI AM_MEDIA_TYPE* KwMediaType_MakeAudio(WAVEFORMATEX* format);
KWAPI AM_MEDIA_TYPE* KwMediaType_Create(const AM_MEDIA_TYPE* source);
KWAPI BOOL KwMediaType_Copy(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
KWAPI void KwMediaType_Delete(AM_MEDIA_TYPE* type);
// The type's audio format when it is a usable one (audio, wave format block of at least 18
// bytes, the format itself valid), else null.
KWAPI const WAVEFORMATEX* KwMediaType_GetAudioFormat(const AM_MEDIA_TYPE* type);
// A known tag, 1 to 32 channels, 1 to 768,000 frames a second, a sample width the tag allows and
// a block align that matches it. Everything that divides by a block align or sizes a buffer
// from a format checks it with this first.
KWAPI BOOL KwAudio_IsValidFormat(const WAVEFORMATEX* format);

KWAPI void KwAudio_InitWaveFormat(WAVEFORMATEX* format, WORD tag, DWORD samplesPerSec, WORD bitsPerSample,
                                  WORD channels);
KWAPI HRESULT KwList_InsertPendingItem(tKWLIST* list, LONG index);

// Runs fn inside a fault guard with the floating-point environment saved and restored around
// it. FALSE when fn faulted: the caller must treat the plug-in as failed and call it no more.
KWAPI BOOL KwPlugIn_GuardedCall(void (*fn)(void* context), void* context);
// Puts the floating-point unit back to its start-up state, before plug-in code is created.
KWAPI void KwPlugIn_ResetFpu();

template <class F>
BOOL KwPlugIn_Guarded(F&& f) {
    using Fn = std::remove_reference_t<F>;
    return KwPlugIn_GuardedCall([](void* c) { (*static_cast<Fn*>(c))(); }, &f);
}

// Releases an interface pointer and clears it first, so a release that calls back finds it gone.
template <class T>
void KwReleaseAndClear(T*& p) {
    if (p) {
        T* q = p;
        p = nullptr;
        q->Release();
    }
}
