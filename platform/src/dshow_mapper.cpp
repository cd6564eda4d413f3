// The filter mapper over the registry store (filtermapper.h). Each search reads the
// registrations afresh into the enumerator it returns, so a later registration never changes
// an enumeration in progress.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "com_internal.h"
#include "platform/filtermapper.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

// Stores filter registrations in the registry and searches them. Registering writes a filter's
// name under the Filter key and its merit, pins and media types under its CLSID key. A search
// walks the Filter key, tests each id's merit and pins against the caller's wishes, and copies
// what passes into an enumerator. The mapper object holds no registrations itself, so its
// instances share what the registry holds. A pin counts in a search only once RegisterPin has
// written its direction; RegisterPinType alone creates the pin's key but not that value.
std::string GuidText(REFGUID g) {
    char text[40];
    PlatformGuidToStringA(g, text, sizeof text);
    return text;
}

// Converts to UTF-8. A null pointer, or text that doesn't fit the 512 bytes with its terminator,
// comes back empty, which the pin methods turn into E_INVALIDARG.
std::string Narrow(LPCWSTR text) {
    if (!text) return {};
    char out[512];
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr);
    if (n <= 0) return {};
    out[sizeof out - 1] = '\0';
    return out;
}

bool IsNull(REFGUID g) {
    return IsEqualGUID(g, GUID_NULL) != 0;
}

// Collects all the names before returning, so callers can delete or open keys without disturbing
// the index that drives the enumeration. The first failing index, normally the end of the list,
// ends it.
std::vector<std::string> SubKeys(HKEY key) {
    std::vector<std::string> names;
    char name[300];
    for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i) names.push_back(name);
    return names;
}

// Deletes the children first, since RegDeleteKeyA is not meant for a key that still has subkeys.
// The result is that of the top key alone; results from the children are dropped.
LONG DeleteTree(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return ERROR_FILE_NOT_FOUND;
    const std::vector<std::string> subs = SubKeys(key);
    // Closed before the deletions, so no handle of this function is open on a key while it is
    // removed.
    RegCloseKey(key);
    for (const std::string& s : subs) DeleteTree(root, path + "\\" + s);
    return RegDeleteKeyA(root, path.c_str());
}

// RegCreateKeyExA opens the key or creates it with any missing parents, so callers can pass a deep
// path without building it level by level. A null name sets the key's default value.
bool SetValue(const std::string& path, const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const bool ok = RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

// A value that is missing, not a REG_DWORD or not four bytes long counts as absent and gives the
// fallback.
DWORD ReadDword(HKEY key, const char* name, DWORD otherwise) {
    DWORD value = 0, type = 0, size = sizeof value;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return otherwise;
    return value;
}

// One side of a search. The types mean something only if needed is set; the caller checks that
// flag, as PinTakes doesn't read it.
struct Wanted {
    bool needed;
    GUID major, sub;
};

// Whether a pin key lists a type that matches.
bool PinTakes(HKEY pin, const Wanted& w) {
    HKEY types = nullptr;
    if (RegOpenKeyExA(pin, "Types", 0, KEY_READ, &types) != ERROR_SUCCESS) return false;
    bool match = false;
    // Types are stored as Types\major\subtype, with the GUIDs as key names. A name that doesn't
    // parse as a GUID is passed over.
    for (const std::string& majorName : SubKeys(types)) {
        GUID major{};
        if (FAILED(PlatformGuidFromStringA(majorName.c_str(), &major))) continue;
        // A wanted major type of GUID_NULL accepts any registered major type.
        if (!IsNull(w.major) && !IsEqualGUID(major, w.major)) continue;
        HKEY majorKey = nullptr;
        if (RegOpenKeyExA(types, majorName.c_str(), 0, KEY_READ, &majorKey) != ERROR_SUCCESS) continue;
        for (const std::string& subName : SubKeys(majorKey)) {
            GUID sub{};
            if (FAILED(PlatformGuidFromStringA(subName.c_str(), &sub))) continue;
            // GUID_NULL works as a wildcard on either side here: a pin registered with a null
            // subtype takes every subtype of its major type. A major key without a subtype key
            // below it matches nothing.
            if (IsNull(w.sub) || IsNull(sub) || IsEqualGUID(sub, w.sub)) match = true;
        }
        RegCloseKey(majorKey);
        if (match) break;
    }
    RegCloseKey(types);
    return match;
}

struct Match {
    CLSID clsid;
    std::u16string name;
};

class RegFilterEnum final : public IEnumRegFilters {
public:
    explicit RegFilterEnum(std::vector<Match> matches) : matches_(std::move(matches)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IEnumRegFilters) return E_NOINTERFACE;
        *out = static_cast<IEnumRegFilters*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    // Each result belongs to the caller, who frees it with CoTaskMemFree. When fewer than count
    // remain, the rest of the array is left untouched and the result is S_FALSE.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, REGFILTER** filters, ULONG* fetched) override {
        if (!filters) return E_POINTER;
        ULONG n = 0;
        for (; n < count && pos_ < matches_.size(); ++n, ++pos_) {
            const Match& m = matches_[pos_];
            // The name sits in the same block, right behind the structure, so one free releases
            // both. A name of two characters needs (2 + 1) * 2 = 6 bytes, with the terminator
            // counted.
            const size_t nameBytes = (m.name.size() + 1) * sizeof(WCHAR);
            auto* block = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(REGFILTER) + nameBytes));
            // Leaving here skips the loop's increments, so pos_ still points at this entry and the
            // next call tries it again.
            if (!block) break;
            auto* r = reinterpret_cast<REGFILTER*>(block);
            r->Clsid = m.clsid;
            r->Name = reinterpret_cast<LPWSTR>(block + sizeof(REGFILTER));
            std::memcpy(r->Name, m.name.c_str(), nameBytes);
            filters[n] = r;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        pos_ = std::min(matches_.size(), pos_ + count);
        return pos_ < matches_.size() ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        pos_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumRegFilters** out) override {
        if (!out) return E_POINTER;
        auto* e = new (std::nothrow) RegFilterEnum(matches_);
        if (!e) return E_OUTOFMEMORY;
        // The copy continues from the same position, then moves independently of this one.
        e->pos_ = pos_;
        *out = e;
        return S_OK;
    }

