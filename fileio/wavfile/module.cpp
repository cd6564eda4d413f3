// The plug-in library's entry points and class objects: DllGetClassObject hands out a class
// factory for the probe class and for each of the three format classes; the probe lists the
// format classes for the manager's folder scan. Also the module lock and the kind table. The
// plug-in classes answer to the ids the program's type lists name WAV, Wave64 and AIFF by.
#include <atomic>
#include <new>

#include "fileio/wavfile/wavfile.h"
#include "kernel/foundation/comobject.h"

namespace wavfile {

namespace {

// Each probe, factory, reader, renderer, media file, format object and render target adds one in
// its constructor and takes it away in its destructor. An audio stream adds none itself but holds
// a media file that does. The count is atomic so that objects made and released on several threads
// do not lose a step.
std::atomic<long> g_locks{0};

// The entries must stand in the numeric order of Kind, because KindInfoOf uses the enum value as
// the index. Factories, readers, renderers and files keep bare pointers into this table, which
// holds because it has static storage and is never changed.
const KindInfo kKinds[kKindCount] = {
    {Kind::Wav,
     CLSID_KwFioWave,
     {0x6A1D2E11, 0x44B1, 0x4F6E, {0x9C, 0x21, 0x5B, 0x7E, 0x10, 0xA3, 0x01, 0x01}},
     {0x6A1D2E12, 0x44B1, 0x4F6E, {0x9C, 0x21, 0x5B, 0x7E, 0x10, 0xA3, 0x01, 0x01}},
     "Wave Audio",
     "*.wav",
     "Wave (*.wav)"},
    {Kind::Wave64,
     CLSID_KwFioWave64,
     {0x6A1D2E21, 0x44B1, 0x4F6E, {0x9C, 0x21, 0x5B, 0x7E, 0x10, 0xA3, 0x01, 0x02}},
     {0x6A1D2E22, 0x44B1, 0x4F6E, {0x9C, 0x21, 0x5B, 0x7E, 0x10, 0xA3, 0x01, 0x02}},
     "Wave64 Audio",
     "*.w64",
     "Wave64 (*.w64)"},
    {Kind::Aiff,
     CLSID_KwFioAiff,
     {0x6A1D2E31, 0x44B1, 0x4F6E, {0x9C, 0x21, 0x5B, 0x7E, 0x10, 0xA3, 0x01, 0x03}},
     {0x6A1D2E32, 0x44B1, 0x4F6E, {0x9C, 0x21, 0x5B, 0x7E, 0x10, 0xA3, 0x01, 0x03}},
     "AIFF Audio",
     "*.aif;*.aiff;*.aifc",
     "AIFF (*.aif;*.aiff;*.aifc)"},
};

class Probe final : public KwComObject<IKwFioPluginProbe> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwFioPluginProbe);
    }
    HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClassCount(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = kKindCount;
        return S_OK;
    }
    // Every output pointer is optional and a null one is skipped, so a caller can ask for a single
    // value. Only the index is checked, and a bad one leaves all outputs as they were.
    HRESULT STDMETHODCALLTYPE GetClassInfo(DWORD index, GUID* clsid, WCHAR* name, DWORD nameLength, DWORD* access,
                                           DWORD* streamType, DWORD* a, DWORD* b, DWORD* c, DWORD* d, DWORD* e,
                                           DWORD* flags) override {
        if (index >= DWORD(kKindCount)) return E_INVALIDARG;
        const KindInfo& k = kKinds[index];
        if (clsid) *clsid = k.pluginClsid;
        if (name) CopyToWide(name, nameLength, k.name);
        if (access) *access = KWFIO_ACCESS_READER | KWFIO_ACCESS_RENDERER;
        if (streamType) *streamType = KWFIO_STREAM_AUDIO;
        for (DWORD* p : {a, b, c, d, e, flags})
            if (p) *p = 0;
        return S_OK;
    }

private:
    // The constructor is private, so a probe can only be made through the friend CreateProbe.
    Probe() { LockModule(); }
    ~Probe() override { UnlockModule(); }
    friend HRESULT wavfile::CreateProbe(REFIID, void**);
};

// The class factory of one plug-in class (the probe when kind is null).
class Factory final : public KwComObject<IClassFactory> {
public:
    explicit Factory(const KindInfo* kind) : kind_(kind) { LockModule(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IClassFactory);
    }
    // For a format class the requested interface picks the object: the read interface gives a
    // reader, the render interface a renderer, and any other id, IUnknown included, is refused.
    // With a null kind_ the id is passed on to CreateProbe.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        if (!kind_) return CreateProbe(iid, out);
        if (iid == IID_IKwReadFileClass) return CreateReader(kind_->kind, iid, out);
        if (iid == IID_IKwRenderFileClass) return CreateRenderer(kind_->kind, iid, out);
        return E_NOINTERFACE;
    }
    // Lock and unlock calls must be paired, as they move the same count that the live objects use.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            LockModule();
        else
            UnlockModule();
        return S_OK;
    }

private:
    ~Factory() override { UnlockModule(); }
    const KindInfo* kind_;
};

}  // namespace

void LockModule() {
    ++g_locks;
}
void UnlockModule() {
    --g_locks;
}

const KindInfo* KindInfoOf(Kind kind) {
    return &kKinds[int(kind)];
}

// Returns null for an unknown id, which DllGetClassObject turns into CLASS_E_CLASSNOTAVAILABLE.
const KindInfo* KindInfoOfPlugin(const GUID& clsid) {
    for (const KindInfo& k : kKinds)
        if (k.pluginClsid == clsid) return &k;
    return nullptr;
}

// Cuts the text to fit and ends it with a zero whenever there is room for one character. With
// length 5, "Wave Audio" becomes "Wave": four characters are copied and out[4] takes the zero. A
// null buffer or a length of 0 writes nothing.
void CopyToWide(WCHAR* out, DWORD length, const char* text) {
    if (!out || length == 0) return;
    DWORD i = 0;
    // The cast to unsigned char stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
    for (; i + 1 < length && text[i]; ++i) out[i] = WCHAR(static_cast<unsigned char>(text[i]));
    out[i] = 0;
}

HRESULT CreateProbe(REFIID iid, void** out) {
    return KwComObject_HandOut(new (std::nothrow) Probe(), iid, out);
}

}  // namespace wavfile

using namespace wavfile;

// For the probe's id, kind stays null, and that null is what tells the factory to make probes.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    const KindInfo* kind = nullptr;
    if (clsid != CLSID_KwFioPluginProbe) {
        kind = KindInfoOfPlugin(clsid);
        if (!kind) return CLASS_E_CLASSNOTAVAILABLE;
    }
    return KwComObject_HandOut(new (std::nothrow) Factory(kind), iid, out);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return g_locks == 0 ? S_OK : S_FALSE;
}
