// Private links between the units of the video plug-in host.
#pragma once

#include "kernel/imaging/vfx/kwvideoplugin.h"

namespace kwvfx {

// The host factory with an optional object map (non-shared mode), one reference as
// IID_IKwDXTransformFactory.
HRESULT CreateHostFactory(tKWLIST* objectMap, IDXTransformFactory** out);

// The non-shared mode's object map, or null when the mode is off.
tKWLIST* NonSharedObjectMap();

// Memory streams and moveable blocks used by keyframes and persistence.
HRESULT NewMemoryStream(IStream** out);
HRESULT Rewind(IStream* stream);
// A locked moveable block; null when it cannot be had.
BYTE* AllocLockedBlock(SIZE_T size);
void FreeLockedBlock(void* block);

template <class T>
void Release(T*& p) {
    if (p) {
        T* q = p;
        p = nullptr;
        q->Release();
    }
}

template <class T>
HRESULT Query(IUnknown* object, REFIID riid, T** out) {
    *out = nullptr;
    if (!object) return E_POINTER;
    void* p = nullptr;
    const HRESULT hr = object->QueryInterface(riid, &p);
    if (SUCCEEDED(hr) && p) {
        *out = static_cast<T*>(p);
        return hr;
    }
    // A success without a pointer counts as no interface.
    if (SUCCEEDED(hr) && !p) return E_NOINTERFACE;
    return hr;
}

}  // namespace kwvfx

// The internal steps the units share (not exported).

// True while the non-shared folder mode is on.
bool KwVideoPlugin_IsNonShared();
// Fills the plug-in record's kind and words from a description.
void KwVideoPlugin_InfoToRecord(tKWVIDEOPLUGININFO* record, const tKWVIDEOEFFECTDESC& desc);
// Keyframe automation handed to a plug-in before it runs.
HRESULT KwVideoPlugin_ApplyKeyframes(IKwVideoParamBlend* blend, tKWVIDEOFILTERCACHE* element, KWNANOTIME frameTime,
                                     KWNANOTIME effectStart, KWNANOTIME length);
HRESULT KwVideoPlugin_ApplyCookedParams(IKwVideoParamBlend* blend, const void* a, ULONG sizeA, const void* b,
                                        ULONG sizeB, double factor);
// The first element of the list with the cookie: its address and index; FALSE when none has it.
BOOL KwVideoFilterCache_FindByCookie(tKWVIDEOFILTERCACHE** element, LONG* index, tKWLIST* list, LONG cookie);
