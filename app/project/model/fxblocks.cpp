// FX blocks: written little-endian field by field into a growing memory stream, then copied
// into a moveable global block; read back with every size checked against the block before
// use, so a damaged or hostile block fails with 0x8004E035 and never reads past its end. A
// plug-in is created by class id, then by its variant pattern, then through its twin of the
// other family, only when the plug-in list knows it as an effect; when all fail the entry
// keeps the class id as read.
#include "app/project/model/fxblocks.h"

#include <cstring>
#include <vector>

#include "app/project/model/plugin_services.h"
#include "app/project/model/project.h"
#include "app/project/model/trackfx.h"
#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/streampos.h"
#include "platform/memory.h"
#include "platform/text.h"

namespace {

void Release(IUnknown*& p) {
    if (p) p->Release();
    p = nullptr;
}

// What the entry holds goes; the entry record itself stays (the chain owns it).
void ClearEntry(tKWTRACKFX* e, tKWTRACK* t) {
    if (e->plugIn) {
        Release(e->plugIn);
    } else if (e->filter) {
        Release(e->filter);
        if (t && t->fxFilterCount > 0) --t->fxFilterCount;
    }
    FxAuto_DetachTrackFx(e);
    Release(e->mediaParams);
    Release(e->mediaParamInfo);
    *e = {};
}

HRESULT WriteAll(IStream* s, const void* data, ULONG size) {
    ULONG done = 0;
    HRESULT hr = s->Write(data, size, &done);
    if (SUCCEEDED(hr) && done != size) hr = STG_E_MEDIUMFULL;
    return hr;
}
HRESULT WriteU32(IStream* s, DWORD v) {
    BYTE b[4];
    kwbytes::PutLE32(b, v);
    return WriteAll(s, b, 4);
}
HRESULT WriteGuid(IStream* s, const GUID& g) {
    BYTE b[16];
    kwbytes::GuidToBytes(g, b);
    return WriteAll(s, b, 16);
}
constexpr auto& SeekTo = KwStream_SeekTo;

constexpr auto& U32 = kwbytes::GetLE32;
constexpr auto& ReadGuid = kwbytes::GuidFromBytes;

HRESULT PersistOf(IUnknown* from, IPersistStream** out) {
    return from ? from->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(out)) : E_NOINTERFACE;
}

// By class id, its variant pattern, then its twin in either direction, only ever an installed
// effect (a project file names the class); the class id that worked stays in *clsid.
HRESULT CreatePersistAnyFamily(CLSID* clsid, IPersistStream** out) {
    return KwPlugIn_CreateSavedEffect(clsid, IID_IPersistStream, reinterpret_cast<void**>(out));
}

void CopyName(char* out, int size, const char* text) {
    if (!out || size <= 0) return;
    std::strncpy(out, text, static_cast<size_t>(size) - 1);
    out[size - 1] = 0;
}

// The state bytes become a stream the plug-in loads from.
HRESULT LoadState(IPersistStream* ps, const BYTE* state, DWORD size) {
    IStream* s = nullptr;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &s);
    if (FAILED(hr)) return hr;
    hr = size ? WriteAll(s, state, size) : S_OK;
    if (SUCCEEDED(hr)) hr = SeekTo(s, 0);
    if (SUCCEEDED(hr)) hr = ps->Load(s);
    s->Release();
    return hr;
}

// Gives the entry its plug-in (or filter) from a created object and loads the settings.
HRESULT Attach(tKWTRACKFX* e, tKWTRACK* t, IPersistStream* ps, bool filterFallback, const BYTE* state, DWORD size) {
    if (FAILED(Track_QueryDxPlugIn(e->clsid, ps, &e->plugIn))) {
        if (!filterFallback || FAILED(ps->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&e->filter))))
            return E_NOINTERFACE;
        if (t) ++t->fxFilterCount;
    }
    Track_QueryFxParams(e);
    return FAILED(LoadState(ps, state, size)) ? KWFX_S_PRESETNOTLOADED : S_OK;
}

}  // namespace

IUnknown* Track_GetFxFilter(const tKWTRACK* t, LONG index) {
    const tKWTRACKFX* e = Track_GetFxEntry(t, index);
    if (!e) return nullptr;
    IUnknown* out = nullptr;
    if (e->plugIn) {
        if (FAILED(e->plugIn->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&out)))) return nullptr;
        return out;
    }
    if (e->filter) e->filter->AddRef();
    return e->filter;
}