private:
    std::atomic<ULONG> refs_{1};
    std::vector<Match> matches_;
    size_t pos_ = 0;
};

class FilterMapper final : public IFilterMapper {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IFilterMapper) return E_NOINTERFACE;
        *out = static_cast<IFilterMapper*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    // The Filter entry is what a search lists, and its default value is the name. The merit goes
    // under the CLSID key, where Matches reads it.
    HRESULT STDMETHODCALLTYPE RegisterFilter(CLSID clsid, LPCWSTR name, DWORD merit) override {
        const std::string text = Narrow(name);
        const std::string id = GuidText(clsid);
        if (!SetValue("Filter\\" + id, nullptr, REG_SZ, text.c_str(), DWORD(text.size() + 1)) ||
            !SetValue("CLSID\\" + id, "Merit", REG_DWORD, &merit, sizeof merit))
            return E_FAIL;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RegisterFilterInstance(CLSID, LPCWSTR, CLSID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RegisterPin(CLSID filter, LPCWSTR name, BOOL rendered, BOOL output, BOOL zero, BOOL many,
                                          CLSID, LPCWSTR) override {
        const std::string pin = Narrow(name);
        // The name becomes one key in a path. A backslash would split it into nested keys, and an
        // empty name would not denote a pin at all.
        if (pin.empty() || pin.find('\\') != std::string::npos) return E_INVALIDARG;
        const std::string key = "CLSID\\" + GuidText(filter) + "\\Pins\\" + pin;
        // A BOOL can hold any nonzero value, so each is reduced to 0 or 1 before storing.
        // Direction is 1 for an output pin and 0 for an input pin, as Matches expects.
        const DWORD direction = output ? 1 : 0, r = rendered ? 1 : 0, z = zero ? 1 : 0, m = many ? 1 : 0;
        if (!SetValue(key, "Direction", REG_DWORD, &direction, 4) || !SetValue(key, "IsRendered", REG_DWORD, &r, 4) ||
            !SetValue(key, "AllowedZero", REG_DWORD, &z, 4) || !SetValue(key, "AllowedMany", REG_DWORD, &m, 4))
            return E_FAIL;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RegisterPinType(CLSID filter, LPCWSTR pin, CLSID major, CLSID sub) override {
        const std::string name = Narrow(pin);
        if (name.empty() || name.find('\\') != std::string::npos) return E_INVALIDARG;
        const std::string key =
            "CLSID\\" + GuidText(filter) + "\\Pins\\" + name + "\\Types\\" + GuidText(major) + "\\" + GuidText(sub);
        // The key names carry the type; the value is just an empty string, whose size of 1 is its
        // terminator. Registering the same type twice rewrites the same key.
        return SetValue(key, nullptr, REG_SZ, "", 1) ? S_OK : E_FAIL;
    }
    // Only the Filter entry decides the result, so a second call for the same filter gives
    // S_FALSE. The CLSID key itself stays, because a class's server registration also lives there;
    // only the pins and the merit go.
    HRESULT STDMETHODCALLTYPE UnregisterFilter(CLSID filter) override {
        const std::string id = GuidText(filter);
        const LONG a = DeleteTree(HKEY_CLASSES_ROOT, "Filter\\" + id);
        DeleteTree(HKEY_CLASSES_ROOT, "CLSID\\" + id + "\\Pins");
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, ("CLSID\\" + id).c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
            RegDeleteValueA(key, "Merit");
            RegCloseKey(key);
        }
        return a == ERROR_SUCCESS ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE UnregisterFilterInstance(CLSID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnregisterPin(CLSID filter, LPCWSTR name) override {
        const std::string pin = Narrow(name);
        // An empty name has to be refused here, since the path would then end at Pins and stand
        // for all the filter's pins.
        if (pin.empty() || pin.find('\\') != std::string::npos) return E_INVALIDARG;
        return DeleteTree(HKEY_CLASSES_ROOT, "CLSID\\" + GuidText(filter) + "\\Pins\\" + pin) == ERROR_SUCCESS
                   ? S_OK
                   : S_FALSE;
    }
    // Matches keep the order in which the registry lists the keys; they are not sorted by merit.
    // No match, or no Filter key at all, still gives S_OK with an empty enumerator.
    HRESULT STDMETHODCALLTYPE EnumMatchingFilters(IEnumRegFilters** out, DWORD merit, BOOL inputNeeded, CLSID inMajor,
                                                  CLSID inSub, BOOL render, BOOL outputNeeded, CLSID outMajor,
                                                  CLSID outSub) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        std::vector<Match> matches;
        HKEY filters = nullptr;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "Filter", 0, KEY_READ, &filters) == ERROR_SUCCESS) {
            const Wanted in{inputNeeded != 0, inMajor, inSub}, outType{outputNeeded != 0, outMajor, outSub};
            for (const std::string& id : SubKeys(filters)) {
                CLSID clsid{};
                if (FAILED(PlatformGuidFromStringA(id.c_str(), &clsid))) continue;
                char name[260] = {};
                // One byte less than the zeroed buffer, so the name stays terminated whatever the
                // query writes.
                LONG size = sizeof name - 1;
                if (RegQueryValueA(filters, id.c_str(), name, &size) != ERROR_SUCCESS) continue;
                if (Matches(id, merit, in, render != 0, outType)) {
                    WCHAR wide[260] = {};
                    MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, 260);
                    wide[259] = 0;
                    matches.push_back({clsid, wide});
                }
            }
            RegCloseKey(filters);
        }
        auto* e = new (std::nothrow) RegFilterEnum(std::move(matches));
        if (!e) return E_OUTOFMEMORY;
        *out = e;
        return S_OK;
    }

