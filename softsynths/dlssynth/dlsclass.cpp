// The library's export and its driver class: the class finds DirectMusic's software
// synthesizer port, owns the collection manager and makes the synths.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/module.h"
#include "platform/resource.h"
#include "softsynths/dlssynth/dlssynth.h"

// C linkage keeps the exported name unmangled, and default visibility keeps it findable even when
// the library is built with hidden symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace dls {

namespace {

HMODULE SelfModule() {
    static HMODULE self = [] {
        HMODULE m = nullptr;
        // The function's own address identifies the library it lives in. The reference count stays
        // unchanged, so no FreeLibrary is owed for the cached handle.
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&SelfModule), &m);
        return m;
    }();
    return self;
}

// The copy belongs to the caller, who frees it with CoTaskMemFree. Null means only that the
// allocation failed; an unknown id gives an empty string.
char* TaskText(UINT id) {
    char text[260] = "";
    LoadText(id, text, sizeof text);
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(CoTaskMemAlloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

}  // namespace

void LoadText(UINT id, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    buffer[0] = 0;
    // The resource text wins. The built-in ones cover ids 1032, 1033 and 1037 when it cannot be
    // loaded, and any other id then leaves the buffer empty.
    if (LoadStringA(SelfModule(), id, buffer, size) > 0) return;
    // The library's texts (its resources carry the same).
    const char* text = id == 1032 ? "DLS Soft Synth" : id == 1033 ? "Voices" : id == 1037 ? "Vantorel, Inc." : "";
    std::strncpy(buffer, text, size_t(size) - 1);
    buffer[size - 1] = 0;
}

// The mask says on entry which texts are wanted (0x2 name, 0x4 product, 0x8 vendor) and on return
// which were filled in: 0x7 comes back as 0x6. Fields not asked for keep their values. The texts
// pass to the caller, allocated with CoTaskMemAlloc.
HRESULT DescribeSynth(SoftSynthInfo* info) {
    if (!info) return E_POINTER;
    const DWORD want = info->mask;
    char* made[3] = {};
    const DWORD bits[3] = {0x2, 0x4, 0x8};
    for (int i = 0; i < 3; ++i) {
        if (!(want & bits[i])) continue;
        made[i] = i == 1 ? [] {
            static const char kProduct[] = "Vantorel DLS Soft Synth";
            char* copy = static_cast<char*>(CoTaskMemAlloc(sizeof kProduct));
            if (copy) std::memcpy(copy, kProduct, sizeof kProduct);
            return copy;
        }()
                         : TaskText(i == 0 ? 1032 : 1037);
        // The texts are gathered in made first, so a failure can free them all before any pointer
        // has reached the caller's record. Kind 6 also makes CreateSynth refuse that record.
        if (!made[i]) {
            for (char* t : made)
                if (t) CoTaskMemFree(t);
            info->mask = 0;
            info->kind = 6;
            return E_OUTOFMEMORY;
        }
    }
    info->firstText = nullptr;
    if (made[0]) info->name = made[0];
    if (made[1]) info->product = made[1];
    if (made[2]) info->vendor = made[2];
    info->mask = want & 0xE;
    info->firstNumber = 1;
    info->secondNumber = 1;
    info->kind = 0;
    return S_OK;
}

// Name, id and path together identify a set, case included; the use count and the default flag may
// change without making it another set. The comparisons stop at the field sizes, so a field filled
// to its last byte is not overrun.
bool SameSet(const DlsCollectionRecord& a, const DlsCollectionRecord& b) {
    return strncmp(a.name, b.name, sizeof a.name) == 0 && a.objectId == b.objectId &&
           strncmp(a.path, b.path, sizeof a.path) == 0;
}

// The target's size must be set before the call: it limits the copy and is put back afterwards. A
// target that says 100 receives the first 100 bytes and still says 100; one that says 0 receives
// nothing.
void CopyRecord(DlsCollectionRecord* to, const DlsCollectionRecord& from) {
    const DWORD size = to->size;
    const size_t n = std::min<size_t>({size, from.size, sizeof from});
    std::memcpy(to, &from, n);
    to->size = size;
}

// --- the class --------------------------------------------------------------------------------

DlsSynthClass::~DlsSynthClass() {
    // Synths still alive are owned by their users; they only lose their way back here.
    for (DlsSynth* s : synths_) DlsSynth_Orphan(s);
    // Users may still hold the manager through QueryDriverInterface, so this Release need not end
    // it. It is detached first, while its owner still exists.
    if (manager_) {
        manager_->Detach();
        manager_->Release();
    }
    if (music_) music_->Release();
}

HRESULT DlsSynthClass::SetUp() {
    HRESULT hr = CoCreateInstance(CLSID_DirectMusic, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                  IID_IDirectMusic8, reinterpret_cast<void**>(&music_));
    if (FAILED(hr) || !music_) return FAILED(hr) ? hr : E_UNEXPECTED;
    bool found = false;
    for (DWORD i = 0;; ++i) {
        DMUS_PORTCAPS caps{};
        caps.dwSize = sizeof caps;
        hr = music_->EnumPort(i, &caps);
        if (FAILED(hr) || hr == S_FALSE) break;
        // The first port that is both a software synthesizer and of the user mode type wins; its
        // capabilities are kept in caps_.
        if ((caps.dwFlags & DMUS_PC_SOFTWARESYNTH) && caps.dwType == DMUS_PORT_USER_MODE_SYNTH) {
            caps_ = caps;
            found = true;
            break;
        }
    }
    // Running out of ports ends the loop with S_FALSE, which is no failure code, so a search
    // without a match is turned into E_UNEXPECTED here.
    if (FAILED(hr) || !found) {
        caps_ = DMUS_PORTCAPS{};
        music_->Release();
        music_ = nullptr;
        return FAILED(hr) ? hr : E_UNEXPECTED;
    }
    music_->SetDirectSound(nullptr, nullptr);
    manager_ = new (std::nothrow) DlsCollectionManager(this, music_);
    if (!manager_) return E_OUTOFMEMORY;
    manager_->AddRef();
    // When this fails, manager_ and music_ stay set; the destructor releases them once the last
    // reference to the class goes.
    hr = manager_->Init();
    return FAILED(hr) ? hr : S_OK;
}

HRESULT DlsSynthClass::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IKWMIDIDriverClass || iid == IID_IKWSoftSynthClass) {
        *out = static_cast<IKWSoftSynthClass*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT DlsSynthClass::QueryDriverInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The collection manager is the one interface given out here, and only after SetUp has made
    // it.
    if (!(iid == IID_DlsCollectionManager) || !manager_) return E_NOINTERFACE;
    return manager_->QueryInterface(iid, out);
}

