// The built-in DLS soft synth's collection manager, a driver interface of its synth class
// (QueryDriverInterface): the 560-byte record of one loaded voice set (DLS file) and the
// manager's operations, in the order of its table. The plug-in implements it; the program
// calls it.
#pragma once

#include "platform/com.h"

// {1CBA3546-AF71-4A66-A579-04F4C1D61D18}
inline constexpr GUID IID_IKwDlsCollections = {
    0x1CBA3546, 0xAF71, 0x4A66, {0xA5, 0x79, 0x04, 0xF4, 0xC1, 0xD6, 0x1D, 0x18}};
// The synthesizer's own General MIDI set, which is never copied with a project.
// {F17E8673-C3B4-11D1-870B-00600893B1BD}
inline constexpr GUID KWGUID_DEFAULT_GM_COLLECTION = {
    0xF17E8673, 0xC3B4, 0x11D1, {0x87, 0x0B, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};

// One voice set. The caller sets `size` to 560; the two last words mean something only inside
// the synth's process and are never stored.
struct tKWDLSCOLLECTION {
    DWORD size;
    DWORD instrumentCount;
    DWORD isDefault;  // 1 for the default set
    DWORD useCount;   // synth instances playing the set
    char name[260];
    GUID objectId;
    char path[260];  // the DLS file; empty for a set that came from no file
    DWORD streamWord;
    DWORD collectionWord;
};
static_assert(sizeof(tKWDLSCOLLECTION) == 560, "DLS collection record layout");

struct IKwDlsCollections : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AddCollection(tKWDLSCOLLECTION* record) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveCollection(const tKWDLSCOLLECTION* record) = 0;
    // Loads the new set, moves every synth playing the old one over to it, removes the old.
    virtual HRESULT STDMETHODCALLTYPE ReplaceCollection(const tKWDLSCOLLECTION* newRecord,
                                                        const tKWDLSCOLLECTION* oldRecord) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDefaultCollection(const tKWDLSCOLLECTION* record) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDefaultCollection(tKWDLSCOLLECTION* record) = 0;
    // S_OK with the index-th set; S_FALSE past the last.
    virtual HRESULT STDMETHODCALLTYPE GetCollection(LONG index, tKWDLSCOLLECTION* record) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindCollection(LONG* index, const tKWDLSCOLLECTION* record) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInstrumentInfo(LONG instrument, LONG set, void* info) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved1(DWORD a, DWORD b, DWORD c) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved2(DWORD a, DWORD b, DWORD c) = 0;
};
