// The driver class: the list of known instrument libraries, the synth descriptions the
// application lists, and the synths it creates from them.
#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel/foundation/metric.h"
#include "platform/guard.h"
#include "softsynths/vstsynths/vstsynth.h"

namespace vsti {

namespace {

// Clears the buffer before reading the source, so from must not point into to, and size must be at
// least 1 because size - 1 is unsigned. With size 8, "abcdefghij" is cut to its first 7
// characters.
void CopyText(char* to, size_t size, const char* from) {
    std::memset(to, 0, size - 1);  // a bounded copy, padded as strncpy pads
    std::memcpy(to, from, ::strnlen(from, size - 1));
    to[size - 1] = 0;
}

// The default search folder: the first of $VST_PATH, else where the system's packages put them.
void DefaultFolder(char* out, size_t size) {
    const char* list = std::getenv("VST_PATH");
    if (list && *list) {
        const char* colon = std::strchr(list, ':');
        const size_t n = colon ? size_t(colon - list) : std::strlen(list);
        // A list such as "/a/vst:/b/vst" gives n = 6 and the folder "/a/vst". An empty first
        // element, or one that does not fit with its terminator, falls through to the system
        // folder instead of being cut.
        if (n > 0 && n < size) {
            std::memcpy(out, list, n);
            out[n] = 0;
            return;
        }
    }
    CopyText(out, size, "/usr/lib/vst");
}

// Allocates with CoTaskMemAlloc because the text passes to the caller, who frees it with
// CoTaskMemFree. Null means out of memory, which GetSynthInfo checks for.
char* TaskCopy(const char* text) {
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(CoTaskMemAlloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

}  // namespace

VstSynthClass::VstSynthClass() = default;

VstSynthClass::~VstSynthClass() {
    // Saving comes before closing because the list is written through settings_. A class whose
    // Init failed has no settings, and SaveList then does nothing.
    VstSynthClass_SaveList(this);
    if (settings_) KwMetric_Close(settings_);
}

HRESULT VstSynthClass::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IKWMIDIDriverClass || iid == IID_IKWSoftSynthClass) {
        *out = static_cast<IKWSoftSynthClass*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT VstSynthClass::Init(HKWMETRIC parent) {
    if (settings_ || listMade_) return S_OK;
    // A manager that was given no settings of its own keeps the class in the kernel's settings
    // root (the program's application and version).
    HRESULT hr = parent && parent != KWMETRIC_KERNEL ? KwMetric_OpenSubKey(&settings_, parent, "VSTi Synth")
                                                     : KwMetric_Open(&settings_, "TREL", 0x04000000, "VSTi Synth");
    if (FAILED(hr)) {
        // With the handle null and listMade_ still false, a later Init can try again and the
        // destructor closes nothing.
        settings_ = nullptr;
        return hr;
    }
    // The default goes in first, and a stored string replaces it only when the read below reports
    // a length above 0.
    DefaultFolder(folders_[0], sizeof folders_[0]);
    char stored[260] = {};
    if (KwGetMetricStringEx(settings_, 0, stored, sizeof stored, nullptr, FALSE) > 0)
        CopyText(folders_[0], sizeof folders_[0], stored);
    // Set before the two calls below because Rescan and AddLibrary refuse to work while it is
    // false.
    listMade_ = true;
    // Loading before scanning matters: AddLibrary skips paths already in the list, so libraries
    // probed in an earlier session are not started again.
    VstSynthClass_LoadList(this);
    VstSynthClass_Rescan(this, false, nullptr);
    // Probes ran in their own process, but the control words are the class's to leave sound.
    PlatformResetFloatingPoint();
    return S_OK;
}

HRESULT VstSynthClass::GetName(char* buf, ULONG size) {
    if (!buf || !size) return E_POINTER;
    CopyText(buf, size, "VSTi Synth Type");
    return S_OK;
}

HRESULT VstSynthClass::CreateSettingsObject(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return VstFolderPage_Create(iid, out);
}

// The index counts enabled entries alone. With entries enabled, disabled, enabled, index 1 gives
// the third and index 2 gives S_FALSE, which ends an enumeration. The caller's mask picks the
// texts wanted and is overwritten with what was filled in.
HRESULT VstSynthClass::GetSynthInfo(ULONG index, SoftSynthInfo* info) {
    if (!info) return E_POINTER;
    if (!listMade_ || index >= entries_.size()) return S_FALSE;
    const VstSynthEntry* entry = nullptr;
    ULONG seen = 0;
    for (const VstSynthEntry& e : entries_) {
        if (!(e.flags & kEntryEnabled)) continue;
        if (seen++ == index) {
            entry = &e;
            break;
        }
    }
    if (!entry) return S_FALSE;
    const DWORD want = info->mask;
    // Both numbers are filled in whether asked for or not, so their two bits start out set.
    DWORD mask = 0x10 | 0x20;
    info->firstNumber = DWORD(entry->vendorVersion);
    info->secondNumber = DWORD(entry->uniqueId);
    const char* texts[4] = {entry->path, entry->name, entry->product, entry->vendor};
    char** slots[4] = {&info->firstText, &info->name, &info->product, &info->vendor};
    for (int i = 0; i < 4; ++i) {
        *slots[i] = nullptr;
        // Bits 1, 2, 4 and 8 stand for path, name, product and vendor, in the order of the arrays
        // above. Asking for 0x3 when both texts exist returns the mask 0x33.
        const DWORD bit = 1u << i;
        if (!(want & bit) || !texts[i][0]) continue;
        *slots[i] = TaskCopy(texts[i]);
        if (!*slots[i]) {
            for (char** s : slots) {
                if (*s) CoTaskMemFree(*s);
                *s = nullptr;
            }
            info->mask = 0;
            info->kind = 6;
            return E_OUTOFMEMORY;
        }
        mask |= bit;
    }
    info->mask = mask;
    info->kind = 1;
    return S_OK;
}

// Takes the first usable entry in list order that agrees with the request. A null request has no
// mask bits and no texts, so it gets the first usable entry.
HRESULT VstSynthClass::CreateSynth(const SoftSynthInfo* request, IKWSoftSynth** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!listMade_ || entries_.empty()) return S_FALSE;
    const SoftSynthInfo none{};
    const SoftSynthInfo& r = request ? *request : none;
    VstSynthEntry* match = nullptr;
    for (VstSynthEntry& e : entries_) {
        // Instruments without an editor are made too: their page has no editor to show.
        if (!(e.flags & kEntryEnabled) ||
            (e.flags & (kEntryFailed | kEntryNotInstrument | kEntryProbeIncomplete | kEntryReserved)))
            continue;
        if ((r.mask & 0x10) && DWORD(e.vendorVersion) != r.firstNumber) continue;
        if ((r.mask & 0x20) && DWORD(e.uniqueId) != r.secondNumber) continue;
        // The numbers are compared only when their mask bits are set, but the texts go by pointer:
        // a null text asks for nothing, and an empty text in the entry agrees with anything.
        const char* asked[4] = {r.firstText, r.name, r.product, r.vendor};
        const char* have[4] = {e.path, e.name, e.product, e.vendor};
        bool same = true;
        for (int i = 0; i < 4 && same; ++i)
            if (asked[i] && have[i][0] && std::strcmp(asked[i], have[i]) != 0) same = false;
        if (same) {
            match = &e;
            break;
        }
    }
    if (!match) return S_FALSE;
    PlatformResetFloatingPoint();
    VstSynth* synth = nullptr;
    const HRESULT hr = VstSynth_Create(match, &synth);
    if (hr != S_OK) return hr;
    const HRESULT q = VstSynth_AsSoftSynth(synth)->QueryInterface(IID_IKWSoftSynth, reinterpret_cast<void**>(out));
    // Drops the reference from creation whether or not the query worked, so on success the
    // caller's pointer holds the reference taken by QueryInterface.
    VstSynth_Release(synth);
    if (SUCCEEDED(q)) ++match->useCount;
    return q;
}

}  // namespace vsti