HRESULT Track_QueryFxAutomation(IUnknown* object, IUnknown** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!object) return E_INVALIDARG;
    IPersist* persist = nullptr;
    HRESULT hr = object->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist));
    if (FAILED(hr)) return hr;
    CLSID clsid{};
    hr = persist->GetClassID(&clsid);
    persist->Release();
    if (FAILED(hr)) return hr;
    return Track_QueryDxPlugIn(clsid, object, out);
}

HRESULT Track_AppendFxObjectEx(tKWPROJECT* p, tKWTRACK* t, IUnknown* object, REFCLSID clsid, BOOL bypass) {
    return Track_AppendFxObject(p, t, object, clsid, bypass);
}

HRESULT Track_SaveFxToBlock(const tKWTRACKFX* e, HGLOBAL* block, DWORD* size) {
    if (!block) return E_POINTER;
    *block = nullptr;
    if (size) *size = 0;
    if (!e) return E_INVALIDARG;
    IPersistStream* ps = nullptr;
    if (FAILED(PersistOf(e->plugIn, &ps)) && FAILED(PersistOf(e->filter, &ps))) return E_INVALIDARG;
    IStream* s = nullptr;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &s);
    if (FAILED(hr)) {
        ps->Release();
        return hr;
    }
    // The plug-in's name from its node, as UTF-16.
    const tKWPLUGIN_LIST_NODE* node = KwPlugIn_FindNode(PlugInList_Get(), e->clsid);
    std::vector<WCHAR> name(1, 0);
    if (node && node->name[0]) {
        const int n = MultiByteToWideChar(CP_ACP, 0, node->name, -1, nullptr, 0);
        if (n > 0) {
            name.assign(static_cast<size_t>(n), 0);
            MultiByteToWideChar(CP_ACP, 0, node->name, -1, name.data(), n);
        }
    }
    const DWORD chars = static_cast<DWORD>(name.size() - 1);
    ULARGE_INTEGER max{};
    hr = WriteU32(s, 0);
    if (SUCCEEDED(hr)) hr = WriteU32(s, 0);
    if (SUCCEEDED(hr)) hr = WriteU32(s, e->flags & ~KWFX_TRANSIENT);
    if (SUCCEEDED(hr)) hr = WriteGuid(s, e->clsid);
    if (SUCCEEDED(hr)) hr = WriteU32(s, chars);
    for (DWORD i = 0; SUCCEEDED(hr) && i <= chars; ++i) {
        const BYTE b[2] = {BYTE(name[i]), BYTE(name[i] >> 8)};
        hr = WriteAll(s, b, 2);
    }
    if (SUCCEEDED(hr) && FAILED(ps->GetSizeMax(&max))) max.QuadPart = 0;
    if (SUCCEEDED(hr)) hr = WriteU32(s, static_cast<DWORD>(max.QuadPart));
    // A plug-in that cannot save its settings must not take the rest of the project with it:
    // whatever it wrote goes, and the entry is kept without settings.
    ULARGE_INTEGER settingsAt{};
    HRESULT settings = S_OK;
    if (SUCCEEDED(hr)) {
        LARGE_INTEGER zero{};
        hr = s->Seek(zero, STREAM_SEEK_CUR, &settingsAt);
    }
    if (SUCCEEDED(hr)) settings = ps->Save(s, TRUE);
    ps->Release();
    if (SUCCEEDED(hr) && FAILED(settings)) {
        hr = s->SetSize(settingsAt);
        if (SUCCEEDED(hr)) hr = SeekTo(s, settingsAt.QuadPart);
    }
    ULARGE_INTEGER end{};
    if (SUCCEEDED(hr)) {
        LARGE_INTEGER zero{};
        hr = s->Seek(zero, STREAM_SEEK_CUR, &end);
    }
    if (SUCCEEDED(hr) && end.QuadPart > 0xFFFFFFFFull) hr = E_OUTOFMEMORY;
    const DWORD total = static_cast<DWORD>(end.QuadPart);
    if (SUCCEEDED(hr)) hr = SeekTo(s, 4);
    if (SUCCEEDED(hr)) hr = WriteU32(s, total - 8);
    HGLOBAL out = nullptr;
    if (SUCCEEDED(hr)) {
        out = GlobalAlloc(GMEM_MOVEABLE, total);
        if (!out) hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) {
        void* dst = GlobalLock(out);
        ULONG read = 0;
        hr = SeekTo(s, 0);
        if (SUCCEEDED(hr)) hr = s->Read(dst, total, &read);
        if (SUCCEEDED(hr) && read != total) hr = E_FAIL;
        GlobalUnlock(out);
    }
    s->Release();
    if (FAILED(hr)) {
        if (out) GlobalFree(out);
        return hr;
    }
    *block = out;
    if (size) *size = total;
    return FAILED(settings) ? KWFX_S_SETTINGSNOTSAVED : S_OK;
}