private:
    // Passes a filter that has enough merit, a suitable input pin if one is asked for, and a
    // suitable output pin if one is asked for. The two pins are looked for separately in a single
    // walk.
    static bool Matches(const std::string& id, DWORD merit, const Wanted& in, bool render, const Wanted& out) {
        HKEY classKey = nullptr;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, ("CLSID\\" + id).c_str(), 0, KEY_READ, &classKey) != ERROR_SUCCESS)
            return false;
        // A filter without a stored merit counts as MERIT_NORMAL, so a search from MERIT_PREFERRED
        // upwards leaves it out.
        bool ok = ReadDword(classKey, "Merit", MERIT_NORMAL) >= merit;
        // A side that isn't asked for starts as found. Asking for a rendering filter needs an
        // input pin even when no input type is wanted.
        bool inFound = !in.needed && !render, outFound = !out.needed;
        HKEY pins = nullptr;
        if (ok && RegOpenKeyExA(classKey, "Pins", 0, KEY_READ, &pins) == ERROR_SUCCESS) {
            for (const std::string& pinName : SubKeys(pins)) {
                HKEY pin = nullptr;
                if (RegOpenKeyExA(pins, pinName.c_str(), 0, KEY_READ, &pin) != ERROR_SUCCESS) continue;
                // The fallback 2 is neither input nor output, so a pin without a direction is
                // ignored.
                const DWORD direction = ReadDword(pin, "Direction", 2);
                // One pin must meet both conditions: if pin A takes the type but isn't rendered,
                // and pin B is rendered but takes another type, the filter doesn't match.
                if (direction == 0 && !inFound)
                    inFound = (!in.needed || PinTakes(pin, in)) && (!render || ReadDword(pin, "IsRendered", 0));
                else if (direction == 1 && !outFound)
                    outFound = PinTakes(pin, out);
                RegCloseKey(pin);
            }
            RegCloseKey(pins);
        }
        RegCloseKey(classKey);
        return ok && inFound && outFound;
    }

    std::atomic<ULONG> refs_{1};
};

}  // namespace

namespace platform_com {

// The static factory is built on the first call and serves all later ones. Each new mapper's
// initial reference is dropped after the query, leaving the caller's reference alone or deleting
// the mapper if the interface isn't supported.
HRESULT FilterMapperGetClassObject(REFIID riid, void** object) {
    static BuiltinFactory factory([](REFIID iid, void** made) {
        auto* m = new (std::nothrow) FilterMapper();
        if (!m) return E_OUTOFMEMORY;
        const HRESULT hr = m->QueryInterface(iid, made);
        m->Release();
        return hr;
    });
    return factory.QueryInterface(riid, object);
}

}  // namespace platform_com