HRESULT DlsSynthClass::GetName(char* buf, ULONG size) {
    if (!buf || !size) return E_POINTER;
    std::strncpy(buf, "Microsoft GM SoftSynth", size - 1);
    buf[size - 1] = 0;
    return S_OK;
}

HRESULT DlsSynthClass::GetSynthInfo(ULONG index, SoftSynthInfo* info) {
    if (!info) return E_POINTER;
    // There is a single synth, at index 0; S_FALSE tells an enumerating caller to stop.
    if (index >= 1) return S_FALSE;
    return DescribeSynth(info);
}

HRESULT DlsSynthClass::CreateSynth(const SoftSynthInfo* info, IKWSoftSynth** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // A null record is accepted and stands for the only synth; a record must carry kind 0, as
    // DescribeSynth leaves it on success.
    if (info && info->kind != 0) return E_INVALIDARG;
    DlsSynth* made = nullptr;
    const HRESULT hr = DlsSynth_Create(this, music_, out, &made);
    if (FAILED(hr)) return hr;
    // The list takes no reference. An entry leaves through Forget, or is orphaned when the class
    // is destroyed.
    synths_.push_back(made);
    return S_OK;
}

// The index is a position in the manager's list, so it has to be valid at the moment of the call.
// Synths playing another set are left alone.
void DlsSynthClass::SwitchSynths(const DlsCollectionRecord& from, LONG index) {
    for (DlsSynth* s : synths_)
        if (SameSet(DlsSynth_CurrentSet(s), from)) DlsSynth_UseSet(s, index);
}

void DlsSynthClass::Forget(DlsSynth* synth) { synths_.erase(std::remove(synths_.begin(), synths_.end(), synth), synths_.end()); }

}  // namespace dls

EXPORT HRESULT KwMIDIDriver_CreateDriverClass(IKWMIDIDriverClass** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* made = new (std::nothrow) dls::DlsSynthClass();
    if (!made) return E_OUTOFMEMORY;
    // This reference keeps the object alive during SetUp. After a success the caller's reference
    // from QueryInterface remains; after a failure the Release below destroys the object along
    // with whatever SetUp had made.
    made->AddRef();
    HRESULT hr = made->SetUp();
    if (SUCCEEDED(hr)) hr = made->QueryInterface(IID_IKWMIDIDriverClass, reinterpret_cast<void**>(out));
    made->Release();
    return hr;
}