HRESULT Track_LoadFxFromBlock(tKWTRACKFX* e, const void* block, DWORD size, char* name, int nameSize, BOOL reuse,
                              tKWTRACK* t) {
    if (!e || !block) return E_INVALIDARG;
    if (name && nameSize > 0) name[0] = 0;
    const auto* b = static_cast<const BYTE*>(block);
    if (size < 8) return KWFX_E_BADBLOCK;
    if (U32(b) != 0) {
        // The older form: payload size, flags, class id, 260-byte name, state size, state.
        const DWORD payload = U32(b);
        if (payload > size - 4 || payload < 4 + 16 + KWFX_OLDNAME_SIZE + 4) return KWFX_E_BADBLOCK;
        const BYTE* p = b + 4;
        const DWORD stateSize = U32(p + 20 + KWFX_OLDNAME_SIZE);
        if (stateSize > payload - (24 + KWFX_OLDNAME_SIZE)) return KWFX_E_BADBLOCK;
        ClearEntry(e, t);
        e->flags = U32(p) & ~KWFX_TRANSIENT;
        e->clsid = ReadGuid(p + 4);
        char oldName[KWFX_OLDNAME_SIZE + 1];
        std::memcpy(oldName, p + 20, KWFX_OLDNAME_SIZE);
        oldName[KWFX_OLDNAME_SIZE] = 0;
        CopyName(name, nameSize, oldName);
        IPersistStream* ps = nullptr;
        HRESULT hr = CreatePersistAnyFamily(&e->clsid, &ps);
        if (FAILED(hr)) return hr;
        hr = Attach(e, t, ps, false, p + 24 + KWFX_OLDNAME_SIZE, stateSize);
        ps->Release();
        return hr;
    }
    const DWORD payload = U32(b + 4);
    if (payload > size - 8 || payload < 4 + 16 + 4) return KWFX_E_BADBLOCK;
    const BYTE* p = b + 8;
    const DWORD chars = U32(p + 20);
    if (chars > (payload - 24) / 2 || 24 + 2ull * chars + 2 + 4 > payload) return KWFX_E_BADBLOCK;
    const BYTE* state = p + 24 + 2 * chars + 2 + 4;
    const DWORD stateSize = payload - static_cast<DWORD>(state - p);
    if (name && nameSize > 0) {
        std::vector<WCHAR> wide(chars + 1, 0);
        for (DWORD i = 0; i < chars; ++i) wide[i] = static_cast<WCHAR>(p[24 + 2 * i] | p[25 + 2 * i] << 8);
        if (WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, name, nameSize, nullptr, nullptr) <= 0) name[0] = 0;
        name[nameSize - 1] = 0;
    }
    const DWORD flags = U32(p);
    const CLSID clsid = ReadGuid(p + 4);
    IPersistStream* ps = nullptr;
    HRESULT hr;
    if (reuse) {
        e->flags = flags;
        IUnknown* filter = nullptr;
        if (e->plugIn && SUCCEEDED(e->plugIn->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)))) {
            hr = PersistOf(filter, &ps);
            filter->Release();
        } else {
            hr = PersistOf(e->plugIn ? e->plugIn : e->filter, &ps);
        }
        if (FAILED(hr)) return hr;
        hr = FAILED(LoadState(ps, state, stateSize)) ? KWFX_S_PRESETNOTLOADED : S_OK;
        ps->Release();
        return hr;
    }
    ClearEntry(e, t);
    e->flags = flags & ~KWFX_TRANSIENT;
    e->clsid = clsid;
    hr = CreatePersistAnyFamily(&e->clsid, &ps);
    if (FAILED(hr)) return hr;
    hr = Attach(e, t, ps, true, state, stateSize);
    ps->Release();
    return hr;
}

HRESULT Track_SaveFxPreset(const tKWTRACK* t, LONG index, IStream* s, BOOL) {
    if (!s) return E_POINTER;
    const tKWTRACKFX* e = Track_GetFxEntry(t, index);
    if (!t || t->kind != KWTRACK_AUDIO || !e) return E_UNEXPECTED;
    HGLOBAL block = nullptr;
    DWORD size = 0;
    HRESULT hr = Track_SaveFxToBlock(e, &block, &size);
    if (FAILED(hr)) return hr;
    hr = WriteU32(s, 8);
    if (SUCCEEDED(hr)) hr = WriteU32(s, size);
    if (SUCCEEDED(hr)) {
        hr = WriteAll(s, GlobalLock(block), size);
        GlobalUnlock(block);
    }
    GlobalFree(block);
    return hr;
}
